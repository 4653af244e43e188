// The SQLite test provider as a registered provider.
#include "data/access/testing/sqliteprovider.h"

#include "data/access/testing/dascripts.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitecommand.h"
#include "data/access/testing/sqlitedump.h"
#include "data/access/testing/sqliteformatter.h"
#include "data/access/testing/sqliteloader.h"
#include "data/access/testing/sqliteservice.h"
#include "data/access/testing/sqlitesqltext.h"

#include <typeindex>

namespace data::testing {

namespace {

// An option of one class: the property number it sets and its default.
std::unique_ptr<TOption> OptionOf(const std::type_info& Class, StringView Name, int Prop, core::Variant Default)
{
    return std::make_unique<TOption>(String(Name), Prop, TClassArray{std::type_index(Class)}, std::move(Default));
}

} // namespace

TCRConnectionClass TSQLiteUniProvider::GetConnectionClass() const
{
    // The declared return type converts the pointer to the base class that the caller expects.
    // Unlike the pool's MakeConnection, this sets no server or login and does not connect; that is
    // left to the caller.
    return []() -> std::unique_ptr<TCRConnection> { return NewConnection<TSQLiteConnection>(); };
}

// The first argument is the class that is made, the second the base class it is handed out as.
TCRTransactionClass TSQLiteUniProvider::GetTransactionClass() const { return NewOf<TSQLiteTransaction, TCRTransaction>; }

TSQLParserClass TSQLiteUniProvider::GetParserClass() const { return NewParser<TSQLiteParser>; }

TCRCommandClass TSQLiteUniProvider::GetCommandClass() const { return NewOf<TSQLiteCommand, TCRCommand>; }

TCRRecordSetClass TSQLiteUniProvider::GetRecordSetClass() const
{
    // Wrapped for the same conversion to a base pointer as in GetConnectionClass.
    return []() -> std::unique_ptr<TCRRecordSet> { return NewRecordSet<TSQLiteRecordSet>(); };
}

TDataSetServiceClass TSQLiteUniProvider::GetDataSetServiceClass() const
{
    // The dataset is passed on to the service's constructor, so a service is made for one given
    // dataset and cannot be made ahead of it.
    return [](TMemDataSet* DataSet) -> std::unique_ptr<TDataSetService> {
        return std::make_unique<TSQLiteDADataSetService>(DataSet);
    };
}

TDAScriptProcessorClass TSQLiteUniProvider::GetScriptProcessorClass() const
{
    return NewScriptProcessor<TSQLiteScriptProcessor>;
}

TCRLoaderClass TSQLiteUniProvider::GetLoaderClass() const { return NewOf<TSQLiteLoader, TCRLoader>; }

TDADumpProcessorClass TSQLiteUniProvider::GetDumpProcessorClass() const
{
    return NewDumpProcessor<TSQLiteDumpProcessor>;
}

const TDataTypesMap& TSQLiteUniProvider::GetDataTypesMap() const
{
    // A default map with no entries added here. It is built once, on the first call, and shared by
    // all objects of this provider, so the reference outlives the provider that returned it.
    static const TDataTypesMap map;
    return map;
}

TCRMetaDataClass TSQLiteUniProvider::GetMetaDataClass() const { return NewOf<TSQLiteMetaData, TCRMetaData>; }

TSqlFormatterClass TSQLiteUniProvider::GetSqlFormatterClass() const
{
    return NewOf<test_providers::TSQLiteSqlFormatter, TUniSqlFormatter>;
}

TOptionsList& TSQLiteUniProvider::GetConnectionOptions()
{
    // The list is filled on the first call only. Later calls return the same list, so no option is
    // added twice and a changed option keeps its change.
    if (!FConnectionOptions) {
        OptionsOf(FConnectionOptions).Add(OptionOf(typeid(TSQLiteConnection), u"ConvertEOL", PropConvertEOL, false));
    }
    return *FConnectionOptions;
}

TOptionsList& TSQLiteUniProvider::GetSQLOptions()
{
    // Filled once, as in GetConnectionOptions; the option is tied to the command class.
    if (!FSQLOptions)
        OptionsOf(FSQLOptions).Add(OptionOf(typeid(TSQLiteCommand), u"QuoteNames", PropQuoteNames, false));
    return *FSQLOptions;
}

TOptionsList& TSQLiteUniProvider::GetDataSetOptions()
{
    if (!FDataSetOptions) {
        TOptionsList& list = OptionsOf(FDataSetOptions);
        // One list serves two classes: the first option is for the record set and on by default,
        // the second for its command and off. Each must name the class that understands its
        // property number.
        list.Add(OptionOf(typeid(TSQLiteRecordSet), u"ExtendedFieldsInfo", PropExtendedFieldsInfo, true));
        list.Add(OptionOf(typeid(TSQLiteCommand), u"EnableBCD", PropEnableBCD, false));
    }
    return *FDataSetOptions;
}

} // namespace data::testing
