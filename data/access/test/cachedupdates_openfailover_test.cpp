// The connection's apply that starts again a running transaction the lost connection ended: the
// restart is marked as the lost start was, so that a later failing apply treats it alike.
#include "data/access/components/daconnection.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

struct Case {
    const char* name;
    bool callerStarts;  // else Open began it, counted
};

// The running transaction holds the first of two updates when the second loses the connection, with
// failover: nothing may restore the lost start, so the apply's retry starts the transaction again and
// leaves it running. A later apply whose second statement the server refuses then takes back what it
// sent in a transaction no caller began, and leaves it alone in the caller's.
TEST(OpenTransactionFailover, ARetryRestartsARunningTransactionAsItWasBegun)
{
    const Case cases[] = {{"Open's", false}, {"the caller's", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedRig rig;
        TUpdatingScriptedDataSet ds;
        SetUpScriptedDataSet(rig.Connection, rig.Transaction, ds, 0);
        ds.Script().Rows = {{Variant(1), Variant(u"a1")}, {Variant(2), Variant(u"a2")}};
        ds.SetAutoCommit(true);
        if (c.callerStarts)
            rig.Transaction.StartTransaction();
        ds.Open();
        OneRowProcessed(ds, {stUpdate});
        // Outside disconnected mode Open leaves running the transaction it began.
        ASSERT_TRUE(rig.Transaction.Active());
        ASSERT_EQ(rig.Transaction.ExplicitlyStarted(), c.callerStarts);
        const auto editBoth = [&ds](const char16_t* Name) {
            for (int id : {1, 2}) {
                ASSERT_TRUE(ds.Locate(u"ID", Variant(id), {}));
                ds.Edit();
                ds.FieldByName(u"NAME")->SetAsString(String(Name) + String(id == 1 ? u"1" : u"2"));
                ds.Post();
            }
        };
        editBoth(u"b");
        rig.Connection.Options().SetLocalFailover(true);
        rig.Server->FailCall(2, sfFatal);
        ASSERT_EQ(ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&ds}); }), u"no exception")
            << core::ToUtf8(LogLine(*rig.Server));
        ASSERT_TRUE(LoggedExactly(*rig.Server, u"conn connect"));
        ASSERT_TRUE(rig.Transaction.Active());
        EXPECT_EQ(rig.Transaction.ExplicitlyStarted(), c.callerStarts);

        editBoth(u"c");
        rig.Server->ClearLog();
        rig.Server->FailCall(2, sfKeyViolation);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"Key violation");
        EXPECT_EQ(LoggedExactly(*rig.Server, u"conn rollback retaining"), !c.callerStarts)
            << core::ToUtf8(LogLine(*rig.Server));
        EXPECT_TRUE(rig.Transaction.Active());
    }
}

} // namespace
