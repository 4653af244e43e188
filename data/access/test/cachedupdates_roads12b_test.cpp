// A dataset whose close stopped half-way, and an open after it.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

// A close raised half-way (a data source's handler of the state change, in the dataset's own close or
// in the close its connection's disconnect brings, or a handler of the lock's rollback in the close).
// The dataset says it is closed; no close is under way any more: an open opens it with its rows, and
// a close after that closes it.
TEST_F(LockingRows, AnOpenAfterACloseThatRaisedHalfWayOpensTheDataSet)
{
    enum Raiser { rStateChange, rDisconnect, rLockRollback };
    const struct {
        const char* name;
        Raiser raiser;
    } cases[] = {{"state change", rStateChange},
                 {"state change in the disconnect", rDisconnect},
                 {"lock's rollback", rLockRollback}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic, *link);
            TDataSource source;
            String closed;
            if (c.raiser == rLockRollback) {
                source.SetDataSet(ds.get());
                ds->Lock();
                FirstRollbackReportRefused monitor;
                closed = HeardFrom([&] { ds->Close(); });
                monitor.OnSQL = nullptr;
                EXPECT_TRUE(monitor.Refused) << "the handler never ran";
            } else if (c.raiser == rDisconnect) {
                closed = CloseStoppedHalfWay(*ds, source, [&] { link->Disconnect(); });
            } else {
                closed = CloseStoppedHalfWay(*ds, source);
            }
            if (c.raiser == rStateChange) {
                EXPECT_EQ(closed, u"state change refused");
            }
            EXPECT_FALSE(ds->Active());
            const String opened = HeardFrom([&] { ds->Open(); });
            EXPECT_EQ(opened, u"no exception") << core::ToUtf8(opened);
            EXPECT_TRUE(ds->Active());
            if (ds->Active()) {
                EXPECT_EQ(ds->RecordCount(), 2);
                ds->Close();
                EXPECT_FALSE(ds->Active());
            }
            if (link->InTransaction())
                link->Rollback();
            source.SetDataSet(nullptr);
            ds.reset();
            link.reset();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// A handler of the lock's rollback in the close closes the dataset again, which finishes the close
// there: the outer close ends with it, and the application hears of the close once.
TEST_F(LockingRows, ACloseFinishedByItsLocksRollbackHandlerSendsAfterCloseOnce)
{
    Isolated([&] {
        std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
        std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic, *link);
        ds->Lock();
        int afterClose = 0;
        ds->AfterClose = [&](TDataSet&) { ++afterClose; };
        TTestSQLMonitor monitor;
        monitor.SetActive(true);
        bool inner = false;
        monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
            if (!inner && Flag == tfTransact && Text.rfind(u"Rollback", 0) == 0) {
                inner = true;
                ds->Close();
            }
        };
        const String heard = HeardFrom([&] { ds->Close(); });
        monitor.OnSQL = nullptr;
        EXPECT_EQ(heard, u"no exception") << core::ToUtf8(heard);
        EXPECT_TRUE(inner) << "the handler never ran";
        EXPECT_FALSE(ds->Active());
        EXPECT_EQ(afterClose, 1);
        EXPECT_FALSE(link->InTransaction());
        ds->Open();
        EXPECT_EQ(ds->RecordCount(), 2);
        ds.reset();
        link.reset();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

namespace {

// Road starts a transaction of its own over DataSet under a refused start whose first rollback's report
// raises and whose second frees the dataset. Nothing freed is touched, the caller hears the stop, and
// the transaction ends: the caller checks that the row went with it.
void ExpectRefusedStartEndedWhenItsRollbackFreesTheDataSet(TSQLiteDAConnection& connection,
                                                            std::unique_ptr<TSQLiteDADataSet>& DataSet,
                                                            const std::function<void()>& Road)
{
    const String heard = HeardUnderARefusedStart(
        connection,
        [&](int Rollback) {
            if (Rollback == 1)
                throw core::Exception(u"no");
            if (Rollback == 2)
                DataSet.reset();
        },
        Road);
    EXPECT_EQ(DataSet, nullptr);
    EXPECT_TRUE(heard == u"refused" || heard == u"EDataSetFreedInApply") << core::ToUtf8(heard);
}

} // namespace

// A server without multiple transactions; a change of two statements applied under auto-commit. When
// the application's statement without auto-commit left work on the server, the change joins that
// transaction: nothing commits it, and its rollback leaves the change pending. Otherwise the change
// runs in a transaction of its own, committed.
TEST(ImplicitTransactionFates, AChangeOfSeveralStatementsJoinsWorkTheServerHoldsAndOtherwiseCommitsItsOwn)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the server holds the application's work" : "nothing held");
        TImplicitScriptedDAConnection connection;
        TUpdatingScriptedDataSet ds;
        OpenTwoStatementInserts(connection, ds);
        if (held) {
            HoldWorkOnTheServer(connection);
        }
        Insert(ds, 101, u"n1");
        connection.Server().ClearLog();
        const String heard = HeardFrom([&] { ds.ApplyUpdates(); });
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(LoggedExactly(connection.Server(), u"conn commit"), !held)
            << core::ToUtf8(LogLine(connection.Server()));
        EXPECT_EQ(connection.InTransaction(), held);
        EXPECT_FALSE(ds.UpdatesPending());
        if (connection.InTransaction())
            connection.Rollback();
        EXPECT_EQ(ds.UpdatesPending(), held);
        ds.Close();
    }
}

// A change of two statements under auto-commit runs in a transaction of its own, and a pessimistic
// edit's lock begins one: a start that raises, whose rollback is refused and whose ending rollback's
// report frees the dataset, keeps nothing.
TEST_F(TwoStatementInserts, AnOwnStartWhoseEndingRollbacksHandlerFreesTheDataSetKeepsNothing)
{
    Isolated([&] {
        auto ds = std::make_unique<TSQLiteDADataSet>();
        SetUp(*ds);
        ds->Open();
        Insert(*ds, 5, u"n5");
        ExpectRefusedStartEndedWhenItsRollbackFreesTheDataSet(connection, ds, [&] { ds->ApplyUpdates(); });
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

TEST_F(LockingRows, ALockWhoseStartRaisesAndWhoseEndingRollbacksHandlerFreesTheDataSetKeepsNothing)
{
    Isolated([&] {
        std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic);
        ExpectRefusedStartEndedWhenItsRollbackFreesTheDataSet(connection, ds, [&] { ds->Edit(); });
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}
