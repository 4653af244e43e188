// A forced close (a disconnect, or a free of the connection or the transaction) whose end the server
// refuses or fails at the provider: the server's transaction is not left open; a free hears nothing,
// a disconnect hears the refusal.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

// A disconnect closes its transaction by the default action, and the server refuses that end with an
// error that leaves the connection alive (a constraint checked at commit), or fails it fatally. A
// refused end does not leave the server's transaction open with the lost work, unheard: it is rolled
// back there and the disconnect's caller hears the refusal. A fatal failure is taken as ended.
TEST(ForcedCloseProviderEnds, AnEndTheServerRefusedIsRolledBackThereAndHeard)
{
    const struct {
        const char* name;
        TCRTransactionAction action;
        TScriptedFault fault;
        const char16_t* heard;
        const char16_t* log;  // from the failed end on; the fatal's are the connection's own
    } cases[] = {
        {"a refused commit", taCommit, sfKeyViolation, u"Key violation",
         u"conn commit; conn rollback; conn disconnect; "},
        {"a refused rollback", taRollback, sfKeyViolation, u"Key violation",
         u"conn rollback; conn disconnect; "},
        {"a fatal commit", taCommit, sfFatal, nullptr, nullptr},
        {"a fatal rollback", taRollback, sfFatal, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        TScriptedDATransaction transaction;
        transaction.SetDefaultConnection(connection.get());
        transaction.SetDefaultCloseAction(c.action);
        connection->Connect();
        transaction.StartTransaction();
        server->ClearLog();
        server->FailCall(1, c.fault);
        const String heard = HeardFrom([&] { connection->Disconnect(); });
        if (c.heard) {
            EXPECT_EQ(heard, c.heard);
        }
        if (c.log) {
            EXPECT_EQ(LogLine(*server), c.log);
        }
        EXPECT_FALSE(transaction.Active());
        EXPECT_FALSE(connection->Connected());
    }
}

// A connection freed, or a transaction freed, while the transaction runs; the server refuses the
// close's commit with an error that leaves the connection alive. A free hears nothing: the refusal
// stays inside, and the server's transaction is rolled back, not left open.
TEST(ForcedCloseProviderEnds, ARefusedCommitUnderAFreeIsRolledBackAndNotHeard)
{
    enum Freed { fConnection, fTransaction };
    const struct {
        const char* name;
        Freed freed;
    } cases[] = {{"connection freed", fConnection}, {"transaction freed", fTransaction}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<TScriptedServer>();
        auto connection = NewScriptedConnection(server, false);
        auto transaction = std::make_unique<TScriptedDATransaction>();
        transaction->SetDefaultConnection(connection.get());
        transaction->SetDefaultCloseAction(taCommit);
        connection->Connect();
        transaction->StartTransaction();
        server->ClearLog();
        server->FailCall(1, sfKeyViolation);
        const String heard = HeardFrom([&] {
            if (c.freed == fConnection)
                connection.reset();
            else
                transaction.reset();
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_NE(LogLine(*server).find(u"conn rollback"), String::npos) << core::ToUtf8(LogLine(*server));
        if (transaction) {
            EXPECT_FALSE(transaction->Active());
        }
        transaction.reset();
        connection.reset();
    }
}
