// The options of the SQL dataset (its Options property): switches that the dataset, its record store,
// its provider record set and its provider command read. A setter forwards the value at once to
// whichever of those exists; the dataset passes every option again when it attaches a new record
// set, so a value set before then is not lost. Several options change what a record set describes
// and may only be set while the dataset is closed.
#pragma once

#include "core/persistent.h"
#include "core/variant.h"
#include "data/storage/blob.h"

#include <cstdint>

namespace data {

class TCustomDADataSet;
class TCRRecordSet;

class TDADataSetOptions : public core::Persistent {
public:
    // Owner is the dataset that owns this object; it is never changed.
    explicit TDADataSetOptions(TCustomDADataSet* Owner);

    TCustomDADataSet* Owner() const { return FOwner; }

    // ---- published options, in declared order ----
    bool SetFieldsReadOnly() const { return FSetFieldsReadOnly; }
    void SetSetFieldsReadOnly(bool Value) { FSetFieldsReadOnly = Value; }
    bool RequiredFields() const { return FRequiredFields; }
    void SetRequiredFields(bool Value);
    bool StrictUpdate() const { return FStrictUpdate; }
    void SetStrictUpdate(bool Value) { FStrictUpdate = Value; }
    bool NumberRange() const { return FNumberRange; }
    void SetNumberRange(bool Value);
    bool QueryRecCount() const { return FQueryRecCount; }
    void SetQueryRecCount(bool Value) { FQueryRecCount = Value; }
    bool AutoPrepare() const { return FAutoPrepare; }
    void SetAutoPrepare(bool Value);
    bool ReturnParams() const { return FReturnParams; }
    void SetReturnParams(bool Value) { FReturnParams = Value; }
    bool TrimFixedChar() const { return FTrimFixedChar; }
    void SetTrimFixedChar(bool Value);
    bool LongStrings() const { return FLongStrings; }
    void SetLongStrings(bool Value);
    bool FlatBuffers() const { return FFlatBuffers; }
    void SetFlatBuffers(bool Value);
    bool RemoveOnRefresh() const { return FRemoveOnRefresh; }
    void SetRemoveOnRefresh(bool Value) { FRemoveOnRefresh = Value; }
    bool QuoteNames() const { return FQuoteNames; }
    void SetQuoteNames(bool Value);
    // Milliseconds a detail waits for its master to come to rest before it refreshes.
    int32_t DetailDelay() const { return FDetailDelay; }
    void SetDetailDelay(int32_t Value);
    TCompressBlobMode CompressBlobMode() const { return FCompressBlobMode; }
    void SetCompressBlobMode(TCompressBlobMode Value);
    bool LocalMasterDetail() const { return FLocalMasterDetail; }
    void SetLocalMasterDetail(bool Value);
    // Kept by the owner's in-memory dataset, not here.
    bool CacheCalcFields() const;
    void SetCacheCalcFields(bool Value);
    bool FieldsOrigin() const { return FFieldsOrigin; }
    void SetFieldsOrigin(bool Value);
    bool DefaultValues() const { return FDefaultValues; }
    void SetDefaultValues(bool Value);
    int32_t UpdateBatchSize() const { return FUpdateBatchSize; }
    void SetUpdateBatchSize(int32_t Value) { FUpdateBatchSize = Value; }
    bool UpdateAllFields() const { return FUpdateAllFields; }
    void SetUpdateAllFields(bool Value) { FUpdateAllFields = Value; }

    // ---- further options, published by a provider's option class ----
    bool TrimVarChar() const { return FTrimVarChar; }
    void SetTrimVarChar(bool Value);
    bool FullRefresh() const { return FFullRefresh; }
    void SetFullRefresh(bool Value) { FFullRefresh = Value; }
    bool ExtendedFieldsInfo() const { return FExtendedFieldsInfo; }
    void SetExtendedFieldsInfo(bool Value);
    bool PrepareUpdateSQL() const { return FPrepareUpdateSQL; }
    void SetPrepareUpdateSQL(bool Value) { FPrepareUpdateSQL = Value; }
    bool EnableBCD() const { return FEnableBCD; }
    void SetEnableBCD(bool Value);
    bool EnableFMTBCD() const { return FEnableFMTBCD; }
    void SetEnableFMTBCD(bool Value);

protected:
    // To another dataset's options, setters included: an open destination fails at the first option
    // that needs a closed dataset (LongStrings), with the earlier ones already copied.
    void AssignTo(core::Persistent& Dest) const override;

private:
    void CheckInactive() const;
    TCRRecordSet* RecordSet() const;
    void SetRecordSetProp(int Prop, const core::Variant& Value) const;
    void SetCommandProp(int Prop, bool Value) const;
    void FieldDefsChanged() const;
    void SetClosedRecordSetOption(bool& Field, bool Value, int Prop);

    // The fields, in declared order.
    bool FSetFieldsReadOnly = true;
    bool FRequiredFields = true;
    bool FStrictUpdate = true;
    bool FNumberRange = false;
    bool FQueryRecCount = false;
    bool FAutoPrepare = false;
    bool FReturnParams = false;
    bool FTrimFixedChar = true;
    bool FTrimVarChar = false;
    bool FLongStrings = true;
    bool FRemoveOnRefresh = true;
    bool FFlatBuffers = false;
    bool FQuoteNames = false;
    int32_t FDetailDelay = 0;
    TCompressBlobMode FCompressBlobMode = cbNone;
    bool FFullRefresh = false;
    bool FLocalMasterDetail = false;
    bool FFieldsOrigin = false;
    bool FDefaultValues = false;
    bool FExtendedFieldsInfo = false;
    int32_t FUpdateBatchSize = 1;
    bool FUpdateAllFields = false;
    bool FPrepareUpdateSQL = false;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    TCustomDADataSet* const FOwner;
};

} // namespace data
