// The connection's apply over two update transactions whose starts' handlers start, end or free the
// other.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

// Two datasets update through transactions First and Second; First's start handler starts or ends
// Second. The apply ends what it began and keeps what the caller (the handler) began: Second,
// started by the handler, is left running; Second, ended by the handler and begun again by the
// apply, is ended.
TEST(ConnectionApplyOtherStart, TheApplyEndsOnlyTheTransactionsItBegan)
{
    enum Act { aStart, aEnd };
    const struct {
        const char* name;
        Act act;
        bool secondRunningBefore;
        bool secondRunningAfter;
    } cases[] = {{"handler starts the other", aStart, false, true},
                 {"handler ends the other", aEnd, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdatesThrough<2> rig({0, 1});
        rig.Connection.Options().SetLocalFailover(false);
        if (c.secondRunningBefore)
            rig.Second.StartTransaction();
        bool ran = false;
        rig.First.OnStart = [&](core::Object*) {
            if (std::exchange(ran, true))
                return;
            if (c.act == aStart)
                rig.Second.StartTransaction();
            else
                rig.Second.Commit();
        };
        rig.Server->ClearLog();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&rig.DataSets[0], &rig.DataSets[1]}); }),
                  u"no exception")
            << core::ToUtf8(LogLine(*rig.Server));
        rig.First.OnStart = nullptr;
        EXPECT_TRUE(ran);
        EXPECT_FALSE(rig.First.Active());
        EXPECT_EQ(rig.Second.Active(), c.secondRunningAfter) << core::ToUtf8(LogLine(*rig.Server));
        if (c.secondRunningAfter && rig.Second.Active()) {
            EXPECT_TRUE(rig.Second.ExplicitlyStarted());
        }
        EXPECT_FALSE(rig.DataSets[0].UpdatesPending());
        EXPECT_FALSE(rig.DataSets[1].UpdatesPending());
        if (rig.Second.Active())
            rig.Second.Rollback();
    }
}

// First's start handler frees Second, listed too. The apply fails for that, rolls back what it
// began and leaves both datasets' changes pending.
TEST(ConnectionApplyOtherStart, AHandlerFreeingAnotherListedTransactionFailsTheApply)
{
    ConnectedRig rig;
    TRestorableScriptedDATransaction first;
    first.SetDefaultConnection(&rig.Connection);
    auto second = std::make_unique<TRestorableScriptedDATransaction>();
    second->SetDefaultConnection(&rig.Connection);
    TUpdatingScriptedDataSet ds1;
    TUpdatingScriptedDataSet ds2;
    OpenAndEdit(rig, ds1, first);
    OpenAndEdit(rig, ds2, *second);
    first.OnStart = [&](core::Object*) { second.reset(); };
    rig.Server->ClearLog();
    EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&ds1, &ds2}); }),
              u"The transaction was freed during the apply")
        << core::ToUtf8(LogLine(*rig.Server));
    first.OnStart = nullptr;
    EXPECT_FALSE(second);
    EXPECT_FALSE(first.Active()) << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_TRUE(ds1.UpdatesPending());
}
