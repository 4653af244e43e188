// A cached detail whose apply's handler moves the master to another group: the detail's records are
// read again under the walk.
#include "core/convert.h"
#include "data/access/test/masterdetail_fixture.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

using DetailWalk = MasterDetailBase;

// The detail caches changes of items 1 and 2 (group 10); a handler of the first change's statement
// moves the master to order 3 (group 20), in server mode (the detail runs again) and in local mode
// (the detail filters again). Whatever the apply answers, a change the table lacks is never shown
// saved with nothing pending.
TEST_F(DetailWalk, AHandlerOfTheDetailsApplyThatMovesTheMaster)
{
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local" : "server");
        connection.ExecSQL(u"UPDATE ITEMS SET QTY = ITEM_ID");
        Link(u"GRP", u"GRP", local);
        detail.SetKeyFields(u"ITEM_ID");
        detail.SetCachedUpdates(true);
        master.Open();
        detail.Open();
        MoveMasterTo(1);
        ASSERT_EQ(Items(), u"1,2");
        for (const int id : {1, 2}) {
            ASSERT_TRUE(detail.Locate(u"ITEM_ID", Variant(id), {}));
            detail.Edit();
            detail.FieldByName(u"QTY")->SetAsInteger(90 + id);
            detail.Post();
        }
        int calls = 0;
        detail.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (++calls == 1)
                MoveMasterTo(3);
        };
        const String said = ErrorOf<core::Exception>([&] { detail.ApplyUpdates(); });
        detail.BeforeUpdateExecute = nullptr;
        const bool pending = detail.Active() && detail.UpdatesPending();
        TCountingDataSet check;
        check.SetConnection(&connection);
        check.SQL().SetText(u"SELECT group_concat(ITEM_ID || ':' || QTY, ',') AS R FROM (SELECT * FROM ITEMS ORDER BY ITEM_ID)");
        check.Open();
        const String rows = check.Fields().Fields(0)->AsString();
        check.Close();
        const bool bothSaved = rows.find(u"1:91") != String::npos && rows.find(u"2:92") != String::npos;
        EXPECT_TRUE(bothSaved || said != u"no exception" || pending);
        detail.Close();
        master.Close();
        detail.SetMasterSource(nullptr);
    }
}

} // namespace
