/*
 * Keeps the behaviour settings of a dataset and copies them from one options object to another.
 * The constructor sets the starting values of a new object, and AssignTo carries the settings over
 * when one object is assigned to another. Both use the setter where an option has one and write
 * the field directly where it has none, so work added to a setter later also runs during
 * construction and assignment. The owner is stored once and is not part of what gets copied.
 */
#include "data/access/dadatasetoptions.h"

namespace data {

TDADataSetOptions::TDADataSetOptions(TCustomDADataSet* Owner) : FOwner(Owner)
{
    // These setters already run while the object is being built, so anything added to them must
    // cope with an owner that may itself still be under construction.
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

// FIXME: the forwarding to the owner lands with the dataset; until then the setters store only.
void TDADataSetOptions::SetRequiredFields(bool Value) { FRequiredFields = Value; }
void TDADataSetOptions::SetNumberRange(bool Value) { FNumberRange = Value; }
void TDADataSetOptions::SetAutoPrepare(bool Value) { FAutoPrepare = Value; }
void TDADataSetOptions::SetTrimFixedChar(bool Value) { FTrimFixedChar = Value; }
void TDADataSetOptions::SetTrimVarChar(bool Value) { FTrimVarChar = Value; }
void TDADataSetOptions::SetLongStrings(bool Value) { FLongStrings = Value; }
void TDADataSetOptions::SetFlatBuffers(bool Value) { FFlatBuffers = Value; }
void TDADataSetOptions::SetQuoteNames(bool Value) { FQuoteNames = Value; }
void TDADataSetOptions::SetDetailDelay(int32_t Value) { FDetailDelay = Value; }
void TDADataSetOptions::SetCompressBlobMode(TCompressBlobMode Value) { FCompressBlobMode = Value; }
void TDADataSetOptions::SetLocalMasterDetail(bool Value) { FLocalMasterDetail = Value; }
bool TDADataSetOptions::CacheCalcFields() const { return false; }
void TDADataSetOptions::SetCacheCalcFields(bool) {}
void TDADataSetOptions::SetFieldsOrigin(bool Value) { FFieldsOrigin = Value; }
void TDADataSetOptions::SetDefaultValues(bool Value) { FDefaultValues = Value; }
void TDADataSetOptions::SetExtendedFieldsInfo(bool Value) { FExtendedFieldsInfo = Value; }
void TDADataSetOptions::SetEnableBCD(bool Value) { FEnableBCD = Value; }
void TDADataSetOptions::SetEnableFMTBCD(bool Value) { FEnableFMTBCD = Value; }

// Copies option by option into Dest. The list is kept by hand: a new option that is not added here
// silently keeps its old value in the target.
void TDADataSetOptions::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TDADataSetOptions*>(&Dest);
    // A target of another class is left to the base class; a class derived from this one passes
    // the cast and gets these options.
    if (!dest) {
        Persistent::AssignTo(Dest);
        return;
    }
    dest->FSetFieldsReadOnly = FSetFieldsReadOnly;
    dest->SetRequiredFields(FRequiredFields);
    dest->FStrictUpdate = FStrictUpdate;
    dest->SetNumberRange(FNumberRange);
    dest->FQueryRecCount = FQueryRecCount;
    dest->SetAutoPrepare(FAutoPrepare);
    dest->FReturnParams = FReturnParams;
    dest->SetTrimFixedChar(FTrimFixedChar);
    dest->SetLongStrings(FLongStrings);
    dest->SetFlatBuffers(FFlatBuffers);
    dest->FRemoveOnRefresh = FRemoveOnRefresh;
    dest->SetQuoteNames(FQuoteNames);
    dest->SetDetailDelay(FDetailDelay);
    dest->SetCompressBlobMode(FCompressBlobMode);
    dest->SetLocalMasterDetail(FLocalMasterDetail);
    dest->SetCacheCalcFields(CacheCalcFields());
    dest->SetFieldsOrigin(FFieldsOrigin);
    dest->SetDefaultValues(FDefaultValues);
    dest->FUpdateBatchSize = FUpdateBatchSize;
    dest->FUpdateAllFields = FUpdateAllFields;
    dest->FFullRefresh = FFullRefresh;
    dest->SetTrimVarChar(FTrimVarChar);
    dest->FPrepareUpdateSQL = FPrepareUpdateSQL;
    dest->SetExtendedFieldsInfo(FExtendedFieldsInfo);
    dest->SetEnableBCD(FEnableBCD);
    dest->SetEnableFMTBCD(FEnableFMTBCD);
}

} // namespace data
