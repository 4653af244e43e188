// The SQL generator: the statements of every kind, word for word, over an SQLite query, each one
// accepted by SQLite's own parser; parameter names and markers; the failures.
#include "data/access/test/sqlitedataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <vector>

using namespace data;
using namespace data::testing;

namespace {

// Gives each test its own temporary database with three kinds of table: emp has a primary key, log
// has no key but a column that can be compared, and bin has nothing but a BLOB. The second emp row
// has a NULL name, which the tests with name as the key field rely on.
class SQLGenerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConnectWithSchema(connection, file.FileName(),
                          u"CREATE TABLE emp (id INTEGER PRIMARY KEY, name VARCHAR(20), note VARCHAR(20));"
                          u"INSERT INTO emp VALUES (1, 'Ann', NULL);"
                          u"INSERT INTO emp VALUES (2, NULL, 'x');"
                          u"CREATE TABLE log (msg VARCHAR(20), data BLOB);"
                          u"INSERT INTO log VALUES ('m', NULL);"
                          u"CREATE TABLE bin (data BLOB);"
                          u"INSERT INTO bin VALUES (NULL)");
    }

    // The cast is to a reference, so a connection of another kind raises std::bad_cast instead of
    // yielding a null pointer. The connection has to be open, as it is after SetUp.
    TSQLiteConnection& Sqlite() { return dynamic_cast<TSQLiteConnection&>(*connection.GetIConnection()); }

    // Whether SQLite can prepare the text (named markers included).
    bool Prepares(const String& SQL)
    {
        sqlite3_stmt* statement = nullptr;
        // The length is passed in bytes, not characters, hence the factor. Preparing only compiles
        // the statement, so checking a DELETE leaves the rows alone.
        const int rc = sqlite3_prepare16_v2(Sqlite().Handle(), SQL.data(), int(SQL.size() * sizeof(Char)), &statement,
                                            nullptr);
        // Runs on both outcomes: after an error SQLite leaves the statement null, and finalizing
        // null does nothing.
        sqlite3_finalize(statement);
        return rc == SQLITE_OK;
    }

    // Declared before the connection, so it is destroyed after it and the connection is gone
    // before the temporary file is.
    TSQLiteTempDatabase file;
    TSQLiteDAConnection connection;
};

// Joins the names with commas in collection order, which is also the order of the ? markers; an
// empty collection gives an empty string.
String Names(const TDAParams& Params)
{
    String names;
    for (int i = 0; i < Params.Count(); ++i)
        names += (i ? u"," : u"") + Params.Items(i)->Name();
    return names;
}

// One call of GenerateSQL with its expected text and parameter names. The settings function runs
// before the dataset is opened and the edit function after it, so a case can choose the key fields
// first and then change a record.
struct StatementCase {
    const char* label;
    std::function<void(TSQLSettings&)> settings;
    // Moves to the record and edits it; the dataset is open.
    std::function<void(TSQLiteTestDataSet&)> edit;
    TStatementType type;
    bool modifiedOnly;
    bool withParams;
    // From 0 up, this is the number of a statement in a batch and prefixes the names of insert,
    // update and delete parameters: 3 turns Old_id into P_3_Old_id. With -1 there is no prefix.
    int index;
    const char16_t* expected;
    const char16_t* params;
    // False where SQLite's dialect has no such form (empty lists, quoted parameter names).
    bool sqliteAccepts = true;
};

void NoSettings(TSQLSettings&) {}
// Nothing to move: an opened dataset stands on its first record.
void First(TSQLiteTestDataSet&) {}
// Moves to the record whose name is NULL, so with name as the key the condition becomes IS NULL
// and takes no parameter.
void Second(TSQLiteTestDataSet& DataSet) { DataSet.Next(); }
// The change is left unposted, as the generator has to see both the old and the new value. The
// caller ends the edit with Cancel.
void RenameFirst(TSQLiteTestDataSet& DataSet)
{
    DataSet.Edit();
    DataSet.FieldByName(u"name")->SetAsString(u"Bea");
}
// Sets only one of the three fields, so an insert of set values only lists name alone, while a
// full insert lists id and note too.
void AppendNamed(TSQLiteTestDataSet& DataSet)
{
    DataSet.Append();
    DataSet.FieldByName(u"name")->SetAsString(u"Cy");
}
void AppendBlank(TSQLiteTestDataSet& DataSet) { DataSet.Append(); }

TEST_F(SQLGenerator, StatementsWordForWord)
{
    // Old_ marks a value from before the edit, as used in a WHERE condition. With a parameter
    // collection the markers are mostly ?, without one they carry the parameter's name, as in
    // :Old_id. The refresh of a query that has parameters of its own, and the full refresh, use
    // named markers even with a collection.
    const StatementCase cases[] = {
        {"insert", NoSettings, AppendNamed, stInsert, false, true, -1,
         u"INSERT INTO emp\r\n  (id, name, note)\r\nVALUES\r\n  (?, ?, ?)", u"id,name,note"},
        {"insert of set values only", NoSettings, AppendNamed, stInsert, true, true, -1,
         u"INSERT INTO emp\r\n  (name)\r\nVALUES\r\n  (?)", u"name"},
        {"insert with every value null", NoSettings, AppendBlank, stInsert, true, true, -1,
         u"INSERT INTO emp\r\n  ()\r\nVALUES\r\n  ()", u"", false},
        {"update of a changed field", NoSettings, RenameFirst, stUpdate, true, true, -1,
         u"UPDATE emp\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ?", u"name,Old_id"},
        {"update of every field", NoSettings, RenameFirst, stUpdate, false, true, -1,
         u"UPDATE emp\r\nSET\r\n  id = ?, name = ?, note = ?\r\nWHERE\r\n  id = ?", u"id,name,note,Old_id"},
        {"update without a change", NoSettings, First, stUpdate, true, true, -1, u"", u""},
        {"batch statement 3", NoSettings, RenameFirst, stUpdate, true, true, 3,
         u"UPDATE emp\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ?", u"P_3_name,P_3_Old_id"},
        {"delete", NoSettings, First, stDelete, false, true, -1, u"DELETE FROM emp\r\nWHERE\r\n  id = ?", u"Old_id"},
        {"delete without a collection", NoSettings, First, stDelete, false, false, -1,
         u"DELETE FROM emp\r\nWHERE\r\n  id = :Old_id", u""},
        {"update without a collection", NoSettings, RenameFirst, stUpdate, true, false, 2,
         u"UPDATE emp\r\nSET\r\n  name = :P_2_name\r\nWHERE\r\n  id = :P_2_Old_id", u""},
        {"quoted names", [](TSQLSettings& s) { s.QuoteNames = true; }, RenameFirst, stUpdate, true, true, -1,
         u"UPDATE \"emp\"\r\nSET\r\n  \"name\" = ?\r\nWHERE\r\n  \"id\" = ?", u"name,Old_id"},
        {"quoted markers", [](TSQLSettings& s) { s.QuoteNames = true; }, First, stDelete, false, false, -1,
         u"DELETE FROM \"emp\"\r\nWHERE\r\n  \"id\" = :\"Old_id\"", u"", false},
        {"null key", [](TSQLSettings& s) { s.KeyFields = u"name"; }, Second, stDelete, false, true, -1,
         u"DELETE FROM emp\r\nWHERE\r\n  name IS NULL", u""},
        {"two key fields", [](TSQLSettings& s) { s.KeyFields = u"id;name"; }, First, stDelete, false, true, 0,
         u"DELETE FROM emp\r\nWHERE\r\n  id = ? AND name = ?", u"P_0_Old_id,P_0_Old_name"},
        {"lock", NoSettings, First, stLock, false, true, -1, u"", u""},
        {"refresh", NoSettings, First, stRefresh, false, true, 3,
         u"SELECT id AS _0, name AS _1, note AS _2 FROM emp\r\nWHERE\r\n  id = ?", u"id"},
        {"refresh of a query with parameters", [](TSQLSettings& s) { s.ParamCount = 1; }, First, stRefresh, false,
         true, -1, u"SELECT id AS _0, name AS _1, note AS _2 FROM emp\r\nWHERE\r\n  id = :id", u"id"},
        {"full refresh", [](TSQLSettings& s) { s.FullRefresh = true; }, First, stRefresh, false, true, -1,
         u"SELECT id, name, note FROM emp WHERE\r\n  emp.id = :id", u"id"},
        {"quick refresh", NoSettings, First, stRefreshQuick, false, true, -1,
         u"SELECT id, name, note FROM emp WHERE\r\n  id = ?", u"Old_id"},
        {"check for deleted records", NoSettings, First, stRefreshCheckDeleted, false, true, -1,
         u"SELECT id FROM <from> ORDER BY id", u""},
    };
    for (const StatementCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new dataset for each case, so that settings and edits do not carry over to the next
        // one.
        TSQLiteTestDataSet dataSet(connection);
        dataSet.Settings.SQL = u"SELECT id, name, note FROM emp";
        c.settings(dataSet.Settings);
        dataSet.Open();
        c.edit(dataSet);
        TDAParams params;
        const String text =
            dataSet.Service().SQLGenerator()->GenerateSQL(c.type, c.modifiedOnly, c.withParams ? &params : nullptr, c.index);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(Names(params), c.params);
        // An empty text means there is nothing to execute, and the check for deleted records
        // contains the placeholder <from>, which is not SQL yet; neither can be given to SQLite.
        if (!text.empty() && c.sqliteAccepts && c.type != stRefreshCheckDeleted) {
            EXPECT_TRUE(Prepares(text)) << core::ToUtf8(text);
        }
        if (c.withParams) {
            // ParamsInfo runs parallel to the parameters, one entry for each, even when no
            // statement was produced.
            ASSERT_EQ(dataSet.Service().SQLGenerator()->ParamsInfo().Count(), params.Count());
            EXPECT_EQ(params.UpdateCount(), 0);
        }
        // Drops the unposted edit, so the next case finds the rows as SetUp stored them.
        dataSet.Cancel();
    }
}

// A changed name gives two entries in marker order: the new name for SET and the old id for WHERE.
TEST_F(SQLGenerator, ParamsInfoTellsWhereEachValueComesFrom)
{
    TSQLiteTestDataSet dataSet(connection);
    dataSet.Settings.SQL = u"SELECT id, name, note FROM emp";
    dataSet.Open();
    RenameFirst(dataSet);
    TDAParams params;
    TDASQLGenerator& generator = *dataSet.Service().SQLGenerator();
    generator.GenerateSQL(stUpdate, true, &params, 4);
    const TDAParamsInfo& info = generator.ParamsInfo();
    ASSERT_EQ(info.Count(), 2);
    // Compares addresses: the entry points to the dataset's own field object, so it is of use only
    // while the dataset keeps its fields.
    EXPECT_EQ(info.Items(0)->Field, dataSet.FieldByName(u"name"));
    EXPECT_FALSE(info.Items(0)->Old);
    // The batch number passed to GenerateSQL is stored with the entry as well as being part of the
    // parameter name.
    EXPECT_EQ(info.Items(0)->ParamIndex, 4);
    EXPECT_EQ(info.Items(1)->Field, dataSet.FieldByName(u"id"));
    // The key has to be matched with its value from before the edit, or a changed key would not
    // find its record.
    EXPECT_TRUE(info.Items(1)->Old);
    dataSet.Cancel();
}

TEST_F(SQLGenerator, DesignModeComparesANullKeyWithAParameter)
{
    TSQLiteTestDataSet dataSet(connection);
    dataSet.Settings.SQL = u"SELECT id, name, note FROM emp";
    dataSet.Settings.KeyFields = u"name";
    dataSet.Open();
    // Moves to the record with the NULL name. Outside design mode the same delete gives "name IS
    // NULL" and no parameter, as the null key case of the table above shows.
    dataSet.Next();
    TDAParams params;
    TDASQLGenerator& generator = *dataSet.Service().SQLGenerator();
    generator.SetDesignMode(true);
    EXPECT_EQ(generator.GenerateSQL(stDelete, false, &params), u"DELETE FROM emp\r\nWHERE\r\n  name = ?");
    EXPECT_EQ(Names(params), u"Old_name");
}

// A provider whose server takes short parameter names only.
class TShortNameGenerator : public TDASQLGenerator {
public:
    using TDASQLGenerator::TDASQLGenerator;

protected:
    // With a limit of 5, "name" has four characters and is kept, while "Old_id" has six and is
    // replaced.
    int MaxParamNameLength() const override { return 5; }
};

TEST_F(SQLGenerator, ALongParameterNameBecomesTheFieldNumber)
{
    TSQLiteTestDataSet dataSet(connection);
    dataSet.Settings.SQL = u"SELECT id, name, note FROM emp";
    dataSet.Open();
    TSQLiteDADataSetService& service = dataSet.Service();
    // Ownership of the generator moves to the service, and the generator gets a plain pointer back
    // to it. It is installed before the first statement is generated, so that the text below comes
    // from it.
    service.SetSQLGenerator(std::make_unique<TShortNameGenerator>(&service));
    RenameFirst(dataSet);
    TDAParams params;
    EXPECT_EQ(service.SQLGenerator()->GenerateSQL(stUpdate, true, &params, -1),
              u"UPDATE emp\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ?");
    // "name" fits; "Old_id" does not and becomes the field number.
    EXPECT_EQ(Names(params), u"name,Old_1");
    dataSet.Cancel();
}

TEST_F(SQLGenerator, WithoutAKeyEveryComparableDataFieldIsTheCondition)
{
    TSQLiteTestDataSet dataSet(connection);
    // The log table has no key to identify a record, so its data fields have to do it. The BLOB
    // column is left out, which leaves msg as the whole condition.
    dataSet.Settings.SQL = u"SELECT msg, data FROM log";
    dataSet.Open();
    TDAParams params;
    EXPECT_EQ(dataSet.Service().SQLGenerator()->GenerateSQL(stDelete, false, &params),
              u"DELETE FROM log\r\nWHERE\r\n  msg = ?");
    EXPECT_EQ(Names(params), u"Old_msg");
}

TEST_F(SQLGenerator, FailuresCloseTheTargetCollection)
{
    TSQLiteTestDataSet blobs(connection);
    blobs.Settings.SQL = u"SELECT data FROM bin";
    blobs.Open();
    TDAParams params;
    // Left over from an earlier use: the count of 0 below shows that the collection is emptied
    // even when generating fails.
    params.CreateParam(ftInteger, u"stale", ptInput);
    TDASQLGenerator& generator = *blobs.Service().SQLGenerator();
    // The only column of bin is a BLOB, so there is neither a key nor a field that could be
    // compared.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { generator.GenerateSQL(stDelete, false, &params); }),
              u"Key fields not found");
    // An update left open by the exception would show up here as a count above 0.
    EXPECT_EQ(params.UpdateCount(), 0);
    EXPECT_EQ(params.Count(), 0);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { generator.GenerateSQL(stQuery, false, &params); }), u"Bad statement type");
    EXPECT_EQ(params.UpdateCount(), 0);

    // The table info added below gets no name, and the generator refuses it with an error rather
    // than writing a statement without a table.
    TCRTablesInfo tables(NewTableInfo<TCRTableInfo>);
    TKeyAndDataFields fields;
    EXPECT_EQ(ErrorOf<EDatabaseError>(
                  [&] { generator.GenerateSQLforUpdTable(tables.Add(), fields, stInsert, false, &params); }),
              u"TableInfo name must be provided");
}

TEST_F(SQLGenerator, TableAndValueSelects)
{
    TSQLiteTestDataSet dataSet(connection);
    dataSet.Settings.SQL = u"SELECT id FROM emp";
    dataSet.Open();
    TDASQLGenerator& generator = *dataSet.Service().SQLGenerator();
    // The order fields are trimmed. Lines end in a lone \r here, unlike the \r\n of the other
    // statements, and a blank order leaves just the two line ends.
    EXPECT_EQ(generator.GenerateTableSQL(u"Emp", u" Name "), u"SELECT * FROM Emp\rORDER BY Name\r");
    EXPECT_EQ(generator.GenerateTableSQL(u"T", u"   "), u"SELECT * FROM T\r\r");
    // The setting is changed after Open and still takes effect, because it is read when the text
    // is generated.
    dataSet.Settings.QuoteNames = true;
    EXPECT_EQ(generator.GenerateTableSQL(u"T", u""), u"SELECT * FROM \"T\"\r\r");
    EXPECT_EQ(generator.GenerateSelectValues(u"1, 'a'"), u"SELECT 1, 'a'");
}

TEST_F(SQLGenerator, NoUpdatingTableNoStatement)
{
    TSQLiteTestDataSet dataSet(connection);
    // A select without a FROM has no table to update, hence the index of -1. The generator then
    // returns an empty text for each kind, even for delete, where a table without usable key
    // fields raises an error.
    dataSet.Settings.SQL = u"SELECT 1 AS one";
    dataSet.Open();
    EXPECT_EQ(dataSet.Service().UpdatingTableInfoIdx(), -1);
    TDAParams params;
    for (TStatementType type : {stInsert, stUpdate, stDelete, stRefresh})
        EXPECT_EQ(dataSet.Service().SQLGenerator()->GenerateSQL(type, false, &params), u"");
}

} // namespace
