// Probes of the store's roads once a record is stored: a filter decision that fails after the put,
// the added-record road stopped after its record went in, and a deletion whose event handler
// deletes on the same store.
#include "data/storage/memdata.h"
#include "data/storage/test/error_of.h"
#include "data/storage/test/memds_sweepdataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

struct Walk {
    std::vector<int> ids;
    std::vector<int> badNumbers;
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

bool Unique(std::vector<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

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

// A filter handler's own error on the record a post stores (no road stopped): whatever the road
// reports, the record is stored at most once, the count and numbers follow the store, and the
// application's usual answers (post again, or cancel) do not store it twice; a cached insert that
// stays is pending.
TEST(ReviewProbesStore, AFilterErrorOnTheStoredRecordNeverDoublesOrLosesIt)
{
    enum class Road { Insert, Append, Edit, EditKey };
    for (const Road road : {Road::Insert, Road::Append, Road::Edit, Road::EditKey})
        for (const bool sorted : {false, true})
            for (const bool cached : {false, true})
                for (const bool repost : {false, true}) {
                    SCOPED_TRACE("road " + std::to_string(int(road)) + (sorted ? ", sorted" : "") +
                                 (cached ? ", cached" : "") + (repost ? ", post again" : ", cancel"));
                    std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                        static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                        d->Open();
                    }));
                    if (cached)
                        x->CommitUpdates();
                    if (sorted)
                        x->SetIndexFieldNames(u"ID");
                    bool raise = true;
                    x->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
                        Accept = true;
                        if (raise && d.FieldByName(u"NAME")->AsString() == u"x") {
                            raise = false;
                            throw core::Exception(u"filter refused");
                        }
                    });
                    x->SetFiltered(true);
                    if (road != Road::Append) {
                        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                    }
                    const bool edit = road == Road::Edit || road == Road::EditKey;
                    if (edit) {
                        x->Edit();
                        if (road == Road::EditKey)
                            x->FieldByName(u"ID")->SetAsInteger(7);
                    } else {
                        road == Road::Append ? x->Append() : x->Insert();
                        x->FieldByName(u"ID")->SetAsInteger(7);
                    }
                    x->FieldByName(u"NAME")->SetAsString(u"x");
                    // The filter's own error is reported through the application's error report.
                    ErrorOf<core::Exception>([&] { x->Post(); });
                    if (x->State() != dsBrowse) {
                        if (repost)
                            x->Post();
                        else
                            x->Cancel();
                    }
                    const Walk walk = WalkOf(*x);
                    EXPECT_TRUE(Unique(walk.ids)) << ::testing::PrintToString(walk.ids);
                    EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
                    EXPECT_EQ(walk.badNumbers, std::vector<int>());
                    if (sorted) {
                        EXPECT_TRUE(std::is_sorted(walk.ids.begin(), walk.ids.end())) << ::testing::PrintToString(walk.ids);
                    }
                    const bool has7 = std::find(walk.ids.begin(), walk.ids.end(), 7) != walk.ids.end();
                    if (edit) {
                        EXPECT_EQ(walk.ids.size(), 3u);
                    } else if (cached) {
                        EXPECT_EQ(x->UpdatesPending(), has7);
                    }
                    if (cached && has7 && !edit) {
                        // The insert is in the cache once: cancelling the cache takes it away.
                        x->CancelUpdates();
                        EXPECT_EQ(WalkOf(*x).ids.size(), 3u);
                    }
                    x->SetOnFilterRecord(nullptr);
                    x->Close();
                }
}

// The deletion event's handler (the statement of a deletion) deletes on the same store: the record
// being deleted itself, or another one, or the same and then adds a row that takes the freed item.
// Each deletion takes exactly its record.
TEST(ReviewProbesStore, ADeletionWhoseHandlerDeletesOnTheSameStoreTakesEachRecordOnce)
{
    enum class Inner { Same, Other, SameThenAdd, OtherThenAdd, AddOnly };
    for (const Inner inner : {Inner::Same, Inner::Other, Inner::SameThenAdd, Inner::OtherThenAdd, Inner::AddOnly}) {
        SCOPED_TRACE("inner " + std::to_string(int(inner)));
        IntStore store;
        for (int v = 1; v <= 5; ++v)
            store.Add(v * 10);
        store.SetRecordNo(2);  // 20
        ASSERT_EQ(store.Value(), 20);
        bool inside = false;
        store.OnDelete = [&] {
            if (inside)
                return;
            inside = true;
            if (inner == Inner::Other || inner == Inner::OtherThenAdd)
                store.SetRecordNo(4);  // 40
            if (inner != Inner::AddOnly)
                store.DeleteRecord();
            if (inner == Inner::AddOnly || inner == Inner::SameThenAdd || inner == Inner::OtherThenAdd)
                store.Add(99);
            inside = false;
        };
        const String heard = ErrorOf<core::Exception>([&] { store.DeleteRecord(); });
        EXPECT_EQ(heard, u"no exception");
        std::vector<int32_t> expected;
        switch (inner) {
        case Inner::Same: expected = {10, 30, 40, 50}; break;
        case Inner::Other: expected = {10, 30, 50}; break;
        case Inner::SameThenAdd: expected = {10, 30, 40, 50, 99}; break;
        case Inner::OtherThenAdd: expected = {10, 30, 50, 99}; break;
        case Inner::AddOnly: expected = {10, 30, 40, 50, 99}; break;
        }
        EXPECT_EQ(store.Walk(), expected);
        EXPECT_EQ(store.GetRecordCount(), int(expected.size()));
    }
}

// A post whose edit makes the filter hide (or show again) its record, sorted or not, cached or not, the
// key moved or not: the count follows the walk, each number is its place.
TEST(ReviewProbesStore, AnEditTheFilterHidesOrShowsAgainIsCountedAsTheWalkShows)
{
    for (const bool sorted : {false, true})
        for (const bool cached : {false, true})
            for (const bool moveKey : {false, true}) {
                SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (cached ? ", cached" : "") + (moveKey ? ", key moved" : ""));
                std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                    static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                    d->Open();
                }));
                if (sorted)
                    x->SetIndexFieldNames(u"ID");
                x->SetOnFilterRecord([](TDataSet& d, bool& Accept) { Accept = d.FieldByName(u"NAME")->AsString() != u"h"; });
                x->SetFiltered(true);
                ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                x->Edit();
                if (moveKey)
                    x->FieldByName(u"ID")->SetAsInteger(7);
                x->FieldByName(u"NAME")->SetAsString(u"h");
                x->Post();
                Walk walk = WalkOf(*x);
                EXPECT_EQ(walk.ids, std::vector<int>({1, 3}));
                EXPECT_EQ(x->RecordCount(), 2);
                EXPECT_EQ(walk.badNumbers, std::vector<int>());
                x->SetFiltered(false);
                ASSERT_TRUE(x->Locate(u"NAME", Variant(u"h"), {}));
                x->Edit();
                x->FieldByName(u"NAME")->SetAsString(u"s");
                x->Post();
                x->SetFiltered(true);
                walk = WalkOf(*x);
                EXPECT_EQ(x->RecordCount(), 3);
                EXPECT_EQ(walk.ids.size(), 3u);
                EXPECT_EQ(walk.badNumbers, std::vector<int>());
                x->SetOnFilterRecord(nullptr);
                x->Close();
            }
}

// The post road ended as written in a sorted dataset: Y's AfterPost inserts ID 0 (sorted first) or edits
// ID 2 to 9 (sorted last) in X and posts; X's filter frees Y on that record. X shows the record at its
// sorted place, and the moves from it reach its sorted neighbours.
TEST(ReviewProbesStore, APostEndedAsWrittenInASortedDataSetShowsItsSortedPlace)
{
    for (const bool edit : {false, true})
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(std::string(edit ? "edit" : "insert") + (cached ? ", cached" : ""));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                d->Open();
            }));
            if (cached)
                x->CommitUpdates();
            x->SetIndexFieldNames(u"ID");
            TestDataSet* y = NewSweepDataSet([](TDataSet* d) { d->Open(); });
            x->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
                Accept = true;
                if (d.FieldByName(u"NAME")->AsString() == u"x" && y)
                    delete std::exchange(y, nullptr);
            });
            x->SetFiltered(true);
            ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
            TestDataSet* const xs = x.get();
            y->AfterPost = [xs, edit](TDataSet&) {
                if (edit) {
                    xs->Edit();
                    xs->FieldByName(u"ID")->SetAsInteger(9);
                } else {
                    xs->Insert();
                    xs->FieldByName(u"ID")->SetAsInteger(0);
                }
                xs->FieldByName(u"NAME")->SetAsString(u"x");
                xs->Post();
            };
            y->Edit();
            y->FieldByName(u"NAME")->SetAsString(u"y");
            ErrorOf<core::Exception>([&] { y->Post(); });
            ASSERT_EQ(y, nullptr);
            ASSERT_EQ(int(x->State()), int(dsBrowse));
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), edit ? 9 : 0);
            EXPECT_EQ(x->RecNo(), edit ? 3 : 1);
            if (edit) {
                x->Prior();
                EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 3);
            } else {
                x->Next();
                EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 1);
            }
            const Walk walk = WalkOf(*x);
            EXPECT_EQ(walk.ids, edit ? std::vector<int>({1, 3, 9}) : std::vector<int>({0, 1, 2, 3}));
            EXPECT_EQ(walk.badNumbers, std::vector<int>());
            x->SetOnFilterRecord(nullptr);
            x->Close();
        }
}

// The step that shows a record whose post ended as written runs apart from the roads under way: W's
// AfterPost posts Y, Y's AfterPost inserts into X and posts, X's filter frees Y on that record (the
// post ends as written), and X's calculation, run to show the record, frees W, whose post is still
// under way. Nothing freed is read (the sanitizers watch), and X shows the record.
TEST(ReviewProbesStore, ACalculationThatShowsAPostEndedAsWrittenMayFreeAnOuterRoadsDataSet)
{
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
            static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
            d->Open();
        }));
        if (cached)
            x->CommitUpdates();
        TestDataSet* w = NewSweepDataSet([](TDataSet* d) { d->Open(); });
        TestDataSet* y = NewSweepDataSet([](TDataSet* d) { d->Open(); });
        bool armed = false;
        x->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
            Accept = true;
            if (d.FieldByName(u"NAME")->AsString() == u"x" && y) {
                delete std::exchange(y, nullptr);
                armed = true;
            }
        });
        auto* twice = x->FieldByName(u"TWICE");
        TestDataSet* const xs = x.get();
        x->OnCalcFields = [&, twice, xs](TDataSet&) {
            twice->SetAsInteger(xs->FieldByName(u"ID")->AsInteger() * 2);
            if (armed && w)
                delete std::exchange(w, nullptr);
        };
        x->SetFiltered(true);
        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
        TestDataSet* const ys = y;
        y->AfterPost = [xs](TDataSet&) {
            xs->Insert();
            xs->FieldByName(u"ID")->SetAsInteger(7);
            xs->FieldByName(u"NAME")->SetAsString(u"x");
            xs->Post();
        };
        w->AfterPost = [ys](TDataSet&) {
            ys->Edit();
            ys->FieldByName(u"NAME")->SetAsString(u"y");
            ys->Post();
        };
        w->Edit();
        w->FieldByName(u"NAME")->SetAsString(u"w");
        const String heard = ErrorOf<core::Exception>([&] { w->Post(); });
        EXPECT_EQ(y, nullptr);
        EXPECT_EQ(w, nullptr) << core::ToUtf8(heard);
        EXPECT_EQ(int(x->State()), int(dsBrowse));
        EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 7);
        const Walk walk = WalkOf(*x);
        EXPECT_EQ(walk.ids, std::vector<int>({1, 7, 2, 3}));
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        x->OnCalcFields = nullptr;
        x->SetOnFilterRecord(nullptr);
        x->Close();
        delete w;
        delete y;
    }
}

// The same showing step frees X itself (its calculation deletes it): the post's road reads nothing of
// X afterwards (Y's own road, its dataset freed, ends quietly at its caller).
TEST(ReviewProbesStore, ACalculationThatShowsAPostEndedAsWrittenMayFreeItsOwnDataSet)
{
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        TestDataSet* x = NewSweepDataSet([cached](TDataSet* d) {
            static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
            d->Open();
        });
        if (cached)
            x->CommitUpdates();
        TestDataSet* y = NewSweepDataSet([](TDataSet* d) { d->Open(); });
        bool armed = false;
        x->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
            Accept = true;
            if (d.FieldByName(u"NAME")->AsString() == u"x" && y) {
                delete std::exchange(y, nullptr);
                armed = true;
            }
        });
        auto* twice = x->FieldByName(u"TWICE");
        x->OnCalcFields = [&, twice](TDataSet&) {
            twice->SetAsInteger(x->FieldByName(u"ID")->AsInteger() * 2);
            if (armed && x)
                delete std::exchange(x, nullptr);
        };
        x->SetFiltered(true);
        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
        y->AfterPost = [&](TDataSet&) {
            x->Insert();
            x->FieldByName(u"ID")->SetAsInteger(7);
            x->FieldByName(u"NAME")->SetAsString(u"x");
            x->Post();
        };
        y->Edit();
        y->FieldByName(u"NAME")->SetAsString(u"y");
        const String heard = ErrorOf<core::Exception>([&] { y->Post(); });
        EXPECT_EQ(y, nullptr);
        EXPECT_EQ(x, nullptr) << core::ToUtf8(heard);
        delete x;
        delete y;
    }
}
