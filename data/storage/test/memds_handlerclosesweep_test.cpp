// Every event of the in-memory dataset, its fields, a data source and a data link, with a handler
// that closes the dataset (as freeing its connection does), through every public call: the call
// stops or goes on over a closed dataset, and nothing the close freed (records, buffers) is read.
#include "data/storage/test/memds_sweepdataset.h"

#include "data/dataset/fields.h"
#include "data/dataset/test/handlerroads.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {
// The sweep's dataset; its handlers close it the first time one runs.
class CloseRoad : public FreeingRoad {
public:
    // Show runs inside the callback, on the dataset that NewSweepDataSet passes to it. No handler
    // of the sweep is set yet; the test arms one later.
    CloseRoad() { NewSweepDataSet([this](TDataSet* d) { Show(d); }); }
    void RefuseChanges() override { static_cast<TestDataSet&>(*ds).refuseChanges = true; }
    // Setting closes to 1 makes closes++ == 0 false in CloseOnce, so a handler that the delete
    // raises closes nothing. The exchange also empties ds before the delete starts, so such a
    // handler finds null and not a dataset half destroyed.
    ~CloseRoad() override { closes = 1; delete std::exchange(ds, nullptr); }
    // Counts the runs of the armed handler, not the closes: only the step from 0 to 1 closes.
    int closes = 0;
    // The count goes up before Close is called. A handler that Close itself raises comes back here
    // with closes at 1 and returns, so the close never nests.
    void CloseOnce() { if (closes++ == 0 && ds) ds->Close(); }
};
using Arm = std::function<void(CloseRoad&)>;
// Pairs each event's name with a function that sets its handler on a given road. Building the list
// sets no handler; the test picks one entry and arms it.
std::vector<std::pair<std::string, Arm>> ClosingEvents()
{
    std::vector<std::pair<std::string, Arm>> events;
    // The pointer to member is captured by value, because the arm runs long after this loop. The
    // handler holds the road by reference, so the road must outlive the dataset's use of it.
    for (const auto& [name, member] : DataSetNotifies())
        events.push_back({name, [member](CloseRoad& r) { r.ds->*member = [&r](TDataSet&) { r.CloseOnce(); }; }});
    // The handler leaves the accept flag as it was given. The filter text call below is one that
    // turns filtering on.
    events.push_back({"OnFilterRecord", [](CloseRoad& r) { r.ds->SetOnFilterRecord([&r](TDataSet&, bool&) { r.CloseOnce(); }); }});
    // Arms all the fields, since the call under test decides which of them raises the event.
    const auto eachField = [](CloseRoad& r, const std::function<void(TField&)>& arm) { for (TField* f : r.ds->FieldList()) arm(*f); };
    events.push_back({"OnValidate", [eachField](CloseRoad& r) { eachField(r, [&r](TField& f) { f.OnValidate = [&r](TField&) { r.CloseOnce(); }; }); }});
    events.push_back({"OnChange", [eachField](CloseRoad& r) { eachField(r, [&r](TField& f) { f.OnChange = [&r](TField&) { r.CloseOnce(); }; }); }});
    events.push_back({"OnGetText", [eachField](CloseRoad& r) { eachField(r, [&r](TField& f) { f.OnGetText = [&r](TField&, String&, bool) { r.CloseOnce(); }; }); }});
    events.push_back({"OnSetText", [eachField](CloseRoad& r) { eachField(r, [&r](TField& f) { f.OnSetText = [&r](TField&, StringView) { r.CloseOnce(); }; }); }});
    events.push_back({"OnDataChange", [](CloseRoad& r) { r.source.OnDataChange = [&r](TDataSource&, TField*) { r.CloseOnce(); }; }});
    events.push_back({"OnStateChange", [](CloseRoad& r) { r.source.OnStateChange = [&r](TDataSource&) { r.CloseOnce(); }; }});
    events.push_back({"OnUpdateData", [](CloseRoad& r) { r.source.OnUpdateData = [&r](TDataSource&) { r.CloseOnce(); }; }});
    using Hook = std::function<void()> FreeingLink::*;
    // Pointers to members let one loop arm all seven hooks of the link.
    const std::pair<const char*, Hook> hooks[] = {
        {"linkActive", &FreeingLink::OnActive}, {"linkChange", &FreeingLink::OnChange},
        {"linkScroll", &FreeingLink::OnScroll}, {"linkRecord", &FreeingLink::OnRecord},
        {"linkEditing", &FreeingLink::OnEditing}, {"linkUpdate", &FreeingLink::OnUpdate},
        {"linkLayout", &FreeingLink::OnLayout},
    };
    for (const auto& [name, hook] : hooks)
        events.push_back({name, [hook](CloseRoad& r) { r.link.*hook = [&r] { r.CloseOnce(); }; }});
    return events;
}
// Adds the in-memory dataset's own calls to the shared ones. An entry holds a name, whether the
// dataset must start closed, and steps run in order. A handler here closes but does not free, so
// steps use r.ds without a check.
std::vector<FreeingCall> ClosingCalls()
{
    auto calls = FreeingCalls();
    const auto mem = [](FreeingRoad& r) -> TMemDataSet& { return static_cast<TMemDataSet&>(*r.ds); };
    calls.push_back({"LocateEx", false, {[mem](FreeingRoad& r) { mem(r).LocateEx(u"ID", Variant(int32_t(3)), {}); }}});
    // If the close falls in the Edit step, the second step asks a closed dataset for its stream.
    // The length 4 leaves out the literal's closing zero byte.
    calls.push_back({"memo stream", false, {[](FreeingRoad& r) { r.ds->Edit(); }, [](FreeingRoad& r) { auto s = r.ds->CreateBlobStream(r.ds->FieldByName(u"MEMO"), bmWrite); s->WriteBuffer("memo", 4); }}});
    calls.push_back({"SetIndexFieldNames", false, {[mem](FreeingRoad& r) { mem(r).SetIndexFieldNames(u"NAME DESC"); }}});
    calls.push_back({"filter text", false, {[mem](FreeingRoad& r) { mem(r).SetFilter(u"ID > 1"); }, [](FreeingRoad& r) { r.ds->SetFiltered(true); }}});
    // Starts closed, as cached updates are set before Open. The posted edit gives the record type
    // filter a changed record to decide on.
    calls.push_back({"UpdateRecordTypes, filtered", true,
                     {[mem](FreeingRoad& r) { mem(r).SetCachedUpdates(true); r.ds->Open(); }, [](FreeingRoad& r) { r.ds->Edit(); },
                      [](FreeingRoad& r) { r.Name().SetAsString(u"q"); }, [](FreeingRoad& r) { r.ds->Post(); },
                      [](FreeingRoad& r) { r.ds->SetFiltered(true); },
                      [mem](FreeingRoad& r) { mem(r).SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted); }}});
    calls.push_back({"DeferredPost", false, {[](FreeingRoad& r) { r.ds->Edit(); }, [](FreeingRoad& r) { r.Name().SetAsString(u"q"); }, [mem](FreeingRoad& r) { mem(r).DeferredPost(); }}});
    return calls;
}

// Holds positions in Events() and Calls(), which stay valid because neither table changes once
// built.
struct Combination {
    size_t event, call;
};

void PrintTo(const Combination& C, std::ostream* Out) { *Out << C.event << "x" << C.call; }

// Made once: every test's name is made from them.
const std::vector<std::pair<std::string, Arm>>& Events()
{
    // A local static is built on first use, so the tables are ready even when the test parameters
    // are made before main.
    static const std::vector<std::pair<std::string, Arm>> events = ClosingEvents();
    return events;
}

const std::vector<FreeingCall>& Calls()
{
    static const std::vector<FreeingCall> calls = ClosingCalls();
    return calls;
}

std::vector<Combination> Combinations()
{
    std::vector<Combination> all;
    // Events form the outer loop, so a pair's index is event * Calls().size() + call: with 10
    // calls, event 2 and call 3 would give 23.
    for (size_t e = 0; e < Events().size(); ++e)
        for (size_t c = 0; c < Calls().size(); ++c)
            all.push_back({e, c});
    return all;
}

// GoogleTest takes only letters, digits and underscores in a name, and wants each name once.
// "linkActive" with "UpdateRecordTypes, filtered" becomes
// "linkActive_UpdateRecordTypes__filtered_" and the index, which keeps names apart even if
// cleaning makes two alike.
std::string CombinationName(const ::testing::TestParamInfo<Combination>& Info)
{
    std::string name = Events()[Info.param.event].first + "_" + Calls()[Info.param.call].name;
    std::string clean;
    // The cast is needed because std::isalnum is undefined for a negative char.
    for (char ch : name)
        clean += std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ? ch : '_';
    return clean + "_" + std::to_string(Info.index);
}

} // namespace

class HandlerCloseSweep : public ::testing::TestWithParam<Combination> {};

// Has no expectations: a run passes when it ends without a crash, a sanitizer report or an
// exception not derived from std::exception.
TEST_P(HandlerCloseSweep, NothingTheCloseFreedIsRead)
{
    const Arm& arm = Events()[GetParam().event].second;
    const FreeingCall& call = Calls()[GetParam().call];
    CloseRoad r;
    // Must come before arm, or this close could raise the handler and use up its only CloseOnce.
    if (call.closed)
        r.ds->Close();
    arm(r);
    try {
        // A step that throws ends the run, so later steps are skipped; otherwise they go on over
        // the closed dataset.
        for (const auto& step : call.steps)
            step(r);
    } catch (const std::exception&) {
        // a call on a closed dataset may refuse; the sanitizers watch the rest
    }
}

INSTANTIATE_TEST_SUITE_P(MemDataSetHandlerCloses, HandlerCloseSweep, ::testing::ValuesIn(Combinations()), CombinationName);
