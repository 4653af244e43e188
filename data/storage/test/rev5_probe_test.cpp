// Probes of a post whose record the store kept before its filter's decision stopped the road, and of
// a filter that changes its own dataset while the record is stored.
#include "data/storage/test/error_of.h"
#include "data/storage/test/memds_sweepdataset.h"

#include "data/dataset/handlerdoor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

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

} // namespace

// X's filter, deciding on the record X's post is storing, turns the filter off (SetFiltered(false),
// which the mend leaves allowed). Whatever it hears, the record is stored once, the count is the rows
// shown, and a cached change is pending once.
TEST(Rev5StoreProbe, AFilterThatTurnsItselfOffWhileItsRecordIsStoredLeavesTheCountRight)
{
    enum class Road { Append, Insert, Edit, AppendRecord, InsertRecord };
    for (const Road road : {Road::Append, Road::Insert, Road::Edit, Road::AppendRecord, Road::InsertRecord})
        for (const bool cached : {false, true}) {
            SCOPED_TRACE("road " + std::to_string(int(road)) + (cached ? ", cached" : ""));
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
                    xs->SetFiltered(false);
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
                    if (road == Road::Insert)
                        ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
                    road == Road::Append ? x->Append() : x->Insert();
                    x->FieldByName(u"ID")->SetAsInteger(7);
                }
                x->FieldByName(u"NAME")->SetAsString(u"x");
                heard = ErrorOf<core::Exception>([&] { x->Post(); });
            }
            EXPECT_EQ(calls, 1);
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

// Y's AfterPost adds a record to X (Insert before ID 2, Append) or edits ID 2, and posts it; X's
// filter, deciding on that record once it is stored, frees Y. X's post ends as written: X browses the
// record posted, and the moves from it go to its neighbours as the store holds them.
TEST(Rev5StoreProbe, MovesFromARecordWhosePostEndedAsWrittenReachItsNeighbours)
{
    enum class Road { Insert, Append, Edit };
    for (const Road road : {Road::Insert, Road::Append, Road::Edit})
        for (const bool cached : {false, true}) {
            SCOPED_TRACE("road " + std::to_string(int(road)) + (cached ? ", cached" : ""));
            std::unique_ptr<TestDataSet> x(NewSweepDataSet([cached](TDataSet* d) {
                static_cast<TMemDataSet*>(d)->SetCachedUpdates(cached);
                d->Open();
            }));
            if (cached)
                x->CommitUpdates();
            TestDataSet* y = NewSweepDataSet([](TDataSet* d) { d->Open(); });
            int frees = 0;
            x->SetOnFilterRecord([&](TDataSet& d, bool& Accept) {
                Accept = true;
                if (d.FieldByName(u"NAME")->AsString() == u"x" && y) {
                    ++frees;
                    delete std::exchange(y, nullptr);
                }
            });
            x->SetFiltered(true);
            if (road != Road::Append)
                ASSERT_TRUE(x->Locate(u"ID", Variant(int32_t(2)), {}));
            TestDataSet* const xs = x.get();
            y->AfterPost = [xs, road](TDataSet&) {
                if (road == Road::Edit) {
                    xs->Edit();
                } else {
                    road == Road::Insert ? xs->Insert() : xs->Append();
                    xs->FieldByName(u"ID")->SetAsInteger(7);
                }
                xs->FieldByName(u"NAME")->SetAsString(u"x");
                xs->Post();
            };
            y->Edit();
            y->FieldByName(u"NAME")->SetAsString(u"y");
            const String heard = ErrorOf<core::Exception>([&] { y->Post(); });
            ASSERT_EQ(y, nullptr);
            EXPECT_EQ(frees, 1);
            ASSERT_EQ(int(x->State()), int(dsBrowse)) << core::ToUtf8(heard);
            // The order the store shows: 1, 7, 2, 3 (Insert); 1, 2, 3, 7 (Append); 1, 2, 3 (Edit).
            const int id = road == Road::Edit ? 2 : 7;
            const int place = road == Road::Insert ? 2 : road == Road::Append ? 4 : 2;
            const int next = road == Road::Insert ? 2 : road == Road::Append ? 0 : 3;  // 0: Eof
            const int prior = road == Road::Insert ? 1 : road == Road::Append ? 3 : 1;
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
            x->SetOnFilterRecord(nullptr);
            x->Close();
        }
}

// X's filter, deciding on the record X's post is storing, closes X and opens it again, then moves
// it: the store under way went with the close (the post ends there), and the dataset open now holds
// no record being stored, so its moves are not refused as the store's.
TEST(Rev5StoreProbe, AFilterThatReopensItsDataSetWhileItsRecordIsStoredMayMoveIt)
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
