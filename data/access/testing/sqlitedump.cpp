// The SQLite test provider's dump.
#include "data/access/testing/sqlitedump.h"

#include "data/access/components/daconnection.h"
#include "data/access/testing/dascripts.h"

namespace data::testing {

String TSQLiteDADump::GetTableNames() const
{
    String names;
    for (int i = 0; i < FTables->Count(); ++i)
        names += (i ? u";" : u"") + FTables->Get(i);
    return names;
}

void TSQLiteDADump::SetTableNames(StringView Value)
{
    FTables->Clear();
    size_t start = 0;
    while (start <= Value.size()) {
        size_t end = Value.find_first_of(u";,", start);
        if (end == StringView::npos)
            end = Value.size();
        const String name = core::Trim(Value.substr(start, end - start));
        if (!name.empty())
            FTables->Add(name);
        start = end + 1;
    }
}

std::unique_ptr<TDAScript> TSQLiteDADump::CreateScript() { return std::make_unique<TSQLiteDAScript>(); }

void TSQLiteDADump::GetHeader(String& Header)
{
    Header = u"-- SQLite dump\r\n-- Database: " + (Connection() ? Connection()->GetServer() : String());
}

} // namespace data::testing
