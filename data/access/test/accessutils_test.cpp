// The utility accessors: those of the "command or dataset" kind reach the command or the dataset they
// are given and refuse anything else with the object's class name; the update SQL index, parameter
// parsing with a rename prefix, and the transaction, macro and connect dialog rows.
#include "data/access/net/access.h"
#include "data/access/components/accessutils.h"
#include "data/access/test/logintesting.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/dascripts.h"
#include "data/access/testing/scripteddataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// Each test starts with a connected scripted connection that a command and a dataset share, plus a
// transaction tied to neither, which serves as the wrong kind of component. The connection is
// declared before the command and the dataset, so it is destroyed after them. gtest builds a new
// fixture for each test, so locks, flags and the server's log do not carry over.
class AccessUtils : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The units are set up before the connection is opened. The members are already
        // constructed by now and are destroyed only after TearDown, so their constructors and
        // destructors run outside this pair of calls.
        InitAccessUnits();
        connection.SetLoginPrompt(false);
        connection.Connect();
        command.SetConnection(&connection);
        dataset.SetConnection(&connection);
    }
    void TearDown() override { DoneAccessUnits(); }

    // The assertion's own text, without the place it adds.
    static String AssertionText(const std::function<void()>& action)
    {
        // The text is cut at the first " (", so an expected text must not contain that pair
        // itself. Without one, find gives npos and substr keeps the whole message, so the "no
        // exception" that ErrorOf gives for an action that did not throw still fails the
        // comparison.
        const String message = ErrorOf<core::EAssertionFailed>(action);
        return message.substr(0, message.find(u" ("));
    }

    // The statements the server was asked to execute, in log order. The rfind from position 0 is a
    // starts-with test, and 13 is the length of "conn execute ": "conn execute UPDATE t SET a = 1"
    // yields "UPDATE t SET a = 1", while an entry such as "conn commit" is passed over.
    std::vector<String> Executed() const
    {
        std::vector<String> statements;
        for (const String& entry : connection.Server().Log())
            if (entry.rfind(u"conn execute ", 0) == 0)
                statements.push_back(entry.substr(13));
        return statements;
    }

    TScriptedDAConnection connection;
    TScriptedDASQL command;
    TScriptedDADataSet dataset;
    TDATransaction unrelated;
};

} // namespace

TEST_F(AccessUtils, CommandOrDataSetRows)
{
    struct Row {
        const char* name;
        std::function<void(core::Component*)> call;
        const char16_t* prefix;  // of the assertion for an unrelated component
    };
    core::StringList lines;
    lines.SetText(u"SELECT :a");
    // An empty prefix means that the assertion's text is the class name alone. The lock debug pair
    // words it differently: there the transaction gives "Obj is TDATransaction".
    const Row rows[] = {
        {"SetAutoCommit", [](core::Component* c) { TDBAccessUtils::SetAutoCommit(c, false); }, u""},
        {"GetLockDebug", [](core::Component* c) { TDBAccessUtils::GetLockDebug(c); }, u"Obj is "},
        {"SetLockDebug", [](core::Component* c) { TDBAccessUtils::SetLockDebug(c, true); }, u"Obj is "},
        {"GetSQL", [](core::Component* c) { TDBAccessUtils::GetSQL(c); }, u""},
        {"SetSQL", [&](core::Component* c) { TDBAccessUtils::SetSQL(c, lines); }, u""},
        {"SetSQLText", [](core::Component* c) { TDBAccessUtils::SetSQLText(c, u"SELECT :b", true, true); }, u""},
        {"GetParams", [](core::Component* c) { TDBAccessUtils::GetParams(c); }, u""},
        {"Execute", [](core::Component* c) { TDBAccessUtils::Execute(c); }, u""},
        {"GetRowsAffected", [](core::Component* c) { TDBAccessUtils::GetRowsAffected(c); }, u""},
        {"SetDesigning", [](core::Component* c) { TDBAccessUtils::SetDesigning(c, false); }, u""},
        {"Open", [](core::Component* c) { TDBAccessUtils::Open(c); }, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AssertionText([&] { row.call(&unrelated); }), String(row.prefix) + u"TDATransaction");
    }
    // Open takes a dataset only.
    EXPECT_EQ(AssertionText([&] { TDBAccessUtils::Open(&command); }), u"TScriptedDASQL");

    // Each row on a command and on a dataset.
    for (core::Component* target : {static_cast<core::Component*>(&command), static_cast<core::Component*>(&dataset)}) {
        SCOPED_TRACE(core::ToUtf8(target->ClassName()));
        TDBAccessUtils::SetAutoCommit(target, false);
        TDBAccessUtils::SetLockDebug(target, true);
        EXPECT_TRUE(TDBAccessUtils::GetLockDebug(target));
        TDBAccessUtils::SetSQL(target, lines);
        // The list ends its line with CR LF when read back, so the text set without a line end
        // returns with one.
        EXPECT_EQ(TDBAccessUtils::GetSQL(target)->Text(), u"SELECT :a\r\n");
        // The single parameter is the "a" of the new statement, which shows that setting the SQL
        // parsed it. The locked change below is judged against this unlocked one.
        ASSERT_EQ(TDBAccessUtils::GetParams(target)->Count(), 1);
        // With both locks the new text brings no parameters or macros, and the locks are off after.
        TDBAccessUtils::SetSQLText(target, u"SELECT :b, &m", true, true);
        EXPECT_EQ(TDBAccessUtils::GetSQL(target)->Text(), u"SELECT :b, &m\r\n");
        // The scan lock and the macros belong to a command, so for a dataset they are read from
        // the command inside it.
        TCustomDASQL* inner = target == &command ? &command : dataset.Command();
        EXPECT_FALSE(inner->LockScanParams());
        // The text does hold "&m"; a count of 0 shows that the macro scan was held off while the
        // text was set.
        EXPECT_EQ(inner->MacroCount(), 0);
        // This statement has no markers, so it should reach the server letter for letter and can
        // be compared as it stands.
        TDBAccessUtils::SetSQLText(target, u"UPDATE t SET a = 1", false, false);
        // Clearing here keeps the command's pass out of the dataset's: without it the second pass
        // would find two executed statements.
        connection.Server().ClearLog();
        TDBAccessUtils::Execute(target);
        EXPECT_EQ(Executed(), (std::vector<String>{u"UPDATE t SET a = 1"}));
        // Just a lower bound: -1 is accepted as well as a real count.
        EXPECT_GE(TDBAccessUtils::GetRowsAffected(target), -1);
        TDBAccessUtils::SetDesigning(target, true);
        EXPECT_TRUE(target->HasState(core::csDesigning));
        // The flag is taken off again so that the component does not go through the rest of the
        // test in design state.
        TDBAccessUtils::SetDesigning(target, false);
    }
    // The values set through the accessors in the loop are read back here through the components'
    // own getters, so a setter and getter that agreed only with each other would not pass.
    EXPECT_TRUE(dataset.LockDebug());
    EXPECT_FALSE(command.AutoCommit());
    EXPECT_FALSE(dataset.AutoCommit());
}

// A script runs its statements through a dataset when it has one.
TEST_F(AccessUtils, ScriptThroughADataSet)
{
    TScriptedDAScript script;
    script.SQL().SetText(u"UPDATE t SET a = 1;\r\nUPDATE t SET a = :v;");
    // With neither a connection nor a dataset of its own the script cannot run. The dataset set
    // next is what supplies them.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script.Execute(); }), u"Connection is not defined");
    script.SetDataSet(&dataset);
    EXPECT_EQ(script.DataSet(), &dataset);
    EXPECT_EQ(script.UsedTransaction(), dataset.UsedTransaction());
    script.SetDebug(true);
    bool debugDuring = false;
    // The dataset's debug flag has to be sampled while the script runs, because it is expected to
    // be off again once Execute returns.
    script.BeforeExecute = [&](core::Object*, String&, bool&) { debugDuring = dataset.Debug(); };
    script.Execute();
    // The separators are not sent, and the marker ":v" of the second statement arrives as "?".
    EXPECT_EQ(Executed(), (std::vector<String>{u"UPDATE t SET a = 1", u"UPDATE t SET a = ?"}));
    EXPECT_TRUE(debugDuring);
    EXPECT_FALSE(dataset.Debug());
    // The addresses are compared: the script hands out the dataset's own parameter list, not a
    // copy.
    EXPECT_EQ(&script.Params(), &dataset.Params());
    // The script forgets a dataset that is freed.
    {
        TScriptedDADataSet temporary;
        script.SetDataSet(&temporary);
    }
    EXPECT_EQ(script.DataSet(), nullptr);
}

TEST_F(AccessUtils, UpdateSQLIndexIsNoneForAnUpdateComponentElseTheUpdateObjectsText)
{
    TCustomDAUpdateSQL update;
    // With an object set for deletes, the stDelete row expects no text, while inserts and
    // refreshes still use the update component's lists.
    update.SetDeleteObject(&command);
    const struct {
        TCustomDAUpdateSQL* object;
        TStatementType type;
        // Compared by address, so the row names which list is returned; the lists may all be
        // empty. Null means that no text belongs to the statement type.
        core::StringList* expected;
    } cases[] = {
        {nullptr, stInsert, &dataset.SQLInsert()},
        {nullptr, stRefresh, &dataset.SQLRefresh()},
        {nullptr, stCustom, nullptr},
        {&update, stInsert, &update.InsertSQL()},
        {&update, stRefresh, &update.RefreshSQL()},
        {&update, stDelete, nullptr},  // its component runs the statement
    };
    for (const auto& c : cases) {
        dataset.SetUpdateObject(c.object);
        EXPECT_EQ(TDBAccessUtils::GetUpdateSQLIndex(&dataset, c.type), c.expected)
            << int(c.type) << (c.object ? " with update object" : "");
    }
    // The update component is a local and dies before the fixture's dataset, so it is detached
    // while both are alive.
    dataset.SetUpdateObject(nullptr);
}

TEST_F(AccessUtils, ParseSQLFillsParamsAndRenamesMarkersWithAPrefix)
{
    // Three cases in one statement: a plain marker, a ":s" inside a string literal that must stay
    // as it is, and a quoted name with a space.
    const String sql = u"UPDATE t SET a = :a, s = ':s' WHERE b = :\"b c\"";
    // An empty prefix with a list turns markers into "?", and without a list leaves the text
    // alone. A prefix renames instead: ":P_0_" makes ":a" into ":P_0_a", and for the quoted name
    // the colon stays outside the quotes while "P_0_" goes inside.
    const struct {
        const char16_t* prefix;
        bool list;
        const char16_t* expected;
    } cases[] = {
        {u"", true, u"UPDATE t SET a = ?, s = ':s' WHERE b = ?"},
        {u":P_0_", true, u"UPDATE t SET a = :P_0_a, s = ':s' WHERE b = :\"P_0_b c\""},
        {u":P_12_", false, u"UPDATE t SET a = :P_12_a, s = ':s' WHERE b = :\"P_12_b c\""},
        {u"", false, sql.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.prefix) + (c.list ? " with a list" : ""));
        std::unique_ptr<TDAParams> params = TDBAccessUtils::CreateParamsObject(&command);
        // A parameter from before the parse: it must be gone when the list is passed, and must
        // survive when null is passed instead.
        params->CreateParam(ftInteger, u"stale", ptInput);
        EXPECT_EQ(TDBAccessUtils::ParseSQL(&command, sql, c.list ? params.get() : nullptr, c.prefix), c.expected);
        // The list holds the statement's own names, whatever the text became.
        std::vector<String> names;
        for (int i = 0; i < params->Count(); ++i)
            names.push_back(params->Items(i)->Name());
        const std::vector<String> expected = c.list ? std::vector<String>{u"a", u"b c"} : std::vector<String>{u"stale"};
        EXPECT_EQ(names, expected);
    }
    // Even a parse that only renames needs the command to have a connection.
    TScriptedDASQL unconnected;
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { TDBAccessUtils::ParseSQL(&unconnected, sql, nullptr, u":P_0_"); }),
              u"Connection is not defined");
}

TEST_F(AccessUtils, TransactionAndMacroRows)
{
    TDATransaction transaction;
    transaction.SetDefaultConnection(&connection);
    // The default connection counts as a member of the transaction, at index 0.
    EXPECT_EQ(TDBAccessUtils::GetConnectionCount(&transaction), 1);
    EXPECT_EQ(TDBAccessUtils::GetConnection(&transaction, 0), &connection);
    EXPECT_EQ(TDBAccessUtils::GetITransaction(&transaction), nullptr);  // not started
    EXPECT_TRUE(TDBAccessUtils::GetParserClass(&command.Macros()) != nullptr);
}

// Made under a designing owner, an update object and a metadata component are design-created until
// they are loaded; the accessors read and set the flag.
TEST(AccessUtilsDesign, DesignCreateOfUpdateObjectsAndMetaData)
{
    InitAccessUnits();
    {
        core::Component designer(nullptr);
        // Set before the two components are made, since they take their design-created flag from
        // the owner when constructed. The inner block destroys them before DoneAccessUnits.
        designer.SetDesigning(true);
        TCustomDAUpdateSQL updateSQL(&designer);
        TDAMetaData metaData(&designer);
        EXPECT_TRUE(TDBAccessUtils::GetDesignCreate(&updateSQL));
        EXPECT_TRUE(TDBAccessUtils::GetDesignCreate(&metaData));
        for (core::Component* loaded : {static_cast<core::Component*>(&updateSQL), static_cast<core::Component*>(&metaData)})
            loaded->Loaded();
        EXPECT_FALSE(TDBAccessUtils::GetDesignCreate(&updateSQL));
        EXPECT_FALSE(TDBAccessUtils::GetDesignCreate(&metaData));
        TDBAccessUtils::SetDesignCreate(&updateSQL, true);
        TDBAccessUtils::SetDesignCreate(&metaData, true);
        EXPECT_TRUE(TDBAccessUtils::GetDesignCreate(&updateSQL));
        EXPECT_TRUE(TDBAccessUtils::GetDesignCreate(&metaData));

        // Without an owner there is no design state to take over, so the flag starts off.
        TCustomDAUpdateSQL plain;
        EXPECT_FALSE(TDBAccessUtils::GetDesignCreate(&plain));
    }
    DoneAccessUnits();
}

// The service rows refuse a missing dataset with an assertion.
TEST(AccessUtilsService, ServiceRowsAssertOnAMissingDataSet)
{
    const std::function<void()> rows[] = {
        [] { TDBAccessUtils::GetUpdatingTableIdx(nullptr); },
        [] { TDBAccessUtils::GetIdentityField(nullptr); },
        [] { TDBAccessUtils::GetUpdater(nullptr); },
        [] { TDBAccessUtils::QuoteName(nullptr, u"a"); },
    };
    // Just the exception's type is checked, not its text.
    for (const auto& row : rows)
        EXPECT_THROW(row(), core::EAssertionFailed);
}

TEST(AccessUtilsDialog, ConnectDialogRows)
{
    // Declared first, so that it is in place before the connection and the dialog exist and
    // outlives both. The server list saved below goes to its in-memory registry.
    MemoryRegistryGuard registry;
    TLoginConnection connection;
    TTestConnectDialog dialog;

    // The field alone: the connection does not learn of the dialog.
    TDBAccessUtils::SetConnection(&dialog, &connection);
    EXPECT_EQ(dialog.Connection(), &connection);
    EXPECT_EQ(connection.ConnectDialog(), nullptr);

    // The dialog saves the server name of its connection, so the name is set before the save; "db"
    // then comes back as the one line of the list.
    connection.SetServer(u"db");
    TDBAccessUtils::SaveServerListToRegistry(&dialog);
    core::StringList servers;
    dialog.LoadServerList(servers);
    EXPECT_EQ(servers.Text(), u"db\r\n");

    EXPECT_TRUE(TDBAccessUtils::GetNeedConnect(&dialog));
    TDBAccessUtils::SetNeedConnect(&dialog, false);
    EXPECT_FALSE(TDBAccessUtils::GetNeedConnect(&dialog));

    // Without the history the list comes from the provider's enumerator, which the neutral dialog
    // does not name.
    dialog.GetServerList(servers);
    // The history is in use by default, so the list is the one saved above.
    EXPECT_EQ(servers.Text(), u"db\r\n");
    TDBAccessUtils::SetUseServerHistory(&dialog, false);
    EXPECT_THROW(dialog.GetServerList(servers), core::EAssertionFailed);
}
