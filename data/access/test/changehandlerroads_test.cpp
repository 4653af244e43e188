// A record's post or delete outside cached updates on roads beside Post and Delete themselves: a
// deferred post that fails after its statement ran, a statement handler that posts or refreshes the
// record again, a delete whose handler reopens the dataset. What the table holds and what the dataset
// shows agree, and nothing is written twice.
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

class ChangeHandlerRoads : public ::testing::Test {
protected:
    void SetUp() override
    {
        files.ConnectBoth(u"CREATE TABLE t1 (id INT, name TEXT);"
                          u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(u"SELECT id, name FROM t1 ORDER BY id");
        ds->SetKeyFields(u"id");
    }
    void TearDown() override { ds.reset(); }
    int Rows(const Char* SQL) { return files.FileValue(SQL).AsInteger(); }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDADataSet> ds;
};

// A deferred post of an insert, then the post: the row is written once. So too when the deferred post
// fails after its INSERT ran under auto-commit (the refresh after it finds no row; the dataset's
// AfterUpdateExecute raises): the row is in the table for good, so the deferred post ends as one
// (the record marked, its next post an update) and then raises.
TEST_F(ChangeHandlerRoads, ADeferredPostThatFailsAfterItsInsertRanIsNotWrittenAgain)
{
    enum class Late { None, Refresh, Handler };
    for (const Late late : {Late::None, Late::Refresh, Late::Handler}) {
        SCOPED_TRACE(late == Late::None ? "nothing fails" : late == Late::Refresh ? "refresh fails" : "AfterUpdateExecute raises");
        files.other.ExecSQL(u"DELETE FROM t1 WHERE id = 7");
        ds->Close();
        ds->AfterUpdateExecute = nullptr;
        if (late == Late::Refresh) {
            ds->SQLRefresh().SetText(u"SELECT id, name FROM t1 WHERE id = :id AND 0 = 1");
            ds->SetRefreshOptions({roAfterInsert});
        } else if (late == Late::Handler) {
            ds->SQLRefresh().Clear();
            ds->SetRefreshOptions({});
            ds->AfterUpdateExecute = [calls = 0](TDataSet&, TStatementTypes Types, TDAParams*) mutable {
                if (Types.Contains(stInsert) && ++calls == 1)
                    throw core::Exception(u"handler failed");
            };
        }
        ds->Open();
        ds->Append();
        ds->FieldByName(u"id")->SetAsInteger(7);
        ds->FieldByName(u"name")->SetAsString(u"n");
        const String deferred = ErrorOf<core::Exception>([&] { ds->DeferredPost(); });
        EXPECT_EQ(deferred, late == Late::None      ? u"no exception"
                            : late == Late::Refresh ? u"Refresh failed. Found 0 records"
                                                    : u"handler failed");
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 7"), 1);
        // The record ends in deferred post all the same: the next post is an update of its row.
        EXPECT_TRUE(ds->InDeferredPost());
        EXPECT_EQ(ds->State(), dsInsert);
        ds->FieldByName(u"name")->SetAsString(u"p");
        const String post = ErrorOf<core::Exception>([&] { ds->Post(); });
        EXPECT_EQ(post, u"no exception");
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 7"), 1)
            << "deferred post: " << core::ToUtf8(deferred) << "; post: " << core::ToUtf8(post);
        EXPECT_EQ(files.FileValue(u"SELECT name FROM t1 WHERE id = 7").AsString(), u"p");
        ds->AfterUpdateExecute = nullptr;
    }
}

// A record added whole (AppendRecord, InsertRecord) outside cached updates whose AfterUpdateExecute
// raises after its INSERT ran under auto-commit: the row is in the table for good, so the dataset
// shows it, as after a post whose handler raised.
TEST_F(ChangeHandlerRoads, ARecordAddedWholeWhoseHandlerRaisesAfterItsInsertRanIsShown)
{
    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "AppendRecord" : "InsertRecord");
        files.other.ExecSQL(u"DELETE FROM t1 WHERE id = 7");
        ds->Close();
        ds->Open();
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stInsert) && ++calls == 1)
                throw core::Exception(u"handler failed");
        };
        const std::vector<Variant> values{Variant(7), Variant(u"n")};
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      if (append)
                          ds->AppendRecord(values);
                      else
                          ds->InsertRecord(values);
                  }),
                  u"handler failed");
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 7"), 1);
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_EQ(ds->RecordCount(), Rows(u"SELECT COUNT(*) FROM t1"));
        EXPECT_TRUE(ds->Locate(u"id", Variant(7), {})) << "the dataset lacks a row the table holds";
    }
}

// A statement handler of an insert posted outside cached updates (the dataset's BeforeUpdateExecute
// or AfterUpdateExecute) that posts, deletes or adds a record of the same dataset, directly or through
// a call that posts the record being edited first (Refresh, a move): the nested call is refused, as
// the record being sent is still in its insert. The outer post ends soundly either way: a refusal
// that escapes a handler before the statement leaves the record to be posted again, one that escapes
// after it ends the post as written and is heard, and one the handler catches changes nothing.
TEST_F(ChangeHandlerRoads, AStatementHandlerThatPostsTheRecordAgainIsRefusedAndTheRowWrittenOnce)
{
    struct Call {
        const char* name;
        void (*run)(TSQLiteDADataSet&);
    };
    const Call calls[] = {
        {"Post", [](TSQLiteDADataSet& d) { d.Post(); }},
        {"Refresh", [](TSQLiteDADataSet& d) { d.Refresh(); }},
        {"First", [](TSQLiteDADataSet& d) { d.First(); }},
        {"DeferredPost", [](TSQLiteDADataSet& d) { d.DeferredPost(); }},
        {"Delete", [](TSQLiteDADataSet& d) { d.Delete(); }},
        {"AppendRecord", [](TSQLiteDADataSet& d) { d.AppendRecord({Variant(8), Variant(u"m")}); }},
    };
    for (const bool after : {false, true})
        for (const Call& call : calls)
            for (const bool caught : {false, true}) {
                SCOPED_TRACE(std::string(after ? "AfterUpdateExecute, " : "BeforeUpdateExecute, ") + call.name +
                             (caught ? ", caught" : ", escapes"));
                files.other.ExecSQL(u"DELETE FROM t1 WHERE id IN (7, 8)");
                ds->Close();
                ds->Open();
                ds->Append();
                ds->FieldByName(u"id")->SetAsInteger(7);
                ds->FieldByName(u"name")->SetAsString(u"n");
                int calls = 0;
                String nested;
                const auto handler = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    if (!Types.Contains(stInsert) || ++calls != 1)
                        return;
                    if (caught)
                        nested = ErrorOf<core::Exception>([&] { call.run(*ds); });
                    else
                        call.run(*ds);
                };
                if (after)
                    ds->AfterUpdateExecute = handler;
                else
                    ds->BeforeUpdateExecute = handler;
                const String heard = ErrorOf<core::Exception>([&] { ds->Post(); });
                ds->BeforeUpdateExecute = nullptr;
                ds->AfterUpdateExecute = nullptr;
                EXPECT_EQ(calls, 1);
                EXPECT_EQ(caught ? nested : heard, ChangeBeingSent);
                if (caught) {
                    EXPECT_EQ(heard, u"no exception");
                }
                if (!caught && !after) {
                    // Refused before its statement ran: nothing is written, and the record is posted again.
                    EXPECT_EQ(ds->State(), dsInsert);
                    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 7"), 0);
                    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
                }
                EXPECT_EQ(ds->State(), dsBrowse);
                EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 7"), 1) << "heard: " << core::ToUtf8(heard);
                EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 8"), 0);
                EXPECT_EQ(ds->RecordCount(), Rows(u"SELECT COUNT(*) FROM t1"));
                EXPECT_TRUE(ds->Locate(u"id", Variant(7), {}));
            }
}

// What the refusal leaves alone: a statement handler of the post that posts another dataset (of the
// same table), and an AfterPost handler that adds and posts a record of the same dataset once the
// send ended. Each writes its row once, beside the posted one.
TEST_F(ChangeHandlerRoads, APostOfAnotherDataSetOrAfterTheSendEndedIsNotRefused)
{
    enum class Road { BeforeOther, AfterOther, AfterPostSame };
    for (const Road road : {Road::BeforeOther, Road::AfterOther, Road::AfterPostSame}) {
        SCOPED_TRACE(road == Road::BeforeOther  ? "BeforeUpdateExecute posts another dataset"
                     : road == Road::AfterOther ? "AfterUpdateExecute posts another dataset"
                                                : "AfterPost posts the same dataset");
        files.other.ExecSQL(u"DELETE FROM t1 WHERE id IN (7, 8)");
        ds->Close();
        ds->Open();
        TSQLiteDADataSet other;
        other.SetConnection(&files.connection);
        other.SQL().SetText(u"SELECT id, name FROM t1 ORDER BY id");
        other.SetKeyFields(u"id");
        other.Open();
        const auto addEight = [](TSQLiteDADataSet& d) {
            d.Append();
            d.FieldByName(u"id")->SetAsInteger(8);
            d.FieldByName(u"name")->SetAsString(u"m");
            d.Post();
        };
        int calls = 0;
        const auto posts = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stInsert) && ++calls == 1)
                addEight(other);
        };
        if (road == Road::BeforeOther)
            ds->BeforeUpdateExecute = posts;
        else if (road == Road::AfterOther)
            ds->AfterUpdateExecute = posts;
        else
            ds->AfterPost = [&](TDataSet&) {
                if (++calls == 1)
                    addEight(*ds);
            };
        ds->Append();
        ds->FieldByName(u"id")->SetAsInteger(7);
        ds->FieldByName(u"name")->SetAsString(u"n");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        ds->BeforeUpdateExecute = nullptr;
        ds->AfterUpdateExecute = nullptr;
        ds->AfterPost = nullptr;
        EXPECT_EQ(calls, road == Road::AfterPostSame ? 2 : 1);  // the nested post's own AfterPost too
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 7"), 1);
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1 WHERE id = 8"), 1);
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_EQ(ds->RecordCount(), road == Road::AfterPostSame ? 5 : 4);
    }
}

// The dataset's BeforeUpdateExecute of an update, posted outside cached updates, refreshes the record
// (which cancels its edit): the table and the dataset then show the same name, whatever the post
// reports.
TEST_F(ChangeHandlerRoads, AStatementHandlerThatRefreshesTheEditedRecordLeavesTableAndDataSetAlike)
{
    ds->SQLRefresh().SetText(u"SELECT id, name FROM t1 WHERE id = :id");
    ds->Open();
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"x");
    int calls = 0;
    ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (Types.Contains(stUpdate) && ++calls == 1)
            ds->RefreshRecord();
    };
    const String heard = ErrorOf<core::Exception>([&] { ds->Post(); });
    ds->BeforeUpdateExecute = nullptr;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(files.FileValue(u"SELECT name FROM t1 WHERE id = 1").AsString(), ds->FieldByName(u"name")->AsString())
        << "heard: " << core::ToUtf8(heard);
}

// A delete whose AfterUpdateExecute closes and reopens the dataset (and raises, or not) after the
// DELETE ran: the reopened dataset shows what the table holds; no other record is taken out of it,
// and the handler's own error is what the caller hears.
TEST_F(ChangeHandlerRoads, ADeleteWhoseHandlerReopensTheDataSetRemovesNoOtherRecord)
{
    for (const bool raises : {true, false}) {
        SCOPED_TRACE(raises ? "raises" : "returns");
        files.other.ExecSQL(u"DELETE FROM t1; INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        ds->Close();
        ds->AfterUpdateExecute = nullptr;
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stDelete) || ++calls != 1)
                return;
            ds->Close();
            ds->Open();
            if (raises)
                throw core::Exception(u"handler failed");
        };
        const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        if (raises) {
            EXPECT_EQ(heard, u"handler failed");
        }
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t1"), 2);
        EXPECT_EQ(ds->RecordCount(), 2) << "heard: " << core::ToUtf8(heard);
        EXPECT_TRUE(ds->Locate(u"id", Variant(1), {})) << "heard: " << core::ToUtf8(heard);
        EXPECT_TRUE(ds->Locate(u"id", Variant(3), {}));
    }
}

// A post under a lock mode whose BeforeUpdateExecute locks the record again (another statement of
// the dataset, in the lock's own transaction): the update runs as its own, and once the post ends no
// transaction of the lock is left running.
TEST_F(ChangeHandlerRoads, ALockFromTheUpdatesHandlerLeavesNoLockRunning)
{
    ds->SQLLock().SetText(u"SELECT id FROM t1 WHERE id = :OLD_id");
    for (const TLockMode mode : {lmOptimistic, lmPessimistic}) {
        SCOPED_TRACE(int(mode));
        files.other.ExecSQL(u"UPDATE t1 SET name = 'a1' WHERE id = 1");
        ds->Close();
        ds->SetLockMode(mode);
        ds->BeforeUpdateExecute = nullptr;
        ds->Open();
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"x");
        int calls = 0;
        ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stUpdate) && ++calls == 1)
                ds->Lock();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        ds->BeforeUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_FALSE(files.connection.InTransaction());
        EXPECT_EQ(files.FileValue(u"SELECT name FROM t1 WHERE id = 1").AsString(), u"x");
    }
}

// The same, with the handler's lock refused (its text fails) and its failure caught by the handler:
// the lock's undo takes back no more than its own, and the update still runs and stays.
TEST_F(ChangeHandlerRoads, ARefusedLockFromTheUpdatesHandlerLeavesTheUpdateToRun)
{
    for (const TLockMode mode : {lmOptimistic, lmPessimistic}) {
        SCOPED_TRACE(int(mode));
        files.other.ExecSQL(u"UPDATE t1 SET name = 'a1' WHERE id = 1");
        ds->Close();
        ds->SQLLock().SetText(u"SELECT id FROM t1 WHERE id = :OLD_id");
        ds->SetLockMode(mode);
        ds->BeforeUpdateExecute = nullptr;
        ds->Open();
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"x");
        int calls = 0;
        String nested;
        ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stUpdate) || ++calls != 1)
                return;
            ds->SQLLock().SetText(u"SELECT id FROM no_such_table WHERE id = :OLD_id");
            nested = ErrorOf<core::Exception>([&] { ds->Lock(); });
            ds->SQLLock().SetText(u"SELECT id FROM t1 WHERE id = :OLD_id");
        };
        const String heard = ErrorOf<core::Exception>([&] { ds->Post(); });
        ds->BeforeUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_NE(nested.find(u"no_such_table"), String::npos) << core::ToUtf8(nested);
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_FALSE(files.connection.InTransaction());
        EXPECT_EQ(files.FileValue(u"SELECT name FROM t1 WHERE id = 1").AsString(), ds->FieldByName(u"name")->AsString());
    }
}

// The dataset's statement handlers (BeforeUpdateExecute, AfterUpdateExecute) that close the dataset,
// on every call that sends a change: a post, a delete, an apply of the cache, with a key the database
// gives. Nothing freed with the store is read (each row in a child process, under the sanitizers),
// and the table holds the change at most once.
TEST_F(ChangeHandlerRoads, AStatementHandlerThatClosesTheDataSetReadsNothingItFreed)
{
    enum class Change { Insert, Update, Delete };
    for (const bool cached : {false, true})
        for (const Change change : {Change::Insert, Change::Update, Change::Delete})
            for (const bool after : {false, true}) {
                SCOPED_TRACE(std::string(cached ? "applied, " : "posted, ") +
                             (change == Change::Insert ? "insert, " : change == Change::Update ? "update, " : "delete, ") +
                             (after ? "AfterUpdateExecute" : "BeforeUpdateExecute"));
                Isolated([&] {
                    files.other.ExecSQL(u"CREATE TABLE t2 (id INTEGER PRIMARY KEY, name TEXT);"
                                        u"INSERT INTO t2 VALUES (1, 'a1'), (2, 'a2')");
                    ds->SQL().SetText(u"SELECT id, name FROM t2 ORDER BY id");
                    ds->SetCachedUpdates(cached);
                    ds->Open();
                    switch (change) {
                    case Change::Insert:
                        ds->Append();
                        ds->FieldByName(u"name")->SetAsString(u"n");
                        break;
                    case Change::Update:
                        ds->Edit();
                        ds->FieldByName(u"name")->SetAsString(u"n");
                        break;
                    case Change::Delete: break;
                    }
                    if (cached) {
                        if (change == Change::Delete)
                            ds->Delete();
                        else
                            ds->Post();
                    }
                    int calls = 0;
                    const auto closes = [&](TDataSet&, TStatementTypes, TDAParams*) {
                        if (++calls == 1)
                            ds->Close();
                    };
                    if (after)
                        ds->AfterUpdateExecute = closes;
                    else
                        ds->BeforeUpdateExecute = closes;
                    const String heard = ErrorOf<core::Exception>([&] {
                        if (cached)
                            ds->ApplyUpdates();
                        else if (change == Change::Delete)
                            ds->Delete();
                        else
                            ds->Post();
                    });
                    ds->BeforeUpdateExecute = nullptr;
                    ds->AfterUpdateExecute = nullptr;
                    EXPECT_EQ(calls, 1);
                    EXPECT_FALSE(ds->Active()) << core::ToUtf8(heard);
                    EXPECT_LE(Rows(u"SELECT COUNT(*) FROM t2 WHERE name = 'n'"), 1);
                    ds->Open();
                    EXPECT_EQ(ds->RecordCount(), Rows(u"SELECT COUNT(*) FROM t2"));
                    ds.reset();
                });
            }
}

// An update whose AfterUpdateExecute closes and reopens the dataset after the UPDATE ran: the
// reopened dataset shows what the table holds, each record with its own values.
TEST_F(ChangeHandlerRoads, AnUpdateWhoseHandlerReopensTheDataSetWritesNoOtherRecord)
{
    ds->Open();
    ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"x");
    int calls = 0;
    ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stUpdate) || ++calls != 1)
            return;
        ds->Close();
        ds->Open();
    };
    const String heard = ErrorOf<core::Exception>([&] { ds->Post(); });
    ds->AfterUpdateExecute = nullptr;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t1").AsString(), u"1:a1,2:x,3:a3");
    String shown;
    for (ds->First(); !ds->Eof(); ds->Next())
        shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" + ds->FieldByName(u"name")->AsString();
    EXPECT_EQ(shown, u"1:a1,2:x,3:a3") << "heard: " << core::ToUtf8(heard);
}

// A post outside cached updates whose text is two statements, or under a lock mode, begins a
// transaction of its own and ends it: that transaction's OnStart, OnCommit or OnRollback frees the
// dataset, the connection or the transaction. The post stops there, and nothing freed is read (each
// row in a child process, under the sanitizers).
TEST(OwnTransactionHandlerFrees, APostsOwnTransactionWhoseHandlerFreesWhatThePostGoesOnWithStopsIt)
{
    enum class Freed { DataSet, Connection, Transaction };
    enum class Event { Start, Commit, Rollback };
    enum class Road { SeveralStatements, Locked, SeveralRefused };
    for (const Road road : {Road::SeveralStatements, Road::Locked, Road::SeveralRefused})
        for (const Event event : {Event::Start, Event::Commit, Event::Rollback})
            for (const Freed freed : {Freed::DataSet, Freed::Connection, Freed::Transaction}) {
                SCOPED_TRACE(std::to_string(int(road)) + "/" + std::to_string(int(event)) + "/" + std::to_string(int(freed)));
                Isolated([&] {
                    TSQLiteTempDatabase file;
                    auto connection = std::make_unique<TSQLiteDAConnection>();
                    connection->SetLoginPrompt(false);
                    connection->SetServer(file.FileName());
                    connection->Connect();
                    connection->ExecSQL(u"CREATE TABLE t0 (id INT, name TEXT CHECK (name <> 'bad')); CREATE TABLE audit (id INT);"
                                        u"INSERT INTO t0 VALUES (1, 'a1')");
                    auto transaction = std::make_unique<TSQLiteDATransaction>();
                    transaction->SetDefaultConnection(connection.get());
                    auto ds = std::make_unique<TSQLiteDADataSet>();
                    ds->SetConnection(connection.get());
                    ds->SetTransaction(transaction.get());
                    ds->SQL().SetText(u"SELECT id, name FROM t0 ORDER BY id");
                    ds->SetKeyFields(u"id");
                    ds->Options().SetStrictUpdate(false);
                    if (road == Road::Locked) {
                        ds->SetLockMode(lmOptimistic);
                        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
                    } else {
                        ds->SQLUpdate().SetText(u"INSERT INTO audit VALUES (:OLD_id); UPDATE t0 SET name = :name WHERE id = :OLD_id");
                    }
                    ds->Open();
                    ds->Edit();
                    ds->FieldByName(u"name")->SetAsString(road == Road::SeveralRefused ? u"bad" : u"x");
                    int calls = 0;
                    const auto free = [&](core::Object*) {
                        if (++calls != 1)
                            return;
                        switch (freed) {
                        case Freed::DataSet: ds.reset(); break;
                        case Freed::Connection: connection.reset(); break;
                        case Freed::Transaction: transaction.reset(); break;
                        }
                    };
                    switch (event) {
                    case Event::Start: transaction->OnStart = free; break;
                    case Event::Commit: transaction->OnCommit = free; break;
                    case Event::Rollback: transaction->OnRollback = free; break;
                    }
                    const String heard = ErrorOf<core::Exception>([&] { ds->Post(); });
                    if (ds && ds->Active()) {
                        EXPECT_TRUE(ds->State() == dsBrowse || heard != u"no exception") << core::ToUtf8(heard);
                    }
                    ds.reset();
                    transaction.reset();
                    connection.reset();
                });
            }
}

} // namespace
