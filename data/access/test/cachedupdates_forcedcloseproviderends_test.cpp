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
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

// A pessimistic edit's lock began the transaction, in which the application inserted a row; the
// monitor's report before each rollback raises. Whatever ends the lock (the cancel's unlock, the
// dataset's close or its free), the lock's transaction does not run on with nothing holding it: it
// is rolled back, the row with it. The refusal is swallowed as the unlock's failures are.
TEST_F(LockingRows, ARefusedRollbackOfTheLocksOwnTransactionStillEndsIt)
{
    for (const LockEndCase& c : kLockEnds) {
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
        const String heard = HeardEndingTheLock(ds, c.end);
        monitor.SetActive(false);
        EXPECT_EQ(heard, u"no exception");
        EXPECT_GE(refused, 1);
        EXPECT_FALSE(connection.GetDefaultTransaction()->Active());
        ExpectNoTransactionLeft(connection);
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    }
}

// A disconnect closes its transaction by the default action, and the server refuses that end with an
// error that leaves the connection alive (a constraint checked at commit), or fails it fatally. A
// refused end does not leave the server's transaction open with the lost work, unheard: it is rolled
// back there and the disconnect's caller hears the refusal. A fatal failure is taken as ended.
TEST(ForcedCloseProviderEnds, AnEndTheServerRefusedIsRolledBackThereAndHeard)
{
    const struct {
        const char* name;
        TCRTransactionAction action;
        TScriptedFault fault;
        const char16_t* heard;
        const char16_t* log;  // from the failed end on; the fatal's are the connection's own
    } cases[] = {
        {"a refused commit", taCommit, sfKeyViolation, u"Key violation",
         u"conn commit; conn rollback; conn disconnect; "},
        {"a refused rollback", taRollback, sfKeyViolation, u"Key violation",
         u"conn rollback; conn disconnect; "},
        {"a fatal commit", taCommit, sfFatal, nullptr, nullptr},
        {"a fatal rollback", taRollback, sfFatal, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        TScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        transaction.SetDefaultCloseAction(c.action);
        connection->Connect();
        transaction.StartTransaction();
        server->ClearLog();
        server->FailCall(1, c.fault);
        const String heard = HeardFrom([&] { connection->Disconnect(); });
        if (c.heard) {
            EXPECT_EQ(heard, c.heard);
        }
        if (c.log) {
            EXPECT_EQ(LogLine(*server), c.log);
        }
        EXPECT_FALSE(transaction.Active());
        EXPECT_FALSE(connection->Connected());
    }
}

// OnStart, told of the start a pessimistic edit's lock makes, ends that start, or ends it and starts
// another: the lock is refused either way, and the caller hears which.
TEST_F(LockingRows, ALockWhoseStartHandlerEndsOrRestartsItHearsWhich)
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
