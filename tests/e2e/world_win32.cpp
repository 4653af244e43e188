/*
 * Runs the surroundings of a client test and reads back what happened in them. The service and the
 * client are child processes that report through files in the scratch folder and, for the service,
 * through HTTP on its control port; both logs arrive as JSON lines and go through the same small
 * parser. A ScratchFolder must outlive the Service and Client that use it, since its destructor
 * deletes the tree they run in. Reading helpers mostly answer failure with an empty result, while
 * a failed start or copy throws.
 */
#include "tests/e2e/world.h"

#include "tests/e2e/driver.h"

#include "core/win32.h"

#include <httplib.h>
#include <shlobj.h>

#include <stdexcept>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

// --- JSON -------------------------------------------------------------------------------------------

namespace {

// A recursive descent parser over one text. All methods share the position m_at and move it past
// what they accept; the first error throws and ends the parse, so no method has to restore the
// position after a failure.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_text(text) {}

    // Accepts exactly one value with blanks around it. Without the check at the end, a text such
    // as {"a":1} x would pass with its tail ignored.
    Json Document()
    {
        Json value = Value();
        Blanks();
        if (m_at != m_text.size())
            Fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void Fail(const char* what) const
    {
        throw std::runtime_error(std::string("malformed JSON (") + what + ") at " + std::to_string(m_at));
    }
    void Blanks()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\r' ||
                                        m_text[m_at] == '\n'))
            ++m_at;
    }
    // Skips blanks, then consumes c only if it is next. On false the blanks are gone but the
    // character is still there, so callers can try another one.
    bool Take(char c)
    {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Compares without skipping blanks and moves only on a full match, so Value can try several
    // words at the same position.
    bool Word(const char* word)
    {
        const size_t n = strlen(word);
        if (m_text.compare(m_at, n, word) != 0)
            return false;
        m_at += n;
        return true;
    }
    Json Value()
    {
        // Limits the recursion, so deeply nested input ends in an exception and not in a stack
        // overflow: 64 levels pass, the 65th fails. The count goes down only on the normal return,
        // which is enough because an exception abandons the reader.
        if (++m_depth > 64)
            Fail("nested too deep");
        Blanks();
        if (m_at >= m_text.size())
            Fail("end of text");
        Json v;
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            v.kind = Json::Kind::Object;
            // The empty object is settled here, since the loop demands a member on each round.
            // That also rejects a trailing comma: after it, String finds '}' where a quote must
            // be.
            if (!Take('}')) {
                do {
                    Blanks();
                    std::string key = String();
                    if (!Take(':'))
                        Fail("':' expected");
                    // Members keep their order in the text and a repeated key is stored again;
                    // Json::Find then returns the first one.
                    v.members.emplace_back(std::move(key), Value());
                } while (Take(','));
                if (!Take('}'))
                    Fail("'}' expected");
            }
        } else if (c == '[') {
            ++m_at;
            v.kind = Json::Kind::Array;
            if (!Take(']')) {
                do
                    v.items.push_back(Value());
                while (Take(','));
                if (!Take(']'))
                    Fail("']' expected");
            }
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = String();
        } else if (Word("true") || Word("false")) {
            v.kind = Json::Kind::Bool;
            // Word has already moved past the match, so the last two letters tell the words apart:
            // "true" ends in "ue", "false" in "se".
            v.boolean = m_text[m_at - 1] == 'e' && m_text[m_at - 2] == 'u';
        } else if (Word("null")) {
            v.kind = Json::Kind::Null;
        } else {
            size_t used = 0;
            try {
                // At most 32 characters are copied, so a number near the start of a long text does
                // not copy the rest. stod stops at the first character that does not fit: for
                // "-2.5}" it gives -2.5 with used at 4, and '}' is left for the caller.
                v.number = std::stod(m_text.substr(m_at, 32), &used);
            } catch (const std::exception&) {
                // Anything that starts no other kind of value ends here too, such as the ']' in
                // "[1,]". Numbers out of double's range also fail, as stod throws for them.
                Fail("value expected");
            }
            v.kind = Json::Kind::Number;
            m_at += used;
        }
        --m_depth;
        return v;
    }
    unsigned Hex4()
    {
        if (m_at + 4 > m_text.size())
            Fail("short escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_at++];
            value <<= 4;
            if (h >= '0' && h <= '9')
                value |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                value |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                value |= unsigned(h - 'A' + 10);
            else
                Fail("bad escape");
        }
        return value;
    }
    // Encodes a code point in one to four bytes. 0x4E2D takes the three-byte branch: 0xE0 | 4,
    // 0x80 | 0x38 and 0x80 | 0x2D make E4 B8 AD. String calls it only for values from 0x100 up.
    static void AppendUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    // Expects the opening quote at the current position, without skipping blanks, and leaves the
    // position after the closing one. Bytes outside escapes are copied unchanged, so UTF-8 in the
    // text stays UTF-8.
    std::string String()
    {
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            Fail("string expected");
        ++m_at;
        std::string out;
        for (;;) {
            if (m_at >= m_text.size())
                Fail("open string");
            const char c = m_text[m_at++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size())
                Fail("open escape");
            const char e = m_text[m_at++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned cp = Hex4();
                if (cp < 0x100) {
                    out += char(cp);  // a raw byte
                    break;
                }
                // Characters above 0xFFFF come as two escapes. D83D with DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp < 0xDC00 && m_text.compare(m_at, 2, "\\u") == 0) {
                    m_at += 2;
                    const unsigned low = Hex4();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, cp);
                break;
            }
            // Covers the quote, the backslash and the slash, which stand for themselves; other
            // unknown escapes are taken the same way and not refused.
            default: out += e; break;
            }
        }
    }

    // A reference, not a copy: the text must live as long as the reader. Json::Parse meets this by
    // using the reader within one expression.
    const std::string& m_text;
    size_t m_at = 0;
    int m_depth = 0;
};

} // namespace

// Returns a pointer into this value's own members, valid only while the value lives unchanged. A
// value that is not an object has no members and gives nullptr.
const Json* Json::Find(const std::string& key) const
{
    for (const auto& [name, value] : members)
        if (name == key)
            return &value;
    return nullptr;
}

std::string Json::Str(const std::string& key) const
{
    const Json* v = Find(key);
    return v && v->kind == Kind::String ? v->text : std::string();
}

double Json::Num(const std::string& key) const
{
    const Json* v = Find(key);
    return v && v->kind == Kind::Number ? v->number : 0;
}

Json Json::Parse(const std::string& text) { return JsonReader(text).Document(); }

// Only lines closed by a newline are parsed, so a log can be read while its writer is in the
// middle of a line; a later call on the longer text picks that line up. A closed line that is
// malformed throws, and blank lines are skipped.
std::vector<Json> ParseJsonLines(const std::string& text)
{
    std::vector<Json> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();  // a line still being written is left for later
        else {
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                out.push_back(Json::Parse(line));
        }
        start = end + 1;
    }
    return out;
}

std::string Utf8(const std::wstring& text)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered here; Wide
    // does the same.
    if (text.empty())
        return {};
    // The first call only measures. As the length is passed explicitly, no terminator is counted
    // and the string gets exactly n bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// Turns "/build/service.exe" into "Z:\build\service.exe". A path without a leading slash gets no
// drive, only its slashes are turned.
std::wstring FromBuildPath(const char* unix_path)
{
    std::wstring path = Wide(unix_path);
    if (!path.empty() && path[0] == L'/')
        path = L"Z:" + path;  // Wine maps the Unix root to drive Z:
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

std::string ReadFileBytes(const std::wstring& path)
{
    // Full sharing lets the file be read while a child process still has it open for writing. A
    // file that cannot be opened reads as empty, which lets callers poll for one that does not
    // exist yet.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

namespace {
// Writes the bytes to the file opened with the given access and disposition.
bool PutFileBytes(const std::wstring& path, const std::string& bytes, DWORD access, DWORD share, DWORD disposition)
{
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    // A short write counts as a failure too, not only an error from the call.
    return ok && written == bytes.size();
}
} // namespace

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    // Replaces the old content. Without write sharing the open fails while another handle has the
    // file open for writing.
    return PutFileBytes(path, bytes, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

bool AppendFileBytes(const std::wstring& path, const std::string& bytes)
{
    // Append access without general write access puts the bytes at the current end of the file,
    // whatever other writers added meanwhile. The file is created if it does not exist.
    return PutFileBytes(path, bytes, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
}

// --- Service ----------------------------------------------------------------------------------------

std::string ServiceRequest::Script() const
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Service::Service(const std::wstring& program, const std::wstring& folder, const std::wstring& data_file)
    : m_output(folder + L"\\service.out")
{
    // 127.0.x.x stays free for the nodes and for ./run.
    const uint64_t seed = GetTickCount64() * 2654435761u ^ (uint64_t(GetCurrentProcessId()) << 7);
    // The second number falls in 100 to 249 and the third in 1 to 250. A seed of 1000 gives 100 +
    // 100 and 3 + 1, so the net is 127.200.4. and the hosts end in 1 and 2.
    const std::string net = "127." + std::to_string(100 + seed % 150) + "." + std::to_string((seed >> 8) % 250 + 1) + ".";
    m_host = net + "1";
    m_fallback_host = net + "2";
    const std::wstring arguments = L"--host " + Wide(m_host) + L" --fallback-host " + Wide(m_fallback_host) +
                                   L" --data " + QuoteArgument(data_file);
    m_process = Process::Start(program, arguments, folder, {}, m_output);
    // Waits for output that begins with "ready". An early exit of the process also ends the wait,
    // so a failed start is reported at once and not after the full time; the check below then
    // tells the two cases apart.
    const bool ready = WaitFor(
        [&] { return ReadFileBytes(m_output).rfind("ready", 0) == 0 || !m_process.Running(); }, 20s);
    if (!ready || !m_process.Running())
        throw std::runtime_error("the service did not start: " + ReadFileBytes(m_output));
}

Service::~Service() { Stop(); }

// Sends one request to the control port over a connection of its own. Any method other than GET
// and DELETE is sent as POST. The reply is filled in for error statuses too, but stays untouched
// when 0 is returned.
int Service::Control(const char* method, const std::string& path, const std::string& body, std::string* reply)
{
    httplib::Client control(m_host, 8002);
    control.set_connection_timeout(testwait::Scaled(std::chrono::seconds(2)));
    control.set_read_timeout(testwait::Scaled(std::chrono::seconds(10)));
    httplib::Result result = std::string(method) == "GET"      ? control.Get(path)
                             : std::string(method) == "DELETE" ? control.Delete(path)
                                                               : control.Post(path, body, "text/plain");
    if (!result)
        return 0;
    if (reply)
        *reply = result->body;
    return result->status;
}

int Service::LoadScenario(const std::string& utf8) { return Control("POST", "/scenario", utf8, nullptr); }

int Service::ClearScenario() { return Control("DELETE", "/scenario", {}, nullptr); }

int Service::ClearLog() { return Control("DELETE", "/log", {}, nullptr); }

int Service::LoadData(const std::string& utf8) { return Control("POST", "/data", utf8, nullptr); }

// Fetches the whole log anew on each call. If the service does not answer with 200 the list is
// empty, which looks the same as a log without requests.
std::vector<ServiceRequest> Service::Requests()
{
    std::string text;
    std::vector<ServiceRequest> out;
    if (Control("GET", "/log", {}, &text) != 200)
        return out;
    for (const Json& line : ParseJsonLines(text)) {
        ServiceRequest r;
        r.host = line.Str("host");
        r.port = int(line.Num("port"));
        r.method = line.Str("method");
        r.path = line.Str("path");
        r.status = int(line.Num("status"));
        r.reply = line.Str("reply");
        const Json* dropped = line.Find("dropped");
        r.dropped = dropped && dropped->boolean;
        // Fields come as an array of [name, value] pairs. Pairs of another length are skipped, and
        // for a repeated name the last value stays in the map.
        if (const Json* fields = line.Find("fields"))
            for (const Json& pair : fields->items)
                if (pair.items.size() == 2)
                    r.fields[pair.items[0].text] = pair.items[1].text;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<ServiceRequest> Service::Requests(const std::string& script)
{
    std::vector<ServiceRequest> out;
    for (auto& r : Requests())
        if (r.Script() == script)
            out.push_back(std::move(r));
    return out;
}

std::vector<Json> Service::Sessions()
{
    std::string text;
    if (Control("GET", "/sessions", {}, &text) != 200)
        return {};
    return ParseJsonLines(text);
}

void Service::Kill() { m_process.Kill(); }

// Does nothing once the process has ended, so the destructor may call it after Kill or an earlier
// Stop. The answer to the shutdown request is ignored, because the wait decides: a process still
// there after 10 seconds is killed.
void Service::Stop()
{
    if (!m_process.Running())
        return;
    Control("POST", "/shutdown", {}, nullptr);
    if (!m_process.WaitExit(10s))
        m_process.Kill();
}

// --- Phonebook ------------------------------------------------------------------------------------

std::vector<std::wstring> PhonebookEntries()
{
    wchar_t common[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
    // A phonebook that does not exist reads as empty text and so gives no entries.
    const std::string text =
        ReadFileBytes(std::wstring(common) + L"\\Microsoft\\Network\\Connections\\Pbk\\rasphone.pbk");
    std::vector<std::wstring> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Each entry is a section headed by its name in brackets: "[Demo]" gives "Demo". The size
        // test drops "[]", so the conversion below never gets an empty name.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            // Entry names are ANSI text in the phonebook.
            const std::string name = line.substr(1, line.size() - 2);
            const int n = MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), nullptr, 0);
            std::wstring wide(size_t(n), L'\0');
            MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), wide.data(), n);
            names.push_back(wide);
        }
        start = end + 1;
    }
    return names;
}

// --- Saved login ------------------------------------------------------------------------------------

namespace {

constexpr wchar_t kLoginKey[] = L"Software\\vavovav";

std::optional<std::wstring> ReadString(HKEY key, const wchar_t* name)
{
    // The first query fetches type and size only, so a value of another type is refused before any
    // text is read.
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // One character more than the stored size, since registry strings may lack their terminator.
    // "ab" stored with one has 6 bytes: the buffer gets 4 characters and the resize below cuts it
    // to 2.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), size / sizeof(wchar_t)));
    return value;
}

} // namespace

// A missing key gives key_exists false and no values. Within an existing key, each value that is
// missing or has another type stays nullopt, which WriteSavedLogin later takes as "do not create".
SavedLogin ReadSavedLogin()
{
    SavedLogin login;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kLoginKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return login;
    login.key_exists = true;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, L"savepassword", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        login.save_password = value;
    login.user_name = ReadString(key, L"username");
    login.password = ReadString(key, L"password");
    RegCloseKey(key);
    return login;
}

void WriteSavedLogin(const SavedLogin& login)
{
    // Starting from no key at all means that values absent from the login are gone afterwards, not
    // left over from an earlier write.
    RegDeleteTreeW(HKEY_CURRENT_USER, kLoginKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kLoginKey);
    if (!login.key_exists)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kLoginKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    if (login.save_password) {
        const DWORD value = *login.save_password;
        RegSetValueExW(key, L"savepassword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    // The size is in bytes and includes the terminator: "p&ss" is written as (4 + 1) * 2 = 10
    // bytes. An empty string is still written, unlike an absent one.
    auto put = [&](const wchar_t* name, const std::optional<std::wstring>& text) {
        if (text)
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                           DWORD((text->size() + 1) * sizeof(wchar_t)));
    };
    put(L"username", login.user_name);
    put(L"password", login.password);
    RegCloseKey(key);
}

// --- Scratch folder ---------------------------------------------------------------------------------

namespace {

// Empties the folder from the deepest level up, because RemoveDirectoryW removes only empty
// folders. Failures are ignored, so a file still in use leaves its folder behind without an error.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would recurse into the same folder or its parent. The
            // continue still runs FindNextFileW in the loop condition.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring full = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(search, &found));
        // The search handle is closed before the folder is removed, as an open one would keep the
        // folder in use.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

ScratchFolder::ScratchFolder()
{
    static int counter = 0;
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    // Process id and tick count separate runs, the counter separates folders made within one tick.
    // CreateDirectoryW fails on an existing name, so the folder is new and its later deletion hits
    // nothing older.
    m_path = std::wstring(base) + L"e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    if (!CreateDirectoryW(m_path.c_str(), nullptr))
        throw std::runtime_error("cannot make a scratch folder");
}

ScratchFolder::~ScratchFolder() { RemoveTree(m_path); }

// --- Client ---------------------------------------------------------------------------------------

Client::Client(const ScratchFolder& scratch, const std::wstring& program, const std::wstring& rasapi32_dll,
               const std::string& dial_scenario)
    : m_scratch(scratch), m_folder(scratch.File(L"program"))
{
    // The result needs no check: without the folder the copies below fail and throw.
    CreateDirectoryW(m_folder.c_str(), nullptr);
    if (!CopyFileW(program.c_str(), (m_folder + L"\\client.exe").c_str(), FALSE) ||
        !CopyFileW(rasapi32_dll.c_str(), (m_folder + L"\\rasapi32.dll").c_str(), FALSE))
        throw std::runtime_error("cannot copy the client and the remote-access library");
    // The command file exists, empty, before the client starts; Command appends to it later.
    WriteFileBytes(scratch.File(L"commands.txt"), {});
    if (!dial_scenario.empty())
        WriteFileBytes(scratch.File(L"dial.ini"), dial_scenario);
}

void Client::Start(const Service& service, const std::wstring& arguments)
{
    Environment env = {
        {L"RASSIM_LOG", m_scratch.File(L"rasapi32.log")},
        {L"RASSIM_COMMANDS", m_scratch.File(L"commands.txt")},
        {L"RASSIM_SCENARIO", GetFileAttributesW(m_scratch.File(L"dial.ini").c_str()) != INVALID_FILE_ATTRIBUTES
                                 ? m_scratch.File(L"dial.ini")
                                 : std::wstring()},
        {L"CLIENT_SERVICE_HOST", Wide(service.Host())},
        {L"CLIENT_FALLBACK_HOST", Wide(service.FallbackHost())},
    };
    m_process = Process::Start(m_folder + L"\\client.exe", arguments, m_folder, env, m_scratch.File(L"client.out"));
}

std::string Client::Output() const { return ReadFileBytes(m_scratch.File(L"client.out")); }

std::vector<Json> Client::Calls() const { return ParseJsonLines(ReadFileBytes(m_scratch.File(L"rasapi32.log"))); }

// Compares whole names, so "RasDial" finds RasDial, RasDialA and RasDialW but no longer name that
// merely begins the same way. The calls keep their order in the log.
std::vector<Json> Client::Calls(const std::string& name) const
{
    std::vector<Json> out;
    for (Json& line : Calls()) {
        const std::string call = line.Str("call");
        if (call == name || call == name + "A" || call == name + "W")
            out.push_back(std::move(line));
    }
    return out;
}

// The newline closes the command, so successive calls each add a line of their own.
void Client::Command(const std::string& line) const
{
    AppendFileBytes(m_scratch.File(L"commands.txt"), line + "\n");
}

} // namespace e2e
