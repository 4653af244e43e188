// A text field's stream kept open while the dataset moves on: it reads only the record its buffer
// held as it opened, and writes only into that record while an edit holds it.
#include "data/storage/test/error_of.h"
#include "data/storage/test/memds_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

// The three notes, shown from the first; a link keeps Ring buffers of them. With Cached, the dataset
// caches its changes.
struct ThreeNotes : LinkedNotes {
    explicit ThreeNotes(int Ring, bool Cached = false)
    {
        Open(Ring, Cached);
        dataSet.First();
    }

    TBlobField* Memo() { return static_cast<TBlobField*>(dataSet.FieldByName(u"MEMO")); }
    // What the record Id holds in the store.
    String MemoOf(int Id)
    {
        const int at = dataSet.RecNo();
        dataSet.SetRecNo(Id);
        String memo = Memo()->AsString();
        dataSet.SetRecNo(at);
        return memo;
    }
};

// Everything the stream reads from its position on, and the size it tells.
std::string ReadAll(core::Stream& Stream)
{
    std::string read(16, '\0');
    read.resize(size_t(Stream.Read(read.data(), int64_t(read.size()))));
    return read + "/" + std::to_string(Stream.Size());
}

} // namespace

// A stream opened to read on the first record writes only once an edit holds that record's buffer,
// and then belongs to that edit; an edit of another record, or of the first read again into another
// buffer, refuses it, and neither record changes.
TEST(TextFieldReadStream, WritesOnlyIntoItsOwnRecordWhileAnEditHoldsIt)
{
    struct Case {
        const char* name;
        int ring;
        std::function<void(TDataSet&)> move;  // after the stream opened, before the edit
        bool writes;
    };
    const Case cases[] = {
        {"its record", 1, [](TDataSet&) {}, true},
        {"two records on", 1, [](TDataSet& d) { d.Next(), d.Next(); }, false},
        {"the next record, its own still in the ring", 3, [](TDataSet& d) { d.Next(); }, false},
        {"back on its record, still in the ring", 3, [](TDataSet& d) { d.Next(), d.Prior(); }, true},
        {"back on its record, read again", 1, [](TDataSet& d) { d.Next(), d.Prior(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeNotes notes(c.ring);
        auto stream = notes.dataSet.CreateBlobStream(notes.Memo(), bmRead);
        c.move(notes.dataSet);
        const int editing = notes.dataSet.RecNo();
        notes.dataSet.Edit();
        const String heard = ErrorOf<EDatabaseError>([&] { stream->WriteBuffer("w", 1); });
        EXPECT_EQ(heard, c.writes ? u"no exception" : u"Dataset not in edit or insert mode");
        notes.dataSet.Post();
        // Joined to the edit, the stream ended with it.
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { stream->WriteBuffer("x", 1); }), u"Dataset not in edit or insert mode");
        stream.reset();
        EXPECT_EQ(notes.MemoOf(1), c.writes ? u"w1" : u"m1");
        if (editing != 1) {
            EXPECT_EQ(notes.MemoOf(editing), u"m" + core::IntToStr(editing));
        }
    }
}

// A stream opened to read on a record, after a call that leaves that record's buffer to another
// record, moves it or frees it: it reads nothing, and its size is 0 (the sanitizers watch that
// nothing freed is read). A move within the ring leaves it reading its record.
TEST(TextFieldReadStream, AStreamWhoseRecordTheBufferNoLongerHoldsReadsNothing)
{
    struct Case {
        const char* name;
        int ring;
        int at;  // the record the stream opens on
        std::function<void(ThreeNotes&)> call;
        bool reads;  // its record
    };
    const Case cases[] = {
        {"nothing", 1, 1, [](ThreeNotes&) {}, true},
        {"a move within the ring", 3, 1, [](ThreeNotes& n) { n.dataSet.Next(); }, true},
        {"a move two on", 1, 1, [](ThreeNotes& n) { n.dataSet.Next(), n.dataSet.Next(); }, false},
        {"a move back and forth", 1, 1, [](ThreeNotes& n) { n.dataSet.Next(), n.dataSet.Prior(); }, false},
        {"its record deleted", 3, 2, [](ThreeNotes& n) { n.dataSet.Delete(); }, false},
        {"the ring shrunk", 3, 2, [](ThreeNotes& n) { n.dataSet.Last(), n.link.SetBufferCount(1); }, false},
        {"the ring grown", 1, 1, [](ThreeNotes& n) { n.link.SetBufferCount(3); }, false},
        {"an insert cancelled", 3, 1, [](ThreeNotes& n) { n.dataSet.Insert(), n.dataSet.Cancel(); }, false},
        {"an append cancelled", 1, 1, [](ThreeNotes& n) { n.dataSet.Append(), n.dataSet.Cancel(); }, false},
        {"the records read again", 1, 1, [](ThreeNotes& n) { n.dataSet.Refresh(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeNotes notes(c.ring);
        notes.dataSet.SetRecNo(c.at);
        auto stream = notes.dataSet.CreateBlobStream(notes.Memo(), bmRead);
        c.call(notes);
        EXPECT_EQ(ReadAll(*stream), c.reads ? "m" + std::to_string(c.at) + "/2" : "/0");
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { stream->WriteBuffer("w", 1); }), u"Dataset not in edit or insert mode");
    }
}

// A stream on a cached insertion that the store then drops (its delete, its revert, a cancel of the
// cache, with edits cached after it): the filter handler, which the store runs as it numbers its
// records again before they are shown anew, reads nothing through it, nor does anyone after.
TEST(TextFieldReadStream, AStreamOnARecordTheStoreDropsReadsNothingInTheHandlersThatFollow)
{
    const std::pair<const char*, std::function<void(TDataSet&)>> drops[] = {
        {"Delete", [](TDataSet& d) { d.Delete(); }},
        {"RevertRecord", [](TDataSet& d) { static_cast<TMemDataSet&>(d).RevertRecord(); }},
        {"CancelUpdates", [](TDataSet& d) { static_cast<TMemDataSet&>(d).CancelUpdates(); }},
    };
    for (const auto& [name, drop] : drops)
        for (const int ring : {1, 3}) {
            SCOPED_TRACE(std::string(name) + ", ring " + std::to_string(ring));
            ThreeNotes notes(ring, true);
            TDataSet& d = notes.dataSet;
            AddNote(notes.dataSet, 4, u"m4");
            for (int id : {1, 2, 3}) {
                d.SetRecNo(id);
                d.Edit();
                d.FieldByName(u"MEMO")->SetAsString(u"e" + core::IntToStr(id));
                d.Post();
            }
            std::unique_ptr<core::Stream> stream;
            std::vector<std::string> heard;
            d.SetOnFilterRecord([&](TDataSet&, bool& accept) {
                accept = true;
                if (stream) {
                    stream->Seek(0, core::soBeginning);
                    heard.push_back(ReadAll(*stream));
                }
            });
            d.SetFiltered(true);
            d.Last();
            stream = d.CreateBlobStream(notes.Memo(), bmRead);
            ASSERT_EQ(ReadAll(*stream), "m4/2");
            heard.clear();
            drop(d);
            EXPECT_EQ(heard, std::vector<std::string>(heard.size(), "/0"));
            EXPECT_EQ(ReadAll(*stream), "/0");
            d.SetOnFilterRecord(nullptr);
        }
}

// A stream opened while the dataset lends a buffer for a state (here a read of old values, during a
// deferred post too) reads that buffer only while the lending lasts: once the state is left, entered
// again, or its buffer freed, it reads nothing.
TEST(TextFieldReadStream, AStreamOnALentBufferReadsNothingOnceTheLendingEnded)
{
    struct Case {
        const char* name;
        bool deferred;
        std::function<void(ThreeNotes&)> after;  // once the stream opened, the state still entered
        const char* read;
    };
    const auto leave = [](ThreeNotes& n) { n.dataSet.LeaveTempState(dsEdit); };
    const Case cases[] = {
        {"still lent", false, [](ThreeNotes&) {}, "m1/2"},
        {"the state left", false, leave, "/0"},
        {"the state entered again", false,
         [&](ThreeNotes& n) {
             leave(n);
             n.dataSet.EnterTempState(dsOldValue);
         },
         "/0"},
        {"the deferred post's old record, still lent", true, [](ThreeNotes&) {}, "m1/2"},
        {"the deferred post's old record, posted", true,
         [&](ThreeNotes& n) {
             leave(n);
             n.dataSet.Post();
         },
         "/0"},
        {"the deferred post's old record, posted and deferred again", true,
         [&](ThreeNotes& n) {
             leave(n);
             n.dataSet.Post();
             n.dataSet.Edit();
             n.dataSet.FieldByName(u"MEMO")->SetAsString(u"again");
             n.dataSet.DeferredPost();
             n.dataSet.EnterTempState(dsOldValue);
         },
         "/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeNotes notes(1);
        notes.dataSet.Edit();
        notes.dataSet.FieldByName(u"MEMO")->SetAsString(u"new");
        if (c.deferred)
            notes.dataSet.DeferredPost();
        notes.dataSet.EnterTempState(dsOldValue);
        auto stream = notes.dataSet.CreateBlobStream(notes.Memo(), bmRead);
        c.after(notes);
        EXPECT_EQ(ReadAll(*stream), c.read);
        stream.reset();
        if (notes.dataSet.State() == dsOldValue)
            notes.dataSet.LeaveTempState(dsEdit);
        if (notes.dataSet.State() == dsEdit)
            notes.dataSet.Cancel();
    }
}

// A stream opened on the new value of an edit's record (outside an apply, the edit's own buffer)
// writes into that edit, and as it closes after the state was left marks the field written.
TEST(TextFieldReadStream, AStreamOnTheNewValueOfAnEditWritesIntoThatEdit)
{
    ThreeNotes notes(1);
    notes.dataSet.Edit();
    notes.dataSet.EnterTempState(dsNewValue);
    auto stream = notes.dataSet.CreateBlobStream(notes.Memo(), bmReadWrite);
    stream->WriteBuffer("zz", 2);
    notes.dataSet.LeaveTempState(dsEdit);
    stream->Seek(0, core::soBeginning);
    EXPECT_EQ(ReadAll(*stream), "zz/2");
    stream.reset();
    EXPECT_TRUE(notes.Memo()->Modified());
    notes.dataSet.Post();
    EXPECT_EQ(notes.MemoOf(1), u"zz");
}

// A stream opened by a handler of an apply on the change it sends (the record the dataset shows
// then): once the walk sends the next change, or ends, it reads nothing.
TEST(TextFieldReadStream, AStreamOnTheChangeAnApplySendsReadsNothingOnceThatChangeIsSent)
{
    ThreeNotes notes(1, true);
    for (int id : {1, 2}) {
        notes.dataSet.SetRecNo(id);
        notes.dataSet.Edit();
        notes.dataSet.FieldByName(u"MEMO")->SetAsString(u"c" + core::IntToStr(id));
        notes.dataSet.Post();
    }
    std::unique_ptr<core::Stream> stream;
    std::vector<std::string> heard;
    notes.dataSet.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& action) {
        if (stream)
            heard.push_back(ReadAll(*stream));
        stream = notes.dataSet.CreateBlobStream(notes.Memo(), bmRead);
        heard.push_back(ReadAll(*stream));
        action = uaApplied;
    };
    notes.dataSet.ApplyUpdates();
    notes.dataSet.OnUpdateRecord = nullptr;
    heard.push_back(ReadAll(*stream));
    EXPECT_EQ(heard, (std::vector<std::string>{"c1/2", "/0", "c2/2", "/0"}));
    notes.dataSet.CommitUpdates();
}
