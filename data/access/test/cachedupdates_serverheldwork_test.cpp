// A server without multiple transactions opens a transaction of its own for the application's
// statement without auto-commit, and the connection takes it as running. Work held there is the
// application's: a lock or a change of several statements that joins it, and the lock's end, neither
// commit it nor roll it back; work the server held before a lock, or opened after the lock's start
// ended, is not the lock's.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

// A server without multiple transactions. The application ran a statement without auto-commit, which
// opened a transaction on the server holding its work; then the dataset locks a record, and the
// lock ends (the unlock, or a start handler that raises). That work is the application's: the lock
// holds in the transaction the server runs and its end takes back only what the lock did.
TEST(LockOverImplicitStart, WorkTheServerHeldBeforeTheLockIsNotTheLocks)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the start handler raises" : "unlock");
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        TUpdatingScriptedDataSet ds;
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), ds, 0);
        ds.SetCachedUpdates(false);
        ds.SetLockMode(lmNone);
        ds.Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
        ds.Open();
        OneRowProcessed(ds, {stLock});
        HoldWorkOnTheServer(connection);
        connection.Server().ClearLog();
        if (raises)
            connection.GetDefaultTransaction()->OnStart = [](core::Object*) { throw core::Exception(u"refused"); };
        const String heard = HeardFrom([&] {
            ds.Lock();
            ds.UnLock();
        });
        connection.GetDefaultTransaction()->OnStart = nullptr;
        // The lock joins the server's transaction: no start of its own runs the handler.
        EXPECT_EQ(heard, u"no exception");
        bool ended = false;
        for (const String& entry : connection.Server().Log())
            ended = ended || entry == u"conn rollback" || entry == u"conn commit";
        EXPECT_FALSE(ended) << core::ToUtf8(LogLine(connection.Server()));
    }
}

// A server without multiple transactions. The application ran a statement without auto-commit, which
// opened a transaction on the server holding its work; the dataset's Lock joins it; then the dataset
// closes or is freed. That work is the application's: the lock's end neither rolls it back nor
// commits it.
TEST(LockOverImplicitStart, AClosedOrFreedDataSetWhoseLockJoinedTheServersWorkLeavesIt)
{
    for (const bool frees : {false, true}) {
        SCOPED_TRACE(frees ? "free" : "close");
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        auto ds = std::make_unique<TUpdatingScriptedDataSet>();
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), *ds, 0);
        ds->SetCachedUpdates(false);
        ds->SetLockMode(lmNone);
        ds->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
        ds->Open();
        OneRowProcessed(*ds, {stLock});
        HoldWorkOnTheServer(connection);
        ds->Lock();
        connection.Server().ClearLog();
        const String heard = HeardFrom([&] {
            if (frees)
                ds.reset();
            else
                ds->Close();
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn rollback"))
            << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn commit")) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_TRUE(connection.InTransaction());
        if (connection.InTransaction())
            connection.Rollback();
    }
}

// A server without multiple transactions. The application's Lock began the transaction; the
// application commits it, which ends the lock's start, then runs a statement without auto-commit,
// which opens another transaction on the server that the connection takes as its own. That work is
// the application's: what ends the lock (the unlock, the dataset's free, a post under auto-commit)
// neither rolls it back nor commits it.
TEST(LockOverImplicitStart, WorkInATransactionTheServerOpenedAfterTheLocksEndIsNotTheLocks)
{
    enum Next { nUnlock, nFree, nPost };
    const struct {
        const char* name;
        Next next;
    } cases[] = {{"unlock", nUnlock}, {"free", nFree}, {"post", nPost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        auto ds = std::make_unique<TUpdatingScriptedDataSet>();
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), *ds, 0);
        ds->SetCachedUpdates(false);
        ds->SetLockMode(lmNone);
        ds->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
        ds->Open();
        OneRowProcessed(*ds, {stUpdate, stLock});
        ds->Lock();
        ASSERT_TRUE(connection.InTransaction());
        connection.Commit();
        ASSERT_FALSE(connection.InTransaction());
        // The application's change, without auto-commit, through another dataset.
        TUpdatingScriptedDataSet other;
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), other, 1);
        other.SetAutoCommit(false);
        other.Open();
        OneRowProcessed(other, {stInsert});
        Insert(other, 101, u"n1");
        other.ApplyUpdates();
        ASSERT_TRUE(connection.InTransaction());
        connection.Server().ClearLog();
        const String heard = HeardFrom([&] {
            switch (c.next) {
            case nUnlock: ds->UnLock(); break;
            case nFree: ds.reset(); break;
            case nPost:
                ds->Edit();
                ds->Fields().Fields(1)->SetAsString(u"x");
                ds->Post();
                break;
            }
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_TRUE(connection.InTransaction()) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_FALSE(LoggedContaining(connection.Server(), u"rollback")) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_FALSE(LoggedContaining(connection.Server(), u"commit")) << core::ToUtf8(LogLine(connection.Server()));
        if (connection.InTransaction())
            connection.Rollback();
    }
}

// A server without multiple transactions. The application ran a statement without auto-commit, which
// opened a transaction on the server holding its work; then a change of two statements is applied
// under auto-commit, which would run them in a transaction of their own. The server's transaction
// is open already: the change runs in it as the lock joins it, and neither the apply nor its end
// rolls back or commits the application's work.
TEST(LockOverImplicitStart, AChangeOfTwoStatementsJoinsTheWorkTheServerHolds)
{
    TImplicitScriptedDAConnection connection;
    TUpdatingScriptedDataSet ds;
    OpenTwoStatementInserts(connection, ds);
    HoldWorkOnTheServer(connection);
    Insert(ds, 101, u"n1");
    connection.Server().ClearLog();
    const String heard = HeardFrom([&] { ds.ApplyUpdates(); });
    EXPECT_EQ(heard, u"no exception");
    EXPECT_FALSE(ds.UpdatesPending());
    EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn rollback")) << core::ToUtf8(LogLine(connection.Server()));
    EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn commit")) << core::ToUtf8(LogLine(connection.Server()));
    EXPECT_TRUE(connection.InTransaction());
    if (connection.InTransaction())
        connection.Rollback();
}

// A server without multiple transactions; a change of two statements applied under auto-commit. When
// the application's statement without auto-commit left work on the server, the change joins that
// transaction: nothing commits it, and its rollback leaves the change pending. Otherwise the change
// runs in a transaction of its own, committed.
TEST(LockOverImplicitStart, AChangeOfSeveralStatementsJoinsWorkTheServerHoldsAndOtherwiseCommitsItsOwn)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the server holds the application's work" : "nothing held");
        TImplicitScriptedDAConnection connection;
        TUpdatingScriptedDataSet ds;
        OpenTwoStatementInserts(connection, ds);
        if (held) {
            HoldWorkOnTheServer(connection);
        }
        Insert(ds, 101, u"n1");
        connection.Server().ClearLog();
        const String heard = HeardFrom([&] { ds.ApplyUpdates(); });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(LoggedExactly(connection.Server(), u"conn commit"), !held)
            << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_EQ(connection.InTransaction(), held);
        EXPECT_FALSE(ds.UpdatesPending());
        if (connection.InTransaction())
            connection.Rollback();
        EXPECT_EQ(ds.UpdatesPending(), held);
        ds.Close();
    }
}
