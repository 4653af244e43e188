// The connection's apply whose retry starts a transaction again after a loss, and a close whose
// cursor's end opens the dataset again.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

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

// In disconnected mode the close's end of its cursor's use disconnects; a handler of the disconnect
// opens the dataset again while it is being freed. The free leaves no use behind: the connection is
// disconnected and the rows are as they were.
TEST_F(SQLiteRowsAndEmpty, AFreeWhoseDisconnectReopensTheDataSetLeavesNoUse)
{
    Isolated([&] {
        auto link = std::make_unique<TSQLiteDAConnection>();
        link->SetLoginPrompt(false);
        link->SetServer(file.FileName());
        link->Options().SetDisconnectedMode(true);
        auto ds = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(*link, *ds, 0);
        ds->SetCachedUpdates(false);
        ds->SetFetchAll(false);
        ds->SetFetchRows(1);
        ds->Open();
        ASSERT_TRUE(link->Connected());
        String heard = u"not run";
        TSQLiteDADataSet* freed = ds.get();
        link->AfterDisconnect = [&](TCustomConnection&) {
            if (heard == u"not run")
                heard = HeardFrom([&] { freed->Open(); });
        };
        ds.reset();
        link->AfterDisconnect = nullptr;
        EXPECT_NE(heard, u"not run") << "the handler never ran";
        EXPECT_FALSE(link->Connected()) << core::ToUtf8(heard);
        EXPECT_EQ(link->ConnectCount(), 0);
        link.reset();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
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
