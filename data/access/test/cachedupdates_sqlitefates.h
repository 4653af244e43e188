// Cached datasets over two SQLite tables, and what their tests read of them: the fixture and the
// helpers that the tests of what a change's fate leaves behind share.
#pragma once

#include "core/convert.h"
#include "data/access/components/dadataset.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/fields.h"

#include <gtest/gtest.h>

namespace data::testing {

inline void Rename(TCustomDADataSet& DataSet, int Id, core::StringView Name)
{
    ASSERT_TRUE(DataSet.Locate(DataSet.Fields().Fields(0)->FieldName(), core::Variant(Id), {}));
    DataSet.Edit();
    DataSet.Fields().Fields(1)->SetAsString(Name);
    DataSet.Post();
}

// What the dataset shows: "id:name" in its order, joined by ",".
inline core::String ShownBy(TCustomDADataSet& DataSet)
{
    core::String shown;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
        shown += (shown.empty() ? u"" : u",") + DataSet.Fields().Fields(0)->AsString() + u":" +
                 DataSet.Fields().Fields(1)->AsString();
    return shown;
}

// Two cached datasets over the tables t0 and t1 of an SQLite file, each holding (1, 'a1') and
// (2, 'a2'). A name beginning "bad" breaks a CHECK constraint; the id is no key of the tables, so
// that a row sent twice shows twice.
class SQLiteFates : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"CREATE TABLE t1 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'); INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        SetUpSQLiteRig(connection, datasets);
    }

    // The table as committed: "id:name" in id order, joined by ",".
    core::String Table(int K)
    {
        return core::VarToStr(FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name AS r FROM t" +
                                        core::IntToStr(K) + u" ORDER BY id, name)"));
    }

    TSQLiteDADataSet datasets[2];
    TSQLiteDADataSet& ds = datasets[0];
};

} // namespace data::testing
