// The SQL dataset's own events, its filter's, its fields' and its data source's, with a handler that
// frees the dataset, its connection or its transaction, or closes the dataset, through the public calls
// that raise them (the dataset reads block by block, so some run as the store takes a fetched block): the
// call stops or goes on through what is left, reads nothing freed (the sanitizers of the host build
// watch that), and raises only its stop, an abort, or a plain database error that names what is
// missing.
#include "core/testing/inchild.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/provider/crcursor.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/dataset/handlerdoor.h"
#include "data/dataset/test/addfield.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;
using data::test::AddField;

namespace {

// The SQLite dataset, whose statement may also be taken as one that does not block: its provider then
// tells the run's end later.
class TSQLiteDataSetUnderTest : public TSQLiteDADataSet {
public:
    void SetNonBlocking(bool Value) { FNonBlocking = Value; }
};

class DataSetEventFrees : public ::testing::Test {
public:
    void SetUp() override
    {
        files.ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT, qty INT)");
        // A filter handler's error is reported, not raised: a free that the statement under way refuses
        // (a record refreshed while the handler frees) is reported so. Kept here, so that an
        // application made by an earlier test shows no message box that nobody answers.
        core::SetApplicationExceptionHandler([this](const std::exception& error) {
            reported.push_back(core::ExceptionMessage(error));
        });
    }
    // The five rows again, a new connection, transaction and dataset over them, open; with Calculated,
    // its fields made by the test, one of them calculated.
    void Fresh(bool cached, bool calculated = false)
    {
        source.SetDataSet(nullptr);
        source.OnDataChange = nullptr;
        source.OnStateChange = nullptr;
        source.OnUpdateData = nullptr;
        ds.reset();
        transaction.reset();
        connection.reset();
        files.other.ExecSQL(u"DELETE FROM t0");
        files.other.ExecSQL(u"INSERT INTO t0 VALUES (1, 'a1', 1), (2, 'a2', 2), (3, 'a3', 3), (4, 'a4', 4), (5, 'a5', 5)");
        frees = 0;
        armed = false;
        connection = std::make_unique<TSQLiteDAConnection>();
        connection->SetLoginPrompt(false);
        connection->SetServer(files.file.FileName());
        connection->Connect();
        transaction = std::make_unique<TSQLiteDATransaction>();
        transaction->SetDefaultConnection(connection.get());
        ds = std::make_unique<TSQLiteDataSetUnderTest>();
        ds->SetConnection(connection.get());
        ds->SetTransaction(transaction.get());
        ds->SQL().SetText(u"SELECT id, name, qty FROM t0 ORDER BY id");
        ds->SetKeyFields(u"id");
        ds->SetCachedUpdates(cached);
        ds->SetFetchAll(false);
        ds->SetFetchRows(1);
        if (calculated) {
            AddField<TLargeintField>(*ds, u"id", fkData);
            AddField<TWideMemoField>(*ds, u"name", fkData);
            AddField<TLargeintField>(*ds, u"qty", fkData);
            AddField<TLargeintField>(*ds, u"twice", fkCalculated);
        }
        ds->Open();
        source.SetDataSet(ds.get());
    }
    void TearDown() override
    {
        core::SetApplicationExceptionHandler(nullptr);
        source.SetDataSet(nullptr);
        ds.reset();
        transaction.reset();
        connection.reset();
        monitor.reset();
    }
    enum class Ending { Connection, Transaction, Close, DataSet };
    // What the armed handler does, once.
    void Free()
    {
        if (!armed || ++frees > 1)
            return;
        switch (ending) {
        case Ending::Connection: connection.reset(); break;
        case Ending::Transaction: transaction.reset(); break;
        case Ending::Close: ds->Close(); break;
        case Ending::DataSet: ds.reset(); break;
        }
    }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDAConnection> connection;
    std::unique_ptr<TDATransaction> transaction;
    std::unique_ptr<TSQLiteDADataSet> ds;
    TDataSource source;
    std::unique_ptr<TTestSQLMonitor> monitor;
    Ending ending = Ending::Connection;
    bool armed = false;  // the handler ends something only once the call runs
    int frees = 0;
    std::vector<String> reported;  // errors handed to the application's report
};

struct Event {
    const char* name;
    std::function<void(DataSetEventFrees&)> arm;
    bool calculated = false;  // raised only for a dataset with a calculated field
};

// A public call as the application makes it, step by step: a handler may free the dataset in any
// step, and the application takes no further step on a dataset it freed.
using Step = std::function<void(TSQLiteDADataSet&)>;

struct Call {
    const char* name;
    bool cached;
    std::vector<Step> steps;
    bool readsAhead = false;  // writes through the connection while the rows are read, then reads on
    const Char* refused = nullptr;  // the refusal the call meets, whatever the handler does
};

const Step Edit = [](TSQLiteDADataSet& d) { d.Edit(); };
const Step SetQty = [](TSQLiteDADataSet& d) { d.FieldByName(u"qty")->SetAsInteger(40); };
const Step Post = [](TSQLiteDADataSet& d) { d.Post(); };

} // namespace

TEST_F(DataSetEventFrees, AnEventThatFreesTheDataSetConnectionOrTransactionLeavesNothingFreedRead)
{
    std::vector<Event> events;
    using Notify = TDataSet::DataSetNotify TDataSet::*;
    const std::pair<const char*, Notify> notifies[] = {
        {"BeforeInsert", &TDataSet::BeforeInsert}, {"AfterInsert", &TDataSet::AfterInsert},
        {"BeforeEdit", &TDataSet::BeforeEdit},     {"AfterEdit", &TDataSet::AfterEdit},
        {"BeforePost", &TDataSet::BeforePost},     {"AfterPost", &TDataSet::AfterPost},
        {"BeforeCancel", &TDataSet::BeforeCancel}, {"AfterCancel", &TDataSet::AfterCancel},
        {"BeforeDelete", &TDataSet::BeforeDelete}, {"AfterDelete", &TDataSet::AfterDelete},
        {"BeforeScroll", &TDataSet::BeforeScroll}, {"AfterScroll", &TDataSet::AfterScroll},
        {"BeforeRefresh", &TDataSet::BeforeRefresh}, {"AfterRefresh", &TDataSet::AfterRefresh},
        {"OnCalcFields", &TDataSet::OnCalcFields}, {"OnNewRecord", &TDataSet::OnNewRecord},
        {"BeforeClose", &TDataSet::BeforeClose},   {"AfterClose", &TDataSet::AfterClose},
    };
    for (const auto& [name, member] : notifies)
        events.push_back({name, [member](DataSetEventFrees& t) { t.ds.get()->*member = [&t](TDataSet&) { t.Free(); }; },
                          member == &TDataSet::OnCalcFields});
    events.push_back({"BeforeUpdateExecute", [](DataSetEventFrees& t) {
                          t.ds->BeforeUpdateExecute = [&t](TDataSet&, TStatementTypes, TDAParams*) { t.Free(); };
                      }});
    events.push_back({"AfterUpdateExecute", [](DataSetEventFrees& t) {
                          t.ds->AfterUpdateExecute = [&t](TDataSet&, TStatementTypes, TDAParams*) { t.Free(); };
                      }});
    events.push_back({"OnUpdateRecord", [](DataSetEventFrees& t) {
                          t.ds->OnUpdateRecord = [&t](TDataSet&, TUpdateKind, int&) { t.Free(); };
                      }});
    events.push_back({"OnFilterRecord", [](DataSetEventFrees& t) {
                          t.ds->SetOnFilterRecord([&t](TDataSet&, bool& accept) {
                              accept = true;
                              t.Free();
                          });
                          t.ds->SetFiltered(true);
                      }});
    events.push_back({"a field's OnChange", [](DataSetEventFrees& t) {
                          t.ds->FieldByName(u"qty")->OnChange = [&t](TField&) { t.Free(); };
                      }});
    events.push_back({"a field's OnValidate", [](DataSetEventFrees& t) {
                          t.ds->FieldByName(u"qty")->OnValidate = [&t](TField&) { t.Free(); };
                      }});
    events.push_back({"the source's OnDataChange", [](DataSetEventFrees& t) {
                          t.source.OnDataChange = [&t](TDataSource&, TField*) { t.Free(); };
                      }});
    events.push_back({"the source's OnStateChange", [](DataSetEventFrees& t) {
                          t.source.OnStateChange = [&t](TDataSource&) { t.Free(); };
                      }});
    events.push_back({"the source's OnUpdateData", [](DataSetEventFrees& t) {
                          t.source.OnUpdateData = [&t](TDataSource&) { t.Free(); };
                      }});
    events.push_back({"a field's OnGetText", [](DataSetEventFrees& t) {
                          t.ds->FieldByName(u"qty")->OnGetText = [&t](TField&, String& text, bool) {
                              text = u"shown";
                              t.Free();
                          };
                      }});
    events.push_back({"a field's OnSetText", [](DataSetEventFrees& t) {
                          t.ds->FieldByName(u"qty")->OnSetText = [&t](TField& field, StringView) {
                              field.SetAsInteger(7);
                              t.Free();
                          };
                      }});
    using ErrorEvent = TDataSet::DataSetErrorEvent TDataSet::*;
    const std::pair<const char*, ErrorEvent> errors[] = {
        {"OnPostError", &TDataSet::OnPostError},
        {"OnEditError", &TDataSet::OnEditError},
        {"OnDeleteError", &TDataSet::OnDeleteError},
    };
    for (const auto& [name, member] : errors)
        events.push_back({name, [member](DataSetEventFrees& t) {
                              t.ds.get()->*member = [&t](TDataSet&, EDatabaseError&, TDataAction&) { t.Free(); };
                          }});

    const Call calls[] = {
        {"Next", false, {[](TSQLiteDADataSet& d) { d.Next(); }}},
        {"Last", false, {[](TSQLiteDADataSet& d) { d.Last(); }}},
        {"Locate", false, {[](TSQLiteDADataSet& d) { d.Locate(u"id", Variant(4), {}); }}},
        {"Refresh", false, {[](TSQLiteDADataSet& d) { d.Refresh(); }}},
        {"RefreshRecord", false, {[](TSQLiteDADataSet& d) { d.RefreshRecord(); }}},
        {"Edit and Post", false, {Edit, SetQty, Post}},
        {"Edit and Cancel", false, {Edit, SetQty, [](TSQLiteDADataSet& d) { d.Cancel(); }}},
        {"Insert and Post", false, {[](TSQLiteDADataSet& d) { d.Insert(); },
                                    [](TSQLiteDADataSet& d) { d.FieldByName(u"id")->SetAsInteger(9); },
                                    [](TSQLiteDADataSet& d) { d.FieldByName(u"qty")->SetAsInteger(9); }, Post}},
        {"Delete", false, {[](TSQLiteDADataSet& d) { d.Delete(); }}},
        {"an edited record moved", false, {Edit, SetQty, [](TSQLiteDADataSet& d) { d.Next(); }}, true},
        {"Close", false, {[](TSQLiteDADataSet& d) { d.Close(); }}},
        {"a cached edit applied", true, {Edit, SetQty, Post, [](TSQLiteDADataSet& d) { d.ApplyUpdates(); }}},
        {"a cached edit applied and committed", true,
         {Edit, SetQty, Post, [](TSQLiteDADataSet& d) { d.ApplyUpdates(); }, [](TSQLiteDADataSet& d) { d.CommitUpdates(); }}},
        {"a cached edit cancelled", true, {Edit, SetQty, Post, [](TSQLiteDADataSet& d) { d.CancelUpdates(); }}},
        {"a field's text shown and set", false,
         {Edit, [](TSQLiteDADataSet& d) { (void)d.FieldByName(u"qty")->DisplayText(); },
          [](TSQLiteDADataSet& d) { d.FieldByName(u"qty")->SetText(u"7"); }, Post}},
        {"a post of a key held", false,
         {[](TSQLiteDADataSet& d) { d.Insert(); },
          [](TSQLiteDADataSet& d) { d.FieldByName(u"id")->SetAsInteger(1); }, Post},
         false, u"UNIQUE constraint failed"},
        {"an edit of a record deleted by another", false,
         {[this](TSQLiteDADataSet& d) {
              d.SetRefreshOptions({roBeforeEdit});
              connection->ExecSQL(u"DELETE FROM t0 WHERE id = 1");
          },
          Edit},
         false, u"Found 0 records"},
        {"a delete of a record deleted by another", false,
         {[this](TSQLiteDADataSet&) { connection->ExecSQL(u"DELETE FROM t0 WHERE id = 1"); },
          [](TSQLiteDADataSet& d) { d.Delete(); }},
         true, u"Found 0 records"},
    };
    std::map<std::string, int> fired;
    const std::pair<Ending, const char*> endings[] = {
        {Ending::Connection, "frees the connection"},
        {Ending::Transaction, "frees the transaction"},
        {Ending::Close, "closes the dataset"},
        {Ending::DataSet, "frees the dataset"},
    };
    for (const auto& [end, what] : endings)
        for (const Event& event : events)
            for (const Call& call : calls) {
                SCOPED_TRACE(std::string(event.name) + " " + what + ", " + call.name);
                ending = end;
                const auto run = [&] {
                    Fresh(call.cached, event.calculated);
                    event.arm(*this);
                    armed = true;
                    return ErrorOf<core::Exception>([&] {
                        for (const Step& step : call.steps)
                            if (ds)
                                step(*ds);
                    });
                };
                // The free or close is silent, stops the call, or leaves a later step of the call that
                // needs what went (the dataset closed, with its connection or by the handler) failing
                // plainly; a freed dataset has left its source.
                const auto sound = [&](const String& heard) {
                    return heard == u"no exception" || heard == u"Operation aborted" ||
                           heard.find(u"freed") != String::npos || heard.find(u"onnection") != String::npos ||
                           heard.find(u"ransaction") != String::npos || heard.find(u"closed") != String::npos ||
                           heard.find(u"not found") != String::npos || heard == u"Dataset not in edit or insert mode" ||
                           heard == u"Cannot modify a read-only dataset" ||
                           heard == u"A change was cancelled during the apply before it was sent" ||
                           (heard == u"Update failed" && std::string(event.name) == "OnUpdateRecord") ||
                           (call.refused && heard.find(call.refused) != String::npos);
                };
                // A dataset with a calculated field whose rows are read ahead as the call writes, then
                // read on, runs in a child of its own: a memory fault there fails this case, and the
                // table goes on.
                if (event.calculated && call.readsAhead) {
                    GTEST_FLAG_SET(death_test_style, "fast");
                    const testchild::TempDirScope temp;
                    EXPECT_EXIT(
                        {
                            const String heard = run();
                            const bool gone = end != Ending::DataSet || (!ds && !source.DataSet());
                            std::_Exit(frees == 0 || (sound(heard) && gone) ? 0 : 4);
                        },
                        ::testing::ExitedWithCode(0), "")
                        << "fields made by the application (a wide memo and a calculated one), read one row a "
                           "block; " << event.name << " " << what << "; " << call.name
                        << " (a write through the connection reads the open rows ahead, then the next block is read)";
                    continue;
                }
                const String heard = run();
                // A filter handler's error is reported: the free was silent, or refused by the statement
                // under way, whose record the filter judged.
                for (const String& report : std::exchange(reported, {}))
                    EXPECT_TRUE(sound(report) || report == u"The update command is in use by another change being sent")
                        << core::ToUtf8(report);
                if (frees == 0)
                    continue;
                ++fired[std::string(event.name) + ", " + what];
                if (end == Ending::DataSet) {
                    EXPECT_EQ(ds, nullptr);
                    EXPECT_EQ(source.DataSet(), nullptr);
                }
                EXPECT_TRUE(sound(heard)) << core::ToUtf8(heard);
                // What is left goes on.
                if (ds && ds->Active() && (ds->State() == dsEdit || ds->State() == dsInsert))
                    (void)ErrorOf<core::Exception>([&] { ds->Cancel(); });
                if (ds)
                    (void)ErrorOf<core::Exception>([&] { ds->Close(); });
            }
    for (const auto& [end, what] : endings)
        for (const Event& event : events)
            EXPECT_GT(fired[std::string(event.name) + ", " + what], 0) << event.name << " " << what;
}

// A fetch or execute handler that frees its dataset and then raises: the caller hears the handler's
// error, as on every other road whose handler frees what it works on.
TEST_F(DataSetEventFrees, AFetchHandlerThatFreesItsDataSetAndRaisesIsHeard)
{
    struct Case {
        const char* name;
        std::function<void(DataSetEventFrees&)> arm;
        std::function<void(TSQLiteDADataSet&)> run;
    };
    const auto freeAndRaise = [](DataSetEventFrees& t) {
        const EDatabaseError mine(u"the handler's own error");
        t.ds.reset();
        throw mine;
    };
    const Case cases[] = {
        {"BeforeFetch, Next", [freeAndRaise](DataSetEventFrees& t) {
             t.ds->BeforeFetch = [&t, freeAndRaise](TCustomDADataSet&, bool&) { freeAndRaise(t); };
         }, [](TSQLiteDADataSet& d) { d.Next(); }},
        {"AfterFetch, Last", [freeAndRaise](DataSetEventFrees& t) {
             t.ds->AfterFetch = [&t, freeAndRaise](TCustomDADataSet&) { freeAndRaise(t); };
         }, [](TSQLiteDADataSet& d) { d.Last(); }},
        {"AfterExecute, Execute", [freeAndRaise](DataSetEventFrees& t) {
             t.ds->AfterExecute = [&t, freeAndRaise](core::Object*, bool) { freeAndRaise(t); };
         }, [](TSQLiteDADataSet& d) { d.Execute(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(false);
        c.arm(*this);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { c.run(*ds); }), u"the handler's own error");
        EXPECT_EQ(ds, nullptr);
    }
}

// An execute of a row-returning text whose AfterExecute frees the dataset: the execute reads
// nothing of it after.
TEST_F(DataSetEventFrees, AnExecuteWhoseAfterExecuteFreesTheDataSetReadsNothingOfIt)
{
    Fresh(false);
    ds->Close();
    ds->AfterExecute = [this](core::Object*, bool) { ds.reset(); };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Execute(); }), u"no exception");
    EXPECT_EQ(ds, nullptr);
}

// The update object's command or dataset, for each statement it runs, with a handler that frees the
// connection, the transaction, the command or dataset itself, the update object or the dataset being
// changed: the change stops there and reads nothing freed. So does the changed dataset's own handler of
// the statement, before or after it, freeing the update object or its command or dataset.
TEST_F(DataSetEventFrees, AnUpdateObjectsStatementHandlerThatFreesAnythingStopsTheChange)
{
    enum class Runner { Command, DataSet };
    enum class Event { AfterExecute, BeforeFetch, AfterFetch, BeforeUpdateExecute, AfterUpdateExecute };
    enum class What { Connection, Transaction, Runner, UpdateObject, DataSet };
    struct Statement {
        const char* name;
        TStatementType type;
        const Char* sql;
        std::function<void(TSQLiteDADataSet&)> run;
    };
    const Statement statements[] = {
        {"modify", stUpdate, u"UPDATE t0 SET name = :name WHERE id = :OLD_id", [](TSQLiteDADataSet& d) {
             d.Edit();
             d.FieldByName(u"name")->SetAsString(u"x");
             d.Post();
         }},
        {"insert", stInsert, u"INSERT INTO t0 (id, name) VALUES (:id, :name)", [](TSQLiteDADataSet& d) {
             d.Insert();
             d.FieldByName(u"id")->SetAsInteger(9);
             d.Post();
         }},
        {"delete", stDelete, u"DELETE FROM t0 WHERE id = :OLD_id", [](TSQLiteDADataSet& d) { d.Delete(); }},
        {"refresh", stRefresh, u"SELECT id, name, qty FROM t0 WHERE id = :id", [](TSQLiteDADataSet& d) { d.RefreshRecord(); }},
    };
    std::unique_ptr<TCustomDASQL> command;
    std::unique_ptr<TSQLiteDADataSet> runner;
    std::unique_ptr<TCustomDAUpdateSQL> update;
    What what = What::Connection;
    int runs = 0;
    const auto free = [&] {
        if (++frees > 1)
            return;
        switch (what) {
        case What::Connection: connection.reset(); break;
        case What::Transaction: transaction.reset(); break;
        case What::Runner:
            command.reset();
            runner.reset();
            break;
        case What::UpdateObject: update.reset(); break;
        case What::DataSet: ds.reset(); break;
        }
    };
    for (const Statement& statement : statements)
        for (const Runner by : {Runner::Command, Runner::DataSet})
            for (const Event event : {Event::AfterExecute, Event::BeforeFetch, Event::AfterFetch, Event::BeforeUpdateExecute,
                                      Event::AfterUpdateExecute})
                for (const What freed : {What::Connection, What::Transaction, What::Runner, What::UpdateObject, What::DataSet}) {
                    // A command returns no rows: no fetch events, and no refreshed record.
                    const bool own = event == Event::BeforeUpdateExecute || event == Event::AfterUpdateExecute;
                    if (by == Runner::Command && ((event != Event::AfterExecute && !own) || statement.type == stRefresh))
                        continue;
                    // The changed dataset's own handlers freeing what the other events do are swept above.
                    if (own && freed != What::Runner && freed != What::UpdateObject)
                        continue;
                    static const char* const eventNames[] = {"AfterExecute", "BeforeFetch", "AfterFetch",
                                                             "the changed dataset's BeforeUpdateExecute",
                                                             "the changed dataset's AfterUpdateExecute"};
                    SCOPED_TRACE(std::string(statement.name) + (by == Runner::Command ? ", a command's " : ", a dataset's ") +
                                 eventNames[int(event)] + " frees #" + std::to_string(int(freed)));
                    Fresh(false);
                    what = freed;
                    const bool rows = by == Runner::DataSet && statement.type != stDelete;
                    const String sql = String(statement.sql) + (rows && statement.type != stRefresh ? u" RETURNING id" : u"");
                    if (by == Runner::Command) {
                        command = connection->CreateSQL();
                        command->SQL().SetText(sql);
                        if (!own)
                            command->AfterExecute = [&](core::Object*, bool) { free(); };
                    } else {
                        runner = std::make_unique<TSQLiteDADataSet>();
                        runner->SetConnection(connection.get());
                        runner->SetFetchRows(1);
                        runner->SQL().SetText(sql);
                        switch (event) {
                        case Event::AfterExecute: runner->AfterExecute = [&](core::Object*, bool) { free(); }; break;
                        case Event::BeforeFetch: runner->BeforeFetch = [&](TCustomDADataSet&, bool&) { free(); }; break;
                        case Event::AfterFetch: runner->AfterFetch = [&](TCustomDADataSet&) { free(); }; break;
                        default: break;
                        }
                    }
                    update = std::make_unique<TCustomDAUpdateSQL>();
                    update->SetUpdateObject(statement.type,
                                            command ? static_cast<core::Component*>(command.get()) : runner.get());
                    ds->SetUpdateObject(update.get());
                    if (event == Event::BeforeUpdateExecute)
                        ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { free(); };
                    if (event == Event::AfterUpdateExecute)
                        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { free(); };
                    const String heard = ErrorOf<core::Exception>([&] { statement.run(*ds); });
                    if (frees == 0) {
                        command.reset();
                        runner.reset();
                        continue;
                    }
                    ++runs;
                    EXPECT_TRUE(heard == u"no exception" || heard == u"Operation aborted" || heard.find(u"freed") != String::npos ||
                                heard.find(u"onnection") != String::npos || heard.find(u"ransaction") != String::npos)
                        << core::ToUtf8(heard);
                    if (ds)
                        (void)ErrorOf<core::Exception>([&] {
                            if (ds->State() == dsEdit || ds->State() == dsInsert)
                                ds->Cancel();
                            ds->SetUpdateObject(nullptr);
                        });
                    update.reset();
                    command.reset();
                    runner.reset();
                }
    EXPECT_GT(runs, 0);
}

// The provider's record update whose OnUpdateRecord answers applied and frees the dataset: the
// record was applied, and the answer says so.
TEST_F(DataSetEventFrees, AProviderUpdateWhoseHandlerAppliesAndFreesTheDataSetAnswersApplied)
{
    Fresh(false);
    TSQLiteDADataSet delta;
    delta.SetConnection(connection.get());
    delta.SQL().SetText(u"SELECT id, name, qty FROM t0 ORDER BY id");
    delta.Open();
    ds->OnUpdateRecord = [this](TDataSet&, TUpdateKind, int& action) {
        action = uaApplied;
        ds.reset();
    };
    bool applied = false;
    EXPECT_EQ(ErrorOf<core::Exception>([&] { applied = ds->PSUpdateRecord(ukModify, &delta); }), u"no exception");
    EXPECT_TRUE(applied);
    EXPECT_EQ(ds, nullptr);
}

// Fields made by the application, one a wide memo and one calculated, read one row a block: an edit
// posted, then the next block read. The row read must land inside the fetched block and show the
// next record.
TEST_F(DataSetEventFrees, AnEditPostedBeforeTheNextBlockOfACalculatedDataSetIsReadKeepsTheBlockWhole)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testchild::TempDirScope temp;
    EXPECT_EXIT(
        {
            Fresh(false, true);
            ds->Edit();
            ds->FieldByName(u"qty")->SetAsInteger(40);
            ds->Post();
            ds->Next();
            const bool second = ds->FieldByName(u"id")->AsInteger() == 2 && ds->FieldByName(u"qty")->AsInteger() == 2 &&
                                ds->FieldByName(u"twice")->IsNull();
            std::_Exit(second ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "")
        << "fields id, name (wide memo), qty and twice (calculated); FetchAll off, FetchRows 1; Open, Edit, "
           "qty = 40, Post, Next: the row is read past the end of the fetched block";
}

// A setter or call of the open dataset that closes it, reopens it, runs or unprepares its statement and
// goes on with it (prepares it again, reopens it, reads it on, puts back what it changed), called by the
// application or from a handler of another road of the dataset: a handler of the close, the open, the
// run, the read, the data link's change or the monitor's report of the unprepare that frees the dataset
// ends the setter (and the road around it) quietly, and nothing of the dataset is read after. Each case
// runs in a child of its own, so that a memory fault fails that case alone.
TEST_F(DataSetEventFrees, ASetterWhoseCloseOrReopenHandlerFreesTheDataSetReadsNothingOfIt)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    using Arm = std::function<void(TSQLiteDADataSet&, std::function<void()>)>;
    const std::pair<const char*, Arm> events[] = {
        {"BeforeClose", [](TSQLiteDADataSet& d, std::function<void()> f) { d.BeforeClose = [f](TDataSet&) { f(); }; }},
        {"AfterClose", [](TSQLiteDADataSet& d, std::function<void()> f) { d.AfterClose = [f](TDataSet&) { f(); }; }},
        {"BeforeOpen", [](TSQLiteDADataSet& d, std::function<void()> f) { d.BeforeOpen = [f](TDataSet&) { f(); }; }},
        {"AfterOpen", [](TSQLiteDADataSet& d, std::function<void()> f) { d.AfterOpen = [f](TDataSet&) { f(); }; }},
        {"AfterExecute",
         [](TSQLiteDADataSet& d, std::function<void()> f) { d.AfterExecute = [f](core::Object*, bool) { f(); }; }},
        {"BeforeFetch",
         [](TSQLiteDADataSet& d, std::function<void()> f) { d.BeforeFetch = [f](TCustomDADataSet&, bool&) { f(); }; }},
        {"AfterFetch", [](TSQLiteDADataSet& d, std::function<void()> f) { d.AfterFetch = [f](TCustomDADataSet&) { f(); }; }},
        {"OnCalcFields", [](TSQLiteDADataSet& d, std::function<void()> f) { d.OnCalcFields = [f](TDataSet&) { f(); }; }},
        {"the source's OnDataChange",
         [this](TSQLiteDADataSet&, std::function<void()> f) { source.OnDataChange = [f](TDataSource&, TField*) { f(); }; }},
        // The statement is prepared before the open, so that an unprepare is reported. Inside a
        // handler the report is that handler's own, made behind a door of its own.
        {"the monitor's report of an unprepare", [this](TSQLiteDADataSet& d, std::function<void()> f) {
             d.Close();
             d.Prepare();
             d.Open();
             monitor = std::make_unique<TTestSQLMonitor>();
             monitor->SetActive(true);
             monitor->OnSQL = [f](core::Object*, const String& Text, TDATraceFlag Flag) {
                 if (Flag == tfQPrepare && Text.rfind(u"Unprepare: ", 0) == 0)
                     f();
             };
         }},
    };
    // What a step does with no handler freeing anything: a setter's own work.
    const auto quietly = [this](const std::function<void()>& Step) {
        const bool was = std::exchange(armed, false);
        Step();
        armed = was;
    };
    // The end of a run that did not block, as its provider tells it later, inside the dataset's road:
    // a handler that frees the dataset is stopped by that road's door.
    const auto endTold = [](bool Ran) {
        return [Ran](TSQLiteDADataSet& d) {
            static_cast<TSQLiteDataSetUnderTest&>(d).SetNonBlocking(true);
            TCRRecordSet* recordSet = TDBAccessUtils::GetIRecordSet(&d);
            HandlerDoor::Road(d, [&] { recordSet->AfterExecFetch(Ran); });
        };
    };
    // A cursor of another provider: the SQLite command takes none, once the dataset closed for it.
    struct ForeignCursor : TCRCursor {
        bool CanFetch() override { return false; }
    } cursor;
    struct Setter {
        const char* name;
        Step set;
        const Char* refused = nullptr;  // its answer when no handler freed the dataset
    };
    const Setter setters[] = {
        {"its statement's text changed",
         [](TSQLiteDADataSet& d) { d.SQL().SetText(u"SELECT id, name, qty FROM t0 &cond ORDER BY id DESC"); }},
        {"its macro's value changed", [](TSQLiteDADataSet& d) { d.MacroByName(u"cond")->SetValue(u"WHERE id > 1"); }},
        {"its filter condition changed", [](TSQLiteDADataSet& d) { d.SetFilterSQL(u"id > 1"); }},
        {"its order changed", [](TSQLiteDADataSet& d) { d.SetOrderBy(u"qty"); }},
        {"a condition added", [](TSQLiteDADataSet& d) { d.AddWhere(u"id > 1"); }},
        {"its connection taken away", [](TSQLiteDADataSet& d) { d.SetConnection(nullptr); }},
        {"another connection given", [this](TSQLiteDADataSet& d) { d.SetConnection(&files.other); }},
        {"its command given another connection", [this](TSQLiteDADataSet& d) { d.Command()->SetConnection(&files.other); }},
        {"a cursor given", [&cursor](TSQLiteDADataSet& d) { TDBAccessUtils::SetCursor(&d, &cursor); },
         u"Operation is not supported by the database"},
        {"a quick open of the open dataset, then its restore", [this](TSQLiteDADataSet& d) {
             TQuickOpenInfo info;
             TDBAccessUtils::QuickOpen(&d, info, true);
             if (ds)
                 TDBAccessUtils::Restore(ds.get(), info);
         }},
        {"a quick open of the closed dataset, then its restore", [this, quietly](TSQLiteDADataSet& d) {
             // Its own block size, which the restore puts back over the quick open's single row.
             quietly([&] {
                 d.Close();
                 d.SetFetchRows(2);
             });
             TQuickOpenInfo info;
             TDBAccessUtils::QuickOpen(&d, info);
             if (ds)
                 TDBAccessUtils::Restore(ds.get(), info);
         }},
        {"its key fields asked of it closed", [quietly](TSQLiteDADataSet& d) {
             quietly([&] {
                 d.SetKeyFields(u"");
                 d.SQL().SetText(u"SELECT id, name, qty FROM t0 ORDER BY id");
             });
             (void)d.PSGetKeyFields();
         }},
        {"a reset by its provider", [](TSQLiteDADataSet& d) { d.PSReset(); }},
        {"an option changed in the designer", [](TSQLiteDADataSet& d) {
             TDBAccessUtils::SetDesigning(&d, true);
             d.Options().SetLongStrings(!d.Options().LongStrings());
         }},
        {"its options assigned in the designer", [](TSQLiteDADataSet& d) {
             TDADataSetOptions other(nullptr);
             other.Assign(d.Options());
             other.SetAutoPrepare(!other.AutoPrepare());
             TDBAccessUtils::SetDesigning(&d, true);
             d.SetOptions(other);
         }},
        {"its preparing for each run switched", [](TSQLiteDADataSet& d) { d.Options().SetAutoPrepare(!d.Options().AutoPrepare()); }},
        {"the end of its run without blocking told", endTold(true)},
        {"the failed end of its run without blocking told", endTold(false)},
    };
    ending = Ending::DataSet;
    for (const bool nested : {false, true})
        for (const auto& [event, arm] : events)
            for (const Setter& setter : setters) {
                const std::string where = nested ? " (from a handler of a scroll)" : "";
                SCOPED_TRACE(std::string(event) + " frees the dataset; " + setter.name + where);
                const testchild::TempDirScope temp;
                EXPECT_EXIT(
                    {
                        Fresh(false, true);
                        ds->SQL().SetText(u"SELECT id, name, qty FROM t0 &cond ORDER BY id");
                        ds->MacroByName(u"cond")->SetValue(u"");
                        ds->Open();
                        armed = true;
                        String heard;
                        if (nested) {
                            // Inside the scroll's road, which holds the dataset too: the stop ends that
                            // road, quietly. The handler that frees is set once the scroll moved, so
                            // that only the setter's road runs it.
                            bool ran = false;
                            ds->AfterScroll = [&](TDataSet&) {
                                if (std::exchange(ran, true))
                                    return;
                                arm(*ds, [this] { Free(); });
                                setter.set(*ds);
                            };
                            heard = ErrorOf<core::Exception>([&] { ds->Next(); });
                        } else {
                            arm(*ds, [this] { Free(); });
                            heard = ErrorOf<core::Exception>([&] { setter.set(*ds); });
                        }
                        // Freed: quietly, and gone from its source. Not freed (the event is not raised
                        // on this road): the setter did its work, or met its own refusal.
                        const bool answered = heard == u"no exception" ||
                                              (frees == 0 && setter.refused && heard == String(setter.refused));
                        const bool sound = answered && (frees == 0 || (!ds && !source.DataSet()));
                        if (!sound)
                            std::fprintf(stderr, "heard: %s, frees: %d\n", core::ToUtf8(heard).c_str(), frees);
                        std::_Exit(sound ? 0 : 3);
                    },
                    ::testing::ExitedWithCode(0), "")
                    << event << " frees the dataset; " << setter.name << where;
            }
}

// Another connection given to the open dataset, or to its command: a close handler frees the connection
// in use, which lets the dataset go as it goes, or the one given, which leaves the one changed with
// none. Either way nothing freed is read, the connection left lists the dataset or command only if it
// is its own, and the dataset opens again on what it holds.
TEST_F(DataSetEventFrees, AConnectionChangeWhoseCloseHandlerFreesAConnectionReadsNothingFreed)
{
    using Notify = TDataSet::DataSetNotify TDataSet::*;
    const std::pair<const char*, Notify> events[] = {{"BeforeClose", &TDataSet::BeforeClose},
                                                     {"AfterClose", &TDataSet::AfterClose}};
    for (const auto& [event, member] : events)
        for (const bool throughCommand : {false, true})
            for (const bool freeGiven : {false, true}) {
                SCOPED_TRACE(std::string(event) + (throughCommand ? ", the command's" : ", the dataset's") +
                             (freeGiven ? " frees the connection given" : " frees the connection in use"));
                Fresh(false);
                auto given = std::make_unique<TSQLiteDAConnection>();
                given->SetLoginPrompt(false);
                given->SetServer(files.file.FileName());
                int calls = 0;
                ds.get()->*member = [&](TDataSet&) {
                    if (++calls == 1)
                        (freeGiven ? given : connection).reset();
                };
                EXPECT_EQ(ErrorOf<core::Exception>([&] {
                              if (throughCommand)
                                  ds->Command()->SetConnection(given.get());
                              else
                                  ds->SetConnection(given.get());
                          }),
                          u"no exception");
                // The connection in use closes its datasets as it goes: the handler is called again there.
                EXPECT_GE(calls, 1);
                ds.get()->*member = nullptr;
                EXPECT_FALSE(ds->Active());
                TCustomDAConnection* const changed = throughCommand ? ds->Command()->Connection() : ds->Connection();
                EXPECT_EQ(changed, freeGiven ? nullptr : given.get());
                if (connection) {
                    EXPECT_EQ(connection->DataSetCount(), throughCommand ? 1 : 0);
                }
                ds->Command()->SetConnection(nullptr);
                ds->SetConnection(given ? given.get() : connection.get());
                ds->Open();
                EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"a1");
                ds->Close();
                ds.reset();
                for (const auto* left : {given.get(), connection.get()})
                    if (left) {
                        EXPECT_EQ(left->ClientCount(), 0);
                    }
            }
}

// A close handler of that change gives the dataset, or its command, a third connection: the change
// given overtakes it, and the third lists neither once the change ends (its end then reads nothing
// freed).
TEST_F(DataSetEventFrees, AConnectionChangeOvertakesTheOneItsCloseHandlerMade)
{
    for (const bool throughCommand : {false, true}) {
        SCOPED_TRACE(throughCommand ? "the command's" : "the dataset's");
        Fresh(false);
        std::unique_ptr<TSQLiteDAConnection> conns[2];
        for (auto& c : conns) {
            c = std::make_unique<TSQLiteDAConnection>();
            c->SetLoginPrompt(false);
            c->SetServer(files.file.FileName());
        }
        auto& [given, third] = conns;
        const auto change = [&](TCustomDAConnection* to) {
            if (throughCommand)
                ds->Command()->SetConnection(to);
            else
                ds->SetConnection(to);
        };
        int calls = 0;
        ds->BeforeClose = [&](TDataSet&) {
            if (++calls == 1)
                change(third.get());
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { change(given.get()); }), u"no exception");
        ds->BeforeClose = nullptr;
        EXPECT_GE(calls, 1);
        EXPECT_EQ(throughCommand ? ds->Command()->Connection() : ds->Connection(), given.get());
        EXPECT_EQ(third->ClientCount(), 0);
        EXPECT_EQ(given->ClientCount(), 1);
        ds.reset();
        EXPECT_EQ(given->ClientCount(), 0);
        third.reset();
        given.reset();
    }
}

namespace {

// A control's link to the source, which hears the dataset open, close and show its records again.
class ChangeHeardLink : public TDataLink {
public:
    std::function<void()> onChange;

protected:
    void ActiveChanged() override { Heard(); }
    void DataSetChanged() override { Heard(); }

private:
    void Heard()
    {
        if (const auto then = onChange)
            then();
    }
};

} // namespace

// The filter condition of an open dataset that a filter text filters too: the rows read again are
// filtered again and shown once more before the move to the first. A handler of that showing (a
// control's link, the source's change event, the calculation of a row) frees the dataset: the setter
// stops there, quietly, and reads nothing of it (each case runs in a child, so that a memory fault
// fails that case alone). A run that frees nothing counts the handler's calls up to the move to the
// first row, so that the free comes in the last of them.
TEST_F(DataSetEventFrees, AFilterConditionWhoseRowsShownAgainFreeTheDataSetReadsNothingOfIt)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    using Arm = std::function<void(DataSetEventFrees&, ChangeHeardLink&, std::function<void()>)>;
    const std::pair<const char*, Arm> handlers[] = {
        {"a control's link", [](DataSetEventFrees&, ChangeHeardLink& link, std::function<void()> f) { link.onChange = f; }},
        {"the source's OnDataChange",
         [](DataSetEventFrees& t, ChangeHeardLink&, std::function<void()> f) {
             t.source.OnDataChange = [f](TDataSource&, TField*) { f(); };
         }},
        {"OnCalcFields", [](DataSetEventFrees& t, ChangeHeardLink&, std::function<void()> f) {
             t.ds->OnCalcFields = [f](TDataSet&) { f(); };
         }},
    };
    // The five rows with a filter text, read one row a block, the link joined; the handler armed.
    const auto prepare = [this](ChangeHeardLink& link, const Arm& arm, std::function<void()> f) {
        Fresh(false, true);
        ds->SetFilter(u"qty > 0");
        ds->SetFiltered(true);
        link.SetDataSource(&source);
        arm(*this, link, std::move(f));
    };
    for (const auto& [name, arm] : handlers) {
        SCOPED_TRACE(name);
        int calls = 0;
        int beforeFirst = 0;
        {
            ChangeHeardLink link;
            prepare(link, arm, [&calls] { ++calls; });
            ds->BeforeScroll = [&](TDataSet&) {
                if (beforeFirst == 0)
                    beforeFirst = calls;
            };
            ds->SetFilterSQL(u"id > 1");
            ASSERT_GT(beforeFirst, 0);
            ASSERT_EQ(ds->FieldByName(u"id")->AsInteger(), 2);
            link.SetDataSource(nullptr);
            source.SetDataSet(nullptr);
            source.OnDataChange = nullptr;
            ds.reset();  // its statement's cursor, which would keep the child from writing the rows
        }
        const testchild::TempDirScope temp;
        EXPECT_EXIT(
            {
                ChangeHeardLink link;
                int call = 0;
                prepare(link, arm, [&] {
                    if (++call == beforeFirst)
                        ds.reset();
                });
                const String heard = ErrorOf<core::Exception>([&] { ds->SetFilterSQL(u"id > 1"); });
                const bool sound = heard == u"no exception" && !ds && !source.DataSet() && !link.Active();
                if (!sound)
                    std::fprintf(stderr, "heard: %s, freed: %d\n", core::ToUtf8(heard).c_str(), !ds);
                std::_Exit(sound ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << name << " frees the dataset as the rows are shown again";
    }
}

// A refresh of a dataset whose statement now gives another column (the table gained one) closes the
// dataset and opens it again. A handler of that close (the dataset's, the source's, a control's link)
// frees the dataset, its connection or its transaction, in a refresh the application calls or one a
// handler of a scroll calls: the refresh's door stops it before it opens anything freed (each case
// runs in a child, so that a memory fault fails that case alone). The caller hears nothing, or that
// the connection is gone; a dataset that is left opens again with the new column.
TEST_F(DataSetEventFrees, ARefreshOfANewLayoutWhoseCloseHandlerFreesTheDataSetReadsNothingFreed)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    using Arm = std::function<void(DataSetEventFrees&, ChangeHeardLink&, std::function<void()>)>;
    const std::pair<const char*, Arm> handlers[] = {
        {"BeforeClose", [](DataSetEventFrees& t, ChangeHeardLink&, std::function<void()> f) {
             t.ds->BeforeClose = [f](TDataSet&) { f(); };
         }},
        {"AfterClose", [](DataSetEventFrees& t, ChangeHeardLink&, std::function<void()> f) {
             t.ds->AfterClose = [f](TDataSet&) { f(); };
         }},
        {"the source's OnStateChange", [](DataSetEventFrees& t, ChangeHeardLink&, std::function<void()> f) {
             t.source.OnStateChange = [f](TDataSource&) { f(); };
         }},
        {"a control's link", [](DataSetEventFrees&, ChangeHeardLink& link, std::function<void()> f) { link.onChange = f; }},
    };
    const std::pair<Ending, const char*> endings[] = {
        {Ending::DataSet, "the dataset"}, {Ending::Connection, "the connection"}, {Ending::Transaction, "the transaction"}};
    for (const bool nested : {false, true})
        for (const auto& [name, arm] : handlers)
            for (const auto& [end, what] : endings) {
                const std::string where = nested ? " (from a handler of a scroll)" : "";
                SCOPED_TRACE(std::string(name) + " frees " + what + where);
                const testchild::TempDirScope temp;
                EXPECT_EXIT(
                    {
                        files.other.ExecSQL(u"DROP TABLE t0");
                        files.other.ExecSQL(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT, qty INT)");
                        Fresh(false);
                        ds->Close();
                        ds->SQL().SetText(u"SELECT * FROM t0 ORDER BY id");
                        ds->SetFetchAll(true);  // no cursor left open to keep the table from changing
                        ds->Open();
                        ChangeHeardLink link;
                        link.SetDataSource(&source);
                        files.other.ExecSQL(u"ALTER TABLE t0 ADD COLUMN extra TEXT DEFAULT 'x'");
                        ending = end;
                        arm(*this, link, [this] { Free(); });
                        String heard;
                        if (nested) {
                            ds->AfterScroll = [this](TDataSet& d) {
                                d.AfterScroll = nullptr;
                                armed = true;
                                d.Refresh();
                            };
                            heard = ErrorOf<core::Exception>([&] { ds->Next(); });
                        } else {
                            armed = true;
                            heard = ErrorOf<core::Exception>([&] { ds->Refresh(); });
                        }
                        bool sound = frees >= 1 && (heard == u"no exception" || heard.find(u"onnection") != String::npos);
                        if (!ds) {
                            sound = sound && !source.DataSet() && !link.Active();
                        } else if (connection) {
                            if (!ds->Active())
                                ds->Open();
                            sound = sound && ds->FieldCount() == 4 && ds->FieldByName(u"extra")->AsString() == u"x";
                        }
                        if (!sound)
                            std::fprintf(stderr, "heard: %s, frees: %d\n", core::ToUtf8(heard).c_str(), frees);
                        std::_Exit(sound ? 0 : 3);
                    },
                    ::testing::ExitedWithCode(0), "")
                    << name << " frees " << what << where;
            }
}
