// A post whose handler leaves the record being posted (closes and opens the dataset and adds another,
// or cancels and adds another before the statement): what the table holds, what the dataset shows
// and what is written into the record the handler left.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/recordchange_fixture.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

class ReviewProbes : public RecordChangeFixture {
protected:
    // k: keyed by the database (id), on record 2; Locked: the application holds a lock on it.
    void OpenKeyed(bool Locked, const TRefreshOptions& Refresh = {})
    {
        files.other.ExecSQL(u"DROP TABLE IF EXISTS k;"
                            u"CREATE TABLE k (id INTEGER PRIMARY KEY, name TEXT);"
                            u"INSERT INTO k (id, name) VALUES (1, 'a1'), (2, 'a2')");
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(u"SELECT id, name FROM k ORDER BY id");
        ds->SetKeyFields(u"id");
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM k WHERE id = :OLD_id");
        ds->SetRefreshOptions(Refresh);
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        if (Locked)
            ds->Lock();
    }
    String Rows() { return Table(u"k"); }
    void EndAll()
    {
        ds->BeforeUpdateExecute = nullptr;
        ds->AfterUpdateExecute = nullptr;
        if (ds->State() == dsEdit || ds->State() == dsInsert)
            ErrorOf<core::Exception>([&] { ds->Cancel(); });
        ErrorOf<core::Exception>([&] { ds->UnLock(); });
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        if (transaction.Active())
            transaction.Commit();
        if (files.connection.InTransaction())
            files.connection.Commit();
    }
};

// The insert's handler, after the insert ran (no lock), closes and opens the dataset and adds a
// record of its own (id 20, "other"), then returns or raises. The insert's record went with the
// close: nothing of the insert (its key, a refresh of its row) is written into the handler's record,
// and the handler's record is not stored as posted while the table lacks it.
struct ReopenCase {
    const char* name;
    bool raises;
    bool refresh;
};

class ReviewProbesReopen : public ReviewProbes, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(ReviewProbesReopen, AnInsertWhoseHandlerReopensAndAddsLeavesTheHandlersRecordAlone)
{
    {
        const ReopenCase& c = GetParam();
        SCOPED_TRACE(c.name);
        OpenKeyed(false, c.refresh ? TRefreshOptions{roAfterInsert} : TRefreshOptions{});
        int calls = 0;
        String inner = u"-";
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stInsert) || ++calls != 1)
                return;
            inner = ErrorOf<core::Exception>([&] {
                d.Close();
                d.Open();
                d.Append();
                d.FieldByName(u"id")->SetAsInteger(20);
                d.FieldByName(u"name")->SetAsString(u"other");
            });
            if (c.raises)
                throw core::Exception(u"refused by the handler");
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Append();
            ds->FieldByName(u"name")->SetAsString(u"mine");
            ds->Post();
        });
        ds->AfterUpdateExecute = nullptr;
        SCOPED_TRACE("handler: " + core::ToUtf8(inner) + "; post: " + core::ToUtf8(heard));
        EXPECT_EQ(Rows(), u"1:a1,2:a2,3:mine");
        if (ds->State() == dsInsert) {
            EXPECT_EQ(ds->FieldByName(u"id")->AsString(), u"20") << "the handler's record";
            EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other");
        } else {
            EXPECT_EQ(Shown(), Rows()) << "a record shown that the table lacks";
        }
        EndAll();
        ds.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ReviewProbesReopen,
                         ::testing::Values(ReopenCase{"returns", false, false}, ReopenCase{"raises", true, false},
                                           ReopenCase{"returns_refresh", false, true},
                                           ReopenCase{"raises_refresh", true, true}),
                         [](const ::testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

// The update's handler, after the update ran, closes and opens the dataset and adds a record whose
// key names an existing row (1), then raises. The update's record went with the close: its refresh
// does not read a row into the handler's record.
TEST_F(ReviewProbes, AnUpdateWhoseHandlerReopensAndAddsLeavesTheHandlersRecordAlone)
{
    OpenKeyed(false, TRefreshOptions{roAfterUpdate});
    int calls = 0;
    String inner = u"-";
    ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stUpdate) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            d.Close();
            d.Open();
            d.Append();
            d.FieldByName(u"id")->SetAsInteger(1);
            d.FieldByName(u"name")->SetAsString(u"other");
        });
        throw core::Exception(u"refused by the handler");
    };
    const String heard = ErrorOf<core::Exception>([&] {
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"e2");
        ds->Post();
    });
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + "; post: " + core::ToUtf8(heard));
    EXPECT_EQ(Rows(), u"1:a1,2:e2");
    if (ds->State() == dsInsert) {
        EXPECT_EQ(ds->FieldByName(u"id")->AsString(), u"1") << "the handler's record";
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other");
    } else {
        EXPECT_EQ(Shown(), Rows());
    }
    EndAll();
}

// The insert's BeforeUpdateExecute cancels the record and adds another ("other"); the statement runs
// with the parameters it was given ("mine"). Under the lock its AfterUpdateExecute takes the work
// back; without one it returns. Nothing of the first record is written into the handler's, and the
// dataset does not show as saved what the table lacks.
class ReviewProbesBefore : public ReviewProbes, public ::testing::WithParamInterface<bool> {};

TEST_P(ReviewProbesBefore, AnInsertWhoseBeforeHandlerCancelsAndAddsLeavesTheHandlersRecordAlone)
{
    {
        const bool locked = GetParam();
        SCOPED_TRACE(locked ? "under a lock, taken back" : "no lock");
        OpenKeyed(locked);
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int before = 0;
        String inner = u"-";
        ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stInsert) || ++before != 1)
                return;
            inner = ErrorOf<core::Exception>([&] {
                d.Cancel();
                d.Append();
                d.FieldByName(u"name")->SetAsString(u"other");
            });
        };
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (locked && Types.Contains(stInsert) && transaction.Active())
                transaction.Rollback();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Append();
            ds->FieldByName(u"name")->SetAsString(u"mine");
            ds->Post();
        });
        ds->BeforeUpdateExecute = nullptr;
        ds->AfterUpdateExecute = nullptr;
        SCOPED_TRACE("handler: " + core::ToUtf8(inner) + "; post: " + core::ToUtf8(heard));
        const String rows = Rows();
        if (ds->State() == dsInsert) {
            EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other") << "the handler's record";
        } else {
            EXPECT_EQ(Shown(), rows) << "a record shown that the table lacks";
        }
        EndAll();
        ds.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ReviewProbesBefore, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "locked" : "unlocked");
                         });

} // namespace

namespace {

// Under the lock, the change's AfterUpdateExecute takes the lock's work back and sets a field of the
// record being posted ("fixed"), before or after its rollback: the post fails as taken back, and the
// handler's value stays in the record, so that the post repeated writes it.
struct HandlerSetCase {
    const char* name;
    bool update;
    bool setFirst;
};

class ReviewProbesHandlerSet : public ReviewProbes, public ::testing::WithParamInterface<HandlerSetCase> {};

TEST_P(ReviewProbesHandlerSet, AChangeTakenBackKeepsAValueItsHandlerSet)
{
    const HandlerSetCase& c = GetParam();
    OpenKeyed(true);
    TDATransaction& transaction = *ds->UsedUpdateTransaction();
    int calls = 0;
    String inner = u"-";
    ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(c.update ? stUpdate : stInsert) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            if (!c.setFirst)
                transaction.Rollback();
            d.FieldByName(u"name")->SetAsString(u"fixed");
            if (c.setFirst)
                transaction.Rollback();
        });
    };
    const String heard = ErrorOf<core::Exception>([&] {
        if (c.update)
            ds->Edit();
        else
            ds->Append();
        ds->FieldByName(u"name")->SetAsString(u"mine");
        ds->Post();
    });
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + "; post: " + core::ToUtf8(heard));
    ASSERT_EQ(inner, u"no exception");
    EXPECT_EQ(heard, String(ChangeTakenBackWithLock));
    ASSERT_EQ(ds->State(), c.update ? dsEdit : dsInsert);
    EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"fixed") << "the handler's value";
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    EndAll();
    EXPECT_EQ(Rows(), c.update ? u"1:a1,2:fixed" : u"1:a1,2:a2,3:fixed");
}

INSTANTIATE_TEST_SUITE_P(Roads, ReviewProbesHandlerSet,
                         ::testing::Values(HandlerSetCase{"insert_set_then_rollback", false, true},
                                           HandlerSetCase{"insert_rollback_then_set", false, false},
                                           HandlerSetCase{"update_set_then_rollback", true, true},
                                           HandlerSetCase{"update_rollback_then_set", true, false}),
                         [](const ::testing::TestParamInfo<HandlerSetCase>& info) { return std::string(info.param.name); });

// Under the lock, the update's BeforeUpdateExecute cancels the edit, moves to record 1 and edits it
// ("other"); the AfterUpdateExecute takes the lock's work back. Nothing of record 2's edit is written
// into record 1's.
TEST_F(ReviewProbes, AnUpdateWhoseBeforeHandlerEditsAnotherRecordKeepsThatRecordsValues)
{
    OpenKeyed(true);
    TDATransaction& transaction = *ds->UsedUpdateTransaction();
    int before = 0;
    String inner = u"-";
    ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stUpdate) || ++before != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            d.Cancel();
            d.First();
            d.Edit();
            d.FieldByName(u"name")->SetAsString(u"other");
        });
    };
    ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (Types.Contains(stUpdate) && transaction.Active())
            transaction.Rollback();
    };
    const String heard = ErrorOf<core::Exception>([&] {
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"mine");
        ds->Post();
    });
    ds->BeforeUpdateExecute = nullptr;
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + "; post: " + core::ToUtf8(heard));
    if (ds->State() == dsEdit && ds->FieldByName(u"id")->AsInteger() == 1) {
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other");
    }
    EndAll();
    EXPECT_EQ(Shown(), Rows());
}

} // namespace
