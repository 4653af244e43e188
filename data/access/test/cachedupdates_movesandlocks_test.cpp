// A dataset's moves, searches and deletes whose fetch handler reads, refreshes, closes or frees the
// dataset or its connection; a lock whose start raises or whose start handler starts another.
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

// A dataset reads block by block; AfterFetch, told of a block a search or a step reads, only reads
// (it goes to the last record, fetching the rest). Nothing closed or reopened the rows: the search
// finds its record and the step is done, with no error.
TEST_F(MovesAndLocks, AStepWhoseFetchHandlerOnlyReadsIsDone)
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
TEST_F(MovesAndLocks, AFindNextWhoseFetchHandlerRefreshesLeavesNoFilterBehind)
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
TEST_F(MovesAndLocks, ALastWhoseFetchHandlerRefreshesLeavesTheRowsAsTheyAre)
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

// A dataset reads block by block; AfterFetch, told of the block its delete reads after the record
// went, refreshes the dataset once; OnDeleteError, told why the delete stopped, asks for a retry. The
// record asked for is deleted once and no other: a retry on the refreshed rows deletes nothing the
// application did not ask for.
TEST_F(MovesAndLocks, ADeleteWhoseFetchHandlerRefreshesAndWhoseErrorHandlerRetriesDeletesOneRecord)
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
