// How the ends of transactions settle cached changes: a transaction of the updater's own whose start
// or commit handler raises or frees the dataset, a transaction ended out of sight and followed by
// another begun the same way, a settle whose handlers free what it or a walk works through, and the
// error loop's loss, refused reconnect or refused rollback during an apply.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The fixture's tables, and a dataset over t0 whose changes are inserted by two statements.
class TransactionEnds : public TwoStatementInserts {
protected:
    void SetUp() override
    {
        TwoStatementInserts::SetUp();
        SetUp(ds);
    }
    using TwoStatementInserts::SetUp;
    TDATransaction& Transaction() { return *connection.GetDefaultTransaction(); }
    // DataSet's insert (101, 'n1'), applied in a transaction the connection starts and left to it.
    void ApplyInATransaction(TSQLiteDADataSet& DataSet)
    {
        connection.StartTransaction();
        Insert(DataSet, 101, u"n1");
        DataSet.ApplyUpdates();
    }

    TSQLiteDADataSet ds;
};

// The transaction's OnStart raises when the updater begins its own transaction for a change of two
// statements: the apply fails, and leaves no transaction running that nobody will end.
TEST_F(TransactionEnds, AnOnStartThatRaisesLeavesNoTransactionTheUpdaterBegan)
{
    ds.Open();
    Insert(ds, 101, u"n");
    bool raise = true;
    Transaction().OnStart = [&](core::Object*) {
        if (std::exchange(raise, false))
            throw core::Exception(u"refused");
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"refused");
    EXPECT_FALSE(Transaction().Active());
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
    ds.CommitUpdates();
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Table(1), u"1:a1,2:a2,101:n");
}

// The transaction's OnStart commits or rolls back the transaction the updater just began for a change
// of two statements: the statements then run alone under auto-commit, each final as it runs. Whatever
// the apply reports, the change is saved once: a later apply does not send it again.
TEST_F(TransactionEnds, AnOnStartThatEndsTheUpdatersTransactionLeavesTheChangeSavedOnce)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "the handler commits" : "the handler rolls back");
        other.ExecSQL(u"DELETE FROM t0 WHERE id > 2; DELETE FROM t1 WHERE id > 2");
        ds.Open();
        Insert(ds, 101, u"n");
        bool armed = true;
        Transaction().OnStart = [&](core::Object*) {
            if (!std::exchange(armed, false))
                return;
            if (commit)
                Transaction().Commit();
            else
                Transaction().Rollback();
        };
        ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
        Transaction().OnStart = nullptr;
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.CommitUpdates();
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
        EXPECT_EQ(Table(1), u"1:a1,2:a2,101:n");
        ds.Close();
    }
}

// The transaction's OnCommit raises once the updater's own transaction committed a change of two
// statements: the failure reaches the caller, and the change, committed, is not sent again.
TEST_F(TransactionEnds, AnOnCommitThatRaisesLeavesTheCommittedChangeApplied)
{
    ds.Open();
    Insert(ds, 101, u"n");
    bool raise = true;
    Transaction().OnCommit = [&](core::Object*) {
        if (std::exchange(raise, false))
            throw core::Exception(u"told");
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"told");
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
    ds.CommitUpdates();
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
    EXPECT_EQ(Table(1), u"1:a1,2:a2,101:n");
}

// The transaction's OnCommit frees the dataset once the updater's own transaction committed its
// change and returns: the apply ends as a whole one does (the handler raised nothing), the change
// saved once.
TEST_F(TransactionEnds, AnOnCommitThatFreesTheDataSetEndsTheApplyWhole)
{
    auto owned = std::make_unique<TSQLiteDADataSet>();
    TSQLiteDADataSet* dataSet = owned.get();
    SetUp(*dataSet);
    dataSet->Open();
    Insert(*dataSet, 101, u"n");
    Transaction().OnCommit = [&](core::Object*) { owned.reset(); };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { dataSet->ApplyUpdates(); }), u"no exception");
    EXPECT_FALSE(owned);
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
}

// A transaction the connection started is committed by a statement of the caller's, which then
// begins another the same way: the start that carried the change ended committed, so the caller's
// rollback (of the statement's transaction) takes nothing of it back, and it is not sent again.
TEST_F(TransactionEnds, ACommitOutOfSightFollowedByABeginKeepsWhatItCommitted)
{
    ds.SQLInsert().Clear();
    ds.Open();
    ApplyInATransaction(ds);
    connection.ExecSQL(u"COMMIT");
    connection.ExecSQL(u"BEGIN");
    try {
        connection.Rollback();
    } catch (const core::Exception&) {
    }
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
    ds.CommitUpdates();
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
}

// A COMMIT of the caller's fails (another connection holds a read lock) and leaves the transaction
// running; the caller's ROLLBACK then ends it out of sight. The insert that transaction carried is not
// in the table, so it stays pending and the next apply saves it.
TEST_F(TransactionEnds, ARollbackOutOfSightAfterAFailedCommitLeavesTheChangePending)
{
    ds.SQLInsert().Clear();
    ds.Open();
    ApplyInATransaction(ds);
    other.ExecSQL(u"BEGIN");
    FileValue(u"SELECT count(*) FROM t0");  // holds the read lock until its COMMIT
    EXPECT_NE(ErrorOf<core::Exception>([&] { connection.ExecSQL(u"COMMIT"); }), u"no exception");
    connection.ExecSQL(u"ROLLBACK");
    other.ExecSQL(u"COMMIT");
    EXPECT_EQ(Table(0), u"1:a1,2:a2");
    EXPECT_TRUE(ds.UpdatesPending());
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
    ds.CommitUpdates();
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
}

// A transaction the connection started carries an insert and is rolled back out of sight, by a
// ROLLBACK of the caller's or by a statement whose failure rolls it back. Whatever the dataset is
// asked next finds the change pending again: its apply and commit save it, a cancel takes it back.
TEST_F(TransactionEnds, ARollbackOutOfSightIsSettledByWhatTheDataSetIsAskedNext)
{
    ds.SQLInsert().Clear();
    const struct {
        const char* name;
        const Char* sql;
    } ends[] = {
        {"ROLLBACK", u"ROLLBACK"},
        {"failing INSERT OR ROLLBACK", u"INSERT OR ROLLBACK INTO t1 VALUES (9, 'bad')"},
    };
    const struct {
        const char* name;
        std::function<void()> call;
        const Char* table;
        bool kept;
    } asks[] = {
        {"ApplyUpdates", [&] { ds.ApplyUpdates(); }, u"1:a1,2:a2,101:n1", true},
        {"CommitUpdates", [&] { ds.CommitUpdates(); }, u"1:a1,2:a2,101:n1", true},
        {"UpdatesPending", [&] { EXPECT_TRUE(ds.UpdatesPending()); }, u"1:a1,2:a2", true},
        {"CancelUpdates", [&] { ds.CancelUpdates(); }, u"1:a1,2:a2", false},
    };
    for (const auto& end : ends)
        for (const auto& ask : asks) {
            SCOPED_TRACE(std::string(end.name) + " then " + ask.name);
            other.ExecSQL(u"DELETE FROM t0 WHERE id = 101");
            ds.Close();
            ds.Open();
            ApplyInATransaction(ds);
            ErrorOf<core::Exception>([&] { connection.ExecSQL(end.sql); });
            ASSERT_FALSE(connection.InTransaction());
            EXPECT_EQ(ErrorOf<core::Exception>(ask.call), u"no exception");
            EXPECT_EQ(Table(0), ask.table);
            EXPECT_EQ(Table(1), u"1:a1,2:a2");
            // The change is saved once, or pending, or gone, as the dataset says.
            ds.CommitUpdates();
            EXPECT_FALSE(ds.UpdatesPending());
            EXPECT_EQ(Table(0), ask.kept ? u"1:a1,2:a2,101:n1" : u"1:a1,2:a2");
            EXPECT_EQ(ds.Locate(u"id", core::Variant(101), {}), ask.kept);
        }
}

// The settle of a rollback out of sight shows the dataset's records, and the data-event handler frees
// the dataset asked: the call stops there, touching nothing of it.
TEST_F(TransactionEnds, ASettleWhoseHandlerFreesTheAskedDataSetStopsTheCall)
{
    const struct {
        const char* name;
        std::function<void(TSQLiteDADataSet&)> call;
    } asks[] = {
        {"ApplyUpdates", [](TSQLiteDADataSet& d) { d.ApplyUpdates(); }},
        {"CommitUpdates", [](TSQLiteDADataSet& d) { d.CommitUpdates(); }},
        {"UpdatesPending", [](TSQLiteDADataSet& d) { EXPECT_FALSE(d.UpdatesPending()); }},
        {"CancelUpdates", [](TSQLiteDADataSet& d) { d.CancelUpdates(); }},
        {"RevertRecord", [](TSQLiteDADataSet& d) { d.RevertRecord(); }},
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.name);
        InChild([&] {
            auto owned = std::make_unique<TSQLiteDADataSet>();
            SetUp(*owned);
            owned->SQLInsert().Clear();
            owned->Open();
            ApplyInATransaction(*owned);
            connection.ExecSQL(u"ROLLBACK");
            TDataSource source;
            source.SetDataSet(owned.get());
            source.OnDataChange = [&](TDataSource&, TField*) { owned.reset(); };
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ask.call(*owned); }), u"no exception");
            EXPECT_FALSE(owned);
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// Two transactions of the connection's each carry a dataset's insert, and each is rolled back out of
// sight. The settle of the first takes its insert back and shows its dataset's records, whose
// data-event handler frees the first transaction: the second's end is settled all the same, its insert
// pending again for the next apply.
TEST_F(TransactionEnds, ASettleHandlerThatFreesItsTransactionLeavesNoLaterEndUnsettled)
{
    ds.SQLInsert().Clear();
    TSQLiteDADataSet second;
    SetUpSQLiteDataSet(connection, second, 1);
    auto first = std::make_unique<TSQLiteDATransaction>();
    TSQLiteDATransaction secondTransaction;
    TDATransaction* transactions[] = {first.get(), &secondTransaction};
    TSQLiteDADataSet* dataSets[] = {&ds, &second};
    auto& link = dynamic_cast<TSQLiteConnection&>(*connection.GetIConnection());
    for (int k = 0; k < 2; ++k) {
        transactions[k]->SetDefaultConnection(&connection);
        dataSets[k]->SetTransaction(transactions[k]);
        dataSets[k]->Open();
        transactions[k]->StartTransaction();
        Insert(*dataSets[k], 101 + k, u"n");
        dataSets[k]->ApplyUpdates();
        link.ExecSQL(u"ROLLBACK");
    }
    TDataSource source;
    source.SetDataSet(&ds);
    source.OnDataChange = [&](TDataSource&, TField*) { first.reset(); };
    EXPECT_TRUE(second.UpdatesPending());
    EXPECT_FALSE(first) << "the first end's settle never showed its dataset";
    source.OnDataChange = nullptr;
    EXPECT_TRUE(ds.UpdatesPending());
    for (TSQLiteDADataSet* dataSet : dataSets) {
        dataSet->ApplyUpdates();
        dataSet->CommitUpdates();
    }
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
    EXPECT_EQ(Table(1), u"1:a1,2:a2,102:n");
}

// Commits out of sight of a transaction the connection started keep what it carried, not sent again:
// a COMMIT that failed busy and is run again once the read lock is gone, and one that succeeds at once.
TEST_F(TransactionEnds, ACommitOutOfSightKeepsWhatItCommittedAfterAFailedOne)
{
    ds.SQLInsert().Clear();
    for (const bool failedFirst : {true, false}) {
        SCOPED_TRACE(failedFirst ? "failed busy first" : "at once");
        other.ExecSQL(u"DELETE FROM t0 WHERE id = 101");
        ds.Close();
        ds.Open();
        ApplyInATransaction(ds);
        if (failedFirst) {
            other.ExecSQL(u"BEGIN");
            FileValue(u"SELECT count(*) FROM t0");
            EXPECT_NE(ErrorOf<core::Exception>([&] { connection.ExecSQL(u"COMMIT"); }), u"no exception");
            EXPECT_TRUE(connection.InTransaction());
            other.ExecSQL(u"COMMIT");
        }
        connection.ExecSQL(u"COMMIT");
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        ds.CommitUpdates();
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n1");
    }
}

// While a dataset's apply walks, its first statement finds the transaction ended out of sight by a
// ROLLBACK of the caller's: the settle takes back another dataset's insert and shows that dataset's
// records, whose data-event handler frees the dataset being applied. The walk stops there, touching
// nothing of the freed dataset.
TEST_F(TransactionEnds, ASettleDuringAWalkWhoseHandlerFreesTheWalkedDataSetStopsTheWalk)
{
    InChild([&] {
        ds.SQLInsert().Clear();
        auto owned = std::make_unique<TSQLiteDADataSet>();
        TSQLiteDADataSet* walked = owned.get();
        SetUpSQLiteDataSet(connection, *walked, 1);
        walked->SetName(u"W");
        ds.Open();
        walked->Open();
        ApplyInATransaction(ds);
        connection.ExecSQL(u"ROLLBACK");
        Insert(*walked, 201, u"w");
        TDataSource source;
        source.SetDataSet(&ds);
        source.OnDataChange = [&](TDataSource&, TField*) { owned.reset(); };
        const String error = ErrorOf<core::Exception>([&] { walked->ApplyUpdates(); });
        EXPECT_FALSE(owned) << "the settle's handler never ran: " << core::ToUtf8(error);
        source.OnDataChange = nullptr;
        EXPECT_TRUE(ds.UpdatesPending());
    });
}

// The caller's rollback takes back a dataset's applied insert and shows its records again: the
// dataset's calculated-field handler, run by that showing, frees the dataset. The settle stops there,
// touching nothing of it (the handler is one of the settle road's, as its data events are).
TEST_F(TransactionEnds, ACalculatedFieldHandlerThatFreesItsDataSetDuringTheSettleStopsTheSettle)
{
    InChild([&] {
        auto owned = std::make_unique<TSQLiteDADataSet>();
        TSQLiteDADataSet* shown = owned.get();
        SetUpSQLiteDataSet(connection, *shown, 1);
        data::test::AddField<TLargeintField>(*shown, u"id", fkData);
        data::test::AddField<TWideMemoField>(*shown, u"name", fkData);
        data::test::AddField<TLargeintField>(*shown, u"c", fkCalculated);
        bool armed = false;
        shown->OnCalcFields = [&](TDataSet&) {
            if (std::exchange(armed, false))
                owned.reset();
        };
        shown->Open();
        connection.StartTransaction();
        Insert(*shown, 201, u"w");
        shown->ApplyUpdates();
        armed = true;
        try {
            connection.Rollback();
        } catch (const core::Exception&) {
        }
        EXPECT_FALSE(owned) << "the showing never calculated the fields";
        EXPECT_FALSE(connection.InTransaction());
    });
}

// A handler frees the dataset and returns once its change ran in a transaction the apply is to
// commit: the updater's own, for a change of two statements (the SQL monitor's handler frees it), or
// the one a lock began for a deletion (its AfterUpdateExecute frees it). That commit has a handler of
// its own, which the freed dataset's road does not run. The apply ends quietly, with no transaction
// left running and a change of two statements saved whole or not at all.
TEST_F(TransactionEnds, AHandlerThatFreesTheDataSetBeforeTheCommitOfItsChangeEndsTheApply)
{
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "a locked deletion" : "a change of two statements");
        InChild([&] {
            auto owned = std::make_unique<TSQLiteDADataSet>();
            TSQLiteDADataSet* dataSet = owned.get();
            TTestSQLMonitor monitor;
            if (locked) {
                SetUpSQLiteDataSet(connection, *dataSet, 0);
                dataSet->Open();
                dataSet->SetLockMode(lmPessimistic);
                dataSet->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = 2");
                ASSERT_TRUE(dataSet->Locate(u"id", core::Variant(2), {}));
                dataSet->Delete();
                dataSet->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    if (Types.Contains(stDelete))
                        owned.reset();
                };
            } else {
                SetUp(*dataSet);
                dataSet->Open();
                Insert(*dataSet, 101, u"n");
                monitor.SetActive(true);
                monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag) {
                    if (Text.find(u"INSERT") != String::npos)
                        owned.reset();
                };
            }
            Transaction().OnCommit = [](core::Object*) {};
            EXPECT_EQ(ErrorOf<core::Exception>([&] { dataSet->ApplyUpdates(); }), u"no exception");
            monitor.OnSQL = nullptr;
            EXPECT_FALSE(owned);
            EXPECT_FALSE(connection.InTransaction());
            if (!locked) {
                EXPECT_EQ(Table(0) == u"1:a1,2:a2", Table(1) == u"1:a1,2:a2");
            }
        });
    }
}

// A change of the dataset being applied is lost with the connection, in its statement (the caller's
// transaction runs) or in the commit that ends the apply under auto-commit: the error loop closes the
// transaction, which also held another dataset's insert, and that dataset's data event frees the
// dataset being applied. The apply stops, and the caller hears of the loss. The other dataset's
// insert is pending again; the loop's disconnect that follows a loss without failover then closes
// that dataset and leaves the connection disconnected, unless the connection keeps its datasets open
// in disconnected mode. A failover whose handler asks for a reconnect leaves the connection usable.
TEST(ErrorLoopDoor, ALossDuringAnApplyWhoseSettleFreesTheDataSetBeingAppliedRaisesTheLoss)
{
    struct Case {
        const char* what;
        bool autoCommit;
        int lostCall;
        bool disconnectedMode;
        bool heldOpen;
        bool reconnect = false;
    };
    const Case cases[] = {
        {"the statement is lost in the caller's transaction", false, 1, false, false},
        {"the statement is lost in disconnected mode", false, 1, true, true},
        {"the commit that ends the apply is lost", true, 2, false, false},
        {"the commit that ends the apply is lost in disconnected mode", true, 2, true, true},
        {"the statement is lost and the failover reconnects", false, 1, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            TRestorableScriptedDATransaction transaction;
            TUpdatingScriptedDataSet held;
            auto applied = std::make_unique<TUpdatingScriptedDataSet>();
            connection.SetLoginPrompt(false);
            connection.Options().SetDisconnectedMode(c.disconnectedMode);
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
            applied->SetAutoCommit(c.autoCommit);
            Insert(*applied, 201, u"m");
            int calls = 0;
            source.OnDataChange = [&](TDataSource&, TField*) {
                if (++calls == 1)
                    applied.reset();
            };
            if (c.reconnect) {
                connection.Options().SetLocalFailover(true);
                connection.OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
                    Mode = rmReconnect;
                };
            }
            server->FailCall(c.lostCall, sfFatal);
            TUpdatingScriptedDataSet* ds = applied.get();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }), u"Fatal error");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(applied);
            EXPECT_FALSE(transaction.Active());
            if (c.reconnect) {
                source.SetDataSet(nullptr);
                EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.ExecSQL(u"UPDATE U SET NAME = 'x'"); }),
                          u"no exception");
                return;
            }
            EXPECT_EQ(held.Active(), c.heldOpen);
            EXPECT_FALSE(connection.Connected());
            if (c.heldOpen) {
                EXPECT_TRUE(held.UpdatesPending());
            }
            source.SetDataSet(nullptr);
        });
    }
}

// Inside an apply, a statement's call fails fatally, the error loop's reconnect is refused, and the
// disconnect that follows runs a handler that frees the dataset being applied (its own AfterClose, or
// BeforeDisconnect) or its transaction. The apply stops and raises the failure.
TEST(ErrorLoopDoor, ARefusedReconnectDuringAnApplyWhoseDisconnectFreesWhatItWorksThroughRaisesTheFailure)
{
    enum Freed { fDataSetByAfterClose, fDataSetByBeforeDisconnect, fTransactionByBeforeDisconnect };
    for (const Freed freed : {fDataSetByAfterClose, fDataSetByBeforeDisconnect, fTransactionByBeforeDisconnect}) {
        SCOPED_TRACE(int(freed));
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            TScriptedDAConnection connection(server);
            auto transaction = std::make_unique<TRestorableScriptedDATransaction>();
            connection.SetLoginPrompt(false);
            transaction->SetDefaultConnection(&connection);
            connection.Connect();
            auto applied = std::make_unique<TUpdatingScriptedDataSet>();
            SetUpScriptedDataSet(connection, *transaction, *applied, 0);
            applied->Open();
            OneRowProcessed(*applied, {stInsert});
            Insert(*applied, 101, u"n");
            int calls = 0;
            const auto free = [&] {
                if (++calls > 1)
                    return;
                if (freed == fTransactionByBeforeDisconnect)
                    transaction.reset();
                else
                    applied.reset();
            };
            if (freed == fDataSetByAfterClose)
                applied->AfterClose = [free](TDataSet&) { free(); };
            else
                connection.BeforeDisconnect = [free](TCustomConnection&) { free(); };
            server->FailCall(1, sfFatal);
            server->RefuseConnects(1);
            TUpdatingScriptedDataSet* ds = applied.get();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }), u"Fatal error");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(freed == fTransactionByBeforeDisconnect ? bool(transaction) : bool(applied));
            connection.BeforeDisconnect = nullptr;
        });
    }
}

// A failed apply in the transaction a dataset's Open left running (not disconnected mode) rolls it
// back retaining; the server refuses, and the connection's error handler frees the connection as it
// hears of it. The apply stops and raises its own failure, touching nothing freed.
TEST(ErrorLoopDoor, ARefusedRollbackRetainingWhoseErrorHandlerFreesTheConnectionStopsTheApply)
{
    InChild([] {
        auto server = std::make_shared<TScriptedServer>();
        auto connection = std::make_unique<TScriptedDAConnection>(server);
        TRestorableScriptedDATransaction transaction;
        TUpdatingScriptedDataSet datasets[2];
        SetUpScriptedRig(*connection, transaction, datasets);
        connection->Options().SetDisconnectedMode(false);
        connection->Connect();
        TUpdatingScriptedDataSet& ds = datasets[0];
        ds.SetAutoCommit(false);
        ds.Open();
        OneRowProcessed(ds, {stInsert});
        ds.SetAutoCommit(true);
        ASSERT_TRUE(transaction.Active());
        Insert(ds, 101, u"n1");
        Insert(ds, 102, u"n2");
        int statements = 0;
        ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            // The second insert fails, and the server refuses the rollback that follows it.
            if (++statements == 2) {
                server->FailCall(1, sfKeyViolation);
                server->FailCall(2, sfRefused);
            }
        };
        int calls = 0;
        connection->OnError = [&](core::Object*, const EDAError& E, bool&) {
            if (E.Message() == u"Connection refused" && ++calls == 1)
                connection.reset();
        };
        EXPECT_NE(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(connection);
        // Its connection's end closed it.
        EXPECT_FALSE(ds.Active());
    });
}

} // namespace
