// The provider layer's base behaviour: properties, the error loop that drives failover, member lists
// and the distributed transaction.
#include "data/access/provider/craccess.h"

#include "core/tick.h"
#include "data/access/provider/connectionpool.h"
#include "data/dataset/handlerdoor.h"

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is assigned
// from a temporary of another kind.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>

namespace data {

namespace {

// Supplies the shared part of provider connections and transactions; what a provider must add
// raises an error here. ProcessError is the core: it offers an error to the connection's handler,
// reconnects as long as the handler asks for it, and throws EFailOver when the interrupted
// operation is to run again. Since handlers may destroy the connection, each call is registered in
// a per-thread list that the destructor marks. Transactions keep a list of distinct connections,
// and the distributed kind enlists them with a coordinator on start and releases them after commit
// or abort.
[[noreturn]] void Abstract() { throw core::EAbstractError(u"Abstract Error"); }

[[noreturn]] void NotSupported() { throw core::Exception(u"Operation is not supported by the database"); }

[[noreturn]] void DtcNotSupported() { throw core::Exception(u"MS DTC transactions not supported"); }

// The coordinator's isolation levels; the others have none.
int32_t DtcIsolationLevel(TCRIsolationLevel Level)
{
    switch (Level) {
    case ilReadCommitted: return 0x1000;
    case ilReadUnCommitted: return 0x100;
    case ilRepeatableRead: return 0x10000;
    case ilIsolated: return 0x100000;
    default: throw core::Exception(u"Transaction isolation level is not supported with MTS");
    }
}

} // namespace

void UnknownProp(int Prop) { core::AssertFailed(core::IntToStr(Prop), __FILE__, __LINE__); }

// Zero and positive results pass; only negative ones are failures. The code is reported unsigned,
// so -1 appears as 4294967295.
void CheckDtcResult(TDtcResult Result)
{
    if (Result < 0)
        throw core::EOSError(u"Exception in safecall method", uint32_t(Result));
}

// Compares addresses and returns -1 when the connection is absent. The transactions use it to keep
// their lists free of duplicates.
int TCRConnections::IndexOf(const TCRConnection* Connection) const
{
    auto found = std::find(m_items.begin(), m_items.end(), Connection);
    return found == m_items.end() ? -1 : int(found - m_items.begin());
}

// ---- connection ---------------------------------------------------------------------------------

TCRConnection::TCRConnection() : FHttpOptions(std::make_unique<THttpOptions>()) {}

namespace {

struct ErrorLoop;
// Innermost entry of a list linked through Outer. The entries are local variables of ProcessError,
// and being per thread the list needs no lock.
thread_local ErrorLoop* t_errorLoops = nullptr;

// An error loop's handler under way on this thread, registered for the scope of its call: it may
// free the component that owns the connection, and the connection with it.
struct ErrorLoop {
    explicit ErrorLoop(const TCRConnection* Connection) : Connection(Connection), Outer(t_errorLoops)
    {
        t_errorLoops = this;
    }
    // Entries leave in the reverse order of their making, also when an exception unwinds the call,
    // so the head never points to a dead local.
    ~ErrorLoop() { t_errorLoops = Outer; }
    // The list holds this object's address, so a copy would not be registered in its place.
    ErrorLoop(const ErrorLoop&) = delete;
    ErrorLoop& operator=(const ErrorLoop&) = delete;

    const TCRConnection* Connection;
    ErrorLoop* Outer;
    // Set by the connection's destructor. Once it is true, ProcessError must leave without reading
    // or writing any member.
    bool Gone = false;
};

// Whether the road under way stops: a reconnect's notification freed what it holds. What the
// notification raised is then not its own: the loop ends with the failure, as a handler's door does.
bool RoadStops()
{
    const HandlerDoor* door = HandlerDoor::Innermost();
    return door && door->RoadGone();
}

} // namespace

TCRConnection::~TCRConnection()
{
    // Marks every loop of this connection, not just the innermost, because calls can be nested.
    // Only the current thread's list is walked, so a handler that frees the connection has to do
    // so on the thread that called it.
    for (ErrorLoop* loop = t_errorLoops; loop; loop = loop->Outer)
        if (loop->Connection == this)
            loop->Gone = true;
}

void TCRConnection::JoinDistributedTransaction(TMTSTransaction*) { DtcNotSupported(); }

void TCRConnection::LeaveDistributedTransaction(TMTSTransaction*) { DtcNotSupported(); }

// Each round asks OnError, then reconnects if told to. Example: the first call has Attempt 0 and
// the handler sets Reconnect; Connect fails and Attempt becomes 1; the handler is asked again and
// clears Reconnect, so OnReconnectError is called and the loop ends. Without a handler, Reconnect
// stays false and the first round is the last. Fail keeps the value the handler gave it, except
// that it is forced to true when the connection was freed or the road stops.
void TCRConnection::ProcessError(const core::Exception& E, bool& Fail)
{
    int Attempt = 0;
    bool Reconnect = false;
    bool Reexecute = false;
    TConnLostCause ConnLostCause = clUnknown;
    // An error raised while errors are processed (by a handler, or by the reconnect) is left alone.
    while (!FInProcessError) {
        // From the second round on, the handler finds Reconnect already true, so one that leaves
        // it alone keeps the attempts going.
        Reconnect = Attempt > 0;
        Reexecute = false;
        if (OnError) {
            FInProcessError = true;
            ErrorLoop loop(this);
            try {
                OnError(E, Fail, Reconnect, Reexecute, Attempt, ConnLostCause);
            } catch (...) {
                // The flag is reset only on a living connection; left set, it would shut out the
                // processing of every later error.
                if (!loop.Gone)
                    FInProcessError = false;
                throw;
            }
            // Freed by the handler: the caller raises the error, touching nothing of this.
            if (loop.Gone) {
                Fail = true;
                return;
            }
            FInProcessError = false;
        }
        if (Reconnect) {
            FReconnected = false;
            FInProcessError = true;
            // Only the first attempt has an old session to close; later rounds follow a failed
            // Connect.
            if (Attempt == 0) {
                try {
                    Disconnect();
                } catch (...) {
                    // The server is gone already: nothing to close.
                }
            }
            // The reconnect's handler may free this, as the error handler may.
            ErrorLoop loop(this);
            // Tells an error of the notification from one of Connect, as both land in the same
            // catch block. RoadStops is asked only for the former.
            bool notifying = false, stops = false;
            try {
                Connect(u"");
                // Set before the notification, so an error raised by OnReconnectSuccess does not
                // turn a successful reconnect into another attempt.
                FReconnected = true;
                if (OnReconnectSuccess) {
                    notifying = true;
                    OnReconnectSuccess();
                }
            } catch (...) {
                // A failed attempt is what FReconnected reports; the handler decides on the next.
                // The notification's own error is swallowed too: the server is back, the loss is settled.
                stops = notifying && RoadStops();
            }
            // Two cases with different duties: a freed connection must not be touched, while one
            // that survived a stopped road still needs its flag reset.
            if (loop.Gone || stops) {
                if (!loop.Gone)
                    FInProcessError = false;
                Fail = true;
                return;
            }
            // Reset before EFailOver is thrown, so that errors of the repeated operation are
            // processed again.
            FInProcessError = false;
            if (FReconnected && Reexecute)
                throw EFailOver(ConnLostCause);
            ++Attempt;
        }
        // Reached when the handler gives up after at least one failed attempt. An error for which
        // no reconnect was tried has Attempt 0 and skips it.
        if (!Reconnect && Attempt > 0 && !FReconnected && OnReconnectError) {
            FInProcessError = true;
            // Connected for the handler's sake, so that it may act on the connection.
            FConnected = true;
            ErrorLoop loop(this);
            bool stops = false;
            try {
                OnReconnectError();
            } catch (...) {
                // Notification only.
                stops = RoadStops();
            }
            // Checked before FConnected and FInProcessError are put back, since both are members
            // of a connection the handler may have freed.
            if (loop.Gone) {
                Fail = true;
                return;
            }
            FConnected = false;
            FInProcessError = false;
            if (stops) {
                Fail = true;
                return;
            }
        }
        // Another round follows only when a reconnect was wanted and failed.
        if (!Reconnect || FReconnected)
            break;
    }
}

TCRTransactionClass TCRConnection::GetTransactionClass() const { Abstract(); }

// The shared part of connecting: it stamps the time and marks the connection valid, but contacts
// no server and leaves FConnected alone.
void TCRConnection::Connect(StringView)
{
    FConnectionTime = core::GetTickCount();
    FIsValid = true;
}

void TCRConnection::Disconnect() { Abstract(); }

// Takes over the login, the two BCD flags and the error handler. Pool, connected state and
// internal transaction stay those of this object.
void TCRConnection::Assign(const TCRConnection& Source)
{
    FServer = Source.FServer;
    FUsername = Source.FUsername;
    FPassword = Source.FPassword;
    FEnableBCD = Source.FEnableBCD;
    FEnableFMTBCD = Source.FEnableFMTBCD;
    OnError = Source.OnError;
}

void TCRConnection::AssignConnect(TCRConnection*) { Abstract(); }

bool TCRConnection::CheckIsValid() { Abstract(); }

void TCRConnection::ReturnToPool()
{
    CORE_ASSERT(FPool != nullptr, u"");
    // The handler and the component belong to the borrower and are cleared before the hand-over.
    // Once ReturnConnection has run, the pool may lend the connection to another thread, so
    // nothing here touches it afterwards.
    OnError = nullptr;
    FComponent = nullptr;
    TCRConnectionPool::ReturnConnection(this);
}

String TCRConnection::GetServerVersion() { Abstract(); }
String TCRConnection::GetServerVersionFull() { Abstract(); }
String TCRConnection::GetClientVersion() { Abstract(); }

bool TCRConnection::SetProp(int Prop, const core::Variant& Value)
{
    switch (Prop) {
    case PropAutoCommit: FAutoCommit = Value.AsBoolean(); break;
    case PropConvertEOL: FConvertEOL = Value.AsBoolean(); break;
    case PropDisconnectedMode: FDisconnectedMode = Value.AsBoolean(); break;
    case PropEnableBCD: FEnableBCD = Value.AsBoolean(); break;
    case PropEnableFMTBCD: FEnableFMTBCD = Value.AsBoolean(); break;
    case PropDefaultSortType: FDefaultSortType = TSortType(Value.AsInteger()); break;
    // Accepted without effect, where an unknown number would be an assertion failure.
    case PropReserved38:
    case PropReserved39: break;
    default: UnknownProp(Prop);
    }
    return true;
}

// Answers only the numbers listed here; those that SetProp accepts are not among them, and reading
// one in the base is an assertion failure.
bool TCRConnection::GetProp(int Prop, core::Variant& Value)
{
    switch (Prop) {
    case PropUsername: Value = FUsername; break;
    case PropParamSizeDefault:
    case PropLastInsertId: Value = int32_t(0); break;
    default: UnknownProp(Prop);
    }
    return true;
}

void TCRConnection::SetConnected(bool Value)
{
    if (Value)
        Connect(u"");
    else
        Disconnect();
}

void TCRConnection::CreateInternalTransaction()
{
    // Made on first use and kept, so repeated calls yield the same transaction.
    // GetTransactionClass answers a factory, which the second pair of parentheses calls; in the
    // base it raises the abstract error.
    if (FInternalTransaction)
        return;
    FInternalTransaction = GetTransactionClass()();
    FInternalTransaction->AddConnection(this);
}

TCRTransaction* TCRConnection::GetInternalTransaction()
{
    CreateInternalTransaction();
    return FInternalTransaction.get();
}

// ---- transaction --------------------------------------------------------------------------------

bool TCRTransaction::AddConnection(TCRConnection* Connection)
{
    // A connection is listed once at most; false tells the caller that nothing changed, and
    // TMTSTransaction relies on this to avoid enlisting twice.
    if (FConnections.IndexOf(Connection) >= 0)
        return false;
    FConnections.Add(Connection);
    return true;
}

bool TCRTransaction::RemoveConnection(TCRConnection* Connection)
{
    int index = FConnections.IndexOf(Connection);
    if (index < 0)
        return false;
    FConnections.Delete(index);
    return true;
}

bool TCRTransaction::SetProp(int Prop, const core::Variant& Value)
{
    switch (Prop) {
    case PropIsolationLevel: FIsolationLevel = TCRIsolationLevel(Value.AsInteger()); break;
    case PropReadOnly: FReadOnly = Value.AsBoolean(); break;
    default: UnknownProp(Prop);
    }
    return true;
}

bool TCRTransaction::GetProp(int Prop, core::Variant& Value)
{
    switch (Prop) {
    case PropIsolationLevel: Value = int32_t(FIsolationLevel); break;
    case PropReadOnly: Value = FReadOnly; break;
    default: UnknownProp(Prop);
    }
    return true;
}

// Takes over the source's active state and marks the transaction as not native. Source must not be
// null.
void TCRTransaction::AssignConnect(TCRTransaction* Source)
{
    FActive = Source->FActive;
    FNativeTransaction = false;
}

void TCRTransaction::StartTransaction() { CORE_ASSERT(false, u"Must be overrided"); }
void TCRTransaction::Commit() { CORE_ASSERT(false, u"Must be overrided"); }
void TCRTransaction::Rollback() { CORE_ASSERT(false, u"Must be overrided"); }
// Retaining and savepoints are optional for a provider: the base raises an ordinary exception for
// them, whereas a missing start, commit or rollback is an assertion failure.
void TCRTransaction::CommitRetaining() { NotSupported(); }
void TCRTransaction::RollbackRetaining() { NotSupported(); }
void TCRTransaction::Savepoint(StringView) { NotSupported(); }
void TCRTransaction::ReleaseSavepoint(StringView) { NotSupported(); }
void TCRTransaction::RollbackToSavepoint(StringView) { NotSupported(); }

void TCRTransaction::CheckInactive()
{
    if (GetInTransaction())
        throw core::Exception(u"Can't perform operation on active transaction");
}

void TCRTransaction::CheckActive()
{
    if (!GetInTransaction())
        throw core::Exception(u"Can't perform operation on inactive transaction");
}

// ---- distributed transaction --------------------------------------------------------------------

TMTSTransaction::~TMTSTransaction() = default;

// A connection added while the transaction is active is enlisted at once; one added earlier waits
// for StartTransaction.
bool TMTSTransaction::AddConnection(TCRConnection* Connection)
{
    bool added = TCRTransaction::AddConnection(Connection);
    if (added && FActive)
        EnlistConnection(Connection);
    return added;
}

bool TMTSTransaction::RemoveConnection(TCRConnection* Connection)
{
    bool removed = TCRTransaction::RemoveConnection(Connection);
    // Only a connection that was in the list of an active transaction is released from it.
    if (removed && FActive)
        UnenlistConnection(Connection);
    return removed;
}

void TMTSTransaction::StartTransaction()
{
    CheckInactive();
    // Every connection is checked before the coordinator is asked, so a closed one is reported
    // without any transaction having been opened.
    for (TCRConnection* connection : FConnections) {
        if (!connection->GetConnected())
            throw core::Exception(u"One of the connections in the transaction is not active");
    }
    BeginDistributedTransaction();
    // Set before the enlistment, because the Rollback below is refused on an inactive transaction.
    // When the second of three connections fails to enlist, a successful abort is followed by a
    // LeaveDistributedTransaction call for all three, including those that never joined.
    FActive = true;
    try {
        for (TCRConnection* connection : FConnections)
            EnlistConnection(connection);
    } catch (...) {
        // The coordinator's transaction goes first; the enlistment's error is the one to report.
        try {
            Rollback();
        } catch (...) {
        }
        throw;
    }
}

void TMTSTransaction::Commit()
{
    CheckActive();
    EndDistributedTransaction(true);
}

void TMTSTransaction::Rollback()
{
    CheckActive();
    EndDistributedTransaction(false);
}

// The coordinator is not involved: the savepoint is set in each connection's own internal
// transaction, in list order, creating that transaction if needed. A provider without savepoints
// raises its "not supported" error from here.
void TMTSTransaction::Savepoint(StringView Name)
{
    for (TCRConnection* connection : FConnections)
        connection->GetInternalTransaction()->Savepoint(Name);
}

void TMTSTransaction::ReleaseSavepoint(StringView Name)
{
    for (TCRConnection* connection : FConnections)
        connection->GetInternalTransaction()->ReleaseSavepoint(Name);
}

void TMTSTransaction::RollbackToSavepoint(StringView Name)
{
    for (TCRConnection* connection : FConnections)
        connection->GetInternalTransaction()->RollbackToSavepoint(Name);
}

void TMTSTransaction::BeginDistributedTransaction()
{
    LoadDtcLibrary();
    // The dispenser is fetched once and kept for later transactions. It is stored only after the
    // result is checked, so after a failure the next start tries again.
    if (!FMTSGC) {
        void* dispenser = nullptr;
        CheckDtcResult(DtcGetTransactionManagerEx.load()(nullptr, nullptr, &IID_ITransactionDispenser, 0,
                                                         nullptr, &dispenser));
        FMTSGC.reset(static_cast<ICRTransactionDispenserSC*>(dispenser));
    }
    // Converted before BeginTransaction, so an isolation level the coordinator lacks raises its
    // error while no transaction is open.
    int32_t level = DtcIsolationLevel(FIsolationLevel);
    ICRTransactionSC* transaction = nullptr;
    CheckDtcResult(FMTSGC->BeginTransaction(nullptr, level, 0, nullptr, &transaction));
    FMTSTrans.reset(transaction);
}

void TMTSTransaction::EndDistributedTransaction(bool Commit)
{
    CORE_ASSERT(FMTSTrans != nullptr, u"");
    // Cleared before the coordinator is asked: even when its answer raises an error, the
    // transaction is no longer marked active.
    FActive = false;
    {
        // Released whatever the coordinator answers.
        auto transaction = std::move(FMTSTrans);
        if (Commit)
            CheckDtcResult(transaction->Commit(0, 0, 0));
        else
            CheckDtcResult(transaction->Abort(nullptr, 0, 0));
    }
    // Reached only after the coordinator has accepted the commit or abort, as CheckDtcResult
    // throws otherwise.
    for (TCRConnection* connection : FConnections)
        UnenlistConnection(connection);
}

// The joining itself is the provider's work; a connection class that does not override the call
// raises "MS DTC transactions not supported", which makes StartTransaction roll back.
void TMTSTransaction::EnlistConnection(TCRConnection* Connection) { Connection->JoinDistributedTransaction(this); }

void TMTSTransaction::UnenlistConnection(TCRConnection* Connection)
{
    Connection->LeaveDistributedTransaction(this);
}

} // namespace data
