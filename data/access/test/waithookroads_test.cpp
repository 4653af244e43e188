// Application code run as a use of the connection begins or ends, on roads the other tests do not
// take: the host's wait hooks (plain functions) at a non-blocking statement's end, at a fetch of the
// next block and at the connect a use brings; and a metadata open's own handlers: the transaction's
// OnStart as it gains its transaction, the connection's connect and disconnect around its use.
#include "data/access/components/dadataset.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scriptedcommand.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/storage/recordstore.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

TEST(NonBlockingWaitHooks, AStopHookThatFreesWhatTheEndGoesOnWithLeavesNothingHalfDone)
{
    enum class Frees { Nothing, Command, Connection };
    for (const Frees frees : {Frees::Nothing, Frees::Command, Frees::Connection}) {
        SCOPED_TRACE(int(frees));
        Isolated([&] {
            auto connection = std::make_unique<TScriptedDAConnection>();
            connection->SetLoginPrompt(false);
            connection->Connect();
            auto command = std::make_unique<TScriptedDASQL>();
            command->SetConnection(connection.get());
            command->SetNonBlocking(true);
            command->SQL().SetText(u"UPDATE t SET a = 1");
            auto* icommand = dynamic_cast<TScriptedCommand*>(command->GetICommand());
            icommand->NonBlocking = true;
            int hooks = 0;
            int after = 0;
            command->AfterExecute = [&](core::Object*, bool) { ++after; };
            StopWaitProc = [&] {
                if (++hooks > 1)
                    return;
                if (frees == Frees::Command)
                    command.reset();
                else if (frees == Frees::Connection)
                    connection.reset();
            };
            command->Execute();
            ASSERT_TRUE(command->Executing());
            icommand->Finish();
            StopWaitProc = nullptr;
            EXPECT_EQ(hooks, 1);
            if (!command)
                return;
            // The command runs its next statement, on the same connection or on a new one.
            if (!connection) {
                connection = std::make_unique<TScriptedDAConnection>();
                connection->SetLoginPrompt(false);
                connection->Connect();
                command->SetConnection(connection.get());
            }
            command->SetNonBlocking(false);
            auto* next = dynamic_cast<TScriptedCommand*>(command->GetICommand());
            next->NonBlocking = false;
            const String heard = ErrorOf<core::Exception>([&] { command->Execute(); });
            EXPECT_EQ(heard, u"no exception");
            EXPECT_FALSE(command->Executing());
            EXPECT_EQ(after, frees == Frees::Nothing ? 2 : 1 + (frees == Frees::Connection ? 1 : 0));
            command.reset();
            connection.reset();
        });
    }
}

// A block-by-block fetch (Next past the rows fetched) whose start-wait hook frees the dataset's
// connection: the move stops, nothing freed is read, and the dataset is left closed.
TEST(FetchWaitHook, AStartHookThatFreesTheConnectionDuringAFetchStopsTheMove)
{
    Isolated([] {
        TSQLiteTempDatabase file;
        auto connection = std::make_unique<TSQLiteDAConnection>();
        connection->SetLoginPrompt(false);
        connection->SetServer(file.FileName());
        connection->Connect();
        connection->ExecSQL(u"CREATE TABLE t0 (id INT); INSERT INTO t0 VALUES (1), (2), (3)");
        auto ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(connection.get());
        ds->SQL().SetText(u"SELECT id FROM t0");
        ds->SetFetchAll(false);
        ds->SetFetchRows(1);
        ds->Open();
        int calls = 0;
        StartWaitProc = [&] {
            if (++calls == 1)
                connection.reset();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            ds->Next();
            ds->Next();
        });
        StartWaitProc = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(connection, nullptr);
        EXPECT_FALSE(ds->Active()) << core::ToUtf8(heard);
        ds.reset();
    });
}

// A start-wait hook that frees the dataset's connection before its statement: the call is refused,
// and the dataset, given another connection, runs the same call whole (nothing of the first use is
// left held).
TEST(FetchWaitHook, ADataSetWhoseHookFreedItsConnectionRunsOnTheNextOne)
{
    struct Call {
        const char* name;
        void (*run)(TSQLiteDADataSet&);
    };
    const Call calls[] = {
        {"Open", [](TSQLiteDADataSet& d) { d.Open(); }},
        {"Execute", [](TSQLiteDADataSet& d) { d.Execute(); }},
        {"Prepare", [](TSQLiteDADataSet& d) { d.Prepare(); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        Isolated([&] {
            TSQLiteTempDatabase file;
            const auto connect = [&] {
                auto made = std::make_unique<TSQLiteDAConnection>();
                made->SetLoginPrompt(false);
                made->SetServer(file.FileName());
                return made;
            };
            auto connection = connect();
            connection->Connect();
            connection->ExecSQL(u"CREATE TABLE t0 (id INT); INSERT INTO t0 VALUES (1), (2), (3)");
            auto ds = std::make_unique<TSQLiteDADataSet>();
            ds->SetConnection(connection.get());
            ds->SQL().SetText(u"SELECT id FROM t0");
            int calls = 0;
            StartWaitProc = [&] {
                if (++calls == 1)
                    connection.reset();
            };
            EXPECT_NE(ErrorOf<core::Exception>([&] { call.run(*ds); }), u"no exception");
            ASSERT_EQ(connection, nullptr);
            connection = connect();
            ds->SetConnection(connection.get());
            EXPECT_EQ(ErrorOf<core::Exception>([&] { call.run(*ds); }), u"no exception");
            StartWaitProc = nullptr;
            if (ds->Active()) {
                EXPECT_EQ(ds->RecordCount(), 3);
            }
            ds->Close();
            EXPECT_FALSE(ds->Active());
            ds.reset();
            connection.reset();
        });
    }
}

// A metadata open on a server that runs transactions side by side gains its transaction behind the
// use's door: an OnStart that frees the transaction, the connection or the metadata component stops
// the open, nothing freed is read (each row in a child process, under the sanitizers), and what is
// left holds nothing of the open: no use of the connection, no failover entry, no transaction running.
TEST(MetaDataStartFrees, AMetaDataOpenWhoseOnStartFreesWhatItGoesOnWithStops)
{
    enum class Frees { Transaction, Connection, MetaData };
    const struct {
        Frees frees;
        const char16_t* heard;
    } rows[] = {
        {Frees::Transaction, u"The transaction was freed as a use of it began"},
        {Frees::Connection, u"The connection was freed as a use of it began"},
        {Frees::MetaData, u"The component was freed as its use began"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.frees));
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            connection->Options().SetLocalFailover(true);
            connection->Connect();
            const int32_t uses = connection->ConnectCount();
            auto transaction = std::make_unique<TScriptedDATransaction>();
            transaction->SetDefaultConnection(connection.get());
            auto meta = std::make_unique<TDAMetaData>();
            meta->SetConnection(connection.get());
            meta->SetTransaction(transaction.get());
            meta->SetMetaDataKind(u"tables");
            int starts = 0;
            transaction->OnStart = [&](core::Object*) {
                if (++starts != 1)
                    return;
                switch (row.frees) {
                case Frees::Transaction: transaction.reset(); break;
                case Frees::Connection: connection.reset(); break;
                case Frees::MetaData: meta.reset(); break;
                }
            };
            EXPECT_EQ(ErrorOf<core::Exception>([&] { meta->Open(); }), row.heard);
            EXPECT_EQ(starts, 1);
            if (meta) {
                EXPECT_FALSE(meta->Active());
            }
            if (transaction) {
                EXPECT_FALSE(transaction->Active());
            }
            if (connection) {
                EXPECT_EQ(connection->ConnectCount(), uses);
                EXPECT_EQ(connection->OperationsStackLen(), 0);
            }
            // What is left opens whole: the metadata on its connection's own transaction.
            if (meta && connection) {
                meta->Open();
                EXPECT_TRUE(meta->Active());
                meta->Close();
                EXPECT_EQ(connection->ConnectCount(), uses);
                EXPECT_EQ(connection->OperationsStackLen(), 0);
            }
            meta.reset();
            transaction.reset();
            connection.reset();
        });
    }
}

// A metadata open in disconnected mode connects for its use and disconnects after it: a handler of
// that connect or disconnect that frees the connection stops the open with the connection's error; one
// that frees the metadata component ends the open quietly. Nothing freed is read, and a connection left
// holds no use and no failover entry.
TEST(MetaDataStartFrees, AMetaDataOpenWhoseConnectHandlerFreesWhatItGoesOnWithStops)
{
    enum class Frees { Connection, MetaData };
    using Notify = TCustomConnection::Notify TCustomConnection::*;
    const struct {
        const char* name;
        Notify event;
        const char16_t* connectionFreed;  // what the open's caller hears when the handler frees the connection
    } events[] = {
        {"BeforeConnect", &TCustomConnection::BeforeConnect, u"The connection was freed during its connect"},
        {"AfterConnect", &TCustomConnection::AfterConnect, u"The connection was freed during its connect"},
        {"BeforeDisconnect", &TCustomConnection::BeforeDisconnect, u"The connection was freed during the open"},
        {"AfterDisconnect", &TCustomConnection::AfterDisconnect, u"The connection was freed during the open"},
    };
    for (const auto& event : events)
        for (const Frees frees : {Frees::Connection, Frees::MetaData}) {
            SCOPED_TRACE(std::string(event.name) + (frees == Frees::Connection ? ", frees the connection" : ", frees the metadata"));
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, true);
                connection->Options().SetLocalFailover(true);
                auto meta = std::make_unique<TDAMetaData>();
                meta->SetConnection(connection.get());
                meta->SetMetaDataKind(u"tables");
                int calls = 0;
                (*connection).*(event.event) = [&](TCustomConnection&) {
                    if (++calls != 1)
                        return;
                    if (frees == Frees::Connection)
                        connection.reset();
                    else
                        meta.reset();
                };
                EXPECT_EQ(ErrorOf<core::Exception>([&] { meta->Open(); }),
                          String(frees == Frees::Connection ? event.connectionFreed : u"no exception"));
                EXPECT_EQ(calls, 1);
                if (meta) {
                    EXPECT_FALSE(meta->Active());
                }
                if (connection) {
                    EXPECT_EQ(connection->ConnectCount(), 0);
                    EXPECT_EQ(connection->OperationsStackLen(), 0);
                }
                meta.reset();
                connection.reset();
            });
        }
}

// A use of a connection in disconnected mode connects it, and the host's wait hook around that connect
// frees the runner whose use it is (a metadata open, a dataset's Open, a command's Execute) or the
// connection: the call stops there as at its door after a handler, nothing freed is read, and a
// connection left holds no use.
TEST(ConnectWaitHook, AConnectsWaitHookThatFreesTheRunnerStopsItsCall)
{
    enum class Runner { MetaData, DataSet, Command };
    const struct {
        const char* name;
        Runner runner;
        const char16_t* runnerFreed;  // what the caller hears when the hook frees the runner
    } runners[] = {
        {"a metadata open", Runner::MetaData, u"no exception"},
        {"a dataset's Open", Runner::DataSet, u"no exception"},
        {"a command's Execute", Runner::Command, u"The command was freed by a handler of its statement"},
    };
    for (const auto& r : runners)
        for (const bool freesConnection : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (freesConnection ? ", frees the connection" : ", frees the runner"));
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, true);
                auto meta = std::make_unique<TDAMetaData>();
                auto ds = std::make_unique<TScriptedDADataSet>();
                std::unique_ptr<TCustomDASQL> command = connection->CreateSQL();
                meta->SetConnection(connection.get());
                meta->SetMetaDataKind(u"tables");
                ds->SetConnection(connection.get());
                ds->SQL().SetText(u"SELECT ID FROM T");
                ds->Script().Columns = {{u"ID", dtInt32}};
                command->SQL().SetText(u"DELETE FROM T");
                int hooks = 0;
                StartWaitProc = [&] {
                    if (++hooks != 1)
                        return;
                    if (freesConnection)
                        connection.reset();
                    else if (r.runner == Runner::MetaData)
                        meta.reset();
                    else if (r.runner == Runner::DataSet)
                        ds.reset();
                    else
                        command.reset();
                };
                const String heard = ErrorOf<core::Exception>([&] {
                    if (r.runner == Runner::MetaData)
                        meta->Open();
                    else if (r.runner == Runner::DataSet)
                        ds->Open();
                    else
                        command->Execute();
                });
                StartWaitProc = nullptr;
                EXPECT_EQ(heard, String(freesConnection ? u"The connection was freed during its connect" : r.runnerFreed));
                EXPECT_EQ(hooks, 1);
                if (connection) {
                    EXPECT_EQ(connection->ConnectCount(), 0);
                }
                command.reset();
                ds.reset();
                meta.reset();
                connection.reset();
            });
        }
}

} // namespace
