// The connection's apply over a listed transaction that a handler of an earlier one's start ends
// before the connection's loss comes in that same start.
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

// Second runs as the caller's before the apply (begun by the caller). First's report before its start
// commits or rolls back Second (the handler ends it for good), and First's start then loses the
// connection. Second was not running when the loss came: the retry must treat it as the apply's own,
// as the pass does when no loss comes, and not restart it as the caller's and leave it running after
// the apply.
TEST(ConnectionApplyStartLost, ATransactionAHandlerEndedBeforeTheLossIsTheApplysOwn)
{
    const struct {
        const char* name;
        bool loss;
        bool commit;
    } cases[] = {{"commit, no loss", false, true},
                 {"commit, loss", true, true},
                 {"rollback, no loss", false, false},
                 {"rollback, loss", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdatesThrough<2> rig({0, 1});
        rig.Second.StartTransaction();
        bool ran = false;
        String nested = u"not run";
        rig.Monitor.Before = [&] {
            if (std::exchange(ran, true))
                return;
            nested = HeardFrom([&] { c.commit ? rig.Second.Commit() : rig.Second.Rollback(); });
            if (c.loss)
                rig.Server->FailCall(1, sfFatal);  // First's start
        };
        rig.Server->ClearLog();
        const String heard =
            ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&rig.DataSets[0], &rig.DataSets[1]}); });
        rig.Monitor.Before = nullptr;
        EXPECT_TRUE(ran);
        const String log = LogLine(*rig.Server);
        EXPECT_EQ(core::ToUtf8(log).find("disconnect") != std::string::npos, c.loss) << core::ToUtf8(log);
        EXPECT_EQ(heard, u"no exception") << core::ToUtf8(log);
        EXPECT_FALSE(rig.First.Active()) << core::ToUtf8(log);
        EXPECT_FALSE(rig.DataSets[0].UpdatesPending() || rig.DataSets[1].UpdatesPending()) << core::ToUtf8(log);
        // Ended by the handler, then begun and committed by the apply: nothing keeps it running.
        EXPECT_FALSE(rig.Second.Active()) << core::ToUtf8(nested) << " / " << core::ToUtf8(log);
        if (rig.Second.Active())
            rig.Second.Rollback();
    }
}

// Second is not running before the apply. First's report before its start begins Second (the
// handler's own, explicit), and First's start then loses the connection, which the failover
// restores Second over. The apply ends as it would with no loss: Second, begun by the handler before
// the pass reached it, is left running as the handler's, and nothing is left pending.
TEST(ConnectionApplyStartLost, ATransactionAHandlerBeganBeforeTheLossStaysTheHandlers)
{
    const struct {
        const char* name;
        bool loss;
    } cases[] = {{"no loss", false}, {"loss", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdatesThrough<2> rig({0, 1});
        bool ran = false;
        String nested = u"not run";
        rig.Monitor.Before = [&] {
            if (std::exchange(ran, true))
                return;
            nested = HeardFrom([&] { rig.Second.StartTransaction(); });
            if (c.loss)
                rig.Server->FailCall(1, sfFatal);  // First's start, after Second's
        };
        rig.Server->ClearLog();
        const String heard =
            ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&rig.DataSets[0], &rig.DataSets[1]}); });
        rig.Monitor.Before = nullptr;
        EXPECT_TRUE(ran);
        const String log = LogLine(*rig.Server);
        EXPECT_EQ(core::ToUtf8(log).find("disconnect") != std::string::npos, c.loss) << core::ToUtf8(log);
        EXPECT_EQ(heard, u"no exception") << core::ToUtf8(nested) << " / " << core::ToUtf8(log);
        EXPECT_FALSE(rig.First.Active()) << core::ToUtf8(log);
        EXPECT_FALSE(rig.DataSets[0].UpdatesPending() || rig.DataSets[1].UpdatesPending()) << core::ToUtf8(log);
        EXPECT_TRUE(rig.Second.Active()) << core::ToUtf8(nested) << " / " << core::ToUtf8(log);
        if (rig.Second.Active()) {
            EXPECT_TRUE(rig.Second.ExplicitlyStarted()) << core::ToUtf8(log);
            rig.Second.Rollback();
        }
    }
}
