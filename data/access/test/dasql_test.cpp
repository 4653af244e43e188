// The SQL command component and the connection's direct execution, against the scripted provider
// (call log, output parameters, stored procedures, failover) and SQLite (real statements).
#include "data/access/components/dasql.h"
#include "data/access/test/linebreaks.h"
#include "data/access/test/scriptedconnection.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scriptedcommand.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlite.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace data;
using namespace data::testing;

namespace {

class ScriptedSQL : public ScriptedConnectionTest {
protected:
    void SetUp() override
    {
        connection.Connect();
        command.SetConnection(&connection);
    }

    TScriptedCommand& ICommand() { return *dynamic_cast<TScriptedCommand*>(command.GetICommand()); }

    TScriptedDASQL command;
};

class SQLiteSQL : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (TSQLiteDAConnection* c : {&connection, &reader}) {
            c->SetLoginPrompt(false);
            c->SetServer(file.FileName());
            c->Connect();
        }
        connection.ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
    }

    String Committed()
    {
        return core::VarToStr(dynamic_cast<TSQLiteConnection*>(reader.GetIConnection())
                                  ->SelectValue(u"SELECT group_concat(name, ',') FROM (SELECT name FROM t ORDER BY id)"));
    }

    TSQLiteTempDatabase file;
    TSQLiteDAConnection connection, reader;
};

} // namespace

TEST_F(ScriptedSQL, SQLChangesRebuildTheStatement)
{
    command.SQL().SetText(u"UPDATE t SET a = :a WHERE b = :b");
    command.ParamByName(u"a")->SetValue(1);
    command.ParamByName(u"b")->SetValue(u"x");
    command.InternalCreateProcCall(u"P", false);
    EXPECT_EQ(command.StoredProcName(), u"P");

    struct Case {
        const char16_t* text;
        const char16_t* finalSQL;
        std::vector<core::String> params;
    };
    const Case cases[] = {
        // Trailing blanks and line ends go; values are kept by name.
        {u"UPDATE t SET a = :a WHERE b = :b  \r\n\t", u"UPDATE t SET a = :a WHERE b = :b", {u"a", u"b"}},
        {u"UPDATE t SET c = :c, b = :b", u"UPDATE t SET c = :c, b = :b", {u"c", u"b"}},
        // Macros are expanded into the final text.
        {u"SELECT * FROM &tab WHERE b = :b", u"SELECT * FROM t2 WHERE b = :b", {u"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.text));
        command.SQL().SetText(c.text);
        if (command.FindMacro(u"tab"))
            command.MacroByName(u"tab")->SetValue(u"t2");
        EXPECT_EQ(command.StoredProcName(), u"");
        EXPECT_EQ(command.FinalSQL(), c.finalSQL);
        ASSERT_EQ(command.ParamCount(), int(c.params.size()));
        for (int i = 0; i < command.ParamCount(); ++i)
            EXPECT_EQ(command.Params().Items(i)->Name(), c.params[size_t(i)]);
    }
    EXPECT_EQ(command.ParamByName(u"b")->Value().AsString(), u"x");
    EXPECT_EQ(ICommand().SQL(), u"SELECT * FROM t2 WHERE b = ?");
}

TEST_F(ScriptedSQL, StringParameterSizes)
{
    struct Case {
        const char* name;
        TFieldType type;
        TParamType direction;
        core::Variant value;
        int size;
        int expected;
    };
    const Case cases[] = {
        {"ANSI length of the value", ftString, ptInput, core::Variant(u"hello"), 0, 5},
        {"empty: the connection's default", ftString, ptInput, core::Variant(u""), 0, 4000},
        {"bytes: their count", ftVarBytes, ptInput, core::Variant(core::Variant::Bytes{1, 2, 3}), 0, 3},
        {"an output parameter takes the default", ftWideString, ptOutput, core::Variant(u"abc"), 0, 4000},
        {"a size given stays", ftString, ptInput, core::Variant(u"abc"), 10, 10},
        {"other types keep 0", ftInteger, ptInput, core::Variant(7), 0, 0},
    };
    command.SQL().SetText(u"SELECT :p");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDAParam* param = command.ParamByName(u"p");
        param->SetDataType(c.type);
        param->SetParamType(c.direction);
        param->SetSize(c.size);
        param->SetValue(c.value);
        command.WriteParams(true);
        EXPECT_EQ(ICommand().GetParam(0)->GetSize(), c.expected);
    }
}

TEST_F(ScriptedSQL, TheDefaultSizeIsAskedOnceAWriteAndAgainAtTheNext)
{
    auto& server = dynamic_cast<TScriptedConnection&>(*connection.GetIConnection());
    command.SQL().SetText(u"SELECT :a, :b, :c");
    for (const Char* name : {u"a", u"b", u"c"})
        command.ParamByName(name)->SetAsString(u"");
    const struct {
        int defaultSize;
        int reads;
    } writes[] = {{4000, 1}, {255, 2}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.defaultSize);
        server.ParamSizeDefault = w.defaultSize;
        command.WriteParams(true);
        EXPECT_EQ(server.ParamSizeDefaultReads, w.reads);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ICommand().GetParam(i)->GetSize(), w.defaultSize);
    }
    // Outside a write of the parameters the connection is asked each time.
    TParamDesc desc;
    command.WriteParamDesc(desc, *command.ParamByName(u"a"));
    server.ParamSizeDefault = 100;
    command.WriteParamDesc(desc, *command.ParamByName(u"a"));
    EXPECT_EQ(desc.GetSize(), 100);
    EXPECT_EQ(server.ParamSizeDefaultReads, 4);
}

TEST_F(ScriptedSQL, ExecuteRunsOneConnectionUseAndReadsOutputs)
{
    command.SQL().SetText(u"CALL p(:a, :b)");
    command.ParamByName(u"b")->SetParamType(ptOutput);
    command.ParamByName(u"a")->SetValue(5);
    ICommand().Script.Outputs[u"b"] = core::Variant(42);
    ICommand().Script.RowsProcessed = 3;
    bool result = false;
    command.AfterExecute = [&](core::Object*, bool Result) { result = Result; };
    connection.Server().ClearLog();

    command.Execute();
    EXPECT_TRUE(result);
    EXPECT_EQ(command.ParamByName(u"b")->Value().AsInteger(), 42);
    EXPECT_EQ(command.RowsAffected(), 3);
    // The implicit transaction of the statement is committed after it.
    EXPECT_EQ(ServerLog(),
              (Log{u"conn start", u"conn execute CALL p(?, ?)", u"conn commit"}));
    EXPECT_EQ(connection.ConnectCount(), 1);
    EXPECT_FALSE(connection.InternalDefTransaction()->Active());

    command.Prepare();
    EXPECT_TRUE(command.Prepared());
    EXPECT_EQ(connection.ConnectCount(), 2);
    command.SQL().SetText(u"SELECT 1");
    EXPECT_FALSE(command.Prepared());
    EXPECT_EQ(connection.ConnectCount(), 1);
}

TEST_F(ScriptedSQL, AStatementFailingInAnExplicitTransactionLeavesItOpen)
{
    TScriptedDATransaction& transaction = dynamic_cast<TScriptedDATransaction&>(*connection.CreateTransaction().release());
    std::unique_ptr<TDATransaction> owned(&transaction);
    command.SetTransaction(&transaction);
    transaction.StartTransaction();
    command.SQL().SetText(u"INSERT 1");
    command.Execute();
    command.SQL().SetText(u"INSERT 2");
    connection.Server().ClearLog();
    connection.Server().FailCall(1, sfKeyViolation);
    EXPECT_EQ(ErrorOf<EDAError>([&] { command.Execute(); }), u"Key violation");
    EXPECT_TRUE(transaction.Active());
    EXPECT_EQ(transaction.TrStartCount(), 1);
    transaction.Rollback();
    EXPECT_EQ(ServerLog(), (Log{u"conn execute INSERT 2", u"conn rollback"}));
    EXPECT_EQ(connection.ConnectCount(), 1);
}

TEST_F(ScriptedSQL, AnExecutionLostAndRestoredByFailoverRunsAgain)
{
    connection.Options().SetLocalFailover(true);
    connection.OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause Cause, TRetryMode& Mode) {
        if (Cause == clExecute)
            Mode = rmReconnectExecute;
    };
    // A transaction that cannot come back makes a lost connection final.
    TRestorableScriptedDATransaction transaction;
    transaction.SetDefaultConnection(&connection);
    command.SetTransaction(&transaction);
    command.SQL().SetText(u"DELETE FROM t");
    command.Execute();
    connection.Server().ClearLog();
    connection.Server().FailCall(2, sfFatal);  // the execution after the start
    command.Execute();
    const Log log = ServerLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), u"conn execute DELETE FROM t"), 2);
    EXPECT_EQ(connection.OperationsStackLen(), 0);
    EXPECT_TRUE(connection.Connected());
}

TEST_F(ScriptedSQL, ErrorsOfTheComponent)
{
    TCustomDASQL alone;
    alone.SQL().SetText(u"SELECT 1");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { alone.Execute(); }), u"Connection is not defined");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { command.InternalCreateProcCall(u"", true); }),
              u"StoredProcName must be defined");
    command.SQL().SetText(u"SELECT :a");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { command.ParamByName(u"b"); }), u"Parameter 'b' not found");
    EXPECT_EQ(connection.ConnectCount(), 1);
}

TEST_F(ScriptedSQL, DirectExecutionThroughTheConnection)
{
    // Positional values; parameters without one keep theirs; without result parameter Null.
    EXPECT_TRUE(connection.ExecSQL(u"UPDATE t SET a = :a, b = :b", {1}).IsNull());
    EXPECT_EQ(connection.ParamByName(u"a")->Value().AsInteger(), 1);
    EXPECT_TRUE(connection.ParamByName(u"b")->IsNull());

    EXPECT_TRUE(connection.ExecSQLEx(u"UPDATE t SET a = :a", {u"A", 2}).IsEmpty());
    EXPECT_EQ(connection.ParamByName(u"a")->Value().AsInteger(), 2);
    EXPECT_TRUE(connection.ExecSQLEx(u"UPDATE t SET a = :a", {core::Variant::Null()}).IsEmpty());

    const String invalid = u"Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]";
    for (const std::vector<core::Variant>& bad : {std::vector<core::Variant>{u"a"}, {1, 2}, {u"a", 1, u"b"}}) {
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.ExecSQLEx(u"UPDATE t SET a = :a", bad); }), invalid);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.ExecProcEx(u"P", bad); }), invalid);
    }

    TScriptedCommand& icommand = *dynamic_cast<TScriptedCommand*>(connection.InternalCommand()->GetICommand());
    icommand.Script.ProcParams = {{u"r", dtInt32, pdResult}, {u"x", dtInt32, pdInput}, {u"y", dtInt32, pdInput},
                                  {u"z", dtInt32, pdInput}};
    icommand.Script.Outputs[u"r"] = core::Variant(9);

    // ExecProc binds in order, skipping the result, and leaves the rest unbound.
    EXPECT_EQ(connection.ExecProc(u"P", {1}).AsInteger(), 9);
    TDAParams& params = connection.InternalCommand()->Params();
    EXPECT_TRUE(params.ParamByName(u"x")->Bound());
    EXPECT_FALSE(params.ParamByName(u"y")->Bound());
    EXPECT_FALSE(params.ParamByName(u"z")->Bound());
    EXPECT_EQ(connection.InternalCommand()->StoredProcName(), u"P");

    EXPECT_EQ(connection.ExecProcEx(u"P", {u"z", 3}).AsInteger(), 9);
    EXPECT_FALSE(params.ParamByName(u"x")->Bound());
    EXPECT_TRUE(params.ParamByName(u"z")->Bound());

    icommand.Script.ProcParams.erase(icommand.Script.ProcParams.begin());
    EXPECT_TRUE(connection.ExecProc(u"P", {}).IsEmpty());
}

TEST_F(ScriptedSQL, StoredPropertiesRoundTrip)
{
    auto roundTrip = [](TCustomDASQL& from, TCustomDASQL& to) {
        core::MemoryStream stream;
        ui::WriteBinaryProperties(stream, from.BinaryProperties());
        stream.SetPosition(0);
        ui::ReadBinaryProperties(stream, to.BinaryProperties());
    };
    command.SQL().SetText(u"SELECT :a FROM &m");
    command.ParamByName(u"a")->SetValue(u"v");
    command.MacroByName(u"m")->SetValue(u"t");
    TScriptedDASQL copy;
    copy.SQL().SetText(u"SELECT :a FROM &m");
    roundTrip(command, copy);
    EXPECT_EQ(copy.Params().Count(), 1);
    EXPECT_EQ(copy.ParamByName(u"a")->Value().AsString(), u"v");
    EXPECT_EQ(copy.MacroByName(u"m")->Value(), u"t");

    command.InternalCreateProcCall(u"P", false, true);
    TScriptedDASQL procedure;
    roundTrip(command, procedure);
    EXPECT_EQ(procedure.StoredProcName(), u"P");
    EXPECT_TRUE(procedure.StoredProcIsQuery());
}

TEST_F(ScriptedSQL, WaitExecutingPollsUntilTheEndOrTheTimeOut)
{
    command.SQL().SetText(u"SELECT 1");
    EXPECT_TRUE(command.WaitExecuting(0));
    command.SetNonBlocking(true);
    int cursor = 0;
    ChangeCursorProc = [&](int Cursor) { cursor = Cursor; };
    ICommand().NonBlocking = true;
    command.Execute();
    ChangeCursorProc = nullptr;
    EXPECT_EQ(cursor, crSQLWait);
    EXPECT_TRUE(command.Executing());
    EXPECT_FALSE(command.WaitExecuting(1));
    ICommand().Finish();
    EXPECT_TRUE(command.WaitExecuting(1));
    EXPECT_EQ(connection.ConnectCount(), 1);
}

// A non-blocking statement's end, told by its provider once Execute returned (here the test stands for
// the provider), whose AfterExecute frees nothing, the command or its connection: the end runs behind a
// door of its own, and reads nothing freed.
TEST(NonBlockingEnd, AnAfterExecuteThatFreesWhatTheEndGoesOnWithEndsItThere)
{
    enum class Frees { Nothing, Command, Connection };
    for (const Frees frees : {Frees::Nothing, Frees::Command, Frees::Connection}) {
        SCOPED_TRACE(int(frees));
        auto connection = std::make_unique<TScriptedDAConnection>();
        connection->SetLoginPrompt(false);
        connection->Connect();
        auto command = std::make_unique<TScriptedDASQL>();
        command->SetConnection(connection.get());
        command->SetNonBlocking(true);
        command->SQL().SetText(u"UPDATE t SET a = 1");
        auto& icommand = *dynamic_cast<TScriptedCommand*>(command->GetICommand());
        icommand.NonBlocking = true;
        int calls = 0;
        command->AfterExecute = [&](core::Object*, bool Result) {
            ++calls;
            EXPECT_TRUE(Result);
            if (frees == Frees::Command)
                command.reset();
            else if (frees == Frees::Connection)
                connection.reset();
        };
        command->Execute();
        ASSERT_TRUE(command->Executing());
        EXPECT_EQ(calls, 0);
        icommand.Finish();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(command == nullptr, frees == Frees::Command);
        EXPECT_EQ(connection == nullptr, frees == Frees::Connection);
        if (command) {
            EXPECT_FALSE(command->Executing());
            EXPECT_EQ(command->Connection(), connection.get());
        }
        if (connection) {
            EXPECT_TRUE(connection->Connected());
            EXPECT_EQ(connection->ConnectCount(), 1);
        }
    }
}

TEST_F(SQLiteSQL, StatementsTransactionsAndTheLastInsertId)
{
    TCustomDASQL command;
    command.SetConnection(&connection);
    command.SQL().SetText(u"INSERT INTO t (name) VALUES (:name)");
    command.ParamByName(u"name")->SetValue(u"a");
    command.Execute();
    EXPECT_EQ(command.LastInsertId(), 1);
    EXPECT_EQ(command.RowsAffected(), 1);
    EXPECT_EQ(Committed(), u"a");

    // A failing statement inside an explicit transaction: the provider's text, the transaction still
    // active, the earlier statement kept until the rollback undoes it.
    connection.StartTransaction();
    command.ParamByName(u"name")->SetValue(u"b");
    command.Execute();
    EXPECT_EQ(command.LastInsertId(), 2);
    EXPECT_EQ(ErrorOf<EDAError>([&] { command.Execute(); }), u"UNIQUE constraint failed: t.name");
    EXPECT_TRUE(connection.InTransaction());
    EXPECT_EQ(Committed(), u"a");
    connection.Rollback();
    EXPECT_EQ(Committed(), u"a");

    EXPECT_EQ(connection.ExecSQL(u"DELETE FROM t WHERE name = :n", {u"a"}).IsNull(), true);
    EXPECT_EQ(Committed(), u"");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.ExecProc(u"P", {}); }),
              u"Operation is not supported by the database");
}

// Whatever runs on the command after a statement that gave rows still runs, reports its end and lets
// go of the connection, whether the text changed or not.
TEST_F(SQLiteSQL, AStatementAfterOneThatGaveRowsRuns)
{
    TSQLiteDAConnection disconnected;
    disconnected.SetLoginPrompt(false);
    disconnected.SetServer(file.FileName());
    disconnected.Options().SetDisconnectedMode(true);
    TCustomDASQL command;
    command.SetConnection(&disconnected);
    int ended = 0;
    command.AfterExecute = [&](core::Object*, bool) { ++ended; };
    struct Case {
        const char* what;
        std::function<void(StringView)> run;
        int ends;  // after-execute events of the command
    };
    const Case cases[] = {
        {"a command",
         [&](StringView Text) {
             command.SQL().SetText(Text);
             command.Execute();
         },
         4},
        {"a prepared command",
         [&](StringView Text) {
             command.SQL().SetText(Text);
             command.Prepare();
             command.Execute();
         },
         4},
        {"the connection's ExecSQL", [&](StringView Text) { disconnected.ExecSQL(Text); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connection.ExecSQL(u"DELETE FROM t");
        ended = 0;
        // Rows, then a statement of another text, then one text twice: the second run of it meets the
        // row the first one wrote.
        c.run(u"SELECT name FROM t");
        c.run(u"INSERT INTO t (name) VALUES ('a') RETURNING id");
        c.run(u"INSERT INTO t (name) VALUES ('b') RETURNING id");
        EXPECT_EQ(ErrorOf<EDAError>([&] { c.run(u"INSERT INTO t (name) VALUES ('b') RETURNING id"); }),
                  u"UNIQUE constraint failed: t.name");
        EXPECT_EQ(Committed(), u"a,b");
        EXPECT_EQ(ended, c.ends);
        command.UnPrepare();
        EXPECT_FALSE(command.Executing());
        EXPECT_FALSE(disconnected.Connected());
    }
}

// A write that hands back its rows, run by a command under auto-commit: nothing reads those rows
// once Execute is done, and the statement ends there, its write committed and seen by another
// connection at once, whether AfterExecute is quiet or raises, prepared or not. Nothing is left
// running: a start and its commit afterwards raise nothing, and a rollback takes nothing back. The
// run's own readers still read: the key the insert made; and the insert ran once.
TEST_F(SQLiteSQL, AWriteThatGaveRowsIsCommittedWhenExecuteReturns)
{
    connection.ExecSQL(u"CREATE TABLE c (n INTEGER)");
    connection.ExecSQL(u"CREATE TRIGGER ti AFTER INSERT ON t BEGIN INSERT INTO c VALUES (1); END");
    struct Step {
        const char* what;
        const Char* text;
        const Char* committed;  // as the other connection sees it afterwards
        bool inserts;
    };
    const Step steps[] = {
        {"insert", u"INSERT INTO t (id, name) VALUES (3, 'c') RETURNING id", u"a,b,c", true},
        {"update", u"UPDATE t SET name = 'x' WHERE id = 1 RETURNING id, name", u"x,b,c", false},
        {"delete", u"DELETE FROM t WHERE id = 2 RETURNING id", u"x,c", false},
    };
    struct Handler {
        const char* what;
        std::function<void(core::Object*, bool)> afterExecute;
        const Char* heard;
    };
    const Handler handlers[] = {
        {"quiet", [](core::Object*, bool) {}, u"no exception"},
        {"raising", [](core::Object*, bool) { DatabaseError(u"Injected failure after the statement"); },
         u"Injected failure after the statement"},
    };
    for (const Handler& h : handlers)
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(h.what + std::string(prepared ? " prepared" : ""));
            connection.ExecSQL(u"DELETE FROM t");
            connection.ExecSQL(u"INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b')");
            connection.ExecSQL(u"DELETE FROM c");
            TCustomDASQL command;
            command.SetConnection(&connection);
            command.AfterExecute = h.afterExecute;
            for (const Step& s : steps) {
                SCOPED_TRACE(s.what);
                command.SQL().SetText(s.text);
                if (prepared)
                    command.Prepare();
                EXPECT_EQ(ErrorOf<core::Exception>([&] { command.Execute(); }), h.heard);
                EXPECT_FALSE(command.Executing());
                EXPECT_FALSE(connection.InTransaction());
                EXPECT_EQ(Committed(), s.committed);
                EXPECT_EQ(ErrorOf<core::Exception>([&] {
                              connection.StartTransaction();
                              connection.Commit();
                          }),
                          u"no exception");
                connection.StartTransaction();
                connection.Rollback();
                EXPECT_EQ(Committed(), s.committed);
                if (s.inserts) {
                    EXPECT_EQ(command.LastInsertId(), 3);
                }
            }
            EXPECT_EQ(core::VarToStr(dynamic_cast<TSQLiteConnection*>(reader.GetIConnection())
                                         ->SelectValue(u"SELECT count(*) FROM c")),
                      u"1");
        }
}

// Texts reach the file as UTF-8 whichever way they are bound (ASCII up to 256 characters narrowed
// by the provider, anything else converted by SQLite), each row with its own value although the
// prepared command reuses its descriptors.
TEST_F(SQLiteSQL, TextsAreStoredAsUTF8)
{
    const std::vector<std::pair<String, std::string>> cases = {
        {u"", ""},
        {u"plain", "plain"},
        {String(256, u'a'), std::string(256, 'a')},
        {String(257, u'b'), std::string(257, 'b')},
        {u"x\u00e9\u4e2d", "x\xc3\xa9\xe4\xb8\xad"},
        {u"\U0001F600.", "\xf0\x9f\x98\x80."},
        {u"short", "short"},
    };
    connection.ExecSQL(u"CREATE TABLE s (id INTEGER PRIMARY KEY, v TEXT)");
    TCustomDASQL command;
    command.SetConnection(&connection);
    command.SQL().SetText(u"INSERT INTO s (v) VALUES (:v)");
    command.Prepare();
    for (const auto& [text, utf8] : cases) {
        command.ParamByName(u"v")->SetAsString(text);
        command.Execute();
    }
    command.UnPrepare();
    auto* sqlite = dynamic_cast<TSQLiteConnection*>(reader.GetIConnection());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        String hex;
        for (unsigned char byte : cases[i].second)
            hex += core::IntToHex(byte, 2);
        EXPECT_EQ(core::VarToStr(sqlite->SelectValue(u"SELECT hex(v) FROM s WHERE id = " + core::IntToStr(int(i + 1)))),
                  hex);
    }
}

// Without multiple transactions, a statement run without auto-commit opens a transaction on the
// server; in disconnected mode the connection must stay until that work is committed, not drop it
// at the statement's last use.
TEST(DisconnectedSQL, UncommittedWorkKeepsTheConnectionUntilTheCommit)
{
    TImplicitScriptedDAConnection connection;
    connection.SetLoginPrompt(false);
    connection.Options().SetDisconnectedMode(true);
    TScriptedDASQL command;
    command.SetConnection(&connection);
    command.SQL().SetText(u"UPDATE T SET A = 1");
    struct Case {
        const char* what;
        bool autoCommit;
        Log afterExecute;
    };
    const Case cases[] = {
        {"auto-commit", true, {u"conn connect", u"conn execute UPDATE T SET A = 1", u"conn disconnect"}},
        {"no auto-commit", false, {u"conn connect", u"conn execute UPDATE T SET A = 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connection.Server().ClearLog();
        command.SetAutoCommit(c.autoCommit);
        command.Execute();
        EXPECT_EQ(Calls(connection.Server().Log()), c.afterExecute);
        EXPECT_EQ(connection.Connected(), !c.autoCommit);
        EXPECT_EQ(connection.InTransaction(), !c.autoCommit);
        if (c.autoCommit)
            continue;
        connection.Commit();
        EXPECT_EQ(Calls(connection.Server().Log()),
                  (Log{u"conn connect", u"conn execute UPDATE T SET A = 1", u"conn commit", u"conn disconnect"}));
        EXPECT_FALSE(connection.Connected());
    }
}

// A prepared command in disconnected mode given another connection unprepares, which ends the
// connection's last use: a handler of that disconnect frees the command, the connection given or the
// one in use. The change stops, or goes on with what is left; nothing freed is read, and a connection
// lists the command only if it is the command's.
TEST(DisconnectedSQL, AChangeOfConnectionWhoseDisconnectFreesSomethingReadsNothingFreed)
{
    enum Freed { command, given, used };
    for (const Freed freed : {command, given, used}) {
        SCOPED_TRACE(freed);
        auto connections = std::make_pair(std::make_unique<TImplicitScriptedDAConnection>(),
                                          std::make_unique<TImplicitScriptedDAConnection>());
        auto& [inUse, other] = connections;
        for (auto* c : {inUse.get(), other.get()}) {
            c->SetLoginPrompt(false);
            c->Options().SetDisconnectedMode(true);
        }
        auto sql = std::make_unique<TScriptedDASQL>();
        sql->SetConnection(inUse.get());
        sql->SQL().SetText(u"SELECT 1");
        sql->Prepare();
        ASSERT_TRUE(inUse->Connected());
        int calls = 0;
        inUse->AfterDisconnect = [&](TCustomConnection&) {
            if (++calls != 1)
                return;
            if (freed == command)
                sql.reset();
            else
                (freed == given ? other : inUse).reset();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&, target = sql.get(), to = other.get()] { target->SetConnection(to); }),
                  u"no exception");
        EXPECT_EQ(calls, 1);
        if (inUse)
            inUse->AfterDisconnect = nullptr;
        EXPECT_EQ(sql == nullptr, freed == command);
        if (sql) {
            EXPECT_EQ(sql->Connection(), other.get());
        }
        for (auto* c : {inUse.get(), other.get()})
            if (c) {
                EXPECT_EQ(c->ClientCount(), sql && sql->Connection() == c ? 1 : 0);
            }
        sql.reset();
    }
}

// The same for a prepared dataset, whose unprepare ends the connection's last use, reached by a
// change of its connection or its command's, or by the unprepare itself: a handler of that
// disconnect frees the dataset, and nothing of it is read after.
TEST(DisconnectedSQL, ADataSetFreedByTheDisconnectItsUnprepareBringsIsReadNoMore)
{
    const std::pair<const char*, std::function<void(TCustomDADataSet&, TCustomDAConnection&)>> calls[] = {
        {"SetConnection", [](TCustomDADataSet& d, TCustomDAConnection& to) { d.SetConnection(&to); }},
        {"its command's SetConnection",
         [](TCustomDADataSet& d, TCustomDAConnection& to) { d.Command()->SetConnection(&to); }},
        {"UnPrepare", [](TCustomDADataSet& d, TCustomDAConnection&) { d.UnPrepare(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        TImplicitScriptedDAConnection inUse, other;
        for (auto* c : {&inUse, &other}) {
            c->SetLoginPrompt(false);
            c->Options().SetDisconnectedMode(true);
        }
        auto ds = std::make_unique<TScriptedDADataSet>();
        ds->SetConnection(&inUse);
        ds->SQL().SetText(u"SELECT A FROM T");
        ds->Prepare();
        ASSERT_TRUE(inUse.Connected());
        inUse.AfterDisconnect = [&](TCustomConnection&) { ds.reset(); };
        TCustomDADataSet* const target = ds.get();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { call(*target, other); }), u"no exception");
        inUse.AfterDisconnect = nullptr;
        EXPECT_EQ(ds, nullptr);
        EXPECT_FALSE(inUse.Connected());
        EXPECT_EQ(inUse.ClientCount(), 0);
        EXPECT_EQ(other.ClientCount(), 0);
    }
}

// A command without a connection of its own (a dataset's) is registered with the connection it
// works on by its first use, and forgotten when it goes.
TEST_F(ScriptedSQL, ADataSetsCommandRegistersOnItsFirstUse)
{
    auto dataset = std::make_unique<TScriptedDADataSet>();
    dataset->SetConnection(&connection);
    TCustomDASQL* inner = dataset->Command();
    EXPECT_FALSE(connection.IsClient(inner));
    dataset->CreateProcCall(u"P");
    EXPECT_TRUE(connection.IsClient(inner));
    const int commands = connection.SQLCount();
    dataset.reset();
    EXPECT_EQ(connection.SQLCount(), commands - 1);
}

// A macro change keeps a stored-procedure call what it is.
TEST_F(ScriptedSQL, AMacroChangeKeepsTheStoredProcedure)
{
    command.InternalCreateProcCall(u"P", false);
    TMacro* macro = static_cast<TMacro*>(command.Macros().Add());
    macro->SetName(u"m");
    macro->SetValue(u"x");
    EXPECT_EQ(command.StoredProcName(), u"P");
    EXPECT_EQ(command.FinalSQL(), u"CALL P");
}

// A statement's literal keeps its line breaks, whichever they are, also when the text was given more
// lines after it was set or had a line replaced.
TEST_F(SQLiteSQL, LineBreaksInsideLiteralsReachTheDatabaseAsWritten)
{
    struct Way {
        const char* name;
        std::function<void(core::StringList&, const String&)> set;
    };
    const Way ways[] = {
        {"set", [](core::StringList& SQL, const String& Text) { SQL.SetText(Text); }},
        {"set, then a line added", [](core::StringList& SQL, const String& Text) {
             SQL.SetText(Text);
             SQL.Add(u"-- end");
         }},
        {"set, then a line inserted before", [](core::StringList& SQL, const String& Text) {
             SQL.SetText(Text);
             SQL.Insert(0, u"-- start");
         }},
        {"set, then its first line replaced", [](core::StringList& SQL, const String& Text) {
             SQL.SetText(Text);
             SQL.Put(0, u"INSERT INTO t(name)");
         }},
    };
    TCustomDASQL command;
    command.SetConnection(&connection);
    auto* sqlite = dynamic_cast<TSQLiteConnection*>(reader.GetIConnection());
    for (const LineBreak& b : LineBreaks) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(b.name) + ", " + way.name);
            connection.ExecSQL(u"DELETE FROM t");
            way.set(command.SQL(), u"INSERT INTO t (name)\nVALUES ('a" + String(b.text) + u"b')");
            command.Execute();
            EXPECT_EQ(core::VarToStr(sqlite->SelectValue(u"SELECT hex(name) FROM t")), u"61" + String(b.hex) + u"62");
        }
    }
}
