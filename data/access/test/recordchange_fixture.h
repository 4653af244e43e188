// A database file open on two connections, the dataset's and another user's, with the tables the tests
// of a record's change outside cached updates use, and a dataset over one of them.
#pragma once

#include "data/access/components/dadataset.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace data::testing {

class RecordChangeFixture : public ::testing::Test {
protected:
    // t0: keyed by id, refuses the name 'bad'; t1: keyed by a code compared blind to case; t2: no key
    // (a row written twice stays twice); audit: the first statement of a text of two.
    void SetUp() override
    {
        files.ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT CONSTRAINT refused CHECK (name <> 'bad'));"
                          u"CREATE TABLE t1 (code TEXT COLLATE NOCASE NOT NULL PRIMARY KEY, name TEXT);"
                          u"CREATE TABLE t2 (id INT, name TEXT);"
                          u"CREATE TABLE audit (id INT);"
                          u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3');"
                          u"INSERT INTO t1 VALUES ('a', 'v1'), ('b', 'v2')");
    }
    void TearDown() override { ds.reset(); }
    // t0 back to its three rows, for the next case of a table.
    void ResetT0() { files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')"); }
    // A dataset over the id and name of Table, keyed by id.
    void NewDataSet(const core::String& Table = u"t0")
    {
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(u"SELECT id, name FROM " + Table + u" ORDER BY id");
        ds->SetKeyFields(u"id");
    }
    // What the table holds, as "id:name,..." by id.
    core::String Table(const core::String& Table = u"t0")
    {
        return files.FileValue(u"SELECT group_concat(id || ':' || name) FROM (SELECT * FROM " + Table + u" ORDER BY id)")
            .AsString();
    }
    // What the dataset shows, as Table() writes it.
    core::String Shown()
    {
        core::String shown;
        for (ds->First(); !ds->Eof(); ds->Next())
            shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" +
                     ds->FieldByName(u"name")->AsString();
        return shown;
    }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDADataSet> ds;
};

} // namespace data::testing
