// A lock's start and what ends it: a start whose handler raises once the start ran, a lock kept
// after its commit failed; a dataset's moves whose fetch stops, its close count and its cancel.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The monitor, active; After runs in its report after a transaction's start.
class StartReported : public TTestSQLMonitor {
public:
    StartReported() { SetActive(true); }
    std::function<void()> After;

protected:
    void InternalTRStart(core::Object* Obj, bool BeforeEvent, uint32_t& MessageID) override
    {
        TTestSQLMonitor::InternalTRStart(Obj, BeforeEvent, MessageID);
        if (!BeforeEvent && After)
            After();
    }
};

class LockStarts : public SQLiteRowsAndEmpty {
protected:
    // Over t0, outside cached updates, its lock a statement of its own; open.
    void OpenLocking(TSQLiteDADataSet& DataSet, TLockMode Mode)
    {
        SetUpSQLiteDataSet(connection, DataSet, 0);
        DataSet.SetCachedUpdates(false);
        DataSet.SetLockMode(Mode);
        DataSet.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        DataSet.Open();
    }
    TDATransaction& Transaction() { return *connection.GetDefaultTransaction(); }
};

} // namespace

// The lock begins its own transaction; the start runs, then its handler (OnStart, or the monitor's
// report after the start) raises while the dataset lives. The caller hears the handler, and no
// transaction is left running that nothing holds: a later lock starts afresh and its unlock ends it.
TEST_F(LockStarts, AStartHandlerThatRaisesLeavesNoTransactionTheLockBegan)
{
    enum Road { rEdit, rLock, rPost, rDelete };
    const struct {
        const char* name;
        Road road;
        bool monitor;  // the monitor's report raises, not OnStart
    } cases[] = {
        {"pessimistic edit, OnStart", rEdit, false},
        {"pessimistic edit, the monitor's report", rEdit, true},
        {"Lock, OnStart", rLock, false},
        {"Lock, the monitor's report", rLock, true},
        {"optimistic post, OnStart", rPost, false},
        {"optimistic delete, the monitor's report", rDelete, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLiteDADataSet ds;
        OpenLocking(ds, c.road == rEdit ? lmPessimistic : c.road == rLock ? lmNone : lmOptimistic);
        if (c.road == rPost) {
            ds.Edit();
            ds.Fields().Fields(1)->SetAsString(u"x");
        }
        bool armed = true;
        const auto raise = [&] {
            if (std::exchange(armed, false))
                throw core::Exception(u"refused");
        };
        StartReported monitor;
        if (c.monitor)
            monitor.After = raise;
        else
            Transaction().OnStart = [&](core::Object*) { raise(); };
        const String heard = HeardFrom([&] {
            switch (c.road) {
            case rEdit: ds.Edit(); break;
            case rLock: ds.Lock(); break;
            case rPost: ds.Post(); break;
            case rDelete: ds.Delete(); break;
            }
        });
        monitor.After = nullptr;
        Transaction().OnStart = nullptr;
        EXPECT_FALSE(armed);
        EXPECT_EQ(heard, u"refused");
        const bool running = connection.InTransaction();
        EXPECT_FALSE(running);
        if (ds.State() != dsBrowse)
            ds.Cancel();
        // The next lock is the application's one, and its unlock leaves nothing running.
        ds.Lock();
        ds.UnLock();
        EXPECT_FALSE(connection.InTransaction());
        if (connection.InTransaction())
            connection.Rollback();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    }
}
