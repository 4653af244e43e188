// A forced close whose handler raises something other than a database error, a lock whose start
// handler raises, a disconnect inside which a handler connects again or frees the connection (an
// assign's): what the server is left with, and what the caller hears.
#include "data/access/components/daconnection.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/connection.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

size_t Ends(const TScriptedServer& server)
{
    size_t n = 0;
    for (const String& entry : server.Log())
        n += entry.find(u"rollback") != String::npos || entry.find(u"commit") != String::npos ||
             entry.find(u"disconnect") != String::npos;
    return n;
}

} // namespace

// A running transaction is closed by force (freed, or its connection disconnects); the monitor's
// report before its rollback raises an error that is no database error. The server's transaction is
// ended all the same (a rollback or the connection's disconnect): a forced close taken as ended
// locally leaves nothing running on a connection that lives on.
TEST(ForcedCloseRoads, AForcedCloseWhoseReportRaisesLeavesNoServerTransaction)
{
    enum How { hFree, hDisconnect };
    const struct {
        const char* what;
        How how;
    } cases[] = {
        {"the transaction is freed", hFree},
        {"its connection disconnects", hDisconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        auto transaction = std::make_unique<TScriptedDATransaction>();
        transaction->SetDefaultConnection(connection.get());
        connection->Connect();
        transaction->StartTransaction();
        TDATransaction* watched = transaction.get();
        int calls = 0;
        HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
            if (Flag == tfTransact && Obj == watched && calls++ == 0)
                throw core::Exception(u"refused");
        });
        server->ClearLog();
        String error;
        if (c.how == hFree) {
            watched = transaction.get();
            transaction.reset();
        } else {
            error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
        }
        monitor.SetActive(false);
        EXPECT_GE(calls, 1);
        EXPECT_GE(Ends(*server), 1u) << core::ToUtf8(LogLine(*server)) << " error: " << core::ToUtf8(error);
        if (c.how == hDisconnect) {
            // The refusal is what the caller hears, as of a refusing client.
            EXPECT_EQ(error, u"refused") << core::ToUtf8(LogLine(*server));
            EXPECT_FALSE(transaction->Active());
        }
    }
}

// In disconnected mode an implicit transaction left open by its last use for a statement is committed
// retaining; its close after that (forced) has its report raise an error that is no database error.
// The close ends it all the same: the server's transaction is ended, and the members' uses are let go,
// so the connection closes as the use's end would have closed it.
TEST(ForcedCloseRoads, AnImplicitCloseAfterCommitRetainingWhoseReportRaisesEndsTheTransaction)
{
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "the close's report refuses" : "nothing refuses");
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, true);
        TScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        transaction.GainTransaction();
        transaction.AutoCommitTransaction(false);
        ASSERT_EQ(transaction.ReleaseTransaction(), TDATransaction::erWhole);
        ASSERT_TRUE(transaction.Active());
        int calls = 0;
        HookedMonitor monitor([&](core::Object* Obj, const String& Text, TDATraceFlag Flag) {
            // The commit retaining's reports pass; the close's first one refuses.
            if (refuses && Flag == tfTransact && Obj == &transaction && Text.find(u"etaining") == String::npos &&
                calls++ == 0)
                throw core::Exception(u"refused");
        });
        server->ClearLog();
        const String error = ErrorOf<core::Exception>([&] { transaction.CommitRetaining(); });
        monitor.SetActive(false);
        EXPECT_EQ(calls, refuses ? 1 : 0);
        EXPECT_FALSE(transaction.Active());
        EXPECT_GE(Ends(*server), 2u) << core::ToUtf8(LogLine(*server)) << " error: " << core::ToUtf8(error);
        EXPECT_FALSE(transaction.Prepared());
        EXPECT_EQ(connection->ConnectCount(), 0);
        EXPECT_FALSE(connection->Connected());
    }
}

namespace {

size_t CountOf(const TScriptedServer& server, const String& call)
{
    size_t n = 0;
    for (const String& entry : server.Log())
        n += entry == call;
    return n;
}

} // namespace

// A handler connects again each time the connection disconnects (BeforeDisconnect by a disconnect and
// connect of its own, a client told of the disconnect, AfterDisconnect). Freed, the connection leaves
// no server connection open behind it, and each event stays paired.
TEST(DisconnectRoads, AConnectionFreedWhileAHandlerConnectsAgainLeavesNoServerConnection)
{
    using Where = DisconnectHandlers::Where;
    const struct {
        const char* what;
        Where where;
    } cases[] = {
        {"BeforeDisconnect disconnects and connects", Where::wBeforeDisconnect},
        {"a client disconnects and connects", Where::wClient},
        {"AfterDisconnect connects", Where::wAfterDisconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisconnectHandlers rig;
        TScriptedDAConnection* const self = rig.Self;
        int depth = 0;
        const auto again = [&] {
            // Not from inside its own disconnect and connect.
            if (depth > 0)
                return;
            ++depth;
            self->Disconnect();
            self->Connect();
            --depth;
        };
        rig.OnBefore = [&] {
            if (c.where == Where::wBeforeDisconnect)
                again();
        };
        rig.OnAfter = [&] {
            if (c.where == Where::wAfterDisconnect && depth == 0) {
                ++depth;
                self->Connect();
                --depth;
            }
        };
        rig.OnTold = [&] {
            if (c.where == Where::wClient)
                again();
        };
        rig.Server->ClearLog();
        rig.Connection.reset();
        EXPECT_EQ(rig.Before, rig.After);
        // Connected once before the log was cleared.
        EXPECT_EQ(CountOf(*rig.Server, u"conn connect") + 1, CountOf(*rig.Server, u"conn disconnect"))
            << core::ToUtf8(LogLine(*rig.Server));
    }
}

namespace {

class LockStartRefusals : public SQLiteRowsAndEmpty {};

} // namespace

// A lock (the edit's under a pessimistic lock, the application's Lock) begins a transaction of its
// own whose OnStart raises; the dataset stays. The lock fails, and leaves no transaction running that
// it began and nobody will end; the next lock holds.
TEST_F(LockStartRefusals, ALockWhoseStartHandlerRaisesLeavesNoTransactionItBegan)
{
    for (const bool edit : {true, false}) {
        SCOPED_TRACE(edit ? "the edit's lock" : "the application's lock");
        TSQLiteDADataSet dataSet;
        SetUpSQLiteDataSet(connection, dataSet, 0);
        dataSet.SetCachedUpdates(false);
        dataSet.SetLockMode(edit ? lmPessimistic : lmNone);
        dataSet.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        dataSet.Open();
        TDATransaction& transaction = *connection.GetDefaultTransaction();
        bool raise = true;
        transaction.OnStart = [&](core::Object*) {
            if (std::exchange(raise, false))
                throw core::Exception(u"refused");
        };
        const auto lock = [&] {
            if (edit)
                dataSet.Edit();
            else
                dataSet.Lock();
        };
        EXPECT_EQ(HeardFrom(lock), u"refused");
        transaction.OnStart = nullptr;
        EXPECT_FALSE(transaction.Active());
        EXPECT_FALSE(connection.InTransaction());
        if (connection.InTransaction())
            connection.Rollback();
        EXPECT_EQ(HeardFrom(lock), u"no exception");
        if (edit)
            dataSet.Cancel();
        else
            dataSet.UnLock();
        EXPECT_FALSE(connection.InTransaction());
    }
}

// A connection is assigned another's values while connected; the first change that disconnects it
// (its username, or only its disconnected mode) has a BeforeDisconnect that frees it, or frees the
// source of the assign. A freed dest stops the assign there, touching nothing of it; a freed source
// still gives dest its values, read before the first change could disconnect.
TEST(DisconnectRoads, AnAssignWhoseDisconnectFreesTheConnectionStopsThere)
{
    for (const bool freesSource : {false, true}) {
        for (const bool byOptions : {false, true}) {
            SCOPED_TRACE(freesSource ? "the handler frees the source" : "the handler frees dest");
            SCOPED_TRACE(byOptions ? "only the disconnected mode differs" : "the username differs");
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto source = NewScriptedConnection(server, byOptions);
                auto dest = NewScriptedConnection(server, false);
                if (!byOptions)
                    source->SetUsername(u"other");
                source->SetAutoCommit(false);
                source->Options().SetLocalFailover(true);
                dest->Connect();
                int calls = 0;
                dest->BeforeDisconnect = [&](TCustomConnection&) {
                    ++calls;
                    (freesSource ? source : dest).reset();
                };
                const String error = ErrorOf<core::Exception>([&] { dest->Assign(*source); });
                EXPECT_EQ(calls, 1);
                if (!freesSource) {
                    EXPECT_FALSE(dest);
                    return;
                }
                EXPECT_EQ(error, u"no exception");
                EXPECT_FALSE(source);
                if (!byOptions) {
                    EXPECT_EQ(dest->GetUsername(), u"other");
                }
                EXPECT_EQ(dest->Options().DisconnectedMode(), byOptions);
                EXPECT_TRUE(dest->Options().LocalFailover());
                EXPECT_FALSE(dest->AutoCommit());
                EXPECT_FALSE(dest->Connected());
            });
        }
    }
}

// A use gains the transaction, whose OnStart raises once the start ran; the close that takes the
// failed start back has its report raise an error that is no database error. The start's error is
// what the caller hears, and the server's transaction is ended: nothing runs that nobody will end.
TEST(ForcedCloseRoads, AFailedStartWhoseCloseReportRaisesLeavesNoServerTransaction)
{
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "the close's report refuses" : "nothing but the start refuses");
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        TScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        connection->Connect();
        bool armed = false;
        int calls = 0;
        HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
            if (refuses && armed && Flag == tfTransact && Obj == &transaction && calls++ == 0)
                throw core::Exception(u"refused");
        });
        transaction.OnStart = [&](core::Object*) {
            armed = true;
            throw core::Exception(u"start refused");
        };
        server->ClearLog();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction.GainTransaction(); }), u"start refused");
        monitor.SetActive(false);
        EXPECT_EQ(calls, refuses ? 1 : 0);
        EXPECT_FALSE(transaction.Active());
        EXPECT_EQ(CountOf(*server, u"conn rollback"), 1u) << core::ToUtf8(LogLine(*server));
    }
}
