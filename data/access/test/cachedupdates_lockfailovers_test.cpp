// A failover after a lock that read nothing, on servers with and without multiple transactions.
#include "data/access/components/daconnection.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/scripted.h"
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
    OpenScriptedLocking(connection, *connection.GetDefaultTransaction(), ds);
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
