// Dumps against SQLite: the lines written for tables and queries, the literals, the failures, and
// backups to streams restored to the same rows, in the ANSI code page or, when a text does not fit
// it, in UTF-8.
#include "data/access/net/access.h"
#include "data/access/components/dadump.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedump.h"
#include "data/storage/memutils.h"
#include "data/storage/test/error_of.h"

#include "core/codepage.h"
#include "core/stream.h"
#include "core/test/tempfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

class DumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAccessUnits();
        connection.SetLoginPrompt(false);
        connection.SetServer(file.FileName());
        connection.Connect();
        Exec(u"CREATE TABLE t (id INTEGER, name VARCHAR(40), flag BOOLEAN, amount REAL, born DATE, at DATETIME, "
             u"tm TIME);"
             u"CREATE TABLE e (x INTEGER);"
             u"CREATE TABLE u (y INTEGER);"
             u"INSERT INTO u VALUES (7);");
        dump.SetConnection(&connection);
        dump.Options().SetGenerateHeader(false);
    }
    void TearDown() override
    {
        dump.SetConnection(nullptr);
        connection.Disconnect();
        DoneAccessUnits();
    }

    void Exec(StringView SQL) { Sqlite().ExecSQL(SQL); }
    TSQLiteConnection& Sqlite() { return dynamic_cast<TSQLiteConnection&>(*connection.GetIConnection()); }

    // Every row of t as text, in id order, read through the provider's own connection.
    String Rows()
    {
        connection.Connect();
        return core::VarToStr(Sqlite().SelectValue(
            u"SELECT group_concat(r, '|') FROM (SELECT quote(id) || ',' || quote(name) || ',' || quote(flag <> 0) || ',' "
            u"|| quote(amount) || ',' || quote(born) || ',' || quote(at) || ',' || quote(tm) AS r FROM t ORDER BY id)"));
    }

    std::vector<String> Lines() const
    {
        std::vector<String> lines;
        for (int i = 0; i < dump.SQL().Count(); ++i)
            lines.push_back(dump.SQL().Get(i));
        return lines;
    }

    // The ways of writing a dump and restoring it: SQL lines, a stream, and a file when one is named.
    struct Way {
        const char* what;
        std::function<void()> backup, restore;
    };
    std::vector<Way> Ways(core::MemoryStream& Stream, const String& FileName = {})
    {
        std::vector<Way> ways = {
            {"lines", [this] { dump.Backup(); }, [this] { dump.Restore(); }},
            {"stream", [this, &Stream] { dump.BackupToStream(Stream); },
             [this, &Stream] {
                 Stream.SetPosition(0);
                 dump.RestoreFromStream(Stream);
             }},
        };
        if (!FileName.empty())
            ways.push_back({"file", [this, FileName] { dump.BackupToFile(FileName); },
                            [this, FileName] { dump.RestoreFromFile(FileName); }});
        return ways;
    }

    TSQLiteTempDatabase file;
    TSQLiteDAConnection connection;
    TSQLiteDADump dump;
};

TEST_F(DumpTest, WritesTheLinesOfEachTable)
{
    Exec(u"INSERT INTO t VALUES (1, 'it''s', 1, 2.5, '2026-12-12', '2026-12-12 10:20:30', '08:09:10');"
         u"INSERT INTO t VALUES (2, NULL, 0, NULL, NULL, NULL, NULL);");
    const String row1 = u"(1, 'it''s', -1, 2.5, '2026-12-12', '2026-12-12 10:20:30', '08:09:10');";
    const String row2 = u"(2, NULL, 0, NULL, NULL, NULL, NULL);";
    struct Case {
        const char* what;
        bool addDrop, completeInsert, quoteNames;
        std::vector<String> lines;
    } cases[] = {
        {"defaults", true, false, false,
         {u"", u"DELETE FROM t;", u"INSERT INTO t VALUES " + row1, u"INSERT INTO t VALUES " + row2, u"",
          u"DELETE FROM e;"}},
        {"no drop", false, false, false,
         {u"", u"INSERT INTO t VALUES " + row1, u"INSERT INTO t VALUES " + row2, u""}},
        {"complete insert", true, true, false,
         {u"", u"DELETE FROM t;", u"INSERT INTO t(id, name, flag, amount, born, at, tm) VALUES " + row1,
          u"INSERT INTO t(id, name, flag, amount, born, at, tm) VALUES " + row2, u"", u"DELETE FROM e;"}},
        {"quoted names", true, true, true,
         {u"", u"DELETE FROM \"t\";",
          u"INSERT INTO \"t\"(\"id\", \"name\", \"flag\", \"amount\", \"born\", \"at\", \"tm\") VALUES " + row1,
          u"INSERT INTO \"t\"(\"id\", \"name\", \"flag\", \"amount\", \"born\", \"at\", \"tm\") VALUES " + row2,
          u"", u"DELETE FROM \"e\";"}},
    };
    for (const Case& c : cases) {
        dump.Options().SetAddDrop(c.addDrop);
        dump.Options().SetCompleteInsert(c.completeInsert);
        dump.Options().SetQuoteNames(c.quoteNames);
        dump.SetTableNamesText(u"t; e");
        dump.Backup();
        EXPECT_EQ(Lines(), c.lines) << c.what;
    }
}

TEST_F(DumpTest, HeaderQueryAndConnectionTables)
{
    dump.Options().SetGenerateHeader(true);
    dump.BackupQuery(u"  SELECT y FROM u  ");
    EXPECT_EQ(Lines(), (std::vector<String>{u"-- SQLite dump", u"-- Database: " + file.FileName(), u"",
                                            u"DELETE FROM u;", u"INSERT INTO u VALUES (7);"}));

    // Without a table list every table of the connection is written.
    dump.Options().SetGenerateHeader(false);
    dump.Backup();
    EXPECT_EQ(Lines(), (std::vector<String>{u"", u"DELETE FROM e;", u"", u"DELETE FROM t;", u"", u"DELETE FROM u;",
                                            u"INSERT INTO u VALUES (7);"}));
}

// The dump is made before the provider's part of it, yet its options are the provider's.
TEST(DumpOptions, AProviderDumpMakesItsOwnOptions)
{
    TSQLiteDADump sqlite;
    EXPECT_NE(dynamic_cast<TSQLiteDumpOptions*>(&sqlite.Options()), nullptr);
    EXPECT_EQ(sqlite.Options().Owner(), &sqlite);
    TDADump plain;
    EXPECT_EQ(dynamic_cast<TSQLiteDumpOptions*>(&plain.Options()), nullptr);
}

TEST_F(DumpTest, Failures)
{
    TSQLiteDADump unconnected;
    EXPECT_EQ(ErrorOf<core::Exception>([&] { unconnected.Backup(); }), u"Connection is not defined");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dump.BackupQuery(u" \r\n "); }), u"No SQL statement provided");

    dump.SetTableNamesText(u"t;e");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { dump.BackupToStream(*std::make_unique<core::MemoryStream>(), u"SELECT 1"); }),
              u"To execute BackupQuery TableNames must have not more than one table");

    dump.SetTableNamesText(u"t");
    for (const char16_t* query : {u"SELECT * FROM t, u", u"SELECT 1"}) {
        EXPECT_EQ(ErrorOf<core::Exception>([&] { dump.BackupQuery(query); }), u"Query must contain one table");
        EXPECT_EQ(dump.TableNames(), u"t");  // the list as it was
    }

    TDADump base;
    base.SetConnection(&connection);
    EXPECT_THROW(base.Backup(), core::Exception);  // no processor class
}

TEST_F(DumpTest, StreamBackupRestoresEqualRows)
{
    Exec(u"INSERT INTO t VALUES (1, 'a''b\"c', 1, 0.1, '1999-01-31', '2026-12-12 23:59:58.123', '00:00:01.500');"
         u"INSERT INTO t VALUES (2, 'y', 0, 0.30000000000000004, '2000-02-29', '2026-01-01 00:00:00', '12:00:00');"
         u"INSERT INTO t VALUES (3, NULL, NULL, 1e-300, NULL, NULL, NULL);"
         u"INSERT INTO t VALUES (4, 'x', 1, -123456789.125, NULL, NULL, NULL);");
    const String before = Rows();
    dump.SetTableNamesText(u"t");
    std::vector<int> backupPercents, restorePercents;
    dump.OnBackupProgress = [&](core::Object*, const String& name, int num, int count, int percent) {
        EXPECT_EQ(name, u"t");
        EXPECT_EQ(num, 1);
        EXPECT_EQ(count, 1);
        backupPercents.push_back(percent);
    };
    dump.OnRestoreProgress = [&](core::Object*, int percent) { restorePercents.push_back(percent); };
    core::MemoryStream stream;
    dump.BackupToStream(stream);
    EXPECT_EQ(backupPercents, (std::vector<int>{25, 50, 75, 100}));

    Exec(u"DELETE FROM t");
    stream.SetPosition(0);
    dump.RestoreFromStream(stream);
    EXPECT_EQ(Rows(), before);
    EXPECT_FALSE(restorePercents.empty());
    EXPECT_LT(restorePercents.back(), 100);

    // The same text restores from SQL and from a file.
    dump.OnBackupProgress = nullptr;
    dump.Backup();
    Exec(u"DELETE FROM t");
    dump.Restore();
    EXPECT_EQ(Rows(), before);

    core::test::TempDir dir;
    const String name = dir.File(u"dump.sql");
    dump.BackupToFile(name);
    Exec(u"DELETE FROM t");
    dump.RestoreFromFile(name);
    EXPECT_EQ(Rows(), before);
}

// The system code page is 936 on both builds: Chinese fits it, a Korean syllable does not.
TEST_F(DumpTest, TextOutsideTheCodePageTurnsTheDumpToUtf8)
{
    ASSERT_EQ(core::SystemAnsiCodePage(), 936u);
    struct Case { String name; bool utf8; } cases[] = {{u"客户端 'x'", false}, {u"客户\uD55C", true}};
    for (const Case& c : cases) {
        Exec(u"DELETE FROM t");
        Exec(u"INSERT INTO t (id, name) VALUES (1, " + StrQuote(c.name, u'\'') + u"); INSERT INTO t (id, name) VALUES (2, 'z')");
        const String before = Rows();
        dump.SetTableNamesText(u"t");
        core::MemoryStream stream;
        dump.BackupToStream(stream);
        const std::string bytes(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
        const String text = u"\r\nDELETE FROM t;\r\nINSERT INTO t VALUES (1, " + StrQuote(c.name, u'\'') +
                            u", NULL, NULL, NULL, NULL, NULL);\r\nINSERT INTO t VALUES (2, 'z', NULL, NULL, NULL, "
                            u"NULL, NULL);\r\n";
        EXPECT_EQ(bytes, c.utf8 ? "\xEF\xBB\xBF" + core::ToUtf8(text) : core::ToAnsi(text)) << core::ToUtf8(c.name);

        Exec(u"DELETE FROM t");
        stream.SetPosition(0);
        dump.RestoreFromStream(stream);
        EXPECT_EQ(Rows(), before) << core::ToUtf8(c.name);
    }
}

// A binary column holding null, bytes (a zero, a quote, a line break), no bytes, and a text the
// database keeps there: restored into a database of its own, every value has the same bytes and the
// same storage class.
TEST_F(DumpTest, BinaryValuesRestoreByteForByte)
{
    const char16_t* const create = u"CREATE TABLE b (id INTEGER, v BLOB)";
    Exec(String(create) + u"; INSERT INTO b VALUES (1, NULL), (2, X'00270D0AFF'), (3, X''), (4, 'text')");
    const char16_t* const values =
        u"SELECT group_concat(id || ':' || typeof(v) || ':' || CASE WHEN v IS NULL THEN 'NULL' ELSE hex(v) END, ',') "
        u"FROM (SELECT * FROM b ORDER BY id)";
    const String before = core::VarToStr(Sqlite().SelectValue(values));
    ASSERT_EQ(before, u"1:null:NULL,2:blob:00270D0AFF,3:blob:,4:text:74657874");
    dump.SetTableNamesText(u"b");

    core::MemoryStream stream;
    core::test::TempDir dir;
    for (const Way& way : Ways(stream, dir.File(u"dump.sql"))) {
        SCOPED_TRACE(way.what);
        dump.SetConnection(&connection);
        way.backup();
        TSQLiteTempDatabase target;
        TSQLiteDAConnection restored;
        restored.SetLoginPrompt(false);
        restored.SetServer(target.FileName());
        restored.Connect();
        restored.ExecSQL(create);
        dump.SetConnection(&restored);
        way.restore();
        auto& sqlite = dynamic_cast<TSQLiteConnection&>(*restored.GetIConnection());
        EXPECT_EQ(core::VarToStr(sqlite.SelectValue(values)), before);
        dump.SetConnection(nullptr);
    }
    dump.SetConnection(&connection);
    dump.Backup();
    EXPECT_EQ(Lines(), (std::vector<String>{u"", u"DELETE FROM b;", u"INSERT INTO b VALUES (1, NULL);",
                                            u"INSERT INTO b VALUES (2, X'00270D0AFF');",
                                            u"INSERT INTO b VALUES (3, X'');", u"INSERT INTO b VALUES (4, 'text');"}));
}

// Values that a plain literal would not give back: infinities, empty texts (also into columns that
// take no null), texts holding NUL and the values of a column without a declared type, beside a null
// and plain floats. Restored, each is what SQLite held: its storage class and its bytes.
TEST_F(DumpTest, EveryValueRestoresAsSQLiteHeldIt)
{
    struct Case {
        const char16_t* column;
        const char16_t* value;
    } cases[] = {
        {u"REAL", u"9e999"}, {u"REAL", u"-9e999"}, {u"REAL", u"-0.1"},
        {u"VARCHAR(10) NOT NULL", u"''"}, {u"TEXT NOT NULL", u"''"}, {u"VARCHAR(10)", u"NULL"}, {u"TEXT", u"NULL"},
        {u"TEXT", u"'a' || char(0) || 'b'"}, {u"TEXT", u"char(0)"}, {u"TEXT", u"char(0, 0) || 'it''s ' || char(0)"},
        // As many NULs as SQLite's expression depth would refuse as a chain of pieces.
        {u"TEXT", u"replace(hex(zeroblob(250)), '0', char(0))"},
        {u"TEXT", u"'\u00e9' || replace(hex(zeroblob(600)), '0', char(0) || 'x') || char(0)"},
        {u"REAL", u"-0.0"}, {u"REAL", u"4.9406564584124654e-324"}, {u"REAL", u"1.7976931348623157e308"},
        {u"INTEGER", u"-9223372036854775808"},
        // A column without a declared type keeps each value in its own storage class.
        {u"", u"1.5"}, {u"", u"9e999"}, {u"", u"42"}, {u"", u"-9223372036854775808"}, {u"", u"'42'"}, {u"", u"''"},
        {u"", u"X'00'"}, {u"", u"X''"}, {u"", u"X'0102'"}, {u"", u"NULL"},
        // A float of an integral value is no integer, nor is a negative zero.
        {u"", u"5.0"}, {u"", u"-0.0"}, {u"", u"1e20"}, {u"", u"-3.0"},
        // Nor has a column declared BLOB any affinity: each value comes back of its own class.
        {u"BLOB", u"'text'"}, {u"BLOB", u"X'0102'"}, {u"BLOB", u"X''"}, {u"BLOB", u"5.0"}, {u"BLOB", u"42"},
        {u"BLOB", u"NULL"}, {u"BLOB", u"'a' || char(0)"},
    };
    const char16_t* const held = u"SELECT typeof(v) || ':' || hex(v) FROM w";
    dump.SetTableNamesText(u"w");
    for (const Case& c : cases) {
        Exec(u"CREATE TABLE w (v " + String(c.column) + u"); INSERT INTO w VALUES (" + c.value + u")");
        const String before = core::VarToStr(Sqlite().SelectValue(held));
        core::MemoryStream stream;
        core::test::TempDir dir;
        for (const Way& way : Ways(stream, dir.File(u"dump.sql"))) {
            SCOPED_TRACE(core::ToUtf8(String(c.column) + u" " + c.value) + ", " + way.what);
            way.backup();
            Exec(u"DELETE FROM w");
            way.restore();
            connection.Connect();
            EXPECT_EQ(core::VarToStr(Sqlite().SelectValue(held)), before);
        }
        Exec(u"DROP TABLE w");
    }
}

// A dump of the provider-independent processor, which knows no server's reading of odd values.
class TPlainDump : public TSQLiteDADump {
public:
    TDADumpProcessorClass GetProcessorClass() const override { return NewDumpProcessor<TDADumpProcessor>; }
};

// A value that has no literal every server reads back (an infinity, a text holding NUL) fails the
// provider-independent dump: the SQL lines, the stream and the file hold what they held.
TEST_F(DumpTest, AValueWithoutAPortableLiteralFailsTheDump)
{
    TPlainDump plain;
    plain.SetConnection(&connection);
    plain.Options().SetGenerateHeader(false);
    plain.SetTableNamesText(u"u; w");
    for (const char16_t* value : {u"9e999", u"-9e999", u"'a' || char(0) || 'b'"}) {
        SCOPED_TRACE(core::ToUtf8(value));
        Exec(u"CREATE TABLE w (v " + String(value[0] == u'\'' ? u"TEXT" : u"REAL") + u"); INSERT INTO w VALUES (" + value + u")");
        plain.SQL().SetText(u"-- earlier");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { plain.Backup(); }), u"The value of field v has no SQL literal");
        EXPECT_EQ(plain.SQL().Text(), u"-- earlier\r\n");
        core::MemoryStream stream;
        stream.WriteBuffer("held", 4);
        EXPECT_THROW(plain.BackupToStream(stream), core::Exception);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size())), "held");
        core::test::TempDir dir;
        const String name = dir.File(u"dump.sql");
        core::FileStream(name, core::fmCreate).WriteBuffer("earlier", 7);
        EXPECT_THROW(plain.BackupToFile(name), core::Exception);
        EXPECT_EQ(core::FileStream(name, core::fmOpenRead).ReadToEnd(), "earlier");
        connection.Connect();
        Exec(u"DROP TABLE w");
    }
    plain.SetConnection(nullptr);
}

// Tables whose own names begin and end with quote characters, beside the tables of their bare names,
// and names holding ";": each table's rows come back into that table, whether the names come from
// the connection, from the table list or from a query.
TEST_F(DumpTest, EachTableRestoresUnderItsOwnName)
{
    Exec(u"DROP TABLE t; DROP TABLE e; DROP TABLE u;"
         u"CREATE TABLE x (v INTEGER); INSERT INTO x VALUES (1);"
         u"CREATE TABLE \"[x]\" (v INTEGER); INSERT INTO \"[x]\" VALUES (2);"
         u"CREATE TABLE q (v INTEGER); INSERT INTO q VALUES (3);"
         u"CREATE TABLE \"\"\"q\"\"\" (\"\"\"v\"\"\" INTEGER); INSERT INTO \"\"\"q\"\"\" VALUES (4);"
         u"CREATE TABLE \"`b`\" (v INTEGER); INSERT INTO \"`b`\" VALUES (5);"
         u"CREATE TABLE [a;b] (v INTEGER); INSERT INTO [a;b] VALUES (6);"
         u"CREATE TABLE `c;d` (v INTEGER); INSERT INTO `c;d` VALUES (7);");
    // Each table and its column: table """q""" names its column "v" with the quotes.
    const std::pair<const char16_t*, const char16_t*> tables[] = {
        {u"x", u"v"}, {u"\"[x]\"", u"v"}, {u"q", u"v"}, {u"\"\"\"q\"\"\"", u"\"\"\"v\"\"\""},
        {u"\"`b`\"", u"v"}, {u"[a;b]", u"v"}, {u"`c;d`", u"v"}};
    const auto contents = [&] {
        connection.Connect();
        String text;
        for (const auto& [table, column] : tables)
            text += table + (u"=" + core::VarToStr(Sqlite().SelectValue(u"SELECT group_concat(quote(" + String(column) +
                                                                        u")) FROM " + table))) + u";";
        return text;
    };
    const String before = contents();
    ASSERT_EQ(before, u"x=1;\"[x]\"=2;q=3;\"\"\"q\"\"\"=4;\"`b`\"=5;[a;b]=6;`c;d`=7;");
    dump.Options().SetCompleteInsert(true);
    struct Case {
        const char* what;
        std::function<void()> backup;
        std::vector<const char16_t*> restored;
    } cases[] = {
        {"the connection's tables", [&] { dump.SetTableNamesText({}); dump.Backup(); },
         {u"x", u"\"[x]\"", u"q", u"\"\"\"q\"\"\"", u"\"`b`\"", u"[a;b]", u"`c;d`"}},
        {"the table list", [&] { dump.SetTableNamesText(u"\"[x]\"; \"\"\"q\"\"\", [a;b]; `c;d`"); dump.Backup(); },
         {u"\"[x]\"", u"\"\"\"q\"\"\"", u"[a;b]", u"`c;d`"}},
        {"a query", [&] { dump.SetTableNamesText({}); dump.BackupQuery(u"SELECT * FROM [a;b]"); }, {u"[a;b]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.backup();
        for (const char16_t* table : c.restored)
            Exec(u"DELETE FROM " + String(table));
        dump.Restore();
        EXPECT_EQ(contents(), before);
    }
}

// A line break in a table's name or in a text comes back from a restore as it was, whichever it is.
TEST_F(DumpTest, LineBreaksInNamesAndTextsRestoreAsTheyWere)
{
    Exec(u"DROP TABLE t; DROP TABLE e; DROP TABLE u");
    struct Break {
        const char* name;
        const char16_t* text;
        const char16_t* hex;
    };
    const Break breaks[] = {{"LF", u"\n", u"0A"}, {"CR LF", u"\r\n", u"0D0A"}, {"CR", u"\r", u"0D"}};
    core::MemoryStream stream;
    for (const Break& b : breaks) {
        for (const Way& way : Ways(stream)) {
            SCOPED_TRACE(std::string(b.name) + ", " + way.what);
            const String name = u"\"n" + String(b.text) + u"m\"";
            Exec(u"CREATE TABLE " + name + u" (v TEXT); INSERT INTO " + name + u" VALUES ('a" + b.text + u"b')");
            way.backup();
            Exec(u"DELETE FROM " + name);
            way.restore();
            connection.Connect();
            EXPECT_EQ(core::VarToStr(Sqlite().SelectValue(u"SELECT group_concat(hex(v)) FROM " + name)),
                      u"61" + String(b.hex) + u"62");
            Exec(u"DROP TABLE " + name);
        }
    }
}

// A dump that fails half way leaves none of its lines: the SQL lines, the stream and the file hold
// what they held before.
TEST_F(DumpTest, AFailedDumpLeavesNothingBehind)
{
    dump.SetTableNamesText(u"u; nowhere");
    dump.SQL().SetText(u"-- earlier");
    EXPECT_THROW(dump.Backup(), core::Exception);
    EXPECT_EQ(Lines(), std::vector<String>{u"-- earlier"});

    // The dump starts at 4, inside what the stream holds or at its end. Table big's lines are
    // written out before the dump fails, over the stream's bytes and past them.
    Exec(u"CREATE TABLE m (z INTEGER); INSERT INTO m VALUES (1), (2);"
         u"CREATE TABLE big (w TEXT); INSERT INTO big VALUES (hex(zeroblob(40000)))");
    const std::string longTail(100000, 'x');
    struct StreamCase {
        const char16_t* tables;
        std::string held;
    } streamCases[] = {
        {u"u; nowhere", "head"},
        {u"m; nowhere", "head"},
        {u"m; nowhere", "headTAIL"},
        {u"big; nowhere", "head"},
        {u"big; nowhere", "headTAIL"},
        {u"big; nowhere", "head" + longTail},
    };
    for (const StreamCase& c : streamCases) {
        SCOPED_TRACE(core::ToUtf8(c.tables) + " over " + c.held.substr(0, 8));
        dump.SetTableNamesText(c.tables);
        core::MemoryStream stream;
        stream.WriteBuffer(c.held.data(), int64_t(c.held.size()));
        stream.SetPosition(4);
        EXPECT_THROW(dump.BackupToStream(stream), core::Exception);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size())), c.held);
        EXPECT_EQ(stream.Position(), 4);
    }
    dump.SetTableNamesText(u"u; nowhere");

    String folder;
    {
        core::test::TempDir dir;
        folder = dir.Path();
        const String name = dir.File(u"dump.sql");
        core::FileStream(name, core::fmCreate).WriteBuffer("earlier", 7);
        EXPECT_THROW(dump.BackupToFile(name), core::Exception);
        EXPECT_EQ(core::FileStream(name, core::fmOpenRead).ReadToEnd(), "earlier");
    }
    EXPECT_FALSE(core::DirectoryExists(folder));  // no temporary file was left in it
}

TEST_F(DumpTest, FailingRestoreStatementFollowsTheErrorAction)
{
    dump.SQL().SetText(u"INSERT INTO e VALUES (1);\r\nINSERT INTO nowhere VALUES (2);\r\nINSERT INTO e VALUES (3);");
    struct Case { TErrorAction action; bool raises; const char16_t* rows; } cases[] = {
        {eaFail, true, u"1"}, {eaAbort, false, u"1"}, {eaContinue, false, u"1,3"}};
    for (const Case& c : cases) {
        Exec(u"DELETE FROM e");
        dump.OnError = [&](core::Object*, const core::Exception&, const String&, TErrorAction& action) {
            action = c.action;
        };
        if (c.raises)
            EXPECT_THROW(dump.Restore(), core::Exception);
        else
            EXPECT_NO_THROW(dump.Restore());
        connection.Connect();
        EXPECT_EQ(core::VarToStr(Sqlite().SelectValue(u"SELECT group_concat(x, ',') FROM e")), c.rows);
    }
}

} // namespace

// A text holding NUL comes back whole into a database of any encoding, whichever encoding the
// database it was dumped from had.
TEST(SQLiteDump, ATextHoldingNulRestoresInEveryEncoding)
{
    InitAccessUnits();
    const char16_t* const encodings[] = {u"UTF-8", u"UTF-16le", u"UTF-16be"};
    // NULs around and between ASCII, two- and three-byte characters, a break and a quote.
    const String value = u"char(0) || 'a' || char(0) || 'b\u00e9\u4f60' || char(0, 0) || '\r\n''' || char(1, 0)";
    for (const char16_t* from : encodings) {
        for (const char16_t* to : encodings) {
            SCOPED_TRACE(core::ToUtf8(String(from) + u" to " + to));
            core::test::TempDir dir;
            TSQLiteDAConnection source, target;
            const auto sqlite = [](TSQLiteDAConnection& Connection) -> TSQLiteConnection& {
                Connection.Connect();
                return dynamic_cast<TSQLiteConnection&>(*Connection.GetIConnection());
            };
            for (auto [connection, file, encoding] :
                 {std::tuple(&source, u"source.db", from), std::tuple(&target, u"target.db", to)}) {
                connection->SetLoginPrompt(false);
                connection->SetServer(dir.File(file));
                sqlite(*connection).ExecSQL(u"PRAGMA encoding = '" + String(encoding) + u"'");
                sqlite(*connection).ExecSQL(u"CREATE TABLE w (v TEXT)");
            }
            sqlite(source).ExecSQL(u"INSERT INTO w VALUES (" + value + u")");
            TSQLiteDADump dump;
            dump.SetConnection(&source);
            dump.Options().SetGenerateHeader(false);
            dump.SetTableNamesText(u"w");
            dump.Backup();
            dump.SetConnection(&target);
            dump.Restore();
            EXPECT_EQ(core::VarToStr(sqlite(target).SelectValue(u"SELECT hex(CAST(v AS BLOB)) FROM w")),
                      core::VarToStr(sqlite(target).SelectValue(u"SELECT hex(CAST(" + value + u" AS BLOB))")));
            EXPECT_EQ(core::VarToStr(sqlite(target).SelectValue(u"SELECT encoding FROM pragma_encoding")), to);
            dump.SetConnection(nullptr);
            source.Disconnect();
            target.Disconnect();
        }
    }
    DoneAccessUnits();
}
