// A calculation that raises in the middle of a step (an edit, an add, a cancel, a search, a scroll):
// the step fails, and what it leaves is whole. The store is not left editing a record the dataset
// browses, no buffer shows a record the store does not hold, and the store's cursor is where the
// dataset takes it to be, so that the steps after it change the record the dataset shows and nothing
// is read or released twice (the host build's sanitizers watch them).
#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"
#include "data/storage/test/error_of.h"
#include "data/storage/test/memds_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

const char16_t* const Long = u"a text long enough to be kept apart from its record";

// ID, MEMO and a calculated TWICE whose next `raises` calculations raise, behind a link; not open.
struct RaisingNotes : LinkedNotes {
    RaisingNotes()
    {
        AddField<TIntegerField>(dataSet, u"ID", fkData);
        AddField<TMemoField>(dataSet, u"MEMO", fkData);
        AddField<TIntegerField>(dataSet, u"TWICE", fkCalculated);
        dataSet.OnCalcFields = [this](TDataSet& d) {
            if (raises > 0 && passes > 0)
                --passes;
            else if (raises > 0) {
                --raises;
                DatabaseError(u"The calculation failed");
            }
            d.FieldByName(u"TWICE")->SetAsInteger(d.FieldByName(u"ID")->AsInteger() * 2);
        };
    }
    ~RaisingNotes()
    {
        dataSet.OnCalcFields = nullptr;
        dataSet.SetOnFilterRecord(nullptr);
    }
    // A filter that hides the notes whose id is a multiple of 3 (a note without an id among them).
    void HideMultiplesOf3()
    {
        dataSet.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"ID")->AsInteger() % 3 != 0; });
    }

    // Runs Step with the next Count calculations raising: it fails with the calculation's error.
    template <class Step> void Failing(int Count, Step&& step)
    {
        raises = Count;
        EXPECT_EQ(ErrorOf<EDatabaseError>(step), u"The calculation failed");
        raises = 0;
    }
    int Id() { return dataSet.FieldByName(u"ID")->AsInteger(); }
    String Memo() { return dataSet.FieldByName(u"MEMO")->AsString(); }
    // Every record as "id:memo", in order.
    std::vector<std::string> Table()
    {
        std::vector<std::string> rows;
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
            rows.push_back(std::to_string(Id()) + ":" + core::ToUtf8(Memo()));
        return rows;
    }

    int raises = 0;
    int passes = 0;  // calculations that pass before those that raise
};

// The notes 1 to 3 saved; the link keeps Ring buffers.
struct CalcRig : RaisingNotes {
    CalcRig(int Ring, bool Cached) { Open(Ring, Cached); }
};

using Rows = std::vector<std::string>;

} // namespace

// An edit whose calculation fails, after the store began it or as the store reads the record through
// its filter: the store is not left editing, the record keeps its values, and a note added after it
// owns its own text (before: it took the edited record's, freed twice at the close).
TEST(CalcFailure, AnEditWhoseCalculationFailsLeavesTheStoreBrowsing)
{
    for (const bool cached : {false, true})
        for (const bool filtered : {false, true}) {
            SCOPED_TRACE(std::string(cached ? "cached" : "not cached") + (filtered ? ", filtered" : ""));
            CalcRig rig(1, cached);
            if (filtered) {
                rig.HideMultiplesOf3();
                rig.dataSet.SetFiltered(true);
            }
            rig.dataSet.First();
            for (int i = 0; i < 2; ++i)
                rig.Failing(1, [&] { rig.dataSet.Edit(); });
            EXPECT_EQ(rig.dataSet.State(), dsBrowse);
            AddNote(rig.dataSet, 4, Long);
            EXPECT_EQ(rig.Table(), filtered ? (Rows{"1:m1", "2:m2", "4:" + core::ToUtf8(Long)})
                                            : (Rows{"1:m1", "2:m2", "3:m3", "4:" + core::ToUtf8(Long)}));
            rig.dataSet.Close();
        }
}

// An add whose calculation fails as it reads the records before the new one (Append), or a cancel of
// an add whose records read anew fail: no buffer shows the record that was never stored, and an
// Insert after it begins a record of its own (before: it copied the empty bookmark of that buffer).
TEST(CalcFailure, AnAddOrItsCancelThatFailsLeavesNoUnstoredRecordShown)
{
    struct Case {
        const char* name;
        std::function<void(CalcRig&)> fail;
    };
    const Case cases[] = {
        {"an append", [](CalcRig& r) { r.Failing(1, [&] { r.dataSet.Append(); }); }},
        {"an append's cancel",
         [](CalcRig& r) {
             r.dataSet.Append();
             r.dataSet.FieldByName(u"MEMO")->SetAsString(Long);
             r.Failing(1, [&] { r.dataSet.Cancel(); });
         }},
        {"an insert's cancel",
         [](CalcRig& r) {
             r.dataSet.Insert();
             r.dataSet.FieldByName(u"MEMO")->SetAsString(Long);
             r.Failing(1, [&] { r.dataSet.Cancel(); });
         }},
    };
    for (const Case& c : cases)
        for (const int ring : {2, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", ring " + std::to_string(ring));
            CalcRig rig(ring, false);
            c.fail(rig);
            EXPECT_EQ(rig.dataSet.State(), dsBrowse);
            for (int i = 0; i < rig.link.RecordCount(); ++i) {
                rig.link.SetActiveRecord(i);
                EXPECT_NE(rig.Memo(), Long);
            }
            rig.dataSet.Insert();
            rig.dataSet.FieldByName(u"ID")->SetAsInteger(9);
            rig.dataSet.Post();
            Rows table = rig.Table();
            std::sort(table.begin(), table.end());
            EXPECT_EQ(table, (Rows{"1:m1", "2:m2", "3:m3", "9:"}));
        }
}

// A search on the calculated field whose calculation fails: the store's cursor goes back to the
// record the dataset shows, and an edit posted after it changes that record.
TEST(CalcFailure, ASearchThatFailsLeavesTheCursorOnTheRecordShown)
{
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        CalcRig rig(1, cached);
        rig.dataSet.Last();
        // The search reads from the first record on, whose calculation fails.
        rig.Failing(1, [&] { rig.dataSet.Locate(u"TWICE", Variant(int32_t(4)), {}); });
        ASSERT_EQ(rig.Id(), 3);
        rig.dataSet.Edit();
        rig.dataSet.FieldByName(u"MEMO")->SetAsString(u"n");
        rig.dataSet.Post();
        EXPECT_EQ(rig.Table(), (Rows{"1:m1", "2:m2", "3:n"}));
    }
}

// A scroll whose calculation fails as it reads the next record: the store's cursor is asked of the
// ring again, so that a delete after it removes the record shown (before: the record the failed
// reading left the cursor on), and the record shown reads its own text.
TEST(CalcFailure, AScrollThatFailsLeavesTheNextStepOnTheRecordShown)
{
    for (const bool cached : {false, true})
        for (const int ring : {1, 2}) {
            SCOPED_TRACE(std::string(cached ? "cached" : "not cached") + ", ring " + std::to_string(ring));
            CalcRig rig(ring, cached);
            rig.dataSet.First();
            // The ring's last record is shown; the next is read, and its calculation fails.
            rig.Failing(1, [&] {
                for (int i = 0; i < ring; ++i)
                    rig.dataSet.Next();
            });
            ASSERT_EQ(rig.Id(), ring);
            EXPECT_EQ(rig.Memo(), u"m" + core::IntToStr(ring));
            rig.dataSet.Delete();
            Rows left;
            for (int id = 1; id <= 3; ++id)
                if (id != ring)
                    left.push_back(std::to_string(id) + ":m" + std::to_string(id));
            EXPECT_EQ(rig.Table(), left);
        }
}

// A step whose reading of the records fails and leaves the dataset showing none while the store
// holds them all, then an edit: the edit reads the records anew and changes the record at the store's
// cursor, the one the failed step was on (before: the dataset looked empty, and the edit inserted a
// record of its own, posted beside the three).
TEST(CalcFailure, AnEditAfterAReadingThatFailedChangesARecordItHolds)
{
    struct Case {
        const char* name;
        std::function<void(CalcRig&)> before;
        int raises;  // of the calculations the step makes
        std::function<void(CalcRig&)> step;
        const char* edited;  // the record's row after the edit
    };
    const auto none = [](CalcRig&) {};
    const Case cases[] = {
        {"an edit whose records read anew fail", [](CalcRig& r) { r.dataSet.Next(); }, 2,
         [](CalcRig& r) { r.dataSet.Edit(); }, "2:x"},
        {"a cancel whose records read anew fail",
         [](CalcRig& r) {
             r.dataSet.Edit();
             r.dataSet.FieldByName(u"MEMO")->SetAsString(u"dropped");
         },
         1, [](CalcRig& r) { r.dataSet.Cancel(); }, "1:x"},
        {"a First", none, 1, [](CalcRig& r) { r.dataSet.First(); }, "1:x"},
        {"a Last", none, 1, [](CalcRig& r) { r.dataSet.Last(); }, "3:x"},
    };
    for (const Case& c : cases)
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cached ? ", cached" : ""));
            CalcRig rig(1, cached);
            rig.dataSet.First();
            c.before(rig);
            rig.Failing(c.raises, [&] { c.step(rig); });
            ASSERT_EQ(rig.dataSet.State(), dsBrowse);
            ASSERT_TRUE(rig.dataSet.IsEmpty());
            rig.dataSet.Edit();
            EXPECT_EQ(rig.dataSet.State(), dsEdit);
            rig.dataSet.FieldByName(u"MEMO")->SetAsString(u"x");
            rig.dataSet.Post();
            Rows table = {"1:m1", "2:m2", "3:m3"};
            table[size_t(c.edited[0] - '1')] = c.edited;
            EXPECT_EQ(rig.Table(), table);
        }
}

namespace {

// A link whose DataSetChanged runs its action once.
struct ActingLink : TDataLink {
    std::function<void()> action;
    void DataSetChanged() override
    {
        if (auto run = std::exchange(action, nullptr))
            run();
    }
};

} // namespace

// An edit of a dataset a failed First left showing nothing reads the records anew; a control told of
// that reading deletes the record shown, and that delete's own reading of the records fails. The
// edit raises, as the records are still not shown (before: it inserted a record beside the two the
// store holds).
TEST(CalcFailure, AnEditWhoseReadingAnewIsLostAgainDoesNotInsert)
{
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        CalcRig rig(1, cached);
        ActingLink acting;
        acting.SetDataSource(&rig.source);
        rig.Failing(1, [&] { rig.dataSet.First(); });
        ASSERT_TRUE(rig.dataSet.IsEmpty());
        acting.action = [&] { rig.Failing(1, [&] { rig.dataSet.Delete(); }); };
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { rig.dataSet.Edit(); }), u"The records could not be read");
        EXPECT_EQ(rig.dataSet.State(), dsBrowse);
        EXPECT_EQ(rig.Table(), (Rows{"2:m2", "3:m3"}));
        acting.SetDataSource(nullptr);
    }
}

// A delete whose filter raises once the record's delete was made: the renumbering after an added
// record left (cached), or the record's own judgement as it is dropped after its delete was sent (not
// cached). The delete is done and the failure reported after it: the
// edit ends, its text given back (before: the dataset stayed in the edit of a record gone, and the
// close leaked the edit's text; or the store kept the record whose delete was sent, and a post sent
// an update of it), and an error handler that asks for the delete again deletes nothing more (before:
// the next record, or the same one sent twice).
TEST(CalcFailure, ADeleteThatFailsOnceTheRecordLeftEndsDone)
{
    struct Case {
        const char* name;
        bool cached;
        std::function<void(CalcRig&)> edit;
        int passes;
        Rows shown, held;
    };
    const Case cases[] = {
        {"an added record being edited, the renumbering raising", true,
         [](CalcRig& r) {
             AddNote(r.dataSet, 4, u"m4");
             r.dataSet.Edit();
             r.dataSet.FieldByName(u"MEMO")->SetAsString(Long);
         },
         1, {"1:m1", "2:m2"}, {"1:m1", "2:m2", "3:m3"}},
        {"a record whose judgement raises after its delete was sent", false,
         [](CalcRig& r) {
             r.dataSet.First();
             r.dataSet.Edit();
             r.dataSet.FieldByName(u"MEMO")->SetAsString(Long);
         },
         0, {"2:m2"}, {"2:m2", "3:m3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalcRig rig(2, c.cached);
        rig.HideMultiplesOf3();
        rig.dataSet.SetFiltered(true);
        int retries = 0;
        rig.dataSet.OnDeleteError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
            action = ++retries < 3 ? daRetry : daFail;
        };
        c.edit(rig);
        ASSERT_EQ(rig.dataSet.State(), dsEdit);
        const int sent = rig.dataSet.log.deletes;
        rig.passes = c.passes;
        rig.Failing(1, [&] { rig.dataSet.Delete(); });
        EXPECT_EQ(retries, 0);
        EXPECT_EQ(rig.dataSet.log.deletes - sent, c.cached ? 0 : 1);
        EXPECT_EQ(rig.dataSet.State(), dsBrowse);
        EXPECT_EQ(rig.Table(), c.shown);
        // The count and the record numbers follow the records shown.
        EXPECT_EQ(rig.dataSet.RecordCount(), int(c.shown.size()));
        rig.dataSet.Last();
        EXPECT_EQ(rig.dataSet.RecNo(), int(c.shown.size()));
        rig.dataSet.SetFiltered(false);
        EXPECT_EQ(rig.Table(), c.held);
        rig.dataSet.Close();
    }
}

// A cached delete whose renumbering raises as it decides the record the cursor went on to (the
// notes 1 to 7 saved, multiples of 3 hidden): the numbering is made whole all the same, the record
// left undecided taking back the decision it had. The count, the record numbers and a move by
// number follow the records shown (before: the numbers after that record stayed as they were, and
// Last or a move by number landed past the count or on another record).
TEST(CalcFailure, ACachedDeleteWhoseRenumberingFailsKeepsTheNumbersWhole)
{
    struct Case {
        const char* name;
        bool sorted;
        std::function<void(CalcRig&)> prepare;  // leaves the cursor on the record to delete
        int passes;
        std::vector<int> shown;
    };
    const auto goTo = [](CalcRig& r, int id) { ASSERT_TRUE(r.dataSet.Locate(u"ID", Variant(int32_t(id)), {})); };
    const Case cases[] = {
        {"an added record", false,
         [&](CalcRig& r) {
             AddNote(r.dataSet, 8, Long);
             AddNote(r.dataSet, 10, u"m10");
             goTo(r, 8);
         },
         0, {1, 2, 4, 5, 7, 10}},
        {"a record edited, sorted", true,
         [&](CalcRig& r) {
             goTo(r, 4);
             r.dataSet.Edit();
             r.dataSet.FieldByName(u"ID")->SetAsInteger(14);
             r.dataSet.Post();
             goTo(r, 14);
         },
         0, {7, 5, 2, 1}},
        {"a record edited, sorted, in its edit", true,
         [&](CalcRig& r) {
             goTo(r, 4);
             r.dataSet.Edit();
             r.dataSet.FieldByName(u"ID")->SetAsInteger(14);
             r.dataSet.Post();
             goTo(r, 14);
             r.dataSet.Edit();
             r.dataSet.FieldByName(u"MEMO")->SetAsString(Long);
         },
         1, {7, 5, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalcRig rig(1, true);
        for (int id = 4; id <= 7; ++id)
            AddNote(rig.dataSet, id, u"m" + core::IntToStr(id));
        rig.dataSet.ApplyUpdates();
        rig.dataSet.CommitUpdates();
        if (c.sorted)
            rig.dataSet.SetIndexFieldNames(u"ID DESC");
        rig.HideMultiplesOf3();
        rig.dataSet.SetFiltered(true);
        c.prepare(rig);
        rig.passes = c.passes;
        rig.Failing(1, [&] { rig.dataSet.Delete(); });
        EXPECT_EQ(rig.dataSet.State(), dsBrowse);
        std::vector<int> ids, numbers, expected;
        for (rig.dataSet.First(); !rig.dataSet.Eof(); rig.dataSet.Next()) {
            ids.push_back(rig.Id());
            numbers.push_back(rig.dataSet.RecNo());
            expected.push_back(int(numbers.size()));
        }
        EXPECT_EQ(ids, c.shown);
        EXPECT_EQ(numbers, expected);
        EXPECT_EQ(rig.dataSet.RecordCount(), int(c.shown.size()));
        rig.dataSet.Last();
        EXPECT_EQ(rig.dataSet.RecNo(), int(c.shown.size()));
        rig.dataSet.First();
        rig.dataSet.SetRecNo(int(c.shown.size()));
        EXPECT_EQ(rig.Id(), c.shown.back());
        rig.dataSet.Close();
    }
}

// A filter whose decisions fail takes the records it did not judge as shown (3 among them); a cached
// delete of the added record after them puts the cursor on 3, whose decision the numbering makes
// anew, now hiding it: the count follows (before: it kept 3, one more than the records shown).
TEST(CalcFailure, ACachedDeleteAfterAFailedFilterCountsTheRecordsShown)
{
    CalcRig rig(1, true);
    rig.HideMultiplesOf3();
    AddNote(rig.dataSet, 7, u"m7");
    rig.Failing(1, [&] { rig.dataSet.SetFiltered(true); });
    ASSERT_EQ(rig.dataSet.RecordCount(), 4);
    rig.dataSet.Last();
    ASSERT_EQ(rig.Id(), 7);
    rig.dataSet.Delete();
    EXPECT_EQ(rig.Table(), (Rows{"1:m1", "2:m2"}));
    EXPECT_EQ(rig.dataSet.RecordCount(), 2);
    rig.dataSet.Last();
    EXPECT_EQ(rig.dataSet.RecNo(), 2);
    rig.dataSet.Close();
}

// A refresh of a store that learns its fields only when asked: its reopen keeps them, so that the
// fields and the calculated fields' map find theirs (before: the close freed them, and they read
// freed memory), and a filter text finds the fields it names. The store read nothing anew: it starts
// empty, and takes notes as before, filtered as before.
TEST(CalcFailure, ARefreshOfAStoreDescribedWhenAskedKeepsItsFields)
{
    for (const char16_t* filter : {u"", u"ID > 1", u"TWICE > 2"}) {
        SCOPED_TRACE(core::ToUtf8(filter));
        CalcRig rig(1, false);
        if (*filter) {
            rig.dataSet.SetFilter(filter);
            rig.dataSet.SetFiltered(true);
        }
        rig.dataSet.Refresh();
        ASSERT_TRUE(rig.dataSet.Active());
        AddNote(rig.dataSet, 1, u"n1");
        AddNote(rig.dataSet, 5, Long);
        EXPECT_EQ(rig.dataSet.FieldByName(u"TWICE")->AsInteger(), 10);
        EXPECT_EQ(rig.Table(), *filter ? (Rows{"5:" + core::ToUtf8(Long)}) : (Rows{"1:n1", "5:" + core::ToUtf8(Long)}));
    }
}

// A filter whose calculation fails takes the records it did not judge as shown, until it is next
// reset. Asked again of such a record as an edit of it begins (the filter hides the notes whose id is
// a multiple of 3), it hides it: the edit reads and writes that record all the same (before: the
// next one the filter lets through, whose text two records then held).
TEST(CalcFailure, AnEditOfARecordAFailedFilterShowedChangesThatRecord)
{
    RaisingNotes notes;
    TestDataSet& d = notes.dataSet;
    notes.HideMultiplesOf3();
    notes.Open(1, true);
    AddNote(d, 1, u"n1");
    AddNote(d, 1, u"n1");
    notes.Failing(1, [&] { d.SetFiltered(true); });
    d.Delete();
    d.Prior();
    ASSERT_EQ(d.FieldByName(u"ID")->AsInteger(), 3);
    d.Edit();
    d.FieldByName(u"MEMO")->SetAsString(u"x");
    d.Post();
    d.SetFiltered(false);
    EXPECT_EQ(notes.Table(), (Rows{"1:m1", "2:m2", "3:x", "1:n1"}));
    d.Close();
}

// An edit whose calculation fails on a record of a text kept by reference and a variant: ending the
// store's edit gives back the buffer's own copies of them, and the records are read anew, as after a
// cancel: the record shows its values (before: the buffer kept pointers to the copies freed).
TEST(CalcFailure, AnEditWhoseCalculationFailsShowsTheRecordsOwnValues)
{
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        TestDataSet d({{u"ID", dtInt32, 4, 0, true}, {u"NOTE", dtExtString, 8, 40}, {u"V", dtVariant, 8}});
        int raises = 0;
        AddField<TIntegerField>(d, u"ID", fkData);
        AddField<TStringField>(d, u"NOTE", fkData, 40);
        AddField<TVariantField>(d, u"V", fkData);
        AddField<TIntegerField>(d, u"TWICE", fkCalculated);
        d.OnCalcFields = [&](TDataSet& ds) {
            if (raises > 0 && raises--)
                DatabaseError(u"The calculation failed");
            ds.FieldByName(u"TWICE")->SetAsInteger(ds.FieldByName(u"ID")->AsInteger() * 2);
        };
        d.SetCachedUpdates(cached);
        d.Open();
        for (int id = 1; id <= 3; ++id)
            d.AppendRecord({Variant(int32_t(id)), Variant(u"note " + core::IntToStr(id)),
                            Variant(u"variant " + core::IntToStr(id))});
        d.First();
        raises = 1;
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { d.Edit(); }), u"The calculation failed");
        EXPECT_EQ(d.State(), dsBrowse);
        EXPECT_EQ(d.FieldByName(u"V")->AsString(), u"variant 1");
        EXPECT_EQ(d.FieldByName(u"NOTE")->AsString(), u"note 1");
        d.Edit();
        d.FieldByName(u"NOTE")->SetAsString(u"changed");
        d.Post();
        EXPECT_EQ(d.FieldByName(u"NOTE")->AsString(), u"changed");
        EXPECT_EQ(d.FieldByName(u"V")->AsString(), u"variant 1");
        d.Close();
        d.OnCalcFields = nullptr;
    }
}

// A cached apply whose records read anew fail (the records left are all hidden by the filter, the
// store on none of them), then a revert: the revert reads no record into the buffers, and the buffer
// of an insert cancelled before shows nothing (before: the store said it read the record it had not,
// and the buffer showed the cancelled insert's text, freed with the cancel).
TEST(CalcFailure, ARecordReadFromAStoreOnNoRecordShowsNothing)
{
    RaisingNotes notes;
    TestDataSet& d = notes.dataSet;
    notes.HideMultiplesOf3();
    d.SetCachedUpdates(true);
    d.Open();
    d.SetFiltered(true);
    d.Append();
    d.FieldByName(u"MEMO")->SetAsString(Long);
    d.Post();
    d.Insert();
    d.FieldByName(u"ID")->SetAsInteger(98);
    d.FieldByName(u"MEMO")->SetAsString(u"the insert cancelled");
    d.Cancel();
    notes.Failing(1, [&] {
        d.ApplyUpdates();
        d.CommitUpdates();
    });
    d.RevertRecord();
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(notes.Memo(), u"");
    d.Close();
}
