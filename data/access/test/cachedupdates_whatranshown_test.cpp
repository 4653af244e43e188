// What ran stays shown as it stands in the table, tried on the roads around a statement that ran:
// a handler raising after an insert ran (the update object's command, alone or of two statements,
// under auto-commit and in the caller's transaction), a change cut short in the caller's transaction
// then committed (edited, deleted, applied, reverted or cancelled), a post outside cached updates whose handler raised after its insert
// ran, a revert after a failed apply under auto-commit, a change saved under auto-commit and changed
// again, a handler's post of the record under way from the update object's command, and texts that
// may write (a call the text hides behind brackets, a built-in's name or a string left open, or no
// rows given), opened or executed.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/cachedupdates_sqlitefates.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/fields.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

// What every apply, commit, edit and deletion raises while the record's change is partly committed.
String PartlyCommitted(StringView Record)
{
    return u"Part of the change of the record " + String(Record) +
           u" was committed and the rest was not: revert or cancel it, then refresh the data to see what the "
           u"database holds";
}

// The fates' tables and datasets, with the first dataset's view and edits at hand.
class WhatRan : public SQLiteFates {
protected:
    String Shown() { return ShownBy(ds); }

    void Rename(int Id, StringView Name) { data::testing::Rename(ds, Id, Name); }
};

// The update object's insert command raises in AfterExecute after its statements ran: one statement
// or two (the second into t1), under auto-commit or in the caller's transaction, which then commits
// or rolls back. Retried, every row is saved once and the records show what t0 holds.
TEST_F(WhatRan, AnInsertCommandRaisingAfterItRanIsSavedOnceOnEveryEnd)
{
    enum End { eAutoCommit, eCommit, eRollback };
    for (const bool two : {false, true})
        for (const End end : {eAutoCommit, eCommit, eRollback}) {
            SCOPED_TRACE(::testing::Message() << (two ? "two statements" : "one statement") << ", end " << int(end));
            other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                          u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
            bool raised = false;
            TCustomDAUpdateSQL update;
            TCustomDASQL command;
            command.SetConnection(&connection);
            command.SQL().SetText(two ? u"INSERT INTO t0 VALUES (:id, :name); INSERT INTO t1 VALUES (:id, :name)"
                                      : u"INSERT INTO t0 VALUES (:id, :name)");
            command.AfterExecute = [&](core::Object*, bool) {
                if (!std::exchange(raised, true))
                    throw core::Exception(u"handler");
            };
            update.SetInsertObject(&command);
            ds.SetUpdateObject(&update);
            ds.Options().SetStrictUpdate(!two);  // two inserts count two rows
            ds.Open();
            Insert(ds, 101, u"n");
            if (end != eAutoCommit)
                connection.StartTransaction();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"handler");
            if (end == eCommit)
                connection.Commit();
            else if (end == eRollback)
                connection.Rollback();
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          ds.ApplyUpdates();
                          ds.CommitUpdates();
                      }),
                      u"no exception");
            EXPECT_FALSE(ds.UpdatesPending());
            EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
            EXPECT_EQ(Table(1), two ? u"1:a1,2:a2,101:n" : u"1:a1,2:a2");
            EXPECT_EQ(Shown(), Table(0));
            ds.Close();
            ds.SetUpdateObject(nullptr);
        }
}

// A keyless insert through the update object's command, whose AfterExecute raises after the row
// was inserted under auto-commit (or the dataset's own AfterUpdateExecute, for comparison): the
// record shows the key the database gave the row, and its next edit reaches that row.
TEST_F(WhatRan, AKeylessInsertWhoseCommandRaisedShowsTheKeyTheDatabaseGaveIt)
{
    other.ExecSQL(u"CREATE TABLE t2 (id INTEGER PRIMARY KEY, name TEXT)");
    enum Road { rCommandRaises, rCommandQuiet, rAfterUpdateExecute };
    for (const Road road : {rCommandRaises, rCommandQuiet, rAfterUpdateExecute}) {
        SCOPED_TRACE(int(road));
        const bool byCommand = road != rAfterUpdateExecute;
        other.ExecSQL(u"DELETE FROM t2");
        TSQLiteDADataSet keyed;
        keyed.SetConnection(&connection);
        keyed.SQL().SetText(u"SELECT id, name FROM t2");
        keyed.SetKeyFields(u"id");
        keyed.SetCachedUpdates(true);
        bool raised = road == rCommandQuiet;
        const auto raiseOnce = [&] {
            if (!std::exchange(raised, true))
                throw core::Exception(u"handler");
        };
        TCustomDAUpdateSQL update;
        TCustomDASQL command;
        if (byCommand) {
            command.SetConnection(&connection);
            command.SQL().SetText(u"INSERT INTO t2 (name) VALUES (:name)");
            command.AfterExecute = [&](core::Object*, bool) { raiseOnce(); };
            update.SetInsertObject(&command);
            keyed.SetUpdateObject(&update);
        } else {
            keyed.AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { raiseOnce(); };
        }
        keyed.Open();
        keyed.Append();
        keyed.Fields().Fields(1)->SetAsString(u"n");
        keyed.Post();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { keyed.ApplyUpdates(); }),
                  road == rCommandQuiet ? u"no exception" : u"handler");
        const Variant given = FileValue(u"SELECT MAX(id) FROM t2");
        ASSERT_FALSE(given.IsNull());
        ASSERT_TRUE(keyed.Locate(u"name", Variant(u"n"), {}));
        EXPECT_EQ(keyed.Fields().Fields(0)->AsString(), core::VarToStr(given));
        keyed.Edit();
        keyed.Fields().Fields(1)->SetAsString(u"e");
        keyed.Post();
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      keyed.ApplyUpdates();
                      keyed.CommitUpdates();
                  }),
                  u"no exception");
        EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(id || ':' || name) FROM t2")),
                  core::VarToStr(given) + u":e");
    }
}

// An insert of two statements cut short in the caller's transaction (its row in t0, the second
// statement refused) is deleted from the cache while held, then the caller ends the transaction.
// Rolled back, nothing is left. Committed, the change is partly committed and the deletion is not
// sent (whether its row is there the cache cannot tell): applies raise until a cancel takes the
// record out, and a refresh shows the row that ran. Either way the table ends as the dataset shows it.
TEST_F(WhatRan, ADeletionOfAChangeCutShortReachesTheRowThatRan)
{
    ds.Options().SetStrictUpdate(false);
    ds.SQLInsert().SetText(u"INSERT INTO t0 VALUES (:id, 'ok'); INSERT INTO t1 VALUES (:id, :name)");
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "the caller commits" : "the caller rolls back");
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        connection.StartTransaction();
        Insert(ds, 101, u"bad");
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), u"CHECK constraint failed: name NOT LIKE 'bad%'");
        ASSERT_TRUE(ds.Locate(u"id", Variant(101), {}));
        const String deleted = ErrorOf<core::Exception>([&] { ds.Delete(); });
        EXPECT_EQ(deleted, u"no exception");
        if (commit) {
            connection.Commit();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), PartlyCommitted(u"(101)"));
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.CommitUpdates(); }), PartlyCommitted(u"(101)"));
            EXPECT_TRUE(ds.UpdatesPending());
            EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
            ds.CancelUpdates();
            EXPECT_EQ(Shown(), u"1:a1,2:a2");
            ds.Refresh();
        } else {
            connection.Rollback();
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds.ApplyUpdates();
                      ds.CommitUpdates();
                  }),
                  u"no exception");
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Shown(), Table(0));
        EXPECT_EQ(Table(1), u"1:a1,2:a2");
        ds.Close();
    }
}

// A change of two statements cut short in the caller's transaction (the second refused after the
// first ran), which the caller then commits: which of them wrote the record the cache cannot tell
// (here the first writes an audit row into t1, the second the record into t0). The change is neither
// shown saved nor sent again: the dataset's and the connection's applies and CommitUpdates raise,
// naming the record, and so do an edit and a deletion of it; nothing reaches the tables. A revert or
// a cancel takes the change out, the record back to what it was before it (an insertion goes, also
// one edited while its transaction ran), which is what t0 holds, and the applies work again.
TEST_F(WhatRan, ACutShortChangeCommittedByTheCallerShowsWhatTheTableHolds)
{
    struct Case {
        const char* what;
        int id;
        bool editedWhileHeld;
        const char16_t* record;
        const char16_t* shown;  // until the change is taken out, refused edits left nothing
    };
    const Case cases[] = {
        {"an insertion", 101, false, u"(101)", u"1:a1,2:a2,101:bad"},
        {"an insertion edited while its transaction ran", 101, true, u"(101)", u"1:a1,2:a2,101:bad2"},
        {"an update", 1, false, u"(1)", u"1:bad,2:a2"},
    };
    ds.Options().SetStrictUpdate(false);
    ds.SQLInsert().SetText(u"INSERT INTO t1 VALUES (:id, 'audit'); INSERT INTO t0 VALUES (:id, :name)");
    ds.SQLUpdate().SetText(u"UPDATE t1 SET name = 'audit' WHERE id = :old_id; UPDATE t0 SET name = :name WHERE id = :old_id");
    for (const Case& c : cases)
        for (const bool revert : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (revert ? ", reverted" : ", cancelled"));
            other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                          u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
            ds.Open();
            connection.StartTransaction();
            if (c.id == 101)
                Insert(ds, 101, u"bad");
            else
                Rename(1, u"bad");
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }),
                      u"CHECK constraint failed: name NOT LIKE 'bad%'");
            if (c.editedWhileHeld)
                Rename(101, u"bad2");
            connection.Commit();
            const String t0 = Table(0);
            const String t1 = Table(1);
            EXPECT_EQ(t0, u"1:a1,2:a2");
            EXPECT_EQ(t1, c.id == 101 ? u"1:a1,2:a2,101:audit" : u"1:audit,2:a2");
            EXPECT_TRUE(ds.UpdatesPending());
            for (const auto& call : {std::function<void()>([&] { ds.ApplyUpdates(); }),
                                     std::function<void()>([&] { ds.CommitUpdates(); }),
                                     std::function<void()>([&] { connection.ApplyUpdates({&ds}); }),
                                     std::function<void()>([&] { Rename(c.id, u"good"); }),
                                     std::function<void()>([&] {
                                         ASSERT_TRUE(ds.Locate(u"id", Variant(c.id), {}));
                                         ds.Delete();
                                     })}) {
                EXPECT_EQ(ErrorOf<core::Exception>(call), PartlyCommitted(c.record));
                if (ds.State() == dsEdit)
                    ds.Cancel();
            }
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(Table(0), t0);
            EXPECT_EQ(Table(1), t1);
            EXPECT_TRUE(ds.UpdatesPending());
            EXPECT_EQ(Shown(), c.shown);
            if (revert) {
                ASSERT_TRUE(ds.Locate(u"id", Variant(c.id), {}));
                ds.RevertRecord();
            } else {
                ds.CancelUpdates();
            }
            EXPECT_FALSE(ds.UpdatesPending());
            EXPECT_EQ(Shown(), Table(0));
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          ds.ApplyUpdates();
                          ds.CommitUpdates();
                      }),
                      u"no exception");
            EXPECT_EQ(Table(0), t0);
            EXPECT_EQ(Table(1), t1);
            ds.Close();
        }
}

// What ran in the caller's transaction is lost with the connection: a change cut short there (an
// audit row of two statements, the record refused), or one whose update command raised after it ran.
// Connected again, the next apply sends each change whole, once.
TEST_F(WhatRan, WhatRanInTheCallersTransactionLostWithTheConnectionIsSentOnceWhole)
{
    for (const bool cutShort : {true, false}) {
        SCOPED_TRACE(cutShort ? "cut short" : "the command raised after it ran");
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        bool raised = false;
        TCustomDAUpdateSQL update;
        TCustomDASQL command;
        ds.Options().SetStrictUpdate(false);
        if (cutShort) {
            ds.SQLInsert().SetText(u"INSERT INTO t1 VALUES (:id, 'audit'); INSERT INTO t0 VALUES (:id, :name)");
        } else {
            command.SetConnection(&connection);
            command.SQL().SetText(u"INSERT INTO t1 VALUES (:id, 'audit'); INSERT INTO t0 VALUES (:id, :name)");
            command.AfterExecute = [&](core::Object*, bool) {
                if (!std::exchange(raised, true))
                    throw core::Exception(u"handler");
            };
            update.SetInsertObject(&command);
            ds.SetUpdateObject(&update);
        }
        ds.Open();
        connection.StartTransaction();
        Insert(ds, 101, cutShort ? u"bad" : u"good");
        EXPECT_ANY_THROW(ds.ApplyUpdates());
        EXPECT_EQ(ErrorOf<core::Exception>([&] { LoseSQLiteConnection(connection); }), u"disk I/O error");
        if (!connection.Connected())
            connection.Connect();
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(Table(1), u"1:a1,2:a2");
        if (cutShort)
            Rename(101, u"good");
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds.ApplyUpdates();
                      ds.CommitUpdates();
                  }),
                  u"no exception");
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:good");
        EXPECT_EQ(Table(1), u"1:a1,2:a2,101:audit");
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Shown(), Table(0));
        ds.Close();
        ds.SetUpdateObject(nullptr);
        ds.SQLInsert().Clear();
    }
}

// A post outside cached updates whose handler raises after its insert ran under auto-commit (one
// statement, the update object's command, or two statements in a transaction of their own): the row
// is in the table for good, and the record is not written twice, also when posted again.
TEST_F(WhatRan, APostWhoseHandlerRaisesAfterItsInsertRanIsNotWrittenTwice)
{
    enum Raiser { rAfterUpdateExecute, rCommandAfterExecute, rAfterUpdateExecuteOfTwo };
    for (const Raiser raiser : {rAfterUpdateExecute, rCommandAfterExecute, rAfterUpdateExecuteOfTwo}) {
        SCOPED_TRACE(int(raiser));
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        ds.SQLInsert().Clear();
        ds.Options().SetStrictUpdate(raiser != rAfterUpdateExecuteOfTwo);
        if (raiser == rAfterUpdateExecuteOfTwo)
            ds.SQLInsert().SetText(u"INSERT INTO t0 VALUES (:id, :name); INSERT INTO t1 VALUES (:id, :name)");
        bool raised = false;
        const auto raiseOnce = [&] {
            if (!std::exchange(raised, true))
                throw core::Exception(u"handler");
        };
        TCustomDAUpdateSQL update;
        TCustomDASQL command;
        if (raiser == rCommandAfterExecute) {
            command.SetConnection(&connection);
            command.SQL().SetText(u"INSERT INTO t0 VALUES (:id, :name)");
            command.AfterExecute = [&](core::Object*, bool) { raiseOnce(); };
            update.SetInsertObject(&command);
            ds.SetUpdateObject(&update);
        } else {
            ds.AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { raiseOnce(); };
        }
        ds.SetCachedUpdates(false);
        ds.Open();
        ds.Append();
        ds.Fields().Fields(0)->SetAsInteger(101);
        ds.Fields().Fields(1)->SetAsString(u"n");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.Post(); }), u"handler");
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
        // Posted: left in insert, the application's answer to a failed post, posting again, would
        // write the record twice.
        EXPECT_EQ(ds.State(), dsBrowse);
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
        EXPECT_EQ(Table(1), raiser == rAfterUpdateExecuteOfTwo ? u"1:a1,2:a2,101:n" : u"1:a1,2:a2");
        EXPECT_EQ(Shown(), Table(0));
        ds.Close();
        ds.SetUpdateObject(nullptr);
        ds.AfterUpdateExecute = nullptr;
    }
}

// An apply fails part-way under auto-commit (an insert and a deletion saved, a rename refused), then
// the application reverts the saved records one by one: what auto-commit saved stays shown as saved.
TEST_F(WhatRan, ARevertAfterAFailedApplyKeepsWhatAutoCommitSaved)
{
    ds.Open();
    Insert(ds, 101, u"n");
    Rename(1, u"bad");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }), u"CHECK constraint failed: name NOT LIKE 'bad%'");
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
    ASSERT_TRUE(ds.Locate(u"id", Variant(101), {}));
    ds.RevertRecord();
    ds.CancelUpdates();
    EXPECT_FALSE(ds.UpdatesPending());
    EXPECT_EQ(Shown(), Table(0));
}

// Under auto-commit an applied change is saved for good, committed from the cache or not: a rename of
// record 2, or an insert of 3, applied, then changed again (renamed, or deleted). A cancel or a revert
// of the new change shows what was saved; the new change applied finds the saved row, also where no
// key names it and StrictUpdate counts the rows.
TEST_F(WhatRan, AChangeSavedByAutoCommitThenChangedAgainRevertsToWhatWasSaved)
{
    enum class Then { Cancel, Revert, Apply };
    const struct {
        bool inserted;
        bool deleted;
        Then then;
        const char16_t* table;
    } cases[] = {
        {false, false, Then::Cancel, u"1:a1,2:r2"},
        {false, false, Then::Revert, u"1:a1,2:r2"},
        {false, false, Then::Apply, u"1:a1,2:s2"},
        {false, true, Then::Cancel, u"1:a1,2:r2"},
        {false, true, Then::Revert, u"1:a1,2:r2"},
        {false, true, Then::Apply, u"1:a1"},
        {true, false, Then::Cancel, u"1:a1,2:a2,3:r3"},
        {true, false, Then::Revert, u"1:a1,2:a2,3:r3"},
        {true, false, Then::Apply, u"1:a1,2:a2,3:s3"},
        {true, true, Then::Cancel, u"1:a1,2:a2,3:r3"},
        {true, true, Then::Revert, u"1:a1,2:a2,3:r3"},
        {true, true, Then::Apply, u"1:a1,2:a2"},
    };
    ds.SetKeyFields(u"");
    ds.Options().SetStrictUpdate(true);
    ds.SetUpdateRecordTypes(rtModified | rtInserted | rtDeleted | rtUnmodified);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.inserted ? "inserted" : "renamed") << ", then "
                                          << (c.deleted ? "deleted" : "renamed") << ", then " << int(c.then));
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        const int id = c.inserted ? 3 : 2;
        if (c.inserted)
            Insert(ds, id, u"r3");
        else
            Rename(id, u"r2");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        if (c.deleted) {
            ASSERT_TRUE(ds.Locate(u"id", Variant(id), {}));
            ds.Delete();
        } else {
            Rename(id, c.inserted ? u"s3" : u"s2");
        }
        const String heard = ErrorOf<core::Exception>([&] {
            switch (c.then) {
            case Then::Cancel:
                ds.CancelUpdates();
                break;
            case Then::Revert:
                if (ds.Locate(u"id", Variant(id), {}))
                    ds.RevertRecord();
                break;
            case Then::Apply:
                ds.ApplyUpdates();
                ds.CommitUpdates();
                break;
            }
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(Table(0), c.table);
        EXPECT_FALSE(ds.UpdatesPending());
        ds.SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified);
        EXPECT_EQ(Shown(), Table(0)) << "the dataset shows what the table does not hold";
        ds.SetUpdateRecordTypes(rtModified | rtInserted | rtDeleted | rtUnmodified);
        ds.Close();
    }
}

// The update object's insert command edits the record whose change is being applied from its
// AfterExecute (the statement ran under auto-commit): the edit is refused where it opens, nothing is
// left open, and the row is written once, as it was cached.
TEST_F(WhatRan, AnEditFromTheInsertCommandsHandlerIsRefusedAndTheRowWrittenOnce)
{
    TCustomDAUpdateSQL update;
    TCustomDASQL command;
    command.SetConnection(&connection);
    command.SQL().SetText(u"INSERT INTO t0 VALUES (:id, :name)");
    bool edited = false;
    bool typed = false;
    command.AfterExecute = [&](core::Object*, bool) {
        if (std::exchange(edited, true))
            return;
        ds.Edit();
        typed = true;
        ds.Fields().Fields(1)->SetAsString(u"h");
        ds.Post();
    };
    update.SetInsertObject(&command);
    ds.SetUpdateObject(&update);
    ds.SQLUpdate().SetText(u"UPDATE t0 SET name = :name WHERE id = :old_id");
    ds.Open();
    Insert(ds, 101, u"n");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds.ApplyUpdates(); }),
              u"Records of the dataset cannot be edited or added while its cached updates are being applied");
    EXPECT_TRUE(edited);
    EXPECT_FALSE(typed);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
    EXPECT_EQ(ErrorOf<core::Exception>([&] {
                  ds.ApplyUpdates();
                  ds.CommitUpdates();
              }),
              u"no exception");
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n");
    EXPECT_EQ(Shown(), Table(0));
}

// A handler of the first change's statement edits the dataset's current record, the second insert
// (not under way: the walk's record is the first), and swallows the refusal of its edit: the apply
// goes on with nothing left editing, and sends each record as it was cached, nothing of the
// handler's in either.
TEST_F(WhatRan, ARefusedEditSwallowedByItsHandlerLeavesEveryRecordAsCached)
{
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "AfterUpdateExecute" : "BeforeUpdateExecute");
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        Insert(ds, 101, u"n");
        Insert(ds, 102, u"m");
        bool edited = false;
        int editedId = 0;
        String refused;
        (after ? ds.AfterUpdateExecute : ds.BeforeUpdateExecute) = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (std::exchange(edited, true))
                return;
            refused = ErrorOf<EDatabaseError>([&] {
                ds.Edit();
                editedId = ds.Fields().Fields(0)->AsInteger();
                ds.Fields().Fields(1)->SetAsString(u"h");
                ds.Post();
            });
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
        EXPECT_EQ(refused, u"Records of the dataset cannot be edited or added while its cached updates are being applied");
        EXPECT_EQ(editedId, 0);  // refused before the handler typed anything
        EXPECT_EQ(ds.State(), dsBrowse);
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n,102:m");
        ds.BeforeUpdateExecute = nullptr;
        ds.AfterUpdateExecute = nullptr;
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds.ApplyUpdates();
                      ds.CommitUpdates();
                  }),
                  u"no exception");
        EXPECT_EQ(Table(0), u"1:a1,2:a2,101:n,102:m");
        EXPECT_EQ(Shown(), Table(0));
        ds.Close();
    }
}

// An update error handler tries to mend the record whose change failed (a name the table refuses) by
// editing it, and answers retry: the edit is refused where it opens, so the retry sends the change as
// cached and fails again. Nothing half-mended is left open or written; the application mends the
// record once the apply ended, and the table ends with the mended name, once.
TEST_F(WhatRan, AnUpdateErrorHandlerThatMendsTheRecordAndRetriesLosesNothing)
{
    for (const bool inserted : {true, false}) {
        SCOPED_TRACE(inserted ? "an insert" : "an update");
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.Open();
        if (inserted)
            Insert(ds, 101, u"bad");
        else
            Rename(1, u"bad");
        int calls = 0;
        String heard = u"no exception";
        ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            if (++calls > 1) {
                Action = uaFail;
                return;
            }
            heard = ErrorOf<EDatabaseError>([&] {
                ds.Edit();
                ds.Fields().Fields(1)->SetAsString(u"good");
                ds.Post();
            });
            Action = uaRetry;
        };
        const String applied = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
        ds.OnUpdateError = nullptr;
        EXPECT_EQ(applied, u"CHECK constraint failed: name NOT LIKE 'bad%'");
        EXPECT_EQ(heard, u"Records of the dataset cannot be edited or added while its cached updates are being applied");
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(ds.State(), dsBrowse);
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        EXPECT_TRUE(ds.UpdatesPending());
        ASSERT_TRUE(ds.Locate(u"id", Variant(inserted ? 101 : 1), {}));
        ds.Edit();
        ds.Fields().Fields(1)->SetAsString(u"good");
        ds.Post();
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      ds.ApplyUpdates();
                      ds.CommitUpdates();
                  }),
                  u"no exception")
            << core::ToUtf8(applied) << " / " << core::ToUtf8(heard);
        EXPECT_EQ(Table(0), inserted ? u"1:a1,2:a2,101:good" : u"1:good,2:a2")
            << core::ToUtf8(applied) << " / " << core::ToUtf8(heard);
        EXPECT_EQ(Shown(), Table(0));
        ds.Close();
    }
}

// Texts run in the caller's transaction on the scripted server, opened or executed alike: each that
// calls a procedure or function the classifier cannot vouch for (behind brackets, a built-in's name,
// a string or comment the generic lexer reads as still open at the end, a string holding a backslash
// or a dollar that a server may end elsewhere), and each that gives no rows
// at all, counts as work, so that a later loss is reported rather than the transaction restarted
// without it.
TEST(WhatRanTexts, ATextThatMayWriteCountsAsWorkOpenedOrExecutedAlike)
{
    const struct {
        const Char* sql;
        bool writes;
        bool rows = true;
    } cases[] = {{u"SELECT [dbo].[AddOrder](1) AS ID", true},
                 {u"SELECT ID FROM [dbo].[add_order](1)", true},
                 {u"SELECT [AddOrder](1) AS ID", true},
                 {u"SELECT billing.total(1) AS ID", true},
                 {u"SELECT audit.log(1) AS ID", true},
                 {u"SELECT add_order/* a comment */(1) AS ID", true},
                 {u"SELECT \"add_order\"(1) AS ID", true},
                 {u"SELECT `add_order`(1) AS ID", true},
                 {u"WITH R AS (SELECT 1 AS N) INSERT INTO T (ID) SELECT N FROM R RETURNING ID", true},
                 {u"SELECT ID FROM T; EXEC dbo.AddOrder 1", true},
                 {u"SELECT add_order(1)\v AS ID", true},
                 {u"SELECT 'it\\'s', add_order(1)", true},
                 {u"SELECT $$it's$$, add_order(1)", true},
                 {u"SELECT 'a\\'', add_order(1), '\\''", true},
                 {u"SELECT $$it's$$, add_order(1), $$x'$$", true},
                 {u"SELECT E'a\\'', add_order(1), '\\''", true},
                 {u"SELECT ID FROM T /* add_order(1)", true},
                 {u"UPDATE T SET N = 1", true, false},
                 {u"CALL p(1)", true, false},
                 {u"-- a comment\nSELECT ID FROM T", false},
                 {u"SELECT ID FROM T WHERE NAME = 'add_order(1)'", false},
                 {u"SELECT 'it''s' AS ID FROM T", false},
                 {u"SELECT COUNT(T.ID) FROM T WHERE T.ID IN (1, 2)", false}};
    for (const auto& c : cases)
        for (const bool executed : {false, true}) {
            SCOPED_TRACE(core::ToUtf8(c.sql) + (executed ? ", executed" : ", opened"));
            ConnectedRig rig;
            rig.Connection.Options().SetLocalFailover(true);
            rig.Transaction.StartTransaction();
            Runner statement(rig.Connection, rig.Transaction, false, u"");
            if (std::any_of(c.sql, c.sql + std::char_traits<Char>::length(c.sql),
                            [](Char ch) { return ch < 0x20 && ch != u'\t' && ch != u'\r' && ch != u'\n'; }))
                statement.dataset->Command()->SetLockScanParams(true);
            statement.dataset->SQL().SetText(c.sql);
            if (c.rows) {
                statement.dataset->Script().Columns = {{u"ID", dtInt32}};
                statement.dataset->Script().Rows = {{Variant(1)}};
            }
            if (executed)
                statement.dataset->Execute();
            else
                statement.dataset->Open();
            statement.dataset->Close();
            EXPECT_EQ(rig.Transaction.UnCommitedStatementCount() > 0, c.writes);
            Runner later(rig.Connection, rig.Transaction, false, u"SELECT ID FROM T");
            later.dataset->Script().Columns = {{u"ID", dtInt32}};
            rig.Server->FailCall(1, sfFatal);
            const String heard = ErrorOf<core::Exception>([&] { later.dataset->Open(); });
            EXPECT_EQ(heard, c.writes ? u"Fatal error" : u"no exception");
            if (rig.Transaction.Active())
                rig.Transaction.Rollback();
        }
}

} // namespace
