// The dataset over the array store: event order, the buffer ring, states, bookmarks, search,
// filters, controls and nested datasets.
#include "data/dataset/test/fixture.h"
#include "data/dataset/test/pendingedit.h"

#include <functional>
#include <map>
#include <utility>

namespace data::test {
namespace {

// Shared setup for the tests below: ten numbered rows, one source, and one link that asks for five
// rows. SetUp leaves the dataset closed, so a test that needs rows opens it itself, and tests of
// opening see it from the start.
class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Filling opens and closes the dataset, so it comes before the link and the event handlers
        // are attached; otherwise the log would start with events no test asked for.
        FillNumbered(ds, 10);
        source.SetDataSet(&ds);
        link.SetBufferCount(5);
        link.SetDataSource(&source);
        RecordEvents(ds, log);
    }
    // The IDs of the records the link's window shows.
    std::vector<int> Window()
    {
        std::vector<int> ids;
        // SetActiveRecord changes which buffer the fields read, not the dataset's own position, so
        // the window can be read row by row without firing a scroll.
        int active = link.ActiveRecord();
        for (int i = 0; i < link.RecordCount(); ++i) {
            link.SetActiveRecord(i);
            ids.push_back(ds.FieldByName(u"ID")->AsInteger());
        }
        // Without putting the active row back, Id() would go on reading the last row of the window
        // instead of the current record.
        link.SetActiveRecord(active);
        return ids;
    }
    // Reads through the field, so the answer follows the link's active row as well as the
    // dataset's moves.
    int Id() { return ds.FieldByName(u"ID")->AsInteger(); }

    // Declared before the link, which is built from it and writes to it; members are destroyed in
    // reverse order, so the log outlives the link.
    Log log;
    TArrayDataSet ds;
    TDataSource source;
    RecordingLink link{log};
};

// Runs one dataset through a whole session and compares the full log after each operation, so an
// extra, missing or misplaced event fails as much as a wrong one. Dataset events and link notices
// share one log, which is what fixes their order relative to each other.
TEST_F(DataSetTest, EventsComeInTheOrderOfEachOperation)
{
    struct Step {
        const char* name;
        std::function<void(TDataSet&)> action;
        Log expected;
    };
    // The steps depend on each other: each starts in the state the one before it left. The append
    // is posted without any field set and still stores a row, which the delete step then removes.
    // Next at the end logs BeforeScroll alone, because AfterScroll follows only when the record
    // has moved.
    const std::vector<Step> steps = {
        {"open", [](TDataSet& d) { d.Open(); }, {"BeforeOpen", "link:active", "AfterOpen", "AfterScroll"}},
        {"next", [](TDataSet& d) { d.Next(); }, {"BeforeScroll", "link:scroll 0", "AfterScroll"}},
        {"edit", [](TDataSet& d) { d.Edit(); }, {"BeforeEdit", "link:editing", "link:record", "AfterEdit"}},
        {"set field", [](TDataSet& d) { d.FieldByName(u"NAME")->SetAsString(u"x"); }, {"link:record NAME"}},
        {"post", [](TDataSet& d) { d.Post(); }, {"BeforePost", "link:browsing", "link:change", "AfterPost"}},
        {"edit again", [](TDataSet& d) { d.Edit(); }, {"BeforeEdit", "link:editing", "link:record", "AfterEdit"}},
        {"cancel edit", [](TDataSet& d) { d.Cancel(); },
         {"BeforeCancel", "link:browsing", "link:change", "AfterCancel"}},
        {"insert", [](TDataSet& d) { d.Insert(); },
         {"BeforeInsert", "BeforeScroll", "link:editing", "OnNewRecord", "link:change", "AfterInsert", "AfterScroll"}},
        {"cancel insert", [](TDataSet& d) { d.Cancel(); },
         {"BeforeCancel", "BeforeScroll", "link:browsing", "link:change", "AfterCancel", "AfterScroll"}},
        {"append", [](TDataSet& d) { d.Append(); },
         {"BeforeInsert", "BeforeScroll", "link:editing", "OnNewRecord", "link:change", "AfterInsert", "AfterScroll"}},
        {"post unmodified append", [](TDataSet& d) { d.Post(); },
         {"BeforePost", "link:browsing", "link:change", "AfterPost"}},
        {"delete", [](TDataSet& d) { d.Delete(); },
         {"BeforeDelete", "BeforeScroll", "link:change", "AfterDelete", "AfterScroll"}},
        {"first", [](TDataSet& d) { d.First(); }, {"BeforeScroll", "link:change", "AfterScroll"}},
        {"last", [](TDataSet& d) { d.Last(); }, {"BeforeScroll", "link:change", "AfterScroll"}},
        {"next at the end", [](TDataSet& d) { d.Next(); }, {"BeforeScroll"}},
        {"refresh", [](TDataSet& d) { d.Refresh(); }, {"BeforeRefresh", "link:change", "AfterRefresh"}},
        {"close", [](TDataSet& d) { d.Close(); }, {"BeforeClose", "link:inactive", "AfterClose"}},
    };
    for (const Step& step : steps) {
        // Cleared per step, so an expected list holds the events of that operation only.
        log.clear();
        step.action(ds);
        EXPECT_EQ(log, step.expected) << step.name;
    }
}

// Follows the window of five over ten rows. A move inside the window changes only the active row;
// a move past its edge shifts the window just far enough to take in the new record.
TEST_F(DataSetTest, RingOfFiveBuffersFollowsTheMoves)
{
    ds.Open();
    EXPECT_EQ(ds.BufferCount(), 5);
    // The ring, the buffer receiving fetches and the temporary buffer.
    EXPECT_EQ(ds.LiveBuffers(), 7);
    // The action returns what MoveBy reports, or 0 for moves that report nothing. The other values
    // are the record number, the active row in the window and the IDs shown.
    struct Step {
        const char* name;
        std::function<int(TArrayDataSet&)> action;
        int moved;
        int recNo;
        int linkActive;
        std::vector<int> window;
    };
    TBookmark six;
    // From record 4 at row 3, MoveBy(3) reaches 7: the window slides two rows to 3..7 and the
    // active row is the last, 4. Going back three lands on 4 at row 1 with the window unmoved;
    // three more slides it back to 1..5. At record 10 MoveBy(3) returns 0 and changes nothing.
    const std::vector<Step> steps = {
        {"first", [](TArrayDataSet& d) { d.First(); return 0; }, 0, 1, 0, {1, 2, 3, 4, 5}},
        {"forward inside the ring", [](TArrayDataSet& d) { return d.MoveBy(3); }, 3, 4, 3, {1, 2, 3, 4, 5}},
        {"forward past the ring", [](TArrayDataSet& d) { return d.MoveBy(3); }, 3, 7, 4, {3, 4, 5, 6, 7}},
        {"back", [](TArrayDataSet& d) { return d.MoveBy(-3); }, -3, 4, 1, {3, 4, 5, 6, 7}},
        {"back past the ring", [](TArrayDataSet& d) { return d.MoveBy(-3); }, -3, 1, 0, {1, 2, 3, 4, 5}},
        {"last", [](TArrayDataSet& d) { d.Last(); return 0; }, 0, 10, 4, {6, 7, 8, 9, 10}},
        {"beyond the end", [](TArrayDataSet& d) { return d.MoveBy(3); }, 0, 10, 4, {6, 7, 8, 9, 10}},
        {"resync centred on six",
         [&six](TArrayDataSet& d) {
             // Takes the bookmark at 6 and then goes to the first record, whose window 1..5 does
             // not hold 6. The jump therefore has to fill the ring anew, with two rows before the
             // record and two after: 4..8, active row 2.
             d.SetRecNo(6);
             six = d.GetBookmark();
             d.First();
             d.GotoBookmark(six);
             return 0;
         },
         0, 6, 2, {4, 5, 6, 7, 8}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.action(ds), step.moved) << step.name;
        EXPECT_EQ(ds.RecNo(), step.recNo) << step.name;
        // The rows are numbered from 1 in store order, so here the ID and the record number must
        // agree; a difference would mean the fields read another buffer than the position says.
        EXPECT_EQ(Id(), step.recNo) << step.name;
        EXPECT_EQ(link.ActiveRecord(), step.linkActive) << step.name;
        EXPECT_EQ(Window(), step.window) << step.name;
    }
    // The last step left the dataset on record 6, so the end reached by the earlier Last must no
    // longer be reported.
    EXPECT_TRUE(ds.Eof() == false);
    ds.Close();
    // Closing gives back the ring and both extra buffers; a count above zero would be a leak.
    EXPECT_EQ(ds.LiveBuffers(), 0);
}

// The ring is resized while the dataset is open, and the current record has to survive it even
// when its row falls outside the smaller ring.
TEST_F(DataSetTest, RingShrinksAndGrowsWithTheLinks)
{
    ds.Open();
    // From record 1, six rows on is record 7, the last row of the window 3..7, so cutting the ring
    // to two rows cannot simply keep the first two buffers.
    ds.MoveBy(6);
    EXPECT_EQ(Id(), 7);
    link.SetBufferCount(2);
    EXPECT_EQ(ds.BufferCount(), 2);
    EXPECT_EQ(Id(), 7);
    EXPECT_EQ(link.RecordCount(), 2);
    link.SetDataSource(nullptr);
    EXPECT_EQ(ds.BufferCount(), 1);  // at least one buffer without links
    EXPECT_EQ(Id(), 7);
    // A move with a ring of a single buffer has no neighbouring row in memory, so the next record
    // must come from the store.
    ds.Next();
    EXPECT_EQ(Id(), 8);
}

// Two links share one ring, sized by the taller. After a delete the ring holds fewer records than
// buffers, and shrinking it then must not carry an emptied buffer into the smaller window.
TEST(DataSetRingTest, ShrinkingAfterADeleteLeavesNoStaleRecordInTheRing)
{
    Log log;
    TArrayDataSet ds;
    FillNumbered(ds, 6);
    TDataSource source;
    source.SetDataSet(&ds);
    RecordingLink tall(log), small(log);
    tall.SetBufferCount(10);
    small.SetBufferCount(3);
    tall.SetDataSource(&source);
    small.SetDataSource(&source);
    ds.Open();
    // Going to record 6 and deleting it leaves 1..5 with 5 current, and at the same time more
    // buffers than records.
    ds.Last();
    ds.Delete();
    // With the tall link gone the largest window asked for drops from ten rows to three, which is
    // the shrink being checked.
    tall.SetDataSource(nullptr);

    // Same walk as the fixture's Window, for the small link: it moves the active row over the
    // window and puts it back.
    auto window = [&] {
        std::vector<int> ids;
        const int active = small.ActiveRecord();
        for (int i = 0; i < small.RecordCount(); ++i) {
            small.SetActiveRecord(i);
            ids.push_back(ds.FieldByName(u"ID")->AsInteger());
        }
        small.SetActiveRecord(active);
        return ids;
    };
    // Two rows are shown although the link asks for three and five records remain; what matters is
    // that the deleted 6 is not among them and that 5 is still current.
    EXPECT_EQ(window(), (std::vector<int>{4, 5}));
    EXPECT_EQ(ds.FieldByName(u"ID")->AsInteger(), 5);
    // Deleting the last row shown deletes record 5 and nothing else.
    small.SetActiveRecord(small.RecordCount() - 1);
    ds.Delete();
    std::vector<int> left;
    // Walks the store from the start, so a wrong deletion would show in the remaining IDs even if
    // the window looked right.
    for (ds.First(); !ds.Eof(); ds.Next())
        left.push_back(ds.FieldByName(u"ID")->AsInteger());
    EXPECT_EQ(left, (std::vector<int>{1, 2, 3, 4}));
}

// An Open that throws must undo all it had begun: state, buffers and default fields. The log shows
// that the link was not told of an opening that did not come about.
TEST_F(DataSetTest, FailedOpenLeavesNothingBehind)
{
    struct Case {
        const char* name;
        // Pointer to the switch in the array dataset that makes it fail, so one loop can drive
        // both kinds of failure.
        bool TArrayDataSet::*fault;
        std::string error;
    };
    const Case cases[] = {
        {"store fails after making the default fields", &TArrayDataSet::FailOpenAfterFields, "Open failed"},
        {"first fetch fails", &TArrayDataSet::FailNextFetch, "Fetch failed"},
    };
    for (const Case& c : cases) {
        log.clear();
        // The switch is not turned off again here; the second Open below succeeds only because the
        // fault strikes once.
        ds.*c.fault = true;
        EXPECT_EQ(ErrorOf([&] { ds.Open(); }), c.error) << c.name;
        EXPECT_FALSE(ds.Active()) << c.name;
        EXPECT_EQ(ds.State(), dsInactive) << c.name;
        EXPECT_EQ(ds.LiveBuffers(), 0) << c.name;
        EXPECT_EQ(ds.FieldCount(), 0) << c.name;
        // BeforeOpen has fired by the time the fault strikes. No link:active and no AfterOpen may
        // follow it.
        EXPECT_EQ(log, (Log{"BeforeOpen"})) << c.name;
        // Opening again on the same object shows that the failure left nothing in the way: default
        // fields are made anew and the first record is read.
        ds.Open();
        EXPECT_TRUE(ds.DefaultFields()) << c.name;
        EXPECT_EQ(Id(), 1) << c.name;
        ds.Close();
    }
}

// A request to open that arrives during loading is only remembered, and Loaded carries it out.
// Until then Active answers false.
TEST_F(DataSetTest, ActiveSetWhileLoadingOpensWhenLoaded)
{
    ds.BeginLoad();
    ds.SetActive(true);
    EXPECT_FALSE(ds.Active());
    ds.Loaded();
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(Id(), 1);
}

// Moves against either end are harmless: Prior on the first record and Next on the last leave Bof
// and Eof set.
TEST_F(DataSetTest, ScrollEventsAroundBofAndEof)
{
    ds.Open();
    EXPECT_TRUE(ds.Bof());
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecordCount(), 10);
    int seen = 0;
    // Last sets Eof at once, but arriving on record 10 through Next must not: Eof comes with the
    // next Next, which finds no record. Otherwise this usual loop would count nine rows and skip
    // the last.
    for (ds.First(); !ds.Eof(); ds.Next())
        ++seen;
    EXPECT_EQ(seen, 10);
}

// Walks the state through open, edit, post, insert, cancel and close, checking what changes with
// it: the modified flag, the update status and the record number.
TEST_F(DataSetTest, StatesFollowTheEditCycle)
{
    EXPECT_EQ(ds.State(), dsInactive);
    ds.Open();
    EXPECT_EQ(ds.State(), dsBrowse);
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    // Entering edit does not count as a change; only writing a field does. The difference decides
    // whether a later move posts the record or cancels the edit.
    EXPECT_FALSE(ds.Modified());
    ds.FieldByName(u"NAME")->SetAsString(u"changed");
    EXPECT_TRUE(ds.Modified());
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.UpdateStatus(), usModified);
    ds.Insert();
    EXPECT_EQ(ds.State(), dsInsert);
    // The record being inserted has no place in the store yet, so its number is 0.
    EXPECT_EQ(ds.RecNo(), 0);
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
    // The cancelled insert was held in a buffer only, so the store still has its ten rows.
    EXPECT_EQ(ds.RowCount(), 10);
    // Moving posts a modified edit.
    ds.Edit();
    // The edit is still open when Next is called. Next posts it before moving, so going back to
    // the first record reads 100.
    ds.FieldByName(u"ID")->SetAsInteger(100);
    ds.Next();
    EXPECT_EQ(ds.State(), dsBrowse);
    ds.First();
    EXPECT_EQ(Id(), 100);
    ds.Close();
    EXPECT_EQ(ds.State(), dsInactive);
}

// Insert places the new row before the current record and Append at the end, whatever the current
// record is. The counts run from 10 through four additions to 14.
TEST_F(DataSetTest, InsertedAndAppendedRecordsLandWhereExpected)
{
    ds.Open();
    // Moves to record 3, so the inserted row takes number 3 and the old record 3 becomes 4.
    ds.MoveBy(2);
    ds.Insert();
    ds.FieldByName(u"ID")->SetAsInteger(25);
    ds.Post();
    EXPECT_EQ(Id(), 25);
    EXPECT_EQ(ds.RecNo(), 3);
    ds.Append();
    ds.FieldByName(u"ID")->SetAsInteger(99);
    ds.Post();
    EXPECT_EQ(Id(), 99);
    // Ten rows plus the inserted one make eleven, so the appended row is number 12.
    EXPECT_EQ(ds.RecNo(), 12);
    ds.InsertRecord({Variant(int32_t(50)), Variant(u"fifty")});
    EXPECT_EQ(Id(), 50);
    // Into an empty dataset the values land too: the record being inserted has its buffer.
    for (bool append : {false, true}) {
        // Built anew for each way of adding, since the first record added would make the dataset
        // no longer empty for the other.
        TArrayDataSet empty;
        FillNumbered(empty, 0);
        empty.Open();
        if (append)
            empty.AppendRecord({Variant(int32_t(7)), Variant(u"seven")});
        else
            empty.InsertRecord({Variant(int32_t(7)), Variant(u"seven")});
        EXPECT_EQ(empty.RecordCount(), 1);
        EXPECT_EQ(empty.FieldByName(u"ID")->AsInteger(), 7);
        EXPECT_EQ(empty.FieldByName(u"NAME")->AsString(), u"seven");
    }
    // Values are given in field order. The explicit null leaves NAME null and must not shift the
    // value after it.
    ds.AppendRecord({Variant(int32_t(60)), Variant::Null(), Variant(2.0)});
    EXPECT_EQ(Id(), 60);
    EXPECT_TRUE(ds.FieldByName(u"NAME")->IsNull());
    EXPECT_EQ(ds.RecordCount(), 14);
    ds.Last();
    EXPECT_EQ(Id(), 60);
}

// After a delete the record that took the place of the deleted one is current: deleting 5 gives 6.
// Behind the last record there is none, so deleting 10 steps back to 9.
TEST_F(DataSetTest, DeleteMovesToTheNextRecordOrTheLast)
{
    ds.Open();
    ds.MoveBy(4);
    ds.Delete();
    EXPECT_EQ(Id(), 6);
    ds.Last();
    ds.Delete();
    EXPECT_EQ(Id(), 9);
    EXPECT_EQ(ds.RecordCount(), 8);
}

// Calculating fields puts the dataset into a temporary state. When the handler throws, that state
// and the hold on the controls must both be undone, or the dataset would stay unusable after one
// bad record.
TEST_F(DataSetTest, TemporaryStateIsRestoredWhenAnExceptionPasses)
{
    // The dataset is passed as owner and frees the fields, so there is no delete here. SetDataSet
    // is what adds a field to the dataset's list.
    auto* id = new TIntegerField(&ds);
    id->SetFieldName(u"ID");
    id->SetDataSet(&ds);
    auto* twice = new TIntegerField(&ds);
    twice->SetFieldName(u"TWICE");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&ds);
    // Runs for each record fetched. It throws on ID 3 only, so the records before it show that the
    // calculation works at all.
    ds.OnCalcFields = [&](TDataSet& d) {
        EXPECT_EQ(d.State(), dsCalcFields);
        if (id->AsInteger() == 3)
            throw EDatabaseError(u"no three");
        twice->SetAsInteger(id->AsInteger() * 2);
    };
    // With a ring of five, Open would already fetch record 3 and throw there. One buffer delays
    // that fetch to the second Next.
    link.SetBufferCount(1);
    ds.Open();
    EXPECT_EQ(twice->AsInteger(), 2);
    ds.Next();
    EXPECT_EQ(ErrorOf([&] { ds.Next(); }), "no three");
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_FALSE(ds.ControlsDisabled());
    // Events still reach the link.
    log.clear();
    // A move after the failure proves more than the flags do: the link is told again and the
    // calculated value is right, 1 * 2 = 2.
    ds.First();
    EXPECT_EQ(log, (Log{"BeforeScroll", "link:change", "AfterScroll"}));
    EXPECT_EQ(twice->AsInteger(), 2);
}

// OnNewRecord runs when the dataset is already in the insert state. If it throws, the insert is
// taken back: same record, same count, browse state.
TEST_F(DataSetTest, ExceptionInNewRecordLeavesBrowseState)
{
    ds.Open();
    ds.MoveBy(3);
    ds.OnNewRecord = [](TDataSet&) { throw EDatabaseError(u"refused"); };
    EXPECT_EQ(ErrorOf([&] { ds.Insert(); }), "refused");
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Id(), 4);
    EXPECT_EQ(ds.RecordCount(), 10);
}

// A post that fails asks OnPostError what to do. daFail lets the error out, daAbort turns it into
// a silent EAbort, and daRetry posts again after the handler has had its chance to mend the
// record.
TEST_F(DataSetTest, ErrorEventsDecideTheAction)
{
    ds.Open();
    ds.FieldByName(u"NAME")->SetRequired(true);
    struct Case {
        TDataAction action;
        std::string error;
        TDataSetState state;
    };
    const Case cases[] = {
        {daFail, "Field 'NAME' must have a value", dsEdit},
        {daAbort, "", dsEdit},
        {daRetry, "", dsBrowse},
    };
    for (const Case& c : cases) {
        ds.Edit();
        ds.FieldByName(u"NAME")->Clear();
        int calls = 0;
        // Counts its calls, since a retry that fails would ask again. Filling NAME before daRetry
        // lets the second attempt through, so one call is expected in all three cases.
        ds.OnPostError = [&](TDataSet& d, EDatabaseError&, TDataAction& action) {
            ++calls;
            action = c.action;
            if (c.action == daRetry)
                d.FieldByName(u"NAME")->SetAsString(u"mended");
        };
        bool aborted = false;
        std::string error;
        try {
            ds.Post();
        } catch (const core::EAbort&) {
            // EAbort has a handler of its own, so an abort is told apart from a database error and
            // leaves the error text empty.
            aborted = true;
        } catch (const EDatabaseError& e) {
            error = Utf8(e.Message());
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(aborted, c.action == daAbort);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ds.State(), c.state);
        // A failed or aborted post stays in edit with NAME cleared. Cancelling brings the old
        // value back, so the next case starts from browse.
        if (ds.State() == dsEdit)
            ds.Cancel();
    }
    EXPECT_EQ(ds.FieldByName(u"NAME")->AsString(), u"mended");
    // The required check asked the controls to focus the field.
    EXPECT_EQ(link.FocusCount, 3);
    EXPECT_EQ(link.Focused, ds.FieldByName(u"NAME"));
}

// The same choice of action for Delete: the handler removes the cause, asks for a retry, and the
// delete then goes through without an error reaching the caller.
TEST_F(DataSetTest, DeleteErrorEventRetriesUntilTheStoreAllows)
{
    ds.Open();
    ds.ReadOnlyStore = true;
    ds.OnDeleteError = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
        EXPECT_EQ(Utf8(error.Message()), "Cannot modify a read-only dataset");
        // The store must accept changes before the retry; otherwise the second attempt would fail
        // like the first and call this handler again.
        ds.ReadOnlyStore = false;
        action = daRetry;
    };
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 9);
}

// Bookmarks are taken, compared, followed and finally outlived by their record. Where there is no
// record to mark, the answer is an empty bookmark and not an error.
TEST_F(DataSetTest, BookmarksRoundTrip)
{
    EXPECT_TRUE(ds.GetBookmark().empty());
    ds.Open();
    ds.MoveBy(2);
    TBookmark three = ds.GetBookmark();
    ASSERT_EQ(int(three.size()), ds.BookmarkSize());
    ds.Last();
    TBookmark ten = ds.Bookmark();
    ds.GotoBookmark(three);
    EXPECT_EQ(Id(), 3);
    EXPECT_TRUE(ds.BookmarkValid(three));
    // The order of bookmarks is the order of the records: 3 before 10 gives a negative result,
    // swapped a positive one, and two bookmarks of the same record compare equal.
    EXPECT_LT(ds.CompareBookmarks(three, ten), 0);
    EXPECT_GT(ds.CompareBookmarks(ten, three), 0);
    EXPECT_EQ(ds.CompareBookmarks(three, ds.GetBookmark()), 0);
    ds.SetBookmark(ten);
    EXPECT_EQ(Id(), 10);
    // A new record has no bookmark yet.
    ds.Insert();
    EXPECT_FALSE(ds.BookmarkAvailable());
    EXPECT_TRUE(ds.GetBookmark().empty());
    ds.Cancel();
    // A deleted record's bookmark is no longer valid.
    ds.GotoBookmark(three);
    // The current record is 3 here, so this removes the very record the bookmark stands for.
    // Following the bookmark then throws instead of landing on a neighbour.
    ds.Delete();
    EXPECT_FALSE(ds.BookmarkValid(three));
    EXPECT_EQ(ErrorOf([&] { ds.GotoBookmark(three); }), "Record not found");
}

// The filter handler has two uses. The find methods consult it even while Filtered is off, and
// SetFiltered(true) applies it to what the dataset shows.
TEST_F(DataSetTest, FindOperationsUseTheFilterHandler)
{
    ds.Open();
    ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
        // During the handler the dataset is in dsFilter, and its fields give the record being
        // tested, not the current one.
        EXPECT_EQ(d.State(), dsFilter);
        accept = d.FieldByName(u"ID")->AsInteger() % 2 == 0;
    });
    // Not filtered: every record is visible, the finds skip the odd ones.
    EXPECT_EQ(ds.RecordCount(), 10);
    struct Step {
        bool (TDataSet::*find)();
        bool found;
        int id;
    };
    // The steps build on each other: 2, 4, 10, back to 8, 10 again. The last FindNext finds no
    // further even ID, returns false and leaves the cursor on 10.
    const Step steps[] = {
        {&TDataSet::FindFirst, true, 2}, {&TDataSet::FindNext, true, 4}, {&TDataSet::FindLast, true, 10},
        {&TDataSet::FindPrior, true, 8}, {&TDataSet::FindLast, true, 10}, {&TDataSet::FindNext, false, 10},
    };
    for (const Step& step : steps) {
        EXPECT_EQ((ds.*step.find)(), step.found);
        EXPECT_EQ(ds.Found(), step.found);
        EXPECT_EQ(Id(), step.id);
    }
    // A plain move ignores the handler while Filtered is off, so Prior reaches the odd record 9.
    ds.Prior();
    EXPECT_EQ(Id(), 9);
    ds.SetFiltered(true);
    // Of 1..10 the handler accepts 2, 4, 6, 8 and 10. Switching the filter on also goes to the
    // first of them.
    EXPECT_EQ(ds.RecordCount(), 5);
    EXPECT_EQ(Id(), 2);
    ds.Next();
    EXPECT_EQ(Id(), 4);
    // Record numbers count the accepted records, so ID 4 is number 2. With the filter on the
    // dataset no longer calls itself sequenced.
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_FALSE(ds.IsSequenced());
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 10);
}

// An exception in a filter handler does not come out of the move that called it. It goes to the
// application's exception handler, and the record that caused it stays visible.
TEST_F(DataSetTest, FailingFilterKeepsTheRecord)
{
    std::vector<std::string> reported;
    core::SetApplicationExceptionHandler(
        [&](const std::exception& e) { reported.push_back(Utf8(core::ExceptionMessage(e))); });
    ds.Open();
    ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
        if (d.FieldByName(u"ID")->AsInteger() == 5)
            throw EDatabaseError(u"bad filter");
        // IDs above 3 are 4..10, seven records. The handler throws for 5 before setting accept, so
        // a count of 7 and not 6 shows that 5 was kept.
        accept = d.FieldByName(u"ID")->AsInteger() > 3;
    });
    ds.SetFiltered(true);
    EXPECT_EQ(Id(), 4);
    EXPECT_EQ(ds.RecordCount(), 7);
    EXPECT_FALSE(reported.empty());
    // Only the first report is checked, because record 5 may be tested more than once.
    EXPECT_EQ(reported.front(), "bad filter");
    // The handler writes to a local vector, so it must be taken out before that vector goes out of
    // scope.
    core::SetApplicationExceptionHandler(nullptr);
}

// Locate moves the cursor only when it finds a record; Lookup reads values from another record and
// leaves the cursor alone.
TEST_F(DataSetTest, LocateAndLookup)
{
    ds.Open();
    struct Case {
        const char16_t* fields;
        Variant values;
        TLocateOptions options;
        bool found;
        int id;
    };
    // The id of a failed search is the record the case before it reached: N4 with exact case finds
    // nothing and the cursor stays on 7. The partial key n1 also fits n10, but the first match,
    // record 1, wins. For several fields the values come as an array and must all match: 9 with n8
    // fails.
    const Case cases[] = {
        {u"ID", Variant(int32_t(7)), 0, true, 7},
        {u"NAME", Variant(u"N4"), 0, false, 7},
        {u"NAME", Variant(u"N4"), loCaseInsensitive, true, 4},
        {u"NAME", Variant(u"n1"), loPartialKey, true, 1},
        {u"ID;NAME", Variant::ArrayOf({Variant(int32_t(9)), Variant(u"n9")}), 0, true, 9},
        {u"ID;NAME", Variant::ArrayOf({Variant(int32_t(9)), Variant(u"n8")}), 0, false, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ds.Locate(c.fields, c.values, c.options), c.found) << Utf8(c.fields);
        EXPECT_EQ(Id(), c.id) << Utf8(c.fields);
    }
    EXPECT_EQ(ds.Lookup(u"ID", Variant(int32_t(3)), u"NAME"), Variant(u"n3"));
    // No record has ID 30. Lookup answers that with a null value and not with an exception, unlike
    // the unknown field name below.
    EXPECT_TRUE(ds.Lookup(u"ID", Variant(int32_t(30)), u"NAME").IsNull());
    EXPECT_EQ(Id(), 9);  // the cursor stays
    EXPECT_EQ(ErrorOf([&] { ds.Locate(u"NOPE", Variant(1), 0); }), "Field 'NOPE' not found");
}

// DisableControls is counted, so inner code can disable and enable without waking the controls its
// caller has silenced. The dataset's own events go on meanwhile.
TEST_F(DataSetTest, NestedDisableControlsHoldEventsUntilTheLast)
{
    ds.Open();
    log.clear();
    ds.DisableControls();
    ds.DisableControls();
    ds.Next();
    ds.Next();
    ds.Edit();
    ds.FieldByName(u"NAME")->SetAsString(u"quiet");
    ds.Post();
    // Takes the count from two to one, so the controls are still held.
    ds.EnableControls();
    EXPECT_TRUE(ds.ControlsDisabled());
    Log links;
    // The log also holds the dataset's events of the moves and the edit, which are expected; only
    // the lines of the link must be missing.
    for (const std::string& line : log)
        if (line.rfind("link:", 0) == 0)
            links.push_back(line);
    EXPECT_TRUE(links.empty());
    log.clear();
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
    // The two moves, the edit and the post reach the link as a single change, since a redraw from
    // the current state covers them all.
    EXPECT_EQ(log, Log{"link:change"});
    // A dataset closed while controls were disabled tells the links of the state change only.
    ds.DisableControls();
    ds.Close();
    ds.Open();
    log.clear();
    ds.EnableControls();
    EXPECT_EQ(log, Log{"link:change"});
}

// To its links a disabled source looks like a closed dataset: they go inactive and hear nothing
// until it is enabled. The dataset itself stays open and fires its own events.
TEST_F(DataSetTest, DisabledSourceHearsNothing)
{
    ds.Open();
    source.SetEnabled(false);
    EXPECT_EQ(log.back(), "link:inactive");
    log.clear();
    ds.Next();
    EXPECT_EQ(log, (Log{"BeforeScroll", "AfterScroll"}));
    source.SetEnabled(true);
    EXPECT_EQ(log.back(), "link:active");
}

// IsLinkedTo can be asked from both sides, for a dataset or a source, and answers false for a
// source that has no dataset.
TEST_F(DataSetTest, SourceRefusesCircularLinks)
{
    EXPECT_TRUE(ds.IsLinkedTo(&source));
    EXPECT_TRUE(source.IsLinkedTo(&ds));
    TDataSource other;
    EXPECT_FALSE(ds.IsLinkedTo(&other));
}

// The source does not own its dataset. When the dataset is deleted while open, the source must
// drop its pointer and report dsInactive.
TEST_F(DataSetTest, FreedDataSetLeavesItsSourceEmpty)
{
    auto* doomed = new TArrayDataSet;
    FillNumbered(*doomed, 2);
    TDataSource s;
    s.SetDataSet(doomed);
    doomed->Open();
    EXPECT_EQ(s.State(), dsBrowse);
    delete doomed;
    EXPECT_EQ(s.DataSet(), nullptr);
    EXPECT_EQ(s.State(), dsInactive);
}

// A handler may free its own dataset (a form closed from it): the operation stops there and reads
// nothing of the dataset. The source it fed outlives it, empty.
TEST(DataSetFreedByItsHandlerTest, TheOperationReadsNothingOfItAfterwards)
{
    // These lambdas bring the dataset into the state a case needs, before the freeing handler is
    // set. The edit one also writes a field, so that the edit is a changed one.
    const auto none = [](TDataSet&) {};
    const auto open = [](TDataSet& d) { d.Open(); };
    const auto edit = [](TDataSet& d) {
        d.Open();
        d.Edit();
        d.FieldByName(u"NAME")->SetAsString(u"x");
    };
    const auto insert = [](TDataSet& d) {
        d.Open();
        d.Insert();
    };
    // Post whose BeforePost cancels the inserted record.
    const auto insertCancelledOnPost = [](TDataSet& d) {
        d.Open();
        d.Insert();
        // Post then runs a whole Cancel inside its BeforePost. A dataset freed in AfterCancel is
        // thus gone two calls deep, and both Cancel and Post have to notice.
        d.BeforePost = [](TDataSet& self) { self.Cancel(); };
    };
    const auto insertRecord = [](TDataSet& d) { d.InsertRecord({Variant(int32_t(9)), Variant(u"nine")}); };
    const auto appendRecord = [](TDataSet& d) { d.AppendRecord({Variant(int32_t(9)), Variant(u"nine")}); };
    struct Case {
        const char* handler;
        // Member pointer to the event, so one loop can hang the same freeing handler on any of
        // them.
        TDataSet::DataSetNotify TDataSet::*event;
        std::function<void(TDataSet&)> prepare, fire;
    };
    const Case cases[] = {
        {"BeforeOpen", &TDataSet::BeforeOpen, none, open},
        {"AfterOpen", &TDataSet::AfterOpen, none, open},
        {"AfterScroll of Open", &TDataSet::AfterScroll, none, open},
        {"BeforeClose", &TDataSet::BeforeClose, open, [](TDataSet& d) { d.Close(); }},
        {"AfterClose", &TDataSet::AfterClose, open, [](TDataSet& d) { d.Close(); }},
        {"BeforePost", &TDataSet::BeforePost, edit, [](TDataSet& d) { d.Post(); }},
        {"AfterPost", &TDataSet::AfterPost, edit, [](TDataSet& d) { d.Post(); }},
        {"BeforeDelete", &TDataSet::BeforeDelete, open, [](TDataSet& d) { d.Delete(); }},
        {"BeforeScroll of Delete", &TDataSet::BeforeScroll, open, [](TDataSet& d) { d.Delete(); }},
        {"AfterDelete", &TDataSet::AfterDelete, open, [](TDataSet& d) { d.Delete(); }},
        {"BeforeRefresh", &TDataSet::BeforeRefresh, open, [](TDataSet& d) { d.Refresh(); }},
        {"AfterRefresh", &TDataSet::AfterRefresh, open, [](TDataSet& d) { d.Refresh(); }},
        {"BeforeScroll of Next", &TDataSet::BeforeScroll, open, [](TDataSet& d) { d.Next(); }},
        {"AfterScroll of Next", &TDataSet::AfterScroll, open, [](TDataSet& d) { d.Next(); }},
        {"BeforeScroll of First", &TDataSet::BeforeScroll, open, [](TDataSet& d) { d.First(); }},
        {"BeforeScroll of Last", &TDataSet::BeforeScroll, open, [](TDataSet& d) { d.Last(); }},
        {"BeforeScroll of GotoBookmark", &TDataSet::BeforeScroll, open,
         [](TDataSet& d) { d.GotoBookmark(d.GetBookmark()); }},
        {"BeforeEdit", &TDataSet::BeforeEdit, open, [](TDataSet& d) { d.Edit(); }},
        {"BeforeInsert", &TDataSet::BeforeInsert, open, [](TDataSet& d) { d.Insert(); }},
        {"BeforeInsert of Append", &TDataSet::BeforeInsert, open, [](TDataSet& d) { d.Append(); }},
        {"BeforeScroll of Insert", &TDataSet::BeforeScroll, open, [](TDataSet& d) { d.Insert(); }},
        {"BeforeScroll of Append", &TDataSet::BeforeScroll, open, [](TDataSet& d) { d.Append(); }},
        {"OnNewRecord", &TDataSet::OnNewRecord, open, [](TDataSet& d) { d.Insert(); }},
        {"AfterInsert", &TDataSet::AfterInsert, open, [](TDataSet& d) { d.Insert(); }},
        {"BeforeCancel", &TDataSet::BeforeCancel, edit, [](TDataSet& d) { d.Cancel(); }},
        {"BeforeCancel of an insert", &TDataSet::BeforeCancel, insert, [](TDataSet& d) { d.Cancel(); }},
        {"BeforeScroll of Cancel", &TDataSet::BeforeScroll, insert, [](TDataSet& d) { d.Cancel(); }},
        {"AfterCancel", &TDataSet::AfterCancel, insert, [](TDataSet& d) { d.Cancel(); }},
        {"AfterCancel of a Cancel in BeforePost", &TDataSet::AfterCancel, insertCancelledOnPost,
         [](TDataSet& d) { d.Post(); }},
        {"BeforeInsert of InsertRecord", &TDataSet::BeforeInsert, open, insertRecord},
        {"BeforeScroll of AppendRecord", &TDataSet::BeforeScroll, open, appendRecord},
        {"OnNewRecord of InsertRecord", &TDataSet::OnNewRecord, open, insertRecord},
        {"AfterInsert of AppendRecord", &TDataSet::AfterInsert, open, appendRecord},
        {"BeforePost of InsertRecord", &TDataSet::BeforePost, open, insertRecord},
        {"AfterPost of AppendRecord", &TDataSet::AfterPost, open, appendRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        Log log;
        auto* ds = new TArrayDataSet;
        FillNumbered(*ds, 3);
        TDataSource source;
        source.SetDataSet(ds);
        RecordingLink link(log);
        link.SetDataSource(&source);
        // Runs before the handler is set; otherwise an event fired while opening or editing would
        // free the dataset before the operation under test.
        c.prepare(*ds);
        // The handler sets ds to null, so the operation is started through a reference taken
        // beforehand.
        TDataSet& doomed = *ds;
        (ds->*c.event) = [&ds](TDataSet&) { delete std::exchange(ds, nullptr); };
        c.fire(doomed);
        // Null shows that the handler really ran; without this check a case whose event did not
        // fire would pass unnoticed.
        EXPECT_EQ(ds, nullptr);
        EXPECT_EQ(source.DataSet(), nullptr);
        EXPECT_EQ(source.State(), dsInactive);
        EXPECT_FALSE(link.Active());
        // Does nothing after the handler has run, and frees the dataset if it has not.
        delete ds;
    }
}

// A link that logs the changes it is told of under its name and may run an action on them.
class HookLink : public TDataLink {
public:
    // Keeps a reference to the log, so the log has to outlive the link.
    HookLink(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    std::function<void()> OnChange, OnEditing, OnUpdate;

protected:
    // Called when a post wants the control to hand over its value. It logs nothing, unlike the two
    // notices below.
    void UpdateData() override
    {
        if (OnUpdate)
            OnUpdate();
    }
    void DataSetChanged() override
    {
        // Logged before the hook runs, so the link's name stands ahead of whatever the hook's
        // freeing adds to the log.
        m_log.push_back(m_name);
        if (OnChange)
            OnChange();
    }
    void EditingChanged() override
    {
        // The suffix is read at the time of the call, so a link that loses its source in the
        // middle of an edit logs :browse.
        m_log.push_back(m_name + (Editing() ? ":edit" : ":browse"));
        if (OnEditing)
            OnEditing();
    }

private:
    Log& m_log;
    std::string m_name;
};

// An open dataset of three rows on the heap for a handler to free, fed to a control's link.
struct DoomedDataSet {
    DoomedDataSet()
    {
        FillNumbered(*ds, 3);
        source.SetDataSet(ds);
        link.SetDataSource(&source);
        ds->Open();
    }
    // The pointer is null if a handler has freed the dataset, and deleting null does nothing. This
    // runs before the source and the link are destroyed.
    ~DoomedDataSet() { delete ds; }
    // A link's handler that frees the dataset the first time it runs.
    std::function<void()> Freeing()
    {
        return [this] {
            // The exchange clears the pointer before the delete begins, so a call that comes in
            // while the dataset is being destroyed finds null and does not free it twice.
            if (ds)
                delete std::exchange(ds, nullptr);
        };
    }

    Log log;
    TArrayDataSet* ds = new TArrayDataSet;
    TDataSource source;
    HookLink link{log, "link"};
};

// A move, an insert or a refresh of a record being edited first posts it (when changed) or cancels
// it. A handler of that post or cancel, or a control it reaches, may free the dataset: the operation
// that asked for it stops there and reads nothing of the dataset.
TEST(DataSetFreedByItsHandlerTest, AnImplicitPostOrCancelStopsTheOperationThatAskedForIt)
{
    // One way of losing the dataset: the pending edit it needs, and the function that arms it once
    // that edit is open.
    struct Handler {
        const char* name;
        Pending pending;
        std::function<void(DoomedDataSet&)> arm;
    };
    std::vector<Handler> handlers;
    // The captured reference names the element of PostAndCancelHandlers and not the loop variable,
    // so it still holds when the handlers are used after this loop.
    for (const FreeingHandler& handler : PostAndCancelHandlers)
        handlers.push_back({handler.name, handler.pending, [&handler](DoomedDataSet& f) { FreeOn(f.ds, handler); }});
    // Turns one of the link's hooks into an arming function that puts the freeing handler on that
    // hook.
    const auto onLink = [](std::function<void()> HookLink::*hook) {
        return [hook](DoomedDataSet& f) { f.link.*hook = f.Freeing(); };
    };
    handlers.insert(handlers.end(), {
        {"a control writing its value", Pending::EditChanged, onLink(&HookLink::OnUpdate)},
        {"a control leaving its editing on the post", Pending::EditChanged, onLink(&HookLink::OnEditing)},
        {"a control leaving its editing on the cancel", Pending::InsertUnchanged, onLink(&HookLink::OnEditing)},
        {"a control redrawing after the post", Pending::InsertChanged, onLink(&HookLink::OnChange)},
    });
    // Shared by the InsertRecord and AppendRecord callers, which hold it by reference; it lives to
    // the end of the test.
    const std::vector<Variant> row{Variant(int32_t(9)), Variant(u"nine")};
    struct Caller {
        const char* name;
        std::function<void(TDataSet&, const TBookmark&)> call;
    };
    const Caller callers[] = {
        {"First", [](TDataSet& d, const TBookmark&) { d.First(); }},
        {"Last", [](TDataSet& d, const TBookmark&) { d.Last(); }},
        {"Next", [](TDataSet& d, const TBookmark&) { d.Next(); }},
        {"Prior", [](TDataSet& d, const TBookmark&) { d.Prior(); }},
        {"GotoBookmark", [](TDataSet& d, const TBookmark& mark) { d.GotoBookmark(mark); }},
        {"Insert", [](TDataSet& d, const TBookmark&) { d.Insert(); }},
        {"Append", [](TDataSet& d, const TBookmark&) { d.Append(); }},
        {"InsertRecord", [&row](TDataSet& d, const TBookmark&) { d.InsertRecord(row); }},
        {"AppendRecord", [&row](TDataSet& d, const TBookmark&) { d.AppendRecord(row); }},
        {"Refresh", [](TDataSet& d, const TBookmark&) { d.Refresh(); }},
    };
    // Combines all callers with all handlers, since each operation has its own code after the
    // implicit post or cancel. A new form per pair is needed because the dataset is gone
    // afterwards.
    for (const Caller& caller : callers)
        for (const Handler& handler : handlers) {
            SCOPED_TRACE(std::string(caller.name) + ", freed by " + handler.name);
            DoomedDataSet f;
            // Record 2 of 3 leaves room in both directions, so First, Prior, Next and Last all
            // have somewhere to go.
            f.ds->Next();
            // Taken before the pending edit is made, because a record being inserted has no
            // bookmark.
            const TBookmark mark = f.ds->GetBookmark();
            MakePending(*f.ds, handler.pending, u"NAME", Variant(u"x"));
            // Armed only now: entering the edit also calls OnEditing, and a hook set earlier would
            // free the dataset before the caller starts.
            handler.arm(f);
            caller.call(*f.ds, mark);
            EXPECT_EQ(f.ds, nullptr);
            EXPECT_EQ(f.source.DataSet(), nullptr);
            EXPECT_FALSE(f.link.Active());
        }
}

// Post, Cancel, Delete, Edit and Insert change the state, which the controls hear of, and then fill
// the ring again, which they redraw: a control that frees the dataset there ends the operation.
TEST(DataSetFreedByItsHandlerTest, AControlHearingOfTheEditCycleMayFreeTheDataSet)
{
    struct Case {
        const char* name;
        Pending pending;
        std::function<void()> HookLink::*hook;
        std::function<void(TDataSet&)> fire;
    };
    const auto post = [](TDataSet& d) { d.Post(); };
    const auto cancel = [](TDataSet& d) { d.Cancel(); };
    const auto remove = [](TDataSet& d) { d.Delete(); };
    // Post reaches a control at three points: to fetch its value, on leaving the editing, and to
    // redraw. Each has its case, because the operation goes on with different work after each. The
    // last three cases take the other direction, the control hearing that an edit or insert
    // begins.
    const Case cases[] = {
        {"Post, writing the value", Pending::EditChanged, &HookLink::OnUpdate, post},
        {"Post, leaving the editing", Pending::EditChanged, &HookLink::OnEditing, post},
        {"Post, redrawing", Pending::EditChanged, &HookLink::OnChange, post},
        {"Cancel of an edit, leaving the editing", Pending::EditChanged, &HookLink::OnEditing, cancel},
        {"Cancel of an insert, redrawing", Pending::InsertUnchanged, &HookLink::OnChange, cancel},
        {"Delete of an edited record, leaving the editing", Pending::EditChanged, &HookLink::OnEditing, remove},
        {"Delete, redrawing", Pending::None, &HookLink::OnChange, remove},
        {"Edit, entering the editing", Pending::None, &HookLink::OnEditing, [](TDataSet& d) { d.Edit(); }},
        {"Insert, entering the editing", Pending::None, &HookLink::OnEditing, [](TDataSet& d) { d.Insert(); }},
        {"Append, entering the editing", Pending::None, &HookLink::OnEditing, [](TDataSet& d) { d.Append(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoomedDataSet f;
        MakePending(*f.ds, c.pending, u"NAME", Variant(u"x"));
        // Set after MakePending for the same reason as above: the notices of preparing the edit
        // must not trigger it.
        f.link.*c.hook = f.Freeing();
        c.fire(*f.ds);
        EXPECT_EQ(f.ds, nullptr);
        EXPECT_EQ(f.source.DataSet(), nullptr);
    }
}

// A form holding a dataset and two sources; links a and b follow the first source, c the second.
// A handler that frees something sets its pointer to null, so that it is freed only once. A source
// being freed still tells of its state going inactive (":state"); what comes after it in a walk
// must not be reached.
struct LinkedForm {
    LinkedForm()
    {
        FillNumbered(*ds, 3);
        // Both sources log their data and state events under their names, so the log shows which
        // source the walk had reached.
        for (auto [source, name] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
            source->SetDataSet(ds);
            source->OnDataChange = [this, name](TDataSource&, TField*) { log.push_back(name); };
            source->OnStateChange = [this, name](TDataSource&) { log.push_back(std::string(name) + ":state"); };
        }
        a->SetDataSource(first);
        b->SetDataSource(first);
        c->SetDataSource(second);
        ds->Open();
        // Drops the notices of opening, so a case starts with an empty log.
        log.clear();
    }
    ~LinkedForm()
    {
        // The links are not on the form, so they are deleted one by one; those already freed are
        // null. They go before the form with the sources they follow.
        for (HookLink* link : {a, b, c})
            delete link;
        delete form;
    }
    template <class T> static void Free(T*& object)
    {
        // The pointer is cleared before the delete, because a destructor may call handlers again.
        // They test the pointer, find null and leave the half-destroyed object alone.
        T* doomed = object;
        object = nullptr;
        delete doomed;
    }

    Log log;
    // Declared before the dataset and the sources, whose initializers take it as their owner.
    // Deleting the form deletes those of them that are still there.
    core::Component* form = new core::Component;
    TArrayDataSet* ds = new TArrayDataSet(form);
    TDataSource* first = new TDataSource(form);
    TDataSource* second = new TDataSource(form);
    HookLink* a = new HookLink(log, "a");
    HookLink* b = new HookLink(log, "b");
    HookLink* c = new HookLink(log, "c");
};

// An event walks from the dataset over its sources and from a source over its links, and any
// handler on the way may free part of that path. The log shows who was still reached; whatever was
// freed must be missing and the rest must still hear of the event.
TEST(DataEventWalkTest, HandlersMayFreeSourcesLinksAndTheForm)
{
    // Sends the event directly, so the walk is checked without the other notices a real move or
    // post would bring.
    auto change = [](LinkedForm& f) { f.ds->DataEvent(deDataSetChange, 0); };
    auto edit = [](LinkedForm& f) { f.ds->Edit(); };
    struct Case {
        const char* name;
        std::function<void(LinkedForm&)> arm;
        std::function<void(LinkedForm&)> fire;
        Log expected;
    };
    // The first case gives the full order: the links of a source come before its own data event,
    // and the first source before the second. The others lose from it what was freed. When a frees
    // its source while editing begins, a logs a:browse on being cut off, b logs nothing since it
    // had not entered the edit, and the second source goes on.
    const Case cases[] = {
        {"nothing freed", [](LinkedForm&) {}, change, {"a", "b", "first", "c", "second"}},
        {"a source's data handler frees the other source",
         [](LinkedForm& f) { f.first->OnDataChange = [&f](TDataSource&, TField*) { LinkedForm::Free(f.second); }; },
         change, {"a", "b", "second:state"}},
        {"a source's state handler frees the other source",
         [](LinkedForm& f) {
             f.first->OnStateChange = [&f](TDataSource&) { f.log.push_back("first:state"); LinkedForm::Free(f.second); };
         },
         edit, {"a:edit", "b:edit", "first:state", "second:state", "first"}},
        {"a link frees the next link", [](LinkedForm& f) { f.a->OnChange = [&f] { LinkedForm::Free(f.b); }; }, change,
         {"a", "first", "c", "second"}},
        {"a link frees its source",
         [](LinkedForm& f) { f.a->OnChange = [&f] { if (f.first) LinkedForm::Free(f.first); }; }, change,
         {"a", "first:state", "c", "second"}},
        {"a link's editing frees its source",
         [](LinkedForm& f) { f.a->OnEditing = [&f] { if (f.first) LinkedForm::Free(f.first); }; }, edit,
         {"a:edit", "a:browse", "first:state", "c:edit", "second:state", "second"}},
        {"a source's data handler frees the form",
         [](LinkedForm& f) {
             f.first->OnDataChange = [&f](TDataSource&, TField*) {
                 f.log.push_back("first");
                 // The form owns the dataset and both sources, so their pointers are cleared
                 // before it is freed. The links stay, as they are not on the form, and the
                 // destructor deletes them.
                 f.ds = nullptr;
                 f.first = f.second = nullptr;
                 LinkedForm::Free(f.form);
             };
         },
         change, {"a", "b", "first", "second:state", "first:state"}},
    };
    for (const Case& c : cases) {
        LinkedForm f;
        c.arm(f);
        c.fire(f);
        EXPECT_EQ(f.log, c.expected) << c.name;
    }
}

// A control that shows a link; the link's active-changed handler may free what it stands on.
class ActiveLink : public TDataLink {
public:
    explicit ActiveLink(Log& log) : m_log(log) {}
    // Hooks for tests. Either one may free the control that holds this link, and the link with it.
    std::function<void()> OnActiveChanged, OnUpdateData;

protected:
    void UpdateData() override
    {
        if (OnUpdateData)
            OnUpdateData();
    }
    void ActiveChanged() override
    {
        // Must come before the hook: if the hook frees this link, its members are gone, so nothing
        // may be read after the call.
        m_log.push_back(Active() ? "link:active" : "link:inactive");
        if (OnActiveChanged)
            OnActiveChanged();
    }

private:
    Log& m_log;
};

// Holds the link as a member, so freeing the control, alone or with the form that owns it,
// destroys the link as well.
class LinkControl : public core::Component {
public:
    LinkControl(core::Component* owner, Log& log) : core::Component(owner), link(log) {}
    ActiveLink link;
};

// A form with a source and a control linked to a dataset, which is on the form or on a data module
// that outlives it.
struct ControlForm {
    // The owner given to the dataset decides whether it dies with the form or stays with the data
    // module. The form and the data module are declared ahead of ds, so both exist when one of
    // them is chosen.
    ControlForm(bool open, bool datasetOnForm) : ds(new TArrayDataSet(datasetOnForm ? form : &dataModule))
    {
        FillNumbered(*ds, 3);
        source->SetDataSet(ds);
        control->link.SetDataSource(source);
        if (open)
            ds->Open();
        // The handlers are set after the dataset may have been opened, and the log is cleared
        // last, so only what a trigger does is recorded.
        source->OnStateChange = [this](TDataSource&) { log.push_back("source:state"); };
        ds->AfterOpen = [this](TDataSet&) { log.push_back("AfterOpen"); };
        ds->AfterClose = [this](TDataSet&) { log.push_back("AfterClose"); };
        log.clear();
    }
    // A dataset on the data module is freed after this, when that member is destroyed.
    ~ControlForm() { delete form; }

    Log log;
    core::Component dataModule;
    core::Component* form = new core::Component;
    TArrayDataSet* ds;
    TDataSource* source = new TDataSource(form);
    LinkControl* control = new LinkControl(form, log);
};

TEST(DataLinkActiveChangedTest, TheHandlerMayFreeTheLinkItsSourceOrTheForm)
{
    // One thing the handler may free. Pointers to whatever goes with it are set to null by the
    // function, so the checks below know what is left.
    struct Freeing {
        const char* name;
        bool datasetOnForm;
        std::function<void(ControlForm&)> free;
    };
    const Freeing freeings[] = {
        {"the link", false, [](ControlForm& f) { LinkedForm::Free(f.control); }},
        {"the source", false, [](ControlForm& f) { LinkedForm::Free(f.source); }},
        {"the form", false, [](ControlForm& f) { f.control = nullptr, f.source = nullptr, LinkedForm::Free(f.form); }},
        {"the form with the dataset", true,
         [](ControlForm& f) { f.control = nullptr, f.source = nullptr, f.ds = nullptr, LinkedForm::Free(f.form); }},
    };
    // open is the state the form starts in, and activeAfter the one a surviving dataset must have
    // in the end, whatever the handler freed.
    struct Trigger {
        const char* name;
        bool open;
        std::function<void(ControlForm&)> fire;
        bool activeAfter;
    };
    const Trigger triggers[] = {
        {"Open", false, [](ControlForm& f) { f.ds->Open(); }, true},
        {"Close", true, [](ControlForm& f) { f.ds->Close(); }, false},
        {"the link leaving its source", true, [](ControlForm& f) { f.control->link.SetDataSource(nullptr); }, true},
    };
    // What each trigger logs, by what the handler frees. A source freed while its dataset is open
    // tells of its state going inactive; one that is gone tells nothing more, nor does a dataset.
    const std::map<std::pair<std::string, std::string>, Log> expected = {
        {{"Open", "the link"}, {"link:active", "source:state", "AfterOpen"}},
        {{"Open", "the source"}, {"link:active", "link:inactive", "source:state", "AfterOpen"}},
        {{"Open", "the form"}, {"link:active", "source:state", "AfterOpen"}},
        {{"Open", "the form with the dataset"}, {"link:active", "source:state"}},
        {{"Close", "the link"}, {"link:inactive", "source:state", "AfterClose"}},
        {{"Close", "the source"}, {"link:inactive", "AfterClose"}},
        {{"Close", "the form"}, {"link:inactive", "AfterClose"}},
        {{"Close", "the form with the dataset"}, {"link:inactive"}},
        {{"the link leaving its source", "the link"}, {"link:inactive"}},
        {{"the link leaving its source", "the source"}, {"link:inactive", "source:state"}},
        {{"the link leaving its source", "the form"}, {"link:inactive", "source:state"}},
        {{"the link leaving its source", "the form with the dataset"}, {"link:inactive", "source:state"}},
    };
    for (const Trigger& trigger : triggers)
        for (const Freeing& freeing : freeings) {
            SCOPED_TRACE(std::string(trigger.name) + ", the handler frees " + freeing.name);
            ControlForm f(trigger.open, freeing.datasetOnForm);
            // Once only: a link that outlives the handler's freeing hears of it again.
            f.control->link.OnActiveChanged = [&f, &freeing, done = false]() mutable {
                // The flag is set before anything is freed, since the freeing itself may call this
                // handler again: freeing the source during Open makes the link log link:inactive
                // after link:active.
                if (!std::exchange(done, true))
                    freeing.free(f);
            };
            trigger.fire(f);
            EXPECT_EQ(f.log, expected.at({trigger.name, freeing.name}));
            // The operation on the dataset has to finish even when its listeners vanish: after
            // Open it is open although the form is gone.
            if (f.ds) {
                EXPECT_EQ(f.ds->Active(), trigger.activeAfter);
            }
            // A control outlives only the freeing of its source, and its link must then name no
            // source.
            if (f.control) {
                EXPECT_EQ(f.control->link.DataSource(), nullptr);
                EXPECT_FALSE(f.control->link.Active());
            }
            // A source outlives only the freeing of the link, and must no longer list it.
            if (f.source) {
                EXPECT_TRUE(f.source->DataLinks().empty());
            }
        }
}

// The post asks the control for its value, and the control answers by freeing itself. The post
// must carry on, store the value the field already has, and leave no dead link in the source's
// list.
TEST(DataLinkActiveChangedTest, AControlMayFreeItselfWhileWritingItsValue)
{
    ControlForm f(true, false);
    f.control->link.OnUpdateData = [&f] { LinkedForm::Free(f.control); };
    f.ds->Edit();
    f.ds->FieldByName(u"NAME")->SetAsString(u"x");
    f.ds->Post();
    EXPECT_EQ(f.control, nullptr);
    EXPECT_TRUE(f.source->DataLinks().empty());
    EXPECT_EQ(f.ds->FieldByName(u"NAME")->AsString(), u"x");
}

// A control's link on the first of three sources of one open dataset, all on a form.
struct MovingLinkForm {
    MovingLinkForm()
    {
        FillNumbered(*ds, 3);
        // All three sources follow the same open dataset, so the link is active whenever it has a
        // source.
        for (TDataSource* source : {from, to, third})
            source->SetDataSet(ds);
        control->link.SetDataSource(from);
        ds->Open();
    }
    ~MovingLinkForm() { delete form; }

    Log log;
    core::Component* form = new core::Component;
    TArrayDataSet* ds = new TArrayDataSet(form);
    TDataSource* from = new TDataSource(form);
    TDataSource* to = new TDataSource(form);
    TDataSource* third = new TDataSource(form);
    LinkControl* control = new LinkControl(form, log);
};

// The link leaving its source tells its control, whose handler may free the link, the source the
// link is moving to or the one it leaves, or move the link itself. The link is then listed by the
// one source it names, or by none, and a move the handler made stands.
TEST(DataLinkActiveChangedTest, TheHandlerOfALinkLeavingItsSourceMayFreeOrMoveWhatTheMoveUses)
{
    // What the handler does when it is told that the link has gone inactive, in the middle of the
    // move.
    struct Action {
        const char* name;
        std::function<void(MovingLinkForm&)> act;
    };
    // Freeing the old source checks the pointer first, because the trigger that destroys that
    // source has already cleared it.
    const Action actions[] = {
        {"frees the link", [](MovingLinkForm& f) { LinkedForm::Free(f.control); }},
        {"frees the target", [](MovingLinkForm& f) { LinkedForm::Free(f.to); }},
        {"frees the old source", [](MovingLinkForm& f) { if (f.from) LinkedForm::Free(f.from); }},
        {"moves the link", [](MovingLinkForm& f) { f.control->link.SetDataSource(f.third); }},
    };
    struct Trigger {
        const char* name;
        std::function<void(MovingLinkForm&)> fire;
    };
    const Trigger triggers[] = {
        {"move", [](MovingLinkForm& f) { f.control->link.SetDataSource(f.to); }},
        {"SetDataSource(nullptr)", [](MovingLinkForm& f) { f.control->link.SetDataSource(nullptr); }},
        {"source destroyed", [](MovingLinkForm& f) { LinkedForm::Free(f.from); }},
    };
    // Where the link ends, by trigger and action: "to", "third", none (""), or freed ("gone").
    const std::map<std::pair<std::string, std::string>, std::string> expected = {
        {{"move", "frees the link"}, "gone"},
        {{"move", "frees the target"}, ""},
        {{"move", "frees the old source"}, "to"},
        {{"move", "moves the link"}, "third"},
        {{"SetDataSource(nullptr)", "frees the link"}, "gone"},
        {{"SetDataSource(nullptr)", "frees the target"}, ""},
        {{"SetDataSource(nullptr)", "frees the old source"}, ""},
        {{"SetDataSource(nullptr)", "moves the link"}, "third"},
        {{"source destroyed", "frees the link"}, "gone"},
        {{"source destroyed", "frees the target"}, ""},
        {{"source destroyed", "frees the old source"}, ""},
        {{"source destroyed", "moves the link"}, "third"},
    };
    for (const Trigger& trigger : triggers)
        for (const Action& action : actions) {
            SCOPED_TRACE(std::string(trigger.name) + ", the handler " + action.name);
            MovingLinkForm f;
            // Acts on the first call only. The action may change the link's activity again, for
            // instance when it moves the link to the third source, and would otherwise repeat
            // itself.
            f.control->link.OnActiveChanged = [&f, &action, done = false]() mutable {
                if (!std::exchange(done, true))
                    action.act(f);
            };
            trigger.fire(f);
            const std::string& end = expected.at({trigger.name, action.name});
            EXPECT_EQ(f.control == nullptr, end == "gone");
            // Worked out after the trigger, from the pointers as they now stand; a name of none or
            // gone gives null.
            TDataSource* const named = end == "to" ? f.to : end == "third" ? f.third : nullptr;
            if (f.control) {
                EXPECT_EQ(f.control->link.DataSource(), named);
                // The dataset stays open throughout, so active and having a source must be the
                // same thing.
                EXPECT_EQ(f.control->link.Active(), named != nullptr);
            }
            for (TDataSource* source : {f.from, f.to, f.third})
                if (source) {
                    // Checks the other side of the link: of the surviving sources only the one the
                    // link names may list it. A second entry would mean that the move went on
                    // after the handler had redirected it.
                    const bool lists = !source->DataLinks().empty();
                    EXPECT_EQ(lists, f.control && source == named);
                }
        }
}

// A dataset that counts the parent-scroll events it receives, and may act on each.
class NestedProbe : public TArrayDataSet {
public:
    int ParentScrolls = 0;
    std::function<void()> OnParentScroll;

protected:
    void HandleDataEvent(TDataEvent event, intptr_t info) override
    {
        // Counted before the base class deals with the event, so the count stands whatever that
        // call leads to.
        if (event == deParentScroll)
            ++ParentScrolls;
        TArrayDataSet::HandleDataEvent(event, info);
        // The hook comes last because it may free this dataset, and nothing of it may be read
        // afterwards.
        if (event == deParentScroll && OnParentScroll)
            OnParentScroll();
    }
};

// A dataset attached to a dataset field hears when the parent's record changes, but only while it
// is open itself.
TEST_F(DataSetTest, NestedDataSetsHearTheParentScroll)
{
    auto* detail = new TDataSetField(&ds);
    detail->SetFieldName(u"DETAIL");
    detail->SetFieldKind(fkCalculated);
    detail->SetDataSet(&ds);
    auto* id = new TIntegerField(&ds);
    id->SetFieldName(u"ID");
    id->SetDataSet(&ds);
    NestedProbe nested;
    FillNumbered(nested, 1);
    detail->SetNestedDataSet(&nested);
    EXPECT_EQ(nested.DataSetField(), detail);
    ASSERT_EQ(ds.NestedDataSets().size(), 1u);
    ds.Open();
    nested.Open();
    // Next and Last are two moves, hence two parent scrolls. The parent was opened before the
    // nested dataset, so its opening adds none.
    ds.Next();
    ds.Last();
    EXPECT_EQ(nested.ParentScrolls, 2);
    nested.Close();
    // This move finds the nested dataset closed, so the count stays at 2.
    ds.First();
    EXPECT_EQ(nested.ParentScrolls, 2);
    // Clearing the field takes the nested dataset out of the parent's list, before the local
    // object goes out of scope.
    detail->SetNestedDataSet(nullptr);
    EXPECT_TRUE(ds.NestedDataSets().empty());
}

// The parent walks over three nested datasets while the handler of the first frees one of them or
// the parent. Freed ones must be skipped, and the walk must end when the parent is gone.
TEST(NestedDataSetWalkTest, AParentScrollHandlerMayFreeANestedDataSetOrTheParent)
{
    struct Case {
        const char* name;
        int freed;  // 0, 1 or 2 for a nested dataset; 3 for the parent; -1 for nothing
        std::vector<int> scrolls;
    };
    // The expected numbers are the scrolls each nested dataset counted, with -1 for a freed one.
    // Freeing the parent gives 1, 0, 0: the first had been told, the other two were not reached.
    const Case cases[] = {
        {"nothing freed", -1, {1, 1, 1}},
        {"the first frees itself", 0, {-1, 1, 1}},
        {"the first frees the next", 1, {1, -1, 1}},
        {"the first frees the parent", 3, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        auto* parent = new TArrayDataSet;
        FillNumbered(*parent, 3);
        TDataSource source;
        source.SetDataSet(parent);
        RecordingLink link(log);
        link.SetDataSource(&source);
        NestedProbe* nested[3];
        for (int i = 0; i < 3; ++i) {
            // Created without an owner, so they live on when the parent is freed and are deleted
            // one by one at the end.
            nested[i] = new NestedProbe;
            FillNumbered(*nested[i], 1);
            auto* field = new TDataSetField(parent);
            field->SetFieldName(u"DETAIL" + core::IntToStr(i));
            field->SetFieldKind(fkCalculated);
            field->SetDataSet(parent);
            field->SetNestedDataSet(nested[i]);
        }
        auto* id = new TIntegerField(parent);
        id->SetFieldName(u"ID");
        id->SetDataSet(parent);
        parent->Open();
        for (NestedProbe* n : nested)
            n->Open();
        bool fired = false;
        nested[0]->OnParentScroll = [&] {
            // Lets the handler free something once only, should it be called again.
            if (std::exchange(fired, true))
                return;
            if (c.freed == 3)
                LinkedForm::Free(parent);
            else if (c.freed >= 0)
                LinkedForm::Free(nested[c.freed]);
        };
        log.clear();
        // Sends the scroll without moving the record, so the event is the only thing that reaches
        // the nested datasets.
        parent->DataEvent(deDataSetScroll, 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(nested[i] ? nested[i]->ParentScrolls : -1, c.scrolls[size_t(i)]) << i;
        // The parent's sources hear of the scroll only when it lives.
        EXPECT_EQ(log, parent ? Log{"link:scroll 0"} : Log{"link:inactive"});
        delete parent;
        for (NestedProbe* n : nested)
            delete n;
    }
}

// A block read size above zero puts the dataset into dsBlockRead, where moves leave the controls
// alone but still fire the dataset's scroll events. Setting it to 0 returns to browse.
TEST_F(DataSetTest, BlockReadingKeepsControlsQuiet)
{
    ds.Open();
    ds.SetBlockReadSize(10);
    EXPECT_EQ(ds.State(), dsBlockRead);
    log.clear();
    ds.Next();
    EXPECT_EQ(log, (Log{"BeforeScroll", "AfterScroll"}));
    EXPECT_EQ(Id(), 2);
    ds.SetBlockReadSize(0);
    EXPECT_EQ(ds.State(), dsBrowse);
}

// Overrides of the hooks a database dataset takes over, each logging that it was reached.
class HookedDataSet : public TArrayDataSet {
public:
    explicit HookedDataSet(Log& log) : m_log(log) {}
    void SetActive(bool value) override
    {
        // The overrides log before they pass the call on, so the order in the log is the order in
        // which they are entered.
        m_log.push_back(value ? "SetActive true" : "SetActive false");
        TArrayDataSet::SetActive(value);
    }
    void Resync(TResyncModes mode) override
    {
        m_log.push_back("Resync");
        TArrayDataSet::Resync(mode);
    }
    using TArrayDataSet::SetStateFieldValue;

protected:
    void DoAfterScroll() override
    {
        m_log.push_back("after scroll");
        TArrayDataSet::DoAfterScroll();
    }

private:
    Log& m_log;
};

TEST(DataSetHooksTest, OverriddenActiveResyncAndAfterScrollAreReached)
{
    Log log;
    HookedDataSet ds(log);
    FillNumbered(ds, 3);
    log.clear();  // filling opened and closed the dataset
    // The calls go through the base type, so the log can hold these lines only if the base class
    // reaches the overrides by virtual calls.
    TDataSet& base = ds;
    base.Open();
    base.Resync(0);
    base.Last();
    base.Close();
    // Open and Close both go through SetActive. Open and Last each bring one after scroll; the
    // direct Resync brings none, and Last does not use Resync.
    EXPECT_EQ(log, (Log{"SetActive true", "after scroll", "Resync", "after scroll", "SetActive false"}));
}

TEST(DataSetHooksTest, StateWriteKeepsLargeIntegersWhole)
{
    Log log;
    HookedDataSet ds(log);
    ds.AddColumn(u"BIG", ftLargeint);
    ds.AddColumn(u"N", ftInteger);
    ds.Open();
    ds.Append();
    // 2 to the power 62, plus 1, needs more digits than the 53 bits of a double's mantissa. A
    // write that passed through floating point would lose the 1, and the comparison below would
    // fail.
    const int64_t big = (int64_t(1) << 62) + 1;
    ds.SetStateFieldValue(dsInsert, ds.FieldByName(u"BIG"), Variant(big));
    ds.SetStateFieldValue(dsInsert, ds.FieldByName(u"N"), Variant(int32_t(7)));
    EXPECT_EQ(ds.FieldByName(u"BIG")->AsLargeInt(), big);
    EXPECT_EQ(ds.FieldByName(u"N")->AsInteger(), 7);
    // Null goes the same way as a value and has to clear the field, not write a zero.
    ds.SetStateFieldValue(dsInsert, ds.FieldByName(u"BIG"), Variant::Null());
    EXPECT_TRUE(ds.FieldByName(u"BIG")->IsNull());
    // The state named in the call holds for the write only; the dataset is still in the insert it
    // was in.
    EXPECT_EQ(ds.State(), dsInsert);
}

// Checks what the base class answers when a descendant does not override these methods: empty
// lists, null, an empty name, false or zero.
TEST(DataSetHooksTest, BaseAnswersOfDetailLinksAndProviderSupport)
{
    TArrayDataSet ds;
    FillNumbered(ds, 2);
    ds.Open();
    TField* stray = ds.FieldByName(u"ID");
    // Both lists start with an entry, so that finding them empty shows the call has cleared them
    // and not merely left them alone.
    std::vector<TField*> master{stray}, detail{stray};
    ds.GetDetailLinkFields(master, detail);
    EXPECT_TRUE(master.empty());
    EXPECT_TRUE(detail.empty());

    // Starts with a dataset in it for the same reason: null afterwards means that the call reset
    // it.
    std::unique_ptr<TDataSet> result = std::make_unique<TArrayDataSet>();
    TParams params;
    EXPECT_EQ(ds.PSExecuteStatement(u"UPDATE T SET A = 1", &params, &result), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(ds.PSGetDefaultOrder(), nullptr);
    EXPECT_EQ(ds.PSGetParams(), nullptr);
    EXPECT_EQ(ds.PSGetTableName(), u"");
    EXPECT_EQ(ds.PSGetQuoteChar(), u"");
    EXPECT_FALSE(ds.PSIsSQLBased());
    EXPECT_FALSE(ds.PSInTransaction());
    EXPECT_FALSE(ds.PSUpdateRecord(ukModify, &ds));

    // The key list is the fields flagged as key fields.
    EXPECT_EQ(ds.PSGetKeyFields(), u"");
    // The flags a field starts with do not include pfInKey, which is why the key list above is
    // empty.
    EXPECT_EQ(stray->ProviderFlags(), TProviderFlags(pfInUpdate | pfInWhere));
    stray->SetProviderFlags(pfInKey | pfInWhere);
    ds.FieldByName(u"NAME")->SetProviderFlags(pfInKey);
    // Names are joined with semicolons, the form Locate takes for several fields. Other flags next
    // to pfInKey, as on ID, make no difference.
    EXPECT_EQ(ds.PSGetKeyFields(), u"ID;NAME");
}

// Assign copies the settings of a source, and the copy then follows the same dataset. An object of
// an unrelated type is refused with a conversion error.
TEST(DataSourceTest, AssignCopiesDataSetAutoEditAndEnabled)
{
    TArrayDataSet ds;
    TDataSource source;
    source.SetDataSet(&ds);
    source.SetAutoEdit(false);
    source.SetEnabled(false);
    TDataSource copy;
    copy.Assign(source);
    EXPECT_EQ(copy.DataSet(), &ds);
    EXPECT_FALSE(copy.AutoEdit());
    EXPECT_FALSE(copy.Enabled());
    TIndexDef unrelated;
    EXPECT_THROW(copy.Assign(unrelated), core::EConvertError);

    TArrayDataSet detail;
    TDetailDataLink link(&detail);
    link.SetDataSource(&source);
    EXPECT_EQ(link.GetDetailDataSet(), &detail);
    // Takes the detail link off its source while both still exist.
    link.SetDataSource(nullptr);
}

} // namespace
} // namespace data::test
