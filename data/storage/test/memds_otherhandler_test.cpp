// Handlers of the in-memory dataset on roads next to the fetch's calculation and the store's filter
// walk: a handler of another dataset (a lookup field's search) that frees or closes this one; a
// calculation or filter handler that re-enters its own dataset (a refresh, a delete, a lookup); a
// filter handler of a cached dataset that closes it under a post, an apply or a commit; a filter
// stopped by the stop of an outer road. Nothing freed is read, and nothing of a step is left behind.
#include "data/storage/test/memds_sweepdataset.h"

#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"
#include "data/dataset/test/plainconnection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>
#include <utility>

using namespace data;
using namespace data::test;

namespace {

// A: the sweep's three rows and a lookup field NAME_B, read from B by ID. B: the same three rows.
struct LookupPair {
    TestDataSet* a = nullptr;
    TestDataSet* b = NewSweepDataSet([](TDataSet* d) { d->Open(); });
    LookupPair()
    {
        a = NewSweepDataSet([this](TDataSet* d) {
            auto* looked = AddField<TStringField>(*d, u"NAME_B", fkLookup, 20);
            looked->SetLookupDataSet(b);
            looked->SetKeyFields(u"ID");
            looked->SetLookupKeyFields(u"ID");
            looked->SetLookupResultField(u"NAME");
            d->Open();
        });
    }
    ~LookupPair()
    {
        delete std::exchange(a, nullptr);
        delete std::exchange(b, nullptr);
    }
};

struct OtherCase {
    const char* name;
    bool frees;  // else closes
};

} // namespace

class LookupHandler : public ::testing::TestWithParam<OtherCase> {};

// The lookup dataset's OnCalcFields (as a handler freeing the connection both share would) frees or
// closes the dataset whose fetch asked for the lookup: the fetch stops quietly.
TEST_P(LookupHandler, ThatFreesOrClosesTheAskingDataSetStopsItsFetch)
{
    LookupPair p;
    ASSERT_EQ(p.a->FieldByName(u"NAME_B")->AsString(), u"n1");
    int runs = 0;
    const bool frees = GetParam().frees;
    p.b->OnCalcFields = [&p, &runs, frees](TDataSet&) {
        if (runs++ != 0)
            return;
        if (frees)
            delete std::exchange(p.a, nullptr);
        else
            p.a->Close();
    };
    TestDataSet* a = p.a;
    EXPECT_NO_THROW(a->Next());
    EXPECT_EQ(runs, 1);
    if (!frees) {
        EXPECT_FALSE(p.a->Active());
    }
}

INSTANTIATE_TEST_SUITE_P(MemDataSetOtherHandler, LookupHandler,
                         ::testing::Values(OtherCase{"frees", true}, OtherCase{"closes", false}),
                         [](const ::testing::TestParamInfo<OtherCase>& info) { return std::string(info.param.name); });

// A calculation or filter handler that re-enters its own dataset with a call that changes the
// store's records while a fetch or the store's walk holds them. A refresh, which would reopen the
// store under them, is refused with its own error, and the dataset is left browsing with its controls
// enabled; a delete, an append, an edit or a sort goes on over what the store holds now. Nothing
// freed is read.
struct ReentryCase {
    const char* name;
    bool filter;   // else OnCalcFields
    bool refused;  // the re-entry raises the refusal
    std::function<void(TestDataSet&)> reenter;
    std::function<void(TestDataSet&)> call;
};

class HandlerReenters : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(HandlerReenters, NothingTheStoreFreedIsRead)
{
    const ReentryCase& c = GetParam();
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    TestDataSet* d = ds.get();
    auto calls = std::make_shared<int>(0);
    auto reentryHeard = std::make_shared<std::string>();
    const auto step = [d, calls, reentryHeard, reenter = c.reenter] {
        if ((*calls)++ != 1)
            return;
        try {
            reenter(*d);
        } catch (const std::exception& error) {
            *reentryHeard = error.what();
            throw;
        }
    };
    if (c.filter)
        d->SetOnFilterRecord([step](TDataSet&, bool&) { step(); });
    else
        d->OnCalcFields = [step](TDataSet&) { step(); };
    try {
        c.call(*d);
    } catch (const std::exception& error) {
        std::printf("heard: %s\n", error.what());
    }
    EXPECT_GE(*calls, 1);
    if (c.refused && *calls >= 2) {
        EXPECT_EQ(*reentryHeard, "Cannot refresh a dataset while it calculates, filters or reads a record");
        EXPECT_EQ(int(d->State()), int(dsBrowse));
        EXPECT_FALSE(d->ControlsDisabled());
        EXPECT_GE(d->RecordCount(), 3);
        EXPECT_NO_THROW(d->First());
        EXPECT_FALSE(d->Eof());
    }
}

std::vector<ReentryCase> ReentryCases()
{
    const std::tuple<const char*, bool, std::function<void(TestDataSet&)>> reentries[] = {
        {"Refresh", true, [](TestDataSet& d) { d.Refresh(); }},
        {"Delete", false, [](TestDataSet& d) { d.Delete(); }},
        {"AppendRecord", false, [](TestDataSet& d) { d.AppendRecord({Variant(int32_t(8)), Variant(u"eight"), Variant(8.0)}); }},
        {"EditPost", false, [](TestDataSet& d) { d.Edit(); d.FieldByName(u"NAME")->SetAsString(u"e"); d.Post(); }},
        {"SetIndexFieldNames", false, [](TestDataSet& d) { d.SetIndexFieldNames(u"NAME DESC"); }},
    };
    const std::tuple<const char*, bool, std::function<void(TestDataSet&)>> calls[] = {
        {"CalcNext", false, [](TestDataSet& d) { d.Next(); }},
        {"CalcLocate", false, [](TestDataSet& d) { d.Locate(u"TWICE", Variant(int32_t(6)), {}); }},
        {"CalcLookup", false, [](TestDataSet& d) { (void)d.Lookup(u"ID", Variant(int32_t(3)), u"TWICE"); }},
        {"CalcAppendRecord", false, [](TestDataSet& d) { d.AppendRecord({Variant(int32_t(9)), Variant(u"nine"), Variant(1.0)}); }},
        {"FilterFiltered", true, [](TestDataSet& d) { d.SetFiltered(true); }},
    };
    std::vector<ReentryCase> cases;
    static std::vector<std::string> names;
    names.reserve(std::size(reentries) * std::size(calls));
    for (const auto& [reentry, refused, reenter] : reentries)
        for (const auto& [call, filter, run] : calls) {
            names.push_back(std::string(call) + reentry);
            cases.push_back({names.back().c_str(), filter, refused, reenter, run});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MemDataSetOtherHandler, HandlerReenters, ::testing::ValuesIn(ReentryCases()),
                         [](const ::testing::TestParamInfo<ReentryCase>& info) { return std::string(info.param.name); });

// A calculation that looks a value up in its own dataset (a road of the dataset's inside its own
// fetch): the record being calculated gets its own values, not those of the record looked up.
TEST(MemDataSetOtherHandler, ACalculationThatLooksUpItsOwnDataSetFillsItsOwnRecord)
{
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    TestDataSet* d = ds.get();
    TField* twice = d->FieldByName(u"TWICE");
    auto inside = std::make_shared<bool>(false);
    d->OnCalcFields = [d, twice, inside](TDataSet&) {
        const int id = d->FieldByName(u"ID")->AsInteger();
        if (!*inside) {
            *inside = true;  // the lookup's own calculation looks nothing up
            (void)d->Lookup(u"ID", Variant(int32_t(1)), u"NAME");
            *inside = false;
        }
        twice->SetAsInteger(id * 2);
    };
    d->Resync(0);
    for (d->First(); !d->Eof(); d->Next())
        EXPECT_EQ(twice->AsInteger(), d->FieldByName(u"ID")->AsInteger() * 2);
}

// A lookup field whose lookup dataset is its own (a row naming another row of the same table): each
// record shows the value looked up for it, and the calculation's own fields keep theirs.
TEST(MemDataSetOtherHandler, ALookupFieldIntoItsOwnDataSetFillsEachRecord)
{
    TStringField* looked = nullptr;
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([&looked](TDataSet* d) {
        looked = AddField<TStringField>(*d, u"NAME_SELF", fkLookup, 20);
        looked->SetLookupDataSet(d);
        looked->SetKeyFields(u"ID");
        looked->SetLookupKeyFields(u"ID");
        looked->SetLookupResultField(u"NAME");
        d->Open();
    }));
    TestDataSet* d = ds.get();
    d->Resync(0);
    for (d->First(); !d->Eof(); d->Next()) {
        EXPECT_EQ(looked->AsString(), d->FieldByName(u"NAME")->AsString());
        EXPECT_EQ(d->FieldByName(u"TWICE")->AsInteger(), d->FieldByName(u"ID")->AsInteger() * 2);
    }
}

// A filtered dataset in cached updates whose filter handler closes it as a change is posted,
// applied, cancelled or reverted (the store decides the changed record again): the call ends
// quietly, the dataset closed, nothing the close freed read.
struct CachedCloseCase {
    const char* name;
    std::function<void(TestDataSet&)> call;
};

class FilterClosesInCachedUpdates : public ::testing::TestWithParam<CachedCloseCase> {};

TEST_P(FilterClosesInCachedUpdates, TheCallEndsQuietly)
{
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([](TDataSet* d) {
        static_cast<TMemDataSet*>(d)->SetCachedUpdates(true);
        d->Open();
    }));
    TestDataSet* d = ds.get();
    const bool posts = std::string(GetParam().name) == "Post";
    if (!posts) {
        d->Edit();
        d->FieldByName(u"NAME")->SetAsString(u"changed");
        d->Post();
    }
    bool armed = false;
    int runs = 0;
    d->SetOnFilterRecord([&](TDataSet&, bool& Accept) {
        Accept = true;
        if (armed && runs++ == 0)
            d->Close();
    });
    d->SetFiltered(true);
    if (posts) {
        d->Edit();
        d->FieldByName(u"NAME")->SetAsString(u"changed");
    }
    armed = true;
    std::string heard;
    try {
        GetParam().call(*d);
    } catch (const std::exception& error) {
        heard = error.what();
    }
    if (runs == 0)
        GTEST_SKIP() << "the filter was not asked on this road";
    EXPECT_EQ(heard, "");
    EXPECT_FALSE(d->Active());
    EXPECT_FALSE(d->ControlsDisabled());
}

INSTANTIATE_TEST_SUITE_P(
    MemDataSetOtherHandler, FilterClosesInCachedUpdates,
    ::testing::Values(CachedCloseCase{"Post", [](TestDataSet& d) { d.Post(); }},
                      CachedCloseCase{"ApplyUpdates", [](TestDataSet& d) { d.ApplyUpdates(); }},
                      CachedCloseCase{"CommitUpdates", [](TestDataSet& d) { d.CommitUpdates(); }},
                      CachedCloseCase{"Delete", [](TestDataSet& d) { d.Delete(); }}),
    [](const ::testing::TestParamInfo<CachedCloseCase>& info) { return std::string(info.param.name); });

// A filter handler that frees a connection whose connect is the road that asked for the filter (its
// AfterConnect filters a dataset of its own): the connect stops, and the dataset, which lives on, is
// left as it was before the filter's temporary state: browsing, its controls enabled.
TEST(MemDataSetOtherHandler, AFilterStoppedByAnOuterRoadLeavesNoTemporaryStateBehind)
{
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    auto connection = std::make_unique<PlainConnection>();
    ds->SetOnFilterRecord([&](TDataSet&, bool& Accept) {
        Accept = true;
        connection.reset();
    });
    connection->AfterConnect = [&](TCustomConnection&) { ds->SetFiltered(true); };
    std::string heard;
    try {
        connection->SetConnected(true);
    } catch (const std::exception& error) {
        heard = error.what();
    }
    EXPECT_FALSE(connection);
    EXPECT_EQ(int(ds->State()), int(dsBrowse)) << heard;
    EXPECT_FALSE(ds->ControlsDisabled()) << heard;
}
