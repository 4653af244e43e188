// A record's change that fails after some or all of its statements ran, sent outside cached updates
// (a post, a delete) or applied from the cache in the caller's transaction through the dataset's text
// or the update object's text or command: what the dataset shows, and what a repeated call writes,
// agree with the table.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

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

// A delete whose statement ran under auto-commit and whose AfterUpdateExecute then raised: the row is
// gone from the table for good. The dataset then no longer shows it, or deletes it again quietly; it
// never keeps a record that no delete can remove.
TEST_F(PlainPostFailures, ADeleteWhoseHandlerRaisesAfterItsStatementRanLeavesNoRecordThatCannotGo)
{
    ds->Open();
    ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
    int calls = 0;
    ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
        if (++calls == 1)
            throw core::Exception(u"handler failed");
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Delete(); }), u"handler failed");
    ASSERT_EQ(Rows(u"SELECT COUNT(*) FROM t0 WHERE id = 2"), 0);  // final under auto-commit
    if (ds->Locate(u"id", Variant(2), {})) {
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Delete(); }), u"no exception")
            << "the dataset shows a row the table lost, and cannot delete it";
    }
}

// A post whose insert text is two statements, in the caller's transaction: the second is refused
// after the first ran. The user mends the value and posts again, and the caller commits: each
// statement's work is in the table once (or the repeated post is refused).
TEST_F(PlainPostFailures, APostCutShortInTheCallersTransactionIsNotWrittenTwiceByItsRepeat)
{
    ds->SQLInsert().SetText(u"INSERT INTO audit VALUES (:id); INSERT INTO t0 VALUES (:id, :name)");
    ds->Options().SetStrictUpdate(false);  // the two statements count two rows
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
    const String second = ErrorOf<core::Exception>([&] { ds->Post(); });
    const String committed = ErrorOf<core::Exception>([&] {
        if (transaction.Active())
            transaction.Commit();
    });
    EXPECT_EQ(committed, u"no exception");
    if (second == u"no exception") {
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t0 WHERE id = 7"), 1);
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM audit WHERE id = 7"), 1) << "the repeated post wrote its first statement again";
    }
}

// An insert posted under auto-commit whose refresh after the insert fails (it finds no row): the
// insert is in the table for good. The post ends as written, or a repeated post does not write
// the row again.
TEST_F(PlainPostFailures, AnInsertWhoseRefreshFailsAfterItRanIsNotWrittenTwiceByItsRepeat)
{
    files.other.ExecSQL(u"CREATE TABLE t1 (id INT, name TEXT)");
    ds->SQL().SetText(u"SELECT id, name FROM t1 ORDER BY id");
    ds->SQLRefresh().SetText(u"SELECT id, name FROM t1 WHERE id = :id AND 0 = 1");
    ds->SetRefreshOptions({roAfterInsert});
    ds->Open();
    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(7);
    ds->FieldByName(u"name")->SetAsString(u"n");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"Refresh failed. Found 0 records");
    ASSERT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 7"), 1);  // final under auto-commit
    const String repeated = ErrorOf<core::Exception>([&] {
        if (ds->State() == dsInsert)
            ds->Post();
    });
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 7"), 1) << "repeated post: " << core::ToUtf8(repeated);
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
