// The SQLite provider's dataset service.
#include "data/access/testing/sqliteservice.h"

#include "data/access/components/accessutils.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/testing/sqlite.h"

namespace data::testing {

namespace {

// A text as an SQL string literal.
String Literal(StringView Text)
{
    String result = u"'";
    for (Char c : Text) {
        result += c;
        if (c == u'\'')
            result += c;
    }
    return result + u"'";
}

String TextOf(const core::Variant& Value) { return Value.IsNull() ? String() : Value.AsString(); }

} // namespace

TSQLiteConnection* TSQLiteDADataSetService::Connection() const
{
    TCRRecordSet* recordSet = RecordSet();
    TCRCommand* command = recordSet ? recordSet->GetCommand() : nullptr;
    return command ? dynamic_cast<TSQLiteConnection*>(command->GetConnection()) : nullptr;
}

void TSQLiteDADataSetService::RequestFieldsInfo(const std::vector<TExtTableInfo>& Tables, TColumnsInfo& Columns)
{
    TSQLiteConnection* connection = Connection();
    if (!connection)
        return;
    for (int i = 0; i < Columns.Count(); ++i) {
        TColumnInfo& column = *Columns.Items(i);
        const int table = column.TableIndex >= 0 ? column.TableIndex : (Tables.size() == 1 ? 0 : -1);
        if (table < 0 || column.Name.empty() || column.Name == u"*")
            continue;
        column.Expr = TextOf(connection->SelectValue(u"SELECT dflt_value FROM pragma_table_info(" +
                                                     Literal(Tables[size_t(table)].Table) + u") WHERE name = " +
                                                     Literal(column.Name) + u" COLLATE NOCASE"));
    }
}

void TSQLiteDADataSetService::CreateDataSetUpdater()
{
    if (dynamic_cast<TCustomDADataSet*>(DataSet()))
        SetDataSetUpdater(std::make_unique<TSQLiteDADataSetUpdater>(this));
    else
        TDADataSetService::CreateDataSetUpdater();
}

TCRFieldDesc* TSQLiteDADataSetService::DetectIdentityField()
{
    TCRTableInfo* table = UpdatingTableInfo();
    TSQLiteConnection* connection = Connection();
    if (!table || !connection || UpdTableIsArtificial())
        return nullptr;
    // Only a primary key of one INTEGER column is the row id that SQLite assigns.
    const String name = TextOf(connection->SelectValue(
        u"SELECT CASE WHEN COUNT(*) = 1 AND UPPER(MAX(type)) = 'INTEGER' THEN MAX(name) END "
        u"FROM pragma_table_info(" + Literal(table->TableName()) + u") WHERE pk > 0"));
    if (name.empty())
        return nullptr;
    TFieldDescs& descs = RecordSet()->Fields();
    for (int i = 0; i < descs.Count(); ++i) {
        auto* desc = dynamic_cast<TCRFieldDesc*>(descs.Items(i));
        if (desc && desc->TableInfo() == table && core::SameText(desc->ActualName, name)) {
            desc->SetIsAutoIncrement(true);
            return desc;
        }
    }
    return nullptr;
}

bool TSQLiteDADataSetUpdater::GetIdentityFieldValue(core::Variant& Value)
{
    int64_t id = 0;
    if (auto* rows = dynamic_cast<TCustomDADataSet*>(UpdateQuery()))
        id = TDBAccessUtils::GetLastInsertId(rows);
    else if (auto* command = dynamic_cast<TCustomDASQL*>(UpdateQuery()))
        id = command->LastInsertId();
    else
        return false;
    Value = core::Variant(id);
    return true;
}

} // namespace data::testing
