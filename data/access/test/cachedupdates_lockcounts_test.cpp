// A lock that read nothing gives back only the count its own statement raised.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The caller started the connection's transaction and ran Work statements in it; a pessimistic
// lock that reads nothing then runs, in that transaction (Own false) or in one of the dataset's own
// (Own true). The application's statements stay counted: the lock gives back its own count only.
template <bool Multiple> void ExpectTheApplicationsCountKept(int Work, bool Own, bool Disconnected)
{
    auto server = std::make_shared<TScriptedServer>();
    RestorableOwnConnection<Multiple> connection(server);
    connection.SetLoginPrompt(false);
    connection.Options().SetDisconnectedMode(Disconnected);
    connection.Connect();
    connection.StartTransaction();
    for (int i = 0; i < Work; ++i)
        connection.ExecSQL(u"UPDATE U SET NAME = 'x'");
    TDATransaction* running = connection.GetDefaultTransaction();
    const int32_t before = running->UnCommitedStatementCount();
    TScriptedDATransaction own;
    own.SetDefaultConnection(&connection);
    TUpdatingScriptedDataSet ds;
    OpenScriptedLocking(connection, Own ? own : *running, ds);
    const String heard = ErrorOf<core::Exception>([&] { ds.Lock(); });
    EXPECT_EQ(heard, u"no exception");
    EXPECT_EQ(running->UnCommitedStatementCount(), before);
    if (own.Active()) {
        EXPECT_EQ(own.UnCommitedStatementCount(), 0);
    }
    ds.Close();
    if (own.Active())
        own.Rollback();
}

} // namespace

TEST(LockCount, ALockThatReadNothingKeepsTheApplicationsCount)
{
    const struct {
        const char* name;
        bool multiple;
        int work;
        bool own;
        bool disconnected;
    } cases[] = {
        {"one transaction, work 1", false, 1, false, false},
        {"one transaction, work 2", false, 2, false, false},
        {"several, work 1", true, 1, false, false},
        {"one transaction, own lock transaction", false, 1, true, false},
        {"several, own lock transaction", true, 1, true, false},
        {"one transaction, disconnected mode", false, 1, false, true},
        {"several, disconnected mode", true, 1, false, true},
        {"one transaction, own lock transaction, disconnected mode", false, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.multiple)
            ExpectTheApplicationsCountKept<true>(c.work, c.own, c.disconnected);
        else
            ExpectTheApplicationsCountKept<false>(c.work, c.own, c.disconnected);
    }
}
