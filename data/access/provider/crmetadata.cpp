// Catalogue result tables and the record helper that fills them.
#include "data/access/provider/crmetadata.h"

#include "core/exception.h"

#include <vector>

namespace data {

namespace {

// Catalogue requests are answered with tables built in memory. A request's kind name is trimmed,
// lowered and matched to a getter; a result is then made in a fixed order: BeginFields empties the
// store, AddField describes the columns, OpenResult opens it and allocates one record buffer,
// AddResultRow fills and appends that buffer per row, and SetToBegin rewinds. The returned pointer
// still belongs to the metadata object, whose next result reuses the same store, unless
// TakeMetaData hands it over. The record helper tracks whether it or the store must free the
// objects a record refers to.
constexpr int kNameLength = 100;
constexpr int kKindLength = 50;

// Being noreturn, it lets functions that return a value end in this call without a return
// statement.
[[noreturn]] void Unsupported() { throw core::Exception(u"Unsupported metadata kind"); }

String NormalizedKind(StringView Kind) { return core::AnsiLowerCase(core::Trim(Kind)); }

// Bytes of a field in a record, by data type, as the record store keeps each type.
uint16_t FieldSize(uint16_t DataType, int Length)
{
    // The result is narrowed to 16 bits, so lengths must keep it below 65536. A length of 100
    // takes 101 bytes as dtString and 202 as dtWideString.
    switch (DataType) {
    case dtString: case dtGuid: return uint16_t(Length + 1);
    case dtInt8: return 1;
    case dtInt16: case dtUInt16: case dtBoolean: return 2;
    case dtFloat: case dtDate: case dtTime: case dtDateTime: case dtInt64: case dtCurrency: case dtBCD: return 8;
    case dtWideString: return uint16_t(2 * Length + 2);
    case dtBytes: return uint16_t(Length);
    case dtVarBytes: return uint16_t(Length + 2);
    case dtFMTBCD: return 34;
    case dtSQLTimeStamp: return 16;
    case dtInt32: case dtUInt32: return 4;
    // The rest live in the record as an object or heap reference.
    default: return uint16_t(sizeof(void*));
    }
}

} // namespace

// ---- record helper ------------------------------------------------------------------------------

TDataHelper::~TDataHelper() { FreeBuffer(); }

// Frees the objects of the record in the buffer only while the helper owns them. The flag is
// cleared either way, so a second call does nothing.
void TDataHelper::ReleaseOwnObjects()
{
    if (m_owns_objects && FRecBuf)
        FData->FreeComplexFields(FRecBuf, true);
    m_owns_objects = false;
}

void TDataHelper::AllocBuffer()
{
    FreeBuffer();
    FRecBuf = FData->AllocRecBuf();
}

void TDataHelper::FreeBuffer()
{
    if (!FRecBuf)
        return;
    // The objects are reached through references in the buffer, so they must go before the buffer
    // does.
    ReleaseOwnObjects();
    FData->FreeRecBuf(FRecBuf);
    FRecBuf = nullptr;
}

// Starts a blank record in the buffer, which AllocBuffer must have made. Objects of an earlier
// record that was never appended are released first, since initialising would overwrite the only
// references the helper has to them.
void TDataHelper::InitRecord()
{
    ReleaseOwnObjects();
    FData->InitRecord(FRecBuf);
    if (FData->HasComplexFields()) {
        FData->CreateComplexFields(FRecBuf, true);
        m_owns_objects = true;
    }
}

void TDataHelper::AppendRecord()
{
    FData->AppendRecord(FRecBuf);
    // From here the helper no longer frees the record's objects. The flag changes after the
    // append, so if that throws, they are still released with the buffer.
    m_owns_objects = false;
}

// Reads the next record over the one in the buffer and returns false once the end is reached. The
// objects read are not marked as the helper's own, so it does not free them later.
bool TDataHelper::NextRecord()
{
    ReleaseOwnObjects();
    FData->GetNextRecord(FRecBuf);
    return !FData->GetEof();
}

void TDataHelper::SetFieldValue(int FieldNo, const core::Variant& Value)
{
    FData->PutFieldAsVariant(FieldNo, FRecBuf, Value);
}

core::Variant TDataHelper::GetFieldValue(int FieldNo) const
{
    core::Variant value;
    FData->GetFieldAsVariant(FieldNo, FRecBuf, value);
    return value;
}

// ---- metadata -----------------------------------------------------------------------------------

TCRMetaData::TCRMetaData()
    : FMemData(std::make_unique<TMemData>()), FMemDataHelper(std::make_unique<TDataHelper>(FMemData.get()))
{
    FMemData->AutoInitFields = false;
}

TCRMetaData::~TCRMetaData()
{
    // The helpers' buffers go before their stores.
    FRecordSetHelper.reset();
    FMemDataHelper.reset();
}

// Passes ownership of a result to the caller, recognising it by its address. Null, or a pointer
// that is neither of the two stores, gives null and changes nothing.
std::unique_ptr<TData> TCRMetaData::TakeMetaData(TData* Data)
{
    if (Data && Data == FMemData.get()) {
        std::unique_ptr<TData> result = std::move(FMemData);
        // The old helper frees its buffer through the old store, which is still alive in result at
        // this point. A new store and helper follow at once, because the other methods use both
        // without checking for null.
        FMemDataHelper.reset();
        FMemData = std::make_unique<TMemData>();
        FMemData->AutoInitFields = false;
        FMemDataHelper = std::make_unique<TDataHelper>(FMemData.get());
        return result;
    }
    if (Data && Data == FRecordSet.get()) {
        // The helper points at the record set, so it goes first. Both members are then null, and
        // RecordSet and RecordSetHelper make new ones on their next use.
        FRecordSetHelper.reset();
        return std::move(FRecordSet);
    }
    return nullptr;
}

// Creates the record set on first use and sets its properties once; later calls return the same
// one until TakeMetaData gives it away.
TCRRecordSet& TCRMetaData::RecordSet()
{
    if (!FRecordSet) {
        FRecordSet = CreateRecordSet();
        FRecordSet->SetProp(PropFetchAll, true);
        FRecordSet->SetProp(PropFlatBuffers, false);
    }
    return *FRecordSet;
}

TDataHelper& TCRMetaData::RecordSetHelper()
{
    if (!FRecordSetHelper)
        FRecordSetHelper = std::make_unique<TDataHelper>(&RecordSet());
    return *FRecordSetHelper;
}

TData* TCRMetaData::GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction, StringView MetaDataKind,
                                const core::Strings& Restrictions)
{
    // Set on every call, because the record set is kept between requests and may also be a new one
    // after TakeMetaData.
    RecordSet().SetConnection(Connection);
    RecordSet().SetTransaction(Transaction);
    return InternalGetMetaData(NormalizedKind(MetaDataKind), Restrictions);
}

TData* TCRMetaData::InternalGetMetaData(StringView MetaDataKind, const core::Strings& Restrictions)
{
    // Normalised here too, so a direct call with " Tables " finds "tables" just as one through
    // GetMetaData does. An empty kind asks for the list of kinds.
    const String kind = NormalizedKind(MetaDataKind);
    if (kind.empty() || kind == u"metadatakinds")
        return GetMetaDataKinds();
    if (kind == u"restrictions")
        return GetRestrictions(Restrictions);
    using Getter = TData* (TCRMetaData::*)(const core::Strings&);
    // Names must be in lower case to match the normalised kind. The entries from "databases" on
    // lead to getters that throw in this class, apart from which InternalGetMetaDataKindsList does
    // not list them.
    static const std::pair<const char16_t*, Getter> getters[] = {
        {u"tables", &TCRMetaData::GetTables},
        {u"columns", &TCRMetaData::GetColumns},
        {u"procedures", &TCRMetaData::GetProcedures},
        {u"procedureparameters", &TCRMetaData::GetProcedureParameters},
        {u"indexes", &TCRMetaData::GetIndexes},
        {u"indexcolumns", &TCRMetaData::GetIndexColumns},
        {u"constraints", &TCRMetaData::GetConstraints},
        {u"databases", &TCRMetaData::GetDatabases},
        {u"datatypes", &TCRMetaData::GetDataTypes},
        {u"users", &TCRMetaData::GetUsers},
        {u"roles", &TCRMetaData::GetRoles},
        {u"userdefinedtypes", &TCRMetaData::GetUserDefinedTypes},
        {u"packages", &TCRMetaData::GetPackages},
    };
    for (const auto& [name, getter] : getters)
        if (kind == name)
            return (this->*getter)(Restrictions);
    Unsupported();
}

// Appends one column to the result being described. Its number is the count so far plus one, so
// the order of the calls fixes the order in which AddResultRow expects its values.
void TCRMetaData::AddField(StringView Name, uint16_t DataType, int Length)
{
    auto field = std::make_unique<TFieldDesc>();
    field->Name = String(Name);
    field->ActualName = field->Name;
    field->DataType = DataType;
    // A length of zero or less leaves the descriptor's own default. A dtString of 50 gets Length
    // 50 and Size 51.
    if (Length > 0)
        field->Length = uint16_t(Length);
    field->FieldNo = uint16_t(FMemData->Fields().Count() + 1);
    field->Size = FieldSize(DataType, Length);
    FMemData->Fields().Add(std::move(field));
}

void TCRMetaData::BeginFields()
{
    // The buffer is laid out for the old fields, and freeing its objects goes through the store,
    // so this comes before the store is closed and its fields are cleared.
    FMemDataHelper->FreeBuffer();
    FMemData->Close();
    FMemData->Fields().Clear();
}

// Call it after the last AddField and before the first AddResultRow, which writes into the buffer
// allocated here.
void TCRMetaData::OpenResult()
{
    FMemData->Open();
    FMemDataHelper->AllocBuffer();
}

// Values are matched to columns by position, from field 1. A list shorter than the columns leaves
// the remaining fields as InitRecord set them.
void TCRMetaData::AddResultRow(std::initializer_list<core::Variant> Values)
{
    TDataHelper& helper = *FMemDataHelper;
    helper.InitRecord();
    int fieldNo = 1;
    for (const core::Variant& value : Values) {
        // An empty string is not stored, but its field number is still used up: of the values "",
        // "a", "b", field 1 stays as initialised while 2 and 3 are set.
        if (!(value.IsString() && value.AsString().empty()))
            helper.SetFieldValue(fieldNo, value);
        ++fieldNo;
    }
    helper.AppendRecord();
}

// ---- kinds and restrictions ---------------------------------------------------------------------

void TCRMetaData::CreateMetaDataKindsFields()
{
    BeginFields();
    AddField(u"METADATA_NAME", dtString, kKindLength);
    EndFields();
}

void TCRMetaData::InternalGetMetaDataKindsList(core::Strings& List)
{
    List.Clear();
    for (const char16_t* kind : {u"MetaDataKinds", u"Restrictions", u"Tables", u"Columns", u"Procedures",
                                 u"ProcedureParameters", u"Indexes", u"IndexColumns", u"Constraints"})
        List.Add(kind);
}

TData* TCRMetaData::GetMetaDataKinds()
{
    core::StringList kinds;
    InternalGetMetaDataKindsList(kinds);
    CreateMetaDataKindsFields();
    OpenResult();
    for (int i = 0; i < kinds.Count(); ++i)
        AddResultRow({kinds[i]});
    // Appending leaves the store positioned by the last row; readers are to start at the first.
    FMemData->SetToBegin();
    return FMemData.get();
}

void TCRMetaData::CreateRestrictionsFields()
{
    BeginFields();
    AddField(u"METADATA_NAME", dtString, kKindLength);
    AddField(u"RESTRICTION_NAME", dtString, kKindLength);
    EndFields();
}

// Replaces the list with the restriction names of one kind. An unknown kind, and "metadatakinds"
// itself, leaves it empty without an exception.
void TCRMetaData::InternalGetRestrictionsList(core::Strings& List, StringView MetaDataKind)
{
    List.Clear();
    const String kind = NormalizedKind(MetaDataKind);
    std::vector<const char16_t*> names;
    if (kind == u"restrictions")
        names = {u"METADATA_NAME"};
    else if (kind == u"tables")
        names = {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"TABLE_TYPE"};
    else if (kind == u"columns")
        names = {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME"};
    else if (kind == u"procedures")
        names = {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PROCEDURE_TYPE"};
    else if (kind == u"procedureparameters")
        names = {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"};
    else if (kind == u"indexes" || kind == u"indexcolumns")
        names = {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"};
    else if (kind == u"constraints")
        names = {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"CONSTRAINT_TYPE"};
    for (const char16_t* name : names)
        List.Add(name);
}

TData* TCRMetaData::GetRestrictions(const core::Strings& Restrictions)
{
    // The filter is named as the restriction list advertises it; the older name is still read.
    String kind = Restrictions.Values(u"METADATA_NAME");
    if (core::Trim(kind).empty())
        kind = Restrictions.Values(u"METAINFO_NAME");
    // A filter is reported in this form, so asking for "Tables" gives rows that say "tables",
    // while an unfiltered request shows the kinds as the list spells them.
    kind = NormalizedKind(kind);
    CreateRestrictionsFields();
    OpenResult();
    core::StringList restrictions;
    // The one list serves all kinds, as InternalGetRestrictionsList clears it each time. With the
    // lists of this class an unfiltered request gives 30 rows: 1 for restrictions, 5 for
    // constraints and 4 for each of the other six kinds that have restrictions.
    auto addKind = [&](const String& Kind) {
        InternalGetRestrictionsList(restrictions, Kind);
        for (int i = 0; i < restrictions.Count(); ++i)
            AddResultRow({Kind, restrictions[i]});
    };
    if (!kind.empty()) {
        addKind(kind);
    } else {
        core::StringList kinds;
        InternalGetMetaDataKindsList(kinds);
        for (int i = 0; i < kinds.Count(); ++i)
            addKind(kinds[i]);
    }
    FMemData->SetToBegin();
    return FMemData.get();
}

void TCRMetaData::GetMetaDataKindsList(core::Strings& List)
{
    // Built in a local list first, so the caller's list keeps its content if building fails.
    core::StringList list;
    InternalGetMetaDataKindsList(list);
    List.Assign(list);
}

void TCRMetaData::GetRestrictionsList(core::Strings& List, StringView MetaDataKind)
{
    core::StringList list;
    InternalGetRestrictionsList(list, NormalizedKind(MetaDataKind));
    List.Assign(list);
}

// ---- result columns -----------------------------------------------------------------------------

void TCRMetaData::CreateTablesFields()
{
    BeginFields();
    AddField(u"TABLE_CATALOG", dtString, kNameLength);
    AddField(u"TABLE_SCHEMA", dtString, kNameLength);
    AddField(u"TABLE_NAME", dtString, kNameLength);
    AddField(u"TABLE_TYPE", dtString, kKindLength);
    EndFields();
}

// Rows need eleven values in this order: four names, the position at 5, the type name at 6, four
// integers at 7 to 10 and the default at 11.
void TCRMetaData::CreateColumnsFields()
{
    BeginFields();
    for (const char16_t* name : {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME"})
        AddField(name, dtString, kNameLength);
    AddField(u"POSITION", dtInt32);
    AddField(u"DATA_TYPE", dtString, kKindLength);
    for (const char16_t* name : {u"DATA_LENGTH", u"DATA_PRECISION", u"DATA_SCALE", u"NULLABLE"})
        AddField(name, dtInt32);
    // A memo has no length here; FieldSize gives it the size of a pointer, as its content lives
    // outside the record.
    AddField(u"DEFAULT_VALUE", dtMemo);
    EndFields();
}

void TCRMetaData::CreateProceduresFields()
{
    BeginFields();
    for (const char16_t* name : {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME"})
        AddField(name, dtString, kNameLength);
    AddField(u"PROCEDURE_TYPE", dtString, kKindLength);
    EndFields();
}

void TCRMetaData::CreateProcedureParametersFields()
{
    BeginFields();
    for (const char16_t* name : {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"})
        AddField(name, dtString, kNameLength);
    AddField(u"POSITION", dtInt32);
    AddField(u"DIRECTION", dtString, 10);
    AddField(u"DATA_TYPE", dtString, kKindLength);
    for (const char16_t* name : {u"DATA_LENGTH", u"DATA_PRECISION", u"DATA_SCALE"})
        AddField(name, dtInt32);
    EndFields();
}

// Table and index each have their own catalogue and schema, in fields 1 to 3 and 4 to 6. UNIQUE is
// an integer column, not a boolean one.
void TCRMetaData::CreateIndexesFields()
{
    BeginFields();
    for (const char16_t* name :
         {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_CATALOG", u"INDEX_SCHEMA", u"INDEX_NAME"})
        AddField(name, dtString, kNameLength);
    AddField(u"UNIQUE", dtInt32);
    EndFields();
}

// The first six columns match those of the indexes result; the column's name, position and sort
// order follow as fields 7 to 9.
void TCRMetaData::CreateIndexColumnsFields()
{
    BeginFields();
    for (const char16_t* name : {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_CATALOG", u"INDEX_SCHEMA",
                                 u"INDEX_NAME", u"COLUMN_NAME"})
        AddField(name, dtString, kNameLength);
    AddField(u"COLUMN_POSITION", dtInt32);
    AddField(u"SORT_ORDER", dtString, 4);
    EndFields();
}

void TCRMetaData::CreateConstraintsFields()
{
    BeginFields();
    // CONSTRAINT_TYPE gets the name length of 100 here, unlike TABLE_TYPE and PROCEDURE_TYPE,
    // which get 50.
    for (const char16_t* name : {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME",
                                 u"CONSTRAINT_TYPE", u"INDEX_CATALOG", u"INDEX_SCHEMA", u"INDEX_NAME"})
        AddField(name, dtString, kNameLength);
    EndFields();
}

void TCRMetaData::CreateDatabasesFields()
{
    BeginFields();
    AddField(u"DATABASE_NAME", dtString, kNameLength);
    EndFields();
}

// This getter and the five after it raise the same exception as an unknown kind name, so a caller
// cannot tell the two cases apart by its message.
TData* TCRMetaData::GetDatabases(const core::Strings&) { Unsupported(); }
TData* TCRMetaData::GetDataTypes(const core::Strings&) { Unsupported(); }
TData* TCRMetaData::GetUsers(const core::Strings&) { Unsupported(); }
TData* TCRMetaData::GetRoles(const core::Strings&) { Unsupported(); }
TData* TCRMetaData::GetUserDefinedTypes(const core::Strings&) { Unsupported(); }
TData* TCRMetaData::GetPackages(const core::Strings&) { Unsupported(); }

} // namespace data
