// The SQL dataset against the scripted provider: who holds a use of the connection when (call log of
// the scripted server, disconnected mode), opening, fetching in blocks, executing, refreshing, the
// statement text and its errors.
#include "data/access/dadataset.h"
#include "data/access/dadatasetoptions.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace data;
using namespace data::testing;
using Log = std::vector<core::String>;

namespace {

// Connects, disconnects and executions; property writes left out.
Log Calls(const Log& log)
{
    Log calls;
    std::copy_if(log.begin(), log.end(), std::back_inserter(calls),
                 [](const core::String& entry) { return entry.find(u" prop ") == core::String::npos; });
    return calls;
}

class ScriptedDataSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.SetLoginPrompt(false);
        dataset.SetConnection(&connection);
        dataset.SQL().SetText(u"SELECT ID FROM T");
    }

    // A statement of Count rows of one integer column "ID" (1..Count).
    void Rows(int Count)
    {
        TStatementScript& script = dataset.Script();
        script.Columns = {{u"ID", dtInt32}};
        script.Rows.clear();
        for (int i = 1; i <= Count; ++i)
            script.Rows.push_back({core::Variant(i)});
    }

    void DisconnectedMode() { connection.Options().SetDisconnectedMode(true); }
    Log ServerLog() const { return Calls(connection.Server().Log()); }

    TScriptedDAConnection connection;
    TScriptedDADataSet dataset;
};

} // namespace

TEST_F(ScriptedDataSet, ANewDataSet)
{
    TCustomDADataSet plain;
    EXPECT_EQ(plain.FetchRows(), 25);
    EXPECT_EQ(plain.RowsAffected(), -1);
    EXPECT_TRUE(plain.AutoCommit());
    EXPECT_TRUE(plain.RefreshOptions().Empty());
    EXPECT_EQ(plain.LockMode(), lmNone);
    EXPECT_FALSE(plain.GetFetchAll());
    EXPECT_FALSE(plain.UniDirectional());
    EXPECT_TRUE(plain.Options().RemoveOnRefresh());
    for (TStatementType type : {stInsert, stUpdate, stDelete, stLock, stRefresh}) {
        ASSERT_NE(plain.FindUpdateSQL(type), nullptr) << type;
        EXPECT_EQ(plain.FindUpdateSQL(type)->Count(), 0);
    }
    for (TStatementType type : {stQuery, stCustom, stRefreshQuick, stRefreshCheckDeleted, stBatchUpdate})
        EXPECT_EQ(plain.FindUpdateSQL(type), nullptr) << type;
    EXPECT_EQ(&plain.SQLRefresh(), plain.FindUpdateSQL(stRefresh));
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { plain.Open(); }), u"Connection is not defined");
}

TEST_F(ScriptedDataSet, FetchRowsBounds)
{
    for (int bad : {0, -1, 10001})
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset.SetFetchRows(bad); }), u"FetchRows must be 1..10000") << bad;
    dataset.SetFetchRows(10000);
    EXPECT_EQ(dataset.FetchRows(), 10000);
    dataset.SetFetchRows(1);
    Rows(3);
    dataset.Open();
    EXPECT_NE(ErrorOf<EDatabaseError>([&] { dataset.SetFetchRows(2); }), u"no exception");
    EXPECT_NE(ErrorOf<EDatabaseError>([&] { dataset.SetUniDirectional(true); }), u"no exception");
    EXPECT_EQ(dataset.FetchRows(), 1);
}

// The server connection is open exactly while the dataset holds a use of it: from the open until the
// last block has been fetched.
TEST_F(ScriptedDataSet, DisconnectedModeHoldsTheConnectionWhileRowsRemain)
{
    DisconnectedMode();
    Rows(1000);
    std::vector<bool> connectedAfterBlock;
    dataset.AfterFetch = [&](TCustomDADataSet&) { connectedAfterBlock.push_back(connection.Connected()); };
    dataset.Open();
    EXPECT_EQ(dataset.ICommand().Blocks, 1);
    EXPECT_TRUE(connection.Connected());
    // The dataset's use and the implicit transaction's.
    EXPECT_EQ(connection.ConnectCount(), 2);
    EXPECT_EQ(ServerLog(), (Log{u"conn connect", u"conn start", u"conn execute SELECT ID FROM T"}));

    int rows = 0, sum = 0;
    for (; !dataset.Eof(); dataset.Next()) {
        ++rows;
        sum += dataset.FieldByName(u"ID")->AsInteger();
    }
    EXPECT_EQ(rows, 1000);
    EXPECT_EQ(sum, 500500);
    EXPECT_EQ(dataset.ICommand().Blocks, 40);
    // AfterFetch runs before the use is given back, so every block saw the connection open.
    EXPECT_EQ(connectedAfterBlock, std::vector<bool>(40, true));
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.ConnectCount(), 0);
    EXPECT_EQ(ServerLog(), (Log{u"conn connect", u"conn start", u"conn execute SELECT ID FROM T", u"conn rollback",
                                u"conn disconnect"}));
    // The records stay.
    EXPECT_TRUE(dataset.Active());
    EXPECT_EQ(dataset.RecordCount(), 1000);
    dataset.First();
    EXPECT_EQ(dataset.FieldByName(u"ID")->AsInteger(), 1);
    dataset.Close();
    EXPECT_EQ(connection.ConnectCount(), 0);
}

TEST_F(ScriptedDataSet, ClosingBeforeTheEndReleasesTheUse)
{
    DisconnectedMode();
    Rows(1000);
    dataset.Open();
    dataset.MoveBy(30);
    EXPECT_EQ(dataset.ICommand().Blocks, 2);
    EXPECT_TRUE(connection.Connected());
    dataset.Close();
    EXPECT_EQ(connection.ConnectCount(), 0);
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(ServerLog().back(), u"conn disconnect");
}

TEST_F(ScriptedDataSet, AFailingStatementLeavesNothingOpen)
{
    DisconnectedMode();
    Rows(10);
    dataset.Script().FailExecute = 1;
    EXPECT_EQ(ErrorOf<EDAError>([&] { dataset.Open(); }), u"Fatal error");
    EXPECT_FALSE(dataset.Active());
    EXPECT_EQ(connection.ConnectCount(), 0);
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(dataset.Data()->GetRecordCount(), 0);
    // The next open runs.
    dataset.Open();
    EXPECT_EQ(dataset.RecordCount(), 10);
}

TEST_F(ScriptedDataSet, AConnectionLostWhileFetchingPassesTheErrorAndCloseReleases)
{
    DisconnectedMode();
    Rows(100);
    dataset.Script().FailFetchBlock = 2;
    dataset.Open();
    EXPECT_EQ(ErrorOf<EDAError>([&] {
                  while (!dataset.Eof())
                      dataset.Next();
              }),
              u"Fatal error");
    EXPECT_TRUE(connection.Connected());
    dataset.Close();
    EXPECT_EQ(connection.ConnectCount(), 0);
    EXPECT_FALSE(connection.Connected());
}

TEST_F(ScriptedDataSet, PrepareHoldsOneUseUntilUnPrepare)
{
    DisconnectedMode();
    Rows(5);
    dataset.Prepare();
    EXPECT_TRUE(dataset.Prepared());
    const int prepared = connection.ConnectCount();
    EXPECT_GE(prepared, 1);
    dataset.Open();
    while (!dataset.Eof())
        dataset.Next();
    EXPECT_EQ(connection.ConnectCount(), prepared);
    dataset.Close();
    EXPECT_EQ(connection.ConnectCount(), prepared);
    EXPECT_TRUE(connection.Connected());
    dataset.UnPrepare();
    EXPECT_FALSE(dataset.Prepared());
    EXPECT_EQ(connection.ConnectCount(), 0);
    EXPECT_FALSE(connection.Connected());
}

TEST_F(ScriptedDataSet, ExecutingAStatementWithoutRows)
{
    DisconnectedMode();
    struct Case {
        int processed;
        int rowsAffected;
    };
    for (const Case& c : {Case{0, 0}, Case{3, 3}}) {
        dataset.SQL().SetText(u"DELETE FROM T");
        dataset.Script().Columns.clear();
        dataset.Script().RowsProcessed = c.processed;
        std::vector<bool> results;
        dataset.AfterExecute = [&](core::Object* Sender, bool Result) {
            EXPECT_EQ(Sender, &dataset);
            results.push_back(Result);
        };
        dataset.Execute();
        EXPECT_EQ(results, std::vector<bool>{true});
        EXPECT_EQ(dataset.RowsAffected(), c.rowsAffected);
        EXPECT_FALSE(dataset.Active());
        EXPECT_EQ(connection.ConnectCount(), 0);
        EXPECT_FALSE(connection.Connected());
    }
    // A failing execution still gives the use back.
    dataset.Script().FailExecute = dataset.Script().FailExecute + 3;
    connection.Server().FailCall(2, sfFatal);
    EXPECT_EQ(ErrorOf<EDAError>([&] { dataset.ExecSQL(); }), u"Fatal error");
    EXPECT_EQ(connection.ConnectCount(), 0);
}

TEST_F(ScriptedDataSet, ExecutingAQueryOpensTheDataSet)
{
    Rows(3);
    dataset.Execute();
    EXPECT_TRUE(dataset.Active());
    EXPECT_EQ(dataset.RecordCount(), 3);
    EXPECT_EQ(connection.ConnectCount(), 0);
}

TEST_F(ScriptedDataSet, SettingFetchAllOnAnOpenUniDirectionalDataSet)
{
    Rows(100);
    dataset.SetUniDirectional(true);
    dataset.Open();
    EXPECT_EQ(dataset.ICommand().Blocks, 1);
    dataset.SetFetchAll(true);
    EXPECT_FALSE(dataset.UniDirectional());
    EXPECT_TRUE(dataset.Fetched());
    EXPECT_EQ(dataset.ICommand().Blocks, 4);
    EXPECT_EQ(connection.ConnectCount(), 0);
}

TEST_F(ScriptedDataSet, RefreshKeepsTheCurrentRecordByItsKey)
{
    DisconnectedMode();
    Rows(50);
    dataset.SetKeyFields(u"ID");
    dataset.Open();
    dataset.Locate(u"ID", core::Variant(30), {});
    // The server now returns the rows in another order.
    std::reverse(dataset.Script().Rows.begin(), dataset.Script().Rows.end());
    dataset.Refresh();
    EXPECT_EQ(dataset.FieldByName(u"ID")->AsInteger(), 30);
    EXPECT_EQ(dataset.RowsAffected(), -1);
    dataset.Close();
    EXPECT_EQ(connection.ConnectCount(), 0);
    EXPECT_FALSE(connection.Connected());

    // Without key fields the refreshed dataset starts at its first record.
    dataset.SetKeyFields(u"");
    dataset.Open();
    dataset.Locate(u"ID", core::Variant(30), {});
    dataset.Refresh();
    EXPECT_EQ(dataset.FieldByName(u"ID")->AsInteger(), 50);
}

TEST_F(ScriptedDataSet, AnOpenLostAndRestoredByFailoverRunsAgain)
{
    connection.Options().SetLocalFailover(true);
    connection.OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause Cause, TRetryMode& Mode) {
        if (Cause == clOpen)
            Mode = rmReconnectExecute;
    };
    TRestorableScriptedDATransaction transaction;
    transaction.SetDefaultConnection(&connection);
    dataset.SetTransaction(&transaction);
    Rows(5);
    connection.Connect();
    connection.Server().ClearLog();
    connection.Server().FailCall(2, sfFatal);  // the execution after the start
    dataset.Open();
    const Log log = ServerLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), u"conn execute SELECT ID FROM T"), 2);
    EXPECT_EQ(dataset.RecordCount(), 5);
    EXPECT_EQ(connection.OperationsStackLen(), 0);
}

TEST_F(ScriptedDataSet, RecordOperationsNeedAnOpenDataSet)
{
    for (auto operation : std::vector<std::function<void()>>{
             [&] { dataset.RefreshRecord(); }, [&] { dataset.Lock(); }, [&] { dataset.UnLock(); },
             [&] { dataset.RefreshQuick(false); }})
        EXPECT_NE(ErrorOf<EDatabaseError>(operation), u"no exception");
    TCustomDADataSet alone;
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { alone.ApplyUpdates(); }), u"Connection is not defined");
}

TEST_F(ScriptedDataSet, RefreshRecordWhileInsertingCancelsTheInsert)
{
    Rows(3);
    dataset.Open();
    dataset.Insert();
    dataset.RefreshRecord();
    EXPECT_EQ(dataset.State(), dsBrowse);
    EXPECT_EQ(dataset.RecordCount(), 3);
}

// The base class cannot rewrite SQL: the user's statement stays as it was.
TEST_F(ScriptedDataSet, RewritesWithoutAProviderAreRefused)
{
    const String unsupported = u"Operation is not supported by the database";
    const String sql = dataset.SQL().Text();
    for (auto rewrite : std::vector<std::function<void()>>{
             [&] { dataset.AddWhere(u"ID > 1"); }, [&] { dataset.DeleteWhere(); },
             [&] { dataset.SetOrderBy(u"ID"); }, [&] { dataset.SetFilterSQL(u"ID > 1"); }}) {
        EXPECT_EQ(ErrorOf<core::Exception>(rewrite), unsupported);
        EXPECT_EQ(dataset.SQL().Text(), sql);
        EXPECT_EQ(dataset.FilterSQL(), u"");
        EXPECT_FALSE(dataset.SQLSaved());
    }
    EXPECT_EQ(dataset.GetOrderBy(), u"");
    EXPECT_EQ(dataset.FinalSQL(), u"SELECT ID FROM T");
}

TEST_F(ScriptedDataSet, ParametersAndMacros)
{
    dataset.SQL().SetText(u"SELECT ID FROM T WHERE ID > :LOW &MORE");
    EXPECT_EQ(dataset.ParamCount(), 1);
    EXPECT_NE(dataset.FindParam(u"LOW"), nullptr);
    EXPECT_EQ(dataset.FindParam(u"HIGH"), nullptr);
    EXPECT_EQ(dataset.ParamByName(u"low"), dataset.FindParam(u"LOW"));
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset.ParamByName(u"HIGH"); }), u"Parameter 'HIGH' not found");
    ASSERT_EQ(dataset.MacroCount(), 1);
    EXPECT_NE(dataset.FindMacro(u"MORE"), nullptr);
    EXPECT_EQ(dataset.FindMacro(u"LESS"), nullptr);
    EXPECT_NE(ErrorOf<core::Exception>([&] { dataset.MacroByName(u"LESS"); }), u"no exception");
    dataset.MacroByName(u"MORE")->SetValue(u"AND ID < 5");
    EXPECT_EQ(dataset.FinalSQL(), u"SELECT ID FROM T WHERE ID > :LOW AND ID < 5");
    EXPECT_EQ(dataset.BaseSQL(), u"SELECT ID FROM T WHERE ID > :LOW AND ID < 5\r\n");
    // The update statements' macros are scanned too.
    dataset.SQLUpdate().SetText(u"UPDATE T SET ID = :ID &EXTRA");
    EXPECT_NE(dataset.FindMacro(u"EXTRA"), nullptr);
}

TEST_F(ScriptedDataSet, AssignToCopiesTheStatementAndSettings)
{
    dataset.SQL().SetText(u"SELECT ID FROM T WHERE ID = :ID");
    dataset.ParamByName(u"ID")->SetValue(4);
    dataset.SQLDelete().SetText(u"DELETE FROM T WHERE ID = :OLD_ID");
    dataset.SetFetchRows(7);
    dataset.SetKeyFields(u"ID");
    dataset.SetLockMode(lmOptimistic);
    dataset.Options().SetQueryRecCount(true);
    TScriptedDADataSet copy;
    copy.Assign(dataset);
    EXPECT_EQ(copy.Connection(), &connection);
    EXPECT_EQ(copy.SQL().Text(), dataset.SQL().Text());
    EXPECT_EQ(copy.ParamByName(u"ID")->Value().AsInteger(), 4);
    EXPECT_EQ(copy.SQLDelete().Text(), dataset.SQLDelete().Text());
    EXPECT_EQ(copy.FetchRows(), 7);
    EXPECT_EQ(copy.KeyFields(), u"ID");
    EXPECT_EQ(copy.LockMode(), lmOptimistic);
    EXPECT_TRUE(copy.Options().QueryRecCount());
}
