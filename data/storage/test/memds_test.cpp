/*
 * Exercises the in-memory dataset through its public calls: editing and posting, blob streams,
 * calculated fields, sorting and searching, preparation, the updater and the XML export. A typical
 * test builds a dataset from a list of columns, opens it, fills it with Append, field writes and
 * Post, then moves about and reads the fields back. The dataset's `log` counts the appends,
 * updates and deletes carried out, so a test can tell an insert from an update as well as compare
 * values. ErrorOf turns an expected exception into its message, or into "no exception" when the
 * call returns. Rows live only while a dataset is open, so a test that closes and opens again must
 * fill it again.
 */
#include "data/storage/test/memds_fixture.h"

#include "data/storage/test/error_of.h"

#include "data/dataset/datasource.h"
#include "data/dataset/test/addfield.h"

#include "core/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <map>
#include <numeric>

using namespace data;
using namespace data::test;

namespace {

// The columns shared by much of the file. After the name and type come the size in bytes, the
// length, then the required and read-only flags. Tests lean on the details: ID is required, so a
// post without it raises; CODE and RO_MEMO are read-only; descriptors are numbered from 1 in this
// order, which makes MEMO number 5. A new column belongs at the end, and the counts of 6 need
// changing with it.
std::vector<Column> People()
{
    // A string column is one byte larger than its length: NAME takes 21 bytes for 20 characters,
    // and the field made from it reports a Size of 20.
    return {
        {u"ID", dtInt32, 4, 0, true},
        {u"NAME", dtString, 21, 20},
        {u"NOTE", dtExtString, 8, 40},
        {u"CODE", dtInt32, 4, 0, false, true},
        {u"MEMO", dtMemo, 8},
        {u"RO_MEMO", dtMemo, 8, 0, false, true},
    };
}

// Appends one record and posts it, so the dataset must be open and must have fields called ID and
// NAME. It ends in browse state on the new record, with every other data field left null. Tests
// that go on to call Edit straight away rely on that position.
void AddPerson(TMemDataSet& dataSet, int id, const char16_t* name)
{
    dataSet.Append();
    dataSet.FieldByName(u"ID")->SetAsInteger(id);
    dataSet.FieldByName(u"NAME")->SetAsString(name);
    dataSet.Post();
}

// One record per value, in order: ID numbered from 1, V the value.
template <class Values>
void AppendValues(TMemDataSet& dataSet, const Values& values)
{
    // A value of another type in the caller's list is not converted silently into something else:
    // the elements are taken as variants, Null among them, and handed to V as they are.
    for (const core::Variant& v : values) {
        dataSet.Append();
        // The pending record is not counted until it is posted, so the first one gets 0 + 1 = 1
        // and the third 2 + 1 = 3. The tests name the rows they expect by these numbers, so the
        // order of the values matters.
        dataSet.FieldByName(u"ID")->SetAsInteger(dataSet.RecordCount() + 1);
        dataSet.FieldByName(u"V")->SetAsVariant(v);
        dataSet.Post();
    }
}

// Returns everything written to the stream, decoded from UTF-8, wherever the writer left the
// position.
String Text(core::Stream& stream)
{
    // Writing leaves the position at the end of the stream, and a read from there would give an
    // empty text.
    stream.SetPosition(0);
    const std::string bytes = stream.ReadToEnd();
    return core::FromUtf8(bytes);
}

} // namespace

// Checks the mapping in both directions. Several storage types share one field type, so going
// there and back may land on another code: dtInt8 becomes ftSmallint, which returns as dtInt16,
// and dtUInt32 becomes ftLargeint, which returns as dtInt64.
TEST(DataTypesMap, TablesAndRoundTrips)
{
    TDataTypesMap map;
    struct Case {
        uint16_t code;
        TFieldType type;
        int back;  // the code the field type maps to
    } cases[] = {
        {dtString, ftString, dtString},       {dtExtString, ftString, dtString},  {dtInt8, ftSmallint, dtInt16},
        {dtInt32, ftInteger, dtInt32},        {dtUInt32, ftLargeint, dtInt64},    {dtInt64, ftLargeint, dtInt64},
        {dtDateTime, ftDateTime, dtDateTime}, {dtVarBytes, ftVarBytes, dtVarBytes}, {dtExtVarBytes, ftVarBytes, dtVarBytes},
        {dtWideString, ftWideString, dtWideString}, {dtBCD, ftBCD, dtBCD},      {dtFMTBCD, ftFMTBcd, dtFMTBCD},
        {dtWideMemo, ftWideMemo, dtWideMemo}, {dtCursor, ftCursor, dtCursor},   {dtUnknown, ftUnknown, dtUnknown},
    };
    for (const Case& c : cases) {
        // The code is streamed into the message because the loop runs over a table: without it a
        // failure would not tell which row was wrong.
        EXPECT_EQ(map.GetFieldType(c.code), c.type) << c.code;
        EXPECT_EQ(map.GetDataType(c.type), c.back) << c.code;
    }
    // Auto-increment does not survive the round trip.
    EXPECT_EQ(map.GetDataType(ftAutoInc), dtInt32);
    EXPECT_EQ(map.GetFieldType(dtInt32), ftInteger);
    // These two field types lead to codes that the table above never gets back, since dtUInt32 and
    // dtInt8 themselves map to wider field types.
    EXPECT_EQ(map.GetDataType(ftLongWord), dtUInt32);
    EXPECT_EQ(map.GetDataType(ftShortint), dtInt8);
    // The two directions treat the unmapped differently: a field type without a storage type gives
    // dtUnknown, while a storage code without a field type raises, as the loop below checks.
    EXPECT_EQ(map.GetDataType(ftGraphic), dtUnknown);
    // Calling rfind with position 0 only looks for a match at the very start, so a result of 0
    // means that the message begins with this text, whatever follows it.
    for (uint16_t unknown : {uint16_t(dtSQLTimeStamp), uint16_t(33)})
        EXPECT_EQ(ErrorOf<core::EAssertionFailed>([&] { map.GetFieldType(unknown); }).rfind(u"Unknown data type", 0), 0u);
}

// Follows one dataset through its whole life: closed, empty, three appends, an edit, a delete, a
// bookmark, a refused post and the close. The steps build on each other, so a changed record count
// or position shifts what the later lines expect.
TEST(MemDataSet, OpensEditsAndReadsBackThroughTheFields)
{
    TestDataSet dataSet(People());
    EXPECT_EQ(dataSet.RecordCount(), 0);  // closed
    dataSet.Open();
    // Record numbers start at 1, which leaves 0 to mean that there is no current record.
    EXPECT_EQ(dataSet.RecNo(), 0);  // empty
    EXPECT_EQ(dataSet.RecordCount(), 0);
    ASSERT_EQ(dataSet.FieldCount(), 6);
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->Size(), 20);
    // The flags of a column reach the field definitions, from which a required or read-only field
    // is recognised.
    EXPECT_TRUE(dataSet.FieldDefs().Find(u"ID")->Required());
    EXPECT_TRUE(dataSet.FieldDefs().Find(u"CODE")->ReadOnly());

    AddPerson(dataSet, 1, u"Ann");
    AddPerson(dataSet, 2, u"Bob");
    dataSet.Append();
    dataSet.FieldByName(u"ID")->SetAsInteger(3);
    dataSet.FieldByName(u"NOTE")->SetAsString(u"by reference");
    dataSet.Post();
    EXPECT_EQ(dataSet.log.appends, 3);
    EXPECT_EQ(dataSet.RecordCount(), 3);
    // A post leaves the dataset on the record it stored, here the third and last.
    EXPECT_EQ(dataSet.RecNo(), 3);

    dataSet.First();
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->AsString(), u"Ann");
    // Ann was added without a note, and the null must not pick up the text that the third record
    // holds in the same column.
    EXPECT_TRUE(dataSet.FieldByName(u"NOTE")->IsNull());
    dataSet.Next();
    dataSet.Edit();
    dataSet.FieldByName(u"NAME")->SetAsString(u"Bobby");
    dataSet.Post();
    // Only the post of an edited record counts as an update; the three appends before it left this
    // counter at zero.
    EXPECT_EQ(dataSet.log.updates, 1);
    dataSet.Last();
    EXPECT_EQ(dataSet.FieldByName(u"NOTE")->AsString(), u"by reference");
    // The edit is read back after moving away and returning, so the value comes from the store and
    // not from the buffer it was typed into.
    dataSet.SetRecNo(2);
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->AsString(), u"Bobby");
    dataSet.Delete();
    EXPECT_EQ(dataSet.log.deletes, 1);
    EXPECT_EQ(dataSet.RecordCount(), 2);

    // Required fields, and a bookmark across moves.
    dataSet.First();
    const TBookmark first = dataSet.GetBookmark();
    dataSet.Last();
    EXPECT_TRUE(dataSet.BookmarkValid(first));
    // Bookmarks compare by the position of their records: the first record against the last gives
    // a negative number.
    EXPECT_LT(dataSet.CompareBookmarks(first, dataSet.GetBookmark()), 0);
    dataSet.GotoBookmark(first);
    EXPECT_EQ(dataSet.FieldByName(u"ID")->AsInteger(), 1);
    dataSet.Append();
    // The required check comes before the record is stored, and the failed post leaves the dataset
    // in insert state. Hence the Cancel that follows.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.Post(); }), u"Field 'ID' must have a value");
    dataSet.Cancel();
    dataSet.Close();
    EXPECT_EQ(dataSet.RecordCount(), 0);
}

// The state decides whether a field may be written: browsing refuses every write tried here, an
// edit refuses the read-only CODE, and the key state lets even CODE through.
TEST(MemDataSet, FieldWritesByState)
{
    TestDataSet dataSet(People());
    dataSet.Open();
    AddPerson(dataSet, 1, u"Ann");
    TField* name = dataSet.FieldByName(u"NAME");
    TField* code = dataSet.FieldByName(u"CODE");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { name->SetAsString(u"x"); }), u"Dataset not in edit or insert mode");
    dataSet.Edit();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { code->SetAsInteger(5); }), u"Field 'CODE' cannot be modified");
    dataSet.Cancel();
    // A key edit may write read-only fields.
    const TDataSetState saved = dataSet.EnterTempState(dsSetKey);
    // ErrorOf answers "no exception" when the call returns normally, so this line expects the
    // write to succeed.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { code->SetAsInteger(5); }), u"no exception");
    // Puts back the state that EnterTempState returned; the two calls belong together, or the
    // dataset would stay in the key state.
    dataSet.LeaveTempState(saved);
}

// Covers what a record remembers while it is being edited, an insert broken off by its own
// handler, and a post that stores the record without leaving insert state.
TEST(MemDataSet, OldValuesNewRecordErrorsAndDeferredPost)
{
    TestDataSet dataSet(People());
    dataSet.Open();
    AddPerson(dataSet, 1, u"Ann");

    dataSet.Edit();
    dataSet.FieldByName(u"NAME")->SetAsString(u"Anne");
    // During an edit the old value is the stored one, even after the field has been written: Ann
    // beside the new Anne.
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->OldValue().AsString(), u"Ann");
    dataSet.Cancel();
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->AsString(), u"Ann");

    dataSet.Append();
    // A new record has no stored version, so its old value is null.
    EXPECT_TRUE(dataSet.FieldByName(u"NAME")->OldValue().IsNull());
    dataSet.Cancel();

    dataSet.OnNewRecord = [](TDataSet&) { throw EDatabaseError(u"no new records"); };
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.Append(); }), u"no new records");
    // An exception from OnNewRecord undoes the insert whole: the dataset is browsing again and
    // still has its one record.
    EXPECT_EQ(dataSet.State(), dsBrowse);
    EXPECT_EQ(dataSet.RecordCount(), 1);
    // Left in place, the handler would break off the Append of the deferred post below as well.
    dataSet.OnNewRecord = nullptr;

    // A deferred post inserts once; the post that follows updates the record it made.
    dataSet.log = {};
    dataSet.Append();
    dataSet.FieldByName(u"ID")->SetAsInteger(2);
    dataSet.FieldByName(u"NAME")->SetAsString(u"Cid");
    dataSet.DeferredPost();
    EXPECT_EQ(dataSet.log.appends, 1);
    // The record is already in the store, yet the dataset still counts as inserting.
    // InDeferredPost is what tells the two situations apart, and the final post goes by it.
    EXPECT_EQ(dataSet.State(), dsInsert);
    EXPECT_TRUE(dataSet.InDeferredPost());
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->OldValue().AsString(), u"Cid");  // the deferred copy
    dataSet.FieldByName(u"NAME")->SetAsString(u"Cyd");
    dataSet.Post();
    // The count stays at 1: a second append here would mean that the record had been stored twice.
    EXPECT_EQ(dataSet.log.appends, 1);
    EXPECT_EQ(dataSet.log.updates, 1);
    EXPECT_FALSE(dataSet.InDeferredPost());
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->AsString(), u"Cyd");
}

// Default expressions are filled in when a record is appended. The outer quotes are dropped and a
// doubled quote inside them becomes a single one, so 'O''Neil' gives O'Neil, while the unquoted 7
// is read as a number.
TEST(MemDataSet, DefaultValuesAreDequoted)
{
    TestDataSet dataSet(People());
    dataSet.Open();
    dataSet.FieldByName(u"NAME")->SetDefaultExpression(u"'O''Neil'");
    dataSet.FieldByName(u"ID")->SetDefaultExpression(u"7");
    dataSet.Append();
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->AsString(), u"O'Neil");
    EXPECT_EQ(dataSet.FieldByName(u"ID")->AsInteger(), 7);
    dataSet.Cancel();
}

// A record added with its values hands its memo to the store: the next fetch into the buffer and
// the close free only what the buffer still owns.
TEST(MemDataSet, ARecordAddedWithItsValuesKeepsItsMemo)
{
    for (bool append : {true, false}) {
        SCOPED_TRACE(append ? "AppendRecord" : "InsertRecord");
        TestDataSet dataSet(People());
        dataSet.Open();
        AddPerson(dataSet, 1, u"Ann");
        // The values go to the fields by position: 2 to ID, Bob to NAME, nothing to NOTE and CODE,
        // and the text to MEMO. RO_MEMO lies past the end of the list and gets no value. Leaving
        // CODE empty matters, since it is read-only.
        const std::vector<Variant> values{Variant(int32_t(2)), Variant(u"Bob"), Variant(), Variant(), Variant(u"a memo")};
        if (append)
            dataSet.AppendRecord(values);
        else
            dataSet.InsertRecord(values);
        // Moving to the first record makes the dataset fetch into its buffers again, after the
        // memo has passed to the store. A memo owned twice would be freed here and then read
        // below.
        dataSet.First();
        // The record is found by its key because AppendRecord and InsertRecord need not put it in
        // the same place.
        ASSERT_TRUE(dataSet.Locate(u"ID", Variant(int32_t(2)), {}));
        EXPECT_EQ(dataSet.FieldByName(u"MEMO")->AsString(), u"a memo");
        dataSet.Close();
    }
}

// ClearFields of an edited record with a memo: a cancel brings the memo back, a post saves it
// cleared, and neither leaves a blob behind (the sanitizers of the host build watch that).
TEST(MemDataSet, FieldsClearedInAnEditAreCancelledOrPostedWhole)
{
    for (bool post : {false, true}) {
        SCOPED_TRACE(post ? "posted" : "cancelled");
        TestDataSet dataSet(People());
        dataSet.Open();
        dataSet.AppendRecord({Variant(int32_t(1)), Variant(u"Ann"), Variant(), Variant(), Variant(u"a memo")});
        dataSet.Edit();
        dataSet.ClearFields();
        EXPECT_TRUE(dataSet.FieldByName(u"MEMO")->IsNull());
        // ClearFields emptied ID too, and ID is required: without a new value the post would raise
        // before it reached the memo. The cancelled round does the same so that both take one path
        // up to the last call.
        dataSet.FieldByName(u"ID")->SetAsInteger(1);
        if (post)
            dataSet.Post();
        else
            dataSet.Cancel();
        dataSet.First();
        // A null field reads as an empty text, so the posted round expects empty strings where the
        // cancelled one gets the old values back.
        EXPECT_EQ(dataSet.FieldByName(u"MEMO")->AsString(), post ? u"" : u"a memo");
        EXPECT_EQ(dataSet.FieldByName(u"NAME")->AsString(), post ? u"" : u"Ann");
        dataSet.Close();
    }
}

// Takes one memo through the three stream modes. bmRead works in any state, bmWrite starts from
// nothing and bmReadWrite from the present content, and both writing modes need an edit. What is
// written belongs to the edit until Post or Cancel decides about it.
TEST(BlobStream, ModesChecksCancelAndPost)
{
    TestDataSet dataSet(People());
    dataSet.Open();
    AddPerson(dataSet, 1, u"Ann");
    // The cast holds because a memo column is given a blob field, the type that CreateBlobStream
    // and Modified need.
    auto* memo = static_cast<TBlobField*>(dataSet.FieldByName(u"MEMO"));
    auto* readOnly = static_cast<TBlobField*>(dataSet.FieldByName(u"RO_MEMO"));

    dataSet.Edit();
    {
        // The braces end the stream before the field is looked at; the same goes for each writing
        // stream below.
        auto stream = dataSet.CreateBlobStream(memo, bmWrite);
        stream->WriteBuffer("first", 5);
    }
    EXPECT_TRUE(memo->Modified());
    dataSet.Post();
    EXPECT_FALSE(memo->Modified());  // the post ended the edit, and the field's mark with it
    EXPECT_EQ(memo->AsString(), u"first");

    // Browsing: a read stream on a read-only blob opens; a write stream raises.
    {
        auto stream = dataSet.CreateBlobStream(readOnly, bmRead);
        // A blob that was never written opens as an empty stream instead of raising.
        EXPECT_EQ(stream->Size(), 0);
        auto reader = dataSet.CreateBlobStream(memo, bmRead);
        EXPECT_EQ(reader->Seek(10, core::soBeginning), 10);  // not clamped
        char byte;
        // Past the end there is nothing to read: the call reports 0 bytes and does not raise.
        EXPECT_EQ(reader->Read(&byte, 1), 0);
        EXPECT_THROW(reader->Seek(-11, core::soCurrent), core::EStreamError);  // but never before the start
        // Counted from the end, 5 - 1 = 4, whatever position the refused seek left behind. Byte 4
        // of "first" is the "t" read next.
        EXPECT_EQ(reader->Seek(-1, core::soEnd), 4);
        EXPECT_EQ(reader->Read(&byte, 1), 1);
        EXPECT_EQ(byte, 't');
    }
    // The read-only check comes before the state check. Both would fail here, as the dataset is
    // browsing, and the message names the field; the writable memo below gets the message about
    // the state.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.CreateBlobStream(readOnly, bmWrite); }),
              u"Field 'RO_MEMO' cannot be modified");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.CreateBlobStream(memo, bmWrite); }),
              u"Dataset not in edit or insert mode");

    // bmReadWrite keeps the content, bmWrite empties it; a cancel brings the old content back.
    dataSet.Edit();
    {
        auto stream = dataSet.CreateBlobStream(memo, bmReadWrite);
        EXPECT_EQ(stream->Size(), 5);
        // Without this seek the write would start at position 0 and replace "first" instead of
        // following it.
        stream->Seek(0, core::soEnd);
        stream->WriteBuffer("+more", 5);
    }
    EXPECT_EQ(memo->AsString(), u"first+more");
    {
        auto stream = dataSet.CreateBlobStream(memo, bmWrite);
        // The emptying shows in the result: "second" written over the ten bytes of "first+more"
        // without it would read "secondmore".
        EXPECT_EQ(stream->Size(), 0);
        stream->WriteBuffer("second", 6);
    }
    EXPECT_EQ(memo->AsString(), u"second");
    dataSet.Cancel();
    // The cancel goes back past both streams to the last posted content, not just to the one
    // before the last write.
    EXPECT_EQ(memo->AsString(), u"first");
    EXPECT_FALSE(memo->Modified());  // nor does the cancelled edit's mark outlive it
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.CreateBlobStream(memo, bmWrite); }),
              u"Dataset not in edit or insert mode");
}

// A detail dataset returns to its first record when its parent has moved to another one and stays
// put when the parent has not. It tells by comparing the parent's bookmark with the one it saw
// last, and two records whose bookmarks have equal byte sums must still count as different.
TEST(MemDataSet, ParentScrollComparesWholeBookmarks)
{
    TestDataSet parent(People());
    TestDataSet detail(People());
    parent.Open();
    detail.Open();
    for (int i = 1; i <= 300; ++i)
        AddPerson(parent, i, u"p");
    for (int i = 1; i <= 3; ++i)
        AddPerson(detail, i, u"d");
    // The link is made after both are filled, so the appends to the parent do not move the detail.
    detail.SetParentDataSet(&parent);

    // Two parent records whose bookmarks add up to the same byte sum.
    std::map<int, int> bySum;
    // Record numbers start at 1, so 0 can stand for "no pair yet", and the loop ends as soon as
    // `second` is set. By then Next has already moved the parent past the pair, which is why the
    // records are chosen again by number below.
    int first = 0, second = 0;
    for (parent.First(); !parent.Eof() && !second; parent.Next()) {
        const TBookmark mark = parent.GetBookmark();
        const int sum = std::accumulate(mark.begin(), mark.end(), 0);
        // Each sum remembers the first record that had it; the next record with the same sum
        // completes the pair.
        if (auto it = bySum.find(sum); it != bySum.end()) {
            first = it->second;
            second = parent.RecNo();
        } else {
            bySum[sum] = parent.RecNo();
        }
    }
    // Stops the test if the bookmarks offer no such pair, since the comparison below would then
    // show nothing.
    ASSERT_NE(second, 0) << "no two bookmarks with one byte sum among 300 records";

    parent.SetRecNo(first);
    detail.DataEvent(deParentScroll, 0);
    // The appends had left the detail on its third record, so standing on the first shows that the
    // event was acted on.
    EXPECT_EQ(detail.RecNo(), 1);
    // Moves the detail off its first record. Otherwise a detail that stays and one that is sent
    // back would look the same.
    detail.Last();
    detail.DataEvent(deParentScroll, 0);  // the parent stayed: the detail stays too
    EXPECT_EQ(detail.RecNo(), 3);
    parent.SetRecNo(second);
    detail.DataEvent(deParentScroll, 0);  // another parent record, whatever its byte sum
    EXPECT_EQ(detail.RecNo(), 1);
}

namespace {

// Counts the parent-scroll events it is told of, and may act on each.
class ScrollCountingDataSet : public TestDataSet {
public:
    // One column is enough: the test looks at events and not at data.
    ScrollCountingDataSet() : TestDataSet({{u"ID", dtInt32, 4}}) {}
    int parentScrolls = 0;
    std::function<void()> onParentScroll;

protected:
    // Sees every event before and after the base class does. The count comes first, and the
    // handler is called as the very last step because it may delete this object; nothing may touch
    // a member after that call.
    void HandleDataEvent(TDataEvent Event, intptr_t Info) override
    {
        if (Event == deParentScroll)
            ++parentScrolls;
        TestDataSet::HandleDataEvent(Event, Info);
        if (Event == deParentScroll && onParentScroll)
            onParentScroll();
    }
};

} // namespace

// After opening, the dataset tells itself of a parent scroll once for each active nested dataset.
// A handler may free a nested dataset or the parent itself while this goes on, so the walk must
// not use a pointer it took before the handler ran.
TEST(MemDataSet, OpeningTellsItselfOnceForEachActiveNestedDataSetAHandlerLeft)
{
    enum When { atParentScroll, atAfterOpen, atDataChange };
    struct Case {
        const char* name;
        When when;
        int freed;  // 0 or 1 for a nested dataset, 2 for the parent, -1 for nothing
        int events;
    };
    // The counts follow from three nested datasets. Freeing the first during its own event changes
    // nothing for the other two: 3. Freeing the second during the first event leaves the first and
    // the third: 2. Freeing the parent in the first event ends the walk: 1. In the last two rows
    // the parent is gone before the walk begins: 0.
    const Case cases[] = {
        {"nothing freed", atParentScroll, -1, 3},
        {"the first nested dataset freed", atParentScroll, 0, 3},
        {"the second nested dataset freed", atParentScroll, 1, 2},
        {"the parent freed", atParentScroll, 2, 1},
        {"the parent freed after opening", atAfterOpen, 2, 0},
        {"the parent freed by a source's data handler", atDataChange, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made on the heap because a handler may delete it in the middle of Open.
        auto* parent = new ScrollCountingDataSet;
        AddField<TIntegerField>(*parent, u"ID", fkData);
        TDataSource source;
        source.SetDataSet(parent);
        TestDataSet* nested[3];
        // Each nested dataset is opened before the parent, as only active ones are told, and hangs
        // on a field of its own.
        for (int i = 0; i < 3; ++i) {
            nested[i] = new TestDataSet({{u"ID", dtInt32, 4}});
            nested[i]->Open();
            auto* field = AddField<TDataSetField>(*parent, (u"DETAIL" + core::IntToStr(i)).c_str(), fkCalculated);
            field->SetNestedDataSet(nested[i]);
        }
        int events = 0;
        bool fired = false;
        auto freeOne = [&] {
            // The exchange lets only the first call free something. Later events still arrive, and
            // the flag keeps them from freeing again.
            if (c.freed < 0 || std::exchange(fired, true))
                return;
            // The handler goes with the parent: nothing of it is read after.
            if (c.freed == 2)
                delete std::exchange(parent, nullptr);
            else
                delete std::exchange(nested[c.freed], nullptr);
        };
        parent->onParentScroll = [&] {
            ++events;
            if (c.when == atParentScroll)
                freeOne();
        };
        if (c.when == atAfterOpen)
            parent->AfterOpen = [&](TDataSet&) { freeOne(); };
        if (c.when == atDataChange)
            source.OnDataChange = [&](TDataSource&, TField*) { freeOne(); };
        parent->Open();
        EXPECT_EQ(events, c.events);
        // Whatever a handler freed is null by now, and deleting null does nothing, so each dataset
        // goes exactly once. The parent goes before the nested datasets that its fields point to.
        delete parent;
        for (TestDataSet* n : nested)
            delete n;
    }
}

// Checks the step between a post and the store. With local update on, the updater's calls reach
// nothing; otherwise OnUpdateRecord may take over the change and OnUpdateError may decide what
// follows a failure. The action returned and the `log` together show which way it went.
TEST(DataSetUpdater, DispatchLocalUpdateAndHandlers)
{
    TestDataSet dataSet(People());
    dataSet.Open();
    AddPerson(dataSet, 1, u"Ann");
    TDataSetUpdater& updater = *dataSet.DataSetService()->Updater();

    // Clears the count left by AddPerson, so that the sums below speak only of the calls made
    // here.
    dataSet.log = {};
    dataSet.SetLocalUpdate(true);
    dataSet.Edit();
    dataSet.FieldByName(u"NAME")->SetAsString(u"Anne");
    // Read before and after the three calls: with local update on they must neither store the
    // change nor mark it as done.
    EXPECT_TRUE(dataSet.Modified());
    updater.DoPerformUpdate();
    updater.DoPerformAppend();
    updater.DoPerformDelete();
    EXPECT_EQ(dataSet.log.updates + dataSet.log.appends + dataSet.log.deletes, 0);
    EXPECT_TRUE(dataSet.Modified());
    dataSet.Cancel();
    dataSet.SetLocalUpdate(false);

    struct Case {
        const char* what;
        int handlerAction;  // -1: no handler
        bool raise;          // the handler raises a database error
        int errorAction;     // -1: no error handler
        TUpdateRecAction expected;
        int updates;
        const char16_t* error;  // expected message, or null
    } cases[] = {
        {"no handler", -1, false, -1, urApplied, 1, nullptr},
        {"default action", UpdateActionDefault, false, -1, urApplied, 1, nullptr},
        {"skip", uaSkip, false, -1, urSkip, 0, nullptr},
        {"fail", uaFail, false, -1, urNone, 0, u"Update failed"},
        {"fail, then the error handler skips", uaFail, false, uaSkip, urSkip, 0, nullptr},
        {"raising handler, error handler retries", 0, true, uaRetry, urRetry, 0, nullptr},
        {"raising handler, error handler fails", 0, true, uaFail, urNone, 0, u"handler failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dataSet.log = {};
        // The handlers of the previous row would otherwise answer in a row that asks for none.
        dataSet.OnUpdateRecord = nullptr;
        dataSet.OnUpdateError = nullptr;
        // A raising row has action 0 in the table, but the handler throws before it assigns it, so
        // that number has no effect.
        if (c.handlerAction >= 0 || c.raise)
            dataSet.OnUpdateRecord = [&](TDataSet&, TUpdateKind kind, int& action) {
                EXPECT_EQ(kind, ukModify);
                if (c.raise)
                    throw EDatabaseError(u"handler failed");
                action = c.handlerAction;
            };
        if (c.errorAction >= 0)
            dataSet.OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& action) {
                action = TUpdateAction(c.errorAction);
            };
        TUpdateRecAction action = urNone;
        // Calls the updater directly, without an edit, so each row starts from the same browsing
        // dataset.
        const String error = ErrorOf<EDatabaseError>([&] { updater.DoApplyRecord(ukModify, action, true); });
        EXPECT_EQ(error, c.error ? String(c.error) : String(u"no exception"));
        EXPECT_EQ(action, c.expected);
        EXPECT_EQ(dataSet.log.updates, c.updates);
    }
    dataSet.OnUpdateRecord = [](TDataSet&, TUpdateKind, int& action) { action = uaAbort; };
    TUpdateRecAction action = urNone;
    // An abort is not reported as a database error: it leaves as EAbort.
    EXPECT_THROW(updater.DoApplyRecord(ukDelete, action, true), core::EAbort);
}

// With number ranges on, a field gets its limits from the column's length in digits and its scale.
// The columns cover an integer, a 64-bit one, a scaled float, a float with too many digits and a
// smallint whose digits go beyond its type.
TEST(DataSetService, NumberRanges)
{
    TestDataSet dataSet({{u"SMALL", dtInt32, 4, 3},
                         {u"BIG", dtInt64, 8, 12},
                         {u"PRICE", dtFloat, 8, 7, false, false, 2},
                         {u"WIDE", dtFloat, 8, 16},
                         {u"NARROW", dtInt16, 2, 6}});
    // Set while the dataset is closed, before Open makes the fields whose limits are read below.
    dataSet.SetNumberRange(true);
    dataSet.Open();
    auto* small = static_cast<TIntegerField*>(dataSet.FieldByName(u"SMALL"));
    // Three digits give 10^3 - 1 = 999, and the same number below zero.
    EXPECT_EQ(small->MaxValue(), 999);
    EXPECT_EQ(small->MinValue(), -999);
    auto* big = static_cast<TIntegerField*>(dataSet.FieldByName(u"BIG"));
    // Twelve digits go far beyond 32 bits, so the limit must be worked out and kept in 64.
    EXPECT_EQ(big->MaxValue(), 999999999999);
    auto* price = static_cast<TFloatField*>(dataSet.FieldByName(u"PRICE"));
    EXPECT_EQ(price->Precision(), 7);
    // Seven digits with a scale of 2 leave five before the point: 99999.99.
    EXPECT_DOUBLE_EQ(price->MaxValue(), 99999.99);
    EXPECT_DOUBLE_EQ(price->MinValue(), -99999.99);
    auto* wide = static_cast<TFloatField*>(dataSet.FieldByName(u"WIDE"));
    EXPECT_EQ(wide->MaxValue(), 0.0);  // 16 digits: no range
    // Six digits do not fit a smallint: its own bounds stay.
    auto* narrow = static_cast<TIntegerField*>(dataSet.FieldByName(u"NARROW"));
    EXPECT_EQ(narrow->MaxValue(), 32767);
    EXPECT_EQ(narrow->MinValue(), -32768);
    dataSet.Append();
    // Only the refusal matters here, whatever its words; 1000 is the first number past the limit.
    EXPECT_NE(ErrorOf<core::Exception>([&] { small->SetAsInteger(1000); }), u"no exception");
    // 70000 has five digits and would pass a six-digit limit, so it is the smallint's own range
    // that stops it, and the message names that range.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { narrow->SetAsInteger(70000); }),
              u"70000 is not a valid value for field 'NARROW'. The allowed range is -32768 to 32767");
    dataSet.Cancel();
}

namespace {

// Columns chosen for the XML export. "ORDER ID" and "X-Y" cannot serve as attribute names as they
// stand and must be replaced, NOTE is a string held by reference, and X-Y is required, which
// changes its schema entry.
std::vector<Column> RowsetColumns()
{
    return {
        {u"ID", dtInt32, 4},
        {u"ORDER ID", dtString, 11, 10},
        {u"AMOUNT", dtFloat, 8, 15},
        {u"WHEN", dtDateTime, 8},
        {u"NOTE", dtExtString, 8, 20},
        {u"X-Y", dtInt32, 4, 0, true},
    };
}

// Opens the dataset and stores three records: one with every field set, one with nothing but X-Y,
// and one with ID and X-Y. X-Y needs a value in each, as it is required. The dataset is left open
// on the third record.
void FillRowset(TMemDataSet& dataSet)
{
    dataSet.Open();
    dataSet.Append();
    dataSet.FieldByName(u"ID")->SetAsInteger(1);
    // The apostrophe would end the attribute value, as the export puts its values between single
    // quotes.
    dataSet.FieldByName(u"ORDER ID")->SetAsString(u"it's");
    dataSet.FieldByName(u"AMOUNT")->SetAsFloat(2.5);
    // The 500 milliseconds are there to be dropped: the exported time ends with the whole seconds,
    // 14:07:09.
    dataSet.FieldByName(u"WHEN")->SetAsDateTime(core::EncodeDate(2009, 3, 5) + core::EncodeTime(14, 7, 9, 500));
    dataSet.FieldByName(u"NOTE")->SetAsString(u"two\r\nlines");
    dataSet.FieldByName(u"X-Y")->SetAsInteger(-7);
    dataSet.Post();
    dataSet.Append();
    dataSet.FieldByName(u"X-Y")->SetAsInteger(0);
    dataSet.Post();
    dataSet.Append();
    dataSet.FieldByName(u"ID")->SetAsInteger(3);
    dataSet.FieldByName(u"X-Y")->SetAsInteger(3);
    dataSet.Post();
}

} // namespace

TEST(DataSetService, RowsetXmlByteForByte)
{
    TestDataSet dataSet(RowsetColumns());
    FillRowset(dataSet);
    // The export walks through all the records, so the dataset is put on one that is neither first
    // nor last, and must be found there afterwards.
    dataSet.SetRecNo(2);
    core::MemoryStream stream;
    dataSet.SaveToXML(stream);
    // Replaced names are numbered by themselves and not by column: "ORDER ID" is c1 and "X-Y", the
    // sixth column, is c2, while rs:number keeps the column's place and rs:name its real name.
    // Null fields have no attribute, so the second row holds only c2. The line break is written as
    // character references because an XML reader turns a raw one inside an attribute into spaces.
    const String expected =
        u"<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
        u"xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\r\n"
        u"  <s:Schema id='RowsetSchema'>\r\n"
        u"    <s:ElementType name='row' content='eltOnly' rs:updatable='true'>\r\n"
        u"      <s:AttributeType name='ID' rs:number='1' rs:nullable='true' rs:writeunknown='true' rs:basecolumn='ID'>\r\n"
        u"        <s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' />\r\n"
        u"      </s:AttributeType>\r\n"
        u"      <s:AttributeType name='c1' rs:name='ORDER ID' rs:number='2' rs:nullable='true' rs:writeunknown='true' "
        u"rs:basecolumn='ORDER ID'>\r\n"
        u"        <s:datatype dt:type='string' dt:maxLength='10' rs:dbtype='str' />\r\n"
        u"      </s:AttributeType>\r\n"
        u"      <s:AttributeType name='AMOUNT' rs:number='3' rs:nullable='true' rs:writeunknown='true' rs:basecolumn='AMOUNT'>\r\n"
        u"        <s:datatype dt:type='float' dt:maxLength='8' rs:precision='15' />\r\n"
        u"      </s:AttributeType>\r\n"
        u"      <s:AttributeType name='WHEN' rs:number='4' rs:nullable='true' rs:writeunknown='true' rs:basecolumn='WHEN'>\r\n"
        u"        <s:datatype dt:type='datetime' rs:dbtype='variantdate' dt:maxLength='8' rs:scale='0' rs:precision='0' />\r\n"
        u"      </s:AttributeType>\r\n"
        u"      <s:AttributeType name='NOTE' rs:number='5' rs:nullable='true' rs:writeunknown='true' rs:basecolumn='NOTE'>\r\n"
        u"        <s:datatype dt:type='string' dt:maxLength='20' rs:dbtype='str' />\r\n"
        u"      </s:AttributeType>\r\n"
        u"      <s:AttributeType name='c2' rs:name='X-Y' rs:number='6' rs:writeunknown='true' rs:basecolumn='X-Y'>\r\n"
        u"        <s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' rs:maybenull='false' />\r\n"
        u"      </s:AttributeType>\r\n"
        u"      <s:extends type='rs:rowbase' />\r\n"
        u"    </s:ElementType>\r\n"
        u"  </s:Schema>\r\n"
        u"  <rs:data>\r\n"
        u"    <z:row ID='1' c1='it&#x27;s' AMOUNT='2.5' WHEN='2009-03-05T14:07:09' NOTE='two&#xD;&#xA;lines' c2='-7' />\r\n"
        u"    <z:row c2='0' />\r\n"
        u"    <z:row ID='3' c2='3' />\r\n"
        u"  </rs:data>\r\n"
        u"</xml>";
    EXPECT_EQ(Text(stream), expected);
    EXPECT_EQ(dataSet.RecNo(), 2);  // back on its record
}

TEST(DataSetService, RowsetXmlOfAnAllNullRowAndAClosedDataSet)
{
    TestDataSet dataSet({{u"A", dtInt32, 4}, {u"B", dtBoolean, 2}});
    dataSet.Open();
    // Nothing here is required, so a record without a single value can be posted. It is written as
    // an opening and a closing tag, since it has no attribute to put in a short one.
    dataSet.Append();
    dataSet.Post();
    dataSet.Append();
    dataSet.FieldByName(u"B")->SetAsBoolean(true);
    dataSet.Post();
    core::MemoryStream stream;
    dataSet.SaveToXML(stream);
    const String text = Text(stream);
    const String rows = u"  <rs:data>\r\n"
                        u"    <z:row>\r\n"
                        u"    </z:row>\r\n"
                        u"    <z:row B='True' />\r\n"
                        u"  </rs:data>\r\n"
                        u"</xml>";
    // Guards the subtraction below: the sizes are unsigned, and a text shorter than the expected
    // tail would wrap around to a huge position.
    ASSERT_GE(text.size(), rows.size());
    EXPECT_EQ(text.substr(text.size() - rows.size()), rows);
    EXPECT_NE(text.find(u"<s:datatype dt:type='boolean' dt:maxLength='2' />"), String::npos);

    // A closed dataset is opened for the export (an in-memory store starts empty) and closed again.
    TestDataSet closed({{u"A", dtInt32, 4}});
    core::MemoryStream empty;
    closed.SaveToXML(empty);
    // The export leaves the dataset as it found it, closed, and writes the schema with an empty
    // data section.
    EXPECT_FALSE(closed.Active());
    const String none = Text(empty);
    const String tail = u"  <rs:data>\r\n  </rs:data>\r\n</xml>";
    ASSERT_GE(none.size(), tail.size());
    EXPECT_EQ(none.substr(none.size() - tail.size()), tail);
}

namespace {

// A dataset whose calculated fields live either in the store (descriptors of their own) or in the
// base's calculated area.
class CalcDataSet : public TestDataSet {
public:
    // The base constructor has already set up a store by the time this body runs. For the
    // base-area variant the descriptors of calculated fields are switched off and a fresh store
    // with the same two columns is put in, both before anything opens the dataset.
    explicit CalcDataSet(bool inStore) : TestDataSet({{u"ID", dtInt32, 4}, {u"NAME", dtString, 21, 20}})
    {
        if (!inStore) {
            FCreateCalcFieldDescs = false;
            SetData(std::make_unique<TableStore>(std::vector<Column>{{u"ID", dtInt32, 4}, {u"NAME", dtString, 21, 20}}));
        }
    }
};

} // namespace

// Runs the same steps over both places where calculated values can be kept. They must look alike
// from outside; only the descriptors and the search by a calculated field belong to the store
// variant.
TEST(MemDataSet, CalculatedFieldsInTheStoreOrInTheBaseArea)
{
    for (bool inStore : {true, false}) {
        SCOPED_TRACE(inStore ? "store descriptors" : "base area");
        CalcDataSet dataSet(inStore);
        auto* id = AddField<TIntegerField>(dataSet, u"ID", fkData);
        auto* name = AddField<TStringField>(dataSet, u"NAME", fkData, 20);
        auto* twice = AddField<TIntegerField>(dataSet, u"TWICE", fkCalculated);
        auto* label = AddField<TStringField>(dataSet, u"LABEL", fkCalculated, 12);
        auto* day = AddField<TDateField>(dataSet, u"DAY", fkCalculated);
        auto* wide = AddField<TWideStringField>(dataSet, u"WIDE", fkCalculated, 5);
        // Called for each record whose calculated fields are needed, with `id` and `name` reading
        // that record. The handler holds these pointers by reference, so they must stay valid as
        // long as the dataset uses it.
        dataSet.OnCalcFields = [&](TDataSet&) {
            twice->SetAsInteger(id->AsInteger() * 2);
            label->SetAsString(u"#" + name->AsString());
            day->SetAsDateTime(core::EncodeDate(2000, 1, 1) + id->AsInteger());
            // Leaves WIDE unset for ID 2, to see that it reads as null there and does not keep the
            // "w1" of the record calculated before.
            if (id->AsInteger() != 2)
                wide->SetAsString(u"w" + core::IntToStr(id->AsInteger()));
        };
        dataSet.Open();
        if (inStore) {
            // Each calculated field has its descriptor after the data fields, sized for the store.
            TData& store = *dataSet.Data();
            // Two data fields and four calculated ones.
            ASSERT_EQ(store.FieldCount(), 6);
            // Expected numbers, types, sizes and lengths. A string has room for one character more
            // than its length: LABEL takes 12 + 1 = 13 bytes, and WIDE, at two bytes a character,
            // (5 + 1) * 2 = 12.
            const struct {
                int no;
                uint16_t type, size, length;
            } descs[] = {{3, dtInt32, 4, 0}, {4, dtString, 13, 12}, {5, dtDate, 8, 0}, {6, dtWideString, 12, 5}};
            for (const auto& d : descs) {
                // Field numbers start at 1 and the list at 0.
                const TFieldDesc& desc = *store.Fields().Items(d.no - 1);
                EXPECT_EQ(desc.FieldDescKind, fdkCalculated) << d.no;
                EXPECT_EQ(desc.DataType, d.type) << d.no;
                EXPECT_EQ(desc.Size, d.size) << d.no;
                EXPECT_EQ(desc.Length, d.length) << d.no;
            }
            EXPECT_EQ(dataSet.RecBufSize(), store.RecordSize() + store.CalcRecordSize() + 7 + 16);
        }
        for (int i = 1; i <= 3; ++i)
            AddPerson(dataSet, i, i == 1 ? u"one" : i == 2 ? u"two" : u"three");
        dataSet.First();
        EXPECT_EQ(twice->AsInteger(), 2);
        EXPECT_EQ(label->AsString(), u"#one");
        EXPECT_EQ(wide->AsString(), u"w1");
        dataSet.Next();
        EXPECT_EQ(twice->AsInteger(), 4);
        EXPECT_TRUE(wide->IsNull());
        // The first of January 2000 plus an ID of 2 days is the third.
        EXPECT_EQ(day->AsDateTime(), core::EncodeDate(2000, 1, 3));
        dataSet.Edit();
        id->SetAsInteger(21);  // a data field's change recalculates
        EXPECT_EQ(twice->AsInteger(), 42);
        // Stores ID 21 under the name "two". The lines below go on from this record: its double is
        // 42, and a search for "#two" must give 21.
        dataSet.Post();
        dataSet.Last();
        EXPECT_EQ(label->AsString(), u"#three");
        dataSet.Prior();
        EXPECT_EQ(twice->AsInteger(), 42);
        // Calculated fields can be written by the calculation alone; outside it the write meets
        // the usual state check.
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { twice->SetAsInteger(1); }), u"Dataset not in edit or insert mode");

        // A lookup computes the found record's calculated fields and leaves the current record.
        const Variant found = dataSet.Lookup(u"NAME", Variant(String(u"one")), u"TWICE;LABEL");
        ASSERT_EQ(found.ArrayCount(), 2);
        // The record called "one" has ID 1, so its double is 2. These are its own values and not
        // those of the current record, which would give 42.
        EXPECT_EQ(found.ArrayItem(0).AsInteger(), 2);
        EXPECT_EQ(found.ArrayItem(1).AsString(), u"#one");
        EXPECT_EQ(id->AsInteger(), 21);
        if (inStore) {
            // A calculated key is computed for every record the search looks at.
            dataSet.First();
            // Only ID 3 doubles to 6. The calculation has to run for each record tried, as the
            // value is not among the stored data.
            EXPECT_TRUE(dataSet.LocateEx(u"TWICE", Variant(6), {}));
            EXPECT_EQ(id->AsInteger(), 3);
            EXPECT_EQ(dataSet.Lookup(u"LABEL", Variant(String(u"#two")), u"ID").AsInteger(), 21);
        }
        dataSet.Close();
    }
}

// A calculated variant field holds a copy of the value it was given, in the store or in the base
// area alike: the value handed to it is usually a temporary of the calculation.
TEST(MemDataSet, ACalculatedVariantFieldKeepsItsOwnValue)
{
    for (bool inStore : {true, false}) {
        SCOPED_TRACE(inStore ? "store descriptors" : "base area");
        CalcDataSet dataSet(inStore);
        auto* id = AddField<TIntegerField>(dataSet, u"ID", fkData);
        auto* name = AddField<TStringField>(dataSet, u"NAME", fkData, 20);
        auto* any = AddField<TVariantField>(dataSet, u"ANY", fkCalculated);
        dataSet.OnCalcFields = [&](TDataSet&) {
            // Three kinds of result in three rows: a number for ID 2, nothing for ID 3, and
            // otherwise a text of 44 characters for "one" ("v", the name and 40 dots), built from
            // temporaries that are gone once the handler returns.
            if (id->AsInteger() == 2)
                any->SetAsVariant(Variant(id->AsInteger() * 10));
            else if (id->AsInteger() != 3)
                any->SetAsVariant(Variant(u"v" + name->AsString() + String(40, u'.')));
        };
        dataSet.Open();
        for (int i = 1; i <= 3; ++i)
            AddPerson(dataSet, i, i == 1 ? u"one" : i == 2 ? u"two" : u"three");
        dataSet.First();
        EXPECT_EQ(any->AsVariant().AsString(), u"vone" + String(40, u'.'));
        dataSet.Next();
        EXPECT_EQ(any->AsVariant().AsInteger(), 20);
        dataSet.Next();
        EXPECT_TRUE(any->IsNull());
        // A cancel restores the record from a copy of its buffer.
        for (int row : {3, 1}) {
            SCOPED_TRACE(row);
            dataSet.Locate(u"ID", Variant(row), {});
            dataSet.Edit();
            // Changing the name recalculates ANY, so row 1 holds a value made from "six" until the
            // cancel puts the old one back.
            name->SetAsString(u"six");
            dataSet.Cancel();
        }
        // Row 1 came last in the loop, so it is the current record here; its value must be the one
        // from before the edit.
        EXPECT_EQ(any->AsVariant().AsString(), u"vone" + String(40, u'.'));
        // Opened again, the values are calculated anew.
        dataSet.Close();
        dataSet.Open();
        // Opening starts with no rows, so they are added again, under other names: a value left
        // over from the first round would show "one" in place of "uno".
        for (int i = 1; i <= 2; ++i)
            AddPerson(dataSet, i, i == 1 ? u"uno" : u"dos");
        dataSet.First();
        EXPECT_EQ(any->AsVariant().AsString(), u"vuno" + String(40, u'.'));
        dataSet.Next();
        EXPECT_EQ(any->AsVariant().AsInteger(), 20);
        dataSet.Close();
    }
}

// Sorted by a calculated variant field, the records take the order of their values: the buffers a
// comparison fills one after the other each keep their own value, also where the allocator places
// each temporary calculation buffer at the address of the one just freed (the Windows heap and
// glibc do; the address sanitizer's quarantine does not). A record added or changed moves to its
// place by the same comparison.
TEST(MemDataSet, SortingByACalculatedVariantFieldOrdersByItsValues)
{
    // The calculated field gets a descriptor in the store, the variant that the file also uses for
    // searching by calculated values.
    CalcDataSet dataSet(true);
    auto* id = AddField<TIntegerField>(dataSet, u"ID", fkData);
    AddField<TStringField>(dataSet, u"NAME", fkData, 20);
    auto* neg = AddField<TVariantField>(dataSet, u"NEG", fkCalculated);
    dataSet.OnCalcFields = [&](TDataSet&) { neg->SetAsVariant(Variant(-id->AsInteger())); };
    dataSet.Open();
    // Added out of order, so that neither sort below can come out right by leaving the rows alone.
    for (int i : {2, 4, 1, 3})
        AddPerson(dataSet, i, u"n");
    // Walks through all the records and returns their IDs in the present order. It moves the
    // cursor to the last record, so callers that need a certain record must find it again.
    const auto ids = [&] {
        std::vector<int> result;
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
            result.push_back(id->AsInteger());
        return result;
    };
    dataSet.SetIndexFieldNames(u"NEG");
    // NEG is the negative ID, so rising values -4, -3, -2, -1 mean falling IDs.
    EXPECT_EQ(ids(), (std::vector<int>{4, 3, 2, 1}));
    dataSet.SetIndexFieldNames(u"NEG DESC");
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4}));
    dataSet.SetIndexFieldNames(u"NEG");
    AddPerson(dataSet, 5, u"n");
    // A new ID of 5 has the lowest value, -5, and goes to the front without a new sort being asked
    // for.
    EXPECT_EQ(ids(), (std::vector<int>{5, 4, 3, 2, 1}));
    dataSet.Locate(u"ID", Variant(5), {});
    dataSet.Edit();
    // The value changes from -5 to 0, which is now the highest, so the post must move the record
    // from the front to the end.
    id->SetAsInteger(0);
    dataSet.Post();
    EXPECT_EQ(ids(), (std::vector<int>{4, 3, 2, 1, 0}));
    dataSet.Close();
}

// Looks at the dataset below its fields: preparation, descriptors and blob objects. Preparing is
// separate from opening, but undoing it closes the dataset too.
TEST(MemDataSet, DescriptorsBlobsAndPreparation)
{
    TestDataSet dataSet(People());
    EXPECT_FALSE(dataSet.Prepared());
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.CheckPrepared(); }), u"DataSet is not prepared");
    dataSet.Prepare();
    EXPECT_TRUE(dataSet.Prepared());
    dataSet.Open();
    AddPerson(dataSet, 1, u"Ann");
    TField* memo = dataSet.FieldByName(u"MEMO");
    EXPECT_EQ(dataSet.GetFieldDesc(memo)->Name, u"MEMO");
    EXPECT_EQ(dataSet.GetFieldDescNo(memo), 5);
    // The memo was never given a value, and still there is a blob object for it.
    ASSERT_NE(dataSet.GetBlob(memo), nullptr);
    // The field is found by name without regard to case, and both ways lead to the same object.
    EXPECT_EQ(dataSet.GetBlob(u"memo"), dataSet.GetBlob(memo));
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.GetBlob(dataSet.FieldByName(u"NAME")); }), u"Field is not BLOB");
    // GetBlob also takes a name, so a bare nullptr would not say which one is meant; the cast
    // picks the form for a field.
    EXPECT_EQ(dataSet.GetBlob(static_cast<TField*>(nullptr)), nullptr);
    EXPECT_EQ(ErrorOf<core::EAssertionFailed>([&] { dataSet.GetFieldDesc(nullptr); }).rfind(u"Field cannot be nil", 0), 0u);
    // Made from the same columns, so a field of it has a name and a number that would fit. It is
    // refused because it belongs to another dataset.
    TestDataSet other(People());
    other.Open();
    EXPECT_EQ(ErrorOf<core::EAssertionFailed>([&] { dataSet.GetFieldDesc(other.FieldByName(u"ID")); }).rfind(u"Wrong DataSet", 0),
              0u);
    dataSet.UnPrepare();
    EXPECT_FALSE(dataSet.Active());
    EXPECT_FALSE(dataSet.Prepared());
    // The definitions count as out of date after this, so the next use has to build them again.
    EXPECT_FALSE(dataSet.FieldDefs().Updated());
}

// A close handler that opens the dataset again while an unprepare closes it: the records it shows
// keep the descriptors they were laid out by. The unprepare stops there; a change of the sparse
// arrays, which needs the store closed, is refused with the dataset's usual error.
TEST(MemDataSet, AnUnprepareWhoseCloseHandlerOpensTheDataSetAgainLeavesItWorking)
{
    struct Case {
        const char* name;
        std::function<void(TestDataSet&)> call;
        // An empty text stands for a call that must return without an exception.
        String error;
    };
    const Case cases[] = {
        {"UnPrepare", [](TestDataSet& d) { d.UnPrepare(); }, u""},
        {"SetSparseArrays", [](TestDataSet& d) { d.SetSparseArrays(true); }, u"Cannot perform this operation on an open dataset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDataSet dataSet(People());
        dataSet.Prepare();
        dataSet.Open();
        AddPerson(dataSet, 1, u"Ann");
        int closes = 0;
        dataSet.AfterClose = [&closes](TDataSet& d) {
            // Opens the dataset again after the first close only. The count also shows below that
            // the dataset was closed just once.
            if (closes++ == 0)
                d.Open();
        };
        if (c.error.empty())
            c.call(dataSet);
        else
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { c.call(dataSet); }), c.error);
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(dataSet.Active());
        EXPECT_TRUE(dataSet.Prepared());
        // The refused change has left the setting as it was.
        EXPECT_FALSE(dataSet.SparseArrays());
        ASSERT_EQ(dataSet.Data()->FieldCount(), 6);
        AddPerson(dataSet, 2, u"Bob");
        dataSet.First();
        // The new opening began without rows, so Ann is gone and Bob is the only record.
        EXPECT_EQ(dataSet.FieldByName(u"NAME")->AsString(), u"Bob");
        EXPECT_EQ(dataSet.RecordCount(), 1);
        // `closes` was declared after the dataset and is destroyed before it, and the handler
        // refers to it. Taking the handler away first also keeps the last close from being
        // counted.
        dataSet.AfterClose = nullptr;
        dataSet.Close();
    }
}

// The column and the field differ only in the case of Cyrillic letters, so a comparison that folds
// just the ASCII letters would not match them.
TEST(MemDataSet, AFieldWithoutANumberFindsItsDescriptorByTheLocalesCaseRule)
{
    TestDataSet dataSet({{u"ID", dtInt32, 4}, {u"ДАТА", dtInt32, 4}});
    auto* field = AddField<TIntegerField>(dataSet, u"дата", fkData);
    dataSet.Data()->InitFields();  // descriptors, and no field bound to a number yet
    ASSERT_EQ(field->FieldNo(), 0);
    // The field's number is still 0, so the descriptor can only be found by its name.
    TFieldDesc* desc = dataSet.GetFieldDesc(field);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->FieldNo, 2);
}

namespace {

// A store with a structured field and an array field, whose types the test makes.
class StructuredStore : public TMemData {
public:
    // Makes the two object types once and keeps them for the life of the store, as DoInitFields
    // may need them whenever the descriptors are built.
    StructuredStore()
    {
        address = new TObjectType(u"ADDRESS", dtObject);
        address->AddAttribute(u"CITY", dtString).Length = 30;
        address->AddAttribute(u"ZIP", dtInt32);
        address->AddAttribute(u"CITY", dtInt32);  // a second attribute of one name
        items = new TObjectType(u"ITEMS", dtArray);
        // Above the limit of 100 elements that field definitions show, so that the limit takes
        // effect.
        items->SetSize(150);
        items->AddAttribute(u"ELEMENT", dtWideString).Length = 8;
    }
    // The descriptors were given the same two types, so they are released through
    // TSharedObject::Free and not deleted outright. This body runs before the base class's
    // destructor.
    ~StructuredStore() override
    {
        TSharedObject::Free(address);
        TSharedObject::Free(items);
    }
    TObjectType* address;
    TObjectType* items;

protected:
    // Builds the three descriptors in the order of their numbers. ID has no object type and gets
    // null; the other two share the types made in the constructor. Each descriptor is moved into
    // the list, which owns it from then on.
    void DoInitFields() override
    {
        const std::tuple<const char16_t*, uint16_t, TObjectType*> columns[] = {
            {u"ID", dtInt32, nullptr}, {u"ADDR", dtObject, address}, {u"LIST", dtArray, items}};
        for (const auto& [name, type, objectType] : columns) {
            auto desc = CreateFieldDesc();
            desc->Name = desc->ActualName = name;
            desc->DataType = type;
            desc->Size = type == dtInt32 ? 4 : 8;
            desc->SetObjectType(objectType);
            Fields().Add(std::move(desc));
        }
    }
};

class StructuredDataSet : public TMemDataSet {
public:
    StructuredDataSet() { SetData(std::make_unique<StructuredStore>()); }
};

} // namespace

// Definitions come from the descriptors alone, without opening the dataset. A structured field
// gets a child for each attribute, an array field a child for each element, and both carry on with
// the type and size of the attribute.
TEST(MemDataSet, FieldDefinitionsOfStructuredAndArrayFields)
{
    for (bool sparse : {false, true}) {
        StructuredDataSet dataSet;
        // Set before the definitions are built, since it decides how many children the array gets.
        dataSet.SetSparseArrays(sparse);
        dataSet.FieldDefs().Update();
        TFieldDefs& defs = dataSet.FieldDefs();
        ASSERT_EQ(defs.Count(), 3);
        EXPECT_EQ(defs[0]->FieldNo(), 1);
        TFieldDef* addr = defs[1];
        EXPECT_EQ(addr->DataType(), ftADT);
        EXPECT_EQ(addr->FieldNo(), 2);
        ASSERT_EQ(addr->ChildDefs().Count(), 3);
        EXPECT_EQ(addr->ChildDefs()[0]->Name(), u"CITY");
        EXPECT_EQ(addr->ChildDefs()[0]->DataType(), ftString);
        EXPECT_EQ(addr->ChildDefs()[0]->Size(), 30);
        EXPECT_EQ(addr->ChildDefs()[1]->Name(), u"ZIP");
        // An integer has no declared size, unlike CITY, whose length of 30 becomes the child's
        // size.
        EXPECT_EQ(addr->ChildDefs()[1]->Size(), 0);
        // The second CITY gets a suffix, so that each child can be found by a name of its own.
        EXPECT_EQ(addr->ChildDefs()[2]->Name(), u"CITY_1");
        TFieldDef* list = defs[2];
        EXPECT_EQ(list->DataType(), ftArray);
        // min(declared size, 100) elements, or one with sparse arrays; named by their index.
        ASSERT_EQ(list->ChildDefs().Count(), sparse ? 1 : 100);
        EXPECT_EQ(list->ChildDefs()[0]->Name(), u"0");
        EXPECT_EQ(list->ChildDefs()[0]->DataType(), ftWideString);
        EXPECT_EQ(list->ChildDefs()[0]->Size(), 8);
        if (!sparse) {
            EXPECT_EQ(list->ChildDefs()[99]->Name(), u"99");
        }
    }
}

TEST(DataSetService, RowsetXmlRefusesStructuredFieldsAndRestoresTheDataSet)
{
    StructuredDataSet dataSet;
    core::MemoryStream stream;
    // The export has opened the dataset and switched off its controls by the time it meets the
    // unsupported type. Both must be undone on the way out, as the next two lines check.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.SaveToXML(stream); }), u"Data type is not supported");
    EXPECT_FALSE(dataSet.Active());
    EXPECT_FALSE(dataSet.ControlsDisabled());
}

TEST(MemDataSet, AssignToCopiesTheUpdateSettings)
{
    TestDataSet source(People());
    TestDataSet target(People());
    source.SetLocalUpdate(true);
    source.SetLocalConstraints(false);
    target.Assign(source);
    EXPECT_TRUE(target.LocalUpdate());
    EXPECT_FALSE(target.LocalConstraints());
    // The source never turned cached updates on, so the copy has none either.
    EXPECT_FALSE(target.CachedUpdates());
}

TEST(MemDataSet, BuffersThatHoldTheirOwnReferences)
{
    // A descendant whose record buffers take references on strings and blobs as they are fetched:
    // every edit, cancel, delete and close must release each of them once (the sanitizers check it).
    class Referencing : public TestDataSet {
    public:
        // Set in the constructor, before the first record is fetched: a buffer that took no
        // reference must not release one later.
        Referencing() : TestDataSet(People()) { FNeedAddRef = true; }
    } dataSet;
    dataSet.Open();
    for (int i = 1; i <= 5; ++i) {
        dataSet.Append();
        dataSet.FieldByName(u"ID")->SetAsInteger(i);
        dataSet.FieldByName(u"NOTE")->SetAsString(u"note " + core::IntToStr(i));
        dataSet.FieldByName(u"MEMO")->SetAsString(u"memo " + core::IntToStr(i));
        dataSet.Post();
    }
    dataSet.First();
    dataSet.Edit();
    dataSet.FieldByName(u"NOTE")->SetAsString(u"changed");
    dataSet.FieldByName(u"MEMO")->SetAsString(u"changed memo");
    dataSet.Cancel();
    EXPECT_EQ(dataSet.FieldByName(u"NOTE")->AsString(), u"note 1");
    EXPECT_EQ(dataSet.FieldByName(u"MEMO")->AsString(), u"memo 1");
    dataSet.Next();
    dataSet.Edit();
    dataSet.FieldByName(u"NOTE")->SetAsString(u"kept");
    dataSet.Post();
    dataSet.Next();
    dataSet.Delete();
    // No ID is set on this record, though it is required. That does not matter, as it is cancelled
    // and never posted.
    dataSet.Insert();
    dataSet.FieldByName(u"NOTE")->SetAsString(u"never stored");
    dataSet.FieldByName(u"MEMO")->SetAsString(u"never stored");
    dataSet.Cancel();
    // Five were added and one deleted; the cancelled insert does not count.
    EXPECT_EQ(dataSet.RecordCount(), 4);
    dataSet.First();
    dataSet.Next();
    EXPECT_EQ(dataSet.FieldByName(u"NOTE")->AsString(), u"kept");
    dataSet.Next();
    // The record with ID 3 is gone, so the third place now holds the fourth one.
    EXPECT_EQ(dataSet.FieldByName(u"NOTE")->AsString(), u"note 4");
    dataSet.Edit();  // closed while editing
    dataSet.FieldByName(u"MEMO")->SetAsString(u"dropped");
    dataSet.Close();
}

// A cancel's handler may free the dataset: the copy of the record the cancel holds goes with it, and
// nothing of the dataset is read after (the sanitizers check both).
TEST(MemDataSet, ACancelWhoseHandlerFreesTheDataSet)
{
    struct Case {
        const char* handler;
        // A pointer to the event member, so that one loop can attach the same handler to a
        // different event in each row.
        TDataSet::DataSetNotify TDataSet::*event;
        bool insert;
    };
    const Case cases[] = {
        {"BeforeCancel of an edit", &TDataSet::BeforeCancel, false},
        {"AfterCancel of an edit", &TDataSet::AfterCancel, false},
        {"BeforeScroll of an insert", &TDataSet::BeforeScroll, true},
        {"AfterScroll of an insert", &TDataSet::AfterScroll, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        auto* dataSet = new TestDataSet(People());
        dataSet->Open();
        AddPerson(*dataSet, 1, u"Ann");
        if (c.insert)
            dataSet->Insert();
        else
            dataSet->Edit();
        dataSet->FieldByName(u"NOTE")->SetAsString(u"dropped");
        dataSet->FieldByName(u"MEMO")->SetAsString(u"dropped");
        // The handler sets `dataSet` to null while Cancel is still running, so the call goes
        // through a reference taken beforehand. It must not be used once the call returns.
        TDataSet& doomed = *dataSet;
        (dataSet->*c.event) = [&dataSet](TDataSet&) { delete std::exchange(dataSet, nullptr); };
        doomed.Cancel();
        EXPECT_EQ(dataSet, nullptr);
        // Null if the handler ran, so this frees the dataset only when the check above has failed.
        delete dataSet;
    }
}

// A variant column holds each row's value whole, of whatever kind, through posts, edits, a cancel
// and a clearing to null; the old value of an edit is the stored one.
TEST(MemDataSet, AVariantFieldKeepsEachValueWhole)
{
    TestDataSet dataSet({{u"ID", dtInt32, 4}, {u"V", dtVariant, uint16_t(sizeof(void*))}});
    dataSet.Open();
    TField* value = dataSet.FieldByName(u"V");
    // A number beyond 32 bits, a fraction, a long text, a Boolean and a Null: the record has just
    // a pointer's width for each, and none may be cut down to fit.
    const core::Variant values[] = {core::Variant(int64_t(1) << 40), core::Variant(2.5),
                                    core::Variant(String(u"a text longer than any pointer is wide")),
                                    core::Variant(true), core::Variant::Null()};
    AppendValues(dataSet, values);
    dataSet.First();
    for (const core::Variant& v : values) {
        // Checked beside the value because two variants of different kinds can be equal, as the
        // number 5 and 5.0 are.
        EXPECT_EQ(value->AsVariant().VarType(), v.VarType());
        EXPECT_EQ(value->AsVariant(), v);
        EXPECT_EQ(value->IsNull(), v.IsNull());
        dataSet.Next();
    }
    dataSet.First();
    dataSet.Edit();
    value->SetAsString(u"edited");
    EXPECT_EQ(value->OldValue(), values[0]);
    dataSet.Cancel();
    EXPECT_EQ(value->AsVariant(), values[0]);
    dataSet.Edit();
    // Two ways to empty the field follow, an assigned Null on the first record and Clear on the
    // second. Both must read back as null.
    value->SetAsVariant(core::Variant::Null());
    dataSet.Post();
    EXPECT_TRUE(value->IsNull());
    dataSet.Next();
    dataSet.Edit();
    value->Clear();
    dataSet.Post();
    EXPECT_TRUE(value->AsVariant().IsNull());
    dataSet.Close();
}

// A variant column holding values of every kind, bytes among them: a search meets each row without
// raising, finds only a value of the key's own kind (numbers of any kind are one), compares bytes as
// bytes and texts under the search's options, sorted by the column or not.
TEST(MemDataSet, AVariantSearchMeetsEveryKindARowHolds)
{
    using Bytes = core::Variant::Bytes;
    TestDataSet dataSet({{u"ID", dtInt32, 4}, {u"V", dtVariant, uint16_t(sizeof(void*))}});
    dataSet.Open();
    // IDs follow this order from 1: bytes at 1, 6 and 9, the number 5 at 2, its text at 3, "abc"
    // at 4, 2.5 at 5, Null at 7 and the Boolean at 8. The bytes of row 9 spell "abc", so only the
    // kind tells them from row 4.
    const core::Variant rows[] = {core::Variant(Bytes{1, 2}),     core::Variant(5),
                                  core::Variant(String(u"5")),    core::Variant(String(u"abc")),
                                  core::Variant(2.5),             core::Variant(Bytes{1, 2, 3}),
                                  core::Variant::Null(),          core::Variant(true),
                                  core::Variant(Bytes{0x61, 0x62, 0x63})};
    AppendValues(dataSet, rows);
    const struct {
        const char* what;
        core::Variant key;
        TLocateOptions options;
        int id;  // 0: not found
    } cases[] = {
        {"bytes", core::Variant(Bytes{1, 2}), 0, 1},
        {"longer bytes", core::Variant(Bytes{1, 2, 3}), 0, 6},
        {"bytes of a text", core::Variant(Bytes{0x61, 0x62, 0x63}), 0, 9},
        {"bytes nowhere", core::Variant(Bytes{9, 9}), 0, 0},
        {"a number", core::Variant(5), 0, 2},
        {"a number of another kind", core::Variant(int64_t(5)), 0, 2},
        {"a float equal to an integer", core::Variant(5.0), 0, 2},
        {"a float", core::Variant(2.5), 0, 5},
        {"a number's text", core::Variant(String(u"5")), 0, 3},
        {"a text", core::Variant(String(u"abc")), 0, 4},
        {"a text in another case", core::Variant(String(u"ABC")), 0, 0},
        {"a text without case", core::Variant(String(u"ABC")), loCaseInsensitive, 4},
        {"a partial text", core::Variant(String(u"ab")), loPartialKey, 4},
        {"a Boolean", core::Variant(true), 0, 8},
        {"a Boolean's text", core::Variant(String(u"True")), 0, 0},
        {"a number nowhere", core::Variant(7), 0, 0},
        {"Null", core::Variant::Null(), 0, 7},
    };
    TField* id = dataSet.FieldByName(u"ID");
    // An empty name means no sort, and the second round repeats every case with the rows sorted by
    // V, where the search may take another path.
    for (const char16_t* order : {u"", u"V"}) {
        dataSet.SetIndexFieldNames(order);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (*order ? ", sorted" : ""));
            // Starts each case from a known record, so that a failed search can be seen to leave
            // the cursor on ID 3.
            dataSet.Locate(u"ID", core::Variant(3), {});
            bool found = false;
            EXPECT_NO_THROW(found = dataSet.Locate(u"V", c.key, c.options));
            EXPECT_EQ(found, c.id != 0);
            EXPECT_EQ(id->AsInteger(), c.id != 0 ? c.id : 3);
            // Lookup takes no options, so it can only repeat the cases that need none.
            if (c.options == 0) {
                core::Variant looked;
                EXPECT_NO_THROW(looked = dataSet.Lookup(u"V", c.key, u"ID"));
                EXPECT_EQ(looked.IsNull() ? 0 : looked.AsInteger(), c.id);
            }
        }
    }
    // The sort's order: numbers by value, a text against another kind by their texts (the kind
    // deciding between equal texts), bytes last by length and content.
    std::vector<int> order;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
        order.push_back(id->AsInteger());
    // Null comes first, then 2.5 and 5. The text "5" ties with the number and follows it by kind,
    // then come the Boolean and "abc". Of the bytes, the two-byte value precedes the three-byte
    // ones, which are ordered by content. The rows are still sorted by V from the last round.
    EXPECT_EQ(order, (std::vector<int>{7, 5, 2, 3, 8, 4, 1, 6, 9}));
    dataSet.Close();
}

// Bytes are one key's value however few they are, in a byte column and in a variant one; a NaN a
// row holds equals no number, nor does a NaN key find one.
TEST(MemDataSet, ABytesKeyIsOneValueAndANaNEqualsNothing)
{
    using Bytes = core::Variant::Bytes;
    for (uint16_t type : {uint16_t(dtVarBytes), uint16_t(dtVariant)}) {
        SCOPED_TRACE(type);
        TestDataSet dataSet({{u"ID", dtInt32, 4}, {u"V", type, uint16_t(type == dtVariant ? sizeof(void*) : 12), 10}});
        dataSet.Open();
        std::vector<core::Variant> rows = {core::Variant::Null(), core::Variant(Bytes{7})};
        // The byte column can hold only Null and bytes, so the NaN, the numbers and the empty
        // bytes are tried in the variant column alone. There the single byte 7 moves from row 2 to
        // row 5.
        if (type == dtVariant)
            rows = {core::Variant::Null(), core::Variant(std::nan("")), core::Variant(7), core::Variant(Bytes{}),
                    core::Variant(Bytes{7}), core::Variant(0.0)};
        AppendValues(dataSet, rows);
        // Each key must pass over its near neighbours: the byte 7 is not the number 7, empty bytes
        // are not Null, and 0 finds row 6 and not the Null or the NaN before it. A NaN finds
        // nothing, not even the NaN in row 2.
        const struct {
            core::Variant key;
            int id;  // 0: none
        } cases[] = {
            {core::Variant(Bytes{7}), type == dtVariant ? 5 : 2},
            {core::Variant(Bytes{}), type == dtVariant ? 4 : 0},
            {core::Variant(std::nan("")), 0},
            {core::Variant(0), type == dtVariant ? 6 : 0},
        };
        for (const auto& c : cases) {
            // A number key has no meaning for a byte column. Bytes count as an array, so those
            // keys pass.
            if (type != dtVariant && !c.key.IsArray())
                continue;
            SCOPED_TRACE(core::ToUtf8(core::VarTypeAsText(c.key.VarType())));
            core::Variant looked;
            EXPECT_NO_THROW(looked = dataSet.Lookup(u"V", c.key, u"ID"));
            EXPECT_EQ(looked.IsNull() ? 0 : looked.AsInteger(), c.id);
        }
        dataSet.Close();
    }
}

// A key of a variant field has no native kind: it is compared as a variant, and finds no record
// whose value is Null, whether the search runs along the sort order or through every record.
TEST(MemDataSet, AVariantKeyFindsOnlyItsValue)
{
    CalcDataSet dataSet(true);
    auto* id = AddField<TIntegerField>(dataSet, u"ID", fkData);
    auto* name = AddField<TStringField>(dataSet, u"NAME", fkData, 20);
    auto* any = AddField<TVariantField>(dataSet, u"ANY", fkCalculated);
    dataSet.OnCalcFields = [&](TDataSet&) {
        // The remainder picks the kind: 2, 5 and 8 get ten times their ID, 1, 4 and 7 a text such
        // as "vn4", and 3, 6 and 9 stay null.
        if (id->AsInteger() % 3 == 2)
            any->SetAsVariant(Variant(id->AsInteger() * 10));
        else if (id->AsInteger() % 3 == 1)
            any->SetAsVariant(Variant(u"v" + name->AsString()));
    };
    dataSet.Open();
    for (int i = 1; i <= 9; ++i)
        AddPerson(dataSet, i, (u"n" + core::IntToStr(i)).c_str());
    // 50 belongs to ID 5 and "vn4" to ID 4. 60 would be ID 6 times ten, but 6 divides by 3 and has
    // no value, so nothing is found. Null finds the first empty one, ID 3.
    const struct {
        Variant key;
        int id;  // 0: not found
    } cases[] = {{Variant(50), 5}, {Variant(u"vn4"), 4}, {Variant(60), 0}, {Variant::Null(), 3}};
    for (const char16_t* order : {u"", u"ANY"}) {
        dataSet.SetIndexFieldNames(order);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "sorted " << (*order != 0) << ", key of " << c.id);
            // ID 9 is itself empty, so a search for Null that began at the current record would
            // stop there and not at 3.
            dataSet.Locate(u"ID", Variant(9), {});
            EXPECT_EQ(dataSet.Locate(u"ANY", c.key, {}), c.id != 0);
            EXPECT_EQ(id->AsInteger(), c.id != 0 ? c.id : 9);
            const Variant found = dataSet.Lookup(u"ANY", c.key, u"ID");
            EXPECT_EQ(found.IsNull() ? 0 : found.AsInteger(), c.id);
        }
    }
}
