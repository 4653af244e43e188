// The dial-up components against the simulated remote-access library (loaded from the test's
// folder): binding by kind, the client's entry written and read back from the phonebook file,
// dials to connected and refused, state, projection and statistics, hang-up, the connection list,
// two components dialling at once, and the error paths.
#include "core/win32.h"

#include "dialup/rasapi_win32.h"
#include "dialup/rascon.h"
#include "dialup/rasedt.h"
#include "dialup/rasper.h"
#include "sim/rasapi32/test/rassimworld_win32.h"

#include "core/codepage.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace dialup {
namespace {

// Drives the connection, entry editor and statistics components end to end, with the library's
// answers set by scenario text such as a delay, an outcome or an error code. A test first makes a
// SimWorld and then its EntryGuards, so the guards are destroyed first and can still delete their
// entries through the library. WriteClientEntry puts a known entry in the phonebook, which the
// tests dial or read back, and Section reads the file without going through the components. Dial
// results arrive later through the message queue, so tests wait with PumpUntil instead of
// blocking. Several tests change the shared OS kind or binding, and do so through scope objects.
const wchar_t* W(const String& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The dial-up layer is loaded first, before the library's environment points into the folder.
struct DialupLoaded {
    DialupLoaded() { InitialiseDialup(); }
};

// Temp folder with the library's scenario, log and command files; removed afterwards.
class SimWorld : DialupLoaded, public sim::rasapi32::test::RasSimWorld {
public:
    // Bases are constructed in the order they are listed, so DialupLoaded has run InitialiseDialup
    // before RasSimWorld sets anything up. Swapping the two bases would reverse that.
    SimWorld() : RasSimWorld(L"dialup-") {}
    std::string Log() const { return FileText(L"calls.log"); }
};

// A unique entry name, deleted from the all-users phonebook at the end.
class EntryGuard {
public:
    // Joins stem, process id and a running number, so the first guard of process 1234 with stem
    // edt is named edt1234x1. The x keeps the two numbers apart: without it, process 12 with
    // counter 3 and process 1 with counter 23 would give the same name.
    explicit EntryGuard(const char16_t* stem)
        : name(String(stem) + core::UIntToStr(GetCurrentProcessId()) + u"x" + core::UIntToStr(++s_counter))
    {
    }
    ~EntryGuard()
    {
        // A fresh component does the deletion, so it doesn't depend on what state the test left
        // its own in. The result is ignored because the test may have deleted or renamed the entry
        // already.
        TRasCon con;
        con.SetPBLocation(1);
        con.EntryName = name;
        con.DeletePhonebook();
    }
    String name;

private:
    static inline int s_counter = 0;
};

// Dispatches this thread's window messages for at least the given time. State events are delivered
// on the thread that made the component, so a plain Sleep would hold them back.
void Pump(uint32_t ms)
{
    const ULONGLONG end = GetTickCount64() + ms;
    // The loop tests the time at its end, so the queue is emptied at least once even when ms is 0.
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    } while (GetTickCount64() < end);
}

// Waits for a condition while keeping messages moving, and returns as soon as it holds. The
// condition is evaluated on this thread between rounds of pumping, and may itself make calls, such
// as refreshing the connection list.
bool PumpUntil(const std::function<bool()>& done, uint32_t ms = 10000)
{
    const ULONGLONG end = GetTickCount64() + uint32_t(testwait::ScaledMs(int(ms)));  // stretched with the load
    while (GetTickCount64() < end) {
        if (done())
            return true;
        Pump(20);
    }
    // One last check after the deadline, so that a condition that became true during the final
    // round of pumping still counts.
    return done();
}

// The entry the client writes for a PPTP connection to `server`.
void ClientEntry(TRasEdt& edt, const String& server, bool l2tp = false)
{
    // Must come first: the assignments below override its defaults. By itself it leaves the entry
    // with Type 1, as DefaultsCutsAndRefusals shows, while this function ends with Type 2.
    edt.PPPDefault();
    edt.SetPBLocation(1);
    edt.DeviceName = l2tp ? u"WAN 微型端口 (L2TP)" : u"WAN 微型端口 (PPTP)";
    edt.VpnStrategy = l2tp ? TVpnStrategy::vpnL2tpOnly : TVpnStrategy::vpnPptpOnly;
    edt.DeviceType = u"vpn";
    edt.bPreviewUserPw = edt.bPreviewPhoneNumber = true;
    edt.LocalPhoneNumber = server;
    edt.UserName = u"用户1";
    edt.Password = u"secret";
    edt.bRequireDataEncryption = false;
    edt.EncryptionType = TEncryptionType::encryptOptional;
    edt.bPromoteAlternates = edt.bHeaderCompression = edt.bRequireEncryptedPassword = edt.bSoftwareCompression = false;
    edt.bRequirePAP = edt.bRequireCHAP = edt.bRequireMsCHAP = edt.bRequireMsCHAP2 = edt.bCustom = true;
    edt.PType = TPType::typeVNP;
}

// Returns the first error, or 0 when both writes worked. The entry is written before the dial
// properties because user name and password are stored for an entry that has to exist.
int WriteClientEntry(const String& name, const String& server, bool l2tp = false)
{
    TRasEdt edt;
    ClientEntry(edt, server, l2tp);
    const int put = edt.PutAllEntryProps(name);
    return put ? put : edt.PutDialProps(name);
}

// The section of `entry` in a phonebook file, as key=value lines.
std::map<std::string, std::string> Section(const String& file, const String& entry)
{
    // Opened as binary, so line ends are not translated and the carriage return is removed by hand
    // below.
    std::ifstream in(W(file), std::ios::binary);
    std::map<std::string, std::string> keys;
    const std::string header = "[" + core::ToUtf8(entry) + "]";
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Evaluated at each header, so the next section's header ends the wanted one. An entry
            // that isn't in the file gives an empty map.
            inside = line == header;
            continue;
        }
        // Splits at the first equals sign, so a value may contain further ones. If a key is
        // repeated, the last line wins.
        const size_t eq = line.find('=');
        if (inside && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// ---- Binding ----

TEST(Binding, BindsTheEntryPointsOfEachKind)
{
    SimWorld world;
    for (OSKind kind : {OSW9x, OSNT4, OSW2K, OSWXP, OSVista}) {
        RasBinding::Options options;
        options.kind = kind;
        // No dialog library is loaded, which is why the loop below passes over the rules that
        // belong to it.
        options.dialogLibrary = nullptr;
        RasBinding binding(options);
        ASSERT_TRUE(binding.Load()) << int(kind);
        EXPECT_TRUE(binding.EntryFuncs());
        for (const BindRule& rule : RasBindRules()) {
            if (rule.library == RasLibrary::Dialog)
                continue;
            // A slot is expected to be filled when the rule applies to this kind and the loaded
            // library really exports the name. Asking the library itself keeps the test valid for
            // a name it lacks: the slot must then be null.
            const bool expected = RuleApplies(rule, kind, OSVersionInfo().minor) &&
                                  GetProcAddress(binding.MainModule(), rule.name) != nullptr;
            EXPECT_EQ(binding.Slot(rule.fn) != nullptr, expected) << rule.name << " kind " << int(kind);
        }
    }
}

TEST(Binding, MissingLibraryIsTriedOnceAndGives1157)
{
    SimWorld world;
    RasBinding::Options options;
    options.mainLibrary = L"no-such-remote-access.dll";
    RasBinding missing(options);
    // Puts the failing binding in place for the components made below, until the end of the test.
    ScopedRasBinding scope(missing);
    EXPECT_FALSE(LoadRasApi());
    // The second call must fail from the remembered result, which the attempt count of 1 confirms.
    EXPECT_FALSE(LoadRasApi());
    EXPECT_EQ(missing.LoadAttempts(), 1);

    TRasCon con;
    con.EntryName = u"any";
    // Starts at a nonzero value so that the reset to 0 on failure can be seen.
    uint64_t handle = 77;
    EXPECT_EQ(con.ConnectEx(handle), 1157);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(con.TestRas());
    EXPECT_EQ(con.StatusStr(), u"RASAPI32.DLL Not Available");
    EXPECT_EQ(con.GetErrorString(691), u"RASAPI32.DLL Not Available");
    EXPECT_EQ(con.DeletePhonebook(), 1157);
    EXPECT_EQ(con.GetConnections(), 1157);
    EXPECT_EQ(con.GetProtocolEx(1), 1157);

    TRasEdt edt;
    // The editor already reports 1157 after construction, before a method is called.
    EXPECT_EQ(edt.LastError(), 1157);
    EXPECT_EQ(edt.PutAllEntryProps(u"any"), 1157);
    EXPECT_EQ(edt.GetAllEntryProps(u"any"), 1157);
    EXPECT_EQ(edt.PutDialProps(u"any"), 1157);
    // None of the component calls above made another attempt to load the library.
    EXPECT_EQ(missing.LoadAttempts(), 1);
}

TEST(Binding, PhonebookFilesByKind)
{
    SimWorld world;
    {
        ScopedOSKind kind(OSNT4);
        // The paths are worked out here and kept, so this has to be called again after each change
        // of kind.
        GetPhoneBookFiles();
        EXPECT_NE(RasPhoneFile(0).find(u"\\System32\\ras\\rasphone.pbk"), String::npos);
        EXPECT_TRUE(RasPhoneFile(1).empty());
        TRasCon con;
        // NT 4 has no second phonebook path, so asking for location 1 leaves the component at 0.
        con.SetPBLocation(1);
        EXPECT_EQ(con.PBLocation(), 0);
    }
    {
        ScopedOSKind kind(OSW9x);
        GetPhoneBookFiles();
        EXPECT_TRUE(RasPhoneFile(0).empty() && RasPhoneFile(1).empty());
    }
    // Works the paths out again for the restored kind. Later tests read the file at
    // RasPhoneFile(1), which would stay empty after the OSW9x block.
    GetPhoneBookFiles();
    EXPECT_NE(RasPhoneFile(1).find(u"\\Microsoft\\Network\\Connections\\Pbk\\rasphone.pbk"), String::npos);
    TRasCon con;
    con.SetPBLocation(1);
    EXPECT_EQ(con.PBLocation(), 1);
    EXPECT_EQ(con.PhoneBookPath(), RasPhoneFile(1));
    con.SetPhoneBookPath(u"C:\\elsewhere.pbk");  // stored on NT 4 only
    EXPECT_EQ(con.PhoneBookPath(), RasPhoneFile(1));
}

// ---- The entry editor ----

TEST(EntryEditor, WritesTheClientsEntryAndReadsItBack)
{
    SimWorld world;
    EntryGuard entry(u"edt");
    TRasEdt edt;
    ClientEntry(edt, u"10.20.30.40");
    // The empty number in the middle is dropped on the way, so the three items here are read back
    // as two.
    edt.AltPhoneNrList = {u"10.0.0.2", u"", u"10.0.0.3"};
    ASSERT_EQ(edt.PutAllEntryProps(entry.name), 0) << core::ToUtf8(edt.StatusStr());
    ASSERT_EQ(edt.PutDialProps(entry.name), 0);

    const auto keys = Section(RasPhoneFile(1), entry.name);
    // Stops here if the section is missing, because at() throws for a key that isn't there.
    ASSERT_FALSE(keys.empty());
    // PPPDefault alone gives bits 3 and 4. ClientEntry clears bit 3, and its seven flags set to
    // true add the bits from 18 to 29 listed here.
    const uint32_t options = (1u << 4) | (1u << 18) | (1u << 20) | (1u << 21) | (1u << 24) | (1u << 27) |
                             (1u << 28) | (1u << 29);
    EXPECT_EQ(keys.at("Options"), std::to_string(options));
    EXPECT_EQ(keys.at("VpnStrategy"), "1");
    EXPECT_EQ(keys.at("Type"), "2");
    EXPECT_EQ(keys.at("EncryptionType"), "3");
    EXPECT_EQ(keys.at("NetProtocols"), "4");
    EXPECT_EQ(keys.at("FramingProtocol"), "1");
    EXPECT_EQ(keys.at("DeviceType"), "vpn");
    EXPECT_EQ(keys.at("DeviceName"), "WAN 微型端口 (PPTP)");
    EXPECT_EQ(keys.at("LocalPhoneNumber"), "10.20.30.40");
    EXPECT_EQ(keys.at("IPAddress"), "0.0.0.0");
    EXPECT_EQ(keys.at("UserName"), "用户1");

    // A new editor, so that the values checked below come from the phonebook and not from members
    // still set by the write.
    TRasEdt back;
    back.SetPBLocation(1);
    ASSERT_EQ(back.GetAllEntryProps(entry.name), 0);
    EXPECT_EQ(back.LocalPhoneNumber, u"10.20.30.40");
    EXPECT_EQ(back.PhoneCanonical, u"10.20.30.40");
    EXPECT_EQ(back.DeviceName, u"WAN 微型端口 (PPTP)");
    EXPECT_EQ(back.VpnStrategy, TVpnStrategy::vpnPptpOnly);
    EXPECT_EQ(back.PType, TPType::typeVNP);
    EXPECT_TRUE(back.bRequireMsCHAP2 && back.bCustom && back.bRemoteDefaultGateway && back.bNetTCPIP);
    EXPECT_FALSE(back.bHeaderCompression || back.bSoftwareCompression);
    EXPECT_EQ(back.AltPhoneNrList, (std::vector<String>{u"10.0.0.2", u"10.0.0.3"}));
    // User name and password are not part of the entry properties and need this second read.
    ASSERT_EQ(back.GetDialProps(entry.name), 0);
    EXPECT_EQ(back.UserName, u"用户1");
    // The library hands out a password handle, never the stored password itself.
    EXPECT_EQ(back.Password, String(16, u'*'));
    EXPECT_TRUE(back.PasswordFlag);
    EXPECT_EQ(Section(RasPhoneFile(1), entry.name).at("Password"), "secret");
}

TEST(EntryEditor, DefaultsCutsAndRefusals)
{
    SimWorld world;
    EntryGuard entry(u"def");
    TRasEdt edt;
    edt.PPPDefault();
    edt.SetPBLocation(1);
    // Longer than the field holds: the number is cut to its first 128 characters and the write
    // still succeeds.
    edt.LocalPhoneNumber = String(200, u'7');
    ASSERT_EQ(edt.PutAllEntryProps(entry.name), 0);
    const auto keys = Section(RasPhoneFile(1), entry.name);
    EXPECT_EQ(keys.at("Options"), std::to_string((1u << 3) | (1u << 4)));
    EXPECT_EQ(keys.at("Type"), "1");
    EXPECT_EQ(keys.at("LocalPhoneNumber"), std::string(128, '7'));
    // This is 0xFFFFFFFF, the unsigned 32-bit form of -1.
    EXPECT_EQ(keys.at("IdleDisconnectSeconds"), "4294967295");

    EXPECT_EQ(edt.GetSubEntryProps(entry.name, 5), -1);
    // 623 is the remote-access code for an entry that can't be found in the phonebook.
    EXPECT_EQ(edt.GetAllEntryProps(u"no such entry here"), 623);
    EXPECT_FALSE(edt.StatusStr().empty());

    // The new scenario takes effect for a library already in use: the same write that succeeded
    // above is now refused with 5, access denied.
    world.Scenario("[library]\nrefuse_entry_writes = 1\n");
    EXPECT_EQ(edt.PutAllEntryProps(entry.name), 5);
}

// ---- Dialling ----

struct Watch {
    // Taken by the handlers and by the test when it reads the records, so they stay consistent
    // even if a handler is called on another thread.
    std::mutex mutex;
    std::vector<uint64_t> handles;
    std::vector<int> states;
    std::vector<TRasStateRec> events;
    // A set, so repeated calls on one thread leave one id, and the test can compare it with
    // exactly its own thread.
    std::set<DWORD> eventThreads;
};

void Observe(TRasCon& con, Watch& watch)
{
    con.SetOnStateChanged([&watch](TRasCon& sender) {
        // The record is copied before the lock is taken, so this handler doesn't call into the
        // component while holding the mutex.
        const TRasStateRec rec = sender.StateRecord();
        std::lock_guard lock(watch.mutex);
        watch.handles.push_back(rec.StateRasConn);
        watch.states.push_back(rec.ConnectState);
    });
    con.SetOnStateEvent([&watch](TRasCon&, const TRasStateRec& rec) {
        std::lock_guard lock(watch.mutex);
        watch.events.push_back(rec);
        watch.eventThreads.insert(GetCurrentThreadId());
    });
}

TEST(Dialling, ConnectsReportsAndHangsUp)
{
    SimWorld world;
    // Addresses and rates are given explicitly so that the projection and traffic checks below
    // have known sources.
    world.Scenario("[server 10.1.1.1]\nafter = 200\nclient_ip = 10.64.9.2\nserver_ip = 10.64.9.1\n"
                   "send_rate = 50000\nrecv_rate = 90000\n");
    EntryGuard entry(u"dial");
    ASSERT_EQ(WriteClientEntry(entry.name, u"10.1.1.1"), 0);

    TRasCon con;
    Watch watch;
    Observe(con, watch);
    con.EntryName = entry.name;
    con.SetPBLocation(1);
    // Loads what WriteClientEntry stored for the entry, so the dial uses the saved user name.
    ASSERT_EQ(con.GetDialParams(), 0);
    EXPECT_EQ(con.UserName, u"用户1");
    uint64_t handle = 0;
    // A result of 0 means that the dial has started, not that it is connected. The outcome comes
    // later as a state.
    ASSERT_EQ(con.ConnectEx(handle), 0);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(PumpUntil([&] { return con.ConnectState() == kStateConnected; }));
    EXPECT_EQ(con.StatusStr(), u"Connected/Online");
    EXPECT_EQ(con.StateRasConn(), handle);

    String text;
    // Asks for the state directly instead of waiting for an event, which is why the recorded
    // source becomes SourceStatus below.
    con.CurrentStatusEx(handle, 0, text);
    EXPECT_EQ(text, u"Connected/Online");
    EXPECT_EQ(con.ConnectState(), kStateConnected);
    EXPECT_EQ(con.ConnectPhoneNr(), u"10.1.1.1");
    EXPECT_EQ(con.StateEventSource(), TStateEventSource::SourceStatus);

    ASSERT_EQ(con.GetProtocolEx(handle), 0);
    EXPECT_EQ(con.ClientIP, u"10.64.9.2");
    EXPECT_EQ(con.ServerIP, u"10.64.9.1");
    // The trailing blank is part of the expected text.
    EXPECT_EQ(con.ConnProtocol, u"PPP CHAP ");

    ASSERT_EQ(con.GetEntryProperties(), 0);
    EXPECT_EQ(con.PhoneCanonical, u"10.1.1.1");
    EXPECT_EQ(con.DeviceType, u"vpn");

    TRasPer per;
    per.SetRasConn(1, handle);
    // Gives the simulated link time to count some traffic. The statistics are then asked for
    // directly, so no messages need pumping here.
    Sleep(300);
    ASSERT_TRUE(per.GetPerfStats());
    EXPECT_GT(per.GetXmitCur(1), 0u);
    // Item 0 is the total of the bound items, and with one connection bound it equals item 1.
    EXPECT_EQ(per.GetXmitCur(0), per.GetXmitCur(1));
    EXPECT_EQ(per.GetRecvCur(0), per.GetRecvCur(1));

    ASSERT_EQ(con.GetConnections(), 0);
    // The flag compares a listing with the one before it: the first call finds a new connection,
    // the second finds the same one and clears the flag.
    EXPECT_TRUE(con.ConnChangedFlag);
    ASSERT_EQ(con.Connections.Count(), 1);
    EXPECT_EQ(con.Connections.EntryName(0), entry.name);
    EXPECT_EQ(con.Connections.RasConn(0), handle);
    EXPECT_EQ(con.CurConnName, entry.name);
    ASSERT_EQ(con.GetConnections(), 0);
    EXPECT_FALSE(con.ConnChangedFlag);

    EXPECT_EQ(con.DisconnectEx(handle, 0, true, 3000), 0);
    // Lets queued state events reach the handlers before the records are examined.
    Pump(100);
    {
        std::lock_guard lock(watch.mutex);
        EXPECT_TRUE(std::any_of(watch.events.begin(), watch.events.end(), [](const TRasStateRec& r) {
            return r.StateEventSource == TStateEventSource::SourceHangup;
        }));
        EXPECT_TRUE(std::any_of(watch.events.begin(), watch.events.end(),
                                [](const TRasStateRec& r) { return r.ConnectState == kStateConnected; }));
        // State events run on the thread that made the component.
        EXPECT_EQ(watch.eventThreads, std::set<DWORD>{GetCurrentThreadId()});
    }
    // The hang-up may be complete for the component while the library still lists the connection,
    // so the list is polled until it is empty.
    ASSERT_TRUE(PumpUntil([&] { return con.GetConnections() == 0 && con.Connections.Count() == 0; }));

    EXPECT_EQ(con.DeletePhonebook(), 0);
    // A successful deletion clears EntryName, so it has to be set again to try deleting the same
    // entry twice.
    EXPECT_TRUE(con.EntryName.empty());
    con.EntryName = entry.name;
    EXPECT_EQ(con.DeletePhonebook(), 623);
    // A result of 0 means that the name is free to use, which also confirms the deletion.
    EXPECT_EQ(con.ValidateName(entry.name), 0);
}

TEST(Dialling, RefusedDialReportsTheError)
{
    SimWorld world;
    world.Scenario("[server 10.9.9.9]\noutcome = refuse\nerror = 691\nafter = 100\n");
    EntryGuard entry(u"refuse");
    ASSERT_EQ(WriteClientEntry(entry.name, u"10.9.9.9"), 0);
    TRasCon con;
    con.EntryName = entry.name;
    con.SetPBLocation(1);
    uint64_t handle = 0;
    // The refusal doesn't show here: starting the dial succeeds, and error 691 follows about 100
    // ms later.
    ASSERT_EQ(con.AutoConnectEx(handle), 0);
    // For a failed dial the state holds the error code itself, so one value serves both as end
    // condition and as reason.
    ASSERT_TRUE(PumpUntil([&] { return con.ConnectState() == 691; }));
    EXPECT_EQ(con.LastError(), 691);
    EXPECT_EQ(con.ConnectError(), 691);
    EXPECT_EQ(con.StatusStr(), con.GetErrorString(691));
    EXPECT_FALSE(con.StatusStr().empty());
    // A failed dial still leaves a handle that has to be hung up. The result doesn't matter here.
    con.DisconnectEx(handle, 0, false, 1000);
}

TEST(Dialling, TwoComponentsEachSeeOnlyTheirOwnDial)
{
    SimWorld world;
    // The delay is long enough for the second dial to start while the first is still in progress.
    world.Scenario("[default]\nafter = 300\n");
    EntryGuard first(u"twoA"), second(u"twoB");
    ASSERT_EQ(WriteClientEntry(first.name, u"10.2.0.1"), 0);
    // Uses the L2TP device, so that the two dials don't compete for the same one.
    ASSERT_EQ(WriteClientEntry(second.name, u"10.2.0.2", true), 0);
    TRasCon a, b;
    Watch wa, wb;
    Observe(a, wa);
    Observe(b, wb);
    for (TRasCon* c : {&a, &b})
        c->SetPBLocation(1);
    a.EntryName = first.name;
    b.EntryName = second.name;
    uint64_t ha = 0, hb = 0;
    ASSERT_EQ(a.AutoConnectEx(ha), 0);
    ASSERT_EQ(b.AutoConnectEx(hb), 0);
    ASSERT_TRUE(PumpUntil([&] {
        return a.ConnectState() == kStateConnected && b.ConnectState() == kStateConnected;
    }));
    {
        std::lock_guard la(wa.mutex), lb(wb.mutex);
        ASSERT_FALSE(wa.handles.empty());
        ASSERT_FALSE(wb.handles.empty());
        // A handle belonging to the other dial would mean that an event had been routed to the
        // wrong component.
        EXPECT_TRUE(std::all_of(wa.handles.begin(), wa.handles.end(), [&](uint64_t h) { return h == ha; }));
        EXPECT_TRUE(std::all_of(wb.handles.begin(), wb.handles.end(), [&](uint64_t h) { return h == hb; }));
    }
    ASSERT_EQ(a.GetConnections(), 0);
    // The list covers the connections of the library, not just this component's own, so both dials
    // appear.
    EXPECT_EQ(a.Connections.Count(), 2);
    // Without waiting: the hang-up returns after the request, the link goes a little later.
    EXPECT_EQ(a.DisconnectEx(ha, 0, false, 0), 0);
    EXPECT_EQ(b.DisconnectEx(hb, 0, true, 3000), 0);
    ASSERT_TRUE(PumpUntil([&] { return a.GetConnections() == 0 && a.Connections.Count() == 0; }));
    // PumpUntil stops at the first listing that is empty, and that listing set the flag. Another
    // GetConnections call in between would clear it again.
    EXPECT_TRUE(a.ConnChangedFlag);
}

TEST(Dialling, ComponentDestroyedDuringADialIsNotCalled)
{
    SimWorld world;
    // With this outcome the dial stays unfinished, so the component is destroyed while it is still
    // in progress.
    world.Scenario("[default]\noutcome = hold\n");
    EntryGuard entry(u"gone");
    ASSERT_EQ(WriteClientEntry(entry.name, u"10.3.0.1"), 0);
    // Declared outside the block, because it must outlive the component whose handler counts into
    // it.
    std::atomic<int> calls{0};
    {
        TRasCon con;
        con.SetOnStateChanged([&](TRasCon&) { ++calls; });
        con.EntryName = entry.name;
        con.SetPBLocation(1);
        ASSERT_EQ(con.AutoConnect(), 0);
        ASSERT_NE(con.IntRasConn(), 0u);
        // Waits for a first call so that the handler is known to work, but running out of time is
        // not treated as a failure.
        PumpUntil([&] { return calls.load() > 0; }, 3000);
    }  // hangs up its own connection and unregisters
    const int seen = calls.load();
    // Gives a late message the chance to arrive. If it still reached the destroyed component's
    // handler, the count would rise.
    Pump(400);
    EXPECT_EQ(calls.load(), seen);
}

TEST(Dialling, ErrorPathsWithoutAConnection)
{
    SimWorld world;
    TRasCon con;
    Watch watch;
    // emplace_back returns the new element, which is then incremented. The values are unimportant,
    // since the test looks at the number of calls.
    con.SetOnStateChanged([&](TRasCon&) { ++watch.states.emplace_back(0); });
    EXPECT_EQ(con.GetConnectStatusEx(0, 0), 601);
    EXPECT_EQ(con.ConnectState(), 601);
    EXPECT_EQ(con.StatusStr(), u"Unknown State (601)");
    String text;
    con.CurrentStatusEx(0, 0, text);
    EXPECT_EQ(text, con.GetErrorString(601));
    EXPECT_EQ(watch.states.size(), 1u);  // called without a state-event handler, nothing queued

    const ULONGLONG start = GetTickCount64();
    // With handle 0 there is nothing to wait for: the call gives 6, invalid handle, at once
    // instead of using up its 3000 ms.
    EXPECT_EQ(con.DisconnectEx(0, 0, true, 3000), 6);
    EXPECT_LT(GetTickCount64() - start, uint64_t(testwait::ScaledMs(1000)));
    EXPECT_EQ(con.LeaveOpen(), 6);
    EXPECT_EQ(con.ReOpen(0), 6);

    // Writing properties back requires having read them first, and updating requires a canonical
    // number. Both refusals share code 603, so the status text tells them apart.
    EXPECT_EQ(con.PutEntryProperties(), 603);
    EXPECT_EQ(con.StatusStr(), u"Must Read Entry Properties First");
    EXPECT_EQ(con.UpdatePhonebook(), 603);
    EXPECT_EQ(con.StatusStr(), u"Must Specify Canonical Number");
    EXPECT_EQ(con.GetSubEntryProps(5), -1);

    // A handle that never existed: the status query fails and the wait ends at once.
    EXPECT_NE(con.DisconnectEx(0x7777, 0, true, 3000), 0);
    EXPECT_EQ(con.ConnectState(), 601);

    {
        // ConnectNT refuses to work under the Windows 9x kind and returns -1.
        ScopedOSKind kind(OSW9x);
        uint64_t handle = 0;
        EXPECT_EQ(con.ConnectNT(handle, false, TSpeakerMode::SpeakerDefault), -1);
    }
    EXPECT_EQ(con.GetDeviceList(), 0);
    EXPECT_NE(std::find(con.DeviceNameList.begin(), con.DeviceNameList.end(), u"WAN 微型端口 (L2TP)"),
              con.DeviceNameList.end());
}

TEST(Dialling, PhonebookEntriesListsWhatWasWritten)
{
    SimWorld world;
    EntryGuard entry(u"list");
    ASSERT_EQ(WriteClientEntry(entry.name, u"10.4.0.1"), 0);
    TRasCon con;
    con.SetPBLocation(1);
    ASSERT_EQ(con.GetPhoneBookEntries(), 0);
    EXPECT_NE(std::find(con.PhoneBookEntries.begin(), con.PhoneBookEntries.end(), entry.name),
              con.PhoneBookEntries.end());
    // The opposite of the check after a deletion: a name already in the phonebook is not valid for
    // a new entry.
    EXPECT_NE(con.ValidateName(entry.name), 0);
    con.EntryName = entry.name;
    // Has to come before UpdatePhonebook, which works on the properties read here.
    ASSERT_EQ(con.GetEntryProps(false), 0);
    con.PhoneCanonical = u"+86 (10) 1234";
    ASSERT_EQ(con.UpdatePhonebook(), 0);
    // Read again so that the number comes from the phonebook. It was split for storage into
    // country 86, area 10 and local 1234, and is put back together here.
    ASSERT_EQ(con.GetEntryProps(false), 0);
    EXPECT_EQ(con.PhoneCanonical, u"+86 (10) 1234");
    EXPECT_EQ(con.CountryID, 86);
}

TEST(Dialling, RenameCopyCountriesAndSubEntryHandles)
{
    SimWorld world;
    world.Scenario("[default]\nafter = 100\n");
    // Two guards, because the entry changes its name during the test and both names are in use at
    // the end.
    EntryGuard entry(u"ren"), renamed(u"renB");
    ASSERT_EQ(WriteClientEntry(entry.name, u"10.5.0.1"), 0);
    TRasCon con;
    con.SetPBLocation(1);
    con.EntryName = entry.name;
    ASSERT_EQ(con.RenamePhonebook(renamed.name), 0);
    EXPECT_EQ(con.EntryName, renamed.name);
    EXPECT_EQ(con.ValidateName(entry.name), 0);
    // Renaming onto a name in use is refused by the validation.
    ASSERT_EQ(WriteClientEntry(entry.name, u"10.5.0.2"), 0);
    EXPECT_NE(con.RenamePhonebook(entry.name), 0);
    // A refused rename leaves the component on the entry it had before.
    EXPECT_EQ(con.EntryName, renamed.name);

    int code = 0;
    String name;
    ASSERT_EQ(con.GetOneCountryInfo(86, code, name), 0);
    EXPECT_EQ(code, 86);
    EXPECT_FALSE(name.empty());
    TRasEdt edt;
    ASSERT_EQ(edt.GetAllCountryInfo(), 0);
    EXPECT_GT(edt.CountryList.size(), 1u);

    uint64_t handle = 0;
    ASSERT_EQ(con.AutoConnectEx(handle), 0);
    ASSERT_TRUE(PumpUntil([&] { return con.ConnectState() == kStateConnected; }));
    TSubHandList list{};
    EXPECT_EQ(con.GetSubHandles(handle, 1, list), 0);
    // Slot 0 comes back as 1 for the one link asked for, and its handle is in slot 1. Asking for 0
    // links is refused with -1.
    EXPECT_EQ(list[0], 1u);
    EXPECT_NE(list[1], 0u);
    EXPECT_EQ(con.GetSubHandles(handle, 0, list), -1);
    {
        ScopedOSKind kind(OSW9x);
        // Starts at 5 so that the reset to 0 on refusal can be seen.
        uint64_t sub = 5;
        EXPECT_EQ(con.GetSubHandle(handle, 1, sub), -1);
        EXPECT_EQ(sub, 0u);
    }
    EXPECT_EQ(con.DisconnectEx(handle, 0, false, 3000), 0);
}

} // namespace
} // namespace dialup
