// The update error handler's retry of a change of two statements applied in the caller's
// transaction: refused for a change cut short (its first statement ran, its second was refused), whose
// part that transaction holds or committed, and sent again for a change nothing of which is left in
// the database.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/cachedupdates_sqlitefates.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/dataset/fields.h"
#include "data/storage/recordstore.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

const core::Char* const CutShortOpen = u"A change cut short holds part of its statements in a transaction still open: "
                                       u"end that transaction before the cache is applied, committed or cancelled";

class CutShortRetryFates : public SQLiteFates {
protected:
    void SetUp() override
    {
        SQLiteFates::SetUp();
        ds.Options().SetStrictUpdate(false);
        // Each change writes t1 first; its statement on t0 is refused for a name beginning "bad".
        ds.SQLInsert().SetText(u"INSERT INTO t1 VALUES (:id, 'part');\r\nINSERT INTO t0 VALUES (:id, :name)");
        ds.SQLUpdate().SetText(u"UPDATE t1 SET name = 'part' WHERE id = :OLD_id;\r\n"
                               u"UPDATE t0 SET name = :name WHERE id = :OLD_id");
        ds.SQLDelete().SetText(u"UPDATE t1 SET name = 'part' WHERE id = :OLD_id;\r\n"
                               u"INSERT INTO t0 VALUES (:OLD_id, 'bad')");
    }

    void ResetTables()
    {
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
    }

    bool Applied(int Id)
    {
        const TUpdateRecordTypes types = ds.UpdateRecordTypes();
        ds.SetUpdateRecordTypes(rtModified | rtInserted | rtDeleted | rtUnmodified);
        const bool found = ds.Locate(u"id", Variant(Id), {});
        ds.UpdateResult();
        const bool applied = found && ds.Data()->GetUpdateResult() == urApplied;
        ds.SetUpdateRecordTypes(types);
        return applied;
    }
};

// The update error handler answers retry for a change cut short, then applied when told again: the
// part that ran is in the table once after the commit. The retry is refused, saying why: sent again,
// the part would run twice; the change stays cut short, and the commit leaves it partly committed.
TEST_F(CutShortRetryFates, AChangeCutShortRetriedThenAnsweredAppliedHoldsItsPartOnce)
{
    struct KindCase {
        const char* name;
        TUpdateKind kind;
        int id;
    };
    const KindCase kinds[] = {{"insert", ukInsert, 101}, {"modify", ukModify, 2}, {"delete", ukDelete, 2}};
    for (const KindCase& c : kinds) {
        SCOPED_TRACE(c.name);
        ResetTables();
        ds.Open();
        int told = 0;
        ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            Action = ++told == 1 ? uaRetry : uaApplied;
        };
        if (c.kind == ukInsert) {
            Insert(ds, 101, u"bad1");
        } else if (c.kind == ukModify) {
            Rename(ds, 2, u"bad2");
        } else {
            ASSERT_TRUE(ds.Locate(u"id", Variant(2), {}));
            ds.Delete();
        }
        connection.StartTransaction();
        const String heard = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
        ds.OnUpdateError = nullptr;
        const String commit = ErrorOf<core::Exception>([&] { connection.Commit(); });
        std::printf("[%s] heard: %s; told %d; commit: %s; pending %d; applied %d; t1 %s\n", c.name,
                    core::ToUtf8(heard).c_str(), told, core::ToUtf8(commit).c_str(), int(ds.UpdatesPending()),
                    int(Applied(c.id)), core::ToUtf8(Table(1)).c_str());
        EXPECT_EQ(Table(1), c.kind == ukInsert ? u"1:a1,2:a2,101:part" : u"1:a1,2:part");
        EXPECT_EQ(heard, CutShortOpen);
        EXPECT_EQ(told, 1);
        EXPECT_EQ(commit, u"no exception");
        EXPECT_FALSE(Applied(c.id)) << "partly committed, the change is shown saved";
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        if (connection.InTransaction())
            connection.Rollback();
        ds.CancelUpdates();
        ds.Close();
    }
}

// The same retry where the change's first statement never ran (a trigger that the handler then drops
// refused it), where the change cut short is the first of a batch whose failure the handler hears of
// for the last, and where the handler ends the caller's transaction before it answers. The retry
// sends again only what left nothing in the database; a part that ran is never in t1 twice.
TEST_F(CutShortRetryFates, ARetrySendsAgainOnlyAChangeNothingOfWhichIsLeftInTheDatabase)
{
    struct Case {
        const char* name;
        int batch;
        const char16_t* name101;            // the inserted record's name: "bad..." is refused by t0
        bool refusedFirst;                  // a trigger on t1 refuses the first statement
        std::function<void()> beforeRetry;  // what the handler does before it answers retry
        TUpdateAction second;               // its answer when told again
        const char16_t* heard;
        int told;
        bool applied;
        const char16_t* t0;
        const char16_t* t1;
    };
    const String partlyCommitted = u"Part of the change of the record (101) was committed and the rest was not: "
                                   u"revert or cancel it, then refresh the data to see what the database holds";
    const Case cases[] = {
        {"nothing ran: the handler drops the trigger that refused the first statement", 1, u"n1", true,
         [&] { connection.ExecSQL(u"DROP TRIGGER refuse"); }, uaFail, u"no exception", 1, true,
         u"1:a1,2:a2,101:n1", u"1:a1,2:a2,101:part"},
        {"a batch whose first change is cut short, answered for the last", 5, u"bad1", false, [] {}, uaApplied,
         CutShortOpen, 1, false, u"1:a1,2:a2", u"1:a1,2:a2,101:part"},
        {"the handler commits the caller's transaction", 1, u"bad1", false, [&] { connection.Commit(); },
         uaApplied, partlyCommitted.c_str(), 1, false, u"1:a1,2:a2", u"1:a1,2:a2,101:part"},
        {"the handler rolls the caller's transaction back", 1, u"bad1", false, [&] { connection.Rollback(); },
         uaFail, u"CHECK constraint failed: name NOT LIKE 'bad%'", 2, false, u"1:a1,2:a2", u"1:a1,2:a2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTables();
        if (c.refusedFirst)
            other.ExecSQL(u"CREATE TRIGGER refuse BEFORE INSERT ON t1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
        ds.Options().SetUpdateBatchSize(c.batch);
        ds.Open();
        int told = 0;
        ds.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& Action) {
            if (++told > 1) {
                Action = c.second;
                return;
            }
            c.beforeRetry();
            Action = uaRetry;
        };
        Insert(ds, 101, c.name101);
        if (c.batch > 1)
            Insert(ds, 102, u"n2");
        connection.StartTransaction();
        const String heard = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
        ds.OnUpdateError = nullptr;
        const bool applied = Applied(101);
        if (connection.InTransaction())
            connection.Commit();
        std::printf("[%s] heard: %s; told %d; applied %d; t0 %s; t1 %s\n", c.name, core::ToUtf8(heard).c_str(), told,
                    int(applied), core::ToUtf8(Table(0)).c_str(), core::ToUtf8(Table(1)).c_str());
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(Table(0), c.t0);
        EXPECT_EQ(Table(1), c.t1);
        other.ExecSQL(u"DROP TRIGGER IF EXISTS refuse");
        ds.CancelUpdates();
        ds.Close();
        ds.Options().SetUpdateBatchSize(1);
    }
}

} // namespace
