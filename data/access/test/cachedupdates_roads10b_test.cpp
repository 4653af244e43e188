// A lock's transaction after its start ended and another began that no start of the component's
// made; a dataset's moves and searches whose fetch handler refreshes the dataset.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// Whether the server's log holds an entry containing What.
bool Logged(const TScriptedServer& Server, const char16_t* What)
{
    for (const String& entry : Server.Log())
        if (entry.find(What) != String::npos)
            return true;
    return false;
}

} // namespace

// A server without multiple transactions. The application's Lock began the transaction; the
// application commits it, which ends the lock's start, then runs a statement without auto-commit,
// which opens another transaction on the server that the connection takes as its own. That work is
// the application's: what ends the lock (the unlock, the dataset's free, a post under auto-commit)
// neither rolls it back nor commits it.
TEST(LockOverImplicitStart, WorkInATransactionTheServerOpenedAfterTheLocksEndIsNotTheLocks)
{
    enum Next { nUnlock, nFree, nPost };
    const struct {
        const char* name;
        Next next;
    } cases[] = {{"unlock", nUnlock}, {"free", nFree}, {"post", nPost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        auto ds = std::make_unique<TUpdatingScriptedDataSet>();
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), *ds, 0);
        ds->SetCachedUpdates(false);
        ds->SetLockMode(lmNone);
        ds->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
        ds->Open();
        OneRowProcessed(*ds, {stUpdate, stLock});
        ds->Lock();
        ASSERT_TRUE(connection.InTransaction());
        connection.Commit();
        ASSERT_FALSE(connection.InTransaction());
        // The application's change, without auto-commit, through another dataset.
        TUpdatingScriptedDataSet other;
        SetUpScriptedDataSet(connection, *connection.GetDefaultTransaction(), other, 1);
        other.SetAutoCommit(false);
        other.Open();
        OneRowProcessed(other, {stInsert});
        Insert(other, 101, u"n1");
        other.ApplyUpdates();
        ASSERT_TRUE(connection.InTransaction());
        connection.Server().ClearLog();
        const String heard = HeardFrom([&] {
            switch (c.next) {
            case nUnlock: ds->UnLock(); break;
            case nFree: ds.reset(); break;
            case nPost:
                ds->Edit();
                ds->Fields().Fields(1)->SetAsString(u"x");
                ds->Post();
                break;
            }
        });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_TRUE(connection.InTransaction()) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_FALSE(Logged(connection.Server(), u"rollback")) << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_FALSE(Logged(connection.Server(), u"commit")) << core::ToUtf8(LogLine(connection.Server()));
        if (connection.InTransaction())
            connection.Rollback();
    }
}
