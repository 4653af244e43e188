/*
 * Exercises the linked record list of an in-memory store: numbering, cursor moves, fetching,
 * filters, bookmarks and the release of values. The tests fill a store with 1 to n, so that a
 * value at first equals its record number, then change the store and compare cursor, count and a
 * full walk with a list worked out separately. Record numbers are not stored directly; they come
 * from an item's Order plus an offset shared by the whole store, so many cases change the front of
 * the list and then check numbers further back.
 */
#include "data/storage/memdata.h"

#include "data/storage/test/error_of.h"
#include "data/storage/test/int_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace data;
using data::test::IntStore;

namespace {

// Both ends are included, so Range(2, 4) gives 2, 3, 4; a from above to gives an empty list.
std::vector<int32_t> Range(int from, int to)
{
    std::vector<int32_t> values;
    for (int i = from; i <= to; ++i)
        values.push_back(i);
    return values;
}

// Values start at 1 to match record numbers. Tests depend on this when they name a record by its
// number and then expect that same value.
void Fill(IntStore& store, int count)
{
    for (int i = 1; i <= count; ++i)
        store.Add(i);
}

} // namespace

// A record's number is its Order plus RecordNoOffset(), so a change near the front can shift the
// offset and rewrite few orders. Removing record 2 of 10 gives offset -1: value 1 takes order 2,
// while values 3 to 10 keep orders 3 to 10 and read as records 2 to 9.
TEST(MemDataNumbering, InsertionsAndRemovalsRenumberTheShorterSide)
{
    struct Case {
        const char* what;
        int count;
        std::function<void(IntStore&)> change;
        // Expected RecordNoOffset() afterwards. Filling alone leaves it at 0, so a nonzero value
        // shows that the front was renumbered instead of the tail.
        int offset;
        // The whole list in walking order. Its size doubles as the expected record count, and an
        // empty list also demands that Bof and Eof hold together.
        std::vector<int32_t> values;
        int current;  // record number of the current item after the change
    } cases[] = {
        {"insert before record 2 of 5", 5, [](IntStore& s) { s.InsertBefore(2, 100); }, 1,
         {1, 100, 2, 3, 4, 5}, 2},
        {"two inserts before record 2", 5, [](IntStore& s) { s.InsertBefore(2, 100); s.InsertBefore(2, 200); }, 2,
         {1, 200, 100, 2, 3, 4, 5}, 2},
        {"insert before record 5 of 5", 5, [](IntStore& s) { s.InsertBefore(5, 100); }, 0,
         {1, 2, 3, 4, 100, 5}, 5},
        {"remove record 5 of 5", 5, [](IntStore& s) { s.SetRecordNo(5); s.DeleteRecord(); }, 0, {1, 2, 3, 4}, 4},
        {"remove record 1 of 5", 5, [](IntStore& s) { s.SetRecordNo(1); s.DeleteRecord(); }, 0, {2, 3, 4, 5}, 1},
        {"remove record 2 of 10", 10, [](IntStore& s) { s.SetRecordNo(2); s.DeleteRecord(); }, -1,
         {1, 3, 4, 5, 6, 7, 8, 9, 10}, 2},
        {"insert at the front, then remove it", 5,
         [](IntStore& s) {
             // From before the first record, the insertion lands at number 1. The offset becomes
             // 1, which gives the blank order 0 and lets values 1 to 5 keep their orders; deleting
             // the blank must bring the offset back to 0.
             s.SetToBegin();
             void* blank = s.AllocRecBuf();
             s.InitRecord(blank);
             s.InsertRecord(blank);
             s.FreeRecBuf(blank);
             EXPECT_EQ(s.GetRecordNo(), 1);
             EXPECT_EQ(s.RecordNoOffset(), 1);
             s.DeleteRecord();
         },
         0, {1, 2, 3, 4, 5}, 1},
        {"remove the only record", 1, [](IntStore& s) { s.SetRecordNo(1); s.DeleteRecord(); }, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case, because an offset left by one change would carry into the
        // next expectation.
        IntStore store;
        Fill(store, c.count);
        c.change(store);
        EXPECT_EQ(store.RecordNoOffset(), c.offset);
        EXPECT_EQ(store.GetRecordNo(), c.current);
        EXPECT_EQ(store.GetRecordCount(), int(c.values.size()));
        EXPECT_EQ(store.CheckedWalk(), c.values);
        if (c.values.empty()) {
            EXPECT_TRUE(store.GetBof());
            EXPECT_TRUE(store.GetEof());
        }
    }
}

// Looks at the orders themselves, which number checks alone can't pin down. Six items hold orders
// 0 to 5 and offset 1 turns them into records 1 to 6, so the last item keeps order 5 although it
// is now record 6.
TEST(MemDataNumbering, InsertBeforeRecordTwoGivesTheNewItemOrderOneAndTheFirstOrderZero)
{
    IntStore store;
    Fill(store, 5);
    store.InsertBefore(2, 100);
    EXPECT_EQ(store.First()->Order, 0);
    EXPECT_EQ(store.First()->Next->Order, 1);
    EXPECT_EQ(store.Last()->Order, 5);
}

TEST(MemDataSetRecordNo, EveryNumberFromEveryStartAndBothEnds)
{
    IntStore store;
    Fill(store, 11);  // two blocks
    store.InsertBefore(2, 100);  // an offset of 1 and an order of 0 at the front
    store.InsertBefore(2, 200);
    const std::vector<int32_t> values = {1, 200, 100, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const int n = int(values.size());
    // Start 0 stands for the position past the last record, which has no number of its own. Five
    // starts times 13 targets give 65 moves: forward, backward and onto the current record itself.
    for (int start : {0, 1, 2, 7, n}) {
        for (int target = 1; target <= n; ++target) {
            SCOPED_TRACE(testing::Message() << "from " << start << " to " << target);
            if (start == 0)
                store.SetToEnd();
            else
                store.SetRecordNo(start);
            store.SetRecordNo(target);
            EXPECT_EQ(store.GetRecordNo(), target);
            // Checked besides the number, since a cursor could report the right number while
            // standing on the wrong item.
            EXPECT_EQ(store.Value(), values[size_t(target) - 1]);
        }
    }
    // Unknown numbers leave the cursor alone, with or without the record-number cache.
    for (bool cached : {false, true}) {
        // The uncached pass has to come first, as nothing in this test empties the cache once it
        // is filled.
        if (cached)
            store.PrepareRecNoCache();
        // With 13 records these are 0, -1, 14 and 63. Going to record 4 before each one gives the
        // cursor a known place to stay.
        for (int bad : {0, -1, n + 1, n + 50}) {
            store.SetRecordNo(4);
            store.SetRecordNo(bad);
            EXPECT_EQ(store.GetRecordNo(), 4) << bad;
        }
        store.SetRecordNo(n);
        EXPECT_EQ(store.Value(), 11);
    }
}

// The cache covers records 1 to 3 when number 5 is requested, so the move must continue past it
// and pull in two rows, 1000 as record 4 and 1001 as record 5. A number above the present count is
// therefore unknown only if fetching can't reach it.
TEST(MemDataSetRecordNo, ABeyondTheCacheWalksAndFetches)
{
    IntStore store;
    Fill(store, 3);
    store.PrepareRecNoCache();
    store.fetchable = 2;
    store.SetRecordNo(5);
    EXPECT_EQ(store.GetRecordNo(), 5);
    EXPECT_EQ(store.Value(), 1001);
    EXPECT_EQ(store.GetRecordCount(), 5);
}

TEST(MemDataNavigation, EndsEmptyStoreAndFetchingOnDemand)
{
    IntStore store;
    // With no records, the beginning is also the end, so both flags are expected at once.
    store.SetToBegin();
    EXPECT_TRUE(store.GetEof());
    EXPECT_TRUE(store.GetBof());
    store.SetToEnd();
    EXPECT_TRUE(store.GetBof());

    Fill(store, 3);
    store.SetToBegin();
    EXPECT_FALSE(store.GetEof());
    store.SetToEnd();
    std::vector<int32_t> backwards;
    // SetToEnd stands after the last record, so the first step back lands on 3. Stepping back from
    // 1 sets Bof, which ends the loop before another value is taken.
    for (store.GetPriorRecord(nullptr); !store.GetBof(); store.GetPriorRecord(nullptr))
        backwards.push_back(store.Value());
    EXPECT_EQ(backwards, (std::vector<int32_t>{3, 2, 1}));

    // A forward walk reaching the last item asks for more rows.
    store.fetchable = 2;
    EXPECT_EQ(store.CheckedWalk(), (std::vector<int32_t>{1, 2, 3, 1000, 1001}));
    EXPECT_EQ(store.fetchCalls, 3);

    // Deleting the last item asks first, and the fetched row becomes current.
    store.fetchable = 1;
    store.SetRecordNo(5);
    store.DeleteRecord();
    // The counter is a running total: 3 after the walk and 4 here, so moving to record 5 and
    // deleting it ask for rows once between them. Value 1002 takes the place of 1001 under the
    // same number.
    EXPECT_EQ(store.fetchCalls, 4);
    EXPECT_EQ(store.Value(), 1002);
    EXPECT_EQ(store.GetRecordNo(), 5);
    EXPECT_EQ(store.CheckedWalk(), (std::vector<int32_t>{1, 2, 3, 1000, 1002}));
}

// Covers operations that must fail without changing anything: writing while the cursor stands past
// the last record, and a deletion stopped by an exception from its event.
TEST(MemDataNavigation, PutAndUpdateWithoutACurrentItemAreAssertionFailures)
{
    IntStore store;
    Fill(store, 1);
    store.SetToEnd();
    void* buffer = store.AllocRecBuf();
    store.InitRecord(buffer);
    // The 17 characters compared are exactly the length of "Assertion failure"; whatever follows
    // in the message is left open.
    EXPECT_EQ(ErrorOf<core::EAssertionFailed>([&] { store.PutRecord(buffer); }).substr(0, 17), u"Assertion failure");
    EXPECT_EQ(ErrorOf<core::EAssertionFailed>([&] { store.UpdateRecord(buffer); }).substr(0, 17), u"Assertion failure");
    store.FreeRecBuf(buffer);
    // A refusing modify event leaves the list untouched.
    store.OnDelete = [] { throw core::Exception(u"refused"); };
    store.SetRecordNo(1);
    // The event's own exception must reach the caller, and record 1 must still be linked when it
    // does.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { store.DeleteRecord(); }), u"refused");
    EXPECT_EQ(store.CheckedWalk(), (std::vector<int32_t>{1}));
}

// Appends 300 blocks of three rows, values 100 to 999, and checks the count and the unmoved cursor
// after each. Errors that add up slowly, such as a hidden row counted once per block, show at the
// block where they begin.
TEST(MemDataFetch, NumbersStayRightAcrossManySmallBlocks)
{
    struct Case {
        const char* what;
        bool filter;       // hides the multiples of 4
        bool removeEarly;  // record 2 removed first: the numbers after it are kept by an offset
        bool cacheBefore;  // the record-number cache full before each block
    } cases[] = {
        {"plain", false, false, false},
        {"after an early removal", false, true, false},
        {"filtered", true, false, false},
        {"filtered, after an early removal, cache full", true, true, true},
        {"cache full", false, false, true},
    };
    // Must agree with the FilterFunc set below, because the expected list is built from this
    // predicate and not from the store.
    const auto visible = [](const Case& c, int32_t value) { return !c.filter || value % 4 != 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntStore store;
        Fill(store, 10);
        std::vector<int32_t> expected;
        if (c.filter)
            store.FilterFunc = [](void* record) {
                int32_t value = 0;
                // The value is read from the start of the record; memcpy avoids assuming that the
                // pointer is aligned for an int32_t.
                std::memcpy(&value, record, sizeof value);
                return value % 4 != 0;
            };
        store.FilterUpdated();
        for (int32_t value : Range(1, 10))
            if (visible(c, value))
                expected.push_back(value);
        if (c.removeEarly) {
            store.SetRecordNo(2);
            store.DeleteRecord();
            // Index 1 is record 2, which holds value 2 in filtered and unfiltered cases alike,
            // since the first hidden value is 4.
            expected.erase(expected.begin() + 1);
        }
        store.SetRecordNo(3);
        // Read from the store because it varies: record 3 is value 3 in the plain case, 4 after
        // the removal, and 5 when the filter applies as well.
        const int32_t current = store.Value();
        int32_t next = 100;
        for (int block = 0; block < 300; ++block) {
            // Filled before the append, so the cache lacks the three rows about to arrive and must
            // not be taken as complete afterwards.
            if (c.cacheBefore)
                store.PrepareRecNoCache();
            std::vector<int32_t> values;
            // Three consecutive values contain at most one multiple of 4. The first block hides
            // 100, while the fourth, 109 to 111, hides nothing.
            for (int i = 0; i < 3; ++i, ++next) {
                values.push_back(next);
                if (visible(c, next))
                    expected.push_back(next);
            }
            store.AppendFetched(values);
            // ASSERT leaves the test at the first mismatch, where EXPECT could repeat the same
            // failure for hundreds of blocks.
            ASSERT_EQ(store.GetRecordCount(), int(expected.size()));
            ASSERT_EQ(store.GetRecordNo(), 3);  // the current record stays
            ASSERT_EQ(store.Value(), current);
        }
        EXPECT_EQ(store.CheckedWalk(), expected);
        // Jumps between both ends and the middle. Number 500 exists in every case: the shortest
        // list has 8 - 1 + 675 = 682 records.
        for (int target : {int(expected.size()), 1, 2, 3, 500, int(expected.size()) / 2}) {
            store.SetRecordNo(target);
            EXPECT_EQ(store.Value(), expected[size_t(target) - 1]) << target;
        }
    }
}

TEST(MemDataFilter, OmittedItemsAreSkippedAndNumbersStayConsecutive)
{
    IntStore store;
    Fill(store, 11);
    store.FilterFunc = [&](void* record) {
        int32_t value = 0;
        std::memcpy(&value, record, sizeof value);
        return value % 2 == 1;
    };
    // Every change of FilterFunc in these tests is followed by this call, before counts or numbers
    // are read.
    store.FilterUpdated();
    EXPECT_EQ(store.GetRecordCount(), 6);
    EXPECT_EQ(store.CheckedWalk(), (std::vector<int32_t>{1, 3, 5, 7, 9, 11}));
    for (int target : {6, 1, 4, 2, 5}) {
        store.SetRecordNo(target);
        // Only odd values are visible, so record n holds 2n - 1: record 6 is 11 and record 4 is 7.
        EXPECT_EQ(store.Value(), 2 * target - 1);
    }
    store.PrepareRecNoCache();
    store.SetRecordNo(3);
    EXPECT_EQ(store.Value(), 5);

    // A record the filter hides is stored but not counted.
    store.Add(12);
    EXPECT_EQ(store.GetRecordCount(), 6);
    store.Add(13);
    EXPECT_EQ(store.GetRecordCount(), 7);
    EXPECT_EQ(store.CheckedWalk(), (std::vector<int32_t>{1, 3, 5, 7, 9, 11, 13}));

    // An update that hides the current record lowers the count once; deleting it then does not again.
    store.SetRecordNo(2);
    // Record 2 holds 3, and 4 fails the filter, so the count drops from 7 to 6 while the hidden
    // item stays current and can still be deleted.
    store.Update(4);
    EXPECT_EQ(store.GetRecordCount(), 6);
    store.DeleteRecord();
    EXPECT_EQ(store.GetRecordCount(), 6);
    EXPECT_EQ(store.CheckedWalk(), (std::vector<int32_t>{1, 5, 7, 9, 11, 13}));

    store.FilterFunc = [](void*) { return false; };
    store.FilterUpdated();
    EXPECT_EQ(store.GetRecordCount(), 0);
    EXPECT_TRUE(store.GetEof());
    EXPECT_EQ(store.CheckedWalk(), std::vector<int32_t>{});

    store.FilterFunc = nullptr;
    store.FilterUpdated();
    // Hidden items were kept all along. Only the former 3 is missing; the 4 listed here is the
    // original record, not the updated one.
    EXPECT_EQ(store.CheckedWalk(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

// A bookmark carries a refresh iteration as well as an item. Once FreeData has raised the
// iteration, the remembered item can't be used, so the bookmark falls back on its number: 3 now
// leads to value 30.
TEST(MemDataBookmarks, AcrossInitDataTheRecordNumberDecides)
{
    IntStore store;
    Fill(store, 5);
    store.SetRecordNo(3);
    TRecBookmark mark;
    store.GetBookmark(&mark);
    EXPECT_EQ(mark.Order, 3);
    EXPECT_EQ(mark.RefreshIteration, store.RefreshIteration());
    const int before = store.RefreshIteration();

    store.FreeData();
    EXPECT_GT(store.RefreshIteration(), before);
    for (int i = 10; i <= 50; i += 10)
        store.Add(i);  // the items may reuse the old addresses
    store.SetRecordNo(5);
    store.SetToBookmark(&mark);
    EXPECT_EQ(store.GetRecordNo(), 3);
    EXPECT_EQ(store.Value(), 30);

    // Within an iteration the item follows its record across insertions.
    store.GetBookmark(&mark);
    // The insertion at the front moves value 30 from record 3 to record 4. Going by the number
    // alone would land on 20.
    store.InsertBefore(1, 5);
    store.SetRecordNo(1);
    store.SetToBookmark(&mark);
    EXPECT_EQ(store.Value(), 30);
    EXPECT_EQ(store.GetRecordNo(), 4);

    TRecBookmark none;
    store.SetToEnd();
    store.GetBookmark(&none);
    // Past the last record there is nothing to mark; Order -1 records that, and BookmarkValid then
    // refuses the bookmark.
    EXPECT_EQ(none.Order, -1);
    EXPECT_FALSE(store.BookmarkValid(&none));
    EXPECT_FALSE(store.BookmarkValid(nullptr));
    EXPECT_TRUE(store.BookmarkValid(&mark));
}

// A bookmark whose record was deleted must be resolved without touching its item. What remains is
// 1 to 4 and 6 to 10, so number 11 leads nowhere, number 5 leads to value 6, and the bookmark on 7
// still finds its own item, now record 6.
TEST(MemDataBookmarks, ABookmarkOutlivesItsRecordAndItsBlock)
{
    IntStore store;
    Fill(store, 11);  // the eleventh item alone in the second block
    TRecBookmark last, fifth, seventh;
    store.SetRecordNo(11);
    store.GetBookmark(&last);
    store.SetRecordNo(5);
    store.GetBookmark(&fifth);
    store.SetRecordNo(7);
    store.GetBookmark(&seventh);

    store.SetRecordNo(11);
    store.DeleteRecord();  // releases the second block
    store.SetRecordNo(5);
    store.DeleteRecord();  // its block stays, the item is free

    // Neither item is read: ASan would report a read of the released block.
    store.SetRecordNo(2);
    store.SetToBookmark(&last);
    EXPECT_EQ(store.GetRecordNo(), 2);  // record 11 is gone: nothing moves
    store.SetToBookmark(&fifth);
    EXPECT_EQ(store.Value(), 6);  // the record now numbered 5
    store.SetToBookmark(&seventh);
    EXPECT_EQ(store.Value(), 7);
    EXPECT_EQ(store.GetRecordNo(), 6);

    // Deleted records still compare by their remembered places, 11 after 5, and a null bookmark
    // sorts after a real one.
    struct Case { TRecBookmark* a; TRecBookmark* b; int expected; } comparisons[] = {
        {&last, &fifth, 1}, {&fifth, &last, -1}, {&last, &last, 0}, {&fifth, &seventh, -1}, {nullptr, &fifth, 1},
    };
    for (const auto& c : comparisons)
        EXPECT_EQ(store.CompareBookmarks(c.a, c.b), c.expected);

    EXPECT_TRUE(store.BookmarkValid(&last));  // no filter: the number rule
    // Accepts every record, so only the presence of a filter changes the answer: validity now
    // requires the item itself to exist, which fails for the two deleted records.
    store.FilterFunc = [](void*) { return true; };
    store.FilterUpdated();
    EXPECT_FALSE(store.BookmarkValid(&last));
    EXPECT_FALSE(store.BookmarkValid(&fifth));
    EXPECT_TRUE(store.BookmarkValid(&seventh));
}

// Blob and string columns hold values outside the plain record bytes, so each value needs one
// clear owner from the buffer through the stored record to FreeData.
TEST(MemDataValues, FreeDataReleasesBlobsStringsAndVariants)
{
    class Mixed : public TMemData {
    protected:
        void DoInitFields() override
        {
            // Fields are numbered from 1 in this order, so later calls use 1 for the blob B and 2
            // for the string RS.
            const std::tuple<const char16_t*, uint16_t, uint16_t, uint16_t> columns[] = {
                {u"B", dtMemo, 8, 0}, {u"RS", dtExtString, 8, 10}, {u"N", dtInt32, 4, 0}};
            for (const auto& [name, type, size, length] : columns) {
                auto desc = CreateFieldDesc();
                desc->Name = desc->ActualName = name;
                desc->DataType = type;
                desc->Size = size;
                desc->Length = length;
                // The descriptor is handed over here, so all its properties have to be set
                // beforehand.
                Fields().Add(std::move(desc));
            }
        }
    } store;
    store.InitFields();
    store.Open();
    for (int i = 0; i < 12; ++i) {
        void* buffer = store.AllocRecBuf();
        store.InitRecord(buffer);
        // Comes before the first use of field 1, because GetObject must find a blob to write into.
        store.CreateComplexFields(buffer, true);
        static_cast<TBlob*>(store.GetObject(1, buffer))->Write(0, 5, "memo!");
        store.PutField(2, buffer, "text");
        store.AppendRecord(buffer);  // the stored record owns the values now
        store.FreeRecBuf(buffer);
    }
    EXPECT_EQ(store.GetRecordCount(), 12);
    store.SetRecordNo(12);
    store.DeleteRecord();  // releases its values and its block
    store.SetRecordNo(3);
    char text[16] = {};
    void* buffer = store.AllocRecBuf();
    store.GetRecord(buffer);
    bool blank = true;
    store.GetField(2, buffer, text, blank);
    EXPECT_STREQ(text, "text");
    // Written through a buffer that has since been freed, the five bytes of "memo!" must still
    // belong to the stored record.
    EXPECT_EQ(store.GetBlobSize(1, buffer), 5);
    store.FreeRecBuf(buffer);
    store.FreeData();  // LeakSanitizer checks that every blob went
    EXPECT_EQ(store.GetRecordCount(), 0);
    EXPECT_TRUE(store.GetEof());
    store.Close();
}

// Without arguments the whole list is visited; with two items, the range includes both ends, so
// the second item to the last but one gives 2, 3, 4.
TEST(MemDataValues, UpdateCachedBufferVisitsTheRange)
{
    IntStore store;
    Fill(store, 5);
    std::vector<int32_t> seen;
    store.OnGetCachedBuffer = [&](void* buffer, void* source) {
        EXPECT_EQ(source, nullptr);
        int32_t value = 0;
        std::memcpy(&value, buffer, sizeof value);
        seen.push_back(value);
    };
    store.UpdateCachedBuffer();
    EXPECT_EQ(seen, Range(1, 5));
    seen.clear();
    store.UpdateCachedBuffer(store.First()->Next, store.Last()->Prev);
    EXPECT_EQ(seen, Range(2, 4));
}
