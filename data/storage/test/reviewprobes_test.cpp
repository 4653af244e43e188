// Probes: record numbers and counts after a deletion next to or of a record the filter hides, and
// after roads that end part-way.
#include "data/storage/memdata.h"
#include "data/storage/test/error_of.h"
#include "data/storage/test/memds_sweepdataset.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        const int32_t value = ValueOf(buffer);
        FreeRecBuf(buffer);
        return value;
    }
    // Positions on the record holding Value, walking with no filter decision asked for.
    void GoTo(int32_t value)
    {
        SetToBegin();
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            if (Value() == value)
                return;
    }
    // Whether the cursor stands on an item the filter hides (GetRecord would move on from it).
    bool OnHiddenItem() { return CurrentItem && OmitRecord(CurrentItem); }
    struct Seen {
        std::vector<int32_t> values;
        std::vector<int> badNumbers;  // places whose record number differs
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

// Rows 1..8; the cursor stands on a row that the filter then hides (as after a filter change that
// keeps the current item), and that row is deleted. The count and the numbers must be a walk's.
TEST(ReviewProbesStore, DeletingARecordTheFilterHidesKeepsTheNumbers)
{
    for (const bool cached : {false, true})
        for (const int32_t hidden : {1, 2, 3, 4, 7, 8}) {
            SCOPED_TRACE(std::string(cached ? "cached" : "plain") + ", hidden " + std::to_string(hidden));
            ProbeStore store;
            store.SetCachedUpdates(cached);
            for (int32_t v = 1; v <= 8; ++v)
                store.Add(v);
            store.GoTo(hidden);
            ASSERT_EQ(store.Value(), hidden);
            store.FilterFunc = [&store, hidden](void* buffer) { return store.ValueOf(buffer) != hidden; };
            store.FilterUpdated();
            ASSERT_TRUE(store.OnHiddenItem());
            store.DeleteRecord();
            const ProbeStore::Seen seen = store.Walk();
            EXPECT_EQ(seen.values.size(), 7u);
            EXPECT_EQ(store.GetRecordCount(), int(seen.values.size()));
            EXPECT_EQ(seen.badNumbers, std::vector<int>());
            // A move by number lands on the row of that place.
            store.SetRecordNo(2);
            EXPECT_EQ(store.Value(), seen.values.at(1));
        }
}

// Rows 1..8 with one row the filter hides; a visible row next to it (before, after, or the row two
// away) is deleted. The count and the numbers must be a walk's.
TEST(ReviewProbesStore, DeletingARecordNextToOneTheFilterHidesKeepsTheNumbers)
{
    for (const bool cached : {false, true})
        for (const int32_t hidden : {1, 2, 4, 7, 8})
            for (const int delta : {-2, -1, 1, 2}) {
                const int32_t deleted = hidden + delta;
                if (deleted < 1 || deleted > 8)
                    continue;
                SCOPED_TRACE(std::string(cached ? "cached" : "plain") + ", hidden " + std::to_string(hidden) +
                             ", deleted " + std::to_string(deleted));
                ProbeStore store;
                store.SetCachedUpdates(cached);
                for (int32_t v = 1; v <= 8; ++v)
                    store.Add(v);
                store.FilterFunc = [&store, hidden](void* buffer) { return store.ValueOf(buffer) != hidden; };
                store.FilterUpdated();
                store.GoTo(deleted);
                ASSERT_EQ(store.Value(), deleted);
                store.DeleteRecord();
                const ProbeStore::Seen seen = store.Walk();
                EXPECT_EQ(seen.values.size(), 6u);
                EXPECT_EQ(store.GetRecordCount(), int(seen.values.size()));
                EXPECT_EQ(seen.badNumbers, std::vector<int>());
            }
}

// A cached dataset that shows deleted records too: a deletion leaves the record shown (as deleted),
// so no number moves. Rows 1..8, each deleted in turn from a fresh dataset, sorted or not.
TEST(ReviewProbesStore, ACachedDeletionThatStaysShownMovesNoNumber)
{
    for (const bool sorted : {false, true})
        for (const int32_t deleted : {1, 2, 4, 7, 8}) {
            SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + ", deleted " + std::to_string(deleted));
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
            x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
            ASSERT_TRUE(x->Locate(u"ID", Variant(deleted), {}));
            x->Delete();
            std::vector<int> ids, bad;
            int place = 0;
            for (x->First(); !x->Eof(); x->Next()) {
                ++place;
                ids.push_back(x->FieldByName(u"ID")->AsInteger());
                if (x->RecNo() != place)
                    bad.push_back(place);
            }
            EXPECT_EQ(ids.size(), 8u);
            EXPECT_EQ(x->RecordCount(), int(ids.size()));
            EXPECT_EQ(bad, std::vector<int>());
            // A move by number lands on the row of that place.
            x->SetRecNo(3);
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 3);
            x->SetRecNo(8);
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 8);
            x->Close();
        }
}

// A dataset whose filter hides one record; a visible record next to it is deleted through the
// dataset, sorted or not, cached or not. RecNo and the count must be a walk's.
TEST(ReviewProbesStore, ADataSetDeletionNextToAHiddenRecordKeepsTheNumbers)
{
    for (const bool sorted : {false, true})
        for (const bool cached : {false, true})
            for (const int hidden : {1, 2, 7, 8})
                for (const int delta : {-1, 1}) {
                    const int deleted = hidden + delta;
                    if (deleted < 1 || deleted > 8)
                        continue;
                    SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (cached ? ", cached" : "") +
                                 ", hidden " + std::to_string(hidden) + ", deleted " + std::to_string(deleted));
                    std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                        static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                        d->Open();
                    }));
                    for (int id = 4; id <= 8; ++id)
                        x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id))});
                    if (sorted)
                        x->SetIndexFieldNames(u"ID");
                    x->SetOnFilterRecord([hidden](TDataSet& d, bool& Accept) {
                        Accept = d.FieldByName(u"ID")->AsInteger() != hidden;
                    });
                    x->SetFiltered(true);
                    ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(deleted)), {}));
                    x->Delete();
                    std::vector<int> ids, bad;
                    int place = 0;
                    for (x->First(); !x->Eof(); x->Next()) {
                        ++place;
                        ids.push_back(x->FieldByName(u"ID")->AsInteger());
                        if (x->RecNo() != place)
                            bad.push_back(place);
                    }
                    EXPECT_EQ(ids.size(), 6u);
                    EXPECT_EQ(x->RecordCount(), int(ids.size()));
                    EXPECT_EQ(bad, std::vector<int>());
                    x->SetOnFilterRecord(nullptr);
                    x->Close();
                }
}

// Eight rows, sorted or not, cached or not, the filter hiding NAME "h": a record at place P is posted
// hidden, or a hidden record is inserted before place P (InsertRecord, Insert and Post). RecNo and
// the count must be a walk's after each.
TEST(ReviewProbesStore, APostOrInsertTheFilterHidesKeepsTheNumbersAtEveryPlace)
{
    const char* roads[] = {"edit hidden", "InsertRecord hidden", "Insert and Post hidden", "InsertRecord shown"};
    for (const bool sorted : {false, true})
        for (const bool cached : {false, true})
            for (const int road : {0, 1, 2, 3})
                for (const int place : {1, 2, 4, 7, 8}) {
                    SCOPED_TRACE(std::string(roads[road]) + (sorted ? ", sorted" : "") + (cached ? ", cached" : "") +
                                 ", place " + std::to_string(place));
                    std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                        static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                        d->Open();
                    }));
                    for (int id = 4; id <= 8; ++id)
                        x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id))});
                    if (sorted)
                        x->SetIndexFieldNames(u"ID");
                    x->SetOnFilterRecord([](TDataSet& d, bool& Accept) { Accept = d.FieldByName(u"NAME")->AsString() != u"h"; });
                    x->SetFiltered(true);
                    ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(place)), {}));
                    // An inserted record sorts where its ID puts it: next to the record before place.
                    const int32_t addedId = place - 1;
                    const std::vector<Variant> added{Variant(addedId), Variant(road == 3 ? u"s" : u"h")};
                    switch (road) {
                    case 0:
                        x->Edit();
                        x->FieldByName(u"NAME")->SetAsString(u"h");
                        x->Post();
                        break;
                    case 1:
                    case 3: x->InsertRecord(added); break;
                    case 2:
                        x->Insert();
                        x->FieldByName(u"ID")->SetAsInteger(addedId);
                        x->FieldByName(u"NAME")->SetAsString(u"h");
                        x->Post();
                        break;
                    }
                    const int currentNo = x->RecNo();
                    const int currentId = x->FieldByName(u"ID")->AsInteger();
                    std::vector<int> ids, bad;
                    int at = 0;
                    for (x->First(); !x->Eof(); x->Next()) {
                        ++at;
                        ids.push_back(x->FieldByName(u"ID")->AsInteger());
                        if (x->RecNo() != at)
                            bad.push_back(at);
                    }
                    EXPECT_EQ(ids.size(), road == 3 ? 9u : road == 0 ? 7u : 8u);
                    EXPECT_EQ(x->RecordCount(), int(ids.size()));
                    EXPECT_EQ(bad, std::vector<int>());
                    EXPECT_TRUE(currentNo >= 1 && currentNo <= int(ids.size()) && ids[size_t(currentNo - 1)] == currentId)
                        << "ID " << currentId << " shown at RecNo " << currentNo;
                    x->SetOnFilterRecord(nullptr);
                    x->Close();
                }
}

// Rows 1..8 with a run of rows the filter hides; a record (hidden or shown) is inserted before each
// visible row in turn, or a visible row is posted hidden. The count and the numbers must be a walk's.
TEST(ReviewProbesStore, AnInsertOrPostNextToARunOfHiddenRowsKeepsTheNumbers)
{
    const std::vector<std::vector<int32_t>> runs = {{1}, {1, 2}, {2, 3}, {1, 2, 3, 4}, {7, 8}, {4, 5}};
    for (const bool cached : {false, true})
        for (const std::vector<int32_t>& run : runs)
            for (int32_t at = 1; at <= 8; ++at)
                for (const int how : {0, 1, 2}) {  // insert hidden, insert shown, post hidden
                    if (std::find(run.begin(), run.end(), at) != run.end())
                        continue;
                    SCOPED_TRACE(std::string(cached ? "cached" : "plain") + ", run from " + std::to_string(run.front()) +
                                 " to " + std::to_string(run.back()) + ", at " + std::to_string(at) +
                                 (how == 0 ? ", insert hidden" : how == 1 ? ", insert shown" : ", post hidden"));
                    ProbeStore store;
                    store.SetCachedUpdates(cached);
                    for (int32_t v = 1; v <= 8; ++v)
                        store.Add(v);
                    store.FilterFunc = [&store, &run](void* buffer) {
                        const int32_t v = store.ValueOf(buffer);
                        return v < 100 && std::find(run.begin(), run.end(), v) == run.end();
                    };
                    store.FilterUpdated();
                    const size_t before = store.Walk().values.size();
                    store.GoTo(at);
                    ASSERT_EQ(store.Value(), at);
                    void* buffer = store.AllocRecBuf();
                    store.InitRecord(buffer);
                    int32_t value = how == 0 ? 100 : how == 1 ? 50 : 200;
                    store.PutField(1, buffer, &value);
                    if (how == 2) {
                        store.GetRecord(buffer);
                        store.EditRecord(buffer);
                        store.PutField(1, buffer, &value);
                        store.PostRecord(buffer);
                    } else {
                        store.InsertRecord(buffer);
                    }
                    store.FreeRecBuf(buffer);
                    const ProbeStore::Seen seen = store.Walk();
                    EXPECT_EQ(seen.values.size(), how == 1 ? before + 1 : how == 0 ? before : before - 1);
                    EXPECT_EQ(store.GetRecordCount(), int(seen.values.size()));
                    EXPECT_EQ(seen.badNumbers, std::vector<int>());
                }
}

// X shows ID 5 of eight; Y's AfterPost turns X's filter on: the text hides ID 5 and the handler
// frees Y at its decision on ID N, stopping the walk there. X must show a record the store shows;
// a deletion of the record X shows then leaves the count and numbers of a walk.
TEST(ReviewProbesStore, AFilterWalkStoppedBeforeTheTextHidesTheCurrentRecordShowsAndDeletesAShownOne)
{
    for (const int freeAt : {1, 4, 5, 6})
        for (const bool cached : {false, true}) {
            SCOPED_TRACE("stop at ID " + std::to_string(freeAt) + (cached ? ", cached" : ""));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                d->Open();
            }));
            for (int id = 4; id <= 8; ++id)
                x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id))});
            ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(5)), {}));
            auto y = std::make_shared<TestDataSet*>(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
            auto armed = std::make_shared<bool>(false);
            x->SetOnFilterRecord([y, armed, freeAt](TDataSet& d, bool& Accept) {
                Accept = true;
                if (*armed && d.FieldByName(u"ID")->AsInteger() == freeAt && *y)
                    delete std::exchange(*y, nullptr);
            });
            x->SetFilter(u"ID <> 5");
            TestDataSet* const xs = x.get();
            (*y)->AfterPost = [xs](TDataSet&) { xs->SetFiltered(true); };
            TestDataSet* const y1 = *y;
            y1->Edit();
            y1->FieldByName(u"NAME")->SetAsString(u"y");
            *armed = true;
            const String heard = ErrorOf<core::Exception>([&] { y1->Post(); });
            EXPECT_EQ(*y, nullptr);
            delete std::exchange(*y, nullptr);
            *armed = false;
            ASSERT_TRUE(x->Filtered());
            const int shown = x->FieldByName(u"ID")->AsInteger();
            EXPECT_NE(shown, 5) << "RecNo " << x->RecNo() << "; heard " << core::ToUtf8(heard);
            x->Delete();
            std::vector<int> ids, bad;
            int place = 0;
            for (x->First(); !x->Eof(); x->Next()) {
                ++place;
                ids.push_back(x->FieldByName(u"ID")->AsInteger());
                if (x->RecNo() != place)
                    bad.push_back(place);
            }
            EXPECT_EQ(ids.size(), 6u);
            EXPECT_EQ(std::find(ids.begin(), ids.end(), 5), ids.end());
            EXPECT_EQ(x->RecordCount(), int(ids.size()));
            EXPECT_EQ(bad, std::vector<int>());
            x->SetOnFilterRecord(nullptr);
            x->Close();
        }
}
