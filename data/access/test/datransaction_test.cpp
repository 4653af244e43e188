// The transaction component against the scripted provider (whose call log is the oracle) and the
// SQLite provider (outcomes read back from the file through a second connection); the data source.
#include "data/access/components/datransaction.h"
#include "data/access/components/dametadata.h"
#include "data/access/test/scriptedconnection.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/test/arraydataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace data;
using namespace data::testing;

namespace {

// Gives the tests one connected scripted connection and one transaction bound to it. A test drives
// the transaction and then compares the server's call log with an exact list, so an extra, absent
// or reordered call fails it.
class ScriptedTransaction : public ScriptedConnectionTest {
protected:
    void SetUp() override
    {
        connection.Connect();
        transaction.SetDefaultConnection(&connection);
        // Cleared last, so that what connecting and binding wrote does not appear in the exact log
        // comparisons.
        connection.Server().ClearLog();
    }

    TScriptedDATransaction transaction;
};

} // namespace

// Each refused call here is checked twice: by its error text, and by the single log comparison,
// which shows that it sent nothing to the server.
TEST_F(ScriptedTransaction, StartCommitRollbackAndTheirErrors)
{
    int started = 0, committed = 0, rolledBack = 0;
    transaction.OnStart = [&](core::Object*) { ++started; };
    transaction.OnCommit = [&](core::Object*) { ++committed; };
    transaction.OnRollback = [&](core::Object*) { ++rolledBack; };

    transaction.StartTransaction();
    EXPECT_TRUE(transaction.Active());
    EXPECT_TRUE(transaction.ExplicitlyStarted());
    EXPECT_EQ(transaction.TrStartCount(), 1);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction.StartTransaction(); }),
              u"Can't perform operation on active transaction");
    transaction.Commit();
    EXPECT_FALSE(transaction.Active());
    EXPECT_FALSE(transaction.Prepared());
    EXPECT_EQ(transaction.TrStartCount(), 0);
    // The retaining forms need a running transaction as well; the commit above has just ended it.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction.CommitRetaining(); }),
              u"Can't perform operation on inactive transaction");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction.RollbackRetaining(); }),
              u"Can't perform operation on inactive transaction");
    transaction.StartTransaction();
    transaction.Rollback();
    EXPECT_EQ(TakeLog(), (Log{u"conn start", u"conn commit", u"conn start", u"conn rollback"}));
    // StartTransaction was called three times up to here, but the refused one fired no OnStart:
    // two starts, one commit, one rollback.
    EXPECT_EQ(started, 2);
    EXPECT_EQ(committed, 1);
    EXPECT_EQ(rolledBack, 1);

    // Disconnecting comes after the log is taken. The start that follows fails on the member
    // connection's state, not on the transaction's own.
    connection.Disconnect();
    EXPECT_EQ(ErrorOf<core::Exception>([&] { transaction.StartTransaction(); }),
              u"One of the connections in the transaction is not active");
}

// A refused commit and a refused rollback end differently: after the commit the transaction is
// still active and prepared, so the caller can roll back; after the rollback it is neither.
TEST_F(ScriptedTransaction, AFailedCommitKeepsAnOpenTransactionForTheRollback)
{
    transaction.StartTransaction();
    // Makes the next server call fail. It is armed after the start, because armed earlier it would
    // hit the start and not the commit.
    connection.Server().FailCall(1, sfKeyViolation);
    EXPECT_EQ(ErrorOf<EDAError>([&] { transaction.Commit(); }), u"Key violation");
    EXPECT_TRUE(transaction.Active());
    EXPECT_TRUE(transaction.Prepared());
    transaction.Rollback();
    EXPECT_FALSE(transaction.Active());
    EXPECT_FALSE(transaction.Prepared());

    // A rollback the server refuses still ends the provider transaction: unprepared all the same.
    transaction.StartTransaction();
    connection.Server().FailCall(1, sfKeyViolation);
    EXPECT_EQ(ErrorOf<EDAError>([&] { transaction.Rollback(); }), u"Key violation");
    EXPECT_FALSE(transaction.Active());
    EXPECT_FALSE(transaction.Prepared());
}

// Gains and releases are counted: the first gain starts the transaction, and what the last release
// does depends on disconnected mode and on statements left uncommitted.
TEST_F(ScriptedTransaction, GainReleaseAndAutoCommitFollowTheUseCounter)
{
    struct Case {
        const char* name;
        bool disconnectedMode;
        bool statementLeft;  // one statement not committed automatically
        Log log;
        bool activeAfter;
    };
    const Case cases[] = {
        {"kept open without disconnected mode", false, false, {u"conn start"}, true},
        {"closed by the last release in disconnected mode", true, false, {u"conn start", u"conn rollback"}, false},
        {"kept for an uncommitted statement", true, true, {u"conn start"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own connection, with the mode set before connecting, and its own
        // transaction, so no counter or log carries over.
        TScriptedDAConnection other;
        other.SetLoginPrompt(false);
        other.Options().SetDisconnectedMode(c.disconnectedMode);
        other.Connect();
        // Declared after the connection, hence destroyed before it.
        TScriptedDATransaction counted;
        counted.SetDefaultConnection(&other);
        other.Server().ClearLog();

        counted.GainTransaction();
        counted.GainTransaction();
        EXPECT_TRUE(counted.Active());
        // A transaction started by a gain counts as implicit, although it is just as active as one
        // started by StartTransaction.
        EXPECT_FALSE(counted.ExplicitlyStarted());
        // Two gains raise the counter to 2 but the expected logs hold one start: the second gain
        // only counts.
        EXPECT_EQ(counted.TrStartCount(), 2);
        // Passing false records a statement as not committed. That alone keeps the third case open
        // after the last release, where the second case rolls back.
        if (c.statementLeft)
            counted.AutoCommitTransaction(false);
        counted.ReleaseTransaction();
        // The first release only lowers the counter from 2 to 1; the decision to close falls at
        // the second.
        EXPECT_EQ(counted.TrStartCount(), 1);
        counted.ReleaseTransaction();
        EXPECT_EQ(Calls(other.Server().Log()), c.log);
        EXPECT_EQ(counted.Active(), c.activeAfter);
        // Two of the three cases leave the transaction open, so it is ended here and not by its
        // destructor.
        if (counted.Active())
            counted.Rollback();
    }
}

// With the counter at 2, an automatic commit is a retaining one and the transaction stays active.
// After a release brings the counter to 1, the same call commits for real and ends it.
TEST_F(ScriptedTransaction, AutoCommitCommitsRetainingAboveOneAndEndsAtOne)
{
    transaction.GainTransaction();
    transaction.GainTransaction();
    // Nothing is sent for this call; it only raises the count of uncommitted statements to 1,
    // which the retaining commit then sets back to 0.
    transaction.AutoCommitTransaction(false);
    EXPECT_EQ(transaction.UnCommitedStatementCount(), 1);
    transaction.AutoCommitTransaction(true);
    EXPECT_EQ(transaction.UnCommitedStatementCount(), 0);
    EXPECT_TRUE(transaction.Active());
    transaction.ReleaseTransaction();
    transaction.AutoCommitTransaction(true);
    EXPECT_FALSE(transaction.Active());
    EXPECT_EQ(TakeLog(), (Log{u"conn start", u"conn commit retaining", u"conn commit"}));

    // An explicit transaction of this provider is left to its caller.
    transaction.StartTransaction();
    transaction.AutoCommitTransaction(true);
    EXPECT_TRUE(transaction.Active());
    // Although the call asked for a commit, the statement is only counted as uncommitted: 0
    // before, 1 after, with the transaction still running.
    EXPECT_EQ(transaction.UnCommitedStatementCount(), 1);
    transaction.Rollback();
}

TEST_F(ScriptedTransaction, StepsReachTheMonitorAsATransaction)
{
    TTestSQLMonitor monitor;
    monitor.SetOptions(0);
    monitor.SetActive(true);
    std::vector<TDATraceFlag> flags;
    monitor.OnSQL = [&](core::Object*, const core::String&, TDATraceFlag flag) { flags.push_back(flag); };
    EXPECT_EQ(monitor.GetObjectType(&transaction), 2);
    transaction.StartTransaction();
    transaction.Commit();
    // At least two, one for the start and one for the commit; a lower bound leaves room for
    // further events with the same flag.
    EXPECT_GE(std::count(flags.begin(), flags.end(), tfTransact), 2);
}

// Every step sends exactly one server call, in the order written, and the savepoint's name is
// passed on unchanged.
TEST_F(ScriptedTransaction, SavepointsPrepareWithoutStarting)
{
    transaction.StartTransaction();
    transaction.Savepoint(u"a");
    transaction.RollbackToSavepoint(u"a");
    transaction.ReleaseSavepoint(u"a");
    // Both retaining calls leave the transaction active. If either ended it, the next step would
    // be refused as an operation on an inactive transaction.
    transaction.CommitRetaining();
    transaction.RollbackRetaining();
    transaction.Commit();
    EXPECT_EQ(TakeLog(), (Log{u"conn start", u"conn savepoint a", u"conn rollback to savepoint a",
                              u"conn release savepoint a", u"conn commit retaining", u"conn rollback retaining",
                              u"conn commit"}));
}

TEST_F(ScriptedTransaction, MembershipEdges)
{
    TScriptedDAConnection second;
    second.SetLoginPrompt(false);
    second.Connect();

    // Adding a member to an active native transaction ends it by the default close action.
    transaction.StartTransaction();
    // The result is the member's position: the default connection is at 0 and the new one at 1.
    // Adding it again returns 1 too, while the count stays at 2.
    EXPECT_EQ(transaction.DoAddConnection(&second), 1);
    EXPECT_FALSE(transaction.Active());
    EXPECT_EQ(TakeLog(), (Log{u"conn start", u"conn rollback"}));
    // A member already there keeps one entry.
    EXPECT_EQ(transaction.DoAddConnection(&second), 1);
    EXPECT_EQ(transaction.ConnectionsCount(), 2);
    // The default connection is preferred; once it is removed the remaining member is used, and
    // with no members the result is null.
    EXPECT_EQ(transaction.UsedConnection(), &connection);

    // Removing the default connection clears it on both sides.
    const int before = connection.TransactionCount();
    // Taken as a difference, since the connection also counts its internal transaction, which is
    // not removed here.
    transaction.SetDefaultConnection(nullptr);
    EXPECT_EQ(transaction.DefaultConnection(), nullptr);
    EXPECT_EQ(transaction.ConnectionsCount(), 1);
    EXPECT_EQ(connection.TransactionCount(), before - 1);
    EXPECT_EQ(transaction.UsedConnection(), &second);
    transaction.DoRemoveConnection(&second);
    EXPECT_EQ(transaction.UsedConnection(), nullptr);
}

// Freeing an active transaction ends it by its default close action, and a server error on the way
// must not leave the destructor.
TEST_F(ScriptedTransaction, FreeingAnActiveTransactionClosesItAndSwallowsErrors)
{
    for (TCRTransactionAction action : {taCommit, taRollback}) {
        // Held by pointer so that the test chooses the moment of destruction.
        auto owned = std::make_unique<TScriptedDATransaction>();
        owned->SetDefaultConnection(&connection);
        owned->SetDefaultCloseAction(action);
        owned->StartTransaction();
        connection.Server().ClearLog();
        // Only one call fails. For taCommit that is the commit, and the rollback after it is a
        // second call; for taRollback the rollback itself fails and nothing follows.
        connection.Server().FailCall(1, sfKeyViolation);
        EXPECT_NO_THROW(owned.reset());
        // A commit the server refused leaves its transaction open there: rolled back.
        EXPECT_EQ(TakeLog(), action == taCommit ? (Log{u"conn commit", u"conn rollback"}) : (Log{u"conn rollback"}));
    }
    // Checked after both rounds: a freed transaction that stayed registered would have raised the
    // count above 2.
    EXPECT_EQ(connection.TransactionCount(), 2);  // the internal one and the fixture's
}

TEST_F(ScriptedTransaction, AFatalErrorClosesTheTransactionAfterOnError)
{
    int errors = 0;
    transaction.OnError = [&](core::Object*, const EDAError&, bool&) { ++errors; };
    transaction.StartTransaction();
    bool fail = true;
    // Raises the error at the provider's transaction directly, without a server call. The handler
    // runs once and leaves the flag as it is, and the component is inactive afterwards.
    transaction.ITransaction()->OnError(EScriptedError(sfFatal), fail);
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(transaction.Active());
}

// Two gains make a use count of 2. On a loss the count drops to 0 and the 2 is kept in
// FailOverSatus; the restore starts the transaction again and puts the 2 back, so that both users
// can still release. A transaction that is not restorable keeps 0, and its restore does nothing.
TEST(DATransaction, RestoreAfterFailoverGivesTheUseCountBack)
{
    for (bool restorable : {true, false}) {
        SCOPED_TRACE(restorable ? "restorable" : "not restorable");
        TScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        std::unique_ptr<TScriptedDATransaction> transaction =
            restorable ? std::make_unique<TRestorableScriptedDATransaction>() : std::make_unique<TScriptedDATransaction>();
        transaction->SetDefaultConnection(&connection);
        transaction->GainTransaction();
        transaction->GainTransaction();

        // Stands in for a lost connection: only the transaction is told of it, so the restore
        // below needs no reconnect.
        transaction->CloseOnConnectionLost();
        EXPECT_FALSE(transaction->Active());
        EXPECT_EQ(transaction->TrStartCount(), 0);
        EXPECT_EQ(transaction->FailOverSatus(), restorable ? 2 : 0);
        transaction->RestoreAfterFailover();
        EXPECT_EQ(transaction->Active(), restorable);
        EXPECT_EQ(transaction->TrStartCount(), restorable ? 2 : 0);
    }
}

// A statement that ran in the start makes it no longer restorable: the connection allows no
// failover, and a loss leaves nothing to start again.
TEST(DATransaction, AStartAStatementRanInIsNotRestoredAfterFailover)
{
    TScriptedDAConnection connection;
    connection.SetLoginPrompt(false);
    connection.Connect();
    TRestorableScriptedDATransaction transaction;
    transaction.SetDefaultConnection(&connection);
    transaction.StartTransaction();
    EXPECT_TRUE(connection.IsFailOverAllowed());
    // Stands in for a statement that ran: counting it as uncommitted is enough to forbid the
    // failover, since its work would be missing from a newly started transaction.
    transaction.AutoCommitTransaction(false);
    EXPECT_FALSE(connection.IsFailOverAllowed());

    transaction.CloseOnConnectionLost();
    EXPECT_EQ(transaction.FailOverSatus(), 0);
    transaction.RestoreAfterFailover();
    EXPECT_FALSE(transaction.Active());
    // With the transaction closed, its uncommitted statement no longer blocks a failover of the
    // connection.
    EXPECT_TRUE(connection.IsFailOverAllowed());
}

// ---- the components that run in the transaction ----------------------------------------------

namespace {

// Datasets "SELECT ID FROM T" of five rows fetched FetchRows at a time, one running in the
// transaction and one outside it, and a metadata component and a command running in it.
struct TransactionUsers {
    // FetchRows decides the state after opening: 25 reads the five rows at once, while 2 leaves
    // three rows still to fetch.
    TransactionUsers(TScriptedDAConnection& Connection, TDATransaction& Transaction, int FetchRows)
    {
        for (TScriptedDADataSet* dataSet : {&inside, &outside}) {
            dataSet->SetConnection(&Connection);
            dataSet->SQL().SetText(u"SELECT ID FROM T");
            dataSet->SetFetchRows(FetchRows);
            dataSet->Script().Columns = {{u"ID", dtInt32}};
            dataSet->Script().Rows = {{1}, {2}, {3}, {4}, {5}};
        }
        // Only this dataset is given the transaction; the other names none and so stays outside
        // it.
        inside.SetTransaction(&Transaction);
        metaData.SetConnection(&Connection);
        metaData.SetMetaDataKind(u"Tables");
        metaData.SetTransaction(&Transaction);
        command.SetConnection(&Connection);
        command.SetTransaction(&Transaction);
        command.SQL().SetText(u"UPDATE T SET ID = 1");
    }

    // Starts the transaction, opens and prepares; the datasets' command logs start empty.
    void Start(TDATransaction& Transaction)
    {
        Transaction.StartTransaction();
        inside.Open();
        outside.Open();
        metaData.Open();
        command.Prepare();
        // Cleared after the opens, so that the logs hold just what the end of the transaction
        // causes.
        inside.ICommand().Log.clear();
        outside.ICommand().Log.clear();
    }

    TScriptedDADataSet inside, outside;
    TDAMetaData metaData;
    TScriptedDASQL command;
};

} // namespace

TEST_F(ScriptedTransaction, FreeingTheTransactionClearsItFromWhatNamesIt)
{
    // A provider's dataset class hears of it through its setter.
    struct TRecordingDataSet : TScriptedDADataSet {
        int Cleared = 0;
        void SetTransaction(TDATransaction* Value) override
        {
            // Counts null assignments only: naming the transaction adds 0, being cleared adds 1.
            Cleared += Value == nullptr;
            TScriptedDADataSet::SetTransaction(Value);
        }
    };
    auto owned = std::make_unique<TScriptedDATransaction>();
    owned->SetDefaultConnection(&connection);
    TRecordingDataSet dataSet;
    dataSet.SetConnection(&connection);
    dataSet.SetTransaction(owned.get());
    TDAMetaData metaData;
    metaData.SetConnection(&connection);
    metaData.SetTransaction(owned.get());
    TScriptedDASQL command;
    command.SetConnection(&connection);
    command.SetTransaction(owned.get());
    // The three components outlive the transaction; a pointer left in one of them would now point
    // to freed memory.
    owned.reset();
    // Exactly one call of the setter: the dataset is neither skipped nor told twice.
    EXPECT_EQ(dataSet.Cleared, 1);
    EXPECT_EQ(dataSet.Transaction(), nullptr);
    EXPECT_EQ(metaData.Transaction(), nullptr);
    EXPECT_EQ(command.GetTransaction(), nullptr);
}

// The end of the transaction disconnects what runs in it: datasets and metadata components close,
// or in disconnected mode keep their records and let go of their cursors; commands unprepare. What
// runs in another transaction stays as it was.
TEST(DATransaction, ItsEndDisconnectsTheComponentsThatRunInIt)
{
    for (bool disconnectedMode : {false, true}) {
        SCOPED_TRACE(disconnectedMode ? "disconnected mode" : "connected");
        TScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Options().SetDisconnectedMode(disconnectedMode);
        connection.Connect();
        TScriptedDATransaction transaction;
        transaction.SetDefaultConnection(&connection);
        TransactionUsers users(connection, transaction, 25);
        users.Start(transaction);
        transaction.Commit();

        EXPECT_EQ(users.inside.Active(), disconnectedMode);
        EXPECT_EQ(users.metaData.Active(), disconnectedMode);
        EXPECT_FALSE(users.command.Prepared());
        // Only here is the dataset still open, so only here are there records to count: the five
        // read at the open.
        if (disconnectedMode) {
            EXPECT_EQ(users.inside.RecordCount(), 5);
            EXPECT_EQ(users.inside.ICommand().Log, (Log{u"unprepare"}));
        }
        EXPECT_TRUE(users.outside.Active());
        EXPECT_EQ(users.outside.ICommand().Log, (Log{}));
    }
}

// A lost connection takes the cursors of the datasets in the transaction (their records stay) and
// the commands' prepared statements; a dataset in another transaction is left alone.
TEST_F(ScriptedTransaction, ALostConnectionDisconnectsTheRecordSetsThatRunInIt)
{
    // Two of the five rows are read by the open, so the loss comes in the middle of the fetch.
    TransactionUsers users(connection, transaction, 2);
    users.Start(transaction);
    transaction.CloseOnConnectionLost();
    EXPECT_FALSE(transaction.Active());
    EXPECT_TRUE(users.inside.Active());
    // The two records already read are kept, and the three not yet fetched are not read on the
    // way.
    EXPECT_EQ(users.inside.RecordCount(), 2);
    EXPECT_EQ(users.inside.ICommand().Log, (Log{u"unprepare"}));
    EXPECT_FALSE(users.command.Prepared());
    EXPECT_EQ(users.outside.ICommand().Log, (Log{}));
}

TEST(DATransaction, TheBaseLeavesItsClassesToAProvider)
{
    TDATransaction base;
    // Position 0 means that the message begins with this text. Were nothing thrown, the helper's
    // "no exception" would not contain it and the check would fail.
    EXPECT_EQ(ErrorOf<core::EAssertionFailed>([&] { base.GetITransactionClass(); }).find(u"Must be overrided"), 0u);
    EXPECT_EQ(ErrorOf<core::EAssertionFailed>([&] { base.SQLMonitorClass(); }).find(u"Must be overrided"), 0u);
    // For this type the base supplies a class itself, so no provider is needed.
    base.SetTransactionType(ttMTS);
    EXPECT_NE(base.GetITransactionClass(), nullptr);
}

// The writer changes the file inside the transaction and a second connection reads it, so a value
// shows up only once it is committed.
TEST(DATransaction, SQLiteCommitRollbackAndSavepointsReadBack)
{
    TSQLiteFileConnections db;
    db.ConnectBoth(u"CREATE TABLE t (v INTEGER)");
    TSQLiteDAConnection& writer = db.connection;
    // Gives the provider's own connection, so that the inserts run in the open transaction without
    // a dataset or command component.
    auto sqlite = [](TSQLiteDAConnection& c) { return dynamic_cast<TSQLiteConnection*>(c.GetIConnection()); };
    // With no rows group_concat gives null, which reads as an empty string: the expected result
    // before the first commit.
    auto committed = [&] { return core::VarToStr(db.FileValue(u"SELECT group_concat(v) FROM t")); };

    TSQLiteDATransaction transaction;
    transaction.SetDefaultConnection(&writer);
    transaction.StartTransaction();
    // One transaction at a time on this provider.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { writer.StartTransaction(); }),
              u"Multiple transactions are not supported by the database");
    sqlite(writer)->ExecSQL(u"INSERT INTO t VALUES (1)");
    transaction.Savepoint(u"s");
    sqlite(writer)->ExecSQL(u"INSERT INTO t VALUES (2)");
    // Takes back the insert of 2 but not that of 1, which ran before the savepoint. Hence the file
    // shows nothing before the commit and "1" after it.
    transaction.RollbackToSavepoint(u"s");
    transaction.ReleaseSavepoint(u"s");
    EXPECT_EQ(committed(), u"");
    transaction.Commit();
    EXPECT_EQ(committed(), u"1");

    transaction.StartTransaction();
    sqlite(writer)->ExecSQL(u"INSERT INTO t VALUES (3)");
    transaction.Rollback();
    EXPECT_EQ(committed(), u"1");
}

TEST(CRDataSource, AssignToAPlainSourceCopiesItsSettings)
{
    data::test::TArrayDataSet dataset;
    TCRDataSource source;
    source.SetDataSet(&dataset);
    source.SetAutoEdit(false);
    source.SetEnabled(false);
    TDataSource plain;
    plain.Assign(source);
    EXPECT_EQ(plain.DataSet(), &dataset);
    EXPECT_FALSE(plain.AutoEdit());
    EXPECT_FALSE(plain.Enabled());

    // A target of an unrelated class is refused with an exception, not quietly left unchanged.
    TDAParams other;
    EXPECT_THROW(other.Assign(source), core::Exception);
}
