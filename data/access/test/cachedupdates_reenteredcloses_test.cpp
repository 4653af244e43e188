// A forced close whose report ends and starts the transaction again before it refuses, whose end's
// handler refuses, whose rollback's error handler raises, or whose last use's disconnect frees the
// connection; a disconnect's second round that frees it; a failover in a transaction that only read
// or that a statement wrote in: what the server is left with and what the caller hears.
#include "data/access/components/daconnection.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/scripted.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The server's log entries after entry From.
std::vector<String> LogSince(const TScriptedServer& server, size_t From)
{
    return std::vector<String>(server.Log().begin() + std::ptrdiff_t(From), server.Log().end());
}

size_t CountIn(const std::vector<String>& log, const String& call)
{
    return size_t(std::count(log.begin(), log.end(), call));
}

} // namespace

// A running transaction is closed by force (freed, or its connection disconnects). The monitor's
// report before the close's rollback commits the transaction, starts it again and then refuses, with
// a plain error or a database error. The refusal came before the close's own end reached the server:
// the start the report made is rolled back there whatever the error, and a disconnect asked for hears
// the refusal.
TEST(ReenteredCloses, AForcedCloseWhoseReportEndsAndStartsAgainThenRefusesEndsTheNewStart)
{
    for (const bool asDatabaseError : {false, true}) {
        for (const bool byDisconnect : {false, true}) {
            SCOPED_TRACE(asDatabaseError ? "a database error" : "a plain error");
            SCOPED_TRACE(byDisconnect ? "its connection disconnects" : "the transaction is freed");
            ForcedCloseRig rig(false);
            rig.OnFirstReport = [&] {
                rig.Watched->Commit();
                rig.Watched->StartTransaction();
                Refuse(asDatabaseError);
            };
            rig.Start();
            rig.Server->ClearLog();
            String error = u"no exception";
            if (byDisconnect)
                error = ErrorOf<core::Exception>([&] { rig.Connection->Disconnect(); });
            else
                rig.Transaction.reset();
            rig.Monitor->SetActive(false);
            const std::vector<String> log = LogSince(*rig.Server, 0);
            EXPECT_EQ(CountIn(log, u"conn start"), 1u) << core::ToUtf8(LogLine(*rig.Server));
            if (byDisconnect) {
                EXPECT_EQ(error, u"Connection refused") << core::ToUtf8(LogLine(*rig.Server));
                EXPECT_FALSE(rig.Transaction->Active());
                EXPECT_FALSE(rig.Connection->Connected());
            } else {
                // The start the report made is ended on the server that lives on.
                const auto start = std::find(log.begin(), log.end(), String(u"conn start"));
                EXPECT_EQ(std::count(start, log.end(), String(u"conn rollback")), 1)
                    << core::ToUtf8(LogLine(*rig.Server));
                EXPECT_TRUE(rig.Connection->Connected());
            }
        }
    }
}

// A statement loses the connection in the caller's explicit transaction, with failover. Before it the
// transaction held nothing written: nothing ran, or a dataset only read in it. A restart loses nothing
// the caller holds: the transaction starts again, and the statement runs in it. A command's statement
// counts as work even when it returned rows (its text may write): the failover refuses the restart,
// the statement fails with the loss, and the transaction no longer runs.
TEST(ReadOnlyFailovers, AFailoverStartsAgainATransactionThatOnlyRead)
{
    enum Before { bNothing, bDataSetRead, bCommandRead };
    const struct {
        Before before;
        const char* name;
        bool restarted;
    } cases[] = {
        {bNothing, "nothing ran in the transaction", true},
        {bDataSetRead, "a dataset read in the transaction", true},
        {bCommandRead, "a command ran a query in the transaction", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedRig rig;
        rig.Transaction.StartTransaction();
        TUpdatingScriptedDataSet reader;
        SetUpScriptedDataSet(rig.Connection, rig.Transaction, reader, 0);
        reader.Script().Rows = {{core::Variant(1), core::Variant(u"a1")}};
        Runner query(rig.Connection, rig.Transaction, true, u"SELECT COUNT(*) FROM T");
        if (c.before == bDataSetRead)
            reader.Open();
        else if (c.before == bCommandRead)
            query.Execute();
        rig.Connection.Options().SetLocalFailover(true);
        rig.Connection.OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
            Mode = rmReconnectExecute;
        };
        Runner writer(rig.Connection, rig.Transaction, true, u"UPDATE U SET NAME = 'x'");
        const size_t from = rig.Server->Log().size();
        // A fatal error on a connection still marked connected is the one failover recovers from.
        rig.Server->FailCall(1, sfFatal);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { writer.Execute(); }), c.restarted ? u"no exception" : u"Fatal error")
            << core::ToUtf8(LogLine(*rig.Server));
        const std::vector<String> log = LogSince(*rig.Server, from);
        EXPECT_EQ(CountIn(log, u"conn start"), c.restarted ? 1u : 0u) << core::ToUtf8(LogLine(*rig.Server));
        EXPECT_EQ(rig.Transaction.Active(), c.restarted);
        EXPECT_EQ(rig.Connection.Connected(), c.restarted);
    }
}

// The caller starts the connection's own transaction and a statement writes in it (ExecSQL); the
// next statement loses the connection, with failover. The write went with the server's transaction:
// the failover does not start it again empty behind the caller, the statement fails with the loss,
// and the transaction no longer runs. One in which nothing ran starts again, and the statement runs
// in it. Alike on servers with and without multiple transactions.
template <bool Multiple> void ExpectNoRestartAfterAWrite()
{
    for (const bool wrote : {false, true}) {
        SCOPED_TRACE(wrote ? "a statement wrote in the transaction" : "nothing ran in the transaction");
        auto server = std::make_shared<TScriptedServer>();
        RestorableOwnConnection<Multiple> connection(server);
        connection.SetLoginPrompt(false);
        connection.Connect();
        connection.StartTransaction();
        if (wrote)
            connection.ExecSQL(u"UPDATE T SET NAME = 'w'");
        connection.Options().SetLocalFailover(true);
        connection.OnConnectionLost = [](core::Object*, core::Object*, TConnLostCause, TRetryMode& Mode) {
            Mode = rmReconnectExecute;
        };
        const size_t from = server->Log().size();
        server->FailCall(1, sfFatal);
        const String error = ErrorOf<core::Exception>([&] { connection.ExecSQL(u"UPDATE U SET NAME = 'x'"); });
        const std::vector<String> log = LogSince(*server, from);
        EXPECT_EQ(error, wrote ? u"Fatal error" : u"no exception") << core::ToUtf8(LogLine(*server));
        EXPECT_EQ(CountIn(log, u"conn start"), wrote ? 0u : 1u) << core::ToUtf8(LogLine(*server));
        EXPECT_EQ(connection.InTransaction(), !wrote);
    }
}

TEST(ReadOnlyFailovers, AFailoverDoesNotStartAgainAConnectionsOwnTransactionThatExecSQLWroteIn)
{
    ExpectNoRestartAfterAWrite<true>();
}

TEST(ReadOnlyFailovers, AFailoverDoesNotStartAgainAConnectionsOwnTransactionThatAStatementWroteInWithoutMultipleTransactions)
{
    ExpectNoRestartAfterAWrite<false>();
}

// In disconnected mode, a transaction holding the connection's only use is freed; its rollback
// fails (or the report before it refuses), and the disconnect that its last use brings runs a
// BeforeDisconnect that frees the connection. The free ends there: the server's transaction is
// rolled back once, nothing freed is touched, and a connection left (a loss disconnected it without
// the handler) holds no use.
TEST(ReenteredCloses, AFreedTransactionWhoseLastUsesDisconnectFreesTheConnectionTouchesNothingFreed)
{
    const struct {
        const char* what;
        TScriptedFault fault;
        bool refuses;
    } cases[] = {
        {"the rollback passes", TScriptedFault(0), false},
        {"the report before the rollback refuses", TScriptedFault(0), true},
        {"the rollback is refused", sfRefused, false},
        {"the rollback is fatal", sfFatal, false},
        {"the rollback loses the connection", sfConnectionLost, false},
        {"the report refuses and the rollback is fatal", sfFatal, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Isolated([&] {
            ForcedCloseRig rig(true);
            if (c.refuses)
                rig.OnFirstReport = [] { throw core::Exception(u"refused"); };
            rig.Gain();
            ASSERT_EQ(rig.Connection->ConnectCount(), 1);
            int disconnects = 0;
            rig.Connection->BeforeDisconnect = [&](TCustomConnection&) {
                ++disconnects;
                rig.Connection.reset();
            };
            rig.Server->ClearLog();
            if (c.fault)
                rig.Server->FailCall(1, c.fault);
            EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.Transaction.reset(); }), u"no exception");
            rig.Monitor->SetActive(false);
            EXPECT_EQ(CountIn(rig.Server->Log(), u"conn rollback"), 1u) << core::ToUtf8(LogLine(*rig.Server));
            // A loss disconnects without the handler; otherwise the handler freed the connection.
            EXPECT_LE(disconnects, 1);
            if (rig.Connection) {
                EXPECT_EQ(rig.Connection->ConnectCount(), 0);
                EXPECT_FALSE(rig.Connection->Connected());
            }
        });
    }
}

// In disconnected mode, a commit retaining closes the implicit transaction its last use left open;
// the close's unprepare lets go of the connection's last use, whose BeforeDisconnect frees the
// connection. The commit is done whatever the close's report says: the caller hears the same, and
// the transaction is left ended and unprepared.
TEST(ReenteredCloses, ACommitRetainingWhoseCloseFreesTheConnectionSaysTheSameWhateverTheReport)
{
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "the close's report refuses" : "the close's report passes");
        Isolated([&] {
            ForcedCloseRig rig(true);
            rig.PastRetaining = true;
            if (refuses)
                rig.OnFirstReport = [] { throw core::Exception(u"refused"); };
            ASSERT_NO_FATAL_FAILURE(rig.Retain());
            rig.Connection->BeforeDisconnect = [&](TCustomConnection&) { rig.Connection.reset(); };
            rig.Server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] { rig.Transaction->CommitRetaining(); });
            rig.Monitor->SetActive(false);
            EXPECT_EQ(error, u"no exception") << core::ToUtf8(LogLine(*rig.Server));
            EXPECT_FALSE(rig.Connection);
            EXPECT_FALSE(rig.Transaction->Active());
            EXPECT_FALSE(rig.Transaction->Prepared());
            EXPECT_EQ(CountIn(rig.Server->Log(), u"conn commit retaining"), 1u) << core::ToUtf8(LogLine(*rig.Server));
        });
    }
}

// A running transaction is freed, and its close's rollback fails on the server; the connection's
// error handler raises an error of its own in place of the server's. The provider's end was asked
// once: the close takes the transaction as ended, as it does when the handler lets the server's
// error through, and does not ask the server again.
TEST(ReenteredCloses, AForcedCloseWhoseRollbacksErrorHandlerRaisesAsksTheServerOnce)
{
    for (const bool handlerRaises : {false, true}) {
        for (const TScriptedFault fault : {sfRefused, sfConnectionLost}) {
            SCOPED_TRACE(handlerRaises ? "the error handler raises" : "the error handler lets it through");
            SCOPED_TRACE(fault == sfRefused ? "the rollback is refused" : "the rollback loses the connection");
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, false);
                auto transaction = std::make_unique<TScriptedDATransaction>();
                transaction->SetDefaultConnection(connection.get());
                connection->Connect();
                transaction->StartTransaction();
                int errors = 0;
                connection->OnError = [&](core::Object*, const EDAError&, bool&) {
                    ++errors;
                    if (handlerRaises)
                        throw core::Exception(u"handled");
                };
                server->ClearLog();
                server->FailCall(1, fault);
                transaction.reset();
                EXPECT_EQ(CountIn(server->Log(), u"conn rollback"), 1u) << core::ToUtf8(LogLine(*server));
                EXPECT_EQ(errors, 1);
            });
        }
    }
}

// A connection disconnects while its transaction runs; the close's rollback is done on the server,
// and the transaction's OnRollback refuses, with a plain error or a database error. The caller that
// asked for the disconnect hears the refusal whatever its type, and nothing is asked of the server
// again.
TEST(ReenteredCloses, ADisconnectHearsARefusalAfterTheClosesRollbackWhateverTheError)
{
    String heard[2];
    for (const bool asDatabaseError : {false, true}) {
        SCOPED_TRACE(asDatabaseError ? "a database error" : "a plain error");
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        TScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        connection->Connect();
        transaction.StartTransaction();
        int calls = 0;
        transaction.OnRollback = [&](auto*) {
            ++calls;
            Refuse(asDatabaseError);
        };
        server->ClearLog();
        heard[asDatabaseError] = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(CountIn(server->Log(), u"conn rollback"), 1u) << core::ToUtf8(LogLine(*server));
        EXPECT_FALSE(transaction.Active());
        EXPECT_FALSE(connection->Connected());
    }
    EXPECT_EQ(heard[true], heard[false]);
    EXPECT_EQ(heard[false], u"Connection refused");
}

// The caller's disconnect runs twice when a handler of the first disconnected and connected again;
// the second round's handler frees the connection. The disconnect ends silently there, touching
// nothing freed, and leaves no server connection open.
TEST(ReenteredCloses, ADisconnectsSecondRoundWhoseHandlerFreesTheConnectionEndsSilently)
{
    using Where = DisconnectHandlers::Where;
    // (An AfterDisconnect that connects again leaves the connection connected: there is no second round.)
    for (const Where where : {Where::wBeforeDisconnect, Where::wClient}) {
        SCOPED_TRACE(where == Where::wClient ? "a client disconnects and connects" : "BeforeDisconnect disconnects and connects");
        Isolated([&] {
            DisconnectHandlers rig;
            TScriptedDAConnection* const self = rig.Self;
            int depth = 0;
            bool again = false;
            const auto step = [&](Where At) {
                if (At != where || depth > 0)
                    return;
                if (std::exchange(again, true)) {
                    rig.Connection.reset();
                    return;
                }
                ++depth;
                self->Disconnect();
                self->Connect();
                --depth;
            };
            rig.OnBefore = [&] { step(Where::wBeforeDisconnect); };
            rig.OnTold = [&] { step(Where::wClient); };
            rig.Server->ClearLog();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { self->Disconnect(); }), u"no exception");
            EXPECT_FALSE(rig.Connection);
            EXPECT_EQ(CountIn(rig.Server->Log(), u"conn connect") + 1, CountIn(rig.Server->Log(), u"conn disconnect"))
                << core::ToUtf8(LogLine(*rig.Server));
        });
    }
}
