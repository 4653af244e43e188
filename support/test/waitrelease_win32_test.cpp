// A form released from a call queued by a worker, when the main thread runs the call while it
// waits for a thread rather than in the application's loop: the call lets messages through and
// goes on with the form, which must stay until the call returned, on every road that runs queued
// calls (the waits of core threads and of the worker thread component, the deletion of a running
// thread or component, and the program's own CheckSynchronize).
#include "support/threadcomponent.h"

#include "core/thread.h"
#include "core/tick.h"
#include "ui/test/uitest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace support;

namespace {

constexpr UINT RunWait = WM_APP + 0x163;

// A form whose RunWait message runs what the test gives it; its destruction is counted.
class CountedForm : public ui::Form {
public:
    explicit CountedForm(int& destroyed) : m_destroyed(destroyed) {}
    ~CountedForm() override { ++m_destroyed; }
    std::function<void()> inMethod;

protected:
    void WndProc(ui::Message& message) override
    {
        if (message.Msg == RunWait) {
            if (inMethod)
                inMethod();
            return;
        }
        ui::Form::WndProc(message);
    }

private:
    int& m_destroyed;
};

// A worker that has the call run on the main thread and waits for it.
class CallingWorker : public core::Thread {
public:
    explicit CallingWorker(std::function<void()> call) : core::Thread(true), m_call(std::move(call)) {}
    std::atomic<bool> running{false};

protected:
    void Execute() override
    {
        running.store(true);
        Synchronize(m_call);
    }

private:
    std::function<void()> m_call;
};

void WaitUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        core::Sleep(1);
}

using Call = std::function<void()>;

// The ways the main thread waits for a worker that has it run the call.
void ThreadWaitFor(const Call& call)
{
    auto* worker = new CallingWorker(call);
    worker->Start();
    worker->WaitFor();
    delete worker;
}

void DeleteRunningThread(const Call& call)
{
    auto* worker = new CallingWorker(call);
    worker->Start();
    WaitUntil(worker->running);
    delete worker;
}

void ComponentExecuteAndWait(const Call& call)
{
    TThreadComponent component;
    component.OnExecute = [&call](TComponentBaseThread* self, void*) { self->SynchronizeCall(call); };
    component.ExecuteAndWait();
}

void ComponentWaitFor(const Call& call)
{
    TThreadComponent component;
    component.OnExecute = [&call](TComponentBaseThread* self, void*) { self->SynchronizeCall(call); };
    ASSERT_NE(component.Execute(), nullptr);
    component.WaitFor();
}

void ComponentExecuteThreadAndWait(const Call& call)
{
    TThreadComponent component;
    component.OnExecute = [&call](TComponentBaseThread* self, void*) { self->SynchronizeCall(call); };
    component.ExecuteThreadAndWait();
}

void DeleteRunningComponent(const Call& call)
{
    auto* component = new TThreadComponent();
    std::atomic<bool> running{false};
    component->OnExecute = [&](TComponentBaseThread* self, void*) {
        running.store(true);
        self->SynchronizeCall(call);
    };
    ASSERT_NE(component->Execute(), nullptr);
    WaitUntil(running);
    delete component;
}

void OwnCheckSynchronize(const Call& call)
{
    std::thread worker([&call] { core::Thread::Queue(nullptr, call); });
    worker.join();
    core::CheckSynchronize(0);
}

class WaitRelease : public ui::test::UiTest {
protected:
    WaitRelease() { core::SetMainThread(); }
};

TEST_F(WaitRelease, AFormReleasedFromAQueuedCallGoesOnlyWhenTheCallReturnedOnEveryRoadThatRunsIt)
{
    struct Road {
        const char* name;
        void (*wait)(const Call& call);
        bool fromAnotherFormsMethod;   // else from the program's own code
    };
    const Road roads[] = {
        {"Thread::WaitFor", ThreadWaitFor, true},
        {"Thread::WaitFor", ThreadWaitFor, false},
        {"deleting a running thread", DeleteRunningThread, true},
        {"deleting a running thread", DeleteRunningThread, false},
        {"TThreadComponent::ExecuteAndWait", ComponentExecuteAndWait, true},
        {"TThreadComponent::WaitFor", ComponentWaitFor, false},
        {"TThreadComponent::ExecuteThreadAndWait", ComponentExecuteThreadAndWait, true},
        {"deleting a TThreadComponent whose worker runs", DeleteRunningComponent, true},
        {"the program's own CheckSynchronize", OwnCheckSynchronize, false},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(std::string(road.name) + (road.fromAnotherFormsMethod ? " from a method of another form"
                                                                           : " from the program's own code"));
        int destroyedA = 0, destroyedB = 0, handled = 0, inside = -1;
        auto* a = new CountedForm(destroyedA);
        auto* b = new CountedForm(destroyedB);
        a->Show();
        b->Show();
        Pump();
        const Call releaseAndGoOn = [&] {
            ++handled;
            a->Release();
            Pump();
            inside = destroyedA;
            if (destroyedA == 0)
                a->SetCaption(u"after the release");
        };
        if (road.fromAnotherFormsMethod) {
            b->inMethod = [&] { road.wait(releaseAndGoOn); };
            SendMessageW(b->Handle(), RunWait, 0, 0);
        } else {
            road.wait(releaseAndGoOn);
        }
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(inside, 0) << "the form went while the queued call ran";
        Pump();
        EXPECT_EQ(destroyedA, 1);
        EXPECT_EQ(destroyedB, 0);
        if (destroyedA == 0)
            delete a;
        delete b;
    }
}

} // namespace
