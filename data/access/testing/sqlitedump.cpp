// The SQLite test provider's dump.
#include "data/access/testing/sqlitedump.h"

#include "data/access/components/daconnection.h"
#include "data/access/testing/dascripts.h"
#include "data/access/testing/sqlite.h"

#include "data/storage/memutils.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace data::testing {

void TSQLiteDumpProcessor::BackupTable(const String& TableName, const String& Query, int TableNum, int TableCount)
{
    if (!Query.empty() || TableName.empty())
        return TDADumpProcessor::BackupTable(TableName, Query, TableNum, TableCount);
    // A column declared BLOB has no affinity, and a row may hold a text or a number there, which
    // the column's blob field would give as bytes that come back a blob. Read through an
    // expression, which has no declared type, the value comes as a variant of its own storage
    // class, written as such.
    std::unique_ptr<TCustomDADataSet> described = CreateTableQuery();
    described->SQL().SetText(u"SELECT * FROM " + TableName);
    described->Prepare();
    String columns;
    bool blobs = false;
    TFieldDefs& defs = described->FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        const String name = QuoteName(defs[i]->Name());
        const bool blob = defs[i]->DataType() == ftBlob;
        columns += (i ? u", " : u"") + (blob ? u"+" + name + u" AS " + name : name);
        blobs = blobs || blob;
    }
    described.reset();
    TDADumpProcessor::BackupTable(TableName, blobs ? u"SELECT " + columns + u" FROM " + TableName : String(),
                                  TableNum, TableCount);
}

String TSQLiteDumpProcessor::FloatLiteral(const TField& Field, double Value)
{
    if (std::isinf(Value))
        return Value > 0 ? u"9e999" : u"-9e999";
    return TDADumpProcessor::FloatLiteral(Field, Value);  // NaN, which SQLite keeps as no value
}

// A text holding NUL: one literal whatever the count (a chain of pieces joined around char(0) would
// pass SQLite's depth limit), with a mark the text does not hold in place of each NUL, given back
// by replace(). The restore then reads characters, not bytes, so the text comes back whatever the
// encodings of the source and the target; a cast of its bytes would be read in the target's.
String TSQLiteDumpProcessor::TextLiteral(const TField& Field, StringView Value)
{
    if (Value.find(u'\0') == StringView::npos)
        return TDADumpProcessor::TextLiteral(Field, Value);
    // The first character free from 1 on, ASCII if any: no character's UTF-8 holds the bytes of
    // another's, where replace() works. Neither a break (the dump's lines may change it), nor what a
    // lone surrogate or SQLite's reading of a noncharacter becomes (U+FFFD), nor a surrogate.
    std::vector<bool> held(0x10000, false);
    for (const Char ch : Value)
        held[ch] = true;
    Char mark = 1;
    while (mark < 0xD800 && (held[mark] || mark == u'\r' || mark == u'\n'))
        ++mark;
    if (mark == 0xD800)
        for (mark = 0xE000; mark < 0xFFFD && held[mark];)
            ++mark;
    if (mark == 0xFFFD)
        throw core::Exception(u"The value of field " + Field.FieldName() + u" has no SQL literal");
    String marked(Value);
    std::replace(marked.begin(), marked.end(), u'\0', mark);
    return u"replace(" + TDADumpProcessor::TextLiteral(Field, marked) + u", " +
           TDADumpProcessor::TextLiteral(Field, String(1, mark)) + u", char(0))";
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
