// The roads around a connection and its transactions that run handlers where the caller did not ask
// for them: a change of members closes the running transaction, a connect runs its events, a
// failover starts the lost transactions again. A handler there that frees a party of the road (or
// two at once, as freeing their owner does) stops the road, touching nothing freed; a close that
// fails leaves both sides of the membership agreeing.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/dataset/datasource.h"
#include "data/storage/recordstore.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The scripted connection (disconnected mode unless told), the caller's transaction on it (also the
// connection's default), a cached dataset over T whose insert of 101 the running transaction holds,
// a second transaction `next` and a second connection `other` on the same server. The end of the
// transaction takes the insert back: in disconnected mode the dataset's data source hears of it,
// outside it the dataset closes first.
struct MembersRig {
    explicit MembersRig(bool DisconnectedMode = true)
    {
        connection->SetLoginPrompt(false);
        other->SetLoginPrompt(false);
        connection->Options().SetDisconnectedMode(DisconnectedMode);
        transaction->SetDefaultConnection(connection.get());
        connection->SetDefaultTransaction(transaction.get());
        connection->Connect();
        other->Connect();
        // Made now, so that none made later takes the address of a party a handler freed.
        for (TCustomDAConnection* c : {static_cast<TCustomDAConnection*>(connection.get()),
                                       static_cast<TCustomDAConnection*>(other.get())})
            EXPECT_NE(c->InternalDefTransaction(), nullptr);
        SetUpScriptedDataSet(*connection, *transaction, *ds, 0);
        ds->Open();
        OneRowProcessed(*ds, {stInsert});
        source.SetDataSet(ds.get());
        if (transaction->Active())
            transaction->Commit();
        transaction->StartTransaction();
        if (!ds->Active()) {
            ds->Open();
            OneRowProcessed(*ds, {stInsert});
        }
        Insert(*ds, 101, u"n");
        ds->SetAutoCommit(false);
        ds->ApplyUpdates();
        EXPECT_FALSE(ds->UpdatesPending());
        EXPECT_TRUE(transaction->Active());
    }
    ~MembersRig()
    {
        source.SetDataSet(nullptr);
        ds.reset();
        next.reset();
        transaction.reset();
        connection.reset();
        other.reset();
    }

    std::shared_ptr<TScriptedServer> server = std::make_shared<TScriptedServer>();
    std::unique_ptr<TScriptedDAConnection> connection = std::make_unique<TScriptedDAConnection>(server);
    std::unique_ptr<TScriptedDAConnection> other = std::make_unique<TScriptedDAConnection>(server);
    std::unique_ptr<TRestorableScriptedDATransaction> transaction = std::make_unique<TRestorableScriptedDATransaction>();
    std::unique_ptr<TRestorableScriptedDATransaction> next = std::make_unique<TRestorableScriptedDATransaction>();
    std::unique_ptr<TUpdatingScriptedDataSet> ds = std::make_unique<TUpdatingScriptedDataSet>();
    TDataSource source;
};

// The changes of members, each of which closes the rig's running transaction.
enum Change {
    cConnectionTakesIt,  // other takes the transaction as its default
    cConnectionTakesNext,  // the connection takes `next` as its default in place of the transaction
    cTransactionTakesOther,  // the transaction takes other as its default connection
    cTransactionAdds,  // the transaction adds other
    cTransactionRemoves,  // the transaction lets go of the connection
};

void ChangeMembers(MembersRig& Rig, Change What)
{
    switch (What) {
    case cConnectionTakesIt: Rig.other->SetDefaultTransaction(Rig.transaction.get()); break;
    case cConnectionTakesNext: Rig.connection->SetDefaultTransaction(Rig.next.get()); break;
    case cTransactionTakesOther: Rig.transaction->SetDefaultConnection(Rig.other.get()); break;
    case cTransactionAdds: Rig.transaction->DoAddConnection(Rig.other.get()); break;
    case cTransactionRemoves: Rig.transaction->DoRemoveConnection(Rig.connection.get()); break;
    }
}

// Whether each connection and transaction left lists the other exactly when the other lists it.
void ExpectMembershipAgrees(MembersRig& Rig)
{
    for (TCustomDAConnection* c :
         {static_cast<TCustomDAConnection*>(Rig.connection.get()), static_cast<TCustomDAConnection*>(Rig.other.get())}) {
        if (!c)
            continue;
        for (TDATransaction* t :
             {static_cast<TDATransaction*>(Rig.transaction.get()), static_cast<TDATransaction*>(Rig.next.get())}) {
            if (!t)
                continue;
            bool connectionLists = false;
            for (int i = 0; i < c->TransactionCount(); ++i)
                connectionLists = connectionLists || c->Transactions(i) == t;
            bool transactionLists = false;
            for (int i = 0; i < t->ConnectionsCount(); ++i)
                transactionLists = transactionLists || t->Connections(i) == c;
            EXPECT_EQ(connectionLists, transactionLists)
                << (c == Rig.connection.get() ? "connection" : "other") << " / "
                << (t == Rig.transaction.get() ? "transaction" : "next");
        }
    }
}

// A login dialog that connects through the connection, as the application's form does on OK.
class TConnectingDialog : public TDAConnectDialogBase {
public:
    TCustomDAConnection* Connection() const override { return m_connection; }
    void SetConnection(TCustomDAConnection* Value) override { m_connection = Value; }
    bool Execute() override
    {
        m_connection->PerformConnect();
        return true;
    }

private:
    TCustomDAConnection* m_connection = nullptr;
};

class TPromptingConnection : public TScriptedDAConnection {
public:
    using TScriptedDAConnection::TScriptedDAConnection;
    TConnectDialogClass ConnectDialogClass() const override { return NewOf<TConnectingDialog, TDAConnectDialogBase>; }
};

} // namespace

// A change of members closes the running transaction, and a data event of the close frees two
// parties at once (as freeing a form that owns both does): the transaction and the connection on the
// other side of the change. The change stops there, touching neither; what is left is freed whole.
TEST(MembersRoads, AChangeOfMembersWhoseCloseHandlerFreesTwoPartiesStopsThere)
{
    enum Freed { fOtherAndTransaction, fConnectionAndTransaction };
    struct Case {
        const char* what;
        Change change;
        Freed freed;
    };
    const Case cases[] = {
        {"other takes the transaction as its default; other and the transaction freed", cConnectionTakesIt,
         fOtherAndTransaction},
        {"the connection takes another default; the connection and its old default freed", cConnectionTakesNext,
         fConnectionAndTransaction},
        {"the transaction takes other as its default; the transaction and other freed", cTransactionTakesOther,
         fOtherAndTransaction},
        {"the transaction takes other as its default; the transaction and its old default freed",
         cTransactionTakesOther, fConnectionAndTransaction},
        {"the transaction adds other; both freed", cTransactionAdds, fOtherAndTransaction},
        {"the transaction lets go of the connection; both freed", cTransactionRemoves, fConnectionAndTransaction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            MembersRig rig;
            int calls = 0;
            rig.source.OnDataChange = [&rig, &calls, c](TDataSource&, TField*) {
                if (++calls > 1)
                    return;
                (c.freed == fOtherAndTransaction ? rig.other : rig.connection).reset();
                rig.transaction.reset();
            };
            ErrorOf<core::Exception>([&] { ChangeMembers(rig, c.change); });
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(rig.transaction);
            ExpectMembershipAgrees(rig);
        });
    }
}

// The close a change of members brings fails (the server refuses the rollback): the caller hears
// of it, and the connection and the transactions still list each other exactly as far as each side
// does, so that freeing one later leaves the other holding nothing freed.
TEST(MembersRoads, AChangeOfMembersWhoseCloseFailsLeavesBothSidesAgreeing)
{
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"other takes the transaction as its default", cConnectionTakesIt},
        {"the connection takes another default", cConnectionTakesNext},
        {"the transaction takes other as its default", cTransactionTakesOther},
        {"the transaction adds other", cTransactionAdds},
        {"the transaction lets go of the connection", cTransactionRemoves},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            MembersRig rig;
            rig.server->ClearLog();
            rig.server->FailCall(1, sfRefused);
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ChangeMembers(rig, c.change); }), u"Connection refused");
            const std::vector<String>& log = rig.server->Log();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front(), u"conn rollback");
            ExpectMembershipAgrees(rig);
            // Freed first, the transaction must leave no connection holding it.
            rig.transaction.reset();
            EXPECT_FALSE(rig.other->InTransaction());
            rig.other->Disconnect();
            EXPECT_FALSE(rig.connection->InTransaction());
            rig.connection->Disconnect();
        });
    }
}

// A change of a default whose close fails (the server refuses the rollback) leaves the default as
// it was, and still heard of: once the other side let go of it by its one-sided call, freeing the
// default leaves no pointer to it behind.
TEST(MembersRoads, ADefaultsChangeWhoseCloseFailsStillHearsOfTheDefaultsEnd)
{
    for (const bool connectionSide : {true, false}) {
        SCOPED_TRACE(connectionSide ? "the connection takes another default"
                                    : "the transaction takes other as its default");
        InChild([&] {
            MembersRig rig;
            rig.server->FailCall(1, sfRefused);
            EXPECT_EQ(ErrorOf<core::Exception>(
                          [&] { ChangeMembers(rig, connectionSide ? cConnectionTakesNext : cTransactionTakesOther); }),
                      u"Connection refused");
            EXPECT_EQ(rig.connection->GetDefaultTransaction(), rig.transaction.get());
            EXPECT_EQ(rig.transaction->DefaultConnection(), rig.connection.get());
            if (rig.transaction->Active())
                rig.transaction->Rollback();
            if (connectionSide) {
                rig.transaction->RemoveConnection(rig.connection.get());
                rig.transaction.reset();
                EXPECT_EQ(rig.connection->GetDefaultTransaction(), rig.connection->InternalDefTransaction());
            } else {
                rig.connection->RemoveTransaction(rig.transaction.get());
                rig.connection.reset();
                EXPECT_EQ(rig.transaction->DefaultConnection(), nullptr);
            }
        });
    }
}

// Outside disconnected mode the close of the running transaction closes the dataset reading through
// it: its AfterClose frees the connection (or the connection and the transaction) during a
// disconnect, a change of members, or the caller's own end. The road stops there, touching nothing
// freed.
TEST(MembersRoads, ACloseWhoseDataSetsCloseHandlerFreesTheConnectionStopsThere)
{
    enum Road { rDisconnect, rConnectionTakesNext, rConnectionTakesIt, rTransactionRemoves, rCommit };
    const struct {
        const char* what;
        Road road;
        const char16_t* error;
        bool both = false;  // the transaction freed too
    } cases[] = {
        {"the connection's disconnect", rDisconnect, u"no exception"},
        {"the connection takes another default", rConnectionTakesNext, nullptr},
        {"other takes the transaction as its default", rConnectionTakesIt, nullptr},
        {"the transaction lets go of the connection", rTransactionRemoves, nullptr},
        {"the caller's commit", rCommit, u"A connection of the transaction was freed during its start or end"},
        {"the connection's disconnect, both freed", rDisconnect, u"no exception", true},
        {"the connection takes another default, both freed", rConnectionTakesNext, nullptr, true},
        {"the transaction lets go of the connection, both freed", rTransactionRemoves, nullptr, true},
        {"the caller's commit, both freed", rCommit, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            MembersRig rig(false);
            int calls = 0;
            rig.ds->AfterClose = [&rig, &calls, c](TDataSet&) {
                if (++calls > 1)
                    return;
                rig.connection.reset();
                if (c.both)
                    rig.transaction.reset();
            };
            rig.server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] {
                switch (c.road) {
                case rDisconnect: rig.connection->Disconnect(); break;
                case rConnectionTakesNext: rig.connection->SetDefaultTransaction(rig.next.get()); break;
                case rConnectionTakesIt: rig.other->SetDefaultTransaction(rig.transaction.get()); break;
                case rTransactionRemoves: rig.transaction->DoRemoveConnection(rig.connection.get()); break;
                case rCommit: rig.transaction->Commit(); break;
                }
            });
            if (c.error) {
                EXPECT_EQ(error, c.error);
            }
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(rig.connection);
            const std::vector<String>& log = rig.server->Log();
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn commit"), 0);
            ExpectMembershipAgrees(rig);
            if (rig.transaction) {
                EXPECT_FALSE(rig.transaction->Active());
            }
        });
    }
}

// A connect runs the application's code around the provider's connect: BeforeConnect, and the wait
// hooks before AfterConnect. One that frees the connection stops the
// connect (the caller's, or a dataset's counted use in disconnected mode): the caller hears that it
// went, and nothing freed is touched.
TEST(ConnectRoads, AConnectWhoseHandlerBeforeTheProviderFreesTheConnectionStopsThere)
{
    enum Hook { hBeforeConnect, hStartWait, hStopWait, hClientEvent };
    const struct {
        const char* what;
        Hook hook;
        bool counted;  // a dataset's open; else the caller's connect
        int connects;  // the provider's connects the server saw
    } cases[] = {
        {"the caller's connect, BeforeConnect", hBeforeConnect, false, 0},
        {"a dataset's connect, BeforeConnect", hBeforeConnect, true, 0},
        {"the caller's connect, the wait hook", hStartWait, false, 0},
        {"a dataset's connect, the wait hook", hStartWait, true, 0},
        {"the caller's connect, the wait's end", hStopWait, false, 1},
        {"a dataset's connect, the wait's end", hStopWait, true, 1},
        {"the caller's connect, a client's connect event", hClientEvent, false, 1},
        {"a dataset's connect, a client's connect event", hClientEvent, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, true);
            const auto free = [&connection] { connection.reset(); };
            core::Object client;
            switch (c.hook) {
            case hBeforeConnect: connection->BeforeConnect = [free](TCustomConnection&) { free(); }; break;
            case hStartWait: StartWaitProc = free; break;
            case hStopWait: StopWaitProc = free; break;
            case hClientEvent:
                connection->RegisterClient(&client, [free](core::Object*, bool connecting) {
                    if (connecting)
                        free();
                });
                break;
            }
            int afterConnect = 0;
            connection->AfterConnect = [&afterConnect](TCustomConnection&) { ++afterConnect; };
            TScriptedDADataSet query;
            query.SetConnection(connection.get());
            query.SQL().SetText(u"SELECT ID FROM T");
            query.Script().Columns = {{u"ID", dtInt32}};
            EXPECT_EQ(ErrorOf<core::Exception>([&] { c.counted ? query.Open() : connection->Connect(); }),
                      u"The connection was freed during its connect");
            StartWaitProc = nullptr;
            StopWaitProc = nullptr;
            EXPECT_FALSE(connection);
            EXPECT_EQ(afterConnect, 0);
            EXPECT_FALSE(query.Active());
            EXPECT_EQ(std::count(server->Log().begin(), server->Log().end(), u"conn connect"), c.connects);
        });
    }
}

// A client's event of the caller's disconnect frees the connection: the disconnect ends there,
// silently, touching nothing freed.
TEST(ConnectRoads, ADisconnectWhoseClientEventFreesTheConnectionEndsThere)
{
    InChild([&] {
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        connection->Connect();
        core::Object first, second;
        int secondTold = 0;
        connection->RegisterClient(&first, [&connection](core::Object*, bool connecting) {
            if (!connecting)
                connection.reset();
        });
        connection->RegisterClient(&second, [&secondTold](core::Object*, bool) { ++secondTold; });
        connection->Disconnect();
        EXPECT_FALSE(connection);
        // The second client heard of the end from the freed connection's own last disconnect.
        EXPECT_GE(secondTold, 1);
    });
}

// The connect shows the login dialog, which connects; AfterConnect frees the connection. The connect
// (the caller's, or a dataset's counted use in disconnected mode) stops there: the caller hears that
// the connection went, and nothing freed is touched.
TEST(ConnectRoads, AConnectThroughTheLoginDialogWhoseAfterConnectFreesTheConnectionStopsThere)
{
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "a dataset's connect" : "the caller's connect");
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TPromptingConnection>(server);
            connection->SetLoginPrompt(true);
            connection->Options().SetDisconnectedMode(true);
            connection->AfterConnect = [&connection](TCustomConnection&) { connection.reset(); };
            TScriptedDADataSet query;
            query.SetConnection(connection.get());
            query.SQL().SetText(u"SELECT ID FROM T");
            query.Script().Columns = {{u"ID", dtInt32}};
            EXPECT_EQ(ErrorOf<core::Exception>([&] { counted ? query.Open() : connection->Connect(); }),
                      u"The connection was freed during its connect");
            EXPECT_FALSE(connection);
            EXPECT_FALSE(query.Active());
        });
    }
}

// A statement's call, or another transaction's start, fails fatally and the failover reconnects;
// as the transaction the loss ended is started again the server refuses, and the connection's error
// handler frees the connection (the refusal raised on, or let pass). The restore and the road that
// asked for it stop there, touching nothing freed, and the caller hears an error.
TEST(ConnectRoads, ARestoreAfterFailoverWhoseErrorHandlerFreesTheConnectionStopsThere)
{
    const struct {
        const char* what;
        bool letPass;
        bool owned;  // the connection's default transaction, which it owns and which goes with it
        bool start = false;  // the road is a later transaction's start; else a statement
    } cases[] = {
        {"a statement, the caller's transaction, the refusal raised on", false, false},
        {"a statement, the caller's transaction, the refusal let pass", true, false},
        {"a statement, a transaction the connection owns, the refusal raised on", false, true},
        {"a statement, a transaction the connection owns, the refusal let pass", true, true},
        {"a start, the caller's transaction, the refusal raised on", false, false, true},
        {"a start, the caller's transaction, the refusal let pass", true, false, true},
        {"a start, a transaction the connection owns, the refusal let pass", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            connection->Options().SetLocalFailover(true);
            connection->OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
                Mode = rmReconnectExecute;
            };
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            TRestorableScriptedDATransaction later;
            later.SetDefaultConnection(connection.get());
            if (c.owned) {
                auto* owned = new TRestorableScriptedDATransaction(connection.get());
                owned->SetDefaultConnection(connection.get());
                connection->SetDefaultTransaction(owned);
            }
            connection->Connect();
            (c.owned ? *connection->GetDefaultTransaction() : transaction).StartTransaction();
            int calls = 0;
            connection->OnError = [&](core::Object*, const EDAError& E, bool& Fail) {
                const auto* scripted = dynamic_cast<const EScriptedError*>(&E);
                if (!scripted || scripted->Fault() != sfRefused || ++calls > 1)
                    return;
                // Read before the free: this handler goes with the connection.
                const bool letPass = c.letPass;
                connection.reset();
                if (letPass)
                    Fail = false;
            };
            TScriptedDADataSet statement;
            statement.SetConnection(connection.get());
            if (!c.owned)
                statement.SetTransaction(&transaction);
            statement.SQL().SetText(u"DELETE FROM T");
            server->ClearLog();
            // The statement or the later start; the rollback of the loss, the disconnect, the
            // reconnect, and the start again.
            server->FailCall(1, sfFatal);
            server->FailCall(5, sfRefused);
            EXPECT_NE(ErrorOf<core::Exception>([&] { c.start ? later.StartTransaction() : statement.Execute(); }),
                      u"no exception");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(connection);
            EXPECT_FALSE(transaction.Active());
            EXPECT_FALSE(later.Active());
            const std::vector<String>& log = server->Log();
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn execute DELETE FROM T"), c.start ? 0 : 1);
        });
    }
}

// Outside disconnected mode the caller's end of the transaction closes the dataset reading through
// it, before the server ends it; the dataset's AfterClose changes the members, which closes the same
// transaction again (a rollback). The server ends the transaction once; a commit the caller asked
// for did not happen and the caller hears so; a rollback it asked for did, and raises nothing.
TEST(MembersRoads, AnEndWhoseCloseHandlerChangesTheMembersEndsOnce)
{
    const struct {
        const char* what;
        Change change;
        bool commit;
    } cases[] = {
        {"a commit; other takes the transaction as its default", cConnectionTakesIt, true},
        {"a commit; the connection takes another default", cConnectionTakesNext, true},
        {"a commit; the transaction adds other", cTransactionAdds, true},
        {"a commit; the transaction lets go of the connection", cTransactionRemoves, true},
        {"a rollback; the transaction takes other as its default", cTransactionTakesOther, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            MembersRig rig(false);
            int calls = 0;
            rig.ds->AfterClose = [&rig, &calls, c](TDataSet&) {
                if (++calls == 1)
                    ChangeMembers(rig, c.change);
            };
            rig.server->ClearLog();
            const String error =
                ErrorOf<core::Exception>([&] { c.commit ? rig.transaction->Commit() : rig.transaction->Rollback(); });
            EXPECT_EQ(error, c.commit ? u"The transaction was ended during its commit" : u"no exception");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(rig.transaction->Active());
            const std::vector<String>& log = rig.server->Log();
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn commit"), 0);
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn rollback"), 1);
            ExpectMembershipAgrees(rig);
        });
    }
}

// A change of members closes the transaction by its close action, a commit; the dataset's AfterClose
// rolls the transaction back first. The close needs it only ended: the change goes through, and the
// server saw the one rollback.
TEST(MembersRoads, AChangeOfMembersWhoseCloseHandlerRollsBackGoesThrough)
{
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"the transaction takes other as its default", cTransactionTakesOther},
        {"the transaction lets go of the connection", cTransactionRemoves},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            MembersRig rig(false);
            rig.transaction->SetDefaultCloseAction(taCommit);
            int calls = 0;
            rig.ds->AfterClose = [&rig, &calls](TDataSet&) {
                if (++calls == 1)
                    rig.transaction->Rollback();
            };
            rig.server->ClearLog();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ChangeMembers(rig, c.change); }), u"no exception");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(rig.transaction->Active());
            const std::vector<String>& log = rig.server->Log();
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn commit"), 0);
            EXPECT_EQ(std::count(log.begin(), log.end(), u"conn rollback"), 1);
            ExpectMembershipAgrees(rig);
        });
    }
}

// In disconnected mode a cached dataset's apply connects again for its statements; BeforeConnect,
// or the wait hook, frees the connection. The apply stops there, touching nothing freed; the caller
// hears that the connection went, and the dataset, which closes as its connection goes, holds none.
TEST(ConnectRoads, AnApplysConnectWhoseHandlerFreesTheConnectionStopsThere)
{
    const struct {
        const char* what;
        bool waitHook;  // else BeforeConnect
        const char16_t* error;
    } cases[] = {
        {"BeforeConnect", false, u"The connection was freed during the apply"},
        {"the wait hook", true, u"The connection was freed during its connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = std::make_unique<TScriptedDAConnection>(server);
            TRestorableScriptedDATransaction transaction;
            TUpdatingScriptedDataSet ds;
            connection->SetLoginPrompt(false);
            connection->Options().SetDisconnectedMode(true);
            transaction.SetDefaultConnection(connection.get());
            SetUpScriptedDataSet(*connection, transaction, ds, 0);
            ds.Open();
            OneRowProcessed(ds, {stInsert});
            Insert(ds, 101, u"n");
            if (transaction.Active())
                transaction.Commit();
            connection->Disconnect();
            ASSERT_TRUE(ds.Active());
            ASSERT_FALSE(connection->Connected());
            if (c.waitHook)
                StartWaitProc = [&connection] { connection.reset(); };
            else
                connection->BeforeConnect = [&connection](TCustomConnection&) { connection.reset(); };
            server->ClearLog();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), c.error);
            StartWaitProc = nullptr;
            EXPECT_FALSE(connection);
            EXPECT_EQ(ds.Connection(), nullptr);
            EXPECT_FALSE(ds.Active());
            EXPECT_TRUE(server->Log().empty());
        });
    }
}

// A transaction over the connection and a second member, started; a statement on the connection
// fails fatally and the failover reconnects. As the transaction starts again the server refuses the
// second member's start, and that member's error handler frees the first connection and lets the
// refusal pass: the restore itself goes on without the freed connection. The statement stops there
// and does not run again on it; the caller hears that it went.
TEST(ConnectRoads, ARestoreAfterFailoverWhoseOtherMembersErrorHandlerFreesTheConnectionStopsThere)
{
    InChild([] {
        auto server = std::make_shared<TScriptedServer>();
        auto connection = std::make_unique<TScriptedDAConnection>(server);
        TScriptedDAConnection member(server);
        connection->SetLoginPrompt(false);
        member.SetLoginPrompt(false);
        connection->Options().SetLocalFailover(true);
        connection->OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
            Mode = rmReconnectExecute;
        };
        TRestorableScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        transaction.DoAddConnection(&member);
        connection->Connect();
        member.Connect();
        transaction.StartTransaction();
        TScriptedDADataSet statement;
        statement.SetConnection(connection.get());
        statement.SetTransaction(&transaction);
        statement.SQL().SetText(u"DELETE FROM T");
        int calls = 0;
        member.OnError = [&](core::Object*, const EDAError&, bool& Fail) {
            if (++calls > 1)
                return;
            connection.reset();
            Fail = false;
        };
        server->ClearLog();
        // The statement; the two members' rollbacks of the loss, the disconnect, the reconnect, and
        // the two starts again.
        server->FailCall(1, sfFatal);
        server->FailCall(7, sfRefused);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { statement.Execute(); }),
                  u"The connection was freed while it handled an error");
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(connection);
        const std::vector<String>& log = server->Log();
        ASSERT_GE(log.size(), 7u);
        EXPECT_EQ(log[6], u"conn start");
        EXPECT_TRUE(server->Failed(6));
        EXPECT_EQ(std::count(log.begin(), log.end(), u"conn execute DELETE FROM T"), 1);
    });
}

// A start in disconnected mode connects each member of the transaction; a member's BeforeConnect
// frees another member. Freeing the first member frees the transaction it owns: the start stops,
// touching neither, and lets go of the connect it made. Freeing a member not yet connected leaves
// the start to go on with the member left.
TEST(ConnectRoads, AStartWhoseMembersConnectFreesAnotherMemberTouchesNothingFreed)
{
    const struct {
        const char* what;
        bool secondFreesFirst;  // else the first frees the second
        const char16_t* error;
    } cases[] = {
        {"the second member's connect frees the first, and the transaction it owns", true,
         u"The transaction was freed during its start or end"},
        {"the first member's connect frees the second", false, u"no exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto first = std::make_unique<TScriptedDAConnection>(server);
            auto second = std::make_unique<TScriptedDAConnection>(server);
            for (TScriptedDAConnection* member : {first.get(), second.get()}) {
                member->SetLoginPrompt(false);
                member->Options().SetDisconnectedMode(true);
            }
            auto* transaction = new TRestorableScriptedDATransaction(first.get());
            transaction->SetDefaultConnection(first.get());
            transaction->DoAddConnection(second.get());
            if (c.secondFreesFirst)
                second->BeforeConnect = [&first](TCustomConnection&) { first.reset(); };
            else
                first->BeforeConnect = [&second](TCustomConnection&) { second.reset(); };
            EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction->StartTransaction(); }), c.error);
            const std::vector<String>& log = server->Log();
            if (c.secondFreesFirst) {
                EXPECT_FALSE(first);
                EXPECT_FALSE(second->Connected());
                EXPECT_EQ(std::count(log.begin(), log.end(), u"conn start"), 0);
            } else {
                EXPECT_FALSE(second);
                EXPECT_TRUE(transaction->Active());
                EXPECT_EQ(transaction->ConnectionsCount(), 1);
                EXPECT_EQ(std::count(log.begin(), log.end(), u"conn start"), 1);
                transaction->Rollback();
                EXPECT_FALSE(first->Connected());
            }
        });
    }
}
