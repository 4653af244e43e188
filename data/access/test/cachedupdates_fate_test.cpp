// Cached changes settled by the fate of the transaction that carried them: an applied insert edited
// or deleted before its transaction rolls back, a lost connection in a transaction the apply did not
// begin, or in the caller's (which no longer runs once the loss reached the caller), a failover retry
// that fails, a failover that takes another dataset's change, a handler's commit in the middle of an
// apply (also of the connection's), a handler's rollback of what an earlier
// dataset of the connection's apply sent, the connection's apply leaving its transaction running
// without AutoCommit, a handler's rollback while a batch waits (with an edit of an insert it took
// back in it), a batch and a refresh that fail after statements committed alone, a
// failed batch of several statements per change, a handler's skip or retry in the middle of a batch,
// a handler that cancels a change its transaction holds, a handler that deletes or edits a record
// while the apply walks (or scrolls the dataset while a refresh sorts a record elsewhere), a server
// that opens a transaction for a statement without auto-commit, datasets left in edit while a failed
// apply settles the others, a rollback the server refuses, and a change a handler wrote itself and
// answered applied in the caller's transaction (the caller's only when the handler's write waits there),
// also after its own statements were cut short.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/cachedupdates_sqlitefates.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/fields.h"
#include "data/storage/recordstore.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

void Remove(TCustomDADataSet& DataSet, int Id)
{
    ASSERT_TRUE(DataSet.Locate(DataSet.Fields().Fields(0)->FieldName(), Variant(Id), {}));
    DataSet.Delete();
}

// Caches one change of the given kind:
// record 101 inserted, record 2 renamed to e2, or record 2 deleted.
void CacheChange(TCustomDADataSet& DataSet, TUpdateKind Kind)
{
    if (Kind == ukInsert)
        Insert(DataSet, 101, u"n1");
    else if (Kind == ukModify)
        Rename(DataSet, 2, u"e2");
    else
        Remove(DataSet, 2);
}

// Whether the record's change is marked applied.
bool Applied(TCustomDADataSet& DataSet, int Id)
{
    const TUpdateRecordTypes types = DataSet.UpdateRecordTypes();
    DataSet.SetUpdateRecordTypes(rtModified | rtInserted | rtDeleted | rtUnmodified);
    const bool found = DataSet.Locate(DataSet.Fields().Fields(0)->FieldName(), Variant(Id), {});
    DataSet.UpdateResult();  // places the store on the record
    const bool applied = found && DataSet.Data()->GetUpdateResult() == urApplied;
    DataSet.SetUpdateRecordTypes(types);
    return applied;
}

// An insert applied in a transaction and then edited or deleted in the cache is an insert again
// when that transaction rolls back, whoever rolls it back: the edited one is sent with its latest
// values, the deleted one is not sent at all.
TEST_F(SQLiteFates, AnAppliedInsertChangedSinceIsAnInsertAgainAfterItsRollback)
{
    struct Case {
        const char* what;
        bool deleted;
        bool libraryRollsBack;
        const char16_t* table;
    };
    const Case cases[] = {
        {"edited, the caller rolls back", false, false, u"1:a1,2:a2,101:e"},
        {"deleted, the caller rolls back", true, false, u"1:a1,2:a2"},
        {"edited, the connection's apply rolls back", false, true, u"1:a1,2:a2,101:e"},
        {"deleted, the connection's apply rolls back", true, true, u"1:a1,2:a2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        connection.StartTransaction();
        Insert(ds, 101, u"n");
        ds.ApplyUpdates();
        if (c.deleted)
            Remove(ds, 101);
        else
            Rename(ds, 101, u"e");
        if (c.libraryRollsBack) {
            Rename(ds, 2, u"bad");
            EXPECT_ANY_THROW(connection.ApplyUpdates({&ds}));
            Rename(ds, 2, u"a2");
        } else {
            connection.Rollback();
            ds.RestoreUpdates();
        }
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.CommitUpdates();
        EXPECT_EQ(Table(0), c.table);
        EXPECT_FALSE(ds.UpdatesPending());
        ds.Close();
    }
}

// Statements that ran alone under auto-commit stay committed whatever fails after them: the earlier
// statements of a batch whose later one fails (also when each change is two statements of the
// user's), an insert whose refresh finds no row. The next apply sends only what did not reach the
// table.
TEST_F(SQLiteFates, WhatAutoCommitSavedBeforeAFailureIsNotSentAgain)
{
    struct Case {
        const char* what;
        int batch;
        bool refresh;
        const char16_t* insertSQL;
        std::vector<std::pair<int, const char16_t*>> inserts;
        const char16_t* table;
    };
    const Case cases[] = {
        {"a batch whose third statement fails", 3, false, u"", {{101, u"n1"}, {102, u"n2"}, {103, u"bad"}},
         u"1:a1,2:a2,101:n1,102:n2,103:fixed"},
        {"a batch of two statements per change whose second change fails", 3, false,
         u"INSERT INTO t0 VALUES (:id, :name); UPDATE t0 SET name = name WHERE id < 0",
         {{101, u"n1"}, {102, u"bad"}, {103, u"n3"}}, u"1:a1,2:a2,101:n1,102:fixed,103:n3"},
        {"an insert whose refresh finds no row", 1, true, u"", {{101, u"rf"}}, u"1:a1,2:a2,101:rf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.SQLInsert().SetText(c.insertSQL);
        ds.Options().SetUpdateBatchSize(c.batch);
        ds.SetRefreshOptions(c.refresh ? TRefreshOptions{roAfterInsert} : TRefreshOptions{});
        ds.SQLRefresh().SetText(c.refresh ? u"WHERE id = :id AND name NOT LIKE 'rf%'" : u"");
        ds.Open();
        for (const auto& [id, name] : c.inserts)
            Insert(ds, id, name);
        EXPECT_ANY_THROW(ds.ApplyUpdates());
        if (ds.Locate(u"name", Variant(u"bad"), {})) {
            ds.Edit();
            ds.Fields().Fields(1)->SetAsString(u"fixed");
            ds.Post();
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.CommitUpdates();
        EXPECT_EQ(Table(0), c.table);
        ds.Close();
    }
}

// A handler that commits in the middle of the connection's apply without starting again: what runs
// after its commit runs alone under auto-commit and stays, though a later statement fails.
TEST_F(SQLiteFates, WhatRanAfterAHandlersCommitStaysWhenALaterStatementFails)
{
    ds.Open();
    int statements = 0;
    ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
        if (++statements == 2 && connection.InTransaction())
            connection.Commit();
    };
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"n2");
    Insert(ds, 103, u"bad");
    EXPECT_ANY_THROW(connection.ApplyUpdates({&ds}));
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1,102:n2");
    EXPECT_TRUE(Applied(ds, 101));
    EXPECT_TRUE(Applied(ds, 102));
    Rename(ds, 103, u"n3");
    connection.ApplyUpdates({&ds});
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1,102:n2,103:n3");
}

// The connection's apply without its AutoCommit leaves the transaction running, the caller's or the
// one it began: what it sent waits for that transaction's end, as after a dataset's own apply. A
// rollback leaves every change pending for the next apply, a commit makes each final.
TEST_F(SQLiteFates, TheConnectionsApplyWithoutAutoCommitLeavesItsChangesToTheTransactionsEnd)
{
    struct Case {
        const char* what;
        bool callers;
        bool commit;
    };
    const Case cases[] = {
        {"the caller's transaction rolls back", true, false},
        {"the transaction the apply began rolls back", false, false},
        {"the caller's transaction commits", true, true},
    };
    TSQLiteDADataSet& second = datasets[1];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        second.Open();
        connection.SetAutoCommit(false);
        if (c.callers)
            connection.StartTransaction();
        Insert(ds, 101, u"n1");
        Rename(second, 1, u"e1");
        connection.ApplyUpdates({&ds, &second});
        ASSERT_TRUE(connection.InTransaction());
        EXPECT_FALSE(ds.UpdatesPending());
        if (c.commit)
            connection.Commit();
        else
            connection.Rollback();
        connection.SetAutoCommit(true);
        EXPECT_EQ(Applied(ds, 101), c.commit);
        EXPECT_EQ(Applied(second, 1), c.commit);
        EXPECT_EQ(second.UpdatesPending(), !c.commit);
        EXPECT_EQ(Table(0), c.commit ? u"1:a1,2:a2,101:n1" : u"1:a1,2:a2");
        connection.ApplyUpdates({&ds, &second});
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
        EXPECT_EQ(Table(1), u"1:e1,2:a2");
        EXPECT_FALSE(ds.UpdatesPending());
        ds.Close();
        second.Close();
    }
}

// A handler that commits in the middle of the connection's apply, before its last statement or after
// it: everything is saved once and the apply succeeds, committing nothing the handler ended.
TEST_F(SQLiteFates, AHandlersCommitInTheMiddleOfTheConnectionsApplySavesEverythingOnce)
{
    for (const bool afterLast : {false, true}) {
        SCOPED_TRACE(afterLast ? "after the last statement" : "before the last statement");
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        int statements = 0;
        const auto commit = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (++statements == 2 && connection.InTransaction())
                connection.Commit();
        };
        ds.BeforeUpdateExecute = afterLast ? nullptr : TUpdateExecuteEvent::Function(commit);
        ds.AfterUpdateExecute = afterLast ? TUpdateExecuteEvent::Function(commit) : nullptr;
        Insert(ds, 101, u"n1");
        Insert(ds, 102, u"n2");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.ApplyUpdates({&ds}); }), u"no exception");
        EXPECT_EQ(statements, 2);
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_FALSE(ds.UpdatesPending());
        ds.BeforeUpdateExecute = ds.AfterUpdateExecute = nullptr;
        connection.ApplyUpdates({&ds});
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1,102:n2");
        ds.Close();
    }
}

// A handler of the second dataset rolls back the connection's transaction, which held the first
// dataset's insert: the connection's apply fails, as a dataset's own apply does for its own changes.
// The first insert is pending and the next apply saves it once; the second ran alone after the
// rollback and stays.
TEST_F(SQLiteFates, AConnectionsApplyWhoseEarlierChangeAHandlersRollbackTookBackFails)
{
    TSQLiteDADataSet& second = datasets[1];
    ds.Open();
    second.Open();
    bool rolledBack = false;
    second.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
        if (!std::exchange(rolledBack, true))
            connection.Rollback();
    };
    Insert(ds, 101, u"n1");
    Insert(second, 201, u"m1");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { connection.ApplyUpdates({&ds, &second}); }),
              u"The transaction was rolled back during the apply");
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_TRUE(ds.UpdatesPending());
    EXPECT_EQ(Table(0), u"1:a1,2:a2");
    connection.ApplyUpdates({&ds, &second});
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
    EXPECT_EQ(Table(1), u"1:a1,2:a2,201:m1");
}

// A rollback to a savepoint takes back what was applied after it, and only that.
TEST_F(SQLiteFates, ARollbackToASavepointTakesBackWhatWasAppliedAfterIt)
{
    ds.Open();
    connection.StartTransaction();
    Insert(ds, 101, u"n1");
    ds.ApplyUpdates();
    connection.Savepoint(u"s");
    Insert(ds, 102, u"n2");
    Rename(ds, 1, u"e1");
    ds.ApplyUpdates();
    connection.RollbackToSavepoint(u"s");
    EXPECT_TRUE(Applied(ds, 101));
    EXPECT_FALSE(Applied(ds, 102));
    EXPECT_FALSE(Applied(ds, 1));
    ds.ApplyUpdates();
    connection.Commit();
    ds.CommitUpdates();
    EXPECT_EQ(Table(0), u"1:e1,2:a2,101:n1,102:n2");
}

// A handler that rolls back the caller's transaction while a batch waits to run: a deletion that
// transaction carried, which the run passed over as applied, is pending again and not the run's,
// also when the rollback took the run's first change away (the deletion of an insert it carried).
// The batch runs alone after the rollback and stays.
TEST_F(SQLiteFates, AHandlersRollbackUnderABatchLeavesPendingWhatTheRunPassedOver)
{
    struct Case {
        const char* what;
        bool firstGoes;
        const char16_t* afterRollback;
        const char16_t* table;
    };
    const Case cases[] = {
        {"the run's first change stays", false, u"1:f1,2:a2,103:n3", u"1:f1,103:n3"},
        {"the run's first change goes with the rollback", true, u"1:f1,2:a2", u"1:f1"},
    };
    ds.Options().SetUpdateBatchSize(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.BeforeUpdateExecute = nullptr;
        ds.Open();
        // The cache lists its changes in the order they were first made: the run begins before the
        // deletion of 2 and ends after it.
        if (c.firstGoes)
            Insert(ds, 101, u"n1");
        else
            Rename(ds, 1, u"e1");
        connection.StartTransaction();
        Remove(ds, 2);
        ds.ApplyUpdates();
        if (c.firstGoes) {
            Remove(ds, 101);
            Rename(ds, 1, u"f1");
        } else {
            Rename(ds, 1, u"f1");
            Insert(ds, 103, u"n3");
        }
        bool rolledBack = false;
        ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (!rolledBack && connection.InTransaction()) {
                rolledBack = true;
                connection.Rollback();
            }
        };
        EXPECT_ANY_THROW(connection.ApplyUpdates({&ds}));
        EXPECT_TRUE(rolledBack);
        EXPECT_EQ(Table(0), c.afterRollback);
        EXPECT_TRUE(Applied(ds, 1));
        EXPECT_FALSE(Applied(ds, 2));
        ds.ApplyUpdates();
        ds.CommitUpdates();
        EXPECT_EQ(Table(0), c.table);
        EXPECT_FALSE(ds.UpdatesPending());
        ds.Close();
    }
}

// A handler that rolls back the caller's transaction while an edit of an insert that transaction
// carried waits in a batch: the edit's statement runs alone after the rollback and finds no row, so
// the record is an insert again with its latest values, pending, and the next apply saves it.
TEST_F(SQLiteFates, AnEditWaitingInABatchDoesNotSaveAnInsertAHandlersRollbackTookBack)
{
    ds.Options().SetUpdateBatchSize(2);
    ds.Open();
    connection.StartTransaction();
    Insert(ds, 102, u"n2");
    ds.ApplyUpdates();
    Rename(ds, 102, u"e2");
    Insert(ds, 104, u"n4");
    bool rolledBack = false;
    ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
        if (!rolledBack && connection.InTransaction()) {
            rolledBack = true;
            connection.Rollback();
        }
    };
    EXPECT_ANY_THROW(connection.ApplyUpdates({&ds}));
    EXPECT_TRUE(rolledBack);
    EXPECT_EQ(Table(0), u"1:a1,2:a2,104:n4");
    EXPECT_FALSE(Applied(ds, 102));
    EXPECT_TRUE(Applied(ds, 104));
    ds.ApplyUpdates();
    ds.CommitUpdates();
    EXPECT_EQ(Table(0), u"1:a1,2:a2,102:e2,104:n4");
}

// A batch of changes whose own statement texts hold several statements each: a failure part-way
// leaves sent only the changes all of whose statements ran, so that the caller's commit makes none
// final that never reached the tables.
TEST_F(SQLiteFates, AFailedBatchOfSeveralStatementsPerChangeSendsOnlyWholeChanges)
{
    ds.Options().SetUpdateBatchSize(3);
    ds.SQLInsert().SetText(u"INSERT INTO t0 VALUES (:id, :name); INSERT INTO t1 VALUES (:id, :name)");
    ds.Open();
    connection.StartTransaction();
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"bad");
    Insert(ds, 103, u"n3");
    EXPECT_ANY_THROW(ds.ApplyUpdates());
    connection.Commit();
    EXPECT_TRUE(Applied(ds, 101));
    EXPECT_FALSE(Applied(ds, 102));
    EXPECT_FALSE(Applied(ds, 103));
    Rename(ds, 102, u"n2");
    ds.ApplyUpdates();
    ds.CommitUpdates();
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1,102:n2,103:n3");
    EXPECT_EQ(Table(1), u"1:a1,2:a2,101:n1,102:n2,103:n3");
}

// A handler that skips a change in the middle of a batch: the changes collected before it still
// run with the batch, and are applied, not skipped, so that the next apply does not send them again.
// A handler that answers for one change in the middle of a batch, once: a skip leaves the change
// pending while the changes collected before it run with the batch and are applied; a retry takes
// the run again from its start, and its changes run once. The next apply sends what is left, and
// every row is saved once.
TEST_F(SQLiteFates, AHandlersAnswerInTheMiddleOfABatchSendsEachChangeOnce)
{
    struct Case {
        const char* what;
        int answer;
        const char16_t* table;
    };
    const Case cases[] = {
        {"a skip", uaSkip, u"1:a1,2:a2,101:n1,102:n2,104:n4"},
        {"a retry", uaRetry, u"1:a1,2:a2,101:n1,102:n2,103:n3,104:n4"},
    };
    ds.Options().SetUpdateBatchSize(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        bool answered = false;
        ds.OnUpdateRecord = [&](TDataSet& DataSet, TUpdateKind, int& Action) {
            Action = UpdateActionDefault;
            if (!answered && DataSet.Fields().Fields(0)->AsInteger() == 103) {
                answered = true;
                Action = c.answer;
            }
        };
        ds.Open();
        for (int id : {101, 102, 103, 104})
            Insert(ds, id, u"n" + core::IntToStr(id - 100));
        ds.ApplyUpdates();
        EXPECT_EQ(Table(0), c.table);
        EXPECT_TRUE(Applied(ds, 101));
        EXPECT_TRUE(Applied(ds, 102));
        EXPECT_EQ(Applied(ds, 103), c.answer == uaRetry);
        ds.ApplyUpdates();
        ds.CommitUpdates();
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1,102:n2,103:n3,104:n4");
        ds.Close();
    }
}

// A cached apply in batches whose batching changes part-way: the update object is given or taken away
// by the record handler of the second of three changes, or given by a handler of the optimistic
// lock's statement of the second, or the record handler saves the last change itself; a handler of
// the batch's own statement may take the update object off again as the batch runs before a change
// that was to be sent alone (the last, given the update object by its record handler or the lock's).
// What waits in the batch runs before a change sent alone, and a dataset with a record handler sends
// each change alone, so that the changes reach the table in the order they are applied, and the
// apply ends with nothing waiting: every change marked applied is in the table.
TEST_F(SQLiteFates, StatementsWaitingInABatchRunWhateverTheLaterChangesDo)
{
    other.ExecSQL(u"CREATE TABLE sent (name TEXT);"
                  u"CREATE TRIGGER inserted AFTER INSERT ON t0 BEGIN INSERT INTO sent VALUES (NEW.name); END;"
                  u"CREATE TRIGGER updated AFTER UPDATE ON t0 BEGIN INSERT INTO sent VALUES (NEW.name); END");
    enum class Road {
        GivenByRecordHandler,
        TakenByRecordHandler,
        GivenByLockHandler,
        LastSavedByHandler,
        GivenByRecordHandlerTakenByTheBatchs,
        GivenByLockHandlerTakenByTheBatchs,
    };
    struct Case {
        const char* what;
        Road road;
        const char16_t* sent;
        const char16_t* table;
    };
    const Case cases[] = {
        {"given by the record handler", Road::GivenByRecordHandler, u"n1,n2,n3", u"1:a1,2:a2,101:n1,102:n2,103:n3"},
        {"taken away by the record handler", Road::TakenByRecordHandler, u"n1,n2,n3",
         u"1:a1,2:a2,101:n1,102:n2,103:n3"},
        {"given by the lock's handler", Road::GivenByLockHandler, u"n1,e2,n3", u"1:a1,2:e2,101:n1,103:n3"},
        {"the last saved by the record handler", Road::LastSavedByHandler, u"n1,n2,n3",
         u"1:a1,2:a2,101:n1,102:n2,103:n3"},
        {"given by the last record handler, taken off by the batch's handler", Road::GivenByRecordHandlerTakenByTheBatchs,
         u"n1,n2,n3", u"1:a1,2:a2,101:n1,102:n2,103:n3"},
        {"given by the lock's handler, taken off by the batch's handler", Road::GivenByLockHandlerTakenByTheBatchs,
         u"n1,e2,n3", u"1:a1,2:e2,101:n1,103:n3"},
    };
    TCustomDAUpdateSQL update;
    ds.Options().SetUpdateBatchSize(10);
    // Only the second change, the rename of 2, is locked.
    ds.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = 2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'); DELETE FROM sent");
        const bool edits = c.road == Road::GivenByLockHandler || c.road == Road::GivenByLockHandlerTakenByTheBatchs;
        ds.SetLockMode(edits ? lmOptimistic : lmNone);
        ds.SetUpdateObject(c.road == Road::TakenByRecordHandler ? &update : nullptr);
        ds.Open();
        Insert(ds, 101, u"n1");
        if (edits)
            Rename(ds, 2, u"e2");
        else
            Insert(ds, 102, u"n2");
        Insert(ds, 103, u"n3");
        int records = 0;
        bool acted = false;
        ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
            Action = UpdateActionDefault;
            ++records;
            if ((c.road == Road::GivenByRecordHandler && records == 2) ||
                (c.road == Road::GivenByRecordHandlerTakenByTheBatchs && records == 3)) {
                ds.SetUpdateObject(&update);
                acted = true;
            } else if (c.road == Road::TakenByRecordHandler && records == 2) {
                ds.SetUpdateObject(nullptr);
                acted = true;
            } else if (c.road == Road::LastSavedByHandler && records == 3) {
                connection.ExecSQL(u"INSERT INTO t0 VALUES (103, 'n3')");
                Action = uaApplied;
                acted = true;
            }
        };
        ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (edits && Types.Contains(stLock)) {
                ds.SetUpdateObject(&update);
                acted = true;
            }
            if ((c.road == Road::GivenByRecordHandlerTakenByTheBatchs ||
                 c.road == Road::GivenByLockHandlerTakenByTheBatchs) &&
                Types.Contains(stBatchUpdate))
                ds.SetUpdateObject(nullptr);
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.OnUpdateRecord = nullptr;
        ds.BeforeUpdateExecute = nullptr;
        ds.SetUpdateObject(nullptr);
        EXPECT_TRUE(acted);
        EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(name, ',') FROM (SELECT name FROM sent ORDER BY rowid)")),
                  c.sent);
        EXPECT_EQ(Table(0), c.table);
        for (int id : {101, edits ? 2 : 102, 103})
            EXPECT_TRUE(Applied(ds, id)) << id;
        ds.CommitUpdates();
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), c.table);
        ds.Close();
    }
}

// A record handler saves a change itself and answers that it is applied while earlier changes wait
// in the batch: the deletion of a record whose id the handler's insert gives a new one (the id is no
// key, so the deletion's statement takes every row of that id), or an insert the table refuses. What
// waits runs before the handler is called: the deletion does not take the handler's row, and a
// refused batch fails the apply before the handler saves anything, so that once the refused change is
// mended the next apply calls the handler, and saves its change, once.
TEST_F(SQLiteFates, ARecordHandlersOwnSaveFollowsWhatWaitsInTheBatch)
{
    struct Case {
        const char* what;
        bool deletes;  // the deletion of 2 and a new 2, or inserts of 101 and 102
        int saved;     // the insert the handler saves itself
        const char16_t* afterFirst;
        int mended;  // the insert refused by the first apply, renamed before the next (or 0)
        const char16_t* table;
    };
    const Case cases[] = {
        {"a deletion of the same id waits", true, 2, u"1:a1,2:n2", 0, u"1:a1,2:n2"},
        {"a refused insert waits", false, 102, u"1:a1,2:a2", 101, u"1:a1,2:a2,101:n1,102:n2"},
    };
    ds.Options().SetUpdateBatchSize(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        if (c.deletes) {
            Remove(ds, 2);
            Insert(ds, 2, u"n2");
        } else {
            Insert(ds, 101, u"bad");
            Insert(ds, 102, u"n2");
        }
        int saves = 0;
        ds.OnUpdateRecord = [&](TDataSet& DataSet, TUpdateKind Kind, int& Action) {
            Action = UpdateActionDefault;
            if (Kind == ukInsert && DataSet.Fields().Fields(0)->AsInteger() == c.saved) {
                ++saves;
                connection.ExecSQL(u"INSERT INTO t0 VALUES (" + core::IntToStr(c.saved) + u", '" +
                                   DataSet.Fields().Fields(1)->AsString() + u"')");
                Action = uaApplied;
            }
        };
        const String first = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
        EXPECT_EQ(first == u"no exception", c.mended == 0) << core::ToUtf8(first);
        EXPECT_EQ(Table(0), c.afterFirst);
        if (c.mended)
            Rename(ds, c.mended, u"n1");
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds.ApplyUpdates();
                      ds.CommitUpdates();
                  }),
                  u"no exception");
        ds.OnUpdateRecord = nullptr;
        EXPECT_EQ(saves, 1);
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(ShownBy(ds), c.table);
        EXPECT_EQ(Table(0), c.table);
        ds.Close();
    }
}

// A change waiting in a batch fails as the batch runs before a change that was to be sent alone (its
// record handler, or the lock's handler of the change before, gave the dataset an update object): the
// apply fails, the change to be sent alone is not sent, and the next apply sends each change once.
// Where the batch holds the failed change with another (the lock's road), the batch's statements go
// back together, none is marked applied, and the update error handler is not told of the change to
// be sent alone, whose statements never ran: the batch's error goes to the caller. A dataset with a
// record handler sends each change alone, so on that road the change before the failed one is in the
// table and applied, and the update error handler hears of the failed change itself.
TEST_F(SQLiteFates, AFailureOfTheBatchBeforeAChangeSentAloneLeavesThatChangePending)
{
    struct Case {
        const char* what;
        bool byLock;  // the second change renames 2 under a lock, or inserts 102
        const char16_t* afterFirst;
        int appliedFirst;  // the change applied by the failed apply (or 0)
        const char16_t* table;
        std::vector<int> told;  // the records the update error handler heard of
    };
    const Case cases[] = {
        {"given by the last record handler", false, u"1:a1,2:a2,101:n1", 101, u"1:a1,2:a2,101:n1,102:n2,103:n3", {102}},
        {"given by the lock's handler", true, u"1:a1,2:a2", 0, u"1:a1,2:e2,101:n1,103:n3", {}},
    };
    TCustomDAUpdateSQL update;
    ds.Options().SetUpdateBatchSize(10);
    ds.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = 2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.SetLockMode(c.byLock ? lmOptimistic : lmNone);
        ds.Open();
        const int second = c.byLock ? 2 : 102;
        Insert(ds, 101, u"n1");
        if (c.byLock)
            Rename(ds, 2, u"bad2");
        else
            Insert(ds, 102, u"bad");
        Insert(ds, 103, u"n3");
        if (!c.byLock)
            ds.OnUpdateRecord = [&](TDataSet& DataSet, TUpdateKind, int& Action) {
                Action = UpdateActionDefault;
                if (DataSet.Fields().Fields(0)->AsInteger() == 103)
                    ds.SetUpdateObject(&update);
            };
        else
            ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stLock))
                    ds.SetUpdateObject(&update);
            };
        std::vector<int> told;
        ds.OnUpdateError = [&](TDataSet& DataSet, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            told.push_back(DataSet.Fields().Fields(0)->AsInteger());
            Action = uaFail;
        };
        EXPECT_ANY_THROW(ds.ApplyUpdates());
        ds.OnUpdateRecord = nullptr;
        ds.OnUpdateError = nullptr;
        ds.BeforeUpdateExecute = nullptr;
        ds.SetUpdateObject(nullptr);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(Table(0), c.afterFirst);
        for (int id : {101, second, 103})
            EXPECT_EQ(Applied(ds, id), id == c.appliedFirst) << id;
        Rename(ds, second, c.byLock ? u"e2" : u"n2");
        ds.ApplyUpdates();
        ds.CommitUpdates();
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), c.table);
        ds.Close();
    }
}

// A cached apply with UpdateBatchSize above one and a record handler that answers default: each change
// is sent alone, so the table's refusal of the second goes to the update error handler with that
// change's record, not with a later one whose statement never ran. Answered skip, the refused change
// stays pending, the third is sent and its record handler called once.
TEST_F(SQLiteFates, ARecordHandlersDataSetSendsEachChangeAloneAndHearsOfItsOwnFailure)
{
    other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1')");
    ds.Options().SetUpdateBatchSize(10);
    ds.Open();
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"bad");
    Insert(ds, 103, u"n3");
    std::vector<int> handled, told;
    std::vector<bool> batches;
    ds.OnUpdateRecord = [&](TDataSet& DataSet, TUpdateKind, int& Action) {
        handled.push_back(DataSet.Fields().Fields(0)->AsInteger());
        Action = UpdateActionDefault;
    };
    ds.OnUpdateError = [&](TDataSet& DataSet, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
        told.push_back(DataSet.Fields().Fields(0)->AsInteger());
        Action = uaSkip;
    };
    ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        batches.push_back(Types.Contains(stBatchUpdate));
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
    ds.OnUpdateRecord = nullptr;
    ds.OnUpdateError = nullptr;
    ds.BeforeUpdateExecute = nullptr;
    EXPECT_EQ(handled, (std::vector<int>{101, 102, 103}));
    EXPECT_EQ(told, (std::vector<int>{102}));
    EXPECT_EQ(batches, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Table(0), u"1:a1,101:n1,103:n3");
    EXPECT_TRUE(ds.UpdatesPending());
    EXPECT_TRUE(Applied(ds, 101));
    EXPECT_FALSE(Applied(ds, 102));
    EXPECT_TRUE(Applied(ds, 103));
    ds.CancelUpdates();
    ds.Close();
}

// A cached apply in batches that the table refuses as the last change closes the batch (batches of
// ten: the second of three changes refused) or as it fills (batches of two: the first refused). The
// update error handler is told of the change that closed the batch, saves that record itself and
// answers applied: that change is applied, while those the batch carried, which did not reach the
// table, stay pending; once the refused one is mended the next apply saves each change once.
TEST_F(SQLiteFates, AnAppliedAnswerToAFailedBatchStandsForTheChangeItWasToldOf)
{
    struct Case {
        int batchSize;
        int refused;
        int told;
        const char16_t* afterFirst;
        std::vector<int> pending;
    };
    const Case cases[] = {
        {10, 102, 103, u"1:a1,2:a2,103:n3", {101, 102}},
        {2, 101, 102, u"1:a1,2:a2,102:n2,103:n3", {101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("batches of " + std::to_string(c.batchSize));
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Options().SetUpdateBatchSize(c.batchSize);
        ds.Open();
        for (const int id : {101, 102, 103})
            Insert(ds, id, id == c.refused ? u"bad" : u"n" + core::IntToStr(id - 100));
        std::vector<int> told;
        ds.OnUpdateError = [&](TDataSet& DataSet, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            const int id = DataSet.Fields().Fields(0)->AsInteger();
            told.push_back(id);
            connection.ExecSQL(u"INSERT INTO t0 VALUES (" + core::IntToStr(id) + u", '" +
                               DataSet.Fields().Fields(1)->AsString() + u"')");
            Action = uaApplied;
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.OnUpdateError = nullptr;
        EXPECT_EQ(told, std::vector<int>{c.told});
        EXPECT_EQ(Table(0), c.afterFirst);
        for (const int id : {101, 102, 103}) {
            const bool pending = std::find(c.pending.begin(), c.pending.end(), id) != c.pending.end();
            EXPECT_EQ(Applied(ds, id), !pending) << id;
        }
        Rename(ds, c.refused, u"n" + core::IntToStr(c.refused - 100));
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds.ApplyUpdates();
                      ds.CommitUpdates();
                  }),
                  u"no exception");
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1,102:n2,103:n3");
        EXPECT_EQ(ShownBy(ds), Table(0));
        ds.Close();
    }
}

// A failed apply of several datasets settles the changes its rollback took back, also those of a
// dataset being edited: that dataset's open edit or insert stays as the user typed it, and its post
// saves it.
TEST_F(SQLiteFates, AFailedApplyLeavesAnOpenEditAsTyped)
{
    for (const bool inserting : {false, true}) {
        SCOPED_TRACE(inserting ? "an insert being typed" : "an edit being typed");
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        TSQLiteDADataSet& typing = datasets[1];
        ds.Open();
        typing.Open();
        // The caller's transaction holds an applied insert of the dataset being edited.
        connection.StartTransaction();
        Insert(typing, 101, u"n");
        typing.ApplyUpdates();
        Rename(ds, 2, u"bad");
        if (inserting) {
            typing.Append();
            typing.Fields().Fields(0)->SetAsInteger(102);
        } else {
            ASSERT_TRUE(typing.Locate(u"id", Variant(1), {}));
            typing.Edit();
        }
        typing.Fields().Fields(1)->SetAsString(u"typed");
        EXPECT_ANY_THROW(connection.ApplyUpdates({&ds, &typing}));
        EXPECT_EQ(typing.State(), inserting ? dsInsert : dsEdit);
        EXPECT_EQ(typing.Fields().Fields(0)->AsInteger(), inserting ? 102 : 1);
        EXPECT_EQ(typing.Fields().Fields(1)->AsString(), u"typed");
        typing.Post();
        EXPECT_FALSE(Applied(typing, 101));
        Rename(ds, 2, u"a2");
        connection.ApplyUpdates({&ds, &typing});
        EXPECT_EQ(Table(1), inserting ? u"1:a1,2:a2,101:n,102:typed" : u"1:typed,2:a2,101:n");
        ds.Close();
        typing.Close();
    }
}

// A change whose statements ran alone under auto-commit is applied whatever the row count checked
// after them says, and the count's failure reaches the caller: the next apply does not send it
// again. A statement that changed no row left nothing there: its change stays to be sent again.
TEST_F(SQLiteFates, WhatAutoCommitSavedIsAppliedWhateverTheRowCountSays)
{
    struct Case {
        const char* what;
        const char16_t* insertSQL;
        const char16_t* error;
        bool applied;
        const char16_t* table;
    };
    const Case cases[] = {
        {"an insert text of two statements", u"INSERT INTO t0 VALUES (:id, :name); UPDATE t0 SET name = :name WHERE id = :id",
         u"Update failed. Found 2 records", true, u"1:a1,2:a2,101:n1"},
        {"an insert of two rows", u"INSERT INTO t0 SELECT :id, :name UNION ALL SELECT :id, :name || 'x'",
         u"Update failed. Found 2 records", true, u"1:a1,2:a2,101:n1,101:n1x"},
        {"an insert that writes no row", u"INSERT INTO t0 SELECT :id, :name WHERE 0", u"Update failed. Found 0 records",
         false, u"1:a1,2:a2,101:n1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.SQLInsert().SetText(c.insertSQL);
        ds.Open();
        Insert(ds, 101, u"n1");
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), c.error);
        EXPECT_EQ(Applied(ds, 101), c.applied);
        EXPECT_EQ(ds.UpdatesPending(), !c.applied);
        // What is left to send goes by the plain statement.
        ds.SQLInsert().SetText(u"");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.CommitUpdates();
        EXPECT_EQ(Table(0), c.table);
        ds.Close();
    }
}

// A change of several statements under auto-commit runs in a transaction of the apply's own: a
// failure in its second statement leaves nothing of it in the tables, alone or in a batch, and the
// change sent again after it was mended is saved once.
TEST_F(SQLiteFates, AChangeOfSeveralStatementsUnderAutoCommitIsWholeOrAbsent)
{
    ds.Options().SetStrictUpdate(false);
    ds.SQLInsert().SetText(u"INSERT INTO t0 VALUES (:id, 'ok'); INSERT INTO t1 VALUES (:id, :name)");
    for (const int batch : {1, 5}) {
        SCOPED_TRACE(batch == 1 ? "one change at a time" : "a batch of five");
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        ds.Options().SetUpdateBatchSize(batch);
        ds.Open();
        Insert(ds, 101, u"bad");
        EXPECT_ANY_THROW(ds.ApplyUpdates());
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        EXPECT_FALSE(Applied(ds, 101));
        Rename(ds, 101, u"good");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.CommitUpdates();
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
        EXPECT_EQ(Table(1), u"1:a1,2:a2,101:good");
        ds.Close();
    }
}

// A change of several statements cut short inside the caller's transaction (its second statement
// refused after the first ran), alone or in a batch: what ran is the transaction's, so the change is
// held there, marked cut short: not applied, and every apply, commit or cancel of the cache raises
// until the transaction ends (sent again, its first statement would run twice; reported applied, half
// of it would be). The caller's rollback takes it back whole, to be sent again once mended; the
// caller's commit keeps the part that ran, never sent again nor shown saved: the applies raise until
// a cancel takes the record out, and a refresh shows what the table holds.
const Char* const CutShortText = u"A change cut short holds part of its statements in a transaction still open: end "
                                 u"that transaction before the cache is applied, committed or cancelled";

TEST_F(SQLiteFates, AChangeCutShortInTheCallersTransactionIsSettledByItsEnd)
{
    struct Case {
        const char* what;
        int batch;
        bool commit;
        const char16_t* table0;
        const char16_t* table1;
    };
    const Case cases[] = {
        {"one change at a time, the caller rolls back", 1, false, u"1:a1,2:a2,101:ok", u"1:a1,2:a2,101:good"},
        {"a batch of five, the caller rolls back", 5, false, u"1:a1,2:a2,101:ok", u"1:a1,2:a2,101:good"},
        {"one change at a time, the caller commits", 1, true, u"1:a1,2:a2,101:ok", u"1:a1,2:a2"},
        {"a batch of five, the caller commits", 5, true, u"1:a1,2:a2,101:ok", u"1:a1,2:a2"},
    };
    ds.Options().SetStrictUpdate(false);
    ds.SQLInsert().SetText(u"INSERT INTO t0 VALUES (:id, 'ok'); INSERT INTO t1 VALUES (:id, :name)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        ds.Options().SetUpdateBatchSize(c.batch);
        ds.Open();
        connection.StartTransaction();
        Insert(ds, 101, u"bad");
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), u"CHECK constraint failed: name NOT LIKE 'bad%'");
        EXPECT_TRUE(connection.InTransaction());
        // Neither applied nor to be sent again while its transaction runs: every retry raises.
        EXPECT_FALSE(Applied(ds, 101));
        EXPECT_TRUE(ds.UpdatesPending());
        for (const auto& retry : {std::function<void()>([&] { ds.ApplyUpdates(); }),
                                  std::function<void()>([&] { ds.CommitUpdates(); })})
            EXPECT_EQ(ErrorOf<EDatabaseError>(retry), CutShortText);
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.CancelUpdates(); }),
                  u"A change whose statements an open transaction holds cannot be cancelled or reverted before "
                  u"that transaction ends");
        if (c.commit) {
            connection.Commit();
            EXPECT_FALSE(Applied(ds, 101));
            EXPECT_TRUE(ds.UpdatesPending());
            for (const auto& retry : {std::function<void()>([&] { ds.ApplyUpdates(); }),
                                      std::function<void()>([&] { ds.CommitUpdates(); })})
                EXPECT_EQ(ErrorOf<EDatabaseError>(retry),
                          u"Part of the change of the record (101) was committed and the rest was not: revert or "
                          u"cancel it, then refresh the data to see what the database holds");
            ds.CancelUpdates();
            EXPECT_EQ(ShownBy(ds), u"1:a1,2:a2");
            ds.Refresh();
            EXPECT_EQ(ShownBy(ds), Table(0));
        } else {
            connection.Rollback();
            EXPECT_FALSE(Applied(ds, 101));
            Rename(ds, 101, u"good");
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.CommitUpdates();
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), c.table0);
        EXPECT_EQ(Table(1), c.table1);
        ds.Close();
    }
}

// A handler of the apply writes the change itself in the transaction the caller runs and answers
// that it is applied: the record handler in place of the change's statement, or the update error
// handler once that statement failed. The change is that transaction's, as one whose statement the
// apply sent there: rolled back, it is pending again, as it was, and the next apply writes it once;
// committed, it is final and the table holds it once. The caller's transaction is one it started
// before the dataset's apply, or the one the connection's apply began without AutoCommit and left
// running.
TEST_F(SQLiteFates, AChangeAHandlerWroteInTheCallersTransactionIsSettledByItsEnd)
{
    enum Handler { hRecord, hError };
    struct Case {
        const char* what;
        TUpdateKind kind;
        int id;
        const char16_t* write;  // the handler's own statement
        const char16_t* table;  // t0 once the change is saved
    };
    const Case cases[] = {
        {"an insert", ukInsert, 101, u"INSERT INTO t0 VALUES (101, 'n1')", u"1:a1,2:a2,101:n1"},
        {"a modification", ukModify, 2, u"UPDATE t0 SET name = 'e2' WHERE id = 2", u"1:a1,2:e2"},
        {"a deletion", ukDelete, 2, u"DELETE FROM t0 WHERE id = 2", u"1:a1"},
    };
    for (const Handler handler : {hRecord, hError})
        for (const bool connectionApply : {false, true})
            for (const bool commit : {false, true})
                for (const Case& c : cases) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.what << (handler == hRecord ? ", the record handler" : ", the error handler")
                                 << (connectionApply ? ", the connection's apply" : ", the dataset's apply")
                                 << (commit ? ", committed" : ", rolled back"));
                    other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
                    ds.Open();
                    CacheChange(ds, c.kind);
                    int writes = 0;
                    const auto write = [&] {
                        ++writes;
                        connection.ExecSQL(c.write);
                    };
                    if (handler == hRecord) {
                        ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                            write();
                            Action = uaApplied;
                        };
                    } else {
                        // The change's own statements fail: their table is not there.
                        ds.SQLInsert().SetText(u"INSERT INTO gone VALUES (:id, :name)");
                        ds.SQLUpdate().SetText(u"UPDATE gone SET name = :name WHERE id = :OLD_id");
                        ds.SQLDelete().SetText(u"DELETE FROM gone WHERE id = :OLD_id");
                        ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
                            write();
                            Action = uaApplied;
                        };
                    }
                    if (connectionApply) {
                        connection.SetAutoCommit(false);
                        connection.ApplyUpdates({&ds});
                    } else {
                        connection.StartTransaction();
                        ds.ApplyUpdates();
                    }
                    ASSERT_TRUE(connection.InTransaction());
                    EXPECT_FALSE(ds.UpdatesPending());
                    if (commit)
                        connection.Commit();
                    else
                        connection.Rollback();
                    connection.SetAutoCommit(true);
                    EXPECT_EQ(ds.UpdatesPending(), !commit);
                    EXPECT_EQ(Applied(ds, c.id), commit);
                    EXPECT_EQ(Table(0), commit ? c.table : u"1:a1,2:a2");
                    // Under auto-commit: what the rollback took is written again, once.
                    EXPECT_EQ(ErrorOf<core::Exception>([&] {
                                  ds.ApplyUpdates();
                                  ds.CommitUpdates();
                              }),
                              u"no exception");
                    ds.OnUpdateRecord = nullptr;
                    ds.OnUpdateError = nullptr;
                    for (core::StringList* text : {&ds.SQLInsert(), &ds.SQLUpdate(), &ds.SQLDelete()})
                        text->Clear();
                    EXPECT_EQ(writes, commit ? 1 : 2);
                    EXPECT_FALSE(ds.UpdatesPending());
                    EXPECT_EQ(Table(0), c.table);
                    EXPECT_EQ(ShownBy(ds), c.table);
                    ds.Close();
                }
}

// A handler of the apply writes the change itself and answers applied; the transaction the caller
// holds once the apply is done then ends. The answer is that transaction's only when the handler's
// write is still uncommitted in it: rolled back, the change is pending again and the next apply
// writes it once more. A write that was final as it ran is the application's own, and final for the
// cache too, whatever ends later: through another connection (committed on its own), or through the
// dataset's connection under auto-commit, before the handler began the transaction the caller ends.
TEST_F(SQLiteFates, AChangeAHandlerWroteIsTiedToTheCallersTransactionOnlyWhenItsWriteWaitsThere)
{
    enum Write { wOtherConnection, wAutoCommitted, wCallersTransaction };
    enum Handler { hRecord, hError };
    const struct {
        const char* what;
        Write write;
        bool tied;  // the caller's end settles the change
    } cases[] = {
        {"through another connection", wOtherConnection, false},
        {"auto-committed, then the handler began the caller's transaction", wAutoCommitted, false},
        {"uncommitted in the caller's transaction", wCallersTransaction, true},
    };
    for (const auto& c : cases)
        for (const Handler handler : {hRecord, hError})
            for (const bool commit : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "written " << c.what
                                                  << (handler == hRecord ? ", the record handler" : ", the error handler")
                                                  << (commit ? ", committed" : ", rolled back"));
                other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
                ds.Open();
                Insert(ds, 101, u"n1");
                int writes = 0;
                const auto write = [&] {
                    (c.write == wOtherConnection ? other : connection).ExecSQL(u"INSERT INTO t0 VALUES (101, 'n1')");
                    // The application goes on in a transaction of its own, which the caller ends.
                    if (c.write == wAutoCommitted && writes == 0)
                        connection.StartTransaction();
                    ++writes;
                };
                if (handler == hRecord) {
                    ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                        write();
                        Action = uaApplied;
                    };
                } else {
                    // The change's own statement fails: its table is not there.
                    ds.SQLInsert().SetText(u"INSERT INTO gone VALUES (:id, :name)");
                    ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
                        write();
                        Action = uaApplied;
                    };
                }
                if (c.write != wAutoCommitted)
                    connection.StartTransaction();
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
                ASSERT_TRUE(connection.InTransaction());
                EXPECT_FALSE(ds.UpdatesPending());
                if (commit)
                    connection.Commit();
                else
                    connection.Rollback();
                const bool taken = c.tied && !commit;
                EXPECT_EQ(ds.UpdatesPending(), taken);
                EXPECT_EQ(Applied(ds, 101), !taken);
                EXPECT_EQ(Table(0), taken ? u"1:a1,2:a2" : u"1:a1,2:a2,101:n1");
                // Under auto-commit: only what the rollback took is written again.
                EXPECT_EQ(ErrorOf<core::Exception>([&] {
                              ds.ApplyUpdates();
                              ds.CommitUpdates();
                          }),
                          u"no exception");
                ds.OnUpdateRecord = nullptr;
                ds.OnUpdateError = nullptr;
                ds.SQLInsert().Clear();
                EXPECT_EQ(writes, taken ? 2 : 1);
                EXPECT_FALSE(ds.UpdatesPending());
                EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
                EXPECT_EQ(ShownBy(ds), u"1:a1,2:a2,101:n1");
                ds.Close();
            }
}

// A handler rolls back the caller's transaction before the refresh that follows an insert: the
// rollback takes the insert's statement back, the refresh finds no row, and the update error handler
// writes the insert itself under auto-commit and answers applied. Its write is final as it ran: the
// change is saved, not pending again for the next apply to insert a second time.
TEST_F(SQLiteFates, AnInsertTheErrorHandlerWroteAfterARollbackTookItsStatementBackIsSavedOnce)
{
    ds.SetRefreshOptions({roAfterInsert});
    ds.SQLRefresh().SetText(u"WHERE id = :id");
    ds.Open();
    Insert(ds, 101, u"n1");
    bool rolledBack = false;
    ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (Types.Contains(stRefresh) && !std::exchange(rolledBack, true))
            connection.Rollback();
    };
    int writes = 0;
    ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
        ++writes;
        connection.ExecSQL(u"INSERT INTO t0 VALUES (101, 'n1')");
        Action = uaApplied;
    };
    connection.StartTransaction();
    // Failed or not, as the rollback took back what the apply sent: the handler's write is what holds.
    ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
    EXPECT_TRUE(rolledBack);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
    EXPECT_FALSE(ds.UpdatesPending()) << "the insert the handler saved is pending again";
    ds.BeforeUpdateExecute = nullptr;
    ds.OnUpdateError = nullptr;
    ErrorOf<core::Exception>([&] {
        ds.ApplyUpdates();
        ds.CommitUpdates();
    });
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
}

// A change of two statements cut short in the caller's transaction (the first ran, the second was
// refused) whose update error handler writes the rest itself and answers applied, alone or in a
// batch, through the dataset's apply or the connection's without AutoCommit: the answer makes the
// change whole, applied in that transaction like a change whose statements all ran there. Nothing
// is refused while it runs; committed, the change is final and the table holds it once; rolled back,
// it is pending whole again (an insert), and the next apply sends both statements once. A handler
// that commits the caller's transaction before it writes the rest (under auto-commit) and answers
// applied leaves the change final too, not partly committed.
TEST_F(SQLiteFates, AChangeCutShortThatTheErrorHandlerAnswersAppliedIsSettledByItsTransactionsEnd)
{
    enum End { eRollback, eCommit, eHandlerCommits };
    ds.Options().SetStrictUpdate(false);
    ds.SQLInsert().SetText(u"INSERT INTO t0 VALUES (:id, 'ok'); INSERT INTO t1 VALUES (:id, :name)");
    for (const int batch : {1, 5})
        for (const bool connectionApply : {false, true})
            for (const End end : {eRollback, eCommit, eHandlerCommits}) {
                // The connection's apply without AutoCommit runs in a transaction of its own making.
                if (connectionApply && end == eHandlerCommits)
                    continue;
                SCOPED_TRACE(::testing::Message()
                             << (batch > 1 ? "a batch of five" : "one change at a time")
                             << (connectionApply ? ", the connection's apply" : ", the dataset's apply")
                             << (end == eRollback ? ", rolled back"
                                 : end == eCommit ? ", committed"
                                                  : ", committed by the handler"));
                const bool committed = end != eRollback;
                other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                              u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
                ds.Options().SetUpdateBatchSize(batch);
                ds.Open();
                int told = 0;
                ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
                    ++told;
                    if (end == eHandlerCommits)
                        connection.Commit();
                    connection.ExecSQL(u"INSERT INTO t1 VALUES (101, 'mended')");
                    Action = uaApplied;
                };
                Insert(ds, 101, u"bad");
                EXPECT_EQ(ErrorOf<core::Exception>([&] {
                              if (connectionApply) {
                                  connection.SetAutoCommit(false);
                                  connection.ApplyUpdates({&ds});
                              } else {
                                  connection.StartTransaction();
                                  ds.ApplyUpdates();
                              }
                          }),
                          u"no exception");
                ASSERT_EQ(connection.InTransaction(), end != eHandlerCommits);
                EXPECT_EQ(told, 1);
                EXPECT_FALSE(ds.UpdatesPending());
                EXPECT_TRUE(Applied(ds, 101));
                // Nothing is left half written: a second apply finds nothing to send.
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
                if (end == eCommit)
                    connection.Commit();
                else if (end == eRollback)
                    connection.Rollback();
                connection.SetAutoCommit(true);
                EXPECT_EQ(ds.UpdatesPending(), !committed);
                EXPECT_EQ(Applied(ds, 101), committed);
                EXPECT_EQ(Table(0), committed ? u"1:a1,2:a2,101:ok" : u"1:a1,2:a2");
                EXPECT_EQ(Table(1), committed ? u"1:a1,2:a2,101:mended" : u"1:a1,2:a2");
                if (!committed)
                    Rename(ds, 101, u"good");
                EXPECT_EQ(ErrorOf<core::Exception>([&] {
                              ds.ApplyUpdates();
                              ds.CommitUpdates();
                          }),
                          u"no exception");
                ds.OnUpdateError = nullptr;
                EXPECT_EQ(told, 1);
                EXPECT_FALSE(ds.UpdatesPending());
                EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
                EXPECT_EQ(Table(1), committed ? u"1:a1,2:a2,101:mended" : u"1:a1,2:a2,101:good");
                ds.Close();
            }
}

// A handler of the apply under way cannot change the cache the apply walks: applying, committing,
// cancelling, restoring or reverting the dataset raises, before or after a statement, whether the
// handler lets the error through (the apply fails) or not (the apply goes on). Either way every
// change is saved once, none that was cancelled, and the records show what the table holds.
TEST_F(SQLiteFates, AHandlerCannotChangeTheCacheItsApplyWalks)
{
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"ApplyUpdates", [this] { ds.ApplyUpdates(); }},
        {"CommitUpdates", [this] { ds.CommitUpdates(); }},
        {"the connection's ApplyUpdates", [this] { connection.ApplyUpdates({&ds}); }},
        {"CancelUpdates", [this] { ds.CancelUpdates(); }},
        {"RestoreUpdates", [this] { ds.RestoreUpdates(); }},
        {"RevertRecord", [this] { ds.RevertRecord(); }},
    };
    const String refused =
        u"Cached updates cannot be applied, committed, cancelled, restored or reverted while they are being applied";
    for (const Case& c : cases)
        for (const bool after : {false, true})
            for (const bool letThrough : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (after ? ", after the statement" : ", before the statement") +
                             (letThrough ? ", the error let through" : ", the error caught"));
                other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
                ds.Open();
                Rename(ds, 1, u"e1");
                Insert(ds, 101, u"n1");
                String seen = u"not called";
                const TUpdateExecuteEvent::Function handler = [&](TDataSet&, TStatementTypes, TDAParams*) {
                    if (seen != u"not called")
                        return;
                    seen = u"called";  // once: the call may reach this handler again
                    seen = ErrorOf<EDatabaseError>(c.call);
                    if (letThrough && seen != u"no exception")
                        DatabaseError(seen);
                };
                (after ? ds.AfterUpdateExecute : ds.BeforeUpdateExecute) = handler;
                const String error = ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); });
                ds.BeforeUpdateExecute = nullptr;
                ds.AfterUpdateExecute = nullptr;
                EXPECT_EQ(seen, refused);
                EXPECT_EQ(error, letThrough ? refused : u"no exception");
                // A change whose statement ran is applied; the failed apply leaves the rest pending.
                EXPECT_EQ(Applied(ds, 1), !letThrough || after);
                EXPECT_EQ(Table(0), !letThrough ? u"1:e1,2:a2,101:n1" : after ? u"1:e1,2:a2" : u"1:a1,2:a2");
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.CommitUpdates(); }), u"no exception");
                EXPECT_EQ(Table(0), u"1:e1,2:a2,101:n1");
                EXPECT_FALSE(ds.UpdatesPending());
                ds.Close();
            }
}

// A before-handler of the apply's first statement drops the change about to be sent: it refreshes or
// closes the dataset (which drops every cached change) or deletes the inserted record. That change is
// not written, and the apply does not report success (the walking cache refuses the call, or the
// statement stops as one of a change cancelled during the apply). In a batch of two inserts, the
// deleted one is the first, waiting in the batch: neither is written.
TEST_F(SQLiteFates, AHandlerThatDropsTheChangeBeingAppliedGetsItNotWritten)
{
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"Refresh", [this] { ds.Refresh(); }},
        {"Close", [this] { ds.Close(); }},
        {"Delete", [this] { Remove(ds, 101); }},
    };
    for (const int batch : {1, 2})
        for (const auto& [what, call] : cases) {
            SCOPED_TRACE(std::string(what) + (batch == 2 ? ", in a batch" : ""));
            other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
            ds.Options().SetUpdateBatchSize(batch);
            ds.Open();
            Insert(ds, 101, u"n1");
            if (batch == 2)
                Insert(ds, 102, u"n2");
            bool armed = true;
            ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
                if (std::exchange(armed, false))
                    call();
            };
            EXPECT_NE(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
            ds.BeforeUpdateExecute = nullptr;
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
            ds.Close();
            ds.Options().SetUpdateBatchSize(1);
        }
}

// The SQLite datasets with one or two changes cached in the first, made by Change.
class HandlerChanges : public SQLiteFates {
protected:
    // Opens the first dataset and caches an insert of 101 (and of 102 with Second), or a rename of 1
    // to "e" when Inserted is false.
    void Change(bool Inserted, bool Second)
    {
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        if (!Inserted) {
            Rename(ds, 1, u"e");
            return;
        }
        Insert(ds, 101, u"n");
        if (Second)
            Insert(ds, 102, u"n");
    }

    // What the dataset shows: "id:name" in its order, joined by ",".
    String Shown()
    {
        String shown;
        for (ds.First(); !ds.Eof(); ds.Next())
            shown += (shown.empty() ? u"" : u",") + ds.Fields().Fields(0)->AsString() + u":" +
                     ds.Fields().Fields(1)->AsString();
        return shown;
    }

    // Whatever the first apply did, the caller applies and commits again: then the table holds what
    // the dataset shows, and nothing is left to send.
    void ExpectTableAsShown()
    {
        ds.BeforeUpdateExecute = nullptr;
        ds.AfterUpdateExecute = nullptr;
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds.ApplyUpdates();
                      ds.CommitUpdates();
                  }),
                  u"no exception");
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), Shown());
    }
};

// A handler around the statements deletes a record while the apply walks. The record whose change
// is being applied, or waits in the batch, cannot be deleted: its statements are under way, and the
// apply would record as sent a deletion it never sent, or write an insert the records no longer
// show. Another record's deletion is sent by this apply when the walk has yet to reach it, and waits
// for the next when the walk passed it; but a change the walk applied and committed is saved for good,
// so the deletion of its record is a change of its own that this apply reaches too.
TEST_F(HandlerChanges, ADeletionMadeByAStatementHandlerIsRefusedForTheChangeBeingApplied)
{
    struct Case {
        const char* what;
        int inserts;  // 1: an insert of 101, 2: of 101 and 102, 0: a rename of 1 to "e"
        bool after;   // AfterUpdateExecute deletes, else BeforeUpdateExecute
        int call;     // the handler's call that deletes
        int deleted;
        bool refused;
        const char16_t* table;  // after the first apply (and the caller's commit)
        bool callersTransaction = false;
        int batchSize = 1;
    };
    const Case cases[] = {
        {"an insert, deleted after its statement", 1, true, 1, 101, true, u"1:a1,2:a2,101:n"},
        {"an insert, deleted after its statement, the caller's transaction", 1, true, 1, 101, true,
         u"1:a1,2:a2,101:n", true},
        {"an insert, deleted before its statement", 1, false, 1, 101, true, u"1:a1,2:a2"},
        {"an update, deleted before its statement", 0, false, 1, 1, true, u"1:a1,2:a2"},
        {"an update, deleted before its statement, the caller's transaction", 0, false, 1, 1, true, u"1:a1,2:a2",
         true},
        {"an update, deleted after its statement", 0, true, 1, 1, true, u"1:e,2:a2"},
        {"two inserts in a batch, the last deleted after the batch ran", 2, true, 1, 102, true,
         u"1:a1,2:a2,101:n,102:n", false, 3},
        {"two inserts in a batch, the first deleted after the batch ran", 2, true, 1, 101, true,
         u"1:a1,2:a2,101:n,102:n", false, 3},
        {"two inserts in a batch, the first deleted while it waits", 2, false, 1, 101, true, u"1:a1,2:a2", false, 3},
        {"an unchanged record deleted: the walk sends it", 1, true, 1, 2, false, u"1:a1,101:n"},
        {"an insert the walk has yet to send deleted: never sent", 2, true, 1, 102, false, u"1:a1,2:a2,101:n"},
        {"an insert the walk sent deleted: this apply sends the deletion too", 2, true, 2, 101, false,
         u"1:a1,2:a2,102:n"},
        {"an insert the walk sent deleted, the caller's transaction: the next apply sends the deletion", 2, true,
         2, 101, false, u"1:a1,2:a2,101:n,102:n", true},
        {"an insert the walk sent deleted before the next change's statement", 2, false, 2, 101, false,
         u"1:a1,2:a2,102:n"},
    };
    const String refused =
        u"Cached updates cannot be applied, committed, cancelled, restored or reverted while they are being applied";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ds.Options().SetUpdateBatchSize(c.batchSize);
        Change(c.inserts > 0, c.inserts > 1);
        int calls = 0;
        const auto remove = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (++calls == c.call)
                Remove(ds, c.deleted);
        };
        (c.after ? ds.AfterUpdateExecute : ds.BeforeUpdateExecute) = remove;
        if (c.callersTransaction)
            connection.StartTransaction();
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), c.refused ? refused : u"no exception");
        EXPECT_GE(calls, c.call);
        if (c.callersTransaction)
            connection.Commit();
        EXPECT_EQ(Table(0), c.table);
        ExpectTableAsShown();
        ds.Close();
    }
}

// A handler edits the record whose change is being applied, before its statement runs. The walk took
// the record's values for the statement already, and reads them through the dataset's record, which
// the edit would make the handler's: the edit is refused where it opens and the apply fails there.
// Nothing of the change reaches the table, the change stays pending, no edit is left open, and the
// next apply sends the change as it was cached: nothing the handler typed is written over it.
TEST_F(HandlerChanges, AnEditMadeByAStatementHandlerBeforeItsStatementIsRefusedAndTheChangeSentByTheNextApply)
{
    const String refused = u"Records of the dataset cannot be edited or added while its cached updates are being applied";
    for (bool inserted : {true, false}) {
        SCOPED_TRACE(inserted ? "an insert" : "an update");
        const String cached = inserted ? u"1:a1,2:a2,101:n" : u"1:e,2:a2";
        Change(inserted, false);
        bool handled = false;
        bool typed = false;
        ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (std::exchange(handled, true))
                return;
            ds.Edit();
            typed = true;
            ds.Fields().Fields(1)->SetAsString(u"h");
            ds.Post();
        };
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), refused);
        EXPECT_TRUE(handled);
        EXPECT_FALSE(typed);
        EXPECT_TRUE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        EXPECT_EQ(ds.State(), dsBrowse);
        EXPECT_EQ(Shown(), cached);
        ExpectTableAsShown();
        EXPECT_EQ(Table(0), cached);
        ds.Close();
    }
}

// A change whose statements the caller's open transaction holds cannot be cancelled or reverted:
// the transaction's commit would write what the records no longer show. Once it ended, it can.
TEST_F(SQLiteFates, ACancelOfAChangeAnOpenTransactionHoldsRaises)
{
    const String held = u"A change whose statements an open transaction holds cannot be cancelled or reverted before "
                        u"that transaction ends";
    ds.Open();
    connection.StartTransaction();
    Insert(ds, 101, u"n1");
    ds.ApplyUpdates();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.CancelUpdates(); }), held);
    ASSERT_TRUE(ds.Locate(u"id", Variant(101), {}));
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.RevertRecord(); }), held);
    EXPECT_TRUE(Applied(ds, 101));
    // The refusal leaves an edit of that record open with what was typed.
    ds.Edit();
    ds.Fields().Fields(1)->SetAsString(u"typed");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.RevertRecord(); }), held);
    EXPECT_EQ(ds.State(), dsEdit);
    EXPECT_EQ(ds.Fields().Fields(1)->AsString(), u"typed");
    ds.Cancel();
    connection.Commit();
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
    EXPECT_TRUE(ds.Locate(u"id", Variant(101), {}));
    // Final now: the cancel forgets it, as a commit of the cache would.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.CancelUpdates(); }), u"no exception");
}

// An insert whose key the database assigns and whose refresh fails after the row was inserted alone
// under auto-commit: the record shows the key the row was given, so that its next change reaches
// that row.
TEST_F(SQLiteFates, AnInsertWhoseRefreshFailsShowsTheKeyTheDatabaseGaveIt)
{
    other.ExecSQL(u"CREATE TABLE t2 (id INTEGER PRIMARY KEY, name TEXT)");
    TSQLiteDADataSet keyed;
    keyed.SetConnection(&connection);
    keyed.SQL().SetText(u"SELECT id, name FROM t2");
    keyed.SetKeyFields(u"id");
    keyed.SetCachedUpdates(true);
    keyed.SetRefreshOptions({roAfterInsert});
    keyed.SQLRefresh().SetText(u"WHERE id = :id AND name NOT LIKE 'rf%'");
    keyed.Open();
    keyed.Append();
    keyed.Fields().Fields(1)->SetAsString(u"rf");
    keyed.Post();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { keyed.ApplyUpdates(); }), u"Refresh failed. Found 0 records");
    const Variant given = FileValue(u"SELECT MAX(id) FROM t2");
    ASSERT_FALSE(given.IsNull());
    ASSERT_TRUE(keyed.Locate(u"name", Variant(u"rf"), {}));
    EXPECT_EQ(keyed.Fields().Fields(0)->AsString(), core::VarToStr(given));
    keyed.SQLRefresh().SetText(u"");
    keyed.Edit();
    keyed.Fields().Fields(1)->SetAsString(u"e");
    keyed.Post();
    keyed.ApplyUpdates();
    keyed.CommitUpdates();
    EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(id || ':' || name) FROM t2")),
              core::VarToStr(given) + u":e");
}

// Two cached datasets over the scripted server's tables T and U, in the restorable transaction,
// with the connection in disconnected mode. The statements each dataset ran successfully are
// recorded by id.
class ScriptedFates : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUpScriptedRig(connection, transaction, datasets);
        connection.Connect();
        for (int k = 0; k < 2; ++k) {
            TUpdatingScriptedDataSet& ds = datasets[k];
            ds.Script().Rows = {{Variant(1), Variant(u"a1")}, {Variant(2), Variant(u"a2")}};
            ds.BeforeUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams*) {
                ++statements;
                if (const auto plan = plans.find(statements); plan != plans.end())
                    plan->second();
            };
            ds.AfterUpdateExecute = [this, k](TDataSet&, TStatementTypes, TDAParams* Params) {
                TDAParam* id = Params->FindParam(u"ID");
                sent[k].push_back((id ? id : Params->FindParam(u"OLD_ID"))->AsInteger());
                sentAt[k].emplace_back(connection.Server().Log().size(), sent[k].back());
            };
            ds.Open();
            OneRowProcessed(ds, {stInsert});
        }
    }

    // The N-th statement from now loses the connection; with failover the connection comes back
    // and the operation runs again.
    void LoseAt(int N, bool Failover)
    {
        // Set before the operation begins: it is the operation that asks for failover.
        connection.Options().SetLocalFailover(Failover);
        plans[statements + N] = [this, Failover] {
            // A fatal error on a connection still marked connected is the one failover recovers from.
            connection.Server().FailCall(1, Failover ? sfFatal : sfConnectionLost);
        };
    }
    void FailAt(int N)
    {
        plans[statements + N] = [this] { connection.Server().FailCall(1, sfKeyViolation); };
    }

    // The ids that dataset K's statements sent after the server's log entry From and that a commit
    // since made final. A refused commit ends nothing; a refused rollback ends the transaction all
    // the same (the provider no longer runs it), a refused rollback retaining leaves it running.
    std::vector<int> Kept(int K, size_t From) const
    {
        std::vector<int> kept, held;
        const std::vector<String>& log = connection.Server().Log();
        auto next = std::find_if(sentAt[K].begin(), sentAt[K].end(), [&](const auto& at) { return at.first > From; });
        for (size_t i = From; i <= log.size(); ++i) {
            for (; next != sentAt[K].end() && next->first <= i; ++next)
                held.push_back(next->second);
            if (i == log.size())
                break;
            const bool committed = log[i] == u"conn commit" || log[i] == u"conn commit retaining";
            const bool ended = connection.Server().Failed(i)
                                   ? log[i] == u"conn rollback"
                                   : committed || log[i] == u"conn rollback" || log[i] == u"conn rollback retaining";
            if (ended && committed)
                kept.insert(kept.end(), held.begin(), held.end());
            if (ended)
                held.clear();
        }
        return kept;
    }

    TScriptedDAConnection connection;
    TRestorableScriptedDATransaction transaction;
    TUpdatingScriptedDataSet datasets[2];
    TUpdatingScriptedDataSet& ds = datasets[0];
    int statements = 0;
    std::map<int, std::function<void()>> plans;
    std::vector<int> sent[2];
    // The same ids, each with the size of the server's log once its statement ran.
    std::vector<std::pair<size_t, int>> sentAt[2];
};

// A lost connection in a transaction the apply did not begin (the one Open left running) takes the
// changes it carried: they are pending again, the transaction no longer runs, also once the caller
// connects again, and the next apply sends them.
TEST_F(ScriptedFates, ALostTransactionThatOpenLeftRunningTakesItsChangesBack)
{
    if (!transaction.Active())
        transaction.StartTransaction();
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"n2");
    LoseAt(2, false);
    EXPECT_ANY_THROW(ds.ApplyUpdates());
    EXPECT_FALSE(Applied(ds, 101));
    EXPECT_FALSE(transaction.Active());
    if (!connection.Connected())
        connection.Connect();
    EXPECT_FALSE(transaction.Active());
    EXPECT_FALSE(connection.InTransaction());
    sent[0].clear();
    ds.ApplyUpdates();
    EXPECT_EQ(sent[0], (std::vector<int>{101, 102}));
    EXPECT_FALSE(ds.UpdatesPending());
}

// A failover in the caller's transactions starts each of them again on the server before the retry
// sends anything, also when a loss has let go of the connection (disconnected mode) meanwhile: the
// retried statement waits for the caller's commit or rollback.
TEST_F(ScriptedFates, AFailoverStartsTheCallersTransactionsAgainBeforeTheRetry)
{
    TRestorableScriptedDATransaction other;
    other.SetDefaultConnection(&connection);
    TUpdatingScriptedDataSet& second = datasets[1];
    second.Close();
    second.SetTransaction(&other);
    second.Open();
    second.SetAutoCommit(false);
    for (TDATransaction* t : {static_cast<TDATransaction*>(&transaction), static_cast<TDATransaction*>(&other)})
        if (!t->Active())
            t->StartTransaction();
    Insert(second, 101, u"n1");
    for (int n = 1; n <= 3; ++n)
        LoseAt(n, true);
    const size_t seen = connection.Server().Log().size();
    second.ApplyUpdates();
    // Each retry's insert follows the starts of both transactions.
    int started = 0;
    for (size_t i = seen; i < connection.Server().Log().size(); ++i) {
        const String& entry = connection.Server().Log()[i];
        if (entry == u"conn start")
            ++started;
        else if (entry == u"conn disconnect")
            started = 0;
        else if (entry.rfind(u"conn execute INSERT", 0) == 0 && i > seen) {
            EXPECT_EQ(started, 2) << "at entry " << i - seen;
        }
    }
    ASSERT_TRUE(other.Active());
    other.Rollback();
    EXPECT_FALSE(Applied(second, 101));
}

// After a failover the retry of the dataset's apply keeps the transaction the apply began as its
// own: committed when the retry succeeds, rolled back with its changes pending when it fails.
TEST_F(ScriptedFates, AFailoverRetryEndsTheTransactionTheApplyBegan)
{
    for (const bool retryFails : {false, true}) {
        SCOPED_TRACE(retryFails ? "the retry fails" : "the retry succeeds");
        if (transaction.Active())
            transaction.Commit();
        ds.CancelUpdates();
        Insert(ds, 101, u"n1");
        Insert(ds, 102, u"n2");
        LoseAt(1, true);
        if (retryFails) {
            FailAt(3);  // the retry's second insert
            EXPECT_ANY_THROW(ds.ApplyUpdates());
        } else {
            ds.ApplyUpdates();
        }
        EXPECT_FALSE(transaction.Active());
        EXPECT_EQ(Applied(ds, 101), !retryFails);
        EXPECT_EQ(ds.UpdatesPending(), retryFails);
    }
}

// A failover in the caller's transaction that a statement of the caller's already wrote in: a
// restart would be empty while the caller thinks it holds that write, so there is none. The apply
// fails with the loss, its change stays pending and the transaction no longer runs. One in which
// nothing ran yet starts again, and the apply goes on in it.
TEST_F(ScriptedFates, AFailoverDoesNotStartAgainTheCallersTransactionThatAStatementWroteIn)
{
    for (const bool wrote : {false, true}) {
        SCOPED_TRACE(wrote ? "a statement wrote in the transaction" : "nothing ran in the transaction");
        if (transaction.Active())
            transaction.Rollback();
        ds.CancelUpdates();
        connection.SetAutoCommit(false);
        transaction.StartTransaction();
        Runner writer(connection, transaction, true, u"UPDATE U SET NAME = 'x'");
        if (wrote)
            writer.Execute();
        Insert(ds, 101, u"n1");
        LoseAt(1, true);
        const size_t lost = connection.Server().Log().size();
        if (wrote) {
            EXPECT_EQ(ErrorOf<EDAError>([&] { ds.ApplyUpdates(); }), u"Fatal error");
        } else {
            ds.ApplyUpdates();
        }
        const std::vector<String> log(connection.Server().Log().begin() + std::ptrdiff_t(lost),
                                      connection.Server().Log().end());
        EXPECT_EQ(std::count(log.begin(), log.end(), u"conn start"), wrote ? 0 : 1) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_EQ(transaction.Active(), !wrote);
        EXPECT_EQ(ds.UpdatesPending(), wrote);
        if (!connection.Connected())
            connection.Connect();
    }
}

// A handler that rolls back the caller's transaction in the middle of an apply takes back what the
// apply sent before: the apply does not report it saved, and it is pending again.
TEST_F(ScriptedFates, AnApplyWhoseChangesAHandlersRollbackTookBackFails)
{
    if (!transaction.Active())
        transaction.StartTransaction();
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"n2");
    plans[statements + 2] = [this] { transaction.Rollback(); };
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), u"The transaction was rolled back during the apply");
    EXPECT_FALSE(Applied(ds, 101));
    EXPECT_TRUE(ds.UpdatesPending());
}

// The same in the connection's apply, where the rollback comes in a later dataset's handler and takes
// back what an earlier dataset sent (its AutoCommit on or off): the apply fails and leaves no
// transaction running, every change pending; the next apply sends each once.
TEST_F(ScriptedFates, AConnectionsApplyWhoseEarlierDataSetsChangesAHandlersRollbackTookBackFails)
{
    TUpdatingScriptedDataSet& second = datasets[1];
    for (const bool autoCommit : {true, false}) {
        SCOPED_TRACE(autoCommit ? "the first dataset's AutoCommit on" : "the first dataset's AutoCommit off");
        if (transaction.Active())
            transaction.Commit();
        ds.CancelUpdates();
        second.CancelUpdates();
        ds.SetAutoCommit(autoCommit);
        Insert(ds, 101, u"n1");
        Insert(second, 201, u"m1");
        plans[statements + 2] = [this] { transaction.Rollback(); };  // before the second dataset's insert
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { connection.ApplyUpdates({&ds, &second}); }),
                  u"The transaction was rolled back during the apply");
        EXPECT_FALSE(transaction.Active());
        EXPECT_FALSE(Applied(ds, 101));
        EXPECT_TRUE(ds.UpdatesPending());
        EXPECT_TRUE(second.UpdatesPending());
        sent[0].clear();
        sent[1].clear();
        connection.ApplyUpdates({&ds, &second});
        EXPECT_EQ(sent[0], std::vector<int>{101});
        EXPECT_EQ(sent[1], std::vector<int>{201});
        EXPECT_FALSE(transaction.Active());
        EXPECT_FALSE(ds.UpdatesPending());
    }
}

// A handler that cancels the changes, or reverts the record, after its statement ran in the
// transaction: the cache the apply walks refuses, and the apply does not commit what the records no
// longer show. It fails; a transaction it began is rolled back, the caller's is left to the caller,
// uncommitted.
TEST_F(ScriptedFates, AnApplyWhoseSentChangeAHandlerCancelledFails)
{
    struct Case {
        const char* what;
        bool revert;
        bool callers;
    };
    const Case cases[] = {
        {"cancelled, in the transaction the apply began", false, false},
        {"reverted, in the caller's transaction", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (transaction.Active())
            transaction.Rollback();
        if (c.callers)
            transaction.StartTransaction();
        Insert(ds, 101, u"n1");
        Insert(ds, 102, u"n2");
        connection.Server().ClearLog();
        bool once = true;
        ds.AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (std::exchange(once, false)) {
                if (c.revert)
                    ds.RevertRecord();
                else
                    ds.CancelUpdates();
            }
        };
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }),
                  u"Cached updates cannot be applied, committed, cancelled, restored or reverted while they are "
                  u"being applied");
        ds.AfterUpdateExecute = nullptr;
        EXPECT_EQ(transaction.Active(), c.callers);
        const std::vector<String> log = connection.Server().Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), u"conn commit") +
                      std::count(log.begin(), log.end(), u"conn commit retaining"),
                  0);
        EXPECT_EQ(std::count(log.begin(), log.end(), u"conn rollback"), c.callers ? 0 : 1);
        if (transaction.Active())
            transaction.Rollback();
        ds.CancelUpdates();
    }
}

// CommitUpdates sends what is pending through the dataset's own apply: its transaction begins and
// ends there, and a lost connection is recovered from as the apply recovers from it.
TEST_F(ScriptedFates, CommitUpdatesSendsThroughTheDatasetsApply)
{
    if (transaction.Active())
        transaction.Commit();
    Insert(ds, 101, u"n1");
    LoseAt(1, true);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.CommitUpdates(); }), u"no exception");
    EXPECT_FALSE(transaction.Active());
    EXPECT_EQ(sent[0], std::vector<int>{101});
    EXPECT_FALSE(ds.UpdatesPending());
}

// StrictUpdate over a change of two statements the server ran inside the caller's transaction, whose
// count says no row or two: the count does not say which statement changed what, so the change is
// the transaction's, applied there. Committed, it is not sent again; rolled back, it is sent again
// once.
TEST_F(ScriptedFates, AChangeOfSeveralStatementsWhoseCountFailsIsTheCallersTransactions)
{
    struct Case {
        const char* what;
        int rows;
        bool commit;
    };
    const Case cases[] = {
        {"no row, the caller commits", 0, true},
        {"two rows, the caller commits", 2, true},
        {"no row, the caller rolls back", 0, false},
    };
    ds.Options().SetStrictUpdate(true);
    ds.SQLUpdate().SetText(u"UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID;\r\nUPDATE SIDE SET NAME = :NAME");
    auto& updater = dynamic_cast<TDADataSetUpdater&>(*ds.DataSetService()->Updater());
    updater.PrepareUpdateComponent(stUpdate);
    TStatementScript& script = dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(stUpdate)).Script();
    script.CountStatements = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.RowsProcessed = c.rows;
        if (!transaction.Active())
            transaction.StartTransaction();
        Rename(ds, 2, u"n1");
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }),
                  u"Update failed. Found " + core::IntToStr(c.rows) + u" records");
        EXPECT_TRUE(Applied(ds, 2));
        if (c.commit)
            transaction.Commit();
        else
            transaction.Rollback();
        EXPECT_EQ(Applied(ds, 2), c.commit);
        script.RowsProcessed = 1;
        sent[0].clear();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        EXPECT_EQ(sent[0], c.commit ? std::vector<int>{} : std::vector<int>{2});
        ds.CommitUpdates();
        EXPECT_FALSE(ds.UpdatesPending());
    }
}

// The same on a server with multiple transactions, the dataset's AutoCommit off: the record handler
// writes the change by a command of its own in the caller's transaction, or in the one the apply began
// and left running, and answers applied. Rolled back, the change is pending again and the next apply
// calls the handler once more; committed, it is final and no apply calls the handler again.
TEST_F(ScriptedFates, AChangeARecordHandlerWroteInTheCallersTransactionIsSettledByItsEnd)
{
    const struct {
        const char* what;
        TUpdateKind kind;
        int id;
    } cases[] = {{"an insert", ukInsert, 101}, {"a modification", ukModify, 2}, {"a deletion", ukDelete, 2}};
    ds.SetAutoCommit(false);
    for (const bool callers : {true, false})
        for (const bool commit : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(::testing::Message() << c.what << (callers ? ", the caller's start" : ", the apply's start")
                                                  << (commit ? ", committed" : ", rolled back"));
                ds.Close();
                ds.Open();
                if (transaction.Active())
                    transaction.Rollback();
                CacheChange(ds, c.kind);
                Runner writes(connection, transaction, true, u"UPDATE SIDE SET SEEN = 1");
                writes.command->SetAutoCommit(false);
                int written = 0;
                ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                    ++written;
                    writes.Execute();
                    Action = uaApplied;
                };
                if (callers)
                    transaction.StartTransaction();
                connection.Server().ClearLog();
                ds.ApplyUpdates();
                ASSERT_TRUE(transaction.Active()) << core::ToUtf8(LogLine(connection.Server()));
                EXPECT_FALSE(ds.UpdatesPending());
                if (commit)
                    transaction.Commit();
                else
                    transaction.Rollback();
                EXPECT_EQ(ds.UpdatesPending(), !commit);
                EXPECT_EQ(Applied(ds, c.id), commit);
                ds.ApplyUpdates();
                if (transaction.Active())
                    transaction.Commit();
                ds.CommitUpdates();
                ds.OnUpdateRecord = nullptr;
                EXPECT_EQ(written, commit ? 1 : 2);
                EXPECT_FALSE(ds.UpdatesPending());
                EXPECT_EQ(sent[0], std::vector<int>{});
            }
}

// An update applied in the caller's transaction, changed and sent again after a handler rolled that
// transaction back in the middle of the apply, is held by the new start it was sent in: it stays
// applied there, and the caller's commit of that start makes it final, sent once.
TEST_F(ScriptedFates, AnUpdateSentAgainAfterAHandlersRollbackStaysAppliedInTheNewStart)
{
    OneRowProcessed(ds, {stUpdate});
    ds.SetAutoCommit(false);
    if (!transaction.Active())
        transaction.StartTransaction();
    Rename(ds, 2, u"n1");
    ds.ApplyUpdates();
    Rename(ds, 2, u"n2");
    plans[statements + 1] = [this] { transaction.Rollback(); };
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), u"The transaction was rolled back during the apply");
    ASSERT_TRUE(transaction.Active());  // the update's own start
    EXPECT_TRUE(Applied(ds, 2));
    transaction.Commit();
    sent[0].clear();
    ds.ApplyUpdates();
    EXPECT_EQ(sent[0], std::vector<int>{});
}

// A loss inside the caller's transaction takes what another dataset applied in it: the retry of
// one dataset cannot send that again, so the apply that would commit the caller's transaction
// without it fails (with the loss: a failover does not start again a transaction that held a
// change), and the other dataset's change is pending.
TEST_F(ScriptedFates, AFailoverThatTakesAnotherDatasetsChangeFailsTheRetry)
{
    TUpdatingScriptedDataSet& another = datasets[1];
    if (!transaction.Active())
        transaction.StartTransaction();
    another.SetAutoCommit(false);
    Insert(another, 201, u"m1");
    another.ApplyUpdates();
    EXPECT_TRUE(Applied(another, 201));
    Insert(ds, 101, u"n1");
    LoseAt(1, true);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { connection.ApplyUpdates({&ds}); }), u"Fatal error");
    EXPECT_FALSE(transaction.Active());
    EXPECT_FALSE(Applied(another, 201));
    EXPECT_TRUE(another.UpdatesPending());
}

// A failed batch on a provider that does not count the statements it ran: none of its changes is
// taken for sent, so a commit of the caller's transaction does not make them final unsent.
TEST_F(ScriptedFates, AFailedBatchWhoseProviderCountsNoStatementsSentNone)
{
    if (!transaction.Active())
        transaction.StartTransaction();
    ds.Options().SetUpdateBatchSize(2);
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"n2");
    FailAt(1);
    EXPECT_ANY_THROW(ds.ApplyUpdates());
    transaction.Commit();
    EXPECT_FALSE(Applied(ds, 101));
    EXPECT_FALSE(Applied(ds, 102));
    EXPECT_TRUE(ds.UpdatesPending());
}

// A batch that fails before its text reaches the server (here the start of the transaction it
// needs, after a handler's rollback) ran none of its statements: what the command's last batch ran
// says nothing of it, and its changes stay to be sent, not marked final unsent.
TEST_F(ScriptedFates, ABatchThatFailsBeforeItRunsSendsNoneWhateverTheLastBatchRan)
{
    ds.AfterUpdateExecute = nullptr;  // a batch's parameters are named by their change
    ds.Options().SetUpdateBatchSize(2);
    auto& updater = dynamic_cast<TDADataSetUpdater&>(*ds.DataSetService()->Updater());
    updater.PrepareUpdateComponent(stBatchUpdate);
    dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(stBatchUpdate)).Script().CountStatements = true;
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"n2");
    ds.ApplyUpdates();
    ASSERT_TRUE(Applied(ds, 102));
    Rename(ds, 101, u"e1");
    Rename(ds, 102, u"e2");
    plans[statements + 1] = [this] {
        transaction.Rollback();
        connection.Server().FailCall(1, sfKeyViolation);
    };
    EXPECT_ANY_THROW(ds.ApplyUpdates());
    EXPECT_FALSE(Applied(ds, 101));
    EXPECT_FALSE(Applied(ds, 102));
    EXPECT_TRUE(ds.UpdatesPending());
}

// An apply that fails in the transaction Open left running (begun by no caller; outside
// disconnected mode Open's transaction stays): what it sent there is rolled back with it, so that no
// later commit of that transaction writes the changes, also once they were cancelled. With the
// dataset's AutoCommit off the transaction is the caller's to end: its changes stay, and the cancel
// says so.
TEST_F(ScriptedFates, AFailedApplyLeavesNothingInTheTransactionOpenLeftRunning)
{
    connection.Options().SetDisconnectedMode(false);
    for (const bool autoCommit : {true, false}) {
        SCOPED_TRACE(autoCommit ? "the dataset's AutoCommit on" : "the dataset's AutoCommit off");
        // Outside disconnected mode a rollback closes the dataset, and its cache with it.
        if (transaction.Active())
            transaction.Rollback();
        ds.Close();
        ds.SetAutoCommit(false);
        ds.Open();
        OneRowProcessed(ds, {stInsert});
        ds.SetAutoCommit(autoCommit);
        ASSERT_TRUE(transaction.Active());
        ASSERT_FALSE(transaction.ExplicitlyStarted());
        const size_t from = connection.Server().Log().size();
        Insert(ds, 101, u"n1");
        Insert(ds, 102, u"n2");
        FailAt(2);
        EXPECT_ANY_THROW(ds.ApplyUpdates());
        EXPECT_EQ(Applied(ds, 101), !autoCommit);
        const String cancel = ErrorOf<EDatabaseError>([&] { ds.CancelUpdates(); });
        if (autoCommit) {
            EXPECT_EQ(cancel, u"no exception");
        } else {
            EXPECT_EQ(cancel, u"A change whose statements an open transaction holds cannot be cancelled or reverted "
                              u"before that transaction ends");
            EXPECT_TRUE(Applied(ds, 101));
            ASSERT_TRUE(transaction.Active());
            transaction.Rollback();
        }
        ds.Close();
        ds.Open();
        OneRowProcessed(ds, {stInsert});
        ds.SetAutoCommit(true);
        Insert(ds, 103, u"n3");
        ds.ApplyUpdates();
        EXPECT_EQ(Kept(0, from), std::vector<int>{103});
    }
}

// Another dataset on the same transaction posts a record without cached updates or auto-commit in
// the transaction Open left running: that post is its writer's, to be committed by a later commit of
// that transaction. A cached apply that fails in the transaction takes back what it sent, not that
// post: the transaction is left to whoever ends it, and its end settles what the apply sent there.
TEST_F(ScriptedFates, AFailedApplyInOpensTransactionKeepsAnotherWritersPost)
{
    connection.Options().SetDisconnectedMode(false);
    TUpdatingScriptedDataSet& another = datasets[1];
    if (transaction.Active())
        transaction.Rollback();
    ds.Close();
    another.Close();
    ds.SetAutoCommit(false);
    ds.Open();
    OneRowProcessed(ds, {stInsert});
    ASSERT_TRUE(transaction.Active());
    ASSERT_FALSE(transaction.ExplicitlyStarted());
    another.SetCachedUpdates(false);
    another.SetAutoCommit(false);
    another.Open();
    OneRowProcessed(another, {stUpdate});
    const size_t from = connection.Server().Log().size();
    Rename(another, 1, u"e1");
    ASSERT_GT(connection.Server().Log().size(), from) << "the post reached no server";
    ds.SetAutoCommit(true);
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"n2");
    FailAt(2);
    EXPECT_ANY_THROW(ds.ApplyUpdates());
    const std::vector<String>& log = connection.Server().Log();
    for (size_t i = from; i < log.size(); ++i)
        EXPECT_NE(log[i].rfind(u"conn rollback", 0), 0u) << core::ToUtf8(log[i]);
    ASSERT_TRUE(transaction.Active());
    EXPECT_TRUE(Applied(ds, 101));
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.CancelUpdates(); }),
              u"A change whose statements an open transaction holds cannot be cancelled or reverted before that "
              u"transaction ends");
    transaction.Commit();
    EXPECT_EQ(core::ToUtf8(connection.Server().Log().back()), "conn commit");
}

// A server without multiple transactions opens a transaction for a statement run without
// auto-commit. A change applied so is not final: the connection holds that transaction, and its
// rollback leaves the change pending, connected or in disconnected mode.
TEST(ImplicitTransactionFates, AChangeAppliedWithoutAutoCommitWaitsForTheServersTransaction)
{
    for (const bool disconnected : {true, false}) {
        SCOPED_TRACE(disconnected ? "disconnected mode" : "connected");
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Options().SetDisconnectedMode(disconnected);
        connection.Connect();
        TUpdatingScriptedDataSet ds;
        ds.SetConnection(&connection);
        ds.SQL().SetText(u"SELECT ID, NAME FROM T");
        ds.SetKeyFields(u"ID");
        ds.Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
        ds.SetCachedUpdates(true);
        ds.SetAutoCommit(false);
        ds.Open();
        OneRowProcessed(ds, {stInsert});
        Insert(ds, 101, u"n1");
        ds.ApplyUpdates();
        EXPECT_TRUE(connection.InTransaction());
        EXPECT_NO_THROW(connection.Rollback());
        EXPECT_FALSE(Applied(ds, 101));
        EXPECT_TRUE(ds.UpdatesPending());
        ds.ApplyUpdates();
        EXPECT_NO_THROW(connection.Commit());
        EXPECT_TRUE(Applied(ds, 101));
        ds.Close();
    }
}

// On a server without multiple transactions, the dataset's AutoCommit off, the record handler writes
// the change by a command of its own and answers applied. Run without auto-commit on the dataset's
// connection, the write opens a transaction on the server that the connection takes as its own: the
// change is that transaction's, pending again after its rollback. Committed as it ran, or sent
// through another connection while the server holds a transaction its Open left, the write is final:
// the end of a transaction the caller holds afterwards does not take the change back.
TEST(ImplicitTransactionFates, AChangeARecordHandlerWroteWaitsForTheServersTransactionOnlyWhenItsWriteOpenedIt)
{
    enum Write { wOpensTransaction, wAutoCommitted, wOtherConnection };
    const struct {
        const char* what;
        Write write;
        bool tied;
    } cases[] = {
        {"without auto-commit", wOpensTransaction, true},
        {"auto-committed", wAutoCommitted, false},
        {"through another connection, the server holding Open's transaction", wOtherConnection, false},
    };
    for (const auto& c : cases)
        for (const bool commit : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (commit ? ", committed" : ", rolled back"));
            TImplicitScriptedDAConnection connection, other;
            for (TImplicitScriptedDAConnection* link : {&connection, &other}) {
                link->SetLoginPrompt(false);
                link->Connect();
            }
            TUpdatingScriptedDataSet ds;
            ds.SetConnection(&connection);
            ds.SQL().SetText(u"SELECT ID, NAME FROM T");
            ds.SetKeyFields(u"ID");
            ds.Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
            ds.SetCachedUpdates(true);
            // Opened under auto-commit, the server holds no transaction when the apply begins;
            // without, the server holds the one its read opened.
            ds.SetAutoCommit(c.write != wOtherConnection);
            ds.Open();
            ds.SetAutoCommit(false);
            OneRowProcessed(ds, {stInsert});
            Insert(ds, 101, u"n1");
            const std::unique_ptr<TCustomDASQL> write =
                (c.write == wOtherConnection ? other : connection).CreateSQL();
            write->SQL().SetText(u"UPDATE SIDE SET SEEN = 1");
            write->SetAutoCommit(c.write != wOpensTransaction);
            int written = 0;
            ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                ++written;
                write->Execute();
                Action = uaApplied;
            };
            ds.ApplyUpdates();
            EXPECT_FALSE(ds.UpdatesPending());
            EXPECT_EQ(connection.InTransaction(), c.write != wAutoCommitted);
            if (!connection.InTransaction())
                connection.StartTransaction();
            if (commit)
                connection.Commit();
            else
                connection.Rollback();
            const bool taken = c.tied && !commit;
            EXPECT_EQ(ds.UpdatesPending(), taken);
            EXPECT_EQ(Applied(ds, 101), !taken);
            ds.ApplyUpdates();
            if (connection.InTransaction())
                connection.Commit();
            ds.CommitUpdates();
            ds.OnUpdateRecord = nullptr;
            EXPECT_EQ(written, taken ? 2 : 1);
            EXPECT_FALSE(ds.UpdatesPending());
            ds.Close();
        }
}

} // namespace

// A transaction the connection started and a statement of the caller's ended (a COMMIT or ROLLBACK
// run through ExecSQL, by this connection or by another that borrows its server connection) is seen
// ended, and how: what it carried is final after a commit and sent once more after a rollback.
TEST_F(SQLiteFates, ATransactionEndedByAStatementSettlesItsChangesAsItEnded)
{
    struct Case {
        const char* what;
        bool borrowed;
        const char16_t* end;
    } cases[] = {
        {"a COMMIT", false, u"COMMIT"},
        {"a COMMIT through a connection that borrows the server connection", true, u"COMMIT"},
        {"a ROLLBACK", false, u"ROLLBACK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        connection.StartTransaction();
        Insert(ds, 101, u"n1");
        ds.ApplyUpdates();
        TSQLiteDAConnection borrower;
        borrower.SetLoginPrompt(false);
        if (c.borrowed) {
            borrower.AssignConnect(&connection);
            borrower.ExecSQL(c.end);
        } else {
            connection.ExecSQL(c.end);
        }
        EXPECT_FALSE(connection.InTransaction());
        // The caller ends what it started, as it would.
        try {
            connection.Rollback();
        } catch (const core::Exception&) {
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.CommitUpdates();
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
        ds.Close();
    }
}

// A lost server connection takes its transaction with it: once the loss reached the caller, the
// transaction no longer runs, also after the caller connects again. What it carried is pending again
// and sent once by the next apply, unless a COMMIT of the caller's had ended it before the loss.
TEST_F(SQLiteFates, ATransactionLostWithItsConnectionNoLongerRunsAfterTheReconnect)
{
    // A transaction component of the caller's; the connection kept only while used, so that the
    // dataset stays open without it.
    TSQLiteDATransaction transaction;
    transaction.SetDefaultConnection(&connection);
    connection.SetDefaultTransaction(&transaction);
    connection.Options().SetDisconnectedMode(true);
    ds.SetFetchAll(true);
    for (const bool committedFirst : {false, true}) {
        SCOPED_TRACE(committedFirst ? "committed by a statement before the loss" : "lost");
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        connection.StartTransaction();
        Insert(ds, 101, u"n1");
        ds.ApplyUpdates();
        if (committedFirst)
            connection.ExecSQL(u"COMMIT");
        Insert(ds, 102, u"n2");
        ds.BeforeUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams*) { LoseSQLiteConnection(connection); };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"disk I/O error");
        ds.BeforeUpdateExecute = nullptr;
        for (const bool connected : {false, true}) {
            SCOPED_TRACE(connected ? "connected again" : "disconnected");
            if (connected)
                connection.Connect();
            else
                connection.Disconnect();
            EXPECT_FALSE(transaction.Active());
            EXPECT_FALSE(connection.InTransaction());
        }
        EXPECT_EQ(Applied(ds, 101), committedFirst);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1,102:n2");
        EXPECT_FALSE(ds.UpdatesPending());
        ds.Close();
    }
}

// A rollback the server refused settles what the transaction carried as the provider says the
// transaction stands: a rollback ended it all the same ("a rollback that failed leaves nothing to
// roll back"), and the change is pending again; a rollback retaining left it running with the change
// in it, still applied there, for its end to settle. Either way the next apply and commit save the
// change once.
TEST_F(ScriptedFates, ARefusedRollbackSettlesTheChangesAsTheTransactionStands)
{
    const struct {
        const char* name;
        bool retaining;
    } cases[] = {{"rollback", false}, {"rollback retaining", true}};
    connection.SetAutoCommit(false);  // the apply leaves the change to the transaction's end
    ds.SetAutoCommit(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!transaction.Active())
            transaction.StartTransaction();
        const size_t from = connection.Server().Log().size();
        Insert(ds, 101, u"n1");
        ds.ApplyUpdates();
        ASSERT_TRUE(Applied(ds, 101));
        connection.Server().FailCall(1, sfKeyViolation);
        EXPECT_ANY_THROW(c.retaining ? transaction.RollbackRetaining() : transaction.Rollback());
        EXPECT_EQ(transaction.Active(), c.retaining);
        EXPECT_EQ(Applied(ds, 101), c.retaining);
        EXPECT_EQ(ds.UpdatesPending(), !c.retaining);
        sent[0].clear();
        ds.ApplyUpdates();
        EXPECT_EQ(sent[0], c.retaining ? std::vector<int>{} : std::vector<int>{101});
        transaction.Commit();
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Kept(0, from), std::vector<int>{101});
        ds.Refresh();
    }
}

// An apply under auto-commit that fails rolls back the transaction it sent in: its own, or Open's
// (left running outside disconnected mode), retaining. When the server refuses that rollback, the
// apply raises its own failure (the refusal reaches the connection's error handler, as any server
// error does), and what the apply sent before the failure is settled as the provider says the
// transaction stands: a rollback ended it, and the change is pending again; Open's transaction runs
// on with the change applied in it. Either way the next apply saves each change once.
TEST_F(ScriptedFates, ARefusedRollbackAfterAFailedApplyLeavesNoChangeToSendTwice)
{
    struct Case {
        const char* what;
        bool opens;        // Open's transaction, else the apply's own
        bool connections;  // the connection's apply, else the dataset's
    };
    const Case cases[] = {
        {"Open's transaction, the dataset's apply", true, false},
        {"Open's transaction, the connection's apply", true, true},
        {"the apply's own transaction, the dataset's apply", false, false},
        {"the apply's own transaction, the connection's apply", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Outside disconnected mode a rollback closes the dataset, and its cache with it.
        if (transaction.Active())
            transaction.Rollback();
        connection.Options().SetDisconnectedMode(!c.opens);
        ds.Close();
        ds.SetAutoCommit(false);
        ds.Open();
        OneRowProcessed(ds, {stInsert});
        ds.SetAutoCommit(true);
        ASSERT_EQ(transaction.Active(), c.opens);
        const size_t from = connection.Server().Log().size();
        Insert(ds, 101, u"n1");
        Insert(ds, 102, u"n2");
        // The second insert fails, and the server refuses the rollback that follows it.
        plans[statements + 2] = [this] {
            connection.Server().FailCall(1, sfKeyViolation);
            connection.Server().FailCall(2, sfRefused);
        };
        std::vector<String> heard;
        connection.OnError = [&](core::Object*, const EDAError& E, bool&) { heard.push_back(E.Message()); };
        const auto apply = [&] { c.connections ? connection.ApplyUpdates({&ds}) : ds.ApplyUpdates(); };
        EXPECT_EQ(ErrorOf<core::Exception>(apply), u"Key violation");
        connection.OnError = nullptr;
        EXPECT_EQ(heard, (std::vector<String>{u"Key violation", u"Connection refused"}));
        EXPECT_EQ(transaction.Active(), c.opens);
        EXPECT_EQ(Applied(ds, 101), c.opens);
        EXPECT_EQ(ErrorOf<core::Exception>(apply), u"no exception");
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Kept(0, from), (std::vector<int>{101, 102}));
    }
}

// A change that reached the database is saved once, whatever raises after its statement: the update
// object's insert command's AfterExecute, its insert dataset's AfterFetch, or the dataset's own
// AfterUpdateExecute. Under auto-commit the row is final: the change is applied, and the retry sends
// nothing again.
TEST_F(SQLiteFates, AChangeWhoseHandlerRaisesAfterItsStatementRanIsSavedOnce)
{
    enum Raiser { rCommandAfterExecute, rDataSetAfterFetch, rAfterUpdateExecute };
    for (const Raiser raiser : {rCommandAfterExecute, rDataSetAfterFetch, rAfterUpdateExecute}) {
        SCOPED_TRACE(int(raiser));
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        bool raised = false;
        const auto raiseOnce = [&] {
            if (!std::exchange(raised, true))
                throw core::Exception(u"handler");
        };
        TCustomDAUpdateSQL update;
        TCustomDASQL command;
        TSQLiteDADataSet returning;
        if (raiser == rCommandAfterExecute) {
            command.SetConnection(&connection);
            command.SQL().SetText(u"INSERT INTO t0 VALUES (:id, :name)");
            command.AfterExecute = [&](core::Object*, bool) { raiseOnce(); };
            update.SetInsertObject(&command);
            ds.SetUpdateObject(&update);
        } else if (raiser == rDataSetAfterFetch) {
            returning.SetConnection(&connection);
            returning.SQL().SetText(u"INSERT INTO t0 VALUES (:id, :name) RETURNING id");
            returning.AfterFetch = [&](TCustomDADataSet&) { raiseOnce(); };
            update.SetInsertObject(&returning);
            ds.SetUpdateObject(&update);
        } else {
            ds.AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { raiseOnce(); };
        }
        ds.Open();
        Insert(ds, 101, u"n");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"handler");
        EXPECT_TRUE(raised);
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds.ApplyUpdates();
                      ds.CommitUpdates();
                  }),
                  u"no exception");
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
        EXPECT_EQ(ShownBy(ds), Table(0));
        ds.Close();
        ds.SetUpdateObject(nullptr);
        ds.AfterUpdateExecute = nullptr;
    }
}

// An insert whose key the database assigns, whose AfterUpdateExecute raises after the row was
// inserted under auto-commit: the record shows the key the row was given, after the failed apply
// and after the next one, so that its next change reaches that row.
TEST_F(SQLiteFates, AnInsertWhoseAfterUpdateExecuteRaisesShowsTheKeyTheDatabaseGaveIt)
{
    other.ExecSQL(u"CREATE TABLE t2 (id INTEGER PRIMARY KEY, name TEXT)");
    TSQLiteDADataSet keyed;
    keyed.SetConnection(&connection);
    keyed.SQL().SetText(u"SELECT id, name FROM t2");
    keyed.SetKeyFields(u"id");
    keyed.SetCachedUpdates(true);
    bool raised = false;
    keyed.AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
        if (!std::exchange(raised, true))
            throw core::Exception(u"handler");
    };
    keyed.Open();
    keyed.Append();
    keyed.Fields().Fields(1)->SetAsString(u"n");
    keyed.Post();
    EXPECT_EQ(ErrorOf<core::Exception>([&] { keyed.ApplyUpdates(); }), u"handler");
    const Variant given = FileValue(u"SELECT MAX(id) FROM t2");
    ASSERT_FALSE(given.IsNull());
    ASSERT_TRUE(keyed.Locate(u"name", Variant(u"n"), {}));
    EXPECT_EQ(keyed.Fields().Fields(0)->AsString(), core::VarToStr(given));
    keyed.ApplyUpdates();
    keyed.CommitUpdates();
    ASSERT_TRUE(keyed.Locate(u"name", Variant(u"n"), {}));
    EXPECT_EQ(keyed.Fields().Fields(0)->AsString(), core::VarToStr(given));
    keyed.Edit();
    keyed.Fields().Fields(1)->SetAsString(u"e");
    keyed.Post();
    keyed.ApplyUpdates();
    keyed.CommitUpdates();
    EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(id || ':' || name) FROM t2")),
              core::VarToStr(given) + u":e");
}

// A cached apply in batches of two of keyless inserts, the first sent through the update object's
// insert command, whose AfterExecute lets go of the update object (frees it, or takes it off the
// dataset) once its row is inserted. That insert was sent alone: its key is read, as it is when
// nothing lets go of the update object, and the apply goes on in batches without the update object.
// Each record shows the key its row has in the table, and every row is written once.
TEST_F(SQLiteFates, AnUpdateObjectLetGoByItsCommandsHandlerLeavesTheInsertedKeyShown)
{
    other.ExecSQL(u"CREATE TABLE t2 (id INTEGER PRIMARY KEY, name TEXT)");
    enum class LetGo { Nothing, Freed, TakenOff };
    const std::pair<LetGo, const char*> roads[] = {
        {LetGo::Nothing, "kept"},
        {LetGo::Freed, "freed"},
        {LetGo::TakenOff, "taken off the dataset"},
    };
    for (const auto& [road, name] : roads) {
        for (int batchSize : {1, 2}) {
            SCOPED_TRACE(name);
            SCOPED_TRACE(batchSize);
            other.ExecSQL(u"DELETE FROM t2");
            TSQLiteDADataSet keyed;
            keyed.SetConnection(&connection);
            keyed.SQL().SetText(u"SELECT id, name FROM t2");
            keyed.SetKeyFields(u"id");
            keyed.SetCachedUpdates(true);
            keyed.Options().SetUpdateBatchSize(batchSize);
            TCustomDASQL command;
            command.SetConnection(&connection);
            command.SQL().SetText(u"INSERT INTO t2 (name) VALUES (:name)");
            auto update = std::make_unique<TCustomDAUpdateSQL>();
            update->SetInsertObject(&command);
            keyed.SetUpdateObject(update.get());
            command.AfterExecute = [&, road = road](core::Object*, bool Ran) {
                if (!Ran)
                    return;
                if (road == LetGo::Freed)
                    update.reset();
                else if (road == LetGo::TakenOff)
                    keyed.SetUpdateObject(nullptr);
            };
            keyed.Open();
            for (const char16_t* added : {u"n", u"m", u"k"}) {
                keyed.Append();
                keyed.Fields().Fields(1)->SetAsString(added);
                keyed.Post();
            }
            const String heard = ErrorOf<core::Exception>([&] {
                keyed.ApplyUpdates();
                keyed.CommitUpdates();
            });
            command.AfterExecute = nullptr;
            keyed.SetUpdateObject(nullptr);
            EXPECT_EQ(heard, u"no exception");
            EXPECT_FALSE(keyed.UpdatesPending());
            EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(name, ',') FROM (SELECT name FROM t2 ORDER BY id)")),
                      u"n,m,k");
            for (const auto& [added, trace] : {std::pair{u"n", "n"}, std::pair{u"m", "m"}, std::pair{u"k", "k"}}) {
                SCOPED_TRACE(trace);
                const Variant given = FileValue(String(u"SELECT id FROM t2 WHERE name = '") + added + u"'");
                ASSERT_FALSE(given.IsNull());
                ASSERT_TRUE(keyed.Locate(u"name", Variant(String(added)), {}));
                EXPECT_EQ(keyed.Fields().Fields(0)->AsString(), core::VarToStr(given))
                    << "the record does not show the key its row has in the table";
            }
        }
    }
}

// An apply that fails part-way under auto-commit, then a cancel of the cache: the changes that
// reached the database stay shown as saved (the insert, the deletion); only the one that failed is
// reverted. The records show what the table holds.
TEST_F(SQLiteFates, ACancelAfterAFailedApplyKeepsWhatAutoCommitSaved)
{
    ds.Open();
    Insert(ds, 101, u"n");
    Remove(ds, 2);
    Rename(ds, 1, u"bad");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), u"CHECK constraint failed: name NOT LIKE 'bad%'");
    EXPECT_EQ(Table(0), u"1:a1,101:n");
    ds.CancelUpdates();
    EXPECT_FALSE(ds.UpdatesPending());
    EXPECT_EQ(ShownBy(ds), u"1:a1,101:n");
    Rename(ds, 101, u"e");
    ds.ApplyUpdates();
    ds.CommitUpdates();
    EXPECT_EQ(Table(0), u"1:a1,101:e");
    EXPECT_EQ(ShownBy(ds), Table(0));
}

// A post outside cached updates whose update text is two statements, under auto-commit: whole or
// absent. A count that refuses the post after both ran, or a second statement refused after the
// first ran, takes back what ran; the post mended and repeated writes the row once.
TEST_F(SQLiteFates, APostOfSeveralStatementsUnderAutoCommitIsWholeOrAbsent)
{
    struct Case {
        const char* what;
        const char16_t* insert;
        const char16_t* first;  // the name posted first
        const char16_t* error;
        const char16_t* table0;
        const char16_t* table1;
    } cases[] = {
        {"a count of two", u"INSERT INTO t0 VALUES (:id, 'tmp'); UPDATE t0 SET name = :name WHERE id = :id", u"n",
         u"Update failed. Found 2 records", u"1:a1,2:a2,101:n", u"1:a1,2:a2"},
        {"the second statement refused", u"INSERT INTO t0 VALUES (:id, 'tmp'); INSERT INTO t1 VALUES (:id, :name)",
         u"bad", u"CHECK constraint failed: name NOT LIKE 'bad%'", u"1:a1,2:a2,101:tmp", u"1:a1,2:a2,101:n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        ds.SetCachedUpdates(false);
        ds.Options().SetStrictUpdate(true);
        ds.SQLInsert().SetText(c.insert);
        ds.Open();
        ds.Append();
        ds.Fields().Fields(0)->SetAsInteger(101);
        ds.Fields().Fields(1)->SetAsString(c.first);
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.Post(); }), c.error);
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        EXPECT_EQ(Table(1), u"1:a1,2:a2");
        // Mended: the count no longer asked, the name allowed.
        ds.Options().SetStrictUpdate(false);
        ds.Fields().Fields(1)->SetAsString(u"n");
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.Post(); }), u"no exception");
        EXPECT_EQ(Table(0), c.table0);
        EXPECT_EQ(Table(1), c.table1);
        ds.Close();
    }
}

// A handler of the apply edits the record whose change is being applied (before or after its
// statement, or in OnUpdateRecord, whatever it answers; in the caller's transaction or not). The edit
// is refused where it opens, before anything changes: the statements were made from, or ran with, the
// values the walk took through the dataset's record, which the edit would make the handler's. The
// apply fails with the refusal and no edit is left open, so a scroll after it has nothing to post or
// to cancel. The change is applied when its statement ran, and otherwise stays pending, sent by the
// next apply as it was cached; the table holds what the dataset shows.
TEST_F(HandlerChanges, AnEditOfTheChangeBeingAppliedIsRefusedWhereItOpens)
{
    enum Road { rBefore, rAfter, rRecordApplied, rRecordDefault };
    const String refused = u"Records of the dataset cannot be edited or added while its cached updates are being applied";
    for (const Road road : {rBefore, rAfter, rRecordApplied, rRecordDefault})
        for (const bool integer : {false, true})
            for (const bool inserted : {true, false})
                for (const bool callers : {false, true}) {
                    // The caller's transaction's cases scroll before the next apply.
                    const bool scrolls = callers;
                    SCOPED_TRACE(::testing::Message() << "road " << int(road) << (integer ? ", the id" : ", the name")
                                                      << (inserted ? ", an insert" : ", an update")
                                                      << (callers ? ", the caller's transaction, a scroll" : ""));
                    Change(inserted, false);
                    bool edited = false;
                    bool typed = false;
                    const auto edit = [&] {
                        if (std::exchange(edited, true))
                            return;
                        ds.Edit();
                        typed = true;
                        if (integer)
                            ds.Fields().Fields(0)->SetAsInteger(150);
                        else
                            ds.Fields().Fields(1)->SetAsString(u"h");
                        ds.Post();
                    };
                    if (road == rBefore || road == rAfter) {
                        (road == rBefore ? ds.BeforeUpdateExecute : ds.AfterUpdateExecute) =
                            [&](TDataSet&, TStatementTypes, TDAParams*) { edit(); };
                    } else {
                        ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                            edit();
                            Action = road == rRecordApplied ? uaApplied : UpdateActionDefault;
                        };
                    }
                    if (callers)
                        connection.StartTransaction();
                    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), refused);
                    EXPECT_TRUE(edited);
                    EXPECT_FALSE(typed);
                    EXPECT_EQ(ds.State(), dsBrowse);
                    ds.OnUpdateRecord = nullptr;
                    if (callers)
                        connection.Commit();
                    // A statement that ran before the refusal saved the change; otherwise it waits.
                    EXPECT_EQ(Table(0), road != rAfter ? u"1:a1,2:a2" : inserted ? u"1:a1,2:a2,101:n" : u"1:e,2:a2");
                    EXPECT_EQ(ds.UpdatesPending(), road != rAfter);
                    if (scrolls) {
                        ds.First();
                        EXPECT_EQ(ds.State(), dsBrowse);
                        EXPECT_EQ(ds.UpdatesPending(), road != rAfter);
                    }
                    ExpectTableAsShown();
                    // The change is sent as it was cached, nothing of the handler's in it.
                    EXPECT_EQ(Shown(), inserted ? u"1:a1,2:a2,101:n" : u"1:e,2:a2");
                    ds.Close();
                }
}

// A handler of the apply opens an insert (Append, Insert) or an edit of a record other than the one
// whose change is being applied. The walk reads the values of the changes it sends through the
// dataset's record, which would then be the handler's: the open is refused, before anything changes,
// and the apply fails with the refusal. Nothing the handler typed reaches the table nor stands for a
// change's values; what the apply did not send stays pending, and the next apply sends it as cached.
TEST_F(HandlerChanges, AnInsertOrAnEditOfAnotherRecordOpenedByAHandlerOfTheApplyIsRefused)
{
    enum Road { rBefore, rAfter, rRecord };
    struct Opening {
        const char* what;
        std::function<void()> open;
        bool inserts;
    };
    const Opening openings[] = {
        {"Append", [this] { ds.Append(); }, true},
        {"Insert", [this] { ds.Insert(); }, true},
        {"an edit of another record",
         [this] {
             ASSERT_TRUE(ds.Locate(u"id", Variant(2), {}));
             ds.Edit();
         },
         false},
    };
    const String refused = u"Records of the dataset cannot be edited or added while its cached updates are being applied";
    for (const Road road : {rBefore, rAfter, rRecord})
        for (const Opening& opening : openings) {
            SCOPED_TRACE(::testing::Message() << "road " << int(road) << ", " << opening.what);
            Change(true, true);
            bool opened = false;
            const auto open = [&] {
                if (std::exchange(opened, true))
                    return;
                opening.open();
                if (opening.inserts)
                    ds.Fields().Fields(0)->SetAsInteger(150);
                ds.Fields().Fields(1)->SetAsString(u"h");
            };
            if (road == rRecord) {
                ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                    open();
                    Action = UpdateActionDefault;
                };
            } else {
                (road == rBefore ? ds.BeforeUpdateExecute : ds.AfterUpdateExecute) =
                    [&](TDataSet&, TStatementTypes, TDAParams*) { open(); };
            }
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), refused);
            EXPECT_TRUE(opened);
            ds.OnUpdateRecord = nullptr;
            EXPECT_EQ(ds.State(), dsBrowse);
            EXPECT_TRUE(ds.UpdatesPending());
            // Only the statement that ran before the handler was called is in the table.
            EXPECT_EQ(Table(0), road == rAfter ? u"1:a1,2:a2,101:n" : u"1:a1,2:a2");
            ExpectTableAsShown();
            EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n,102:n");
            ds.Close();
        }
}

// A dataset sorted by name applies a change whose refresh brings back another name (a trigger renames
// the row): the record moves to the sorted place of the name it got, whichever record a handler of its
// statement scrolled the dataset to meanwhile, and no other record moves. The dataset ends on the
// record it showed before the apply.
TEST_F(HandlerChanges, ARecordRefreshedIntoAnotherSortedPlaceMovesThereWhateverAHandlerScrolled)
{
    enum Scroll { sNone, sFirst, sLast };
    for (const bool inserted : {true, false})
        for (const Scroll scroll : {sNone, sFirst, sLast})
            for (const bool onChanged : {true, false}) {
                SCOPED_TRACE(::testing::Message()
                             << (inserted ? "an insert of 101 'c' renamed to 'z'" : "3 renamed to 'e', then to 'a'")
                             << ", scroll " << int(scroll)
                             << (onChanged ? ", the changed record shown" : ", record 2 shown"));
                other.ExecSQL(u"DROP TRIGGER IF EXISTS inserted; DROP TRIGGER IF EXISTS updated;"
                              u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'b'), (2, 'd'), (3, 'f');"
                              u"CREATE TRIGGER inserted AFTER INSERT ON t0 WHEN new.name = 'c' "
                              u"BEGIN UPDATE t0 SET name = 'z' WHERE id = new.id; END;"
                              u"CREATE TRIGGER updated AFTER UPDATE OF name ON t0 WHEN new.name = 'e' "
                              u"BEGIN UPDATE t0 SET name = 'a' WHERE id = new.id; END");
                ds.SetRefreshOptions(inserted ? TRefreshOptions{roAfterInsert} : TRefreshOptions{roAfterUpdate});
                ds.Open();
                ds.SetIndexFieldNames(u"name");
                const int changed = inserted ? 101 : 3;
                if (inserted)
                    Insert(ds, 101, u"c");
                else
                    Rename(ds, 3, u"e");
                const int shown = onChanged ? changed : 2;
                ASSERT_TRUE(ds.Locate(u"id", Variant(shown), {}));
                int calls = 0;
                ds.AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
                    ++calls;
                    if (scroll == sFirst)
                        ds.First();
                    else if (scroll == sLast)
                        ds.Last();
                };
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
                ds.AfterUpdateExecute = nullptr;
                EXPECT_EQ(calls, 2);  // the change's statement and its refresh
                EXPECT_EQ(ds.Fields().Fields(0)->AsInteger(), shown);
                EXPECT_EQ(Shown(), inserted ? u"1:b,2:d,3:f,101:z" : u"3:a,1:b,2:d");
                // The sorted search over the name finds each record.
                using Named = std::vector<std::pair<String, int>>;
                const Named named = inserted ? Named{{u"b", 1}, {u"d", 2}, {u"f", 3}, {u"z", 101}}
                                             : Named{{u"a", 3}, {u"b", 1}, {u"d", 2}};
                for (const auto& [name, id] : named) {
                    SCOPED_TRACE(core::ToUtf8(name));
                    EXPECT_TRUE(ds.Locate(u"name", Variant(name), {}));
                    EXPECT_EQ(ds.Fields().Fields(0)->AsInteger(), id);
                }
                ds.CommitUpdates();
                EXPECT_FALSE(ds.UpdatesPending());
                EXPECT_EQ(Table(0), inserted ? u"1:b,2:d,3:f,101:z" : u"1:b,2:d,3:a");
                ds.Close();
                ds.SetIndexFieldNames(u"");
                ds.SetRefreshOptions({});
            }
}

// A text a dataset runs for its rows in the caller's transaction counts there alike whether it is
// opened or executed: a write that hands back rows counts (a later loss then refuses to restart the
// transaction without it), a read does not. Executed, it runs once.
TEST_F(SQLiteFates, ATextRunForItsRowsCountsAlikeOpenedOrExecuted)
{
    const struct {
        const char16_t* sql;
        bool writes;
    } cases[] = {{u"INSERT INTO t0 VALUES (5, 'r') RETURNING id", true},
                 {u"SELECT id FROM t0 WHERE id = 1", false}};
    for (const auto& c : cases)
        for (const bool open : {false, true}) {
            SCOPED_TRACE(::testing::Message() << core::ToUtf8(c.sql) << (open ? ", opened" : ", executed"));
            other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
            connection.StartTransaction();
            TSQLiteDADataSet statement;
            statement.SetConnection(&connection);
            statement.SQL().SetText(c.sql);
            if (open)
                statement.Open();
            else
                statement.Execute();
            EXPECT_EQ(statement.RecordCount(), 1);
            statement.Close();
            TDATransaction& running = *connection.GetDefaultTransaction();
            EXPECT_EQ(running.UnCommitedStatementCount() > 0, c.writes);
            EXPECT_EQ(running.HoldsUncarriedWork(), c.writes);
            connection.Commit();
            EXPECT_EQ(Table(0), c.writes ? u"1:a1,2:a2,5:r" : u"1:a1,2:a2");
        }
}
