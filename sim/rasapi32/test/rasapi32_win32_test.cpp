// The built rasapi32.dll, loaded by name and bound with GetProcAddress as the dial-up layer binds
// the system's library: phonebook entries, dials to connected, refused and hung-up dials,
// projection and statistics, concurrent connections, the notifier sequence and the call log.
#include "core/win32.h"
#include "sim/rasapi32/test/rassimworld_win32.h"

#include "core/testing/waits.h"

#include <ras.h>
#include <raserror.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- The library, bound by name ------------------------------------------------------------

#define RAS_FUNCTIONS(X)                                                                                          \
    X(RasDialA) X(RasHangUpA) X(RasGetConnectStatusA) X(RasEnumConnectionsA) X(RasGetErrorStringA)               \
    X(RasGetProjectionInfoA) X(RasGetConnectionStatistics) X(RasClearConnectionStatistics)                      \
    X(RasGetEntryPropertiesA) X(RasSetEntryPropertiesA) X(RasValidateEntryNameA) X(RasDeleteEntryA)              \
    X(RasRenameEntryA) X(RasEnumEntriesA) X(RasGetCredentialsA) X(RasSetCredentialsA) X(RasEnumDevicesA)         \
    X(RasGetCountryInfoA) X(RasGetEntryPropertiesW) X(RasSetEntryPropertiesW) X(RasEnumConnectionsW)            \
    X(RasGetSubEntryPropertiesA) X(RasGetSubEntryHandleA)

// Holds one pointer per listed function, named like the function. The :: in decltype is needed
// because the member would otherwise hide the global declaration of the same name. Taking just the
// type from ras.h calls for no import library. A pointer stays null if the module or the export
// isn't found.
struct Api {
#define DECLARE(name) decltype(&::name) name = nullptr;
    RAS_FUNCTIONS(DECLARE)
#undef DECLARE
    HMODULE module = nullptr;
};

// Loads and binds on the first call and returns the same table afterwards. The static's
// initialiser runs once even if threads race for it. The module is not freed here, so the pointers
// stay good for the whole run.
Api& Ras()
{
    static Api api = [] {
        Api a;
        a.module = LoadLibraryW(L"rasapi32.dll");
        if (a.module) {
// The member name doubles as the export name through #name, so the two can't drift apart. The step
// through void* avoids warnings about casts between unlike function types.
#define BIND(name) a.name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(a.module, #name)));
            RAS_FUNCTIONS(BIND)
#undef BIND
        }
        return a;
    }();
    return api;
}

// Converts to the ANSI code page that the A functions take. The first call measures and the second
// fills. The length is passed explicitly, so no terminator is counted and the string's size is the
// exact byte count. Tests compare device names through this same conversion instead of with a
// fixed byte string.
std::string Ansi(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Without a separator find_last_of gives npos, and the path comes back whole.
std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

std::wstring ModulePath(HMODULE module)
{
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(module, buffer, MAX_PATH);
    return buffer;
}

// --- Fixtures ------------------------------------------------------------------------------

// The library's environment in a folder of the test's own, and where its phonebook lies.
class TempWorld : public sim::rasapi32::test::RasSimWorld {
public:
    TempWorld() : RasSimWorld(L"rassim-") {}
    // Path of the test's phonebook in the form the A functions take. The W calls use Path
    // directly.
    std::string Phonebook() const { return Ansi(Path(L"rasphone.pbk")); }
};

// What the dial notifier saw, from the library's thread.
struct Notification {
    // The value the dial passed in dwCallbackId, handed back unchanged, which ties a notification
    // to its dial.
    ULONG_PTR callbackId;
    DWORD subEntry;
    HRASCONN handle;
    UINT message;
    RASCONNSTATE state;
    DWORD error;
    // Recorded inside the callback, so a test can show that it did not run on the test's own
    // thread.
    DWORD threadId;
};

// Shared by the library's thread, which appends, and the test's thread, which reads. The mutex
// guards seen, and changed is signalled after each append. Readers get copies, so they can walk a
// result without holding the lock.
struct NotifierLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Notification> seen;

    // The log is one object for the whole process, so notifications of an earlier test would
    // otherwise show up in the next.
    void Clear()
    {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    // Picks out one dial's notifications in the order they arrived. Dials that run at the same
    // time are interleaved in seen.
    std::vector<Notification> For(HRASCONN handle)
    {
        std::lock_guard lock(mutex);
        std::vector<Notification> out;
        for (const Notification& n : seen)
            if (n.handle == handle)
                out.push_back(n);
        return out;
    }
    // Waits until the dial of that handle has connected or failed (the bound stretched with the load).
    bool WaitForEnd(HRASCONN handle, int ms = 10000)
    {
        std::unique_lock lock(mutex);
        // The predicate scans the full history and runs once before waiting, so an end that
        // arrived before this call is found at once. False means the time ran out with neither an
        // error nor RASCS_Connected for the handle.
        return changed.wait_for(lock, testwait::Scaled(std::chrono::milliseconds(ms)), [&] {
            for (const Notification& n : seen)
                if (n.handle == handle && (n.error || n.state == RASCS_Connected))
                    return true;
            return false;
        });
    }
};

// Global because the notifier is a plain function and has no object to work on.
NotifierLog g_notifications;

// Has the RasDialFunc2 signature, which is why Dial passes notifier type 2. The library calls it
// with this exact parameter list, so the two must change together.
DWORD WINAPI Notifier(ULONG_PTR callbackId, DWORD subEntry, HRASCONN handle, UINT message, RASCONNSTATE state,
                      DWORD error, DWORD)
{
    {
        std::lock_guard lock(g_notifications.mutex);
        g_notifications.seen.push_back({callbackId, subEntry, handle, message, state, error, GetCurrentThreadId()});
    }
    // Signalled after the inner block has released the mutex, so a woken waiter can take it right
    // away.
    g_notifications.changed.notify_all();
    // For this kind of notifier a nonzero return asks for further notifications. Zero would stop
    // them, and WaitForEnd could then wait in vain.
    return 1;
}

constexpr const wchar_t* kPptp = L"WAN 微型端口 (PPTP)";

// Base of the library tests: it builds entries, dials, hangs up and searches the log through the
// bound functions. The helpers mostly return the library's own code instead of checking it, so
// that tests can expect failures from them as well.
class SimulatedLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the null pointers of a
        // failed load are not called.
        ASSERT_NE(Ras().module, nullptr) << "rasapi32.dll did not load";
        g_notifications.Clear();
    }

    // The entry the client writes: a VPN entry for the server over the PPTP miniport.
    DWORD WriteEntry(const std::string& name, const std::string& server, const std::wstring& device = kPptp)
    {
        // Zeroed first, so fields not set below, the GUID among them, go in as zero. The strcpy
        // calls into the fixed arrays rely on the short strings the tests pass.
        RASENTRYA entry{};
        entry.dwSize = sizeof(RASENTRYA);
        entry.dwfOptions = RASEO_RemoteDefaultGateway | RASEO_RequirePAP | RASEO_RequireCHAP | RASEO_RequireMsCHAP |
                           RASEO_RequireMsCHAP2 | RASEO_Custom | RASEO_PreviewUserPw | RASEO_PreviewPhoneNumber;
        entry.dwfNetProtocols = RASNP_Ip;
        entry.dwFramingProtocol = RASFP_Ppp;
        strcpy(entry.szDeviceType, "vpn");
        strcpy(entry.szDeviceName, Ansi(device).c_str());
        strcpy(entry.szLocalPhoneNumber, server.c_str());
        entry.dwType = RASET_Vpn;
        entry.dwEncryptionType = ET_Optional;
        entry.dwVpnStrategy = VS_PptpOnly;
        // The value ras.h defines for no idle disconnection.
        entry.dwIdleDisconnectSeconds = 0xFFFFFFFF;
        return Ras().RasSetEntryPropertiesA(m_world.Phonebook().c_str(), name.c_str(), &entry, sizeof entry, nullptr, 0);
    }

    DWORD WriteCredentials(const std::string& name, const std::string& user, const std::string& password)
    {
        RASCREDENTIALSA credentials{};
        credentials.dwSize = sizeof credentials;
        // The mask names two fields, so the domain is left out of the write. The FALSE in the call
        // below means store; TRUE would clear the named fields.
        credentials.dwMask = RASCM_UserName | RASCM_Password;
        strcpy(credentials.szUserName, user.c_str());
        strcpy(credentials.szPassword, password.c_str());
        return Ras().RasSetCredentialsA(m_world.Phonebook().c_str(), name.c_str(), &credentials, FALSE);
    }

    // Without the notifier the dial is synchronous.
    DWORD Dial(const std::string& name, const std::string& user, const std::string& password, HRASCONN& handle,
               ULONG_PTR callbackId = 7, bool notified = true)
    {
        RASDIALPARAMSA params{};
        params.dwSize = sizeof params;
        strcpy(params.szEntryName, name.c_str());
        strcpy(params.szUserName, user.c_str());
        strcpy(params.szPassword, password.c_str());
        params.dwSubEntry = 1;
        params.dwCallbackId = callbackId;
        // RasDial requires the handle variable to be null on entry. Clearing it here also means
        // that a handle seen afterwards comes from this call.
        handle = nullptr;
        // Type 2 goes with the RasDialFunc2 notifier. With a null notifier the type has no meaning
        // and 0 is passed.
        return Ras().RasDialA(nullptr, m_world.Phonebook().c_str(), &params, notified ? 2 : 0,
                              notified ? reinterpret_cast<LPVOID>(&Notifier) : nullptr, &handle);
    }

    // Returns the record and hands the call's own code back through result. The two errors differ:
    // result tells whether the handle could be read, and dwError in the record tells how the dial
    // went. Look at the record only when result is 0.
    RASCONNSTATUSA Status(HRASCONN handle, DWORD* result)
    {
        RASCONNSTATUSA status{};
        status.dwSize = sizeof status;
        *result = Ras().RasGetConnectStatusA(handle, &status);
        return status;
    }

    // The handle stays valid a little after the hang-up, then is gone.
    void HangUpAndWaitForTheHandleToGo(HRASCONN handle)
    {
        // A failed ASSERT leaves this helper alone, and the calling test carries on.
        ASSERT_EQ(Ras().RasHangUpA(handle), 0u);
        DWORD result = 0;
        const RASCONNSTATUSA status = Status(handle, &result);
        // The handle may be gone already by the time of this first query, so the state is checked
        // only if the query worked.
        if (result == 0) {
            EXPECT_EQ(status.rasconnstate, RASCS_Disconnected);
        }
        testwait::Deadline deadline(std::chrono::seconds(2));
        // Polls every 20 ms for up to the deadline. Any other code keeps the loop going, and the
        // check after it reports the code seen last.
        while (result != ERROR_INVALID_HANDLE && !deadline.Passed()) {
            Sleep(20);
            Status(handle, &result);
        }
        EXPECT_EQ(result, DWORD(ERROR_INVALID_HANDLE));
    }

    // Plain substring search over the log in file order. Needles carry the quoted field name, such
    // as "result":632, so a bare number elsewhere in a line doesn't match.
    std::vector<std::string> LogLinesWith(const std::string& needle)
    {
        std::vector<std::string> out;
        for (const std::string& line : m_world.LogLines())
            if (line.find(needle) != std::string::npos)
                out.push_back(line);
        return out;
    }

    // gtest builds a new fixture object for each test, so the world is made anew each time and
    // already exists when SetUp first touches the library.
    TempWorld m_world;
};

// Reduces notifications to their states, so a whole dial can be compared with kConnectSequence in
// one check that also catches gaps, repeats and swaps.
std::vector<RASCONNSTATE> States(const std::vector<Notification>& seen)
{
    std::vector<RASCONNSTATE> out;
    for (const Notification& n : seen)
        out.push_back(n.state);
    return out;
}

// The eleven states of a dial that succeeds, in order. Other tests count on positions here:
// RASCS_Authenticate is the sixth, where a held dial stops, and RASCS_ConnectDevice is the third,
// where an unanswered one fails.
const std::vector<RASCONNSTATE> kConnectSequence = {
    RASCS_OpenPort,      RASCS_PortOpened,    RASCS_ConnectDevice, RASCS_DeviceConnected,
    RASCS_AllDevicesConnected, RASCS_Authenticate, RASCS_AuthNotify, RASCS_AuthProject,
    RASCS_Authenticated, RASCS_Projected,     RASCS_Connected};

// --- Tests ---------------------------------------------------------------------------------

TEST_F(SimulatedLibrary, TheLibraryLoadedIsOursFromTheProgramFolder)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring dll = ModulePath(Ras().module);
    // The remaining tests mean something only if this is the simulator and not the system's
    // library. The comparison ignores case, as Windows paths do.
    EXPECT_EQ(CompareStringOrdinal(Folder(dll).c_str(), -1, Folder(self).c_str(), -1, TRUE), CSTR_EQUAL)
        << "loaded from another folder";

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, data.data()));
    wchar_t* name = nullptr;
    UINT length = 0;
    // The block name is a language and a code page in hex: 0409 is US English and 04E4 is 1252. It
    // must match the DLL's version resource, or the query fails.
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904E4\\ProductName",
                               reinterpret_cast<void**>(&name), &length));
    EXPECT_STREQ(name, L"vpnclient remote-access simulator");

    // Every entry point the dial-up layer binds, the country query included (without it the
    // binding would look for the entry functions elsewhere).
    const char* names[] = {
        "RasDialA", "RasEnumConnectionsA", "RasEnumEntriesA", "RasGetConnectStatusA", "RasGetErrorStringA",
        "RasHangUpA", "RasGetEntryDialParamsA", "RasSetEntryDialParamsA", "RasMonitorDlgA", "RasEditPhonebookEntryA",
        "RasCreatePhonebookEntryA", "RasGetProjectionInfoA", "RasConnectionNotificationA", "RasGetSubEntryHandleA",
        "RasGetSubEntryPropertiesA", "RasSetSubEntryPropertiesA", "RasGetAutodialAddressA", "RasSetAutodialAddressA",
        "RasEnumAutodialAddressesA", "RasGetAutodialEnableA", "RasSetAutodialEnableA", "RasGetAutodialParamA",
        "RasSetAutodialParamA", "RasGetCredentialsA", "RasSetCredentialsA", "RasGetConnectionStatistics",
        "RasClearConnectionStatistics", "RasGetLinkStatistics", "RasClearLinkStatistics", "RasDeleteSubEntryA",
        "RasGetCountryInfoA", "RasGetEntryPropertiesA", "RasSetEntryPropertiesA", "RasRenameEntryA", "RasDeleteEntryA",
        "RasValidateEntryNameA", "RasEnumDevicesA", "RasDialW", "RasGetEntryPropertiesW", "RasHangUpW"};
    // Goes by export name and not through the Api table, since names such as RasMonitorDlgA and
    // RasDialW aren't bound there. Being exported is all that is checked.
    for (const char* export_name : names)
        EXPECT_NE(GetProcAddress(Ras().module, export_name), nullptr) << export_name;
}

TEST_F(SimulatedLibrary, RecordSizesOfOtherLayoutsAreRefused)
{
    ASSERT_EQ(WriteEntry("sizes", "10.0.0.1"), 0u);
    // The 32-bit sizes of the active-connection and dial-parameter records are not x64 layouts.
    RASCONNA conns[2] = {};
    DWORD bytes = sizeof conns, count = 0;
    struct Case {
        DWORD size;
        DWORD expected;
    };
    // The size in the first record tells the library which layout the caller was built with. 708
    // and 680 are both taken, so more than one layout counts as valid, but a size between them
    // such as 704 or 692 is refused.
    for (const Case& c : {Case{704, ERROR_INVALID_SIZE}, Case{692, ERROR_INVALID_SIZE}, Case{708, 0}, Case{680, 0}}) {
        conns[0].dwSize = c.size;
        // Reset on each pass because the call writes its own value into it.
        bytes = sizeof conns;
        EXPECT_EQ(Ras().RasEnumConnectionsA(conns, &bytes, &count), c.expected) << c.size;
    }
    RASDIALPARAMSA params{};
    strcpy(params.szEntryName, "sizes");
    HRASCONN handle = nullptr;
    // The size is checked before a connection is made, so no handle comes back and there is
    // nothing to hang up.
    for (DWORD size : {1060u, 1056u}) {
        params.dwSize = size;
        EXPECT_EQ(Ras().RasDialA(nullptr, m_world.Phonebook().c_str(), &params, 2, reinterpret_cast<LPVOID>(&Notifier),
                                 &handle),
                  DWORD(ERROR_INVALID_SIZE))
            << size;
        EXPECT_EQ(handle, nullptr);
    }
    RASENTRYA entry{};
    DWORD entrySize = sizeof entry;
    // Four sizes are accepted here, so shorter records from callers built for older layouts still
    // work. 2880, just 4 below the largest, is refused.
    for (const Case& c : {Case{2880, ERROR_INVALID_SIZE}, Case{2884, 0}, Case{2088, 0}, Case{1796, 0}, Case{1768, 0}}) {
        entry.dwSize = c.size;
        entrySize = sizeof entry;
        EXPECT_EQ(Ras().RasGetEntryPropertiesA(m_world.Phonebook().c_str(), "sizes", &entry, &entrySize, nullptr, nullptr),
                  c.expected)
            << c.size;
    }
    RAS_STATS stats{};
    stats.dwSize = 56;
    // Handle 1 is made up, yet the answer is about the size and not the handle, so the size is
    // checked first.
    EXPECT_EQ(Ras().RasGetConnectionStatistics(reinterpret_cast<HRASCONN>(1), &stats), DWORD(ERROR_INVALID_SIZE));
    // 632 is ERROR_INVALID_SIZE. Two enumerations, two dials, one entry read and one statistics
    // call were refused, 6 in all, and the accepted sizes add none.
    EXPECT_EQ(LogLinesWith("\"result\":632").size(), 6u);
}

TEST_F(SimulatedLibrary, PhonebookEntriesAreRealFilesWithTheInterfaceAnswers)
{
    const std::string pbk = m_world.Phonebook();
    EXPECT_EQ(Ras().RasValidateEntryNameA(pbk.c_str(), "030395742"), 0u);
    ASSERT_EQ(WriteEntry("030395742", "10.0.0.1"), 0u);
    EXPECT_EQ(Ras().RasValidateEntryNameA(pbk.c_str(), "030395742"), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Ras().RasValidateEntryNameA(pbk.c_str(), "bad\\name"), DWORD(ERROR_INVALID_NAME));
    // Read straight from disk after the call, so the write must be in the file by the time the
    // call returns and not held in memory.
    EXPECT_NE(m_world.FileText(L"rasphone.pbk").find("[030395742]"), std::string::npos);

    // The size query answers 603 with the size needed; the read gives back what was written.
    DWORD size = 0;
    EXPECT_EQ(Ras().RasGetEntryPropertiesA(pbk.c_str(), "030395742", nullptr, &size, nullptr, nullptr),
              DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_GE(size, sizeof(RASENTRYA));
    RASENTRYA entry{};
    entry.dwSize = sizeof entry;
    // One byte short gets the same answer as the query without a buffer.
    size = sizeof entry - 1;
    EXPECT_EQ(Ras().RasGetEntryPropertiesA(pbk.c_str(), "030395742", &entry, &size, nullptr, nullptr),
              DWORD(ERROR_BUFFER_TOO_SMALL));
    size = sizeof entry;
    ASSERT_EQ(Ras().RasGetEntryPropertiesA(pbk.c_str(), "030395742", &entry, &size, nullptr, nullptr), 0u);
    EXPECT_STREQ(entry.szLocalPhoneNumber, "10.0.0.1");
    EXPECT_EQ(std::string(entry.szDeviceName), Ansi(kPptp));
    EXPECT_STREQ(entry.szDeviceType, "vpn");
    EXPECT_EQ(entry.dwVpnStrategy, DWORD(VS_PptpOnly));
    EXPECT_EQ(entry.dwType, DWORD(RASET_Vpn));
    EXPECT_EQ(entry.dwIdleDisconnectSeconds, 0xFFFFFFFFu);
    // An entry written without sub-entries counts itself as its one link, as in the phonebook
    // store.
    EXPECT_EQ(entry.dwSubEntries, 1u);
    EXPECT_EQ(entry.dwAlternateOffset, 0u);
    // The entry went in with a zero GUID, so a nonzero part shows that the library made one.
    EXPECT_NE(entry.guidId.Data1 | entry.guidId.Data2, 0u);

    // The same entry in its UTF-16 form.
    RASENTRYW wide{};
    wide.dwSize = sizeof wide;
    size = sizeof wide;
    ASSERT_EQ(Ras().RasGetEntryPropertiesW(m_world.Path(L"rasphone.pbk").c_str(), L"030395742", &wide, &size, nullptr,
                                           nullptr),
              0u);
    EXPECT_STREQ(wide.szDeviceName, kPptp);

    // Credentials by mask; the password reads back as a handle, never as itself.
    ASSERT_EQ(WriteCredentials("030395742", "alice", "secret"), 0u);
    RASCREDENTIALSA credentials{};
    credentials.dwSize = sizeof credentials;
    credentials.dwMask = RASCM_UserName | RASCM_Password | RASCM_Domain;
    ASSERT_EQ(Ras().RasGetCredentialsA(pbk.c_str(), "030395742", &credentials), 0u);
    // The domain was asked for but not stored. The returned mask drops its bit and the call still
    // succeeds.
    EXPECT_EQ(credentials.dwMask, DWORD(RASCM_UserName | RASCM_Password));
    EXPECT_STREQ(credentials.szUserName, "alice");
    EXPECT_STRNE(credentials.szPassword, "secret");
    // This exact string matters beyond the display: a dial that passes it back is taken as asking
    // for the stored password.
    EXPECT_STREQ(credentials.szPassword, "****************");

    // Enumeration, renaming and deletion.
    ASSERT_EQ(WriteEntry("VEDEZEVERI", "10.0.0.2"), 0u);
    RASENTRYNAMEA names[4] = {};
    names[0].dwSize = sizeof(RASENTRYNAMEA);
    // The array has room for four records but the call is told of one. It must answer 603 with the
    // true count of 2 and the bytes for both, which then serve unchanged as the size for the
    // second call.
    DWORD bytes = sizeof(RASENTRYNAMEA), count = 0;
    EXPECT_EQ(Ras().RasEnumEntriesA(nullptr, pbk.c_str(), names, &bytes, &count), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bytes, 2 * sizeof(RASENTRYNAMEA));
    ASSERT_EQ(Ras().RasEnumEntriesA(nullptr, pbk.c_str(), names, &bytes, &count), 0u);
    EXPECT_STREQ(names[0].szEntryName, "030395742");
    EXPECT_STREQ(names[1].szEntryName, "VEDEZEVERI");
    // A phonebook given by path lists its entries as the user's. The default one lists them as
    // all-users.
    EXPECT_EQ(names[1].dwFlags, DWORD(REN_User));
    EXPECT_EQ(Ras().RasRenameEntryA(pbk.c_str(), "VEDEZEVERI", "030395742"), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Ras().RasRenameEntryA(pbk.c_str(), "VEDEZEVERI", "relay"), 0u);
    EXPECT_EQ(Ras().RasDeleteEntryA(pbk.c_str(), "030395742"), 0u);
    EXPECT_EQ(Ras().RasDeleteEntryA(pbk.c_str(), "030395742"), DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
    EXPECT_EQ(Ras().RasGetEntryPropertiesA(pbk.c_str(), "030395742", nullptr, &size, nullptr, nullptr),
              DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
    // Searches the file as a whole, so neither the section nor a leftover line with the entry's
    // name may remain.
    EXPECT_EQ(m_world.FileText(L"rasphone.pbk").find("030395742"), std::string::npos);
}

TEST_F(SimulatedLibrary, WritesCanBeRefusedAndUnknownDevicesAreRejected)
{
    // The device name is checked when the entry is written, not when it is dialled.
    EXPECT_EQ(WriteEntry("modem", "10.0.0.1", L"Standard Modem"), DWORD(ERROR_DEVICE_DOES_NOT_EXIST));
    ASSERT_EQ(WriteEntry("vpn", "10.0.0.1"), 0u);
    m_world.Scenario("[library]\nrefuse_credential_writes=1\n");
    EXPECT_EQ(WriteCredentials("vpn", "u", "p"), DWORD(ERROR_ACCESS_DENIED));
    // Refusing credentials leaves entry writes alone. The two switches are independent, and the
    // next scenario tests the opposite case.
    EXPECT_EQ(WriteEntry("vpn2", "10.0.0.1"), 0u);
    m_world.Scenario("[library]\nrefuse_entry_writes=1\n");
    EXPECT_EQ(WriteEntry("vpn3", "10.0.0.1"), DWORD(ERROR_ACCESS_DENIED));
    // Deleting counts as an entry write, so the same switch refuses it.
    EXPECT_EQ(Ras().RasDeleteEntryA(m_world.Phonebook().c_str(), "vpn"), DWORD(ERROR_ACCESS_DENIED));
    // Works again because the second scenario replaced the first instead of adding to it.
    EXPECT_EQ(WriteCredentials("vpn", "u", "p"), 0u);

    RASDEVINFOA devices[8] = {};
    devices[0].dwSize = sizeof(RASDEVINFOA);
    DWORD bytes = sizeof devices, count = 0;
    ASSERT_EQ(Ras().RasEnumDevicesA(devices, &bytes, &count), 0u);
    ASSERT_GE(count, 2u);
    // The PPTP miniport comes first in the list, and its name is the one WriteEntry uses by
    // default.
    EXPECT_EQ(std::string(devices[0].szDeviceName), Ansi(kPptp));
    EXPECT_STREQ(devices[0].szDeviceType, "vpn");
}

TEST_F(SimulatedLibrary, DialReachesConnectedThroughTheRealStates)
{
    m_world.Scenario("[default]\nafter=300\n");
    ASSERT_EQ(WriteEntry("main", "10.0.0.1"), 0u);
    ASSERT_EQ(WriteCredentials("main", "alice", "secret"), 0u);

    // The dial-up layer reads the stored credentials and dials with what it got.
    RASCREDENTIALSA credentials{};
    credentials.dwSize = sizeof credentials;
    credentials.dwMask = RASCM_UserName | RASCM_Password | RASCM_Domain;
    ASSERT_EQ(Ras().RasGetCredentialsA(m_world.Phonebook().c_str(), "main", &credentials), 0u);
    HRASCONN handle = nullptr;
    // The clock covers the RasDialA call alone. The outcome arrives later through the notifier.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Dial("main", credentials.szUserName, credentials.szPassword, handle, 0x1234), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, testwait::Scaled(std::chrono::milliseconds(250))) << "the dial must not block";
    ASSERT_NE(handle, nullptr);
    // A handle above 32 bits exposes a caller that stores it in a DWORD, since the cut value would
    // no longer match.
    EXPECT_GT(reinterpret_cast<uintptr_t>(handle), uintptr_t(0xFFFFFFFF)) << "handles are full width";

    ASSERT_TRUE(g_notifications.WaitForEnd(handle));
    const auto seen = g_notifications.For(handle);
    EXPECT_EQ(States(seen), kConnectSequence);
    for (const Notification& n : seen) {
        EXPECT_EQ(n.callbackId, ULONG_PTR(0x1234));
        EXPECT_EQ(n.subEntry, 1u);
        EXPECT_EQ(n.error, 0u);
        EXPECT_EQ(n.message, UINT(WM_RASDIALEVENT));
        // Notifications come on a thread of the library, so a notifier must lock what it shares
        // with the dialling thread.
        EXPECT_NE(n.threadId, GetCurrentThreadId());
    }

    DWORD result = 0;
    const RASCONNSTATUSA status = Status(handle, &result);
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(status.rasconnstate, RASCS_Connected);
    EXPECT_STREQ(status.szPhoneNumber, "10.0.0.1");
    EXPECT_STREQ(status.szDeviceType, "vpn");

    RASCONNA conns[4] = {};
    conns[0].dwSize = sizeof(RASCONNA);
    DWORD bytes = sizeof conns, count = 0;
    ASSERT_EQ(Ras().RasEnumConnectionsA(conns, &bytes, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(conns[0].hrasconn, handle);
    EXPECT_STREQ(conns[0].szEntryName, "main");
    EXPECT_EQ(std::string(conns[0].szPhonebook), m_world.Phonebook());

    HangUpAndWaitForTheHandleToGo(handle);
    // The previous enumeration stored its own size here, so it is set back to the full buffer.
    bytes = sizeof conns;
    ASSERT_EQ(Ras().RasEnumConnectionsA(conns, &bytes, &count), 0u);
    EXPECT_EQ(count, 0u);

    // The log has the dial (with the stored password used, never its text) and every state.
    const auto dials = LogLinesWith("\"call\":\"RasDialA\"");
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_NE(dials[0].find("\"server\":\"10.0.0.1\""), std::string::npos);
    // The dial passed the handle of asterisks read above, so the log says stored.
    EXPECT_NE(dials[0].find("\"password\":\"stored\""), std::string::npos);
    EXPECT_NE(dials[0].find("\"result\":0"), std::string::npos);
    // The password went in through RasSetCredentialsA in plain text, so this covers the log line
    // of that call as well as the dial's.
    EXPECT_EQ(m_world.FileText(L"calls.log").find("secret"), std::string::npos);
    // The eleven states of the connect plus one for the hang-up make 12.
    EXPECT_EQ(LogLinesWith("\"event\":\"state\"").size(), kConnectSequence.size() + 1);
    EXPECT_EQ(LogLinesWith("\"call\":\"RasHangUpA\"").size(), 1u);
}

TEST_F(SimulatedLibrary, RefusedDialsReportTheirErrorThroughTheNotifier)
{
    // The first server compares user name and password. The other two refuse with the given error
    // whatever is sent.
    m_world.Scenario(
        "[server 10.0.0.3]\nuser=alice\npassword=secret\nafter=100\n"
        "[server 10.0.0.4]\noutcome=refuse\nerror=678\nafter=100\n"
        "[server 10.0.0.5]\noutcome=refuse\nerror=868\nafter=50\n");
    // lastState is where the dial stops. A wrong password is found at RASCS_AuthNotify, while a
    // server that doesn't answer or resolve ends the dial at RASCS_ConnectDevice, before
    // authentication.
    struct Case {
        const char* server;
        const char* password;
        DWORD error;
        RASCONNSTATE lastState;
    } cases[] = {
        {"10.0.0.3", "wrong", ERROR_AUTHENTICATION_FAILURE, RASCS_AuthNotify},
        {"10.0.0.4", "secret", ERROR_NO_ANSWER, RASCS_ConnectDevice},
        {"10.0.0.5", "secret", ERROR_DNSNAME_NOT_RESOLVABLE, RASCS_ConnectDevice},
        {"10.0.0.3", "secret", 0, RASCS_Connected},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "entry" + std::to_string(++n);
        ASSERT_EQ(WriteEntry(name, c.server), 0u);
        HRASCONN handle = nullptr;
        // RasDialA returns 0 even for the dials that will be refused. With a notifier, the failure
        // shows up in the notification and in the status.
        ASSERT_EQ(Dial(name, "alice", c.password, handle), 0u) << c.server;
        ASSERT_TRUE(g_notifications.WaitForEnd(handle)) << c.server;
        // WaitForEnd returns at the first end it sees. The short pause lets a surplus notification
        // arrive, which seen.back() below would then show.
        Sleep(30);
        const auto seen = g_notifications.For(handle);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().error, c.error) << c.server;
        EXPECT_EQ(seen.back().state, c.lastState) << c.server;
        DWORD result = 0;
        const RASCONNSTATUSA status = Status(handle, &result);
        // The handle of a failed dial can still be read and keeps its error until it is hung up,
        // so the caller must hang up here too.
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(status.dwError, c.error);

        char text[256] = {};
        // The row that connects has no error to look up, so it asks for the text of 632 instead.
        EXPECT_EQ(Ras().RasGetErrorStringA(c.error ? c.error : ERROR_INVALID_SIZE, text, sizeof text), 0u);
        EXPECT_GT(strlen(text), 5u);
        HangUpAndWaitForTheHandleToGo(handle);
    }
    char tiny[4];
    // Four bytes can't hold the text, which gives an error and not a cut string. The unknown code
    // below gets ERROR_INVALID_PARAMETER although the same buffer is as small.
    EXPECT_EQ(Ras().RasGetErrorStringA(ERROR_AUTHENTICATION_FAILURE, tiny, sizeof tiny), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Ras().RasGetErrorStringA(12345, tiny, sizeof tiny), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(SimulatedLibrary, ASynchronousDialReturnsItsOutcomeAndNotifiesNobody)
{
    m_world.Scenario("[server 10.0.0.3]\nafter=100\n[server 10.0.0.4]\noutcome=refuse\nerror=678\nafter=100\n");
    struct Case {
        const char* entry;
        const char* server;
        DWORD result;
        RASCONNSTATE state;
    } cases[] = {
        {"sync-ok", "10.0.0.3", 0, RASCS_Connected},
        {"sync-refused", "10.0.0.4", ERROR_NO_ANSWER, RASCS_ConnectDevice},
    };
    for (const Case& c : cases) {
        // Names the server in failures from this pass, including those raised inside the hang-up
        // helper.
        SCOPED_TRACE(c.server);
        ASSERT_EQ(WriteEntry(c.entry, c.server), 0u);
        HRASCONN handle = nullptr;
        // No notifier: the call returns once the dial has connected or failed.
        EXPECT_EQ(Dial(c.entry, "alice", "secret", handle, 0, false), c.result);
        // A refused synchronous dial still hands out a handle, and the caller has to hang it up.
        ASSERT_NE(handle, nullptr);
        DWORD result = 0;
        const RASCONNSTATUSA status = Status(handle, &result);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(status.rasconnstate, c.state);
        EXPECT_EQ(status.dwError, c.result);
        HangUpAndWaitForTheHandleToGo(handle);
        // Every state went to the log and none to a notifier.
        const std::string entry = std::string("\"entry\":\"") + c.entry + "\"";
        int states = 0;
        // The log holds the states of both passes, so lines of the other entry are skipped.
        for (const std::string& line : LogLinesWith("\"event\":\"state\"")) {
            if (line.find(entry) == std::string::npos)
                continue;
            ++states;
            EXPECT_NE(line.find("\"notify\":false"), std::string::npos) << line;
        }
        // Even the refused dial goes through RASCS_OpenPort, RASCS_PortOpened and
        // RASCS_ConnectDevice, so at least three lines are due. Without this check the loop could
        // pass with no line matched.
        EXPECT_GT(states, 2);
    }
    // Locks directly because the whole list is wanted, not one handle's part. SetUp emptied it, so
    // an entry here would come from this test.
    std::lock_guard lock(g_notifications.mutex);
    EXPECT_TRUE(g_notifications.seen.empty());
}

TEST_F(SimulatedLibrary, HangUpsFailWhileTheScenarioSaysSo)
{
    m_world.Scenario("[default]\nafter=20\n[library]\nhangup_error=5\n");
    ASSERT_EQ(WriteEntry("main", "10.0.0.1"), 0u);
    HRASCONN handle = nullptr;
    // Dialled without a notifier, so the connection is up when the call returns.
    ASSERT_EQ(Dial("main", "alice", "secret", handle, 0, false), 0u);
    EXPECT_EQ(Ras().RasHangUpA(handle), DWORD(ERROR_ACCESS_DENIED));
    DWORD result = 0;
    // A refused hang-up must change nothing: the handle stays good and the connection stays up.
    EXPECT_EQ(Status(handle, &result).rasconnstate, RASCS_Connected);
    EXPECT_EQ(result, 0u);
    // Without the [library] section the error is gone, and the same handle can be hung up as
    // usual.
    m_world.Scenario("[default]\nafter=20\n");
    HangUpAndWaitForTheHandleToGo(handle);
}

TEST_F(SimulatedLibrary, DialHungUpWhileInProgressOrCompletedOnCommand)
{
    // With outcome=hold a dial runs up to RASCS_Authenticate and waits there for a command.
    m_world.Scenario("[default]\noutcome=hold\nafter=60\n");
    ASSERT_EQ(WriteEntry("held", "10.0.0.7"), 0u);
    ASSERT_EQ(WriteEntry("completed", "10.0.0.8"), 0u);
    HRASCONN held = nullptr, completed = nullptr;
    ASSERT_EQ(Dial("held", "u", "p", held), 0u);
    ASSERT_EQ(Dial("completed", "u", "p", completed), 0u);

    DWORD result = 0;
    testwait::Deadline heardAll(std::chrono::seconds(2));
    // RASCS_Authenticate is the sixth state of the connect, so six notifications mean the dial has
    // reached its stopping point. Hanging up earlier would make the count below depend on timing.
    while (g_notifications.For(held).size() < 6 && !heardAll.Passed())
        Sleep(10);
    EXPECT_EQ(Status(held, &result).rasconnstate, RASCS_Authenticate);
    ASSERT_EQ(result, 0u);
    HangUpAndWaitForTheHandleToGo(held);
    const size_t heard = g_notifications.For(held).size();
    // Still six: the notifier isn't told of the disconnection, though the log does get a state
    // line for a hang-up.
    EXPECT_EQ(heard, 6u);

    m_world.Command("complete 10.0.0.8");
    // The command names the server, while the drop further down names the entry.
    ASSERT_TRUE(g_notifications.WaitForEnd(completed));
    // The full sequence without repeats shows that the dial went on from where it was held and
    // didn't start over.
    EXPECT_EQ(States(g_notifications.For(completed)), kConnectSequence);
    EXPECT_EQ(g_notifications.For(held).size(), heard) << "no notification after the hang-up";
    EXPECT_EQ(LogLinesWith("\"event\":\"command\"").size(), 1u);

    // A connection dropped on command reads as disconnected with 619 until it is hung up.
    m_world.Command("drop completed");
    RASCONNSTATUSA status{};
    testwait::Deadline dropped(std::chrono::seconds(2));
    // A command is carried out some time after it is given, so the status is polled until the drop
    // shows or the deadline passes.
    while (!dropped.Passed()) {
        status = Status(completed, &result);
        if (status.rasconnstate == RASCS_Disconnected)
            break;
        Sleep(10);
    }
    EXPECT_EQ(status.rasconnstate, RASCS_Disconnected);
    EXPECT_EQ(status.dwError, DWORD(ERROR_PORT_DISCONNECTED));
    // A dropped connection keeps its handle, just as a failed dial does, and still needs the
    // hang-up.
    HangUpAndWaitForTheHandleToGo(completed);
}

TEST_F(SimulatedLibrary, ProjectionAndStatisticsOfAConnection)
{
    m_world.Scenario("[server 10.0.0.9]\nafter=50\nclient_ip=10.8.0.2\nserver_ip=10.8.0.1\nsend_rate=10000\n"
                     "recv_rate=40000\n");
    ASSERT_EQ(WriteEntry("stats", "10.0.0.9"), 0u);
    HRASCONN handle = nullptr;
    ASSERT_EQ(Dial("stats", "u", "p", handle), 0u);

    RASPPPIPA ip{};
    ip.dwSize = sizeof ip;
    DWORD bytes = sizeof ip;
    // Asked while the dial is still running on another thread, so both answers are right: 730 if
    // the projection isn't complete yet, 0 if the dial was quicker.
    const DWORD early = Ras().RasGetProjectionInfoA(handle, RASP_PppIp, &ip, &bytes);
    EXPECT_TRUE(early == 730 || early == 0) << early;
    ASSERT_TRUE(g_notifications.WaitForEnd(handle));

    for (DWORD size : {DWORD(sizeof(RASPPPIPA)), DWORD(40)}) {
        // Cleared on each pass, so the addresses can't be left over from the pass before. The
        // shorter layout of 40 bytes must give the same two addresses.
        ip = {};
        ip.dwSize = size;
        bytes = sizeof ip;
        ASSERT_EQ(Ras().RasGetProjectionInfoA(handle, RASP_PppIp, &ip, &bytes), 0u) << size;
        EXPECT_EQ(ip.dwError, 0u);
        EXPECT_STREQ(ip.szIpAddress, "10.8.0.2");
        EXPECT_STREQ(ip.szServerIpAddress, "10.8.0.1");
    }
    // 44 lies between the accepted sizes and is neither layout, so it is refused even on a live
    // connection.
    ip.dwSize = 44;
    EXPECT_EQ(Ras().RasGetProjectionInfoA(handle, RASP_PppIp, &ip, &bytes), DWORD(ERROR_INVALID_SIZE));
    RASPPPLCPA lcp{};
    lcp.dwSize = sizeof lcp;
    bytes = sizeof lcp;
    ASSERT_EQ(Ras().RasGetProjectionInfoA(handle, RASP_PppLcp, &lcp, &bytes), 0u);
    EXPECT_EQ(lcp.dwServerAuthenticationProtocol, DWORD(RASLCPAP_CHAP));

    RAS_STATS first{}, second{};
    first.dwSize = second.dwSize = sizeof(RAS_STATS);
    ASSERT_EQ(Ras().RasGetConnectionStatistics(handle, &first), 0u);
    Sleep(300);
    ASSERT_EQ(Ras().RasGetConnectionStatistics(handle, &second), 0u);
    EXPECT_GT(second.dwBytesXmited, first.dwBytesXmited);
    EXPECT_GT(second.dwBytesRcved, second.dwBytesXmited);
    // At a send_rate of 10000 a second, the 300 ms pause alone adds about 3000 bytes. The floor of
    // 2500 leaves room for timing. Received bytes grow four times as fast, hence the check that
    // they exceed the sent ones.
    EXPECT_GE(second.dwBytesXmited, 2500u);
    EXPECT_GT(second.dwConnectDuration, first.dwConnectDuration);
    ASSERT_EQ(Ras().RasClearConnectionStatistics(handle), 0u);
    ASSERT_EQ(Ras().RasGetConnectionStatistics(handle, &first), 0u);
    // Clearing resets the byte counts but not the connection time, which the next check expects to
    // be no lower than before. The count is compared and not expected to be 0, because traffic
    // goes on between the two calls.
    EXPECT_LT(first.dwBytesXmited, second.dwBytesXmited);
    EXPECT_GE(first.dwConnectDuration, second.dwConnectDuration);

    HangUpAndWaitForTheHandleToGo(handle);
    EXPECT_EQ(Ras().RasGetConnectionStatistics(handle, &first), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Ras().RasGetProjectionInfoA(handle, RASP_PppIp, &ip, &bytes), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(SimulatedLibrary, TwoConcurrentConnections)
{
    // main is dialled first but takes longer, so the two finish in the reverse order. That lets
    // the listing below tell creation order from connection order.
    m_world.Scenario("[server 10.0.1.1]\nafter=400\n[server 10.0.1.2]\nafter=100\n");
    ASSERT_EQ(WriteEntry("main", "10.0.1.1"), 0u);
    ASSERT_EQ(WriteEntry("VEDEZEVERI", "10.0.1.2"), 0u);
    HRASCONN main = nullptr, relay = nullptr;
    ASSERT_EQ(Dial("main", "u", "p", main, 1), 0u);
    ASSERT_EQ(Dial("VEDEZEVERI", "u", "p", relay, 2), 0u);
    ASSERT_NE(main, relay);
    ASSERT_TRUE(g_notifications.WaitForEnd(main));
    ASSERT_TRUE(g_notifications.WaitForEnd(relay));
    EXPECT_EQ(States(g_notifications.For(main)), kConnectSequence);
    EXPECT_EQ(States(g_notifications.For(relay)), kConnectSequence);
    // The callback id belongs to the dial, so the relay's 2 must not be mixed up with the 1 given
    // for main.
    for (const Notification& n : g_notifications.For(relay))
        EXPECT_EQ(n.callbackId, ULONG_PTR(2));

    // Listed in creation order, whatever order they connected in.
    RASCONNA conns[4] = {};
    conns[0].dwSize = sizeof(RASCONNA);
    // Room for one record is claimed with two connections up, so the first call answers with the
    // count and the bytes needed. The second call uses those bytes as they are.
    DWORD bytes = sizeof(RASCONNA), count = 0;
    EXPECT_EQ(Ras().RasEnumConnectionsA(conns, &bytes, &count), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bytes, 2 * sizeof(RASCONNA));
    ASSERT_EQ(Ras().RasEnumConnectionsA(conns, &bytes, &count), 0u);
    EXPECT_EQ(conns[0].hrasconn, main);
    EXPECT_EQ(conns[1].hrasconn, relay);
    EXPECT_STREQ(conns[1].szEntryName, "VEDEZEVERI");

    RASPPPIPA a{}, b{};
    a.dwSize = b.dwSize = sizeof(RASPPPIPA);
    DWORD size = sizeof a;
    ASSERT_EQ(Ras().RasGetProjectionInfoA(main, RASP_PppIp, &a, &size), 0u);
    ASSERT_EQ(Ras().RasGetProjectionInfoA(relay, RASP_PppIp, &b, &size), 0u);
    // The scenario sets no addresses, so the library itself has to give the two connections
    // different ones.
    EXPECT_STRNE(a.szIpAddress, b.szIpAddress);

    // Dialling an entry that is connected already is refused.
    HRASCONN again = nullptr;
    EXPECT_EQ(Dial("main", "u", "p", again), DWORD(ERROR_PORT_ALREADY_OPEN));

    HangUpAndWaitForTheHandleToGo(main);
    bytes = sizeof conns;
    ASSERT_EQ(Ras().RasEnumConnectionsA(conns, &bytes, &count), 0u);
    ASSERT_EQ(count, 1u);
    // The remaining connection moves up to the first place and keeps its handle.
    EXPECT_EQ(conns[0].hrasconn, relay);
    HangUpAndWaitForTheHandleToGo(relay);
}

TEST_F(SimulatedLibrary, DefaultPhonebookIsTheAllUsersOneInThePrefix)
{
    wchar_t folder[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder)));
    const std::wstring path = std::wstring(folder) + L"\\Microsoft\\Network\\Connections\\Pbk\\rasphone.pbk";
    // Noted before the first write, so that the end of the test removes the file only if it wasn't
    // there before.
    const bool existed = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    // The process id keeps runs at the same time from using the same entry in this shared
    // phonebook.
    const std::string name = "rassim-default-" + std::to_string(GetCurrentProcessId());

    // Built by hand because WriteEntry passes the test's own phonebook path. The null path in the
    // call below selects the default one.
    RASENTRYA entry{};
    entry.dwSize = sizeof entry;
    strcpy(entry.szDeviceType, "vpn");
    strcpy(entry.szDeviceName, Ansi(kPptp).c_str());
    strcpy(entry.szLocalPhoneNumber, "10.0.0.1");
    ASSERT_EQ(Ras().RasSetEntryPropertiesA(nullptr, name.c_str(), &entry, sizeof entry, nullptr, 0), 0u);
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // Finding the name through the explicit path shows that the null path led to this very file.
    EXPECT_EQ(Ras().RasValidateEntryNameA(Ansi(path).c_str(), name.c_str()), DWORD(ERROR_ALREADY_EXISTS));

    RASENTRYNAMEA names[64] = {};
    names[0].dwSize = sizeof(RASENTRYNAMEA);
    DWORD bytes = sizeof names, count = 0;
    ASSERT_EQ(Ras().RasEnumEntriesA(nullptr, nullptr, names, &bytes, &count), 0u);
    bool listed = false;
    // Searches by name, because the shared phonebook may hold other entries and neither the
    // position nor the count can be relied on.
    for (DWORD i = 0; i < count; ++i) {
        if (name == names[i].szEntryName) {
            listed = true;
            EXPECT_EQ(names[i].dwFlags, DWORD(REN_AllUsers));
            EXPECT_EQ(std::string(names[i].szPhonebookPath), Ansi(path));
        }
    }
    EXPECT_TRUE(listed);

    // The entry goes first and through the library, so a phonebook that was there before stays,
    // without the test's entry.
    EXPECT_EQ(Ras().RasDeleteEntryA(nullptr, name.c_str()), 0u);
    if (!existed)
        DeleteFileW(path.c_str());
}

} // namespace
