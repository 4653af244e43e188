// Waiting for a non-blocking statement on Windows: the thread's messages are dispatched while the
// scripted command runs, the command ends from a window procedure, and the time-out holds.
#include "data/access/components/dasql.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scriptedcommand.h"

// Last: its macros rename the providers' SetProp and GetProp.
#include "core/win32.h"

#include <gtest/gtest.h>

using namespace data;
using namespace data::testing;

namespace {

constexpr UINT kStep = WM_APP + 1;

// A message-only window that ends the running command on the step message that says so (lParam 1).
class StepWindow {
public:
    StepWindow()
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &StepWindow::Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"DASQLWaitTest";
        RegisterClassW(&wc);
        m_hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~StepWindow()
    {
        DestroyWindow(m_hwnd);
        UnregisterClassW(L"DASQLWaitTest", GetModuleHandleW(nullptr));
    }
    StepWindow(const StepWindow&) = delete;
    StepWindow& operator=(const StepWindow&) = delete;

    void Post(bool Finish) { PostMessageW(m_hwnd, kStep, 0, Finish ? 1 : 0); }

    TScriptedCommand* command = nullptr;
    int steps = 0;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<StepWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == kStep && self) {
            ++self->steps;
            if (lParam == 1 && self->command)
                self->command->Finish();
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    HWND m_hwnd = nullptr;
};

} // namespace

TEST(DASQLOnWindows, WaitExecutingDispatchesMessagesUntilTheEndOrTheTimeOut)
{
    TScriptedDAConnection connection;
    connection.SetLoginPrompt(false);
    connection.Connect();
    TScriptedDASQL command;
    command.SetConnection(&connection);
    command.SetNonBlocking(true);
    command.SQL().SetText(u"UPDATE t SET a = 1");
    auto& icommand = *dynamic_cast<TScriptedCommand*>(command.GetICommand());
    icommand.NonBlocking = true;
    StepWindow window;
    window.command = &icommand;
    bool ended = false;
    command.AfterExecute = [&](core::Object*, bool Result) { ended = Result; };

    // No time-out: the wait lasts until a dispatched message ends the statement.
    command.Execute();
    ASSERT_TRUE(command.Executing());
    window.Post(false);
    window.Post(false);
    window.Post(true);
    EXPECT_TRUE(command.WaitExecuting(0));
    EXPECT_EQ(window.steps, 3);
    EXPECT_TRUE(ended);

    // A time-out: messages are still dispatched, and the wait gives up while the statement runs.
    ended = false;
    command.Execute();
    window.Post(false);
    const DWORD start = GetTickCount();
    EXPECT_FALSE(command.WaitExecuting(1));
    EXPECT_GE(GetTickCount() - start, 1000u);
    EXPECT_EQ(window.steps, 4);
    EXPECT_FALSE(ended);

    // A quit request met during the wait stays for the application's own loop.
    PostQuitMessage(7);
    window.Post(true);
    EXPECT_TRUE(command.WaitExecuting(0));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(connection.ConnectCount(), 1);
}
