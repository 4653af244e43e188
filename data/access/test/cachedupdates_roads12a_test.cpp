// A failover after a lock that read nothing, on servers with and without multiple transactions; a
// loss whose settle freed the dataset being applied, without failover or with a reconnect.
#include "data/access/components/daconnection.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/scripted.h"
#include "data/dataset/datasource.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The caller's transaction holds only a lock that read nothing; the next statement loses the
// connection, with failover. Nothing written went with the server's transaction: the failover
// starts it again and the statement runs in it, whether the server runs several transactions or one.
template <bool Multiple> void ExpectRestartAfterALockThatReadNothing()
{
    auto server = std::make_shared<TScriptedServer>();
    RestorableOwnConnection<Multiple> connection(server);
    connection.SetLoginPrompt(false);
    connection.Connect();
    connection.StartTransaction();
    TUpdatingScriptedDataSet ds;
    SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), ds, 0);
    ds.Script().Rows = {{core::Variant(1), core::Variant(u"a1")}};
    ds.SetLockMode(lmPessimistic);
    ds.SQLLock().SetText(u"SELECT ID FROM T WHERE ID = :OLD_ID FOR UPDATE");
    ds.Open();
    OneRowProcessed(ds, {stLock});
    ASSERT_EQ(ErrorOf<core::Exception>([&] { ds.Lock(); }), u"no exception");
    EXPECT_EQ(connection.GetDefaultTransaction()->UnCommitedStatementCount(), 0);
    connection.Options().SetLocalFailover(true);
    connection.OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
        Mode = rmReconnectExecute;
    };
    server->FailCall(1, sfFatal);
    const String error = ErrorOf<core::Exception>([&] { connection.ExecSQL(u"UPDATE U SET NAME = 'x'"); });
    EXPECT_EQ(error, u"no exception") << core::ToUtf8(LogLine(*server));
    EXPECT_TRUE(connection.InTransaction());
}

} // namespace

TEST(LockFailovers, AFailoverStartsAgainATransactionHoldingOnlyALockThatReadNothing)
{
    ExpectRestartAfterALockThatReadNothing<true>();
}

TEST(LockFailovers, AFailoverStartsAgainATransactionHoldingOnlyALockThatReadNothingWithoutMultipleTransactions)
{
    ExpectRestartAfterALockThatReadNothing<false>();
}

// A change of the dataset being applied is lost with the connection in the caller's transaction,
// which also held another dataset's insert; that dataset's data event frees the dataset being
// applied. Without failover, or with a failover whose handler asks for a reconnect, the caller hears
// of the loss, the transaction no longer runs, and the connection is left disconnected, or connected
// again and usable.
TEST(ErrorLoopDoor, ALossWhoseSettleFreedTheAppliedDataSetLeavesTheConnectionDisconnectedOrUsable)
{
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "the failover reconnects" : "no failover");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            TRestorableScriptedDATransaction transaction;
            TUpdatingScriptedDataSet held;
            auto applied = std::make_unique<TUpdatingScriptedDataSet>();
            connection.SetLoginPrompt(false);
            transaction.SetDefaultConnection(&connection);
            connection.Connect();
            SetUpScriptedDataSet(connection, transaction, held, 0);
            SetUpScriptedDataSet(connection, transaction, *applied, 1);
            TDataSource source;
            source.SetDataSet(&held);
            for (TUpdatingScriptedDataSet* ds : {&held, applied.get()}) {
                ds->Open();
                OneRowProcessed(*ds, {stInsert});
            }
            held.SetAutoCommit(false);
            Insert(held, 101, u"n");
            held.ApplyUpdates();
            ASSERT_TRUE(transaction.Active());
            applied->SetAutoCommit(false);
            Insert(*applied, 201, u"m");
            int calls = 0;
            source.OnDataChange = [&](TDataSource&, TField*) {
                if (++calls == 1)
                    applied.reset();
            };
            if (reconnect) {
                connection.Options().SetLocalFailover(true);
                connection.OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
                    Mode = rmReconnect;
                };
            }
            server->FailCall(1, sfFatal);
            TUpdatingScriptedDataSet* ds = applied.get();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }), u"Fatal error")
                << core::ToUtf8(LogLine(*server));
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(applied);
            EXPECT_FALSE(transaction.Active());
            source.SetDataSet(nullptr);
            if (reconnect)
                EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.ExecSQL(u"UPDATE U SET NAME = 'x'"); }),
                          u"no exception")
                    << core::ToUtf8(LogLine(*server));
            else
                EXPECT_FALSE(connection.Connected()) << core::ToUtf8(LogLine(*server));
        });
    }
}
