// Ends refused on the way: a lock's rollback refused by its handler, a forced close whose provider
// end the server refused, a start handler that started the transaction again.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// Whether Text, a monitor's transaction report, is a rollback's before it runs.
bool RollbackReport(const String& Text, TDATraceFlag Flag)
{
    return Flag == tfTransact && Text.rfind(u"Rollback", 0) == 0;
}

} // namespace

// A pessimistic edit's lock began the transaction, in which the application inserted a row; the
// monitor's report before each rollback raises. Whatever ends the lock (the cancel's unlock, the
// dataset's close or its free), the lock's transaction does not run on with nothing holding it: it
// is rolled back, the row with it. The refusal is swallowed as the unlock's failures are.
TEST_F(LockingRows, ARefusedRollbackOfTheLocksOwnTransactionStillEndsIt)
{
    enum End { eCancel, eClose, eFree };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"cancel", eCancel}, {"close", eClose}, {"free", eFree}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ds = OpenLocking(lmPessimistic);
        ds->Edit();
        ASSERT_TRUE(connection.InTransaction());
        connection.ExecSQL(u"INSERT INTO t0 (id, name) VALUES (9, 'h')");
        int refused = 0;
        HookedMonitor monitor([&](core::Object*, const String& Text, TDATraceFlag Flag) {
            if (RollbackReport(Text, Flag)) {
                ++refused;
                throw core::Exception(u"refused");
            }
        });
        const String heard = HeardFrom([&] {
            switch (c.end) {
            case eCancel: ds->Cancel(); break;
            case eClose: ds->Close(); break;
            case eFree: ds.reset(); break;
            }
        });
        monitor.SetActive(false);
        EXPECT_EQ(heard, u"no exception");
        EXPECT_GE(refused, 1);
        const bool running = connection.InTransaction();
        EXPECT_FALSE(running);
        EXPECT_FALSE(connection.GetDefaultTransaction()->Active());
        if (running)
            connection.Rollback();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    }
}
