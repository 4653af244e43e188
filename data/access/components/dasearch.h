// Pieces of the SQL dataset's key search and provider support that work on values and texts alone:
// the items of a key search's constant array, the "?" markers of a provider's statement, the plain
// literals among default expressions and the fields of an ORDER BY text.
#pragma once

#include "data/access/provider/crcommand.h"

#include "core/variant.h"

#include <cstdint>
#include <functional>

namespace data {

// The kinds of an item of a constant array.
enum TVarRecKind : uint8_t {
    vtInteger, vtBoolean, vtChar, vtExtended, vtString, vtPointer, vtPChar, vtObject, vtClass, vtWideChar,
    vtPWideChar, vtAnsiString, vtCurrency, vtVariant, vtInterface, vtWideString, vtInt64, vtUnicodeString,
};

// One item of a constant array: its kind, its value, and for a pointer, object, class or interface
// the address it holds.
struct TVarRec {
    TVarRec(TVarRecKind Kind, core::Variant AValue, const void* APointer = nullptr)
        : VType(Kind), Value(std::move(AValue)), Pointer(APointer)
    {
    }
    TVarRec(int32_t AValue) : VType(vtInteger), Value(AValue) {}
    TVarRec(int64_t AValue) : VType(vtInt64), Value(AValue) {}
    TVarRec(bool AValue) : VType(vtBoolean), Value(AValue) {}
    TVarRec(double AValue) : VType(vtExtended), Value(AValue) {}
    TVarRec(const core::Char* AValue) : VType(vtUnicodeString), Value(String(AValue)) {}
    TVarRec(String AValue) : VType(vtUnicodeString), Value(std::move(AValue)) {}
    TVarRec(std::nullptr_t) : VType(vtPointer) {}

    TVarRecKind VType;
    core::Variant Value;
    const void* Pointer = nullptr;
};

// The variant of item Index of a key search; EDatabaseError "Invalid value for field '<Index>'" for a
// kind that has none or an address that is not nil.
core::Variant VarRecToVariant(const TVarRec& Item, int Index);

// SQL with every "?" marker numbered as a named parameter (":1", ":2", ...). Markers are found with
// the lexer, so a "?" inside a string literal, a quoted name or a comment stays as it is.
String NumberQuestionMarks(StringView SQL, TSQLParserClass ParserClass);

// Whether a default expression is a plain literal that needs no server: a string, an unsigned number,
// TRUE or FALSE or nothing, in balanced parentheses. Text receives the literal (strings without their
// quotes); a number, or any literal of a numeric field, gets DecimalSeparator in place of its first ".".
bool PlainDefaultLiteral(StringView Expression, TSQLParserClass ParserClass, bool NumericField,
                         core::Char DecimalSeparator, String& Text);

// The index fields of an ORDER BY text: names the dataset holds (HasField) and 1-based column numbers
// (FieldDefName gives the name, empty for an invalid position); "DESC" marks the last field taken as
// descending. Fields and DescFields are ";"-separated.
struct TOrderFields {
    String Fields;
    String DescFields;
};
TOrderFields ScanOrderFields(StringView OrderBy, const std::function<bool(StringView)>& HasField,
                             const std::function<String(int)>& FieldDefName);

} // namespace data
