// Probes: moves by number from every kind of cursor, and the row shown after a deletion of an edited
// record in every state.
#include "data/storage/memdata.h"
#include "data/storage/test/memds_sweepdataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

// Works straight on the members of TMemData: the item list from FirstItem, the cursor (CurrentItem
// with FBOF and FEOF) and the number cache. That lets a test stand where ordinary navigation would
// not stop. A record holds one int32 field, number 1, so a row is known by its value. Most helpers
// move the cursor, so a test sets its start position after the last Walk or StandAt, not before.
class ProbeStore : public TMemData {
public:
    // The field list has to exist before Open. Both calls come from this body, when the object is
    // already a ProbeStore, so a virtual call made inside them reaches the overrides of this
    // class.
    ProbeStore()
    {
        InitFields();
        Open();
    }
    // Closes here rather than leaving it to the base destructor, because the overrides of this
    // class are still in force while this body runs.
    ~ProbeStore() override { Close(); }
    void Add(int32_t value)
    {
        // InitRecord comes before PutField, so the value goes into a prepared buffer. The caller
        // owns the buffer and frees it after the store has taken the record; Insert follows the
        // same order.
        void* buffer = AllocRecBuf();
        InitRecord(buffer);
        PutField(1, buffer, &value);
        AppendRecord(buffer);
        FreeRecBuf(buffer);
    }
    void Insert(int32_t value)
    {
        void* buffer = AllocRecBuf();
        InitRecord(buffer);
        PutField(1, buffer, &value);
        InsertRecord(buffer);
        FreeRecBuf(buffer);
    }
    int32_t ValueOf(void* buffer)
    {
        // The value stays -1 if GetField writes nothing, and the blank flag is not looked at. The
        // filters of the tests call this with the buffer the store hands them, so it must not move
        // the cursor.
        int32_t value = -1;
        bool blank = false;
        GetField(1, buffer, &value, blank);
        return value;
    }
    int32_t Value()
    {
        // Copies the current record into a buffer of its own, so the cursor stays put. It needs a
        // current record: callers first check Eof or have just placed the cursor.
        void* buffer = AllocRecBuf();
        GetRecord(buffer);
        const int32_t value = ValueOf(buffer);
        FreeRecBuf(buffer);
        return value;
    }
    std::vector<int32_t> Walk()
    {
        std::vector<int32_t> values;
        // SetToBegin stands before the first row, so the first GetNextRecord reaches row 1. A null
        // buffer moves without copying. The walk ends past the last row, and with fetchable above
        // zero it also draws in the rows still to be fetched.
        SetToBegin();
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            values.push_back(Value());
        return values;
    }
    void StandAt(int place)
    {
        // Places count from 1 and take in shown rows only. With a place of 0 or one past the
        // count, no row matches and the cursor ends past the last row.
        SetToBegin();
        int at = 0;
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            if (++at == place)
                return;
    }
    void Post(int32_t value)
    {
        void* buffer = AllocRecBuf();
        // The buffer is filled from the current record before EditRecord and PutField, so what is
        // posted is that record with a new value. In a sorted store the new value can give the row
        // another place.
        GetRecord(buffer);
        EditRecord(buffer);
        PutField(1, buffer, &value);
        PostRecord(buffer);
        FreeRecBuf(buffer);
    }
    int ItemCount()
    {
        int n = 0;
        // Follows the raw links, so items that a walk skips (deleted or filtered out) are counted
        // too. The result bounds the indexes given to StandOnItem.
        for (TItemHeader* item = FirstItem; item; item = item->Next)
            ++n;
        return n;
    }
    // Puts the cursor on the item at Index of the list (hidden or not), as a scroll would leave it.
    bool StandOnItem(int index)
    {
        // An index past the end leaves CurrentItem null and returns false. Otherwise the result
        // tells whether OmitRecord hides the item. Both end flags are cleared, because a cursor on
        // an item is neither before the start nor past the end.
        TItemHeader* item = FirstItem;
        for (int i = 0; item && i < index; ++i)
            item = item->Next;
        CurrentItem = item;
        FBOF = FEOF = false;
        return item && OmitRecord(item);
    }
    // With no current item the answer is false, so the positions before the start and past the end
    // are not reported as hidden.
    bool Hidden() { return CurrentItem && OmitRecord(CurrentItem); }
    // Hands over Fetchable further rows (from 1000 on), one a call.
    int fetchable = 0;
    // Starts far above the values the tests load, so a fetched row can be told from a loaded one.
    // It goes up by one a fetch: 1000, 1001, 1002 and so on.
    int32_t nextFetched = 1000;
    bool FetchMore(bool) override
    {
        // False means nothing is left to fetch. At the initial count of 0 the store therefore
        // behaves as one fetched whole, and a test turns fetching on by setting the count.
        if (fetchable == 0)
            return false;
        --fetchable;
        // The cursor is saved and put back around Add, so a fetch only lengthens the list and does
        // not carry the caller, perhaps in the middle of a move, to the new row.
        TItemHeader* const current = CurrentItem;
        Add(nextFetched++);
        CurrentItem = current;
        return true;
    }
    // Forgets the places found so far. Without this a move by number could be answered from what
    // an earlier walk or move left behind, and the start position under test would not matter.
    void DropNumberCache() { FRecordNoCache.clear(); }

protected:
    void DoInitFields() override
    {
        // The type and size match the int32_t whose address PutField and GetField are given. Being
        // the only field added, it is the field number 1 used throughout the class.
        auto desc = CreateFieldDesc();
        desc->Name = desc->ActualName = u"N";
        desc->DataType = dtInt32;
        desc->Size = 4;
        Fields().Add(std::move(desc));
    }
};

std::string Str(const std::vector<int32_t>& values)
{
    std::string s;
    for (const int32_t v : values)
        s += std::to_string(v) + " ";
    return s;
}

} // namespace

// A long store (cached or not, sorted with equal keys or not, filtered or not) after deletions,
// insertions and posts: from every kind of cursor (each item of the list, hidden ones too, before the
// start, past the end) and with the number cache dropped, a move to a number in either half lands on
// the row a walk shows there; a number past the count leaves the cursor where it was.
TEST(ReviewProbesStore, AMoveByNumberFromAnyCursorLandsOnItsRow)
{
    const int kRows = 300;
    for (const bool cached : {false, true})
        for (const bool sorted : {false, true})
            for (const bool filtered : {false, true}) {
                SCOPED_TRACE(std::string(cached ? "cached" : "plain") + (sorted ? ", sorted" : "") + (filtered ? ", filtered" : ""));
                ProbeStore store;
                // Sorted, the keys come in pairs: i = 1 and 2 give 10, i = 299 and 300 give 1500.
                // Unsorted, each row has its own value from 10 to 3000.
                for (int i = 1; i <= kRows; ++i)
                    store.Add(sorted ? int32_t((i + 1) / 2) * 10 : int32_t(i) * 10);
                if (sorted)
                    store.SetIndexFieldNames(u"N");
                // Set after the 300 rows are in, so it is the 90 steps below, not the loading,
                // that run in the chosen mode.
                store.SetCachedUpdates(cached);
                if (filtered) {
                    // Hides the multiples of 70. Of the 300 loaded rows that is 42 in both layouts
                    // (42 single values unsorted, 21 pairs sorted), which leaves 258 shown.
                    // FilterUpdated has to follow for the store to take the new filter into
                    // account.
                    store.FilterFunc = [&store](void* buffer) { return store.ValueOf(buffer) % 70 != 0; };
                    store.FilterUpdated();
                }
                // Each of the eight combinations gets its own seed, 77 to 84, so the steps differ
                // between them but repeat exactly from run to run.
                std::mt19937 rng(77u + (cached ? 1 : 0) + (sorted ? 2 : 0) + (filtered ? 4 : 0));
                int32_t fresh = 100000;
                for (int step = 0; step < 90; ++step) {
                    // Walk gives the present count, and StandAt then picks a row from 1 to n. A
                    // step takes away at most one shown row, so n stays at 168 or more (258 less
                    // 90) and the remainder is never taken by zero.
                    const int n = int(store.Walk().size());
                    store.StandAt(1 + int(rng() % unsigned(n)));
                    const unsigned what = rng() % 3;
                    int32_t value = (fresh += 10);
                    // About one value in four is raised to the next multiple of 70, so that the
                    // filter hides it: 100010 becomes 1429 * 70 = 100030. Both assignments belong
                    // to the if; carrying fresh along keeps later values rising and distinct.
                    if (rng() % 4 == 0)
                        value = (fresh / 70 + 1) * 70, fresh = value;
                    // Fresh values lie above 100000 and would all sort to the end. Some are
                    // replaced by 0 to 1490, which fall among the loaded keys and often equal one
                    // of them.
                    if (sorted && rng() % 3 == 0)
                        value = int32_t(rng() % 150) * 10;
                    if (what == 0)
                        store.DeleteRecord();
                    else if (what == 1)
                        store.Insert(value);
                    else
                        store.Post(value);
                }
                // The walk is the reference for all the moves below: shown[no - 1] is the row with
                // number no. Nothing after this point changes the records, so one walk serves all
                // starts.
                const std::vector<int32_t> shown = store.Walk();
                const int m = int(shown.size());
                ASSERT_EQ(store.GetRecordCount(), m);
                const int items = store.ItemCount();
                // -2 stands for before the start and -1 for past the end; other values are item
                // indexes, hidden items included. The uneven stride gives 0, 1, 8, 15, 16, 23, 30,
                // 31 and so on, so neighbours are tried as well as spread positions without trying
                // each item.
                std::vector<int> starts{-2, -1};
                for (int i = 0; i < items; i += (i % 5 == 0 ? 1 : 7))
                    starts.push_back(i);
                for (const int start : starts)
                    for (const int no : {1, 2, m / 4, m / 2 - 1, m / 2 + 1, 3 * m / 4, m - 1, m}) {
                        if (start == -2)
                            store.SetToBegin();
                        else if (start == -1)
                            store.SetToEnd();
                        else
                            store.StandOnItem(start);
                        // Read before the move, since SetRecordNo leaves the item; it only serves
                        // the failure message. The cache is dropped for each target, or the
                        // previous one would have filled it again.
                        const bool hidden = store.Hidden();
                        store.DropNumberCache();
                        store.SetRecordNo(no);
                        ASSERT_FALSE(store.GetEof() || store.GetBof()) << "start " << start << " no " << no;
                        ASSERT_EQ(store.Value(), shown[size_t(no - 1)])
                            << "from " << (start == -2 ? "before the start" : start == -1 ? "past the end" : "item " + std::to_string(start))
                            << (hidden ? " (hidden)" : "") << " to " << no << "; shown " << Str(shown);
                        ASSERT_EQ(store.GetRecordNo(), no);
                    }
                for (int i = 0; i < items; i += 11) {
                    store.StandOnItem(i);
                    const bool hidden = store.Hidden();
                    // The number is taken while the cursor is still at its start, then compared
                    // after the move to m + 1. Hidden items are left out of the check because such
                    // an item has no place of its own in the walk.
                    const int before = store.GetRecordNo();
                    store.DropNumberCache();
                    store.SetRecordNo(m + 1);
                    if (!hidden) {
                        ASSERT_EQ(store.GetRecordNo(), before) << "item " << i;
                    }
                }
            }
}

namespace {

// Cached, rows 1..8 committed, sorted by ID or not.
std::unique_ptr<TestDataSet> EightRows(bool sorted)
{
    // Cached updates are switched on before Open. The dataset comes with rows 1 to 3, which is why
    // the loop below starts at 4.
    std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) {
        static_cast<TMemDataSet*>(d)->SetCachedUpdates(true);
        d->Open();
    }));
    for (int id = 4; id <= 8; ++id)
        x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id))});
    // Applying and committing leaves nothing pending, so a later edit, insertion or deletion is
    // the first change of its record. The updater log has already counted these appends; tests
    // that count calls compare with a copy taken afterwards.
    x->ApplyUpdates();
    x->CommitUpdates();
    if (sorted)
        x->SetIndexFieldNames(u"ID");
    return x;
}

// ASSERT_TRUE leaves only this function, so SetId and DeleteId go on after a failed Locate. A test
// that must stop checks HasFatalFailure itself.
void At(TDataSet& x, int id) { ASSERT_TRUE(x.Locate(u"ID", Variant(int32_t(id)), {})) << "ID " << id; }

void SetId(TDataSet& x, int from, int to)
{
    // In a sorted dataset the Post can move the record, and the cursor goes with it: many cases
    // delete right after SetId and expect the edited record to be the one that goes.
    At(x, from);
    x.Edit();
    x.FieldByName(u"ID")->SetAsInteger(to);
    x.Post();
}

void DeleteId(TDataSet& x, int id)
{
    At(x, id);
    x.Delete();
}

} // namespace

// A deletion of an edited (or inserted) record in every state: the row shown, RecNo, RecordCount,
// Bof/Eof and the walk.
TEST(ReviewProbesStore, ADeletionOfAnEditedRecordShowsTheRightRowInEveryState)
{
    struct Case {
        const char* name;
        bool sorted;
        std::function<void(TestDataSet&)> setUp;  // leaves the cursor on the record to delete
        int shown;                                // 0: empty
        int recNo;
        std::vector<int> walk;
    };
    // The expected row is the one after the place where the record stood when deleted, not after
    // its old place. In the first case 3 becomes 9 and stands last in 1, 2, 4, 5, 6, 9; nothing
    // follows it, so the new last row, 6 at place 5, is shown.
    const std::vector<Case> cases = {
        {"moved to the end past hidden deleted rows", true,
         [](TestDataSet& x) {
             DeleteId(x, 7);
             DeleteId(x, 8);
             SetId(x, 3, 9);
         },
         6, 5, {1, 2, 4, 5, 6}},
        {"moved to the end past rows the filter hides", true,
         [](TestDataSet& x) {
             x.SetOnFilterRecord([](TDataSet& d, bool& accept) {
                 const int id = d.FieldByName(u"ID")->AsInteger();
                 accept = id != 7 && id != 8;
             });
             x.SetFiltered(true);
             SetId(x, 3, 9);
         },
         6, 5, {1, 2, 4, 5, 6}},
        {"moved before a hidden deleted row at the end", true,
         [](TestDataSet& x) {
             // Two rows now have ID 7, the original and the former 3, so the record to delete is
             // found again by NAME. The row left with ID 7 stands at place 6 after 1, 2, 4, 5 and
             // 6.
             SetId(x, 3, 7);
             DeleteId(x, 8);
             ASSERT_TRUE(x.Locate(u"NAME", Variant(u"n3"), {}));
         },
         7, 6, {1, 2, 4, 5, 6, 7}},
        {"the only row shown, moved", true,
         [](TestDataSet& x) {
             for (const int id : {1, 2, 4, 5, 6, 7, 8})
                 DeleteId(x, id);
             SetId(x, 3, 9);
         },
         0, 0, {}},
        {"the only row shown, edited in place", false,
         [](TestDataSet& x) {
             for (const int id : {1, 2, 4, 5, 6, 7, 8})
                 DeleteId(x, id);
             SetId(x, 3, 30);
         },
         0, 0, {}},
        {"inserted and edited in place", false,
         [](TestDataSet& x) {
             // InsertRecord puts 100 before the current row 3, giving 1, 2, 100, 3. Deleting it
             // brings 3 back to place 3. It was never applied, so no deleted row remains of it.
             At(x, 3);
             x.InsertRecord({Variant(int32_t(100)), Variant(u"i")});
             At(x, 100);
             x.Edit();
             x.FieldByName(u"NAME")->SetAsString(u"e");
             x.Post();
         },
         3, 3, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"inserted, edited and moved to the front", true,
         [](TestDataSet& x) {
             x.InsertRecord({Variant(int32_t(100)), Variant(u"i")});
             SetId(x, 100, 0);
         },
         1, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"moved to the end, deleted rows shown", true,
         [](TestDataSet& x) {
             // With deleted rows shown the record does not vanish: its old ID 3 comes back, it
             // returns from the end to place 3 and the count stays 8.
             x.SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
             SetId(x, 3, 9);
         },
         3, 3, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"moved to the end, deleted rows shown, its old values filtered out", true,
         [](TestDataSet& x) {
             x.SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
             // The filter rejects ID 4, yet the record passes while it holds 9. Deleting restores
             // 4, so it drops out of view even though deleted rows are shown, and 8 at place 7 is
             // the new last row. At(x, 9) sets the cursor again after the filter is switched on.
             SetId(x, 4, 9);
             x.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"ID")->AsInteger() != 4; });
             x.SetFiltered(true);
             At(x, 9);
         },
         8, 7, {1, 2, 3, 5, 6, 7, 8}},
        {"edited twice, moved to the end then the front", true,
         [](TestDataSet& x) {
             SetId(x, 3, 9);
             SetId(x, 9, 0);
         },
         1, 1, {1, 2, 4, 5, 6, 7, 8}},
        {"the last, moved to the front", true, [](TestDataSet& x) { SetId(x, 8, 0); }, 1, 1, {1, 2, 3, 4, 5, 6, 7}},
        {"the first, moved to the end", true, [](TestDataSet& x) { SetId(x, 1, 9); }, 8, 7, {2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestDataSet> x = EightRows(c.sorted);
        c.setUp(*x);
        // An ASSERT that fails inside setUp or its helpers does not end this test, and deleting
        // from a wrong row would only add misleading failures.
        if (HasFatalFailure())
            return;
        x->Delete();
        // With no row left, Bof and Eof hold together and no field is read. Otherwise the row and
        // its number are checked first, because the walk below moves the cursor.
        if (c.shown == 0) {
            EXPECT_TRUE(x->Eof() && x->Bof());
            EXPECT_EQ(x->RecordCount(), 0);
        } else {
            EXPECT_FALSE(x->Eof() || x->Bof());
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), c.shown);
            EXPECT_EQ(x->RecNo(), c.recNo);
            EXPECT_EQ(x->RecordCount(), int(c.walk.size()));
        }
        std::vector<int> walk;
        int place = 0;
        std::vector<int> bad;
        for (x->First(); !x->Eof(); x->Next()) {
            walk.push_back(x->FieldByName(u"ID")->AsInteger());
            if (x->RecNo() != ++place)
                bad.push_back(place);
        }
        EXPECT_EQ(walk, c.walk);
        EXPECT_EQ(bad, std::vector<int>());
        x->SetOnFilterRecord(nullptr);
        x->Close();
    }
}

// Searches that move by number (a sorted store: the binary search and the first of equal keys) after
// cached deletions, insertions and edits, from a cursor past the end, before the start and on a row.
TEST(ReviewProbesStore, ASortedSearchAfterCachedChangesFindsTheFirstOfEqualKeys)
{
    std::unique_ptr<TestDataSet> x = EightRows(true);
    // Leaves nine rows: 3, 4, five with ID 5 (the original, three inserted, the former 8), 6 and
    // 7. IDs 1 and 2 are deleted and hidden, so the store's list holds more items than the walk
    // shows.
    for (int i = 0; i < 3; ++i)
        x->InsertRecord({Variant(int32_t(5)), Variant(u"dup" + core::IntToStr(i))});
    DeleteId(*x, 1);
    DeleteId(*x, 2);
    SetId(*x, 8, 5);
    std::vector<std::pair<int, std::string>> walk;
    for (x->First(); !x->Eof(); x->Next())
        walk.emplace_back(x->FieldByName(u"ID")->AsInteger(), core::ToUtf8(x->FieldByName(u"NAME")->AsString()));
    // The first 5 is index 2 here, hence RecNo 3. Its NAME is taken from the walk, so the test
    // does not depend on how equal keys are ordered among themselves.
    int firstFive = 0;
    while (walk[size_t(firstFive)].first != 5)
        ++firstFive;
    for (const int from : {0, 1, 2}) {
        SCOPED_TRACE(from == 0 ? "past the end" : from == 1 ? "before the start" : "on the last row");
        // Next from the last row goes past the end, and Prior from the first goes before the
        // start. A search must give the same result from either of these as from a row.
        x->Last();
        if (from == 0)
            x->Next();
        else if (from == 1) {
            x->First();
            x->Prior();
        }
        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(5)), {}));
        EXPECT_EQ(x->RecNo(), firstFive + 1);
        EXPECT_EQ(core::ToUtf8(x->FieldByName(u"NAME")->AsString()), walk[size_t(firstFive)].second);
        // Lookup reads NAME of another row, so RecNo and NAME are compared again afterwards to
        // show that the cursor did not follow it.
        EXPECT_EQ(core::ToUtf8(x->Lookup(u"ID", Variant(int32_t(6)), u"NAME").AsString()), "n6");
        // A lookup leaves the cursor where it was.
        EXPECT_EQ(x->RecNo(), firstFive + 1);
        EXPECT_EQ(core::ToUtf8(x->FieldByName(u"NAME")->AsString()), walk[size_t(firstFive)].second);
        // ID 1 is deleted but still pending, and a search must not find it. The next search must
        // still work after that failure; 7 has the highest key, so its number is the length of the
        // walk.
        EXPECT_FALSE(x->Locate(u"ID", Variant(int32_t(1)), {}));
        EXPECT_TRUE(x->Locate(u"ID", Variant(int32_t(7)), {}));
        EXPECT_EQ(x->RecNo(), int(walk.size()));
    }
    x->Close();
}

// Random steps on a cached dataset of 40 rows (sorted with equal keys or not, deleted rows shown or
// not, filtered or not): a move by RecNo, then an edit of ID or NAME, a deletion (often of a record
// just edited or inserted), an insertion or a revert. After each step RecordCount is the walk's
// length, each row's RecNo its place, and a deletion shows the row of its RecNo.
TEST(ReviewProbesStore, RandomStepsOnACachedDataSetKeepTheRowShownAfterADeletion)
{
    for (const bool sorted : {false, true})
        for (const bool showDeleted : {false, true})
            for (const bool filtered : {false, true})
                for (unsigned seed = 1; seed <= 8; ++seed) {
                    // The factor 7919 is larger than the added 0 to 7, so no two runs share a
                    // seed.
                    std::mt19937 rng(seed * 7919u + (sorted ? 1 : 0) + (showDeleted ? 2 : 0) + (filtered ? 4 : 0));
                    std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) {
                        static_cast<TMemDataSet*>(d)->SetCachedUpdates(true);
                        d->Open();
                    }));
                    // The ID is half the counter, so keys come in pairs (4 and 5 give 2, 38 and 39
                    // give 19), while NAME stays distinct and tells equal keys apart. With the
                    // three rows already there this makes 40.
                    for (int id = 4; id <= 40; ++id)
                        x->AppendRecord({Variant(int32_t(id / 2)), Variant(u"n" + core::IntToStr(id))});
                    x->ApplyUpdates();
                    x->CommitUpdates();
                    if (sorted)
                        x->SetIndexFieldNames(u"ID");
                    if (showDeleted)
                        x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
                    if (filtered) {
                        x->SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"ID")->AsInteger() % 7 != 0; });
                        x->SetFiltered(true);
                    }
                    // Gathers each step taken so far; the trace prints it all when a check fails,
                    // since the faulty state may stem from a much earlier step.
                    std::string log;
                    int fresh = 100;
                    // Leaves the cursor past the end, so a caller that needs the current row must
                    // note its number first and go back to it.
                    const auto walkOf = [&x] {
                        std::vector<std::pair<int, String>> w;
                        for (x->First(); !x->Eof(); x->Next())
                            w.emplace_back(x->FieldByName(u"ID")->AsInteger(), x->FieldByName(u"NAME")->AsString());
                        return w;
                    };
                    // A deletion with deleted rows hidden shows the row that followed where the record was
                    // shown, or the new last row.
                    std::pair<int, String> expected{-1, String()};
                    const auto deleteShown = [&] {
                        const int p = x->RecNo();
                        const std::vector<std::pair<int, String>> w = walkOf();
                        x->SetRecNo(p);
                        // RecNo counts from 1 and the vector from 0, so w[p] is the row after the
                        // current one. With five rows, deleting at p = 3 expects w[3], the fourth;
                        // at p = 5 nothing follows and w[3] is the new last row. A single row
                        // leaves nothing to expect.
                        if (!showDeleted && w.size() > 1)
                            expected = size_t(p) < w.size() ? w[size_t(p)] : w[w.size() - 2];
                        x->Delete();
                    };
                    for (int step = 0; step < 80; ++step) {
                        // A dataset emptied by the steps ends the run, as there is no row to pick
                        // and the remainder would be taken by zero.
                        const int count = x->RecordCount();
                        if (count == 0)
                            break;
                        const int place = 1 + int(rng() % unsigned(count));
                        x->SetRecNo(place);
                        const unsigned what = rng() % 6;
                        std::string op;
                        expected = {-1, String()};
                        if (what == 0 || what == 1) {
                            // -1 selects the edit of NAME, which leaves a sorted row where it is;
                            // an ID from 0 to 24 may move it, make it equal to another or, as a
                            // multiple of 7, hide it.
                            const int id = what == 0 ? int(rng() % 25) : -1;
                            op = what == 0 ? "edit ID " + std::to_string(id) + " and delete" : "edit NAME and delete";
                            x->Edit();
                            if (id >= 0)
                                x->FieldByName(u"ID")->SetAsInteger(id);
                            else
                                x->FieldByName(u"NAME")->SetAsString(u"e" + core::IntToStr(step));
                            x->Post();
                            // The new ID may be one that the filter hides, such as 14. The
                            // deletion runs only if a row is left and the ID now read passes the
                            // filter. RecordCount is tested first so that no field is read from an
                            // empty dataset.
                            if (x->RecordCount() > 0 && (filtered ? x->FieldByName(u"ID")->AsInteger() % 7 != 0 : true))
                                deleteShown();
                        } else if (what == 2) {
                            op = "delete";
                            deleteShown();
                        } else if (what == 3) {
                            op = "insert";
                            // The counter runs on, but the remainder keeps the key from 0 to 29
                            // (the first is 101 % 30 = 11), so insertions fall among the existing
                            // keys and often repeat them.
                            x->InsertRecord({Variant(int32_t(++fresh % 30)), Variant(u"i")});
                        } else if (what == 4) {
                            op = "edit ID";
                            x->Edit();
                            x->FieldByName(u"ID")->SetAsInteger(int(rng() % 25));
                            x->Post();
                        } else {
                            op = "revert";
                            x->RevertRecord();
                        }
                        log += "[" + std::to_string(step) + "] " + op + " at " + std::to_string(place) + "\n";
                        SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (showDeleted ? ", deleted shown" : "") +
                                     (filtered ? ", filtered" : "") + ", seed " + std::to_string(seed) + "\n" + log);
                        // The row, its number and the end flags are noted at once, before the jump
                        // and the walk move the cursor. They can be compared only later, when the
                        // walk is there to compare with.
                        const int shownId = x->RecordCount() > 0 ? x->FieldByName(u"ID")->AsInteger() : -1;
                        const String shownName = x->RecordCount() > 0 ? x->FieldByName(u"NAME")->AsString() : String();
                        const int recNo = x->RecNo();
                        const bool bof = x->Bof(), eof = x->Eof();
                        // A move by number straight from the cursor the step left (the store's own may
                        // stand on a hidden or dropped record).
                        const int jump = x->RecordCount() > 0 ? 1 + int(rng() % unsigned(x->RecordCount())) : 0;
                        std::pair<int, String> jumped{-1, String()};
                        int jumpedNo = 0;
                        // Done before First, because a walk would put the store's cursor on a
                        // regular row and so remove the very start position this is to try.
                        if (jump > 0) {
                            x->SetRecNo(jump);
                            jumped = {x->FieldByName(u"ID")->AsInteger(), x->FieldByName(u"NAME")->AsString()};
                            jumpedNo = x->RecNo();
                        }
                        std::vector<std::pair<int, String>> walk;
                        std::vector<int> bad;
                        for (x->First(); !x->Eof(); x->Next()) {
                            walk.emplace_back(x->FieldByName(u"ID")->AsInteger(), x->FieldByName(u"NAME")->AsString());
                            if (x->RecNo() != int(walk.size()))
                                bad.push_back(int(walk.size()));
                        }
                        ASSERT_EQ(x->RecordCount(), int(walk.size()));
                        ASSERT_EQ(bad, std::vector<int>());
                        // The remaining checks index the walk. The next step then finds a count of
                        // 0 and ends the run.
                        if (walk.empty())
                            continue;
                        ASSERT_FALSE(bof && eof);
                        ASSERT_TRUE(recNo >= 1 && recNo <= int(walk.size())) << "RecNo " << recNo;
                        ASSERT_EQ(walk[size_t(recNo - 1)].first, shownId) << "RecNo " << recNo;
                        ASSERT_TRUE(walk[size_t(recNo - 1)].second == shownName) << "RecNo " << recNo;
                        if (jump > 0) {
                            ASSERT_EQ(jumpedNo, jump);
                            ASSERT_EQ(jumped.first, walk[size_t(jump - 1)].first) << "SetRecNo " << jump;
                            ASSERT_TRUE(jumped.second == walk[size_t(jump - 1)].second) << "SetRecNo " << jump;
                        }
                        // Set only by deleteShown with deleted rows hidden. NAME is compared too,
                        // since a neighbour with an equal ID would otherwise pass for the right
                        // row.
                        if (expected.first >= 0) {
                            ASSERT_EQ(shownId, expected.first) << "shown " << core::ToUtf8(shownName) << " expected "
                                                               << core::ToUtf8(expected.second);
                            ASSERT_TRUE(shownName == expected.second)
                                << "shown " << core::ToUtf8(shownName) << " expected " << core::ToUtf8(expected.second);
                        }
                        if (sorted) {
                            for (size_t i = 1; i < walk.size(); ++i)
                                ASSERT_LE(walk[i - 1].first, walk[i].first) << "place " << i;
                        }
                    }
                    x->SetOnFilterRecord(nullptr);
                    x->Close();
                }
}

// A filter that raises on the restored values of an edited record being deleted (deleted rows shown,
// so the filter decides it): the deletion either happens whole (the record shown as deleted, numbers
// and count right) or not at all (the record still edited).
TEST(ReviewProbesStore, AFilterRaisingOnADeletedEditedRecordLeavesNumbersAndCountRight)
{
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted, moved" : "unsorted");
        std::unique_ptr<TestDataSet> x = EightRows(sorted);
        x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
        bool armed = false;
        x->SetOnFilterRecord([&armed](TDataSet& d, bool& accept) {
            // The filter raises only while armed, and then only for ID 3. The edited record holds
            // 9, so the error can come only once the deletion has put the old value back.
            // Switching the filter on, the edit and the later walks run unarmed.
            accept = true;
            if (armed && d.FieldByName(u"ID")->AsInteger() == 3)
                throw core::Exception(u"filter fails");
        });
        x->SetFiltered(true);
        SetId(*x, 3, 9);
        armed = true;
        bool raised = false;
        try {
            x->Delete();
        } catch (const core::Exception&) {
            // Both outcomes are accepted, so the flag only chooses what is checked later. An error
            // must not leave a state between the two.
            raised = true;
        }
        armed = false;
        std::vector<int> walk;
        std::vector<int> bad;
        for (x->First(); !x->Eof(); x->Next()) {
            walk.push_back(x->FieldByName(u"ID")->AsInteger());
            if (x->RecNo() != int(walk.size()))
                bad.push_back(int(walk.size()));
        }
        EXPECT_EQ(x->RecordCount(), int(walk.size())) << "raised " << raised;
        EXPECT_EQ(bad, std::vector<int>()) << "raised " << raised;
        // Eight in either case: deleted, the record is shown with its old ID 3; not deleted, it is
        // still there as 9.
        EXPECT_EQ(walk.size(), 8u);
        for (int no = 1; no <= int(walk.size()); ++no) {
            x->SetRecNo(no);
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), walk[size_t(no - 1)]) << "RecNo " << no;
        }
        // Hiding deleted rows tells the outcomes apart. If Delete raised, the record must still be
        // among the eight rows, exactly once and with ID 9; had it been marked deleted all the
        // same, only seven would be left.
        x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified);
        std::vector<int> kept;
        for (x->First(); !x->Eof(); x->Next())
            kept.push_back(x->FieldByName(u"ID")->AsInteger());
        if (raised) {
            EXPECT_TRUE(kept.size() == 8u && std::count(kept.begin(), kept.end(), 9) == 1)
                << "the deletion raised but the record is gone: " << kept.size() << " rows";
        }
        // The handler refers to armed, which is declared after x and so is destroyed before it. It
        // is taken off while armed still exists.
        x->SetOnFilterRecord(nullptr);
        x->Close();
    }
}

// A store not yet fetched whole (a filter hiding every fifth row, the last rows of the part fetched
// hidden, or every row of it): a move to a number past the rows fetched, from any kind of cursor,
// fetches on and lands on its row.
TEST(ReviewProbesStore, AMoveByNumberPastTheRowsFetchedFetchesOnFromAnyCursor)
{
    enum Start { Begin, End, HiddenItem, FirstShown, LastShown };
    struct Part {
        const char* name;
        std::vector<int32_t> values;
    };
    // An empty list stands for the values 1 to 30, filled in below. With multiples of 5 hidden,
    // the parts show 24, 3 and 0 rows.
    const std::vector<Part> parts = {
        {"rows 1..30", {}},
        {"the last rows hidden", {1, 2, 3, 5, 10, 15, 20}},
        {"every row hidden", {5, 10, 15}},
    };
    for (const Part& part : parts)
        for (const Start start : {Begin, End, HiddenItem, FirstShown, LastShown})
            for (const int beyond : {1, 7, 20}) {
                SCOPED_TRACE(std::string(part.name) + ", start " + std::to_string(int(start)) + ", " +
                             std::to_string(beyond) + " past the rows fetched");
                ProbeStore store;
                std::vector<int32_t> values = part.values;
                if (values.empty())
                    for (int32_t v = 1; v <= 30; ++v)
                        values.push_back(v);
                for (const int32_t v : values)
                    store.Add(v);
                store.FilterFunc = [&store](void* buffer) { return store.ValueOf(buffer) % 5 != 0; };
                store.FilterUpdated();
                // Counted while fetchable is still 0, so the walk sees only the loaded rows and
                // fetches nothing.
                const int shownBefore = int(store.Walk().size());
                switch (start) {
                case Begin: store.SetToBegin(); break;
                case End: store.SetToEnd(); break;
                // Each part contains 5, which the filter hides, so this start is a hidden item in
                // all three: index 4, 3 or 0.
                case HiddenItem: store.StandOnItem(int(std::find(values.begin(), values.end(), 5) - values.begin())); break;
                case FirstShown: store.StandAt(1); break;
                case LastShown: store.StandAt(shownBefore); break;
                }
                // With no row shown there is no first or last one to stand on, so these two starts
                // are left out for the part that is hidden whole.
                if (start == FirstShown || start == LastShown)
                    if (shownBefore == 0)
                        continue;
                // Set only now, after the cursor is placed. The fetched values are 1000 to 1029,
                // six of them hidden, so 24 more rows can be shown, enough for the largest target
                // of 20. With 3 rows shown and 7 beyond, number 10 is 1008, as 1000 and 1005 are
                // skipped.
                store.fetchable = 30;
                const int no = shownBefore + beyond;
                store.SetRecordNo(no);
                // The result of the move is read before Walk, which moves the cursor and fetches
                // what is left. Only the full walk can tell which row has number no.
                const bool eof = store.GetEof();
                const int32_t landed = store.Value();
                const int landedNo = store.GetRecordNo();
                const std::vector<int32_t> all = store.Walk();
                ASSERT_GE(int(all.size()), no);
                EXPECT_FALSE(eof);
                EXPECT_EQ(landed, all[size_t(no - 1)]) << "shown " << Str(all);
                EXPECT_EQ(landedNo, no);
            }
}

// The filter asked whether a deleted edited record (deleted rows shown) stays shown, once its old
// values are back (sorted: moved back to its old place, or unsorted, in place), closes or frees its
// dataset: nothing freed is read (the sanitizers watch), and a closed dataset is left closed.
TEST(ReviewProbesStore, AFilterThatClosesOrFreesItsDataSetOnADeletedEditedRecord)
{
    for (const bool sorted : {false, true})
        for (const bool frees : {false, true}) {
            SCOPED_TRACE(std::string(sorted ? "sorted, moved" : "unsorted") + (frees ? ", frees" : ", closes"));
            // Ownership is released to a plain pointer because the filter may delete the dataset
            // itself; a unique_ptr would then delete it a second time.
            TestDataSet* x = EightRows(sorted).release();
            x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
            bool armed = false;
            x->SetOnFilterRecord([&armed, &x, frees](TDataSet& d, bool& accept) {
                accept = true;
                if (armed && d.FieldByName(u"ID")->AsInteger() == 3) {
                    // Disarmed before the dataset is closed or freed, so a further call of the
                    // filter does nothing more. When it frees, exchange clears x first, which is
                    // how the test later knows; the lambda uses none of its captures after the
                    // delete.
                    armed = false;
                    if (frees)
                        delete std::exchange(x, nullptr);
                    else
                        d.Close();
                }
            });
            x->SetFiltered(true);
            SetId(*x, 3, 9);
            armed = true;
            // Delete may raise or return, and both are accepted. The text is kept only for the
            // failure message.
            String heard = u"no exception";
            try {
                x->Delete();
            } catch (const core::Exception& e) {
                heard = e.Message();
            }
            // x is null if the filter freed the dataset, and there is nothing left to look at.
            // Otherwise it must still be closed, and the test deletes it by hand.
            if (x) {
                EXPECT_FALSE(x->Active()) << core::ToUtf8(heard);
                x->SetOnFilterRecord(nullptr);
                delete x;
            }
        }
}

// A sorted store with equal keys among cached deletions (hidden), insertions and edits, filtered or
// not: LocateEx with lxNext from the first equal record visits each of them in the walk's order, and
// lxUp from the last goes back through them; RecNo is each one's place.
TEST(ReviewProbesStore, LocateNextAndUpVisitEveryEqualKeyAfterCachedChanges)
{
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "not filtered");
        std::unique_ptr<TestDataSet> x = EightRows(true);
        for (int i = 0; i < 6; ++i)
            x->InsertRecord({Variant(int32_t(5)), Variant(u"dup" + core::IntToStr(i))});
        // The inserted rows share ID 5, so the ones to delete are picked by NAME. They lie among
        // the equal keys and leave hidden items that the searches have to step over.
        ASSERT_TRUE(x->Locate(u"NAME", Variant(u"dup1"), {}));
        x->Delete();
        ASSERT_TRUE(x->Locate(u"NAME", Variant(u"dup4"), {}));
        x->Delete();
        SetId(*x, 7, 5);
        SetId(*x, 2, 5);
        if (filtered) {
            x->SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"NAME")->AsString() != u"dup2"; });
            x->SetFiltered(true);
        }
        // The reference for both directions. Seven rows have ID 5: the original, dup0, dup2, dup3,
        // dup5 and the former 7 and 2. The filter hides dup2, which leaves six.
        std::vector<std::pair<int, std::string>> fives;  // place, NAME
        int place = 0;
        for (x->First(); !x->Eof(); x->Next()) {
            ++place;
            if (x->FieldByName(u"ID")->AsInteger() == 5)
                fives.emplace_back(place, core::ToUtf8(x->FieldByName(u"NAME")->AsString()));
        }
        ASSERT_EQ(fives.size(), filtered ? 6u : 7u);
        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(5)), {}));
        EXPECT_EQ(x->RecNo(), fives[0].first);
        // lxNext goes on from the current match, so the loop starts at the second. After the last
        // one the search must fail and leave the cursor on it, which is where the way back begins.
        for (size_t i = 1; i < fives.size(); ++i) {
            ASSERT_TRUE(x->LocateEx(u"ID", Variant(int32_t(5)), {lxNext})) << "next from " << i;
            EXPECT_EQ(x->RecNo(), fives[i].first);
            EXPECT_EQ(core::ToUtf8(x->FieldByName(u"NAME")->AsString()), fives[i].second);
        }
        EXPECT_FALSE(x->LocateEx(u"ID", Variant(int32_t(5)), {lxNext}));
        EXPECT_EQ(x->RecNo(), fives.back().first);
        // i is unsigned, so the loop stops at 1 and compares with fives[i - 1]; the last
        // comparison is with fives[0], and the index cannot wrap.
        for (size_t i = fives.size() - 1; i > 0; --i) {
            ASSERT_TRUE(x->LocateEx(u"ID", Variant(int32_t(5)), {lxUp})) << "up from " << i;
            EXPECT_EQ(x->RecNo(), fives[i - 1].first);
            EXPECT_EQ(core::ToUtf8(x->FieldByName(u"NAME")->AsString()), fives[i - 1].second);
        }
        x->SetOnFilterRecord(nullptr);
        x->Close();
    }
}

// Delete called in the middle of an edit or an insertion (nothing posted): the edit is dropped and the
// record deleted (an insertion only cancelled); the row shown, RecNo, RecordCount and what an apply
// sends follow.
TEST(ReviewProbesStore, ADeletionDuringAnEditOrInsertionShowsTheRightRowAndSendsOneChange)
{
    // The three counts are the calls an apply makes for this case alone, measured as differences
    // from a copy of the log.
    struct Case {
        const char* name;
        bool sorted;
        std::function<void(TestDataSet&)> setUp;
        int shown;
        int recNo;
        std::vector<int> walk;
        int appends, updates, deletes;
    };
    // A value not yet posted does not move the row. Editing 3 to 9 and deleting at once shows 4 at
    // place 3. After a posted change to 9 the record stands last, so the later unposted 0 has no
    // effect on the place and 8 at place 7 is shown.
    const std::vector<Case> cases = {
        {"editing NAME", false,
         [](TestDataSet& x) {
             At(x, 3);
             x.Edit();
             x.FieldByName(u"NAME")->SetAsString(u"e");
         },
         4, 3, {1, 2, 4, 5, 6, 7, 8}, 0, 0, 1},
        {"editing ID, sorted", true,
         [](TestDataSet& x) {
             At(x, 3);
             x.Edit();
             x.FieldByName(u"ID")->SetAsInteger(9);
         },
         4, 3, {1, 2, 4, 5, 6, 7, 8}, 0, 0, 1},
        {"editing a record edited and posted before, sorted", true,
         [](TestDataSet& x) {
             SetId(x, 3, 9);
             x.Edit();
             x.FieldByName(u"ID")->SetAsInteger(0);
         },
         8, 7, {1, 2, 4, 5, 6, 7, 8}, 0, 0, 1},
        {"inserting", false,
         [](TestDataSet& x) {
             // Nothing of the new row is posted, so Delete only cancels it: the cursor returns to
             // 3 and there is no change to send.
             At(x, 3);
             x.Insert();
             x.FieldByName(u"ID")->SetAsInteger(100);
         },
         3, 3, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0},
        {"editing an inserted record", true,
         [](TestDataSet& x) {
             // The posted place counts here too: 100 is ninth, so 8 at place 8 is shown, though 0
             // was typed in. Its insertion was never applied, and deleting it sends neither an
             // append nor a delete.
             x.InsertRecord({Variant(int32_t(100)), Variant(u"i")});
             At(x, 100);
             x.Edit();
             x.FieldByName(u"ID")->SetAsInteger(0);
         },
         8, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestDataSet> x = EightRows(c.sorted);
        // Copied before setUp, because the log already holds the appends made while the eight rows
        // were built.
        const UpdaterLog before = x->log;
        c.setUp(*x);
        x->Delete();
        EXPECT_EQ(int(x->State()), int(dsBrowse));
        EXPECT_FALSE(x->Eof() || x->Bof());
        EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), c.shown);
        EXPECT_EQ(x->RecNo(), c.recNo);
        EXPECT_EQ(x->RecordCount(), int(c.walk.size()));
        std::vector<int> walk;
        std::vector<int> bad;
        for (x->First(); !x->Eof(); x->Next()) {
            walk.push_back(x->FieldByName(u"ID")->AsInteger());
            if (x->RecNo() != int(walk.size()))
                bad.push_back(int(walk.size()));
        }
        EXPECT_EQ(walk, c.walk);
        EXPECT_EQ(bad, std::vector<int>());
        // Applied after the walk, so the rows are checked with the change still pending. An edited
        // record that is then deleted must go out as one delete, without an update before it.
        x->ApplyUpdates();
        EXPECT_EQ(x->log.appends - before.appends, c.appends);
        EXPECT_EQ(x->log.updates - before.updates, c.updates);
        EXPECT_EQ(x->log.deletes - before.deletes, c.deletes);
        x->Close();
    }
}
