// Cached updates against a model, from fixed seeds: short random sequences of changes, applies of a
// dataset and of the connection over one or two datasets, commits, cancels, restores, a statement
// that fails, a lost connection with and without failover, and the caller's own transaction. After
// every step the table must agree with what the cache reports: a change marked applied is in the
// table once, a change not applied is not in it, and the table holds no row that the datasets do not
// know. A failure prints the seed and the steps that led to it.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/daerror.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/fields.h"
#include "data/storage/recordstore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

// id -> names the table holds for it (more than one: the row is doubled).
using Rows = std::map<int, std::vector<String>>;

// What a back end offers the sequences: its connection and two cached datasets over tables of ids
// and names, the table as committed, and the caller's transaction.
class Rig {
public:
    virtual ~Rig() = default;
    virtual TCustomDAConnection& Connection() = 0;
    virtual TCustomDADataSet& DataSet(int K) = 0;
    // Both tables hold the rows (1, "a1") and (2, "a2") again and the datasets are open on them.
    virtual void Reset() = 0;
    virtual Rows Table(int K) = 0;
    // A transaction runs: what the table shows is not final yet.
    virtual bool TransactionOpen() = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    // The n-th statement from now loses the connection; with Failover the connection comes back
    // and the operation runs again.
    virtual bool CanLoseConnection() const { return false; }
    virtual void LoseConnection(int, bool) {}
    // A pending change may be made final by CommitUpdates, which applies it outside the library's
    // transactions.
    virtual bool CommitsPendingChanges() const { return true; }
};

// The SQLite file: the table as the other connection reads it. A name beginning "bad" breaks a
// CHECK constraint; the id is no key of the table, so that a row sent twice shows twice.
class SQLiteRig : public Rig, private TSQLiteFileConnections {
public:
    SQLiteRig()
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"CREATE TABLE t1 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'))");
        // Thousands of commits: the file need not survive a power cut.
        for (TSQLiteDAConnection* c : {&connection, &other})
            c->ExecSQL(u"PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY");
        for (int k = 0; k < 2; ++k) {
            TSQLiteDADataSet& ds = m_datasets[k];
            ds.SetName(k ? u"T1" : u"T0");
            ds.SetConnection(&connection);
            ds.SQL().SetText(k ? u"SELECT id, name FROM t1" : u"SELECT id, name FROM t0");
            ds.SetKeyFields(u"id");
            ds.SetCachedUpdates(true);
        }
    }
    TCustomDAConnection& Connection() override { return connection; }
    TCustomDADataSet& DataSet(int K) override { return m_datasets[K]; }
    void Reset() override
    {
        for (TSQLiteDADataSet& ds : m_datasets)
            ds.Close();
        if (connection.InTransaction())
            connection.Rollback();
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        for (TSQLiteDADataSet& ds : m_datasets)
            ds.Open();
    }
    Rows Table(int K) override
    {
        Rows rows;
        const String text = core::VarToStr(FileValue(
            u"SELECT group_concat(id || ':' || name, ',') FROM (SELECT id, name FROM t" + core::IntToStr(K) +
            u" ORDER BY id, name)"));
        size_t from = 0;
        while (from < text.size()) {
            size_t comma = text.find(u',', from);
            if (comma == String::npos)
                comma = text.size();
            const String row = text.substr(from, comma - from);
            const size_t colon = row.find(u':');
            rows[core::StrToInt(row.substr(0, colon))].push_back(row.substr(colon + 1));
            from = comma + 1;
        }
        return rows;
    }
    bool TransactionOpen() override { return connection.InTransaction(); }
    void StartTransaction() override { connection.StartTransaction(); }
    void Commit() override { connection.Commit(); }
    void Rollback() override { connection.Rollback(); }

private:
    TSQLiteDADataSet m_datasets[2];
};

// The scripted server with several transactions: the tables are kept here from what its update
// statements ran and from the transaction steps in its log. A statement waits in the transaction
// until a commit makes it final; a rollback, or the connection's end, drops it.
class ScriptedRig : public Rig {
public:
    ScriptedRig()
    {
        connection.SetLoginPrompt(false);
        connection.Options().SetDisconnectedMode(true);
        transaction.SetDefaultConnection(&connection);
        for (int k = 0; k < 2; ++k) {
            TUpdatingScriptedDataSet& ds = m_datasets[k];
            ds.SetName(k ? u"U" : u"T");
            ds.SetConnection(&connection);
            ds.SetTransaction(&transaction);
            ds.SQL().SetText(k ? u"SELECT ID, NAME FROM U" : u"SELECT ID, NAME FROM T");
            ds.SetKeyFields(u"ID");
            ds.Script().Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 20}};
            ds.SetFetchAll(true);
            ds.SetCachedUpdates(true);
            ds.BeforeUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams* Params) {
                Catch();
                TDAParam* name = Params->FindParam(u"NAME");
                if (m_lose_at && --m_lose_at == 0) {
                    m_pending.clear();
                    // A fatal error on a connection still marked connected is the one the
                    // connection recovers from with failover.
                    connection.Server().FailCall(1, m_lose_failover ? sfFatal : sfConnectionLost);
                } else if (name && name->AsString().rfind(u"bad", 0) == 0) {
                    connection.Server().FailCall(1, sfKeyViolation);
                }
            };
            ds.AfterUpdateExecute = [this, k](TDataSet&, TStatementTypes Types, TDAParams* Params) {
                Catch();
                TDAParam* id = Params->FindParam(u"OLD_ID");
                if (!id)
                    id = Params->FindParam(u"ID");
                TDAParam* name = Params->FindParam(u"NAME");
                m_pending.push_back({k, Types.Contains(stDelete) ? 'd' : Types.Contains(stInsert) ? 'i' : 'u',
                                     id->AsInteger(), name ? name->AsString() : String()});
            };
        }
    }
    TCustomDAConnection& Connection() override { return connection; }
    TCustomDADataSet& DataSet(int K) override { return m_datasets[K]; }
    void Reset() override
    {
        for (TUpdatingScriptedDataSet& ds : m_datasets)
            ds.Close();
        if (!connection.Connected())
            connection.Connect();
        if (transaction.Active())
            transaction.Rollback();
        connection.Options().SetLocalFailover(false);
        m_lose_at = 0;
        m_pending.clear();
        for (int k = 0; k < 2; ++k) {
            m_tables[k] = {{1, {u"a1"}}, {2, {u"a2"}}};
            m_datasets[k].Script().Rows = {{Variant(1), Variant(u"a1")}, {Variant(2), Variant(u"a2")}};
            m_datasets[k].Open();
            for (TStatementType type : {stInsert, stUpdate, stDelete}) {
                TDADataSetUpdater& updater = UpdaterOf(m_datasets[k]);
                updater.PrepareUpdateComponent(type);
                dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(type)).Script().RowsProcessed = 1;
            }
        }
        if (transaction.Active())
            transaction.Commit();
        m_seen = connection.Server().Log().size();
    }
    Rows Table(int K) override
    {
        Catch();
        return m_tables[K];
    }
    bool TransactionOpen() override { return transaction.Active(); }
    void StartTransaction() override { transaction.StartTransaction(); }
    void Commit() override { transaction.Commit(); }
    void Rollback() override { transaction.Rollback(); }
    bool CanLoseConnection() const override { return true; }
    void LoseConnection(int N, bool Failover) override
    {
        m_lose_at = N;
        m_lose_failover = Failover;
        connection.Options().SetLocalFailover(Failover);
    }
    bool CommitsPendingChanges() const override { return false; }

    TScriptedDAConnection connection;
    TRestorableScriptedDATransaction transaction;

private:
    static TDADataSetUpdater& UpdaterOf(TCustomDADataSet& DataSet)
    {
        DataSet.CheckDataSetService();
        return dynamic_cast<TDADataSetUpdater&>(*DataSet.DataSetService()->Updater());
    }

    struct Statement {
        int table;
        char kind;
        int id;
        String name;
    };

    // Follows the server's log up to now: commits make the waiting statements final, rollbacks and
    // the connection's end drop them.
    void Catch()
    {
        const std::vector<String>& log = connection.Server().Log();
        for (; m_seen < log.size(); ++m_seen) {
            const String& entry = log[m_seen];
            const String call = entry.substr(entry.find(u' ') + 1);
            if (call == u"commit" || call == u"commit retaining") {
                for (const Statement& s : m_pending) {
                    Rows& table = m_tables[s.table];
                    if (s.kind == 'i')
                        table[s.id].push_back(s.name);
                    else if (s.kind == 'd')
                        table.erase(s.id);
                    else if (table.count(s.id))
                        for (String& name : table[s.id])
                            name = s.name;
                }
                m_pending.clear();
            } else if (call == u"rollback" || call == u"rollback retaining" || call == u"disconnect" ||
                       call == u"connect") {
                m_pending.clear();
            }
        }
    }

    TUpdatingScriptedDataSet m_datasets[2];
    Rows m_tables[2];
    std::vector<Statement> m_pending;
    size_t m_seen = 0;
    int m_lose_at = 0;
    bool m_lose_failover = false;
};

// What the cache holds for one record.
struct Cached {
    int id;
    String name;
    TUpdateStatus status;
    bool applied;
};

std::vector<Cached> CacheOf(TCustomDADataSet& DataSet)
{
    std::vector<Cached> records;
    const TUpdateRecordTypes types = DataSet.UpdateRecordTypes();
    DataSet.SetUpdateRecordTypes(rtModified | rtInserted | rtDeleted | rtUnmodified);
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
        DataSet.UpdateResult();  // places the store on the record
        records.push_back({DataSet.Fields().Fields(0)->AsInteger(), DataSet.Fields().Fields(1)->AsString(),
                           DataSet.UpdateStatus(), DataSet.Data()->GetUpdateResult() == urApplied});
    }
    DataSet.SetUpdateRecordTypes(types);
    return records;
}

bool HasApplied(TCustomDADataSet& DataSet)
{
    for (const Cached& c : CacheOf(DataSet))
        if (c.status != usUnmodified && c.applied)
            return true;
    return false;
}

// Empty when the table agrees with the cache, else what disagrees.
std::string Disagreement(const Rows& Table, const std::vector<Cached>& Cache)
{
    std::string faults;
    const auto fault = [&](const Cached& c, const char* what) {
        faults += "  id " + std::to_string(c.id) + " '" + core::ToUtf8(c.name) + "': " + what + "\n";
    };
    std::map<int, bool> known;
    for (const Cached& c : Cache) {
        known[c.id] = true;
        const auto row = Table.find(c.id);
        const size_t count = row == Table.end() ? 0 : row->second.size();
        if (count > 1) {
            fault(c, "the table holds the row more than once");
            continue;
        }
        const bool holdsName = count == 1 && row->second[0] == c.name;
        switch (c.status) {
        case usUnmodified:
            if (!holdsName)
                fault(c, "unchanged in the cache, not so in the table");
            break;
        case usInserted:
            if (c.applied && !holdsName)
                fault(c, "insert marked applied, not in the table");
            if (!c.applied && count)
                fault(c, "insert pending, already in the table");
            break;
        case usModified:
            if (c.applied && !holdsName)
                fault(c, "update marked applied, not in the table");
            if (!c.applied && (count == 0 || holdsName))
                fault(c, count ? "update pending, already in the table" : "update pending, its row is gone");
            break;
        case usDeleted:
            if (c.applied && count)
                fault(c, "delete marked applied, the row is still in the table");
            if (!c.applied && !count)
                fault(c, "delete pending, the row is gone already");
            break;
        }
    }
    for (const auto& [id, names] : Table)
        if (!known.count(id))
            faults += "  id " + std::to_string(id) + ": in the table, unknown to the dataset\n";
    return faults;
}

class Sequences {
public:
    Sequences(Rig& R, uint32_t Seed) : m_rig(R), m_seed(Seed), m_random(Seed) {}

    // Runs one sequence of Steps steps; false, with the report added to Failure, at the first
    // disagreement.
    bool Run(int Steps, std::string& Failure)
    {
        m_rig.Reset();
        m_steps.clear();
        m_callers = false;
        for (int i = 0; i < Steps; ++i) {
            Step();
            if (!Check(Failure))
                return false;
        }
        CloseCallers();
        return Check(Failure);
    }

private:
    int Pick(int N) { return int(m_random() % uint32_t(N)); }

    String FreshName(bool MayFail)
    {
        return (MayFail && Pick(6) == 0 ? u"bad" : u"n") + core::IntToStr(++m_names);
    }

    // A record of the dataset as it shows now, by its place.
    bool GoTo(TCustomDADataSet& DataSet)
    {
        if (DataSet.IsEmpty())
            return false;
        DataSet.First();
        DataSet.MoveBy(Pick(DataSet.RecordCount()));
        return true;
    }

    // Runs an operation that may fail as the library reports it; true when it did not.
    bool Try(const std::string& What, const std::function<void()>& Operation)
    {
        std::string outcome = "ok";
        bool failed = false;
        try {
            Operation();
        } catch (const core::Exception& e) {
            outcome = "raised \"" + core::ToUtf8(e.Message()) + "\"";
            failed = true;
        }
        m_steps.push_back(What + ": " + outcome);
        if (!m_rig.Connection().Connected()) {
            // The caller comes back; a transaction of its own went with the connection, and with it
            // whatever it held.
            m_rig.Connection().Connect();
            m_steps.push_back("reconnect");
        }
        // The connection's apply ends the caller's transaction too where the server has only one:
        // with its commit, or after a failure without it. The caller restores after the latter.
        if (m_callers && !m_rig.TransactionOpen()) {
            EndCallers();
            if (failed) {
                for (int k = 0; k < 2; ++k)
                    m_rig.DataSet(k).RestoreUpdates();
                m_steps.push_back("the caller's transaction ended without its commit: RestoreUpdates");
            } else {
                m_steps.push_back("the caller's transaction ended with its commit");
            }
        }
        return !failed;
    }

    // The connection's apply commits the transactions it used, the caller's too: the caller's work
    // so far is final, and its transaction ends.
    void ConnectionApply(const std::string& What, const std::vector<TCustomDADataSet*>& DataSets)
    {
        if (Try(What, [&] { m_rig.Connection().ApplyUpdates(DataSets); }) && m_callers) {
            EndCallers();
            if (m_rig.TransactionOpen())
                Try("the caller commits what the connection's apply committed", [&] { m_rig.Commit(); });
        }
    }

    void Step()
    {
        const int k = Pick(2);
        TCustomDADataSet& ds = m_rig.DataSet(k);
        const std::string name = "ds" + std::to_string(k);
        switch (Pick(m_rig.CanLoseConnection() ? 11 : 10)) {
        case 0:
        case 1: {
            const int id = 100 + ++m_ids;
            const String value = FreshName(true);
            Try(name + " insert " + std::to_string(id) + " " + core::ToUtf8(value), [&] {
                ds.Append();
                ds.Fields().Fields(0)->SetAsInteger(id);
                ds.Fields().Fields(1)->SetAsString(value);
                ds.Post();
            });
            break;
        }
        case 2:
        case 3:
            if (GoTo(ds)) {
                if (HasAppliedChange(ds))
                    break;
                const String value = FreshName(true);
                Try(name + " edit " + core::ToUtf8(ds.Fields().Fields(0)->AsString()) + " to " + core::ToUtf8(value),
                    [&] {
                        ds.Edit();
                        ds.Fields().Fields(1)->SetAsString(value);
                        ds.Post();
                    });
            }
            break;
        case 4:
            // Of the records whose change is applied, only an insert is deleted: the deletion reaches
            // the table. Not in a caller's transaction, whose rollback takes back the insert too and
            // leaves the restored deletion no row.
            if (GoTo(ds) && (!HasAppliedChange(ds) || (!m_callers && ds.UpdateStatus() == usInserted)))
                Try(name + " delete " + core::ToUtf8(ds.Fields().Fields(0)->AsString()), [&] { ds.Delete(); });
            break;
        case 5:
            Try(name + " ApplyUpdates", [&] { ds.ApplyUpdates(); });
            break;
        case 6:
            if (Pick(2))
                ConnectionApply("connection ApplyUpdates " + name, {&ds});
            else
                ConnectionApply("connection ApplyUpdates ds0 ds1", {&m_rig.DataSet(0), &m_rig.DataSet(1)});
            break;
        case 7:
            // Inside its own transaction a caller commits the cache after the transaction only.
            if (!m_callers && (m_rig.CommitsPendingChanges() || !ds.UpdatesPending()))
                Try(name + " CommitUpdates", [&] { ds.CommitUpdates(); });
            break;
        case 8:
            // Cancelling reverts applied changes too: a caller commits them to the cache first.
            if (Settled(k))
                Try(name + " CancelUpdates", [&] { ds.CancelUpdates(); });
            break;
        case 9:
            if (!m_callers) {
                // A caller begins its transaction once the cache holds no change that an earlier
                // commit made final: its rollback and RestoreUpdates would send that one again. The
                // commit is its own, not the library's.
                if (Settled(0) && Settled(1) && !m_rig.TransactionOpen()) {
                    Try("the caller starts a transaction", [&] { m_rig.StartTransaction(); });
                    m_callers = m_rig.TransactionOpen();
                    if (m_callers)
                        AutoCommit(false);
                }
            } else if (Pick(2)) {
                EndCallers();
                Try("the caller commits", [&] { m_rig.Commit(); });
            } else {
                EndCallers();
                Try("the caller rolls back and restores", [&] {
                    m_rig.Rollback();
                    for (int j = 0; j < 2; ++j)
                        m_rig.DataSet(j).RestoreUpdates();
                });
            }
            break;
        case 10: {
            const int at = 1 + Pick(3);
            const bool failover = Pick(2);
            m_rig.LoseConnection(at, failover);
            m_steps.push_back("statement " + std::to_string(at) + " from now loses the connection" +
                              (failover ? ", failover" : ", no failover"));
            break;
        }
        }
    }

    // The record's change marked applied and not yet committed to the cache: a caller would commit
    // the cache before changing it again.
    bool HasAppliedChange(TCustomDADataSet& DataSet)
    {
        DataSet.UpdateResult();
        return DataSet.UpdateStatus() != usUnmodified && DataSet.Data()->GetUpdateResult() == urApplied;
    }

    void CloseCallers()
    {
        if (m_callers) {
            EndCallers();
            Try("the caller commits", [&] { m_rig.Commit(); });
        }
    }

    // The connection's apply commits the cache whatever its AutoCommit: it stays on, so that the
    // caller's transaction is committed with it.
    void AutoCommit(bool Value)
    {
        for (int k = 0; k < 2; ++k)
            m_rig.DataSet(k).SetAutoCommit(Value);
    }

    void EndCallers()
    {
        m_callers = false;
        AutoCommit(true);
    }

    // The cache of dataset K holds no applied change: those there were are committed to it, where
    // the caller can.
    bool Settled(int K)
    {
        TCustomDADataSet& ds = m_rig.DataSet(K);
        if (!HasApplied(ds))
            return true;
        if (m_callers || !(m_rig.CommitsPendingChanges() || !ds.UpdatesPending()))
            return false;
        Try("ds" + std::to_string(K) + " CommitUpdates", [&] { ds.CommitUpdates(); });
        return !HasApplied(ds);
    }

    bool Check(std::string& Failure)
    {
        if (m_rig.TransactionOpen())
            return true;
        std::string faults;
        for (int k = 0; k < 2; ++k) {
            const std::string found = Disagreement(m_rig.Table(k), CacheOf(m_rig.DataSet(k)));
            if (!found.empty())
                faults += "ds" + std::to_string(k) + ":\n" + found;
        }
        if (faults.empty())
            return true;
        Failure += "seed " + std::to_string(m_seed) + ", after these steps:\n";
        for (const std::string& step : m_steps)
            Failure += "  " + step + "\n";
        Failure += "the table and the cache disagree:\n" + faults;
        return false;
    }

    Rig& m_rig;
    uint32_t m_seed;
    std::mt19937 m_random;
    std::vector<std::string> m_steps;
    bool m_callers = false;
    int m_names = 0;
    int m_ids = 0;
};

template <class R>
void RunSequences(int Count, int Steps)
{
    R rig;
    int failures = 0;
    for (uint32_t seed = 1; seed <= uint32_t(Count) && failures < 3; ++seed) {
        std::string failure;
        if (!Sequences(rig, seed).Run(Steps, failure)) {
            ADD_FAILURE() << failure;
            ++failures;
        }
    }
}

} // namespace

TEST(CachedUpdatesModel, SQLiteFileAgreesWithTheCache) { RunSequences<SQLiteRig>(500, 14); }

TEST(CachedUpdatesModel, ScriptedServerAgreesWithTheCache) { RunSequences<ScriptedRig>(1500, 14); }

namespace {

// Appends the row (Id, Name) to the dataset's cache.
void Insert(TCustomDADataSet& DataSet, int Id, const String& Name)
{
    DataSet.Append();
    DataSet.Fields().Fields(0)->SetAsInteger(Id);
    DataSet.Fields().Fields(1)->SetAsString(Name);
    DataSet.Post();
}

} // namespace

// What a caller's own transaction committed is final: a later apply inside another transaction of
// the caller's that loses the connection and recovers sends only what that commit did not make final.
TEST(CachedUpdatesModel, TheCallersOwnCommitIsFinalForALaterApplyThatRecovers)
{
    ScriptedRig rig;
    rig.Reset();
    TCustomDADataSet& ds = rig.DataSet(0);
    ds.SetAutoCommit(false);
    rig.StartTransaction();
    Insert(ds, 101, u"n1");
    ds.ApplyUpdates();
    rig.Commit();
    // The cache is not committed: the insert stays there, marked applied.
    rig.StartTransaction();
    Insert(ds, 102, u"n2");
    rig.LoseConnection(1, true);
    ds.ApplyUpdates();
    if (rig.TransactionOpen())
        rig.Commit();
    const Rows expected{{1, {u"a1"}}, {2, {u"a2"}}, {101, {u"n1"}}, {102, {u"n2"}}};
    EXPECT_EQ(rig.Table(0), expected);
    EXPECT_EQ(Disagreement(rig.Table(0), CacheOf(ds)), "");
}

// A commit that a handler makes in the middle of an apply makes final only what was sent before it:
// what the same apply sends after it is sent again when a later apply loses the transaction.
TEST(CachedUpdatesModel, ACommitInsideAnApplyIsFinalOnlyForWhatWasSentBeforeIt)
{
    ScriptedRig rig;
    rig.Reset();
    TCustomDADataSet& ds = rig.DataSet(0);
    ds.SetAutoCommit(false);
    const auto before = ds.BeforeUpdateExecute;
    int statements = 0;
    ds.BeforeUpdateExecute = [&](TDataSet& DataSet, TStatementTypes Types, TDAParams* Params) {
        if (++statements == 2)
            rig.transaction.CommitRetaining();  // the first insert is final, the second not yet sent
        before(DataSet, Types, Params);
    };
    rig.StartTransaction();
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"n2");
    ds.ApplyUpdates();
    ds.BeforeUpdateExecute = before;
    Insert(ds, 103, u"n3");
    rig.LoseConnection(1, true);
    ds.ApplyUpdates();
    if (rig.TransactionOpen())
        rig.Commit();
    const Rows expected{{1, {u"a1"}}, {2, {u"a2"}}, {101, {u"n1"}}, {102, {u"n2"}}, {103, {u"n3"}}};
    EXPECT_EQ(rig.Table(0), expected);
    EXPECT_EQ(Disagreement(rig.Table(0), CacheOf(ds)), "");
}

// A connection's apply through two transactions whose second commit fails: what the first one
// committed stays applied, and the next apply sends only what the failed one held.
TEST(CachedUpdatesModel, WhatOneTransactionCommittedStaysAppliedWhenAnotherOnesCommitFails)
{
    ScriptedRig rig;
    rig.Reset();
    TRestorableScriptedDATransaction other;
    other.SetDefaultConnection(&rig.connection);
    TCustomDADataSet& first = rig.DataSet(0);
    TCustomDADataSet& second = rig.DataSet(1);
    second.SetUpdateTransaction(&other);
    for (TCustomDADataSet* ds : {&first, &second})
        Insert(*ds, 101, u"n1");
    bool failed = false;
    // The server refuses the commit that follows the first one.
    rig.transaction.OnCommit = [&](core::Object*) {
        if (!failed) {
            failed = true;
            rig.connection.Server().FailCall(1, sfKeyViolation);
        }
    };
    EXPECT_ANY_THROW(rig.connection.ApplyUpdates({&first, &second}));
    EXPECT_FALSE(rig.transaction.Active());
    EXPECT_FALSE(other.Active());
    EXPECT_FALSE(first.UpdatesPending());
    EXPECT_TRUE(second.UpdatesPending());
    const size_t seen = rig.connection.Server().Log().size();
    rig.connection.ApplyUpdates({&first, &second});
    std::vector<String> inserts;
    for (size_t i = seen; i < rig.connection.Server().Log().size(); ++i)
        if (rig.connection.Server().Log()[i].find(u"INSERT") != String::npos)
            inserts.push_back(rig.connection.Server().Log()[i].substr(0, 26));
    EXPECT_EQ(inserts, std::vector<String>{u"conn execute INSERT INTO U"});
}
