// A statement's roads whose handlers free what runs it, on the stops next to those already guarded:
// an auto-prepare or a procedure's call built anew whose monitor hook frees the runner, a refresh's
// locate of the old record whose scroll event frees the dataset, the monitor's report after a
// statement whose hook frees the runner, and a statement or auto-commit that fails before a use's
// end that fails too.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/sqlmonitor.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/loopback.h"
#include "data/access/test/scriptedconnection.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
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
    ds->SetKeyFields(u"ID");
    ds->Script().Columns = {{u"ID", dtInt32}};
    ds->Script().Rows = {{core::Variant(1)}, {core::Variant(2)}};
    return ds;
}

// A monitor whose reports after a statement reach a handler: the call-stack hook, asked on every
// event sent to the database monitor tool. Armed by the OnSQL report of a statement whose text starts
// with Prefix, it runs Free at the next event, the report after that statement.
class AfterReportHook {
public:
    AfterReportHook(const String& Prefix, std::function<void()> Free)
    {
        m_monitor.SetOptions(MonitorOption(moDBMonitor) | MonitorOption(moHandled));
        // Only the statements' reports: the next one after the statement's own is its report after.
        m_monitor.SetTraceFlags(TraceFlag(tfQExecute) | TraceFlag(tfQPrepare));
        m_monitor.DBMonitorOptions().SetHost(u"127.0.0.1");
        m_monitor.DBMonitorOptions().SetPort(m_tool.Port());
        m_monitor.SetActive(true);
        m_monitor.OnSQL = [this, Prefix](core::Object*, const String& Text, TDATraceFlag) {
            if (calls == 0 && Text.rfind(Prefix, 0) == 0)
                m_armed = true;
        };
        GetCallStackProc = [this, Free](std::vector<String>&) {
            if (!std::exchange(m_armed, false))
                return;
            ++calls;
            Free();
        };
    }
    ~AfterReportHook() { GetCallStackProc = nullptr; }

    int calls = 0;

private:
    monitortest::LoopbackListener m_tool;
    TTestSQLMonitor m_monitor;
    bool m_armed = false;
};

// Commands of a provider that builds a procedure's call again before each run: a text other than the
// call is replaced by it, the command unprepared and prepared anew.
template <class Base> class TRecallingSQL : public Base {
public:
    using Base::Base;
    bool NeedRecreateProcCall() const override { return true; }
};

class TRecallingDataSet : public TScriptedDADataSet {
public:
    using TScriptedDADataSet::TScriptedDADataSet;
    void CreateCommand() override { SetCommand(std::make_unique<TRecallingSQL<TCustomDASQL>>(this)); }
};

} // namespace

// Auto-prepare: the SQL monitor's hook, told of the prepare an open or an execute starts with, frees
// the dataset. The open or execute stops there, touching nothing of it, and the connection keeps no
// use of the freed dataset's.
TEST(StatementRoads, AnAutoPrepareWhoseMonitorHookFreesTheDataSetStopsTheStatement)
{
    for (const bool execute : {false, true}) {
        SCOPED_TRACE(execute ? "an execute" : "an open");
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Connect();
            const int uses = connection.ConnectCount();
            auto ds = QueryOn(connection);
            if (execute)
                ds->SQL().SetText(u"DELETE FROM T");
            ds->Options().SetAutoPrepare(true);
            int calls = 0;
            HookedMonitor monitor([&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag == tfQPrepare && Text.rfind(u"Prepare: ", 0) == 0 && calls++ == 0)
                    ds.reset();
            });
            TScriptedDADataSet* run = ds.get();
            ErrorOf<core::Exception>([&] {
                if (execute)
                    run->Execute();
                else
                    run->Open();
            });
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(connection.ConnectCount(), uses);
            EXPECT_EQ(connection.OperationsStackLen(), 0);
        });
    }
}

// A refresh goes back to the record it stood on: BeforeScroll, told of that move, frees the dataset
// or its connection, or closes the dataset. The refresh stops there, touching nothing freed; the
// caller hears no error but the connection's end, and a connection that lives keeps no use or
// operation of the dataset's.
TEST(StatementRoads, ARefreshsScrollEventThatFreesTheDataSetStopsTheRefresh)
{
    enum Step { sFreeDataSet, sFreeConnection, sClose };
    const char* const steps[] = {"BeforeScroll frees the dataset", "BeforeScroll frees the connection",
                                 "BeforeScroll closes the dataset"};
    for (const Step step : {sFreeDataSet, sFreeConnection, sClose}) {
        SCOPED_TRACE(steps[step]);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TScriptedDAConnection>(server);
            connection->SetLoginPrompt(false);
            connection->Connect();
            const int uses = connection->ConnectCount();
            auto ds = QueryOn(*connection);
            ds->SetFetchAll(true);
            ds->Open();
            ds->Next();
            int calls = 0;
            ds->BeforeScroll = [&](TDataSet&) {
                if (calls++ > 0)
                    return;
                switch (step) {
                case sFreeDataSet: ds.reset(); break;
                case sFreeConnection: connection.reset(); break;
                case sClose: ds->Close(); break;
                }
            };
            TScriptedDADataSet* refreshed = ds.get();
            const String error = ErrorOf<core::Exception>([&] { refreshed->Refresh(); });
            EXPECT_GE(calls, 1);
            EXPECT_TRUE(error == u"no exception" || error == u"Operation aborted" ||
                        (step == sFreeConnection && error.rfind(u"The connection was freed", 0) == 0))
                << ::testing::PrintToString(error);
            if (connection) {
                EXPECT_EQ(connection->ConnectCount(), uses);
                EXPECT_EQ(connection->OperationsStackLen(), 0);
            }
            if (ds) {
                EXPECT_FALSE(ds->Active());
            }
            ds.reset();
        });
    }
}

// A procedure's call built anew before the statement runs: the monitor's hook on its unprepare or
// prepare frees the command or dataset that runs it. The statement stops there and does not run, and
// the connection keeps no use or operation of the freed runner's.
TEST(StatementRoads, ARebuiltCallWhoseMonitorHookFreesTheRunnerStopsTheStatement)
{
    enum Road { rCommandExecute, rDataSetExecute, rOpen };
    struct Case {
        const char* what;
        Road road;
        const char16_t* report;
    };
    const Case cases[] = {
        {"a command's execute, the prepare", rCommandExecute, u"Prepare: "},
        {"a dataset's execute, the unprepare", rDataSetExecute, u"Unprepare: "},
        {"a dataset's execute, the prepare", rDataSetExecute, u"Prepare: "},
        {"a dataset's open, the unprepare", rOpen, u"Unprepare: "},
        {"a dataset's open, the prepare", rOpen, u"Prepare: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Connect();
            const int uses = connection.ConnectCount();
            std::unique_ptr<TCustomDASQL> command;
            std::unique_ptr<TRecallingDataSet> dataset;
            if (c.road == rCommandExecute) {
                command = std::make_unique<TRecallingSQL<TScriptedDASQL>>();
                command->SetConnection(&connection);
                command->SQL().SetText(u"CALL OLD");
                command->SetStoredProc(u"P", false);
            } else {
                dataset = std::make_unique<TRecallingDataSet>();
                dataset->SetConnection(&connection);
                dataset->SQL().SetText(u"CALL OLD");
                if (c.road == rOpen)
                    dataset->Script().Columns = {{u"ID", dtInt32}};
                dataset->Command()->SetStoredProc(u"P", false);
                // Prepared: the call's rebuild unprepares it first.
                dataset->Prepare();
            }
            int calls = 0;
            HookedMonitor monitor([&](core::Object*, const String& Text, TDATraceFlag) {
                if (Text.rfind(c.report, 0) == 0 && calls++ == 0) {
                    command.reset();
                    dataset.reset();
                }
            });
            TCustomDASQL* sql = command.get();
            TRecallingDataSet* ds = dataset.get();
            server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.road) {
                case rCommandExecute: sql->Execute(); break;
                case rDataSetExecute: ds->Execute(); break;
                case rOpen: ds->Open(); break;
                }
            });
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(error == u"no exception" || error == u"Operation aborted") << ::testing::PrintToString(error);
            for (const String& call : server->Log())
                EXPECT_EQ(call.find(u"CALL"), String::npos) << ::testing::PrintToString(server->Log());
            EXPECT_EQ(connection.ConnectCount(), uses);
            EXPECT_EQ(connection.OperationsStackLen(), 0);
        });
    }
}

// The monitor's report after a statement reaches a handler that frees what ran it, or its connection:
// a dataset's refresh, execute or open, a command's execute or prepare. The statement had run: the
// caller hears no error or a silent stop, nothing freed is touched, and a connection that lives keeps
// no use or operation of the freed runner's.
TEST(StatementRoads, AReportAfterAStatementWhoseHookFreesTheRunnerTouchesNothingOfIt)
{
    enum Road { rRefresh, rKeylessRefresh, rDataSetExecute, rOpen, rCommandExecute, rCommandPrepare };
    struct Case {
        const char* what;
        Road road;
        const char16_t* prefix;
        bool freeConnection;
    };
    const Case cases[] = {
        {"a dataset's refresh frees the dataset", rRefresh, u"SELECT", false},
        {"a dataset's refresh frees the connection", rRefresh, u"SELECT", true},
        {"a refresh of a dataset without key fields frees the connection", rKeylessRefresh, u"SELECT", true},
        {"a dataset's execute frees the dataset", rDataSetExecute, u"DELETE", false},
        {"a dataset's execute frees the connection", rDataSetExecute, u"DELETE", true},
        {"a dataset's open frees the dataset", rOpen, u"SELECT", false},
        {"a dataset's open frees the connection", rOpen, u"SELECT", true},
        {"a command's execute frees the command", rCommandExecute, u"DELETE", false},
        {"a command's execute frees the connection", rCommandExecute, u"DELETE", true},
        {"a command's prepare frees the command", rCommandPrepare, u"Prepare: DELETE", false},
        {"a command's prepare frees the connection", rCommandPrepare, u"Prepare: DELETE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TScriptedDAConnection>(server);
            connection->SetLoginPrompt(false);
            connection->Connect();
            const int uses = connection->ConnectCount();
            std::unique_ptr<TScriptedDADataSet> dataset;
            std::unique_ptr<TCustomDASQL> command;
            if (c.road == rCommandExecute || c.road == rCommandPrepare) {
                command = connection->CreateSQL();
                command->SQL().SetText(u"DELETE FROM T");
            } else {
                dataset = QueryOn(*connection);
                dataset->SetFetchAll(true);
                if (c.road == rDataSetExecute)
                    dataset->SQL().SetText(u"DELETE FROM T");
                if (c.road == rKeylessRefresh)
                    dataset->SetKeyFields(u"");
                if (c.road == rRefresh || c.road == rKeylessRefresh)
                    dataset->Open();
            }
            AfterReportHook hook(c.prefix, [&] {
                if (c.freeConnection) {
                    connection.reset();
                    return;
                }
                dataset.reset();
                command.reset();
            });
            TScriptedDADataSet* ds = dataset.get();
            TCustomDASQL* sql = command.get();
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.road) {
                case rRefresh:
                case rKeylessRefresh: ds->Refresh(); break;
                case rDataSetExecute: ds->Execute(); break;
                case rOpen: ds->Open(); break;
                case rCommandExecute: sql->Execute(); break;
                case rCommandPrepare: sql->Prepare(); break;
                }
            });
            EXPECT_EQ(hook.calls, 1);
            // With the connection gone the caller may hear so, but of nothing else.
            const bool quiet = error == u"no exception" || error == u"Operation aborted";
            EXPECT_TRUE(quiet || (c.freeConnection && error.rfind(u"The connection was freed", 0) == 0))
                << ::testing::PrintToString(error);
            if (connection) {
                EXPECT_EQ(connection->ConnectCount(), uses);
                EXPECT_EQ(connection->OperationsStackLen(), 0);
            }
            dataset.reset();
            command.reset();
        });
    }
}

// A handler told of an updater's statement frees the dataset: the monitor's hook before it, its
// report after it, or its hook on the auto-commit that follows it; on an apply of cached updates, a
// post outside them (of an insert or an edit), or a record's refresh. Nothing of the freed dataset is touched, and the change
// was written at most once.
TEST(StatementRoads, AnUpdatersStatementWhoseReportFreesTheDataSetTouchesNothingOfIt)
{
    enum Road { rApply, rPost, rEdit, rRefreshRecord };
    enum Moment { mBefore, mAfter, mAutoCommit };
    struct Case {
        const char* what;
        Road road;
        Moment moment;
    };
    const Case cases[] = {
        {"an apply, the report after the statement", rApply, mAfter},
        {"an apply, the auto-commit's hook", rApply, mAutoCommit},
        {"a post, the hook before the statement", rPost, mBefore},
        {"a post, the report after the statement", rPost, mAfter},
        {"a post, the auto-commit's hook", rPost, mAutoCommit},
        {"an edit's post, the hook before the statement", rEdit, mBefore},
        {"an edit's post, the report after the statement", rEdit, mAfter},
        {"a record's refresh, the report after the statement", rRefreshRecord, mAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            TRestorableScriptedDATransaction transaction;
            connection.SetLoginPrompt(false);
            transaction.SetDefaultConnection(&connection);
            auto ds = std::make_unique<TUpdatingScriptedDataSet>();
            SetUpScriptedDataSet(connection, transaction, *ds, 0);
            ds->SetCachedUpdates(c.road == rApply);
            ds->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
            ds->Open();
            OneRowProcessed(*ds, {stInsert, stUpdate, stRefresh});
            const String statement = c.road == rRefreshRecord ? u"SELECT" : c.road == rEdit ? u"UPDATE" : u"INSERT";
            int calls = 0;
            std::optional<AfterReportHook> after;
            std::optional<TTestSQLMonitor> hook;
            if (c.moment == mAfter) {
                after.emplace(statement, [&] {
                    ++calls;
                    ds.reset();
                });
            } else {
                hook.emplace();
                hook->SetActive(true);
                bool armed = false;
                hook->OnSQL = [&, armed](core::Object*, const String& Text, TDATraceFlag Flag) mutable {
                    if (Flag == tfQExecute && Text.rfind(statement, 0) == 0)
                        armed = true;
                    const bool due = c.moment == mBefore ? Flag == tfQExecute : Flag == tfTransact;
                    if (armed && due && calls++ == 0)
                        ds.reset();
                };
            }
            TUpdatingScriptedDataSet* updated = ds.get();
            server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] {
                if (c.road == rRefreshRecord) {
                    updated->RefreshRecord();
                    return;
                }
                if (c.road == rEdit) {
                    updated->Edit();
                    updated->FieldByName(u"NAME")->SetAsString(u"b");
                    updated->Post();
                    return;
                }
                Insert(*updated, 2, u"b");
                if (c.road == rApply)
                    updated->ApplyUpdates();
            });
            const Log log = Calls(server->Log());
            int inserts = 0;
            for (const String& call : log)
                inserts += call.find(statement) != String::npos;
            EXPECT_EQ(calls, 1) << ::testing::PrintToString(log) << ::testing::PrintToString(error);
            EXPECT_LE(inserts, 1) << ::testing::PrintToString(log);
        });
    }
}

// Disconnected mode: a statement or its auto-commit fails, and the end of its use that follows fails
// too (the server's disconnect). The caller hears the first failure, the statement's own, and the
// connection keeps no use nor the transaction a start.
TEST(StatementRoads, AUsesEndThatFailsAfterAFailedStatementLeavesTheStatementsError)
{
    for (const char16_t* failing : {u"conn commit", u"conn execute DELETE FROM T"})
        for (const bool byCommand : {true, false}) {
        SCOPED_TRACE(core::ToUtf8(failing) + (byCommand ? ", a command" : ", a dataset"));
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Options().SetDisconnectedMode(true);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(&connection);
            std::unique_ptr<TCustomDASQL> command;
            std::unique_ptr<TScriptedDADataSet> dataset;
            if (byCommand) {
                command = connection.CreateSQL();
                command->SetTransaction(&transaction);
                command->SQL().SetText(u"DELETE FROM T");
            } else {
                dataset = std::make_unique<TScriptedDADataSet>();
                dataset->SetConnection(&connection);
                dataset->SetTransaction(&transaction);
                dataset->SQL().SetText(u"DELETE FROM T");
            }
            const auto run = [&] {
                if (command)
                    command->Execute();
                else
                    dataset->Execute();
            };
            // Where the failing call falls (the log counts every call), then where the disconnect
            // after its failure falls; the third run fails both.
            const auto position = [&](const Log& log, const String& call, size_t from) {
                const auto found = std::find(log.begin() + std::min(from, log.size()), log.end(), call);
                return found == log.end() ? 0 : int(found - log.begin()) + 1;
            };
            server->ClearLog();
            const int first = server->Calls();
            run();
            ASSERT_EQ(server->Calls() - first, int(server->Log().size()));
            const int failAt = position(server->Log(), failing, 0);
            ASSERT_NE(failAt, 0) << ::testing::PrintToString(server->Log());
            server->ClearLog();
            server->FailCall(failAt, sfFatal);
            ErrorOf<core::Exception>(run);
            const int disconnectAt = position(server->Log(), u"conn disconnect", size_t(failAt));
            ASSERT_NE(disconnectAt, 0) << ::testing::PrintToString(server->Log());
            server->ClearLog();
            server->FailCall(failAt, sfFatal);
            server->FailCall(disconnectAt, sfRefused);
            const String error = ErrorOf<core::Exception>(run);
            EXPECT_EQ(error, u"Fatal error") << ::testing::PrintToString(server->Log());
            EXPECT_EQ(connection.ConnectCount(), 0);
            EXPECT_EQ(transaction.TrStartCount(), 0);
        });
        }
}

// Local failover: a statement is lost and the connection reconnects to run it again. A handler of the
// loss (OnConnectionLost) or of the reconnect (AfterConnect) frees the connection alone: a dataset's
// refresh or execute, or a command's execute. The statement does not run again, its caller hears of
// the loss, and nothing of the freed connection is touched.
TEST(StatementRoads, AStatementsLossWhoseHandlerFreesTheConnectionStopsThere)
{
    enum Road { rRefresh, rDataSetExecute, rCommandExecute };
    const char* const roads[] = {"a dataset's refresh", "a dataset's execute", "a command's execute"};
    for (const Road road : {rRefresh, rDataSetExecute, rCommandExecute})
        for (const bool onReconnect : {false, true}) {
        SCOPED_TRACE(std::string(roads[road]) + (onReconnect ? ", AfterConnect" : ", OnConnectionLost"));
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TScriptedDAConnection>(server);
            connection->SetLoginPrompt(false);
            connection->Options().SetLocalFailover(true);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            connection->Connect();
            std::unique_ptr<TScriptedDADataSet> dataset;
            std::unique_ptr<TCustomDASQL> command;
            if (road == rCommandExecute) {
                command = connection->CreateSQL();
                command->SetTransaction(&transaction);
                command->SQL().SetText(u"DELETE FROM T");
            } else {
                dataset = QueryOn(*connection);
                dataset->SetTransaction(&transaction);
                dataset->SetFetchAll(true);
                if (road == rDataSetExecute)
                    dataset->SQL().SetText(u"DELETE FROM T");
                else
                    dataset->Open();
            }
            int calls = 0;
            const auto free = [&] {
                if (calls++ == 0)
                    connection.reset();
            };
            connection->OnConnectionLost = [&](core::Object*, core::Object*, TConnLostCause, TRetryMode&) {
                if (!onReconnect)
                    free();
            };
            connection->AfterConnect = [&](TCustomConnection&) {
                if (onReconnect)
                    free();
            };
            server->ClearLog();
            server->FailCall(1, sfFatal);
            TScriptedDADataSet* ds = dataset.get();
            TCustomDASQL* sql = command.get();
            const String error = ErrorOf<core::Exception>([&] {
                switch (road) {
                case rRefresh: ds->Refresh(); break;
                case rDataSetExecute: ds->Execute(); break;
                case rCommandExecute: sql->Execute(); break;
                }
            });
            EXPECT_EQ(calls, 1);
            EXPECT_NE(error, u"no exception");
            dataset.reset();
            command.reset();
        });
        }
}
