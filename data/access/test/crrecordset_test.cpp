// The provider record set against the scripted provider: what it asks the command for and when,
// forward-only and one-block fetching, filters across fetch blocks, sorting, and failures while
// opening and fetching.
#include "data/access/testing/scriptedcommand.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is copied
// from a table of cases.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <functional>
#include <vector>

using namespace data;
using namespace data::testing;

namespace {

using Log = std::vector<String>;
using Ids = std::vector<int>;

// A record set over rows 1..Count (ID, NAME "r<ID>"), FetchRows rows a block.
std::unique_ptr<TScriptedRecordSet> RowsOf(int Count, int FetchRows)
{
    // The set is returned neither prepared nor opened, so a test can still change the script, the
    // filter or the fetch mode first.
    auto recordSet = NewRecordSet<TScriptedRecordSet>();
    TStatementScript& script = recordSet->Command().Script;
    script.Columns = {{u"ID", dtInt32, 0}, {u"NAME", dtWideString, 10}};
    for (int id = 1; id <= Count; ++id)
        script.Rows.push_back({int32_t(id), u"r" + core::IntToStr(id)});
    recordSet->SetSQL(u"SELECT ID, NAME FROM T");
    // The last block may be short: RowsOf(5, 2) arrives as blocks of 2, 2 and 1 rows.
    recordSet->SetProp(PropFetchRows, FetchRows);
    return recordSet;
}

// Walks a store through a record buffer of its own. The buffer comes from the store and goes back
// to it, so the store must outlive the reader. The tests make the reader after opening, when the
// fields are known.
class Reader {
public:
    explicit Reader(TData& Data) : m_data(Data), m_buffer(Data.AllocRecBuf()) {}
    ~Reader() { m_data.FreeRecBuf(m_buffer); }

    // Moves on (or back) and gives the ID there, or 0 at the end.
    int Step(bool Forward = true)
    {
        // Moves first and then asks whether the move ran off the end. The 0 given there cannot be
        // mistaken for a record, because the scripted IDs start at 1.
        Forward ? m_data.GetNextRecord(m_buffer) : m_data.GetPriorRecord(m_buffer);
        if (Forward ? m_data.GetEof() : m_data.GetBof())
            return 0;
        return Id();
    }
    // The ID of the current record.
    int Current()
    {
        // Reads without moving, so it shows whether a fetch has disturbed the position.
        m_data.GetRecord(m_buffer);
        return Id();
    }
    // EachStep runs after each record and before the next move, while the block of that record is
    // still loaded. It does not run for the step that reaches the end.
    Ids Walk(bool Forward = true, const std::function<void()>& EachStep = nullptr)
    {
        Ids ids;
        while (int id = Step(Forward)) {
            ids.push_back(id);
            if (EachStep)
                EachStep();
        }
        return ids;
    }

private:
    int Id()
    {
        core::Variant id;
        m_data.GetFieldAsVariant(1, m_buffer, id);
        return id.AsInteger();
    }

    TData& m_data;
    void* m_buffer;
};

// Counts the items linked in the store, which shows how many fetched rows are held in memory at
// that moment.
int ItemCount(const TMemData& Data)
{
    int count = 0;
    for (TItemHeader* item = Data.First(); item; item = item->Next)
        ++count;
    return count;
}

// Shows only the records whose ID Accept takes.
void FilterByID(TScriptedRecordSet& RecordSet, std::function<bool(int)> Accept)
{
    // The ID is read from the buffer passed in, which need not be the current record. The record
    // set is captured by reference, which holds because the function is stored in that same set.
    RecordSet.FilterFunc = [&RecordSet, Accept = std::move(Accept)](void* RecBuf) {
        core::Variant id;
        RecordSet.GetFieldAsVariant(1, RecBuf, id);
        return Accept(id.AsInteger());
    };
}

// Both ends are included, and the sign of Step picks the comparison: Range(10, 1, -1) gives 10
// down to 1. Step must not be 0, or the loop may never end.
Ids Range(int From, int To, int Step = 1)
{
    Ids ids;
    for (int id = From; Step > 0 ? id <= To : id >= To; id += Step)
        ids.push_back(id);
    return ids;
}

TEST(CRRecordSet, CallsOfPrepareOpenFetchAndClose)
{
    auto recordSet = RowsOf(5, 2);
    TScriptedCommand& command = recordSet->Command();
    recordSet->Prepare();
    EXPECT_TRUE(recordSet->Prepared());
    EXPECT_TRUE(recordSet->RowsReturn());
    EXPECT_EQ(recordSet->FieldCount(), 2);  // described when prepared
    recordSet->Open();
    EXPECT_EQ(command.Log, (Log{u"prepare", u"execute", u"fetch 1"}));
    // Counts the rows fetched so far, not the 5 the query has.
    EXPECT_EQ(recordSet->GetRecordCount(), 2);
    Reader reader(*recordSet);
    // Walking on fetches blocks 2 and 3 as they are needed. Block 3 has one row where two were
    // asked for, which is enough to end the cursor: the log below has no fourth fetch.
    EXPECT_EQ(reader.Walk(), Range(1, 5));
    EXPECT_EQ(command.GetCursorState(), csFetched);
    recordSet->Close();
    recordSet->UnPrepare();
    EXPECT_EQ(command.Log, (Log{u"prepare", u"execute", u"fetch 1", u"fetch 2", u"fetch 3", u"close", u"unprepare"}));
    EXPECT_EQ(command.GetCursorState(), csInactive);

    // FetchAll fetches every block when opening.
    command.Log.clear();
    // Set while the record set is closed. The log that follows has no "prepare", since opening an
    // unprepared set executes directly.
    recordSet->SetProp(PropFetchAll, true);
    recordSet->Open();
    EXPECT_EQ(command.Log, (Log{u"execute", u"fetch 1", u"fetch 2", u"fetch 3"}));
    EXPECT_EQ(recordSet->GetRecordCount(), 5);
}

TEST(CRRecordSet, ForwardOnlyKeepsOneBlockAndCannotGoBack)
{
    auto recordSet = RowsOf(10, 3);
    recordSet->SetProp(PropUniDirectional, true);
    recordSet->Open();
    Reader reader(*recordSet);
    int most = 0;
    // The lambda keeps the largest number of items seen after any step. Had earlier blocks been
    // kept, it would grow to 10.
    EXPECT_EQ(reader.Walk(true, [&] { most = std::max(most, ItemCount(*recordSet)); }), Range(1, 10));
    EXPECT_EQ(most, 3);
    EXPECT_EQ(ItemCount(*recordSet), 1);  // the last block: row 10

    recordSet->Close();
    recordSet->Open();
    // The same reader serves the reopened set, which starts again at row 1.
    EXPECT_EQ(reader.Step(), 1);
    EXPECT_EQ(reader.Step(), 2);
    // No buffer is passed, as only the move matters. Going back does not return to row 1: it
    // leaves the set before the start with no current item.
    recordSet->GetPriorRecord(nullptr);
    EXPECT_TRUE(recordSet->GetBof());
    EXPECT_EQ(recordSet->Current(), nullptr);
}

TEST(CRRecordSet, OneBlockProviderFetchesBackwards)
{
    auto recordSet = RowsOf(10, 3);
    // Set before opening, so that the blocks are replaced from the first fetch on.
    recordSet->SetFetchesWithoutCache(true);
    recordSet->Open();
    Reader reader(*recordSet);
    int most = 0;
    auto count = [&] { most = std::max(most, ItemCount(*recordSet)); };
    EXPECT_EQ(reader.Walk(true, count), Range(1, 10));
    // The walk back starts with row 10, still held in the last block, and then needs three fetches
    // for 7-9, 4-6 and 1-3. The numbers in the log count fetches, not blocks, so "fetch back 5" is
    // the fifth fetch.
    EXPECT_EQ(reader.Walk(false, count), Range(10, 1, -1));
    EXPECT_EQ(most, 3);
    EXPECT_EQ(recordSet->Command().Log,
              (Log{u"execute", u"fetch 1", u"fetch 2", u"fetch 3", u"fetch 4", u"fetch back 5", u"fetch back 6",
                   u"fetch back 7"}));
    // And forward again from the start.
    EXPECT_EQ(reader.Walk(true, count), Range(1, 10));
    EXPECT_EQ(most, 3);
}

TEST(CRRecordSet, BlocksFetchedBackwardsNumberEveryVisibleRecordInOrder)
{
    const struct {
        const char* name;
        std::function<bool(int)> accept;
    } cases[] = {
        {"all", nullptr},
        {"even", [](int id) { return id % 2 == 0; }},
        {"above 6", [](int id) { return id > 6; }},  // whole blocks omitted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recordSet = RowsOf(10, 3);
        recordSet->SetFetchesWithoutCache(true);
        // An empty function means no filter. A filter is set before opening so that each block is
        // filtered as it arrives.
        if (c.accept)
            FilterByID(*recordSet, c.accept);
        recordSet->Open();
        Reader reader(*recordSet);
        // Only run to reach the end, where the last block is the one left in memory.
        reader.Walk();
        ASSERT_EQ(reader.Step(false), 10);  // the last block alone: row 10

        // Blocks 7-9, 4-6 and 1-3 go before it one after the other and none is dropped.
        Ids visible{10};
        for (int to = 9; to > 0; to -= 3) {
            // Called directly, a fetch backwards puts its block before the rows held and drops
            // none of them.
            ASSERT_TRUE(recordSet->FetchMore(true));
            // Runs from the high ID to the low one and inserts at the front, which keeps the list
            // ascending. With the even filter it grows from {10} to {8, 10}, {4, 6, 8, 10} and {2,
            // 4, 6, 8, 10}.
            for (int id = to; id > to - 3; --id)
                if (!c.accept || c.accept(id))
                    visible.insert(visible.begin(), id);
            EXPECT_EQ(recordSet->GetRecordCount(), int(visible.size()));
            // The current record stays row 10 while its number rises with the visible rows put
            // before it: unfiltered it goes 4, 7, 10.
            EXPECT_EQ(reader.Current(), 10);
            EXPECT_EQ(recordSet->GetRecordNo(), int(visible.size()));
        }
        // There is no block before the first, which is reported as false and not as an error.
        EXPECT_FALSE(recordSet->FetchMore(true));
        // Visits every number, since a mistake in numbering a block could leave the total right
        // and single records wrong.
        for (int n = 1; n <= int(visible.size()); ++n) {
            recordSet->SetRecordNo(n);
            EXPECT_EQ(recordSet->GetRecordNo(), n);
            EXPECT_EQ(reader.Current(), visible[size_t(n - 1)]) << n;
        }
    }
}

TEST(CRRecordSet, FilterSkipsOmittedRowsAcrossBlocks)
{
    // In the second case the blocks 1-2, 3-4 and 5-6 show nothing, so the walk must go on to the
    // fourth block for its first row, 8. In the last case it must read to the end and stop without
    // a row.
    struct Case {
        bool uniDirectional;
        std::function<bool(int)> accept;
        Ids expected;
    };
    const Case cases[] = {
        {false, [](int id) { return id % 2 == 0; }, {2, 4, 6, 8, 10}},
        {false, [](int id) { return id > 7; }, {8, 9, 10}},  // whole blocks omitted
        {true, [](int id) { return id % 3 == 0; }, {3, 6, 9}},
        {false, [](int) { return false; }, {}},
    };
    for (const Case& c : cases) {
        auto recordSet = RowsOf(10, 2);
        recordSet->SetProp(PropUniDirectional, c.uniDirectional);
        FilterByID(*recordSet, c.accept);
        recordSet->Open();
        Reader reader(*recordSet);
        EXPECT_EQ(reader.Walk(), c.expected);
        EXPECT_TRUE(recordSet->GetEof());
    }
}

// A filter that raises in the middle of a fetched block reaches the caller once the whole block is
// stored and numbered, forwards and backwards: the row it raised on stays visible, the rows after it
// are filtered and numbered, and the walk goes on.
TEST(CRRecordSet, AFilterThatRaisesInABlockKeepsTheWholeBlock)
{
    // Raises for 5 before deciding on it; the other IDs are shown when odd.
    const auto oddRaisingAtFive = [](int id) {
        if (id == 5)
            throw core::Exception(u"no decision");
        return id % 2 == 1;
    };
    {
        SCOPED_TRACE("forward");
        auto recordSet = RowsOf(9, 3);
        FilterByID(*recordSet, oddRaisingAtFive);
        recordSet->Open();
        Reader reader(*recordSet);
        EXPECT_EQ(reader.Step(), 1);
        EXPECT_EQ(reader.Step(), 3);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { reader.Step(); }), u"no decision");  // block 4-6
        // The visible rows are 1, 3 and 5: row 5 counts although its filter call raised, and 4 and
        // 6 are filtered out.
        EXPECT_EQ(recordSet->GetRecordCount(), 3);
        // The walk goes on from row 3 and gives row 5 without asking the filter again, which would
        // raise once more.
        EXPECT_EQ(reader.Walk(), (Ids{5, 7, 9}));
        EXPECT_EQ(recordSet->GetRecordCount(), 5);
        for (int n = 1; n <= 5; ++n) {
            recordSet->SetRecordNo(n);
            // The visible rows are 1, 3, 5, 7 and 9, so number 3 is row 5.
            EXPECT_EQ(reader.Current(), 2 * n - 1) << n;
        }
    }
    {
        SCOPED_TRACE("backward");
        auto recordSet = RowsOf(9, 3);
        recordSet->SetFetchesWithoutCache(true);
        // The filter must not raise during the walk forward, which passes row 5 too. It is armed
        // only for the block fetched backwards, and sees the change because it captures the flag
        // by reference.
        bool armed = false;
        FilterByID(*recordSet, [&](int id) { return armed ? oddRaisingAtFive(id) : id % 2 == 1; });
        recordSet->Open();
        Reader reader(*recordSet);
        reader.Walk();
        ASSERT_EQ(reader.Step(false), 9);  // the last block alone: rows 7-9
        armed = true;
        EXPECT_EQ(ErrorOf<core::Exception>([&] { recordSet->FetchMore(true); }), u"no decision");  // block 4-6
        EXPECT_EQ(recordSet->GetRecordCount(), 3);
        EXPECT_EQ(reader.Current(), 9);
        // Rows 5 and 7 are now before row 9, so its number is 3.
        EXPECT_EQ(recordSet->GetRecordNo(), 3);
        for (int n = 1; n <= 3; ++n) {
            recordSet->SetRecordNo(n);
            // The visible rows are 5, 7 and 9: number 1 gives 2 * 1 + 3 = 5.
            EXPECT_EQ(reader.Current(), 2 * n + 3) << n;
        }
    }
}

TEST(CRRecordSet, FilterUpdatedKeepsEofOnlyWhenTheCursorIsDone)
{
    auto recordSet = RowsOf(6, 2);
    recordSet->Open();
    // Set after the first block has arrived, so it needs FilterUpdated to apply to the rows
    // already held.
    recordSet->FilterFunc = [](void*) { return false; };
    recordSet->FilterUpdated();
    EXPECT_EQ(recordSet->GetRecordCount(), 0);
    EXPECT_FALSE(recordSet->GetEof());  // more rows may come
    recordSet->FetchAll();
    recordSet->FilterUpdated();
    EXPECT_TRUE(recordSet->GetEof());
}

TEST(CRRecordSet, SortingFetchesEverythingOnlyWithIndexFields)
{
    auto recordSet = RowsOf(7, 2);
    recordSet->Open();
    // Without index fields there is nothing to sort by, so no further block is fetched.
    recordSet->SortItems();
    EXPECT_EQ(recordSet->Command().Log, (Log{u"execute", u"fetch 1"}));

    // Setting the property sorts at once, which needs all the rows: row 7 comes in the fourth and
    // last block but has to be first.
    recordSet->SetProp(PropIndexFieldNames, u"ID DESC");
    EXPECT_EQ(recordSet->Command().Log, (Log{u"execute", u"fetch 1", u"fetch 2", u"fetch 3", u"fetch 4"}));
    recordSet->SetToBegin();
    Reader reader(*recordSet);
    EXPECT_EQ(reader.Walk(), Range(7, 1, -1));
}

TEST(CRRecordSet, AFetchFailingAtBlockThreeKeepsTheRowsBefore)
{
    auto recordSet = RowsOf(10, 2);
    // Block 3 would bring rows 5 and 6, so the fifth step is the one that fails.
    recordSet->Command().Script.FailFetchBlock = 3;
    recordSet->Open();
    Reader reader(*recordSet);
    EXPECT_EQ(reader.Step(), 1);
    EXPECT_EQ(reader.Step(), 2);
    EXPECT_EQ(reader.Step(), 3);
    EXPECT_EQ(reader.Step(), 4);
    EXPECT_EQ(ErrorOf<EScriptedError>([&] { reader.Step(); }), u"Fatal error");
    EXPECT_EQ(recordSet->GetRecordCount(), 4);
    EXPECT_FALSE(recordSet->CanDisconnect());  // still fetching
    // The four rows fetched before the failure can still be walked from memory.
    recordSet->SetToEnd();
    EXPECT_EQ(reader.Walk(false), Range(4, 1, -1));
}

TEST(CRRecordSet, AFailedOpenLeavesTheCommandUnpreparedAndInactive)
{
    auto recordSet = RowsOf(3, 2);
    TScriptedCommand& command = recordSet->Command();
    command.Script.FailExecute = 1;
    // Starts as true, so finding false shows that the handler did run and was told of the failure.
    bool afterExecute = true;
    command.AfterExecute = [&](bool Success) { afterExecute = Success; };
    EXPECT_EQ(ErrorOf<EScriptedError>([&] { recordSet->Open(); }), u"Fatal error");
    EXPECT_FALSE(afterExecute);
    EXPECT_FALSE(recordSet->Active());
    EXPECT_FALSE(recordSet->Prepared());
    EXPECT_EQ(command.GetCursorState(), csInactive);
    // Opening undoes its own preparation on failure, so "unprepare" appears although no "prepare"
    // was logged.
    EXPECT_EQ(command.Log, (Log{u"execute", u"unprepare"}));
    EXPECT_EQ(recordSet->First(), nullptr);

    // A prepared record set stays prepared; an executed cursor is made inactive.
    recordSet->Prepare();
    command.Script.FailExecute = 0;
    // Cleared after Prepare, so the log below shows only what opening adds.
    command.Log.clear();
    recordSet->Open();
    EXPECT_TRUE(afterExecute);
    EXPECT_EQ(command.Log, (Log{u"execute", u"fetch 1"}));
    Reader reader(*recordSet);
    EXPECT_EQ(reader.Walk(), Range(1, 3));
}

TEST(CRRecordSet, CanDisconnectFollowsTheCursor)
{
    auto recordSet = RowsOf(5, 2);
    EXPECT_TRUE(recordSet->CanDisconnect());
    recordSet->Open();
    // Three of the five rows are still to come from the server, so the connection cannot be given
    // up until FetchAll has brought them.
    EXPECT_FALSE(recordSet->CanDisconnect());
    recordSet->FetchAll();
    EXPECT_TRUE(recordSet->CanDisconnect());
    recordSet->Disconnect();
    EXPECT_FALSE(recordSet->Prepared());
    EXPECT_EQ(recordSet->GetRecordCount(), 5);  // rows and fields stay
    EXPECT_EQ(recordSet->FieldCount(), 2);
    EXPECT_EQ(recordSet->Command().Log.back(), u"unprepare");
}

TEST(CRRecordSet, BreakFetchCancelsTheNextBlock)
{
    auto recordSet = RowsOf(10, 2);
    int before = 0, after = 0;
    recordSet->OnBeforeFetch = [&](bool&) { ++before; };
    recordSet->OnAfterFetch = [&] { ++after; };
    recordSet->Open();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    // Puts the cursor into the state of a full fetch in progress, the situation BreakFetch is
    // meant to interrupt.
    recordSet->Command().SetCursorState(csFetchingAll);
    recordSet->BreakFetch();
    recordSet->FetchAll();
    EXPECT_EQ(recordSet->GetRecordCount(), 2);
    // The cancelled fetch brings no rows and puts the state back to fetching, not to fetched,
    // since the cursor is not done. OnAfterFetch is not called for it.
    EXPECT_EQ(recordSet->Command().GetCursorState(), csFetching);
    EXPECT_EQ(after, 1);

    // A handler may cancel too.
    recordSet->Close();
    // Cancel is passed by reference. Cancelling the very first block does not make opening fail;
    // the set just has no rows.
    recordSet->OnBeforeFetch = [](bool& Cancel) { Cancel = true; };
    recordSet->Open();
    EXPECT_EQ(recordSet->GetRecordCount(), 0);
}

} // namespace
