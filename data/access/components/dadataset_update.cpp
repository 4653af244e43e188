// The SQL dataset's changes through its updater: the record refresh and the quick refresh, locks,
// cached updates applied in the update transaction, the editing hooks that lock, refresh and hold
// the connection, and the update object.
#include "data/access/components/dadataset.h"

#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/daupdatesql.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memdata.h"
#include "data/storage/recordstore.h"

#include "core/exception.h"
#include "core/format.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace data {

namespace {

// A failover restarted a transaction whose earlier work no retry can send again.
const Char* const TransactionLost = u"The transaction was lost with the connection";
// A rollback during an apply took back changes the apply had sent.
const Char* const TransactionRolledBack = u"The transaction was rolled back during the apply";
// A handler cancelled a change whose statements the transaction holds.
const Char* const ChangeCancelled = u"A change was cancelled during the apply after it reached the transaction";
// A handler freed the transaction the apply sends its changes in. Its end settled what it carried
// (pending again, or final when it committed); the apply can neither commit it nor say that what it
// sent is saved, so it stops there, failed.
const Char* const TransactionFreed = u"The transaction was freed during the apply";
// The same for the connection, and the transactions it kept with it.
const Char* const ConnectionFreed = u"The connection was freed during the apply";

// The updater of a service the dataset has made already; null without one.
TDADataSetUpdater* MadeUpdater(TMemDataSet& DataSet)
{
    TDataSetService* service = DataSet.DataSetService();
    return service ? dynamic_cast<TDADataSetUpdater*>(service->Updater()) : nullptr;
}

// The updater of the dataset's service; null when the dataset's class supplies a service that does
// not write to the database.
TDADataSetUpdater* FindUpdater(TMemDataSet& DataSet)
{
    DataSet.CheckDataSetService();
    return MadeUpdater(DataSet);
}

TDADataSetUpdater& UpdaterOf(TMemDataSet& DataSet)
{
    if (TDADataSetUpdater* updater = FindUpdater(DataSet))
        return *updater;
    throw core::Exception(u"Record updates through SQL are not available for this dataset");
}

// Runs Step, whose statements' handlers may free DataSet: their stop ends here. False when DataSet
// went and Step returned.
template <class Step> bool RunFreeing(TCustomDADataSet& DataSet, Step&& step)
{
    const TDataSet::Lifeline alive(DataSet);
    const HandlerDoor door(&DataSet);
    try {
        step();
    } catch (const EDataSetFreedInApply& freed) {
        if (!alive.Gone())
            throw;
        freed.End();
    }
    return !alive.Gone();
}

} // namespace

void TCustomDADataSet::UnPrepareUpdater()
{
    // A service made for the close alone would have nothing to release.
    if (TDADataSetUpdater* updater = MadeUpdater(*this))
        updater->UnPrepareUpdateComponents();
}

bool TCustomDADataSet::UnlockOnClose()
{
    // Nor would it hold a lock.
    TDADataSetUpdater* updater = MadeUpdater(*this);
    return !updater || updater->UnlockOnClose();
}

int TCustomDADataSet::PerformRefreshRecord()
{
    FRowsAffected = -1;
    if (!RunFreeing(*this, [this] { UpdaterOf(*this).PerformRefreshRecord(); }))
        core::Abort();
    return FRowsAffected;
}

void TCustomDADataSet::RefreshQuick(bool CheckDeleted)
{
    CheckActive();
    // A handler of the scroll that frees this dataset ends the refresh quietly.
    HandlerDoor::Road(*this, [&] { UpdaterOf(*this).PerformRefreshQuick(CheckDeleted); });
}

void TCustomDADataSet::Lock()
{
    CheckActive();
    if (!RunFreeing(*this, [this] { UpdaterOf(*this).PerformLock(); }))
        core::Abort();
}

void TCustomDADataSet::UnLock()
{
    CheckActive();
    if (TDADataSetUpdater* updater = FindUpdater(*this); updater && updater->LockInUse())
        DatabaseError(UnlockWhileChangeSent);
    // The lock's end runs the transaction's handlers.
    RunFreeing(*this, [this] { UpdaterOf(*this).PerformUnlock(); });
}

void TCustomDADataSet::ApplyUpdates()
{
    // Before anything of the apply under way is touched (its batch, its AutoCommit).
    CheckCacheNotWalked();
    if (!SettleUnseenEnds())
        return;
    // Before any transaction starts or ends: the one holding the change cut short is the caller's.
    if (FMemData)
        FMemData->CheckNoneCutShort();
    if (!UsedConnection())
        DatabaseError(u"Connection is not defined");
    // The record being edited goes to the cache before any transaction begins: the post's handlers
    // may free this dataset, or the connection (which then lets go of this dataset).
    if (State() == dsEdit || State() == dsInsert) {
        const ComponentWatch postKept(UsedConnection());
        if (!Outlives(&TDataSet::Post))
            return;
        if (postKept.Gone())
            DatabaseError(ConnectionFreed);
    }
    TCustomDAConnection* connection = UsedConnection();
    if (!connection)
        DatabaseError(u"Connection is not defined");
    // A handler may free this dataset in the middle of the apply. The apply then stops there, as for
    // a handler that closes it: it raises what the handler raised, if anything (and a transaction it
    // began rolls back, as after any failure); otherwise it ends as a whole apply does, a transaction
    // it began under auto-commit committing what was sent. The changes not sent went with the dataset.
    Lifeline alive(*this);
    const ComponentWatch connectionKept(connection);
    TDATransaction* transaction = UsedUpdateTransaction();
    const ComponentWatch transactionKept(transaction);
    HandlerDoor door;
    door.Keep(connection, ConnectionFreed);
    door.Keep(transaction, TransactionFreed);
    const bool multiple = connection->IsMultipleTransactionsSupported() && transaction;
    FailOverOperation operation(connection, clApply,
                                connection->IsFailOverAllowed() &&
                                    (!FAutoCommit || connection->IsMultipleTransactionsSupported()));
    // What a handler freed of what the apply works through: the apply stops, failed.
    const auto checkKept = [&] {
        if (connectionKept.Gone())
            DatabaseError(ConnectionFreed);
        if (transactionKept.Gone())
            DatabaseError(TransactionFreed);
    };
    // Whether this apply began the transaction: a failover that restarts it gives it back to the
    // retry as it was, and a start by the retry is this apply's too. What each change's statements
    // ran in settles the change when that transaction ends: nothing is marked pending or final here.
    bool started = false;
    // A transaction begun here is not left open with half the changes: it goes, and the changes it
    // carried are pending again. So does, under auto-commit, one that no caller began (Open's, begun
    // implicitly): a whole apply commits it (retaining), and no one else ends it, so what a failed
    // apply sent in it would wait there for any later commit, also after the changes were
    // cancelled. It is rolled back retaining, as the connection's apply rolls back the transactions
    // it did not begin: the cursors stay open. Ending it before the apply instead would commit
    // whatever else it held even when the apply fails. But another writer's uncommitted post that
    // the transaction held when the apply began is that writer's, and a rollback would take it back
    // unseen: while the transaction still holds it, it is left, like a caller's, to whoever ends
    // it, and its end settles what this apply sent. A post that a handler makes during the apply ran
    // inside the apply's statements and goes with them: keeping it would keep them too.
    const bool endsOpensTransaction = multiple && FAutoCommit;
    const bool heldOthers = multiple && transaction->Active() && transaction->UnCommitedStatementCount() > 0;
    const uint64_t endsBefore = multiple ? transaction->StartsEnded() : 0;
    const auto rollBack = [&] {
        if (transactionKept.Gone() || !transaction->Active())
            return;
        try {
            if (started)
                transaction->Rollback();
            else if (endsOpensTransaction && !transaction->ExplicitlyStarted() &&
                     !(heldOthers && transaction->StartsEnded() == endsBefore))
                transaction->RollbackRetaining();
        } catch (...) {
            // The failure that led here is the one the caller needs to see; the refusal went to the
            // connection's error handler, and what a transaction still running holds, its end settles.
        }
    };
    for (;;) {
        try {
            const bool autoCommit = FAutoCommit;
            if (multiple) {
                if (!transaction->Active()) {
                    transaction->StartTransaction();
                    started = true;
                }
                FAutoCommit = false;
            }
            if (TDADataSetUpdater* updater = FindUpdater(*this))
                updater->DiscardBatch();
            try {
                TMemDataSet::ApplyUpdates();
            } catch (...) {
                if (!alive.Gone())
                    FAutoCommit = autoCommit;
                throw;
            }
            if (!alive.Gone())
                FAutoCommit = autoCommit;
            checkKept();
            if (alive.Gone()) {
                if (multiple && autoCommit && transaction->Active()) {
                    if (started)
                        transaction->Commit();
                    else
                        transaction->CommitRetaining();
                }
                return;
            }
            // A rollback in the middle (a handler's) took back what was sent before it: the apply
            // did not save everything it sent.
            if (FMemData && FMemData->TakenBackDuringApply())
                DatabaseError(TransactionRolledBack);
            // Committed, the transaction would save what the records no longer show.
            if (FMemData && FMemData->CancelledDuringApply())
                DatabaseError(ChangeCancelled);
            if (multiple && FAutoCommit) {
                if (started)
                    transaction->Commit();
                else
                    transaction->CommitRetaining();
            }
            return;
        } catch (const EFailOver& failOver) {
            if (failOver.FConnLostCause != clApply)
                throw;
            // The restore's handlers may raise or free: what the apply began is rolled back. Lost
            // again in the restore, the apply fails with the loss: the restore did not end.
            bool lost = true;
            try {
                checkKept();
                connection->RestoreTransactionsAfterFailover();
                lost = alive.Gone() || !connection->LossRecoverableBy({this}, {started ? transaction : nullptr});
            } catch (const EFailOver&) {
            } catch (...) {
                rollBack();
                throw;
            }
            if (lost) {
                rollBack();
                DatabaseError(TransactionLost);
            }
        } catch (...) {
            rollBack();
            throw;
        }
    }
}

bool TCustomDADataSet::SettleUpdates() { return FMemData && FMemData->SettleCarriers(); }

void TCustomDADataSet::ShowSettled()
{
    // An apply under way shows its records when it ends.
    if (!Active() || State() != dsBrowse || FInCacheProcessing)
        return;
    try {
        Resync(0);
    } catch (...) {
        // A transaction's end is reported by whoever ended it; showing the records again is extra.
    }
}

void TCustomDADataSet::SetUpdateObject(TCustomDAUpdateSQL* Value)
{
    if (Value)
        for (TStatementType type : {stUpdate, stInsert, stDelete, stRefresh})
            Value->CheckUpdateComponent(Value->UpdateObject(type), this);
    if (Value == FUpdateObject)
        return;
    if (FUpdateObject && FUpdateObject->DataSet() == this) {
        FUpdateObject->RemoveFreeNotification(this);
        FUpdateObject->SetDataSet(nullptr);
    }
    FUpdateObject = Value;
    if (Value) {
        if (TCustomDADataSet* other = Value->DataSet(); other && other != this)
            other->SetUpdateObject(nullptr);
        Value->SetDataSet(this);
        Value->FreeNotification(this);
    }
}

// ---- editing hooks ------------------------------------------------------------------------------

void TCustomDADataSet::BeginRecordUse(bool Hold, const std::function<void()>& Step)
{
    // An edit that ended without a post or cancel still holds its use: no second one.
    const bool take = Hold && !m_recordUse;
    if (take)
        BeginConnection(true);
    const Lifeline alive(*this);
    try {
        Step();
    } catch (...) {
        // A handler of the step's statement that freed this dataset took its uses with it.
        if (take && !alive.Gone())
            EndConnection();
        throw;
    }
    m_recordUse = m_recordUse || take;
}

void TCustomDADataSet::EndRecordUse()
{
    if (std::exchange(m_recordUse, false))
        EndConnection();
}

void TCustomDADataSet::BeginRecordEdit()
{
    // A handler of a change being sent (a delete's statement, an edit's refresh or lock) that begins
    // an edit: the change goes on with the record as it began, and would end the edit aborted, or
    // leave it behind on a record the table no longer holds.
    CheckNoChangeSent(ChangeBeingSent);
    // A handler of this dataset's apply: refused before the updater prepares the edit (its lock).
    CheckNoEditWhileWalked();
    // A post cut short was of a record whose edit ended (a close ends it with the store).
    FPostCutShort.reset();
    TDADataSetUpdater* updater = FindUpdater(*this);
    BeginRecordUse(updater && updater->HoldConnectionOnEdit(), [&] {
        if (updater)
            updater->PrepareEdit();
        TMemDataSet::BeginRecordEdit();
    });
}

void TCustomDADataSet::BeginRecordInsert()
{
    FPostCutShort.reset();
    TDADataSetUpdater* updater = FindUpdater(*this);
    BeginRecordUse(updater && updater->HoldConnectionOnInsert(), [&] {
        if (updater)
            updater->PrepareAppend();
        TMemDataSet::BeginRecordInsert();
    });
}

void TCustomDADataSet::CheckRecordAdd() const
{
    TMemDataSet::CheckRecordAdd();
    // A handler of a change being sent that adds a record once the change's statement ran, the
    // dataset still on the record being sent (a delete's AfterUpdateExecute, or its update object
    // command's AfterExecute, that inserts): the change would end aborted on the state the add
    // began, with its statement final in the table. Refused with the error an edit gets, though an
    // edit is refused during the whole send and an add only from the statement on; the change ends
    // as one whose handler raised after its statement. Before the statement, an add (cancelled, to
    // go on with the change) stays the handler's and does not count: the record is marked as the
    // statement left it (FSendingMark). A handler that left that record since (a close, an open and
    // an append) adds to another.
    if (FSentChangeRan && StillOn(FSendingMark))
        CheckNoChangeSent(ChangeBeingSent, true);
}

void TCustomDADataSet::CancelRecordEdit()
{
    TDADataSetUpdater* updater = FindUpdater(*this);
    // The unlock's rollback may be reported to a handler that frees this dataset: the record's use
    // is still held then, and goes with the dataset's close.
    const Lifeline alive(*this);
    std::exception_ptr failed;
    try {
        if (updater)
            updater->CancelEdit();
    } catch (...) {
        if (alive.Gone())
            throw;
        failed = std::current_exception();  // the store's cancel runs whatever the unlock does
    }
    if (alive.Gone())
        return;
    // What a post cut short ran is its transaction's to settle: the cancelled record is not posted.
    FPostCutShort.reset();
    EndConnectionAfter(std::exchange(m_recordUse, false), [this] {
        if (Active())  // closed by a handler of the unlock: the record's edit went with the store
            TMemDataSet::CancelRecordEdit();
    });
    if (failed)
        std::rethrow_exception(failed);
}

void TCustomDADataSet::PostRecordEdit()
{
    // A post that fails leaves the record in edit: its use stays for the cancel or a later post.
    TMemDataSet::PostRecordEdit();
    RemovePostedRecordOffMaster();
    EndRecordUse();
}

void TCustomDADataSet::CheckNoChangeSent(const core::Char* Refusal, bool OnceRan) const
{
    if (FSendingChange > 0 && (!OnceRan || FSentChangeRan))
        DatabaseError(Refusal);
}

void TCustomDADataSet::Cancel()
{
    // The record being sent keeps its edit until its post writes it: a handler's cancel after its
    // statement ran would end the post aborted. Nothing to end in browse.
    if (State() == dsEdit || State() == dsInsert)
        CheckNoChangeSent(EditEndWhileChangeSent, true);
    TMemDataSet::Cancel();
}

void TCustomDADataSet::RunRecordChange(const std::function<void()>& Change)
{
    // A handler of the change being sent that posts, deletes or adds a record of this dataset: the
    // record being sent is still in its edit, and its post would write it a second time.
    CheckNoChangeSent(ChangeBeingSent);
    // Outside cached updates nothing else remembers that the record was written: left in insert (or
    // a deleted record kept), the application's usual answer, a second post or delete, would write
    // it again, or stand for a row the table lost. So a failure that came after the change's
    // statements ran is kept in a slot of this call's while the call ends as one that succeeded, and
    // raised after it. Kept in a frame of its own, as a handler may free the dataset.
    std::exception_ptr failure;
    std::exception_ptr* const outer = std::exchange(FChangeFailure, &failure);
    {
        const Lifeline alive(*this);
        try {
            Change();
        } catch (...) {
            if (!alive.Gone())
                FChangeFailure = outer;
            throw;
        }
        if (!alive.Gone())
            FChangeFailure = outer;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TCustomDADataSet::DeleteCurrentRecord()
{
    // Deleting the record being edited ends its edit.
    TMemDataSet::DeleteCurrentRecord();
    FPostCutShort.reset();
    EndRecordUse();
}

} // namespace data

namespace data {

// ---- the connection's cached updates ------------------------------------------------------------

void TCustomDAConnection::ApplyUpdates()
{
    ApplyUpdates(DataSetsOf<TCustomDADataSet>());
}

void TCustomDAConnection::ApplyUpdates(const std::vector<TCustomDADataSet*>& DataSets)
{
    struct Listed {
        TDATransaction* Transaction;
        std::shared_ptr<ComponentWatch> Kept;
        // The start the apply made (its serial; 0: none).
        uint64_t Own = 0;
        // The start the caller's running transaction had when listed, or that the retry made again
        // for the caller (its serial).
        uint64_t Callers = 0;
        // The caller's start that the retry's loss ended (its serial; 0: none): the retry begins it
        // again as the caller's.
        uint64_t CallersLost = 0;
        // The apply ends the start it made, and one its statements began implicitly (a handler had
        // ended the transaction); it leaves the caller's running, and one a handler began.
        bool Owned() const
        {
            const uint64_t start = Transaction->StartSerial();
            return (Own != 0 && start == Own) || (start != Callers && !Transaction->ExplicitlyStarted());
        }
    };
    std::vector<Listed> transactions;
    std::vector<TCustomDADataSet*> applied;
    std::vector<size_t> updatedIn;  // each applied dataset's listed transaction
    for (TCustomDADataSet* dataSet : DataSets) {
        if (dataSet->Connection() != this)
            DatabaseError(core::Format(u"Cannot update, %s is not owned by %s", {dataSet->Name(), Name()}));
        if (!dataSet->Active() || !dataSet->CachedUpdates())
            continue;
        dataSet->CheckCacheNotWalked();  // before any listed transaction starts or ends
        if (dataSet->FMemData)
            dataSet->FMemData->CheckNonePartlyCommitted();
        TDATransaction* transaction = dataSet->UsedUpdateTransaction();
        if (!transaction)
            throw core::Exception(u"Transaction not assigned");
        const auto found = std::find_if(transactions.begin(), transactions.end(),
                                        [&](const Listed& listed) { return listed.Transaction == transaction; });
        updatedIn.push_back(size_t(found - transactions.begin()));
        if (found == transactions.end())
            transactions.push_back(
                {transaction, std::make_shared<ComponentWatch>(transaction), 0, transaction->StartSerial()});
        applied.push_back(dataSet);
    }
    // A handler may free any of the datasets, the one being applied or another: a freed one is passed
    // over from then on, and the others go on as if it had not been listed.
    struct Lifelines {
        std::vector<std::unique_ptr<TCustomDADataSet::Lifeline>> items;
        ~Lifelines()
        {
            while (!items.empty())  // innermost first: a dataset listed twice holds two
                items.pop_back();
        }
    } lifelines;
    for (TCustomDADataSet* dataSet : applied)
        lifelines.items.push_back(std::make_unique<TCustomDADataSet::Lifeline>(*dataSet));
    const auto alive = [&] {
        std::vector<TCustomDADataSet*> found;
        for (size_t i = 0; i < applied.size(); ++i)
            if (!lifelines.items[i]->Gone())
                found.push_back(applied[i]);
        return found;
    };
    // A handler may free this connection too (its internal transaction with it): the apply then stops,
    // failed, touching nothing of it again.
    const ComponentWatch connectionKept(this);
    const auto transactionGone = [&] {
        return std::any_of(transactions.begin(), transactions.end(),
                           [](const Listed& each) { return each.Kept->Gone(); });
    };
    // A handler freed this connection or a listed transaction: the apply stops, failed (see
    // TransactionFreed).
    const auto checkKept = [&] {
        if (connectionKept.Gone())
            DatabaseError(ConnectionFreed);
        if (transactionGone())
            DatabaseError(TransactionFreed);
    };
    // What the listed stores had taken back when a pass began: a rollback in the middle of the pass (a
    // handler's) that takes back what any of them sent, before or after its own apply, fails the apply
    // as the dataset's own apply fails for its own changes; a commit would not hold them, and nothing
    // would send them again. A store a handler replaced took its changes with it.
    std::vector<std::pair<const TMemData*, uint64_t>> takenBack(applied.size());
    const auto noteTakenBack = [&] {
        for (size_t i = 0; i < applied.size(); ++i)
            if (const TMemData* store = lifelines.items[i]->Gone() ? nullptr : applied[i]->FMemData)
                takenBack[i] = {store, store->ChangesTakenBack()};
    };
    const auto checkTakenBack = [&] {
        for (size_t i = 0; i < applied.size(); ++i)
            if (!lifelines.items[i]->Gone() && takenBack[i].first && applied[i]->FMemData == takenBack[i].first &&
                takenBack[i].first->ChangesTakenBack() != takenBack[i].second)
                DatabaseError(TransactionRolledBack);
    };
    const bool multiple = IsMultipleTransactionsSupported();
    HandlerDoor door;
    door.Keep(this, ConnectionFreed);
    for (const Listed& listed : transactions)
        door.Keep(listed.Transaction, TransactionFreed);
    bool commits = false;
    {
        // The transactions' ends settle what each pass sent: a retry sends what the lost connection
        // took, a failure leaves pending what the rollback took.
        FailOverOperation operation(this, clConnectionApply, IsFailOverAllowed());
        const auto rollBack = [&] {
            for (const Listed& listed : transactions) {
                if (listed.Kept->Gone() || !listed.Transaction->Active())
                    continue;
                try {
                    if (!multiple || listed.Owned())
                        listed.Transaction->Rollback();
                    else
                        listed.Transaction->RollbackRetaining();
                } catch (...) {
                    // The first failure is the one the caller needs to see.
                }
            }
        };
        // Begins a listed transaction that does not run: again as the caller's when the retry's loss
        // ended the caller's start, otherwise as the apply's own (never begun, ended by a handler, or
        // the apply's own start lost). Before each dataset's apply too: a later start's handler may
        // have ended an earlier one, which the dataset's apply would begin and leave running.
        const auto begin = [&](Listed& listed) {
            checkKept();
            TDATransaction& transaction = *listed.Transaction;
            if (transaction.Active())
                return;
            const bool callers = listed.CallersLost != 0 && transaction.StartSerial() == listed.CallersLost;
            // Whoever's it is from the moment it runs, before its handlers: one that raises leaves it
            // to the apply's rollback. A start that did not run leaves the number to a later one.
            uint64_t& start = callers ? listed.Callers : listed.Own;
            const uint64_t before = start;
            start = transaction.StartSerial() + 1;
            try {
                if (callers)
                    transaction.RestartAfterLoss();
                else
                    transaction.StartTransaction();
            } catch (...) {
                if (!listed.Kept->Gone() && transaction.StartSerial() != start)
                    start = before;
                throw;
            }
            if (callers)
                listed.CallersLost = 0;
        };
        for (;;) {
            try {
                for (Listed& listed : transactions)
                    begin(listed);
                checkKept();
                noteTakenBack();
                for (size_t i = 0; i < applied.size(); ++i) {
                    TCustomDADataSet* dataSet = applied[i];
                    const TCustomDADataSet::Lifeline& listed = *lifelines.items[i];
                    if (listed.Gone())
                        continue;
                    begin(transactions[updatedIn[i]]);
                    if (listed.Gone())
                        continue;
                    const bool autoCommit = dataSet->AutoCommit();
                    dataSet->SetAutoCommit(false);
                    try {
                        dataSet->ApplyUpdates();
                    } catch (...) {
                        if (!listed.Gone())
                            dataSet->SetAutoCommit(autoCommit);
                        throw;
                    }
                    if (!listed.Gone())
                        dataSet->SetAutoCommit(autoCommit);
                    checkKept();
                    checkTakenBack();
                }
                commits = AutoCommit();
                if (commits) {
                    for (const Listed& listed : transactions) {
                        checkKept();
                        // A handler ended it: its commit made what it carried final (its rollback,
                        // had it taken back a listed change, failed the pass above).
                        if (!listed.Transaction->Active())
                            continue;
                        if (!multiple || listed.Owned())
                            listed.Transaction->Commit();
                        else
                            listed.Transaction->CommitRetaining();
                    }
                    checkTakenBack();
                }
                break;
            } catch (const EFailOver&) {
                if (connectionKept.Gone() || transactionGone()) {
                    rollBack();
                    checkKept();  // raises
                }
                // A retry sends again whole a transaction the apply began, but for what a dataset
                // that a handler freed had sent in it: that went with the connection for good. What
                // the changes' handlers wrote in it they write again as the retry sends the changes
                // again; work a handler does once only is its own to keep out of the apply's start.
                // The loss ends every start it finds running; a caller's start that an earlier loss
                // ended, not yet begun again, stays to be begun as the caller's.
                bool lost = false;
                std::vector<TDATransaction*> startedHere;
                for (Listed& listed : transactions) {
                    TDATransaction& transaction = *listed.Transaction;
                    if (transaction.LostRunning())
                        listed.CallersLost = listed.Owned() ? 0 : transaction.StartSerial();
                    if (listed.Owned()) {
                        startedHere.push_back(&transaction);
                        lost = lost || transaction.LossForgotChanges();
                    }
                }
                // The restore's handlers may raise or free: what the apply began is rolled back. Lost
                // again in the restore, the apply fails with the loss: the restore did not end.
                try {
                    RestoreTransactionsAfterFailover();
                    checkKept();
                    // Restored, a caller's start runs on as it did.
                    for (Listed& listed : transactions)
                        if (listed.Transaction->Active())
                            listed.CallersLost = 0;
                    lost = lost || !LossRecoverableBy(alive(), startedHere);
                } catch (const EFailOver&) {
                    lost = true;
                } catch (...) {
                    rollBack();
                    checkKept();
                    throw;
                }
                if (lost) {
                    rollBack();
                    DatabaseError(TransactionLost);
                }
            } catch (...) {
                rollBack();
                // What failed once a handler freed this connection (a statement with no connection
                // left to run on, for one) failed for that.
                checkKept();
                throw;
            }
        }
    }
    // Left running (the connection's AutoCommit off), the transactions settle what they carry when
    // they end, as after a dataset's own apply: committed to the cache now, a later rollback would
    // leave nothing pending of what it took back.
    if (!commits)
        return;
    for (size_t i = 0; i < applied.size(); ++i)
        if (!lifelines.items[i]->Gone())
            applied[i]->CommitUpdates();
}

bool TCustomDAConnection::LossRecoverableBy(const std::vector<TCustomDADataSet*>& DataSets,
                                            const std::vector<TDATransaction*>& StartedHere) const
{
    std::vector<const TData*> stores;
    for (TCustomDADataSet* dataSet : DataSets)
        stores.push_back(dataSet->FData.get());
    for (TDATransaction* transaction : FTransactions)
        if (std::find(StartedHere.begin(), StartedHere.end(), transaction) == StartedHere.end() &&
            !transaction->LossRecoverableBy(stores))
            return false;
    return true;
}

bool TCustomDADataSet::SettleUnseenEnds()
{
    // The common path: no change of this store waits for a transaction's end.
    if (!FMemData || !FMemData->HeldByOpenTransaction(false))
        return true;
    TCustomDAConnection* connection = UsedConnection();
    if (!connection)
        return true;
    // A settle's handler may free a transaction, the connection, or this dataset (the walk ends).
    Lifeline alive(*this);
    connection->EachTransaction([&alive](TDATransaction& Transaction) {
        Transaction.SettleUnseenEnd();
        return !alive.Gone();
    });
    return !alive.Gone();
}

void TCustomDAConnection::SettleUpdates(std::vector<TCustomDADataSet*>& Changed)
{
    for (TCustomDADataSet* dataSet : DataSetsOf<TCustomDADataSet>())
        if (dataSet->SettleUpdates())
            Changed.push_back(dataSet);
}

} // namespace data
