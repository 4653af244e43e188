// An insert under the application's lock whose handler takes the lock's work back: what the record
// shows afterwards, what the table holds and what the same post again does, on the roads around it.
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/recordchange_fixture.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

class ReviewProbes : public RecordChangeFixture {
protected:
    // k: keyed by the database; note has a default the insert gives the row.
    // Setup: more of the schema (a trigger), run before the lock.
    void OpenLocked(const String& Columns = u"id, name", bool Cached = false, const String& Setup = {})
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
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        ds->Lock();
    }
    String Rows()
    {
        return files.FileValue(u"SELECT group_concat(id || ':' || name || ':' || ifnull(note, '-') || ':' || "
                               u"ifnull(memo, '-')) FROM (SELECT * FROM k ORDER BY id)")
            .AsString();
    }
    void EndAll()
    {
        ds->AfterUpdateExecute = nullptr;
        ErrorOf<core::Exception>([&] { ds->UnLock(); });
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        if (transaction.Active())
            transaction.Commit();
        if (files.connection.InTransaction())
            files.connection.Commit();
    }
};

// No insert of the dataset is in the database once its lock's work was taken back: the dataset's
// last inserted key is not that of the row taken back.
TEST_F(ReviewProbes, AnInsertTakenBackLeavesNoLastInsertedKey)
{
    for (const bool givenKey : {false, true}) {
        SCOPED_TRACE(givenKey ? "given key" : "keyless");
        OpenLocked();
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
        EXPECT_EQ(ds->GetLastInsertId(), 0) << "the key of a row taken back";
        ds->Cancel();
        EndAll();
        EXPECT_EQ(Rows(), u"1:a1:dflt:-,2:a2:dflt:-");
        ds.reset();
    }
}

// The refresh after the change reads the row's fields as the database wrote them (a default it gave,
// a name its trigger marked) before its handler takes the lock's work back: the record is to be left
// as before the post, and the same post again writes the row once, as the user gave it. An update
// under the lock takes the same road.
TEST_F(ReviewProbes, AChangeRefreshedThenTakenBackLeavesNoFieldReadFromTheLostRow)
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
        OpenLocked(u"id, name, note", false,
                   !c.trigger ? u""
                   : c.update ? u"CREATE TRIGGER mark AFTER UPDATE OF name ON k BEGIN "
                                u"UPDATE k SET name = name || '*' WHERE id = new.id; END"
                              : u"CREATE TRIGGER mark AFTER INSERT ON k BEGIN "
                                u"UPDATE k SET name = name || '*' WHERE id = new.id; END");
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
                      ds->Post();
                  }),
                  String(ChangeTakenBackWithLock));
        EXPECT_EQ(refreshes, 1);
        ASSERT_EQ(ds->State(), c.update ? dsEdit : dsInsert);
        EXPECT_EQ(ds->FieldByName(u"id")->AsString(), c.update ? u"2" : u"");
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"mine");
        if (!c.update) {
            EXPECT_TRUE(ds->FieldByName(u"note")->IsNull())
                << "a field read from the row taken back: " << core::ToUtf8(ds->FieldByName(u"note")->AsString());
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
        EndAll();
        const String mine = c.trigger ? u"mine*" : u"mine";
        EXPECT_EQ(Rows(), c.update ? u"1:a1:dflt:-,2:" + mine + u":dflt:-"
                                   : u"1:a1:dflt:-,2:a2:dflt:-,3:" + mine + u":dflt:-");
        ds.reset();
    }
}

// Records taken back with the lock by the insert's handler, which may raise after its rollback too:
// a key the application gave stays, a memo stays, the post fails and the same post again writes the
// row once.
TEST_F(ReviewProbes, AnInsertTakenBackKeepsWhatTheApplicationGave)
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
        OpenLocked(u"id, name, memo");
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
        EndAll();
        EXPECT_EQ(Rows(), c.givenKey ? u"1:a1:dflt:-,2:a2:dflt:-,10:mine:dflt:long text"
                                     : u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:long text");
        ds.reset();
    }
}

// The insert's handler posts the record again (the door refuses it, or it runs) and takes the lock's
// work back, in either order: the table holds no row of it, and the post does not report it saved.
TEST_F(ReviewProbes, AnInsertWhoseHandlerPostsAgainAndRollsBackIsNotReportedSaved)
{
    for (const bool postFirst : {true, false}) {
        SCOPED_TRACE(postFirst ? "post, then rollback" : "rollback, then post");
        OpenLocked();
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
        const String rows = Rows();
        SCOPED_TRACE("inner post: " + core::ToUtf8(inner) + "; rows: " + core::ToUtf8(rows));
        if (rows == u"1:a1:dflt:-,2:a2:dflt:-") {
            EXPECT_NE(heard, u"no exception") << "nothing written, the post reported saved";
        }
        EXPECT_NE(rows, u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:-,4:mine:dflt:-");
        if (ds->State() == dsInsert)
            ErrorOf<core::Exception>([&] { ds->Post(); });
        EndAll();
        const String after = Rows();
        EXPECT_TRUE(after == u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:-" || after == u"1:a1:dflt:-,2:a2:dflt:-")
            << core::ToUtf8(after);
        ds.reset();
    }
}

// Cached changes applied under the application's lock, the insert's handler taking the lock's work
// back: the apply does not report the record applied while the table lacks it.
TEST_F(ReviewProbes, ACachedInsertAppliedUnderALockTakenBackIsNotReportedApplied)
{
    OpenLocked(u"id, name", true);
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
    EndAll();
    const String rows = Rows();
    if (rows == u"1:a1:dflt:-,2:a2:dflt:-") {
        EXPECT_TRUE(heard != u"no exception" || pending)
            << "nothing written, reported applied; commit: " << core::ToUtf8(committed);
    }
}

// The insert's handler ends the lock itself, or takes the lock's work back and then leaves the
// record (a cancel, a cancel and another record added): whatever the dataset allows, the post does
// not report saved what the table lacks, and nothing of a buffer the handler left is written.
TEST_F(ReviewProbes, AnInsertWhoseHandlerEndsTheLockOrLeavesTheRecordIsNotReportedSaved)
{
    enum class Road { UnLock, RollbackCancel, RollbackCancelAppend };
    for (const Road road : {Road::UnLock, Road::RollbackCancel, Road::RollbackCancelAppend}) {
        SCOPED_TRACE(road == Road::UnLock           ? "the handler unlocks"
                     : road == Road::RollbackCancel ? "rollback, cancel"
                                                    : "rollback, cancel, another record added");
        OpenLocked();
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
        EndAll();
        const String rows = Rows();
        EXPECT_TRUE(rows == u"1:a1:dflt:-,2:a2:dflt:-,3:mine:dflt:-" || rows == u"1:a1:dflt:-,2:a2:dflt:-,3:other:dflt:-" ||
                    (road != Road::UnLock && rows == u"1:a1:dflt:-,2:a2:dflt:-"))
            << core::ToUtf8(rows);
        ds.reset();
    }
}

// A keyless insert's handler takes the lock's work back, closes and opens the dataset (its fields
// made anew) and adds another record there: the failed post reads nothing of the fields the close
// freed, and writes nothing into the record the handler added.
TEST_F(ReviewProbes, AKeylessInsertWhoseHandlerRollsBackReopensAndAddsReadsNoFreedField)
{
    OpenLocked();
    TDATransaction& transaction = *ds->UsedUpdateTransaction();
    int calls = 0;
    String inner = u"-";
    ds->AfterUpdateExecute = [&](TDataSet& d, TStatementTypes Types, TDAParams*) {
        if (!Types.Contains(stInsert) || ++calls != 1)
            return;
        inner = ErrorOf<core::Exception>([&] {
            transaction.Rollback();
            d.Close();
            d.Open();
            d.Append();
            d.FieldByName(u"id")->SetAsInteger(20);
            d.FieldByName(u"name")->SetAsString(u"other");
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
    EXPECT_NE(heard, u"no exception") << "nothing written, the post reported saved";
    if (ds->State() == dsInsert) {
        EXPECT_EQ(ds->FieldByName(u"id")->AsString(), u"20") << "the handler's record";
    }
    ErrorOf<core::Exception>([&] { ds->Cancel(); });
    EndAll();
}

// The insert's handler takes the lock's work back and frees the dataset: nothing of it is read after.
TEST_F(ReviewProbes, AnInsertWhoseHandlerRollsBackAndFreesItsDataSetStops)
{
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "in the refresh's handler" : "in the insert's handler");
        OpenLocked();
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
        EXPECT_EQ(Rows(), u"1:a1:dflt:-,2:a2:dflt:-");
    }
}

} // namespace
