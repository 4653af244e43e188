// Probes: record numbers, counts and rows after random deletions, insertions, posts, removals,
// reverts and cancels of a long store, sorted (equal keys too) or not, filtered or not; a move by
// number from a store whose first rows are hidden; the row shown after a cached deletion of an edited
// record.
#include "data/storage/memdata.h"
#include "data/storage/test/memds_sweepdataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <random>
#include <string>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

class ProbeStore : public TMemData {
public:
    ProbeStore()
    {
        InitFields();
        Open();
    }
    ~ProbeStore() override { Close(); }
    void Fill(void* buffer, int32_t value)
    {
        InitRecord(buffer);
        PutField(1, buffer, &value);
    }
    void Add(int32_t value)
    {
        void* buffer = AllocRecBuf();
        Fill(buffer, value);
        AppendRecord(buffer);
        FreeRecBuf(buffer);
    }
    void Insert(int32_t value)
    {
        void* buffer = AllocRecBuf();
        Fill(buffer, value);
        InsertRecord(buffer);
        FreeRecBuf(buffer);
    }
    void Post(int32_t value)
    {
        void* buffer = AllocRecBuf();
        GetRecord(buffer);
        EditRecord(buffer);
        PutField(1, buffer, &value);
        PostRecord(buffer);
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
        const int32_t value = ValueOf(buffer);
        FreeRecBuf(buffer);
        return value;
    }
    // The current record's value and number when it is one the walk shows (else 0, 0).
    std::pair<int32_t, int> Current()
    {
        if (!CurrentItem || OmitRecord(CurrentItem))
            return {0, 0};
        return {Value(), GetRecordNo()};
    }
    std::string Debug()
    {
        std::string d = "offset " + std::to_string(RecordNoOffset()) + " count " + std::to_string(FRecordCount) +
                        " cache " + std::to_string(FRecordNoCache.size()) + " cur " + (CurrentItem ? "set" : "null") + " bof " + std::to_string(FBOF) + " eof " + std::to_string(FEOF) + ":";
        int i = 0;
        for (TItemHeader* item = FirstItem; item; item = item->Next, ++i)
            if (i < 6 || OmitRecord(item)) {
                int32_t v = ValueOf(BlockMan.GetRecordPtr(item));
                d += " [" + std::to_string(i) + "]" + std::to_string(v) + "/" + std::to_string(item->Order) + (OmitRecord(item) ? "h" : "") + "s" + std::to_string(int(item->Status));
            }
        return d;
    }
    struct Seen {
        std::vector<int32_t> values;
        std::vector<int> badNumbers;
    };
    Seen Walk()
    {
        Seen seen;
        SetToBegin();
        int place = 0;
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr)) {
            ++place;
            seen.values.push_back(Value());
            if (GetRecordNo() != place)
                seen.badNumbers.push_back(place);
        }
        return seen;
    }
    // Stands on the visible record at place (1-based), walking.
    void StandAt(int place)
    {
        SetToBegin();
        int at = 0;
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            if (++at == place)
                return;
    }
    void ShowDeleted(bool on)
    {
        TItemTypes types{isUnmodified, isUpdated, isAppended};
        if (on)
            types.Include(isDeleted);
        SetFilterItemTypes(types);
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

struct Walk {
    std::vector<int> ids;
    std::vector<int> badNumbers;
};

std::string Str(const std::vector<int32_t>& v)
{
    std::string s;
    for (int32_t x : v)
        s += std::to_string(x) + " ";
    return s;
}

} // namespace

// A long cached store (200 rows), sorted with equal keys or not, a filter hiding some values, deleted
// rows shown or not; random steps at any place (first and second half alike). After each: the count
// is the walk's, each number its place, a move by number lands on that place's row, a sorted walk is
// in order, and a cancel brings back exactly the rows that were there (no row lost or doubled).
TEST(ReviewProbesStore, RandomStepsOnALongCachedStoreKeepNumbersCountAndRows)
{
    const int kRows = 200;
    for (const bool sorted : {false, true})
        for (const bool filtered : {false, true})
            for (const bool showDeleted : {false, true})
                for (unsigned seed = 1; seed <= 6; ++seed) {
                    std::mt19937 rng(seed * 7919u + (sorted ? 1 : 0) + (filtered ? 2 : 0) + (showDeleted ? 4 : 0));
                    ProbeStore store;
                    std::vector<int32_t> base;
                    for (int i = 1; i <= kRows; ++i) {
                        // Sorted: keys in pairs (equal keys) so that a sort has ties to keep.
                        const int32_t v = sorted ? int32_t((i + 1) / 2) * 10 : int32_t(i) * 10;
                        store.Add(v);
                        base.push_back(v);
                    }
                    if (sorted)
                        store.SetIndexFieldNames(u"N");
                    store.SetCachedUpdates(true);
                    if (showDeleted)
                        store.ShowDeleted(true);
                    if (filtered) {
                        store.FilterFunc = [&store](void* buffer) { return store.ValueOf(buffer) % 70 != 0; };
                        store.FilterUpdated();
                    }
                    auto shownBase = [&] {
                        std::vector<int32_t> b;
                        for (int32_t v : base)
                            if (!filtered || v % 70 != 0)
                                b.push_back(v);
                        std::sort(b.begin(), b.end());
                        return b;
                    };
                    bool baseKnown = true;
                    int32_t fresh = 100000;
                    std::string log;
                    for (int step = 0; step < 120; ++step) {
                        const ProbeStore::Seen before = store.Walk();
                        const int n = int(before.values.size());
                        if (n == 0)
                            break;
                        const int place = 1 + int(rng() % unsigned(n));
                        store.StandAt(place);
                        const int32_t at = store.Value();
                        const unsigned what = rng() % 12;
                        // Values: fresh ones, some of them hidden (multiples of 70), some equal to a
                        // neighbour's key in the sorted store.
                        int32_t value = (fresh += 10);
                        if (rng() % 4 == 0)
                            value = (fresh / 70 + 1) * 70, fresh = value;
                        if (sorted && rng() % 3 == 0)
                            value = before.values[rng() % unsigned(n)];
                        std::string op;
                        if (what < 3) {
                            op = "delete";
                            store.DeleteRecord();
                        } else if (what < 5) {
                            op = "insert " + std::to_string(value);
                            store.Insert(value);
                        } else if (what < 8) {
                            op = "post " + std::to_string(value);
                            store.Post(value);
                        } else if (what < 9) {
                            op = "remove";
                            store.RemoveRecord();
                            baseKnown = false;
                        } else if (what < 11) {
                            op = "revert";
                            store.RevertRecord();
                        } else {
                            op = "cancel";
                            store.CancelUpdates();
                        }
                        log += "[" + std::to_string(step) + "] " + op + " at place " + std::to_string(place) + " (" +
                               std::to_string(at) + ")\n";
                        const std::pair<int32_t, int> current = store.Current();
                        const int jump = 1 + int(rng() % unsigned(std::max(1, store.GetRecordCount())));
                        store.SetRecordNo(jump);
                        const std::pair<int32_t, int> landed = store.Current();
                        const ProbeStore::Seen after = store.Walk();
                        SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (filtered ? ", filtered" : "") +
                                     (showDeleted ? ", deleted shown" : "") + ", seed " + std::to_string(seed) + "\n" + log);
                        ASSERT_EQ(store.GetRecordCount(), int(after.values.size()));
                        ASSERT_EQ(after.badNumbers, std::vector<int>()) << Str(after.values);
                        if (sorted) {
                            ASSERT_TRUE(std::is_sorted(after.values.begin(), after.values.end())) << Str(after.values);
                        }
                        const int m = int(after.values.size());
                        if (current.second != 0 && !sorted) {
                            ASSERT_TRUE(current.second >= 1 && current.second <= m && after.values[size_t(current.second - 1)] == current.first)
                                << "current " << current.first << " numbered " << current.second;
                        }
                        if (jump <= m && current.second != 0) {
                            ASSERT_EQ(landed.first, after.values[size_t(jump - 1)]) << "jump from the step's cursor to " << jump;
                        }
                        for (const int no : {1, m / 3, m / 2, m - 1, m}) {
                            if (no < 1)
                                continue;
                            // From a shown row: a start of the store before hidden rows is the next probe's.
                            store.StandAt(1);
                            const std::string d0 = store.Debug();
                            store.SetRecordNo(no);
                            ASSERT_EQ(store.Value(), after.values[size_t(no - 1)]) << "record number " << no << "\n" << d0 << "\n" << store.Debug();
                        }
                        if (op == "cancel" && baseKnown) {
                            std::vector<int32_t> got = after.values;
                            std::sort(got.begin(), got.end());
                            ASSERT_EQ(Str(got), Str(shownBase()));
                        }
                    }
                }
}

// The same steps on a plain (not cached) long store: deletions, insertions and posts at any place.
TEST(ReviewProbesStore, RandomStepsOnALongPlainStoreKeepNumbersAndCount)
{
    const int kRows = 200;
    for (const bool sorted : {false, true})
        for (const bool filtered : {false, true})
            for (unsigned seed = 1; seed <= 6; ++seed) {
                std::mt19937 rng(seed * 104729u + (sorted ? 1 : 0) + (filtered ? 2 : 0));
                ProbeStore store;
                for (int i = 1; i <= kRows; ++i)
                    store.Add(sorted ? int32_t((i + 1) / 2) * 10 : int32_t(i) * 10);
                if (sorted)
                    store.SetIndexFieldNames(u"N");
                if (filtered) {
                    store.FilterFunc = [&store](void* buffer) { return store.ValueOf(buffer) % 70 != 0; };
                    store.FilterUpdated();
                }
                int32_t fresh = 100000;
                std::string log;
                for (int step = 0; step < 120; ++step) {
                    const ProbeStore::Seen before = store.Walk();
                    const int n = int(before.values.size());
                    if (n == 0)
                        break;
                    const int place = 1 + int(rng() % unsigned(n));
                    store.StandAt(place);
                    const unsigned what = rng() % 3;
                    int32_t value = (fresh += 10);
                    if (rng() % 4 == 0)
                        value = (fresh / 70 + 1) * 70, fresh = value;
                    if (sorted && rng() % 3 == 0)
                        value = before.values[rng() % unsigned(n)];
                    std::string op;
                    if (what == 0) {
                        op = "delete";
                        store.DeleteRecord();
                    } else if (what == 1) {
                        op = "insert " + std::to_string(value);
                        store.Insert(value);
                    } else {
                        op = "post " + std::to_string(value);
                        store.Post(value);
                    }
                    log += "[" + std::to_string(step) + "] " + op + " at place " + std::to_string(place) + "\n";
                    const std::pair<int32_t, int> current = store.Current();
                    const int jump = 1 + int(rng() % unsigned(std::max(1, store.GetRecordCount())));
                    store.SetRecordNo(jump);
                    const std::pair<int32_t, int> landed = store.Current();
                    const ProbeStore::Seen after = store.Walk();
                    SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (filtered ? ", filtered" : "") + ", seed " +
                                 std::to_string(seed) + "\n" + log);
                    ASSERT_EQ(store.GetRecordCount(), int(after.values.size()));
                    ASSERT_EQ(after.badNumbers, std::vector<int>()) << Str(after.values);
                    const int m = int(after.values.size());
                    if (current.second != 0 && !sorted) {
                        ASSERT_TRUE(current.second >= 1 && current.second <= m && after.values[size_t(current.second - 1)] == current.first)
                            << "current " << current.first << " numbered " << current.second;
                    }
                    if (jump <= m && current.second != 0) {
                        ASSERT_EQ(landed.first, after.values[size_t(jump - 1)]) << "jump from the step's cursor to " << jump;
                    }
                    for (const int no : {1, m / 3, m / 2, m - 1, m}) {
                        if (no < 1)
                            continue;
                        store.StandAt(1);
                        store.SetRecordNo(no);
                        ASSERT_EQ(store.Value(), after.values[size_t(no - 1)]) << "record number " << no;
                    }
                }
            }
}

// Six rows, cached, deleted rows hidden: two steps (a deletion or an insertion at each place), then a
// move by number from the start of the store (no current record) to each place lands on its row.
TEST(ReviewProbesStore, AMoveByNumberFromTheStartAfterDeletionsAndInsertionsLandsOnThePlace)
{
    struct Step {
        bool insert;
        int place;
    };
    std::vector<Step> steps;
    for (const bool insert : {false, true})
        for (int place = 1; place <= 5; ++place)
            steps.push_back({insert, place});
    for (const Step& a : steps)
        for (const Step& b : steps) {
            ProbeStore store;
            for (int32_t v = 1; v <= 6; ++v)
                store.Add(v * 10);
            store.SetCachedUpdates(true);
            int32_t fresh = 100;
            std::string log;
            for (const Step& s : {a, b}) {
                store.StandAt(s.place);
                log += std::string(s.insert ? "insert" : "delete") + " at " + std::to_string(s.place) + "; ";
                if (s.insert)
                    store.Insert(++fresh);
                else
                    store.DeleteRecord();
            }
            SCOPED_TRACE(log);
            const ProbeStore::Seen seen = store.Walk();
            ASSERT_EQ(seen.badNumbers, std::vector<int>());
            for (int no = 1; no <= int(seen.values.size()); ++no) {
                store.SetToBegin();
                store.SetRecordNo(no);
                EXPECT_EQ(store.Value(), seen.values[size_t(no - 1)]) << "record number " << no << "; " << store.Debug();
            }
        }
}

// A cached dataset of rows 1..8 (committed): two records inserted before row 2, row 1 deleted (the
// deleted rows hidden), the cursor taken past the end or to the start, then RecNo set to each place:
// the dataset shows the row of that place.
TEST(ReviewProbesStore, ADataSetMoveByNumberAfterDeletingTheFirstRowBeforeInsertedOnesLandsOnThePlace)
{
    enum Before { PastTheEnd, AtTheStart, None };
    for (const Before before : {PastTheEnd, AtTheStart, None}) {
        std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) {
            static_cast<TMemDataSet*>(d)->SetCachedUpdates(true);
            d->Open();
        }));
        for (int id = 4; id <= 8; ++id)
            x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id))});
        x->ApplyUpdates();
        x->CommitUpdates();
        for (const int32_t id : {101, 102}) {
            ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
            x->InsertRecord({Variant(id), Variant(u"i")});
        }
        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(1)), {}));
        x->Delete();
        std::vector<int> ids;
        for (x->First(); !x->Eof(); x->Next())
            ids.push_back(x->FieldByName(u"ID")->AsInteger());
        ASSERT_EQ(ids, (std::vector<int>{101, 102, 2, 3, 4, 5, 6, 7, 8}));
        for (const int no : {1, 2}) {
            SCOPED_TRACE(std::string(before == PastTheEnd ? "past the end" : before == AtTheStart ? "at the start" : "from the last place") +
                         ", RecNo " + std::to_string(no));
            if (before == PastTheEnd) {
                x->Last();
                x->Next();
            } else if (before == AtTheStart) {
                x->First();
                x->Prior();
            }
            x->SetRecNo(no);
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), ids[size_t(no - 1)]);
            EXPECT_EQ(x->RecNo(), no);
        }
        x->Close();
    }
}

// A cached dataset of rows 1..8 (committed), sorted by ID or not: the row at place P has its NAME (or,
// sorted, its ID to 9: it moves to the end) edited and is then deleted. The dataset shows the row a
// deletion of the same row unedited shows (moved to the end: that row or the new last one), RecNo is
// that row's place, and the walk has the seven others.
TEST(ReviewProbesStore, ADeletionOfAnEditedRecordShowsTheRowAnUneditedDeletionShows)
{
    struct Case {
        bool sorted;
        int place;
        int editedId;  // -1: NAME edited
    };
    std::vector<Case> cases;
    for (const int place : {1, 2, 4, 7, 8}) {
        cases.push_back({false, place, -1});
        cases.push_back({true, place, -1});
        cases.push_back({true, place, 9});
    }
    const auto open = [](bool sorted) {
        std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) {
            static_cast<TMemDataSet*>(d)->SetCachedUpdates(true);
            d->Open();
        }));
        for (int id = 4; id <= 8; ++id)
            x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id))});
        x->ApplyUpdates();
        x->CommitUpdates();
        if (sorted)
            x->SetIndexFieldNames(u"ID");
        return x;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sorted ? "sorted" : "unsorted") + ", place " + std::to_string(c.place) +
                     (c.editedId < 0 ? ", NAME edited" : ", ID edited to " + std::to_string(c.editedId)));
        std::unique_ptr<TestDataSet> plain = open(c.sorted);
        ASSERT_TRUE(plain->Locate(u"ID", Variant(int32_t(c.place)), {}));
        plain->Delete();
        const int plainShown = plain->FieldByName(u"ID")->AsInteger();
        const int plainNo = plain->RecNo();
        plain->Close();

        std::unique_ptr<TestDataSet> x = open(c.sorted);
        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(c.place)), {}));
        x->Edit();
        if (c.editedId < 0)
            x->FieldByName(u"NAME")->SetAsString(u"edited");
        else
            x->FieldByName(u"ID")->SetAsInteger(c.editedId);
        x->Post();
        x->Delete();
        const int shown = x->FieldByName(u"ID")->AsInteger();
        const int no = x->RecNo();
        if (c.editedId < 0) {
            EXPECT_EQ(shown, plainShown);
            EXPECT_EQ(no, plainNo);
        } else {
            EXPECT_TRUE(shown == plainShown || shown == 8) << "shown " << shown << " at RecNo " << no;
            EXPECT_TRUE(no == plainNo || no == 7) << "shown " << shown << " at RecNo " << no;
        }
        const Walk walk = [&] {
            Walk w;
            int place = 0;
            for (x->First(); !x->Eof(); x->Next()) {
                w.ids.push_back(x->FieldByName(u"ID")->AsInteger());
                if (x->RecNo() != ++place)
                    w.badNumbers.push_back(place);
            }
            return w;
        }();
        EXPECT_EQ(walk.ids.size(), 7u);
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        EXPECT_EQ(x->RecordCount(), 7);
        x->Close();
    }
}
