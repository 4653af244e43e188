// AnswerWindows and RunAnswering.
#include "core/win32.h"

#include "client/answering.h"

#include "core/thread.h"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace client {

void AnswerWindows()
{
    MSG msg;
    // Peeking handles the messages other threads sent; then the pending paints.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
        DispatchMessageW(&msg);
}

void RunAnswering(const std::function<void()>& work)
{
    if (core::CurrentThreadId() != core::MainThreadId()) {
        work();
        return;
    }
    const std::unique_ptr<void, decltype(&CloseHandle)> done(CreateEventW(nullptr, TRUE, FALSE, nullptr), &CloseHandle);
    if (!done)
        throw std::system_error(int(GetLastError()), std::system_category(), "CreateEvent");
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        SetEvent(done.get());
    });
    // A message sent to a window ends the wait at once; paints are looked at every 20 ms, as while a
    // reply is awaited.
    HANDLE handle = done.get();
    while (MsgWaitForMultipleObjects(1, &handle, FALSE, 20, QS_SENDMESSAGE) != WAIT_OBJECT_0)
        AnswerWindows();
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace client
