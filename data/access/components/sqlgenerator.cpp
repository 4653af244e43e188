// The SQL generator of the dataset service.
#include "data/access/components/sqlgenerator.h"

#include "core/convert.h"
#include "core/string.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/components/daservice.h"
#include "data/dataset/dbtypes.h"
#include "data/storage/blob.h"
#include "data/storage/memds.h"

#include <climits>

namespace data {

namespace {

// Builds the INSERT, UPDATE, DELETE and refresh statements with which a dataset writes or rereads
// a row. GenerateSQL picks the table and its key and data fields, GenerateSQLforUpdTable resets
// the state and caches lookups for one statement, and Dispatch calls the Generate method of the
// statement kind. Those methods append to six shared text builders, which JoinParts concatenates
// in a fixed order, so a header may be written after its field list. AppendParam writes a marker
// and, if a collection was given, records the matching parameter. All this is member state, so a
// generator handles one statement at a time.
constexpr core::Char CRLF[] = u"\r\n";
constexpr core::Char KeyFieldsNotFound[] = u"Key fields not found";

} // namespace

// The list owns the new item; the returned pointer refers to the item itself, not to a slot of the
// list, so adding more items does not invalidate it.
TDAParamInfo* TDAParamsInfo::Add()
{
    FItems.push_back(FItemClass());
    return FItems.back().get();
}

TDASQLGenerator::TDASQLGenerator(TDADataSetService* AOwner)
{
    // Later methods use the service and its dataset without checking them for null, so both must
    // exist when the generator is made.
    CORE_ASSERT(AOwner && AOwner->DataSet(), u"Assertion failure");
    FDataSetService = AOwner;
    FDataSet = AOwner->DataSet();
    for (String* builder : {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB})
        builder->reserve(100);
}

TDASQLGenerator::~TDASQLGenerator() = default;

// Made on first request and then reused; GenerateSQLforUpdTable empties it before each statement
// that collects parameters.
TDAParamsInfo& TDASQLGenerator::ParamsInfo()
{
    if (!FParamsInfo)
        FParamsInfo = std::make_unique<TDAParamsInfo>(ParamInfoClass());
    return *FParamsInfo;
}

// ---- helpers --------------------------------------------------------------------------------------

const TSQLInfo& TDASQLGenerator::SQLInfo() const
{
    // The cached pointer is set only while GenerateSQLforUpdTable runs. Outside it, as in
    // GenerateTableSQL, the service is asked each time.
    return m_sql_info ? *m_sql_info : FDataSetService->SQLInfo();
}

bool TDASQLGenerator::QuoteNames() const
{
    // Three states: -1 means not cached, so the dataset is asked; 0 and 1 are the cached answer.
    return m_quote_names >= 0 ? m_quote_names != 0 : FDataSetService->Access().QuoteNames();
}

String TDASQLGenerator::TableName() const
{
    // Needs FTableInfo, which is set only during GenerateSQLforUpdTable.
    return SQLInfo().NormalizeName(FTableInfo->TableNameFull(), QuoteNames(), false);
}

void* TDASQLGenerator::OldRecBuf()
{
    // A separate flag is needed because null is a possible answer: testing the pointer alone would
    // ask the service again each time. Clear resets the flag for the next statement.
    if (!FOldRecBufFound) {
        FOldRecBuf = FDataSetService->StatementOldRecBuf();
        FOldRecBufFound = true;
    }
    return FOldRecBuf;
}

void* TDASQLGenerator::NewRecBuf()
{
    if (!FNewRecBufFound) {
        FNewRecBuf = FDataSetService->StatementNewRecBuf();
        FNewRecBufFound = true;
    }
    return FNewRecBuf;
}

TField* TDASQLGenerator::FieldOf(const TCRFieldDesc& FieldDesc)
{
    if (!m_fields_found) {
        // Set before the data is looked at, so a dataset without data is remembered as having no
        // fields instead of being examined on each call.
        m_fields_found = true;
        m_fields.clear();
        if (FDataSet->Data()) {
            for (TField* field : FDataSet->FieldList()) {
                if (field->FieldKind() != fkData)
                    continue;
                const TFieldDesc* desc = FDataSet->GetFieldDesc(field);
                if (!desc)
                    continue;
                // The list is indexed directly by field number, so number 5 needs six entries;
                // numbers without a dataset field stay null.
                if (m_fields.size() <= desc->FieldNo)
                    m_fields.resize(size_t(desc->FieldNo) + 1);
                // If several dataset fields share one description, the first in the field list is
                // kept.
                if (!m_fields[desc->FieldNo])
                    m_fields[desc->FieldNo] = field;
            }
        }
    }
    return FieldDesc.FieldNo < m_fields.size() ? m_fields[FieldDesc.FieldNo] : nullptr;
}

TData* TDASQLGenerator::RecordSetData() const { return FDataSet->Data(); }

// ---- virtual operations ---------------------------------------------------------------------------

void TDASQLGenerator::Clear()
{
    for (String* builder : {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB})
        builder->clear();
    // The record buffers and the field map belong to the current record and field list, so they
    // must be looked up afresh for the next statement.
    FOldRecBuf = FNewRecBuf = nullptr;
    FOldRecBufFound = FNewRecBufFound = false;
    m_fields_found = false;
}

// The order of these parts is the order of the final text. The statement type is not used here.
String TDASQLGenerator::JoinParts(TStatementType)
{
    String result;
    result.reserve(FHeaderSB.size() + FFldSB.size() + FMiddleSB.size() + FFldParamSB.size() + FCondSB.size() +
                   FFooterSB.size());
    result += FHeaderSB;
    result += FFldSB;
    result += FMiddleSB;
    result += FFldParamSB;
    result += FCondSB;
    result += FFooterSB;
    return result;
}

bool TDASQLGenerator::IsBlobDataType(uint16_t DataType) const
{
    return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo;
}

bool TDASQLGenerator::IsObjectDataType(uint16_t DataType) const
{
    return DataType == dtObject || DataType == dtArray;
}

// Without an active dataset or a record set the field counts as null. An object or array field is
// null only if none of its attributes has a value.
bool TDASQLGenerator::FieldIsNullIn(const TCRFieldDesc& FieldDesc, bool Old, TData* RecordSet, void* NewRecBuf,
                                    void* OldRecBuf)
{
    if (!FDataSet->Active() || !RecordSet)
        return true;
    if (IsObjectDataType(FieldDesc.DataType)) {
        // The attributes follow their parent in the list.
        TFieldDescs& descs = RecordSet->Fields();
        // Field numbers start at 1 and list positions at 0, so a parent numbered 3 sits at
        // position 2 and its attributes are looked for from position 3. The loop ends at the first
        // description with a different parent.
        for (int i = FieldDesc.FieldNo; i < descs.Count(); ++i) {
            auto* attribute = dynamic_cast<TCRFieldDesc*>(descs.Items(i));
            if (!attribute || attribute->ParentField != &FieldDesc)
                break;
            if (!FieldIsNullIn(*attribute, Old, RecordSet, NewRecBuf, OldRecBuf))
                return false;
        }
        return true;
    }
    void* buffer = Old ? OldRecBuf : NewRecBuf;
    // A missing buffer means there is no such version of the record, which counts as null.
    return !buffer || RecordSet->GetNull(FieldDesc.FieldNo, buffer);
}

bool TDASQLGenerator::FieldIsNull(const TCRFieldDesc& FieldDesc, bool Old)
{
    // Checked before the buffers are requested from the service, since the arguments of the call
    // below are evaluated first.
    if (!FDataSet->Active())
        return true;
    return FieldIsNullIn(FieldDesc, Old, RecordSetData(), NewRecBuf(), OldRecBuf());
}

// Decides whether a column belongs in a statement limited to changed fields. Where no comparison
// is possible it answers true, so the column is written rather than left out.
bool TDASQLGenerator::FieldModifiedIn(const TCRFieldDesc& FieldDesc, TData* Data, void* NewRecBuf, void* OldRecBuf)
{
    if (!Data || !NewRecBuf)
        return false;
    if (IsBlobDataType(FieldDesc.DataType)) {
        // While cached updates are applied, large values are compared by object identity, not by
        // content: another object in the new record, or no old record, means modified.
        if (FDataSetService->ApplyingCachedUpdates())
            return !OldRecBuf || Data->GetObject(FieldDesc.FieldNo, NewRecBuf) != Data->GetObject(FieldDesc.FieldNo, OldRecBuf);
        // Outside cached updates, the dataset field's own flag decides first; failing that, a blob
        // that can still be rolled back counts as changed.
        if (TField* field = FieldOf(FieldDesc); field && field->Modified())
            return true;
        auto* blob = dynamic_cast<TBlob*>(Data->GetObject(FieldDesc.FieldNo, NewRecBuf));
        return blob && blob->CanRollback();
    }
    // An object or array is modified as soon as one of its attributes is.
    if (IsObjectDataType(FieldDesc.DataType)) {
        TFieldDescs& descs = Data->Fields();
        for (int i = FieldDesc.FieldNo; i < descs.Count(); ++i) {
            auto* attribute = dynamic_cast<TCRFieldDesc*>(descs.Items(i));
            if (!attribute || attribute->ParentField != &FieldDesc)
                break;
            if (FieldModifiedIn(*attribute, Data, NewRecBuf, OldRecBuf))
                return true;
        }
        return false;
    }
    // With no old record there is nothing to compare with, so the field is treated as modified.
    if (!OldRecBuf)
        return true;
    auto* store = dynamic_cast<TMemData*>(Data);
    if (!store)
        return true;
    return store->CompareFields(NewRecBuf, OldRecBuf, FieldDesc, TCompareOptions{coOrdinalCompare}) != 0;
}

bool TDASQLGenerator::FieldModified(const TCRFieldDesc& FieldDesc)
{
    return FieldModifiedIn(FieldDesc, RecordSetData(), NewRecBuf(), OldRecBuf());
}

String TDASQLGenerator::FieldNameForStatement(TCRFieldDesc& FieldDesc, bool ForRefresh)
{
    const bool quoteNames = QuoteNames();
    String name = FieldDesc.ActualNameQuoted(SQLInfo(), quoteNames);
    const TDADataSetAccess& access = FDataSetService->Access();
    // The qualifier is added only when a refresh reuses the dataset's own SELECT, which may join
    // tables that share column names. In an UPDATE or DELETE the name stays bare.
    if (ForRefresh && (access.FullRefresh() || access.ReadOnly()) && !FDataSetService->UpdTableIsArtificial() &&
        FieldDesc.TableInfo()) {
        const TCRTableInfo& table = *FieldDesc.TableInfo();
        // Once a table has an alias, SQL expects the alias instead of the table name: column Id of
        // Orders aliased o becomes o.Id.
        const String& qualifier = table.TableAlias().empty() ? table.TableName() : table.TableAlias();
        name = SQLInfo().NormalizeName(qualifier, quoteNames, false) + u"." + name;
    }
    return name;
}

String TDASQLGenerator::ColumnAlias(StringView Text) const { return u"_" + String(Text); }

// The inverse of ColumnAlias: "_4" gives 4, while "_" alone, "x4" or "_a" give -1.
int TDASQLGenerator::ColumnAliasIndex(StringView Alias) const
{
    int32_t index = -1;
    if (Alias.size() > 1 && Alias.front() == u'_' && core::TryStrToInt(Alias.substr(1), index))
        return index;
    return -1;
}

// With INT_MAX the numbered names in AppendParam are not used; a smaller limit brings them in.
int TDASQLGenerator::MaxParamNameLength() const { return INT_MAX; }

void TDASQLGenerator::AppendParam(String& Target, TCRFieldDesc& FieldDesc, bool Old, int Index, TParamType ParamType,
                                  TStatementType StatementType)
{
    String prefix = Old ? u"Old_" : u"";
    // A negative index means no prefix. For field Name, index 2 and the old value, the result is
    // "P_2_Old_Name"; with index -1 it is "Old_Name".
    if (Index >= 0)
        prefix = u"P_" + core::IntToStr(Index) + u"_" + prefix;
    String name = prefix + FieldDesc.Name;
    bool byName = true;
    if (int64_t(name.size()) > int64_t(MaxParamNameLength())) {
        // A name over the limit falls back to the field number, so field 7 in the same case
        // becomes "P_2_Old_7". The prefix is kept, so old and new values still differ.
        name = prefix + core::IntToStr(FieldDesc.FieldNo);
        byName = false;
    }
    const TSQLInfo& info = SQLInfo();
    // A numbered name no longer contains the field's name, so special characters in that name are
    // no reason to quote it.
    const bool quote = QuoteNames() || (byName && info.QuotesNeeded(FieldDesc.Name));
    const TDADataSetAccess& access = FDataSetService->Access();
    // A "?" is written only when a collection is being filled, since the order of its parameters
    // is then the only link to the markers. A refresh keeps named markers if the dataset's
    // statement has parameters of its own or is reused in full.
    if (FParams && UsePositionalMarkers() &&
        (StatementType != stRefresh || (access.ParamCount() == 0 && !access.FullRefresh())))
        Target += u'?';
    else
        Target += u":" + (quote ? info.Quote(name) : name);

    if (FParams) {
        // The collection keeps the bare name, as parameter scanning would leave it.
        FParams->CreateParam(ftUnknown, name, ParamType);
        // Added together with the parameter, so both lists have the same order and an entry
        // describes the parameter at the same position. Field is null when the dataset has no
        // field for the description.
        TDAParamInfo* paramInfo = ParamsInfo().Add();
        paramInfo->Field = FieldOf(FieldDesc);
        paramInfo->Old = Old;
        paramInfo->ParamIndex = Index;
    }
}

void TDASQLGenerator::AddFieldToInsert(TCRFieldDesc& FieldDesc, int Index)
{
    // The column list decides the comma for both lists, so it must be tested before the name is
    // appended. Two fields give "A, B" and ":A, :B", which keeps columns and values paired.
    if (!FFldSB.empty()) {
        FFldSB += u", ";
        FFldParamSB += u", ";
    }
    FFldSB += FieldDesc.ActualNameQuoted(SQLInfo(), QuoteNames());
    AppendParam(FFldParamSB, FieldDesc, false, Index, ptInput, stInsert);
}

// Column and marker go into the same part ("A = :A, B = :B"); the values part used by an insert
// stays empty.
void TDASQLGenerator::AddFieldToUpdate(TCRFieldDesc& FieldDesc, int Index)
{
    if (!FFldSB.empty())
        FFldSB += u", ";
    FFldSB += FieldDesc.ActualNameQuoted(SQLInfo(), QuoteNames());
    FFldSB += u" = ";
    AppendParam(FFldSB, FieldDesc, false, Index, ptInput, stUpdate);
}

void TDASQLGenerator::AddFieldToRefresh(TCRFieldDesc& FieldDesc)
{
    if (!FFldSB.empty())
        FFldSB += u", ";
    FFldSB += FieldDesc.ActualNameQuoted(SQLInfo(), QuoteNames());
    // At run time each column gets an alias made from its zero-based position, so field number 5
    // is selected as "_4" and ColumnAliasIndex can turn that back into 4. At design time the plain
    // name is kept.
    if (!(FDataSet->ComponentState() & core::csDesigning)) {
        FFldSB += u" AS ";
        FFldSB += ColumnAlias(core::IntToStr(FieldDesc.FieldNo - 1));
    }
}

void TDASQLGenerator::AddFieldToCondition(String& Target, TCRFieldDesc& FieldDesc, TStatementType StatementType,
                                          bool, int Index)
{
    if (!Target.empty())
        Target += u" AND ";
    Target += FieldNameForStatement(FieldDesc, StatementType == stRefresh);
    const bool refresh = StatementType == stRefresh;
    // In SQL a comparison with NULL is not true, so a null key value needs IS NULL and gets no
    // parameter. The text therefore depends on the record's values. In design mode the values are
    // not consulted and a marker is written.
    if (FDesignMode || !FieldIsNull(FieldDesc, !refresh)) {
        Target += u" = ";
        // A refresh of a record whose change is still cached looks for the row as the server has it.
        const bool old = refresh ? FDataSet->CachedUpdates() && !FDataSetService->ApplyingCachedUpdates() : true;
        AppendParam(Target, FieldDesc, old, Index, ptInput, StatementType);
    } else {
        Target += u" IS NULL";
    }
}

void TDASQLGenerator::GenerateInsert(TKeyAndDataFields& KeyAndDataFields, bool ModifiedFieldsOnly, int Index)
{
    for (TCRFieldDesc* field : KeyAndDataFields.DataFieldDescs) {
        // Null values are left out so that the server can apply the column's default.
        if (ModifiedFieldsOnly && FieldIsNull(*field, false))
            continue;
        AddFieldToInsert(*field, Index);
    }
    // The header is written after the fields but comes first in the joined text: with fields A and
    // B the statement reads INSERT INTO T, (A, B), VALUES, (:A, :B), each on its own line.
    FHeaderSB += u"INSERT INTO " + TableName() + CRLF + u"  (";
    FMiddleSB += String(u")") + CRLF + u"VALUES" + CRLF + u"  (";
    FFooterSB += u")";
}

void TDASQLGenerator::GenerateUpdate(TKeyAndDataFields& KeyAndDataFields, bool ModifiedFieldsOnly, int Index)
{
    for (TCRFieldDesc* field : KeyAndDataFields.DataFieldDescs) {
        if (ModifiedFieldsOnly && !FieldModified(*field))
            continue;
        AddFieldToUpdate(*field, Index);
    }
    // With nothing modified all parts stay empty and the generated text is an empty string, which
    // callers must take as nothing to execute.
    if (FFldSB.empty())
        return;
    FHeaderSB += u"UPDATE " + TableName() + CRLF + u"SET" + CRLF + u"  ";
    FMiddleSB += String(CRLF) + u"WHERE" + CRLF + u"  ";
    // Runs after the assignments, so the parameters of the WHERE clause follow those of the SET
    // clause, as their markers do in the text.
    GenerateConditions(FCondSB, stUpdate, ModifiedFieldsOnly, KeyAndDataFields, Index);
}

void TDASQLGenerator::GenerateDelete(TKeyAndDataFields& KeyAndDataFields, bool ModifiedFieldsOnly, int Index)
{
    FHeaderSB += u"DELETE FROM " + TableName() + CRLF + u"WHERE" + CRLF + u"  ";
    // Raises an error if no condition can be formed, so a DELETE without a restriction is not
    // produced.
    GenerateConditions(FCondSB, stDelete, ModifiedFieldsOnly, KeyAndDataFields, Index);
}

void TDASQLGenerator::GenerateRefreshSelectList(TKeyAndDataFields& KeyAndDataFields)
{
    FHeaderSB += u"SELECT ";
    // Without data fields the key fields are selected, so that the column list is not empty.
    const TFieldDescArray& fields =
        KeyAndDataFields.DataFieldDescs.empty() ? KeyAndDataFields.KeyFieldDescs : KeyAndDataFields.DataFieldDescs;
    for (TCRFieldDesc* field : fields)
        AddFieldToRefresh(*field);
}

void TDASQLGenerator::GenerateRefreshFrom()
{
    FMiddleSB += u" FROM " + TableName();
    if (!FTableInfo->TableAlias().empty())
        FMiddleSB += u" " + SQLInfo().NormalizeName(FTableInfo->TableAlias(), QuoteNames(), false);
}

void TDASQLGenerator::GenerateRefresh(TKeyAndDataFields& KeyAndDataFields, bool ModifiedFieldsOnly)
{
    // Built first because the two branches place it differently: a full refresh puts it into the
    // dataset's own statement, the other leaves it for JoinParts to append after WHERE.
    GenerateConditions(FCondSB, stRefresh, ModifiedFieldsOnly, KeyAndDataFields, -1);
    const TDADataSetAccess& access = FDataSetService->Access();
    if (access.FullRefresh() || access.ReadOnly()) {
        const String finalSQL = access.FinalSQL();
        FHeaderSB = FCondSB.empty() ? finalSQL : access.SQLAddWhere(finalSQL, CRLF + (u"  " + FCondSB));
        // The condition is already inside the header; left here, JoinParts would append it a
        // second time.
        FCondSB.clear();
        return;
    }
    GenerateRefreshSelectList(KeyAndDataFields);
    GenerateRefreshFrom();
    FMiddleSB += String(CRLF) + u"WHERE" + CRLF + u"  ";
}

void TDASQLGenerator::GenerateRefreshQuick(TKeyAndDataFields& KeyAndDataFields)
{
    GenerateConditions(FCondSB, stRefreshQuick, false, KeyAndDataFields, -1);
    const TDADataSetAccess& access = FDataSetService->Access();
    // Unlike GenerateRefresh, this form reuses the dataset's statement in every case. The
    // condition moves into it and is cleared for the same reason as there.
    FHeaderSB = access.SQLAddWhere(access.FinalSQL(), CRLF + (u"  " + FCondSB));
    FCondSB.clear();
}

// Selects only the key columns of the rows the dataset's statement covers, taking over its FROM
// and WHERE parts and sorting by the key.
void TDASQLGenerator::GenerateRefreshCheckDeleted(TFieldDescArray& KeyFieldDescs)
{
    const TDADataSetAccess& access = FDataSetService->Access();
    String names;
    FHeaderSB += u"SELECT ";
    for (TCRFieldDesc* field : KeyFieldDescs) {
        const String name = FieldNameForStatement(*field, true);
        if (!names.empty()) {
            names += u", ";
            FFldSB += u", ";
        }
        // Kept apart from the select list because ORDER BY takes the names without their aliases.
        names += name;
        FFldSB += name;
        // The column is renamed when its name in the table differs from the field's by more than
        // letter case, so the result carries the field's name.
        if (!core::SameText(field->ActualName, field->Name))
            FFldSB += u" AS " + FDataSetService->QuoteName(field->Name);
    }
    const String finalSQL = access.FinalSQL();
    FMiddleSB += u" FROM " + access.SQLGetFrom(finalSQL);
    const String where = access.SQLGetWhere(finalSQL);
    if (!where.empty())
        FMiddleSB += u" WHERE " + where;
    FFooterSB += u" ORDER BY " + names;
}

// Looks for the row in three steps: by key fields, else by the identity field, else by the data
// fields. The first step that has fields decides, so conditions of different steps are not mixed.
void TDASQLGenerator::GenerateConditions(String& Target, TStatementType StatementType, bool ModifiedFieldsOnly,
                                         TKeyAndDataFields& KeyAndDataFields, int Index)
{
    if (!KeyAndDataFields.KeyFieldDescs.empty()) {
        for (TCRFieldDesc* field : KeyAndDataFields.KeyFieldDescs)
            AddFieldToCondition(Target, *field, StatementType, ModifiedFieldsOnly, Index);
        return;
    }
    if (TCRFieldDesc* identity = FDataSetService->IdentityField()) {
        AddFieldToCondition(Target, *identity, StatementType, ModifiedFieldsOnly, Index);
        return;
    }
    if (KeyAndDataFields.DataFieldDescs.empty())
        DatabaseError(KeyFieldsNotFound);
    // Without a key the row is found by every value that can be compared.
    for (TCRFieldDesc* field : KeyAndDataFields.DataFieldDescs)
        if (!IsBlobDataType(field->DataType))
            AddFieldToCondition(Target, *field, StatementType, ModifiedFieldsOnly, Index);
    // Reached with an empty text when each data field is a blob, as in a table with a single memo
    // column. Raising here prevents a statement with an empty WHERE clause.
    if (Target.empty())
        DatabaseError(KeyFieldsNotFound);
}

// ---- generation -----------------------------------------------------------------------------------

String TDASQLGenerator::GenerateSQL(TStatementType StatementType, bool ModifiedFieldsOnly, TDAParams* Params, int Index)
{
    // No table to update is not an error: the result is empty text.
    if (FDataSetService->UpdatingTableInfoIdx() == -1)
        return {};
    const TDADataSetAccess& access = FDataSetService->Access();
    // A full refresh over a statement that does not have exactly one table asks for the fields of
    // all of them, not only those of the updating table.
    const bool allFields = StatementType == stRefresh && access.FullRefresh() && access.SQLTableCount() != 1;
    TKeyAndDataFields fields;
    FDataSetService->GetKeyAndDataFields(fields, allFields);
    return GenerateSQLforUpdTable(FDataSetService->UpdatingTableInfo(), fields, StatementType, ModifiedFieldsOnly,
                                  Params, Index);
}

String TDASQLGenerator::GenerateSQLforUpdTable(TCRTableInfo* TableInfo, TKeyAndDataFields& KeyAndDataFields,
                                               TStatementType StatementType, bool ModifiedFieldsOnly,
                                               TDAParams* Params, int Index)
{
    if (!TableInfo || TableInfo->TableName().empty())
        DatabaseError(u"TableInfo name must be provided");
    // Must come before the caches below are set: it discards the text, record buffers and field
    // map left from the previous statement.
    Clear();
    // The lookups cached for this statement go with it, the table too: the record set may describe its
    // fields and tables anew before the next.
    struct StatementCache {
        TDASQLGenerator& self;
        // Runs on return and on an exception alike, so a failed statement does not leave cached
        // pointers behind for later calls.
        ~StatementCache()
        {
            self.FTableInfo = nullptr;
            self.m_sql_info = nullptr;
            self.m_quote_names = -1;
            self.m_fields_found = false;
            self.m_fields.clear();
        }
    } cache{*this};
    m_sql_info = &FDataSetService->SQLInfo();
    m_quote_names = FDataSetService->Access().QuoteNames() ? 1 : 0;
    FTableInfo = TableInfo;
    FParams = Params;
    // Without a collection only the text is wanted: AppendParam writes named markers and records
    // nothing.
    if (!Params)
        return Dispatch(KeyAndDataFields, StatementType, ModifiedFieldsOnly, Index);

    // Pairs with EndUpdate on both the normal and the failing path; a missed call would leave the
    // collection in its updating state.
    Params->BeginUpdate();
    String result;
    try {
        Params->Clear();
        // Emptied together with the parameters, so that the two lists start level and stay matched
        // by position.
        ParamsInfo().Clear();
        result = Dispatch(KeyAndDataFields, StatementType, ModifiedFieldsOnly, Index);
    } catch (...) {
        Params->EndUpdate();
        // The collection belongs to the caller, so the pointer must not outlast the call.
        FParams = nullptr;
        throw;
    }
    Params->EndUpdate();
    FParams = nullptr;
    return result;
}

String TDASQLGenerator::Dispatch(TKeyAndDataFields& KeyAndDataFields, TStatementType StatementType,
                                 bool ModifiedFieldsOnly, int Index)
{
    switch (StatementType) {
    case stInsert: GenerateInsert(KeyAndDataFields, ModifiedFieldsOnly, Index); break;
    case stUpdate: GenerateUpdate(KeyAndDataFields, ModifiedFieldsOnly, Index); break;
    case stDelete: GenerateDelete(KeyAndDataFields, ModifiedFieldsOnly, Index); break;
    case stLock: GenerateLock(KeyAndDataFields, Index); break;
    case stRefresh: GenerateRefresh(KeyAndDataFields, ModifiedFieldsOnly); break;
    case stRefreshQuick: GenerateRefreshQuick(KeyAndDataFields); break;
    case stRefreshCheckDeleted: GenerateRefreshCheckDeleted(KeyAndDataFields.KeyFieldDescs); break;
    // Raised before the parts are joined, so an unknown type yields no text.
    default: DatabaseError(u"Bad statement type");
    }
    return JoinParts(StatementType);
}

String TDASQLGenerator::GenerateTableSQL(StringView TableName, StringView OrderFields)
{
    FDataSetService->Access().CheckRecordSet();
    // Called outside statement generation, so names are formatted with the service's current
    // settings. The lines end with a lone carriage return: table T ordered by A gives "SELECT *
    // FROM T", "ORDER BY A", each followed by one.
    String result = u"SELECT * FROM " + SQLInfo().NormalizeName(TableName, QuoteNames(), false) + u"\r";
    const String order = core::Trim(OrderFields);
    // Order fields of blanks only count as none. Otherwise they are inserted as given, without
    // quoting, so the caller has to supply valid SQL.
    if (!order.empty())
        result += u"ORDER BY " + order;
    result += u'\r';
    return result;
}

// The list is inserted unchanged and there is no FROM clause; a database that requires one needs a
// different form.
String TDASQLGenerator::GenerateSelectValues(StringView ValuesList) { return u"SELECT " + String(ValuesList); }

} // namespace data
