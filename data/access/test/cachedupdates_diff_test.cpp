// Cached updates against a plain model, from fixed seeds, on every road: inserts, edits and deletions
// of pending and of applied records; the dataset's and the connection's applies of one or several
// datasets; CommitUpdates, CancelUpdates and RestoreUpdates; the caller's start, commit, commit
// retaining and rollback; a transaction running that no apply began (as Open leaves one); handlers
// that commit (and start again) or roll back in the middle of an apply, or close a dataset, or (on
// SQLite) free one, the user making it again with the options the sequence chose; statements
// that fail on a constraint or an injected error, in batches and in the refresh after an insert;
// changes sent through statements of the user's, two per change, also in batches; lost connections
// with and without failover, twice in one apply, on both back ends; the datasets' and the
// connection's AutoCommit off; on the scripted server, two transactions on the connection with a
// dataset in each; a dataset left in edit while another one applies.
//
// Not drawn: a transaction begun or ended by a statement of the caller's through ExecSQL. The
// components are not told of it, so no model of theirs can say what an apply inside it leaves.
//
// The model knows what the user did (the records each dataset must show), reads what the database
// holds (as committed, and as the connection sees it inside its open transaction) and checks after
// every step, also while a transaction is open:
// - no row is held twice (a change committed more than once);
// - each record's change in the cache is what the database still lacks: a change marked applied has
//   reached the database, a pending one has not, and a pending one is of the kind (insert, update,
//   delete) that brings the database to what the user made;
// - no transaction runs that the caller (or Open) did not leave running;
// - an apply that reports success leaves nothing of its datasets to send;
// - what an apply reported saved inside the caller's transaction stays in it, and is in the table
//   when the caller's commit succeeds;
// - a change cancelled before it reached the database never reaches it;
// - an edit not yet posted keeps what the user typed.
//
// CACHED_DIFF_SEED runs one seed; CACHED_DIFF_FIRST and CACHED_DIFF_SEQUENCES set the first seed and the
// count of sequences per back end, CACHED_DIFF_STEPS the steps of each, CACHED_DIFF_FAILURES how many
// failing seeds are reported; with one seed, or CACHED_DIFF_TRACE, a failure shows the server's log.
//
// At the end, three orders that once lost or doubled changes run alone on the scripted rig: a commit
// of the caller's own between two applies, a handler's commit in the middle of an apply, and a
// connection's apply through two transactions whose second commit fails.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daerror.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/fields.h"
#include "data/storage/recordstore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

// id -> names the table holds for it (more than one: the row is doubled).
using Rows = std::map<int, std::vector<String>>;

int EnvInt(const char* Name, int Default)
{
    const char* text = std::getenv(Name);
    return text && *text ? std::atoi(text) : Default;
}

// What a planned statement does before it runs.
enum class Planned {
    Fail,
    FailAfterRunning,
    Lose,
    LoseWithFailover,
    HandlerCommits,
    HandlerCommitsAndStarts,
    HandlerRollsBack,
    HandlerClosesFirst,
    HandlerClosesSecond,
    HandlerFreesFirst,
    HandlerFreesSecond
};

const char* PlannedText(Planned What)
{
    switch (What) {
    case Planned::Fail: return "fails";
    case Planned::FailAfterRunning: return "runs, then its handler fails";
    case Planned::Lose: return "loses the connection, no failover";
    case Planned::LoseWithFailover: return "loses the connection, failover";
    case Planned::HandlerCommits: return "has its handler commit";
    case Planned::HandlerCommitsAndStarts: return "has its handler commit and start again";
    case Planned::HandlerRollsBack: return "has its handler roll back";
    case Planned::HandlerClosesFirst: return "has its handler close ds0";
    case Planned::HandlerClosesSecond: return "has its handler close ds1";
    case Planned::HandlerFreesFirst: return "has its handler free ds0";
    case Planned::HandlerFreesSecond: return "has its handler free ds1";
    }
    return "";
}

// A back end with its connection, two cached datasets over tables of ids and names, the caller's
// transaction and statement events planned from the datasets' BeforeUpdateExecute.
class Rig {
public:
    virtual ~Rig() = default;
    virtual TCustomDAConnection& Connection() = 0;
    virtual TCustomDADataSet& DataSet(int K) = 0;
    // Both tables hold (1, "a1") and (2, "a2") again, the datasets are open on them with options
    // chosen from Random, and Setup tells which.
    virtual void Reset(std::mt19937& Random, std::vector<std::string>& Setup) = 0;
    // The table as committed, and as dataset K sees it (inside its transaction when one runs).
    virtual Rows Committed(int K) = 0;
    virtual Rows Current(int K) = 0;
    // The caller's transactions: T numbers them; dataset K sends its changes in TransactionOf(K).
    virtual bool TransactionOpen(int T = 0) = 0;
    virtual void StartTransaction(int T = 0) = 0;
    virtual void Commit(int T = 0) = 0;
    virtual void CommitRetaining(int T = 0) = 0;
    virtual void Rollback(int T = 0) = 0;
    virtual int Transactions() const { return 1; }
    virtual int TransactionOf(int) const { return 0; }
    virtual bool MultipleTransactions() const = 0;
    virtual bool CanLoseConnection() const { return false; }
    // Whether a handler may free a dataset: DataSet then makes a closed one like it.
    virtual bool CanFree() const { return false; }
    // Opens the dataset again on what the connection sees of its table.
    virtual void Reopen(int K) { DataSet(K).Open(); }
    // What the server saw during the sequence, where the back end keeps a log.
    virtual std::string Trace() const { return {}; }

    // The N-th update statement from now (1: the next one) does What before it runs.
    void Plan(int N, Planned What)
    {
        m_plans[m_statements + N] = What;
        if (What == Planned::LoseWithFailover)
            AllowFailover();
    }
    // A handler began or ended a transaction since the last call.
    bool TakeHandlerActed() { return std::exchange(m_handler_acted, false); }
    bool TakeHandlerRolledBack() { return std::exchange(m_handler_rolled_back, false); }
    // The planned events that happened since the last call.
    std::vector<std::string> TakeFired() { return std::exchange(m_fired, {}); }

protected:
    void ClearPlans()
    {
        m_plans.clear();
        m_fired.clear();
        m_fail_after = false;
        m_handler_acted = m_handler_rolled_back = false;
    }
    // From dataset K's BeforeUpdateExecute. A handler ends the transaction the dataset sends in.
    void BeforeStatement(int K)
    {
        const int t = TransactionOf(K);
        const auto planned = m_plans.find(++m_statements);
        if (planned == m_plans.end())
            return;
        const Planned what = planned->second;
        m_plans.erase(planned);
        const bool ends = what == Planned::HandlerCommits || what == Planned::HandlerCommitsAndStarts ||
                          what == Planned::HandlerRollsBack;
        m_fired.push_back(std::string("  (the statement ") + PlannedText(what) +
                          (TransactionOpen(t) || !ends ? ")" : ": no transaction runs)"));
        switch (what) {
        case Planned::HandlerClosesFirst:
        case Planned::HandlerClosesSecond:
            DataSet(what == Planned::HandlerClosesSecond).Close();
            break;
        case Planned::HandlerFreesFirst:
        case Planned::HandlerFreesSecond:
            Free(what == Planned::HandlerFreesSecond);
            break;
        case Planned::Fail: FailStatement(); break;
        case Planned::FailAfterRunning: m_fail_after = true; break;
        case Planned::Lose: LoseConnection(false); break;
        case Planned::LoseWithFailover: LoseConnection(true); break;
        case Planned::HandlerCommits:
        case Planned::HandlerCommitsAndStarts:
        case Planned::HandlerRollsBack:
            if (!TransactionOpen(t))
                break;
            m_handler_acted = true;
            if (what == Planned::HandlerRollsBack) {
                m_handler_rolled_back = true;
                Rollback(t);
            } else {
                Commit(t);
                if (what == Planned::HandlerCommitsAndStarts)
                    StartTransaction(t);
            }
            break;
        }
    }
    // From every dataset's AfterUpdateExecute: the statement ran.
    void AfterStatement()
    {
        if (std::exchange(m_fail_after, false))
            DatabaseError(u"Injected failure after the statement");
    }
    virtual void FailStatement() = 0;
    virtual void Free(int) {}
    virtual void LoseConnection(bool) {}
    // From now on a lost connection is recovered from: operations that begin now may fail over.
    virtual void AllowFailover() {}

private:
    std::map<int, Planned> m_plans;
    std::vector<std::string> m_fired;
    int m_statements = 0;
    bool m_fail_after = false;
    bool m_handler_acted = false;
    bool m_handler_rolled_back = false;
};

Rows ParseRows(const String& Text)
{
    Rows rows;
    size_t from = 0;
    while (from < Text.size()) {
        size_t comma = Text.find(u',', from);
        if (comma == String::npos)
            comma = Text.size();
        const String row = Text.substr(from, comma - from);
        const size_t colon = row.find(u':');
        rows[core::StrToInt(row.substr(0, colon))].push_back(row.substr(colon + 1));
        from = comma + 1;
    }
    return rows;
}

// The SQLite file, one transaction at a time. A name beginning "bad" breaks a CHECK constraint; the
// id is no key of the table, so that a row sent twice shows twice. Some sequences send the changes in
// batches, some refresh a record after its insert, and a refresh of a name beginning "rf" finds no row.
// Some send each change through statements of their own, two per change (the second changes no row),
// also in batches. Some keep the connection only while it is used, with every row fetched: those may
// lose it, as a server that drops it takes its transaction with it.
class SQLiteRig : public Rig, private TSQLiteFileConnections {
public:
    SQLiteRig()
    {
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                    u"CREATE TABLE t1 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'))");
        // Thousands of commits: the file need not survive a power cut.
        for (TSQLiteDAConnection* c : {&connection, &other})
            c->ExecSQL(u"PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY");
    }
    TCustomDAConnection& Connection() override { return connection; }
    TCustomDADataSet& DataSet(int K) override
    {
        if (!m_datasets[K]) {
            auto ds = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(connection, *ds, K);
            ds->BeforeUpdateExecute = [this, K](TDataSet&, TStatementTypes, TDAParams*) { BeforeStatement(K); };
            ds->AfterUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams*) { AfterStatement(); };
            m_datasets[K] = std::move(ds);
            Configure(K);
        }
        return *m_datasets[K];
    }
    bool CanFree() const override { return true; }
    void Reset(std::mt19937& Random, std::vector<std::string>& Setup) override
    {
        for (int k = 0; k < 2; ++k)
            DataSet(k).Close();
        if (!connection.Connected())
            connection.Connect();
        if (connection.InTransaction())
            connection.Rollback();
        ClearPlans();
        connection.Options().SetLocalFailover(false);
        m_can_lose = Random() % 3 == 0;
        connection.Options().SetDisconnectedMode(m_can_lose);
        if (m_can_lose)
            Setup.push_back("the connection is kept only while used, and may be lost");
        other.ExecSQL(u"DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        for (int k = 0; k < 2; ++k) {
            m_batch[k] = Random() % 3 ? 1 : 2 + int(Random() % 2);
            m_refresh[k] = Random() % 3 == 0;
            m_own[k] = Random() % 3 == 0;
            Configure(k);
            DataSet(k).SetAutoCommit(true);
            DataSet(k).Open();
            Setup.push_back("ds" + std::to_string(k) + ": batches of " + std::to_string(m_batch[k]) +
                            (m_refresh[k] ? ", refresh after insert" : "") +
                            (m_own[k] ? ", two statements of its own per change" : ""));
        }
    }
    Rows Committed(int K) override { return Read(other, K); }
    // Without the connection no transaction runs: the file is what it sees.
    Rows Current(int K) override { return Read(connection.Connected() ? connection : other, K); }
    bool TransactionOpen(int = 0) override { return connection.InTransaction(); }
    void StartTransaction(int = 0) override { connection.StartTransaction(); }
    void Commit(int = 0) override { connection.Commit(); }
    void CommitRetaining(int = 0) override { connection.CommitRetaining(); }
    void Rollback(int = 0) override { connection.Rollback(); }
    bool MultipleTransactions() const override { return false; }
    bool CanLoseConnection() const override { return m_can_lose; }

protected:
    void FailStatement() override { DatabaseError(u"Injected failure"); }
    void Free(int K) override { m_datasets[K].reset(); }
    void AllowFailover() override { connection.Options().SetLocalFailover(true); }
    void LoseConnection(bool) override
    {
        // The server went: its transaction with it, and the next call fails fatally through the
        // provider's error loop, which reconnects when failover is allowed.
        auto& link = dynamic_cast<TSQLiteConnection&>(*connection.GetIConnection());
        if (!sqlite3_get_autocommit(link.Handle()))
            link.ExecSQL(u"ROLLBACK");
        const ESQLiteError lost(u"disk I/O error", SQLITE_IOERR);
        bool fail = true;
        link.ProcessError(lost, fail);
        if (fail)
            throw lost;
    }

private:
    static Rows Read(TSQLiteDAConnection& Through, int K)
    {
        return ParseRows(core::VarToStr(dynamic_cast<TSQLiteConnection&>(*Through.GetIConnection()).SelectValue(
            u"SELECT group_concat(id || ':' || name, ',') FROM (SELECT id, name FROM t" + core::IntToStr(K) +
            u" ORDER BY id, name)")));
    }

    // The options Reset chose for dataset K.
    void Configure(int K)
    {
        TSQLiteDADataSet& ds = *m_datasets[K];
        ds.Options().SetUpdateBatchSize(m_batch[K]);
        ds.SetRefreshOptions(m_refresh[K] ? TRefreshOptions{roAfterInsert} : TRefreshOptions{});
        ds.SQLRefresh().SetText(m_refresh[K] ? u"WHERE id = :id AND name NOT LIKE 'rf%'" : u"");
        const String table = u"t" + core::IntToStr(K);
        // The second statement changes no row: the count of rows a change changed stays one.
        const String idle = u";\r\nUPDATE " + table + u" SET name = name WHERE id < 0";
        ds.SQLInsert().SetText(m_own[K] ? u"INSERT INTO " + table + u" (id, name) VALUES (:id, :name)" + idle : u"");
        ds.SQLUpdate().SetText(m_own[K] ? u"UPDATE " + table + u" SET name = :name WHERE id = :OLD_id" + idle : u"");
        ds.SQLDelete().SetText(m_own[K] ? u"DELETE FROM " + table + u" WHERE id = :OLD_id" + idle : u"");
        ds.SetFetchAll(m_can_lose);
    }

    std::unique_ptr<TSQLiteDADataSet> m_datasets[2];
    int m_batch[2] = {1, 1};
    bool m_refresh[2] = {false, false};
    bool m_own[2] = {false, false};
    bool m_can_lose = false;
};

// What marks the next entry of the server's log as the second transaction's.
const char16_t kSecondMark[] = u"second ";

// A provider transaction restored after a lost connection, whose every step is marked in the log.
class TMarkedScriptedTransaction : public TScriptedTransaction {
public:
    bool CanRestoreAfterFailover() override { return true; }

protected:
    void Run(TCRConnection* Member, StringView What) override
    {
        dynamic_cast<TScriptedConnection&>(*Member).Server().Note(u"second", u"transaction");
        TScriptedTransaction::Run(Member, What);
    }
};

class TSecondScriptedDATransaction : public TRestorableScriptedDATransaction {
public:
    using TRestorableScriptedDATransaction::TRestorableScriptedDATransaction;
    TCRTransactionClass GetITransactionClass() const override
    {
        return NewOf<TMarkedScriptedTransaction, TCRTransaction>;
    }
};

// The scripted server with several transactions: the tables are kept here from what its update
// statements ran and from the transaction steps in its log. A statement run inside a server
// transaction waits until a commit makes it final; a rollback, or the connection's end, drops it. A
// statement run outside one is final at once.
class ScriptedRig : public Rig {
public:
    ScriptedRig()
    {
        SetUpScriptedRig(connection, transaction, m_datasets);
        second.SetDefaultConnection(&connection);
        for (int k = 0; k < 2; ++k) {
            TUpdatingScriptedDataSet& ds = m_datasets[k];
            ds.BeforeUpdateExecute = [this, k](TDataSet&, TStatementTypes Types, TDAParams* Params) {
                Catch();
                BeforeStatement(k);
                Catch();
                if (Types.Contains(stRefresh)) {
                    Refreshing(k, *Params);
                    return;
                }
                // Its effect takes its place in the log where the server ran it, once it is known
                // to have succeeded. A batch holds several, each with parameters of its own; the
                // server runs all of it or nothing.
                m_awaiting.clear();
                const bool batch = Types.Contains(stBatchUpdate);
                for (int i = 0;; ++i) {
                    const String prefix = batch ? u"P_" + core::IntToStr(i) + u"_" : String();
                    TDAParam* old = Params->FindParam(prefix + u"OLD_ID");
                    TDAParam* id = old ? old : Params->FindParam(prefix + u"ID");
                    if (!id)
                        break;
                    TDAParam* name = Params->FindParam(prefix + u"NAME");
                    if (name && name->AsString().rfind(u"bad", 0) == 0)
                        connection.Server().FailCall(1, sfKeyViolation);
                    const char kind = batch ? (!old ? 'i' : name ? 'u' : 'd')
                                            : Types.Contains(stDelete) ? 'd' : Types.Contains(stInsert) ? 'i' : 'u';
                    m_awaiting.push_back(Statement{k, kind, id->AsInteger(), name ? name->AsString() : String()});
                    if (!batch)
                        break;
                }
                m_executing = true;
            };
            ds.AfterUpdateExecute = [this](TDataSet&, TStatementTypes, TDAParams*) {
                const std::vector<Statement> statements = std::exchange(m_awaiting, {});
                Catch(m_executing);
                m_executing = false;
                const int t = TransactionOf(statements.empty() ? 0 : statements[0].table);
                for (const Statement& statement : statements) {
                    if (m_server_transaction[t])
                        m_pending[t].push_back(statement);
                    else
                        Run(m_tables, statement);
                }
                Catch();
                AfterStatement();
            };
        }
    }
    TCustomDAConnection& Connection() override { return connection; }
    TCustomDADataSet& DataSet(int K) override { return m_datasets[K]; }
    void Reset(std::mt19937& Random, std::vector<std::string>& Setup) override
    {
        // Some sequences go on inside a transaction that no apply began, as one that Open leaves
        // running. Whether Open leaves its own depends on the connection's history: the seed alone
        // decides, so that a seed runs the same alone as among others.
        const bool running = Random() % 2;
        m_two = Random() % 3 == 0;
        for (int k = 0; k < 2; ++k) {
            m_batch[k] = Random() % 3 ? 1 : 2 + int(Random() % 2);
            m_refresh[k] = Random() % 3 == 0;
        }
        Reset(running);
        Setup.push_back(running ? "a transaction runs that no apply began" : "no transaction runs");
        if (m_two)
            Setup.push_back("ds1 reads and sends in a second transaction");
        for (int k = 0; k < 2; ++k)
            Setup.push_back("ds" + std::to_string(k) + ": batches of " + std::to_string(m_batch[k]) +
                            (m_refresh[k] ? ", refresh after insert" : ""));
    }
    // Both tables hold (1, "a1") and (2, "a2") again and the datasets are open on them, with the
    // caller's transaction running when Running.
    void Reset(bool Running)
    {
        for (TUpdatingScriptedDataSet& ds : m_datasets)
            ds.Close();
        if (!connection.Connected())
            connection.Connect();
        for (TRestorableScriptedDATransaction* t : {&transaction, static_cast<TRestorableScriptedDATransaction*>(&second)})
            if (t->Active())
                t->Rollback();
        connection.Options().SetLocalFailover(false);
        ClearPlans();
        m_pending[0].clear();
        m_pending[1].clear();
        m_awaiting.clear();
        m_executing = false;
        for (int k = 0; k < 2; ++k) {
            m_tables[k] = {{1, {u"a1"}}, {2, {u"a2"}}};
            TUpdatingScriptedDataSet& ds = m_datasets[k];
            ds.SetAutoCommit(true);
            ds.Options().SetUpdateBatchSize(m_batch[k]);
            ds.SetRefreshOptions(m_refresh[k] ? TRefreshOptions{roAfterInsert} : TRefreshOptions{});
            ds.SetTransaction(&Transaction(TransactionOf(k)));
            ds.Script().Rows = {{Variant(1), Variant(u"a1")}, {Variant(2), Variant(u"a2")}};
            ds.Open();
            OneRowProcessed(ds, {stInsert, stUpdate, stDelete});
        }
        for (TRestorableScriptedDATransaction* t : {&transaction, static_cast<TRestorableScriptedDATransaction*>(&second)})
            if (t->Active())
                t->Commit();
        if (Running)
            transaction.StartTransaction();
        m_start = m_seen = connection.Server().Log().size();
        m_next_second = false;
        m_server_transaction[0] = transaction.Active();
        m_server_transaction[1] = false;
    }
    Rows Committed(int K) override
    {
        Catch();
        return m_tables[K];
    }
    Rows Current(int K) override
    {
        Catch();
        Rows tables[2] = {m_tables[0], m_tables[1]};
        for (const Statement& s : m_pending[TransactionOf(K)])
            Run(tables, s);
        return tables[K];
    }
    bool TransactionOpen(int T = 0) override { return Transaction(T).Active(); }
    void StartTransaction(int T = 0) override { Transaction(T).StartTransaction(); }
    void Commit(int T = 0) override { Transaction(T).Commit(); }
    void CommitRetaining(int T = 0) override { Transaction(T).CommitRetaining(); }
    void Rollback(int T = 0) override { Transaction(T).Rollback(); }
    int Transactions() const override { return m_two ? 2 : 1; }
    int TransactionOf(int K) const override { return m_two && K == 1; }
    bool MultipleTransactions() const override { return true; }
    bool CanLoseConnection() const override { return true; }
    void Reopen(int K) override
    {
        std::vector<std::vector<Variant>>& rows = m_datasets[K].Script().Rows;
        rows.clear();
        for (const auto& [id, names] : Current(K))
            for (const String& name : names)
                rows.push_back({Variant(id), Variant(name)});
        // Open leaves a transaction running when none ran: the user's reopening is no caller's
        // transaction, and nothing waits in it.
        TDATransaction& used = Transaction(TransactionOf(K));
        const bool running = used.Active();
        m_datasets[K].Open();
        OneRowProcessed(m_datasets[K], {stInsert, stUpdate, stDelete});
        m_executing = false;
        if (!running && used.Active())
            used.Commit();
    }
    std::string Trace() const override
    {
        std::string trace;
        const std::vector<String>& log = connection.Server().Log();
        for (size_t i = m_start; i < log.size(); ++i)
            trace += "  " + core::ToUtf8(log[i]) + "\n";
        return trace;
    }

    TScriptedDAConnection connection;
    TRestorableScriptedDATransaction transaction;
    // Its steps are marked in the server's log, so that the log tells the two apart.
    TSecondScriptedDATransaction second;

protected:
    void FailStatement() override { connection.Server().FailCall(1, sfKeyViolation); }
    void AllowFailover() override { connection.Options().SetLocalFailover(true); }
    void LoseConnection(bool Failover) override
    {
        // A fatal error on a connection still marked connected is the one the connection recovers
        // from with failover.
        connection.Server().FailCall(1, Failover ? sfFatal : sfConnectionLost);
    }

private:
    struct Statement {
        int table;
        char kind;
        int id;
        String name;
    };

    static void Run(Rows* Tables, const Statement& S)
    {
        Rows& table = Tables[S.table];
        if (S.kind == 'i')
            table[S.id].push_back(S.name);
        else if (S.kind == 'd')
            table.erase(S.id);
        else if (table.count(S.id))
            for (String& name : table[S.id])
                name = S.name;
    }

    // The refresh after an insert finds the row as the connection sees it, unless its name begins
    // "rf".
    void Refreshing(int K, TDAParams& Params)
    {
        TDADataSetUpdater& updater = dynamic_cast<TDADataSetUpdater&>(*m_datasets[K].DataSetService()->Updater());
        TStatementScript& script = dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(stRefresh)).Script();
        script.Columns = m_datasets[K].Script().Columns;
        script.Rows.clear();
        TDAParam* id = Params.FindParam(u"ID");
        if (!id)
            return;
        const Rows table = Current(K);
        if (const auto row = table.find(id->AsInteger()); row != table.end())
            for (const String& name : row->second)
                if (name.rfind(u"rf", 0) != 0)
                    script.Rows.push_back({Variant(row->first), Variant(name)});
    }

    // Follows the server's log up to now. A statement awaiting its outcome holds the reading at its
    // execution: Ran passes that entry (the statement succeeded and the caller applies it); any other
    // reader passes it as a failed statement.
    void Catch(bool Ran = false)
    {
        const std::vector<String>& log = connection.Server().Log();
        for (; m_seen < log.size(); ++m_seen) {
            const String& entry = log[m_seen];
            const String call = entry.substr(entry.find(u' ') + 1);
            const bool second = std::exchange(m_next_second, false);
            if (m_executing && call.rfind(u"execute ", 0) == 0) {
                if (!Ran) {
                    m_awaiting.clear();
                    m_executing = false;
                } else {
                    break;
                }
            } else if (entry.rfind(kSecondMark, 0) == 0) {
                m_next_second = true;
            } else if (call == u"start" || call == u"commit" || call == u"commit retaining" || call == u"rollback" ||
                       call == u"rollback retaining") {
                const int t = second;
                if (call.rfind(u"commit", 0) == 0)
                    for (const Statement& s : m_pending[t])
                        Run(m_tables, s);
                if (call != u"start")
                    m_pending[t].clear();
                m_server_transaction[t] = call == u"start" || call.find(u"retaining") != String::npos;
            } else if (call == u"disconnect" || call == u"connect") {
                for (int t = 0; t < 2; ++t) {
                    m_pending[t].clear();
                    m_server_transaction[t] = false;
                }
            }
        }
        if (Ran) {
            if (m_seen < log.size())
                ++m_seen;
        }
    }

    TUpdatingScriptedDataSet m_datasets[2];
    Rows m_tables[2];
    TRestorableScriptedDATransaction& Transaction(int T) { return T ? second : transaction; }

    std::vector<Statement> m_pending[2];
    std::vector<Statement> m_awaiting;
    bool m_executing = false;  // the statements awaiting are being sent
    int m_batch[2] = {1, 1};
    bool m_refresh[2] = {false, false};
    bool m_server_transaction[2] = {false, false};
    bool m_next_second = false;  // the next transaction step is the second transaction's
    bool m_two = false;
    size_t m_seen = 0;
    size_t m_start = 0;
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

using Value = std::optional<String>;

Value ValueIn(const Rows& Table, int Id)
{
    const auto row = Table.find(Id);
    return row == Table.end() || row->second.empty() ? Value() : Value(row->second[0]);
}

std::string Text(const Value& V) { return V ? "'" + core::ToUtf8(*V) + "'" : "nothing"; }

// The change that brings the database from Held to Wanted.
std::string ChangeBetween(const Value& Held, const Value& Wanted)
{
    if (Held == Wanted)
        return "none";
    if (!Held)
        return "insert";
    if (!Wanted)
        return "delete";
    return "update";
}

// The change the cache holds still to send for the record, in the words of ChangeBetween.
std::string ToSend(const Cached& C)
{
    if (C.status == usUnmodified || C.applied)
        return "none";
    return C.status == usInserted ? "insert" : C.status == usModified ? "update" : "delete";
}

// Empty when the table agrees with the cache, else what disagrees: no row is held twice, and what
// the cache holds still to send for each record is the change that brings the table to what the
// dataset shows.
std::string Disagreement(const Rows& Table, const std::vector<Cached>& Cache)
{
    std::string faults;
    const auto fault = [&](int Id, const std::string& What) {
        faults += "  id " + std::to_string(Id) + ": " + What + "\n";
    };
    std::map<int, const Cached*> cache;
    for (const Cached& c : Cache)
        if (!cache.emplace(c.id, &c).second)
            fault(c.id, "the cache holds the record twice");
    std::set<int> ids;
    for (const auto& [id, c] : cache)
        ids.insert(id);
    for (const auto& [id, names] : Table)
        ids.insert(id);
    for (int id : ids) {
        const auto row = Table.find(id);
        if (row != Table.end() && row->second.size() > 1) {
            fault(id, "the table holds the row " + std::to_string(row->second.size()) + " times");
            continue;
        }
        const auto c = cache.find(id);
        const Value shows = c == cache.end() || c->second->status == usDeleted ? Value() : Value(c->second->name);
        const std::string toSend = c == cache.end() ? "none" : ToSend(*c->second);
        const std::string needed = ChangeBetween(ValueIn(Table, id), shows);
        if (toSend != needed)
            fault(id, "the cache holds " + toSend + " to send, the table holds " + Text(ValueIn(Table, id)) +
                          " for " + Text(shows) + ": it needs " + needed);
    }
    return faults;
}

// What the model keeps of one dataset.
struct Model {
    std::map<int, String> shown;     // the records the user made, by id
    std::map<int, String> original;  // what the cache holds as unchanged (CancelUpdates goes back to it)
    // Records whose cache and table may differ by the user's own choice: a change that reached the
    // database and was cancelled in the cache, or committed to the cache and then rolled back.
    std::set<int> divergent;
    // Records whose applied change the cache forgot (CommitUpdates) while its transaction still ran,
    // with what the change made of them.
    std::map<int, Value> forgotten;
    // What an apply reported saved inside the caller's transaction, for its commit to make final.
    std::map<int, Value> promised;
    // An apply of the dataset reported success: no change of it is left to send.
    bool applied = false;
    // An edit or insert left unposted: the record and what the user typed.
    bool editing = false;
    int editId = 0;
    String typed;
};

class Sequences {
public:
    Sequences(Rig& R, uint32_t Seed) : m_rig(R), m_seed(Seed), m_random(Seed) {}

    // Runs one sequence of Steps steps; false, with the report added to Failure, at the first
    // disagreement.
    bool Run(int Steps, std::string& Failure)
    {
        std::vector<std::string> setup;
        m_rig.Reset(m_random, setup);
        for (const std::string& s : setup)
            m_steps.push_back(s);
        for (int k = 0; k < 2; ++k) {
            m_models[k] = Model();
            for (const Cached& c : CacheOf(m_rig.DataSet(k)))
                m_models[k].shown[c.id] = m_models[k].original[c.id] = c.name;
        }
        for (int t = 0; t < m_rig.Transactions(); ++t)
            m_transaction[t] = m_rig.TransactionOpen(t);
        for (int i = 0; i < Steps; ++i) {
            Step();
            if (!Check(i + 1, Failure))
                return false;
        }
        return true;
    }

private:
    int Pick(int N) { return int(m_random() % uint32_t(N)); }

    String FreshName()
    {
        const int kind = Pick(12);
        return (kind == 0 ? u"bad" : kind == 1 ? u"rf" : u"n") + core::IntToStr(++m_names);
    }

    void Note(const std::string& What) { m_steps.push_back(What); }

    // A record of the dataset as it shows now, by its place.
    bool GoTo(TCustomDADataSet& DataSet)
    {
        if (DataSet.IsEmpty())
            return false;
        DataSet.First();
        DataSet.MoveBy(Pick(DataSet.RecordCount()));
        return true;
    }

    // Runs an operation as the library reports it; true when it did not raise.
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
        for (const std::string& fired : m_rig.TakeFired())
            Note(fired);
        Note(What + ": " + outcome);
        if (failed)
            ForgetPromises();  // the caller knows that something was not saved
        if (!m_rig.Connection().Connected()) {
            // The caller comes back; a transaction went with the connection.
            m_rig.Connection().Connect();
            Note("reconnect");
            m_transaction[0] = m_transaction[1] = false;
            ForgetPromises();
        }
        for (int k = 0; k < 2; ++k)
            if (!m_rig.DataSet(k).Active())
                Reopen(k);
        m_handler_rolled_back = m_rig.TakeHandlerRolledBack();
        if (m_handler_rolled_back)
            ForgetPromises();
        if (m_rig.TakeHandlerActed())
            m_handler_transaction = true;
        return !failed;
    }

    // A handler closed the dataset: its cache went with what it held. The user opens it again and
    // starts over from what the connection sees; what the open transaction holds that is not
    // committed may go with it, by the handler's choice.
    void Reopen(int K)
    {
        Note("ds" + std::to_string(K) + " is closed; the user opens it again");
        m_rig.Reopen(K);
        Model& m = m_models[K];
        m = Model();
        const Rows current = m_rig.Current(K);
        const Rows committed = m_rig.Committed(K);
        for (const Cached& c : CacheOf(m_rig.DataSet(K)))
            m.shown[c.id] = m.original[c.id] = c.name;
        for (const auto& [id, names] : current)
            if (ValueIn(committed, id) != ValueIn(current, id))
                m.divergent.insert(id);
        for (const auto& [id, names] : committed)
            if (ValueIn(committed, id) != ValueIn(current, id))
                m.divergent.insert(id);
    }

    void ForgetPromises()
    {
        for (Model& m : m_models)
            m.promised.clear();
    }

    // What an apply of dataset K reported saved while the caller's transaction runs (or, Always,
    // while the apply commits it).
    void Promise(int K, bool Always = false)
    {
        // A handler that rolled back told the caller itself what went.
        if ((!m_transaction[m_rig.TransactionOf(K)] && !Always) || m_handler_rolled_back)
            return;
        Model& m = m_models[K];
        std::set<int> ids;
        for (const auto& [id, name] : m.shown)
            ids.insert(id);
        for (const auto& [id, name] : m.original)
            ids.insert(id);
        for (const auto& [id, value] : m.promised)
            ids.insert(id);
        for (int id : ids) {
            const auto shown = m.shown.find(id);
            m.promised[id] = shown == m.shown.end() ? Value() : Value(shown->second);
        }
    }

    // A commit of the caller's transaction T succeeded: what was promised in it is in the table.
    void CheckPromises(const std::string& By, int T)
    {
        for (int k = 0; k < 2; ++k) {
            if (m_rig.TransactionOf(k) != T)
                continue;
            const Rows table = m_rig.Committed(k);
            for (const auto& [id, value] : m_models[k].promised)
                if (!m_models[k].divergent.count(id) && ValueIn(table, id) != value)
                    m_faults += "ds" + std::to_string(k) + " id " + std::to_string(id) + ": " + By +
                                " succeeded, the table holds " + Text(ValueIn(table, id)) +
                                ", the apply inside the transaction reported " + Text(value) + " saved\n";
            m_models[k].promised.clear();
        }
    }

    // The dataset's apply (or CommitUpdates, which applies first): the transaction it leaves. One
    // that ran before stays. Without AutoCommit (the dataset's or the connection's) the caller
    // commits: what the apply leaves running is the caller's. With both, nothing the apply began
    // runs on.
    void AfterDataSetApply(int K, bool Applied)
    {
        const int t = m_rig.TransactionOf(K);
        if (Applied && !m_transaction[t] && !(m_rig.DataSet(K).AutoCommit() && m_rig.Connection().AutoCommit()))
            m_transaction[t] = m_rig.TransactionOpen(t);
    }

    // Records whose change the cache has just committed while the transaction that holds it runs.
    void NoteForgotten(int K)
    {
        if (!m_rig.TransactionOpen(m_rig.TransactionOf(K)))
            return;
        Model& m = m_models[K];
        const Rows committed = m_rig.Committed(K);
        std::set<int> ids;
        for (const auto& [id, name] : m.shown)
            ids.insert(id);
        for (const auto& [id, names] : committed)
            ids.insert(id);
        for (int id : ids) {
            const auto shown = m.shown.find(id);
            const Value made = shown == m.shown.end() ? Value() : Value(shown->second);
            if (ValueIn(committed, id) != made)
                m.forgotten[id] = made;
        }
    }

    void FinishEdit(int K, bool Post)
    {
        TCustomDADataSet& ds = m_rig.DataSet(K);
        Model& m = m_models[K];
        if (Try("ds" + std::to_string(K) + (Post ? " posts" : " cancels") + " its open edit",
                [&] { Post ? ds.Post() : ds.Cancel(); }) &&
            Post)
            m.shown[m.editId] = m.typed;
        m.editing = ds.State() == dsEdit || ds.State() == dsInsert;
    }

    // An apply posts an edit left open first: the record holds what the user typed.
    void TakePostedEdit(int K)
    {
        Model& m = m_models[K];
        const TDataSetState state = m_rig.DataSet(K).State();
        if (m.editing && state != dsEdit && state != dsInsert) {
            m.shown[m.editId] = m.typed;
            m.editing = false;
        }
    }

    void DataSetApply(int K)
    {
        TCustomDADataSet& ds = m_rig.DataSet(K);
        const bool ok = Try("ds" + std::to_string(K) + " ApplyUpdates", [&] { ds.ApplyUpdates(); });
        TakePostedEdit(K);
        AfterDataSetApply(K, true);
        if (ok)
            Promise(K);
        m_models[K].applied = ok && !m_handler_rolled_back;
    }

    void ConnectionApply(const std::vector<int>& Which, bool All)
    {
        std::string what = All ? "connection ApplyUpdates (all)" : "connection ApplyUpdates";
        std::vector<TCustomDADataSet*> datasets;
        for (int k : Which) {
            datasets.push_back(&m_rig.DataSet(k));
            if (!All)
                what += " ds" + std::to_string(k);
        }
        const bool before[2] = {m_transaction[0], m_transaction[1]};
        // Without the connection's AutoCommit its apply commits nothing: the caller does.
        const bool commits = m_rig.Connection().AutoCommit();
        const bool ok = Try(what, [&] {
            if (All)
                m_rig.Connection().ApplyUpdates();
            else
                m_rig.Connection().ApplyUpdates(datasets);
        });
        if (!commits)
            for (int t = 0; t < m_rig.Transactions(); ++t)
                m_transaction[t] = m_rig.TransactionOpen(t);  // what it leaves running is the caller's
        else if (!m_rig.MultipleTransactions())
            m_transaction[0] = false;  // it commits or rolls back the one transaction there is
        for (int k : Which)
            TakePostedEdit(k);
        // It lets go of each dataset's applied changes in turn once all were sent: one that failed
        // there (a dataset a handler closed) leaves the others' caches committed.
        if (!ok)
            for (int k : Which) {
                if (!m_rig.DataSet(k).Active() || m_models[k].editing)
                    continue;
                const std::vector<Cached> cache = CacheOf(m_rig.DataSet(k));
                if (cache.size() == m_models[k].shown.size() &&
                    std::all_of(cache.begin(), cache.end(), [](const Cached& c) { return c.status == usUnmodified; })) {
                    m_models[k].original = m_models[k].shown;
                    NoteForgotten(k);
                }
            }
        if (ok) {
            for (int k : Which) {
                m_models[k].original = m_models[k].shown;
                Promise(k, before[m_rig.TransactionOf(k)] || !commits);
                NoteForgotten(k);
                m_models[k].applied = !m_handler_rolled_back;
            }
            // It commits the transactions of the datasets it applies.
            std::set<int> used;
            for (int k : Which)
                used.insert(m_rig.TransactionOf(k));
            for (int t : used)
                if (before[t] && commits && !m_handler_transaction)
                    CheckPromises("the connection's apply (which commits the caller's transaction)", t);
        }
    }

    void Step()
    {
        const int k = Pick(2);
        TCustomDADataSet& ds = m_rig.DataSet(k);
        Model& m = m_models[k];
        const std::string name = "ds" + std::to_string(k);
        // The caller's transaction steps and lost connections come twice as often as the others:
        // the orders that lose changes need one of each.
        int choice = Pick(m_rig.CanLoseConnection() ? 19 : 17);
        if (choice == 17)
            choice = 10;
        else if (choice == 18)
            choice = 16;
        else if (choice == 16 && !m_rig.CanLoseConnection())
            choice = 10;
        // A dataset in edit takes only what ends the edit or applies it.
        if (m.editing && choice != 5 && choice != 6 && choice != 7) {
            FinishEdit(k, Pick(3) != 0);
            return;
        }
        switch (choice) {
        case 0:
        case 1: {
            const int id = 100 + ++m_ids;
            const String value = FreshName();
            if (Try(name + " insert " + std::to_string(id) + " " + core::ToUtf8(value), [&] { Insert(ds, id, value); }))
                m.shown[id] = value;
            break;
        }
        case 2:
        case 3:
            if (GoTo(ds)) {
                const int id = ds.Fields().Fields(0)->AsInteger();
                const String value = FreshName();
                if (Try(name + " edit " + std::to_string(id) + " to " + core::ToUtf8(value), [&] {
                        ds.Edit();
                        ds.Fields().Fields(1)->SetAsString(value);
                        ds.Post();
                    }))
                    m.shown[id] = value;
            }
            break;
        case 4:
            if (GoTo(ds)) {
                const int id = ds.Fields().Fields(0)->AsInteger();
                if (Try(name + " delete " + std::to_string(id), [&] { ds.Delete(); }))
                    m.shown.erase(id);
            }
            break;
        case 5:
        case 6:
            if (m.editing)
                Note(name + " is in edit, typed '" + core::ToUtf8(m.typed) + "' for " + std::to_string(m.editId));
            if (choice == 5 || !m.editing)
                DataSetApply(k);
            else
                ConnectionApply({k}, false);
            break;
        case 7:
            switch (Pick(3)) {
            case 0: ConnectionApply({k}, false); break;
            case 1: ConnectionApply({0, 1}, false); break;
            default: ConnectionApply({0, 1}, true); break;
            }
            break;
        case 8: {
            const bool pending = ds.UpdatesPending();
            if (Try(name + " CommitUpdates", [&] { ds.CommitUpdates(); })) {
                m.original = m.shown;
                if (pending)
                    Promise(k);
                NoteForgotten(k);
                m.applied = !m_handler_rolled_back;
            }
            AfterDataSetApply(k, pending);
            break;
        }
        case 9:
            CancelUpdates(k);
            break;
        case 10: {
            // With two transactions the caller steps either.
            const int t = m_rig.Transactions() > 1 ? Pick(2) : 0;
            const std::string which = t ? " the second transaction" : "";
            if (!m_rig.TransactionOpen(t)) {
                if (Try("the caller starts a transaction" + which, [&] { m_rig.StartTransaction(t); }))
                    m_transaction[t] = true;
            } else {
                switch (Pick(4)) {
                case 0:
                    if (Try("the caller commits" + which, [&] { m_rig.Commit(t); }))
                        CheckPromises("the caller's commit", t);
                    m_transaction[t] = false;
                    break;
                case 1:
                    if (Try("the caller commits retaining" + which, [&] { m_rig.CommitRetaining(t); }))
                        CheckPromises("the caller's commit retaining", t);
                    break;
                default:
                    CallerRollsBack(t);
                    break;
                }
            }
            break;
        }
        case 11:
            // The caller's own transaction, or the dataset's apply that sends alone; the connection's
            // apply that commits, or leaves its transaction to the caller.
            if (Pick(4)) {
                Try(name + " AutoCommit " + (ds.AutoCommit() ? "off" : "on"), [&] { ds.SetAutoCommit(!ds.AutoCommit()); });
            } else {
                TCustomDAConnection& connection = m_rig.Connection();
                Try(std::string("the connection's AutoCommit ") + (connection.AutoCommit() ? "off" : "on"),
                    [&] { connection.SetAutoCommit(!connection.AutoCommit()); });
            }
            break;
        case 12:
            if (GoTo(ds)) {
                m.editId = ds.Fields().Fields(0)->AsInteger();
                m.typed = FreshName();
                m.editing = Try(name + " edits " + std::to_string(m.editId) + " to " + core::ToUtf8(m.typed) +
                                    " and leaves it unposted",
                                [&] {
                                    ds.Edit();
                                    ds.Fields().Fields(1)->SetAsString(m.typed);
                                });
            }
            break;
        case 13: {
            m.editId = 100 + ++m_ids;
            m.typed = FreshName();
            m.editing = Try(name + " inserts " + std::to_string(m.editId) + " " + core::ToUtf8(m.typed) +
                                " and leaves it unposted",
                            [&] {
                                ds.Append();
                                ds.Fields().Fields(0)->SetAsInteger(m.editId);
                                ds.Fields().Fields(1)->SetAsString(m.typed);
                            });
            break;
        }
        case 14:
        case 15: {
            // A statement from now fails before or after it ran, or a handler ends the transaction in
            // the middle of an apply.
            const int at = 1 + Pick(4);
            const int kind = Pick(7);
            const Planned what = kind < 2   ? Planned::Fail
                                 : kind < 4 ? Planned::FailAfterRunning
                                 : kind < 6 ? Planned(int(Planned::HandlerCommits) + Pick(3))
                                            : Planned(int(Planned::HandlerClosesFirst) + Pick(m_rig.CanFree() ? 4 : 2));
            m_rig.Plan(at, what);
            Note("statement " + std::to_string(at) + " from now " + PlannedText(what));
            break;
        }
        case 16: {
            const int at = 1 + Pick(3);
            const Planned what = Pick(2) ? Planned::LoseWithFailover : Planned::Lose;
            m_rig.Plan(at, what);
            Note("statement " + std::to_string(at) + " from now " + PlannedText(what));
            if (Pick(3) == 0) {
                const int again = at + 1 + Pick(3);
                m_rig.Plan(again, Planned::LoseWithFailover);
                Note("statement " + std::to_string(again) + " from now " + PlannedText(Planned::LoseWithFailover));
            }
            break;
        }
        }
    }

    void CancelUpdates(int K)
    {
        Model& m = m_models[K];
        TCustomDADataSet& ds = m_rig.DataSet(K);
        const Rows current = m_rig.Current(K);
        std::set<int> ids;
        for (const auto& [id, name] : m.shown)
            ids.insert(id);
        for (const auto& [id, name] : m.original)
            ids.insert(id);
        for (const auto& [id, names] : current)
            ids.insert(id);
        // A change that reached the database stays there; what the cache shows of it after the cancel
        // is the cache's business, and so is a record an earlier cancel left so. Any other change is
        // gone for good.
        std::set<int> reached = m.divergent;
        for (const Cached& c : CacheOf(ds))
            if (c.applied && c.status != usUnmodified)
                reached.insert(c.id);
        std::set<std::pair<int, String>> cancelled;
        for (int id : ids) {
            const auto original = m.original.find(id);
            const Value before = original == m.original.end() ? Value() : Value(original->second);
            if (reached.count(id) || ValueIn(current, id) != before)
                reached.insert(id);
            else if (const auto shown = m.shown.find(id); shown != m.shown.end() && Value(shown->second) != before)
                cancelled.insert({K, shown->second});
        }
        // A cancel refused (a change an open transaction holds) changed nothing.
        if (!Try("ds" + std::to_string(K) + " CancelUpdates", [&] { ds.CancelUpdates(); }))
            return;
        m_cancelled.insert(cancelled.begin(), cancelled.end());
        m.shown = m.original;
        if (!reached.empty()) {
            std::map<int, String> now;
            for (const Cached& c : CacheOf(ds))
                if (c.status != usDeleted)
                    now[c.id] = c.name;
            for (int id : reached) {
                m.divergent.insert(id);
                if (now.count(id))
                    m.shown[id] = now[id];
                else
                    m.shown.erase(id);
            }
        }
    }

    void CallerRollsBack(int T)
    {
        // The convention: after its rollback the caller marks every change of the transaction's
        // datasets pending again, which is right only while no applied change is already final.
        bool final = false;
        for (int k = 0; k < 2; ++k) {
            if (m_rig.TransactionOf(k) != T)
                continue;
            const Rows committed = m_rig.Committed(k);
            for (const Cached& c : m_models[k].editing ? std::vector<Cached>() : CacheOf(m_rig.DataSet(k)))
                if (c.applied && c.status != usUnmodified &&
                    ValueIn(committed, c.id) == (c.status == usDeleted ? Value() : Value(c.name)))
                    final = true;
        }
        const bool restore = !final && !m_models[0].editing && !m_models[1].editing && Pick(2);
        Try(std::string(restore ? "the caller rolls back and restores" : "the caller rolls back") +
                (T ? " the second transaction" : ""),
            [&] {
                m_rig.Rollback(T);
                if (restore)
                    for (int j = 0; j < 2; ++j)
                        if (m_rig.TransactionOf(j) == T)
                            m_rig.DataSet(j).RestoreUpdates();
            });
        m_transaction[T] = false;
        ForgetPromises();
    }

    bool Check(int Step, std::string& Failure)
    {
        try {
            CheckAll();
        } catch (const core::Exception& e) {
            m_faults += "the check raised \"" + core::ToUtf8(e.Message()) + "\"\n";
        }
        if (m_faults.empty())
            return true;
        Failure += "seed " + std::to_string(m_seed) + ", step " + std::to_string(Step) + ", after these steps:\n";
        for (const std::string& step : m_steps)
            Failure += "  " + step + "\n";
        Failure += "found:\n" + m_faults;
        if ((EnvInt("CACHED_DIFF_SEED", 0) || EnvInt("CACHED_DIFF_TRACE", 0)) && !m_rig.Trace().empty())
            Failure += "the server's log:\n" + m_rig.Trace();
        return false;
    }

    void CheckAll()
    {
        const bool handler = std::exchange(m_handler_transaction, false);
        for (int t = 0; t < m_rig.Transactions(); ++t) {
            if (handler)
                m_transaction[t] = m_rig.TransactionOpen(t);  // a handler's transaction is the caller's
            // A transaction that went took its statements: the records say where they are now.
            if (!m_rig.TransactionOpen(t)) {
                m_transaction[t] = false;
                for (int k = 0; k < 2; ++k)
                    if (m_rig.TransactionOf(k) == t)
                        m_models[k].promised.clear();
            } else if (!m_transaction[t]) {
                m_faults += std::string(t ? "the second" : "a") +
                            " transaction is running that neither the caller nor Open left\n";
            }
        }
        // What the caller's transaction was told it holds, it holds until its commit or its end.
        for (int k = 0; k < 2; ++k)
            if (m_transaction[m_rig.TransactionOf(k)]) {
                const Rows current = m_rig.Current(k);
                for (const auto& [id, value] : m_models[k].promised)
                    if (!m_models[k].divergent.count(id) && ValueIn(current, id) != value)
                        m_faults += "ds" + std::to_string(k) + " id " + std::to_string(id) +
                                    ": the caller's transaction holds " + Text(ValueIn(current, id)) +
                                    ", an apply inside it reported " + Text(value) + " saved\n";
            }
        for (int k = 0; k < 2; ++k)
            CheckDataSet(k);
    }

    void CheckDataSet(int K)
    {
        TCustomDADataSet& ds = m_rig.DataSet(K);
        Model& m = m_models[K];
        const std::string who = "ds" + std::to_string(K);
        const auto fault = [&](int Id, const std::string& What) {
            m_faults += who + " id " + std::to_string(Id) + ": " + What + "\n";
        };
        const bool reportedApplied = std::exchange(m.applied, false);
        const Rows committed = m_rig.Committed(K);
        const Rows current = m_rig.Current(K);
        for (const Rows* table : {&committed, &current})
            for (const auto& [id, names] : *table)
                if (names.size() > 1)
                    fault(id, std::string(table == &committed ? "committed" : "in the open transaction") +
                                  ": the table holds the row " + std::to_string(names.size()) + " times");
        for (const auto& [k, name] : m_cancelled)
            if (k == K)
                for (const auto& [id, names] : committed)
                    for (const String& n : names)
                        if (n == name)
                            fault(id, "the cancelled change '" + core::ToUtf8(name) + "' is committed");
        // Forgotten changes whose transaction ended: committed, or gone by the caller's choice.
        for (auto it = m.forgotten.begin(); it != m.forgotten.end();) {
            if (ValueIn(committed, it->first) == it->second) {
                it = m.forgotten.erase(it);
            } else if (ValueIn(current, it->first) != it->second) {
                m.divergent.insert(it->first);
                it = m.forgotten.erase(it);
            } else {
                ++it;
            }
        }
        if (m.editing) {
            if (ds.State() == dsEdit || ds.State() == dsInsert) {
                // The cursor stays where the user left it: only the typed values are read.
                if (ds.Fields().Fields(0)->AsInteger() != m.editId || ds.Fields().Fields(1)->AsString() != m.typed)
                    fault(m.editId, "the unposted edit shows " + core::ToUtf8(ds.Fields().Fields(0)->AsString()) +
                                        " '" + core::ToUtf8(ds.Fields().Fields(1)->AsString()) + "', the user typed '" +
                                        core::ToUtf8(m.typed) + "'");
                return;
            }
            TakePostedEdit(K);
        }
        std::map<int, const Cached*> cache;
        const std::vector<Cached> records = CacheOf(ds);
        if (reportedApplied)
            for (const Cached& c : records)
                if (c.status != usUnmodified && !c.applied)
                    fault(c.id, "the apply reported success, the change is still to be sent");
        for (const Cached& c : records) {
            if (cache.count(c.id))
                fault(c.id, "the cache holds the record twice");
            cache[c.id] = &c;
        }
        std::set<int> ids;
        for (const auto& [id, c] : cache)
            ids.insert(id);
        for (const auto& [id, names] : current)
            ids.insert(id);
        for (const auto& [id, name] : m.shown)
            ids.insert(id);
        for (int id : ids) {
            const auto shownIt = m.shown.find(id);
            const Value wanted = shownIt == m.shown.end() ? Value() : Value(shownIt->second);
            const auto c = cache.find(id);
            const Value shows = c == cache.end() || c->second->status == usDeleted ? Value() : Value(c->second->name);
            if (shows != wanted) {
                fault(id, "the dataset shows " + Text(shows) + ", the user made " + Text(wanted));
                continue;
            }
            if (m.divergent.count(id))
                continue;
            // What the cache says is still to be sent, against what the database lacks.
            std::string claim = "none";
            std::string state = "no change";
            if (c != cache.end() && c->second->status != usUnmodified) {
                const TUpdateStatus s = c->second->status;
                state = std::string(s == usInserted ? "insert" : s == usModified ? "update" : "delete") +
                        (c->second->applied ? " marked applied" : " pending");
                claim = ToSend(*c->second);
            }
            const std::string needed = ChangeBetween(ValueIn(current, id), wanted);
            const std::string change = needed == "none"     ? std::string("no change")
                                       : needed == "delete" ? "a delete"
                                                            : "an " + needed;
            if (claim != needed)
                fault(id, "the cache holds " + state + ", the table (as the connection sees it) holds " +
                              Text(ValueIn(current, id)) + " for " + Text(wanted) + ": it needs " + change);
        }
    }

    Rig& m_rig;
    uint32_t m_seed;
    std::mt19937 m_random;
    std::vector<std::string> m_steps;
    Model m_models[2];
    std::set<std::pair<int, String>> m_cancelled;
    std::string m_faults;
    // The caller (or Open) left each transaction running.
    bool m_transaction[2] = {false, false};
    bool m_handler_transaction = false;
    bool m_handler_rolled_back = false;  // in the last operation
    int m_names = 0;
    int m_ids = 0;
};

template <class R>
void RunSequences(int Count, int Steps)
{
    const int only = EnvInt("CACHED_DIFF_SEED", 0);
    const uint32_t first = only ? uint32_t(only) : uint32_t(EnvInt("CACHED_DIFF_FIRST", 1));
    const uint32_t last = only ? first : first + uint32_t(EnvInt("CACHED_DIFF_SEQUENCES", Count)) - 1;
    const int reported = EnvInt("CACHED_DIFF_FAILURES", 3);
    int failures = 0;
    for (uint32_t seed = first; seed <= last && failures < reported; ++seed) {
        // A rig of its own: what one sequence leaves in the components does not change another.
        R rig;
        std::string failure;
        if (!Sequences(rig, seed).Run(EnvInt("CACHED_DIFF_STEPS", Steps), failure)) {
            ADD_FAILURE() << failure;
            ++failures;
        }
    }
}

} // namespace

// What a caller's own transaction committed is final: a later apply inside another transaction of
// the caller's that loses the connection and recovers sends only what that commit did not make final.
TEST(CachedUpdatesModel, TheCallersOwnCommitIsFinalForALaterApplyThatRecovers)
{
    ScriptedRig rig;
    rig.Reset(false);
    TCustomDADataSet& ds = rig.DataSet(0);
    ds.SetAutoCommit(false);
    rig.StartTransaction();
    Insert(ds, 101, u"n1");
    ds.ApplyUpdates();
    rig.Commit();
    // The cache is not committed: the insert stays there, marked applied.
    rig.StartTransaction();
    Insert(ds, 102, u"n2");
    rig.Plan(1, Planned::LoseWithFailover);
    ds.ApplyUpdates();
    EXPECT_EQ(rig.TakeFired().size(), 1u);
    if (rig.TransactionOpen())
        rig.Commit();
    const Rows expected{{1, {u"a1"}}, {2, {u"a2"}}, {101, {u"n1"}}, {102, {u"n2"}}};
    EXPECT_EQ(rig.Committed(0), expected);
    EXPECT_EQ(Disagreement(rig.Committed(0), CacheOf(ds)), "");
}

// A commit that a handler makes in the middle of an apply makes final only what was sent before it:
// what the same apply sends after it is sent again when a later apply loses the transaction.
TEST(CachedUpdatesModel, ACommitInsideAnApplyIsFinalOnlyForWhatWasSentBeforeIt)
{
    ScriptedRig rig;
    rig.Reset(false);
    TCustomDADataSet& ds = rig.DataSet(0);
    ds.SetAutoCommit(false);
    const auto before = ds.BeforeUpdateExecute;
    int statements = 0;
    ds.BeforeUpdateExecute = [&](TDataSet& DataSet, TStatementTypes Types, TDAParams* Params) {
        if (++statements == 2)
            rig.CommitRetaining();  // the first insert is final, the second not yet sent
        before(DataSet, Types, Params);
    };
    rig.StartTransaction();
    Insert(ds, 101, u"n1");
    Insert(ds, 102, u"n2");
    ds.ApplyUpdates();
    ds.BeforeUpdateExecute = before;
    Insert(ds, 103, u"n3");
    rig.Plan(1, Planned::LoseWithFailover);
    ds.ApplyUpdates();
    EXPECT_EQ(rig.TakeFired().size(), 1u);
    if (rig.TransactionOpen())
        rig.Commit();
    const Rows expected{{1, {u"a1"}}, {2, {u"a2"}}, {101, {u"n1"}}, {102, {u"n2"}}, {103, {u"n3"}}};
    EXPECT_EQ(rig.Committed(0), expected);
    EXPECT_EQ(Disagreement(rig.Committed(0), CacheOf(ds)), "");
}

// A connection's apply through two transactions whose second commit fails: what the first one
// committed stays applied, and the next apply sends only what the failed one held.
TEST(CachedUpdatesModel, WhatOneTransactionCommittedStaysAppliedWhenAnotherOnesCommitFails)
{
    ScriptedRig rig;
    rig.Reset(false);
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

TEST(CachedUpdatesDifferential, SQLiteFileFollowsTheModel) { RunSequences<SQLiteRig>(1500, 16); }

TEST(CachedUpdatesDifferential, ScriptedServerFollowsTheModel) { RunSequences<ScriptedRig>(6000, 16); }
