// The provider base classes: numbered properties, what the base leaves to a provider, the error loop
// against the scripted provider's log, and the member list of a transaction.
#include "data/access/provider/craccess.h"
#include "data/access/provider/connectionpool.h"
#include "data/access/testing/scripted.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memutils.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace data;
using namespace data::testing;

namespace {

using Log = std::vector<String>;

// The message of an assertion failure without its "(file, line n)" tail.
String AssertionOf(const std::function<void()>& action)
{
    // ErrorOf yields "no exception" when nothing was raised. That text has no tail to cut, so it
    // comes through whole and the comparison fails visibly.
    String message = ErrorOf<core::EAssertionFailed>(action);
    return message.substr(0, message.find(u" ("));
}

TEST(CRConnection, PropertiesOfTheBase)
{
    struct Case {
        int prop;
        bool write;
        core::Variant value;
        std::function<core::Variant(const TCRConnection&)> stored;  // what a write left, or null
        std::optional<core::Variant> read;                          // what a read yields
    };
    // Rows with write set store a value and look at it through the getter; the others read a
    // value. The two reserved numbers accept a write but have no getter to compare with.
    const Case cases[] = {
        {PropUsername, false, {}, nullptr, core::Variant(u"scott")},
        {PropAutoCommit, true, true, [](auto& c) { return core::Variant(c.AutoCommit()); }, {}},
        {PropConvertEOL, true, true, [](auto& c) { return core::Variant(c.ConvertEOL()); }, {}},
        {PropDisconnectedMode, true, true, [](auto& c) { return core::Variant(c.DisconnectedMode()); }, {}},
        {PropEnableBCD, true, true, [](auto& c) { return core::Variant(c.EnableBCD()); }, {}},
        {PropEnableFMTBCD, true, true, [](auto& c) { return core::Variant(c.EnableFMTBCD()); }, {}},
        {PropDefaultSortType, true, int32_t(stBinary),
         [](auto& c) { return core::Variant(int32_t(c.DefaultSortType())); }, {}},
        {PropReserved38, true, 7, nullptr, {}},
        {PropReserved39, true, 7, nullptr, {}},
        {PropParamSizeDefault, false, {}, nullptr, int32_t(0)},
        {PropLastInsertId, false, {}, nullptr, int32_t(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prop);
        // A new connection for each row, so that the defaults are untouched. The user name is set
        // for all rows because the PropUsername row reads it back.
        TCRConnection connection;
        connection.SetUsername(u"scott");
        if (c.write) {
            EXPECT_TRUE(connection.SetProp(c.prop, c.value));
            if (c.stored) {
                EXPECT_EQ(c.stored(connection), c.value);
            }
            // Write-only numbers are unknown to a read.
            core::Variant out;
            // The assertion carries the number asked for as its text, which tells which property
            // was refused.
            EXPECT_EQ(AssertionOf([&] { connection.GetProp(c.prop, out); }), core::IntToStr(c.prop));
        } else {
            core::Variant out;
            EXPECT_TRUE(connection.GetProp(c.prop, out));
            // The type is compared on its own, so that a value which merely compares equal after a
            // conversion does not pass.
            EXPECT_EQ(out.VarType(), c.read->VarType());
            EXPECT_EQ(out, *c.read);
            // The numbers in this branch can be read but not written, the reverse of the branch
            // above.
            EXPECT_EQ(AssertionOf([&] { connection.SetProp(c.prop, 1); }), core::IntToStr(c.prop));
        }
    }
    TCRConnection connection;
    core::Variant out;
    // 99 belongs to no property. Connections and transactions refuse it in the same way, for
    // writing and for reading.
    EXPECT_EQ(AssertionOf([&] { connection.SetProp(99, 1); }), u"99");
    EXPECT_EQ(AssertionOf([&] { connection.GetProp(99, out); }), u"99");
    TCRTransaction transaction;
    EXPECT_EQ(AssertionOf([&] { transaction.SetProp(99, 1); }), u"99");
    EXPECT_EQ(AssertionOf([&] { transaction.GetProp(99, out); }), u"99");
}

TEST(CRConnection, WhatTheBaseLeavesToAProvider)
{
    TCRConnection connection;
    // Operations for which the base has no behaviour. The base can still be instantiated, so a
    // provider that forgets one fails when it is called and not when it is compiled.
    const std::function<void()> abstract[] = {
        [&] { connection.GetTransactionClass(); },
        [&] { connection.Disconnect(); },
        [&] { connection.AssignConnect(nullptr); },
        [&] { connection.CheckIsValid(); },
        [&] { connection.GetServerVersion(); },
        [&] { connection.GetServerVersionFull(); },
        [&] { connection.GetClientVersion(); },
        [&] { connection.GetInternalTransaction(); },
        [&] { connection.SetConnected(false); },
    };
    for (const auto& operation : abstract)
        EXPECT_EQ(ErrorOf<core::EAbstractError>(operation), u"Abstract Error");
    // These two raise an ordinary exception with a message instead of the abstract error: a
    // provider without distributed transactions can leave them as they are.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.JoinDistributedTransaction(nullptr); }),
              u"MS DTC transactions not supported");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.LeaveDistributedTransaction(nullptr); }),
              u"MS DTC transactions not supported");
    EXPECT_TRUE(connection.CanChangeDatabase());
    // No pool was set on this connection, and returning it without one is a programming error.
    EXPECT_EQ(AssertionOf([&] { connection.ReturnToPool(); }), u"Assertion failed");

    // Connect on the base clears the failed mark and does nothing more, as the two checks below
    // show.
    connection.SetIsValid(false);
    connection.Connect(u"");
    EXPECT_TRUE(connection.IsValid());
    EXPECT_FALSE(connection.GetConnected());  // the provider sets it, not the base
}

TEST(CRConnection, CreationAssignAndPool)
{
    auto server = std::make_shared<TScriptedServer>();
    // The name "a" starts each of this connection's entries in the server's log, which tells it
    // apart from other connections of the same server.
    auto connection = NewConnection<TScriptedConnection>(server, u"a");
    // The internal transaction is there before any connect, with its connection as its one member.
    TCRTransaction* internal = connection->GetInternalTransaction();
    EXPECT_TRUE(IsClassOf<TScriptedTransaction>(internal));
    ASSERT_EQ(internal->Connections().Count(), 1);
    EXPECT_EQ(internal->Connections().Items(0), connection.get());
    EXPECT_FALSE(connection->GetConnected());
    EXPECT_TRUE(connection->NativeConnection());
    EXPECT_TRUE(connection->IsValid());

    connection->SetConnected(true);
    connection->SetConnected(false);
    // Setting the property runs the provider's real connect and disconnect, one log entry for
    // each.
    EXPECT_EQ(server->Log(), (Log{u"a connect", u"a disconnect"}));

    connection->SetServer(u"host");
    connection->SetUsername(u"u");
    connection->SetPassword(u"p");
    connection->SetProp(PropEnableBCD, true);
    // Set so that the copy below can show the difference: EnableBCD is carried over by Assign and
    // AutoCommit is not.
    connection->SetProp(PropAutoCommit, true);
    connection->OnError = [](auto&, bool&, bool&, bool&, int, TConnLostCause&) {};
    TScriptedConnection copy(server, u"b");
    copy.Assign(*connection);
    EXPECT_EQ(copy.GetServer(), u"host");
    EXPECT_EQ(copy.GetUsername(), u"u");
    EXPECT_EQ(copy.GetPassword(), u"p");
    EXPECT_TRUE(copy.EnableBCD());
    EXPECT_FALSE(copy.AutoCommit());  // not one of the copied settings
    EXPECT_TRUE(bool(copy.OnError));

    THttpOptions options;
    options.SetUrl(u"http://tunnel/");
    connection->SetHttpOptions(options);
    EXPECT_EQ(connection->HttpOptions().Url(), u"http://tunnel/");
    // The connection keeps its own options object, so it does not depend on the life of the local
    // one.
    EXPECT_NE(&connection->HttpOptions(), &options);

    // Needed for the pool's constructor alone; the test takes no connection from it, so its null
    // pool is not met.
    struct Manager : TCRConnectionPoolManager {
        std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters&) override { return nullptr; }
    } manager;
    // Records what is returned instead of keeping it, so the test can see that the connection
    // handed itself over.
    struct Pool : TCRConnectionPool {
        using TCRConnectionPool::TCRConnectionPool;
        std::vector<TCRConnection*> returned;
        void ValidateConnections() override {}
        int GetConnectionCount() override { return 0; }
        TCRConnection* TakeConnection() override { return nullptr; }
        void StoreConnection(TCRConnection* c) override { returned.push_back(c); }
        void Invalidate() override {}
    } pool(&manager, TCRConnectionParameters());
    // Stands for the component that uses a lent connection; a plain object is enough here.
    core::Object user;
    connection->SetPool(&pool);
    connection->SetComponent(&user);
    // Returning also clears the handler and the component. Otherwise the next borrower's errors
    // would reach the previous one's handler, perhaps after that one was freed.
    connection->ReturnToPool();
    EXPECT_EQ(pool.returned, std::vector<TCRConnection*>{connection.get()});
    EXPECT_FALSE(bool(connection->OnError));
    EXPECT_EQ(connection->Component(), nullptr);
}

// ---- the error loop -----------------------------------------------------------------------------

struct Decision {
    // With these defaults a decision declines to reconnect, so an empty one in the table means
    // that the handler gives up.
    bool reconnect = false;
    bool reexecute = false;
    TConnLostCause cause = clUnknown;
};

// How the failing Execute ended: it came back normally, raised the server's own error, raised the
// failover exception that asks for a re-execution, or let the handler's exception through.
enum class Outcome { Returns, RaisesError, RaisesFailOver, RaisesFromHandler };

// One run of the loop: what the handler answers at each attempt, how the server behaves, and what
// must be seen afterwards. Attempts are numbered from 0.
struct LoopCase {
    const char* name;
    bool handler;
    std::vector<Decision> decisions;  // by attempt; none left: stop reconnecting
    int refusals;                     // reconnects the server refuses
    int raiseAt;                      // the handler raises at this attempt (-1: never)
    Log log;                          // after the failing call
    Outcome outcome;
    std::vector<int> attempts;        // the attempt numbers the handler saw
    int reconnectErrors;
    int reconnectSuccesses;
};

TEST(CRConnectionErrorLoop, HandlerChoicesAgainstTheServerLog)
{
    // The reconnect without re-execution leaves the call to go on, so Execute returns. With
    // re-execution, EFailOver carries the cause out; clOpen is used there because it differs from
    // the default clUnknown.
    const Decision lost{true, false, clExecute};
    const Decision rerun{true, true, clOpen};
    const LoopCase cases[] = {
        {"no handler returns at once", false, {}, 0, -1, {}, Outcome::RaisesError, {}, 0, 0},
        {"handler without reconnect", true, {{}}, 0, -1, {}, Outcome::RaisesError, {0}, 0, 0},
        {"reconnect, no re-execution", true, {lost}, 0, -1, {u"a disconnect", u"a connect"}, Outcome::Returns,
         {0}, 0, 1},
        {"reconnect and re-execute", true, {rerun}, 0, -1, {u"a disconnect", u"a connect"},
         Outcome::RaisesFailOver, {0}, 0, 1},
        {"second attempt connects without disconnecting", true, {lost, lost}, 1, -1,
         {u"a disconnect", u"a connect", u"a connect"}, Outcome::Returns, {0, 1}, 0, 1},
        {"reconnect failing until the handler gives up", true, {lost, lost, {}}, 5, -1,
         {u"a disconnect", u"a connect", u"a connect"}, Outcome::RaisesError, {0, 1, 2}, 1, 0},
        {"handler raising at the second attempt", true, {lost}, 5, 1, {u"a disconnect", u"a connect"},
         Outcome::RaisesFromHandler, {0, 1}, 0, 0},
    };
    // In the row where the handler gives up, attempts 0 and 1 are both refused, giving one
    // disconnect and two connects in the log. Attempt 2 has an empty decision, so the loop ends,
    // reports one reconnect error and raises the original failure.
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewConnection<TScriptedConnection>(server, u"a");
        connection->Connect(u"");
        std::vector<int> attempts;
        int reconnectErrors = 0, reconnectSuccesses = 0;
        bool connectedDuringNotification = false;
        if (c.handler) {
            connection->OnError = [&](const core::Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                                      int Attempt, TConnLostCause& Cause) {
                // Each attempt is told of the original failure, not of the refused reconnect that
                // came after it.
                EXPECT_EQ(E.Message(), u"Connection lost");
                EXPECT_TRUE(connection->InProcessError());
                // Re-entry from inside the handler returns at once.
                bool inner = true;
                // Without the guard this call would start a second loop inside the first and call
                // the handler again. The attempts list would then show extra numbers.
                connection->ProcessError(E, inner);
                // Recorded before the possible raise, so the attempt that raises is in the list
                // too: {0, 1} when raiseAt is 1.
                attempts.push_back(Attempt);
                if (Attempt == c.raiseAt)
                    throw core::Exception(u"handler failed");
                // An attempt beyond the end of the list gets a default decision, so a row cannot
                // loop for ever.
                Decision d = size_t(Attempt) < c.decisions.size() ? c.decisions[size_t(Attempt)] : Decision{};
                Reconnect = d.reconnect;
                Reexecute = d.reexecute;
                Cause = d.cause;
                // The operation goes on after a reconnect without re-execution; the last answer counts.
                Fail = !(Reconnect && !Reexecute);
            };
        }
        // Runs once when reconnecting is given up, not once for each refused connect. It also
        // notes whether the connection still counts as connected at that moment.
        connection->OnReconnectError = [&] {
            ++reconnectErrors;
            connectedDuringNotification = connection->GetConnected();
        };
        connection->OnReconnectSuccess = [&] { ++reconnectSuccesses; };
        // Drops the entry of the first connect, so the log starts with the failing call.
        server->ClearLog();
        // Calls are counted from here, so number 1 is the select and not the connect made earlier.
        server->FailCall(1, sfConnectionLost);
        // With one refusal, attempt 0 fails and attempt 1 gets through. Five are more than any row
        // uses up, so there the reconnect does not succeed.
        server->RefuseConnects(c.refusals);
        Outcome outcome = Outcome::Returns;
        try {
            connection->Execute(u"select");
        } catch (const EFailOver& error) {
            outcome = Outcome::RaisesFailOver;
            // The cause set by the handler has to travel in the exception, as the caller that
            // re-executes has no other word of it here.
            EXPECT_EQ(error.FConnLostCause, clOpen);
            EXPECT_EQ(error.Message(), u"");
        } catch (const EScriptedError& error) {
            outcome = Outcome::RaisesError;
            // Giving up raises the server's failure itself, with its fault code intact, not one
            // about reconnecting.
            EXPECT_EQ(error.Fault(), sfConnectionLost);
        } catch (const core::Exception& error) {
            outcome = Outcome::RaisesFromHandler;
            EXPECT_EQ(error.Message(), u"handler failed");
        }
        // The failing call is logged even though it fails, and the row's log holds what follows
        // it.
        Log expected{u"a select"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(server->Log(), expected);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(reconnectErrors, c.reconnectErrors);
        EXPECT_EQ(reconnectSuccesses, c.reconnectSuccesses);
        // While the reconnect error is being reported the connection still reads as connected; by
        // the end of the loop it does not, as the last check shows.
        EXPECT_EQ(connectedDuringNotification, c.reconnectErrors > 0);
        // The flag must be cleared on every way out, also when the handler raised. If it stayed
        // set, the next failure would be taken for a re-entry and ignored.
        EXPECT_FALSE(connection->InProcessError());
        // A lost connection ends up disconnected unless a reconnect got through, also when there
        // was no handler to ask.
        EXPECT_EQ(connection->GetConnected(), c.reconnectSuccesses > 0);
    }
}

// Connected, with an error handler that reconnects once and asks the operation to go on.
auto ReconnectingOnce(const std::shared_ptr<TScriptedServer>& server)
{
    auto connection = NewConnection<TScriptedConnection>(server, u"a");
    connection->Connect(u"");
    connection->OnError = [](auto&, bool& Fail, bool& Reconnect, bool&, int Attempt, TConnLostCause&) {
        // Asks for one reconnect. If the server refuses it, attempt 1 declines, which leads to
        // OnReconnectError.
        Reconnect = Attempt == 0;
        // Cleared whatever the reconnect does, so an Execute that still raises was made to do so
        // by something other than this handler.
        Fail = false;
    };
    return connection;
}

TEST(CRConnectionErrorLoop, FailuresInsideTheLoopAreSwallowed)
{
    auto server = std::make_shared<TScriptedServer>();
    auto connection = ReconnectingOnce(server);
    connection->OnReconnectSuccess = [] { throw core::Exception(u"notification failed"); };
    server->ClearLog();
    // The call itself, then the disconnect of the reconnect fail; the connect goes through.
    server->FailCall(1, sfFatal);
    // A disconnect that fails on a broken connection must not keep the connect from being tried.
    server->FailCall(2, sfFatal);
    EXPECT_NO_THROW(connection->Execute(u"insert"));
    EXPECT_EQ(server->Log(), (Log{u"a insert", u"a disconnect", u"a connect"}));
    // The reconnect counts as done although its notification raised: the exception undoes neither
    // the mark nor the connection.
    EXPECT_TRUE(connection->Reconnected());
    EXPECT_TRUE(connection->GetConnected());
}

// A reconnect's notification whose handler frees the component the road under way holds: the road's
// stop is not swallowed as the notification's own failure. The loop ends with the failure, although
// the error handler asked to go on, and is left as after a notification.
TEST(CRConnectionErrorLoop, ARoadsStopInAReconnectNotificationEndsTheLoopWithTheFailure)
{
    // Both notifications can free the component, so both ways out of the reconnect are run.
    for (const bool reconnects : {true, false}) {
        SCOPED_TRACE(reconnects ? "the reconnect succeeds" : "the reconnect fails");
        auto server = std::make_shared<TScriptedServer>();
        auto connection = ReconnectingOnce(server);
        auto outer = std::make_unique<core::Component>();
        // Pass marks this as a handler's call, so that the door kept below can notice that its
        // component went during it.
        const auto freeOuter = [&] { HandlerDoor::Pass([&] { outer.reset(); }); };
        if (reconnects)
            connection->OnReconnectSuccess = freeOuter;
        else
            connection->OnReconnectError = freeOuter;
        server->FailCall(1, sfConnectionLost);
        // No refusal leads to OnReconnectSuccess. One refusal uses up attempt 0, attempt 1
        // declines, and OnReconnectError runs.
        server->RefuseConnects(reconnects ? 0 : 1);
        String error;
        {
            // The door lives just for the call, as a road under way would hold it, and is gone
            // before the results are checked.
            HandlerDoor door;
            door.Keep(outer.get(), u"The outer component was freed");
            error = ErrorOf<core::Exception>([&] { connection->Execute(u"select"); });
        }
        EXPECT_FALSE(outer);
        // What comes out is the server's failure, not the text given to Keep, even though the
        // error handler had cleared Fail.
        EXPECT_EQ(error, u"Connection lost");
        EXPECT_FALSE(connection->InProcessError());
        // The stop does not undo the reconnect: a connection that came back stays connected, and a
        // refused one stays disconnected.
        EXPECT_EQ(connection->GetConnected(), reconnects);
    }
}

// ---- transactions -------------------------------------------------------------------------------

TEST(CRTransaction, MembersPropertiesAndWhatTheBaseRefuses)
{
    TCRConnection a, b;
    TCRTransaction transaction;
    EXPECT_TRUE(transaction.AddConnection(&a));
    EXPECT_TRUE(transaction.AddConnection(&b));
    // A second add of the same connection answers false and leaves the list alone, so one removal
    // is enough to take it out.
    EXPECT_FALSE(transaction.AddConnection(&a));
    EXPECT_EQ(transaction.Connections().Count(), 2);
    EXPECT_TRUE(transaction.RemoveConnection(&a));
    EXPECT_FALSE(transaction.RemoveConnection(&a));
    ASSERT_EQ(transaction.Connections().Count(), 1);
    EXPECT_EQ(transaction.Connections().Items(0), &b);

    core::Variant value;
    EXPECT_TRUE(transaction.GetProp(PropIsolationLevel, value));
    // A new transaction starts as read committed. The level goes in and out as an integer variant,
    // hence the casts.
    EXPECT_EQ(value, core::Variant(int32_t(ilReadCommitted)));
    EXPECT_TRUE(transaction.SetProp(PropIsolationLevel, int32_t(ilSnapshot)));
    EXPECT_TRUE(transaction.SetProp(PropReadOnly, true));
    EXPECT_TRUE(transaction.GetProp(PropIsolationLevel, value));
    EXPECT_EQ(value.VarType(), core::varInteger);
    EXPECT_EQ(value.AsInteger(), int(ilSnapshot));
    EXPECT_TRUE(transaction.GetProp(PropReadOnly, value));
    EXPECT_EQ(value.VarType(), core::varBoolean);
    EXPECT_TRUE(value.AsBoolean());

    // These three must come from a provider, so reaching the base is an assertion failure.
    for (const auto& operation : std::initializer_list<std::function<void()>>{
             [&] { transaction.StartTransaction(); }, [&] { transaction.Commit(); },
             [&] { transaction.Rollback(); }})
        EXPECT_EQ(AssertionOf(operation), u"Must be overrided");
    // These five are optional for a database, so the base refuses them with an ordinary exception
    // that an application can show.
    for (const auto& operation : std::initializer_list<std::function<void()>>{
             [&] { transaction.CommitRetaining(); }, [&] { transaction.RollbackRetaining(); },
             [&] { transaction.Savepoint(u"s"); }, [&] { transaction.ReleaseSavepoint(u"s"); },
             [&] { transaction.RollbackToSavepoint(u"s"); }})
        EXPECT_EQ(ErrorOf<core::Exception>(operation), u"Operation is not supported by the database");
    EXPECT_FALSE(transaction.CanRestoreAfterFailover());

    EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction.CheckActive(); }),
              u"Can't perform operation on inactive transaction");
    EXPECT_NO_THROW(transaction.CheckInactive());

    // Taking over an active transaction makes this one active and not its own.
    auto server = std::make_shared<TScriptedServer>();
    auto connection = NewConnection<TScriptedConnection>(server, u"a");
    TCRTransaction* running = connection->GetInternalTransaction();
    // Starts on the scripted server, which logs it. This is the one entry expected at the end.
    running->StartTransaction();
    transaction.AssignConnect(running);
    EXPECT_TRUE(transaction.GetInTransaction());
    EXPECT_TRUE(transaction.DetectInTransaction(false));
    // Not native means that another transaction object began it, and this one has merely joined.
    EXPECT_FALSE(transaction.NativeTransaction());
    EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction.CheckInactive(); }),
              u"Can't perform operation on active transaction");
    // Lets go of the transaction without ending it on the server: the log below has the start but
    // neither a commit nor a rollback.
    transaction.Reset();
    EXPECT_FALSE(transaction.GetInTransaction());
    EXPECT_EQ(server->Log(), (Log{u"a start"}));
}

} // namespace
