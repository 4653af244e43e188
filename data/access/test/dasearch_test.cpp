// Key search, field queries, default values and the provider-support operations of the SQL dataset:
// searches and statements against an SQLite file; transactions, quick opens and server-side default
// values on the scripted server, whose log shows each call.
#include "data/access/components/accessutils.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/dasearch.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/test/pendingedit.h"
#include "data/dataset/indexdefs.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

std::string Joined(const std::vector<String>& Items)
{
    std::string text;
    for (const String& item : Items)
        text += core::ToUtf8(item) + " | ";
    return text;
}

// The find options are protected; the tests read them.
class TSearchDataSet : public TSQLiteDADataSet {
public:
    using TSQLiteDADataSet::TSQLiteDADataSet;
    TLocateExOptions FindKeyOptions() const { return FFindKeyOptions; }
};

class SQLiteSearch : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE emp (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INT, photo BLOB);"
                    u"INSERT INTO emp VALUES (1, 'Ann', 10, x'01'), (3, 'Cid', 30, NULL), (5, 'Eve', 50, NULL);"
                    u"CREATE TABLE pair (k1 INT, k2 VARCHAR(5), v INT);"
                    u"INSERT INTO pair VALUES (1, 'a', 10), (1, 'b', 11), (2, NULL, 20)");
        emp.SetName(u"Emps");
        pair.SetName(u"Pairs");
        OverEmp(emp);
        pair.Options().SetSetFieldsReadOnly(false);
        pair.SetConnection(&connection);
        pair.SQL().SetText(u"SELECT k1, k2, v FROM pair");
        pair.SetKeyFields(u"k1;k2");
    }

    // The test provider reports no table of a column: the fields stay writable without one.
    void OverEmp(TSearchDataSet& DataSet)
    {
        DataSet.Options().SetSetFieldsReadOnly(false);
        DataSet.SetConnection(&connection);
        DataSet.SQL().SetText(u"SELECT id, name, qty, photo FROM emp");
        DataSet.SetKeyFields(u"id");
    }

    String Names(StringView SQL) { return core::VarToStr(FileValue(SQL)); }

    TSearchDataSet emp, pair;
};

} // namespace

TEST_F(SQLiteSearch, FindKeyOnOneAndOnSeveralKeyFields)
{
    emp.Open();
    pair.Open();
    struct Case {
        TSearchDataSet* DataSet;
        std::vector<TVarRec> Values;
        bool Found;
        int V;  // the value column of the record found (qty or v)
    };
    const Case cases[] = {
        {&emp, {3}, true, 30},
        {&emp, {int64_t(5)}, true, 50},
        {&emp, {4}, false, 0},
        {&emp, {}, false, 0},                // Unassigned: no id is null
        {&pair, {1, u"b"}, true, 11},
        {&pair, {1, u"b", 99}, true, 11},    // the extra value is ignored
        {&pair, {2}, true, 20},              // the missing key searches for Unassigned
        {&pair, {1}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.V);
        c.DataSet->First();
        EXPECT_EQ(c.DataSet->FindKey(c.Values), c.Found);
        if (c.Found) {
            EXPECT_EQ(c.DataSet->Fields().Fields(2)->AsInteger(), c.V);
        }
    }
}

TEST_F(SQLiteSearch, FindKeyPostsAPendingEdit)
{
    emp.Open();
    emp.Edit();
    emp.FieldByName(u"name")->SetAsString(u"Ada");
    ASSERT_TRUE(emp.FindKey({5}));
    EXPECT_EQ(emp.State(), dsBrowse);
    ASSERT_TRUE(emp.FindKey({1}));
    EXPECT_EQ(emp.FieldByName(u"name")->AsString(), u"Ada");
}

// A key search, a move to another dataset's record, a change of the filter, a quick or record
// refresh or an apply first posts a record being edited (when changed) or cancels it. A handler of
// that post or cancel, or of the scroll, may free the dataset: the operation stops there, gives back
// the connection use it took and reads nothing of the dataset.
TEST_F(SQLiteSearch, AnOperationStopsOnceAnImplicitPostOrCancelFreedTheDataSet)
{
    using namespace data::test;
    std::vector<FreeingHandler> handlers(std::begin(PostAndCancelHandlers), std::end(PostAndCancelHandlers));
    handlers.push_back({"BeforeScroll", &TDataSet::BeforeScroll, Pending::None});
    handlers.push_back({"AfterScroll", &TDataSet::AfterScroll, Pending::None});
    struct Caller {
        const char* name;
        std::function<void(TSearchDataSet&)> call;
        bool cached = false;
        // The handlers the operation reaches, when not all of them: a record refresh cancels, an
        // apply posts.
        TDataSet::DataSetNotify TDataSet::*before = nullptr;
        TDataSet::DataSetNotify TDataSet::*after = nullptr;
    };
    emp.Open();
    emp.Last();
    const Caller callers[] = {
        {"FindKey", [](TSearchDataSet& d) { d.FindKey({3}); }},
        {"FindNearest", [](TSearchDataSet& d) { d.FindNearest({2}); }},
        {"GotoCurrent", [this](TSearchDataSet& d) { d.GotoCurrent(&emp); }},
        {"SetFiltered", [](TSearchDataSet& d) { d.SetFiltered(true); }},
        {"RefreshQuick", [](TSearchDataSet& d) { d.RefreshQuick(false); }},
        {"RefreshQuick checking deletions", [](TSearchDataSet& d) { d.RefreshQuick(true); }},
        {"RefreshRecord", [](TSearchDataSet& d) { d.RefreshRecord(); }, false, &TDataSet::BeforeCancel,
         &TDataSet::AfterCancel},
        {"ApplyUpdates", [](TSearchDataSet& d) { d.ApplyUpdates(); }, true, &TDataSet::BeforePost,
         &TDataSet::AfterPost},
    };
    for (const Caller& caller : callers)
        for (const FreeingHandler& handler : handlers) {
            if (caller.before && handler.event != caller.before && handler.event != caller.after)
                continue;
            SCOPED_TRACE(std::string(caller.name) + ", freed by " + handler.name);
            const int32_t uses = connection.ConnectCount();
            ExpectCallStopsAtTheFree<TSearchDataSet>(handler, u"name", [&] {
                auto* dataSet = new TSearchDataSet;
                OverEmp(*dataSet);
                dataSet->SetCachedUpdates(caller.cached);
                dataSet->Open();
                return dataSet;
            }, caller.call);
            EXPECT_EQ(connection.ConnectCount(), uses);
            EXPECT_NO_THROW(connection.ExecSQL(u"UPDATE emp SET qty = qty"));
        }
}

TEST_F(SQLiteSearch, FindNearestAndItsOptions)
{
    emp.Open();
    ASSERT_TRUE(emp.FindNearest({2}));
    EXPECT_EQ(emp.FieldByName(u"id")->AsInteger(), 3);
    EXPECT_TRUE(emp.FindKeyOptions().Empty());
    std::vector<TVarRec> invalid;
    invalid.emplace_back(vtClass, Variant());
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { emp.FindNearest(invalid); }), u"Invalid value for field '0'");
    EXPECT_TRUE(emp.FindKeyOptions().Empty());
    EXPECT_FALSE(emp.FindKey({2}));
}

TEST_F(SQLiteSearch, FindKeyWithoutKeyFields)
{
    TSearchDataSet values;
    values.SetConnection(&connection);
    values.SQL().SetText(u"SELECT 1 AS x");
    values.Open();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { values.FindKey({1}); }), u"Key fields required to call FindKey or FindNearest");
}

TEST(KeyValues, EachKindOfConstantBecomesItsVariant)
{
    int object = 0;
    struct Case {
        TVarRec Item;
        uint16_t Type;
        String Text;  // the value as text; "!" for the error
    };
    const Case cases[] = {
        {TVarRec(7), core::varInteger, u"7"},
        {TVarRec(true), core::varBoolean, u"True"},
        {TVarRec(vtChar, Variant(String(u"xy"))), core::varUString, u"x"},
        {TVarRec(2.5), core::varDouble, u"2.5"},
        {TVarRec(vtString, Variant(String(u"s"))), core::varUString, u"s"},
        {TVarRec(vtPChar, Variant(String(u"p"))), core::varUString, u"p"},
        {TVarRec(vtAnsiString, Variant(String(u"a"))), core::varUString, u"a"},
        {TVarRec(nullptr), core::varEmpty, u""},
        {TVarRec(vtObject, Variant()), core::varEmpty, u""},
        {TVarRec(vtPointer, Variant(), &object), 0, u"!"},
        {TVarRec(vtObject, Variant(), &object), 0, u"!"},
        {TVarRec(vtCurrency, Variant(1.25)), core::varCurrency, u"1.25"},
        {TVarRec(vtVariant, Variant(String(u"v"))), core::varUString, u"v"},
        {TVarRec(vtVariant, Variant()), core::varEmpty, u""},
        {TVarRec(vtWideString, Variant(String(u"w"))), core::varOleStr, u"w"},
        {TVarRec(int64_t(1) << 40), core::varInt64, u"1099511627776"},
        {TVarRec(u"u"), core::varUString, u"u"},
        {TVarRec(vtClass, Variant()), 0, u"!"},
        {TVarRec(vtWideChar, Variant(String(u"c"))), 0, u"!"},
        {TVarRec(vtPWideChar, Variant(String(u"c"))), 0, u"!"},
        {TVarRec(vtInterface, Variant()), 0, u"!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Item.VType));
        if (c.Text == u"!") {
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { VarRecToVariant(c.Item, 3); }), u"Invalid value for field '3'");
            continue;
        }
        const Variant v = VarRecToVariant(c.Item, 0);
        EXPECT_EQ(v.VarType(), c.Type);
        EXPECT_EQ(core::VarToStr(v), c.Text);
    }
}

TEST_F(SQLiteSearch, GotoCurrentWithAndWithoutKeyFields)
{
    TSearchDataSet other;
    other.SetConnection(&connection);
    other.SQL().SetText(u"SELECT id, name, qty FROM emp");
    other.SetKeyFields(u"id");
    emp.Open();
    other.Open();
    ASSERT_TRUE(emp.FindKey({5}));
    other.GotoCurrent(&emp);
    EXPECT_EQ(other.FieldByName(u"name")->AsString(), u"Eve");

    // Without key fields the data fields are compared, blobs left out.
    TSearchDataSet left, right;
    for (TSearchDataSet* d : {&left, &right}) {
        d->SetConnection(&connection);
        d->SetUpdatingTable(u"emp");
    }
    left.SQL().SetText(u"SELECT name, qty, photo FROM emp");
    right.SQL().SetText(u"SELECT name, qty FROM emp ORDER BY qty DESC");
    left.Open();
    right.Open();
    TFieldArray keys;
    Variant values;
    left.Last();
    left.GetCurrentKeys(keys, values);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]->FieldName(), u"name");
    EXPECT_EQ(keys[1]->FieldName(), u"qty");
    right.GotoCurrent(&left);
    EXPECT_EQ(right.FieldByName(u"name")->AsString(), u"Eve");
    EXPECT_EQ(right.RecNo(), 1);

    // A record the other dataset does not hold: its first record.
    left.Edit();
    left.FieldByName(u"qty")->SetAsInteger(99);
    right.Last();
    right.GotoCurrent(&left);
    EXPECT_EQ(right.RecNo(), 1);
}

TEST_F(SQLiteSearch, FieldQueries)
{
    EXPECT_EQ(ErrorOf<core::Exception>([&] { emp.GetDataType(u"id"); }), u"Field id not found");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { emp.GetFieldDesc(u"id"); }), u"Field id not found");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { emp.GetFieldPrecision(u"id"); }), u"Field id not found");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { emp.GetFieldObject(u"id"); }), u"Field id not found");
    EXPECT_EQ(emp.GetFieldDesc(1), nullptr);
    emp.Open();
    EXPECT_EQ(ErrorOf<core::Exception>([&] { emp.GetFieldScale(u"nosuch"); }), u"Field nosuch not found");
    EXPECT_EQ(emp.GetFieldDesc(0), nullptr);
    EXPECT_EQ(emp.GetFieldDesc(2)->Name, u"name");
    EXPECT_EQ(emp.GetField(emp.GetFieldDesc(u"qty")), emp.FieldByName(u"qty"));
    EXPECT_EQ(emp.GetFieldPrecision(u"name"), 0);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { emp.GetFieldObject(u"qty"); }), u"Field is not BLOB");
    TSharedObject* photo = emp.GetFieldObject(u"photo");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(emp.GetFieldObject(emp.FieldByName(u"photo")), photo);

    TDAParams params;
    TDAParam* param = params.CreateParam(ftUnknown, u"p", ptInput);
    emp.AssignFieldDescValue(param, emp.GetFieldDesc(u"photo"));
    EXPECT_EQ(param->DataType(), ftBlob);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { emp.AssignFieldDescValue(param, emp.GetFieldDesc(u"qty")); })
                  .rfind(u"This overload should be used only for object fields", 0),
              0u);
}

TEST(ProviderTexts, QuestionMarksBecomeNumberedParameters)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"UPDATE T SET A = ? WHERE B = ?", u"UPDATE T SET A = :1 WHERE B = :2"},
        {u"UPDATE T SET A = '?' WHERE \"B?\" = ?", u"UPDATE T SET A = '?' WHERE \"B?\" = :1"},
        {u"SELECT ? /* ? */ FROM T -- ?\nWHERE X=?", u"SELECT :1 /* ? */ FROM T -- ?\nWHERE X=:2"},
        {u"SELECT 1", u"SELECT 1"},
        {u"", u""},
    };
    for (const auto& [sql, expected] : cases)
        EXPECT_EQ(NumberQuestionMarks(sql, NewParser<TSQLParser>), expected) << core::ToUtf8(sql);
}

TEST(ProviderTexts, PlainDefaultLiterals)
{
    struct Case {
        const char16_t* Expression;
        bool Numeric;
        core::Char Separator;
        const char16_t* Text;  // null: not a literal
    };
    const Case cases[] = {
        {u"'abc'", false, u'.', u"abc"},
        {u"(('abc'))", false, u'.', u"abc"},
        {u"('abc'", false, u'.', nullptr},
        {u"'abc')", false, u'.', nullptr},
        {u"0.5", false, u',', u"0,5"},
        {u"0.5", false, u'.', u"0.5"},
        {u"'0.5'", true, u',', u"0,5"},
        {u"'0.5'", false, u',', u"0.5"},
        {u"TRUE", false, u',', u"TRUE"},
        {u"(false)", false, u'.', u"false"},
        {u"", false, u'.', u""},
        {u"()", false, u'.', nullptr},
        {u"-1", true, u'.', nullptr},
        {u"now()", false, u'.', nullptr},
        {u"NULL", false, u'.', nullptr},
        {u"'a' || 'b'", false, u'.', nullptr},
    };
    for (const Case& c : cases) {
        String text = u"unchanged";
        const bool literal = PlainDefaultLiteral(c.Expression, NewParser<TSQLParser>, c.Numeric, c.Separator, text);
        EXPECT_EQ(literal, c.Text != nullptr) << core::ToUtf8(c.Expression);
        if (c.Text) {
            EXPECT_EQ(text, c.Text) << core::ToUtf8(c.Expression);
        }
    }
}

TEST_F(SQLiteSearch, DefaultValuesFromLiteralsAndFromTheServer)
{
    pair.Open();
    pair.FieldByName(u"k1")->SetDefaultExpression(u"((4))");
    pair.FieldByName(u"k2")->SetDefaultExpression(u"lower('AB') || 'c'");
    pair.FieldByName(u"v")->SetDefaultExpression(u"7");
    pair.Append();
    EXPECT_EQ(pair.FieldByName(u"k1")->AsInteger(), 4);
    // (The SQLite test provider gives an untyped result column no text; the scripted test checks
    // the values that come back.)
    EXPECT_EQ(pair.FieldByName(u"v")->AsInteger(), 7);
    auto& component = dynamic_cast<TCustomDADataSet&>(
        *dynamic_cast<TDADataSetUpdater&>(*pair.DataSetService()->Updater()).UpdateComponent(stCustom));
    EXPECT_EQ(core::Trim(component.SQL().Text()), u"SELECT lower('AB') || 'c'");
    EXPECT_FALSE(component.Active());
    pair.Cancel();

    // A failing query: the error passes and no new record stays.
    pair.FieldByName(u"k2")->SetDefaultExpression(u"no_such_function()");
    EXPECT_NE(ErrorOf<core::Exception>([&] { pair.Append(); }), u"no exception");
    EXPECT_EQ(pair.State(), dsBrowse);
    EXPECT_FALSE(component.Active());
}

TEST_F(SQLiteSearch, ExecuteStatementNumbersItsMarkers)
{
    emp.Open();
    TParams params;
    params.CreateParam(ftString, u"a", ptUnknown)->SetValue(Variant(String(u"Ida")));
    params.CreateParam(ftInteger, u"b", ptUnknown)->SetValue(Variant(3));
    EXPECT_EQ(emp.PSExecuteStatement(u"UPDATE emp SET name = '?' || ? WHERE id = ?", &params), 1);
    EXPECT_EQ(Names(u"SELECT name FROM emp WHERE id = 3"), u"?Ida");

    std::unique_ptr<TDataSet> rows;
    params.Items(1)->SetValue(Variant(5));
    const int affected = emp.PSExecuteStatement(u"SELECT name FROM emp WHERE name = ? OR id = ?", &params, &rows);
    ASSERT_TRUE(rows);
    auto& result = dynamic_cast<TCustomDADataSet&>(*rows);
    EXPECT_EQ(affected, result.RowsAffected());
    EXPECT_EQ(result.FieldByName(u"name")->AsString(), u"Eve");
    ASSERT_EQ(result.ParamCount(), 2);
    EXPECT_EQ(result.Params().Items(0)->Name(), u"1");
    EXPECT_EQ(result.Params().Items(1)->Name(), u"2");
    EXPECT_EQ(result.Params().Items(1)->ParamType(), ptInput);

    // More markers than parameters: the list's index error, nothing handed back.
    std::unique_ptr<TDataSet> none;
    EXPECT_NE(ErrorOf<core::Exception>([&] { emp.PSExecuteStatement(u"SELECT ?, ?, ?", &params, &none); }), u"no exception");
    EXPECT_FALSE(none);
}

TEST_F(SQLiteSearch, DefaultOrderTableNameAndOtherAnswers)
{
    emp.SQL().SetText(u"SELECT id, name, qty FROM emp ORDER BY name DESC, 3, lower(name), 1 DESC");
    EXPECT_EQ(emp.PSGetTableName(), u"emp");
    emp.SetUpdatingTable(u"Emp");
    EXPECT_EQ(emp.PSGetTableName(), u"Emp");
    emp.Open();
    std::unique_ptr<TIndexDef> order = emp.PSGetDefaultOrder();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->Fields(), u"name;qty;name;id");
    EXPECT_EQ(order->DescFields(), u"name;id");
    // Open, the name is the updating table's as the statement writes it.
    EXPECT_EQ(emp.PSGetTableName(), u"emp");

    emp.Close();
    emp.PSSetCommandText(u"");
    EXPECT_NE(emp.SQL().Text().find(u"ORDER BY"), String::npos);
    emp.PSSetCommandText(u"SELECT id FROM emp");
    emp.Open();
    EXPECT_FALSE(emp.PSGetDefaultOrder());

    EXPECT_EQ(emp.PSGetQuoteChar(), u"\"");
    EXPECT_TRUE(emp.PSIsSQLBased());
    EXPECT_TRUE(emp.PSIsSQLSupported());
    EXPECT_EQ(emp.PSGetParams(), &emp.Params());
    TParams params;
    emp.PSSetParams(&params);
    EXPECT_EQ(emp.ParamCount(), 0);
}

TEST(ProviderTexts, OrderFieldsByNameAndPosition)
{
    auto has = [](StringView Name) { return Name == u"A" || Name == u"B"; };
    auto defName = [](int Position) { return Position == 1 ? String(u"A") : Position == 2 ? String(u"B") : String(); };
    const std::array<const char16_t*, 3> cases[] = {
        {u"A, B DESC", u"A;B", u"B"},
        {u"'B' desc, 0, 3, 2, X DESC", u"B;B", u"B;B"},  // positions outside 1..2 and unknown names are skipped
        {u"DESC A", u"A", u""},                          // DESC before any field marks nothing
    };
    for (const auto& [orderBy, fields, desc] : cases) {
        const TOrderFields order = ScanOrderFields(orderBy, has, defName);
        EXPECT_EQ(order.Fields, fields) << core::ToUtf8(orderBy);
        EXPECT_EQ(order.DescFields, desc) << core::ToUtf8(orderBy);
    }
}

TEST_F(SQLiteSearch, UpdateRecordThroughTheHandlerOrTheOwnText)
{
    emp.Open();
    TSearchDataSet delta;
    delta.SetConnection(&connection);
    delta.SQL().SetText(u"SELECT id, name FROM emp WHERE id = 1");
    delta.Options().SetSetFieldsReadOnly(false);
    delta.Open();
    delta.Edit();
    delta.FieldByName(u"name")->SetAsString(u"Amy");

    EXPECT_FALSE(emp.PSUpdateRecord(ukModify, &delta));  // no text of its own, none generated
    int calls = 0;
    emp.OnUpdateRecord = [&](TDataSet& DataSet, TUpdateKind Kind, int& Action) {
        ++calls;
        EXPECT_EQ(&DataSet, &delta);
        EXPECT_EQ(Kind, ukModify);
        EXPECT_EQ(Action, uaFail);
        Action = calls == 1 ? uaApplied : uaSkip;
    };
    EXPECT_TRUE(emp.PSUpdateRecord(ukModify, &delta));
    EXPECT_EQ(Names(u"SELECT name FROM emp WHERE id = 1"), u"Ann");

    emp.SQLUpdate().SetText(u"UPDATE emp SET name = :name, qty = :QTY WHERE id = :old_ID");
    EXPECT_TRUE(emp.PSUpdateRecord(ukModify, &delta));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Names(u"SELECT name || ':' || ifnull(qty, '-') FROM emp WHERE id = 1"), u"Amy:-");
}

namespace {

class ScriptedProvider : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.SetLoginPrompt(false);
        dataset.SetName(u"Items");
        dataset.SetConnection(&connection);
        dataset.SQL().SetText(u"SELECT ID, PRICE FROM T");
        dataset.SetKeyFields(u"ID");
        dataset.Options().SetSetFieldsReadOnly(false);
        TStatementScript& script = dataset.Script();
        script.Columns = {{u"ID", dtInt32, 0, 0}, {u"PRICE", dtBCD, 10, 2}};
        script.Rows = {{Variant(1), Variant(2.5)}, {Variant(2), Variant(3.5)}};
        connection.Connect();
    }

    // The server's calls, property settings and connects left out, executions cut to their first word.
    std::vector<String> Calls()
    {
        std::vector<String> calls;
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

    bool Ran(StringView What)
    {
        const std::vector<String> calls = Calls();
        return std::find(calls.begin(), calls.end(), What) != calls.end();
    }

    TScriptedDAConnection connection;
    TUpdatingScriptedDataSet dataset;
};

} // namespace

TEST_F(SQLiteSearch, KeyFieldsOfAClosedDataSetNeedAQuickOpen)
{
    // Without key fields anywhere the service is asked over a one-row open, closed again.
    emp.SetKeyFields(u"");
    int opens = 0;
    emp.AfterOpen = [&](TDataSet&) { ++opens; };
    emp.PSGetKeyFields();
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(emp.Active());
    EXPECT_EQ(emp.FetchRows(), 25);

    // A list once given is kept: no open, even after KeyFields is cleared.
    emp.SetKeyFields(u"id");
    EXPECT_EQ(emp.PSGetKeyFields(), u"id");
    emp.SetKeyFields(u"");
    EXPECT_EQ(emp.PSGetKeyFields(), u"id");
    EXPECT_EQ(opens, 1);

    // Fields flagged as key fields come first, the KeyFields property before the service.
    pair.SetKeyFields(u"v");
    EXPECT_EQ(pair.PSGetKeyFields(), u"v");
    pair.Open();
    pair.FieldByName(u"k2")->SetProviderFlags(pfInKey);
    EXPECT_EQ(pair.PSGetKeyFields(), u"k2");
}

TEST_F(ScriptedProvider, PrecisionAndScaleOfNumericFields)
{
    dataset.Open();
    EXPECT_EQ(dataset.GetFieldPrecision(u"PRICE"), 10);
    EXPECT_EQ(dataset.GetFieldScale(u"PRICE"), 2);
    EXPECT_EQ(dataset.GetDataType(u"PRICE"), dtBCD);
}

TEST_F(ScriptedProvider, QuickOpenThatFailsRestoresTheDataSet)
{
    dataset.Script().FailExecute = 1;
    dataset.SetDebug(true);
    TQuickOpenInfo info;
    dataset.QuickOpen(info);
    EXPECT_FALSE(dataset.Active());
    EXPECT_TRUE(dataset.Debug());
    EXPECT_EQ(dataset.FetchRows(), 25);
}

TEST_F(ScriptedProvider, TransactionsOnlyUnderBothAutoCommits)
{
    struct Case {
        bool DataSetAutoCommit, ConnectionAutoCommit, Runs;
    };
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.DataSetAutoCommit) * 2 + int(c.ConnectionAutoCommit));
        dataset.SetAutoCommit(c.DataSetAutoCommit);
        connection.SetAutoCommit(c.ConnectionAutoCommit);
        connection.Server().ClearLog();
        dataset.PSStartTransaction();
        EXPECT_EQ(dataset.PSInTransaction(), c.Runs);
        dataset.PSEndTransaction(true);
        dataset.PSStartTransaction();
        dataset.PSEndTransaction(false);
        EXPECT_FALSE(dataset.PSInTransaction());
        EXPECT_EQ(Ran(u"start"), c.Runs);
        EXPECT_EQ(Ran(u"commit"), c.Runs);
        EXPECT_EQ(Ran(u"rollback"), c.Runs);
    }
}

TEST_F(ScriptedProvider, ServerDefaultsRunAsOneStatement)
{
    dataset.Open();
    auto& updater = dynamic_cast<TDADataSetUpdater&>(*dataset.DataSetService()->Updater());
    updater.PrepareUpdateComponent(stCustom);
    TStatementScript& select = dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(stCustom)).Script();
    select.Columns = {{u"A", dtInt32}, {u"B", dtFloat}};
    select.Rows = {{Variant(7), Variant(-1.0)}};
    dataset.FieldByName(u"ID")->SetDefaultExpression(u"now()");
    dataset.FieldByName(u"PRICE")->SetDefaultExpression(u"-1");
    connection.Server().ClearLog();
    dataset.Append();
    EXPECT_EQ(dataset.FieldByName(u"ID")->AsInteger(), 7);
    EXPECT_EQ(dataset.FieldByName(u"PRICE")->AsFloat(), -1.0);
    const std::vector<String> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), String(u"execute SELECT")), 1)
        << Joined(calls);
    dataset.Cancel();
}
