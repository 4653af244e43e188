// The dataset service over SQLite queries: the updating table (named, by alias, artificial, unknown),
// key fields from KeyFields, the identity column and the first unique index (whole or not at all),
// read-only fields of other tables, origins, default expressions and the base table in rowset XML.
#include "data/access/components/accessutils.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/sqlitedataset.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <vector>

using namespace data;
using namespace data::testing;

namespace {

class DADataSetService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConnectWithSchema(connection, file.FileName(),
                          u"CREATE TABLE emp (id INTEGER PRIMARY KEY, name VARCHAR(20) DEFAULT 'none', "
                          u"qty INT DEFAULT 5);"
                          u"INSERT INTO emp (id, name) VALUES (1, 'Ann');"
                          u"CREATE TABLE u (a INT, b INT, c INT, d VARCHAR(5));"
                          u"CREATE INDEX u0 ON u (d);"
                          u"CREATE UNIQUE INDEX u1 ON u (a, b);"
                          u"CREATE UNIQUE INDEX u2 ON u (c);"
                          u"INSERT INTO u VALUES (1, 2, 3, 'x')");
    }

    // The names of descriptors, ";"-separated.
    static String Names(const TFieldDescArray& Descs)
    {
        String names;
        for (const TCRFieldDesc* desc : Descs)
            names += (names.empty() ? u"" : u";") + desc->Name;
        return names;
    }

    TSQLiteTempDatabase file;
    TSQLiteDAConnection connection;
};

TEST_F(DADataSetService, KeyAndDataFieldsByQuery)
{
    struct Case {
        const char* label;
        const char16_t* sql;
        const char16_t* updatingTable;
        const char16_t* keyFields;
        const char16_t* keys;
        const char16_t* data;
    };
    const Case cases[] = {
        // SQLite's row id is data too: an insert may give its value.
        {"identity column", u"SELECT id, name, qty FROM emp", u"", u"", u"id", u"id;name;qty"},
        {"named key fields", u"SELECT id, name, qty FROM emp", u"", u"name; qty", u"name;qty", u"id;name;qty"},
        {"first unique index", u"SELECT a, b, c, d FROM u", u"", u"", u"a;b", u"a;b;c;d"},
        // A key the query has only part of would match several rows: none is used.
        {"partial unique index", u"SELECT a, c, d FROM u", u"", u"", u"", u"a;c;d"},
        {"updating table by alias", u"SELECT x.id, x.name FROM emp x", u"x", u"", u"id", u"id;name"},
        {"fields of another table are read only", u"SELECT e.id, e.name, u.d FROM emp e, u", u"e", u"", u"id",
         u"id;name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TSQLiteTestDataSet dataSet(connection);
        dataSet.Settings.SQL = c.sql;
        dataSet.Settings.UpdatingTable = c.updatingTable;
        dataSet.Settings.KeyFields = c.keyFields;
        dataSet.Open();
        TKeyAndDataFields fields;
        dataSet.Service().GetKeyAndDataFields(fields);
        EXPECT_EQ(Names(fields.KeyFieldDescs), c.keys);
        EXPECT_EQ(Names(fields.DataFieldDescs), c.data);
    }
}

TEST_F(DADataSetService, AFullKeyFallsBackToTheDataFieldsWhenOnlyPartOfItIsSelected)
{
    TSQLiteTestDataSet dataSet(connection);
    dataSet.Settings.SQL = u"SELECT a, c, d FROM u";
    dataSet.Open();
    EXPECT_EQ(dataSet.Service().GetDBKeyList(u"u"), u"a;b");
    TDAParams params;
    EXPECT_EQ(dataSet.Service().SQLGenerator()->GenerateSQL(stDelete, false, &params),
              u"DELETE FROM u\r\nWHERE\r\n  a = ? AND c = ? AND d = ?");
}

TEST_F(DADataSetService, UpdatingTableFailuresAndTheArtificialTable)
{
    TSQLiteTestDataSet unknown(connection);
    unknown.Settings.SQL = u"SELECT id FROM emp";
    unknown.Settings.UpdatingTable = u"dept";
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { unknown.Open(); }), u"Wrong UpdatingTable value - table dept is unknown");
    EXPECT_FALSE(unknown.Active());

    TSQLiteTestDataSet missingKey(connection);
    missingKey.Settings.SQL = u"SELECT id, name FROM emp";
    missingKey.Settings.KeyFields = u"id;zz";
    missingKey.Open();
    TDAParams params;
    EXPECT_EQ(ErrorOf<EDatabaseError>(
                  [&] { missingKey.Service().SQLGenerator()->GenerateSQL(stDelete, false, &params); }),
              u"Query1: Key field 'zz' not found");

    // A query over no table of its own still writes to the table named.
    TSQLiteTestDataSet artificial(connection);
    artificial.Settings.SQL = u"SELECT id, name FROM (SELECT id, name FROM emp)";
    artificial.Settings.UpdatingTable = u"emp";
    artificial.Open();
    EXPECT_TRUE(artificial.Service().UpdTableIsArtificial());
    EXPECT_EQ(artificial.Service().UpdatingTableInfo()->TableName(), u"emp");
    EXPECT_EQ(artificial.Service().SQLGenerator()->GenerateSQL(stInsert, false, &params),
              u"INSERT INTO emp\r\n  (id, name)\r\nVALUES\r\n  (?, ?)");
}

TEST_F(DADataSetService, OriginsDefaultsIdentityAndBaseTable)
{
    TSQLiteTestDataSet dataSet(connection);
    dataSet.Settings.SQL = u"SELECT id, name, qty AS amount FROM emp";
    dataSet.Settings.FieldsOrigin = true;
    dataSet.Settings.DefaultValues = true;
    dataSet.Open();
    EXPECT_EQ(dataSet.FieldByName(u"id")->Origin(), u"emp.id");
    EXPECT_EQ(dataSet.FieldByName(u"amount")->Origin(), u"emp.qty");
    EXPECT_EQ(dataSet.FieldByName(u"name")->DefaultExpression(), u"'none'");
    EXPECT_EQ(dataSet.FieldByName(u"amount")->DefaultExpression(), u"5");
    EXPECT_EQ(dataSet.FieldByName(u"id")->AutoGenerateValue(), arAutoInc);
    EXPECT_EQ(dataSet.FieldByName(u"name")->AutoGenerateValue(), arNone);
    EXPECT_EQ(dataSet.Settings.OldKeyFields, u"<keys>");

    core::MemoryStream xml;
    dataSet.SaveToXML(xml);
    const std::string text(reinterpret_cast<const char*>(xml.Memory()), size_t(xml.Size()));
    EXPECT_NE(text.find("rs:basecolumn='qty' rs:basetable='emp'"), std::string::npos) << text;
}

TEST_F(DADataSetService, QuoteNameAndUnsupportedOperations)
{
    TSQLiteTestDataSet dataSet(connection);
    dataSet.Settings.SQL = u"SELECT id FROM emp";
    dataSet.Open();
    TSQLiteDADataSetService& service = dataSet.Service();
    EXPECT_EQ(service.QuoteName(u"plain"), u"plain");
    EXPECT_EQ(service.QuoteName(u"two words"), u"\"two words\"");
    dataSet.Settings.QuoteNames = true;
    EXPECT_EQ(service.QuoteName(u"plain"), u"\"plain\"");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { service.OpenNext(); }), u"Operation is not supported by the database");
    EXPECT_EQ(service.GetRecCount(), 0);
    String text;
    EXPECT_FALSE(service.GetKeyFieldsText(text));
}

} // namespace

namespace {

TEST_F(DADataSetService, StatementsOfTheSQLDataSet)
{
    dynamic_cast<TSQLiteConnection&>(*connection.GetIConnection()).ExecSQL(u"CREATE UNIQUE INDEX emp_id ON emp (id)");
    TSQLiteDADataSet dataSet;
    dataSet.SetName(u"Emps");
    dataSet.SetConnection(&connection);
    dataSet.SQL().SetText(u"SELECT id, name FROM emp");
    dataSet.SetUpdatingTable(u"emp");
    dataSet.Open();
    auto* service = dynamic_cast<TDADataSetService*>(dataSet.DataSetService());
    ASSERT_NE(service, nullptr);
    TDAParams params;
    // The key comes from the table's unique index, read through a metadata component on the
    // dataset's connection.
    EXPECT_EQ(service->SQLGenerator()->GenerateSQL(stDelete, false, &params), u"DELETE FROM emp\r\nWHERE\r\n  id = ?");
    EXPECT_EQ(service->SQLGenerator()->GenerateTableSQL(u"emp", u"id"), u"SELECT * FROM emp\rORDER BY id\r");
    EXPECT_EQ(service->QuoteName(u"Emps"), u"Emps");
    // A new key text replaces the cached key.
    dataSet.SetKeyFields(u"nope");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { service->SQLGenerator()->GenerateSQL(stDelete, false, &params); }),
              u"Emps: Key field 'nope' not found");
}

} // namespace

namespace {

// What the open SQL dataset learnt from its service.
struct Learnt {
    int UpdatingTableIdx;
    String Keys;
    String Data;
    String ReadOnlyFields;
    bool CanModify;
};

class SQLDataSetWithService : public DADataSetService {
protected:
    static Learnt LearntOf(TCustomDADataSet& DataSet)
    {
        TKeyAndDataFields fields;
        TDBAccessUtils::GetKeyAndDataFields(&DataSet, fields, false);
        String readOnly;
        for (TField* field : DataSet.FieldList())
            if (field->ReadOnly())
                readOnly += (readOnly.empty() ? u"" : u";") + field->FieldName();
        return {TDBAccessUtils::GetUpdatingTableIdx(&DataSet), Names(fields.KeyFieldDescs),
                Names(fields.DataFieldDescs), readOnly, DataSet.CanModify()};
    }

    void OpenWith(StringView SQL, StringView UpdatingTable = {})
    {
        dataSet.SetName(u"Query1");
        dataSet.SetConnection(&connection);
        dataSet.SQL().SetText(SQL);
        dataSet.SetUpdatingTable(UpdatingTable);
        dataSet.Open();
    }

    TSQLiteDADataSet dataSet;
};

TEST_F(SQLDataSetWithService, AnOpenQueryTakesItsUpdatingTableKeysAndReadOnlyFieldsFromTheService)
{
    struct Case {
        const char16_t* SQL;
        const char16_t* UpdatingTable;
        Learnt Expected;
    };
    const Case cases[] = {
        // The INTEGER PRIMARY KEY column is the key and, as SQLite's row id, a data field too.
        {u"SELECT id, name, qty FROM emp", u"", {0, u"id", u"id;name;qty", u"", true}},
        // The first unique index of the table, not the second.
        {u"SELECT a, b, c, d FROM u", u"", {0, u"a;b", u"a;b;c;d", u"", true}},
        // By alias; the first unique index is not wholly selected, so there is no key; the other
        // table's fields are read only.
        {u"SELECT e.id, e.name, x.b, x.c FROM emp e, u x", u"x", {1, u"", u"b;c", u"id;name", true}},
        // No table: nothing to update.
        {u"SELECT 1 AS one", u"", {-1, u"", u"", u"one", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.SQL));
        OpenWith(c.SQL, c.UpdatingTable);
        const Learnt learnt = LearntOf(dataSet);
        EXPECT_EQ(learnt.UpdatingTableIdx, c.Expected.UpdatingTableIdx);
        EXPECT_EQ(learnt.Keys, c.Expected.Keys);
        EXPECT_EQ(learnt.Data, c.Expected.Data);
        EXPECT_EQ(learnt.ReadOnlyFields, c.Expected.ReadOnlyFields);
        EXPECT_EQ(learnt.CanModify, c.Expected.CanModify);
        dataSet.Close();
        // The close forgets what the service learnt of the descriptors.
        EXPECT_EQ(TDBAccessUtils::GetUpdatingTableIdx(&dataSet), -1);
    }
}

TEST_F(SQLDataSetWithService, AnEditIsWrittenToTheTableTheServiceFound)
{
    OpenWith(u"SELECT id, name FROM emp");
    dataSet.Edit();
    dataSet.FieldByName(u"name")->SetAsString(u"Bob");
    dataSet.Post();
    dataSet.Close();
    dataSet.Open();
    EXPECT_EQ(dataSet.FieldByName(u"name")->AsString(), u"Bob");

    // Read only by the dataset's own flag, whatever the service found.
    dataSet.SetReadOnly(true);
    EXPECT_FALSE(dataSet.CanModify());
}

TEST_F(SQLDataSetWithService, UpdatingTableAndKeyFieldsChangedWhileOpenOrBetweenOpens)
{
    OpenWith(u"SELECT e.id, e.name, x.c FROM emp e, u x");
    EXPECT_EQ(LearntOf(dataSet).ReadOnlyFields, u"c");
    dataSet.SetUpdatingTable(u"u");
    Learnt learnt = LearntOf(dataSet);
    EXPECT_EQ(learnt.UpdatingTableIdx, 1);
    EXPECT_EQ(learnt.Data, u"c");
    EXPECT_EQ(learnt.ReadOnlyFields, u"id;name");
    EXPECT_EQ(learnt.Keys, u"");

    // An unknown table is refused and the dataset keeps updating the one it had.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.SetUpdatingTable(u"zz"); }),
              u"Wrong UpdatingTable value - table zz is unknown");
    EXPECT_EQ(dataSet.UpdatingTable(), u"u");
    EXPECT_EQ(LearntOf(dataSet).UpdatingTableIdx, 1);

    // A key text replaces the cached key at once.
    dataSet.SetKeyFields(u"c");
    EXPECT_EQ(LearntOf(dataSet).Keys, u"c");
    dataSet.SetKeyFields(u"");
    EXPECT_EQ(LearntOf(dataSet).Keys, u"");

    // Reopened over another statement, the service starts again from the new tables.
    dataSet.Close();
    dataSet.SetUpdatingTable(u"");
    dataSet.SQL().SetText(u"SELECT c, a, b FROM u");
    dataSet.Open();
    learnt = LearntOf(dataSet);
    EXPECT_EQ(learnt.UpdatingTableIdx, 0);
    EXPECT_EQ(learnt.Keys, u"a;b");
    EXPECT_EQ(learnt.ReadOnlyFields, u"");
    dataSet.Refresh();
    EXPECT_EQ(LearntOf(dataSet).Keys, u"a;b");
}

// The service is made before the provider's part of it, yet the generator is the provider's; one
// a provider installs itself is kept.
TEST_F(SQLDataSetWithService, AProviderServiceMakesItsOwnGenerator)
{
    OpenWith(u"SELECT id, name FROM emp");
    auto* service = dynamic_cast<TSQLiteDADataSetService*>(dataSet.DataSetService());
    ASSERT_NE(service, nullptr);
    EXPECT_NE(dynamic_cast<TSQLiteSQLGenerator*>(service->SQLGenerator()), nullptr);

    TSQLiteDADataSetService installed(&dataSet);
    auto own = std::make_unique<TDASQLGenerator>(&installed);
    TDASQLGenerator* kept = own.get();
    installed.SetSQLGenerator(std::move(own));
    EXPECT_EQ(installed.SQLGenerator(), kept);
}

TEST_F(SQLDataSetWithService, AccessorsOfTheDataSetAndItsService)
{
    TSQLiteDADataSet closed;
    EXPECT_EQ(TDBAccessUtils::GetDataSetService(&closed), nullptr);
    closed.SetConnection(&connection);
    TDBAccessUtils::CheckIRecordSet(&closed);
    EXPECT_NE(TDBAccessUtils::GetIRecordSet(&closed), nullptr);
    EXPECT_FALSE(TDBAccessUtils::GetDesignCreate(&closed));
    TDBAccessUtils::SetDesignCreate(&closed, true);
    EXPECT_TRUE(TDBAccessUtils::GetDesignCreate(&closed));
    // The SQLite dataset's own list comes with the base ones.
    EXPECT_EQ(TDBAccessUtils::GetUpdateSQLStatementTypes(&closed),
              TStatementTypes({stInsert, stUpdate, stDelete, stLock, stRefresh, stRefreshQuick}));

    OpenWith(u"SELECT id, name FROM emp");
    auto* service = dynamic_cast<TSQLiteDADataSetService*>(dataSet.DataSetService());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(TDBAccessUtils::GetDataSetService(&dataSet), service);
    ASSERT_NE(TDBAccessUtils::GetTablesInfo(&dataSet), nullptr);
    EXPECT_EQ(TDBAccessUtils::GetTablesInfo(&dataSet)->Count(), 1);
    EXPECT_EQ(TDBAccessUtils::GetTablesInfo(&dataSet)->Items(0)->TableName(), u"emp");
    ASSERT_NE(TDBAccessUtils::GetSQLInfo(&dataSet), nullptr);
    EXPECT_EQ(TDBAccessUtils::GetUpdatingTableIdx(&dataSet), 0);
    EXPECT_EQ(TDBAccessUtils::SQLGenerator(&dataSet), service->SQLGenerator());
    EXPECT_EQ(static_cast<TDataSetUpdater*>(TDBAccessUtils::GetUpdater(&dataSet)), service->Updater());
    ASSERT_NE(TDBAccessUtils::GetIdentityField(&dataSet), nullptr);
    EXPECT_EQ(TDBAccessUtils::GetIdentityField(&dataSet)->Name, u"id");
    EXPECT_EQ(TDBAccessUtils::QuoteName(&dataSet, u"emp"), u"emp");
    dataSet.Options().SetQuoteNames(true);
    EXPECT_EQ(TDBAccessUtils::QuoteName(&dataSet, u"emp"), u"\"emp\"");

    // The update query is the component that ran the last change.
    EXPECT_EQ(TDBAccessUtils::GetUpdateQuery(&dataSet), nullptr);
    dataSet.Edit();
    dataSet.FieldByName(u"name")->SetAsString(u"Cy");
    dataSet.Post();
    ASSERT_NE(TDBAccessUtils::GetUpdateQuery(&dataSet), nullptr);
    EXPECT_NE(TDBAccessUtils::GetSQL(TDBAccessUtils::GetUpdateQuery(&dataSet))->Text().find(u"UPDATE"), String::npos);
}

} // namespace
