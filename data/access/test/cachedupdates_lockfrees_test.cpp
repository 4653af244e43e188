// A lock outside cached updates whose dataset a handler frees after the lock was taken: the lock's
// own transaction ends (committed with a change that ran, rolled back otherwise), none is left
// running, and the caller touches nothing freed; the lock's transaction ended or ending by another
// road is left to that road. Also a scroll's fetch and an unlock whose handlers free the dataset or
// its connection.
#include "data/access/components/dadataset.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

class LockedFrees : public LockingRows {};

} // namespace

// A lock taken before the change's own road (by the edit under a pessimistic lock, or by the
// application's Lock) in a transaction of its own; the change's statement has a handler that frees
// the dataset. The change's frame holds no copy of that lock, yet the lock's transaction must end:
// committed when the change ran and the handler only returned, rolled back when the change did not
// run or the handler raised.
TEST_F(LockedFrees, AChangeUnderAnEarlierLockWhoseStatementHandlerFreesTheDataSetEndsTheLock)
{
    enum Lock { lEdit, lApplication };
    enum Stop { sBefore, sAfter };
    struct Case {
        const char* name;
        Lock lock;
        bool remove;  // a delete, not an edit's post
        Stop stop;
        bool raise;
        const char16_t* heard;
        const char16_t* rows;
    };
    const Case cases[] = {
        {"edit's lock, post, BeforeUpdateExecute", lEdit, false, sBefore, false, u"Operation aborted", u"1:a1,2:a2"},
        {"edit's lock, post, AfterUpdateExecute", lEdit, false, sAfter, false, u"Operation aborted", u"1:x,2:a2"},
        {"edit's lock, post, AfterUpdateExecute that raises", lEdit, false, sAfter, true, u"handler failed",
         u"1:a1,2:a2"},
        {"Lock, post, AfterUpdateExecute", lApplication, false, sAfter, false, u"Operation aborted", u"1:x,2:a2"},
        {"Lock, delete, BeforeUpdateExecute", lApplication, true, sBefore, false, u"Operation aborted",
         u"1:a1,2:a2"},
        {"Lock, delete, AfterUpdateExecute", lApplication, true, sAfter, false, u"Operation aborted", u"2:a2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto owned = OpenLocking(c.lock == lEdit ? lmPessimistic : lmNone);
            TSQLiteDADataSet* dataSet = owned.get();
            if (c.lock == lApplication)
                dataSet->Lock();
            if (!c.remove) {
                dataSet->Edit();
                dataSet->Fields().Fields(1)->SetAsString(u"x");
            }
            ASSERT_TRUE(connection.InTransaction());
            const TStatementType change = c.remove ? stDelete : stUpdate;
            int calls = 0;
            // Outside the handler, which goes with the dataset.
            const auto free = [&] {
                ++calls;
                owned.reset();
                if (c.raise)
                    throw core::Exception(u"handler failed");
            };
            const auto onStatement = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (calls == 0 && Types.Contains(change))
                    free();
            };
            (c.stop == sBefore ? dataSet->BeforeUpdateExecute : dataSet->AfterUpdateExecute) = onStatement;
            const String heard = HeardFrom([&] { c.remove ? dataSet->Delete() : dataSet->Post(); });
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(heard, String(c.heard));
            EXPECT_FALSE(owned);
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            EXPECT_EQ(Table(0), String(c.rows));
            if (running)
                connection.Rollback();
        });
    }
}

// A dataset freed while it holds a lock the application took with Lock (browsing, no change under
// way): the lock's own transaction is rolled back with it; the monitor hears of that rollback
// without being handed anything of the freed dataset. The application's transaction is left alone.
TEST_F(LockedFrees, ADataSetFreedWhileItHoldsAnApplicationsLockEndsTheLocksOwnTransaction)
{
    for (const bool applicationsTransaction : {false, true}) {
        SCOPED_TRACE(applicationsTransaction ? "the application's transaction" : "the lock's own transaction");
        Isolated([&] {
            auto owned = OpenLocking(lmNone);
            if (applicationsTransaction)
                connection.StartTransaction();
            owned->Lock();
            ASSERT_TRUE(connection.InTransaction());
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            int rollbacks = 0;
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag == tfTransact && Text.rfind(u"Rollback", 0) == 0)
                    ++rollbacks;
            };
            owned.reset();
            monitor.OnSQL = nullptr;
            EXPECT_EQ(connection.InTransaction(), applicationsTransaction);
            EXPECT_EQ(rollbacks, applicationsTransaction ? 0 : 1);
            if (applicationsTransaction)
                connection.Rollback();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// The monitor's report of the rollback that ends a freed dataset's lock frees the connection (the
// application's hook): nothing freed is touched after, and no use is left behind.
TEST_F(LockedFrees, ALocksRollbackOnTheDataSetsFreeWhoseReportFreesTheConnectionStopsThere)
{
    Isolated([&] {
        std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
        auto owned = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(*link, *owned, 0);
        owned->SetCachedUpdates(false);
        owned->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        owned->Open();
        owned->Lock();
        ASSERT_TRUE(link->InTransaction());
        TTestSQLMonitor monitor;
        monitor.SetActive(true);
        int calls = 0;
        monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
            if (Flag == tfTransact && Text.rfind(u"Rollback", 0) == 0 && link) {
                ++calls;
                link.reset();
            }
        };
        owned.reset();
        monitor.OnSQL = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(link);
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

// Under the application's Lock, a statement of the dataset fails and the connection's error handler
// frees the dataset while the statement still runs. The failure reaches the caller, and the lock's
// own transaction does not outlive the dataset.
TEST_F(LockedFrees, AFailedStatementUnderALockWhoseErrorHandlerFreesTheDataSetEndsTheLock)
{
    enum Step { sRefresh, sRefreshQuick, sPost, sDelete };
    const struct {
        const char* name;
        Step step;
    } cases[] = {{"refresh record", sRefresh}, {"quick refresh", sRefreshQuick}, {"post", sPost}, {"delete", sDelete}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto owned = OpenLocking(lmNone);
            TSQLiteDADataSet* dataSet = owned.get();
            const TStatementType failing = c.step == sRefresh        ? stRefresh
                                           : c.step == sRefreshQuick ? stRefreshQuick
                                           : c.step == sPost         ? stUpdate
                                                                     : stDelete;
            dataSet->UpdateSQL(failing).SetText(u"UPDATE missing SET name = 'z' WHERE id = :OLD_id");
            if (failing == stRefresh || failing == stRefreshQuick)
                dataSet->UpdateSQL(failing).SetText(u"SELECT id, name FROM missing WHERE id = :id");
            dataSet->Lock();
            ASSERT_TRUE(connection.InTransaction());
            if (c.step == sPost) {
                dataSet->Edit();
                dataSet->Fields().Fields(1)->SetAsString(u"x");
            }
            int calls = 0;
            connection.OnError = [&](core::Object*, const EDAError&, bool&) {
                ++calls;
                owned.reset();
            };
            const String heard = HeardFrom([&] {
                switch (c.step) {
                case sRefresh: dataSet->RefreshRecord(); break;
                case sRefreshQuick: dataSet->RefreshQuick(false); break;
                case sPost: dataSet->Post(); break;
                case sDelete: dataSet->Delete(); break;
                }
            });
            connection.OnError = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_NE(heard.find(u"missing"), String::npos) << core::ToUtf8(heard);
            EXPECT_FALSE(owned);
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            if (running)
                connection.Rollback();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// A dataset reads block by block through a transaction of its own; AfterFetch, told of the second
// block, frees that transaction or the dataset. The fetch stops where its store went, touching
// nothing freed; a scroll that goes on finds the dataset closed, or none.
TEST_F(LockedFrees, AFetchWhoseBlocksHandlerFreesTheTransactionOrTheDataSetStopsThere)
{
    enum Freed { fTransaction, fDataSet };
    enum Move { mNext, mLast };
    const struct {
        const char* name;
        Freed freed;
        Move move;
    } cases[] = {
        {"Next; the transaction", fTransaction, mNext},
        {"Last; the transaction", fTransaction, mLast},
        {"Next; the dataset", fDataSet, mNext},
        {"Last; the dataset", fDataSet, mLast},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto transaction = std::make_unique<TSQLiteDATransaction>();
            transaction->SetDefaultConnection(&connection);
            auto owned = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(connection, *owned, 0);
            owned->SetTransaction(transaction.get());
            owned->SetCachedUpdates(false);
            owned->SetFetchAll(false);
            owned->SetFetchRows(1);
            owned->Open();
            int blocks = 0;
            const auto free = [&] {
                if (c.freed == fTransaction)
                    transaction.reset();
                else
                    owned.reset();
            };
            owned->AfterFetch = [&](TCustomDADataSet&) {
                if (++blocks == 1)
                    free();
            };
            TSQLiteDADataSet* dataSet = owned.get();
            const String heard = HeardFrom([&] { c.move == mNext ? dataSet->Next() : dataSet->Last(); });
            EXPECT_GE(blocks, 1);
            EXPECT_TRUE(heard == u"no exception" || heard == u"Operation aborted") << core::ToUtf8(heard);
            if (c.freed == fDataSet) {
                EXPECT_FALSE(owned);
            } else {
                ASSERT_TRUE(owned);
                EXPECT_FALSE(transaction);
                owned->AfterFetch = nullptr;
                if (owned->Active())
                    owned->Last();
            }
            EXPECT_FALSE(connection.InTransaction());
        });
    }
}

// An edit under a pessimistic lock in a transaction of its own; the post's update runs, and the
// lock's commit fails (a deferred constraint). The caller hears the commit's failure; the lock's
// transaction is not left behind, whether the dataset stays (its cancel takes the lock back) or the
// connection's error handler, told of the failure, freed it.
TEST_F(LockedFrees, ALocksFailedCommitAfterThePostLeavesNoTransactionBehind)
{
    other.ExecSQL(u"CREATE TABLE p (name TEXT PRIMARY KEY); INSERT INTO p VALUES ('a1'), ('a2');"
                  u"CREATE TABLE t2 (id INT NOT NULL, name TEXT REFERENCES p (name) DEFERRABLE INITIALLY DEFERRED);"
                  u"INSERT INTO t2 VALUES (1, 'a1'), (2, 'a2')");
    connection.ExecSQL(u"PRAGMA foreign_keys = ON");
    for (const bool freeing : {false, true}) {
        SCOPED_TRACE(freeing ? "the error handler frees the dataset" : "the dataset stays and cancels");
        Isolated([&] {
            auto owned = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(connection, *owned, 0);
            owned->SQL().SetText(u"SELECT id, name FROM t2");
            owned->SetCachedUpdates(false);
            owned->SetLockMode(lmPessimistic);
            owned->SQLLock().SetText(u"SELECT id FROM t2 WHERE id = :OLD_id");
            owned->Open();
            TSQLiteDADataSet* dataSet = owned.get();
            dataSet->Edit();
            dataSet->Fields().Fields(1)->SetAsString(u"nowhere");
            ASSERT_TRUE(connection.InTransaction());
            int calls = 0;
            if (freeing)
                connection.OnError = [&](core::Object*, const EDAError&, bool&) {
                    ++calls;
                    owned.reset();
                };
            const String heard = HeardFrom([&] { dataSet->Post(); });
            connection.OnError = nullptr;
            EXPECT_NE(heard.find(u"FOREIGN KEY"), String::npos) << core::ToUtf8(heard);
            if (freeing) {
                EXPECT_EQ(calls, 1);
                EXPECT_FALSE(owned);
            } else {
                ASSERT_TRUE(owned);
                owned->Cancel();
            }
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            if (running)
                connection.Rollback();
            EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(name) FROM t2")), u"a1,a2");
        });
    }
}

// The application's Lock began a transaction, which the application then ended itself (a commit or
// a rollback) before starting one of its own for other work. The dataset freed (or unlocked) after
// that holds no lock any more: the application's transaction and its work are left alone.
TEST_F(LockedFrees, ADataSetFreedAfterItsLocksTransactionEndedLeavesTheNextTransactionAlone)
{
    const struct {
        const char* name;
        bool commit;  // how the application ended the lock's transaction
        bool unlock;  // then UnLock, not the dataset's free
    } cases[] = {
        {"committed, freed", true, false},
        {"rolled back, freed", false, false},
        {"committed, unlocked", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto owned = OpenLocking(lmNone);
            owned->Lock();
            ASSERT_TRUE(connection.InTransaction());
            c.commit ? connection.Commit() : connection.Rollback();
            connection.StartTransaction();
            connection.ExecSQL(u"INSERT INTO t1 VALUES (7, 'mine')");
            if (c.unlock)
                owned->UnLock();
            owned.reset();
            EXPECT_TRUE(connection.InTransaction());
            if (connection.InTransaction())
                connection.Commit();
            EXPECT_EQ(Table(1), u"7:mine");
        });
    }
}

// The application's Lock began a transaction; the connection, or the transaction component the
// dataset names, is freed before the dataset. The dataset's free then touches neither, and nothing
// is left running on the file.
TEST_F(LockedFrees, ADataSetFreedAfterItsLocksConnectionOrTransactionWentTouchesNeither)
{
    for (const bool connectionFirst : {true, false}) {
        SCOPED_TRACE(connectionFirst ? "the connection went first" : "the transaction went first");
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            auto transaction = std::make_unique<TSQLiteDATransaction>();
            transaction->SetDefaultConnection(link.get());
            auto owned = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(*link, *owned, 0);
            owned->SetTransaction(transaction.get());
            owned->SetUpdateTransaction(transaction.get());
            owned->SetCachedUpdates(false);
            owned->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            owned->Open();
            owned->Lock();
            ASSERT_TRUE(link->InTransaction());
            if (connectionFirst)
                link.reset();
            else
                transaction.reset();
            owned.reset();
            if (transaction) {
                EXPECT_FALSE(transaction->Active());
            }
            if (link) {
                EXPECT_FALSE(link->InTransaction());
            }
            // The file is free for another writer.
            other.ExecSQL(u"INSERT INTO t1 VALUES (9, 'free')");
            EXPECT_EQ(Table(1), u"9:free");
            other.ExecSQL(u"DELETE FROM t1");
        });
    }
}

// The application's Lock began the transaction, and the application wrote more in it; the monitor's
// report of the application's commit (or rollback) frees the dataset. The end asked for is the one
// done: the lock goes with it, and the freed dataset takes nothing back on its own.
TEST_F(LockedFrees, ADataSetFreedInTheReportOfItsLocksTransactionEndLeavesThatEndAsAsked)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "a commit" : "a rollback");
        Isolated([&] {
            auto owned = OpenLocking(lmNone);
            owned->Lock();
            ASSERT_TRUE(connection.InTransaction());
            connection.ExecSQL(u"INSERT INTO t1 VALUES (7, 'mine')");
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            int calls = 0;
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag == tfTransact && Text.rfind(commit ? u"Commit" : u"Rollback", 0) == 0 && owned) {
                    ++calls;
                    owned.reset();
                }
            };
            const String heard = HeardFrom([&] { commit ? connection.Commit() : connection.Rollback(); });
            monitor.OnSQL = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(heard, u"no exception");
            EXPECT_FALSE(owned);
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            if (running)
                connection.Rollback();
            EXPECT_EQ(Table(1), commit ? u"7:mine" : u"");
        });
    }
}

// A scroll reads the next block; AfterFetch frees the dataset's connection, which closes the
// dataset. The scroll stops there touching nothing freed, and the dataset is left closed.
TEST_F(LockedFrees, AScrollsFetchWhoseBlocksHandlerFreesTheConnectionStopsThere)
{
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last ? "Last" : "Next");
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            TSQLiteDADataSet dataSet;
            SetUpSQLiteDataSet(*link, dataSet, 0);
            dataSet.SetCachedUpdates(false);
            dataSet.SetFetchAll(false);
            dataSet.SetFetchRows(1);
            dataSet.Open();
            dataSet.AfterFetch = [&](TCustomDADataSet&) { link.reset(); };
            const String heard = HeardFrom([&] { last ? dataSet.Last() : dataSet.Next(); });
            dataSet.AfterFetch = nullptr;
            EXPECT_FALSE(link);
            EXPECT_FALSE(dataSet.Active()) << core::ToUtf8(heard);
        });
    }
}

// A lock's start of its own transaction fails (the monitor's hook before the start raises): the
// caller hears it. Done again, the lock holds as any other, and the dataset freed then ends the
// lock's transaction as it would have without the failure before.
TEST_F(LockedFrees, ALockWhoseStartFailedLeavesTheNextLockWhole)
{
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "an edit under a pessimistic lock" : "Lock");
        Isolated([&] {
            auto owned = OpenLocking(edit ? lmPessimistic : lmNone);
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            bool armed = true;
            monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
                if (Flag == tfTransact && std::exchange(armed, false))
                    throw core::Exception(u"start refused");
            };
            const auto lock = [&] { edit ? owned->Edit() : owned->Lock(); };
            EXPECT_EQ(HeardFrom(lock), u"start refused");
            EXPECT_FALSE(armed);
            EXPECT_FALSE(connection.InTransaction());
            monitor.OnSQL = nullptr;
            if (edit && owned->State() != dsBrowse)
                owned->Cancel();
            EXPECT_EQ(HeardFrom(lock), u"no exception");
            ASSERT_TRUE(connection.InTransaction());
            owned.reset();
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            if (running)
                connection.Rollback();
        });
    }
}

// An edit under a pessimistic lock is cancelled (or the application's lock ended by UnLock); the
// monitor's report of the unlock's rollback frees the dataset's connection, which closes the
// dataset. The cancel touches nothing freed and the dataset is left closed.
TEST_F(LockedFrees, AnUnlocksRollbackWhoseReportFreesTheConnectionLeavesTheDataSetClosed)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "a cancel" : "an unlock");
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            TSQLiteDADataSet dataSet;
            SetUpSQLiteDataSet(*link, dataSet, 0);
            dataSet.SetCachedUpdates(false);
            dataSet.SetLockMode(cancel ? lmPessimistic : lmNone);
            dataSet.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            dataSet.Open();
            if (cancel) {
                dataSet.Edit();
                dataSet.Fields().Fields(1)->SetAsString(u"x");
            } else {
                dataSet.Lock();
            }
            ASSERT_TRUE(link->InTransaction());
            TTestSQLMonitor monitor;
            monitor.SetActive(true);
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                if (Flag == tfTransact && Text.rfind(u"Rollback", 0) == 0)
                    link.reset();
            };
            const String heard = HeardFrom([&] { cancel ? dataSet.Cancel() : dataSet.UnLock(); });
            monitor.OnSQL = nullptr;
            EXPECT_FALSE(link);
            EXPECT_FALSE(dataSet.Active()) << core::ToUtf8(heard);
            // A dataset left open must still read its records.
            if (dataSet.Active()) {
                dataSet.First();
                EXPECT_EQ(dataSet.Fields().Fields(1)->AsString(), u"a1");
            }
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// A handler of the statement closes the dataset (it does not free it) during a lock or a quick
// refresh: the road stops touching nothing of the closed store; a lock left ends with the dataset.
TEST_F(LockedFrees, AStatementHandlerThatClosesTheDataSetStopsTheRoadAndTheLockEndsWithTheDataSet)
{
    const struct {
        const char* name;
        bool lock;  // Lock, or a quick refresh
        TStatementType closing;
    } cases[] = {
        {"Lock", true, stLock},
        {"quick refresh", false, stRefreshQuick},
        {"quick refresh's check", false, stRefreshCheckDeleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            auto owned = OpenLocking(lmNone);
            int calls = 0;
            owned->AfterUpdateExecute = [&](TDataSet& dataSet, TStatementTypes Types, TDAParams*) {
                if (calls == 0 && Types.Contains(c.closing)) {
                    ++calls;
                    dataSet.Close();
                }
            };
            const String heard = HeardFrom([&] { c.lock ? owned->Lock() : owned->RefreshQuick(true); });
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(owned->Active()) << core::ToUtf8(heard);
            // The lock, if any is left, ends with the dataset at the latest.
            owned.reset();
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running) << core::ToUtf8(heard);
            if (running)
                connection.Rollback();
        });
    }
}

// The monitor's hook before the application's commit rolls the transaction back by a statement of
// its own and begins another the same way. The work the caller asked to commit went: the commit
// is not heard as done.
TEST_F(LockedFrees, ACommitWhoseReportEndsAndRestartsTheTransactionByStatementsIsNotHeardAsDone)
{
    Isolated([&] {
        connection.StartTransaction();
        connection.ExecSQL(u"INSERT INTO t1 VALUES (7, 'mine')");
        TTestSQLMonitor monitor;
        monitor.SetActive(true);
        int calls = 0;
        monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
            if (Flag == tfTransact && Text.rfind(u"Commit", 0) == 0 && calls++ == 0) {
                connection.ExecSQL(u"ROLLBACK");
                connection.ExecSQL(u"BEGIN");
            }
        };
        const String heard = HeardFrom([&] { connection.Commit(); });
        monitor.OnSQL = nullptr;
        EXPECT_GE(calls, 1);
        EXPECT_EQ(Table(1), u"");
        EXPECT_NE(heard, u"no exception");
        if (connection.InTransaction())
            connection.Rollback();
    });
}

// An edit under a pessimistic lock; a handler of the post's update lets out the stop of another
// dataset's road (that dataset was freed, this one was not). The post fails as for any error: this
// dataset's lock is neither committed nor released by it, and the cancel takes the lock back.
TEST_F(LockedFrees, AnotherDataSetsStopInAChangeLeavesThisDataSetsLock)
{
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "AfterUpdateExecute" : "BeforeUpdateExecute");
        Isolated([&] {
            auto owned = OpenLocking(lmPessimistic);
            owned->Edit();
            owned->Fields().Fields(1)->SetAsString(u"x");
            ASSERT_TRUE(connection.InTransaction());
            const auto stop = [](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stUpdate))
                    throw EDataSetFreedInApply{};
            };
            (after ? owned->AfterUpdateExecute : owned->BeforeUpdateExecute) = stop;
            EXPECT_EQ(HeardFrom([&] { owned->Post(); }), u"EDataSetFreedInApply");
            EXPECT_EQ(owned->State(), dsEdit);
            EXPECT_TRUE(connection.InTransaction());
            owned->Cancel();
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            if (running)
                connection.Rollback();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// The same stop after a statement no transaction holds (auto-commit, no lock): what ran is final, so
// the post ends as one that wrote its record and the stop is heard after it. Left in its edit, the
// record would be posted again and an insert written twice.
TEST_F(LockedFrees, AnotherDataSetsStopAfterAFinalStatementEndsThePostAsWritten)
{
    for (const bool insert : {false, true}) {
        SCOPED_TRACE(insert ? "insert" : "edit");
        Isolated([&] {
            auto owned = OpenLocking(lmNone);
            if (insert) {
                owned->Append();
                owned->Fields().Fields(0)->SetAsInteger(3);
            } else {
                owned->Edit();
            }
            owned->Fields().Fields(1)->SetAsString(u"x");
            owned->AfterUpdateExecute = [](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stUpdate) || Types.Contains(stInsert))
                    throw EDataSetFreedInApply{};
            };
            EXPECT_EQ(HeardFrom([&] { owned->Post(); }), u"EDataSetFreedInApply");
            EXPECT_EQ(owned->State(), dsBrowse);
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(Table(0), insert ? u"1:a1,2:a2,3:x" : u"1:x,2:a2");
            EXPECT_EQ(owned->Fields().Fields(1)->AsString(), u"x");
        });
    }
}

// The application's Lock began a transaction; a change under an optimistic lock takes its own lock
// in that transaction. The change ends the transaction the application's lock began, as a change
// under that lock alone does: none is left running with no lock holding it.
TEST_F(LockedFrees, AChangesOwnLockUnderTheApplicationsLockEndsTheTransactionThatLockBegan)
{
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "delete" : "post");
        Isolated([&] {
            auto owned = OpenLocking(lmOptimistic);
            owned->Lock();
            ASSERT_TRUE(connection.InTransaction());
            if (remove) {
                owned->Delete();
            } else {
                owned->Edit();
                owned->Fields().Fields(1)->SetAsString(u"x");
                owned->Post();
            }
            const bool running = connection.InTransaction();
            EXPECT_FALSE(running);
            if (running)
                connection.Rollback();
            EXPECT_EQ(Table(0), remove ? u"2:a2" : u"1:x,2:a2");
        });
    }
}

// A commit whose report runs a statement that loses the connection: the failover reconnects and
// starts the transaction again. The loss ended what the commit was asked to commit, so the commit is
// not heard as done over the new start.
TEST(LockedFreesRestart, ACommitWhoseReportRestoresTheTransactionAfterALossIsNotHeardAsDone)
{
    Isolated([&] {
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        connection->Options().SetLocalFailover(true);
        connection->OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
            Mode = rmReconnectExecute;
        };
        TRestorableScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        connection->Connect();
        transaction.StartTransaction();
        TScriptedDADataSet statement;
        statement.SetConnection(connection.get());
        statement.SetTransaction(&transaction);
        statement.SQL().SetText(u"DELETE FROM T");
        TTestSQLMonitor monitor;
        monitor.SetActive(true);
        int calls = 0;
        monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
            if (Flag == tfTransact && Text.rfind(u"Commit", 0) == 0 && calls++ == 0) {
                server->FailCall(1, sfFatal);
                statement.Execute();
            }
        };
        const String heard = HeardFrom([&] { transaction.Commit(); });
        monitor.OnSQL = nullptr;
        EXPECT_GE(calls, 1);
        EXPECT_EQ(heard, u"The transaction was ended during its commit");
        EXPECT_NE(server->Log().back(), u"conn commit");
        if (transaction.Active())
            transaction.Rollback();
    });
}
