// The SQLite provider's command and record set: fetching in blocks, parameters of every data type
// bound to "?" and read back, a statement SQLite rejects, text columns with and without a declared
// length read and written through a dataset, and texts of several statements.
#include "data/access/testing/sqlitecommand.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/storage/test/error_of.h"

#include "core/datetime.h"

#include <gtest/gtest.h>

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is copied
// from a table of cases.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <optional>
#include <vector>

using namespace data;
using namespace data::testing;

namespace {

class SQLiteRecordSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection->SetServer(file.FileName());
        connection->Connect(u"");
    }

    std::unique_ptr<TSQLiteRecordSet> Select(StringView SQL, int FetchRows = 25)
    {
        auto recordSet = NewRecordSet<TSQLiteRecordSet>();
        recordSet->SetConnection(connection.get());
        recordSet->SetSQL(SQL);
        recordSet->SetProp(PropFetchRows, FetchRows);
        return recordSet;
    }

    // A dataset of SQL, keyed on id, open over the file through a connection of its own.
    void OpenDataSet(TSQLiteDAConnection& daConnection, TSQLiteDADataSet& dataSet, StringView SQL)
    {
        daConnection.SetLoginPrompt(false);
        daConnection.SetServer(file.FileName());
        daConnection.Connect();
        dataSet.SetConnection(&daConnection);
        dataSet.SQL().SetText(String(SQL));
        dataSet.SetKeyFields(u"id");
        dataSet.Open();
    }

    // The first field of the first row.
    core::Variant FirstValue(StringView SQL)
    {
        auto recordSet = Select(SQL);
        recordSet->Open();
        void* buffer = recordSet->AllocRecBuf();
        struct Free {
            TSQLiteRecordSet& recordSet;
            void* buffer;
            ~Free() { recordSet.FreeRecBuf(buffer); }
        } free{*recordSet, buffer};
        recordSet->GetNextRecord(buffer);
        core::Variant value;
        if (recordSet->Fields().Items(0)->DataType == dtBlob && !recordSet->GetNull(1, buffer)) {
            core::Variant::Bytes bytes(size_t(recordSet->GetBlobSize(1, buffer)));
            recordSet->ReadBlob(1, buffer, 0, int(bytes.size()), bytes.data());
            value = bytes;
        } else {
            recordSet->GetFieldAsVariant(1, buffer, value);
        }
        return value;
    }

    TSQLiteTempDatabase file;
    std::unique_ptr<TSQLiteConnection> connection = NewConnection<TSQLiteConnection>();
};

TEST_F(SQLiteRecordSet, TenThousandRowsInBlocksOfTwentyFive)
{
    connection->ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), x REAL);"
                        u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                        u"INSERT INTO t SELECT i, 'name ' || i, i / 4.0 FROM n");
    auto recordSet = Select(u"SELECT id, name, x FROM t ORDER BY id");
    int blocks = 0;
    recordSet->OnAfterFetch = [&] { ++blocks; };
    EXPECT_FALSE(recordSet->FetchesWithoutCache());
    recordSet->Open();
    ASSERT_EQ(recordSet->FieldCount(), 3);
    EXPECT_EQ(recordSet->Fields().Items(0)->DataType, dtInt64);
    EXPECT_EQ(recordSet->Fields().Items(1)->DataType, dtWideString);
    EXPECT_EQ(recordSet->Fields().Items(1)->Length, 20);
    EXPECT_EQ(recordSet->Fields().Items(2)->DataType, dtFloat);
    EXPECT_EQ(recordSet->GetRecordCount(), 25);
    EXPECT_FALSE(recordSet->CanDisconnect());

    void* buffer = recordSet->AllocRecBuf();
    int expected = 0;
    bool inOrder = true;
    for (recordSet->GetNextRecord(buffer); !recordSet->GetEof(); recordSet->GetNextRecord(buffer)) {
        ++expected;
        core::Variant id, name, x;
        recordSet->GetFieldAsVariant(1, buffer, id);
        recordSet->GetFieldAsVariant(2, buffer, name);
        recordSet->GetFieldAsVariant(3, buffer, x);
        inOrder = inOrder && id.AsInteger() == expected && name.AsString() == u"name " + core::IntToStr(expected) &&
            x.AsDouble() == expected / 4.0;
        if (expected == 5000) {
            EXPECT_FALSE(recordSet->CanDisconnect());
        }
    }
    recordSet->FreeRecBuf(buffer);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, 10000);
    EXPECT_EQ(recordSet->GetRecordCount(), 10000);
    EXPECT_EQ(blocks, 401);  // the last one finds the end
    EXPECT_TRUE(recordSet->CanDisconnect());
    recordSet->Close();
    EXPECT_EQ(recordSet->GetCommand()->GetCursorState(), csInactive);
}

TEST_F(SQLiteRecordSet, EveryParameterDataTypeRoundTrips)
{
    const double day = 46000.0;  // a date
    const double noon = 0.5;
    // Times keep their milliseconds, also one under a second.
    const double late = core::EncodeTime(3, 14, 8, 999), early = core::EncodeTime(0, 0, 0, 5);
    struct Case {
        uint16_t dataType;
        const char16_t* declared;
        core::Variant value;
        core::Variant expected;
    };
    const Case cases[] = {
        {dtUnknown, u"INTEGER", int32_t(9), int64_t(9)},
        {dtString, u"TEXT", u"abc", u"abc"},
        {dtInt8, u"INTEGER", int8_t(-5), int64_t(-5)},
        {dtInt16, u"INTEGER", int16_t(-300), int64_t(-300)},
        {dtInt32, u"INTEGER", int32_t(-70000), int64_t(-70000)},
        {dtFloat, u"REAL", 1.25, 1.25},
        {dtDate, u"DATE", core::Variant::FromDate(day), core::Variant::FromDate(day)},
        {dtTime, u"TIME", core::Variant::FromDate(noon), core::Variant::FromDate(noon)},
        {dtDateTime, u"DATETIME", core::Variant::FromDate(day + noon), core::Variant::FromDate(day + noon)},
        {dtUInt16, u"INTEGER", uint16_t(65535), int64_t(65535)},
        {dtBoolean, u"BOOLEAN", true, true},
        {dtInt64, u"INTEGER", int64_t(1) << 40, int64_t(1) << 40},
        {dtCurrency, u"REAL", core::Currency::FromDouble(12.5), 12.5},
        {dtBlob, u"BLOB", core::Variant::Bytes{1, 0, 2}, core::Variant::Bytes{1, 0, 2}},
        {dtMemo, u"TEXT", u"memo", u"memo"},
        {dtVariant, u"REAL", 2.5, 2.5},
        {dtExtString, u"TEXT", u"ext", u"ext"},
        {dtBytes, u"BLOB", core::Variant::Bytes{9, 8}, core::Variant::Bytes{9, 8}},
        {dtVarBytes, u"BLOB", core::Variant::Bytes{7}, core::Variant::Bytes{7}},
        {dtExtVarBytes, u"BLOB", core::Variant::Bytes{6, 5, 4}, core::Variant::Bytes{6, 5, 4}},
        {dtUInt32, u"INTEGER", uint32_t(4000000000u), int64_t(4000000000)},
        {dtWideString, u"VARCHAR(10)", u"\u4e2d\u6587", u"\u4e2d\u6587"},
        {dtExtWideString, u"TEXT", u"wide \u00e9", u"wide \u00e9"},
        {dtBCD, u"REAL", 3.75, 3.75},
        {dtFMTBCD, u"TEXT", core::StrToBcd(u"123456789.123456789"), u"123456789.123456789"},
        {dtGuid, u"VARCHAR(38)", u"{00000000-0000-0000-0000-000000000001}",
         u"{00000000-0000-0000-0000-000000000001}"},
        {dtWideMemo, u"TEXT", u"wide memo", u"wide memo"},
        {dtSQLTimeStamp, u"DATETIME", core::Variant::FromDate(day + noon), core::Variant::FromDate(day + noon)},
        {dtTime, u"TIME", core::Variant::FromDate(late), core::Variant::FromDate(late)},
        {dtDateTime, u"DATETIME", core::Variant::FromDate(day + late), core::Variant::FromDate(day + late)},
        {dtDateTime, u"DATETIME", core::Variant::FromDate(day + early), core::Variant::FromDate(day + early)},
        {dtTime, u"TIME", core::Variant::FromDate(early), core::Variant::FromDate(early)},
        {dtSQLTimeStamp, u"DATETIME", core::Variant::FromDate(day + late), core::Variant::FromDate(day + late)},
        {dtInt32, u"INTEGER", core::Variant::Null(), core::Variant::Null()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        connection->ExecSQL(u"DROP TABLE IF EXISTS r; CREATE TABLE r (c " + String(c.declared) + u")");
        auto insert = Select(u"INSERT INTO r VALUES (:v)");
        TCRCommand& command = *insert->GetCommand();
        ASSERT_EQ(command.GetParamCount(), 1);
        command.GetParam(0)->SetDataType(c.dataType);
        command.GetParam(0)->SetValue(c.value);
        command.Execute();
        core::Variant changed;
        EXPECT_TRUE(command.GetProp(PropRowsChanged, changed));
        EXPECT_EQ(changed.AsInteger(), 1);
        const core::Variant value = FirstValue(u"SELECT c FROM r");
        EXPECT_EQ(value, c.expected) << core::ToUtf8(core::VarToStr(value));
    }

    for (uint16_t type : {dtObject, dtReference, dtArray, dtTable, dtCursor}) {
        auto insert = Select(u"INSERT INTO r VALUES (:v)");
        TCRCommand& command = *insert->GetCommand();
        command.GetParam(0)->SetDataType(type);
        command.GetParam(0)->SetValue(int32_t(1));
        EXPECT_EQ(ErrorOf<core::Exception>([&] { command.Execute(); }),
                  u"Parameter v of data type " + core::IntToStr(type) + u" cannot be bound");
        EXPECT_EQ(command.GetCursorState(), csInactive);
    }
}

TEST_F(SQLiteRecordSet, ARejectedStatementLeavesEverythingReusable)
{
    connection->ExecSQL(u"CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1), (2)");
    auto recordSet = Select(u"SELEC id FROM t");
    for (bool prepareFirst : {false, true}) {
        SCOPED_TRACE(prepareFirst);
        const String error = ErrorOf<ESQLiteError>([&] {
            if (prepareFirst)
                recordSet->Prepare();
            recordSet->Open();
        });
        EXPECT_EQ(error, u"near \"SELEC\": syntax error");
        EXPECT_EQ(recordSet->GetCommand()->GetCursorState(), csInactive);
        EXPECT_FALSE(recordSet->Prepared());
        EXPECT_FALSE(recordSet->Active());
        EXPECT_EQ(recordSet->First(), nullptr);
        EXPECT_EQ(recordSet->GetRecordCount(), 0);
    }
    recordSet->SetSQL(u"SELECT id FROM t WHERE id > :min");
    recordSet->GetCommand()->GetParam(0)->SetValue(int32_t(1));
    recordSet->Open();
    EXPECT_EQ(recordSet->GetRecordCount(), 1);
    EXPECT_TRUE(recordSet->CanDisconnect());
}

// A text that the field of its declared length would cut, or that holds NUL, is refused rather than
// read changed; one that fits is read as SQLite holds it.
TEST_F(SQLiteRecordSet, ADeclaredLengthNeverCutsAText)
{
    connection->ExecSQL(u"CREATE TABLE s (code VARCHAR(5))");
    struct Text {
        const char16_t* value;
        const char16_t* error;
    };
    const Text texts[] = {
        {u"'abcde'", nullptr},
        {u"'\u4e2d\u6587'", nullptr},
        {u"'abcdefghijkl'", u"The text of column code does not fit its declared type"},
        {u"'ab' || char(0) || 'c'", u"The text of column code does not fit its declared type"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(core::ToUtf8(t.value));
        connection->ExecSQL(u"DELETE FROM s; INSERT INTO s VALUES (" + String(t.value) + u")");
        const String held = core::VarToStr(connection->SelectValue(u"SELECT code FROM s"));
        if (t.error)
            EXPECT_EQ(ErrorOf<core::Exception>([&] { FirstValue(u"SELECT code FROM s"); }), t.error);
        else
            EXPECT_EQ(FirstValue(u"SELECT code FROM s"), core::Variant(held));
    }
}

TEST_F(SQLiteRecordSet, TextColumnsReadAndWriteTheirWholeTextThroughADataSet)
{
    const String chinese = u"\u4e2d\u6587";
    String longText;
    for (int i = 0; i < 300; ++i)
        longText += chinese + core::IntToStr(i);
    connection->ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, code VARCHAR(5))");
    connection->ExecSQL(u"INSERT INTO t VALUES (1, '" + longText + u"', 'abcde'), (2, '', ''), (3, NULL, NULL)");

    TSQLiteDAConnection daConnection;
    TSQLiteDADataSet dataSet;
    OpenDataSet(daConnection, dataSet, u"SELECT id, note, code FROM t ORDER BY id");
    EXPECT_EQ(dataSet.FieldByName(u"note")->DataType(), ftWideMemo);
    EXPECT_EQ(dataSet.FieldByName(u"code")->DataType(), ftWideString);
    EXPECT_EQ(dataSet.FieldByName(u"code")->Size(), 5);

    struct Row {
        const String note;
        bool noteNull;
        const char16_t* code;
    };
    // An empty text is null to the dataset, as an empty string of any kind is to the store.
    const Row rows[] = {{longText, false, u"abcde"}, {u"", true, u""}, {u"", true, u""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(dataSet.FieldByName(u"id")->AsInteger());
        EXPECT_EQ(dataSet.FieldByName(u"note")->AsString(), row.note);
        EXPECT_EQ(dataSet.FieldByName(u"note")->IsNull(), row.noteNull);
        EXPECT_EQ(dataSet.FieldByName(u"code")->AsString(), row.code);
        dataSet.Next();
    }

    // Written back through the dataset whole; a change of another column leaves the text alone.
    dataSet.Append();
    dataSet.FieldByName(u"id")->SetAsInteger(4);
    dataSet.FieldByName(u"note")->SetAsString(longText + u"!");
    dataSet.Post();
    dataSet.First();
    dataSet.Edit();
    dataSet.FieldByName(u"code")->SetAsString(u"x");
    dataSet.Post();
    EXPECT_EQ(core::VarToStr(connection->SelectValue(u"SELECT note FROM t WHERE id = 4")), longText + u"!");
    EXPECT_EQ(core::VarToStr(connection->SelectValue(u"SELECT note || code FROM t WHERE id = 1")), longText + u"x");
}

// A column without declared type, and an expression, hold each row's value in its own storage class:
// the dataset reads each as SQLite's typeof() names it (a text of digits stays a text), and a value
// written back keeps its kind.
TEST_F(SQLiteRecordSet, AnUntypedColumnReadsEachValueInItsOwnKind)
{
    struct Case {
        const char16_t* literal;
        core::Variant value;
    };
    const Case cases[] = {
        {u"7", core::Variant(int64_t(7))},
        {u"9223372036854775807", core::Variant(int64_t(9223372036854775807))},
        {u"2.5", core::Variant(2.5)},
        {u"'12'", core::Variant(String(u"12"))},
        {u"''", core::Variant(String())},
        {u"x'00ff'", core::Variant(core::Variant::Bytes{0x00, 0xff})},
        {u"NULL", core::Variant::Null()},
    };
    const std::pair<const char16_t*, core::VarType> kinds[] = {
        {u"integer", core::varInt64}, {u"real", core::varDouble}, {u"text", core::varUString},
        {u"blob", core::VarType(core::varArray | core::varByte)}, {u"null", core::varNull}};
    connection->ExecSQL(u"CREATE TABLE u (id INTEGER PRIMARY KEY, v)");
    int id = 0;
    for (const Case& c : cases)
        connection->ExecSQL(u"INSERT INTO u VALUES (" + core::IntToStr(++id) + u", " + c.literal + u")");

    TSQLiteDAConnection daConnection;
    TSQLiteDADataSet dataSet;
    OpenDataSet(daConnection, dataSet, u"SELECT id, v, typeof(v) AS kind, v AS copy FROM u ORDER BY id");
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.literal));
        const String kind = dataSet.FieldByName(u"kind")->AsString();
        const auto known = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return kind == k.first; });
        ASSERT_NE(known, std::end(kinds)) << core::ToUtf8(kind);
        for (const char16_t* name : {u"v", u"copy"}) {
            const core::Variant value = dataSet.FieldByName(name)->AsVariant();
            EXPECT_EQ(value.VarType(), known->second);
            EXPECT_EQ(value, c.value);
        }
        dataSet.Next();
    }

    dataSet.Append();
    dataSet.FieldByName(u"id")->SetAsInteger(++id);
    dataSet.FieldByName(u"v")->SetAsVariant(core::Variant(int64_t(42)));
    dataSet.Post();
    dataSet.Append();
    dataSet.FieldByName(u"id")->SetAsInteger(++id);
    dataSet.FieldByName(u"v")->SetAsString(u"42");
    dataSet.Post();
    EXPECT_EQ(core::VarToStr(connection->SelectValue(u"SELECT group_concat(typeof(v) || ':' || v) FROM u WHERE id > 7")),
              u"integer:42,text:42");
}

// A text of several statements runs every one of them once, in its order, each taking the parameters
// after those of the statements before it, and counts them as it runs them: also after a first
// statement that gives rows, whose rows the cursor then delivers as that statement saw them (a read
// does not see the rows written after it). Those rows come from memory; one statement followed by
// blanks, semicolons or comments still reads its rows from the statement. A statement refused stops
// the text there, and what ran before it stays (auto-commit). The same, prepared and run twice.
TEST_F(SQLiteRecordSet, EveryStatementOfATextRunsOnceInItsOrder)
{
    struct Case {
        const char* what;
        const char16_t* sql;
        std::vector<core::Variant> params;
        const char16_t* rows;   // those the first statement gives; null: executed without a cursor
        const char16_t* error;  // null: none
        bool ahead;             // rows not yet delivered were read into memory before the rest ran
        int run;
        int changed;
        const char16_t* table;
        const char16_t* audit;
    };
    const Case cases[] = {
        {"a write giving rows, then a write",
         u"UPDATE t SET name = name || :s WHERE id = :id RETURNING id, name; INSERT INTO audit VALUES (:a)",
         {u"x", 2, 2}, u"2:bx", nullptr, true, 2, 2, u"1:a,2:bx", u"2"},
        {"a read, then a write", u"SELECT id, name FROM t ORDER BY id; INSERT INTO t VALUES (:id, :name)",
         {3, u"c"}, u"1:a,2:b", nullptr, true, 2, 1, u"1:a,2:b,3:c", u""},
        {"a write giving no row, then two writes",
         u"DELETE FROM t WHERE id = :id RETURNING id, name;\n"
         u"-- the log\n"
         u"INSERT INTO audit VALUES (:a); /* and again */ INSERT INTO audit VALUES (:b);",
         {9, 7, 8}, u"", nullptr, false, 3, 2, u"1:a,2:b", u"7,8"},
        {"an insert giving rows, then writes of the rows it gave",
         u"INSERT INTO t VALUES (:id, :name) RETURNING id, name; UPDATE t SET name = name || '!' WHERE id >= :min; "
         u"INSERT INTO audit SELECT id FROM t WHERE id >= :low",
         {5, u"e", 2, 2}, u"5:e", nullptr, true, 3, 5, u"1:a,2:b!,5:e!", u"2,5"},
        {"one read, then blanks, semicolons and comments",
         u"SELECT id, name FROM t WHERE id >= :min ORDER BY id ; ;\r\n\t-- done\n/* all */ ;  -- end", {1},
         u"1:a,2:b", nullptr, false, 1, 0, u"1:a,2:b", u""},
        {"a batch of writes", u"INSERT INTO audit VALUES (:a); UPDATE t SET name = :name WHERE id = :id",
         {4, u"z", 1}, nullptr, nullptr, false, 2, 2, u"1:z,2:b", u"4"},
        {"a write giving rows, then a write refused",
         u"UPDATE t SET name = :s WHERE id = :id RETURNING id; INSERT INTO audit VALUES (:a); "
         u"INSERT INTO audit VALUES (:b)",
         {u"y", 1, 6, 6}, u"-", u"UNIQUE constraint failed: audit.id", false, 2, 0, u"1:y,2:b", u"6"},
        {"a write giving rows refused, then a write",
         u"UPDATE t SET name = NULL WHERE id = :id RETURNING id; INSERT INTO audit VALUES (:a)", {1, 6}, u"-",
         u"NOT NULL constraint failed: t.name", false, 0, 0, u"1:a,2:b", u""},
    };
    connection->ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                        u"CREATE TABLE audit (id INTEGER UNIQUE)");
    const auto content = [&](const char16_t* SQL) { return core::VarToStr(connection->SelectValue(SQL)); };
    for (const Case& c : cases)
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (prepared ? ", prepared" : ""));
            // One row a block: rows not yet delivered are in memory only when they were read ahead.
            auto recordSet = Select(c.sql, 1);
            auto& command = static_cast<TSQLiteCommand&>(*recordSet->GetCommand());
            ASSERT_EQ(command.GetParamCount(), int(c.params.size()));
            for (size_t i = 0; i < c.params.size(); ++i)
                command.GetParam(int(i))->SetValue(c.params[i]);
            if (prepared)
                recordSet->Prepare();
            for (int round = 0; round < (prepared ? 2 : 1); ++round) {
                SCOPED_TRACE(round);
                connection->ExecSQL(u"DELETE FROM t; DELETE FROM audit; INSERT INTO t VALUES (1, 'a'), (2, 'b')");
                String rows;
                bool ahead = false;
                const String error = ErrorOf<core::Exception>([&] {
                    if (!c.rows) {
                        command.Execute();
                        return;
                    }
                    recordSet->Open();
                    ahead = command.RowAhead() != nullptr;
                    void* buffer = recordSet->AllocRecBuf();
                    for (recordSet->GetNextRecord(buffer); !recordSet->GetEof(); recordSet->GetNextRecord(buffer)) {
                        String row;
                        for (int i = 1; i <= recordSet->FieldCount(); ++i) {
                            core::Variant value;
                            recordSet->GetFieldAsVariant(i, buffer, value);
                            row += (i > 1 ? u":" : u"") + core::VarToStr(value);
                        }
                        rows += (rows.empty() ? u"" : u",") + row;
                    }
                    recordSet->FreeRecBuf(buffer);
                    recordSet->Close();
                });
                if (!c.error) {
                    EXPECT_EQ(error, u"no exception");
                    if (c.rows) {
                        EXPECT_EQ(rows, c.rows);
                    }
                    EXPECT_EQ(ahead, c.ahead);
                    core::Variant changed;
                    EXPECT_TRUE(command.GetProp(PropRowsChanged, changed));
                    EXPECT_EQ(changed.AsInteger(), c.changed);
                } else {
                    EXPECT_EQ(error, c.error);
                    EXPECT_FALSE(recordSet->Active());
                    EXPECT_NE(command.GetCursorState(), csExecuted);
                }
                EXPECT_EQ(command.StatementsRun(), c.run);
                EXPECT_EQ(content(u"SELECT group_concat(id || ':' || name) FROM (SELECT * FROM t ORDER BY id)"), c.table);
                EXPECT_EQ(content(u"SELECT group_concat(id) FROM (SELECT id FROM audit ORDER BY id)"), c.audit);
            }
        }
}

// A text's count of rows changed is the sum of what each statement changed by itself, counted as a
// text of that statement alone counts it: reads, tables made and transaction statements change
// nothing, wherever they stand, whatever a write before them (in the same text or an earlier one)
// changed. Rows a trigger writes are not counted, only those the statement itself inserts, updates or
// deletes; an insert into a view is carried out by its trigger alone and changes none.
TEST_F(SQLiteRecordSet, OnlyTheStatementsThatWriteCountTheRowsTheyChanged)
{
    struct Case {
        const char16_t* sql;
        bool rows;  // the first statement gives rows
        int changed;
        const char16_t* table;
        const char16_t* audit;
    };
    const Case cases[] = {
        {u"INSERT INTO t VALUES (4, 'd'); SELECT 1", false, 1, u"1:a,2:b,3:c,4:d", u""},
        {u"SELECT 1; INSERT INTO t VALUES (4, 'd')", true, 1, u"1:a,2:b,3:c,4:d", u""},
        {u"INSERT INTO t VALUES (4, 'd'); CREATE TEMP TABLE x (a)", false, 1, u"1:a,2:b,3:c,4:d", u""},
        {u"UPDATE t SET name = name || '!' WHERE id <= 2; SELECT name FROM t", false, 2, u"1:a!,2:b!,3:c", u""},
        {u"CREATE TEMP TABLE x (a); INSERT INTO t VALUES (4, 'd')", false, 1, u"1:a,2:b,3:c,4:d", u""},
        {u"CREATE TEMP TABLE x (a)", false, 0, u"1:a,2:b,3:c", u""},
        {u"SELECT 1; SELECT 2; CREATE TEMP TABLE x (a)", true, 0, u"1:a,2:b,3:c", u""},
        {u"SAVEPOINT s; DELETE FROM t WHERE id = 1; RELEASE s", false, 1, u"2:b,3:c", u""},
        {u"INSERT INTO t VALUES (4, 'd'); UPDATE t SET name = 'z' WHERE id = 9", false, 1, u"1:a,2:b,3:c,4:d", u""},
        {u"INSERT INTO w VALUES (7)", false, 1, u"1:a,2:b,3:c", u"7,7"},
        {u"INSERT INTO w VALUES (7); SELECT 1", false, 1, u"1:a,2:b,3:c", u"7,7"},
        {u"SELECT 1; INSERT INTO w VALUES (7); DELETE FROM t WHERE id = 3", true, 2, u"1:a,2:b", u"7,7"},
        {u"INSERT INTO t VALUES (4, 'd'); INSERT INTO v VALUES (8)", false, 1, u"1:a,2:b,3:c,4:d", u"8"},
        {u"INSERT INTO v VALUES (8); CREATE TEMP TABLE x (a)", false, 0, u"1:a,2:b,3:c", u"8"},
    };
    connection->ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                        u"CREATE TABLE audit (id INTEGER); CREATE TABLE w (id INTEGER);"
                        u"CREATE TRIGGER w_log AFTER INSERT ON w BEGIN "
                        u"INSERT INTO audit VALUES (new.id); INSERT INTO audit VALUES (new.id); END;"
                        u"CREATE VIEW v AS SELECT id FROM audit;"
                        u"CREATE TRIGGER v_insert INSTEAD OF INSERT ON v BEGIN INSERT INTO audit VALUES (new.id); END");
    const auto content = [&](const char16_t* SQL) { return core::VarToStr(connection->SelectValue(SQL)); };
    for (const Case& c : cases)
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(::testing::Message() << core::ToUtf8(c.sql) << (prepared ? ", prepared" : ""));
            connection->ExecSQL(u"DROP TABLE IF EXISTS temp.x");  // SQLite refuses to prepare a table made twice
            auto recordSet = Select(c.sql);
            auto& command = static_cast<TSQLiteCommand&>(*recordSet->GetCommand());
            if (prepared)
                recordSet->Prepare();
            for (int round = 0; round < (prepared ? 2 : 1); ++round) {
                SCOPED_TRACE(round);
                // The last write before the text changed three rows.
                connection->ExecSQL(u"DROP TABLE IF EXISTS temp.x; DELETE FROM t; DELETE FROM audit;"
                                    u"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
                const String error = ErrorOf<core::Exception>([&] {
                    if (c.rows) {
                        recordSet->Open();
                        recordSet->Close();
                    } else {
                        command.Execute();
                    }
                });
                EXPECT_EQ(error, u"no exception");
                core::Variant changed;
                EXPECT_TRUE(command.GetProp(PropRowsChanged, changed));
                EXPECT_EQ(changed.AsInteger(), c.changed);
                EXPECT_EQ(content(u"SELECT group_concat(id || ':' || name) FROM (SELECT * FROM t ORDER BY id)"), c.table);
                EXPECT_EQ(content(u"SELECT group_concat(id) FROM (SELECT id FROM audit ORDER BY id)"), c.audit);
            }
        }
}

// A statement that gives rows but finished at its first step (no row) is not run again by the fetch
// that finds it has no row, whatever changed in between (here its command's AfterExecute adds the
// row it looks for): a write that hands back its rows does not write a second time, a read shows no
// row written after it ran.
TEST_F(SQLiteRecordSet, AStatementThatGaveNoRowIsNotRunAgainByItsFetch)
{
    connection->ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    for (const char16_t* sql : {u"DELETE FROM t WHERE id = 9 RETURNING id", u"SELECT id FROM t WHERE id = 9"})
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(::testing::Message() << core::ToUtf8(sql) << (prepared ? ", prepared" : ""));
            connection->ExecSQL(u"DELETE FROM t");
            auto recordSet = Select(sql, 1);
            if (prepared)
                recordSet->Prepare();
            recordSet->GetCommand()->AfterExecute = [&](bool Ran) {
                if (Ran)
                    connection->ExecSQL(u"INSERT INTO t VALUES (9, 'z')");
            };
            recordSet->Open();
            EXPECT_EQ(recordSet->GetRecordCount(), 0);
            EXPECT_EQ(core::VarToStr(connection->SelectValue(u"SELECT group_concat(id) FROM t")), u"9");
            recordSet->Close();
        }
}

} // namespace
