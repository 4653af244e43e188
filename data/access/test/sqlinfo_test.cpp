// SQL information: quoting and normalising names per identifier case, splitting qualified names, the
// tables of a FROM clause, the items of a select list, and the table list's lookups.
#include "data/access/testing/scriptedcommand.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <vector>

using namespace data;
using namespace data::testing;

namespace {

// Reports whatever identifier case a test asks for. Quoting and normalising take the case from
// this virtual method, so one class covers all the dialects' rules.
class CaseInfo : public TSQLInfo {
public:
    CaseInfo(TCRCommand* Command, TIdentCase Case) : TSQLInfo(Command), m_case(Case) {}
    TIdentCase IdentCase() const override { return m_case; }

private:
    TIdentCase m_case;
};

// Square brackets, as some servers quote.
class BracketInfo : public TSQLInfo {
public:
    using TSQLInfo::TSQLInfo;
    // The two quote characters are separate methods, since an opening bracket is not closed by the
    // same character.
    Char LeftQuote() const override { return u'['; }
    Char RightQuote() const override { return u']'; }
};

TEST(SQLInfo, QuotingOfTheBaseDialect)
{
    // No command is attached: quoting works on the text alone, while the parsing methods need one.
    TSQLInfo info;
    // A name goes without quotes if it starts with a plain letter and continues with letters,
    // digits, _ or $. So a_1$B passes, but _a, 1a and a name with an accented letter do not; an
    // empty name asks for no quotes either.
    struct Case {
        const char16_t* value;
        bool needed;
        const char16_t* quoted;
        const char16_t* unquoted;
    } const cases[] = {
        {u"abc", false, u"\"abc\"", u"abc"},
        {u"A1", false, u"\"A1\"", u"A1"},
        {u"x$", false, u"\"x$\"", u"x$"},
        {u"a_1$B", false, u"\"a_1$B\"", u"a_1$B"},
        {u"1a", true, u"\"1a\"", u"1a"},
        {u"_a", true, u"\"_a\"", u"_a"},
        {u"a-b", true, u"\"a-b\"", u"a-b"},
        {u"a b", true, u"\"a b\"", u"a b"},
        {u"\u00e9t\u00e9", true, u"\"\u00e9t\u00e9\"", u"\u00e9t\u00e9"},
        {u"", false, u"\"\"", u""},
        {u"\"ab\"", true, u"\"ab\"", u"ab"},
        {u"\"", true, u"\"\"\"", u"\""},          // one quote is not a quoted text
        {u"\"\"", true, u"\"\"", u""},
        {u"a\"b", true, u"\"a\"b\"", u"a\"b"},     // quotes inside are not doubled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.value));
        EXPECT_EQ(info.QuotesNeeded(c.value), c.needed);
        // A text already in quotes is not quoted again: "ab" stays as it is, although QuotesNeeded
        // is true for it.
        EXPECT_EQ(info.Quote(c.value), c.quoted);
        EXPECT_EQ(info.UnQuote(c.value), c.unquoted);
        EXPECT_EQ(info.QuoteIfNeed(c.value), c.needed ? String(c.quoted) : String(c.value));
    }
}

TEST(SQLInfo, QuotesNeededFollowsTheIdentifierCase)
{
    TCRCommand command;
    // With icUpper a lower-case letter forces quotes, and with icLower an upper-case one does,
    // since a bare name would stand for the folded spelling. The two mixed cases accept either,
    // but a leading digit still needs quotes.
    struct Case {
        TIdentCase identCase;
        const char16_t* value;
        bool needed;
    } const cases[] = {
        {icUpper, u"ABC_1$", false}, {icUpper, u"Abc", true},  {icUpper, u"abc", true},
        {icLower, u"abc_1$", false}, {icLower, u"aBc", true},  {icLower, u"ABC", true},
        {icMixed, u"aBc", false},    {icMixedCaseSensitive, u"aBc", false},
        {icMixedCaseSensitive, u"9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.value));
        EXPECT_EQ(CaseInfo(&command, c.identCase).QuotesNeeded(c.value), c.needed);
    }
}

TEST(SQLInfo, NormalizeNamePerCaseAndFlags)
{
    TCRCommand command;
    // A qualified name is handled part by part. With icUpper, scott."emp" is split at the dot, the
    // bare scott becomes SCOTT and the quoted part is left alone, which gives SCOTT."emp". Empty
    // parts stay, so a..b keeps both dots.
    struct Case {
        TIdentCase identCase;
        bool quoteNames, unQuoteNames;
        const char16_t* value;
        const char16_t* expected;
    } const cases[] = {
        {icMixed, false, false, u"", u""},
        {icMixed, false, false, u"Emp", u"Emp"},
        {icMixed, false, false, u"\"Emp\"", u"\"Emp\""},       // a quoted name stays quoted
        {icMixed, false, false, u"\"my table\"", u"\"my table\""},
        {icMixed, false, false, u"my-table", u"\"my-table\""},
        {icMixed, true, false, u"Emp", u"\"Emp\""},
        {icMixed, true, true, u"\"Emp\"", u"Emp"},              // unquoting wins
        {icMixed, false, true, u"\"my table\"", u"my table"},
        {icUpper, false, false, u"scott.emp", u"SCOTT.EMP"},
        {icUpper, false, false, u"scott.\"emp\"", u"SCOTT.\"emp\""},  // a quoted part keeps its case
        {icUpper, false, false, u"\"a.b\".c", u"\"a.b\".C"},   // a "." inside quotes does not split
        {icUpper, true, false, u"scott.emp", u"\"scott\".\"emp\""},  // quoting keeps the case
        {icUpper, false, true, u"\"emp\"", u"emp"},
        {icLower, false, false, u"SCOTT.EMP", u"scott.emp"},
        {icLower, false, false, u"A.B.C", u"a.b.c"},
        {icLower, false, false, u"a..b", u"a..b"},
        {icLower, false, false, u"a.", u"a."},
        {icMixedCaseSensitive, false, false, u"Scott.Emp", u"Scott.Emp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.value));
        EXPECT_EQ(CaseInfo(&command, c.identCase).NormalizeName(c.value, c.quoteNames, c.unQuoteNames), c.expected);
    }
    // Other quote characters: the object's own still decide what counts as quoted.
    BracketInfo brackets(&command);
    // The part [a b] already has the object's quotes and is kept, while c gets them because
    // quoting is asked for.
    EXPECT_EQ(brackets.NormalizeName(u"[a b].c", true, false), u"[a b].[c]");
    // This overload takes the quote characters to write. The blank in x y forces quotes although
    // quoting is not asked for.
    EXPECT_EQ(brackets.NormalizeName(u"x y", u'<', u'>', false, false), u"<x y>");
}

TEST(SQLInfo, SplitObjectName)
{
    TSQLInfo info;
    // The parts are assigned from the right: the last is the table, the one before it the schema,
    // then the catalog. Of a.b.c.d the a is dropped. Quotes stay on the parts, and a dot inside
    // them does not split.
    struct Case {
        const char16_t* name;
        const char16_t* catalog;
        const char16_t* schema;
        const char16_t* table;
    } const cases[] = {
        {u"t", u"", u"", u"t"},
        {u"s.t", u"", u"s", u"t"},
        {u"c.s.t", u"c", u"s", u"t"},
        {u"a.b.c.d", u"b", u"c", u"d"},
        {u"\"my.schema\".\"t.x\"", u"", u"\"my.schema\"", u"\"t.x\""},
        {u"s.", u"", u"s", u""},
        {u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.name));
        TExtTableInfo result;
        // Filled beforehand to show which fields a split resets: DBLink is cleared, whereas
        // Synonym and Flag keep their values.
        result.DBLink = u"link";
        result.Synonym = u"syn";
        result.Flag = 7;
        info.SplitObjectName(c.name, result);
        EXPECT_EQ(result.Catalog, c.catalog);
        EXPECT_EQ(result.Schema, c.schema);
        EXPECT_EQ(result.Table, c.table);
        EXPECT_EQ(result.DBLink, u"");
        EXPECT_EQ(result.Synonym, u"syn");
        EXPECT_EQ(result.Flag, 7);
    }
}

// The defaulted comparison lets EXPECT_EQ compare whole vectors of tables.
struct Table {
    String name, alias;
    bool operator==(const Table&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Table. Without it a failed comparison would print raw bytes.
void PrintTo(const Table& t, std::ostream* os) { *os << core::ToUtf8(t.name) << " " << core::ToUtf8(t.alias); }

std::vector<Table> TablesOf(StringView SQL)
{
    TScriptedCommand command;
    TCRTablesInfo tables(NewTableInfo<TCRTableInfo>);
    // Parsing has to replace the contents of the list; if it only appended, this entry would
    // appear in each result.
    tables.Add()->SetTableName(u"stale");
    command.SQLInfo().ParseTablesInfo(SQL, tables);
    EXPECT_EQ(tables.UpdateCount(), 0);
    std::vector<Table> result;
    for (int i = 0; i < tables.Count(); ++i) {
        // An item's own index has to agree with its position in the list.
        EXPECT_EQ(tables.Items(i)->Index(), i);
        result.push_back({tables.Items(i)->TableName(), tables.Items(i)->TableAlias()});
    }
    return result;
}

TEST(SQLInfo, TablesOfTheFromClause)
{
    // In the first case a is taken as the alias of t1, t2 gets none because JOIN follows it, and
    // the columns of the ON condition are passed over. Only the FROM outside parentheses counts,
    // and reading ends with the first select, so the table after UNION is not listed.
    struct Case {
        const char16_t* sql;
        std::vector<Table> tables;
    } const cases[] = {
        {u"SELECT * FROM t1 a, t2 JOIN t3 ON t2.id = t3.id", {{u"t1", u"a"}, {u"t2", u""}, {u"t3", u""}}},
        {u"select x from t1 as a left outer join s.t2 b on a.k = b.k inner join t3 on (a.k = t3.k and 1 = 1)",
         {{u"t1", u"a"}, {u"s.t2", u"b"}, {u"t3", u""}}},
        {u"SELECT * FROM t WHERE x IN (SELECT y FROM u)", {{u"t", u""}}},
        {u"SELECT * FROM t1, t2 ORDER BY 1", {{u"t1", u""}, {u"t2", u""}}},
        {u"SELECT * FROM t1 GROUP BY a", {{u"t1", u""}}},
        {u"SELECT * FROM f(1) x, t", {{u"t", u""}}},                     // a table function is not added
        {u"SELECT * FROM (SELECT a FROM inner_t WHERE b = 1) q, t2 r", {{u"t2", u"r"}}},
        {u"SELECT (SELECT max(v) FROM w) AS m FROM t", {{u"t", u""}}},  // the FROM at depth 0
        {u"SELECT * FROM \"my table\" \"my alias\"", {{u"\"my table\"", u"\"my alias\""}}},
        {u"SELECT * FROM \"Emp\"", {{u"\"Emp\"", u""}}},
        {u"SELECT * FROM db.s.t full join u", {{u"db.s.t", u""}, {u"u", u""}}},
        {u"SELECT * FROM t /* c */ -- d\n a", {{u"t", u"a"}}},
        {u"SELECT * FROM t1 a RIGHT JOIN t2 ON a.x = t2.x UNION SELECT * FROM t3", {{u"t1", u"a"}, {u"t2", u""}}},
        {u"SELECT DISTINCT a FROM t1 x", {{u"t1", u"x"}}},
        // The FROM of a comparison in the select list is no FROM clause.
        {u"SELECT id, a IS DISTINCT FROM NULL AS changed FROM t", {{u"t", u""}}},
        {u"SELECT a IS NOT DISTINCT FROM b FROM t1 x, t2", {{u"t1", u"x"}, {u"t2", u""}}},
        {u"SELECT ALL a b FROM t1, t2", {{u"t1", u""}, {u"t2", u""}}},
        {u"SELECT a FROM", {}},
        {u"SELECT 1", {}},
        {u"UPDATE t SET a = 1", {}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.sql));
        EXPECT_EQ(TablesOf(c.sql), c.tables);
    }
}

TEST(SQLInfo, ParsingNeedsACommandAndEndsTheUpdateOnAFailure)
{
    // Without a command there is no parser to read the SQL with, so both methods stop with an
    // assertion.
    TSQLInfo info;
    TCRTablesInfo tables(NewTableInfo<TCRTableInfo>);
    TColumnsInfo columns;
    EXPECT_THROW(info.ParseTablesInfo(u"SELECT * FROM t", tables), core::EAssertionFailed);
    EXPECT_THROW(info.ParseColumnsInfo(u"SELECT a FROM t", columns), core::EAssertionFailed);

    TScriptedCommand command;
    // The lexer refuses a character it does not know after the second table.
    EXPECT_THROW(command.SQLInfo().ParseTablesInfo(u"SELECT * FROM t1, t2 ON \x01", tables), core::Exception);
    // The update was closed although the parser threw; left open, the list would go on putting off
    // the rebuilding of its lookups.
    EXPECT_EQ(tables.UpdateCount(), 0);
    // The tables read before the bad character remain in the list. The check is fatal because the
    // lookup after it depends on both.
    ASSERT_EQ(tables.Count(), 2);
    EXPECT_EQ(tables.IndexByName(u"T2"), 1);  // the lookup lists were rebuilt
}

// A plain column reference fills name and, if qualified, table. Anything else goes into expr as
// text and leaves those two empty; either kind can have an alias.
struct Column {
    String name, table, expr, alias;
    bool operator==(const Column&) const = default;
};

// Labels each field, since most of them are empty in a typical case and the values alone would not
// tell which is which.
void PrintTo(const Column& c, std::ostream* os)
{
    *os << "name=" << core::ToUtf8(c.name) << " table=" << core::ToUtf8(c.table) << " expr=" << core::ToUtf8(c.expr)
        << " alias=" << core::ToUtf8(c.alias);
}

std::vector<Column> ColumnsOf(StringView SQL)
{
    TScriptedCommand command;
    TColumnsInfo columns;
    command.SQLInfo().ParseColumnsInfo(SQL, columns);
    std::vector<Column> result;
    for (int i = 0; i < columns.Count(); ++i) {
        const TColumnInfo& c = *columns.Items(i);
        // Parsing the select list does not connect a column with an entry of the table list, so
        // the index stays at -1.
        EXPECT_EQ(c.TableIndex, -1);
        result.push_back({c.Name, c.Table, c.Expr, c.Alias});
    }
    return result;
}

TEST(SQLInfo, ItemsOfTheSelectList)
{
    // The last dot separates the column from its qualifier: d.s.t.c gives the column c and the
    // table d.s.t. A name that follows a finished item is its alias even without AS, as in 42 n. A
    // reference that breaks off after the dot, as in a., is kept as an expression.
    struct Case {
        const char16_t* sql;
        // Expressions are rebuilt with runs of blanks reduced to one, so a  +   b   total gives
        // the text a + b and the alias total. A comment leaves no trace, but a string literal
        // keeps its inner blanks.
        std::vector<Column> columns;
    } const cases[] = {
        {u"SELECT x AS y FROM t", {{u"x", u"", u"", u"y"}}},
        {u"SELECT x y, t.z FROM t", {{u"x", u"", u"", u"y"}, {u"z", u"t", u"", u""}}},
        {u"SELECT * FROM t", {{u"*", u"", u"", u""}}},
        {u"SELECT t.*, s.t.c, d.s.t.c FROM t",
         {{u"*", u"t", u"", u""}, {u"c", u"s.t", u"", u""}, {u"c", u"d.s.t", u"", u""}}},
        {u"SELECT ALL a, b FROM t", {{u"a", u"", u"", u""}, {u"b", u"", u"", u""}}},
        {u"SELECT DISTINCT a FROM t", {{u"a", u"", u"", u""}}},
        {u"select distinct t.a x, b FROM t", {{u"a", u"t", u"", u"x"}, {u"b", u"", u"", u""}}},
        {u"SELECT DISTINCT * FROM t", {{u"*", u"", u"", u""}}},
        {u"SELECT ALL a b FROM t", {{u"a", u"", u"", u"b"}}},
        {u"SELECT \"My Col\" AS \"Nice Name\" FROM t", {{u"My Col", u"", u"", u"Nice Name"}}},
        {u"SELECT a + b FROM t", {{u"", u"", u"a + b", u""}}},
        {u"SELECT a+b AS s FROM t", {{u"", u"", u"a+b", u"s"}}},
        {u"SELECT a  +   b   total FROM t", {{u"", u"", u"a + b", u"total"}}},
        {u"SELECT count(*) c, max(t.v) FROM t", {{u"", u"", u"count(*)", u"c"}, {u"", u"", u"max(t.v)", u""}}},
        {u"SELECT f(a), f(b) FROM t", {{u"", u"", u"f(a)", u""}, {u"", u"", u"f(b)", u""}}},
        {u"SELECT f( a , 'x  y' ) FROM t", {{u"", u"", u"f( a , 'x  y' )", u""}}},
        {u"SELECT 'it''s' AS s, 42 n FROM t", {{u"", u"", u"'it''s'", u"s"}, {u"", u"", u"42", u"n"}}},
        {u"SELECT a /* note */ + b FROM t", {{u"", u"", u"a + b", u""}}},
        {u"SELECT (SELECT max(v) FROM w) m, b FROM t", {{u"", u"", u"(SELECT max(v) FROM w)", u"m"},
                                                       {u"b", u"", u"", u""}}},
        {u"SELECT NULL, null AS n FROM t", {{u"", u"", u"NULL", u""}, {u"", u"", u"null", u"n"}}},
        {u"SELECT a IS DISTINCT FROM NULL AS changed, b FROM t",
         {{u"", u"", u"a IS DISTINCT FROM NULL", u"changed"}, {u"b", u"", u"", u""}}},
        {u"SELECT a IS NOT DISTINCT FROM b FROM t", {{u"", u"", u"a IS NOT DISTINCT FROM b", u""}}},
        {u"SELECT a.", {{u"", u"", u"a.", u""}}},
        {u"SELECT a. + 1", {{u"", u"", u"a. + 1", u""}}},
        {u"SELECT a", {{u"a", u"", u"", u""}}},
        {u"UPDATE t SET a = 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.sql));
        EXPECT_EQ(ColumnsOf(c.sql), c.columns);
    }
}

TEST(SQLInfo, ColumnNamesAreUnquotedAndTheHookSeesTheNextLexem)
{
    class Hooked : public TSQLInfo {
    public:
        using TSQLInfo::TSQLInfo;
        // Code and Lexem go in and out: on entry they describe the lexem after the column name,
        // and on return they have to describe the first one the hook did not consume, because the
        // caller goes on from there.
        void ParseAfterColumnName(TSQLParser& Parser, int& Code, String& Lexem) override
        {
            seen.push_back(Lexem);
            // A server's "(+)" after a name is part of the name, not an expression.
            if (Lexem == u"(") {
                // The current lexem is the opening bracket. The first two reads step over + and ),
                // and the third fetches x, whose code is the one the caller needs to take it as
                // the alias.
                Parser.GetNext(Lexem);
                Parser.GetNext(Lexem);
                Code = Parser.GetNext(Lexem);
            }
        }
        std::vector<String> seen;
    };
    TScriptedCommand command;
    // Keeps a pointer to the command, which is therefore declared first and destroyed last.
    Hooked info(&command);
    TColumnsInfo columns;
    info.ParseColumnsInfo(u"SELECT a(+) x, \"b\" FROM t", columns);
    ASSERT_EQ(columns.Count(), 2);
    EXPECT_EQ(columns.Items(0)->Name, u"a");
    EXPECT_EQ(columns.Items(0)->Alias, u"x");
    EXPECT_EQ(columns.Items(1)->Name, u"b");
    // One call for each column name: the first sees the bracket, the second the FROM after "b".
    // The alias x does not cause a call.
    EXPECT_EQ(info.seen, (std::vector<String>{u"(", u"FROM"}));
}

TEST(TablesInfo, LookupsByNameAndAlias)
{
    TCRTablesInfo tables(NewTableInfo<TCRTableInfo>);
    // Holds back the rebuilding of the lookup lists while the items get their names and aliases.
    tables.BeginUpdate();
    for (auto [name, alias] : {std::pair{u"Emp", u"e"}, {u"dept", u"D"}, {u"emp", u"e2"}}) {
        TCRTableInfo* table = tables.Add();
        table->SetTableName(name);
        table->SetTableAlias(alias);
    }
    // While the update is open the lookups search the items in order.
    EXPECT_EQ(tables.IndexByName(u"EMP"), 0);
    // Case is ignored unless the list is told otherwise. Emp and emp then match the same name, and
    // the search in order returns the first of them, index 0.
    EXPECT_EQ(tables.IndexByAlias(u"d"), 1);
    // Now the exact spelling counts: emp is found at 2, past Emp at 0, and EMP is not found at
    // all.
    tables.SetCaseSensitive(true);
    EXPECT_EQ(tables.IndexByName(u"emp"), 2);
    EXPECT_EQ(tables.IndexByName(u"EMP"), -1);
    tables.SetCaseSensitive(false);
    // From here on the rebuilt lists answer the lookups, and the results have to agree with those
    // of the search in order.
    tables.EndUpdate();

    EXPECT_EQ(tables.IndexByName(u"DEPT"), 1);
    EXPECT_EQ(tables.IndexByAlias(u"E2"), 2);
    EXPECT_EQ(tables.IndexByName(u"none"), -1);
    // Returns the item itself, owned by the list, and null for an unknown name, where the index
    // lookups return -1.
    EXPECT_EQ(tables.FindByName(u"Dept"), tables.Items(1));
    EXPECT_EQ(tables.FindByName(u"none"), nullptr);
    EXPECT_EQ(tables.IndexOf(tables.Items(2)), 2);
    // Renaming an item rebuilds the list.
    tables.Items(1)->SetTableName(u"division");
    // The old name must be gone as well as the new one present; a list that was not rebuilt would
    // still find dept.
    EXPECT_EQ(tables.IndexByName(u"dept"), -1);
    EXPECT_EQ(tables.IndexByName(u"DIVISION"), 1);
    // The change works at once with no update open: the stored name is division, so DIVISION no
    // longer matches.
    tables.SetCaseSensitive(true);
    EXPECT_EQ(tables.IndexByName(u"DIVISION"), -1);
    EXPECT_EQ(tables.IndexByName(u"emp"), 2);
    // The list hands back the factory function it was constructed with, the one it creates its
    // items from.
    EXPECT_EQ(tables.TableInfoClass(), NewTableInfo<TCRTableInfo>);
    // Three items make 0 to 2 the valid range, so 3 is the first index refused.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { tables.Items(3); }), u"List index out of bounds (3)");
    tables.Clear();
    EXPECT_EQ(tables.Count(), 0);
    // Clearing has to empty the lookup lists too, or a name could lead to an item that no longer
    // exists.
    EXPECT_EQ(tables.IndexByName(u"emp"), -1);
}

TEST(TablesInfo, FullNameOfTheBaseIsTheName)
{
    TCRTablesInfo tables(NewTableInfo<TCRTableInfo>);
    TCRTableInfo* table = tables.Add();
    table->SetTableName(u"emp");
    // The base class does not keep a separate full name: this call has no effect on the value read
    // back, which stays the plain table name.
    table->SetTableNameFull(u"db.emp");
    EXPECT_EQ(table->TableNameFull(), u"emp");
    EXPECT_FALSE(table->IsView());
}

} // namespace
