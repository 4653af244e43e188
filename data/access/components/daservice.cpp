// The dataset service of the SQL dataset.
#include "data/access/components/daservice.h"

#include "core/format.h"
#include "core/string.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/daupdater.h"
#include "data/dataset/dbtypes.h"
#include "data/storage/parser.h"

namespace data {

// A null Access is replaced by the one MakeDADataSetAccess builds for the owner, and the service
// keeps ownership of it either way. The methods below read the dataset's options, such as
// KeyFields or ReadOnly, through m_access without testing it, so the constructor insists that it
// is set.
TDADataSetService::TDADataSetService(TMemDataSet* AOwner, std::unique_ptr<TDADataSetAccess> Access)
    : TDataSetService(AOwner), m_access(Access ? std::move(Access) : MakeDADataSetAccess(AOwner))
{
    CORE_ASSERT(m_access, u"Assertion failure");
}

TDADataSetService::~TDADataSetService() = default;

// ---- the dataset -----------------------------------------------------------------------------------

TCRRecordSet* TDADataSetService::RecordSet() const { return dynamic_cast<TCRRecordSet*>(FDataSet->Data()); }

// Needs a record set that already has its command; without one the assertion fails, so a caller
// that may run earlier has to test RecordSet() itself.
TSQLInfo& TDADataSetService::SQLInfo() const
{
    TCRRecordSet* recordSet = RecordSet();
    CORE_ASSERT(recordSet && recordSet->GetCommand(), u"Assertion failure");
    return recordSet->GetCommand()->SQLInfo();
}

bool TDADataSetService::ApplyingCachedUpdates() const { return InCacheProcessing(); }

// Picks the buffer with the old values by what the dataset is doing: a deferred post comes first,
// then cached update processing, then the active record read in the dsOldValue state. Returns null
// for a closed dataset that is doing neither of the first two.
void* TDADataSetService::StatementOldRecBuf() const
{
    if (FDataSet->InDeferredPost())
        return DeferredPostOldBuf();
    if (InCacheProcessing())
        return CacheOldBuf();
    if (!FDataSet->Active())
        return nullptr;
    // The record as the store holds it, read the way the dataset reads old values.
    const TDataSetState saved = FDataSet->EnterTempState(dsOldValue);
    RecordBuffer buffer = nullptr;
    // The temporary state has to be left on both paths. If an exception skipped LeaveTempState,
    // the dataset would stay in dsOldValue and later reads would run in that state.
    try {
        FDataSet->GetActiveRecBuf(buffer);
    } catch (...) {
        FDataSet->LeaveTempState(saved);
        throw;
    }
    FDataSet->LeaveTempState(saved);
    return buffer;
}

void* TDADataSetService::StatementNewRecBuf() const
{
    return InCacheProcessing() ? CacheNewBuf() : DataSetActiveBuffer();
}

// Returns null when no updating table is chosen, when there is no record set, or when the index
// lies past the end of the table list. Callers take null to mean that no field belongs to an
// updating table.
TCRTableInfo* TDADataSetService::UpdatingTableInfo() const
{
    TCRRecordSet* recordSet = RecordSet();
    if (FUpdatingTableInfoIdx < 0 || !recordSet || FUpdatingTableInfoIdx >= recordSet->TablesInfo()->Count())
        return nullptr;
    return recordSet->TablesInfo()->Items(FUpdatingTableInfoIdx);
}

// ---- overrides of the base service ---------------------------------------------------------------

void TDADataSetService::InitFieldsExt()
{
    // Once per opening: ClearFieldDescRefs forgets it when the descriptors go.
    if (FFieldsExtInited)
        return;
    // The order matters. The index and the artificial flag set here are read by AnalyseColumns,
    // and FillFieldDescsReadOnly then compares the table given to each descriptor with the
    // updating one.
    InitUpdatingTableIdx();
    if (!ExtFieldsInfoIsInternal())
        AnalyseColumns();
    FIdentityField = DetectIdentityField();
    FillFieldDescsReadOnly();
    // Set last, so that an exception on the way, for instance for an unknown updating table,
    // leaves the work to be done again on the next call.
    FFieldsExtInited = true;
}

void TDADataSetService::WriteFieldXMLAttributeType(TField* Field, TFieldDesc* FieldDesc, XmlTextWriter& Writer,
                                                   const String& ColumnName)
{
    TDataSetService::WriteFieldXMLAttributeType(Field, FieldDesc, Writer, ColumnName);
    auto* desc = dynamic_cast<TCRFieldDesc*>(FieldDesc);
    if (desc && desc->TableInfo() && !desc->TableInfo()->TableName().empty())
        Writer.WriteAttributeString(u"rs:basetable", desc->TableInfo()->TableName());
}

// ---- own operations --------------------------------------------------------------------------------

void TDADataSetService::CreateDataSetUpdater()
{
    if (dynamic_cast<TCustomDADataSet*>(FDataSet))
        SetDataSetUpdater(std::make_unique<TDADataSetUpdater>(this));
    else
        TDataSetService::CreateDataSetUpdater();
}

void TDADataSetService::CreateSQLGenerator() { SetSQLGenerator(std::make_unique<TDASQLGenerator>(this)); }

// The previous generator is destroyed here, so a pointer taken earlier from SQLGenerator() must
// not be used afterwards.
void TDADataSetService::SetSQLGenerator(std::unique_ptr<TDASQLGenerator> Value) { FSQLGenerator = std::move(Value); }

// Creates the generator on first use. The const_cast lets a const accessor do this, and the
// assertion catches a CreateSQLGenerator that returns without having installed anything.
TDASQLGenerator* TDADataSetService::SQLGenerator() const
{
    if (!FSQLGenerator) {
        const_cast<TDADataSetService*>(this)->CreateSQLGenerator();
        CORE_ASSERT(FSQLGenerator != nullptr, u"CreateSQLGenerator must install the generator with SetSQLGenerator");
    }
    return FSQLGenerator.get();
}

// Turns the user's UpdatingTable into an index in the record set's table list. With tables
// present, an empty name means the first table and an unknown name raises WrongUpdatingTable.
// Without tables, a name adds an artificial entry and no name gives -1.
void TDADataSetService::InitUpdatingTableIdx()
{
    TCRRecordSet* recordSet = RecordSet();
    CORE_ASSERT(recordSet, u"Assertion failure");
    const String name = SQLInfo().NormalizeName(m_access->UpdatingTable(), false, false);
    FUpdTableIsArtificial = false;
    TCRTablesInfo& tables = *recordSet->TablesInfo();
    if (tables.Count() > 0) {
        if (name.empty()) {
            FUpdatingTableInfoIdx = 0;
            return;
        }
        // The table name is tried before the alias. For "FROM emp e" with the updating table given
        // as "e", IndexByName finds nothing and IndexByAlias supplies the index.
        int index = tables.IndexByName(name);
        if (index < 0)
            index = tables.IndexByAlias(name);
        if (index < 0)
            DatabaseErrorFmt(WrongUpdatingTable, name);
        FUpdatingTableInfoIdx = index;
    } else if (!name.empty()) {
        // A query over no recognisable table still updates the table the user named.
        TCRTableInfo* table = tables.Add();
        table->SetTableName(name);
        table->SetIndex(0);
        FUpdatingTableInfoIdx = 0;
        FUpdTableIsArtificial = true;
    } else {
        FUpdatingTableInfoIdx = -1;
    }
}

// Works in two passes. The first ties each parsed column of the final SQL to a table, and the
// second pairs descriptors with columns by alias. In "SELECT e.id AS k, d.name FROM emp e, dept d"
// the first column gets table 0 and alias k. The descriptor named k then receives table emp, and
// its actual name becomes id.
void TDADataSetService::AnalyseColumns()
{
    TCRRecordSet* recordSet = RecordSet();
    TCRTablesInfo& tables = *recordSet->TablesInfo();
    if (tables.Count() == 0)
        return;
    TSQLInfo& info = SQLInfo();
    std::vector<TExtTableInfo> extTables(size_t(tables.Count()));
    // The name parts are normalised in the same way as the column qualifiers below, so that the
    // two can be compared.
    for (int i = 0; i < tables.Count(); ++i) {
        TExtTableInfo& ext = extTables[size_t(i)];
        info.SplitObjectName(tables.Items(i)->TableName(), ext);
        for (String* part : {&ext.Table, &ext.Schema, &ext.Catalog, &ext.DBLink})
            *part = info.NormalizeName(*part, false, false);
    }
    TColumnsInfo columns;
    info.ParseColumnsInfo(m_access->FinalSQL(), columns);

    const auto parser = recordSet->GetCommand()->GetParserClass()(u"");
    // An unqualified name or "*" is ambiguous only among several tables. Over one table it can mean
    // no other, and calling it ambiguous would leave every field of "SELECT a, b FROM t" without a
    // table (so read-only, and out of every generated statement) unless the provider resolved each.
    bool ambiguous = false;
    int defaultTable = -1;
    bool starSeen = false;
    for (int c = 0; c < columns.Count(); ++c) {
        TColumnInfo& column = *columns.Items(c);
        if (!column.Table.empty() && !FUpdTableIsArtificial) {
            const String qualifier = info.NormalizeName(column.Table, false, false);
            for (int t = 0; t < tables.Count(); ++t) {
                const TCRTableInfo& table = *tables.Items(t);
                // An alias hides the table name, so a qualifier is compared with the alias when
                // there is one. Without an alias the bare table part also counts: "emp.id" finds
                // "FROM hr.emp", although the full name "hr.emp" differs from "emp".
                const String& own = table.TableAlias().empty() ? table.TableName() : table.TableAlias();
                if (core::SameText(own, qualifier) ||
                    (table.TableAlias().empty() && core::SameText(extTables[size_t(t)].Table, qualifier))) {
                    column.TableIndex = t;
                    break;
                }
            }
        }
        column.Expr = core::UpperCase(column.Expr);
        if (column.Name != u"*") {
            // The alias is what descriptors are matched by later, so it must not stay empty for a
            // named column or an expression. An expression without a name falls back to its
            // upper-cased text.
            if (column.Alias.empty())
                column.Alias = column.Name.empty() ? column.Expr : column.Name;
            if (column.Table.empty()) {
                // A quasi column is put on table 0 and does not make the query ambiguous, whereas
                // another unqualified name does as soon as there are several tables.
                if (parser->IsQuasiColumn(column.Name))
                    column.TableIndex = 0;
                else if (!column.Name.empty())
                    ambiguous = ambiguous || tables.Count() > 1;
            }
        } else if (column.Table.empty() || (starSeen && column.TableIndex != defaultTable)) {
            // Two stars over different tables are ambiguous even though both are qualified. In
            // "SELECT a.*, b.* FROM a, b" the first star sets defaultTable to 0, and the second
            // has table index 1, which differs, so a field can no longer be assigned to one
            // default table.
            ambiguous = ambiguous || tables.Count() > 1 || (starSeen && column.TableIndex != defaultTable);
            if (!starSeen)
                defaultTable = 0;
            starSeen = true;
        } else if (!starSeen) {
            // Qualifiers are not resolved when the table is artificial, so the star is given index
            // 0, where InitUpdatingTableIdx put that entry.
            defaultTable = FUpdTableIsArtificial ? 0 : column.TableIndex;
            starSeen = true;
        }
    }
    if (tables.Count() == 1 && defaultTable < 0)
        defaultTable = 0;

    // Default values make the request necessary in any case. Otherwise it is made only for an
    // ambiguous query whose extended field information or field origins are wanted, which avoids
    // asking when the SQL text alone settles the tables.
    const bool defaultValues = m_access->DefaultValues();
    if ((ambiguous && (recordSet->ExtendedFieldsInfo() || defaultValues || m_access->FieldsOrigin())) ||
        defaultValues)
        RequestFieldsInfo(extTables, columns);

    // Under icMixed, aliases and field names are compared without regard to case; under other
    // settings they must match exactly.
    const bool mixed = info.IdentCase() == icMixed;
    TFieldDescs& descs = recordSet->Fields();
    for (int i = 0; i < descs.Count(); ++i) {
        auto* desc = dynamic_cast<TCRFieldDesc*>(descs.Items(i));
        if (!desc || desc->FieldDescKind != fdkData)
            continue;
        bool matched = false;
        for (int c = 0; c < columns.Count(); ++c) {
            TColumnInfo& column = *columns.Items(c);
            // A used column is skipped so that equal names pair up in order: with two columns
            // aliased ID, the first descriptor ID takes the first and the next takes the second.
            // In an ambiguous query, a column still without a table is passed over rather than
            // guessed at.
            if (column.Used || (ambiguous && column.TableIndex < 0))
                continue;
            const bool same = mixed ? core::SameText(column.Alias, desc->ActualName) : column.Alias == desc->ActualName;
            if (!same)
                continue;
            matched = true;
            // An expression has no base column. Since matched is already set, the default table
            // below is not applied either, and the descriptor is given no table here.
            if (column.Name.empty())
                break;
            column.Used = true;
            // A negative index gets this far only when the query is not ambiguous, and then it
            // means table 0.
            const int tableIndex = column.TableIndex >= 0 ? column.TableIndex : (ambiguous ? -1 : 0);
            desc->SetTableInfo(tableIndex >= 0 ? tables.Items(tableIndex) : nullptr);
            // Must follow the comparison above, which still needs the name used in the result.
            // From here on the descriptor carries the base column's name, which FillFieldOrigin
            // relies on.
            if (!column.Alias.empty())
                desc->ActualName = column.Name;
            desc->SetDefaultExpr(column.Expr);
            break;
        }
        // Descriptors that match no listed column usually come from a star. For "SELECT * FROM
        // emp" the single parsed column is "*", no descriptor matches it, and each data descriptor
        // gets table 0.
        if (!matched && !ambiguous && defaultTable >= 0)
            desc->SetTableInfo(tables.Items(defaultTable));
    }
}

// With SetFieldsReadOnly, data fields outside the updating table become read-only, which means all
// of them when there is no updating table. Flags already set on its own fields are kept. Without
// the option, data fields become writable, and those of other tables stop being required.
void TDADataSetService::FillFieldDescsReadOnly()
{
    TCRRecordSet* recordSet = RecordSet();
    TCRTableInfo* updating = UpdatingTableInfo();
    const bool setReadOnly = m_access->SetFieldsReadOnly();
    TFieldDescs& descs = recordSet->Fields();
    for (int i = 0; i < descs.Count(); ++i) {
        auto* desc = dynamic_cast<TCRFieldDesc*>(descs.Items(i));
        if (!desc || desc->FieldDescKind != fdkData)
            continue;
        const bool ofUpdatingTable = desc->TableInfo() && desc->TableInfo() == updating;
        if (setReadOnly) {
            if (!ofUpdatingTable)
                desc->ReadOnly = true;
        } else {
            desc->ReadOnly = false;
            if (!ofUpdatingTable)
                desc->Required = false;
        }
    }
}

// Recomputes the fields' flags after the updating table has changed: data fields are first locked,
// then those whose descriptor is in the data field list are released. GetDataFieldDescs answers
// from its cache, so the caller must have cleared that first.
void TDADataSetService::SetFieldsReadOnlyFlags()
{
    if (m_access->ReadOnly() || !m_access->SetFieldsReadOnly())
        return;
    for (TField* field : FDataSet->FieldList())
        if (field->FieldKind() == fkData)
            field->SetReadOnly(true);
    // FillDataFieldDescs leaves out read-only descriptors. Flags left over from the previous
    // updating table would therefore keep fields of the new one out of the list.
    TFieldDescs& descs = RecordSet()->Fields();
    for (int i = 0; i < descs.Count(); ++i)
        descs.Items(i)->ReadOnly = false;
    TFieldDescArray data;
    GetDataFieldDescs(data, false);
    for (TField* field : FDataSet->FieldList()) {
        if (field->FieldKind() != fkData)
            continue;
        // The data list holds top-level descriptors only, so a nested field is judged by its
        // outermost parent. A field without a descriptor is not found and stays read-only.
        TFieldDesc* desc = FDataSet->GetFieldDesc(field);
        while (desc && desc->ParentField)
            desc = desc->ParentField;
        if (std::find(data.begin(), data.end(), desc) != data.end())
            field->SetReadOnly(false);
    }
}

// The steps build on each other: the caches go first because they hold lists for the old table,
// the index and identity field are needed to fill new lists, and InitFieldsInfo comes last because
// it reads the fields' new read-only flags.
void TDADataSetService::UpdatingTableChanged()
{
    ClearCachedKeyFieldDescs();
    ClearCachedDataFieldDescs();
    InitUpdatingTableIdx();
    // The identity column of the table updated before is no key of the new one.
    FIdentityField = DetectIdentityField();
    SetFieldsReadOnlyFlags();
    InitFieldsInfo();
}

void TDADataSetService::InitFieldsOptions()
{
    InitFieldsInfo();
    const bool origin = m_access->FieldsOrigin();
    for (TField* field : FDataSet->FieldList()) {
        if (field->FieldKind() != fkData)
            continue;
        auto* desc = dynamic_cast<TCRFieldDesc*>(FDataSet->GetFieldDesc(field));
        if (!desc)
            continue;
        if (origin)
            FillFieldOrigin(field, desc);
        if (desc->IsAutoIncrement())
            field->SetAutoGenerateValue(arAutoInc);
    }
    // Hidden fields are adjusted only when the dataset works with default fields, so fields
    // defined by the user keep their own Visible and ReadOnly settings.
    if (FDataSet->DefaultFields()) {
        std::vector<TField*> hidden;
        GetHiddenFields(hidden);
        for (TField* field : hidden) {
            field->SetVisible(false);
            field->SetReadOnly(true);
        }
    }
    FKeyGeneratorField = DetectKeyGeneratorField();
    if (FKeyGeneratorField)
        FKeyGeneratorField->SetRequired(false);
}

// Records whether at least one field is writable, which is false for an empty field list. Key
// fields are asked for only when the query has a table.
void TDADataSetService::InitFieldsInfo()
{
    FIsAnyFieldCanBeModified = false;
    for (TField* field : FDataSet->FieldList())
        FIsAnyFieldCanBeModified = FIsAnyFieldCanBeModified || !field->ReadOnly();
    TCRRecordSet* recordSet = RecordSet();
    if (recordSet && recordSet->TablesInfo()->Count() > 0)
        m_access->SetOldKeyFields(m_access->PSGetKeyFields());
    if (m_access->DefaultValues())
        FillFieldsDefaultValues();
}

// Since AnalyseColumns has replaced aliases by base names, column id of emp selected as k has the
// origin "emp.id", up to how NormalizeName writes the table. A field without a table gets the
// column name alone.
void TDADataSetService::FillFieldOrigin(TField* Field, TCRFieldDesc* FieldDesc)
{
    if (FieldDesc->TableInfo())
        Field->SetOrigin(SQLInfo().NormalizeName(FieldDesc->TableInfo()->TableName(), false, true) + u"." +
                         FieldDesc->ActualName);
    else
        Field->SetOrigin(FieldDesc->ActualName);
}

// Passes on the expressions AnalyseColumns stored in the descriptors. Fields whose descriptor is
// missing or of another class keep what they have.
void TDADataSetService::FillFieldsDefaultValues()
{
    for (TField* field : FDataSet->FieldList()) {
        if (field->FieldKind() != fkData)
            continue;
        if (auto* desc = dynamic_cast<TCRFieldDesc*>(FDataSet->GetFieldDesc(field)))
            field->SetDefaultExpression(desc->DefaultExpr());
    }
}

// Without a table, changes need some other way to be carried out: local updates, an update object,
// or an OnUpdateRecord handler. The handler counts only together with cached updates.
bool TDADataSetService::CanModifyWithoutTable() const
{
    if (m_access->ReadOnly() || m_access->UniDirectional())
        return false;
    return FDataSet->LocalUpdate() || (FDataSet->CachedUpdates() && FDataSet->OnUpdateRecord) ||
           m_access->HasUpdateObject();
}

// List ends up with the descriptors in the order of Text, or empty if one name is missing; a
// descriptor that is not a TCRFieldDesc counts as missing. RaiseErrors decides whether that is
// reported or passes silently.
void TDADataSetService::ParseKeyFields(StringView Text, TFieldDescArray& List, bool RaiseErrors)
{
    List.clear();
    TFieldDescs& descs = RecordSet()->Fields();
    for (const String& name : SplitFieldNames(Text)) {
        auto* desc = dynamic_cast<TCRFieldDesc*>(descs.FindField(name));
        if (!desc) {
            // A partial key would match several rows: the whole key goes.
            List.clear();
            if (RaiseErrors)
                {
                const String dataSetName = m_access->Name();
                DatabaseError(core::Format(KeyFieldNotFound, {StringView(dataSetName), StringView(name)}));
            }
            return;
        }
        List.push_back(desc);
    }
}

// The key comes from the first source that applies: the user's KeyFields, the identity field, then
// a unique index of the updating table. A wrong name raises an error only in the user's list.
// Index columns may simply not be selected, as id in "SELECT name FROM emp", and then the key is
// empty.
void TDADataSetService::FillKeyFieldDescs(TFieldDescArray& List)
{
    const String keyFields = m_access->KeyFields();
    if (!keyFields.empty()) {
        ParseKeyFields(keyFields, List, true);
    } else if (FIdentityField) {
        List.assign(1, FIdentityField);
    } else if (TCRTableInfo* table = UpdatingTableInfo()) {
        ParseKeyFields(GetDBKeyList(table->TableName()), List, false);
    } else {
        List.clear();
    }
}

// ForceUseAllFields lifts only the test for the updating table; nested, read-only and non-data
// descriptors stay out in both modes. Without an updating table, the unforced list is empty.
void TDADataSetService::FillDataFieldDescs(TFieldDescArray& List, bool ForceUseAllFields)
{
    List.clear();
    TCRTableInfo* updating = UpdatingTableInfo();
    TFieldDescs& descs = RecordSet()->Fields();
    for (int i = 0; i < descs.Count(); ++i) {
        auto* desc = dynamic_cast<TCRFieldDesc*>(descs.Items(i));
        if (!desc || desc->ParentField || desc->FieldDescKind != fdkData || desc->ReadOnly)
            continue;
        if (desc == FIdentityField && !IdentityFieldIsData())
            continue;
        if (!ForceUseAllFields && (!updating || desc->TableInfo() != updating))
            continue;
        List.push_back(desc);
    }
}

// The identity field and the cached lists point at descriptors the record set holds, so this has
// to run when those go away. Clearing FFieldsExtInited makes the next InitFieldsExt build
// everything afresh.
void TDADataSetService::ClearFieldDescRefs()
{
    FFieldsExtInited = false;
    FUpdatingTableInfoIdx = -1;
    FIdentityField = nullptr;
    ClearCachedKeyFieldDescs();
    ClearCachedDataFieldDescs();
}

// Returns the columns of the first unique index reported for the table, separated by ";", or an
// empty text without a connection or such an index. It opens a metadata query on each call, which
// the key field cache keeps from being repeated.
String TDADataSetService::GetDBKeyList(StringView TableName)
{
    TCustomDAConnection* connection = m_access->UsedConnection();
    if (!connection)
        return {};
    TExtTableInfo name;
    SQLInfo().SplitObjectName(TableName, name);
    if (name.Schema.empty())
        name.Schema = GetCurrentSchema();

    TDAMetaData metaData;
    metaData.SetConnection(connection);
    metaData.SetTransaction(m_access->UsedTransaction());
    metaData.SetMetaDataKind(u"indexcolumns");
    metaData.SetRestrictions(u"table_catalog=" + name.Catalog + u"\r\ntable_schema=" + name.Schema +
                             u"\r\ntable_name=" + name.Table + u"\r\nunique=1");
    metaData.Open();
    String result;
    String indexName;
    String indexSchema;
    bool first = true;
    // Reading stops at the first row of another index, which relies on the rows of one index
    // coming together. Rows (PK, a), (PK, b), (UX, c) give "a;b". The schema is compared too,
    // since index names may repeat across schemas.
    for (; !metaData.Eof(); metaData.Next()) {
        const String rowIndex = metaData.FieldByName(u"INDEX_NAME")->AsString();
        const String rowSchema = metaData.FieldByName(u"INDEX_SCHEMA")->AsString();
        if (first) {
            indexName = rowIndex;
            indexSchema = rowSchema;
            first = false;
        } else if (rowIndex != indexName || rowSchema != indexSchema) {
            break;
        }
        if (!result.empty())
            result += u';';
        result += metaData.FieldByName(u"COLUMN_NAME")->AsString();
    }
    return result;
}

bool TDADataSetService::OpenNext() { throw core::Exception(String(OperationNotSupported)); }

// Quotes the name if the option asks for it or if the name needs it; otherwise it is returned
// unchanged.
String TDADataSetService::QuoteName(StringView AName) const
{
    const TSQLInfo& info = SQLInfo();
    return m_access->QuoteNames() || info.QuotesNeeded(AName) ? info.Quote(AName) : String(AName);
}

// The forced list has its own entry only if SeparateForcedKeyCache says so; otherwise both modes
// share entry 0. The flag is set after filling, so a key that raised an error is worked out again
// next time. The caller receives a copy of the list.
void TDADataSetService::GetKeyFieldDescs(TFieldDescArray& KeyFieldDescs, bool ForceUseAllFields)
{
    const size_t entry = ForceUseAllFields && SeparateForcedKeyCache() ? 1 : 0;
    if (!FKeyFieldDescsIsCached[entry]) {
        FillKeyFieldDescs(FCachedKeyFieldDescs[entry]);
        FKeyFieldDescsIsCached[entry] = true;
    }
    KeyFieldDescs = FCachedKeyFieldDescs[entry];
}

// Forced and unforced lists differ in content, so each has its own entry and neither can be
// returned for the other.
void TDADataSetService::GetDataFieldDescs(TFieldDescArray& DataFieldDescs, bool ForceUseAllFields)
{
    const size_t entry = ForceUseAllFields ? 1 : 0;
    if (!FDataFieldDescsIsCached[entry]) {
        FillDataFieldDescs(FCachedDataFieldDescs[entry], ForceUseAllFields);
        FDataFieldDescsIsCached[entry] = true;
    }
    DataFieldDescs = FCachedDataFieldDescs[entry];
}

// A descriptor can be in both lists: a writable key column of the updating table is also a data
// field, unless it is an identity field that does not count as data.
void TDADataSetService::GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields, bool ForceUseAllFields)
{
    GetKeyFieldDescs(KeyAndDataFields.KeyFieldDescs, ForceUseAllFields);
    GetDataFieldDescs(KeyAndDataFields.DataFieldDescs, ForceUseAllFields);
}

// The flags have to be reset along with the lists, because an empty list is a valid cached answer
// and does not by itself cause a refill.
void TDADataSetService::ClearCachedKeyFieldDescs()
{
    for (int i = 0; i < 2; ++i) {
        FCachedKeyFieldDescs[i].clear();
        FKeyFieldDescsIsCached[i] = false;
    }
}

void TDADataSetService::ClearCachedDataFieldDescs()
{
    for (int i = 0; i < 2; ++i) {
        FCachedDataFieldDescs[i].clear();
        FDataFieldDescsIsCached[i] = false;
    }
}

} // namespace data
