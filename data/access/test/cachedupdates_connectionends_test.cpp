// More roads around a connection's connect and disconnect and a transaction's end that run the
// application's code: the last use's disconnect, the monitor's report of a connect, the second
// telling of the clients, a login dialog freed with its connection, and an end whose readers' close
// ends the transaction only in part. A handler there that frees a party stops the road touching
// nothing freed; an end the caller asked for leaves the transaction ended.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/logintesting.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// A query over T on the connection, reading its one column.
void SetUpQuery(TScriptedDADataSet& Query, TCustomDAConnection& Connection, bool FetchAll)
{
    Query.SetConnection(&Connection);
    Query.SQL().SetText(u"SELECT ID FROM T");
    Query.Script().Columns = {{u"ID", dtInt32}};
    Query.SetFetchAll(FetchAll);
}

size_t CountOf(const std::vector<String>& Log, const String& Entry)
{
    return size_t(std::count(Log.begin(), Log.end(), Entry));
}

} // namespace

// In disconnected mode the last use of the connection disconnects it; a handler of that disconnect
// frees the connection. The use's end stops there, touching nothing freed.
TEST(ConnectionEndRoads, ALastUsesDisconnectWhoseHandlerFreesTheConnectionTouchesItNoMore)
{
    enum Hook { hBeforeDisconnect, hClientEvent, hAfterDisconnect, hMonitor };
    enum Road { rCounted, rQuery, rMetaData };
    const struct {
        const char* what;
        Hook hook;
        Road road;
    } cases[] = {
        {"the connection's counted use, BeforeDisconnect", hBeforeDisconnect, rCounted},
        {"the connection's counted use, a client's disconnect event", hClientEvent, rCounted},
        {"the connection's counted use, AfterDisconnect", hAfterDisconnect, rCounted},
        {"the connection's counted use, the monitor's report", hMonitor, rCounted},
        {"a query's open and close, BeforeDisconnect", hBeforeDisconnect, rQuery},
        {"a query's open and close, a client's disconnect event", hClientEvent, rQuery},
        {"a query's open and close, the monitor's report", hMonitor, rQuery},
        {"a metadata open, BeforeDisconnect", hBeforeDisconnect, rMetaData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, true);
            TScriptedDADataSet query;
            SetUpQuery(query, *connection, true);
            TDAMetaData meta;
            meta.SetConnection(connection.get());
            meta.SetMetaDataKind(u"tables");
            int calls = 0;
            const auto free = [&connection, &calls] {
                if (++calls == 1)
                    connection.reset();
            };
            core::Object client;
            TTestSQLMonitor monitor;
            switch (c.hook) {
            case hBeforeDisconnect: connection->BeforeDisconnect = [free](TCustomConnection&) { free(); }; break;
            case hAfterDisconnect: connection->AfterDisconnect = [free](TCustomConnection&) { free(); }; break;
            case hClientEvent:
                connection->RegisterClient(&client, [free](core::Object*, bool connecting) {
                    if (!connecting)
                        free();
                });
                break;
            case hMonitor:
                monitor.SetActive(true);
                monitor.OnSQL = [free](core::Object*, const String& Text, TDATraceFlag Flag) {
                    if (Flag == tfConnect && Text.find(u"Disconnect") == 0)
                        free();
                };
                break;
            }
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.road) {
                case rCounted:
                    connection->InternalConnect();
                    connection->InternalDisconnect();
                    break;
                case rQuery:
                    query.Open();
                    query.Close();
                    break;
                case rMetaData: meta.Open(); break;
                }
            });
            monitor.SetActive(false);
            // A client's event hears of the end again from the freed connection's own last
            // disconnect (which, as every disconnect, tells each client twice).
            if (c.hook == hClientEvent)
                EXPECT_GE(calls, 1) << core::ToUtf8(error);
            else
                EXPECT_EQ(calls, 1) << core::ToUtf8(error);
            EXPECT_FALSE(connection);
            EXPECT_FALSE(query.Active());
            EXPECT_FALSE(meta.Active());
        });
    }
}

// A change of a login value, of pooling, or of where the connection connects disconnects it first;
// BeforeDisconnect frees the connection. The change stops there, touching nothing freed.
TEST(ConnectionEndRoads, AChangeThatDisconnectsFirstWhoseHandlerFreesTheConnectionStopsThere)
{
    enum Change { cUsername, cPassword, cServer, cPooling, cAssignConnect };
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"a new username", cUsername}, {"a new password", cPassword},      {"a new server", cServer},
        {"pooling on", cPooling},      {"a connect taken from none", cAssignConnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            connection->Connect();
            int calls = 0;
            connection->BeforeDisconnect = [&](TCustomConnection&) {
                if (++calls == 1)
                    connection.reset();
            };
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.change) {
                case cUsername: connection->SetUsername(u"other"); break;
                case cPassword: connection->SetPassword(u"other"); break;
                case cServer: connection->SetServer(u"other"); break;
                case cPooling: connection->SetPooling(true); break;
                case cAssignConnect: connection->AssignConnect(nullptr); break;
                }
            });
            EXPECT_EQ(calls, 1) << core::ToUtf8(error);
            EXPECT_FALSE(connection);
        });
    }
}

// The monitor reports a connect before the provider's, and its OnSQL frees the connection. The
// connect (the caller's, or a dataset's counted use in disconnected mode) stops there: the caller
// hears that the connection went, and the server saw no connect.
TEST(ConnectionEndRoads, AConnectWhoseMonitorReportFreesTheConnectionStopsThere)
{
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "a dataset's connect" : "the caller's connect");
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, true);
            TScriptedDADataSet query;
            SetUpQuery(query, *connection, true);
            int afterConnect = 0;
            connection->AfterConnect = [&afterConnect](TCustomConnection&) { ++afterConnect; };
            HookedMonitor monitor([&connection](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag == tfConnect && Text.find(u"Connect") == 0)
                    connection.reset();
            });
            EXPECT_EQ(ErrorOf<core::Exception>([&] { counted ? query.Open() : connection->Connect(); }),
                      u"The connection was freed during its connect");
            monitor.SetActive(false);
            EXPECT_FALSE(connection);
            EXPECT_EQ(afterConnect, 0);
            EXPECT_FALSE(query.Active());
            EXPECT_EQ(CountOf(server->Log(), u"conn connect"), 0u);
        });
    }
}

// A disconnect tells its clients, and then the platform's disconnect tells them again. A client
// that frees the connection only as it hears of the disconnect a second time (its own second
// telling, or the first of a client registered during the first telling) ends the disconnect
// there, silently, touching nothing freed.
TEST(ConnectionEndRoads, ADisconnectWhoseClientFreesTheConnectionOnALaterTellingEndsThere)
{
    for (const bool lateClient : {false, true}) {
        SCOPED_TRACE(lateClient ? "a client registered during the first telling" : "a client's second telling");
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            connection->Connect();
            core::Object first, late;
            int told = 0;
            const auto freeing = [&connection](core::Object*, bool connecting) {
                if (!connecting)
                    connection.reset();
            };
            connection->RegisterClient(&first, [&](core::Object*, bool connecting) {
                if (connecting)
                    return;
                if (++told == 1 && lateClient)
                    connection->RegisterClient(&late, freeing);
                else if (told == 2 && !lateClient)
                    connection.reset();
            });
            EXPECT_EQ(ErrorOf<core::Exception>([&] { connection->Disconnect(); }), u"no exception");
            EXPECT_FALSE(connection);
        });
    }
}

// The login dialog belongs to an owner (a form), with the connection or alone; the display
// connects, and AfterConnect frees the owner. The connect stops touching what went: with the
// connection freed the caller hears that it went; with the dialog alone freed the connect keeps the
// display's answer, and nothing of the freed dialog is stored.
TEST(ConnectionEndRoads, AConnectThroughADialogFreedWithItsConnectionTouchesNeither)
{
    const struct {
        const char* what;
        bool answer;  // the display's
        bool dialogOnly;  // the owner holds the dialog, not the connection
        const char16_t* error;
    } cases[] = {
        {"both freed; the user gives up", false, false, u"The connection was freed during its connect"},
        {"both freed; the display answers OK", true, false, u"The connection was freed during its connect"},
        {"the dialog freed; the user gives up", false, true, u"Operation aborted"},
        {"the dialog freed; the display answers OK", true, true, u"no exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            MemoryRegistryGuard registry;
            auto form = std::make_unique<core::Component>();
            auto* dialog = new TCustomConnectDialog(form.get());
            std::unique_ptr<TLoginConnection> own;
            auto* connection = new TLoginConnection;
            if (c.dialogOnly)
                own.reset(connection);
            else
                form->InsertComponent(connection);
            connection->SetUsername(u"scott");
            connection->SetLoginPrompt(true);
            connection->SetConnectDialog(dialog);
            connection->AfterConnect = [&form](TCustomConnection&) { form.reset(); };
            DialogProcGuard proc([&](TCustomConnectDialog& d) {
                d.Connection()->SetPassword(u"secret");
                d.Connection()->PerformConnect();
                return c.answer;
            });
            EXPECT_EQ(ErrorOf<core::Exception>([&] { connection->Connect(); }), c.error);
            EXPECT_FALSE(form);
            EXPECT_TRUE(registry.Hive->Keys.empty());
            if (own) {
                EXPECT_EQ(own->ConnectDialog(), nullptr);
                EXPECT_EQ(own->GetUsername(), u"scott");
            }
        });
    }
}

// Outside disconnected mode the caller's end of the transaction closes the dataset reading through
// it; the dataset's AfterClose commits or rolls back retaining, which keeps the transaction running.
// The end the caller asked for still ends it on the server.
TEST(ConnectionEndRoads, AnEndWhoseCloseHandlerEndsRetainingStillEndsTheTransaction)
{
    const struct {
        const char* what;
        bool commit;  // the caller's; else its rollback
        bool commitRetaining;  // the handler's; else a rollback retaining
    } cases[] = {
        {"a rollback; the handler commits retaining", false, true},
        {"a rollback; the handler rolls back retaining", false, false},
        {"a commit; the handler commits retaining", true, true},
        {"a commit; the handler rolls back retaining", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            ConnectedRig rig;
            auto& [server, connection, transaction] = rig;
            TUpdatingScriptedDataSet ds;
            SetUpScriptedDataSet(connection, transaction, ds, 0);
            transaction.StartTransaction();
            ds.Open();
            int calls = 0;
            ds.AfterClose = [&](TDataSet&) {
                if (++calls > 1)
                    return;
                c.commitRetaining ? transaction.CommitRetaining() : transaction.RollbackRetaining();
            };
            server->ClearLog();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { c.commit ? transaction.Commit() : transaction.Rollback(); }),
                      u"no exception");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(transaction.Active());
            const std::vector<String>& log = server->Log();
            EXPECT_EQ(CountOf(log, c.commit ? u"conn commit" : u"conn rollback"), 1u);
        });
    }
}

// In disconnected mode a query with an open cursor holds the implicit transaction it started. The
// caller commits it: the query lets go of its cursor and of its use as the commit closes it, which
// must not make the caller's commit fail.
TEST(ConnectionEndRoads, ACommitOfAnImplicitTransactionAReaderHoldsCommits)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "a commit" : "a rollback");
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            TRestorableScriptedDATransaction transaction;
            connection.SetLoginPrompt(false);
            connection.Options().SetDisconnectedMode(true);
            transaction.SetDefaultConnection(&connection);
            TScriptedDADataSet query;
            SetUpQuery(query, connection, false);
            query.SetTransaction(&transaction);
            query.Script().Rows = {{core::Variant(1)}, {core::Variant(2)}, {core::Variant(3)}};
            query.SetFetchRows(1);
            query.Open();
            ASSERT_TRUE(transaction.Active());
            server->ClearLog();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { commit ? transaction.Commit() : transaction.Rollback(); }),
                      u"no exception");
            EXPECT_FALSE(transaction.Active());
            const std::vector<String>& log = server->Log();
            EXPECT_EQ(CountOf(log, commit ? u"conn commit" : u"conn rollback"), 1u);
        });
    }
}

// The monitor reports a transaction's action before the server's, and its OnSQL frees the
// transaction (directly, or with the connection that owns it). The action stops there: the caller
// hears an error, the server saw nothing of it, and nothing freed is touched.
TEST(ConnectionEndRoads, ATransactionsActionWhoseMonitorReportFreesTheTransactionStopsThere)
{
    enum Action { aStart, aCommit, aCommitRetaining, aRollbackRetaining, aSavepoint, aRelease, aRollbackToSavepoint };
    const struct {
        const char* what;
        Action action;
        bool owned;  // the connection's own default transaction, freed with the connection
        const char16_t* call;  // what the server must not see
    } cases[] = {
        {"a start", aStart, false, u"conn start"},
        {"a start; the connection and its own transaction freed", aStart, true, u"conn start"},
        {"a commit", aCommit, false, u"conn commit"},
        {"a commit retaining", aCommitRetaining, false, u"conn commit retaining"},
        {"a rollback retaining", aRollbackRetaining, false, u"conn rollback retaining"},
        {"a savepoint", aSavepoint, false, u"conn savepoint s1"},
        {"a savepoint's release", aRelease, false, u"conn release savepoint s0"},
        {"a rollback to a savepoint", aRollbackToSavepoint, false, u"conn rollback to savepoint s0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            TRestorableScriptedDATransaction* transaction = nullptr;
            std::unique_ptr<TRestorableScriptedDATransaction> caller;
            if (c.owned) {
                transaction = new TRestorableScriptedDATransaction(connection.get());
                connection->SetDefaultTransaction(transaction);
            } else {
                caller = std::make_unique<TRestorableScriptedDATransaction>();
                transaction = caller.get();
            }
            transaction->SetDefaultConnection(connection.get());
            connection->Connect();
            if (c.action != aStart)
                transaction->StartTransaction();
            if (c.action == aRelease || c.action == aRollbackToSavepoint)
                transaction->Savepoint(u"s0");
            int calls = 0;
            HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
                // Once: the freed transaction's own close reports too.
                if (Flag != tfTransact || Obj != transaction || calls++ > 0)
                    return;
                if (c.owned)
                    connection.reset();
                else
                    caller.reset();
            });
            server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.action) {
                case aStart: transaction->StartTransaction(); break;
                case aCommit: transaction->Commit(); break;
                case aCommitRetaining: transaction->CommitRetaining(); break;
                case aRollbackRetaining: transaction->RollbackRetaining(); break;
                case aSavepoint: transaction->Savepoint(u"s1"); break;
                case aRelease: transaction->ReleaseSavepoint(u"s0"); break;
                case aRollbackToSavepoint: transaction->RollbackToSavepoint(u"s0"); break;
                }
            });
            monitor.SetActive(false);
            EXPECT_GE(calls, 1);
            EXPECT_NE(error, u"no exception");
            EXPECT_EQ(CountOf(server->Log(), c.call), 0u);
        });
    }
}

// In disconnected mode a dataset's open takes a counted use, which connects; a handler of the
// connect raises after the server connected. The open fails, and the use it did not get is not
// counted: the connection closes again.
TEST(ConnectionEndRoads, ACountedConnectWhoseHandlerRaisesLeavesNoUse)
{
    for (const bool clientEvent : {false, true}) {
        SCOPED_TRACE(clientEvent ? "a client's connect event" : "AfterConnect");
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Options().SetDisconnectedMode(true);
            TScriptedDADataSet query;
            SetUpQuery(query, connection, true);
            core::Object client;
            if (clientEvent)
                connection.RegisterClient(&client, [](core::Object*, bool connecting) {
                    if (connecting)
                        throw core::Exception(u"handler failed");
                });
            else
                connection.AfterConnect = [](TCustomConnection&) { throw core::Exception(u"handler failed"); };
            EXPECT_EQ(ErrorOf<core::Exception>([&] { query.Open(); }), u"handler failed");
            EXPECT_FALSE(query.Active());
            EXPECT_EQ(connection.ConnectCount(), 0);
            EXPECT_FALSE(connection.Connected());
        });
    }
}
