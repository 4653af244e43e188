// Waiting for a non-blocking statement on Windows: the thread's message loop is kept alive.
#include "data/access/components/dasql.h"

#include "core/tick.h"
#include "core/win32.h"

namespace data {

bool TCustomDASQL::WaitExecuting(int TimeOut)
{
    const uint32_t start = core::GetTickCount();
    bool quit = false;
    WPARAM quitCode = 0;
    while (Executing() && (TimeOut == 0 || core::TickDiff(start, core::GetTickCount()) < uint32_t(TimeOut) * 1000u)) {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            continue;
        if (msg.message == WM_QUIT) {
            quit = true;
            quitCode = msg.wParam;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The quit request is the application's: it goes back on the queue for its own loop.
    if (quit)
        PostQuitMessage(int(quitCode));
    return !Executing();
}

} // namespace data
