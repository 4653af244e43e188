// The updater's locks of the record: taken in the update transaction (its own start or a savepoint),
// held by the frame of the change or edit that needs them, and ended by an unlock or a commit.
#include "data/access/components/daupdater.h"

#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater_impl.h"
#include "data/dataset/handlerdoor.h"

#include <optional>

namespace data {

void TDADataSetUpdater::EndLock(bool Ran)
{
    if (!Ran) {
        if (FDADataSet->LockMode() != lmNone)
            PerformUnlock();
        return;
    }
    // A handler after the change's statement (its AfterUpdateExecute, the refresh after a post) rolled
    // back the lock's transaction, or the savepoint's stretch the change ran in: the change is not in
    // the database. The call fails, its record kept as it was (in its edit, or not deleted), so that
    // the same call again sends it. The lock ends as after any failed change.
    if (FHeldLock && FHeldLock->ChangeCarrier && FHeldLock->ChangeCarrier->Fate() == TUpdateCarrier::cfLost)
        DatabaseError(ChangeTakenBackWithLock);
    if (!FFixedTransaction)
        return;
    // The commit's handlers may free the dataset, this updater with it. Taken once committed: a
    // commit that fails leaves the lock for the cancel, or the change's frame, to end.
    const HeldLock lock = CurrentLock();
    detail::StopIfFreed(*FDADataSet, [&] { lock.Keep(); });
    TakeLock();
}

TDATransaction* TDADataSetUpdater::LockTransaction() const
{
    return FLockKept && !FLockKept->Gone() ? FFixedTransaction : nullptr;
}

TDADataSetUpdater::HeldLock TDADataSetUpdater::CurrentLock() const
{
    HeldLock held;
    held.Transaction = LockTransaction();
    held.Start = FLockStart;
    held.Started = FIsLockTrStart;
    held.AutoCommit = FDADataSet->AutoCommit();
    held.Savepoint = UseSavepoints();
    if (held.Savepoint)
        held.SavepointName = LockSavepointName();
    const TCustomDAConnection* connection = FDADataSet->UsedConnection();
    held.Retaining = connection && connection->IsMultipleTransactionsSupported();
    return held;
}

TDADataSetUpdater::HeldLock TDADataSetUpdater::TakeLock()
{
    HeldLock held = CurrentLock();
    FFixedTransaction = nullptr;
    FLockKept.reset();
    if (FHeldLock)
        FHeldLock->Transaction = nullptr;
    return held;
}

bool TDADataSetUpdater::HeldLock::Runs() const
{
    // Tied to the provider's start, not to the ends: a retaining end leaves the lock's start running.
    return Transaction && Transaction->Starts() == Start && Transaction->Active() && !Transaction->Ending();
}

void TDADataSetUpdater::HeldLock::Keep() const
{
    // A transaction the lock began itself ends with the statement under auto-commit; one that the
    // statement's own auto-commit has ended already is not active any more.
    if (Started && AutoCommit && Runs() && Transaction->Active())
        Transaction->Commit();
}

void TDADataSetUpdater::HeldLock::Release() const
{
    if (!Runs())
        return;
    // A handler of the rollback may free the transaction, or the dataset and this frame's owner.
    const ComponentWatch kept(Transaction);
    TDATransaction* const transaction = Transaction;
    const bool started = Started;
    const uint64_t start = Start;
    try {
        if (started)
            transaction->Rollback();
        else if (Savepoint)
            transaction->RollbackToSavepoint(SavepointName);
        else if (Retaining)
            transaction->RollbackRetaining();
        else
            transaction->Rollback();
    } catch (...) {
        // An unlock runs on the way out of a failure; the failure itself is what the caller sees.
        // A refused rollback of a start the lock began leaves it to nobody: it ends as a refused
        // start's does; one a handler of the rollback started again is the handler's. A savepoint's or a
        // retaining end's transaction is its owner's, not the lock's.
        if (started && !kept.Gone() && transaction->Active() && transaction->Starts() == start) {
            try {
                transaction->CloseTransactionBy(taRollback, true);
            } catch (...) {
            }
        }
    }
}

void TDADataSetUpdater::HeldLock::EndAfterFree(const EDataSetFreedInApply& Freed) const
{
    if (Freed.Cause || !ChangeRan) {
        Release();
        return;
    }
    try {
        Keep();
    } catch (const EDataSetFreedInApply&) {
        throw;  // the commit's own stop, with what the caller is to hear
    } catch (...) {
        // The commit's failure is the apply's: it goes on past the freed dataset's frames too.
        throw EDataSetFreedInApply{std::current_exception()};
    }
}

String TDADataSetUpdater::LockSavepointName() const
{
    return u"LOCK_" + FDADataSet->Name().substr(0, 30);
}

void TDADataSetUpdater::BeginLock()
{
    TDATransaction* transaction = FDADataSet->UsedUpdateTransaction();
    CORE_ASSERT(transaction, u"Assertion failure");
    // Work a server without multiple transactions holds already is in a transaction the lock joins.
    if (TCustomDAConnection* connection = FDADataSet->UsedConnection(); connection && !transaction->Active())
        connection->DetectInTransaction(true);
    // A handler of the savepoint or of the start (the monitor's report of it) may free the dataset,
    // this updater with it, and may raise: the lock stops there, and a transaction it began ends.
    if (StartOwnedTransaction(*transaction)) {
        FIsLockTrStart = true;
    } else {
        if (UseSavepoints())
            detail::StopIfFreed(*FDADataSet, [&] { transaction->Savepoint(LockSavepointName()); });
        // A lock held already in this start (the application's, under a change's own) keeps what
        // it began.
        FIsLockTrStart = FIsLockTrStart && transaction == LockTransaction() && CurrentLock().Runs();
    }
    FFixedTransaction = transaction;
    FLockKept.emplace(transaction);
    FLockStart = transaction->Starts();
    // Read now, while the dataset is there to ask: a handler of the lock's statement may free it.
    // A lock begun again by a handler after the change's statement (its transaction rolled back)
    // keeps what the frame knows of the change: that it ran, and the start it ran in, whose fate
    // tells the lock's end that the change went with the rollback.
    if (FHeldLock) {
        const bool changeRan = FHeldLock->ChangeRan;
        TUpdateCarrierRef changeCarrier = std::move(FHeldLock->ChangeCarrier);
        *FHeldLock = CurrentLock();
        FHeldLock->ChangeRan = changeRan;
        FHeldLock->ChangeCarrier = std::move(changeCarrier);
    }
}

void TDADataSetUpdater::BeginLockIn(HeldLock& Frame, HeldLock* Outer)
{
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    FHeldLock = &Frame;
    try {
        BeginLock();
    } catch (...) {
        // A start that failed took no lock: the frame before it, if any, is the frame again.
        if (!alive.Gone())
            FHeldLock = Outer;
        throw;
    }
}

bool TDADataSetUpdater::PerformUnlock()
{
    if (FFixedTransaction)
        TakeLock().Release();
    return true;
}

bool TDADataSetUpdater::LockInUse() const
{
    return FFixedTransaction && (FHeldLock || FDADataSet->FSendingChange > 0);
}

bool TDADataSetUpdater::UnlockOnClose()
{
    if (!FFixedTransaction || FExecuting || FHeldLock)
        return true;
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    // Taken first: the close a handler of the rollback starts again finds no lock to end.
    TakeLock().Release();
    return !alive.Gone();
}

bool TDADataSetUpdater::PerformLock()
{
    if (!FDataSetServiceDA->ApplyingCachedUpdates()) {
        // Only an empty dataset has no record to lock. Eof alone is no such sign: Last() sets it on the
        // last record, which is locked like any other.
        if (FDADataSet->Eof() && FDADataSet->IsEmpty())
            return true;
        FDADataSet->UpdateCursorPos();
    }
    // A lock of its own, outside a change: a handler of its statement may free the dataset, after
    // which the lock ends from this copy.
    HeldLock own;
    HeldLock* const outer = FHeldLock;
    BeginLockIn(outer ? *outer : own, outer);
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    try {
        PerformSQL({}, {stLock});
    } catch (...) {
        if (alive.Gone()) {
            if (!outer)
                own.Release();
            throw;  // otherwise the change's frame ends the lock from its copy
        }
        FHeldLock = outer;
        PerformUnlock();
        throw;
    }
    FHeldLock = outer;
    return true;
}

bool TDADataSetUpdater::CanLockAndRefreshTogether()
{
    const String lock = GetUserSQL(stLock);
    if (!lock.empty() && !detail::StartsWithWord(lock, u"FOR"))
        return false;
    if (FDADataSet->RefreshOptions().Contains(roBeforeEdit)) {
        core::StringList* refresh = FDADataSet->FindUpdateSQL(stRefresh);
        return (!refresh || core::Trim(refresh->Text()).empty()) && !FDADataSet->Options().FullRefresh();
    }
    return true;
}

void TDADataSetUpdater::PrepareEdit()
{
    if (FDADataSet->CachedUpdates() ||
        (!FDADataSet->RefreshOptions().Contains(roBeforeEdit) && FDADataSet->LockMode() != lmPessimistic))
        return;
    // The refresh and the lock send the record's edit as a post sends its change: a handler of their
    // statements that posts, deletes or adds a record of the dataset is refused alike.
    const SendingCount sending(*this);
    // A handler of the refresh or the lock that closed the dataset, if only to open it again, ended
    // the record the edit was to begin on; one that moved the dataset left it: the edit stops there
    // (a lock taken ends), rather than begin on another record.
    const ChangeCursorFrame cursor(*this, false);
    TStatementTypes types;
    if (FDADataSet->RefreshOptions().Contains(roBeforeEdit)) {
        if (CanLockAndRefreshTogether()) {
            types.Include(stRefresh);
        } else {
            PerformRefreshRecord();
            cursor.StopIfLeft();
        }
    }
    if (FDADataSet->LockMode() == lmPessimistic)
        types.Include(stLock);
    if (types.Empty())
        return;
    const bool lock = types.Contains(stLock);
    // A handler of the statement may free the dataset, this updater with it: the lock then ends
    // from this copy.
    HeldLock held;
    HeldLock* const outer = FHeldLock;
    if (lock) {
        FDADataSet->UpdateCursorPos();
        BeginLockIn(held, outer);
    }
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    try {
        PerformSQL({}, types);
        cursor.StopIfLeft();
    } catch (...) {
        if (alive.Gone()) {
            if (lock)
                held.Release();
            throw;
        }
        if (lock) {
            FHeldLock = outer;
            PerformUnlock();
        }
        throw;
    }
    FHeldLock = outer;
}

void TDADataSetUpdater::CancelEdit()
{
    if (FDADataSet->LockMode() == lmPessimistic && FDADataSet->State() != dsInsert && !FDADataSet->CachedUpdates())
        PerformUnlock();
}

} // namespace data
