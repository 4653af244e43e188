// The SQLite test provider's dump.
#include "data/access/testing/sqlitedump.h"

#include "data/access/components/daconnection.h"
#include "data/access/testing/dascripts.h"
#include "data/access/testing/sqlite.h"

#include "data/storage/memutils.h"

#include <cmath>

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

// A text holding NUL: its bytes cast to text, one literal whatever the count; a chain of pieces
// joined around char(0) would pass SQLite's depth limit. The cast reads the bytes in the database's
// own encoding, so they are written in it.
String TSQLiteDumpProcessor::TextLiteral(const TField& Field, StringView Value)
{
    if (Value.find(u'\0') == StringView::npos)
        return TDADumpProcessor::TextLiteral(Field, Value);
    auto* sqlite = dynamic_cast<TSQLiteConnection*>(FOwner->Connection()->GetIConnection());
    const String encoding = sqlite ? core::VarToStr(sqlite->SelectValue(u"PRAGMA encoding")) : String(u"UTF-8");
    Variant::Bytes bytes;
    if (encoding == u"UTF-16le" || encoding == u"UTF-16be") {
        const bool little = encoding == u"UTF-16le";
        for (const Char ch : Value) {
            const uint8_t low = uint8_t(ch & 0xFF), high = uint8_t(ch >> 8);
            bytes.push_back(little ? low : high);
            bytes.push_back(little ? high : low);
        }
    } else {
        const std::string utf8 = core::ToUtf8(Value);
        bytes.assign(utf8.begin(), utf8.end());
    }
    return u"CAST(" + HexLiteral(bytes) + u" AS TEXT)";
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
