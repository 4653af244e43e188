// The updater's batch: while cached updates are applied with an update batch size above 1, changes are
// collected into one text with numbered parameter names and sent together.
#include "data/access/components/daupdater.h"

#include "data/access/components/accessutils.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater_impl.h"
#include "data/storage/memdata.h"

namespace data {

bool TDADataSetUpdater::IsBatchMode()
{
    // A change is batched or sent alone as its send began. A handler of its statements (the update
    // object's command's AfterExecute, a lock's) that frees the update object, takes it off or gives
    // one does not turn it into the other half-way: a statement that ran alone would then go without
    // its key read, its refresh and its taken-back check, as if it waited in the batch.
    if (FBatchDecided)
        return FChangeBatched;
    // A record handler may write to the database itself and answer for its change: a change of its
    // dataset is sent alone, after the one before it and before the handler of the next one is
    // called, and its failure goes to the update error handler with its own record.
    return FDataSetServiceDA->ApplyingCachedUpdates() && FDADataSet->Options().UpdateBatchSize() > 1 &&
           !FDADataSet->UpdateObject() && !FDADataSet->OnUpdateRecord;
}

bool TDADataSetUpdater::BatchIsFull()
{
    return IsBatchMode() && FBatchStatements > 0 &&
           (FBatchKeyPending || FBatchStatements >= FDADataSet->Options().UpdateBatchSize());
}

TDAParams& TDADataSetUpdater::BatchParams()
{
    if (!FBatchParams)
        FBatchParams = FDADataSet->Command() ? TDBAccessUtils::CreateParamsObject(FDADataSet->Command())
                                             : std::make_unique<TDAParams>();
    return *FBatchParams;
}

void TDADataSetUpdater::DiscardBatch()
{
    FBatchSQLs.clear();
    if (FBatchParams)
        FBatchParams->Clear();
    FBatchStatements = 0;
    FBatchStatementCount = 0;
    FBatchKeyPending = false;
    FBatchUserText = false;
    if (auto* data = dynamic_cast<TMemData*>(FDADataSet->Data()))
        data->NoteBatchSent(nullptr, 0);
}

void TDADataSetUpdater::FlushBatch()
{
    if (FBatchStatements == 0)
        return;
    const bool keyPending = FBatchKeyPending;
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    try {
        PerformSQL({}, {stBatchUpdate});
    } catch (...) {
        if (!alive.Gone())  // otherwise this updater went with its dataset
            DiscardBatch();
        throw;
    }
    DiscardBatch();
    // The batch ends with the insert of the record being applied.
    if (keyPending) {
        ReadIdentityValue();
        NoteDatabaseKey();
    }
}

void TDADataSetUpdater::TakeBatchParams(TDAParams& Params)
{
    Params.Clear();
    for (int i = 0; i < BatchParams().Count(); ++i) {
        TDAParam* source = FBatchParams->Items(i);
        TDAParam* copy = Params.CreateParam(source->DataType(), source->Name(), source->ParamType());
        copy->Assign(*source);
    }
}

} // namespace data
