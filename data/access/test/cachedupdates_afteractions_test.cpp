// Roads around a connection's connect and a transaction's actions that run the application's code after the
// server's part is done: the monitor's report of what happened, a close handler that ends and restarts the
// transaction, and the base connection's own events. A handler there that frees a party stops the road
// touching nothing freed, and the caller hears of an end that did not happen.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/sqlmonitor.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/logintesting.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/connection.h"
#include "data/dataset/handlerdoor.h"
#include "data/dataset/test/plainconnection.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using data::test::PlainConnection;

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

} // namespace

// The monitor reports an action again once the server did it; the report's call-stack procedure frees the
// party (the connection, or the transaction). The action ends there, touching nothing freed.
TEST(AfterActionRoads, AReportAfterTheServersPartThatFreesThePartyTouchesItNoMore)
{
    enum Action {
        aConnect,
        aDisconnect,
        aStart,
        aCommit,
        aRollback,
        aCommitRetaining,
        aRollbackRetaining,
        aRollbackToSavepoint,
        aSavepoint,
        aReleaseSavepoint
    };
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
        {"a rollback to a savepoint; the transaction freed", aRollbackToSavepoint},
        {"a savepoint; the transaction freed", aSavepoint},
        {"a release of a savepoint; the transaction freed", aReleaseSavepoint},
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
            if (c.action == aRollbackToSavepoint || c.action == aReleaseSavepoint)
                transaction->Savepoint(u"s0");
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
                case aRollbackToSavepoint: transaction->RollbackToSavepoint(u"s0"); break;
                case aSavepoint: transaction->Savepoint(u"s1"); break;
                case aReleaseSavepoint: transaction->ReleaseSavepoint(u"s0"); break;
                }
            });
            GetCallStackProc = nullptr;
            EXPECT_GE(calls, 2) << core::ToUtf8(error);
            EXPECT_FALSE(transaction);
            // A start the caller does not get fails; any other action of the transaction was done.
            if (c.action == aStart) {
                EXPECT_EQ(error, u"The transaction was freed during its start or end");
            } else if (c.action != aConnect && c.action != aDisconnect) {
                EXPECT_EQ(error, u"no exception");
            }
        });
    }
}

// Outside disconnected mode: the transaction with a dataset reading through it, and a server whose log
// the end is read from.
struct ReaderRig {
    std::shared_ptr<TScriptedServer> server = std::make_shared<TScriptedServer>();
    TScriptedDAConnection connection{server};
    TRestorableScriptedDATransaction transaction;
    TUpdatingScriptedDataSet ds;

    ReaderRig()
    {
        connection.SetLoginPrompt(false);
        transaction.SetDefaultConnection(&connection);
        connection.Connect();
        SetUpScriptedDataSet(connection, transaction, ds, 0);
        transaction.StartTransaction();
        ds.Open();
        server->ClearLog();
    }
    String Log() const { return LogLine(*server); }
};

// The caller's end of the transaction closes the dataset; its AfterClose rolls the transaction back and
// starts it again. A commit asked for, whose work went, fails as when the handler only rolled back; a
// rollback asked for ends quietly. Either ends there: the handler's new transaction runs on.
TEST(AfterActionRoads, AnEndWhoseCloseHandlerRollsBackAndRestartsTheTransaction)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "a commit" : "a rollback");
        ReaderRig rig;
        int calls = 0;
        rig.ds.AfterClose = [&](TDataSet&) {
            if (++calls > 1)
                return;
            rig.transaction.Rollback();
            rig.transaction.StartTransaction();
        };
        const String error =
            ErrorOf<core::Exception>([&] { commit ? rig.transaction.Commit() : rig.transaction.Rollback(); });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error, commit ? u"The transaction was ended during its commit" : u"no exception");
        EXPECT_EQ(rig.Log(), u"conn rollback; conn start; ");
        EXPECT_TRUE(rig.transaction.Active());
    }
}

// The caller's rollback closes the dataset; its AfterClose commits the transaction (ending it) or
// commits retaining. The handler is the application's own and committed on purpose: the rollback ends
// quietly, taking back only what is left after the handler's commit.
TEST(AfterActionRoads, ARollbackWhoseCloseHandlerCommittedEndsQuietly)
{
    const struct {
        const char* what;
        bool retaining;
        const char16_t* log;
    } cases[] = {
        {"the handler commits", false, u"conn commit; "},
        {"the handler commits retaining", true, u"conn commit retaining; conn rollback; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderRig rig;
        int calls = 0;
        rig.ds.AfterClose = [&](TDataSet&) {
            if (++calls == 1)
                c.retaining ? rig.transaction.CommitRetaining() : rig.transaction.Commit();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.transaction.Rollback(); }), u"no exception");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(rig.Log(), c.log);
        EXPECT_FALSE(rig.transaction.Active());
    }
}

// An outer road holds a component in its door and forces the transaction's close, which closes the
// reader; the reader's AfterClose frees the outer road's component. The close ends the transaction all
// the same, and the outer road hears its stop.
TEST(AfterActionRoads, AForcedCloseUnderAnOuterRoadsStopStillEndsTheTransaction)
{
    ReaderRig rig;
    auto outer = std::make_unique<core::Component>();
    rig.ds.AfterClose = [&](TDataSet&) { outer.reset(); };
    String error;
    {
        HandlerDoor door;
        door.Keep(outer.get(), u"The outer component was freed");
        error = ErrorOf<core::Exception>([&] { rig.transaction.CloseTransaction(true); });
    }
    EXPECT_FALSE(outer);
    EXPECT_EQ(error, u"The outer component was freed");
    EXPECT_FALSE(rig.transaction.Active());
    EXPECT_FALSE(rig.ds.Active());
}

// An outer road holds a component in its door; the monitor's report before a commit frees it. A hook
// that returns lets the commit end (the outer road stops at its own next door); one that raises an
// error of its own, worded as the stop is, stops the commit before the server's, and its error reaches
// the caller.
TEST(AfterActionRoads, AMonitorHookWhoseOwnErrorReadsAsAnOuterStopStopsTheCommit)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the hook raises" : "the hook returns");
        ConnectedRig rig;
        auto& [server, connection, transaction] = rig;
        transaction.StartTransaction();
        const String stop = u"The outer component was freed";
        auto outer = std::make_unique<core::Component>();
        HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
            if (Flag != tfTransact || Obj != &transaction || !outer)
                return;
            outer.reset();
            if (raises)
                throw core::Exception(stop);
        });
        server->ClearLog();
        String error;
        {
            HandlerDoor door;
            door.Keep(outer.get(), stop.c_str());
            error = ErrorOf<core::Exception>([&] { transaction.Commit(); });
        }
        monitor.SetActive(false);
        EXPECT_FALSE(outer);
        EXPECT_EQ(error, raises ? stop : String(u"no exception"));
        EXPECT_EQ(server->Log().size(), raises ? 0u : 1u);
        EXPECT_EQ(transaction.Active(), raises);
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

// A client's event disconnects the connection again while the disconnect tells it: that disconnect
// does the work; the events of the disconnect fire once each.
TEST(AfterActionRoads, ADisconnectThatAClientRepeatsFiresItsEventsOnce)
{
    auto server = std::make_shared<TScriptedServer>();
    TScriptedDAConnection connection(server);
    connection.SetLoginPrompt(false);
    connection.Connect();
    int before = 0, after = 0, told = 0;
    connection.BeforeDisconnect = [&](TCustomConnection&) { ++before; };
    connection.AfterDisconnect = [&](TCustomConnection&) { ++after; };
    core::Object client;
    connection.RegisterClient(&client, [&](core::Object*, bool connecting) {
        if (!connecting && ++told == 1)
            connection.Disconnect();
    });
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.Disconnect(); }), u"no exception");
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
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

// An outer road holds a component in its door and disconnects the connection, which closes the
// readers of its running transaction; the first reader's AfterClose frees the outer road's component.
// The disconnect ends the transaction and the connection all the same, and the outer road hears its
// stop.
TEST(AfterActionRoads, ADisconnectUnderAnOuterRoadsStopStillEndsTheConnection)
{
    OuterFreedOnClose rig;
    rig.Server->ClearLog();
    const String error = rig.DisconnectInOuterRoad();
    const String log = LogLine(*rig.Server);
    EXPECT_FALSE(rig.Outer);
    EXPECT_EQ(error, u"The outer component was freed") << core::ToUtf8(log);
    EXPECT_FALSE(rig.Transaction.Active()) << core::ToUtf8(log);
    EXPECT_FALSE(rig.Connection.Connected());
    EXPECT_FALSE(rig.DataSets[0].Active());
    EXPECT_FALSE(rig.DataSets[1].Active());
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

// The monitor reports a transaction's action before the server's, and its OnSQL frees the member
// connection (the transaction is the caller's). The action stops there: the caller hears an error,
// the server saw nothing of it, the transaction holds no freed member, and nothing freed is touched.
TEST(AfterActionRoads, AnActionWhoseMonitorReportFreesTheMemberConnectionStopsThere)
{
    enum Action { aStart, aCommit, aCommitRetaining, aRollbackRetaining, aSavepoint };
    const struct {
        const char* what;
        Action action;
        const char16_t* call;  // what the server must not see
    } cases[] = {
        {"a start", aStart, u"conn start"},
        {"a commit", aCommit, u"conn commit"},
        {"a commit retaining", aCommitRetaining, u"conn commit retaining"},
        {"a rollback retaining", aRollbackRetaining, u"conn rollback retaining"},
        {"a savepoint", aSavepoint, u"conn savepoint s1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TScriptedDAConnection>(server);
            connection->SetLoginPrompt(false);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            connection->Connect();
            if (c.action != aStart)
                transaction.StartTransaction();
            int calls = 0;
            HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
                if (Flag == tfTransact && Obj == &transaction && calls++ == 0)
                    connection.reset();
            });
            server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.action) {
                case aStart: transaction.StartTransaction(); break;
                case aCommit: transaction.Commit(); break;
                case aCommitRetaining: transaction.CommitRetaining(); break;
                case aRollbackRetaining: transaction.RollbackRetaining(); break;
                case aSavepoint: transaction.Savepoint(u"s1"); break;
                }
            });
            monitor.SetActive(false);
            size_t seen = 0;
            for (const String& entry : server->Log())
                seen += entry == c.call;
            EXPECT_GE(calls, 1);
            EXPECT_NE(error, u"no exception");
            EXPECT_EQ(seen, 0u);
            EXPECT_FALSE(connection);
            EXPECT_FALSE(transaction.Active());
            EXPECT_EQ(transaction.DefaultConnection(), nullptr);
        });
    }
}

// The login dialog runs on a connection that is connected; putting the stored login in place, or
// emptying the password, disconnects first, and BeforeDisconnect frees the connection or the dialog.
// The dialog stops there: it touches nothing freed, forgets a freed connection, and stores nothing.
TEST(AfterActionRoads, ALoginDialogWhoseStoredLoginDisconnectsAFreedConnectionStopsThere)
{
    const struct {
        const char* what;
        std::map<String, String> stored;
        bool freeDialog;
    } cases[] = {
        {"the user name's disconnect frees the connection", {{u"Username", u"stored"}, {u"Server", u"db"}}, false},
        {"the server's disconnect frees the connection", {{u"Server", u"db"}}, false},
        {"the password's disconnect frees the connection", {{u"Server", u""}}, false},
        {"the user name's disconnect frees the dialog", {{u"Username", u"stored"}, {u"Server", u"db"}}, true},
        {"the password's disconnect frees the dialog", {{u"Server", u""}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            MemoryRegistryGuard registry;
            auto dialog = std::make_unique<TTestConnectDialog>();
            registry.Hive->Keys[dialog->LoginKey()] = c.stored;
            auto connection = std::make_unique<TLoginConnection>();
            connection->SetLoginPrompt(false);
            connection->SetUsername(u"scott");
            connection->SetPassword(u"secret");
            connection->Connect();
            int calls = 0;
            connection->BeforeDisconnect = [&](TCustomConnection&) {
                if (++calls > 1)
                    return;
                if (c.freeDialog)
                    dialog.reset();
                else
                    connection.reset();
            };
            dialog->SetConnection(connection.get());
            int shown = 0;
            DialogProcGuard proc([&](TCustomConnectDialog&) { return ++shown > 0; });
            TCustomConnectDialog* const executed = dialog.get();
            bool result = true;
            const String error = ErrorOf<core::Exception>([&] { result = executed->Execute(); });
            EXPECT_EQ(calls, 1) << core::ToUtf8(error);
            EXPECT_FALSE(result);
            EXPECT_EQ(shown, 0);
            EXPECT_EQ(!connection, !c.freeDialog);
            EXPECT_EQ(!dialog, c.freeDialog);
            if (dialog) {
                EXPECT_EQ(dialog->Connection(), nullptr);
            }
            if (connection) {
                EXPECT_EQ(connection->GetUsername(), u"scott");
                EXPECT_EQ(connection->Password(), u"secret");
            }
            EXPECT_EQ(registry.Hive->Keys.size(), 1u);
        });
    }
}

// A disconnect runs BeforeDisconnect, then tells the clients; a client's event frees the connection,
// whose destructor disconnects it. BeforeDisconnect ran once for this disconnect and is not run again.
TEST(AfterActionRoads, ADisconnectWhoseClientFreesTheConnectionRunsBeforeDisconnectOnce)
{
    InChild([&] {
        auto server = std::make_shared<TScriptedServer>();
        auto connection = std::make_unique<TScriptedDAConnection>(server);
        connection->SetLoginPrompt(false);
        connection->Connect();
        int before = 0;
        connection->BeforeDisconnect = [&](TCustomConnection&) { ++before; };
        core::Object client;
        connection->RegisterClient(&client, [&](core::Object*, bool connecting) {
            if (!connecting && connection)
                connection.reset();
        });
        const String error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
        EXPECT_FALSE(connection);
        EXPECT_EQ(before, 1) << core::ToUtf8(error);
    });
}
