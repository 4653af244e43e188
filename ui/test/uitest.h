// Helpers of the window tests: a scripted message box and a manual timer clock installed for each
// test, errors routed to a list instead of a box, and message pumping.
#pragma once

#include "core/exception.h"
#include "ui/application.h"
#include "ui/form.h"
#include "ui/messages.h"
#include "ui/messagebox.h"
#include "ui/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ui::test {

class UiTest : public ::testing::Test {
protected:
    UiTest() : m_box_guard(m_box), m_clock_guard(m_clock)
    {
        App().OnException = [this](core::Object*, const std::exception& error) {
            m_errors.push_back(core::ExceptionMessage(error));
        };
    }
    ~UiTest() override
    {
        App().OnException = nullptr;
        Pump();
    }

    // Handles whatever is queued (a bounded number of rounds).
    static void Pump()
    {
        for (int i = 0; i < 5; ++i)
            App().ProcessMessages();
    }
    // Shows the hint that a control without pause asked for (it waits for the loop), and handles
    // nothing else: a move sent without the real cursor there also queues the mouse's leave.
    static void ShowPostedHint()
    {
        MSG msg{};
        while (PeekMessageW(&msg, App().Handle(), UM_SHOWHINT, UM_SHOWHINT, PM_REMOVE))
            DispatchMessageW(&msg);
    }

    ScriptedMessageBox m_box;
    ManualTimerClock m_clock;
    std::vector<core::String> m_errors;

private:
    MessageBoxServiceGuard m_box_guard;
    TimerClockGuard m_clock_guard;
};

// Puts the real mouse at a screen point, optionally pressing or releasing the left button there.
inline void MouseInput(POINT p, DWORD buttonFlag)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = LONG((p.x * 65535 + GetSystemMetrics(SM_CXSCREEN) / 2) / (GetSystemMetrics(SM_CXSCREEN) - 1));
    input.mi.dy = LONG((p.y * 65535 + GetSystemMetrics(SM_CYSCREEN) / 2) / (GetSystemMetrics(SM_CYSCREEN) - 1));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttonFlag;
    SendInput(1, &input, sizeof(input));
}
inline void MouseInput(POINTL p, DWORD buttonFlag) { MouseInput(POINT{p.x, p.y}, buttonFlag); }

// Holds the keyboard state's modifier keys down for the lifetime of the guard (the thread's own
// state, which is what GetKeyState reads).
class KeysDown {
public:
    explicit KeysDown(std::initializer_list<int> keys)
    {
        GetKeyboardState(m_saved);
        BYTE state[256];
        std::copy(std::begin(m_saved), std::end(m_saved), state);
        for (int key : keys)
            state[key] = 0x80;
        SetKeyboardState(state);
    }
    ~KeysDown() { SetKeyboardState(m_saved); }

private:
    BYTE m_saved[256]{};
};

inline std::wstring W(core::StringView text) { return std::wstring(text.begin(), text.end()); }

} // namespace ui::test
