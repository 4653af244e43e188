// Cached updates whose handler frees a dataset while the changes are applied: its own dataset (the
// apply of it stops there, and a transaction it began ends as for a dataset the handler closed) or
// another dataset of the connection's list (passed over from then on). Nothing of a freed dataset is
// touched again, the other datasets' rows are neither lost nor sent twice, and the connection goes on
// working.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/dsservice.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

enum class Handler { UpdateRecord, BeforeExecute, AfterExecute, UpdateError, AfterRefresh };
enum class Road { DataSetApply, CommitUpdates, ConnectionApplyOne, ConnectionApplyBoth };

const char* NameOf(Handler handler)
{
    switch (handler) {
    case Handler::UpdateRecord: return "OnUpdateRecord";
    case Handler::BeforeExecute: return "BeforeUpdateExecute";
    case Handler::AfterExecute: return "AfterUpdateExecute";
    case Handler::UpdateError: return "OnUpdateError";
    case Handler::AfterRefresh: return "AfterUpdateExecute of the refresh after insert";
    }
    return "";
}

const char* NameOf(Road road)
{
    switch (road) {
    case Road::DataSetApply: return "the dataset's ApplyUpdates";
    case Road::CommitUpdates: return "the dataset's CommitUpdates";
    case Road::ConnectionApplyOne: return "the connection's apply of one dataset";
    case Road::ConnectionApplyBoth: return "the connection's apply of both datasets";
    }
    return "";
}

// Whether the first change's statement reached the database when the handler runs.
bool SentBefore(Handler handler) { return handler == Handler::AfterExecute || handler == Handler::AfterRefresh; }

// Two cached datasets, made afresh for every case, over t0 and t1 of an SQLite file holding
// (1, 'a1') and (2, 'a2') each. A name beginning "bad" breaks a CHECK constraint.
class FreedInApply : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"CREATE TABLE t1 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'))");
    }

    void Reset()
    {
        datasets[0].reset();
        datasets[1].reset();
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1;"
                      u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'); INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        for (int k = 0; k < 2; ++k) {
            auto ds = std::make_unique<TSQLiteDADataSet>();
            ds->SetName(k ? u"T1" : u"T0");
            ds->SetConnection(&connection);
            ds->SQL().SetText(k ? u"SELECT id, name FROM t1" : u"SELECT id, name FROM t0");
            ds->SetKeyFields(u"id");
            ds->SetCachedUpdates(true);
            ds->Open();
            datasets[k] = std::move(ds);
        }
    }

    // The table as committed: "id:name" in id order, joined by ",".
    String Table(int K)
    {
        return core::VarToStr(FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name AS r FROM t" +
                                        core::IntToStr(K) + u" ORDER BY id, name)"));
    }

    // Gives T0 a handler of the kind that frees the dataset Victim on T0's first change (the insert
    // of 101), then leaves the change to the library (the error handler skips it).
    void FreeOnFirstChange(Handler handler, int Victim)
    {
        TSQLiteDADataSet& ds = *datasets[0];
        auto free = [this, Victim] { datasets[Victim].reset(); };
        switch (handler) {
        case Handler::UpdateRecord:
            ds.OnUpdateRecord = [free](TDataSet&, TUpdateKind, int& action) {
                free();
                action = UpdateActionDefault;
            };
            break;
        case Handler::BeforeExecute:
            ds.BeforeUpdateExecute = [free](TDataSet&, TStatementTypes, TDAParams*) { free(); };
            break;
        case Handler::AfterExecute:
            ds.AfterUpdateExecute = [free](TDataSet&, TStatementTypes types, TDAParams*) {
                if (types.Contains(stInsert))
                    free();
            };
            break;
        case Handler::UpdateError:
            ds.OnUpdateError = [free](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& action) {
                free();
                action = uaSkip;
            };
            break;
        case Handler::AfterRefresh:
            ds.SetRefreshOptions(TRefreshOptions{roAfterInsert});
            ds.AfterUpdateExecute = [free](TDataSet&, TStatementTypes types, TDAParams*) {
                if (types.Contains(stRefresh))
                    free();
            };
            break;
        }
    }

    void Run(Road road)
    {
        switch (road) {
        case Road::DataSetApply: datasets[0]->ApplyUpdates(); break;
        case Road::CommitUpdates: datasets[0]->CommitUpdates(); break;
        case Road::ConnectionApplyOne: connection.ApplyUpdates({datasets[0].get()}); break;
        case Road::ConnectionApplyBoth: connection.ApplyUpdates({datasets[0].get(), datasets[1].get()}); break;
        }
    }

    std::unique_ptr<TSQLiteDADataSet> datasets[2];
};

// T0 holds an insert of 101 (named "bad0" when the error handler is the one to run) and a rename
// of 2, T1 an insert of 201. The handler frees T0 itself, or T1 (on the connection's apply of
// both, before T1's turn).
TEST_F(FreedInApply, NothingOfTheFreedDataSetIsTouchedAndTheOthersRowsStayWhole)
{
    const Handler handlers[] = {Handler::UpdateRecord, Handler::BeforeExecute, Handler::AfterExecute,
                                Handler::UpdateError, Handler::AfterRefresh};
    const Road roads[] = {Road::DataSetApply, Road::CommitUpdates, Road::ConnectionApplyOne,
                          Road::ConnectionApplyBoth};
    for (const Handler handler : handlers)
        for (const Road road : roads)
            for (const int victim : {0, 1}) {
                if (victim == 1 && road != Road::ConnectionApplyBoth)
                    continue;
                for (const bool explicitTransaction : {false, true}) {
                    SCOPED_TRACE(std::string(NameOf(handler)) + " frees " + (victim ? "T1" : "T0") + " in " +
                                 NameOf(road) + (explicitTransaction ? ", in the caller's transaction" : ""));
                    Reset();
                    const bool failing = handler == Handler::UpdateError;
                    Insert(*datasets[0], 101, failing ? u"bad0" : u"n0");
                    ASSERT_TRUE(datasets[0]->Locate(u"id", core::Variant(2), {}));
                    datasets[0]->Edit();
                    datasets[0]->Fields().Fields(1)->SetAsString(u"e0");
                    datasets[0]->Post();
                    Insert(*datasets[1], 201, u"n1");
                    FreeOnFirstChange(handler, victim);
                    if (explicitTransaction)
                        connection.StartTransaction();

                    EXPECT_NO_THROW(Run(road));
                    EXPECT_FALSE(datasets[victim]);
                    // The connection's apply ends the caller's transaction too where transactions do
                    // not run side by side; the dataset's leaves it to the caller.
                    const bool connectionRoad = road == Road::ConnectionApplyOne || road == Road::ConnectionApplyBoth;
                    if (explicitTransaction && !connectionRoad) {
                        EXPECT_TRUE(connection.InTransaction());
                        connection.Commit();
                    }
                    EXPECT_FALSE(connection.InTransaction());

                    // T0 freed: what its first change sent stays, nothing after it went. T1 freed: T0's
                    // changes all went but a skipped one, T1's none.
                    String t0 = u"1:a1,2:a2";
                    if (victim == 1)
                        t0 = failing ? u"1:a1,2:e0" : u"1:a1,2:e0,101:n0";
                    else if (SentBefore(handler))
                        t0 += u",101:n0";
                    EXPECT_EQ(Table(0), t0);
                    const bool t1Sent = victim == 0 && road == Road::ConnectionApplyBoth;
                    EXPECT_EQ(Table(1), t1Sent ? u"1:a1,2:a2,201:n1" : u"1:a1,2:a2");

                    // The connection and the dataset that is left go on: their next apply sends
                    // what is pending once, in a transaction of their own too.
                    TSQLiteDADataSet& left = *datasets[1 - victim];
                    if (failing && victim == 1)
                        left.CancelUpdates();  // the skipped insert would break the constraint again
                    Insert(left, 301, u"z");
                    connection.StartTransaction();
                    EXPECT_NO_THROW(left.ApplyUpdates());
                    connection.Commit();
                    EXPECT_EQ(Table(1 - victim), (victim == 1 ? t0 : String(u"1:a1,2:a2,201:n1")) + u",301:z");
                }
            }
}

// A handler that frees its dataset and then raises: the exception reaches the caller, the
// connection's apply rolls back what it sent of the other dataset, which keeps it pending and sends
// it once on the next apply.
TEST_F(FreedInApply, AnExceptionRaisedAfterTheFreeReachesTheCallerAndTheApplyRollsBack)
{
    for (const bool explicitTransaction : {false, true}) {
        SCOPED_TRACE(explicitTransaction ? "in the caller's transaction" : "alone");
        Reset();
        Insert(*datasets[1], 201, u"n1");
        Insert(*datasets[0], 101, u"n0");
        datasets[0]->BeforeUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams*) {
            datasets[0].reset();
            throw core::Exception(u"stop");
        };
        if (explicitTransaction)
            connection.StartTransaction();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.ApplyUpdates({datasets[1].get(), datasets[0].get()}); }), u"stop");
        EXPECT_FALSE(datasets[0]);
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(Table(1), u"1:a1,2:a2");
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
        EXPECT_TRUE(datasets[1]->UpdatesPending());
        EXPECT_NO_THROW(connection.ApplyUpdates({datasets[1].get()}));
        EXPECT_EQ(Table(1), u"1:a1,2:a2,201:n1");
    }
}

} // namespace
