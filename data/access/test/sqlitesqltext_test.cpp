// The SQLite dataset's SQL text rewriting: every rewritten statement is the expected text and SQLite
// accepts it; clause words inside nested selects, strings, comments and quoted names are passed over.
#include "data/access/testing/sqlitesqltext.h"

#include "core/string.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace data;
using namespace data::testing;

namespace {

// Gives each test a fresh in-memory database holding tables but no rows. Preparing a statement
// resolves its table and column names, so a name used in kCases must exist in the schema made by
// SetUp; no statement from the table is ever stepped, so data would add nothing.
class SQLiteSqlText : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here or below makes gtest skip the test body but still run TearDown,
        // which is harmless because sqlite3_close accepts a null handle.
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        // The columns of w are named after keywords, so the cases can check that [order], "where"
        // and `order` are read as names and not as the start of a clause.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE t (a INTEGER, b TEXT); CREATE TABLE u (a INTEGER, c TEXT);"
                               "CREATE TABLE w (\"order\" INTEGER, \"where\" TEXT)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so
    // PrepareError has to finalize whatever it prepares.
    void TearDown() override { sqlite3_close(db); }

    // SQLite's error text, empty when it prepares the statement.
    std::string PrepareError(StringView sql)
    {
        // Stays null when preparation fails, and finalizing null does nothing, so both outcomes
        // share one path.
        sqlite3_stmt* statement = nullptr;
        const std::string text = core::ToUtf8(sql);
        // The length is in UTF-8 bytes, not in the UTF-16 units of sql. With a null tail pointer
        // only the first statement is compiled, so text after its semicolon is not checked.
        const int rc = sqlite3_prepare_v2(db, text.c_str(), int(text.size()), &statement, nullptr);
        sqlite3_finalize(statement);
        // The message belongs to the connection and later calls on it may overwrite it, so it is
        // copied into the returned string at once.
        return rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    }

    sqlite3* db = nullptr;
};

// The rewrites give statements, the reads give a clause of one.
enum class Op { AddWhere, DeleteWhere, SetOrderBy, GetWhere, GetOrderBy, GetFrom };

struct Case {
    Op op;
    const char16_t* sql;
    // The condition or sort list without its keyword. It is null for the operations that take
    // none, and Apply does not read it for those.
    const char16_t* argument;
    // Compared exactly, spaces and comments included. For a read it is the bare clause without its
    // keyword, or empty when the outermost statement has no such clause.
    const char16_t* expected;
};

// Each sql must itself be valid SQLite, since the test prepares it before the rewrite. A blank
// argument differs by operation: AddWhere with two spaces leaves the statement as it was, while
// SetOrderBy with an empty string removes the clause, turning "ORDER BY a LIMIT 2" into "LIMIT 2".
// In a compound select DeleteWhere looks only at the first select, so a WHERE after UNION stays,
// whereas a sort list goes to the end and orders the whole result.
const Case kCases[] = {
    {Op::AddWhere, u"SELECT a FROM t", u"a = 1", u"SELECT a FROM t WHERE a = 1"},
    // The old condition and the new one keep their own precedence.
    {Op::AddWhere, u"SELECT a FROM t WHERE a = 1 OR b = 'x'", u"a > 0",
     u"SELECT a FROM t WHERE (a = 1 OR b = 'x') AND (a > 0)"},
    {Op::AddWhere, u"SELECT a, count(*) FROM t GROUP BY a HAVING count(*) > 1 ORDER BY a LIMIT 5", u"b = 'x'",
     u"SELECT a, count(*) FROM t WHERE b = 'x' GROUP BY a HAVING count(*) > 1 ORDER BY a LIMIT 5"},
    {Op::AddWhere, u"SELECT * FROM (SELECT a FROM t WHERE a > 1 ORDER BY a) s ORDER BY 1", u"s.a < 9",
     u"SELECT * FROM (SELECT a FROM t WHERE a > 1 ORDER BY a) s WHERE s.a < 9 ORDER BY 1"},
    {Op::AddWhere, u"SELECT a FROM t WHERE a IN (SELECT a FROM u WHERE c = 'x ORDER BY') LIMIT 3", u"b IS NULL",
     u"SELECT a FROM t WHERE (a IN (SELECT a FROM u WHERE c = 'x ORDER BY')) AND (b IS NULL) LIMIT 3"},
    // A line comment before the next clause must not swallow the condition.
    {Op::AddWhere, u"SELECT a FROM t -- where to?\nORDER BY a", u"a = 2",
     u"SELECT a FROM t -- where to?\nWHERE a = 2 ORDER BY a"},
    {Op::AddWhere, u"SELECT a FROM t /* WHERE */ -- all", u"a = 3", u"SELECT a FROM t WHERE a = 3 /* WHERE */ -- all"},
    {Op::AddWhere, u"SELECT a FROM t WHERE a = 1 -- first\nORDER BY a", u"a = 4",
     u"SELECT a FROM t WHERE (a = 1) AND (a = 4) -- first\nORDER BY a"},
    // In a compound select the condition goes to the first select.
    {Op::AddWhere, u"SELECT a FROM t UNION SELECT a FROM u WHERE c > 0 ORDER BY 1", u"b = 'y'",
     u"SELECT a FROM t WHERE b = 'y' UNION SELECT a FROM u WHERE c > 0 ORDER BY 1"},
    {Op::AddWhere, u"SELECT a FROM t EXCEPT SELECT a FROM u", u"a <> 0",
     u"SELECT a FROM t WHERE a <> 0 EXCEPT SELECT a FROM u"},
    {Op::AddWhere, u"SELECT [order], \"where\" FROM w ORDER BY [order]", u"[where] <> 'LIMIT 1'",
     u"SELECT [order], \"where\" FROM w WHERE [where] <> 'LIMIT 1' ORDER BY [order]"},
    {Op::AddWhere, u"SELECT `order` FROM w", u"`order` > 0", u"SELECT `order` FROM w WHERE `order` > 0"},
    {Op::AddWhere, u"WITH s AS (SELECT a FROM t WHERE a > 0) SELECT a FROM s", u"a < 5",
     u"WITH s AS (SELECT a FROM t WHERE a > 0) SELECT a FROM s WHERE a < 5"},
    {Op::AddWhere, u"SELECT a, row_number() OVER (ORDER BY b) FROM t", u"a = 1",
     u"SELECT a, row_number() OVER (ORDER BY b) FROM t WHERE a = 1"},
    {Op::AddWhere, u"SELECT a FROM t;", u"a = 1", u"SELECT a FROM t WHERE a = 1;"},
    {Op::AddWhere, u"SELECT a FROM t", u"  ", u"SELECT a FROM t"},

    {Op::DeleteWhere, u"SELECT a FROM t WHERE a = 1 ORDER BY a", nullptr, u"SELECT a FROM t ORDER BY a"},
    {Op::DeleteWhere, u"SELECT a FROM t WHERE a IN (SELECT a FROM u WHERE c = 'x') -- tail", nullptr,
     u"SELECT a FROM t -- tail"},
    {Op::DeleteWhere, u"SELECT a FROM t WHERE b = 'WHERE'", nullptr, u"SELECT a FROM t"},
    {Op::DeleteWhere, u"SELECT a FROM (SELECT a FROM t WHERE a = 1)", nullptr,
     u"SELECT a FROM (SELECT a FROM t WHERE a = 1)"},
    {Op::DeleteWhere, u"SELECT a FROM t UNION SELECT a FROM u WHERE c = 'x'", nullptr,
     u"SELECT a FROM t UNION SELECT a FROM u WHERE c = 'x'"},

    {Op::SetOrderBy, u"SELECT a FROM t", u"a DESC", u"SELECT a FROM t ORDER BY a DESC"},
    {Op::SetOrderBy, u"SELECT a FROM t WHERE b = 'x' ORDER BY b LIMIT 2 OFFSET 1", u"a",
     u"SELECT a FROM t WHERE b = 'x' ORDER BY a LIMIT 2 OFFSET 1"},
    {Op::SetOrderBy, u"SELECT a FROM t WHERE b = 'x' LIMIT 2", u"b", u"SELECT a FROM t WHERE b = 'x' ORDER BY b LIMIT 2"},
    {Op::SetOrderBy, u"SELECT a FROM t ORDER BY a LIMIT 2", u"", u"SELECT a FROM t LIMIT 2"},
    {Op::SetOrderBy, u"SELECT a FROM t ORDER BY a -- sorted", u"", u"SELECT a FROM t -- sorted"},
    {Op::SetOrderBy, u"SELECT a FROM t UNION ALL SELECT a FROM u", u"1",
     u"SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY 1"},
    {Op::SetOrderBy, u"SELECT a FROM t GROUP BY a", u"a", u"SELECT a FROM t GROUP BY a ORDER BY a"},
    {Op::SetOrderBy, u"SELECT * FROM (SELECT a FROM t ORDER BY a LIMIT 1)", u"a",
     u"SELECT * FROM (SELECT a FROM t ORDER BY a LIMIT 1) ORDER BY a"},

    {Op::GetWhere, u"SELECT a FROM t WHERE a IN (SELECT a FROM u WHERE c = 'x') GROUP BY a", nullptr,
     u"a IN (SELECT a FROM u WHERE c = 'x')"},
    {Op::GetWhere, u"SELECT a FROM t -- WHERE a = 1", nullptr, u""},
    {Op::GetWhere, u"SELECT a FROM (SELECT a FROM t WHERE a = 1)", nullptr, u""},
    {Op::GetWhere, u"SELECT a FROM t WHERE a = 1 /* one */ ORDER BY a", nullptr, u"a = 1"},
    {Op::GetOrderBy, u"SELECT a FROM t ORDER BY a, b DESC LIMIT 3", nullptr, u"a, b DESC"},
    {Op::GetOrderBy, u"SELECT a FROM (SELECT a FROM t ORDER BY a)", nullptr, u""},
    {Op::GetOrderBy, u"SELECT a FROM t ORDER BY b;", nullptr, u"b"},
    {Op::GetFrom, u"SELECT a FROM t JOIN u USING (a) WHERE c = 'x'", nullptr, u"t JOIN u USING (a)"},
    {Op::GetFrom, u"SELECT (SELECT c FROM u) FROM t ORDER BY a", nullptr, u"t"},
    {Op::GetFrom, u"SELECT 'FROM x'", nullptr, u""},
    // The FROM of a comparison in the select list begins no clause.
    {Op::GetFrom, u"SELECT a, b IS NOT DISTINCT FROM NULL AS n, b IS DISTINCT /* x */ FROM 'x' FROM t WHERE a = 1",
     nullptr, u"t"},
    {Op::GetFrom, u"SELECT a FROM t AS [distinct from] WHERE a = 1", nullptr, u"t AS [distinct from]"},
};

String Apply(const Case& c)
{
    switch (c.op) {
    case Op::AddWhere: return SQLiteAddWhere(c.sql, c.argument);
    case Op::DeleteWhere: return SQLiteDeleteWhere(c.sql);
    case Op::SetOrderBy: return SQLiteSetOrderBy(c.sql, c.argument);
    case Op::GetWhere: return SQLiteGetWhere(c.sql);
    case Op::GetOrderBy: return SQLiteGetOrderBy(c.sql);
    case Op::GetFrom: return SQLiteGetFrom(c.sql);
    }
    // Reached only for a value outside the enumerators; a new operation needs its own case above,
    // or its rows would compare against an empty string.
    return {};
}

// All rows share one connection, which works because preparing a select changes nothing in the
// database.
TEST_F(SQLiteSqlText, RewritesAndReadsTakeTheOutermostStatementAndRewritesStillPrepare)
{
    for (const Case& c : kCases) {
        // Adds the row's statement to any failure message, as every row fails at the same source
        // lines.
        SCOPED_TRACE(core::ToUtf8(c.sql));
        // Tells a mistake in the row from one in the rewriting. Being fatal, it ends the test at
        // the first invalid row, while the EXPECT checks below let the remaining rows run.
        ASSERT_EQ(PrepareError(c.sql), "");
        const String result = Apply(c);
        EXPECT_EQ(core::ToUtf8(result), core::ToUtf8(c.expected));
        // Depends on the order of Op: the rewrites come first, up to SetOrderBy, and the reads
        // follow. DeleteWhere (1) passes and GetWhere (3) does not, since a clause such as "a = 1"
        // is no statement. A new rewrite must be declared before SetOrderBy to be prepared here.
        if (c.op <= Op::SetOrderBy) {
            EXPECT_EQ(PrepareError(result), "");
        }
    }
}

} // namespace
