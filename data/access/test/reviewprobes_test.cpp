// A change whose handler begins and ends a record of its own on the way, or ends the change's edit
// before its statement: what the table holds, what the dataset shows, what is left open, and what
// the same call does again.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/dasql.h"
#include "data/access/components/daupdatesql.h"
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
    // t0 on record 2, with a lock statement; the lock mode, and the application's lock when Locked.
    void OpenT0(TLockMode Mode, bool Locked)
    {
        NewDataSet();
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        ds->SetLockMode(Mode);
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        if (Locked)
            ds->Lock();
    }
    bool AnyTransaction()
    {
        return ds->UsedUpdateTransaction()->Active() || files.connection.InTransaction();
    }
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

struct DeleteCase {
    const char* name;
    TLockMode mode;
    bool locked;
};

class ReviewProbesDelete : public ReviewProbes, public ::testing::WithParamInterface<DeleteCase> {};

// A delete's BeforeUpdateExecute inserts a record and cancels it: the dataset is back on the record
// being deleted, in browse, and no record of the handler's is left. The delete goes on: the row is
// gone from the table and from the dataset, and success is reported.
TEST_P(ReviewProbesDelete, ADeleteWhoseHandlerInsertsAndCancelsGoesOn)
{
    const DeleteCase& c = GetParam();
    OpenT0(c.mode, c.locked);
    int calls = 0;
    String inner = u"-";
    String onRecord = u"-";
    ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stDelete) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            d.Insert();
            d.Cancel();
        });
        onRecord = d.FieldByName(u"id")->AsString();
    };
    const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
    ds->BeforeUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", on record " + core::ToUtf8(onRecord));
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(onRecord, u"2");
    EXPECT_EQ(heard, u"no exception");
    const String shownNow = Shown();
    EndAll();
    EXPECT_EQ(Table(), u"1:a1,3:a3");
    EXPECT_EQ(shownNow, Table()) << "the dataset shows what the table does not hold";
}

INSTANTIATE_TEST_SUITE_P(Roads, ReviewProbesDelete,
                         ::testing::Values(DeleteCase{"no_lock", lmNone, false},
                                           DeleteCase{"optimistic", lmOptimistic, false},
                                           DeleteCase{"pessimistic", lmPessimistic, false},
                                           DeleteCase{"application_lock", lmNone, true}),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

struct LockLeftCase {
    const char* name;
    bool after;    // the lock's AfterUpdateExecute, else its BeforeUpdateExecute
    bool appends;  // the handler adds a record of its own after its cancel
};

class ReviewProbesLockLeft : public ReviewProbes, public ::testing::WithParamInterface<LockLeftCase> {};

// Under an optimistic lock the post locks its record first; the lock's handler cancels the edit
// (and adds a record of its own). The record being posted was left before the update ran: the
// update does not run, the table keeps a2, the post stops with a clear error, and what the dataset
// shows is what the table holds; a record the handler added keeps its values.
TEST_P(ReviewProbesLockLeft, AnEditWhoseLockHandlerLeavesTheRecordStopsBeforeTheUpdate)
{
    const LockLeftCase& c = GetParam();
    files.other.ExecSQL(u"CREATE TRIGGER counted AFTER UPDATE ON t0 BEGIN INSERT INTO audit VALUES (OLD.id); END");
    OpenT0(lmOptimistic, false);
    int calls = 0;
    String inner = u"-";
    const auto leave = [&](TDataSet& d, TStatementTypes Types) {
        if (!Types.Contains(stLock) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            d.Cancel();
            if (c.appends) {
                d.Append();
                d.FieldByName(u"id")->SetAsInteger(20);
                d.FieldByName(u"name")->SetAsString(u"other");
            }
        });
    };
    if (c.after)
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) { leave(d, Types); };
    else
        ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) { leave(d, Types); };
    const String heard = ErrorOf<core::Exception>([&] {
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"e2");
        ds->Post();
    });
    ds->BeforeUpdateExecute = nullptr;
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", post: " + core::ToUtf8(heard));
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3") << "the update of the record left ran";
    EXPECT_EQ(files.FileValue(u"SELECT count(*) FROM audit").AsInteger(), 0) << "an update ran";
    EXPECT_EQ(heard, String(RecordLeftOnRoad));
    if (c.appends) {
        EXPECT_EQ(ds->State(), dsInsert);
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    }
    const String shownNow = Shown();
    EndAll();
    EXPECT_EQ(shownNow, Table()) << "the dataset shows what the table does not hold";
    EXPECT_FALSE(AnyTransaction());
}

INSTANTIATE_TEST_SUITE_P(Roads, ReviewProbesLockLeft,
                         ::testing::Values(LockLeftCase{"before_cancel", false, false},
                                           LockLeftCase{"after_cancel", true, false},
                                           LockLeftCase{"before_cancel_append", false, true},
                                           LockLeftCase{"after_cancel_append", true, true}),
                         [](const ::testing::TestParamInfo<LockLeftCase>& info) { return std::string(info.param.name); });

// A delete's AfterUpdateExecute, once the delete ran (no lock: it is final), inserts a record of its
// own. Sound: the insert is refused as an edit is while a change is sent and the delete goes on, or
// the delete is kept; either way, once the handler's record is cancelled, the dataset shows what the
// table holds.
TEST_F(ReviewProbes, ADeleteWhoseAfterHandlerInsertsStillShowsWhatTheTableHolds)
{
    OpenT0(lmNone, false);
    int calls = 0;
    String inner = u"-";
    ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stDelete) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] { d.Insert(); });
    };
    const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", delete: " + core::ToUtf8(heard));
    if (ds->State() == dsInsert)
        ds->Cancel();
    const String shownNow = Shown();
    EndAll();
    EXPECT_EQ(Table(), u"1:a1,3:a3");
    EXPECT_EQ(shownNow, Table()) << "the dataset shows a row the table lost";
}

// Under a lock (optimistic, or the application's), the update's AfterUpdateExecute closes and opens
// the dataset and adds a record of its own. Whatever became of the update, nothing of the post is
// left open once the handler's record is posted, and the dataset shows what the table holds.
TEST_F(ReviewProbes, ALockedUpdateWhoseHandlerReopensAndAddsLeavesTableAndDataSetAlike)
{
    for (const bool application : {false, true}) {
        SCOPED_TRACE(application ? "the application's lock" : "optimistic lock");
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        OpenT0(application ? lmNone : lmOptimistic, application);
        int calls = 0;
        String inner = u"-";
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stUpdate) || ++calls != 1)
                return;
            inner = ErrorOf<core::Exception>([&] {
                d.Close();
                d.Open();
                d.Append();
                d.FieldByName(u"id")->SetAsInteger(20);
                d.FieldByName(u"name")->SetAsString(u"other");
            });
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"e2");
            ds->Post();
        });
        ds->AfterUpdateExecute = nullptr;
        SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", post: " + core::ToUtf8(heard));
        EXPECT_EQ(inner, u"no exception");
        String again = u"-";
        if (ds->State() == dsInsert)
            again = ErrorOf<core::Exception>([&] { ds->Post(); });
        EXPECT_EQ(again, u"no exception");
        const String shownNow = Shown();
        EndAll();
        EXPECT_FALSE(AnyTransaction());
        EXPECT_EQ(shownNow, Table()) << "the dataset shows what the table does not hold";
        EXPECT_NE(Table().find(u"20:other"), String::npos);
    }
}

} // namespace
