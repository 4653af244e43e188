// The values the updater writes into the record: the row or the parameters a statement hands back,
// and what a post's own steps wrote, noted so that a change taken back puts the record back.
#include "data/access/components/daupdater.h"

#include "data/access/components/daservice.h"
#include "data/access/components/daupdater_impl.h"
#include "data/storage/memdata.h"

#include <vector>

namespace data {

namespace {

// The stored bytes of a blob field; FromRollback reads the content from before the current edit.
TBytes BlobBytes(TData& Data, int FieldNo, void* RecBuf, bool FromRollback)
{
    // The size is asked for with the same FromRollback flag as the read below, so the buffer fits
    // the content that is read, old or current.
    TBytes bytes(size_t(Data.GetBlobSize(FieldNo, RecBuf, FromRollback, true)));
    if (!bytes.empty())
        Data.ReadBlob(FieldNo, RecBuf, 0, int(bytes.size()), bytes.data(), FromRollback, true);
    return bytes;
}

// A null blob comes back as a Null variant and an empty one as a byte array of length 0, which
// lets SameFieldValue tell the two apart. Blobs are read in their current content, not the content
// from before the edit.
core::Variant ReadFieldValue(TData& Data, const void* Record, const detail::FieldValue& Field)
{
    core::Variant value;
    void* const record = const_cast<void*>(Record);
    if (!Field.Blob) {
        Data.GetFieldAsVariant(Field.FieldNo, Record, value);
    } else if (Data.GetNull(Field.FieldNo, record)) {
        value = core::Variant::Null();
    } else {
        value = core::Variant(BlobBytes(Data, Field.FieldNo, record, false));
    }
    return value;
}

// Takes a snapshot of the record in descriptor order. Child fields, fields that are not data
// fields and object types are left out, and a null Record gives an empty list, which StepEnds
// takes as no step begun.
detail::RecordValues ReadRecordValues(TData& Data, const void* Record)
{
    detail::RecordValues values;
    if (!Record)
        return values;
    for (int i = 0; i < Data.Fields().Count(); ++i) {
        const TFieldDesc* desc = Data.Fields().Items(i);
        if (desc->HasParent() || desc->FieldDescKind != fdkData || detail::IsObjectType(desc->DataType))
            continue;
        detail::FieldValue field{desc->FieldNo, Data.IsBlobFieldType(desc->DataType), {}};
        try {
            field.Value = ReadFieldValue(Data, Record, field);
            // Added after the read has succeeded: a field whose read throws has no entry, so the
            // comparisons skip it instead of seeing a false value.
            values.push_back(std::move(field));
        } catch (...) {
            // A type without a variant form: not one a refresh rewrites from the row.
        }
    }
    return values;
}

// Null equals nothing but null, so a null blob and an empty one differ here, unlike in SameColumn.
// Other blobs are compared byte by byte.
bool SameFieldValue(const detail::FieldValue& Field, const core::Variant& Value)
{
    if (Value.IsNull() || Field.Value.IsNull())
        return Value.IsNull() == Field.Value.IsNull();
    return Field.Blob ? Value.AsBytes() == Field.Value.AsBytes() : Value == Field.Value;
}

// The pointer leads into Values and holds as long as that list is not changed. Null means the
// snapshot has no value for the field.
const detail::FieldValue* FindFieldValue(const detail::RecordValues& Values, int FieldNo)
{
    for (const detail::FieldValue& field : Values)
        if (field.FieldNo == FieldNo)
            return &field;
    return nullptr;
}

// Writes Field's value into Record.
void PutFieldValue(TData& Data, void* Record, const detail::FieldValue& Field)
{
    if (!Field.Blob || Field.Value.IsNull()) {
        Data.PutFieldAsVariant(Field.FieldNo, Record, Field.Value);
        return;
    }
    const core::Variant::Bytes bytes = Field.Value.AsBytes();
    // Cut to nothing first, since the write starts at offset 0 and would leave the tail of longer
    // content: 4 bytes written over 10 would keep the last 6. An empty value is finished with the
    // cut alone.
    Data.TruncateBlob(Field.FieldNo, Record, 0, true);
    if (!bytes.empty())
        Data.WriteBlob(Field.FieldNo, Record, 0, int(bytes.size()), bytes.data(), true);
}

} // namespace

// Opens a step: the snapshot taken here is what StepEnds compares with. It is cleared first, so
// that a step starting off the record leaves no older snapshot behind to be compared with.
void TDADataSetUpdater::PostedValues::StepStarts()
{
    m_start.clear();
    if (!OnRecord())
        return;
    m_start = Read();
    // The exchange gives the old flag, so m_before is set by the first step that finds a record
    // and stays the same through later ones. It is the state PutBack measures against.
    if (!std::exchange(m_began, true))
        m_before = m_start;
}

// Notes what the step changed as pairs of the value found and the value left: a field that goes
// from 5 to 7 gives Began 5, Wrote 7. What changes between two steps falls in no pair, and this is
// how PutBack tells a handler's write from a step's.
void TDADataSetUpdater::PostedValues::StepEnds()
{
    if (m_start.empty() || !OnRecord())
        return;
    for (detail::FieldValue& field : Read()) {
        const detail::FieldValue* start = FindFieldValue(m_start, field.FieldNo);
        if (!start || SameFieldValue(*start, field.Value))
            continue;
        m_writes.push_back({*start, std::move(field.Value)});
    }
    // Closes the step: a second call without a new StepStarts notes nothing.
    m_start.clear();
}

// Undoes the steps' writes field by field, newest first, and returns the numbers of the fields
// that still differ from m_before. With steps 1 to 2 and 2 to 3, a field holding 3 goes back to 2,
// then to 1, and is not listed. If a handler set 5 between steps 1 to 2 and 5 to 6, the field goes
// from 6 to 5, stops there because 5 is not the 2 the older step wrote, and is listed.
std::vector<int> TDADataSetUpdater::PostedValues::PutBack() const
{
    std::vector<int> handlers;
    if (!m_began || !OnRecord())
        return handlers;
    TData& data = *m_updater.FDADataSet->Data();
    void* const record = m_updater.FDataSetServiceDA->StatementNewRecBuf();
    for (const detail::FieldValue& before : m_before) {
        try {
            detail::FieldValue now{before.FieldNo, before.Blob, ReadFieldValue(data, record, before)};
            for (auto write = m_writes.rbegin(); write != m_writes.rend(); ++write) {
                if (write->Began.FieldNo != before.FieldNo)
                    continue;
                // The field no longer holds what this step wrote, so someone else wrote after it.
                // Going on to older writes would overwrite that value.
                if (!SameFieldValue(now, write->Wrote))
                    break;
                PutFieldValue(data, record, write->Began);
                // Keeps now in line with the record, so the next older write is compared with the
                // value just put back.
                now.Value = write->Began.Value;
            }
            if (!SameFieldValue(before, now.Value))
                handlers.push_back(before.FieldNo);
        } catch (...) {
            // The change's failure is what the caller hears; a field that takes no value back
            // keeps what it shows.
        }
    }
    return handlers;
}

detail::RecordValues TDADataSetUpdater::PostedValues::Read() const
{
    return ReadRecordValues(*m_updater.FDADataSet->Data(), m_updater.FDataSetServiceDA->StatementNewRecBuf());
}

bool TDADataSetUpdater::CompareValues(const core::Variant& V1, const core::Variant& V2) { return V1 == V2; }

// Finds the record's field for a returned column: first by the number in the generator's alias,
// then by name. Null makes CopyRow pass over the column, as happens when the name belongs to a
// field nested in another.
TFieldDesc* TDADataSetUpdater::ColumnDesc(StringView Name) const
{
    TData* data = FDADataSet->Data();
    // The generator names refreshed columns by their descriptors' numbers; a provider's generator may
    // spell those aliases otherwise.
    if (const TDASQLGenerator* generator = FDataSetServiceDA->SQLGenerator()) {
        const int index = generator->ColumnAliasIndex(Name);
        if (index >= 0 && index < data->FieldCount())
            return data->Fields().Items(index);
    }
    TFieldDesc* desc = data->FindField(Name);
    return desc && desc->ParentField == nullptr ? desc : nullptr;
}

// A descriptor without a field component counts as refreshable, so the record also takes values
// the dataset shows through no field.
bool TDADataSetUpdater::CanRefresh(TFieldDesc* Desc) const
{
    TField* field = FDADataSet->FindField(Desc->Name);
    return !field || FDADataSet->CanRefreshField(field);
}

void TDADataSetUpdater::PutRecordValue(TFieldDesc* Desc, void* RecBuf, const core::Variant& Value)
{
    if (!CanRefresh(Desc))
        return;
    TData* data = FDADataSet->Data();
    if (data->IsBlobFieldType(Desc->DataType))
        WriteRecordBlob(Desc, RecBuf, [&](TBlob&) { data->PutFieldAsVariant(Desc->FieldNo, RecBuf, Value); });
    else
        data->PutFieldAsVariant(Desc->FieldNo, RecBuf, Value);
}

// The record's blob object is the store's (the dataset's buffers share it): it takes the new content
// and keeps its identity. An edit keeps the blob's rollback so that a cancel restores the content.
template<class Write>
void TDADataSetUpdater::WriteRecordBlob(TFieldDesc* Desc, void* RecBuf, Write&& Body)
{
    auto* blob = static_cast<TBlob*>(FDADataSet->Data()->GetObject(Desc->FieldNo, RecBuf));
    const TDataSetState state = FDADataSet->State();
    // Decided before Body runs, so that CanRollback speaks of a rollback the blob already had and
    // not of one the write itself may create.
    const bool keepRollback = state == dsEdit || state == dsInsert || blob->CanRollback();
    Body(*blob);
    if (!keepRollback)
        blob->Commit();
}

namespace {

// The blob of a column in the row's current record when both sides store the same kind of blob.
TBlob* RowBlob(TCustomDADataSet& Row, TField* Column, const TBlob& Target)
{
    // Null sends the callers to the variant route. That happens without a descriptor, for a column
    // that is no blob, without an active record in the row, and when one side is Unicode and the
    // other is not.
    TFieldDesc* desc = Row.GetFieldDesc(Column);
    RecordBuffer buffer = nullptr;
    if (!desc || !Row.Data()->IsBlobFieldType(desc->DataType) || !Row.GetActiveRecBuf(buffer))
        return nullptr;
    auto* blob = static_cast<TBlob*>(Row.Data()->GetObject(desc->FieldNo, buffer));
    return blob->IsUnicode() == Target.IsUnicode() ? blob : nullptr;
}

} // namespace

void TDADataSetUpdater::PutColumn(TCustomDADataSet& Row, TField* Column, TFieldDesc* Desc, void* RecBuf)
{
    TData* data = FDADataSet->Data();
    if (!data->IsBlobFieldType(Desc->DataType)) {
        PutRecordValue(Desc, RecBuf, Column->Value());
        return;
    }
    // PutRecordValue makes this test itself; the blob route does not pass through it and has to
    // ask here.
    if (!CanRefresh(Desc))
        return;
    WriteRecordBlob(Desc, RecBuf, [&](TBlob& blob) {
        if (TBlob* source = RowBlob(Row, Column, blob)) {
            const bool null = Column->IsNull();
            blob.Assign(*source);
            // The null state is set apart from the content, so that a null column does not end up
            // as an empty blob.
            data->SetNull(Desc->FieldNo, RecBuf, null);
        } else {
            data->PutFieldAsVariant(Desc->FieldNo, RecBuf, Column->Value());
        }
    });
}

// OldValue matters to blobs: the buffers share one blob object, so the old content lies in its
// rollback and not in the old buffer. For other fields the caller chooses old or new by the buffer
// it passes.
bool TDADataSetUpdater::SameColumn(TCustomDADataSet& Row, TField* Column, TFieldDesc* Desc, void* RecBuf, bool OldValue)
{
    TData* data = FDADataSet->Data();
    if (data->IsBlobFieldType(Desc->DataType)) {
        // A null blob and an empty one hold the same bytes: neither is a change by another user.
        auto* blob = static_cast<TBlob*>(data->GetObject(Desc->FieldNo, RecBuf));
        if (TBlob* source = RowBlob(Row, Column, *blob))
            return source->AsBytes() == BlobBytes(*data, Desc->FieldNo, RecBuf, OldValue);
    }
    core::Variant current;
    data->GetFieldAsVariant(Desc->FieldNo, RecBuf, current);
    return CompareValues(Column->Value(), current);
}

void TDADataSetUpdater::RecalculateCachedFields(void* RecBuf)
{
    TData* data = FDADataSet->Data();
    // Looks at the last descriptor alone, and so relies on cached fields standing at the end of
    // the list. The count test keeps the index from becoming -1.
    if (data->FieldCount() > 0 && data->Fields().Items(data->FieldCount() - 1)->FieldDescKind == fdkCached)
        FDADataSet->FillCachedBuffer(RecBuf, nullptr);
}

// Does one of two jobs with the row: after a lock without roBeforeEdit it compares the row with
// the record and writes nothing; otherwise it copies the row into the record.
void TDADataSetUpdater::CopyRow(TCustomDADataSet& Row, TStatementType StatementType)
{
    TData* data = FDADataSet->Data();
    const bool check = StatementType == stLock && !FDADataSet->RefreshOptions().Contains(roBeforeEdit);
    const bool browsing = FDADataSet->State() == dsBrowse && !FDataSetServiceDA->ApplyingCachedUpdates();
    void* record = FDataSetServiceDA->StatementNewRecBuf();
    // Browsing without cached updates, the record itself is compared, and SameColumn is then asked
    // for current blob content. Otherwise the old record is compared, with blobs read from their
    // rollback.
    void* compared = browsing && !FDADataSet->CachedUpdates() ? record : FDataSetServiceDA->StatementOldRecBuf();
    for (TField* column : Row.FieldList()) {
        if (column->FieldKind() != fkData)
            continue;
        TFieldDesc* desc = ColumnDesc(column->FieldName());
        // Object fields (codes 15 to 18 and 32) are left out by design: no provider here has object
        // types, and the store has no slot that could take an object but a blob's.
        if (!desc || detail::IsObjectType(desc->DataType))
            continue;
        if (check) {
            if (!SameColumn(Row, column, desc, compared, compared != record))
                DatabaseError(RecordChanged);
            continue;
        }
        PutColumn(Row, column, desc, record);
    }
    if (check)
        return;
    RecalculateCachedFields(record);
    // While browsing, no edit is open whose post would store the buffer, so it is stored here,
    // unless FRefreshInUpdate is set.
    if (browsing && !FRefreshInUpdate)
        data->PutRecord(record);
}

void TDADataSetUpdater::CopyReturnedParams(TDAParams& Params, TStatementType)
{
    TData* data = FDADataSet->Data();
    void* record = FDataSetServiceDA->StatementNewRecBuf();
    bool written = false;
    for (int i = 0; i < Params.Count(); ++i) {
        TDAParam* param = Params.Items(i);
        // Where the provider knows no parameter directions, input parameters pass too; the
        // comparisons below then drop those whose value did not change.
        if (SupportsParamDirection() && param->ParamType() == ptInput)
            continue;
        String name = FDataSetServiceDA->SQLInfo().UnQuote(param->Name());
        bool old = false;
        int fieldNo = -1;
        TField* field = GetFieldForParam(name, old, fieldNo);
        // A parameter bound to a field's old value is passed over, since its value must not land
        // in the new record.
        if (!field || old || field->FieldKind() != fkData || !FDADataSet->CanRefreshField(field))
            continue;
        TFieldDesc* desc = FDADataSet->GetFieldDesc(field);
        if (!desc || detail::IsObjectType(desc->DataType))
            continue;
        if (data->IsBlobFieldType(desc->DataType)) {
            // A parameter that still holds the record's own blob brings nothing back.
            auto* source = param->IsBlob() ? dynamic_cast<TBlob*>(param->GetParamObject()) : nullptr;
            if (source && source == data->GetObject(desc->FieldNo, record))
                continue;
            WriteRecordBlob(desc, record, [&](TBlob& blob) {
                if (source && source->IsUnicode() == blob.IsUnicode()) {
                    blob.Assign(*source);
                    data->SetNull(desc->FieldNo, record, param->IsNull());
                } else {
                    data->PutFieldAsVariant(desc->FieldNo, record,
                                            param->IsNull() ? core::Variant::Null() : param->Value());
                }
            });
            written = true;
            continue;
        }
        core::Variant current;
        data->GetFieldAsVariant(desc->FieldNo, record, current);
        const core::Variant value = param->IsNull() ? core::Variant::Null() : param->Value();
        // A null value matches a null field alone, and CompareValues is asked just for values that
        // are not null. Equal values are skipped and leave written as it was.
        if (value.IsNull() ? current.IsNull() : CompareValues(value, current))
            continue;
        data->PutFieldAsVariant(desc->FieldNo, record, value);
        written = true;
    }
    // With nothing changed, the cached fields are not recalculated and the record is not stored
    // again.
    if (!written)
        return;
    RecalculateCachedFields(record);
    if (FDADataSet->State() == dsBrowse && !FDataSetServiceDA->ApplyingCachedUpdates())
        data->PutRecord(record);
}

} // namespace data
