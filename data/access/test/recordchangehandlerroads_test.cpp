// A change of a record whose handlers move the dataset, take the lock's work or the caller's
// transaction back, raise, start the same step again or go on to roads of their own: what the table
// holds, what the dataset shows and what a second call does.
#include "data/access/components/daconnection.h"
#include "data/access/components/daservice.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/recordchange_fixture.h"
#include "data/storage/test/error_of.h"

#include "core/format.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

// A quick refresh that reads every row of the dataset's statement: it finds rows others added.
class TAllRowsGenerator : public TDASQLGenerator {
public:
    using TDASQLGenerator::TDASQLGenerator;

protected:
    void GenerateRefreshQuick(TKeyAndDataFields&) override { FHeaderSB = FDataSetService->Access().FinalSQL(); }
};

enum class Op { Insert, Update, Delete };

const char* NameOf(Op op)
{
    return op == Op::Insert ? "insert" : op == Op::Update ? "update" : "delete";
}

class RecordChangeHandlerRoads : public RecordChangeFixture {
protected:
    void SetUp() override
    {
        RecordChangeFixture::SetUp();
        NewDataSet();
    }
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
    static bool IsChange(TStatementTypes Types)
    {
        return Types.Contains(stInsert) || Types.Contains(stUpdate) || Types.Contains(stDelete);
    }
    // AfterUpdateExecute raises once, after the change's statement ran.
    void RaiseOnce(int& calls)
    {
        ds->AfterUpdateExecute = [&calls](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (IsChange(Types) && ++calls == 1)
                throw core::Exception(u"refused by the handler");
        };
    }
    // The same call again where the record still asks for it: its edit, or its delete still shown.
    String Again(Op op)
    {
        if (ds->State() == dsEdit || ds->State() == dsInsert)
            return ErrorOf<core::Exception>([&] { ds->Post(); });
        if (op == Op::Delete && ds->Locate(u"id", Variant(2), {}))
            return ErrorOf<core::Exception>([&] { ds->Delete(); });
        return u"not repeated";
    }
    // k: keyed by the database; note has a default the insert gives the row.
    // Setup: more of the schema (a trigger), run before the lock.
    void OpenKeyedLocked(const String& Columns = u"id, name", bool Cached = false, const String& Setup = {})
    {
        OpenKeyed(true, {}, Columns, Cached, Setup);
    }
    // k as OpenKeyedLocked opens it, with the application's lock taken only when Locked.
    void OpenKeyed(bool Locked, const TRefreshOptions& Refresh, const String& Columns = u"id, name",
                   bool Cached = false, const String& Setup = {})
    {
        files.other.ExecSQL(u"DROP TABLE IF EXISTS k;"
                            u"CREATE TABLE k (id INTEGER PRIMARY KEY, name TEXT, note TEXT DEFAULT 'dflt', memo BLOB);"
                            u"INSERT INTO k (id, name) VALUES (1, 'a1'), (2, 'a2')");
        if (!Setup.empty())
            files.other.ExecSQL(Setup);
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(u"SELECT " + Columns + u" FROM k ORDER BY id");
        ds->SetKeyFields(u"id");
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM k WHERE id = :OLD_id");
        ds->SetCachedUpdates(Cached);
        ds->SetRefreshOptions(Refresh);
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        if (Locked)
            ds->Lock();
    }
    String KeyedRows()
    {
        return files.FileValue(u"SELECT group_concat(id || ':' || name || ':' || ifnull(note, '-') || ':' || "
                               u"ifnull(memo, '-')) FROM (SELECT * FROM k ORDER BY id)")
            .AsString();
    }
    void EndLockAndTransactions()
    {
        ds->BeforeUpdateExecute = nullptr;
        ds->AfterUpdateExecute = nullptr;
        ErrorOf<core::Exception>([&] { ds->UnLock(); });
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        if (transaction.Active())
            transaction.Commit();
        if (files.connection.InTransaction())
            files.connection.Commit();
    }
};

// What a handler does to leave the record being posted for one of its own: closes and opens the
// dataset (its fields made anew) and adds record 20, "other", left in insert for the test to post.
void ReopenAndAddOther(TDataSet& d)
{
    d.Close();
    d.Open();
    d.Append();
    d.FieldByName(u"id")->SetAsInteger(20);
    d.FieldByName(u"name")->SetAsString(u"other");
}

} // namespace

// The edit's refresh finds the record by its key under the column's case-blind collation, after another
// user wrote the key in another case: it is the same row, and the edit goes on.
TEST_F(RecordChangeHandlerRoads, AnEditWhoseRefreshReadsTheKeyInAnotherCaseGoesOn)
{
    for (const TLockMode mode : {lmNone, lmPessimistic}) {
        SCOPED_TRACE(mode == lmNone ? "refresh before edit" : "refresh before edit, pessimistic lock");
        files.other.ExecSQL(u"DELETE FROM t1; INSERT INTO t1 VALUES ('a', 'v1'), ('b', 'v2')");
        NewDataSet();
        ds->SQL().SetText(u"SELECT code, name FROM t1 ORDER BY code");
        ds->SetKeyFields(u"code");
        ds->SQLRefresh().SetText(u"SELECT code, name FROM t1 WHERE code = :code");
        ds->SQLLock().SetText(u"SELECT code FROM t1 WHERE code = :OLD_code");
        ds->SetRefreshOptions({roBeforeEdit});
        ds->SetLockMode(mode);
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"code", Variant(u"a"), {}));
        files.other.ExecSQL(u"UPDATE t1 SET code = 'A', name = 'w1' WHERE code = 'a'");
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"x");
            ds->Post();
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(files.FileValue(u"SELECT group_concat(code || ':' || name) FROM (SELECT * FROM t1 ORDER BY code)").AsString(),
                  u"A:x,b:v2");
        if (ds->State() != dsBrowse)
            ds->Cancel();
        EXPECT_FALSE(files.connection.InTransaction());
    }
}

// A change under a lock taken in the caller's transaction (on a savepoint), by the application, or in a
// transaction of the lock's own: a handler after the change's statement takes it back, to the lock's
// savepoint or whole, and in the lock's own transaction locks the record again (a new start of that
// transaction). The change is not in the database, and the call says so.
TEST_F(RecordChangeHandlerRoads, AHandlerThatTakesBackTheChangeUnderALockFailsTheCall)
{
    enum class Road { SavepointRollback, CallerRollback, ApplicationLock, OwnRollbackAndRelock };
    for (const Road road : {Road::SavepointRollback, Road::CallerRollback, Road::ApplicationLock, Road::OwnRollbackAndRelock})
        for (const TLockMode mode : {lmOptimistic, lmPessimistic, lmNone})
            for (const bool remove : {false, true}) {
                if ((road == Road::ApplicationLock) != (mode == lmNone))
                    continue;
                SCOPED_TRACE(std::string(road == Road::SavepointRollback ? "rollback to the lock's savepoint"
                                         : road == Road::CallerRollback  ? "rollback of the caller's transaction"
                                         : road == Road::ApplicationLock ? "the application's lock, rolled back"
                                                                         : "the lock's own transaction, rolled back and locked again") +
                             (mode == lmOptimistic ? ", optimistic" : mode == lmPessimistic ? ", pessimistic" : "") +
                             (remove ? ", delete" : ", update"));
                ResetT0();
                NewDataSet();
                ds->SetName(u"probe");
                ds->SetLockMode(mode);
                ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
                ds->Open();
                ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
                TDATransaction& transaction = *ds->UsedUpdateTransaction();
                if (road == Road::SavepointRollback || road == Road::CallerRollback)
                    files.connection.StartTransaction();
                else if (road == Road::ApplicationLock)
                    ds->Lock();
                ASSERT_TRUE(transaction.Active() || road == Road::OwnRollbackAndRelock);
                int calls = 0;
                String relock = u"-";
                ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    if (!(Types.Contains(stUpdate) || Types.Contains(stDelete)) || ++calls != 1)
                        return;
                    if (road == Road::SavepointRollback)
                        transaction.RollbackToSavepoint(u"LOCK_probe");
                    else
                        transaction.Rollback();
                    if (road == Road::OwnRollbackAndRelock)
                        relock = ErrorOf<core::Exception>([&] { ds->Lock(); });
                };
                const String heard = ErrorOf<core::Exception>([&] {
                    if (remove) {
                        ds->Delete();
                    } else {
                        ds->Edit();
                        ds->FieldByName(u"name")->SetAsString(u"x");
                        ds->Post();
                    }
                });
                ds->AfterUpdateExecute = nullptr;
                EXPECT_EQ(calls, 1);
                // The handler's own lock holds nothing of the change: the cancel ends it.
                const bool relocked = road == Road::OwnRollbackAndRelock;
                if (transaction.Active() && !relocked)
                    transaction.Commit();
                EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3");
                EXPECT_EQ(heard, String(ChangeTakenBackWithLock)) << "the handler's lock: " << core::ToUtf8(relock);
                if (ds->State() != dsBrowse)
                    ds->Cancel();
                if (transaction.Active())
                    transaction.Rollback();
                EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3");
                if (!relocked)
                    ds->Refresh();
                EXPECT_EQ(Shown(), Table());
            }
}

// A record added under the application's lock (in a transaction of the lock's own, or in the caller's
// on a savepoint) whose insert's handler takes the lock's work back, whole or to the lock's savepoint.
// The record is not in the database: the post says so and keeps the record in its insert, and the
// same post again writes it once.
TEST_F(RecordChangeHandlerRoads, AnInsertWhoseHandlerTakesBackTheApplicationsLockFailsAndIsPostedAgain)
{
    struct Case {
        const char* name;
        bool inCaller;
        bool toSavepoint;
    };
    for (const Case& c : {Case{"the lock's own transaction, rolled back", false, false},
                          Case{"the caller's transaction, rolled back", true, false},
                          Case{"the caller's transaction, rolled back to the lock's savepoint", true, true}}) {
        SCOPED_TRACE(c.name);
        ResetT0();
        NewDataSet();
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        if (c.inCaller)
            files.connection.StartTransaction();
        ds->Lock();
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        ASSERT_TRUE(transaction.Active());
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stInsert) || ++calls != 1)
                return;
            if (c.toSavepoint)
                transaction.RollbackToSavepoint(u"LOCK_probe");
            else
                transaction.Rollback();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
            ds->FieldByName(u"name")->SetAsString(u"n7");
            ds->Post();
        });
        EXPECT_EQ(heard, String(ChangeTakenBackWithLock));
        EXPECT_EQ(calls, 1);
        ASSERT_EQ(ds->State(), dsInsert);
        const String again = ErrorOf<core::Exception>([&] { ds->Post(); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(again, u"no exception");
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->UnLock(); }), u"no exception");
        if (transaction.Active())
            transaction.Commit();
        EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3,7:n7");
        ds->Refresh();
        EXPECT_EQ(Shown(), Table());
    }
}

// A delete whose own statement's handler moves the dataset to either end of it, or to the record before
// it: the statement deleted the record it began on, which is the one the dataset drops.
TEST_F(RecordChangeHandlerRoads, ADeleteWhoseStatementHandlerMovesToAnEndDropsTheRecordItDeleted)
{
    enum class Move { LastAndNext, First, FirstAndPrior, Prior, Last };
    const std::pair<Move, const char*> moves[] = {{Move::LastAndNext, "Last and Next"},
                                                  {Move::First, "First"},
                                                  {Move::FirstAndPrior, "First and Prior"},
                                                  {Move::Prior, "Prior"},
                                                  {Move::Last, "Last"}};
    for (const int deleted : {2, 3, 1})
        for (const TLockMode mode : {lmNone, lmPessimistic})
            for (const auto& [move, moveName] : moves) {
                SCOPED_TRACE(core::ToUtf8(core::Format(u"delete of %d, ", {deleted})) + moveName +
                             (mode == lmNone ? "" : ", pessimistic"));
                ResetT0();
                NewDataSet();
                ds->SetLockMode(mode);
                ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
                ds->Open();
                ASSERT_TRUE(ds->Locate(u"id", Variant(deleted), {}));
                int calls = 0;
                ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    if (!Types.Contains(stDelete) || ++calls != 1)
                        return;
                    switch (move) {
                    case Move::LastAndNext:
                        ds->Last();
                        ds->Next();
                        break;
                    case Move::First: ds->First(); break;
                    case Move::FirstAndPrior:
                        ds->First();
                        ds->Prior();
                        break;
                    case Move::Prior: ds->Prior(); break;
                    case Move::Last: ds->Last(); break;
                    }
                };
                const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
                ds->AfterUpdateExecute = nullptr;
                String expected = u"1:a1,2:a2,3:a3";
                const String gone = core::Format(u"%d:a%d", {deleted, deleted});
                expected.erase(expected.find(gone), gone.size());
                if (expected.front() == u',')
                    expected.erase(0, 1);
                else if (expected.back() == u',')
                    expected.pop_back();
                else
                    expected.replace(expected.find(u",,"), 2, u",");
                EXPECT_EQ(calls, 1);
                EXPECT_EQ(heard, u"no exception");
                EXPECT_EQ(Table(), expected);
                EXPECT_EQ(ds->RecordCount(), 2);
                EXPECT_FALSE(files.connection.InTransaction());
                EXPECT_EQ(Shown(), Table());
            }
}

// A handler of the pessimistic lock's statement (or of the refresh before the edit) that starts the
// same edit again: one edit, one lock, and the post writes the record and ends the lock; a cancel ends it too.
TEST_F(RecordChangeHandlerRoads, AHandlerOfTheEditsPreparationThatEditsAgainLeavesNoLockBehind)
{
    for (const bool refresh : {false, true})
        for (const bool post : {true, false}) {
            SCOPED_TRACE(std::string(refresh ? "refresh before edit, " : "pessimistic lock, ") + (post ? "post" : "cancel"));
            ResetT0();
            NewDataSet();
            ds->SetLockMode(lmPessimistic);
            ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            if (refresh) {
                ds->SQLRefresh().SetText(u"SELECT id, name FROM t0 WHERE id = :id");
                ds->SetRefreshOptions({roBeforeEdit});
            }
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            int calls = 0;
            String inner;
            ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (!(Types.Contains(stLock) || Types.Contains(stRefresh)) || ++calls != 1)
                    return;
                inner = ErrorOf<core::Exception>([&] { ds->Edit(); });
            };
            const String heard = ErrorOf<core::Exception>([&] { ds->Edit(); });
            ds->BeforeUpdateExecute = nullptr;
            EXPECT_GE(calls, 1);
            if (ds->State() == dsEdit) {
                if (post) {
                    ds->FieldByName(u"name")->SetAsString(u"x");
                    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
                } else {
                    ds->Cancel();
                }
            }
            EXPECT_FALSE(files.connection.InTransaction()) << "outer: " << core::ToUtf8(heard) << "; inner: " << core::ToUtf8(inner);
            EXPECT_EQ(ds->State(), dsBrowse);
            if (files.connection.InTransaction())
                ds->UsedUpdateTransaction()->Rollback();
            EXPECT_EQ(Table(), post && heard == u"no exception" ? u"1:a1,2:x,3:a3" : u"1:a1,2:a2,3:a3");
        }
}

// A record added while the application holds a lock on another record, taken under auto-commit (in a
// transaction of the lock's own) or in the caller's transaction (on a savepoint): the post reports the
// record written, so the table keeps it once the application ends its lock (and the caller commits).
TEST_F(RecordChangeHandlerRoads, ARecordAddedUnderTheApplicationsLockStaysWrittenWhenTheLockEnds)
{
    for (const bool inCaller : {false, true})
        for (const bool keyMoved : {false, true}) {
            SCOPED_TRACE(std::string(inCaller ? "in the caller's transaction, " : "") +
                         (keyMoved ? "lock ended by a scroll back and UnLock" : "lock ended by UnLock"));
            ResetT0();
            NewDataSet();
            ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            if (inCaller)
                files.connection.StartTransaction();
            ds->Lock();
            ASSERT_TRUE(files.connection.InTransaction());
            const String heard = ErrorOf<core::Exception>([&] {
                ds->Append();
                ds->FieldByName(u"id")->SetAsInteger(7);
                ds->FieldByName(u"name")->SetAsString(u"n7");
                ds->Post();
            });
            EXPECT_EQ(heard, u"no exception");
            if (keyMoved) {
                ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            }
            const String unlocked = ErrorOf<core::Exception>([&] { ds->UnLock(); });
            EXPECT_EQ(unlocked, u"no exception");
            EXPECT_EQ(files.connection.InTransaction(), inCaller);
            if (files.connection.InTransaction())
                ds->UsedUpdateTransaction()->Commit();
            EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3,7:n7");
            ds->Refresh();
            EXPECT_EQ(Shown(), Table());
        }
}

// A delete whose own statement's handler begins an edit of the dataset (the record being deleted, or
// with a lock): the edit is refused as a post of the handler's would be, the delete goes on and
// removes the record, no lock or transaction is left behind, and the dataset shows what the table holds.
TEST_F(RecordChangeHandlerRoads, ADeleteWhoseStatementHandlerBeginsAnEditLeavesNothingBehind)
{
    for (const TLockMode mode : {lmNone, lmPessimistic})
        for (const bool after : {true, false}) {
            SCOPED_TRACE(std::string(mode == lmNone ? "" : "pessimistic, ") + (after ? "AfterUpdateExecute" : "BeforeUpdateExecute"));
            ResetT0();
            NewDataSet();
            ds->SetLockMode(mode);
            ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            int calls = 0;
            String inner;
            auto& event = after ? ds->AfterUpdateExecute : ds->BeforeUpdateExecute;
            event = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (!Types.Contains(stDelete) || ++calls != 1)
                    return;
                inner = ErrorOf<core::Exception>([&] {
                    ds->Edit();
                    ds->FieldByName(u"name")->SetAsString(u"e");
                });
            };
            const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
            event = nullptr;
            EXPECT_EQ(calls, 1);
            const String state = core::Format(u"outer: %s; inner: %s; state %d", {heard, inner, int(ds->State())});
            if (ds->State() != dsBrowse) {
                const String posted = ErrorOf<core::Exception>([&] { ds->Post(); });
                ADD_FAILURE() << "left in edit by the delete; " << core::ToUtf8(state) << "; its post: " << core::ToUtf8(posted);
                if (ds->State() != dsBrowse)
                    ds->Cancel();
            }
            EXPECT_FALSE(files.connection.InTransaction()) << core::ToUtf8(state);
            if (files.connection.InTransaction())
                ds->UsedUpdateTransaction()->Rollback();
            EXPECT_EQ(Shown(), Table()) << core::ToUtf8(state);
            EXPECT_EQ(inner, String(ChangeBeingSent));
            EXPECT_EQ(heard, u"no exception");
            EXPECT_EQ(Table(), u"1:a1,3:a3");
        }
}

// A delete whose own statement's handler refreshes the dataset quickly, checking for deleted rows, while
// another user added a row: the refresh drops the record the statement deleted and adds the new row. The
// dataset then shows what the table holds, the new row among it.
TEST_F(RecordChangeHandlerRoads, ADeleteWhoseStatementHandlerRefreshesQuicklyKeepsTheRowAnotherUserAdded)
{
    for (const bool added : {false, true}) {
        SCOPED_TRACE(added ? "a row added meanwhile" : "no row added");
        ResetT0();
        NewDataSet();
        ds->SetUpdatingTable(u"t0");
        ds->Open();
        auto& service = dynamic_cast<TDADataSetService&>(*ds->DataSetService());
        service.SetSQLGenerator(std::make_unique<TAllRowsGenerator>(&service));
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        int calls = 0;
        String inner;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stDelete) || ++calls != 1)
                return;
            if (added)
                files.other.ExecSQL(u"INSERT INTO t0 VALUES (4, 'a4')");
            inner = ErrorOf<core::Exception>([&] { ds->RefreshQuick(true); });
        };
        const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(Table(), added ? u"1:a1,3:a3,4:a4" : u"1:a1,3:a3");
        String shown;
        for (ds->First(); !ds->Eof(); ds->Next())
            shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" + ds->FieldByName(u"name")->AsString();
        EXPECT_EQ(shown, Table()) << "delete: " << core::ToUtf8(heard) << "; quick refresh: " << core::ToUtf8(inner);
    }
}

// A delete whose statement ran, and whose AfterUpdateExecute then goes on to a road of its own: a quick
// refresh, or a lock of the record it moved to. The delete wrote; neither road is a step of it, and what
// the caller hears must not say the delete was stopped before it wrote. (A refresh of the record it moved
// to is refused as any record refresh is once the statement ran: that refusal says what it is.)
TEST_F(RecordChangeHandlerRoads, ADeleteWhoseStatementHandlerGoesOnToARoadOfItsOwnIsNotToldStoppedBeforeWriting)
{
    enum class Road { RefreshQuick, NextAndLock, NextAndRefreshRecord };
    for (const Road road : {Road::RefreshQuick, Road::NextAndLock, Road::NextAndRefreshRecord}) {
        SCOPED_TRACE(road == Road::RefreshQuick ? "RefreshQuick" : road == Road::NextAndLock ? "Next and Lock" : "Next and RefreshRecord");
        ResetT0();
        NewDataSet();
        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stDelete) || ++calls != 1)
                return;
            switch (road) {
            case Road::RefreshQuick: ds->RefreshQuick(true); break;
            case Road::NextAndLock:
                ds->Next();
                ds->Lock();
                break;
            case Road::NextAndRefreshRecord:
                ds->Next();
                ds->RefreshRecord();
                break;
            }
        };
        const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(Table(), u"1:a1,3:a3");
        // The record's refresh is refused on its own once the delete's statement ran, and says so.
        EXPECT_NE(heard, RecordLeftOnRoad);
        EXPECT_EQ(heard, road == Road::NextAndRefreshRecord ? String(EditEndWhileChangeSent) : String(u"no exception"));
        if (files.connection.InTransaction())
            ds->UnLock();
        EXPECT_FALSE(files.connection.InTransaction());
        EXPECT_EQ(Shown(), Table());
    }
}

// A record added (to a table without a key, where a second write would show) whose insert's
// AfterUpdateExecute raises once its statement ran: under auto-commit, under the application's lock
// (in a transaction of the lock's own, or in the caller's) or in the caller's transaction alone. What
// ran stays where it ran: the post ends as one that wrote its record and raises the handler's failure
// after it. The record is shown written, a second post of it is refused as one of a record not in
// its edit, and the table holds it once when the lock and the caller's transaction end.
TEST_F(RecordChangeHandlerRoads, AnInsertWhoseHandlerRaisesAfterItsStatementEndsWrittenOnce)
{
    struct Case {
        const char* name;
        bool locked;
        bool inCaller;
    };
    for (const Case& c : {Case{"auto-commit", false, false}, Case{"the lock's own transaction", true, false},
                          Case{"the lock in the caller's transaction", true, true},
                          Case{"the caller's transaction, no lock", false, true}}) {
        SCOPED_TRACE(c.name);
        files.other.ExecSQL(u"DELETE FROM t2; INSERT INTO t2 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        NewDataSet(u"t2");
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM t2 WHERE id = :OLD_id");
        ds->SQLInsert().SetText(u"INSERT INTO t2 (id, name) VALUES (:id, :name)");
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        if (c.inCaller)
            files.connection.StartTransaction();
        if (c.locked)
            ds->Lock();
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stInsert) && ++calls == 1)
                throw core::Exception(u"refused by the handler");
        };
        const String first = ErrorOf<core::Exception>([&] {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
            ds->FieldByName(u"name")->SetAsString(u"n7");
            ds->Post();
        });
        EXPECT_EQ(first, u"refused by the handler");
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_EQ(ds->FieldByName(u"id")->AsInteger(), 7);
        const String again = ErrorOf<core::Exception>([&] { ds->Post(); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(again, String(texts::NotEditing));
        EXPECT_EQ(calls, 1);
        if (c.locked) {
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->UnLock(); }), u"no exception");
        }
        if (transaction.Active())
            transaction.Commit();
        EXPECT_EQ(Table(u"t2"), u"1:a1,2:a2,3:a3,7:n7");
        ds->Refresh();
        EXPECT_EQ(Shown(), Table(u"t2"));
    }
}

// A delete under a lock (the pessimistic mode's, or the application's), in a transaction of the
// lock's own or in the caller's, whose DELETE's AfterUpdateExecute raises once after the statement
// ran. The delete fails and either keeps its record shown (a second delete of it succeeds) or keeps
// what ran as final and drops the record: the table and the dataset both lack the record in the end.
TEST_F(RecordChangeHandlerRoads, ADeleteWhoseHandlerRaisesUnderALockEndsDeletedWhenRepeated)
{
    for (const TLockMode mode : {lmPessimistic, lmNone})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::string(mode == lmNone ? "the application's lock" : "pessimistic") +
                         (inCaller ? ", in the caller's transaction" : ""));
            ResetT0();
            NewDataSet();
            ds->SetName(u"probe");
            ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            ds->SetLockMode(mode);
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            if (inCaller)
                files.connection.StartTransaction();
            if (mode == lmNone)
                ds->Lock();
            int calls = 0;
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stDelete) && ++calls == 1)
                    throw core::Exception(u"refused by the handler");
            };
            const String first = ErrorOf<core::Exception>([&] { ds->Delete(); });
            EXPECT_EQ(first, u"refused by the handler");
            const bool kept = ds->Locate(u"id", Variant(2), {});
            const String again = kept ? ErrorOf<core::Exception>([&] { ds->Delete(); }) : String(u"no exception");
            ds->AfterUpdateExecute = nullptr;
            EXPECT_EQ(again, u"no exception");
            if (mode == lmNone)
                ErrorOf<core::Exception>([&] { ds->UnLock(); });
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            if (transaction.Active())
                transaction.Commit();
            EXPECT_EQ(Table(), u"1:a1,3:a3");
            EXPECT_EQ(Shown(), Table());
        }
}

// Another user deleted record 2 and added record 4. The application deletes record 2; the DELETE's
// (or, under a pessimistic lock, the lock's) BeforeUpdateExecute refreshes quickly, which drops record 2
// and may hand its store item to record 4, then moves to record 4. The delete began on record 2: it
// deletes no other record, and says it was stopped before it wrote.
TEST_F(RecordChangeHandlerRoads, ADeleteWhoseHandlerRefreshesQuicklyBeforeItsStatementDeletesNoOtherRecord)
{
    for (const TLockMode mode : {lmNone, lmPessimistic}) {
        SCOPED_TRACE(mode == lmNone ? "no lock" : "pessimistic");
        ResetT0();
        NewDataSet();
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        ds->SetLockMode(mode);
        ds->SetUpdatingTable(u"t0");
        ds->Open();
        auto& service = dynamic_cast<TDADataSetService&>(*ds->DataSetService());
        service.SetSQLGenerator(std::make_unique<TAllRowsGenerator>(&service));
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        files.other.ExecSQL(u"DELETE FROM t0 WHERE id = 2; INSERT INTO t0 VALUES (4, 'a4')");
        int calls = 0;
        String inner;
        ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (++calls != 1)
                return;
            inner = ErrorOf<core::Exception>([&] {
                ds->RefreshQuick(false);
                ds->Locate(u"id", Variant(4), {});
            });
        };
        const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
        ds->BeforeUpdateExecute = nullptr;
        EXPECT_GE(calls, 1);
        if (files.connection.InTransaction())
            ds->UsedUpdateTransaction()->Commit();
        EXPECT_EQ(Table(), u"1:a1,3:a3,4:a4") << "delete: " << core::ToUtf8(heard) << "; handler: " << core::ToUtf8(inner);
        // The quick refresh reads changed and added rows only: it keeps showing record 2, which the
        // dataset's own view of the table is not asked about here.
        EXPECT_EQ(heard, String(RecordLeftOnRoad)) << "handler: " << core::ToUtf8(inner);
    }
}

// Outside cached updates, on every road (auto-commit, the application's lock in its own transaction or
// in the caller's, the caller's transaction, the dataset's optimistic and pessimistic lock modes): a
// change whose handler raised once after its statement ran, then the change's call again where the
// record still asks for it. Once the lock and the caller's transaction end (committed), the table
// holds the change once, no lock is left, and the dataset shows the table.
TEST_F(RecordChangeHandlerRoads, AChangeWhoseHandlerRaisesOnceEndsOnceOnEveryRoad)
{
    struct Case {
        const char* name;
        TLockMode mode;
        bool applicationLock;
        bool inCaller;
    };
    const Case cases[] = {
        {"auto-commit", lmNone, false, false},
        {"the lock's own transaction", lmNone, true, false},
        {"the lock in the caller's transaction", lmNone, true, true},
        {"the caller's transaction", lmNone, false, true},
        {"optimistic, auto-commit", lmOptimistic, false, false},
        {"optimistic, the caller's transaction", lmOptimistic, false, true},
        {"pessimistic, auto-commit", lmPessimistic, false, false},
        {"pessimistic, the caller's transaction", lmPessimistic, false, true},
    };
    for (const Op op : {Op::Insert, Op::Update, Op::Delete})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(NameOf(op)) + ", " + c.name);
            Start(false);
            ds->SetLockMode(c.mode);
            if (c.inCaller)
                files.connection.StartTransaction();
            if (c.applicationLock)
                ds->Lock();
            int calls = 0;
            RaiseOnce(calls);
            EXPECT_EQ(ErrorOf<core::Exception>([&] { Change(op); }), u"refused by the handler");
            const String again = Again(op);
            ds->AfterUpdateExecute = nullptr;
            EXPECT_TRUE(again == u"not repeated" || again == u"no exception") << core::ToUtf8(again);
            EXPECT_EQ(ds->State(), dsBrowse);
            if (c.applicationLock) {
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->UnLock(); }), u"no exception");
            }
            if (files.connection.InTransaction())
                files.connection.Commit();
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            if (transaction.Active())
                transaction.Commit();
            EXPECT_FALSE(files.connection.InTransaction());
            EXPECT_EQ(Table(u"t2"), Expected(op));
            EXPECT_EQ(Shown(), Table(u"t2"));
            // No lock left: another user writes the row.
            EXPECT_EQ(ErrorOf<core::Exception>([&] { files.other.ExecSQL(u"UPDATE t2 SET name = name WHERE id = 1"); }),
                      u"no exception");
        }
}

// In the caller's transaction (with the application's lock or without), a change whose handler raised
// once after its statement ran, then the caller rolls the transaction back: the same as a change whose
// handler did not raise (the quiet column, for comparison). What the dataset shows against the table.
TEST_F(RecordChangeHandlerRoads, AChangeWhoseHandlerRaisedThenTheCallersRollbackShowsAsAQuietOne)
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

// The caller's transaction without a lock, rolled back by the change's AfterUpdateExecute after its
// statement ran. That transaction and its end are the caller's: the post reports the change done, as
// it does before a rollback by the caller right after it, and the table holds nothing of the change.
// The dataset shows what it shows after that rollback by the caller (the column for comparison).
TEST_F(RecordChangeHandlerRoads, AHandlerThatRollsBackTheCallersTransactionTakesTheChangeBackAsTheCallerWould)
{
    for (const Op op : {Op::Insert, Op::Update, Op::Delete}) {
        String shownAfter[2];
        for (const bool byHandler : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(op)) + (byHandler ? ", the handler rolls back" : ", the caller rolls back"));
            Start(false);
            files.connection.StartTransaction();
            int calls = 0;
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (IsChange(Types) && ++calls == 1 && byHandler)
                    files.connection.Rollback();
            };
            EXPECT_EQ(ErrorOf<core::Exception>([&] { Change(op); }), u"no exception");
            ds->AfterUpdateExecute = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(ds->State(), dsBrowse);
            EXPECT_EQ(files.connection.InTransaction(), !byHandler);
            if (!byHandler)
                files.connection.Rollback();
            EXPECT_EQ(Table(u"t2"), u"1:a1,2:a2,3:a3");
            shownAfter[byHandler] = Shown();
        }
        EXPECT_EQ(shownAfter[true], shownAfter[false]) << NameOf(op);
    }
}

// A record added without a key (the database gives it) under the application's lock (in a transaction
// of the lock's own, or in the caller's), whose insert's handler takes the lock's work back, whole or
// to the lock's savepoint. The post fails and keeps the record in its insert, keyless again as it was
// before the post. Another user may add a row in between, under the key the insert had: the same post
// again writes the record under a key of its own and shows it, and the table holds both rows.
TEST_F(RecordChangeHandlerRoads, AKeylessInsertWhoseLockWasTakenBackIsPostedAgainUnderAKeyOfItsOwn)
{
    struct Case {
        const char* name;
        bool inCaller;
        bool toSavepoint;
    };
    for (const Case& c : {Case{"the lock's own transaction, rolled back", false, false},
                          Case{"the caller's transaction, rolled back", true, false},
                          Case{"the caller's transaction, rolled back to the lock's savepoint", true, true}})
        for (const bool otherAdds : {false, true}) {
            // Rolled back to the savepoint, the caller's transaction still holds the file's write
            // lock: no other user writes before it ends.
            if (otherAdds && c.toSavepoint)
                continue;
            SCOPED_TRACE(std::string(c.name) + (otherAdds ? ", another user adds a row in between" : ", alone"));
            files.other.ExecSQL(u"DROP TABLE IF EXISTS k; CREATE TABLE k (id INTEGER PRIMARY KEY, name TEXT);"
                                u"INSERT INTO k VALUES (1, 'a1'), (2, 'a2')");
            NewDataSet(u"k");
            ds->SetName(u"probe");
            ds->SQLLock().SetText(u"SELECT id FROM k WHERE id = :OLD_id");
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            if (c.inCaller)
                files.connection.StartTransaction();
            ds->Lock();
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            int calls = 0;
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (!Types.Contains(stInsert) || ++calls != 1)
                    return;
                if (c.toSavepoint)
                    transaction.RollbackToSavepoint(u"LOCK_probe");
                else
                    transaction.Rollback();
            };
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          ds->Append();
                          ds->FieldByName(u"name")->SetAsString(u"mine");
                          ds->Post();
                      }),
                      String(ChangeTakenBackWithLock));
            EXPECT_EQ(calls, 1);
            ASSERT_EQ(ds->State(), dsInsert);
            EXPECT_TRUE(ds->FieldByName(u"id")->IsNull()) << "key shown: " << core::ToUtf8(ds->FieldByName(u"id")->AsString());
            EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"mine");
            if (otherAdds)
                files.other.ExecSQL(u"INSERT INTO k (name) VALUES ('theirs')");
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
            ds->AfterUpdateExecute = nullptr;
            EXPECT_EQ(calls, 2);
            const String keyShown = ds->FieldByName(u"id")->AsString();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->UnLock(); }), u"no exception");
            if (files.connection.InTransaction())
                files.connection.Commit();
            if (transaction.Active())
                transaction.Commit();
            EXPECT_EQ(Table(u"k"), otherAdds ? u"1:a1,2:a2,3:theirs,4:mine" : u"1:a1,2:a2,3:mine");
            EXPECT_EQ(files.FileValue(u"SELECT id FROM k WHERE name = 'mine'").AsString(), keyShown);
            ds->Refresh();
            EXPECT_EQ(Shown(), Table(u"k"));
        }
}

TEST_F(RecordChangeHandlerRoads, AnApplyWhoseHandlerRaisesOnceEndsOnceOnEveryRoad)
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

TEST_F(RecordChangeHandlerRoads, AnApplyRepeatedAfterAHandlerRaisedIsPendingAgainAfterTheCallersRollback)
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

TEST_F(RecordChangeHandlerRoads, AnInsertUnderTheApplicationsLockIsJudgedByWhatItsHandlersTookBack)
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

TEST_F(RecordChangeHandlerRoads, AChangeWhoseBeforeHandlerRollsBackTheLockEndsOnce)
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
                if (IsChange(Types) && ++calls == 1)
                    transaction.Rollback();
            };
            const String heard = ErrorOf<core::Exception>([&] { Change(op); });
            const String afterFirst = Table(u"t2");
            const String again = Again(op);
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

TEST_F(RecordChangeHandlerRoads, AChangeWhoseHandlerRollsBackTheLockAndRaisesEndsOnce)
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
                if (IsChange(Types) && ++calls == 1) {
                    transaction.Rollback();
                    throw core::Exception(u"refused by the handler");
                }
            };
            const String heard = ErrorOf<core::Exception>([&] { Change(op); });
            const String afterFirst = Table(u"t2");
            const String stateFirst = ds->State() == dsBrowse ? u"browse" : u"edit or insert";
            const String again = Again(op);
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

TEST_F(RecordChangeHandlerRoads, AnInsertUnderTheApplicationsLockWhoseHandlerFreesTheDataSetReadsNothingFreed)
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

TEST_F(RecordChangeHandlerRoads, AChangeWhoseHandlerCommitsTheLocksTransactionEndsOnce)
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
                if (IsChange(Types) && ++calls == 1)
                    transaction.Commit();
            };
            const String heard = ErrorOf<core::Exception>([&] { Change(op); });
            const String afterFirst = Table(u"t2");
            const String again = Again(op);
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

TEST_F(RecordChangeHandlerRoads, AnInsertThroughTheUpdateObjectUnderTheApplicationsLockEndsOnce)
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

// The last inserted key is copied as the insert runs: once a handler took the insert back with the
// lock, it still names the key of the row that went, as the dataset's contract says; the table
// holds no row of the post.
TEST_F(RecordChangeHandlerRoads, AnInsertTakenBackWithTheLockStillNamesItsKeyAsTheLastInserted)
{
    for (const bool givenKey : {false, true}) {
        SCOPED_TRACE(givenKey ? "given key" : "keyless");
        OpenKeyedLocked();
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stInsert) && transaction.Active())
                transaction.Rollback();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds->Append();
                      if (givenKey)
                          ds->FieldByName(u"id")->SetAsInteger(10);
                      ds->FieldByName(u"name")->SetAsString(u"mine");
                      ds->Post();
                  }),
                  String(ChangeTakenBackWithLock));
        EXPECT_EQ(ds->GetLastInsertId(), givenKey ? 10 : 3);
        ds->Cancel();
        EndLockAndTransactions();
        EXPECT_EQ(KeyedRows(), u"1:a1:dflt:-,2:a2:dflt:-");
        ds.reset();
    }
}

// The refresh after the change reads the row's fields as the database wrote them (a default it gave,
// a name and memo its trigger marked) before its handler takes the lock's work back: the record is
// left as before the post, and the same post again writes the row once, as the user gave it. An
// update under the lock takes the same road.
TEST_F(RecordChangeHandlerRoads, AChangeRefreshedThenTakenBackWithTheLockKeepsNoValueReadFromTheLostRow)
{
    struct Case {
        const char* name;
        bool update;
        bool trigger;
    };
    for (const Case& c : {Case{"insert, a default for the note", false, false},
                          Case{"insert, a trigger marks the name", false, true},
                          Case{"update, a trigger marks the name", true, true}}) {
        SCOPED_TRACE(c.name);
        OpenKeyedLocked(u"id, name, note, memo", false,
                        !c.trigger ? u""
                        : c.update ? u"CREATE TRIGGER mark AFTER UPDATE OF name ON k BEGIN "
                                     u"UPDATE k SET name = name || '*', memo = 'marked' WHERE id = new.id; END"
                                   : u"CREATE TRIGGER mark AFTER INSERT ON k BEGIN "
                                     u"UPDATE k SET name = name || '*', memo = 'marked' WHERE id = new.id; END");
        ds->SetRefreshOptions(TRefreshOptions{c.update ? roAfterUpdate : roAfterInsert});
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int refreshes = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stRefresh) && ++refreshes == 1)
                transaction.Rollback();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      if (c.update) {
                          ds->Edit();
                      } else {
                          ds->Append();
                      }
                      ds->FieldByName(u"name")->SetAsString(u"mine");
                      ds->FieldByName(u"memo")->SetAsString(u"long text");
                      ds->Post();
                  }),
                  String(ChangeTakenBackWithLock));
        EXPECT_EQ(refreshes, 1);
        ASSERT_EQ(ds->State(), c.update ? dsEdit : dsInsert);
        EXPECT_EQ(ds->FieldByName(u"id")->AsString(), c.update ? u"2" : u"");
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"mine");
        EXPECT_EQ(ds->FieldByName(u"memo")->AsString(), u"long text");
        if (!c.update) {
            EXPECT_TRUE(ds->FieldByName(u"note")->IsNull())
                << "a field read from the row taken back: " << core::ToUtf8(ds->FieldByName(u"note")->AsString());
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        EndLockAndTransactions();
        const String mine = c.trigger ? u"mine*:dflt:marked" : u"mine:dflt:long text";
        EXPECT_EQ(KeyedRows(), c.update ? u"1:a1:dflt:-,2:" + mine : u"1:a1:dflt:-,2:a2:dflt:-,3:" + mine);
        ds.reset();
    }
}

// Records taken back with the lock by the insert's handler, which may raise after its rollback too:
// a key the application gave stays, a memo stays, the post fails and the same post again writes the
// row once.
TEST_F(RecordChangeHandlerRoads, AnInsertTakenBackWithTheLockKeepsTheKeyAndMemoTheApplicationGave)
{
    struct Case {
        const char* name;
        bool givenKey;
        bool raises;
    };
    for (const Case& c : {Case{"keyless, memo", false, false}, Case{"given key, memo", true, false},
                          Case{"keyless, the handler raises after its rollback", false, true},
                          Case{"given key, the handler raises after its rollback", true, true}}) {
        SCOPED_TRACE(c.name);
        OpenKeyedLocked(u"id, name, memo");
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stInsert) || ++calls != 1)
                return;
            transaction.Rollback();
            if (c.raises)
                throw core::Exception(u"refused by the handler");
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Append();
            if (c.givenKey)
                ds->FieldByName(u"id")->SetAsInteger(10);
            ds->FieldByName(u"name")->SetAsString(u"mine");
            ds->FieldByName(u"memo")->SetAsString(u"long text");
            ds->Post();
        });
        EXPECT_TRUE(heard == String(ChangeTakenBackWithLock) || heard == u"refused by the handler")
            << core::ToUtf8(heard);
        ASSERT_EQ(ds->State(), dsInsert);
        EXPECT_EQ(ds->FieldByName(u"id")->AsString(), c.givenKey ? u"10" : u"");
        EXPECT_EQ(ds->FieldByName(u"memo")->AsString(), u"long text");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        EXPECT_EQ(calls, 2);
        EndLockAndTransactions();
        EXPECT_EQ(KeyedRows(), c.givenKey ? u"1:a1:dflt:-,2:a2:dflt:-,10:mine:dflt:long text"
                                     : u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:long text");
        ds.reset();
    }
}

// The insert's handler posts the record again (the door refuses it, or it runs) and takes the lock's
// work back, in either order: the table holds no row of it, and the post does not report it saved.
TEST_F(RecordChangeHandlerRoads, AnInsertWhoseHandlerPostsAgainAndRollsBackIsNotReportedSaved)
{
    for (const bool postFirst : {true, false}) {
        SCOPED_TRACE(postFirst ? "post, then rollback" : "rollback, then post");
        OpenKeyedLocked();
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int calls = 0;
        String inner = u"not called";
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stInsert) || ++calls != 1)
                return;
            if (!postFirst)
                transaction.Rollback();
            inner = ErrorOf<core::Exception>([&] { d.Post(); });
            if (postFirst && transaction.Active())
                transaction.Rollback();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Append();
            ds->FieldByName(u"name")->SetAsString(u"mine");
            ds->Post();
        });
        ds->AfterUpdateExecute = nullptr;
        const String rows = KeyedRows();
        SCOPED_TRACE("inner post: " + core::ToUtf8(inner) + "; rows: " + core::ToUtf8(rows));
        if (rows == u"1:a1:dflt:-,2:a2:dflt:-") {
            EXPECT_NE(heard, u"no exception") << "nothing written, the post reported saved";
        }
        EXPECT_NE(rows, u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:-,4:mine:dflt:-");
        if (ds->State() == dsInsert)
            ErrorOf<core::Exception>([&] { ds->Post(); });
        EndLockAndTransactions();
        const String after = KeyedRows();
        EXPECT_TRUE(after == u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:-" || after == u"1:a1:dflt:-,2:a2:dflt:-")
            << core::ToUtf8(after);
        ds.reset();
    }
}

// Cached changes applied under the application's lock, the insert's handler taking the lock's work
// back: the apply does not report the record applied while the table lacks it.
TEST_F(RecordChangeHandlerRoads, ACachedInsertAppliedUnderALockAndTakenBackIsNotReportedApplied)
{
    OpenKeyedLocked(u"id, name", true);
    ds->Append();
    ds->FieldByName(u"name")->SetAsString(u"mine");
    ds->Post();
    TDATransaction& transaction = *ds->UsedUpdateTransaction();
    int calls = 0;
    ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (Types.Contains(stInsert) && ++calls == 1 && transaction.Active())
            transaction.Rollback();
    };
    const String heard = ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); });
    EXPECT_EQ(calls, 1);
    String committed = u"-";
    if (heard == u"no exception" && ds->UpdatesPending() == false)
        committed = ErrorOf<core::Exception>([&] { ds->CommitUpdates(); });
    const bool pending = ds->UpdatesPending();
    EndLockAndTransactions();
    const String rows = KeyedRows();
    if (rows == u"1:a1:dflt:-,2:a2:dflt:-") {
        EXPECT_TRUE(heard != u"no exception" || pending)
            << "nothing written, reported applied; commit: " << core::ToUtf8(committed);
    }
}

// The insert's handler ends the lock itself, or takes the lock's work back and then leaves the
// record (a cancel, a cancel and another record added): whatever the dataset allows, the post does
// not report saved what the table lacks, and nothing of a buffer the handler left is written.
TEST_F(RecordChangeHandlerRoads, AnInsertWhoseHandlerEndsTheLockOrLeavesTheRecordIsNotReportedSaved)
{
    enum class Road { UnLock, RollbackCancel, RollbackCancelAppend };
    for (const Road road : {Road::UnLock, Road::RollbackCancel, Road::RollbackCancelAppend}) {
        SCOPED_TRACE(road == Road::UnLock           ? "the handler unlocks"
                     : road == Road::RollbackCancel ? "rollback, cancel"
                                                    : "rollback, cancel, another record added");
        OpenKeyedLocked();
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int calls = 0;
        String inner = u"-";
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stInsert) || ++calls != 1)
                return;
            inner = ErrorOf<core::Exception>([&] {
                if (road == Road::UnLock) {
                    ds->UnLock();
                    return;
                }
                transaction.Rollback();
                d.Cancel();
                if (road == Road::RollbackCancelAppend) {
                    d.Append();
                    d.FieldByName(u"name")->SetAsString(u"other");
                }
            });
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Append();
            ds->FieldByName(u"name")->SetAsString(u"mine");
            ds->Post();
        });
        ds->AfterUpdateExecute = nullptr;
        SCOPED_TRACE("handler: " + core::ToUtf8(inner) + "; post: " + core::ToUtf8(heard));
        const bool written = files.FileValue(u"SELECT count(*) FROM k WHERE name = 'mine'").AsInteger() == 1 ||
                             transaction.Active();
        if (!written) {
            EXPECT_NE(heard, u"no exception") << "nothing written, the post reported saved";
        }
        if (ds->State() == dsInsert) {
            EXPECT_TRUE(ds->FieldByName(u"id")->IsNull());
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        }
        EndLockAndTransactions();
        const String rows = KeyedRows();
        EXPECT_TRUE(rows == u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:-" || rows == u"1:a1:dflt:-,2:a2:dflt:-,3:other:dflt:-" ||
                    (road != Road::UnLock && rows == u"1:a1:dflt:-,2:a2:dflt:-"))
            << core::ToUtf8(rows);
        ds.reset();
    }
}

// A keyless insert's handler takes the lock's work back, closes and opens the dataset (its fields
// made anew) and adds another record there: the post fails as taken back, reads nothing of the
// fields the close freed, and writes nothing into the record the handler added.
TEST_F(RecordChangeHandlerRoads, AKeylessInsertWhoseHandlerRollsBackReopensAndAddsReadsNoFreedField)
{
    OpenKeyedLocked();
    TDATransaction& transaction = *ds->UsedUpdateTransaction();
    int calls = 0;
    String inner = u"-";
    ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stInsert) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            transaction.Rollback();
            ReopenAndAddOther(d);
        });
    };
    const String heard = ErrorOf<core::Exception>([&] {
        ds->Append();
        ds->FieldByName(u"name")->SetAsString(u"mine");
        ds->Post();
    });
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(files.FileValue(u"SELECT count(*) FROM k WHERE name = 'mine'").AsInteger(), 0);
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(heard, String(ChangeTakenBackWithLock));
    ASSERT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->FieldByName(u"id")->AsString(), u"20") << "the handler's record";
    EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other");
    ds->Cancel();
    EndLockAndTransactions();
    EXPECT_EQ(KeyedRows(), u"1:a1:dflt:-,2:a2:dflt:-");
}

// The insert's handler takes the lock's work back and frees the dataset: nothing of it is read after.
TEST_F(RecordChangeHandlerRoads, AnInsertWhoseHandlerRollsBackAndFreesItsDataSetStops)
{
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "in the refresh's handler" : "in the insert's handler");
        OpenKeyedLocked();
        if (refresh)
            ds->SetRefreshOptions(TRefreshOptions{roAfterInsert});
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        TSQLiteDADataSet* const raw = ds.get();
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(refresh ? stRefresh : stInsert) || !ds)
                return;
            transaction.Rollback();
            ds.reset();
        };
        bool raised = false;
        try {
            raw->Append();
            raw->FieldByName(u"name")->SetAsString(u"mine");
            raw->Post();
        } catch (...) {
            raised = true;
        }
        EXPECT_FALSE(ds);
        EXPECT_TRUE(raised);
        if (files.connection.InTransaction())
            files.connection.Rollback();
        EXPECT_EQ(KeyedRows(), u"1:a1:dflt:-,2:a2:dflt:-");
    }
}

namespace {

// A handler that leaves the record being posted before its statement runs: it cancels the insert
// (and adds a record of its own), or closes, opens and adds; it cancels the edit, moves to record 1
// and tries to edit it (refused: an edit does not begin while a change is sent). With the
// application's lock or without.
enum class Leave { CancelAppend, Cancel, ReopenAppend, CancelEditAnother };

struct LeftBeforeCase {
    const char* name;
    Leave leave;
    bool locked;
};

class RecordChangeHandlerRoadsLeftBefore : public RecordChangeHandlerRoads,
                                           public ::testing::WithParamInterface<LeftBeforeCase> {};

// The statement does not run: the post stops (RecordLeftOnRoad; quietly where the handler closed the
// dataset, as any road that a close ends), the table is as it was, the record the handler added keeps
// its values, and its own post writes it; record 1 keeps its own. Nothing of the record left is stored
// as posted or shown, and the dataset frees cleanly after it.
TEST_P(RecordChangeHandlerRoadsLeftBefore, APostWhoseBeforeHandlerLeavesTheRecordStopsBeforeItsStatement)
{
    const LeftBeforeCase& c = GetParam();
    const bool update = c.leave == Leave::CancelEditAnother;
    const bool adds = c.leave == Leave::CancelAppend || c.leave == Leave::ReopenAppend;
    OpenKeyed(c.locked, {});
    TDATransaction& transaction = *ds->UsedUpdateTransaction();
    int before = 0;
    int after = 0;
    String inner = u"-";
    ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(update ? stUpdate : stInsert) || ++before != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            if (c.leave == Leave::ReopenAppend) {
                d.Close();
                d.Open();
            } else {
                d.Cancel();
            }
            if (update) {
                d.First();
                d.Edit();
            } else if (adds) {
                d.Append();
            }
            if (d.State() == dsEdit || d.State() == dsInsert)
                d.FieldByName(u"name")->SetAsString(u"other");
        });
    };
    // Under the lock, one that would take the change back if its statement ran.
    ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(update ? stUpdate : stInsert))
            return;
        ++after;
        if (c.locked && transaction.Active())
            transaction.Rollback();
    };
    const String heard = ErrorOf<core::Exception>([&] {
        if (update)
            ds->Edit();
        else
            ds->Append();
        ds->FieldByName(u"name")->SetAsString(u"mine");
        ds->Post();
    });
    ds->BeforeUpdateExecute = nullptr;
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner));
    EXPECT_EQ(inner, update ? String(ChangeBeingSent) : String(u"no exception"));
    EXPECT_EQ(heard, c.leave == Leave::ReopenAppend ? String(u"no exception") : String(RecordLeftOnRoad));
    EXPECT_EQ(after, 0) << "the statement ran";
    EXPECT_EQ(KeyedRows(), u"1:a1:dflt:-,2:a2:dflt:-");
    if (!adds) {
        EXPECT_EQ(ds->State(), dsBrowse);
        if (update) {
            EXPECT_EQ(ds->FieldByName(u"id")->AsString(), u"1");
            EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"a1") << "record 1 took a value of record 2's edit";
        }
        EndLockAndTransactions();
        EXPECT_EQ(Shown(), u"1:a1,2:a2");
        EXPECT_EQ(KeyedRows(), u"1:a1:dflt:-,2:a2:dflt:-");
        return;
    }
    ASSERT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other") << "the handler's record";
    EXPECT_TRUE(ds->FieldByName(u"id")->IsNull());
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    EndLockAndTransactions();
    EXPECT_EQ(KeyedRows(), u"1:a1:dflt:-,2:a2:dflt:-,3:other:dflt:-");
    EXPECT_EQ(Shown(), u"1:a1,2:a2,3:other");
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RecordChangeHandlerRoadsLeftBefore,
    ::testing::Values(LeftBeforeCase{"insert_cancel_append", Leave::CancelAppend, false},
                      LeftBeforeCase{"insert_cancel_append_locked", Leave::CancelAppend, true},
                      LeftBeforeCase{"insert_cancel", Leave::Cancel, false},
                      LeftBeforeCase{"insert_reopen_append", Leave::ReopenAppend, false},
                      LeftBeforeCase{"update_cancel_edit_another", Leave::CancelEditAnother, false},
                      LeftBeforeCase{"update_cancel_edit_another_locked", Leave::CancelEditAnother, true}),
    [](const ::testing::TestParamInfo<LeftBeforeCase>& info) { return std::string(info.param.name); });

// A handler after the statement (no lock) closes and opens the dataset and adds a record of its own,
// then returns or raises; with a refresh after the post or without. The record posted went with the
// close: the post ends aborted as after any close of its handler's (or with what the handler
// raised), the table holds what the statement wrote, nothing of the post (its key, a refresh of its
// row) is written into the handler's record, and that record is not stored as posted; its own post
// writes it.
struct ReopenCase {
    const char* name;
    bool update;
    bool raises;
    bool refresh;
};

class RecordChangeHandlerRoadsReopen : public RecordChangeHandlerRoads,
                                       public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(RecordChangeHandlerRoadsReopen, APostWhoseHandlerReopensAndAddsLeavesTheHandlersRecordAlone)
{
    const ReopenCase& c = GetParam();
    OpenKeyed(false, c.refresh ? TRefreshOptions{c.update ? roAfterUpdate : roAfterInsert} : TRefreshOptions{});
    int calls = 0;
    String inner = u"-";
    ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(c.update ? stUpdate : stInsert) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] { ReopenAndAddOther(d); });
        if (c.raises)
            throw core::Exception(u"refused by the handler");
    };
    const String heard = ErrorOf<core::Exception>([&] {
        if (c.update)
            ds->Edit();
        else
            ds->Append();
        ds->FieldByName(u"name")->SetAsString(u"mine");
        ds->Post();
    });
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner));
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(heard, c.raises ? String(u"refused by the handler") : String(u"Operation aborted"));
    EXPECT_EQ(KeyedRows(), c.update ? u"1:a1:dflt:-,2:mine:dflt:-" : u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:-");
    ASSERT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->FieldByName(u"id")->AsString(), u"20") << "the handler's record";
    EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    EXPECT_EQ(Shown(), c.update ? u"1:a1,2:mine,20:other" : u"1:a1,2:a2,3:mine,20:other");
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordChangeHandlerRoadsReopen,
                         ::testing::Values(ReopenCase{"insert_returns", false, false, false},
                                           ReopenCase{"insert_raises", false, true, false},
                                           ReopenCase{"insert_returns_refresh", false, false, true},
                                           ReopenCase{"insert_raises_refresh", false, true, true},
                                           ReopenCase{"update_returns_refresh", true, false, true},
                                           ReopenCase{"update_raises_refresh", true, true, true}),
                         [](const ::testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

// Under the lock, the change's AfterUpdateExecute takes the lock's work back and sets a field of the
// record being posted ("fixed"), before or after its rollback; the refresh after the post (reading the
// row's default into note) or none. The post fails as taken back; what the post wrote (the key the
// database gave, the default read back) goes, the handler's value stays, and the post repeated
// writes it (the insert leaves note to its default again).
struct HandlerSetCase {
    const char* name;
    bool update;
    bool setFirst;
    bool refresh;
};

class RecordChangeHandlerRoadsHandlerSet : public RecordChangeHandlerRoads,
                                           public ::testing::WithParamInterface<HandlerSetCase> {};

TEST_P(RecordChangeHandlerRoadsHandlerSet, AChangeTakenBackWithTheLockKeepsAValueItsHandlerSet)
{
    const HandlerSetCase& c = GetParam();
    OpenKeyed(true, c.refresh ? TRefreshOptions{c.update ? roAfterUpdate : roAfterInsert} : TRefreshOptions{},
              u"id, name, note");
    TDATransaction& transaction = *ds->UsedUpdateTransaction();
    int calls = 0;
    String inner = u"-";
    ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(c.refresh ? stRefresh : c.update ? stUpdate : stInsert) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            if (!c.setFirst)
                transaction.Rollback();
            d.FieldByName(u"name")->SetAsString(u"fixed");
            if (c.setFirst)
                transaction.Rollback();
        });
    };
    const String heard = ErrorOf<core::Exception>([&] {
        if (c.update)
            ds->Edit();
        else
            ds->Append();
        ds->FieldByName(u"name")->SetAsString(u"mine");
        ds->Post();
    });
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner));
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(heard, String(ChangeTakenBackWithLock));
    ASSERT_EQ(ds->State(), c.update ? dsEdit : dsInsert);
    EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"fixed") << "the handler's value";
    EXPECT_EQ(ds->FieldByName(u"id")->AsString(), c.update ? u"2" : u"") << "the key the insert took went back";
    EXPECT_EQ(ds->FieldByName(u"note")->AsString(), c.update ? u"dflt" : u"") << "a value read from the row taken back";
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    EndLockAndTransactions();
    EXPECT_EQ(files.FileValue(u"SELECT group_concat(id || ':' || name || ':' || ifnull(note, '-')) FROM "
                              u"(SELECT * FROM k ORDER BY id)")
                  .AsString(),
              c.update ? u"1:a1:dflt,2:fixed:dflt" : u"1:a1:dflt,2:a2:dflt,3:fixed:dflt");
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RecordChangeHandlerRoadsHandlerSet,
    ::testing::Values(HandlerSetCase{"insert_set_then_rollback", false, true, false},
                      HandlerSetCase{"insert_rollback_then_set", false, false, false},
                      HandlerSetCase{"insert_refreshed_set_then_rollback", false, true, true},
                      HandlerSetCase{"update_set_then_rollback", true, true, false},
                      HandlerSetCase{"update_rollback_then_set", true, false, false},
                      HandlerSetCase{"update_refreshed_rollback_then_set", true, false, true}),
    [](const ::testing::TestParamInfo<HandlerSetCase>& info) { return std::string(info.param.name); });

// Under the application's lock, with a refresh after the post: the statement's handler sets the name
// and the memo (between the post's statement and its refresh); the refresh reads the row over them;
// the refresh's handler takes the lock's work back. The put-back undoes the refresh's reads back to
// the handler's values (memo included), drops what the statement and the refresh read from the row
// taken back (a key of a keyless insert, a default), and the post repeated writes the handler's
// values once.
TEST_F(RecordChangeHandlerRoads, AValueSetBetweenTheStatementAndTheRefreshSurvivesTheTakeBack)
{
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "update" : "keyless insert");
        OpenKeyed(true, TRefreshOptions{update ? roAfterUpdate : roAfterInsert}, u"id, name, note, memo");
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int sets = 0;
        int refreshes = 0;
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(update ? stUpdate : stInsert) && ++sets == 1) {
                d.FieldByName(u"name")->SetAsString(u"fixed");
                d.FieldByName(u"memo")->SetAsString(u"fixed memo");
            }
            if (Types.Contains(stRefresh) && ++refreshes == 1)
                transaction.Rollback();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            if (update)
                ds->Edit();
            else
                ds->Append();
            ds->FieldByName(u"name")->SetAsString(u"mine");
            ds->FieldByName(u"memo")->SetAsString(u"long text");
            ds->Post();
        });
        EXPECT_EQ(heard, String(ChangeTakenBackWithLock));
        EXPECT_EQ(refreshes, 1);
        ASSERT_EQ(ds->State(), update ? dsEdit : dsInsert);
        EXPECT_EQ(ds->FieldByName(u"id")->AsString(), update ? u"2" : u"");
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"fixed");
        EXPECT_EQ(ds->FieldByName(u"memo")->AsString(), u"fixed memo");
        if (!update) {
            EXPECT_TRUE(ds->FieldByName(u"note")->IsNull()) << core::ToUtf8(ds->FieldByName(u"note")->AsString());
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        EndLockAndTransactions();
        EXPECT_EQ(KeyedRows(), update ? u"1:a1:dflt:-,2:fixed:dflt:fixed memo"
                                      : u"1:a1:dflt:-,2:a2:dflt:-,3:fixed:dflt:fixed memo");
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"fixed");
        ds.reset();
    }
}

// A keyless insert under the application's lock whose handler takes the lock's work back and gives
// the record a key of its own (after the statement, or after the refresh, whose handler takes it
// back): the key the handler set stays, the one the database gave goes, and the post repeated writes
// the row under the handler's key once.
TEST_F(RecordChangeHandlerRoads, AKeyTheHandlerSetOnAKeylessInsertTakenBackStays)
{
    for (const bool refreshed : {false, true}) {
        SCOPED_TRACE(refreshed ? "set after the refresh" : "set after the statement");
        OpenKeyed(true, refreshed ? TRefreshOptions{roAfterInsert} : TRefreshOptions{}, u"id, name, note, memo");
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(refreshed ? stRefresh : stInsert) || ++calls != 1)
                return;
            transaction.Rollback();
            d.FieldByName(u"id")->SetAsInteger(9);
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Append();
            ds->FieldByName(u"name")->SetAsString(u"mine");
            ds->Post();
        });
        EXPECT_EQ(heard, String(ChangeTakenBackWithLock));
        ASSERT_EQ(ds->State(), dsInsert);
        EXPECT_EQ(ds->FieldByName(u"id")->AsString(), u"9");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        EndLockAndTransactions();
        EXPECT_EQ(KeyedRows(), u"1:a1:dflt:-,2:a2:dflt:-,9:mine:dflt:-");
        ds.reset();
    }
}

class RecordChangeHandlerRoadsSent : public RecordChangeFixture {
protected:
    // t0 on record 2, with a lock statement; the lock mode, and the application's lock when Locked;
    // a refresh after each post when Refreshed.
    void OpenT0(TLockMode Mode, bool Locked, bool Refreshed = false)
    {
        NewDataSet();
        ds->SetName(u"probe");
        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        ds->SetLockMode(Mode);
        if (Refreshed) {
            ds->SQLRefresh().SetText(u"SELECT id, name FROM t0 WHERE id = :id");
            ds->SetRefreshOptions({roAfterInsert, roAfterUpdate});
        }
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        if (Locked)
            ds->Lock();
    }
    bool AnyTransaction()
    {
        return ds->UsedUpdateTransaction()->Active() || files.connection.InTransaction();
    }
    void EndAll()
    {
        ds->BeforeUpdateExecute = nullptr;
        ds->AfterUpdateExecute = nullptr;
        if (ds->State() == dsEdit || ds->State() == dsInsert)
            ErrorOf<core::Exception>([&] { ds->Cancel(); });
        ErrorOf<core::Exception>([&] { ds->UnLock(); });
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        if (transaction.Active())
            transaction.Commit();
        if (files.connection.InTransaction())
            files.connection.Commit();
    }
};

struct StopCase {
    const char* name;
    bool insert;
    TLockMode mode;
    bool locked;
};

class RecordChangeHandlerRoadsStopped : public RecordChangeHandlerRoadsSent, public ::testing::WithParamInterface<StopCase> {};

// A post's BeforeUpdateExecute cancels the record being posted: the statement does not run and the
// post stops with RecordLeftOnRoad. Nothing is left of the post: no transaction of its (the
// application's lock aside), the table as it was, the dataset in browse; the same change made and
// posted again writes it once.
TEST_P(RecordChangeHandlerRoadsStopped, APostStoppedByItsHandlersCancelLeavesNothingOpenAndPostsAgain)
{
    const StopCase& c = GetParam();
    OpenT0(c.mode, c.locked);
    int calls = 0;
    String inner = u"-";
    ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(c.insert ? stInsert : stUpdate) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] { d.Cancel(); });
    };
    const auto change = [&] {
        if (c.insert) {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
            ds->FieldByName(u"name")->SetAsString(u"n7");
        } else {
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"e2");
        }
        ds->Post();
    };
    const String heard = ErrorOf<core::Exception>(change);
    SCOPED_TRACE("handler: " + core::ToUtf8(inner));
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(heard, String(RecordLeftOnRoad));
    EXPECT_EQ(ds->State(), dsBrowse);
    if (!c.locked) {
        EXPECT_FALSE(AnyTransaction()) << "a transaction of the stopped post is left open";
    }
    EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3");
    if (!c.insert) {
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
    }
    const String again = ErrorOf<core::Exception>(change);
    EXPECT_EQ(again, u"no exception");
    EXPECT_EQ(ds->State(), dsBrowse);
    const String shownNow = Shown();
    EndAll();
    const String expected = c.insert ? u"1:a1,2:a2,3:a3,7:n7" : u"1:a1,2:e2,3:a3";
    EXPECT_EQ(Table(), expected);
    EXPECT_EQ(shownNow, expected);
    EXPECT_FALSE(AnyTransaction());
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordChangeHandlerRoadsStopped,
                         ::testing::Values(StopCase{"update_no_lock", false, lmNone, false},
                                           StopCase{"update_optimistic", false, lmOptimistic, false},
                                           StopCase{"update_pessimistic", false, lmPessimistic, false},
                                           StopCase{"update_application_lock", false, lmNone, true},
                                           StopCase{"insert_optimistic", true, lmOptimistic, false},
                                           StopCase{"insert_application_lock", true, lmNone, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

struct CommandSetCase {
    const char* name;
    bool insert;
    bool setFirst;  // the handler sets its value before its rollback, else after
    bool refresh;   // an update's refresh reads the row taken back (an insert taken back is not refreshed)
    bool own;       // no update object: the dataset's AfterUpdateExecute of the statement acts
};

class RecordChangeHandlerRoadsCommandSet : public RecordChangeHandlerRoadsSent, public ::testing::WithParamInterface<CommandSetCase> {};

// Under the application's lock the post's statement is the update object's command (or the dataset's
// own); a handler after it (the command's AfterExecute, or the dataset's AfterUpdateExecute) sets the
// record's name to "fixed" and takes the lock's work back. With a refresh after the post, the refresh
// then reads the row taken back over "fixed". The post fails as taken back; the value the handler set
// stays in the record (the refresh's read is undone back to it, not to the value from before the
// statement), and the post repeated writes it.
TEST_P(RecordChangeHandlerRoadsCommandSet, AChangeTakenBackAfterItsStatementKeepsTheValueAHandlerSet)
{
    const CommandSetCase& c = GetParam();
    OpenT0(lmNone, false, c.refresh);
    std::unique_ptr<TCustomDASQL> command = files.connection.CreateSQL();
    command->SQL().SetText(c.insert ? u"INSERT INTO t0 (id, name) VALUES (:id, :name)"
                                    : u"UPDATE t0 SET name = :name WHERE id = :OLD_id");
    TCustomDAUpdateSQL update;
    if (c.insert)
        update.SetInsertObject(command.get());
    else
        update.SetModifyObject(command.get());
    if (!c.own)
        ds->SetUpdateObject(&update);
    ds->Lock();
    TDATransaction& transaction = *ds->UsedUpdateTransaction();
    int calls = 0;
    int refreshes = 0;
    String inner = u"-";
    const auto takeBack = [&] {
        if (++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            if (!c.setFirst)
                transaction.Rollback();
            ds->FieldByName(u"name")->SetAsString(u"fixed");
            if (c.setFirst)
                transaction.Rollback();
        });
    };
    command->AfterExecute = [&](core::Object*, bool) { takeBack(); };
    ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        refreshes += Types.Contains(stRefresh);
        if (c.own && Types.Contains(c.insert ? stInsert : stUpdate))
            takeBack();
    };
    const String heard = ErrorOf<core::Exception>([&] {
        if (c.insert) {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
        } else {
            ds->Edit();
        }
        ds->FieldByName(u"name")->SetAsString(u"mine");
        ds->Post();
    });
    command->AfterExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner));
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(refreshes, c.refresh ? 1 : 0);
    EXPECT_EQ(heard, String(ChangeTakenBackWithLock));
    ASSERT_EQ(ds->State(), c.insert ? dsInsert : dsEdit);
    EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"fixed") << "the handler's value was put back over";
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    EndAll();
    ds->SetUpdateObject(nullptr);
    EXPECT_EQ(Table(), c.insert ? u"1:a1,2:a2,3:a3,7:fixed" : u"1:a1,2:fixed,3:a3");
    EXPECT_EQ(Shown(), Table());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RecordChangeHandlerRoadsCommandSet,
    ::testing::Values(CommandSetCase{"update_set_then_rollback", false, true, false, false},
                      CommandSetCase{"update_rollback_then_set", false, false, false, false},
                      CommandSetCase{"insert_set_then_rollback", true, true, false, false},
                      CommandSetCase{"insert_rollback_then_set", true, false, false, false},
                      CommandSetCase{"update_refreshed_set_then_rollback", false, true, true, false},
                      CommandSetCase{"update_refreshed_rollback_then_set", false, false, true, false},
                      CommandSetCase{"update_own_refreshed_set_then_rollback", false, true, true, true},
                      CommandSetCase{"update_own_refreshed_rollback_then_set", false, false, true, true}),
    [](const ::testing::TestParamInfo<CommandSetCase>& info) { return std::string(info.param.name); });

// Under cached updates the apply's BeforeUpdateExecute of each change inserts a record and cancels
// it: the apply of an insert, an update and a delete writes each once, nothing stays pending, and
// the dataset shows what the table holds.
TEST_F(RecordChangeHandlerRoadsSent, AnApplyWhoseHandlerInsertsAndCancelsWritesEveryChange)
{
    NewDataSet();
    ds->SetCachedUpdates(true);
    ds->Open();
    ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"e2");
    ds->Post();
    ASSERT_TRUE(ds->Locate(u"id", Variant(3), {}));
    ds->Delete();
    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(7);
    ds->FieldByName(u"name")->SetAsString(u"n7");
    ds->Post();
    int calls = 0;
    String inner;
    ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stInsert) && !Types.Contains(stUpdate) && !Types.Contains(stDelete))
            return;
        ++calls;
        inner += ErrorOf<core::Exception>([&] {
                     d.Insert();
                     d.Cancel();
                 }) +
                 u";";
    };
    const String heard = ErrorOf<core::Exception>([&] {
        ds->ApplyUpdates();
        ds->CommitUpdates();
    });
    ds->BeforeUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", apply: " + core::ToUtf8(heard));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(heard, u"no exception");
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Table(), u"1:a1,2:e2,7:n7");
    EXPECT_EQ(Shown(), Table());
}


struct LockLeftCase {
    const char* name;
    bool after;    // the lock's AfterUpdateExecute, else its BeforeUpdateExecute
    bool appends;  // the handler adds a record of its own after its cancel
};

class RecordChangeHandlerRoadsLockLeft : public RecordChangeHandlerRoadsSent, public ::testing::WithParamInterface<LockLeftCase> {};

// Under an optimistic lock the post locks its record first; the lock's handler cancels the edit
// (and adds a record of its own). The record being posted was left before the update ran: the
// update does not run, the table keeps a2, the post stops with a clear error, and what the dataset
// shows is what the table holds; a record the handler added keeps its values.
TEST_P(RecordChangeHandlerRoadsLockLeft, AnEditWhoseLockHandlerLeavesTheRecordStopsBeforeTheUpdate)
{
    const LockLeftCase& c = GetParam();
    files.other.ExecSQL(u"CREATE TRIGGER counted AFTER UPDATE ON t0 BEGIN INSERT INTO audit VALUES (OLD.id); END");
    OpenT0(lmOptimistic, false);
    int calls = 0;
    String inner = u"-";
    const auto leave = [&](TDataSet& d, TStatementTypes Types) {
        if (!Types.Contains(stLock) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            d.Cancel();
            if (c.appends) {
                d.Append();
                d.FieldByName(u"id")->SetAsInteger(20);
                d.FieldByName(u"name")->SetAsString(u"other");
            }
        });
    };
    if (c.after)
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) { leave(d, Types); };
    else
        ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) { leave(d, Types); };
    const String heard = ErrorOf<core::Exception>([&] {
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"e2");
        ds->Post();
    });
    ds->BeforeUpdateExecute = nullptr;
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", post: " + core::ToUtf8(heard));
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3") << "the update of the record left ran";
    EXPECT_EQ(files.FileValue(u"SELECT count(*) FROM audit").AsInteger(), 0) << "an update ran";
    EXPECT_EQ(heard, String(RecordLeftOnRoad));
    if (c.appends) {
        EXPECT_EQ(ds->State(), dsInsert);
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"other");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    }
    const String shownNow = Shown();
    EndAll();
    EXPECT_EQ(shownNow, Table()) << "the dataset shows what the table does not hold";
    EXPECT_FALSE(AnyTransaction());
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordChangeHandlerRoadsLockLeft,
                         ::testing::Values(LockLeftCase{"before_cancel", false, false},
                                           LockLeftCase{"after_cancel", true, false},
                                           LockLeftCase{"before_cancel_append", false, true},
                                           LockLeftCase{"after_cancel_append", true, true}),
                         [](const ::testing::TestParamInfo<LockLeftCase>& info) { return std::string(info.param.name); });

// Under a lock (optimistic, or the application's), the update's AfterUpdateExecute closes and opens
// the dataset and adds a record of its own. Whatever became of the update, nothing of the post is
// left open once the handler's record is posted, and the dataset shows what the table holds.
TEST_F(RecordChangeHandlerRoadsSent, ALockedUpdateWhoseHandlerReopensAndAddsLeavesTableAndDataSetAlike)
{
    for (const bool application : {false, true}) {
        SCOPED_TRACE(application ? "the application's lock" : "optimistic lock");
        ResetT0();
        OpenT0(application ? lmNone : lmOptimistic, application);
        int calls = 0;
        String inner = u"-";
        ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stUpdate) || ++calls != 1)
                return;
            inner = ErrorOf<core::Exception>([&] { ReopenAndAddOther(d); });
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"e2");
            ds->Post();
        });
        ds->AfterUpdateExecute = nullptr;
        SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", post: " + core::ToUtf8(heard));
        EXPECT_EQ(inner, u"no exception");
        String again = u"-";
        if (ds->State() == dsInsert)
            again = ErrorOf<core::Exception>([&] { ds->Post(); });
        EXPECT_EQ(again, u"no exception");
        const String shownNow = Shown();
        EndAll();
        EXPECT_FALSE(AnyTransaction());
        EXPECT_EQ(shownNow, Table()) << "the dataset shows what the table does not hold";
        EXPECT_NE(Table().find(u"20:other"), String::npos);
    }
}

struct DeleteCase {
    const char* name;
    TLockMode mode;
    bool locked;
};

class RecordChangeHandlerRoadsDelete : public RecordChangeHandlerRoadsSent, public ::testing::WithParamInterface<DeleteCase> {};

// A delete's BeforeUpdateExecute inserts a record and cancels it: the dataset is back on the record
// being deleted, in browse, and no record of the handler's is left. The delete goes on: the row is
// gone from the table and from the dataset, and success is reported.
TEST_P(RecordChangeHandlerRoadsDelete, ADeleteWhoseHandlerInsertsAndCancelsGoesOn)
{
    const DeleteCase& c = GetParam();
    OpenT0(c.mode, c.locked);
    int calls = 0;
    String inner = u"-";
    String onRecord = u"-";
    ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stDelete) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            d.Insert();
            d.Cancel();
        });
        onRecord = d.FieldByName(u"id")->AsString();
    };
    const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
    ds->BeforeUpdateExecute = nullptr;
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", on record " + core::ToUtf8(onRecord));
    EXPECT_EQ(inner, u"no exception");
    EXPECT_EQ(onRecord, u"2");
    EXPECT_EQ(heard, u"no exception");
    const String shownNow = Shown();
    EndAll();
    EXPECT_EQ(Table(), u"1:a1,3:a3");
    EXPECT_EQ(shownNow, Table()) << "the dataset shows what the table does not hold";
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordChangeHandlerRoadsDelete,
                         ::testing::Values(DeleteCase{"no_lock", lmNone, false},
                                           DeleteCase{"optimistic", lmOptimistic, false},
                                           DeleteCase{"pessimistic", lmPessimistic, false},
                                           DeleteCase{"application_lock", lmNone, true}),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

enum class AddRoad { Insert, Append, AppendRecord, InsertRecord };
// What a handler of the same delete did before the add: nothing; an insert it cancelled in the
// DELETE's BeforeUpdateExecute (which goes on); a full refresh or a move to the next record after
// the DELETE ran, in the handler that then adds.
enum class BeforeAdd { Nothing, InsertCancelBeforeStatement, RefreshAfterStatement, NextAfterStatement };

struct DeleteAddCase {
    const char* name;
    TLockMode mode;
    bool locked;
    AddRoad add;
    BeforeAdd before = BeforeAdd::Nothing;
};

class RecordChangeHandlerRoadsDeleteAdd : public RecordChangeHandlerRoadsSent,
                                          public ::testing::WithParamInterface<DeleteAddCase> {};

// A delete's AfterUpdateExecute adds a record once the DELETE ran: the add is refused as an edit is,
// the handler raises, and the delete ends as one whose handler raised after its statement: the row is
// gone from the table and from the dataset, nothing of the add is left, and the caller hears the
// clear refusal rather than a silent abort. So too when a handler of the same delete began a record
// and cancelled it before the statement, or refreshed or moved after it before adding.
TEST_P(RecordChangeHandlerRoadsDeleteAdd, ADeleteWhoseHandlerAddsARecordAfterItsStatementIsRefusedTheAdd)
{
    const DeleteAddCase& c = GetParam();
    OpenT0(c.mode, c.locked);
    int befores = 0;
    int calls = 0;
    String before = u"no exception";
    String add = u"no exception";
    ds->BeforeUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stDelete) || ++befores != 1 || c.before != BeforeAdd::InsertCancelBeforeStatement)
            return;
        before = ErrorOf<core::Exception>([&] {
            d.Insert();
            d.Cancel();
        });
    };
    ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stDelete) || ++calls != 1)
            return;
        if (c.before == BeforeAdd::RefreshAfterStatement)
            before = ErrorOf<core::Exception>([&] { d.Refresh(); });
        if (c.before == BeforeAdd::NextAfterStatement)
            before = ErrorOf<core::Exception>([&] { d.Next(); });
        try {
            switch (c.add) {
            case AddRoad::Insert: d.Insert(); break;
            case AddRoad::Append: d.Append(); break;
            case AddRoad::AppendRecord: d.AppendRecord({Variant(7), Variant(String(u"n7"))}); break;
            case AddRoad::InsertRecord: d.InsertRecord({Variant(7), Variant(String(u"n7"))}); break;
            }
        } catch (const core::Exception& error) {
            add = error.Message();
            throw;
        }
    };
    const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
    ds->BeforeUpdateExecute = nullptr;
    ds->AfterUpdateExecute = nullptr;
    SCOPED_TRACE("before the add: " + core::ToUtf8(before) + ", heard: " + core::ToUtf8(heard));
    EXPECT_EQ(before, u"no exception");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(add, String(ChangeBeingSent));
    // A handler's refresh ended the cursor under the delete: the road stops with that, the delete's
    // statement final all the same.
    const String stopped = u"The data was closed or refreshed during the fetch";
    EXPECT_EQ(heard, c.before == BeforeAdd::RefreshAfterStatement ? stopped : String(ChangeBeingSent));
    EXPECT_EQ(ds->State(), dsBrowse);
    const String shownNow = Shown();
    EndAll();
    EXPECT_EQ(Table(), u"1:a1,3:a3");
    EXPECT_EQ(shownNow, Table()) << "the dataset shows what the table does not hold";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RecordChangeHandlerRoadsDeleteAdd,
    ::testing::Values(DeleteAddCase{"no_lock_insert", lmNone, false, AddRoad::Insert},
                      DeleteAddCase{"no_lock_append", lmNone, false, AddRoad::Append},
                      DeleteAddCase{"no_lock_append_record", lmNone, false, AddRoad::AppendRecord},
                      DeleteAddCase{"optimistic_insert", lmOptimistic, false, AddRoad::Insert},
                      DeleteAddCase{"optimistic_append", lmOptimistic, false, AddRoad::Append},
                      DeleteAddCase{"optimistic_append_record", lmOptimistic, false, AddRoad::AppendRecord},
                      DeleteAddCase{"pessimistic_insert", lmPessimistic, false, AddRoad::Insert},
                      DeleteAddCase{"pessimistic_append", lmPessimistic, false, AddRoad::Append},
                      DeleteAddCase{"pessimistic_append_record", lmPessimistic, false, AddRoad::AppendRecord},
                      DeleteAddCase{"application_lock_insert", lmNone, true, AddRoad::Insert},
                      DeleteAddCase{"application_lock_append", lmNone, true, AddRoad::Append},
                      DeleteAddCase{"application_lock_append_record", lmNone, true, AddRoad::AppendRecord},
                      DeleteAddCase{"no_lock_insert_record", lmNone, false, AddRoad::InsertRecord},
                      DeleteAddCase{"no_lock_cancelled_insert_first", lmNone, false, AddRoad::Insert,
                                    BeforeAdd::InsertCancelBeforeStatement},
                      DeleteAddCase{"optimistic_cancelled_insert_first", lmOptimistic, false, AddRoad::Insert,
                                    BeforeAdd::InsertCancelBeforeStatement},
                      DeleteAddCase{"pessimistic_cancelled_insert_first", lmPessimistic, false, AddRoad::Insert,
                                    BeforeAdd::InsertCancelBeforeStatement},
                      DeleteAddCase{"application_lock_cancelled_insert_first", lmNone, true, AddRoad::Insert,
                                    BeforeAdd::InsertCancelBeforeStatement},
                      DeleteAddCase{"no_lock_cancelled_insert_first_insert_record", lmNone, false,
                                    AddRoad::InsertRecord, BeforeAdd::InsertCancelBeforeStatement},
                      DeleteAddCase{"no_lock_next_first", lmNone, false, AddRoad::Insert, BeforeAdd::NextAfterStatement},
                      DeleteAddCase{"no_lock_refresh_first", lmNone, false, AddRoad::Insert,
                                    BeforeAdd::RefreshAfterStatement}),
    [](const ::testing::TestParamInfo<DeleteAddCase>& info) { return std::string(info.param.name); });

// A delete of another dataset whose AfterUpdateExecute adds a record to this one, which sends
// nothing: the add is this dataset's own and goes on.
TEST_F(RecordChangeHandlerRoadsSent, AnAddFromAHandlerOfAnotherDataSetsDeleteGoesOn)
{
    OpenT0(lmNone, false);
    std::unique_ptr<TSQLiteDADataSet> other = std::move(ds);
    OpenT0(lmNone, false);
    String add = u"-";
    other->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (Types.Contains(stDelete))
            add = ErrorOf<core::Exception>([&] { ds->Insert(); });
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { other->Delete(); }), u"no exception");
    other->AfterUpdateExecute = nullptr;
    EXPECT_EQ(add, u"no exception");
    EXPECT_EQ(ds->State(), dsInsert);
    ds->Cancel();
    EXPECT_EQ(Table(), u"1:a1,3:a3");
}

enum class CommandAct { Insert, Append, Cancel };
// The update object's statement: a command, a dataset, or a dataset whose statement hands back the
// row it changed (its fetch handler acts).
enum class CommandKind { Command, DataSet, DataSetFetch };

struct CommandActCase {
    const char* name;
    bool remove;  // a delete, else an update of the name
    CommandAct act;
    CommandKind kind;
};

class RecordChangeHandlerRoadsCommandAct : public RecordChangeHandlerRoadsSent,
                                           public ::testing::WithParamInterface<CommandActCase> {};

// The change's statement is the update object's; its AfterExecute (or its dataset's AfterFetch), once
// the statement ran, adds a record (a delete) or cancels the edit (an update). As with the dataset's
// AfterUpdateExecute, the handler is refused with the clear error once the statement ran, the change
// ends as written (the row gone, or renamed, in the table and in the dataset alike) and the post
// reports no failure of its own.
TEST_P(RecordChangeHandlerRoadsCommandAct, AHandlerOfTheUpdateObjectAfterItsStatementIsRefusedAsTheDataSetsIs)
{
    const CommandActCase& c = GetParam();
    OpenT0(lmNone, false);
    String text = c.remove ? u"DELETE FROM t0 WHERE id = :OLD_id" : u"UPDATE t0 SET name = :name WHERE id = :OLD_id";
    if (c.kind == CommandKind::DataSetFetch)
        text += u" RETURNING id, name";
    int calls = 0;
    String inner = u"-";
    const auto act = [&] {
        if (++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            switch (c.act) {
            case CommandAct::Insert: ds->Insert(); break;
            case CommandAct::Append: ds->Append(); break;
            case CommandAct::Cancel: ds->Cancel(); break;
            }
        });
        if (inner == u"no exception")
            throw core::Exception(inner);
    };
    std::unique_ptr<TCustomDASQL> command;
    std::unique_ptr<TSQLiteDADataSet> rows;
    core::Component* statement = nullptr;
    if (c.kind == CommandKind::Command) {
        command = files.connection.CreateSQL();
        command->SQL().SetText(text);
        command->AfterExecute = [&](core::Object*, bool) { act(); };
        statement = command.get();
    } else {
        rows = std::make_unique<TSQLiteDADataSet>();
        rows->SetConnection(&files.connection);
        rows->SQL().SetText(text);
        if (c.kind == CommandKind::DataSet)
            rows->AfterExecute = [&](core::Object*, bool) { act(); };
        else
            rows->AfterFetch = [&](TCustomDADataSet&) { act(); };
        statement = rows.get();
    }
    TCustomDAUpdateSQL update;
    if (c.remove)
        update.SetDeleteObject(statement);
    else
        update.SetModifyObject(statement);
    ds->SetUpdateObject(&update);
    const String heard = ErrorOf<core::Exception>([&] {
        if (c.remove) {
            ds->Delete();
        } else {
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"e2");
            ds->Post();
        }
    });
    SCOPED_TRACE("handler: " + core::ToUtf8(inner) + ", heard: " + core::ToUtf8(heard));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(inner, String(c.act == CommandAct::Cancel ? EditEndWhileChangeSent : ChangeBeingSent))
        << "the handler's step after the statement ran was not refused";
    EXPECT_EQ(heard, u"no exception");
    EXPECT_EQ(ds->State(), dsBrowse);
    const String shownNow = Shown();
    EndAll();
    ds->SetUpdateObject(nullptr);
    EXPECT_EQ(Table(), c.remove ? u"1:a1,3:a3" : u"1:a1,2:e2,3:a3");
    EXPECT_EQ(shownNow, Table()) << "the dataset shows what the table does not hold";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RecordChangeHandlerRoadsCommandAct,
    ::testing::Values(CommandActCase{"command_delete_insert", true, CommandAct::Insert, CommandKind::Command},
                      CommandActCase{"command_delete_append", true, CommandAct::Append, CommandKind::Command},
                      CommandActCase{"command_update_cancel", false, CommandAct::Cancel, CommandKind::Command},
                      CommandActCase{"dataset_delete_insert", true, CommandAct::Insert, CommandKind::DataSet},
                      CommandActCase{"dataset_update_cancel", false, CommandAct::Cancel, CommandKind::DataSet},
                      CommandActCase{"fetch_delete_append", true, CommandAct::Append, CommandKind::DataSetFetch},
                      CommandActCase{"fetch_update_cancel", false, CommandAct::Cancel, CommandKind::DataSetFetch}),
    [](const ::testing::TestParamInfo<CommandActCase>& info) { return std::string(info.param.name); });

struct AfterChangeCase {
    const char* name;
    TLockMode mode;
    bool locked;
    bool remove;  // AfterDelete of a delete, else AfterPost of an update
};

class RecordChangeHandlerRoadsAfterChange : public RecordChangeHandlerRoadsSent,
                                            public ::testing::WithParamInterface<AfterChangeCase> {};

// Once the change ended (AfterDelete, AfterPost: the usual place to begin the next record), an add
// is the application's own and goes on: the record added is posted and the table holds both changes.
TEST_P(RecordChangeHandlerRoadsAfterChange, AnAddFromTheAfterEventOfAChangeGoesOn)
{
    const AfterChangeCase& c = GetParam();
    OpenT0(c.mode, c.locked);
    String add = u"-";
    const auto adds = [&](TDataSet& d) { add = ErrorOf<core::Exception>([&] { d.Append(); }); };
    if (c.remove)
        ds->AfterDelete = adds;
    else
        ds->AfterPost = adds;
    const String heard = ErrorOf<core::Exception>([&] {
        if (c.remove) {
            ds->Delete();
        } else {
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"e2");
            ds->Post();
        }
    });
    ds->AfterDelete = nullptr;
    ds->AfterPost = nullptr;
    EXPECT_EQ(heard, u"no exception");
    EXPECT_EQ(add, u"no exception");
    ASSERT_EQ(ds->State(), dsInsert);
    ds->FieldByName(u"id")->SetAsInteger(7);
    ds->FieldByName(u"name")->SetAsString(u"n7");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    const String shownNow = Shown();
    EndAll();
    EXPECT_EQ(Table(), c.remove ? u"1:a1,3:a3,7:n7" : u"1:a1,2:e2,3:a3,7:n7");
    EXPECT_EQ(shownNow, Table());
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordChangeHandlerRoadsAfterChange,
                         ::testing::Values(AfterChangeCase{"no_lock_delete", lmNone, false, true},
                                           AfterChangeCase{"pessimistic_delete", lmPessimistic, false, true},
                                           AfterChangeCase{"application_lock_delete", lmNone, true, true},
                                           AfterChangeCase{"no_lock_update", lmNone, false, false},
                                           AfterChangeCase{"optimistic_update", lmOptimistic, false, false},
                                           AfterChangeCase{"application_lock_update", lmNone, true, false}),
                         [](const ::testing::TestParamInfo<AfterChangeCase>& info) { return std::string(info.param.name); });

} // namespace
