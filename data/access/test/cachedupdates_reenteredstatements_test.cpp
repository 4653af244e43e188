// Handlers that re-enter or free what a dataset's statement runs on: a second update statement run
// from a handler of the first, a dataset freed during its own lock.
#include "data/access/components/dadataset.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// Tables t0 and t1, each holding (1, 'a1') and (2, 'a2').
class LeftRoads : public TwoStatementInserts {};

} // namespace

// The lock's statement fails; the connection's error handler, called while that statement still
// runs on its component, refreshes the record (a second update statement, which ends before the
// first) and then frees the dataset: the lock's component outlives the dataset until that
// statement's frames are done, and the caller hears the lock's failure.
TEST_F(LeftRoads, AStatementRunFromAnotherStatementsHandlerLeavesTheOuterOneGuarded)
{
    for (const bool innerFails : {false, true}) {
        SCOPED_TRACE(innerFails ? "the inner statement fails" : "the inner statement runs");
        Isolated([&] {
            auto owned = std::make_unique<TSQLiteDADataSet>();
            TSQLiteDADataSet* dataSet = owned.get();
            SetUpSQLiteDataSet(connection, *dataSet, 0);
            dataSet->SetCachedUpdates(false);
            dataSet->SQLLock().SetText(u"SELECT id FROM nowhere WHERE id = :OLD_id");
            dataSet->SQLRefresh().SetText(innerFails ? u"SELECT id, name FROM nowhere WHERE id = :id"
                                                     : u"SELECT id, name FROM t0 WHERE id = :id");
            dataSet->Open();
            int calls = 0;
            connection.OnError = [&](core::Object*, const EDAError&, bool&) {
                if (calls++)
                    return;
                try {
                    dataSet->RefreshRecord();
                } catch (const core::Exception&) {
                    // The refresh's own failure is the handler's to settle.
                }
                owned.reset();
            };
            const String heard = ErrorOf<core::Exception>([&] { dataSet->Lock(); });
            connection.OnError = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(heard, String(u"no such table: nowhere"));
            EXPECT_FALSE(owned);
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(Table(0), String(u"1:a1,2:a2"));
        });
    }
}

// A lock under auto-commit begins its own transaction, and in the caller's transaction sets a
// savepoint; a handler of that start or savepoint (the monitor's report of it) frees the dataset, and
// may raise. The lock stops there: the caller hears a silent abort or what the handler raised, and
// no transaction the lock began is left running on the connection.
TEST_F(LeftRoads, ADataSetFreedByItsLocksTransactionStartStopsThereWithNoTransactionLeft)
{
    enum Action { aLock, aEdit, aDelete };
    struct Case {
        const char* name;
        Action action;
        bool raise;
        bool running;  // the lock comes inside the caller's transaction, at a savepoint
        const char16_t* heard;
    };
    const Case cases[] = {
        {"lock", aLock, false, false, u"Operation aborted"},
        {"lock, the handler raises", aLock, true, false, u"handler failed"},
        {"edit", aEdit, false, false, u"Operation aborted"},
        {"delete, the handler raises", aDelete, true, false, u"handler failed"},
        {"lock at a savepoint", aLock, false, true, u"Operation aborted"},
        {"edit at a savepoint, the handler raises", aEdit, true, true, u"handler failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto owned = std::make_unique<TSQLiteDADataSet>();
            TSQLiteDADataSet* dataSet = owned.get();
            SetUpSQLiteDataSet(connection, *dataSet, 0);
            dataSet->SetCachedUpdates(false);
            dataSet->SetLockMode(c.action == aLock ? lmNone : lmPessimistic);
            dataSet->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            dataSet->Open();
            if (c.running)
                connection.StartTransaction();
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            int calls = 0;
            monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
                if (Flag != tfTransact || calls++)
                    return;
                owned.reset();
                if (c.raise)
                    throw core::Exception(u"handler failed");
            };
            const String heard = ErrorOf<core::Exception>([&] {
                switch (c.action) {
                case aLock: dataSet->Lock(); break;
                case aEdit: dataSet->Edit(); break;
                case aDelete: dataSet->Delete(); break;
                }
            });
            monitor.OnSQL = nullptr;
            EXPECT_GE(calls, 1);
            EXPECT_EQ(heard, String(c.heard));
            EXPECT_FALSE(owned);
            // The caller's transaction stays the caller's.
            EXPECT_EQ(connection.InTransaction(), c.running);
            if (c.running)
                connection.Rollback();
            EXPECT_EQ(Table(0), String(u"1:a1,2:a2"));
        });
    }
}
