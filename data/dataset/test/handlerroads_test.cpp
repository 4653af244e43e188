// Every road of the dataset framework that calls an application's handler, swept: each event of the
// dataset, its fields, a data source and a data link, with a handler that frees the dataset, through
// each public call. The call stops where the handler freed it and reads nothing of what went (the
// sanitizers of the host build watch that); nothing is raised for a free the handler did silently.
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/dataset/handlerdoor.h"
#include "data/dataset/test/addfield.h"
#include "data/dataset/test/fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace data::test {
namespace {

// A link whose every notification may free the dataset.
class FreeingLink : public TDataLink {
public:
    std::function<void()> OnActive, OnChange, OnScroll, OnRecord, OnEditing, OnUpdate, OnLayout;

protected:
    static void Run(const std::function<void()>& hook)
    {
        if (hook)
            hook();
    }
    void ActiveChanged() override { Run(OnActive); }
    void DataSetChanged() override { Run(OnChange); }
    void DataSetScrolled(int) override { Run(OnScroll); }
    void RecordChanged(TField*) override { Run(OnRecord); }
    void EditingChanged() override { Run(OnEditing); }
    void UpdateData() override { Run(OnUpdate); }
    void LayoutChanged() override { Run(OnLayout); }
};

// An open dataset of three rows with a calculated field, on the heap, seen by a source and a link.
struct Road {
    Road()
    {
        FillNumbered(*ds, 3);
        AddField<TIntegerField>(*ds, u"ID", fkData);
        AddField<TStringField>(*ds, u"NAME", fkData, 20);
        AddField<TFloatField>(*ds, u"AMOUNT", fkData);
        AddField<TIntegerField>(*ds, u"TWICE", fkCalculated);
        source.SetDataSet(ds);
        link.SetDataSource(&source);
        ds->Open();
    }
    ~Road() { delete std::exchange(ds, nullptr); }
    // A handler's body: frees the dataset the first time it runs.
    void Free()
    {
        if (ds)
            delete std::exchange(ds, nullptr);
    }
    TField& Name() const { return *ds->FieldByName(u"NAME"); }

    TArrayDataSet* ds = new TArrayDataSet;
    TDataSource source;
    FreeingLink link;
};

struct Event {
    const char* name;
    std::function<void(Road&)> arm;
};

// Every event, its handler freeing the dataset.
std::vector<Event> Events()
{
    std::vector<Event> events;
    using Notify = TDataSet::DataSetNotify TDataSet::*;
    const std::pair<const char*, Notify> notifies[] = {
        {"BeforeOpen", &TDataSet::BeforeOpen},     {"AfterOpen", &TDataSet::AfterOpen},
        {"BeforeClose", &TDataSet::BeforeClose},   {"AfterClose", &TDataSet::AfterClose},
        {"BeforeInsert", &TDataSet::BeforeInsert}, {"AfterInsert", &TDataSet::AfterInsert},
        {"BeforeEdit", &TDataSet::BeforeEdit},     {"AfterEdit", &TDataSet::AfterEdit},
        {"BeforePost", &TDataSet::BeforePost},     {"AfterPost", &TDataSet::AfterPost},
        {"BeforeCancel", &TDataSet::BeforeCancel}, {"AfterCancel", &TDataSet::AfterCancel},
        {"BeforeDelete", &TDataSet::BeforeDelete}, {"AfterDelete", &TDataSet::AfterDelete},
        {"BeforeScroll", &TDataSet::BeforeScroll}, {"AfterScroll", &TDataSet::AfterScroll},
        {"BeforeRefresh", &TDataSet::BeforeRefresh}, {"AfterRefresh", &TDataSet::AfterRefresh},
        {"OnCalcFields", &TDataSet::OnCalcFields}, {"OnNewRecord", &TDataSet::OnNewRecord},
    };
    for (const auto& [name, member] : notifies)
        events.push_back({name, [member](Road& r) { r.ds->*member = [&r](TDataSet&) { r.Free(); }; }});
    events.push_back({"a field's OnValidate", [](Road& r) { r.Name().OnValidate = [&r](TField&) { r.Free(); }; }});
    events.push_back({"a field's OnChange", [](Road& r) { r.Name().OnChange = [&r](TField&) { r.Free(); }; }});
    events.push_back({"a field's OnGetText", [](Road& r) {
                          r.Name().OnGetText = [&r](TField&, String&, bool) { r.Free(); };
                      }});
    events.push_back({"a field's OnSetText", [](Road& r) {
                          r.Name().OnSetText = [&r](TField&, StringView) { r.Free(); };
                      }});
    events.push_back({"the source's OnDataChange", [](Road& r) {
                          r.source.OnDataChange = [&r](TDataSource&, TField*) { r.Free(); };
                      }});
    events.push_back({"the source's OnStateChange", [](Road& r) {
                          r.source.OnStateChange = [&r](TDataSource&) { r.Free(); };
                      }});
    events.push_back({"the source's OnUpdateData", [](Road& r) {
                          r.source.OnUpdateData = [&r](TDataSource&) { r.Free(); };
                      }});
    using Hook = std::function<void()> FreeingLink::*;
    const std::pair<const char*, Hook> hooks[] = {
        {"a link's ActiveChanged", &FreeingLink::OnActive}, {"a link's DataSetChanged", &FreeingLink::OnChange},
        {"a link's DataSetScrolled", &FreeingLink::OnScroll}, {"a link's RecordChanged", &FreeingLink::OnRecord},
        {"a link's EditingChanged", &FreeingLink::OnEditing}, {"a link's UpdateData", &FreeingLink::OnUpdate},
    };
    for (const auto& [name, hook] : hooks)
        events.push_back({name, [hook](Road& r) { r.link.*hook = [&r] { r.Free(); }; }});
    return events;
}

struct Call {
    const char* name;
    bool closed;  // the call starts from a closed dataset
    // Steps of the call; each runs only while the dataset is there.
    std::vector<std::function<void(Road&)>> steps;
};

std::vector<Call> Calls()
{
    const auto edited = [](Road& r) {
        r.ds->Edit();
        if (r.ds)
            r.Name().SetAsString(u"x");
    };
    const std::vector<Variant> row{Variant(int32_t(9)), Variant(u"nine"), Variant(1.0)};
    return {
        {"Open", true, {[](Road& r) { r.ds->Open(); }}},
        {"Close", false, {[](Road& r) { r.ds->Close(); }}},
        {"First", false, {[](Road& r) { r.ds->Last(); }, [](Road& r) { r.ds->First(); }}},
        {"Last", false, {[](Road& r) { r.ds->Last(); }}},
        {"Next", false, {[](Road& r) { r.ds->Next(); }}},
        {"Prior", false, {[](Road& r) { r.ds->Last(); }, [](Road& r) { r.ds->Prior(); }}},
        {"MoveBy", false, {[](Road& r) { r.ds->MoveBy(2); }}},
        {"SetRecNo", false, {[](Road& r) { r.ds->SetRecNo(3); }}},
        {"Locate", false, {[](Road& r) { r.ds->Locate(u"ID", Variant(int32_t(2)), {}); }}},
        {"GotoBookmark", false, {[](Road& r) {
             const TBookmark mark = r.ds->GetBookmark();
             r.ds->Last();
             if (r.ds)
                 r.ds->GotoBookmark(mark);
         }}},
        {"Refresh", false, {[](Road& r) { r.ds->Refresh(); }}},
        {"Edit", false, {[](Road& r) { r.ds->Edit(); }}},
        {"a field's write", false, {edited}},
        {"a field's text written", false, {[](Road& r) { r.ds->Edit(); }, [](Road& r) { r.Name().SetText(u"y"); }}},
        {"a field's text read", false, {[](Road& r) { (void)r.Name().DisplayText(); }}},
        {"Post", false, {edited, [](Road& r) { r.ds->Post(); }}},
        {"Cancel", false, {edited, [](Road& r) { r.ds->Cancel(); }}},
        {"Insert", false, {[](Road& r) { r.ds->Insert(); }}},
        {"Append", false, {[](Road& r) { r.ds->Append(); }}},
        {"InsertRecord", false, {[row](Road& r) { r.ds->InsertRecord(row); }}},
        {"AppendRecord", false, {[row](Road& r) { r.ds->AppendRecord(row); }}},
        {"Delete", false, {[](Road& r) { r.ds->Delete(); }}},
        {"a move of an edited record", false, {edited, [](Road& r) { r.ds->Next(); }}},
    };
}

TEST(HandlerRoads, AHandlerThatFreesTheDataSetStopsEveryPublicCallThatRaisedIt)
{
    std::map<std::string, int> frees;
    for (const Event& event : Events())
        for (const Call& call : Calls()) {
            SCOPED_TRACE(std::string(call.name) + ", freed by " + event.name);
            Road r;
            if (call.closed)
                r.ds->Close();
            event.arm(r);
            EXPECT_NO_THROW({
                for (const auto& step : call.steps)
                    if (r.ds)
                        step(r);
            });
            if (r.ds)
                continue;  // this call does not raise the event
            ++frees[event.name];
            EXPECT_EQ(r.source.DataSet(), nullptr);
            EXPECT_FALSE(r.link.Active());
        }
    // Each event is raised, and frees, on some road: the table reaches every handler.
    for (const Event& event : Events())
        EXPECT_GT(frees[event.name], 0) << event.name;
}

// A handler's own call on the dataset is a road of its own, nested in the road that called the
// handler: a control that frees the dataset on the inner road stops the outer one too.
TEST(HandlerRoads, ARoadAHandlerStartsThatFreesTheDataSetStopsTheRoadThatCalledTheHandler)
{
    struct Case {
        const char* name;
        std::function<void(Road&)> arm;
        std::function<void(Road&)> call;
    };
    const Case cases[] = {
        {"AfterScroll moves again",
         [](Road& r) {
             r.ds->AfterScroll = [&r](TDataSet& d) {
                 r.ds->AfterScroll = nullptr;
                 r.link.OnScroll = r.link.OnChange = [&r] { r.Free(); };
                 d.Next();
             };
         },
         [](Road& r) { r.ds->Next(); }},
        {"BeforePost writes a field",
         [](Road& r) {
             r.ds->BeforePost = [&r](TDataSet&) { r.Name().SetAsString(u"z"); };
             r.Name().OnChange = [&r](TField&) {
                 if (r.ds->State() == dsEdit && r.Name().AsString() == u"z")
                     r.Free();
             };
         },
         [](Road& r) {
             r.ds->Edit();
             r.ds->FieldByName(u"ID")->SetAsInteger(7);
             r.ds->Post();
         }},
        {"OnDataChange refreshes",
         [](Road& r) {
             r.source.OnDataChange = [&r](TDataSource&, TField*) {
                 r.source.OnDataChange = nullptr;
                 r.ds->AfterRefresh = [&r](TDataSet&) { r.Free(); };
                 r.ds->Refresh();
             };
         },
         [](Road& r) { r.ds->Last(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road r;
        c.arm(r);
        EXPECT_NO_THROW(c.call(r));
        EXPECT_EQ(r.ds, nullptr);
        EXPECT_EQ(r.source.DataSet(), nullptr);
    }
}

// A handler that frees the dataset and then raises: the caller hears the handler's error.
TEST(HandlerRoads, AHandlerThatFreesTheDataSetAndRaisesIsHeardByTheCaller)
{
    Road r;
    r.link.OnScroll = r.link.OnChange = [&r] {
        r.Free();
        DatabaseError(u"the handler's own");
    };
    try {
        r.ds->Next();
        ADD_FAILURE() << "nothing raised";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), u"the handler's own");
    }
    EXPECT_EQ(r.ds, nullptr);
}

} // namespace
} // namespace data::test
