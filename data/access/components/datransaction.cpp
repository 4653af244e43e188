// The transaction component, its use counting and failover, and the library's data source.
#include "data/access/components/datransaction.h"

#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/sqlmonitor.h"
#include "data/access/provider/unseenend.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memdata.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace data {

namespace {

// A handler freed what a start, commit or rollback of the transaction works through.
const Char* const TransactionFreed = u"The transaction was freed during its start or end";
const Char* const ConnectionFreed = u"A connection of the transaction was freed during its start or end";
// A close handler of the commit's readers ended the transaction before the commit reached it.
const Char* const EndedInCommit = u"The transaction was ended during its commit";

// The member connections' commands, copied: a disconnect may change the connection's list.
std::vector<IDAConnectionSQL*> CommandsOf(const TCustomDAConnection& Connection)
{
    std::vector<IDAConnectionSQL*> commands;
    for (int i = 0; i < Connection.SQLCount(); ++i)
        commands.push_back(Connection.SQLs(i));
    return commands;
}

// A start the provider no longer holds though it was not ended here ended out of sight: final where
// the provider can tell it was committed, otherwise taken as lost and sent again (most servers tell
// at most whether a transaction runs, which a commit and a rollback leave alike). A transaction begun
// by a statement (BEGIN through ExecSQL) has no start here at all: what an apply under auto-commit
// sends in it is final, and a ROLLBACK run after it loses it. Taking it as the connection's own, as
// one a server opens for a statement without auto-commit is taken, would let the auto-commit roads
// commit the caller's transaction behind its back; the caller that began it has to end it.
bool EndedUnseenCommitted(const TCRTransaction* Transaction)
{
    const auto* witness = dynamic_cast<const IUnseenTransactionEnd*>(Transaction);
    return witness && witness->EndedUnseenCommitted();
}

// Runs Report, the monitor's report before an end, in Door, which holds what the end works through:
// a handler that frees any of it stops the end, but one that frees only what an outer road holds (the
// statement whose use ends) does not change the end; that road stops once the end is done. A handler
// that raises stops the end whatever it freed: its error reaches the caller as when it frees nothing.
// A start's report lets every stop through instead: a start that the road under way no longer wants is
// not made. EndTransaction holds its door over the users' disconnect too, so it keeps a door of its own.
template <class Report> void ReportBeforeEnd(const HandlerDoor& Door, Report&& report)
{
    try {
        report();
    } catch (const EDataSetFreedInApply& freed) {
        if (freed.Cause || Door.Gone() || !Door.RoadGone())
            throw;
    } catch (const core::Exception& error) {
        if (Door.Gone() || !Door.RoadGone() || !Door.IsRoadStop(error))
            throw;
    }
}

} // namespace

// ---- construction -------------------------------------------------------------------------------

TDATransaction::TDATransaction(core::Component* Owner) : core::Component(Owner)
{
    FDesignCreate = Owner && Owner->HasState(core::csDesigning);
}

TDATransaction::~TDATransaction()
{
    ListenerWalk::OwnerDestroyed(m_lifelines);
    BeforeDestruction();
    try {
        CloseTransaction(true);
    } catch (...) {
        // Going away: nothing is left to report to.
    }
    // Ended but still prepared (freed in the middle of a close, by a handler of its rollback): the
    // members' uses go with it.
    try {
        UnPrepareTransaction();
    } catch (...) {
    }
    // A start nobody ended goes with the object: what it carried is to be sent again, unless it
    // ended out of sight committed.
    EndStarts(EndedUnseenCommitted(FITransaction));
    ShowSettled();
    ClearRefs();
    FreeITransaction();
    if (!FShareTransaction)
        Monitor().ObjectDestroyed(this);
}

void TDATransaction::Loaded()
{
    core::Component::Loaded();
    FDesignCreate = false;
}

void TDATransaction::Notification(core::Component* AComponent, core::Operation Operation)
{
    // The connection may be half destroyed: compare the address only.
    if (Operation == core::opRemove && FDefaultConnection &&
        AComponent == static_cast<core::Component*>(FDefaultConnection)) {
        FDefaultConnection = nullptr;
        FConnections.erase(std::remove_if(FConnections.begin(), FConnections.end(),
                                          [&](TCustomDAConnection* c) { return static_cast<core::Component*>(c) == AComponent; }),
                           FConnections.end());
    }
    core::Component::Notification(AComponent, Operation);
}

void TDATransaction::ClearRefs()
{
    // Through their setters, so that a provider's class that keeps more of the transaction hears it.
    auto clear = [this](auto* user) {
        if (user->GetTransaction() == this)
            user->SetTransaction(nullptr);
    };
    for (TCustomDAConnection* connection : FConnections) {
        for (TCustomDADataSet* dataSet : connection->DataSetsOf<TCustomDADataSet>())
            clear(dataSet);
        for (TDAMetaData* metaData : connection->DataSetsOf<TDAMetaData>())
            clear(metaData);
        for (IDAConnectionSQL* command : CommandsOf(*connection))
            clear(command);
    }
    while (!FConnections.empty())
        DoRemoveConnection(FConnections.back());
}

// ---- provider transaction -----------------------------------------------------------------------

TCRTransactionClass TDATransaction::GetITransactionClass() const
{
    if (FTransactionType == ttMTS)
        return NewOf<TMTSTransaction, TCRTransaction>;
    CORE_ASSERT(false, u"Must be overrided");
}

const TCustomDASQLMonitorClass& TDATransaction::SQLMonitorClass() const
{
    if (FShareTransaction && FDefaultConnection)
        return FDefaultConnection->SQLMonitorClass();
    CORE_ASSERT(false, u"Must be overrided");
}

const TCustomDASQLMonitorClass& TDATransaction::Monitor() const
{
    // Once destruction has begun a derived class's override is out of reach: the class found last
    // is kept for then.
    if (!HasState(core::csDestroying))
        m_monitor = &SQLMonitorClass();
    return m_monitor ? *m_monitor : TCustomDASQLMonitor::Class();
}

void TDATransaction::CreateITransaction() { SetITransaction(GetITransactionClass()().release()); }

void TDATransaction::FreeITransaction()
{
    if (!FShareTransaction)
        delete FITransaction;
    FITransaction = nullptr;
}

void TDATransaction::CheckITransaction()
{
    if (FShareTransaction) {
        CORE_ASSERT(FDefaultConnection != nullptr, u"");
        TCRConnection* connection = FDefaultConnection->GetIConnection();
        CORE_ASSERT(connection != nullptr, u"");
        if (FITransaction != connection->GetInternalTransaction())
            SetITransaction(connection->GetInternalTransaction());
        return;
    }
    // A provider transaction of the other kind is replaced.
    const bool mts = dynamic_cast<TMTSTransaction*>(FITransaction) != nullptr;
    if (FITransaction && mts == (FTransactionType == ttMTS))
        return;
    FreeITransaction();
    CreateITransaction();
}

void TDATransaction::SetITransaction(TCRTransaction* Value)
{
    if (FITransaction && FITransaction != Value)
        FreeITransaction();
    FITransaction = Value;
    if (Value) {
        Value->SetProp(PropIsolationLevel, core::Variant(int32_t(FIsolationLevel)));
        Value->SetProp(PropReadOnly, core::Variant(FReadOnly));
        Value->OnError = [this](const core::Exception& E, bool& Fail) {
            // Only the layer's own errors carry what the handler needs.
            if (auto* error = dynamic_cast<const EDAError*>(&E))
                DoError(*error, Fail);
        };
        Value->SetComponent(this);
    }
}

bool TDATransaction::GetInTransaction(bool) const { return FITransaction && FITransaction->GetInTransaction(); }

TCustomDAConnection* TDATransaction::UsedConnection() const
{
    if (FDefaultConnection)
        return FDefaultConnection;
    return FConnections.empty() ? nullptr : FConnections.front();
}

// ---- preparation --------------------------------------------------------------------------------

void TDATransaction::PrepareTransaction(bool CheckOnly)
{
    for (TCustomDAConnection* connection : FConnections)
        if ((CheckOnly || !connection->Options().DisconnectedMode()) && !connection->Connected())
            throw core::Exception(u"One of the connections in the transaction is not active");
    if (!CheckOnly) {
        // A handler of a member's connect may free a member, or this transaction with the connection
        // that owns it: the uses taken are let go on the members left, touching nothing that went.
        std::vector<std::pair<TCustomDAConnection*, std::unique_ptr<ComponentWatch>>> members;
        for (TCustomDAConnection* connection : FConnections)
            if (connection->Options().DisconnectedMode())
                members.emplace_back(connection, std::make_unique<ComponentWatch>(connection));
        const Lifeline alive(*this);
        // A member's disconnect that fails leaves the later members' uses to be given back all the
        // same, and the failure that brought the release is what the caller hears.
        const auto release = [&members](size_t Count) {
            for (size_t j = 0; j < Count; ++j) {
                const auto& [connected, watch] = members[j];
                if (watch->Gone() || !connected->Options().DisconnectedMode() || !connected->Connected())
                    continue;
                try {
                    connected->InternalDisconnect();
                } catch (...) {
                    // A road's stop too: the connect's failure is raised next, and that road's
                    // frames check what went as they catch it.
                }
            }
        };
        for (size_t i = 0; i < members.size(); ++i) {
            if (members[i].second->Gone())
                continue;
            try {
                members[i].first->InternalConnect();
            } catch (...) {
                // A failed connect gave back its own use.
                release(i);
                throw;
            }
        }
        if (alive.Gone()) {
            release(members.size());
            DatabaseError(TransactionFreed);
        }
    }
    CheckITransaction();
    FDisconnectedMode = true;
    for (TCustomDAConnection* connection : FConnections) {
        FITransaction->AddConnection(connection->GetIConnection());
        FDisconnectedMode = FDisconnectedMode && connection->Options().DisconnectedMode();
    }
    FPrepared = !CheckOnly;
}

void TDATransaction::UnPrepareTransaction()
{
    if (!FPrepared)
        return;
    FPrepared = false;
    FTrStartCount = 0;
    FExplicitlyStarted = false;
    FUnCommitedStatementCount = 0;
    m_uncarried = false;
    for (TCustomDAConnection* connection : FConnections)
        if (!connection->IsMultipleTransactionsSupported())
            connection->RestoreAutoCommit();
    ReleaseDisconnectedMembers();
}

void TDATransaction::ReleaseDisconnectedMembers()
{
    // Only the uses PrepareTransaction took: a member outside disconnected mode was not counted.
    for (TCustomDAConnection* connection : TDAConnections(FConnections))
        if (connection->Options().DisconnectedMode())
            connection->InternalDisconnect();
}

void TDATransaction::CheckActive() const
{
    if (!Active())
        throw core::Exception(u"Can't perform operation on inactive transaction");
}

void TDATransaction::CheckInactive() const
{
    if (Active())
        throw core::Exception(u"Can't perform operation on active transaction");
}

// ---- start, commit, rollback --------------------------------------------------------------------

template <class Report> void TDATransaction::ReportBeforeAction(Report&& report)
{
    HandlerDoor door;
    HoldInDoor(door);
    ReportBeforeEnd(door, report);
}

template <class Report> bool TDATransaction::OutlivesReport(Report&& report)
{
    const Lifeline alive(*this);
    report();
    return !alive.Gone();
}

void TDATransaction::StartTransaction() { StartAs(true); }

void TDATransaction::StartAs(bool Explicit)
{
    CheckInactive();
    // A start that ended out of sight (the provider let go of it) took its changes with it, unless
    // the provider saw it committed.
    EndStarts(EndedUnseenCommitted(FITransaction));
    if (ShowSettled() == erFreed)
        DatabaseError(TransactionFreed);
    for (TCustomDAConnection* connection : FConnections)
        if (!connection->IsMultipleTransactionsSupported() && connection->DetectInTransaction(false))
            throw core::Exception(u"Multiple transactions are not supported by the database");
    PrepareTransaction(false);
    uint32_t messageID = 0;
    // A handler of a lost start may free the connection, and this transaction with it when it is
    // the connection's own: the start then leaves what went alone and lets the loss through.
    const Lifeline alive(*this);
    std::exception_ptr failure;
    try {
        // Its handler may free what the start works through or what the road under way holds: the
        // start stops before the server's.
        HandlerDoor door;
        HoldInDoor(door);
        Monitor().TRStart(this, messageID, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        TCustomDAConnection* single = FConnections.size() == 1 ? FConnections.front() : nullptr;
        FailOverOperation operation(single, clTransStart, single && single->IsFailOverAllowed());
        try {
            for (;;) {
                try {
                    StartOnServer();
                    break;
                } catch (const EFailOver& failover) {
                    if (failover.FConnLostCause != clTransStart || !single)
                        throw;
                    single->RestoreTransactionsAfterFailover();
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A start that failed leaves nothing prepared: the members' connections are let go.
    if (!alive.Gone() && !Active())
        UnPrepareTransaction();
    if (failure)
        std::rethrow_exception(failure);
    for (TCustomDAConnection* connection : FConnections)
        if (!connection->IsMultipleTransactionsSupported())
            connection->SuppressAutoCommit();
    FTrStartCount = 1;
    FExplicitlyStarted = Explicit;
    m_lostRunning = false;
    ++m_startSerial;
    Monitor().TRStart(this, messageID, false);
    // Freed by the report's hook: its destructor ended the start, which the caller does not get.
    if (alive.Gone())
        DatabaseError(TransactionFreed);
    // The start's own door: a handler that frees this transaction ends the start there.
    if (OnStart)
        HandlerDoor::Road(static_cast<core::Component&>(*this), [&] { HandlerDoor::Pass([&] { OnStart(this); }); });
}

void TDATransaction::StartOnServer()
{
    FITransaction->StartTransaction();
    ++m_starts;
}

void TDATransaction::DisconnectUsers()
{
    // A dataset closes, or in disconnected mode only lets go of its cursor; a command unprepares.
    for (TCustomDAConnection* connection : TDAConnections(FConnections)) {
        if (!connection->IsMultipleTransactionsSupported())
            continue;
        EachLeft(connection->DataSetsOf<TCustomDADataSet>(), [&](TCustomDADataSet& DataSet) {
            if (DataSet.UsedTransaction() == this)
                DataSet.ConnectChange(connection, false);
        });
        EachLeft(connection->DataSetsOf<TDAMetaData>(), [&](TDAMetaData& MetaData) {
            if (MetaData.UsedTransaction() == this)
                MetaData.ConnectChange(false);
        });
        EachLeft(CommandsOf(*connection), [&](IDAConnectionSQL& Command) {
            if (Command.UsedTransaction() == this)
                Command.ConnectChange(connection, false);
        });
    }
}

// Marks an end under way for its length; a handler may free the transaction meanwhile.
class TDATransaction::EndUnderWay {
public:
    explicit EndUnderWay(TDATransaction& Transaction) : m_transaction(Transaction), m_alive(Transaction)
    {
        ++m_transaction.m_ending;
    }
    ~EndUnderWay()
    {
        if (!m_alive.Gone())
            --m_transaction.m_ending;
    }
    EndUnderWay(const EndUnderWay&) = delete;
    EndUnderWay& operator=(const EndUnderWay&) = delete;

private:
    TDATransaction& m_transaction;
    const Lifeline m_alive;
};

TDATransaction::TEndResult TDATransaction::EndTransaction(TCRTransactionAction Action, bool Closing)
{
    const EndUnderWay underWay(*this);
    if (!FPrepared)
        PrepareTransaction(false);
    const TCustomDASQLMonitorClass& monitor = Monitor();
    uint32_t messageID = 0;
    auto report = [&](bool before) {
        if (Action == taCommit)
            monitor.TRCommit(this, messageID, before);
        else
            monitor.TRRollback(this, messageID, before);
    };
    const uint64_t startsEnded = m_startsEnded;
    const uint64_t starts = m_starts;
    {
        // A close handler that frees this transaction or a member connection raises out of here,
        // before the provider's end: a transaction freed so was ended by its destructor's own close
        // (DefaultCloseAction), and a connection freed so closed its transactions as it went.
        HandlerDoor door;
        HoldInDoor(door);
        ReportBeforeEnd(door, [&] { report(true); });
        DisconnectUsers();
    }
    // A close handler ended the transaction itself (a change of members closes it), or ended it and
    // started another. The handler is the application's own and ended it on purpose: a rollback
    // asked for ends there, as nothing it would take back is left in the transaction (one the
    // handler committed was committed on purpose); a commit did not happen here, and the provider is
    // not asked again. A close only needs the transaction ended: one the handler started again is
    // ended too. A handler that only committed or rolled back retaining left the same transaction
    // running: the end asked for goes on.
    const bool restarted = m_starts != starts && !Closing;
    if (m_startsEnded != startsEnded && (!FITransaction->GetInTransaction() || restarted)) {
        if (Action == taCommit && !Closing)
            DatabaseError(EndedInCommit);
        report(false);
        return erWhole;
    }
    // A provider that kept its transaction open keeps it prepared for a rollback.
    const auto unprepareEnded = [this] {
        if (!FITransaction->GetInTransaction())
            UnPrepareTransaction();
    };
    // A handler of a lost end may free the connection, and this transaction with it when it is the
    // connection's own: the end then lets the loss through untouched.
    const Lifeline alive(*this);
    try {
        if (Action == taCommit)
            FITransaction->Commit();
        else
            FITransaction->Rollback();
    } catch (...) {
        if (alive.Gone())
            throw;
        // Ended without its commit (or out of sight, as the provider tells), or not ended: then a
        // later end decides.
        if (!FITransaction->GetInTransaction())
            EndStarts(EndedUnseenCommitted(FITransaction));
        unprepareEnded();
        if (!alive.Gone())
            ShowSettled();
        throw;
    }
    // Settled as soon as the provider answered, so that nothing failing after it takes it back.
    EndStarts(Action == taCommit);
    try {
        report(false);
    } catch (...) {
        if (alive.Gone())
            throw;
        unprepareEnded();
        if (!alive.Gone())
            ShowSettled();
        throw;
    }
    if (alive.Gone())
        return erFreed;
    // The unprepare lets go of the members' uses: a last one's disconnect handler may free the
    // connection, and this transaction with it when it is the connection's own.
    unprepareEnded();
    if (alive.Gone())
        return erFreed;
    // The datasets' handlers run once the end is done; one that frees what the end works through
    // ends it there.
    if (const TEndResult shown = ShowSettled(); shown != erWhole)
        return shown;
    // The end's own door: a handler that frees this transaction ends the end there.
    const TDANotifyEvent& event = Action == taCommit ? OnCommit : OnRollback;
    if (event)
        HandlerDoor::Road(static_cast<core::Component&>(*this), [&] { HandlerDoor::Pass([&] { event(this); }); });
    return erWhole;
}

void TDATransaction::Commit() { EndTransaction(taCommit); }

void TDATransaction::Rollback() { EndTransaction(taRollback); }

void TDATransaction::CommitRetaining()
{
    CheckActive();
    uint32_t messageID = 0;
    ReportBeforeAction([&] { Monitor().TRCommitRetaining(this, messageID, true); });
    FITransaction->CommitRetaining();
    FUnCommitedStatementCount = 0;
    EndStarts(true);
    if (!OutlivesReport([&] { Monitor().TRCommitRetaining(this, messageID, false); }))
        return;
    if (ShowSettled() != erWhole)
        return;
    // An implicit transaction in disconnected mode that its last use left open only for statements
    // committed now is held by no one: it closes, as that use's end would have closed it. What it
    // carried is final: a failing close does not make the commit fail.
    if (FTrStartCount == 0 && FDisconnectedMode && !FExplicitlyStarted)
        CloseTransaction(true);
}

std::shared_ptr<TUpdateCarrier> TDATransaction::UpdateCarrier()
{
    if (!Active()) {
        SettleUnseenEnd();
        return nullptr;
    }
    if (m_carriers.empty() || m_newStretch) {
        m_carriers.push_back(std::make_shared<TUpdateCarrier>());
        m_newStretch = false;
    }
    return m_carriers.back();
}

void TDATransaction::SettleUnseenEnd()
{
    if (Active())
        return;
    EndStarts(EndedUnseenCommitted(FITransaction));
    ShowSettled();
}

bool TDATransaction::LossRecoverableBy(const std::vector<const TData*>& Stores) const
{
    // Work of the lost start's own (a handler's write by a component of its own) no apply sends again.
    if (m_lostUncarried)
        return false;
    return std::all_of(m_lost.begin(), m_lost.end(), [&](const std::shared_ptr<TUpdateCarrier>& carrier) {
        return carrier->LossRecoverableBy(Stores);
    });
}

bool TDATransaction::LossForgotChanges() const
{
    return std::any_of(m_lost.begin(), m_lost.end(),
                       [](const std::shared_ptr<TUpdateCarrier>& carrier) { return carrier->Forgotten(); });
}

void TDATransaction::SettleUpdates(bool Committed, size_t From)
{
    if (From >= m_carriers.size())
        return;
    for (size_t i = From; i < m_carriers.size(); ++i)
        m_carriers[i]->SetFate(Committed ? TUpdateCarrier::cfCommitted : TUpdateCarrier::cfLost);
    m_carriers.resize(From);
    // Every store settles before any handler runs: a handler that ends the showing leaves no store
    // unsettled.
    for (TCustomDAConnection* connection : TDAConnections(FConnections))
        connection->SettleUpdates(m_settled);
}

TDATransaction::TEndResult TDATransaction::ShowSettled()
{
    if (m_settled.empty())
        return erWhole;
    const TEndResult result = ShowSettledDataSets();
    // A handler that freed what the road under way works through (the dataset an apply walks) stops
    // that road too; a handler's road is its own.
    if (HandlerDoor* outer = HandlerDoor::Innermost(); outer && !outer->Calling())
        HandlerDoor::Pass([] {});
    return result;
}

const ComponentWatch* TDATransaction::HoldInDoor(HandlerDoor& Door)
{
    const ComponentWatch* self = HasState(core::csDestroying) ? nullptr : Door.Keep(this, TransactionFreed);
    for (TCustomDAConnection* connection : FConnections)
        Door.Keep(connection, ConnectionFreed);
    return self;
}

TDATransaction::TEndResult TDATransaction::ShowSettledDataSets()
{
    std::vector<TCustomDADataSet*> settled = std::exchange(m_settled, {});
    const TDAConnections connections(FConnections);
    HandlerDoor door;
    const ComponentWatch* self = HoldInDoor(door);
    // Looked up afresh each time: a dataset freed since its settle, or by a handler of another's
    // showing, is in no member's list any more.
    const auto next = [&]() -> TCustomDADataSet* {
        for (TCustomDAConnection* connection : connections)
            for (TCustomDADataSet* dataSet : connection->DataSetsOf<TCustomDADataSet>())
                if (auto found = std::find(settled.begin(), settled.end(), dataSet); found != settled.end()) {
                    settled.erase(found);
                    return dataSet;
                }
        return nullptr;
    };
    while (TCustomDADataSet* dataSet = next()) {
        HandlerDoor shown(dataSet);
        dataSet->ShowSettled();
        if (self && self->Gone())
            return erFreed;
        if (door.Gone())
            return erStopped;
        // A dataset its handler freed is only shown no more: the end, and the transaction, go on.
    }
    return erWhole;
}

void TDATransaction::EndStarts(bool Committed)
{
    ++m_startsEnded;
    // Nothing uncommitted is left: a statement counted after its start went (one that lost the
    // connection), or before a rollback the server refused, is no post of the next start's.
    FUnCommitedStatementCount = 0;
    m_uncarried = false;
    m_savepoints.clear();
    m_newStretch = false;
    SettleUpdates(Committed, 0);
}

void TDATransaction::RollbackRetaining()
{
    CheckActive();
    uint32_t messageID = 0;
    ReportBeforeAction([&] { Monitor().TRRollbackRetaining(this, messageID, true); });
    // An error handler that frees this transaction as it hears of a refusal ends the rollback there.
    const ComponentWatch self(this);
    try {
        FITransaction->RollbackRetaining();
    } catch (...) {
        if (self.Gone())
            throw;
        // Refused while the provider still runs the transaction: what it carried is still in it,
        // and its end settles it (taken back here, the next apply would send it into it again).
        // Its statements were asked to go, so none is a post that a later failed apply must keep:
        // that apply takes them back with its own. Ended by the failure: settled as that end went.
        if (FITransaction->GetInTransaction()) {
            FUnCommitedStatementCount = 0;
            m_uncarried = false;
        } else {
            EndStarts(EndedUnseenCommitted(FITransaction));
        }
        ShowSettled();
        throw;
    }
    FUnCommitedStatementCount = 0;
    EndStarts(false);
    if (OutlivesReport([&] { Monitor().TRRollbackRetaining(this, messageID, false); }))
        ShowSettled();
}

void TDATransaction::Savepoint(StringView Name)
{
    if (!FPrepared)
        PrepareTransaction(true);
    uint32_t messageID = 0;
    ReportBeforeAction([&] { Monitor().TRSavepoint(this, Name, messageID, true); });
    FITransaction->Savepoint(Name);
    // What runs from here on is what a rollback to the savepoint takes back.
    m_savepoints.emplace_back(String(Name), m_carriers.size());
    m_newStretch = true;
    Monitor().TRSavepoint(this, Name, messageID, false);
}

void TDATransaction::ReleaseSavepoint(StringView Name)
{
    if (!FPrepared)
        PrepareTransaction(true);
    uint32_t messageID = 0;
    ReportBeforeAction([&] { Monitor().TRReleaseSavepoint(this, Name, messageID, true); });
    FITransaction->ReleaseSavepoint(Name);
    const auto found = std::find_if(m_savepoints.rbegin(), m_savepoints.rend(),
                                    [&](const auto& savepoint) { return savepoint.first == Name; });
    if (found != m_savepoints.rend())
        m_savepoints.erase(std::prev(found.base()), m_savepoints.end());
    Monitor().TRReleaseSavepoint(this, Name, messageID, false);
}

void TDATransaction::RollbackToSavepoint(StringView Name)
{
    if (!FPrepared)
        PrepareTransaction(true);
    uint32_t messageID = 0;
    ReportBeforeAction([&] { Monitor().TRRollbackToSavepoint(this, Name, messageID, true); });
    FITransaction->RollbackToSavepoint(Name);
    const auto found = std::find_if(m_savepoints.rbegin(), m_savepoints.rend(),
                                    [&](const auto& savepoint) { return savepoint.first == Name; });
    if (found != m_savepoints.rend()) {
        const size_t from = found->second;
        // The savepoint stays; what ran after it is gone.
        m_savepoints.erase(found.base(), m_savepoints.end());
        m_newStretch = true;
        SettleUpdates(false, from);
    }
    if (OutlivesReport([&] { Monitor().TRRollbackToSavepoint(this, Name, messageID, false); }))
        ShowSettled();
}

TDATransaction::TEndResult TDATransaction::CloseTransaction(bool Force, std::exception_ptr* Refusal)
{
    return CloseTransactionBy(FDefaultCloseAction, Force, Refusal);
}

TDATransaction::TEndResult TDATransaction::CloseTransactionBy(TCRTransactionAction Action, bool Force,
                                                              std::exception_ptr* Refusal)
{
    if (!Active())
        return erWhole;
    const EndUnderWay underWay(*this);
    // Whoever closes (a disconnect, a change of members, a fatal error, the last use) did not ask
    // for the end's handlers: one that frees this transaction or a member connection stops the close
    // silently, and the caller goes on only with what is left.
    HandlerDoor door;
    const ComponentWatch* self = HoldInDoor(door);
    const auto stopped = [&] { return self && self->Gone() ? erFreed : erStopped; };
    // Forced: taken as ended; the members' uses go as an end's would. A handler of the unprepare (a
    // last use's disconnect) may free this transaction or a member: the close stops there, as an
    // end's does. Nothing is shown once something went.
    const auto reset = [&] {
        if (FITransaction)
            FITransaction->Reset();
        EndStarts(false);
        const Lifeline alive(*this);
        try {
            UnPrepareTransaction();
        } catch (const core::Exception& error) {
            if (!door.Gone() || !door.IsRoadStop(error))
                throw;
        }
        if (alive.Gone())
            return erFreed;
        return door.Gone() ? stopped() : ShowSettled();
    };
    // Forced, after a handler refused before the provider's end (the error being handled): the
    // refusal does not keep the transaction running, here or on a server that lives on: it is rolled
    // back there, whatever the server says. A close that would commit rolls back too: the handler
    // refused the end, and a commit it did not let through is not made behind it. One that freed
    // what an outer road holds: that road hears its stop.
    const auto endRefused = [&] {
        TEndResult shown = erWhole;
        if (Active()) {
            const Lifeline alive(*this);
            if (!FConnections.empty() &&
                std::all_of(FConnections.begin(), FConnections.end(),
                            [](TCustomDAConnection* connection) { return connection->Connected(); })) {
                try {
                    FITransaction->Rollback();
                } catch (...) {
                }
            }
            // The rollback's error handler may free this transaction, or a member connection: what
            // is left is taken as ended all the same.
            if (alive.Gone())
                return erFreed;
            shown = reset();
            if (door.Gone())
                return stopped();
        }
        if (door.RoadGone())
            throw;
        // A caller that can hear it (a disconnect asked for) hears the refusal once the close is done.
        if (Refusal && !*Refusal)
            *Refusal = std::current_exception();
        return shown;
    };
    // The provider's end refused (a constraint checked at commit) left the server's transaction
    // open on a live connection: ended as a handler's refusal is. A fatal error (the connection
    // lost) leaves nothing to end there: taken as ended. A provider that raised although the end
    // went through out of sight is heard all the same, as by a plain Commit's caller.
    const auto failed = [&](bool Fatal) {
        if (door.Gone())
            return stopped();
        if (Fatal && HasState(core::csDestroying))
            return erWhole;
        if (!Force)
            throw;
        return Fatal ? reset() : endRefused();
    };
    try {
        if (const TEndResult ended = EndTransaction(Action, true); ended != erWhole)
            return ended;
    } catch (const EDAError& error) {
        return failed(error.IsFatalError());
    } catch (...) {
        return failed(false);
    }
    return erWhole;
}

// ---- counted use --------------------------------------------------------------------------------

void TDATransaction::GainTransaction()
{
    ++FTrStartCount;
    if (FTrStartCount == 1 && !Active()) {
        const int32_t count = FTrStartCount;
        const Lifeline alive(*this);
        try {
            StartTransaction();
        } catch (...) {
            if (!alive.Gone()) {
                FTrStartCount = 0;
                // Stopped once the start ran (its handler freed what the caller's road holds): the
                // start was this use's alone and goes with it.
                if (Active())
                    CloseTransaction(true);
            }
            throw;
        }
        // Freed by OnStart, whose own door ended the start quietly where no road around holds this
        // transaction: the use has nothing to gain, and its caller hears so.
        if (alive.Gone())
            DatabaseError(TransactionFreed);
        FExplicitlyStarted = false;
        FTrStartCount = count;
    }
}

void TDATransaction::AutoCommitTransaction(bool NeedCommit)
{
    if (NeedCommit && (!FExplicitlyStarted || CanAutoCommitExplicitTransaction())) {
        if (FTrStartCount == 1)
            Commit();
        else if (FTrStartCount > 1)
            CommitRetaining();
        return;
    }
    ++FUnCommitedStatementCount;
}

TDATransaction::TEndResult TDATransaction::ReleaseTransaction()
{
    if (FTrStartCount > 1) {
        --FTrStartCount;
        return erWhole;
    }
    if (FTrStartCount == 1 && FDisconnectedMode) {
        if (FUnCommitedStatementCount == 0)
            return CloseTransaction(false);
        FTrStartCount = 0;
    }
    return erWhole;
}

// ---- failover -----------------------------------------------------------------------------------

void TDATransaction::CloseOnConnectionLost()
{
    m_lostRunning = Active();
    if (Active()) {
        m_lostExplicit = FExplicitlyStarted;
        FFailOverSatus = RestorableAfterFailover() ? FTrStartCount : 0;
        // The connection is gone: what its datasets and commands say about it does not matter.
        auto ignoringErrors = [](auto&& Disconnect) {
            try {
                Disconnect();
            } catch (...) {
            }
        };
        for (TCustomDAConnection* connection : FConnections) {
            // Their records stay: only the cursors on the lost server go.
            for (TCustomDADataSet* dataSet : connection->DataSetsOf<TCustomDADataSet>())
                if (dataSet->UsedTransaction() == this)
                    if (TCRRecordSet* recordSet = dataSet->GetIRecordSet())
                        ignoringErrors([&] { recordSet->Disconnect(); });
            for (IDAConnectionSQL* command : CommandsOf(*connection))
                if (command->UsedTransaction() == this)
                    ignoringErrors([&] { command->ConnectChange(connection, false); });
        }
        bool committed = false;
        try {
            if (FDefaultCloseAction == taCommit) {
                FITransaction->Commit();
                committed = true;
            } else {
                FITransaction->Rollback();
            }
        } catch (...) {
            FITransaction->Reset();
        }
        m_lost = committed ? decltype(m_carriers)() : m_carriers;
        m_lostUncarried = !committed && m_uncarried;
        EndStarts(committed);
        if (FTrStartCount == 1)
            ReleaseDisconnectedMembers();
        FPrepared = false;
    } else {
        // Ended before the loss, out of sight: as the provider saw it end.
        FFailOverSatus = 0;
        m_lost.clear();
        m_lostUncarried = false;
        EndStarts(EndedUnseenCommitted(FITransaction));
    }
    FTrStartCount = 0;
    FUnCommitedStatementCount = 0;
    ShowSettled();
}

void TDATransaction::RestartAfterLoss()
{
    // Marked before the start's handlers run. The start counts as one use, as any does: the loss let
    // go of the uses the lost start had, and a use given back after it closes the transaction in
    // disconnected mode as a start's only use would.
    StartAs(m_lostExplicit);
}

bool TDATransaction::RestorableAfterFailover() const
{
    // What ran in the start went with the lost connection: restarted, it would be empty while
    // its holder thinks it holds that work. A command's statement counts even when it returned rows:
    // its text may write all the same.
    return FUnCommitedStatementCount == 0 && FITransaction && FITransaction->CanRestoreAfterFailover();
}

void TDATransaction::RestoreAfterFailover()
{
    if (FFailOverSatus <= 0)
        return;
    if (!Active()) {
        EndStarts(false);
        // The loss let go of what the start prepared: in disconnected mode the connection may have
        // closed since, and a start on no member would be a transaction in name only.
        const bool prepare = !FPrepared;
        if (prepare)
            PrepareTransaction(false);
        // An error handler of the start may free the connection, and this transaction with it when
        // it is the connection's own: the restore then touches nothing of it.
        const Lifeline alive(*this);
        try {
            StartOnServer();
        } catch (...) {
            if (!alive.Gone() && prepare && !Active())
                UnPrepareTransaction();
            throw;
        }
        if (alive.Gone())
            return;
        m_lostRunning = false;
    }
    FTrStartCount = FFailOverSatus;
    ShowSettled();
}

void TDATransaction::DoError(const EDAError& E, bool& Fail)
{
    // The handlers may free this transaction: the error then goes on to the provider's caller, and
    // nothing of the transaction is touched again.
    HandlerDoor door;
    if (!HasState(core::csDestroying))
        door.Keep(this, TransactionFreed);
    const std::exception_ptr failure = std::make_exception_ptr(E);
    // The connection's monitor class: the error's component decides what the report shows. A report
    // whose hook frees what the door holds stops the road with the provider's error too, as OnError's
    // does: the door's own stop would say only what went.
    if (TCustomDAConnection* connection = UsedConnection())
        door.Reporting(failure, [&] { connection->SQLMonitorClass().DBError(E); });
    if (OnError)
        HandlerDoor::Pass([&] { OnError(this, E, Fail); }, failure);
    if (!FInProcessError && E.IsFatalError()) {
        FInProcessError = true;
        // Forced: closing after a fatal error is best effort, the caller sees the first error.
        if (CloseTransaction(true) == erFreed)
            return;
        FInProcessError = false;
    }
}

// ---- membership ---------------------------------------------------------------------------------

int TDATransaction::AddConnection(TCustomDAConnection* Connection)
{
    if (Active()) {
        if (FTransactionType == ttMTS && Connection && Connection->GetIConnection())
            FITransaction->AddConnection(Connection->GetIConnection());
        else if (FTransactionType != ttMTS) {
            // A handler of the close may free Connection too, though it is no member yet.
            const ComponentWatch joining(Connection);
            if (CloseTransaction(false) == erFreed)
                return acTransactionFreed;
            if (joining.Gone())
                return acConnectionFreed;
        }
    }
    auto found = std::find(FConnections.begin(), FConnections.end(), Connection);
    if (found != FConnections.end())
        return int(found - FConnections.begin());
    FConnections.push_back(Connection);
    return FConnections.Count() - 1;
}

TDATransaction::TEndResult TDATransaction::RemoveConnection(TCustomDAConnection* Connection)
{
    if (Active() && FTransactionType != ttMTS) {
        // A handler of the close may free Connection, a member or not; a member took itself out as
        // it went.
        const ComponentWatch leaving(Connection);
        if (CloseTransaction(false) == erFreed)
            return erFreed;
        if (leaving.Gone())
            return erStopped;
    }
    if (FDefaultConnection == Connection)
        FDefaultConnection = nullptr;
    FConnections.erase(std::remove(FConnections.begin(), FConnections.end(), Connection), FConnections.end());
    if (!FShareTransaction && Connection && FITransaction && Connection->GetIConnection())
        FITransaction->RemoveConnection(Connection->GetIConnection());
    return erWhole;
}

int TDATransaction::DoAddConnection(TCustomDAConnection* Connection)
{
    const int index = AddConnection(Connection);
    if (index >= 0 && Connection)
        Connection->AddTransaction(this);
    return index;
}

bool TDATransaction::DoRemoveConnection(TCustomDAConnection* Connection)
{
    const TEndResult removed = RemoveConnection(Connection);
    if (removed == erWhole && Connection)
        Connection->RemoveTransaction(this);
    return removed != erFreed;
}

void TDATransaction::SetDefaultConnection(TCustomDAConnection* Value)
{
    if (Value == FDefaultConnection)
        return;
    if (TCustomDAConnection* previous = FDefaultConnection) {
        // A handler of the close the removal brings may free Value too, or the previous default.
        // Still heard of until it is out: a close that raises leaves it the default.
        const ComponentWatch next(Active() ? Value : nullptr);
        const TCustomDAConnection::Lifeline previousAlive(*previous);
        if (!DoRemoveConnection(previous))
            return;
        if (!previousAlive.Gone())
            RemoveFreeNotification(previous);
        if (next.Gone())
            return;
    }
    if (Value) {
        if (DoAddConnection(Value) < 0)
            return;
        FreeNotification(Value);
    }
    FDefaultConnection = Value;
}

// ---- carried statements -------------------------------------------------------------------------

namespace {

// Plain pointer: nothing to destroy with the thread.
thread_local CarriedStatements* t_carried = nullptr;

} // namespace

CarriedStatements::CarriedStatements(const core::Component* Component) : m_component(Component), m_outer(t_carried)
{
    t_carried = this;
}

CarriedStatements::~CarriedStatements() { t_carried = m_outer; }

bool CarriedStatements::Of(const core::Component* Component)
{
    // Only the innermost: a handler's statement inside an updater's runs on a component of its own,
    // and an apply that a handler runs there carries its statements in a scope of its own.
    return Component && t_carried && t_carried->m_component == Component;
}

// ---- data source --------------------------------------------------------------------------------

TCRDataSource::TCRDataSource(core::Component* Owner) : TDataSource(Owner)
{
    FDesignCreate = Owner && Owner->HasState(core::csDesigning);
}

void TCRDataSource::Loaded()
{
    TDataSource::Loaded();
    FDesignCreate = false;
}

} // namespace data
