// A record's change that fails after some or all of its statements ran, sent outside cached updates
// (a post, a delete) or applied from the cache in the caller's transaction through the dataset's text
// or the update object's text or command: what the dataset shows, and what a repeated call writes,
// agree with the table.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/daupdater.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include "core/format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

class PlainPostFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        files.ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT CONSTRAINT refused CHECK (name <> 'bad'));"
                          u"CREATE TABLE audit (id INT);"
                          u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(u"SELECT id, name FROM t0 ORDER BY id");
        ds->SetKeyFields(u"id");
    }
    void TearDown() override { ds.reset(); }
    int Rows(const Char* SQL) { return files.FileValue(SQL).AsInteger(); }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDADataSet> ds;
};

// A delete whose statement ran and whose AfterUpdateExecute then raised: the row is gone from the
// table (under auto-commit for good, or with the lock's transaction the delete commits), so the
// record goes as after a delete that succeeded, and the handler's failure reaches the caller.
TEST_F(PlainPostFailures, ADeleteWhoseHandlerRaisesAfterItsStatementRanRemovesItsRecord)
{
    for (const TLockMode mode : {lmNone, lmOptimistic}) {
        SCOPED_TRACE(int(mode));
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        ds->Close();
        ds->SetLockMode(mode);
        ds->AfterUpdateExecute = nullptr;
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stDelete) && ++calls == 1)
                throw core::Exception(u"handler failed");
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Delete(); }), u"handler failed");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t0 WHERE id = 2"), 0);
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t0"), 2);
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_EQ(ds->RecordCount(), 2);
        EXPECT_FALSE(ds->Locate(u"id", Variant(2), {})) << "the dataset shows a row the table lost";
        // The next delete is of another record, and removes it.
        ASSERT_TRUE(ds->Locate(u"id", Variant(3), {}));
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Delete(); }), u"no exception");
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t0"), 1);
    }
}

// A post whose insert text is two statements, in the caller's transaction: the second is refused
// after the first ran. While that transaction runs, a second post of the record is refused (it would
// run the first statement again). How the transaction ends decides what the record may do then: a
// rollback takes back what ran, and the record posts whole; after a commit the part that ran is
// final, and the post stays refused until the record is cancelled; a cancel of the record ends the
// refusal, and a new record of the same key posts whole.
TEST_F(PlainPostFailures, APostCutShortInTheCallersTransactionIsRefusedUntilItsTransactionIsRolledBack)
{
    enum class End { Rollback, Commit, Cancel };
    struct Case {
        End end;
        int audit;  // rows of the first statement in the table at the end
        int rows;   // rows of the record
    };
    const Case cases[] = {
        {End::Rollback, 1, 1},
        {End::Commit, 2, 1},  // the committed part, then the new record's two statements
        {End::Cancel, 1, 1},  // rolled back after the cancel: only the new record's work stays
    };
    ds->SQLInsert().SetText(u"INSERT INTO audit VALUES (:id); INSERT INTO t0 VALUES (:id, :name)");
    ds->Options().SetStrictUpdate(false);  // the two statements count two rows
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.end));
        files.other.ExecSQL(u"DELETE FROM audit; DELETE FROM t0 WHERE id = 7");
        ds->Close();
        ds->Open();
        TDATransaction& transaction = *files.connection.UsedTransaction();
        transaction.StartTransaction();
        ds->Append();
        ds->FieldByName(u"id")->SetAsInteger(7);
        ds->FieldByName(u"name")->SetAsString(u"bad");
        const String first = ErrorOf<core::Exception>([&] { ds->Post(); });
        EXPECT_NE(first.find(u"refused"), String::npos) << core::ToUtf8(first);
        ASSERT_EQ(ds->State(), dsInsert);
        ds->FieldByName(u"name")->SetAsString(u"ok");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), PostCutShortOpen);
        EXPECT_EQ(ds->State(), dsInsert);
        switch (c.end) {
        case End::Rollback:
            transaction.Rollback();
            break;
        case End::Commit:
            transaction.Commit();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), PostPartlyCommitted);
            EXPECT_EQ(ds->State(), dsInsert);
            ds->Cancel();
            break;
        case End::Cancel:
            ds->Cancel();
            transaction.Rollback();
            break;
        }
        if (ds->State() != dsInsert) {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
            ds->FieldByName(u"name")->SetAsString(u"ok");
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM audit WHERE id = 7"), c.audit);
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t0 WHERE id = 7"), c.rows);
    }
}

// A post whose refresh after its statement fails (the refresh finds no row): the insert or update
// is in the table for good under auto-commit, so the post ends as one that wrote its record, and the
// refresh's failure reaches the caller. Nothing is left for a second post to write again.
TEST_F(PlainPostFailures, APostWhoseRefreshFailsAfterItsStatementRanEndsPosted)
{
    files.other.ExecSQL(u"CREATE TABLE t1 (id INT, name TEXT); INSERT INTO t1 VALUES (1, 'a1')");
    ds->SQL().SetText(u"SELECT id, name FROM t1 ORDER BY id");
    ds->SQLRefresh().SetText(u"SELECT id, name FROM t1 WHERE id = :id AND 0 = 1");
    ds->SetRefreshOptions({roAfterInsert, roAfterUpdate});
    for (const bool insert : {true, false}) {
        SCOPED_TRACE(insert ? "insert" : "update");
        ds->Close();
        ds->Open();
        if (insert) {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
        } else {
            ASSERT_TRUE(ds->Locate(u"id", Variant(1), {}));
            ds->Edit();
        }
        ds->FieldByName(u"name")->SetAsString(u"n");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"Refresh failed. Found 0 records");
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"n");
        const int id = insert ? 7 : 1;
        EXPECT_EQ(Rows(core::Format(u"SELECT COUNT(*) FROM t1 WHERE id = %d AND name = 'n'", {id}).c_str()), 1);
    }
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1"), 2);
}

// A cached change of two statements, applied in the caller's transaction, whose second statement is
// refused after the first ran: the retry is refused while that transaction runs, whichever holds the
// text (the dataset, the update object's text, the update object's command), and the first
// statement's work is never in the table twice.
TEST_F(PlainPostFailures, ACachedChangeCutShortInTheCallersTransactionIsNotSentAgain)
{
    enum class Holder { DataSet, ObjectText, ObjectCommand };
    const Char* text = u"INSERT INTO audit VALUES (:OLD_id); UPDATE t0 SET name = :name WHERE id = :OLD_id";
    for (const Holder holder : {Holder::DataSet, Holder::ObjectText, Holder::ObjectCommand}) {
        SCOPED_TRACE(int(holder));
        files.other.ExecSQL(u"DELETE FROM audit");
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(u"SELECT id, name FROM t0 ORDER BY id");
        ds->SetKeyFields(u"id");
        ds->Options().SetStrictUpdate(false);
        ds->SetCachedUpdates(true);
        TCustomDAUpdateSQL update;
        std::unique_ptr<TCustomDASQL> command;
        if (holder == Holder::DataSet) {
            ds->SQLUpdate().SetText(text);
        } else {
            if (holder == Holder::ObjectText) {
                update.ModifySQL().SetText(text);
            } else {
                command = files.connection.CreateSQL();
                command->SQL().SetText(text);
                update.SetModifyObject(command.get());
            }
            ds->SetUpdateObject(&update);
        }
        ds->Open();
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"bad");
        ds->Post();
        TDATransaction& transaction = *files.connection.UsedTransaction();
        transaction.StartTransaction();
        EXPECT_NE(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }).find(u"refused"), String::npos);
        const String retry = ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); });
        (void)ErrorOf<core::Exception>([&] { transaction.Commit(); });
        EXPECT_LE(Rows(u"SELECT COUNT(*) FROM audit WHERE id = 1"), 1) << "retry: " << core::ToUtf8(retry);
        ds->SetUpdateObject(nullptr);
        ds.reset();
    }
}

} // namespace
