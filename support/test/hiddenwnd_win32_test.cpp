// Tests of the hidden message windows: sharing of handlers and windows, per-thread handlers, the
// window class's life, message-number refusals, dispatching, timers and self-release.
#include "support/hiddenwnd.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace support;

namespace {

// A component that needs two message numbers and records what reaches it.
class TwoMessageControl : public THiddenWndControl {
public:
    using THiddenWndControl::THiddenWndControl;
    // DisposeWindow is called here, while the object is still a TwoMessageControl: virtual calls
    // made from the base destructor would no longer reach the overrides below, such as
    // FreeMessages. The flag is set last, through a pointer to a variable outside the object.
    ~TwoMessageControl() override
    {
        DisposeWindow();
        if (destroyed)
            *destroyed = true;
    }
    UINT Extra() const { return m_extra; }
    UINT ReleaseMsg() const { return FMsgRelease; }
    std::vector<UINT> received;
    bool* destroyed = nullptr;
    bool raise = false;

protected:
    // Has to agree with ReserveMessages, which takes one number on top of those of the base class.
    int MessageCountNeeded() override { return THiddenWndControl::MessageCountNeeded() + 1; }
    void ReserveMessages() override
    {
        THiddenWndControl::ReserveMessages();
        m_extra = FWndHandler->AllocateMsgHandler(this);
    }
    void FreeMessages() override
    {
        // Without a handler there is no number to give back. The own number goes first and the
        // base class's after it, the reverse of ReserveMessages.
        if (FWndHandler)
            FWndHandler->UnregisterMessage(m_extra);
        THiddenWndControl::FreeMessages();
    }
    void WindowProcedure(TMessage& msg) override
    {
        // An m_extra of 0 means that no number is reserved, so a message numbered 0 must not be
        // taken for it.
        if (msg.Msg == m_extra && m_extra != 0) {
            // Recorded before the throw, so a message whose handling fails is still counted.
            received.push_back(msg.Msg);
            if (raise)
                throw core::Exception(u"handler failed");
            return;
        }
        THiddenWndControl::WindowProcedure(msg);
    }
    void HandleBackgroundError(const std::exception& e) override { THiddenWndControl::HandleBackgroundError(e); }

private:
    UINT m_extra = 0;
};

void Pump()
{
    MSG msg;
    // The limit of 1000 keeps a window that goes on posting messages from holding the test here
    // forever.
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

template <class F>
bool PumpUntil(F condition, int timeoutMs = 3000)
{
    testwait::Deadline deadline{std::chrono::milliseconds(timeoutMs)};
    while (!condition()) {
        if (deadline.Passed())
            return false;
        // Wakes on new input or after 10 ms, so a condition that changes without a message is
        // noticed too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump();
    }
    return true;
}

} // namespace

TEST(HiddenWnd, FiftyOneComponentsOfTwoMessagesShareTwoWindowsAndTheClassGoesWithTheLast)
{
    const int windowsBefore = THiddenWndHandlerPool::WindowCount();
    // The window counts below are absolute, so the test needs to start from none.
    ASSERT_EQ(windowsBefore, 0) << "another test left a hidden window";
    std::vector<std::unique_ptr<TwoMessageControl>> controls;
    // A handler has 100 message numbers and each component takes 2, so the first 50 fill one
    // handler and the 51st needs a second handler with its own window.
    for (int i = 0; i < 51; ++i) {
        controls.push_back(std::make_unique<TwoMessageControl>());
        ASSERT_NE(controls.back()->Handle(), nullptr);
    }
    EXPECT_EQ(THiddenWndHandlerPool::WindowCount(), 2);
    EXPECT_TRUE(HiddenWndClassRegistered());
    for (int i = 1; i < 50; ++i)
        EXPECT_EQ(controls[size_t(i)]->WndHandler(), controls[0]->WndHandler());
    EXPECT_NE(controls[50]->WndHandler(), controls[0]->WndHandler());
    EXPECT_EQ(controls[0]->WndHandler()->MsgLeft(), 0);
    // 1025 is WM_USER + 1. Both handlers start at the same number without a clash, because each
    // has its own window.
    EXPECT_EQ(controls[0]->WndHandler()->MsgLow(), 1025u);
    EXPECT_EQ(controls[50]->WndHandler()->MsgLow(), 1025u);

    HWND second = controls[50]->Handle();
    controls.pop_back();
    EXPECT_FALSE(IsWindow(second)) << "the handler's window goes with its last component";
    EXPECT_EQ(THiddenWndHandlerPool::WindowCount(), 1);
    controls.clear();
    EXPECT_EQ(THiddenWndHandlerPool::WindowCount(), 0);
    EXPECT_FALSE(HiddenWndClassRegistered());
}

TEST(HiddenWnd, TheWindowIsMadeWhenFirstNeededInTheOwningThread)
{
    TwoMessageControl control;
    // Attaching gives the component a handler but no window yet, so the count stays 0 until Handle
    // is called.
    control.ThreadAttach();
    EXPECT_TRUE(control.Attached());
    EXPECT_EQ(THiddenWndHandlerPool::WindowCount(), 0);
    std::thread other([&] {
        try {
            // The handler belongs to the thread that attached. A window made here would belong to
            // this other thread, and its messages would go to the wrong queue.
            control.WndHandler()->Handle();
            ADD_FAILURE() << "made in another thread";
        } catch (const EHiddenWndException& e) {
            EXPECT_EQ(e.Message(), u"Cannot create the hidden window from another thread");
        }
    });
    other.join();
    HWND hwnd = control.Handle();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
    EXPECT_EQ(THiddenWndHandlerPool::WindowCount(), 1);
    wchar_t className[64] = {};
    GetClassNameW(hwnd, className, 64);
    EXPECT_STREQ(className, L"HiddenWndControlWindowClass");
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
    // The window's extra bytes hold the handler's address. Comparing it as a LONG_PTR would show
    // an address cut to 32 bits.
    EXPECT_EQ(GetWindowLongPtrW(hwnd, 0), reinterpret_cast<LONG_PTR>(control.WndHandler())) << "full width";
}

TEST(HiddenWnd, ComponentsOfTwoThreadsNeverShareAHandler)
{
    TwoMessageControl mine;
    ASSERT_NE(mine.Handle(), nullptr);
    // The values are copied out because the other component dies with its thread. The handler
    // address is only compared, not followed, and since mine is alive throughout, its address
    // cannot have been reused.
    THiddenWndHandler* otherHandler = nullptr;
    HWND otherWindow = nullptr;
    DWORD otherThread = 0;
    std::thread worker([&] {
        TwoMessageControl theirs;
        otherWindow = theirs.Handle();
        otherHandler = theirs.WndHandler();
        otherThread = theirs.ThreadID();
        EXPECT_EQ(GetWindowThreadProcessId(otherWindow, nullptr), GetCurrentThreadId());
    });
    worker.join();
    EXPECT_NE(otherHandler, mine.WndHandler());
    EXPECT_NE(otherWindow, mine.Handle());
    EXPECT_NE(otherThread, mine.ThreadID());
    EXPECT_EQ(mine.ThreadID(), GetCurrentThreadId());
}

TEST(HiddenWnd, AttachAndDetachRefusals)
{
    TwoMessageControl control;
    // Asking for the handle attaches the component by itself, so the explicit ThreadAttach that
    // follows is refused.
    control.Handle();
    try {
        control.ThreadAttach();
        ADD_FAILURE() << "attached twice";
    } catch (const EHiddenWndException& e) {
        EXPECT_EQ(e.Message(), u"Cannot attach when not detached");
    }
    std::thread other([&] {
        try {
            control.ThreadDetach();
            ADD_FAILURE() << "detached from another thread";
        } catch (const EHiddenWndException& e) {
            EXPECT_EQ(e.Message(), u"Cannot detach from another thread");
        }
    });
    other.join();
    // The same call succeeds in the owning thread. It clears the handler, after which the
    // component can be attached again.
    control.ThreadDetach();
    EXPECT_EQ(control.WndHandler(), nullptr);
    control.ThreadAttach();
    EXPECT_NE(control.WndHandler(), nullptr);
}

TEST(HiddenWnd, HandlerMessageNumberRefusals)
{
    TwoMessageControl control;
    control.Handle();
    THiddenWndHandler* handler = control.WndHandler();
    // The valid numbers run from low to low + 99, so low - 1 and low + 100 are the first ones
    // outside. The control uses two numbers, and low + 50 is in range but free.
    const UINT low = handler->MsgLow();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char16_t* message;
    } cases[] = {
        {"register above the range", [&] { handler->RegisterMessage(low + 100, &control); }, u"Msg value out of bound"},
        {"register below the range", [&] { handler->RegisterMessage(low - 1, &control); }, u"Msg value out of bound"},
        {"register a used number", [&] { handler->RegisterMessage(control.Extra(), &control); }, u"Msg already registered"},
        {"unregister an empty slot", [&] { UINT m = low + 50; handler->UnregisterMessage(m); }, u"Msg not registered"},
        {"unregister above the range", [&] { UINT m = low + 100; handler->UnregisterMessage(m); }, u"Msg value out of bound"},
        {"unregister below the range", [&] { UINT m = low - 5; handler->UnregisterMessage(m); }, u"Msg value out of bound"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no refusal";
        } catch (const EHiddenWndException& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
    }
    // Zero stands for no number and is passed over, not refused as out of range.
    UINT zero = 0;
    EXPECT_NO_THROW(handler->UnregisterMessage(zero));
    // The refused calls must not change the count: 100 numbers less the control's two leaves 98.
    EXPECT_EQ(handler->MsgLeft(), 98);

    // Made directly with no first message number set, so there is no range to allocate from.
    THiddenWndHandler unset(nullptr, 100);
    try {
        unset.AllocateMsgHandler(&control);
        ADD_FAILURE();
    } catch (const EHiddenWndException& e) {
        EXPECT_EQ(e.Message(), u"MsgLow not defined");
    }
}

TEST(HiddenWnd, MessagesTimersErrorsAndReleaseReachTheComponent)
{
    bool destroyed = false;
    // Made with new because Release at the end of the test destroys the component; the test itself
    // must not delete it.
    auto* control = new TwoMessageControl();
    control->destroyed = &destroyed;
    HWND hwnd = control->Handle();
    PostMessageW(hwnd, control->Extra(), 0, 0);
    Pump();
    ASSERT_EQ(control->received.size(), 1u);

    // An error of the handler goes to OnBgException, not out of the window procedure.
    int bgErrors = 0;
    // The event answers canClose with false, since the component is still needed for the timer and
    // release steps.
    control->OnBgException = [&](core::Object*, const std::exception&, bool& canClose) {
        ++bgErrors;
        canClose = false;
    };
    control->raise = true;
    PostMessageW(hwnd, control->Extra(), 0, 0);
    Pump();
    EXPECT_EQ(bgErrors, 1);
    control->raise = false;

    int ticks = 0;
    control->SetComponentTimer(7, 10, [&] { ++ticks; });
    // Waiting for two ticks shows that the timer repeats and does not fire just once.
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; }));
    control->KillComponentTimer(7);
    // A timer message that is not one of the handler's timers is ignored.
    const int before = ticks;
    PostMessageW(hwnd, WM_TIMER, 12345, 0);
    // 7 was a real timer until it was killed above, so a WM_TIMER that arrives late must not run
    // its callback either.
    PostMessageW(hwnd, WM_TIMER, 7, 0);
    Pump();
    EXPECT_EQ(ticks, before);

    // Release does not destroy at once: the component is still alive on return and goes when Pump
    // delivers the messages. After that the control pointer must not be used.
    control->Release();
    EXPECT_FALSE(destroyed);
    Pump();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(HiddenWnd, ProcessMessageStopsAtQuit)
{
    TwoMessageControl control;
    control.Handle();
    PostMessageW(control.Handle(), control.Extra(), 0, 0);
    // Windows hands out WM_QUIT only when no posted messages are left, so the message posted
    // before it is still received. Quit then ends ProcessMessages and sets Terminated.
    PostQuitMessage(0);
    control.ProcessMessages();
    EXPECT_TRUE(control.Terminated());
    EXPECT_EQ(control.received.size(), 1u);
}
