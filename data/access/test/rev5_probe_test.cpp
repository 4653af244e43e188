// Probes of the database dataset's post whose record the store kept once its statement ran, when its
// filter, deciding on that record, frees the dataset of an outer road: in the caller's transaction
// and under a pessimistic lock as well as under auto-commit.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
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

// Nests one post inside another on a single connection: the outer dataset's BeforePost posts the
// inner one, whose filter then destroys the outer dataset while its Post is still on the call
// stack. AfterUpdateExecute raises a flag that holds the filter back until the inner INSERT or
// UPDATE has run. Twelve rounds, three modes by insert or update by repost or cancel, each build
// their own files and datasets. Each round ends by comparing the rows the dataset shows with those
// in the table.
TEST(Rev5AccessProbe, AnOuterRoadsStopInTheFilterAfterTheStatementLeavesTableAndDataSetAlike)
{
    enum class Mode { AutoCommit, CallersTransaction, PessimisticLock };
    for (const Mode mode : {Mode::AutoCommit, Mode::CallersTransaction, Mode::PessimisticLock})
        for (const bool insert : {true, false})
            for (const bool repost : {true, false}) {
                SCOPED_TRACE("mode " + std::to_string(int(mode)) + (insert ? ", insert, " : ", update, ") +
                             (repost ? "posted again" : "cancelled"));
                TSQLiteFileConnections files;
                files.ConnectBoth(u"CREATE TABLE t1 (id INT, name TEXT); INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
                auto ds = std::make_unique<TSQLiteDADataSet>();
                ds->SetConnection(&files.connection);
                ds->SQL().SetText(u"SELECT id, name FROM t1 ORDER BY id");
                ds->SetKeyFields(u"id");
                if (mode == Mode::PessimisticLock)
                    ds->SetLockMode(lmPessimistic);
                ds->Open();
                TDATransaction& transaction = *files.connection.UsedTransaction();
                if (mode == Mode::CallersTransaction)
                    transaction.StartTransaction();
                auto outer = std::make_unique<TSQLiteDADataSet>();
                outer->SetConnection(&files.connection);
                // No row has a negative id, so this dataset opens empty; the Append below puts it
                // in insert state, giving its Post a record to send and so a BeforePost to raise.
                outer->SQL().SetText(u"SELECT id FROM t1 WHERE id < 0");
                outer->Open();
                outer->Append();
                outer->BeforePost = [&](TDataSet&) { ds->Post(); };
                bool ran = false;
                ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    // Once set, the flag stays set, so a later statement of another type cannot
                    // clear it before the filter looks.
                    ran = ran || Types.Contains(stInsert) || Types.Contains(stUpdate);
                };
                int frees = 0;
                ds->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
                    Accept = true;
                    // The filter may also run while the record is being edited, when name is
                    // already x but nothing has been sent; ran rules that out. Testing outer keeps
                    // the free to one, as reset leaves it null.
                    if (ran && outer && d.FieldByName(u"name")->AsString() == u"x") {
                        ++frees;
                        outer.reset();
                    }
                });
                ds->SetFiltered(true);
                if (insert) {
                    ds->Append();
                    // 7 is above both ids in the table, so the new row belongs last under ORDER BY
                    // id, where Append puts it.
                    ds->FieldByName(u"id")->SetAsInteger(7);
                } else {
                    ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
                    ds->Edit();
                }
                ds->FieldByName(u"name")->SetAsString(u"x");
                const String heard = ErrorOf<core::Exception>([&] { outer->Post(); });
                EXPECT_EQ(frees, 1);
                const TDataSetState left = ds->State();
                EXPECT_EQ(int(left), int(dsBrowse)) << core::ToUtf8(heard);
                String after = u"-";
                // Repost and cancel differ only here, when the stop left the record open; after
                // dsBrowse this is skipped and after stays "-".
                if (left == dsInsert || left == dsEdit)
                    after = ErrorOf<core::Exception>([&] {
                        if (repost)
                            ds->Post();
                        else
                            ds->Cancel();
                    });
                ds->SetOnFilterRecord(nullptr);
                ds->AfterUpdateExecute = nullptr;
                // In the caller's transaction the row is not final until this commit, so it must
                // come before the table is read.
                if (transaction.Active())
                    transaction.Commit();
                const String table = files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t1").AsString();
                String shown;
                // Builds the same id:name list, comma separated, that group_concat returns, so the
                // two compare as plain strings.
                for (ds->First(); !ds->Eof(); ds->Next())
                    shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" +
                             ds->FieldByName(u"name")->AsString();
                EXPECT_EQ(shown, table) << "heard: " << core::ToUtf8(heard) << "; then: " << core::ToUtf8(after);
                EXPECT_EQ(table, insert ? u"1:a1,2:a2,7:x" : u"1:a1,2:x");
                ds.reset();
            }
}
