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

} // namespace
