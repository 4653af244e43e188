// The SQLite test provider's dump.
#include "data/access/testing/sqlitedump.h"

#include "data/access/components/daconnection.h"
#include "data/access/testing/dascripts.h"

#include "data/storage/memutils.h"

#include <cmath>

namespace data::testing {

String TSQLiteDumpProcessor::GetFieldValueForDump(const TField& Field)
{
    if (Field.DataType() != ftVariant || Field.IsNull())
        return TDADumpProcessor::GetFieldValueForDump(Field);
    const core::Variant value = Field.AsVariant();
    if (value.IsArray())
        return BytesLiteral(value.AsBytes());
    switch (value.VarType()) {
    case core::varSingle: case core::varDouble: return FloatLiteral(Field, value.AsDouble());
    default: break;
    }
    if (value.IsNumeric())
        return core::IntToStr(value.AsInt64());
    return TDADumpProcessor::GetFieldValueForDump(Field);
}

String TSQLiteDumpProcessor::FloatLiteral(const TField& Field, double Value)
{
    if (std::isinf(Value))
        return Value > 0 ? u"9e999" : u"-9e999";
    return TDADumpProcessor::FloatLiteral(Field, Value);  // NaN, which SQLite keeps as no value
}

String TSQLiteDumpProcessor::TextLiteral(const TField& Field, StringView Value)
{
    if (Value.find(u'\0') == StringView::npos)
        return TDADumpProcessor::TextLiteral(Field, Value);
    String result = u"(";
    size_t start = 0;
    for (size_t nul = Value.find(u'\0'); nul != StringView::npos; nul = Value.find(u'\0', start)) {
        result += StrQuote(Value.substr(start, nul - start), u'\'') + u" || char(0) || ";
        start = nul + 1;
    }
    return result + StrQuote(Value.substr(start), u'\'') + u")";
}

String TSQLiteDADump::GetTableNames() const
{
    String names;
    for (int i = 0; i < FTables->Count(); ++i)
        names += (i ? u";" : u"") + FTables->Get(i);
    return names;
}

// A ";" or "," inside a quoted name is part of it.
void TSQLiteDADump::SetTableNames(StringView Value)
{
    FTables->Clear();
    const auto add = [this](StringView Name) {
        const String name = core::Trim(Name);
        if (!name.empty())
            FTables->Add(name);
    };
    size_t start = 0;
    Char closing = 0;
    for (size_t i = 0; i < Value.size(); ++i) {
        const Char ch = Value[i];
        // A doubled quote character closes and opens again, which leaves it inside.
        if (closing)
            closing = ch == closing ? 0 : closing;
        else if (ch == u'"' || ch == u'`' || ch == u'[')
            closing = ch == u'[' ? u']' : ch;
        else if (ch == u';' || ch == u',') {
            add(Value.substr(start, i - start));
            start = i + 1;
        }
    }
    add(Value.substr(start));
}

std::unique_ptr<TDAScript> TSQLiteDADump::CreateScript() { return std::make_unique<TSQLiteDAScript>(); }

void TSQLiteDADump::GetHeader(String& Header)
{
    Header = u"-- SQLite dump\r\n-- Database: " + (Connection() ? Connection()->GetServer() : String());
}

} // namespace data::testing
