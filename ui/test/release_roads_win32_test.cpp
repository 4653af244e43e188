// A form released while one of its window methods runs a loop (nested loops, re-entry through
// Perform, released twice, released and then deleted by its owner, released or deleted inside its
// own ShowModal): it goes once none of its methods is on the stack, once, and never after it went
// some other way.
#include "ui/test/uitest.h"
#include "ui/control.h"
#include "ui/menu.h"
#include "ui/timer.h"

#include <functional>
#include <thread>
#include "core/thread.h"
#include "core/testing/waits.h"

namespace ui::test {
namespace {

constexpr UINT RunLoop = WM_APP + 0x101;

// A form whose RunLoop message runs what the test gives it (a loop, a release, a send to another
// form); its destruction is counted.
class LoopForm : public Form {
public:
    explicit LoopForm(int& destroyed, core::Component* owner = nullptr) : Form(owner), m_destroyed(destroyed) {}
    ~LoopForm() override { ++m_destroyed; }
    std::function<void()> inLoop;

protected:
    void WndProc(Message& message) override
    {
        if (message.Msg == RunLoop) {
            if (inLoop)
                inLoop();
            return;
        }
        Form::WndProc(message);
    }

private:
    int& m_destroyed;
};

class ReleaseRoads : public UiTest {};

TEST_F(ReleaseRoads, AFormReleasedInsideNestedLoopsGoesWhenTheOutermostMethodReturned)
{
    int destroyedA = 0, destroyedB = 0;
    auto* a = new LoopForm(destroyedA);
    auto* b = new LoopForm(destroyedB);
    a->Show();
    b->Show();
    int seenInside = -1;
    b->inLoop = [&] {
        a->Release();
        Pump();
        seenInside = destroyedA;
    };
    a->inLoop = [&] {
        SendMessageW(b->Handle(), RunLoop, 0, 0);
        Pump();
        EXPECT_EQ(destroyedA, 0) << "still inside a's method";
    };
    SendMessageW(a->Handle(), RunLoop, 0, 0);
    EXPECT_EQ(seenInside, 0);
    Pump();
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(destroyedB, 0);
    delete b;
}

// Released from inside a message that reached it through Perform, twice; then released and
// deleted by the application before the loop frees it.
TEST_F(ReleaseRoads, ReleasedTwiceThroughPerformOrDeletedMeanwhileGoesOnce)
{
    for (bool deleteMeanwhile : {false, true}) {
        SCOPED_TRACE(deleteMeanwhile ? "deleted meanwhile" : "released twice");
        int destroyed = 0;
        auto* form = new LoopForm(destroyed);
        form->Show();
        form->inLoop = [&] {
            form->Release();
            Pump();
            form->Release();
            Pump();
            EXPECT_EQ(destroyed, 0);
        };
        form->Perform(RunLoop, 0, 0);
        if (deleteMeanwhile)
            delete form;
        Pump();
        Pump();
        EXPECT_EQ(destroyed, 1);
    }
}

// A child control's message releases its form and runs a loop: the form waits for the child's
// method too.
TEST_F(ReleaseRoads, AFormWaitsForTheMethodOfOneOfItsControls)
{
    int destroyed = 0;
    auto* form = new LoopForm(destroyed);
    auto* child = new LoopForm(destroyed, form);   // a form as a child control of the first
    child->SetParent(form);
    form->Show();
    int inside = -1;
    child->inLoop = [&] {
        form->Release();
        Pump();
        inside = destroyed;
    };
    SendMessageW(child->Handle(), RunLoop, 0, 0);
    EXPECT_EQ(inside, 0);
    Pump();
    EXPECT_EQ(destroyed, 2);
}

// Code of a form that no window method of it brought in: a handler of a timer the form owns, the
// popup event and an item's click of a menu it owns, shown from the application's own code. Each
// releases the form and lets messages through; the form stays until the handler returned.
TEST_F(ReleaseRoads, AFormWaitsForItsTimersAndMenusHandlers)
{
    enum class Road { Timer, MenuPopup, MenuClick };
    for (Road road : {Road::Timer, Road::MenuPopup, Road::MenuClick}) {
        SCOPED_TRACE(int(road));
        int destroyed = 0, handled = 0, inside = -1;
        auto* form = new LoopForm(destroyed);
        form->Show();
        auto releaseAndGoOn = [&] {
            ++handled;
            form->Release();
            Pump();
            inside = destroyed;
            if (destroyed == 0)
                form->SetCaption(u"after the release");
        };
        if (road == Road::Timer) {
            // The system's clock, whose message brings the handler in.
            TimerClockGuard system(SystemTimerClock());
            auto* timer = new Timer(form);
            timer->SetInterval(10);
            timer->SetOnTimer([&, timer](core::Object*) {
                timer->SetEnabled(false);
                releaseAndGoOn();
            });
            testwait::Deadline deadline(std::chrono::seconds(1));
            while (handled == 0 && !deadline.Passed()) {
                Pump();
                Sleep(2);
            }
        } else {
            auto* popup = new PopupMenu(form);
            auto* item = new MenuItem(form);
            item->SetCaption(u"item");
            popup->Items()->Add(item);
            if (road == Road::MenuClick)
                item->OnClick = [&](core::Object*) { releaseAndGoOn(); };
            popup->OnPopup = [&](core::Object*) {
                if (road == Road::MenuPopup)
                    releaseAndGoOn();
                // The menu loop would wait for the user: a timer chooses the first item.
                SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
                    KillTimer(nullptr, id);
                    PostMessageW(App().Handle(), WM_KEYDOWN, VK_DOWN, 0);
                    PostMessageW(App().Handle(), WM_KEYDOWN, VK_RETURN, 0);
                });
            };
            SetForegroundWindow(App().Handle());
            popup->Popup(100, 100);
        }
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(inside, 0) << "the form went while its handler ran";
        Pump();
        EXPECT_EQ(destroyed, 1);
    }
}

// Code of a form that reaches the main thread by other roads than its window methods, timers and
// menus: a call its worker queued, and the application's idle event and main-window hook the form
// set. Each releases the form and lets messages through, then goes on with the form.
TEST_F(ReleaseRoads, AFormReleasedFromAQueuedCallIdleOrHookGoesOnlyWhenItReturned)
{
    // The queued call must come to this thread's loop, not run on the thread that queues it.
    core::SetMainThread();
    const DWORD loopThread = GetCurrentThreadId();
    enum class Road { Queued, Idle, Hook };
    for (Road road : {Road::Queued, Road::Idle, Road::Hook}) {
        SCOPED_TRACE(int(road));
        int destroyed = 0, handled = 0, inside = -1;
        auto* form = new LoopForm(destroyed);
        form->Show();
        Pump();
        auto releaseAndGoOn = [&] {
            if (handled++)
                return;
            EXPECT_EQ(GetCurrentThreadId(), loopThread);
            form->Release();
            Pump();
            inside = destroyed;
        };
        int hook = 0;
        if (road == Road::Queued) {
            std::thread worker([&] { core::Thread::Queue(nullptr, releaseAndGoOn); });
            worker.join();
        } else if (road == Road::Idle) {
            // The loop's idle step runs once the queue is empty; a message posted then ends its wait.
            App().OnIdle = [&](core::Object*) {
                releaseAndGoOn();
                PostMessageW(App().Handle(), WM_NULL, 0, 0);
            };
            Pump();
            App().HandleMessage();
        } else {
            hook = App().HookMainWindow([&](Message& m) {
                if (m.Msg == WM_APP + 0x155)
                    releaseAndGoOn();
                return false;
            });
            PostMessageW(App().Handle(), WM_APP + 0x155, 0, 0);
        }
        testwait::Deadline deadline(std::chrono::milliseconds(400));
        while (handled == 0 && !deadline.Passed()) {
            Pump();
            Sleep(2);
        }
        App().OnIdle = nullptr;
        if (hook)
            App().UnhookMainWindow(hook);
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(inside, 0) << "the form went while its code ran";
        Pump();
        EXPECT_EQ(destroyed, 1);
        if (destroyed == 0)
            delete form;
    }
}

// A timer of the application's acts on a form while its own ShowModal loop runs: released, the form
// stays until ShowModal returned its result; deleted by its owner, ShowModal ends without touching
// it and gives the other windows back.
struct ModalTimer {
    static inline std::function<void()> fire;
    static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD)
    {
        KillTimer(nullptr, id);
        fire();
    }
};

TEST_F(ReleaseRoads, AFormReleasedOrDeletedInsideItsOwnShowModal)
{
    for (bool deleteByOwner : {false, true}) {
        SCOPED_TRACE(deleteByOwner ? "deleted by its owner" : "released");
        int destroyed = 0;
        auto* other = new LoopForm(destroyed);
        other->Show();
        auto* owner = new core::Component(nullptr);
        auto* form = new LoopForm(destroyed, owner);
        int inside = -1;
        ModalTimer::fire = [&] {
            if (deleteByOwner) {
                delete owner;
                owner = nullptr;
                return;
            }
            form->Release();
            Pump();
            inside = destroyed;
            form->SetModalResult(mrOk);
        };
        SetTimer(nullptr, 0, 20, &ModalTimer::Fire);
        EXPECT_EQ(form->ShowModal(), deleteByOwner ? mrCancel : mrOk);
        EXPECT_EQ(destroyed, deleteByOwner ? 1 : 0);
        EXPECT_TRUE(IsWindowEnabled(other->Handle()));
        Pump();
        if (!deleteByOwner) {
            EXPECT_EQ(inside, 0);
        }
        EXPECT_EQ(destroyed, 1);
        ModalTimer::fire = nullptr;
        delete owner;
        delete other;
    }
}

} // namespace
} // namespace ui::test
