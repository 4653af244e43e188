// Changes of two statements cut short in the caller's transaction that the update error handler
// answers applied: what the transaction's end, a second apply, a cancel or the handler's free of the
// update transaction leave marked, against the tables.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/cachedupdates_sqlitefates.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/storage/recordstore.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

class CutShortFates : public SQLiteFates {
protected:
    void SetUp() override
    {
        SQLiteFates::SetUp();
        ds.Options().SetStrictUpdate(false);
        // Each change writes t1 first; its statement on t0 is refused for a name beginning "bad".
        ds.SQLInsert().SetText(u"INSERT INTO t1 VALUES (:id, 'part');\r\nINSERT INTO t0 VALUES (:id, :name)");
        ds.SQLUpdate().SetText(u"UPDATE t1 SET name = 'part' WHERE id = :OLD_id;\r\n"
                               u"UPDATE t0 SET name = :name WHERE id = :OLD_id");
        ds.SQLDelete().SetText(u"UPDATE t1 SET name = 'part' WHERE id = :OLD_id;\r\n"
                               u"INSERT INTO t0 VALUES (:OLD_id, 'bad')");
    }

    // Caches one change whose second statement is refused: record 101 inserted, record 2 renamed,
    // or record 2 deleted. Returns the id of its record.
    int CacheCutShortChange(TUpdateKind Kind)
    {
        if (Kind == ukInsert) {
            Insert(ds, 101, u"bad1");
            return 101;
        }
        if (Kind == ukModify) {
            Rename(ds, 2, u"bad2");
            return 2;
        }
        EXPECT_TRUE(ds.Locate(u"id", Variant(2), {}));
        ds.Delete();
        return 2;
    }

    bool Applied(int Id)
    {
        const TUpdateRecordTypes types = ds.UpdateRecordTypes();
        ds.SetUpdateRecordTypes(rtModified | rtInserted | rtDeleted | rtUnmodified);
        const bool found = ds.Locate(u"id", Variant(Id), {});
        ds.UpdateResult();
        const bool applied = found && ds.Data()->GetUpdateResult() == urApplied;
        ds.SetUpdateRecordTypes(types);
        return applied;
    }
};

struct KindCase {
    const char* name;
    TUpdateKind kind;
};
const KindCase kKinds[] = {{"insert", ukInsert}, {"modify", ukModify}, {"delete", ukDelete}};

// The handler answers applied and writes nothing itself: the part that ran is the change's, held by
// the caller's transaction. A rollback takes that part back: the change is pending whole again, for
// every kind of change, as the commit of the same apply makes it final. Applied again and
// committed, the table holds the part once.
TEST_F(CutShortFates, AnAnswerWithNoWriteOfItsOwnLeavesTheChangePendingWholeAfterTheRollback)
{
    for (const bool commit : {false, true})
        for (const KindCase& c : kKinds) {
            SCOPED_TRACE(::testing::Message() << c.name << (commit ? ", committed" : ", rolled back"));
            other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                          u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
            ds.Open();
            int told = 0;
            ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
                ++told;
                Action = uaApplied;
            };
            const int id = CacheCutShortChange(c.kind);
            connection.StartTransaction();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
            EXPECT_EQ(told, 1);
            EXPECT_FALSE(ds.UpdatesPending());
            EXPECT_TRUE(Applied(id));
            if (commit)
                connection.Commit();
            else
                connection.Rollback();
            EXPECT_EQ(ds.UpdatesPending(), !commit) << "what the rollback took back is not pending";
            EXPECT_EQ(Applied(id), commit);
            const String part = c.kind == ukInsert ? u"1:a1,2:a2,101:part" : u"1:a1,2:part";
            EXPECT_EQ(Table(1), commit ? part : String(u"1:a1,2:a2"));
            // Applied again (the handler answers applied a second time) and committed: the part once.
            connection.StartTransaction();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
            connection.Commit();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.CommitUpdates(); }), u"no exception");
            EXPECT_EQ(told, commit ? 1 : 2);
            EXPECT_FALSE(ds.UpdatesPending());
            EXPECT_EQ(Table(1), part);
            ds.OnUpdateError = nullptr;
            ds.Close();
        }
}

// The same answer through a batch of five and through the connection's apply without AutoCommit
// (the connection's own transaction is rolled back by the caller).
TEST_F(CutShortFates, AnAnswerWithNoWriteOfItsOwnInABatchOrTheConnectionsApplyIsPendingAfterTheRollback)
{
    for (const bool connectionApply : {false, true})
        for (const KindCase& c : kKinds) {
            SCOPED_TRACE(::testing::Message() << c.name << (connectionApply ? ", the connection's apply" : ", a batch"));
            other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                          u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
            ds.Options().SetUpdateBatchSize(connectionApply ? 1 : 5);
            ds.Open();
            ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) { Action = uaApplied; };
            const int id = CacheCutShortChange(c.kind);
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
            ASSERT_TRUE(connection.InTransaction());
            connection.Rollback();
            connection.SetAutoCommit(true);
            EXPECT_TRUE(ds.UpdatesPending());
            EXPECT_FALSE(Applied(id));
            EXPECT_EQ(Table(1), u"1:a1,2:a2");
            ds.OnUpdateError = nullptr;
            ds.CancelUpdates();
            ds.Close();
        }
    ds.Options().SetUpdateBatchSize(1);
}

// A change whose statement ran whole in the caller's transaction, after which a check failed (the
// row count under StrictUpdate, an AfterUpdateExecute that raises): the update error handler answers
// applied and writes nothing. The rollback takes the statement back: the change is pending again.
TEST_F(CutShortFates, AnAnswerAfterACheckThatFailedOnAStatementThatRanIsPendingAfterTheRollback)
{
    struct Case {
        const char* name;
        TUpdateKind kind;
        bool strict;  // else AfterUpdateExecute raises
    };
    const Case cases[] = {
        {"modify, row count", ukModify, true},
        {"delete, row count", ukDelete, true},
        {"insert, row count", ukInsert, true},
        {"modify, AfterUpdateExecute", ukModify, false},
        {"delete, AfterUpdateExecute", ukDelete, false},
        {"insert, AfterUpdateExecute", ukInsert, false},
    };
    ds.SQLInsert().SetText(u"INSERT INTO t0 SELECT :id, :name UNION ALL SELECT :id, :name || 'x'");
    ds.SQLUpdate().SetText(u"UPDATE t0 SET name = :name WHERE id <= :OLD_id");
    ds.SQLDelete().SetText(u"DELETE FROM t0 WHERE id <= :OLD_id");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Options().SetStrictUpdate(c.strict);
        ds.Open();
        String told;
        ds.OnUpdateError = [&](TDataSet&, EDatabaseError& E, TUpdateKind, TUpdateAction& Action) {
            told = E.Message();
            Action = uaApplied;
        };
        if (!c.strict)
            ds.AfterUpdateExecute = [](TDataSet&, TStatementTypes, TDAParams*) { DatabaseError(u"checked after"); };
        int id = 2;
        if (c.kind == ukInsert) {
            Insert(ds, 101, u"n");
            id = 101;
        } else if (c.kind == ukModify) {
            Rename(ds, 2, u"e2");
        } else {
            ASSERT_TRUE(ds.Locate(u"id", Variant(2), {}));
            ds.Delete();
        }
        connection.StartTransaction();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.AfterUpdateExecute = nullptr;
        ds.OnUpdateError = nullptr;
        EXPECT_FALSE(told.empty());
        EXPECT_TRUE(Applied(id));
        connection.Rollback();
        std::printf("[%s] told: %s; pending %d; applied %d; t0 %s\n", c.name, core::ToUtf8(told).c_str(),
                    int(ds.UpdatesPending()), int(Applied(id)), core::ToUtf8(Table(0)).c_str());
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        EXPECT_TRUE(ds.UpdatesPending()) << "what the rollback took back is not pending";
        EXPECT_FALSE(Applied(id));
        // Nor can a restore or a cancel of the cache bring the dataset back to what the table holds.
        ds.RestoreUpdates();
        const bool restored = ds.UpdatesPending();
        ds.CancelUpdates();
        std::printf("[%s] after restore: pending %d; after cancel shown %s; t0 %s\n", c.name, int(restored),
                    core::ToUtf8(ShownBy(ds)).c_str(), core::ToUtf8(Table(0)).c_str());
        EXPECT_EQ(ShownBy(ds), Table(0));
        ds.Close();
    }
    ds.Options().SetStrictUpdate(false);
}

// A cancel of the cache while the caller's transaction holds the answered change, then that
// transaction's commit: the commit makes the change final, and the dataset shows what the table
// holds. Or the cancel is refused while the change is held.
TEST_F(CutShortFates, ACancelWhileTheTransactionHoldsTheAnsweredChangeShowsWhatItsCommitLeaves)
{
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            connection.ExecSQL(u"UPDATE t1 SET name = name || '+' WHERE id = 1");
            Action = uaApplied;
        };
        CacheCutShortChange(c.kind);
        connection.StartTransaction();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        const String cancel = ErrorOf<core::Exception>([&] { ds.CancelUpdates(); });
        connection.Commit();
        ds.OnUpdateError = nullptr;
        EXPECT_NE(cancel, u"no exception");  // refused while the transaction holds the change
        EXPECT_FALSE(ds.UpdatesPending());
        std::printf("[%s] cancel: %s; shown %s; t0 %s; t1 %s\n", c.name, core::ToUtf8(cancel).c_str(),
                    core::ToUtf8(ShownBy(ds)).c_str(), core::ToUtf8(Table(0)).c_str(), core::ToUtf8(Table(1)).c_str());
        ds.Close();
    }
}

// The handler frees the update transaction (which rolls back what the change's first statement
// wrote in it) and answers applied: nothing freed is read, and what the free took is not shown as
// saved.
TEST_F(CutShortFates, AHandlerThatFreesTheUpdateTransactionAndAnswersAppliedLeavesTheChangeUnsaved)
{
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        auto updates = std::make_unique<TSQLiteDATransaction>();
        updates->SetDefaultConnection(&connection);
        ds.SetUpdateTransaction(updates.get());
        ds.Open();
        ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            updates.reset();
            Action = uaApplied;
        };
        const int id = CacheCutShortChange(c.kind);
        updates->StartTransaction();
        const String heard = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
        ds.OnUpdateError = nullptr;
        EXPECT_FALSE(updates);
        std::printf("[%s] heard: %s; pending %d; applied %d; t0 %s; t1 %s\n", c.name, core::ToUtf8(heard).c_str(),
                    int(ds.UpdatesPending()), int(Applied(id)), core::ToUtf8(Table(0)).c_str(),
                    core::ToUtf8(Table(1)).c_str());
        EXPECT_EQ(Table(1), u"1:a1,2:a2");
        EXPECT_TRUE(ds.UpdatesPending() || !Applied(id)) << "the change is shown saved, the table lacks it";
        ds.CancelUpdates();
        ds.Close();
        ds.SetUpdateTransaction(nullptr);
    }
}

// The caller's commit fails (a deferred foreign key the handler's write broke) after the update
// error handler answered a change cut short applied: the transaction still runs, and its rollback
// then makes the change pending whole; nothing of it is in the tables.
TEST_F(CutShortFates, AChangeAnsweredAppliedWhoseTransactionsCommitFailsIsPendingAfterItsRollback)
{
    other.ExecSQL(u"CREATE TABLE p (id INT PRIMARY KEY); CREATE TABLE c (pid INT REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)");
    connection.ExecSQL(u"PRAGMA foreign_keys = ON");
    for (const bool handlerWrites : {true, false})
        for (const KindCase& c : kKinds) {
            SCOPED_TRACE(::testing::Message() << c.name << (handlerWrites ? ", the handler writes" : ", the caller writes"));
            other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; DELETE FROM c; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                          u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
            ds.Open();
            ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
                if (handlerWrites)
                    connection.ExecSQL(u"INSERT INTO c VALUES (7)");
                Action = uaApplied;
            };
            const int id = CacheCutShortChange(c.kind);
            connection.StartTransaction();
            if (!handlerWrites)
                connection.ExecSQL(u"INSERT INTO c VALUES (7)");
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
            ds.OnUpdateError = nullptr;
            const String commit = ErrorOf<core::Exception>([&] { connection.Commit(); });
            const bool running = connection.InTransaction();
            std::printf("[%s%s] commit: %s; running %d; pending %d; applied %d\n", c.name, handlerWrites ? "" : ", caller",
                        core::ToUtf8(commit).c_str(), int(running), int(ds.UpdatesPending()), int(Applied(id)));
            EXPECT_NE(commit, u"no exception");
            if (running)
                connection.Rollback();
            EXPECT_EQ(Table(1), u"1:a1,2:a2");
            EXPECT_TRUE(ds.UpdatesPending()) << "the change is shown saved, the tables lack it";
            EXPECT_FALSE(Applied(id));
            ds.CancelUpdates();
            ds.Close();
        }
}

// The update error handler frees the connection (and with it the dataset's transaction) and answers
// applied for a change cut short: nothing freed is read, and the apply does not report success.
TEST_F(CutShortFates, AHandlerThatFreesTheConnectionAndAnswersAppliedStopsTheApply)
{
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        auto own = std::make_unique<TSQLiteDAConnection>();
        own->SetLoginPrompt(false);
        own->SetServer(file.FileName());
        own->Connect();
        TSQLiteDADataSet freeing;
        SetUpSQLiteDataSet(*own, freeing, 0);
        freeing.Options().SetStrictUpdate(false);
        freeing.SQLInsert().Assign(ds.SQLInsert());
        freeing.SQLUpdate().Assign(ds.SQLUpdate());
        freeing.SQLDelete().Assign(ds.SQLDelete());
        freeing.Open();
        freeing.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            own.reset();
            Action = uaApplied;
        };
        if (c.kind == ukInsert)
            Insert(freeing, 101, u"bad1");
        else if (c.kind == ukModify)
            Rename(freeing, 2, u"bad2");
        else {
            ASSERT_TRUE(freeing.Locate(u"id", Variant(2), {}));
            freeing.Delete();
        }
        own->StartTransaction();
        const String heard = ErrorOf<core::Exception>([&] { freeing.ApplyUpdates(); });
        std::printf("[%s] heard: %s; active %d; t1 %s\n", c.name, core::ToUtf8(heard).c_str(), int(freeing.Active()),
                    core::ToUtf8(Table(1)).c_str());
        EXPECT_NE(heard, u"no exception");
        EXPECT_EQ(Table(1), u"1:a1,2:a2");
        freeing.OnUpdateError = nullptr;
    }
}

// A failed apply shows the records again; a control told of them frees the dataset, raising an
// error of its own or not: the caller hears the apply's failure, or the control's error.
TEST_F(CutShortFates, AFailedApplyWhoseRecordsShownAgainFreeTheDataSetStillFails)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the control raises" : "the control raises nothing");
        auto freeing = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(connection, *freeing, 0);
        freeing->Open();
        Insert(*freeing, 101, u"bad");
        TDataSource source;
        source.SetDataSet(freeing.get());
        bool armed = false;
        int events = 0;
        source.OnDataChange = [&](TDataSource&, TField*) {
            ++events;
            if (!armed)
                return;
            armed = false;
            freeing.reset();
            if (raises)
                DatabaseError(u"the control's own");
        };
        freeing->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { armed = true; };
        const String heard = ErrorOf<core::Exception>([&] { freeing->ApplyUpdates(); });
        std::printf("[%s] heard: %s; freed %d; events %d\n", raises ? "raises" : "quiet", core::ToUtf8(heard).c_str(),
                    int(!freeing), events);
        EXPECT_FALSE(freeing);
        EXPECT_EQ(heard, raises ? String(u"the control's own") : String(u"CHECK constraint failed: name NOT LIKE 'bad%'"));
    }
}

// A batch of two inserts whose first is cut short (its second statement refused, which stops the
// batch before the other insert ran): the update error handler, told of the change that closed the
// batch, answers applied and writes nothing. The answer settles that change alone; the first stays
// cut short, and partly committed once the caller commits.
TEST_F(CutShortFates, ABatchWhoseFirstChangeIsCutShortAndWhoseLastIsAnsweredAppliedSettlesTheLastAlone)
{
    ds.Options().SetUpdateBatchSize(5);
    ds.Open();
    String told;
    ds.OnUpdateError = [&](TDataSet& D, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
        told = D.Fields().Fields(0)->AsString();
        Action = uaApplied;
    };
    Insert(ds, 101, u"bad1");
    Insert(ds, 102, u"ok2");
    connection.StartTransaction();
    const String heard = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
    ds.OnUpdateError = nullptr;
    const bool applied101 = Applied(101), applied102 = Applied(102);
    const String commit = ErrorOf<core::Exception>([&] { connection.Commit(); });
    std::printf("heard: %s; told of %s; applied 101 %d, 102 %d; commit: %s; after: pending %d, applied 101 %d, 102 %d; "
                "t0 %s; t1 %s\n",
                core::ToUtf8(heard).c_str(), core::ToUtf8(told).c_str(), int(applied101), int(applied102),
                core::ToUtf8(commit).c_str(), int(ds.UpdatesPending()), int(Applied(101)), int(Applied(102)),
                core::ToUtf8(Table(0)).c_str(), core::ToUtf8(Table(1)).c_str());
    // 101 never reached t0: it is not shown saved; 102 is either whole in both tables or pending.
    EXPECT_FALSE(Applied(101) && Table(0).find(u"101:") == String::npos);
    // 102's statements never ran: the handler's answer is the application's word for it, as for any
    // change whose statements a failed batch kept from the database.
    EXPECT_TRUE(Applied(102));
    // What ran of 101 was committed with the caller's transaction: partly committed, refused.
    EXPECT_EQ(Table(1), u"1:a1,2:a2,101:part");
    EXPECT_NE(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
    ds.Options().SetUpdateBatchSize(1);
    ds.CancelUpdates();
    ds.Close();
}

} // namespace
