// The SQLite provider's dataset service.
#include "data/access/testing/sqliteservice.h"

#include "data/access/components/accessutils.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitecommand.h"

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

// The arguments of a pragma function for a table: its name and, when the statement names one, its
// schema, both without their quotes.
String PragmaArgs(const TSQLInfo& Info, const TExtTableInfo& Name)
{
    String args = Literal(Info.UnQuote(Name.Table));
    if (!Name.Schema.empty())
        args += u", " + Literal(Info.UnQuote(Name.Schema));
    return args;
}

String PragmaArgs(const TSQLInfo& Info, StringView Name)
{
    TExtTableInfo parts;
    Info.SplitObjectName(Name, parts);
    return PragmaArgs(Info, parts);
}

// The provider command an update component ran its statement with.
TSQLiteCommand* CommandOf(core::Component* Component)
{
    TCRCommand* command = nullptr;
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Component))
        command = TDBAccessUtils::GetICommand(dataSet);
    else if (auto* sql = dynamic_cast<TCustomDASQL*>(Component))
        command = TDBAccessUtils::GetICommand(sql);
    return dynamic_cast<TSQLiteCommand*>(command);
}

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
                                                     PragmaArgs(SQLInfo(), Tables[size_t(table)]) +
                                                     u") WHERE name = " + Literal(column.Name) + u" COLLATE NOCASE"));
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
    // Only a primary key of one INTEGER column that stands for the row id is a key SQLite assigns.
    // A key that has an index of its own is no such alias: a column declared INTEGER PRIMARY KEY DESC,
    // or any key of a table WITHOUT ROWID, is an ordinary column that an insert must fill.
    const String args = PragmaArgs(SQLInfo(), table->TableName());
    const String name = TextOf(connection->SelectValue(
        u"SELECT CASE WHEN COUNT(*) = 1 AND UPPER(MAX(type)) = 'INTEGER' AND NOT EXISTS (SELECT 1 FROM "
        u"pragma_index_list(" + args + u") WHERE origin = 'pk') THEN MAX(name) END "
        u"FROM pragma_table_info(" + args + u") WHERE pk > 0"));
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
    // The row id that the statement gave to a row of the identity's own table, as its command noted
    // it when the statement ran. The connection's last row id may be another table's (an insert object
    // that writes elsewhere, or an older insert) or a trigger's, which would give the record the key
    // of another row; and in disconnected mode the connection is closed by now.
    TCRFieldDesc* identity = FDataSetServiceDA->IdentityField();
    TSQLiteCommand* command = CommandOf(FUpdateQuery);
    if (!identity || !identity->TableInfo() || !command)
        return false;
    const TSQLInfo& info = FDataSetServiceDA->SQLInfo();
    TExtTableInfo name;
    info.SplitObjectName(identity->TableInfo()->TableName(), name);
    int64_t id = 0;
    if (!command->InsertedRowId(info.UnQuote(name.Schema), info.UnQuote(name.Table), id))
        return false;
    Value = core::Variant(id);
    return true;
}

} // namespace data::testing
