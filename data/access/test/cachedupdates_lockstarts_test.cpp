// A lock's start and what ends it: a start whose handler raises once the start ran, a lock kept
// after its commit failed; a dataset's moves whose fetch stops, its close count and its cancel.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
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

// The monitor, active; After runs in its report after a transaction's start.
class StartReported : public TTestSQLMonitor {
public:
    StartReported() { SetActive(true); }
    std::function<void()> After;

protected:
    void InternalTRStart(core::Object* Obj, bool BeforeEvent, uint32_t& MessageID) override
    {
        TTestSQLMonitor::InternalTRStart(Obj, BeforeEvent, MessageID);
        if (!BeforeEvent && After)
            After();
    }
};

class LockStarts : public LockingRows {
protected:
    TDATransaction& Transaction() { return *connection.GetDefaultTransaction(); }
    // Over t0 on Link, reading one row a block; open.
    static void OpenBlockByBlock(TSQLiteDAConnection& Link, TSQLiteDADataSet& DataSet)
    {
        SetUpSQLiteDataSet(Link, DataSet, 0);
        DataSet.SetFetchAll(false);
        DataSet.SetFetchRows(1);
        DataSet.Open();
    }
};

} // namespace

// The lock begins its own transaction; the start runs, then its handler (OnStart, or the monitor's
// report after the start) raises while the dataset lives. The caller hears the handler, and no
// transaction is left running that nothing holds: a later lock starts afresh and its unlock ends it.
TEST_F(LockStarts, AStartHandlerThatRaisesLeavesNoTransactionTheLockBegan)
{
    enum Road { rEdit, rLock, rPost, rDelete };
    const struct {
        const char* name;
        Road road;
        bool monitor;  // the monitor's report raises, not OnStart
    } cases[] = {
        {"pessimistic edit, OnStart", rEdit, false},
        {"pessimistic edit, the monitor's report", rEdit, true},
        {"Lock, OnStart", rLock, false},
        {"Lock, the monitor's report", rLock, true},
        {"optimistic post, OnStart", rPost, false},
        {"optimistic delete, the monitor's report", rDelete, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLiteDADataSet ds;
        OpenLocking(ds, c.road == rEdit ? lmPessimistic : c.road == rLock ? lmNone : lmOptimistic);
        if (c.road == rPost) {
            ds.Edit();
            ds.Fields().Fields(1)->SetAsString(u"x");
        }
        bool armed = true;
        const auto raise = [&] {
            if (std::exchange(armed, false))
                throw core::Exception(u"refused");
        };
        StartReported monitor;
        if (c.monitor)
            monitor.After = raise;
        else
            Transaction().OnStart = [&](core::Object*) { raise(); };
        const String heard = HeardFrom([&] {
            switch (c.road) {
            case rEdit: ds.Edit(); break;
            case rLock: ds.Lock(); break;
            case rPost: ds.Post(); break;
            case rDelete: ds.Delete(); break;
            }
        });
        monitor.After = nullptr;
        Transaction().OnStart = nullptr;
        EXPECT_FALSE(armed);
        EXPECT_EQ(heard, u"refused");
        const bool running = connection.InTransaction();
        EXPECT_FALSE(running);
        if (ds.State() != dsBrowse)
            ds.Cancel();
        // The next lock is the application's one, and its unlock leaves nothing running.
        ds.Lock();
        ds.UnLock();
        EXPECT_FALSE(connection.InTransaction());
        if (connection.InTransaction())
            connection.Rollback();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    }
}

// A pessimistic edit's lock began its own transaction; the post's change ran and the lock's commit
// failed (the monitor's report before it raised). The post fails with that error and the lock is
// kept: whatever the application does next with the dataset ends it, and nothing is left running.
// The monitor's report of the close's rollback may free the dataset or its connection: the close
// stops there quietly, touching neither.
TEST_F(LockStarts, ALockKeptAfterAFailedCommitEndsWithTheDataSetsNextStep)
{
    enum Next { nCancel, nClose, nPostAgain, nFree, nDisconnect };
    enum Frees { fNone, fDataSet, fConnection };  // in the report of the rollback
    const struct {
        const char* name;
        Next next;
        const char16_t* rows;
        bool post = true;
        Frees frees = fNone;
    } cases[] = {
        {"cancel", nCancel, u"1:a1,2:a2"},     {"close", nClose, u"1:a1,2:a2"},
        {"post again", nPostAgain, u"1:x,2:a2"}, {"free", nFree, u"1:a1,2:a2"},
        {"disconnect", nDisconnect, u"1:a1,2:a2"},
        {"close with no post", nClose, u"1:a1,2:a2", false},
        {"close, its rollback's report frees the dataset", nClose, u"1:a1,2:a2", true, fDataSet},
        {"close, its rollback's report frees the connection", nClose, u"1:a1,2:a2", true, fConnection},
        {"close with no post, its rollback's report frees the dataset", nClose, u"1:a1,2:a2", false, fDataSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A connection the handler may free, of its own, for that case.
        std::unique_ptr<TSQLiteDAConnection> own = c.frees == fConnection ? OwnConnection() : nullptr;
        TSQLiteDAConnection& link = own ? *own : connection;
        auto ds = std::make_unique<TSQLiteDADataSet>();
        OpenLocking(*ds, lmPessimistic, link);
        ds->Edit();
        ASSERT_TRUE(link.InTransaction());
        ds->Fields().Fields(1)->SetAsString(u"x");
        TTestSQLMonitor monitor;
        monitor.SetActive(true);
        bool armed = true;
        bool freed = false;
        monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
            if (Flag != tfTransact)
                return;
            if (Text.rfind(u"Commit", 0) == 0 && std::exchange(armed, false))
                throw core::Exception(u"refused");
            if (Text.rfind(u"Rollback", 0) == 0 && c.frees != fNone && !std::exchange(freed, true)) {
                if (c.frees == fDataSet)
                    ds.reset();
                else
                    own.reset();
            }
        };
        if (c.post) {
            EXPECT_EQ(HeardFrom([&] { ds->Post(); }), u"refused");
            EXPECT_FALSE(armed);
        }
        ASSERT_TRUE(link.InTransaction());
        const String heard = HeardFrom([&] {
            switch (c.next) {
            case nCancel: ds->Cancel(); break;
            case nClose: ds->Close(); break;
            case nPostAgain: ds->Post(); break;
            case nFree: ds.reset(); break;
            case nDisconnect: link.Disconnect(); break;
            }
        });
        monitor.OnSQL = nullptr;
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(freed, c.frees != fNone);
        if (ds && c.next == nClose) {
            EXPECT_FALSE(ds->Active());
        }
        if (c.frees != fConnection) {
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            if (running)
                connection.Rollback();
            if (!connection.Connected())
                connection.Connect();
        }
        ds.reset();
        EXPECT_EQ(Table(0), String(c.rows));
        other.ExecSQL(u"UPDATE t0 SET name = 'a1' WHERE id = 1");
    }
}

// The application's Lock began the transaction; the application then commits it retaining, so the
// same transaction runs on under the lock. What ends a lock that began its transaction (the unlock,
// the dataset's free, a post's commit under auto-commit) still ends it.
TEST(LockStartsRetained, ALockWhoseTransactionWasCommittedRetainingStillEndsIt)
{
    // In disconnected mode, so that no transaction runs once the dataset is open.
    struct Rig {
        std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
        std::unique_ptr<TScriptedDAConnection> Connection = NewScriptedConnection(Server, true);
        TRestorableScriptedDATransaction Transaction;
        std::unique_ptr<TUpdatingScriptedDataSet> DataSet = std::make_unique<TUpdatingScriptedDataSet>();
        Rig()
        {
            Transaction.SetDefaultConnection(Connection.get());
            Connection->Connect();
            SetUpScriptedDataSet(*Connection, Transaction, *DataSet, 0);
            DataSet->SetCachedUpdates(false);
            DataSet->SetLockMode(lmNone);
            DataSet->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
            DataSet->Open();
            OneRowProcessed(*DataSet, {stUpdate, stLock});
        }
    };
    enum Next { nUnlock, nFree, nPost };
    const struct {
        const char* name;
        Next next;
        const char16_t* end;  // the server's last transaction step
        bool retain = true;
    } cases[] = {{"unlock", nUnlock, u"rollback"},
                 {"free", nFree, u"rollback"},
                 {"post", nPost, u"commit"},
                 {"post, not retained", nPost, u"commit", false},
                 {"unlock, not retained", nUnlock, u"rollback", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_FALSE(rig.Transaction.Active());
        rig.DataSet->Lock();
        ASSERT_TRUE(rig.Transaction.Active());
        if (c.retain)
            rig.Transaction.CommitRetaining();
        ASSERT_TRUE(rig.Transaction.Active());
        rig.Server->ClearLog();
        const String heard = HeardFrom([&] {
            switch (c.next) {
            case nUnlock: rig.DataSet->UnLock(); break;
            case nFree: rig.DataSet.reset(); break;
            case nPost:
                rig.DataSet->Edit();
                rig.DataSet->Fields().Fields(1)->SetAsString(u"x");
                rig.DataSet->Post();
                break;
            }
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_FALSE(rig.Transaction.Active()) << core::ToUtf8(LogLine(*rig.Server));
        String last;
        for (const String& entry : rig.Server->Log())
            if (entry.find(u"commit") != String::npos || entry.find(u"rollback") != String::npos)
                last = entry;
        EXPECT_NE(last.find(c.end), String::npos) << core::ToUtf8(LogLine(*rig.Server));
    }
}

// A dataset reads block by block; AfterFetch, told of the first block the search reads, refreshes
// the dataset (which stays open) or frees its connection (which closes it). A locate the application
// asked for answers as the rows are: it finds the record, or the caller hears why it could not
// look; a silent "not found" for a record that is there is wrong.
TEST_F(LockStarts, ALocateWhoseFetchHandlerRefreshesOrClosesTheDataSetDoesNotAnswerNotFound)
{
    for (const bool refresh : {true, false}) {
        SCOPED_TRACE(refresh ? "the handler refreshes" : "the handler frees the connection");
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            TSQLiteDADataSet dataSet;
            OpenBlockByBlock(*link, dataSet);
            int calls = 0;
            dataSet.AfterFetch = [&](TCustomDADataSet&) {
                if (++calls != 1)
                    return;
                if (refresh)
                    dataSet.Refresh();
                else
                    link.reset();
            };
            bool found = false;
            const String heard = HeardFrom([&] { found = dataSet.Locate(u"id", core::Variant(2), {}); });
            dataSet.AfterFetch = nullptr;
            EXPECT_GE(calls, 1);
            EXPECT_TRUE(found || heard != u"no exception")
                << "found " << found << ", heard " << core::ToUtf8(heard) << ", active " << dataSet.Active();
            if (found) {
                EXPECT_EQ(dataSet.Fields().Fields(0)->AsInteger(), 2);
            }
        });
    }
}

// The lock begins its own transaction, and the start's handler ends it (commits or rolls back).
// The lock's statement would then run alone under auto-commit and hold nothing: the lock is refused,
// or it holds in a running transaction; either way, a cancel leaves nothing running.
TEST_F(LockStarts, AStartHandlerThatEndsTheLocksTransactionLeavesNoLockThatHoldsNothing)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "the handler commits" : "the handler rolls back");
        TSQLiteDADataSet ds;
        OpenLocking(ds, lmPessimistic);
        bool armed = true;
        Transaction().OnStart = [&](core::Object*) {
            if (!std::exchange(armed, false))
                return;
            if (commit)
                Transaction().Commit();
            else
                Transaction().Rollback();
        };
        const String heard = HeardFrom([&] { ds.Edit(); });
        Transaction().OnStart = nullptr;
        EXPECT_FALSE(armed);
        const bool held = ds.State() == dsEdit;
        EXPECT_TRUE(!held || connection.InTransaction()) << "heard " << core::ToUtf8(heard);
        EXPECT_TRUE(held || heard != u"no exception");
        if (held)
            ds.Cancel();
        EXPECT_FALSE(connection.InTransaction());
    }
}

// A dataset reads block by block; AfterFetch, told of the next block that a move reads, frees the
// dataset's connection (which closes the dataset) or refreshes the dataset: either frees the blocks.
// The move stops there touching nothing freed, whichever road reads the block.
TEST_F(LockStarts, AMoveWhoseFetchHandlerClosesTheStoreTouchesNoFreedBlock)
{
    enum Move { mRecNo, mDelete };
    const struct {
        const char* name;
        Move move;
        bool refresh;
    } cases[] = {{"RecNo; the connection", mRecNo, false},
                 {"delete of the last fetched; the connection", mDelete, false},
                 {"RecNo; a refresh", mRecNo, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            TSQLiteDADataSet dataSet;
            OpenBlockByBlock(*link, dataSet);
            bool armed = true;
            dataSet.AfterFetch = [&](TCustomDADataSet&) {
                if (!std::exchange(armed, false))
                    return;
                if (c.refresh)
                    dataSet.Refresh();
                else
                    link.reset();
            };
            HeardFrom([&] { c.move == mRecNo ? dataSet.SetRecNo(2) : dataSet.Delete(); });
            dataSet.AfterFetch = nullptr;
            EXPECT_FALSE(armed);
            EXPECT_EQ(dataSet.Active(), c.refresh);
        });
    }
}
