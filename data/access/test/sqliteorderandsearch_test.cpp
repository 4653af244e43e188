// A dataset over a real SQLite table, on the plain roads of a local order and a search: an order set
// before the first open or a reopen opens and sorts, a filter decides only once the fields exist, and
// Locate and Lookup find texts beyond the ANSI code page (emoji, accents, CJK) in TEXT columns as in
// VARCHAR ones, sorted or not.
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/fields.h"

#include <gtest/gtest.h>

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is copied
// from a table of cases.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

class SQLiteOrderAndSearch : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, code VARCHAR(20));"
                    u"INSERT INTO t VALUES (1, 'ab', 'ab'), (2, 'b', 'b'), (3, 'aa', 'aa'), (4, 'ab', 'ba')");
        ds.SetConnection(&connection);
        ds.SQL().SetText(u"SELECT id, name, code FROM t");
    }

    // The ids shown, in order, joined by ",".
    String Shown()
    {
        String shown;
        for (ds.First(); !ds.Eof(); ds.Next())
            shown += (shown.empty() ? u"" : u",") + ds.FieldByName(u"id")->AsString();
        return shown;
    }

    TSQLiteDADataSet ds;
};

TEST_F(SQLiteOrderAndSearch, AnOrderSetBeforeAnOpenOrAReopenOpensSorted)
{
    struct Case {
        const char16_t* order;
        const char16_t* shown;
    };
    const Case cases[] = {
        {u"id DESC", u"4,3,2,1"},
        {u"name", u"3,1,4,2"},
        {u"name DESC; id DESC", u"2,4,1,3"},
        {u"code", u"3,1,2,4"},
        {u"[code] DESC", u"4,2,1,3"},
    };
    for (const Case& c : cases)
        for (const bool reopen : {false, true}) {
            SCOPED_TRACE(::testing::Message() << core::ToUtf8(c.order) << (reopen ? ", before a reopen" : ", first open"));
            ds.SetIndexFieldNames(u"");
            if (reopen) {
                ds.Open();
                ds.Close();
            }
            ds.SetIndexFieldNames(c.order);
            ds.Open();
            EXPECT_EQ(Shown(), c.shown);
            // Still so after the data is read again.
            ds.Refresh();
            EXPECT_EQ(Shown(), c.shown);
            ds.Close();
        }
}

// The records a reopen fetches are judged once the dataset has its fields: the handler never meets a
// dataset without them, and decides every record.
TEST_F(SQLiteOrderAndSearch, AFilterDecidesOnlyOnceTheFieldsExist)
{
    int withoutFields = 0;
    ds.SetOnFilterRecord([&](TDataSet& DataSet, bool& Accept) {
        TField* id = DataSet.FindField(u"id");
        if (!id) {
            ++withoutFields;
            return;
        }
        Accept = id->AsInteger() != 2;
    });
    ds.SetFiltered(true);
    for (const char16_t* order : {u"", u"id DESC"}) {
        SCOPED_TRACE(core::ToUtf8(order));
        ds.SetIndexFieldNames(order);
        for (int open = 0; open < 3; ++open) {
            ds.Open();
            EXPECT_EQ(Shown(), *order ? u"4,3,1" : u"1,3,4");
            EXPECT_EQ(ds.RecordCount(), 3);
            ds.Close();
        }
    }
    EXPECT_EQ(withoutFields, 0);
}

// An edit of the ordering column moves its record to its new place, whether the column holds texts
// in the record (VARCHAR) or beside it (TEXT, changed in place): posted at once or cached, and back
// again when the cached change is reverted. A name that was null moves too.
TEST_F(SQLiteOrderAndSearch, AnEditedRecordTakesItsPlaceInTheOrder)
{
    // No two names alike, so that the order is one.
    other.ExecSQL(u"UPDATE t SET name = 'ac' WHERE id = 4; INSERT INTO t VALUES (5, NULL, NULL)");
    struct Case {
        int id;
        const char16_t* value;
        const char16_t* before;  // the order before the edit; after it, and after a revert of it:
        const char16_t* edited;
    };
    const Case cases[] = {
        {3, u"c", u"5,3,1,4,2", u"5,1,4,2,3"},
        {2, u"a", u"5,3,1,4,2", u"5,2,3,1,4"},
        {5, u"ad", u"5,3,1,4,2", u"3,1,4,5,2"},
        {1, u"é", u"5,3,1,4,2", u"5,3,4,2,1"},
    };
    for (const char16_t* column : {u"name", u"code"})
        for (const bool cached : {false, true})
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << core::ToUtf8(column) << (cached ? ", cached" : "") << ", id "
                                                  << c.id);
                // The VARCHAR column orders its own values: the same ones as the TEXT column here.
                other.ExecSQL(u"UPDATE t SET code = name");
                ds.SetCachedUpdates(cached);
                ds.SetIndexFieldNames(column);
                ds.Open();
                ASSERT_EQ(Shown(), c.before);
                ASSERT_TRUE(ds.Locate(u"id", Variant(c.id), 0));
                ds.Edit();
                ds.FieldByName(column)->SetAsString(c.value);
                ds.Post();
                EXPECT_EQ(Shown(), c.edited);
                EXPECT_EQ(ds.RecordCount(), 5);
                if (cached) {
                    ASSERT_TRUE(ds.Locate(u"id", Variant(c.id), 0));
                    ds.RevertRecord();
                    EXPECT_EQ(Shown(), c.before);
                } else {
                    ds.Close();
                    ds.Open();
                    EXPECT_EQ(Shown(), c.edited);
                    other.ExecSQL(u"DELETE FROM t; INSERT INTO t (id, name) VALUES (1, 'ab'), (2, 'b'), (3, 'aa'),"
                                  u"(4, 'ac'), (5, NULL)");
                }
                ds.Close();
            }
}

// Texts that the ANSI code page makes alike (or cannot hold) are found as they are, in a TEXT column
// as in a VARCHAR one, with the column as the dataset's order or not; Lookup finds what an exact
// Locate finds.
TEST_F(SQLiteOrderAndSearch, LocateAndLookupFindTextsAsTheyAre)
{
    other.ExecSQL(u"DELETE FROM t;"
                  u"INSERT INTO t VALUES (1, '\U0001F600smile', '\U0001F600smile'), (2, '\U0001F601smile', "
                  u"'\U0001F601smile'), (3, '\u00e9cole', '\u00e9cole'), (4, '\u4e2d\u6587', '\u4e2d\u6587'),"
                  u"(5, '\u5b57\u4e2d', '\u5b57\u4e2d'), (6, 'ecole', 'ecole')");
    struct Case {
        const char16_t* key;
        TLocateOptions options;
        int found;  // 0: none
    };
    const Case cases[] = {
        {u"\U0001F601smile", 0, 2},
        {u"\U0001F600smile", 0, 1},
        {u"\U0001F602smile", 0, 0},
        {u"\U0001F601", loPartialKey, 2},
        {u"\u00e9cole", 0, 3},
        {u"\u00c9cole", 0, 0},
        {u"\u00c9COLE", loCaseInsensitive, 3},
        {u"\u00c9cole", loCaseInsensitive, 3},
        {u"\u00c9CO", loCaseInsensitive | loPartialKey, 3},
        {u"\u00e9co", loPartialKey, 3},
        {u"ECOLE", loCaseInsensitive, 6},
        {u"\u5b57\u4e2d", 0, 5},
        {u"\u4e2d\u6587", 0, 4},
        {u"\u4e2d", loPartialKey, 4},
    };
    for (const char16_t* column : {u"name", u"code"})
        for (const bool sorted : {false, true}) {
            ds.SetIndexFieldNames(sorted ? column : u"");
            ds.Open();
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << core::ToUtf8(column) << (sorted ? " sorted" : "") << ", key "
                                                  << core::ToUtf8(c.key) << ", options " << c.options);
                ds.First();
                const bool found = ds.Locate(column, Variant(String(c.key)), c.options);
                EXPECT_EQ(found, c.found != 0);
                if (found) {
                    EXPECT_EQ(ds.FieldByName(u"id")->AsInteger(), c.found);
                }
                if (c.options == 0) {
                    const Variant id = ds.Lookup(column, Variant(String(c.key)), u"id");
                    EXPECT_EQ(id.IsNull() ? 0 : id.AsInteger(), c.found);
                }
            }
            ds.Close();
        }
}

} // namespace
