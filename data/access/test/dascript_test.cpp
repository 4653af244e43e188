// SQL scripts: cutting a text into statements (delimiters, delimiter changes, blocks, comments,
// offsets), running them against the scripted provider and SQLite with the four error actions, the
// statement list, macros, streams by signature and the connection rules.
#include "data/access/net/access.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/dascript.h"
#include "data/access/test/linebreaks.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/dascripts.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include "core/codepage.h"
#include "core/stream.h"
#include "core/test/tempfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override { InitAccessUnits(); }
    void TearDown() override { DoneAccessUnits(); }
};

// The scripted provider: every statement that reaches the server is logged.
class ScriptedScript : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        connection.SetLoginPrompt(false);
        connection.Connect();
        script.SetConnection(&connection);
    }

    std::vector<String> Executed() const
    {
        std::vector<String> statements;
        const String prefix = u"conn execute ";
        for (const String& entry : connection.Server().Log())
            if (entry.rfind(prefix, 0) == 0)
                statements.push_back(entry.substr(prefix.size()));
        return statements;
    }

    TScriptedDAConnection connection;
    TScriptedDAScript script;
};

class SQLiteScript : public ScriptTest, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        ConnectBoth();
        script.SetConnection(&connection);
    }

    // The rows of t, as "id:name" joined by commas, read through a second connection.
    String Rows()
    {
        return core::VarToStr(
            FileValue(u"SELECT group_concat(id || ':' || ifnull(name, ''), ',') FROM (SELECT * FROM t ORDER BY id)"));
    }

    TSQLiteDAScript script;
};

// Collects what the application's exception handler is given.
class HandlerGuard {
public:
    HandlerGuard()
    {
        core::SetApplicationExceptionHandler(
            [this](const std::exception& e) { messages.push_back(core::ExceptionMessage(e)); });
    }
    ~HandlerGuard() { core::SetApplicationExceptionHandler(nullptr); }
    std::vector<String> messages;
};

struct Expected {
    String sql;
    int type = stOrdinary;
    bool omit = false;
};

} // namespace

// Every statement of the list lies where its text is in the script, and the same texts (less the
// omitted delimiter commands) reach the server when the script runs.
TEST_F(ScriptedScript, CutsAtDelimiters)
{
    struct Case {
        const char* name;
        const char16_t* text;
        std::vector<Expected> statements;
    };
    const Case cases[] = {
        {"two statements", u"SELECT 1;\r\nSELECT 2;", {{u"SELECT 1"}, {u"SELECT 2"}}},
        {"double delimiters run no empty statement", u"SELECT 1;;\r\n ; SELECT 2;",
         {{u"SELECT 1"}, {u"SELECT 2"}}},
        {"a last statement without delimiter", u"SELECT 1;\r\n  SELECT 2  ", {{u"SELECT 1"}, {u"SELECT 2"}}},
        {"trailing blanks run nothing", u"SELECT 1;\r\n  \r\n\t", {{u"SELECT 1"}}},
        {"a trailing comment is a statement of type 2", u"SELECT 1;\r\n-- done",
         {{u"SELECT 1"}, {u"-- done", stComment}}},
        {"a comment before a statement belongs to it", u"/* c */ SELECT 1;", {{u"/* c */ SELECT 1"}}},
        {"a slash alone at the start of a line ends the statement", u"SELECT 1\r\n/\r\nSELECT 2\r\n/",
         {{u"SELECT 1\r\n"}, {u"SELECT 2\r\n"}}},
        {"a slash inside a line or followed by text does not", u"SELECT 4 / 2;\r\nSELECT 1\r\n/ 2;",
         {{u"SELECT 4 / 2"}, {u"SELECT 1\r\n/ 2"}}},
        {"delimiters in literals and comments", u"SELECT ';' /* ; */;\r\nSELECT \"a;b\" -- x;\r\n;",
         {{u"SELECT ';' /* ; */"}, {u"SELECT \"a;b\" -- x;\r\n"}}},
        {"a delimiter command: one lexem", u"DELIMITER $$\r\nSELECT 1; SELECT 2$$\r\nSELECT 3$$",
         {{u"DELIMITER $$", stOrdinary, true}, {u"SELECT 1; SELECT 2"}, {u"SELECT 3"}}},
        {"a word delimiter keeps the text before it whole", u"DELIMITER GO\r\nSELECT 1\r\nGO\r\nSELECT 2 GO",
         {{u"DELIMITER GO", stOrdinary, true}, {u"SELECT 1\r\n"}, {u"SELECT 2 "}}},
        {"a two-character delimiter of two lexems, and back",
         u"DELIMITER //\r\nSELECT 1; SELECT 4 / 2//\r\nDELIMITER ;\r\nSELECT 2;",
         {{u"DELIMITER //", stOrdinary, true}, {u"SELECT 1; SELECT 4 / 2"}, {u"DELIMITER ;", stOrdinary, true},
          {u"SELECT 2"}}},
        {"the current delimiter ends a new one", u"DELIMITER !;SELECT 1!SELECT 2!",
         {{u"DELIMITER !", stOrdinary, true}, {u"SELECT 1"}, {u"SELECT 2"}}},
        {"a trigger is one block",
         u"CREATE TRIGGER tr AFTER INSERT ON t BEGIN\r\n  UPDATE t SET a = CASE WHEN 1 THEN 2 END;\r\n"
         u"  SELECT 1;\r\nEND;\r\nSELECT 2;",
         {{u"CREATE TRIGGER tr AFTER INSERT ON t BEGIN\r\n  UPDATE t SET a = CASE WHEN 1 THEN 2 END;\r\n"
           u"  SELECT 1;\r\nEND",
           stBlock},
          {u"SELECT 2"}}},
        {"a temporary trigger after a comment", u"-- t\r\nCREATE TEMP TRIGGER tr BEGIN SELECT 1; END;",
         {{u"-- t\r\nCREATE TEMP TRIGGER tr BEGIN SELECT 1; END", stBlock}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.SQL().SetText(c.text);
        const String text = script.SQL().Text();
        TDAStatements& list = script.Statements();
        ASSERT_EQ(list.Count(), int(c.statements.size()));
        std::vector<String> executed;
        size_t from = 0;
        for (int i = 0; i < list.Count(); ++i) {
            const Expected& expected = c.statements[size_t(i)];
            const TDAStatement& statement = *list[i];
            EXPECT_EQ(core::ToUtf8(statement.SQL()), core::ToUtf8(expected.sql));
            EXPECT_EQ(statement.StatementType(), expected.type);
            EXPECT_EQ(statement.Omit(), expected.omit);
            const size_t at = text.find(expected.sql, from);
            ASSERT_NE(at, String::npos);
            EXPECT_EQ(statement.StartPos(), int64_t(at));
            EXPECT_EQ(statement.EndPos(), int64_t(at + expected.sql.size()) - 1);
            from = at + expected.sql.size();
            // The command sends the text without its ending blanks.
            if (!expected.omit)
                executed.push_back(expected.sql.substr(0, expected.sql.find_last_not_of(u" \r\n") + 1));
        }
        // Cut again while running: the texts reach the server (ending blanks as cut).
        TScriptedDAScript fresh;
        fresh.SetConnection(&connection);
        fresh.SQL().SetText(c.text);
        connection.Server().ClearLog();
        fresh.Execute();
        EXPECT_EQ(Executed(), executed);
    }
}

TEST_F(ScriptedScript, LinesAndColumnsOfStatements)
{
    script.SQL().SetText(u"SELECT 1;\r\n  SELECT\r\n    2;  SELECT 3");
    TDAStatements& list = script.Statements();
    ASSERT_EQ(list.Count(), 3);
    struct Place {
        int64_t startLine, startOffset, endLine, endOffset;
    };
    const Place places[] = {{0, 0, 0, 7}, {1, 2, 2, 4}, {2, 8, 2, 15}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->StartLine(), places[i].startLine);
        EXPECT_EQ(list[i]->StartOffset(), places[i].startOffset);
        EXPECT_EQ(list[i]->EndLine(), places[i].endLine);
        EXPECT_EQ(list[i]->EndOffset(), places[i].endOffset);
    }
    EXPECT_EQ(list[1]->SQL(), u"SELECT\r\n    2");
}

// ExecuteNext runs one statement a call and starts over after the last.
TEST_F(ScriptedScript, ExecuteNextStepsThroughTheText)
{
    script.SQL().SetText(u"SELECT 1; SELECT 2");
    EXPECT_TRUE(script.ExecuteNext());
    EXPECT_EQ(Executed(), (std::vector<String>{u"SELECT 1"}));
    EXPECT_TRUE(script.ExecuteNext());
    EXPECT_FALSE(script.ExecuteNext());
    EXPECT_TRUE(script.ExecuteNext());
    EXPECT_EQ(Executed(), (std::vector<String>{u"SELECT 1", u"SELECT 2", u"SELECT 1"}));
}

TEST_F(ScriptedScript, NoConnectionFailsBeforeAnyStatement)
{
    TScriptedDAScript lonely;
    lonely.SQL().SetText(u"SELECT 1;");
    int before = 0;
    lonely.BeforeExecute = [&](core::Object*, String&, bool&) { ++before; };
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { lonely.Execute(); }), u"Connection is not defined");
    EXPECT_EQ(before, 0);
    // Cutting into a list needs no connection.
    EXPECT_EQ(lonely.Statements().Count(), 1);
}

// The script holds one use of the connection for the whole run unless NoPreconnect leaves each
// statement to take its own.
TEST_F(ScriptedScript, NoPreconnect)
{
    script.SQL().SetText(u"SELECT 1;");
    const int32_t idle = connection.ConnectCount();
    for (bool noPreconnect : {false, true}) {
        SCOPED_TRACE(noPreconnect);
        script.SetNoPreconnect(noPreconnect);
        int32_t during = -1;
        script.BeforeExecute = [&](core::Object*, String&, bool&) { during = connection.ConnectCount(); };
        script.Execute();
        EXPECT_EQ(during, noPreconnect ? idle : idle + 1);
        EXPECT_EQ(connection.ConnectCount(), idle);
    }
}

TEST_F(ScriptedScript, MacrosAreExpandedAndStored)
{
    script.SQL().SetText(u"SELECT &col FROM &tab; SELECT 2");
    ASSERT_NE(script.FindMacro(u"tab"), nullptr);
    script.MacroByName(u"col")->SetValue(u"a");
    script.MacroByName(u"tab")->SetValue(u"t");
    script.Execute();
    EXPECT_EQ(Executed(), (std::vector<String>{u"SELECT a FROM t", u"SELECT 2"}));

    core::MemoryStream stored;
    auto properties = script.BinaryProperties();
    ASSERT_TRUE(properties[0].stored);
    properties[0].write(stored);
    TScriptedDAScript copy;
    copy.SQL().SetText(u"SELECT &col FROM &tab");
    stored.SetPosition(0);
    copy.BinaryProperties()[0].read(stored);
    EXPECT_TRUE(copy.Macros().IsEqual(script.Macros()));
    // Equal to the ancestor's: not stored; a stream without the collection marker is refused.
    EXPECT_FALSE(copy.BinaryProperties(&script)[0].stored);
    core::StringStream wrong(std::string("\x01", 1));
    EXPECT_EQ(ErrorOf<core::EReadError>([&] { copy.BinaryProperties()[0].read(wrong); }), u"Invalid property value");

    // AssignTo copies connection, text, macros and delimiter.
    TScriptedDAScript assigned;
    script.SetDelimiter(u"GO");
    assigned.Assign(script);
    EXPECT_EQ(assigned.Connection(), &connection);
    EXPECT_EQ(assigned.SQL().Text(), script.SQL().Text());
    EXPECT_EQ(assigned.Delimiter(), u"GO");
    EXPECT_TRUE(assigned.Macros().IsEqual(script.Macros()));
}

// A script read from a stream treats macro references as the same text in SQL does.
TEST_F(ScriptedScript, MacroReferencesOfAStreamAsOfTheText)
{
    const String text = u"SELECT 1 &col FROM t;\r\nSELECT '&kept';";
    script.SQL().SetText(text);
    script.Execute();
    const std::vector<String> fromText = Executed();
    EXPECT_EQ(fromText, (std::vector<String>{u"SELECT 1  FROM t", u"SELECT '&kept'"}));

    connection.Server().ClearLog();
    script.SQL().Clear();
    ASSERT_EQ(script.Macros().Count(), 0);
    core::StringStream stream(core::ToUtf8(text));
    script.ExecuteStream(stream);
    EXPECT_EQ(Executed(), fromText);
}

// With UseOptimization the statements reach the server as one batch joined by the script's delimiter.
TEST_F(ScriptedScript, OptimizationBatchesStatements)
{
    script.SQL().SetText(u"SELECT 1; SELECT 2;\r\nSELECT 3");
    script.SetUseOptimization(true);
    std::vector<String> after;
    script.AfterExecute = [&](core::Object*, const String& sql) { after.push_back(sql); };
    script.Execute();
    EXPECT_EQ(Executed(), (std::vector<String>{u"SELECT 1;\r\nSELECT 2;\r\nSELECT 3"}));
    EXPECT_EQ(after, (std::vector<String>{u"SELECT 1", u"SELECT 2", u"SELECT 3"}));
    // A statement that would take the batch to 65535 characters sends the batch first.
    const String big = u"SELECT '" + String(65515, u'x') + u"'";  // 65524 characters
    script.SQL().SetText(u"SELECT 11111;\r\n" + big + u";\r\nSELECT 2;");
    connection.Server().ClearLog();
    script.Execute();
    const std::vector<String> batches = Executed();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], u"SELECT 11111");
    EXPECT_TRUE(batches[1] == big + u";\r\nSELECT 2");
}

// The error actions, on a first and a second run of the same script: the failing statement's first
// lexem is the error offset, counted from the start of the text each time.
TEST_F(SQLiteScript, ErrorActions)
{
    const String text =
        u"CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT);\r\n"
        u"DELETE FROM t;\r\nINSERT INTO t VALUES (1, 'a');\r\n  INSERT INTO missing VALUES (2);\r\n"
        u"INSERT INTO t VALUES (3, 'c');";
    const int64_t failing = int64_t(text.find(u"INSERT INTO missing"));
    struct Case {
        TErrorAction action;
        const char16_t* rows;
        bool raises;
        size_t shown;
    };
    const Case cases[] = {
        {eaAbort, u"1:a", false, 0},
        {eaContinue, u"1:a,3:c", false, 0},
        {eaException, u"1:a,3:c", false, 1},
        {eaFail, u"1:a", true, 0},
    };
    script.SQL().SetText(text);
    const int32_t idle = connection.ConnectCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        std::vector<String> failed;
        int64_t offset = -1;
        script.OnError = [&](core::Object* Sender, const core::Exception&, const String& SQL, TErrorAction& Action) {
            EXPECT_EQ(Sender, &script);
            failed.push_back(SQL);
            offset = script.ErrorOffset();
            Action = c.action;
        };
        for (int run = 0; run < 2; ++run) {
            failed.clear();
            HandlerGuard handler;
            bool raised = false;
            try {
                script.Execute();
            } catch (const EDatabaseError& e) {
                raised = true;
                EXPECT_NE(e.Message().find(u"no such table"), String::npos);
            }
            EXPECT_EQ(raised, c.raises);
            EXPECT_EQ(handler.messages.size(), c.shown);
            EXPECT_EQ(failed, (std::vector<String>{u"INSERT INTO missing VALUES (2)"}));
            EXPECT_EQ(offset, failing);
            // The next statement cut clears it.
            EXPECT_EQ(script.ErrorOffset(), c.action == eaAbort || c.action == eaFail ? failing : 0);
            // The statements before the failing one stay committed; the connection use is given back.
            EXPECT_EQ(Rows(), c.rows);
            EXPECT_EQ(connection.ConnectCount(), idle);
        }
    }
}

// BeforeExecute may skip a statement: no error, no AfterExecute, nothing run.
TEST_F(SQLiteScript, BeforeExecuteOmits)
{
    script.SQL().SetText(u"CREATE TABLE t (id INTEGER, name TEXT);\r\nINSERT INTO t VALUES (1, 'a');\r\n"
                         u"INSERT INTO t VALUES (2, 'b');");
    std::vector<String> after;
    script.BeforeExecute = [](core::Object*, String& SQL, bool& Omit) { Omit = SQL.find(u"(2,") != String::npos; };
    script.AfterExecute = [&](core::Object*, const String& SQL) { after.push_back(SQL); };
    script.Execute();
    EXPECT_EQ(Rows(), u"1:a");
    EXPECT_EQ(after.size(), 2u);
}

// A script with tables, a trigger and rows, one statement at a time and as batches.
TEST_F(SQLiteScript, TablesTriggerAndRows)
{
    const String text =
        u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);\r\n"
        u"CREATE TABLE log (what TEXT);\r\n"
        u"CREATE TRIGGER t_log AFTER INSERT ON t BEGIN\r\n"
        u"  INSERT INTO log VALUES (CASE WHEN new.id > 1 THEN 'many' ELSE 'one' END);\r\n"
        u"  INSERT INTO log VALUES (new.name);\r\n"
        u"END;\r\n"
        u"INSERT INTO t VALUES (1, 'a');\r\n"
        u"INSERT INTO t VALUES (2, 'b');\r\n";
    for (bool optimize : {false, true}) {
        SCOPED_TRACE(optimize);
        TSQLiteTempDatabase db;
        TSQLiteDAConnection target;
        target.SetLoginPrompt(false);
        target.SetServer(db.FileName());
        TSQLiteDAScript run;
        run.SetConnection(&target);
        run.SetUseOptimization(optimize);
        run.SQL().SetText(text);
        run.Execute();
        auto* sqlite = dynamic_cast<TSQLiteConnection*>(target.GetIConnection());
        ASSERT_NE(sqlite, nullptr);
        EXPECT_EQ(core::VarToStr(sqlite->SelectValue(u"SELECT group_concat(name, ',') FROM t")), u"a,b");
        EXPECT_EQ(core::VarToStr(sqlite->SelectValue(u"SELECT group_concat(what, ',') FROM log")), u"one,a,many,b");
    }
}

// The list keeps each statement's own Omit and parameters until SQL changes.
TEST_F(SQLiteScript, StatementsList)
{
    connection.ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    script.SQL().SetText(u"INSERT INTO t VALUES (1, 'a');\r\nINSERT INTO t VALUES (2, 'b');\r\n"
                         u"INSERT INTO t VALUES (:id, :name);");
    TDAStatements& list = script.Statements();
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(Rows(), u"");
    list[1]->SetOmit(true);
    ASSERT_EQ(list[2]->Params().Count(), 2);
    list[2]->Params().ParamByName(u"id")->SetValue(7);
    list[2]->Params().ParamByName(u"name")->SetValue(u"g");
    script.Execute();
    EXPECT_EQ(Rows(), u"1:a,7:g");
    // One statement alone.
    list[2]->Params().ParamByName(u"id")->SetValue(8);
    list[2]->Execute();
    EXPECT_EQ(Rows(), u"1:a,7:g,8:g");
    // A change of SQL drops the list.
    script.SQL().SetText(u"DELETE FROM t WHERE id = 1;");
    EXPECT_EQ(script.Statements().Count(), 1);
    EXPECT_FALSE(script.Statements()[0]->Omit());
    script.Execute();
    EXPECT_EQ(Rows(), u"7:g,8:g");
}

// A line break inside a string literal or a quoted name reaches the database as the text has it,
// whichever break it is, however the lines of the text end, and whether the text is the script's SQL
// (also given one more line afterwards), a stream or a list of its statements.
TEST_F(SQLiteScript, LineBreaksInsideLiteralsAndNamesReachTheDatabaseAsWritten)
{
    const LineBreak lineEnds[] = {{"LF lines", u"\n", u""}, {"CR LF lines", u"\r\n", u""}};
    struct Way {
        const char* name;
        std::function<void(const String&)> run;
    };
    const Way ways[] = {
        {"SQL", [&](const String& Text) {
             script.SQL().SetText(Text);
             script.Execute();
         }},
        {"stream", [&](const String& Text) {
             core::StringStream stream("\xEF\xBB\xBF" + core::ToUtf8(Text));
             script.ExecuteStream(stream);
         }},
        {"statement list", [&](const String& Text) {
             script.SQL().SetText(Text);
             ASSERT_EQ(script.Statements().Count(), 2);
             script.Execute();
         }},
        {"SQL and one more line", [&](const String& Text) {
             script.SQL().SetText(Text);
             script.SQL().Add(u"SELECT 1;");
             script.Execute();
         }},
        {"statement list and one more line", [&](const String& Text) {
             script.SQL().SetText(Text);
             script.SQL().Add(u"SELECT 1;");
             ASSERT_EQ(script.Statements().Count(), 3);
             script.Execute();
         }},
    };
    for (const LineBreak& b : LineBreaks) {
        for (const LineBreak& end : lineEnds) {
            for (const Way& way : ways) {
                SCOPED_TRACE(std::string(b.name) + " inside, " + end.name + ", " + way.name);
                const String name = u"\"n" + String(b.text) + u"m\"";
                way.run(u"CREATE TABLE " + name + u" (v TEXT);" + end.text + u"INSERT INTO " + name +
                        u" VALUES ('a" + b.text + u"b');" + end.text);
                EXPECT_EQ(core::VarToStr(FileValue(u"SELECT hex(name) FROM sqlite_master WHERE type = 'table'")),
                          u"6E" + String(b.hex) + u"6D");
                EXPECT_EQ(core::VarToStr(FileValue(u"SELECT hex(v) FROM " + name)), u"61" + String(b.hex) + u"62");
                dynamic_cast<TSQLiteConnection&>(*other.GetIConnection()).ExecSQL(u"DROP TABLE IF EXISTS " + name);
            }
        }
    }
}

// A stream is read by its signature; an ANSI text whose first character is encoded EF BB (not a
// UTF-8 signature) keeps that character.
TEST_F(SQLiteScript, StreamsBySignature)
{
    core::SetHostAnsiCodePage(936);  // Windows keeps the system's, which is 936 in our prefixes
    connection.ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    const String text = u"INSERT INTO t VALUES (1, '中文');\r\nINSERT INTO t VALUES (2, 'b');";
    std::string utf16("\xFF\xFE");
    for (Char ch : text) {
        utf16 += char(ch & 0xFF);
        utf16 += char(ch >> 8);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-16 LE", utf16},
        {"UTF-8", "\xEF\xBB\xBF" + core::ToUtf8(text)},
        {"ANSI", core::ToAnsi(text, 936)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connection.ExecSQL(u"DELETE FROM t");
        core::StringStream stream(c.bytes);
        script.ExecuteStream(stream);
        EXPECT_EQ(Rows(), u"1:中文,2:b");
    }
    // 锘 is EF BB in code page 936.
    const std::string ansi = core::ToAnsi(u"锘;\r\nSELECT 1;", 936);
    ASSERT_EQ(ansi.substr(0, 2), "\xEF\xBB");
    std::vector<String> seen;
    script.BeforeExecute = [&](core::Object*, String& SQL, bool& Omit) {
        seen.push_back(SQL);
        Omit = true;
    };
    core::StringStream stream(ansi);
    script.ExecuteStream(stream);
    EXPECT_EQ(seen, (std::vector<String>{u"锘", u"SELECT 1"}));

    // A file is a stream.
    core::test::TempDir dir;
    const String name = dir.File(u"script.sql");
    {
        core::FileStream out(name, core::fmCreate);
        const std::string bytes = "\xEF\xBB\xBF" + core::ToUtf8(u"SELECT 2;");
        out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
    seen.clear();
    script.ExecuteFile(name);
    EXPECT_EQ(seen, (std::vector<String>{u"SELECT 2"}));
}

TEST_F(ScriptTest, BaseClassesNameNoProviderClasses)
{
    TDAScript script;
    script.SQL().SetText(u"SELECT 1");
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([&] { script.Execute(); }).find(u"Must be overrided"), String::npos);
    TDAScriptProcessor processor(&script);
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([&] { processor.GetParserClass(); }).find(u"Should be overriden"),
              String::npos);
    core::Variant value;
    EXPECT_EQ(ErrorOf<core::EAssertionFailed>([&] { processor.GetProp(7, value); }).rfind(u"7 (", 0), 0u);
    // A second stream while one is attached.
    TSQLiteDAScript sqlite;
    core::StringStream a(std::string("SELECT 1")), b(std::string("SELECT 2"));
    TDAScriptUtils::Open(&sqlite, &a);
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([&] { TDAScriptUtils::Open(&sqlite, &b); }), u"no exception");
    TDAScriptUtils::Close(&sqlite);
}

// A character the lexer does not know: setting the text is fine, cutting it raises the lexer's error.
TEST_F(ScriptedScript, UnreadableTextRaisesWhenCut)
{
    script.SQL().SetText(u"SELECT 1;\r\nSELECT \u0003;");
    EXPECT_NE(ErrorOf<core::Exception>([&] { script.Execute(); }).find(u"unknown symbol"), String::npos);
    EXPECT_EQ(Executed(), (std::vector<String>{u"SELECT 1"}));
    EXPECT_NE(ErrorOf<core::Exception>([&] { script.Statements(); }).find(u"unknown symbol"), String::npos);
    script.SQL().SetText(u"SELECT 2");
    EXPECT_EQ(script.Statements().Count(), 1);
}
