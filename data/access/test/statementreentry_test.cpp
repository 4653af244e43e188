// A handler of a statement of a dataset (its BeforeUpdateExecute, the update object's command's
// AfterExecute) that runs another statement of the same dataset (a lock, a record refresh): the first
// statement runs as its own, and counts its own rows.
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

class StatementReentry : public ::testing::Test {
protected:
    void SetUp() override
    {
        files.ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT, qty INT);"
                          u"INSERT INTO t0 VALUES (1, 'a1', 1), (2, 'a2', 2), (3, 'a3', 3)");
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(u"SELECT id, name, qty FROM t0 ORDER BY id");
        ds->SetKeyFields(u"id");
        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        ds->SQLRefresh().SetText(u"SELECT id, name, qty FROM t0 WHERE id = :id");
    }
    void TearDown() override { ds.reset(); }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDADataSet> ds;
};

struct Nested {
    const char* name;
    std::function<void(TSQLiteDADataSet&)> call;
};

const Nested NestedCalls[] = {
    {"Lock", [](TSQLiteDADataSet& d) { d.Lock(); }},
    {"RefreshRecord", [](TSQLiteDADataSet& d) { d.RefreshRecord(); }},
};

// BeforeUpdateExecute of an update, posted or applied from the cache, runs a lock or a refresh of the
// record first: the update still runs with its own statement, and the table holds its value. A refresh
// of the record whose change is being applied would write the database's values over that change: it
// is refused, the change stays pending, and the next apply sends it.
TEST_F(StatementReentry, ABeforeUpdateExecuteThatRunsAnotherStatementLeavesTheUpdateToRun)
{
    struct Case {
        bool cached;
        const char* nested;
        const Char* heard;
    };
    const Case cases[] = {
        {false, "Lock", u"no exception"},
        // (a refresh in edit state cancels the edit: no post left to check)
        {true, "Lock", u"no exception"},
        {true, "RefreshRecord", RefreshOfChangeUnderWay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cached ? "applied, " : "posted, ") + c.nested);
        const Nested& nested = *std::find_if(std::begin(NestedCalls), std::end(NestedCalls),
                                             [&](const Nested& n) { return std::string(n.name) == c.nested; });
        files.other.ExecSQL(u"UPDATE t0 SET name = 'a1' WHERE id = 1");
        ds->Close();
        ds->SetCachedUpdates(c.cached);
        ds->BeforeUpdateExecute = nullptr;
        ds->Open();
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"x");
        if (c.cached)
            ds->Post();  // into the cache
        int calls = 0;
        ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stUpdate) && ++calls == 1)
                nested.call(*ds);
        };
        const String heard = ErrorOf<core::Exception>([&] {
            if (c.cached)
                ds->ApplyUpdates();
            else
                ds->Post();
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(heard, c.heard);
        if (heard != u"no exception") {
            EXPECT_EQ(files.FileValue(u"SELECT name FROM t0 WHERE id = 1").AsString(), u"a1");
            EXPECT_TRUE(ds->UpdatesPending());
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); }), u"no exception");
        }
        ds->BeforeUpdateExecute = nullptr;
        EXPECT_EQ(files.FileValue(u"SELECT name FROM t0 WHERE id = 1").AsString(), u"x");
        EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"x");
        EXPECT_EQ(ds->RowsAffected(), 1);
        if (c.cached) {
            EXPECT_FALSE(ds->UpdatesPending());
            ds->CommitUpdates();
        }
        EXPECT_EQ(ds->State(), dsBrowse);
    }
}

// The update object's command of an update whose AfterExecute locks the record (another statement
// of the dataset): the post counts the rows of its own update (two here, StrictUpdate off), not those
// of the lock. (A refresh in edit state would cancel the edit: no post left to count.)
TEST_F(StatementReentry, AnUpdateCommandsHandlerThatRunsAnotherStatementLeavesTheCountToTheUpdate)
{
    ds->Options().SetStrictUpdate(false);
    TCustomDAUpdateSQL update;
    std::unique_ptr<TCustomDASQL> command = files.connection.CreateSQL();
    command->SQL().SetText(u"UPDATE t0 SET name = :name WHERE id = :OLD_id OR id = 3");
    update.SetModifyObject(command.get());
    ds->SetUpdateObject(&update);
    ds->Open();
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"x");
    int calls = 0;
    command->AfterExecute = [&](core::Object*, bool) {
        if (++calls == 1)
            ds->Lock();
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
    command->AfterExecute = nullptr;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(files.FileValue(u"SELECT COUNT(*) FROM t0 WHERE name = 'x'").AsInteger(), 2);
    EXPECT_EQ(ds->RowsAffected(), 2);
    ds->SetUpdateObject(nullptr);
}

} // namespace
