// Roads around a connection's connect and a transaction's actions that run the application's code after the
// server's part is done: the monitor's report of what happened, a close handler that ends and restarts the
// transaction, and the base connection's own events. A handler there that frees a party stops the road
// touching nothing freed, and the caller hears of an end that did not happen.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/sqlmonitor.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/connection.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// A monitor that sends each report to a monitoring tool (none listens), so that the call-stack procedure runs
// for the report after an action as well as for the one before it.
class ToolMonitor {
public:
    ToolMonitor()
    {
        m_monitor.SetOptions(MonitorOption(moDBMonitor));
        m_monitor.DBMonitorOptions().SetHost(u"127.0.0.1");
        m_monitor.DBMonitorOptions().SetPort(1);
        m_monitor.SetActive(true);
    }
    ~ToolMonitor()
    {
        GetCallStackProc = nullptr;
        m_monitor.SetActive(false);
    }

private:
    TTestSQLMonitor m_monitor;
};

// A base connection with a server of its own: connected or not.
class PlainConnection : public TCustomConnection {
protected:
    void DoConnect() override { m_connected = true; }
    void DoDisconnect() override { m_connected = false; }
    bool GetConnected() const override { return m_connected; }

private:
    bool m_connected = false;
};

} // namespace

// The monitor reports an action again once the server did it; the report's call-stack procedure frees the
// party (the connection, or the transaction). The action ends there, touching nothing freed.
TEST(AfterActionRoads, AReportAfterTheServersPartThatFreesThePartyTouchesItNoMore)
{
    enum Action { aConnect, aDisconnect, aStart, aCommit, aRollback, aCommitRetaining, aRollbackRetaining };
    const struct {
        const char* what;
        Action action;
    } cases[] = {
        {"a connect; the connection freed", aConnect},
        {"a disconnect; the connection freed", aDisconnect},
        {"a commit; the transaction freed", aCommit},
        {"a rollback; the transaction freed", aRollback},
        {"a start; the transaction freed", aStart},
        {"a commit retaining; the transaction freed", aCommitRetaining},
        {"a rollback retaining; the transaction freed", aRollbackRetaining},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TScriptedDAConnection>(server);
            connection->SetLoginPrompt(false);
            auto transaction = std::make_unique<TRestorableScriptedDATransaction>();
            transaction->SetDefaultConnection(connection.get());
            if (c.action != aConnect)
                connection->Connect();
            if (c.action != aConnect && c.action != aDisconnect && c.action != aStart)
                transaction->StartTransaction();
            ToolMonitor monitor;
            int calls = 0;
            // The first call is the report before the action; the second, the one after it.
            GetCallStackProc = [&](std::vector<String>&) {
                if (++calls != 2)
                    return;
                if (c.action == aConnect || c.action == aDisconnect) {
                    transaction.reset();
                    connection.reset();
                } else {
                    transaction.reset();
                }
            };
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.action) {
                case aConnect: connection->Connect(); break;
                case aDisconnect: connection->Disconnect(); break;
                case aStart: transaction->StartTransaction(); break;
                case aCommit: transaction->Commit(); break;
                case aRollback: transaction->Rollback(); break;
                case aCommitRetaining: transaction->CommitRetaining(); break;
                case aRollbackRetaining: transaction->RollbackRetaining(); break;
                }
            });
            GetCallStackProc = nullptr;
            EXPECT_GE(calls, 2) << core::ToUtf8(error);
            EXPECT_FALSE(transaction);
        });
    }
}

// Outside disconnected mode the caller's end of the transaction closes the dataset reading through it;
// the dataset's AfterClose ends the transaction itself (and may start it again). A commit asked for
// whose work the handler rolled back fails, as when the handler only rolled back; so does a rollback
// asked for whose work the handler committed. A rollback after the handler's own rollback ends quietly.
TEST(AfterActionRoads, AnEndWhoseCloseHandlerEndsTheTransactionItself)
{
    const struct {
        const char* what;
        bool commit;  // the caller's; else its rollback
        bool handlerCommits;  // else it rolls back
        bool restart;  // the handler starts the transaction again
        bool quiet;  // the caller hears nothing
    } cases[] = {
        {"a commit; the handler rolls back and starts again", true, false, true, false},
        {"a rollback; the handler rolls back and starts again", false, false, true, true},
        {"a rollback; the handler commits", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_shared<TScriptedServer>();
        TScriptedDAConnection connection(server);
        TRestorableScriptedDATransaction transaction;
        TUpdatingScriptedDataSet ds;
        connection.SetLoginPrompt(false);
        transaction.SetDefaultConnection(&connection);
        connection.Connect();
        SetUpScriptedDataSet(connection, transaction, ds, 0);
        transaction.StartTransaction();
        ds.Open();
        int calls = 0;
        ds.AfterClose = [&](TDataSet&) {
            if (++calls > 1)
                return;
            c.handlerCommits ? transaction.Commit() : transaction.Rollback();
            if (c.restart)
                transaction.StartTransaction();
        };
        server->ClearLog();
        const String error =
            ErrorOf<core::Exception>([&] { c.commit ? transaction.Commit() : transaction.Rollback(); });
        String log;
        for (const String& entry : server->Log())
            log += entry + u"; ";
        EXPECT_EQ(calls, 1);
        if (c.quiet) {
            EXPECT_EQ(error, u"no exception") << core::ToUtf8(log);
        } else {
            EXPECT_NE(error, u"no exception") << core::ToUtf8(log);
        }
    }
}

// BeforeDisconnect unhooks itself, or AfterDisconnect hooks another one: the connection keeps what the
// handler set, and the next disconnect runs that.
TEST(AfterActionRoads, ADisconnectHandlerThatChangesBeforeDisconnectIsHeard)
{
    for (const bool unhook : {true, false}) {
        SCOPED_TRACE(unhook ? "BeforeDisconnect unhooks itself" : "AfterDisconnect hooks another one");
        auto server = std::make_shared<TScriptedServer>();
        TScriptedDAConnection connection(server);
        connection.SetLoginPrompt(false);
        int first = 0, second = 0;
        connection.BeforeDisconnect = [&](TCustomConnection&) {
            ++first;
            if (unhook)
                connection.BeforeDisconnect = nullptr;
        };
        if (!unhook)
            connection.AfterDisconnect = [&](TCustomConnection&) {
                connection.BeforeDisconnect = [&](TCustomConnection&) { ++second; };
            };
        for (int round = 0; round < 2; ++round) {
            connection.Connect();
            connection.Disconnect();
        }
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, unhook ? 0 : 1);
    }
}

// The base connection's connect and disconnect run BeforeConnect, the clients' events and BeforeDisconnect;
// one of them frees the connection. The road stops there, touching nothing freed, and a connect the caller
// asked for does not look done.
TEST(AfterActionRoads, ABaseConnectionFreedByItsOwnEventStopsThere)
{
    enum Hook { hBeforeConnect, hClientConnect, hBeforeDisconnect, hClientDisconnect };
    const struct {
        const char* what;
        Hook hook;
        bool connecting;
    } cases[] = {
        {"a connect; BeforeConnect", hBeforeConnect, true},
        {"a connect; a client's event", hClientConnect, true},
        {"a disconnect; BeforeDisconnect", hBeforeDisconnect, false},
        {"a disconnect; a client's event", hClientDisconnect, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto connection = std::make_unique<PlainConnection>();
            if (!c.connecting)
                connection->Open();
            core::Object client;
            int calls = 0;
            const auto free = [&] {
                if (++calls == 1)
                    connection.reset();
            };
            switch (c.hook) {
            case hBeforeConnect: connection->BeforeConnect = [&](TCustomConnection&) { free(); }; break;
            case hBeforeDisconnect: connection->BeforeDisconnect = [&](TCustomConnection&) { free(); }; break;
            case hClientConnect:
            case hClientDisconnect:
                connection->RegisterClient(&client, [&](core::Object*, bool connecting) {
                    if (connecting == c.connecting)
                        free();
                });
                break;
            }
            const String error = ErrorOf<core::Exception>([&] { connection->SetConnected(c.connecting); });
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(connection);
            if (c.connecting) {
                EXPECT_NE(error, u"no exception");
            }
        });
    }
}

// An outer road holds a component in its door and disconnects the connection, whose running
// transaction closes its readers; the first reader's AfterClose frees the outer road's component.
// The close and the disconnect end the transaction and the connection all the same, and the outer
// road hears its stop.
TEST(AfterActionRoads, AForcedCloseLetsAnOuterRoadsStopThrough)
{
    auto server = std::make_shared<TScriptedServer>();
    TScriptedDAConnection connection(server);
    TRestorableScriptedDATransaction transaction;
    TUpdatingScriptedDataSet ds[2];
    connection.SetLoginPrompt(false);
    transaction.SetDefaultConnection(&connection);
    connection.Connect();
    for (int k = 0; k < 2; ++k)
        SetUpScriptedDataSet(connection, transaction, ds[k], k);
    transaction.StartTransaction();
    ds[0].Open();
    ds[1].Open();
    auto outer = std::make_unique<core::Component>();
    int closes = 0;
    for (auto& d : ds)
        d.AfterClose = [&](TDataSet&) {
            if (++closes == 1)
                outer.reset();
        };
    server->ClearLog();
    String error;
    {
        HandlerDoor door;
        door.Keep(outer.get(), u"The outer component was freed");
        error = ErrorOf<core::Exception>([&] { connection.Disconnect(); });
    }
    String log;
    for (const String& entry : server->Log())
        log += entry + u"; ";
    EXPECT_FALSE(outer);
    EXPECT_EQ(error, u"The outer component was freed") << core::ToUtf8(log);
    EXPECT_FALSE(transaction.Active()) << core::ToUtf8(log);
    EXPECT_FALSE(connection.Connected());
    EXPECT_FALSE(ds[0].Active());
    EXPECT_FALSE(ds[1].Active());
}

// Disconnected mode: an end lets go of the use the transaction held, and the last use's disconnect
// runs BeforeDisconnect, which frees the connection (not the transaction's owner). The end is done:
// the caller hears a success, the transaction is ended and holds no member, and nothing freed is
// touched.
TEST(AfterActionRoads, AnEndWhoseLastDisconnectFreesAMemberConnectionIsDone)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "a commit" : "a rollback");
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TScriptedDAConnection>(server);
            connection->SetLoginPrompt(false);
            connection->Options().SetDisconnectedMode(true);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            transaction.StartTransaction();
            int calls = 0;
            connection->BeforeDisconnect = [&](TCustomConnection&) {
                if (++calls == 1)
                    connection.reset();
            };
            const String error = ErrorOf<core::Exception>(
                [&] { commit ? transaction.Commit() : transaction.Rollback(); });
            EXPECT_EQ(error, u"no exception");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(connection);
            EXPECT_FALSE(transaction.Active());
            EXPECT_EQ(transaction.DefaultConnection(), nullptr);
        });
    }
}
