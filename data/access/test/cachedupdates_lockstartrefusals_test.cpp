// A lock's start refused on the way: its handler raises, ends the start or ends it and starts another,
// and the rollback that takes the failed start back is refused or frees the dataset. The lock fails
// and leaves no transaction running that it began, nor anything its start wrote.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

using LockStartRefusals = LockingRows;

} // namespace

// A lock (the edit's under a pessimistic lock, the application's Lock) begins a transaction of its
// own whose OnStart raises; the dataset stays. The lock fails, and leaves no transaction running that
// it began and nobody will end; the next lock holds.
TEST_F(LockStartRefusals, ALockWhoseStartHandlerRaisesLeavesNoTransactionItBegan)
{
    for (const bool edit : {true, false}) {
        SCOPED_TRACE(edit ? "the edit's lock" : "the application's lock");
        TSQLiteDADataSet dataSet;
        SetUpSQLiteDataSet(connection, dataSet, 0);
        dataSet.SetCachedUpdates(false);
        dataSet.SetLockMode(edit ? lmPessimistic : lmNone);
        dataSet.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        dataSet.Open();
        TDATransaction& transaction = *connection.GetDefaultTransaction();
        bool raise = true;
        transaction.OnStart = [&](core::Object*) {
            if (std::exchange(raise, false))
                throw core::Exception(u"refused");
        };
        const auto lock = [&] {
            if (edit)
                dataSet.Edit();
            else
                dataSet.Lock();
        };
        EXPECT_EQ(HeardFrom(lock), u"refused");
        transaction.OnStart = nullptr;
        EXPECT_FALSE(transaction.Active());
        EXPECT_FALSE(connection.InTransaction());
        if (connection.InTransaction())
            connection.Rollback();
        EXPECT_EQ(HeardFrom(lock), u"no exception");
        if (edit)
            dataSet.Cancel();
        else
            dataSet.UnLock();
        EXPECT_FALSE(connection.InTransaction());
    }
}

// OnStart, told of the start a pessimistic edit's lock makes, ends that start, or ends it and starts
// another: the lock is refused either way, and the caller hears which.
TEST_F(LockStartRefusals, ALockWhoseStartHandlerEndsOrRestartsItHearsWhich)
{
    const struct {
        const char* name;
        bool restarts;
        const char16_t* heard;
    } cases[] = {
        {"ended", false, u"Can't perform operation on inactive transaction"},
        {"started again", true, u"The transaction was started again by a handler of its start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ds = OpenLocking(lmPessimistic);
        TDATransaction& transaction = *connection.GetDefaultTransaction();
        bool armed = true;
        transaction.OnStart = [&](core::Object*) {
            if (!std::exchange(armed, false))
                return;
            transaction.Commit();
            if (c.restarts)
                transaction.StartTransaction();
        };
        EXPECT_EQ(HeardFrom([&] { ds->Edit(); }), c.heard);
        transaction.OnStart = nullptr;
        EXPECT_FALSE(armed);
        if (transaction.Active())
            transaction.Rollback();
    }
}

// A pessimistic edit's lock begins its own transaction, whose default close action is commit. OnStart
// writes a row and raises; the rollback that takes the failed start back is refused (the monitor's
// report before it raises). Nothing of the failed start is kept: the transaction ends by a rollback
// (reported once more), without committing the handler's row.
TEST_F(LockStartRefusals, ALockWhoseStartRaisesAndWhoseRollbackIsRefusedCommitsNothing)
{
    for (const RefusedRollbacks& Case : kRefusedRollbacks)
    Isolated([&] {
        TSQLiteDADataSet ds;
        OpenLocking(ds, lmPessimistic);
        ExpectRefusedStartEnds(connection, Case, [&] { ds.Edit(); });
        EXPECT_EQ(Table(0), u"1:a1,2:a2") << Case.name;
    });
}

// A pessimistic edit's lock begins a transaction of its own: a start that raises, whose rollback is
// refused and whose ending rollback's report frees the dataset, keeps nothing.
TEST_F(LockStartRefusals, ALockWhoseStartRaisesAndWhoseEndingRollbacksHandlerFreesTheDataSetKeepsNothing)
{
    Isolated([&] {
        std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic);
        ExpectRefusedStartEndedWhenItsRollbackFreesTheDataSet(connection, ds, [&] { ds->Edit(); });
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}
