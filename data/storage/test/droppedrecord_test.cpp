// A record the store drops (a delete, a revert, a cancel of the cache) while the dataset's buffers
// show it: until the records are read anew, a handler that runs meanwhile, or a caller after a
// handler raised, reads the record's values where the buffers hold them, not what the store freed.
#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"
#include "data/storage/test/error_of.h"
#include "data/storage/test/memds_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

const char16_t* const Long = u"the fourth, a text long enough to be kept apart";

// ID, MEMO and a calculated TWICE whose calculation raises on demand; three records saved, a fourth
// added (cached unless Cached is off) and shown; a link keeps Ring buffers.
struct DroppedRig : LinkedNotes {
    DroppedRig(int Ring, bool Cached)
    {
        AddField<TIntegerField>(dataSet, u"ID", fkData);
        AddField<TMemoField>(dataSet, u"MEMO", fkData);
        AddField<TIntegerField>(dataSet, u"TWICE", fkCalculated);
        Open(Ring, Cached);
        AddNote(dataSet, 4, Long);
        dataSet.OnCalcFields = [this](TDataSet& d) {
            if (raise)
                DatabaseError(u"The calculation failed");
            d.FieldByName(u"TWICE")->SetAsInteger(d.FieldByName(u"ID")->AsInteger() * 2);
        };
    }
    ~DroppedRig()
    {
        dataSet.OnCalcFields = nullptr;
        dataSet.SetOnFilterRecord(nullptr);
    }
    String Memo() { return dataSet.FieldByName(u"MEMO")->AsString(); }

    bool raise = false;
};

using Drop = std::pair<const char*, std::function<void(TestDataSet&)>>;
const Drop Drops[] = {
    {"Delete", [](TestDataSet& d) { d.Delete(); }},
    {"RevertRecord", [](TestDataSet& d) { d.RevertRecord(); }},
    {"CancelUpdates", [](TestDataSet& d) { d.CancelUpdates(); }},
};

} // namespace

// The filter handler the store runs as it numbers its records again after dropping the one shown
// reads that record's new value through the active buffer: it reads what the record held.
TEST(DroppedRecord, AHandlerOfTheRenumberingReadsWhatTheBufferShows)
{
    for (const Drop& d : Drops)
        for (const int ring : {1, 3}) {
            const auto& [name, drop] = d;
            SCOPED_TRACE(std::string(name) + ", ring " + std::to_string(ring));
            DroppedRig rig(ring, true);
            std::vector<String> heard;
            bool listening = false;
            rig.dataSet.SetOnFilterRecord([&](TDataSet&, bool& accept) {
                accept = true;
                if (listening)
                    heard.push_back(rig.dataSet.FieldByName(u"MEMO")->NewValue().AsString());
            });
            rig.dataSet.SetFiltered(true);
            rig.dataSet.Last();
            listening = true;
            drop(rig.dataSet);
            listening = false;
            EXPECT_EQ(heard, std::vector<String>(heard.size(), Long));
            // A revert and a cancel judge the records they show again by the answers kept.
            if (&d == &Drops[0]) {
                EXPECT_FALSE(heard.empty());
            }
            EXPECT_EQ(rig.dataSet.RecordCount(), 3);
        }
}

// A calculation that raises after the drop fails the call. Raised in the store's renumbering (which
// the filter needs it for), it comes before the buffers are read anew: the delete's error handler
// reads the values the record held. The records are read anew all the same, and the calculation
// raising there too, the dataset shows no record rather than one the store no longer holds.
TEST(DroppedRecord, ACallFailedAfterTheDropLeavesItsValuesReadable)
{
    struct Case {
        const char* name;
        bool cached;
        bool filtered;
        std::function<void(TestDataSet&)> drop;
    };
    std::vector<Case> cases;
    for (const auto& [name, drop] : Drops)
        cases.push_back({name, true, true, drop});
    cases.push_back({"Delete without the cache", false, false, Drops[0].second});
    for (const Case& c : cases)
        for (const int ring : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", ring " + std::to_string(ring));
            DroppedRig rig(ring, c.cached);
            if (c.filtered) {
                rig.dataSet.SetOnFilterRecord([](TDataSet&, bool& accept) { accept = true; });
                rig.dataSet.SetFiltered(true);
            }
            rig.dataSet.Last();
            std::vector<String> heard;
            rig.dataSet.OnDeleteError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
                heard.push_back(rig.Memo());
                action = daFail;
            };
            rig.raise = true;
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { c.drop(rig.dataSet); }), u"The calculation failed");
            rig.raise = false;
            rig.dataSet.OnDeleteError = nullptr;
            EXPECT_EQ(heard, std::vector<String>(heard.size(), Long));
            EXPECT_TRUE(rig.dataSet.IsEmpty());
            EXPECT_EQ(rig.Memo(), u"");
            // Read anew, the records are the store's.
            rig.dataSet.First();
            EXPECT_EQ(rig.dataSet.RecordCount(), 3);
        }
}

// An insert cancelled whose re-read fails (its calculation raises) shows no record until the records
// are read anew, rather than the record that was never stored; what it held goes back.
TEST(DroppedRecord, AnInsertCancelledWhoseReReadFailsShowsNoRecordUntilReadAnew)
{
    for (const bool cached : {false, true})
        for (const int ring : {1, 3}) {
            SCOPED_TRACE(std::string(cached ? "cached" : "not cached") + ", ring " + std::to_string(ring));
            DroppedRig rig(ring, cached);
            rig.dataSet.First();
            rig.dataSet.Insert();
            rig.dataSet.FieldByName(u"ID")->SetAsInteger(9);
            rig.dataSet.FieldByName(u"MEMO")->SetAsString(Long);
            rig.raise = true;
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { rig.dataSet.Cancel(); }), u"The calculation failed");
            rig.raise = false;
            EXPECT_TRUE(rig.dataSet.IsEmpty());
            EXPECT_EQ(rig.Memo(), u"");
            rig.dataSet.First();
            EXPECT_EQ(rig.Memo(), u"m1");
            EXPECT_EQ(rig.dataSet.RecordCount(), 4);
        }
}

// The references the buffers took to a dropped record's values go back when the records are read
// anew, when the store is read again (a refresh), or when the dataset closes: the leak check of the
// host build watches that none is left.
TEST(DroppedRecord, TheValuesKeptGoBackWhateverEndsTheirShowing)
{
    const std::pair<const char*, std::function<void(TestDataSet&)>> ends[] = {
        {"a move", [](TestDataSet& d) { d.First(); }},
        {"a refresh", [](TestDataSet& d) { d.Refresh(); }},
        {"a close", [](TestDataSet& d) { d.Close(); }},
    };
    for (const auto& [name, end] : ends)
        for (const bool cached : {false, true})
            for (const int ring : {1, 3}) {
                SCOPED_TRACE(std::string(name) + (cached ? ", cached" : "") + ", ring " + std::to_string(ring));
                DroppedRig rig(ring, cached);
                rig.dataSet.Last();
                rig.dataSet.Delete();
                end(rig.dataSet);
                EXPECT_EQ(rig.dataSet.Active(), std::string(name) != "a close");
            }
}

// A revert of a record being added (or edited) cancels it first: the cancel reads the buffer's own
// text and gives it back (before: the revert freed it first, and the cancel failed on the empty slot,
// leaving its copy of the buffer behind). The record shown then, the fourth (a cached insertion), is
// reverted in turn, which only a dataset that caches its changes does.
TEST(DroppedRecord, ARevertOfARecordInItsAddOrEditCancelsIt)
{
    for (const bool cached : {false, true})
        for (const bool adding : {true, false}) {
            SCOPED_TRACE(std::string(cached ? "cached" : "not cached") + (adding ? ", an add" : ", an edit"));
            DroppedRig rig(1, cached);
            if (adding)
                rig.dataSet.Append();
            else
                rig.dataSet.Edit();
            rig.dataSet.FieldByName(u"MEMO")->SetAsString(u"typed");
            const String heard = ErrorOf<EDatabaseError>([&] { rig.dataSet.RevertRecord(); });
            EXPECT_EQ(heard, cached ? u"no exception" : u"Not in cached update mode") << core::ToUtf8(heard);
            EXPECT_EQ(rig.dataSet.State(), dsBrowse);
            EXPECT_EQ(rig.Memo(), cached ? u"m3" : Long);
            EXPECT_EQ(rig.dataSet.RecordCount(), cached ? 3 : 4);
        }
}
