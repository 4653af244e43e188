// Synchronisation objects: recursion and try-enter of the critical section, event reset modes and
// time-outs, semaphore counts and over-release, the recursive timed mutex with abandonment, and
// waiting for the first of several objects. Other threads are std::threads joined by each test;
// every wait that should succeed has a generous limit, so a fault fails instead of hanging.
#include "core/sync.h"

#include "core/exception.h"
#include "core/tick.h"
#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace core;

namespace {

// "Surely", for waits that must succeed, on a quiet machine.
constexpr std::chrono::milliseconds kLong(10000);

// kLong in ms, stretched by the load when the one wait it is given to begins.
uint32_t Long() { return uint32_t(testwait::Scaled(kLong).count()); }

// Runs fn on another thread and returns its result.
template <class Fn>
auto OnOtherThread(Fn fn)
{
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

// Waits (up to kLong, stretched) until ready() holds; false when it never did.
template <class Ready>
bool Eventually(Ready ready)
{
    testwait::Deadline deadline(kLong);
    while (!ready()) {
        if (deadline.Passed())
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

// --- CriticalSection ---

TEST(CriticalSection, IsRecursiveForItsOwnerAndClosedToOthers)
{
    CriticalSection section;
    section.Enter();
    EXPECT_TRUE(section.TryEnter());  // recursion
    EXPECT_FALSE(OnOtherThread([&] { return section.TryEnter(); }));
    section.Leave();
    EXPECT_FALSE(OnOtherThread([&] { return section.TryEnter(); }));  // still entered once
    section.Leave();
    EXPECT_TRUE(OnOtherThread([&] {
        const bool entered = section.TryEnter();
        if (entered)
            section.Leave();
        return entered;
    }));
}

TEST(CriticalSection, LockHoldsTheSectionForItsScope)
{
    CriticalSection section;
    {
        CriticalSection::Lock lock(section);
        EXPECT_FALSE(OnOtherThread([&] { return section.TryEnter(); }));
    }
    EXPECT_TRUE(OnOtherThread([&] {
        std::unique_lock guard(section, std::try_to_lock);
        return guard.owns_lock();
    }));
}

TEST(CriticalSection, SerialisesIncrementsFromManyThreads)
{
    CriticalSection section;
    long counter = 0;  // deliberately not atomic: the section is what protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CriticalSection::Lock lock(section);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8000);
}

// --- Event ---

TEST(Event, ResetModesAndInitialStates)
{
    struct Case {
        bool manual, initial;
        WaitResult first, second;
    };
    const Case cases[] = {
        {false, false, WaitResult::Timeout, WaitResult::Timeout},
        {false, true, WaitResult::Signaled, WaitResult::Timeout},  // auto reset: one wait takes it
        {true, false, WaitResult::Timeout, WaitResult::Timeout},
        {true, true, WaitResult::Signaled, WaitResult::Signaled},  // manual reset: stays set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " initial=" << c.initial);
        Event event(c.manual, c.initial);
        EXPECT_EQ(event.IsSet(), c.initial);
        EXPECT_EQ(event.WaitFor(0), c.first);
        EXPECT_EQ(event.WaitFor(0), c.second);
        event.SetEvent();
        EXPECT_EQ(event.WaitFor(0), WaitResult::Signaled);
        EXPECT_EQ(event.IsSet(), c.manual);
        event.SetEvent();
        event.ResetEvent();
        EXPECT_EQ(event.WaitFor(0), WaitResult::Timeout);
    }
}

TEST(Event, TimedWaitTimesOutAfterTheTimeout)
{
    Event event(true, false);
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(event.WaitFor(50), WaitResult::Timeout);
    EXPECT_GE(GetTickCount64() - start, 30u);  // allows for a coarse tick counter
}

TEST(Event, SetFromAnotherThreadEndsAWait)
{
    Event event(false, false);
    std::thread setter([&] { event.SetEvent(); });
    EXPECT_EQ(event.WaitFor(Long()), WaitResult::Signaled);
    setter.join();
    EXPECT_FALSE(event.IsSet());
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    Event event(false, false);
    std::atomic<int> woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (event.WaitFor(Long()) == WaitResult::Signaled)
                ++woken;
        });
    event.SetEvent();
    testwait::Deadline deadline(kLong);
    while (woken.load() == 0 && !deadline.Passed())
        std::this_thread::yield();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_FALSE(event.IsSet());  // the one set was consumed, so the other waiter cannot wake
    event.SetEvent();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    Event event(true, false);
    std::atomic<int> woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event.WaitFor(Long()) == WaitResult::Signaled)
                ++woken;
        });
    event.SetEvent();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_TRUE(event.IsSet());
}

// A set followed at once by a reset still releases a thread already asleep on the event, as the
// system's own events do, whichever way the thread waits. The sleeper's limit is short: one that was
// released has its result whenever it next runs, and one that missed the set must not hold up the
// rounds that show how often it does.
TEST(Event, ASetResetAtOnceReleasesASleeper)
{
    constexpr int kRounds = 20;
    const uint32_t kLimit = testwait::ScaledMs(500);
    const std::pair<const char*, std::function<WaitResult(Event&)>> waits[] = {
        {"WaitFor", [kLimit](Event& event) { return event.WaitFor(kLimit); }},
        {"WaitForAny", [kLimit](Event& event) { return WaitForAny({&event}, kLimit).result; }},
    };
    for (const bool manual : {false, true}) {
        for (const auto& [name, wait] : waits) {
            SCOPED_TRACE(testing::Message() << name << " manual=" << manual);
            int released = 0;
            for (int round = 0; round < kRounds; ++round) {
                Event event(manual, false);
                WaitResult result = WaitResult::Error;
                std::thread sleeper([&] { result = wait(event); });
                EXPECT_TRUE(Eventually([&] { return detail::WaitersOf(event) == 1; }));
                event.SetEvent();
                event.ResetEvent();
                sleeper.join();
                released += result == WaitResult::Signaled;
                EXPECT_FALSE(event.IsSet());
            }
            EXPECT_EQ(released, kRounds);
        }
    }
}

// --- Semaphore ---

TEST(Semaphore, InvalidCountsAreRefused)
{
    struct Case {
        int32_t initial, maximum;
    };
    for (const Case& c : {Case{-1, 5}, Case{6, 5}, Case{0, 0}, Case{0, -3}}) {
        try {
            Semaphore semaphore(c.initial, c.maximum);
            ADD_FAILURE() << c.initial << "/" << c.maximum << " was accepted";
        } catch (const EOSError& error) {
            EXPECT_EQ(error.ErrorCode(), 87u);
            EXPECT_EQ(error.Message(), u"System Error.  Code: 87.\r\nThe parameter is incorrect.");
        }
    }
}

TEST(Semaphore, EachWaitTakesOneCount)
{
    Semaphore semaphore(2, 3);
    EXPECT_EQ(semaphore.WaitFor(0), WaitResult::Signaled);
    EXPECT_EQ(semaphore.WaitFor(0), WaitResult::Signaled);
    EXPECT_EQ(semaphore.WaitFor(0), WaitResult::Timeout);
    EXPECT_EQ(semaphore.Count(), 0);
    EXPECT_EQ(semaphore.Release(3), 0);  // returns the count before
    EXPECT_EQ(semaphore.Count(), 3);
    semaphore.Acquire();
    EXPECT_EQ(semaphore.Count(), 2);
}

TEST(Semaphore, ReleaseAboveTheMaximumFailsAndChangesNothing)
{
    Semaphore semaphore(1, 2);
    try {
        semaphore.Release(2);
        ADD_FAILURE() << "over-release was accepted";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ErrorCode(), 298u);
        EXPECT_EQ(error.Message(), u"System Error.  Code: 298.\r\nToo many posts were made to a semaphore.");
    }
    EXPECT_EQ(semaphore.Count(), 1);
    EXPECT_THROW(semaphore.Release(0), EOSError);
    EXPECT_EQ(semaphore.Release(1), 1);
    EXPECT_THROW(semaphore.Release(1), EOSError);
    EXPECT_EQ(semaphore.Count(), 2);

    Semaphore large(0, INT32_MAX);
    large.Release(INT32_MAX);
    EXPECT_THROW(large.Release(1), EOSError);  // no overflow past the largest count
    EXPECT_EQ(large.Count(), INT32_MAX);
}

TEST(Semaphore, ReleaseFromAnotherThreadWakesAWaiter)
{
    Semaphore semaphore(0, 10);
    std::thread releaser([&] { semaphore.Release(1); });
    EXPECT_EQ(semaphore.WaitFor(Long()), WaitResult::Signaled);
    releaser.join();
    EXPECT_EQ(semaphore.Count(), 0);
}

// --- Mutex ---

TEST(Mutex, IsRecursiveAndReleasedOnlyByItsOwner)
{
    Mutex mutex;
    EXPECT_EQ(mutex.Acquire(), WaitResult::Signaled);
    EXPECT_TRUE(mutex.TryAcquire());
    EXPECT_FALSE(OnOtherThread([&] { return mutex.TryAcquire(0); }));
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Release(); }));  // not the owner
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(OnOtherThread([&] { return mutex.TryAcquire(0); }));  // held once more
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release());  // nothing left to release
    EXPECT_TRUE(OnOtherThread([&] { return mutex.TryAcquire(0) && mutex.Release(); }));
}

TEST(Mutex, InitiallyOwnedBelongsToItsCreator)
{
    Mutex mutex(true);
    EXPECT_FALSE(OnOtherThread([&] { return mutex.TryAcquire(0); }));
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(OnOtherThread([&] { return mutex.TryAcquire(0) && mutex.Release(); }));
}

TEST(Mutex, TimedAcquireWaitsForTheOwnerToRelease)
{
    Mutex mutex;
    Event owned(true, false), release(true, false);
    std::thread owner([&] {
        mutex.Acquire();
        owned.SetEvent();
        release.WaitFor(Long());
        mutex.Release();
    });
    ASSERT_EQ(owned.WaitFor(Long()), WaitResult::Signaled);
    EXPECT_FALSE(mutex.TryAcquire(20));
    release.SetEvent();
    EXPECT_TRUE(mutex.TryAcquire(Long()));
    owner.join();
    EXPECT_TRUE(mutex.Release());
}

TEST(Mutex, OwnerEndingWithoutReleaseAbandonsIt)
{
    Mutex mutex;
    std::thread([&] { mutex.Acquire(); mutex.Acquire(); }).join();
    EXPECT_EQ(mutex.WaitFor(Long()), WaitResult::Abandoned);  // and now owned, once
    EXPECT_FALSE(OnOtherThread([&] { return mutex.TryAcquire(0); }));
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release());
    EXPECT_EQ(mutex.WaitFor(0), WaitResult::Signaled);  // abandonment is reported once
    EXPECT_TRUE(mutex.Release());
}

TEST(Mutex, MayBeDestroyedWhileAnotherThreadOwnsIt)
{
    auto mutex = std::make_unique<Mutex>();
    Event owned(true, false), destroyed(true, false);
    std::thread owner([&] {
        mutex->Acquire();
        owned.SetEvent();
        destroyed.WaitFor(Long());
        // Ends holding it: the abandonment must not touch the destroyed object.
    });
    ASSERT_EQ(owned.WaitFor(Long()), WaitResult::Signaled);
    mutex.reset();
    destroyed.SetEvent();
    owner.join();
}

// --- WaitForAny ---

TEST(WaitForAny, ReportsTheFirstSignalledObjectAndTakesOnlyIt)
{
    Event first(false, false), second(true, false);
    Semaphore third(0, 5);
    struct Case {
        bool setFirst, setSecond;
        int releaseThird;
        WaitAnyResult expected;
        int thirdLeft;
    };
    const Case cases[] = {
        {false, false, 0, {WaitResult::Timeout, -1}, 0},
        {true, false, 0, {WaitResult::Signaled, 0}, 0},
        {false, true, 0, {WaitResult::Signaled, 1}, 0},
        {false, false, 2, {WaitResult::Signaled, 2}, 1},
        {true, false, 1, {WaitResult::Signaled, 0}, 1},  // earliest wins; the semaphore keeps its count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setFirst << c.setSecond << c.releaseThird);
        first.ResetEvent();
        second.ResetEvent();
        while (third.WaitFor(0) == WaitResult::Signaled) {
        }
        if (c.setFirst)
            first.SetEvent();
        if (c.setSecond)
            second.SetEvent();
        if (c.releaseThird)
            third.Release(c.releaseThird);
        const WaitAnyResult result = WaitForAny({&first, &second, &third}, 0);
        EXPECT_EQ(result.result, c.expected.result);
        EXPECT_EQ(result.index, c.expected.index);
        EXPECT_EQ(third.Count(), c.thirdLeft);
    }
}

TEST(WaitForAny, WakesWhenAnotherThreadSignals)
{
    Event stop(true, false);
    Semaphore requests(0, 100);
    std::thread producer([&] { requests.Release(1); });
    const WaitAnyResult result = WaitForAny({&stop, &requests}, Long());
    producer.join();
    EXPECT_EQ(result.result, WaitResult::Signaled);
    EXPECT_EQ(result.index, 1);
    EXPECT_EQ(requests.Count(), 0);
}

TEST(WaitForAny, TimesOutAndRefusesEmptyLists)
{
    Event never(true, false);
    const uint64_t start = GetTickCount64();
    const WaitAnyResult timeout = WaitForAny({&never}, 40);
    EXPECT_EQ(timeout.result, WaitResult::Timeout);
    EXPECT_EQ(timeout.index, -1);
    EXPECT_GE(GetTickCount64() - start, 20u);
    EXPECT_EQ(WaitForAny(std::span<Waitable* const>(), 0).result, WaitResult::Error);
    EXPECT_EQ(WaitForAny({&never, nullptr}, 0).result, WaitResult::Error);
}

TEST(WaitForAny, ReportsAnAbandonedMutex)
{
    Event idle(true, false);
    Mutex mutex;
    std::thread([&] { mutex.Acquire(); }).join();
    const WaitAnyResult result = WaitForAny({&idle, &mutex}, Long());
    EXPECT_EQ(result.result, WaitResult::Abandoned);
    EXPECT_EQ(result.index, 1);
    EXPECT_TRUE(mutex.Release());
}

// An object signalled before the call wins over a later one in the list that is released while the
// waiter is still getting ready to sleep. The releaser acts the moment the waiter has registered with
// the work semaphore; the objects after it in the list keep the waiter registering a while longer.
TEST(WaitForAny, AnObjectSignalledBeforeTheCallWinsOverOneReleasedDuringIt)
{
    constexpr int kRounds = 2000;
    Event stop(true, true);
    Semaphore work(0, 1);
    std::vector<std::unique_ptr<Event>> idle;
    std::vector<Waitable*> list = {&stop, &work};
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<Event>(true, false));
        list.push_back(idle.back().get());
    }
    std::atomic<int> round{0};  // the round the releaser is to act in; -1 ends it
    std::atomic<int> acted{0};  // the last round it acted in
    std::atomic<bool> returned{false};
    std::thread releaser([&] {
        for (int r = 1;; ++r) {
            while (round.load() != r && round.load() != -1)
                std::this_thread::yield();
            if (round.load() == -1)
                return;
            while (!returned.load() && detail::WaitersOf(work) == 0) {
            }
            if (!returned.load())
                work.Release(1);
            acted = r;
        }
    });
    int laterWon = 0;
    for (int r = 1; r <= kRounds; ++r) {
        returned = false;
        round = r;
        const WaitAnyResult result = WaitForAny(std::span<Waitable* const>(list), Long());
        returned = true;
        while (acted.load() != r)
            std::this_thread::yield();
        laterWon += result.index != 0;
        while (work.WaitFor(0) == WaitResult::Signaled) {
        }
    }
    round = -1;
    releaser.join();
    EXPECT_EQ(laterWon, 0) << "of " << kRounds;
}

// An event or semaphore released while waiters sleep is handed to the first that came, even when an
// object earlier in its list is signalled a moment later.
TEST(WaitForAny, AnObjectReleasedWhileWaitersSleepGoesToTheFirstThatCame)
{
    Event event(false, false);
    Semaphore units(0, 10);
    WaitAnyResult first, second;
    std::thread both([&] { first = WaitForAny({&event, &units}, Long()); });
    EXPECT_TRUE(Eventually([&] { return detail::WaitersOf(units) == 1; }));
    std::thread onlyUnits([&] { second = WaitForAny({&units}, testwait::ScaledMs(300)); });
    EXPECT_TRUE(Eventually([&] { return detail::WaitersOf(units) == 2; }));
    units.Release(1);
    event.SetEvent();
    both.join();
    onlyUnits.join();
    EXPECT_EQ(first.result, WaitResult::Signaled);
    EXPECT_EQ(first.index, 1);
    EXPECT_EQ(second.result, WaitResult::Timeout);
    EXPECT_TRUE(event.IsSet());  // nobody was left waiting for it
    EXPECT_EQ(units.Count(), 0);
}

// A mutex is taken by the thread it goes to, so its waiters are woken to take it. The one woken
// here leaves with an event instead; the mutex must then reach the other waiter, which would
// otherwise sleep beside a free mutex.
TEST(WaitForAny, AWaiterWokenForAMutexThatLeavesWithAnotherObjectHandsItOn)
{
    // Whether the woken waiter runs before the event is set is up to the scheduler: rounds are tried
    // until one leaves with the event, for as long as a loaded machine may need.
    bool handedOn = false;
    testwait::Deadline deadline(kLong);
    for (int round = 0; !handedOn && !deadline.Passed(); ++round) {
        SCOPED_TRACE(round);
        Event event(false, false);
        Mutex mutex(true);
        WaitAnyResult first, second;
        std::thread both([&] {
            first = WaitForAny({&event, &mutex}, Long());
            if (first.index == 1)
                mutex.Release();  // it ran before the event was set and took the mutex itself
        });
        EXPECT_TRUE(Eventually([&] { return detail::WaitersOf(mutex) == 1; }));  // registered first, so woken first
        std::thread onlyMutex([&] {
            second = WaitForAny({&mutex}, Long());
            if (second.index == 0)
                mutex.Release();
        });
        EXPECT_TRUE(Eventually([&] { return detail::WaitersOf(mutex) == 2; }));
        mutex.Release();
        event.SetEvent();
        both.join();
        onlyMutex.join();
        ASSERT_EQ(first.result, WaitResult::Signaled);
        ASSERT_EQ(second.result, WaitResult::Signaled);
        handedOn = first.index == 0;
    }
    EXPECT_TRUE(handedOn);
}

// The hook of a sleeping waiter runs on the thread that hands it the object, before the release
// returns; a waiter that finds the object available runs its hook itself.
TEST(WaitForAny, TellsTheTakeWhereItHappens)
{
    Event stop(true, false);
    Semaphore units(0, 10);
    std::atomic<int> takenIndex{-1};
    std::atomic<bool> onReleasingThread{false};
    const std::thread::id main = std::this_thread::get_id();
    const auto hook = [&](int index) {
        onReleasingThread = std::this_thread::get_id() == main;
        takenIndex = index;
    };
    bool handedOver = false;
    for (int round = 0; round < 5 && !handedOver; ++round) {
        takenIndex = -1;
        WaitAnyResult result;
        std::thread waiter([&] { result = WaitForAny({&stop, &units}, Long(), hook); });
        EXPECT_TRUE(Eventually([&] { return detail::WaitersOf(units) == 1; }));
        units.Release(1);
        const int seen = takenIndex.load();  // read before the waiter can have run
        waiter.join();
        EXPECT_EQ(result.result, WaitResult::Signaled);
        EXPECT_EQ(result.index, 1);
        EXPECT_EQ(takenIndex.load(), 1);
        handedOver = seen == 1 && onReleasingThread.load();
    }
    EXPECT_TRUE(handedOver);

    units.Release(1);
    takenIndex = -1;
    EXPECT_EQ(WaitForAny({&stop, &units}, 0, hook).index, 1);  // available at once: taken by the caller
    EXPECT_EQ(takenIndex.load(), 1);
    takenIndex = -1;
    EXPECT_EQ(WaitForAny({&units}, 0, hook).result, WaitResult::Timeout);
    EXPECT_EQ(takenIndex.load(), -1);  // nothing taken, nothing told
}

// Waiters over different lists of two semaphores take bursts of releases; every unit is taken and
// none is left behind while the waiters sleep.
TEST(WaitForAny, BurstsOfReleasesReachWaitersOfEveryList)
{
    constexpr int kUnits = 2000;
    Event stop(true, false);
    Semaphore a(0, kUnits), b(0, kUnits);
    std::atomic<int> taken{0};
    const std::vector<std::vector<Waitable*>> lists = {
        {&stop, &a, &b}, {&stop, &b, &a}, {&stop, &a}, {&stop, &b}, {&stop, &a}, {&stop, &b}};
    std::vector<std::thread> waiters;
    for (const auto& list : lists) {
        waiters.emplace_back([&] {
            for (;;) {
                const WaitAnyResult result = WaitForAny(std::span<Waitable* const>(list), Long());
                if (result.result != WaitResult::Signaled || result.index == 0)
                    return;
                ++taken;
            }
        });
    }
    for (int sent = 0; sent < kUnits;) {
        const int burst = std::min(1 + sent % 7, kUnits - sent);
        a.Release(burst);
        b.Release(burst);
        sent += burst;
        if (sent % 3 == 0)
            std::this_thread::yield();
    }
    testwait::Deadline deadline(kLong);
    while (taken.load() < 2 * kUnits && !deadline.Passed())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.SetEvent();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(b.Count(), 0);
}
