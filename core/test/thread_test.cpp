// Worker threads and the main-thread queue: where synchronised and queued calls run and in what
// order, how exceptions are kept or passed back, the life cycle (suspended start, WaitFor, free on
// terminate, deletion of running and never-started threads) and the errors of misuse.
// Waits are on events or joins with generous limits; nothing depends on a sleep being long enough.
#include "core/thread.h"

#include "core/exception.h"
#include "core/sync.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

using namespace core;

namespace {

// "Surely", for waits that must succeed, on a quiet machine.
constexpr std::chrono::milliseconds kLong(10000);

// kLong in ms, stretched by the load when the one wait it is given to begins.
uint32_t Long() { return uint32_t(testwait::Scaled(kLong).count()); }

// A thread whose body is given by the test.
class TestThread : public Thread {
public:
    using Body = std::function<void(TestThread&)>;
    // Passes createSuspended straight to the base and keeps the body for Execute. Tests that must
    // set on_destroy, OnTerminate or SetFreeOnTerminate first create the thread suspended, so that
    // nothing runs before they are in place.
    TestThread(bool createSuspended, Body body) : Thread(createSuspended), m_body(std::move(body)) {}
    ~TestThread() override
    {
        if (on_destroy)
            on_destroy();
    }

    // Called from the destructor on whichever thread deletes the object, and skipped when left
    // empty. For a thread that frees itself this is how a test learns of the deletion without
    // touching the pointer.
    std::function<void()> on_destroy;

protected:
    void Execute() override { m_body(*this); }

private:
    Body m_body;
};

// A thread that sleeps on its own event until terminated, as workers of the system do.
class SleeperThread : public Thread {
public:
    explicit SleeperThread(std::vector<std::string>* log) : Thread(true), m_log(log) {}
    ~SleeperThread() override { m_log->push_back("destroyed"); }

    Event running{true, false};

protected:
    // Sets running before the first look at Terminated(), so a test that has waited for it knows
    // that Execute was entered. The flag is tested again after each wake, so a wake without
    // termination only leads back to sleep.
    void Execute() override
    {
        running.SetEvent();
        while (!Terminated())
            m_wake.WaitFor(INFINITE);
        m_log->push_back("execute returned");
    }
    // The loop in Execute waits without a time limit, so the terminated flag alone would not end
    // it. Setting m_wake makes it look at the flag again.
    void TerminatedSet() override { m_wake.SetEvent(); }

private:
    // Borrowed from the test and written as late as the destructor, so the vector must outlive the
    // thread. It has no lock: the worker writes its entry before Execute returns, and the
    // destructor adds the other one after that.
    std::vector<std::string>* m_log;
    Event m_wake{false, false};
};

// Runs queued calls until done() holds; false when that takes longer than the generous limit.
template <class Done>
bool PumpUntil(Done done)
{
    testwait::Deadline deadline(kLong);
    // done() is asked before the deadline, so a condition that already holds succeeds even when
    // time is up. The short wait of 10 lets a condition that changes without a queued call, such
    // as Finished(), be noticed soon. Call this on the main thread only, as CheckSynchronize
    // raises EThread elsewhere.
    while (!done()) {
        if (deadline.Passed())
            return false;
        CheckSynchronize(10);
    }
    return true;
}

class ThreadTest : public testing::Test {
protected:
    // Which thread is the main one is shared by the whole process, so each test claims it again
    // for the thread it runs on.
    void SetUp() override { SetMainThread(); }
    void TearDown() override
    {
        // The hooks capture locals of the test body, which are gone by now, so they are cleared
        // before the queue is drained: a leftover call that throws must not reach a dead handler.
        // The drain loops because a call queued during one check is left for the next.
        SetWakeMainThread(nullptr);
        SetApplicationExceptionHandler(nullptr);
        while (CheckSynchronize(0)) {
        }
    }
};

} // namespace

TEST_F(ThreadTest, SynchronizeRunsOnTheMainThreadAndBlocksTheWorker)
{
    // Declared before the worker, so that they are destroyed after it: its body writes to them
    // through references.
    ThreadId ranOn = 0;
    bool ran = false;
    bool sawResult = false;
    std::unique_ptr<TestThread> worker(Thread::Create<TestThread>(false, [&](TestThread& self) {
        self.Synchronize([&] {
            ranOn = CurrentThreadId();
            ran = true;
        });
        sawResult = ran;  // the call has finished when Synchronize returns
    }));
    // The worker is blocked inside Synchronize until this thread runs its call, so waiting without
    // pumping the queue would never see it finish.
    ASSERT_TRUE(PumpUntil([&] { return worker->Finished(); }));
    EXPECT_EQ(ranOn, MainThreadId());
    EXPECT_NE(ranOn, worker->ThreadID());
    EXPECT_TRUE(sawResult);
}

TEST_F(ThreadTest, SynchronizeAndQueueOnTheMainThreadRunDirectly)
{
    int calls = 0;
    Thread::Synchronize(nullptr, [&] { ++calls; });
    Thread::Queue(nullptr, [&] { ++calls; });
    EXPECT_EQ(calls, 2);
    // Both calls have run without a check, and nothing may be left in the queue to run a second
    // time.
    EXPECT_FALSE(CheckSynchronize(0));
}

TEST_F(ThreadTest, StaticSynchronizeWorksFromAnyThread)
{
    ThreadId ranOn = 0;
    // Atomic because the main thread polls it while the other thread runs. ranOn can be plain: it
    // is read only after the join.
    std::atomic<bool> done = false;
    std::thread plain([&] {
        Thread::Synchronize(nullptr, [&] { ranOn = CurrentThreadId(); });
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    plain.join();
    EXPECT_EQ(ranOn, MainThreadId());
}

TEST_F(ThreadTest, QueuedCallsRunInOrderWithoutBlockingTheWorker)
{
    std::vector<int> order;
    Event queued(true, false);
    std::unique_ptr<TestThread> worker(Thread::Create<TestThread>(false, [&](TestThread& self) {
        // i is captured by value because the calls run after the loop has ended. order is touched
        // only by those calls and the main thread, so it needs no lock.
        for (int i = 1; i <= 5; ++i)
            self.Queue([&order, i] { order.push_back(i); });
        queued.SetEvent();
    }));
    // The worker gets here without the main thread having run anything.
    ASSERT_EQ(queued.WaitFor(Long()), WaitResult::Signaled);
    EXPECT_TRUE(order.empty());
    // One check runs all five calls, which is why the check after it finds nothing.
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(CheckSynchronize(0));
}

// A call queued from the main thread runs directly, so the inner one is queued from a helper
// thread. Joining that helper inside the outer call puts the inner call in the queue while the
// first check is still busy, and yet that check must leave it for the second.
TEST_F(ThreadTest, ACallQueuedByAQueuedCallWaitsForTheNextCheck)
{
    std::vector<int> order;
    std::thread([&] {
        Thread::Queue(nullptr, [&] {
            order.push_back(1);
            std::thread([&] { Thread::Queue(nullptr, [&] { order.push_back(2); }); }).join();
        });
    }).join();
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(ThreadTest, ExceptionOfASynchronizedCallIsRaisedAgainInTheWorker)
{
    struct Case {
        std::function<void()> thrower;
        std::string expected;
    };
    // The types matter as much as the texts: the worker must catch the type that was thrown. The
    // int has no std::exception base, so it shows that such an object is carried across too and
    // ends in the catch-all.
    const Case cases[] = {
        {[] { throw EConvertError(u"'x' is not a valid integer value"); }, "EConvertError:'x' is not a valid integer value"},
        {[] { throw std::runtime_error("plain"); }, "runtime_error:plain"},
        {[] { throw 42; }, "other"},
    };
    for (const Case& c : cases) {
        std::string caught;
        std::unique_ptr<TestThread> worker(Thread::Create<TestThread>(false, [&](TestThread& self) {
            try {
                self.Synchronize(c.thrower);
            } catch (const EConvertError& error) {
                caught = "EConvertError:" + std::string(error.what());
            } catch (const std::runtime_error& error) {
                caught = "runtime_error:" + std::string(error.what());
            } catch (...) {
                caught = "other";
            }
        }));
        // WaitFor runs the synchronised call on this thread. The result is 0 because the body sets
        // no return value, and no fatal exception is kept because the body catches the one raised
        // in it.
        EXPECT_EQ(worker->WaitFor(), 0);
        EXPECT_EQ(caught, c.expected);
        EXPECT_FALSE(worker->FatalException());
    }
}

TEST_F(ThreadTest, ExceptionOfAQueuedCallGoesToTheApplicationHandler)
{
    std::vector<std::string> handled;
    SetApplicationExceptionHandler([&](const std::exception& error) { handled.push_back(error.what()); });
    bool laterRan = false;
    std::thread([&] {
        Thread::Queue(nullptr, [] { throw EAbort(u"silent"); });  // EAbort is never shown
        Thread::Queue(nullptr, [] { throw EInvalidOperation(u"broken"); });
        Thread::Queue(nullptr, [&] { laterRan = true; });
    }).join();
    // A single check must get through all three calls: neither exception may leave
    // CheckSynchronize or keep the last call from running.
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(handled, (std::vector<std::string>{"broken"}));
    EXPECT_TRUE(laterRan);
}

TEST_F(ThreadTest, ExceptionEndingExecuteIsKeptAsTheFatalException)
{
    std::unique_ptr<TestThread> worker(Thread::Create<TestThread>(false, [](TestThread& self) {
        // Set before the throw, to show that an exception ending Execute does not wipe the return
        // value.
        self.SetReturnValue(7);
        throw EStreamError(u"Stream read error");
    }));
    EXPECT_EQ(worker->WaitFor(), 7);
    ASSERT_TRUE(worker->FatalException());
    // The exception is kept as a pointer whose type can only be seen by throwing it again. One of
    // another type would pass this handler and fail the test.
    try {
        std::rethrow_exception(worker->FatalException());
    } catch (const EStreamError& error) {
        EXPECT_EQ(error.Message(), u"Stream read error");
    }
}

TEST_F(ThreadTest, WaitForReturnsTheReturnValue)
{
    // 0 equals the result of a body that sets nothing, while -1 and INT32_MIN show that no
    // negative value is held back as an error mark.
    for (int value : {0, 42, -1, INT32_MIN}) {
        std::unique_ptr<TestThread> worker(
            Thread::Create<TestThread>(false, [value](TestThread& self) { self.SetReturnValue(value); }));
        EXPECT_EQ(worker->WaitFor(), value);
        EXPECT_TRUE(worker->Finished());
        EXPECT_EQ(worker->WaitFor(), value);  // again: it has finished
    }
}

TEST_F(ThreadTest, WaitForOnTheMainThreadRunsTheCallsTheWorkerWaitsFor)
{
    std::unique_ptr<TestThread> worker(Thread::Create<TestThread>(false, [](TestThread& self) {
        int value = 0;
        // Capturing a local by reference works here because Synchronize returns only after the
        // call has run, so value is 5 when it is passed to SetReturnValue.
        self.Synchronize([&] { value = 5; });
        self.SetReturnValue(value);
    }));
    EXPECT_EQ(worker->WaitFor(), 5);  // no separate pumping: WaitFor does it
}

TEST_F(ThreadTest, WaitForFromTheThreadItselfRaises)
{
    String message;
    std::unique_ptr<TestThread> worker(Thread::Create<TestThread>(false, [&](TestThread& self) {
        try {
            // A thread waiting for its own end would block for good, so the call raises instead.
            // The body catches it, which lets the outer WaitFor return and makes message ready to
            // read.
            self.WaitFor();
        } catch (const EThread& error) {
            message = error.Message();
        }
    }));
    worker->WaitFor();
    EXPECT_EQ(message, u"Cannot call WaitFor on the current thread");
}

TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterStart)
{
    std::atomic<bool> ran = false;
    ThreadId idInside = 0;
    std::unique_ptr<TestThread> worker(new TestThread(true, [&](TestThread& self) {
        ran = true;
        idInside = CurrentThreadId();
        EXPECT_EQ(Thread::CurrentThread(), &self);
    }));
    EXPECT_FALSE(worker->Started());
    EXPECT_EQ(worker->ThreadID(), 0u);
    // Nothing would ever end this wait, since the thread has not been started, so it has to raise
    // rather than block.
    EXPECT_THROW(worker->WaitFor(), EThread);
    EXPECT_FALSE(ran);
    worker->Start();
    EXPECT_TRUE(worker->Started());
    EXPECT_NE(worker->ThreadID(), 0u);
    worker->WaitFor();
    EXPECT_TRUE(ran);
    EXPECT_EQ(idInside, worker->ThreadID());
    EXPECT_EQ(Thread::CurrentThread(), nullptr);
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared. By now the
    // thread has finished, so a second Start is refused after the end as well.
    try {
        worker->Start();
        ADD_FAILURE() << "second Start accepted";
    } catch (const EThread& error) {
        EXPECT_EQ(error.Message(), u"Cannot call Start on a running or terminated thread");
    }
}

TEST_F(ThreadTest, TerminatedBeforeStartSkipsExecuteButStillReportsTheEnd)
{
    bool ran = false;
    bool terminated = false;
    std::unique_ptr<TestThread> worker(new TestThread(true, [&](TestThread&) { ran = true; }));
    // Compares the sender with the worker, so the flag is set only if the event came and named the
    // right thread. The handler runs during WaitFor, while worker still owns the object.
    worker->OnTerminate = [&](Thread* sender) { terminated = sender == worker.get(); };
    worker->Terminate();
    worker->Start();
    worker->WaitFor();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(terminated);
}

TEST_F(ThreadTest, OnTerminateRunsOnTheMainThreadAfterExecute)
{
    std::vector<std::string> log;
    ThreadId ranOn = 0;
    std::unique_ptr<TestThread> worker(new TestThread(true, [&](TestThread&) { log.push_back("execute"); }));
    // The worker writes its entry before this handler adds another on the main thread, so log
    // needs no lock.
    worker->OnTerminate = [&](Thread*) {
        log.push_back("terminate");
        ranOn = CurrentThreadId();
    };
    worker->Start();
    worker->WaitFor();
    EXPECT_EQ(log, (std::vector<std::string>{"execute", "terminate"}));
    EXPECT_EQ(ranOn, MainThreadId());
}

TEST_F(ThreadTest, FreeOnTerminateDeletesTheThreadAfterOnTerminate)
{
    std::vector<std::string> log;
    Event destroyed(true, false);
    auto* worker = new TestThread(true, [&](TestThread&) { log.push_back("execute"); });
    worker->SetFreeOnTerminate(true);
    worker->OnTerminate = [&](Thread*) { log.push_back("terminate"); };
    worker->on_destroy = [&] {
        log.push_back("destroyed");
        destroyed.SetEvent();
    };
    worker->Start();
    // Do not touch worker from here on: it frees itself.
    ASSERT_TRUE(PumpUntil([&] { return destroyed.IsSet(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"execute", "terminate", "destroyed"}));
}

TEST_F(ThreadTest, ThreadsThatFreeThemselvesAtOnceAreFreedOnce)
{
    // No OnTerminate: nothing holds the thread back from freeing itself while Start returns.
    constexpr int kThreads = 40;
    // Starts at 0 and gains one count per destructor, so the forty waits below succeed only once
    // forty threads are gone.
    Semaphore destroyed(0, kThreads);
    for (int i = 0; i < kThreads; ++i) {
        auto* worker = new TestThread(true, [](TestThread&) {});
        worker->SetFreeOnTerminate(true);
        worker->on_destroy = [&] { destroyed.Release(); };
        worker->Start();
    }
    for (int i = 0; i < kThreads; ++i)
        ASSERT_EQ(destroyed.WaitFor(Long()), WaitResult::Signaled);
}

TEST_F(ThreadTest, WaitForOnAThreadThatFreesItselfRaises)
{
    Event release(true, false);
    Event destroyed(true, false);
    // Holds the thread in Execute until release is set. Without it the thread could free itself
    // before WaitFor is called on it, and the pointer would dangle.
    auto* worker = new TestThread(true, [&](TestThread&) { release.WaitFor(Long()); });
    worker->SetFreeOnTerminate(true);
    worker->on_destroy = [&] { destroyed.SetEvent(); };
    worker->Start();
    EXPECT_THROW(worker->WaitFor(), EThread);  // still blocked on release, so still alive
    release.SetEvent();
    EXPECT_EQ(destroyed.WaitFor(Long()), WaitResult::Signaled);
}

TEST_F(ThreadTest, DeletingARunningThreadTerminatesAndWaitsBeforeDestroyingIt)
{
    std::vector<std::string> log;
    auto* worker = new SleeperThread(&log);
    bool terminated = false;
    worker->OnTerminate = [&](Thread*) { terminated = true; };  // needs the main thread during delete
    worker->Start();
    // Deleting earlier could terminate the thread before it reaches Execute, which is then
    // skipped, and "execute returned" would be absent from the log.
    ASSERT_EQ(worker->running.WaitFor(Long()), WaitResult::Signaled);
    // OnTerminate has to run on this thread, which is busy in the delete, so the delete must run
    // that call while it waits or the two would block each other.
    delete worker;
    EXPECT_EQ(log, (std::vector<std::string>{"execute returned", "destroyed"}));
    EXPECT_TRUE(terminated);
}

// Destructors run from the derived class down to the base. A wait made only in the base destructor
// would come after m_wake and the derived Execute are gone, so the log must show Execute returning
// before the derived destructor writes its entry.
TEST_F(ThreadTest, DeletingAThreadThroughItsBaseAlsoStopsItFirst)
{
    std::vector<std::string> log;
    std::unique_ptr<Thread> worker(new SleeperThread(&log));
    worker->Start();
    ASSERT_EQ(static_cast<SleeperThread&>(*worker).running.WaitFor(Long()), WaitResult::Signaled);
    worker.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"execute returned", "destroyed"}));
}

TEST_F(ThreadTest, DeletingAThreadThatFreesItselfBeforeItEndsStopsTheSelfFree)
{
    std::vector<std::string> log;
    auto* worker = new SleeperThread(&log);
    worker->SetFreeOnTerminate(true);
    worker->Start();
    ASSERT_EQ(worker->running.WaitFor(Long()), WaitResult::Signaled);
    delete worker;  // freed once, here (ASan reports a double free otherwise)
    EXPECT_EQ(log, (std::vector<std::string>{"execute returned", "destroyed"}));
}

TEST_F(ThreadTest, ThreadNeverStartedIsFreedWithoutRunning)
{
    // The self-free setting must make no difference here: with no thread running, the delete is
    // the only one to free the object, and it reports no end through OnTerminate.
    for (bool freeOnTerminate : {false, true}) {
        bool ran = false;
        bool terminated = false;
        bool destroyed = false;
        auto* worker = new TestThread(true, [&](TestThread&) { ran = true; });
        worker->SetFreeOnTerminate(freeOnTerminate);
        worker->OnTerminate = [&](Thread*) { terminated = true; };
        worker->on_destroy = [&] { destroyed = true; };
        delete worker;
        EXPECT_TRUE(destroyed);
        EXPECT_FALSE(ran);
        EXPECT_FALSE(terminated);
    }
}

TEST_F(ThreadTest, DeletedThreadLeavesNoQueuedCallBehind)
{
    int stale = 0;
    int other = 0;
    auto* worker = new TestThread(true, [&](TestThread& self) {
        // Queued through self, so these two calls belong to the worker and must vanish with it.
        // The static call below with nullptr has no owner.
        self.Queue([&] { ++stale; });
        self.Queue([&] { ++stale; });
        Thread::Queue(nullptr, [&] { ++other; });  // not the thread's: stays
    });
    worker->Start();
    // The helper makes sure that Execute is over while its calls are still in the queue. A WaitFor
    // on the main thread would run them, and stale would be 2 before the delete had anything to
    // drop.
    std::thread([worker] {
        // Waiting from another thread does not run the queue, unlike the main thread.
        worker->WaitFor();
    }).join();
    delete worker;
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(other, 1);
}

TEST_F(ThreadTest, CheckSynchronizeWaitsForTheFirstCallAndRefusesOtherThreads)
{
    std::atomic<bool> ran = false;
    std::thread producer([&] { Thread::Queue(nullptr, [&] { ran = true; }); });
    // The producer may queue its call before or during this wait, and either must end it. The pump
    // is tried only if the check returned false.
    EXPECT_TRUE(CheckSynchronize(Long()) || PumpUntil([&] { return ran.load(); }));
    producer.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(CheckSynchronize(20));  // nothing queued: times out

    String message;
    std::thread([&] {
        try {
            CheckSynchronize(0);
        } catch (const EThread& error) {
            message = error.Message();
        }
    }).join();
    // The full text holds thread numbers that differ from run to run, so only its fixed parts are
    // compared. rfind with position 0 tests for a prefix.
    EXPECT_NE(message.find(u"which is NOT the main thread"), String::npos);
    EXPECT_EQ(message.rfind(u"CheckSynchronize called from thread $", 0), 0u);
}

TEST_F(ThreadTest, WakeMainThreadIsCalledWhenACallIsQueued)
{
    Event woken(true, false);
    SetWakeMainThread([&] { woken.SetEvent(); });
    bool ran = false;
    std::thread([&] { Thread::Queue(nullptr, [&] { ran = true; }); }).join();
    // A limit of 0 is enough: the queueing thread has been joined, so the hook must have been
    // called by then.
    EXPECT_EQ(woken.WaitFor(0), WaitResult::Signaled);
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, SetMainThreadMovesTheMainThread)
{
    const ThreadId original = MainThreadId();
    EXPECT_EQ(original, CurrentThreadId());
    ThreadId seen = 0;
    std::thread([&] {
        // The role moves to the calling thread, so this helper may now check the queue, which is
        // refused to other threads.
        SetMainThread();
        seen = MainThreadId();
        EXPECT_FALSE(CheckSynchronize(0));  // allowed there now
    }).join();
    EXPECT_NE(seen, original);
    // Takes the role back, as the helper that held it has ended.
    SetMainThread();
    EXPECT_EQ(MainThreadId(), original);
}

TEST_F(ThreadTest, CreateStartsAThreadNotCreatedSuspended)
{
    Event ran(true, false);
    std::unique_ptr<TestThread> worker(Thread::Create<TestThread>(false, [&](TestThread&) { ran.SetEvent(); }));
    EXPECT_TRUE(worker->Started());
    EXPECT_EQ(ran.WaitFor(Long()), WaitResult::Signaled);

    std::unique_ptr<TestThread> suspended(Thread::Create<TestThread>(true, [](TestThread&) {}));
    EXPECT_FALSE(suspended->Started());
}

TEST_F(ThreadTest, PriorityIsKeptAcrossStart)
{
    std::unique_ptr<TestThread> worker(new TestThread(true, [](TestThread&) {}));
    EXPECT_EQ(worker->Priority(), ThreadPriority::Normal);
    worker->SetPriority(ThreadPriority::Lower);
    worker->Start();
    worker->WaitFor();
    // Read after the thread has finished, so the object must still report the priority that was
    // set before the start.
    EXPECT_EQ(worker->Priority(), ThreadPriority::Lower);
}
