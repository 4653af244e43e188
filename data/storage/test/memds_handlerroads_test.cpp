// The in-memory dataset's handler roads swept with handlers that free it: the framework's calls,
// which the dataset overrides (record number, locate, refresh, the fetch that calculates fields,
// a block read), and its own (the memo stream, sorting, filters, cached changes).
#include "data/storage/test/memds_sweepdataset.h"

#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"
#include "data/dataset/test/handlerroads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

// The road whose handlers free the dataset. Its accessors give the steps below the in-memory and
// the test type behind ds.
class MemRoad : public FreeingRoad {
public:
    MemRoad()
    {
        NewSweepDataSet([this](TDataSet* DataSet) { Show(DataSet); });
    }
    // Dereferences ds without a check, so it may be called only while the dataset lives.
    TMemDataSet& Mem() const { return static_cast<TMemDataSet&>(*ds); }
    TestDataSet& Test() const { return static_cast<TestDataSet&>(*ds); }
    void RefuseChanges() override { Test().refuseChanges = true; }
};

// The shared calls followed by the in-memory dataset's own. Each entry gives a name, whether it
// starts closed and its steps in order; the one for a failing apply also carries RefusedChange.
std::vector<FreeingCall> MemCalls()
{
    std::vector<FreeingCall> calls = FreeingCalls();
    // Edit and the field write share one step, so the step itself must see whether a handler freed
    // the dataset in between.
    const auto edited = [](FreeingRoad& r) {
        r.ds->Edit();
        // A handler raised by Edit may have freed the dataset, and Name() would then reach for a
        // field that is gone.
        if (r.ds)
            r.Name().SetAsString(u"x");
    };
    // The cast to MemRoad holds because the factory given to SweepFrees makes nothing else.
    const auto mem = [](FreeingRoad& r) -> TMemDataSet& { return static_cast<MemRoad&>(r).Mem(); };
    // Cached updates are set while closed: these calls start closed and open first.
    const auto cached = [mem](FreeingRoad& r) {
        // Must come before Open. The entries that use this step therefore have true as their
        // second value.
        mem(r).SetCachedUpdates(true);
        r.ds->Open();
    };
    // The cached entries share one pattern: open with cached updates, edit, post, then the call
    // under test. CommitUpdates and RestoreUpdates first need ApplyUpdates, so a handler can also
    // free the dataset in that earlier step.
    const std::vector<FreeingCall> own = {
        {"LocateEx", false, {[mem](FreeingRoad& r) { mem(r).LocateEx(u"ID", Variant(int32_t(3)), {}); }}},
        {"a memo stream written", false,
         {[](FreeingRoad& r) { r.ds->Edit(); },
          [](FreeingRoad& r) {
              // Writes to the record that the step before put in edit. The length 4 leaves out the
              // literal's closing zero byte.
              auto stream = r.ds->CreateBlobStream(r.ds->FieldByName(u"MEMO"), bmWrite);
              stream->WriteBuffer("memo", 4);
          }}},
        {"SetIndexFieldNames", false, {[mem](FreeingRoad& r) { mem(r).SetIndexFieldNames(u"NAME DESC"); }}},
        // Both close an open dataset first.
        {"UnPrepare", false, {[mem](FreeingRoad& r) { mem(r).Prepare(); }, [mem](FreeingRoad& r) { mem(r).UnPrepare(); }}},
        {"SetSparseArrays", false, {[mem](FreeingRoad& r) { mem(r).SetSparseArrays(true); }}},
        {"a filter's text", false,
         {[mem](FreeingRoad& r) { mem(r).SetFilter(u"ID > 1"); }, [](FreeingRoad& r) { r.ds->SetFiltered(true); }}},
        {"ApplyUpdates", true, {cached, edited, [](FreeingRoad& r) { r.ds->Post(); }, [mem](FreeingRoad& r) { mem(r).ApplyUpdates(); }}},
        {"CancelUpdates", true, {cached, edited, [](FreeingRoad& r) { r.ds->Post(); }, [mem](FreeingRoad& r) { mem(r).CancelUpdates(); }}},
        {"RevertRecord", true, {cached, edited, [](FreeingRoad& r) { r.ds->Post(); }, [mem](FreeingRoad& r) { mem(r).RevertRecord(); }}},
        {"CommitUpdates", true,
         {cached, edited, [](FreeingRoad& r) { r.ds->Post(); }, [mem](FreeingRoad& r) { mem(r).ApplyUpdates(); },
          [mem](FreeingRoad& r) { mem(r).CommitUpdates(); }}},
        {"RestoreUpdates", true,
         {cached, edited, [](FreeingRoad& r) { r.ds->Post(); }, [mem](FreeingRoad& r) { mem(r).ApplyUpdates(); },
          [mem](FreeingRoad& r) { mem(r).RestoreUpdates(); }}},
        {"DeferredPost", false, {edited, [mem](FreeingRoad& r) { mem(r).DeferredPost(); }}},
        {"UpdateRecordTypes, filtered", true,
         {cached, edited, [](FreeingRoad& r) { r.ds->Post(); }, [](FreeingRoad& r) { r.ds->SetFiltered(true); },
          [mem](FreeingRoad& r) { mem(r).SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted); }}},
        {"an apply that fails", true,
         {cached, edited, [](FreeingRoad& r) { r.ds->Post(); },
          [](FreeingRoad& r) { static_cast<MemRoad&>(r).Test().log.refuse = true; },
          [mem](FreeingRoad& r) { mem(r).ApplyUpdates(); }},
         RefusedChange},
    };
    // Appended after the shared calls, so those keep their positions at the front.
    calls.insert(calls.end(), own.begin(), own.end());
    return calls;
}

} // namespace

TEST(MemDataSetHandlerRoads, AHandlerThatFreesTheDataSetStopsEveryPublicCallThatRaisedIt)
{
    // An apply handler's answer still counts once it freed the dataset: it answers "applied".
    const std::vector<FreeingEvent> own = {
        {"OnUpdateRecord", [](FreeingRoad& r) {
             // The answer is written before Free, while the dataset that asked is still there. The
             // handler touches neither the dataset nor action afterwards.
             static_cast<MemRoad&>(r).Mem().OnUpdateRecord = [&r](TDataSet&, TUpdateKind, int& action) {
                 action = uaApplied;
                 r.Free();
             };
         }},
        {"OnUpdateError", [](FreeingRoad& r) {
             // Raised when a change cannot be applied, which the entry "an apply that fails"
             // brings about by setting log.refuse. The handler frees the dataset and leaves the
             // update action as it was given.
             static_cast<MemRoad&>(r).Mem().OnUpdateError = [&r](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction&) {
                 r.Free();
             };
         }},
    };
    // Takes a factory and not a road, since a road whose dataset has been freed cannot serve
    // another run. The two apply events are passed separately, as they belong to TMemDataSet.
    SweepFrees([] { return std::make_unique<MemRoad>(); }, MemCalls(), own);
}
