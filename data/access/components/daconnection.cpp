// The connection component: connect and disconnect, counted use, local failover and the error loop.
#include "data/access/components/daconnection.h"

#include "data/access/components/connectdialog.h"
#include "data/access/provider/connectionpool.h"
#include "data/access/provider/crcommand.h"
#include "data/access/provider/crmetadata.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/sqlmonitor.h"
#include "data/dataset/dataset.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/recordstore.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <utility>

namespace data {

namespace {

const core::Char ErrorHandlerFreed[] = u"The connection was freed while it handled an error";

// A step of the provider's error loop that runs application handlers (the reconnect's AfterConnect,
// the disconnect after a failed one) goes through a door that holds the connection, as the error
// handler does: a handler that frees it stops the step's road there.
template <class Step> void InErrorLoopDoor(TCustomDAConnection& Connection, Step step)
{
    HandlerDoor door;
    if (!Connection.HasState(core::csDestroying))
        door.Keep(&Connection, ErrorHandlerFreed);
    step();
}

} // namespace

// ---- construction -------------------------------------------------------------------------------

TCustomDAConnection::TCustomDAConnection(core::Component* Owner) : TCustomConnection(Owner)
{
    FAutoCommit = true;
    SetLoginPrompt(true);
    FShouldShowPrompt = true;
}

TDATransaction* TCustomDAConnection::InternalDefTransaction() const
{
    // Until the destructor runs it is made as if it had been there from the start: an owner's
    // teardown marks this component destroying long before it goes, and a sibling may still connect
    // it on the way. The destructor must not make one again after freeing it.
    if (FInternalDefTransaction || m_tearingDown)
        return FInternalDefTransaction;
    auto* self = const_cast<TCustomDAConnection*>(this);
    // A sub-component: owned here, freed explicitly before the rest of this component goes.
    std::unique_ptr<TDATransaction> transaction = self->CreateTransaction();
    transaction->SetShareTransaction(true);
    self->InsertComponent(transaction.get());
    self->FInternalDefTransaction = transaction.release();
    if (!Name().empty())
        FInternalDefTransaction->SetName(u"tr" + Name());
    // First in the list, as if made with the connection.
    auto& list = self->FTransactions;
    auto found = std::find(list.begin(), list.end(), FInternalDefTransaction);
    if (found != list.end())
        std::rotate(list.begin(), found, found + 1);
    return FInternalDefTransaction;
}

TDAConnectionOptions& TCustomDAConnection::Options() const
{
    if (!FOptions) {
        auto* self = const_cast<TCustomDAConnection*>(this);
        self->FOptions = self->CreateOptions();
    }
    return *FOptions;
}

TPoolingOptions& TCustomDAConnection::PoolingOptions() const
{
    if (!FPoolingOptions) {
        auto* self = const_cast<TCustomDAConnection*>(this);
        self->FPoolingOptions = self->CreatePoolingOptions();
    }
    return *FPoolingOptions;
}

const TCustomDASQLMonitorClass& TCustomDAConnection::Monitor() const
{
    if (!m_monitorClass)
        m_monitorClass = &SQLMonitorClass();
    return *m_monitorClass;
}

void TCustomDAConnection::Destroying()
{
    Monitor();
    TCustomConnection::Destroying();
}

TCustomDAConnection::~TCustomDAConnection()
{
    ListenerWalk::OwnerDestroyed(m_lifelines);
    BeforeDestruction();
    m_tearingDown = true;
    try {
        Disconnect();
    } catch (...) {
        // Going away: what the server says about it no longer matters.
    }
    if (FIOHandler) {
        TCRIOHandlerUtils::UnRegisterClient(FIOHandler, this);
        RemoveFreeNotification(FIOHandler);
        FIOHandler = nullptr;
    }
    ClearRefs();
    FCommand.reset();
    if (FInternalDefTransaction) {
        TDATransaction* internal = FInternalDefTransaction;
        FInternalDefTransaction = nullptr;
        // Out of the list first: once an owner has begun destroying this component, the
        // transaction's own removal no longer reaches the list.
        RemoveTransaction(internal);
        delete internal;
    }
    // From the last to the first; each removal takes the transaction out of the list.
    while (!FTransactions.empty())
        DoRemoveTransaction(FTransactions.back());
    Monitor().ObjectDestroyed(this);
    FreeIConnection();
}

void TCustomDAConnection::ClearRefs()
{
    while (!FSQLs.empty()) {
        IDAConnectionSQL* command = FSQLs.front();
        command->DetachConnection();
        // A command that failed to unregister must not stall the loop.
        FSQLs.erase(std::remove(FSQLs.begin(), FSQLs.end(), command), FSQLs.end());
    }
    for (int i = DataSetCount(); i > 0; --i) {
        auto* dataset = dynamic_cast<IDAConnectionDataSet*>(DataSets(0));
        if (!dataset)
            break;
        dataset->DetachConnection();
    }
}

void TCustomDAConnection::Notification(core::Component* AComponent, core::Operation Operation)
{
    TCustomConnection::Notification(AComponent, Operation);
    if (Operation != core::opRemove)
        return;
    // The component may be half destroyed: compare addresses only.
    if (FConnectDialog && AComponent == static_cast<core::Component*>(FConnectDialog))
        FConnectDialog = nullptr;
    if (FDefaultTransaction && AComponent == static_cast<core::Component*>(FDefaultTransaction)) {
        FTransactions.erase(std::remove(FTransactions.begin(), FTransactions.end(), FDefaultTransaction),
                            FTransactions.end());
        FDefaultTransaction = nullptr;
    }
    if (FIOHandler && AComponent == static_cast<core::Component*>(FIOHandler)) {
        FIOHandler = nullptr;
        if (FIConnection)
            FIConnection->SetIOHandler(nullptr);
    }
}

void TCustomDAConnection::Loaded()
{
    TCustomConnection::Loaded();
    // A handler of the connect may free this connection: its error goes on, nothing of it touched.
    const Lifeline alive(*this);
    try {
        if (FStreamedConnected)
            SetConnected(true);
    } catch (const core::Exception&) {
        if (alive.Gone())
            throw;
        FStreamedConnected = false;
        if (HasState(core::csDesigning)) {
            core::HandleException();
            return;
        }
        throw;
    }
    if (!alive.Gone())
        FStreamedConnected = false;
}

void TCustomDAConnection::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TCustomDAConnection*>(&Dest);
    if (!dest) {
        TCustomConnection::AssignTo(Dest);
        return;
    }
    // A change that disconnects dest may run a handler that frees dest, or this connection: the
    // values are read first, and the assign stops once dest went.
    const String username = FUsername;
    const String password = FPassword;
    const String server = FServer;
    const bool loginPrompt = LoginPrompt();
    TPoolingOptions pooling(nullptr);
    pooling.Assign(PoolingOptions());
    const bool pooled = FPooling;
    TDAConnectDialogBase* const dialogSet = FConnectDialog;
    std::optional<ComponentWatch> dialog;
    if (dialogSet)
        dialog.emplace(dialogSet);
    const auto onError = OnError;
    const bool convertEOL = FConvertEOL;
    TDAConnectionOptions options(nullptr);
    options.Assign(Options());
    const bool autoCommit = FAutoCommit;
    const auto afterConnect = AfterConnect;
    const auto beforeConnect = BeforeConnect;
    const auto afterDisconnect = AfterDisconnect;
    const auto beforeDisconnect = BeforeDisconnect;
    const auto onLogin = OnLogin;
    const Lifeline alive(*dest);
    dest->SetUsername(username);
    if (alive.Gone())
        return;
    dest->SetPassword(password);
    if (alive.Gone())
        return;
    dest->SetServer(server);
    if (alive.Gone())
        return;
    dest->SetLoginPrompt(loginPrompt);
    dest->PoolingOptions().Assign(pooling);
    dest->SetPooling(pooled);
    if (alive.Gone())
        return;
    dest->SetConnectDialog(dialog && dialog->Gone() ? nullptr : dialogSet);
    dest->OnError = onError;
    dest->SetConvertEOL(convertEOL);
    dest->Options().Assign(options);
    if (alive.Gone())
        return;
    dest->SetAutoCommit(autoCommit);
    dest->AfterConnect = afterConnect;
    dest->BeforeConnect = beforeConnect;
    dest->AfterDisconnect = afterDisconnect;
    dest->BeforeDisconnect = beforeDisconnect;
    dest->OnLogin = onLogin;
}

// ---- provider classes ---------------------------------------------------------------------------

TCRConnectionClass TCustomDAConnection::GetIConnectionClass() const
{
    CORE_ASSERT(false, u"Must be overrided");
}

TCRCommandClass TCustomDAConnection::GetICommandClass() const
{
    CORE_ASSERT(false, u"Must be overrided");
}

TCRRecordSetClass TCustomDAConnection::GetIRecordSetClass() const
{
    CORE_ASSERT(false, u"Must be overrided");
}

TCRMetaDataClass TCustomDAConnection::GetIMetaDataClass() const
{
    CORE_ASSERT(false, u"Must be overrided");
}

void TCustomDAConnection::CreateIConnection() { SetIConnection(nullptr); }

const TCustomDASQLMonitorClass& TCustomDAConnection::SQLMonitorClass() const { return TCustomDASQLMonitor::Class(); }

std::unique_ptr<TCRCommand> TCustomDAConnection::CreateICommand()
{
    std::unique_ptr<TCRCommand> command = GetICommandClass()();
    command->SetConnection(nullptr);
    return command;
}

std::unique_ptr<TCRRecordSet> TCustomDAConnection::CreateIRecordSet()
{
    std::unique_ptr<TCRRecordSet> recordSet = GetIRecordSetClass()();
    recordSet->SetConnection(FIConnection);
    return recordSet;
}

void TCustomDAConnection::DetachClientsFrom(TCRConnection* Value)
{
    for (IDAConnectionSQL* command : FSQLs)
        if (TCRCommand* icommand = command->GetICommand())
            icommand->SetConnection(Value);
    for (IDAConnectionDataSet* dataset : DataSetsOf<IDAConnectionDataSet>())
        if (TCRRecordSet* recordSet = dataset->GetIRecordSet())
            recordSet->SetConnection(Value);
}

void TCustomDAConnection::SetIConnection(TCRConnection* Value)
{
    // Shared transactions must not outlive the provider connection whose transaction they use.
    if (FIConnection && FIConnection != Value)
        DetachITransactions();
    if (Value) {
        FIConnection = Value;
        Value->OnError = [this](const core::Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                                int ReconnectAttempt, TConnLostCause& ConnLostCause) {
            // Only the layer's own errors carry what the handler needs.
            if (auto* error = dynamic_cast<const EDAError*>(&E))
                DoError(*error, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
        };
        Value->OnReconnectError = [this] { InErrorLoopDoor(*this, [this] { Disconnect(); }); };
        Value->OnReconnectSuccess = [this] { InErrorLoopDoor(*this, [this] { DoAfterConnect(); }); };
        Value->SetComponent(this);
        DetachClientsFrom(Value);
    } else {
        if (FIConnection && !HasState(core::csDestroying))
            DetachClientsFrom(nullptr);
        FIConnection = nullptr;
    }
    // Ownership follows the pointer: a connection from no pool is the component's.
    if (FOwnedIConnection.get() != Value) {
        std::unique_ptr<TCRConnection> previous = std::move(FOwnedIConnection);
        if (Value && !Value->Pool())
            FOwnedIConnection.reset(Value);
    }
}

void TCustomDAConnection::FreeIConnection()
{
    if (!FIConnection)
        return;
    DetachITransactions();
    if (FIConnection->Pool()) {
        FIConnection->ReturnToPool();
        SetIConnection(nullptr);
    } else {
        std::unique_ptr<TCRConnection> owned = std::move(FOwnedIConnection);
        SetIConnection(nullptr);
    }
}

void TCustomDAConnection::DetachITransactions()
{
    for (TDATransaction* transaction : FTransactions) {
        TCRTransaction* itransaction = transaction->ITransaction();
        if (!itransaction)
            continue;
        if (transaction->ShareTransaction())
            transaction->FreeITransaction();
        else if (FIConnection)
            itransaction->RemoveConnection(FIConnection);
    }
}

void TCustomDAConnection::RemoveFromPool()
{
    if (FIConnection)
        FIConnection->SetIsValid(false);
}

void TCustomDAConnection::SetIOHandler(TCRIOHandler* Value)
{
    if (Value == FIOHandler)
        return;
    if (!DisconnectFirst())
        return;
    if (FIOHandler) {
        TCRIOHandlerUtils::UnRegisterClient(FIOHandler, this);
        RemoveFreeNotification(FIOHandler);
    }
    FIOHandler = Value;
    if (Value) {
        TCRIOHandlerUtils::RegisterClient(Value, this);
        FreeNotification(Value);
    }
    if (FIConnection)
        FIConnection->SetIOHandler(Value);
}

// ---- clients ------------------------------------------------------------------------------------

void TCustomDAConnection::RegisterClient(core::Object* Client, TConnectChangeEvent Event)
{
    core::CriticalSection::Lock lock(hRegisterClient);
    TCustomConnection::RegisterClient(Client, std::move(Event));
    if (auto* command = dynamic_cast<IDAConnectionSQL*>(Client))
        if (std::find(FSQLs.begin(), FSQLs.end(), command) == FSQLs.end())
            FSQLs.push_back(command);
}

bool TCustomDAConnection::IsClient(const core::Object* Client) const
{
    if (std::any_of(FSQLs.begin(), FSQLs.end(),
                    [&](IDAConnectionSQL* command) { return dynamic_cast<const core::Object*>(command) == Client; }))
        return true;
    for (int i = 0; i < DataSetCount(); ++i)
        if (static_cast<const core::Object*>(DataSets(i)) == Client)
            return true;
    return false;
}

void TCustomDAConnection::UnRegisterClient(core::Object* Client)
{
    core::CriticalSection::Lock lock(hRegisterClient);
    TCustomConnection::UnRegisterClient(Client);
    if (auto* command = dynamic_cast<IDAConnectionSQL*>(Client))
        FSQLs.erase(std::remove(FSQLs.begin(), FSQLs.end(), command), FSQLs.end());
}

// ---- connecting ---------------------------------------------------------------------------------

bool TCustomDAConnection::GetConnected() const { return FIConnection && FIConnection->GetConnected(); }

namespace {

const Char* const DisconnectFreed = u"The connection was freed during its disconnect";
const Char* const ConnectFreed = u"The connection was freed during its connect";
const Char* const ConnectedAgain = u"The connection was connected again during its disconnect";
const Char* const SharedFreed = u"The connection to share was freed during the disconnect";

} // namespace

void TCustomDAConnection::TellClientsOfDisconnect(const DisconnectRun& run)
{
    // A client whose connection is lost raises a fatal error while closing: the telling starts over
    // from the first client, but each client may cause that once; a second fatal error of the same
    // client is swallowed and the next client is told, so that a disconnect always ends.
    std::map<core::Object*, int> failures;
    for (;;) {
        bool restart = false;
        const bool lives = SendConnectEvent(false, [&](core::Object* client, const std::function<void()>& tell) {
            // A client's disconnect did the work: the rest are not told of this one.
            if (restart || run.Done())
                return;
            try {
                tell();
            } catch (const EDAError& error) {
                if (!error.IsFatalError())
                    throw;
                if (++failures[client] == 1)
                    restart = true;
            }
        });
        // A client's event freed this connection: the disconnect ends there.
        if (!lives)
            DatabaseError(DisconnectFreed);
        if (!restart || run.Done())
            return;
    }
}

void TCustomDAConnection::SetConnected(bool Value)
{
    if (Value == GetConnected())
        return;
    const bool loading = HasState(core::csLoading) || HasState(core::csReading);
    if (!Value) {
        // A handler the disconnect runs (one of a transaction's end it brings) may free this
        // connection: the door raises out of what runs under it, and the disconnect ends there,
        // silently, touching nothing. Being destroyed, it is past hearing of its own end.
        HandlerDoor door;
        const ComponentWatch* self = HasState(core::csDestroying) ? nullptr : door.Keep(this, DisconnectFreed);
        const auto gone = [self] { return self && self->Gone(); };
        DisconnectRounds(self, [&](const DisconnectRun& run) {
            FConnectCount = 0;
            FShouldShowPrompt = true;
            // The platform's disconnect runs whether or not the event or the clients raised, unless a
            // disconnect a handler or a client brought did it.
            auto disconnect = [&] {
                if (!loading && !gone() && !run.Done() && GetConnected())
                    EndDisconnect(run);
            };
            try {
                try {
                    // BeforeDisconnect fires once per disconnect: not again for a disconnect it
                    // brings (the destructor's, when a handler frees this connection). It runs from a
                    // copy, so that the handler may change or unhook it, which is kept.
                    if (!run.Nested() && BeforeDisconnect) {
                        const Notify handler = BeforeDisconnect;
                        HandlerDoor::Pass([&] { handler(*this); });
                    }
                    if (!run.Done())
                        TellClientsOfDisconnect(run);
                } catch (...) {
                    // The first error is what the caller hears, not one of the disconnect after it.
                    if (!gone()) {
                        try {
                            disconnect();
                        } catch (...) {
                        }
                    }
                    throw;
                }
                disconnect();
            } catch (...) {
                if (!gone())
                    throw;
            }
        });
        return;
    }

    if (loading) {
        // A dropped value is not counted: the counter counts connections that happen.
        if (Options().KeepDesignConnected() || HasState(core::csDesigning)) {
            if (!FStreamedConnected)
                ++FConnectCount;
            FStreamedConnected = true;
        }
        return;
    }
    if (!FStreamedConnected)
        ++FConnectCount;
    // A handler of the connect (AfterConnect, the error handler of a failed one), run directly or
    // through the login dialog, may free this connection: what asked for it is not connected.
    const Lifeline alive(*this);
    TConnectDialogClass dialogClass = NeedPrompt() ? ConnectDialogClass() : nullptr;
    if (dialogClass) {
        std::unique_ptr<TDAConnectDialogBase> created;
        TDAConnectDialogBase* dialog = FConnectDialog;
        if (!dialog) {
            created = dialogClass();
            dialog = created.get();
        }
        int32_t count = FConnectCount;
        bool connected = false;
        try {
            dialog->SetConnection(this);
            connected = dialog->Execute();
        } catch (...) {
            if (!alive.Gone())
                FConnectCount = count;
            throw;
        }
        // A dialog may swallow the connect's failure as it shows it.
        if (alive.Gone())
            DatabaseError(ConnectFreed);
        if (!connected)
            --count;
        FConnectCount = count;
        if (!connected) {
            if (FStreamedConnected || HasState(core::csDesigning))
                DatabaseError(u"Cannot connect to database");
            core::Abort();
        }
        return;
    }
    int32_t count = FConnectCount;
    try {
        PerformConnect(false);
    } catch (...) {
        if (alive.Gone())
            throw;
        if (!GetConnected())
            --count;
        FConnectCount = count;
        throw;
    }
    if (alive.Gone())
        DatabaseError(ConnectFreed);
    FConnectCount = count;
}

TConnectDialogClass TCustomDAConnection::ConnectDialogClass() const
{
    // Without a display procedure the dialog cannot show itself and its Execute answers false; with
    // LoginPrompt on by default, every connect of a program without a window unit would then end
    // silently. Such a program connects with the values it set instead.
    return DefConnectDialogProc ? NewCustomConnectDialog : nullptr;
}

bool TCustomDAConnection::NeedPrompt() const
{
    const bool designing = HasState(core::csDesigning);
    return !FLockLoginPrompt && (LoginPrompt() || (designing && FUsername.empty() && FPassword.empty())) &&
           !(designing && (HasState(core::csLoading) || FStreamedConnected));
}

void TCustomDAConnection::PerformConnect(bool Retry)
{
    if (HasState(core::csLoading) || HasState(core::csReading)) {
        FStreamedConnected = true;
        return;
    }
    if (GetConnected())
        return;
    // BeforeConnect, or a wait hook around the provider's connect, may free this connection.
    const Lifeline alive(*this);
    // A connect the application asked for is a road of its own; one that is a step of a road (an
    // open's, the error loop's reconnect) goes through that road's door.
    std::optional<HandlerDoor> door;
    if (HandlerDoor* outer = HandlerDoor::Innermost(); !outer || outer->Calling()) {
        door.emplace();
        door->Keep(this, ConnectFreed);
    }
    if (!Retry && BeforeConnect)
        HandlerDoor::Pass([&] { BeforeConnect(*this); });
    if (alive.Gone())
        DatabaseError(ConnectFreed);
    DoConnect();
    ++FConnectCount;
    if (!SendConnectEvent(true))
        DatabaseError(ConnectFreed);
    if (AfterConnect)
        HandlerDoor::Pass([&] { AfterConnect(*this); });
}

void TCustomDAConnection::DoConnect()
{
    uint32_t messageID = 0;
    {
        // The monitor's report runs the application's code, which may free this connection.
        const Lifeline alive(*this);
        Monitor().DBConnect(this, messageID, true);
        if (alive.Gone())
            DatabaseError(ConnectFreed);
    }
    CreateIConnection();
    {
        // A handler of the provider's error loop may free this connection: its stack went with it.
        const FailOverOperation operation(this, clConnect, true);
        // So may a wait hook: the connect stops there, touching nothing of it. The hook may free what
        // the road that asked for the connect works on too (the dataset or command whose use connects):
        // the road stops as at its door after a handler.
        const Lifeline alive(*this);
        const auto stopIfFreed = [&] {
            if (alive.Gone())
                DatabaseError(ConnectFreed);
            if (const HandlerDoor* door = HandlerDoor::Innermost())
                door->Check();
        };
        CallStartWaitHook();
        try {
            stopIfFreed();
            if (FIConnection) {
                TDATransaction* internal = InternalDefTransaction();
                if (!internal)
                    DatabaseError(u"Transaction not assigned");
                internal->CheckITransaction();
                FIConnection->SetUsername(FUsername);
                FIConnection->SetPassword(FPassword);
                String server;
                GetServer(server);
                FIConnection->SetServer(server);
                // A connection lent by a pool comes connected.
                if (!FIConnection->GetConnected())
                    FIConnection->Connect(u"");
            }
        } catch (...) {
            CallStopWaitHook();
            throw;
        }
        CallStopWaitHook();
        stopIfFreed();
    }
    // So may the report after the connect: what asked for it stops, touching nothing.
    const Lifeline alive(*this);
    Monitor().DBConnect(this, messageID, false);
    if (alive.Gone())
        DatabaseError(ConnectFreed);
}

void TCustomDAConnection::DoDisconnect()
{
    auto close = [&] {
        if (!GetConnected())
            return;
        uint32_t messageID = 0;
        const bool reported = m_reportingDisconnect;
        if (!reported) {
            const Lifeline alive(*this);
            m_reportingDisconnect = true;
            try {
                Monitor().DBDisconnect(this, messageID, true);
            } catch (...) {
                if (!alive.Gone())
                    m_reportingDisconnect = false;
                throw;
            }
            m_reportingDisconnect = false;
        }
        // A handler of the report may have disconnected this connection already.
        if (GetConnected()) {
            if (FIConnection->Pool()) {
                // The pool keeps a valid connection for the next user and frees an invalid one.
                if (!FIConnection->IsValid())
                    FIConnection->Disconnect();
                DetachITransactions();
                FIConnection->ReturnToPool();
                SetIConnection(nullptr);
            } else {
                FIConnection->Disconnect();
            }
        }
        if (!reported)
            Monitor().DBDisconnect(this, messageID, false);
    };
    bool here = true;
    try {
        try {
            here = DisconnectTransaction();
        } catch (...) {
            close();
            throw;
        }
        if (here)
            close();
    } catch (const EDAError& error) {
        if (!(HasState(core::csDestroying) && error.IsFatalError()))
            throw;
    }
    // A handler of a transaction's close freed this connection: what called the disconnect stops.
    if (!here)
        DatabaseError(DisconnectFreed);
}

void TCustomDAConnection::DoAfterConnect()
{
    if (AfterConnect)
        HandlerDoor::Pass([&] { AfterConnect(*this); });
}

void TCustomDAConnection::AssignConnect(TCustomDAConnection* Source)
{
    // A handler of the disconnect may free Source: nothing of it is read then, and the share stops.
    {
        const ComponentWatch source(Source);
        if (!DisconnectFirst())
            return;
        if (source.Gone())
            DatabaseError(SharedFreed);
    }
    if (FPooling || (Source && Source->Pooling()))
        throw core::Exception(u"Operation is not allowed when Pooling is True");
    if (!Source) {
        if (FIConnection)
            FIConnection->AssignConnect(nullptr);
        return;
    }
    AssignConnectParams(Source);
    if (!FIConnection && Source->GetIConnection())
        CreateIConnection();
    else if (FIConnection && !Source->GetIConnection())
        FreeIConnection();
    if (FIConnection && Source->GetIConnection()) {
        FIConnection->AssignConnect(Source->GetIConnection());
        if (FIConnection->GetInternalTransaction()->GetInTransaction())
            GetDefaultTransaction()->PrepareTransaction(false);
    }
}

void TCustomDAConnection::AssignConnectParams(TCustomDAConnection* Source)
{
    SetUsername(Source->GetUsername());
    SetPassword(Source->Password());
    SetServer(Source->GetServer());
}

// ---- counted use --------------------------------------------------------------------------------

void TCustomDAConnection::InternalConnect()
{
    int32_t count = ++FConnectCount;
    const bool loginPrompt = LoginPrompt();
    SetLoginPrompt(loginPrompt && FShouldShowPrompt);
    // A handler of the connect may free this connection: the connect then raises.
    const Lifeline alive(*this);
    try {
        Connect();
    } catch (const EFailOver&) {
        // The failover re-established the connection.
    } catch (...) {
        if (alive.Gone())
            throw;
        // The use this call took is given back, even when a handler raised after the server
        // connected: the last one in disconnected mode closes the connection again. The connect's
        // failure is what the caller hears.
        FConnectCount = count;
        SetLoginPrompt(loginPrompt);
        try {
            InternalDisconnect();
        } catch (...) {
            // A road's stop too: the connect's failure is raised next, and that road's frames
            // check what went as they catch it.
        }
        if (alive.Gone())
            throw;
        FShouldShowPrompt = !GetConnected();
        throw;
    }
    FConnectCount = count;
    SetLoginPrompt(loginPrompt);
    FShouldShowPrompt = !GetConnected();
}

bool TCustomDAConnection::InternalDisconnect()
{
    FConnectCount = std::max(FConnectCount - 1, 0);
    if (FConnectCount == 0 && Options().DisconnectedMode() && !InTransaction() && !Disconnecting()) {
        // A handler that connects again may: the use is ended all the same.
        const Lifeline alive(*this);
        Disconnect();
        if (alive.Gone())
            return false;
    }
    FShouldShowPrompt = false;
    return true;
}

bool TCustomDAConnection::IsPermanentlyConnected() const { return GetConnected() && !Options().DisconnectedMode(); }

// ---- failover -----------------------------------------------------------------------------------

int TCustomDAConnection::PushOperation(TConnLostCause Operation, bool AllowFailOver)
{
    if (!Options().LocalFailover())
        return 0;
    if (FOperationsStackLen == int32_t(FOperationsStack.size()))
        FOperationsStack.resize(FOperationsStack.size() + 50);
    FOperationsStack[size_t(FOperationsStackLen)] = {Operation, AllowFailOver};
    return FOperationsStackLen++;
}

void TCustomDAConnection::PopOperation()
{
    if (Options().LocalFailover() && FOperationsStackLen > 0)
        --FOperationsStackLen;
}

bool TCustomDAConnection::EachTransaction(const std::function<bool(TDATransaction&)>& Step)
{
    // Copied: a step may free a transaction, which leaves the list.
    const std::vector<TDATransaction*> transactions = FTransactions;
    const ComponentWatch self(this);
    EachLeft(transactions, [&](TDATransaction& Transaction) { return Step(Transaction) && !self.Gone(); });
    return !self.Gone();
}

void TCustomDAConnection::CloseTransactionsOnConnectionLost()
{
    // A data event of a transaction's settle may free another transaction, or this connection.
    EachTransaction([](TDATransaction& Transaction) {
        Transaction.CloseOnConnectionLost();
        return true;
    });
}

void TCustomDAConnection::RestoreTransactionsAfterFailover()
{
    // An error handler of a start may free another transaction, or this connection while the restore
    // goes on without it (another member's handler that lets its refusal pass): the operation that
    // lost the connection must not run again on it.
    const bool alive = EachTransaction([](TDATransaction& Transaction) {
        Transaction.RestoreAfterFailover();
        return true;
    });
    if (!alive)
        DatabaseError(ErrorHandlerFreed);
}

bool TCustomDAConnection::IsFailOverAllowed() const
{
    for (TDATransaction* transaction : FTransactions) {
        TCRTransaction* itransaction = transaction->ITransaction();
        if (itransaction && itransaction->GetInTransaction() && !transaction->RestorableAfterFailover())
            return false;
    }
    return true;
}

TConnLostCause TCustomDAConnection::DetectConnLostCause(core::Object* Component)
{
    TConnLostCause cause = clUnknown;
    bool allow = true;
    auto* dataset = dynamic_cast<IDAConnectionDataSet*>(Component);
    const bool runsStatement =
        (dataset && !dataset->IsQuery()) || dynamic_cast<IDAConnectionSQL*>(Component) != nullptr;
    for (int32_t i = FOperationsStackLen - 1; i >= 0; --i) {
        const TFailOverOperation& entry = FOperationsStack[size_t(i)];
        if (entry.Operation > cause) {
            cause = entry.Operation;
            allow = entry.AllowFailOver;
        }
        if ((cause == clExecute || cause == clOpen) && runsStatement)
            ++FConnectCount;
        if (cause == clConnect) {
            if (FShouldShowPrompt)
                cause = clUnknown;
            break;
        }
    }
    if (!allow)
        cause = clUnknown;
    if ((cause == clExecute || cause == clOpen || cause == clServiceQuery || cause == clTransStart) &&
        !IsFailOverAllowed())
        cause = clUnknown;
    return cause;
}

void TCustomDAConnection::DoError(const EDAError& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                                  int ReconnectAttempt, TConnLostCause& ConnLostCause)
{
    ConnLostCause = clUnknown;
    // A handler, or a data event of the settle of the transactions the loss ends, may free this
    // connection: the road stops there, and the caller raises the error.
    HandlerDoor door;
    const ComponentWatch* self =
        HasState(core::csDestroying) ? nullptr : door.Keep(this, ErrorHandlerFreed);
    const std::exception_ptr failure = std::make_exception_ptr(E);
    door.Reporting(failure, [&] { Monitor().DBError(E); });
    const bool fatal = E.IsFatalError();
    if (fatal) {
        ConnLostCause = DetectConnLostCause(E.Component());
        Reconnect = (GetConnected() || (ReconnectAttempt > 0 && Options().LocalFailover()) ||
                     (ConnLostCause == clConnect && Options().DisconnectedMode())) &&
                    (IsFailOverAllowed() || ConnLostCause == clConnectionApply);
        // Open cursors and prepared statements do not survive a new server connection.
        if (Reconnect) {
            for (int i = 0; i < DataSetCount() && Reconnect; ++i) {
                auto* dataset = dynamic_cast<IDAConnectionDataSet*>(DataSets(i));
                if (!dataset)
                    continue;
                const bool openCursor = dataset->IsActive() && !dataset->Prepared() && !dataset->FetchAll() &&
                                        !dataset->Fetched();
                const bool refreshed = ConnLostCause == clRefresh &&
                                       E.Component() == static_cast<core::Object*>(DataSets(i));
                if ((dataset->Prepared() || openCursor) && !refreshed)
                    Reconnect = false;
            }
            for (IDAConnectionSQL* command : FSQLs)
                if (command->Prepared() && !command->Executing())
                    Reconnect = false;
        }
    }
    if (Reconnect && Options().LocalFailover()) {
        TRetryMode retryMode = (ConnLostCause == clUnknown || ConnLostCause == clExecute) ? rmRaise : rmReconnectExecute;
        if (OnConnectionLost)
            HandlerDoor::Pass([&] { OnConnectionLost(this, E.Component(), ConnLostCause, retryMode); }, failure);
        Reconnect = retryMode != rmRaise;
        Reexecute = (retryMode == rmReconnectExecute && ConnLostCause != clUnknown) ||
                    (ConnLostCause == clConnect && retryMode != rmRaise);
        Fail = !Reexecute;
    }
    if (!Reexecute && OnError)
        HandlerDoor::Pass([&] { OnError(this, E, Fail); }, failure);
    if (fatal && FIConnection) {
        FIConnection->SetIsValid(false);
        if (TCRConnectionPool* pool = FIConnection->Pool())
            pool->Invalidate();
    }
    // The apply stops in place of the loss once a settle handler freed the dataset it applies: its
    // caller hears of the loss, unless the handler raised something of its own. The disconnect the
    // loss brings still runs first.
    std::exception_ptr applyStopped;
    if (fatal && ReconnectAttempt == 0) {
        try {
            CloseTransactionsOnConnectionLost();
        } catch (const EDataSetFreedInApply& freed) {
            applyStopped = std::make_exception_ptr(EDataSetFreedInApply{freed.Cause ? freed.Cause : failure});
        } catch (...) {
            if (!self || !self->Gone())
                throw;
        }
    }
    const auto stopped = [&] {
        if (applyStopped)
            std::rethrow_exception(applyStopped);
        Fail = true;
    };
    if (self && self->Gone())
        return stopped();
    if (!FInProcessError && !Reconnect && fatal && ReconnectAttempt == 0) {
        FInProcessError = true;
        try {
            Disconnect();
        } catch (...) {
            // The connection is lost already; the original error is what the caller sees.
        }
        // Freed by a handler of the disconnect: the caller raises the error.
        if (self && self->Gone())
            return stopped();
        FInProcessError = false;
    }
    if (applyStopped)
        std::rethrow_exception(applyStopped);
}

// ---- transactions -------------------------------------------------------------------------------

TDATransaction* TCustomDAConnection::GetDefaultTransaction() const
{
    return FDefaultTransaction ? FDefaultTransaction : InternalDefTransaction();
}

void TCustomDAConnection::SetDefaultTransaction(TDATransaction* Value)
{
    if (Value == FInternalDefTransaction)
        Value = nullptr;
    if (Value == FDefaultTransaction)
        return;
    if (TDATransaction* previous = FDefaultTransaction) {
        // A handler of the close the removal brings may free Value too, or the previous default.
        // Still heard of until it is out: a close that raises leaves it the default.
        const ComponentWatch next(previous->Active() ? Value : nullptr);
        const TDATransaction::Lifeline previousAlive(*previous);
        if (!DoRemoveTransaction(previous))
            return;
        if (!previousAlive.Gone())
            RemoveFreeNotification(previous);
        if (next.Gone())
            return;
    }
    if (Value) {
        if (DoAddTransaction(Value) < 0)
            return;
        FreeNotification(Value);
    }
    FDefaultTransaction = Value;
}

int TCustomDAConnection::AddTransaction(TDATransaction* Transaction)
{
    auto found = std::find(FTransactions.begin(), FTransactions.end(), Transaction);
    if (found != FTransactions.end())
        return int(found - FTransactions.begin());
    FTransactions.push_back(Transaction);
    return int(FTransactions.size()) - 1;
}

void TCustomDAConnection::RemoveTransaction(TDATransaction* Transaction)
{
    FTransactions.erase(std::remove(FTransactions.begin(), FTransactions.end(), Transaction), FTransactions.end());
    if (FDefaultTransaction == Transaction)
        FDefaultTransaction = nullptr;
}

int TCustomDAConnection::DoAddTransaction(TDATransaction* Transaction)
{
    // Listed here only once the transaction took this connection: the close the new member brings
    // may raise, or a handler of it free the transaction, this connection or both, and neither side
    // then lists the other.
    if (const int added = Transaction ? Transaction->AddConnection(this) : 0; added < 0)
        return added;
    return AddTransaction(Transaction);
}

bool TCustomDAConnection::DoRemoveTransaction(TDATransaction* Transaction)
{
    // A handler of the close the removal brings may free this connection, the transaction with it
    // or not.
    const Lifeline alive(*this);
    if (Transaction)
        Transaction->RemoveConnection(this);
    if (alive.Gone())
        return false;
    RemoveTransaction(Transaction);
    return true;
}

bool TCustomDAConnection::DetectInTransaction(bool CanActivate) const
{
    for (TDATransaction* transaction : FTransactions) {
        if (transaction->GetInTransaction(false))
            return true;
        // Taken now: a start like any other, which no earlier start's holder owns.
        if (CanActivate && transaction == FInternalDefTransaction && transaction->GetInTransaction(true)) {
            transaction->CountDetectedStart();
            return true;
        }
    }
    return false;
}

TDATransaction* TCustomDAConnection::UsedTransaction() const
{
    if (!IsMultipleTransactionsSupported())
        for (TDATransaction* transaction : FTransactions)
            if (transaction->Active())
                return transaction;
    return GetDefaultTransaction();
}

TDATransaction* TCustomDAConnection::RunningTransaction() const
{
    if (!IsMultipleTransactionsSupported())
        for (TDATransaction* transaction : FTransactions)
            if (transaction->Active())
                return transaction;
    TDATransaction* transaction = GetDefaultTransaction();
    return transaction && transaction->Active() ? transaction : nullptr;
}

bool TCustomDAConnection::DisconnectTransaction()
{
    // Only a running transaction's close runs handlers: the common disconnect watches nothing.
    const bool running = std::any_of(FTransactions.begin(), FTransactions.end(),
                                     [](const TDATransaction* transaction) { return transaction->Active(); });
    // A close whose handler refused is done all the same; the first refusal is what the caller hears,
    // once every transaction is closed.
    std::exception_ptr refusal;
    if (running &&
        !EachTransaction([&](TDATransaction& Transaction) {
            Transaction.CloseTransaction(true, &refusal);
            return true;
        }))
        return false;
    DetachITransactions();
    if (refusal)
        std::rethrow_exception(refusal);
    return true;
}

void TCustomDAConnection::SuppressAutoCommit()
{
    if (FIConnection)
        FIConnection->SetProp(PropAutoCommit, core::Variant(false));
}

void TCustomDAConnection::RestoreAutoCommit()
{
    if (FIConnection)
        FIConnection->SetProp(PropAutoCommit, core::Variant(FAutoCommit));
}

void TCustomDAConnection::StartTransaction()
{
    if (TDATransaction* transaction = GetDefaultTransaction())
        transaction->StartTransaction();
}

void TCustomDAConnection::Commit()
{
    if (TDATransaction* transaction = GetDefaultTransaction())
        transaction->Commit();
}

void TCustomDAConnection::Rollback()
{
    if (TDATransaction* transaction = GetDefaultTransaction())
        transaction->Rollback();
}

void TCustomDAConnection::CommitRetaining()
{
    if (TDATransaction* transaction = GetDefaultTransaction())
        transaction->CommitRetaining();
}

void TCustomDAConnection::RollbackRetaining()
{
    if (TDATransaction* transaction = GetDefaultTransaction())
        transaction->RollbackRetaining();
}

void TCustomDAConnection::Savepoint(StringView Name)
{
    if (TDATransaction* transaction = GetDefaultTransaction())
        transaction->Savepoint(Name);
}

void TCustomDAConnection::RollbackToSavepoint(StringView Name)
{
    if (TDATransaction* transaction = GetDefaultTransaction())
        transaction->RollbackToSavepoint(Name);
}

void TCustomDAConnection::ReleaseSavepoint(StringView Name)
{
    if (TDATransaction* transaction = GetDefaultTransaction())
        transaction->ReleaseSavepoint(Name);
}

// ---- factories ----------------------------------------------------------------------------------

std::unique_ptr<TDAConnectionOptions> TCustomDAConnection::CreateOptions()
{
    return std::make_unique<TDAConnectionOptions>(this);
}

std::unique_ptr<TPoolingOptions> TCustomDAConnection::CreatePoolingOptions()
{
    return std::make_unique<TPoolingOptions>(this);
}

std::unique_ptr<TDATransaction> TCustomDAConnection::CreateTransaction()
{
    auto transaction = std::make_unique<TDATransaction>();
    transaction->SetDefaultConnection(this);
    return transaction;
}

void TCustomDAConnection::CheckCommand()
{
    if (!FCommand)
        FCommand = CreateSQL();
    FCommand->SetDebug(FDebug);
}

TDAParam* TCustomDAConnection::ParamByName(StringView Name)
{
    CheckCommand();
    return FCommand->ParamByName(Name);
}

namespace {

[[noreturn]] void InvalidParamsArray()
{
    throw core::Exception(u"Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]");
}

// Name/value pairs; a single Null is an empty list.
void CheckPairs(const std::vector<core::Variant>& Params)
{
    if (Params.size() == 1 && Params[0].IsNull())
        return;
    if (Params.size() % 2 != 0)
        InvalidParamsArray();
    for (size_t i = 0; i < Params.size(); i += 2)
        if (!Params[i].IsString())
            InvalidParamsArray();
}

void AssignPairs(TCustomDASQL& Command, const std::vector<core::Variant>& Params)
{
    if (Params.size() < 2)
        return;
    for (size_t i = 0; i + 1 < Params.size(); i += 2)
        Command.ParamByName(Params[i].AsString())->SetValue(Params[i + 1]);
}

// Runs the command; the result parameter's value, or Missing without one.
core::Variant ExecuteForResult(TCustomDASQL& Command, const core::Variant& Missing)
{
    TDAParam* result = Command.FindResultParam();
    if (result && result->DataType() == ftUnknown)
        result->SetDataType(ftString);
    Command.Execute();
    return result ? result->Value() : Missing;
}

} // namespace

core::Variant TCustomDAConnection::ExecSQL(StringView Text, const std::vector<core::Variant>& Params)
{
    CheckCommand();
    // Emptied first so that the parameters are always parsed again.
    FCommand->SQL().SetText(u"");
    FCommand->SQL().SetText(Text);
    for (int i = 0; i < FCommand->ParamCount() && i < int(Params.size()); ++i)
        FCommand->Params().Items(i)->SetValue(Params[size_t(i)]);
    return ExecuteForResult(*FCommand, core::Variant::Null());
}

core::Variant TCustomDAConnection::ExecSQLEx(StringView Text, const std::vector<core::Variant>& Params)
{
    CheckCommand();
    CheckPairs(Params);
    FCommand->SQL().SetText(u"");
    FCommand->SQL().SetText(Text);
    AssignPairs(*FCommand, Params);
    return ExecuteForResult(*FCommand, core::Variant());
}

void TCustomDAConnection::MakeProcCall(StringView Name)
{
    CheckCommand();
    FCommand->SQL().Clear();
    const Lifeline alive(*this);
    FCommand->InternalCreateProcCall(Name, true, false);
    if (alive.Gone())
        core::Abort();
}

core::Variant TCustomDAConnection::ExecProc(StringView Name, const std::vector<core::Variant>& Params)
{
    MakeProcCall(Name);
    TDAParam* result = FCommand->FindResultParam();
    size_t next = 0;
    for (int i = 0; i < FCommand->ParamCount(); ++i) {
        TDAParam* param = FCommand->Params().Items(i);
        if (param == result)
            continue;
        if (next < Params.size())
            param->SetValue(Params[next++]);
        else if (param->ParamType() == ptInput)
            // The server uses its default for what the caller left out.
            param->SetBound(false);
    }
    return ExecuteForResult(*FCommand, core::Variant());
}

core::Variant TCustomDAConnection::ExecProcEx(StringView Name, const std::vector<core::Variant>& Params)
{
    MakeProcCall(Name);
    CheckPairs(Params);
    for (int i = 0; i < FCommand->ParamCount(); ++i)
        if (FCommand->Params().Items(i)->ParamType() == ptInput)
            FCommand->Params().Items(i)->SetBound(false);
    AssignPairs(*FCommand, Params);
    return ExecuteForResult(*FCommand, core::Variant());
}

std::unique_ptr<TCustomDASQL> TCustomDAConnection::CreateSQL()
{
    auto command = std::make_unique<TCustomDASQL>();
    command->SetConnection(this);
    return command;
}

std::unique_ptr<TCustomDADataSet> TCustomDAConnection::CreateDataSet()
{
    auto dataSet = std::make_unique<TCustomDADataSet>();
    dataSet->SetConnection(this);
    return dataSet;
}

// ---- properties ---------------------------------------------------------------------------------

void TCustomDAConnection::SetUsername(StringView Value)
{
    if (Value == FUsername)
        return;
    if (!DisconnectFirst())
        return;
    FUsername = String(Value);
}

void TCustomDAConnection::SetPassword(StringView Value)
{
    if (Value == FPassword)
        return;
    if (!DisconnectFirst())
        return;
    FPassword = String(Value);
}

void TCustomDAConnection::SetServer(StringView Value)
{
    if (Value == FServer)
        return;
    if (!DisconnectFirst())
        return;
    FServer = String(Value);
}

bool TCustomDAConnection::DisconnectFirst()
{
    // A handler of the disconnect may free this connection: the change stops there. One that
    // connects again keeps the connection made with the old values: the change is refused.
    const Lifeline alive(*this);
    Disconnect();
    if (alive.Gone())
        return false;
    if (GetConnected())
        DatabaseError(ConnectedAgain);
    return true;
}

void TCustomDAConnection::SetConnectDialog(TDAConnectDialogBase* Value)
{
    if (Value == FConnectDialog)
        return;
    if (FConnectDialog) {
        RemoveFreeNotification(FConnectDialog);
        if (FConnectDialog->Connection() == this)
            FConnectDialog->SetConnection(nullptr);
    }
    FConnectDialog = Value;
    if (Value) {
        FreeNotification(Value);
        Value->SetConnection(this);
    }
}

void TCustomDAConnection::SetDebug(bool Value)
{
    FDebug = Value;
    if (FCommand)
        FCommand->SetDebug(Value);
}

void TCustomDAConnection::SetConvertEOL(bool Value)
{
    FConvertEOL = Value;
    if (FIConnection)
        FIConnection->SetProp(PropConvertEOL, core::Variant(Value));
}

void TCustomDAConnection::SetAutoCommit(bool Value)
{
    FAutoCommit = Value;
    if (FIConnection)
        FIConnection->SetProp(PropAutoCommit, core::Variant(Value));
}

void TCustomDAConnection::SetPooling(bool Value)
{
    if (Value != FPooling) {
        if (!DisconnectFirst())
            return;
        FreeIConnection();
    }
    FPooling = Value;
}

void TCustomDAConnection::MonitorMessage(StringView Msg) { SQLMonitorClass().CustomMessage(this, Msg); }

} // namespace data
