// Handlers of the in-memory dataset that close it, or free it and raise, while the store walks its
// records (a filter's decision, a calculation during a search or a fetch): the walk stops, nothing
// freed is read, and the caller hears what the handler raised.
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
        {"OnFilterRecord, Next of a filtered dataset",
         [](Held& h, const std::function<void()>& step) {
             bool armed = false;
             h.ds->SetOnFilterRecord([step, armed](TDataSet&, bool&) mutable {
                 if (std::exchange(armed, true))
                     step();
             });
             h.ds->SetFiltered(true);
         },
         [](Held& h) { h.ds->Next(); }},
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

// A handler that closes the dataset under the store's walk: the walk must not go on over the
// records the close freed.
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
    try {
        c.call(h);
    } catch (const std::exception&) {
        // a refusal is an answer; reading freed records is not
    }
    EXPECT_FALSE(h.ds->Active());
}

// A handler that frees the dataset and then raises its own error: the caller hears that error (a
// filter's handler has it reported and its record kept), and nothing of the dataset is touched on
// the way out.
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
    EXPECT_NE(heard, "a door's stop let out");
    if (std::string(c.name).rfind("OnFilterRecord", 0) != 0) {
        EXPECT_EQ(heard, "the handler's own error");
    }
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

// Two public calls of the dataset that run the application's handlers and open no door of their own:
// a handler that frees the dataset there must leave the call touching nothing of it.
TEST(MemDataSetHandlerCloses, DeferredPostStopsAtAnUpdateDataHandlerThatFreesTheDataSet)
{
    {
        Held h;
        TDataSource source;
        source.SetDataSet(h.ds);
        h.ds->Edit();
        h.ds->FieldByName(u"NAME")->SetAsString(u"x");
        source.OnUpdateData = [&h](TDataSource&) { h.Free(); };
        h.ds->DeferredPost();
        EXPECT_EQ(h.ds, nullptr);
    }
}

// UpdateRecordTypes re-filters the records, calculating their fields, and opens no door: with an
// OnCalcFields the test build's check stops there; without one, an OnFilterRecord (no handler the
// check sees) that frees the dataset leaves the call going on over it.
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
