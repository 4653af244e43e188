// What ends a lock and what its end takes back: a dataset's close that ends the lock it still holds
// (also from a handler of the lock's rollback or of a statement), an unlock or an end whose rollback a
// handler or the server refuses or whose rollback's handler starts the transaction again, the
// connection's disconnect, and an end after the application committed retaining.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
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

using LockEnds = LockingRows;

} // namespace

// The application's Lock began the transaction; the dataset (on a connection of its own) closes,
// which ends the lock; a handler of the lock's rollback (the monitor's report before it) closes the
// dataset again, opens it again (refused; the handler hears why), frees it or frees its connection.
// Nothing freed is touched, the lock's transaction ends, the table keeps its rows, and a dataset
// that lives is either closed or open with its rows.
TEST_F(LockEnds, ACloseWhoseLocksRollbackHandlerClosesOpensOrFreesTheDataSetEndsTheLock)
{
    enum Handler { hClose, hOpen, hFree, hFreeConnection };
    const struct {
        const char* name;
        Handler handler;
    } cases[] = {{"closes again", hClose},
                 {"opens again", hOpen},
                 {"frees", hFree},
                 {"frees the connection", hFreeConnection}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic, *link);
            ds->Lock();
            ASSERT_TRUE(link->InTransaction());
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            int rollbacks = 0;
            String refusal;
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag != tfTransact || Text.rfind(u"Rollback", 0) != 0 || ++rollbacks != 1)
                    return;
                switch (c.handler) {
                case hClose: ds->Close(); break;
                case hOpen: refusal = HeardFrom([&] { ds->Open(); }); break;
                case hFree: ds.reset(); break;
                case hFreeConnection: link.reset(); break;
                }
            };
            const String heard = HeardFrom([&] { ds->Close(); });
            monitor.OnSQL = nullptr;
            EXPECT_GE(rollbacks, 1);
            EXPECT_TRUE(heard == u"no exception" || heard == u"EDataSetFreedInApply") << core::ToUtf8(heard);
            EXPECT_EQ(ds == nullptr, c.handler == hFree);
            // An open inside the close would open over the cursor the close is ending: refused.
            if (c.handler == hOpen) {
                EXPECT_EQ(refusal, u"The dataset can't be opened during its close");
            }
            if (ds && ds->Active()) {
                EXPECT_EQ(ds->RecordCount(), 2);
                ds->First();
                EXPECT_EQ(ds->Fields().Fields(0)->AsInteger(), 1);
                ds->Close();
                EXPECT_FALSE(ds->Active());
            }
            if (link) {
                ExpectNoTransactionLeft(*link);
            }
            ds.reset();
            link.reset();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// A handler of the lock's rollback in the close closes the dataset again, which finishes the close
// there: the outer close ends with it, and the application hears of the close once.
TEST_F(LockEnds, ACloseFinishedByItsLocksRollbackHandlerSendsAfterCloseOnce)
{
    Isolated([&] {
        std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
        std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic, *link);
        ds->Lock();
        int afterClose = 0;
        ds->AfterClose = [&](TDataSet&) { ++afterClose; };
        TTestSQLMonitor monitor;
        monitor.SetActive(true);
        bool inner = false;
        monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
            if (!inner && Flag == tfTransact && Text.rfind(u"Rollback", 0) == 0) {
                inner = true;
                ds->Close();
            }
        };
        const String heard = HeardFrom([&] { ds->Close(); });
        monitor.OnSQL = nullptr;
        EXPECT_EQ(heard, u"no exception") << core::ToUtf8(heard);
        EXPECT_TRUE(inner) << "the handler never ran";
        EXPECT_FALSE(ds->Active());
        EXPECT_EQ(afterClose, 1);
        EXPECT_FALSE(link->InTransaction());
        ds->Open();
        EXPECT_EQ(ds->RecordCount(), 2);
        ds.reset();
        link.reset();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

// The dataset's Lock joined the application's transaction; the application commits retaining, which
// ends what the lock held, and goes on writing in the same transaction. The dataset's close or unlock
// then takes back nothing of the application's work after the commit.
TEST_F(LockEnds, AnEndAfterTheApplicationCommittedRetainingTakesBackNothingOfItsLaterWork)
{
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "close" : "unlock");
        Isolated([&] {
            TSQLiteDADataSet ds;
            OpenLocking(ds, lmPessimistic);
            connection.StartTransaction();
            ds.Lock();
            connection.CommitRetaining();
            connection.ExecSQL(u"INSERT INTO t0 (id, name) VALUES (9, 'h')");
            const String heard = HeardFrom([&] {
                if (closes)
                    ds.Close();
                else
                    ds.UnLock();
            });
            EXPECT_EQ(heard, u"no exception");
            const bool running = connection.InTransaction();
            EXPECT_TRUE(running);
            if (running)
                connection.Commit();
            EXPECT_EQ(Table(0), u"1:a1,2:a2,9:h");
            connection.ExecSQL(u"DELETE FROM t0 WHERE id = 9");
        });
    }
}

// The application's Lock began the transaction, whose default close action is commit; the
// connection disconnects. The lock held nothing to keep: its transaction is rolled back, not
// committed.
TEST(LockAtDisconnect, ALockTheDisconnectEndsIsRolledBackWhateverTheDefaultCloseAction)
{
    TImplicitScriptedDAConnection link;
    TImplicitScriptedDAConnection* connection = &link;
    const TScriptedServer* server = &link.Server();
    connection->SetLoginPrompt(false);
    connection->GetDefaultTransaction()->SetDefaultCloseAction(taCommit);
    connection->Connect();
    TUpdatingScriptedDataSet ds;
    SetUpScriptedDataSet(*connection, *connection->GetDefaultTransaction(), ds, 0);
    ds.SetCachedUpdates(false);
    ds.SetLockMode(lmNone);
    ds.Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
    ds.Open();
    OneRowProcessed(ds, {stLock});
    if (connection->InTransaction())
        connection->Commit();
    ds.Lock();
    ASSERT_TRUE(connection->InTransaction());
    link.Server().ClearLog();
    const String heard = HeardFrom([&] { connection->Disconnect(); });
    EXPECT_EQ(heard, u"no exception");
    EXPECT_FALSE(connection->Connected());
    String ends;
    for (const String& entry : server->Log())
        if (entry.find(u"rollback") != String::npos || entry.find(u"commit") != String::npos)
            ends += entry + u"; ";
    EXPECT_EQ(ends, u"conn rollback; ") << core::ToUtf8(LogLine(*server));
}

// The application's Lock began the transaction; a refresh of the record runs a statement of its own,
// whose BeforeUpdateExecute handler closes the dataset and returns. The close ends the lock, at once
// or once the statement is done: no transaction is left running that nothing holds.
TEST_F(LockEnds, ACloseInAStatementsHandlerUnderTheApplicationsLockEndsTheLock)
{
    Isolated([&] {
        TSQLiteDADataSet ds;
        OpenLocking(ds, lmNone);
        ds.SQLRefresh().SetText(u"SELECT id, name FROM t0 WHERE id = :id");
        ds.Lock();
        ASSERT_TRUE(connection.InTransaction());
        int calls = 0;
        ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (++calls == 1)
                ds.Close();
        };
        const String heard = HeardFrom([&] { ds.RefreshRecord(); });
        ds.BeforeUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1) << core::ToUtf8(heard);
        EXPECT_FALSE(ds.Active());
        const bool running = connection.InTransaction();
        EXPECT_FALSE(running) << core::ToUtf8(heard);
        if (running)
            connection.Rollback();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

// A pessimistic edit's lock began the transaction, in which the application inserted a row; the
// monitor's report before each rollback raises. Whatever ends the lock (the cancel's unlock, the
// dataset's close or its free), the lock's transaction does not run on with nothing holding it: it
// is rolled back, the row with it. The refusal is swallowed as the unlock's failures are.
TEST_F(LockEnds, ARefusedRollbackOfTheLocksOwnTransactionStillEndsIt)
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

// A pessimistic edit's lock began the transaction; the handler of the unlock's rollback starts the
// transaction again and inserts a row, then raises. The start is the handler's: the unlock (a cancel,
// the dataset's close or its free) hears nothing and leaves it running, its row with it.
TEST_F(LockEnds, AnUnlockLeavesAStartItsRollbacksHandlerBegan)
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
