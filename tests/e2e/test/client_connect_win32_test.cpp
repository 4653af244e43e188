// client.exe from the outside, connected: the PPTP connection with the service's credentials, the
// reports, the disconnect and its end report, dialling with the login itself, closing while
// connected, the service's order to disconnect, a credential request that stalls or fails, garbage
// credentials, the service going away mid-session, connecting to the last of 10,000 nodes. Judged by
// the service's request log, the simulated remote-access library's call log, the phonebook and the
// exit code.
#include "tests/e2e/test/clienttest.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(ClientTest, PptpConnectionWithIssuedCredentialsReportsAndDisconnects)
{
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));

    const auto credentials = m_service->Requests("ipcheck2.php");
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(FieldOf(credentials[0], "serverip"), "127.0.0.11");
    EXPECT_EQ(FieldOf(credentials[0], "username"), "demo");

    const auto entries = m_client->Calls("RasSetEntryProperties");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().Str("device"), "WAN 微型端口 (PPTP)");
    EXPECT_EQ(entries.back().Str("number"), "127.0.0.11");
    const std::string entry = entries.back().Str("entry");
    EXPECT_GE(entry.size(), 9u);
    EXPECT_TRUE(std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) << entry;
    const auto dial = m_client->Calls("RasDial").front();
    EXPECT_EQ(dial.Str("user"), "vpn_demo") << "dialled with the service's credentials";
    EXPECT_EQ(dial.Str("server"), "127.0.0.11");
    EXPECT_EQ(dial.Str("entry"), entry);

    // The first report 4 s after the dial, the second 16 s later, each with the seven fields.
    const auto reports = WaitRequests("statuscheck2.php", 2, 30s);
    ASSERT_GE(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_EQ(FieldOf(report, "serverip"), "127.0.0.11");
        EXPECT_EQ(FieldOf(report, "username"), "demo");
        EXPECT_EQ(FieldOf(report, "clientip").rfind("10.64.", 0), 0u) << FieldOf(report, "clientip");
        EXPECT_EQ(FieldOf(report, "uniqueid").size(), FieldOf(reports[0], "uniqueid").size());
        EXPECT_GE(FieldOf(report, "uniqueid").size(), 20u);
        EXPECT_NE(FieldOf(report, "xmitdata"), "<missing>");
        EXPECT_NE(FieldOf(report, "recvdata"), "<missing>");
        EXPECT_GT(std::stoll("0" + FieldOf(report, "onlinetime")), 0);
    }
    EXPECT_EQ(FieldOf(reports[0], "uniqueid"), FieldOf(reports[1], "uniqueid"));
    EXPECT_FALSE(IsEnabled(main.connect));
    EXPECT_FALSE(IsEnabled(main.batch));

    // Traffic shows in the status bar as "已加速:…KB/…KB  在线时间:hh:nn:ss".
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& t : main.AllStatusTexts())
                if (t.rfind(L"已加速:", 0) == 0 && t.find(L"在线时间:") != std::wstring::npos)
                    return true;
            return false;
        },
        10s));

    ASSERT_TRUE(Click(main.disconnect));
    const auto stops = WaitRequests("stopcheck.php", 1, 15s);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(FieldOf(stops[0], "uniqueid"), FieldOf(reports[0], "uniqueid"));
    EXPECT_EQ(FieldOf(stops[0], "username"), "demo");
    ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect) && !IsEnabled(main.disconnect); }, 15s));
    // The status line follows the buttons in the same handler, a moment later.
    EXPECT_TRUE(WaitFor([&] { return main.StatusShows(text::kDisconnectedStatus); }, 5s));
    EXPECT_FALSE(WaitCalls("RasHangUp", 1, 5s).empty());
    const auto sessions = m_service->Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].Str("state"), "stopped");
    const auto book = PhonebookEntries();
    EXPECT_TRUE(std::find(book.begin(), book.end(), Wide(entry)) == book.end()) << "entry deleted at hang-up";

    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

TEST_F(ClientTest, OwnLoginDialsWithItselfAndReportsNoEnd)
{
    // The service answers "dial with your login": no repeating report, no end report.
    Launch("[default]\nuser = own\npassword = own123\n");
    LoginWindow login = WaitLogin();
    ASSERT_TRUE(login.Submit(L"own", L"own123", false));
    MainWindow main = MainWindow::Find(Pid(), 30s);
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    const auto dial = m_client->Calls("RasDial").front();
    EXPECT_EQ(dial.Str("user"), "own");
    EXPECT_EQ(WaitRequests("statuscheck2.php", 2, 30s).size(), 2u);
    ASSERT_TRUE(Click(main.disconnect));
    ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect) && !IsEnabled(main.disconnect); }, 15s));
    EXPECT_FALSE(WaitCalls("RasHangUp", 1, 5s).empty());
    EXPECT_TRUE(m_service->Requests("stopcheck.php").empty());
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

TEST_F(ClientTest, ClosingWhileConnectedAsksFirstAndEndsTheConnection)
{
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    // Files the close removes from the program folder.
    WriteFileBytes(m_client->ProgramFolder() + L"\\route.bat", "rem\r\n");
    WriteFileBytes(m_client->ProgramFolder() + L"\\delroute.bat", "rem\r\n");
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));

    PostMessageW(main.window, WM_CLOSE, 0, 0);
    auto box = WaitMessageBox(Pid(), 15s);
    ASSERT_TRUE(box);
    EXPECT_EQ(Utf8(box->text), Utf8(text::kCloseWhileConnected));
    ASSERT_TRUE(Answer(*box, IDNO));
    EXPECT_FALSE(m_client->Proc().WaitExit(2s)) << "No keeps the client running";
    EXPECT_TRUE(m_client->Calls("RasHangUp").empty()) << "and the connection up";

    PostMessageW(main.window, WM_CLOSE, 0, 0);
    box = WaitMessageBox(Pid(), 15s);
    ASSERT_TRUE(box);
    ASSERT_TRUE(Answer(*box, IDYES));
    ExpectExit(0);
    EXPECT_FALSE(m_client->Calls("RasHangUp").empty());
    // The client ends the connection as "断开" does, so the service hears of the end once.
    EXPECT_EQ(m_service->Requests("stopcheck.php").size(), 1u);
    EXPECT_EQ(GetFileAttributesW((m_client->ProgramFolder() + L"\\route.bat").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((m_client->ProgramFolder() + L"\\delroute.bat").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The end of the Windows session while connected: the messages as the system sends them, to every
// top-level window of the program (the hidden ones too), the query first, then the end.
TEST_F(ClientTest, TheSessionsEndEndsTheConnectionAsTheCloseDoes)
{
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    const std::string entry = m_client->Calls("RasDial").back().Str("entry");

    WindowQuery all;
    all.visible_only = false;
    const std::vector<HWND> windows = TopLevelWindows(Pid(), all);
    ASSERT_FALSE(windows.empty());
    for (HWND window : windows) {
        DWORD_PTR agreed = 0;
        ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                        UINT(testwait::ScaledMs(5000)), &agreed));
        EXPECT_EQ(agreed, 1u);
    }
    for (HWND window : windows)
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, UINT(testwait::ScaledMs(5000)), nullptr);
    ExpectExit(0);
    EXPECT_EQ(m_service->Requests("stopcheck.php").size(), 1u);
    EXPECT_FALSE(m_client->Calls("RasHangUp").empty());
    const auto book = PhonebookEntries();
    EXPECT_TRUE(std::find(book.begin(), book.end(), Wide(entry)) == book.end()) << "entry deleted";
}

// A press that reaches the disabled "连接" while connected changes nothing.
TEST_F(ClientTest, ConnectPressedWhileConnectedIsRefused)
{
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    PostMessageW(main.connect, BM_CLICK, 0, 0);
    PostMessageW(main.connect, BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitCalls("RasHangUp", 1, 3s).empty());
    EXPECT_EQ(m_client->Calls("RasDial").size(), 1u);
    EXPECT_EQ(m_service->Requests("ipcheck2.php").size(), 1u);
    EXPECT_TRUE(MessageBoxes(Pid()).empty());
    ASSERT_TRUE(Click(main.disconnect));
    EXPECT_EQ(WaitRequests("stopcheck.php", 1, 15s).size(), 1u);
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

TEST_F(ClientTest, ServiceOrdersTheDisconnect)
{
    // The second report's answer says the account logged in elsewhere.
    ASSERT_EQ(m_service->LoadScenario(std::string("path=statuscheck2.php call=2 body=") + kLoggedInElsewhereMarker +
                                      "\n"),
              200);
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    ExpectBox(text::kLoggedInElsewhere, 30s);
    EXPECT_EQ(m_service->Requests("statuscheck2.php").size(), 2u);
    EXPECT_EQ(m_service->Requests("stopcheck.php").size(), 1u) << "the forced disconnect reports its end";
    EXPECT_FALSE(m_client->Calls("RasHangUp").empty());
    EXPECT_TRUE(IsEnabled(main.connect));
    EXPECT_FALSE(IsEnabled(main.disconnect));
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

TEST_F(ClientTest, CredentialRequestThatStallsOrFailsStopsTheConnect)
{
    // A stall beyond the post's read time-out, a server error and a cut connection.
    for (const char* rule : {"path=ipcheck2.php delay=6000\n", "path=ipcheck2.php status=500\n",
                             "path=ipcheck2.php drop\n"}) {
        SCOPED_TRACE(rule);
        ASSERT_EQ(m_service->ClearLog(), 200);
        ASSERT_EQ(m_service->LoadScenario(rule), 200);
        Launch();
        const size_t dials = m_client->Calls("RasDial").size();  // of the cases before
        MainWindow main = LogInAsDemo();
        ASSERT_TRUE(main.Valid());
        ASSERT_TRUE(Click(main.connect));
        ExpectBox(text::kNetwork, 20s);
        EXPECT_EQ(m_client->Calls("RasDial").size(), dials);
        // The attempt is over: the controls are back and the client goes on working.
        ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect) && !IsEnabled(main.disconnect); }, 15s));
        ASSERT_EQ(m_service->ClearScenario(), 200);
        ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
        ASSERT_TRUE(Click(main.disconnect));
        ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect); }, 15s));
        PostMessageW(main.window, WM_CLOSE, 0, 0);
        ExpectExit(0);
    }
}

TEST_F(ClientTest, GarbageCredentialsFailTheDialAndLeaveNoEntry)
{
    // Bytes that are no credentials: the dial is refused (691) and the state poll gives up.
    ASSERT_EQ(m_service->LoadScenario("path=ipcheck2.php body=%00%FF%FE%0D%0A%3C%3E\n"), 200);
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_TRUE(Click(main.connect));
    const auto dials = WaitCalls("RasDial", 1, 20s);
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_NE(dials[0].Str("user"), "vpn_demo");
    // The first state poll (11 s) finds no connection: idle again, the entry hung up and deleted.
    ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect) && !IsEnabled(main.disconnect); }, 25s));
    EXPECT_FALSE(WaitCalls("RasDeleteEntry", 1, 5s).empty());
    EXPECT_TRUE(m_service->Requests("stopcheck.php").empty());
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

TEST_F(ClientTest, ServiceGoneMidSessionLeavesTheClientWorking)
{
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    m_service->Kill();
    std::this_thread::sleep_for(testwait::Scaled(12s));  // the second report fails silently against a closed port
    EXPECT_TRUE(m_client->Proc().Running());
    EXPECT_TRUE(MessageBoxes(Pid()).empty());
    EXPECT_TRUE(IsEnabled(main.disconnect));

    ASSERT_TRUE(Click(main.disconnect));
    ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect) && !IsEnabled(main.disconnect); }, 20s));
    // The buttons go idle first and the hang-up follows in the same handler: wait for its log line.
    EXPECT_TRUE(WaitFor([&] { return !m_client->Calls("RasHangUp").empty(); }, 10s));
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

TEST_F(ClientTest, TenThousandNodesConnectToTheLast)
{
    ASSERT_EQ(m_service->LoadData(TenThousandNodes()), 200);
    Launch();
    MainWindow main = LogInAsDemo(kLargeListTime);
    ASSERT_TRUE(main.Valid());
    ASSERT_TRUE(ComboSelect(main.node, L"节点10000"));
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    const auto credentials = m_service->Requests("ipcheck2.php");
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(FieldOf(credentials[0], "serverip"), "127.0.41.1");
    ASSERT_TRUE(Click(main.disconnect));
    ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect); }, 15s));
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

// The simulated library refuses every hang-up with "access denied".
std::string RefusingHangUps() { return std::string(kDialScenario) + "[library]\nhangup_error=5\n"; }

constexpr wchar_t kHangUpRefused[] = L"VPN连接未能断开";

// "断开" whose hang-up the system refuses says so, leaves only "断开" to end the connection (a
// press that reaches "连接" dials nothing over it), and the next "断开" ends it once the system
// takes it.
TEST_F(ClientTest, ARefusedHangUpIsToldAndTheNextDisconnectEndsTheConnection)
{
    Launch(RefusingHangUps());
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    const std::string first = m_client->Calls("RasDial").back().Str("handle");

    ASSERT_TRUE(Click(main.disconnect));
    auto box = WaitMessageBox(Pid(), 15s);
    ASSERT_TRUE(box) << "the refused hang-up is not told";
    EXPECT_EQ(box->text.rfind(std::wstring(kHangUpRefused) + L"：", 0), 0u) << Utf8(box->text);
    EXPECT_GT(box->text.size(), std::wstring(kHangUpRefused).size() + 1) << "with the system's reason";
    EXPECT_EQ(Utf8(box->caption), Utf8(kClientTitle));
    ASSERT_TRUE(Answer(*box, IDOK));
    EXPECT_EQ(m_service->Requests("stopcheck.php").size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return main.StatusShows(kHangUpRefused); }, 5s));
    EXPECT_FALSE(main.StatusShows(text::kDisconnectedStatus));
    EXPECT_TRUE(IsEnabled(main.disconnect));
    EXPECT_FALSE(IsEnabled(main.connect));

    PostMessageW(main.connect, BM_CLICK, 0, 0);
    std::this_thread::sleep_for(testwait::Scaled(2s));
    EXPECT_EQ(m_client->Calls("RasDial").size(), 1u) << "dialled over the connection still up";
    EXPECT_EQ(m_service->Requests("ipcheck2.php").size(), 1u);
    EXPECT_TRUE(MessageBoxes(Pid()).empty());

    ASSERT_TRUE(WriteFileBytes(m_scratch.File(L"dial.ini"), kDialScenario));
    ASSERT_TRUE(Click(main.disconnect));
    ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect) && !IsEnabled(main.disconnect); }, 15s));
    EXPECT_TRUE(WaitFor([&] { return main.StatusShows(text::kDisconnectedStatus); }, 5s));
    const auto hangUps = m_client->Calls("RasHangUp");
    ASSERT_FALSE(hangUps.empty());
    EXPECT_EQ(hangUps.back().Str("handle"), first);
    EXPECT_EQ(hangUps.back().Num("result"), 0);
    EXPECT_EQ(m_service->Requests("stopcheck.php").size(), 1u) << "the end was reported once";
    EXPECT_TRUE(MessageBoxes(Pid()).empty());
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

// The close answered Yes with every hang-up refused: the refusal is told, then, before the program
// ends, that the connection stays up (named) and how it can be ended; no entry is left behind.
TEST_F(ClientTest, ACloseThatCannotEndTheConnectionTellsItBeforeTheProgramEnds)
{
    Launch(RefusingHangUps());
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    const std::string entry = m_client->Calls("RasDial").back().Str("entry");

    PostMessageW(main.window, WM_CLOSE, 0, 0);
    auto box = WaitMessageBox(Pid(), 15s);
    ASSERT_TRUE(box);
    EXPECT_EQ(Utf8(box->text), Utf8(text::kCloseWhileConnected));
    ASSERT_TRUE(Answer(*box, IDYES));
    box = WaitMessageBox(Pid(), 15s);
    ASSERT_TRUE(box) << "the refused hang-up is not told";
    EXPECT_EQ(box->text.rfind(std::wstring(kHangUpRefused) + L"：", 0), 0u) << Utf8(box->text);
    ASSERT_TRUE(Answer(*box, IDOK));
    box = WaitMessageBox(Pid(), 15s);
    ASSERT_TRUE(box) << "the program ended without telling the connection is still up";
    EXPECT_EQ(Utf8(box->text), "VPN连接未能断开，程序退出后该连接仍然保持（" + entry +
                                   "）。\r\n\r\n请在系统的“网络连接”中断开它，或重新启动电脑。");
    EXPECT_EQ(Utf8(box->caption), Utf8(kClientTitle));
    EXPECT_FALSE(m_client->Proc().WaitExit(1s)) << "ended under the message";
    ASSERT_TRUE(Answer(*box, IDOK));
    ExpectExit(0);
    EXPECT_EQ(m_service->Requests("stopcheck.php").size(), 1u);
    const auto book = PhonebookEntries();
    EXPECT_TRUE(std::find(book.begin(), book.end(), Wide(entry)) == book.end()) << "entry left";
}

// The end of the session with every hang-up refused: over well before the system ends the program
// (about five seconds on), and the entry deleted before any hang-up is tried.
TEST_F(ClientTest, TheSessionsEndWithRefusedHangUpsEndsSoonAndLeavesNoEntry)
{
    Launch(RefusingHangUps());
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    const std::string entry = m_client->Calls("RasDial").back().Str("entry");
    const size_t callsBefore = m_client->Calls().size();

    WindowQuery all;
    all.visible_only = false;
    const std::vector<HWND> windows = TopLevelWindows(Pid(), all);
    for (HWND window : windows) {
        DWORD_PTR agreed = 0;
        ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                        UINT(testwait::ScaledMs(5000)), &agreed));
    }
    const auto start = std::chrono::steady_clock::now();
    for (HWND window : windows)
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, UINT(testwait::ScaledMs(10000)), nullptr);
    ExpectExit(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testwait::Scaled(3500ms));
    EXPECT_EQ(m_service->Requests("stopcheck.php").size(), 1u);
    const auto book = PhonebookEntries();
    EXPECT_TRUE(std::find(book.begin(), book.end(), Wide(entry)) == book.end()) << "entry left";
    // In the library's log: the entry deleted before the first hang-up of the end.
    const std::vector<Json> calls = m_client->Calls();
    double deleted = -1, hungUp = -1;
    for (size_t i = callsBefore; i < calls.size(); ++i) {
        const std::string name = calls[i].Str("call");
        if (deleted < 0 && name.rfind("RasDeleteEntry", 0) == 0 && calls[i].Str("entry") == entry)
            deleted = calls[i].Num("ms");
        if (hungUp < 0 && name.rfind("RasHangUp", 0) == 0)
            hungUp = calls[i].Num("ms");
    }
    ASSERT_GE(deleted, 0) << "entry not deleted";
    ASSERT_GE(hungUp, 0) << "no hang-up tried";
    EXPECT_LE(deleted, hungUp);
}

// A node whose address is a blank or a tab is neither dialled nor echoed: both end with the
// message of a node without value.
TEST_F(ClientTest, ANodeWhoseAddressIsABlankIsNeitherDialledNorEchoed)
{
    ASSERT_EQ(m_service->LoadData("[account demo]\npassword = demo123\ninfo = 包月\ndial = issued\n"
                                  "dial_user = vpn_demo\ndial_password = vpn_demo_pw\n"
                                  "[area 大区]\n空白 = , ,1\n制表 = ,\t,1\n"),
              200);
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    HWND speed = FindControl(main.window, L"BUTTON", L"测速");
    ASSERT_NE(speed, nullptr) << Utf8(DescribeControls(main.window));
    for (const wchar_t* node : {L"空白", L"制表"}) {
        SCOPED_TRACE(Utf8(node));
        ASSERT_TRUE(ComboSelect(main.node, node));
        ASSERT_TRUE(Click(main.connect));
        ExpectBox(text::kNoNode);
        ASSERT_TRUE(WaitFor([&] { return IsEnabled(main.connect); }, 10s));
        ASSERT_TRUE(Click(speed));
        ExpectBox(text::kNoNode);
    }
    EXPECT_TRUE(m_service->Requests("ipcheck2.php").empty()) << "the blank address was echoed";
    EXPECT_TRUE(m_client->Calls("RasDial").empty());
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

// A close sent during "断开"'s report (an end-task does that) asks nothing and ends the program once
// the disconnect is over, its report whole.
TEST_F(ClientTest, ACloseDuringTheStopReportAsksNothingAndFollowsIt)
{
    ASSERT_EQ(m_service->LoadScenario("path=stopcheck.php delay=1500\n"), 200);
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_NO_FATAL_FAILURE(ConnectAndWait(main));
    ASSERT_TRUE(Click(main.disconnect));
    ASSERT_EQ(WaitRequests("stopcheck.php", 1, 15s).size(), 1u);
    ASSERT_TRUE(SendNotifyMessageW(main.window, WM_CLOSE, 0, 0));
    EXPECT_FALSE(WaitMessageBox(Pid(), 3s)) << "asked about a connection being ended";
    ExpectExit(0);
    const auto stops = m_service->Requests("stopcheck.php");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_FALSE(stops[0].dropped);
    EXPECT_FALSE(m_client->Calls("RasHangUp").empty());
}

TEST_F(ClientTest, ConnectingIsRefusedWhileTheBatchTestRuns)
{
    Launch();
    MainWindow main = LogInAsDemo();
    ASSERT_TRUE(main.Valid());
    ASSERT_TRUE(Click(main.batch));
    ASSERT_TRUE(WaitFor([&] { return TextOf(main.batch) == text::kBatchStop; }, 10s));
    // Refused before anything changes: the window stays as the running test has it.
    ASSERT_TRUE(Click(main.connect));
    ExpectBox(text::kStopPingFirst);
    EXPECT_TRUE(m_client->Calls("RasDial").empty());
    EXPECT_TRUE(m_service->Requests("ipcheck2.php").empty());
    EXPECT_TRUE(IsEnabled(main.connect));
    EXPECT_FALSE(IsEnabled(main.disconnect));
    EXPECT_EQ(TextOf(main.batch), text::kBatchStop);
    ASSERT_TRUE(Click(main.batch));
    ASSERT_TRUE(WaitFor([&] { return TextOf(main.batch) == text::kBatch; }, 10s));
    PostMessageW(main.window, WM_CLOSE, 0, 0);
    ExpectExit(0);
}

} // namespace
} // namespace e2e
