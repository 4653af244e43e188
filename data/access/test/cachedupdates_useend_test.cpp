// A statement's roads where a handler frees what runs it (its dataset or command) or its connection:
// the start and end of its use (an implicit transaction's start, auto-commit or last-use rollback,
// and their monitor hooks), a lost connection whose handlers free it before the statement runs
// again, the monitor's hook before the statement, a query's AfterExecute during its open, and an
// apply whose error loop or auto-commit frees the dataset being applied.
#include "core/convert.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/scriptedconnection.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The scripted server, a connection to it in disconnected mode and the transaction on that connection.
struct DisconnectedRig {
    std::shared_ptr<TScriptedServer> server = std::make_shared<TScriptedServer>();
    TScriptedDAConnection connection{server};
    TRestorableScriptedDATransaction transaction;

    DisconnectedRig()
    {
        connection.SetLoginPrompt(false);
        connection.Options().SetDisconnectedMode(true);
        transaction.SetDefaultConnection(&connection);
    }
};

} // namespace

// Disconnected mode: the statement's auto-commit ends the implicit transaction its use started. The
// server refuses the commit; the connection's error handler frees the statement's runner, or the
// connection, or nothing. The statement's changes were not committed: the caller hears the refusal
// whatever the handler freed.
TEST(UseEndRoads, ARefusedAutoCommitReachesTheCallerWhateverItsErrorHandlerFreed)
{
    enum Freed { fNothing, fRunner, fConnection };
    const char* const names[] = {"nothing", "the runner", "the connection"};
    for (const bool byCommand : {false, true})
        for (const Freed freed : {fNothing, fRunner, fConnection}) {
            SCOPED_TRACE(std::string(byCommand ? "a command" : "a dataset") + ", the handler frees " + names[freed]);
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, true);
                TRestorableScriptedDATransaction transaction;
                transaction.SetDefaultConnection(connection.get());
                Runner runner(*connection, transaction, byCommand, u"DELETE FROM T");
                int calls = 0;
                connection->OnError = [&](core::Object*, const EDAError&, bool&) {
                    if (++calls > 1)
                        return;
                    if (freed == fRunner)
                        runner.Free();
                    else if (freed == fConnection)
                        connection.reset();
                };
                server->ClearLog();
                // two property writes, the connect, the start, the statement, then the commit
                server->FailCall(6, sfRefused);
                const String error = ErrorOf<core::Exception>([&] { runner.Execute(); });
                const Log log = Calls(server->Log());
                ASSERT_GE(log.size(), 4u);
                EXPECT_EQ(log[3], u"conn commit") << ::testing::PrintToString(log);
                EXPECT_EQ(error, u"Connection refused");
                EXPECT_EQ(calls, 1);
                EXPECT_EQ(runner.Alive(), freed != fRunner);
                if (connection) {
                    EXPECT_EQ(connection->ConnectCount(), 0);
                    EXPECT_FALSE(connection->Connected());
                }
            });
        }
}

// Disconnected mode: the statement's use starts an implicit transaction and its auto-commit ends it.
// A handler of the start or of the commit frees the statement's runner or the connection. The SQL
// monitor's hook, told of the start or of the commit before either runs, frees it: the statement
// stops there, touching neither, and a commit that never reached the server is not heard as a
// success; no transaction or use is left behind. OnStart, once the start ran, frees the runner or the
// connection: the use stops, and its start goes with it. OnCommit, after the commit, frees the runner
// and raises: its error, of whatever kind, reaches the caller as a failure of AfterExecute's would.
TEST(UseEndRoads, AStartOrCommitHandlerThatFreesTheRunnerOrConnectionLeavesNothingUnheard)
{
    enum Freed { fRunner, fConnection };
    enum Moment { mStart, mCommit, mOnStart, mOnCommit, mOnCommitForeign };
    struct Case {
        const char* what;
        Freed freed;
        Moment moment;
    };
    const Case cases[] = {
        {"the monitor's hook on the start frees the runner", fRunner, mStart},
        {"the monitor's hook on the start frees the connection", fConnection, mStart},
        {"the monitor's hook on the commit frees the runner", fRunner, mCommit},
        {"the monitor's hook on the commit frees the connection", fConnection, mCommit},
        {"OnStart frees the runner", fRunner, mOnStart},
        {"OnStart frees the connection", fConnection, mOnStart},
        {"OnCommit frees the runner and raises", fRunner, mOnCommit},
        {"OnCommit frees the runner and raises an error of no library kind", fRunner, mOnCommitForeign},
    };
    for (const bool byCommand : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(byCommand ? "a command: " : "a dataset: ") + c.what);
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, true);
                TRestorableScriptedDATransaction transaction;
                transaction.SetDefaultConnection(connection.get());
                Runner runner(*connection, transaction, byCommand, u"DELETE FROM T");
                TTestSQLMonitor monitor;
                monitor.SetActive(c.moment == mStart || c.moment == mCommit);
                int calls = 0;
                const auto free = [&] {
                    if (++calls > 1)
                        return;
                    if (c.freed == fRunner)
                        runner.Free();
                    else
                        connection.reset();
                };
                if (c.moment == mOnCommit || c.moment == mOnCommitForeign)
                    transaction.OnCommit = [&](core::Object*) {
                        free();
                        if (c.moment == mOnCommit)
                            throw core::Exception(u"handler failed");
                        throw std::runtime_error("handler failed");
                    };
                else if (c.moment == mOnStart)
                    transaction.OnStart = [&](core::Object*) { free(); };
                else
                    monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
                        const bool executed = !server->Log().empty() && server->Log().back() == u"conn execute DELETE FROM T";
                        if (Flag == tfTransact && calls == 0 && executed == (c.moment == mCommit))
                            free();
                    };
                const String error = ErrorOf<core::Exception>([&] { runner.Execute(); });
                const Log log = Calls(server->Log());
                const bool committed = std::count(log.begin(), log.end(), u"conn commit") == 1;
                EXPECT_EQ(calls, 1);
                if (c.moment == mOnCommit)
                    EXPECT_EQ(error, u"handler failed");
                else if (c.moment == mOnCommitForeign)
                    EXPECT_EQ(error, u"unexpected: handler failed");
                else
                    EXPECT_TRUE(committed || error != u"no exception") << "the caller heard a success; log "
                                                                        << ::testing::PrintToString(log);
                // A report changes no outcome: the commit runs whatever the hook freed but the connection.
                if (c.moment == mCommit && c.freed == fRunner) {
                    EXPECT_TRUE(committed) << ::testing::PrintToString(log);
                }
                EXPECT_FALSE(transaction.Active());
                EXPECT_EQ(transaction.TrStartCount(), 0);
                if (connection) {
                    EXPECT_EQ(connection->ConnectCount(), 0);
                    EXPECT_FALSE(connection->Connected());
                }
            });
        }
}

// Disconnected mode: a prepared command holds a use of the implicit transaction, so the statement's
// auto-commit is a retaining one. The SQL monitor's hook, told of that commit before it runs, frees
// the statement's runner: the report changes no outcome, the commit runs and the caller hears a
// success; the prepared command's end then closes the transaction and gives the connection back.
TEST(UseEndRoads, AMonitorHookThatFreesTheRunnerBeforeARetainingAutoCommitLeavesTheCommit)
{
    for (const bool byCommand : {false, true}) {
        SCOPED_TRACE(byCommand ? "a command" : "a dataset");
        Isolated([&] {
            DisconnectedRig rig;
            auto& server = rig.server;
            auto& connection = rig.connection;
            auto& transaction = rig.transaction;
            const std::unique_ptr<TCustomDASQL> holder = connection.CreateSQL();
            holder->SetTransaction(&transaction);
            holder->SQL().SetText(u"SELECT ID FROM T");
            holder->Prepare();
            Runner runner(connection, transaction, byCommand, u"DELETE FROM T");
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            int calls = 0;
            monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
                const bool executed = !server->Log().empty() && server->Log().back() == u"conn execute DELETE FROM T";
                if (Flag == tfTransact && executed && calls++ == 0)
                    runner.Free();
            };
            server->ClearLog();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { runner.Execute(); }), u"no exception");
            monitor.OnSQL = nullptr;
            const Log log = Calls(server->Log());
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(runner.Alive());
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn commit retaining"), 1) << ::testing::PrintToString(log);
            EXPECT_EQ(transaction.TrStartCount(), 1);
            holder->UnPrepare();
            EXPECT_FALSE(transaction.Active());
            EXPECT_EQ(connection.ConnectCount(), 0);
            EXPECT_FALSE(connection.Connected());
        });
    }
}

// Local failover: the statement's server call is lost, the connection's handler asks for a reconnect
// and a new run. A handler of the loss (OnConnectionLost) or of the reconnect (AfterConnect) frees
// the statement's runner or the connection: the statement stops there, touching neither, and its
// caller hears of the loss. Freeing nothing, the statement runs again.
TEST(ExecuteRoads, ALossWhoseHandlerFreesTheRunnerOrTheConnectionStopsThere)
{
    enum Freed { fNothing, fRunner, fConnection };
    struct Case {
        const char* what;
        Freed freed;
        bool onReconnect;  // AfterConnect frees, else OnConnectionLost
        const Char* error;
    };
    const Case cases[] = {
        {"nothing is freed", fNothing, false, u"no exception"},
        {"OnConnectionLost frees the runner", fRunner, false, u"Fatal error"},
        {"AfterConnect frees the runner", fRunner, true, u"Fatal error"},
        {"OnConnectionLost frees the connection", fConnection, false, u"Fatal error"},
        {"AfterConnect frees the connection", fConnection, true, u"Fatal error"},
    };
    for (const bool byCommand : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(byCommand ? "a command: " : "a dataset: ") + c.what);
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, false);
                connection->Options().SetLocalFailover(true);
                TRestorableScriptedDATransaction transaction;
                transaction.SetDefaultConnection(connection.get());
                Runner runner(*connection, transaction, byCommand, u"DELETE FROM T");
                connection->Connect();
                runner.Execute();
                const int uses = connection->ConnectCount();
                int calls = 0;
                const auto free = [&] {
                    if (++calls > 1)
                        return;
                    if (c.freed == fRunner)
                        runner.Free();
                    else if (c.freed == fConnection)
                        connection.reset();
                };
                connection->OnConnectionLost = [&](core::Object*, core::Object*, TConnLostCause Cause,
                                                   TRetryMode& Mode) {
                    if (Cause == clExecute)
                        Mode = rmReconnectExecute;
                    if (!c.onReconnect)
                        free();
                };
                connection->AfterConnect = [&](TCustomConnection&) {
                    if (c.onReconnect)
                        free();
                };
                server->ClearLog();
                server->FailCall(2, sfFatal);  // the execution after the start
                EXPECT_EQ(ErrorOf<core::Exception>([&] { runner.Execute(); }), c.error);
                if (c.freed != fNothing) {
                    EXPECT_EQ(calls, 1);
                }
                if (c.freed != fConnection) {
                    EXPECT_EQ(connection->OperationsStackLen(), 0);
                    EXPECT_EQ(connection->ConnectCount(), uses);
                }
            });
        }
}

namespace {

// SQLite's function lose() fails its first call as a lost disk would (a fatal error); later calls
// pass. Each connect of the connection registers it again.
int s_losses = 0;

void Lose(sqlite3_context* Context, int, sqlite3_value**)
{
    if (s_losses++ == 0)
        sqlite3_result_error_code(Context, SQLITE_IOERR);
    else
        sqlite3_result_int(Context, 1);
}

void RegisterLose(TSQLiteDAConnection& Connection)
{
    sqlite3* db = dynamic_cast<TSQLiteConnection&>(*Connection.GetIConnection()).Handle();
    sqlite3_create_function(db, "lose", 0, SQLITE_UTF8, nullptr, Lose, nullptr, nullptr);
}

// A SQLite file of one row whose connection fails over locally, with lose() registered, and what
// runs a statement calling lose() on it: a dataset's or a command's Execute of a deletion, or a
// dataset's Open of a query. A test's AfterConnect registers lose() again.
struct SQLiteLoss {
    enum Kind { kDataSet, kCommand, kQuery };

    explicit SQLiteLoss(Kind Run) : kind(Run)
    {
        files.ConnectBoth(u"CREATE TABLE t0 (id INT); INSERT INTO t0 VALUES (1)");
        connection.Options().SetLocalFailover(true);
        RegisterLose(connection);
        s_losses = 0;
        if (kind == kCommand) {
            command = connection.CreateSQL();
            command->SQL().SetText(u"DELETE FROM t0 WHERE lose()");
        } else {
            ds = std::make_unique<TSQLiteDADataSet>();
            ds->SetConnection(&connection);
            ds->SQL().SetText(kind == kQuery ? u"SELECT id FROM t0 WHERE lose()" : u"DELETE FROM t0 WHERE lose()");
        }
    }
    void Free()
    {
        ds.reset();
        command.reset();
    }
    // The caller's error (u"no exception" for none).
    String Run()
    {
        TSQLiteDADataSet* dataSet = ds.get();
        TCustomDASQL* sql = command.get();
        return ErrorOf<core::Exception>([&] {
            if (sql)
                sql->Execute();
            else if (kind == kQuery)
                dataSet->Open();
            else
                dataSet->Execute();
        });
    }
    String RowsInFile() { return core::VarToStr(files.FileValue(u"SELECT count(*) FROM t0")); }

    const Kind kind;
    TSQLiteFileConnections files;
    TSQLiteDAConnection& connection = files.connection;
    std::unique_ptr<TSQLiteDADataSet> ds;
    std::unique_ptr<TCustomDASQL> command;
};

const char* const kLossRunNames[] = {"a dataset's Execute", "a command's Execute", "a query's Open"};

} // namespace

// The same on SQLite, whose provider touches nothing of the freed runner on the way out: the loss's
// handler (OnConnectionLost) or the reconnect's (AfterConnect) frees the dataset or command whose
// statement is to run again (a deletion's Execute, or a query's Open). The statement stops there,
// its caller hears of the loss and no use is left; freeing nothing, the statement runs again.
TEST(ExecuteRoads, ALossOnSQLiteWhoseHandlerFreesTheRunnerStopsThere)
{
    struct Case {
        const char* what;
        bool free;
        bool onReconnect;  // AfterConnect frees, else OnConnectionLost
        const Char* error;
    };
    const Case cases[] = {
        {"nothing is freed", false, false, u"no exception"},
        {"OnConnectionLost frees the runner", true, false, u"disk I/O error"},
        {"AfterConnect frees the runner", true, true, u"disk I/O error"},
    };
    for (const SQLiteLoss::Kind kind : {SQLiteLoss::kDataSet, SQLiteLoss::kCommand, SQLiteLoss::kQuery})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kLossRunNames[kind]) + ": " + c.what);
            Isolated([&] {
                SQLiteLoss rig(kind);
                int calls = 0;
                const auto free = [&] {
                    if (!c.free || ++calls > 1)
                        return;
                    rig.Free();
                };
                rig.connection.OnConnectionLost = [&](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
                    Mode = rmReconnectExecute;
                    if (!c.onReconnect)
                        free();
                };
                rig.connection.AfterConnect = [&](TCustomConnection&) {
                    RegisterLose(rig.connection);
                    if (c.onReconnect)
                        free();
                };
                const int uses = rig.connection.ConnectCount();
                EXPECT_EQ(rig.Run(), c.error);
                EXPECT_EQ(s_losses, c.free ? 1 : 2);
                EXPECT_EQ(rig.RowsInFile(), c.free || kind == SQLiteLoss::kQuery ? u"1" : u"0");
                if (kind == SQLiteLoss::kQuery && rig.ds) {
                    EXPECT_TRUE(rig.ds->Active());
                    EXPECT_EQ(rig.ds->RecordCount(), 1);
                    rig.Free();
                }
                EXPECT_EQ(rig.connection.OperationsStackLen(), 0);
                EXPECT_EQ(rig.connection.ConnectCount(), uses);
            });
        }
}

// Local failover on SQLite, whose failed statement tells its after-execute event (which ends the
// statement's use of the connection) before the loss's handler asks for a reconnect and a new run.
// The run again holds a use of its own, as the first did (the monitor, told of each run before it,
// sees one more use than before the statement), and gives it back as it ends.
TEST(ExecuteRoads, AStatementRunAgainAfterALossHoldsAUseOfItsOwn)
{
    for (const SQLiteLoss::Kind kind : {SQLiteLoss::kDataSet, SQLiteLoss::kCommand}) {
        SCOPED_TRACE(kLossRunNames[kind]);
        Isolated([&] {
            SQLiteLoss rig(kind);
            rig.connection.AfterConnect = [&](TCustomConnection&) { RegisterLose(rig.connection); };
            rig.connection.OnConnectionLost = [&](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
                Mode = rmReconnectExecute;
            };
            const int uses = rig.connection.ConnectCount();
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            std::vector<int> usesInRun;
            monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
                if (Flag == tfQExecute)
                    usesInRun.push_back(rig.connection.ConnectCount());
            };
            EXPECT_EQ(rig.Run(), u"no exception");
            monitor.OnSQL = nullptr;
            EXPECT_EQ(s_losses, 2);
            EXPECT_EQ(rig.RowsInFile(), u"0");
            ASSERT_FALSE(usesInRun.empty());
            for (const int inRun : usesInRun)
                EXPECT_EQ(inRun, uses + 1) << ::testing::PrintToString(usesInRun);
            EXPECT_EQ(rig.connection.OperationsStackLen(), 0);
            EXPECT_EQ(rig.connection.ConnectCount(), uses);
        });
    }
}

// The SQL monitor's hook, told of the statement before it runs, frees the dataset or command that
// runs it, or the connection: the statement stops there, touching neither, and no use is left on a
// connection that lives. The statement never reaches the server: a caller whose connection went
// hears so; one whose runner went hears nothing, as when a handler before an open frees its dataset.
TEST(ExecuteRoads, AMonitorHookBeforeTheStatementThatFreesTheRunnerOrConnectionStopsThere)
{
    for (const bool byCommand : {false, true})
        for (const bool freeConnection : {false, true}) {
            SCOPED_TRACE(std::string(byCommand ? "a command" : "a dataset") +
                         (freeConnection ? ", the hook frees the connection" : ", the hook frees the runner"));
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, false);
                TRestorableScriptedDATransaction transaction;
                transaction.SetDefaultConnection(connection.get());
                Runner runner(*connection, transaction, byCommand, u"DELETE FROM T");
                connection->Connect();
                // The connect's own use; the statement's is given back with its runner.
                const int uses = connection->ConnectCount();
                TTestSQLMonitor monitor;
                monitor.SetActive(true);
                int calls = 0;
                monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
                    if (Flag != tfQExecute || calls++ > 0)
                        return;
                    if (freeConnection)
                        connection.reset();
                    else
                        runner.Free();
                };
                const String error = ErrorOf<core::Exception>([&] { runner.Execute(); });
                const Log log = Calls(server->Log());
                EXPECT_EQ(std::count(log.begin(), log.end(), u"conn execute DELETE FROM T"), 0)
                    << ::testing::PrintToString(log);
                EXPECT_EQ(error, freeConnection ? StatementConnectionFreed : u"no exception");
                EXPECT_EQ(calls, 1);
                if (connection) {
                    EXPECT_EQ(connection->ConnectCount(), uses);
                }
            });
        }
}

// Disconnected mode: the last use of a query or of a metadata open rolls its implicit transaction
// back, and OnRollback frees the component: the use stops there, and the connection it used is given
// back (no use left, disconnected).
TEST(UseEndRoads, ALastUseWhoseRollbackHandlerFreesTheUserGivesTheConnectionBack)
{
    for (const bool metaData : {false, true}) {
        SCOPED_TRACE(metaData ? "a metadata open" : "a query's open and close");
        Isolated([&] {
            DisconnectedRig rig;
            auto& connection = rig.connection;
            auto& transaction = rig.transaction;
            std::unique_ptr<TScriptedDADataSet> query;
            std::unique_ptr<TDAMetaData> meta;
            if (metaData) {
                meta = std::make_unique<TDAMetaData>();
                meta->SetConnection(&connection);
                meta->SetTransaction(&transaction);
                meta->SetMetaDataKind(u"tables");
            } else {
                query = std::make_unique<TScriptedDADataSet>();
                query->SetConnection(&connection);
                query->SetTransaction(&transaction);
                query->SQL().SetText(u"SELECT ID FROM T");
                query->Script().Columns = {{u"ID", dtInt32}};
                query->SetFetchAll(true);
            }
            int calls = 0;
            transaction.OnRollback = [&](core::Object*) {
                ++calls;
                query.reset();
                meta.reset();
            };
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          if (meta)
                              meta->Open();
                          else {
                              query->Open();
                              if (query)
                                  query->Close();
                          }
                      }),
                      u"no exception");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(transaction.Active());
            EXPECT_EQ(connection.ConnectCount(), 0);
            EXPECT_FALSE(connection.Connected());
        });
    }
}

// Inside an apply (auto-commit, or with the transaction Open left running), a statement's call fails
// fatally where no reconnect is allowed (the transaction cannot come back): the error loop closes the transaction and disconnects, and a handler of that
// close or disconnect frees the dataset being applied (its AfterClose, the connection's
// BeforeDisconnect or AfterDisconnect). The apply stops and its caller hears of the failure.
TEST(ApplyRoads, AFatalErrorWithoutReconnectWhoseCloseOrDisconnectFreesTheDataSetRaisesTheFailure)
{
    enum Handler { hAfterClose, hBeforeDisconnect, hAfterDisconnect };
    const char* const names[] = {"AfterClose", "BeforeDisconnect", "AfterDisconnect"};
    for (const bool autoCommit : {false, true})
        for (const Handler handler : {hAfterClose, hBeforeDisconnect, hAfterDisconnect}) {
            SCOPED_TRACE(std::string(names[handler]) + (autoCommit ? ", auto-commit" : ", the caller's transaction"));
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                TScriptedDAConnection connection(server);
                TScriptedDATransaction transaction;
                connection.SetLoginPrompt(false);
                transaction.SetDefaultConnection(&connection);
                connection.Connect();
                auto applied = std::make_unique<TUpdatingScriptedDataSet>();
                SetUpScriptedDataSet(connection, transaction, *applied, 0);
                applied->Open();
                OneRowProcessed(*applied, {stInsert});
                applied->SetAutoCommit(autoCommit);
                Insert(*applied, 101, u"n");
                int calls = 0;
                const auto free = [&] {
                    if (++calls == 1)
                        applied.reset();
                };
                if (handler == hAfterClose)
                    applied->AfterClose = [free](TDataSet&) { free(); };
                else if (handler == hBeforeDisconnect)
                    connection.BeforeDisconnect = [free](TCustomConnection&) { free(); };
                else
                    connection.AfterDisconnect = [free](TCustomConnection&) { free(); };
                server->FailCall(1, sfFatal);
                TUpdatingScriptedDataSet* ds = applied.get();
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }), u"Fatal error");
                EXPECT_EQ(calls, 1);
                EXPECT_FALSE(applied);
                EXPECT_FALSE(transaction.Active());
                connection.BeforeDisconnect = nullptr;
                connection.AfterDisconnect = nullptr;
            });
        }
}

// A query's AfterExecute frees its dataset as the dataset opens (by Open, or by Execute of a
// statement that returns rows): the open stops there, touching nothing of the freed dataset, its
// record set or command; the uses of the connection it held go with it.
TEST(ExecuteRoads, AQuerysAfterExecuteThatFreesItsDataSetStopsTheOpen)
{
    for (const bool sqlite : {false, true})
        for (const bool byExecute : {false, true}) {
            SCOPED_TRACE(std::string(sqlite ? "SQLite" : "scripted") + (byExecute ? ", Execute" : ", Open"));
            Isolated([&] {
                TSQLiteFileConnections files;
                auto server = std::make_shared<TScriptedServer>();
                TScriptedDAConnection connection(server);
                std::unique_ptr<TCustomDADataSet> ds;
                if (sqlite) {
                    files.ConnectBoth(u"CREATE TABLE t0 (id INT); INSERT INTO t0 VALUES (1), (2)");
                    auto made = std::make_unique<TSQLiteDADataSet>();
                    made->SetConnection(&files.connection);
                    made->SQL().SetText(u"SELECT id FROM t0");
                    ds = std::move(made);
                } else {
                    connection.SetLoginPrompt(false);
                    auto made = std::make_unique<TScriptedDADataSet>();
                    made->SetConnection(&connection);
                    made->SQL().SetText(u"SELECT ID FROM T");
                    made->Script().Columns = {{u"ID", dtInt32}};
                    made->Script().Rows = {{core::Variant(1)}, {core::Variant(2)}};
                    ds = std::move(made);
                }
                int calls = 0;
                ds->AfterExecute = [&](core::Object*, bool) {
                    ++calls;
                    ds.reset();
                };
                TCustomDAConnection& used = sqlite ? static_cast<TCustomDAConnection&>(files.connection) : connection;
                const int uses = used.ConnectCount();
                TCustomDADataSet* opened = ds.get();
                ErrorOf<core::Exception>([&] {
                    if (byExecute)
                        opened->Execute();
                    else
                        opened->Open();
                });
                EXPECT_EQ(calls, 1);
                EXPECT_FALSE(ds);
                EXPECT_EQ(used.ConnectCount(), uses);
            });
        }
}

// Under auto-commit a change's statement is committed as it runs (Open's transaction, retaining).
// The SQL monitor's hook, told of that commit before it runs, frees the dataset being applied. The
// apply stops there, touching nothing freed: the insert ran once, and either its commit ran or the
// caller hears that the apply stopped; the connection is left with the uses that the same apply
// leaves when its dataset is freed after it (in disconnected mode the transaction that the insert's
// record began stays open, as the apply leaves it).
TEST(ApplyRoads, AnAutoCommitWhoseMonitorHookFreesTheDataSetBeingAppliedStopsTheApply)
{
    for (const bool disconnected : {false, true}) {
        SCOPED_TRACE(disconnected ? "disconnected mode" : "connected");
        Isolated([&] {
            // The uses left on the connection; the hook frees the dataset, or else it goes after the apply.
            const auto usesLeft = [&](bool freeInHook) {
                auto server = std::make_shared<TScriptedServer>();
                TScriptedDAConnection connection(server);
                TRestorableScriptedDATransaction transaction;
                connection.SetLoginPrompt(false);
                connection.Options().SetDisconnectedMode(disconnected);
                transaction.SetDefaultConnection(&connection);
                auto applied = std::make_unique<TUpdatingScriptedDataSet>();
                SetUpScriptedDataSet(connection, transaction, *applied, 0);
                applied->Open();
                OneRowProcessed(*applied, {stInsert});
                Insert(*applied, 101, u"n");
                TTestSQLMonitor monitor;
                monitor.SetActive(true);
                int calls = 0;
                monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
                    const bool inserted = !server->Log().empty() && server->Log().back().find(u"INSERT") != String::npos;
                    if (freeInHook && Flag == tfTransact && inserted && calls++ == 0)
                        applied.reset();
                };
                server->ClearLog();
                TUpdatingScriptedDataSet* ds = applied.get();
                const String error = ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); });
                monitor.OnSQL = nullptr;
                applied.reset();
                const Log log = Calls(server->Log());
                const auto count = [&](const Char* prefix) {
                    return std::count_if(log.begin(), log.end(),
                                         [&](const String& entry) { return entry.rfind(prefix, 0) == 0; });
                };
                EXPECT_EQ(calls, freeInHook ? 1 : 0);
                EXPECT_EQ(count(u"conn execute INSERT"), 1) << ::testing::PrintToString(log);
                EXPECT_TRUE(count(u"conn commit") == 1 || error != u"no exception")
                    << "the caller heard a success; log " << ::testing::PrintToString(log);
                return connection.ConnectCount();
            };
            const int whole = usesLeft(false);
            EXPECT_EQ(usesLeft(true), whole);
        });
    }
}

// Disconnected mode: a call whose unprepare or statement gives back the connection's last use, so
// that the disconnect's handler frees the command or dataset running it (a new text or a macro's
// value for a prepared command, a stored procedure's call made for it; a change of a dataset fetched
// whole, without the cache: an edit's post, locked or not, an insert's, an added record, a delete,
// locked or not). The call stops there: nothing of what went is read, and the connection is left with
// no client.
TEST(UseEndRoads, ACallWhoseLastUseEndFreesItsRunnerReadsItNoMore)
{
    struct Case {
        const char* name;
        bool dataSet;
        std::function<void(TCustomDASQL&)> command;
        std::function<void(TCustomDADataSet&)> change;
        TLockMode lock = lmNone;
        TStatementType sent = stUpdate;
    };
    const auto edited = [](TCustomDADataSet& d) {
        d.Edit();
        d.Fields().Fields(1)->SetAsString(u"b");
        d.Post();
    };
    const auto inserted = [](TCustomDADataSet& d) {
        d.Append();
        d.Fields().Fields(0)->SetAsInteger(2);
        d.Fields().Fields(1)->SetAsString(u"b");
        d.Post();
    };
    const Case cases[] = {
        {"a new text", false, [](TCustomDASQL& s) { s.SQL().SetText(u"SELECT 2 FROM &TAB"); }, nullptr},
        {"a macro's value", false, [](TCustomDASQL& s) { s.MacroByName(u"TAB")->SetValue(u"U"); }, nullptr},
        {"a procedure's call", false, [](TCustomDASQL& s) { TDBAccessUtils::CreateProcCall(&s, u"PROC1", false); },
         nullptr},
        {"a post", true, nullptr, edited},
        {"a locked edit's post", true, nullptr, edited, lmPessimistic},
        {"an insert's post", true, nullptr, inserted, lmNone, stInsert},
        {"an added record", true, nullptr, [](TCustomDADataSet& d) { d.AppendRecord({2, u"b"}); }, lmNone, stInsert},
        {"a delete", true, nullptr, [](TCustomDADataSet& d) { d.Delete(); }, lmNone, stDelete},
        {"a locked delete", true, nullptr, [](TCustomDADataSet& d) { d.Delete(); }, lmPessimistic, stDelete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisconnectedRig rig;
        std::unique_ptr<core::Component> runner;
        if (c.dataSet) {
            auto ds = std::make_unique<TUpdatingScriptedDataSet>();
            SetUpScriptedDataSet(rig.connection, rig.transaction, *ds, 0);
            ds->SetCachedUpdates(false);
            ds->SetLockMode(c.lock);
            ds->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
            ds->Open();
            OneRowProcessed(*ds, {stLock, c.sent});
            runner = std::move(ds);
        } else {
            auto sql = std::make_unique<TScriptedDASQL>();
            sql->SetConnection(&rig.connection);
            sql->SQL().SetText(u"SELECT 1 FROM &TAB");
            sql->MacroByName(u"TAB")->SetValue(u"T");
            sql->Prepare();
            runner = std::move(sql);
        }
        int calls = 0;
        rig.connection.AfterDisconnect = [&](TCustomConnection&) {
            if (++calls == 1)
                runner.reset();
        };
        core::Component* const target = runner.get();
        const String heard = ErrorOf<core::Exception>([&] {
            if (c.dataSet)
                c.change(static_cast<TCustomDADataSet&>(*target));
            else
                c.command(static_cast<TCustomDASQL&>(*target));
        });
        rig.connection.AfterDisconnect = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(runner, nullptr);
        EXPECT_TRUE(heard == u"no exception" || heard == u"Operation aborted") << core::ToUtf8(heard);
        EXPECT_EQ(rig.connection.ClientCount(), 0);
    }
}

// The connection's own procedure calls: making the call ends the connection's last use, and the
// disconnect's handler frees the connection, its command with it. The call stops there with a silent
// abort, reading nothing of either.
TEST(UseEndRoads, AProcedureCallWhoseMakingFreesTheConnectionStopsThere)
{
    const std::pair<const char*, core::Variant (TCustomDAConnection::*)(StringView, const std::vector<core::Variant>&)>
        calls[] = {{"ExecProc", &TCustomDAConnection::ExecProc}, {"ExecProcEx", &TCustomDAConnection::ExecProcEx}};
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        auto connection = std::make_unique<TImplicitScriptedDAConnection>();
        connection->SetLoginPrompt(false);
        connection->Options().SetDisconnectedMode(true);
        int ends = 0;
        connection->AfterDisconnect = [&](TCustomConnection&) {
            if (++ends == 1)
                connection.reset();
        };
        TCustomDAConnection* const target = connection.get();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { (target->*call)(u"PROC1", {}); }), u"Operation aborted");
        EXPECT_EQ(connection, nullptr);
    }
}
