// Tests of the worker thread component: refusal rules, cooperative stop, end events on the main
// thread, zombies, errors of the handlers, pausing across threads and the named mutex.
#include "support/threadcomponent.h"

#include "core/exception.h"
#include "core/tick.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace support;

namespace {

// Runs queued calls until the condition holds (bounded, the bound stretched with the machine's load).
template <class F>
bool PumpUntil(F condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + testwait::Scaled(std::chrono::milliseconds(timeoutMs));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Sleeping alone would not do: end events run on the main thread, and a condition that
        // depends on one would not come true unless this thread handles its calls.
        detail::HandleOneMessage(5);
    }
    return true;
}

// Declares the test's own thread to be the main one, because end events, synchronized calls and
// handler errors are delivered there and the tests compare thread ids with it. A test may install
// an exception handler that refers to its local variables, so TearDown removes it before the next
// test.
class ThreadComponentTest : public ::testing::Test {
protected:
    void SetUp() override { core::SetMainThread(); }
    void TearDown() override { core::SetApplicationExceptionHandler(nullptr); }
};

} // namespace

TEST_F(ThreadComponentTest, RefusesWithoutHandlerWhileExclusiveAndAtTheLimit)
{
    TThreadComponent component;
    EXPECT_EQ(component.Execute(), nullptr) << "no OnExecute";
    EXPECT_TRUE(component.Terminated()) << "no thread";

    std::atomic<bool> release{false};
    // The handler refers to release, which goes out of scope before the component, so each started
    // thread has to be waited for before the test returns.
    component.OnExecute = [&](TComponentBaseThread* self, void*) {
        while (!release.load() && !self->Terminated())
            core::Sleep(1);
    };
    TComponentBaseThread* first = component.Execute();
    ASSERT_NE(first, nullptr);
    // Exclusive is the default: nothing has set it, and a second thread is refused while the first
    // runs.
    EXPECT_EQ(component.Execute(), nullptr) << "exclusive and running";
    release.store(true);
    component.WaitFor();
    // WaitFor also handles the thread's end, so the ended thread has already left the list.
    EXPECT_EQ(component.Count(), 0);
    // Closed again, or the next thread would end at once.
    release.store(false);
    ASSERT_NE(component.Execute(), nullptr) << "the first thread's end was handled";
    release.store(true);
    component.WaitFor();

    component.SetExclusive(false);
    // With exclusive off, two threads held by the flag fill the limit, so the third is refused by
    // the count alone.
    component.SetMaxCount(2);
    release.store(false);
    EXPECT_NE(component.Execute(), nullptr);
    EXPECT_NE(component.Execute(), nullptr);
    EXPECT_EQ(component.Execute(), nullptr) << "MaxCount reached";
    release.store(true);
    component.WaitFor();
}

TEST_F(ThreadComponentTest, TerminateIsCooperativeAndEndEventsRunOnTheMainThread)
{
    std::vector<std::string> events;
    std::atomic<bool> handlerReturned{false};
    core::ThreadId finishThread = 0, finishAllThread = 0, beginThread = 0;
    {
        // The inner block destroys the component before the events are compared, so an event fired
        // during destruction would show up too.
        TThreadComponent component;
        component.OnBegin = [&](TThreadComponent*) {
            beginThread = core::CurrentThreadId();
            events.push_back("begin");
        };
        component.BeforeResume = [&](TComponentBaseThread*) { events.push_back("before-resume"); };
        std::atomic<bool> running{false};
        // The handler, once it has seen the termination, returns only after the test has looked
        // whether Terminate waited for it (bounded, should Terminate wait after all).
        std::atomic<bool> looked{false};
        component.OnExecute = [&](TComponentBaseThread* self, void* params) {
            // The pointer given to Execute arrives unchanged. The vector has no lock, so the
            // worker only compares its address and must not append to it.
            EXPECT_EQ(params, &events);
            running.store(true);
            while (!self->Terminated())
                core::Sleep(1);
            EXPECT_TRUE(testwait::Eventually([&] { return looked.load(); })) << "Terminate waited for the handler";
            handlerReturned.store(true);
        };
        component.OnFinish = [&](TComponentBaseThread*) {
            finishThread = core::CurrentThreadId();
            events.push_back("finish");
        };
        component.OnFinishAll = [&](TThreadComponent*) {
            finishAllThread = core::CurrentThreadId();
            events.push_back("finish-all");
        };
        ASSERT_NE(component.Execute(&events), nullptr);
        EXPECT_FALSE(component.Terminated());
        // A thread terminated before it begins does not run its handler at all.
        ASSERT_TRUE(PumpUntil([&] { return running.load(); }));
        component.Terminate();
        EXPECT_TRUE(component.Terminated());
        // The handler cannot have returned yet, because looked is still false; only a Terminate
        // that waited until the handler's bound ran out would find the flag set.
        EXPECT_FALSE(handlerReturned.load()) << "Terminate does not wait";
        looked.store(true);
        // Pumps rather than sleeps, since the finish events need this thread to run them.
        ASSERT_TRUE(PumpUntil([&] { return !component.OneThreadIsRunning(); }));
        EXPECT_TRUE(handlerReturned.load());
    }
    const std::vector<std::string> expected = {"begin", "before-resume", "finish", "finish-all"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(beginThread, core::MainThreadId());
    EXPECT_EQ(finishThread, core::MainThreadId());
    EXPECT_EQ(finishAllThread, core::MainThreadId());
}

TEST_F(ThreadComponentTest, ThreadWithoutFreeOnTerminateStaysListedUntilRemoveZombie)
{
    TThreadComponent component;
    // Keeps the thread object after its end, which is what makes asking it for Finished below
    // valid. After RemoveZombie the pointer must not be used.
    component.SetFreeOnTerminate(false);
    // Does nothing, but has to be there: Execute refuses to start without a handler.
    component.OnExecute = [](TComponentBaseThread*, void*) {};
    TComponentBaseThread* thread = component.Execute();
    ASSERT_NE(thread, nullptr);
    component.WaitFor();
    EXPECT_EQ(component.Count(), 1);
    EXPECT_TRUE(thread->Finished());
    EXPECT_FALSE(component.OneThreadIsRunning());
    component.RemoveZombie();
    EXPECT_EQ(component.Count(), 0);
}

TEST_F(ThreadComponentTest, HandlerErrorGoesToTheApplicationHandlerOnTheMainThread)
{
    std::string message;
    core::ThreadId shownOn = 0;
    // Writes plain variables without a lock, which holds only as long as the handler runs on the
    // main thread, here from within WaitFor.
    core::SetApplicationExceptionHandler([&](const std::exception& e) {
        message = e.what();
        shownOn = core::CurrentThreadId();
    });
    TThreadComponent component;
    component.OnExecute = [](TComponentBaseThread*, void*) { throw core::Exception(u"worker failed"); };
    ASSERT_NE(component.Execute(), nullptr);
    component.WaitFor();
    EXPECT_EQ(message, "worker failed");
    EXPECT_EQ(shownOn, core::MainThreadId());
    // An error ends only the thread it was raised in; the exclusive slot is free again.
    EXPECT_NE(component.Execute(), nullptr) << "the component goes on";
    component.WaitFor();
}

TEST_F(ThreadComponentTest, ErrorInBeforeResumeStartsTheThreadTerminated)
{
    TThreadComponent component;
    // -1 means the handler never ran, 0 that it ran as usual, 1 that it found itself already
    // terminated.
    std::atomic<int> sawTerminated{-1};
    component.BeforeResume = [](TComponentBaseThread*) { throw core::Exception(u"not now"); };
    component.OnExecute = [&](TComponentBaseThread* self, void*) { sawTerminated.store(self->Terminated() ? 1 : 0); };
    // The error does not reach the caller: Execute still returns the thread, and the handler runs
    // with Terminated already true, so a loop on it ends at once.
    ASSERT_NE(component.Execute(), nullptr);
    component.WaitFor();
    EXPECT_EQ(sawTerminated.load(), 1);
}

TEST_F(ThreadComponentTest, RunOnCreateOffWaitsForResume)
{
    TThreadComponent component;
    component.SetRunOnCreate(false);
    std::atomic<bool> ran{false};
    component.OnExecute = [&](TComponentBaseThread*, void*) { ran.store(true); };
    TComponentBaseThread* thread = component.Execute();
    ASSERT_NE(thread, nullptr);
    // Gives a thread started by mistake time to show itself. A correctly held one cannot fail
    // here, however slow the machine.
    core::Sleep(30);
    EXPECT_FALSE(ran.load());
    // Needed before WaitFor, which would otherwise wait for a thread that has not started.
    component.Resume(thread);
    component.WaitFor();
    EXPECT_TRUE(ran.load());
}

TEST_F(ThreadComponentTest, PauseAndResumeFromDifferentThreads)
{
    TThreadComponent component;
    std::atomic<int> rounds{0};
    component.OnExecute = [&](TComponentBaseThread* self, void*) {
        while (!self->Terminated()) {
            // Pausing is cooperative: the worker stops only here, not in the middle of a round.
            self->WaitWhilePaused();
            rounds.fetch_add(1);
            core::Sleep(1);
        }
    };
    TComponentBaseThread* thread = component.Execute();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return rounds.load() > 0; }));
    thread->SetPaused(true);  // paused here, on the main thread ...
    core::Sleep(20);
    const int paused = rounds.load();
    core::Sleep(30);
    // A worker already past the pause point may still finish its round. With 7 rounds counted, 8
    // is allowed, 9 is not.
    EXPECT_LE(rounds.load(), paused + 1);
    // The pause is not tied to the thread that set it, so any other may lift it.
    std::thread other([&] { thread->SetPaused(false); });  // ... resumed from another one
    other.join();
    // Asks for more than the one late round could explain: from 7, at least 10.
    ASSERT_TRUE(PumpUntil([&] { return rounds.load() > paused + 2; }));
    // Comes before WaitFor, since the handler loops until it is told to end.
    component.Terminate();
    component.WaitFor();
}

TEST_F(ThreadComponentTest, DestructionRunsTheCallsAWorkerWaitsFor)
{
    // Both flags live outside the block, because the worker still writes one while the component
    // is being destroyed.
    std::atomic<bool> synchronized{false};
    std::atomic<bool> inside{false};
    {
        TThreadComponent component;
        component.OnExecute = [&](TComponentBaseThread* self, void*) {
            inside.store(true);
            while (!self->Terminated())
                core::Sleep(1);
            // Blocks until the main thread has run the call. That thread is inside the component's
            // destructor by then, so the destructor must keep running queued calls while it waits,
            // or both would wait forever.
            self->SynchronizeCall([&] { synchronized.store(true); });
        };
        ASSERT_NE(component.Execute(), nullptr);
        // The worker must be inside its handler before the block ends; terminated earlier, it
        // would not run it at all.
        ASSERT_TRUE(PumpUntil([&] { return inside.load(); }));
    }
    EXPECT_TRUE(synchronized.load());
}

TEST_F(ThreadComponentTest, MessageDialogFromAWorkerRunsOnTheMainThread)
{
    TThreadComponent component;
    core::ThreadId shownOn = 0;
    std::atomic<int> answer{0};
    component.OnShowMessageDlgEvent = [&](const core::String& msg, TMsgDlgType, TMsgDlgButtons, int, uint16_t& result) {
        shownOn = core::CurrentThreadId();
        // 6 and 7 are the Windows results for Yes and No; the answer goes back through the
        // reference.
        result = msg == u"continue?" ? 6 : 7;
    };
    component.OnExecute = [&](TComponentBaseThread*, void*) {
        // The worker waits here for the answer, so the WaitFor below has to serve the dialog call
        // instead of merely blocking.
        answer.store(component.SynchMessageDlg(u"continue?", mtConfirmation, mbYes | mbNo, 0));
    };
    ASSERT_NE(component.Execute(), nullptr);
    component.WaitFor();
    EXPECT_EQ(answer.load(), 6);
    EXPECT_EQ(shownOn, core::MainThreadId());
}

TEST(CallUnderThreadMutex, SerialisesRoutinesOfTwoThreads)
{
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    auto routine = [&](core::Object* sender) {
        EXPECT_EQ(sender, nullptr);
        const int now = inside.fetch_add(1) + 1;
        int seen = maxInside.load();
        // Raises the maximum without a lock. When another thread got in first, the failed exchange
        // reloads seen, and the loop ends once the stored maximum is at least now.
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        // Keeps the routine inside long enough for an overlap of the two threads to be counted.
        core::Sleep(20);
        inside.fetch_sub(1);
    };
    std::thread a([&] {
        for (int i = 0; i < 3; ++i)
            CallUnderThreadMutex(routine);
    });
    std::thread b([&] {
        for (int i = 0; i < 3; ++i)
            CallUnderThreadMutex(routine);
    });
    a.join();
    b.join();
    EXPECT_EQ(maxInside.load(), 1);
    // The mutex is released also when the routine raises.
    EXPECT_THROW(CallUnderThreadMutex([](core::Object*) { throw core::Exception(u"x"); }), core::Exception);
    // Taken from another thread on purpose: on Windows the owner can take a mutex again, so a
    // repeat on this thread would pass even if it were still held.
    std::thread c([&] { CallUnderThreadMutex(routine); });
    c.join();
}
