// The Windows half of core/testing/inchild.h: the child is this program started again on the current
// test alone, told by its environment which of the test's calls it runs.
#include "core/testing/inchild.h"

#include "core/testing/waits.h"
#include "core/win32.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <regex>
#include <string>

namespace testchild {

namespace {

// Set in a child's environment to the ordinal (from 1) of the call it runs in its test.
constexpr const char* kOrdinalVariable = "CLIENT_TEST_CHILD";
// A child's exit codes when it ran its part: anything else (a crash, or 0 from a test program that
// ended without reaching the part) fails the test.
constexpr DWORD kPassed = 0x7E57;
constexpr DWORD kFailed = 0x7E58;
// A child's exit code when its part aborted: the C runtime's own for abort().
constexpr int kAborted = 3;
// Written by a child to its standard error as it starts its part: what follows is the part's, and an
// expected exit shows that the part was reached. (Searched for without its line end, which the
// runtime's text mode writes as CR LF.)
constexpr const char* kPartStarts = "[ the child's part starts ]";

// A child that crashes ends at once with the exception's code, which the parent reports. Left to the
// system, an unhandled exception starts the debugger (under Wine, winedbg --auto, which takes seconds,
// and far longer on a busy machine) before the process ends.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception)
{
    ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A child that aborts (a failed check, std::terminate) ends at once with the runtime's code, after
// what it printed has reached its output. The runtime's abort would go on to report the fault to the
// system, which under Wine can start the debugger as a crash does.
void EndOnAbort(int)
{
    std::fflush(nullptr);
    std::_Exit(kAborted);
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

// A temporary file for one of the child's outputs, deleted when closed; INVALID_HANDLE_VALUE if none.
HANDLE TemporaryOutput()
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, folder);
    if (!::GetTempFileNameW(folder, L"chd", 0, path))
        return INVALID_HANDLE_VALUE;
    return ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Everything the child wrote to one of its outputs.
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
// `ordinal`, with its stdout in `output` and its stderr in `errors`. A failed start is tried again a
// few times.
bool StartChild(int ordinal, HANDLE output, HANDLE errors, PROCESS_INFORMATION& process,
                std::string& failure)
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
    startup.hStdError = errors;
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

// Whether the part the child ran ended as `outcome` wants, from its exit code and what it wrote to its
// standard error; if not, why not.
bool AsWanted(const Outcome& outcome, DWORD code, const std::string& errors, std::string& why)
{
    const std::size_t start = errors.find(kPartStarts);
    if (start == std::string::npos) {
        why = "the child ended before it reached its part";
        return false;
    }
    if (outcome.kind == Outcome::Passes) {
        why = code == kFailed ? "its checks failed" : "its part did not return";
        return code == kPassed;
    }
    if (code == kPassed || code == kFailed) {
        why = outcome.kind == Outcome::Dies ? "its part returned instead of dying"
                                            : "its part returned instead of ending the process";
        return false;
    }
    if (outcome.kind == Outcome::Dies && code == 0) {
        why = "its part ended the process with code 0 instead of dying";
        return false;
    }
    if (outcome.kind == Outcome::Exits && code != static_cast<DWORD>(outcome.code)) {
        why = "the exit code is not the expected " + std::to_string(outcome.code);
        return false;
    }
    try {
        const std::regex pattern(outcome.pattern, std::regex::extended);
        if (!std::regex_search(errors.begin() + static_cast<std::ptrdiff_t>(start + std::strlen(kPartStarts)),
                               errors.end(), pattern)) {
            why = std::string("its standard error does not match \"") + outcome.pattern + "\"";
            return false;
        }
    } catch (const std::regex_error& e) {
        why = std::string("the expected pattern \"") + outcome.pattern + "\" is not a regular expression: " +
              e.what();
        return false;
    }
    return true;
}

} // namespace

TempDirScope::TempDirScope()
{
    // GetTempPathW reads TMP first, then TEMP; both are set for what reads either.
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        std::optional<std::wstring> before;
        if (const DWORD length = ::GetEnvironmentVariableW(name, nullptr, 0)) {
            std::wstring value(length, L'\0');
            value.resize(::GetEnvironmentVariableW(name, value.data(), length));
            before = std::move(value);
        }
        m_before.emplace_back(name, std::move(before));
        ::SetEnvironmentVariableW(name, reinterpret_cast<const wchar_t*>(m_dir.Path().c_str()));
    }
}

TempDirScope::~TempDirScope()
{
    for (const auto& [name, value] : m_before)
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

void RunInChild(const std::function<void()>& body, const Outcome& outcome)
{
    const std::chrono::milliseconds bound = ChildBound();
    const int ordinal = NextOrdinal();
    if (const char* wanted = std::getenv(kOrdinalVariable)) {
        // The child: the calls before its own are the other children's; it ends with its own.
        if (std::atoi(wanted) != ordinal)
            return;
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        ::SetUnhandledExceptionFilter(EndOnCrash);
        std::signal(SIGABRT, EndOnAbort);
        std::fflush(nullptr);
        std::fprintf(stderr, "%s\n", kPartStarts);
        std::fflush(stderr);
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

    // The child's temporary folder, removed once the child has ended.
    const TempDirScope temp;
    // A child that ended before its program's main wrote anything (under Wine, on a busy machine, a
    // process can end at its start, its libraries not set up: 0xC0000142) never ran its part: it is
    // started again, a few times.
    for (int attempt = 1;; ++attempt) {
        const HANDLE output = TemporaryOutput();
        const HANDLE errors = TemporaryOutput();
        if (output == INVALID_HANDLE_VALUE || errors == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "no file for the child's output (error " << ::GetLastError() << ")";
            for (HANDLE file : {output, errors})
                if (file != INVALID_HANDLE_VALUE)
                    ::CloseHandle(file);
            return;
        }
        PROCESS_INFORMATION process{};
        std::string failure;
        if (!StartChild(ordinal, output, errors, process, failure)) {
            ADD_FAILURE() << "the child could not be started:\n" << failure;
            ::CloseHandle(output);
            ::CloseHandle(errors);
            return;
        }
        // Waited for a second at a time, so that a load that rises meanwhile stretches the bound.
        testwait::Deadline deadline(bound);
        bool ended;
        do
            ended = ::WaitForSingleObject(process.hProcess, 1000) == WAIT_OBJECT_0;
        while (!ended && !deadline.Passed());
        if (!ended) {
            ::TerminateProcess(process.hProcess, kFailed);
            ::WaitForSingleObject(process.hProcess, INFINITE);
        }
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        const std::string printed = ReadBack(output);
        const std::string written = ReadBack(errors);
        ::CloseHandle(output);
        ::CloseHandle(errors);
        if (ended && code != kPassed && code != kFailed && printed.empty() && written.empty() && attempt < 3) {
            ::Sleep(static_cast<DWORD>(testwait::ScaledMs(200 * attempt)));
            continue;
        }
        std::string why;
        if (!ended)
            ADD_FAILURE() << "the child had not ended after " << deadline.Stretched().count() << " ms; its standard output:\n"
                          << printed << "\nits standard error:\n" << written;
        else if (!AsWanted(outcome, code, written, why))
            ADD_FAILURE() << "the child ended with code 0x" << std::hex << code << std::dec << ": " << why
                          << "; its standard output:\n" << printed << "\nits standard error:\n" << written;
        return;
    }
}

} // namespace testchild
