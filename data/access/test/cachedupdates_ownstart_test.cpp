// The transaction the updater begins for a change of several statements under auto-commit: a handler
// that frees the dataset after its commit, a rollback handler that raises after its second statement
// failed, and a start whose handler raises and whose rollback is refused or frees the dataset.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

using UpdaterOwnTransaction = TwoStatementInserts;

// AfterUpdateExecute frees the dataset once its change's own transaction committed: the apply ends
// whole, the change saved once, no transaction left running.
TEST_F(UpdaterOwnTransaction, AnAfterHandlerThatFreesTheDataSetAfterItsOwnTransactionCommitted)
{
    auto owned = std::make_unique<TSQLiteDADataSet>();
    TSQLiteDADataSet* dataSet = owned.get();
    SetUp(*dataSet);
    dataSet->Open();
    Insert(*dataSet, 101, u"n");
    dataSet->AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { owned.reset(); };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { dataSet->ApplyUpdates(); }), u"no exception");
    EXPECT_FALSE(owned);
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
    EXPECT_EQ(Table(1), u"1:a1,2:a2,101:n");
}

// The second statement fails and the own transaction's OnRollback raises: the statement's failure
// reaches the caller, nothing of the change is in the tables, and the mended change is saved once.
TEST_F(UpdaterOwnTransaction, ARollbackHandlerThatRaisesAfterTheSecondStatementFailed)
{
    TSQLiteDADataSet ds;
    SetUp(ds);
    ds.Open();
    Insert(ds, 101, u"bad");
    connection.GetDefaultTransaction()->OnRollback = [](core::Object*) { throw core::Exception(u"told"); };
    const String error = ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); });
    EXPECT_NE(error, u"no exception");
    EXPECT_NE(error, u"told");
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Table(0), u"1:a1,2:a2");
    connection.GetDefaultTransaction()->OnRollback = nullptr;
    ASSERT_TRUE(ds.Locate(u"id", core::Variant(101), {}));
    ds.Edit();
    ds.Fields().Fields(1)->SetAsString(u"good");
    ds.Post();
    EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"no exception");
    ds.CommitUpdates();
    EXPECT_EQ(Table(0), u"1:a1,2:a2,101:ok");
    EXPECT_EQ(Table(1), u"1:a1,2:a2,101:good");
}

// A change of two statements applied under auto-commit runs them in a transaction of its own, whose
// default close action is commit. OnStart writes a row and raises; the rollback that takes the
// failed start back is refused (the monitor's report before it raises). Nothing of the failed start
// is kept: the change stays pending and the transaction ends by a rollback (reported once more)
// without committing the handler's row.
TEST_F(UpdaterOwnTransaction, AnOwnStartThatRaisesAndWhoseRollbackIsRefusedCommitsNothing)
{
    for (const RefusedRollbacks& Case : kRefusedRollbacks)
    Isolated([&] {
        TSQLiteDADataSet ds;
        SetUp(ds);
        ds.Open();
        Insert(ds, 5, u"n5");
        ExpectRefusedStartEnds(connection, Case, [&] { ds.ApplyUpdates(); });
        EXPECT_TRUE(ds.UpdatesPending());
        EXPECT_EQ(Table(0), u"1:a1,2:a2") << Case.name;
    });
}

// A change of two statements under auto-commit runs in a transaction of its own: a start that
// raises, whose rollback is refused and whose ending rollback's report frees the dataset, keeps
// nothing.
TEST_F(UpdaterOwnTransaction, AnOwnStartWhoseEndingRollbacksHandlerFreesTheDataSetKeepsNothing)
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

} // namespace
