// Request handling apart from sockets: every endpoint, the scenario and the log.
#include "sim/service/service.h"

#include "sim/service/text936.h"

#include <gtest/gtest.h>

namespace sim::service {
namespace {

// Feeds hand-built requests to Service::Handle and checks the reply it returns, with no server or
// network involved. The fixture parses kData and gives the service a clock that reads the member
// now, so tests set the time themselves and can expect exact figures. Get and Post go through
// Send, which fills in the Request. State that outlasts a request, such as sessions, scenario call
// counts and the log, is kept in the service and read back through Sessions() and Log(), so the
// order of requests within a test matters.
const char* const kData =
    "[account demo]\npassword=demo123\ninfo=包月用户\ndial=issued\ndial_user=vu\ndial_password=vp\n"
    "[account own]\npassword=own&1\ndial=own\n"
    "[account 张三]\npassword=密码\n"
    "[account old]\npassword=x\nstate=expire\n"
    "[account spent]\npassword=x\nstate=useup\n"
    "[area 华东]\n节点1=1.2.3.4,98%,1\n节点2=5.6.7.8,95%,0\n"
    "[page about.htm]\n<p>自定义</p>\n";

class ServiceTest : public testing::Test {
protected:
    // The clock is a lambda over this, so assigning to now in a test takes effect at the service's
    // next reading.
    ServiceTest() : service(ServiceData::Parse(kData), [this] { return now; }) {}

    Reply Get(const std::string& path, Port port = Port::App, const std::string& host = "127.0.0.1") {
        return Send("GET", path, "", port, host);
    }
    Reply Post(const std::string& path, const std::string& body, const std::string& host = "127.0.0.1") {
        return Send("POST", path, body, Port::App, host);
    }
    // The form Content-Type goes with GET requests too, and the port numbers 8000 and 8001 are
    // only values for the log, since nothing listens on them.
    Reply Send(const std::string& method, const std::string& path, const std::string& body, Port port,
               const std::string& host) {
        Request r;
        r.host = host;
        r.port_number = port == Port::App ? 8000 : 8001;
        r.port = port;
        r.method = method;
        r.path = path;
        r.body = body;
        r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        return service.Handle(r);
    }
    // Builds a complete report in which the id, the user and the bytes sent can vary. A changed
    // sent value lets a test see which report a session took its figures from.
    static std::string Report(const std::string& id, const std::string& user, const std::string& sent = "10") {
        return "serverip=1.2.3.4&clientip=10.0.0.2&uniqueid=" + id + "&username=" + user + "&xmitdata=" + sent +
               "&recvdata=20&onlinetime=4000";
    }

    // Declared before service, because members are initialised in this order and the clock must
    // have a value when the service is built. Logged times count from that moment: 1000 here is
    // time 0.
    int64_t now = 1000;
    Service service;
};

TEST_F(ServiceTest, HostProbeAnswersExactlyOne) {
    Reply r = Get("/zirovadi/useradmin/netcheck.php");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "1");
}

// Known and unknown accounts all get status 200; the body alone carries the verdict. An empty body
// is a success too: it is the info of an account that has none, such as own.
TEST_F(ServiceTest, AccountCheckAnswersByAccountState) {
    struct Case {
        const char* body;
        // An unknown name and a wrong password give the same "error", and DEMO fails because names
        // are compared with their case. The expire and useup accounts are given their right
        // password and answer with their state.
        std::string reply;
    } cases[] = {
        {"UserID=demo&Upassword=demo123", ToCodePage936(u"包月用户")},
        {"UserID=demo&Upassword=wrong", "error"},
        {"UserID=nobody&Upassword=demo123", "error"},
        {"UserID=DEMO&Upassword=demo123", "error"},
        {"UserID=old&Upassword=x", "expire"},
        {"UserID=spent&Upassword=x", "useup"},
        {"UserID=own&Upassword=own%261", ""},  // the escaped "&" of a mended client
        {"UserID=own&Upassword=own&1", "error"},  // an unescaped "&" cuts the password short
        {"UserID=%E5%BC%A0%E4%B8%89&Upassword=%E5%AF%86%E7%A0%81", ""},
    };
    for (const auto& c : cases) {
        Reply r = Post("/zirovadi/useradmin/usercheck.php", c.body);
        EXPECT_EQ(r.status, 200) << c.body;
        EXPECT_EQ(r.body, c.reply) << c.body;
    }
}

// Each area becomes a bracketed heading followed by its node lines in the order of the data, with
// CR LF after every line, the last included.
TEST_F(ServiceTest, NodeListIsTheDataFilesAreasInCodePage936) {
    Reply r = Get("/zirovadi/useradmin/vpnlist.php");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, ToCodePage936(u"[华东]\r\n节点1=1.2.3.4,98%,1\r\n节点2=5.6.7.8,95%,0\r\n"));
    EXPECT_EQ(r.content_type, kTextType);
}

// Here an expired account gets the plain "error", not the "expire" that usercheck.php gives it.
TEST_F(ServiceTest, DialCredentialsFollowTheAccount) {
    std::string issued = "vu" + std::string(kCredentialSeparator) + "vp";
    struct Case {
        const char* body;
        std::string reply;
    } cases[] = {
        {"serverip=1.2.3.4&username=demo", issued},
        {"serverip=1.2.3.4&username=%20demo%20", issued},  // sent untrimmed, as typed
        {"serverip=1.2.3.4&username=own", std::string(kDialWithLoginMarker)},
        {"serverip=1.2.3.4&username=nobody", "error"},
        {"serverip=1.2.3.4&username=old", "error"},
    };
    for (const auto& c : cases) EXPECT_EQ(Post("/zirovadi/useradmin/ipcheck2.php", c.body).body, c.reply) << c.body;
}

// Session A is opened, B takes over for the same user through another host, and A's next report
// gets the marker. B then signs off with stopcheck.php.
TEST_F(ServiceTest, ReportsTrackSessionsAndTellTheOlderLoginOfTheNewerOne) {
    EXPECT_EQ(Post("/zirovadi/useradmin/statuscheck2.php", Report("A", "demo")).body, "ok");
    now = 5000;
    EXPECT_EQ(Post("/zirovadi/useradmin/statuscheck2.php", Report("B", "demo"), "127.0.0.2").body, "ok");
    EXPECT_EQ(Post("/zirovadi/useradmin/statuscheck2.php", Report("A", "demo", "99")).body,
              kLoggedInElsewhereMarker);
    EXPECT_EQ(Post("/zirovadi/useradmin/stopcheck.php", Report("B", "demo", "77"), "127.0.0.2").body, "ok");
    // A report for an unknown account is refused and opens no session, so the snapshot below holds
    // two.
    EXPECT_EQ(Post("/zirovadi/useradmin/statuscheck2.php", Report("C", "nobody")).body, "error");

    auto sessions = service.Sessions().Snapshot();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].unique_id, u"A");
    EXPECT_EQ(sessions[0].state, SessionState::Superseded);
    // The report answered with the marker still updated the figures, from 10 to 99.
    EXPECT_EQ(sessions[0].sent, 99u);
    EXPECT_EQ(sessions[0].started_ms, 0);
    EXPECT_EQ(sessions[1].state, SessionState::Stopped);
    EXPECT_EQ(sessions[1].sent, 77u);
    EXPECT_EQ(sessions[1].host, "127.0.0.2");
    // The start is the time of the first report, counted from the service's own start: 5000 - 1000
    // = 4000. The reported onlinetime, also 4000, is not subtracted, or this would be 0.
    EXPECT_EQ(sessions[1].started_ms, 4000);
}

// The two ports serve separate sets of paths, so a path that is good on one is a 404 on the other.
// A page section in the data takes the place of the built-in page of that name.
TEST_F(ServiceTest, PagesOfBothPorts) {
    struct Case {
        Port port;
        const char* path;
        int status;
        const char* contains;  // UTF-8, compared after conversion
    } cases[] = {
        {Port::Content, "/divezevor2011/top.htm", 200, "<html>"},
        {Port::Content, "/divezevor2011/news.htm", 200, "公告"},
        {Port::Content, "/divezevor2011/help.htm", 200, "帮助中心"},
        {Port::Content, "/divezevor2011/about.htm", 200, "自定义"},  // the data file's page
        {Port::App, "/zirovadi/useradmin/user_self_new.php", 200, "注册帐户"},
        {Port::App, "/zirovadi/useradmin/", 200, "帐户管理"},
        {Port::App, "/zirovadi/useradmin", 301, "moved"},
        {Port::App, "/divezevor2011/news.htm", 404, "not found"},      // content on the wrong port
        {Port::Content, "/zirovadi/useradmin/netcheck.php", 404, "not found"},
        {Port::Content, "/divezevor2011/", 404, "not found"},
        {Port::Content, "/divezevor2011/../etc/passwd", 404, "not found"},
    };
    for (const auto& c : cases) {
        Reply r = Get(c.path, c.port);
        EXPECT_EQ(r.status, c.status) << c.path;
        // The expected text goes from UTF-8 to code page 936 before the search, because the body
        // holds converted bytes.
        EXPECT_NE(r.body.find(ToCodePage936(core::FromUtf8(c.contains))), std::string::npos) << c.path;
    }
    // The folder without its final slash is answered with a redirect to the path with it.
    EXPECT_EQ(Get("/zirovadi/useradmin").headers, (HeaderList{{"Location", "/zirovadi/useradmin/"}}));
    EXPECT_EQ(Get("/divezevor2011/news.htm", Port::Content).content_type, kHtmlType);
}

// Each refusal has an exact text that names the first thing wrong. The serverip and clientip
// fields must be present but may be empty, whereas an empty uniqueid is refused.
TEST_F(ServiceTest, BadRequestsGetAStatusAndAReason) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        // The number cases sit at the edges: 4294967296 is 2^32, one more than 32 bits hold, -1
        // has a sign, and 1.5 is not a whole number. In the body that is no form, the first
        // percent sign is at offset 2, counted from 0.
        int status;
        const char* reply;
    } cases[] = {
        {"GET", "/nowhere", "", 404, "not found: /nowhere\n"},
        {"GET", "/zirovadi/useradmin/usercheck.php", "", 405, "method not allowed; use POST\n"},
        {"POST", "/zirovadi/useradmin/netcheck.php", "", 405, "method not allowed; use GET\n"},
        {"POST", "/zirovadi/useradmin/usercheck.php", "UserID=demo", 400, "bad request: missing field Upassword\n"},
        {"POST", "/zirovadi/useradmin/usercheck.php", "\x01\x02%%%", 400,
         "bad request: body is not a form: malformed percent escape at byte 2\n"},
        {"POST", "/zirovadi/useradmin/ipcheck2.php", "serverip=1", 400, "bad request: missing field username\n"},
        {"POST", "/zirovadi/useradmin/statuscheck2.php",
         "serverip=&clientip=&uniqueid=&username=demo&xmitdata=1&recvdata=1&onlinetime=1", 400,
         "bad request: uniqueid is empty\n"},
        {"POST", "/zirovadi/useradmin/statuscheck2.php",
         "serverip=&clientip=&uniqueid=A&username=demo&xmitdata=4294967296&recvdata=1&onlinetime=1", 400,
         "bad request: xmitdata is not an unsigned 32-bit number\n"},
        {"POST", "/zirovadi/useradmin/stopcheck.php",
         "serverip=&clientip=&uniqueid=A&username=demo&xmitdata=1&recvdata=-1&onlinetime=1", 400,
         "bad request: recvdata is not an unsigned 32-bit number\n"},
        {"POST", "/zirovadi/useradmin/stopcheck.php",
         "serverip=&clientip=&uniqueid=A&username=demo&xmitdata=1&recvdata=1&onlinetime=1.5", 400,
         "bad request: onlinetime is not a number of milliseconds\n"},
        {"POST", "/zirovadi/useradmin/stopcheck.php", "uniqueid=A", 400, "bad request: missing field serverip\n"},
    };
    for (const auto& c : cases) {
        Reply r = Send(c.method, c.path, c.body, Port::App, "127.0.0.1");
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(r.body, c.reply) << c.path << " " << c.body;
    }
    // The reports are checked in full before they touch the sessions, so not one of the refused
    // ones left a session behind.
    EXPECT_TRUE(service.Sessions().Snapshot().empty());
}

// Calls are counted for each path and host apart, and a rule with call=N applies to the Nth of
// them only.
TEST_F(ServiceTest, ScenarioRulesCountCallsPerPathAndHost) {
    service.LoadScenario(Scenario::Parse("host=127.0.0.1 path=netcheck.php call=2 body=1%0D%0A\n"
                                         "path=vpnlist.php call=1 status=500 delay=3000\n"
                                         "path=usercheck.php drop delay=10\n"));
    EXPECT_EQ(Get("/zirovadi/useradmin/netcheck.php").body, "1");
    EXPECT_EQ(Get("/zirovadi/useradmin/netcheck.php", Port::App, "127.0.0.2").body, "1");  // its own count
    EXPECT_EQ(Get("/zirovadi/useradmin/netcheck.php").body, "1\r\n");
    EXPECT_EQ(Get("/zirovadi/useradmin/netcheck.php").body, "1");

    Reply failed = Get("/zirovadi/useradmin/vpnlist.php");
    EXPECT_EQ(failed.status, 500);
    // A rule that sets a status without a body replaces the normal answer with an empty one.
    EXPECT_EQ(failed.body, "");
    // The delay comes back as a number in the reply, so the test can check 3000 ms without waiting
    // for them.
    EXPECT_EQ(failed.delay_ms, 3000);
    EXPECT_EQ(Get("/zirovadi/useradmin/vpnlist.php").status, 200);

    // Drop and delay alone keep the normal answer, which the log still shows.
    Reply dropped = Post("/zirovadi/useradmin/usercheck.php", "UserID=old&Upassword=x");
    EXPECT_TRUE(dropped.drop);
    EXPECT_EQ(dropped.delay_ms, 10);
    EXPECT_EQ(dropped.body, "expire");

    // Loading a scenario starts the counts again.
    service.LoadScenario(Scenario::Parse("path=netcheck.php call=1 status=503\n"));
    // This host has already had three probes, so call=1 can match only because the count was set
    // back.
    EXPECT_EQ(Get("/zirovadi/useradmin/netcheck.php").status, 503);
}

// Sends a good form, a broken one and an unknown path; each leaves an entry, whatever its status.
TEST_F(ServiceTest, LogHoldsEveryRequestWithItsFieldsAndAnswer) {
    // The service was built at 1000, so the entries get the time 1250 - 1000 = 250.
    now = 1250;
    Post("/zirovadi/useradmin/usercheck.php", "UserID=%E5%BC%A0%E4%B8%89&Upassword=%E5%AF%86%E7%A0%81");
    Post("/zirovadi/useradmin/ipcheck2.php", "a=%zz");
    Get("/nowhere");
    // Passing true returns the entries and empties the log in one step, as the next check shows.
    auto entries = service.Log().Entries(true);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(service.Log().Entries().empty());

    const LoggedRequest& e = entries[0];
    EXPECT_EQ(e.seq, 1u);
    EXPECT_EQ(e.time_ms, 250);
    EXPECT_EQ(e.host, "127.0.0.1");
    EXPECT_EQ(e.port, 8000);
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(e.path, "/zirovadi/useradmin/usercheck.php");
    // The fields are optional: they are present when the body could be read as a form, and absent
    // with a reason in form_error when it could not.
    ASSERT_TRUE(e.fields.has_value());
    EXPECT_EQ(e.fields->Value(u"UserID"), u"张三");
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.reply, "");
    // Compares the whole line, so a new, renamed or moved key has to be changed here too. The rule
    // number is 0 when no scenario rule applied.
    EXPECT_EQ(e.ToJson(),
              "{\"seq\":1,\"time_ms\":250,\"host\":\"127.0.0.1\",\"port\":8000,\"method\":\"POST\","
              "\"path\":\"/zirovadi/useradmin/usercheck.php\",\"query\":\"\","
              "\"headers\":[[\"Content-Type\",\"application/x-www-form-urlencoded\"]],"
              "\"body\":\"UserID=%E5%BC%A0%E4%B8%89&Upassword=%E5%AF%86%E7%A0%81\","
              "\"fields\":[[\"UserID\",\"张三\"],[\"Upassword\",\"密码\"]],\"form_error\":\"\",\"status\":200,"
              "\"reply\":\"\",\"rule\":0,\"delay_ms\":0,\"dropped\":false,\"trickle_ms\":0,\"cut\":false}");

    EXPECT_FALSE(entries[1].fields.has_value());
    // The body is a=%zz, whose percent sign is at offset 2, counted from 0.
    EXPECT_EQ(entries[1].form_error, "malformed percent escape at byte 2");
    EXPECT_EQ(entries[1].status, 400);
    EXPECT_EQ(entries[2].status, 404);
    EXPECT_EQ(entries[2].seq, 3u);
}

TEST_F(ServiceTest, LogShowsRawBytesOneCharacterPerByte) {
    Request r;
    r.host = "127.0.0.1";
    r.method = "POST";
    r.path = "/x";
    // The length is given so that all five bytes are taken as they stand.
    r.body = std::string("a\"\\\x01\xB0", 5);
    service.Handle(r);
    std::string json = service.Log().Entries()[0].ToJson();
    EXPECT_NE(json.find("\"body\":\"a\\\"\\\\\\u0001\\u00b0\""), std::string::npos) << json;
}

// The first three probes each meet a rule of their own and the fourth meets none, so the last case
// shows the defaults.
TEST_F(ServiceTest, LogShowsHowEachReplyGoesOut) {
    service.LoadScenario(Scenario::Parse("path=netcheck.php call=1 drop\n"
                                         "path=netcheck.php call=2 trickle=40\n"
                                         "path=netcheck.php call=3 cut\n"));
    struct Case {
        bool dropped;
        int trickle_ms;
        bool cut;
        const char* json;
    } cases[] = {
        {true, 0, false, "\"dropped\":true,\"trickle_ms\":0,\"cut\":false}"},
        {false, 40, false, "\"dropped\":false,\"trickle_ms\":40,\"cut\":false}"},
        {false, 0, true, "\"dropped\":false,\"trickle_ms\":0,\"cut\":true}"},
        {false, 0, false, "\"dropped\":false,\"trickle_ms\":0,\"cut\":false}"},
    };
    for (const Case& c : cases) {
        const uint64_t logged = Get("/zirovadi/useradmin/netcheck.php").logged;
        // Reading with true empties the log in each round, so the entry at index 0 is the one just
        // made.
        const LoggedRequest entry = service.Log().Entries(true).at(0);
        EXPECT_EQ(entry.seq, logged);
        EXPECT_EQ(entry.dropped, c.dropped);
        EXPECT_EQ(entry.trickle_ms, c.trickle_ms);
        EXPECT_EQ(entry.cut, c.cut);
        const std::string json = entry.ToJson();
        // These three keys come last in the JSON, which is why the comparison is made at the end
        // of the text.
        EXPECT_TRUE(json.ends_with(c.json)) << json;
    }

    // A reply that the server could not send after all is marked afterwards.
    const uint64_t held = Get("/zirovadi/useradmin/netcheck.php").logged;
    // The number in the reply's logged field is the entry's seq, and MarkDropped finds the entry
    // by it. The log was emptied in the last round, so this is its only entry.
    service.Log().MarkDropped(held);
    EXPECT_TRUE(service.Log().Entries().at(0).dropped);
}

// With five requests more than the log can hold, entries 1 to 5 go and the oldest one left is
// number 6. Sequence numbers are not given out again.
TEST_F(ServiceTest, LogKeepsTheNewestEntriesWhenFull) {
    for (size_t i = 0; i < RequestLog::kMaxEntries + 5; ++i) Get("/zirovadi/useradmin/netcheck.php");
    auto entries = service.Log().Entries();
    EXPECT_EQ(entries.size(), RequestLog::kMaxEntries);
    EXPECT_EQ(entries.front().seq, 6u);
    EXPECT_EQ(service.Log().Dropped(), 5u);
}

// The log is limited by total size as well as by number of entries. Only the body is filled in, at
// 1 MiB (1 << 20 bytes), so the number that fits is kMaxBytes divided by that.
TEST(RequestLogLimits, LargeBodiesPushTheOldestEntriesOut) {
    RequestLog log;
    for (int i = 0; i < 40; ++i) {
        LoggedRequest entry;
        entry.body.assign(1u << 20, 'x');
        log.Add(std::move(entry));
    }
    auto entries = log.Entries();
    EXPECT_EQ(entries.size(), RequestLog::kMaxBytes / (1u << 20));
    // The entries were added without a number, so it is Add that counts them; the newest of the 40
    // is always kept.
    EXPECT_EQ(entries.back().seq, 40u);
    EXPECT_EQ(log.Dropped(), 40u - entries.size());
}

// SetData replaces accounts and areas together: demo is unknown at once, and the node list shows
// only the new area.
TEST_F(ServiceTest, ReplacedDataTakesEffectAtTheNextRequest) {
    service.SetData(ServiceData::Parse("[account new]\npassword=p\ninfo=i\n[area A]\nn=1.1.1.1,1%,0\n"));
    EXPECT_EQ(Post("/zirovadi/useradmin/usercheck.php", "UserID=demo&Upassword=demo123").body, "error");
    EXPECT_EQ(Post("/zirovadi/useradmin/usercheck.php", "UserID=new&Upassword=p").body, "i");
    EXPECT_EQ(Get("/zirovadi/useradmin/vpnlist.php").body, "[A]\r\nn=1.1.1.1,1%,0\r\n");
}

} // namespace
} // namespace sim::service
