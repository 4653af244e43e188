// The detail's data link: which of the master's data events reach the detail.
#include "data/access/components/damasterdetail.h"

#include "data/access/components/dadataset.h"

namespace data {

TDADetailDataLink::TDADetailDataLink(TCustomDADataSet* DataSet) : TDetailDataLink(DataSet), FDataSet(DataSet) {}

TDataSet* TDADetailDataLink::GetDetailDataSet()
{
    return FDataSet;
}

void TDADetailDataLink::ActiveChanged()
{
    // Unqualified Active() is the link's own state, so a master that has closed causes no refresh
    // here.
    if (FDataSet->Active() && !FDataSet->HasState(core::csDestroying) && Active())
        FDataSet->MasterRecordChanged();
}

void TDADetailDataLink::CheckBrowseMode()
{
    if (!FDataSet->Active())
        return;
    const bool detailEditing = FDataSet->State() == dsEdit || FDataSet->State() == dsInsert;
    // DataSet() is the master and FDataSet the detail. Both must be in an edit state to skip: a
    // master in dsEdit still goes on to the detail's CheckBrowseMode.
    if (DataSet()->State() == dsInsert && detailEditing)
        return;
    FDataSet->CheckBrowseMode();
}

void TDADetailDataLink::RecordChanged(TField* Field)
{
    if (!FDataSet->Active() || (Field && Field->DataSet() != DataSet()))
        return;
    if (Field) {
        if (FDataSet->State() == dsEdit || FDataSet->State() == dsInsert)
            return;
        if (DataSet()->State() == dsInsert)
            return;
    }
    // A null Field skips the state tests above, so a master move gets here even while the detail
    // is in dsEdit or dsInsert.
    FDataSet->MasterRecordChanged();
}

} // namespace data
