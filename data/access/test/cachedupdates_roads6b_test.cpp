// A statement's roads whose handlers free what runs it, on the stops next to those already guarded:
// an auto-prepare whose monitor hook frees the runner, a refresh's locate of the old record whose
// scroll event frees the dataset, the monitor's report after a statement whose hook frees the runner,
// and an auto-commit that fails before a use's end that fails too.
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

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

template <class Body> void Isolated(Body body)
{
    if (std::getenv("CHILDLESS"))
        body();
    else
        InChild(body);
}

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

} // namespace

// Auto-prepare: the SQL monitor's hook, told of the prepare an open or an execute starts with, frees
// the dataset. The open or execute stops there, touching nothing of it, and the connection keeps no
// use of the freed dataset's.
TEST(StatementRoads, AnAutoPrepareWhoseMonitorHookFreesTheDataSetStopsTheStatement)
{
    for (const bool execute : {false, true}) {
        SCOPED_TRACE(execute ? "an execute" : "an open");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Connect();
            const int uses = connection.ConnectCount();
            auto ds = QueryOn(connection);
            if (execute)
                ds->SQL().SetText(u"DELETE FROM T");
            ds->Options().SetAutoPrepare(true);
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            int calls = 0;
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag == tfQPrepare && Text.rfind(u"Prepare: ", 0) == 0 && calls++ == 0)
                    ds.reset();
            };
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

// A refresh goes back to the record it stood on: BeforeScroll, told of that move, frees the dataset.
// The refresh stops there, touching nothing of it, and the connection keeps no use or operation of
// the freed dataset's.
TEST(StatementRoads, ARefreshsScrollEventThatFreesTheDataSetStopsTheRefresh)
{
    Isolated([] {
        auto server = std::make_shared<TScriptedServer>();
        TScriptedDAConnection connection(server);
        connection.SetLoginPrompt(false);
        connection.Connect();
        const int uses = connection.ConnectCount();
        auto ds = QueryOn(connection);
        ds->SetFetchAll(true);
        ds->Open();
        ds->Next();
        int calls = 0;
        ds->BeforeScroll = [&](TDataSet&) {
            if (calls++ == 0)
                ds.reset();
        };
        TScriptedDADataSet* refreshed = ds.get();
        const String error = ErrorOf<core::Exception>([&] { refreshed->Refresh(); });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(connection.ConnectCount(), uses) << ::testing::PrintToString(error);
        EXPECT_EQ(connection.OperationsStackLen(), 0);
    });
}

// The monitor's report after a statement reaches a handler that frees what ran it: a dataset's
// refresh, execute or open, a command's execute or prepare. The statement had run: the caller hears
// no error or a silent stop, nothing of the freed runner is touched, and the connection keeps no use
// or operation of its.
TEST(StatementRoads, AReportAfterAStatementWhoseHookFreesTheRunnerTouchesNothingOfIt)
{
    enum Road { rRefresh, rDataSetExecute, rOpen, rCommandExecute, rCommandPrepare };
    struct Case {
        const char* what;
        Road road;
        const char16_t* prefix;
    };
    const Case cases[] = {
        {"a dataset's refresh", rRefresh, u"SELECT"},
        {"a dataset's execute", rDataSetExecute, u"DELETE"},
        {"a dataset's open", rOpen, u"SELECT"},
        {"a command's execute", rCommandExecute, u"DELETE"},
        {"a command's prepare", rCommandPrepare, u"Prepare: DELETE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            connection.SetLoginPrompt(false);
            connection.Connect();
            const int uses = connection.ConnectCount();
            std::unique_ptr<TScriptedDADataSet> dataset;
            std::unique_ptr<TCustomDASQL> command;
            if (c.road == rCommandExecute || c.road == rCommandPrepare) {
                command = connection.CreateSQL();
                command->SQL().SetText(u"DELETE FROM T");
            } else {
                dataset = QueryOn(connection);
                dataset->SetFetchAll(true);
                if (c.road == rDataSetExecute)
                    dataset->SQL().SetText(u"DELETE FROM T");
                if (c.road == rRefresh)
                    dataset->Open();
            }
            AfterReportHook hook(c.prefix, [&] {
                dataset.reset();
                command.reset();
            });
            TScriptedDADataSet* ds = dataset.get();
            TCustomDASQL* sql = command.get();
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.road) {
                case rRefresh: ds->Refresh(); break;
                case rDataSetExecute: ds->Execute(); break;
                case rOpen: ds->Open(); break;
                case rCommandExecute: sql->Execute(); break;
                case rCommandPrepare: sql->Prepare(); break;
                }
            });
            EXPECT_EQ(hook.calls, 1);
            EXPECT_TRUE(error == u"no exception" || error == u"Operation aborted") << ::testing::PrintToString(error);
            EXPECT_EQ(connection.ConnectCount(), uses);
            EXPECT_EQ(connection.OperationsStackLen(), 0);
        });
    }
}

// The monitor's report after an updater's statement reaches a handler that frees the dataset: an
// apply of cached updates, or a post outside them. Nothing of the freed dataset is touched, and the
// change was written once.
TEST(StatementRoads, AReportAfterAnUpdatersStatementWhoseHookFreesTheDataSetTouchesNothingOfIt)
{
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "an apply of cached updates" : "a post");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            TRestorableScriptedDATransaction transaction;
            connection.SetLoginPrompt(false);
            transaction.SetDefaultConnection(&connection);
            auto ds = std::make_unique<TUpdatingScriptedDataSet>();
            SetUpScriptedDataSet(connection, transaction, *ds, 0);
            ds->SetCachedUpdates(cached);
            ds->Open();
            OneRowProcessed(*ds, {stInsert});
            AfterReportHook hook(u"INSERT", [&] { ds.reset(); });
            TUpdatingScriptedDataSet* updated = ds.get();
            server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] {
                Insert(*updated, 1, u"a");
                if (cached)
                    updated->ApplyUpdates();
            });
            const Log log = Calls(server->Log());
            int inserts = 0;
            for (const String& call : log)
                inserts += call.find(u"INSERT") != String::npos;
            EXPECT_EQ(hook.calls, 1);
            EXPECT_EQ(inserts, 1) << ::testing::PrintToString(log) << ::testing::PrintToString(error);
        });
    }
}

// Disconnected mode: a command's auto-commit fails, and the end of its use that follows fails too
// (the server's disconnect). The caller hears the commit's error, the statement's own, and the
// connection keeps no use.
TEST(StatementRoads, AUsesEndThatFailsAfterAFailedAutoCommitLeavesTheCommitsError)
{
    for (const bool byCommand : {true, false}) {
        SCOPED_TRACE(byCommand ? "a command" : "a dataset");
        Isolated([&] {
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
            // Learn the calls of a run that succeeds, then fail its commit and its disconnect.
            const auto run = [&] {
                if (command)
                    command->Execute();
                else
                    dataset->Execute();
            };
            server->ClearLog();
            const int first = server->Calls();
            run();
            const Log done = server->Log();
            ASSERT_EQ(server->Calls() - first, int(done.size())) << ::testing::PrintToString(done);
            int commitAt = 0, disconnectAt = 0;
            for (size_t i = 0; i < done.size(); ++i) {
                if (done[i].find(u"commit") != String::npos && !commitAt)
                    commitAt = int(i) + 1;
                if (done[i].find(u"disconnect") != String::npos)
                    disconnectAt = int(i) + 1;
            }
            ASSERT_TRUE(commitAt && disconnectAt > commitAt) << ::testing::PrintToString(done);
            server->ClearLog();
            server->FailCall(commitAt, sfFatal);
            server->FailCall(disconnectAt, sfRefused);
            const String error = ErrorOf<core::Exception>(run);
            EXPECT_EQ(error, u"Fatal error") << ::testing::PrintToString(Calls(server->Log()));
            EXPECT_EQ(connection.ConnectCount(), 0);
            EXPECT_EQ(transaction.TrStartCount(), 0);
        });
    }
}
