// A forced close whose handler raises something other than a database error: what the server is
// left with, and what the caller hears.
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
