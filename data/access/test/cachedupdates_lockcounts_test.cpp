// A lock that read nothing gives back only the count its own statement raised; refused ends of a
// lock's own transaction.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The caller started the connection's transaction and ran Work statements in it; a pessimistic
// lock that reads nothing then runs, in that transaction (Own false) or in one of the dataset's own
// (Own true). The application's statements stay counted: the lock gives back its own count only.
template <bool Multiple> void ExpectTheApplicationsCountKept(int Work, bool Own, bool Disconnected)
{
    auto server = std::make_shared<TScriptedServer>();
    RestorableOwnConnection<Multiple> connection(server);
    connection.SetLoginPrompt(false);
    connection.Options().SetDisconnectedMode(Disconnected);
    connection.Connect();
    connection.StartTransaction();
    for (int i = 0; i < Work; ++i)
        connection.ExecSQL(u"UPDATE U SET NAME = 'x'");
    TDATransaction* running = connection.GetDefaultTransaction();
    const int32_t before = running->UnCommitedStatementCount();
    TScriptedDATransaction own;
    own.SetDefaultConnection(&connection);
    TUpdatingScriptedDataSet ds;
    OpenScriptedLocking(connection, Own ? own : *running, ds);
    const String heard = ErrorOf<core::Exception>([&] { ds.Lock(); });
    EXPECT_EQ(heard, u"no exception");
    EXPECT_EQ(running->UnCommitedStatementCount(), before);
    if (own.Active()) {
        EXPECT_EQ(own.UnCommitedStatementCount(), 0);
    }
    ds.Close();
    if (own.Active())
        own.Rollback();
}

} // namespace

TEST(LockCount, ALockThatReadNothingKeepsTheApplicationsCount)
{
    const struct {
        const char* name;
        bool multiple;
        int work;
        bool own;
        bool disconnected;
    } cases[] = {
        {"one transaction, work 1", false, 1, false, false},
        {"one transaction, work 2", false, 2, false, false},
        {"several, work 1", true, 1, false, false},
        {"one transaction, own lock transaction", false, 1, true, false},
        {"several, own lock transaction", true, 1, true, false},
        {"one transaction, disconnected mode", false, 1, false, true},
        {"several, disconnected mode", true, 1, false, true},
        {"one transaction, own lock transaction, disconnected mode", false, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.multiple)
            ExpectTheApplicationsCountKept<true>(c.work, c.own, c.disconnected);
        else
            ExpectTheApplicationsCountKept<false>(c.work, c.own, c.disconnected);
    }
}

// A connection freed, or a transaction freed, while the transaction runs; the server refuses the
// close's commit with an error that leaves the connection alive. A free hears nothing: the refusal
// stays inside, and the server's transaction is rolled back, not left open.
TEST(ForcedCloseProviderEnds, ARefusedCommitUnderAFreeIsRolledBackAndNotHeard)
{
    enum Freed { fConnection, fTransaction };
    const struct {
        const char* name;
        Freed freed;
    } cases[] = {{"connection freed", fConnection}, {"transaction freed", fTransaction}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        auto transaction = std::make_unique<TScriptedDATransaction>();
        transaction->SetDefaultConnection(connection.get());
        transaction->SetDefaultCloseAction(taCommit);
        connection->Connect();
        transaction->StartTransaction();
        server->ClearLog();
        server->FailCall(1, sfKeyViolation);
        const String heard = HeardFrom([&] {
            if (c.freed == fConnection)
                connection.reset();
            else
                transaction.reset();
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_NE(LogLine(*server).find(u"conn rollback"), String::npos) << core::ToUtf8(LogLine(*server));
        if (transaction) {
            EXPECT_FALSE(transaction->Active());
        }
        transaction.reset();
        connection.reset();
    }
}

// A lock began the transaction; the server refuses the unlock's rollback with an error that leaves
// the connection alive, or loses the connection. The unlock hears nothing, and the lock's
// transaction ends either way.
TEST(LockRelease, AnUnlockTheServerRefusedEndsTheLocksTransaction)
{
    const struct {
        const char* name;
        TScriptedFault fault;
    } cases[] = {{"refused", sfKeyViolation}, {"lost", sfFatal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        TScriptedDATransaction transaction;
        TUpdatingScriptedDataSet ds;
        connection->Connect();
        OpenScriptedLocking(*connection, transaction, ds);
        ASSERT_EQ(ErrorOf<core::Exception>([&] { ds.Lock(); }), u"no exception");
        ASSERT_TRUE(transaction.Active());
        server->ClearLog();
        server->FailCall(1, c.fault);
        const String heard = HeardFrom([&] { ds.UnLock(); });
        EXPECT_EQ(heard, u"no exception") << core::ToUtf8(LogLine(*server));
        EXPECT_FALSE(transaction.Active());
    }
}

// A pessimistic edit's lock began the transaction; the handler of the unlock's rollback starts the
// transaction again and inserts a row, then raises. The start is the handler's: the unlock (a cancel,
// the dataset's close or its free) hears nothing and leaves it running, its row with it.
TEST_F(LockingRows, AnUnlockLeavesAStartItsRollbacksHandlerBegan)
{
    for (const LockEndCase& c : kLockEnds) {
        SCOPED_TRACE(c.name);
        auto ds = OpenLocking(lmPessimistic);
        ds->Edit();
        TDATransaction& transaction = *connection.GetDefaultTransaction();
        ASSERT_TRUE(transaction.Active());
        int calls = 0;
        transaction.OnRollback = [&](core::Object*) {
            if (calls++ > 0)
                return;
            transaction.StartTransaction();
            connection.ExecSQL(u"INSERT INTO t0 (id, name) VALUES (9, 'h')");
            throw core::Exception(u"refused");
        };
        const String heard = HeardEndingTheLock(ds, c.end);
        transaction.OnRollback = nullptr;
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(transaction.Active());
        if (transaction.Active())
            transaction.Commit();
        EXPECT_EQ(Table(0), u"1:a1,2:a2,9:h");
        connection.ExecSQL(u"DELETE FROM t0 WHERE id = 9");
    }
}
