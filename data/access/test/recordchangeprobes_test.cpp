// A change of a record outside cached updates whose handlers move the dataset, take the lock's work
// back, start the same step again or go on to roads of their own.
#include "data/access/components/daconnection.h"
#include "data/access/components/daservice.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdater.h"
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

class RecordChangeHandlerRoads : public RecordChangeFixture {
protected:
    void SetUp() override
    {
        RecordChangeFixture::SetUp();
        NewDataSet();
    }
};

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
                files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
                files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
            files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
            files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
            files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
        if (c.locked)
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->UnLock(); }), u"no exception");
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
            files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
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
