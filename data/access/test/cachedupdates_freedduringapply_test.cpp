// Cached updates where something the apply leans on goes in the middle of it: the dataset freed by a
// connection-level handler or by an error handler that answers "fail", the connection or the
// transaction freed by a record handler, a lock's transaction when the dataset goes, and the dataset
// freed where transactions run side by side (the apply's own transaction must end, and a retry after
// a lost connection must not hide what the freed dataset had sent), and the component whose last
// use of an implicit transaction ends it freed by the end's handler or by its statement's
// AfterExecute.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

class FreedDuringApply : public SQLiteTables {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"CREATE TABLE t1 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"INSERT INTO t0 VALUES (1, 'a1'); INSERT INTO t1 VALUES (1, 'a1')");
    }

    std::unique_ptr<TSQLiteDADataSet> Open(TSQLiteDAConnection& On, int K)
    {
        auto ds = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(On, *ds, K);
        ds->Open();
        return ds;
    }
};

// The connection's error handler frees the dataset whose change failed: the failure reaches the
// caller and nothing of the freed dataset is touched on the way out.
TEST_F(FreedDuringApply, AConnectionErrorHandlerThatFreesTheDataSetLetsTheFailureThrough)
{
    for (const bool throughConnection : {false, true}) {
        SCOPED_TRACE(throughConnection ? "the connection's apply" : "the dataset's apply");
        InChild([&] {
            std::unique_ptr<TSQLiteDADataSet> ds = Open(connection, 0);
            Insert(*ds, 101, u"bad");
            connection.OnError = [&ds](core::Object*, const EDAError&, bool&) { ds.reset(); };
            TSQLiteDADataSet* applied = ds.get();
            EXPECT_ANY_THROW(throughConnection ? connection.ApplyUpdates({applied}) : applied->ApplyUpdates());
            connection.OnError = nullptr;
            EXPECT_FALSE(ds);
            EXPECT_FALSE(connection.InTransaction());
            EXPECT_EQ(Table(0), u"1:a1");
        });
    }
}

// A record handler frees the connection the dataset applies through: the apply stops without
// touching the freed connection.
TEST_F(FreedDuringApply, ARecordHandlerThatFreesTheConnectionEndsTheApply)
{
    InChild([&] {
        std::unique_ptr<TSQLiteDAConnection> own = OwnConnection();
        std::unique_ptr<TSQLiteDADataSet> ds = Open(*own, 0);
        Insert(*ds, 101, u"n1");
        Insert(*ds, 102, u"n2");
        ds->BeforeUpdateExecute = [&own](TDataSet&, TStatementTypes, TDAParams*) { own.reset(); };
        try {
            ds->ApplyUpdates();
        } catch (...) {
            // Raising is a sound end too; touching the freed connection is not.
        }
        EXPECT_FALSE(own);
        EXPECT_EQ(Table(0), u"1:a1");
    });
}

// A record handler frees the connection in the middle of the connection's own apply, before the first
// dataset's statement or after it with a second dataset still to go: the apply stops without
// touching the freed connection and fails saying so; nothing it sent stays.
TEST_F(FreedDuringApply, ARecordHandlerThatFreesTheConnectionEndsTheConnectionsApply)
{
    for (const bool afterStatement : {false, true}) {
        SCOPED_TRACE(afterStatement ? "after the statement" : "before the statement");
        InChild([&] {
            std::unique_ptr<TSQLiteDAConnection> own = OwnConnection();
            std::unique_ptr<TSQLiteDADataSet> first = Open(*own, 0);
            std::unique_ptr<TSQLiteDADataSet> second = Open(*own, 1);
            Insert(*first, 101, u"n1");
            Insert(*second, 201, u"m1");
            const auto free = [&own](TDataSet&, TStatementTypes, TDAParams*) { own.reset(); };
            (afterStatement ? first->AfterUpdateExecute : first->BeforeUpdateExecute) = free;
            TSQLiteDAConnection* applying = own.get();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { applying->ApplyUpdates({first.get(), second.get()}); }),
                      u"The connection was freed during the apply");
            EXPECT_FALSE(own);
            EXPECT_EQ(Table(0), u"1:a1");
            EXPECT_EQ(Table(1), u"1:a1");
        });
    }
}

// The error handler frees the dataset and leaves the answer at "fail": the failure is the caller's
// to see, not an apply that reports success.
TEST_F(FreedDuringApply, AnErrorHandlerThatFreesTheDataSetAndAnswersFailLetsTheFailureThrough)
{
    for (const bool throughConnection : {false, true}) {
        SCOPED_TRACE(throughConnection ? "the connection's apply" : "the dataset's apply");
        std::unique_ptr<TSQLiteDADataSet> ds = Open(connection, 0);
        Insert(*ds, 101, u"n1");
        Insert(*ds, 102, u"bad");
        ds->OnUpdateError = [&ds](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction&) { ds.reset(); };
        TSQLiteDADataSet* applied = ds.get();
        EXPECT_ANY_THROW(throughConnection ? connection.ApplyUpdates({applied}) : applied->ApplyUpdates());
        EXPECT_FALSE(ds);
        EXPECT_FALSE(connection.InTransaction());
    }
}

// A lock taken for the change (a transaction the lock began) ends when a handler frees the dataset
// before the change's own statement or after it: the apply leaves no transaction running and the
// table writable by others.
TEST_F(FreedDuringApply, ALockTakenForTheChangeEndsWhenAHandlerFreesTheDataSet)
{
    struct Case {
        const char* what;
        TLockMode mode;
        bool remove;
        bool afterStatement;
        const char16_t* table;
        bool freeing = true;
    };
    const Case cases[] = {
        {"a locked delete, nothing freed", lmPessimistic, true, true, u"1:a1", false},
        {"an optimistic rename, nothing freed", lmOptimistic, false, true, u"1:a1,2:e2", false},
        {"a locked delete, freed before it ran", lmPessimistic, true, false, u"1:a1,2:a2"},
        {"a locked delete, freed after it ran", lmPessimistic, true, true, u"1:a1"},
        {"an optimistic rename, freed before it ran", lmOptimistic, false, false, u"1:a1,2:a2"},
        {"an optimistic rename, freed after it ran", lmOptimistic, false, true, u"1:a1,2:e2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        std::unique_ptr<TSQLiteDADataSet> ds = Open(connection, 0);
        ds->SetLockMode(c.mode);
        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = 2");
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        if (c.remove) {
            ds->Delete();
        } else {
            ds->Edit();
            ds->Fields().Fields(1)->SetAsString(u"e2");
            ds->Post();
        }
        const TStatementType change = c.remove ? stDelete : stUpdate;
        const auto free = [&ds, change, freeing = c.freeing](TDataSet&, TStatementTypes types, TDAParams*) {
            if (freeing && types.Contains(change))
                ds.reset();
        };
        if (c.afterStatement)
            ds->AfterUpdateExecute = free;
        else
            ds->BeforeUpdateExecute = free;
        TSQLiteDADataSet* applied = ds.get();
        EXPECT_NO_THROW(applied->ApplyUpdates());
        EXPECT_EQ(bool(ds), !c.freeing);
        EXPECT_FALSE(connection.InTransaction());
        if (connection.InTransaction())
            connection.Rollback();
        EXPECT_EQ(Table(0), c.table);
    }
}

// A handler of a batch's statement frees the dataset, before the batch runs or after it, wherever the
// batch is sent: after the last change collected, or ahead of a later change that does not join it
// (the optimistic lock's handler of the edit collected last gives the dataset an update object, so
// the next change is sent alone; or it gives the dataset a record handler, which is called once the
// batch ran). The apply touches nothing of the freed dataset, leaves no transaction running, and what
// the batch carried is in the table only once it ran.
TEST_F(FreedDuringApply, ABatchsHandlerThatFreesTheDataSetEndsTheApplyWhereverTheBatchIsSent)
{
    enum class Sent { AfterTheLast, BeforeOneAlone, BeforeARecordHandler };
    struct Case {
        const char* what;
        Sent sent;
        bool afterStatement;
        const char16_t* table;
    };
    const Case cases[] = {
        {"after the last, freed before it ran", Sent::AfterTheLast, false, u"1:a1"},
        {"after the last, freed after it ran", Sent::AfterTheLast, true, u"1:e1,101:n1,102:n2"},
        {"before one sent alone, freed before it ran", Sent::BeforeOneAlone, false, u"1:a1"},
        {"before one sent alone, freed after it ran", Sent::BeforeOneAlone, true, u"1:e1,101:n1"},
        {"before a record handler, freed before it ran", Sent::BeforeARecordHandler, false, u"1:a1"},
        {"before a record handler, freed after it ran", Sent::BeforeARecordHandler, true, u"1:e1,101:n1"},
    };
    TCustomDAUpdateSQL update;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1')");
        std::unique_ptr<TSQLiteDADataSet> ds = Open(connection, 0);
        ds->Options().SetUpdateBatchSize(10);
        ds->SetLockMode(lmOptimistic);
        ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = 1");
        Insert(*ds, 101, u"n1");
        ASSERT_TRUE(ds->Locate(u"id", core::Variant(1), {}));
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"e1");
        ds->Post();
        Insert(*ds, 102, u"n2");
        const auto free = [&ds, &update, c](TDataSet&, TStatementTypes types, TDAParams*) {
            if (types.Contains(stLock) && c.sent == Sent::BeforeOneAlone)
                ds->SetUpdateObject(&update);
            if (types.Contains(stLock) && c.sent == Sent::BeforeARecordHandler)
                ds->OnUpdateRecord = [](TDataSet&, TUpdateKind, int& Action) { Action = uaSkip; };
            if (types.Contains(stBatchUpdate))
                ds.reset();
        };
        if (c.afterStatement)
            ds->AfterUpdateExecute = free;
        ds->BeforeUpdateExecute = [&free, c](TDataSet& DataSet, TStatementTypes types, TDAParams* params) {
            if (types.Contains(stLock) || !c.afterStatement)
                free(DataSet, types, params);
        };
        TSQLiteDADataSet* applied = ds.get();
        const String heard = ErrorOf<core::Exception>([&] { applied->ApplyUpdates(); });
        EXPECT_FALSE(ds) << core::ToUtf8(heard);
        EXPECT_FALSE(connection.InTransaction());
        if (connection.InTransaction())
            connection.Rollback();
        EXPECT_EQ(Table(0), c.table);
    }
}

// Where transactions run side by side: a handler that frees the dataset in the middle of the
// dataset's apply leaves no transaction of the apply running, and (when it just returned) what was
// sent before the free is committed; a handler that then raises rolls it back.
class ScriptedFreedDuringApply : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.SetLoginPrompt(false);
        connection.Options().SetDisconnectedMode(true);
        transaction = std::make_unique<TRestorableScriptedDATransaction>();
        transaction->SetDefaultConnection(&connection);
        connection.Connect();
        ds = Make(u"T");
        if (transaction->Active())
            transaction->Commit();
        Insert(*ds, 101, u"n1");
        Insert(*ds, 102, u"n2");
        connection.Server().ClearLog();
    }

    // An open cached dataset over Table (rows: 1) in the transaction, reporting one row per insert.
    std::unique_ptr<TUpdatingScriptedDataSet> Make(const String& Table)
    {
        auto made = std::make_unique<TUpdatingScriptedDataSet>();
        made->SetName(Table);
        made->SetConnection(&connection);
        made->SetTransaction(transaction.get());
        made->SQL().SetText(u"SELECT ID, NAME FROM " + Table);
        made->SetKeyFields(u"ID");
        made->Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
        made->Script().Rows = {{Variant(1), Variant(u"a1")}};
        made->SetFetchAll(true);
        made->SetCachedUpdates(true);
        made->Open();
        OneRowProcessed(*made, {stInsert});
        return made;
    }

    size_t Count(const String& Entry) const
    {
        const std::vector<String>& log = connection.Server().Log();
        return size_t(std::count(log.begin(), log.end(), Entry));
    }

    TScriptedDAConnection connection;
    std::unique_ptr<TRestorableScriptedDATransaction> transaction;
    std::unique_ptr<TUpdatingScriptedDataSet> ds;
};

TEST_F(ScriptedFreedDuringApply, TheApplysOwnTransactionEndsAsTheHandlerEnded)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the handler raises after the free" : "the handler returns");
        if (raises)
            SetUp();
        // The first insert has reached the server when the handler frees the dataset (the handler
        // with it: what it needs afterwards is copied out first).
        ds->AfterUpdateExecute = [this, raises](TDataSet&, TStatementTypes, TDAParams*) {
            const bool raise = raises;
            ds.reset();
            if (raise)
                throw core::Exception(u"stop");
        };
        TUpdatingScriptedDataSet* applied = ds.get();
        if (raises)
            EXPECT_EQ(ErrorOf<core::Exception>([&] { applied->ApplyUpdates(); }), u"stop");
        else
            EXPECT_NO_THROW(applied->ApplyUpdates());
        EXPECT_FALSE(ds);
        EXPECT_FALSE(transaction->Active());
        EXPECT_EQ(Count(u"conn commit"), raises ? 0u : 1u);
        EXPECT_EQ(Count(u"conn rollback"), raises ? 1u : 0u);
    }
}

// The connection's apply of T and U: T's handler frees T once its first insert reached the server,
// then the connection is lost before U's insert and comes back. The retry cannot send again what T
// sent (T went): the apply does not report as saved what the lost transaction took with it.
TEST_F(ScriptedFreedDuringApply, ARetryAfterALostConnectionDoesNotHideWhatTheFreedDataSetSent)
{
    std::unique_ptr<TUpdatingScriptedDataSet> second = Make(u"U");
    if (transaction->Active())
        transaction->Commit();
    Insert(*second, 201, u"m1");
    connection.Options().SetLocalFailover(true);
    ds->AfterUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams*) { ds.reset(); };
    bool lost = false;
    second->BeforeUpdateExecute = [this, &lost](TDataSet&, TStatementTypes, TDAParams*) {
        if (!std::exchange(lost, true))
            connection.Server().FailCall(1, sfFatal);
    };
    connection.Server().ClearLog();
    const String error = ErrorOf<core::Exception>([&] { connection.ApplyUpdates({ds.get(), second.get()}); });
    EXPECT_FALSE(ds);
    EXPECT_TRUE(lost);
    // Either T's insert is in the start that committed, or the caller hears of its loss.
    const std::vector<String>& log = connection.Server().Log();
    size_t lastStart = 0;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i] == u"conn start")
            lastStart = i;
    bool sentInCommitted = false;
    for (size_t i = lastStart; i < log.size(); ++i)
        if (log[i] == u"conn execute INSERT INTO T")
            sentInCommitted = true;
    if (error == u"no exception") {
        EXPECT_TRUE(sentInCommitted) << "the apply reported success; server log:\n" << [&] {
            std::string text;
            for (const String& entry : log)
                text += core::ToUtf8(entry) + "\n";
            return text;
        }();
    }
}

// A record handler frees the transaction the dataset applies in, on the dataset's apply or the
// connection's.
TEST_F(ScriptedFreedDuringApply, ARecordHandlerThatFreesTheTransactionEndsTheApply)
{
    for (const bool throughConnection : {false, true}) {
        SCOPED_TRACE(throughConnection ? "the connection's apply" : "the dataset's apply");
        InChild([&] {
            ds->BeforeUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams*) { transaction.reset(); };
            try {
                if (throughConnection)
                    connection.ApplyUpdates({ds.get()});
                else
                    ds->ApplyUpdates();
            } catch (...) {
                // Raising is a sound end too; touching the freed transaction is not.
            }
            EXPECT_FALSE(transaction);
        });
    }
}

// What the caller hears when a handler frees the transaction: the apply cannot commit what it sent
// there, on either road, and commits nothing else in its place.
TEST_F(ScriptedFreedDuringApply, AnApplyWhoseTransactionWasFreedFailsSayingSo)
{
    for (const bool throughConnection : {false, true}) {
        SCOPED_TRACE(throughConnection ? "the connection's apply" : "the dataset's apply");
        if (throughConnection)
            SetUp();
        ds->AfterUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams*) { transaction.reset(); };
        TUpdatingScriptedDataSet* applied = ds.get();
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      if (throughConnection)
                          connection.ApplyUpdates({applied});
                      else
                          applied->ApplyUpdates();
                  }),
                  u"The transaction was freed during the apply");
        EXPECT_FALSE(transaction);
        EXPECT_EQ(Count(u"conn commit"), 0u);
    }
}

// The scripted connection in disconnected mode (a handler may free it), its transaction and an open
// cached dataset on it.
struct FreedBeforeApplyRig {
    FreedBeforeApplyRig()
    {
        connection->SetLoginPrompt(false);
        connection->Options().SetDisconnectedMode(true);
        transaction.SetDefaultConnection(connection.get());
        SetUpScriptedDataSet(*connection, transaction, ds, 0);
        ds.Open();
    }

    std::unique_ptr<TScriptedDAConnection> connection = std::make_unique<TScriptedDAConnection>();
    TRestorableScriptedDATransaction transaction;
    TUpdatingScriptedDataSet ds;
};

// The record left in edit goes to the cache as the dataset's apply begins; a data event of that post
// frees the connection. The dataset lets go of it, and the apply fails saying so, touching nothing of
// the freed connection; so does the next one.
TEST(FreedBeforeApply, APostWhoseDataEventFreesTheConnectionFailsTheApply)
{
    InChild([] {
        FreedBeforeApplyRig rig;
        std::unique_ptr<TScriptedDAConnection>& connection = rig.connection;
        TUpdatingScriptedDataSet& ds = rig.ds;
        TDataSource source;
        source.SetDataSet(&ds);
        ds.Append();
        ds.Fields().Fields(0)->SetAsInteger(101);
        ds.Fields().Fields(1)->SetAsString(u"n1");
        source.OnDataChange = [&](TDataSource&, TField*) { connection.reset(); };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"The connection was freed during the apply");
        EXPECT_FALSE(connection);
        EXPECT_EQ(ds.Connection(), nullptr);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"Connection is not defined");
    });
}

// A record handler frees the connection, which closes the dataset: its close handlers are the
// handler's own doing, not the apply's, and run; the apply then fails saying so.
TEST(FreedBeforeApply, ARecordHandlerThatFreesTheConnectionRunsTheDataSetsCloseHandlers)
{
    InChild([] {
        FreedBeforeApplyRig rig;
        std::unique_ptr<TScriptedDAConnection>& connection = rig.connection;
        TUpdatingScriptedDataSet& ds = rig.ds;
        Insert(ds, 101, u"n1");
        int closes = 0;
        ds.BeforeClose = [&](TDataSet&) { ++closes; };
        ds.AfterClose = [&](TDataSet&) { ++closes; };
        ds.BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { connection.reset(); };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { ds.ApplyUpdates(); }), u"The connection was freed during the apply");
        EXPECT_EQ(closes, 2);
        EXPECT_FALSE(ds.Active());
    });
}

// The last use of an implicit transaction (disconnected mode) ends it: a query's close or a metadata
// open rolls it back, a statement's auto-commit commits it. The end's handler frees the component
// whose use ends, or its connection: the use stops there, touching neither.
TEST(LastUseDoor, ALastUseWhoseEndHandlerFreesTheUserStopsThere)
{
    enum User { uQuery, uMetaData, uStatement, uConnectionsStatement };
    struct Case {
        const char* what;
        User user;
        bool freeConnection;  // else the user
        bool monitored = false;  // an SQL monitor reports the statements
        bool afterExecute = false;  // the statement's AfterExecute frees, after the end
    };
    const Case cases[] = {
        {"a query's open and close, OnRollback frees the query", uQuery, false},
        {"a metadata open, OnRollback frees the metadata component", uMetaData, false},
        {"a statement's auto-commit, OnCommit frees the statement", uStatement, false},
        {"a statement's auto-commit, its AfterExecute frees the statement", uStatement, false, false, true},
        {"a statement's auto-commit, OnCommit frees the connection", uStatement, true},
        {"a statement's auto-commit under an SQL monitor, OnCommit frees the connection", uStatement, true, true},
        {"the connection's own statement, OnCommit of its transaction frees the connection", uConnectionsStatement,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, true);
            TRestorableScriptedDATransaction transaction;
            transaction.SetDefaultConnection(connection.get());
            connection->Connect();
            std::unique_ptr<TScriptedDADataSet> query;
            std::unique_ptr<TDAMetaData> metaData;
            if (c.user == uMetaData) {
                metaData = std::make_unique<TDAMetaData>();
                metaData->SetConnection(connection.get());
                metaData->SetTransaction(&transaction);
                metaData->SetMetaDataKind(u"tables");
            } else {
                query = std::make_unique<TScriptedDADataSet>();
                query->SetConnection(connection.get());
                query->SetTransaction(&transaction);
                if (c.user == uQuery) {
                    query->SQL().SetText(u"SELECT ID FROM T");
                    query->Script().Columns = {{u"ID", dtInt32}};
                    query->SetFetchAll(true);
                } else {
                    query->SQL().SetText(u"DELETE FROM T");
                }
            }
            TTestSQLMonitor monitor;
            monitor.SetActive(c.monitored);
            int calls = 0;
            const auto free = [&](core::Object*) {
                if (++calls > 1)
                    return;
                if (c.freeConnection)
                    connection.reset();
                else {
                    delete query.release();
                    delete metaData.release();
                }
            };
            TDATransaction& ended = c.user == uConnectionsStatement ? *connection->UsedTransaction() : transaction;
            if (c.afterExecute)
                query->AfterExecute = [&](core::Object*, bool) { free(nullptr); };
            else
                (c.user == uQuery || c.user == uMetaData ? ended.OnRollback : ended.OnCommit) = free;
            // The end is whole: the statement's success reaches the caller.
            const String error = ErrorOf<core::Exception>([&] {
                if (metaData)
                    metaData->Open();
                else if (c.user == uQuery) {
                    // The fetched query lets go of its use as it closes.
                    query->Open();
                    if (query)
                        query->Close();
                } else if (c.user == uStatement) {
                    query->Execute();
                } else {
                    connection->ExecSQL(u"DELETE FROM T");
                }
            });
            EXPECT_EQ(error, u"no exception");
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(transaction.Active());
        });
    }
}

// A statement's AfterExecute frees the dataset or the command that runs it, on SQLite, whose record
// set and command go on with their own work as the event returns: the statement stops there, and a
// failure of it still reaches the caller.
TEST(LastUseDoor, AStatementWhoseAfterExecuteFreesItsRunnerStopsThere)
{
    struct Case {
        const char* what;
        const Char* sql;
        const Char* error;
    };
    const Case cases[] = {
        {"a deletion", u"DELETE FROM t0", u"no exception"},
        {"an insert that returns its row", u"INSERT INTO t0 VALUES (2, 'b') RETURNING id", u"no exception"},
        {"an insert the table refuses", u"INSERT INTO t0 VALUES (3, 'bad')", u"CHECK constraint failed: refused"},
    };
    for (const Case& c : cases)
        for (const bool byCommand : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byCommand ? ", run by a command" : ", run by a dataset"));
            InChild([&] {
                TSQLiteFileConnections files;
                files.ConnectBoth(u"CREATE TABLE t0 (id INT, name TEXT CONSTRAINT refused CHECK (name <> 'bad'))");
                std::unique_ptr<TSQLiteDADataSet> ds;
                std::unique_ptr<TCustomDASQL> command;
                int calls = 0;
                // The handler goes with what it frees: it reads nothing after that.
                const auto free = [&](core::Object*, bool) {
                    ++calls;
                    if (ds)
                        ds.reset();
                    else
                        command.reset();
                };
                if (byCommand) {
                    command = files.connection.CreateSQL();
                    command->SQL().SetText(c.sql);
                    command->AfterExecute = free;
                } else {
                    ds = std::make_unique<TSQLiteDADataSet>();
                    ds->SetConnection(&files.connection);
                    ds->SQL().SetText(c.sql);
                    ds->AfterExecute = free;
                }
                EXPECT_EQ(ErrorOf<core::Exception>([&] {
                              if (byCommand)
                                  command->Execute();
                              else
                                  ds->Execute();
                          }),
                          c.error);
                EXPECT_EQ(calls, 1);
            });
        }
}

} // namespace
