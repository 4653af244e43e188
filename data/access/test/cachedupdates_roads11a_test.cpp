// A forced close whose report ends and starts the transaction again before it refuses; a failover in
// a transaction that only read: what the server is left with and what the caller hears.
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
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, false);
            auto transaction = std::make_unique<TScriptedDATransaction>();
            transaction->SetDefaultConnection(connection.get());
            connection->Connect();
            transaction->StartTransaction();
            TDATransaction* const watched = transaction.get();
            int calls = 0;
            HookedMonitor monitor([&](core::Object* Obj, const String&, TDATraceFlag Flag) {
                if (Flag != tfTransact || Obj != watched || calls++ != 0)
                    return;
                watched->Commit();
                watched->StartTransaction();
                if (asDatabaseError)
                    throw EScriptedError(sfRefused);
                throw core::Exception(u"Connection refused");
            });
            server->ClearLog();
            String error = u"no exception";
            if (byDisconnect)
                error = ErrorOf<core::Exception>([&] { connection->Disconnect(); });
            else
                transaction.reset();
            monitor.SetActive(false);
            const std::vector<String> log = LogSince(*server, 0);
            EXPECT_EQ(CountIn(log, u"conn start"), 1u) << core::ToUtf8(LogLine(*server));
            if (byDisconnect) {
                EXPECT_EQ(error, u"Connection refused") << core::ToUtf8(LogLine(*server));
                EXPECT_FALSE(transaction->Active());
                EXPECT_FALSE(connection->Connected());
            } else {
                // The start the report made is ended on the server that lives on.
                const auto start = std::find(log.begin(), log.end(), String(u"conn start"));
                EXPECT_EQ(std::count(start, log.end(), String(u"conn rollback")), 1) << core::ToUtf8(LogLine(*server));
                EXPECT_TRUE(connection->Connected());
            }
        }
    }
}
