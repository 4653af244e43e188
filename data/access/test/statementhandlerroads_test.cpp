// Handlers that a statement of a dataset or a command runs around it: a start handler of the
// transaction that a statement's use begins, freeing that transaction, stops the statement with its
// own error, or the use's, and nothing freed read (the sanitizers of the host build watch that); an
// open's or an execute's handler that frees the dataset and raises is heard by the caller, and leaves
// no error behind; the host's hooks, run around a statement or a fetch, freeing the dataset or the
// command stop the call quietly, and freeing the connection fail it, with nothing freed read; the SQL
// monitor's report of a transaction's error, freeing the transaction, lets the error go on; the
// update object's command, run by an apply of the cache, freeing what the apply goes on with stops
// the apply.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/recordstore.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

// A dataset's open or execute, or a command's execute, on a server that runs transactions side by side:
// its use gains its transaction, whose start runs OnStart, which frees that transaction (and raises,
// or not). The call stops with the handler's error, or else with the use's, and nothing of the freed
// transaction is read or written.
TEST(StartHandlerFrees, AUsesStartWhoseOnStartFreesTheTransactionStopsTheCall)
{
    struct Call {
        const char* name;
        bool command;
        bool query;
    };
    const Call calls[] = {
        {"a dataset's Open", false, true},
        {"a dataset's Execute", false, false},
        {"a command's Execute", true, false},
    };
    for (const Call& c : calls)
        for (const bool raises : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (raises ? ", OnStart raises" : ""));
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, false);
                connection->Connect();
                auto transaction = std::make_unique<TScriptedDATransaction>();
                transaction->SetDefaultConnection(connection.get());
                TScriptedDADataSet ds;
                std::unique_ptr<TCustomDASQL> command;
                if (c.command) {
                    command = connection->CreateSQL();
                    command->SetTransaction(transaction.get());
                    command->SQL().SetText(u"DELETE FROM T");
                } else {
                    ds.SetConnection(connection.get());
                    ds.SetTransaction(transaction.get());
                    ds.SQL().SetText(c.query ? u"SELECT ID FROM T" : u"DELETE FROM T");
                    if (c.query)
                        ds.Script().Columns = {{u"ID", dtInt32}};
                }
                int starts = 0;
                transaction->OnStart = [&](core::Object*) {
                    ++starts;
                    const EDatabaseError mine(u"the handler's own error");
                    const bool raise = raises;  // this handler goes with the transaction
                    transaction.reset();
                    if (raise)
                        throw mine;
                };
                const String heard = ErrorOf<core::Exception>([&] {
                    if (c.command)
                        command->Execute();
                    else if (c.query)
                        ds.Open();
                    else
                        ds.Execute();
                });
                EXPECT_EQ(heard, String(raises ? u"the handler's own error" : u"The transaction was freed as a use of it began"));
                EXPECT_EQ(starts, 1);
                EXPECT_EQ(transaction, nullptr);
                if (!c.command) {
                    EXPECT_FALSE(ds.Active());
                }
            });
        }
}

// An open's or an execute's handler frees the dataset and raises: the caller hears the handler's
// error, whichever frame of the record set finds it gone, and no error is left kept for the record set
// that went (a later one at its address is another).
TEST(OpenHandlerFrees, AnOpensAfterExecuteThatFreesTheDataSetAndRaisesIsHeard)
{
    enum class Handler { AfterExecute, AfterFetch };
    struct Case {
        const char* name;
        Handler handler;
        const Char* sql;
        bool open;  // or else Execute
    };
    const Case cases[] = {
        {"AfterExecute, Open", Handler::AfterExecute, u"SELECT id FROM t0", true},
        {"AfterFetch, Open", Handler::AfterFetch, u"SELECT id FROM t0", true},
        {"AfterExecute, Execute of a write", Handler::AfterExecute, u"UPDATE t0 SET id = id + 10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLiteFileConnections files;
        files.ConnectBoth(u"CREATE TABLE t0 (id INT); INSERT INTO t0 VALUES (1), (2)");
        auto ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(c.sql);
        ds->Prepare();
        const TCRRecordSet* const recordSet = ds->GetIRecordSet();
        ASSERT_NE(recordSet, nullptr);
        int calls = 0;
        const auto freeAndRaise = [&] {
            ++calls;
            const EDatabaseError mine(u"the handler's own error");
            ds.reset();
            throw mine;
        };
        if (c.handler == Handler::AfterExecute)
            ds->AfterExecute = [&](core::Object*, bool) { freeAndRaise(); };
        else
            ds->AfterFetch = [&](TCustomDADataSet&) { freeAndRaise(); };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { c.open ? ds->Open() : ds->Execute(); }), u"the handler's own error");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ds, nullptr);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { TCRRecordSet::RaiseFreedCause(recordSet); }), u"no exception");
    }
}

// The host's wait hook is the application's code, as a handler is: run before a statement of a dataset
// or a command, or before a fetch's handlers, it frees the dataset or command running (the call stops
// quietly) or its connection (the statement fails, as with nothing left to run on). Nothing freed is
// read.
TEST(WaitHookFrees, AWaitHookThatFreesWhatTheCallGoesOnWithStopsIt)
{
    enum class What { Runner, Connection };
    struct Call {
        const char* name;
        bool command;  // the runner is a command, or else a dataset
        bool opened;   // the dataset is open before the hook is set
        std::function<void(TSQLiteDADataSet&)> run;  // a dataset's call
        const Char* runnerFreed;                     // heard when the hook frees the runner
        const Char* connectionFreed;                 // heard when the hook frees the connection
    };
    // A move that stops short says so with a silent abort, as when its fetch handler frees the dataset.
    const Call calls[] = {
        {"a fetch of the next block", false, true, [](TSQLiteDADataSet& d) { d.Next(); }, u"Operation aborted", nullptr},
        {"Open", false, false, [](TSQLiteDADataSet& d) { d.Open(); }, u"no exception", StatementConnectionFreed},
        {"Execute", false, false, [](TSQLiteDADataSet& d) { d.Execute(); }, u"no exception", StatementConnectionFreed},
        {"Prepare", false, false, [](TSQLiteDADataSet& d) { d.Prepare(); }, u"no exception", StatementConnectionFreed},
        {"Refresh", false, true, [](TSQLiteDADataSet& d) { d.Refresh(); }, u"no exception", RefreshConnectionFreed},
        {"a command's Execute", true, false, nullptr, u"no exception", StatementConnectionFreed},
    };
    for (const Call& c : calls)
        for (const What what : {What::Runner, What::Connection}) {
            if (what == What::Connection && !c.connectionFreed)
                continue;  // the fetch road is the dataset's alone
            SCOPED_TRACE(std::string(c.name) + (what == What::Runner ? ", frees the runner" : ", frees the connection"));
            Isolated([&] {
                TSQLiteTempDatabase file;
                auto connection = std::make_unique<TSQLiteDAConnection>();
                connection->SetLoginPrompt(false);
                connection->SetServer(file.FileName());
                connection->Connect();
                connection->ExecSQL(u"CREATE TABLE t0 (id INT); INSERT INTO t0 VALUES (1), (2), (3)");
                auto ds = std::make_unique<TSQLiteDADataSet>();
                std::unique_ptr<TCustomDASQL> command;
                if (c.command) {
                    command = connection->CreateSQL();
                    command->SQL().SetText(u"UPDATE t0 SET id = id + 10");
                } else {
                    ds->SetConnection(connection.get());
                    ds->SQL().SetText(u"SELECT id FROM t0");
                    ds->SetFetchAll(false);
                    ds->SetFetchRows(1);
                    if (c.opened)
                        ds->Open();
                }
                int calls = 0;
                StartWaitProc = [&] {
                    if (++calls > 1)
                        return;
                    if (what == What::Connection)
                        connection.reset();
                    else if (c.command)
                        command.reset();
                    else
                        ds.reset();
                };
                const String heard = ErrorOf<core::Exception>([&] {
                    if (c.command)
                        command->Execute();
                    else
                        c.run(*ds);
                });
                StartWaitProc = nullptr;
                EXPECT_EQ(calls, 1);
                EXPECT_EQ(heard, what == What::Runner ? String(c.runnerFreed) : String(c.connectionFreed));
                if (what == What::Connection)
                    EXPECT_EQ(connection, nullptr);
                else if (c.command)
                    EXPECT_EQ(command, nullptr);
                else
                    EXPECT_EQ(ds, nullptr);
            });
        }
}

// A provider transaction's error, told to the transaction, whose report to the SQL monitor runs
// OnSQL, which frees the transaction: the provider's error goes on to its caller, as it does when
// the transaction's own OnError frees it.
TEST(TransactionErrorFrees, AMonitorsReportOfATransactionErrorThatFreesItLetsTheErrorGoOn)
{
    TSQLiteFileConnections files;
    files.ConnectBoth();
    auto transaction = std::make_unique<TSQLiteDATransaction>();
    transaction->SetDefaultConnection(&files.connection);
    transaction->StartTransaction();
    TTestSQLMonitor monitor;
    monitor.SetActive(true);
    int reports = 0;
    monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
        if (Flag == tfError && ++reports == 1)
            transaction.reset();
    };
    ASSERT_NE(transaction->ITransaction(), nullptr);
    const TCRErrorProc hook = transaction->ITransaction()->OnError;  // a copy: it goes with the transaction
    bool fail = true;
    const EDAError error(1, u"the provider's own");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { hook(error, fail); }), u"the provider's own");
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(transaction, nullptr);
}

// The same for a provider connection's error told to its connection, whose report to the monitor
// frees the connection.
TEST(TransactionErrorFrees, AMonitorsReportOfAConnectionErrorThatFreesItLetsTheErrorGoOn)
{
    TSQLiteTempDatabase file;
    auto connection = std::make_unique<TSQLiteDAConnection>();
    connection->SetLoginPrompt(false);
    connection->SetServer(file.FileName());
    connection->Connect();
    TTestSQLMonitor monitor;
    monitor.SetActive(true);
    int reports = 0;
    monitor.OnSQL = [&](core::Object*, const String&, TDATraceFlag Flag) {
        if (Flag == tfError && ++reports == 1)
            connection.reset();
    };
    ASSERT_NE(connection->GetIConnection(), nullptr);
    const TErrorProc hook = connection->GetIConnection()->OnError;  // a copy: it goes with the connection
    bool fail = true;
    bool reconnect = false;
    bool reexecute = false;
    TConnLostCause cause = clUnknown;
    const EDAError error(1, u"the provider's own");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { hook(error, fail, reconnect, reexecute, 0, cause); }), u"the provider's own");
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(connection, nullptr);
}

// An apply of the cache whose change runs through the update object's command, whose AfterExecute
// frees the connection, the dataset's transaction, the command or the dataset: the apply stops, and
// nothing freed is read.
TEST(ApplyCommandFrees, AnUpdateObjectsCommandThatFreesWhatTheApplyGoesOnWithStopsTheApply)
{
    enum class What { Connection, Transaction, Command, DataSet };
    for (const What what : {What::Connection, What::Transaction, What::Command, What::DataSet})
        for (const bool own : {false, true}) {  // the apply begins the transaction, or the caller did
            SCOPED_TRACE(std::to_string(int(what)) + (own ? ", the apply's transaction" : ", the caller's"));
            Isolated([&] {
                TSQLiteTempDatabase file;
                auto connection = std::make_unique<TSQLiteDAConnection>();
                connection->SetLoginPrompt(false);
                connection->SetServer(file.FileName());
                connection->Connect();
                connection->ExecSQL(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT);"
                                    u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
                auto transaction = std::make_unique<TSQLiteDATransaction>();
                transaction->SetDefaultConnection(connection.get());
                auto ds = std::make_unique<TSQLiteDADataSet>();
                ds->SetConnection(connection.get());
                ds->SetTransaction(transaction.get());
                ds->SQL().SetText(u"SELECT id, name FROM t0 ORDER BY id");
                ds->SetKeyFields(u"id");
                ds->SetCachedUpdates(true);
                std::unique_ptr<TCustomDASQL> command = connection->CreateSQL();
                command->SQL().SetText(u"UPDATE t0 SET name = :name WHERE id = :OLD_id");
                TCustomDAUpdateSQL update;
                update.SetModifyObject(command.get());
                ds->SetUpdateObject(&update);
                ds->Open();
                ds->Edit();
                ds->FieldByName(u"name")->SetAsString(u"x");
                ds->Post();
                int frees = 0;
                command->AfterExecute = [&](core::Object*, bool) {
                    if (++frees > 1)
                        return;
                    switch (what) {
                    case What::Connection: connection.reset(); break;
                    case What::Transaction: transaction.reset(); break;
                    case What::Command: command.reset(); break;
                    case What::DataSet: ds.reset(); break;
                    }
                };
                if (!own)
                    transaction->StartTransaction();
                (void)ErrorOf<core::Exception>([&] {
                    if (ds)
                        ds->ApplyUpdates();
                });
                EXPECT_EQ(frees, 1);
                if (ds)
                    ds->SetUpdateObject(nullptr);
            });
        }
}

} // namespace
