// The Windows half of core/testing/inchild.h: the child is this program started again on the current
// test alone, told by its environment which of the test's calls it runs.
#include "core/testing/inchild.h"

#include "core/testing/waits.h"
#include "core/win32.h"

#include <chrono>
#include <exception>
#include <string>

namespace testchild {

namespace {

// Set in a child's environment to the ordinal (from 1) of the call it runs in its test.
constexpr const char* kOrdinalVariable = "CLIENT_TEST_CHILD";
// A child's exit codes when it ran its part: anything else (a crash, or 0 from a test program that
// ended without reaching the part) fails the test.
constexpr DWORD kPassed = 0x7E57;
constexpr DWORD kFailed = 0x7E58;

// A child that crashes ends at once with the exception's code, which the parent reports. Left to the
// system, an unhandled exception starts the debugger (under Wine, winedbg --auto, which takes seconds,
// and far longer on a busy machine) before the process ends.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception)
{
    ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The ordinal of this call among the test's calls, from 1.
int NextOrdinal()
{
    static const ::testing::TestInfo* test = nullptr;
    static long long started = 0;
    static int count = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const long long start = info ? static_cast<long long>(info->result()->start_timestamp()) : 0;
    if (info != test || start != started) {
        test = info;
        started = start;
        count = 0;
    }
    return ++count;
}

// Everything the child wrote to its output, which is a temporary file deleted when closed.
std::string ReadBack(HANDLE output)
{
    std::string text;
    ::SetFilePointer(output, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(output, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    return text;
}

// Starts this program again on the current test alone, as the child that runs the call numbered
// `ordinal`, with its stdout and stderr in `output`. A failed start is tried again a few times.
bool StartChild(int ordinal, HANDLE output, PROCESS_INFORMATION& process, std::string& failure)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring command = ::GetCommandLineW();
    command += L" --gtest_filter=";
    for (const char* c : {info->test_suite_name(), ".", info->name()})
        for (; *c; ++c)
            command += static_cast<wchar_t>(*c);
    wchar_t program[MAX_PATH + 1];
    ::GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    ::SetEnvironmentVariableA(kOrdinalVariable, std::to_string(ordinal).c_str());
    bool started = false;
    for (int attempt = 1; attempt <= 5 && !started; ++attempt) {
        std::wstring line = command;  // CreateProcessW may write to its command line
        started = ::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &process) != FALSE;
        if (!started) {
            failure += "start " + std::to_string(attempt) + " failed with error " +
                       std::to_string(::GetLastError()) + "\n";
            ::Sleep(static_cast<DWORD>(testwait::ScaledMs(100 * attempt)));
        }
    }
    ::SetEnvironmentVariableA(kOrdinalVariable, nullptr);
    return started;
}

} // namespace

void RunInChild(const std::function<void()>& body)
{
    // Far above the longest child of a quiet machine (a few seconds): only a child that hangs meets it.
    const std::chrono::seconds bound(120);
    const int ordinal = NextOrdinal();
    if (const char* wanted = std::getenv(kOrdinalVariable)) {
        // The child: the calls before its own are the other children's; it ends with its own.
        if (std::atoi(wanted) != ordinal)
            return;
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        ::SetUnhandledExceptionFilter(EndOnCrash);
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the child's part threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the child's part threw";
        }
        std::fflush(nullptr);
        std::_Exit(static_cast<int>(::testing::Test::HasFailure() ? kFailed : kPassed));
    }

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, folder);
    ::GetTempFileNameW(folder, L"chd", 0, path);
    const HANDLE output = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        &inheritable, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no file for the child's output (error " << ::GetLastError() << ")";
        return;
    }
    PROCESS_INFORMATION process{};
    std::string failure;
    if (!StartChild(ordinal, output, process, failure)) {
        ADD_FAILURE() << "the child could not be started:\n" << failure;
        ::CloseHandle(output);
        return;
    }
    const DWORD wait = static_cast<DWORD>(testwait::Scaled(bound).count());
    bool ended = ::WaitForSingleObject(process.hProcess, wait) == WAIT_OBJECT_0;
    if (!ended) {
        ::TerminateProcess(process.hProcess, kFailed);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (!ended)
        ADD_FAILURE() << "the child had not ended after " << wait << " ms; it printed:\n" << ReadBack(output);
    else if (code != kPassed)
        ADD_FAILURE() << "the child ended with code 0x" << std::hex << code << std::dec
                      << (code == kFailed ? " (its checks failed)" : "") << "; it printed:\n"
                      << ReadBack(output);
    ::CloseHandle(output);
}

} // namespace testchild
