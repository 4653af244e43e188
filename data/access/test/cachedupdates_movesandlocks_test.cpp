// A lock's transaction after its start ended and another began that no start of the component's
// made; a dataset's moves and searches whose fetch handler refreshes the dataset.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

class MovesAndLocks : public SQLiteRowsAndEmpty {
protected:
    // Over t0, reading one row a block; open.
    void OpenBlockByBlock(TSQLiteDADataSet& DataSet)
    {
        SetUpSQLiteDataSet(connection, DataSet, 0);
        DataSet.SetCachedUpdates(false);
        DataSet.SetFetchAll(false);
        DataSet.SetFetchRows(1);
        DataSet.Open();
    }
    // Over t0, locking each record it edits with a statement of its own; open.
    void OpenLocking(TSQLiteDADataSet& DataSet)
    {
        SetUpSQLiteDataSet(connection, DataSet, 0);
        DataSet.SetCachedUpdates(false);
        DataSet.SetLockMode(lmPessimistic);
        DataSet.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        DataSet.Open();
    }
    TDATransaction& Transaction() { return *connection.GetDefaultTransaction(); }
};

} // namespace

// A server without multiple transactions. The application's Lock began the transaction; the
// application commits it, which ends the lock's start, then runs a statement without auto-commit,
// which opens another transaction on the server that the connection takes as its own. That work is
// the application's: what ends the lock (the unlock, the dataset's free, a post under auto-commit)
// neither rolls it back nor commits it.
TEST(LockOverImplicitStart, WorkInATransactionTheServerOpenedAfterTheLocksEndIsNotTheLocks)
{
    enum Next { nUnlock, nFree, nPost };
    const struct {
        const char* name;
        Next next;
    } cases[] = {{"unlock", nUnlock}, {"free", nFree}, {"post", nPost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        auto ds = std::make_unique<TUpdatingScriptedDataSet>();
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), *ds, 0);
        ds->SetCachedUpdates(false);
        ds->SetLockMode(lmNone);
        ds->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
        ds->Open();
        OneRowProcessed(*ds, {stUpdate, stLock});
        ds->Lock();
        ASSERT_TRUE(connection.InTransaction());
        connection.Commit();
        ASSERT_FALSE(connection.InTransaction());
        // The application's change, without auto-commit, through another dataset.
        TUpdatingScriptedDataSet other;
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), other, 1);
        other.SetAutoCommit(false);
        other.Open();
        OneRowProcessed(other, {stInsert});
        Insert(other, 101, u"n1");
        other.ApplyUpdates();
        ASSERT_TRUE(connection.InTransaction());
        connection.Server().ClearLog();
        const String heard = HeardFrom([&] {
            switch (c.next) {
            case nUnlock: ds->UnLock(); break;
            case nFree: ds.reset(); break;
            case nPost:
                ds->Edit();
                ds->Fields().Fields(1)->SetAsString(u"x");
                ds->Post();
                break;
            }
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_TRUE(connection.InTransaction()) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_FALSE(LoggedContaining(connection.Server(), u"rollback")) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_FALSE(LoggedContaining(connection.Server(), u"commit")) << core::ToUtf8(LogLine(connection.Server()));
        if (connection.InTransaction())
            connection.Rollback();
    }
}

// A dataset reads block by block; AfterFetch, told of the next block a step the application asked
// for reads, refreshes the dataset, which stays open with every row. The step either is done or the
// caller hears why not: a silent abort tells an application nothing, and the record it set, deleted
// or looked for is not where it asked.
TEST_F(MovesAndLocks, AStepWhoseFetchHandlerRefreshesTheDataSetIsDoneOrHeard)
{
    enum Step { sRecNo, sDelete, sLocate };
    const struct {
        const char* name;
        Step step;
    } cases[] = {{"RecNo", sRecNo}, {"delete", sDelete}, {"locate", sLocate}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLiteDADataSet ds;
        OpenBlockByBlock(ds);
        bool armed = true;
        ds.AfterFetch = [&](TCustomDADataSet&) {
            if (std::exchange(armed, false))
                ds.Refresh();
        };
        bool found = false;
        bool silent = false;
        const String heard = HeardFrom([&] {
            try {
                switch (c.step) {
                case sRecNo: ds.SetRecNo(2); break;
                case sDelete: ds.Delete(); break;
                case sLocate: found = ds.Locate(u"id", core::Variant(2), {}); break;
                }
            } catch (const core::EAbort&) {
                silent = true;
            }
        });
        ds.AfterFetch = nullptr;
        EXPECT_FALSE(armed);
        ASSERT_TRUE(ds.Active());
        bool done = false;
        switch (c.step) {
        case sRecNo: done = ds.RecNo() == 2; break;
        case sDelete: done = Table(0) == u"2:a2"; break;
        case sLocate: done = found && ds.Fields().Fields(0)->AsInteger() == 2; break;
        }
        EXPECT_TRUE(done || heard != u"no exception")
            << "heard " << core::ToUtf8(heard) << (silent ? ", a silent abort" : "");
    }
}

// A pessimistic edit's lock begins its own transaction and OnStart raises; the rollback that takes
// the failed start back has a handler of its own (the monitor's report before it) that frees the
// dataset or raises. Nothing freed is touched, the caller hears the start's refusal (or the
// dataset's stop), and no transaction is left running that nothing holds.
TEST_F(MovesAndLocks, ALockWhoseStartRaisesEndsItsTransactionWhateverTheRollbacksHandlerDoes)
{
    for (const bool frees : {true, false}) {
        SCOPED_TRACE(frees ? "the rollback's handler frees the dataset" : "the rollback's handler raises");
        Isolated([&] {
            auto ds = std::make_unique<TSQLiteDADataSet>();
            OpenLocking(*ds);
            Transaction().OnStart = [&](core::Object*) { throw core::Exception(u"refused"); };
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            int rollbacks = 0;
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag != tfTransact || Text.rfind(u"Rollback", 0) != 0 || ++rollbacks != 1)
                    return;
                if (frees)
                    ds.reset();
                else
                    throw core::Exception(u"no");
            };
            const String heard = HeardFrom([&] { ds->Edit(); });
            monitor.OnSQL = nullptr;
            Transaction().OnStart = nullptr;
            EXPECT_GE(rollbacks, 1);
            EXPECT_TRUE(heard == u"refused" || heard == u"EDataSetFreedInApply") << core::ToUtf8(heard);
            EXPECT_EQ(ds == nullptr, frees);
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            if (running)
                connection.Rollback();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// OnStart, told of the start a lock makes, commits it and starts another, in which it inserts a row.
// That start is the handler's: the lock is refused (it holds no start of its own), and neither the
// refusal nor the dataset's cancel takes the handler's row back.
TEST_F(MovesAndLocks, ALockWhoseStartHandlerStartsAnotherDoesNotOwnIt)
{
    Isolated([&] {
        TSQLiteDADataSet ds;
        OpenLocking(ds);
        bool armed = true;
        Transaction().OnStart = [&](core::Object*) {
            if (!std::exchange(armed, false))
                return;
            Transaction().Commit();
            Transaction().StartTransaction();
            connection.ExecSQL(u"INSERT INTO t0 (id, name) VALUES (9, 'h')");
        };
        const String heard = HeardFrom([&] {
            ds.Edit();
            ds.Cancel();
        });
        Transaction().OnStart = nullptr;
        EXPECT_FALSE(armed);
        EXPECT_EQ(heard, u"The transaction was started again by a handler of its start");
        const bool running = connection.InTransaction();
        EXPECT_TRUE(running);
        if (running)
            connection.Commit();
        EXPECT_EQ(Table(0), u"1:a1,2:a2,9:h");
    });
}

// A dataset on a connection of its own reads block by block; a quick refresh brings a row not read
// yet, and AfterFetch, told of the block the refresh's search (or its check of deleted rows) reads,
// frees the connection (which closes the dataset) or the dataset. Nothing freed is touched; a
// refresh whose dataset lives fails and the caller hears why, as a refresh's does: a silent abort
// tells the application nothing.
TEST_F(MovesAndLocks, AQuickRefreshWhoseFetchHandlerFreesTheConnectionOrDataSetIsHeardAndTouchesNothingFreed)
{
    const struct {
        const char* name;
        bool dataSetGoes;  // or the connection
        bool checkDeleted;
    } cases[] = {{"frees the connection", false, false},
                 {"frees the dataset", true, false},
                 {"frees the connection; the check of deleted rows", false, true},
                 {"frees the dataset; the check of deleted rows", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool dataSetGoes = c.dataSetGoes;
        Isolated([&] {
            auto link = std::make_unique<TSQLiteDAConnection>();
            link->SetLoginPrompt(false);
            link->SetServer(file.FileName());
            link->Connect();
            auto ds = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(*link, *ds, 0);
            ds->SetCachedUpdates(false);
            ds->SetFetchAll(false);
            ds->SetFetchRows(1);
            ds->UpdateSQL(stRefreshQuick).SetText(u"SELECT id, name FROM t0 WHERE id = 2");
            ds->Open();
            int calls = 0;
            ds->AfterFetch = [&](TCustomDADataSet&) {
                if (++calls == 1)
                    dataSetGoes ? ds.reset() : link.reset();
            };
            TSQLiteDADataSet* const dataSet = ds.get();
            bool silent = false;
            const String heard = HeardFrom([&] {
                try {
                    dataSet->RefreshQuick(c.checkDeleted);
                } catch (const core::EAbort&) {
                    silent = true;
                }
            });
            EXPECT_EQ(calls, 1);
            if (!ds)
                return;
            ds->AfterFetch = nullptr;
            EXPECT_FALSE(ds->Active());
            EXPECT_EQ(heard, u"The connection was freed during the refresh") << (silent ? "a silent abort" : "");
        });
    }
}

// A dataset on a connection of its own reads block by block; FindNext reads the next block, and
// AfterFetch, told of it, frees the dataset, frees its connection (which closes the dataset) or
// refreshes the dataset. The search touches nothing freed, and one whose dataset lives either finds
// the next record or the caller hears why not.
TEST_F(MovesAndLocks, AFindNextWhoseFetchHandlerFreesOrClosesTouchesNothingFreed)
{
    enum Handler { hFreeDataSet, hFreeConnection, hRefresh };
    const struct {
        const char* name;
        Handler handler;
    } cases[] = {{"frees the dataset", hFreeDataSet},
                 {"frees the connection", hFreeConnection},
                 {"refreshes", hRefresh}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto link = std::make_unique<TSQLiteDAConnection>();
            link->SetLoginPrompt(false);
            link->SetServer(file.FileName());
            link->Connect();
            auto ds = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(*link, *ds, 0);
            ds->SetCachedUpdates(false);
            ds->SetFetchAll(false);
            ds->SetFetchRows(1);
            ds->Open();
            int calls = 0;
            ds->AfterFetch = [&](TCustomDADataSet& DataSet) {
                if (++calls != 1)
                    return;
                switch (c.handler) {
                case hFreeDataSet: ds.reset(); break;
                case hFreeConnection: link.reset(); break;
                case hRefresh: DataSet.Refresh(); break;
                }
            };
            TSQLiteDADataSet* const dataSet = ds.get();
            bool found = false;
            const String heard = HeardFrom([&] {
                try {
                    found = dataSet->FindNext();
                } catch (const core::EAbort&) {
                }
            });
            EXPECT_GE(calls, 1);
            if (!ds)
                return;
            ds->AfterFetch = nullptr;
            if (c.handler == hRefresh)
                EXPECT_TRUE((found && ds->Fields().Fields(0)->AsInteger() == 2) || heard != u"no exception")
                    << "found " << found << " at id " << ds->Fields().Fields(0)->AsInteger() << ", heard "
                    << core::ToUtf8(heard);
            else {
                EXPECT_FALSE(ds->Active());
                EXPECT_EQ(heard, u"The data was closed or refreshed during the fetch");
            }
        });
    }
}

// A server without multiple transactions. The application ran a statement without auto-commit, which
// opened a transaction on the server holding its work; then the dataset locks a record, and the
// lock ends (the unlock, or a start handler that raises). That work is the application's: the lock
// holds in the transaction the server runs and its end takes back only what the lock did.
TEST(LockOverImplicitStart, WorkTheServerHeldBeforeTheLockIsNotTheLocks)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the start handler raises" : "unlock");
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        TUpdatingScriptedDataSet ds;
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), ds, 0);
        ds.SetCachedUpdates(false);
        ds.SetLockMode(lmNone);
        ds.Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
        ds.Open();
        OneRowProcessed(ds, {stLock});
        HoldWorkOnTheServer(connection);
        connection.Server().ClearLog();
        if (raises)
            connection.GetDefaultTransaction()->OnStart = [](core::Object*) { throw core::Exception(u"refused"); };
        const String heard = HeardFrom([&] {
            ds.Lock();
            ds.UnLock();
        });
        connection.GetDefaultTransaction()->OnStart = nullptr;
        // The lock joins the server's transaction: no start of its own runs the handler.
        EXPECT_EQ(heard, u"no exception");
        bool ended = false;
        for (const String& entry : connection.Server().Log())
            ended = ended || entry == u"conn rollback" || entry == u"conn commit";
        EXPECT_FALSE(ended) << core::ToUtf8(LogLine(connection.Server()));
    }
}

// A dataset reads block by block; AfterFetch, told of the block a step reads (for a refresh, the
// block its search for the record it was on reads), closes the dataset. The dataset lives but its
// rows went under the step: the caller hears an error, not a silent abort, and nothing resyncs the
// closed dataset.
TEST_F(MovesAndLocks, AStepWhoseFetchHandlerClosesTheDataSetIsHeard)
{
    enum Step { sRecNo, sFindNext, sRefresh };
    const struct {
        const char* name;
        Step step;
        int call;  // the call of AfterFetch that closes
    } cases[] = {{"RecNo", sRecNo, 1}, {"FindNext", sFindNext, 1}, {"refresh", sRefresh, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLiteDADataSet ds;
        OpenBlockByBlock(ds);
        if (c.step == sRefresh)
            ds.SetRecNo(2);
        TDataSource source;
        source.SetDataSet(&ds);
        int changesWhileClosed = 0;
        source.OnDataChange = [&](TDataSource&, TField*) {
            if (!ds.Active())
                ++changesWhileClosed;
        };
        int calls = 0;
        ds.AfterFetch = [&](TCustomDADataSet&) {
            if (++calls == c.call)
                ds.Close();
        };
        bool silent = false;
        const String heard = HeardFrom([&] {
            try {
                switch (c.step) {
                case sRecNo: ds.SetRecNo(2); break;
                case sFindNext: ds.FindNext(); break;
                case sRefresh: ds.Refresh(); break;
                }
            } catch (const core::EAbort&) {
                silent = true;
            }
        });
        ds.AfterFetch = nullptr;
        source.OnDataChange = nullptr;
        EXPECT_EQ(calls, c.call);
        EXPECT_FALSE(ds.Active());
        EXPECT_EQ(changesWhileClosed, 0);
        EXPECT_EQ(heard, u"The data was closed or refreshed during the fetch") << (silent ? "a silent abort" : "");
    }
}
