// The utility accessors of the "command or dataset" kind: each reaches the command or the dataset it
// is given and refuses anything else with the object's class name.
#include "data/access/access.h"
#include "data/access/accessutils.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/dascripts.h"
#include "data/access/testing/scripteddataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

class AccessUtils : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        const String message = ErrorOf<core::EAssertionFailed>(action);
        return message.substr(0, message.find(u" ("));
    }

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
        EXPECT_EQ(TDBAccessUtils::GetSQL(target)->Text(), u"SELECT :a\r\n");
        ASSERT_EQ(TDBAccessUtils::GetParams(target)->Count(), 1);
        // With both locks the new text brings no parameters or macros, and the locks are off after.
        TDBAccessUtils::SetSQLText(target, u"SELECT :b, &m", true, true);
        EXPECT_EQ(TDBAccessUtils::GetSQL(target)->Text(), u"SELECT :b, &m\r\n");
        TCustomDASQL* inner = target == &command ? &command : dataset.Command();
        EXPECT_FALSE(inner->LockScanParams());
        EXPECT_EQ(inner->MacroCount(), 0);
        TDBAccessUtils::SetSQLText(target, u"UPDATE t SET a = 1", false, false);
        connection.Server().ClearLog();
        TDBAccessUtils::Execute(target);
        EXPECT_EQ(Executed(), (std::vector<String>{u"UPDATE t SET a = 1"}));
        EXPECT_GE(TDBAccessUtils::GetRowsAffected(target), -1);
        TDBAccessUtils::SetDesigning(target, true);
        EXPECT_TRUE(target->HasState(core::csDesigning));
        TDBAccessUtils::SetDesigning(target, false);
    }
    EXPECT_TRUE(dataset.LockDebug());
    EXPECT_FALSE(command.AutoCommit());
    EXPECT_FALSE(dataset.AutoCommit());
}

// A script runs its statements through a dataset when it has one.
TEST_F(AccessUtils, ScriptThroughADataSet)
{
    TScriptedDAScript script;
    script.SQL().SetText(u"UPDATE t SET a = 1;\r\nUPDATE t SET a = :v;");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script.Execute(); }), u"Connection is not defined");
    script.SetDataSet(&dataset);
    EXPECT_EQ(script.DataSet(), &dataset);
    EXPECT_EQ(script.UsedTransaction(), dataset.UsedTransaction());
    script.SetDebug(true);
    bool debugDuring = false;
    script.BeforeExecute = [&](core::Object*, String&, bool&) { debugDuring = dataset.Debug(); };
    script.Execute();
    EXPECT_EQ(Executed(), (std::vector<String>{u"UPDATE t SET a = 1", u"UPDATE t SET a = ?"}));
    EXPECT_TRUE(debugDuring);
    EXPECT_FALSE(dataset.Debug());
    EXPECT_EQ(&script.Params(), &dataset.Params());
    // The script forgets a dataset that is freed.
    {
        TScriptedDADataSet temporary;
        script.SetDataSet(&temporary);
    }
    EXPECT_EQ(script.DataSet(), nullptr);
}
