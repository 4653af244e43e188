// A dataset outside cached updates whose statement's handler frees it during a lock, a quick
// refresh, or a record added with its values: the frames that run the statement touch nothing of the
// freed dataset, the caller hears a silent abort (or what the handler raised), and no transaction
// the lock began is left running.
#include "data/access/components/dadataset.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

enum Action {
    aEdit,           // Edit under a pessimistic lock
    aDelete,         // Delete under a pessimistic lock
    aLock,           // Lock, called by the application
    aRefreshQuick,   // RefreshQuick, checking for deleted rows
    aAppendRecord,   // AppendRecord with its values
    aInsertRecord,   // InsertRecord with its values
};

enum Stop {
    sMonitor,  // the SQL monitor's hook, told of the statement before it runs
    sBefore,   // BeforeUpdateExecute
    sAfter,    // AfterUpdateExecute
};

struct Road {
    const char* name;
    Action action;
    TStatementType freeing;  // the statement whose handler frees
    Stop stop;
    bool raise;              // the handler raises after freeing
    const char16_t* heard;   // what the caller hears
    const char16_t* rows;    // t0 afterwards
};

class StatementFrees : public SQLiteRowsAndEmpty {};

} // namespace

TEST_F(StatementFrees, AHandlerThatFreesTheDataSetDuringItsStatementStopsThereWithNoLockLeft)
{
    const Road roads[] = {
        {"edit, lock's monitor hook", aEdit, stLock, sMonitor, false, u"Operation aborted", u"1:a1,2:a2"},
        {"edit, lock's BeforeUpdateExecute", aEdit, stLock, sBefore, false, u"Operation aborted", u"1:a1,2:a2"},
        {"edit, lock's AfterUpdateExecute", aEdit, stLock, sAfter, false, u"Operation aborted", u"1:a1,2:a2"},
        {"edit, lock's handler that raises", aEdit, stLock, sBefore, true, u"handler failed", u"1:a1,2:a2"},
        {"delete, lock's BeforeUpdateExecute", aDelete, stLock, sBefore, false, u"Operation aborted", u"1:a1,2:a2"},
        {"delete, lock's AfterUpdateExecute", aDelete, stLock, sAfter, false, u"Operation aborted", u"1:a1,2:a2"},
        {"delete, delete's AfterUpdateExecute", aDelete, stDelete, sAfter, false, u"Operation aborted", u"2:a2"},
        {"lock, BeforeUpdateExecute", aLock, stLock, sBefore, false, u"Operation aborted", u"1:a1,2:a2"},
        {"lock, AfterUpdateExecute", aLock, stLock, sAfter, false, u"Operation aborted", u"1:a1,2:a2"},
        {"lock, handler that raises", aLock, stLock, sAfter, true, u"handler failed", u"1:a1,2:a2"},
        {"quick refresh, BeforeUpdateExecute", aRefreshQuick, stRefreshQuick, sBefore, false, u"Operation aborted",
         u"1:a1,2:a2"},
        {"quick refresh, AfterUpdateExecute", aRefreshQuick, stRefreshQuick, sAfter, false, u"Operation aborted",
         u"1:a1,2:a2"},
        {"quick refresh's check, BeforeUpdateExecute", aRefreshQuick, stRefreshCheckDeleted, sBefore, false,
         u"Operation aborted", u"1:a1,2:a2"},
        {"append record, BeforeUpdateExecute", aAppendRecord, stInsert, sBefore, false, u"Operation aborted",
         u"1:a1,2:a2"},
        {"append record, AfterUpdateExecute", aAppendRecord, stInsert, sAfter, false, u"Operation aborted",
         u"1:a1,2:a2,3:c"},
        {"append record, handler that raises", aAppendRecord, stInsert, sAfter, true, u"handler failed",
         u"1:a1,2:a2,3:c"},
        {"insert record, monitor hook", aInsertRecord, stInsert, sMonitor, false, u"Operation aborted", u"1:a1,2:a2"},
        {"insert record, AfterUpdateExecute", aInsertRecord, stInsert, sAfter, false, u"Operation aborted",
         u"1:a1,2:a2,3:c"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Isolated([&] {
            auto owned = std::make_unique<TSQLiteDADataSet>();
            TSQLiteDADataSet* dataSet = owned.get();
            SetUpSQLiteDataSet(connection, *dataSet, 0);
            dataSet->SetCachedUpdates(false);
            dataSet->SetLockMode(road.action == aEdit || road.action == aDelete ? lmPessimistic : lmNone);
            dataSet->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            dataSet->Open();
            int calls = 0;
            const auto free = [&] {
                ++calls;
                owned.reset();
                if (road.raise)
                    throw core::Exception(u"handler failed");
            };
            TTestSQLMonitor monitor;
            monitor.SetActive(road.stop == sMonitor);
            const String lead = road.freeing == stInsert ? u"INSERT" : u"SELECT id FROM t0 WHERE";
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag == tfQExecute && calls == 0 && Text.rfind(lead, 0) == 0)
                    free();
            };
            const auto onStatement = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (calls == 0 && Types.Contains(road.freeing))
                    free();
            };
            if (road.stop == sBefore)
                dataSet->BeforeUpdateExecute = onStatement;
            if (road.stop == sAfter)
                dataSet->AfterUpdateExecute = onStatement;
            const String heard = HeardFrom([&] {
                switch (road.action) {
                case aEdit:
                    dataSet->Edit();
                    break;
                case aDelete:
                    dataSet->Delete();
                    break;
                case aLock:
                    dataSet->Lock();
                    break;
                case aRefreshQuick:
                    dataSet->RefreshQuick(true);
                    break;
                case aAppendRecord:
                    dataSet->AppendRecord({core::Variant(3), core::Variant(u"c")});
                    break;
                case aInsertRecord:
                    dataSet->InsertRecord({core::Variant(3), core::Variant(u"c")});
                    break;
                }
            });
            monitor.OnSQL = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(heard, String(road.heard));
            EXPECT_FALSE(owned);
            // No lock's transaction is left running on the connection.
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(Table(0), String(road.rows));
        });
    }
}

// During an apply, a handler of the dataset being applied adds a record to another dataset, outside
// cached updates, whose own handler frees that other dataset. The handler hears the add stopped, as
// an application error it may catch; the apply goes on with its own dataset and saves its change.
TEST_F(StatementFrees, AnotherDataSetFreedByItsOwnHandlerInsideAnApplyLeavesTheApplyWhole)
{
    for (const bool byValues : {true, false}) {
        SCOPED_TRACE(byValues ? "AppendRecord" : "Append and Post");
        Isolated([&] {
            TSQLiteDADataSet applied;
            SetUpSQLiteDataSet(connection, applied, 0);
            applied.Open();
            ASSERT_TRUE(applied.Locate(u"id", core::Variant(1), {}));
            applied.Edit();
            applied.Fields().Fields(1)->SetAsString(u"x");
            applied.Post();
            auto owned = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(connection, *owned, 1);
            owned->SetCachedUpdates(false);
            owned->Open();
            TSQLiteDADataSet* other = owned.get();
            other->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { owned.reset(); };
            String heard = u"not called";
            applied.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
                if (!owned)
                    return;
                heard = ErrorOf<core::Exception>([&] {
                    if (byValues) {
                        other->AppendRecord({core::Variant(3), core::Variant(u"c")});
                        return;
                    }
                    Insert(*other, 3, u"c");
                });
            };
            EXPECT_EQ(HeardFrom([&] { applied.ApplyUpdates(); }), u"no exception");
            EXPECT_EQ(heard, u"Operation aborted");
            EXPECT_FALSE(owned);
            EXPECT_FALSE(applied.UpdatesPending());
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(Table(0), u"1:x,2:a2");
            EXPECT_EQ(Table(1), u"");
        });
    }
}

// Under a lock outside cached updates, the lock's own transaction ends with the change (its commit),
// with the cancel or with UnLock (its rollback); the monitor's report before that end frees the
// dataset. The end still happens, the caller touches nothing of the freed dataset, and hears a silent
// abort for a change (sent and committed) and nothing for a cancel or an unlock.
TEST_F(StatementFrees, ALockedChangesTransactionEndThatFreesTheDataSetStopsThere)
{
    enum Step { sPost, sDelete, sCancel, sUnLock };
    struct Case {
        const char* name;
        Step step;  // sPost and sCancel follow an edit, sUnLock a Lock
        const char16_t* end;
        const char16_t* heard;
        const char16_t* rows;
    };
    const Case cases[] = {
        {"a post, its commit", sPost, u"Commit", u"Operation aborted", u"1:x,2:a2"},
        {"a delete, its commit", sDelete, u"Commit", u"Operation aborted", u"2:a2"},
        {"a cancel, its rollback", sCancel, u"Rollback", u"no exception", u"1:a1,2:a2"},
        {"an unlock, its rollback", sUnLock, u"Rollback", u"no exception", u"1:a1,2:a2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto owned = std::make_unique<TSQLiteDADataSet>();
            TSQLiteDADataSet* dataSet = owned.get();
            SetUpSQLiteDataSet(connection, *dataSet, 0);
            dataSet->SetCachedUpdates(false);
            dataSet->SetLockMode(c.step == sUnLock ? lmNone : lmPessimistic);
            dataSet->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            dataSet->Open();
            if (c.step == sPost || c.step == sCancel) {
                dataSet->Edit();
                dataSet->Fields().Fields(1)->SetAsString(u"x");
            }
            if (c.step == sUnLock)
                dataSet->Lock();
            if (c.step != sDelete) {
                ASSERT_TRUE(connection.InTransaction());
            }
            int calls = 0;
            HookedMonitor monitor([&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag == tfTransact && calls == 0 && Text.rfind(c.end, 0) == 0) {
                    ++calls;
                    owned.reset();
                }
            });
            const String heard = HeardFrom([&] {
                switch (c.step) {
                case sPost: dataSet->Post(); break;
                case sDelete: dataSet->Delete(); break;
                case sCancel: dataSet->Cancel(); break;
                case sUnLock: dataSet->UnLock(); break;
                }
            });
            monitor.OnSQL = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(heard, String(c.heard));
            EXPECT_FALSE(owned);
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(Table(0), String(c.rows));
        });
    }
}

// A refresh reads its rows block by block, its own statement's first block and then the blocks its
// locate of the current record fetches; AfterFetch, told of a block, frees the dataset or its
// connection. The refresh stops there touching nothing freed: the caller hears the connection's end,
// or nothing (or a silent abort) for the dataset's.
TEST_F(StatementFrees, ARefreshsFetchThatFreesTheDataSetOrItsConnectionStopsThere)
{
    struct Case {
        const char* name;
        int block;        // the block after whose fetch the handler frees, counted from the refresh
        bool connection;  // the connection goes, not the dataset
    };
    const Case cases[] = {
        {"the statement's block frees the connection", 1, true},
        {"the locate's block frees the connection", 2, true},
        {"the statement's block frees the dataset", 1, false},
        {"the locate's block frees the dataset", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto link = std::make_unique<TSQLiteDAConnection>();
            link->SetLoginPrompt(false);
            link->SetServer(file.FileName());
            link->Connect();
            const int uses = link->ConnectCount();
            auto owned = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(*link, *owned, 0);
            owned->SetCachedUpdates(false);
            owned->SetFetchAll(false);
            owned->SetFetchRows(1);
            owned->Open();
            ASSERT_TRUE(owned->Locate(u"id", core::Variant(2), {}));
            int blocks = 0;
            owned->AfterFetch = [&](TCustomDADataSet&) {
                if (++blocks != c.block)
                    return;
                if (c.connection)
                    link.reset();
                else
                    owned.reset();
            };
            TSQLiteDADataSet* refreshed = owned.get();
            const String heard = HeardFrom([&] { refreshed->Refresh(); });
            EXPECT_GE(blocks, c.block);
            if (c.connection) {
                EXPECT_EQ(heard, u"The connection was freed during the refresh");
                ASSERT_TRUE(owned);
                EXPECT_FALSE(owned->Active());
            } else {
                EXPECT_TRUE(heard == u"no exception" || heard == u"Operation aborted") << ::testing::PrintToString(heard);
                EXPECT_FALSE(owned);
                EXPECT_EQ(link->ConnectCount(), uses);
            }
        });
    }
}

// Outside cached updates the change's statement fails, and the connection's error handler, told of
// the failure, frees the dataset before the error goes on. The change's frames touch nothing of the
// freed dataset, and the caller hears the statement's error (or a silent abort).
TEST_F(StatementFrees, AFailedChangeWhoseErrorHandlerFreesTheDataSetStopsThere)
{
    for (const Action action : {aEdit, aAppendRecord, aDelete}) {
        SCOPED_TRACE(action == aEdit ? "edit" : action == aDelete ? "delete" : "append");
        Isolated([&] {
            const int uses = connection.ConnectCount();
            auto owned = std::make_unique<TSQLiteDADataSet>();
            TSQLiteDADataSet* dataSet = owned.get();
            SetUpSQLiteDataSet(connection, *dataSet, 0);
            dataSet->SetCachedUpdates(false);
            dataSet->SQLUpdate().SetText(u"UPDATE nosuch SET name = :name WHERE id = :OLD_id");
            dataSet->SQLInsert().SetText(u"INSERT INTO nosuch VALUES (:id, :name)");
            dataSet->SQLDelete().SetText(u"DELETE FROM nosuch WHERE id = :OLD_id");
            dataSet->Open();
            int calls = 0;
            connection.OnError = [&](core::Object*, const EDAError&, bool&) {
                if (calls++ == 0)
                    owned.reset();
            };
            const String heard = HeardFrom([&] {
                if (action == aDelete) {
                    dataSet->Delete();
                    return;
                }
                if (action == aEdit)
                    dataSet->Edit();
                else
                    dataSet->Append();
                dataSet->Fields().Fields(0)->SetAsInteger(3);
                dataSet->Fields().Fields(1)->SetAsString(u"c");
                dataSet->Post();
            });
            connection.OnError = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(heard.find(u"nosuch") != String::npos || heard == u"Operation aborted")
                << ::testing::PrintToString(heard);
            EXPECT_FALSE(owned);
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(connection.ConnectCount(), uses);
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// During an apply, a handler of the dataset being applied posts a record of another dataset, outside
// cached updates, whose BeforeUpdateExecute frees the dataset being applied. The apply stops quietly
// there; the other dataset's post stops before its statement, and leaves it editing the record, which
// a later post writes once.
TEST_F(StatementFrees, AnApplyFreedByAnotherDataSetsPostLeavesThatPostToBeDoneAgain)
{
    Isolated([&] {
        auto applied = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(connection, *applied, 0);
        applied->Open();
        ASSERT_TRUE(applied->Locate(u"id", core::Variant(1), {}));
        applied->Edit();
        applied->Fields().Fields(1)->SetAsString(u"x");
        applied->Post();
        TSQLiteDADataSet other;
        SetUpSQLiteDataSet(connection, other, 1);
        other.SetCachedUpdates(false);
        other.Open();
        other.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { applied.reset(); };
        applied->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { Insert(other, 3, u"c"); };
        TSQLiteDADataSet* applying = applied.get();
        EXPECT_EQ(HeardFrom([&] { applying->ApplyUpdates(); }), u"no exception");
        EXPECT_FALSE(applied);
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        EXPECT_EQ(Table(1), u"");
        EXPECT_EQ(other.State(), dsInsert);
        other.BeforeUpdateExecute = nullptr;
        EXPECT_EQ(HeardFrom([&] { other.Post(); }), u"no exception");
        EXPECT_EQ(Table(1), u"3:c");
    });
}

// A dataset freed while it holds a lock for editing: a transaction the lock began ends with it
// (rolled back); one the application began before the edit goes on, left to the application.
TEST_F(StatementFrees, ADataSetFreedWhileItHoldsALockEndsTheLocksOwnTransaction)
{
    for (const bool applicationsTransaction : {false, true}) {
        SCOPED_TRACE(applicationsTransaction ? "the application's transaction" : "the lock's own transaction");
        Isolated([&] {
            auto owned = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(connection, *owned, 0);
            owned->SetCachedUpdates(false);
            owned->SetLockMode(lmPessimistic);
            owned->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            owned->Open();
            if (applicationsTransaction)
                connection.StartTransaction();
            owned->Edit();
            owned->Fields().Fields(1)->SetAsString(u"x");
            ASSERT_TRUE(connection.InTransaction());
            owned.reset();
            EXPECT_EQ(connection.InTransaction(), applicationsTransaction);
            if (applicationsTransaction)
                connection.Rollback();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}
