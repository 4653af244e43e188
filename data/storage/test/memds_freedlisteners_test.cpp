// Handlers that free what listens to the in-memory dataset rather than the dataset itself: a data
// source or a data link freed by its own event, or a field freed by its own event, through each
// public call that raises it. The call reads nothing freed (the sanitizers of the host build watch
// that) and the dataset goes on. And the test-build check of handler calls: a link's notification
// is checked whichever call runs it.
#include "data/storage/test/memds_sweepdataset.h"

#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"
#include "data/dataset/test/handlerroads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

// Three rows with a memo and a calculated field, shown by the road's own source and link, and by a
// second source and link on the heap that a handler may free.
class ListenerRoad : public FreeingRoad {
public:
    ListenerRoad()
    {
        TestDataSet* dataSet = NewSweepDataSet([this](TDataSet* DataSet) { Show(DataSet); });
        extraSource = new TDataSource;
        extraSource->SetDataSet(dataSet);
        extraLink = new FreeingLink;
        extraLink->SetDataSource(extraSource);
        extraLink->SetBufferCount(3);
    }
    void RefuseChanges() override { static_cast<TestDataSet*>(ds)->refuseChanges = true; }
    ~ListenerRoad() override
    {
        delete std::exchange(extraLink, nullptr);
        delete std::exchange(extraSource, nullptr);
    }
    void FreeSource()
    {
        if (!extraSource)
            return;
        ++frees;
        delete std::exchange(extraSource, nullptr);
    }
    void FreeLink()
    {
        if (!extraLink)
            return;
        ++frees;
        delete std::exchange(extraLink, nullptr);
    }

    TDataSource* extraSource = nullptr;
    FreeingLink* extraLink = nullptr;
    int frees = 0;
};

struct ListenerEvent {
    std::string name;
    std::function<void(ListenerRoad&)> arm;
};

std::vector<ListenerEvent> ListenerEvents()
{
    std::vector<ListenerEvent> events = {
        {"the source's OnDataChange frees the source",
         [](ListenerRoad& r) { r.extraSource->OnDataChange = [&r](TDataSource&, TField*) { r.FreeSource(); }; }},
        {"the source's OnStateChange frees the source",
         [](ListenerRoad& r) { r.extraSource->OnStateChange = [&r](TDataSource&) { r.FreeSource(); }; }},
        {"the source's OnUpdateData frees the source",
         [](ListenerRoad& r) { r.extraSource->OnUpdateData = [&r](TDataSource&) { r.FreeSource(); }; }},
    };
    using Hook = std::function<void()> FreeingLink::*;
    const std::pair<const char*, Hook> hooks[] = {
        {"ActiveChanged", &FreeingLink::OnActive},     {"DataSetChanged", &FreeingLink::OnChange},
        {"DataSetScrolled", &FreeingLink::OnScroll},   {"RecordChanged", &FreeingLink::OnRecord},
        {"EditingChanged", &FreeingLink::OnEditing},   {"UpdateData", &FreeingLink::OnUpdate},
        {"LayoutChanged", &FreeingLink::OnLayout},
    };
    for (const auto& [name, hook] : hooks) {
        events.push_back({std::string("a link's ") + name + " frees its source",
                          [hook](ListenerRoad& r) { r.extraLink->*hook = [&r] { r.FreeSource(); }; }});
        events.push_back({std::string("a link's ") + name + " frees the link",
                          [hook](ListenerRoad& r) { r.extraLink->*hook = [&r] { r.FreeLink(); }; }});
    }
    return events;
}

} // namespace

TEST(FreedListeners, ASourceOrLinkFreedByItsOwnEventLeavesTheCallAndTheDataSetWhole)
{
    const std::vector<FreeingCall> calls = FreeingCalls();
    std::map<std::string, int> fired;
    for (const ListenerEvent& event : ListenerEvents())
        for (const FreeingCall& call : calls) {
            SCOPED_TRACE(std::string(call.name) + ", " + event.name);
            ListenerRoad r;
            if (call.closed)
                r.ds->Close();
            event.arm(r);
            try {
                for (const auto& step : call.steps)
                    step(r);
            } catch (const EDatabaseError& error) {
                if (call.error.empty() || error.Message() != call.error)
                    ADD_FAILURE() << "raised " << core::ToUtf8(error.Message());
            } catch (...) {
                ADD_FAILURE() << "raised something else";
            }
            if (r.frees == 0)
                continue;
            ++fired[event.name];
            ASSERT_NE(r.ds, nullptr);
            // The dataset goes on, told to the listeners left.
            if (r.ds->State() == dsEdit || r.ds->State() == dsInsert)
                r.ds->Cancel();
            if (!r.ds->Active())
                r.ds->Open();
            r.ds->First();
            r.ds->Next();
            EXPECT_EQ(r.ds->FieldByName(u"TWICE")->AsInteger(), 2 * r.ds->FieldByName(u"ID")->AsInteger());
            if (r.extraLink) {
                EXPECT_EQ(r.extraLink->Active(), r.extraSource != nullptr);
            }
        }
    for (const ListenerEvent& event : ListenerEvents())
        EXPECT_GT(fired[event.name], 0) << event.name;
}

// A field freed by its own OnValidate or OnChange (the application drops a field it no longer
// shows): the write reads nothing of it after, and no listener is handed the freed field.
TEST(FreedListeners, AFieldFreedByItsOwnEventIsNotReadNorHandedOn)
{
    struct Case {
        const char* name;
        TField::FieldNotify TField::*event;
    };
    const Case cases[] = {
        {"OnValidate", &TField::OnValidate},
        {"OnChange", &TField::OnChange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerRoad r;
        TField* amount = r.ds->FieldByName(u"AMOUNT");
        std::vector<std::string> handed;
        r.source.OnDataChange = [&handed](TDataSource&, TField* field) {
            if (field)
                handed.push_back(core::ToUtf8(field->FieldName()));
        };
        (amount->*c.event) = [&amount](TField&) { delete std::exchange(amount, nullptr); };
        r.ds->Edit();
        try {
            r.ds->FieldByName(u"AMOUNT")->SetAsFloat(7.5);
        } catch (const core::Exception& error) {
            ADD_FAILURE() << "raised " << core::ToUtf8(error.Message());
        }
        EXPECT_EQ(amount, nullptr);
        EXPECT_EQ(r.ds->FindField(u"AMOUNT"), nullptr);
        r.ds->Cancel();
        for (const std::string& name : handed)
            EXPECT_NE(name, "AMOUNT");
    }
}

// A link's notifications are application code: whichever call runs them (one the dataset's roads
// do not cover), they are checked as any handler is, behind a door (the test program's check stops it
// otherwise).
TEST(FreedListeners, ALinksNotificationIsCheckedWhicheverCallRunsIt)
{
    struct Case {
        const char* name;
        const char* notification;
        std::function<void(TDataSource*& source, FreeingLink& link)> call;
    };
    const Case cases[] = {
        {"the link joins a source of an open dataset", "a data link's ActiveChanged",
         [](TDataSource*& source, FreeingLink& link) { link.SetDataSource(source); }},
        {"the link leaves its source", "a data link's ActiveChanged",
         [](TDataSource*&, FreeingLink& link) { link.SetDataSource(nullptr); }},
        {"the link's source is freed", "a data link's ActiveChanged",
         [](TDataSource*& source, FreeingLink&) { delete std::exchange(source, nullptr); }},
        {"the link is made read-only while editing", "a data link's EditingChanged",
         [](TDataSource*& source, FreeingLink& link) {
             source->DataSet()->Edit();
             link.SetReadOnly(true);
         }},
        {"the link's control writes its record", "a data link's UpdateData",
         [](TDataSource*&, FreeingLink& link) { link.UpdateRecord(); }},
    };
    static std::vector<std::string> heard;
    static THandlerCallCheck check = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDataSet dataSet({{u"ID", dtInt32, 4}});
        dataSet.Open();
        dataSet.AppendRecord({Variant(int32_t(1))});
        auto* source = new TDataSource;
        source->SetDataSet(&dataSet);
        FreeingLink link;
        if (std::string(c.name) != "the link joins a source of an open dataset")
            link.SetDataSource(source);
        link.OnActive = [] {};
        link.OnEditing = [] {};
        link.OnUpdate = [] {};
        heard.clear();
        check = std::exchange(HandlerCallCheck, [](const char* name) {
            heard.emplace_back(name);
            if (check)
                check(name);
        });
        c.call(source, link);
        HandlerCallCheck = check;
        EXPECT_NE(std::find(heard.begin(), heard.end(), c.notification), heard.end());
        link.SetDataSource(nullptr);
        delete source;
    }
}

// Two roads deep: a handler of one dataset's move moves a second dataset, whose handler frees the
// first. The second's move stops, and so does the first's, whether the first's handler lets the stop
// through or swallows every error.
TEST(FreedListeners, ADataSetFreedByAHandlerOfARoadItsOwnHandlerStartedStopsBothRoads)
{
    struct Case {
        const char* name;
        std::function<void(ListenerRoad& inner, const std::function<void()>& free)> arm;
    };
    const Case cases[] = {
        {"AfterScroll", [](ListenerRoad& inner, const std::function<void()>& free) {
             inner.ds->AfterScroll = [free](TDataSet&) { free(); };
         }},
        {"BeforeScroll", [](ListenerRoad& inner, const std::function<void()>& free) {
             inner.ds->BeforeScroll = [free](TDataSet&) { free(); };
         }},
        {"the source's OnDataChange", [](ListenerRoad& inner, const std::function<void()>& free) {
             inner.source.OnDataChange = [free](TDataSource&, TField*) { free(); };
         }},
    };
    for (const bool swallowed : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (swallowed ? ", the outer handler swallows errors" : ""));
            ListenerRoad outer;
            ListenerRoad inner;
            int frees = 0;
            c.arm(inner, [&] {
                if (outer.ds && ++frees == 1)
                    delete std::exchange(outer.ds, nullptr);
            });
            outer.ds->AfterScroll = [&inner, swallowed](TDataSet&) {
                if (!swallowed) {
                    inner.ds->Next();
                    return;
                }
                try {
                    inner.ds->Next();
                } catch (...) {
                }
            };
            try {
                outer.ds->Next();
            } catch (const core::Exception& error) {
                ADD_FAILURE() << "raised " << core::ToUtf8(error.Message());
            }
            EXPECT_EQ(frees, 1);
            EXPECT_EQ(outer.ds, nullptr);
            EXPECT_EQ(outer.source.DataSet(), nullptr);
            ASSERT_NE(inner.ds, nullptr);
            inner.ds->First();
            EXPECT_EQ(inner.ds->FieldByName(u"ID")->AsInteger(), 1);
        }
}

// A before-handler that closes its dataset (as freeing its connection does): the call that raised
// it does not go on over the closed dataset's buffers.
TEST(FreedListeners, ABeforeHandlerThatClosesTheDataSetStopsTheCall)
{
    struct Case {
        const char* name;
        TDataSet::DataSetNotify TDataSet::*event;
        std::function<void(TDataSet&)> call;
    };
    const Case cases[] = {
        {"BeforeInsert, Insert", &TDataSet::BeforeInsert, [](TDataSet& d) { d.Insert(); }},
        {"BeforeInsert, Append", &TDataSet::BeforeInsert, [](TDataSet& d) { d.Append(); }},
        {"BeforeScroll, Insert", &TDataSet::BeforeScroll, [](TDataSet& d) { d.Insert(); }},
        {"BeforeEdit, Edit", &TDataSet::BeforeEdit, [](TDataSet& d) { d.Edit(); }},
        {"BeforeDelete, Delete", &TDataSet::BeforeDelete, [](TDataSet& d) { d.Delete(); }},
        {"BeforePost, Post", &TDataSet::BeforePost, [](TDataSet& d) {
             d.Edit();
             d.FieldByName(u"NAME")->SetAsString(u"x");
             d.Post();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerRoad r;
        int closes = 0;
        (r.ds->*c.event) = [&closes](TDataSet& d) {
            if (++closes == 1)
                d.Close();
        };
        String heard = u"no exception";
        try {
            c.call(*r.ds);
        } catch (const core::Exception& error) {
            heard = error.Message();
        }
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(r.ds->Active());
        EXPECT_TRUE(heard == u"no exception" || heard.find(u"closed") != String::npos || heard.find(u"inactive") != String::npos ||
                    heard == u"Operation aborted")
            << core::ToUtf8(heard);
    }
}
