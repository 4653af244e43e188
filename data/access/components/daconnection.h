// The connection component of the database access layer. It owns one provider connection and drives
// it: connecting with an optional login dialog, disconnecting, handing pooled connections back,
// keeping the server connection only while it is used (disconnected mode), and after a lost
// connection reconnecting and running the interrupted operation again (local failover). Datasets and
// SQL commands register with it as clients; its transactions are held in a list with one internal
// default transaction; connects, disconnects and errors go to the SQL monitor.
//
// The class is a base: a provider's connection class supplies the provider classes and the creation
// of the provider connection (optionally through its pool manager). The option objects and the
// internal default transaction are made on first use: a constructor reaches only its own class's
// factories, never a provider's. Likewise a provider's destructor calls BeforeDestruction(), so that
// the reports of the destruction go to the provider's monitor class.
#pragma once

#include "core/sync.h"
#include "data/access/provider/craccess.h"
#include "data/access/provider/crloader.h"
#include "data/access/components/daerror.h"
#include "data/access/components/datransaction.h"
#include "data/dataset/connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace data {

class TCRCommand;
class TCRRecordSet;
class TCRMetaData;
class TCustomDASQLMonitorClass;
class TCustomDAConnection;
class TCustomDADataSet;
class TCustomDASQL;
class TDAMetaData;
class TDAParam;

enum TRetryMode { rmRaise, rmReconnect, rmReconnectExecute };

struct TFailOverOperation {
    TConnLostCause Operation;
    bool AllowFailOver;
};
using TOperationsStack = std::vector<TFailOverOperation>;

using TDAConnectionErrorEvent = THandler<void(core::Object* Sender, const EDAError& E, bool& Fail)>;
using TConnectionLostEvent = THandler<void(core::Object* Sender, core::Object* Component,
                                            TConnLostCause ConnLostCause, TRetryMode& RetryMode)>;

// Class references of the provider objects.
using TCRCommandClass = std::unique_ptr<TCRCommand> (*)();
using TCRMetaDataClass = std::unique_ptr<TCRMetaData> (*)();

// What the connection needs of an SQL command registered with it; the command component implements
// it.
class IDAConnectionSQL {
public:
    // Connection := none, which unregisters the command.
    virtual void DetachConnection() = 0;
    // The provider command, or null.
    virtual TCRCommand* GetICommand() const = 0;
    virtual bool Prepared() const = 0;
    virtual bool Executing() const = 0;
    // Copied from the connection into its internal command.
    virtual void SetDebug(bool Value) = 0;
    // What the transactions ask of the commands of their connections: the command's own transaction,
    // the one it runs in, and the disconnect of a command whose transaction ends.
    virtual TDATransaction* GetTransaction() const { return nullptr; }
    virtual void SetTransaction(TDATransaction*) {}
    virtual TDATransaction* UsedTransaction() const { return nullptr; }
    virtual void ConnectChange(core::Object*, bool) {}

protected:
    ~IDAConnectionSQL() = default;
};

// What the connection needs of a dataset or metadata component registered with it; the dataset
// component implements it.
class IDAConnectionDataSet {
public:
    // Connection := none, which unregisters the dataset.
    virtual void DetachConnection() = 0;
    // The provider record set, or null.
    virtual TCRRecordSet* GetIRecordSet() const = 0;
    virtual bool Prepared() const = 0;
    virtual bool IsActive() const = 0;
    virtual bool FetchAll() const = 0;
    // Every row of the open cursor has been read.
    virtual bool Fetched() const = 0;
    // False for a statement that returns no rows (the open runs it on the server).
    virtual bool IsQuery() const = 0;

protected:
    ~IDAConnectionDataSet() = default;
};

// The login dialog as the connection drives it: given the connection, Execute asks for the login
// values and connects; false when the user gave up. The connect dialog component derives from it.
class TDAConnectDialogBase : public core::Component {
public:
    using core::Component::Component;

    virtual TCustomDAConnection* Connection() const = 0;
    virtual void SetConnection(TCustomDAConnection* Value) = 0;
    virtual bool Execute() = 0;
};
using TConnectDialogClass = std::unique_ptr<TDAConnectDialogBase> (*)();

class TCustomDAConnection : public TCustomConnection, public IDAConnection {
public:
    explicit TCustomDAConnection(core::Component* Owner = nullptr);
    ~TCustomDAConnection() override;

    // ---- overrides of the platform classes ----
    void Loaded() override;
    void SetConnected(bool Value) override;
    void RegisterClient(core::Object* Client, TConnectChangeEvent Event = {}) override;
    void UnRegisterClient(core::Object* Client) override;

    // ---- virtual operations, in slot order ----
    // 1-4: a provider supplies them; the base fails with "Must be overrided".
    virtual TCRConnectionClass GetIConnectionClass() const;
    virtual TCRCommandClass GetICommandClass() const;
    virtual TCRRecordSetClass GetIRecordSetClass() const;
    virtual TCRMetaDataClass GetIMetaDataClass() const;
    virtual bool IsMultipleTransactionsSupported() const { return false; }
    // Creates and attaches the provider connection; the base attaches none.
    virtual void CreateIConnection();
    // Attaches Value (or detaches with null): the component owns a connection that came from no
    // pool; a pooled one belongs to its pool and goes back through ReturnToPool.
    virtual void SetIConnection(TCRConnection* Value);
    virtual const TCustomDASQLMonitorClass& SQLMonitorClass() const;
    // The login dialog created when none is assigned: the connect dialog component while a window
    // unit has installed its display; null (connect without one) otherwise.
    virtual TConnectDialogClass ConnectDialogClass() const;
    // Closes the transactions before a disconnect; false when a handler of a close freed this
    // connection, after which nothing of it is touched.
    virtual bool DisconnectTransaction();
    // Bracket every server operation of a client: counted uses of the server connection, which in
    // disconnected mode is closed by the last InternalDisconnect outside a transaction. A failed
    // InternalConnect gives back the use it took. InternalDisconnect answers false when a handler of
    // the disconnect freed this connection, after which nothing of it is touched.
    virtual void InternalConnect();
    virtual bool InternalDisconnect();
    // Disconnects before a change; false as InternalDisconnect.
    bool DisconnectFirst() override;
    virtual void GetServer(String& Server) const { Server = FServer; }
    virtual bool IsPermanentlyConnected() const;
    virtual bool NeedPrompt() const;
    // The failover operation stack; records nothing unless LocalFailover is on.
    virtual int PushOperation(TConnLostCause Operation, bool AllowFailOver = true);
    virtual void PopOperation();
    virtual void CloseTransactionsOnConnectionLost();
    // Starts again the transactions a loss ended; raises once a handler of that freed this connection.
    virtual void RestoreTransactionsAfterFailover();
    // False while a running transaction could not be started again as it stood (see
    // TDATransaction::RestorableAfterFailover).
    virtual bool IsFailOverAllowed() const;
    virtual TConnLostCause DetectConnLostCause(core::Object* Component);
    // The provider connection's error handler (its error loop calls it through OnError).
    virtual void DoError(const EDAError& E, bool& Fail, bool& Reconnect, bool& Reexecute, int ReconnectAttempt,
                         TConnLostCause& ConnLostCause);
    virtual String GetServerInfoText() const { return {}; }  // slot 23: no behaviour in the base
    virtual void ServerInfoChanged() {}                       // slot 24: no behaviour in the base
    virtual void SetServer(StringView Value);
    virtual bool DetectInTransaction(bool CanActivate = false) const;
    virtual bool GetInTransaction() const { return DetectInTransaction(false); }
    virtual TDATransaction* UsedTransaction() const;
    // The transaction used that is running now; null when none is (asked once of each).
    TDATransaction* RunningTransaction() const;
    // Creates the internal SQL command on first use (with CreateSQL) and copies Debug into it.
    virtual void CheckCommand();
    // The command's call of procedure Name, as the server describes it. The end of the command's
    // connection use may bring a disconnect whose handler frees this connection, the command with it:
    // the call stops there with a silent abort.
    void MakeProcCall(StringView Name);
    virtual void AssignConnectParams(TCustomDAConnection* Source);
    virtual std::unique_ptr<TDAConnectionOptions> CreateOptions();
    virtual std::unique_ptr<TPoolingOptions> CreatePoolingOptions();
    // The close a change of members brings may run handlers: below 0 when one freed a party
    // (TDATransaction::AddConnection's answer), false when one freed this connection, after which
    // nothing of it is touched.
    virtual int DoAddTransaction(TDATransaction* Transaction);
    virtual bool DoRemoveTransaction(TDATransaction* Transaction);
    virtual void CommitRetaining();
    virtual void RollbackRetaining();
    virtual void Savepoint(StringView Name);
    virtual void RollbackToSavepoint(StringView Name);
    virtual void ReleaseSavepoint(StringView Name);
    // 40-43: direct execution through the internal command. ExecSQL assigns Params by position and
    // returns the result parameter's value or Null; the Ex forms take name/value pairs (Exception
    // "Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]" otherwise; a
    // single Null is an empty list); ExecProc leaves input parameters without an argument unbound.
    // All but ExecSQL return an unassigned variant without a result parameter.
    virtual core::Variant ExecSQL(StringView Text, const std::vector<core::Variant>& Params = {});
    virtual core::Variant ExecSQLEx(StringView Text, const std::vector<core::Variant>& Params = {});
    virtual core::Variant ExecProc(StringView Name, const std::vector<core::Variant>& Params = {});
    virtual core::Variant ExecProcEx(StringView Name, const std::vector<core::Variant>& Params = {});
    // 44-46: name lists read through a metadata component. Without All only the objects of the
    // current scope are asked for; with it, names carry their schema and catalog where they have one.
    virtual void GetTableNames(core::Strings& List, bool AllTables = false);
    virtual void GetDatabaseNames(core::Strings& List);
    virtual void GetStoredProcNames(core::Strings& List, bool AllProcs = false);
    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();
    // 50-51: cached updates of several datasets in one transaction per update transaction; the
    // datasets' caches are committed only after every transaction has committed. Without AutoCommit
    // the transactions stay running, and their ends settle the caches. It fails when a handler's
    // rollback took back what a listed dataset sent, and stops, failed, when a handler frees this
    // connection.
    virtual void ApplyUpdates();
    virtual void ApplyUpdates(const std::vector<TCustomDADataSet*>& DataSets);
    // A transaction of this connection learnt the fate of a start (its commit returned, a rollback
    // by anyone, a lost connection, a failover that restarted it): every cached dataset settles the
    // changes that start carried; Changed receives those whose records changed. The apply roads
    // only report what carried each change.
    void SettleUpdates(std::vector<TCustomDADataSet*>& Changed);
    // After a failover: whether a retry that applies DataSets again makes good what the lost
    // connection took from every transaction other than those StartedHere; otherwise it must not
    // report the work whole.
    bool LossRecoverableBy(const std::vector<TCustomDADataSet*>& DataSets,
                           const std::vector<TDATransaction*>& StartedHere) const;
    // 52-55: factories; the object has no owner and the caller frees it.
    virtual std::unique_ptr<TDATransaction> CreateTransaction();
    // A dataset on this connection.
    virtual std::unique_ptr<TCustomDADataSet> CreateDataSet();
    virtual std::unique_ptr<TCustomDASQL> CreateSQL();
    // A metadata component on this connection.
    virtual std::unique_ptr<TDAMetaData> CreateMetaData();
    // The datasets bound to this connection that are a DataSet, copied: a caller may close or unbind
    // them while it walks the list.
    template<class DataSet> std::vector<DataSet*> DataSetsOf() const
    {
        std::vector<DataSet*> found;
        for (int i = 0; i < DataSetCount(); ++i)
            if (auto* dataSet = dynamic_cast<DataSet*>(DataSets(i)))
                found.push_back(dataSet);
        return found;
    }

    // ---- connecting ----
    void Connect() { SetConnected(true); }
    void Disconnect() override { SetConnected(false); }
    void PerformConnect(bool Retry = false);
    // Makes this connection share Source's provider connection; "Operation is not allowed when
    // Pooling is True" with Pooling on either side.
    void AssignConnect(TCustomDAConnection* Source);
    // Clears IsValid, so that the next disconnect closes the pooled connection instead of keeping it.
    void RemoveFromPool();
    void MonitorMessage(StringView Msg);

    // ---- provider objects ----
    TCRConnection* GetIConnection() const override { return FIConnection; }
    std::unique_ptr<TCRCommand> CreateICommand();
    std::unique_ptr<TCRRecordSet> CreateIRecordSet();
    void FreeIConnection();
    void DetachITransactions();
    TCRIOHandler* IOHandler() const { return FIOHandler; }
    void SetIOHandler(TCRIOHandler* Value);

    // ---- transactions ----
    TDATransaction* GetDefaultTransaction() const;
    void SetDefaultTransaction(TDATransaction* Value);
    // One-sided: the transaction's side is DoAddTransaction's.
    int AddTransaction(TDATransaction* Transaction);
    void RemoveTransaction(TDATransaction* Transaction);
    // The list holds the internal default transaction from the start.
    int TransactionCount() const
    {
        InternalDefTransaction();
        return int(FTransactions.size());
    }
    TDATransaction* Transactions(int Index) const
    {
        InternalDefTransaction();
        return FTransactions.at(size_t(Index));
    }
    // Runs Step on each transaction of the list as it stands. A handler that Step runs may free a
    // transaction (it leaves the list, and the walk skips it) or this connection (the walk ends);
    // Step answers whether the walk goes on. False once this connection went.
    bool EachTransaction(const std::function<bool(TDATransaction&)>& Step);
    // Made on first use with CreateTransaction, first in the list, sharing the provider connection's
    // internal transaction; named "tr" + Name when the connection has a name.
    TDATransaction* InternalDefTransaction() const;
    void SuppressAutoCommit();
    void RestoreAutoCommit();

    // ---- clients ----
    // Whether Client (a dataset or an SQL command) is registered here.
    bool IsClient(const core::Object* Client) const;
    int SQLCount() const { return int(FSQLs.size()); }
    IDAConnectionSQL* SQLs(int Index) const { return FSQLs.at(size_t(Index)); }

    // ---- properties ----
    String GetUsername() const override { return FUsername; }
    void SetUsername(StringView Value);
    const String& Password() const { return FPassword; }
    void SetPassword(StringView Value);
    String GetServer() const override { return FServer; }
    bool InTransaction() const { return GetInTransaction(); }
    TDAConnectDialogBase* ConnectDialog() const { return FConnectDialog; }
    void SetConnectDialog(TDAConnectDialogBase* Value);
    bool Debug() const { return FDebug; }
    void SetDebug(bool Value);
    bool ConvertEOL() const { return FConvertEOL; }
    void SetConvertEOL(bool Value);
    bool AutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool Value);
    // Made on first use with CreateOptions and CreatePoolingOptions.
    TDAConnectionOptions& Options() const;
    void SetOptions(const TDAConnectionOptions& Value) { Options().Assign(Value); }
    TPoolingOptions& PoolingOptions() const;
    void SetPoolingOptions(const TPoolingOptions& Value) { PoolingOptions().Assign(Value); }
    bool Pooling() const { return FPooling; }
    void SetPooling(bool Value);
    bool LockLoginPrompt() const { return FLockLoginPrompt; }
    void SetLockLoginPrompt(bool Value) { FLockLoginPrompt = Value; }
    int32_t ConnectCount() const { return FConnectCount; }
    int32_t OperationsStackLen() const { return FOperationsStackLen; }
    // The internal command's parameter (EDatabaseError "Parameter '%s' not found"); the command is
    // made first when no direct execution has run yet.
    TDAParam* ParamByName(StringView Name);
    // The internal command, null before the first direct execution.
    TCustomDASQL* InternalCommand() const { return FCommand.get(); }
    const TOperationsStack& OperationsStack() const { return FOperationsStack; }

    TDAConnectionErrorEvent OnError{"OnError"};
    TConnectionLostEvent OnConnectionLost{"OnConnectionLost"};

protected:
    void DoConnect() override;
    friend class TDBAccessUtils;
    void DoDisconnect() override;
    bool GetConnected() const override;
    void AssignTo(core::Persistent& Dest) const override;
    void Notification(core::Component* AComponent, core::Operation Operation) override;
    // The provider connection's OnReconnectSuccess handler.
    void DoAfterConnect();
    // Detaches every command and dataset (destruction only).
    void ClearRefs();
    // Keeps the monitor class for the reports of the destruction, while the whole object answers.
    void Destroying() override;

    // The fields, in declared order.
    TDATransactions FTransactions;  // not owned: each transaction is a member by itself
    String FUsername;
    bool FAutoCommit = true;
    bool FInProcessError = false;
    TDAConnectDialogBase* FConnectDialog = nullptr;  // not owned
    bool FDebug = false;
    bool FConvertEOL = false;
    std::unique_ptr<TDAConnectionOptions> FOptions;
    std::unique_ptr<TPoolingOptions> FPoolingOptions;
    bool FPooling = false;
    core::CriticalSection hRegisterClient;
    TDATransaction* FDefaultTransaction = nullptr;     // not owned
    TDATransaction* FInternalDefTransaction = nullptr;  // a sub-component owned by this component
    int32_t FConnectCount = 0;
    std::vector<IDAConnectionSQL*> FSQLs;  // items not owned
    TCRConnection* FIConnection = nullptr;
    bool FStreamedConnected = false;
    String FServer;
    String FPassword;
    bool FShouldShowPrompt = true;
    TOperationsStack FOperationsStack;
    int32_t FOperationsStackLen = 0;
    std::unique_ptr<TCustomDASQL> FCommand;
    bool FLockLoginPrompt = false;
    TCRIOHandler* FIOHandler = nullptr;  // not owned

private:
    void TellClientsOfDisconnect(const DisconnectRun& run);
    void DetachClientsFrom(TCRConnection* Value);
    // SQLMonitorClass as first answered: the destructor's reports cannot reach a provider's override.
    const TCustomDASQLMonitorClass& Monitor() const;

    std::unique_ptr<TCRConnection> FOwnedIConnection;  // FIConnection when it came from no pool
    // Set once the destructor runs: the internal default transaction is not made again.
    bool m_tearingDown = false;
    // Set while the monitor reports a disconnect: a handler of the report that frees this connection
    // brings the destructor's disconnect, which is not reported again.
    bool m_reportingDisconnect = false;
    mutable const TCustomDASQLMonitorClass* m_monitorClass = nullptr;
    ListenerWalk* m_lifelines = nullptr;

public:
    // Held by a frame across a call whose handlers may free this connection (its loss's settle),
    // with its internal transaction and command: the frame leaves them alone once it went.
    using Lifeline = OwnerLifeline<TCustomDAConnection, &TCustomDAConnection::m_lifelines>;
};

// The connection's failover stack entry for the length of a scope (none without a connection). A
// connection freed meanwhile (by a handler of its loss) took its stack with it: nothing is popped.
class FailOverOperation {
public:
    FailOverOperation(TCustomDAConnection* Connection, TConnLostCause Operation, bool AllowFailOver)
        : m_connection(Connection)
    {
        if (!m_connection)
            return;
        m_alive.emplace(*m_connection);
        m_connection->PushOperation(Operation, AllowFailOver);
    }
    ~FailOverOperation()
    {
        if (m_connection && !m_alive->Gone())
            m_connection->PopOperation();
    }
    FailOverOperation(const FailOverOperation&) = delete;
    FailOverOperation& operator=(const FailOverOperation&) = delete;

private:
    TCustomDAConnection* m_connection;
    std::optional<TCustomDAConnection::Lifeline> m_alive;
};

// Raised by a statement whose connection a handler freed before it ran (the monitor's hook).
inline constexpr Char StatementConnectionFreed[] = u"The connection was freed before the statement ran";

// The registration of a component with a connection it uses without naming it (its default
// connection, or a dataset's): made on the first use, so that it hears of that connection's
// disconnect, and dropped when the component goes or takes another connection.
class UsedConnectionRegistration {
public:
    void Register(core::Object& Client, TCustomDAConnection& Connection, TConnectChangeEvent Event)
    {
        // A used connection may change by other paths than the component's SetConnection: the
        // earlier one must not keep a client that may be freed without telling it.
        if (m_connection != &Connection)
            Drop(Client);
        if (Connection.IsClient(&Client))
            return;
        Connection.RegisterClient(&Client, std::move(Event));
        m_connection = &Connection;
    }
    void Drop(core::Object& Client)
    {
        if (TCustomDAConnection* connection = std::exchange(m_connection, nullptr))
            connection->UnRegisterClient(&Client);
    }

private:
    TCustomDAConnection* m_connection = nullptr;
};

} // namespace data
