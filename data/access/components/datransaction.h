// The component-level transaction: groups connection components and drives one provider transaction
// through which they start, commit and roll back. Datasets and commands that start it implicitly for
// their own work count their use, so that it ends (or is committed) when the last of them is done.
// Every step goes to the SQL monitor. The connection component keeps the reverse list and an internal
// default transaction that shares its provider connection's internal transaction.
//
// The same header holds the library's data source and the typed lists of connections and
// transactions.
#pragma once

#include "core/component.h"
#include "data/access/provider/craccess.h"
#include "data/dataset/datasource.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace data {

class TCustomDAConnection;
class TCustomDADataSet;
class TCustomDASQLMonitorClass;
class TData;
class TUpdateCarrier;
class TDATransaction;
class EDAError;

enum TTransactionType { ttNative, ttMTS };
enum TCRTransactionAction { taCommit, taRollback };

using TDATransactionErrorEvent = THandler<void(core::Object* Sender, const EDAError& E, bool& Fail)>;
using TDANotifyEvent = THandler<void(core::Object* Sender)>;

// Lists of members, in the order added; the items are not owned.
template<class T>
class TDATypedList : public std::vector<T*> {
public:
    int Count() const { return int(this->size()); }
    T* Items(int Index) const { return this->at(size_t(Index)); }
};
using TDAConnections = TDATypedList<TCustomDAConnection>;
using TDATransactions = TDATypedList<TDATransaction>;

class TDATransaction : public core::Component {
public:
    explicit TDATransaction(core::Component* Owner = nullptr);
    // Closes an active transaction by DefaultCloseAction, swallowing every error. The call reaches only
    // this class's CloseTransaction: a descendant that overrides it closes in its own destructor.
    ~TDATransaction() override;

    void Loaded() override;

    // ---- virtual operations, in slot order ----
    // TMTSTransaction for ttMTS; otherwise a provider's transaction class supplies it.
    virtual TCRTransactionClass GetITransactionClass() const;
    // Adopts Value (owned unless the transaction is shared) after freeing the previous one.
    virtual void SetITransaction(TCRTransaction* Value);
    virtual bool GetInTransaction(bool CanActivate) const;
    // How an end (and the showing of the records it settled) went: whole; stopped because a handler
    // freed a member connection (the transaction lives on without it); or stopped because a handler
    // freed this transaction, after which nothing of it may be touched.
    enum TEndResult { erWhole, erStopped, erFreed };
    // Ends an active transaction by DefaultCloseAction. With Force every error is swallowed (the
    // provider transaction is reset after a fatal error; after a refusal, a handler's or the
    // server's, it is rolled back first), but the refusal is kept in Refusal when given and still
    // empty. A handler that frees this transaction or a member connection stops the close there,
    // silently: the result tells the caller.
    virtual TEndResult CloseTransaction(bool Force, std::exception_ptr* Refusal = nullptr);
    // The same by Action in place of DefaultCloseAction.
    TEndResult CloseTransactionBy(TCRTransactionAction Action, bool Force, std::exception_ptr* Refusal = nullptr);
    // Counted use by datasets and commands: the first use starts the transaction implicitly.
    virtual void GainTransaction();
    // After a statement: commits an implicit (or auto-committable) transaction when NeedCommit,
    // otherwise counts the statement as uncommitted.
    virtual void AutoCommitTransaction(bool NeedCommit);
    // The last use of an implicit transaction in disconnected mode closes it (see CloseTransaction).
    virtual TEndResult ReleaseTransaction();
    // Whether ReleaseTransaction closes the transaction (the last use of an implicit one).
    bool ReleaseCloses() const { return FTrStartCount == 1 && FDisconnectedMode && FUnCommitedStatementCount == 0; }
    virtual bool CanAutoCommitExplicitTransaction() const { return true; }
    // A provider's transaction class names its monitor class. The connection's internal transaction
    // (made before a provider's override can be reached) reports through its connection's class.
    virtual const TCustomDASQLMonitorClass& SQLMonitorClass() const;
    virtual TCustomDAConnection* UsedConnection() const;
    virtual void CommitRetaining();
    virtual void RollbackRetaining();
    virtual void Savepoint(StringView Name);
    virtual void ReleaseSavepoint(StringView Name);
    virtual void RollbackToSavepoint(StringView Name);
    // The close a change of members brings may run handlers: acTransactionFreed / false when one
    // freed this transaction, after which nothing of it is touched; acConnectionFreed when one freed
    // Connection, which is then no member.
    virtual int DoAddConnection(TCustomDAConnection* Connection);
    virtual bool DoRemoveConnection(TCustomDAConnection* Connection);
    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();

    // ---- provider transaction ----
    TCRTransaction* ITransaction() const { return FITransaction; }
    void CreateITransaction();
    void FreeITransaction();
    // Makes sure a provider transaction of the right kind exists: the default connection's internal
    // one when shared, otherwise a new one of GetITransactionClass.
    void CheckITransaction();
    // Raises "One of the connections in the transaction is not active" when a member that must be
    // connected is not; otherwise connects the members in disconnected mode and brings the provider
    // transaction and its members in line. CheckOnly leaves the transaction unprepared.
    void PrepareTransaction(bool CheckOnly);
    // Resets the counters and lets go of the members' connections.
    void UnPrepareTransaction();

    // ---- membership (one-sided; Do* keep both sides) ----
    // What AddConnection answers, instead of an index, when a handler of the close it brings freed a
    // party of it.
    enum { acTransactionFreed = -1, acConnectionFreed = -2 };
    int AddConnection(TCustomDAConnection* Connection);
    // erStopped: a handler of the close freed Connection (a member took itself out as it went).
    TEndResult RemoveConnection(TCustomDAConnection* Connection);
    int ConnectionsCount() const { return FConnections.Count(); }
    TCustomDAConnection* Connections(int Index) const { return FConnections.Items(Index); }
    TCustomDAConnection* DefaultConnection() const { return FDefaultConnection; }
    void SetDefaultConnection(TCustomDAConnection* Value);

    // ---- failover ----
    // A member connection was lost: remembers the use count when the transaction can be restored,
    // disconnects the datasets' record sets and the commands that use it and ends the provider
    // transaction, ignoring errors.
    void CloseOnConnectionLost();
    // The last loss found this transaction running and ended it (no start or restore since).
    bool LostRunning() const { return m_lostRunning; }
    // After a reconnect: starts the provider transaction again when it was restorable and gives the
    // use count back.
    void RestoreAfterFailover();
    // Whether a failover may start the transaction again: its provider can, and no statement ran
    // in the current start that a restart would take back unseen.
    bool RestorableAfterFailover() const;

    // ---- cached updates ----
    // The start of this transaction that a statement run in it now joins (a new one after each
    // start, commit or rollback, and after each savepoint); none while the transaction is not active.
    // When the start's fate is known, the changes it carried are settled through the member
    // connections: committed, rolled back by anyone, lost with the connection, restarted by failover.
    std::shared_ptr<TUpdateCarrier> UpdateCarrier();
    // A start that ended out of sight (no longer running, not ended here) settles what it carried,
    // and the settled datasets show their records; nothing while the transaction runs.
    void SettleUnseenEnd();
    // After a failover: whether an apply that sends again what the stores listed hold makes good
    // what the lost connection took from this transaction. A start the apply did not begin may
    // have carried changes it cannot send again: those of other datasets, or ones their cache
    // forgot; or held work that no change carries (see NoteUncarriedStatement).
    bool LossRecoverableBy(const std::vector<const TData*>& Stores) const;
    // Whether the lost connection took from this transaction a change that its cache forgot (its
    // dataset freed, for one): no apply can send that again, not even one that began the transaction.
    bool LossForgotChanges() const;

    // ---- properties ----
    bool Active() const { return GetInTransaction(false); }
    bool ShareTransaction() const { return FShareTransaction; }
    void SetShareTransaction(bool Value) { FShareTransaction = Value; }
    TTransactionType TransactionType() const { return FTransactionType; }
    void SetTransactionType(TTransactionType Value) { FTransactionType = Value; }
    TCRTransactionAction DefaultCloseAction() const { return FDefaultCloseAction; }
    void SetDefaultCloseAction(TCRTransactionAction Value) { FDefaultCloseAction = Value; }
    TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
    void SetIsolationLevel(TCRIsolationLevel Value) { FIsolationLevel = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool DesignCreate() const { return FDesignCreate; }
    int32_t TrStartCount() const { return FTrStartCount; }
    int32_t UnCommitedStatementCount() const { return FUnCommitedStatementCount; }
    // A statement ran in this running transaction outside a counted use (a connection without
    // multiple transactions runs its statements in the one it has running). One whose own text ends
    // the transaction counts too: the count goes when the transaction is seen ended, not before.
    void StatementRan() { ++FUnCommitedStatementCount; }
    // A statement about to be counted in the running start sent no cached change (a command's, a
    // handler's own write, a post outside cached updates): that work is the start's alone, and an
    // apply that sends the carried changes again after a loss does not make it good.
    void NoteUncarriedStatement() { m_uncarried = m_uncarried || Active(); }
    // Whether the running start holds such work (a lock that read its rows marks it too).
    bool HoldsUncarriedWork() const { return m_uncarried; }
    bool ExplicitlyStarted() const { return FExplicitlyStarted; }
    // Starts again a transaction that a lost connection ended under a retry, marked as the lost start
    // was: one Open began stays no caller's, so a later failing apply takes back what it sent in it.
    void RestartAfterLoss();
    // Counts the starts that StartTransaction or a use made: which start runs now. A restore after a
    // failover goes on with the lost start and does not count.
    uint64_t StartSerial() const { return m_startSerial; }
    // How many starts have ended (committed, rolled back, retaining or not): whether what the
    // transaction held at some point is still in it.
    uint64_t StartsEnded() const { return m_startsEnded; }
    // How many starts the provider made: a retaining end leaves the count, as the start goes on.
    uint64_t Starts() const { return m_starts; }
    // A server without multiple transactions opened one the connection took as its own: a start too.
    void CountDetectedStart() { ++m_starts; }
    // A commit, rollback or close is under way: what it ends is left to it.
    bool Ending() const { return m_ending > 0; }
    bool DisconnectedMode() const { return FDisconnectedMode; }
    int32_t FailOverSatus() const { return FFailOverSatus; }
    bool Prepared() const { return FPrepared; }

    TDATransactionErrorEvent OnError{"OnError"};
    TDANotifyEvent OnStart{"OnStart"};
    TDANotifyEvent OnCommit{"OnCommit"};
    TDANotifyEvent OnRollback{"OnRollback"};

protected:
    friend class TDBAccessUtils;
    // A lock that reads no row takes back the uncommitted statement it counted.
    friend class TDADataSetUpdater;
    void Notification(core::Component* AComponent, core::Operation Operation) override;
    // The provider transaction's error handler: monitor, OnError, and a fatal error closes the
    // transaction once.
    void DoError(const EDAError& E, bool& Fail);

private:
    void CheckActive() const;
    void CheckInactive() const;
    // A handler that frees this transaction or a member connection stops the end: before the
    // provider's end the door raises (the caller's commit did not happen); after it, erStopped or
    // erFreed. One that ended the transaction itself (or ended it and started another) ends a
    // rollback there and fails a commit, unless the end is a close's (Closing), which only needs it
    // ended.
    TEndResult EndTransaction(TCRTransactionAction Action, bool Closing = false);
    // The starts from From on ended, with a commit or without: the member connections settle the
    // changes they carried. EndStarts: every start, and the savepoints with them.
    void SettleUpdates(bool Committed, size_t From);
    void EndStarts(bool Committed);
    // The settled datasets show their records again (their data events run the application's
    // handlers), each through a door that holds the dataset, this transaction and its connections.
    // A handler that frees a connection ends the showing there: erStopped, or erFreed when this
    // transaction went, after which nothing of it is touched. One that frees a dataset only ends
    // that dataset's showing: the end goes on, and still owes the application its OnCommit or
    // OnRollback. Called last by every operation that settles, or right before what only a whole
    // end does. A handler that freed what the road under way holds (the dataset an apply walks)
    // stops that road as its door does.
    TEndResult ShowSettled();
    TEndResult ShowSettledDataSets();
    // Holds this transaction (not while it is destroyed: it is past hearing of its own end) and its
    // member connections in Door; returns the watch of this transaction (null: not held).
    const ComponentWatch* HoldInDoor(HandlerDoor& Door);
    // Runs Report, the monitor's report before an action other than a start or a whole end, through
    // a door holding this transaction and its members: a handler that frees any of them stops the
    // action before the provider's.
    template <class Report> void ReportBeforeAction(Report&& report);
    // Runs Report, the monitor's report once the provider's part of an action is done, and tells
    // whether this transaction outlived it: the report's hooks are the application's and may free it.
    template <class Report> bool OutlivesReport(Report&& report);
    void ReleaseDisconnectedMembers();
    // SQLMonitorClass, also while the transaction is destroyed.
    const TCustomDASQLMonitorClass& Monitor() const;
    // Tells the datasets, metadata components and commands of the members that run in this
    // transaction that its end disconnects them. Run under a door holding this transaction and its
    // members: a close handler that frees one of them raises out of it; one that frees a dataset,
    // metadata component or command yet to be told leaves it out.
    void DisconnectUsers();
    // Clears this transaction from the datasets, metadata components and commands that name it
    // (destruction only), then drops the members.
    void ClearRefs();

    // The fields, in declared order.
    bool FDesignCreate = false;
    TCustomDAConnection* FDefaultConnection = nullptr;
    int32_t FTrStartCount = 0;
    int32_t FUnCommitedStatementCount = 0;
    bool FExplicitlyStarted = false;
    bool FDisconnectedMode = false;
    int32_t FFailOverSatus = 0;
    bool FPrepared = false;
    TTransactionType FTransactionType = ttNative;
    TCRTransactionAction FDefaultCloseAction = taRollback;
    TCRIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FReadOnly = false;
    bool FInProcessError = false;
    TCRTransaction* FITransaction = nullptr;  // owned unless FShareTransaction
    bool FShareTransaction = false;
    TDAConnections FConnections;
    mutable const TCustomDASQLMonitorClass* m_monitor = nullptr;
    // The carriers of the open start, one per stretch between savepoints, made as statements need
    // them; each savepoint with the stretch it begins.
    std::vector<std::shared_ptr<TUpdateCarrier>> m_carriers;
    std::vector<std::pair<String, size_t>> m_savepoints;
    bool m_newStretch = false;
    // The carriers the last lost connection took.
    std::vector<std::shared_ptr<TUpdateCarrier>> m_lost;
    // The datasets whose records a settle changed, to be shown again by ShowSettled.
    std::vector<TCustomDADataSet*> m_settled;
    uint64_t m_startsEnded = 0;
    // How many starts the provider made: a close handler that ended the transaction and started it
    // again left another one running.
    uint64_t m_starts = 0;
    // The ends under way (a close runs its end inside).
    int m_ending = 0;
    class EndUnderWay;
    bool m_lostRunning = false;
    // How the start the last loss ended was begun.
    bool m_lostExplicit = false;
    uint64_t m_startSerial = 0;
    // The running start holds work that no carrier holds; the last loss took such work.
    bool m_uncarried = false;
    bool m_lostUncarried = false;
    // StartTransaction's body, the start marked as begun by a caller (Explicit) or by a use.
    void StartAs(bool Explicit);
    // The provider's start, counted; StartTransaction and the restore after a failover run it.
    void StartOnServer();
    ListenerWalk* m_lifelines = nullptr;

public:
    // Held by a frame across a call whose handlers may free this transaction (a loss's settle
    // freeing the connection that owns it): the frame leaves it alone once it went.
    using Lifeline = OwnerLifeline<TDATransaction, &TDATransaction::m_lifelines>;
};

// While it lasts, the statements of Component (an updater's) send cached changes, which the carrier
// of the start each runs in holds: counted in a transaction, they leave no work of the start's own.
// A statement of another component that runs meanwhile (a handler's) is not one of them. Kept per
// thread.
class CarriedStatements {
public:
    explicit CarriedStatements(const core::Component* Component);
    ~CarriedStatements();
    CarriedStatements(const CarriedStatements&) = delete;
    CarriedStatements& operator=(const CarriedStatements&) = delete;
    // Whether the statement of Component ending now is a carried one.
    static bool Of(const core::Component* Component);

private:
    const core::Component* m_component;
    CarriedStatements* m_outer;
};

// The library's data source.
class TCRDataSource : public TDataSource {
public:
    explicit TCRDataSource(core::Component* Owner = nullptr);
    void Loaded() override;
    bool DesignCreate() const { return FDesignCreate; }

private:
    friend class TDBAccessUtils;
    bool FDesignCreate = false;
};

} // namespace data
