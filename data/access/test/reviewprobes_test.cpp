// Records added or deleted under a lock whose statement handlers take the work back, raise once or
// refresh the store: what the table holds, what the dataset shows and what the call reports agree.
#include "data/access/components/daconnection.h"
#include "data/access/components/daservice.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdater.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include "core/format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

// A quick refresh that reads every row of the dataset's statement: it finds rows others added.
class TEveryRowGenerator : public TDASQLGenerator {
public:
    using TDASQLGenerator::TDASQLGenerator;

protected:
    void GenerateRefreshQuick(TKeyAndDataFields&) override { FHeaderSB = FDataSetService->Access().FinalSQL(); }
};

class LockedAddRoads : public ::testing::Test {
protected:
    void SetUp() override
    {
        files.ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT);"
                          u"CREATE TABLE t2 (id INT, name TEXT);"
                          u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3');"
                          u"INSERT INTO t2 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
    }
    void NewDataSet(const String& table)
    {
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetName(u"probe");
        ds->SetConnection(&files.connection);
        ds->SQL().SetText(u"SELECT id, name FROM " + table + u" ORDER BY id");
        ds->SetKeyFields(u"id");
        ds->SQLLock().SetText(u"SELECT id FROM " + table + u" WHERE id = :OLD_id");
        ds->SQLInsert().SetText(u"INSERT INTO " + table + u" (id, name) VALUES (:id, :name)");
    }
    void TearDown() override { ds.reset(); }
    String Table(const String& table)
    {
        return files.FileValue(u"SELECT group_concat(id || ':' || name) FROM (SELECT * FROM " + table + u" ORDER BY id)").AsString();
    }
    String Shown()
    {
        String shown;
        for (ds->First(); !ds->Eof(); ds->Next())
            shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" + ds->FieldByName(u"name")->AsString();
        return shown;
    }
    void Add(int id, const String& name)
    {
        if (ds->State() != dsInsert) {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(id);
            ds->FieldByName(u"name")->SetAsString(name);
        }
        ds->Post();
    }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDADataSet> ds;
};

} // namespace

// The application locks record 2 and adds a record to a table without a key; the INSERT's
// AfterUpdateExecute raises once, after the statement ran in the lock's transaction. The post fails
// and the record stays in insert; the application posts it again, which succeeds, and ends the lock.
// The record is written once: what ran first either went back with the failure or is not sent again.
TEST_F(LockedAddRoads, AnInsertWhoseHandlerRaisesOnceUnderTheApplicationsLockIsWrittenOnceWhenRepeated)
{
    for (const bool locked : {true, false})
    for (const bool inCaller : {false, true}) {
        if (!locked && !inCaller)
            continue;
        SCOPED_TRACE(std::string(inCaller ? "in the caller's transaction" : "the lock's own transaction") +
                     (locked ? "" : ", no lock (the caller's transaction alone)"));
        files.other.ExecSQL(u"DELETE FROM t2; INSERT INTO t2 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        NewDataSet(u"t2");
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        if (inCaller)
            files.connection.StartTransaction();
        if (locked)
            ds->Lock();
        TDATransaction& transaction = *ds->UsedUpdateTransaction();
        ASSERT_TRUE(transaction.Active());
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stInsert) && ++calls == 1)
                throw core::Exception(u"refused by the handler");
        };
        const String first = ErrorOf<core::Exception>([&] { Add(7, u"n7"); });
        EXPECT_EQ(first, u"refused by the handler");
        const String again = ErrorOf<core::Exception>([&] { Add(7, u"n7"); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(again, u"no exception");
        if (locked) {
            const String unlocked = ErrorOf<core::Exception>([&] { ds->UnLock(); });
            EXPECT_EQ(unlocked, u"no exception");
        }
        if (transaction.Active())
            transaction.Commit();
        EXPECT_EQ(Table(u"t2"), u"1:a1,2:a2,3:a3,7:n7");
        if (ds->State() != dsBrowse)
            ds->Cancel();
        ds->Refresh();
        EXPECT_EQ(Shown(), Table(u"t2"));
    }
}

// A delete under a lock (the pessimistic mode's, or the application's) whose DELETE's
// AfterUpdateExecute raises once, after the statement ran in the lock's transaction. The delete fails
// and either keeps its record shown (the application deletes it again, which succeeds) or keeps what
// ran as final and drops the record. The table and the dataset then both lack the record.
TEST_F(LockedAddRoads, ADeleteWhoseHandlerRaisesOnceUnderALockEndsDeletedWhenRepeated)
{
    for (const TLockMode mode : {lmPessimistic, lmNone})
        for (const bool inCaller : {false, true}) {
            SCOPED_TRACE(std::string(mode == lmNone ? "the application's lock" : "pessimistic") +
                         (inCaller ? ", in the caller's transaction" : ""));
            files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
            NewDataSet(u"t0");
            ds->SetLockMode(mode);
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            if (inCaller)
                files.connection.StartTransaction();
            if (mode == lmNone)
                ds->Lock();
            int calls = 0;
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stDelete) && ++calls == 1)
                    throw core::Exception(u"refused by the handler");
            };
            const String first = ErrorOf<core::Exception>([&] { ds->Delete(); });
            EXPECT_EQ(first, u"refused by the handler");
            const bool kept = ds->Locate(u"id", Variant(2), {});
            const String again = kept ? ErrorOf<core::Exception>([&] { ds->Delete(); }) : String(u"no exception");
            ds->AfterUpdateExecute = nullptr;
            EXPECT_EQ(again, u"no exception");
            if (mode == lmNone)
                ErrorOf<core::Exception>([&] { ds->UnLock(); });
            TDATransaction& transaction = *ds->UsedUpdateTransaction();
            if (transaction.Active())
                transaction.Commit();
            EXPECT_EQ(Table(u"t0"), u"1:a1,3:a3");
            EXPECT_EQ(Shown(), Table(u"t0"));
        }
}

// Another user deleted record 2 and added record 4. The application deletes record 2; the DELETE's
// (or, under a pessimistic lock, the lock's) BeforeUpdateExecute refreshes quickly, which drops record 2
// and may hand its store item to record 4, then moves to record 4. The delete began on record 2: it
// must not delete record 4, which the application never deleted.
TEST_F(LockedAddRoads, ADeleteWhoseHandlerRefreshesQuicklyBeforeItsStatementDeletesNoOtherRecord)
{
    for (const TLockMode mode : {lmNone, lmPessimistic}) {
        SCOPED_TRACE(mode == lmNone ? "no lock" : "pessimistic");
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        NewDataSet(u"t0");
        ds->SetLockMode(mode);
        ds->SetUpdatingTable(u"t0");
        ds->Open();
        auto& service = dynamic_cast<TDADataSetService&>(*ds->DataSetService());
        service.SetSQLGenerator(std::make_unique<TEveryRowGenerator>(&service));
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        files.other.ExecSQL(u"DELETE FROM t0 WHERE id = 2; INSERT INTO t0 VALUES (4, 'a4')");
        int calls = 0;
        String inner;
        ds->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
            if (++calls != 1)
                return;
            inner = ErrorOf<core::Exception>([&] {
                ds->RefreshQuick(false);
                ds->Locate(u"id", Variant(4), {});
            });
        };
        const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
        ds->BeforeUpdateExecute = nullptr;
        EXPECT_EQ(calls >= 1, true);
        if (files.connection.InTransaction())
            ds->UsedUpdateTransaction()->Commit();
        EXPECT_EQ(Table(u"t0"), u"1:a1,3:a3,4:a4") << "delete: " << core::ToUtf8(heard) << "; handler: " << core::ToUtf8(inner);
        // The quick refresh reads changed and added rows only: it keeps showing record 2, which the
        // dataset's own view of the table is not asked about here.
        EXPECT_EQ(heard, String(RecordLeftOnRoad)) << "handler: " << core::ToUtf8(inner);
    }
}

