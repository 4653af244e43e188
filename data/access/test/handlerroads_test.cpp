// The roads of the database components that call an application's handler and go on after it: a
// handler that frees the dataset, its connection or its transaction, or the update object's command,
// stops the road there and nothing freed is read (the sanitizers of the host build watch that).
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;
using data::test::AddField;

namespace {

// What a handler frees.
enum class Freed { DataSet, Connection, Transaction };

const char* NameOf(Freed What)
{
    switch (What) {
    case Freed::DataSet: return "the dataset";
    case Freed::Connection: return "the connection";
    case Freed::Transaction: return "the transaction";
    }
    return "";
}

// A file with five rows, and a dataset over them on a connection and a transaction of the test's own,
// each of which a handler may free.
class HandlerRoads : public ::testing::Test {
public:  // the tables' handlers reach the fixture through a reference
    void SetUp() override
    {
        files.ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT, qty INT);"
                          u"INSERT INTO t0 VALUES (1, 'a1', 1), (2, 'a2', 2), (3, 'a3', 3), (4, 'a4', 4), (5, 'a5', 5)");
        Fresh();
    }
    // A new connection, transaction and dataset, for the next case.
    void Fresh()
    {
        TearDown();
        frees = 0;
        connection = std::make_unique<TSQLiteDAConnection>();
        connection->SetLoginPrompt(false);
        connection->SetServer(files.file.FileName());
        connection->Connect();
        transaction = std::make_unique<TSQLiteDATransaction>();
        transaction->SetDefaultConnection(connection.get());
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(connection.get());
        ds->SetTransaction(transaction.get());
        ds->SQL().SetText(u"SELECT id, name, qty FROM t0 ORDER BY id");
        ds->SetKeyFields(u"id");
    }
    void TearDown() override
    {
        ds.reset();
        transaction.reset();
        connection.reset();
    }
    // The handler's body: frees What the first time it runs.
    void Free(Freed What)
    {
        ++frees;
        if (frees > 1)
            return;
        switch (What) {
        case Freed::DataSet: ds.reset(); break;
        case Freed::Connection: connection.reset(); break;
        case Freed::Transaction: transaction.reset(); break;
        }
    }
    // Reads one row a block, so that each move past the rows read fetches.
    void OpenBlockByBlock()
    {
        ds->SetFetchAll(false);
        ds->SetFetchRows(1);
        ds->Open();
    }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDAConnection> connection;
    std::unique_ptr<TDATransaction> transaction;
    std::unique_ptr<TSQLiteDADataSet> ds;
    int frees = 0;
};

struct Move {
    const char* name;
    std::function<void(TSQLiteDADataSet&)> call;
};

const Move Moves[] = {
    {"Next", [](TSQLiteDADataSet& d) { d.Next(); }},
    {"MoveBy", [](TSQLiteDADataSet& d) { d.MoveBy(3); }},
    {"Last", [](TSQLiteDADataSet& d) { d.Last(); }},
    {"Locate", [](TSQLiteDADataSet& d) { d.Locate(u"id", Variant(4), {}); }},
    {"SetRecNo", [](TSQLiteDADataSet& d) { d.SetRecNo(4); }},
    {"RecordCount", [](TSQLiteDADataSet& d) { (void)d.RecordCount(); }},
    {"Refresh", [](TSQLiteDADataSet& d) { d.Refresh(); }},
};

// Whatever the move hears, it is what the handler left: the free itself is silent or an abort.
void ExpectStopped(const String& Heard)
{
    EXPECT_TRUE(Heard == u"no exception" || Heard == u"Operation aborted" || Heard.find(u"freed") != String::npos ||
                Heard == u"The data was closed or refreshed during the fetch")
        << core::ToUtf8(Heard);
}

} // namespace

// BeforeFetch and AfterFetch of a block that a move fetches, freeing the dataset, its connection or
// its transaction: the fetch and the move stop there (a dataset that outlives its transaction goes
// on through its connection's).
TEST_F(HandlerRoads, AFetchHandlerThatFreesWhatTheFetchGoesOnWithStopsTheMove)
{
    int raised[2] = {0, 0};
    for (const bool before : {true, false})
        for (const Freed what : {Freed::DataSet, Freed::Connection, Freed::Transaction})
            for (const Move& move : Moves) {
                SCOPED_TRACE(std::string(before ? "BeforeFetch" : "AfterFetch") + " frees " + NameOf(what) + ", " +
                             move.name);
                Fresh();
                OpenBlockByBlock();
                if (before)
                    ds->BeforeFetch = [this, what](TCustomDADataSet&, bool&) { Free(what); };
                else
                    ds->AfterFetch = [this, what](TCustomDADataSet&) { Free(what); };
                ExpectStopped(ErrorOf<core::Exception>([&] { move.call(*ds); }));
                if (frees == 0)
                    continue;  // the move fetched nothing
                ++raised[before];
                if (what == Freed::Transaction) {
                    EXPECT_GE(frees, 1);
                } else {
                    EXPECT_EQ(frees, 1);
                }
                if (what == Freed::DataSet) {
                    EXPECT_EQ(ds, nullptr);
                }
            }
    EXPECT_GT(raised[0], 0);
    EXPECT_GT(raised[1], 0);
}

// OnCalcFields of each record a block fetch reads, and the controls of a scroll, freeing the dataset.
TEST_F(HandlerRoads, ARecordHandlerThatFreesTheDataSetStopsTheMove)
{
    struct Handler {
        const char* name;
        std::function<void(HandlerRoads&, TDataSource&)> arm;
    };
    const Handler handlers[] = {
        {"OnCalcFields", [](HandlerRoads& t, TDataSource&) {
             t.ds->OnCalcFields = [&t](TDataSet&) {
                 if (t.ds->State() == dsCalcFields && t.ds->FieldByName(u"id")->AsInteger() >= 2)
                     t.Free(Freed::DataSet);
             };
         }},
        {"OnDataChange", [](HandlerRoads& t, TDataSource& source) {
             source.OnDataChange = [&t](TDataSource&, TField*) { t.Free(Freed::DataSet); };
         }},
    };
    for (const Handler& handler : handlers)
        for (const Move& move : Moves) {
            SCOPED_TRACE(std::string(handler.name) + ", " + move.name);
            Fresh();
            AddField<TLargeintField>(*ds, u"id", fkData);
            AddField<TWideMemoField>(*ds, u"name", fkData);
            AddField<TLargeintField>(*ds, u"qty", fkData);
            AddField<TLargeintField>(*ds, u"twice", fkCalculated);
            OpenBlockByBlock();
            TDataSource source;
            source.SetDataSet(ds.get());
            handler.arm(*this, source);
            ExpectStopped(ErrorOf<core::Exception>([&] { move.call(*ds); }));
            if (frees == 0)
                continue;  // the move raised no such event
            EXPECT_EQ(ds, nullptr);
            EXPECT_EQ(source.DataSet(), nullptr);
        }
}

// A field's OnValidate and OnChange, and the memo stream's write, freeing the dataset.
TEST_F(HandlerRoads, AFieldHandlerThatFreesTheDataSetStopsTheWrite)
{
    struct Case {
        const char* name;
        bool validate;
        bool stream;  // the memo written through a stream, else the number set
    };
    const Case cases[] = {
        {"OnValidate", true, false},
        {"OnChange", false, false},
        {"OnChange, written through a stream", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ds->Open();
        ds->Edit();
        TField& name = *ds->FieldByName(c.stream ? u"name" : u"qty");
        (c.validate ? name.OnValidate : name.OnChange) = [this](TField&) { Free(Freed::DataSet); };
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      if (!c.stream) {
                          name.SetAsInteger(7);
                          return;
                      }
                      std::unique_ptr<core::Stream> stream = ds->CreateBlobStream(&name, bmWrite);
                      const char16_t text[] = u"x";
                      stream->Write(text, 2);
                  }),
                  u"no exception");
        EXPECT_EQ(frees, 1);
        EXPECT_EQ(ds, nullptr);
    }
}

// An update object's command or dataset whose handler frees the connection, the transaction, the
// command itself or the dataset being posted, with the SQL monitor reporting: the post stops there,
// or, for the transaction, goes on through the connection's. A freed posted dataset ends the post as
// any handler of its statement that frees it does: cut short, aborted.
TEST_F(HandlerRoads, AnUpdateObjectsStatementWhoseHandlerFreesWhatThePostGoesOnWithStopsThePost)
{
    enum class Runner { Command, DataSet };
    enum class Event { AfterExecute, BeforeFetch, AfterFetch };
    enum class What { Connection, Transaction, Runner, DataSet };
    struct Case {
        const char* name;
        Runner runner;
        Event event;
        What what;
    };
    const Case cases[] = {
        {"a command's AfterExecute frees the connection", Runner::Command, Event::AfterExecute, What::Connection},
        {"a command's AfterExecute frees the command", Runner::Command, Event::AfterExecute, What::Runner},
        {"a command's AfterExecute frees the posted dataset", Runner::Command, Event::AfterExecute, What::DataSet},
        {"a command's AfterExecute frees the transaction", Runner::Command, Event::AfterExecute, What::Transaction},
        {"a dataset's AfterExecute frees the transaction", Runner::DataSet, Event::AfterExecute, What::Transaction},
        {"a dataset's BeforeFetch frees the transaction", Runner::DataSet, Event::BeforeFetch, What::Transaction},
        {"a dataset's AfterFetch frees the transaction", Runner::DataSet, Event::AfterFetch, What::Transaction},
        {"a dataset's AfterExecute frees the connection", Runner::DataSet, Event::AfterExecute, What::Connection},
        {"a dataset's AfterExecute frees itself", Runner::DataSet, Event::AfterExecute, What::Runner},
        {"a dataset's BeforeFetch frees the connection", Runner::DataSet, Event::BeforeFetch, What::Connection},
        {"a dataset's BeforeFetch frees itself", Runner::DataSet, Event::BeforeFetch, What::Runner},
        {"a dataset's AfterFetch frees itself", Runner::DataSet, Event::AfterFetch, What::Runner},
        {"a dataset's AfterFetch frees the posted dataset", Runner::DataSet, Event::AfterFetch, What::DataSet},
    };
    for (const Case& c : cases)
        for (const bool monitored : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (monitored ? ", monitored" : ""));
            Fresh();
            TTestSQLMonitor monitor;
            monitor.SetActive(monitored);
            std::unique_ptr<TCustomDASQL> command;
            std::unique_ptr<TSQLiteDADataSet> modify;
            const Char* sql = u"UPDATE t0 SET name = :name WHERE id = :OLD_id RETURNING id";
            const auto free = [&] {
                if (++frees > 1)
                    return;
                switch (c.what) {
                case What::Connection: connection.reset(); break;
                case What::Transaction: transaction.reset(); break;
                case What::Runner:
                    command.reset();
                    modify.reset();
                    break;
                case What::DataSet: ds.reset(); break;
                }
            };
            if (c.runner == Runner::Command) {
                command = connection->CreateSQL();
                command->SQL().SetText(u"UPDATE t0 SET name = :name WHERE id = :OLD_id");
                command->AfterExecute = [&](core::Object*, bool) { free(); };
            } else {
                modify = std::make_unique<TSQLiteDADataSet>();
                modify->SetConnection(connection.get());
                modify->SetFetchRows(1);
                modify->SQL().SetText(sql);
                switch (c.event) {
                case Event::AfterExecute: modify->AfterExecute = [&](core::Object*, bool) { free(); }; break;
                case Event::BeforeFetch: modify->BeforeFetch = [&](TCustomDADataSet&, bool&) { free(); }; break;
                case Event::AfterFetch: modify->AfterFetch = [&](TCustomDADataSet&) { free(); }; break;
                }
            }
            auto update = std::make_unique<TCustomDAUpdateSQL>();
            update->SetModifyObject(command ? static_cast<core::Component*>(command.get()) : modify.get());
            ds->SetUpdateObject(update.get());
            ds->Open();
            ds->Edit();
            ds->FieldByName(u"name")->SetAsString(u"x");
            const String heard = ErrorOf<core::Exception>([&] { ds->Post(); });
            if (c.what == What::Transaction) {
                // The statement and the post go on through the connection's transaction (a fetch
                // handler is told of each block it reads): the change is written whole, shown as the
                // table holds it.
                EXPECT_GE(frees, 1);
                EXPECT_EQ(heard, u"no exception");
                EXPECT_EQ(ds->State(), dsBrowse);
                EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"x");
                EXPECT_EQ(files.FileValue(u"SELECT group_concat(id) FROM t0 WHERE name = 'x'").AsString(), u"1");
                ds->SetUpdateObject(nullptr);
                continue;
            }
            EXPECT_EQ(frees, 1);
            if (c.what == What::DataSet) {
                EXPECT_EQ(heard, u"Operation aborted");
            } else {
                EXPECT_NE(heard.find(u"freed"), String::npos) << core::ToUtf8(heard);
            }
            if (ds)
                ds->SetUpdateObject(nullptr);
        }
}

// The posted dataset's own AfterUpdateExecute, its statement run outside cached updates, freeing the
// connection (which closes the dataset) or the transaction, with or without raising after: a closed
// dataset's post stops there and writes nothing into the closed store.
TEST_F(HandlerRoads, APostsAfterUpdateExecuteThatFreesWhatThePostGoesOnWithStopsThePost)
{
    for (const bool insert : {false, true})
        for (const Freed what : {Freed::Connection, Freed::Transaction})
            for (const bool raise : {false, true}) {
                SCOPED_TRACE(std::string(insert ? "insert" : "edit") + ", frees " + NameOf(what) +
                             (raise ? ", then raises" : ""));
                Fresh();
                ds->Open();
                ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
                    Free(what);
                    if (raise)
                        throw core::Exception(u"handler failed");
                };
                if (insert) {
                    ds->Append();
                    ds->FieldByName(u"id")->SetAsInteger(6);
                } else {
                    ds->Edit();
                }
                ds->FieldByName(u"name")->SetAsString(u"x");
                const String heard = ErrorOf<core::Exception>([&] { ds->Post(); });
                EXPECT_EQ(frees, 1);
                if (what == Freed::Connection) {
                    if (raise) {
                        EXPECT_EQ(heard, u"handler failed");
                    } else {
                        ExpectStopped(heard);
                    }
                    EXPECT_FALSE(ds->Active());
                    continue;
                }
                // The dataset goes on through its connection's transaction: the record is written.
                EXPECT_EQ(heard, raise ? u"handler failed" : u"no exception");
                EXPECT_EQ(ds->State(), dsBrowse);
                EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"x");
            }
}

// A provider transaction's error, told to the transaction, whose OnError frees the transaction: the
// error goes on to the provider's caller and nothing of the transaction is read.
TEST_F(HandlerRoads, ATransactionErrorHandlerThatFreesTheTransactionLetsTheErrorGoOn)
{
    transaction->StartTransaction();
    bool fail = true;
    transaction->OnError = [this](core::Object*, const EDAError&, bool&) { Free(Freed::Transaction); };
    ds.reset();
    ASSERT_NE(transaction->ITransaction(), nullptr);
    // A copy: the provider's transaction goes with the component.
    const TCRErrorProc hook = transaction->ITransaction()->OnError;
    const EDAError error(1, u"the provider's own");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { hook(error, fail); }), u"the provider's own");
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(transaction, nullptr);
}

// The connection's and the transaction's events, each with a handler that frees the dataset, the
// connection or the transaction, through each public call that raises it: the call stops there,
// silently or with the stop's error, and reads nothing freed.
TEST_F(HandlerRoads, AConnectionOrTransactionEventThatFreesWhatTheCallGoesOnWithStopsTheCall)
{
    struct Event {
        const char* name;
        std::function<void(HandlerRoads&, std::function<void()>)> arm;
    };
    const Event events[] = {
        {"BeforeConnect", [](HandlerRoads& t, std::function<void()> f) { t.connection->BeforeConnect = [f](TCustomConnection&) { f(); }; }},
        {"AfterConnect", [](HandlerRoads& t, std::function<void()> f) { t.connection->AfterConnect = [f](TCustomConnection&) { f(); }; }},
        {"BeforeDisconnect", [](HandlerRoads& t, std::function<void()> f) { t.connection->BeforeDisconnect = [f](TCustomConnection&) { f(); }; }},
        {"AfterDisconnect", [](HandlerRoads& t, std::function<void()> f) { t.connection->AfterDisconnect = [f](TCustomConnection&) { f(); }; }},
        {"OnStart", [](HandlerRoads& t, std::function<void()> f) { t.transaction->OnStart = [f](core::Object*) { f(); }; }},
        {"OnCommit", [](HandlerRoads& t, std::function<void()> f) { t.transaction->OnCommit = [f](core::Object*) { f(); }; }},
        {"OnRollback", [](HandlerRoads& t, std::function<void()> f) { t.transaction->OnRollback = [f](core::Object*) { f(); }; }},
        {"AfterOpen", [](HandlerRoads& t, std::function<void()> f) { t.ds->AfterOpen = [f](TDataSet&) { f(); }; }},
        {"AfterClose", [](HandlerRoads& t, std::function<void()> f) { t.ds->AfterClose = [f](TDataSet&) { f(); }; }},
    };
    struct Call {
        const char* name;
        bool disconnected;  // starts with the connection closed
        std::function<void(HandlerRoads&)> call;
    };
    const Call calls[] = {
        {"Connect", true, [](HandlerRoads& t) { t.connection->Connect(); }},
        {"Disconnect", false, [](HandlerRoads& t) { t.connection->Disconnect(); }},
        {"a dataset's Open", true, [](HandlerRoads& t) { t.ds->Open(); }},
        {"a dataset's Close", false, [](HandlerRoads& t) {
             t.ds->Open();
             if (t.ds)
                 t.ds->Close();
         }},
        {"StartTransaction and Commit", false, [](HandlerRoads& t) {
             t.transaction->StartTransaction();
             if (t.transaction && t.transaction->Active())
                 t.transaction->Commit();
         }},
        {"StartTransaction and Rollback", false, [](HandlerRoads& t) {
             t.transaction->StartTransaction();
             if (t.transaction && t.transaction->Active())
                 t.transaction->Rollback();
         }},
        {"an apply", false, [](HandlerRoads& t) {
             // Each step only while the dataset is there and open (a freed connection closes it).
             const auto open = [&t] { return t.ds && t.ds->Active(); };
             t.ds->SetCachedUpdates(true);
             t.ds->Open();
             if (!open())
                 return;
             t.ds->Edit();
             if (open())
                 t.ds->FieldByName(u"name")->SetAsString(u"x");
             if (open())
                 t.ds->Post();
             if (open())
                 t.ds->ApplyUpdates();
         }},
    };
    std::map<std::string, int> raised;
    for (const Event& event : events)
        for (const Freed what : {Freed::DataSet, Freed::Connection, Freed::Transaction})
            for (const Call& call : calls) {
                SCOPED_TRACE(std::string(call.name) + ", " + event.name + " frees " + NameOf(what));
                Fresh();
                if (call.disconnected)
                    connection->Disconnect();
                event.arm(*this, [this, what] { Free(what); });
                const String heard = ErrorOf<core::Exception>([&] { call.call(*this); });
                if (frees == 0)
                    continue;  // the call does not raise the event
                ++raised[event.name];
                EXPECT_EQ(frees, 1);
                EXPECT_TRUE(heard == u"no exception" || heard == u"Operation aborted" ||
                            heard.find(u"freed") != String::npos || heard.find(u"not defined") != String::npos)
                    << core::ToUtf8(heard);
            }
    for (const Event& event : events)
        EXPECT_GT(raised[event.name], 0) << event.name;
}
