#include "data/access/components/dadatasetoptions.h"

#include "data/access/provider/craccess.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/components/dadataset.h"

#include <optional>

namespace data {

namespace {

// Runs the step, which may close the owner (in the designer) or unprepare it: false when a handler of
// either freed the owner, and these options with it, so that the setter stops there.
template <class Step> bool OwnerOutlives(TCustomDADataSet* Owner, Step&& Run)
{
    if (!Owner) {
        Run();
        return true;
    }
    const TDataSet::Lifeline alive(*Owner);
    Run();
    return !alive.Gone();
}

} // namespace

TDADataSetOptions::TDADataSetOptions(TCustomDADataSet* Owner) : FOwner(Owner)
{
    FSetFieldsReadOnly = true;
    SetRequiredFields(true);
    FStrictUpdate = true;
    SetTrimFixedChar(true);
    SetLongStrings(true);
    SetFlatBuffers(false);
    FRemoveOnRefresh = true;
    FDetailDelay = 0;
    FUpdateBatchSize = 1;
}

// ---- forwarding to the owner ------------------------------------------------------------------

// A closed owner is required; in the designer the owner is closed instead.
void TDADataSetOptions::CheckInactive() const
{
    if (!FOwner || !FOwner->Active())
        return;
    if (FOwner->HasState(core::csDesigning))
        FOwner->Close();
    else
        FOwner->CheckInactive();
}

TCRRecordSet* TDADataSetOptions::RecordSet() const
{
    return FOwner ? FOwner->GetIRecordSet() : nullptr;
}

void TDADataSetOptions::SetRecordSetProp(int Prop, const core::Variant& Value) const
{
    if (TCRRecordSet* recordSet = RecordSet())
        recordSet->SetProp(Prop, Value);
}

void TDADataSetOptions::SetCommandProp(int Prop, bool Value) const
{
    if (TCRCommand* command = FOwner ? FOwner->GetICommand() : nullptr)
        command->SetProp(Prop, Value);
}

void TDADataSetOptions::FieldDefsChanged() const
{
    if (FOwner)
        FOwner->FieldDefs().SetUpdated(false);
}

// ---- setters ----------------------------------------------------------------------------------

void TDADataSetOptions::SetRequiredFields(bool Value)
{
    if (Value == FRequiredFields)
        return;
    FRequiredFields = Value;
    if (!FOwner)
        return;
    FOwner->SetLocalConstraints(Value);
    FieldDefsChanged();
    if (FOwner->Active())
        FOwner->FieldDefs().Update();
}

void TDADataSetOptions::SetNumberRange(bool Value)
{
    FNumberRange = Value;
    if (FOwner)
        FOwner->SetNumberRange(Value);
}

void TDADataSetOptions::SetAutoPrepare(bool Value)
{
    if (Value == FAutoPrepare)
        return;
    // The monitor's report of the unprepare may free the owner.
    if (FOwner && !OwnerOutlives(FOwner, [this] { FOwner->UnPrepare(); }))
        return;
    // A close handler opened it again, prepared as the old switch had it: the switch is refused.
    if (FOwner)
        FOwner->CheckInactive();
    FAutoPrepare = Value;
}

void TDADataSetOptions::SetTrimFixedChar(bool Value)
{
    FTrimFixedChar = Value;
    if (TData* store = FOwner ? FOwner->Data() : nullptr)
        store->TrimFixedChar = Value;
}

void TDADataSetOptions::SetTrimVarChar(bool Value)
{
    FTrimVarChar = Value;
    if (TData* store = FOwner ? FOwner->Data() : nullptr)
        store->TrimVarChar = Value;
}

// LongStrings and FlatBuffers check a closed owner also when the value is unchanged.
void TDADataSetOptions::SetLongStrings(bool Value)
{
    if (!OwnerOutlives(FOwner, [this] { CheckInactive(); }))
        return;
    FLongStrings = Value;
    SetRecordSetProp(PropLongStrings, Value);
    FieldDefsChanged();
}

void TDADataSetOptions::SetFlatBuffers(bool Value)
{
    if (!OwnerOutlives(FOwner, [this] { CheckInactive(); }))
        return;
    FFlatBuffers = Value;
    SetRecordSetProp(PropFlatBuffers, Value);
}

void TDADataSetOptions::SetQuoteNames(bool Value)
{
    FQuoteNames = Value;
    SetCommandProp(PropQuoteNames, Value);
}

void TDADataSetOptions::SetDetailDelay(int32_t Value)
{
    FDetailDelay = Value;
    if (FOwner)
        FOwner->SetDetailRefreshDelay(Value);
}

void TDADataSetOptions::SetCompressBlobMode(TCompressBlobMode Value)
{
    if (Value == FCompressBlobMode)
        return;
    if (!OwnerOutlives(FOwner, [this] { CheckInactive(); }))
        return;
    FCompressBlobMode = Value;
    SetRecordSetProp(PropCompressBlob, int(Value));
    FieldDefsChanged();
}

// Either way the statement is assembled again: switched off, it regains its master/detail condition
// at once rather than at the next change of its SQL.
void TDADataSetOptions::SetLocalMasterDetail(bool Value)
{
    if (Value == FLocalMasterDetail)
        return;
    if (!OwnerOutlives(FOwner, [this] { CheckInactive(); }))
        return;
    FLocalMasterDetail = Value;
    if (FOwner)
        FOwner->LocalMasterDetailChanged();
}

bool TDADataSetOptions::CacheCalcFields() const
{
    return FOwner && FOwner->CacheCalcFields();
}

void TDADataSetOptions::SetCacheCalcFields(bool Value)
{
    if (!FOwner || Value == FOwner->CacheCalcFields() || !OwnerOutlives(FOwner, [this] { CheckInactive(); }))
        return;
    FOwner->SetCacheCalcFields(Value);
}

// The options that change what a record set describes: stored only while the owner is closed.
void TDADataSetOptions::SetClosedRecordSetOption(bool& Field, bool Value, int Prop)
{
    if (Value == Field || !OwnerOutlives(FOwner, [this] { CheckInactive(); }))
        return;
    Field = Value;
    SetRecordSetProp(Prop, Value);
}

void TDADataSetOptions::SetFieldsOrigin(bool Value) { SetClosedRecordSetOption(FFieldsOrigin, Value, PropFieldsOrigin); }
void TDADataSetOptions::SetDefaultValues(bool Value) { SetClosedRecordSetOption(FDefaultValues, Value, PropDefaultValues); }
void TDADataSetOptions::SetExtendedFieldsInfo(bool Value)
{
    SetClosedRecordSetOption(FExtendedFieldsInfo, Value, PropExtendedFieldsInfo);
}

void TDADataSetOptions::SetEnableBCD(bool Value)
{
    if (Value == FEnableBCD || !OwnerOutlives(FOwner, [this] { CheckInactive(); }))
        return;
    FEnableBCD = Value;
    SetCommandProp(PropEnableBCD, Value);
}

void TDADataSetOptions::SetEnableFMTBCD(bool Value)
{
    if (Value == FEnableFMTBCD || !OwnerOutlives(FOwner, [this] { CheckInactive(); }))
        return;
    FEnableFMTBCD = Value;
    SetCommandProp(PropEnableFMTBCD, Value);
}

void TDADataSetOptions::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TDADataSetOptions*>(&Dest);
    if (!dest) {
        Persistent::AssignTo(Dest);
        return;
    }
    // A setter that closes the destination's dataset (in the designer) or unprepares it may have a
    // handler free that dataset, the destination with it: the copy stops there.
    std::optional<TDataSet::Lifeline> alive;
    if (dest->FOwner)
        alive.emplace(*dest->FOwner);
    const auto gone = [&alive] { return alive && alive->Gone(); };
    dest->FSetFieldsReadOnly = FSetFieldsReadOnly;
    dest->SetRequiredFields(FRequiredFields);
    dest->FStrictUpdate = FStrictUpdate;
    dest->SetNumberRange(FNumberRange);
    dest->FQueryRecCount = FQueryRecCount;
    dest->SetAutoPrepare(FAutoPrepare);
    if (gone())
        return;
    dest->FReturnParams = FReturnParams;
    dest->SetTrimFixedChar(FTrimFixedChar);
    dest->SetLongStrings(FLongStrings);
    if (gone())
        return;
    dest->SetFlatBuffers(FFlatBuffers);
    if (gone())
        return;
    dest->FRemoveOnRefresh = FRemoveOnRefresh;
    dest->SetQuoteNames(FQuoteNames);
    dest->SetDetailDelay(FDetailDelay);
    dest->SetCompressBlobMode(FCompressBlobMode);
    if (gone())
        return;
    dest->SetLocalMasterDetail(FLocalMasterDetail);
    if (gone())
        return;
    dest->SetCacheCalcFields(CacheCalcFields());
    if (gone())
        return;
    dest->SetFieldsOrigin(FFieldsOrigin);
    if (gone())
        return;
    dest->SetDefaultValues(FDefaultValues);
    if (gone())
        return;
    dest->FUpdateBatchSize = FUpdateBatchSize;
    dest->FUpdateAllFields = FUpdateAllFields;
    dest->FFullRefresh = FFullRefresh;
    dest->SetTrimVarChar(FTrimVarChar);
    dest->FPrepareUpdateSQL = FPrepareUpdateSQL;
    dest->SetExtendedFieldsInfo(FExtendedFieldsInfo);
    if (gone())
        return;
    dest->SetEnableBCD(FEnableBCD);
    if (gone())
        return;
    dest->SetEnableFMTBCD(FEnableFMTBCD);
}

} // namespace data
