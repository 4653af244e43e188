// The service over loopback with a real HTTP client: both hosts, both ports, the control port's
// scenarios, log and sessions, bad input and a clean stop.
#include "sim/service/server.h"

#include "sim/service/httplib_include.h"
#include "sim/service/scenario.h"
#include "sim/service/text936.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace sim::service {
namespace {

// Starts a Server on loopback, on ports the system picks, and drives it with httplib clients. For
// each ServerTest the fixture parses kData into a Service, puts a Server over it and stops that
// server afterwards. App and AppPost send what the application would send, while Control loads
// scenarios or data and reads back the sessions and the log. Their answers come wrapped in a
// Reply, which can be asked whether anything arrived before it is read. Tests with a held reply
// run the client on a second thread and wait for the log to show the request before they stop
// anything. The ServerStart tests build their own servers, for a port conflict and for the
// shutdown request.
const char* const kHost = "127.0.0.1";
const char* const kFallback = "127.0.0.2";

// The accounts differ in how they dial: demo has dial=issued with credentials of its own, while
// own has no dial line and gets kDialWithLoginMarker from ipcheck2.php. Tests compare replies with
// these values, so a change here changes what they expect.
const char* const kData =
    "[account demo]\npassword=demo123\ninfo=包月用户\ndial=issued\ndial_user=vu\ndial_password=vp\n"
    "[account own]\npassword=own123\n"
    "[area 华东]\n节点1=127.0.0.11,98%,1\n";

// A reply that may not have come. Reading one that did not fails the test with the reason, and reads
// an empty response of status -1, instead of crashing the test program.
class Reply {
public:
    // The text in what serves only the failure message, so it should tell one request from another
    // within a test.
    Reply(httplib::Result result, std::string what) : m_result(std::move(result)), m_what(std::move(what)) {}
    // Asks whether an answer came without failing the test, which is what tests that expect no
    // answer need.
    explicit operator bool() const { return bool(m_result); }
    httplib::Error error() const { return m_result.error(); }
    // Returns the real response if there is one. Otherwise it records a non-fatal failure and
    // returns m_none, so the comparison that follows fails as well but the test goes on, and a
    // thread it has started can still be joined.
    const httplib::Response* operator->() const {
        if (m_result)
            return &m_result.value();
        ADD_FAILURE() << "no reply to " << m_what << ": " << httplib::to_string(m_result.error());
        return &m_none;
    }

private:
    httplib::Result m_result;
    std::string m_what;
    // Status -1 is no HTTP status, so a comparison with an expected status cannot pass by
    // accident.
    httplib::Response m_none = [] {
        httplib::Response none;
        none.status = -1;
        return none;
    }();
};

// Bounds of the quiet machine, in milliseconds, stretched by the machine's load.
int Ms(int quiet) { return testwait::ScaledMs(quiet); }

// A reply held back for a quiet-machine time, stretched as far as a scenario allows a hold.
std::string HeldMs(int quiet) { return std::to_string(std::min(Ms(quiet), Scenario::kMaxDelayMs)); }

// Until the service has logged a request (it logs one before holding its reply back).
template <class Log>
void UntilLogged(Log log) {
    EXPECT_TRUE(testwait::Eventually([&] { return !log().empty(); })) << "no request was logged";
}

class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        ServerOptions options;
        options.host = kHost;
        options.fallback_host = kFallback;
        // Port 0 lets the system choose a free port, so test programs can run side by side. The
        // real numbers are known only after Start, which is why the helpers ask the server for
        // them.
        options.app_port = 0;
        options.content_port = 0;
        options.control_port = 0;
        server = std::make_unique<Server>(service, options);
        server->Start();
        // Fatal checks here skip the test body, but GoogleTest still calls TearDown.
        ASSERT_GT(server->AppPort(), 0);
        ASSERT_NE(server->AppPort(), server->ContentPort());
    }
    // StopCutsAPendingDelayShort has already stopped the server when this runs, so Stop has to
    // bear being called twice.
    void TearDown() override { server->Stop(); }

    // The read time-out is given as on a quiet machine; both time-outs stretch with the load.
    std::unique_ptr<httplib::Client> Client(const char* host, int port, int read_timeout_ms = 5000) {
        auto client = std::make_unique<httplib::Client>(host, port);
        const int connect_ms = Ms(2000);
        read_timeout_ms = Ms(read_timeout_ms);
        // httplib takes seconds and microseconds. A scaled 2500 ms becomes 2 s and 500 * 1000 =
        // 500000 µs.
        client->set_connection_timeout(connect_ms / 1000, (connect_ms % 1000) * 1000);
        client->set_read_timeout(read_timeout_ms / 1000, (read_timeout_ms % 1000) * 1000);
        return client;
    }
    // The port is the same for both hosts; only the address decides which listener answers.
    Reply App(const char* path, const char* host = kHost) {
        return {Client(host, server->AppPort())->Get(path), std::string("GET ") + host + path};
    }
    Reply AppPost(const char* path, const std::string& body, const char* host = kHost) {
        return {Client(host, server->AppPort())->Post(path, body, "application/x-www-form-urlencoded"),
                std::string("POST ") + host + path};
    }
    // A method other than GET or DELETE is sent as POST, and only then is the body used.
    Reply Control(const char* method, const char* path, const std::string& body = {}) {
        auto client = Client(kHost, server->ControlPort());
        const std::string m = method;
        const std::string what = "control " + m + " " + path;
        if (m == "GET") return {client->Get(path), what};
        if (m == "DELETE") return {client->Delete(path), what};
        return {client->Post(path, body, "text/plain"), what};
    }
    // With clear set, one request both reads and empties the log. A failed fetch gives a non-empty
    // text, so it cannot pass for an empty log in a comparison with "".
    std::string Log(bool clear = false) {
        auto res = Control("GET", clear ? "/log?clear=1" : "/log");
        return res ? res->body : "<no answer>";
    }

    // Declared before the server, so it is destroyed after the server that was built on it.
    Service service{ServiceData::Parse(kData)};
    std::unique_ptr<Server> server;
};

// Runs one whole client session against each host in turn: probe, login, node list, dial
// credentials, status report, sign-off and pages. The expected answers are the same on both.
TEST_F(ServerTest, EveryEndpointAnswersOnBothHosts) {
    for (const char* host : {kHost, kFallback}) {
        SCOPED_TRACE(host);
        auto probe = App("/zirovadi/useradmin/netcheck.php", host);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->body, "1");

        auto login = AppPost("/zirovadi/useradmin/usercheck.php", "UserID=demo&Upassword=demo123", host);
        ASSERT_TRUE(login);
        // The data is written in UTF-8, but the reply goes out in code page 936, so the comparison
        // is made on converted bytes.
        EXPECT_EQ(login->body, ToCodePage936(u"包月用户"));
        EXPECT_EQ(login->get_header_value("Content-Type"), kTextType);
        // A refused login is told by the body alone; BadInputGetsAClearErrorAndTheServiceGoesOn
        // covers the requests that get an error status.
        EXPECT_EQ(AppPost("/zirovadi/useradmin/usercheck.php", "UserID=demo&Upassword=x", host)->body, "error");

        auto list = App("/zirovadi/useradmin/vpnlist.php", host);
        ASSERT_TRUE(list);
        // The list is sent with CR LF line ends although kData has plain line feeds.
        EXPECT_EQ(list->body, ToCodePage936(u"[华东]\r\n节点1=127.0.0.11,98%,1\r\n"));

        EXPECT_EQ(AppPost("/zirovadi/useradmin/ipcheck2.php", "serverip=127.0.0.11&username=demo", host)->body,
                  "vu" + std::string(kCredentialSeparator) + "vp");
        EXPECT_EQ(AppPost("/zirovadi/useradmin/ipcheck2.php", "serverip=127.0.0.11&username=own", host)->body,
                  kDialWithLoginMarker);

        std::string report = std::string("serverip=127.0.0.11&clientip=10.0.0.2&uniqueid=U-") + host +
                             "&username=own&xmitdata=1&recvdata=2&onlinetime=3";
        EXPECT_EQ(AppPost("/zirovadi/useradmin/statuscheck2.php", report, host)->body, "ok");
        EXPECT_EQ(AppPost("/zirovadi/useradmin/stopcheck.php", report, host)->body, "ok");

        EXPECT_EQ(App("/zirovadi/useradmin/user_self_new.php", host)->status, 200);
        EXPECT_EQ(App("/zirovadi/useradmin/", host)->status, 200);
        auto folder = App("/zirovadi/useradmin", host);
        ASSERT_TRUE(folder);
        // httplib does not follow redirects unless told to, so the 301 itself is visible here.
        EXPECT_EQ(folder->status, 301);
        EXPECT_EQ(folder->get_header_value("Location"), "/zirovadi/useradmin/");

        for (const char* page : {"/divezevor2011/top.htm", "/divezevor2011/news.htm", "/divezevor2011/about.htm",
                                 "/divezevor2011/help.htm"}) {
            auto res = Client(host, server->ContentPort())->Get(page);
            ASSERT_TRUE(res) << page;
            EXPECT_EQ(res->status, 200) << page;
            EXPECT_EQ(res->get_header_value("Content-Type"), kHtmlType);
            // The page names its own character set in its markup, besides the Content-Type header
            // checked above.
            EXPECT_NE(res->body.find("charset=gb2312"), std::string::npos);
        }
    }
}

// Sessions are shared by both hosts. "second" reports through the fallback host, and the next
// report of "first" on the default host gets the marker, because both carry the user name demo.
TEST_F(ServerTest, ASecondLoginElsewhereGetsTheOlderSessionTheMarker) {
    auto report = [](const char* id) {
        return std::string("serverip=127.0.0.11&clientip=&uniqueid=") + id +
               "&username=demo&xmitdata=10&recvdata=20&onlinetime=4000";
    };
    EXPECT_EQ(AppPost("/zirovadi/useradmin/statuscheck2.php", report("first"))->body, "ok");
    EXPECT_EQ(AppPost("/zirovadi/useradmin/statuscheck2.php", report("second"), kFallback)->body, "ok");
    EXPECT_EQ(AppPost("/zirovadi/useradmin/statuscheck2.php", report("first"))->body, kLoggedInElsewhereMarker);

    auto sessions = Control("GET", "/sessions");
    ASSERT_TRUE(sessions);
    // One long search string also fixes the order of the fields. The count is 2 because "first"
    // reported twice, and the report that was answered with the marker is one of them.
    EXPECT_NE(sessions->body.find("\"uniqueid\":\"first\",\"username\":\"demo\",\"serverip\":\"127.0.0.11\","
                                  "\"clientip\":\"\",\"host\":\"127.0.0.1\",\"state\":\"superseded\","
                                  "\"xmitdata\":10,\"recvdata\":20,\"onlinetime\":4000,\"reports\":2"),
              std::string::npos)
        << sessions->body;
    EXPECT_NE(sessions->body.find("\"uniqueid\":\"second\""), std::string::npos);
    EXPECT_EQ(Control("DELETE", "/sessions")->status, 200);
    EXPECT_EQ(Control("GET", "/sessions")->body, "");
}

TEST_F(ServerTest, LogRecordsRequestsBeforeTheyAreAnsweredAndClearsOnRequest) {
    // In this body %E5%BC%A0 is the UTF-8 form of 张 and %26 is an ampersand inside the password.
    // The log must show the body as sent and the fields unescaped.
    AppPost("/zirovadi/useradmin/usercheck.php", "UserID=%E5%BC%A0&Upassword=a%26b", kFallback);
    std::string log = Log(true);
    EXPECT_NE(log.find("\"host\":\"127.0.0.2\",\"port\":" + std::to_string(server->AppPort()) +
                       ",\"method\":\"POST\",\"path\":\"/zirovadi/useradmin/usercheck.php\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[\"Content-Type\",\"application/x-www-form-urlencoded\"]"), std::string::npos);
    EXPECT_NE(log.find("\"body\":\"UserID=%E5%BC%A0&Upassword=a%26b\""), std::string::npos);
    EXPECT_NE(log.find("\"fields\":[[\"UserID\",\"张\"],[\"Upassword\",\"a&b\"]]"), std::string::npos);
    // LOCAL_ADDR is an entry that httplib's server can add to the request headers itself; the log
    // is to show what the client sent.
    EXPECT_EQ(log.find("LOCAL_ADDR"), std::string::npos);
    // One newline means one entry: the control request that fetched the log did not add itself to
    // it.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(Log(), "");

    App("/zirovadi/useradmin/netcheck.php");
    EXPECT_EQ(Control("DELETE", "/log")->status, 200);
    EXPECT_EQ(Log(), "");
}

// Rules are matched by host, path and call number. The first rule applies to one call on one host,
// the second to all calls of usercheck.php on either host.
TEST_F(ServerTest, ScenarioReplacesAnswersByHostAndCall) {
    auto loaded = Control("POST", "/scenario",
                          "# the default host's probe answers with a line break once\n"
                          "host=127.0.0.1 path=netcheck.php call=1 body=1%0D%0A\n"
                          "path=usercheck.php status=503 text=%E7%BB%B4%E6%8A%A4\n");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->status, 200);
    // The scenario comes back as the text that was loaded, comment line included.
    EXPECT_EQ(Control("GET", "/scenario")->body.find("# the default host"), 0u);

    // Call 1 on the default host matches and %0D%0A becomes CR LF. The fallback host does not
    // match the rule's host, and the default host's second call is past call=1, so both get the
    // plain answer.
    EXPECT_EQ(App("/zirovadi/useradmin/netcheck.php")->body, "1\r\n");
    EXPECT_EQ(App("/zirovadi/useradmin/netcheck.php", kFallback)->body, "1");
    EXPECT_EQ(App("/zirovadi/useradmin/netcheck.php")->body, "1");
    auto busy = AppPost("/zirovadi/useradmin/usercheck.php", "UserID=demo&Upassword=demo123");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    // A rule's text= is UTF-8 that is converted to code page 936.
    EXPECT_EQ(busy->body, ToCodePage936(u"维护"));
    // The log writes reply bytes one by one, so two characters show as four escapes. The rule
    // number is the line in the scenario: 3, with the comment line counted, though this is the
    // second rule.
    EXPECT_NE(Log().find("\"status\":503,\"reply\":\"\\u00ce\\u00ac\\u00bb\\u00a4\",\"rule\":3"), std::string::npos);

    EXPECT_EQ(Control("DELETE", "/scenario")->status, 200);
    EXPECT_EQ(AppPost("/zirovadi/useradmin/usercheck.php", "UserID=demo&Upassword=demo123")->status, 200);
}

TEST_F(ServerTest, AMalformedScenarioIsRefusedWithItsLineAndTheOldOneStays) {
    ASSERT_EQ(Control("POST", "/scenario", "path=netcheck.php status=500\n")->status, 200);
    auto refused = Control("POST", "/scenario", "path=netcheck.php status=500\npath=x status=abc\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "line 2: status must be 100 to 599\n");
    EXPECT_EQ(App("/zirovadi/useradmin/netcheck.php")->status, 500);
}

TEST_F(ServerTest, DelayBeyondTheClientsReadTimeoutFailsThatCallOnly) {
    // The delay and the client's read time-out stretch alike with the load.
    ASSERT_EQ(Control("POST", "/scenario", "path=ipcheck2.php call=1 delay=" + std::to_string(Ms(1500)) + "\n")->status, 200);
    // The 500 is scaled inside Client and the 1500 by Ms above, so the delay stays about three
    // times the client's patience.
    auto client = Client(kHost, server->AppPort(), 500);
    auto timed_out = client->Post("/zirovadi/useradmin/ipcheck2.php", "serverip=1&username=own",
                                  "application/x-www-form-urlencoded");
    EXPECT_FALSE(timed_out);
    // The call that timed out has used up call=1, so this one is answered normally and at once.
    auto second = AppPost("/zirovadi/useradmin/ipcheck2.php", "serverip=1&username=own");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, kDialWithLoginMarker);
}

// The client sees a drop as no reply at all, while the log keeps the request and marks it dropped.
TEST_F(ServerTest, DropClosesTheConnectionBeforeTheReplyIsComplete) {
    ASSERT_EQ(Control("POST", "/scenario", "path=vpnlist.php call=1 drop\n")->status, 200);
    EXPECT_FALSE(App("/zirovadi/useradmin/vpnlist.php"));
    EXPECT_TRUE(App("/zirovadi/useradmin/vpnlist.php"));
    EXPECT_NE(Log().find("\"dropped\":true"), std::string::npos);
}

TEST_F(ServerTest, RefusingOrSilencingAPortDoesNotWaitForItsHeldReplies) {
    // The replies are held far longer than the stop may take, both stretched alike with the load.
    const std::string hold = HeldMs(20000);
    // One scenario holds the reply back, the next one stops the port. The pairs cover a delayed
    // reply with a refusing port and a trickled reply with a silent one.
    struct Case {
        std::string hold;
        const char* stop;
    } cases[] = {
        {"path=netcheck.php delay=" + hold + "\n", "host=127.0.0.1 port=app refuse\n"},
        {"path=netcheck.php trickle=" + hold + "\n", "host=127.0.0.1 port=app silent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        ASSERT_EQ(Control("POST", "/scenario", c.hold)->status, 200);
        // Empties the log so that UntilLogged below waits for this round's request and is not
        // satisfied by an entry of the round before.
        Log(true);
        // Starts as true, so the final check passes only if the thread really ran and got no
        // proper answer. It is read after the join, so it needs no lock.
        bool answered = true;
        std::thread held([&] {
            // The client waits 30 s against a hold of at most 20 s before scaling, so it is not
            // meant to be the client that gives up first.
            auto res = Client(kHost, server->AppPort(), 30000)->Get("/zirovadi/useradmin/netcheck.php");
            answered = res && res->body == "1";
        });
        // The request must have reached the service before the port is stopped; otherwise the
        // client would just fail to connect and no held reply would be tested.
        UntilLogged([&] { return Log(); });
        const auto start = std::chrono::steady_clock::now();
        // Only the control call is timed: it must return within 3 s, not after the 20 s hold, both
        // before scaling.
        auto stopped = Control("POST", "/scenario", c.stop);
        const auto took = std::chrono::steady_clock::now() - start;
        // Joins before the fatal check below, because leaving the function with a joinable
        // std::thread ends the program.
        held.join();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->status, 200);
        EXPECT_LT(took, std::chrono::milliseconds(Ms(3000)));
        EXPECT_FALSE(answered) << "a stopped port sends no held reply";
        EXPECT_NE(Log().find("\"dropped\":true"), std::string::npos) << Log();
        // Lets the port answer again, which the next case needs for its own request.
        ASSERT_EQ(Control("DELETE", "/scenario")->status, 200);
    }
    EXPECT_TRUE(App("/zirovadi/useradmin/netcheck.php"));
}

// The rule names one host and one port, so the fallback host and the content port must go on
// answering. The control port's index page shows the state as "(refusing)".
TEST_F(ServerTest, RefusedHostStopsListeningUntilTheScenarioGoes) {
    ASSERT_EQ(Control("POST", "/scenario", "host=127.0.0.1 port=app refuse\n")->status, 200);
    auto refused = App("/zirovadi/useradmin/netcheck.php");
    ASSERT_FALSE(refused);
    // This error means that no connection could be made, unlike a drop, where the connection is
    // accepted first.
    EXPECT_EQ(refused.error(), httplib::Error::Connection);
    EXPECT_TRUE(App("/zirovadi/useradmin/netcheck.php", kFallback));
    EXPECT_TRUE(Client(kHost, server->ContentPort())->Get("/divezevor2011/news.htm"));
    EXPECT_NE(Control("GET", "/")->body.find("app http://127.0.0.1:" + std::to_string(server->AppPort()) +
                                             " (refusing)"),
              std::string::npos);

    ASSERT_EQ(Control("DELETE", "/scenario")->status, 200);
    auto back = App("/zirovadi/useradmin/netcheck.php");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, "1");
}

// Sends bodies that fail at different stages: form parsing, UTF-8 decoding, a missing field, an
// unknown path and the size limit. A last probe shows that the server still answers.
TEST_F(ServerTest, BadInputGetsAClearErrorAndTheServiceGoesOn) {
    struct Case {
        const char* path;
        // A std::string and not a char pointer, because the first body starts with a NUL byte and
        // needs its length of 3 given. Its percent sign is at offset 2, counted from 0, as the
        // error says.
        std::string body;
        int status;
        const char* reply;
    } cases[] = {
        {"/zirovadi/useradmin/usercheck.php", std::string("\x00\xFF%", 3), 400,
         "bad request: body is not a form: malformed percent escape at byte 2\n"},
        {"/zirovadi/useradmin/usercheck.php", "UserID=%FF&Upassword=x", 400,
         "bad request: body is not a form: field at byte 0 is not UTF-8 once unescaped\n"},
        {"/zirovadi/useradmin/statuscheck2.php", "garbage", 400, "bad request: missing field serverip\n"},
        {"/no/such/page.php", "", 404, "not found: /no/such/page.php\n"},
        {"/zirovadi/useradmin/usercheck.php", std::string(200 * 1024, 'x'), 413, "request body too large\n"},
    };
    for (const auto& c : cases) {
        auto res = AppPost(c.path, c.body);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        EXPECT_EQ(res->body, c.reply) << c.path;
    }
    std::string log = Log();
    // A body refused for its size, here 200 * 1024 = 204800 bytes, is logged too.
    EXPECT_NE(log.find("\"status\":413"), std::string::npos) << log;
    EXPECT_NE(log.find("\"form_error\":\"malformed percent escape at byte 2\""), std::string::npos);

    auto fine = App("/zirovadi/useradmin/netcheck.php");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->body, "1");
}

// Posted data is checked before it is used, and the refusal names the account at fault.
TEST_F(ServerTest, ControlReplacesTheDataAndRefusesABadFile) {
    auto bad = Control("POST", "/data", "[account x]\nstate=ok\n");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, "account \"x\" has no password\n");
    ASSERT_EQ(Control("POST", "/data", "[account x]\npassword=y\ninfo=z\n")->status, 200);
    EXPECT_EQ(AppPost("/zirovadi/useradmin/usercheck.php", "UserID=x&Upassword=y")->body, "z");
    // The new data replaces the old as a whole: it has no area section, so the node list is empty
    // and 华东 is gone.
    EXPECT_EQ(App("/zirovadi/useradmin/vpnlist.php")->body, "");
}

TEST_F(ServerTest, StopCutsAPendingDelayShort) {
    // The delay and the client's patience are far beyond the stop's bound, all stretched alike.
    ASSERT_EQ(Control("POST", "/scenario", "path=netcheck.php delay=" + HeldMs(60000) + "\n")->status, 200);
    // The reply is ignored; the thread only keeps a request pending while Stop runs.
    std::thread waiting([this] { Client(kHost, server->AppPort(), 30000)->Get("/zirovadi/useradmin/netcheck.php"); });
    UntilLogged([&] { return Log(); });
    auto start = std::chrono::steady_clock::now();
    server->Stop();
    waiting.join();
    // The time includes the join, so the client must be released as well. Its own time-out of 30 s
    // is longer than the 10 s bound and cannot make the test pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(Ms(10000)));
}

// Takes the port that the system gave the first server and asks for it again with a second one.
// The error must name both address and port.
TEST(ServerStart, APortInUseIsNamedInTheError) {
    Service service;
    ServerOptions options;
    options.host = kHost;
    options.app_port = 0;
    options.content_port = 0;
    options.control_port = 0;
    Server first(service, options);
    first.Start();

    options.app_port = first.AppPort();
    Server second(service, options);
    try {
        second.Start();
        // Reached only if the second Start returned without throwing.
        ADD_FAILURE() << "bound a port in use";
    } catch (const EServer& e) {
        EXPECT_EQ(std::string(e.what()), "cannot listen on 127.0.0.1:" + std::to_string(first.AppPort()));
    }
    // The failed start left nothing listening; the first server still answers.
    httplib::Client client(kHost, first.AppPort());
    client.set_read_timeout(std::chrono::milliseconds(Ms(5000)));
    EXPECT_TRUE(client.Get("/zirovadi/useradmin/netcheck.php"));
}

// Covers both results of the wait: false when the time runs out, true once /shutdown has been
// posted.
TEST(ServerStart, ShutdownRequestWakesTheWaiter) {
    Service service;
    ServerOptions options;
    options.host = kHost;
    options.app_port = 0;
    options.content_port = 0;
    options.control_port = 0;
    Server server(service, options);
    server.Start();
    // Not scaled: nothing has asked for a shutdown yet, so a slow machine cannot change the
    // result.
    EXPECT_FALSE(server.WaitForShutdownRequest(std::chrono::milliseconds(10)));
    httplib::Client control(kHost, server.ControlPort());
    control.set_read_timeout(std::chrono::milliseconds(Ms(5000)));
    auto res = control.Post("/shutdown", "", "text/plain");
    ASSERT_TRUE(res);
    // The wait begins after /shutdown was answered, so a request made before anyone waits must
    // still be seen.
    EXPECT_TRUE(server.WaitForShutdownRequest(std::chrono::milliseconds(Ms(5000))));
}

} // namespace
} // namespace sim::service
