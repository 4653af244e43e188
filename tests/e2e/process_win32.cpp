/*
 * Starts a child process with a merged environment and ties its life to a Process object, which
 * owns the process handle. Start builds the command line and the environment block, launches the
 * child and hands over the handle; moving passes it on, and Kill, which the destructor also calls,
 * ends the child and closes it. A null handle marks an object without a process, and the other
 * methods accept that state.
 */
#include "tests/e2e/process.h"

#include "core/testing/waits.h"

#include <map>
#include <stdexcept>

namespace e2e {

namespace {

// Windows ignores case in variable names, so "Path" and "PATH" must meet in one map entry. The
// block also comes out sorted without regard to case.
struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

// The caller's environment with the variables applied, as a block for CreateProcessW.
std::wstring EnvironmentBlock(const Environment& variables)
{
    std::map<std::wstring, std::wstring, NoCaseLess> merged;
    std::vector<std::wstring> hidden;  // "=C:" style entries keep their place in front
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
            const std::wstring entry(p);
            // The search starts at 1 so that a leading "=" is not taken for the separator.
            const size_t eq = entry.find(L'=', 1);
            if (entry[0] == L'=' || eq == std::wstring::npos)
                hidden.push_back(entry);
            else
                merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : variables) {
        if (value.empty())
            merged.erase(name);
        else
            merged[name] = value;
    }
    std::wstring block;
    for (const auto& entry : hidden)
        block += entry + L'\0';
    for (const auto& [name, value] : merged)
        block += name + L'=' + value + L'\0';
    // Each entry ends in a null and one more ends the block: A=1 and B=2 give "A=1\0B=2\0\0".
    block += L'\0';
    return block;
}

} // namespace

std::wstring QuoteArgument(const std::wstring& argument)
{
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. There they are doubled and one more
        // escapes the quote itself; before any other character they stay as they are.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

Process::~Process() { Kill(); }

Process::Process(Process&& other) noexcept : m_process(other.m_process), m_pid(other.m_pid)
{
    // The source must let go of the handle, or its destructor would end the process that has just
    // been moved.
    other.m_process = nullptr;
    other.m_pid = 0;
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        // The process held so far is ended before the new one is taken over; otherwise its handle
        // would be lost while it runs on.
        Kill();
        m_process = other.m_process;
        m_pid = other.m_pid;
        other.m_process = nullptr;
        other.m_pid = 0;
    }
    return *this;
}

Process Process::Start(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                       const Environment& variables, const std::wstring& output)
{
    std::wstring command = QuoteArgument(program);
    if (!arguments.empty())
        command += L" " + arguments;
    std::wstring block = EnvironmentBlock(variables);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE in = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
        // The child can use these handles only if they are inheritable and CreateProcessW is told
        // to inherit, which happens only when an output file is given.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        out = CreateFileW(output.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot create the output file of a child process");
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        startup.hStdInput = in;
    }
    PROCESS_INFORMATION info{};
    BOOL ok = FALSE;
    DWORD error = 0;
    // Wine now and then fails a start with an internal error that a second try does not see; a
    // failed start made nothing, so it is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // CreateProcessW may write into the command line, so it gets the string's own buffer
        // rather than a constant.
        ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, output.empty() ? FALSE : TRUE,
                            CREATE_UNICODE_ENVIRONMENT, block.data(), folder.empty() ? nullptr : folder.c_str(),
                            &startup, &info);
        // Read at once, because later calls may overwrite it; the exception below reports this
        // saved value.
        error = GetLastError();
        if (ok || error != ERROR_INTERNAL_ERROR)
            break;
        Sleep(200);
    }
    // The child has its own copies by now, so the caller's are closed whether or not the start
    // succeeded.
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    if (!ok)
        throw std::runtime_error("cannot start a child process, error " + std::to_string(error));
    CloseHandle(info.hThread);
    Process p;
    // While this handle is open, Windows does not give the process id to another process, so
    // window searches by Id() cannot hit a stranger.
    p.m_process = info.hProcess;
    p.m_pid = info.dwProcessId;
    return p;
}

bool Process::Running() const { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

// Empty both on a time-out and without a process. The handle stays open, so the call can be
// repeated.
std::optional<DWORD> Process::WaitExit(std::chrono::milliseconds timeout)
{
    if (!m_process || WaitForSingleObject(m_process, static_cast<DWORD>(testwait::Scaled(timeout).count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return code;
}

// Returns in the same way whether the process became idle or the time ran out.
void Process::WaitIdle(std::chrono::milliseconds timeout)
{
    if (m_process)
        WaitForInputIdle(m_process, static_cast<DWORD>(testwait::Scaled(timeout).count()));
}

void Process::Kill()
{
    if (!m_process)
        return;
    // A zero wait tells whether the process still runs; one that has ended keeps its own exit
    // code. Termination is not immediate, so up to 10 seconds are allowed for it before the handle
    // is closed.
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process, 99);
        WaitForSingleObject(m_process, 10000);
    }
    CloseHandle(m_process);
    // Clearing the handle makes a second call do nothing, as when the destructor follows an
    // explicit Kill.
    m_process = nullptr;
    m_pid = 0;
}

} // namespace e2e
