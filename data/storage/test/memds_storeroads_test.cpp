// Handlers run while a post or an added record hands its record to the store (the store's filter
// deciding on it): one that frees the dataset of an outer road stops that road once the record is
// stored, and the post still ends as written; one that moves, edits or adds to its own dataset is
// refused, as the record being stored is still in the active buffer. Also: a filter walk stopped
// part-way (by an outer road, a filter's or a calculation's error) and the filters that still decide
// its rows, a filter's own error on the record stored, an add of a record the filter hides, an add
// that fails or is stopped before the store, a search stopped by an outer road, and a deletion whose
// handler deletes on the same store. Then record numbers and counts after deletions, insertions, posts,
// removals and reverts (random steps on long stores among them), moves by number from any start or
// cursor (hidden items too) and past the rows fetched, the row shown after a deletion of an edited
// record or during an edit or insertion, sorted searches through equal keys after cached changes, and a
// filter that raises, closes or frees its dataset on a deleted edited record.
#include "data/storage/memdata.h"
#include "data/storage/test/error_of.h"
#include "data/storage/test/int_store.h"
#include "data/storage/test/memds_sweepdataset.h"

#include "data/dataset/handlerdoor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

const String LongMemo = u"a memo long enough to live on the heap";

// The rows a walk of the dataset shows, as "ID:NAME:MEMO".
std::vector<std::string> Shown(TDataSet& d)
{
    std::vector<std::string> rows;
    for (d.First(); !d.Eof(); d.Next())
        rows.push_back(core::ToUtf8(d.FieldByName(u"ID")->AsString() + u":" + d.FieldByName(u"NAME")->AsString() +
                                    u":" + d.FieldByName(u"MEMO")->AsString()));
    return rows;
}

// The IDs a walk shows, and whether each row's RecNo is its place in the walk.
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

std::string Str(const std::vector<int32_t>& values)
{
    std::string s;
    for (const int32_t v : values)
        s += std::to_string(v) + " ";
    return s;
}

// Whether no ID appears twice.
bool Unique(std::vector<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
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
    // The handler outlives this call (the tests walk X with it): what it reads is its own.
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

// The roads by which Y's AfterPost changes X: a post of a record inserted before ID 2 or appended,
// or of ID 2 edited; or a record added whole (InsertRecord before ID 2, AppendRecord).
enum class Road { Insert, Append, Edit, InsertRecord, AppendRecord };

const char* NameOf(Road road)
{
    switch (road) {
    case Road::Insert: return "Insert and Post";
    case Road::Append: return "Append and Post";
    case Road::Edit: return "Edit and Post";
    case Road::InsertRecord: return "InsertRecord";
    case Road::AppendRecord: return "AppendRecord";
    }
    return "?";
}

// What StopOnceStored left: Y (null once freed), the filter's frees, whether X's call heard the stop,
// and what Y's post raised. X's filter refers to it until the caller drops the filter.
struct OnceStored {
    TestDataSet* y = nullptr;
    int frees = 0;
    bool xStopped = false;
    String heard;
};

// Y's AfterPost changes X by Road (ID 7 added or ID 2 edited, named "x", with LongMemo); X's filter,
// deciding on that record once it is stored (not the one the store held before), frees Y.
void StopOnceStored(TestDataSet& x, Road road, OnceStored& stop)
{
    stop.y = NewSweepDataSet([](TDataSet* d) { d->Open(); });
    x.SetOnFilterRecord([&stop](TDataSet& d, bool& Accept) {
        Accept = true;
        if (d.FieldByName(u"NAME")->AsString() == u"x" && stop.y) {
            ++stop.frees;
            delete std::exchange(stop.y, nullptr);
        }
    });
    x.SetFiltered(true);
    if (road != Road::Append && road != Road::AppendRecord) {
        EXPECT_TRUE(x.Locate(u"ID", Variant(int32_t(2)), {}));
    }
    TestDataSet* const xs = &x;
    bool* const xStopped = &stop.xStopped;
    stop.y->AfterPost = [xs, road, xStopped](TDataSet&) {
        // The free of Y takes this handler with it: what it reads after X's call is its own.
        TestDataSet* const x = xs;
        bool* const stopped = xStopped;
        const std::vector<Variant> added = {Variant(int32_t(7)), Variant(u"x"), Variant(), Variant(LongMemo)};
        try {
            switch (road) {
            case Road::InsertRecord: x->InsertRecord(added); return;
            case Road::AppendRecord: x->AppendRecord(added); return;
            case Road::Edit: x->Edit(); break;
            case Road::Insert:
            case Road::Append:
                road == Road::Insert ? x->Insert() : x->Append();
                x->FieldByName(u"ID")->SetAsInteger(7);
                break;
            }
            x->FieldByName(u"NAME")->SetAsString(u"x");
            x->FieldByName(u"MEMO")->SetAsString(LongMemo);
            x->Post();
        } catch (const EDataSetFreedInApply&) {
            *stopped = true;
            throw;
        }
    };
    TestDataSet* const y = stop.y;
    y->Edit();
    y->FieldByName(u"NAME")->SetAsString(u"y");
    stop.heard = ErrorOf<core::Exception>([&] { y->Post(); });
    EXPECT_EQ(stop.y, nullptr);
    delete std::exchange(stop.y, nullptr);
}

} // namespace

// Y's AfterPost changes a record of X (an insert before ID 2, an append or an edit of ID 2, posted or
// added whole, with a memo, cached or not); X's filter, deciding on that record once it is stored,
// frees Y. X's post or add is stopped there and its caller hears so, but X is left browsing the record
// as written, at its place, its change recorded once: the moves from it go to its neighbours as the
// store holds them, the count and numbers are a walk's, the application's usual answers (post again,
// or cancel) neither store it twice nor show other values than the store holds, a later edit of the
// record cancels back to it or posts, and X closes cleanly.
TEST(MemDataSetStoreRoads, AnOuterRoadsStopOnceTheRecordIsStoredEndsThePostAsWritten)
{
    for (const Road road : {Road::Insert, Road::Append, Road::Edit, Road::InsertRecord, Road::AppendRecord})
        for (const bool cached : {false, true})
            for (const bool repost : {true, false}) {
                SCOPED_TRACE(std::string(NameOf(road)) + (cached ? ", cached, " : ", ") +
                             (repost ? "posted again" : "cancelled"));
                std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                    static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                    d->Open();
                }));
                if (cached)
                    x->CommitUpdates();  // the three rows are the store's own
                const UpdaterLog before = x->log;
                OnceStored stop;
                StopOnceStored(*x, road, stop);
                EXPECT_EQ(stop.frees, 1);
                EXPECT_TRUE(stop.xStopped) << "X's caller did not hear the stop";
                EXPECT_EQ(int(x->State()), int(dsBrowse)) << core::ToUtf8(stop.heard);
                EXPECT_FALSE(x->ControlsDisabled());
                EXPECT_EQ(x->FieldByName(u"NAME")->AsString(), u"x") << "the current record is not the one written";
                // The order the store shows: 1, 7, 2, 3 (inserted); 1, 2, 3, 7 (appended); 1, 2, 3 (Edit).
                const bool inserted = road == Road::Insert || road == Road::InsertRecord;
                const bool appended = road == Road::Append || road == Road::AppendRecord;
                const int id = road == Road::Edit ? 2 : 7;
                if (x->State() == dsBrowse) {
                    const int place = inserted ? 2 : appended ? 4 : 2;
                    const int next = inserted ? 2 : appended ? 0 : 3;  // 0: Eof
                    const int prior = inserted ? 1 : appended ? 3 : 1;
                    EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), id);
                    EXPECT_EQ(x->RecNo(), place);
                    x->Next();
                    if (next == 0) {
                        EXPECT_TRUE(x->Eof());
                        EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), id);
                    } else {
                        EXPECT_FALSE(x->Eof());
                        EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), next);
                        x->Prior();
                        EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), id);
                    }
                    x->Prior();
                    EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), prior);
                    EXPECT_EQ(WalkOf(*x).badNumbers, std::vector<int>());
                }
                if (x->State() == dsInsert || x->State() == dsEdit) {
                    if (repost)
                        x->Post();
                    else
                        x->Cancel();
                }
                const std::string posted = core::ToUtf8(u":x:" + LongMemo);
                const std::vector<std::string> expected =
                    inserted   ? std::vector<std::string>{"1:n1:", "7" + posted, "2:n2:", "3:n3:"}
                    : appended ? std::vector<std::string>{"1:n1:", "2:n2:", "3:n3:", "7" + posted}
                               : std::vector<std::string>{"1:n1:", "2" + posted, "3:n3:"};
                EXPECT_EQ(Shown(*x), expected);
                EXPECT_EQ(x->RecordCount(), int(expected.size()));
                x->SetOnFilterRecord(nullptr);
                if (cached) {
                    EXPECT_TRUE(x->UpdatesPending());
                    x->ApplyUpdates();
                    EXPECT_EQ(x->log.appends - before.appends, road == Road::Edit ? 0 : 1);
                    EXPECT_EQ(x->log.updates - before.updates, road == Road::Edit ? 1 : 0);
                }
                // The memo written is the record's own: a later edit's cancel goes back to it.
                ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(id)), {}));
                x->Edit();
                x->FieldByName(u"MEMO")->SetAsString(u"cancelled");
                x->Cancel();
                EXPECT_EQ(x->FieldByName(u"MEMO")->AsString(), LongMemo);
                x->Edit();
                x->FieldByName(u"MEMO")->SetAsString(u"later");
                x->Post();
                EXPECT_EQ(x->FieldByName(u"MEMO")->AsString(), u"later");
                x->Close();
                EXPECT_FALSE(x->Active());
            }
}

// X's filter, deciding on the record that X's post or added record is storing, calls X's own moves,
// edits or adds (and then, in some rows, closes X). Each is refused, the handler hears why, and
// nothing the record being stored holds is freed under the store: the post ends with the record
// stored once, or the close ends it quietly.
TEST(MemDataSetStoreRoads, AFilterCannotMoveOrChangeItsDataSetWhileItsRecordIsStored)
{
    struct Reentry {
        const char* name;
        std::function<void(TDataSet&)> call;
        const char* refused;
    };
    const std::vector<Reentry> reentries{
        {"First", [](TDataSet& d) { d.First(); }, "move"},
        {"Last", [](TDataSet& d) { d.Last(); }, "move"},
        {"Next", [](TDataSet& d) { d.Next(); }, "move"},
        {"Locate", [](TDataSet& d) { d.Locate(u"ID", Variant(int32_t(3)), {}); }, "move"},
        {"Append", [](TDataSet& d) { d.Append(); }, "add a record to"},
        {"AppendRecord",
         [](TDataSet& d) { d.AppendRecord({Variant(int32_t(8)), Variant(u"nested"), Variant(8.0), Variant(LongMemo)}); },
         "add a record to"},
        {"Edit", [](TDataSet& d) { d.Edit(); }, "edit"},
        {"ClearFields", [](TDataSet& d) { d.ClearFields(); }, "clear the fields of"},
        {"Resync", [](TDataSet& d) { d.Resync(0); }, "resync"},
    };
    enum class Road { PostInsert, PostEdit, AppendRecord };
    for (const Reentry& reentry : reentries)
        for (const Road road : {Road::PostInsert, Road::PostEdit, Road::AppendRecord})
            for (const bool closes : {false, true}) {
                SCOPED_TRACE(std::string(reentry.name) + ", road " + std::to_string(int(road)) +
                             (closes ? ", then closes" : ""));
                std::unique_ptr<TestDataSet> ds(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
                TestDataSet* x = ds.get();
                int calls = 0;
                std::string reentryHeard = "nothing";
                x->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
                    Accept = true;
                    if (d.FieldByName(u"NAME")->AsString() != u"x" || calls++ > 0)
                        return;
                    try {
                        reentry.call(*x);
                        reentryHeard = "no refusal";
                    } catch (const std::exception& error) {
                        reentryHeard = error.what();
                    }
                    if (closes)
                        x->Close();
                });
                x->SetFiltered(true);
                String heard = u"no exception";
                if (road == Road::AppendRecord) {
                    heard = ErrorOf<core::Exception>([&] {
                        x->AppendRecord({Variant(int32_t(7)), Variant(u"x"), Variant(7.0), Variant(LongMemo)});
                    });
                } else {
                    if (road == Road::PostInsert) {
                        x->Append();
                        x->FieldByName(u"ID")->SetAsInteger(7);
                    } else {
                        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                        x->Edit();
                    }
                    x->FieldByName(u"NAME")->SetAsString(u"x");
                    x->FieldByName(u"MEMO")->SetAsString(LongMemo);
                    heard = ErrorOf<core::Exception>([&] { x->Post(); });
                }
                EXPECT_EQ(calls, 1) << core::ToUtf8(heard);
                EXPECT_EQ(reentryHeard,
                          std::string("Cannot ") + reentry.refused + " a dataset while it calculates, filters or reads a record");
                EXPECT_FALSE(x->ControlsDisabled());
                x->SetOnFilterRecord(nullptr);
                if (closes) {
                    EXPECT_FALSE(x->Active()) << core::ToUtf8(heard);
                    continue;
                }
                EXPECT_EQ(heard, u"no exception");
                EXPECT_EQ(int(x->State()), int(dsBrowse));
                const std::string posted = core::ToUtf8(u":x:" + LongMemo);
                EXPECT_EQ(Shown(*x), road == Road::PostEdit
                                         ? std::vector<std::string>({"1:n1:", "2" + posted, "3:n3:"})
                                         : std::vector<std::string>({"1:n1:", "2:n2:", "3:n3:", "7" + posted}));
                x->Close();
            }
}

// X holds 40 rows. An outer road's stop ended X's filter walk (SetFiltered from Y1's AfterPost, whose
// filter frees Y1): the rows it did not decide are shown until the filter is next reset. Then Y2's
// AfterPost inserts a record into X before row 30 and posts it; X's filter, deciding on that record
// once it is stored, frees Y2. The post ends as written (X browses, the record shown), so its change
// is to be recorded once and its rows numbered: the cached insertion pending and sent once by the
// apply. The same through InsertRecord (an added record, which raises the stop once the record is
// stored), and with a filter that would hide the multiples of 5: the walk stopped at the first row,
// so it hid none, and the count is still what a walk shows.
TEST(MemDataSetStoreRoads, APostEndedAsWrittenAfterAnUnfinishedFilterWalkKeepsItsChangeAndNumbers)
{
    for (const bool hiding : {false, true})
    for (const bool post : {true, false})
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(std::string(hiding ? "hiding, " : "") + (post ? "Insert and Post, " : "InsertRecord, ") +
                     (cached ? "cached" : "not cached"));
        std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
            static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
            d->Open();
        }));
        for (int id = 4; id <= 40; ++id)
            x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id)), Variant(1.0)});
        if (cached)
            x->CommitUpdates();
        const UpdaterLog before = x->log;
        TestDataSet* y1 = NewSweepDataSet([](TDataSet* d) { d->Open(); });
        TestDataSet* y2 = NewSweepDataSet([](TDataSet* d) { d->Open(); });
        int frees = 0;
        x->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
            Accept = !hiding || d.FieldByName(u"ID")->AsInteger() % 5 != 0;
            if (y1) {
                ++frees;
                delete std::exchange(y1, nullptr);
            } else if (y2 && d.FieldByName(u"NAME")->AsString() == u"x") {
                ++frees;
                delete std::exchange(y2, nullptr);
            }
        });
        // The filter walk stops at its first row: Y1 went.
        TestDataSet* const xs = x.get();
        y1->AfterPost = [xs](TDataSet&) { xs->SetFiltered(true); };
        y1->Edit();
        y1->FieldByName(u"NAME")->SetAsString(u"y");
        const String heard1 = ErrorOf<core::Exception>([&] { y1->Post(); });
        ASSERT_EQ(y1, nullptr) << core::ToUtf8(heard1);
        ASSERT_TRUE(x->Filtered());
        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(30)), {}));

        y2->AfterPost = [xs, post](TDataSet&) {
            if (!post) {
                xs->InsertRecord({Variant(int32_t(99)), Variant(u"x")});
                return;
            }
            xs->Insert();
            xs->FieldByName(u"ID")->SetAsInteger(99);
            xs->FieldByName(u"NAME")->SetAsString(u"x");
            xs->Post();
        };
        y2->Edit();
        y2->FieldByName(u"NAME")->SetAsString(u"y");
        const String heard2 = ErrorOf<core::Exception>([&] { y2->Post(); });
        ASSERT_EQ(y2, nullptr);
        EXPECT_EQ(frees, 2);
        EXPECT_EQ(int(x->State()), int(dsBrowse)) << core::ToUtf8(heard2);

        std::vector<int> expected;
        for (int id = 1; id <= 40; ++id) {
            if (id == 30)
                expected.push_back(99);
            expected.push_back(id);
        }
        const Walk walk = WalkOf(*x);
        EXPECT_EQ(walk.ids, expected);
        EXPECT_EQ(x->RecordCount(), int(expected.size()));
        EXPECT_EQ(walk.badNumbers, std::vector<int>()) << "rows whose RecNo is not their place";
        EXPECT_EQ(x->RecordCount(), int(walk.ids.size())) << "the count is not what a walk shows";
        if (cached) {
            EXPECT_TRUE(x->UpdatesPending()) << "the insertion the post wrote is not pending";
            x->ApplyUpdates();
        }
        EXPECT_EQ(x->log.appends - before.appends, 1) << "the insertion is not sent once";
        x->SetOnFilterRecord(nullptr);
        x->Close();
    }
}

// The first half of the sequence above, by each call that walks X's filter again: Y1's AfterPost
// turns X's filter on, or (cached) changes the item types X shows, or searches with FindFirst (the
// filter put on for the search only); X's filter would hide the multiples of 5 and frees Y1 at its
// first decision, so the walk stops there. The rows not decided are shown, except those of an item
// type no longer shown (the deleted 7 and 8, the edited 9, once only unmodified and inserted rows are
// shown); a search's filter is off again. The count is the walk's and every number its place. Once
// the filter is reset, it decides on every row again.
TEST(MemDataSetStoreRoads, AFilterWalkStoppedByAnOuterRoadCountsWhatItShows)
{
    enum class Setter { Filtered, ItemTypes, Search };
    for (const Setter setter : {Setter::Filtered, Setter::ItemTypes, Setter::Search}) {
        const bool types = setter == Setter::ItemTypes;
        SCOPED_TRACE(types ? "SetUpdateRecordTypes" : setter == Setter::Search ? "FindFirst" : "SetFiltered");
        std::unique_ptr<TestDataSet> x(NewSweepDataSet([types](TDataSet* d) {
            static_cast<TMemDataSet*>(d)->SetCachedUpdates(types);
            d->Open();
        }));
        for (int id = 4; id <= 40; ++id)
            x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id)), Variant(1.0)});
        std::vector<int> left;  // the rows an item-type filter hides (none when no types change)
        if (types) {
            x->CommitUpdates();
            for (const int id : {7, 8}) {
                ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(id)), {}));
                x->Delete();
            }
            ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(9)), {}));
            x->Edit();
            x->FieldByName(u"NAME")->SetAsString(u"e");
            x->Post();
            left = {7, 8, 9};
        }
        TestDataSet* y1 = NewSweepDataSet([](TDataSet* d) { d->Open(); });
        bool armed = false;
        int asked = 0;
        x->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
            ++asked;
            Accept = d.FieldByName(u"ID")->AsInteger() % 5 != 0;
            if (armed && y1)
                delete std::exchange(y1, nullptr);
        });
        if (types)
            x->SetFiltered(true);
        TestDataSet* const xs = x.get();
        y1->AfterPost = [xs, setter](TDataSet&) {
            switch (setter) {
            case Setter::Filtered: xs->SetFiltered(true); break;
            case Setter::ItemTypes: xs->SetUpdateRecordTypes(rtUnmodified | rtInserted); break;
            case Setter::Search: xs->FindFirst(); break;
            }
        };
        y1->Edit();
        y1->FieldByName(u"NAME")->SetAsString(u"y");
        armed = true;
        asked = 0;
        ErrorOf<core::Exception>([&] { y1->Post(); });
        ASSERT_EQ(y1, nullptr);
        EXPECT_EQ(asked, 1) << "the walk did not stop at its first decision";
        EXPECT_EQ(x->Filtered(), setter != Setter::Search);
        const int count = x->RecordCount();
        std::vector<int> shown;
        for (int id = 1; id <= 40; ++id)
            if (std::find(left.begin(), left.end(), id) == left.end())
                shown.push_back(id);
        Walk walk = WalkOf(*x);
        EXPECT_EQ(walk.ids, shown);
        EXPECT_EQ(count, int(shown.size()));
        EXPECT_EQ(x->RecordCount(), int(shown.size()));
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        // A record added now is decided by the filter as the call left it: on, or off after a search.
        x->AppendRecord({Variant(int32_t(45)), Variant(u"n45"), Variant(1.0)});
        walk = WalkOf(*x);
        if (setter == Setter::Search)
            shown.push_back(45);
        EXPECT_EQ(walk.ids, shown);
        EXPECT_EQ(x->RecordCount(), int(shown.size()));
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        // A reset filter decides again.
        x->SetFiltered(false);
        x->SetFiltered(true);
        shown.erase(std::remove_if(shown.begin(), shown.end(), [](int id) { return id % 5 == 0; }), shown.end());
        walk = WalkOf(*x);
        EXPECT_EQ(walk.ids, shown);
        EXPECT_EQ(x->RecordCount(), int(shown.size()));
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        x->SetOnFilterRecord(nullptr);
        x->Close();
    }
}

// X's filter, deciding on the record X's post or added record is storing, reads: a Lookup in X itself,
// and a walk, Locate and Lookup of another dataset W. None is refused, the Lookups find the row
// asked for, and the record is stored once.
TEST(MemDataSetStoreRoads, AFilterThatReadsWhileItsRecordIsStoredIsNotRefused)
{
    // EditKey: the edit moves the record to another place of the sort (ID 2 becomes 7).
    enum class Road { Append, Insert, Edit, AppendRecord, EditKey };
    for (const Road road : {Road::Append, Road::Insert, Road::Edit, Road::AppendRecord, Road::EditKey})
        for (const bool sorted : {false, true})
            for (const bool cached : {false, true}) {
                SCOPED_TRACE("road " + std::to_string(int(road)) + (sorted ? ", sorted" : "") + (cached ? ", cached" : ""));
                std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                    static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                    d->Open();
                }));
                std::unique_ptr<TestDataSet> w(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
                if (cached)
                    x->CommitUpdates();
                if (sorted)
                    x->SetIndexFieldNames(u"ID");
                TestDataSet* const xs = x.get();
                TestDataSet* const ws = w.get();
                int calls = 0;
                bool inside = false;
                std::string heard = "nothing";
                x->SetOnFilterRecord([&, xs, ws](TDataSet& d, bool& Accept) {
                    Accept = true;
                    if (inside || d.FieldByName(u"NAME")->AsString() != u"x" || calls++ > 0)
                        return;
                    inside = true;
                    try {
                        std::string got;
                        for (const int key : {1, 2, 3}) {
                            const Variant value = xs->Lookup(u"ID", Variant(int32_t(key)), u"NAME");
                            got += (value.IsNull() ? std::string("<null>") : core::ToUtf8(value.AsString())) + ",";
                        }
                        for (ws->First(); !ws->Eof(); ws->Next())
                            got += core::ToUtf8(ws->FieldByName(u"NAME")->AsString()) + ",";
                        got += ws->Locate(u"ID", Variant(int32_t(2)), {}) ? "found," : "missed,";
                        got += core::ToUtf8(ws->Lookup(u"ID", Variant(int32_t(3)), u"NAME").AsString());
                        heard = got;
                    } catch (const std::exception& error) {
                        heard = std::string("refused: ") + error.what();
                    }
                    inside = false;
                });
                x->SetFiltered(true);
                String failure;
                if (road == Road::AppendRecord) {
                    failure = ErrorOf<core::Exception>([&] {
                        x->AppendRecord({Variant(int32_t(7)), Variant(u"x")});
                    });
                } else {
                    if (road != Road::Append) {
                        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                    }
                    if (road == Road::Edit || road == Road::EditKey) {
                        x->Edit();
                        if (road == Road::EditKey)
                            x->FieldByName(u"ID")->SetAsInteger(7);
                    } else {
                        road == Road::Append ? x->Append() : x->Insert();
                        x->FieldByName(u"ID")->SetAsInteger(7);
                    }
                    x->FieldByName(u"NAME")->SetAsString(u"x");
                    failure = ErrorOf<core::Exception>([&] { x->Post(); });
                }
                EXPECT_EQ(failure, u"no exception");
                EXPECT_EQ(calls, 1);
                const bool edit = road == Road::Edit || road == Road::EditKey;
                EXPECT_EQ(heard, road == Road::Edit      ? "n1,x,n3,n1,n2,n3,found,n3"
                                 : road == Road::EditKey ? "n1,<null>,n3,n1,n2,n3,found,n3"
                                                         : "n1,n2,n3,n1,n2,n3,found,n3");
                const Walk walk = WalkOf(*x);
                EXPECT_EQ(walk.ids.size(), edit ? 3u : 4u);
                EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
                EXPECT_EQ(walk.badNumbers, std::vector<int>());
                x->SetOnFilterRecord(nullptr);
                x->Close();
            }
}

// The same roads stopped once the record is stored; the application then edits the record X shows
// and posts: exactly that record holds the edit.
TEST(MemDataSetStoreRoads, AnEditAfterAPostOrAddEndedAsWrittenWritesTheRecordShown)
{
    for (const Road road : {Road::Insert, Road::Append, Road::Edit, Road::InsertRecord, Road::AppendRecord}) {
        SCOPED_TRACE(NameOf(road));
        std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
        OnceStored stop;
        StopOnceStored(*x, road, stop);
        ASSERT_EQ(int(x->State()), int(dsBrowse)) << core::ToUtf8(stop.heard);
        const int shownId = x->FieldByName(u"ID")->AsInteger();
        EXPECT_EQ(shownId, road == Road::Edit ? 2 : 7);
        x->Edit();
        x->FieldByName(u"NAME")->SetAsString(u"z");
        x->Post();
        x->SetOnFilterRecord(nullptr);
        std::vector<std::string> rows;
        for (x->First(); !x->Eof(); x->Next())
            rows.push_back(std::to_string(x->FieldByName(u"ID")->AsInteger()) + ":" +
                           core::ToUtf8(x->FieldByName(u"NAME")->AsString()));
        std::vector<std::pair<int, const char*>> stored;
        switch (road) {
        case Road::Insert:
        case Road::InsertRecord: stored = {{1, "n1"}, {7, "x"}, {2, "n2"}, {3, "n3"}}; break;
        case Road::Append:
        case Road::AppendRecord: stored = {{1, "n1"}, {2, "n2"}, {3, "n3"}, {7, "x"}}; break;
        case Road::Edit: stored = {{1, "n1"}, {2, "x"}, {3, "n3"}}; break;
        }
        std::vector<std::string> expected;
        for (const auto& [id, name] : stored)
            expected.push_back(std::to_string(id) + ":" + (id == shownId ? "z" : name));
        EXPECT_EQ(rows, expected) << "shown before the edit: " << shownId;
        x->Close();
    }
}

// X's filter, deciding on the record X's post is storing, closes X and opens it again, then moves
// it: the store under way went with the close (the post ends there), and the dataset open now holds
// no record being stored, so its moves are not refused as the store's.
TEST(MemDataSetStoreRoads, AFilterThatReopensItsDataSetWhileItsRecordIsStoredMayMoveIt)
{
    std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
    TestDataSet* const xs = x.get();
    int calls = 0;
    std::string heard = "nothing";
    x->SetOnFilterRecord([&, xs](TDataSet& d, bool& Accept) {
        Accept = true;
        if (d.FieldByName(u"NAME")->AsString() != u"x" || calls++ > 0)
            return;
        xs->Close();
        xs->Open();
        try {
            xs->Last();
            heard = xs->Active() ? "moved" : "closed";
        } catch (const std::exception& error) {
            heard = error.what();
        }
    });
    x->SetFiltered(true);
    x->Append();
    x->FieldByName(u"ID")->SetAsInteger(7);
    x->FieldByName(u"NAME")->SetAsString(u"x");
    const String failure = ErrorOf<core::Exception>([&] { x->Post(); });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heard, "moved") << "post: " << core::ToUtf8(failure);
    EXPECT_TRUE(x->Active());
    x->SetOnFilterRecord(nullptr);
    x->Close();
}

// X's filter, deciding on the record X's post or added record is storing, changes the filter (turns
// it off, sets a text, drops its own handler): refused before anything changes, as the store counts
// the record by the filter's answer. The record is stored once, the count is the rows shown, and a
// cached change is pending once.
TEST(MemDataSetStoreRoads, AFilterCannotChangeTheFilterWhileItsRecordIsStored)
{
    enum class Road { Append, Insert, Edit, AppendRecord, InsertRecord };
    enum class Change { Off, Text, Handler };
    for (const Change change : {Change::Off, Change::Text, Change::Handler})
    for (const Road road : {Road::Append, Road::Insert, Road::Edit, Road::AppendRecord, Road::InsertRecord})
        for (const bool cached : {false, true}) {
            SCOPED_TRACE("change " + std::to_string(int(change)) + ", road " + std::to_string(int(road)) +
                         (cached ? ", cached" : ""));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                d->Open();
            }));
            if (cached)
                x->CommitUpdates();
            const UpdaterLog before = x->log;
            TestDataSet* const xs = x.get();
            int calls = 0;
            std::string inner = "nothing";
            x->SetOnFilterRecord([&, xs](TDataSet& d, bool& Accept) {
                Accept = true;
                if (d.FieldByName(u"NAME")->AsString() != u"x" || calls++ > 0)
                    return;
                try {
                    if (change == Change::Off)
                        xs->SetFiltered(false);
                    else if (change == Change::Text)
                        xs->SetFilter(u"ID > 100");
                    else
                        xs->SetOnFilterRecord(nullptr);
                    inner = "no refusal";
                } catch (const std::exception& error) {
                    inner = error.what();
                }
            });
            x->SetFiltered(true);
            String heard;
            if (road == Road::AppendRecord || road == Road::InsertRecord) {
                ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                const std::vector<Variant> values{Variant(int32_t(7)), Variant(u"x")};
                heard = ErrorOf<core::Exception>([&] {
                    road == Road::AppendRecord ? x->AppendRecord(values) : x->InsertRecord(values);
                });
            } else {
                if (road == Road::Edit) {
                    ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                    x->Edit();
                } else {
                    if (road == Road::Insert) {
                        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                    }
                    road == Road::Append ? x->Append() : x->Insert();
                    x->FieldByName(u"ID")->SetAsInteger(7);
                }
                x->FieldByName(u"NAME")->SetAsString(u"x");
                heard = ErrorOf<core::Exception>([&] { x->Post(); });
            }
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(inner, "Cannot change the filter of a dataset while it calculates, filters or reads a record");
            EXPECT_EQ(heard, u"no exception");
            EXPECT_TRUE(x->Filtered());
            EXPECT_EQ(x->Filter(), u"");
            EXPECT_EQ(int(x->State()), int(dsBrowse)) << core::ToUtf8(heard) << "; inner: " << inner;
            const Walk walk = WalkOf(*x);
            const size_t rows = road == Road::Edit ? 3 : 4;
            EXPECT_EQ(walk.ids.size(), rows) << "inner: " << inner;
            EXPECT_EQ(x->RecordCount(), int(rows)) << "heard: " << core::ToUtf8(heard) << "; inner: " << inner;
            EXPECT_EQ(walk.badNumbers, std::vector<int>());
            x->SetOnFilterRecord(nullptr);
            if (cached) {
                EXPECT_TRUE(x->UpdatesPending());
                x->ApplyUpdates();
            }
            EXPECT_EQ(x->log.appends - before.appends, road == Road::Edit ? 0 : 1);
            EXPECT_EQ(x->log.updates - before.updates, road == Road::Edit ? 1 : 0);
            x->Close();
        }
}

// A filter handler's own error on the record a post stores (no road stopped): whatever the road
// reports, the record is stored at most once, the count and numbers follow the store, and the
// application's usual answers (post again, or cancel) do not store it twice; a cached insert that
// stays is pending.
TEST(MemDataSetStoreRoads, AFilterErrorOnTheStoredRecordNeverDoublesOrLosesIt)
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
TEST(MemDataSetStoreRoads, ADeletionWhoseHandlerDeletesOnTheSameStoreTakesEachRecordOnce)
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
TEST(MemDataSetStoreRoads, AnEditTheFilterHidesOrShowsAgainIsCountedAsTheWalkShows)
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
TEST(MemDataSetStoreRoads, APostEndedAsWrittenInASortedDataSetShowsItsSortedPlace)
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

// The step that shows a record whose post ended as written runs apart from the roads under way: Y's
// AfterPost inserts into X and posts (or adds the record whole), X's filter frees Y on that record (the
// post or add ends as written), and X's calculation, run to show the record, frees a dataset: W, whose
// AfterPost posted Y and whose post is still under way, or X itself. Nothing freed is read (the
// sanitizers watch). X, kept, shows the record; freed, the post's or add's road reads nothing of it
// afterwards (Y's own road, its dataset freed, ends quietly at its caller).
TEST(MemDataSetStoreRoads, ACalculationThatShowsAPostEndedAsWrittenMayFreeAnOuterRoadsOrItsOwnDataSet)
{
    enum Freed { OuterRoads, Own };
    for (const Freed freed : {OuterRoads, Own})
        for (const bool added : {false, true})
            for (const bool cached : {false, true}) {
                SCOPED_TRACE(std::string(freed == OuterRoads ? "frees W, " : "frees X, ") +
                             (added ? "InsertRecord, " : "Insert and Post, ") + (cached ? "cached" : "not cached"));
                TestDataSet* x = NewSweepDataSet([cached](TDataSet* d) {
                    static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                    d->Open();
                });
                if (cached)
                    x->CommitUpdates();
                TestDataSet* w = freed == OuterRoads ? NewSweepDataSet([](TDataSet* d) { d->Open(); }) : nullptr;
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
                x->OnCalcFields = [&, twice](TDataSet& d) {
                    twice->SetAsInteger(d.FieldByName(u"ID")->AsInteger() * 2);
                    if (!armed)
                        return;
                    if (freed == OuterRoads && w)
                        delete std::exchange(w, nullptr);
                    else if (freed == Own && x)
                        delete std::exchange(x, nullptr);
                };
                x->SetFiltered(true);
                ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                TestDataSet* const xs = x;
                y->AfterPost = [xs, added](TDataSet&) {
                    if (added) {
                        xs->InsertRecord({Variant(int32_t(7)), Variant(u"x")});
                        return;
                    }
                    xs->Insert();
                    xs->FieldByName(u"ID")->SetAsInteger(7);
                    xs->FieldByName(u"NAME")->SetAsString(u"x");
                    xs->Post();
                };
                TestDataSet* first = y;
                if (w) {
                    TestDataSet* const ys = y;
                    w->AfterPost = [ys](TDataSet&) {
                        ys->Edit();
                        ys->FieldByName(u"NAME")->SetAsString(u"y");
                        ys->Post();
                    };
                    first = w;
                }
                first->Edit();
                first->FieldByName(u"NAME")->SetAsString(first == w ? u"w" : u"y");
                const String heard = ErrorOf<core::Exception>([&] { first->Post(); });
                EXPECT_EQ(y, nullptr);
                if (freed == OuterRoads) {
                    EXPECT_EQ(w, nullptr) << core::ToUtf8(heard);
                    EXPECT_EQ(int(x->State()), int(dsBrowse));
                    EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 7);
                    const Walk walk = WalkOf(*x);
                    EXPECT_EQ(walk.ids, std::vector<int>({1, 7, 2, 3}));
                    EXPECT_EQ(walk.badNumbers, std::vector<int>());
                    x->OnCalcFields = nullptr;
                    x->SetOnFilterRecord(nullptr);
                    x->Close();
                } else {
                    EXPECT_EQ(x, nullptr) << core::ToUtf8(heard);
                }
                delete w;
                delete y;
                delete x;
            }
}

// X's filter text is "ID > 20" (sorted by NAME in one row of the table); its handler accepts every row
// but frees Y1 at its first decision, so the walk that Y1's AfterPost starts (SetFiltered) stops at
// the first row. The rows the text hides were never shown before the stop; the walk after it shows
// only rows the text accepts, and the count agrees.
TEST(MemDataSetStoreRoads, RowsTheFilterTextHidesStayHiddenAfterAStoppedWalk)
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

// A store of the values 1..10 whose own filter (the event's, FilterFunc) hides the value 2 and raises
// once, on the value 4: the walk ends there. The rows it decided keep their decision; the rest are
// decided by every filter that runs no handler (the master/detail filter, the filter text), the
// handler's own decision taken as accepted; a master/detail decision that raises in turn accepts its
// row. The count is the walk's, and a reset decides every row again.
TEST(MemDataSetStoreRoads, AStoreWalkThatRaisedDecidesTheRestByTheFiltersThatRunNoHandler)
{
    struct Case {
        const char* name;
        bool masterDetail;   // keeps the even values
        int mdRaisesOn;      // 0: never
        const char* text;
        std::vector<int32_t> shown;       // after the raise
        std::vector<int32_t> afterReset;  // every filter asked again
    };
    const Case cases[] = {
        {"no other filter", false, 0, "", {1, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"master/detail", true, 0, "", {4, 6, 8, 10}, {4, 6, 8, 10}},
        {"master/detail raising on 7", true, 7, "", {4, 6, 7, 8, 10}, {4, 6, 8, 10}},
        {"filter text", false, 0, "N > 6", {7, 8, 9, 10}, {7, 8, 9, 10}},
        {"both", true, 0, "N > 6", {8, 10}, {8, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntStore store;
        for (int32_t v = 1; v <= 10; ++v)
            store.Add(v);
        bool raised = false;
        bool mdArmed = true;
        if (c.masterDetail)
            store.FilterMDFunc = [&store, &mdArmed, &c](void* buffer) {
                const int32_t v = store.ValueOf(buffer);
                if (mdArmed && v == c.mdRaisesOn)
                    throw core::Exception(u"master/detail");
                return v % 2 == 0;
            };
        store.SetFilterText(core::FromUtf8(c.text));
        store.FilterFunc = [&store, &raised](void* buffer) {
            const int32_t v = store.ValueOf(buffer);
            if (v == 4 && !raised) {
                raised = true;
                throw core::Exception(u"once");
            }
            return v != 2;
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { store.FilterUpdated(); }), u"once");
        std::vector<int32_t> walk = store.Walk();
        EXPECT_EQ(walk, c.shown);
        EXPECT_EQ(store.GetRecordCount(), int(walk.size()));
        mdArmed = false;
        store.FilterUpdated();
        walk = store.Walk();
        EXPECT_EQ(walk, c.afterReset);
        EXPECT_EQ(store.GetRecordCount(), int(walk.size()));
    }
}

// X's calculation raises its own error once, on ID 5, while the walk that SetFiltered starts asks a
// filter that reads the calculated field (the event's handler hiding the multiples of 3, or the
// filter text "TWICE < 50"). The caller hears the error and X is filtered; the rows the walk did not
// decide need the calculation to be decided, so they are shown until the filter is next reset: the
// count and numbers are a walk's. A reset of the filter decides every row again and hides them.
TEST(MemDataSetStoreRoads, ACalculationsOwnErrorInAFilterWalkShowsTheUndecidedRowsUntilTheFilterIsReset)
{
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "filter text" : "filter event");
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
        const auto accepts = [text](int id) { return text ? id * 2 < 50 : id * 2 % 3 != 0; };
        if (text)
            x->SetFilter(u"TWICE < 50");
        else
            x->SetOnFilterRecord([](TDataSet& d, bool& Accept) { Accept = d.FieldByName(u"TWICE")->AsInteger() % 3 != 0; });
        armed = true;
        EXPECT_EQ(ErrorOf<core::Exception>([&] { x->SetFiltered(true); }), u"own");
        EXPECT_TRUE(x->Filtered());
        std::vector<int> shown;
        for (int id = 1; id <= 40; ++id)
            if (id >= 5 || accepts(id))
                shown.push_back(id);
        Walk walk = WalkOf(*x);
        EXPECT_EQ(walk.ids, shown);
        EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        x->SetFiltered(false);
        x->SetFiltered(true);
        shown.clear();
        for (int id = 1; id <= 40; ++id)
            if (accepts(id))
                shown.push_back(id);
        walk = WalkOf(*x);
        EXPECT_EQ(walk.ids, shown);
        EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
        EXPECT_EQ(walk.badNumbers, std::vector<int>());
        x->SetOnFilterRecord(nullptr);
        x->Close();
    }
}

// An added record (AppendRecord, InsertRecord) or an insert's post whose failure comes before the
// store (a value that does not convert, or a handler of the add that raises): the caller hears it,
// nothing is stored, the controls are enabled, and the next add succeeds with the controls enabled.
TEST(MemDataSetStoreRoads, AnAddThatFailsBeforeTheStoreLeavesTheControlsEnabled)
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
TEST(MemDataSetStoreRoads, ASearchStoppedByAnOuterRoadShowsTheStoresRecord)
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

namespace {

// X's handler of an added record that a sweep of stopped adds sets: OnNewRecord, AfterInsert or
// BeforePost, by Where.
TDataSet::DataSetNotify& AddHandler(TDataSet& x, int where)
{
    return where == 0 ? x.OnNewRecord : where == 1 ? x.AfterInsert : x.BeforePost;
}

// Runs Stop for each handler of an added record (Where) and each add (Append: AppendRecord, else
// InsertRecord) on X, a fresh open sweep dataset. Stop sets the handler, stops the add, checks what
// it left and clears the handler; then X's next add succeeds with the controls enabled, and X closes.
// A fatal failure in Stop ends the sweep.
void SweepStoppedAdds(const std::function<void(TestDataSet& x, int where, bool append)>& stop)
{
    const char* names[] = {"OnNewRecord", "AfterInsert", "BeforePost"};
    for (const int where : {0, 1, 2})
        for (const bool append : {true, false}) {
            SCOPED_TRACE(std::string(names[where]) + (append ? ", AppendRecord" : ", InsertRecord"));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
            stop(*x, where, append);
            if (::testing::Test::HasFatalFailure())
                return;
            x->AppendRecord({Variant(int32_t(8)), Variant(u"z")});
            EXPECT_FALSE(x->ControlsDisabled()) << "after the next add";
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), 8);
            x->Close();
        }
}

} // namespace

// Y's AfterPost adds a record to X (AppendRecord, InsertRecord); X's OnNewRecord, AfterInsert or
// BeforePost frees Y, so the add is stopped by the outer road before the store. X is left browsing
// its three rows with its controls enabled, and its next add succeeds with them enabled.
TEST(MemDataSetStoreRoads, AnAddStoppedByAnOuterRoadBeforeTheStoreLeavesTheControlsEnabled)
{
    SweepStoppedAdds([](TestDataSet& x, int where, bool append) {
        auto y = std::make_shared<TestDataSet*>(NewSweepDataSet([](TDataSet* d) { d->Open(); }));
        AddHandler(x, where) = [y](TDataSet&) { delete std::exchange(*y, nullptr); };
        TestDataSet* const xs = &x;
        (*y)->AfterPost = [xs, append](TDataSet&) {
            const std::vector<Variant> values{Variant(int32_t(7)), Variant(u"x")};
            append ? xs->AppendRecord(values) : xs->InsertRecord(values);
        };
        TestDataSet* const y1 = *y;
        y1->Edit();
        y1->FieldByName(u"NAME")->SetAsString(u"y");
        const String heard = ErrorOf<core::Exception>([&] { y1->Post(); });
        ASSERT_EQ(*y, nullptr);
        EXPECT_FALSE(x.ControlsDisabled()) << core::ToUtf8(heard);
        EXPECT_EQ(int(x.State()), int(dsBrowse));
        AddHandler(x, where) = nullptr;
        const Walk walk = WalkOf(x);
        EXPECT_EQ(walk.ids.size(), 3u) << "rows: " << ::testing::PrintToString(walk.ids);
        EXPECT_EQ(x.RecordCount(), int(walk.ids.size()));
    });
}

// X shows ID 5; Y1's AfterPost turns X's filter on (it hides the multiples of 5); the handler frees
// Y1 when it decides on ID 6, after it hid ID 5. The record X shows right after the stop is one the
// store shows, its RecNo its place, and Next goes to the row after it.
TEST(MemDataSetStoreRoads, AFilterWalkStoppedByAnOuterRoadShowsARecordTheStoreShows)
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
TEST(MemDataSetStoreRoads, ACalculationErrorOnTheStoredRecordNeverDoublesOrLosesIt)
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
// (the added one, at its place, when accepted; a hidden one moves no number), its RecNo is its place
// in a walk, the count is the walk's and the record is there once; a stopped add shows what the same
// add with no stop shows.
TEST(MemDataSetStoreRoads, AnAddOfARecordTheFilterHidesOrAcceptsShowsWhatTheStoreShows)
{
    const char* names[] = {"InsertRecord", "AppendRecord", "Insert and Post"};
    for (const int road : {0, 1, 2})
        for (const int id : {0, 9})
            for (const bool hidden : {false, true})
            for (const bool sorted : {true, false}) {
            std::pair<int, int> plain{-1, -1};  // the record shown and its RecNo with no stop
            for (const bool stop : {false, true}) {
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
                // A stop once the record is stored ends the add as a plain one ends.
                if (stop) {
                    EXPECT_EQ(std::make_pair(shown, number), plain);
                } else {
                    plain = {shown, number};
                }
                x->SetOnFilterRecord(nullptr);
                x->Close();
            }
            }
}

// X's OnNewRecord, AfterInsert or BeforePost closes X during an added record (AppendRecord,
// InsertRecord): the add ends quietly with X closed and its controls enabled; X opens again and its
// next add succeeds with the controls enabled.
TEST(MemDataSetStoreRoads, AnAddWhoseHandlerClosesTheDataSetLeavesTheControlsEnabled)
{
    SweepStoppedAdds([](TestDataSet& x, int where, bool append) {
        AddHandler(x, where) = [](TDataSet& d) { d.Close(); };
        const std::vector<Variant> values{Variant(int32_t(7)), Variant(u"x")};
        const String heard = ErrorOf<core::Exception>([&] { append ? x.AppendRecord(values) : x.InsertRecord(values); });
        EXPECT_FALSE(x.Active()) << core::ToUtf8(heard);
        EXPECT_FALSE(x.ControlsDisabled()) << core::ToUtf8(heard);
        AddHandler(x, where) = nullptr;
        x.Open();
    });
}

// Rows 1..8, cached or not, one of them hidden by the filter; the row deleted is the hidden one (the
// cursor kept on it, as after a filter change that keeps the current item) or a shown row around it.
// The count is the walk's, each number its place, and a move by number lands on the row of that place.
TEST(MemDataSetStoreRoads, ADeletionOfOrNextToARecordTheFilterHidesKeepsTheNumbers)
{
    struct Case {
        int32_t hidden;
        int32_t deleted;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {7, 7}, {8, 8}, {1, 2}, {1, 3}, {2, 1}, {2, 3},
                          {2, 4}, {4, 2}, {4, 3}, {4, 5}, {4, 6}, {7, 5}, {7, 6}, {7, 8}, {8, 6}, {8, 7}};
    for (const bool cached : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(cached ? "cached" : "plain") + ", hidden " + std::to_string(c.hidden) +
                         ", deleted " + std::to_string(c.deleted));
            IntStore store;
            store.SetCachedUpdates(cached);
            for (int32_t v = 1; v <= 8; ++v)
                store.Add(v);
            store.GoTo(c.deleted);
            ASSERT_EQ(store.Value(), c.deleted);
            store.FilterFunc = [&store, c](void* buffer) { return store.ValueOf(buffer) != c.hidden; };
            store.FilterUpdated();
            ASSERT_EQ(store.OnHiddenItem(), c.deleted == c.hidden);
            store.DeleteRecord();
            const std::vector<int32_t> values = store.Walk();
            std::vector<int32_t> expected;
            for (int32_t v = 1; v <= 8; ++v)
                if (v != c.hidden && v != c.deleted)
                    expected.push_back(v);
            EXPECT_EQ(values, expected);
            EXPECT_EQ(store.GetRecordCount(), int(expected.size()));
            EXPECT_EQ(store.BadNumbers(), std::vector<int>());
            for (const int no : {2, int(expected.size())}) {
                store.SetRecordNo(no);
                EXPECT_EQ(store.Value(), expected[size_t(no - 1)]) << "record number " << no;
            }
        }
}

// A cached store with rows 1..8, sorted or not, and a filter that hides values from 100: the change
// made at a row is taken out of the store (the record dropped, as after a refresh that no longer finds
// it). An insertion the filter hides leaves every row; a change the filter hides or shows (sorted: to
// the end or the start) leaves the row it changed.
TEST(MemDataSetStoreRoads, RemovingACachedChangeKeepsTheNumbers)
{
    enum How { InsertHidden, PostHidden, PostShown, PostShownFirst };
    const char* names[] = {"insert hidden", "post hidden", "post shown", "post shown first"};
    for (const bool sorted : {false, true})
        for (const How how : {InsertHidden, PostHidden, PostShown, PostShownFirst})
            for (const int32_t at : {1, 2, 4, 7, 8}) {
                SCOPED_TRACE(std::string(names[how]) + " at " + std::to_string(at) + (sorted ? ", sorted" : ""));
                IntStore store;
                for (int32_t v = 1; v <= 8; ++v)
                    store.Add(v);
                if (sorted)
                    store.SetIndexFieldNames(u"N");
                store.SetCachedUpdates(true);
                store.FilterFunc = [&store](void* buffer) { return store.ValueOf(buffer) < 100; };
                store.FilterUpdated();
                store.GoTo(at);
                ASSERT_EQ(store.Value(), at);
                if (how == InsertHidden) {
                    void* buffer = store.AllocRecBuf();
                    store.InitRecord(buffer);
                    const int32_t value = 100;
                    store.PutField(1, buffer, &value);
                    store.InsertRecord(buffer);
                    store.FreeRecBuf(buffer);
                } else {
                    store.Post(how == PostHidden ? 200 : how == PostShown ? 50 : 0);
                }
                ASSERT_EQ(store.OnHiddenItem(), how == InsertHidden || how == PostHidden);
                store.RemoveRecord();
                std::vector<int32_t> expected;
                for (int32_t v = 1; v <= 8; ++v)
                    if (how == InsertHidden || v != at)
                        expected.push_back(v);
                EXPECT_EQ(store.Walk(), expected);
                EXPECT_EQ(store.GetRecordCount(), int(expected.size()));
                EXPECT_EQ(store.BadNumbers(), std::vector<int>());
                store.SetRecordNo(int(expected.size()));
                EXPECT_EQ(store.Value(), expected.back());
            }
}

// Rows 1..8 with a run of rows the filter hides; a record (hidden or shown) is inserted before each
// visible row in turn, or a visible row is posted hidden. The count and the numbers are a walk's.
TEST(MemDataSetStoreRoads, AnInsertOrPostNextToARunOfHiddenRowsKeepsTheNumbers)
{
    enum How { InsertHidden, InsertShown, PostHidden };
    const char* names[] = {"insert hidden", "insert shown", "post hidden"};
    const std::vector<std::vector<int32_t>> runs = {{1}, {1, 2}, {2, 3}, {1, 2, 3, 4}, {7, 8}, {4, 5}};
    for (const bool cached : {false, true})
        for (const std::vector<int32_t>& run : runs)
            for (int32_t at = 1; at <= 8; ++at)
                for (const How how : {InsertHidden, InsertShown, PostHidden}) {
                    if (std::find(run.begin(), run.end(), at) != run.end())
                        continue;
                    SCOPED_TRACE(std::string(cached ? "cached" : "plain") + ", run from " + std::to_string(run.front()) +
                                 " to " + std::to_string(run.back()) + ", at " + std::to_string(at) + ", " + names[how]);
                    IntStore store;
                    store.SetCachedUpdates(cached);
                    for (int32_t v = 1; v <= 8; ++v)
                        store.Add(v);
                    store.FilterFunc = [&store, &run](void* buffer) {
                        const int32_t v = store.ValueOf(buffer);
                        return v < 100 && std::find(run.begin(), run.end(), v) == run.end();
                    };
                    store.FilterUpdated();
                    const size_t before = store.Walk().size();
                    store.GoTo(at);
                    ASSERT_EQ(store.Value(), at);
                    if (how == PostHidden) {
                        store.Post(200);
                    } else {
                        void* buffer = store.AllocRecBuf();
                        store.InitRecord(buffer);
                        const int32_t value = how == InsertHidden ? 100 : 50;
                        store.PutField(1, buffer, &value);
                        store.InsertRecord(buffer);
                        store.FreeRecBuf(buffer);
                    }
                    const size_t after = store.Walk().size();
                    EXPECT_EQ(after, how == InsertShown ? before + 1 : how == InsertHidden ? before : before - 1);
                    EXPECT_EQ(store.GetRecordCount(), int(after));
                    EXPECT_EQ(store.BadNumbers(), std::vector<int>());
                }
}

// A dataset deletion, sorted or not, through the filter handler or the record types:
// - plain or cached (the rows added still pending or committed), a filter hiding one record, a shown
//   record next to it deleted: the row leaves;
// - cached and committed, the record types showing deleted records too: the row stays, as deleted;
// - cached and committed, the record's key edited first (sorted: it moves to the start or the end),
//   deleted records shown or not: the deletion takes the record back to its old place or out.
// RecNo and the count are a walk's; a move by number lands on the row of that place.
TEST(MemDataSetStoreRoads, ADataSetDeletionKeepsTheNumbersOfTheRowsShown)
{
    struct Case {
        bool cached;
        bool committed;
        bool showDeleted;
        int hidden;  // 0: none
        int deleted;
        int editedTo = -1;  // -1: not edited
    };
    std::vector<Case> cases;
    for (const int mode : {0, 1, 2})  // plain, cached, cached and committed
        for (const int hidden : {1, 2, 7, 8})
            for (const int delta : {-1, 1})
                if (hidden + delta >= 1 && hidden + delta <= 8)
                    cases.push_back({mode > 0, mode == 2, false, hidden, hidden + delta});
    for (const int deleted : {1, 2, 4, 7, 8})
        cases.push_back({true, true, true, 0, deleted});
    for (const bool showDeleted : {false, true})
        for (const int deleted : {2, 7})
            for (const int editedTo : {0, 9})
                cases.push_back({true, true, showDeleted, 0, deleted, editedTo});
    for (const bool sorted : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (c.cached ? ", cached" : "") +
                         (c.committed ? ", committed" : "") + (c.showDeleted ? ", deleted shown" : "") + ", hidden " + std::to_string(c.hidden) +
                         ", deleted " + std::to_string(c.deleted) + ", edited to " + std::to_string(c.editedTo));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([&c](TDataSet* d) {
                static_cast<TMemDataSet*>(d)->SetCachedUpdates(c.cached);
                d->Open();
            }));
            for (int id = 4; id <= 8; ++id)
                x->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id))});
            if (c.committed) {
                x->ApplyUpdates();
                x->CommitUpdates();
            }
            if (sorted)
                x->SetIndexFieldNames(u"ID");
            if (c.showDeleted)
                x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
            if (c.hidden) {
                const int hidden = c.hidden;
                x->SetOnFilterRecord([hidden](TDataSet& d, bool& Accept) { Accept = d.FieldByName(u"ID")->AsInteger() != hidden; });
                x->SetFiltered(true);
            }
            ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(c.deleted)), {}));
            if (c.editedTo >= 0) {
                x->Edit();
                x->FieldByName(u"ID")->SetAsInteger(c.editedTo);
                x->Post();
                ASSERT_EQ(x->FieldByName(u"ID")->AsInteger(), c.editedTo);
            }
            x->Delete();
            std::vector<int> expected;
            for (int id = 1; id <= 8; ++id)
                if (id != c.hidden && (c.showDeleted || id != c.deleted))
                    expected.push_back(id);
            const Walk walk = WalkOf(*x);
            EXPECT_EQ(walk.ids, expected);
            EXPECT_EQ(x->RecordCount(), int(expected.size()));
            EXPECT_EQ(walk.badNumbers, std::vector<int>());
            for (const int no : {2, int(expected.size())}) {
                x->SetRecNo(no);
                EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), expected[size_t(no - 1)]) << "RecNo " << no;
            }
            x->SetOnFilterRecord(nullptr);
            x->Close();
        }
}

// Eight rows, sorted or not, cached or not, the filter hiding NAME "h": the record at place P is posted
// hidden, or a record is inserted before it (hidden: InsertRecord, Insert and Post; shown: InsertRecord).
// RecNo and the count are a walk's, and the record shown is at its RecNo.
TEST(MemDataSetStoreRoads, APostOrInsertTheFilterHidesKeepsTheNumbersAtEveryPlace)
{
    enum Road { EditHidden, InsertRecordHidden, InsertAndPostHidden, InsertRecordShown };
    const char* names[] = {"edit hidden", "InsertRecord hidden", "Insert and Post hidden", "InsertRecord shown"};
    for (const bool sorted : {false, true})
        for (const bool cached : {false, true})
            for (const Road road : {EditHidden, InsertRecordHidden, InsertAndPostHidden, InsertRecordShown})
                for (const int place : {1, 2, 4, 7, 8}) {
                    SCOPED_TRACE(std::string(names[road]) + (sorted ? ", sorted" : "") + (cached ? ", cached" : "") +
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
                    const std::vector<Variant> added{Variant(addedId), Variant(road == InsertRecordShown ? u"s" : u"h")};
                    switch (road) {
                    case EditHidden:
                        x->Edit();
                        x->FieldByName(u"NAME")->SetAsString(u"h");
                        x->Post();
                        break;
                    case InsertRecordHidden:
                    case InsertRecordShown: x->InsertRecord(added); break;
                    case InsertAndPostHidden:
                        x->Insert();
                        x->FieldByName(u"ID")->SetAsInteger(addedId);
                        x->FieldByName(u"NAME")->SetAsString(u"h");
                        x->Post();
                        break;
                    }
                    const int currentNo = x->RecNo();
                    const int currentId = x->FieldByName(u"ID")->AsInteger();
                    const Walk walk = WalkOf(*x);
                    EXPECT_EQ(walk.ids.size(), road == InsertRecordShown ? 9u : road == EditHidden ? 7u : 8u);
                    EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
                    EXPECT_EQ(walk.badNumbers, std::vector<int>());
                    EXPECT_TRUE(currentNo >= 1 && currentNo <= int(walk.ids.size()) &&
                                walk.ids[size_t(currentNo - 1)] == currentId)
                        << "ID " << currentId << " shown at RecNo " << currentNo;
                    x->SetOnFilterRecord(nullptr);
                    x->Close();
                }
}

// X shows ID 5 of eight; Y's AfterPost turns X's filter on: the text hides ID 5 and the handler frees
// Y at its decision on ID N, stopping the walk there. X shows a record the store shows; a deletion of
// that record then leaves the count and numbers of a walk.
TEST(MemDataSetStoreRoads, AFilterWalkStoppedBeforeTheTextHidesTheCurrentRecordShowsAndDeletesAShownOne)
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
            const Walk walk = WalkOf(*x);
            EXPECT_EQ(walk.ids.size(), 6u);
            EXPECT_EQ(std::find(walk.ids.begin(), walk.ids.end(), 5), walk.ids.end());
            EXPECT_EQ(x->RecordCount(), int(walk.ids.size()));
            EXPECT_EQ(walk.badNumbers, std::vector<int>());
            x->SetOnFilterRecord(nullptr);
            x->Close();
        }
}

namespace {

// Fills Store with Rows values (sorted: keys in pairs, so that a sort has ties to keep; else one key a
// row, in steps of 10), indexes it by its column when sorted, sets cached updates (deleted rows shown
// or not) and, filtered, hides the multiples of 70. Returns the values added, in order.
std::vector<int32_t> FillLongStore(IntStore& store, int rows, bool sorted, bool cached, bool showDeleted, bool filtered)
{
    std::vector<int32_t> added;
    for (int i = 1; i <= rows; ++i) {
        const int32_t v = sorted ? int32_t((i + 1) / 2) * 10 : int32_t(i) * 10;
        store.Add(v);
        added.push_back(v);
    }
    if (sorted)
        store.SetIndexFieldNames(u"N");
    store.SetCachedUpdates(cached);
    if (showDeleted)
        store.ShowDeleted(true);
    if (filtered) {
        store.FilterFunc = [&store](void* buffer) { return store.ValueOf(buffer) % 70 != 0; };
        store.FilterUpdated();
    }
    return added;
}

// Which steps a random step picks from: deletions, insertions and posts; cached, also removals,
// reverts and cancels.
enum class StepKinds { Plain, Cached };
enum class StepKind { Delete, Insert, Post, Remove, Revert, Cancel };
// Where a step on a sorted store takes a key equal to one the store holds: from a row the walk shows,
// or from the keys the store was filled with (multiples of 10 below 1500); none when not sorted.
enum class EqualKeys { None, OfAShownRow, OfTheFilledStore };

struct RandomStep {
    int place = 0;  // the shown row stood on (1-based); 0: no row shown, no step taken
    int32_t at = 0; // its value
    StepKind kind = StepKind::Delete;
    int32_t value = 0; // what an insert or a post writes

    std::string Text() const
    {
        static const char* const names[] = {"delete", "insert", "post", "remove", "revert", "cancel"};
        std::string text = names[int(kind)];
        if (kind == StepKind::Insert || kind == StepKind::Post)
            text += " " + std::to_string(value);
        return text + " at place " + std::to_string(place) + " (" + std::to_string(at) + ")";
    }
};

// Stands on a random row of Shown (the store's walk) and takes a random step there. Values are fresh
// ones (counting up from Fresh), a quarter of them a multiple of 70 (hidden by the filter), and with
// EqualKeys a third of them a key the store already holds.
RandomStep TakeRandomStep(IntStore& store, std::mt19937& rng, const std::vector<int32_t>& shown, StepKinds kinds,
                          EqualKeys equalKeys, int32_t& fresh)
{
    RandomStep step;
    const int n = int(shown.size());
    if (n == 0)
        return step;
    step.place = 1 + int(rng() % unsigned(n));
    store.StandAt(step.place);
    step.at = store.Value();
    const unsigned what = rng() % (kinds == StepKinds::Cached ? 12u : 3u);
    step.value = (fresh += 10);
    if (rng() % 4 == 0)
        step.value = (fresh / 70 + 1) * 70, fresh = step.value;
    if (equalKeys != EqualKeys::None && rng() % 3 == 0)
        step.value = equalKeys == EqualKeys::OfAShownRow ? shown[rng() % unsigned(n)] : int32_t(rng() % 150) * 10;
    if (kinds == StepKinds::Plain)
        step.kind = StepKind(what);
    else
        step.kind = what < 3 ? StepKind::Delete : what < 5 ? StepKind::Insert : what < 8 ? StepKind::Post
                  : what < 9 ? StepKind::Remove : what < 11 ? StepKind::Revert : StepKind::Cancel;
    switch (step.kind) {
    case StepKind::Delete: store.DeleteRecord(); break;
    case StepKind::Insert: store.Insert(step.value); break;
    case StepKind::Post: store.Post(step.value); break;
    case StepKind::Remove: store.RemoveRecord(); break;
    case StepKind::Revert: store.RevertRecord(); break;
    case StepKind::Cancel: store.CancelUpdates(); break;
    }
    return step;
}

// After a step: a random move by number from where the step left the cursor; then the count is the
// walk's, each number its place, a sorted walk is in order, the row the step left current (unsorted)
// has its place's number, the move landed on its place's row, and so does a move from the first row
// to places across the store. After gets the walk.
void CheckNumbersCountAndMoves(IntStore& store, std::mt19937& rng, bool sorted, IntStore::Seen& after)
{
    const std::pair<int32_t, int> current = store.Current();
    const int jump = 1 + int(rng() % unsigned(std::max(1, store.GetRecordCount())));
    store.SetRecordNo(jump);
    const std::pair<int32_t, int> landed = store.Current();
    after = store.Numbered();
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
        // From a shown row: a start of the store before hidden rows is another test's.
        store.StandAt(1);
        const std::string d0 = store.Dump();
        store.SetRecordNo(no);
        ASSERT_EQ(store.Value(), after.values[size_t(no - 1)]) << "record number " << no << "\n" << d0 << "\n" << store.Dump();
    }
}

} // namespace

// A long cached store (200 rows), sorted with equal keys or not, a filter hiding some values, deleted
// rows shown or not; random steps at any place (first and second half alike). After each: the count
// is the walk's, each number its place, a move by number lands on that place's row, a sorted walk is
// in order, and a cancel brings back exactly the rows that were there (no row lost or doubled).
TEST(MemDataSetStoreRoads, RandomStepsOnALongCachedStoreKeepNumbersCountAndRows)
{
    for (const bool sorted : {false, true})
        for (const bool filtered : {false, true})
            for (const bool showDeleted : {false, true})
                for (unsigned seed = 1; seed <= 6; ++seed) {
                    const unsigned rngSeed = seed * 7919u + (sorted ? 1 : 0) + (filtered ? 2 : 0) + (showDeleted ? 4 : 0);
                    std::mt19937 rng(rngSeed);
                    IntStore store;
                    const std::vector<int32_t> base = FillLongStore(store, 200, sorted, true, showDeleted, filtered);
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
                        const RandomStep s = TakeRandomStep(store, rng, store.Numbered().values, StepKinds::Cached,
                                                            sorted ? EqualKeys::OfAShownRow : EqualKeys::None, fresh);
                        if (s.place == 0)
                            break;
                        if (s.kind == StepKind::Remove)
                            baseKnown = false;
                        log += "[" + std::to_string(step) + "] " + s.Text() + "\n";
                        SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (filtered ? ", filtered" : "") +
                                     (showDeleted ? ", deleted shown" : "") + ", seed " + std::to_string(rngSeed) + "\n" + log);
                        IntStore::Seen after;
                        ASSERT_NO_FATAL_FAILURE(CheckNumbersCountAndMoves(store, rng, sorted, after));
                        if (s.kind == StepKind::Cancel && baseKnown) {
                            std::vector<int32_t> got = after.values;
                            std::sort(got.begin(), got.end());
                            ASSERT_EQ(Str(got), Str(shownBase()));
                        }
                    }
                }
}

// The same steps on a plain (not cached) long store: deletions, insertions and posts at any place.
TEST(MemDataSetStoreRoads, RandomStepsOnALongPlainStoreKeepNumbersAndCount)
{
    for (const bool sorted : {false, true})
        for (const bool filtered : {false, true})
            for (unsigned seed = 1; seed <= 6; ++seed) {
                const unsigned rngSeed = seed * 104729u + (sorted ? 1 : 0) + (filtered ? 2 : 0);
                std::mt19937 rng(rngSeed);
                IntStore store;
                FillLongStore(store, 200, sorted, false, false, filtered);
                int32_t fresh = 100000;
                std::string log;
                for (int step = 0; step < 120; ++step) {
                    const RandomStep s = TakeRandomStep(store, rng, store.Numbered().values, StepKinds::Plain,
                                                        sorted ? EqualKeys::OfAShownRow : EqualKeys::None, fresh);
                    if (s.place == 0)
                        break;
                    log += "[" + std::to_string(step) + "] " + s.Text() + "\n";
                    SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (filtered ? ", filtered" : "") + ", seed " +
                                 std::to_string(rngSeed) + "\n" + log);
                    IntStore::Seen after;
                    ASSERT_NO_FATAL_FAILURE(CheckNumbersCountAndMoves(store, rng, sorted, after));
                }
            }
}

// Six rows, cached, deleted rows hidden: three steps (a deletion or an insertion at places 1-4), then
// a move by number to each place lands on its row, from the start, from the end or from where the
// steps left the cursor (after a deletion: on the hidden deleted item). A store whose first item is
// hidden and whose first shown one carries order 0 is among them (two insertions before row 2, then
// row 1 deleted).
TEST(MemDataSetStoreRoads, AMoveByNumberAfterDeletionsAndInsertionsLandsOnThePlaceFromAnyStart)
{
    struct Step {
        bool insert;
        int place;
    };
    enum Start { FromTheStart, FromTheEnd, WhereTheStepsLeftIt };
    const char* starts[] = {"from the start", "from the end", "from where the steps left it"};
    std::vector<Step> steps;
    for (const bool insert : {false, true})
        for (int place = 1; place <= 4; ++place)
            steps.push_back({insert, place});
    for (const Step& a : steps)
        for (const Step& b : steps)
            for (const Step& c : steps) {
                const auto build = [&](IntStore& store) {
                    for (int32_t v = 1; v <= 6; ++v)
                        store.Add(v * 10);
                    store.SetCachedUpdates(true);
                    int32_t fresh = 100;
                    for (const Step& s : {a, b, c}) {
                        store.StandAt(s.place);
                        if (s.insert)
                            store.Insert(++fresh);
                        else
                            store.DeleteRecord();
                    }
                };
                std::string log;
                for (const Step& s : {a, b, c})
                    log += std::string(s.insert ? "insert" : "delete") + " at " + std::to_string(s.place) + "; ";
                SCOPED_TRACE(log);
                IntStore walked;
                build(walked);
                const IntStore::Seen seen = walked.Numbered();
                ASSERT_EQ(seen.badNumbers, std::vector<int>());
                ASSERT_EQ(walked.GetRecordCount(), int(seen.values.size()));
                for (const Start start : {FromTheStart, FromTheEnd, WhereTheStepsLeftIt})
                    for (int no = 1; no <= int(seen.values.size()); ++no) {
                        IntStore store;
                        build(store);
                        if (start == FromTheStart)
                            store.SetToBegin();
                        else if (start == FromTheEnd)
                            store.SetToEnd();
                        const std::string before = store.Dump();
                        store.SetRecordNo(no);
                        ASSERT_EQ(store.Current(), std::make_pair(seen.values[size_t(no - 1)], no))
                            << starts[start] << ", record number " << no << "\n" << before;
                    }
            }
}

// A cached dataset of rows 1..8 (committed): two records inserted before row 2, row 1 deleted (the
// deleted rows hidden), the cursor past the end, at the start or left on the last row of a walk:
// RecNo set to each place shows the row of that place.
TEST(MemDataSetStoreRoads, ADataSetMoveByNumberAfterDeletingTheFirstRowBeforeInsertedOnesLandsOnThePlace)
{
    enum Before { PastTheEnd, AtTheStart, AfterAWalk };
    const char* names[] = {"past the end", "at the start", "after a walk"};
    for (const Before before : {PastTheEnd, AtTheStart, AfterAWalk}) {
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
        const std::vector<int> ids{101, 102, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(WalkOf(*x).ids, ids);
        for (int no = 1; no <= int(ids.size()); ++no) {
            SCOPED_TRACE(std::string(names[before]) + ", RecNo " + std::to_string(no));
            if (before == PastTheEnd) {
                x->Last();
                x->Next();
            } else if (before == AtTheStart) {
                x->First();
                x->Prior();
            } else {
                WalkOf(*x);
            }
            x->SetRecNo(no);
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), ids[size_t(no - 1)]);
            EXPECT_EQ(x->RecNo(), no);
        }
        x->Close();
    }
}

// A cached dataset of rows 1..8 (committed), sorted by ID or not, deleted rows shown or not, row 1
// hidden by the filter or not: the row at place P has its NAME edited, or its ID edited to 0 or 9
// (sorted: it moves to the start or the end), and is then deleted. Hidden, it is shown where it was
// before the deletion, as a deletion of a browsed row leaves it: at the row that followed it there (or,
// when it was the last, at the new last one); shown as deleted, on it. RecNo is the row's place in
// the walk.
TEST(MemDataSetStoreRoads, ADeletionOfAnEditedRecordShowsTheRowThatFollowedItWhereItWasShown)
{
    enum Edit { Name, IdToStart, IdToEnd };
    const char* edits[] = {"NAME edited", "ID edited to 0", "ID edited to 9"};
    for (const bool sorted : {false, true})
        for (const bool showDeleted : {false, true})
            for (const bool hideFirst : {false, true})
                for (const Edit edit : {Name, IdToStart, IdToEnd})
                    for (const int place : {1, 2, 4, 7, 8}) {
                        if (hideFirst && place == 1)
                            continue;
                        SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (showDeleted ? ", deleted shown" : "") +
                                     (hideFirst ? ", row 1 hidden" : "") + ", place " + std::to_string(place) + ", " +
                                     edits[edit]);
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
                        if (showDeleted)
                            x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
                        if (hideFirst) {
                            x->SetOnFilterRecord([](TDataSet& d, bool& Accept) { Accept = d.FieldByName(u"NAME")->AsString() != u"n1"; });
                            x->SetFiltered(true);
                        }
                        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(place)), {}));
                        x->Edit();
                        if (edit == Name)
                            x->FieldByName(u"NAME")->SetAsString(u"edited");
                        else
                            x->FieldByName(u"ID")->SetAsInteger(edit == IdToStart ? 0 : 9);
                        x->Post();
                        const std::vector<int> view = WalkOf(*x).ids;  // the edited row as its edited ID
                        const int editedId = edit == Name ? place : edit == IdToStart ? 0 : 9;
                        const auto at = std::find(view.begin(), view.end(), editedId);
                        ASSERT_NE(at, view.end());
                        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(editedId)), {}));
                        x->Delete();
                        std::vector<int> expected;
                        for (int id = 1; id <= 8; ++id)
                            if (!(hideFirst && id == 1) && (showDeleted || id != place))
                                expected.push_back(id);
                        const int shownId = showDeleted ? place : at + 1 != view.end() ? *(at + 1) : view.end()[-2];
                        const int shownNo = int(std::find(expected.begin(), expected.end(), shownId) - expected.begin()) + 1;
                        EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), shownId);
                        EXPECT_EQ(x->RecNo(), shownNo);
                        const Walk walk = WalkOf(*x);
                        EXPECT_EQ(walk.ids, expected);
                        EXPECT_EQ(walk.badNumbers, std::vector<int>());
                        EXPECT_EQ(x->RecordCount(), int(expected.size()));
                        x->SetOnFilterRecord(nullptr);
                        x->Close();
                    }
}

// A long store (cached or not, sorted with equal keys or not, filtered or not) after deletions,
// insertions and posts: from every kind of cursor (each item of the list, hidden ones too, before the
// start, past the end) and with the number cache dropped, a move to a number in either half lands on
// the row a walk shows there; a number past the count leaves a shown cursor where it was.
TEST(MemDataSetStoreRoads, AMoveByNumberFromAnyCursorLandsOnItsRow)
{
    const int kRows = 300;
    for (const bool cached : {false, true})
        for (const bool sorted : {false, true})
            for (const bool filtered : {false, true}) {
                const unsigned rngSeed = 77u + (cached ? 1 : 0) + (sorted ? 2 : 0) + (filtered ? 4 : 0);
                SCOPED_TRACE(std::string(cached ? "cached" : "plain") + (sorted ? ", sorted" : "") + (filtered ? ", filtered" : "") +
                             ", seed " + std::to_string(rngSeed));
                IntStore store;
                FillLongStore(store, kRows, sorted, cached, false, filtered);
                std::mt19937 rng(rngSeed);
                int32_t fresh = 100000;
                for (int step = 0; step < 90; ++step)
                    if (TakeRandomStep(store, rng, store.Walk(), StepKinds::Plain,
                                       sorted ? EqualKeys::OfTheFilledStore : EqualKeys::None, fresh).place == 0)
                        break;
                const std::vector<int32_t> shown = store.Walk();
                const int m = int(shown.size());
                ASSERT_EQ(store.GetRecordCount(), m);
                const int items = store.ItemCount();
                std::vector<int> starts{-2, -1};  // before the start, past the end, then items of the list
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
                        const bool hidden = store.OnHiddenItem();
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
                    const bool hidden = store.OnHiddenItem();
                    const int before = store.GetRecordNo();
                    store.DropNumberCache();
                    store.SetRecordNo(m + 1);
                    if (!hidden) {
                        ASSERT_EQ(store.GetRecordNo(), before) << "item " << i;
                    }
                }
            }
}

// A store not yet fetched whole (a filter hiding every fifth row; rows 1..30, or a part whose last
// rows are hidden): a move to a number past the rows fetched, from any kind of cursor, fetches on and
// lands on its row.
TEST(MemDataSetStoreRoads, AMoveByNumberPastTheRowsFetchedFetchesOnFromAnyCursor)
{
    enum Start { Begin, End, HiddenItem, FirstShown, LastShown };
    const char* startNames[] = {"before the start", "past the end", "on a hidden item", "on the first row",
                                "on the last row"};
    struct Part {
        const char* name;
        std::vector<int32_t> values;
    };
    std::vector<int32_t> thirty;
    for (int32_t v = 1; v <= 30; ++v)
        thirty.push_back(v);
    const std::vector<Part> parts = {
        {"rows 1..30", thirty},
        {"the last rows hidden", {1, 2, 3, 5, 10, 15, 20}},
    };
    for (const Part& part : parts)
        for (const Start start : {Begin, End, HiddenItem, FirstShown, LastShown})
            for (const int beyond : {1, 7, 20}) {
                SCOPED_TRACE(std::string(part.name) + ", " + startNames[start] + ", " + std::to_string(beyond) +
                             " past the rows fetched");
                IntStore store;
                for (const int32_t v : part.values)
                    store.Add(v);
                store.FilterFunc = [&store](void* buffer) { return store.ValueOf(buffer) % 5 != 0; };
                store.FilterUpdated();
                const int shownBefore = int(store.Walk().size());
                ASSERT_GT(shownBefore, 0);
                switch (start) {
                case Begin: store.SetToBegin(); break;
                case End: store.SetToEnd(); break;
                case HiddenItem:
                    store.StandOnItem(int(std::find(part.values.begin(), part.values.end(), 5) - part.values.begin()));
                    break;
                case FirstShown: store.StandAt(1); break;
                case LastShown: store.StandAt(shownBefore); break;
                }
                store.fetchable = 30;
                const int no = shownBefore + beyond;
                store.SetRecordNo(no);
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

namespace {

// Cached, rows 1..8 committed, sorted by ID or not.
std::unique_ptr<TestDataSet> EightRows(bool sorted)
{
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
}

void At(TDataSet& x, int id) { ASSERT_TRUE(x.Locate(u"ID", Variant(int32_t(id)), {})) << "ID " << id; }

void SetId(TDataSet& x, int from, int to)
{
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
TEST(MemDataSetStoreRoads, ADeletionOfAnEditedRecordShowsTheRightRowInEveryState)
{
    struct Case {
        const char* name;
        bool sorted;
        std::function<void(TestDataSet&)> setUp;  // leaves the cursor on the record to delete
        int shown;                                // 0: empty
        int recNo;
        std::vector<int> walk;
    };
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
             x.SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
             SetId(x, 3, 9);
         },
         3, 3, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"moved to the end, deleted rows shown, its old values filtered out", true,
         [](TestDataSet& x) {
             x.SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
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
        if (HasFatalFailure())
            return;
        x->Delete();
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
TEST(MemDataSetStoreRoads, ASortedSearchAfterCachedChangesFindsTheFirstOfEqualKeys)
{
    std::unique_ptr<TestDataSet> x = EightRows(true);
    for (int i = 0; i < 3; ++i)
        x->InsertRecord({Variant(int32_t(5)), Variant(u"dup" + core::IntToStr(i))});
    DeleteId(*x, 1);
    DeleteId(*x, 2);
    SetId(*x, 8, 5);
    std::vector<std::pair<int, std::string>> walk;
    for (x->First(); !x->Eof(); x->Next())
        walk.emplace_back(x->FieldByName(u"ID")->AsInteger(), core::ToUtf8(x->FieldByName(u"NAME")->AsString()));
    int firstFive = 0;
    while (walk[size_t(firstFive)].first != 5)
        ++firstFive;
    for (const int from : {0, 1, 2}) {
        SCOPED_TRACE(from == 0 ? "past the end" : from == 1 ? "before the start" : "on the last row");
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
        EXPECT_EQ(core::ToUtf8(x->Lookup(u"ID", Variant(int32_t(6)), u"NAME").AsString()), "n6");
        // A lookup leaves the cursor where it was.
        EXPECT_EQ(x->RecNo(), firstFive + 1);
        EXPECT_EQ(core::ToUtf8(x->FieldByName(u"NAME")->AsString()), walk[size_t(firstFive)].second);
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
TEST(MemDataSetStoreRoads, RandomStepsOnACachedDataSetKeepTheRowShownAfterADeletion)
{
    for (const bool sorted : {false, true})
        for (const bool showDeleted : {false, true})
            for (const bool filtered : {false, true})
                for (unsigned seed = 1; seed <= 8; ++seed) {
                    const unsigned rngSeed = seed * 7919u + (sorted ? 1 : 0) + (showDeleted ? 2 : 0) + (filtered ? 4 : 0);
                    std::mt19937 rng(rngSeed);
                    std::unique_ptr<TestDataSet> x(NewSweepDataSet([](TDataSet* d) {
                        static_cast<TMemDataSet*>(d)->SetCachedUpdates(true);
                        d->Open();
                    }));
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
                    std::string log;
                    int fresh = 100;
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
                        if (!showDeleted && w.size() > 1)
                            expected = size_t(p) < w.size() ? w[size_t(p)] : w[w.size() - 2];
                        x->Delete();
                    };
                    for (int step = 0; step < 80; ++step) {
                        const int count = x->RecordCount();
                        if (count == 0)
                            break;
                        const int place = 1 + int(rng() % unsigned(count));
                        x->SetRecNo(place);
                        const unsigned what = rng() % 6;
                        std::string op;
                        expected = {-1, String()};
                        if (what == 0 || what == 1) {
                            const int id = what == 0 ? int(rng() % 25) : -1;
                            op = what == 0 ? "edit ID " + std::to_string(id) + " and delete" : "edit NAME and delete";
                            x->Edit();
                            if (id >= 0)
                                x->FieldByName(u"ID")->SetAsInteger(id);
                            else
                                x->FieldByName(u"NAME")->SetAsString(u"e" + core::IntToStr(step));
                            x->Post();
                            if (x->RecordCount() > 0 && (filtered ? x->FieldByName(u"ID")->AsInteger() % 7 != 0 : true))
                                deleteShown();
                        } else if (what == 2) {
                            op = "delete";
                            deleteShown();
                        } else if (what == 3) {
                            op = "insert";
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
                                     (filtered ? ", filtered" : "") + ", seed " + std::to_string(rngSeed) + "\n" + log);
                        const int shownId = x->RecordCount() > 0 ? x->FieldByName(u"ID")->AsInteger() : -1;
                        const String shownName = x->RecordCount() > 0 ? x->FieldByName(u"NAME")->AsString() : String();
                        const int recNo = x->RecNo();
                        const bool bof = x->Bof(), eof = x->Eof();
                        // A move by number straight from the cursor the step left (the store's own may
                        // stand on a hidden or dropped record).
                        const int jump = x->RecordCount() > 0 ? 1 + int(rng() % unsigned(x->RecordCount())) : 0;
                        std::pair<int, String> jumped{-1, String()};
                        int jumpedNo = 0;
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
TEST(MemDataSetStoreRoads, AFilterRaisingOnADeletedEditedRecordLeavesNumbersAndCountRight)
{
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted, moved" : "unsorted");
        std::unique_ptr<TestDataSet> x = EightRows(sorted);
        x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
        bool armed = false;
        x->SetOnFilterRecord([&armed](TDataSet& d, bool& accept) {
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
        EXPECT_EQ(walk.size(), 8u);
        for (int no = 1; no <= int(walk.size()); ++no) {
            x->SetRecNo(no);
            EXPECT_EQ(x->FieldByName(u"ID")->AsInteger(), walk[size_t(no - 1)]) << "RecNo " << no;
        }
        x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified);
        std::vector<int> kept;
        for (x->First(); !x->Eof(); x->Next())
            kept.push_back(x->FieldByName(u"ID")->AsInteger());
        if (raised) {
            EXPECT_TRUE(kept.size() == 8u && std::count(kept.begin(), kept.end(), 9) == 1)
                << "the deletion raised but the record is gone: " << kept.size() << " rows";
        }
        x->SetOnFilterRecord(nullptr);
        x->Close();
    }
}

// The filter asked whether a deleted edited record (deleted rows shown) stays shown, once its old
// values are back (sorted: moved back to its old place, or unsorted, in place), closes or frees its
// dataset: nothing freed is read (the sanitizers watch), and a closed dataset is left closed.
TEST(MemDataSetStoreRoads, AFilterThatClosesOrFreesItsDataSetOnADeletedEditedRecord)
{
    for (const bool sorted : {false, true})
        for (const bool frees : {false, true}) {
            SCOPED_TRACE(std::string(sorted ? "sorted, moved" : "unsorted") + (frees ? ", frees" : ", closes"));
            TestDataSet* x = EightRows(sorted).release();
            x->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
            bool armed = false;
            x->SetOnFilterRecord([&armed, &x, frees](TDataSet& d, bool& accept) {
                accept = true;
                if (armed && d.FieldByName(u"ID")->AsInteger() == 3) {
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
            String heard = u"no exception";
            try {
                x->Delete();
            } catch (const core::Exception& e) {
                heard = e.Message();
            }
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
TEST(MemDataSetStoreRoads, LocateNextAndUpVisitEveryEqualKeyAfterCachedChanges)
{
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "not filtered");
        std::unique_ptr<TestDataSet> x = EightRows(true);
        for (int i = 0; i < 6; ++i)
            x->InsertRecord({Variant(int32_t(5)), Variant(u"dup" + core::IntToStr(i))});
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
        for (size_t i = 1; i < fives.size(); ++i) {
            ASSERT_TRUE(x->LocateEx(u"ID", Variant(int32_t(5)), {lxNext})) << "next from " << i;
            EXPECT_EQ(x->RecNo(), fives[i].first);
            EXPECT_EQ(core::ToUtf8(x->FieldByName(u"NAME")->AsString()), fives[i].second);
        }
        EXPECT_FALSE(x->LocateEx(u"ID", Variant(int32_t(5)), {lxNext}));
        EXPECT_EQ(x->RecNo(), fives.back().first);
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
TEST(MemDataSetStoreRoads, ADeletionDuringAnEditOrInsertionShowsTheRightRowAndSendsOneChange)
{
    struct Case {
        const char* name;
        bool sorted;
        std::function<void(TestDataSet&)> setUp;
        int shown;
        int recNo;
        std::vector<int> walk;
        int appends, updates, deletes;
    };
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
             At(x, 3);
             x.Insert();
             x.FieldByName(u"ID")->SetAsInteger(100);
         },
         3, 3, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0},
        {"editing an inserted record", true,
         [](TestDataSet& x) {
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
        x->ApplyUpdates();
        EXPECT_EQ(x->log.appends - before.appends, c.appends);
        EXPECT_EQ(x->log.updates - before.updates, c.updates);
        EXPECT_EQ(x->log.deletes - before.deletes, c.deletes);
        x->Close();
    }
}
