// The SQLite test provider's dump: a header naming the database, and TableNames as the table list
// written with ";" between names (a "," is taken as well; inside a quoted name both are part of it).
#pragma once

#include "data/access/components/dadump.h"

namespace data::testing {

// SQLite reads an infinity from a literal past the range of a double, and a text holding NUL from
// its bytes in the database's encoding cast to text. A column declared BLOB keeps each row's value
// in its own storage class: a table's such columns are read as values of their own kinds.
class TSQLiteDumpProcessor : public TDADumpProcessor {
public:
    using TDADumpProcessor::TDADumpProcessor;

protected:
    void BackupTable(const String& TableName, const String& Query, int TableNum, int TableCount) override;
    String FloatLiteral(const TField& Field, double Value) override;
    String TextLiteral(const TField& Field, StringView Value) override;
};

// What the provider adds to the dump options would live here.
class TSQLiteDumpOptions : public TDADumpOptions {
public:
    using TDADumpOptions::TDADumpOptions;
};

class TSQLiteDADump : public TDADump {
public:
    using TDADump::TDADump;

    std::unique_ptr<TDADumpOptions> CreateOptions() override { return std::make_unique<TSQLiteDumpOptions>(this); }
    TDADumpProcessorClass GetProcessorClass() const override { return NewDumpProcessor<TSQLiteDumpProcessor>; }
    String GetTableNames() const override;
    void SetTableNames(StringView Value) override;
    std::unique_ptr<TDAScript> CreateScript() override;
    void GetHeader(String& Header) override;
};

} // namespace data::testing
