// The SQLite test provider as a registered provider: the classes of the test provider by name, and
// option lists whose connection, SQL and dataset options reach those objects through SetObjectProps.
// Tests register it under "SQLite"; the program registers no provider.
#pragma once

#include "data/access/components/providers.h"

namespace data::testing {

class TSQLiteUniProvider : public TUniProvider {
public:
    static String GetProviderName() { return u"SQLite"; }
    String ProviderName() const override { return GetProviderName(); }

    TCRConnectionClass GetConnectionClass() const override;
    TCRTransactionClass GetTransactionClass() const override;
    TSQLParserClass GetParserClass() const override;
    TCRCommandClass GetCommandClass() const override;
    TCRRecordSetClass GetRecordSetClass() const override;
    TDataSetServiceClass GetDataSetServiceClass() const override;
    TDAScriptProcessorClass GetScriptProcessorClass() const override;
    TCRLoaderClass GetLoaderClass() const override;
    TDADumpProcessorClass GetDumpProcessorClass() const override;
    const TDataTypesMap& GetDataTypesMap() const override;
    TCRMetaDataClass GetMetaDataClass() const override;
    TSqlFormatterClass GetSqlFormatterClass() const override;
    // "ConvertEOL" for the connection, "QuoteNames" for commands; the data set options
    // "ExtendedFieldsInfo" for record sets and "EnableBCD" for their commands.
    TOptionsList& GetConnectionOptions() override;
    TOptionsList& GetSQLOptions() override;
    TOptionsList& GetDataSetOptions() override;
};

} // namespace data::testing
