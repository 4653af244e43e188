// Records of a filtered SQL dataset that the filter hides or shows as they change, on a real SQLite
// table: a post writes the row it edited whatever the filter decides of its new values, and the
// count and every record number follow the rows shown, cached or not.
#include "data/access/components/dadatasetoptions.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace data;
using namespace data::testing;

namespace {

struct Case {
    bool cached;
    bool handler;  // OnFilterRecord, else a Filter text
    const char16_t* type;  // of the name column
    bool unique;  // the key is the table's primary key
};

std::string Describe(const Case& c)
{
    return std::string(c.cached ? "cached" : "not cached") + (c.handler ? ", OnFilterRecord" : ", Filter text") +
           ", " + core::ToUtf8(c.type) + (c.unique ? ", unique key" : ", plain key");
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const bool cached : {false, true})
        for (const bool handler : {false, true})
            for (const char16_t* type : {u"TEXT", u"VARCHAR(20)"})
                for (const bool unique : {false, true})
                    cases.push_back({cached, handler, type, unique});
    return cases;
}

// Rows 1 to 9 of which the filter (names from 'b' on) shows 1 2 4 5 7 8.
const char16_t* const kRows = u"INSERT INTO t VALUES (1, 'b1'), (2, 'b2'), (3, 'a3'), (4, 'b4'), (5, 'b5'), (6, 'a6'), "
                              u"(7, 'b7'), (8, 'b8'), (9, 'a9')";

class FilteredRecords : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override { ConnectBoth(); }

    void MakeTable(const Case& c)
    {
        other.ExecSQL(u"DROP TABLE IF EXISTS t");
        other.ExecSQL(core::String(u"CREATE TABLE t (id ") + (c.unique ? u"INTEGER PRIMARY KEY" : u"INT NOT NULL") +
                      u", name " + c.type + u")");
        other.ExecSQL(kRows);
    }

    void Open(TSQLiteDADataSet& ds, const Case& c)
    {
        ds.SetConnection(&connection);
        ds.SQL().SetText(u"SELECT id, name FROM t");
        ds.SetKeyFields(u"id");
        ds.SetCachedUpdates(c.cached);
        if (c.handler)
            ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
                accept = d.FieldByName(u"name")->AsString() >= u"b";
            });
        else
            ds.SetFilter(u"name >= 'b'");
        ds.SetFiltered(true);
        ds.Open();
    }

    // The rows shown in order as id#RecNo, then the count. Every number is checked the other way too:
    // SetRecNo(n) shows the n-th row, and Last's number is the count.
    static std::string Shown(TSQLiteDADataSet& ds)
    {
        std::string shown;
        std::vector<int> ids;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            ids.push_back(ds.FieldByName(u"id")->AsInteger());
            shown += std::to_string(ids.back()) + "#" + std::to_string(ds.RecNo()) + " ";
        }
        shown += "/" + std::to_string(ds.RecordCount());
        for (size_t n = 1; n <= ids.size(); ++n) {
            ds.SetRecNo(int(n));
            if (ds.FieldByName(u"id")->AsInteger() != ids[n - 1])
                shown += " SetRecNo(" + std::to_string(n) + ") shows " + core::ToUtf8(ds.FieldByName(u"id")->AsString());
        }
        ds.Last();
        if (ds.RecNo() != int(ids.size()))
            shown += " Last is #" + std::to_string(ds.RecNo());
        return shown;
    }

    std::string Table()
    {
        return core::ToUtf8(core::VarToStr(FileValue(
            u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name AS r FROM t ORDER BY id)")));
    }

    // Edits record Id's name to Name and posts it (and applies it, cached).
    static void Rename(TSQLiteDADataSet& ds, int Id, const char16_t* Name)
    {
        ASSERT_TRUE(ds.Locate(u"id", core::Variant(Id), {}));
        ds.Edit();
        ds.FieldByName(u"name")->SetAsString(Name);
        ds.Post();
        if (ds.CachedUpdates())
            ds.ApplyUpdates();
    }
};

TEST_F(FilteredRecords, APostWritesTheRowItEditedAndTheFilterDecidesAfterwards)
{
    for (const Case& c : AllCases()) {
        SCOPED_TRACE(Describe(c));
        MakeTable(c);
        {
            TSQLiteDADataSet ds;
            Open(ds, c);
            ASSERT_EQ(Shown(ds), "1#1 2#2 4#3 5#4 7#5 8#6 /6");
            Rename(ds, 7, u"a7");
            EXPECT_EQ(Table(), "1:b1,2:b2,3:a3,4:b4,5:b5,6:a6,7:a7,8:b8,9:a9");
            EXPECT_EQ(Shown(ds), "1#1 2#2 4#3 5#4 8#5 /5");
            Rename(ds, 2, u"a2");
            EXPECT_EQ(Shown(ds), "1#1 4#2 5#3 8#4 /4");
            // A record that stays shown is written too.
            Rename(ds, 8, u"c8");
            // The last record deleted, the one before it edited away.
            ASSERT_TRUE(ds.Locate(u"id", core::Variant(8), {}));
            ds.Delete();
            if (c.cached)
                ds.ApplyUpdates();
            Rename(ds, 5, u"a5");
            EXPECT_EQ(Table(), "1:b1,2:a2,3:a3,4:b4,5:a5,6:a6,7:a7,9:a9");
            EXPECT_EQ(Shown(ds), "1#1 4#2 /2");
        }
        // The dataset and its update command are freed after the posts.
    }
}

TEST_F(FilteredRecords, AnEditCancelledLeavesTheRecordShown)
{
    for (const Case& c : AllCases()) {
        SCOPED_TRACE(Describe(c));
        MakeTable(c);
        TSQLiteDADataSet ds;
        Open(ds, c);
        ASSERT_TRUE(ds.Locate(u"id", core::Variant(4), {}));
        ds.Edit();
        ds.FieldByName(u"name")->SetAsString(u"a4");
        ds.Cancel();
        EXPECT_EQ(ds.FieldByName(u"name")->AsString(), u"b4");
        EXPECT_EQ(Shown(ds), "1#1 2#2 4#3 5#4 7#5 8#6 /6");
        EXPECT_EQ(Table(), "1:b1,2:b2,3:a3,4:b4,5:b5,6:a6,7:b7,8:b8,9:a9");
    }
}

// A text emptied by the edit, read by the filter.
TEST_F(FilteredRecords, ATextEmptiedByTheEditIsReadAsEmpty)
{
    for (const bool clear : {false, true}) {
        for (const Case& c : AllCases()) {
            SCOPED_TRACE(Describe(c) + (clear ? ", Clear" : ", ''"));
            MakeTable(c);
            TSQLiteDADataSet ds;
            Open(ds, c);
            ASSERT_TRUE(ds.Locate(u"id", core::Variant(4), {}));
            ds.Edit();
            if (clear)
                ds.FieldByName(u"name")->Clear();
            else
                ds.FieldByName(u"name")->SetAsString(u"");
            ds.Post();
            if (c.cached)
                ds.ApplyUpdates();
            EXPECT_EQ(Shown(ds), "1#1 2#2 5#3 7#4 8#5 /5");
            // Row 4 and no other was emptied (whether '' is written as null is not asked here).
            EXPECT_EQ(core::ToUtf8(core::VarToStr(FileValue(u"SELECT group_concat(id) FROM t WHERE coalesce(name, '') = ''"))),
                      "4");
        }
    }
}

// Another connection changes a row so that the filter hides it; the record is refreshed.
TEST_F(FilteredRecords, ARefreshedRecordThatTheFilterNowHidesLeavesTheCount)
{
    for (const Case& c : AllCases()) {
        SCOPED_TRACE(Describe(c));
        MakeTable(c);
        TSQLiteDADataSet ds;
        Open(ds, c);
        other.ExecSQL(u"UPDATE t SET name = 'a7' WHERE id = 7");
        ASSERT_TRUE(ds.Locate(u"id", core::Variant(7), {}));
        ds.RefreshRecord();
        EXPECT_EQ(Shown(ds), "1#1 2#2 4#3 5#4 8#5 /5");
        // And back into view.
        other.ExecSQL(u"UPDATE t SET name = 'b7', id = 7 WHERE id = 7");
        ds.Refresh();
        EXPECT_EQ(Shown(ds), "1#1 2#2 4#3 5#4 7#5 8#6 /6");
    }
}

} // namespace
