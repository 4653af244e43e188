// The handlers of a transaction's end and of an apply's record step, when they free what the road
// works through: a data-event handler run while the end shows the settled records frees the ending
// transaction or the connection (the end stops there, every store settled, no later handler run),
// and a record handler that frees its dataset leaves its answer at "fail" (the failure reaches the
// caller, and what the apply sent is not committed).
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/storage/dsservice.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The scripted connection, a transaction on it and two cached datasets (T and U) in it, each with
// one insert applied in the caller's transaction and a data source whose handler the test sets.
// In disconnected mode (unless told) the transaction's end lets go of the datasets' cursors only:
// they stay open; outside it the end closes them. The transaction may also be the connection's
// default.
struct SettleRig {
    explicit SettleRig(bool DisconnectedMode = true, bool ConnectionsDefault = false)
    {
        connection->SetLoginPrompt(false);
        connection->Options().SetDisconnectedMode(DisconnectedMode);
        transaction->SetDefaultConnection(connection.get());
        if (ConnectionsDefault)
            connection->SetDefaultTransaction(transaction.get());
        connection->Connect();
        for (int k = 0; k < 2; ++k) {
            TUpdatingScriptedDataSet& ds = *dataSets[k];
            ds.SetName(k ? u"U" : u"T");
            ds.SetConnection(connection.get());
            ds.SetTransaction(transaction.get());
            ds.SQL().SetText(k ? u"SELECT ID, NAME FROM U" : u"SELECT ID, NAME FROM T");
            ds.SetKeyFields(u"ID");
            ds.Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
            ds.SetFetchAll(true);
            ds.SetCachedUpdates(true);
            ds.Open();
            OneRowProcessed(ds, {stInsert});
            sources[k].SetDataSet(&ds);
        }
        if (transaction->Active())
            transaction->Commit();
        transaction->StartTransaction();
        for (int k = 0; k < 2; ++k) {
            TUpdatingScriptedDataSet& ds = *dataSets[k];
            if (!ds.Active()) {
                ds.Open();
                OneRowProcessed(ds, {stInsert});
            }
            Insert(ds, 101 + k, u"n");
            // Left in the caller's transaction: its end settles them.
            ds.SetAutoCommit(false);
            ds.ApplyUpdates();
            EXPECT_FALSE(ds.UpdatesPending());
        }
    }

    // The datasets and sources go first, then the transaction and the connection (those a handler
    // left).
    ~SettleRig()
    {
        for (int k = 0; k < 2; ++k)
            sources[k].SetDataSet(nullptr);
        for (auto& ds : dataSets)
            ds.reset();
        transaction.reset();
        connection.reset();
    }

    // What a handler frees: the transaction, or else the connection.
    void Free(bool Transaction)
    {
        if (Transaction)
            transaction.reset();
        else
            connection.reset();
    }

    // Outlives the connection, for what a test reads of the server once a handler freed it.
    std::shared_ptr<TScriptedServer> server = std::make_shared<TScriptedServer>();
    std::unique_ptr<TScriptedDAConnection> connection = std::make_unique<TScriptedDAConnection>(server);
    std::unique_ptr<TRestorableScriptedDATransaction> transaction = std::make_unique<TRestorableScriptedDATransaction>();
    std::unique_ptr<TUpdatingScriptedDataSet> dataSets[2] = {std::make_unique<TUpdatingScriptedDataSet>(),
                                                             std::make_unique<TUpdatingScriptedDataSet>()};
    TDataSource sources[2];
};

// The caller rolls back its transaction; the first dataset's data-event handler frees the transaction
// or the connection while the end shows the settled records. The end stops without touching what
// went: no OnRollback, no later handler. Both stores settled before any handler ran.
TEST(SettleDoor, AHandlerThatFreesWhatTheEndWorksThroughStopsTheEndWithEveryStoreSettled)
{
    struct Case {
        const char* what;
        bool retaining;
        bool freeConnection;
    };
    const Case cases[] = {
        {"a rollback, the transaction freed", false, false},
        {"a rollback, the connection freed", false, true},
        {"a rollback retaining, the transaction freed", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            SettleRig rig;
            int events = 0;
            bool ended = false;
            rig.transaction->OnRollback = [&ended](core::Object*) { ended = true; };
            for (TDataSource& source : rig.sources)
                source.OnDataChange = [&rig, &events, c](TDataSource&, TField*) {
                    if (++events > 1)
                        return;
                    if (c.freeConnection)
                        rig.connection.reset();
                    else
                        rig.transaction.reset();
                };
            if (c.retaining)
                rig.transaction->RollbackRetaining();
            else
                rig.transaction->Rollback();
            EXPECT_EQ(events, 1);
            // A transaction freed while still running rolls back as it goes: that end is its own.
            if (!c.retaining) {
                EXPECT_FALSE(ended);
            }
            // Without their connection the datasets are closed, their caches gone.
            if (!c.freeConnection) {
                for (auto& ds : rig.dataSets)
                    EXPECT_TRUE(ds->UpdatesPending());
            }
        });
    }
}

// The server refuses a commit or rollback retaining of the caller's transaction, and the connection's
// error handler frees the transaction as it hears of the refusal: the end stops there, touching
// nothing freed, and the caller hears of the refusal.
TEST(SettleDoor, ARefusedRetainingEndWhoseErrorHandlerFreesTheTransactionStopsThere)
{
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit retaining" : "rollback retaining");
        InChild([&] {
            SettleRig rig;
            rig.connection->OnError = [&rig](core::Object*, const EDAError&, bool&) { rig.transaction.reset(); };
            rig.connection->Server().FailCall(1, sfRefused);
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          commit ? rig.transaction->CommitRetaining() : rig.transaction->RollbackRetaining();
                      }),
                      u"Connection refused");
            EXPECT_FALSE(rig.transaction);
        });
    }
}

// The server goes while the caller's transaction holds the applied inserts: the loss ends the
// transaction, and the first dataset's data-event handler frees the connection while the end shows
// the settled records (or the connection's error handler frees it before). The loss's road stops
// there, touching nothing freed, and the caller hears of the loss itself.
struct LossCase {
    const char* what;
    void (*lose)(SettleRig&);
    bool inErrorHandler;
};

void LoseFreeingTheConnection(const LossCase& c)
{
    SCOPED_TRACE(c.what);
    InChild([&] {
        SettleRig rig;
        int events = 0;
        for (TDataSource& source : rig.sources)
            source.OnDataChange = [&rig, &events, c](TDataSource&, TField*) {
                if (++events == 1 && !c.inErrorHandler)
                    rig.connection.reset();
            };
        if (c.inErrorHandler)
            rig.connection->OnError = [&rig](core::Object*, const EDAError&, bool&) { rig.connection.reset(); };
        rig.connection->Server().FailCall(1, sfConnectionLost);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { c.lose(rig); }), u"Connection lost");
        if (!c.inErrorHandler) {
            EXPECT_EQ(events, 1);
        }
        EXPECT_FALSE(rig.connection);
        EXPECT_FALSE(rig.transaction->Active());
    });
}

TEST(SettleDoor, ALossWhoseSettleFreesTheConnectionStopsAndRaisesTheLoss)
{
    const LossCase cases[] = {
        {"lost on the transaction's commit", [](SettleRig& rig) { rig.transaction->Commit(); }, false},
        {"freed by the error handler", [](SettleRig& rig) { rig.transaction->Commit(); }, true},
        {"lost on a dataset's statement",
         [](SettleRig& rig) {
             TScriptedDADataSet statement;
             statement.SetConnection(rig.connection.get());
             statement.SetTransaction(rig.transaction.get());
             statement.SQL().SetText(u"DELETE FROM T");
             statement.Execute();
         },
         false},
    };
    for (const LossCase& c : cases)
        LoseFreeingTheConnection(c);
}

// A statement's call fails fatally and the provider's error loop reconnects: a handler of the
// reconnect (AfterConnect once it succeeded; BeforeDisconnect, AfterDisconnect or an AfterClose of a
// dataset it closes, of the disconnect that follows a failed one or of the error handler's when it
// cannot reconnect) frees the connection. The loop stops there, touching
// nothing freed, and the caller hears of the failure itself.
TEST(ReconnectDoor, AReconnectHandlerThatFreesTheConnectionStopsTheLoopAndRaisesTheFailure)
{
    struct Case {
        const char* what;
        bool restorable;  // the transaction, by a new server connection: else the loss cannot reconnect
        bool refused;
        TCustomConnection::Notify TScriptedDAConnection::*handler;  // null: the open dataset's AfterClose
        int connects;
    };
    const Case cases[] = {
        {"AfterConnect of the reconnect", true, false, &TScriptedDAConnection::AfterConnect, 1},
        {"BeforeDisconnect after a refused reconnect", true, true, &TScriptedDAConnection::BeforeDisconnect, 1},
        {"AfterDisconnect after a refused reconnect", true, true, &TScriptedDAConnection::AfterDisconnect, 1},
        {"BeforeDisconnect of the error handler's disconnect", false, false, &TScriptedDAConnection::BeforeDisconnect,
         0},
        {"AfterClose of a dataset after a refused reconnect", true, true, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TScriptedDAConnection>(server);
            TRestorableScriptedDATransaction restorable;
            restorable.SetDefaultConnection(connection.get());
            connection->SetLoginPrompt(false);
            connection->Connect();
            TScriptedDADataSet open;
            if (c.handler) {
                (*connection).*c.handler = [&connection](TCustomConnection&) { connection.reset(); };
            } else {
                open.SetConnection(connection.get());
                open.SetTransaction(&restorable);
                open.SQL().SetText(u"SELECT ID FROM T");
                open.Script().Columns = {{u"ID", dtInt32}};
                open.SetFetchAll(true);
                open.Open();
                open.AfterClose = [&connection](TDataSet&) { connection.reset(); };
            }
            TScriptedDADataSet statement;
            statement.SetConnection(connection.get());
            if (c.restorable)
                statement.SetTransaction(&restorable);
            statement.SQL().SetText(u"DELETE FROM T");
            server->ClearLog();
            // The statement itself fails, after the start of its transaction.
            server->FailCall(2, sfFatal);
            if (c.refused)
                server->RefuseConnects(1);
            EXPECT_EQ(ErrorOf<core::Exception>([&] { statement.Execute(); }), u"Fatal error");
            EXPECT_FALSE(connection);
            const std::vector<String>& log = server->Log();
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn connect"), c.connects);
        });
    }
}

// A statement's call fails fatally and the failover reconnects; as the transactions the loss ended
// are started again, the start of the first is refused, and the connection's error handler frees
// the second and lets the refusal pass. The restore goes on without it, and the statement runs again.
TEST(ReconnectDoor, ARestoreWhoseErrorHandlerFreesAnotherTransactionGoesOnWithoutIt)
{
    InChild([] {
        auto server = std::make_shared<TScriptedServer>();
        TScriptedDAConnection connection(server);
        connection.SetLoginPrompt(false);
        connection.Options().SetLocalFailover(true);
        connection.OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
            Mode = rmReconnectExecute;
        };
        TRestorableScriptedDATransaction first;
        auto second = std::make_unique<TRestorableScriptedDATransaction>();
        first.SetDefaultConnection(&connection);
        second->SetDefaultConnection(&connection);
        connection.Connect();
        first.StartTransaction();
        second->StartTransaction();
        int calls = 0;
        connection.OnError = [&](core::Object*, const EDAError& E, bool& Fail) {
            const auto* scripted = dynamic_cast<const EScriptedError*>(&E);
            if (!scripted || scripted->Fault() != sfRefused || ++calls > 1)
                return;
            second.reset();
            Fail = false;
        };
        TScriptedDADataSet statement;
        statement.SetConnection(&connection);
        statement.SetTransaction(&first);
        statement.SQL().SetText(u"DELETE FROM T");
        server->ClearLog();
        // The statement; then both rollbacks of the loss, the reconnect, and the first start again.
        server->FailCall(1, sfFatal);
        server->FailCall(6, sfRefused);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { statement.Execute(); }), u"no exception");
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(second);
        const std::vector<String>& log = server->Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), u"conn execute DELETE FROM T"), 2);
    });
}

// A provider whose failed connect goes through its error loop, as a server call's failure does.
class TErrorLoopConnect : public TScriptedConnection {
public:
    using TScriptedConnection::TScriptedConnection;
    void Connect(StringView ConnectString) override
    {
        try {
            TScriptedConnection::Connect(ConnectString);
        } catch (const EScriptedError& error) {
            bool fail = true;
            ProcessError(error, fail);
            if (fail)
                throw;
        }
    }
};

class TErrorLoopConnectDAConnection : public TScriptedDAConnection {
public:
    using TScriptedDAConnection::TScriptedDAConnection;
    ~TErrorLoopConnectDAConnection() override { BeforeDestruction(); }
    void CreateIConnection() override
    {
        if (!FIConnection)
            SetIConnection(NewConnection<TErrorLoopConnect>(m_server).release());
    }
};

// A handler of a connect frees the connection: the error handler as it hears that the server
// refused it, or AfterConnect. The connect (the caller's, or a dataset's counted use in disconnected
// mode) stops there, touching nothing freed, and the caller hears of the refusal, or that the
// connection went.
TEST(ReconnectDoor, AConnectWhoseHandlerFreesTheConnectionStopsThere)
{
    struct Case {
        const char* what;
        bool refused;  // the error handler frees it; else AfterConnect
        bool counted;  // a dataset's open; else the caller's connect
        const char16_t* error;
    };
    const Case cases[] = {
        {"the caller's connect refused", true, false, u"Connection refused"},
        {"a dataset's connect refused", true, true, u"Connection refused"},
        {"the caller's connect, AfterConnect", false, false, u"The connection was freed during its connect"},
        {"a dataset's connect, AfterConnect", false, true, u"The connection was freed during its connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TErrorLoopConnectDAConnection>(server);
            connection->SetLoginPrompt(false);
            connection->Options().SetDisconnectedMode(true);
            connection->Options().SetLocalFailover(true);
            if (c.refused) {
                connection->OnError = [&connection](core::Object*, const EDAError&, bool&) { connection.reset(); };
                server->RefuseConnects(1);
            } else {
                connection->AfterConnect = [&connection](TCustomConnection&) { connection.reset(); };
            }
            TScriptedDADataSet query;
            query.SetConnection(connection.get());
            query.SQL().SetText(u"SELECT ID FROM T");
            query.Script().Columns = {{u"ID", dtInt32}};
            EXPECT_EQ(ErrorOf<core::Exception>([&] { c.counted ? query.Open() : connection->Connect(); }), c.error);
            EXPECT_FALSE(connection);
            EXPECT_FALSE(query.Active());
        });
    }
}

// Starts the connection's internal transaction; the next call to the server, made in it, is lost.
void InItsTransaction(SettleRig& rig)
{
    rig.connection->Server().ClearFaults();
    rig.connection->StartTransaction();
    rig.connection->Server().FailCall(1, sfConnectionLost);
}

// The same on the connection's own roads: its statements and its internal transaction go with it,
// while another transaction it alone serves lives on.
TEST(SettleDoor, ALossOnTheConnectionsOwnRoadWhoseSettleFreesItStopsAndRaisesTheLoss)
{
    const LossCase cases[] = {
        {"a statement, its transaction started for it",
         [](SettleRig& rig) { rig.connection->ExecSQL(u"DELETE FROM T"); }, false},
        {"the start of its transaction", [](SettleRig& rig) { rig.connection->StartTransaction(); }, false},
        {"the start of another transaction",
         [](SettleRig& rig) {
             TScriptedDATransaction other;
             other.SetDefaultConnection(rig.connection.get());
             other.StartTransaction();
         },
         false},
        {"a statement in its running transaction",
         [](SettleRig& rig) {
             InItsTransaction(rig);
             rig.connection->ExecSQL(u"DELETE FROM T");
         },
         false},
        {"a procedure in its running transaction",
         [](SettleRig& rig) {
             InItsTransaction(rig);
             rig.connection->ExecProc(u"P", {});
         },
         false},
        {"the commit of its transaction",
         [](SettleRig& rig) {
             InItsTransaction(rig);
             rig.connection->Commit();
         },
         false},
        {"the rollback of its transaction",
         [](SettleRig& rig) {
             InItsTransaction(rig);
             rig.connection->Rollback();
         },
         false},
    };
    for (const LossCase& c : cases)
        LoseFreeingTheConnection(c);
}

// The connection closes two transactions as it disconnects, each holding a dataset's applied insert;
// the first one's settle shows its dataset, whose data-event handler frees the second transaction.
// The disconnect goes on without touching it, and the connection ends closed.
TEST(SettleDoor, ADisconnectWhoseSettleFreesALaterTransactionLeavesItAlone)
{
    InChild([&] {
        TScriptedDAConnection connection;
        std::unique_ptr<TRestorableScriptedDATransaction> transactions[2] = {
            std::make_unique<TRestorableScriptedDATransaction>(), std::make_unique<TRestorableScriptedDATransaction>()};
        TUpdatingScriptedDataSet dataSets[2];
        connection.SetLoginPrompt(false);
        connection.Options().SetDisconnectedMode(true);
        connection.Connect();
        for (int k = 0; k < 2; ++k) {
            transactions[k]->SetDefaultConnection(&connection);
            SetUpScriptedDataSet(connection, *transactions[k], dataSets[k], k);
            dataSets[k].Open();
            OneRowProcessed(dataSets[k], {stInsert});
            if (transactions[k]->Active())
                transactions[k]->Commit();
            transactions[k]->StartTransaction();
            Insert(dataSets[k], 101 + k, u"n");
            dataSets[k].SetAutoCommit(false);
            dataSets[k].ApplyUpdates();
        }
        TDataSource source;
        source.SetDataSet(&dataSets[0]);
        source.OnDataChange = [&](TDataSource&, TField*) { transactions[1].reset(); };
        connection.Disconnect();
        source.OnDataChange = nullptr;
        EXPECT_FALSE(transactions[1]) << "the first transaction's close never showed its dataset";
        EXPECT_FALSE(transactions[0]->Active());
        EXPECT_FALSE(connection.Connected());
    });
}

// The end goes on whole when its handlers free nothing: both datasets show their records again and
// OnRollback runs once, after them.
TEST(SettleDoor, AnEndWhoseHandlersFreeNothingShowsEveryDataSetThenReportsItself)
{
    SettleRig rig;
    String heard;
    for (int k = 0; k < 2; ++k)
        rig.sources[k].OnDataChange = [&heard, k](TDataSource&, TField*) { heard += k ? u"U" : u"T"; };
    rig.transaction->OnRollback = [&heard](core::Object*) { heard += u"|end"; };
    rig.transaction->Rollback();
    EXPECT_EQ(heard, u"TU|end");
    for (auto& ds : rig.dataSets)
        EXPECT_TRUE(ds->UpdatesPending());
}

// The caller rolls back its transaction; the first dataset's data-event handler frees a dataset the
// end shows (its own, or the other one). The transaction and its connection live on, and so does the
// end: the dataset left is shown, and OnRollback reports the end to the application.
TEST(SettleDoor, AHandlerThatFreesAShownDataSetLetsTheEndGoOnAndReportItself)
{
    struct Case {
        const char* what;
        int freed;
        const char16_t* heard;
    };
    const Case cases[] = {
        {"the handler's own dataset freed", 0, u"TU|end"},
        {"the other dataset freed", 1, u"T|end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettleRig rig;
        String heard;
        rig.sources[0].OnDataChange = [&](TDataSource&, TField*) {
            heard += u"T";
            rig.dataSets[c.freed].reset();
        };
        rig.sources[1].OnDataChange = [&heard](TDataSource&, TField*) { heard += u"U"; };
        rig.transaction->OnRollback = [&heard](core::Object*) { heard += u"|end"; };
        rig.transaction->Rollback();
        EXPECT_EQ(heard, c.heard);
        EXPECT_FALSE(rig.transaction->Active());
        for (auto& ds : rig.dataSets) {
            if (ds) {
                EXPECT_TRUE(ds->UpdatesPending());
            }
        }
    }
}

// What ends the caller's transaction besides its own Commit and Rollback: a disconnect (the
// transaction's default close action, a rollback), freeing the running transaction, taking its
// connection out of it and adding another, and a fatal error the transaction is told of. A handler
// this end runs (a dataset's data event as the settled records are shown, OnRollback) frees the
// connection or the transaction: what ended the transaction stops there, touching nothing freed,
// and the applied inserts are pending again.
TEST(SettleDoor, AnEndByDisconnectFreeMembershipOrErrorWhoseHandlerFreesWhatItWorksThroughStopsThere)
{
    enum What { wDisconnect, wFreeTransaction, wRemoveConnection, wAddConnection, wFatalError };
    enum Handler { hDataEvent, hOnRollback };
    struct Case {
        const char* what;
        What end;
        Handler handler;
        bool freeTransaction;  // else the connection
    };
    const Case cases[] = {
        {"disconnect, a data event frees the connection", wDisconnect, hDataEvent, false},
        {"disconnect, OnRollback frees the connection", wDisconnect, hOnRollback, false},
        {"disconnect, a data event frees the transaction", wDisconnect, hDataEvent, true},
        {"the transaction freed, a data event frees the connection", wFreeTransaction, hDataEvent, false},
        {"the connection taken out, a data event frees the transaction", wRemoveConnection, hDataEvent, true},
        {"the connection taken out, a data event frees the connection", wRemoveConnection, hDataEvent, false},
        {"the connection taken out, OnRollback frees the transaction", wRemoveConnection, hOnRollback, true},
        {"a second connection added, a data event frees the transaction", wAddConnection, hDataEvent, true},
        {"a fatal error, a data event frees the transaction", wFatalError, hDataEvent, true},
        {"a fatal error, OnRollback frees the transaction", wFatalError, hOnRollback, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            TScriptedDAConnection added;
            SettleRig rig;
            int calls = 0;
            const auto free = [&rig, &calls, c] {
                if (++calls > 1)
                    return;
                rig.Free(c.freeTransaction);
            };
            if (c.handler == hDataEvent) {
                for (TDataSource& source : rig.sources)
                    source.OnDataChange = [free](TDataSource&, TField*) { free(); };
            } else {
                rig.transaction->OnRollback = [free](core::Object*) { free(); };
            }
            bool fail = true;
            if (c.end == wDisconnect)
                rig.connection->Disconnect();
            else if (c.end == wFreeTransaction)
                rig.transaction.reset();
            else if (c.end == wRemoveConnection)
                rig.transaction->SetDefaultConnection(nullptr);
            else if (c.end == wAddConnection)
                rig.transaction->DoAddConnection(&added);
            else
                rig.transaction->ITransaction()->OnError(EScriptedError(sfFatal), fail);
            EXPECT_EQ(calls, 1);
            for (auto& ds : rig.dataSets)
                if (ds->Active()) {
                    EXPECT_TRUE(ds->UpdatesPending());
                }
        });
    }
}

// A change of members closes the running transaction (a rollback), whether the connection joining or
// leaving is a member or not, and a data event of the end frees a party of the change: the
// connection joining (through the transaction or as it takes the transaction for its default) or
// leaving, the transaction joining, the connection letting go of its default, or the transaction it
// takes next.
// The change stops there: what went is no member or default of what is left, which is still used
// and freed whole. The close itself stops only where the transaction or a member went: else it
// shows every dataset.
TEST(SettleDoor, AChangeOfMembersWhoseCloseHandlerFreesAPartyStopsThere)
{
    enum Change {
        cTransactionAdds,
        cTransactionRemoves,
        cConnectionTakesIt,
        cTransactionTakesDefault,
        cConnectionTakesDefault
    };
    enum Freed { fOther, fTransaction, fConnection, fNext };
    struct Case {
        const char* what;
        Change change;
        Freed freed;
    };
    const Case cases[] = {
        {"the transaction adds a connection, which a data event frees", cTransactionAdds, fOther},
        {"the transaction lets go of a connection that is no member, which a data event frees", cTransactionRemoves,
         fOther},
        {"a connection takes the transaction as its default, a data event frees that connection", cConnectionTakesIt,
         fOther},
        {"a connection takes the transaction as its default, a data event frees the transaction", cConnectionTakesIt,
         fTransaction},
        {"the transaction takes another default connection, a data event frees the new one",
         cTransactionTakesDefault, fOther},
        {"the connection takes another default transaction, a data event frees the connection",
         cConnectionTakesDefault, fConnection},
        {"the connection takes another default transaction, a data event frees the new one", cConnectionTakesDefault,
         fNext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto next = std::make_unique<TRestorableScriptedDATransaction>();
            SettleRig rig(true, true);
            auto other = std::make_unique<TScriptedDAConnection>(rig.server);
            other->SetLoginPrompt(false);
            // Each connection's list holds its internal transaction from the start: made now, not
            // after a party went, where it could take that party's address and pass for it below.
            for (TCustomDAConnection* connection : {static_cast<TCustomDAConnection*>(rig.connection.get()),
                                                    static_cast<TCustomDAConnection*>(other.get())})
                ASSERT_NE(connection->InternalDefTransaction(), nullptr);
            const core::Component* const parties[] = {other.get(), rig.transaction.get(), rig.connection.get(),
                                                      next.get()};
            const core::Component* went = parties[c.freed];
            int calls = 0;
            for (TDataSource& source : rig.sources)
                source.OnDataChange = [&rig, &other, &next, &calls, c](TDataSource&, TField*) {
                    if (++calls > 1)
                        return;
                    if (c.freed == fOther)
                        other.reset();
                    else if (c.freed == fNext)
                        next.reset();
                    else
                        rig.Free(c.freed == fTransaction);
                };
            ErrorOf<core::Exception>([&] {
                if (c.change == cTransactionAdds)
                    rig.transaction->DoAddConnection(other.get());
                else if (c.change == cTransactionRemoves)
                    rig.transaction->DoRemoveConnection(other.get());
                else if (c.change == cConnectionTakesIt)
                    other->SetDefaultTransaction(rig.transaction.get());
                else if (c.change == cTransactionTakesDefault)
                    rig.transaction->SetDefaultConnection(other.get());
                else
                    rig.connection->SetDefaultTransaction(next.get());
            });
            EXPECT_EQ(calls, c.freed == fOther || c.freed == fNext ? 2 : 1);
            for (TDATransaction* transaction : {static_cast<TDATransaction*>(rig.transaction.get()),
                                                static_cast<TDATransaction*>(next.get())})
                if (transaction) {
                    EXPECT_NE(transaction->DefaultConnection(), went);
                    for (int i = 0; i < transaction->ConnectionsCount(); ++i)
                        EXPECT_NE(transaction->Connections(i), went);
                }
            for (TCustomDAConnection* connection : {static_cast<TCustomDAConnection*>(rig.connection.get()),
                                                    static_cast<TCustomDAConnection*>(other.get())})
                if (connection) {
                    EXPECT_NE(connection->GetDefaultTransaction(), went);
                    for (int i = 0; i < connection->TransactionCount(); ++i)
                        EXPECT_NE(connection->Transactions(i), went);
                }
            if (rig.transaction) {
                EXPECT_FALSE(rig.transaction->Active());
                for (auto& ds : rig.dataSets)
                    if (ds->Active()) {
                        EXPECT_TRUE(ds->UpdatesPending());
                    }
                if (rig.transaction->ConnectionsCount() > 0) {
                    EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.transaction->StartTransaction(); }),
                              u"no exception");
                }
            }
        });
    }
}

// Two transactions on the connection, each holding the insert its dataset applied: the disconnect
// rolls back one, whose dataset's data event frees the other (which rolls back as it goes, showing
// its own dataset). The disconnect goes on with what is left, touching nothing freed.
TEST(SettleDoor, ADisconnectWhoseHandlerFreesTheOtherTransactionGoesOnWithoutIt)
{
    InChild([] {
        SettleRig rig;
        auto second = std::make_unique<TRestorableScriptedDATransaction>();
        second->SetDefaultConnection(rig.connection.get());
        TUpdatingScriptedDataSet& ds = *rig.dataSets[1];
        ds.Close();
        ds.SetTransaction(second.get());
        ds.Open();
        OneRowProcessed(ds, {stInsert});
        if (!second->Active())
            second->StartTransaction();
        Insert(ds, 202, u"n");
        ds.ApplyUpdates();
        ASSERT_TRUE(rig.transaction->Active());
        ASSERT_TRUE(second->Active());
        int calls = 0;
        // Each dataset's event frees the transaction of the other dataset.
        rig.sources[0].OnDataChange = [&](TDataSource&, TField*) {
            if (++calls == 1)
                second.reset();
        };
        rig.sources[1].OnDataChange = [&](TDataSource&, TField*) {
            if (++calls == 1)
                rig.transaction.reset();
        };
        rig.connection->Disconnect();
        EXPECT_EQ(calls, 2);
        EXPECT_FALSE(second);
        ASSERT_TRUE(rig.transaction);
        EXPECT_FALSE(rig.transaction->Active());
        EXPECT_FALSE(rig.connection->Connected());
    });
}

// Outside disconnected mode the end of a transaction closes the datasets that read through it,
// before the server ends it: a close handler that frees the transaction or the connection stops
// the end there, touching nothing freed; the caller's commit did not happen, and it hears so.
TEST(SettleDoor, AnEndWhoseDataSetsCloseHandlerFreesWhatItWorksThroughStopsThere)
{
    struct Case {
        const char* what;
        bool commit;
        bool freeTransaction;  // else the connection
        const char16_t* error;
    };
    const Case cases[] = {
        {"a commit, the transaction freed", true, true, u"The transaction was freed during its start or end"},
        {"a commit, the connection freed", true, false,
         u"A connection of the transaction was freed during its start or end"},
        {"a rollback, the transaction freed", false, true, u"The transaction was freed during its start or end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            SettleRig rig(false);
            int calls = 0;
            rig.dataSets[0]->AfterClose = [&rig, &calls, c](TDataSet&) {
                if (++calls > 1)
                    return;
                rig.Free(c.freeTransaction);
            };
            rig.server->ClearLog();
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          c.commit ? rig.transaction->Commit() : rig.transaction->Rollback();
                      }),
                      c.error);
            EXPECT_EQ(calls, 1);
            // What went rolled the server's transaction back as it went; nothing committed it after.
            const std::vector<String>& log = rig.server->Log();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front(), u"conn rollback");
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn commit"), 0);
        });
    }
}

// Outside disconnected mode the end of a transaction closes what reads through it: a close handler
// of one dataset (or metadata component) frees another the end has yet to close, or its own. The
// end goes on without it, closes the rest and ends the server's transaction, as the caller asked.
TEST(SettleDoor, AnEndWhoseCloseHandlerFreesAReaderClosesTheRest)
{
    struct Case {
        const char* what;
        bool metaData;  // else the rig's datasets
        bool beforeClose;  // else AfterClose
        bool commit;
        bool own = false;  // frees its own reader, not the other one
    };
    const Case cases[] = {
        {"a dataset's AfterClose, a commit", false, false, true},
        {"a dataset's BeforeClose, a rollback", false, true, false},
        {"a metadata component's AfterClose, a commit", true, false, true},
        {"a dataset's AfterClose frees its own dataset, a commit", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            SettleRig rig(false);
            std::unique_ptr<TDAMetaData> metaData[2];
            TDataSet* first = rig.dataSets[0].get();
            if (c.metaData) {
                for (auto& meta : metaData) {
                    meta = std::make_unique<TDAMetaData>();
                    meta->SetConnection(rig.connection.get());
                    meta->SetTransaction(rig.transaction.get());
                    meta->SetMetaDataKind(u"tables");
                    meta->Open();
                }
                first = metaData[0].get();
            }
            int calls = 0;
            const auto freeSecond = [&](TDataSet&) {
                if (++calls > 1)
                    return;
                const int k = c.own ? 0 : 1;
                if (c.metaData)
                    metaData[k].reset();
                else
                    rig.dataSets[k].reset();
            };
            (c.beforeClose ? first->BeforeClose : first->AfterClose) = freeSecond;
            rig.server->ClearLog();
            c.commit ? rig.transaction->Commit() : rig.transaction->Rollback();
            EXPECT_EQ(calls, 1);
            if (!c.own) {
                EXPECT_FALSE(first->Active());
            }
            EXPECT_FALSE(rig.transaction->Active());
            const std::vector<String>& log = rig.server->Log();
            EXPECT_EQ(std::count(log.begin(), log.end(), c.commit ? u"conn commit" : u"conn rollback"), 1);
        });
    }
}

// The last use of a transaction that a metadata component's open or a dataset's open started
// implicitly, in disconnected mode, closes it (the metadata's open ends, the dataset closes):
// OnRollback frees the connection or the transaction. The road stops touching what went (the
// metadata's open raises without its connection); the server's transaction was rolled back once.
TEST(SettleDoor, ALastUseWhoseCloseHandlerFreesWhatItWorksThroughStopsThere)
{
    struct Case {
        const char* what;
        bool metaData;  // else a dataset, opened then closed
        bool freeTransaction;  // else the connection
        const char16_t* error;
    };
    const Case cases[] = {
        {"a metadata open, the connection freed", true, false, u"The connection was freed during the open"},
        {"a metadata open, the transaction freed", true, true, u"no exception"},
        {"a dataset closed, the connection freed", false, false, u"no exception"},
        {"a dataset closed, the transaction freed", false, true, u"no exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            SettleRig rig;
            rig.transaction->Commit();
            int calls = 0;
            rig.transaction->OnRollback = [&rig, &calls, c](core::Object*) {
                if (++calls > 1)
                    return;
                rig.Free(c.freeTransaction);
            };
            rig.server->ClearLog();
            TDAMetaData metaData;
            TScriptedDADataSet query;
            if (c.metaData) {
                metaData.SetConnection(rig.connection.get());
                metaData.SetTransaction(rig.transaction.get());
                metaData.SetMetaDataKind(u"tables");
            } else {
                query.SetConnection(rig.connection.get());
                query.SetTransaction(rig.transaction.get());
                query.SQL().SetText(u"SELECT ID, NAME FROM T");
                query.Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
                query.SetFetchAll(true);
            }
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          if (c.metaData) {
                              metaData.Open();
                          } else {
                              query.Open();
                              query.Close();
                          }
                      }),
                      c.error);
            EXPECT_EQ(calls, 1);
            const std::vector<String>& log = rig.server->Log();
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn rollback"), 1);
        });
    }
}

class RecordHandlerFreesItsDataSet : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT); INSERT INTO t0 VALUES (1, 'a1')");
    }

    String Table()
    {
        return core::VarToStr(
            FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name AS r FROM t0 ORDER BY id)"));
    }
};

// OnUpdateRecord lets the first change go to the updater, then frees the dataset at the second one
// and leaves its answer at "fail" (or answers "abort"): the caller hears of it, as when it answers
// so without the free. The connection's apply, which began the transaction, commits nothing.
TEST_F(RecordHandlerFreesItsDataSet, TheAnswerFailOrAbortStillReachesTheCaller)
{
    struct Case {
        const char* what;
        bool throughConnection;
        int answer;
        const char16_t* error;
        const char16_t* table;
    };
    const Case cases[] = {
        {"the dataset's apply, fail", false, uaFail, u"Update failed", u"1:a1,101:n1"},
        {"the connection's apply, fail", true, uaFail, u"Update failed", u"1:a1"},
        {"the dataset's apply, abort", false, uaAbort, u"EAbort", u"1:a1,101:n1"},
        {"the connection's apply, abort", true, uaAbort, u"EAbort", u"1:a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0 WHERE id > 1");
        auto ds = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(connection, *ds, 0);
        ds->Open();
        Insert(*ds, 101, u"n1");
        Insert(*ds, 102, u"n2");
        int calls = 0;
        ds->OnUpdateRecord = [&ds, &calls, answer = c.answer](TDataSet&, TUpdateKind, int& action) {
            if (++calls == 1) {
                action = UpdateActionDefault;
                return;
            }
            const int answered = answer;  // the handler goes with the dataset
            ds.reset();
            if (answered != uaFail)
                action = answered;
        };
        TSQLiteDADataSet* applied = ds.get();
        String error = u"no exception";
        try {
            if (c.throughConnection)
                connection.ApplyUpdates({applied});
            else
                applied->ApplyUpdates();
        } catch (const core::EAbort&) {
            error = u"EAbort";
        } catch (const core::Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(ds);
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(Table(), c.table);
    }
}

// The SQL monitor's OnSQL, an application's handler told of each statement of the apply, frees the
// dataset being applied as its first insert is reported: the apply stops there, touching nothing of
// the freed dataset, and the caller hears of it.
TEST_F(RecordHandlerFreesItsDataSet, AMonitorHandlerThatFreesTheDataSetStopsTheApply)
{
    InChild([&] {
        auto ds = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(connection, *ds, 0);
        ds->Open();
        Insert(*ds, 101, u"n1");
        Insert(*ds, 102, u"n2");
        TTestSQLMonitor monitor;
        monitor.SetActive(true);
        monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag) {
            if (Text.find(u"INSERT") != String::npos)
                ds.reset();
        };
        TSQLiteDADataSet* applied = ds.get();
        ErrorOf<core::Exception>([&] { applied->ApplyUpdates(); });
        monitor.OnSQL = nullptr;
        EXPECT_FALSE(ds);
        EXPECT_FALSE(connection.InTransaction());
    });
}

// A change of two statements under auto-commit runs in a transaction of the updater's own. Its second
// statement fails, alone or in a batch of two changes, and that transaction's OnRollback frees the
// dataset: the apply stops there, touching nothing of the freed dataset, the failure reaches the
// caller, and nothing of the change is in the tables.
TEST_F(RecordHandlerFreesItsDataSet, ARollbackHandlerThatFreesTheDataSetAfterItsSecondStatementFailed)
{
    other.ExecSQL(u"CREATE TABLE t1 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'))");
    for (const int batch : {1, 2}) {
        SCOPED_TRACE(batch == 1 ? "one change" : "a batch of two");
        InChild([&] {
            auto ds = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(connection, *ds, 0);
            ds->Options().SetStrictUpdate(false);
            ds->Options().SetUpdateBatchSize(batch);
            ds->SQLInsert().SetText(u"INSERT INTO t0 VALUES (:id, 'ok'); INSERT INTO t1 VALUES (:id, :name)");
            ds->Open();
            if (batch == 2)
                Insert(*ds, 100, u"n");
            Insert(*ds, 101, u"bad");
            connection.GetDefaultTransaction()->OnRollback = [&](core::Object*) { ds.reset(); };
            TSQLiteDADataSet* applied = ds.get();
            const String error = ErrorOf<core::Exception>([&] { applied->ApplyUpdates(); });
            connection.GetDefaultTransaction()->OnRollback = nullptr;
            EXPECT_FALSE(ds);
            EXPECT_NE(error, u"no exception");
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(Table(), u"1:a1");
        });
    }
}

} // namespace
