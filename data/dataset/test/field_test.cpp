// Fields over the array store: value forms of every type, range checks, validation, blobs,
// definitions, default and persistent fields, calculated and lookup fields, and the fixed errors.
#include "data/dataset/test/fixture.h"

#include "core/convert.h"
#include "core/datetime.h"

#include <cstring>

namespace data::test {
namespace {

// A one-column dataset in insert state, for writing and reading a value of one type.
struct OneColumn {
    // Append leaves the dataset in insert state, so a test can write the field at once without
    // calling Edit. The column name V is the one quoted in the expected error texts of the range
    // tests.
    OneColumn(TFieldType type, int size = 0)
    {
        ds.AddColumn(u"V", type, size);
        ds.Open();
        ds.Append();
    }
    TField& Field() { return *ds.FieldByName(u"V"); }
    TArrayDataSet ds;
};

// Day and time of day are both non-zero, so a date field that kept the time, or a time field that
// kept the day, would show up in a comparison.
core::TDateTime SampleTime()
{
    return core::EncodeDateTime(2009, 3, 5, 14, 7, 9, 500);
}

// Each case writes a value into a new record, posts it and reads it back as a Variant and as text.
// It then sets the field to null in a second edit and cancels, which must bring the posted value
// back.
TEST(FieldTest, ValuesRoundTripThroughTheBufferForms)
{
    // This is the same moment as SampleTime, given as separate parts instead of one floating-point
    // day count.
    core::SQLTimeStamp stamp{2009, 3, 5, 14, 7, 9, 500};
    struct Case {
        const char* name;
        TFieldType type;
        int size;
        Variant value;
        // It differs from the written value where the field changes it. A smallint takes an
        // int32_t but returns an int16_t, a date drops the time of day, and a string of size 5
        // keeps only "hello" from "hello world".
        Variant expected;
        std::string text;
    };
    // For BCD the raw currency value counts ten-thousandths, so 123456 reads as 12.3456. Fixed
    // bytes are filled up to their size: {1, 2, 3} in 4 bytes returns {1, 2, 3, 0}, and its text
    // ends in a zero character. Var bytes keep their own length and return three bytes.
    const Case cases[] = {
        {"string cut at its size", ftString, 5, Variant(u"hello world"), Variant(u"hello"), "hello"},
        {"ANSI text of the code page", ftString, 10, Variant(u"h\u00e9"), Variant(u"h\u00e9"), "h\u00e9"},
        {"wide string", ftWideString, 10, Variant(u"\u4f60\u597d"), Variant(u"\u4f60\u597d"), "\u4f60\u597d"},
        {"smallint", ftSmallint, 0, Variant(int32_t(-1234)), Variant(int16_t(-1234)), "-1234"},
        {"integer", ftInteger, 0, Variant(int32_t(-7)), Variant(int32_t(-7)), "-7"},
        {"word", ftWord, 0, Variant(int32_t(65535)), Variant(uint16_t(65535)), "65535"},
        {"large integer", ftLargeint, 0, Variant(int64_t(1) << 40), Variant(int64_t(1) << 40), "1099511627776"},
        {"Boolean", ftBoolean, 0, Variant(true), Variant(true), "True"},
        {"float", ftFloat, 0, Variant(2.5), Variant(2.5), "2.5"},
        {"currency", ftCurrency, 0, Variant(1.25), Variant(1.25), "1.25"},
        {"BCD", ftBCD, 4, Variant(core::Currency::FromRaw(123456)), Variant(core::Currency::FromRaw(123456)), "12.3456"},
        {"FMT BCD", ftFMTBcd, 2, Variant(u"123.45"), Variant(core::StrToBcd(u"123.45")), "123.45"},
        {"date", ftDate, 0, Variant::FromDate(SampleTime()), Variant::FromDate(core::EncodeDate(2009, 3, 5)),
         core::ToUtf8(core::DateToStr(core::EncodeDate(2009, 3, 5)))},
        {"time", ftTime, 0, Variant::FromDate(SampleTime()), Variant::FromDate(core::EncodeTime(14, 7, 9, 500)),
         core::ToUtf8(core::TimeToStr(core::EncodeTime(14, 7, 9, 500)))},
        {"date-time", ftDateTime, 0, Variant::FromDate(SampleTime()), Variant::FromDate(SampleTime()),
         core::ToUtf8(core::DateTimeToStr(SampleTime()))},
        {"time stamp", ftTimeStamp, 0, Variant(stamp), Variant(stamp), "2009-03-05 14:07:09.500"},
        {"bytes", ftBytes, 4, Variant(Variant::Bytes{1, 2, 3}), Variant(Variant::Bytes{1, 2, 3, 0}), std::string("\x01\x02\x03", 3) + '\0'},
        {"var bytes", ftVarBytes, 4, Variant(Variant::Bytes{1, 2, 3}), Variant(Variant::Bytes{1, 2, 3}), "\x01\x02\x03"},
        {"memo", ftMemo, 0, Variant(u"memo text"), Variant(u"memo text"), "memo text"},
        {"wide memo", ftWideMemo, 0, Variant(u"\u5907\u6ce8"), Variant(u"\u5907\u6ce8"), "\u5907\u6ce8"},
    };
    for (const Case& c : cases) {
        // Every case gets a dataset of its own, so the record is new and its field starts as null.
        OneColumn one(c.type, c.size);
        TField& field = one.Field();
        EXPECT_TRUE(field.IsNull()) << c.name;
        field.SetValue(c.value);
        // Posting first means the reads below come from the stored record, and gives the later
        // Cancel a value to go back to.
        one.ds.Post();
        EXPECT_EQ(field.Value(), c.expected) << c.name;
        EXPECT_EQ(Utf8(field.AsString()), c.text) << c.name;
        one.ds.Edit();
        // Writing null must clear a value that is already there, and both IsNull and the returned
        // Variant have to report it.
        field.SetValue(Variant::Null());
        EXPECT_TRUE(field.IsNull()) << c.name;
        EXPECT_TRUE(field.Value().IsNull()) << c.name;
        one.ds.Cancel();
        EXPECT_EQ(field.Value(), c.expected) << c.name << " after cancel";
    }
}

// Checks the raw buffer values behind dates and times: a 32-bit day number, 32-bit milliseconds
// since midnight, and milliseconds held in a double. Code that reads buffers directly depends on
// these forms.
TEST(FieldTest, DatesKeepTheirNativeForms)
{
    OneColumn date(ftDate);
    // The native date counts days with 1 January 0001 as day 1. Date value 0 lies core::DateDelta
    // days along that count, so writing 0 must give exactly that number.
    date.Field().SetAsDateTime(core::EncodeDate(1, 1, 1));
    int32_t day = 0;
    ASSERT_TRUE(date.Field().GetData(&day));
    EXPECT_EQ(day, 1);
    date.Field().SetAsDateTime(0);
    ASSERT_TRUE(date.Field().GetData(&day));
    EXPECT_EQ(day, core::DateDelta);

    OneColumn time(ftTime);
    // 01:02:03.004 is 62 minutes, then 3723 seconds, so the native value is 3723004 milliseconds.
    time.Field().SetAsDateTime(core::EncodeTime(1, 2, 3, 4));
    int32_t msecs = 0;
    ASSERT_TRUE(time.Field().GetData(&msecs));
    EXPECT_EQ(msecs, ((1 * 60 + 2) * 60 + 3) * 1000 + 4);

    OneColumn stamp(ftDateTime);
    stamp.Field().SetAsDateTime(SampleTime());
    double native = 0;
    // Without a second argument GetData returns the native form, which is milliseconds as a
    // double. The call with false below returns the same moment as a day count with a fraction.
    ASSERT_TRUE(stamp.Field().GetData(&native));
    EXPECT_EQ(native, double(core::TimeStampToMSecs(core::DateTimeToTimeStamp(SampleTime()))));
    double value = 0;
    ASSERT_TRUE(stamp.Field().GetData(&value, false));
    // The value has gone to milliseconds and back, so the comparison allows for rounding in the
    // last bits.
    EXPECT_DOUBLE_EQ(value, SampleTime());
}

// Each case prepares the field, tries one write that must fail, and compares the whole message.
// The field must still be null afterwards, which shows that a refused value never reaches the
// record.
TEST(FieldTest, RangesAndTextAreChecked)
{
    struct Case {
        const char* name;
        TFieldType type;
        // Runs after the dataset is open and before the write. It sets limits or precision, or
        // does nothing when the type's own rules are under test.
        std::function<void(TField&)> setup;
        std::function<void(TField&)> write;
        std::string error;
    };
    // Setting only a maximum leaves the minimum at 0, so the float case reports 0 to 1. The
    // smallint case sets no limits and reports the type's range. In the FMT BCD case 12345 has
    // five digits where the precision allows four. The time stamp names 30 February, and its text
    // leaves out the milliseconds because they are zero.
    const Case cases[] = {
        {"integer above its maximum", ftInteger,
         [](TField& f) { static_cast<TIntegerField&>(f).SetMinValue(1); static_cast<TIntegerField&>(f).SetMaxValue(10); },
         [](TField& f) { f.SetAsInteger(11); }, "11 is not a valid value for field 'V'. The allowed range is 1 to 10"},
        {"smallint beyond its type", ftSmallint, [](TField&) {}, [](TField& f) { f.SetAsInteger(40000); },
         "40000 is not a valid value for field 'V'. The allowed range is -32768 to 32767"},
        {"float above its maximum", ftFloat, [](TField& f) { static_cast<TFloatField&>(f).SetMaxValue(1); },
         [](TField& f) { f.SetAsFloat(1.5); }, "1.5 is not a valid value for field 'V'. The allowed range is 0 to 1"},
        {"BCD below its minimum", ftBCD,
         [](TField& f) { static_cast<TBCDField&>(f).SetMinValue(core::Currency::FromInt(-1));
                         static_cast<TBCDField&>(f).SetMaxValue(core::Currency::FromInt(1)); },
         [](TField& f) { f.SetAsFloat(-2); }, "-2 is not a valid value for field 'V'. The allowed range is -1 to 1"},
        {"FMT BCD beyond its precision", ftFMTBcd, [](TField& f) { static_cast<TFMTBCDField&>(f).SetPrecision(4); },
         [](TField& f) { f.SetAsString(u"12345"); }, "BCD overflow"},
        {"integer text", ftInteger, [](TField&) {}, [](TField& f) { f.SetAsString(u"abc"); },
         "'abc' is not a valid value for field 'V'"},
        {"Boolean text", ftBoolean, [](TField&) {}, [](TField& f) { f.SetAsString(u"maybe"); },
         "'maybe' is not a valid value for field 'V'"},
        {"Boolean as a date", ftBoolean, [](TField&) {}, [](TField& f) { f.SetAsDateTime(1); },
         "Cannot access field 'V' as type DateTime"},
        {"impossible time stamp", ftTimeStamp, [](TField&) {},
         [](TField& f) { static_cast<TSQLTimeStampField&>(f).SetAsSQLTimeStamp({2009, 2, 30, 0, 0, 0, 0}); },
         "'2009-02-30 00:00:00' is not a valid value for field 'V'"},
    };
    for (const Case& c : cases) {
        // FMT BCD gets two decimals here, and the other types take size 0.
        OneColumn one(c.type, c.type == ftFMTBcd ? 2 : 0);
        c.setup(one.Field());
        EXPECT_EQ(ErrorOf([&] { c.write(one.Field()); }), c.error) << c.name;
        EXPECT_TRUE(one.Field().IsNull()) << c.name;
    }
}

// What a field takes is what it can hand back: limits narrow the type's range, and values the
// buffer form cannot keep (or a read cannot give) are refused with the range errors.
TEST(FieldTest, LimitsNarrowTheTypeAndUnkeepableValuesAreRefused)
{
    // The limits are captured by copy because the returned function runs long after this call has
    // ended. The cast relies on the smallint, word and byte fields being derived from
    // TIntegerField.
    auto integerLimits = [](int64_t min, int64_t max) {
        return [=](TField& f) {
            static_cast<TIntegerField&>(f).SetMinValue(min);
            static_cast<TIntegerField&>(f).SetMaxValue(max);
        };
    };
    auto floatLimits = [](double min, double max) {
        return [=](TField& f) {
            static_cast<TFloatField&>(f).SetMinValue(min);
            static_cast<TFloatField&>(f).SetMaxValue(max);
        };
    };
    auto none = [](TField&) {};
    // NaN compares false with both limits, so a plain test for below the minimum or above the
    // maximum would let it through. It must be refused when a range is set, and is kept when there
    // is none.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        TFieldType type;
        std::function<void(TField&)> limits;
        std::function<void(TField&)> action;
        // Empty when the action must succeed. The BCD case fills both this and the stored text:
        // writing 3000000000 succeeds, and only the later read as a 32-bit integer fails.
        std::string error;
        std::string stored;  // the text read back when nothing is refused
    };
    // The range in force is the overlap of the set limits and the type's range: 0 to 100000 on a
    // smallint becomes 0 to 32767, so 70000 is refused and 32767 is kept. Dates must fall on day 1
    // or later: -700000 + 693594 is -6406, and -693594 gives day 0, so both are refused. A time
    // field ignores the day, so -700000.5 is simply noon.
    const Case cases[] = {
        {"smallint, maximum past its type", ftSmallint, integerLimits(0, 100000),
         [](TField& f) { f.SetAsInteger(70000); },
         "70000 is not a valid value for field 'V'. The allowed range is 0 to 32767", ""},
        {"smallint, both limits past its type", ftSmallint, integerLimits(-100000, 100000),
         [](TField& f) { f.SetAsString(u"-40000"); },
         "-40000 is not a valid value for field 'V'. The allowed range is -32768 to 32767", ""},
        {"smallint, inside both ranges", ftSmallint, integerLimits(0, 100000),
         [](TField& f) { f.SetAsInteger(32767); }, "", "32767"},
        {"word, minimum below its type", ftWord, integerLimits(-5, 10), [](TField& f) { f.SetAsInteger(-1); },
         "-1 is not a valid value for field 'V'. The allowed range is 0 to 10", ""},
        {"byte from a float", ftByte, integerLimits(0, 1000), [](TField& f) { f.SetAsFloat(256); },
         "256 is not a valid value for field 'V'. The allowed range is 0 to 255", ""},
        {"float, NaN against a range", ftFloat, floatLimits(0, 1), [&](TField& f) { f.SetAsFloat(nan); },
         "NAN is not a valid value for field 'V'. The allowed range is 0 to 1", ""},
        {"float, NaN without a range", ftFloat, none, [&](TField& f) { f.SetAsFloat(nan); }, "", "NAN"},
        {"single, past its range", ftSingle, none, [](TField& f) { f.SetAsFloat(-1e39); },
         "-1E39 is not a valid value for field 'V'. The allowed range is -3.40282346638529E38 to "
         "3.40282346638529E38", ""},
        {"single, at its largest", ftSingle, none, [](TField& f) { f.SetAsFloat(3.4e38); }, "",
         core::ToUtf8(core::FloatToStrF(double(3.4e38f), core::FloatFormat::General, 15, 0))},
        {"single, infinity itself", ftSingle, none,
         [](TField& f) { f.SetAsFloat(std::numeric_limits<double>::infinity()); }, "", "INF"},
        {"BCD read as a 32-bit integer", ftBCD, none,
         [](TField& f) { f.SetAsString(u"3000000000.00"); (void)f.AsInteger(); }, "Range check error",
         "3000000000"},
        {"date before 1 January 0001", ftDate, none, [](TField& f) { f.SetAsFloat(-700000); },
         "'-700000' is not a valid value for field 'V'", ""},
        {"date as a variant, before 1 January 0001", ftDate, none, [](TField& f) { f.SetAsVariant(Variant(-700000.0)); },
         "'-700000' is not a valid value for field 'V'", ""},
        {"date-time on day 0", ftDateTime, none, [](TField& f) { f.SetAsDateTime(-core::DateDelta); },
         "'-693594' is not a valid value for field 'V'", ""},
        {"date-time on 1 January 0001", ftDateTime, none,
         [](TField& f) { f.SetAsDateTime(core::EncodeDateTime(1, 1, 1, 12, 0, 0, 0)); }, "",
         core::ToUtf8(core::DateTimeToStr(core::EncodeDateTime(1, 1, 1, 12, 0, 0, 0)))},
        {"time of a day before 1 January 0001", ftTime, none, [](TField& f) { f.SetAsDateTime(-700000.5); },
         "", core::ToUtf8(core::TimeToStr(0.5))},
    };
    for (const Case& c : cases) {
        OneColumn one(c.type);
        c.limits(one.Field());
        EXPECT_EQ(ErrorOf([&] { c.action(one.Field()); }), c.error) << c.name;
        // After a refused write the text is empty, because the new record's field is still null.
        EXPECT_EQ(Utf8(one.Field().AsString()), c.stored) << c.name;
        // The record can still be read and posted.
        EXPECT_EQ(ErrorOf([&] { one.ds.Post(); }), "") << c.name;
    }
}

// The handler runs before the value is stored, and an exception from it stops the write. The old
// value stays and OnChange is not called.
TEST(FieldTest, ValidateSeesTheNewValueAndMayRefuseIt)
{
    OneColumn one(ftInteger);
    std::vector<int> seen;
    int changes = 0;
    // Inside the handler the field reads as the value about to be stored, so a check can use the
    // ordinary accessors.
    one.Field().OnValidate = [&](TField& f) {
        seen.push_back(f.AsInteger());
        if (f.AsInteger() < 0)
            throw EDatabaseError(u"negative");
    };
    one.Field().OnChange = [&](TField&) { ++changes; };
    one.Field().SetAsInteger(5);
    EXPECT_EQ(ErrorOf([&] { one.Field().SetAsInteger(-1); }), "negative");
    EXPECT_EQ(one.Field().AsInteger(), 5);
    // Both attempts reached the validation, but only the accepted 5 counts as a change.
    EXPECT_EQ(seen, (std::vector<int>{5, -1}));
    EXPECT_EQ(changes, 1);
}

TEST(FieldTest, TextEventsReplaceTheTextForms)
{
    OneColumn one(ftInteger);
    // The display flag tells DisplayText from Text. AsString gives the plain value without calling
    // this handler, so it can be used here without endless recursion.
    one.Field().OnGetText = [](TField& f, String& text, bool display) {
        text = (display ? u"#" : u"") + f.AsString();
    };
    // The handler stores the length of the text in place of its value. "abcd" therefore becomes 4,
    // which proves that SetText leaves the conversion to the handler.
    one.Field().OnSetText = [](TField& f, StringView text) { f.SetAsInteger(int32_t(text.size())); };
    one.Field().SetText(u"abcd");
    EXPECT_EQ(one.Field().Text(), u"4");
    EXPECT_EQ(one.Field().DisplayText(), u"#4");
}

// Follows one memo through a refused write, a cancelled edit, and a posted load from a stream,
// then repeats the access with a read-only field created by hand.
TEST(FieldTest, BlobsTrackModificationAndFollowTheEditCycle)
{
    TArrayDataSet ds;
    ds.AddColumn(u"ID", ftInteger);
    ds.AddColumn(u"NOTE", ftMemo);
    ds.AddRow({Variant(int32_t(1)), Variant(u"first")});
    ds.Open();
    auto* note = static_cast<TBlobField*>(ds.FieldByName(u"NOTE"));
    EXPECT_EQ(note->AsString(), u"first");
    EXPECT_EQ(note->BlobSize(), 5);
    EXPECT_EQ(ErrorOf([&] { note->SetAsString(u"x"); }), "Dataset not in edit or insert mode");
    ds.Edit();
    // The flag belongs to the current edit: it starts false after Edit, and the write below sets
    // it on the field and on the dataset.
    EXPECT_FALSE(note->Modified());
    note->SetAsString(u"second");
    EXPECT_TRUE(note->Modified());
    EXPECT_TRUE(ds.Modified());
    ds.Cancel();
    EXPECT_EQ(note->AsString(), u"first");
    ds.Edit();
    core::StringStream source("third");
    // Loading from a stream is a write like SetAsString, so it needs the edit state and becomes
    // permanent with Post.
    note->LoadFromStream(source);
    ds.Post();
    EXPECT_EQ(note->AsString(), u"third");
    core::StringStream saved;
    note->SaveToStream(saved);
    EXPECT_EQ(saved.DataString(), "third");
    // A read-only blob reads, but refuses a writing stream.
    ds.Close();
    // Closing destroyed the default fields, so note must not be used from here on. Once one field
    // is created by hand, Open creates no default ones, so ID has to be added as well.
    auto* id = new TIntegerField(&ds);
    id->SetFieldName(u"ID");
    id->SetDataSet(&ds);
    auto* memo = new TMemoField(&ds);
    memo->SetFieldName(u"NOTE");
    memo->SetReadOnly(true);
    memo->SetDataSet(&ds);
    ds.Open();
    EXPECT_EQ(memo->AsString(), u"third");
    ds.Edit();
    // The dataset is in edit state here, so the refusal can only come from the field's read-only
    // setting. Opening the same blob for reading still works.
    EXPECT_EQ(ErrorOf([&] { ds.CreateBlobStream(memo, bmWrite); }), "Field 'NOTE' cannot be modified");
    EXPECT_NE(ds.CreateBlobStream(memo, bmRead), nullptr);
    ds.Cancel();
}

TEST(FieldTest, OldValuesAreTheValuesBeforeTheEdit)
{
    TArrayDataSet ds;
    FillNumbered(ds, 2);
    ds.Open();
    TField* name = ds.FieldByName(u"NAME");
    ds.Edit();
    name->SetAsString(u"new");
    // The old value comes from the record as it was before Edit, while the new value is the
    // pending one. Reading them must leave the dataset in edit state, as checked below.
    EXPECT_EQ(name->OldValue(), Variant(u"n1"));
    EXPECT_EQ(name->NewValue(), Variant(u"new"));
    EXPECT_EQ(ds.State(), dsEdit);
    ds.Post();
    // After Post there is no separate earlier version, so the old value equals the stored one. A
    // record being inserted has no earlier version at all and gives null.
    EXPECT_EQ(name->OldValue(), Variant(u"new"));
    ds.Insert();
    EXPECT_TRUE(name->OldValue().IsNull());
    ds.Cancel();
}

// Opens a dataset with no fields of its own and checks the field class, number, type and size
// created for each column. Closing must remove these fields again.
TEST(FieldTest, DefaultFieldsComeFromTheDefinitionsAndGoOnClose)
{
    TArrayDataSet ds;
    struct Column {
        const char16_t* name;
        TFieldType type;
        int size;
        const char* className;
    };
    // Fixed-length and ordinary strings share TStringField, so the class alone doesn't tell them
    // apart. The DataType check in the loop does.
    const Column columns[] = {
        {u"S", ftString, 10, "TStringField"},      {u"W", ftWideString, 10, "TWideStringField"},
        {u"I", ftInteger, 0, "TIntegerField"},     {u"SI", ftSmallint, 0, "TSmallintField"},
        {u"WO", ftWord, 0, "TWordField"},          {u"L", ftLargeint, 0, "TLargeintField"},
        {u"A", ftAutoInc, 0, "TAutoIncField"},     {u"B", ftBoolean, 0, "TBooleanField"},
        {u"F", ftFloat, 0, "TFloatField"},         {u"C", ftCurrency, 0, "TCurrencyField"},
        {u"BC", ftBCD, 4, "TBCDField"},            {u"FB", ftFMTBcd, 2, "TFMTBCDField"},
        {u"D", ftDate, 0, "TDateField"},           {u"T", ftTime, 0, "TTimeField"},
        {u"DT", ftDateTime, 0, "TDateTimeField"},  {u"TS", ftTimeStamp, 0, "TSQLTimeStampField"},
        {u"BY", ftBytes, 4, "TBytesField"},        {u"VB", ftVarBytes, 4, "TVarBytesField"},
        {u"BL", ftBlob, 0, "TBlobField"},          {u"M", ftMemo, 0, "TMemoField"},
        {u"WM", ftWideMemo, 0, "TWideMemoField"},  {u"G", ftGuid, 38, "TGuidField"},
        {u"FC", ftFixedChar, 3, "TStringField"},
    };
    for (const Column& c : columns)
        ds.AddColumn(c.name, c.type, c.size);
    ds.Open();
    EXPECT_TRUE(ds.DefaultFields());
    // The loop indexes the table by field position, so a wrong count must stop the test here.
    ASSERT_EQ(ds.FieldCount(), int(std::size(columns)));
    for (int i = 0; i < ds.FieldCount(); ++i) {
        TField* field = ds.Fields()[i];
        EXPECT_EQ(Utf8(field->ClassName()), columns[i].className) << Utf8(columns[i].name);
        // Field numbers start at 1 and follow the order of the definitions.
        EXPECT_EQ(field->FieldNo(), i + 1);
        EXPECT_EQ(field->DataType(), columns[i].type);
        EXPECT_EQ(field->Size(), columns[i].size);
    }
    EXPECT_EQ(ds.FieldByName(u"A")->AutoGenerateValue(), arAutoInc);
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 0);
    EXPECT_FALSE(ds.DefaultFields());
}

// A field created by hand survives Close and keeps Open from creating default ones. Open matches
// it by name and type against the definitions and fails when they disagree.
TEST(FieldTest, PersistentFieldsStayAndAreCheckedAgainstTheDefinitions)
{
    TArrayDataSet ds;
    FillNumbered(ds, 3);
    auto* name = new TStringField(&ds);
    name->SetFieldName(u"NAME");
    name->SetSize(20);
    name->SetDataSet(&ds);
    ds.Open();
    EXPECT_FALSE(ds.DefaultFields());
    EXPECT_EQ(ds.FieldCount(), 1);
    EXPECT_EQ(name->AsString(), u"n1");
    // The number is the column's place in the definitions, not in the field list. NAME is the only
    // field, yet it has number 2.
    EXPECT_EQ(name->FieldNo(), 2);
    EXPECT_EQ(ds.FindField(u"ID"), nullptr);
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 1);

    struct Case {
        const char* name;
        std::function<void(TDataSet&)> add;
        std::string error;
    };
    const Case cases[] = {
        {"wrong type", [](TDataSet& d) { auto* f = new TFloatField(&d); f->SetFieldName(u"ID"); f->SetDataSet(&d); },
         "Type mismatch for field 'ID', expecting: Float actual: Integer"},
        {"no definition", [](TDataSet& d) { auto* f = new TIntegerField(&d); f->SetFieldName(u"GONE"); f->SetDataSet(&d); },
         "Field 'GONE' not found"},
    };
    for (const Case& c : cases) {
        c.add(ds);
        EXPECT_EQ(ErrorOf([&] { ds.Open(); }), c.error) << c.name;
        // An Open that fails halfway must undo itself completely, leaving the dataset inactive
        // with no record buffers allocated.
        EXPECT_FALSE(ds.Active()) << c.name;
        EXPECT_EQ(ds.LiveBuffers(), 0) << c.name;
        // Deleting a field also takes it out of its dataset. This removes the field the case just
        // added, so the next case and the final Open see only NAME.
        delete ds.Fields()[ds.FieldCount() - 1];
    }
    // Names are compared without regard to case, so "name" clashes with the existing NAME as soon
    // as the field is attached. The refused field is deleted here, and the exception is passed on
    // so that ErrorOf can read its text.
    EXPECT_EQ(ErrorOf([&] {
                  auto* twin = new TStringField(&ds);
                  twin->SetFieldName(u"name");
                  try {
                      twin->SetDataSet(&ds);
                  } catch (...) {
                      delete twin;
                      throw;
                  }
              }),
              "Duplicate field name 'name'");
    ds.Open();
    EXPECT_EQ(name->AsString(), u"n1");
}

// Looks up each person's city in a second dataset and computes a doubled ID. The results are
// checked while moving through rows, during an edit, after Cancel and through Lookup.
TEST(FieldTest, CalculatedAndLookupFields)
{
    // Declared before people, so it is destroyed after it, and the lookup field's pointer to this
    // dataset stays valid.
    TArrayDataSet cities;
    cities.AddColumn(u"ID", ftInteger);
    cities.AddColumn(u"CITY", ftString, 20);
    cities.AddRow({Variant(int32_t(1)), Variant(u"Harbour")});
    cities.AddRow({Variant(int32_t(2)), Variant(u"Hill")});
    cities.Open();

    TArrayDataSet people;
    people.AddColumn(u"ID", ftInteger);
    people.AddColumn(u"CITYID", ftInteger);
    people.AddRow({Variant(int32_t(10)), Variant(int32_t(2))});
    people.AddRow({Variant(int32_t(20)), Variant(int32_t(1))});
    people.AddRow({Variant(int32_t(30)), Variant::Null()});
    // Name and kind are set before the field joins the dataset, so it is already complete when
    // people takes it in.
    auto add = [&](TField* f, StringView name, TFieldKind kind) {
        f->SetFieldName(name);
        f->SetFieldKind(kind);
        f->SetDataSet(&people);
        return f;
    };
    auto* id = static_cast<TIntegerField*>(add(new TIntegerField(&people), u"ID", fkData));
    auto* cityId = add(new TIntegerField(&people), u"CITYID", fkData);
    auto* twice = add(new TIntegerField(&people), u"TWICE", fkCalculated);
    auto* city = add(new TStringField(&people), u"CITY", fkLookup);
    city->SetLookupDataSet(&cities);
    city->SetKeyFields(u"CITYID");
    city->SetLookupKeyFields(u"ID");
    city->SetLookupResultField(u"CITY");
    int calcs = 0;
    // The dataset enters dsCalcFields around this call, and that state is what allows the write to
    // the calculated field.
    people.OnCalcFields = [&](TDataSet& d) {
        ++calcs;
        EXPECT_EQ(d.State(), dsCalcFields);
        if (!id->IsNull())
            twice->SetAsInteger(id->AsInteger() * 2);
    };
    people.Open();
    // Calculated and lookup fields share one buffer area, where each takes its data size plus one
    // byte.
    EXPECT_EQ(people.CalcFieldsSize(), twice->DataSize() + 1 + city->DataSize() + 1);
    // A calculated field has no column behind it, so it has no place in the definitions.
    EXPECT_EQ(twice->FieldNo(), -1);
    struct Row {
        int twice;
        const char16_t* city;
        bool cityNull;
    };
    // IDs 10, 20 and 30 are doubled. City key 2 finds Hill and 1 finds Harbour, while the null key
    // in the last row gives a null city that reads as empty text.
    const Row rows[] = {{20, u"Hill", false}, {40, u"Harbour", false}, {60, u"", true}};
    for (const Row& row : rows) {
        EXPECT_EQ(twice->AsInteger(), row.twice);
        EXPECT_EQ(city->AsString(), row.city);
        EXPECT_EQ(city->IsNull(), row.cityNull);
        people.Next();
    }
    EXPECT_GT(calcs, 0);
    // A calculated field cannot be written outside the calculation; editing a key recalculates.
    people.First();
    people.Edit();
    // Changing the key from 2 to 1 updates the city before anything is posted. Cancel below
    // restores key 2 and with it Hill.
    cityId->SetAsInteger(1);
    EXPECT_EQ(city->AsString(), u"Harbour");
    id->SetAsInteger(11);
    EXPECT_EQ(twice->AsInteger(), 22);
    EXPECT_FALSE(city->CanModify());
    people.Cancel();
    EXPECT_EQ(city->AsString(), u"Hill");
    // Lookup returns calculated and lookup values for the record it finds, and several result
    // names give an array in the order asked for.
    EXPECT_EQ(people.Lookup(u"ID", Variant(int32_t(20)), u"CITY;TWICE"),
              Variant::ArrayOf({Variant(u"Harbour"), Variant(int32_t(40))}));
    people.Close();
    // Lookup settings must be complete.
    city->SetLookupResultField(u"");
    EXPECT_EQ(ErrorOf([&] { people.Open(); }), "Lookup information for field 'CITY' is incomplete");
}

// Builds a structured definition and checks its flat list, name searches and the fields made from
// it. The dataset is never opened; CreateFields works from the definitions alone.
TEST(FieldTest, DefinitionsWithChildrenAndTheFlatList)
{
    TArrayDataSet ds;
    TFieldDefs& defs = ds.FieldDefs();
    defs.Add(u"ID", ftInteger);
    TFieldDef* address = defs.Add(u"ADDRESS", ftADT);
    address->ChildDefs().Add(u"STREET", ftString, 30);
    address->ChildDefs().Add(u"CITY", ftString, 20, true);
    EXPECT_EQ(address->ChildDefs()[1]->FullName(), u"ADDRESS.CITY");
    EXPECT_EQ(address->ChildDefs()[1]->ParentDef(), address);
    EXPECT_TRUE(address->ChildDefs()[1]->Required());
    TFieldDefList& list = ds.FieldDefList();
    // The flat list holds each parent followed by its children: ID, ADDRESS, STREET, CITY. That
    // puts CITY at index 3.
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.FieldDefs(3)->Name(), u"CITY");
    // Children are found by their full path, in either case, and not by their short name. Find on
    // this list returns null for a missing name, while FieldByName here and Find on the
    // definitions raise an error.
    EXPECT_EQ(list.Find(u"address.street")->Size(), 30);
    EXPECT_EQ(list.Find(u"STREET"), nullptr);
    EXPECT_EQ(ErrorOf([&] { list.FieldByName(u"ADDRESS.ZIP"); }), "Field 'ADDRESS.ZIP' not found");
    EXPECT_EQ(ErrorOf([&] { defs.Find(u"NOPE"); }), "Field 'NOPE' not found");
    EXPECT_EQ(ErrorOf([&] { defs.Add(u"id", ftInteger); }), "Duplicate field name 'id'");
    EXPECT_EQ(defs.IndexOf(u"address"), 1);

    // In the object view the structure holds its children; otherwise they stand among the fields.
    for (bool objectView : {true, false}) {
        ds.SetObjectView(objectView);
        ds.CreateFields();
        auto* adt = dynamic_cast<TADTField*>(ds.FieldByName(u"ADDRESS"));
        ASSERT_NE(adt, nullptr);
        EXPECT_EQ(adt->Fields().Count(), 2);
        // The object view lists only ID and ADDRESS at the top. The flat view adds STREET and
        // CITY, making four. The structure field reports its two children in both views.
        EXPECT_EQ(ds.FieldCount(), objectView ? 2 : 4);
        TField* city = ds.FieldByName(u"ADDRESS.CITY");
        EXPECT_EQ(city->ParentField(), adt);
        EXPECT_EQ(city->FullName(), u"ADDRESS.CITY");
        EXPECT_TRUE(city->Required());
        EXPECT_EQ(ds.FieldList().size(), 4u);
        // The fields must go before the next pass, which creates them again in the other layout.
        ds.DestroyFields();
        EXPECT_EQ(ds.FieldCount(), 0);
    }
}

TEST(FieldTest, DefaultExpressionsFillNewRecords)
{
    TArrayDataSet ds;
    FillNumbered(ds, 1);
    ds.Open();
    // Expressions use quoted text in which a doubled quote stands for one, so this yields it's
    // new. They are set before Append because the values are filled in as the record is created.
    ds.FieldByName(u"NAME")->SetDefaultExpression(u"'it''s new'");
    ds.FieldByName(u"AMOUNT")->SetDefaultExpression(u"7.5");
    ds.Append();
    EXPECT_EQ(ds.FieldByName(u"NAME")->AsString(), u"it's new");
    EXPECT_EQ(ds.FieldByName(u"AMOUNT")->AsFloat(), 7.5);
    EXPECT_TRUE(ds.FieldByName(u"ID")->IsNull());
    ds.Cancel();
}

TEST(FieldTest, FieldValuesByNameList)
{
    TArrayDataSet ds;
    FillNumbered(ds, 2);
    ds.Open();
    // Spaces after the semicolon are ignored. Several names give an array, while a single name, as
    // with AMOUNT below, gives the plain value.
    EXPECT_EQ(ds.FieldValues(u"ID; NAME"), Variant::ArrayOf({Variant(int32_t(1)), Variant(u"n1")}));
    ds.Edit();
    ds.SetFieldValues(u"ID;AMOUNT", Variant::ArrayOf({Variant(int32_t(5)), Variant(0.5)}));
    ds.Post();
    EXPECT_EQ(ds.FieldValues(u"AMOUNT"), Variant(0.5));
    EXPECT_EQ(ds.FieldByName(u"ID")->AsInteger(), 5);
}

// Puts the dataset into one state after another and asks CheckFieldWrite about a plain, a
// read-only and a calculated field. An empty text in the table means the write is allowed.
TEST(FieldTest, WritesAreAllowedByStateKindAndReadOnly)
{
    TArrayDataSet ds;
    FillNumbered(ds, 1);
    auto* id = new TIntegerField(&ds);
    id->SetFieldName(u"ID");
    id->SetReadOnly(true);
    id->SetDataSet(&ds);
    auto* name = new TStringField(&ds);
    name->SetFieldName(u"NAME");
    name->SetDataSet(&ds);
    auto* calc = new TIntegerField(&ds);
    calc->SetFieldName(u"CALC");
    calc->SetFieldKind(fkCalculated);
    calc->SetDataSet(&ds);
    ds.Open();
    const std::string notEditing = "Dataset not in edit or insert mode";
    const std::string readOnly = "Field 'ID' cannot be modified";
    struct Case {
        TDataSetState state;
        std::string data, readOnlyData, calculated;
    };
    // The state is checked before the read-only setting, so browsing reports the state error even
    // for ID. dsSetKey and dsFilter allow even the read-only field, and dsCalcFields allows only
    // the calculated one.
    const Case cases[] = {
        {dsBrowse, notEditing, notEditing, notEditing},
        {dsEdit, "", readOnly, ""},
        {dsInsert, "", readOnly, ""},
        {dsSetKey, "", "", ""},
        {dsCalcFields, notEditing, notEditing, ""},
        {dsFilter, "", "", ""},
        {dsNewValue, "", readOnly, ""},
        {dsOldValue, notEditing, notEditing, notEditing},
        {dsInternalCalc, "", readOnly, ""},
        {dsBlockRead, notEditing, notEditing, notEditing},
    };
    for (const Case& c : cases) {
        // The returned state must be handed back to LeaveTempState. ErrorOf catches the refusals
        // in between, so the restoring call is reached in every pass.
        TDataSetState saved = ds.EnterTempState(c.state);
        EXPECT_EQ(ErrorOf([&] { ds.CheckFieldWrite(name); }), c.data) << int(c.state);
        EXPECT_EQ(ErrorOf([&] { ds.CheckFieldWrite(id); }), c.readOnlyData) << int(c.state);
        EXPECT_EQ(ErrorOf([&] { ds.CheckFieldWrite(calc); }), c.calculated) << int(c.state);
        ds.LeaveTempState(saved);
    }
}

TEST(FieldTest, FixedErrorTexts)
{
    TArrayDataSet ds;
    FillNumbered(ds, 2);
    auto* id = new TIntegerField(&ds);
    id->SetFieldName(u"ID");
    id->SetDataSet(&ds);
    auto* name = new TStringField(&ds);
    name->SetFieldName(u"NAME");
    name->SetSize(20);
    name->SetDataSet(&ds);
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string error;
    };
    // These actions run before the dataset is opened, and each must fail because of that.
    const std::vector<Case> closed = {
        {"move", [&] { ds.Next(); }, "Cannot perform this operation on a closed dataset"},
        {"edit", [&] { ds.Edit(); }, "Cannot perform this operation on a closed dataset"},
        {"insert", [&] { ds.Insert(); }, "Cannot perform this operation on a closed dataset"},
        {"delete", [&] { ds.Delete(); }, "Cannot perform this operation on a closed dataset"},
        {"locate", [&] { ds.Locate(u"ID", Variant(1), 0); }, "Cannot perform this operation on a closed dataset"},
    };
    // The order of these cases matters, since they share one dataset and later ones build on the
    // state left by earlier ones. The case that makes the store read-only is undone by the one
    // after it, which also starts the edit that the last case posts.
    const std::vector<Case> open = {
        {"column", [&] { ds.AddColumn(u"X", ftInteger); }, "Cannot perform this operation on an open dataset"},
        {"object view", [&] { ds.SetObjectView(false); }, "Cannot perform this operation on an open dataset"},
        {"rename a field", [&] { name->SetFieldName(u"OTHER"); }, "Cannot perform this operation on an open dataset"},
        {"field kind", [&] { name->SetFieldKind(fkCalculated); }, "Cannot perform this operation on an open dataset"},
        {"unknown field", [&] { ds.FieldByName(u"NOPE"); }, "Field 'NOPE' not found"},
        {"write in browse", [&] { id->SetAsInteger(3); }, "Dataset not in edit or insert mode"},
        {"empty dataset", [&] { ds.ReadOnlyStore = true; ds.Edit(); }, "Cannot modify a read-only dataset"},
        {"read-only field",
         [&] {
             // The store has to be writable again before Edit can succeed. The field is made
             // read-only only after that, so the error comes from the field and not from the
             // dataset.
             ds.ReadOnlyStore = false;
             ds.Edit();
             name->SetReadOnly(true);
             name->SetAsString(u"x");
         },
         "Field 'NAME' cannot be modified"},
        {"required field",
         [&] {
             // The edit from the previous case is still open. Lifting the read-only setting lets
             // Clear succeed, so Post is the step that fails, and its message uses the display
             // label instead of the field name.
             name->SetReadOnly(false);
             name->SetRequired(true);
             name->SetDisplayLabel(u"Name");
             name->Clear();
             ds.Post();
         },
         "Field 'Name' must have a value"},
    };
    for (const Case& c : closed)
        EXPECT_EQ(ErrorOf(c.action), c.error) << c.name;
    ds.Open();
    for (const Case& c : open)
        EXPECT_EQ(ErrorOf(c.action), c.error) << c.name;
    // The refused Post left the record in edit state, so the pending edit is dropped here.
    ds.Cancel();
}

} // namespace
} // namespace data::test
