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

