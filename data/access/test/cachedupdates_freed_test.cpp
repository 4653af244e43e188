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
#include "data/dataset/datasource.h"
#include "data/storage/dsservice.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Whether the statement of the change the handler hears of reached the database when it runs.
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
            SetUpSQLiteDataSet(connection, *ds, k);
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

    // Gives T0 a handler of the kind that frees the dataset Victim, then leaves the change to the
    // library (the error handler skips it).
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
                if (types.Contains(stInsert) || types.Contains(stUpdate))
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

// The rows "id:name" in id order, joined by ",", as Table reads them.
String RowsOf(const std::map<int, String>& Rows)
{
    String text;
    for (const auto& [id, name] : Rows)
        text += (text.empty() ? u"" : u",") + core::IntToStr(id) + u":" + name;
    return text;
}

// T0 holds an insert of 101 and a rename of 2, in either order (the first named "bad0" when the
// error handler is the one to run), T1 an insert of 201. The handler frees T0 itself, or T1 (on the
// connection's apply of both, before T1's turn), on the first change it hears of.
TEST_F(FreedInApply, NothingOfTheFreedDataSetIsTouchedAndTheOthersRowsStayWhole)
{
    const Handler handlers[] = {Handler::UpdateRecord, Handler::BeforeExecute, Handler::AfterExecute,
                                Handler::UpdateError, Handler::AfterRefresh};
    const Road roads[] = {Road::DataSetApply, Road::CommitUpdates, Road::ConnectionApplyOne,
                          Road::ConnectionApplyBoth};
    struct Change {
        bool insert;
        String name;
    };
    for (const Handler handler : handlers)
        for (const Road road : roads)
            for (const int victim : {0, 1})
                for (const bool updateFirst : {false, true})
                    for (const bool explicitTransaction : {false, true}) {
                        if (victim == 1 && road != Road::ConnectionApplyBoth)
                            continue;
                        SCOPED_TRACE(std::string(NameOf(handler)) + " frees " + (victim ? "T1" : "T0") + " in " +
                                     NameOf(road) + (updateFirst ? ", the rename first" : ", the insert first") +
                                     (explicitTransaction ? ", in the caller's transaction" : ""));
                        Reset();
                        const bool failing = handler == Handler::UpdateError;
                        std::vector<Change> changes = {{true, u"n0"}, {false, u"e0"}};
                        if (updateFirst)
                            std::swap(changes[0], changes[1]);
                        if (failing)
                            changes[0].name = u"bad0";
                        for (const Change& change : changes) {
                            if (change.insert) {
                                Insert(*datasets[0], 101, change.name);
                                continue;
                            }
                            ASSERT_TRUE(datasets[0]->Locate(u"id", core::Variant(2), {}));
                            datasets[0]->Edit();
                            datasets[0]->Fields().Fields(1)->SetAsString(change.name);
                            datasets[0]->Post();
                        }
                        Insert(*datasets[1], 201, u"n1");
                        FreeOnFirstChange(handler, victim);
                        if (explicitTransaction)
                            connection.StartTransaction();

                        EXPECT_NO_THROW(Run(road));
                        EXPECT_FALSE(datasets[victim]);
                        // The connection's apply ends the caller's transaction too where transactions
                        // do not run side by side; the dataset's leaves it to the caller.
                        const bool connectionRoad = road == Road::ConnectionApplyOne || road == Road::ConnectionApplyBoth;
                        if (explicitTransaction && !connectionRoad) {
                            EXPECT_TRUE(connection.InTransaction());
                            connection.Commit();
                        }
                        EXPECT_FALSE(connection.InTransaction());

                        // T0 freed: the changes before the one the handler heard of stay, that one
                        // too when its statement ran first, none after it. T1 freed: T0's changes all
                        // went but a skipped one, T1's none.
                        const size_t heard = handler == Handler::AfterRefresh && updateFirst ? 1 : 0;
                        std::map<int, String> t0 = {{1, u"a1"}, {2, u"a2"}};
                        for (size_t i = 0; i < changes.size(); ++i) {
                            const bool sent = victim == 1 ? !(failing && i == 0)
                                                          : i < heard || (i == heard && SentBefore(handler));
                            if (sent)
                                t0[changes[i].insert ? 101 : 2] = changes[i].name;
                        }
                        EXPECT_EQ(Table(0), RowsOf(t0));
                        const bool t1Sent = victim == 0 && road == Road::ConnectionApplyBoth;
                        EXPECT_EQ(Table(1), t1Sent ? u"1:a1,2:a2,201:n1" : u"1:a1,2:a2");

                        // The connection and the dataset that is left go on: their next apply sends
                        // what is pending once, in a transaction of their own too.
                        TSQLiteDADataSet& left = *datasets[1 - victim];
                        if (failing && victim == 1)
                            left.CancelUpdates();  // the skipped change would break the constraint again
                        Insert(left, 301, u"z");
                        connection.StartTransaction();
                        EXPECT_NO_THROW(left.ApplyUpdates());
                        connection.Commit();
                        std::map<int, String> expected = victim == 1 ? t0 : std::map<int, String>{{1, u"a1"}, {2, u"a2"}, {201, u"n1"}};
                        expected[301] = u"z";
                        EXPECT_EQ(Table(1 - victim), RowsOf(expected));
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


// An apply run from the record handler of another dataset's apply, on each road: the inner apply's
// update error handler frees the outer dataset and raises an error of its own. The inner walk's failed
// end shows its records again, where the stop of the outer road meets them (a control of the inner
// dataset that would free it there is not told: the road's ground went). What the handler raised
// reaches the caller of the outer apply, and nothing of the outer dataset is touched.
TEST_F(FreedInApply, AnErrorOfAHandlerThatFreedTheOuterDataSetReachesTheCaller)
{
    enum class Inner { Apply, Commit, ConnectionApply };
    const std::pair<Inner, const char*> inners[] = {{Inner::Apply, "the inner dataset's ApplyUpdates"},
                                                    {Inner::Commit, "the inner dataset's CommitUpdates"},
                                                    {Inner::ConnectionApply, "the connection's apply of the inner"}};
    for (const Road outerRoad : {Road::DataSetApply, Road::CommitUpdates, Road::ConnectionApplyOne})
        for (const auto& [innerRoad, innerName] : inners)
            for (const bool innerFreed : {false, true}) {
                SCOPED_TRACE(::testing::Message() << NameOf(outerRoad) << ", " << innerName
                                                  << (innerFreed ? ", a control frees the inner" : ""));
                Reset();
                TSQLiteDADataSet* const inner = datasets[1].get();
                Insert(*datasets[0], 102, u"n0");
                Insert(*inner, 101, u"bad");
                TDataSource source;
                source.SetDataSet(inner);
                bool armed = false;
                source.OnDataChange = [&](TDataSource&, TField*) {
                    if (armed && innerFreed)
                        datasets[1].reset();
                };
                datasets[0]->OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                    switch (innerRoad) {
                    case Inner::Apply: inner->ApplyUpdates(); break;
                    case Inner::Commit: inner->CommitUpdates(); break;
                    case Inner::ConnectionApply: connection.ApplyUpdates({inner}); break;
                    }
                    Action = uaApplied;
                };
                inner->OnUpdateError = [&](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction&) {
                    datasets[0].reset();
                    armed = true;
                    DatabaseError(u"the handler's own");
                };
                EXPECT_EQ(ErrorOf<core::Exception>([&] { Run(outerRoad); }), u"the handler's own");
                EXPECT_FALSE(datasets[0]);
                EXPECT_FALSE(connection.InTransaction());
                EXPECT_EQ(Table(0), u"1:a1,2:a2");
                EXPECT_EQ(Table(1), u"1:a1,2:a2");
                if (datasets[1]) {
                    datasets[1]->OnUpdateError = nullptr;
                    source.SetDataSet(nullptr);
                    datasets[1]->CancelUpdates();
                }
            }
}

} // namespace
