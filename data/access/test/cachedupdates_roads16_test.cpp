// The connection's apply over a running update transaction that the connection's loss reaches before
// the apply's first pass does.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

// Second runs as the caller's before the apply (begun by the caller, or by Open). First's report
// before its start writes in Second by a command, and First's start loses the connection: Second's
// work goes with it, so the failover does not restore it. The retry's pass must not take Second for
// one the apply began: either the apply fails for the lost work, or Second is left running as the
// caller's, marked as it was; never started and committed by the apply.
TEST(ConnectionApplyStartLost, ACallersTransactionLostBeforeItIsReachedStaysTheCallers)
{
    const struct {
        const char* name;
        bool explicitly;
    } cases[] = {{"the caller began it", true}, {"Open began it", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedRig rig;
        TRestorableScriptedDATransaction first;
        first.SetDefaultConnection(&rig.Connection);
        TUpdatingScriptedDataSet ds1;
        TUpdatingScriptedDataSet ds2;
        if (c.explicitly)
            rig.Transaction.StartTransaction();
        // Both read in the rig's transaction (Open begins it when the caller has not); ds2 updates in it.
        OpenAndEdit(rig, ds1, first);
        OpenAndEdit(rig, ds2, rig.Transaction);
        ASSERT_TRUE(rig.Transaction.Active());
        ASSERT_EQ(rig.Transaction.ExplicitlyStarted(), c.explicitly);
        rig.Connection.Options().SetLocalFailover(true);
        Runner writer(rig.Connection, rig.Transaction, true, u"UPDATE U SET NAME = 'x'");
        BeforeStart monitor;
        bool ran = false;
        String nested = u"not run";
        monitor.Before = [&] {
            if (std::exchange(ran, true))
                return;
            nested = HeardFrom([&] { writer.command->Execute(); });
            rig.Server->FailCall(1, sfFatal);  // First's start
        };
        rig.Server->ClearLog();
        const String heard = ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&ds1, &ds2}); });
        monitor.Before = nullptr;
        EXPECT_TRUE(ran);
        const String log = LogLine(*rig.Server);
        EXPECT_FALSE(first.Active()) << core::ToUtf8(log);
        if (heard == u"no exception") {
            EXPECT_TRUE(ds1.Active() && ds2.Active()) << core::ToUtf8(log);
            EXPECT_FALSE(ds1.UpdatesPending() || ds2.UpdatesPending()) << core::ToUtf8(log);
            EXPECT_TRUE(rig.Transaction.Active()) << core::ToUtf8(nested) << " / " << core::ToUtf8(log);
            if (rig.Transaction.Active()) {
                EXPECT_EQ(rig.Transaction.ExplicitlyStarted(), c.explicitly) << core::ToUtf8(log);
            }
        } else {
            // A failure sends nothing for good: what it reports pending was not committed.
            const std::string text = core::ToUtf8(log);
            EXPECT_EQ(text.find("commit", text.find("UPDATE T")), std::string::npos)
                << core::ToUtf8(heard) << " / " << text;
        }
        if (rig.Transaction.Active())
            rig.Transaction.Rollback();
    }
}
