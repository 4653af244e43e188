// A disconnect's roads where the clients are told, the server's disconnect runs and the events fire:
// clients that raise or disconnect again while told, a failing server, the base connection's own
// disconnect repeated, a disconnect inside which the connection is disconnected and connected again,
// one the destructor runs, a change or an assign made from a disconnect's handler, a free while a
// handler connects again, and the counts and flags each leaves.
#include "data/access/components/daconnection.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/logintesting.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/connection.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/iohandler.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// A base connection with a server of its own that counts its disconnects.
class CountingConnection : public TCustomConnection {
public:
    int Disconnects = 0;

protected:
    void DoConnect() override { m_connected = true; }
    void DoDisconnect() override
    {
        ++Disconnects;
        m_connected = false;
    }
    bool GetConnected() const override { return m_connected; }

private:
    bool m_connected = false;
};

} // namespace

namespace {

int ServerDisconnects(const TScriptedServer& server)
{
    int n = 0;
    for (const String& entry : server.Log())
        n += entry == u"conn disconnect";
    return n;
}

} // namespace

// A client raises each time it is told of the disconnect (a dataset whose BeforeClose refuses, or a
// client's own event). The caller hears the error, but the server's disconnect is done all the same
// and the connection does not stay connected.
TEST(DisconnectRoads, AClientThatRaisesEachTimeItIsToldStillLetsTheServerDisconnect)
{
    for (const bool byDataSet : {false, true}) {
        SCOPED_TRACE(byDataSet ? "a dataset's BeforeClose" : "a client's event");
        ConnectedRig rig;
        auto& [server, connection, transaction] = rig;
        TUpdatingScriptedDataSet ds;
        core::Object client;
        if (byDataSet) {
            SetUpScriptedDataSet(connection, transaction, ds, 0);
            ds.SetCachedUpdates(false);
            ds.Open();
            ds.BeforeClose = [](TDataSet&) { throw core::Exception(u"refused"); };
        } else {
            connection.RegisterClient(&client, [](core::Object*, bool connecting) {
                if (!connecting)
                    throw core::Exception(u"refused");
            });
        }
        int after = 0;
        connection.AfterDisconnect = [&](TCustomConnection&) { ++after; };
        server->ClearLog();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.Disconnect(); }), u"refused");
        EXPECT_FALSE(connection.Connected());
        bool disconnected = false;
        for (const String& entry : server->Log())
            disconnected = disconnected || entry == u"conn disconnect";
        EXPECT_TRUE(disconnected);
        ds.BeforeClose = nullptr;
        connection.UnRegisterClient(&client);
    }
}

// The connection is disconnected again while its disconnect is past the first telling of the clients:
// by a client told a second time (the server's disconnect tells them again, after a first telling that
// ran through or stopped at a client that raised once), or by the monitor's OnSQL reporting the
// server's disconnect. That inner disconnect does the work: the outer one neither disconnects the
// server again nor fires AfterDisconnect a second time.
TEST(DisconnectRoads, ADisconnectRepeatedPastTheFirstTellingIsDoneOnce)
{
    enum Repeat { rSecondTelling, rAfterAClientRaised, rMonitorReport };
    const struct {
        const char* what;
        Repeat repeat;
    } cases[] = {
        {"a client told the second time", rSecondTelling},
        {"a client first told after another raised", rAfterAClientRaised},
        {"the monitor's report of the disconnect", rMonitorReport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_shared<TScriptedServer>();
        TScriptedDAConnection connection(server);
        connection.SetLoginPrompt(false);
        connection.Connect();
        int before = 0, after = 0, raised = 0, told = 0, reported = 0;
        connection.BeforeDisconnect = [&](TCustomConnection&) { ++before; };
        connection.AfterDisconnect = [&](TCustomConnection&) { ++after; };
        core::Object raiser, repeater;
        TTestSQLMonitor monitor;
        if (c.repeat == rMonitorReport) {
            monitor.SetActive(true);
            monitor.OnSQL = [&](core::Object*, const String& text, TDATraceFlag flag) {
                if (flag == tfConnect && text.rfind(u"Disconnect", 0) == 0 && ++reported == 1)
                    connection.Disconnect();
            };
        } else {
            if (c.repeat == rAfterAClientRaised)
                connection.RegisterClient(&raiser, [&](core::Object*, bool connecting) {
                    if (!connecting && ++raised == 1)
                        throw core::Exception(u"refused once");
                });
            connection.RegisterClient(&repeater, [&](core::Object*, bool connecting) {
                if (!connecting && ++told == (c.repeat == rAfterAClientRaised ? 1 : 2))
                    connection.Disconnect();
            });
        }
        server->ClearLog();
        const String error = ErrorOf<core::Exception>([&] { connection.Disconnect(); });
        monitor.SetActive(false);
        int disconnects = 0;
        for (const String& entry : server->Log())
            disconnects += entry == u"conn disconnect";
        EXPECT_EQ(error, c.repeat == rAfterAClientRaised ? u"refused once" : u"no exception");
        EXPECT_FALSE(connection.Connected());
        EXPECT_EQ(disconnects, 1);
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 1);
    }
}

// An outer road holds a component in its door and disconnects the connection; a reader's AfterClose
// frees the outer road's component, and the server then fails the disconnect. The outer road hears its
// stop, not the server's error, and the connection is disconnected.
TEST(DisconnectRoads, AnOuterRoadsStopWinsOverAServerThatFailsTheDisconnect)
{
    // The calls the disconnect makes, counted on a run without a fault.
    const auto run = [](int failAt, String& error, String& log, bool& connected, bool& outerGone) {
        OuterFreedOnClose rig;
        rig.Server->ClearLog();
        if (failAt)
            rig.Server->FailCall(failAt, sfRefused);
        error = rig.DisconnectInOuterRoad();
        log = LogLine(*rig.Server);
        connected = rig.Connection.Connected();
        outerGone = !rig.Outer;
    };
    String error, log;
    bool connected = true, outerGone = false;
    run(0, error, log, connected, outerGone);
    ASSERT_EQ(error, u"The outer component was freed") << core::ToUtf8(log);
    // The position of the server's disconnect among the calls.
    int at = 0, n = 0;
    {
        const std::u16string text = log;
        size_t start = 0;
        for (size_t end; (end = text.find(u"; ", start)) != std::u16string::npos; start = end + 2) {
            ++n;
            if (text.substr(start, end - start) == u"conn disconnect")
                at = n;
        }
    }
    ASSERT_GT(at, 0) << core::ToUtf8(log);
    run(at, error, log, connected, outerGone);
    EXPECT_TRUE(outerGone);
    EXPECT_EQ(error, u"The outer component was freed") << core::ToUtf8(log);
    EXPECT_FALSE(connected);
}

// A client raises while told of the disconnect (once, or each time), and the server then fails the
// disconnect: the caller hears the client's error, the first, and the server's disconnect was tried.
TEST(DisconnectRoads, AClientsErrorWinsOverAServerThatFailsTheDisconnect)
{
    for (const bool eachTime : {false, true}) {
        SCOPED_TRACE(eachTime ? "the client raises each time" : "the client raises once");
        auto server = std::make_shared<TScriptedServer>();
        TScriptedDAConnection connection(server);
        connection.SetLoginPrompt(false);
        connection.Connect();
        int raised = 0;
        core::Object client;
        connection.RegisterClient(&client, [&](core::Object*, bool connecting) {
            if (!connecting && (++raised == 1 || eachTime))
                throw core::Exception(u"refused");
        });
        server->ClearLog();
        server->FailCall(1, sfRefused);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.Disconnect(); }), u"refused");
        EXPECT_EQ(server->Log(), std::vector<String>{u"conn disconnect"});
        connection.UnRegisterClient(&client);
    }
}

// The base connection: a client disconnects it again while told. That disconnect does the work; the
// outer one neither disconnects the server again nor fires the events a second time.
TEST(DisconnectRoads, ABaseConnectionsDisconnectAClientRepeatsIsDoneOnce)
{
    CountingConnection connection;
    connection.Open();
    int before = 0, after = 0, told = 0;
    connection.BeforeDisconnect = [&](TCustomConnection&) { ++before; };
    connection.AfterDisconnect = [&](TCustomConnection&) { ++after; };
    core::Object client;
    connection.RegisterClient(&client, [&](core::Object*, bool connecting) {
        if (!connecting && ++told == 1)
            connection.Close();
    });
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.Close(); }), u"no exception");
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.Disconnects, 1);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
}

// The base connection: inside its disconnect it is disconnected and connected again (by
// BeforeDisconnect, by a client told, by the AfterDisconnect of the disconnect BeforeDisconnect
// brings). Each AfterDisconnect follows a BeforeDisconnect of its own and the connection ends
// disconnected. An AfterDisconnect of the caller's own disconnect that connects is kept.
TEST(DisconnectRoads, ABaseConnectionsDisconnectAndConnectInsideADisconnectKeepsTheEventsPaired)
{
    enum Where { wBeforeDisconnect, wClient, wInnerAfterDisconnect, wOwnAfterDisconnect };
    const struct {
        const char* what;
        Where where;
        int disconnects;
        bool connected;
    } cases[] = {
        {"BeforeDisconnect disconnects and connects", wBeforeDisconnect, 2, false},
        {"a client disconnects and connects", wClient, 2, false},
        {"the inner AfterDisconnect connects", wInnerAfterDisconnect, 2, false},
        {"the caller's AfterDisconnect connects", wOwnAfterDisconnect, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingConnection connection;
        connection.Open();
        int before = 0, after = 0, told = 0;
        connection.BeforeDisconnect = [&](TCustomConnection&) {
            if (++before > 1 || c.where == wClient || c.where == wOwnAfterDisconnect)
                return;
            connection.Close();
            if (c.where == wBeforeDisconnect)
                connection.Open();
        };
        connection.AfterDisconnect = [&](TCustomConnection&) {
            if (++after == 1 && (c.where == wInnerAfterDisconnect || c.where == wOwnAfterDisconnect))
                connection.Open();
        };
        core::Object client;
        connection.RegisterClient(&client, [&](core::Object*, bool connecting) {
            if (!connecting && c.where == wClient && ++told == 1) {
                connection.Close();
                connection.Open();
            }
        });
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.Close(); }), u"no exception");
        EXPECT_EQ(connection.Connected(), c.connected);
        EXPECT_EQ(before, after);
        EXPECT_EQ(connection.Disconnects, c.disconnects);
        connection.Open();
        connection.Close();
        EXPECT_EQ(before, after);
        EXPECT_FALSE(connection.Connected());
    }
}

// The login dialog's display connects with values of its own and then gives up (answers false, or
// raises). Putting the old values back disconnects first, and BeforeDisconnect frees the connection:
// the dialog puts nothing more on it and forgets it.
TEST(DisconnectRoads, ALoginDialogPuttingBackItsValuesStopsWhereTheDisconnectFreesTheConnection)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the display raises" : "the display answers false");
        InChild([&] {
            auto dialog = std::make_unique<TTestConnectDialog>();
            dialog->SetStoreLogInfo(false);
            auto connection = std::make_unique<TLoginConnection>();
            connection->SetLoginPrompt(false);
            connection->SetUsername(u"scott");
            connection->SetPassword(u"old");
            int calls = 0;
            connection->BeforeDisconnect = [&](TCustomConnection&) {
                if (++calls == 1)
                    connection.reset();
            };
            dialog->SetConnection(connection.get());
            DialogProcGuard proc([&](TCustomConnectDialog& shown) {
                TCustomDAConnection& c = *shown.Connection();
                c.SetUsername(u"adams");
                c.SetPassword(u"secret");
                c.Connect();
                if (raises)
                    throw core::Exception(u"display failed");
                return false;
            });
            bool result = true;
            const String error = ErrorOf<core::Exception>([&] { result = dialog->Execute(); });
            EXPECT_EQ(error, raises ? u"display failed" : u"no exception");
            if (!raises) {  // a raising Execute gives no result
                EXPECT_FALSE(result);
            }
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(connection);
            EXPECT_EQ(dialog->Connection(), nullptr);
        });
    }
}

// AfterDisconnect connects the connection again and lets it go: by a disconnect of its own, or (in
// disconnected mode) by a statement whose use ends. That is a disconnect of its own too: it runs
// BeforeDisconnect, and the connection is not left connected.
TEST(DisconnectRoads, ADisconnectAfterDisconnectBringsIsWholeAndDone)
{
    for (const bool byStatement : {false, true}) {
        SCOPED_TRACE(byStatement ? "a statement in disconnected mode" : "a connect and a disconnect");
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, byStatement);
        TRestorableScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        Runner runner(*connection, transaction, true, u"UPDATE T SET NAME = 'x'");
        connection->Connect();
        int before = 0, after = 0;
        connection->BeforeDisconnect = [&](TCustomConnection&) { ++before; };
        connection->AfterDisconnect = [&](TCustomConnection&) {
            if (++after > 1)
                return;
            if (byStatement) {
                runner.Execute();
            } else {
                connection->Connect();
                connection->Disconnect();
            }
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection->Disconnect(); }), u"no exception");
        EXPECT_FALSE(connection->Connected());
        EXPECT_EQ(before, 2);
        EXPECT_EQ(after, 2);
    }
}

// Local failover under an outer road: a statement's server call is lost and the connection's handler
// asks for a reconnect and a new run. The reconnect's notification (AfterConnect of a reconnect that
// succeeded, BeforeDisconnect of the disconnect after one that failed) frees the outer road's component.
// The statement stops with the loss; the connection's uses, its failover stack and the provider's
// error loop are left as before the statement.
TEST(DisconnectRoads, AReconnectNotificationThatStopsTheOuterRoadLeavesTheConnectionsCountsWhole)
{
    for (const bool reconnects : {true, false}) {
        SCOPED_TRACE(reconnects ? "the reconnect succeeds" : "the reconnect fails");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            connection->Options().SetLocalFailover(true);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            Runner runner(*connection, transaction, true, u"DELETE FROM T");
            connection->Connect();
            runner.Execute();
            const int uses = connection->ConnectCount();
            auto outer = std::make_unique<core::Component>();
            int losses = 0;
            connection->OnConnectionLost = [&](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
                Mode = ++losses == 1 ? rmReconnectExecute : rmRaise;
            };
            const auto freeOuter = [&](TCustomConnection&) { outer.reset(); };
            if (reconnects)
                connection->AfterConnect = freeOuter;
            else
                connection->BeforeDisconnect = freeOuter;
            server->ClearLog();
            server->FailCall(2, sfFatal);  // the execution after the start
            if (!reconnects)
                server->RefuseConnects(1);
            String error;
            {
                HandlerDoor door;
                door.Keep(outer.get(), u"The outer component was freed");
                error = ErrorOf<core::Exception>([&] { runner.Execute(); });
            }
            const String log = LogLine(*server);
            EXPECT_FALSE(outer) << core::ToUtf8(log);
            EXPECT_NE(error, u"no exception") << core::ToUtf8(log);
            EXPECT_EQ(connection->ConnectCount(), reconnects ? uses : 0) << core::ToUtf8(error);
            EXPECT_EQ(connection->OperationsStackLen(), 0);
            if (connection->GetIConnection()) {
                EXPECT_FALSE(connection->GetIConnection()->InProcessError());
            }
            EXPECT_EQ(connection->Connected(), reconnects) << core::ToUtf8(error) << " " << core::ToUtf8(log);
        });
    }
}

// BeforeDisconnect disconnects the connection itself, or raises. The disconnect is done once, its
// events fire once, and a later connect and disconnect fires them again: nothing of the first is left.
TEST(DisconnectRoads, ABeforeDisconnectThatDisconnectsOrRaisesLeavesTheNextDisconnectWhole)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "BeforeDisconnect raises" : "BeforeDisconnect disconnects");
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        connection->Connect();
        int before = 0, after = 0;
        connection->BeforeDisconnect = [&](TCustomConnection&) {
            if (++before > 1)
                return;
            if (raises)
                throw core::Exception(u"refused");
            connection->Disconnect();
        };
        connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
        server->ClearLog();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection->Disconnect(); }), raises ? u"refused" : u"no exception");
        EXPECT_FALSE(connection->Connected());
        EXPECT_EQ(server->Log(), std::vector<String>{u"conn disconnect"});
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 1);
        connection->Connect();
        connection->Disconnect();
        EXPECT_EQ(before, 2);
        EXPECT_EQ(after, 2);
        EXPECT_EQ(connection->ConnectCount(), 0);
    }
}

// The disconnect rolls back the running transaction and the server's rollback fails fatally: the
// connection's error handling disconnects it again inside the disconnect. The forced close lets the
// failure go; the transaction and the connection end, the events fire once, and the next disconnect
// is whole.
TEST(DisconnectRoads, ADisconnectWhoseRollbackFailsFatallyEndsOnce)
{
    for (const bool withDataSet : {false, true}) {
        SCOPED_TRACE(withDataSet ? "a reader open" : "no reader");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            TRestorableScriptedDATransaction transaction;
            TUpdatingScriptedDataSet ds;
            transaction.SetDefaultConnection(connection.get());
            connection->Connect();
            SetUpScriptedDataSet(*connection, transaction, ds, 0);
            transaction.StartTransaction();
            if (withDataSet)
                ds.Open();
            int before = 0, after = 0;
            connection->BeforeDisconnect = [&](TCustomConnection&) { ++before; };
            connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
            server->ClearLog();
            server->FailCall(1, sfFatal);
            const String error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
            const String log = LogLine(*server);
            EXPECT_FALSE(connection->Connected()) << core::ToUtf8(log) << core::ToUtf8(error);
            EXPECT_FALSE(transaction.Active());
            EXPECT_FALSE(ds.Active());
            EXPECT_EQ(before, 1);
            EXPECT_EQ(after, 1) << core::ToUtf8(log);
            connection->Connect();
            connection->Disconnect();
            EXPECT_EQ(before, 2);
            EXPECT_EQ(connection->ConnectCount(), 0);
        });
    }
}

// A connection loaded with Connected set connects at the end of its load; BeforeConnect or
// AfterConnect frees it. The load stops there, touching nothing freed, and the loader hears that the
// connection went.
TEST(DisconnectRoads, AStreamedConnectWhoseHandlerFreesTheConnectionStopsTheLoad)
{
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "AfterConnect" : "BeforeConnect");
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            connection->BeginLoad();
            connection->SetConnected(true);
            int calls = 0;
            const auto free = [&](TCustomConnection&) {
                if (++calls == 1)
                    connection.reset();
            };
            (after ? connection->AfterConnect : connection->BeforeConnect) = free;
            TScriptedDAConnection* const loading = connection.get();
            const String error = ErrorOf<core::Exception>([&] { loading->Loaded(); });
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(connection);
            EXPECT_NE(error, u"no exception");
        });
    }
}

// A change that disconnects the connection first (its I/O handler, its disconnected mode) while
// BeforeDisconnect frees the connection: the change stops there, touching nothing freed.
TEST(DisconnectRoads, AChangeWhoseDisconnectFreesTheConnectionStopsThere)
{
    enum Change { cIOHandler, cDisconnectedMode };
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"the I/O handler", cIOHandler},
        {"the disconnected mode", cDisconnectedMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            TCRIOHandler handler;
            connection->Connect();
            int calls = 0;
            connection->BeforeDisconnect = [&](TCustomConnection&) {
                if (++calls == 1)
                    connection.reset();
            };
            TScriptedDAConnection* const changed = connection.get();
            ErrorOf<core::Exception>([&] {
                if (c.change == cIOHandler)
                    changed->SetIOHandler(&handler);
                else
                    changed->Options().SetDisconnectedMode(true);
            });
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(connection);
        });
    }
}

// Inside a disconnect the connection is disconnected and connected again (by BeforeDisconnect, by a
// client told of the disconnect, by AfterDisconnect of the disconnect BeforeDisconnect brings). The
// events stay paired: each AfterDisconnect follows a BeforeDisconnect of its own, the connection ends
// disconnected, and the next connect and disconnect is whole.
TEST(DisconnectRoads, ADisconnectAndConnectInsideADisconnectKeepsTheEventsPaired)
{
    using Where = DisconnectHandlers::Where;
    const struct {
        const char* what;
        Where where;
    } cases[] = {
        {"BeforeDisconnect disconnects and connects", Where::wBeforeDisconnect},
        {"a client disconnects and connects", Where::wClient},
        {"the inner AfterDisconnect connects", Where::wAfterDisconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisconnectHandlers rig;
        TScriptedDAConnection& connection = *rig.Connection;
        rig.OnBefore = [&] {
            if (rig.Before > 1 || c.where == Where::wClient)
                return;
            connection.Disconnect();
            if (c.where == Where::wBeforeDisconnect)
                connection.Connect();
        };
        rig.OnAfter = [&] {
            if (rig.After == 1 && c.where == Where::wAfterDisconnect)
                connection.Connect();
        };
        rig.OnTold = [&] {
            if (c.where == Where::wClient && rig.Told == 1) {
                connection.Disconnect();
                connection.Connect();
            }
        };
        rig.Server->ClearLog();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.Disconnect(); }), u"no exception");
        EXPECT_FALSE(connection.Connected());
        EXPECT_EQ(rig.Before, rig.After) << "server disconnects: " << ServerDisconnects(*rig.Server);
        EXPECT_EQ(connection.ConnectCount(), 0);
        const int b = rig.Before, a = rig.After;
        connection.Connect();
        connection.Disconnect();
        EXPECT_EQ(rig.Before, b + 1);
        EXPECT_EQ(rig.After, a + 1);
        connection.UnRegisterClient(&rig.Client);
    }
}

// A connected connection is freed; BeforeDisconnect disconnects it itself, or changes its server (a
// change that disconnects first). The destructor's disconnect fires each event once and disconnects
// the server once.
TEST(DisconnectRoads, TheDestructorsDisconnectFiresEachEventOnce)
{
    for (const int what : {0, 1, 2}) {
        SCOPED_TRACE(what == 0 ? "nothing" : what == 1 ? "a disconnect" : "a change of server");
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        connection->Connect();
        int before = 0, after = 0;
        connection->BeforeDisconnect = [&](TCustomConnection& self) {
            ++before;
            auto& da = static_cast<TCustomDAConnection&>(self);
            if (what == 1)
                da.Disconnect();
            else if (what == 2)
                da.SetServer(u"elsewhere");
        };
        connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
        server->ClearLog();
        connection.reset();
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 1);
        EXPECT_EQ(ServerDisconnects(*server), 1);
    }
}

// A change that disconnects first (user name, server, pooling, disconnected mode) is made from
// BeforeDisconnect: the disconnect is done once, the change is kept, and a later disconnect is whole.
TEST(DisconnectRoads, AChangeMadeFromBeforeDisconnectIsKeptAndTheDisconnectDoneOnce)
{
    enum Change { cServer, cUsername, cDisconnectedMode };
    for (const Change change : {cServer, cUsername, cDisconnectedMode}) {
        SCOPED_TRACE(int(change));
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        connection->Connect();
        int before = 0, after = 0;
        connection->BeforeDisconnect = [&](TCustomConnection&) {
            if (++before > 1)
                return;
            if (change == cServer)
                connection->SetServer(u"elsewhere");
            else if (change == cUsername)
                connection->SetUsername(u"someone");
            else
                connection->Options().SetDisconnectedMode(true);
        };
        connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
        server->ClearLog();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection->Disconnect(); }), u"no exception");
        EXPECT_FALSE(connection->Connected());
        EXPECT_EQ(ServerDisconnects(*server), 1);
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 1);
        if (change == cServer) {
            EXPECT_EQ(connection->GetServer(), u"elsewhere");
        } else if (change == cUsername) {
            EXPECT_EQ(connection->GetUsername(), u"someone");
        } else {
            EXPECT_TRUE(connection->Options().DisconnectedMode());
        }
        connection->Connect();
        connection->Disconnect();
        EXPECT_EQ(before, 2);
        EXPECT_EQ(after, 2);
    }
}

// A handler frees the connection at each point of its disconnect (BeforeDisconnect, a client told,
// the telling again before the server's disconnect, the monitor's reports, AfterDisconnect), with a
// client that raises each time it is told or without. The disconnect ends there, touching nothing
// freed, and no event fires a second time.
TEST(DisconnectRoads, AHandlerThatFreesTheConnectionEndsItsDisconnectOnce)
{
    enum Stop { sBefore, sClient, sClientAgain, sReport, sAfter };
    const struct {
        const char* what;
        Stop stop;
    } cases[] = {
        {"BeforeDisconnect", sBefore},
        {"a client first told", sClient},
        {"a client told again", sClientAgain},
        {"the monitor's report", sReport},
        {"AfterDisconnect", sAfter},
    };
    for (const auto& c : cases)
        for (const bool refuses : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(refuses ? "a client refuses" : "no client refuses");
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, false);
                connection->Connect();
                int before = 0, after = 0, told = 0;
                const auto free = [&] { connection.reset(); };
                connection->BeforeDisconnect = [&](TCustomConnection&) {
                    if (++before == 1 && c.stop == sBefore)
                        free();
                };
                connection->AfterDisconnect = [&](TCustomConnection&) {
                    if (++after == 1 && c.stop == sAfter)
                        free();
                };
                core::Object client, refuser;
                connection->RegisterClient(&client, [&](core::Object*, bool connecting) {
                    if (!connecting && ((++told == 1 && c.stop == sClient) || (told == 2 && c.stop == sClientAgain)))
                        free();
                });
                if (refuses)
                    connection->RegisterClient(&refuser, [&](core::Object*, bool connecting) {
                        if (!connecting)
                            throw core::Exception(u"refused");
                    });
                TTestSQLMonitor monitor;
                monitor.SetActive(true);
                monitor.OnSQL = [&](core::Object*, const String& text, TDATraceFlag flag) {
                    if (flag == tfConnect && text.rfind(u"Disconnect", 0) == 0 && c.stop == sReport && connection)
                        free();
                };
                TScriptedDAConnection* const closing = connection.get();
                const String error = ErrorOf<core::Exception>([&] { closing->Disconnect(); });
                monitor.SetActive(false);
                // A client's error keeps AfterDisconnect from firing: nothing frees the connection then.
                EXPECT_EQ(!connection, c.stop != sAfter || !refuses) << core::ToUtf8(error);
                EXPECT_LE(before, 1);
                EXPECT_LE(after, 1);
                EXPECT_EQ(ServerDisconnects(*server), 1);
            });
        }
}

// A change that disconnects first (pooling, server, I/O handler, a connect assigned from a connection
// that has none), whose AfterDisconnect connects again and starts a transaction: the change leaves no
// transaction that reads as running over a connection it dropped, nor one running on the server.
TEST(DisconnectRoads, AChangeWhoseDisconnectReconnectsLeavesNoTransactionRunningOverNoConnection)
{
    enum Change { cPooling, cServer, cIOHandler, cAssignConnect };
    for (const Change change : {cPooling, cServer, cIOHandler, cAssignConnect}) {
        SCOPED_TRACE(int(change));
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            TCRIOHandler handler;
            auto source = NewScriptedConnection(server, false);  // never connected: no provider connection
            connection->Connect();
            int after = 0;
            connection->AfterDisconnect = [&](TCustomConnection&) {
                if (++after > 1)
                    return;
                connection->Connect();
                transaction.StartTransaction();
            };
            server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] {
                if (change == cPooling)
                    connection->SetPooling(true);
                else if (change == cServer)
                    connection->SetServer(u"elsewhere");
                else if (change == cIOHandler)
                    connection->SetIOHandler(&handler);
                else
                    connection->AssignConnect(source.get());
            });
            const String log = LogLine(*server);
            const bool active = transaction.Active();
            const bool connected = connection->Connected();
            // Whatever the change did, the transaction it left running can still be ended on the server.
            if (active) {
                EXPECT_TRUE(connected) << core::ToUtf8(log);
                EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction.Rollback(); }), u"no exception");
            }
            connection->AfterDisconnect = nullptr;
            connection->Disconnect();
            connection.reset();
            // The server's disconnect ends its transaction too.
            bool running = false;
            for (const String& entry : server->Log())
                if (entry == u"conn start")
                    running = true;
                else if (entry == u"conn rollback" || entry == u"conn commit" || entry == u"conn disconnect")
                    running = false;
            EXPECT_FALSE(running) << core::ToUtf8(LogLine(*server)) << " / " << core::ToUtf8(error);
        });
    }
}

// Each change that disconnects first, whose AfterDisconnect connects again: the change is refused
// with an error, nothing of it is stored, and the connection made with the old values stays whole.
TEST(DisconnectRoads, AChangeWhoseDisconnectReconnectsIsRefused)
{
    TCRIOHandler handler;
    const struct {
        const char* what;
        std::function<void(TCustomDAConnection&, TCustomDAConnection& source)> change;
        std::function<bool(TCustomDAConnection&)> changed;
    } cases[] = {
        {"username", [](TCustomDAConnection& c, TCustomDAConnection&) { c.SetUsername(u"adams"); },
         [](TCustomDAConnection& c) { return c.GetUsername() == u"adams"; }},
        {"password", [](TCustomDAConnection& c, TCustomDAConnection&) { c.SetPassword(u"secret"); },
         [](TCustomDAConnection& c) { return c.Password() == u"secret"; }},
        {"server", [](TCustomDAConnection& c, TCustomDAConnection&) { c.SetServer(u"elsewhere"); },
         [](TCustomDAConnection& c) { return c.GetServer() == u"elsewhere"; }},
        {"I/O handler", [&](TCustomDAConnection& c, TCustomDAConnection&) { c.SetIOHandler(&handler); },
         [&](TCustomDAConnection& c) { return c.IOHandler() == &handler; }},
        {"pooling", [](TCustomDAConnection& c, TCustomDAConnection&) { c.SetPooling(true); },
         [](TCustomDAConnection& c) { return c.Pooling(); }},
        {"disconnected mode", [](TCustomDAConnection& c, TCustomDAConnection&) { c.Options().SetDisconnectedMode(true); },
         [](TCustomDAConnection& c) { return c.Options().DisconnectedMode(); }},
        {"assigned connect", [](TCustomDAConnection& c, TCustomDAConnection& source) { c.AssignConnect(&source); },
         [](TCustomDAConnection& c) { return c.GetServer() == u"source"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        auto source = NewScriptedConnection(server, false);
        source->SetServer(u"source");
        connection->Connect();
        TCRConnection* const provider = connection->GetIConnection();
        int after = 0;
        connection->AfterDisconnect = [&](TCustomConnection&) {
            if (++after == 1)
                connection->Connect();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { c.change(*connection, *source); }),
                  u"The connection was connected again during its disconnect");
        EXPECT_FALSE(c.changed(*connection));
        EXPECT_TRUE(connection->Connected());
        EXPECT_EQ(connection->GetIConnection(), provider);
        connection->AfterDisconnect = nullptr;
        connection->Disconnect();
        EXPECT_FALSE(connection->Connected());
    }
}

// A client told of the disconnect before a reader refuses (its event raises, or it is a dataset whose
// BeforeClose raises). The caller hears the refusal and the server is disconnected all the same: the
// reader told after the refusing client is then closed too, not left open over no connection, and the
// connection's uses are given back.
TEST(DisconnectRoads, AReaderToldAfterARefusingClientIsNotLeftOpenOverNoConnection)
{
    for (const bool byDataSet : {false, true}) {
        SCOPED_TRACE(byDataSet ? "a dataset's BeforeClose refuses" : "a client's event refuses");
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        TRestorableScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        connection->Connect();
        core::Object refuser;
        TUpdatingScriptedDataSet refusing, reader;
        if (byDataSet) {
            SetUpScriptedDataSet(*connection, transaction, refusing, 1);
            refusing.SetCachedUpdates(false);
            refusing.Open();
            refusing.BeforeClose = [](TDataSet&) { throw core::Exception(u"refused"); };
        } else {
            connection->RegisterClient(&refuser, [](core::Object*, bool connecting) {
                if (!connecting)
                    throw core::Exception(u"refused");
            });
        }
        SetUpScriptedDataSet(*connection, transaction, reader, 0);
        reader.SetCachedUpdates(false);
        reader.Open();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection->Disconnect(); }), u"refused");
        EXPECT_FALSE(connection->Connected());
        const String log = LogLine(*server);
        EXPECT_FALSE(reader.Active()) << core::ToUtf8(log);
        EXPECT_FALSE(transaction.Active()) << core::ToUtf8(log);
        EXPECT_EQ(connection->ConnectCount(), 0);
        refusing.BeforeClose = nullptr;
        connection->UnRegisterClient(&refuser);
    }
}

// The server fails its disconnect and the connection's error handler frees the connection, with a
// client that refuses the disconnect or without, in a transaction or not. The disconnect ends there,
// touching nothing freed, and BeforeDisconnect fired once.
TEST(DisconnectRoads, AFailedServerDisconnectWhoseErrorHandlerFreesTheConnectionEndsThere)
{
    for (const TScriptedFault fault : {sfRefused, sfFatal, sfConnectionLost})
        for (const bool refuses : {false, true})
            for (const bool inTransaction : {false, true}) {
                SCOPED_TRACE(int(fault));
                SCOPED_TRACE(refuses ? "a client refuses" : "no client refuses");
                SCOPED_TRACE(inTransaction ? "in a transaction" : "no transaction");
                Isolated([&] {
                    auto server = std::make_shared<TScriptedServer>();
                    auto connection = NewScriptedConnection(server, false);
                    TRestorableScriptedDATransaction transaction;
                    transaction.SetDefaultConnection(connection.get());
                    connection->Connect();
                    if (inTransaction)
                        transaction.StartTransaction();
                    int before = 0, errors = 0;
                    connection->BeforeDisconnect = [&](TCustomConnection&) { ++before; };
                    connection->OnError = [&](core::Object*, const EDAError&, bool&) {
                        if (++errors == 1)
                            connection.reset();
                    };
                    core::Object refuser;
                    if (refuses)
                        connection->RegisterClient(&refuser, [](core::Object*, bool connecting) {
                            if (!connecting)
                                throw core::Exception(u"refused");
                        });
                    // The first call of the disconnect fails: the rollback, or the server's disconnect.
                    server->FailCall(1, fault);
                    TScriptedDAConnection* const closing = connection.get();
                    const String error = ErrorOf<core::Exception>([&] { closing->Disconnect(); });
                    EXPECT_EQ(before, 1);
                    if (connection) {
                        EXPECT_EQ(errors, 0) << core::ToUtf8(error);
                        connection->UnRegisterClient(&refuser);
                    }
                });
            }
}

// Local failover, with a handler that asks for a reconnect: the disconnect's rollback finds the
// connection lost. The disconnect still ends disconnected, its events fire once, and the failover's
// stack, error loop and uses are left whole for the next connect.
TEST(DisconnectRoads, AConnectionLostInsideADisconnectLeavesItWhole)
{
    Isolated([&] {
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        connection->Options().SetLocalFailover(true);
        TRestorableScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        connection->Connect();
        transaction.StartTransaction();
        int before = 0, after = 0;
        connection->BeforeDisconnect = [&](TCustomConnection&) { ++before; };
        connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
        connection->OnConnectionLost = [&](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
            Mode = rmReconnect;
        };
        server->FailCall(1, sfConnectionLost);
        const String error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
        EXPECT_FALSE(connection->Connected()) << core::ToUtf8(error);
        EXPECT_FALSE(transaction.Active());
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 1);
        EXPECT_EQ(connection->ConnectCount(), 0);
        EXPECT_EQ(connection->OperationsStackLen(), 0);
        if (connection->GetIConnection()) {
            EXPECT_FALSE(connection->GetIConnection()->InProcessError());
        }
        connection->Connect();
        transaction.StartTransaction();
        connection->Disconnect();
        EXPECT_EQ(before, 2);
        EXPECT_EQ(after, 2);
    });
}

// The disconnect's close of the running transaction runs a handler (the transaction's OnRollback, a
// reader's AfterClose) that disconnects the connection again. That inner disconnect does the work
// once: the server is disconnected once, each event fires once, and the next disconnect is whole.
TEST(DisconnectRoads, ADisconnectFromTheTransactionsCloseIsDoneOnce)
{
    for (const bool byReader : {false, true})
        for (const bool disconnectedMode : {false, true}) {
            SCOPED_TRACE(byReader ? "a reader's AfterClose" : "OnRollback");
            SCOPED_TRACE(disconnectedMode ? "disconnected mode" : "connected mode");
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, disconnectedMode);
                TRestorableScriptedDATransaction transaction;
                transaction.SetDefaultConnection(connection.get());
                TUpdatingScriptedDataSet reader;
                SetUpScriptedDataSet(*connection, transaction, reader, 0);
                reader.SetCachedUpdates(false);
                reader.SetFetchAll(false);
                connection->Connect();
                transaction.StartTransaction();
                reader.Open();
                int before = 0, after = 0, calls = 0;
                connection->BeforeDisconnect = [&](TCustomConnection&) { ++before; };
                connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
                const auto again = [&] {
                    if (++calls == 1)
                        connection->Disconnect();
                };
                if (byReader)
                    reader.AfterClose = [&](TDataSet&) { again(); };
                else
                    transaction.OnRollback = [&](core::Object*) { again(); };
                server->ClearLog();
                const String error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
                EXPECT_EQ(error, u"no exception");
                EXPECT_FALSE(connection->Connected());
                EXPECT_FALSE(transaction.Active());
                EXPECT_EQ(ServerDisconnects(*server), 1);
                EXPECT_EQ(before, 1);
                EXPECT_EQ(after, 1);
                EXPECT_EQ(connection->ConnectCount(), 0);
                reader.AfterClose = nullptr;
                transaction.OnRollback = nullptr;
                connection->Connect();
                connection->Disconnect();
                EXPECT_EQ(before, 2);
                EXPECT_EQ(after, 2);
            });
        }
}

// The login dialog's display connects with values of its own and then gives up (answers false, or
// raises); putting the old values back disconnects first, and BeforeDisconnect refuses. The server is
// disconnected all the same, so every old value is put back, and a display that raised is what the
// caller hears.
TEST(DisconnectRoads, ALoginDialogPutsBackEveryValueWhenTheDisconnectRefuses)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the display raises" : "the display answers false");
        TTestConnectDialog dialog;
        dialog.SetStoreLogInfo(false);
        TLoginConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetUsername(u"scott");
        connection.SetPassword(u"old");
        connection.SetServer(u"here");
        connection.BeforeDisconnect = [](TCustomConnection&) { throw core::Exception(u"refused"); };
        dialog.SetConnection(&connection);
        DialogProcGuard proc([&](TCustomConnectDialog& shown) {
            TCustomDAConnection& c = *shown.Connection();
            c.SetUsername(u"adams");
            c.SetPassword(u"secret");
            c.SetServer(u"there");
            c.Connect();
            if (raises)
                throw core::Exception(u"display failed");
            return false;
        });
        const String error = ErrorOf<core::Exception>([&] { dialog.Execute(); });
        if (raises) {
            EXPECT_EQ(error, u"display failed");
        }
        EXPECT_FALSE(connection.Connected());
        EXPECT_EQ(connection.GetUsername(), u"scott");
        EXPECT_EQ(connection.Password(), u"old");
        EXPECT_EQ(connection.GetServer(), u"here");
        connection.BeforeDisconnect = nullptr;
    }
}

// BeforeDisconnect runs a statement whose server call is lost, under local failover with a handler
// that asks for a reconnect. The caller hears the loss, no event fires twice, and the failover's
// stack, error loop and uses are left whole for the next connect.
TEST(DisconnectRoads, AConnectionLostInBeforeDisconnectLeavesTheCountsWhole)
{
    Isolated([&] {
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        connection->Options().SetLocalFailover(true);
        TRestorableScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        Runner runner(*connection, transaction, true, u"DELETE FROM T");
        connection->Connect();
        int before = 0, after = 0;
        connection->OnConnectionLost = [&](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
            Mode = rmReconnectExecute;
        };
        connection->BeforeDisconnect = [&](TCustomConnection&) {
            if (++before > 1)
                return;
            server->FailCall(2, sfConnectionLost);  // the execution after the start
            server->RefuseConnects(1);
            runner.Execute();
        };
        connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
        server->ClearLog();
        const String error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
        const String log = LogLine(*server);
        EXPECT_NE(error, u"no exception") << core::ToUtf8(log);
        EXPECT_FALSE(connection->Connected()) << core::ToUtf8(log);
        EXPECT_EQ(before, 1);
        EXPECT_LE(after, 1) << core::ToUtf8(error) << " / " << core::ToUtf8(log);
        const int afterFirst = after;
        EXPECT_EQ(connection->ConnectCount(), 0);
        EXPECT_EQ(connection->OperationsStackLen(), 0);
        if (connection->GetIConnection()) {
            EXPECT_FALSE(connection->GetIConnection()->InProcessError());
        }
        server->RefuseConnects(0);
        connection->Connect();
        runner.Execute();
        connection->Disconnect();
        EXPECT_EQ(before, 2);
        EXPECT_EQ(after, afterFirst + 1);
    });
}

// A handler connects again each time the connection disconnects (BeforeDisconnect by a disconnect and
// connect of its own, a client told of the disconnect, AfterDisconnect). Freed, the connection leaves
// no server connection open behind it, and each event stays paired.
TEST(DisconnectRoads, AConnectionFreedWhileAHandlerConnectsAgainLeavesNoServerConnection)
{
    using Where = DisconnectHandlers::Where;
    const struct {
        const char* what;
        Where where;
    } cases[] = {
        {"BeforeDisconnect disconnects and connects", Where::wBeforeDisconnect},
        {"a client disconnects and connects", Where::wClient},
        {"AfterDisconnect connects", Where::wAfterDisconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisconnectHandlers rig;
        TScriptedDAConnection* const self = rig.Self;
        int depth = 0;
        const auto again = [&] {
            // Not from inside its own disconnect and connect.
            if (depth > 0)
                return;
            ++depth;
            self->Disconnect();
            self->Connect();
            --depth;
        };
        rig.OnBefore = [&] {
            if (c.where == Where::wBeforeDisconnect)
                again();
        };
        rig.OnAfter = [&] {
            if (c.where == Where::wAfterDisconnect && depth == 0) {
                ++depth;
                self->Connect();
                --depth;
            }
        };
        rig.OnTold = [&] {
            if (c.where == Where::wClient)
                again();
        };
        rig.Server->ClearLog();
        rig.Connection.reset();
        EXPECT_EQ(rig.Before, rig.After);
        // Connected once before the log was cleared.
        EXPECT_EQ(CountOf(*rig.Server, u"conn connect") + 1, CountOf(*rig.Server, u"conn disconnect"))
            << core::ToUtf8(LogLine(*rig.Server));
    }
}

// A connection is assigned another's values while connected; the first change that disconnects it
// (its username, or only its disconnected mode) has a BeforeDisconnect that frees it, or frees the
// source of the assign. A freed dest stops the assign there, touching nothing of it; a freed source
// still gives dest its values, read before the first change could disconnect.
TEST(DisconnectRoads, AnAssignWhoseDisconnectFreesTheConnectionStopsThere)
{
    for (const bool freesSource : {false, true}) {
        for (const bool byOptions : {false, true}) {
            SCOPED_TRACE(freesSource ? "the handler frees the source" : "the handler frees dest");
            SCOPED_TRACE(byOptions ? "only the disconnected mode differs" : "the username differs");
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto source = NewScriptedConnection(server, byOptions);
                auto dest = NewScriptedConnection(server, false);
                if (!byOptions)
                    source->SetUsername(u"other");
                source->SetAutoCommit(false);
                source->Options().SetLocalFailover(true);
                dest->Connect();
                int calls = 0;
                dest->BeforeDisconnect = [&](TCustomConnection&) {
                    ++calls;
                    (freesSource ? source : dest).reset();
                };
                const String error = ErrorOf<core::Exception>([&] { dest->Assign(*source); });
                EXPECT_EQ(calls, 1);
                if (!freesSource) {
                    EXPECT_FALSE(dest);
                    return;
                }
                EXPECT_EQ(error, u"no exception");
                EXPECT_FALSE(source);
                if (!byOptions) {
                    EXPECT_EQ(dest->GetUsername(), u"other");
                }
                EXPECT_EQ(dest->Options().DisconnectedMode(), byOptions);
                EXPECT_TRUE(dest->Options().LocalFailover());
                EXPECT_FALSE(dest->AutoCommit());
                EXPECT_FALSE(dest->Connected());
            });
        }
    }
}
