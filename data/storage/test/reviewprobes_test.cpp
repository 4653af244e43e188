// Probes of the store's failure roads: a filter walk that stops part-way, an added record whose
// store fails before or after the put, and a search whose filter is put on for the search only.
#include "data/storage/memdata.h"
#include "data/storage/test/error_of.h"
#include "data/storage/test/memds_sweepdataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

struct Walk {
    std::vector<int> ids;
    std::vector<int> badNumbers;  // places whose RecNo differs
};

Walk WalkOf(TDataSet& d)
{
    Walk walk;
    int place = 0;
    for (d.First(); !d.Eof(); d.Next()) {
        ++place;
        walk.ids.push_back(d.FieldByName(u"ID")->AsInteger());
        if (d.RecNo() != place)
            walk.badNumbers.push_back(place);
    }
    return walk;
}

// X with rows 1..40 (named "n<ID>").
std::unique_ptr<TestDataSet> FortyRows()
{
    std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    for (int id = 4; id <= 40; ++id)
        x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id)), Variant(1.0)});
    return x;
}

// Y1's AfterPost runs Call on X; X's filter handler frees Y1 at its first decision after arming, so
// X's call is stopped by the outer road.
void StopOuterRoad(TestDataSet& x, const std::function<void(TestDataSet&)>& call,
                   const std::function<bool(TDataSet&)>& accept)
{
    // The handler outlives this call (the probes walk X with it): what it reads is its own.
    struct State {
        TestDataSet* y1 = nullptr;
        bool armed = false;
    };
    auto state = std::make_shared<State>();
    state->y1 = NewSweepDataSet([](TDataSet* d) { d->Open(); });
    x.SetOnFilterRecord([state, accept](TDataSet& d, bool& Accept) {
        Accept = accept(d);
        if (state->armed && state->y1)
            delete std::exchange(state->y1, nullptr);
    });
    TestDataSet* const xs = &x;
    TestDataSet* const y1 = state->y1;
    y1->AfterPost = [xs, call](TDataSet&) { call(*xs); };
    y1->Edit();
    y1->FieldByName(u"NAME")->SetAsString(u"y");
    state->armed = true;
    ErrorOf<core::Exception>([&] { y1->Post(); });
    EXPECT_EQ(state->y1, nullptr);
    delete std::exchange(state->y1, nullptr);
}

// A store of one integer column, driven directly.
class IntStore : public TMemData {
public:
    IntStore()
    {
        InitFields();
        Open();
    }
    ~IntStore() override { Close(); }
    void Add(int32_t value)
    {
        void* buffer = AllocRecBuf();
        InitRecord(buffer);
        PutField(1, buffer, &value);
        AppendRecord(buffer);
        FreeRecBuf(buffer);
    }
    int32_t ValueOf(void* buffer)
    {
        int32_t value = -1;
        bool blank = false;
        GetField(1, buffer, &value, blank);
        return value;
    }
    int32_t Value()
    {
        void* buffer = AllocRecBuf();
        GetRecord(buffer);
        int32_t value = -1;
        bool blank = false;
        GetField(1, buffer, &value, blank);
        FreeRecBuf(buffer);
        return value;
    }
    std::vector<int32_t> Walk()
    {
        std::vector<int32_t> values;
        SetToBegin();
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            values.push_back(Value());
        return values;
    }

protected:
    void DoInitFields() override
    {
        auto desc = CreateFieldDesc();
        desc->Name = desc->ActualName = u"N";
        desc->DataType = dtInt32;
        desc->Size = 4;
        Fields().Add(std::move(desc));
    }
};

} // namespace

// X's filter text is "ID > 20" (sorted by NAME in one row of the table); its handler accepts every row
// but frees Y1 at its first decision, so the walk that Y1's AfterPost starts (SetFiltered) stops at
// the first row. The rows the text hides were never shown before the stop; the walk after it shows
// only rows the text accepts, and the count agrees.
TEST(ReviewProbesStore, RowsTheFilterTextHidesStayHiddenAfterAStoppedWalk)
{
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted by NAME" : "unsorted");
        std::unique_ptr<TestDataSet> x = FortyRows();
        if (sorted)
            x->SetIndexFieldNames(u"NAME");
        x->SetFilter(u"ID > 20");
        StopOuterRoad(*x, [](TestDataSet& d) { d.SetFiltered(true); }, [](TDataSet&) { return true; });
        ASSERT_TRUE(x->Filtered());
        const Walk walk = WalkOf(*x);
        std::vector<int> hiddenShown;
        for (const int id : walk.ids)
            if (id <= 20)
                hiddenShown.push_back(id);
        EXPECT_EQ(hiddenShown, std::vector<int>()) << "rows the filter text hides are shown";
        EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        x->SetOnFilterRecord(nullptr);
        x->Close();
    }
}

// A store whose master/detail filter keeps the even values and whose own filter raises once, at its
// first decision: the walk that raised leaves the odd values shown, which no filter accepts.
TEST(ReviewProbesStore, RowsTheMasterDetailFilterHidesStayHiddenAfterAFilterRaised)
{
    IntStore store;
    for (int32_t v = 1; v <= 10; ++v)
        store.Add(v);
    bool raised = false;
    store.FilterMDFunc = [&store](void* buffer) { return store.ValueOf(buffer) % 2 == 0; };
    store.FilterFunc = [&raised](void*) {
        if (!raised) {
            raised = true;
            throw core::Exception(u"once");
        }
        return true;
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { store.FilterUpdated(); }), u"once");
    const std::vector<int32_t> walk = store.Walk();
    EXPECT_EQ(walk, std::vector<int32_t>({2, 4, 6, 8, 10}));
    EXPECT_EQ(store.GetRecordCount(), int(walk.size()));
}

// X's handler hides the multiples of 3; its calculation raises its own error once, on ID 5, while the
// walk that SetFiltered starts asks the filter (which sees the calculated field). Afterwards a walk
// shows the multiples of 3 from 6 on, which the filter hides (and which were asked again before the
// walk's failure road showed them), with Filtered() true.
TEST(ReviewProbesStore, ACalculationsOwnErrorInAFilterWalkLeavesTheRowsTheFilterHidesShown)
{
    std::unique_ptr<TestDataSet> x = FortyRows();
    bool raised = false;
    bool armed = false;
    TestDataSet* const xs = x.get();
    auto* twice = x->FieldByName(u"TWICE");
    x->OnCalcFields = [&raised, &armed, xs, twice](TDataSet&) {
        const int id = xs->FieldByName(u"ID")->AsInteger();
        if (armed && id == 5 && !raised) {
            raised = true;
            throw core::Exception(u"own");
        }
        twice->SetAsInteger(id * 2);
    };
    x->SetOnFilterRecord([](TDataSet& d, bool& Accept) { Accept = d.FieldByName(u"TWICE")->AsInteger() % 3 != 0; });
    armed = true;
    const String heard = ErrorOf<core::Exception>([&] { x->SetFiltered(true); });
    EXPECT_TRUE(raised);
    const Walk walk = WalkOf(*x);
    std::vector<int> hiddenShown;
    for (const int id : walk.ids)
        if (id % 3 == 0)
            hiddenShown.push_back(id);
    EXPECT_TRUE(x->Filtered());
    EXPECT_EQ(hiddenShown, std::vector<int>()) << "rows the filter hides are shown; SetFiltered: " << core::ToUtf8(heard);
    EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
    EXPECT_EQ(walk.badNumbers, std::vector<int>());
    x->SetOnFilterRecord(nullptr);
    x->Close();
}

// An added record (AppendRecord, InsertRecord) or an insert's post whose failure comes before the
// store (a value that does not convert, or a handler of the add that raises): the caller hears it,
// nothing is stored, the controls are enabled, and the next add succeeds with the controls enabled.
TEST(ReviewProbesStore, AnAddThatFailsBeforeTheStoreLeavesTheControlsEnabled)
{
    enum class Failure { Conversion, OnNewRecord, AfterInsert, BeforePost };
    const char* names[] = {"conversion", "OnNewRecord", "AfterInsert", "BeforePost"};
    for (const Failure failure : {Failure::Conversion, Failure::OnNewRecord, Failure::AfterInsert, Failure::BeforePost})
        for (const int road : {0, 1, 2}) {  // AppendRecord, InsertRecord, Append and Post
            SCOPED_TRACE(std::string(names[int(failure)]) + ", road " + std::to_string(road));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
            bool armed = true;
            const auto raise = [&armed](TDataSet&) {
                if (armed)
                    throw core::Exception(u"refused");
            };
            if (failure == Failure::OnNewRecord)
                x->OnNewRecord = raise;
            if (failure == Failure::AfterInsert)
                x->AfterInsert = raise;
            if (failure == Failure::BeforePost)
                x->BeforePost = raise;
            const Variant id = failure == Failure::Conversion ? Variant(u"not a number") : Variant(int32_t(7));
            const String heard = ErrorOf<core::Exception>([&] {
                if (road == 0)
                    x->AppendRecord({id, Variant(u"x")});
                else if (road == 1)
                    x->InsertRecord({id, Variant(u"x")});
                else {
                    x->Append();
                    x->FieldByName(u"ID")->SetAsVariant(id);
                    x->FieldByName(u"NAME")->SetAsString(u"x");
                    x->Post();
                }
            });
            EXPECT_NE(heard, u"no exception");
            EXPECT_FALSE(x->ControlsDisabled()) << "after the failure";
            if (x->State() != dsBrowse)
                x->Cancel();
            EXPECT_EQ(x->RecordCount(), 3);
            armed = false;
            x->AppendRecord({Variant(int32_t(8)), Variant(u"z")});
            EXPECT_FALSE(x->ControlsDisabled()) << "after the next add";
            EXPECT_EQ(x->RecordCount(), 4);
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 8);
            x->Close();
        }
}

// X is unfiltered and shows ID 2; Y1's AfterPost searches X (FindFirst, FindLast, FindNext) with a
// filter handler that accepts ID 3 only and frees Y1 at its first decision: the search is stopped.
// X is still unfiltered, shows the record the store is at, and moves on from it to its neighbours.
TEST(ReviewProbesStore, ASearchStoppedByAnOuterRoadShowsTheStoresRecord)
{
    const char* names[] = {"FindFirst", "FindLast", "FindNext", "FindPrior"};
    for (const int search : {0, 1, 2, 3}) {
        SCOPED_TRACE(names[search]);
        std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
        StopOuterRoad(
            *x,
            [search](TestDataSet& d) {
                switch (search) {
                case 0: d.FindFirst(); break;
                case 1: d.FindLast(); break;
                case 2: d.FindNext(); break;
                case 3: d.FindPrior(); break;
                }
            },
            [](TDataSet& d) { return d.FieldByName(u"ID")->AsInteger() == 3; });
        EXPECT_FALSE(x->Filtered());
        const int shown = x->FieldByName(u"ID")->AsInteger();
        const int number = x->RecNo();
        EXPECT_EQ(number, shown) << "RecNo is not the shown record's place";
        x->Next();
        if (shown < 3) {
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), shown + 1) << "shown " << shown;
        }
        x->SetOnFilterRecord(nullptr);
        const Walk walk = WalkOf(*x);
        EXPECT_EQ(walk.ids, std::vector<int>({1, 2, 3}));
        EXPECT_EQ(x->RecordCount(), 3);
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        x->Close();
    }
}

// Y's AfterPost adds a record to X (AppendRecord, InsertRecord); X's OnNewRecord, AfterInsert or
// BeforePost frees Y, so the add is stopped by the outer road before the store. X is left browsing
// its three rows with its controls enabled, and its next add succeeds with them enabled.
TEST(ReviewProbesStore, AnAddStoppedByAnOuterRoadBeforeTheStoreLeavesTheControlsEnabled)
{
    const char* names[] = {"OnNewRecord", "AfterInsert", "BeforePost"};
    for (const int where : {0, 1, 2})
        for (const bool append : {true, false}) {
            SCOPED_TRACE(std::string(names[where]) + (append ? ", AppendRecord" : ", InsertRecord"));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
            auto y = std::make_shared<TestDataSet*>(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
            const auto frees = [y](TDataSet&) { delete std::exchange(*y, nullptr); };
            (where == 0 ? x->OnNewRecord : where == 1 ? x->AfterInsert : x->BeforePost) = frees;
            TestDataSet* const xs = x.get();
            (*y)->AfterPost = [xs, append](TDataSet&) {
                const std::vector<Variant> values{Variant(int32_t(7)), Variant(u"x")};
                append ? xs->AppendRecord(values) : xs->InsertRecord(values);
            };
            TestDataSet* const y1 = *y;
            y1->Edit();
            y1->FieldByName(u"NAME")->SetAsString(u"y");
            const String heard = ErrorOf<core::Exception>([&] { y1->Post(); });
            ASSERT_EQ(*y, nullptr);
            EXPECT_FALSE(x->ControlsDisabled()) << core::ToUtf8(heard);
            EXPECT_EQ(int(x->State()), int(dsBrowse));
            (where == 0 ? x->OnNewRecord : where == 1 ? x->AfterInsert : x->BeforePost) = nullptr;
            const Walk walk = WalkOf(*x);
            EXPECT_EQ(walk.ids.size(), 3u) << "rows: " << ::testing::PrintToString(walk.ids);
            EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
            x->AppendRecord({Variant(int32_t(8)), Variant(u"z")});
            EXPECT_FALSE(x->ControlsDisabled()) << "after the next add";
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 8);
            x->Close();
        }
}

// X shows ID 5; Y1's AfterPost turns X's filter on (it hides the multiples of 5); the handler frees
// Y1 when it decides on ID 6, after it hid ID 5. The record X shows right after the stop is one the
// store shows, its RecNo its place, and Next goes to the row after it.
TEST(ReviewProbesStore, AFilterWalkStoppedByAnOuterRoadShowsARecordTheStoreShows)
{
    std::unique_ptr<TestDataSet> x = FortyRows();
    ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(5)), {}));
    auto state = std::make_shared<std::pair<TestDataSet*, bool>>(NewSweepDataSet([](TDataSet* d) { d->Open(); }), false);
    x->SetOnFilterRecord([state](TDataSet& d, bool& Accept) {
        const int id = d.FieldByName(u"ID")->AsInteger();
        Accept = id % 5 != 0;
        if (state->second && id == 6 && state->first)
            delete std::exchange(state->first, nullptr);
    });
    TestDataSet* const xs = x.get();
    TestDataSet* const y1 = state->first;
    y1->AfterPost = [xs](TDataSet&) { xs->SetFiltered(true); };
    y1->Edit();
    y1->FieldByName(u"NAME")->SetAsString(u"y");
    state->second = true;
    const String heard = ErrorOf<core::Exception>([&] { y1->Post(); });
    ASSERT_EQ(state->first, nullptr);
    ASSERT_TRUE(x->Filtered());
    const int shown = x->FieldByName(u"ID")->AsInteger();
    const int number = x->RecNo();
    EXPECT_NE(shown % 5, 0) << "X shows ID " << shown << ", which the filter hid; RecNo " << number << "; "
                            << core::ToUtf8(heard);
    x->Next();
    const int next = x->FieldByName(u"ID")->AsInteger();
    EXPECT_EQ(next, shown + 1 + ((shown + 1) % 5 == 0 ? 1 : 0)) << "from " << shown;
    const Walk walk = WalkOf(*x);
    EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
    EXPECT_EQ(walk.badNumbers, std::vector<int>());
    x->SetOnFilterRecord(nullptr);
    x->Close();
}

// X is filtered (its handler reads the calculated field, so the store calculates the record it
// decides on); X's calculation raises its own error once, on the record being stored (NAME "x"):
// posted (inserted, appended, edited) or added whole (InsertRecord, AppendRecord), sorted or not,
// cached or not. Whatever X's caller hears, the record is stored at most once, the count and the
// numbers are a walk's, the record X shows is the one the store is at, and a cached change is pending
// exactly when the record is there.
TEST(ReviewProbesStore, ACalculationErrorOnTheStoredRecordNeverDoublesOrLosesIt)
{
    const char* names[] = {"Insert", "Append", "Edit", "InsertRecord", "AppendRecord"};
    for (const int road : {0, 1, 2, 3, 4})
        for (const bool sorted : {false, true})
            for (const bool cached : {false, true}) {
                SCOPED_TRACE(std::string(names[road]) + (sorted ? ", sorted" : "") + (cached ? ", cached" : ""));
                std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                    static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                    d->Open();
                }));
                if (cached)
                    x->CommitUpdates();
                if (sorted)
                    x->SetIndexFieldNames(u"NAME");
                TestDataSet* const xs = x.get();
                auto* twice = x->FieldByName(u"TWICE");
                bool raise = true;
                x->OnCalcFields = [&raise, xs, twice](TDataSet&) {
                    if (raise && xs->State() != dsInsert && xs->State() != dsEdit &&
                        xs->FieldByName(u"NAME")->AsString() == u"x") {
                        raise = false;
                        throw core::Exception(u"calculation refused");
                    }
                    twice->SetAsInteger(xs->FieldByName(u"ID")->AsInteger() * 2);
                };
                x->SetOnFilterRecord([](TDataSet& d, bool& Accept) { Accept = d.FieldByName(u"TWICE")->AsInteger() >= 0; });
                x->SetFiltered(true);
                ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                const std::vector<Variant> values{Variant(int32_t(7)), Variant(u"x")};
                const String heard = ErrorOf<core::Exception>([&] {
                    if (road == 3)
                        x->InsertRecord(values);
                    else if (road == 4)
                        x->AppendRecord(values);
                    else {
                        if (road == 2)
                            x->Edit();
                        else {
                            road == 0 ? x->Insert() : x->Append();
                            x->FieldByName(u"ID")->SetAsInteger(7);
                        }
                        x->FieldByName(u"NAME")->SetAsString(u"x");
                        x->Post();
                    }
                });
                EXPECT_FALSE(raise) << "the calculation was not asked on the stored record";
                EXPECT_FALSE(x->ControlsDisabled());
                if (x->State() != dsBrowse)
                    x->Cancel();
                const int shown = x->FieldByName(u"ID")->AsInteger();
                const int number = x->RecNo();
                const Walk walk = WalkOf(*x);
                std::vector<int> sortedIds = walk.ids;
                std::sort(sortedIds.begin(), sortedIds.end());
                EXPECT_TRUE(std::adjacent_find(sortedIds.begin(), sortedIds.end()) == sortedIds.end())
                    << ::testing::PrintToString(walk.ids) << "; heard " << core::ToUtf8(heard);
                EXPECT_EQ(x->RecordCount(), int(walk.ids.size())) << core::ToUtf8(heard);
                EXPECT_EQ(walk.badNumbers, std::vector<int>());
                ASSERT_GE(number, 1);
                ASSERT_LE(number, int(walk.ids.size()));
                EXPECT_EQ(walk.ids[size_t(number - 1)], shown) << "RecNo " << number << "; " << core::ToUtf8(heard);
                const bool has7 = std::find(walk.ids.begin(), walk.ids.end(), 7) != walk.ids.end();
                if (road != 2) {
                    if (cached) {
                        EXPECT_EQ(x->UpdatesPending(), has7) << core::ToUtf8(heard);
                    }
                    if (!has7) {
                        EXPECT_NE(heard, u"no exception") << "the record is lost and success reported";
                    }
                } else {
                    EXPECT_EQ(walk.ids.size(), 3u);
                }
                x->SetOnFilterRecord(nullptr);
                x->Close();
            }
}

// Y's AfterPost adds ID 0 or ID 9 to X (InsertRecord, AppendRecord, or Insert and Post), X sorted by
// ID or not; X's filter accepts that record or hides it, and (in the rows "stop") frees Y when it
// decides on it once it is stored, so X's add ends as written. X browses a record the store shows
// (the added one, at its place, when accepted), its RecNo is its place in a walk, the count is the
// walk's and the record is there once.
TEST(ReviewProbesStore, AnAddOfARecordTheFilterHidesOrAcceptsShowsWhatTheStoreShows)
{
    const char* names[] = {"InsertRecord", "AppendRecord", "Insert and Post"};
    for (const int road : {0, 1, 2})
        for (const int id : {0, 9})
            for (const bool hidden : {false, true})
            for (const bool stop : {true, false})
            for (const bool sorted : {true, false}) {
                SCOPED_TRACE(std::string(names[road]) + ", ID " + std::to_string(id) + (hidden ? ", hidden" : "") +
                             (stop ? "" : ", no stop") + (sorted ? "" : ", unsorted"));
                std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
                if (sorted)
                    x->SetIndexFieldNames(u"ID");
                auto y = std::make_shared<TestDataSet*>(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
                x->SetOnFilterRecord([y, hidden, stop](TDataSet& d, bool& Accept) {
                    const bool added = d.FieldByName(u"NAME")->AsString() == u"x";
                    Accept = !(added && hidden);
                    if (stop && added && *y)
                        delete std::exchange(*y, nullptr);
                });
                x->SetFiltered(true);
                ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                TestDataSet* const xs = x.get();
                (*y)->AfterPost = [xs, road, id](TDataSet&) {
                    const std::vector<Variant> values{Variant(int32_t(id)), Variant(u"x")};
                    if (road == 0)
                        xs->InsertRecord(values);
                    else if (road == 1)
                        xs->AppendRecord(values);
                    else {
                        xs->Insert();
                        xs->FieldByName(u"ID")->SetAsInteger(id);
                        xs->FieldByName(u"NAME")->SetAsString(u"x");
                        xs->Post();
                    }
                };
                TestDataSet* const y1 = *y;
                y1->Edit();
                y1->FieldByName(u"NAME")->SetAsString(u"y");
                const String heard = ErrorOf<core::Exception>([&] { y1->Post(); });
                EXPECT_EQ(*y == nullptr, stop);
                delete std::exchange(*y, nullptr);
                EXPECT_EQ(int(x->State()), int(dsBrowse)) << core::ToUtf8(heard);
                if (x->State() != dsBrowse)
                    x->Cancel();
                EXPECT_FALSE(x->ControlsDisabled());
                const int shown = x->FieldByName(u"ID")->AsInteger();
                const int number = x->RecNo();
                if (!hidden) {
                    EXPECT_EQ(shown, id);
                }
                x->SetOnFilterRecord([hidden](TDataSet& d, bool& Accept) {
                    Accept = !(hidden && d.FieldByName(u"NAME")->AsString() == u"x");
                });
                const Walk walk = WalkOf(*x);
                // Unsorted, the record goes before ID 2 (InsertRecord, Insert) or at the end.
                const bool before2 = !sorted && road != 1;
                const std::vector<int> expected = hidden ? std::vector<int>({1, 2, 3})
                                                  : before2 ? std::vector<int>({1, id, 2, 3})
                                                  : sorted && id == 0 ? std::vector<int>({0, 1, 2, 3})
                                                            : std::vector<int>({1, 2, 3, id});
                EXPECT_EQ(walk.ids, expected);
                EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
                EXPECT_EQ(walk.badNumbers, std::vector<int>());
                const bool inWalk = number >= 1 && number <= int(walk.ids.size());
                EXPECT_TRUE(inWalk && walk.ids[size_t(number - 1)] == shown)
                    << "X showed ID " << shown << " at RecNo " << number << "; heard " << core::ToUtf8(heard);
                x->SetOnFilterRecord(nullptr);
                x->Close();
            }
}

// X's OnNewRecord, AfterInsert or BeforePost closes X during an added record (AppendRecord,
// InsertRecord): the add ends quietly with X closed and its controls enabled; X opens again and its
// next add succeeds with the controls enabled.
TEST(ReviewProbesStore, AnAddWhoseHandlerClosesTheDataSetLeavesTheControlsEnabled)
{
    const char* names[] = {"OnNewRecord", "AfterInsert", "BeforePost"};
    for (const int where : {0, 1, 2})
        for (const bool append : {true, false}) {
            SCOPED_TRACE(std::string(names[where]) + (append ? ", AppendRecord" : ", InsertRecord"));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
            const auto closes = [](TDataSet& d) { d.Close(); };
            (where == 0 ? x->OnNewRecord : where == 1 ? x->AfterInsert : x->BeforePost) = closes;
            const std::vector<Variant> values{Variant(int32_t(7)), Variant(u"x")};
            const String heard = ErrorOf<core::Exception>([&] { append ? x->AppendRecord(values) : x->InsertRecord(values); });
            EXPECT_FALSE(x->Active()) << core::ToUtf8(heard);
            EXPECT_FALSE(x->ControlsDisabled()) << core::ToUtf8(heard);
            (where == 0 ? x->OnNewRecord : where == 1 ? x->AfterInsert : x->BeforePost) = nullptr;
            x->Open();
            x->AppendRecord({Variant(int32_t(8)), Variant(u"z")});
            EXPECT_FALSE(x->ControlsDisabled()) << "after the next add";
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 8);
            x->Close();
        }
}
