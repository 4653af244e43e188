// Ordering of the in-memory store: the IndexFieldNames text, value comparison by type code, the
// comparison of two records by the index, the stable sort that relinks items and the move of one item
// to its place after an edit.
#include "data/storage/filter.h"
#include "data/storage/memdata.h"
#include "data/storage/memutils.h"

#include "core/codepage.h"
#include "core/convert.h"
#include "core/datetime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace data {

namespace {

// Built on the less-than operator alone rather than on subtraction, so two int64 values at
// opposite ends of their range still give the right sign instead of an overflowed difference.
template<class T>
int Sign(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

[[noreturn]] void InvalidIndexText()
{
    throw core::Exception(u"Invalid IndexFieldNames format!");
}

bool IsIntegerCode(int code)
{
    return code == dtInt8 || code == dtInt16 || code == dtInt32 || code == dtUInt16 || code == dtInt64 ||
        code == dtUInt32;
}

// These codes share one storage form, an 8-byte double in the record. dtBCD is left out because it
// is stored as a scaled int64 and has to be read differently.
bool IsFloatCode(int code)
{
    return code == dtFloat || code == dtCurrency || code == dtDate || code == dtTime || code == dtDateTime;
}

// A field's stored number, by the field's own code.
double ReadFieldDouble(const void* p, int code)
{
    if (IsIntegerCode(code))
        return double(ReadInteger(p, code));
    // dtBCD is an int64 holding the amount times 10000, so a stored 123400 reads as 12.34. Codes
    // that are neither integer nor dtBCD fall through to a plain double read, so a caller must not
    // pass a field stored in another form.
    if (code == dtBCD)
        return double(ReadAt<int64_t>(p)) / 10000;
    return ReadAt<double>(p);
}

// Unsigned bytes, the first difference deciding, under the partial options.
int CompareBytes(const uint8_t* v, size_t m, const uint8_t* f, size_t n, TCompareOptions options)
{
    // A search, not an ordering: 0 means the value occurs somewhere in the field and 1 means it
    // does not. It is tested first, so it wins when both partial options are set. The value {2, 3}
    // is found in {1, 2, 3} at offset 1.
    if (options.Contains(coPartialCompare)) {
        if (m > n)
            return 1;
        // With an empty value the loop still runs once, even for an empty field, and the m == 0
        // test reports a match before memcmp can be given a null pointer.
        for (size_t at = 0; at + m <= n; ++at)
            if (m == 0 || std::memcmp(v, f + at, m) == 0)
                return 0;
        return 1;
    }
    // Only the first m bytes of the field take part. A field shorter than the key gives 1 whatever
    // its bytes are, because it cannot begin with the key.
    if (options.Contains(coPartialKey)) {
        if (m > n)
            return 1;
        const int c = m ? std::memcmp(v, f, m) : 0;
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // The common length decides first and the sizes break the tie, so {1, 2} comes before {1, 2,
    // 0}. A zero common length skips memcmp, since the pointer of an empty value may be null.
    const int c = std::min(m, n) ? std::memcmp(v, f, std::min(m, n)) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return Sign(m, n);
}

AnsiString UpperAnsi(const AnsiString& text)
{
    return core::ToAnsi(StrToUpper(core::FromAnsi(text)));
}

} // namespace

// ---- IndexFieldNames ----------------------------------------------------------------------------

void TMemData::ParseIndexFieldNames(StringView Text, TSortColumns& Columns)
{
    // Blank text yields no columns, which SortItems takes as nothing to sort by. An exception
    // further down leaves Columns partly filled, so a caller that must keep its old columns has to
    // parse into a separate list.
    Columns.Clear();
    if (Text.find_first_not_of(u' ') == StringView::npos)
        return;
    TBoolParser parser(Text);
    String lexem;
    int code = parser.GetNext(lexem);
    // Captures code and lexem by reference, so each call judges the token read last. Semicolon and
    // comma are interchangeable between columns.
    auto isSeparator = [&] { return code == LexemSymbol && (lexem == u";" || lexem == u","); };
    while (code != LexemEnd) {
        String name;
        if (code == LexemIdent || code == LexemString) {
            name = lexem;
        } else if (code == lxLeftSquare) {
            // Blanks must be kept before the first token inside the brackets is read, so that
            // [Order No] gives the name "Order No" and not "OrderNo". They are dropped again
            // before the token after the closing bracket is read. Reaching the end of the text
            // also stops the loop.
            parser.SetOmitBlank(false);
            for (code = parser.GetNext(lexem); code != lxRightSquare && code != LexemEnd; code = parser.GetNext(lexem))
                name += lexem;
            parser.SetOmitBlank(true);
        } else {
            InvalidIndexText();
        }
        TFieldDesc* field = FindField(name);
        if (!field)
            throw core::Exception(core::Format(u"Field %s not found", {name}));
        // The column gets its defaults before any option word is read, so a bare field name means
        // ascending and case-sensitive.
        TSortColumn* column = Columns.Add();
        column->FieldDesc = field;
        InitSortColumn(*column);
        // One flag for the direction and one for the kind of comparison: a column may carry one
        // word of each, in either order. "Name CIS DESC" and "Name DESC CIS" mean the same, while
        // "Name ASC DESC" is refused.
        bool order = false, sortType = false;
        for (code = parser.GetNext(lexem); code != LexemEnd && !isSeparator(); code = parser.GetNext(lexem)) {
            if (code != LexemIdent)
                InvalidIndexText();
            const String word = StrToUpper(lexem);
            // An unknown word is first booked under sortType and then refused by the last branch
            // of the chain below, so it ends in the same exception as a repeated word.
            bool& seen = word == u"DESC" || word == u"ASC" ? order : sortType;
            if (seen)
                InvalidIndexText();
            seen = true;
            if (word == u"DESC" || word == u"ASC")
                column->DescendingOrder = word == u"DESC";
            else if (word == u"CIS")
                column->SortType = stCaseInsensitive;
            else if (word == u"CS")
                column->SortType = stCaseSensitive;
            else if (word == u"BIN")
                column->SortType = stBinary;
            else
                InvalidIndexText();
        }
        // Steps over one separator. A trailing one, as in "Name;", just reaches the end of the
        // text, while a doubled one leaves a symbol where a name is expected and raises the format
        // error.
        if (isSeparator())
            code = parser.GetNext(lexem);
    }
}

void TMemData::SetIndexFieldNames(StringView Value)
{
    // Checked against the descriptors when there are any, so that a bad text is never kept.
    if (Active() || FieldCount() > 0) {
        // Parsing goes into a local list that is swapped in only after it succeeds. If the parser
        // throws, both FIndexFields and FIndexFieldNames still hold the previous index.
        TSortColumns columns;
        ParseIndexFieldNames(Value, columns);
        FIndexFields.Swap(columns);
    }
    // Without descriptors the text is stored unparsed and FIndexFields stays as it was. For an
    // active store the sort follows at once; an empty text leaves the items in their present
    // order, because SortItems returns when there are no columns.
    FIndexFieldNames = String(Value);
    if (Active())
        SortItems();
}

void TMemData::InitSortColumn(TSortColumn& SortColumn)
{
    SortColumn.DescendingOrder = false;
    SortColumn.SortType = stCaseSensitive;
}

// ---- text comparers -----------------------------------------------------------------------------

int TMemData::CompareAnsiPtr(const char* S1, const char* S2, TCompareOptions Options)
{
    // Both texts must end in a zero byte, as no length is passed. The ordinal option is tested
    // first and so overrides the case-insensitive one.
    if (Options.Contains(coOrdinalCompare)) {
        const int c = std::strcmp(S1, S2);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return Options.Contains(coCaseInsensitive) ? LocaleCompareTextZ(S1, S2) : LocaleCompareZ(S1, S2);
}

int TMemData::CompareAnsi(const AnsiString& S1, const AnsiString& S2, TCompareOptions Options)
{
    // Unlike the pointer version this compares whole strings by their length, so bytes after an
    // embedded zero count as well.
    if (Options.Contains(coOrdinalCompare)) {
        const int c = S1.compare(S2);
        // std::string compares chars as unsigned through char_traits.
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return Options.Contains(coCaseInsensitive) ? LocaleCompareTextA(S1, S2) : LocaleCompareA(S1, S2);
}

int TMemData::CompareWide(StringView S1, StringView S2, TCompareOptions Options)
{
    // Ordinal order goes by the value of the UTF-16 units, so "B" (0x42) comes before "a" (0x61).
    // Without the option the locale comparers decide.
    if (Options.Contains(coOrdinalCompare)) {
        const int c = S1.compare(S2);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return Options.Contains(coCaseInsensitive) ? LocaleCompareTextW(S1, S2) : LocaleCompareW(S1, S2);
}

int TMemData::CompareWidePrefix(StringView S1, StringView S2, TCompareOptions Options)
{
    // Only as many units of S2 as S1 has take part. S2 has to be at least that long;
    // CompareWideValue checks this before calling.
    const int length = int(S1.size());
    if (Options.Contains(coOrdinalCompare))
        return CompareWide(S1, S2.substr(0, size_t(length)), Options);
    return Options.Contains(coCaseInsensitive) ? LocaleCompareTextLenW(S1, S2, length)
                                               : LocaleCompareLenW(S1, S2, length);
}

int TMemData::CompareAnsiValue(const AnsiString& Value, const AnsiString& FieldText, TCompareOptions Options)
{
    // Finds Value anywhere in the field: 0 when present, otherwise 1, so the result gives no
    // order. Case is dealt with by upper-casing both sides, after which the bytes must match
    // exactly and the locale comparers are not involved.
    if (Options.Contains(coPartialCompare)) {
        const bool upper = Options.Contains(coCaseInsensitive);
        const AnsiString field = upper ? UpperAnsi(FieldText) : FieldText;
        return field.find(upper ? UpperAnsi(Value) : Value) != AnsiString::npos ? 0 : 1;
    }
    if (Options.Contains(coPartialKey)) {
        // An empty key takes the length of the whole field, so it is compared with the full text
        // and does not match every field as a prefix: under ordinal comparison "" against "AB"
        // gives -1. A key "Sm" against "Smith" compares "Sm" with "Sm" and gives 0.
        const size_t key = Value.empty() ? FieldText.size() : Value.size();
        if (FieldText.size() < key)
            return 1;
        return CompareAnsi(Value, FieldText.substr(0, key), Options);
    }
    return CompareAnsi(Value, FieldText, Options);
}

int TMemData::CompareWideValue(StringView Value, StringView FieldText, TCompareOptions Options)
{
    // On this platform the whole comparison, partial options included, is done on ANSI text, so
    // none of the wide comparers below are reached.
    if (IsWin9x())
        return CompareAnsiValue(core::ToAnsi(Value), core::ToAnsi(FieldText), Options);
    if (Options.Contains(coPartialCompare)) {
        const bool upper = Options.Contains(coCaseInsensitive);
        const String field = upper ? StrToUpper(FieldText) : String(FieldText);
        return field.find(upper ? StrToUpper(Value) : String(Value)) != String::npos ? 0 : 1;
    }
    if (Options.Contains(coPartialKey)) {
        // A field shorter than the key cannot match it. This test also establishes the length that
        // CompareWidePrefix relies on.
        if (FieldText.size() < Value.size())
            return 1;
        return CompareWidePrefix(Value, FieldText, Options);
    }
    return CompareWide(Value, FieldText, Options);
}

// ---- value comparison ---------------------------------------------------------------------------

namespace {

// A field's value as text, for a text value compared with it. Code 27, 28 and 29 texts are compared
// without case.
String FieldText(TData& data, const TFieldDesc& field, const uint8_t* place, const void* RecBuf, bool trim,
                 bool& caseless)
{
    // Set before any return, because the callers pass an uninitialised variable.
    caseless = false;
    const int code = field.DataType;
    switch (code) {
    // The text ends at the first zero byte or at the field's size, so a value that fills the field
    // needs no terminator.
    case dtString: case dtGuid: {
        const size_t limit = field.Size;
        size_t length = 0;
        while (length < limit && place[length])
            ++length;
        std::string text(reinterpret_cast<const char*>(place), length);
        // For a text of blanks only, find_last_not_of returns npos and adding 1 wraps to 0, so the
        // whole text is erased and compares as empty.
        if (code == dtString && trim)
            text.erase(text.find_last_not_of(' ') + 1);
        caseless = code == dtGuid;
        return core::FromAnsi(text);
    }
    case dtWideString: {
        const size_t limit = field.Size / 2;
        String text(limit, u'\0');
        std::memcpy(text.data(), place, limit * 2);
        text.resize(std::min(text.find(u'\0'), limit));
        if (trim)
            text.erase(std::min(text.size(), text.find_last_not_of(u' ') + 1));
        return text;
    }
    case dtExtString: {
        const char* text = ReadAt<const char*>(place);
        return text ? core::FromAnsi(text) : String();
    }
    case dtExtWideString: {
        const Char* text = ReadAt<const Char*>(place);
        return text ? String(text) : String();
    }
    case dtInt8: case dtInt16: case dtInt32: case dtUInt16: case dtInt64: case dtUInt32:
        return core::IntToStr(ReadInteger(place, code));
    case dtFloat: case dtCurrency:
        return core::FloatToStr(ReadAt<double>(place));
    case dtDate:
        return core::DateToStr(ReadAt<double>(place));
    case dtTime:
        return core::TimeToStr(ReadAt<double>(place));
    case dtDateTime:
        return core::DateTimeToStr(ReadAt<double>(place));
    case dtVariant: {
        auto* object = ReadAt<TVariantObject*>(place);
        return object ? core::VarToStr(object->Value()) : String();
    }
    case dtBCD:
        caseless = true;
        return core::CurrToStr(core::Currency::FromRaw(ReadAt<int64_t>(place)));
    case dtFMTBCD:
        caseless = true;
        return core::BcdToStr(ReadAt<core::Bcd>(place));
    default:
        // A blob is fetched as an object through the record and the field number, not read from
        // place; this is why the function also takes RecBuf.
        if (data.IsBlobFieldType(uint16_t(code))) {
            auto* blob = static_cast<TBlob*>(data.GetObject(field.FieldNo, RecBuf));
            return code == dtWideMemo ? String(blob->AsWideString()) : core::FromAnsi(blob->AsAnsiString());
        }
        throw core::EConvertError(u"Cannot convert type");
    }
}

} // namespace

// The sign is that of the value relative to the field: negative when the value comes first.
// ValueType says how ValuePtr is laid out, and the field's own code says how its bytes are read.
// Nulls are not examined here, so a caller has to settle them beforehand, as CompareFields does.
int TMemData::CompareFieldValue(const void* ValuePtr, int ValueType, const TFieldDesc& FieldDesc, const void* RecBuf,
                                TCompareOptions Options)
{
    const uint8_t* place = static_cast<const uint8_t*>(RecBuf) + FieldDesc.Offset;
    void* temporary = nullptr;
    // An attribute of an object field is not at the field's offset in the record. It is asked from
    // the parent object, which may hand back a temporary copy that this method then owns.
    if (FieldDesc.HasParent()) {
        String name;
        TDBObject* object = AttributeObject(RecBuf, FieldDesc, name);
        bool isNull = true, isTemporary = false;
        void* value = object ? object->GetAttributeValue(name, isNull, isTemporary) : nullptr;
        CORE_ASSERT(value != nullptr, u"Assertion failure");
        place = static_cast<const uint8_t*>(value);
        if (isTemporary)
            temporary = value;
    }
    // Frees the temporary attribute value on every way out, including the exceptions that
    // FieldText and the conversions can raise.
    struct Release {
        void* p;
        ~Release() { Marshal::FreeHGlobal(p); }
    } release{temporary};
    const int fieldCode = FieldDesc.DataType;

    switch (ValueType) {
    case dtInt8: case dtInt16: case dtInt32: case dtUInt16: case dtUInt32: case dtInt64: {
        const int64_t value = ReadInteger(ValuePtr, ValueType);
        // Two integers are compared as int64 and not as doubles, since doubles lose exactness
        // beyond 2^53: 9007199254740993 and 9007199254740992 would look equal. Against any other
        // field both sides become doubles.
        if (IsIntegerCode(fieldCode))
            return Sign(value, ReadInteger(place, fieldCode));
        return Sign(double(value), ReadFieldDouble(place, fieldCode));
    }
    case dtFloat: case dtCurrency: case dtDate: case dtTime: case dtDateTime:
        return Sign(ReadAt<double>(ValuePtr), ReadFieldDouble(place, fieldCode));
    case dtBoolean: {
        // Any non-zero byte counts as true, so stored values of 1 and 255 compare as equal.
        const bool value = ReadAt<uint8_t>(ValuePtr) != 0;
        const bool field = ReadAt<uint8_t>(place) != 0;
        return Sign(int(value), int(field));
    }
    case dtBCD: {
        // The value arrives as a double while the field holds an int64 scaled by 10000, so 12.34
        // becomes 123400 before the comparison. Rounding absorbs the small binary error of the
        // product, which truncation could turn into a difference of one unit.
        const int64_t value = std::llround(ReadAt<double>(ValuePtr) * 10000);
        return Sign(value, ReadAt<int64_t>(place));
    }
    case dtFMTBCD:
        return core::BcdCompare(ReadAt<core::Bcd>(ValuePtr), ReadAt<core::Bcd>(place));
    case dtSQLTimeStamp:
        return core::CompareSQLTimeStamp(ReadAt<core::SQLTimeStamp>(ValuePtr), ReadAt<core::SQLTimeStamp>(place));
    case dtBytes: case dtVarBytes: case dtExtVarBytes: {
        const auto* value = static_cast<const uint8_t*>(ValuePtr);
        // The value carries a two-byte length before its bytes. The field has one of three
        // layouts: bare bytes whose length comes from the descriptor, a length and bytes inside
        // the record, or a pointer to such a block, where a null pointer stands for zero bytes.
        const size_t m = ReadAt<uint16_t>(value);
        const uint8_t* field;
        size_t n;
        if (fieldCode == dtBytes) {
            field = place;
            n = FieldDesc.Length;
        } else if (fieldCode == dtVarBytes) {
            n = ReadAt<uint16_t>(place);
            field = place + 2;
        } else {
            const auto* bytes = ReadAt<const uint8_t*>(place);
            n = bytes ? ReadAt<uint16_t>(bytes) : 0;
            field = bytes ? bytes + 2 : nullptr;
        }
        return CompareBytes(value + 2, m, field, n, Options);
    }
    case dtVariant: {
        // A null object pointer on either side is compared as an empty variant, so
        // CompareVariantValues needs no null pointer handling.
        auto* valueObject = ReadAt<TVariantObject*>(ValuePtr);
        auto* fieldObject = ReadAt<TVariantObject*>(place);
        const core::Variant empty;
        return CompareVariantValues(valueObject ? valueObject->Value() : empty,
                                    fieldObject ? fieldObject->Value() : empty, Options);
    }
    case dtString: case dtGuid: {
        const char* value = static_cast<const char*>(ValuePtr);
        const bool partial = Options.Contains(coPartialKey) || Options.Contains(coPartialCompare);
        const bool trim = (FieldDesc.Fixed && TrimFixedChar) || (!FieldDesc.Fixed && TrimVarChar);
        // The quick way: the bytes in the record are compared where they lie, with no copy. It
        // holds only when nothing has to be trimmed, searched or looked up in a parent object.
        if (!partial && fieldCode == dtString && !trim && !FieldDesc.HasParent())
            return CompareAnsiPtr(value, reinterpret_cast<const char*>(place), Options);
        // No test of trim is needed here, because FieldText does not trim dtExtString either. A
        // null pointer compares as an empty text.
        if (!partial && fieldCode == dtExtString) {
            const char* text = ReadAt<const char*>(place);
            return CompareAnsiPtr(value, text ? text : "", Options);
        }
        bool caseless;
        const String field = FieldText(*this, FieldDesc, place, RecBuf, trim, caseless);
        AnsiString text(value);
        // The value is trimmed under the same condition as the field. Otherwise "AB  " would
        // differ from a stored "AB  " whose blanks FieldText had already removed.
        if ((fieldCode == dtString || fieldCode == dtWideString) && trim)
            text.erase(text.find_last_not_of(' ') + 1);
        const TCompareOptions options = caseless ? Options.With(coCaseInsensitive) : Options;
        // A UTF-16 field is never taken through the ANSI code page, which could make two texts one.
        if (fieldCode == dtWideString || fieldCode == dtExtWideString || fieldCode == dtWideMemo)
            return CompareWideValue(core::FromAnsi(text), field, options);
        return CompareAnsiValue(text, core::ToAnsi(field), options);
    }
    case dtWideString: {
        const bool trim = (FieldDesc.Fixed && TrimFixedChar) || (!FieldDesc.Fixed && TrimVarChar);
        bool caseless;
        const String field = FieldText(*this, FieldDesc, place, RecBuf, trim, caseless);
        String text = WideTextAtZ(ValuePtr);
        if ((fieldCode == dtString || fieldCode == dtWideString) && trim)
            text.erase(std::min(text.size(), text.find_last_not_of(u' ') + 1));
        return CompareWideValue(text, field, fieldCode == dtBCD ? Options.With(coCaseInsensitive) : Options);
    }
    default:
        core::AssertFailed(u"Unknown ValueType = " + core::IntToStr(ValueType), __FILE__, __LINE__);
    }
}

int TMemData::CompareVariantValues(const core::Variant& Value, const core::Variant& FieldValue,
                                   TCompareOptions Options)
{
    const unsigned type = unsigned(Value.VarType()), fieldType = unsigned(FieldValue.VarType());
    // The last resort for values with no common order: the numeric type codes decide, so values of
    // different kinds still get a fixed order and are not reported as equal.
    const auto byKind = [&] { return Sign(type, fieldType); };
    constexpr unsigned bytes = core::varArray | core::varByte;
    if (type == bytes || fieldType == bytes) {
        // An empty side comes before a byte array and two empty sides are equal. Only after that
        // are a byte array and a value of another kind ordered by type code.
        if (Value.IsNull() || FieldValue.IsNull())
            return Value.IsNull() && FieldValue.IsNull() ? 0 : Value.IsNull() ? -1 : 1;
        if (type != fieldType)
            return byKind();
        // Length decides before content here, so {9} comes before {1, 1}, whereas CompareBytes
        // alone would put it after because 9 is greater than 1.
        const auto x = Value.AsBytes(), y = FieldValue.AsBytes();
        // The shorter first, unless a part of the field is searched for.
        if (x.size() != y.size() && !Options.Contains(coPartialKey) && !Options.Contains(coPartialCompare))
            return Sign(x.size(), y.size());
        return CompareBytes(x.data(), x.size(), y.data(), y.size(), Options);
    }
    // Texts of the same kind compare unit by unit as the variant comparison does, unless told
    // otherwise.
    const TCompareOptions textOptions =
        Options.Contains(coCaseInsensitive) ? Options : Options.With(coOrdinalCompare);
    if (Value.IsString() && FieldValue.IsString())
        return CompareWideValue(Value.AsString(), FieldValue.AsString(), textOptions);
    if (Value.IsArray() && FieldValue.IsArray()) {
        // Item by item, then the shorter first.
        const int count = Value.ArrayCount(), fieldCount = FieldValue.ArrayCount();
        for (int i = 0; i < std::min(count, fieldCount); ++i)
            if (const int result = CompareVariantValues(Value.ArrayItem(i), FieldValue.ArrayItem(i), Options))
                return result;
        // Arrays that agree item by item and have the same count still go by type code, so arrays
        // of different element types do not compare as equal.
        return count != fieldCount ? Sign(count, fieldCount) : byKind();
    }
    auto numeric = [](unsigned t) { return (t >= 2 && t <= 6) || (t >= 14 && t <= 20); };
    try {
        if (type == fieldType || (numeric(type) && numeric(fieldType))) {
            // Numbers of any kind by value; a NaN equals nothing, not even another.
            if (Value < FieldValue)
                return -1;
            if (FieldValue < Value)
                return 1;
            return Value == FieldValue ? 0 : type == fieldType ? 1 : byKind();
        }
        // A text against a value of another kind is compared through the other's text form. If the
        // texts agree, the type codes below decide, so the text "5" and the number 5 stand next to
        // each other in order without being equal.
        if (Value.IsString() || FieldValue.IsString())
            if (const int result = CompareWideValue(core::VarToStr(Value), core::VarToStr(FieldValue), textOptions))
                return result;
    } catch (const core::EVariantError&) {
        // Values that do not order (interfaces) or have no text: by kind, or unequal.
        return type == fieldType ? (Value == FieldValue ? 0 : 1) : byKind();
    }
    return byKind();
}

int TMemData::CompareFields(const void* RecBuf1, const void* RecBuf2, const TSortColumn& SortColumn)
{
    // The column's sort type becomes the option set of the text comparers. stCaseSensitive adds
    // nothing, which selects the locale comparison with case.
    TCompareOptions options;
    if (SortColumn.SortType == stCaseInsensitive)
        options.Include(coCaseInsensitive);
    else if (SortColumn.SortType == stBinary)
        options.Include(coOrdinalCompare);
    return CompareFields(RecBuf1, RecBuf2, *SortColumn.FieldDesc, options);
}

int TMemData::CompareFields(const void* RecBuf1, const void* RecBuf2, const TFieldDesc& FieldDesc,
                            TCompareOptions Options)
{
    int type = 0;
    bool blank1 = false, native = true;
    // The first record supplies the value and its type code, the second is read in place by
    // CompareFieldValue. When native comes back false the buffer belongs to this method, and the
    // guard below frees it on the early null return as well.
    void* value = GetFieldBuf(RecBuf1, FieldDesc, type, blank1, native);
    struct Release {
        void* p;
        ~Release() { Marshal::FreeHGlobal(p); }
    } release{native ? nullptr : value};
    const bool blank2 = GetNull(FieldDesc.FieldNo, const_cast<void*>(RecBuf2));
    // Nulls are settled before the values are looked at: two nulls are equal and a null precedes
    // any value. Callers negate the result for descending columns, which moves nulls to the end.
    if (blank1 || blank2)
        return blank1 && blank2 ? 0 : blank1 ? -1 : 1;
    return CompareFieldValue(value, type, FieldDesc, RecBuf2, Options);
}

int TMemData::CompareRecords(const void* RecBuf1, const void* RecBuf2)
{
    // The two full buffers are made once, at the first calculated column reached, and serve any
    // later calculated columns of the same call. The guard releases them on every exit, also when
    // the callback throws.
    void* full[2] = {nullptr, nullptr};
    struct Release {
        TData* data;
        void** full;
        ~Release()
        {
            data->FreeRecBuf(full[0]);
            data->FreeRecBuf(full[1]);
        }
    } release{this, full};
    for (int i = 0; i < FIndexFields.Count(); ++i) {
        const TSortColumn& column = *FIndexFields.GetItem(i);
        int result;
        if (column.FieldDesc->FieldDescKind == fdkCalculated) {
            // A calculated value lives only in a full buffer that the owner fills.
            if (!full[0]) {
                const void* records[2] = {RecBuf1, RecBuf2};
                for (int r = 0; r < 2; ++r) {
                    full[r] = AllocRecBuf(true);
                    // The whole buffer is cleared first, so the calculated part beyond
                    // RecordSize() starts as zeros, then the stored part is copied over. The
                    // callback works on this copy and the records being compared stay untouched.
                    std::memset(full[r], 0, size_t(RecordSize() + CalcRecordSize()));
                    std::memcpy(full[r], records[r], size_t(RecordSize()));
                    if (OnGetCachedBuffer)
                        OnGetCachedBuffer(full[r], nullptr);
                }
            }
            result = CompareFields(full[0], full[1], column);
        } else {
            result = CompareFields(RecBuf1, RecBuf2, column);
        }
        // Negating the finished result turns round the nulls as well as the values of a descending
        // column. The first column that differs ends the comparison, so later columns matter only
        // for ties.
        if (column.DescendingOrder)
            result = -result;
        if (result != 0)
            return result;
    }
    return 0;
}

// ---- sorting ------------------------------------------------------------------------------------

bool TMemData::SortByNativeKeys(const TSortColumn& SortColumn) const
{
    const TFieldDesc& field = *SortColumn.FieldDesc;
    // The key loops read straight from the record at field.Offset, where neither an attribute of
    // an object nor a calculated value is found.
    if (field.HasParent() || field.FieldDescKind == fdkCalculated)
        return false;
    const int code = field.DataType;
    if (IsIntegerCode(code) || IsFloatCode(code) || code == dtBoolean || code == dtExtString)
        return true;
    // A fixed or variable text that must be trimmed is excluded, because the key comparison uses
    // the raw bytes and would then disagree with CompareFieldValue about trailing blanks. Fields
    // refused here are sorted through CompareRecords.
    return code == dtString && !(field.Fixed ? TrimFixedChar : TrimVarChar);
}

namespace {

// Inline text keys of at most this many bytes are sorted in entries of their own.
constexpr uint16_t kInlineKeyBytes = 22;

// Which member of the union is valid follows from the KeyKind chosen for the whole sort, not from
// the entry. The s member points at text owned elsewhere, so the records must stay in place while
// entries are being sorted.
struct SortEntry {
    union {
        int64_t i;
        double d;
        const char* s;
    } key;
    TItemHeader* item;
    bool null;
};

enum class KeyKind { None, Integer, Double, Text };

// A stable sort by integer keys, nulls first (last when descending): an LSD radix sort of the keys'
// distances from the smallest (largest when descending) in 11-bit digits, as many as the range of the
// keys needs. Runs of equal keys are then ordered by the remaining columns when there are any.
template<class Less>
void RadixSort(std::vector<SortEntry>& entries, bool descending, const Less& lessRest, bool hasRest)
{
    // 16 bytes a key, so that each pass moves as little as it can.
    struct Keyed {
        uint64_t key;
        TItemHeader* item;
    };
    // Starting from the reversed extremes lets the first key set both bounds. If all entries are
    // null the bounds stay reversed, which is why the range below is taken as 0 when nothing was
    // keyed.
    int64_t low = INT64_MAX, high = INT64_MIN;
    size_t nullCount = 0;
    for (const SortEntry& entry : entries) {
        if (entry.null) {
            ++nullCount;
            continue;
        }
        low = std::min(low, entry.key.i);
        high = std::max(high, entry.key.i);
    }
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size() - nullCount);
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].null) {
            // Unsigned subtraction gives the right distance even when the keys span the full int64
            // range. Descending 5, 9, 7 becomes 4, 0, 2, so an ascending sort yields 9, 7, 5 and
            // equal keys keep their walk order, which reversing a finished ascending sort would
            // not do.
            const uint64_t key = descending ? uint64_t(high) - uint64_t(entries[i].key.i)
                                            : uint64_t(entries[i].key.i) - uint64_t(low);
            keyed.push_back(Keyed{key, entries[i].item});
        }
    const uint64_t range = keyed.empty() ? 0 : uint64_t(high) - uint64_t(low);
    int bits = 0;
    // Counts the significant bits of the range: 3000 needs 12, hence two passes, while equal keys
    // need none. The test for 64 comes first because shifting a 64-bit value by 64 is undefined.
    while (bits < 64 && (range >> bits) != 0)
        ++bits;
    constexpr int kDigit = 11;
    constexpr uint64_t kMask = (uint64_t(1) << kDigit) - 1;
    std::vector<Keyed> other(keyed.size());
    // The extra slot lets digit d be counted at d + 1, so that after the running sum counts[d] is
    // the first position for d. Digits 0, 0, 3 give counts[0] = 0 and counts[3] = 2.
    std::vector<size_t> counts((size_t(1) << kDigit) + 1);
    for (int shift = 0; shift < bits; shift += kDigit) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const Keyed& k : keyed)
            ++counts[((k.key >> shift) & kMask) + 1];
        for (size_t d = 1; d < counts.size(); ++d)
            counts[d] += counts[d - 1];
        // Reading forward and filling each bucket upward keeps equal digits in their earlier
        // order. The later passes depend on this, since they must not disturb the order made by
        // the lower digits.
        for (const Keyed& k : keyed)
            other[counts[(k.key >> shift) & kMask]++] = k;
        keyed.swap(other);
    }
    std::vector<SortEntry> sorted;
    sorted.reserve(entries.size());
    auto appendNulls = [&] {
        for (const SortEntry& entry : entries)
            if (entry.null)
                sorted.push_back(entry);
    };
    if (!descending)
        appendNulls();
    // The keys travel with their items: no look-up into the entries in sorted order.
    for (const Keyed& k : keyed)
        sorted.push_back(SortEntry{{int64_t(k.key)}, k.item, false});
    if (descending)
        appendNulls();
    // Runs of one key (or of nulls) go by the remaining columns.
    if (hasRest) {
        // All nulls form one run whatever is left in their key, so the remaining columns order
        // them among themselves too.
        auto same = [](const SortEntry& a, const SortEntry& b) {
            return a.null == b.null && (a.null || a.key.i == b.key.i);
        };
        for (auto run = sorted.begin(); run != sorted.end();) {
            auto stop = run + 1;
            while (stop != sorted.end() && same(*run, *stop))
                ++stop;
            if (stop - run > 1)
                std::stable_sort(run, stop, lessRest);
            run = stop;
        }
    }
    entries.swap(sorted);
}

// A stable LSD radix sort of packed entries (a key's distance from the smallest in the high 32 bits,
// the item's place in walk order in the low 32) by their high bits; the passes go between the two
// arrays, and the result ends in the first. One counting pass gives every digit's histogram.
void RadixSortPacked(uint64_t* entries, uint64_t* other, size_t count, int keyBits)
{
    // With all keys equal the entries are already in walk order, which is the stable result.
    if (keyBits == 0)
        return;
    // The bits are spread evenly over the fewest passes of at most 11 bits: 32 bits give 3 passes
    // of 11, and 12 bits give 2 passes of 6 rather than one of 11 and one of 1, which keeps the
    // histograms small.
    const int passes = (keyBits + 10) / 11;
    const int digit = (keyBits + passes - 1) / passes;
    const uint64_t mask = (uint64_t(1) << digit) - 1;
    // One histogram per pass, laid end to end. They can be counted together beforehand because
    // moving entries about does not change how often a digit occurs.
    std::vector<size_t> counts(size_t(passes) << digit);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t key = entries[i] >> 32;
        for (int p = 0; p < passes; ++p)
            ++counts[(size_t(p) << digit) + ((key >> (p * digit)) & mask)];
    }
    uint64_t* from = entries;
    uint64_t* to = other;
    for (int p = 0; p < passes; ++p) {
        size_t* bucket = counts.data() + (size_t(p) << digit);
        size_t sum = 0;
        // Replaces each count by the start of its bucket while adding the old count to the sum:
        // {2, 0, 3} becomes {0, 2, 2}.
        for (size_t d = 0; d <= mask; ++d)
            sum += std::exchange(bucket[d], sum);
        const int shift = 32 + p * digit;
        for (size_t i = 0; i < count; ++i)
            to[bucket[(from[i] >> shift) & mask]++] = from[i];
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the second array, and the caller reads the
    // first.
    if (from != entries)
        std::memcpy(entries, from, count * sizeof(uint64_t));
}

// The radix sort's two arrays, kept for the next sort: a store sorted again and again (or several
// stores in turn) takes its 16 bytes a record from the system once, not a fresh zero page for every
// 4 KiB each time. Kept only up to 16 MiB each (two million records), so that a long-running program
// holds at most 32 MiB for them and a larger sort gives its arrays back when it ends.
struct KeptScratch {
    std::unique_ptr<uint64_t[]> data;
    size_t size = 0;
};

// Owns one array for the length of a sort, taken from the shared slots when one is large enough
// and offered back on destruction. There are two slots because SortByIntegerKey holds two arrays
// at a time. The mutex guards the slots alone; an array in use belongs to one object.
class ScratchArray {
    using Kept = KeptScratch;

public:
    explicit ScratchArray(size_t count)
    {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            for (Kept& kept : s_kept)
                if (kept.data && kept.size >= count) {
                    // Moving the array out leaves the slot's old size behind, so a slot is
                    // recognised as free by its null pointer and not by its size. The same test is
                    // used when the array is given back.
                    m_data = std::move(kept.data);
                    m_size = kept.size;
                    break;
                }
        }
        if (!m_data) {
            // The elements are left uninitialised, and a reused array still holds old contents, so
            // a user has to write an element before reading it. The allocation takes place after
            // the lock has been released.
            m_data.reset(new uint64_t[count]);
            m_size = count;
        }
    }
    ~ScratchArray()
    {
        if (m_size > kMaxKept)
            return;
        std::lock_guard<std::mutex> lock(s_mutex);
        // The smallest slot gives way to a larger array.
        Kept* smallest = &s_kept[0];
        for (Kept& kept : s_kept)
            if (!kept.data || kept.size < smallest->size)
                smallest = &kept;
        // The array goes into a free slot or displaces a smaller one; if neither applies, its own
        // pointer frees it after this body.
        if (!smallest->data || smallest->size < m_size) {
            smallest->data = std::move(m_data);
            smallest->size = m_size;
        }
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    uint64_t* get() const { return m_data.get(); }
    uint64_t& operator[](size_t i) const { return m_data[i]; }

private:
    // Counted in elements: 16 MiB divided by 8 bytes is 2097152.
    static constexpr size_t kMaxKept = (size_t(16) << 20) / sizeof(uint64_t);
    static inline std::mutex s_mutex;
    static inline Kept s_kept[2];
    std::unique_ptr<uint64_t[]> m_data;
    size_t m_size = 0;
};

} // namespace

// Returns false, with no item relinked, when the items or the range of keys do not fit the 32-bit
// halves of a packed entry. SortItems then takes the general way. By that time FRecordNoCache
// holds the items in walk order, so the caller has to clear it before relinking.
bool TMemData::SortByIntegerKey(const TFieldDesc& field, bool descending)
{
    // The items in walk order go where the record-number cache will be, so that its memory is taken
    // once; the keys and the radix passes need two arrays of 8 bytes an item and nothing else.
    std::vector<TItemHeader*>& walk = FRecordNoCache;
    walk.clear();
    ReserveRecNoCache(size_t(FRecordCount));
    for (TItemHeader* item = FirstItem; item; item = item->Next)
        walk.push_back(item);
    const size_t count = walk.size();
    // An item's place in the walk has to fit in the low 32 bits of a packed entry.
    if (count >= (size_t(1) << 32))
        return false;
    ScratchArray packed(count), other(count);
    std::vector<uint32_t> nulls;
    int64_t low = INT64_MAX, high = INT64_MIN;
    size_t keyed = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i + kPrefetchDistance < count)
            __builtin_prefetch(BlockMan.GetRecordPtr(walk[i + kPrefetchDistance]));
        auto* record = static_cast<uint8_t*>(BlockMan.GetRecordPtr(walk[i]));
        if (GetNull(field.FieldNo, record)) {
            nulls.push_back(uint32_t(i));
            continue;
        }
        const uint8_t* place = record + field.Offset;
        const int64_t key = field.DataType == dtBoolean ? int64_t(place[0] != 0) : ReadInteger(place, field.DataType);
        low = std::min(low, key);
        high = std::max(high, key);
        // The smallest and largest keys are not known until the walk is over, so the raw key waits
        // in one array and the item's place in the other. The loop below joins them into one
        // entry.
        packed[keyed] = uint64_t(key);
        other[keyed++] = i;
    }
    const uint64_t range = keyed ? uint64_t(high) - uint64_t(low) : 0;
    // A distance of 2^32 or more would not fit in the high half of an entry.
    if (range >> 32)
        return false;
    int bits = 0;
    while (bits < 32 && (range >> bits) != 0)
        ++bits;
    for (size_t i = 0; i < keyed; ++i) {
        // The arithmetic is unsigned, so negative keys work: with a lowest key of -3, the key 5
        // has the distance 8. At place 2 in the walk its entry is 8 in the high half and 2 in the
        // low half.
        const uint64_t distance = descending ? uint64_t(high) - packed[i] : packed[i] - uint64_t(low);
        packed[i] = distance << 32 | other[i];
    }
    RadixSortPacked(packed.get(), other.get(), keyed, bits);

    // Nulls first (last when descending), in walk order; the sorted items then replace the walk.
    static_assert(sizeof(uintptr_t) <= sizeof(uint64_t));
    // The places are now in the low halves of packed, so other is free to take the sorted
    // pointers. They cannot go straight into walk, because walk is still being read by place while
    // the new order is built.
    uint64_t* sorted = other.get();
    size_t at = 0;
    auto put = [&](TItemHeader* item) { sorted[at++] = reinterpret_cast<uintptr_t>(item); };
    if (!descending)
        for (uint32_t i : nulls)
            put(walk[i]);
    // The narrowing to uint32_t drops the key and leaves the item's place in the walk.
    for (size_t i = 0; i < keyed; ++i)
        put(walk[uint32_t(packed[i])]);
    if (descending)
        for (uint32_t i : nulls)
            put(walk[i]);
    for (size_t i = 0; i < count; ++i)
        walk[i] = reinterpret_cast<TItemHeader*>(uintptr_t(sorted[i]));
    // The cache already holds the items in their final order and has count elements, so
    // RelinkSorted recognises it as filled and does not append to it.
    RelinkSorted(count, [&](size_t i) { return walk[i]; });
    return true;
}

// Picks one of several ways by the first column: packed radix for a lone integer key, copied texts
// for short inline strings, otherwise entries with a key read once per item, sorted by radix or by
// comparison. Each is stable and ends in RelinkSorted, which needs at least one item; the test
// below ensures that.
void TMemData::SortItems()
{
    if (FIndexFields.Count() == 0 || !FirstItem)
        return;
    const TSortColumn& first = *FIndexFields.GetItem(0);
    KeyKind kind = KeyKind::None;
    if (SortByNativeKeys(first)) {
        const int code = first.FieldDesc->DataType;
        kind = IsIntegerCode(code) || code == dtBoolean ? KeyKind::Integer
            : IsFloatCode(code)                         ? KeyKind::Double
                                                        : KeyKind::Text;
    }
    TCompareOptions textOptions;
    if (first.SortType == stCaseInsensitive)
        textOptions.Include(coCaseInsensitive);
    else if (first.SortType == stBinary)
        textOptions.Include(coOrdinalCompare);
    if (kind == KeyKind::Integer && FIndexFields.Count() == 1 && SortByIntegerKey(*first.FieldDesc, first.DescendingOrder))
        return;
    const TFieldDesc& field = *first.FieldDesc;
    // The remaining columns (all of them without keys) decide ties.
    const int rest = kind == KeyKind::None ? 0 : 1;
    auto compareRest = [&](const auto& a, const auto& b) {
        if (rest == 0)
            return CompareRecords(BlockMan.GetRecordPtr(a.item), BlockMan.GetRecordPtr(b.item));
        for (int i = rest; i < FIndexFields.Count(); ++i) {
            const TSortColumn& column = *FIndexFields.GetItem(i);
            if (column.FieldDesc->FieldDescKind == fdkCalculated) {
                // Full buffers are made by the record comparison; it compares every column again.
                return CompareRecords(BlockMan.GetRecordPtr(a.item), BlockMan.GetRecordPtr(b.item));
            }
            int result = CompareFields(BlockMan.GetRecordPtr(a.item), BlockMan.GetRecordPtr(b.item), column);
            if (column.DescendingOrder)
                result = -result;
            if (result != 0)
                return result;
        }
        return 0;
    };
    // Short inline texts are copied into the entries themselves, so that no comparison reads an item:
    // the items lie scattered in memory, and each look at an item's key would wait for it.
    if (kind == KeyKind::Text && field.DataType == dtString && field.Size <= kInlineKeyBytes) {
        // The text, its spare byte, the flag and the pointer fill exactly 32 bytes, which is where
        // the limit of 22 comes from: 22 + 1 + 1 + 8. New entries are zero-initialised, so the
        // spare byte terminates a text that fills the field, as CompareAnsiPtr requires.
        struct TextEntry {
            char text[kInlineKeyBytes + 1];  // the last byte stays 0
            bool null;
            TItemHeader* item;
        };
        static_assert(sizeof(TextEntry) == 32);
        std::vector<TextEntry> texts(static_cast<size_t>(FRecordCount));
        size_t count = 0;
        for (TItemHeader* item = FirstItem; item; item = item->Next) {
            if (TItemHeader* next = item->Next; next && next->Next) {
                __builtin_prefetch(next->Next);
                __builtin_prefetch(reinterpret_cast<const char*>(next->Next) + 64);
            }
            // FRecordCount serves as an estimate of the list's length: the vector grows if the
            // walk finds more items and is cut to the real number afterwards.
            if (count == texts.size())
                texts.emplace_back();
            TextEntry& entry = texts[count++];
            auto* record = static_cast<uint8_t*>(BlockMan.GetRecordPtr(item));
            entry.null = GetNull(field.FieldNo, record);
            std::memcpy(entry.text, record + field.Offset, field.Size);
            entry.item = item;
        }
        texts.resize(count);
        const bool descending = first.DescendingOrder;
        std::stable_sort(texts.begin(), texts.end(), [&](const TextEntry& a, const TextEntry& b) {
            int result = a.null || b.null ? (a.null && b.null ? 0 : a.null ? -1 : 1)
                                          : CompareAnsiPtr(a.text, b.text, textOptions);
            if (descending)
                result = -result;
            if (result == 0)
                result = compareRest(a, b);
            return result < 0;
        });
        // RelinkSorted takes a cache with as many elements as there are items for one that is
        // already in the new order. Entries left from an earlier order would therefore be kept, so
        // they are dropped first.
        FRecordNoCache.clear();
        RelinkSorted(texts.size(), [&](size_t i) { return texts[i].item; });
        return;
    }
    // One walk of the list takes each item and its key; the item two places on is asked for early.
    std::vector<SortEntry> entries;
    entries.reserve(size_t(FRecordCount));
    for (TItemHeader* item = FirstItem; item; item = item->Next) {
        if (TItemHeader* next = item->Next; next && next->Next) {
            __builtin_prefetch(next->Next);
            __builtin_prefetch(reinterpret_cast<const char*>(next->Next) + 64);
        }
        // Without a native key the entry keeps a zero key and a false null flag; the comparison
        // then ignores both and goes by the item's record.
        SortEntry entry{{0}, item, false};
        if (kind != KeyKind::None) {
            auto* record = static_cast<uint8_t*>(BlockMan.GetRecordPtr(item));
            entry.null = GetNull(field.FieldNo, record);
            const uint8_t* place = record + field.Offset;
            switch (kind) {
            case KeyKind::Integer:
                entry.key.i = field.DataType == dtBoolean ? int64_t(place[0] != 0) : ReadInteger(place, field.DataType);
                break;
            case KeyKind::Double:
                entry.key.d = ReadAt<double>(place);
                break;
            default: {
                const char* text = field.DataType == dtString ? reinterpret_cast<const char*>(place)
                                                              : ReadAt<const char*>(place);
                entry.key.s = text ? text : "";
                break;
            }
            }
        }
        entries.push_back(entry);
    }
    const bool descending = first.DescendingOrder;
    // The key and its nulls decide first, and only the key's result is negated here, because
    // compareRest applies each remaining column's own direction.
    auto less = [&](const SortEntry& a, const SortEntry& b) {
        int result = 0;
        if (kind != KeyKind::None) {
            if (a.null || b.null) {
                result = a.null && b.null ? 0 : a.null ? -1 : 1;
            } else if (kind == KeyKind::Integer) {
                result = Sign(a.key.i, b.key.i);
            } else if (kind == KeyKind::Double) {
                result = Sign(a.key.d, b.key.d);
            } else {
                result = CompareAnsiPtr(a.key.s, b.key.s, textOptions);
            }
            if (descending)
                result = -result;
        }
        if (result == 0)
            result = compareRest(a, b);
        return result < 0;
    };
    if (kind == KeyKind::Integer)
        RadixSort(entries, descending, [&](const SortEntry& a, const SortEntry& b) { return compareRest(a, b) < 0; },
                  FIndexFields.Count() > 1);
    else
        std::stable_sort(entries.begin(), entries.end(), less);

    // Besides numbers from an earlier order, the cache may hold the walk order left by a
    // SortByIntegerKey that returned false. Its size would match the count and make RelinkSorted
    // accept it as sorted.
    FRecordNoCache.clear();
    RelinkSorted(entries.size(), [&](size_t i) { return entries[i].item; });
}

// Rebuilds the list from the sorted sequence. The count must be at least 1, and itemAt must give
// each item of the list once, since the links of all items are overwritten.
template <class ItemAt>
void TMemData::RelinkSorted(size_t count, const ItemAt& itemAt)
{
    // One relinking pass; with every item visible it numbers them and fills the record-number cache
    // too (unless it holds them already), so that no second pass over the scattered items is needed.
    const bool allVisible = !FilterActive() && !FCachedUpdates;
    // Judged by size alone, so a caller must either clear the cache or have filled it in the new
    // order.
    const bool cacheFilled = FRecordNoCache.size() == count;
    if (allVisible && !cacheFilled)
        ReserveRecNoCache(count);
    TItemHeader* prior = nullptr;
    int number = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i + 2 * kPrefetchDistance < count)
            __builtin_prefetch(itemAt(i + 2 * kPrefetchDistance), 1);
        TItemHeader* item = itemAt(i);
        item->Prev = prior;
        if (prior)
            prior->Next = item;
        prior = item;
        if (allVisible) {
            item->FilterResult = fsNotOmitted;
            item->Order = ++number;
            if (!cacheFilled)
                FRecordNoCache.push_back(item);
        }
    }
    // The last item still points to whatever followed it in the old order, which would otherwise
    // join the list into a loop.
    prior->Next = nullptr;
    FirstItem = itemAt(0);
    LastItem = prior;
    // With everything visible the numbers given above, counted from 1, are final. With a filter or
    // cached updates they are not assigned here: the cache is emptied and the numbering is left to
    // ReorderItems.
    if (allVisible) {
        FRecordNoOffset = 0;
        FRecordCount = number;
    } else {
        FRecordNoCache.clear();
        ReorderItems(nullptr, 2);
    }
}

// Takes the item out of the list and moves FirstItem or LastItem along when it was at an end. The
// item itself is not released and FRecordCount is not changed.
void TMemData::UnlinkItem(TItemHeader* Item)
{
    if (Item->Prev)
        Item->Prev->Next = Item->Next;
    else
        FirstItem = Item->Next;
    if (Item->Next)
        Item->Next->Prev = Item->Prev;
    else
        LastItem = Item->Prev;
    Item->Prev = Item->Next = nullptr;
}

void TMemData::LinkAfter(TItemHeader* Item, TItemHeader* Prior)
{
    Item->Prev = Prior;
    // A null Prior means the head of the list. The successor must be read before Prior->Next or
    // FirstItem is overwritten below. In an empty list the item becomes both first and last.
    Item->Next = Prior ? Prior->Next : FirstItem;
    if (Item->Next)
        Item->Next->Prev = Item;
    else
        LastItem = Item;
    if (Prior)
        Prior->Next = Item;
    else
        FirstItem = Item;
}

bool TMemData::PlaceChangedItem(TItemHeader* Item)
{
    if (FIndexFields.Count() == 0)
        return false;
    const void* record = BlockMan.GetRecordPtr(Item);
    // Assumes that the rest of the list is in order, so a comparison with the two neighbours tells
    // whether and which way the item must move. The return value says whether its place changed.
    const int direction = Item->Prev && CompareRecords(record, BlockMan.GetRecordPtr(Item->Prev)) < 0   ? -1
                          : Item->Next && CompareRecords(record, BlockMan.GetRecordPtr(Item->Next)) > 0 ? 1
                                                                                                        : 0;
    MoveSortedItem(Item, direction);
    return direction != 0;
}

void TMemData::MoveSortedItem(TItemHeader* Item, int Direction)
{
    if (!Item || Direction == 0 || FIndexFields.Count() == 0)
        return;
    // A move shifts the positions of the items it passes, so cached record numbers no longer hold.
    FRecordNoCache.clear();
    void* record = BlockMan.GetRecordPtr(Item);
    // The exchanges with each neighbour in turn end in the same place as one relinking there.
    if (Direction < 0) {
        TItemHeader* before = Item->Prev;
        // Stops at the first item that is not greater, so the edited item lands behind its equals
        // when moving back: in 10, 20, 20, 30 with the last changed to 20, it becomes the third
        // 20. If the walk runs off the front, before is null and LinkAfter makes the item the
        // first.
        while (before && CompareRecords(record, BlockMan.GetRecordPtr(before)) < 0)
            before = before->Prev;
        if (before == Item->Prev)
            return;
        UnlinkItem(Item);
        LinkAfter(Item, before);
    } else {
        TItemHeader* after = Item->Next;
        TItemHeader* last = Item;
        // The mirror case keeps the last item passed, as LinkAfter needs a predecessor. Equal
        // items are not passed, so moving forward the edited item lands in front of its equals.
        while (after && CompareRecords(record, BlockMan.GetRecordPtr(after)) > 0) {
            last = after;
            after = after->Next;
        }
        if (last == Item)
            return;
        UnlinkItem(Item);
        LinkAfter(Item, last);
    }
}

} // namespace data
