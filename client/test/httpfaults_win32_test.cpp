// Every request ends within its time-out however the service misbehaves: a reply trickled a byte
// at a time, a loop of redirects, a chain of slow ones or one to another scheme, a reply cut short
// or without its last chunk, a host that never accepts. The login meanwhile keeps its window answering, and ends in the
// fixed network message. A node list of hundreds of thousands of nodes is parsed with the window answering too.
#include "client/test/clientfixture_win32.h"

#include "client/httptransport.h"
#include "client/protocol.h"

#include "core/testing/asker_win32.h"
#include "core/testing/waits.h"
#include "core/textcodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace client::test {
namespace {

using core::String;
using Clock = std::chrono::steady_clock;

class HttpFaultsTest : public ClientTest {
protected:
    ~HttpFaultsTest() override { ServerScenario(""); }
    // Through the server, so that refuse and silent rules act on its listeners too.
    void ServerScenario(const std::string& text)
    {
        std::string error;
        EXPECT_TRUE(server->LoadScenario(text, error)) << error;
    }
    String Url(const char* host, const char* path)
    {
        return u"http://" + core::FromUtf8(host) + u":" + core::IntToStr(server->AppPort()) + u"/zirovadi/useradmin/"
               + core::FromUtf8(path);
    }
    // The login window shown with the demo account typed in.
    static void ShowWithDemoAccount(Tfrmlogin& login)
    {
        login.AfterConstruction();
        login.Show();
        login.edt_user->SetText(u"demo");
        login.edt_pass->SetText(u"demo123");
    }
    // The account check followed its slow redirects for as long as its deadline allowed, and no
    // longer. Each request reaches the service at least a redirect's delay after the one before, so
    // no more than the most listed fit the deadline. Fewer came only if the reply to the last one
    // could not come before the deadline: the service logs when each request arrived, and the
    // deadline began once the network check before them was answered. A quiet machine so still
    // gets all it lists; a busy one is allowed the lateness of its replies.
    void CheckTheDeadlineCutTheChain(const std::vector<std::string>& most, int redirectMs)
    {
        const std::vector<std::string> requests = AppRequests();
        ASSERT_GE(requests.size(), 2u) << "no account check reached the service";
        ASSERT_LE(requests.size(), most.size());
        EXPECT_EQ(requests, std::vector<std::string>(most.begin(), most.begin() + std::ptrdiff_t(requests.size())));
        std::vector<int64_t> arrived;  // the app port's requests, in order
        for (const auto& entry : service.Log().Entries())
            if (entry.port == server->AppPort())
                arrived.push_back(entry.time_ms);
        ASSERT_EQ(arrived.size(), requests.size());
        if (requests.size() < most.size()) {
            const int64_t lastReplyAtTheEarliest = arrived.back() + redirectMs + testwait::ScaledMs(200);
            EXPECT_GE(lastReplyAtTheEarliest, arrived.front() + int64_t(kPostReadTimeoutMs))
                << requests.size() - 1 << " account checks, the last at " << arrived.back() - arrived.front()
                << " ms after the network check: the deadline cut the chain early";
        }
    }
    int Requests(const std::string& hostAndName)
    {
        int n = 0;
        for (const std::string& request : AppRequests())
            n += request == hostAndName;
        return n;
    }
};

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// A length of the quiet machine in milliseconds, stretched with the machine's load, as text.
std::string Ms(int quiet) { return std::to_string(testwait::ScaledMs(quiet)); }

// Another thread that asks a window for an answer every 100 ms, giving it 500 ms (stretched with the
// machine's load), until stopped; it has begun asking when made (core/testing/asker_win32.h).
class Asker {
public:
    explicit Asker(HWND window)
        : m_asker([this, window] { testwait::AskTimed(window, WM_NULL, 0, 0, std::chrono::milliseconds(500), answers); },
                  std::chrono::milliseconds(100))
    {
    }
    void Stop() { m_asker.Stop(); }

    testwait::Answers answers;

private:
    testwait::Asker m_asker;  // after the answers it adds to
};

TEST_F(HttpFaultsTest, ARequestFailsWithinItsTimeOutWhateverTheServerDoes)
{
    const auto T = [](int quiet) { return unsigned(testwait::ScaledMs(quiet)); };
    const struct {
        const char* name;
        std::string scenario;
        bool post;
        unsigned timeoutMs;
        bool ok;
        int requests;  // that reached the service
        bool upTo = false;  // a time-out cuts the chain: between 1 and requests, as the machine's speed allows
    } cases[] = {
        // Every length stretches alike with the machine's load.
        {"a reply trickled a byte every 400 ms", "path=usercheck.php body=0123456789 trickle=" + Ms(400), true, T(1000), false, 1},
        {"a redirect to itself", "path=netcheck.php status=302 location=netcheck.php", false, T(1000), false, 6},
        {"five redirects are followed", "path=netcheck.php call=1-5 status=302 location=netcheck.php", false, T(1000), true, 6},
        {"a redirect to another scheme", "path=netcheck.php status=302 location=https://127.0.0.1/netcheck.php", false, T(1000),
         false, 1},
        {"chunks without the last one", "path=netcheck.php body=1 cut", false, T(1000), false, 1},
        {"a reply shorter than announced", "path=netcheck.php body=1 drop", false, T(1000), false, 1},
        {"a host that never accepts", "host=127.0.0.1 port=app silent", false, T(500), false, 0},
        // At most three replies of 400 ms fit a 1 s time-out; the redirects do not renew it.
        {"a chain of slow redirects",
         "path=netcheck.php call=1-5 status=302 location=netcheck.php delay=" + Ms(400) + "\npath=netcheck.php delay=" + Ms(400),
         false, T(1000), false, 3, true},
        {"the service as it should be", "", false, T(1000), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerScenario(c.scenario);
        service.Log().Clear();
        const Clock::time_point start = Clock::now();
        const HttpReply reply = c.post ? SystemTransport().Post(Url("127.0.0.1", "usercheck.php"), "UserID=demo&Upassword=demo123",
                                                                c.timeoutMs)
                                       : SystemTransport().Get(Url("127.0.0.1", "netcheck.php"), c.timeoutMs);
        const double seconds = Seconds(start);
        EXPECT_EQ(reply.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(reply.text, u"1");
        }
        // One time-out bounds the whole request: connection, reply and redirects.
        EXPECT_LT(seconds, c.timeoutMs / 1000.0 + 0.5 * testwait::Scale());
        const int requests = int(service.Log().Entries().size());
        if (c.upTo) {
            EXPECT_GE(requests, 1);
            EXPECT_LE(requests, c.requests);
        } else {
            EXPECT_EQ(requests, c.requests);
        }
    }
}

TEST_F(HttpFaultsTest, TheLoginEndsInTheNetworkMessageWithItsWindowAnswering)
{
    const struct {
        const char* name;
        std::string scenario;
        double seconds;  // at most
        std::vector<std::string> requests;
        // The account check's deadline cuts its chain of slow redirects: the requests are the first
        // of those listed, as many as the deadline let through (see CheckTheDeadlineCutTheChain).
        int slowRedirectMs = 0;
    } cases[] = {
        {"the account check trickled", "path=usercheck.php trickle=1500", 4.0,
         {"127.0.0.1 netcheck.php", "127.0.0.1 usercheck.php"}},
        {"netcheck redirects to itself on both hosts", "path=netcheck.php status=302 location=netcheck.php", 4.0,
         {"127.0.0.1 netcheck.php", "127.0.0.1 netcheck.php", "127.0.0.1 netcheck.php", "127.0.0.1 netcheck.php",
          "127.0.0.1 netcheck.php", "127.0.0.1 netcheck.php", "127.0.0.2 netcheck.php", "127.0.0.2 netcheck.php",
          "127.0.0.2 netcheck.php", "127.0.0.2 netcheck.php", "127.0.0.2 netcheck.php", "127.0.0.2 netcheck.php"}},
        {"the node list without its last chunk", "path=vpnlist.php cut", 4.0,
         {"127.0.0.1 netcheck.php", "127.0.0.1 usercheck.php", "127.0.0.1 vpnlist.php"}},
        {"the node list cut short", "path=vpnlist.php drop", 4.0,
         {"127.0.0.1 netcheck.php", "127.0.0.1 usercheck.php", "127.0.0.1 vpnlist.php"}},
        // The account check's 2 s take three of its slow redirects on a quiet machine, never all five
        // and the page. The delays are not stretched: the deadline is the product's own.
        {"the account check redirected slowly",
         "path=usercheck.php call=1-5 status=302 location=usercheck.php delay=800\npath=usercheck.php delay=800", 3.0,
         {"127.0.0.1 netcheck.php", "127.0.0.1 usercheck.php", "127.0.0.1 usercheck.php", "127.0.0.1 usercheck.php"}, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        m_box.Clear();
        ServerScenario(c.scenario);
        service.Log().Clear();
        Tfrmlogin login(nullptr);
        ShowWithDemoAccount(login);

        // Another thread asks the window for an answer all through the login, as the system does
        // to find windows that hang.
        Asker asker(login.Handle());
        const Clock::time_point start = Clock::now();
        login.btn_loginClick(login.btn_login);
        const double seconds = Seconds(start);
        asker.Stop();

        EXPECT_FALSE(login_ok);
        EXPECT_LT(seconds, c.seconds * testwait::Scale());
        EXPECT_GT(asker.answers.asked.load(), 0);
        EXPECT_EQ(asker.answers.unanswered.load(), 0);
        ASSERT_EQ(m_box.Calls().size(), 1u);
        EXPECT_EQ(m_box.Calls()[0].text, String(kNetworkMessage));
        if (c.slowRedirectMs > 0) {
            CheckTheDeadlineCutTheChain(c.requests, c.slowRedirectMs);
        } else {
            EXPECT_EQ(AppRequests(), c.requests);
        }
        // And after: the window answers and the login can be pressed again.
        DWORD_PTR result = 0;
        EXPECT_TRUE(SendMessageTimeoutW(login.Handle(), WM_NULL, 0, 0, SMTO_NORMAL, UINT(testwait::ScaledMs(500)), &result));
        EXPECT_TRUE(login.btn_login->Enabled());
    }
}

TEST_F(HttpFaultsTest, ASilentDefaultHostGivesWayToTheFallbackAfterTheTimeOut)
{
    ServerScenario("host=127.0.0.1 port=app silent");
    Tfrmlogin login(nullptr);
    ShowWithDemoAccount(login);
    const Clock::time_point start = Clock::now();
    login.btn_loginClick(login.btn_login);
    const double seconds = Seconds(start);
    EXPECT_TRUE(login_ok);
    EXPECT_EQ(str_host, u"127.0.0.2");
    EXPECT_GE(seconds, kFetchReadTimeoutMs / 1000.0 - 1);
    EXPECT_LT(seconds, kFetchReadTimeoutMs / 1000.0 + 10 * testwait::Scale());
    EXPECT_EQ(AppRequests(), (std::vector<std::string>{"127.0.0.2 netcheck.php", "127.0.0.2 usercheck.php", "127.0.0.2 vpnlist.php"}));
}

} // namespace
} // namespace client::test

namespace client::test {
namespace {

// The service's answers, but for a node list given as its bytes (encoded before the login starts,
// as a socket's reply is received whole before it is read).
class GivenListTransport : public HttpTransport {
public:
    std::string list;
    HttpReply Get(const String& url, unsigned readTimeoutMs) override { return SystemTransport().Get(url, readTimeoutMs); }
    HttpBytes GetBytes(const String& url, unsigned readTimeoutMs) override
    {
        const core::StringView path = kVpnListPath;
        if (url.size() >= path.size() && url.compare(url.size() - path.size(), path.size(), path) == 0)
            return {true, list};
        return SystemTransport().GetBytes(url, readTimeoutMs);
    }
    HttpReply Post(const String& url, const std::string& body, unsigned readTimeoutMs) override
    {
        return SystemTransport().Post(url, body, readTimeoutMs);
    }
};

// A node list of half a million nodes takes the parser seconds under Wine: the login window answers
// all the while, and the list is the client's afterwards.
TEST_F(HttpFaultsTest, ALargeNodeListIsParsedWithTheLoginWindowAnswering)
{
    GivenListTransport transport;
    constexpr int kNodes = 500000;
    String list = u"[大区]\r\n";
    list.reserve(size_t(kNodes) * 32);
    for (int n = 1; n <= kNodes; ++n)
        list += u"节点" + core::IntToStr(n) + u"=127.0.0." + core::IntToStr(n % 250) + u",95%,1\r\n";
    transport.list = core::EncodeText(list, core::TextEncoding::Utf16LE);
    SetTransport(&transport);
    Tfrmlogin login(nullptr);
    ShowWithDemoAccount(login);
    Asker asker(login.Handle());
    login.btn_loginClick(login.btn_login);
    asker.Stop();
    SetTransport(nullptr);

    EXPECT_TRUE(login_ok);
    EXPECT_GT(asker.answers.asked.load(), 0);
    EXPECT_EQ(asker.answers.unanswered.load(), 0);
    ASSERT_TRUE(nodeini);
    EXPECT_EQ(nodeini->ReadString(u"大区", u"节点499999", u""), u"127.0.0.249,95%,1");
}

} // namespace
} // namespace client::test
