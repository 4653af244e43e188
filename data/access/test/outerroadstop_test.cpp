// A post of a dataset from a handler of another's post: a handler of the inner post's statement (in a
// transaction the caller runs) or of its filter that frees the outer dataset leaves no change
// reported done that the table lacks, no row written twice, and table and dataset alike.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/recordchange_fixture.h"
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

// Its tests keep a table t1 of their own, without a key, made fresh for each case.
class OuterRoadStop : public RecordChangeFixture {};

} // namespace

// A post of dataset Y outside cached updates runs from a handler of dataset X's post, in a transaction
// the caller runs; the AfterUpdateExecute of Y's own statement frees X. What ran of Y stays in that
// transaction, which Y's cancel does not take back. Whatever Y's post then reports, the application's
// usual answers (post the record again, or cancel it) and the caller's commit leave the table and the
// dataset alike, the row written once.
TEST_F(OuterRoadStop, AnOuterRoadsStopAfterAStatementTheCallersTransactionHoldsLeavesTableAndDataSetAlike)
{
    for (const bool inTransaction : {true, false})
    for (const bool insert : {true, false})
        for (const bool repost : {true, false}) {
            SCOPED_TRACE(std::string(inTransaction ? "the caller's transaction, " : "auto-commit, ") + (insert ? "insert, " : "update, ") + (repost ? "posted again" : "cancelled"));
            files.other.ExecSQL(u"DROP TABLE IF EXISTS t1; CREATE TABLE t1 (id INT, name TEXT);"
                                u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
            ds = std::make_unique<TSQLiteDADataSet>();
            ds->SetConnection(&files.connection);
            ds->SQL().SetText(u"SELECT id, name FROM t1 ORDER BY id");
            ds->SetKeyFields(u"id");
            ds->Open();
            TDATransaction& transaction = *files.connection.UsedTransaction();
            if (inTransaction)
                transaction.StartTransaction();
            if (insert) {
                ds->Append();
                ds->FieldByName(u"id")->SetAsInteger(7);
            } else {
                ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
                ds->Edit();
            }
            ds->FieldByName(u"name")->SetAsString(u"x");
            auto outer = std::make_unique<TSQLiteDADataSet>();
            outer->SetConnection(&files.connection);
            outer->SQL().SetText(u"SELECT id FROM t1 WHERE id < 0");
            outer->Open();
            outer->Append();
            outer->BeforePost = [&](TDataSet&) { ds->Post(); };
            int calls = 0;
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if ((Types.Contains(stInsert) || Types.Contains(stUpdate)) && ++calls == 1)
                    outer.reset();
            };
            const String heard = ErrorOf<core::Exception>([&] { outer->Post(); });
            ds->AfterUpdateExecute = nullptr;
            EXPECT_EQ(calls, 1);
            const TDataSetState left = ds->State();
            String after = u"-";
            if (left == dsInsert || left == dsEdit)
                after = ErrorOf<core::Exception>([&] {
                    if (repost)
                        ds->Post();
                    else
                        ds->Cancel();
                });
            if (transaction.Active())
                transaction.Commit();
            const String table = files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t1").AsString();
            String shown;
            for (ds->First(); !ds->Eof(); ds->Next())
                shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" +
                         ds->FieldByName(u"name")->AsString();
            EXPECT_EQ(shown, table) << "state after the outer post: " << int(left) << "; heard: " << core::ToUtf8(heard)
                                    << "; then: " << core::ToUtf8(after);
            EXPECT_EQ(files.FileValue(u"SELECT COUNT(*) FROM t1").AsInteger(), insert ? 3 : 2);
        }
}

// The same road through the dataset's filter: a database dataset's post, whose record the store kept
// once its statement ran, while its filter, deciding on that record, frees the dataset of an outer
// road. The filter frees it once the table holds the record (under auto-commit), or once the post's
// AfterUpdateExecute told that the statement ran (under auto-commit, in the caller's transaction and
// under a pessimistic lock). The post ends as written, and the application's usual answers (post
// again, or cancel) and the commit write no row twice and leave the table and the dataset alike. Each
// case keeps a table of its own, fresh.
TEST_F(OuterRoadStop, AnOuterRoadsStopInTheFilterAfterTheStatementEndsThePostAsWritten)
{
    enum class Mode { AutoCommit, CallersTransaction, PessimisticLock };
    enum class Frees { OnceInTheTable, OnceRan };
    struct Case {
        const char* name;
        Mode mode;
        Frees frees;
    };
    for (const Case& c : {Case{"auto-commit, once in the table", Mode::AutoCommit, Frees::OnceInTheTable},
                          Case{"auto-commit, once ran", Mode::AutoCommit, Frees::OnceRan},
                          Case{"the caller's transaction, once ran", Mode::CallersTransaction, Frees::OnceRan},
                          Case{"pessimistic lock, once ran", Mode::PessimisticLock, Frees::OnceRan}})
        for (const bool insert : {true, false})
            for (const bool repost : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (insert ? ", insert, " : ", update, ") +
                             (repost ? "posted again" : "cancelled"));
                TSQLiteFileConnections db;
                db.ConnectBoth(u"CREATE TABLE t1 (id INT, name TEXT); INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
                auto dataset = std::make_unique<TSQLiteDADataSet>();
                dataset->SetConnection(&db.connection);
                dataset->SQL().SetText(u"SELECT id, name FROM t1 ORDER BY id");
                dataset->SetKeyFields(u"id");
                if (c.mode == Mode::PessimisticLock)
                    dataset->SetLockMode(lmPessimistic);
                dataset->Open();
                TDATransaction& transaction = *db.connection.UsedTransaction();
                if (c.mode == Mode::CallersTransaction)
                    transaction.StartTransaction();
                auto outer = std::make_unique<TSQLiteDADataSet>();
                outer->SetConnection(&db.connection);
                outer->SQL().SetText(u"SELECT id FROM t1 WHERE id < 0");
                outer->Open();
                outer->Append();
                outer->BeforePost = [&](TDataSet&) { dataset->Post(); };
                bool ran = false;
                if (c.frees == Frees::OnceRan)
                    dataset->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                        ran = ran || Types.Contains(stInsert) || Types.Contains(stUpdate);
                    };
                int frees = 0;
                dataset->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
                    Accept = true;
                    if (!outer || d.FieldByName(u"name")->AsString() != u"x")
                        return;
                    // Once the statement wrote the record (an edit's record is also decided on before).
                    const bool written = c.frees == Frees::OnceRan
                                             ? ran
                                             : db.FileValue(u"SELECT COUNT(*) FROM t1 WHERE name = 'x'").AsInteger() == 1;
                    if (written) {
                        ++frees;
                        outer.reset();
                    }
                });
                dataset->SetFiltered(true);
                if (insert) {
                    dataset->Append();
                    dataset->FieldByName(u"id")->SetAsInteger(7);
                } else {
                    ASSERT_TRUE(dataset->Locate(u"id", Variant(2), {}));
                    dataset->Edit();
                }
                dataset->FieldByName(u"name")->SetAsString(u"x");
                const String heard = ErrorOf<core::Exception>([&] { outer->Post(); });
                EXPECT_EQ(frees, 1);
                const TDataSetState left = dataset->State();
                EXPECT_EQ(int(left), int(dsBrowse)) << core::ToUtf8(heard);
                String after = u"-";
                if (left == dsInsert || left == dsEdit)
                    after = ErrorOf<core::Exception>([&] {
                        if (repost)
                            dataset->Post();
                        else
                            dataset->Cancel();
                    });
                dataset->SetOnFilterRecord(nullptr);
                dataset->AfterUpdateExecute = nullptr;
                if (transaction.Active())
                    transaction.Commit();
                const String table = db.FileValue(u"SELECT group_concat(id || ':' || name) FROM t1").AsString();
                String shown;
                for (dataset->First(); !dataset->Eof(); dataset->Next())
                    shown += (shown.empty() ? u"" : u",") + dataset->FieldByName(u"id")->AsString() + u":" +
                             dataset->FieldByName(u"name")->AsString();
                EXPECT_EQ(shown, table) << "heard: " << core::ToUtf8(heard) << "; then: " << core::ToUtf8(after);
                EXPECT_EQ(table, insert ? u"1:a1,2:a2,7:x" : u"1:a1,2:x");
                dataset.reset();
            }
}
