// The transaction the updater begins for a change of several statements under
// auto-commit: a handler that frees the dataset after its commit, and a rollback handler that raises
// after its second statement failed.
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

// t0 and t1 each hold (1, 'a1') and (2, 'a2'); t1's names must not begin "bad".
class UpdaterOwnTransaction : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT);"
                    u"CREATE TABLE t1 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'); INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
    }
    void SetUp(TSQLiteDADataSet& DataSet)
    {
        SetUpSQLiteDataSet(connection, DataSet, 0);
        DataSet.Options().SetStrictUpdate(false);
        DataSet.SQLInsert().SetText(u"INSERT INTO t0 VALUES (:id, 'ok'); INSERT INTO t1 VALUES (:id, :name)");
    }
    String Table(int K)
    {
        return core::VarToStr(FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name AS r FROM t" +
                                        core::IntToStr(K) + u" ORDER BY id, name)"));
    }
};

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

} // namespace
