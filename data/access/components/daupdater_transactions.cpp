// The transactions the updater's statements run in: one of a road's own that must run whole, the one
// a server opens for a statement, and the start that carries a change of the cache, also one that a
// record handler wrote itself.
#include "data/access/components/daupdater.h"

#include "data/access/components/accessutils.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater_impl.h"
#include "data/storage/memdata.h"

#include <memory>

namespace data {

TDATransaction* detail::TransactionOf(core::Component* UpdateQuery)
{
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(UpdateQuery))
        return TDBAccessUtils::UsedTransaction(dataSet);
    if (auto* sql = dynamic_cast<TCustomDASQL*>(UpdateQuery))
        return TDBAccessUtils::UsedTransaction(sql);
    return nullptr;
}

TDATransaction* TDADataSetUpdater::AloneUnderAutoCommit() const
{
    TDATransaction* transaction = detail::TransactionOf(FUpdateQuery);
    const TCustomDAConnection* connection = FDADataSet->UsedConnection();
    if (!transaction || !connection || transaction->Active() || !connection->AutoCommit() || !FDADataSet->AutoCommit())
        return nullptr;
    // Work a server without multiple transactions holds already is a transaction the statements
    // join: one of their own started over it would commit that work with them.
    if (!connection->IsMultipleTransactionsSupported())
        connection->DetectInTransaction(true);
    return transaction->Active() ? nullptr : transaction;
}

TUpdateCarrierRef TDADataSetUpdater::StatementCarrier() const
{
    return StatementCarrier(detail::TransactionOf(FUpdateQuery));
}

TUpdateCarrierRef TDADataSetUpdater::StatementCarrier(TDATransaction* Transaction) const
{
    if (!Transaction)
        return nullptr;
    // A server without multiple transactions opens one for a statement run without auto-commit:
    // the connection takes it as its own, whose end then settles the change. Taken for alone
    // under auto-commit, the change would be final while the server may still roll it back.
    if (TCustomDAConnection* connection = FDADataSet->UsedConnection();
        connection && !Transaction->Active() && !(connection->AutoCommit() && FDADataSet->AutoCommit()))
        connection->DetectInTransaction(true);
    return Transaction->UpdateCarrier();
}

bool TDADataSetUpdater::TakeServerTransaction(TDATransaction& Transaction) const
{
    TCustomDAConnection* connection = FDADataSet->UsedConnection();
    if (!connection || Transaction.Active() || connection->IsMultipleTransactionsSupported() ||
        (connection->AutoCommit() && FDADataSet->AutoCommit()))
        return false;
    connection->DetectInTransaction(true);
    return Transaction.Active();
}

namespace {

// The update transaction before a handler's run. Watched: the handler may free it, and another
// may take its place at the same address.
class UpdateTransactionMark : public TDataSetUpdater::THandlerMark {
public:
    explicit UpdateTransactionMark(TDATransaction& Transaction)
        : transaction(Transaction), kept(&Transaction), running(Transaction.Active()), starts(Transaction.Starts()),
          ended(Transaction.StartsEnded()), uncommitted(Transaction.UnCommitedStatementCount())
    {
    }

    TDATransaction& transaction;
    const ComponentWatch kept;
    const bool running;
    const uint64_t starts;
    const uint64_t ended;
    const int32_t uncommitted;
};

} // namespace

std::unique_ptr<TDataSetUpdater::THandlerMark> TDADataSetUpdater::MarkBeforeHandler()
{
    // The handler writes through a component of its own, which runs where the apply's statements run
    // unless the application gave it another transaction or connection: the update transaction is
    // where its work can wait for the caller's end.
    TDATransaction* transaction = FDADataSet->UsedUpdateTransaction();
    if (!transaction || !FDataSetServiceDA->ApplyingCachedUpdates())
        return nullptr;
    // A transaction the server opened before the run is taken now: found only after the run, it
    // would pass for one the run opened.
    TakeServerTransaction(*transaction);
    return std::make_unique<UpdateTransactionMark>(*transaction);
}

void TDADataSetUpdater::NoteAppliedByHandler(const THandlerMark* Mark)
{
    auto* changes = dynamic_cast<TMemData*>(FDADataSet->Data());
    TCustomDAConnection* connection = FDADataSet->UsedConnection();
    if (!changes || !FDataSetServiceDA->ApplyingCachedUpdates())
        return;
    // The answer vouches for the whole change: statements of it cut short before the handler was
    // told leave no half to refuse. What ran stays where it ran, with the handler's own write.
    changes->NoteAnsweredApplied();
    const auto* before = dynamic_cast<const UpdateTransactionMark*>(Mark);
    if (!connection || !before || before->kept.Gone())
        return;
    TDATransaction& transaction = before->transaction;
    // One the server opened for the handler's statement holds the run's work (one it held before the
    // run, the mark took already).
    const bool openedByRun = TakeServerTransaction(transaction);
    // What the handler wrote and no running transaction of the update holds was committed as it ran
    // (auto-commit), or went through a connection or transaction of the application's: the answer is
    // final, as an auto-committed statement of the updater's is, unless a statement of the change ran
    // in a transaction still open (NoteAnsweredFinal).
    // Taken only from a transaction that runs: the carrier of one that ended unseen would settle
    // that end first, and show the records again, inside the handler's answer.
    if (!transaction.Active()) {
        changes->NoteAnsweredFinal();
        return;
    }
    // The start the mark saw goes on: work counted since is the run's. A start begun during the run
    // (the handler's commit and a new start, a use that began one) holds only the run's work.
    const bool sameStart = before->running && transaction.Starts() == before->starts &&
                           transaction.StartsEnded() == before->ended;
    const int32_t counted = transaction.UnCommitedStatementCount();
    if (openedByRun || counted > (sameStart ? before->uncommitted : 0))
        changes->NoteSent(transaction.UpdateCarrier());
    else
        changes->NoteAnsweredFinal();
}

bool TDADataSetUpdater::StartOwnedTransaction(TDATransaction& Transaction)
{
    if (Transaction.Active())
        return false;
    const ComponentWatch kept(&Transaction);
    // Nobody else ends a transaction this road began: a start that fails takes it back. A stop of
    // the rollback (a handler freed the dataset) goes on, with the start's failure if it has none.
    const auto undo = [&](std::exception_ptr Failure) {
        if (kept.Gone() || !Transaction.Active())
            return;
        try {
            try {
                Transaction.Rollback();
            } catch (const EDataSetFreedInApply&) {
                throw;
            } catch (...) {
                // A refused rollback leaves it to nobody: it ends as a forced close ends one refused,
                // by a rollback whatever its default action: a commit would keep what the failed
                // start's handler wrote.
                if (!kept.Gone() && Transaction.Active())
                    Transaction.CloseTransactionBy(taRollback, true);
            }
        } catch (const EDataSetFreedInApply& freed) {
            if (Failure)
                throw EDataSetFreedInApply{freed.Cause ? freed.Cause : Failure};
        } catch (...) {
            // What the start's handler raised is what the caller hears.
        }
    };
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    const uint64_t starts = Transaction.Starts();
    try {
        detail::StopIfFreed(*FDADataSet, [&] { Transaction.StartTransaction(); });
    } catch (const EDataSetFreedInApply&) {
        undo(nullptr);
        throw;
    } catch (...) {
        undo(std::current_exception());
        if (alive.Gone())
            throw EDataSetFreedInApply{std::current_exception()};
        throw;
    }
    // A start handler that ended it would leave the road's statements alone under auto-commit, each
    // final as it runs, holding nothing: the road is refused. One that started another is no start of
    // the road's, whose end would take back the handler's work: refused too.
    if (kept.Gone() || !Transaction.Active())
        throw core::Exception(u"Can't perform operation on inactive transaction");
    if (Transaction.Starts() != starts + 1)
        throw core::Exception(u"The transaction was started again by a handler of its start");
    return true;
}

} // namespace data
