// Applies in the caller's running transaction that lose the connection, where a handler of the apply
// wrote in that transaction by a component of its own: work that no cached change carries, which a
// retry that sends the changes again cannot make good.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

const Char* const TransactionLostText = u"The transaction was lost with the connection";
// An update the updater sends (the server logs its parameters as ?), and what a handler writes
// by itself.
const Char* const UpdaterUpdate = u"NAME = ?";
const Char* const AuditRow = u"INSERT INTO AUDIT VALUES (2)";
const Char* const OwnUpdate = u"UPDATE T SET NAME = 'own b1' WHERE ID = 1";

// The caller's transaction running, and in it the dataset over T holding (1, 'a1') and (2, 'a2'),
// both edited to 'bN' in its cache; failover on. The first update statement of record 2 that the
// updater runs loses the connection.
struct LosingRig : ConnectedRig {
    TUpdatingScriptedDataSet DataSet;
    bool Lost = false;

    LosingRig()
    {
        Transaction.StartTransaction();
        OpenAndEditBoth(Connection, Transaction, DataSet, u"b");
        DataSet.BeforeUpdateExecute = [this](TDataSet& Applied, TStatementTypes, TDAParams*) {
            if (Applied.FieldByName(u"ID")->AsInteger() == 2 && !std::exchange(Lost, true))
                Server->FailCall(1, sfFatal);
        };
        Connection.Options().SetLocalFailover(true);
    }

    String Apply(bool ConnectionApply)
    {
        Server->ClearLog();
        return ErrorOf<core::Exception>([&] {
            if (ConnectionApply)
                Connection.ApplyUpdates({&DataSet});
            else
                DataSet.ApplyUpdates();
        });
    }

    size_t Logged(const Char* What) const
    {
        return size_t(std::count_if(Server->Log().begin(), Server->Log().end(),
                                    [&](const String& entry) { return entry.find(What) != String::npos; }));
    }
    std::string Log() const { return core::ToUtf8(LogLine(*Server)); }
};

// How a handler of the apply writes in the caller's transaction.
enum Writer { wAfterPost, wUpdateRecord };

// AfterPost of the record the apply posts writes an audit row; OnUpdateRecord writes record 1's change
// itself and answers that it is applied (the updater sends record 2's).
void HookWriter(LosingRig& Rig, Writer Kind, Runner& Writes)
{
    if (Kind == wAfterPost) {
        EXPECT_TRUE(Rig.DataSet.Locate(u"ID", Variant(2), {}));
        Rig.DataSet.Edit();
        Rig.DataSet.FieldByName(u"NAME")->SetAsString(u"c2");
        Rig.DataSet.AfterPost = [&Writes](TDataSet&) { Writes.Execute(); };
    } else {
        Rig.DataSet.OnUpdateRecord = [&Writes](TDataSet& DataSet, TUpdateKind, int& Action) {
            if (DataSet.FieldByName(u"ID")->AsInteger() != 1) {
                Action = UpdateActionDefault;
                return;
            }
            Writes.Execute();
            Action = uaApplied;
        };
    }
}

} // namespace

// The handler's write went with the lost start. The connection's apply may fail over, but a retry
// that restarted the caller's transaction and sent the cached changes again would report success
// with the write gone: it fails instead, restarts nothing behind the caller's back and leaves the
// changes pending; restored, a later apply sends them all again. The dataset's own apply does not
// fail over here: it fails with the loss.
TEST(UncarriedWorkLost, AHandlersWriteInTheCallersLostStartFailsTheApply)
{
    const struct {
        const char* name;
        Writer writer;
        bool byCommand;
        const Char* sql;
    } writers[] = {{"AfterPost writes an audit row by a command", wAfterPost, true, AuditRow},
                   {"AfterPost writes an audit row by a dataset", wAfterPost, false, AuditRow},
                   {"OnUpdateRecord writes record 1 by a command", wUpdateRecord, true, OwnUpdate},
                   {"OnUpdateRecord writes record 1 by a dataset", wUpdateRecord, false, OwnUpdate}};
    for (const auto& w : writers) {
        for (const bool connectionApply : {true, false}) {
            SCOPED_TRACE(std::string(w.name) + (connectionApply ? ", connection apply" : ", dataset apply"));
            LosingRig rig;
            Runner writes(rig.Connection, rig.Transaction, w.byCommand, w.sql);
            HookWriter(rig, w.writer, writes);
            const String heard = rig.Apply(connectionApply);
            EXPECT_TRUE(rig.Lost);
            EXPECT_EQ(rig.Logged(w.sql), 1u) << rig.Log();
            EXPECT_TRUE(LoggedExactly(*rig.Server, u"conn disconnect")) << rig.Log();
            EXPECT_FALSE(rig.Transaction.Active()) << rig.Log();
            EXPECT_FALSE(LoggedExactly(*rig.Server, u"conn start")) << rig.Log();
            if (!connectionApply) {
                EXPECT_EQ(heard, u"Fatal error") << rig.Log();
                EXPECT_FALSE(LoggedExactly(*rig.Server, u"conn connect")) << rig.Log();
                continue;
            }
            EXPECT_EQ(heard, TransactionLostText) << rig.Log();
            EXPECT_TRUE(rig.DataSet.UpdatesPending()) << rig.Log();
            // Restarted behind the caller's back (told above): nothing of the road below is left.
            if (rig.Transaction.Active()) {
                rig.Transaction.Rollback();
                continue;
            }

            // A change its handler answered applied is pending again once restored, as after any
            // failed apply: the handler writes it again.
            rig.DataSet.RestoreUpdates();
            rig.Transaction.StartTransaction();
            EXPECT_EQ(rig.Apply(true), u"no exception") << rig.Log();
            EXPECT_FALSE(rig.DataSet.UpdatesPending()) << rig.Log();
            const bool handlerSendsRecord1 = w.writer == wUpdateRecord;
            EXPECT_EQ(rig.Logged(UpdaterUpdate), handlerSendsRecord1 ? 1u : 2u) << rig.Log();
            EXPECT_EQ(rig.Logged(w.sql), handlerSendsRecord1 ? 1u : 0u) << rig.Log();
            EXPECT_TRUE(LoggedExactly(*rig.Server, u"conn commit retaining")) << rig.Log();
            rig.DataSet.AfterPost = nullptr;
            rig.DataSet.OnUpdateRecord = nullptr;
            rig.Transaction.Rollback();
        }
    }
}

// A lost start that held only what the carriers took back (the apply's statements, a handler's
// change sent through the update object, the reads of the caller's datasets, a lock that read
// nothing) is made good by the connection's apply: it restarts the caller's transaction and sends
// every change again. So is one whose other work had ended before the loss, or went to a
// transaction of its own.
TEST(UncarriedWorkLost, ALostStartWithNoWorkOfItsOwnIsSentAgainWhole)
{
    enum Before {
        bNothing,
        bUpdateObject,
        bHandlerReads,
        bHandlerCommitsItsOwn,
        bWriteCommittedRetaining,
        bLockReadNothing
    };
    const struct {
        const char* name;
        Before before;
    } cases[] = {{"the apply's own statements and the caller's reads", bNothing},
                 {"OnUpdateRecord applies record 1 through the update object", bUpdateObject},
                 {"a handler's query in the caller's transaction", bHandlerReads},
                 {"a handler's write in a transaction of its own, committed", bHandlerCommitsItsOwn},
                 {"a command's write in the caller's transaction, committed retaining before the apply",
                  bWriteCommittedRetaining},
                 {"a pessimistic lock in the caller's transaction that read nothing", bLockReadNothing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LosingRig rig;
        TRestorableScriptedDATransaction own;
        own.SetDefaultConnection(&rig.Connection);
        Runner reads(rig.Connection, rig.Transaction, false, u"SELECT ID FROM AUDIT");
        reads.dataset->Script().Columns = {{u"ID", dtInt32}};
        Runner writesOwn(rig.Connection, own, true, AuditRow);
        Runner writes(rig.Connection, rig.Transaction, true, AuditRow);
        bool ran = c.before == bNothing;
        if (c.before == bHandlerReads || c.before == bHandlerCommitsItsOwn)
            rig.DataSet.AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
                if (std::exchange(ran, true))
                    return;
                if (c.before == bHandlerReads) {
                    reads.Execute();
                    reads.dataset->Close();
                } else {
                    writesOwn.Execute();
                }
            };
        if (c.before == bWriteCommittedRetaining) {
            writes.Execute();
            rig.Transaction.CommitRetaining();
            ran = true;
        }
        TCustomDAUpdateSQL update;
        if (c.before == bUpdateObject) {
            update.ModifySQL().SetText(u"UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID");
            rig.DataSet.SetUpdateObject(&update);
            rig.DataSet.OnUpdateRecord = [&](TDataSet& DataSet, TUpdateKind Kind, int& Action) {
                if (DataSet.FieldByName(u"ID")->AsInteger() != 1) {
                    Action = UpdateActionDefault;
                    return;
                }
                ran = true;
                update.Apply(Kind);
                Action = uaApplied;
            };
        }
        TUpdatingScriptedDataSet locking;
        if (c.before == bLockReadNothing) {
            OpenScriptedLocking(rig.Connection, rig.Transaction, locking);
            ASSERT_EQ(ErrorOf<core::Exception>([&] { locking.Lock(); }), u"no exception");
            ASSERT_EQ(rig.Transaction.UnCommitedStatementCount(), 0);
            ran = true;
        }
        const String heard = rig.Apply(true);
        rig.DataSet.AfterUpdateExecute = nullptr;
        rig.DataSet.OnUpdateRecord = nullptr;
        EXPECT_TRUE(ran);
        EXPECT_TRUE(rig.Lost);
        EXPECT_EQ(heard, u"no exception") << rig.Log();
        EXPECT_TRUE(LoggedExactly(*rig.Server, u"conn connect")) << rig.Log();
        EXPECT_TRUE(LoggedExactly(*rig.Server, u"conn start")) << rig.Log();
        // Record 1's and record 2's lost one before the loss, both again after it.
        EXPECT_EQ(rig.Logged(UpdaterUpdate), 4u) << rig.Log();
        EXPECT_FALSE(rig.DataSet.UpdatesPending()) << rig.Log();
        EXPECT_TRUE(rig.Transaction.Active()) << rig.Log();
        EXPECT_FALSE(own.Active()) << rig.Log();
        if (rig.Transaction.Active())
            rig.Transaction.Rollback();
    }
}

// The caller locks a row pessimistically in its transaction before the apply, and the lock's statement
// reads it: the transaction holds the lock alone. The apply's loss takes it unseen, so the apply fails
// and does not begin the transaction again as if nothing had gone.
TEST(UncarriedWorkLost, ACallersLockThatReadARowFailsTheConnectionApplyOnALoss)
{
    LosingRig rig;
    TUpdatingScriptedDataSet locking;
    SetUpScriptedDataSet(rig.Connection, rig.Transaction, locking, 0);
    locking.Script().Rows = {{Variant(1), Variant(u"a1")}};
    locking.SetLockMode(lmPessimistic);
    locking.SQLLock().SetText(u"SELECT ID, NAME FROM T WHERE ID = :OLD_ID FOR UPDATE");
    locking.Open();
    locking.CheckDataSetService();
    auto& updater = dynamic_cast<TDADataSetUpdater&>(*locking.DataSetService()->Updater());
    updater.PrepareUpdateComponent(stLock);
    auto& lockQuery = dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(stLock));
    lockQuery.Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
    lockQuery.Script().Rows = {{Variant(1), Variant(u"a1")}};
    lockQuery.Script().RowsProcessed = 1;
    ASSERT_EQ(ErrorOf<core::Exception>([&] { locking.Lock(); }), u"no exception");
    // The lock's statement ran and handed the row back.
    EXPECT_GE(rig.Logged(u"FOR UPDATE"), 1u) << rig.Log();
    EXPECT_EQ(locking.RowsAffected(), 1);
    rig.Server->ClearLog();
    const String heard = ErrorOf<core::Exception>([&] { rig.Connection.ApplyUpdates({&rig.DataSet}); });
    EXPECT_TRUE(rig.Lost);
    EXPECT_EQ(heard, String(TransactionLostText)) << rig.Log();
    EXPECT_FALSE(LoggedExactly(*rig.Server, u"conn start")) << rig.Log();
    if (rig.Transaction.Active())
        rig.Transaction.Rollback();
}

// A text a dataset executes for its rows in the caller's running transaction counts there when it
// writes, as a command's statement does: a later statement's loss then does not restart the start
// behind the caller's back with the write gone. Neither a read nor a lock counts, whatever comments,
// strings, names and brackets the text holds; the loss restarts the start and runs the later
// statement again. A lock only marks the start as holding work of its own, which a connection's apply
// heeds (below). What the text does not show to be a read counts as a write: a procedure call (the
// dataset's own too), a function no built-in, a text the lexer cannot read.
TEST(UncarriedWorkLost, AStatementExecutedForItsRowsCountsInItsTransactionWhenItWrites)
{
    const struct {
        const Char* sql;
        bool writes;
        bool locks = false;  // marks the start's own work without counting
        bool proc = false;   // sql names the dataset's stored procedure
    } cases[] = {{u"SELECT ID FROM AUDIT", false},
                 {u" /* UPDATE */ (select 1) UNION (SELECT 2) -- DELETE", false},
                 {u"SELECT 'FOR UPDATE', \"a;UPDATE\" FROM T; PRAGMA table_info(T)", false},
                 {u"WITH R AS (SELECT ID FROM T) SELECT ID FROM R", false},
                 {u"WITH R AS (SELECT CONCAT(INSERT(NAME, 1, 0, '#'), ID) AS ID FROM T) SELECT ID FROM R", false},
                 {u"SELECT ID FROM T WHERE LOCK IN (1, 2)", false},
                 {u"SELECT ID FROM LOCKS", false},
                 {u"SELECT T.ID FROM T INNER MERGE JOIN U ON U.ID = T.ID", false},
                 {u"SELECT T.DELETE, [Update] FROM T WHERE KIND = :Replace", false},
                 {u"SELECT ID FROM T WHERE ID = 1 WITH RS USE AND KEEP UPDATE LOCKS", false, true},
                 {u"SELECT ID FROM T WITH (TABLOCKX)", false, true},
                 {u"EXPLAIN DELETE FROM T", false},
                 {u"EXPLAIN (ANALYZE FALSE, FORMAT JSON) DELETE FROM T", false},
                 {u"CALL REPORT(1)", true},
                 {u"EXEC dbo.AddOrder 1", true},
                 {u"execute AddOrder @Customer = 1", true},
                 {u"ADD_ORDER", true, false, true},
                 {u"SELECT * FROM add_order(1)", true},
                 {u"SELECT add_order(1) AS ID", true},
                 {u"SELECT COUNT(*) AS N FROM T WHERE ID = dbo.next_id(1)", true},
                 {u"SELECT ID INTO T2 FROM T", true},
                 {u"SELECT ID\vFROM T", false},  // read as a blank
                 {u"SELECT ID FROM T\f", false},
                 {u"SELECT ID\u001dFROM T", true},  // the lexer refuses it: unread, work
                 {u"SELECT COUNT(*), MAX(ID) FROM T WHERE ID IN (1, 2) AND EXISTS (SELECT 1)", false},
                 {u"SELECT CAST(ID AS VARCHAR(10)), COALESCE(NAME, 'x') FROM T", false},
                 {u"PRAGMA table_info(T)", false},
                 {u"SELECT ID FROM T WHERE ID = 1 FOR UPDATE", false, true},
                 {u"WITH R AS (SELECT ID FROM T) SELECT ID FROM R FOR NO KEY UPDATE", false, true},
                 {u"SELECT ID FROM T WITH (UPDLOCK, ROWLOCK) WHERE ID = 1", false, true},
                 {u"UPDATE T SET NAME = 'r' WHERE ID = 1 RETURNING ID", true},
                 {u"insert into T values (3, 'c') returning ID", true},
                 {u"WITH N AS (DELETE FROM T RETURNING ID) SELECT ID FROM N", true},
                 {u"WITH N AS (SELECT 1) UPDATE T SET NAME = 'r' RETURNING ID", true},
                 {u"SELECT ID FROM FINAL TABLE (INSERT INTO T (NAME) VALUES ('c'))", true},
                 {u"SELECT 1; DELETE FROM T RETURNING ID", true},
                 {u"SET NOCOUNT ON\nINSERT INTO T (NAME) OUTPUT INSERTED.ID VALUES ('c')", true},
                 {u"EXPLAIN ANALYZE VERBOSE DELETE FROM T RETURNING ID", true},
                 {u"EXPLAIN (ANALYZE, BUFFERS) DELETE FROM T RETURNING ID", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.sql));
        for (const bool open : {false, true}) {
            SCOPED_TRACE(open ? "Open" : "Execute");
            ConnectedRig rig;
            rig.Connection.Options().SetLocalFailover(true);
            rig.Transaction.StartTransaction();
            Runner statement(rig.Connection, rig.Transaction, false, u"");
            // A control character stops the parameters' scan, which reads with the same lexer: with
            // the scan locked (as for an updater's statements) the text is sent as it is.
            if (std::any_of(c.sql, c.sql + std::char_traits<Char>::length(c.sql),
                            [](Char ch) { return ch < 0x20 && ch != u'\t' && ch != u'\r' && ch != u'\n'; }))
                statement.dataset->Command()->SetLockScanParams(true);
            statement.dataset->SQL().SetText(c.sql);
            if (c.proc)
                statement.dataset->CreateProcCall(c.sql, false, true);
            statement.dataset->Script().Columns = {{u"ID", dtInt32}};
            statement.dataset->Script().Rows = {{Variant(1)}};
            rig.Server->ClearLog();
            if (open)
                statement.dataset->Open();
            else
                statement.Execute();
            EXPECT_EQ(statement.dataset->RecordCount(), 1);
            // Run once: an Execute that learns by running it that the text gives rows opens them.
            EXPECT_EQ(std::count_if(rig.Server->Log().begin(), rig.Server->Log().end(),
                                    [](const String& entry) { return entry.rfind(u"conn execute ", 0) == 0; }),
                      1)
                << core::ToUtf8(LogLine(*rig.Server));
            statement.dataset->Close();
            EXPECT_EQ(rig.Transaction.UnCommitedStatementCount() > 0, c.writes);
            EXPECT_EQ(rig.Transaction.HoldsUncarriedWork(), c.writes || c.locks);

            Runner later(rig.Connection, rig.Transaction, false, u"SELECT ID FROM T");
            later.dataset->Script().Columns = {{u"ID", dtInt32}};
            rig.Server->ClearLog();
            rig.Server->FailCall(1, sfFatal);
            const String heard = ErrorOf<core::Exception>([&] { later.dataset->Open(); });
            EXPECT_EQ(heard, c.writes ? u"Fatal error" : u"no exception") << core::ToUtf8(LogLine(*rig.Server));
            EXPECT_EQ(LoggedExactly(*rig.Server, u"conn start"), !c.writes) << core::ToUtf8(LogLine(*rig.Server));
            EXPECT_EQ(rig.Transaction.Active(), !c.writes);
            if (rig.Transaction.Active())
                rig.Transaction.Rollback();
        }
    }
}

// A server without multiple transactions in disconnected mode, auto-commit off: a write opens a
// transaction on the server. Run by a command or by a dataset that hands back rows, the connection
// takes that transaction as its own, and the use's end keeps the server connection and the write.
TEST(UncarriedWorkLost, AWriteThatOpenedTheServersTransactionIsKeptInDisconnectedMode)
{
    for (const bool byDataSet : {false, true}) {
        SCOPED_TRACE(byDataSet ? "a dataset's UPDATE ... RETURNING" : "a command's UPDATE");
        TImplicitScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Options().SetDisconnectedMode(true);
        connection.SetAutoCommit(false);
        TScriptedDADataSet dataSet;
        std::unique_ptr<TCustomDASQL> command;
        if (byDataSet) {
            dataSet.SetConnection(&connection);
            dataSet.SetAutoCommit(false);
            dataSet.SQL().SetText(u"UPDATE W SET A = 1 RETURNING A");
            dataSet.Script().Columns = {{u"A", dtInt32}};
            dataSet.Script().Rows = {{Variant(1)}};
            dataSet.SetFetchAll(true);
            dataSet.Open();
            dataSet.Close();
        } else {
            command = connection.CreateSQL();
            command->SQL().SetText(u"UPDATE W SET A = 1");
            command->SetAutoCommit(false);
            command->Execute();
        }
        const std::string log = core::ToUtf8(LogLine(connection.Server()));
        auto* provider = dynamic_cast<TScriptedConnection*>(connection.GetIConnection());
        EXPECT_TRUE(provider && provider->HasUncommittedWork()) << log;
        EXPECT_TRUE(connection.InTransaction()) << log;
        EXPECT_FALSE(LoggedExactly(connection.Server(), u"conn disconnect")) << log;
        if (connection.InTransaction())
            connection.Rollback();
    }
}

// A cached dataset under auto-commit reads in the transaction its Open began, by a plain query, one
// that locks what it reads, or one that reads through WITH; its own apply fails after sending record
// 1's change. None of these is another writer's work that the apply must leave alone: the failed apply
// takes back what it sent (rollback retaining), the changes can be cancelled, and a later commit of
// that transaction writes nothing of them.
TEST(UncarriedWorkLost, AFailedApplyTakesBackWhatItSentInOpensTransactionWhateverItsQueryReads)
{
    for (const Char* sql : {u"SELECT ID, NAME FROM T", u"SELECT ID, NAME FROM T FOR UPDATE",
                            u"WITH R AS (SELECT ID, NAME FROM T) SELECT ID, NAME FROM R FOR NO KEY UPDATE"}) {
        SCOPED_TRACE(core::ToUtf8(sql));
        ConnectedRig rig;
        TUpdatingScriptedDataSet dataSet;
        OpenAndEditBoth(rig.Connection, rig.Transaction, dataSet, u"b", sql);
        ASSERT_TRUE(rig.Transaction.Active());
        bool failed = false;
        dataSet.BeforeUpdateExecute = [&](TDataSet& Applied, TStatementTypes, TDAParams*) {
            if (Applied.FieldByName(u"ID")->AsInteger() == 2 && !std::exchange(failed, true))
                rig.Server->FailCall(1, sfKeyViolation);
        };
        rig.Server->ClearLog();
        EXPECT_EQ(ErrorOf<core::Exception>([&] { dataSet.ApplyUpdates(); }), u"Key violation");
        dataSet.BeforeUpdateExecute = nullptr;
        EXPECT_TRUE(LoggedExactly(*rig.Server, u"conn rollback retaining")) << core::ToUtf8(LogLine(*rig.Server));
        EXPECT_EQ(ErrorOf<core::Exception>([&] { dataSet.CancelUpdates(); }), u"no exception");
        EXPECT_FALSE(dataSet.UpdatesPending());
        EXPECT_EQ(rig.Transaction.UnCommitedStatementCount(), 0);
        rig.Transaction.Rollback();
    }
}

// A write that hands back rows or a lock that reads its rows, run by a dataset in the caller's
// transaction, went with the lost start: the connection's apply never restarts the transaction and
// reports success with the write or the lock gone. A write run before the apply counts there, as a
// command's does, and the apply does not fail over; a lock before it, or a write by a handler of the
// apply, fails the retry and leaves the changes pending, as after a pessimistic lock.
TEST(UncarriedWorkLost, AWriteOrLockThatReturnsRowsInTheCallersLostStartFailsTheApply)
{
    enum When { wExecuteBefore, wOpenBefore, wAfterPost };
    const Char* const write = u"UPDATE AUDIT SET N = N + 1 RETURNING N";
    const Char* const lock = u"SELECT N FROM AUDIT FOR UPDATE";
    const struct {
        const char* name;
        When when;
        const Char* sql;
        const Char* heard;
    } cases[] = {{"a write executed before the apply", wExecuteBefore, write, u"Fatal error"},
                 {"a write opened before the apply", wOpenBefore, write, u"Fatal error"},
                 {"a write executed by AfterPost in the apply", wAfterPost, write, TransactionLostText},
                 {"a lock opened before the apply", wOpenBefore, lock, TransactionLostText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LosingRig rig;
        Runner writes(rig.Connection, rig.Transaction, false, c.sql);
        writes.dataset->Script().Columns = {{u"N", dtInt32}};
        writes.dataset->Script().Rows = {{Variant(7)}};
        const auto run = [&] {
            if (c.when == wOpenBefore)
                writes.dataset->Open();
            else
                writes.Execute();
            writes.dataset->Close();
        };
        if (c.when == wAfterPost) {
            EXPECT_TRUE(rig.DataSet.Locate(u"ID", Variant(2), {}));
            rig.DataSet.Edit();
            rig.DataSet.FieldByName(u"NAME")->SetAsString(u"c2");
            rig.DataSet.AfterPost = [&](TDataSet&) { run(); };
        } else {
            run();
        }
        const String heard = rig.Apply(true);
        rig.DataSet.AfterPost = nullptr;
        EXPECT_TRUE(rig.Lost);
        EXPECT_EQ(heard, c.heard) << rig.Log();
        EXPECT_FALSE(LoggedExactly(*rig.Server, u"conn start")) << rig.Log();
        EXPECT_FALSE(rig.Transaction.Active()) << rig.Log();
        // Failing over, the apply keeps the changes; without failover the loss closes the datasets.
        if (c.heard == TransactionLostText) {
            EXPECT_TRUE(rig.DataSet.UpdatesPending()) << rig.Log();
        }
    }
}

// A dataset outside cached updates posts a row in the caller's transaction before the connection's
// apply; its insert hands back nothing or the new row. Either way the post counts there, and the
// apply that loses the connection hears the loss rather than restart the transaction without the row.
TEST(UncarriedWorkLost, APostOutsideCachedUpdatesInTheCallersLostStartFailsTheApply)
{
    for (const bool returnsRow : {false, true}) {
        SCOPED_TRACE(returnsRow ? "the insert hands the row back" : "the insert hands back nothing");
        LosingRig rig;
        TUpdatingScriptedDataSet plain;
        SetUpScriptedDataSet(rig.Connection, rig.Transaction, plain, 1);
        plain.SetCachedUpdates(false);
        plain.Script().Rows = {{Variant(1), Variant(u"u1")}};
        plain.Open();
        plain.CheckDataSetService();
        auto& updater = dynamic_cast<TDADataSetUpdater&>(*plain.DataSetService()->Updater());
        updater.PrepareUpdateComponent(stInsert);
        auto& insert = dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(stInsert));
        insert.Script().RowsProcessed = 1;
        if (returnsRow) {
            insert.Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
            insert.Script().Rows = {{Variant(9), Variant(u"u9")}};
        }
        plain.Append();
        plain.FieldByName(u"ID")->SetAsInteger(9);
        plain.FieldByName(u"NAME")->SetAsString(u"u9");
        ASSERT_EQ(ErrorOf<core::Exception>([&] { plain.Post(); }), u"no exception") << rig.Log();
        EXPECT_GE(rig.Logged(u"INSERT INTO"), 1u) << rig.Log();
        const String heard = rig.Apply(true);
        EXPECT_TRUE(rig.Lost);
        EXPECT_EQ(heard, u"Fatal error") << rig.Log();
        EXPECT_FALSE(LoggedExactly(*rig.Server, u"conn start")) << rig.Log();
        EXPECT_FALSE(rig.Transaction.Active()) << rig.Log();
    }
}
