// Handlers of the in-memory dataset on roads nested in another road: a lookup dataset whose handler
// frees the dataset that asked; a calculation or filter handler that drops, takes back or sorts the
// records of its own dataset while the store walks them (refused); a filter handler that closes the
// dataset at each point of a post or an add of a memo; handlers of an apply, a field's validation or
// a new record that free the dataset of the road that ran them. Nothing freed is read and nothing is
// left behind.
#include "data/storage/test/memds_sweepdataset.h"

#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

// A has a lookup field into B. B's OnCalcFields, run by B's Lookup inside A's fetch, frees A: A's
// fetch stops, and B, which lives on, is left browsing, its controls enabled, refreshable.
TEST(MemDataSetNestedRoads, ALookupDataSetWhoseHandlerFreesTheAskingDataSetIsLeftBrowsing)
{
    std::unique_ptr<TestDataSet> b(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    TestDataSet* a = NewSweepDataSet([&b](TDataSet* d) {
        auto* looked = AddField<TStringField>(*d, u"NAME_B", fkLookup, 20);
        looked->SetLookupDataSet(b.get());
        looked->SetKeyFields(u"ID");
        looked->SetLookupKeyFields(u"ID");
        looked->SetLookupResultField(u"NAME");
        d->Open();
    });
    int runs = 0;
    b->OnCalcFields = [&a, &runs](TDataSet&) {
        if (runs++ == 0)
            delete std::exchange(a, nullptr);
    };
    try {
        a->Next();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "heard: " << error.what();
    }
    ASSERT_EQ(a, nullptr);
    b->OnCalcFields = nullptr;
    EXPECT_EQ(int(b->State()), int(dsBrowse));
    EXPECT_FALSE(b->ControlsDisabled());
    EXPECT_NO_THROW(b->Refresh());
}

// A cached dataset whose rows are all inserted and not applied: a calculation or filter handler
// asks for a call that would drop, take back or move those rows while a walk of the store (the
// filter's) or a read of a record (a search's calculation) holds one of them. The call is refused,
// the handler hears why, and every row stays.
struct TakeBackCase {
    const char* name;
    bool filter;  // else OnCalcFields
    int at;       // the handler's call that re-enters (0: the first)
    std::function<void(TestDataSet&)> reenter;
    std::function<void(TestDataSet&)> call;
    const char* refused;  // the verb of the refusal's text
    bool cached = true;
};

class TakesBackUnderAWalk : public ::testing::TestWithParam<TakeBackCase> {};

TEST_P(TakesBackUnderAWalk, NothingDroppedIsRead)
{
    const TakeBackCase& c = GetParam();
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([&c](TDataSet* d) {
        static_cast<TMemDataSet*>(d)->SetCachedUpdates(c.cached);
        d->Open();
    }));
    TestDataSet* d = ds.get();
    int calls = 0;
    std::string reentryHeard;
    const auto step = [&] {
        if (calls++ != c.at)
            return;
        try {
            c.reenter(*d);
        } catch (const std::exception& error) {
            reentryHeard = error.what();
            throw;
        }
    };
    if (c.filter)
        d->SetOnFilterRecord([&](TDataSet&, bool& Accept) {
            Accept = true;
            step();
        });
    else
        d->OnCalcFields = [&](TDataSet&) { step(); };
    std::string heard;
    try {
        c.call(*d);
    } catch (const std::exception& error) {
        heard = error.what();
    }
    EXPECT_GT(calls, c.at) << heard;
    EXPECT_EQ(reentryHeard,
              std::string("Cannot ") + c.refused + " a dataset while it calculates, filters or reads a record");
    d->OnCalcFields = nullptr;
    d->SetOnFilterRecord(nullptr);
    ASSERT_TRUE(d->Active()) << heard;
    EXPECT_EQ(int(d->State()), int(dsBrowse)) << heard;
    EXPECT_FALSE(d->ControlsDisabled()) << heard;
    int rows = 0;
    for (d->First(); !d->Eof(); d->Next())
        ++rows;
    EXPECT_EQ(rows, 3) << heard;
    EXPECT_EQ(d->RecordCount(), 3) << heard;
    if (c.cached) {
        EXPECT_TRUE(d->UpdatesPending()) << heard;
    }
}

INSTANTIATE_TEST_SUITE_P(
    MemDataSetNestedRoads, TakesBackUnderAWalk,
    ::testing::Values(
        TakeBackCase{"FilterCancelUpdates", true, 1, [](TestDataSet& d) { d.CancelUpdates(); },
                     [](TestDataSet& d) { d.SetFiltered(true); }, "cancel the cached updates of"},
        TakeBackCase{"CalcLocateCancelUpdates", false, 1, [](TestDataSet& d) { d.CancelUpdates(); },
                     [](TestDataSet& d) { d.Locate(u"TWICE", Variant(int32_t(6)), {}); },
                     "cancel the cached updates of"},
        TakeBackCase{"CalcLookupCancelUpdates", false, 0, [](TestDataSet& d) { d.CancelUpdates(); },
                     [](TestDataSet& d) { (void)d.Lookup(u"ID", Variant(int32_t(3)), u"TWICE"); },
                     "cancel the cached updates of"},
        TakeBackCase{"FilterRevertRecord", true, 0, [](TestDataSet& d) { d.RevertRecord(); },
                     [](TestDataSet& d) { d.SetFiltered(true); }, "revert a record of"},
        TakeBackCase{"FilterDelete", true, 0, [](TestDataSet& d) { d.Delete(); },
                     [](TestDataSet& d) { d.SetFiltered(true); }, "delete a record of"},
        TakeBackCase{"FilterDeleteNotCached", true, 0, [](TestDataSet& d) { d.Delete(); },
                     [](TestDataSet& d) { d.SetFiltered(true); }, "delete a record of", false},
        TakeBackCase{"CalcLocateRevertRecord", false, 0, [](TestDataSet& d) { d.RevertRecord(); },
                     [](TestDataSet& d) { d.Locate(u"TWICE", Variant(int32_t(6)), {}); }, "revert a record of"},
        TakeBackCase{"FilterCommitUpdates", true, 1, [](TestDataSet& d) { d.CommitUpdates(); },
                     [](TestDataSet& d) { d.SetFiltered(true); }, "apply or commit the cached updates of"},
        TakeBackCase{"FilterSort", true, 1, [](TestDataSet& d) { d.SetIndexFieldNames(u"NAME"); },
                     [](TestDataSet& d) { d.SetFiltered(true); }, "sort"}),
    [](const ::testing::TestParamInfo<TakeBackCase>& info) { return std::string(info.param.name); });

// A filtered dataset whose filter handler closes it at its n-th call during a post of a memo (an
// edit or an insert, cached or not): whichever step the close falls on, each value is freed once.
struct PostCloseCase {
    bool cached;
    bool insert;
    int at;
};

class FilterClosesAtEachStepOfAPost : public ::testing::TestWithParam<PostCloseCase> {};

TEST_P(FilterClosesAtEachStepOfAPost, EachValueIsFreedOnce)
{
    const PostCloseCase& c = GetParam();
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([&c](TDataSet* d) {
        static_cast<TMemDataSet*>(d)->SetCachedUpdates(c.cached);
        d->Open();
    }));
    TestDataSet* d = ds.get();
    d->Edit();
    d->FieldByName(u"MEMO")->SetAsString(u"first memo");
    d->Post();
    bool armed = false;
    int calls = 0;
    d->SetOnFilterRecord([&](TDataSet&, bool& Accept) {
        Accept = true;
        if (armed && ++calls == c.at)
            d->Close();
    });
    d->SetFiltered(true);
    if (c.insert)
        d->Append();
    else
        d->Edit();
    d->FieldByName(u"ID")->SetAsInteger(7);
    d->FieldByName(u"MEMO")->SetAsString(u"a memo long enough to live on the heap");
    armed = true;
    std::string heard;
    try {
        d->Post();
    } catch (const std::exception& error) {
        heard = error.what();
    }
    armed = false;
    if (calls < c.at)
        GTEST_SKIP() << "the filter was asked " << calls << " times";
    EXPECT_FALSE(d->Active()) << heard;
    EXPECT_NO_THROW(d->Open());
}

INSTANTIATE_TEST_SUITE_P(MemDataSetNestedRoads, FilterClosesAtEachStepOfAPost, ::testing::ValuesIn([] {
                             std::vector<PostCloseCase> cases;
                             for (bool cached : {false, true})
                                 for (bool insert : {false, true})
                                     for (int at = 1; at <= (insert ? 1 : 2); ++at)  // an insert asks once
                                         cases.push_back({cached, insert, at});
                             return cases;
                         }()),
                         [](const ::testing::TestParamInfo<PostCloseCase>& info) {
                             const PostCloseCase& c = info.param;
                             return std::string(c.cached ? "Cached" : "Plain") + (c.insert ? "Insert" : "Edit") + "At" +
                                    std::to_string(c.at);
                         });

// A filter handler that looks a value up in its own dataset before deciding (the search asks the
// filter about the records it passes): the decision reads the record being filtered, not the last
// one the search looked at.
TEST(MemDataSetNestedRoads, AFilterThatLooksUpItsOwnDataSetDecidesOnItsOwnRecord)
{
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    TestDataSet* d = ds.get();
    bool inside = false;
    d->SetOnFilterRecord([&](TDataSet&, bool& Accept) {
        if (!inside) {
            inside = true;  // the search's own filter calls look nothing up
            (void)d->Lookup(u"ID", Variant(int32_t(3)), u"NAME");
            inside = false;
        }
        Accept = d->FieldByName(u"ID")->AsInteger() != 2;
    });
    d->SetFiltered(true);
    std::vector<int> shown;
    for (d->First(); !d->Eof(); d->Next())
        shown.push_back(d->FieldByName(u"ID")->AsInteger());
    EXPECT_EQ(shown, (std::vector<int>{1, 3}));
}

// A filtered dataset whose filter handler closes it as an added record (AppendRecord, InsertRecord)
// with a memo is stored: the memo is freed once.
struct AddCloseCase {
    const char* name;
    bool cached;
    bool append;
    bool frees = false;  // else closes
};

class FilterClosesAnAddedRecord : public ::testing::TestWithParam<AddCloseCase> {};

TEST_P(FilterClosesAnAddedRecord, ItsValuesAreFreedOnce)
{
    const AddCloseCase& c = GetParam();
    std::unique_ptr<TestDataSet> ds(NewSweepDataSet([&c](TDataSet* d) {
        static_cast<TMemDataSet*>(d)->SetCachedUpdates(c.cached);
        d->Open();
    }));
    TestDataSet* d = ds.get();
    bool armed = false;
    int calls = 0;
    d->SetOnFilterRecord([&](TDataSet&, bool& Accept) {
        Accept = true;
        if (armed && calls++ == 0) {
            if (c.frees)
                ds.reset();
            else
                d->Close();
        }
    });
    d->SetFiltered(true);
    armed = true;
    const std::vector<Variant> values{Variant(int32_t(7)), Variant(u"seven"), Variant(7.0),
                                      Variant(u"a memo long enough to live on the heap")};
    std::string heard;
    try {
        if (c.append)
            d->AppendRecord(values);
        else
            d->InsertRecord(values);
    } catch (const std::exception& error) {
        heard = error.what();
    }
    EXPECT_EQ(calls, 1) << heard;
    if (c.frees)
        return;
    EXPECT_FALSE(d->Active()) << heard;
    EXPECT_FALSE(d->ControlsDisabled()) << heard;
}

INSTANTIATE_TEST_SUITE_P(MemDataSetNestedRoads, FilterClosesAnAddedRecord,
                         ::testing::Values(AddCloseCase{"PlainAppend", false, true},
                                           AddCloseCase{"PlainInsert", false, false},
                                           AddCloseCase{"CachedAppend", true, true},
                                           AddCloseCase{"PlainAppendFrees", false, true, true}),
                         [](const ::testing::TestParamInfo<AddCloseCase>& info) { return std::string(info.param.name); });

// Y's AfterPost applies X's cached change, and X's OnUpdateRecord applies it and frees Y: Y's post
// stops, and X, which lives on, has its change applied once, nothing pending, and is browsing.
TEST(MemDataSetNestedRoads, AnApplyWhoseHandlerFreesTheCallersDataSetRecordsItsChange)
{
    std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) {
        static_cast<TMemDataSet*>(d)->SetCachedUpdates(true);
        d->Open();
    }));
    x->CommitUpdates();  // the three rows are the store's own
    x->Edit();
    x->FieldByName(u"NAME")->SetAsString(u"changed");
    x->Post();
    ASSERT_TRUE(x->UpdatesPending());
    TestDataSet* y = NewSweepDataSet([](TDataSet* d) { d->Open(); });
    y->AfterPost = [&x](TDataSet&) { x->ApplyUpdates(); };
    int applied = 0;
    x->OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& action) {
        action = uaApplied;
        if (applied++ == 0)
            delete std::exchange(y, nullptr);
    };
    y->Edit();
    y->FieldByName(u"NAME")->SetAsString(u"y");
    std::string heard;
    try {
        y->Post();
    } catch (const std::exception& error) {
        heard = error.what();
    }
    ASSERT_EQ(y, nullptr);
    EXPECT_EQ(heard, "");
    EXPECT_EQ(applied, 1) << heard;
    EXPECT_EQ(int(x->State()), int(dsBrowse)) << heard;
    EXPECT_FALSE(x->ControlsDisabled()) << heard;
    EXPECT_FALSE(x->UpdatesPending()) << heard;
    try {
        x->ApplyUpdates();
        x->CommitUpdates();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "a later apply: " << error.what();
    }
    EXPECT_EQ(applied, 1) << "the change was applied again";
}

// Y's AfterPost writes a field of X, and that field's OnValidate frees Y: Y's post stops, and X's
// field, which lives on, reads its record again, not the value being validated.
TEST(MemDataSetNestedRoads, AValidateHandlerThatFreesTheCallersDataSetLeavesTheFieldReadingItsRecord)
{
    std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    TestDataSet* y = NewSweepDataSet([](TDataSet* d) { d->Open(); });
    TField* name = x->FieldByName(u"NAME");
    y->AfterPost = [&](TDataSet&) {
        x->Edit();
        name->SetAsString(u"validated");
    };
    name->OnValidate = [&](TField&) { delete std::exchange(y, nullptr); };
    y->Edit();
    y->FieldByName(u"NAME")->SetAsString(u"y");
    std::string heard;
    try {
        y->Post();
    } catch (const std::exception& error) {
        heard = error.what();
    }
    ASSERT_EQ(y, nullptr);
    name->OnValidate = nullptr;
    x->Cancel();
    EXPECT_EQ(name->AsString(), u"n1") << heard;
    x->Next();
    EXPECT_EQ(name->AsString(), u"n2") << heard;
}

// Y's AfterPost appends to X, and X's OnNewRecord frees Y: Y's post stops, and X, which lives on,
// is not left in an insert that no call began for the application.
TEST(MemDataSetNestedRoads, ANewRecordHandlerThatFreesTheCallersDataSetLeavesNoInsertBehind)
{
    std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    TestDataSet* y = NewSweepDataSet([](TDataSet* d) { d->Open(); });
    y->AfterPost = [&](TDataSet&) { x->Append(); };
    x->OnNewRecord = [&](TDataSet&) { delete std::exchange(y, nullptr); };
    y->Edit();
    y->FieldByName(u"NAME")->SetAsString(u"y");
    std::string heard;
    try {
        y->Post();
    } catch (const std::exception& error) {
        heard = error.what();
    }
    ASSERT_EQ(y, nullptr);
    x->OnNewRecord = nullptr;
    EXPECT_EQ(int(x->State()), int(dsBrowse)) << heard;
    EXPECT_FALSE(x->ControlsDisabled()) << heard;
    EXPECT_EQ(x->RecordCount(), 3) << heard;
}

// A and B each have a lookup field into the other: every record of each shows the value looked up
// for it, and reading them ends.
TEST(MemDataSetNestedRoads, TwoDataSetsThatLookEachOtherUpShowEachValue)
{
    const auto lookupInto = [](TDataSet& d, const char16_t* name) {
        auto* looked = AddField<TStringField>(d, name, fkLookup, 20);
        looked->SetKeyFields(u"ID");
        looked->SetLookupKeyFields(u"ID");
        looked->SetLookupResultField(u"NAME");
        return looked;
    };
    TStringField* intoA = nullptr;
    std::unique_ptr<TestDataSet> b(NewSweepDataSet([&](TDataSet* d) {
        intoA = lookupInto(*d, u"NAME_A");
        intoA->SetLookupDataSet(d);  // into A once A is there
        d->Open();
    }));
    std::unique_ptr<TestDataSet> a(NewSweepDataSet([&](TDataSet* d) {
        lookupInto(*d, u"NAME_B")->SetLookupDataSet(b.get());
        d->Open();
    }));
    b->Close();
    intoA->SetLookupDataSet(a.get());
    b->Open();
    for (int id = 1; id <= 3; ++id)
        b->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id)), Variant(1.5 * id)});
    for (TestDataSet* d : {a.get(), b.get()}) {
        d->Resync(0);
        const char16_t* other = d == a.get() ? u"NAME_B" : u"NAME_A";
        int rows = 0;
        for (d->First(); !d->Eof(); d->Next(), ++rows)
            EXPECT_EQ(d->FieldByName(other)->AsString(), d->FieldByName(u"NAME")->AsString());
        EXPECT_EQ(rows, 3);
    }
}
