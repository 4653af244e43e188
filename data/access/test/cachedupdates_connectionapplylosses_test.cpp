// The connection's apply whose transactions' starts are lost with the connection: a retry that
// starts a transaction again after a loss and ends it, a restart whose handler raises or frees what
// the apply holds, a second loss, a loss among several starts, a caller's transaction lost before
// the apply reaches it, and one a handler ended or began before the loss.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

// The apply begins the update transaction; the loss hits that start itself, with failover. The
// retry starts it again, sends both changes and commits: the transaction it began is ended, not
// left running as the caller's.
TEST(ConnectionApplyStartLost, ATransactionTheApplyBeganIsEndedAfterTheRetry)
{
    ConnectedRig rig;
    TRestorableScriptedDATransaction updates;
    updates.SetDefaultConnection(&rig.Connection);
    TUpdatingScriptedDataSet ds;
    ds.SetUpdateTransaction(&updates);
    OpenAndEditBoth(rig.Connection, rig.Transaction, ds, u"b");
    ASSERT_FALSE(updates.Active());
    rig.Connection.Options().SetLocalFailover(true);
    rig.Server->ClearLog();
    rig.Server->FailCall(1, sfFatal);  // the apply's start
    ASSERT_EQ(ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&ds}); }), u"no exception")
        << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_TRUE(LoggedExactly(*rig.Server, u"conn start")) << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_FALSE(updates.Active()) << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_FALSE(ds.UpdatesPending());
}

// Open began the running transaction (no caller's); the second update loses the connection and
// the retry starts the transaction again, whose start handler raises. The apply fails with that
// error; the transaction, if still running, is still Open's: not the caller's.
TEST(ConnectionApplyStartLost, ARestartWhoseHandlerRaisesKeepsTheTransactionNoCallers)
{
    ConnectedRig rig;
    TUpdatingScriptedDataSet ds;
    OpenAndEditBoth(rig.Connection, rig.Transaction, ds, u"b");
    ASSERT_TRUE(rig.Transaction.Active());
    ASSERT_FALSE(rig.Transaction.ExplicitlyStarted());
    rig.Connection.Options().SetLocalFailover(true);
    rig.Server->ClearLog();
    rig.Server->FailCall(2, sfFatal);
    bool raised = false;
    rig.Transaction.OnStart = [&](core::Object*) {
        if (!std::exchange(raised, true))
            throw core::Exception(u"start refused");
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&ds}); }), u"start refused")
        << core::ToUtf8(LogLine(*rig.Server));
    rig.Transaction.OnStart = nullptr;
    EXPECT_TRUE(raised);
    EXPECT_TRUE(ds.UpdatesPending());
    if (rig.Transaction.Active()) {
        EXPECT_FALSE(rig.Transaction.ExplicitlyStarted()) << core::ToUtf8(LogLine(*rig.Server));
    }
}

// Open began the running transaction; the loss comes twice (the second update, then the first
// update of the retry). The second retry still starts it as Open's, and all is sent once.
TEST(ConnectionApplyStartLost, ASecondLossRestartsTheTransactionAsOpensAgain)
{
    ConnectedRig rig;
    TUpdatingScriptedDataSet ds;
    OpenAndEditBoth(rig.Connection, rig.Transaction, ds, u"b");
    ASSERT_FALSE(rig.Transaction.ExplicitlyStarted());
    rig.Connection.Options().SetLocalFailover(true);
    rig.Server->ClearLog();
    // 1 update, 2 update (lost), 3 connect, 4 start, 5 update (lost), 6 connect, 7 start, 8, 9 updates
    rig.Server->FailCall(2, sfFatal);
    rig.Server->FailCall(5, sfFatal);
    ASSERT_EQ(ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&ds}); }), u"no exception")
        << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_TRUE(rig.Transaction.Active());
    EXPECT_FALSE(rig.Transaction.ExplicitlyStarted()) << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_FALSE(ds.UpdatesPending());
}

// The caller began the running transaction; the second update loses the connection and the retry
// starts the transaction again, whose start handler frees the transaction or the dataset. Freed
// transaction: the apply fails and the dataset keeps its changes. Freed dataset: the apply ends
// and the transaction stays the caller's.
TEST(ConnectionApplyStartLost, ARestartWhoseHandlerFreesWhatTheApplyHoldsStopsCleanly)
{
    enum Freed { fTransaction, fDataSet };
    const struct {
        const char* name;
        Freed freed;
        const char16_t* heard;
    } cases[] = {{"transaction", fTransaction, u"The transaction was freed during the apply"},
                 {"dataset", fDataSet, u"no exception"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedRig rig;
        auto updates = std::make_unique<TRestorableScriptedDATransaction>();
        updates->SetDefaultConnection(&rig.Connection);
        auto ds = std::make_unique<TUpdatingScriptedDataSet>();
        ds->SetUpdateTransaction(updates.get());
        OpenAndEditBoth(rig.Connection, rig.Transaction, *ds, u"b");
        updates->StartTransaction();
        rig.Connection.Options().SetLocalFailover(true);
        rig.Server->ClearLog();
        rig.Server->FailCall(2, sfFatal);
        bool ran = false;
        updates->OnStart = [&](core::Object*) {
            ran = true;
            if (c.freed == fTransaction)
                updates.reset();
            else
                ds.reset();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({ds.get()}); }), c.heard)
            << core::ToUtf8(LogLine(*rig.Server));
        EXPECT_TRUE(ran);
        if (updates) {
            updates->OnStart = nullptr;
            EXPECT_TRUE(updates->Active());
            EXPECT_TRUE(updates->ExplicitlyStarted());
        }
        if (ds) {
            EXPECT_TRUE(ds->UpdatesPending());
        }
    }
}

// On a server that runs one transaction at a time the apply begins the transaction; the second
// update loses the connection. The retry starts it again, sends both changes once more and commits.
TEST(ConnectionApplyStartLost, ARetryWithoutMultipleTransactionsSendsAllAgainAndCommits)
{
    auto server = std::make_shared<TScriptedServer>();
    RestorableOwnConnection<false> connection(server);
    connection.SetLoginPrompt(false);
    connection.Connect();
    TUpdatingScriptedDataSet ds;
    OpenAndEditBoth(connection, *connection.GetDefaultTransaction(), ds, u"b");
    TDATransaction& transaction = *connection.GetDefaultTransaction();
    connection.Options().SetLocalFailover(true);
    server->ClearLog();
    server->FailCall(4, sfFatal);  // the apply's start, its autocommit off, the first update, the second
    ASSERT_EQ(ErrorOf<core::Exception>([&] { connection.ApplyUpdates({&ds}); }), u"no exception")
        << core::ToUtf8(LogLine(*server));
    EXPECT_FALSE(ds.UpdatesPending());
    int sentAfterLoss = 0;
    bool reconnected = false, committed = false;
    for (const String& line : server->Log()) {
        reconnected = reconnected || line == u"conn connect";
        if (reconnected && line.find(u"UPDATE") != String::npos)
            ++sentAfterLoss;
        committed = committed || (reconnected && line == u"conn commit");
    }
    EXPECT_EQ(sentAfterLoss, 2) << core::ToUtf8(LogLine(*server));
    EXPECT_TRUE(committed) << core::ToUtf8(LogLine(*server));
    EXPECT_FALSE(transaction.Active()) << core::ToUtf8(LogLine(*server));
}

// Open began the running transaction; the second update loses the connection and the retry starts
// the transaction again as Open's. The report before that start raises, or starts the transaction
// itself (a plain start of the caller's). Either way a later plain start is the caller's: explicit.
TEST(ConnectionApplyStartLost, APlainStartAfterAStoppedRestartIsTheCallers)
{
    enum Act { aRaise, aStart };
    const struct {
        const char* name;
        Act act;
    } cases[] = {{"report raises", aRaise}, {"report starts it", aStart}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedRig rig;
        TUpdatingScriptedDataSet ds;
        OpenAndEditBoth(rig.Connection, rig.Transaction, ds, u"b");
        ASSERT_TRUE(rig.Transaction.Active());
        ASSERT_FALSE(rig.Transaction.ExplicitlyStarted());
        rig.Connection.Options().SetLocalFailover(true);
        rig.Server->ClearLog();
        rig.Server->FailCall(2, sfFatal);
        BeforeStart monitor;
        bool ran = false;
        String nested = u"not run";
        monitor.Before = [&] {
            if (std::exchange(ran, true))
                return;
            if (c.act == aRaise)
                throw core::Exception(u"report refused");
            nested = HeardFrom([&] { rig.Transaction.StartTransaction(); });
        };
        const String heard = ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&ds}); });
        monitor.Before = nullptr;
        EXPECT_TRUE(ran);
        if (rig.Transaction.Active()) {
            EXPECT_TRUE(rig.Transaction.ExplicitlyStarted())
                << core::ToUtf8(heard) << " / " << core::ToUtf8(nested) << " / " << core::ToUtf8(LogLine(*rig.Server));
            rig.Transaction.Rollback();
        }
        rig.Transaction.StartTransaction();
        EXPECT_TRUE(rig.Transaction.ExplicitlyStarted()) << core::ToUtf8(heard) << " / " << core::ToUtf8(nested);
        rig.Transaction.Rollback();
    }
}

// The apply begins both update transactions; the loss hits the second's start. The retry begins both
// again, sends each change once and ends both: neither is left running as the caller's.
TEST(ConnectionApplyStartLost, ALossAmongTheStartsBeginsAllAgainAndEndsThem)
{
    UpdatesThrough<2> rig({0, 1});
    rig.Server->ClearLog();
    rig.Server->FailCall(2, sfFatal);  // the second's start
    ASSERT_EQ(ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&rig.DataSets[0], &rig.DataSets[1]}); }),
              u"no exception")
        << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_FALSE(rig.First.Active()) << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_FALSE(rig.Second.Active()) << core::ToUtf8(LogLine(*rig.Server));
    EXPECT_FALSE(rig.DataSets[0].UpdatesPending());
    EXPECT_FALSE(rig.DataSets[1].UpdatesPending());
}

// Second runs as the caller's before the apply (begun by the caller, or by Open). First's report
// before its start writes in Second by a command, and First's start loses the connection: Second's
// work goes with it, so the failover does not restore it. The retry's pass must not take Second for
// one the apply began: either the apply fails for the lost work, or Second is left running as the
// caller's, marked as it was; never started and committed by the apply.
TEST(ConnectionApplyStartLost, ACallersTransactionLostBeforeItIsReachedStaysTheCallers)
{
    const struct {
        const char* name;
        bool explicitly;
    } cases[] = {{"the caller began it", true}, {"Open began it", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedRig rig;
        TRestorableScriptedDATransaction first;
        first.SetDefaultConnection(&rig.Connection);
        TUpdatingScriptedDataSet ds1;
        TUpdatingScriptedDataSet ds2;
        if (c.explicitly)
            rig.Transaction.StartTransaction();
        // Both read in the rig's transaction (Open begins it when the caller has not); ds2 updates in it.
        OpenAndEdit(rig, ds1, first);
        OpenAndEdit(rig, ds2, rig.Transaction);
        ASSERT_TRUE(rig.Transaction.Active());
        ASSERT_EQ(rig.Transaction.ExplicitlyStarted(), c.explicitly);
        rig.Connection.Options().SetLocalFailover(true);
        Runner writer(rig.Connection, rig.Transaction, true, u"UPDATE U SET NAME = 'x'");
        BeforeStart monitor;
        bool ran = false;
        String nested = u"not run";
        monitor.Before = [&] {
            if (std::exchange(ran, true))
                return;
            nested = HeardFrom([&] { writer.command->Execute(); });
            rig.Server->FailCall(1, sfFatal);  // First's start
        };
        rig.Server->ClearLog();
        const String heard = ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&ds1, &ds2}); });
        monitor.Before = nullptr;
        EXPECT_TRUE(ran);
        const String log = LogLine(*rig.Server);
        EXPECT_FALSE(first.Active()) << core::ToUtf8(log);
        if (heard == u"no exception") {
            EXPECT_TRUE(ds1.Active() && ds2.Active()) << core::ToUtf8(log);
            EXPECT_FALSE(ds1.UpdatesPending() || ds2.UpdatesPending()) << core::ToUtf8(log);
            EXPECT_TRUE(rig.Transaction.Active()) << core::ToUtf8(nested) << " / " << core::ToUtf8(log);
            if (rig.Transaction.Active()) {
                EXPECT_EQ(rig.Transaction.ExplicitlyStarted(), c.explicitly) << core::ToUtf8(log);
            }
        } else {
            // A failure sends nothing for good: what it reports pending was not committed.
            const std::string text = core::ToUtf8(log);
            EXPECT_EQ(text.find("commit", text.find("UPDATE T")), std::string::npos)
                << core::ToUtf8(heard) << " / " << text;
        }
        if (rig.Transaction.Active())
            rig.Transaction.Rollback();
    }
}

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
