// Probes of a record's change whose statement handler raises once, or takes the lock's work back, on
// every transaction road: what the table holds, what the dataset shows and what a second call does.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/recordchange_fixture.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <string>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

enum class Op { Insert, Update, Delete };
enum class Road { AutoCommit, LockOwn, LockInCaller, Caller };

const char* NameOf(Op op)
{
    return op == Op::Insert ? "insert" : op == Op::Update ? "update" : "delete";
}
const char* NameOf(Road road)
{
    switch (road) {
    case Road::AutoCommit: return "auto-commit";
    case Road::LockOwn: return "the lock's own transaction";
    case Road::LockInCaller: return "the lock in the caller's transaction";
    case Road::Caller: return "the caller's transaction";
    }
    return "";
}

class ReviewProbes : public RecordChangeFixture {
protected:
    // A dataset over t2 (no key: a row written twice shows) on record 2.
    void Start(bool cached)
    {
        files.other.ExecSQL(u"DELETE FROM t2; INSERT INTO t2 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        NewDataSet(u"t2");
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM t2 WHERE id = :OLD_id");
        ds->SQLInsert().SetText(u"INSERT INTO t2 (id, name) VALUES (:id, :name)");
        ds->SQLUpdate().SetText(u"UPDATE t2 SET name = :name WHERE id = :OLD_id");
        ds->SQLDelete().SetText(u"DELETE FROM t2 WHERE id = :OLD_id");
        ds->SetCachedUpdates(cached);
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
    }
    void Change(Op op)
    {
        switch (op) {
        case Op::Insert:
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
            ds->FieldByName(u"name")->SetAsString(u"n7");
            ds->Post();
            break;
        case Op::Update:
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"e2");
            ds->Post();
            break;
        case Op::Delete: ds->Delete(); break;
        }
    }
    static String Expected(Op op)
    {
        return op == Op::Insert   ? u"1:a1,2:a2,3:a3,7:n7"
               : op == Op::Update ? u"1:a1,2:e2,3:a3"
                                  : u"1:a1,3:a3";
    }
    // AfterUpdateExecute raises once, after the change's statement ran.
    void RaiseOnce(int& calls)
    {
        ds->AfterUpdateExecute = [&calls](TDataSet&, TStatementTypes Types, TDAParams*) {
            if ((Types.Contains(stInsert) || Types.Contains(stUpdate) || Types.Contains(stDelete)) && ++calls == 1)
                throw core::Exception(u"refused by the handler");
        };
    }
};

} // namespace

// Outside cached updates, on every road: a change whose handler raised once after its statement ran,
// then the change's call again where the record still asks for it. Once the lock and the caller's
// transaction end (committed), the table holds the change once and the dataset shows the table.
TEST_F(ReviewProbes, AChangeWhoseHandlerRaisesOnceEndsOnceOnEveryRoad)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete})
        for (const Road road : {Road::AutoCommit, Road::LockOwn, Road::LockInCaller, Road::Caller}) {
            SCOPED_TRACE(std::string(NameOf(op)) + ", " + NameOf(road));
            Start(false);
            const bool locked = road == Road::LockOwn || road == Road::LockInCaller;
            if (road == Road::LockInCaller || road == Road::Caller)
                files.connection.StartTransaction();
            if (locked)
                ds->Lock();
            int calls = 0;
            RaiseOnce(calls);
            EXPECT_EQ(ErrorOf<core::Exception>([&] { Change(op); }), u"refused by the handler");
            // The call again where the record is still in its edit, or still shown.
            String again = u"not repeated";
            if (ds->State() == dsEdit || ds->State() == dsInsert)
                again = ErrorOf<core::Exception>([&] { ds->Post(); });
            else if (op == Op::Delete && ds->Locate(u"id", Variant(2), {}))
                again = ErrorOf<core::Exception>([&] { ds->Delete(); });
            ds->AfterUpdateExecute = nullptr;
            EXPECT_TRUE(again == u"not repeated" || again == u"no exception") << core::ToUtf8(again);
            EXPECT_EQ(ds->State(), dsBrowse);
            if (locked)
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->UnLock(); }), u"no exception");
            if (files.connection.InTransaction())
                files.connection.Commit();
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            if (transaction.Active())
                transaction.Commit();
            EXPECT_EQ(Table(u"t2"), Expected(op));
            EXPECT_EQ(Shown(), Table(u"t2"));
        }
}

// In the caller's transaction (with the application's lock or without), a change whose handler raised
// once after its statement ran, then the caller rolls the transaction back: the same as a change whose
// handler did not raise (the quiet column, for comparison). What the dataset shows against the table.
TEST_F(ReviewProbes, AChangeWhoseHandlerRaisedThenTheCallersRollbackShowsAsAQuietOne)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete})
        for (const bool locked : {false, true}) {
            String shownAfter[2];
            for (const bool raises : {false, true}) {
                SCOPED_TRACE(std::string(NameOf(op)) + (locked ? ", locked" : "") + (raises ? ", raises" : ", quiet"));
                Start(false);
                files.connection.StartTransaction();
                if (locked)
                    ds->Lock();
                int calls = raises ? 0 : 1;
                RaiseOnce(calls);
                const String heard = ErrorOf<core::Exception>([&] { Change(op); });
                ds->AfterUpdateExecute = nullptr;
                EXPECT_EQ(heard, raises ? u"refused by the handler" : u"no exception");
                if (locked)
                    ErrorOf<core::Exception>([&] { ds->UnLock(); });
                if (files.connection.InTransaction())
                    files.connection.Rollback();
                EXPECT_EQ(Table(u"t2"), u"1:a1,2:a2,3:a3");
                shownAfter[raises] = Shown();
            }
            EXPECT_EQ(shownAfter[true], shownAfter[false]) << NameOf(op) << (locked ? ", locked" : "");
        }
}

// Cached updates: an apply whose handler raised once after a change's statement ran, on every road.
// Under auto-commit what ran is final: the apply again and its commit leave the change once. In the
// caller's transaction the change stays held there: a rollback makes it pending whole, and an apply
// and commit then write it once; the dataset shows the table.
TEST_F(ReviewProbes, AnApplyWhoseHandlerRaisesOnceEndsOnceOnEveryRoad)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(op)) + (inCaller ? ", the caller's transaction" : ", auto-commit"));
            Start(true);
            Change(op);
            if (inCaller)
                files.connection.StartTransaction();
            int calls = 0;
            RaiseOnce(calls);
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }), u"refused by the handler");
            ds->AfterUpdateExecute = nullptr;
            if (inCaller) {
                files.connection.Rollback();
                EXPECT_EQ(Table(u"t2"), u"1:a1,2:a2,3:a3");
                EXPECT_TRUE(ds->UpdatesPending());
                files.connection.StartTransaction();
            }
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          ds->ApplyUpdates();
                          if (files.connection.InTransaction())
                              files.connection.Commit();
                          ds->CommitUpdates();
                      }),
                      u"no exception");
            EXPECT_FALSE(ds->UpdatesPending());
            EXPECT_EQ(Table(u"t2"), Expected(op));
            EXPECT_EQ(Shown(), Table(u"t2"));
        }
}

// A record added without a key (the database gives it) under the application's lock, whose insert's
// handler rolls the lock's transaction back: the post fails and keeps the record in its insert. Another
// user adds a row before the same post is repeated. The repeated post writes the record under a key of
// its own, and the table holds both rows.
TEST_F(ReviewProbes, AKeylessInsertWhoseLockWasTakenBackIsPostedAgainUnderAKeyOfItsOwn)
{
    for (const bool otherAdds : {false, true}) {
        SCOPED_TRACE(otherAdds ? "another user adds a row in between" : "alone");
        files.other.ExecSQL(u"DROP TABLE IF EXISTS k; CREATE TABLE k (id INTEGER PRIMARY KEY, name TEXT);"
                            u"INSERT INTO k VALUES (1, 'a1'), (2, 'a2')");
        NewDataSet(u"k");
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM k WHERE id = :OLD_id");
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        ds->Lock();
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stInsert) && ++calls == 1)
                transaction.Rollback();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds->Append();
                      ds->FieldByName(u"name")->SetAsString(u"mine");
                      ds->Post();
                  }),
                  String(ChangeTakenBackWithLock));
        ASSERT_EQ(ds->State(), dsInsert);
        const String keyShown = ds->FieldByName(u"id")->AsString();
        if (otherAdds)
            files.other.ExecSQL(u"INSERT INTO k (name) VALUES ('theirs')");
        const String again = ErrorOf<core::Exception>([&] { ds->Post(); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(again, u"no exception") << "key shown after the first post: " << core::ToUtf8(keyShown);
        ErrorOf<core::Exception>([&] { ds->UnLock(); });
        if (transaction.Active())
            transaction.Commit();
        EXPECT_EQ(files.FileValue(u"SELECT COUNT(*) FROM k WHERE name = 'mine'").AsString(), u"1");
        if (otherAdds)
            EXPECT_EQ(files.FileValue(u"SELECT COUNT(*) FROM k WHERE name = 'theirs'").AsString(), u"1");
        ds->Refresh();
        EXPECT_EQ(Shown(), Table(u"k"));
    }
}

// The caller's transaction without a lock, rolled back by the change's AfterUpdateExecute after its
// statement ran: the change is not in the database, and the call does not report it done (it fails,
// or keeps the record asking for it).
TEST_F(ReviewProbes, AChangeWhoseHandlerRollsBackTheCallersTransactionIsNotReportedDone)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete}) {
        SCOPED_TRACE(NameOf(op));
        Start(false);
        files.connection.StartTransaction();
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if ((Types.Contains(stInsert) || Types.Contains(stUpdate) || Types.Contains(stDelete)) && ++calls == 1)
                files.connection.Rollback();
        };
        const String heard = ErrorOf<core::Exception>([&] { Change(op); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(Table(u"t2"), u"1:a1,2:a2,3:a3");
        const bool asksAgain = ds->State() == dsEdit || ds->State() == dsInsert;
        if (ds->State() != dsBrowse)
            ds->Cancel();
        EXPECT_TRUE(heard != u"no exception" || asksAgain)
            << "the call reported success; the dataset shows " << core::ToUtf8(Shown());
    }
}

// Cached updates in the caller's transaction: an apply whose handler raised once after a change's
// statement ran, applied again (which sends nothing more), then the caller rolls the transaction
// back. The change is in no table: it is pending whole again, and an apply and commit write it once.
TEST_F(ReviewProbes, AnApplyRepeatedAfterAHandlerRaisedIsPendingAgainAfterTheCallersRollback)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete}) {
        SCOPED_TRACE(NameOf(op));
        Start(true);
        Change(op);
        files.connection.StartTransaction();
        int calls = 0;
        RaiseOnce(calls);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }), u"refused by the handler");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }), u"no exception");
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        files.connection.Rollback();
        EXPECT_EQ(Table(u"t2"), u"1:a1,2:a2,3:a3");
        EXPECT_TRUE(ds->UpdatesPending());
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      files.connection.StartTransaction();
                      ds->ApplyUpdates();
                      files.connection.Commit();
                      ds->CommitUpdates();
                  }),
                  u"no exception");
        EXPECT_EQ(Table(u"t2"), Expected(op));
        EXPECT_EQ(Shown(), Table(u"t2"));
    }
}

// A record added under the application's lock (its own transaction, or the caller's) whose handlers
// act after the INSERT ran: a handler that rolls back a savepoint of its own, taken after the insert,
// leaves the insert where it ran, and the post succeeds; the after-insert refresh's handler that
// rolls the lock's transaction back takes the record with it, and the post fails and keeps it in its
// insert. Either way the table ends with the record once.
TEST_F(ReviewProbes, AnInsertUnderTheApplicationsLockIsJudgedByWhatItsHandlersTookBack)
{
    enum class Handler { OwnSavepointBack, RefreshAfterRollsBack, RefreshBeforeRollsBack };
    for (const Handler handler : {Handler::OwnSavepointBack, Handler::RefreshAfterRollsBack, Handler::RefreshBeforeRollsBack})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::string(handler == Handler::OwnSavepointBack        ? "a savepoint of the handler's own"
                                     : handler == Handler::RefreshAfterRollsBack ? "the refresh's AfterUpdateExecute"
                                                                                 : "the refresh's BeforeUpdateExecute") +
                         (inCaller ? ", the caller's transaction" : ", the lock's own transaction"));
            Start(false);
            ds->SetRefreshOptions(TRefreshOptions{roAfterInsert});
            ds->SQLRefresh().SetText(u"SELECT id, name FROM t2 WHERE id = :id");
            if (inCaller)
                files.connection.StartTransaction();
            ds->Lock();
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            int calls = 0;
            const auto act = [&](TStatementTypes Types, bool after) {
                if (handler == Handler::OwnSavepointBack) {
                    if (after && Types.Contains(stInsert) && ++calls == 1) {
                        transaction.Savepoint(u"mine");
                        transaction.RollbackToSavepoint(u"mine");
                    }
                    return;
                }
                if (Types.Contains(stRefresh) && after == (handler == Handler::RefreshAfterRollsBack) && ++calls == 1)
                    transaction.Rollback();
            };
            ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) { act(Types, false); };
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) { act(Types, true); };
            const String heard = ErrorOf<core::Exception>([&] { Change(Op::Insert); });
            EXPECT_EQ(calls, 1);
            if (handler == Handler::OwnSavepointBack) {
                EXPECT_EQ(heard, u"no exception");
                EXPECT_EQ(ds->State(), dsBrowse);
            } else {
                EXPECT_EQ(heard, String(ChangeTakenBackWithLock));
                ASSERT_EQ(ds->State(), dsInsert);
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
            }
            ds->BeforeUpdateExecute = nullptr;
            ds->AfterUpdateExecute = nullptr;
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->UnLock(); }), u"no exception");
            if (files.connection.InTransaction())
                files.connection.Commit();
            if (transaction.Active())
                transaction.Commit();
            EXPECT_EQ(Table(u"t2"), Expected(Op::Insert));
            ds->Refresh();
            EXPECT_EQ(Shown(), Table(u"t2"));
        }
}

// Under the application's lock (its own transaction, or the caller's), the change's BeforeUpdateExecute
// rolls the lock's transaction back before the statement runs. Whatever the call then reports, the
// application's usual answer (the same call again where the record still asks for it) and the commit
// leave the change in the table once and the dataset showing the table.
TEST_F(ReviewProbes, AChangeWhoseBeforeHandlerRollsBackTheLockEndsOnce)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(op)) + (inCaller ? ", the caller's transaction" : ", the lock's own transaction"));
            Start(false);
            if (inCaller)
                files.connection.StartTransaction();
            ds->Lock();
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            int calls = 0;
            ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if ((Types.Contains(stInsert) || Types.Contains(stUpdate) || Types.Contains(stDelete)) && ++calls == 1)
                    transaction.Rollback();
            };
            const String heard = ErrorOf<core::Exception>([&] { Change(op); });
            const String afterFirst = Table(u"t2");
            String again = u"not repeated";
            if (ds->State() == dsEdit || ds->State() == dsInsert)
                again = ErrorOf<core::Exception>([&] { ds->Post(); });
            else if (op == Op::Delete && ds->Locate(u"id", Variant(2), {}))
                again = ErrorOf<core::Exception>([&] { ds->Delete(); });
            ds->BeforeUpdateExecute = nullptr;
            ErrorOf<core::Exception>([&] { ds->UnLock(); });
            if (files.connection.InTransaction())
                files.connection.Commit();
            if (transaction.Active())
                transaction.Commit();
            const std::string story = "first call: " + core::ToUtf8(heard) + ", table then " + core::ToUtf8(afterFirst) +
                                      "; again: " + core::ToUtf8(again);
            EXPECT_EQ(Table(u"t2"), Expected(op)) << story;
            if (ds->State() != dsBrowse)
                ds->Cancel();
            EXPECT_EQ(Shown(), Table(u"t2")) << story;
        }
}

// Under the application's lock (its own transaction, or the caller's), the change's AfterUpdateExecute
// rolls the lock's transaction back and then raises. The change is not in the database: the call
// fails keeping its record as it was, and the same call again and the commit leave the change in the
// table once and the dataset showing the table.
TEST_F(ReviewProbes, AChangeWhoseHandlerRollsBackTheLockAndRaisesEndsOnce)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(op)) + (inCaller ? ", the caller's transaction" : ", the lock's own transaction"));
            Start(false);
            if (inCaller)
                files.connection.StartTransaction();
            ds->Lock();
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            int calls = 0;
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if ((Types.Contains(stInsert) || Types.Contains(stUpdate) || Types.Contains(stDelete)) && ++calls == 1) {
                    transaction.Rollback();
                    throw core::Exception(u"refused by the handler");
                }
            };
            const String heard = ErrorOf<core::Exception>([&] { Change(op); });
            const String afterFirst = Table(u"t2");
            const String stateFirst = ds->State() == dsBrowse ? u"browse" : u"edit or insert";
            String again = u"not repeated";
            if (ds->State() == dsEdit || ds->State() == dsInsert)
                again = ErrorOf<core::Exception>([&] { ds->Post(); });
            else if (op == Op::Delete && ds->Locate(u"id", Variant(2), {}))
                again = ErrorOf<core::Exception>([&] { ds->Delete(); });
            ds->AfterUpdateExecute = nullptr;
            ErrorOf<core::Exception>([&] { ds->UnLock(); });
            if (files.connection.InTransaction())
                files.connection.Commit();
            if (transaction.Active())
                transaction.Commit();
            const std::string story = "first call: " + core::ToUtf8(heard) + ", table then " + core::ToUtf8(afterFirst) +
                                      ", the dataset then in " + core::ToUtf8(stateFirst) + "; again: " + core::ToUtf8(again);
            EXPECT_NE(heard, u"no exception");
            EXPECT_EQ(Table(u"t2"), Expected(op)) << story;
            if (ds->State() != dsBrowse)
                ds->Cancel();
            EXPECT_EQ(Shown(), Table(u"t2")) << story;
        }
}

// Under the application's lock (its own transaction, or the caller's), a handler after the INSERT ran
// (the insert's AfterUpdateExecute, or the after-insert refresh's Before- or AfterUpdateExecute) frees
// the dataset: the post stops, nothing freed is read (each row in a child process, under the
// sanitizers), and the table holds the record at most once.
TEST_F(ReviewProbes, AnInsertUnderTheApplicationsLockWhoseHandlerFreesTheDataSetReadsNothingFreed)
{
    enum class Where { InsertAfter, RefreshBefore, RefreshAfter };
    for (const Where where : {Where::InsertAfter, Where::RefreshBefore, Where::RefreshAfter})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::to_string(int(where)) + (inCaller ? ", the caller's transaction" : ", the lock's own"));
            Isolated([&] {
                Start(false);
                ds->SetRefreshOptions(TRefreshOptions{roAfterInsert});
                ds->SQLRefresh().SetText(u"SELECT id, name FROM t2 WHERE id = :id");
                if (inCaller)
                    files.connection.StartTransaction();
                ds->Lock();
                int frees = 0;
                const auto act = [&](TStatementTypes Types, bool after) {
                    const bool hit = where == Where::InsertAfter ? after && Types.Contains(stInsert)
                                                                 : Types.Contains(stRefresh) && after == (where == Where::RefreshAfter);
                    if (hit && ++frees == 1)
                        ds.reset();
                };
                ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) { act(Types, false); };
                ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) { act(Types, true); };
                const String heard = ErrorOf<core::Exception>([&] { Change(Op::Insert); });
                EXPECT_EQ(frees, 1);
                EXPECT_FALSE(ds);
                if (files.connection.InTransaction())
                    files.connection.Commit();
                EXPECT_LE(files.FileValue(u"SELECT COUNT(*) FROM t2 WHERE id = 7").AsInteger(), 1)
                    << core::ToUtf8(heard);
            });
        }
}

// The same under the dataset's own lock modes: an update or delete under an optimistic or pessimistic
// lock, under auto-commit or in the caller's transaction, whose handler raises once after its
// statement ran; the call again where the record still asks for it; the table holds the change once,
// no lock is left, and the dataset shows the table.
TEST_F(ReviewProbes, AChangeUnderALockModeWhoseHandlerRaisesOnceEndsOnce)
{
    for (const TLockMode mode : {lmOptimistic, lmPessimistic})
        for (const Op op : {Op::Update, Op::Delete})
            for (const bool inCaller : {false, true}) {
                SCOPED_TRACE(std::string(mode == lmOptimistic ? "optimistic, " : "pessimistic, ") + NameOf(op) +
                             (inCaller ? ", the caller's transaction" : ", auto-commit"));
                Start(false);
                ds->SetLockMode(mode);
                if (inCaller)
                    files.connection.StartTransaction();
                int calls = 0;
                RaiseOnce(calls);
                EXPECT_EQ(ErrorOf<core::Exception>([&] { Change(op); }), u"refused by the handler");
                String again = u"not repeated";
                if (ds->State() == dsEdit || ds->State() == dsInsert)
                    again = ErrorOf<core::Exception>([&] { ds->Post(); });
                else if (op == Op::Delete && ds->Locate(u"id", Variant(2), {}))
                    again = ErrorOf<core::Exception>([&] { ds->Delete(); });
                ds->AfterUpdateExecute = nullptr;
                EXPECT_TRUE(again == u"not repeated" || again == u"no exception") << core::ToUtf8(again);
                if (files.connection.InTransaction())
                    files.connection.Commit();
                EXPECT_FALSE(files.connection.InTransaction());
                EXPECT_EQ(Table(u"t2"), Expected(op));
                EXPECT_EQ(Shown(), Table(u"t2"));
                // No lock left: another user writes the row.
                EXPECT_EQ(ErrorOf<core::Exception>([&] { files.other.ExecSQL(u"UPDATE t2 SET name = name WHERE id = 1"); }),
                          u"no exception");
            }
}

// Under the application's lock (its own transaction, or the caller's), the change's AfterUpdateExecute
// commits the lock's transaction: the change is final. The call reports it done (or fails keeping the
// record asking for it, and the same call again writes nothing twice); the table holds it once.
TEST_F(ReviewProbes, AChangeWhoseHandlerCommitsTheLocksTransactionEndsOnce)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(op)) + (inCaller ? ", the caller's transaction" : ", the lock's own transaction"));
            Start(false);
            if (inCaller)
                files.connection.StartTransaction();
            ds->Lock();
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            int calls = 0;
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if ((Types.Contains(stInsert) || Types.Contains(stUpdate) || Types.Contains(stDelete)) && ++calls == 1)
                    transaction.Commit();
            };
            const String heard = ErrorOf<core::Exception>([&] { Change(op); });
            const String afterFirst = Table(u"t2");
            String again = u"not repeated";
            if (ds->State() == dsEdit || ds->State() == dsInsert)
                again = ErrorOf<core::Exception>([&] { ds->Post(); });
            else if (op == Op::Delete && ds->Locate(u"id", Variant(2), {}))
                again = ErrorOf<core::Exception>([&] { ds->Delete(); });
            ds->AfterUpdateExecute = nullptr;
            const String unlocked = ErrorOf<core::Exception>([&] { ds->UnLock(); });
            if (files.connection.InTransaction())
                files.connection.Commit();
            const std::string story = "first call: " + core::ToUtf8(heard) + ", table then " + core::ToUtf8(afterFirst) +
                                      "; again: " + core::ToUtf8(again) + "; unlock: " + core::ToUtf8(unlocked);
            EXPECT_EQ(heard, u"no exception") << story;
            EXPECT_EQ(Table(u"t2"), Expected(op)) << story;
            if (ds->State() != dsBrowse)
                ds->Cancel();
            EXPECT_EQ(Shown(), Table(u"t2")) << story;
        }
}

// A record added under the application's lock (its own transaction, or the caller's) through the
// update object's command, whose AfterExecute rolls the lock's transaction back (or raises once) after
// the INSERT ran. Rolled back, the record is not in the database: the post fails keeping it in its
// insert, and the same post writes it once. Raised, the post ends as one that wrote its record.
TEST_F(ReviewProbes, AnInsertThroughTheUpdateObjectUnderTheApplicationsLockEndsOnce)
{
    for (const bool rollsBack : {true, false})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::string(rollsBack ? "rolls back" : "raises") +
                         (inCaller ? ", the caller's transaction" : ", the lock's own transaction"));
            Start(false);
            std::unique_ptr<TCustomDASQL> command = files.connection.CreateSQL();
            command->SQL().SetText(u"INSERT INTO t2 (id, name) VALUES (:id, :name)");
            TCustomDAUpdateSQL update;
            update.SetInsertObject(command.get());
            ds->SetUpdateObject(&update);
            if (inCaller)
                files.connection.StartTransaction();
            ds->Lock();
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            int calls = 0;
            command->AfterExecute = [&](core::Object*, bool) {
                if (++calls != 1)
                    return;
                if (rollsBack)
                    transaction.Rollback();
                else
                    throw core::Exception(u"refused by the handler");
            };
            const String heard = ErrorOf<core::Exception>([&] { Change(Op::Insert); });
            const String afterFirst = Table(u"t2");
            String again = u"not repeated";
            if (ds->State() == dsInsert)
                again = ErrorOf<core::Exception>([&] { ds->Post(); });
            command->AfterExecute = nullptr;
            ErrorOf<core::Exception>([&] { ds->UnLock(); });
            if (files.connection.InTransaction())
                files.connection.Commit();
            const std::string story = "first call: " + core::ToUtf8(heard) + ", table then " + core::ToUtf8(afterFirst) +
                                      "; again: " + core::ToUtf8(again);
            EXPECT_EQ(heard, rollsBack ? String(ChangeTakenBackWithLock) : String(u"refused by the handler")) << story;
            EXPECT_EQ(Table(u"t2"), Expected(Op::Insert)) << story;
            if (ds->State() != dsBrowse)
                ds->Cancel();
            ds->SetUpdateObject(nullptr);
            EXPECT_EQ(Shown(), Table(u"t2")) << story;
        }
}
