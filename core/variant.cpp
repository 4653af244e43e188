// Variant conversions, comparisons and type names.
#include "core/variant.h"

#include "core/datetime.h"

#include "core/convert.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace core {

namespace {

// ---- type codes ---------------------------------------------------------------------------------

bool IsIntegerCode(VarType type)
{
    switch (type) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64:
        return true;
    default:
        return false;
    }
}

// Dates belong here because they are held as a double, whole days with the time of day as the
// fraction.
bool IsFloatCode(VarType type)
{
    return type == varSingle || type == varDouble || type == varDate;
}

// The three text types differ in their code but share one storage, a String in m_value, so a
// single std::get<String> serves each of them.
bool IsStringCode(VarType type)
{
    return type == varUString || type == varString || type == varOleStr;
}

// Numbers as the comparisons see them: integers, currency, decimals, floats, dates and time stamps.
bool IsNumberCode(VarType type)
{
    return IsIntegerCode(type) || IsFloatCode(type) || type == varCurrency || type == varFMTBcd ||
        type == varSQLTimeStamp;
}

// The kinds that hold an exact value: they compare with a decimal digit by digit.
bool IsExactCode(VarType type)
{
    return IsIntegerCode(type) || type == varCurrency || type == varFMTBcd;
}

// Being noreturn, this can close a conversion function after its switch without a return value
// there.
[[noreturn]] void RaiseCast(VarType from, VarType to)
{
    throw EVariantTypeCastError(u"Could not convert variant of type (" + VarTypeAsText(from) +
                                u") into type (" + VarTypeAsText(to) + u")");
}

[[noreturn]] void RaiseOverflow(VarType from, VarType to)
{
    throw EVariantOverflowError(u"Overflow while converting variant of type (" + VarTypeAsText(from) +
                                u") into type (" + VarTypeAsText(to) + u")");
}

[[noreturn]] void RaiseInvalidOp()
{
    throw EVariantInvalidOpError(u"Invalid variant operation");
}

// ---- numbers ------------------------------------------------------------------------------------

// Half to even, as the platform's floating-point unit rounds; false when the result is no int64.
bool RoundHalfEven(double value, int64_t& result)
{
    // NaN and infinities have no floor that could be cast, so they are refused before any
    // arithmetic.
    if (!std::isfinite(value))
        return false;
    // floor rounds downwards for negatives too, so the fraction lies in 0..1 and one test serves
    // both signs. 2.5 gives whole 2 and stays 2; 3.5 gives the odd 3 and becomes 4; -2.5 gives
    // whole -3, fraction 0.5, and becomes -2.
    double whole = std::floor(value);
    const double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0))
        whole += 1;
    // 2^63 is exact as a double while the largest int64_t is not, so the upper bound is exclusive
    // and the lower one inclusive. A cast from outside this range would be undefined.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (whole < -limit || whole >= limit)
        return false;
    result = static_cast<int64_t>(whole);
    return true;
}

// Keeps text that is a number but too large apart from text that is no number, because AsInt64
// raises a different exception for each.
enum class Parse { Ok, NotANumber, Overflow };

// Text as an integer: integer text ("$"/"0x" hex too), else float text rounded, else "True"/"False".
Parse TextToInt64(StringView text, int64_t& result)
{
    // Integer text goes first because the float reading would lose digits beyond 2^53. Text such
    // as "2.5" fails here and is rounded to 2 by the float step.
    if (TryStrToInt64(text, result))
        return Parse::Ok;
    double value = 0;
    if (TryStrToFloat(text, value))
        return RoundHalfEven(value, result) ? Parse::Ok : Parse::Overflow;
    bool flag = false;
    if (TryStrToBool(text, flag)) {
        result = flag ? -1 : 0;
        return Parse::Ok;
    }
    return Parse::NotANumber;
}

// Plain decimal text beyond the signed range, which the signed rules cannot read exactly.
bool TextToUInt64(StringView text, uint64_t& result)
{
    size_t i = 0;
    while (i < text.size() && text[i] <= u' ')
        ++i;
    if (i < text.size() && text[i] == u'+')
        ++i;
    // An empty text or a lone "+" has no digit and must not pass as 0.
    if (i == text.size())
        return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        // Both steps are checked. For 18446744073709551615 the last round computes
        // 1844674407370955161 * 10 + 5, which just fits; with a final 6 the addition overflows and
        // the text is refused. A trailing blank, a sign after the first or a decimal point also
        // ends here, with result left untouched.
        if (text[i] < u'0' || text[i] > u'9' || __builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, unsigned(text[i] - u'0'), &value))
            return false;
    }
    result = value;
    return true;
}

// Text as a float: float text, else integer text (for hex), else "True"/"False".
bool TextToDouble(StringView text, double& result)
{
    if (TryStrToFloat(text, result))
        return true;
    int64_t whole = 0;
    if (TryStrToInt64(text, whole)) {
        result = static_cast<double>(whole);
        return true;
    }
    bool flag = false;
    if (TryStrToBool(text, flag)) {
        result = flag ? -1 : 0;
        return true;
    }
    return false;
}

// ---- dates --------------------------------------------------------------------------------------

void AppendNumber(String& text, int64_t value, int width)
{
    String digits = IntToStr(value);
    // The test also keeps the unsigned subtraction below from wrapping. 7 at width 2 becomes "07";
    // a number wider than the field is written whole.
    if (static_cast<int>(digits.size()) < width)
        text.append(width - digits.size(), u'0');
    text += digits;
}

// "yyyy-mm-dd hh:nn:ss", the time left out at midnight and the date left out on day 0; false for
// values outside years 1 to 9999.
bool DateToText(double value, String& text)
{
    // Turns away NaN, infinities and far-off values before the date functions see them; the year
    // check below sets the finer limit.
    if (!std::isfinite(value) || std::fabs(value) > 3e6)
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    const TimeStamp stamp = DateTimeToTimeStamp(value);
    if (!DecodeDate(value, year, month, day) || year > 9999)
        return false;
    DecodeTime(value, hour, minute, second, msec);
    // Seconds are the smallest unit printed, so a time below one second counts as midnight: 500 ms
    // past midnight gives the date alone.
    const bool has_time = stamp.Time >= MSecsPerSec;
    text.clear();
    // Day 0 keeps its date when there is no time to print, so the result is not empty: 0.25 gives
    // "06:00:00", while 0 gives the date of day 0.
    if (stamp.Date != DateDelta || !has_time) {
        AppendNumber(text, year, 4);
        text += u'-';
        AppendNumber(text, month, 2);
        text += u'-';
        AppendNumber(text, day, 2);
    }
    if (has_time) {
        if (!text.empty())
            text += u' ';
        AppendNumber(text, hour, 2);
        text += u':';
        AppendNumber(text, minute, 2);
        text += u':';
        AppendNumber(text, second, 2);
    }
    return true;
}

// Reads 1..max_digits decimal digits at `i`.
bool ReadNumber(StringView text, size_t& i, size_t min_digits, size_t max_digits, unsigned& value)
{
    size_t count = 0;
    value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && count < max_digits) {
        value = value * 10 + (text[i] - u'0');
        ++i;
        ++count;
    }
    // Even when this is false, i has moved past the digits read and value holds them. A caller
    // that wants to try another reading must reset i, as TextToDate does.
    return count >= min_digits;
}

// Reads h:n with optional seconds, and a fraction only after seconds. It stops behind the last
// character it understands and leaves the check for trailing text to TextToDate.
bool ReadTime(StringView text, size_t& i, int64_t& msecs)
{
    unsigned hour = 0, minute = 0, second = 0, milli = 0;
    if (!ReadNumber(text, i, 1, 2, hour) || i >= text.size() || text[i] != u':')
        return false;
    ++i;
    if (!ReadNumber(text, i, 1, 2, minute))
        return false;
    if (i < text.size() && text[i] == u':') {
        ++i;
        if (!ReadNumber(text, i, 1, 2, second))
            return false;
        if (i < text.size() && text[i] == u'.') {
            ++i;
            const size_t start = i;
            if (!ReadNumber(text, i, 1, 3, milli))
                return false;
            // The digits are a decimal fraction, so missing places are filled with zeros: ".5" is
            // multiplied twice and gives 500 ms, ".05" once and gives 50 ms.
            for (size_t digits = i - start; digits < 3; ++digits)
                milli *= 10;
        }
    }
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    // 1:02:03.5 gives 3723 seconds and so 3723500 ms; the largest result, for 23:59:59.999, is
    // 86399999, always less than one day.
    msecs = ((hour * 60 + minute) * 60 + second) * int64_t(1000) + milli;
    return true;
}

// Accepts a date with "-" or "/", a date followed by a blank or "T" and a time, or a time alone,
// which becomes a fraction of day 0. The whole trimmed text must be used up, and value is written
// only on success.
bool TextToDate(StringView input, double& value)
{
    const String trimmed = Trim(input);
    const StringView text = trimmed;
    size_t i = 0;
    int64_t days = 0, msecs = 0;
    unsigned year = 0, month = 0, day = 0;
    // Four digits and a separator decide that this is a date. "12:30" yields two digits, fails the
    // test and is read as a time from the start again.
    if (ReadNumber(text, i, 4, 4, year) && i < text.size() && (text[i] == u'-' || text[i] == u'/')) {
        // The same separator must come back after the month, so "2024-05/06" is refused.
        const Char separator = text[i++];
        if (!ReadNumber(text, i, 1, 2, month) || i >= text.size() || text[i] != separator)
            return false;
        ++i;
        if (!ReadNumber(text, i, 1, 2, day))
            return false;
        double date = 0;
        if (!TryEncodeDate(int(year), int(month), int(day), date))
            return false;
        days = int64_t(date);
        if (i < text.size()) {
            if (text[i] != u' ' && text[i] != u'T')
                return false;
            ++i;
            while (i < text.size() && text[i] == u' ')
                ++i;
            if (!ReadTime(text, i, msecs))
                return false;
        }
    } else {
        i = 0;
        if (!ReadTime(text, i, msecs))
            return false;
    }
    if (i != text.size())
        return false;
    const double time = static_cast<double>(msecs) / MSecsPerDay;
    // The fraction counts time forward from midnight even on negative days, so it has to push the
    // value away from zero: 06:00 on day -1 is -1.25, not -0.75.
    value = days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time;
    return true;
}

} // namespace

// ---- construction -------------------------------------------------------------------------------

Variant Variant::Null()
{
    Variant result;
    result.m_type = varNull;
    return result;
}

// The double constructor fills the value and only the code changes afterwards, since a date and a
// double share their storage. FromOleStr and FromAnsiString do the same on top of the String
// constructor.
Variant Variant::FromDate(double value)
{
    Variant result(value);
    result.m_type = varDate;
    return result;
}

Variant Variant::FromUnknown(Ref<IInterface> value)
{
    Variant result;
    result.m_type = varUnknown;
    result.m_value = std::move(value);
    return result;
}

Variant Variant::FromOleStr(String value)
{
    Variant result(std::move(value));
    result.m_type = varOleStr;
    return result;
}

Variant Variant::FromAnsiString(String value)
{
    Variant result(std::move(value));
    result.m_type = varString;
    return result;
}

Variant Variant::FromError(int32_t code)
{
    Variant result;
    result.SetInteger(varError, code);
    return result;
}

// The code combines the array flag with the element type. Here each element is a full variant;
// byte arrays carry varArray | varByte and are stored as Bytes instead.
Variant Variant::ArrayOf(Items items)
{
    Variant result;
    result.m_type = varArray | varVariant;
    result.m_value = std::move(items);
    return result;
}

Variant Variant::FromPointer(void* pointer)
{
    Variant result;
    result.m_type = varByRef;
    result.m_value = pointer;
    return result;
}

// Narrower than IsNumberCode: dates and time stamps compare as numbers but are not reported as
// numeric here, and neither are Booleans.
bool Variant::IsNumeric() const
{
    return IsIntegerCode(m_type) || m_type == varSingle || m_type == varDouble || m_type == varCurrency ||
        m_type == varFMTBcd;
}

bool Variant::IsString() const
{
    return IsStringCode(m_type);
}

// ---- conversions --------------------------------------------------------------------------------

int64_t Variant::AsInt64() const
{
    switch (m_type) {
    case varEmpty:
        return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
        return std::get<int64_t>(m_value);
    case varUInt64: {
        const uint64_t value = std::get<uint64_t>(m_value);
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            RaiseOverflow(m_type, varInt64);
        return static_cast<int64_t>(value);
    }
    // True reads as -1, not 1, in AsDouble and in the text "True" as well; the conversions must
    // agree on this.
    case varBoolean:
        return std::get<int64_t>(m_value) ? -1 : 0;
    case varCurrency:
        return Currency::FromRaw(std::get<int64_t>(m_value)).Round();
    case varSingle: case varDouble: case varDate: {
        int64_t result = 0;
        if (!RoundHalfEven(std::get<double>(m_value), result))
            RaiseOverflow(m_type, varInt64);
        return result;
    }
    // The decimal library's own exception is turned into the variant one, which AsInteger,
    // AsUInt64 and AsType catch to name their own target type.
    case varFMTBcd:
        try {
            return BcdToInt64(std::get<Bcd>(m_value));
        } catch (const EBcdOverflowException&) {
            RaiseOverflow(m_type, varInt64);
        }
    case varSQLTimeStamp: {
        int64_t result = 0;
        if (!RoundHalfEven(AsDouble(), result))
            RaiseOverflow(m_type, varInt64);
        return result;
    }
    case varString: case varUString: case varOleStr: {
        int64_t result = 0;
        // RaiseOverflow does not return, so the Overflow case cannot run on into the next one.
        // Text that is no number leaves the switch and reaches RaiseCast at the end.
        switch (TextToInt64(std::get<String>(m_value), result)) {
        case Parse::Ok: return result;
        case Parse::Overflow: RaiseOverflow(m_type, varInt64);
        case Parse::NotANumber: break;
        }
        break;
    }
    default:
        break;
    }
    // Null, errors, interfaces, arrays and pointers end here, as does unreadable text.
    RaiseCast(m_type, varInt64);
}

int32_t Variant::AsInteger() const
{
    int64_t value = 0;
    // The exceptions are raised anew so that the message names Integer as the target instead of
    // the Int64 used on the way.
    try {
        value = AsInt64();
    } catch (const EVariantOverflowError&) {
        RaiseOverflow(m_type, varInteger);
    } catch (const EVariantTypeCastError&) {
        RaiseCast(m_type, varInteger);
    }
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        RaiseOverflow(m_type, varInteger);
    return static_cast<int32_t>(value);
}

uint64_t Variant::AsUInt64() const
{
    if (m_type == varUInt64)
        return std::get<uint64_t>(m_value);
    uint64_t exact = 0;
    // Tried before the signed route because that one falls back to a double: 18446744073709551615
    // would round up to 2^64 there and be refused, while here it is read exactly.
    if (IsStringCode(m_type) && TextToUInt64(std::get<String>(m_value), exact))
        return exact;
    int64_t value = 0;
    try {
        value = AsInt64();
    } catch (const EVariantOverflowError&) {
        // Floats beyond the signed range may still fit; there they are whole numbers already.
        if (IsFloatCode(m_type) || IsStringCode(m_type) || m_type == varFMTBcd) {
            const double large = AsDouble();
            // The upper bound is 2^64 and is exclusive, as a cast from that value would be
            // undefined. A NaN fails the first comparison and so goes on to the overflow error.
            if (large >= 0 && large < 18446744073709551616.0)
                return static_cast<uint64_t>(large);
        }
        RaiseOverflow(m_type, varUInt64);
    } catch (const EVariantTypeCastError&) {
        RaiseCast(m_type, varUInt64);
    }
    // A negative value has no unsigned form and counts as an overflow, including the -1 that True
    // stands for.
    if (value < 0)
        RaiseOverflow(m_type, varUInt64);
    return static_cast<uint64_t>(value);
}

// The float reading that several other conversions and the mixed comparisons build on. Integers
// beyond 2^53 are rounded to the nearest double here, which is why paths that need each digit
// avoid this method.
double Variant::AsDouble() const
{
    switch (m_type) {
    case varEmpty:
        return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
        return static_cast<double>(std::get<int64_t>(m_value));
    case varUInt64:
        return static_cast<double>(std::get<uint64_t>(m_value));
    case varBoolean:
        return std::get<int64_t>(m_value) ? -1 : 0;
    case varCurrency:
        return Currency::FromRaw(std::get<int64_t>(m_value)).ToDouble();
    case varSingle: case varDouble: case varDate:
        return std::get<double>(m_value);
    case varFMTBcd:
        return BcdToDouble(std::get<Bcd>(m_value));
    case varSQLTimeStamp:
        return SQLTimeStampToDateTime(std::get<SQLTimeStamp>(m_value));
    case varString: case varUString: case varOleStr: {
        double result = 0;
        if (TextToDouble(std::get<String>(m_value), result))
            return result;
        break;
    }
    default:
        break;
    }
    RaiseCast(m_type, varDouble);
}

Currency Variant::AsCurrency() const
{
    switch (m_type) {
    case varCurrency:
        // The stored int64_t is already the raw scaled amount, so it is wrapped as it is; passing
        // it through a whole number would scale it twice.
        return Currency::FromRaw(std::get<int64_t>(m_value));
    case varFMTBcd: {
        Currency result;
        if (!TryBcdToCurr(std::get<Bcd>(m_value), result))
            RaiseOverflow(m_type, varCurrency);
        return result;
    }
    case varSingle: case varDouble: case varDate: case varSQLTimeStamp: {
        Currency result;
        if (!Currency::TryFromDouble(AsDouble(), result))
            RaiseOverflow(m_type, varCurrency);
        return result;
    }
    case varString: case varUString: case varOleStr: {
        const String& text = std::get<String>(m_value);
        Currency result;
        // Currency text is read directly so that it does not pass through a double. The float
        // reading then catches the other forms, such as hex text or "True".
        if (TryStrToCurr(text, result))
            return result;
        double value = 0;
        if (!TextToDouble(text, value))
            RaiseCast(m_type, varCurrency);
        if (!Currency::TryFromDouble(value, result))
            RaiseOverflow(m_type, varCurrency);
        return result;
    }
    case varEmpty: case varBoolean:
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64: {
        // Empty, Booleans and integers share this path. AsInt64 can fail here only for an unsigned
        // value above the signed range, so the overflow is the one exception to translate.
        int64_t whole = 0;
        try {
            whole = AsInt64();
        } catch (const EVariantOverflowError&) {
            RaiseOverflow(m_type, varCurrency);
        }
        int64_t raw = 0;
        // Scaling to ten-thousandths shrinks the usable range: 922337203685477 still fits,
        // 922337203685478 overflows.
        if (__builtin_mul_overflow(whole, Currency::Scale, &raw))
            RaiseOverflow(m_type, varCurrency);
        return Currency::FromRaw(raw);
    }
    default:
        break;
    }
    RaiseCast(m_type, varCurrency);
}

bool Variant::AsBoolean() const
{
    switch (m_type) {
    case varEmpty:
        return false;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean: case varCurrency:
        // A currency is tested on its raw value, so even 0.0001 is true; rounding to a whole
        // number first would make it false.
        return std::get<int64_t>(m_value) != 0;
    case varUInt64:
        return std::get<uint64_t>(m_value) != 0;
    case varSingle: case varDouble: case varDate:
        return std::get<double>(m_value) != 0;
    case varFMTBcd:
        return !std::get<Bcd>(m_value).IsZero();
    case varString: case varUString: case varOleStr: {
        const String& text = std::get<String>(m_value);
        bool result = false;
        // Truth words come first, then numeric text by its value: "0.0" is false and "2.5" is
        // true. Other text raises the cast error.
        if (TryStrToBool(text, result))
            return result;
        double value = 0;
        if (TryStrToFloat(text, value))
            return value != 0;
        break;
    }
    default:
        break;
    }
    RaiseCast(m_type, varBoolean);
}

double Variant::AsDateTime() const
{
    if (IsStringCode(m_type)) {
        const String& text = std::get<String>(m_value);
        double value = 0;
        // Date and time layouts are tried before a plain day count. "12:30" becomes a fraction of
        // day 0, whereas "2024" has no separator, fails as a date and as a time, and is taken as
        // day number 2024.
        if (TextToDate(text, value) || TryStrToFloat(text, value))
            return value;
        RaiseCast(m_type, varDate);
    }
    try {
        // Numbers are taken as day counts, Empty as day 0. A failed cast is raised again so that
        // it names Date and not Double.
        return AsDouble();
    } catch (const EVariantTypeCastError&) {
        RaiseCast(m_type, varDate);
    }
}

String Variant::AsString() const
{
    switch (m_type) {
    case varEmpty:
        return {};
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
        return IntToStr(std::get<int64_t>(m_value));
    case varUInt64:
        return UIntToStr(std::get<uint64_t>(m_value));
    case varBoolean:
        return BoolToStr(std::get<int64_t>(m_value) != 0, true);
    case varCurrency:
        return CurrToStr(Currency::FromRaw(std::get<int64_t>(m_value)));
    case varSingle:
        // A single holds about 7 digits; more would print its binary noise (0.100000001).
        return FloatToStrF(std::get<double>(m_value), FloatFormat::General, 7, 0);
    case varDouble:
        return FloatToStr(std::get<double>(m_value));
    case varDate: {
        String text;
        // A date outside the years DateToText can write is reported as a failed cast, not as an
        // overflow.
        if (DateToText(std::get<double>(m_value), text))
            return text;
        break;
    }
    case varFMTBcd:
        return BcdToStr(std::get<Bcd>(m_value));
    case varSQLTimeStamp:
        return SQLTimeStampToStr(std::get<SQLTimeStamp>(m_value));
    case varString: case varUString: case varOleStr:
        return std::get<String>(m_value);
    default:
        break;
    }
    RaiseCast(m_type, varUString);
}

Bcd Variant::AsBcd() const
{
    try {
        switch (m_type) {
        case varFMTBcd:
            return std::get<Bcd>(m_value);
        case varEmpty:
            return Bcd();
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
        case varLongWord: case varInt64: case varBoolean:
            return IntegerToBcd(AsInt64());
        case varUInt64:
            // Goes through text because the upper half of the unsigned range does not fit the
            // int64_t that AsInt64 returns.
            return StrToBcd(UIntToStr(std::get<uint64_t>(m_value)));
        case varCurrency:
            return CurrToBcd(Currency::FromRaw(std::get<int64_t>(m_value)));
        case varSingle: case varDouble: case varDate: case varSQLTimeStamp:
            return DoubleToBcd(AsDouble());
        case varString: case varUString: case varOleStr: {
            Bcd result;
            // Decimal text is converted digit by digit, so "0.1" stays exactly 0.1. Only text that
            // is not decimal, such as hex or "True", takes the route through a double.
            if (TryStrToBcd(std::get<String>(m_value), result))
                return result;
            return DoubleToBcd(AsDouble());
        }
        default:
            break;
        }
    } catch (const EBcdOverflowException&) {
        RaiseOverflow(m_type, varFMTBcd);
    } catch (const EConvertError&) {
        // NaN and infinities have no decimal form.
        RaiseOverflow(m_type, varFMTBcd);
    } catch (const EVariantTypeCastError&) {
    }
    // Reached by kinds without a decimal form, and by text that AsDouble refused. That exception
    // would name Double as the target, so it is swallowed above and replaced here.
    RaiseCast(m_type, varFMTBcd);
}

SQLTimeStamp Variant::AsSQLTimeStamp() const
{
    if (m_type == varSQLTimeStamp)
        return std::get<SQLTimeStamp>(m_value);
    if (IsStringCode(m_type)) {
        SQLTimeStamp result;
        // Text is read straight into a time stamp, without the detour through a floating-point
        // date that the numeric kinds take below.
        if (TryStrToSQLTimeStamp(std::get<String>(m_value), result))
            return result;
        RaiseCast(m_type, varSQLTimeStamp);
    }
    double value = 0;
    try {
        value = AsDateTime();
    } catch (const EVariantError&) {
        RaiseCast(m_type, varSQLTimeStamp);
    }
    try {
        // The value is a valid number by now, so a failure here means that it lies outside what a
        // time stamp can hold and is reported as an overflow.
        return DateTimeToSQLTimeStamp(value);
    } catch (const EConvertError&) {
        RaiseOverflow(m_type, varSQLTimeStamp);
    }
}

// Only a byte array or Empty is accepted; text is not turned into bytes, and an array of variants
// is refused even if its elements are small integers.
Variant::Bytes Variant::AsBytes() const
{
    if (m_type == (varArray | varByte))
        return std::get<Bytes>(m_value);
    if (m_type == varEmpty)
        return {};
    RaiseCast(m_type, varArray | varByte);
}

Ref<IInterface> Variant::AsUnknown() const
{
    // Both interface codes keep the same kind of reference in m_value. Empty gives a null
    // reference, while Null raises.
    if (m_type == varUnknown || m_type == varDispatch)
        return std::get<Ref<IInterface>>(m_value);
    if (m_type == varEmpty)
        return {};
    RaiseCast(m_type, varUnknown);
}

// Stricter than AsUnknown and AsBytes: Empty is not read as a null pointer but raises.
void* Variant::AsPointer() const
{
    if (m_type == varByRef)
        return std::get<void*>(m_value);
    RaiseCast(m_type, varByRef);
}

int32_t Variant::AsError() const
{
    // The code was widened to int64_t when FromError stored it from an int32_t, so narrowing it
    // again loses nothing.
    if (m_type == varError)
        return static_cast<int32_t>(std::get<int64_t>(m_value));
    RaiseCast(m_type, varError);
}

// ---- arrays -------------------------------------------------------------------------------------

int Variant::ArrayCount() const
{
    // Asks which alternative m_value holds instead of looking at the type code, so the two array
    // kinds need no list of codes here.
    if (auto items = std::get_if<Items>(&m_value))
        return static_cast<int>(items->size());
    if (auto bytes = std::get_if<Bytes>(&m_value))
        return static_cast<int>(bytes->size());
    throw EVariantNotAnArrayError(u"Variant is not an array");
}

Variant Variant::ArrayItem(int index) const
{
    // This check also establishes that the value is an array, since ArrayCount raises otherwise.
    // Whatever holds no Items afterwards must hold Bytes. A negative index is refused before
    // ArrayCount is asked, so it gives the index error even on a value that is no array.
    if (index < 0 || index >= ArrayCount())
        throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
    if (auto items = std::get_if<Items>(&m_value))
        return (*items)[static_cast<size_t>(index)];
    return std::get<Bytes>(m_value)[static_cast<size_t>(index)];
}

void Variant::SetArrayItem(int index, Variant value)
{
    if (index < 0 || index >= ArrayCount())
        throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
    if (auto items = std::get_if<Items>(&m_value)) {
        (*items)[static_cast<size_t>(index)] = std::move(value);
        return;
    }
    // A byte array converts what it is given, so the text "65" is stored as 65 and 256 overflows.
    // The value is still intact at this point because only the branch above moves from it, and
    // that branch returns.
    const int64_t byte = value.AsInt64();
    if (byte < 0 || byte > 255)
        RaiseOverflow(value.m_type, varByte);
    std::get<Bytes>(m_value)[static_cast<size_t>(index)] = static_cast<uint8_t>(byte);
}

// ---- VarAsType ----------------------------------------------------------------------------------

Variant Variant::AsType(core::VarType type) const
{
    // Comes first so that kinds which cannot be a conversion target, such as arrays of variants,
    // still convert to themselves, and so that Null to Null is not refused below.
    if (type == m_type)
        return *this;
    if (type == varEmpty)
        return Variant();
    if (type == varNull)
        return Null();
    // Null turns into nothing but itself and Empty, both handled above. Raising here gives the
    // message the requested type, not the one an inner conversion would name.
    if (m_type == varNull)
        RaiseCast(m_type, type);

    // Integers go through int64_t and are checked against the target's range.
    auto ranged = [&](int64_t low, int64_t high) {
        int64_t value = 0;
        try {
            value = AsInt64();
        } catch (const EVariantOverflowError&) {
            RaiseOverflow(m_type, type);
        } catch (const EVariantTypeCastError&) {
            RaiseCast(m_type, type);
        }
        if (value < low || value > high)
            RaiseOverflow(m_type, type);
        // SetInteger stamps the requested code on the result, so the lambda serves each narrow
        // type. 2.5 to Byte is rounded to 2 and fits; 300 to Byte overflows.
        Variant result;
        result.SetInteger(type, value);
        return result;
    };
    switch (type) {
    case varShortInt: return ranged(-128, 127);
    case varByte: return ranged(0, 255);
    case varSmallint: return ranged(-32768, 32767);
    case varWord: return ranged(0, 65535);
    case varInteger: return ranged(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    case varLongWord: return ranged(0, std::numeric_limits<uint32_t>::max());
    case varInt64: return Variant(AsInt64());
    case varUInt64: return Variant(AsUInt64());
    case varSingle: {
        const double value = AsDouble();
        // Infinities and NaN exist in single precision and pass; a finite value beyond the float
        // range is refused before the cast could spoil it.
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
            RaiseOverflow(m_type, type);
        return Variant(static_cast<float>(value));
    }
    case varDouble: return Variant(AsDouble());
    case varCurrency: return Variant(AsCurrency());
    case varDate: return FromDate(AsDateTime());
    case varBoolean: return Variant(AsBoolean());
    case varUString: return Variant(AsString());
    case varOleStr: return FromOleStr(AsString());
    case varString: return FromAnsiString(AsString());
    case varUnknown: return FromUnknown(AsUnknown());
    case varFMTBcd: return Variant(AsBcd());
    case varSQLTimeStamp: return Variant(AsSQLTimeStamp());
    default:
        // Byte arrays are the one array type that can be converted to, and AsBytes yields them
        // only from Empty here, as an equal type has already returned.
        if (type == (varArray | varByte))
            return Variant(AsBytes());
        RaiseCast(m_type, type);
    }
}

// ---- comparisons --------------------------------------------------------------------------------

struct VariantImpl {
    // Unordered covers a NaN as well as two values that merely differ and have no order. It
    // satisfies none of the operators, and VarCompareValue reports it as not equal.
    enum class Order { Less, Equal, Greater, Unordered };

    static Order Sign(int value)
    {
        return value < 0 ? Order::Less : value > 0 ? Order::Greater : Order::Equal;
    }

    template<class T>
    static Order Compare(T a, T b)
    {
        if (a < b)
            return Order::Less;
        if (b < a)
            return Order::Greater;
        return a == b ? Order::Equal : Order::Unordered;  // a NaN is neither
    }

    // A number exactly in ten-thousandths (integers, currency) and as the value it compares as
    // against a float; or a float only. An integer keeps every digit there; a currency value is its
    // double, as AsDouble gives it, so that 0.10 equals the double 0.1.
    struct Number {
        bool exact = true;
        __int128 scaled = 0;
        long double value = 0;
    };

    // Expects a kind for which IsNumberCode holds; the last branch takes whatever is left to be a
    // stored double, and std::get would throw for text.
    static Number ToNumber(const Variant& v)
    {
        Number n;
        if (v.m_type == varCurrency) {
            const int64_t scaled = std::get<int64_t>(v.m_value);
            // The raw amount already counts ten-thousandths, so unlike the integers below it is
            // not multiplied.
            n.scaled = scaled;
            n.value = double(scaled) / Currency::Scale;
        } else if (v.m_type == varUInt64) {
            // The product needs 128 bits: the largest unsigned value times 10000 is about 1.8e23,
            // far beyond 64 bits.
            n.scaled = static_cast<__int128>(std::get<uint64_t>(v.m_value)) * Currency::Scale;
            n.value = static_cast<long double>(std::get<uint64_t>(v.m_value));
        } else if (IsIntegerCode(v.m_type)) {
            n.scaled = static_cast<__int128>(std::get<int64_t>(v.m_value)) * Currency::Scale;
            n.value = static_cast<long double>(std::get<int64_t>(v.m_value));
        } else if (v.m_type == varFMTBcd || v.m_type == varSQLTimeStamp) {
            // Decimals get here only when the other side is a float, date, time stamp, or Empty,
            // or when text was not plain decimal; against exact kinds CompareValues uses
            // BcdCompare beforehand.
            n.exact = false;
            n.value = v.AsDouble();
        } else {
            n.exact = false;
            n.value = std::get<double>(v.m_value);
        }
        return n;
    }

    static Number Float(double value)
    {
        Number n;
        n.exact = false;
        n.value = value;
        return n;
    }

    static Order CompareNumbers(const Number& x, const Number& y)
    {
        // Two exact sides compare as scaled integers: 5 against the currency 5.0001 is 50000
        // against 50001, so Less. As soon as one side is a float, both use their floating value.
        if (x.exact && y.exact)
            return Compare(x.scaled, y.scaled);
        return Compare(x.value, y.value);
    }

    // A text against a number: the text becomes a date against a date, a float otherwise.
    static Order CompareTextWithNumber(const Variant& text, const Variant& number)
    {
        if (number.m_type == varFMTBcd) {
            Bcd exact;
            // Decimal text meets a decimal digit by digit, so "0.1" equals the decimal 0.1 with no
            // binary rounding between them. Other text goes on to the float reading.
            if (TryStrToBcd(std::get<String>(text.m_value), exact))
                return Sign(BcdCompare(exact, std::get<Bcd>(number.m_value)));
        }
        const bool date = number.m_type == varDate || number.m_type == varSQLTimeStamp;
        // Text that cannot be read this way raises the cast error, and it does so for an equality
        // test as well.
        const double value = date ? text.AsDateTime() : text.AsDouble();
        return CompareNumbers(Float(value), ToNumber(number));
    }

    // Equal and Unordered read the same from both sides, so they pass through unchanged.
    static Order Reverse(Order order)
    {
        return order == Order::Less ? Order::Greater : order == Order::Greater ? Order::Less : order;
    }

    // Neither side is Null. Kinds that have no order give Equal or Unordered, or raise when an order
    // is asked for.
    static Order CompareValues(const Variant& a, const Variant& b, bool ordering)
    {
        const VarType ta = a.m_type, tb = b.m_type;
        if (ta == varEmpty || tb == varEmpty) {
            if (ta == tb)
                return Order::Equal;
            // The order is worked out as if Empty stood on the left and is turned round if it did
            // not. Empty against 5 compares 0 with 50000 and gives Less; 5 against Empty gives
            // Greater.
            const bool left_empty = ta == varEmpty;
            const Variant& other = left_empty ? b : a;
            // Empty stands for the other side's zero or empty text.
            const VarType kind = other.m_type;
            Order order;
            if (IsStringCode(kind))
                order = std::get<String>(other.m_value).empty() ? Order::Equal : Order::Less;
            else if (kind == varBoolean)
                order = Compare(0, int(other.AsBoolean()));
            else if (IsNumberCode(kind))
                order = CompareNumbers(Number(), ToNumber(other));
            else if (ordering)
                RaiseInvalidOp();
            else
                return Order::Unordered;
            return left_empty ? order : Reverse(order);
        }
        // One Boolean makes both sides truth values, compared as 0 and 1, so 5 equals True and
        // False comes before True. This has to precede the number branches, where True has no
        // place.
        if (ta == varBoolean || tb == varBoolean) {
            const bool orderable_a = ta == varBoolean || IsStringCode(ta) || IsNumberCode(ta);
            const bool orderable_b = tb == varBoolean || IsStringCode(tb) || IsNumberCode(tb);
            if (orderable_a && orderable_b)
                return Compare(int(a.AsBoolean()), int(b.AsBoolean()));
        }
        // Two texts compare as text even when both look like numbers, so "10" comes before "9".
        if (IsStringCode(ta) && IsStringCode(tb))
            return Sign(CompareStr(std::get<String>(a.m_value), std::get<String>(b.m_value)));
        // Kept ahead of the general number branch, which would reduce both stamps to doubles
        // first.
        if (ta == varSQLTimeStamp && tb == varSQLTimeStamp)
            return Sign(CompareSQLTimeStamp(std::get<SQLTimeStamp>(a.m_value), std::get<SQLTimeStamp>(b.m_value)));
        // Has to come before the next test, because ToNumber would turn the decimal into a double
        // and lose digits that an Int64 or another decimal may differ in.
        if ((ta == varFMTBcd || tb == varFMTBcd) && IsExactCode(ta) && IsExactCode(tb))
            return Sign(BcdCompare(a.AsBcd(), b.AsBcd()));
        if (IsNumberCode(ta) && IsNumberCode(tb))
            return CompareNumbers(ToNumber(a), ToNumber(b));
        if (IsStringCode(ta) && IsNumberCode(tb))
            return CompareTextWithNumber(a, b);
        if (IsNumberCode(ta) && IsStringCode(tb))
            return Reverse(CompareTextWithNumber(b, a));

        // Identity and content: equal or not, never ordered.
        if (ordering)
            RaiseInvalidOp();
        bool equal = false;
        if (ta == tb) {
            // Reached by equal codes without an order, such as errors, interfaces, pointers and
            // arrays.
            equal = a.m_value == b.m_value;  // arrays of variants element by element, with these rules
        } else if ((ta == varUnknown || ta == varDispatch) && (tb == varUnknown || tb == varDispatch)) {
            equal = std::get<Ref<IInterface>>(a.m_value) == std::get<Ref<IInterface>>(b.m_value);
        }
        return equal ? Order::Equal : Order::Unordered;
    }
};

bool operator==(const Variant& a, const Variant& b)
{
    // Null equals only another Null. It does not equal Empty, zero or empty text, although Empty
    // itself equals both of the latter.
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    return VariantImpl::CompareValues(a, b, false) == VariantImpl::Order::Equal;
}

bool operator<(const Variant& a, const Variant& b)
{
    if (a.IsNull() || b.IsNull())
        return false;
    return VariantImpl::CompareValues(a, b, true) == VariantImpl::Order::Less;
}

// Spelled out as Less or Equal instead of the negation of b < a, which would be true for a NaN.
// With Null on either side this is false, so two Nulls are equal under == and yet not <= each
// other.
bool operator<=(const Variant& a, const Variant& b)
{
    if (a.IsNull() || b.IsNull())
        return false;
    const auto order = VariantImpl::CompareValues(a, b, true);
    return order == VariantImpl::Order::Less || order == VariantImpl::Order::Equal;
}

// Swapping the operands carries over the rules for Null, NaN and kinds without an order;
// operator>= does the same with <=.
bool operator>(const Variant& a, const Variant& b)
{
    return b < a;
}

bool operator>=(const Variant& a, const Variant& b)
{
    return b <= a;
}

// Stricter than the operators about Empty: it matches only Empty here, whereas == lets it equal 0
// or empty text. As no order is demanded, kinds without one give vrNotEqual instead of raising.
VariantRelationship VarCompareValue(const Variant& a, const Variant& b)
{
    if (a.IsEmpty())
        return b.IsEmpty() ? vrEqual : vrNotEqual;
    if (a.IsNull())
        return b.IsNull() ? vrEqual : vrNotEqual;
    if (b.IsEmpty() || b.IsNull())
        return vrNotEqual;
    switch (VariantImpl::CompareValues(a, b, false)) {
    case VariantImpl::Order::Less: return vrLessThan;
    case VariantImpl::Order::Equal: return vrEqual;
    case VariantImpl::Order::Greater: return vrGreaterThan;
    case VariantImpl::Order::Unordered: break;
    }
    return vrNotEqual;
}

// ---- names and text -----------------------------------------------------------------------------

String VarTypeAsText(VarType type)
{
    // Indexed by the type code, so positions matter: the nullptr fills code 15 and keeps ShortInt
    // at 16. The lookup skips it and ends in the hex form.
    static constexpr const char16_t* names[] = {
        u"Empty", u"Null", u"Smallint", u"Integer", u"Single", u"Double", u"Currency", u"Date",
        u"OleStr", u"Dispatch", u"Error", u"Boolean", u"Variant", u"Unknown", u"Decimal", nullptr,
        u"ShortInt", u"Byte", u"Word", u"LongWord", u"Int64", u"UInt64",
    };
    // The flags are masked off to find the name and come back as prefixes below: varArray |
    // varByte gives "Array Byte", and varByRef alone gives "ByRef Empty".
    const unsigned base = type & varTypeMask;
    String text;
    if (base < std::size(names) && names[base])
        text = names[base];
    else if (base == varString)
        text = u"String";
    else if (base == varUString)
        text = u"UnicodeString";
    else if (base == varFMTBcd)
        text = u"FMTBcd";
    else if (base == varSQLTimeStamp)
        text = u"SQLTimeStamp";
    else
        text = u"$" + IntToHex(base, 4);
    if (type & varArray)
        text = u"Array " + text;
    if (type & varByRef)
        text = u"ByRef " + text;
    return text;
}

// Null gives empty text here, where AsString would raise; other kinds without a text form still
// raise.
String VarToStr(const Variant& value)
{
    return value.IsNull() ? String() : value.AsString();
}

// The fallback replaces Null only. Empty goes through AsString and gives empty text.
String VarToStrDef(const Variant& value, StringView fallback)
{
    return value.IsNull() ? String(fallback) : value.AsString();
}

} // namespace core
