// The connection components of the test providers.
#include "data/access/testing/daconnections.h"

#include "data/access/components/sqlmonitor.h"
#include "data/access/testing/scriptedcommand.h"
#include "data/access/testing/scriptedmeta.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitecommand.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqliteloader.h"
#include "data/access/testing/sqlitepool.h"
#include "data/access/testing/testmonitor.h"

namespace data::testing {

// Plugs the scripted and SQLite test providers into the component layer. The class getters return
// factories for provider objects, while CreateIConnection builds or fetches the provider
// connection and installs it through SetIConnection. The Create functions for transactions,
// datasets and commands return components already pointed at the connection that made them, and
// the caller owns the result. Scripted connections pass their shared m_server to the provider
// connection they create, so components constructed with the same server act on one scripted
// state.
TScriptedDAConnection::TScriptedDAConnection(std::shared_ptr<TScriptedServer> Server, core::Component* Owner)
    : TCustomDAConnection(Owner), m_server(std::move(Server))
{
}

TCRConnectionClass TScriptedDAConnection::GetIConnectionClass() const { return NewOf<TScriptedConnection, TCRConnection>; }
TCRCommandClass TScriptedDAConnection::GetICommandClass() const { return NewOf<TScriptedCommand, TCRCommand>; }
TCRRecordSetClass TScriptedDAConnection::GetIRecordSetClass() const { return NewRecordSetOf<TScriptedRecordSet>; }
TCRMetaDataClass TScriptedDAConnection::GetIMetaDataClass() const { return NewOf<TScriptedMetaData, TCRMetaData>; }

void TScriptedDAConnection::CreateIConnection()
{
    // An installed provider connection is kept, so a second call does nothing. When one is made,
    // release() gives up ownership and SetIConnection receives the raw pointer.
    if (!FIConnection)
        SetIConnection(NewConnection<TScriptedConnection>(m_server).release());
}

// T must derive from TDATransaction, since the result converts to a pointer to that base. The
// connection is passed as a plain pointer, so the transaction does not own it.
template<class T>
std::unique_ptr<TDATransaction> TransactionOf(TCustomDAConnection* Connection)
{
    auto transaction = std::make_unique<T>();
    transaction->SetDefaultConnection(Connection);
    return transaction;
}

const TCustomDASQLMonitorClass& TScriptedDAConnection::SQLMonitorClass() const { return TTestSQLMonitor::Class(); }

std::unique_ptr<TDATransaction> TScriptedDAConnection::CreateTransaction()
{
    return TransactionOf<TScriptedDATransaction>(this);
}

std::unique_ptr<TCustomDADataSet> TScriptedDAConnection::CreateDataSet()
{
    auto dataSet = std::make_unique<TScriptedDADataSet>();
    dataSet->SetConnection(this);
    return dataSet;
}

std::unique_ptr<TCustomDASQL> TScriptedDAConnection::CreateSQL()
{
    auto command = std::make_unique<TScriptedDASQL>();
    command->SetConnection(this);
    return command;
}

const TCustomDASQLMonitorClass& TSQLiteDAConnection::SQLMonitorClass() const { return TTestSQLMonitor::Class(); }

std::unique_ptr<TCustomDADataSet> TSQLiteDAConnection::CreateDataSet()
{
    auto dataSet = std::make_unique<TSQLiteDADataSet>();
    dataSet->SetConnection(this);
    return dataSet;
}

std::unique_ptr<TDATransaction> TSQLiteDAConnection::CreateTransaction()
{
    return TransactionOf<TSQLiteDATransaction>(this);
}

TCRTransactionClass TScriptedDATransaction::GetITransactionClass() const
{
    // A ttMTS transaction takes the base component's provider class; other types get the scripted
    // one.
    return TransactionType() == ttMTS ? TDATransaction::GetITransactionClass()
                                      : NewOf<TScriptedTransaction, TCRTransaction>;
}

const TCustomDASQLMonitorClass& TScriptedDATransaction::SQLMonitorClass() const { return TTestSQLMonitor::Class(); }

namespace {

class TRestorableScriptedTransaction : public TScriptedTransaction {
public:
    bool CanRestoreAfterFailover() override { return true; }
};

} // namespace

// Unlike its parent, this does not look at TransactionType, so even ttMTS yields the restorable
// scripted transaction.
TCRTransactionClass TRestorableScriptedDATransaction::GetITransactionClass() const
{
    return NewOf<TRestorableScriptedTransaction, TCRTransaction>;
}

TCRTransactionClass TSQLiteDATransaction::GetITransactionClass() const
{
    return TransactionType() == ttMTS ? TDATransaction::GetITransactionClass()
                                      : NewOf<TSQLiteTransaction, TCRTransaction>;
}

const TCustomDASQLMonitorClass& TSQLiteDATransaction::SQLMonitorClass() const { return TTestSQLMonitor::Class(); }

void TScriptedDASQL::SetICommand(std::unique_ptr<TCRCommand> Value)
{
    // The flag has to be set before the move below, which leaves Value empty. A null or
    // differently typed command fails the cast and is passed on unchanged.
    if (auto* scripted = dynamic_cast<TScriptedCommand*>(Value.get()))
        scripted->ServerCalls = true;
    TCustomDASQL::SetICommand(std::move(Value));
}

// Searches in index order and the first ptResult parameter wins: with results at indexes 1 and 2,
// the one at 1 is returned. No match, or no parameters, gives null.
TDAParam* TScriptedDASQL::FindResultParam() const
{
    for (int i = 0; i < ParamCount(); ++i)
        if (Params().Items(i)->ParamType() == ptResult)
            return Params().Items(i);
    return nullptr;
}

TCRConnectionClass TSQLiteDAConnection::GetIConnectionClass() const { return NewOf<TSQLiteConnection, TCRConnection>; }
TCRCommandClass TSQLiteDAConnection::GetICommandClass() const { return NewOf<TSQLiteCommand, TCRCommand>; }
TCRRecordSetClass TSQLiteDAConnection::GetIRecordSetClass() const { return NewRecordSetOf<TSQLiteRecordSet>; }
TCRMetaDataClass TSQLiteDAConnection::GetIMetaDataClass() const { return NewOf<TSQLiteMetaData, TCRMetaData>; }

void TSQLiteDAConnection::CreateIConnection()
{
    // Without pooling an existing provider connection is reused. The pooled path below has no such
    // check, so each call asks the pool manager for a connection.
    if (!Pooling()) {
        if (!FIConnection)
            SetIConnection(NewConnection<TSQLiteConnection>().release());
        return;
    }
    // The key is filled from the component's current settings on each call. IOHandler is part of
    // it too, alongside the pool limits and login values.
    TCRConnectionParameters key;
    key.MinPoolSize = PoolingOptions().MinPoolSize();
    key.MaxPoolSize = PoolingOptions().MaxPoolSize();
    key.ConnectionLifeTime = PoolingOptions().ConnectionLifetime();
    key.Validate = PoolingOptions().Validate();
    key.Username = FUsername;
    key.Server = FServer;
    key.Password = FPassword;
    key.IOHandler = FIOHandler;
    SetIConnection(TSQLiteConnectionPoolManager::GetConnection(key, &SQLMonitorClass()));
}

std::unique_ptr<TDAConnectionOptions> TSQLiteDAConnection::CreateOptions()
{
    return std::make_unique<TSQLiteConnectionOptions>(this);
}

std::unique_ptr<TPoolingOptions> TSQLiteDAConnection::CreatePoolingOptions()
{
    return std::make_unique<TSQLitePoolingOptions>(this);
}

namespace {

class TImplicitScriptedTransaction : public TScriptedTransaction {
public:
    // With FActive false and uncommitted work on one member connection, CanActivate true sets
    // FActive and returns true, while CanActivate false returns false and changes nothing. Once
    // set, FActive is not cleared here. Members that are not scripted connections are skipped.
    bool DetectInTransaction(bool CanActivate) override
    {
        if (CanActivate && !FActive)
            for (TCRConnection* member : FConnections)
                if (auto* scripted = dynamic_cast<TScriptedConnection*>(member); scripted && scripted->HasUncommittedWork())
                    FActive = true;
        return FActive;
    }
};

class TImplicitScriptedConnection : public TScriptedConnection {
public:
    using TScriptedConnection::TScriptedConnection;
    // Names the same provider class as TImplicitScriptedDATransaction does, so a transaction
    // obtained by either route can detect uncommitted work.
    TCRTransactionClass GetTransactionClass() const override
    {
        return NewOf<TImplicitScriptedTransaction, TCRTransaction>;
    }
};

} // namespace

TCRTransactionClass TImplicitScriptedDATransaction::GetITransactionClass() const
{
    return NewOf<TImplicitScriptedTransaction, TCRTransaction>;
}

bool TImplicitScriptedDATransaction::GetInTransaction(bool CanActivate) const
{
    // Without a provider transaction the answer is false. Although this method is const,
    // CanActivate true can switch the provider transaction to active.
    return ITransaction() && ITransaction()->DetectInTransaction(CanActivate);
}

void TImplicitScriptedDAConnection::CreateIConnection()
{
    // Repeats the parent's logic with a different connection type, because the parent would
    // install a plain TScriptedConnection, which does not name the detecting transaction class.
    if (!FIConnection)
        SetIConnection(NewConnection<TImplicitScriptedConnection>(m_server).release());
}

std::unique_ptr<TDATransaction> TImplicitScriptedDAConnection::CreateTransaction()
{
    // The parent's version would make a TScriptedDATransaction, which lacks the GetInTransaction
    // override that asks the provider transaction.
    return TransactionOf<TImplicitScriptedDATransaction>(this);
}

} // namespace data::testing
