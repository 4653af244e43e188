// The field classes: conversions between the field-buffer forms and values.
#include "data/dataset/fields.h"

#include "core/codepage.h"
#include "core/convert.h"
#include "core/format.h"
#include "data/dataset/dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace data {

namespace {

// Converts between the raw bytes a dataset keeps for a column and typed values. Getters fetch the
// bytes through GetData, whose false result means there is no value: variants then become Null,
// text becomes empty and numbers read as zero. Setters check the value, lay it out in the column's
// format and pass it to SetData; text setters parse first and then call the typed setter, so the
// range checks sit in one place. Blob fields go through dataset streams instead, and structured
// fields delegate to their child fields. DefaultFieldClass maps a field type to the function that
// constructs its field.
[[noreturn]] void InvalidValue(StringView text, const TField& field)
{
    throw core::EConvertError(core::Format(texts::InvalidFieldValue, {text, field.DisplayName()}));
}

// All three values share one type, so the message shows the limits in the same notation as the
// refused value. The branch is picked at compile time, since each kind of number has its own
// conversion function.
template <class Value>
[[noreturn]] void RangeError(const TField& field, Value value, Value min, Value max)
{
    auto text = [](auto v) {
        if constexpr (std::is_floating_point_v<decltype(v)>)
            return core::FloatToStr(v);
        else if constexpr (std::is_same_v<decltype(v), core::Currency>)
            return core::CurrToStr(v);
        else
            return core::IntToStr(v);
    };
    throw EDatabaseError(core::Format(texts::FieldRangeError,
                                      {text(value), field.DisplayName(), text(min), text(max)}));
}

// The 32-bit integer of a wider one, as the integer and decimal fields hand it out.
int32_t NarrowToInteger(int64_t value)
{
    // Raises instead of cutting bits off: 3000000000 fits a ftLongWord column and can be read with
    // AsLargeInt, but AsInteger fails on it.
    if (value < INT32_MIN || value > INT32_MAX)
        throw core::ERangeError(u"Range check error");
    return int32_t(value);
}

} // namespace

// ---- Strings ----

TStringField::TStringField(core::Component* owner, TFieldType type) : TField(owner, type)
{
    // A size already set by the base constructor is kept; 20 is used when there is none.
    if (Size() == 0)
        SetSize(20);
}

String TStringField::AsString() const
{
    std::string buffer(size_t(DataSize()), '\0');
    if (!GetData(buffer.data()))
        return String();
    // The text ends at the first zero byte. c_str() supplies a zero of its own, so the search
    // stops even when the data fills the whole buffer.
    buffer.resize(std::strlen(buffer.c_str()));
    // Fixed-width columns are padded with blanks, which are not part of the value: "AB   " reads
    // as "AB".
    if (FixedChar())
        while (!buffer.empty() && buffer.back() == ' ')
            buffer.pop_back();
    return core::FromAnsi(buffer);
}

void TStringField::SetAsString(StringView value)
{
    // Size counts bytes after the conversion to ANSI, not characters of the given text, so the
    // conversion has to come before the cut.
    std::string bytes = core::ToAnsi(value);
    // Longer text is cut at the field's size, as the source column would.
    if (int(bytes.size()) > Size())
        bytes.resize(size_t(Size()));
    // The zero padding gives SetData a full DataSize() bytes to read and marks the end of the text
    // for AsString.
    bytes.resize(size_t(DataSize()), '\0');
    SetData(bytes.data());
}

Variant TStringField::AsVariant() const
{
    // AsString returns an empty string for null as well, so null has to be told apart before
    // calling it.
    if (IsNull())
        return Variant::Null();
    return Variant(AsString());
}

int32_t TStringField::AsInteger() const
{
    return core::StrToInt(AsString());
}

int64_t TStringField::AsLargeInt() const
{
    return core::StrToInt64(AsString());
}

double TStringField::AsFloat() const
{
    return core::StrToFloat(AsString());
}

void TStringField::SetAsFloat(double value)
{
    SetAsString(core::FloatToStr(value));
}

bool TStringField::AsBoolean() const
{
    String text = AsString();
    // The first letter alone decides: "Yes" and "true" give true, while "1", empty text and null
    // give false.
    return !text.empty() && (text[0] == u'T' || text[0] == u't' || text[0] == u'Y' || text[0] == u'y');
}

core::TDateTime TStringField::AsDateTime() const
{
    return Variant(AsString()).AsDateTime();
}

void TStringField::SetAsDateTime(core::TDateTime value)
{
    SetAsString(core::DateTimeToStr(value));
}

TGuidField::TGuidField(core::Component* owner) : TStringField(owner, ftGuid)
{
    SetSize(38);
}

TWideStringField::TWideStringField(core::Component* owner, TFieldType type) : TField(owner, type)
{
    if (Size() == 0)
        SetSize(20);
}

String TWideStringField::AsString() const
{
    // Size counts UTF-16 units here, and one more is reserved for the terminating zero: a size of
    // 20 needs a buffer of 21 units.
    String buffer(size_t(Size() + 1), u'\0');
    if (!GetData(buffer.data()))
        return String();
    buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
    return buffer;
}

void TWideStringField::SetAsString(StringView value)
{
    // Longer text is cut to Size units; the resize then adds the terminator and clears the rest,
    // so the buffer has its full length whatever was given.
    String buffer(value.substr(0, size_t(Size())));
    buffer.resize(size_t(Size() + 1), u'\0');
    SetData(buffer.data());
}

Variant TWideStringField::AsVariant() const
{
    if (IsNull())
        return Variant::Null();
    return Variant(AsString());
}

// ---- Integers ----

namespace {

// Storage width in bytes, signedness and limits of one integer type. Reading, writing and range
// checks take their facts from this one table, so a new integer type needs its row here.
struct IntegerShape {
    int size;
    bool is_signed;
    int64_t min;
    int64_t max;
};

IntegerShape ShapeOf(TFieldType type)
{
    switch (type) {
    case ftSmallint: return {2, true, INT16_MIN, INT16_MAX};
    case ftWord: return {2, false, 0, UINT16_MAX};
    case ftShortint: return {1, true, INT8_MIN, INT8_MAX};
    case ftByte: return {1, false, 0, UINT8_MAX};
    case ftLongWord: return {4, false, 0, UINT32_MAX};
    case ftLargeint: return {8, true, INT64_MIN, INT64_MAX};
    // Integer types without a row of their own, such as ftInteger and ftAutoInc, are signed
    // 32-bit.
    default: return {4, true, INT32_MIN, INT32_MAX};
    }
}

} // namespace

TIntegerField::TIntegerField(core::Component* owner, TFieldType type) : TNumericField(owner, type) {}

int TIntegerField::DataSize() const
{
    return ShapeOf(DataType()).size;
}

// Widens the stored number to 64 bits according to its shape. When there is no value it returns
// false and leaves the argument untouched, so callers that ignore the result start from 0.
bool TIntegerField::GetValue(int64_t& value) const
{
    uint8_t buffer[8] = {};
    if (!GetData(buffer))
        return false;
    IntegerShape shape = ShapeOf(DataType());
    switch (shape.size) {
    // The signed cast comes before the widening: the byte 0xFF becomes -1 for ftShortint but 255
    // for ftByte.
    case 1: value = shape.is_signed ? int64_t(int8_t(buffer[0])) : int64_t(buffer[0]); break;
    case 2: {
        uint16_t v;
        // Copied with memcpy because a byte array may not be aligned for a 16-bit read.
        std::memcpy(&v, buffer, 2);
        value = shape.is_signed ? int64_t(int16_t(v)) : int64_t(v);
        break;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, buffer, 4);
        value = shape.is_signed ? int64_t(int32_t(v)) : int64_t(v);
        break;
    }
    default: std::memcpy(&value, buffer, 8); break;
    }
    return true;
}

int32_t TIntegerField::AsInteger() const
{
    int64_t value = 0;
    GetValue(value);
    // Null gives 0 here; callers that must tell it from a stored zero can use AsVariant or
    // AsString.
    return NarrowToInteger(value);
}

int64_t TIntegerField::AsLargeInt() const
{
    int64_t value = 0;
    GetValue(value);
    return value;
}

int64_t TIntegerField::TypeMinValue() const
{
    return ShapeOf(DataType()).min;
}

int64_t TIntegerField::TypeMaxValue() const
{
    return ShapeOf(DataType()).max;
}

void TIntegerField::CheckRange(int64_t value) const
{
    // MinValue and MaxValue narrow the type's range: a value past the type's would be cut to the
    // buffer's width and stored as another number.
    int64_t min = TypeMinValue();
    int64_t max = TypeMaxValue();
    // Both limits at 0 mean that none are set. As soon as one is nonzero both apply: m_min of -10
    // with m_max of 0 allows -10 to 0. The result stays within the type, so a ftByte field with
    // limits -5 and 300 accepts 0 to 255.
    if (m_min != 0 || m_max != 0) {
        min = std::max(min, m_min);
        max = std::min(max, m_max);
    }
    if (value < min || value > max)
        RangeError(*this, value, min, max);
}

void TIntegerField::SetAsLargeInt(int64_t value)
{
    // The check has to come first, because the copy below keeps no trace of high bytes lost in a
    // narrow column. For a ftSmallint field 300 is stored as the bytes 2C 01, the first two of the
    // eight.
    CheckRange(value);
    uint8_t buffer[8];
    std::memcpy(buffer, &value, 8);  // little-endian: the low bytes are the narrow forms
    SetData(buffer);
}

void TIntegerField::SetAsFloat(double value)
{
    // The cast to int64_t is undefined for values it cannot hold, so the bound lies just under
    // 2^63, about 9.223e18. The negated comparison also catches NaN, which would pass a plain
    // "greater than" test.
    if (!(std::fabs(value) < 9.2e18))
        RangeError(*this, value, double(ShapeOf(DataType()).min), double(ShapeOf(DataType()).max));
    // Rounds to the nearest integer; in the default rounding mode halves go to the even neighbour,
    // so 2.5 stores 2 and 3.5 stores 4. Narrower types are still checked in SetAsLargeInt.
    SetAsLargeInt(int64_t(std::nearbyint(value)));
}

String TIntegerField::AsString() const
{
    int64_t value = 0;
    return GetValue(value) ? core::IntToStr(value) : String();
}

void TIntegerField::SetAsString(StringView value)
{
    // Empty text means null, not zero. Blanks alone do not count as empty here and go on to the
    // parser.
    if (value.empty()) {
        Clear();
        return;
    }
    int64_t number = 0;
    if (!core::TryStrToInt64(value, number))
        InvalidValue(value, *this);
    SetAsLargeInt(number);
}

String TIntegerField::GetText(bool displayText) const
{
    int64_t value = 0;
    if (!GetValue(value))
        return String();
    // The display format applies to shown text alone; text for editing stays a plain number that
    // SetAsString can read back.
    if (displayText && !DisplayFormat().empty())
        return core::Format(DisplayFormat(), {value});
    return core::IntToStr(value);
}

Variant TIntegerField::AsVariant() const
{
    int64_t value = 0;
    if (!GetValue(value))
        return Variant::Null();
    // The variant carries the column's own width and sign, so a ftByte value arrives as uint8_t
    // and not as a 64-bit integer.
    switch (DataType()) {
    case ftSmallint: return Variant(int16_t(value));
    case ftWord: return Variant(uint16_t(value));
    case ftShortint: return Variant(int8_t(value));
    case ftByte: return Variant(uint8_t(value));
    case ftLongWord: return Variant(uint32_t(value));
    case ftLargeint: return Variant(value);
    default: return Variant(int32_t(value));
    }
}

TAutoIncField::TAutoIncField(core::Component* owner) : TIntegerField(owner, ftAutoInc)
{
    SetAutoGenerateValue(arAutoInc);
}

// ---- Floats ----

TFloatField::TFloatField(core::Component* owner, TFieldType type) : TNumericField(owner, type) {}

void TFloatField::SetPrecision(int value)
{
    // Holds the number of digits within 2 to 15, the latter being what a double can keep reliably:
    // 0 becomes 2 and 20 becomes 15.
    m_precision = value < 2 ? 2 : value > 15 ? 15 : value;
}

bool TFloatField::GetValue(double& value) const
{
    // A ftSingle column holds four bytes, so it is read into a float and then widened; reading it
    // straight into a double would misinterpret the bytes.
    if (DataType() == ftSingle) {
        float f;
        if (!GetData(&f))
            return false;
        value = f;
        return true;
    }
    return GetData(&value);
}

double TFloatField::AsFloat() const
{
    double value = 0;
    GetValue(value);
    return value;
}

void TFloatField::SetAsFloat(double value)
{
    // Written so that NaN, which compares false with everything, falls outside a range.
    if ((m_min != 0 || m_max != 0) && !(value >= m_min && value <= m_max))
        RangeError(*this, value, m_min, m_max);
    // The range was tested on the double, before rounding to single precision. An infinity passed
    // in by the caller is kept; a finite 1e39 is refused because it turns into one.
    if (DataType() == ftSingle) {
        float f = float(value);
        // A finite number past the single's range would be kept as infinity.
        if (std::isinf(f) && std::isfinite(value)) {
            constexpr double most = std::numeric_limits<float>::max();
            RangeError(*this, value, -most, most);
        }
        SetData(&f);
    } else {
        SetData(&value);
    }
}

int32_t TFloatField::AsInteger() const
{
    // The conversion is left to Variant, so a float field converts to an integer by the same rules
    // as a float held in a variant. Null goes in as 0.
    return Variant(AsFloat()).AsInteger();
}

int64_t TFloatField::AsLargeInt() const
{
    return Variant(AsFloat()).AsInt64();
}

String TFloatField::AsString() const
{
    double value = 0;
    // Uses a fixed 15 digits, so m_precision, which GetText applies, does not shorten the value
    // here.
    return GetValue(value) ? core::FloatToStrF(value, core::FloatFormat::General, 15, 0) : String();
}

void TFloatField::SetAsString(StringView value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    double number = 0;
    if (!core::TryStrToFloat(value, number))
        InvalidValue(value, *this);
    SetAsFloat(number);
}

String TFloatField::GetText(bool displayText) const
{
    double value = 0;
    if (!GetValue(value))
        return String();
    if (displayText && !DisplayFormat().empty())
        return core::Format(DisplayFormat(), {value});
    // An explicit display format takes precedence over the currency form, and text for editing
    // uses neither.
    if (displayText && m_currency)
        return core::FloatToStrF(value, core::FloatFormat::Currency, m_precision, 2);
    return core::FloatToStrF(value, core::FloatFormat::General, m_precision, 0);
}

Variant TFloatField::AsVariant() const
{
    double value = 0;
    if (!GetValue(value))
        return Variant::Null();
    // Handing back a float keeps the column's single precision visible in the variant's type.
    if (DataType() == ftSingle)
        return Variant(float(value));
    return Variant(value);
}

TCurrencyField::TCurrencyField(core::Component* owner) : TFloatField(owner, ftCurrency)
{
    SetCurrency(true);
}

// ---- Booleans ----

TBooleanField::TBooleanField(core::Component* owner) : TField(owner, ftBoolean) {}

void TBooleanField::SetDisplayValues(StringView values)
{
    m_display_values = String(values);
    int split = core::Pos(u";", values);
    // Positions count from 1, and 0 means there is no separator. For "Yes;No" the split is 4:
    // three characters from position 1 give "Yes", and the rest from position 5 gives "No".
    // Without a semicolon the whole text stands for true and false has no text.
    if (split == 0) {
        m_true_text = String(values);
        m_false_text.clear();
    } else {
        m_true_text = core::Copy(values, 1, split - 1);
        m_false_text = core::Copy(values, split + 1, int(values.size()));
    }
}

bool TBooleanField::AsBoolean() const
{
    int16_t value = 0;
    // Any nonzero value counts as true, not just the -1 that SetAsBoolean writes. Null reads as
    // false.
    return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool value)
{
    // The platform's 16-bit Boolean: all bits set for true.
    int16_t data = value ? int16_t(-1) : int16_t(0);
    SetData(&data);
}

String TBooleanField::AsString() const
{
    int16_t value = 0;
    if (!GetData(&value))
        return String();
    return value != 0 ? m_true_text : m_false_text;
}

void TBooleanField::SetAsString(StringView value)
{
    String text = core::Trim(value);
    if (text.empty()) {
        Clear();
        return;
    }
    // Accepts any leading part of a display text, without regard to case: with "True;False" the
    // input "f" or "FAL" means false. An empty display text matches nothing, and input longer than
    // the display text is refused.
    auto prefixOf = [&](const String& whole) {
        return !whole.empty() && text.size() <= whole.size() &&
               core::AnsiSameText(whole.substr(0, text.size()), text);
    };
    // False is tested first, so input that begins both texts, such as "T" for "True;Trial", is
    // stored as false.
    if (prefixOf(m_false_text))
        SetAsBoolean(false);
    else if (prefixOf(m_true_text))
        SetAsBoolean(true);
    else
        InvalidValue(value, *this);
}

Variant TBooleanField::AsVariant() const
{
    int16_t value = 0;
    if (!GetData(&value))
        return Variant::Null();
    return Variant(value != 0);
}

// ---- Dates and times ----

TDateTimeField::TDateTimeField(core::Component* owner, TFieldType type) : TField(owner, type) {}

core::TDateTime TDateTimeField::AsDateTime() const
{
    double value = 0;
    // Null reads as 0.0, which is also a valid date value; AsVariant and GetText keep the two
    // apart.
    return GetData(&value, false) ? value : 0.0;
}

void TDateTimeField::SetAsDateTime(core::TDateTime value)
{
    // A day before 1 January 0001 has no day number: stored, it would make every read of the record
    // fail. A time field keeps only the time of day.
    if (DataType() != ftTime && core::DateTimeToTimeStamp(value).Date < 1)
        InvalidValue(core::FloatToStr(value), *this);
    SetData(&value, false);
}

void TDateTimeField::SetAsString(StringView value)
{
    if (core::Trim(value).empty()) {
        Clear();
        return;
    }
    double date = 0;
    // Parsing failures are reported again with the field's name in the message. The assignment
    // stays outside the try block, so errors from SetAsDateTime keep their own text.
    try {
        date = Variant(value).AsDateTime();
    } catch (const core::Exception&) {
        InvalidValue(value, *this);
    }
    SetAsDateTime(date);
}

String TDateTimeField::GetText(bool displayText) const
{
    double value = 0;
    if (!GetData(&value, false))
        return String();
    if (displayText && !m_display_format.empty())
        return core::FormatDateTime(m_display_format, value);
    // Without a display format the column type decides which parts are shown, so a ftDate field
    // leaves out the time of day.
    switch (DataType()) {
    case ftDate: return core::DateToStr(value);
    case ftTime: return core::TimeToStr(value);
    default: return core::DateTimeToStr(value);
    }
}

Variant TDateTimeField::AsVariant() const
{
    double value = 0;
    if (!GetData(&value, false))
        return Variant::Null();
    return Variant::FromDate(value);
}

// ---- BCD ----

TBCDField::TBCDField(core::Component* owner) : TNumericField(owner, ftBCD)
{
    // Size is the number of decimals in this field, not a byte count; the stored form is a 64-bit
    // currency number.
    SetSize(4);
}

core::Currency TBCDField::AsCurrency() const
{
    // The result of GetData is ignored below, so the zero set here is what a null field returns.
    int64_t raw = 0;
    GetData(&raw);
    return core::Currency::FromRaw(raw);
}

void TBCDField::SetAsCurrency(core::Currency value)
{
    // As in the integer fields, two zero limits mean no limits, and one nonzero limit puts both in
    // force.
    if ((m_min != core::Currency() || m_max != core::Currency()) && (value < m_min || value > m_max))
        RangeError(*this, value, m_min, m_max);
    int64_t raw = value.Raw();
    SetData(&raw);
}

int32_t TBCDField::AsInteger() const
{
    return NarrowToInteger(AsLargeInt());
}

String TBCDField::AsString() const
{
    int64_t raw = 0;
    return GetData(&raw) ? core::CurrToStr(core::Currency::FromRaw(raw)) : String();
}

void TBCDField::SetAsString(StringView value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    core::Currency number;
    if (!core::TryStrToCurr(value, number))
        InvalidValue(value, *this);
    SetAsCurrency(number);
}

Variant TBCDField::AsVariant() const
{
    int64_t raw = 0;
    if (!GetData(&raw))
        return Variant::Null();
    return Variant(core::Currency::FromRaw(raw));
}

// ---- Packed decimals ----

TFMTBCDField::TFMTBCDField(core::Component* owner) : TNumericField(owner, ftFMTBcd)
{
    SetSize(8);
}

// An empty core::Bcd stands for null here; AsVariant returns a real Null.
core::Bcd TFMTBCDField::AsBcd() const
{
    core::Bcd value;
    if (!GetData(&value))
        return core::Bcd();
    return value;
}

void TFMTBCDField::SetAsBcd(const core::Bcd& value)
{
    core::Bcd stored = value;
    // The column holds Precision digits with Size of them after the point.
    if (m_precision > 0 && !core::NormalizeBcd(value, stored, m_precision, std::min(Size(), m_precision)))
        throw core::EBcdOverflowException(u"BCD overflow");
    core::Bcd min, max;
    // The limits are kept as text, and one that is empty or does not parse is not applied. They
    // are compared with the fitted number, because that is what will be stored.
    bool low = !m_min.empty() && core::TryStrToBcd(m_min, min) && core::BcdCompare(stored, min) < 0;
    bool high = !m_max.empty() && core::TryStrToBcd(m_max, max) && core::BcdCompare(stored, max) > 0;
    if (low || high)
        throw EDatabaseError(core::Format(texts::FieldRangeError,
                                          {core::BcdToStr(stored), DisplayName(), m_min, m_max}));
    SetData(&stored);
}

int32_t TFMTBCDField::AsInteger() const
{
    return NarrowToInteger(AsLargeInt());
}

String TFMTBCDField::AsString() const
{
    core::Bcd value;
    return GetData(&value) ? core::BcdToStr(value) : String();
}

void TFMTBCDField::SetAsString(StringView value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    core::Bcd number;
    if (!core::TryStrToBcd(value, number))
        InvalidValue(value, *this);
    SetAsBcd(number);
}

Variant TFMTBCDField::AsVariant() const
{
    core::Bcd value;
    if (!GetData(&value))
        return Variant::Null();
    return Variant(value);
}

// ---- SQL time stamps ----

TSQLTimeStampField::TSQLTimeStampField(core::Component* owner) : TField(owner, ftTimeStamp) {}

core::SQLTimeStamp TSQLTimeStampField::AsSQLTimeStamp() const
{
    core::SQLTimeStamp value;
    if (!GetData(&value))
        return core::SQLTimeStamp();
    return value;
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const core::SQLTimeStamp& value)
{
    // An impossible date is refused here rather than stored.
    core::TDateTime check;
    if (!core::TrySQLTimeStampToDateTime(value, check))
        InvalidValue(core::SQLTimeStampToStr(value), *this);
    SetData(&value);
}

String TSQLTimeStampField::AsString() const
{
    // Passing false skips the display format, so the result is the standard form of the stamp.
    return GetText(false);
}

void TSQLTimeStampField::SetAsString(StringView value)
{
    if (core::Trim(value).empty()) {
        Clear();
        return;
    }
    core::SQLTimeStamp stamp;
    if (!core::TryStrToSQLTimeStamp(value, stamp))
        InvalidValue(value, *this);
    SetAsSQLTimeStamp(stamp);
}

String TSQLTimeStampField::GetText(bool displayText) const
{
    core::SQLTimeStamp value;
    if (!GetData(&value))
        return String();
    if (displayText && !m_display_format.empty())
        return core::FormatDateTime(m_display_format, core::SQLTimeStampToDateTime(value));
    return core::SQLTimeStampToStr(value);
}

Variant TSQLTimeStampField::AsVariant() const
{
    core::SQLTimeStamp value;
    if (!GetData(&value))
        return Variant::Null();
    return Variant(value);
}

// ---- Bytes ----

TBytesField::TBytesField(core::Component* owner, TFieldType type) : TField(owner, type)
{
    if (Size() == 0)
        SetSize(16);
}

Variant::Bytes TBytesField::AsBytes() const
{
    // DataSize() must cover Size bytes, plus two for the length in a ftVarBytes column; the copies
    // here and in SetAsBytes rely on it.
    std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()));
    if (!GetData(buffer.data()))
        return {};
    if (DataType() == ftVarBytes) {
        uint16_t length;
        std::memcpy(&length, buffer.data(), 2);
        // The length comes from the record, so it is capped at the field's size before it is used
        // as an end position: with Size 16 a stored length of 40 yields 16 bytes.
        length = uint16_t(std::min<int>(length, Size()));
        return Variant::Bytes(buffer.begin() + 2, buffer.begin() + 2 + length);
    }
    // Fixed-length columns return the entire buffer, including the zeroes that padded a shorter
    // value.
    return buffer;
}

void TBytesField::SetAsBytes(const Variant::Bytes& value)
{
    std::vector<uint8_t> buffer(size_t(DataSize()), 0);
    // Longer values are cut at Size. Three bytes in a ftVarBytes field are stored as the 16-bit
    // length 3 followed by the bytes; in a ftBytes field they start at offset 0 and the rest stays
    // zero.
    size_t length = std::min(value.size(), size_t(Size()));
    if (DataType() == ftVarBytes) {
        uint16_t n = uint16_t(length);
        std::memcpy(buffer.data(), &n, 2);
        std::memcpy(buffer.data() + 2, value.data(), length);
    } else {
        std::memcpy(buffer.data(), value.data(), length);
    }
    SetData(buffer.data());
}

String TBytesField::AsString() const
{
    Variant::Bytes bytes = AsBytes();
    return core::FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TBytesField::SetAsString(StringView value)
{
    std::string bytes = core::ToAnsi(value);
    SetAsBytes(Variant::Bytes(bytes.begin(), bytes.end()));
}

Variant TBytesField::AsVariant() const
{
    if (IsNull())
        return Variant::Null();
    return Variant(AsBytes());
}

// ---- Blobs ----

TBlobField::TBlobField(core::Component* owner, TFieldType type) : TField(owner, type) {}

std::string TBlobField::ReadAll() const
{
    if (!DataSet())
        DatabaseErrorFmt(texts::NoDataSet, DisplayName());
    // CreateBlobStream takes a non-const field even for reading, hence the cast. A null stream is
    // treated as an empty blob.
    std::unique_ptr<core::Stream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    if (!stream)
        return std::string();
    return stream->ReadToEnd();
}

void TBlobField::WriteAll(const void* data, size_t size)
{
    if (!DataSet())
        DatabaseErrorFmt(texts::NoDataSet, DisplayName());
    // The stream is opened even when size is 0, so that the dataset also sees the write of an
    // empty value. It is closed when the function returns.
    std::unique_ptr<core::Stream> stream = DataSet()->CreateBlobStream(this, bmWrite);
    if (stream && size > 0)
        stream->WriteBuffer(data, int64_t(size));
}

int TBlobField::BlobSize() const
{
    // A field without a dataset has size 0 here, whereas reading or writing its content raises an
    // error.
    if (!DataSet())
        return 0;
    std::unique_ptr<core::Stream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return stream ? int(stream->Size()) : 0;
}

Variant::Bytes TBlobField::AsBytes() const
{
    std::string bytes = ReadAll();
    return Variant::Bytes(bytes.begin(), bytes.end());
}

void TBlobField::SetAsBytes(const Variant::Bytes& value)
{
    WriteAll(value.data(), value.size());
}

String TBlobField::AsString() const
{
    std::string bytes = ReadAll();
    if (DataType() == ftWideMemo) {
        // Wide memos hold two bytes per UTF-16 unit. The division drops an odd last byte: 7 bytes
        // give 3 units, and 6 bytes are copied.
        String text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return text;
    }
    return core::FromAnsi(bytes);
}

void TBlobField::SetAsString(StringView value)
{
    if (DataType() == ftWideMemo) {
        // The size is passed in bytes, twice the number of units, and no terminator is written.
        WriteAll(value.data(), value.size() * 2);
        return;
    }
    std::string bytes = core::ToAnsi(value);
    WriteAll(bytes.data(), bytes.size());
}

Variant TBlobField::AsVariant() const
{
    std::string bytes = ReadAll();
    // An empty blob and a null one are not distinguished: both become Null.
    if (bytes.empty())
        return Variant::Null();
    if (DataType() == ftMemo || DataType() == ftWideMemo || DataType() == ftFmtMemo || DataType() == ftOraClob)
        return Variant(AsString());
    return Variant(Variant::Bytes(bytes.begin(), bytes.end()));
}

void TBlobField::SetVarValue(const Variant& value)
{
    // An array is taken as raw bytes; any other value goes through its text and so through the
    // field's character conversion.
    if (value.IsArray())
        SetAsBytes(value.AsBytes());
    else
        SetAsString(value.AsString());
}

String TBlobField::GetText(bool displayText) const
{
    if (!displayText || DataType() == ftMemo || DataType() == ftWideMemo)
        return AsString();
    // Binary content is not shown as text.
    return core::S("(") + FieldTypeName(DataType()) + u")";
}

void TBlobField::LoadFromStream(core::Stream& stream)
{
    std::string bytes = stream.ReadToEnd();
    WriteAll(bytes.data(), bytes.size());
}

void TBlobField::SaveToStream(core::Stream& stream) const
{
    std::string bytes = ReadAll();
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// ---- Variants ----

TVariantField::TVariantField(core::Component* owner) : TField(owner, ftVariant) {}

Variant TVariantField::AsVariant() const
{
    // The buffer form of this field is a pointer to a Variant, not the Variant itself, so GetData
    // and SetData are given the address of a pointer. A null pointer counts as Null.
    const Variant* value = nullptr;
    if (!GetData(&value) || !value)
        return Variant::Null();
    return *value;
}

void TVariantField::SetVarValue(const Variant& value)
{
    const Variant* pointer = &value;
    SetData(&pointer);
}

// ---- Structured fields ----

TObjectField::TObjectField(core::Component* owner, TFieldType type)
    : TField(owner, type), m_fields(std::make_unique<TFields>(nullptr, this))
{
}

TObjectField::~TObjectField()
{
    // Children are cleared in the destructor body, while this field is still a complete
    // TObjectField; m_fields itself is destroyed afterwards.
    m_fields->Clear();
}

Variant TObjectField::AsVariant() const
{
    Variant::Items items;
    // Children are taken in order, and a child that is itself structured adds a nested array.
    for (int i = 0; i < m_fields->Count(); ++i)
        items.push_back(m_fields->Fields(i)->AsVariant());
    return Variant::ArrayOf(std::move(items));
}

String TObjectField::AsString() const
{
    String text = u"(";
    for (int i = 0; i < m_fields->Count(); ++i) {
        if (i > 0)
            text += u", ";
        text += m_fields->Fields(i)->AsString();
    }
    return text + u")";
}

void TObjectField::SetVarValue(const Variant& value)
{
    // The shorter side sets the count: three items given to five fields set the first three and
    // leave the other two as they were.
    int count = std::min(value.ArrayCount(), m_fields->Count());
    for (int i = 0; i < count; ++i)
        m_fields->Fields(i)->SetAsVariant(value.ArrayItem(i));
}

TDataSetField::TDataSetField(core::Component* owner, TFieldType type) : TObjectField(owner, type) {}

TDataSetField::~TDataSetField()
{
    // Breaks the links in both directions, so that neither the nested dataset nor the parent's
    // list keeps pointing at a destroyed field.
    SetNestedDataSet(nullptr);
}

void TDataSetField::SetNestedDataSet(TDataSet* dataSet)
{
    if (dataSet == m_nested)
        return;
    // Three links have to agree: m_nested here, m_dataset_field in the nested dataset, and the
    // entry in the parent dataset's list. The old dataset is unlinked before m_nested changes,
    // because the lambda finds it through that member.
    auto unregister = [this] {
        if (TDataSet* parent = DataSet()) {
            auto& list = parent->m_nested_datasets;
            list.erase(std::remove(list.begin(), list.end(), m_nested), list.end());
        }
        m_nested->m_dataset_field = nullptr;
    };
    if (m_nested)
        unregister();
    m_nested = dataSet;
    if (m_nested) {
        m_nested->m_dataset_field = this;
        if (TDataSet* parent = DataSet())
            parent->m_nested_datasets.push_back(m_nested);
    }
}

// ---- Field classes by type ----

namespace {
template <class T> TField* Make(core::Component* owner) { return new T(owner); }
TField* MakeFixedChar(core::Component* owner) { return new TStringField(owner, ftFixedChar); }
TField* MakeFixedWide(core::Component* owner) { return new TWideStringField(owner, ftFixedWideChar); }
TField* MakeBlobOf(core::Component* owner, TFieldType type) { return new TBlobField(owner, type); }
// A factory is called with the owner alone, so the field type is fixed as a template argument.
// This lets several blob types share TBlobField without a class for each.
template <TFieldType Type> TField* MakeBlob(core::Component* owner) { return MakeBlobOf(owner, Type); }
} // namespace

// The returned function makes a new field that the caller receives as a raw pointer. Types whose
// class constructor takes just the owner use Make; the others need a helper that supplies the
// type.
FieldFactory DefaultFieldClass(TFieldType type)
{
    switch (type) {
    case ftString: return &Make<TStringField>;
    case ftFixedChar: return &MakeFixedChar;
    case ftGuid: return &Make<TGuidField>;
    case ftWideString: return &Make<TWideStringField>;
    case ftFixedWideChar: return &MakeFixedWide;
    case ftSmallint: return &Make<TSmallintField>;
    case ftInteger: return &Make<TIntegerField>;
    case ftWord: return &Make<TWordField>;
    case ftAutoInc: return &Make<TAutoIncField>;
    case ftLargeint: return &Make<TLargeintField>;
    case ftShortint: return &Make<TShortintField>;
    case ftByte: return &Make<TByteField>;
    case ftLongWord: return &Make<TLongWordField>;
    case ftBoolean: return &Make<TBooleanField>;
    case ftFloat: return &Make<TFloatField>;
    case ftCurrency: return &Make<TCurrencyField>;
    case ftExtended: return &Make<TExtendedField>;
    case ftSingle: return &Make<TSingleField>;
    case ftBCD: return &Make<TBCDField>;
    case ftFMTBcd: return &Make<TFMTBCDField>;
    case ftTimeStamp: return &Make<TSQLTimeStampField>;
    case ftDate: return &Make<TDateField>;
    case ftTime: return &Make<TTimeField>;
    case ftDateTime: return &Make<TDateTimeField>;
    case ftBytes: return &Make<TBytesField>;
    case ftVarBytes: return &Make<TVarBytesField>;
    case ftBlob: return &Make<TBlobField>;
    case ftMemo: return &Make<TMemoField>;
    case ftWideMemo: return &Make<TWideMemoField>;
    case ftGraphic: return &MakeBlob<ftGraphic>;
    case ftFmtMemo: return &MakeBlob<ftFmtMemo>;
    case ftParadoxOle: return &MakeBlob<ftParadoxOle>;
    case ftDBaseOle: return &MakeBlob<ftDBaseOle>;
    case ftTypedBinary: return &MakeBlob<ftTypedBinary>;
    case ftOraBlob: return &MakeBlob<ftOraBlob>;
    case ftOraClob: return &MakeBlob<ftOraClob>;
    case ftVariant: return &Make<TVariantField>;
    case ftADT: return &Make<TADTField>;
    case ftArray: return &Make<TArrayField>;
    case ftDataSet: return &Make<TDataSetField>;
    case ftReference: return &Make<TReferenceField>;
    // Types without a field class, ftUnknown among them, give null, which TFieldDef::CreateField
    // reports as an unknown field type.
    default: return nullptr;
    }
}

} // namespace data
