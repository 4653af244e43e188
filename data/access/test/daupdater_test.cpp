// The SQL dataset's updater: generated and user statements read back from an SQLite file, batches of
// cached updates, refreshes, failed applies that keep every change; locks and failed commits on the
// scripted server, whose log shows each statement; the update object.
#include "core/convert.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/test/linebreaks.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/sqliteservice.h"
#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"
#include "data/storage/blob.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;
using data::test::AddField;

namespace {

TDADataSetUpdater& UpdaterOf(TCustomDADataSet& DataSet)
{
    DataSet.CheckDataSetService();
    return dynamic_cast<TDADataSetUpdater&>(*DataSet.DataSetService()->Updater());
}

// What BeforeUpdateExecute saw: statement types and parameter names per execution.
struct Execution {
    TStatementTypes Types;
    std::vector<String> Params;
};

class SQLiteUpdates : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE emp (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, qty INT);"
                    u"CREATE UNIQUE INDEX emp_name ON emp (name);"
                    u"INSERT INTO emp VALUES (1, 'Ann', 10), (2, 'Bob', 20), (3, 'Cid', 30)");
        Prepare(dataset, u"Emps", u"SELECT id, name, qty FROM emp");
    }

    // A dataset of the connection under test, keyed by its id column.
    void Prepare(TSQLiteDADataSet& DataSet, StringView Name, StringView SQL)
    {
        DataSet.SetName(Name);
        DataSet.SetConnection(&connection);
        DataSet.SQL().SetText(SQL);
        DataSet.SetKeyFields(u"id");
    }

    // The table as the file holds it: "id:name:qty" rows in id order, joined by ",".
    String FileRows()
    {
        return core::VarToStr(FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name || ':' || "
                                        u"ifnull(qty, '-') AS r FROM emp ORDER BY id)"));
    }

    // The rows of a table of ids and names as the file holds them: "id:name" in id order, joined by ",".
    String IdNameRows(StringView Table)
    {
        return core::VarToStr(FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name AS r FROM " +
                                        String(Table) + u" ORDER BY id)"));
    }

    // Appends a record named "new", with the id given (none for 0), and renames it "edited" in a
    // second post. Returns the key the record showed after its insert.
    static int InsertThenEdit(TSQLiteDADataSet& DataSet, int Id)
    {
        DataSet.Append();
        if (Id)
            DataSet.FieldByName(u"id")->SetAsInteger(Id);
        DataSet.FieldByName(u"name")->SetAsString(u"new");
        DataSet.Post();
        const int key = DataSet.FieldByName(u"id")->AsInteger();
        DataSet.Edit();
        DataSet.FieldByName(u"name")->SetAsString(u"edited");
        DataSet.Post();
        return key;
    }

    void Record(std::vector<Execution>& Log)
    {
        dataset.BeforeUpdateExecute = [&Log](TDataSet&, TStatementTypes Types, TDAParams* Params) {
            Execution e{Types, {}};
            for (int i = 0; i < Params->Count(); ++i)
                e.Params.push_back(Params->Items(i)->Name());
            Log.push_back(e);
        };
    }

    void Append(StringView Name)
    {
        dataset.Append();
        dataset.FieldByName(u"name")->SetAsString(Name);
        dataset.Post();
    }

    void Edit(int Id, StringView Name)
    {
        ASSERT_TRUE(dataset.Locate(u"id", Variant(Id), {}));
        dataset.Edit();
        dataset.FieldByName(u"name")->SetAsString(Name);
        dataset.Post();
    }

    TSQLiteDADataSet dataset;
};

} // namespace

TEST_F(SQLiteUpdates, GeneratedStatementsReachTheFile)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        const char16_t* rows;
    };
    const std::vector<Case> cases = {
        {"update", [&] { Edit(2, u"Bea"); }, u"1:Ann:10,2:Bea:20,3:Cid:30"},
        {"insert",
         [&] {
             // The identity column is the database's to fill.
             dataset.Append();
             dataset.FieldByName(u"name")->SetAsString(u"Dan");
             dataset.Post();
         },
         u"1:Ann:10,2:Bea:20,3:Cid:30,4:Dan:-"},
        {"delete",
         [&] {
             ASSERT_TRUE(dataset.Locate(u"id", Variant(1), {}));
             dataset.Delete();
         },
         u"2:Bea:20,3:Cid:30,4:Dan:-"},
    };
    dataset.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(FileRows(), c.rows);
        EXPECT_EQ(dataset.RowsAffected(), 1);
    }
}

TEST_F(SQLiteUpdates, ThreeCachedUpdatesRunAsOneBatch)
{
    std::vector<Execution> log;
    Record(log);
    dataset.SetCachedUpdates(true);
    dataset.Options().SetUpdateBatchSize(3);
    dataset.Open();
    Edit(1, u"A");
    Edit(2, u"B");
    Edit(3, u"C");
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:30");
    dataset.ApplyUpdates();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Types, TStatementTypes{stBatchUpdate});
    EXPECT_EQ(log[0].Params, (std::vector<String>{u"P_0_name", u"P_0_Old_id", u"P_1_name", u"P_1_Old_id", u"P_2_name",
                                                  u"P_2_Old_id"}));
    const String text = TDBAccessUtils::GetSQL(UpdaterOf(dataset).UpdateQuery())->Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), u';'), 3) << core::ToUtf8(text);
    EXPECT_NE(text.find(u";\r\nUPDATE"), String::npos);
    EXPECT_EQ(FileRows(), u"1:A:10,2:B:20,3:C:30");
    dataset.CommitUpdates();
    EXPECT_FALSE(dataset.UpdatesPending());
}

// Statements of the user's in one batch, each change's parameters renamed for its place in it: every
// marker of a name binds that change's value, also a name written twice in one statement, a name that
// begins another, quoted names; a marker inside a literal or a comment is text.
TEST_F(SQLiteUpdates, UserStatementsInABatchBindEachMarkerToItsChangesValue)
{
    struct Case {
        const char* what;
        const char16_t* update;
        const char16_t* insert;
        const char16_t* rows;
    };
    const Case cases[] = {
        {"a name twice in a statement", u"UPDATE bt SET v = :v, vv = :v || :vv WHERE id = :OLD_id AND :v = :v",
         u"INSERT INTO bt (id, v, vv) VALUES (:id, :v, :v || :vv)", u"1|c|ccc|x,2|d|ddd|y,3|e|eee|"},
        {"a name twice beside a generated insert", u"UPDATE bt SET v = :v, vv = :v || :vv WHERE id = :OLD_id", u"",
         u"1|c|ccc|x,2|d|ddd|y,3|e|ee|"},
        {"a name twice across the statements of a text",
         u"UPDATE bt SET v = :v WHERE id = :OLD_id;\r\nUPDATE bt SET vv = :v || :vv WHERE id = :OLD_id",
         u"INSERT INTO bt (id, v) VALUES (:id, :v); UPDATE bt SET vv = :v || :vv WHERE id = :id",
         u"1|c|ccc|x,2|d|ddd|y,3|e|eee|"},
        {"a name that begins another", u"UPDATE bt SET v = :vv, vv = :v WHERE id = :OLD_id AND :OLD_vv <> :OLD_v",
         u"INSERT INTO bt (id, vv, v) VALUES (:id, :v, :vv)", u"1|cc|c|x,2|dd|d|y,3|ee|e|"},
        {"names in a literal and in comments",
         u"UPDATE bt SET v = ':v' || :v, /* :vv */ vv = :vv -- :v\r\nWHERE id = :OLD_id",
         u"INSERT INTO bt (id, v, vv) VALUES (:id, /* :v */ ':vv' || :v, :vv) -- :id",
         u"1|:vc|cc|x,2|:vd|dd|y,3|:vve|ee|"},
        {"quoted names",
         u"UPDATE bt SET v = :\"v\", vv = :\"v\" || :vv, \"a b\" = :\"a b\" || :\"v\" WHERE id = :\"OLD_id\"",
         u"INSERT INTO bt (id, v, vv, \"a b\") VALUES (:\"id\", :v, :\"vv\", :\"a b\" || :\"v\")",
         u"1|c|ccc|xc,2|d|ddd|yd,3|e|ee|"},
    };
    dataset.SQL().SetText(u"SELECT id, v, vv, \"a b\" FROM bt");
    dataset.SetCachedUpdates(true);
    dataset.Options().SetUpdateBatchSize(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DROP TABLE IF EXISTS bt;"
                      u"CREATE TABLE bt (id INTEGER PRIMARY KEY, v TEXT, vv TEXT, \"a b\" TEXT);"
                      u"INSERT INTO bt VALUES (1, 'a', 'aa', 'x'), (2, 'b', 'bb', 'y')");
        dataset.SQLUpdate().SetText(c.update);
        dataset.SQLInsert().SetText(c.insert);
        dataset.Open();
        for (const auto& [id, v] : {std::pair{1, u"c"}, {2, u"d"}}) {
            ASSERT_TRUE(dataset.Locate(u"id", Variant(id), {}));
            dataset.Edit();
            dataset.FieldByName(u"v")->SetAsString(v);
            dataset.FieldByName(u"vv")->SetAsString(String(v) + v);
            dataset.Post();
        }
        dataset.Append();
        dataset.FieldByName(u"id")->SetAsInteger(3);
        dataset.FieldByName(u"v")->SetAsString(u"e");
        dataset.FieldByName(u"vv")->SetAsString(u"ee");
        dataset.Post();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { dataset.ApplyUpdates(); }), u"no exception");
        EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || '|' || v || '|' || vv || "
                                           u"'|' || ifnull(\"a b\", '') AS r FROM bt ORDER BY id)")),
                  c.rows);
        dataset.Close();
    }
}

TEST_F(SQLiteUpdates, RefreshAfterInsertBringsTheIdentityValue)
{
    dataset.SetRefreshOptions({roAfterInsert});
    dataset.SQLRefresh().SetText(u"WHERE id = last_insert_rowid()");
    dataset.Open();
    dataset.Append();
    dataset.FieldByName(u"name")->SetAsString(u"Eve");
    dataset.Post();
    EXPECT_EQ(dataset.FieldByName(u"id")->AsInteger(), 4);
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:30,4:Eve:-");
}

// A new record keeps the key its insert gave its own table: a key SQLite does not assign (DESC, a
// table without row ids) stays as the caller gave it, and the row id of another table (written by an
// insert object, or earlier) is never taken. The next edit then reaches the new row and no other.
TEST_F(SQLiteUpdates, ANewRecordKeepsTheKeyOfItsOwnRow)
{
    other.ExecSQL(u"CREATE TABLE kd (id INTEGER PRIMARY KEY DESC, name TEXT);"
                  u"INSERT INTO kd VALUES (3, 'c'), (7, 'g');"  // row ids 1 and 2
                  u"CREATE TABLE kw (id INTEGER PRIMARY KEY, name TEXT) WITHOUT ROWID;"
                  u"INSERT INTO kw VALUES (4, 'd'), (8, 'h');"
                  u"CREATE TABLE audit (id INTEGER PRIMARY KEY, what TEXT)");
    TCustomDAUpdateSQL update;
    TCustomDASQL insertAndAudit;
    insertAndAudit.SetConnection(&connection);
    insertAndAudit.SQL().SetText(u"INSERT INTO emp (name) VALUES (:name); INSERT INTO audit (what) VALUES ('added')");
    update.SetInsertObject(&insertAndAudit);
    struct Case {
        const char* what;
        const char16_t* table;
        int id;  // the key the caller gives, 0 for none
        bool insertObject;
        int key;
        const char16_t* rows;
    };
    const Case cases[] = {
        {"INTEGER PRIMARY KEY DESC", u"kd", 9, false, 9, u"3:c,7:g,9:edited"},
        {"WITHOUT ROWID", u"kw", 9, false, 9, u"4:d,8:h,9:edited"},
        {"an insert object that writes another table last", u"emp", 0, true, 4, u"1:Ann,2:Bob,3:Cid,4:edited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The connection's last row id is 4 of another table, or the audit row's 1.
        connection.ExecSQL(u"INSERT INTO audit (id, what) VALUES (4, 'x'); DELETE FROM audit");
        TSQLiteDADataSet keyed;
        Prepare(keyed, u"Keyed", u"SELECT id, name FROM " + String(c.table));
        if (c.insertObject) {
            keyed.SetUpdateObject(&update);
            keyed.Options().SetStrictUpdate(false);  // the object's two statements change two rows
        }
        keyed.Open();
        EXPECT_EQ(InsertThenEdit(keyed, c.id), c.key);
        EXPECT_EQ(IdNameRows(c.table), c.rows);
    }
}

// In disconnected mode the connection closes once the insert has run, and an AfterUpdateExecute
// handler may run a statement of its own on the connection: the record keeps the key of its row
// either way, so that its next edit reaches that row.
TEST_F(SQLiteUpdates, AKeyTheDatabaseAssignsSurvivesTheEndOfTheConnectionsUse)
{
    struct Case {
        const char* what;
        bool disconnected;
        bool writingHandler;
    };
    const Case cases[] = {
        {"disconnected mode", true, false},
        {"a handler that writes", false, true},
        {"both", true, true},
    };
    int id = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connection.Options().SetDisconnectedMode(c.disconnected);
        dataset.AfterUpdateExecute = nullptr;
        if (c.writingHandler)
            dataset.AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stInsert))
                    connection.ExecSQL(u"UPDATE emp SET qty = qty + 1 WHERE id = 1");
            };
        dataset.Open();
        Append(u"New");
        EXPECT_EQ(dataset.FieldByName(u"id")->AsInteger(), ++id);
        dataset.Edit();
        dataset.FieldByName(u"name")->SetAsString(u"Edited" + core::IntToStr(id));
        dataset.Post();
        EXPECT_EQ(core::VarToStr(FileValue(u"SELECT name FROM emp WHERE id = " + core::IntToStr(id))),
                  u"Edited" + core::IntToStr(id));
        dataset.Close();
    }
    EXPECT_EQ(FileValue(u"SELECT count(*) FROM emp").AsInteger(), 6);
}

// An AFTER INSERT trigger that adds a row to the same table: the record keeps the key its caller
// gave, or takes that of the row its own insert added, never the trigger's. Its edit and its delete
// reach its own row.
TEST_F(SQLiteUpdates, ATriggersInsertIsNotTheNewRecordsRow)
{
    other.ExecSQL(u"CREATE TABLE tr (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
                  u"CREATE TRIGGER tr_copy AFTER INSERT ON tr WHEN NEW.name NOT LIKE 'copy%' "
                  u"BEGIN INSERT INTO tr (name) VALUES ('copy'); END");
    struct Case {
        const char* what;
        int id;  // the key the caller gives, 0 for none
        int key;
        const char16_t* edited;
        const char16_t* deleted;
    };
    const Case cases[] = {
        {"a key the caller gives", 100, 100, u"100:edited,101:copy", u"101:copy"},
        {"a key the database assigns", 0, 102, u"101:copy,102:edited,103:copy", u"101:copy,103:copy"},
    };
    TSQLiteDADataSet rows;
    Prepare(rows, u"Rows", u"SELECT id, name FROM tr");
    rows.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InsertThenEdit(rows, c.id), c.key);
        EXPECT_EQ(IdNameRows(u"tr"), c.edited);
        rows.Delete();
        EXPECT_EQ(IdNameRows(u"tr"), c.deleted);
    }
}

// A table named in quotes of any kind the provider reads (double quotes with a doubled one inside,
// brackets, back quotes), or with its schema: posts, edits, deletes and refreshes reach its rows, and
// its INTEGER PRIMARY KEY is still the row id, so a new record shows the key SQLite gave it.
TEST_F(SQLiteUpdates, ATableNamedInAnyQuotingIsWrittenAndKnowsItsIdentity)
{
    struct Case {
        const char16_t* select;  // the name as the statement gives it
        const char16_t* table;   // the same table in double quotes
    };
    const Case cases[] = {
        {u"\"emp\"", u"emp"},
        {u"main.emp", u"emp"},
        {u"main.\"emp\"", u"emp"},
        {u"[Key Table]", u"\"Key Table\""},
        {u"`Key Table`", u"\"Key Table\""},
        {u"main.[Key Table]", u"\"Key Table\""},
        {u"[main].`Key Table`", u"\"Key Table\""},
        {u"[R&D]", u"\"R&D\""},
        {u"[x:y]", u"\"x:y\""},
        {u"[a.b]", u"\"a.b\""},
        {u"\"a\"\"b\"", u"\"a\"\"b\""},
        {u"`a``b`", u"\"a`b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.select));
        const String table = c.table;
        other.ExecSQL(u"DROP TABLE IF EXISTS " + table + u"; CREATE TABLE " + table +
                      u" (id INTEGER PRIMARY KEY, name TEXT, qty INT); INSERT INTO " + table + u" VALUES (7, 'Ann', 1)");
        auto fileValue = [&](StringView Column) {
            return core::VarToStr(FileValue(u"SELECT ifnull(max(" + String(Column) + u"), '-') FROM " + table +
                                            u" WHERE id = 8"));
        };
        TSQLiteDADataSet rows;
        Prepare(rows, u"Rows", u"SELECT id, name, qty FROM " + String(c.select));
        rows.Open();
        const TCRFieldDesc* identity = TDBAccessUtils::GetIdentityField(&rows);
        ASSERT_NE(identity, nullptr);
        EXPECT_EQ(identity->Name, u"id");

        rows.Append();
        rows.FieldByName(u"name")->SetAsString(u"new");
        rows.Post();
        EXPECT_EQ(rows.FieldByName(u"id")->AsInteger(), 8);
        EXPECT_EQ(fileValue(u"name"), u"new");

        rows.Edit();
        rows.FieldByName(u"qty")->SetAsInteger(5);
        rows.Post();
        EXPECT_EQ(fileValue(u"qty"), u"5");

        other.ExecSQL(u"UPDATE " + table + u" SET name = 'changed' WHERE id = 8");
        rows.RefreshRecord();
        EXPECT_EQ(rows.FieldByName(u"name")->AsString(), u"changed");

        rows.Delete();
        EXPECT_EQ(fileValue(u"id"), u"-");
        rows.Close();
    }
}

// Cached inserts whose keys the database assigns, applied in batches of 10: each record gets its
// row's key, so that a later edit of it reaches its row.
TEST_F(SQLiteUpdates, KeysTheDatabaseAssignsComeBackFromABatch)
{
    std::vector<Execution> log;
    Record(log);
    dataset.SetCachedUpdates(true);
    dataset.Options().SetUpdateBatchSize(10);
    dataset.Open();
    Edit(1, u"A");
    for (const char16_t* name : {u"Dan", u"Eve", u"Fay"})
        Append(name);
    Edit(2, u"B");
    dataset.ApplyUpdates();
    dataset.CommitUpdates();
    // The update of Ann goes with Dan's insert; Eve and Fay each end a batch; Bob's update is the last.
    EXPECT_EQ(log.size(), 4u);
    for (const auto& [name, id] : {std::pair{u"Dan", 4}, {u"Eve", 5}, {u"Fay", 6}}) {
        ASSERT_TRUE(dataset.Locate(u"name", Variant(name), {}));
        EXPECT_EQ(dataset.FieldByName(u"id")->AsInteger(), id);
    }
    ASSERT_TRUE(dataset.Locate(u"name", Variant(u"Eve"), {}));
    dataset.Edit();
    dataset.FieldByName(u"name")->SetAsString(u"Eva");
    dataset.Post();
    dataset.ApplyUpdates();
    EXPECT_EQ(FileRows(), u"1:A:10,2:B:20,3:Cid:30,4:Dan:-,5:Eva:-,6:Fay:-");
}

// Rows written on the connection while the dataset still has rows to fetch: the cursor delivers the
// rows its statement found, so a posted record is in the dataset once.
TEST_F(SQLiteUpdates, ARecordPostedBeforeTheRestIsFetchedShowsOnce)
{
    struct Case {
        const char* what;
        std::function<void()> write;
        const char16_t* names;
    };
    const std::vector<Case> cases = {
        {"a post", [&] { Append(u"Dan"); }, u"Ann,Dan,Bob,Cid"},
        {"a statement of the connection", [&] { connection.ExecSQL(u"INSERT INTO emp (name) VALUES ('Dan')"); },
         u"Ann,Bob,Cid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM emp WHERE id > 3");
        dataset.SetFetchRows(1);
        dataset.Open();
        c.write();
        dataset.Last();
        String names;
        for (dataset.First(); !dataset.Eof(); dataset.Next())
            names += (names.empty() ? u"" : u",") + dataset.FieldByName(u"name")->AsString();
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(FileValue(u"SELECT count(*) FROM emp").AsInteger(), 4);
        dataset.Close();
    }
}

// A select-list comparison IS [NOT] DISTINCT FROM leaves the statement's table the one to update.
TEST_F(SQLiteUpdates, AComparisonWithDistinctFromKeepsTheUpdatingTable)
{
    dataset.SQL().SetText(u"SELECT id, name, qty, name IS NOT DISTINCT FROM 'Bob' AS bob FROM emp");
    dataset.Open();
    EXPECT_EQ(dataset.PSGetTableName(), u"emp");
    Edit(2, u"Bea");
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bea:20,3:Cid:30");
    // The quick refresh reads the statement's own FROM clause.
    other.ExecSQL(u"DELETE FROM emp WHERE id = 1");
    dataset.RefreshQuick(true);
    EXPECT_EQ(dataset.RecordCount(), 2);
    EXPECT_FALSE(dataset.Locate(u"id", Variant(1), {}));
}

// A literal in the dataset's own insert, update, delete or refresh statement reaches SQLite with the
// line break it holds, whichever it is: each statement shows what SQLite read of it.
TEST_F(SQLiteUpdates, LineBreaksInsideLiteralsOfTheStatementsReachTheDatabaseAsWritten)
{
    struct Road {
        const char* name;
        // Sets the statement with Literal in it, makes the dataset run it and gives back the hex
        // digits of the literal as SQLite read it.
        std::function<String(TSQLiteDADataSet&, const String& Literal, const String& Hex)> run;
    };
    const Road roads[] = {
        {"insert", [&](TSQLiteDADataSet& DataSet, const String& Literal, const String&) {
             DataSet.SQLInsert().SetText(u"INSERT INTO emp (id, name, qty)\nVALUES (:id, " + Literal + u", :qty)");
             DataSet.Append();
             DataSet.FieldByName(u"id")->SetAsInteger(9);
             DataSet.FieldByName(u"name")->SetAsString(u"new");
             DataSet.Post();
             return core::VarToStr(FileValue(u"SELECT hex(name) FROM emp WHERE id = 9"));
         }},
        {"update", [&](TSQLiteDADataSet& DataSet, const String& Literal, const String&) {
             DataSet.SQLUpdate().SetText(u"UPDATE emp SET name = " + Literal + u"\nWHERE id = :OLD_id");
             EXPECT_TRUE(DataSet.Locate(u"id", Variant(2), {}));
             DataSet.Edit();
             DataSet.FieldByName(u"qty")->SetAsInteger(21);
             DataSet.Post();
             return core::VarToStr(FileValue(u"SELECT hex(name) FROM emp WHERE id = 2"));
         }},
        {"delete", [&](TSQLiteDADataSet& DataSet, const String& Literal, const String& Hex) {
             // The row goes only when SQLite read the literal's bytes as they were written.
             DataSet.SQLDelete().SetText(u"DELETE FROM emp\nWHERE id = :OLD_id AND hex(" + Literal + u") = '" + Hex +
                                         u"'");
             EXPECT_TRUE(DataSet.Locate(u"id", Variant(2), {}));
             try {
                 DataSet.Delete();
             } catch (const core::Exception&) {
                 // Refused for a row not found: the literal differed.
             }
             return FileValue(u"SELECT count(*) FROM emp WHERE id = 2").AsInt64() == 0 ? Hex : String(u"row kept");
         }},
        {"refresh", [&](TSQLiteDADataSet& DataSet, const String& Literal, const String&) {
             DataSet.SQLRefresh().SetText(u"SELECT id, hex(" + Literal + u") AS name, qty FROM emp\nWHERE id = :id");
             EXPECT_TRUE(DataSet.Locate(u"id", Variant(2), {}));
             DataSet.RefreshRecord();
             return DataSet.FieldByName(u"name")->AsString();
         }},
    };
    for (const Road& road : roads) {
        for (const LineBreak& b : LineBreaks) {
            SCOPED_TRACE(std::string(road.name) + ", " + b.name);
            other.ExecSQL(u"DELETE FROM emp; INSERT INTO emp VALUES (1, 'Ann', 10), (2, 'Bob', 20)");
            TSQLiteDADataSet rows;
            Prepare(rows, u"Rows", u"SELECT id, name, qty FROM emp");
            rows.Open();
            const String hex = u"61" + String(b.hex) + u"62";
            EXPECT_EQ(road.run(rows, u"'a" + String(b.text) + u"b'", hex), hex);
        }
    }
}

// A statement that hands back rows gives the returned values in its first row: what the server
// made of the record (a trigger, a default, an expression) shows without a refresh.
TEST_F(SQLiteUpdates, ValuesReturnedAsARowComeBackIntoTheRecord)
{
    dataset.SQLInsert().SetText(u"INSERT INTO emp (name, qty) VALUES (upper(:name), :qty * 2) RETURNING id, name, qty");
    dataset.SQLUpdate().SetText(u"UPDATE emp SET name = :name || '?' WHERE id = :OLD_id RETURNING id, name, qty");
    dataset.Options().SetReturnParams(true);
    dataset.Open();
    dataset.Append();
    dataset.FieldByName(u"name")->SetAsString(u"eve");
    dataset.FieldByName(u"qty")->SetAsInteger(7);
    dataset.Post();
    EXPECT_EQ(dataset.FieldByName(u"id")->AsInteger(), 4);
    EXPECT_EQ(dataset.FieldByName(u"name")->AsString(), u"EVE");
    EXPECT_EQ(dataset.FieldByName(u"qty")->AsInteger(), 14);
    Edit(2, u"Bea");
    EXPECT_EQ(dataset.FieldByName(u"name")->AsString(), u"Bea?");
    EXPECT_EQ(dataset.FieldByName(u"qty")->AsInteger(), 20);
    // Each statement ran once.
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bea?:20,3:Cid:30,4:EVE:14");
}

TEST_F(SQLiteUpdates, UpdateAllFieldsAndReturnParams)
{
    struct Case {
        bool allFields;
        bool returnParams;
        std::vector<String> params;
        const char16_t* shown;
    };
    const Case cases[] = {
        {false, false, {u"name", u"Old_id"}, u"Zed"},
        {true, false, {u"id", u"name", u"qty", u"Old_id"}, u"Zed"},
        {false, true, {u"name", u"Old_id"}, u"Zed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.allFields << c.returnParams);
        std::vector<Execution> log;
        dataset.BeforeUpdateExecute = [&log](TDataSet&, TStatementTypes Types, TDAParams* Params) {
            Execution e{Types, {}};
            for (int i = 0; i < Params->Count(); ++i) {
                e.Params.push_back(Params->Items(i)->Name());
                if (Params->Items(i)->Name() == u"name")
                    Params->Items(i)->SetValue(Params->Items(i)->AsString() + u"!");
            }
            log.push_back(e);
        };
        dataset.Options().SetUpdateAllFields(c.allFields);
        dataset.Options().SetReturnParams(c.returnParams);
        dataset.Open();
        Edit(1, u"Zed");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].Params, c.params);
        EXPECT_EQ(dataset.FieldByName(u"name")->AsString(), c.shown);
        EXPECT_EQ(FileRows(), u"1:Zed!:10,2:Bob:20,3:Cid:30");
        dataset.Close();
        other.ExecSQL(u"UPDATE emp SET name = 'Ann' WHERE id = 1");
    }
}

// The two unit switches of the base SQL, off at start-up: a refresh condition goes to the final SQL
// and a change of SQL forgets the saved base, unless they are on.
TEST_F(SQLiteUpdates, BaseSQLSwitches)
{
    struct SwitchesOff {
        ~SwitchesOff() { RefreshWhereOnBaseSQL = KeepBaseSQLOnSQLChange = false; }
    } restore;
    EXPECT_FALSE(RefreshWhereOnBaseSQL);
    EXPECT_FALSE(KeepBaseSQLOnSQLChange);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        RefreshWhereOnBaseSQL = on;
        KeepBaseSQLOnSQLChange = on;
        dataset.SQL().SetText(u"SELECT id, name, qty FROM emp");
        dataset.SQLRefresh().SetText(u"WHERE id = :id");
        dataset.AddWhere(u"qty > 10");
        const String refresh = UpdaterOf(dataset).GetUserSQL(stRefresh);
        EXPECT_NE(refresh.find(u"id = :id"), String::npos) << core::ToUtf8(refresh);
        EXPECT_EQ(refresh.find(u"qty > 10") == String::npos, on) << core::ToUtf8(refresh);

        ASSERT_TRUE(dataset.SQLSaved());
        dataset.SQL().SetText(u"SELECT id FROM emp");
        EXPECT_EQ(dataset.SQLSaved(), on);
        dataset.RestoreSQL();
        EXPECT_EQ(core::Trim(dataset.SQL().Text()), on ? u"SELECT id, name, qty FROM emp" : u"SELECT id FROM emp");
    }
}

TEST_F(SQLiteUpdates, ParametersNameFieldsOldValuesAndFieldNumbers)
{
    dataset.SQL().SetText(u"SELECT id, name, qty, 0 AS OLD_qty FROM emp");
    dataset.Open();
    struct Case {
        const char16_t* param;
        const char16_t* field;
        bool old;
        int fieldNo;
    };
    const Case cases[] = {
        {u"name", u"name", false, -1},  {u"OLD_name", u"name", true, -1}, {u"old_id", u"id", true, -1},
        {u"OLD_qty", u"OLD_qty", false, -1}, {u"2", u"name", false, 2},    {u"x9", nullptr, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.param));
        String name = c.param;
        bool old = true;
        int fieldNo = 0;
        TField* field = UpdaterOf(dataset).GetFieldForParam(name, old, fieldNo);
        EXPECT_EQ(field ? field->FieldName() : String(u"-"), c.field ? String(c.field) : String(u"-"));
        EXPECT_EQ(old, c.old);
        EXPECT_EQ(fieldNo, c.fieldNo);
    }
}

TEST_F(SQLiteUpdates, UserStatementsWithOldValuesAndMacros)
{
    dataset.SQLUpdate().SetText(u"UPDATE &tab SET id = :id, name = :name WHERE id = :OLD_id");
    dataset.MacroByName(u"tab")->SetValue(u"emp");
    dataset.Open();
    ASSERT_TRUE(dataset.Locate(u"id", Variant(2), {}));
    dataset.Edit();
    dataset.FieldByName(u"id")->SetAsInteger(20);
    dataset.FieldByName(u"name")->SetAsString(u"Bo");
    dataset.Post();
    EXPECT_EQ(FileRows(), u"1:Ann:10,3:Cid:30,20:Bo:20");

    dataset.SQLDelete().SetText(u"DELETE FROM emp WHERE id = :nope");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset.Delete(); }), u"Not found field corresponding parameter nope");
    EXPECT_EQ(FileRows(), u"1:Ann:10,3:Cid:30,20:Bo:20");
}

namespace {

// A provider's quick refresh reads the rows changed since the last read; this one reads them all.
class TAllRowsGenerator : public TDASQLGenerator {
public:
    using TDASQLGenerator::TDASQLGenerator;

protected:
    void GenerateRefreshQuick(TKeyAndDataFields&) override { FHeaderSB = FDataSetService->Access().FinalSQL(); }
};

} // namespace

namespace {

// A provider's generator that spells the refreshed columns' aliases its own way.
class TLetteredAliasGenerator : public TDASQLGenerator {
public:
    using TDASQLGenerator::TDASQLGenerator;

protected:
    String ColumnAlias(StringView Text) const override { return u"COL" + String(Text); }
    int ColumnAliasIndex(StringView Alias) const override
    {
        int32_t index = -1;
        return Alias.substr(0, 3) == u"COL" && core::TryStrToInt(Alias.substr(3), index) ? index : -1;
    }
};

} // namespace

TEST_F(SQLiteUpdates, ARefreshedRowIsReadThroughTheGeneratorsAliases)
{
    dataset.Open();
    auto& service = dynamic_cast<TDADataSetService&>(*dataset.DataSetService());
    service.SetSQLGenerator(std::make_unique<TLetteredAliasGenerator>(&service));
    other.ExecSQL(u"UPDATE emp SET name = 'Anna', qty = 11 WHERE id = 1");
    ASSERT_TRUE(dataset.Locate(u"id", Variant(1), {}));
    dataset.RefreshRecord();
    EXPECT_EQ(dataset.FieldByName(u"name")->AsString(), u"Anna");
    EXPECT_EQ(dataset.FieldByName(u"qty")->AsInteger(), 11);
}

// Under StrictUpdate a statement of no one type must touch one row as well.
TEST_F(SQLiteUpdates, StrictUpdateChecksACustomStatement)
{
    dataset.Options().SetStrictUpdate(true);
    dataset.Open();
    TDADataSetUpdater& updater = UpdaterOf(dataset);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { updater.PerformSQL(u"UPDATE emp SET qty = 0 WHERE id = 9", {stCustom}); }),
              u"Update failed. Found 0 records");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { updater.PerformSQL(u"UPDATE emp SET qty = 0 WHERE id < 3", {stCustom}); }),
              u"Update failed. Found 2 records");
    EXPECT_TRUE(updater.PerformSQL(u"UPDATE emp SET qty = 1 WHERE id = 3", {stCustom}));
    EXPECT_EQ(FileRows(), u"1:Ann:0,2:Bob:0,3:Cid:1");
}

// Under StrictUpdate a text of several statements counts only the rows its writes changed: a read, a
// table made or a transaction statement beside the write that changes one row does not count that
// row again, nor the rows of the write run before the text.
TEST_F(SQLiteUpdates, StrictUpdateCountsOnlyTheWritesOfATextOfSeveralStatements)
{
    struct Case {
        const char16_t* sql;
        const char16_t* error;
    };
    const Case cases[] = {
        {u"UPDATE emp SET qty = 1 WHERE id = 3; SELECT 1", u"no exception"},
        {u"UPDATE emp SET qty = 2 WHERE id = 3; CREATE TEMP TABLE seen (id)", u"no exception"},
        {u"CREATE TEMP TABLE seen_too (id); UPDATE emp SET qty = 3 WHERE id = 3", u"no exception"},
        {u"SAVEPOINT s; UPDATE emp SET qty = 4 WHERE id = 3; RELEASE s", u"no exception"},
        {u"UPDATE emp SET qty = 5 WHERE id > 1; SELECT 1", u"Update failed. Found 2 records"},
    };
    dataset.Options().SetStrictUpdate(true);
    dataset.Open();
    TDADataSetUpdater& updater = UpdaterOf(dataset);
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.sql));
        connection.ExecSQL(u"UPDATE emp SET qty = qty");  // the last write before the text changed three rows
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { updater.PerformSQL(c.sql, {stCustom}); }), c.error);
    }
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:5,3:Cid:5");
}

TEST_F(SQLiteUpdates, QuickRefreshFindsAddedChangedAndDeletedRows)
{
    dataset.SetUpdatingTable(u"emp");
    dataset.Open();
    auto& service = dynamic_cast<TDADataSetService&>(*dataset.DataSetService());
    service.SetSQLGenerator(std::make_unique<TAllRowsGenerator>(&service));
    ASSERT_TRUE(dataset.Locate(u"id", Variant(3), {}));
    other.ExecSQL(u"INSERT INTO emp VALUES (5, 'Fay', 50); UPDATE emp SET qty = 33 WHERE id = 3; "
                  u"DELETE FROM emp WHERE id = 2");
    dataset.RefreshQuick(true);
    String rows;
    for (dataset.First(); !dataset.Eof(); dataset.Next())
        rows += dataset.FieldByName(u"id")->AsString() + u":" + dataset.FieldByName(u"qty")->AsString() + u" ";
    EXPECT_EQ(rows, u"1:10 3:33 5:50 ");

    dataset.SetKeyFields(u"");
    TSQLiteDADataSet keyless;
    keyless.SetConnection(&connection);
    keyless.SQL().SetText(u"SELECT qty FROM emp");
    keyless.Open();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { keyless.RefreshQuick(false); }), u"Unique keyfields required");
}

TEST_F(SQLiteUpdates, ADuplicateKeyIsAKeyViolation)
{
    dataset.Open();
    dataset.Append();
    dataset.FieldByName(u"id")->SetAsInteger(9);
    dataset.FieldByName(u"name")->SetAsString(u"Ann");
    bool keyViolation = false;
    try {
        dataset.Post();
    } catch (const EDAError& e) {
        keyViolation = e.IsKeyViolation();
    }
    EXPECT_TRUE(keyViolation);
    EXPECT_EQ(dataset.State(), dsInsert);
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:30");
}

// The id column is SQLite's row id: a key the caller gives is the row's key, one left out is the
// database's, and either way the record shows the row's key, so that a later edit reaches that row.
TEST_F(SQLiteUpdates, AnInsertedRowKeepsTheCallersKeyOrShowsTheAssignedOne)
{
    struct Case {
        int id;  // 0: none given
        const char16_t* name;
        int shown;
        const char16_t* rows;
    };
    const Case cases[] = {
        {10, u"Ten", 10, u"1:Ann:10,2:Bob:20,3:Cid:30,10:Ten:-"},
        {0, u"Eli", 11, u"1:Ann:10,2:Bob:20,3:Cid:30,10:Ten:-,11:Eli:-"},
    };
    dataset.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        dataset.Append();
        if (c.id != 0)
            dataset.FieldByName(u"id")->SetAsInteger(c.id);
        dataset.FieldByName(u"name")->SetAsString(c.name);
        dataset.Post();
        EXPECT_EQ(dataset.FieldByName(u"id")->AsInteger(), c.shown);
        EXPECT_EQ(FileRows(), c.rows);
    }
    // The new record edits its own row.
    dataset.Edit();
    dataset.FieldByName(u"qty")->SetAsInteger(5);
    dataset.Post();
    ASSERT_TRUE(dataset.Locate(u"id", Variant(10), {}));
    dataset.Edit();
    dataset.FieldByName(u"qty")->SetAsInteger(7);
    dataset.Post();
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:30,10:Ten:7,11:Eli:5");

    // A key that exists is refused; the row that has it is untouched.
    dataset.Append();
    dataset.FieldByName(u"id")->SetAsInteger(1);
    dataset.FieldByName(u"name")->SetAsString(u"Dup");
    EXPECT_THROW(dataset.Post(), EDAError);
    dataset.Cancel();
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:30,10:Ten:7,11:Eli:5");
}

// The second change breaks the unique name: nothing reaches the file, every change stays cached,
// and once the data is fixed the next apply sends all three.
TEST_F(SQLiteUpdates, AFailedApplyKeepsEveryChange)
{
    dataset.SetCachedUpdates(true);
    dataset.Open();
    Edit(1, u"Ali");
    Edit(2, u"Cid");
    Edit(3, u"Cy");
    for (bool connectionApply : {true, false}) {
        SCOPED_TRACE(connectionApply);
        EXPECT_NE(ErrorOf<EDAError>([&] {
                      if (connectionApply)
                          connection.ApplyUpdates({&dataset});
                      else
                          dataset.ApplyUpdates();
                  }),
                  u"no exception");
        EXPECT_TRUE(dataset.UpdatesPending());
        // Applied alone under auto-commit, the first change is in the file and no longer pending.
        EXPECT_EQ(FileRows(), connectionApply ? u"1:Ann:10,2:Bob:20,3:Cid:30" : u"1:Ali:10,2:Bob:20,3:Cid:30");
    }
    ASSERT_TRUE(dataset.Locate(u"id", Variant(2), {}));
    EXPECT_EQ(dataset.UpdateStatus(), usModified);
    dataset.Edit();
    dataset.FieldByName(u"name")->SetAsString(u"Bo");
    dataset.Post();
    connection.ApplyUpdates({&dataset});
    EXPECT_FALSE(dataset.UpdatesPending());
    EXPECT_EQ(FileRows(), u"1:Ali:10,2:Bo:20,3:Cy:30");
}

// An apply that fails is rolled back, the insert with it: the key the database gave it went too. The
// record is an insert without a key again, so that once another row has taken that key the next
// apply still saves it.
TEST_F(SQLiteUpdates, ARolledBackInsertHasNoKeyFromTheDatabase)
{
    dataset.SetCachedUpdates(true);
    dataset.Open();
    Append(u"Dan");
    Edit(2, u"Cid");  // the name is Cid's: the apply fails here, after Dan's insert
    EXPECT_NE(ErrorOf<EDAError>([&] { connection.ApplyUpdates({&dataset}); }), u"no exception");
    ASSERT_TRUE(dataset.Locate(u"name", Variant(u"Dan"), {}));
    EXPECT_TRUE(dataset.FieldByName(u"id")->IsNull());
    EXPECT_EQ(dataset.UpdateStatus(), usInserted);
    // Another row takes the key Dan had for a moment.
    other.ExecSQL(u"INSERT INTO emp (name) VALUES ('Eve')");
    Edit(2, u"Bo");
    connection.ApplyUpdates({&dataset});
    EXPECT_FALSE(dataset.UpdatesPending());
    ASSERT_TRUE(dataset.Locate(u"name", Variant(u"Dan"), {}));
    EXPECT_EQ(dataset.FieldByName(u"id")->AsInteger(), 5);
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bo:20,3:Cid:30,4:Eve:-,5:Dan:-");
}

// The caller restores after a failed apply and applies again. An insert that stayed committed (it
// ran alone under auto-commit) is not sent again, and one whose transaction was rolled back is saved
// again without the key the rollback took.
TEST_F(SQLiteUpdates, ARestoredInsertIsSavedOnceWhereverItsApplyRan)
{
    other.ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INT UNIQUE)");
    TSQLiteDADataSet rows;
    Prepare(rows, u"T", u"SELECT id, name, qty FROM t");
    rows.SetCachedUpdates(true);
    const auto setQty = [&rows](int qty) {
        ASSERT_TRUE(rows.Locate(u"id", Variant(2), {}));
        rows.Edit();
        rows.FieldByName(u"qty")->SetAsInteger(qty);
        rows.Post();
    };
    const auto append = [&rows] {
        rows.Append();
        rows.FieldByName(u"name")->SetAsString(u"Dan");
        rows.Post();
    };
    const std::map<std::string, std::function<void()>> applies = {
        {"auto-commit", [&] { rows.ApplyUpdates(); }},
        {"the connection's transaction", [&] { connection.ApplyUpdates({&rows}); }},
        {"the caller's transaction",
         [&] {
             connection.StartTransaction();
             try {
                 rows.ApplyUpdates();
             } catch (...) {
                 connection.Rollback();
                 throw;
             }
             connection.Commit();
         }},
    };
    struct Case {
        const char* apply;
        bool insertFirst;  // the apply fails after Dan's insert, or before it
    };
    const Case cases[] = {
        {"auto-commit", true},
        {"auto-commit", false},
        {"the connection's transaction", true},
        {"the connection's transaction", false},
        {"the caller's transaction", true},
        {"the caller's transaction", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.apply) + (c.insertFirst ? ", fails after the insert" : ", fails before it"));
        other.ExecSQL(u"DELETE FROM t; INSERT INTO t VALUES (1, 'Ann', 10), (2, 'Bob', 20), (3, 'Cid', 30)");
        const std::function<void()>& apply = applies.at(c.apply);
        rows.Open();
        if (c.insertFirst)
            append();
        setQty(30);  // Cid's: refused
        if (!c.insertFirst)
            append();
        EXPECT_ANY_THROW(apply());
        rows.RestoreUpdates();
        setQty(25);
        EXPECT_EQ(ErrorOf<EDAError>(apply), u"no exception");
        EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name || ':' || "
                                           u"ifnull(qty, '-') AS r FROM t ORDER BY id)")),
                  u"1:Ann:10,2:Bob:25,3:Cid:30,4:Dan:-");
        rows.Close();
    }
}

// A record inserted and applied, then deleted before the cache is committed, is a row of the table:
// the delete reaches the database, whether the insert's apply committed alone or in the caller's
// transaction, and cancelling the delete instead shows the row again.
TEST_F(SQLiteUpdates, ADeletedInsertThatWasAppliedLeavesTheTable)
{
    dataset.SetCachedUpdates(true);
    const std::map<std::string, std::function<void()>> applies = {
        {"auto-commit", [&] { dataset.ApplyUpdates(); }},
        {"the caller's transaction",
         [&] {
             connection.StartTransaction();
             dataset.ApplyUpdates();
             connection.Commit();
         }},
    };
    for (const auto& [name, apply] : applies) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(name + (cancel ? ", the delete cancelled" : ", the delete applied"));
            other.ExecSQL(u"DELETE FROM emp WHERE id > 3");
            dataset.Open();
            dataset.Append();
            dataset.FieldByName(u"id")->SetAsInteger(4);
            dataset.FieldByName(u"name")->SetAsString(u"Dan");
            dataset.Post();
            apply();
            EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:30,4:Dan:-");
            ASSERT_TRUE(dataset.Locate(u"id", Variant(4), {}));
            dataset.Delete();
            EXPECT_EQ(dataset.RecordCount(), 3);
            EXPECT_TRUE(dataset.UpdatesPending());
            if (cancel) {
                dataset.CancelUpdates();
                EXPECT_EQ(dataset.RecordCount(), 4);
                EXPECT_TRUE(dataset.Locate(u"id", Variant(4), {}));
            } else {
                apply();
                dataset.CommitUpdates();
                EXPECT_EQ(dataset.RecordCount(), 3);
                EXPECT_FALSE(dataset.UpdatesPending());
            }
            EXPECT_EQ(FileRows(), cancel ? u"1:Ann:10,2:Bob:20,3:Cid:30,4:Dan:-" : u"1:Ann:10,2:Bob:20,3:Cid:30");
            dataset.Close();
        }
    }
}

// Only a macro reference that the provider's lexer reads changes the statement: a macro character
// inside a name quoted with back quotes or brackets is part of the name, and a new value of an
// inactive macro leaves the text as it was. The open dataset and its pending edit stay.
TEST_F(SQLiteUpdates, AMacroChangeThatLeavesTheStatementAsItIsKeepsAPendingEdit)
{
    dataset.SQL().SetText(u"SELECT id, name, qty, qty AS `q&b`, qty AS [q&d] FROM emp &cond");
    dataset.SetCachedUpdates(true);
    dataset.Open();
    EXPECT_NE(dataset.FindField(u"q&b"), nullptr);
    EXPECT_NE(dataset.FindField(u"q&d"), nullptr);
    Edit(2, u"Bea");
    dataset.MacroByName(u"cond")->SetActive(false);
    for (const char16_t* name : {u"b", u"d", u"cond"}) {
        SCOPED_TRACE(core::ToUtf8(name));
        if (TMacro* macro = dataset.FindMacro(name))
            macro->SetValue(u"WHERE id = 1");
        EXPECT_TRUE(dataset.Active());
        EXPECT_TRUE(dataset.UpdatesPending());
    }
    dataset.ApplyUpdates();
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bea:20,3:Cid:30");
}

TEST_F(SQLiteUpdates, StrictUpdateOfAVanishedRow)
{
    dataset.SetCachedUpdates(true);
    dataset.Open();
    Edit(2, u"Bea");
    other.ExecSQL(u"DELETE FROM emp WHERE id = 2");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset.ApplyUpdates(); }), u"Update failed. Found 0 records");
    EXPECT_TRUE(dataset.UpdatesPending());
    ASSERT_TRUE(dataset.Locate(u"id", Variant(2), {}));
    EXPECT_EQ(dataset.UpdateStatus(), usModified);
    EXPECT_EQ(dataset.FieldByName(u"name")->AsString(), u"Bea");
}

// ---- blobs, memos and calculated fields of returned rows -----------------------------------------

namespace {

String Hex(const Variant::Bytes& Bytes)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    String text;
    for (uint8_t byte : Bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A table of memos and blobs beside the fixture's.
class SQLiteBlobUpdates : public SQLiteUpdates {
protected:
    void SetUp() override
    {
        SQLiteUpdates::SetUp();
        other.ExecSQL(u"CREATE TABLE doc (id INTEGER PRIMARY KEY, note MEMO, photo BLOB, qty INT);"
                      u"INSERT INTO doc VALUES (1, 'first', x'0102', 0)");
        Prepare(docs, u"Docs", u"SELECT id, note, photo, qty FROM doc");
    }

    // "note|photo" of the current record, "-" for null.
    String Shown()
    {
        TField* note = docs.FieldByName(u"note");
        TField* photo = docs.FieldByName(u"photo");
        return (note->IsNull() ? String(u"-") : note->AsString()) + u"|" +
               (photo->IsNull() ? String(u"-") : Hex(photo->AsBytes()));
    }

    // The same as the file holds it.
    String FileDoc()
    {
        return core::VarToStr(FileValue(u"SELECT ifnull(note, '-') || '|' || ifnull(hex(photo), '-') FROM doc "
                                        u"WHERE id = 1"));
    }

    TSQLiteDADataSet docs;
};

} // namespace

// The record's blob objects take the content; a cancelled edit afterwards keeps it.
TEST_F(SQLiteBlobUpdates, ARefreshBringsMemosAndBlobs)
{
    docs.Open();
    EXPECT_EQ(Shown(), u"first|0102");
    struct Case {
        const char* what;
        const char16_t* change;
        const char16_t* shown;
    };
    const Case cases[] = {
        {"both", u"UPDATE doc SET note = 'second', photo = x'0A0B0C'", u"second|0A0B0C"},
        {"null blob", u"UPDATE doc SET photo = NULL", u"second|-"},
        {"null memo", u"UPDATE doc SET note = NULL, photo = x'FF'", u"-|FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(c.change);
        docs.RefreshRecord();
        EXPECT_EQ(Shown(), c.shown);
        docs.Edit();
        docs.Cancel();
        EXPECT_EQ(Shown(), c.shown);
    }
}

// A trigger changes the memo and the blob of the row just updated: the refresh after the update
// brings them, and the posted record keeps them.
TEST_F(SQLiteBlobUpdates, ARowRefreshedAfterAnUpdateCarriesMemosAndBlobs)
{
    other.ExecSQL(u"CREATE TRIGGER doc_stamp AFTER UPDATE OF qty ON doc BEGIN "
                  u"UPDATE doc SET note = note || '!', photo = x'EE' WHERE id = NEW.id; END");
    docs.SetRefreshOptions({roAfterUpdate});
    docs.Open();
    docs.Edit();
    docs.FieldByName(u"qty")->SetAsInteger(5);
    docs.Post();
    EXPECT_EQ(Shown(), u"first!|EE");
    EXPECT_EQ(FileDoc(), u"first!|EE");
    docs.Edit();
    docs.Cancel();
    EXPECT_EQ(Shown(), u"first!|EE");
}

// With ReturnParams the parameters' values come back into the record: blobs that the handler put
// in place of the record's own.
TEST_F(SQLiteBlobUpdates, ReturnedParametersCarryMemosAndBlobs)
{
    docs.Options().SetReturnParams(true);
    docs.BeforeUpdateExecute = [](TDataSet&, TStatementTypes, TDAParams* Params) {
        if (TDAParam* note = Params->FindParam(u"note")) {
            auto* text = new TBlob(true);
            text->SetAsWideString(u"from the handler");
            note->SetAsMemoRef(text);
            text->Release();
        }
        if (TDAParam* photo = Params->FindParam(u"photo")) {
            auto* bytes = new TBlob;
            bytes->SetAsBytes({0xAB, 0xCD});
            photo->SetAsBlobRef(bytes);
            bytes->Release();
        }
    };
    docs.Open();
    docs.Edit();
    docs.FieldByName(u"note")->SetAsString(u"typed");
    docs.FieldByName(u"photo")->SetAsBytes({0x01});
    docs.Post();
    EXPECT_EQ(Shown(), u"from the handler|ABCD");
    EXPECT_EQ(FileDoc(), u"from the handler|ABCD");
}

// A lock compares the row it reads with the record, memos and blobs by their content. Each lock
// after the first reuses the component's text: its parameter must stay.
TEST_F(SQLiteBlobUpdates, ALockSeesAMemoOrBlobChangedByAnotherUser)
{
    docs.SQLLock().SetText(u"SELECT id, note, photo FROM doc WHERE id = :id");
    docs.Open();
    struct Case {
        const char* what;
        const char16_t* change;
        const char16_t* error;
    };
    const Case cases[] = {
        {"unchanged", nullptr, u"no exception"},
        {"memo", u"UPDATE doc SET note = 'changed'", u"Record was changed by another user"},
        {"blob", u"UPDATE doc SET note = 'first', photo = x'0103'", u"Record was changed by another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change)
            other.ExecSQL(c.change);
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { docs.Lock(); }), c.error);
        docs.UnLock();
        EXPECT_EQ(Shown(), u"first|0102");
    }
}

namespace {

// The table's columns and "twice", twice the quantity, calculated and kept in the store.
TField* AddTwiceQuantity(TDataSet& DataSet, TField*& Quantity)
{
    AddField<TLargeintField>(DataSet, u"id", fkData);
    AddField<TWideStringField>(DataSet, u"name", fkData, 20);
    Quantity = AddField<TLargeintField>(DataSet, u"qty", fkData);
    auto* twice = AddField<TLargeintField>(DataSet, u"twice", fkCalculated);
    DataSet.OnCalcFields = [Quantity, twice](TDataSet&) { twice->SetAsLargeInt(Quantity->AsLargeInt() * 2); };
    dynamic_cast<TCustomDADataSet&>(DataSet).Options().SetCacheCalcFields(true);
    return twice;
}

} // namespace

// Calculated fields kept in the store are computed again from the values a quick refresh or a record
// refresh brings. (The dataset opens empty: the rows arrive through the refreshes.)
TEST_F(SQLiteUpdates, RefreshesComputeCachedCalculatedFieldsAgain)
{
    TField* qty;
    TField* twice = AddTwiceQuantity(dataset, qty);
    dataset.SetUpdatingTable(u"emp");
    other.ExecSQL(u"DELETE FROM emp");
    dataset.Open();
    ASSERT_EQ(dataset.Data()->Fields().Items(dataset.Data()->FieldCount() - 1)->FieldDescKind, fdkCached);
    auto& service = dynamic_cast<TDADataSetService&>(*dataset.DataSetService());
    service.SetSQLGenerator(std::make_unique<TAllRowsGenerator>(&service));
    other.ExecSQL(u"INSERT INTO emp VALUES (1, 'Ann', 10), (2, 'Bob', 20)");
    dataset.RefreshQuick(false);
    ASSERT_TRUE(dataset.Locate(u"id", Variant(2), {}));
    EXPECT_EQ(twice->AsLargeInt(), 40);
    other.ExecSQL(u"UPDATE emp SET qty = 25 WHERE id = 2");
    dataset.RefreshRecord();
    EXPECT_EQ(qty->AsLargeInt(), 25);
    EXPECT_EQ(twice->AsLargeInt(), 50);
}

// Rows fetched after the open, a block at a time, get their kept calculated fields as the first did.
TEST_F(SQLiteUpdates, RowsFetchedLaterComputeCachedCalculatedFields)
{
    TField* qty;
    TField* twice = AddTwiceQuantity(dataset, qty);
    dataset.SetFetchAll(false);
    dataset.SetFetchRows(1);
    dataset.Open();
    for (const auto& [id, expected] : {std::pair{1, 20}, std::pair{2, 40}, std::pair{3, 60}}) {
        ASSERT_TRUE(dataset.Locate(u"id", Variant(id), {}));
        EXPECT_EQ(twice->AsLargeInt(), expected) << id;
    }
}

// A calculation that raises during a later fetch reaches the caller; the fetched row is kept and
// counted, and later fetches go on.
TEST_F(SQLiteUpdates, ACalculationThatRaisesInAFetchKeepsTheRow)
{
    TField* qty;
    TField* twice = AddTwiceQuantity(dataset, qty);
    auto* note = AddField<TVariantField>(dataset, u"note", fkData);   // a value the store holds by reference
    dataset.SQL().SetText(u"SELECT id, name, qty, name || '!' AS note FROM emp");
    // The earlier handler, called by the one below: a plain function, as the test build's check lets
    // a door's call run one handler.
    using Plain = std::function<void(TDataSet&)>;
    const Plain compute = static_cast<const Plain&>(dataset.OnCalcFields);
    dataset.SetFetchAll(false);
    dataset.SetFetchRows(1);
    dataset.Open();
    dataset.OnCalcFields = [&](TDataSet& d) {
        if (qty->AsLargeInt() == 20)
            throw core::Exception(u"no twice");
        compute(d);
    };
    EXPECT_THROW(dataset.Next(), core::Exception);
    dataset.OnCalcFields = compute;
    ASSERT_TRUE(dataset.Locate(u"id", Variant(3), {}));
    EXPECT_EQ(twice->AsLargeInt(), 60);
    EXPECT_EQ(dataset.RecordCount(), 3);
    ASSERT_TRUE(dataset.Locate(u"id", Variant(2), {}));
    EXPECT_EQ(qty->AsLargeInt(), 20);
    EXPECT_EQ(note->AsString(), u"Bob!");
}

// A dataset that opens with rows computes the calculated fields it keeps in the store for each of them
// (the store's record buffers were sized only after that fill, so it wrote past a buffer of no size).
TEST_F(SQLiteUpdates, OpeningWithRowsComputesCachedCalculatedFields)
{
    TField* qty;
    TField* twice = AddTwiceQuantity(dataset, qty);
    dataset.SetFetchAll(true);
    dataset.Open();
    for (const auto& [id, expected] : {std::pair{1, 20}, std::pair{2, 40}, std::pair{3, 60}}) {
        ASSERT_TRUE(dataset.Locate(u"id", Variant(id), {}));
        EXPECT_EQ(twice->AsLargeInt(), expected) << id;
    }
}

// ---- the scripted server: locks and failover ----------------------------------------------------

namespace {

using Log = std::vector<String>;

std::string Joined(const Log& Items)
{
    std::string text;
    for (const String& item : Items)
        text += core::ToUtf8(item) + " | ";
    return text;
}

class ScriptedUpdates : public ::testing::Test, protected ScriptedTwoRows {
protected:
    void SetUp() override
    {
        dataset.SetName(u"Items");
        dataset.Open();
    }

    // The updater's component of Type with a script of its own.
    TStatementScript& ComponentScript(TStatementType Type)
    {
        UpdaterOf(dataset).PrepareUpdateComponent(Type);
        return dynamic_cast<TScriptedDADataSet&>(*UpdaterOf(dataset).UpdateComponent(Type)).Script();
    }

    // The lock returns the row as the server holds it.
    void LockReturns(StringView Name)
    {
        TStatementScript& lock = ComponentScript(stLock);
        lock.Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 10}};
        lock.Rows = {{Variant(1), Variant(String(Name))}};
        ComponentScript(stUpdate).RowsProcessed = 1;
    }

    // Transaction and execution entries of the server's log, executions cut to their first word.
    Log Calls()
    {
        Log calls;
        for (const String& entry : connection.Server().Log()) {
            if (entry.find(u" prop ") != String::npos || entry.find(u"connect") != String::npos)
                continue;
            String call = entry.substr(entry.find(u' ') + 1);
            if (call.rfind(u"execute ", 0) == 0)
                call = call.substr(0, call.find(u' ', 8));
            calls.push_back(call);
        }
        return calls;
    }
};

} // namespace

TEST_F(ScriptedUpdates, ALockTextBeginningWithForFollowsTheRefreshText)
{
    dataset.SQLRefresh().SetText(u"SELECT ID, NAME FROM T WHERE ID = :ID");
    dataset.SQLLock().SetText(u"FOR UPDATE NOWAIT");
    LockReturns(u"one");
    connection.Server().ClearLog();
    dataset.Lock();
    const Log& log = connection.Server().Log();
    const auto lock = std::find_if(log.begin(), log.end(), [](const String& entry) {
        return entry.find(u"execute SELECT ID, NAME FROM T WHERE ID = ") != String::npos &&
               entry.find(u"FOR UPDATE NOWAIT") != String::npos;
    });
    EXPECT_NE(lock, log.end());
    dataset.UnLock();
    // The open's transaction is running: the lock is a savepoint in it.
    const Log calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), u"savepoint LOCK_Items");
    EXPECT_EQ(calls.back(), u"rollback to savepoint LOCK_Items");
}

TEST_F(ScriptedUpdates, ARowChangedByAnotherUserRollsBackToTheLockSavepoint)
{
    dataset.SQLLock().SetText(u"SELECT ID, NAME FROM T WHERE ID = :ID FOR UPDATE");
    LockReturns(u"uno");
    ASSERT_TRUE(dataset.UsedUpdateTransaction()->Active());
    connection.Server().ClearLog();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset.Lock(); }), u"Record was changed by another user");
    const Log calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), u"savepoint LOCK_Items");
    EXPECT_EQ(calls.back(), u"rollback to savepoint LOCK_Items");
    EXPECT_TRUE(dataset.UsedUpdateTransaction()->Active());
    EXPECT_EQ(dataset.FieldByName(u"NAME")->AsString(), u"one");
}

// Last() sets Eof on the last record, which is locked like any other; an empty dataset has no
// record to lock and runs no statement.
TEST_F(ScriptedUpdates, ALockAfterLastLocksTheLastRecordAndAnEmptyDataSetNone)
{
    dataset.SQLLock().SetText(u"LOCK T WHERE ID = :ID");
    ComponentScript(stLock).RowsProcessed = 1;
    std::vector<int> locked;
    dataset.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams* Params) {
        if (Types.Contains(stLock))
            locked.push_back(Params->ParamByName(u"ID")->AsInteger());
    };
    dataset.Last();
    ASSERT_TRUE(dataset.Eof());
    dataset.Lock();
    dataset.UnLock();
    EXPECT_EQ(locked, std::vector<int>{2});

    dataset.Close();
    dataset.Script().Rows.clear();
    dataset.Open();
    ASSERT_TRUE(dataset.IsEmpty());
    dataset.Lock();
    EXPECT_EQ(locked, std::vector<int>{2});
}

// A lock statement that reads no row is not one that the transaction holds uncommitted; one that
// reads the row is not counted either.
TEST_F(ScriptedUpdates, ALockThatReadsNoRowLeavesNothingUncommitted)
{
    TDATransaction* transaction = dataset.UsedUpdateTransaction();
    struct Case {
        const char* what;
        std::vector<TScriptedColumn> columns;
    };
    const Case cases[] = {{"no row", {}}, {"the row", {{u"ID", dtInt32}, {u"NAME", dtString, 10}}}};
    dataset.SQLLock().SetText(u"LOCK T WHERE ID = :ID");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStatementScript& lock = ComponentScript(stLock);
        lock.Columns = c.columns;
        lock.Rows = {{Variant(1), Variant(u"one")}};
        lock.RowsProcessed = 1;
        const int before = transaction->UnCommitedStatementCount();
        dataset.Lock();
        EXPECT_EQ(transaction->UnCommitedStatementCount(), before);
        dataset.UnLock();
    }
}

// The open's transaction runs on: each lock is a savepoint in it.
TEST_F(ScriptedUpdates, PessimisticAndOptimisticEdits)
{
    struct Case {
        TLockMode mode;
        const char16_t* name;
        Log atEdit;
        Log atPost;
    };
    const Case cases[] = {
        {lmPessimistic, u"uno", {u"savepoint LOCK_Items", u"execute LOCK"}, {u"execute UPDATE", u"commit retaining"}},
        {lmOptimistic, u"eins", {}, {u"savepoint LOCK_Items", u"execute LOCK", u"execute UPDATE", u"commit retaining"}},
    };
    dataset.SQLLock().SetText(u"LOCK T WHERE ID = :ID");
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        dataset.SetLockMode(c.mode);
        TStatementScript& lock = ComponentScript(stLock);
        lock.Columns.clear();
        lock.RowsProcessed = 1;
        ComponentScript(stUpdate).RowsProcessed = 1;
        connection.Server().ClearLog();
        dataset.Edit();
        EXPECT_EQ(Calls(), c.atEdit);
        dataset.FieldByName(u"NAME")->SetAsString(c.name);
        connection.Server().ClearLog();
        dataset.Post();
        EXPECT_EQ(Calls(), c.atPost);
    }
    // A cancelled pessimistic edit gives the lock back.
    dataset.SetLockMode(lmPessimistic);
    dataset.Edit();
    connection.Server().ClearLog();
    dataset.Cancel();
    EXPECT_EQ(Calls(), Log{u"rollback to savepoint LOCK_Items"});
}

TEST_F(ScriptedUpdates, AFailedCommitKeepsTheChangesForTheNextApply)
{
    dataset.Close();
    dataset.SetCachedUpdates(true);
    dataset.Open();
    ComponentScript(stUpdate).RowsProcessed = 1;
    dataset.Edit();
    dataset.FieldByName(u"NAME")->SetAsString(u"uno");
    dataset.Post();
    connection.Server().ClearLog();
    connection.Server().FailCall(2, sfKeyViolation);  // the update, then the commit
    EXPECT_EQ(ErrorOf<EDAError>([&] { connection.ApplyUpdates({&dataset}); }), u"Key violation");
    EXPECT_EQ(Calls(), (Log{u"execute UPDATE", u"commit retaining", u"rollback retaining"}));
    EXPECT_TRUE(dataset.UpdatesPending());
    EXPECT_EQ(dataset.FieldByName(u"NAME")->AsString(), u"uno");
    connection.Server().ClearLog();
    connection.ApplyUpdates({&dataset});
    EXPECT_EQ(Calls(), (Log{u"execute UPDATE", u"commit retaining"}));
    EXPECT_FALSE(dataset.UpdatesPending());
}

TEST_F(ScriptedUpdates, ConnectionApplyChecksItsDataSets)
{
    TScriptedDAConnection stranger;
    stranger.SetName(u"Other");
    connection.SetName(u"Main");
    TUpdatingScriptedDataSet foreign;
    foreign.SetName(u"Foreign");
    foreign.SetConnection(&stranger);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { connection.ApplyUpdates({&dataset, &foreign}); }),
              u"Cannot update, Foreign is not owned by Main");
    dataset.Close();
    dataset.SetCachedUpdates(true);
    dataset.Open();
    // Nothing cached: every dataset of the connection is applied and nothing is sent.
    connection.Server().ClearLog();
    connection.ApplyUpdates();
    EXPECT_EQ(Calls(), Log{u"commit retaining"});
}

namespace {

// A dataset whose connection has no transaction for it.
class TTransactionlessDataSet : public TUpdatingScriptedDataSet {
public:
    using TUpdatingScriptedDataSet::TUpdatingScriptedDataSet;
    bool Dropped = false;
    TDATransaction* UsedTransaction() const override
    {
        return Dropped ? nullptr : TUpdatingScriptedDataSet::UsedTransaction();
    }
};

} // namespace

TEST_F(ScriptedUpdates, ConnectionApplyRefusesADataSetWithoutTransaction)
{
    TTransactionlessDataSet alone;
    alone.SetConnection(&connection);
    alone.SQL().SetText(u"SELECT ID FROM T");
    alone.Script().Columns = {{u"ID", dtInt32}};
    alone.Script().Rows = {{Variant(1)}};
    alone.SetCachedUpdates(true);
    alone.Open();
    alone.Edit();
    alone.FieldByName(u"ID")->SetAsInteger(5);
    alone.Post();
    alone.Dropped = true;
    connection.Server().ClearLog();
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.ApplyUpdates({&alone}); }), u"Transaction not assigned");
    EXPECT_EQ(Calls(), Log{});
    EXPECT_TRUE(alone.UpdatesPending());
}

// The update loses the connection once: the connection reconnects, its transaction starts again and
// the whole apply runs a second time; the changes are committed once.
TEST_F(ScriptedUpdates, ConnectionApplyRunsAgainAfterAFailover)
{
    dataset.Close();
    // The open's transaction cannot come back after a lost connection: it ends first, and the
    // dataset runs in one that can.
    dataset.UsedTransaction()->Commit();
    TRestorableScriptedDATransaction transaction;
    OpenForFailover(transaction);
    TStatementScript& update = ComponentScript(stUpdate);
    update.RowsProcessed = 1;
    update.LoseConnection = 1;
    dataset.Edit();
    dataset.FieldByName(u"NAME")->SetAsString(u"uno");
    dataset.Post();
    connection.Server().ClearLog();
    connection.ApplyUpdates({&dataset});
    const Log calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), u"execute UPDATE"), 2) << Joined(calls);
    EXPECT_EQ(calls.back(), u"commit retaining") << Joined(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), u"commit retaining"), 1) << Joined(calls);
    EXPECT_FALSE(dataset.UpdatesPending());
    EXPECT_EQ(dataset.FieldByName(u"NAME")->AsString(), u"uno");
    EXPECT_EQ(connection.OperationsStackLen(), 0);
    EXPECT_TRUE(connection.Connected());
    dataset.Close();
}

// An update transaction that is not running: the lock starts it and the statement that ends the lock
// commits it (a cancelled edit rolls it back), so that no transaction is left open.
TEST_F(ScriptedUpdates, ALockThatStartsItsTransactionEndsIt)
{
    TScriptedDATransaction own;
    own.SetDefaultConnection(&connection);
    dataset.SetUpdateTransaction(&own);
    dataset.SetLockMode(lmPessimistic);
    dataset.SQLLock().SetText(u"LOCK T WHERE ID = :ID");
    ComponentScript(stLock).RowsProcessed = 1;
    ComponentScript(stUpdate).RowsProcessed = 1;
    struct Case {
        const char* what;
        bool post;
        Log calls;
    };
    const Case cases[] = {
        {"post", true, {u"start", u"execute LOCK", u"execute UPDATE", u"commit"}},
        {"cancel", false, {u"start", u"execute LOCK", u"rollback"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connection.Server().ClearLog();
        dataset.Edit();
        dataset.FieldByName(u"NAME")->SetAsString(u"uno");
        if (c.post)
            dataset.Post();
        else
            dataset.Cancel();
        EXPECT_EQ(Calls(), c.calls) << Joined(Calls());
        EXPECT_FALSE(own.Active());
    }
    dataset.SetUpdateTransaction(nullptr);
}

// ---- the update object --------------------------------------------------------------------------

TEST_F(SQLiteUpdates, UpdateObjectComponentsAreChecked)
{
    TCustomDAUpdateSQL update;
    update.SetDataSet(&dataset);
    core::Component plain;
    TCustomDASQL sql;
    EXPECT_EQ(ErrorOf<core::Exception>([&] { update.SetModifyObject(&dataset); }),
              u"Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL objects");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { update.SetModifyObject(&plain); }),
              u"Only TCustomDADataSet and TCustomDASQL objects are allowed in update properties");
    update.SetModifyObject(&sql);
    EXPECT_EQ(update.ModifyObject(), &sql);
    {
        TCustomDASQL gone;
        update.SetLockObject(&gone);
    }
    EXPECT_EQ(update.LockObject(), nullptr);
}

TEST_F(SQLiteUpdates, ApplyRunsTheModifyTextThroughTheUpdater)
{
    std::vector<Execution> log;
    Record(log);
    auto update = std::make_unique<TCustomDAUpdateSQL>();
    update->ModifySQL().SetText(u"UPDATE emp SET qty = qty + 1 WHERE id = :id");
    dataset.SetUpdateObject(update.get());
    EXPECT_EQ(update->DataSet(), &dataset);
    dataset.Open();
    ASSERT_TRUE(dataset.Locate(u"id", Variant(3), {}));
    update->Apply(ukModify);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Types, TStatementTypes{stUpdate});
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:31");

    // An edit posts through the object's text too.
    Edit(3, u"Cyd");
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:32");

    update.reset();
    EXPECT_EQ(dataset.UpdateObject(), nullptr);
}

// Under StrictUpdate the rows a statement hands back are all counted, also by an update object's
// dataset that fetches them one at a time, forward only or not.
TEST_F(SQLiteUpdates, StrictUpdateCountsEveryRowAnUpdateObjectsDataSetGetsBack)
{
    struct Case {
        const char* what;
        const char16_t* sql;
        const char16_t* error;
    };
    const Case cases[] = {
        {"one row", u"UPDATE emp SET qty = qty + 1 WHERE id = :id RETURNING id", u"no exception"},
        {"two rows", u"UPDATE emp SET qty = qty + 1 WHERE id <> :id RETURNING id", u"Update failed. Found 2 records"},
    };
    dataset.Options().SetStrictUpdate(true);
    dataset.Open();
    for (const Case& c : cases) {
        for (bool uniDirectional : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(uniDirectional ? "forward only" : "bidirectional");
            TSQLiteDADataSet modify;
            modify.SetConnection(&connection);
            modify.SetFetchRows(1);
            modify.SetUniDirectional(uniDirectional);
            modify.SQL().SetText(c.sql);
            TCustomDAUpdateSQL update;
            update.SetModifyObject(&modify);
            dataset.SetUpdateObject(&update);
            ASSERT_TRUE(dataset.Locate(u"id", Variant(1), {}));
            dataset.Edit();
            dataset.FieldByName(u"name")->SetAsString(u"Ana");
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset.Post(); }), c.error);
            dataset.Cancel();
            dataset.SetUpdateObject(nullptr);
        }
    }
}

TEST_F(SQLiteUpdates, AssignToCopiesEveryTextAndObject)
{
    TCustomDAUpdateSQL source, copy;
    TCustomDASQL lock, refresh;
    source.SetDataSet(&dataset);
    for (TStatementType type : {stInsert, stUpdate, stDelete, stLock, stRefresh})
        source.SQLText(type)->SetText(u"text " + core::IntToStr(int(type)));
    source.SetLockObject(&lock);
    source.SetRefreshObject(&refresh);
    copy.Assign(source);
    for (TStatementType type : {stInsert, stUpdate, stDelete, stLock, stRefresh})
        EXPECT_EQ(copy.SQLText(type)->Text(), source.SQLText(type)->Text());
    EXPECT_EQ(copy.DataSet(), &dataset);
    EXPECT_EQ(copy.LockObject(), &lock);
    EXPECT_EQ(copy.RefreshObject(), &refresh);
    EXPECT_EQ(copy.ModifyObject(), nullptr);
}

// An update object names a dataset without being that dataset's update object: given it directly, or
// as the copy of one that is. Once the dataset is freed the update object names it no more: its own
// free (which asks the dataset it names whether it is that dataset's update object) and an Apply
// would read the freed dataset. The dataset's own update object forgets it as before, and so does
// one that named it once and was given another dataset since.
TEST(UpdateObjectDataSet, ADataSetFreedIsNamedNoMore)
{
    struct Case {
        const char* name;
        std::function<void(TCustomDAUpdateSQL& Named, TCustomDAUpdateSQL& Own, TCustomDADataSet& DataSet,
                           TCustomDADataSet& Kept)>
            name_it;
        bool namesKept;
    };
    const Case cases[] = {
        {"given directly",
         [](TCustomDAUpdateSQL& Named, TCustomDAUpdateSQL&, TCustomDADataSet& DataSet, TCustomDADataSet&) {
             Named.SetDataSet(&DataSet);
         },
         false},
        {"copied from the dataset's own update object",
         [](TCustomDAUpdateSQL& Named, TCustomDAUpdateSQL& Own, TCustomDADataSet& DataSet, TCustomDADataSet&) {
             DataSet.SetUpdateObject(&Own);
             Named.Assign(Own);
         },
         false},
        {"given it, then another dataset",
         [](TCustomDAUpdateSQL& Named, TCustomDAUpdateSQL&, TCustomDADataSet& DataSet, TCustomDADataSet& Kept) {
             Named.SetDataSet(&DataSet);
             Named.SetDataSet(&Kept);
         },
         true},
        {"the dataset's own, given another dataset, then its own again",
         [](TCustomDAUpdateSQL& Named, TCustomDAUpdateSQL&, TCustomDADataSet& DataSet, TCustomDADataSet& Kept) {
             DataSet.SetUpdateObject(&Named);
             Named.SetDataSet(&Kept);
             Named.SetDataSet(&DataSet);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLiteDADataSet kept;
        TCustomDAUpdateSQL own;
        auto named = std::make_unique<TCustomDAUpdateSQL>();
        auto dataSet = std::make_unique<TSQLiteDADataSet>();
        c.name_it(*named, own, *dataSet, kept);
        ASSERT_EQ(named->DataSet(), c.namesKept ? static_cast<TCustomDADataSet*>(&kept) : dataSet.get());
        dataSet.reset();
        EXPECT_EQ(own.DataSet(), nullptr);
        EXPECT_EQ(named->DataSet(), c.namesKept ? &kept : nullptr) << "the update object still names the freed dataset";
        // Its free reads nothing of the freed dataset (the sanitizers watch).
        named.reset();
        EXPECT_EQ(kept.UpdateObject(), nullptr);
    }
}

// The dataset whose update object it is forgets an update object freed, also once the update object
// was given another dataset directly.
TEST(UpdateObjectDataSet, AnUpdateObjectFreedIsNamedNoMoreByItsDataSet)
{
    TSQLiteDADataSet dataSet, other;
    auto update = std::make_unique<TCustomDAUpdateSQL>();
    dataSet.SetUpdateObject(update.get());
    update->SetDataSet(&other);
    update.reset();
    EXPECT_EQ(dataSet.UpdateObject(), nullptr);
    EXPECT_EQ(other.UpdateObject(), nullptr);
}

TEST_F(SQLiteUpdates, AnEmptyObjectTextIsRefused)
{
    TCustomDAUpdateSQL update;
    TCustomDASQL sql;
    sql.SetConnection(&connection);
    update.SetModifyObject(&sql);
    dataset.SetUpdateObject(&update);
    dataset.Open();
    ASSERT_TRUE(dataset.Locate(u"id", Variant(1), {}));
    dataset.Edit();
    dataset.FieldByName(u"name")->SetAsString(u"X");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset.Post(); }),
              u"SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject cannot be empty");
    dataset.Cancel();
    sql.SQL().SetText(u"UPDATE emp SET name = :name WHERE id = :OLD_id");
    dataset.Edit();
    dataset.FieldByName(u"name")->SetAsString(u"X");
    dataset.Post();
    EXPECT_EQ(FileRows(), u"1:X:10,2:Bob:20,3:Cid:30");
}

// A handler commits right after the insert's statement, and the apply fails later: the rollback does
// not take back what that commit made final. The insert keeps the key the database gave it and is
// not sent again.
TEST_F(SQLiteUpdates, AnInsertThatAHandlersCommitMadeFinalKeepsItsKeyWhenTheApplyFailsLater)
{
    dataset.SetCachedUpdates(true);
    dataset.Open();
    Append(u"Dan");
    Edit(2, u"Cid");  // refused, after Dan's insert
    dataset.AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (Types.Contains(stInsert))
            dataset.UsedUpdateTransaction()->CommitRetaining();
    };
    EXPECT_NE(ErrorOf<EDAError>([&] { connection.ApplyUpdates({&dataset}); }), u"no exception");
    dataset.AfterUpdateExecute = nullptr;
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bob:20,3:Cid:30,4:Dan:-");
    ASSERT_TRUE(dataset.Locate(u"name", Variant(u"Dan"), {}));
    EXPECT_EQ(dataset.FieldByName(u"id")->AsInteger(), 4);
    Edit(2, u"Bo");
    connection.ApplyUpdates({&dataset});
    EXPECT_FALSE(dataset.UpdatesPending());
    ASSERT_TRUE(dataset.Locate(u"name", Variant(u"Dan"), {}));
    EXPECT_EQ(dataset.FieldByName(u"id")->AsInteger(), 4);
    EXPECT_EQ(FileRows(), u"1:Ann:10,2:Bo:20,3:Cid:30,4:Dan:-");
}
