// A dataset whose close stopped half-way, and an open after it.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

// A close raised half-way (a data source's handler of the state change, or a handler of the lock's
// rollback in the close) and the caller heard it. The dataset says it is closed; no close is under
// way any more: an open opens it with its rows, and a close after that closes it.
TEST_F(LockingRows, AnOpenAfterACloseThatRaisedHalfWayOpensTheDataSet)
{
    enum Raiser { rStateChange, rLockRollback };
    const struct {
        const char* name;
        Raiser raiser;
    } cases[] = {{"state change", rStateChange}, {"lock's rollback", rLockRollback}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            auto ds = std::make_unique<TSQLiteDADataSet>();
            OpenLocking(*ds, lmPessimistic, *link);
            TDataSource source;
            source.SetDataSet(ds.get());
            bool raise = true;
            source.OnStateChange = [&](TDataSource&) {
                if (c.raiser == rStateChange && raise && !ds->Active()) {
                    raise = false;
                    throw core::Exception(u"state change refused");
                }
            };
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (c.raiser == rLockRollback && raise && Flag == tfTransact && Text.rfind(u"Rollback", 0) == 0) {
                    raise = false;
                    throw core::Exception(u"rollback report refused");
                }
            };
            if (c.raiser == rLockRollback)
                ds->Lock();
            const String closed = HeardFrom([&] { ds->Close(); });
            monitor.OnSQL = nullptr;
            source.OnStateChange = nullptr;
            EXPECT_FALSE(raise) << "the handler never ran";
            if (c.raiser == rStateChange)
                EXPECT_EQ(closed, u"state change refused");
            EXPECT_FALSE(ds->Active());
            const String opened = HeardFrom([&] { ds->Open(); });
            EXPECT_EQ(opened, u"no exception") << core::ToUtf8(opened);
            EXPECT_TRUE(ds->Active());
            if (ds->Active()) {
                EXPECT_EQ(ds->RecordCount(), 2);
                ds->Close();
                EXPECT_FALSE(ds->Active());
            }
            if (link->InTransaction())
                link->Rollback();
            source.SetDataSet(nullptr);
            ds.reset();
            link.reset();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}
