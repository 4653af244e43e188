// A forced close whose report refuses with a database error, whose rollback fails or frees what the
// close runs on, or whose unprepare's disconnect frees the transaction; an options' assign or a shared
// connect whose disconnect frees its source: what the server is left with, what the counts say, and
// what the caller hears.
#include "data/access/components/daconnection.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/scripted.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

size_t CountOf(const TScriptedServer& server, const String& call)
{
    size_t n = 0;
    for (const String& entry : server.Log())
        n += entry == call;
    return n;
}

// A refusal as a handler raises it: a plain error, or one of the database's.
[[noreturn]] void Refuse(bool asDatabaseError)
{
    if (asDatabaseError)
        throw EScriptedError(sfRefused);
    throw core::Exception(u"Connection refused");
}

} // namespace

// A running transaction is closed by force (freed, or its connection disconnects); the monitor's
// report before its rollback refuses, with a plain error or a database error. Either way the close
// ends the server's transaction on a connection that lives on, and a disconnect the caller asked for
// hears the refusal.
TEST(ForcedCloseRefusals, AForcedCloseWhoseReportRefusesEndsTheServerTransactionWhateverTheError)
{
    for (const bool asDatabaseError : {false, true}) {
        for (const bool byDisconnect : {false, true}) {
            SCOPED_TRACE(asDatabaseError ? "a database error" : "a plain error");
            SCOPED_TRACE(byDisconnect ? "its connection disconnects" : "the transaction is freed");
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            auto transaction = std::make_unique<TScriptedDATransaction>();
            transaction->SetDefaultConnection(connection.get());
            connection->Connect();
            transaction->StartTransaction();
            TDATransaction* const watched = transaction.get();
            int calls = 0;
            HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
                if (Flag == tfTransact && Obj == watched && calls++ == 0)
                    Refuse(asDatabaseError);
            });
            server->ClearLog();
            String error = u"no exception";
            if (byDisconnect)
                error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
            else
                transaction.reset();
            monitor.SetActive(false);
            EXPECT_EQ(calls, 1);
            if (byDisconnect) {
                EXPECT_EQ(error, u"Connection refused") << core::ToUtf8(LogLine(*server));
                EXPECT_FALSE(transaction->Active());
                EXPECT_FALSE(connection->Connected());
            } else {
                EXPECT_EQ(CountOf(*server, u"conn rollback"), 1u) << core::ToUtf8(LogLine(*server));
            }
        }
    }
}

// The report before a forced close's rollback refuses, and the rollback the close then runs fails on
// the server (refused, fatal, or the connection is lost), or its error handler frees the transaction
// or the connection. The close ends there with nothing freed touched, the transaction is taken as
// ended once, and the connection's use count is whole (disconnected mode: the implicit transaction
// that a commit retaining closes).
TEST(ForcedCloseRefusals, AForcedCloseWhoseRollbackFailsLeavesTheCountsWhole)
{
    enum Free { fNothing, fTransaction, fConnection };
    const struct {
        const char* what;
        TScriptedFault fault;
        Free frees;
    } cases[] = {
        {"the rollback is refused", sfRefused, fNothing},
        {"the rollback is fatal", sfFatal, fNothing},
        {"the rollback loses the connection", sfConnectionLost, fNothing},
        {"the rollback's error handler frees the transaction", sfRefused, fTransaction},
        {"the lost rollback's error handler frees the transaction", sfConnectionLost, fTransaction},
        {"the rollback's error handler frees the connection", sfRefused, fConnection},
        {"the lost rollback's error handler frees the connection", sfConnectionLost, fConnection},
    };
    for (const auto& c : cases) {
        for (const bool retaining : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(retaining ? "the close after a commit retaining" : "the disconnect's close");
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, retaining);
                auto transaction = std::make_unique<TScriptedDATransaction>();
                transaction->SetDefaultConnection(connection.get());
                if (retaining) {
                    transaction->GainTransaction();
                    transaction->AutoCommitTransaction(false);
                    ASSERT_EQ(transaction->ReleaseTransaction(), TDATransaction::erWhole);
                } else {
                    connection->Connect();
                    transaction->StartTransaction();
                }
                ASSERT_TRUE(transaction->Active());
                TDATransaction* const watched = transaction.get();
                int calls = 0;
                HookedMonitor monitor([&](core::Object* Obj, const String& Text, TDATraceFlag Flag) {
                    if (Flag == tfTransact && Obj == watched && Text.find(u"etaining") == String::npos &&
                        calls++ == 0)
                        throw core::Exception(u"refused");
                });
                int errors = 0;
                connection->OnError = [&](core::Object*, const EDAError&, bool&) {
                    ++errors;
                    if (c.frees == fTransaction)
                        transaction.reset();
                    else if (c.frees == fConnection)
                        connection.reset();
                };
                server->ClearLog();
                // The commit retaining is one call before the close's rollback.
                server->FailCall(retaining ? 2 : 1, c.fault);
                const String error = ErrorOf<core::Exception>([&] {
                    if (retaining)
                        transaction->CommitRetaining();
                    else
                        connection->Disconnect();
                });
                monitor.SetActive(false);
                EXPECT_EQ(calls, 1);
                EXPECT_GE(errors, 1) << core::ToUtf8(LogLine(*server));
                if (transaction) {
                    EXPECT_FALSE(transaction->Active());
                    EXPECT_FALSE(transaction->Prepared());
                }
                if (connection) {
                    EXPECT_EQ(connection->ConnectCount(), 0);
                    if (retaining) {
                        EXPECT_FALSE(connection->Connected()) << core::ToUtf8(LogLine(*server));
                    }
                    // The connection is whole: a new transaction runs and ends on it.
                    TScriptedDATransaction next;
                    next.SetDefaultConnection(connection.get());
                    if (!retaining)
                        connection->Connect();
                    EXPECT_EQ(ErrorOf<core::Exception>([&] {
                                  next.StartTransaction();
                                  next.Commit();
                              }),
                              u"no exception");
                    EXPECT_EQ(connection->ConnectCount(), retaining ? 0 : 1);
                }
                // A disconnect asked for hears what refused it.
                if (!retaining && c.frees == fNothing) {
                    EXPECT_EQ(error, u"refused");
                }
            });
        }
    }
}

// A connection's options are assigned another connection's while connected; the disconnect the
// new disconnected mode needs runs a BeforeDisconnect that frees the source's connection. The
// source's values were the caller's to give: dest gets them all, and nothing freed is read.
TEST(AssignRoads, AnOptionsAssignWhoseDisconnectFreesTheSourceGivesEveryValue)
{
    Isolated([] {
        auto server = std::make_shared<TScriptedServer>();
        auto source = NewScriptedConnection(server, true);
        auto dest = NewScriptedConnection(server, false);
        source->Options().SetLocalFailover(true);
        source->Options().SetEnableBCD(true);
        dest->Connect();
        int calls = 0;
        dest->BeforeDisconnect = [&](TCustomConnection&) {
            ++calls;
            source.reset();
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { dest->Options().Assign(source->Options()); }), u"no exception");
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(dest->Options().DisconnectedMode());
        EXPECT_TRUE(dest->Options().LocalFailover());
        EXPECT_TRUE(dest->Options().EnableBCD());
    });
}

// In disconnected mode a use gains the transaction (which takes the connection's use) and the
// transaction is freed; its close's rollback fails on the server (refused, fatal, the connection
// lost), after the report before it refused or not. The uses the transaction took go with it: the
// connection's count is back to none and it is disconnected.
TEST(ForcedCloseRefusals, ATransactionFreedWhoseRollbackFailsLetsGoOfItsUses)
{
    const struct {
        const char* what;
        TScriptedFault fault;
    } cases[] = {
        {"the rollback is refused", sfRefused},
        {"the rollback is fatal", sfFatal},
        {"the rollback loses the connection", sfConnectionLost},
    };
    for (const auto& c : cases) {
        for (const bool refuses : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(refuses ? "the report before it refuses" : "the report passes");
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, true);
                auto transaction = std::make_unique<TScriptedDATransaction>();
                transaction->SetDefaultConnection(connection.get());
                transaction->GainTransaction();
                ASSERT_EQ(connection->ConnectCount(), 1);
                TDATransaction* const watched = transaction.get();
                int calls = 0;
                HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
                    if (refuses && Flag == tfTransact && Obj == watched && calls++ == 0)
                        throw core::Exception(u"refused");
                });
                server->ClearLog();
                server->FailCall(1, c.fault);
                transaction.reset();
                monitor.SetActive(false);
                EXPECT_EQ(CountOf(*server, u"conn rollback"), 1u) << core::ToUtf8(LogLine(*server));
                EXPECT_EQ(connection->ConnectCount(), 0);
                EXPECT_FALSE(connection->Connected()) << core::ToUtf8(LogLine(*server));
            });
        }
    }
}

// A disconnect hears a transaction close's refusal. Past it the connection is whole: its
// events paired on the next connect and disconnect, and a new transaction runs.
TEST(ForcedCloseRefusals, ADisconnectThatHeardARefusalLeavesTheConnectionWhole)
{
    auto server = std::make_shared<TScriptedServer>();
    auto connection = NewScriptedConnection(server, false);
    TScriptedDATransaction transaction;
    transaction.SetDefaultConnection(connection.get());
    connection->Connect();
    transaction.StartTransaction();
    int calls = 0;
    HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
        if (Flag == tfTransact && Obj == &transaction && calls++ == 0)
            throw core::Exception(u"refused");
    });
    int before = 0, after = 0;
    connection->BeforeDisconnect = [&](TCustomConnection&) { ++before; };
    connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection->Disconnect(); }), u"refused");
    monitor.SetActive(false);
    EXPECT_FALSE(connection->Connected());
    EXPECT_EQ(connection->ConnectCount(), 0);
    server->ClearLog();
    before = after = 0;
    EXPECT_EQ(ErrorOf<core::Exception>([&] {
                  connection->Connect();
                  transaction.StartTransaction();
                  transaction.Commit();
                  connection->Disconnect();
              }),
              u"no exception");
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    for (const String call : {u"conn connect", u"conn start", u"conn commit", u"conn disconnect"})
        EXPECT_EQ(CountOf(*server, call), 1u) << core::ToUtf8(call) << ": " << core::ToUtf8(LogLine(*server));
}

// A connected connection is told to share another's server connection; its disconnect first runs a
// BeforeDisconnect that frees that other connection. Nothing freed is read: the share stops, and the
// caller hears that it could not be made.
TEST(AssignRoads, AnAssignConnectWhoseDisconnectFreesTheSourceReadsNothingFreed)
{
    Isolated([] {
        auto server = std::make_shared<TScriptedServer>();
        auto source = NewScriptedConnection(server, false);
        auto dest = NewScriptedConnection(server, false);
        source->Connect();
        dest->Connect();
        int calls = 0;
        dest->BeforeDisconnect = [&](TCustomConnection&) {
            ++calls;
            source.reset();
        };
        const String error = ErrorOf<core::Exception>([&] { dest->AssignConnect(source.get()); });
        EXPECT_EQ(calls, 1);
        EXPECT_NE(error, u"no exception");
        EXPECT_FALSE(dest->Connected());
    });
}

// In disconnected mode the implicit transaction a commit retaining closes lets go of its use; the
// disconnect that brings runs a BeforeDisconnect that frees the transaction. The commit happened: the
// caller hears the same whether the close's report refused before the rollback or not, and the
// connection is left disconnected with no use counted.
TEST(ForcedCloseRefusals, ACommitRetainingWhoseCloseFreesTheTransactionSaysTheSameWhateverTheReport)
{
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "the close's report refuses" : "nothing refuses");
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, true);
            auto transaction = std::make_unique<TScriptedDATransaction>();
            transaction->SetDefaultConnection(connection.get());
            transaction->GainTransaction();
            transaction->AutoCommitTransaction(false);
            ASSERT_EQ(transaction->ReleaseTransaction(), TDATransaction::erWhole);
            TDATransaction* const watched = transaction.get();
            int calls = 0;
            HookedMonitor monitor([&](core::Object* Obj, const String& Text, TDATraceFlag Flag) {
                if (refuses && Flag == tfTransact && Obj == watched && Text.find(u"etaining") == String::npos &&
                    calls++ == 0)
                    throw core::Exception(u"refused");
            });
            connection->BeforeDisconnect = [&](TCustomConnection&) { transaction.reset(); };
            server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] { watched->CommitRetaining(); });
            monitor.SetActive(false);
            EXPECT_FALSE(transaction);
            EXPECT_EQ(error, u"no exception") << core::ToUtf8(LogLine(*server));
            EXPECT_EQ(CountOf(*server, u"conn commit retaining"), 1u);
            EXPECT_EQ(connection->ConnectCount(), 0);
            EXPECT_FALSE(connection->Connected()) << core::ToUtf8(LogLine(*server));
        });
    }
}

// Two transactions run on one connection and the reports before both closes refuse. The disconnect
// closes both, each rolled back on the server, and its caller hears the first refusal.
TEST(ForcedCloseRefusals, ADisconnectWhoseTwoClosesRefuseEndsBothAndSaysTheFirst)
{
    auto server = std::make_shared<TScriptedServer>();
    auto connection = NewScriptedConnection(server, false);
    TScriptedDATransaction first, second;
    first.SetDefaultConnection(connection.get());
    second.SetDefaultConnection(connection.get());
    connection->Connect();
    first.StartTransaction();
    second.StartTransaction();
    ASSERT_TRUE(first.Active() && second.Active());
    int calls[2] = {0, 0};
    HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
        if (Flag != tfTransact)
            return;
        if (Obj == &first && calls[0]++ == 0)
            throw core::Exception(u"first refused");
        if (Obj == &second && calls[1]++ == 0)
            throw core::Exception(u"second refused");
    });
    server->ClearLog();
    const String error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
    monitor.SetActive(false);
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(error, u"first refused");
    EXPECT_FALSE(first.Active());
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(CountOf(*server, u"conn rollback"), 2u) << core::ToUtf8(LogLine(*server));
    EXPECT_FALSE(connection->Connected());
}
