/*
 * Exercises the base class TData through a store that holds a single record in memory, checking
 * record layout, null flags, value conversion, blobs, object attributes, variants and hooks. A
 * typical test fills columns, calls InitFields to lay the fields out, and works on a record held
 * by Buffer. Field numbers passed to the store start at 1, while Fields().Items counts from 0.
 * Records are copied byte by byte, so by-reference values and blobs are shared between copies, and
 * their reference counts have to be kept with the complex-field calls.
 */
#include "data/storage/recordstore.h"

#include "data/storage/test/error_of.h"

#include "core/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace data;

namespace {

// A store of one record, enough for the operations of the base class.
class OneRecordStore : public TData {
public:
    // Has to be filled before InitFields, which reads it through DoInitFields.
    std::vector<std::tuple<String, uint16_t, uint16_t, uint16_t>> columns;  // name, type, size, length
    // Null until the first AppendRecord; GetRecord and PutRecord need it allocated.
    void* stored = nullptr;

    ~OneRecordStore() override
    {
        // The by-reference values are reached through the record's bytes, so they are released
        // before the buffer that holds them.
        if (stored) {
            FreeComplexFields(stored, true);
            FreeRecBuf(stored);
        }
    }

    // Copies only the bytes, so pointers in by-reference fields are shared and the caller must add
    // references with AddRefComplexFields if both copies are to be released. Calculated fields lie
    // beyond RecordSize and are not copied.
    void GetRecord(void* RecBuf) override { std::memcpy(RecBuf, stored, size_t(RecordSize())); }
    void GetNextRecord(void* RecBuf) override { GetRecord(RecBuf); }
    void GetPriorRecord(void* RecBuf) override { GetRecord(RecBuf); }
    void PutRecord(void* RecBuf) override { std::memcpy(stored, RecBuf, size_t(RecordSize())); }
    void AppendRecord(void* RecBuf) override
    {
        // There is only one slot: it is allocated once, and later appends overwrite it.
        if (!stored)
            stored = AllocRecBuf();
        PutRecord(RecBuf);
    }
    void InsertRecord(void* RecBuf) override { AppendRecord(RecBuf); }
    void UpdateRecord(void* RecBuf) override { PutRecord(RecBuf); }
    void DeleteRecord() override {}

protected:
    // Runs inside InitFields and turns each row of columns into a descriptor, which the field list
    // then owns. Offsets are not set here; the layout follows from type, size and order.
    void DoInitFields() override
    {
        for (const auto& [name, type, size, length] : columns) {
            auto desc = CreateFieldDesc();
            desc->Name = name;
            desc->ActualName = name;
            desc->DataType = type;
            desc->Size = size;
            desc->Length = length;
            Fields().Add(std::move(desc));
        }
    }
};

// Owns an initialised record. It keeps a reference to the store and calls it on destruction, so it
// must be declared after the store. It frees the record's memory only; by-reference values are up
// to the test.
struct Buffer {
    TData& data;
    void* p;
    explicit Buffer(TData& d) : data(d), p(d.AllocRecBuf(true)) { d.InitRecord(p); }
    ~Buffer() { data.FreeRecBuf(p); }
};

} // namespace

TEST(RecordStoreLayout, OffsetsFlagsAndOddRecordSize)
{
    // The record is the data plus one flag byte per field, made odd if it comes out even: 4 + 3
    // data bytes and 2 flags give 9, while the next store's 11 and 3 give 14 and grow to 15.
    OneRecordStore two;
    two.columns = {{u"A", dtInt32, 4, 0}, {u"B", dtString, 3, 2}};
    two.InitFields();
    EXPECT_EQ(two.DataSize(), 7);
    EXPECT_EQ(two.RecordSize(), 9);
    EXPECT_EQ(two.FieldByName(u"b")->Offset, 4);

    OneRecordStore three;
    three.columns = {{u"A", dtInt32, 4, 0}, {u"B", dtString, 3, 2}, {u"C", dtInt32, 4, 0}};
    three.InitFields();
    EXPECT_EQ(three.DataSize(), 11);
    EXPECT_EQ(three.RecordSize(), 15);

    OneRecordStore wide;
    wide.columns = {{u"S", dtString, 3, 2}, {u"W", dtWideString, 6, 2}, {u"X", dtInt8, 1, 0}};
    // Called during InitFields, so the calculated field is added after the stored ones. It has a
    // flag in the record like the others, but its value lies behind the record, at an even offset
    // because it is UTF-16.
    wide.OnGetCachedFields = [&] {
        auto calc = wide.CreateFieldDesc();
        calc->Name = u"CALC";
        calc->DataType = dtWideString;
        calc->Size = 4;
        calc->FieldDescKind = fdkCalculated;
        wide.Fields().Add(std::move(calc));
    };
    wide.InitFields();
    EXPECT_EQ(wide.FieldByName(u"W")->Offset, 4);  // even, not 3
    EXPECT_EQ(wide.DataSize(), 11);
    EXPECT_EQ(wide.RecordSize(), 15);  // 11 + 4 flags, odd already
    EXPECT_EQ(wide.FieldByName(u"CALC")->Offset, 16);
    EXPECT_EQ(wide.CalcRecordSize(), 5);  // 1 skipped + 4, odd

    // The flags begin right after the 7 data bytes, so byte 7 belongs to field 1. InitRecord
    // leaves it at 1, meaning null, and PutField clears it.
    Buffer record(two);
    bool blank = false;
    int value = 0;
    two.GetField(1, record.p, &value, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(static_cast<uint8_t*>(record.p)[7], 1);
    const int32_t answer = 42;
    two.PutField(1, record.p, &answer);
    EXPECT_EQ(static_cast<uint8_t*>(record.p)[7], 0);
    two.GetField(1, record.p, &value, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(value, 42);
    // The store has two fields, so number 3 is out of range and raises an assertion error.
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([&] { two.GetField(3, record.p, &value, blank); }), u"no exception");
}

TEST(RecordStoreNames, DuplicatesAndEmptyNamesAreNumbered)
{
    // Names are compared without regard to case, and the renamed field keeps its own spelling. In
    // the second case id becomes id_1, the next ID becomes ID_2, and the given ID_1 now collides
    // with id_1 and turns into ID_1_1. Empty names are numbered from 0.
    struct Case { std::vector<String> in; std::vector<String> out; } cases[] = {
        {{u"ID", u"ID", u"ID"}, {u"ID", u"ID_1", u"ID_2"}},
        {{u"ID", u"id", u"ID", u"ID_1"}, {u"ID", u"id_1", u"ID_2", u"ID_1_1"}},
        {{u"", u"A", u""}, {u"_0", u"A", u"_1"}},
    };
    for (const auto& c : cases) {
        OneRecordStore store;
        for (const String& name : c.in)
            store.columns.emplace_back(name, dtInt32, 4, 0);
        int changed = 0;
        store.OnFieldsChanged = [&] { ++changed; };
        store.InitFields();
        EXPECT_EQ(changed, 1);  // once, after the fields are laid out
        std::vector<String> names;
        for (int i = 0; i < store.FieldCount(); ++i)
            names.push_back(store.Fields().Items(i)->Name);
        EXPECT_EQ(names, c.out);
    }
}

TEST(RecordStoreValues, EachStorageFormRoundTrips)
{
    OneRecordStore store;
    // The third value is the size in the record in bytes, the fourth the length limit. The dtExt
    // types use their 8 bytes as a reference to a value kept elsewhere, so their length is
    // independent of the slot.
    store.columns = {{u"S", dtString, 6, 5},      {u"F", dtFloat, 8, 0},         {u"D", dtDate, 8, 0},
                     {u"T", dtTime, 8, 0},        {u"DT", dtDateTime, 8, 0},     {u"U", dtUInt32, 4, 0},
                     {u"W", dtWideString, 8, 10}, {u"RS", dtExtString, 8, 4},    {u"RW", dtExtWideString, 8, 3},
                     {u"RB", dtExtVarBytes, 8, 3}, {u"V", dtVariant, 8, 0},      {u"BCD", dtFMTBCD, 34, 0}};
    store.InitFields();
    store.Fields().Items(1)->Scale = 2;
    Buffer record(store);
    // By-reference fields are prepared before anything is written to them, and the matching
    // FreeComplexFields at the end releases what they hold.
    store.CreateComplexFields(record.p, false);

    store.PutField(1, record.p, "abcdefgh");  // at most Size - 1 characters
    char text[16] = {};
    bool blank = false;
    store.GetField(1, record.p, text, blank);
    EXPECT_STREQ(text, "abcde");

    const double pi = 3.14159;
    store.PutField(2, record.p, &pi);
    double back = 0;
    store.GetField(2, record.p, &back, blank);
    EXPECT_EQ(back, 3.14);  // rounded to the two places of its scale

    // Dates pass through the buffer as an integer day count in which 693594 is 30 December 1899,
    // so one more is the 31st.
    const int32_t day = 693594 + 1;  // 31 December 1899
    store.PutField(3, record.p, &day);
    int32_t day_back = 0;
    store.GetField(3, record.p, &day_back, blank);
    EXPECT_EQ(day_back, day);
    // Times pass as milliseconds since midnight but are stored as a fraction of a day: 43200000 of
    // 86400000 is the 0.5 read from the raw slot.
    const int32_t noon = 43200000;
    store.PutField(4, record.p, &noon);
    double raw = 0;
    std::memcpy(&raw, static_cast<uint8_t*>(record.p) + store.Fields().Items(3)->Offset, 8);
    EXPECT_EQ(raw, 0.5);
    // A date with time passes as a double holding milliseconds. The product needs 64-bit
    // arithmetic, and at about 6e13 it is still exact in a double.
    const double msecs = double(int64_t(693594) * 86400000 + 1500);  // 30 December 1899 00:00:01.5
    store.PutField(5, record.p, &msecs);
    double msecs_back = 0;
    store.GetField(5, record.p, &msecs_back, blank);
    EXPECT_EQ(msecs_back, msecs);

    // Lies above the signed 32-bit maximum of 2147483647, so a sign-extending read would show in
    // the 64-bit destination.
    const uint32_t big = 4000000000u;
    store.PutField(6, record.p, &big);
    uint64_t wide_back = 0;
    store.GetField(6, record.p, &wide_back, blank);
    EXPECT_EQ(wide_back, big);

    // Inline UTF-16: never past the field's 8 bytes, whatever Length says.
    store.PutField(7, record.p, u"123456789");
    // Eight bytes hold four UTF-16 units, one of them the terminator, which leaves three
    // characters although Length says ten.
    char16_t wide[16] = {};
    store.GetField(7, record.p, wide, blank);
    EXPECT_EQ(core::String(wide), u"123");

    store.PutField(8, record.p, "heap text");
    store.GetField(8, record.p, text, blank);
    EXPECT_STREQ(text, "heap");  // at most Length characters
    store.PutField(9, record.p, u"\u4E2D\u6587\u5B57\u7B26");
    store.GetField(9, record.p, wide, blank);
    EXPECT_EQ(core::String(wide), u"\u4E2D\u6587\u5B57");

    // The first two bytes are the length, low byte first, and the data follows. Five bytes go in,
    // but the field's Length is 3, so the count comes back as 3 and nothing is written after the
    // third data byte.
    const uint8_t bytes[] = {5, 0, 1, 2, 3, 4, 5};
    store.PutField(10, record.p, bytes);
    uint8_t bytes_back[8] = {};
    store.GetField(10, record.p, bytes_back, blank);
    EXPECT_EQ(bytes_back[0], 3);  // a longer value is cut to the caller's Length
    EXPECT_EQ(bytes_back[4], 3);
    EXPECT_EQ(bytes_back[5], 0);

    const core::Variant v(u"variant");
    store.PutField(11, record.p, &v);
    core::Variant v_back;
    store.GetField(11, record.p, &v_back, blank);
    EXPECT_EQ(v_back.AsString(), u"variant");

    const core::Bcd decimal = core::StrToBcd(u"-12.345");
    store.PutField(12, record.p, &decimal);
    core::Bcd decimal_back;
    store.GetField(12, record.p, &decimal_back, blank);
    EXPECT_EQ(core::BcdToStr(decimal_back), u"-12.345");

    store.FreeComplexFields(record.p, false);
}

TEST(RecordStoreValues, EmptyTextsTrimmingAndLineBreaks)
{
    // Turns on line-break conversion, which the base class asks for through this virtual method.
    class EolStore : public OneRecordStore {
    public:
        bool NeedConvertEOL() override { return true; }
    };
    EolStore store;
    store.columns = {{u"S", dtString, 12, 11}};
    store.InitFields();
    Buffer record(store);
    bool blank = false;
    // An empty text is stored as null unless EnableEmptyStrings is set, so the same call gives
    // opposite results before and after the switch.
    store.PutField(1, record.p, "");
    EXPECT_TRUE(store.GetNull(1, record.p));
    store.EnableEmptyStrings = true;
    store.PutField(1, record.p, "");
    EXPECT_FALSE(store.GetNull(1, record.p));

    // The lone LF becomes CR LF, and the existing CR LF is not doubled.
    store.PutField(1, record.p, "a\nb\r\nc  ");
    char text[16] = {};
    store.GetField(1, record.p, text, blank);
    EXPECT_STREQ(text, "a\r\nb\r\nc  ");
    // Trimming happens on reading: the value is not written again, yet its two trailing spaces are
    // gone.
    store.TrimVarChar = true;
    store.GetField(1, record.p, text, blank);
    EXPECT_STREQ(text, "a\r\nb\r\nc");
}

TEST(RecordStoreBlobs, NullFlagsObjectsAndEditing)
{
    OneRecordStore store;
    store.columns = {{u"B", dtMemo, 8, 0}, {u"RS", dtExtString, 8, 10}, {u"N", dtInt32, 4, 0}};
    store.InitFields();
    EXPECT_TRUE(store.HasComplexFields());
    EXPECT_TRUE(store.HasBlobFields());
    Buffer record(store);
    // Creates the blob object whose pointer the record's slot holds, here with rollback enabled,
    // which the cancel step further down depends on.
    store.CreateComplexFields(record.p, true);
    auto* blob = static_cast<TBlob*>(store.GetObject(1, record.p));
    EXPECT_TRUE(blob->RollbackEnabled());
    EXPECT_EQ(ErrorOf<core::Exception>([&] { store.GetObject(3, record.p); }), u"Field is not BLOB");
    EXPECT_TRUE(store.GetNull(1, record.p));
    blob->Write(0, 3, "abc");
    EXPECT_FALSE(store.GetNull(1, record.p));  // data in the blob overrules the flag
    // The flag byte itself is 0 by now too, so code that looks at the flag directly agrees with
    // GetNull.
    EXPECT_EQ(static_cast<uint8_t*>(record.p)[store.DataSize()], 0);

    store.PutField(2, record.p, "one");
    // Only bytes are copied, so both records now point to the same string and blob. The extra
    // references let each of them release its share independently.
    store.AppendRecord(record.p);
    store.AddRefComplexFields(record.p);  // the stored copy shares the values
    // Editing gives the stored record its own copies of the by-reference values.
    store.EditRecord(record.p);
    char text[16] = {};
    bool blank = false;
    store.GetField(2, store.stored, text, blank);
    EXPECT_STREQ(text, "one");
    void* mine = nullptr;
    void* theirs = nullptr;
    std::memcpy(&mine, static_cast<uint8_t*>(record.p) + store.Fields().Items(1)->Offset, sizeof mine);
    std::memcpy(&theirs, static_cast<uint8_t*>(store.stored) + store.Fields().Items(1)->Offset, sizeof theirs);
    // After EditRecord the two slots hold different pointers, so writing the edit buffer cannot
    // change the stored text before the post.
    EXPECT_NE(mine, theirs);

    store.PutField(2, record.p, "two");
    blob->Write(0, 3, "XYZ");
    // Posting puts the edited values into the stored record and makes the blob's change final, so
    // there is nothing left to roll back.
    store.PostRecord(record.p);
    EXPECT_FALSE(blob->CanRollback());
    store.GetField(2, store.stored, text, blank);
    EXPECT_STREQ(text, "two");

    // A fetched copy of the record, edited and cancelled: the blob's change is rolled back and the
    // copy's references are given back.
    Buffer edit(store);
    store.GetRecord(edit.p);
    store.AddRefComplexFields(edit.p);
    void* shared = nullptr;
    std::memcpy(&shared, static_cast<uint8_t*>(edit.p) + store.Fields().Items(1)->Offset, sizeof shared);
    // The fetched copy's reference is counted here; CancelRecord gives it back, and the counter
    // falls from 102 to 101.
    EXPECT_EQ(TStringHeap::RefCounter(shared), 102);
    // Overwrites one byte in place, so XYZ reads as !YZ until the cancel restores it.
    blob->Write(0, 1, "!");
    EXPECT_EQ(blob->AsAnsiString(), "!YZ");
    store.CancelRecord(edit.p);
    EXPECT_EQ(blob->AsAnsiString(), "XYZ");
    EXPECT_EQ(TStringHeap::RefCounter(shared), 101);
    TSharedObject::Free(blob);  // the fetched copy's reference
    TSharedObject::Free(blob);  // the edit buffer's own; the stored record keeps the last
    // Setting null also empties the blob. The pointer is still valid here because the stored
    // record holds the last reference, which the store's destructor gives up.
    store.SetNull(1, store.stored, true);
    EXPECT_EQ(blob->Size(), 0u);
}

TEST(RecordStoreAttributes, ValuesLiveInTheFieldsObject)
{
    // Keeps attribute values by name in a map, where a missing key means null. The test can
    // therefore see under which name the store addresses each field.
    class Double : public TDBObject {
    public:
        std::map<String, int32_t> values;
        void* GetAttributeValue(StringView Name, bool& IsNull, bool& Temporary) override
        {
            auto at = values.find(String(Name));
            IsNull = at == values.end();
            Temporary = !IsNull;
            if (IsNull)
                return nullptr;
            // Hands out a fresh copy with Temporary set; nothing here keeps the pointer or frees
            // it.
            void* copy = Marshal::AllocHGlobal(4);
            std::memcpy(copy, &at->second, 4);
            return copy;
        }
        bool GetAttributeIsNull(StringView Name) override { return !values.count(String(Name)); }
        void SetAttributeValue(StringView Name, const void* Source) override
        {
            // A null source means null, which is expressed by removing the key. Otherwise four
            // bytes are copied, enough for the dtInt32 attributes used here.
            if (!Source)
                values.erase(String(Name));
            else
                std::memcpy(&values[String(Name)], Source, 4);
        }
    };
    OneRecordStore store;
    store.columns = {{u"ADDR", dtObject, 8, 0}, {u"ITEMS", dtArray, 0, 0}, {u"[1]", dtInt32, 4, 0},
                     {u"ZIP", dtInt32, 4, 0}};
    store.InitFields();
    // Parents can be linked only once the descriptors exist, hence two passes of InitFields. ADDR
    // contains ITEMS and ZIP, and ITEMS contains the element [1]. A fresh run of DoInitFields
    // would build new descriptors without these links.
    store.Fields().Items(1)->ParentField = store.Fields().Items(0);
    store.Fields().Items(2)->ParentField = store.Fields().Items(1);
    store.Fields().Items(3)->ParentField = store.Fields().Items(0);
    store.AutoInitFields = false;  // lay out the descriptors as they now are
    store.InitFields();
    // The provider puts the object into the slot before the record is initialised.
    struct Raw {
        // Used instead of Buffer, whose constructor calls InitRecord at once; here the object
        // pointer has to be in its slot first.
        TData& data;
        void* p;
        ~Raw() { data.FreeRecBuf(p); }
    } record{store, store.AllocRecBuf()};
    std::memset(record.p, 0, size_t(store.RecordSize()));
    auto* object = new Double;
    std::memcpy(static_cast<uint8_t*>(record.p) + store.Fields().Items(0)->Offset, &object, sizeof object);
    store.InitRecord(record.p);
    EXPECT_EQ(store.GetArrayFieldName(1), u"[1]");
    const int32_t zip = 12345, element = 7;
    // Neither value goes into the record itself. The store finds the object in the parent's slot
    // and builds the attribute name from the fields below the root, so the element is addressed as
    // ITEMS[1] and the root's own name does not appear.
    store.PutField(4, record.p, &zip);
    store.PutField(3, record.p, &element);
    EXPECT_EQ(object->values.count(u"ZIP"), 1u);
    EXPECT_EQ(object->values.count(u"ITEMS[1]"), 1u);
    int32_t back = 0;
    bool blank = true;
    store.GetField(3, record.p, &back, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(back, 7);
    store.SetNull(4, record.p, false);  // any SetNull on an attribute writes null
    EXPECT_TRUE(store.GetNull(4, record.p));
    // The record's destructor frees only its memory, so the object's reference is given up
    // separately.
    TSharedObject::Free(object);
}

TEST(RecordStoreMisc, BookmarksAndHooks)
{
    OneRecordStore store;
    TRecBookmark a, b;
    a.Order = 1;
    b.Order = 2;
    // A null bookmark orders after a real one, and two nulls are equal; otherwise Order decides.
    EXPECT_EQ(store.CompareBookmarks(nullptr, &b), 1);
    EXPECT_EQ(store.CompareBookmarks(&b, nullptr), -1);
    EXPECT_EQ(store.CompareBookmarks(nullptr, nullptr), 0);
    EXPECT_EQ(store.CompareBookmarks(&a, &b), -1);
    EXPECT_FALSE(store.BookmarkValid(nullptr));
    // A bookmark that was only default-constructed is as invalid as a null pointer.
    TRecBookmark none;
    EXPECT_FALSE(store.BookmarkValid(&none));

    EXPECT_EQ(GetHostAppTitle(), u"");
    // The test assigns no stop hook, and calling it must then do nothing.
    int waits = 0;
    StartWaitProc = [&] { ++waits; };
    ApplicationTitleProc = [](String& title) { title = u"host"; };
    CallStartWaitHook();
    CallStopWaitHook();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(GetHostAppTitle(), u"host");
    // The hooks are global, and the start hook captures a local by reference, so it must not
    // outlive this test.
    StartWaitProc = nullptr;
    ApplicationTitleProc = nullptr;

    int opened = 0;
    class Hooked : public OneRecordStore {
    public:
        // A local class cannot use the function's automatic variables, so the counter comes in by
        // pointer. It has to be set before Open, because DoOpen writes through it.
        int* opened;
        void DoOpen(bool DisableInitFields) override
        {
            EXPECT_FALSE(DisableInitFields);  // the plain Open
            ++*opened;
        }
    } hooked;
    hooked.opened = &opened;
    hooked.Open();
    // The store is already active, so the second Open does not reach DoOpen and the count stays at
    // 1.
    hooked.Open();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(hooked.Active());
    hooked.Close();
    EXPECT_FALSE(hooked.Active());
    EXPECT_TRUE(hooked.GetBof());
}

TEST(RecordStoreBlobs, AnsiViewOfAUtf16Blob)
{
    core::SetHostAnsiCodePage(936);
    OneRecordStore store;
    store.columns = {{u"M", dtWideMemo, 8, 0}};
    store.InitFields();
    Buffer record(store);
    store.CreateComplexFields(record.p, true);
    // The literal is split because a hex escape takes all hex digits that follow, and b is one of
    // them.
    const std::string ansi = "a\xD6\xD0" "b";  // a, one double-byte character, b
    // The bytes are converted on writing: 4 ANSI bytes become three UTF-16 units, or 6 bytes.
    // Without the last argument, sizes and positions are given in ANSI bytes.
    store.WriteBlob(1, record.p, 0, int(ansi.size()), ansi.data());
    EXPECT_FALSE(store.GetNull(1, record.p));
    EXPECT_EQ(store.GetBlobSize(1, record.p), 4);                          // ANSI bytes
    EXPECT_EQ(store.GetBlobSize(1, record.p, false, true), 6);             // UTF-16 bytes
    char out[8] = {};
    // Two characters from position 1: the double-byte one and b; the copy keeps within Count bytes.
    EXPECT_EQ(store.ReadBlob(1, record.p, 1, 3, out), 3);
    EXPECT_EQ(std::string(out, 3), "\xD6\xD0" "b");
    std::memset(out, 0, sizeof out);
    // A count of 0 reads everything from the position on, here all 4 bytes.
    EXPECT_EQ(store.ReadBlob(1, record.p, 0, 0, out), 4);
    EXPECT_EQ(std::string(out, 4), ansi);
    // Position 2 falls between the two bytes of one character, which has no counterpart in the
    // UTF-16 data, so the read is refused.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { store.ReadBlob(1, record.p, 2, 1, out); }), u"Invalid BLOB position");

    store.SetBlobSize(1, record.p, 6);  // two characters more: two UTF-16 units
    EXPECT_EQ(store.GetBlobSize(1, record.p, false, true), 10);
    // Three ANSI bytes cover a and the double-byte character, which are two units or 4 bytes.
    store.SetBlobSize(1, record.p, 3);
    EXPECT_EQ(store.GetBlobSize(1, record.p, false, true), 4);
    // The change since the record was read is visible through the rollback copy's view.
    EXPECT_EQ(store.GetBlobSize(1, record.p, true, true), 0);
    // Cutting the blob to nothing makes the field null again.
    store.TruncateBlob(1, record.p, 0);
    EXPECT_TRUE(store.GetNull(1, record.p));
    EXPECT_EQ(store.GetBlobSize(1, record.p), 0);
    store.FreeComplexFields(record.p, true);
}

TEST(RecordStoreVariants, EachCodeByItsTable)
{
    OneRecordStore store;
    store.columns = {{u"S", dtString, 5, 4},   {u"I16", dtInt16, 2, 0},  {u"I32", dtInt32, 4, 0},
                     {u"F", dtFloat, 8, 0},    {u"B", dtBoolean, 2, 0},  {u"I64", dtInt64, 8, 0},
                     {u"VB", dtVarBytes, 6, 4}, {u"U32", dtUInt32, 4, 0}, {u"W", dtWideString, 6, 10},
                     {u"C", dtBCD, 8, 0},      {u"D", dtFMTBCD, 34, 0},  {u"TS", dtSQLTimeStamp, 16, 0},
                     {u"DT", dtDateTime, 8, 0}, {u"X", dtObject, 8, 0}};
    store.InitFields();
    store.Fields().Items(3)->Scale = 2;
    Buffer record(store);
    using core::Variant;
    // Each row puts a variant into a field and expects a given value and variant type back, so an
    // integer 7 must return from the float field as a double. Texts are cut to the slot: 5 bytes
    // hold four characters, and 6 bytes of UTF-16 hold two plus the terminator. Currency keeps
    // four decimals, so 1.23456 is held as 12346 ten-thousandths. The date value 0.5 is noon on 30
    // December 1899.
    struct Case { int field; Variant in; Variant out; core::VarType kind; } cases[] = {
        {1, Variant(u"abcdef"), Variant(u"abcd"), core::varString},
        {2, Variant(int16_t(-5)), Variant(int16_t(-5)), core::varSmallint},
        {3, Variant(u"42"), Variant(42), core::varInteger},
        {3, Variant(2.5), Variant(2), core::varInteger},
        {4, Variant(1.23456), Variant(1.23), core::varDouble},
        {4, Variant(7), Variant(7.0), core::varDouble},
        {5, Variant(true), Variant(true), core::varBoolean},
        {6, Variant(int64_t(1) << 40), Variant(int64_t(1) << 40), core::varInt64},
        {7, Variant(Variant::Bytes{1, 2, 3}), Variant(Variant::Bytes{1, 2, 3}), core::varArray | core::varByte},
        {8, Variant(4000000000u), Variant(4000000000u), core::varLongWord},
        {9, Variant(u"wide text"), Variant(u"wi"), core::varOleStr},
        {10, Variant(1.23456), Variant(core::Currency::FromRaw(12346)), core::varCurrency},
        {11, Variant(u"-1.5"), Variant(core::StrToBcd(u"-1.5")), core::varFMTBcd},
        {12, Variant::FromDate(0.5), Variant(core::SQLTimeStamp{1899, 12, 30, 12, 0, 0, 0}), core::varSQLTimeStamp},
        {13, Variant(u"2024-01-31"), Variant::FromDate(core::EncodeDate(2024, 1, 31)), core::varDate},
    };
    for (const auto& c : cases) {
        store.PutFieldAsVariant(c.field, record.p, c.in);
        Variant out;
        store.GetFieldAsVariant(c.field, record.p, out);
        EXPECT_EQ(out.VarType(), c.kind) << c.field;
        EXPECT_TRUE(out == c.out) << c.field << " " << core::ToUtf8(core::VarToStr(out));
    }
    // Some fields do not convert between number types: the 64-bit field takes an int64_t but not a
    // plain int, and the 16-bit one refuses 1.5 although the 32-bit field above accepts 2.5.
    struct Refusal { int field; Variant in; } refusals[] = {
        {2, Variant(1.5)}, {5, Variant(1)}, {6, Variant(1)}, {8, Variant(1)}, {14, Variant(1)},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(ErrorOf<core::EConvertError>([&] { store.PutFieldAsVariant(r.field, record.p, r.in); }),
                  u"Cannot convert type")
            << r.field;
    // The assertion text contains more than the quoted part, so it is searched, not compared.
    // Field 7 takes only byte arrays, of at most the four bytes that its Length allows.
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([&] { store.PutFieldAsVariant(7, record.p, Variant(u"x")); })
                  .find(u"Invalid VType"),
              core::String::npos);
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([&] { store.PutFieldAsVariant(7, record.p, Variant(Variant::Bytes(5))); })
                  .find(u"Invalid data size"),
              core::String::npos);
    store.PutFieldAsVariant(3, record.p, Variant::Null());
    Variant null;
    store.GetFieldAsVariant(3, record.p, null);
    EXPECT_TRUE(null.IsNull());
    *(static_cast<uint8_t*>(record.p) + store.DataSize() + 13) = 0;  // X has a value but no variant kind
    // Field n has its flag at DataSize() + n - 1, hence 13 for field 14. With that flag cleared,
    // the read gets past the null check and fails on the type.
    EXPECT_EQ(ErrorOf<core::EConvertError>([&] { store.GetFieldAsVariant(14, record.p, null); }), u"Cannot convert type 15");
}

TEST(RecordStoreVariants, NativeBuffersForComparison)
{
    OneRecordStore store;
    store.columns = {{u"C", dtBCD, 8, 0}, {u"RS", dtExtString, 8, 10}, {u"B", dtBlob, 8, 0}, {u"I", dtInt32, 4, 0},
                     {u"WM", dtWideMemo, 8, 0}};
    store.InitFields();
    Buffer record(store);
    store.CreateComplexFields(record.p, true);
    store.PutFieldAsVariant(1, record.p, core::Variant(core::Currency::FromRaw(12345)));
    store.PutField(2, record.p, "text");
    store.WriteBlob(3, record.p, 0, 3, "abc");
    // A UTF-16 text comes out as one, whole, beyond the ANSI code page.
    const core::String wide = u"\u00e9\U0001F600\u4e2d";
    // The size is in bytes, and the last argument says that the data is UTF-16 already. The middle
    // character needs a surrogate pair, so three characters take four units, or 8 bytes.
    store.WriteBlob(5, record.p, 0, int(wide.size() * 2), wide.data(), true);
    store.SetNull(5, record.p, false);
    struct Case { int field; int type; bool native; } cases[] = {
        {1, dtBCD, false}, {2, dtString, true}, {3, dtString, false}, {4, dtInt32, true}, {5, dtWideString, false},
    };
    for (const auto& c : cases) {
        int type = 0;
        bool blank = true, native = false;
        // The native flag tells who owns the result. When it is true, the buffer belongs to the
        // record or its values and must be left alone; when it is false, it is a new allocation
        // that the caller frees, as at the end of the loop.
        void* buf = store.GetFieldBuf(record.p, *store.Fields().Items(c.field - 1), type, blank, native);
        EXPECT_EQ(type, c.type) << c.field;
        EXPECT_EQ(native, c.native) << c.field;
        if (c.field == 1) {
            // The type is still reported as dtBCD, but the buffer holds a double: 12345
            // ten-thousandths come out as 1.2345.
            double value;
            std::memcpy(&value, buf, 8);
            EXPECT_EQ(value, 1.2345);
        } else if (c.field == 2 || c.field == 3) {
            EXPECT_STREQ(static_cast<char*>(buf), c.field == 2 ? "text" : "abc");
        } else if (c.field == 5) {
            EXPECT_TRUE(core::String(static_cast<const core::Char*>(buf)) == wide);
        } else {
            // Field 4 was never written, so it is still null from InitRecord; its type and
            // ownership are reported all the same.
            EXPECT_TRUE(blank);
        }
        if (!native)
            Marshal::FreeHGlobal(buf);
    }
    store.FreeComplexFields(record.p, true);

}
