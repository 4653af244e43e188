// A data link or a data source that changes how many records the dataset shows (a link's buffer count
// raised, a link joining its source, a source given the dataset), and a dataset told to read all its
// rows, while the dataset reads block by block: the dataset's handlers (its calculated fields, its
// fetch events) run on that road. They are called behind a door, and one that frees the dataset, the
// source or the link stops the road with nothing freed read; one that closes the dataset leaves the
// source and the link showing it closed. An assign of one source to another whose state-change
// handler frees either reads nothing of it.
#include "core/testing/inchild.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/dataset/handler.h"
#include "data/dataset/test/addfield.h"
#include "data/dataset/test/arraydataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

class LinkRoads : public ::testing::Test {
public:
    void SetUp() override
    {
        files.ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT, qty INT)");
        files.other.ExecSQL(u"INSERT INTO t0 VALUES (1, 'a1', 1), (2, 'a2', 2), (3, 'a3', 3), (4, 'a4', 4), (5, 'a5', 5)");
    }
    // An open dataset of the five rows that reads one row a block, with a calculated field.
    void Open()
    {
        connection = std::make_unique<TSQLiteDAConnection>();
        connection->SetLoginPrompt(false);
        connection->SetServer(files.file.FileName());
        connection->Connect();
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(connection.get());
        ds->SQL().SetText(u"SELECT id, name, qty FROM t0 ORDER BY id");
        ds->SetFetchAll(false);
        ds->SetFetchRows(1);
        AddField<TLargeintField>(*ds, u"id", fkData);
        AddField<TWideMemoField>(*ds, u"name", fkData);
        AddField<TLargeintField>(*ds, u"qty", fkData);
        AddField<TLargeintField>(*ds, u"twice", fkCalculated);
        ds->Open();
    }
    void TearDown() override
    {
        link.reset();
        source.reset();
        ds.reset();
        connection.reset();
    }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDAConnection> connection;
    std::unique_ptr<TSQLiteDADataSet> ds;
    std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>();
    std::unique_ptr<TDataLink> link = std::make_unique<TDataLink>();
};

struct Handler {
    const char* name;
    std::function<void(LinkRoads&, std::function<void()>)> arm;
};

struct Road {
    const char* name;
    std::function<void(LinkRoads&)> before;  // the link and source as the road needs them
    std::function<void(LinkRoads&)> call;
    std::function<bool(LinkRoads&)> done;    // what the road did when no handler freed anything
    bool linked;                             // whether the road goes through the link and the source
};

const Handler kHandlers[] = {
    {"OnCalcFields", [](LinkRoads& t, std::function<void()> then) {
         t.ds->OnCalcFields = [then](TDataSet& d) {
             d.FieldByName(u"twice")->SetAsInteger(2 * d.FieldByName(u"qty")->AsInteger());
             then();
         };
     }},
    {"BeforeFetch", [](LinkRoads& t, std::function<void()> then) {
         t.ds->BeforeFetch = [then](TCustomDADataSet&, bool&) { then(); };
     }},
    {"AfterFetch", [](LinkRoads& t, std::function<void()> then) {
         t.ds->AfterFetch = [then](TCustomDADataSet&) { then(); };
     }},
};

// The link shows the first four of the five records, the first active.
bool ShowsFourRecords(LinkRoads& t)
{
    return t.link->Active() && t.link->RecordCount() == 4 && t.link->ActiveRecord() == 0 &&
           t.ds->FieldByName(u"id")->AsInteger() == 1;
}

const Road kRoads[] = {
    {"a link's buffer count raised",
     [](LinkRoads& t) {
         t.source->SetDataSet(t.ds.get());
         t.link->SetDataSource(t.source.get());
     },
     [](LinkRoads& t) { t.link->SetBufferCount(4); }, ShowsFourRecords, true},
    {"a link of four buffers joining its source",
     [](LinkRoads& t) {
         t.source->SetDataSet(t.ds.get());
         t.link->SetBufferCount(4);
     },
     [](LinkRoads& t) { t.link->SetDataSource(t.source.get()); }, ShowsFourRecords, true},
    {"a source with a link of four buffers given the dataset",
     [](LinkRoads& t) {
         t.link->SetBufferCount(4);
         t.link->SetDataSource(t.source.get());
     },
     [](LinkRoads& t) { t.source->SetDataSet(t.ds.get()); }, ShowsFourRecords, true},
    {"all the dataset's rows read", [](LinkRoads&) {}, [](LinkRoads& t) { t.ds->SetFetchAll(true); },
     [](LinkRoads& t) {
         return t.ds->RecordCount() == 5 && t.ds->FieldByName(u"id")->AsInteger() == 1 &&
                t.ds->FieldByName(u"twice")->AsInteger() == (t.ds->OnCalcFields ? 2 : 0);
     },
     false},
};

} // namespace

// The handler only reads: the road calls it behind a door (the test build's check stops a program
// whose handler is called with none open) and does what it was asked.
TEST_F(LinkRoads, AHandlerOfTheReadOnALinksRoadIsCalledBehindADoor)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const Handler& handler : kHandlers)
        for (const Road& road : kRoads) {
            SCOPED_TRACE(std::string(handler.name) + " on " + road.name);
            const testchild::TempDirScope temp;
            EXPECT_EXIT(
                {
                    Open();
                    road.before(*this);
                    int calls = 0;
                    handler.arm(*this, [&calls] { ++calls; });
                    road.call(*this);
                    std::_Exit(calls == 0 ? 3 : !road.done(*this) ? 4 : 0);
                },
                ::testing::ExitedWithCode(0), "")
                << handler.name << " on " << road.name << " (3: not called; 4: the road did not do its work)";
        }
}

// The handler frees the dataset, the source or the link once: the road stops, silently, and the
// sanitizers see nothing freed read; what is left goes on. The child runs as the shipped program does,
// with no check of the door, so that what the road does after the handler shows.
TEST_F(LinkRoads, AHandlerThatFreesTheDataSetSourceOrLinkOnALinksRoadLeavesNothingFreedRead)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Free {
        const char* what;
        std::function<void(LinkRoads&)> free;
        bool linked;  // only on a road through the link and the source
    };
    const Free frees[] = {
        {"the dataset", [](LinkRoads& t) { t.ds.reset(); }, false},
        {"the source", [](LinkRoads& t) { t.source.reset(); }, true},
        {"the link", [](LinkRoads& t) { t.link.reset(); }, true},
    };
    for (const Handler& handler : kHandlers)
        for (const Road& road : kRoads)
            for (const Free& what : frees) {
                if (what.linked && !road.linked)
                    continue;
                SCOPED_TRACE(std::string(handler.name) + " frees " + what.what + " on " + road.name);
                const testchild::TempDirScope temp;
                EXPECT_EXIT(
                    {
                        HandlerCallCheck = nullptr;
                        Open();
                        road.before(*this);
                        bool done = false;
                        handler.arm(*this, [this, &done, &what] {
                            if (!std::exchange(done, true))
                                what.free(*this);
                        });
                        const String heard = ErrorOf<core::Exception>([&] { road.call(*this); });
                        if (!done)
                            std::_Exit(3);
                        if (heard != u"no exception" && heard != u"Operation aborted")
                            std::_Exit(4);
                        // A freed dataset has left its source, and the link shows nothing.
                        if (!ds && source && (source->DataSet() || (link && link->Active())))
                            std::_Exit(5);
                        if (ds) {
                            ds->First();
                            if (ds->FieldByName(u"id")->AsInteger() != 1)
                                std::_Exit(6);
                            ds->Close();
                        }
                        std::_Exit(0);
                    },
                    ::testing::ExitedWithCode(0), "")
                    << handler.name << " frees " << what.what << " on " << road.name
                    << " (3: not called; 4: an error heard; 5: the freed dataset still shown; 6: what is left "
                       "does not go on)";
            }
}

// A source assigned to another: the other's state-change handler (its dataset becomes the assigned
// one's) frees the source being assigned, or itself. The assign stops there and reads nothing freed;
// the caller hears that the source went, and nothing when the handler freed its own source.
TEST(SourceAssign, AnAssignWhoseDestinationsHandlerFreesEitherSourceReadsNothingOfIt)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::pair<const char*, std::function<std::unique_ptr<TDataSource>()>> kinds[] = {
        {"a data source", [] { return std::make_unique<TDataSource>(); }},
        {"the library's data source", [] { return std::make_unique<TCRDataSource>(); }},
    };
    for (const auto& [kind, make] : kinds)
        for (const bool freesItself : {false, true}) {
            SCOPED_TRACE(std::string(kind) + (freesItself ? ", the destination freed" : ", the assigned freed"));
            const testchild::TempDirScope temp;
            EXPECT_EXIT(
                {
                    data::test::TArrayDataSet dataset;
                    dataset.AddColumn(u"ID", ftInteger);
                    dataset.AddRow({Variant(1)});
                    dataset.Open();
                    std::unique_ptr<TDataSource> assigned = make();
                    assigned->SetDataSet(&dataset);
                    assigned->SetAutoEdit(false);
                    auto other = std::make_unique<TDataSource>();
                    other->OnStateChange = [&](TDataSource&) {
                        if (freesItself)
                            other.reset();
                        else
                            assigned.reset();
                    };
                    const String heard = ErrorOf<core::Exception>([&] { other->Assign(*assigned); });
                    if (freesItself)
                        std::_Exit(heard == u"no exception" && !other && assigned->DataSet() == &dataset ? 0 : 3);
                    // The dataset was given before the handler ran; the rest of the assign is not done.
                    std::_Exit(heard == u"A handler freed the data source being assigned" && !assigned &&
                                       other->DataSet() == &dataset && other->AutoEdit()
                                   ? 0
                                   : 4);
                },
                ::testing::ExitedWithCode(0), "")
                << kind << (freesItself ? ", the destination freed" : ", the assigned freed");
        }
}

// Without a handler that frees anything, the assign copies all of the source.
TEST(SourceAssign, AnAssignCopiesTheDataSetAndTheFlags)
{
    const std::pair<const char*, std::function<std::unique_ptr<TDataSource>()>> kinds[] = {
        {"a data source", [] { return std::make_unique<TDataSource>(); }},
        {"the library's data source", [] { return std::make_unique<TCRDataSource>(); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        data::test::TArrayDataSet dataset;
        dataset.AddColumn(u"ID", ftInteger);
        dataset.AddRow({Variant(1)});
        dataset.Open();
        std::unique_ptr<TDataSource> assigned = make();
        assigned->SetDataSet(&dataset);
        assigned->SetAutoEdit(false);
        assigned->SetEnabled(false);
        TDataSource other;
        int changes = 0;
        other.OnStateChange = [&](TDataSource&) { ++changes; };
        other.Assign(*assigned);
        EXPECT_EQ(other.DataSet(), &dataset);
        EXPECT_FALSE(other.AutoEdit());
        EXPECT_FALSE(other.Enabled());
        EXPECT_EQ(changes, 2);  // browsing, then disabled
    }
}

namespace {

// A link that notes what it is told of its dataset, as a grid that repaints on it.
class NotedLink : public TDataLink {
public:
    std::vector<std::string> told;
    std::function<void()> onInactive;  // its control's handler, which may free the link

protected:
    void ActiveChanged() override
    {
        told.push_back(Active() ? "active" : "inactive");
        if (const auto then = onInactive; then && !Active())
            then();
    }
    void DataSetChanged() override { told.push_back("changed"); }
};

} // namespace

// The calculation handler closes the dataset once, or closes and opens it again, while the road reads
// records into its buffers: the road ends quietly, and the source and the link show the dataset as it
// is, as after the same calls made from outside: closed, the source inactive and the link told it is
// no longer active; open again, showing the rows from the first. The dataset then opens as before.
TEST_F(LinkRoads, AHandlerThatClosesTheDataSetOnALinksRoadLeavesTheSourceAndLinkShowingIt)
{
    struct Close {
        const char* what;
        bool reopens;
    };
    const Close closes[] = {{"closes the dataset", false}, {"closes and opens the dataset", true}};
    for (const Road& road : kRoads)
        for (const Close& close : closes) {
            SCOPED_TRACE(std::string("OnCalcFields ") + close.what + " on " + road.name);
            auto noted = std::make_unique<NotedLink>();
            NotedLink& told = *noted;
            link = std::move(noted);
            source = std::make_unique<TDataSource>();
            Open();
            if (!road.linked) {
                source->SetDataSet(ds.get());
                link->SetDataSource(source.get());
            }
            road.before(*this);
            const bool wasActive = link->Active();
            told.told.clear();
            bool done = false;
            kHandlers[0].arm(*this, [this, &done, &close] {
                if (std::exchange(done, true))
                    return;
                ds->Close();
                if (close.reopens)
                    ds->Open();
            });
            EXPECT_EQ(ErrorOf<core::Exception>([&] { road.call(*this); }), u"no exception");
            EXPECT_TRUE(done);
            EXPECT_EQ(ds->Active(), close.reopens);
            EXPECT_EQ(source->State(), close.reopens ? dsBrowse : dsInactive);
            EXPECT_EQ(link->Active(), close.reopens);
            if (close.reopens) {
                EXPECT_FALSE(told.told.empty()) << "the link was told nothing of the dataset opened again";
            } else {
                EXPECT_EQ(link->RecordCount(), 0);
                EXPECT_EQ(told.told, wasActive ? std::vector<std::string>{"inactive"} : std::vector<std::string>{});
                ds->Open();
                EXPECT_EQ(source->State(), dsBrowse);
                EXPECT_TRUE(link->Active());
            }
            // The link shows the rows from the first, as many as its buffers hold.
            EXPECT_EQ(link->RecordCount(), std::min(link->BufferCount(), 5));
            EXPECT_EQ(link->ActiveRecord(), 0);
            EXPECT_EQ(ds->FieldByName(u"id")->AsInteger(), 1);
            EXPECT_EQ(ds->FieldByName(u"twice")->AsInteger(), 2);
            ds->Last();
            EXPECT_EQ(ds->FieldByName(u"id")->AsInteger(), 5);
            EXPECT_EQ(link->ActiveRecord(), link->RecordCount() - 1);
            TearDown();
        }
}

// The link told of that close (its control's handler) frees the dataset, the source or the link: the
// road ends with nothing freed read, and what is left shows the dataset gone or closed, and opens.
TEST_F(LinkRoads, ALinkToldOfAHandlersCloseOnItsRoadMayFreeTheDataSetSourceOrItself)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::pair<const char*, std::function<void(LinkRoads&)>> frees[] = {
        {"the dataset", [](LinkRoads& t) { t.ds.reset(); }},
        {"the source", [](LinkRoads& t) { t.source.reset(); }},
        {"the link", [](LinkRoads& t) { t.link.reset(); }},
    };
    // The roads on which the link shows the dataset before the handler closes it.
    for (const Road* road : {&kRoads[0], &kRoads[3]})
        for (const auto& [what, free] : frees) {
            SCOPED_TRACE(std::string("the link frees ") + what + " on " + road->name);
            const testchild::TempDirScope temp;
            EXPECT_EXIT(
                {
                    HandlerCallCheck = nullptr;
                    auto noted = std::make_unique<NotedLink>();
                    bool told = false;
                    noted->onInactive = std::function<void()>([this, &told, free = free] {
                        told = true;
                        free(*this);
                    });
                    link = std::move(noted);
                    Open();
                    if (!road->linked) {
                        source->SetDataSet(ds.get());
                        link->SetDataSource(source.get());
                    }
                    road->before(*this);
                    bool closed = false;
                    kHandlers[0].arm(*this, [this, &closed] {
                        if (!std::exchange(closed, true))
                            ds->Close();
                    });
                    const String heard = ErrorOf<core::Exception>([&] { road->call(*this); });
                    if (!closed || !told)
                        std::_Exit(3);
                    if (heard != u"no exception" && heard != u"Operation aborted")
                        std::_Exit(4);
                    if (!ds && source && (source->DataSet() || (link && link->Active())))
                        std::_Exit(5);
                    if (ds) {
                        if (ds->Active() || (source && source->State() != dsInactive) || (link && link->Active()))
                            std::_Exit(5);
                        ds->Open();
                        ds->First();
                        if (ds->FieldByName(u"id")->AsInteger() != 1 || (source && source->State() != dsBrowse))
                            std::_Exit(6);
                    }
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(0), "")
                << "the link frees " << what << " on " << road->name
                << " (3: not told; 4: an error heard; 5: the close not shown; 6: what is left does not go on)";
        }
}

// A fetch handler closes the dataset while a link's or a source's road reads records into its buffers,
// and may free the link first or after: the dataset lives but its rows went, so the read stops with
// the fetch's own error, which the caller hears (it was not given the rows it asked for), unless the
// road was that of the link the handler freed, which ends quietly at its door. Either way the source
// and a link left show the dataset closed, and it opens again as before.
TEST_F(LinkRoads, AFetchHandlerThatClosesTheDataSetOnALinksRoadStopsItWithThePlainFetchError)
{
    const String closedInFetch = u"The data was closed or refreshed during the fetch";
    enum class Also { Nothing, LinkFreedFirst, LinkFreedAfter };
    const std::pair<Also, const char*> alsos[] = {{Also::Nothing, "closes the dataset"},
                                                  {Also::LinkFreedFirst, "frees the link, then closes the dataset"},
                                                  {Also::LinkFreedAfter, "closes the dataset, then frees the link"}};
    for (const Handler* handler : {&kHandlers[1], &kHandlers[2]})
        for (const Road& road : kRoads) {
            if (!road.linked)
                continue;
            const bool linksRoad = &road != &kRoads[2];  // the link's own call, not the source's
            for (const auto& [also, what] : alsos) {
                SCOPED_TRACE(std::string(handler->name) + " " + what + " on " + road.name);
                link = std::make_unique<TDataLink>();
                source = std::make_unique<TDataSource>();
                Open();
                road.before(*this);
                bool done = false;
                handler->arm(*this, [this, &done, also = also] {
                    if (std::exchange(done, true))
                        return;
                    if (also == Also::LinkFreedFirst)
                        link.reset();
                    ds->Close();
                    if (also == Also::LinkFreedAfter)
                        link.reset();
                });
                const String heard = ErrorOf<core::Exception>([&] { road.call(*this); });
                EXPECT_TRUE(done);
                EXPECT_EQ(heard, also != Also::Nothing && linksRoad ? u"no exception" : closedInFetch)
                    << core::ToUtf8(heard);
                EXPECT_FALSE(ds->Active());
                EXPECT_EQ(source->State(), dsInactive);
                if (link) {
                    EXPECT_FALSE(link->Active());
                }
                ds->BeforeFetch = nullptr;
                ds->AfterFetch = nullptr;
                ds->Open();
                EXPECT_EQ(source->State(), dsBrowse);
                EXPECT_EQ(ds->FieldByName(u"id")->AsInteger(), 1);
                if (link) {
                    EXPECT_TRUE(ShowsFourRecords(*this));
                }
                TearDown();
            }
        }
}
