// Every exchange of the protocol through the system's transport against the substitute service on
// loopback (any free port).
#include "client/nodelist.h"
#include "client/protocol.h"

#include "sim/service/server.h"
#include "sim/service/service.h"

#include <gtest/gtest.h>

namespace client {
namespace {

using core::String;

// Each test gets its own service and server, so a scenario loaded in one test can't leak into
// another.
class Exchanges : public testing::Test {
protected:
    Exchanges()
        : service(sim::service::ServiceData::Parse(
              "[account demo]\npassword=demo123\ninfo=包月用户\ndial=issued\ndial_user=vu\ndial_password=vp\n"
              "[account own]\npassword=own123\n"
              "[area 华东]\n节点1=1.2.3.4,98%,1\n"))
    {
        sim::service::ServerOptions options = sim::service::LoopbackOptions();
        server = std::make_unique<sim::service::Server>(service, options);
        server->Start();
    }
    ~Exchanges() override { server->Stop(); }

    // The port is read from the running server, so call this only after Start. The two loopback
    // addresses act as first and second host.
    ServiceClient Client() { return ServiceClient(SystemTransport(), u"127.0.0.1", u"127.0.0.2", server->AppPort()); }
    void Scenario(const std::string& text) { service.LoadScenario(sim::service::Scenario::Parse(text), text); }

    // Declared before server, which is built on it, so it is constructed first and destroyed last.
    sim::service::Service service;
    std::unique_ptr<sim::service::Server> server;
};

TEST_F(Exchanges, LoginRoad)
{
    ServiceClient client = Client();
    EXPECT_EQ(client.ChooseHost(), u"127.0.0.1");
    // Only the first host's check page fails, so ChooseHost must move on to the second.
    Scenario("host=127.0.0.1 path=netcheck.php status=404");
    EXPECT_EQ(client.ChooseHost(), u"127.0.0.2");
    Scenario("");
    const AccountCheck check = client.CheckAccount(u"127.0.0.1", u"demo", u"demo123");
    EXPECT_EQ(check.reply, AccountReply::Success);
    EXPECT_EQ(check.info, u"包月用户");  // code page 936 on the wire
    // A wrong password is Error, an answer from the service; Failed is kept for exchanges that
    // don't complete.
    EXPECT_EQ(client.CheckAccount(u"127.0.0.1", u"demo", u"bad").reply, AccountReply::Error);
    const HttpBytes list = client.FetchNodeList(u"127.0.0.1");
    // Stops the test here, since the bytes are worth decoding only after a successful fetch.
    ASSERT_TRUE(list.ok);
    EXPECT_NE(NodeListText(list.bytes).find(u"节点1=1.2.3.4,98%,1"), String::npos);
}

TEST_F(Exchanges, DialCredentialsAndReports)
{
    ServiceClient client = Client();
    DialCredentials issued;
    ASSERT_TRUE(client.RequestDialCredentials(u"127.0.0.1", u"1.2.3.4", u"demo", u"demo123", issued));
    EXPECT_FALSE(issued.own_account);
    EXPECT_EQ(issued.user, u"vu");
    EXPECT_EQ(issued.password, u"vp");
    DialCredentials own;
    // Without issued credentials the call still succeeds, sets own_account and hands back the
    // login name and password it was given.
    ASSERT_TRUE(client.RequestDialCredentials(u"127.0.0.1", u"1.2.3.4", u"own", u"own123", own));
    EXPECT_TRUE(own.own_account);
    EXPECT_EQ(own.user, u"own");
    EXPECT_EQ(own.password, u"own123");

    ReportFields fields;
    fields.serverip = u"1.2.3.4";
    fields.uniqueid = u"u1";
    fields.username = u"demo";
    EXPECT_TRUE(client.PostStatusReport(u"127.0.0.1", fields).ok);
    EXPECT_TRUE(client.PostStopReport(u"127.0.0.1", fields).ok);
}

TEST_F(Exchanges, FailuresAreFailures)
{
    ServiceClient client = Client();
    // Each line targets a different path, so one scenario covers a late answer, an HTTP error
    // status and a dropped connection, and the calls below don't affect each other.
    Scenario("path=usercheck.php delay=3000\npath=ipcheck2.php status=503\npath=vpnlist.php drop");
    EXPECT_EQ(client.CheckAccount(u"127.0.0.1", u"demo", u"demo123").reply, AccountReply::Failed);  // past 2000 ms
    DialCredentials creds;
    EXPECT_FALSE(client.RequestDialCredentials(u"127.0.0.1", u"1.2.3.4", u"demo", u"demo123", creds));
    EXPECT_FALSE(client.FetchNodeList(u"127.0.0.1").ok);
    ServiceClient nowhere(SystemTransport(), u"127.0.0.3", u"", server->AppPort());
    EXPECT_EQ(nowhere.ChooseHost(), u"");
}

} // namespace
} // namespace client
