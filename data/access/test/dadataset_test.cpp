// The SQL dataset against the scripted provider (who holds a use of the connection when, from the
// scripted server's call log in disconnected mode; opening, fetching in blocks, executing,
// refreshing, the statement text and its errors) and SQLite (rewritten statements that SQLite
// accepts, refreshing a record, executing).
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/dasql.h"
#include "data/access/test/scriptedconnection.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include "core/test/tempfile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>

using namespace data;
using namespace data::testing;

namespace {

class ScriptedDataSet : public ScriptedConnectionTest {
protected:
    void SetUp() override
    {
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
    // The service asks for the table's unique key once the columns are known.
    EXPECT_EQ(ServerLog(), (Log{u"conn connect", u"conn start", u"conn execute SELECT ID FROM T", u"conn metadata indexcolumns table_catalog=,table_schema=,table_name=T,unique=1"}));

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
    EXPECT_EQ(ServerLog(), (Log{u"conn connect", u"conn start", u"conn execute SELECT ID FROM T", u"conn metadata indexcolumns table_catalog=,table_schema=,table_name=T,unique=1",
                                u"conn rollback", u"conn disconnect"}));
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

// A close handler that opens the dataset again while it unprepares: the unprepare stops there, and the
// dataset stays open, prepared and holding its use, until a later close and unprepare give it back.
TEST_F(ScriptedDataSet, AnUnprepareWhoseCloseHandlerOpensTheDataSetAgainKeepsItsUse)
{
    DisconnectedMode();
    Rows(3);
    dataset.Prepare();
    const int prepared = connection.ConnectCount();
    dataset.Open();
    int closes = 0;
    dataset.AfterClose = [&closes](TDataSet& d) {
        if (closes++ == 0)
            d.Open();
    };
    dataset.UnPrepare();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(dataset.Active());
    EXPECT_TRUE(dataset.Prepared());
    EXPECT_EQ(connection.ConnectCount(), prepared);
    dataset.Last();
    EXPECT_EQ(dataset.Fields().Fields(0)->AsInteger(), 3);
    dataset.AfterClose = nullptr;
    dataset.Close();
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

// Last on a bidirectional dataset with rows left to fetch goes to the statement's last row, whatever
// the block size; a forward-only one fetches no further.
TEST_F(ScriptedDataSet, LastFetchesTheRemainingRowsOfABidirectionalDataSet)
{
    const struct {
        bool uniDirectional;
        int fetchRows;
    } cases[] = {{false, 1}, {false, 25}, {true, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fetchRows);
        dataset.Close();
        Rows(3503);
        dataset.SetUniDirectional(c.uniDirectional);
        dataset.SetFetchRows(c.fetchRows);
        dataset.Open();
        ASSERT_EQ(dataset.RecordCount(), c.fetchRows);
        dataset.Last();
        EXPECT_TRUE(dataset.Eof());
        if (c.uniDirectional) {
            EXPECT_EQ(dataset.ICommand().Blocks, 1);
            EXPECT_FALSE(dataset.Fetched());
            continue;
        }
        EXPECT_TRUE(dataset.Fetched());
        EXPECT_EQ(dataset.RecordCount(), 3503);
        EXPECT_EQ(dataset.FieldByName(u"ID")->AsInteger(), 3503);
        dataset.Prior();
        EXPECT_EQ(dataset.FieldByName(u"ID")->AsInteger(), 3502);
        EXPECT_EQ(dataset.RecNo(), 3502);
    }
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
    Rows(3);
    dataset.Open();
    // A changed macro changes the statement: the records of the old one go.
    dataset.MacroByName(u"MORE")->SetValue(u"AND ID < 5");
    EXPECT_FALSE(dataset.Active());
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

namespace {

class SQLiteDataSet : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), kind INTEGER);"
                    u"INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 1), (4, 'd', 2)");
        dataset = connection.CreateDataSet();
        dataset->SQL().SetText(u"SELECT id, name, kind FROM t");
    }

    // Whether SQLite accepts Text as one statement.
    bool Accepted(const String& Text)
    {
        sqlite3* db = dynamic_cast<TSQLiteConnection*>(connection.GetIConnection())->Handle();
        const std::string utf8 = core::ToUtf8(Text);
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, utf8.c_str(), int(utf8.size()), &statement, &tail);
        sqlite3_finalize(statement);
        return rc == SQLITE_OK && statement && std::string(tail).find_first_not_of(" \t\r\n") == std::string::npos;
    }

    String Ids()
    {
        String ids;
        dataset->Open();
        for (dataset->First(); !dataset->Eof(); dataset->Next())
            ids += dataset->FieldByName(u"id")->AsString();
        dataset->Close();
        return ids;
    }

    // The record refresh needs the SQL updater, which the provider's service brings.
    void UseUpdater()
    {
        dataset = std::make_unique<TSQLiteDADataSet>();
        dataset->SetConnection(&connection);
        dataset->SQL().SetText(u"SELECT id, name, kind FROM t");
    }

    std::unique_ptr<TCustomDADataSet> dataset;
};

} // namespace

// Macros are found where the provider's lexer sees them, whatever came first: the text, the
// connection or an open. A macro character or a comment mark inside a name quoted the provider's
// way belongs to the name.
TEST_F(SQLiteDataSet, MacrosAreFoundByTheProvidersLexerWhateverCameFirst)
{
    const char16_t* const texts[] = {
        u"SELECT id, name, kind AS [q&d] FROM t &cond",
        u"SELECT id, name AS [a\"b] FROM t &cond",
        u"SELECT id, name AS `it's` FROM t &cond",
        u"SELECT id, name AS [a--b] FROM t &cond",
    };
    struct Order {
        const char* what;
        std::function<void(TCustomDADataSet&, const String&)> set;
    };
    TScriptedDAConnection scripted;  // reads its texts with the generic lexer
    scripted.SetLoginPrompt(false);
    const Order orders[] = {
        {"connection, then text", [&](TCustomDADataSet& DataSet, const String& Text) {
             DataSet.SetConnection(&connection);
             DataSet.SQL().SetText(Text);
         }},
        {"text, then connection", [&](TCustomDADataSet& DataSet, const String& Text) {
             DataSet.SQL().SetText(Text);
             DataSet.SetConnection(&connection);
         }},
        {"text after an open", [&](TCustomDADataSet& DataSet, const String& Text) {
             DataSet.SetConnection(&connection);
             DataSet.SQL().SetText(u"SELECT id FROM t");
             DataSet.Open();
             DataSet.Close();
             DataSet.SQL().SetText(Text);
         }},
        {"opened on another provider, moved, then text", [&](TCustomDADataSet& DataSet, const String& Text) {
             DataSet.SetConnection(&scripted);
             DataSet.SQL().SetText(u"SELECT id FROM t");
             DataSet.Open();
             DataSet.Close();
             DataSet.SQL().Clear();
             DataSet.SetConnection(&connection);
             DataSet.SQL().SetText(Text);
         }},
    };
    for (const char16_t* text : texts) {
        for (const Order& order : orders) {
            SCOPED_TRACE(core::ToUtf8(text) + ", " + order.what);
            TSQLiteDADataSet rows;
            order.set(rows, text);
            ASSERT_EQ(rows.MacroCount(), 1);
            EXPECT_EQ(rows.Macros().Items(0)->Name(), u"cond");
            rows.MacroByName(u"cond")->SetValue(u"WHERE id = 3");
            rows.Open();
            EXPECT_EQ(rows.RecordCount(), 1);
        }
        // A command given its text before its connection.
        TSQLiteDASQL command;
        command.SQL().SetText(text);
        command.SetConnection(&connection);
        ASSERT_EQ(command.MacroCount(), 1);
        EXPECT_EQ(command.Macros().Items(0)->Name(), u"cond");
    }
}

TEST_F(SQLiteDataSet, RewrittenStatementsRun)
{
    const String base = u"SELECT id, name, kind FROM t";
    struct Case {
        const char* what;
        std::function<void(TCustomDADataSet&)> change;
        const char16_t* ids;
    };
    const std::vector<Case> cases = {
        {"add where", [](TCustomDADataSet& d) { d.AddWhere(u"kind = 1"); }, u"13"},
        {"two conditions", [](TCustomDADataSet& d) { d.AddWhere(u"kind = 1"); d.AddWhere(u"id > 1"); }, u"3"},
        {"order by", [](TCustomDADataSet& d) { d.SetOrderBy(u"name DESC"); }, u"4321"},
        {"where and order", [](TCustomDADataSet& d) { d.AddWhere(u"kind = 2"); d.SetOrderBy(u"id DESC"); }, u"42"},
        {"delete where", [](TCustomDADataSet& d) { d.AddWhere(u"kind = 2"); d.DeleteWhere(); }, u"1234"},
        {"filter", [](TCustomDADataSet& d) { d.SetFilterSQL(u"name <> 'b'"); }, u"134"},
        {"filter and where", [](TCustomDADataSet& d) { d.AddWhere(u"kind = 2"); d.SetFilterSQL(u"id < 4"); }, u"2"},
        {"saved and restored", [](TCustomDADataSet& d) { d.SaveSQL(); d.AddWhere(u"id = 3"); d.RestoreSQL(); }, u"1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dataset->SetFilterSQL(u"");
        dataset->SQL().SetText(base);
        c.change(*dataset);
        EXPECT_TRUE(Accepted(dataset->FinalSQL())) << core::ToUtf8(dataset->FinalSQL());
        EXPECT_EQ(Ids(), c.ids);
    }
}

TEST_F(SQLiteDataSet, BaseSQLIsTheTextBeforeTheFirstRewrite)
{
    const String base = dataset->SQL().Text();
    dataset->AddWhere(u"kind = 1");
    dataset->SetOrderBy(u"name");
    EXPECT_EQ(dataset->BaseSQL(), base);
    EXPECT_TRUE(dataset->SQLSaved());
    EXPECT_EQ(dataset->GetOrderBy(), u"name");
    dataset->RestoreSQL();
    EXPECT_EQ(dataset->SQL().Text(), base);
    EXPECT_FALSE(dataset->SQLSaved());
    EXPECT_EQ(dataset->BaseSQL(), base);
}

TEST_F(SQLiteDataSet, AFailingFilterSQLIsUndone)
{
    const int uses = connection.ConnectCount();
    dataset->SetFilterSQL(u"kind = 1");
    dataset->Open();
    EXPECT_NE(ErrorOf<EDAError>([&] { dataset->SetFilterSQL(u"no_such_column = 1"); }), u"no exception");
    EXPECT_EQ(dataset->FilterSQL(), u"kind = 1");
    EXPECT_FALSE(dataset->Active());
    EXPECT_EQ(connection.ConnectCount(), uses);
    EXPECT_EQ(Ids(), u"13");
}

TEST_F(SQLiteDataSet, RefreshRecordReadsTheRowAgain)
{
    UseUpdater();
    dataset->SQLRefresh().SetText(u"SELECT name, kind FROM t WHERE id = :id");
    dataset->Open();
    ASSERT_TRUE(dataset->Locate(u"id", core::Variant(2), {}));
    other.ExecSQL(u"UPDATE t SET name = 'changed' WHERE id = 2");
    dataset->RefreshRecord();
    EXPECT_EQ(dataset->RowsAffected(), 1);
    EXPECT_EQ(dataset->FieldByName(u"name")->AsString(), u"changed");
    EXPECT_EQ(dataset->FieldByName(u"id")->AsInteger(), 2);
    EXPECT_EQ(dataset->UpdateStatus(), usUnmodified);
}

TEST_F(SQLiteDataSet, RefreshRecordOfAVanishedRow)
{
    UseUpdater();
    dataset->Options().SetStrictUpdate(false);
    dataset->SQLRefresh().SetText(u"SELECT name, kind FROM t WHERE id = :OLD_id");
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove);
        dataset->Options().SetRemoveOnRefresh(remove);
        dataset->Open();
        ASSERT_TRUE(dataset->Locate(u"id", core::Variant(3), {}));
        other.ExecSQL(u"DELETE FROM t WHERE id = 3");
        dataset->RefreshRecord();
        EXPECT_EQ(dataset->RowsAffected(), 0);
        EXPECT_EQ(dataset->RecordCount(), remove ? 3 : 4);
        EXPECT_EQ(dataset->Locate(u"id", core::Variant(3), {}), !remove);
        dataset->Close();
        other.ExecSQL(u"INSERT INTO t VALUES (3, 'c', 1)");
    }
}

TEST_F(SQLiteDataSet, ExecutingAStatementThatChangesNoRows)
{
    const int uses = connection.ConnectCount();
    dataset->SQL().SetText(u"UPDATE t SET name = 'x' WHERE id = 99");
    std::vector<bool> results;
    dataset->AfterExecute = [&](core::Object*, bool Result) { results.push_back(Result); };
    dataset->Execute();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(dataset->RowsAffected(), 0);
    EXPECT_FALSE(dataset->Active());

    dataset->SQL().SetText(u"UPDATE t SET name = 'x' WHERE kind = :kind");
    dataset->ParamByName(u"kind")->SetValue(2);
    dataset->Execute();
    EXPECT_EQ(dataset->RowsAffected(), 2);
    EXPECT_EQ(core::VarToStr(FileValue(u"SELECT count(*) FROM t WHERE name = 'x'")), u"2");
    EXPECT_EQ(connection.ConnectCount(), uses);
}

// A write that hands back its rows counts the rows it changed as soon as it ran, however few of those
// rows the dataset has fetched (FetchRows below, at or above them, FetchAll off): opened or executed,
// prepared first or not, it says the same count, and still delivers every row it changed.
TEST_F(SQLiteDataSet, AWriteThatHandsBackRowsCountsWhatItChangedBeforeItsRowsAreRead)
{
    struct Case {
        const char* what;
        const Char* text;
        int changed;
        const Char* table;  // the table after the run, read by the other connection
    };
    const Case cases[] = {
        {"insert", u"INSERT INTO t SELECT id + 10, name, kind FROM t WHERE id <= 3 RETURNING id", 3,
         u"1a1,2b2,3c1,4d2,11a1,12b2,13c1"},
        {"update", u"UPDATE t SET kind = kind + 10 RETURNING id", 4, u"1a11,2b12,3c11,4d12"},
        {"delete", u"DELETE FROM t WHERE kind = 2 RETURNING id, name", 2, u"1a1,3c1"},
        {"update of no row", u"UPDATE t SET kind = 0 WHERE id = 99 RETURNING id", 0, u"1a1,2b2,3c1,4d2"},
    };
    enum class Way { Opened, Executed, PreparedOpened, PreparedExecuted };
    const std::pair<Way, const char*> ways[] = {{Way::Opened, "opened"},
                                                {Way::Executed, "executed"},
                                                {Way::PreparedOpened, "prepared, opened"},
                                                {Way::PreparedExecuted, "prepared, executed"}};
    const Char* const table = u"SELECT group_concat(id || name || kind) FROM (SELECT * FROM t ORDER BY id)";
    for (const Case& c : cases)
        for (const int fetchRows : {1, 2, 25})
            for (const auto& [way, name] : ways) {
                SCOPED_TRACE(std::string(c.what) + ", FetchRows " + std::to_string(fetchRows) + ", " + name);
                other.ExecSQL(u"DELETE FROM t; INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 1), (4, 'd', 2)");
                dataset = connection.CreateDataSet();
                dataset->SetFetchRows(fetchRows);
                dataset->SQL().SetText(c.text);
                if (way == Way::PreparedOpened || way == Way::PreparedExecuted)
                    dataset->Prepare();
                if (way == Way::Opened || way == Way::PreparedOpened)
                    dataset->Open();
                else
                    dataset->Execute();
                EXPECT_EQ(dataset->RowsAffected(), c.changed);
                EXPECT_EQ(core::VarToStr(FileValue(table)), c.table);
                int rows = 0;
                for (dataset->First(); !dataset->Eof(); dataset->Next())
                    ++rows;
                EXPECT_EQ(rows, c.changed);
                EXPECT_EQ(dataset->RowsAffected(), c.changed);
                dataset->Close();
                EXPECT_EQ(core::VarToStr(FileValue(table)), c.table) << "the text ran again";
            }
}

// The provider's statement that hands back rows counts the rows it changed, more of them than one
// fetch reads, whether the caller takes the rows or not.
TEST_F(SQLiteDataSet, AProviderStatementThatHandsBackRowsCountsWhatItChanged)
{
    struct Case {
        const char* what;
        const Char* text;
        const Char* table;  // the count of rows of kind 3 and their names after the run
    };
    const Case cases[] = {
        {"insert", u"INSERT INTO t SELECT id + 100, 'n', kind FROM t WHERE kind = ? RETURNING id", u"60:m,n"},
        {"update", u"UPDATE t SET name = 'u' WHERE kind = ? RETURNING id, name", u"30:u"},
        {"delete", u"DELETE FROM t WHERE kind = ? RETURNING id", u"0:"},
    };
    const int changed = 30;  // more than a fetch reads by default
    UseUpdater();
    for (const Case& c : cases)
        for (const bool takesRows : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (takesRows ? ", rows taken" : ", rows not taken"));
            other.ExecSQL(u"DELETE FROM t WHERE kind = 3 OR id > 100");
            for (int id = 10; id < 10 + changed; ++id)
                other.ExecSQL(u"INSERT INTO t VALUES (" + core::IntToStr(id) + u", 'm', 3)");
            dataset->Open();
            TParams params;
            params.CreateParam(ftInteger, u"kind", ptUnknown)->SetValue(core::Variant(3));
            std::unique_ptr<TDataSet> rows;
            EXPECT_EQ(dataset->PSExecuteStatement(c.text, &params, takesRows ? &rows : nullptr), changed);
            if (takesRows) {
                ASSERT_TRUE(rows);
                auto& result = dynamic_cast<TCustomDADataSet&>(*rows);
                EXPECT_EQ(result.RowsAffected(), changed);
                int read = 0;
                for (result.First(); !result.Eof(); result.Next())
                    ++read;
                EXPECT_EQ(read, changed);
            }
            rows.reset();
            dataset->Close();
            EXPECT_EQ(core::VarToStr(FileValue(
                          u"SELECT count(*) || ':' || ifnull(group_concat(DISTINCT name), '') FROM t WHERE kind = 3")),
                      c.table);
        }
}

// A write that hands back its rows, run under auto-commit (by Execute, prepared first, prepared by
// the dataset's AutoPrepare, or by Open, prepared or not), whose AfterExecute raises: no open reads the
// rows, and the statement still ends there, its write committed and final. Nothing is left running: a
// start and its commit or rollback afterwards take nothing back. Run again with a handler that does not
// raise, the dataset opens on the rows the write gave.
TEST_F(SQLiteDataSet, AWriteWhoseAfterExecuteRaisesIsCommitted)
{
    struct Case {
        const char* what;
        const Char* text;
        const Char* check;  // read by the other connection
        const Char* written;
    };
    const Case cases[] = {
        {"insert", u"INSERT INTO t VALUES (5, 'e', 1) RETURNING id", u"SELECT count(*) FROM t WHERE id = 5", u"1"},
        {"update", u"UPDATE t SET name = 'x' WHERE id = 1 RETURNING id", u"SELECT name FROM t WHERE id = 1", u"x"},
        {"delete", u"DELETE FROM t WHERE id = 2 RETURNING id", u"SELECT count(*) FROM t WHERE id = 2", u"0"},
    };
    enum class Way { Executed, PreparedExecuted, AutoPrepared, Opened, PreparedOpened };
    const std::pair<Way, const char*> ways[] = {{Way::Executed, "executed"},
                                                {Way::PreparedExecuted, "prepared, executed"},
                                                {Way::AutoPrepared, "prepared by the dataset, executed"},
                                                {Way::Opened, "opened"},
                                                {Way::PreparedOpened, "prepared, opened"}};
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        other.ExecSQL(u"DELETE FROM t; INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 1), (4, 'd', 2)");
        dataset = connection.CreateDataSet();
        dataset->Options().SetAutoPrepare(way == Way::AutoPrepared);
        const auto run = [&](const Char* Text) {
            dataset->SQL().SetText(Text);
            if (way == Way::PreparedExecuted || way == Way::PreparedOpened)
                dataset->Prepare();
            if (way == Way::Opened || way == Way::PreparedOpened)
                dataset->Open();
            else
                dataset->Execute();
        };
        dataset->AfterExecute = [](core::Object*, bool) { DatabaseError(u"Injected failure after the statement"); };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { run(c.text); }), u"Injected failure after the statement");
            EXPECT_FALSE(dataset->Active());
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(core::VarToStr(FileValue(c.check)), c.written);
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] {
                          connection.StartTransaction();
                          connection.Commit();
                      }),
                      u"no exception");
            connection.StartTransaction();
            connection.Rollback();
            EXPECT_EQ(core::VarToStr(FileValue(c.check)), c.written);
        }
        dataset->AfterExecute = nullptr;
        run(u"UPDATE t SET kind = 9 WHERE id = 4 RETURNING id, kind");
        ASSERT_TRUE(dataset->Active());
        EXPECT_EQ(dataset->FieldByName(u"id")->AsInteger(), 4);
        EXPECT_EQ(dataset->FieldByName(u"kind")->AsInteger(), 9);
        dataset->Close();
        EXPECT_EQ(core::VarToStr(FileValue(u"SELECT kind FROM t WHERE id = 4")), u"9");
        EXPECT_EQ(core::VarToStr(FileValue(u"SELECT group_concat(id || name || kind) FROM (SELECT * FROM t ORDER BY id)")),
                  u"1x1,3c1,4d9,5e1");
    }
}

// A write that hands back its rows, run by Execute under auto-commit, whose open of those rows fails
// before it reads them (BeforeOpen raises once): the rows are kept for the next open, and the write is
// final all the same. Another connection sees it, a start and rollback of a transaction before the next
// open take nothing back, and the next open reads the rows the run gave without running the text again.
TEST_F(SQLiteDataSet, AWriteWhoseRowsAreKeptForTheNextOpenIsCommitted)
{
    struct Case {
        const char* what;
        const Char* text;
        const Char* table;  // the table after the run, read by the other connection
        const Char* rows;   // the rows the next open reads
    };
    const Case cases[] = {
        {"insert", u"INSERT INTO t VALUES (5, 'e', 1) RETURNING id, name", u"1a1,2b2,3c1,4d2,5e1", u"5e"},
        {"update of every row", u"UPDATE t SET kind = kind + 10 RETURNING id, kind", u"1a11,2b12,3c11,4d12",
         u"111,212,311,412"},
        {"delete", u"DELETE FROM t WHERE kind = 2 RETURNING id, name", u"1a1,3c1", u"2b,4d"},
    };
    const Char* const table = u"SELECT group_concat(id || name || kind) FROM (SELECT * FROM t ORDER BY id)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t; INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 1), (4, 'd', 2)");
        dataset = connection.CreateDataSet();
        dataset->SQL().SetText(c.text);
        int opens = 0;
        dataset->BeforeOpen = [&](TDataSet&) {
            if (++opens == 1)
                DatabaseError(u"Injected failure before the open");
        };
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataset->Execute(); }), u"Injected failure before the open");
        EXPECT_FALSE(dataset->Active());
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(core::VarToStr(FileValue(table)), c.table);
        connection.StartTransaction();
        connection.Rollback();
        EXPECT_EQ(core::VarToStr(FileValue(table)), c.table);
        dataset->Open();
        String rows;
        for (dataset->First(); !dataset->Eof(); dataset->Next())
            rows += (rows.empty() ? u"" : u",") + dataset->Fields().Fields(0)->AsString() +
                    dataset->Fields().Fields(1)->AsString();
        dataset->Close();
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(opens, 2);
        EXPECT_EQ(core::VarToStr(FileValue(table)), c.table) << "the text ran again";
    }
}

TEST_F(ScriptedDataSet, StatementsGoToTheMonitor)
{
    TTestSQLMonitor monitor;
    monitor.SetActive(true);
    Log texts;
    monitor.OnSQL = [&](core::Object* Sender, const String& Text, TDATraceFlag) {
        if (Sender == &dataset)
            texts.push_back(Text);
    };
    EXPECT_EQ(monitor.GetObjectType(&dataset), 4);
    EXPECT_EQ(monitor.GetObjectConnection(&dataset), &connection);
    Rows(3);
    dataset.Prepare();
    dataset.Open();
    dataset.Close();
    dataset.UnPrepare();
    EXPECT_EQ(texts, (Log{u"Prepare: SELECT ID FROM T", u"SELECT ID FROM T", u"Unprepare: SELECT ID FROM T"}));
    texts.clear();
    dataset.SetLockDebug(true);
    dataset.Open();
    EXPECT_EQ(texts, Log{});
}

// Settings made before the dataset has a record set reach the record set it gets later.
TEST(DataSetRecordSet, ANewRecordSetTakesEverySetting)
{
    TScriptedDAConnection connection;
    connection.SetLoginPrompt(false);
    TScriptedDADataSet dataset;
    dataset.SetFetchRows(7);
    dataset.SetUniDirectional(true);
    dataset.SetReadOnly(true);
    dataset.SetAutoCommit(false);
    TDADataSetOptions& options = dataset.Options();
    options.SetLongStrings(false);
    options.SetFlatBuffers(true);
    options.SetTrimFixedChar(false);
    options.SetTrimVarChar(true);
    options.SetFieldsOrigin(true);
    options.SetDefaultValues(true);
    options.SetExtendedFieldsInfo(true);
    dataset.SetConnection(&connection);
    dataset.SQL().SetText(u"SELECT ID FROM T");
    ASSERT_NE(dataset.GetIRecordSet(), nullptr);
    TCRRecordSet& recordSet = *dataset.GetIRecordSet();
    EXPECT_EQ(recordSet.FetchRows(), 7);
    EXPECT_TRUE(recordSet.UniDirectional());
    EXPECT_FALSE(recordSet.LongStrings());
    EXPECT_TRUE(recordSet.FlatBuffers());
    EXPECT_FALSE(recordSet.TrimFixedChar);
    EXPECT_TRUE(recordSet.TrimVarChar);
    EXPECT_TRUE(recordSet.FieldsOrigin());
    EXPECT_TRUE(recordSet.DefaultValues());
    EXPECT_TRUE(recordSet.ExtendedFieldsInfo());
    EXPECT_FALSE(dataset.GetICommand()->AutoCommit());
    EXPECT_EQ(recordSet.Component(), &dataset);
}

// A provider's dataset class makes its own options, internal command and update statement lists,
// although the dataset base is constructed before the provider's part of the object.
TEST(DataSetFactories, AProviderDataSetMakesItsOwnParts)
{
    TSQLiteDADataSet sqlite;
    EXPECT_NE(dynamic_cast<TSQLiteDataSetOptions*>(&sqlite.Options()), nullptr);
    EXPECT_NE(dynamic_cast<TSQLiteDASQL*>(sqlite.Command()), nullptr);
    ASSERT_NE(sqlite.FindUpdateSQL(stRefreshQuick), nullptr);
    // The provider's list is one of the update texts whose macros the dataset knows.
    sqlite.UpdateSQL(stRefreshQuick).SetText(u"SELECT * FROM t WHERE &COND");
    EXPECT_NE(sqlite.FindMacro(u"COND"), nullptr);
    // The provider's command is the dataset's: its parameters, of the provider's class, are the
    // dataset's.
    EXPECT_EQ(&sqlite.Params(), &sqlite.Command()->Params());
    EXPECT_NE(dynamic_cast<TSQLiteDAParams*>(&sqlite.Params()), nullptr);

    TCustomDADataSet plain;
    EXPECT_EQ(plain.FindUpdateSQL(stRefreshQuick), nullptr);
    EXPECT_EQ(dynamic_cast<TSQLiteDASQL*>(plain.Command()), nullptr);
    EXPECT_EQ(dynamic_cast<TSQLiteDAParams*>(&plain.Params()), nullptr);
}

// A macro the statement does not use leaves an open dataset as it is (records, position, no new
// execution); one it uses runs the statement afresh.
TEST_F(ScriptedDataSet, AMacroChangeClosesOnlyAStatementThatUsesIt)
{
    // The statement names the other macros only where no value goes: in a literal, a quoted name, a
    // comment, or as the start of a longer macro name.
    dataset.SQL().SetText(u"SELECT ID FROM T &COND WHERE '&LIT' <> \"&QUOTED\" /* &NOTE */ AND &TARGETX = 1");
    dataset.SQLUpdate().SetText(u"UPDATE T SET ID = :ID &EXTRA &LIT &QUOTED &NOTE &TARGET");
    Rows(3);
    struct Case {
        const char* what;
        const char16_t* macro;
        bool staysOpen;
    };
    const Case cases[] = {
        {"a macro of an update statement only", u"EXTRA", true},
        {"a literal", u"LIT", true},
        {"a quoted name", u"QUOTED", true},
        {"a comment", u"NOTE", true},
        {"a longer macro name", u"TARGET", true},
        {"a macro of the statement", u"COND", false},
        {"a macro of the statement, named in another case", u"targetx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dataset.Open();
        dataset.Next();
        TakeLog();
        dataset.MacroByName(c.macro)->SetValue(u"/* changed */");
        EXPECT_EQ(dataset.Active(), c.staysOpen);
        if (c.staysOpen) {
            EXPECT_EQ(dataset.FieldByName(u"ID")->AsInteger(), 2);
        }
        EXPECT_EQ(TakeLog(), Log{});
        dataset.Close();
    }
    EXPECT_EQ(dataset.FinalSQL(),
              u"SELECT ID FROM T /* changed */ WHERE '&LIT' <> \"&QUOTED\" /* &NOTE */ AND /* changed */ = 1");
}

namespace {

// A dataset whose service knows the server's record count and asks for parameter values on prepare,
// as a provider's may.
class TServerCountDataSet : public TScriptedDADataSet {
public:
    int serverCount = 0;
    bool valuesOnPrepare = false;

    TDataSetServiceClass GetDataSetServiceClass() const override
    {
        return [](TMemDataSet* DataSet) -> std::unique_ptr<TDataSetService> {
            return std::make_unique<Service>(DataSet);
        };
    }

private:
    class Service : public TDADataSetService {
    public:
        explicit Service(TMemDataSet* DataSet)
            : TDADataSetService(DataSet), m_dataset(static_cast<TServerCountDataSet&>(*DataSet))
        {
        }
        int GetRecCount() override { return m_dataset.serverCount; }
        bool NeedParamValuesOnPrepare() const override { return m_dataset.valuesOnPrepare; }

    private:
        TServerCountDataSet& m_dataset;
    };
};

class ServerCountDataSet : public ScriptedConnectionTest {
protected:
    void SetUp() override
    {
        dataset.SetConnection(&connection);
        dataset.SQL().SetText(u"SELECT ID FROM T WHERE ID > :LOW");
        dataset.ParamByName(u"LOW")->SetValue(7);
    }

    TServerCountDataSet dataset;
};

} // namespace

// With QueryRecCount the count is the server's, less what was fetched, plus what the store holds now.
TEST_F(ServerCountDataSet, RecordCountOfAPartlyFetchedDataSetIsTheServers)
{
    TStatementScript& script = dataset.Script();
    script.Columns = {{u"ID", dtInt32}};
    for (int i = 1; i <= 60; ++i)
        script.Rows.push_back({core::Variant(i)});
    dataset.serverCount = 60;
    dataset.Options().SetQueryRecCount(true);
    dataset.SetFetchRows(25);
    dataset.Open();
    EXPECT_EQ(dataset.RecordCount(), 60);
    dataset.Last();
    EXPECT_EQ(dataset.RecordCount(), 60);
    dataset.Close();

    dataset.Options().SetQueryRecCount(false);
    dataset.Open();
    EXPECT_EQ(dataset.RecordCount(), 25);
}

TEST_F(ServerCountDataSet, PrepareSendsParameterValuesWhenTheServiceAsks)
{
    for (bool values : {false, true}) {
        SCOPED_TRACE(values);
        dataset.valuesOnPrepare = values;
        dataset.Prepare();
        ASSERT_EQ(dataset.ICommand().GetParamCount(), 1);
        EXPECT_EQ(dataset.ICommand().GetParam(0)->GetValue().IsEmpty(), !values);
        dataset.UnPrepare();
        dataset.ICommand().GetParam(0)->SetValue(core::Variant());
    }
}

TEST_F(ScriptedDataSet, AProviderUpdateWithoutARecordAppliesNothing)
{
    int calls = 0;
    dataset.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
        ++calls;
        Action = uaApplied;
    };
    EXPECT_FALSE(dataset.PSUpdateRecord(ukModify, nullptr));
    EXPECT_EQ(calls, 0);
}

TEST_F(ScriptedDataSet, AssignToCopiesTheMasterDetailLink)
{
    TScriptedDADataSet master;
    master.SetConnection(&connection);
    TDataSource source;
    source.SetDataSet(&master);
    // A dataset class that adds the link's condition to its statement.
    TSQLiteDADataSet detail, copy;
    detail.SetConnection(&connection);
    detail.SQL().SetText(u"SELECT ID FROM D");
    detail.SetMasterFields(u"ID");
    detail.SetDetailFields(u"MASTER_ID");
    detail.SetMasterSource(&source);
    copy.Assign(detail);
    EXPECT_EQ(copy.MasterSource(), &source);
    EXPECT_EQ(copy.MasterFields(), u"ID");
    EXPECT_EQ(copy.DetailFields(), u"MASTER_ID");
    EXPECT_TRUE(copy.MasterDetailLinked());
}

namespace {

// A dataset that works on a connection other than its own (none).
class TBorrowingDataSet : public TScriptedDADataSet {
public:
    TCustomDAConnection* borrowed = nullptr;
    TCustomDAConnection* UsedConnection() const override { return borrowed; }
};

} // namespace

// The connection it works on knows it from its first use: a disconnect closes it, and the dataset
// lets go of the connection when it goes.
TEST_F(ScriptedDataSet, ADataSetOnAnotherConnectionRegistersWithIt)
{
    auto borrowing = std::make_unique<TBorrowingDataSet>();
    borrowing->borrowed = &connection;
    borrowing->SQL().SetText(u"SELECT ID FROM T");
    TStatementScript& script = borrowing->Script();
    script.Columns = {{u"ID", dtInt32}};
    script.Rows = {{core::Variant(1)}, {core::Variant(2)}};
    const int before = connection.DataSetCount();
    borrowing->Open();
    EXPECT_EQ(connection.DataSetCount(), before + 1);
    EXPECT_TRUE(connection.IsClient(borrowing.get()));
    connection.Disconnect();
    EXPECT_FALSE(borrowing->Active());
    borrowing.reset();
    EXPECT_EQ(connection.DataSetCount(), before);
}

// A used connection that changes by another path than SetConnection does not keep the dataset in
// the earlier connection's client list, where it would be read after it is freed.
TEST_F(ScriptedDataSet, ADataSetThatMovesToAnotherConnectionLeavesTheFirst)
{
    TScriptedDAConnection other;
    other.SetLoginPrompt(false);
    auto borrowing = std::make_unique<TBorrowingDataSet>();
    borrowing->borrowed = &connection;
    borrowing->SQL().SetText(u"SELECT ID FROM T");
    borrowing->Script().Columns = {{u"ID", dtInt32}};
    borrowing->Open();
    borrowing->Close();
    borrowing->borrowed = &other;
    borrowing->Open();
    EXPECT_FALSE(connection.IsClient(borrowing.get()));
    EXPECT_TRUE(other.IsClient(borrowing.get()));
    const int before = other.DataSetCount();
    borrowing.reset();
    EXPECT_EQ(other.DataSetCount(), before - 1);
}

// Reading a memo with its line ends converted is no change of the record: posting another field
// leaves the stored text as it was.
TEST_F(SQLiteDataSet, ReadingAConvertedMemoChangesNothing)
{
    UseUpdater();
    other.ExecSQL(u"CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, n INTEGER);"
                  u"INSERT INTO notes VALUES (1, 'a' || char(10) || 'b', 0)");
    connection.SetConvertEOL(true);
    dataset->SQL().SetText(u"SELECT id, body, n FROM notes");
    dataset->Open();
    dataset->Edit();
    std::unique_ptr<core::Stream> stream = dataset->CreateBlobStream(dataset->FieldByName(u"body"), bmRead);
    String text(size_t(stream->Size()) / sizeof(char16_t), u'\0');
    stream->Read(text.data(), int64_t(text.size() * sizeof(char16_t)));
    EXPECT_EQ(text, u"a\r\nb");
    stream.reset();
    dataset->FieldByName(u"n")->SetAsInteger(1);
    dataset->Post();
    EXPECT_EQ(core::VarToStr(FileValue(u"SELECT n FROM notes")), u"1");
    EXPECT_EQ(core::VarToStr(FileValue(u"SELECT body = 'a' || char(10) || 'b' FROM notes")), u"1");
}

// A closed dataset names the table that its last open resolved for updates, as the open one did.
TEST_F(SQLiteDataSet, AClosedDataSetNamesTheTableResolvedAtOpen)
{
    UseUpdater();
    dataset->SetUpdatingTable(u"T");
    dataset->Open();
    EXPECT_EQ(dataset->PSGetTableName(), u"t");
    dataset->Close();
    EXPECT_EQ(dataset->PSGetTableName(), u"t");
}

// Descriptors the record set makes anew replace the service's references to the old ones, also
// when the fields were described before the open.
TEST_F(SQLiteDataSet, FieldsDescribedAgainReachTheService)
{
    UseUpdater();
    dataset->FieldDefs().Update();
    dataset->Open();
    auto* service = dynamic_cast<TDADataSetService*>(dataset->DataSetService());
    ASSERT_NE(service, nullptr);
    TFieldDescs& descs = dataset->GetIRecordSet()->Fields();
    bool current = false;
    for (int i = 0; i < descs.Count(); ++i)
        current = current || descs.Items(i) == service->IdentityField();
    EXPECT_TRUE(current);
}

// A text that begins with U+FEFF or U+FFFE is text, not a byte-order mark: written by a command's
// parameter or by a dataset's post, the database keeps it whole and in its order, in a database of
// either encoding, and it reads back as written.
TEST(SQLiteTexts, ALeadingByteOrderMarkIsKeptAsText)
{
    struct Case {
        const char16_t* text;
        const char16_t* hex;  // in a UTF-8 database
    } texts[] = {{u"\uFEFFab", u"EFBBBF6162"}, {u"\uFFFEab", u"EFBFBE6162"}, {u"\uFEFF", u"EFBBBF"}};
    for (const char16_t* encoding : {u"UTF-8", u"UTF-16le", u"UTF-16be"}) {
        SCOPED_TRACE(core::ToUtf8(encoding));
        core::test::TempDir dir;
        TSQLiteDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetServer(dir.File(u"marks.db"));
        connection.Connect();
        connection.ExecSQL(u"PRAGMA encoding = '" + String(encoding) + u"'");
        connection.ExecSQL(u"CREATE TABLE w (id INTEGER PRIMARY KEY, s TEXT)");
        TCustomDASQL insert;
        insert.SetConnection(&connection);
        insert.SQL().SetText(u"INSERT INTO w (s) VALUES (:s)");
        std::unique_ptr<TCustomDADataSet> dataset = connection.CreateDataSet();
        dataset->SQL().SetText(u"SELECT id, s FROM w ORDER BY id");
        for (const Case& c : texts) {
            SCOPED_TRACE(core::ToUtf8(c.hex));
            connection.ExecSQL(u"DELETE FROM w");
            insert.ParamByName(u"s")->SetAsString(c.text);
            insert.Execute();
            dataset->Open();
            dataset->Append();
            dataset->FieldByName(u"s")->SetAsString(c.text);
            dataset->Post();
            dataset->Close();
            auto& link = dynamic_cast<TSQLiteConnection&>(*connection.GetIConnection());
            if (encoding == String(u"UTF-8")) {
                EXPECT_EQ(core::VarToStr(link.SelectValue(u"SELECT group_concat(hex(CAST(s AS BLOB)), ',') FROM w")),
                          String(c.hex) + u"," + c.hex);
            }
            EXPECT_EQ(core::VarToStr(link.SelectValue(u"SELECT count(*) FROM w WHERE length(s) = " +
                                                      core::IntToStr(int(String(c.text).size())))),
                      u"2");
            dataset->Open();
            for (; !dataset->Eof(); dataset->Next())
                EXPECT_EQ(dataset->FieldByName(u"s")->AsString(), String(c.text));
            dataset->Close();
        }
        dataset.reset();
        connection.Disconnect();
    }
}

// The noncharacters U+FFFE and U+FFFF are valid text: the database keeps them byte for byte and
// every field kind reads them back as stored, from a row the statement gives and from one read
// ahead (a write on the connection while the cursor is open), in a database of either encoding.
// Only what is not UTF-8 at all is replaced, each bad byte with U+FFFD.
TEST(SQLiteTexts, NoncharactersComeBackAsStored)
{
    const String text = u"a\uFFFEb\uFFFF";
    struct Case {
        const char16_t* encoding;
        const char16_t* hex;
    } cases[] = {
        {u"UTF-8", u"61EFBFBE62EFBFBF"}, {u"UTF-16le", u"6100FEFF6200FFFF"}, {u"UTF-16be", u"0061FFFE0062FFFF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.encoding));
        core::test::TempDir dir;
        TSQLiteDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetServer(dir.File(u"texts.db"));
        connection.Connect();
        connection.ExecSQL(u"PRAGMA encoding = '" + String(c.encoding) + u"'");
        connection.ExecSQL(u"CREATE TABLE w (id INTEGER PRIMARY KEY, s VARCHAR(20), m TEXT, v); CREATE TABLE x (n)");
        std::vector<String> expected(2, text);
        TCustomDASQL insert;
        insert.SetConnection(&connection);
        insert.SQL().SetText(u"INSERT INTO w (s, m, v) VALUES (:s, :m, :v)");
        for (int row = 0; row < 2; ++row) {
            for (const char16_t* name : {u"s", u"m", u"v"})
                insert.ParamByName(name)->SetAsString(text);
            insert.Execute();
        }
        if (c.encoding == String(u"UTF-8")) {
            // A noncharacter, then a continuation byte with no lead.
            connection.ExecSQL(u"INSERT INTO w (s, m, v) VALUES (CAST(X'61EFBFBF80' AS TEXT), CAST(X'61EFBFBF80' AS "
                               u"TEXT), CAST(X'61EFBFBF80' AS TEXT))");
            expected.push_back(u"a\uFFFF\uFFFD");
        }
        EXPECT_EQ(core::VarToStr(dynamic_cast<TSQLiteConnection&>(*connection.GetIConnection())
                                     .SelectValue(u"SELECT hex(CAST(s AS BLOB)) FROM w WHERE id = 1")),
                  c.hex);
        std::unique_ptr<TCustomDADataSet> dataset = connection.CreateDataSet();
        dataset->SQL().SetText(u"SELECT s, m, v FROM w ORDER BY id");
        dataset->SetFetchRows(1);
        dataset->Open();
        for (const String& want : expected) {
            SCOPED_TRACE(dataset->RecNo());
            for (const char16_t* name : {u"s", u"m", u"v"})
                EXPECT_EQ(dataset->FieldByName(name)->AsString(), want) << core::ToUtf8(name);
            if (dataset->RecNo() == 1)
                connection.ExecSQL(u"INSERT INTO x VALUES (1)");
            dataset->Next();
        }
        EXPECT_TRUE(dataset->Eof());
        dataset.reset();
        connection.Disconnect();
    }
}
