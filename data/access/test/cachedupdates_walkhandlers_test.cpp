// The cached-update walk's handlers: what a handler of the apply may still change, the
// answers it gives for a change, and what a run's rows kept for the next open become.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/dasql.h"
#include "core/testing/inchild.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/cachedupdates_sqlitefates.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <memory>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;
using core::Char;

namespace {

class WalkHandlers : public SQLiteFates {
protected:
    // Opens dataset K afresh over its table reset to (1, 'a1'), (2, 'a2'), and caches an insert of
    // 101 'n' (and of 102 'n' with Second), or a rename of 1 to "e".
    void Change(int K, bool Inserted, bool Second)
    {
        other.ExecSQL(u"DELETE FROM t" + core::IntToStr(K) + u"; INSERT INTO t" + core::IntToStr(K) +
                      u" VALUES (1, 'a1'), (2, 'a2')");
        datasets[K].Open();
        if (!Inserted) {
            Rename(datasets[K], 1, u"e");
            return;
        }
        Insert(datasets[K], 101, u"n");
        if (Second)
            Insert(datasets[K], 102, u"n");
    }

    String Shown(int K) { return ShownBy(datasets[K]); }

    void ClearHandlers(TSQLiteDADataSet& DataSet)
    {
        DataSet.BeforeUpdateExecute = nullptr;
        DataSet.AfterUpdateExecute = nullptr;
        DataSet.OnUpdateRecord = nullptr;
        DataSet.OnUpdateError = nullptr;
    }
};

// A handler of the apply writes a field of the dataset without opening an edit, also a text field
// whose record was edited and posted before (the mark of a written blob once outlived the post).
// Refused ("Dataset not in edit or insert mode"): nothing the handler wrote stands for the change's
// values, the change is sent as cached, and the table then holds what the dataset shows.
TEST_F(WalkHandlers, AFieldWrittenWithoutAnEditDuringTheWalkIsRefusedAndTheChangeSentAsCached)
{
    enum Road { rBefore, rRecordDefault, rAfter };
    for (const Road road : {rBefore, rRecordDefault, rAfter})
        for (const bool inserted : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "road " << int(road) << (inserted ? ", an insert" : ", an update"));
            Change(0, inserted, false);
            bool written = false;
            String said;
            const auto write = [&] {
                if (std::exchange(written, true))
                    return;
                said = ErrorOf<core::Exception>([&] { ds.Fields().Fields(1)->SetAsString(u"h"); });
            };
            if (road == rBefore)
                ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { write(); };
            else if (road == rAfter)
                ds.AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { write(); };
            else
                ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                    write();
                    Action = UpdateActionDefault;
                };
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
            EXPECT_TRUE(written);
            EXPECT_EQ(said, u"Dataset not in edit or insert mode");
            EXPECT_EQ(Shown(0), inserted ? u"1:a1,2:a2,101:n" : u"1:e,2:a2");
            EXPECT_EQ(Table(0), Shown(0));
            ClearHandlers(ds);
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          ds.ApplyUpdates();
                          ds.CommitUpdates();
                      }),
                      u"no exception");
            EXPECT_EQ(Table(0), Shown(0));
            ds.Close();
        }
}

// Outside any apply: a text field written with no edit open is refused, also once the record was
// edited and posted (or an edit of it cancelled) before: the post or the cancel ends the field's own
// mark of a written value.
TEST_F(WalkHandlers, AFieldWrittenInBrowseStateIsRefusedAfterAnEarlierEditToo)
{
    enum Before { bNothing, bPosted, bCancelled };
    for (const bool cached : {true, false})
        for (const Before before : {bNothing, bPosted, bCancelled}) {
            SCOPED_TRACE(::testing::Message() << "before: " << int(before) << (cached ? ", cached" : ", posted to the table"));
            other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
            ds.SetCachedUpdates(cached);
            ds.Open();
            if (before == bPosted)
                Rename(ds, 1, u"e");
            if (before == bCancelled) {
                ds.First();
                ds.Edit();
                ds.Fields().Fields(1)->SetAsString(u"x");
                ds.Cancel();
            }
            ds.First();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.Fields().Fields(1)->SetAsString(u"h"); }),
                      u"Dataset not in edit or insert mode");
            EXPECT_EQ(ds.State(), dsBrowse);
            EXPECT_EQ(Shown(0), before == bPosted ? u"1:e,2:a2" : u"1:a1,2:a2");
            if (cached)
                ds.CancelUpdates();
            EXPECT_EQ(Table(0), !cached && before == bPosted ? u"1:e,2:a2" : u"1:a1,2:a2")
                << "nothing written without an edit";
            ds.Close();
            ds.SetCachedUpdates(true);
        }
}

// A handler of the second change closes the dataset and opens it again, then edits and posts a
// record: the walk stops without reading what the close freed, and the reopened dataset still refuses
// the edit while the walk runs; the caller hears that refusal.
TEST_F(WalkHandlers, AHandlerThatClosesAndReopensTheDataSetThenEditsIt)
{
    for (const bool before : {true, false})
        for (const bool callers : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (before ? "before" : "after") << (callers ? ", caller's transaction" : ""));
            Change(0, true, true);
            int calls = 0;
            bool edited = false;
            const auto handler = [&](TDataSet&, TStatementTypes, TDAParams*) {
                if (++calls != 2)
                    return;
                ds.Close();
                ds.Open();
                ASSERT_TRUE(ds.Locate(u"id", Variant(2), {}));
                ds.Edit();
                ds.Fields().Fields(1)->SetAsString(u"h");
                ds.Post();
                edited = true;
            };
            (before ? ds.BeforeUpdateExecute : ds.AfterUpdateExecute) = handler;
            if (callers)
                connection.StartTransaction();
            const String error = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
            if (callers && connection.InTransaction())
                connection.Commit();
            EXPECT_EQ(error, u"Records of the dataset cannot be edited or added while its cached updates are being applied");
            EXPECT_FALSE(edited);
            ClearHandlers(ds);
            if (ds.Active()) {
                EXPECT_EQ(ErrorOf<core::Exception>([&] {
                              ds.ApplyUpdates();
                              ds.CommitUpdates();
                          }),
                          u"no exception");
            }
            ds.Close();
        }
}

// The connection applies both datasets in one transaction. A handler of the second dataset's change
// edits the record of the first whose change this apply already sent, and posts it. The edit is no
// record of the walked dataset, so it is not refused: it must be sent (now or by the next apply) and
// never be taken as committed with the change it followed.
TEST_F(WalkHandlers, AHandlerOfTheConnectionsApplyEditsAnEarlierDataSetsSentRecord)
{
    for (const bool inserted : {true, false})
        for (const bool posts : {true, false}) {
            SCOPED_TRACE(::testing::Message() << (inserted ? "an insert" : "an update") << (posts ? ", posted" : ", left open"));
            Change(0, inserted, false);
            Change(1, true, false);
            bool edited = false;
            datasets[1].BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
                if (std::exchange(edited, true))
                    return;
                ASSERT_TRUE(ds.Locate(u"id", Variant(inserted ? 101 : 1), {}));
                ds.Edit();
                ds.Fields().Fields(1)->SetAsString(u"h");
                if (posts)
                    ds.Post();
            };
            const String error = ErrorOf<core::Exception>([&] { connection.ApplyUpdates({&datasets[0], &datasets[1]}); });
            ClearHandlers(datasets[1]);
            EXPECT_TRUE(edited);
            if (ds.State() != dsBrowse)
                ds.Post();
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          ds.ApplyUpdates();
                          ds.CommitUpdates();
                      }),
                      u"no exception");
            // The handler's value is kept and saved.
            EXPECT_EQ(Shown(0), inserted ? u"1:a1,2:a2,101:h" : u"1:h,2:a2");
            EXPECT_EQ(Table(0), Shown(0));
            EXPECT_EQ(Table(1), u"1:a1,2:a2,101:n");
            datasets[0].Close();
            datasets[1].Close();
        }
}

// The dataset applies without auto-commit, no transaction running; its record handler writes the
// change itself through a command of its own, which commits as it runs (the command's AutoCommit), and
// answers applied. Whatever ends the transaction the apply is then taken to have run in, the
// handler's committed row must not be written a second time.
TEST_F(WalkHandlers, ARecordHandlersAutoCommittedWriteIsNotTiedToATransactionItDidNotRunIn)
{
    Change(0, true, false);
    ds.SetAutoCommit(false);
    int calls = 0;
    ds.OnUpdateRecord = [&](TDataSet& DataSet, TUpdateKind, int& Action) {
        ++calls;
        TCustomDASQL command;
        command.SetConnection(&connection);
        command.SQL().SetText(u"INSERT INTO t0 VALUES (" + DataSet.Fields().Fields(0)->AsString() + u", 'n')");
        command.Execute();
        Action = uaApplied;
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
    const bool open = connection.InTransaction();
    if (open)
        connection.Rollback();
    EXPECT_EQ(ErrorOf<core::Exception>([&] {
                  ds.ApplyUpdates();
                  ds.CommitUpdates();
              }),
              u"no exception");
    if (connection.InTransaction())
        connection.Commit();
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
    ds.OnUpdateRecord = nullptr;
    ds.SetAutoCommit(true);
    ds.Close();
}

// A batch of three inserts whose second breaks the table's check, in the caller's transaction; the
// update error handler, told of the third (which closed the batch), answers applied and the caller
// commits. What reached the table is shown saved, what did not stays pending.
TEST_F(WalkHandlers, AFailedBatchAnsweredAppliedLeavesTheUnsentPending)
{
    for (const bool callers : {false, true}) {
        SCOPED_TRACE(callers ? "caller's transaction" : "auto-commit");
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Options().SetUpdateBatchSize(3);
        ds.Open();
        Insert(ds, 101, u"n");
        Insert(ds, 102, u"bad");
        Insert(ds, 103, u"n");
        int told = 0;
        ds.OnUpdateError = [&](TDataSet& DataSet, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            told = DataSet.Fields().Fields(0)->AsInteger();
            Action = uaApplied;
        };
        if (callers)
            connection.StartTransaction();
        const String error = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
        if (callers)
            connection.Commit();
        ds.OnUpdateError = nullptr;
        EXPECT_EQ(error, u"no exception");
        EXPECT_EQ(told, 103);
        EXPECT_EQ(Table(0), callers ? u"1:a1,2:a2,101:n" : u"1:a1,2:a2");
        EXPECT_TRUE(ds.UpdatesPending());
        ds.Options().SetUpdateBatchSize(1);
        ds.Close();
    }
}

// Under auto-commit an apply sends an insert and a deletion, then fails on a rename the table
// refuses; the caller cancels the cache. What reached the table for good stays shown as saved.
TEST_F(WalkHandlers, ACancelAfterAnApplyThatFailedPartWayShowsWhatIsFinal)
{
    other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
    ds.Open();
    Insert(ds, 101, u"n");
    ASSERT_TRUE(ds.Locate(u"id", Variant(2), {}));
    ds.Delete();
    Rename(ds, 1, u"bad");
    const String said = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
    EXPECT_EQ(said, u"CHECK constraint failed: name NOT LIKE 'bad%'");
    ds.CancelUpdates();
    EXPECT_EQ(Shown(0), Table(0));
    ds.Close();
}

// In the caller's transaction (the dataset's AutoCommit off) an insert of two statements of the
// user's whose second is refused after the first ran. A retry of the apply must not report the
// change saved with only its first statement in the table.
TEST_F(WalkHandlers, AChangeCutShortInTheCallersTransactionIsNotReportedSavedByARetry)
{
    for (const bool commitUpdates : {false, true}) {
        SCOPED_TRACE(commitUpdates ? "CommitUpdates" : "ApplyUpdates");
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'); DELETE FROM t1");
        ds.SQLInsert().SetText(u"INSERT INTO t1 VALUES (:id, 'audit'); INSERT INTO t0 VALUES (:id, :name)");
        ds.SetAutoCommit(false);
        ds.Open();
        Insert(ds, 101, u"bad");
        connection.StartTransaction();
        const String first = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
        const String again = ErrorOf<core::Exception>([&] { commitUpdates ? ds.CommitUpdates() : ds.ApplyUpdates(); });
        const bool pending = ds.UpdatesPending();
        if (connection.InTransaction())
            connection.Commit();
        EXPECT_EQ(first, u"CHECK constraint failed: name NOT LIKE 'bad%'");
        EXPECT_EQ(again, u"A change cut short holds part of its statements in a transaction still open: end that "
                         u"transaction before the cache is applied, committed or cancelled");
        EXPECT_TRUE(pending);
        ds.SQLInsert().Clear();
        ds.SetAutoCommit(true);
        ds.Close();
    }
}

class AnsweredAppliedFrees : public SQLiteTables {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"INSERT INTO t0 VALUES (1, 'a1')");
    }
};

// A handler that answers for the change (the record handler, or the update error handler of a change
// that failed) frees the dataset, its connection or its transaction and answers applied, in the
// caller's transaction or not: nothing freed is read on the way out.
TEST_F(AnsweredAppliedFrees, AHandlerThatFreesWhatTheApplyGoesOnWithAndAnswersAppliedReadsNothingFreed)
{
    enum Freed { fDataSet, fConnection, fTransaction };
    for (const bool errorHandler : {false, true})
        for (const Freed freed : {fDataSet, fConnection, fTransaction})
            for (const bool callers : {false, true}) {
                SCOPED_TRACE(::testing::Message() << (errorHandler ? "error handler" : "record handler") << ", freed "
                                                  << int(freed) << (callers ? ", caller's transaction" : ""));
                InChild([&] {
                    std::unique_ptr<TSQLiteDAConnection> own = OwnConnection();
                    auto transaction = std::make_unique<TSQLiteDATransaction>();
                    transaction->SetDefaultConnection(own.get());
                    auto ds = std::make_unique<TSQLiteDADataSet>();
                    SetUpSQLiteDataSet(*own, *ds, 0);
                    ds->SetTransaction(transaction.get());
                    ds->Open();
                    Insert(*ds, 101, errorHandler ? u"bad" : u"n");
                    const auto free = [&] {
                        switch (freed) {
                        case fDataSet: ds.reset(); break;
                        case fConnection: own.reset(); break;
                        case fTransaction: transaction.reset(); break;
                        }
                    };
                    if (errorHandler)
                        ds->OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
                            free();
                            Action = uaApplied;
                        };
                    else
                        ds->OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                            free();
                            Action = uaApplied;
                        };
                    if (callers)
                        transaction->StartTransaction();
                    TSQLiteDADataSet* applied = ds.get();
                    const String said = ErrorOf<core::Exception>([&] { applied->ApplyUpdates(); });
                    if (transaction && transaction->Active())
                        transaction->Rollback();
                    ds.reset();
                    transaction.reset();
                });
            }
}

class OneTableRuns : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t (id INTEGER, name VARCHAR(20), kind INTEGER);"
                    u"INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2)");
        dataset = connection.CreateDataSet();
    }

    String Count5() { return core::VarToStr(FileValue(u"SELECT count(*) FROM t WHERE id = 5")); }

    std::unique_ptr<TCustomDADataSet> dataset;
};

// A write that hands back its rows runs by Execute, and the open of its rows fails before it reads
// them (BeforeOpen raises once): its rows are kept for the next open. What the application does
// next is another request: a second Execute runs the text again (with the parameter values it has
// then), and an open or execute of a new text reads that text's rows, not the kept ones.
TEST_F(OneTableRuns, RowsKeptForTheNextOpenDoNotStandForAnotherRun)
{
    enum Next { nExecuteAgain, nNewTextOpened, nNewTextExecuted, nNewParamExecuted };
    for (const Next next : {nExecuteAgain, nNewTextOpened, nNewTextExecuted, nNewParamExecuted}) {
        SCOPED_TRACE(::testing::Message() << "next " << int(next));
        other.ExecSQL(u"DELETE FROM t; INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2)");
        dataset = connection.CreateDataSet();
        dataset->SQL().SetText(u"INSERT INTO t VALUES (:id, 'e', 1) RETURNING id, name");
        dataset->Params().ParamByName(u"id")->SetValue(Variant(5));
        int opens = 0;
        dataset->BeforeOpen = [&](TDataSet&) {
            if (++opens == 1)
                DatabaseError(u"Injected failure before the open");
        };
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset->Execute(); }), u"Injected failure before the open");
        EXPECT_EQ(Count5(), u"1");
        if (next == nNewParamExecuted || next == nExecuteAgain) {
            const int id = next == nNewParamExecuted ? 6 : 5;
            dataset->Params().ParamByName(u"id")->SetValue(Variant(id));
            EXPECT_EQ(ErrorOf<core::Exception>([&] { dataset->Execute(); }), u"no exception");
            EXPECT_EQ(core::VarToStr(FileValue(u"SELECT count(*) FROM t WHERE id = " + core::IntToStr(id))),
                      next == nExecuteAgain ? u"2" : u"1");
            ASSERT_TRUE(dataset->Active());
            EXPECT_EQ(dataset->Fields().Fields(0)->AsInteger(), id) << "the rows of this run";
        } else {
            dataset->SQL().SetText(u"SELECT 42 AS x, 'new' AS y");
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          if (next == nNewTextOpened)
                              dataset->Open();
                          else
                              dataset->Execute();
                      }),
                      u"no exception");
            ASSERT_TRUE(dataset->Active());
            EXPECT_EQ(dataset->Fields().Fields(0)->FieldName() + u"=" + dataset->Fields().Fields(0)->AsString(), u"x=42");
        }
        EXPECT_EQ(Count5(), next == nExecuteAgain ? u"2" : u"1");
        dataset->Close();
    }
}

// Reading every remaining row of an open dataset (FetchAll set) runs the fetch handlers block by block.
// One that sets FetchAll again (re-entry), closes the dataset, or frees it: nothing freed is read, and
// a dataset left open shows every row once.
TEST_F(OneTableRuns, AFetchHandlerOfTheFetchAllSettersReadReentersClosesOrFrees)
{
    enum Does { dReenters, dCloses, dFrees, dBeforeFetchFrees };
    for (const Does does : {dReenters, dCloses, dFrees, dBeforeFetchFrees}) {
        SCOPED_TRACE(::testing::Message() << "does " << int(does));
        InChild([&] {
            other.ExecSQL(u"DELETE FROM t; INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 1), (4, 'd', 2), "
                          u"(5, 'e', 1)");
            dataset = connection.CreateDataSet();
            dataset->SQL().SetText(u"SELECT id, name FROM t ORDER BY id");
            dataset->SetFetchRows(1);
            dataset->Open();
            int calls = 0;
            const auto act = [&] {
                if (++calls != (does == dBeforeFetchFrees ? 2 : 1))
                    return;
                switch (does) {
                case dReenters: dataset->SetFetchAll(true); break;
                case dCloses: dataset->Close(); break;
                case dFrees: case dBeforeFetchFrees: dataset.reset(); break;
                }
            };
            if (does == dBeforeFetchFrees)
                dataset->BeforeFetch = [&](TCustomDADataSet&, bool&) { act(); };
            else
                dataset->AfterFetch = [&](TCustomDADataSet&) { act(); };
            TCustomDADataSet* set = dataset.get();
            const String said = ErrorOf<core::Exception>([&] { set->SetFetchAll(true); });
            if (dataset && dataset->Active()) {
                String ids;
                for (dataset->First(); !dataset->Eof(); dataset->Next())
                    ids += dataset->Fields().Fields(0)->AsString();
                EXPECT_EQ(ids, u"12345");
            }
            dataset.reset();
        });
    }
}

// A dataset's run of a write that hands back its rows, whose AfterExecute runs the dataset again
// (re-entry), or whose BeforeOpen of the rows runs it again: refused with an error, or run twice; the
// statement ends either way (nothing left running under auto-commit).
TEST_F(OneTableRuns, ARunReenteredFromItsOwnHandler)
{
    for (const bool fromOpen : {false, true}) {
        SCOPED_TRACE(fromOpen ? "BeforeOpen" : "AfterExecute");
        other.ExecSQL(u"DELETE FROM t; INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2)");
        dataset = connection.CreateDataSet();
        dataset->SQL().SetText(u"INSERT INTO t VALUES (5, 'e', 1) RETURNING id, name");
        int calls = 0;
        String inner;
        const auto again = [&] {
            if (++calls == 1)
                inner = ErrorOf<core::Exception>([&] { dataset->Execute(); });
        };
        if (fromOpen)
            dataset->BeforeOpen = [&](TDataSet&) { again(); };
        else
            dataset->AfterExecute = [&](core::Object*, bool) { again(); };
        const String said = ErrorOf<core::Exception>([&] { dataset->Execute(); });
        const bool running = connection.InTransaction();
        EXPECT_FALSE(running);
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      connection.StartTransaction();
                      connection.Commit();
                  }),
                  u"no exception");
        dataset->Close();
    }
}

} // namespace
