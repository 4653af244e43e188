// The sweep of a dataset's handler roads, shared by the framework's test dataset and the storage
// layer's: each event of the dataset, its fields, a data source and a data link, with a handler that
// frees the dataset, through each public call. The call stops where the handler freed it and reads
// nothing of what went (the sanitizers of the host build watch that); nothing is raised for a free
// the handler did silently, and a call that fails on its own raises its own error.
#pragma once

#include "data/dataset/datasource.h"
#include "data/dataset/handlerdoor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace data::test {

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

// An open dataset of three rows (ID 1-3, NAME, AMOUNT) with a calculated field TWICE, on the heap,
// seen by a source and a link that shows three records at once.
class FreeingRoad {
public:
    FreeingRoad() = default;
    FreeingRoad(const FreeingRoad&) = delete;
    FreeingRoad& operator=(const FreeingRoad&) = delete;
    virtual ~FreeingRoad() { delete std::exchange(ds, nullptr); }

    // A handler's body: frees the dataset the first time it runs.
    void Free()
    {
        if (ds)
            delete std::exchange(ds, nullptr);
    }
    TField& Name() const { return *ds->FieldByName(u"NAME"); }
    // Makes the store refuse the record's edit and delete from now on ("The store refused the change").
    virtual void RefuseChanges() = 0;

    TDataSet* ds = nullptr;
    TDataSource source;
    FreeingLink link;

protected:
    // Shows DataSet, its fields made, through the source and opens it.
    void Show(TDataSet* DataSet)
    {
        ds = DataSet;
        source.SetDataSet(ds);
        link.SetDataSource(&source);
        link.SetBufferCount(3);
        ds->Open();
    }
};

struct FreeingEvent {
    const char* name;
    std::function<void(FreeingRoad&)> arm;
};

// The dataset's plain events, by name.
inline const std::vector<std::pair<const char*, TDataSet::DataSetNotify TDataSet::*>>& DataSetNotifies()
{
    static const std::vector<std::pair<const char*, TDataSet::DataSetNotify TDataSet::*>> notifies = {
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
    return notifies;
}

// Every event, its handler freeing the dataset; a field's events on every field.
inline std::vector<FreeingEvent> FreeingEvents()
{
    std::vector<FreeingEvent> events;
    for (const auto& [name, member] : DataSetNotifies())
        events.push_back({name, [member](FreeingRoad& r) { r.ds->*member = [&r](TDataSet&) { r.Free(); }; }});
    using ErrorEvent = TDataSet::DataSetErrorEvent TDataSet::*;
    const std::pair<const char*, ErrorEvent> errors[] = {
        {"OnPostError", &TDataSet::OnPostError},
        {"OnEditError", &TDataSet::OnEditError},
        {"OnDeleteError", &TDataSet::OnDeleteError},
    };
    for (const auto& [name, member] : errors)
        events.push_back({name, [member](FreeingRoad& r) {
                              r.ds->*member = [&r](TDataSet&, EDatabaseError&, TDataAction&) { r.Free(); };
                          }});
    events.push_back({"OnFilterRecord", [](FreeingRoad& r) {
                          r.ds->SetOnFilterRecord([&r](TDataSet&, bool&) { r.Free(); });
                      }});
    const auto eachField = [](FreeingRoad& r, const std::function<void(TField&)>& arm) {
        for (TField* field : r.ds->FieldList())
            arm(*field);
    };
    events.push_back({"a field's OnValidate", [eachField](FreeingRoad& r) {
                          eachField(r, [&r](TField& f) { f.OnValidate = [&r](TField&) { r.Free(); }; });
                      }});
    events.push_back({"a field's OnChange", [eachField](FreeingRoad& r) {
                          eachField(r, [&r](TField& f) { f.OnChange = [&r](TField&) { r.Free(); }; });
                      }});
    events.push_back({"a field's OnGetText", [eachField](FreeingRoad& r) {
                          eachField(r, [&r](TField& f) { f.OnGetText = [&r](TField&, String&, bool) { r.Free(); }; });
                      }});
    events.push_back({"a field's OnSetText", [eachField](FreeingRoad& r) {
                          eachField(r, [&r](TField& f) { f.OnSetText = [&r](TField&, StringView) { r.Free(); }; });
                      }});
    events.push_back({"the source's OnDataChange", [](FreeingRoad& r) {
                          r.source.OnDataChange = [&r](TDataSource&, TField*) { r.Free(); };
                      }});
    events.push_back({"the source's OnStateChange", [](FreeingRoad& r) {
                          r.source.OnStateChange = [&r](TDataSource&) { r.Free(); };
                      }});
    events.push_back({"the source's OnUpdateData", [](FreeingRoad& r) {
                          r.source.OnUpdateData = [&r](TDataSource&) { r.Free(); };
                      }});
    using Hook = std::function<void()> FreeingLink::*;
    const std::pair<const char*, Hook> hooks[] = {
        {"a link's ActiveChanged", &FreeingLink::OnActive}, {"a link's DataSetChanged", &FreeingLink::OnChange},
        {"a link's DataSetScrolled", &FreeingLink::OnScroll}, {"a link's RecordChanged", &FreeingLink::OnRecord},
        {"a link's EditingChanged", &FreeingLink::OnEditing}, {"a link's UpdateData", &FreeingLink::OnUpdate},
        {"a link's LayoutChanged", &FreeingLink::OnLayout},
    };
    for (const auto& [name, hook] : hooks)
        events.push_back({name, [hook](FreeingRoad& r) { r.link.*hook = [&r] { r.Free(); }; }});
    return events;
}

struct FreeingCall {
    const char* name;
    bool closed;  // the call starts from a closed dataset
    // Steps of the call; each runs only while the dataset is there.
    std::vector<std::function<void(FreeingRoad&)>> steps;
    // The error the call raises on its own when no handler frees the dataset (empty: none).
    String error{};
};

// The public calls every dataset has.
inline std::vector<FreeingCall> FreeingCalls()
{
    const auto edited = [](FreeingRoad& r) {
        r.ds->Edit();
        if (r.ds)
            r.Name().SetAsString(u"x");
    };
    const std::vector<Variant> row{Variant(int32_t(9)), Variant(u"nine"), Variant(1.0)};
    return {
        {"Open", true, {[](FreeingRoad& r) { r.ds->Open(); }}},
        {"Close", false, {[](FreeingRoad& r) { r.ds->Close(); }}},
        {"First", false, {[](FreeingRoad& r) { r.ds->Last(); }, [](FreeingRoad& r) { r.ds->First(); }}},
        {"Last", false, {[](FreeingRoad& r) { r.ds->Last(); }}},
        {"Next", false, {[](FreeingRoad& r) { r.ds->Next(); }}},
        {"Prior", false, {[](FreeingRoad& r) { r.ds->Last(); }, [](FreeingRoad& r) { r.ds->Prior(); }}},
        {"MoveBy", false, {[](FreeingRoad& r) { r.ds->MoveBy(2); }}},
        {"SetRecNo", false, {[](FreeingRoad& r) { r.ds->SetRecNo(3); }}},
        {"Locate", false, {[](FreeingRoad& r) { r.ds->Locate(u"ID", Variant(int32_t(2)), {}); }}},
        {"Lookup", false, {[](FreeingRoad& r) { (void)r.ds->Lookup(u"ID", Variant(int32_t(2)), u"NAME;TWICE"); }}},
        {"GotoBookmark", false, {[](FreeingRoad& r) {
             const TBookmark mark = r.ds->GetBookmark();
             r.ds->Last();
             if (r.ds)
                 r.ds->GotoBookmark(mark);
         }}},
        {"Refresh", false, {[](FreeingRoad& r) { r.ds->Refresh(); }}},
        {"Filtered", false, {[](FreeingRoad& r) { r.ds->SetFiltered(true); }}},
        {"FindFirst", false, {[](FreeingRoad& r) { r.ds->FindFirst(); }}},
        {"FindLast", false, {[](FreeingRoad& r) { r.ds->FindLast(); }}},
        {"Edit", false, {[](FreeingRoad& r) { r.ds->Edit(); }}},
        {"a field's write", false, {edited}},
        {"a field's text written", false, {[](FreeingRoad& r) { r.ds->Edit(); }, [](FreeingRoad& r) { r.Name().SetText(u"y"); }}},
        {"a field's text read", false, {[](FreeingRoad& r) { (void)r.Name().DisplayText(); }}},
        {"Post", false, {edited, [](FreeingRoad& r) { r.ds->Post(); }}},
        {"a post that fails", false,
         {[](FreeingRoad& r) { r.Name().SetRequired(true); }, [](FreeingRoad& r) { r.ds->Insert(); },
          [](FreeingRoad& r) { r.ds->Post(); }},
         u"Field 'NAME' must have a value"},
        {"Cancel", false, {edited, [](FreeingRoad& r) { r.ds->Cancel(); }}},
        {"Insert", false, {[](FreeingRoad& r) { r.ds->Insert(); }}},
        {"Append", false, {[](FreeingRoad& r) { r.ds->Append(); }}},
        {"InsertRecord", false, {[row](FreeingRoad& r) { r.ds->InsertRecord(row); }}},
        {"AppendRecord", false, {[row](FreeingRoad& r) { r.ds->AppendRecord(row); }}},
        {"Delete", false, {[](FreeingRoad& r) { r.ds->Delete(); }}},
        {"an Edit that fails", false, {[](FreeingRoad& r) { r.RefuseChanges(); }, [](FreeingRoad& r) { r.ds->Edit(); }},
         u"The store refused the change"},
        {"a Delete that fails", false, {[](FreeingRoad& r) { r.RefuseChanges(); }, [](FreeingRoad& r) { r.ds->Delete(); }},
         u"The store refused the change"},
        // A reopen with the controls disabled tells the links of a new layout.
        {"a reopen under disabled controls", false,
         {[](FreeingRoad& r) { r.ds->DisableControls(); }, [](FreeingRoad& r) { r.ds->Close(); },
          [](FreeingRoad& r) { r.ds->Open(); }, [](FreeingRoad& r) { r.ds->EnableControls(); }}},
        {"a move of an edited record", false, {edited, [](FreeingRoad& r) { r.ds->Next(); }}},
        {"Resync", false, {[](FreeingRoad& r) { r.ds->Resync(0); }}},
        {"UpdateRecord", false, {edited, [](FreeingRoad& r) { r.ds->UpdateRecord(); }}},
        {"ClearFields", false, {[](FreeingRoad& r) { r.ds->Edit(); }, [](FreeingRoad& r) { r.ds->ClearFields(); }}},
        {"SetFieldValues", false,
         {[](FreeingRoad& r) { r.ds->Edit(); }, [](FreeingRoad& r) { r.ds->SetFieldValues(u"NAME", Variant(u"v")); }}},
        {"EnableControls", false,
         {[](FreeingRoad& r) { r.ds->DisableControls(); }, [](FreeingRoad& r) { r.ds->Next(); },
          [](FreeingRoad& r) { r.ds->EnableControls(); }}},
        {"a block read", false,
         {[](FreeingRoad& r) { r.ds->SetBlockReadSize(2); }, [](FreeingRoad& r) { r.ds->Next(); },
          [](FreeingRoad& r) { r.ds->SetBlockReadSize(0); }}},
    };
}

// Every event (and the dataset's own, Extra) × every call on a fresh road from Make. Each event
// frees on some road: the table reaches every handler.
inline void SweepFrees(const std::function<std::unique_ptr<FreeingRoad>()>& Make, const std::vector<FreeingCall>& Calls,
                       const std::vector<FreeingEvent>& Extra = {})
{
    std::vector<FreeingEvent> events = FreeingEvents();
    events.insert(events.end(), Extra.begin(), Extra.end());
    std::map<std::string, int> frees;
    for (const FreeingEvent& event : events)
        for (const FreeingCall& call : Calls) {
            SCOPED_TRACE(std::string(call.name) + ", freed by " + event.name);
            const std::unique_ptr<FreeingRoad> r = Make();
            if (call.closed)
                r->ds->Close();
            event.arm(*r);
            try {
                for (const auto& step : call.steps)
                    if (r->ds)
                        step(*r);
            } catch (const EDatabaseError& error) {
                if (call.error.empty() || error.Message() != call.error)
                    ADD_FAILURE() << "raised " << core::ToUtf8(error.Message());
            } catch (...) {
                ADD_FAILURE() << "raised something else";
            }
            if (r->ds)
                continue;  // this call does not raise the event
            ++frees[event.name];
            EXPECT_EQ(r->source.DataSet(), nullptr);
            EXPECT_FALSE(r->link.Active());
        }
    for (const FreeingEvent& event : events)
        EXPECT_GT(frees[event.name], 0) << event.name;
}

} // namespace data::test
