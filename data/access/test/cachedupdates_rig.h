// What the cached-update tests set up alike: a connection to the scripted server, two cached
// datasets over tables of ids and names, on the scripted server (tables T and U) or on an SQLite file
// (tables t0 and t1, whose rows a fixture lists), the records they add, a fixture of changes inserted
// by two statements, a statement's runner that a handler can free, and a child process for a test
// that may touch freed memory.
#pragma once

#include "core/testing/inchild.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/daservice.h"
#include "data/access/components/dasql.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace data::testing {

// A connection to the scripted server with no login prompt, in disconnected mode or not.
inline std::unique_ptr<TScriptedDAConnection> NewScriptedConnection(const std::shared_ptr<TScriptedServer>& Server,
                                                                    bool DisconnectedMode)
{
    auto connection = std::make_unique<TScriptedDAConnection>(Server);
    connection->SetLoginPrompt(false);
    connection->Options().SetDisconnectedMode(DisconnectedMode);
    return connection;
}

// Dataset K (0 over T, 1 over U) on the connection, in the transaction. Closed: the caller
// chooses its rows.
inline void SetUpScriptedDataSet(TScriptedDAConnection& Connection, TDATransaction& Transaction,
                                 TUpdatingScriptedDataSet& DataSet, int K)
{
    DataSet.SetName(K ? u"U" : u"T");
    DataSet.SetConnection(&Connection);
    DataSet.SetTransaction(&Transaction);
    DataSet.SQL().SetText(K ? u"SELECT ID, NAME FROM U" : u"SELECT ID, NAME FROM T");
    DataSet.SetKeyFields(u"ID");
    DataSet.Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
    DataSet.SetFetchAll(true);
    DataSet.SetCachedUpdates(true);
}

// The connection in disconnected mode, the transaction on it, and the datasets over T and U in that
// transaction. Closed: the caller chooses their rows.
inline void SetUpScriptedRig(TScriptedDAConnection& Connection, TRestorableScriptedDATransaction& Transaction,
                             TUpdatingScriptedDataSet (&DataSets)[2])
{
    Connection.SetLoginPrompt(false);
    Connection.Options().SetDisconnectedMode(true);
    Transaction.SetDefaultConnection(&Connection);
    for (int k = 0; k < 2; ++k)
        SetUpScriptedDataSet(Connection, Transaction, DataSets[k], k);
}

// The scripted server reports no rows for a statement unless told: the open dataset's statements of
// these types report one, as a server's that found the record would.
inline void OneRowProcessed(TCustomDADataSet& DataSet, std::initializer_list<TStatementType> Types)
{
    DataSet.CheckDataSetService();
    auto& updater = dynamic_cast<TDADataSetUpdater&>(*DataSet.DataSetService()->Updater());
    for (TStatementType type : Types) {
        updater.PrepareUpdateComponent(type);
        dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(type)).Script().RowsProcessed = 1;
    }
}

// The server's log on one line, for a failure's message.
inline core::String LogLine(const TScriptedServer& Server)
{
    core::String line;
    for (const core::String& entry : Server.Log())
        line += entry + u"; ";
    return line;
}

// Whether the server's log holds an entry containing What.
inline bool LoggedContaining(const TScriptedServer& Server, const char16_t* What)
{
    for (const core::String& entry : Server.Log())
        if (entry.find(What) != core::String::npos)
            return true;
    return false;
}

// Whether the server's log holds an entry that is exactly What.
inline bool LoggedExactly(const TScriptedServer& Server, const char16_t* What)
{
    for (const core::String& entry : Server.Log())
        if (entry == What)
            return true;
    return false;
}

// How many entries of the server's log are exactly What.
inline size_t CountOf(const TScriptedServer& Server, const core::String& What)
{
    size_t n = 0;
    for (const core::String& entry : Server.Log())
        n += entry == What;
    return n;
}

// A connection to the scripted server, connected, whose BeforeDisconnect, AfterDisconnect and one
// registered client told of a disconnect count their calls (Before, After, Told) and then call the
// test's OnBefore, OnAfter, OnTold. Self reaches the connection while it is being freed too.
struct DisconnectHandlers {
    // Where a test's handler disconnects or connects again.
    enum Where { wBeforeDisconnect, wClient, wAfterDisconnect };

    std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
    core::Object Client;  // outlives the connection, which tells it of the disconnect its free runs
    std::unique_ptr<TScriptedDAConnection> Connection = NewScriptedConnection(Server, false);
    TScriptedDAConnection* const Self = Connection.get();
    int Before = 0, After = 0, Told = 0;
    std::function<void()> OnBefore, OnAfter, OnTold;

    DisconnectHandlers()
    {
        Connection->Connect();
        Connection->BeforeDisconnect = [this](TCustomConnection&) {
            ++Before;
            if (OnBefore)
                OnBefore();
        };
        Connection->AfterDisconnect = [this](TCustomConnection&) {
            ++After;
            if (OnAfter)
                OnAfter();
        };
        Connection->RegisterClient(&Client, [this](core::Object*, bool connecting) {
            if (connecting)
                return;
            ++Told;
            if (OnTold)
                OnTold();
        });
    }
};

// The connection, connected, and its transaction, not started.
struct ConnectedRig {
    std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
    TScriptedDAConnection Connection{Server};
    TRestorableScriptedDATransaction Transaction;

    ConnectedRig()
    {
        Connection.SetLoginPrompt(false);
        Transaction.SetDefaultConnection(&Connection);
        Connection.Connect();
    }
};

// A cached dataset reading in the rig's transaction the row (1, 'a1'), open, its name edited to 'b1',
// updating through Updates.
inline void OpenAndEdit(ConnectedRig& Rig, TUpdatingScriptedDataSet& DataSet, TDATransaction& Updates)
{
    DataSet.SetUpdateTransaction(&Updates);
    SetUpScriptedDataSet(Rig.Connection, Rig.Transaction, DataSet, 0);
    DataSet.Script().Rows = {{core::Variant(1), core::Variant(u"a1")}};
    DataSet.SetAutoCommit(true);
    DataSet.Open();
    OneRowProcessed(DataSet, {stUpdate});
    DataSet.Edit();
    DataSet.FieldByName(u"NAME")->SetAsString(u"b1");
    DataSet.Post();
}

// A cached dataset reading in Transaction (1, 'a1') and (2, 'a2'), by SQL when given, open, both
// names edited to Name followed by the id.
inline void OpenAndEditBoth(TScriptedDAConnection& Connection, TDATransaction& Transaction,
                            TUpdatingScriptedDataSet& DataSet, const char16_t* Name, const char16_t* SQL = nullptr)
{
    SetUpScriptedDataSet(Connection, Transaction, DataSet, 0);
    if (SQL)
        DataSet.SQL().SetText(SQL);
    DataSet.Script().Rows = {{core::Variant(1), core::Variant(u"a1")}, {core::Variant(2), core::Variant(u"a2")}};
    DataSet.SetAutoCommit(true);
    DataSet.Open();
    OneRowProcessed(DataSet, {stUpdate});
    for (int id : {1, 2}) {
        ASSERT_TRUE(DataSet.Locate(u"ID", core::Variant(id), {}));
        DataSet.Edit();
        DataSet.FieldByName(u"NAME")->SetAsString(core::String(Name) + core::IntToStr(id));
        DataSet.Post();
    }
}

// The connection, connected (Uses is its count of uses then), its transaction and over T a dataset
// outside cached updates that holds the record (1, 'a'), open: a post sends its change at once.
struct PostingRig : ConnectedRig {
    std::unique_ptr<TUpdatingScriptedDataSet> DataSet = std::make_unique<TUpdatingScriptedDataSet>();
    int Uses = 0;

    PostingRig()
    {
        Uses = Connection.ConnectCount();
        SetUpScriptedDataSet(Connection, Transaction, *DataSet, 0);
        DataSet->SetCachedUpdates(false);
        DataSet->Script().Rows = {{core::Variant(1), core::Variant(u"a")}};
        DataSet->Open();
    }
};

// Two readers of the running transaction, over T and U, open; the first AfterClose of either frees
// Outer, the component an outer road holds in its door.
struct OuterFreedOnClose : ConnectedRig {
    int Closes = 0;
    std::unique_ptr<core::Component> Outer = std::make_unique<core::Component>();
    TUpdatingScriptedDataSet DataSets[2];

    OuterFreedOnClose()
    {
        for (int k = 0; k < 2; ++k)
            SetUpScriptedDataSet(Connection, Transaction, DataSets[k], k);
        Transaction.StartTransaction();
        DataSets[0].Open();
        DataSets[1].Open();
        for (auto& d : DataSets)
            d.AfterClose = [this](TDataSet&) {
                if (++Closes == 1)
                    Outer.reset();
            };
    }

    // Disconnects inside the outer road's door: what the caller hears.
    core::String DisconnectInOuterRoad()
    {
        HandlerDoor door;
        door.Keep(Outer.get(), u"The outer component was freed");
        return ErrorOf<core::Exception>([this] { Connection.Disconnect(); });
    }
};

// The SQL monitor, active, with Hook as its OnSQL.
class HookedMonitor : public TTestSQLMonitor {
public:
    template <class Hook> explicit HookedMonitor(Hook hook)
    {
        SetActive(true);
        OnSQL = std::move(hook);
    }
};

// The SQL monitor, active; Before runs in its report before a transaction's start, Starting naming
// the transaction.
class BeforeStart : public TTestSQLMonitor {
public:
    BeforeStart() { SetActive(true); }
    std::function<void()> Before;
    core::Object* Starting = nullptr;

protected:
    void InternalTRStart(core::Object* Obj, bool BeforeEvent, uint32_t& MessageID) override
    {
        TTestSQLMonitor::InternalTRStart(Obj, BeforeEvent, MessageID);
        if (BeforeEvent && Before) {
            Starting = Obj;
            Before();
        }
    }
};

// The rig's connection with two restorable transactions, First and Second, and N datasets edited as
// OpenAndEdit does, dataset K updating through Second when Through[K] is 1 and through First when it is
// 0; the connection fails over, and Monitor runs before each start.
template<size_t N>
struct UpdatesThrough : ConnectedRig {
    TRestorableScriptedDATransaction First;
    TRestorableScriptedDATransaction Second;
    TUpdatingScriptedDataSet DataSets[N];
    BeforeStart Monitor;

    explicit UpdatesThrough(const int (&Through)[N])
    {
        First.SetDefaultConnection(&Connection);
        Second.SetDefaultConnection(&Connection);
        for (size_t k = 0; k < N; ++k)
            OpenAndEdit(*this, DataSets[k], Through[k] ? Second : First);
        Connection.Options().SetLocalFailover(true);
    }
};

// How a connection's apply of an UpdatesThrough rig's datasets ended: what the caller heard, the
// server's log since the test last cleared it (lost: it shows a disconnect), how First and Second run
// after it, and whether a dataset has changes pending. Both transactions are rolled back after, and
// the start monitor is let go.
struct ApplyOutcome {
    std::string heard, log;
    bool lost = false, firstActive = false, secondActive = false, secondExplicit = false, pending = false;
};

template<size_t N>
ApplyOutcome ApplyThrough(UpdatesThrough<N>& Rig, const std::vector<TCustomDADataSet*>& DataSets)
{
    ApplyOutcome out;
    out.heard = core::ToUtf8(ErrorOf<core::Exception>([&] { Rig.Connection.ApplyUpdates(DataSets); }));
    Rig.Monitor.Before = nullptr;
    out.log = core::ToUtf8(LogLine(*Rig.Server));
    out.lost = out.log.find("disconnect") != std::string::npos;
    out.firstActive = Rig.First.Active();
    out.secondActive = Rig.Second.Active();
    out.secondExplicit = Rig.Second.Active() && Rig.Second.ExplicitlyStarted();
    for (TUpdatingScriptedDataSet& dataSet : Rig.DataSets)
        out.pending = out.pending || dataSet.UpdatesPending();
    for (TDATransaction* transaction : {&Rig.First, &Rig.Second})
        if (transaction->Active())
            transaction->Rollback();
    return out;
}

// A refusal as a handler raises it: a plain error, or one of the database's.
[[noreturn]] inline void Refuse(bool AsDatabaseError)
{
    if (AsDatabaseError)
        throw EScriptedError(sfRefused);
    throw core::Exception(u"Connection refused");
}

// A transaction on the scripted server that a test (or a handler) may free, as it may its connection,
// and the monitor over the transaction's ends. Start, Gain or Retain puts the transaction where the
// test wants it and only then turns the monitor on: from there Reports counts the reports before an
// end of Watched (past those about a commit retaining itself when PastRetaining is set), and the first
// of them runs OnFirstReport, which may refuse.
struct ForcedCloseRig {
    std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
    std::unique_ptr<TScriptedDAConnection> Connection;
    std::unique_ptr<TScriptedDATransaction> Transaction = std::make_unique<TScriptedDATransaction>();
    TDATransaction* const Watched = Transaction.get();
    bool PastRetaining = false;
    std::function<void()> OnFirstReport;
    int Reports = 0;
    // Made when the transaction is in place: a monitor is active from its construction.
    std::optional<TTestSQLMonitor> Monitor;

    explicit ForcedCloseRig(bool DisconnectedMode) : Connection(NewScriptedConnection(Server, DisconnectedMode))
    {
        Transaction->SetDefaultConnection(Connection.get());
    }

    // The connection connected and the transaction started.
    void Start()
    {
        Connection->Connect();
        Transaction->StartTransaction();
        Listen();
    }
    // In disconnected mode: a use gains the transaction, which takes the connection's use.
    void Gain()
    {
        Transaction->GainTransaction();
        Listen();
    }
    // In disconnected mode: the implicit transaction that a commit retaining closes, its last use gone.
    void Retain()
    {
        Transaction->GainTransaction();
        Transaction->AutoCommitTransaction(false);
        ASSERT_EQ(Transaction->ReleaseTransaction(), TDATransaction::erWhole);
        Listen();
    }

private:
    void Listen()
    {
        Monitor.emplace();
        Monitor->OnSQL = [this](core::Object* Obj, const core::String& Text, TDATraceFlag Flag) {
            if (Flag != tfTransact || Obj != Watched ||
                (PastRetaining && Text.find(u"etaining") != core::String::npos))
                return;
            if (Reports++ == 0 && OnFirstReport)
                OnFirstReport();
        };
    }
};

// The dataset over table tK (K is 0 or 1) on the connection. The table is the caller's.
inline void SetUpSQLiteDataSet(TSQLiteDAConnection& Connection, TSQLiteDADataSet& DataSet, int K)
{
    DataSet.SetName(K ? u"T1" : u"T0");
    DataSet.SetConnection(&Connection);
    DataSet.SQL().SetText(K ? u"SELECT id, name FROM t1" : u"SELECT id, name FROM t0");
    DataSet.SetKeyFields(u"id");
    DataSet.SetCachedUpdates(true);
}

// The datasets over t0 and t1 on the connection. The tables are the caller's.
inline void SetUpSQLiteRig(TSQLiteDAConnection& Connection, TSQLiteDADataSet (&DataSets)[2])
{
    for (int k = 0; k < 2; ++k)
        SetUpSQLiteDataSet(Connection, DataSets[k], k);
}

// The server goes, its transaction with it, as the connection's call fails: the failure goes through
// the provider's error loop (which reconnects when failover is allowed) and is raised unless a handler
// let it pass.
inline void LoseSQLiteConnection(TSQLiteDAConnection& Connection)
{
    auto& link = dynamic_cast<TSQLiteConnection&>(*Connection.GetIConnection());
    if (!sqlite3_get_autocommit(link.Handle()))
        link.ExecSQL(u"ROLLBACK");
    const ESQLiteError lost(u"disk I/O error", SQLITE_IOERR);
    bool fail = true;
    link.ProcessError(lost, fail);
    if (fail)
        throw lost;
}

// Appends the record (Id, Name) to the dataset's cache.
inline void Insert(TCustomDADataSet& DataSet, int Id, core::StringView Name)
{
    DataSet.Append();
    DataSet.Fields().Fields(0)->SetAsInteger(Id);
    DataSet.Fields().Fields(1)->SetAsString(Name);
    DataSet.Post();
}

// Runs Body in a child process, so that a use of freed memory it provokes fails this test only and
// not every test after it. The child's own failed expectations fail the test too.
template <class Body>
void InChild(Body body)
{
    testchild::InChild(body);
}

// InChild, or in this process when CHILDLESS is set (to read a failure's messages).
template <class Body>
void Isolated(Body body)
{
    if (std::getenv("CHILDLESS"))
        body();
    else
        InChild(body);
}

// A statement run by a dataset or by a command on the scripted server; either can be freed.
struct Runner {
    std::unique_ptr<TScriptedDADataSet> dataset;
    std::unique_ptr<TCustomDASQL> command;

    Runner(TScriptedDAConnection& Connection, TDATransaction& Transaction, bool ByCommand, const Char* SQL)
    {
        if (ByCommand) {
            command = Connection.CreateSQL();
            command->SetTransaction(&Transaction);
            command->SQL().SetText(SQL);
        } else {
            dataset = std::make_unique<TScriptedDADataSet>();
            dataset->SetConnection(&Connection);
            dataset->SetTransaction(&Transaction);
            dataset->SQL().SetText(SQL);
        }
    }
    void Free()
    {
        dataset.reset();
        command.reset();
    }
    bool Alive() const { return dataset || command; }
    void Execute()
    {
        if (dataset)
            dataset->Execute();
        else
            command->Execute();
    }
};

// Tables t0 and t1 of an SQLite file, as the test's SetUp makes them; Table(K) lists tK's rows.
class SQLiteTables : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    // A connection of the test's own to the file, connected: a handler may free it.
    std::unique_ptr<TSQLiteDAConnection> OwnConnection()
    {
        auto link = std::make_unique<TSQLiteDAConnection>();
        link->SetLoginPrompt(false);
        link->SetServer(file.FileName());
        link->Connect();
        return link;
    }
    core::String Table(int K)
    {
        return core::VarToStr(FileValue(u"SELECT group_concat(r, ',') FROM (SELECT id || ':' || name AS r FROM t" +
                                        core::IntToStr(K) + u" ORDER BY id, name)"));
    }
};

// Tables t0, holding (1, 'a1') and (2, 'a2'), and t1, empty, of an SQLite file.
class SQLiteRowsAndEmpty : public SQLiteTables {
protected:
    void SetUp() override
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT); CREATE TABLE t1 (id INT NOT NULL, name TEXT);"
                    u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
    }
};

// Tables t0, holding (1, 'a1') and (2, 'a2'), and t1, empty, of an SQLite file, and datasets over t0
// that lock.
class LockingRows : public SQLiteRowsAndEmpty {
protected:
    // Over t0, outside cached updates, its lock a statement of its own; open.
    void OpenLocking(TSQLiteDADataSet& DataSet, TLockMode Mode) { OpenLocking(DataSet, Mode, connection); }
    // The same on Link (a connection of the test's own: a handler may free it).
    void OpenLocking(TSQLiteDADataSet& DataSet, TLockMode Mode, TSQLiteDAConnection& Link)
    {
        SetUpSQLiteDataSet(Link, DataSet, 0);
        DataSet.SetCachedUpdates(false);
        DataSet.SetLockMode(Mode);
        DataSet.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
        DataSet.Open();
    }
    // The same, owned by the caller: a handler may free it.
    std::unique_ptr<TSQLiteDADataSet> OpenLocking(TLockMode Mode)
    {
        auto dataSet = std::make_unique<TSQLiteDADataSet>();
        OpenLocking(*dataSet, Mode);
        return dataSet;
    }
    // The same on Link.
    std::unique_ptr<TSQLiteDADataSet> OpenLocking(TLockMode Mode, TSQLiteDAConnection& Link)
    {
        auto dataSet = std::make_unique<TSQLiteDADataSet>();
        OpenLocking(*dataSet, Mode, Link);
        return dataSet;
    }
};

// What Action raised (as ErrorOf tells it); a dataset's stop that got out is named as such.
inline core::String HeardFrom(const std::function<void()>& Action)
{
    try {
        return ErrorOf<core::Exception>(Action);
    } catch (const EDataSetFreedInApply&) {
        return u"EDataSetFreedInApply";
    }
}

// Tables t0 and t1 of an SQLite file, each holding (1, 'a1') and (2, 'a2'); t1's names must not
// begin "bad". A dataset set up here over t0 inserts each change with two statements, one into t0
// and one into t1, which under auto-commit the updater runs in a transaction of its own.
class TwoStatementInserts : public SQLiteTables {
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
};

// The scripted provider whose connection's own transaction a failover can start again; without
// multiple transactions every statement runs in that transaction.
class RestorableTransaction : public TScriptedTransaction {
public:
    bool CanRestoreAfterFailover() override { return true; }
};

class RestorableTransactionConnection : public TScriptedConnection {
public:
    using TScriptedConnection::TScriptedConnection;
    TCRTransactionClass GetTransactionClass() const override { return NewOf<RestorableTransaction, TCRTransaction>; }
};

// Multiple: whether the server runs several transactions at once.
template <bool Multiple> class RestorableOwnConnection : public TScriptedDAConnection {
public:
    using TScriptedDAConnection::TScriptedDAConnection;
    ~RestorableOwnConnection() override { BeforeDestruction(); }
    bool IsMultipleTransactionsSupported() const override { return Multiple; }
    void CreateIConnection() override
    {
        if (!FIConnection)
            SetIConnection(NewConnection<RestorableTransactionConnection>(m_server).release());
    }
};

// Over T on the connection, in the transaction, the dataset holding the record (1, 'a1'), locked
// pessimistically by a statement of its own that reads nothing; open.
inline void OpenScriptedLocking(TScriptedDAConnection& Connection, TDATransaction& Transaction,
                                TUpdatingScriptedDataSet& DataSet)
{
    SetUpScriptedDataSet(Connection, Transaction, DataSet, 0);
    DataSet.Script().Rows = {{core::Variant(1), core::Variant(u"a1")}};
    DataSet.SetLockMode(lmPessimistic);
    DataSet.SQLLock().SetText(u"SELECT ID FROM T WHERE ID = :OLD_ID FOR UPDATE");
    DataSet.Open();
    OneRowProcessed(DataSet, {stLock});
}

// Whether Text, a monitor's transaction report, is a rollback's before it runs.
inline bool RollbackReport(const core::String& Text, TDATraceFlag Flag)
{
    return Flag == tfTransact && Text.rfind(u"Rollback", 0) == 0;
}

// The SQL monitor, active, whose report before the first rollback raises "rollback report refused";
// the later ones pass. Refused tells whether it raised.
class FirstRollbackReportRefused : public TTestSQLMonitor {
public:
    bool Refused = false;

    FirstRollbackReportRefused()
    {
        SetActive(true);
        OnSQL = [this](core::Object*, const core::String& Text, TDATraceFlag Flag) {
            if (!Refused && RollbackReport(Text, Flag)) {
                Refused = true;
                throw core::Exception(u"rollback report refused");
            }
        };
    }
};

// The connection runs no transaction any more; one left running is rolled back for the next check.
inline void ExpectNoTransactionLeft(TCustomDAConnection& Connection)
{
    const bool running = Connection.InTransaction();
    EXPECT_FALSE(running);
    if (running)
        Connection.Rollback();
}

// What Road raised under a refused start: the connection's default transaction, whose default close
// action is commit, runs an OnStart that writes the row (9, 'h') into t0 and raises, and OnRollback
// hears the monitor's report before each rollback, numbered from 1 (it may raise, or free what it
// will). The rollbacks are two and the transaction does not run on.
inline core::String HeardUnderARefusedStart(TSQLiteDAConnection& Connection,
                                            const std::function<void(int)>& OnRollback,
                                            const std::function<void()>& Road)
{
    TDATransaction& transaction = *Connection.GetDefaultTransaction();
    transaction.SetDefaultCloseAction(taCommit);
    transaction.OnStart = [&](core::Object*) {
        Connection.ExecSQL(u"INSERT INTO t0 (id, name) VALUES (9, 'h')");
        throw core::Exception(u"refused");
    };
    int rollbacks = 0;
    HookedMonitor monitor([&](core::Object*, const core::String& Text, TDATraceFlag Flag) {
        if (RollbackReport(Text, Flag))
            OnRollback(++rollbacks);
    });
    const core::String heard = HeardFrom(Road);
    monitor.OnSQL = nullptr;
    transaction.OnStart = nullptr;
    EXPECT_EQ(rollbacks, 2);
    ExpectNoTransactionLeft(Connection);
    return heard;
}

// How the monitor's report refuses the rollback that takes a refused start back: the first one only
// (the close that follows rolls back), or every one (the close rolls back at the provider without its
// report).
struct RefusedRollbacks {
    const char* name;
    bool every;
};
inline constexpr RefusedRollbacks kRefusedRollbacks[] = {{"first refused", false}, {"every one refused", true}};

// Runs Action under a refused start (see HeardUnderARefusedStart) whose monitor's report refuses the
// rollback that takes the failed start back (as Case says). Action hears the start's error, the
// rollback is reported once more, and the transaction no longer runs; the caller checks the table.
inline void ExpectRefusedStartEnds(TSQLiteDAConnection& Connection, const RefusedRollbacks& Case,
                                   const std::function<void()>& Action)
{
    SCOPED_TRACE(Case.name);
    const core::String heard = HeardUnderARefusedStart(
        Connection,
        [&](int Rollback) {
            if (Rollback == 1 || Case.every)
                throw core::Exception(u"no");
        },
        Action);
    EXPECT_EQ(heard, u"refused");
}

// Road starts a transaction of its own over DataSet under a refused start whose first rollback's report
// raises and whose second frees the dataset. Nothing freed is touched, the caller hears the stop, and
// the transaction ends: the caller checks that the row went with it.
inline void ExpectRefusedStartEndedWhenItsRollbackFreesTheDataSet(TSQLiteDAConnection& Connection,
                                                                   std::unique_ptr<TSQLiteDADataSet>& DataSet,
                                                                   const std::function<void()>& Road)
{
    const core::String heard = HeardUnderARefusedStart(
        Connection,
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

// Ends DataSet by Close (its own close when none is given) while a data source's handler of the state
// change raises "state change refused" once the dataset says it is closed: what Close raised. The
// dataset says it is closed; its cursor is still open.
inline core::String CloseStoppedHalfWay(TDataSet& DataSet, TDataSource& Source,
                                        const std::function<void()>& Close = nullptr)
{
    Source.SetDataSet(&DataSet);
    bool raise = true;
    Source.OnStateChange = [&](TDataSource&) {
        if (raise && !DataSet.Active()) {
            raise = false;
            throw core::Exception(u"state change refused");
        }
    };
    const core::String closed = HeardFrom([&] {
        if (Close)
            Close();
        else
            DataSet.Close();
    });
    Source.OnStateChange = nullptr;
    EXPECT_FALSE(raise) << "the handler never ran";
    EXPECT_FALSE(DataSet.Active());
    return closed;
}

// The dataset's own close stopped half-way, as CloseStoppedHalfWay makes it.
inline void StopACloseHalfWay(TDataSet& DataSet, TDataSource& Source)
{
    EXPECT_EQ(CloseStoppedHalfWay(DataSet, Source), u"state change refused");
}

// The ends of a pessimistic edit's lock: the cancel's unlock, the dataset's close, its free.
enum LockEnd { leCancel, leClose, leFree };
struct LockEndCase {
    const char* name;
    LockEnd end;
};
inline constexpr LockEndCase kLockEnds[] = {{"cancel", leCancel}, {"close", leClose}, {"free", leFree}};

// What ending the lock of DataSet as End says raised; the free leaves DataSet null.
inline core::String HeardEndingTheLock(std::unique_ptr<TSQLiteDADataSet>& DataSet, LockEnd End)
{
    return HeardFrom([&] {
        switch (End) {
        case leCancel: DataSet->Cancel(); break;
        case leClose: DataSet->Close(); break;
        case leFree: DataSet.reset(); break;
        }
    });
}

// The application's statement without auto-commit: on a server without multiple transactions it
// opens a transaction there that holds its work.
inline void HoldWorkOnTheServer(TScriptedDAConnection& Connection)
{
    TScriptedDASQL command;
    command.SetConnection(&Connection);
    command.SQL().SetText(u"UPDATE W SET A = 1");
    command.SetAutoCommit(false);
    command.Execute();
}

// Over T on the connection, connected now, in its default transaction, the dataset whose insert is two
// statements (into T and U); open.
inline void OpenTwoStatementInserts(TScriptedDAConnection& Connection, TUpdatingScriptedDataSet& DataSet)
{
    Connection.SetLoginPrompt(false);
    Connection.Connect();
    SetUpScriptedDataSet(Connection, *Connection.GetDefaultTransaction(), DataSet, 0);
    DataSet.SQLInsert().SetText(u"INSERT INTO T VALUES (:ID, :NAME); INSERT INTO U VALUES (:ID, :NAME)");
    DataSet.Open();
    OneRowProcessed(DataSet, {stInsert});
}

} // namespace data::testing
