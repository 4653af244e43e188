// A statement's roads whose handlers free what runs it or its connection, on the sibling roads of
// those already stopped: a refresh's monitor hook, a query's open whose AfterExecute frees only the
// connection, the monitor's hook on an auto-commit that frees the runner and raises, and an implicit
// transaction left open in disconnected mode that the caller commits retaining.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/scriptedconnection.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

std::unique_ptr<TScriptedDADataSet> QueryOn(TScriptedDAConnection& Connection)
{
    auto ds = std::make_unique<TScriptedDADataSet>();
    ds->SetConnection(&Connection);
    ds->SQL().SetText(u"SELECT ID FROM T");
    ds->Script().Columns = {{u"ID", dtInt32}};
    ds->Script().Rows = {{core::Variant(1)}, {core::Variant(2)}};
    return ds;
}

} // namespace

// The SQL monitor's hook, told of a refresh's statement before it runs, frees the dataset or its
// connection: the refresh stops there, touching neither, and a connection that lives keeps no use
// of the freed dataset's.
TEST(MendRoads, AMonitorHookBeforeARefreshThatFreesTheDataSetOrConnectionStopsThere)
{
    for (const bool freeConnection : {false, true}) {
        SCOPED_TRACE(freeConnection ? "the hook frees the connection" : "the hook frees the dataset");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            connection->Connect();
            // The connect's own use; the dataset's are given back with it.
            const int uses = connection->ConnectCount();
            auto ds = QueryOn(*connection);
            ds->Open();
            int calls = 0;
            HookedMonitor monitor([&](core::Object*, const String&, TDATraceFlag Flag) {
                if (Flag != tfQExecute || calls++ > 0)
                    return;
                if (freeConnection)
                    connection.reset();
                else
                    ds.reset();
            });
            TScriptedDADataSet* refreshed = ds.get();
            ErrorOf<core::Exception>([&] { refreshed->Refresh(); });
            EXPECT_EQ(calls, 1);
            if (connection) {
                EXPECT_EQ(connection->ConnectCount(), uses);
            }
        });
    }
}

// A query's connection is freed: after its open, or by its AfterExecute as the dataset opens (the
// SQL monitor told of the open, or not). The open touches nothing of the freed connection, and the
// dataset is left as a connection freed after the open leaves it: closed, and it closes and goes
// cleanly.
TEST(MendRoads, AQuerysAfterExecuteThatFreesOnlyItsConnectionLeavesTheDataSetClosed)
{
    enum Moment { mAfterOpen, mAfterExecute, mAfterExecuteMonitored };
    const char* const names[] = {"after the open", "by AfterExecute", "by AfterExecute, the monitor active"};
    for (const Moment moment : {mAfterOpen, mAfterExecute, mAfterExecuteMonitored}) {
        SCOPED_TRACE(names[moment]);
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            auto ds = QueryOn(*connection);
            TTestSQLMonitor monitor;
            monitor.SetActive(moment == mAfterExecuteMonitored);
            int calls = 0;
            ds->AfterExecute = [&](core::Object*, bool) {
                if (calls++ == 0 && moment != mAfterOpen)
                    connection.reset();
            };
            const String error = ErrorOf<core::Exception>([&] { ds->Open(); });
            if (moment == mAfterOpen) {
                EXPECT_EQ(error, u"no exception");
                connection.reset();
            }
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(connection);
            EXPECT_FALSE(ds->Active()) << "the open heard " << ::testing::PrintToString(error);
            ds->Close();
            ds.reset();
        });
    }
}

// Disconnected mode: the SQL monitor's hook, told of the statement's auto-commit before it runs,
// raises, having freed the dataset or command that runs the statement, or nothing. The hook's error
// reaches the caller either way (as OnCommit's does when it frees the runner and raises).
TEST(MendRoads, AMonitorHookOnTheAutoCommitThatFreesTheRunnerAndRaisesReachesTheCaller)
{
    for (const bool byCommand : {false, true})
        for (const bool freeRunner : {false, true}) {
        SCOPED_TRACE(std::string(byCommand ? "a command" : "a dataset") + (freeRunner ? ", freed" : ", nothing freed"));
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Options().SetDisconnectedMode(true);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(&connection);
            Runner runner(connection, transaction, byCommand, u"DELETE FROM T");
            int calls = 0;
            HookedMonitor monitor([&](core::Object*, const String&, TDATraceFlag Flag) {
                const bool executed =
                    !server->Log().empty() && server->Log().back() == u"conn execute DELETE FROM T";
                if (Flag != tfTransact || !executed || calls > 0)
                    return;
                ++calls;
                if (freeRunner)
                    runner.Free();
                throw core::Exception(u"hook failed");
            });
            const String error = ErrorOf<core::Exception>([&] { runner.Execute(); });
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(error, u"hook failed");
            EXPECT_EQ(transaction.TrStartCount(), 0);
            EXPECT_EQ(connection.ConnectCount(), 0);
        });
        }
}

// Disconnected mode, auto-commit off: the statement's use ends and leaves its implicit transaction
// open, holding the statement. The caller's CommitRetaining commits it and, no one holding it, the
// transaction closes and the connection is let go; with a statement still holding a use (a prepared
// command) it stays open and the connection with it.
TEST(MendRoads, ACommitRetainingOfAnImplicitTransactionNoOneHoldsClosesIt)
{
    for (const bool heldByPrepared : {false, true}) {
        SCOPED_TRACE(heldByPrepared ? "a prepared command holds a use" : "nothing holds a use");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Options().SetDisconnectedMode(true);
            connection.SetAutoCommit(false);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(&connection);
            auto holder = connection.CreateSQL();
            holder->SetTransaction(&transaction);
            holder->SQL().SetText(u"SELECT 1");
            if (heldByPrepared)
                holder->Prepare();
            auto command = connection.CreateSQL();
            command->SetTransaction(&transaction);
            command->SQL().SetText(u"DELETE FROM T");
            command->Execute();
            ASSERT_TRUE(transaction.Active());
            const int uses = connection.ConnectCount();
            transaction.CommitRetaining();
            const Log log = Calls(server->Log());
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn commit retaining"), 1) << ::testing::PrintToString(log);
            EXPECT_EQ(transaction.Active(), heldByPrepared);
            EXPECT_EQ(transaction.TrStartCount(), heldByPrepared ? 1 : 0);
            EXPECT_EQ(connection.Connected(), heldByPrepared);
            EXPECT_EQ(connection.ConnectCount(), heldByPrepared ? uses : 0);
        });
    }
}

// Local failover: a refresh's statement is lost and the connection reconnects to run it again. A
// handler of the loss (OnConnectionLost) or of the reconnect (AfterConnect) frees the dataset: the
// refresh stops there, touching nothing of it, its caller hears of the loss and the connection keeps
// no use or operation of the freed dataset's. Freeing nothing, the refresh runs again.
TEST(MendRoads, ARefreshsLossWhoseHandlerFreesTheDataSetStopsThere)
{
    enum Freed { fNothing, fOnLoss, fOnReconnect };
    const char* const names[] = {"nothing is freed", "OnConnectionLost frees the dataset",
                                 "AfterConnect frees the dataset"};
    for (const Freed freed : {fNothing, fOnLoss, fOnReconnect}) {
        SCOPED_TRACE(names[freed]);
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Options().SetLocalFailover(true);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(&connection);
            connection.Connect();
            auto ds = QueryOn(connection);
            ds->SetTransaction(&transaction);
            ds->SetFetchAll(true);
            const int before = connection.ConnectCount();
            ds->Open();
            int calls = 0;
            const auto free = [&] {
                if (calls++ == 0)
                    ds.reset();
            };
            connection.OnConnectionLost = [&](core::Object*, core::Object*, TConnLostCause, TRetryMode&) {
                if (freed == fOnLoss)
                    free();
            };
            connection.AfterConnect = [&](TCustomConnection&) {
                if (freed == fOnReconnect)
                    free();
            };
            server->ClearLog();
            server->FailCall(1, sfFatal);  // the refresh's statement
            TScriptedDADataSet* refreshed = ds.get();
            const String error = ErrorOf<core::Exception>([&] { refreshed->Refresh(); });
            const Log log = Calls(server->Log());
            EXPECT_EQ(error, freed == fNothing ? u"no exception" : u"Fatal error") << ::testing::PrintToString(log);
            EXPECT_EQ(calls, freed == fNothing ? 0 : 1);
            EXPECT_EQ(connection.OperationsStackLen(), 0);
            if (ds) {
                EXPECT_TRUE(ds->Active());
                ds->Close();
            }
            EXPECT_EQ(connection.ConnectCount(), before);
        });
    }
}

// The SQL monitor's hook, told of a prepare or an unprepare before it runs, frees the dataset or
// command being prepared, or the connection: the prepare or unprepare stops there, touching neither,
// and a connection that lives keeps no use of the freed runner's.
TEST(MendRoads, AMonitorHookBeforeAPrepareOrUnprepareThatFreesTheRunnerOrConnectionStopsThere)
{
    struct Case {
        const char* what;
        bool byCommand;
        bool unprepare;
        bool freeConnection;
    };
    const Case cases[] = {
        {"a dataset's prepare frees the dataset", false, false, false},
        {"a dataset's prepare frees the connection", false, false, true},
        {"a dataset's unprepare frees the dataset", false, true, false},
        {"a dataset's unprepare frees the connection", false, true, true},
        {"a command's prepare frees the command", true, false, false},
        {"a command's prepare frees the connection", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            connection->Connect();
            const int uses = connection->ConnectCount();
            std::unique_ptr<TScriptedDADataSet> dataset;
            std::unique_ptr<TCustomDASQL> command;
            if (c.byCommand) {
                command = connection->CreateSQL();
                command->SetTransaction(&transaction);
                command->SQL().SetText(u"DELETE FROM T");
            } else {
                dataset = QueryOn(*connection);
                dataset->SetTransaction(&transaction);
            }
            if (c.unprepare)
                dataset->Prepare();
            int calls = 0;
            const String prefix = c.unprepare ? u"Unprepare: " : u"Prepare: ";
            HookedMonitor monitor([&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag != tfQPrepare || Text.rfind(prefix, 0) != 0 || calls++ > 0)
                    return;
                if (c.freeConnection) {
                    connection.reset();
                } else {
                    dataset.reset();
                    command.reset();
                }
            });
            TScriptedDADataSet* ds = dataset.get();
            TCustomDASQL* sql = command.get();
            ErrorOf<core::Exception>([&] {
                if (ds && c.unprepare)
                    ds->UnPrepare();
                else if (ds)
                    ds->Prepare();
                else
                    sql->Prepare();
            });
            EXPECT_EQ(calls, 1);
            if (connection) {
                EXPECT_EQ(connection->ConnectCount(), uses);
            }
            dataset.reset();
            command.reset();
        });
    }
}

// Disconnected mode: a query's open starts the implicit transaction of its use, and the SQL
// monitor's hook, told of that start before it runs, frees the dataset or the connection. The open
// stops there, touching neither; no transaction is left started and no use is left on a connection
// that lives.
TEST(MendRoads, AMonitorHookOnAnOpensStartThatFreesTheDataSetOrConnectionStopsThere)
{
    for (const bool freeConnection : {false, true}) {
        SCOPED_TRACE(freeConnection ? "the hook frees the connection" : "the hook frees the dataset");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, true);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            auto ds = QueryOn(*connection);
            ds->SetTransaction(&transaction);
            int calls = 0;
            HookedMonitor monitor([&](core::Object*, const String&, TDATraceFlag Flag) {
                if (Flag != tfTransact || calls++ > 0)
                    return;
                if (freeConnection)
                    connection.reset();
                else
                    ds.reset();
            });
            TScriptedDADataSet* opened = ds.get();
            ErrorOf<core::Exception>([&] { opened->Open(); });
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(transaction.Active());
            EXPECT_EQ(transaction.TrStartCount(), 0);
            if (connection) {
                EXPECT_EQ(connection->ConnectCount(), 0);
                EXPECT_FALSE(connection->Connected());
            }
            if (ds) {
                EXPECT_FALSE(ds->Active());
            }
        });
    }
}

// The SQL monitor shows a statement in its debug display once its OnSQL returned. OnSQL frees the
// dataset that runs the statement, or the monitor itself: the display leaves both alone (the
// statement stops as its runner went, or runs unmonitored); freeing nothing, it shows the statement.
TEST(MendRoads, AMonitorsDebugDisplayLeavesWhatOnSQLFreedAlone)
{
    enum Freed { fNothing, fDataSet, fMonitor };
    const char* const names[] = {"nothing is freed", "OnSQL frees the dataset", "OnSQL frees the monitor"};
    for (const Freed freed : {fNothing, fDataSet, fMonitor}) {
        SCOPED_TRACE(names[freed]);
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Connect();
            auto ds = QueryOn(connection);
            auto monitor = std::make_unique<TTestSQLMonitor>();
            monitor->SetOptions(MonitorOption(moDialog));
            monitor->SetActive(true);
            int shown = 0;
            ShowDebugProc = [&](core::Object*, const String&, const String&, TDAParams*) { ++shown; };
            int calls = 0;
            monitor->OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
                if (Flag != tfQExecute || calls++ > 0)
                    return;
                if (freed == fDataSet)
                    ds.reset();
                else if (freed == fMonitor)
                    monitor.reset();
            };
            TScriptedDADataSet* opened = ds.get();
            const String error = ErrorOf<core::Exception>([&] { opened->Open(); });
            ShowDebugProc = nullptr;
            EXPECT_EQ(error, u"no exception");
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(shown, freed == fNothing ? 1 : 0);
            EXPECT_EQ(bool(ds), freed != fDataSet);
            if (ds) {
                EXPECT_TRUE(ds->Active());
            }
        });
    }
}

// The SQL monitor's hook, told of the updater's statement before it runs (a record's refresh, or
// the update a post sends at once), frees the dataset: the refresh or post stops there, touching
// nothing of it, and the connection keeps no use of the freed dataset's.
TEST(MendRoads, AMonitorHookBeforeAnUpdatersStatementThatFreesTheDataSetStopsThere)
{
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "a post" : "a record's refresh");
        Isolated([&] {
            PostingRig rig;
            std::unique_ptr<TUpdatingScriptedDataSet>& ds = rig.DataSet;
            OneRowProcessed(*ds, {stUpdate, stRefresh});
            int calls = 0;
            HookedMonitor monitor([&](core::Object*, const String&, TDATraceFlag Flag) {
                if (Flag == tfQExecute && calls++ == 0)
                    ds.reset();
            });
            TUpdatingScriptedDataSet* used = ds.get();
            ErrorOf<core::Exception>([&] {
                if (post) {
                    used->Edit();
                    used->FieldByName(u"NAME")->SetAsString(u"b");
                    used->Post();
                } else {
                    used->RefreshRecord();
                }
            });
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(ds);
            EXPECT_EQ(rig.Connection.ConnectCount(), rig.Uses);
        });
    }
}

// The server refuses the statement itself; the connection's error handler frees the dataset or
// command that runs it, or nothing. The caller hears the refusal, and the connection and the
// transaction are left as freeing nothing leaves them: no use or start of the statement's held.
TEST(MendRoads, ARefusedStatementWhoseErrorHandlerFreesTheRunnerLeavesNoUse)
{
    for (const bool disconnected : {false, true})
        for (const bool byCommand : {false, true})
            for (const bool freeRunner : {false, true}) {
                SCOPED_TRACE(std::string(disconnected ? "disconnected, " : "connected, ") +
                             (byCommand ? "a command" : "a dataset") + (freeRunner ? ", freed" : ", nothing freed"));
                Isolated([&] {
                    auto server = std::make_shared<TScriptedServer>();
                    TScriptedDAConnection connection(server);
                    connection.SetLoginPrompt(false);
                    connection.Options().SetDisconnectedMode(disconnected);
                    TRestorableScriptedDATransaction transaction;
                    transaction.SetDefaultConnection(&connection);
                    if (!disconnected)
                        connection.Connect();
                    const int uses = connection.ConnectCount();
                    Runner runner(connection, transaction, byCommand, u"DELETE FROM T");
                    int calls = 0;
                    connection.OnError = [&](core::Object*, const EDAError&, bool&) {
                        if (calls++ == 0 && freeRunner)
                            runner.Free();
                    };
                    server->ClearLog();
                    // disconnected: the property writes and the connect come first
                    server->FailCall(disconnected ? 5 : 2, sfRefused);
                    const String error = ErrorOf<core::Exception>([&] { runner.Execute(); });
                    const Log log = Calls(server->Log());
                    EXPECT_EQ(error, u"Connection refused") << ::testing::PrintToString(log);
                    EXPECT_EQ(calls, 1);
                    // A runner freed during its statement gives back its use but leaves the
                    // statement's end to the transaction's next end (the reason is at the
                    // destructors): connected, the implicit transaction stays started until then.
                    const bool leftToNextEnd = freeRunner && !disconnected;
                    EXPECT_EQ(transaction.Active(), leftToNextEnd) << ::testing::PrintToString(log);
                    EXPECT_EQ(transaction.TrStartCount(), leftToNextEnd ? 1 : 0);
                    EXPECT_EQ(connection.ConnectCount(), uses);
                    EXPECT_EQ(connection.Connected(), !disconnected);
                    EXPECT_EQ(connection.OperationsStackLen(), 0);
                });
            }
}

// Connected: the SQL monitor's hook, told of the statement before it runs, frees the dataset or
// command that runs it. The statement's use goes with its runner, the transaction's as the
// connection's: both are left as when the hook raises instead and the runner lives.
TEST(MendRoads, AMonitorHookBeforeTheStatementThatFreesTheRunnerLeavesWhatARaisingHookLeaves)
{
    struct After {
        int uses, starts;
        bool active;
    };
    const auto run = [](bool byCommand, bool freeRunner) {
        ConnectedRig rig;
        auto& [server, connection, transaction] = rig;
        Runner runner(connection, transaction, byCommand, u"DELETE FROM T");
        int calls = 0;
        HookedMonitor monitor([&](core::Object*, const String&, TDATraceFlag Flag) {
            if (Flag != tfQExecute || calls++ > 0)
                return;
            if (!freeRunner)
                throw core::Exception(u"hook failed");
            runner.Free();
        });
        ErrorOf<core::Exception>([&] { runner.Execute(); });
        EXPECT_EQ(calls, 1);
        runner.Free();
        return After{connection.ConnectCount(), transaction.TrStartCount(), transaction.Active()};
    };
    for (const bool byCommand : {false, true}) {
        SCOPED_TRACE(byCommand ? "a command" : "a dataset");
        Isolated([&] {
            const After raised = run(byCommand, false);
            const After freed = run(byCommand, true);
            EXPECT_EQ(freed.uses, raised.uses);
            EXPECT_EQ(freed.starts, raised.starts);
            EXPECT_EQ(freed.active, raised.active);
        });
    }
}
