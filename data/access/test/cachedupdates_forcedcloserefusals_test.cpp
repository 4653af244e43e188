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
            ForcedCloseRig rig(false);
            rig.OnFirstReport = [&] { Refuse(asDatabaseError); };
            rig.Start();
            rig.Server->ClearLog();
            String error = u"no exception";
            if (byDisconnect)
                error = ErrorOf<core::Exception>([&] { rig.Connection->Disconnect(); });
            else
                rig.Transaction.reset();
            rig.Monitor->SetActive(false);
            EXPECT_EQ(rig.Reports, 1);
            if (byDisconnect) {
                EXPECT_EQ(error, u"Connection refused") << core::ToUtf8(LogLine(*rig.Server));
                EXPECT_FALSE(rig.Transaction->Active());
                EXPECT_FALSE(rig.Connection->Connected());
            } else {
                EXPECT_EQ(CountOf(*rig.Server, u"conn rollback"), 1u) << core::ToUtf8(LogLine(*rig.Server));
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
                ForcedCloseRig rig(retaining);
                rig.PastRetaining = true;
                rig.OnFirstReport = [] { throw core::Exception(u"refused"); };
                if (retaining)
                    ASSERT_NO_FATAL_FAILURE(rig.Retain());
                else
                    rig.Start();
                ASSERT_TRUE(rig.Transaction->Active());
                int errors = 0;
                rig.Connection->OnError = [&](core::Object*, const EDAError&, bool&) {
                    ++errors;
                    if (c.frees == fTransaction)
                        rig.Transaction.reset();
                    else if (c.frees == fConnection)
                        rig.Connection.reset();
                };
                rig.Server->ClearLog();
                // The commit retaining is one call before the close's rollback.
                rig.Server->FailCall(retaining ? 2 : 1, c.fault);
                const String error = ErrorOf<core::Exception>([&] {
                    if (retaining)
                        rig.Transaction->CommitRetaining();
                    else
                        rig.Connection->Disconnect();
                });
                rig.Monitor->SetActive(false);
                EXPECT_EQ(rig.Reports, 1);
                EXPECT_GE(errors, 1) << core::ToUtf8(LogLine(*rig.Server));
                if (rig.Transaction) {
                    EXPECT_FALSE(rig.Transaction->Active());
                    EXPECT_FALSE(rig.Transaction->Prepared());
                }
                if (rig.Connection) {
                    EXPECT_EQ(rig.Connection->ConnectCount(), 0);
                    if (retaining) {
                        EXPECT_FALSE(rig.Connection->Connected()) << core::ToUtf8(LogLine(*rig.Server));
                    }
                    // The connection is whole: a new transaction runs and ends on it.
                    TScriptedDATransaction next;
                    next.SetDefaultConnection(rig.Connection.get());
                    if (!retaining)
                        rig.Connection->Connect();
                    EXPECT_EQ(ErrorOf<core::Exception>([&] {
                                  next.StartTransaction();
                                  next.Commit();
                              }),
                              u"no exception");
                    EXPECT_EQ(rig.Connection->ConnectCount(), retaining ? 0 : 1);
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
                ForcedCloseRig rig(true);
                if (refuses)
                    rig.OnFirstReport = [] { throw core::Exception(u"refused"); };
                rig.Gain();
                ASSERT_EQ(rig.Connection->ConnectCount(), 1);
                rig.Server->ClearLog();
                rig.Server->FailCall(1, c.fault);
                rig.Transaction.reset();
                rig.Monitor->SetActive(false);
                EXPECT_EQ(CountOf(*rig.Server, u"conn rollback"), 1u) << core::ToUtf8(LogLine(*rig.Server));
                EXPECT_EQ(rig.Connection->ConnectCount(), 0);
                EXPECT_FALSE(rig.Connection->Connected()) << core::ToUtf8(LogLine(*rig.Server));
            });
        }
    }
}

// A disconnect hears a transaction close's refusal. Past it the connection is whole: its
// events paired on the next connect and disconnect, and a new transaction runs.
TEST(ForcedCloseRefusals, ADisconnectThatHeardARefusalLeavesTheConnectionWhole)
{
    ForcedCloseRig rig(false);
    rig.OnFirstReport = [] { throw core::Exception(u"refused"); };
    rig.Start();
    int before = 0, after = 0;
    rig.Connection->BeforeDisconnect = [&](TCustomConnection&) { ++before; };
    rig.Connection->AfterDisconnect = [&](TCustomConnection&) { ++after; };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.Connection->Disconnect(); }), u"refused");
    rig.Monitor->SetActive(false);
    EXPECT_FALSE(rig.Connection->Connected());
    EXPECT_EQ(rig.Connection->ConnectCount(), 0);
    rig.Server->ClearLog();
    before = after = 0;
    EXPECT_EQ(ErrorOf<core::Exception>([&] {
                  rig.Connection->Connect();
                  rig.Transaction->StartTransaction();
                  rig.Transaction->Commit();
                  rig.Connection->Disconnect();
              }),
              u"no exception");
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    for (const String call : {u"conn connect", u"conn start", u"conn commit", u"conn disconnect"})
        EXPECT_EQ(CountOf(*rig.Server, call), 1u) << core::ToUtf8(call) << ": " << core::ToUtf8(LogLine(*rig.Server));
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
            ForcedCloseRig rig(true);
            rig.PastRetaining = true;
            if (refuses)
                rig.OnFirstReport = [] { throw core::Exception(u"refused"); };
            ASSERT_NO_FATAL_FAILURE(rig.Retain());
            rig.Connection->BeforeDisconnect = [&](TCustomConnection&) { rig.Transaction.reset(); };
            rig.Server->ClearLog();
            const String error = ErrorOf<core::Exception>([&] { rig.Watched->CommitRetaining(); });
            rig.Monitor->SetActive(false);
            EXPECT_FALSE(rig.Transaction);
            EXPECT_EQ(error, u"no exception") << core::ToUtf8(LogLine(*rig.Server));
            EXPECT_EQ(CountOf(*rig.Server, u"conn commit retaining"), 1u);
            EXPECT_EQ(rig.Connection->ConnectCount(), 0);
            EXPECT_FALSE(rig.Connection->Connected()) << core::ToUtf8(LogLine(*rig.Server));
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
