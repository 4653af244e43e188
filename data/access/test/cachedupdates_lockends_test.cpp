// A dataset's close that ends the lock it still holds, what the end of a lock or of an own start
// takes back, and moves whose fetch handler only reads or refreshes the dataset.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

// The application's Lock began the transaction; the dataset (on a connection of its own) closes,
// which ends the lock; a handler of the lock's rollback (the monitor's report before it) closes the
// dataset again, opens it again (refused; the handler hears why), frees it or frees its connection.
// Nothing freed is touched, the lock's transaction ends, the table keeps its rows, and a dataset
// that lives is either closed or open with its rows.
TEST_F(LockingRows, ACloseWhoseLocksRollbackHandlerClosesOpensOrFreesTheDataSetEndsTheLock)
{
    enum Handler { hClose, hOpen, hFree, hFreeConnection };
    const struct {
        const char* name;
        Handler handler;
    } cases[] = {{"closes again", hClose},
                 {"opens again", hOpen},
                 {"frees", hFree},
                 {"frees the connection", hFreeConnection}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic, *link);
            ds->Lock();
            ASSERT_TRUE(link->InTransaction());
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            int rollbacks = 0;
            String refusal;
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag != tfTransact || Text.rfind(u"Rollback", 0) != 0 || ++rollbacks != 1)
                    return;
                switch (c.handler) {
                case hClose: ds->Close(); break;
                case hOpen: refusal = HeardFrom([&] { ds->Open(); }); break;
                case hFree: ds.reset(); break;
                case hFreeConnection: link.reset(); break;
                }
            };
            const String heard = HeardFrom([&] { ds->Close(); });
            monitor.OnSQL = nullptr;
            EXPECT_GE(rollbacks, 1);
            EXPECT_TRUE(heard == u"no exception" || heard == u"EDataSetFreedInApply") << core::ToUtf8(heard);
            EXPECT_EQ(ds == nullptr, c.handler == hFree);
            // An open inside the close would open over the cursor the close is ending: refused.
            if (c.handler == hOpen) {
                EXPECT_EQ(refusal, u"The dataset can't be opened during its close");
            }
            if (ds && ds->Active()) {
                EXPECT_EQ(ds->RecordCount(), 2);
                ds->First();
                EXPECT_EQ(ds->Fields().Fields(0)->AsInteger(), 1);
                ds->Close();
                EXPECT_FALSE(ds->Active());
            }
            if (link) {
                ExpectNoTransactionLeft(*link);
            }
            ds.reset();
            link.reset();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// A server without multiple transactions. The application ran a statement without auto-commit, which
// opened a transaction on the server holding its work; the dataset's Lock joins it; then the dataset
// closes or is freed. That work is the application's: the lock's end neither rolls it back nor
// commits it.
TEST(LockOverImplicitStart, AClosedOrFreedDataSetWhoseLockJoinedTheServersWorkLeavesIt)
{
    for (const bool frees : {false, true}) {
        SCOPED_TRACE(frees ? "free" : "close");
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        auto ds = std::make_unique<TUpdatingScriptedDataSet>();
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), *ds, 0);
        ds->SetCachedUpdates(false);
        ds->SetLockMode(lmNone);
        ds->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
        ds->Open();
        OneRowProcessed(*ds, {stLock});
        HoldWorkOnTheServer(connection);
        ds->Lock();
        connection.Server().ClearLog();
        const String heard = HeardFrom([&] {
            if (frees)
                ds.reset();
            else
                ds->Close();
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn rollback"))
            << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn commit")) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_TRUE(connection.InTransaction());
        if (connection.InTransaction())
            connection.Rollback();
    }
}

// The dataset's Lock joined the application's transaction; the application commits retaining, which
// ends what the lock held, and goes on writing in the same transaction. The dataset's close or unlock
// then takes back nothing of the application's work after the commit.
TEST_F(LockingRows, AnEndAfterTheApplicationCommittedRetainingTakesBackNothingOfItsLaterWork)
{
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "close" : "unlock");
        Isolated([&] {
            TSQLiteDADataSet ds;
            OpenLocking(ds, lmPessimistic);
            connection.StartTransaction();
            ds.Lock();
            connection.CommitRetaining();
            connection.ExecSQL(u"INSERT INTO t0 (id, name) VALUES (9, 'h')");
            const String heard = HeardFrom([&] {
                if (closes)
                    ds.Close();
                else
                    ds.UnLock();
            });
            EXPECT_EQ(heard, u"no exception");
            const bool running = connection.InTransaction();
            EXPECT_TRUE(running);
            if (running)
                connection.Commit();
            EXPECT_EQ(Table(0), u"1:a1,2:a2,9:h");
            connection.ExecSQL(u"DELETE FROM t0 WHERE id = 9");
        });
    }
}

// The application's Lock began the transaction, whose default close action is commit; the
// connection disconnects. The lock held nothing to keep: its transaction is rolled back, not
// committed.
TEST(LockAtDisconnect, ALockTheDisconnectEndsIsRolledBackWhateverTheDefaultCloseAction)
{
    TImplicitScriptedDAConnection link;
    TImplicitScriptedDAConnection* connection = &link;
    const TScriptedServer* server = &link.Server();
    connection->SetLoginPrompt(false);
    connection->GetDefaultTransaction()->SetDefaultCloseAction(taCommit);
    connection->Connect();
    TUpdatingScriptedDataSet ds;
    SetUpScriptedDataSet(*connection, *connection->GetDefaultTransaction(), ds, 0);
    ds.SetCachedUpdates(false);
    ds.SetLockMode(lmNone);
    ds.Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
    ds.Open();
    OneRowProcessed(ds, {stLock});
    if (connection->InTransaction())
        connection->Commit();
    ds.Lock();
    ASSERT_TRUE(connection->InTransaction());
    link.Server().ClearLog();
    const String heard = HeardFrom([&] { connection->Disconnect(); });
    EXPECT_EQ(heard, u"no exception");
    EXPECT_FALSE(connection->Connected());
    String ends;
    for (const String& entry : server->Log())
        if (entry.find(u"rollback") != String::npos || entry.find(u"commit") != String::npos)
            ends += entry + u"; ";
    EXPECT_EQ(ends, u"conn rollback; ") << core::ToUtf8(LogLine(*server));
}

// A dataset reads block by block; AfterFetch, told of the block its delete reads after the record
// went, refreshes the dataset once; OnDeleteError, told why the delete stopped, asks for a retry. The
// record asked for is deleted once and no other: a retry on the refreshed rows deletes nothing the
// application did not ask for.
TEST_F(SQLiteRowsAndEmpty, ADeleteWhoseFetchHandlerRefreshesAndWhoseErrorHandlerRetriesDeletesOneRecord)
{
    TSQLiteDADataSet ds;
    SetUpSQLiteDataSet(connection, ds, 0);
    ds.SetCachedUpdates(false);
    ds.SetFetchAll(false);
    ds.SetFetchRows(1);
    ds.Open();
    int fetches = 0;
    ds.AfterFetch = [&](TCustomDADataSet&) {
        if (++fetches == 1)
            ds.Refresh();
    };
    int errors = 0;
    String error;
    ds.OnDeleteError = [&](TDataSet&, EDatabaseError& Error, TDataAction& Action) {
        error = Error.Message();
        Action = ++errors == 1 ? daRetry : daFail;
    };
    const String heard = HeardFrom([&] { ds.Delete(); });
    ds.AfterFetch = nullptr;
    ds.OnDeleteError = nullptr;
    EXPECT_GE(fetches, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(error, u"The data was closed or refreshed during the fetch");
    EXPECT_EQ(Table(0), u"2:a2") << "heard: " << core::ToUtf8(heard) << "; told: " << core::ToUtf8(error);
}

namespace {

// The monitor's report refuses the first rollback only (the close that follows rolls back), or every
// rollback (the close rolls back at the provider without its report).
struct RefusedRollbacks {
    const char* name;
    bool every;
};
constexpr RefusedRollbacks kRefusedRollbacks[] = {{"first refused", false}, {"every one refused", true}};

// Runs Action under a refused start (see HeardUnderARefusedStart) whose monitor's report refuses the
// rollback that takes the failed start back (as Case says). Action hears the start's error, the
// rollback is reported once more, and the transaction no longer runs; the caller checks the table.
void ExpectRefusedStartEnds(TSQLiteDAConnection& Connection, const RefusedRollbacks& Case,
                            const std::function<void()>& Action)
{
    SCOPED_TRACE(Case.name);
    const String heard = HeardUnderARefusedStart(
        Connection,
        [&](int Rollback) {
            if (Rollback == 1 || Case.every)
                throw core::Exception(u"no");
        },
        Action);
    EXPECT_EQ(heard, u"refused");
}

} // namespace

// A pessimistic edit's lock begins its own transaction, whose default close action is commit. OnStart
// writes a row and raises; the rollback that takes the failed start back is refused (the monitor's
// report before it raises). Nothing of the failed start is kept: the transaction ends by a rollback
// (reported once more), without committing the handler's row.
TEST_F(LockingRows, ALockWhoseStartRaisesAndWhoseRollbackIsRefusedCommitsNothing)
{
    for (const RefusedRollbacks& Case : kRefusedRollbacks)
    Isolated([&] {
        TSQLiteDADataSet ds;
        OpenLocking(ds, lmPessimistic);
        ExpectRefusedStartEnds(connection, Case, [&] { ds.Edit(); });
        EXPECT_EQ(Table(0), u"1:a1,2:a2") << Case.name;
    });
}

// A dataset reads block by block; AfterFetch, told of a block a search or a step reads, only reads
// (it goes to the last record, fetching the rest). Nothing closed or reopened the rows: the search
// finds its record and the step is done, with no error.
TEST_F(SQLiteRowsAndEmpty, AStepWhoseFetchHandlerOnlyReadsIsDone)
{
    enum Step { sLocate, sFindNext, sRecNo };
    const struct {
        const char* name;
        Step step;
    } cases[] = {{"Locate", sLocate}, {"FindNext", sFindNext}, {"RecNo", sRecNo}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLiteDADataSet ds;
        SetUpSQLiteDataSet(connection, ds, 0);
        ds.SetCachedUpdates(false);
        ds.SetFetchAll(false);
        ds.SetFetchRows(1);
        ds.Open();
        int fetches = 0;
        ds.AfterFetch = [&](TCustomDADataSet&) {
            if (++fetches == 1)
                ds.Last();
        };
        bool done = false;
        const String heard = HeardFrom([&] {
            switch (c.step) {
            case sLocate: done = ds.Locate(u"id", core::Variant(2), {}); break;
            case sFindNext: done = ds.FindNext(); break;
            case sRecNo:
                ds.SetRecNo(2);
                done = true;
                break;
            }
        });
        ds.AfterFetch = nullptr;
        EXPECT_GE(fetches, 1);
        EXPECT_EQ(heard, u"no exception");
        EXPECT_TRUE(done);
        EXPECT_EQ(ds.Fields().Fields(0)->AsInteger(), 2);
    }
}

// A dataset reads block by block and is not filtered; a FindNext (whose search filters for the
// length of one search) reads the next block, and AfterFetch refreshes the dataset. The caller hears
// why the search stopped, and the dataset is left as before it: unfiltered, every row shown, its
// controls enabled.
TEST_F(SQLiteRowsAndEmpty, AFindNextWhoseFetchHandlerRefreshesLeavesNoFilterBehind)
{
    TSQLiteDADataSet ds;
    SetUpSQLiteDataSet(connection, ds, 0);
    ds.SetCachedUpdates(false);
    ds.SetFetchAll(false);
    ds.SetFetchRows(1);
    ds.Open();
    ds.SetOnFilterRecord([](TDataSet& DataSet, bool& Accept) {
        Accept = DataSet.Fields().Fields(0)->AsInteger() != 1;
    });
    int fetches = 0;
    ds.AfterFetch = [&](TCustomDADataSet&) {
        if (++fetches == 1)
            ds.Refresh();
    };
    const String heard = HeardFrom([&] { ds.FindNext(); });
    ds.AfterFetch = nullptr;
    EXPECT_GE(fetches, 1);
    EXPECT_EQ(heard, u"The data was closed or refreshed during the fetch");
    ASSERT_TRUE(ds.Active());
    EXPECT_FALSE(ds.Filtered());
    EXPECT_FALSE(ds.ControlsDisabled());
    ds.First();
    EXPECT_EQ(ds.Fields().Fields(0)->AsInteger(), 1);
    ds.Last();
    EXPECT_EQ(ds.RecordCount(), 2);
}

// A dataset reads block by block; Last() reads every block left, and AfterFetch refreshes the
// dataset. Last either is done or stops with the error heard; either way the dataset shows its rows
// as they are, in browse, its controls enabled.
TEST_F(SQLiteRowsAndEmpty, ALastWhoseFetchHandlerRefreshesLeavesTheRowsAsTheyAre)
{
    TSQLiteDADataSet ds;
    SetUpSQLiteDataSet(connection, ds, 0);
    ds.SetCachedUpdates(false);
    ds.SetFetchAll(false);
    ds.SetFetchRows(1);
    ds.Open();
    int fetches = 0;
    ds.AfterFetch = [&](TCustomDADataSet&) {
        if (++fetches == 1)
            ds.Refresh();
    };
    const String heard = HeardFrom([&] { ds.Last(); });
    ds.AfterFetch = nullptr;
    EXPECT_GE(fetches, 1);
    ASSERT_TRUE(ds.Active());
    EXPECT_TRUE(heard == u"no exception" || heard == u"The data was closed or refreshed during the fetch")
        << core::ToUtf8(heard);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_FALSE(ds.ControlsDisabled());
    String rows;
    for (ds.First(); !ds.Eof(); ds.Next())
        rows += ds.Fields().Fields(0)->AsString() + u":" + ds.Fields().Fields(1)->AsString() + u",";
    EXPECT_EQ(rows, u"1:a1,2:a2,");
}

// The application's Lock began the transaction; a refresh of the record runs a statement of its own,
// whose BeforeUpdateExecute handler closes the dataset and returns. The close ends the lock, at once
// or once the statement is done: no transaction is left running that nothing holds.
TEST_F(LockingRows, ACloseInAStatementsHandlerUnderTheApplicationsLockEndsTheLock)
{
    Isolated([&] {
        TSQLiteDADataSet ds;
        OpenLocking(ds, lmNone);
        ds.SQLRefresh().SetText(u"SELECT id, name FROM t0 WHERE id = :id");
        ds.Lock();
        ASSERT_TRUE(connection.InTransaction());
        int calls = 0;
        ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (++calls == 1)
                ds.Close();
        };
        const String heard = HeardFrom([&] { ds.RefreshRecord(); });
        ds.BeforeUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1) << core::ToUtf8(heard);
        EXPECT_FALSE(ds.Active());
        const bool running = connection.InTransaction();
        EXPECT_FALSE(running) << core::ToUtf8(heard);
        if (running)
            connection.Rollback();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

// A server without multiple transactions. The application ran a statement without auto-commit, which
// opened a transaction on the server holding its work; then a change of two statements is applied
// under auto-commit, which would run them in a transaction of their own. The server's transaction
// is open already: the change runs in it as the lock joins it, and neither the apply nor its end
// rolls back or commits the application's work.
TEST(LockOverImplicitStart, AChangeOfTwoStatementsJoinsTheWorkTheServerHolds)
{
    TImplicitScriptedDAConnection connection;
    TUpdatingScriptedDataSet ds;
    OpenTwoStatementInserts(connection, ds);
    HoldWorkOnTheServer(connection);
    Insert(ds, 101, u"n1");
    connection.Server().ClearLog();
    const String heard = HeardFrom([&] { ds.ApplyUpdates(); });
    EXPECT_EQ(heard, u"no exception");
    EXPECT_FALSE(ds.UpdatesPending());
    EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn rollback")) << core::ToUtf8(LogLine(connection.Server()));
    EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn commit")) << core::ToUtf8(LogLine(connection.Server()));
    EXPECT_TRUE(connection.InTransaction());
    if (connection.InTransaction())
        connection.Rollback();
}

// A change of two statements applied under auto-commit runs them in a transaction of its own, whose
// default close action is commit. OnStart writes a row and raises; the rollback that takes the
// failed start back is refused (the monitor's report before it raises). Nothing of the failed start
// is kept: the change stays pending and the transaction ends by a rollback (reported once more)
// without committing the handler's row.
TEST_F(TwoStatementInserts, AnOwnStartThatRaisesAndWhoseRollbackIsRefusedCommitsNothing)
{
    for (const RefusedRollbacks& Case : kRefusedRollbacks)
    Isolated([&] {
        TSQLiteDADataSet ds;
        SetUp(ds);
        ds.Open();
        Insert(ds, 5, u"n5");
        ExpectRefusedStartEnds(connection, Case, [&] { ds.ApplyUpdates(); });
        EXPECT_TRUE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), u"1:a1,2:a2") << Case.name;
    });
}
