// The updater's refreshes: of the record, and the quick refresh of the whole dataset, whose rows
// replace or join the records of the same keys (and, checking deletions, drop those the server lost).
#include "data/access/components/daupdater.h"

#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater_impl.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memdata.h"

#include <memory>
#include <optional>
#include <vector>

namespace data {

namespace {

String KeyNames(const TFieldDescArray& Keys)
{
    String names;
    for (TCRFieldDesc* desc : Keys) {
        if (!names.empty())
            names += u';';
        names += desc->Name;
    }
    return names;
}

} // namespace

bool TDADataSetUpdater::PerformRefreshRecord()
{
    // The refresh would write the database's values over the record whose change the apply is about
    // to send, into the values the statement reads (a blob's by reference): the change would be lost
    // with the apply reported done.
    if (FChangeUnsent > 0)
        DatabaseError(RefreshOfChangeUnderWay);
    if (FDADataSet->CachedUpdates() && !FDataSetServiceDA->ApplyingCachedUpdates() &&
        FDADataSet->UpdateStatus() == usModified)
        FDADataSet->RevertRecord();
    return PerformSQL({}, {stRefresh});
}

bool TDADataSetUpdater::PerformRefreshRecordInUpdate()
{
    const bool saved = FRefreshInUpdate;
    FRefreshInUpdate = true;
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    try {
        const bool result = PerformRefreshRecord();
        FRefreshInUpdate = saved;
        return result;
    } catch (...) {
        if (!alive.Gone())  // otherwise this updater went with its dataset
            FRefreshInUpdate = saved;
        throw;
    }
}

void TDADataSetUpdater::PerformRefreshQuick(bool CheckDeleted)
{
    TCustomDADataSet& dataSet = *FDADataSet;
    // A handler freeing the dataset frees this updater with it. The post of a record being edited
    // comes before the connection use, so that such a handler leaves no use behind.
    if (!dataSet.DoBeforeScroll() || !dataSet.CheckBrowseMode())
        return;
    std::optional<detail::ConnectionUse> use(std::in_place, dataSet);
    TFieldDescArray keys;
    FDataSetServiceDA->GetKeyFieldDescs(keys);
    if (keys.empty())
        DatabaseError(UniqueKeyFieldsRequired);
    if (!FDataSetServiceDA->UpdatingTableInfo())
        return;
    const String names = KeyNames(keys);
    // A handler of a fetched block may free the connection alone, which closes the dataset: the
    // connection's end is what the caller hears, as a refresh's, also when that handler raised an
    // error of its own after freeing it (the cause it made is the one told).
    const TCustomDAConnection::Lifeline connectionKept(*use->UsedConnection());
    dataSet.DisableControls();
    const bool filtered = dataSet.Filtered();
    const bool strict = dataSet.Options().StrictUpdate();
    auto restore = [&] {
        dataSet.Options().SetStrictUpdate(strict);
        if (filtered)
            dataSet.SetFiltered(true);
        dataSet.EnableControls();
    };
    // A handler of a statement or of the scroll may free the dataset: nothing of it is restored then.
    const TCustomDADataSet::Lifeline alive(dataSet);
    try {
        if (filtered)
            dataSet.SetFiltered(false);
        dataSet.Options().SetStrictUpdate(false);
        const bool empty = dataSet.IsEmpty();
        const core::Variant current = empty ? core::Variant() : dataSet.FieldValues(names);
        HandlerDoor::Sending(dataSet, [&] {
            if (CheckDeleted && !empty)
                PerformSQL({}, {stRefreshCheckDeleted});
            PerformSQL({}, {stRefreshQuick});
        });
        // The statements are done: the use goes back before the scroll, whose handlers may free the
        // dataset (and this updater with it), after which nothing of either is touched.
        use.reset();
        if ((empty || !dataSet.LocateEx(names, current, {})) && !alive.Gone())
            dataSet.First();
        if (alive.Gone())
            return;
    } catch (...) {
        if (alive.Gone())
            throw;
        restore();
        if (connectionKept.Gone())
            DatabaseError(RefreshConnectionFreed);
        throw;
    }
    restore();
    dataSet.DoAfterScroll();
}

// The rows of the component replace or join the records of the same keys.
void TDADataSetUpdater::RefreshQuickRows(TCustomDADataSet& Rows)
{
    TCustomDADataSet& dataSet = *FDADataSet;
    TData* data = dataSet.Data();
    TFieldDescArray keys;
    FDataSetServiceDA->GetKeyFieldDescs(keys);
    const std::vector<TFieldDesc*> keyDescs(keys.begin(), keys.end());
    const String names = KeyNames(keys);
    dataSet.FRowsAffected = Rows.RecordCount();
    void* record = data->AllocRecBuf();
    const std::unique_ptr<void, void (*)(void*)> owned(record, TData::FreeRecBuf);
    // A handler of a block the search fetches may free the dataset, its store and this updater.
    detail::StopIfFreed(dataSet, [&] {
        for (Rows.First(); !Rows.Eof(); Rows.Next()) {
            if (dataSet.LocateRecord(keyDescs, Rows.FieldValues(names), {}, false)) {
                data->GetRecord(record);
            } else {
                // A row the server added joins the store only: it is no insert to send back.
                TData::TOnModifyRecord onAppend = std::move(data->OnAppend);
                data->OnAppend = nullptr;
                try {
                    data->AppendBlankRecord();
                } catch (...) {
                    data->OnAppend = std::move(onAppend);
                    throw;
                }
                data->OnAppend = std::move(onAppend);
                data->GetRecord(record);
                // A blank record has no blob or variant objects yet; the store owns them at once.
                if (data->HasComplexFields()) {
                    data->CreateComplexFields(record, true);
                    data->PutRecord(record);
                }
            }
            for (TField* field : Rows.FieldList()) {
                TFieldDesc* desc = ColumnDesc(field->FieldName());
                if (!desc || detail::IsObjectType(desc->DataType))
                    continue;
                PutColumn(Rows, field, desc, record);
                if (FieldNeedsExtraValue(desc))
                    ApplyExtraValue(desc, field->Value());
            }
            RecalculateCachedFields(record);
            data->PutRecord(record);
        }
    });
    if (!dataSet.IndexFieldNames().empty())
        dataSet.SetIndexFieldNames(dataSet.IndexFieldNames());
    dataSet.Resync(0);
}

// Records whose keys the component does not return leave the store.
void TDADataSetUpdater::RefreshDeleted(TCustomDADataSet& Rows)
{
    TCustomDADataSet& dataSet = *FDADataSet;
    TFieldDescArray keys;
    FDataSetServiceDA->GetKeyFieldDescs(keys);
    const std::vector<TFieldDesc*> keyDescs(keys.begin(), keys.end());
    const String names = KeyNames(keys);
    // The store is walked, not the dataset: a walk of the dataset would run scroll handlers, and one
    // of them may free the dataset (and this updater with it) in the middle of the statement.
    TData* data = dataSet.Data();
    std::vector<core::Variant> gone;
    void* record = data->AllocRecBuf();
    const std::unique_ptr<void, void (*)(void*)> owned(record, TData::FreeRecBuf);
    // A handler of a block the walk fetches may free the dataset, its store and this updater.
    detail::StopIfFreed(dataSet, [&] {
        data->SetToBegin();
        auto next = [&] { dataSet.MoveOrStop([&] { data->GetNextRecord(record); }); };
        for (next(); !data->GetEof(); next()) {
            core::Variant::Items items;
            for (TFieldDesc* desc : keyDescs)
                data->GetFieldAsVariant(desc->FieldNo, record, items.emplace_back());
            core::Variant values = items.size() == 1 ? std::move(items.front()) : core::Variant::ArrayOf(std::move(items));
            if (!Rows.Locate(names, values, {}))
                gone.push_back(std::move(values));
        }
    });
    for (const core::Variant& values : gone)
        if (dataSet.LocateRecord(keyDescs, values, {}, false) && dataSet.FMemData)
            dataSet.FMemData->RemoveRecord();
    dataSet.Resync(0);
}

} // namespace data
