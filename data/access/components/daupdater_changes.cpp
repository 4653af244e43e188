// The updater's changes of the record: its insert, update and delete, each in the frame that holds
// its lock and watches the record it began on, and the key the database gives an inserted record.
#include "data/access/components/daupdater.h"

#include "core/format.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater_impl.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memdata.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace data {

// Takes the batch decision of a change as its send begins and holds it until the send ends, while
// the dataset lives (a handler may free it, this updater with it). A send inside another keeps the
// outer decision.
class TDADataSetUpdater::BatchDecision {
public:
    explicit BatchDecision(TDADataSetUpdater& Updater)
        : m_updater(Updater), m_alive(*Updater.FDADataSet), m_taken(!Updater.FBatchDecided)
    {
        if (!m_taken)
            return;
        m_updater.FChangeBatched = m_updater.IsBatchMode();
        m_updater.FBatchDecided = true;
    }
    ~BatchDecision()
    {
        if (m_taken && !m_alive.Gone())
            m_updater.FBatchDecided = false;
    }
    BatchDecision(const BatchDecision&) = delete;
    BatchDecision& operator=(const BatchDecision&) = delete;

private:
    TDADataSetUpdater& m_updater;  // read only while m_alive holds
    const TCustomDADataSet::Lifeline m_alive;
    const bool m_taken;
};

void TDADataSetUpdater::CheckPostNotCutShort()
{
    TUpdateCarrierRef& cutShort = FDADataSet->FPostCutShort;
    if (!cutShort || FDataSetServiceDA->ApplyingCachedUpdates())
        return;
    switch (cutShort->Fate()) {
    case TUpdateCarrier::cfOpen:
        DatabaseError(PostCutShortOpen);
    case TUpdateCarrier::cfCommitted:
        DatabaseError(PostPartlyCommitted);
    case TUpdateCarrier::cfLost:
        cutShort.reset();  // rolled back: nothing of the post is left
        break;
    }
}

bool TDADataSetUpdater::PerformAppend()
{
    CheckPostNotCutShort();
    const SendingCount sending(*this);
    const BatchDecision batchDecision(*this);
    // One use of the connection for the whole change, as for an update: the statement's own would
    // end inside PerformSQL, and in disconnected mode its disconnect's handlers may free the dataset,
    // this updater with it, while the steps below still read it.
    detail::ConnectionUse use(*FDADataSet);
    TCRFieldDesc* identity = FDataSetServiceDA->IdentityField();
    const bool keyless =
        identity && FDADataSet->Data()->GetNull(identity->FieldNo, FDataSetServiceDA->StatementNewRecBuf());
    // The key is read once the insert ran, before its after-handler: one that raises leaves the row
    // in the database (under auto-commit for good), and the record shows its key all the same.
    // (A handler may free the dataset, and this updater with it, in PerformSQL: no frame of this
    // one touches it after a failure.)
    const InsertKey key = keyless ? InsertKey::Keyless : InsertKey::Given;
    FInsertKey = key;
    FInsertCarrier.reset();
    // Outside an apply, the record being posted: a handler on the way (of the insert, of the refresh
    // after it) that closed the dataset, ended the insert or began another record (a close, an open
    // and an append) left it. Nothing is read from or written into the record the dataset is on then,
    // which is the handler's; PerformSQL stops the insert before it runs, and the store's post ends
    // aborted after it.
    const bool outsideApply = !FDataSetServiceDA->ApplyingCachedUpdates();
    const TDataSet::RecordMark inserting{FDADataSet->RecordsBegun(), dsInsert};
    const auto onRecord = [&] { return !outsideApply || FDADataSet->StillOn(inserting); };
    // The record as the application gave it and what the post writes into it, for a post taken back
    // below (only a lock held notes what the insert ran in).
    std::optional<PostedValues> posted;
    if (LockTransaction() && outsideApply)
        posted.emplace(*this);
    const bool ran = PerformSQL({}, {stInsert});
    // A handler after the insert (its AfterUpdateExecute, the refresh's) rolled back the lock's
    // transaction, or the savepoint's stretch the insert ran in: the record is not in the database.
    // The post fails with the record still in its insert, so that the same post sends it again, as
    // an update or a delete under the lock does. What the post wrote into the record goes: a key the
    // database gave the insert went back with it (another insert may take it now), so a keyless
    // record is keyless again and the post repeated takes a key of its own; what a refresh read from
    // the row taken back (a default, a trigger's value) goes too, so that the post repeated sends
    // what the application gave once more. A value a handler set in the record since stays: the post
    // repeated sends it. (The next post reads its key afresh: PerformSQL clears what this one read.)
    // Only while the dataset is on that insert still: a handler that left it (see onRecord) freed
    // the fields and the buffer the insert read, or began a record of its own; the post fails all
    // the same, and nothing of the record the dataset is on is touched. (Its cancel, or another post,
    // is refused once the insert ran.)
    const TUpdateCarrierRef insertedIn = ran ? std::move(FInsertCarrier) : nullptr;
    FInsertCarrier.reset();
    const auto failIfTakenBack = [&] {
        if (!insertedIn || insertedIn->Fate() != TUpdateCarrier::cfLost)
            return;
        if (posted && onRecord()) {
            const std::vector<int> handlers = posted->PutBack();
            TCRFieldDesc* const current = keyless ? FDataSetServiceDA->IdentityField() : nullptr;
            if (current && std::find(handlers.begin(), handlers.end(), current->FieldNo) == handlers.end())
                FDADataSet->Data()->PutFieldAsVariant(current->FieldNo, FDataSetServiceDA->StatementNewRecBuf(),
                                                      core::Variant());
        }
        DatabaseError(ChangeTakenBackWithLock);
    };
    // Outside an apply, an insert that ran in the transaction of a lock held (the application's,
    // on whichever record) is written there: the lock ends as after an update, so that its unlock
    // does not take the record back with the lock. A command a handler freed after the insert ran
    // (PerformSQL let it go) is not asked: the insert's carrier, taken from the lock's transaction
    // as the statement began, tells that it ran there.
    TDATransaction* const lock = LockTransaction();
    const bool underLock = ran && lock && !FDataSetServiceDA->ApplyingCachedUpdates() && !IsBatchMode() &&
                           (FUpdateQuery ? lock == detail::TransactionOf(FUpdateQuery) : insertedIn != nullptr);
    if (!ran) {
        if (FDADataSet->Options().StrictUpdate())
            DatabaseError(core::Format(UpdateFailed, {0}));
        return false;
    }
    // A collected statement has not run yet. One whose key the database assigns ends the batch, so
    // that the batch runs while the record is at hand and its key is read back then.
    if (IsBatchMode()) {
        FBatchKeyPending = FBatchKeyPending || keyless;
        return true;
    }
    failIfTakenBack();
    if (!FInsertKeyRead)
        ReadInsertKey(key, onRecord());
    if (onRecord() && FDADataSet->RefreshOptions().Contains(roAfterInsert) && RefreshNeededAfterDML()) {
        RefreshAfterPost();
        failIfTakenBack();
    }
    if (underLock && FFixedTransaction == lock) {
        // The commit's handlers may free the dataset, this updater with it.
        const HeldLock held = CurrentLock();
        detail::StopIfFreed(*FDADataSet, [&] { held.Keep(); });
        TakeLock();
    }
    return true;
}

void TDADataSetUpdater::RefreshAfterPost()
{
    TCustomDADataSet& dataSet = *FDADataSet;
    const TCustomDADataSet::Lifeline alive(dataSet);
    try {
        PerformRefreshRecordInUpdate();
    } catch (...) {
        // A stop for another road's dataset, this one living, is a failure of the refresh as any
        // other; this updater went with its own.
        // The post's statement ran: under auto-commit it is final, in the caller's transaction it is
        // held there. Either way the post ends as one that wrote its record, and its Post reports the
        // refresh's failure after it; the record kept in edit, a second post would write it again.
        // A refresh that lost the connection may have lost the caller's transaction with it: the
        // caller sees that failure, and the post is not sent again by the dataset either way. In an
        // apply of the cache, or once a handler closed the dataset or ended its edit, the failure goes
        // on as it is.
        if (alive.Gone() || FDataSetServiceDA->ApplyingCachedUpdates() || !dataSet.FChangeFailure ||
            (dataSet.State() != dsEdit && dataSet.State() != dsInsert))
            throw;
        if (!*dataSet.FChangeFailure)
            *dataSet.FChangeFailure = std::current_exception();
    }
}

void TDADataSetUpdater::ReadInsertKey(InsertKey Key, bool IntoRecord)
{
    const bool keyless = Key == InsertKey::Keyless;
    if (Key == InsertKey::None || IsBatchMode())
        return;
    FInsertKeyRead = true;
    if (!IntoRecord)
        return;
    ReadIdentityValue();
    // Before the refresh, which may fail with the row inserted: the key goes with the insert's
    // transaction whatever follows.
    if (keyless)
        NoteDatabaseKey();
    // Copied as the insert ran: one a handler takes back later with the lock still names its key.
    if (auto* component = dynamic_cast<TCustomDADataSet*>(FUpdateQuery))
        FDADataSet->FLastInsertId = component->GetLastInsertId();
}

void TDADataSetUpdater::ReadIdentityValue()
{
    if (TCRFieldDesc* identity = FDataSetServiceDA->IdentityField()) {
        core::Variant value;
        if (GetIdentityFieldValue(value)) {
            void* record = FDataSetServiceDA->StatementNewRecBuf();
            FDADataSet->Data()->PutFieldAsVariant(identity->FieldNo, record, value);
        }
    }
}

void TDADataSetUpdater::NoteDatabaseKey()
{
    TCRFieldDesc* identity = FDataSetServiceDA->IdentityField();
    auto* data = dynamic_cast<TMemData*>(FDADataSet->Data());
    if (identity && data && FDataSetServiceDA->ApplyingCachedUpdates() &&
        !FDADataSet->Data()->GetNull(identity->FieldNo, FDataSetServiceDA->StatementNewRecBuf()))
        data->NoteDatabaseKey(identity->FieldNo);
}

template <class Change> void TDADataSetUpdater::InChangeFrame(bool Unlock, Change&& change)
{
    // A lock taken before (by the edit or the application) is this change's to end too.
    HeldLock held = FFixedTransaction ? CurrentLock() : HeldLock{};
    FHeldLock = &held;
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    const ChangeCursorFrame cursor(*this, true);
    // A failure ends the lock when Unlock; so does one after a handler closed the dataset, whose close
    // left the lock (on a record that went with the cursor) to this frame, or moved it to another
    // record, which the lock does not hold.
    const auto unlockAfterFailure = [&] {
        FHeldLock = nullptr;
        if (Unlock || cursor.Left())
            PerformUnlock();
    };
    try {
        change();
    } catch (const EDataSetFreedInApply& freed) {
        if (alive.Gone()) {
            held.EndAfterFree(freed);  // this updater went with its dataset
            throw;
        }
        // Another dataset's stop: a failure of this change as any other.
        unlockAfterFailure();
        throw;
    } catch (...) {
        unlockAfterFailure();
        throw;
    }
    FHeldLock = nullptr;
}

bool TDADataSetUpdater::PerformUpdate()
{
    CheckPostNotCutShort();
    const SendingCount sending(*this);
    const BatchDecision batchDecision(*this);
    detail::ConnectionUse use(*FDADataSet);
    const bool optimistic = FDADataSet->LockMode() == lmOptimistic;
    InChangeFrame(optimistic, [&] {
        const bool outsideApply = !FDataSetServiceDA->ApplyingCachedUpdates();
        const TDataSet::RecordMark editing{FDADataSet->RecordsBegun(), dsEdit};
        const unsigned cursorStops = FDADataSet->CursorStops();
        const auto onRecord = [&] { return !outsideApply || FDADataSet->StillOn(editing); };
        if (optimistic) {
            PerformLock();
            // A handler of the lock's statement that left the record stops the post before its
            // update, as one of the update's own statement does; the frame ends the lock.
            if (!onRecord()) {
                HandlerDoor::StopIfClosed(*FDADataSet, cursorStops);
                DatabaseError(RecordLeftOnRoad);
            }
        }
        // The record as the application edited it and what the post writes into it, for an update a
        // handler takes back with the lock (after its statement, or in the refresh after it): EndLock
        // fails the post then, and what the statement or the refresh read from the row taken back (a
        // trigger's value), which the post repeated would send, goes; a value a handler set since
        // stays. Only while the dataset is on that edit still (see PerformAppend): a handler that
        // left it stops the post before its statement (PerformSQL), or after it with nothing read
        // from or written into the record the dataset is on.
        std::optional<PostedValues> posted;
        if (outsideApply && LockTransaction())
            posted.emplace(*this);
        const bool ran = PerformSQL({}, {stUpdate});
        if (ran && !IsBatchMode() && onRecord() && FDADataSet->RefreshOptions().Contains(roAfterUpdate) &&
            (FDADataSet->Options().FullRefresh() || !FDADataSet->DMLRefresh())) {
            if (FChangeCursor)
                FChangeCursor->NoteRan(false);
            RefreshAfterPost();
        }
        if (ran && posted && FHeldLock && FHeldLock->ChangeCarrier &&
            FHeldLock->ChangeCarrier->Fate() == TUpdateCarrier::cfLost)
            posted->PutBack();
        EndLock(ran);
    });
    return true;
}

bool TDADataSetUpdater::PerformDelete()
{
    const SendingCount sending(*this);
    const BatchDecision batchDecision(*this);
    const bool locking = FDADataSet->LockMode() != lmNone;
    // One use for the lock, the delete and the lock's end (see PerformAppend).
    detail::ConnectionUse use(*FDADataSet);
    InChangeFrame(locking, [&] {
        if (locking)
            PerformLock();
        EndLock(PerformSQL({}, {stDelete}));
    });
    return true;
}

} // namespace data
