// The components of the test providers: the scripted connection over a shared scripted server (with
// multiple transactions), the SQLite one over a database file (one transaction at a time, optionally
// pooled through the SQLite pool manager), their transaction components and SQL commands. Both
// report to the test monitor class.
#pragma once

#include "data/access/components/daconnection.h"
#include "data/access/components/dasql.h"
#include "data/access/testing/scripted.h"

#include <memory>

namespace data::testing {

// An explicitly started transaction is committed only by the caller, not after each statement.
class TScriptedDATransaction : public TDATransaction {
public:
    using TDATransaction::TDATransaction;
    TCRTransactionClass GetITransactionClass() const override;
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override;
    bool CanAutoCommitExplicitTransaction() const override { return false; }
};

// Its provider transaction can be restored after a lost connection.
class TRestorableScriptedDATransaction : public TScriptedDATransaction {
public:
    using TScriptedDATransaction::TScriptedDATransaction;
    TCRTransactionClass GetITransactionClass() const override;
};

class TSQLiteDATransaction : public TDATransaction {
public:
    using TDATransaction::TDATransaction;
    TCRTransactionClass GetITransactionClass() const override;
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override;
};

// Its commands call the scripted server; the result parameter is the procedure's ptResult one.
class TScriptedDASQL : public TCustomDASQL {
public:
    using TCustomDASQL::TCustomDASQL;
    void SetICommand(std::unique_ptr<TCRCommand> Value) override;
    TDAParam* FindResultParam() const override;
};

class TScriptedDAConnection : public TCustomDAConnection {
public:
    explicit TScriptedDAConnection(std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>(),
                                   core::Component* Owner = nullptr);
    ~TScriptedDAConnection() override { BeforeDestruction(); }

    TScriptedServer& Server() const { return *m_server; }

    TCRConnectionClass GetIConnectionClass() const override;
    TCRCommandClass GetICommandClass() const override;
    TCRRecordSetClass GetIRecordSetClass() const override;
    TCRMetaDataClass GetIMetaDataClass() const override;
    bool IsMultipleTransactionsSupported() const override { return true; }
    // A provider connection named "conn", logging to the component's server; kept between connects.
    void CreateIConnection() override;
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override;
    std::unique_ptr<TDATransaction> CreateTransaction() override;
    // A scripted dataset.
    std::unique_ptr<TCustomDADataSet> CreateDataSet() override;
    std::unique_ptr<TCustomDASQL> CreateSQL() override;

protected:
    std::shared_ptr<TScriptedServer> m_server;
};

// The SQLite provider's option classes: what a provider adds to the options would live here.
class TSQLiteConnectionOptions : public TDAConnectionOptions {
public:
    using TDAConnectionOptions::TDAConnectionOptions;
};

class TSQLitePoolingOptions : public TPoolingOptions {
public:
    using TPoolingOptions::TPoolingOptions;
};

class TSQLiteDAConnection : public TCustomDAConnection {
public:
    explicit TSQLiteDAConnection(core::Component* Owner = nullptr) : TCustomDAConnection(Owner) {}
    ~TSQLiteDAConnection() override { BeforeDestruction(); }

    TCRConnectionClass GetIConnectionClass() const override;
    TCRCommandClass GetICommandClass() const override;
    TCRRecordSetClass GetIRecordSetClass() const override;
    TCRMetaDataClass GetIMetaDataClass() const override;
    bool IsMultipleTransactionsSupported() const override { return false; }
    // With Pooling, a connection of the pool keyed by the pooling options, Username, Server and
    // Password; otherwise one of its own, kept between connects.
    void CreateIConnection() override;
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override;
    std::unique_ptr<TDATransaction> CreateTransaction() override;
    // A dataset that rewrites SQLite statements.
    std::unique_ptr<TCustomDADataSet> CreateDataSet() override;
    std::unique_ptr<TDAConnectionOptions> CreateOptions() override;
    std::unique_ptr<TPoolingOptions> CreatePoolingOptions() override;
};

// The scripted provider in the shape of a server without multiple transactions: a statement run
// without auto-commit opens a transaction on the server, which the internal transaction takes as its
// own when the component lets it (GetInTransaction with CanActivate).
class TImplicitScriptedDATransaction : public TScriptedDATransaction {
public:
    using TScriptedDATransaction::TScriptedDATransaction;
    TCRTransactionClass GetITransactionClass() const override;
    bool GetInTransaction(bool CanActivate) const override;
};

class TImplicitScriptedDAConnection : public TScriptedDAConnection {
public:
    using TScriptedDAConnection::TScriptedDAConnection;
    ~TImplicitScriptedDAConnection() override { BeforeDestruction(); }

    bool IsMultipleTransactionsSupported() const override { return false; }
    void CreateIConnection() override;
    std::unique_ptr<TDATransaction> CreateTransaction() override;
};

} // namespace data::testing
