// Handlers of the in-memory dataset that close it, or free it and raise, while the store walks its
// records (a filter's decision, a calculation during a search or a fetch): the walk stops, nothing
// freed is read; a close ends the call quietly, and a raise after a free reaches the caller.
#include "data/storage/test/memds_sweepdataset.h"

#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/dataset/handlerdoor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

struct Held {
    TestDataSet* ds = NewSweepDataSet([](TDataSet* DataSet) { DataSet->Open(); });
    ~Held() { delete std::exchange(ds, nullptr); }
    void Free() { delete std::exchange(ds, nullptr); }
};

struct CloseCase {
    const char* name;
    std::function<void(Held&, const std::function<void()>&)> arm;  // the handler runs the step given
    std::function<void(Held&)> call;
};

void PrintTo(const CloseCase& Case, std::ostream* Out) { *Out << Case.name; }

std::vector<CloseCase> CloseCases()
{
    const auto filter = [](Held& h, const std::function<void()>& step) {
        h.ds->SetOnFilterRecord([step](TDataSet&, bool&) { step(); });
    };
    const auto calc = [](Held& h, const std::function<void()>& step) {
        h.ds->OnCalcFields = [step](TDataSet&) { step(); };
    };
    return {
        {"OnFilterRecord, Filtered", filter, [](Held& h) { h.ds->SetFiltered(true); }},
        {"OnFilterRecord, Filtered, at a later record",
         [](Held& h, const std::function<void()>& step) {
             // The first record is decided; the step runs in the middle of the store's walk.
             auto calls = std::make_shared<int>(0);
             h.ds->SetOnFilterRecord([step, calls](TDataSet&, bool&) {
                 if ((*calls)++ > 0)
                     step();
             });
         },
         [](Held& h) { h.ds->SetFiltered(true); }},
        {"OnCalcFields, Locate on a calculated key", calc,
         [](Held& h) { h.ds->Locate(u"TWICE", Variant(int32_t(6)), {}); }},
        {"OnCalcFields, Lookup", calc, [](Held& h) { (void)h.ds->Lookup(u"ID", Variant(int32_t(2)), u"TWICE"); }},
        {"OnCalcFields, Next", calc, [](Held& h) { h.ds->Next(); }},
        {"OnCalcFields, First", calc, [](Held& h) { h.ds->First(); }},
        {"OnCalcFields, Resync", calc, [](Held& h) { h.ds->Resync(0); }},
        {"OnCalcFields, AppendRecord", calc,
         [](Held& h) { h.ds->AppendRecord({Variant(int32_t(9)), Variant(u"nine"), Variant(1.0)}); }},
    };
}

} // namespace

class HandlerUnderTheWalk : public ::testing::TestWithParam<CloseCase> {};

std::string CaseName(const ::testing::TestParamInfo<CloseCase>& Info)
{
    std::string name;
    for (const char* c = Info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

// A handler that closes the dataset under the store's walk (as freeing its connection does): the
// walk and the call that ran it stop there quietly, nothing the close freed is read, and the dataset
// stays closed.
TEST_P(HandlerUnderTheWalk, ThatClosesTheDataSetStopsTheStoresWalk)
{
    const CloseCase& c = GetParam();
    Held h;
    TestDataSet* ds = h.ds;
    int runs = 0;
    c.arm(h, [ds, &runs] {
        if (runs++ == 0)
            ds->Close();
    });
    EXPECT_NO_THROW(c.call(h));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(h.ds->Active());
    EXPECT_EQ(h.ds->State(), dsInactive);
    EXPECT_FALSE(h.ds->ControlsDisabled());
}

// The same handler going on after the close: opening the dataset again gives a fresh cursor that the
// call leaves as it is (no state or buffer of the ended one put back); raising after the close
// reaches the caller (a filter's handler has it reported), over a dataset left closed.
TEST_P(HandlerUnderTheWalk, ThatClosesTheDataSetAndGoesOnLeavesNothingOfTheEndedCursor)
{
    for (const bool reopens : {true, false}) {
        SCOPED_TRACE(reopens ? "opens it again" : "raises");
        const CloseCase& c = GetParam();
        Held h;
        TestDataSet* ds = h.ds;
        int runs = 0;
        c.arm(h, [ds, &runs, reopens] {
            if (runs++ != 0)
                return;
            ds->Close();
            if (reopens)
                ds->Open();
            else
                throw std::runtime_error("the handler's own error");
        });
        std::string heard;
        try {
            c.call(h);
        } catch (const std::exception& error) {
            heard = error.what();
        }
        EXPECT_TRUE(heard.empty() || heard == "the handler's own error") << heard;
        EXPECT_FALSE(h.ds->ControlsDisabled());
        if (!reopens) {
            EXPECT_EQ(h.ds->State(), dsInactive);
            continue;
        }
        EXPECT_TRUE(heard.empty());
        EXPECT_EQ(h.ds->State(), dsBrowse);
        h.ds->AppendRecord({Variant(int32_t(7)), Variant(u"seven"), Variant(7.0)});
        h.ds->First();
        h.ds->Last();
        EXPECT_EQ(h.ds->FieldByName(u"ID")->AsInteger(), 7);
    }
}

// A handler that frees the dataset and then raises its own error: nothing of the dataset is touched
// on the way out (a filter's handler has no dataset left to report the error on), and the caller
// hears that error.
TEST_P(HandlerUnderTheWalk, ThatFreesTheDataSetAndRaisesLeavesItUntouched)
{
    const CloseCase& c = GetParam();
    Held h;
    int runs = 0;
    c.arm(h, [&h, &runs] {
        if (runs++ == 0) {
            h.Free();
            throw std::runtime_error("the handler's own error");
        }
    });
    std::string heard;
    try {
        c.call(h);
    } catch (const std::exception& error) {
        heard = error.what();
    } catch (const EDataSetFreedInApply&) {
        heard = "a door's stop let out";
    }
    EXPECT_EQ(h.ds, nullptr);
    EXPECT_EQ(heard, "the handler's own error");
}

INSTANTIATE_TEST_SUITE_P(MemDataSetHandlerCloses, HandlerUnderTheWalk, ::testing::ValuesIn(CloseCases()), CaseName);

// A handler of the cached apply that closes the dataset: the walk stops (the store records nothing
// and does not move on), and the apply's frame shows no records of a closed dataset.
TEST(MemDataSetHandlerCloses, AnApplyHandlerThatClosesTheDataSetEndsTheApply)
{
    struct Case {
        const char* name;
        bool refuse;  // the store refuses the change, so that the error handler runs
        std::function<void(TestDataSet&)> call;
    };
    const Case cases[] = {
        {"OnUpdateRecord, ApplyUpdates", false, [](TestDataSet& ds) { ds.ApplyUpdates(); }},
        {"OnUpdateRecord, CommitUpdates", false, [](TestDataSet& ds) { ds.CommitUpdates(); }},
        {"OnUpdateError, ApplyUpdates", true, [](TestDataSet& ds) { ds.ApplyUpdates(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held h;
        TestDataSet& ds = *h.ds;
        ds.Close();
        ds.SetCachedUpdates(true);
        ds.Open();  // the rows went with the close
        ds.AppendRecord({Variant(int32_t(1)), Variant(u"n1"), Variant(1.0)});
        ds.ApplyUpdates();
        ds.CommitUpdates();
        ds.Edit();
        ds.FieldByName(u"NAME")->SetAsString(u"x");
        ds.Post();
        if (c.refuse) {
            ds.log.refuse = true;
            ds.OnUpdateError = [&ds](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& action) {
                action = uaAbort;
                ds.Close();
            };
        } else {
            ds.OnUpdateRecord = [&ds](TDataSet&, TUpdateKind, int& action) {
                action = uaApplied;
                ds.Close();
            };
        }
        try {
            c.call(ds);
        } catch (const std::exception&) {
            // a refusal is an answer; a closed dataset's buffers read are not
        }
        EXPECT_FALSE(ds.Active());
    }
}

// An apply that fails shows the records again as the walk ends: a handler told of them that frees the
// dataset leaves the failure to the caller, who would otherwise take the apply for done. What that
// handler raises itself is what the caller hears instead.
TEST(MemDataSetHandlerCloses, AFailedApplyRaisesItsFailureAlsoWhenItsRecordsShownAgainFreeTheDataSet)
{
    const String own = u"The handler's own error";
    struct Case {
        const char* name;
        bool raises;  // the freeing handler raises an error of its own
    };
    const Case cases[] = {{"freed quietly", false}, {"freed, raising", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held h;
        TestDataSet& ds = *h.ds;
        ds.Close();
        ds.SetCachedUpdates(true);
        ds.Open();
        ds.AppendRecord({Variant(int32_t(1)), Variant(u"n1"), Variant(1.0)});
        ds.log.refuse = true;
        // Armed by the refusal: the free comes as the failed walk shows its records.
        bool refused = false;
        ds.OnUpdateError = [&refused](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& action) {
            refused = true;
            action = uaFail;
        };
        TDataSource source;
        source.SetDataSet(&ds);
        source.OnDataChange = [&](TDataSource&, TField*) {
            if (!refused || !h.ds)
                return;
            h.Free();
            if (c.raises)
                DatabaseError(own);
        };
        String heard = u"nothing";
        try {
            ds.ApplyUpdates();
        } catch (const EDatabaseError& error) {
            heard = error.Message();
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(h.ds, nullptr) << "the handler did not free the dataset";
        EXPECT_EQ(core::ToUtf8(heard), core::ToUtf8(c.raises ? own : String(RefusedChange)));
    }
}

// A handler of the cached apply that closes the dataset and opens it again: the walk ends with the
// close (nothing of the reopened dataset is sent), yet still runs until the handler returns, so the
// reopened dataset refuses what any handler of the walk is refused, and shows its own records, not
// the change the walk was sending. Once the apply is over, the dataset works as usual.
TEST(MemDataSetHandlerCloses, AnApplyHandlerThatClosesAndReopensTheDataSetLeavesTheWalkItsRefusals)
{
    const String editRefused = u"Records of the dataset cannot be edited or added while its cached updates are being applied";
    const String walkRefused =
        u"Cached updates cannot be applied, committed, cancelled, restored or reverted while they are being applied";
    const std::vector<Variant> row{Variant(int32_t(7)), Variant(u"n7"), Variant(7.0)};
    struct Step {
        const char* name;
        std::function<void(TestDataSet&)> run;
        String refused;
    };
    const Step steps[] = {
        {"AppendRecord", [row](TestDataSet& ds) { ds.AppendRecord(row); }, editRefused},
        {"Insert", [](TestDataSet& ds) { ds.Insert(); }, editRefused},
        {"Edit", [](TestDataSet& ds) { ds.Edit(); }, editRefused},
        {"ApplyUpdates", [](TestDataSet& ds) { ds.ApplyUpdates(); }, walkRefused},
        {"CommitUpdates", [](TestDataSet& ds) { ds.CommitUpdates(); }, walkRefused},
        {"CancelUpdates", [](TestDataSet& ds) { ds.CancelUpdates(); }, walkRefused},
        {"RestoreUpdates", [](TestDataSet& ds) { ds.RestoreUpdates(); }, walkRefused},
    };
    const std::pair<const char*, std::function<void(TestDataSet&)>> applies[] = {
        {"ApplyUpdates", [](TestDataSet& ds) { ds.ApplyUpdates(); }},
        {"CommitUpdates", [](TestDataSet& ds) { ds.CommitUpdates(); }},
    };
    for (const auto& [applyName, apply] : applies)
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(applyName) + ", the handler's " + step.name);
            Held h;
            TestDataSet& ds = *h.ds;
            ds.Close();
            ds.SetCachedUpdates(true);
            ds.Open();  // the rows went with the close
            for (int id = 1; id <= 2; ++id)
                ds.AppendRecord({Variant(int32_t(id)), Variant(u"n"), Variant(1.0)});
            int calls = 0;
            String heard = u"not run";
            bool showsOwnRecords = false;
            ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& action) {
                action = uaApplied;
                if (++calls > 1)
                    return;
                ds.Close();
                ds.Open();
                showsOwnRecords = ds.IsEmpty() && ds.FieldByName(u"ID")->IsNull();
                try {
                    step.run(ds);
                    heard = u"allowed";
                } catch (const EDatabaseError& error) {
                    heard = error.Message();
                }
            };
            EXPECT_NO_THROW(apply(ds));
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(heard, step.refused);
            EXPECT_TRUE(showsOwnRecords) << "the reopened dataset shows the change being sent";
            EXPECT_EQ(ds.State(), dsBrowse);
            EXPECT_EQ(ds.RecordCount(), 0);
            EXPECT_FALSE(ds.UpdatesPending());
            ds.OnUpdateRecord = nullptr;
            const int sent = ds.log.appends;
            ds.AppendRecord(row);
            ds.ApplyUpdates();
            EXPECT_EQ(ds.log.appends, sent + 1);
            EXPECT_FALSE(ds.UpdatesPending());
        }
}

// DeferredPost is a road of its own: a handler of its first step (the source's OnUpdateData) that
// frees the dataset, or closes it, ends the call there, touching nothing the handler took away.
TEST(MemDataSetHandlerCloses, DeferredPostStopsAtAnUpdateDataHandlerThatFreesOrClosesTheDataSet)
{
    for (const bool frees : {true, false}) {
        SCOPED_TRACE(frees ? "frees" : "closes");
        Held h;
        TDataSource source;
        source.SetDataSet(h.ds);
        h.ds->Edit();
        h.ds->FieldByName(u"NAME")->SetAsString(u"x");
        source.OnUpdateData = [&h, frees](TDataSource&) {
            if (frees)
                h.Free();
            else
                h.ds->Close();
        };
        EXPECT_NO_THROW(h.ds->DeferredPost());
        if (frees)
            EXPECT_EQ(h.ds, nullptr);
        else
            EXPECT_EQ(h.ds->State(), dsInactive);
        source.OnUpdateData = nullptr;
    }
}

// UpdateRecordTypes re-filters the records, calculating their fields, behind a door: an
// OnFilterRecord that frees the dataset ends the call there, with OnCalcFields run on the same walk
// or not, and with the test build's handler check on or off (the shipped program's road).
struct TypesCase {
    const char* name;
    bool calculated;  // OnCalcFields stays assigned
    bool checked;     // the test build's handler check stays on (off: the shipped program's road)
};

void PrintTo(const TypesCase& Case, std::ostream* Out) { *Out << Case.name; }

class UpdateRecordTypesRoad : public ::testing::TestWithParam<TypesCase> {};

TEST_P(UpdateRecordTypesRoad, StopsAtAFilterHandlerThatFreesTheDataSet)
{
    Held h;
    h.ds->Close();
    h.ds->SetCachedUpdates(true);
    h.ds->Open();  // the rows went with the close
    for (int id = 1; id <= 2; ++id)
        h.ds->AppendRecord({Variant(int32_t(id)), Variant(u"n"), Variant(1.0)});
    if (!GetParam().calculated)
        h.ds->OnCalcFields = nullptr;
    const THandlerCallCheck check = std::exchange(HandlerCallCheck, GetParam().checked ? HandlerCallCheck : nullptr);
    bool armed = false;
    h.ds->SetOnFilterRecord([&h, &armed](TDataSet&, bool&) {
        if (armed)
            h.Free();
    });
    h.ds->SetFiltered(true);
    armed = true;
    h.ds->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
    HandlerCallCheck = check;
    EXPECT_EQ(h.ds, nullptr);
}

INSTANTIATE_TEST_SUITE_P(MemDataSetHandlerCloses, UpdateRecordTypesRoad,
                         ::testing::Values(TypesCase{"WithOnCalcFields", true, true}, TypesCase{"WithoutOnCalcFields", false, true},
                                           TypesCase{"WithoutTheCheck", false, false}),
                         [](const ::testing::TestParamInfo<TypesCase>& Info) { return std::string(Info.param.name); });
