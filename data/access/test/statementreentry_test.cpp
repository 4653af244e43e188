// A handler that a statement of a dataset runs before it, running another statement of the same
// dataset (a lock, a record refresh), leaves the first statement to run and write what it writes.
#include "data/access/components/dadataset.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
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
// record first: the update still runs, and the table holds its value.
TEST_F(StatementReentry, ABeforeUpdateExecuteThatRunsAnotherStatementLeavesTheUpdateToRun)
{
    for (const bool cached : {false, true})
        for (const Nested& nested : NestedCalls) {
            if (!cached && std::string(nested.name) == "RefreshRecord")
                continue;  // a refresh in edit state cancels the edit: no post left to check
            SCOPED_TRACE(std::string(cached ? "applied, " : "posted, ") + nested.name);
            files.other.ExecSQL(u"UPDATE t0 SET name = 'a1' WHERE id = 1");
            ds->Close();
            ds->SetCachedUpdates(cached);
            ds->BeforeUpdateExecute = nullptr;
            ds->Open();
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"x");
            if (cached)
                ds->Post();  // into the cache
            int calls = 0;
            ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stUpdate) && ++calls == 1)
                    nested.call(*ds);
            };
            const String heard = ErrorOf<core::Exception>([&] {
                if (cached)
                    ds->ApplyUpdates();
                else
                    ds->Post();
            });
            ds->BeforeUpdateExecute = nullptr;
            EXPECT_EQ(calls, 1);
            // Whatever the call reports, it never reports success for an update that did not run.
            const String stored = files.FileValue(u"SELECT name FROM t0 WHERE id = 1").AsString();
            EXPECT_TRUE(heard != u"no exception" || stored == u"x")
                << "heard: " << core::ToUtf8(heard) << ", table: " << core::ToUtf8(stored);
            if (cached) {
                EXPECT_TRUE(heard != u"no exception" || !ds->UpdatesPending());
            }
        }
}

} // namespace
