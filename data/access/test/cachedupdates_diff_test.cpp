// Cached updates against a plain model, from fixed seeds, on every road: inserts, edits and deletions
// of pending and of applied records; the dataset's and the connection's applies of one or several
// datasets, with the connection's and each dataset's AutoCommit on and off, inside and outside the
// caller's transaction; CommitUpdates, CancelUpdates and RestoreUpdates (the last at any point, not
// only after a rollback); the caller's start, commit, commit retaining and rollback; a transaction that
// Open left running (on the scripted server), with failures, cancels and later applies in it; handlers
// that commit (and start again) or roll back in the middle of an apply, or close a dataset, or free a
// dataset, the connection or the transaction (the user then makes a like one again, with the options
// the sequence chose); handlers that call their own dataset's ApplyUpdates, CommitUpdates,
// CancelUpdates, RestoreUpdates or RevertRecord before or after its statement ran, or Edit, Insert or
// Append of it, which the apply refuses (the handler lets the refusal through and the apply fails, or
// takes it and the apply goes on: either way nothing of the dataset changes and no edit is left open);
// a record handler that writes the change itself through the dataset's own connection (on the scripted
// server by a command of its own), in the transaction the apply sends in, and answers applied, or
// leaves the change to the library; on SQLite an update error handler that mends a failed statement so
// (writing what the statement did not) and answers applied, or first tries to edit the record; a data
// event of the library (as a transaction's end shows the records again) that frees the dataset, the
// connection or the transaction; statements that fail on a constraint or an injected error, in batches
// and in the refresh after an insert; changes sent through statements of the user's, two per change,
// also in batches (on SQLite): the second touches no row, one or two rows, or fails after the first
// ran, under StrictUpdate or not, and an update may touch no row; lost connections with and without
// failover, twice in one apply, on both back ends; on the scripted server, two transactions on the
// connection with a dataset in each; a dataset left in edit while another one applies or the caller's
// transaction ends.
//
// On SQLite some datasets send through an update object. Its statements are commands or datasets (a
// dataset's statement hands back its row, so that its open and fetch run inside the send); the
// command's AfterExecute, or the dataset's AfterExecute, BeforeFetch, AfterFetch or AfterOpen, takes
// the failure planned after a statement ran, and the command's AfterExecute (or the dataset's) makes
// the Edit, Insert or Append planned after it. In some sequences both datasets' update objects send
// their inserts through one command, and a handler of a send through it calls the other dataset's
// apply, which must be refused while the command is held, nothing of it sent (unless that dataset's
// record handler writes its changes itself: then nothing is called), or stopped by a free that a data
// event of it made. The handlers that call their own dataset's apply re-enter the update object's
// command as they re-enter the dataset's own.
//
// Not drawn: a transaction begun or ended by a statement of the caller's through ExecSQL. The
// components are not told of it, so no model of theirs can say what an apply inside it leaves. A change
// of several statements on the scripted server (its commands run a text as one call). A handler that
// writes a change through a transaction it commits itself, or writes it and then raises (the library is
// not told of that write, so no model can follow it), or writes after an event of the apply freed its
// transaction (a like one the user made is another transaction). A handler of a send through the shared
// command that applies the other dataset while that one holds an update or a delete to send: that apply
// would send it (before it reached the held command) inside this apply, and no rule says in which
// transaction, nor what this apply's end does with it. Nor the other dataset's apply from the dataset's
// AfterUpdateExecute: the command is free again by then.
//
// The model knows what the user did (the records each dataset must show), reads what the database
// holds (as committed, and as the connection sees it inside its open transaction) and the cache
// from the store (so that an edit left open is checked too), and checks after every step, also
// while a transaction is open:
// - no row is held twice (a change committed more than once);
// - each record's change in the cache is what the database still lacks: a change marked applied has
//   reached the database, a pending one has not, and a pending one is of the kind (insert, update,
//   delete) that brings the database to what the user made;
// - no transaction runs that the caller (or Open) did not leave running, and none that the caller
//   did not begin holds what an apply sent (unless the server refused the rollback that would take
//   it back: the transaction holds it, applied, until its next end): once a handler ended the
//   caller's transaction, one running is the library's unless the handler began it;
// - an apply that reports success leaves nothing of its datasets to send;
// - what an apply reported saved inside the caller's transaction stays in it, and is in the table
//   when the caller's commit succeeds; the transaction's end, not the connection's apply, settles it;
// - a change cancelled before it reached the database never reaches it;
// - an edit not yet posted keeps what the user typed.
// A handler's call the library refuses while it applies (a clear error) fails the apply: either is
// right, so long as no row is doubled or lost.
//
// CACHED_DIFF_SEED runs one seed; CACHED_DIFF_FIRST and CACHED_DIFF_SEQUENCES set the first seed and the
// count of sequences per back end, CACHED_DIFF_STEPS the steps of each, CACHED_DIFF_FAILURES how many
// failing seeds are reported; with one seed, or CACHED_DIFF_TRACE, a failure shows the server's log;
// CACHED_DIFF_PROGRESS names each seed on the error stream as it starts.
//
// At the end, orders that once lost or doubled changes, or left them in a transaction no caller began,
// run alone on the scripted rig: a commit of the caller's own between two applies, a handler's commit
// in the middle of an apply, a connection's apply through two transactions whose second commit
// fails, a failed apply after a statement that lost the connection or after a refused rollback of
// Open's transaction; and a refused commit, which the server's model must keep running.
#include "core/convert.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/commandhold.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daerror.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/storage/memblocks.h"
#include "data/storage/memdata.h"
#include "data/storage/recordstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

// What a planned statement does before it runs (or, planned after, once it ran).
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
    HandlerFreesSecond,
    HandlerFreesConnection,
    HandlerFreesTransaction,
    // The dataset whose statement it is, from its handler: what the user's code may call there.
    HandlerApplies,
    HandlerCommitsUpdates,
    HandlerCancels,
    HandlerRestores,
    HandlerReverts,
    // Edit, Insert or Append of its own dataset, which the apply refuses: the handler lets the
    // refusal through, or takes it and lets the apply go on.
    HandlerOpensEdit,
    // From the handler of a change sent through the command both datasets' update objects share:
    // the other dataset's ApplyUpdates, with only inserts to send (through that command).
    HandlerAppliesOther,
    // The next data event of the dataset during a transaction's end frees the dataset, the
    // connection or the transaction.
    SettleFreesDataSet,
    SettleFreesConnection,
    SettleFreesTransaction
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
    case Planned::HandlerFreesConnection: return "has its handler free the connection";
    case Planned::HandlerFreesTransaction: return "has its handler free its transaction";
    case Planned::HandlerApplies: return "has its handler call its dataset's ApplyUpdates";
    case Planned::HandlerCommitsUpdates: return "has its handler call its dataset's CommitUpdates";
    case Planned::HandlerCancels: return "has its handler call its dataset's CancelUpdates";
    case Planned::HandlerRestores: return "has its handler call its dataset's RestoreUpdates";
    case Planned::HandlerReverts: return "has its handler call its dataset's RevertRecord";
    case Planned::HandlerOpensEdit: return "has its handler call its dataset's Edit, Insert or Append";
    case Planned::HandlerAppliesOther: return "has its handler call the other dataset's ApplyUpdates";
    case Planned::SettleFreesDataSet: return "has its dataset's data event free it when a transaction ends";
    case Planned::SettleFreesConnection: return "has its dataset's data event free the connection when a transaction ends";
    case Planned::SettleFreesTransaction: return "has its dataset's data event free its transaction when a transaction ends";
    }
    return "";
}

bool EndsTransaction(Planned What)
{
    return What == Planned::HandlerCommits || What == Planned::HandlerCommitsAndStarts || What == Planned::HandlerRollsBack;
}

// A back end with its connection, two cached datasets over tables of ids and names, the caller's
// transaction and statement events planned from the datasets' BeforeUpdateExecute and
// AfterUpdateExecute. A handler may free the connection, a transaction or a dataset: the rig makes a
// like one again when it is next asked for.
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
    // Whether Reset left transaction T running as Open leaves one: no caller's.
    virtual bool LeftByOpen(int) const { return false; }
    // Whether the server refused the last rollback of transaction T, which runs on holding what it
    // was to take back until its next end.
    virtual bool RollbackRefused(int) const { return false; }
    // Opens the dataset again on what the connection sees of its table; Open may leave its
    // transaction running (where it begins one) when LeaveRunning.
    virtual void Reopen(int K, bool LeaveRunning) { DataSet(K).Open(); }
    // The user's operation ended: a fault planned for a call of a statement that ended before
    // making it must not hit the calls that follow (the reconnect, an Open).
    virtual void OperationEnded() {}
    // What the server saw during the sequence, where the back end keeps a log.
    virtual std::string Trace() const { return {}; }
    // Whether dataset K lives (a handler may have freed it).
    virtual bool Has(int K) const = 0;
    // Whether an update of dataset K to Name touches no row: the user's own statement says so.
    virtual bool TouchesNoRow(int, const String&) const { return false; }
    // Whether the statement whose handler runs now is sent through the command that the update
    // objects of both datasets share.
    virtual bool ThroughSharedCommand() const { return false; }
    virtual bool SharesCommand() const { return false; }
    // Whether dataset K's record handler writes changes itself.
    virtual bool HandlerWrites(int) const { return false; }
    // The records of dataset K whose changes rode a failed batch that the update error handler
    // answered applied for another change of it, since the last call.
    virtual std::set<int> TakeLeftInFailedBatch(int) { return {}; }

    // The N-th update statement from now (1: the next one) does What before it runs, or, After,
    // once it ran.
    void Plan(int N, Planned What, bool After = false)
    {
        if (What == Planned::HandlerAppliesOther) {
            m_apply_other = true;  // at the next send through the shared command
            return;
        }
        if (What >= Planned::SettleFreesDataSet) {
            m_settle_plans[N] = What;  // N is the dataset here
            return;
        }
        (After ? m_after_plans : m_plans)[m_statements + N] = What;
        if (What == Planned::LoseWithFailover)
            AllowFailover();
    }
    // The transactions (a bit each) a handler ended, and those it began again, since the last call.
    int TakeHandlerActed() { return std::exchange(m_handler_acted, 0); }
    int TakeHandlerStarted() { return std::exchange(m_handler_started, 0); }
    bool TakeHandlerRolledBack() { return std::exchange(m_handler_rolled_back, false); }
    // The planned events that happened since the last call.
    std::vector<std::string> TakeFired() { return std::exchange(m_fired, {}); }
    // How many data events of the library have freed something so far.
    int DataEventFrees() const { return m_data_event_frees; }
    // What a handler's call of the user's code does to the model: the dataset, what, and whether
    // the statement had run.
    std::function<void(int, Planned, bool)> Acting;
    // The user moves a dataset: its data events are the user's, not the library's.
    void UserMoves(bool Moving) { m_user_moving = Moving; }

protected:
    void ClearPlans()
    {
        m_plans.clear();
        m_after_plans.clear();
        m_settle_plans.clear();
        m_apply_other = false;
        m_fired.clear();
        m_fail_after = false;
        m_handler_acted = m_handler_started = 0;
        m_handler_rolled_back = false;
    }
    // From dataset K's BeforeUpdateExecute.
    void BeforeStatement(int K)
    {
        m_sending = K;
        const auto planned = m_plans.find(++m_statements);
        if (planned == m_plans.end())
            return;
        const Planned what = planned->second;
        m_plans.erase(planned);
        Act(K, what, false);
    }
    // From the handler of dataset K's send through the shared command, before its statement runs.
    void BeforeSharedStatement(int K)
    {
        if (std::exchange(m_apply_other, false))
            Act(K, Planned::HandlerAppliesOther, false);
    }
    // From every dataset's AfterUpdateExecute: the statement ran.
    void AfterStatement(int K)
    {
        FailIfPlannedAfter();
        const auto planned = m_after_plans.find(m_statements);
        if (planned == m_after_plans.end())
            return;
        const Planned what = planned->second;
        m_after_plans.erase(planned);
        Act(K, what, true);
    }
    // From a handler of the update object's command (or statement dataset), which runs before the
    // dataset's AfterUpdateExecute: the failure planned after the statement ran, or the Edit, Insert
    // or Append planned there.
    void AfterCommand(bool TakesFailure = true)
    {
        if (TakesFailure)
            FailIfPlannedAfter();
        const auto planned = m_after_plans.find(m_statements);
        if (planned == m_after_plans.end() || planned->second != Planned::HandlerOpensEdit)
            return;
        m_after_plans.erase(planned);
        Act(m_sending, Planned::HandlerOpensEdit, true);
    }
    // From a handler of dataset K that writes the change itself, in place of the change's statement:
    // what was planned before that statement, and a failure planned after it, which the handler
    // raises before it writes (one that raised after its own write would leave that write untold).
    // False when the event closed or freed what the write goes through: the handler writes nothing
    // (a like transaction the user made at once would be another one than the apply's).
    bool BeforeHandlerWrites(int K)
    {
        m_gone = false;
        BeforeStatement(K);
        if (std::exchange(m_fail_after, false))
            DatabaseError(u"Injected failure");
        return !m_gone;
    }
    // From a handler of dataset K that answers for a failed statement: the Edit, Insert or Append.
    void HandlerOpensEdit(int K) { Act(K, Planned::HandlerOpensEdit, true); }
    // After the handler's write: what was planned after the statement, but a free (of the
    // connection or the transaction, which would take the write back under the answer the handler
    // is about to give). What the call raises, the handler takes: it answers applied for its write.
    void AfterHandlerWrote(int K)
    {
        const auto planned = m_after_plans.find(m_statements);
        if (planned == m_after_plans.end() || planned->second == Planned::HandlerFreesConnection ||
            planned->second == Planned::HandlerFreesTransaction)
            return;
        const Planned what = planned->second;
        m_after_plans.erase(planned);
        try {
            Act(K, what, true);
        } catch (const core::Exception&) {
        }
    }
    // From dataset K's data events: the library's (not the user's moving) fire what was planned.
    void DataEvent(int K)
    {
        const auto planned = m_settle_plans.find(K);
        if (m_user_moving || planned == m_settle_plans.end())
            return;
        const Planned what = planned->second;
        m_settle_plans.erase(planned);
        m_gone = true;
        ++m_data_event_frees;
        m_fired.push_back(std::string("  (ds") + std::to_string(K) + "'s data event of the library " +
                          (what == Planned::SettleFreesDataSet      ? "frees it)"
                           : what == Planned::SettleFreesConnection ? "frees the connection)"
                                                                    : "frees its transaction)"));
        if (what == Planned::SettleFreesDataSet)
            Free(K);
        else if (what == Planned::SettleFreesConnection)
            FreeConnection();
        else
            FreeRunning(TransactionOf(K));
    }
    // A failure planned after the statement ran: from the dataset's AfterUpdateExecute, or from a
    // handler of the update object's command, which runs first.
    void FailIfPlannedAfter()
    {
        if (std::exchange(m_fail_after, false))
            DatabaseError(u"Injected failure after the statement");
    }
    virtual void FailStatement() = 0;
    virtual void Free(int) = 0;
    virtual void FreeConnection() = 0;
    virtual void FreeTransaction(int) = 0;
    virtual void LoseConnection(bool) {}
    // From now on a lost connection is recovered from: operations that begin now may fail over.
    virtual void AllowFailover() {}

private:
    // A handler frees transaction T: running, it is rolled back, as by a handler's rollback; what an
    // apply was told it holds went with it.
    void FreeRunning(int T)
    {
        if (TransactionOpen(T)) {
            m_handler_acted |= 1 << T;
            m_handler_rolled_back = true;
        }
        FreeTransaction(T);
    }
    // A handler ends the transaction the dataset sends in.
    void Act(int K, Planned What, bool After)
    {
        m_gone = m_gone || (What >= Planned::HandlerClosesFirst && What <= Planned::HandlerFreesTransaction);
        const int t = TransactionOf(K);
        const bool ends = EndsTransaction(What);
        m_fired.push_back(std::string("  (the statement ") + (After ? "ran, then " : "") + PlannedText(What) +
                          (TransactionOpen(t) || !ends ? ")" : ": no transaction runs)"));
        switch (What) {
        case Planned::HandlerClosesFirst:
        case Planned::HandlerClosesSecond:
            DataSet(What == Planned::HandlerClosesSecond).Close();
            break;
        case Planned::HandlerFreesFirst:
        case Planned::HandlerFreesSecond:
            Free(What == Planned::HandlerFreesSecond);
            break;
        case Planned::HandlerFreesConnection: FreeConnection(); break;
        case Planned::HandlerFreesTransaction: FreeRunning(t); break;
        case Planned::Fail: FailStatement(); break;
        case Planned::FailAfterRunning: m_fail_after = true; break;
        case Planned::Lose: LoseConnection(false); break;
        case Planned::LoseWithFailover: LoseConnection(true); break;
        case Planned::HandlerCommits:
        case Planned::HandlerCommitsAndStarts:
        case Planned::HandlerRollsBack:
            if (!TransactionOpen(t))
                break;
            m_handler_acted |= 1 << t;
            if (What == Planned::HandlerRollsBack) {
                m_handler_rolled_back = true;
                Rollback(t);
            } else {
                Commit(t);
                if (What == Planned::HandlerCommitsAndStarts) {
                    StartTransaction(t);
                    m_handler_started |= 1 << t;
                }
            }
            break;
        default:
            if (Acting)
                Acting(K, What, After);
            break;
        }
    }

    std::map<int, Planned> m_plans;
    std::map<int, Planned> m_after_plans;
    std::map<int, Planned> m_settle_plans;
    bool m_apply_other = false;
    std::vector<std::string> m_fired;
    int m_statements = 0;
    int m_sending = 0;  // the dataset whose statement was sent last
    bool m_gone = false;  // a planned event closed or freed a component
    int m_data_event_frees = 0;
    bool m_fail_after = false;
    int m_handler_acted = 0;
    int m_handler_started = 0;
    bool m_handler_rolled_back = false;
    bool m_user_moving = false;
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
// Some send each change through statements of their own, two per change, also in batches: the second
// changes no row, one or two rows of a side table, and refuses a name beginning "sf" (after the first
// ran); the update touches no row for a name beginning "nr"; StrictUpdate on or off. Some send
// through an update object's commands (those statements, or one each), whose AfterExecute handler
// takes the failure planned after a statement ran. Some keep the
// connection only while it is used, with every row fetched: those may lose it, as a server that
// drops it takes its transaction with it. The datasets send in a transaction component of the rig's,
// the connection's default. Some datasets' record handler, or update error handler, writes changes
// itself through the connection.
class SQLiteRig : public Rig {
public:
    SQLiteRig()
    {
        other.SetLoginPrompt(false);
        other.SetServer(file.FileName());
        other.Connect();
        other.ExecSQL(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                      u"CREATE TABLE t1 (id INT NOT NULL, name TEXT CHECK (name NOT LIKE 'bad%'));"
                      u"CREATE TABLE side (v INT, name TEXT CHECK (name NOT LIKE 'sf%'));"
                      u"INSERT INTO side VALUES (1, ''), (2, '');"
                      u"CREATE TABLE route (tbl INT, id INT, name TEXT)");
        // The command both datasets share inserts into route, naming the dataset's table: one
        // statement, whose count is its own row, while the triggers write the table's (or, a name
        // its CHECK refuses, fail the statement whole).
        other.ExecSQL(u"CREATE TRIGGER route_none BEFORE INSERT ON route WHEN NEW.tbl IS NOT 0 AND NEW.tbl IS NOT 1 "
                      u"BEGIN SELECT RAISE(ABORT, 'route: no table'); END");
        for (const char16_t* table : {u"0", u"1"})
            other.ExecSQL(String(u"CREATE TRIGGER route_t") + table + u" AFTER INSERT ON route WHEN NEW.tbl = " + table +
                          u" BEGIN INSERT INTO t" + table + u" (id, name) VALUES (NEW.id, NEW.name); END");
        // Thousands of commits: the file need not survive a power cut.
        other.ExecSQL(u"PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY");
        MakeConnection();
        m_connection->Connect();
        m_connection->ExecSQL(u"PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY");
    }
    TCustomDAConnection& Connection() override
    {
        if (!m_connection)
            MakeConnection();
        return *m_connection;
    }
    TCustomDADataSet& DataSet(int K) override
    {
        if (!m_datasets[K]) {
            auto ds = std::make_unique<TSQLiteDADataSet>();
            SetUpSQLiteDataSet(dynamic_cast<TSQLiteDAConnection&>(Connection()), *ds, K);
            // A handler may free the dataset, and with it this closure: the work is done in members.
            ds->BeforeUpdateExecute = [this, K](TDataSet&, TStatementTypes, TDAParams* Params) { Before(K, Params); };
            ds->AfterUpdateExecute = [this, K](TDataSet&, TStatementTypes, TDAParams*) { AfterStatement(K); };
            m_datasets[K] = std::move(ds);
            m_sources[K].SetDataSet(m_datasets[K].get());
            m_sources[K].OnDataChange = [this, K](TDataSource&, TField*) { DataEvent(K); };
            Configure(K);
        }
        return *m_datasets[K];
    }
    void Reset(std::mt19937& Random, std::vector<std::string>& Setup) override
    {
        for (int k = 0; k < 2; ++k)
            DataSet(k).Close();
        Connection();
        if (!m_connection->Connected())
            m_connection->Connect();
        if (m_connection->InTransaction())
            m_connection->Rollback();
        ClearPlans();
        m_left_in_batch[0].clear();
        m_left_in_batch[1].clear();
        m_connection->Options().SetLocalFailover(false);
        m_can_lose = Random() % 3 == 0;
        m_connection->Options().SetDisconnectedMode(m_can_lose);
        if (m_can_lose)
            Setup.push_back("the connection is kept only while used, and may be lost");
        other.ExecSQL(u"DELETE FROM route; DELETE FROM t0; DELETE FROM t1; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2');"
                      u"INSERT INTO t1 VALUES (1, 'a1'), (2, 'a2')");
        m_writes.seed(Random());
        m_shared = Random() % 3 == 0;
        if (m_shared)
            Setup.push_back("both datasets send their inserts through one command their update objects share");
        for (int k = 0; k < 2; ++k) {
            m_batch[k] = Random() % 3 ? 1 : 2 + int(Random() % 2);
            m_refresh[k] = Random() % 3 == 0;
            m_own[k] = Random() % 3 == 0;
            m_second[k] = int(Random() % 3);
            m_strict[k] = !m_own[k] || Random() % 2;
            m_object[k] = m_shared || Random() % 3 == 0;
            for (bool& rows : m_object_rows[k])
                rows = m_object[k] && Random() % 3 != 0;
            m_raise_in[k] = int(Random() % 4);
            m_writer[k] = int(Random() % 5);
            m_writer[k] = m_writer[k] < 2 ? m_writer[k] + 1 : 0;
            Configure(k);
            DataSet(k).SetAutoCommit(true);
            DataSet(k).Open();
            static const char* const kSecond[] = {"changes no row", "changes one side row", "changes two side rows"};
            Setup.push_back("ds" + std::to_string(k) + ": batches of " + std::to_string(m_batch[k]) +
                            (m_refresh[k] ? ", refresh after insert" : "") +
                            (m_own[k] ? std::string(", two statements of its own per change, the second ") +
                                            kSecond[m_second[k]] + (m_strict[k] ? ", StrictUpdate" : ", no StrictUpdate")
                                      : std::string()) +
                            (m_object[k] ? ", through an update object" + ObjectText(k) : "") +
                            (m_writer[k] == 1   ? ", OnUpdateRecord writes most changes itself and answers applied"
                             : m_writer[k] == 2 ? ", OnUpdateError writes most failed changes itself and answers applied"
                                                : ""));
        }
    }
    Rows Committed(int K) override { return Read(other, K); }
    // Without the connection no transaction runs: the file is what it sees.
    Rows Current(int K) override { return Read(m_connection && m_connection->Connected() ? *m_connection : other, K); }
    bool TransactionOpen(int = 0) override { return m_connection && m_connection->InTransaction(); }
    void StartTransaction(int = 0) override { Connection().StartTransaction(); }
    void Commit(int = 0) override { Connection().Commit(); }
    void CommitRetaining(int = 0) override { Connection().CommitRetaining(); }
    void Rollback(int = 0) override { Connection().Rollback(); }
    bool MultipleTransactions() const override { return false; }
    bool CanLoseConnection() const override { return m_can_lose; }
    bool Has(int K) const override { return m_datasets[K] != nullptr; }
    bool TouchesNoRow(int K, const String& Name) const override { return m_own[K] && Name.rfind(u"nr", 0) == 0; }
    bool ThroughSharedCommand() const override { return m_through_shared; }
    bool SharesCommand() const override { return m_shared; }
    bool HandlerWrites(int K) const override { return m_writer[K] == 1; }
    std::set<int> TakeLeftInFailedBatch(int K) override { return std::exchange(m_left_in_batch[K], {}); }

protected:
    void FailStatement() override { DatabaseError(u"Injected failure"); }
    void Free(int K) override { m_datasets[K].reset(); }
    // The user makes a like connection once the operation ended; a like transaction at once, which
    // the apply must not take for the one it was given.
    void FreeConnection() override { m_connection.reset(); }
    void FreeTransaction(int) override
    {
        m_transaction.reset();
        MakeTransaction();
    }
    void AllowFailover() override
    {
        if (m_connection)
            m_connection->Options().SetLocalFailover(true);
    }
    void LoseConnection(bool) override
    {
        if (m_connection)
            LoseSQLiteConnection(*m_connection);
    }

private:
    void Before(int K, TDAParams* Params)
    {
        // The shared command's statement: the dataset names its table, as the user's handler would.
        TDAParam* table = Params ? Params->FindParam(u"tbl") : nullptr;
        if (table)
            table->SetAsInteger(K);
        m_through_shared = table != nullptr;
        // The records a batch carries, each with parameters of its own.
        m_batch_ids.clear();
        for (int i = 0; Params; ++i) {
            const String prefix = u"P_" + core::IntToStr(i) + u"_";
            TDAParam* old = Params->FindParam(prefix + u"OLD_id");
            TDAParam* id = old ? old : Params->FindParam(prefix + u"id");
            if (!id)
                break;
            m_batch_ids.push_back(id->AsInteger());
        }
        BeforeStatement(K);
        if (m_through_shared && Has(K) && m_connection)
            BeforeSharedStatement(K);
        m_through_shared = false;
    }

    // The record handler writes the change in place of its statement, as the statement's own
    // planned events would have it (counted as a statement); one change in three it leaves to the
    // library.
    void WritesInsteadOfTheStatement(int K, TDataSet& DataSet, TUpdateKind Kind, int& Action)
    {
        if (m_writes() % 3 == 0) {
            Action = UpdateActionDefault;
            return;
        }
        const int id = DataSet.Fields().Fields(0)->AsInteger();
        const String name = DataSet.Fields().Fields(1)->AsString();
        // What the planned event closed or freed stops the apply: nothing to write through.
        if (!BeforeHandlerWrites(K) || !Has(K) || !m_connection || !m_datasets[K]->Active())
            return;
        Write(K, Kind, id, name, false);
        AfterHandlerWrote(K);
        Action = uaApplied;
    }
    // The update error handler mends a failure of the change's own statements (not a lost
    // connection, nor a transaction ended under them): it writes what the change stands for, unless
    // the statement wrote it before it failed, and answers applied. Sometimes it first tries to
    // edit the record; sometimes it lets the failure through.
    void WritesWhatFailed(int K, TDataSet& DataSet, EDatabaseError& E, TUpdateKind Kind, TUpdateAction& Action)
    {
        static const char16_t* const kMendable[] = {u"Injected failure", u"CHECK constraint failed", u"Update failed",
                                                    u"Refresh failed"};
        const String message = E.Message();
        if (m_writes() % 4 == 0 || !m_connection ||
            std::none_of(std::begin(kMendable), std::end(kMendable),
                         [&](const char16_t* Start) { return message.rfind(Start, 0) == 0; }))
            return;
        const int id = DataSet.Fields().Fields(0)->AsInteger();
        const String name = DataSet.Fields().Fields(1)->AsString();
        if (m_writes() % 4 == 0) {
            HandlerOpensEdit(K);
            if (!Has(K) || !m_connection)
                return;
        }
        Write(K, Kind, id, name, true);
        Action = uaApplied;
        // Told of the change that closed a failed batch, it wrote that one: the others the batch
        // carried are not in the table, whatever the answer.
        for (int carried : m_batch_ids)
            if (carried != id)
                m_left_in_batch[K].insert(carried);
    }
    // The handler's own statement for the change, through the connection. Mending, an insert the
    // failed statement made already is not made again.
    void Write(int K, TUpdateKind Kind, int Id, const String& Name, bool Mending)
    {
        const String table = u"t" + core::IntToStr(K);
        const String id = core::IntToStr(Id);
        const String value = u"'" + Name + u"'";
        String text;
        if (Kind == ukInsert && Mending)
            text = u"INSERT INTO " + table + u" (id, name) SELECT " + id + u", " + value + u" WHERE NOT EXISTS (SELECT 1 FROM " +
                   table + u" WHERE id = " + id + u")";
        else if (Kind == ukInsert)
            text = u"INSERT INTO " + table + u" (id, name) VALUES (" + id + u", " + value + u")";
        else if (Kind == ukModify)
            text = u"UPDATE " + table + u" SET name = " + value + u" WHERE id = " + id;
        else
            text = u"DELETE FROM " + table + u" WHERE id = " + id;
        m_connection->ExecSQL(text);
    }

    std::string ObjectText(int K) const
    {
        static const char* const kKinds[] = {"insert", "update", "delete"};
        static const char* const kRaises[] = {"AfterExecute", "BeforeFetch", "AfterFetch", "AfterOpen"};
        std::string text;
        for (int i = 0; i < 3; ++i)
            if (m_object_rows[K][i] && !(i == 0 && m_shared))
                text += std::string(text.empty() ? ", a dataset as its " : " and ") + kKinds[i];
        if (!text.empty())
            text += std::string(" statement (") + kRaises[m_raise_in[K]] + " takes a failure planned after it ran)";
        return text;
    }

    static Rows Read(TSQLiteDAConnection& Through, int K)
    {
        return ParseRows(core::VarToStr(dynamic_cast<TSQLiteConnection&>(*Through.GetIConnection()).SelectValue(
            u"SELECT group_concat(id || ':' || name, ',') FROM (SELECT id, name FROM t" + core::IntToStr(K) +
            u" ORDER BY id, name)")));
    }

    void MakeConnection()
    {
        m_connection = std::make_unique<TSQLiteDAConnection>();
        m_connection->SetLoginPrompt(false);
        m_connection->SetServer(file.FileName());
        m_connection->Options().SetDisconnectedMode(m_can_lose);
        for (auto& ds : m_datasets)
            if (ds)
                ds->SetConnection(m_connection.get());
        for (auto& commands : m_object_commands)
            for (TCustomDASQL& command : commands)
                command.SetConnection(m_connection.get());
        for (auto& objects : m_object_datasets)
            for (TSQLiteDADataSet& rows : objects)
                rows.SetConnection(m_connection.get());
        m_shared_command.SetConnection(m_connection.get());
        MakeTransaction();
    }
    void MakeTransaction()
    {
        if (!m_transaction) {
            m_transaction = std::make_unique<TSQLiteDATransaction>();
            m_transaction->SetName(u"tr");
        }
        if (!m_connection)
            return;
        m_transaction->SetDefaultConnection(m_connection.get());
        m_connection->SetDefaultTransaction(m_transaction.get());
    }

    // The options Reset chose for dataset K.
    void Configure(int K)
    {
        TSQLiteDADataSet& ds = *m_datasets[K];
        ds.Options().SetUpdateBatchSize(m_batch[K]);
        ds.Options().SetStrictUpdate(m_strict[K]);
        ds.SetRefreshOptions(m_refresh[K] ? TRefreshOptions{roAfterInsert} : TRefreshOptions{});
        ds.SQLRefresh().SetText(m_refresh[K] ? u"WHERE id = :id AND name NOT LIKE 'rf%'" : u"");
        const String table = u"t" + core::IntToStr(K);
        static const char16_t* const kRows[] = {u" WHERE v < 0", u" WHERE v = 1", u""};
        const auto second = [&](const String& Name) {
            return u";\r\nUPDATE side SET name = " + Name + kRows[m_second[K]];
        };
        ds.SQLInsert().SetText(m_own[K] ? u"INSERT INTO " + table + u" (id, name) VALUES (:id, :name)" + second(u":name") : u"");
        ds.SQLUpdate().SetText(m_own[K] ? u"UPDATE " + table + u" SET name = :name WHERE id = :OLD_id AND :name NOT LIKE 'nr%'" +
                                              second(u":name")
                                        : u"");
        ds.SQLDelete().SetText(m_own[K] ? u"DELETE FROM " + table + u" WHERE id = :OLD_id" + second(u":OLD_name") : u"");
        ds.SetFetchAll(m_can_lose);
        // A handler that writes the change through the dataset's own connection, so in the
        // transaction the apply sends in, and answers applied. A handler may free the dataset, and
        // with it this closure: the work is done in members.
        ds.OnUpdateRecord = nullptr;
        ds.OnUpdateError = nullptr;
        if (m_writer[K] == 1)
            ds.OnUpdateRecord = [this, K](TDataSet& DataSet, TUpdateKind Kind, int& Action) {
                WritesInsteadOfTheStatement(K, DataSet, Kind, Action);
            };
        else if (m_writer[K] == 2)
            ds.OnUpdateError = [this, K](TDataSet& DataSet, EDatabaseError& E, TUpdateKind Kind, TUpdateAction& Action) {
                WritesWhatFailed(K, DataSet, E, Kind, Action);
            };
        if (!m_object[K]) {
            ds.SetUpdateObject(nullptr);
            return;
        }
        const String texts[3] = {u"INSERT INTO " + table + u" (id, name) VALUES (:id, :name)",
                                 u"UPDATE " + table + u" SET name = :name WHERE id = :OLD_id",
                                 u"DELETE FROM " + table + u" WHERE id = :OLD_id"};
        TCustomDASQL(&commands)[3] = m_object_commands[K];
        TSQLiteDADataSet(&datasets)[3] = m_object_datasets[K];
        core::Component* objects[3] = {};
        for (int i = 0; i < 3; ++i) {
            const String text = m_own[K] ? (i == 0 ? ds.SQLInsert() : i == 1 ? ds.SQLUpdate() : ds.SQLDelete()).Text()
                                         : texts[i];
            if (!m_object_rows[K][i]) {
                commands[i].SetConnection(m_connection.get());
                commands[i].SQL().SetText(text);
                commands[i].AfterExecute = [this](core::Object*, bool Result) {
                    if (Result)
                        AfterCommand();
                };
                objects[i] = &commands[i];
                continue;
            }
            // A dataset as the statement: one statement of the table's hands back its row, so that
            // the open's fetch events run inside the send; the one Reset chose takes the planned
            // failure.
            TSQLiteDADataSet& rows = datasets[i];
            rows.SetConnection(m_connection.get());
            rows.SQL().SetText(m_own[K] ? text : text + u" RETURNING id");
            const int raiseIn = m_raise_in[K];
            rows.AfterExecute = [this, raiseIn](core::Object*, bool Result) {
                if (Result)
                    AfterCommand(raiseIn == 0);
            };
            rows.BeforeFetch = [this, raiseIn](TCustomDADataSet&, bool&) {
                if (raiseIn == 1)
                    FailIfPlannedAfter();
            };
            rows.AfterFetch = [this, raiseIn](TCustomDADataSet&) {
                if (raiseIn == 2)
                    FailIfPlannedAfter();
            };
            rows.AfterOpen = [this, raiseIn](TDataSet&) {
                if (raiseIn == 3)
                    FailIfPlannedAfter();
            };
            objects[i] = &rows;
        }
        if (m_shared) {
            m_shared_command.SetConnection(m_connection.get());
            m_shared_command.SQL().SetText(u"INSERT INTO route (tbl, id, name) VALUES (:tbl, :id, :name)");
            m_shared_command.AfterExecute = [this](core::Object*, bool Result) {
                if (Result)
                    AfterCommand();
            };
            objects[0] = &m_shared_command;
        }
        m_updates[K].SetInsertObject(objects[0]);
        m_updates[K].SetModifyObject(objects[1]);
        m_updates[K].SetDeleteObject(objects[2]);
        ds.SetUpdateObject(&m_updates[K]);
    }

    TSQLiteTempDatabase file;
    TSQLiteDAConnection other;
    // Declared before the datasets, which let go of them first.
    TCustomDASQL m_object_commands[2][3];
    TSQLiteDADataSet m_object_datasets[2][3];
    TCustomDASQL m_shared_command;
    TCustomDAUpdateSQL m_updates[2];
    std::unique_ptr<TSQLiteDATransaction> m_transaction;
    std::unique_ptr<TSQLiteDAConnection> m_connection;
    std::unique_ptr<TSQLiteDADataSet> m_datasets[2];
    TDataSource m_sources[2];
    int m_batch[2] = {1, 1};
    bool m_refresh[2] = {false, false};
    bool m_own[2] = {false, false};
    int m_second[2] = {0, 0};
    bool m_strict[2] = {true, true};
    bool m_object[2] = {false, false};
    // Which of the update object's statements (insert, update, delete) are datasets, and which of
    // their handlers takes the planned failure: AfterExecute, BeforeFetch, AfterFetch or AfterOpen.
    bool m_object_rows[2][3] = {};
    int m_raise_in[2] = {0, 0};
    // Whose handler writes changes itself: none (0), the record handler (1), the error handler (2).
    int m_writer[2] = {0, 0};
    std::mt19937 m_writes;  // which changes the handlers write, from the sequence's seed
    bool m_shared = false;
    bool m_through_shared = false;  // a handler of the shared command's send runs
    std::vector<int> m_batch_ids;    // the records the last statement carried, when a batch
    std::set<int> m_left_in_batch[2];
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
// statement run outside one is final at once. The log goes on across a connection or transaction
// component freed and made again: the server is the same. Some datasets send each change through
// two statements of their own, which the server runs and counts one by one: the change, then one on
// a side table that refuses a name beginning "sf"; their statements report no row, one or two, under
// StrictUpdate or not. Some datasets' record handler writes changes itself by a command, which the
// tables follow as the dataset's statement.
class ScriptedRig : public Rig {
public:
    ScriptedRig() { MakeConnection(); }
    TCustomDAConnection& Connection() override { return Scripted(); }
    TScriptedDAConnection& Scripted()
    {
        if (!m_connection)
            MakeConnection();
        return *m_connection;
    }
    TScriptedServer& Server() { return *m_server; }
    TCustomDADataSet& DataSet(int K) override
    {
        if (!m_datasets[K])
            MakeDataSet(K);
        return *m_datasets[K];
    }
    TRestorableScriptedDATransaction& Transaction(int T) { return T ? *m_second : *m_transaction; }
    void Reset(std::mt19937& Random, std::vector<std::string>& Setup) override
    {
        // Some sequences go on inside a transaction that no apply began: the caller's, or one that
        // Open leaves running. Whether Open leaves its own depends on the connection's history: the
        // seed alone decides, so that a seed runs the same alone as among others.
        const int running = int(Random() % 3);
        m_two = Random() % 3 == 0;
        for (int k = 0; k < 2; ++k) {
            m_batch[k] = Random() % 3 ? 1 : 2 + int(Random() % 2);
            m_refresh[k] = Random() % 3 == 0;
            m_own[k] = Random() % 3 == 0;
            m_rows[k] = m_own[k] ? int(Random() % 3) : 1;
            m_strict[k] = !m_own[k] || Random() % 2;
            m_writer[k] = Random() % 4 == 0;
        }
        m_writes.seed(Random());
        Reset(running == 1, running == 2);
        Setup.push_back(running == 1 ? "the caller's transaction runs"
                        : running   ? "the transaction Open began runs"
                                    : "no transaction runs");
        if (m_two)
            Setup.push_back("ds1 reads and sends in a second transaction");
        for (int k = 0; k < 2; ++k)
            Setup.push_back("ds" + std::to_string(k) + ": batches of " + std::to_string(m_batch[k]) +
                            (m_refresh[k] ? ", refresh after insert" : "") +
                            (m_own[k] ? ", two statements of its own per change, counted, reporting " +
                                            std::to_string(m_rows[k]) + " rows" +
                                            (m_strict[k] ? ", StrictUpdate" : ", no StrictUpdate")
                                      : std::string()) +
                            (m_writer[k] ? ", OnUpdateRecord writes most changes itself by a command and answers applied"
                                         : ""));
    }
    // Both tables hold (1, "a1") and (2, "a2") again and the datasets are open on them, with the
    // caller's transaction running when Running, or the one the first Open began when OpenLeaves.
    void Reset(bool Running, bool OpenLeaves = false)
    {
        for (int k = 0; k < 2; ++k)
            DataSet(k).Close();
        if (!Scripted().Connected())
            m_connection->Connect();
        for (int t = 0; t < 2; ++t)
            if (Transaction(t).Active())
                Transaction(t).Rollback();
        m_connection->Options().SetLocalFailover(false);
        ClearPlans();
        m_pending[0].clear();
        m_pending[1].clear();
        m_calls.clear();
        m_executing = false;
        for (int k = 0; k < 2; ++k) {
            m_tables[k] = {{1, {u"a1"}}, {2, {u"a2"}}};
            TUpdatingScriptedDataSet& ds = *m_datasets[k];
            ds.SetAutoCommit(true);
            Configure(k);
            ds.Script().Rows = {{Variant(1), Variant(u"a1")}, {Variant(2), Variant(u"a2")}};
            ds.Open();
            PrepareStatements(k);
        }
        m_left_by_open = false;
        for (int t = 0; t < 2; ++t)
            if (Transaction(t).Active()) {
                if (OpenLeaves && t == 0)
                    m_left_by_open = true;
                else
                    Transaction(t).Commit();
            }
        if (OpenLeaves && !m_left_by_open) {
            // As Open begins it, outside disconnected mode: counted, not begun by the caller.
            TDBAccessUtils::GainTransaction(&Transaction(0));
            m_left_by_open = true;
        }
        if (Running)
            Transaction(0).StartTransaction();
        m_start = m_seen = m_server->Log().size();
        m_next_second = false;
        m_server_transaction[0] = Transaction(0).Active();
        m_server_transaction[1] = false;
        m_rollback_refused[0] = m_rollback_refused[1] = false;
    }
    bool LeftByOpen(int T) const override { return T == 0 && m_left_by_open; }
    bool RollbackRefused(int T) const override { return m_rollback_refused[T]; }
    bool Has(int K) const override { return m_datasets[K] != nullptr; }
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
    // None while a free of it is under way (a data event of its end may ask).
    bool TransactionOpen(int T = 0) override
    {
        const TDATransaction* transaction = T ? static_cast<TDATransaction*>(m_second.get()) : m_transaction.get();
        return transaction && transaction->Active();
    }
    void StartTransaction(int T = 0) override { Transaction(T).StartTransaction(); }
    void Commit(int T = 0) override { Transaction(T).Commit(); }
    void CommitRetaining(int T = 0) override { Transaction(T).CommitRetaining(); }
    void Rollback(int T = 0) override { Transaction(T).Rollback(); }
    int Transactions() const override { return m_two ? 2 : 1; }
    int TransactionOf(int K) const override { return m_two && K == 1; }
    bool MultipleTransactions() const override { return true; }
    bool CanLoseConnection() const override { return true; }
    void Reopen(int K, bool LeaveRunning) override
    {
        DataSet(K);
        std::vector<std::vector<Variant>>& rows = m_datasets[K]->Script().Rows;
        rows.clear();
        for (const auto& [id, names] : Current(K))
            for (const String& name : names)
                rows.push_back({Variant(id), Variant(name)});
        // Open leaves a transaction running when none ran. Unless the sequence keeps it, the user
        // commits it at once: nothing waits in it.
        TDATransaction& used = Transaction(TransactionOf(K));
        const bool running = used.Active();
        m_datasets[K]->Open();
        PrepareStatements(K);
        m_executing = false;
        m_calls.clear();
        if (!running && used.Active() && !LeaveRunning)
            used.Commit();
    }
    void OperationEnded() override { m_server->ClearFaults(); }
    std::string Trace() const override
    {
        std::string trace;
        const std::vector<String>& log = m_server->Log();
        for (size_t i = m_start; i < log.size(); ++i)
            trace += "  " + core::ToUtf8(log[i]) + (m_server->Failed(i) ? " (failed)\n" : "\n");
        return trace;
    }

protected:
    void FailStatement() override { m_server->FailCall(1, sfKeyViolation); }
    void Free(int K) override { m_datasets[K].reset(); }
    // The user makes a like connection once the operation ended; a like transaction at once, which
    // the apply must not take for the one it was given.
    void FreeConnection() override { m_connection.reset(); }
    void FreeTransaction(int T) override
    {
        (T ? m_second : m_transaction).reset();
        MakeTransactions();
    }
    void AllowFailover() override
    {
        if (m_connection)
            m_connection->Options().SetLocalFailover(true);
    }
    void LoseConnection(bool Failover) override
    {
        // A fatal error on a connection still marked connected is the one the connection recovers
        // from with failover.
        m_server->FailCall(1, Failover ? sfFatal : sfConnectionLost);
    }

private:
    struct Statement {
        int table;
        char kind;
        int id;
        String name;
    };

    void MakeConnection()
    {
        m_connection = std::make_unique<TScriptedDAConnection>(m_server);
        m_connection->SetLoginPrompt(false);
        m_connection->Options().SetDisconnectedMode(true);
        MakeTransactions();
        for (int k = 0; k < 2; ++k)
            if (m_datasets[k])
                m_datasets[k]->SetConnection(m_connection.get());
    }
    void MakeTransactions()
    {
        if (!m_transaction)
            m_transaction = std::make_unique<TRestorableScriptedDATransaction>();
        // Its steps are marked in the server's log, so that the log tells the two apart.
        if (!m_second)
            m_second = std::make_unique<TSecondScriptedDATransaction>();
        if (!m_connection)
            return;
        m_transaction->SetDefaultConnection(m_connection.get());
        m_second->SetDefaultConnection(m_connection.get());
        for (int k = 0; k < 2; ++k)
            if (m_datasets[k])
                m_datasets[k]->SetTransaction(&Transaction(TransactionOf(k)));
    }
    void Configure(int K)
    {
        TUpdatingScriptedDataSet& ds = *m_datasets[K];
        ds.Options().SetUpdateBatchSize(m_batch[K]);
        ds.Options().SetStrictUpdate(m_strict[K]);
        ds.SetRefreshOptions(m_refresh[K] ? TRefreshOptions{roAfterInsert} : TRefreshOptions{});
        ds.SetTransaction(&Transaction(TransactionOf(K)));
        const String table = K ? u"U" : u"T";
        const String side = u";\r\nUPDATE SIDE SET NAME = ";
        ds.SQLInsert().SetText(m_own[K] ? u"INSERT INTO " + table + u" (ID, NAME) VALUES (:ID, :NAME)" + side + u":NAME" : u"");
        ds.SQLUpdate().SetText(m_own[K] ? u"UPDATE " + table + u" SET NAME = :NAME WHERE ID = :OLD_ID" + side + u":NAME" : u"");
        ds.SQLDelete().SetText(m_own[K] ? u"DELETE FROM " + table + u" WHERE ID = :OLD_ID" + side + u":OLD_NAME" : u"");
        // A handler may free the dataset, and with it this closure: the work is done in members.
        ds.OnUpdateRecord = nullptr;
        if (m_writer[K])
            ds.OnUpdateRecord = [this, K](TDataSet& DataSet, TUpdateKind Kind, int& Action) {
                WritesInsteadOfTheStatement(K, DataSet, Kind, Action);
            };
    }
    // The record handler writes the change in place of its statement by a command of its own, in
    // the transaction the dataset sends in, and answers applied; the statement's planned events
    // are the command's (counted as a statement). One change in three it leaves to the library.
    void WritesInsteadOfTheStatement(int K, TDataSet& DataSet, TUpdateKind Kind, int& Action)
    {
        if (m_writes() % 3 == 0) {
            Action = UpdateActionDefault;
            return;
        }
        const Statement statement{K, Kind == ukInsert ? 'i' : Kind == ukModify ? 'u' : 'd',
                                  DataSet.Fields().Fields(0)->AsInteger(), DataSet.Fields().Fields(1)->AsString()};
        Catch();
        const bool goesOn = BeforeHandlerWrites(K);
        Catch();
        // What the planned event closed or freed stops the apply: nothing to write through.
        if (!goesOn || !m_datasets[K] || !m_connection || !m_datasets[K]->Active())
            return;
        const String table = K ? u"U" : u"T";
        const String id = core::IntToStr(statement.id);
        std::unique_ptr<TCustomDASQL> command = m_connection->CreateSQL();
        command->SetTransaction(&Transaction(TransactionOf(K)));
        command->SetAutoCommit(false);
        command->SQL().SetText(statement.kind == 'i'   ? u"INSERT INTO " + table + u" (ID, NAME) VALUES (" + id + u", '" +
                                                             statement.name + u"')"
                               : statement.kind == 'u' ? u"UPDATE " + table + u" SET NAME = '" + statement.name +
                                                             u"' WHERE ID = " + id
                                                       : u"DELETE FROM " + table + u" WHERE ID = " + id);
        // Its call's effects are followed as a statement's of the dataset's.
        struct Followed {
            ScriptedRig& rig;
            ~Followed()
            {
                rig.Catch();
                rig.m_executing = false;
                rig.m_calls.clear();
            }
        };
        m_calls = {{statement}};
        m_executing = true;
        {
            Followed followed{*this};
            command->Execute();
        }
        AfterHandlerWrote(K);
        Catch();
        Action = uaApplied;
    }
    // The open dataset's update statements report the rows the sequence chose; a text of its own
    // runs statement by statement.
    void PrepareStatements(int K)
    {
        TUpdatingScriptedDataSet& ds = *m_datasets[K];
        OneRowProcessed(ds, {stInsert, stUpdate, stDelete});
        auto& updater = dynamic_cast<TDADataSetUpdater&>(*ds.DataSetService()->Updater());
        for (TStatementType type : {stInsert, stUpdate, stDelete, stBatchUpdate}) {
            updater.PrepareUpdateComponent(type);
            TStatementScript& script = dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(type)).Script();
            script.RowsProcessed = m_rows[K];
            script.CountStatements = m_own[K];
        }
    }
    void MakeDataSet(int K)
    {
        m_datasets[K] = std::make_unique<TUpdatingScriptedDataSet>();
        TUpdatingScriptedDataSet& ds = *m_datasets[K];
        SetUpScriptedDataSet(Scripted(), *m_transaction, ds, K);
        Configure(K);
        m_sources[K].SetDataSet(&ds);
        m_sources[K].OnDataChange = [this, K](TDataSource&, TField*) { DataEvent(K); };
        // A handler may free the dataset, and with it this closure: the work is done in members.
        ds.BeforeUpdateExecute = [this, K](TDataSet&, TStatementTypes Types, TDAParams* Params) { Before(K, Types, Params); };
        ds.AfterUpdateExecute = [this, K](TDataSet&, TStatementTypes, TDAParams*) { After(K); };
    }

    void Before(int K, TStatementTypes Types, TDAParams* Params)
    {
        {
            Catch();
            BeforeStatement(K);
            Catch();
            // A handler that freed the dataset or the connection: the statement must not run.
            if (!m_datasets[K] || !Params)
                return;
            if (Types.Contains(stRefresh)) {
                Refreshing(K, *Params);
                return;
            }
            // Its effects take their places in the log where the server ran them: each server call
            // in turn, as far as the calls succeed. A batch holds several changes, each with
            // parameters of its own; without a text of the user's the server runs all of it in one
            // call. A text of the user's is two calls per change: the change, then the side table's
            // statement, which refuses a name beginning "sf".
            m_calls.clear();
            const bool batch = Types.Contains(stBatchUpdate);
            int failAt = 0;
            const auto failCall = [&](int Call) { failAt = failAt ? std::min(failAt, Call) : Call; };
            std::vector<Statement> whole;
            for (int i = 0;; ++i) {
                const String prefix = batch ? u"P_" + core::IntToStr(i) + u"_" : String();
                TDAParam* old = Params->FindParam(prefix + u"OLD_ID");
                TDAParam* id = old ? old : Params->FindParam(prefix + u"ID");
                if (!id)
                    break;
                TDAParam* name = Params->FindParam(prefix + u"NAME");
                const char kind = batch ? (!old ? 'i' : name ? 'u' : 'd')
                                        : Types.Contains(stDelete) ? 'd' : Types.Contains(stInsert) ? 'i' : 'u';
                const Statement statement{K, kind, id->AsInteger(), name ? name->AsString() : String()};
                const bool bad = name && name->AsString().rfind(u"bad", 0) == 0;
                if (m_own[K]) {
                    TDAParam* sideName = name ? name : Params->FindParam(prefix + u"OLD_NAME");
                    m_calls.push_back({statement});
                    if (bad)
                        failCall(int(m_calls.size()));
                    m_calls.push_back({});
                    if (sideName && sideName->AsString().rfind(u"sf", 0) == 0)
                        failCall(int(m_calls.size()));
                } else {
                    whole.push_back(statement);
                    if (bad)
                        failCall(1);
                }
                if (!batch)
                    break;
            }
            if (!m_own[K])
                m_calls.push_back(whole);
            if (failAt)
                m_server->FailCall(failAt, sfKeyViolation);
            m_executing = true;
        }
    }

    void After(int K)
    {
        Catch();
        m_executing = false;
        m_calls.clear();
        AfterStatement(K);
    }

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
        TDADataSetUpdater& updater = dynamic_cast<TDADataSetUpdater&>(*m_datasets[K]->DataSetService()->Updater());
        TStatementScript& script = dynamic_cast<TScriptedDADataSet&>(*updater.UpdateComponent(stRefresh)).Script();
        script.Columns = m_datasets[K]->Script().Columns;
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

    // Follows the server's log up to now: an update statement's call that succeeded makes its
    // effects, in the server's transaction or outside one; one that failed ends the statement.
    void Catch()
    {
        const std::vector<String>& log = m_server->Log();
        for (; m_seen < log.size(); ++m_seen) {
            const String& entry = log[m_seen];
            const String call = entry.substr(entry.find(u' ') + 1);
            const bool second = std::exchange(m_next_second, false);
            if (m_executing && call.rfind(u"execute ", 0) == 0) {
                if (m_calls.empty() || m_server->Failed(m_seen)) {
                    m_calls.clear();
                    m_executing = false;
                    continue;
                }
                for (const Statement& statement : m_calls.front()) {
                    const int t = TransactionOf(statement.table);
                    if (m_server_transaction[t])
                        m_pending[t].push_back(statement);
                    else
                        Run(m_tables, statement);
                }
                m_calls.pop_front();
                m_executing = !m_calls.empty();
            } else if (entry.rfind(kSecondMark, 0) == 0) {
                m_next_second = true;
            } else if (call == u"start" || call == u"commit" || call == u"commit retaining" || call == u"rollback" ||
                       call == u"rollback retaining") {
                const int t = second;
                // A start, commit or rollback retaining the server refused did nothing: the
                // transaction's work waits in it as before (the provider keeps it running, and the
                // library leaves what it carried applied there), for a later end. A refused rollback
                // ends the transaction all the same, as the provider takes it: its work is gone.
                if (m_server->Failed(m_seen) && call != u"rollback") {
                    m_rollback_refused[t] = call == u"rollback retaining";
                    continue;
                }
                m_rollback_refused[t] = false;
                if (call.rfind(u"commit", 0) == 0)
                    for (const Statement& s : m_pending[t])
                        Run(m_tables, s);
                if (call != u"start")
                    m_pending[t].clear();
                m_server_transaction[t] = call == u"start" || call.find(u"retaining") != String::npos;
            } else if (call == u"disconnect" || call == u"connect") {
                for (int t = 0; t < 2; ++t) {
                    m_pending[t].clear();
                    m_server_transaction[t] = m_rollback_refused[t] = false;
                }
            }
        }
    }

    std::shared_ptr<TScriptedServer> m_server = std::make_shared<TScriptedServer>();
    std::unique_ptr<TRestorableScriptedDATransaction> m_transaction;
    std::unique_ptr<TRestorableScriptedDATransaction> m_second;
    std::unique_ptr<TScriptedDAConnection> m_connection;
    std::unique_ptr<TUpdatingScriptedDataSet> m_datasets[2];
    TDataSource m_sources[2];
    Rows m_tables[2];
    std::vector<Statement> m_pending[2];
    // The server calls of the update statement being sent, in order, with the effects of each.
    std::deque<std::vector<Statement>> m_calls;
    bool m_executing = false;  // an update statement is being sent
    int m_batch[2] = {1, 1};
    bool m_refresh[2] = {false, false};
    bool m_own[2] = {false, false};
    int m_rows[2] = {1, 1};
    bool m_strict[2] = {true, true};
    bool m_server_transaction[2] = {false, false};
    bool m_rollback_refused[2] = {false, false};
    bool m_next_second = false;  // the next transaction step is the second transaction's
    bool m_two = false;
    bool m_writer[2] = {false, false};  // the record handler writes changes itself
    std::mt19937 m_writes;               // which changes it writes, from the sequence's seed
    bool m_left_by_open = false;
    size_t m_seen = 0;
    size_t m_start = 0;
};

// What the cache holds for one record.
struct Cached {
    int id;
    String name;
    TUpdateStatus status;
    bool applied;
    // Cut short in a transaction still open and not edited since: the part that ran is the table's
    // (the first statement, which in these rigs changes the record's row), and the change waits for
    // that transaction's end. Edited since, it is pending as any change is.
    bool cutShort;
    // Cut short in a transaction since committed: neither applied nor sent again. Which of its
    // statements wrote the record the cache does not know, so the table may hold any part of it:
    // the record is the user's to revert or cancel, and the table's row must not change meanwhile.
    bool partly;
};

// Read from the store, not through the dataset: the cursor, an edit left open and an apply under
// way stay as they are.
std::vector<Cached> CacheOf(TCustomDADataSet& DataSet)
{
    std::vector<Cached> records;
    auto& store = dynamic_cast<TMemData&>(*DataSet.Data());
    int idNo = 0, nameNo = 0;
    for (int i = 0; i < store.Fields().Count(); ++i) {
        const TFieldDesc& desc = *store.Fields().Items(i);
        if (core::SameText(desc.Name, u"id"))
            idNo = desc.FieldNo;
        else if (core::SameText(desc.Name, u"name"))
            nameNo = desc.FieldNo;
    }
    for (TItemHeader* item = store.First(); item; item = item->Next) {
        const void* record = TBlockManager::GetRecordPtr(item);
        Variant id, name;
        store.GetFieldAsVariant(idNo, record, id);
        store.GetFieldAsVariant(nameNo, record, name);
        const TUpdateStatus status = item->Status == isUpdated    ? usModified
                                     : item->Status == isAppended ? usInserted
                                     : item->Status == isDeleted  ? usDeleted
                                                                  : usUnmodified;
        records.push_back(
            {id.AsInteger(), core::VarToStr(name), status, item->UpdateResult == urApplied,
             store.CutShortHeld(item) && item->UpdateResult == urFail, store.PartlyCommitted(item)});
    }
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
    if (C.status == usUnmodified || C.applied || C.cutShort || C.partly)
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
    // Records whose change is partly committed, with what the table held for them when it became so.
    std::map<int, Value> partly;
    // An apply of the dataset reported success: no change of it is left to send.
    bool applied = false;
    // Records whose changes rode a failed batch that the update error handler answered applied for
    // another change of it, in the last operation (see CheckDataSet).
    std::set<int> leftInBatch;
    // Records a handler's cancel left where the cache shows them, to read once the operation ended;
    // a handler's CommitUpdates, after which the cache's unchanged records are read again.
    std::set<int> resync;
    bool syncOriginal = false;
    // An edit or insert left unposted: the record and what the user typed.
    bool editing = false;
    int editId = 0;
    String typed;
};

class Sequences {
public:
    Sequences(Rig& R, uint32_t Seed) : m_rig(R), m_seed(Seed), m_random(Seed)
    {
        m_rig.Acting = [this](int K, Planned What, bool After) { HandlerCalls(K, What, After); };
    }
    ~Sequences() { m_rig.Acting = nullptr; }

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
        for (int t = 0; t < m_rig.Transactions(); ++t) {
            m_left[t] = m_rig.LeftByOpen(t);
            m_transaction[t] = m_rig.TransactionOpen(t) && !m_left[t];
        }
        for (int i = 0; i < Steps; ++i) {
            // What the library raises outside an operation of the user's (as the model opens a
            // dataset again) is a fault of this sequence, reported with its steps.
            try {
                Step();
            } catch (const core::Exception& e) {
                m_faults += "the step raised \"" + core::ToUtf8(e.Message()) + "\"\n";
            }
            if (!Check(i + 1, Failure))
                return false;
        }
        return true;
    }

private:
    int Pick(int N) { return int(m_random() % uint32_t(N)); }

    String FreshName()
    {
        const int kind = Pick(14);
        // A name the second statement of a change refuses: the first one ran.
        return (kind == 0   ? u"bad"
                : kind == 1 ? u"rf"
                : kind == 2 ? u"sf"
                : kind == 3 ? u"nr"
                            : u"n") +
               core::IntToStr(++m_names);
    }

    void Note(const std::string& What) { m_steps.push_back(What); }

    // A record of the dataset as it shows now, by its place.
    bool GoTo(TCustomDADataSet& DataSet)
    {
        if (DataSet.IsEmpty())
            return false;
        m_rig.UserMoves(true);
        DataSet.First();
        DataSet.MoveBy(Pick(DataSet.RecordCount()));
        m_rig.UserMoves(false);
        return true;
    }

    // Runs an operation as the library reports it; true when it did not raise. User: the user's
    // own editing, whose data events are no library's.
    bool Try(const std::string& What, const std::function<void()>& Operation, bool User = false)
    {
        std::string outcome = "ok";
        bool failed = false;
        m_rig.UserMoves(User);
        try {
            Operation();
        } catch (const core::Exception& e) {
            outcome = "raised \"" + core::ToUtf8(e.Message()) + "\"";
            failed = true;
        }
        m_rig.UserMoves(false);
        m_rig.OperationEnded();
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
            m_left[0] = m_left[1] = false;
            ForgetPromises();
        }
        for (int k = 0; k < 2; ++k)
            if (!m_rig.DataSet(k).Active())
                Reopen(k);
        for (int k = 0; k < 2; ++k)
            m_models[k].leftInBatch.merge(m_rig.TakeLeftInFailedBatch(k));
        // What a handler's call left to read once the operation ended.
        for (int k = 0; k < 2; ++k) {
            Model& m = m_models[k];
            if (m.resync.empty() && !m.syncOriginal)
                continue;
            const std::vector<Cached> cache = CacheOf(m_rig.DataSet(k));
            std::map<int, String> now;
            for (const Cached& c : cache)
                if (c.status != usDeleted)
                    now[c.id] = c.name;
            for (int id : m.resync) {
                m.divergent.insert(id);
                if (now.count(id))
                    m.shown[id] = now[id];
                else
                    m.shown.erase(id);
            }
            m.resync.clear();
            if (std::exchange(m.syncOriginal, false) &&
                std::all_of(cache.begin(), cache.end(), [](const Cached& c) { return c.status == usUnmodified; }))
                m.original = m.shown;
        }
        m_handler_rolled_back = m_rig.TakeHandlerRolledBack();
        if (m_handler_rolled_back)
            ForgetPromises();
        if (const int acted = m_rig.TakeHandlerActed()) {
            m_handler_transaction |= acted;
            m_handler_started = (m_handler_started & ~acted) | m_rig.TakeHandlerStarted();
        }
        return !failed;
    }

    // A handler closed or freed the dataset (or its connection): its cache went with what it held.
    // The user opens it again and starts over from what the connection sees; what the open
    // transaction holds that is not committed may go with it, by the handler's choice. So may what
    // the Open read: a transaction whose rollback the server refused still holds what it was to take
    // back (a closed dataset's sent change, which no cache owns any more), and the Open's own end of
    // its use may be that transaction's next end (the last use of an implicit one), which takes it
    // back after the Open read it.
    void Reopen(int K)
    {
        const int t = m_rig.TransactionOf(K);
        const bool leave = Pick(3) == 0;
        const bool running = m_rig.TransactionOpen(t);
        const Rows read = m_rig.Current(K);  // follows the server's log up to now
        const bool refused = m_rig.RollbackRefused(t);
        Note("ds" + std::to_string(K) + " is closed; the user opens it again" +
             (leave ? ", leaving running a transaction Open begins" : ""));
        m_rig.UserMoves(true);
        m_rig.Reopen(K, leave);
        m_rig.UserMoves(false);
        if (!running && m_rig.TransactionOpen(t))
            m_left[t] = true;
        Model& m = m_models[K];
        m = Model();
        const Rows current = m_rig.Current(K);
        const Rows committed = m_rig.Committed(K);
        for (const Cached& c : CacheOf(m_rig.DataSet(K)))
            m.shown[c.id] = m.original[c.id] = c.name;
        const auto diverge = [&](const Rows& A, const Rows& B) {
            for (const Rows* table : {&A, &B})
                for (const auto& [id, names] : *table)
                    if (ValueIn(A, id) != ValueIn(B, id))
                        m.divergent.insert(id);
        };
        diverge(committed, current);
        if (refused)
            diverge(read, current);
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
        // A change the apply left pending behind a failed batch's applied answer is not reported
        // saved: the transaction holds what it held for the record.
        for (const Cached& c : CacheOf(m_rig.DataSet(K)))
            if (m.leftInBatch.count(c.id) && c.status != usUnmodified && !c.applied)
                ids.erase(c.id);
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
    // runs on. AutoCommit is the dataset's as the apply began: a handler may have freed it, and the
    // one the user made again has its own.
    // So too after a handler ended the caller's transaction in the middle: the statements after it
    // begin the transaction again, as the apply begins it when none runs, and without AutoCommit
    // the apply commits neither; the caller ends it as it ends any the apply leaves.
    void AfterDataSetApply(int K, bool Applied, bool AutoCommit)
    {
        const int t = m_rig.TransactionOf(K);
        const bool handlerEnded = (m_handler_transaction & (1 << t)) != 0;
        if (Applied && (!m_transaction[t] || handlerEnded) && !(AutoCommit && m_rig.Connection().AutoCommit())) {
            m_transaction[t] = m_rig.TransactionOpen(t);
            m_handler_transaction &= ~(1 << t);  // what a handler's end left running, the apply left to the caller
        }
    }

    // Records whose change the cache has just committed while the transaction that holds it runs,
    // or ran as the commit began: a data event of the commit may end it once the cache let go.
    void NoteForgotten(int K, bool Held = false)
    {
        if (!Held && !m_rig.TransactionOpen(m_rig.TransactionOf(K)))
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

    // The user's record now holds Name: an update the user's own statement makes touch no row
    // leaves the table as it was, by the user's choice.
    void Made(int K, int Id, const String& Name, bool Update)
    {
        m_models[K].shown[Id] = Name;
        if (Update && m_rig.TouchesNoRow(K, Name))
            m_models[K].divergent.insert(Id);
    }

    void FinishEdit(int K, bool Post)
    {
        TCustomDADataSet& ds = m_rig.DataSet(K);
        Model& m = m_models[K];
        const bool update = m_models[K].shown.count(m.editId) != 0;
        if (Try("ds" + std::to_string(K) + (Post ? " posts" : " cancels") + " its open edit",
                [&] { Post ? ds.Post() : ds.Cancel(); }, true) &&
            Post)
            Made(K, m.editId, m.typed, update);
        EditCancelled(K);
    }

    // An apply posts an edit left open first: the record holds what the user typed.
    void TakePostedEdit(int K)
    {
        Model& m = m_models[K];
        const TDataSetState state = m_rig.DataSet(K).State();
        if (m.editing && state != dsEdit && state != dsInsert) {
            Made(K, m.editId, m.typed, m.shown.count(m.editId) != 0);
            m.editing = false;
        }
    }

    void DataSetApply(int K)
    {
        TCustomDADataSet& ds = m_rig.DataSet(K);
        const bool autoCommit = ds.AutoCommit();
        const bool ok = Try("ds" + std::to_string(K) + " ApplyUpdates", [&] { ds.ApplyUpdates(); });
        TakePostedEdit(K);
        AfterDataSetApply(K, true, autoCommit);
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
        // A dataset holding a change partly committed refuses the apply as it is listed, before any
        // transaction is begun or ended.
        bool refusedAtStart = false;
        for (int k : Which)
            if (m_rig.DataSet(k).Active() && m_rig.DataSet(k).CachedUpdates()) {
                const std::vector<Cached> cache = CacheOf(m_rig.DataSet(k));
                refusedAtStart = refusedAtStart || std::any_of(cache.begin(), cache.end(), [](const Cached& c) { return c.partly; });
            }
        // Without the connection's AutoCommit its apply commits nothing: the caller does.
        const bool commits = m_rig.Connection().AutoCommit();
        const bool ok = Try(what, [&] {
            if (All)
                m_rig.Connection().ApplyUpdates();
            else
                m_rig.Connection().ApplyUpdates(datasets);
        });
        if (!commits)
            for (int t = 0; t < m_rig.Transactions(); ++t) {
                m_transaction[t] = m_rig.TransactionOpen(t);  // what it leaves running is the caller's
                m_handler_transaction &= ~(1 << t);
            }
        else if (!m_rig.MultipleTransactions() && (ok || !refusedAtStart))
            m_transaction[0] = false;  // it commits or rolls back the one transaction there is
        for (int k : Which)
            TakePostedEdit(k);
        // What it sent into a transaction left running is that transaction's to settle: its end
        // makes the changes final or pending again, as for the dataset's own apply. The caches it
        // committed hold the records as shown.
        for (int k : Which) {
            if (!m_rig.DataSet(k).Active())
                continue;
            const std::vector<Cached> cache = CacheOf(m_rig.DataSet(k));
            if (cache.size() == m_models[k].shown.size() &&
                std::all_of(cache.begin(), cache.end(), [](const Cached& c) { return c.status == usUnmodified; }))
                m_models[k].original = m_models[k].shown;
        }
        if (ok) {
            for (int k : Which) {
                Promise(k, before[m_rig.TransactionOf(k)] || !commits);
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

    // A handler of dataset K's statement calls the user's code on the dataset. What it raises, the
    // handler raises: the apply fails with it.
    void HandlerCalls(int K, Planned What, bool After)
    {
        // The apply posted an edit left open before it sent anything.
        for (int k = 0; k < 2; ++k)
            TakePostedEdit(k);
        if (What == Planned::HandlerOpensEdit) {
            OpensEdit(K);
            return;
        }
        TCustomDADataSet& ds = m_rig.DataSet(K);
        Model& m = m_models[K];
        switch (What) {
        case Planned::HandlerApplies: ds.ApplyUpdates(); break;
        case Planned::HandlerCommitsUpdates:
            ds.CommitUpdates();
            m.syncOriginal = true;
            NoteForgotten(K);
            break;
        case Planned::HandlerRestores: ds.RestoreUpdates(); break;
        case Planned::HandlerCancels: Cancel(K, {}, [&] { ds.CancelUpdates(); }); break;
        case Planned::HandlerReverts: {
            if (ds.IsEmpty())
                break;
            const int id = ds.Fields().Fields(0)->AsInteger();
            Cancel(K, {id}, [&] { ds.RevertRecord(); });
            break;
        }
        case Planned::HandlerAppliesOther: AppliesOtherThroughTheHeldCommand(K); break;
        default: break;
        }
        (void)After;
    }

    // A handler of dataset K's apply edits, inserts or appends a record of that dataset: refused
    // where it opens, so that nothing of the dataset changes and no edit is left open. The handler
    // lets the refusal through (the apply fails with it) or takes it (the apply goes on).
    void OpensEdit(int K)
    {
        const std::string who = "ds" + std::to_string(K);
        if (!m_rig.Has(K) || !m_rig.DataSet(K).Active()) {
            Note("  (" + who + " is gone or closed: nothing called)");
            return;
        }
        TCustomDADataSet& ds = m_rig.DataSet(K);
        static const char* const kCalls[] = {"Edit", "Insert", "Append"};
        const int call = Pick(3);
        const bool takes = Pick(2);
        const TDataSetState state = ds.State();
        const String refused = u"Records of the dataset cannot be edited or added while its cached updates are being applied";
        const auto check = [&](const String& Refusal) {
            if (Refusal != refused)
                m_faults += who + "'s " + kCalls[call] + " from a handler of its apply was not refused: " +
                            (Refusal.empty() ? std::string("no error") : core::ToUtf8(Refusal)) + "\n";
            if (m_rig.Has(K) && m_rig.DataSet(K).State() != state)
                m_faults += who + "'s " + kCalls[call] + " from a handler of its apply left its state changed\n";
        };
        try {
            if (call == 0)
                ds.Edit();
            else if (call == 1)
                ds.Insert();
            else
                ds.Append();
        } catch (const core::Exception& e) {
            Note("  (" + who + "'s " + kCalls[call] + " from the handler raised \"" + core::ToUtf8(e.Message()) + "\"" +
                 (takes ? ", which the handler takes)" : ", which the handler lets through)"));
            check(e.Message());
            if (!takes)
                throw;
            return;
        }
        check(String());
    }

    // From the handler of dataset K's insert sent through the command both update objects share, the
    // other dataset's apply, whose every change to send is an insert: its first statement would run
    // through the command this send holds, which would write its parameters over this send's. It is
    // refused with UpdateCommandInUse before anything of it is sent: its table and its cache stay as
    // they were. The handler takes the refusal, and this send goes on. A data event of that apply may
    // free its dataset before it sends anything: the apply ends with it, and only nothing of it may
    // have been sent. Other orders are left out:
    // with an update or a delete first, the other apply would send (and in what transaction, with
    // which end, it would leave that inside this apply is no rule's) before it reached the command.
    void AppliesOtherThroughTheHeldCommand(int K)
    {
        const int o = 1 - K;
        const std::string other = "ds" + std::to_string(o);
        if (!m_rig.ThroughSharedCommand() || !m_rig.Has(o) || m_models[o].editing) {
            Note("  (not a send through the shared command, or " + other + " is gone or in edit: nothing called)");
            return;
        }
        // Its record handler would write an insert itself and never reach the command.
        if (m_rig.HandlerWrites(o)) {
            Note("  (" + other + "'s record handler writes its inserts itself: nothing called)");
            return;
        }
        TCustomDADataSet& ds = m_rig.DataSet(o);
        const std::vector<Cached> before = CacheOf(ds);
        bool inserts = false, others = false;
        for (const Cached& c : before) {
            const std::string send = ToSend(c);
            inserts = inserts || send == "insert";
            others = others || (send != "none" && send != "insert") || c.cutShort || c.partly;
        }
        if (!ds.Active() || ds.State() != dsBrowse || !inserts || others) {
            Note("  (" + other + " holds no inserts alone to send: nothing called)");
            return;
        }
        const Rows table = m_rig.Current(o);
        const int frees = m_rig.DataEventFrees();
        std::string outcome = "ok";
        try {
            ds.ApplyUpdates();
        } catch (const core::Exception& e) {
            outcome = core::ToUtf8(e.Message());
        }
        Note("  (" + other + "'s ApplyUpdates from the handler: " + outcome + ")");
        // A data event of that apply freed the connection or the transaction before it sent anything:
        // the apply stopped there, and the free's end of the transaction is checked as any other.
        if (m_rig.DataEventFrees() != frees)
            return;
        if (m_rig.Has(o) && outcome.find(core::ToUtf8(String(UpdateCommandInUse))) == std::string::npos)
            m_faults += other + "'s apply from a handler of ds" + std::to_string(K) +
                        "'s send through the shared command was not refused as the command is in use: " + outcome + "\n";
        if (m_rig.Has(o)) {
            std::vector<std::string> was, is;
            for (const Cached& c : before)
                was.push_back(std::to_string(c.id) + " " + ToSend(c));
            for (const Cached& c : CacheOf(m_rig.DataSet(o)))
                is.push_back(std::to_string(c.id) + " " + ToSend(c));
            if (was != is)
                m_faults += other + "'s refused apply changed what its cache holds to send\n";
        }
        if (m_rig.Current(o) != table)
            m_faults += other + "'s refused apply changed its table\n";
    }

    // The user's cancel of the records Ids (every record when empty) through Operation: a change
    // that reached the database stays there, and what the cache shows of it after the cancel is the
    // cache's business, as is a record an earlier cancel left so. Any other change is gone for good.
    // From a handler the cache is read once the operation around it ended.
    void Cancel(int K, std::set<int> Ids, const std::function<void()>& Operation, bool InHandler = true)
    {
        Model& m = m_models[K];
        TCustomDADataSet& ds = m_rig.DataSet(K);
        const Rows current = m_rig.Current(K);
        const bool all = Ids.empty();
        if (all) {
            for (const auto& [id, name] : m.shown)
                Ids.insert(id);
            for (const auto& [id, name] : m.original)
                Ids.insert(id);
            for (const auto& [id, names] : current)
                Ids.insert(id);
            for (const Cached& c : CacheOf(ds))
                Ids.insert(c.id);
        }
        std::set<int> reached;
        for (const Cached& c : CacheOf(ds))
            if (c.applied && c.status != usUnmodified && Ids.count(c.id))
                reached.insert(c.id);
        std::set<std::pair<int, String>> cancelled;
        for (int id : Ids) {
            const auto original = m.original.find(id);
            const Value before = original == m.original.end() ? Value() : Value(original->second);
            if (m.divergent.count(id) || reached.count(id) || ValueIn(current, id) != before)
                reached.insert(id);
            else if (const auto shown = m.shown.find(id); shown != m.shown.end() && Value(shown->second) != before)
                cancelled.insert({K, shown->second});
        }
        Operation();  // raises: nothing was cancelled
        m_cancelled.insert(cancelled.begin(), cancelled.end());
        for (int id : Ids) {
            if (reached.count(id))
                continue;
            const auto original = m.original.find(id);
            if (original == m.original.end())
                m.shown.erase(id);
            else
                m.shown[id] = original->second;
        }
        // A data event of the cancel may have freed the dataset: the user opens it again.
        if (InHandler || !m_rig.Has(K)) {
            m.resync.insert(reached.begin(), reached.end());
            return;
        }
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

    void CancelUpdates(int K)
    {
        Try("ds" + std::to_string(K) + " CancelUpdates",
            [&] { Cancel(K, {}, [&] { m_rig.DataSet(K).CancelUpdates(); }, false); });
    }

    void Step()
    {
        const int k = Pick(2);
        TCustomDADataSet& ds = m_rig.DataSet(k);
        Model& m = m_models[k];
        const std::string name = "ds" + std::to_string(k);
        // The caller's transaction steps and lost connections come twice as often as the others:
        // the orders that lose changes need one of each.
        int choice = Pick(22);
        if (choice == 17)
            choice = 10;
        else if (choice == 18)
            choice = m_rig.CanLoseConnection() ? 16 : 10;
        else if (choice == 16 && !m_rig.CanLoseConnection())
            choice = 10;
        // A dataset in edit takes only what ends the edit, applies it, or goes on around it.
        if (m.editing && ((choice >= 0 && choice <= 4) || choice == 8 || choice == 9 || choice == 12 || choice == 13)) {
            FinishEdit(k, Pick(3) != 0);
            return;
        }
        switch (choice) {
        case 0:
        case 1: {
            const int id = 100 + ++m_ids;
            const String value = FreshName();
            if (Try(name + " insert " + std::to_string(id) + " " + core::ToUtf8(value), [&] { Insert(ds, id, value); }, true))
                Made(k, id, value, false);
            break;
        }
        case 2:
        case 3:
            if (GoTo(ds)) {
                const int id = ds.Fields().Fields(0)->AsInteger();
                const String value = FreshName();
                if (Try(name + " edit " + std::to_string(id) + " to " + core::ToUtf8(value),
                        [&] {
                            ds.Edit();
                            ds.Fields().Fields(1)->SetAsString(value);
                            ds.Post();
                        },
                        true))
                    Made(k, id, value, true);
                else if (ds.State() == dsEdit) {
                    // A refused post leaves the edit open, showing what the user typed.
                    m.editing = true;
                    m.editId = id;
                    m.typed = value;
                }
            }
            break;
        case 4:
            if (GoTo(ds)) {
                const int id = ds.Fields().Fields(0)->AsInteger();
                if (Try(name + " delete " + std::to_string(id), [&] { ds.Delete(); }, true))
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
            const bool autoCommit = ds.AutoCommit();
            const bool held = m_rig.TransactionOpen(m_rig.TransactionOf(k));
            if (Try(name + " CommitUpdates", [&] { ds.CommitUpdates(); })) {
                m.original = m.shown;
                if (pending)
                    Promise(k);
                NoteForgotten(k, held);
                m.applied = !m_handler_rolled_back;
            }
            AfterDataSetApply(k, pending, autoCommit);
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
                    // One the server refused runs on, still the caller's.
                    m_transaction[t] = m_rig.TransactionOpen(t);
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
                                },
                                true);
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
                            },
                            true);
            break;
        }
        case 14:
        case 15: {
            // A statement from now fails before or after it ran, or a handler ends the transaction in
            // the middle of an apply, or closes or frees a dataset.
            const int at = 1 + Pick(4);
            const int kind = Pick(7);
            const Planned what = kind < 2   ? Planned::Fail
                                 : kind < 4 ? Planned::FailAfterRunning
                                 : kind < 6 ? Planned(int(Planned::HandlerCommits) + Pick(3))
                                            : Planned(int(Planned::HandlerClosesFirst) + Pick(4));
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
        case 19:
            // Whenever the user likes: what a transaction carried is left to that transaction. An
            // edit left open is cancelled.
            Try(name + " RestoreUpdates", [&] { ds.RestoreUpdates(); });
            EditCancelled(k);
            break;
        case 20: {
            // A handler calls the user's code on its own dataset, before its statement runs or after.
            const int at = 1 + Pick(4);
            const bool after = Pick(2);
            const Planned what = Planned(int(Planned::HandlerApplies) + Pick(6));
            // Where the update objects share a command, the handler of its next send may apply the
            // other dataset: the dataset's BeforeUpdateExecute, as the command is held from the
            // send's parameters until it read the count, before its AfterUpdateExecute.
            if (m_rig.SharesCommand() && Pick(3) != 0) {
                m_rig.Plan(0, Planned::HandlerAppliesOther);
                Note("the next insert sent through the shared command " + std::string(PlannedText(Planned::HandlerAppliesOther)));
                break;
            }
            m_rig.Plan(at, what, after);
            Note("statement " + std::to_string(at) + " from now " + (after ? "runs, then " : "") + PlannedText(what));
            break;
        }
        case 21: {
            // A handler frees the connection or the transaction, before its statement runs or after;
            // or a data event of the library, as a transaction's end settles, frees something.
            const int kind = Pick(4);
            if (kind < 2) {
                const int at = 1 + Pick(4);
                const bool after = Pick(2);
                const Planned what = kind ? Planned::HandlerFreesTransaction : Planned::HandlerFreesConnection;
                m_rig.Plan(at, what, after);
                Note("statement " + std::to_string(at) + " from now " + (after ? "runs, then " : "") + PlannedText(what));
            } else {
                const Planned what = Planned(int(Planned::SettleFreesDataSet) + Pick(3));
                m_rig.Plan(k, what);
                Note(name + "'s next data event of the library " +
                     (what == Planned::SettleFreesDataSet      ? "frees it"
                      : what == Planned::SettleFreesConnection ? "frees the connection"
                                                               : "frees its transaction"));
            }
            break;
        }
        }
    }

    void CallerRollsBack(int T)
    {
        // The user may restore after the rollback: what the rolled-back transaction carried is
        // pending again either way, and nothing else changes.
        const bool restore = Pick(2);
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
        if (restore)
            for (int j = 0; j < 2; ++j)
                EditCancelled(j);
    }

    // A call that cancels an edit left open (RestoreUpdates) ended it: nothing was posted.
    void EditCancelled(int K)
    {
        const TDataSetState state = m_rig.DataSet(K).State();
        if (state != dsEdit && state != dsInsert)
            m_models[K].editing = false;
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
        // A handler that ended the caller's transaction ended it: one running now is the library's,
        // unless the handler began it, as the caller would.
        const int handler = std::exchange(m_handler_transaction, 0);
        const int started = std::exchange(m_handler_started, 0);
        for (int t = 0; t < m_rig.Transactions(); ++t) {
            const std::string which = t ? "the second transaction" : "the transaction";
            if (!m_rig.TransactionOpen(t)) {
                // A transaction that went took its statements: the records say where they are now.
                // With none running, what the connection sees is committed: a statement left
                // unfinished would hold what it wrote for the next transaction's end to take back.
                m_transaction[t] = m_left[t] = false;
                for (int k = 0; k < 2; ++k)
                    if (m_rig.TransactionOf(k) == t) {
                        m_models[k].promised.clear();
                        if (m_rig.Current(k) != m_rig.Committed(k))
                            m_faults += "ds" + std::to_string(k) + ": no transaction runs, yet the connection sees " +
                                        "what is not committed\n";
                    }
                continue;
            }
            if (handler & (1 << t)) {
                m_transaction[t] = started & (1 << t);
                m_left[t] = !m_transaction[t];
                // What an apply was told the caller's transaction holds, that transaction's end
                // settled; a later commit of the one running now keeps no promise of it.
                if (!m_transaction[t])
                    for (int k = 0; k < 2; ++k)
                        if (m_rig.TransactionOf(k) == t)
                            m_models[k].promised.clear();
            }
            if (m_transaction[t])
                continue;
            if (!m_left[t])
                m_faults += which + " is running that neither the caller nor Open left\n";
            // No statement of an apply waits in a transaction that no caller began, but where the
            // server refused the rollback that would take them back: the transaction holds them,
            // applied, until its next end.
            for (int k = 0; k < 2; ++k)
                if (m_rig.TransactionOf(k) == t && m_rig.Current(k) != m_rig.Committed(k) && !m_rig.RollbackRefused(t))
                    m_faults += "ds" + std::to_string(k) + ": " + which +
                                " that no caller began (Open's, or one kept after a handler ended the caller's) "
                                "holds changes not committed\n";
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
        // The record left in edit shows what the user typed, in the store too; the others are
        // checked as always.
        int unposted = -1;
        if (m.editing) {
            if (ds.State() == dsEdit || ds.State() == dsInsert) {
                unposted = m.editId;
                // The cursor stays where the user left it: the typed values are read there.
                if (ds.Fields().Fields(0)->AsInteger() != m.editId || ds.Fields().Fields(1)->AsString() != m.typed)
                    fault(m.editId, "the unposted edit shows " + core::ToUtf8(ds.Fields().Fields(0)->AsString()) +
                                        " '" + core::ToUtf8(ds.Fields().Fields(1)->AsString()) + "', the user typed '" +
                                        core::ToUtf8(m.typed) + "'");
            } else {
                TakePostedEdit(K);
            }
        }
        std::map<int, const Cached*> cache;
        const std::vector<Cached> records = CacheOf(ds);
        // A batch that failed is answered once, for the change that closed it: the update error
        // handler is told of that record, and an applied answer says that the handler saved that
        // one. The other changes the batch carried never reached the database, so the apply leaves
        // them pending (marked applied they would be lost) and still reports success; the next apply
        // sends them, which the checks below hold it to as for any pending change.
        const std::set<int> leftInBatch = std::exchange(m.leftInBatch, {});
        if (reportedApplied)
            for (const Cached& c : records)
                if (c.status != usUnmodified && !c.applied && c.id != unposted && !leftInBatch.count(c.id))
                    fault(c.id, "the apply reported success, the change is still to be sent");
        for (const Cached& c : records) {
            if (cache.count(c.id))
                fault(c.id, "the cache holds the record twice");
            cache[c.id] = &c;
        }
        // A change partly committed is never sent again: the record's row stays as its transaction's
        // commit left it until the user takes the change out, and from then on it is the user's
        // choice that the cache and the table differ.
        for (auto it = m.partly.begin(); it != m.partly.end();) {
            const auto c = cache.find(it->first);
            if (c != cache.end() && c->second->partly) {
                ++it;
                continue;
            }
            it = m.partly.erase(it);
        }
        for (const Cached& c : records) {
            if (!c.partly)
                continue;
            m.divergent.insert(c.id);
            const auto [seen, first] = m.partly.emplace(c.id, ValueIn(committed, c.id));
            if (!first && (ValueIn(committed, c.id) != seen->second || ValueIn(current, c.id) != seen->second))
                fault(c.id, "the change partly committed was sent again: the table held " + Text(seen->second) +
                                ", now " + Text(ValueIn(current, c.id)));
        }
        std::set<int> ids;
        for (const auto& [id, c] : cache)
            ids.insert(id);
        for (const auto& [id, names] : current)
            ids.insert(id);
        for (const auto& [id, name] : m.shown)
            ids.insert(id);
        ids.erase(unposted);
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
    // The caller (or a handler as the caller) left each transaction running.
    bool m_transaction[2] = {false, false};
    // Each transaction runs, left by Open or kept by the library after a handler ended the
    // caller's: no caller's, and nothing may wait in it.
    bool m_left[2] = {false, false};
    // The transactions (a bit each) a handler ended in the last operations, and those it began again.
    int m_handler_transaction = 0;
    int m_handler_started = 0;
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
    // A run that crashes says where.
    const bool progress = EnvInt("CACHED_DIFF_PROGRESS", 0) != 0;
    int failures = 0;
    for (uint32_t seed = first; seed <= last && failures < reported; ++seed) {
        // A rig of its own: what one sequence leaves in the components does not change another.
        if (progress)
            std::fprintf(stderr, "seed %u\n", unsigned(seed));
        R rig;
        std::string failure;
        if (!Sequences(rig, seed).Run(EnvInt("CACHED_DIFF_STEPS", Steps), failure)) {
            ADD_FAILURE() << failure;
            ++failures;
        }
    }
}

// Two inserts of dataset 0 applied under auto-commit, the second failing once it ran: nothing of
// them waits in a transaction, and both are pending again.
void ExpectAFailedApplyLeavesNothingHeld(ScriptedRig& Rig, TCustomDADataSet& DataSet)
{
    Insert(DataSet, 102, u"n2");
    Insert(DataSet, 103, u"n3");
    Rig.Plan(2, Planned::FailAfterRunning);
    EXPECT_ANY_THROW(DataSet.ApplyUpdates());
    EXPECT_EQ(Rig.Current(0), Rig.Committed(0));
    EXPECT_EQ(Disagreement(Rig.Current(0), CacheOf(DataSet)), "");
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
// what the same apply sends after it is sent again once a later apply lost the transaction. That
// apply fails with the loss: the caller's transaction held a change, and a failover does not start it
// again empty.
TEST(CachedUpdatesModel, ACommitInsideAnApplyIsFinalOnlyForWhatWasSentBeforeIt)
{
    ScriptedRig rig;
    rig.Reset(false);
    TCustomDADataSet& ds = rig.DataSet(0);
    ds.SetAutoCommit(false);
    // The earlier handler, called by this one: a plain function, as the test build's check lets a
    // door's call run one handler.
    using Plain = std::function<void(TDataSet&, TStatementTypes, TDAParams*)>;
    const Plain before = static_cast<const Plain&>(ds.BeforeUpdateExecute);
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
    EXPECT_ANY_THROW(ds.ApplyUpdates());
    EXPECT_EQ(rig.TakeFired().size(), 1u);
    EXPECT_FALSE(rig.TransactionOpen());
    EXPECT_TRUE(ds.UpdatesPending());
    if (!rig.Connection().Connected())
        rig.Connection().Connect();
    ds.ApplyUpdates();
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
    other.SetDefaultConnection(&rig.Scripted());
    TCustomDADataSet& first = rig.DataSet(0);
    TCustomDADataSet& second = rig.DataSet(1);
    second.SetUpdateTransaction(&other);
    for (TCustomDADataSet* ds : {&first, &second})
        Insert(*ds, 101, u"n1");
    bool failed = false;
    // The server refuses the commit that follows the first one.
    rig.Transaction(0).OnCommit = [&](core::Object*) {
        if (!failed) {
            failed = true;
            rig.Server().FailCall(1, sfKeyViolation);
        }
    };
    EXPECT_ANY_THROW(rig.Connection().ApplyUpdates({&first, &second}));
    EXPECT_FALSE(rig.Transaction(0).Active());
    EXPECT_FALSE(other.Active());
    EXPECT_FALSE(first.UpdatesPending());
    EXPECT_TRUE(second.UpdatesPending());
    const size_t seen = rig.Server().Log().size();
    rig.Connection().ApplyUpdates({&first, &second});
    std::vector<String> inserts;
    for (size_t i = seen; i < rig.Server().Log().size(); ++i)
        if (rig.Server().Log()[i].find(u"INSERT") != String::npos)
            inserts.push_back(rig.Server().Log()[i].substr(0, 26));
    EXPECT_EQ(inserts, std::vector<String>{u"conn execute INSERT INTO U"});
}

// A statement that lost the connection is counted once its transaction went with it: the
// transaction Open begins next holds no post of it, ends with its fetch, and a failed apply after it
// leaves nothing of its statements in a transaction that no caller began.
TEST(CachedUpdatesModel, AStatementLostWithTheConnectionIsNoPostOfTheNextTransaction)
{
    ScriptedRig rig;
    rig.Reset(false);
    TCustomDADataSet& ds = rig.DataSet(0);
    Insert(ds, 101, u"n1");
    rig.Plan(1, Planned::Lose);
    EXPECT_ANY_THROW(ds.ApplyUpdates());
    rig.OperationEnded();
    if (!rig.Connection().Connected())
        rig.Connection().Connect();
    ds.Close();
    rig.Reopen(0, true);
    EXPECT_FALSE(rig.TransactionOpen());
    ExpectAFailedApplyLeavesNothingHeld(rig, ds);
}

// The rollback of Open's transaction after a failed apply is refused: the transaction runs on with
// what the apply sent before the failure, applied there; the next failed apply in it takes that back
// with what it sent itself.
TEST(CachedUpdatesModel, ARefusedRollbackOfOpensTransactionLeavesNoPostForTheNextApply)
{
    ScriptedRig rig;
    rig.Reset(false, true);
    TCustomDADataSet& ds = rig.DataSet(0);
    // The earlier handler, called by this one: a plain function, as the test build's check lets a
    // door's call run one handler.
    using Plain = std::function<void(TDataSet&, TStatementTypes, TDAParams*)>;
    const Plain before = static_cast<const Plain&>(ds.BeforeUpdateExecute);
    int statements = 0;
    ds.BeforeUpdateExecute = [&](TDataSet& DataSet, TStatementTypes Types, TDAParams* Params) {
        before(DataSet, Types, Params);
        if (++statements == 2)
            rig.Server().FailCall(2, sfKeyViolation);  // the rollback after the failed statement
    };
    Insert(ds, 100, u"n0");
    Insert(ds, 101, u"n1");
    rig.Plan(2, Planned::Fail);
    EXPECT_ANY_THROW(ds.ApplyUpdates());
    rig.OperationEnded();
    ds.BeforeUpdateExecute = before;
    ASSERT_TRUE(rig.TransactionOpen());
    EXPECT_EQ(rig.Current(0), (Rows{{1, {u"a1"}}, {2, {u"a2"}}, {100, {u"n0"}}}));
    EXPECT_EQ(Disagreement(rig.Current(0), CacheOf(ds)), "");
    ExpectAFailedApplyLeavesNothingHeld(rig, ds);
}

// A commit the server refuses ends nothing: what the transaction holds stays in it, still the
// caller's, for a later commit to make final.
TEST(CachedUpdatesModel, ARefusedCommitLeavesTheChangesInTheRunningTransaction)
{
    ScriptedRig rig;
    rig.Reset(true);
    TCustomDADataSet& ds = rig.DataSet(0);
    ds.SetAutoCommit(false);
    Insert(ds, 101, u"n1");
    ds.ApplyUpdates();
    const Rows committed{{1, {u"a1"}}, {2, {u"a2"}}};
    const Rows saved{{1, {u"a1"}}, {2, {u"a2"}}, {101, {u"n1"}}};
    for (const bool retaining : {true, false}) {
        rig.Server().FailCall(1, sfKeyViolation);
        EXPECT_ANY_THROW(retaining ? rig.CommitRetaining() : rig.Commit());
        EXPECT_TRUE(rig.TransactionOpen());
        EXPECT_EQ(rig.Committed(0), committed);
        EXPECT_EQ(rig.Current(0), saved);
        EXPECT_EQ(Disagreement(rig.Current(0), CacheOf(ds)), "");
    }
    rig.Commit();
    EXPECT_EQ(rig.Committed(0), saved);
    EXPECT_EQ(Disagreement(rig.Committed(0), CacheOf(ds)), "");
}

TEST(CachedUpdatesDifferential, SQLiteFileFollowsTheModel) { RunSequences<SQLiteRig>(300, 16); }

TEST(CachedUpdatesDifferential, ScriptedServerFollowsTheModel) { RunSequences<ScriptedRig>(400, 16); }

// A dataset as the update object's statement, whose text writes and hands back the row, and one of
// its handlers raises once the statement ran, under auto-commit outside any transaction: the apply
// fails, and what the change left is either committed and final, or absent and pending again. No
// transaction runs afterwards, and nothing the connection sees waits uncommitted for the next
// transaction's end (a later rollback of the caller's would take back a change the cache holds as
// final).
TEST(CachedUpdatesModel, ADataSetStatementWhoseHandlerRaisesLeavesItsChangeCommittedOrPending)
{
    enum class Raises { AfterExecute, BeforeFetch, AfterFetch, AfterOpen };
    struct Case {
        const char* kind;
        const char16_t* text;
        Raises in;
        const char* handler;
    };
    const char16_t* const kInsert = u"INSERT INTO t0 (id, name) VALUES (:id, :name) RETURNING id";
    const char16_t* const kUpdate = u"UPDATE t0 SET name = :name WHERE id = :OLD_id RETURNING id";
    const char16_t* const kDelete = u"DELETE FROM t0 WHERE id = :OLD_id RETURNING id";
    const Case cases[] = {
        {"insert", kInsert, Raises::AfterExecute, "AfterExecute"}, {"update", kUpdate, Raises::AfterExecute, "AfterExecute"},
        {"delete", kDelete, Raises::AfterExecute, "AfterExecute"}, {"insert", kInsert, Raises::BeforeFetch, "BeforeFetch"},
        {"update", kUpdate, Raises::AfterFetch, "AfterFetch"},     {"delete", kDelete, Raises::AfterOpen, "AfterOpen"},
    };
    for (const Case& c : cases) {
        const std::string sequence = std::string("the sequence: ds0 ") + c.kind +
                                     " of a record, sent through a dataset as the update object's " + c.kind +
                                     " statement (" + core::ToUtf8(c.text) + ") whose " + c.handler +
                                     " raises once the statement ran; ds0 ApplyUpdates, AutoCommit on, no transaction";
        SCOPED_TRACE(sequence);
        TSQLiteTempDatabase file;
        TSQLiteDAConnection other, connection;
        for (TSQLiteDAConnection* each : {&other, &connection}) {
            each->SetLoginPrompt(false);
            each->SetServer(file.FileName());
            each->Connect();
        }
        other.ExecSQL(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT); INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        TSQLiteDADataSet statement;
        statement.SetConnection(&connection);
        statement.SQL().SetText(c.text);
        bool armed = true;
        const auto raise = [&](Raises At) {
            if (At == c.in && std::exchange(armed, false))
                DatabaseError(u"Injected failure after the statement");
        };
        statement.AfterExecute = [&](core::Object*, bool) { raise(Raises::AfterExecute); };
        statement.BeforeFetch = [&](TCustomDADataSet&, bool&) { raise(Raises::BeforeFetch); };
        statement.AfterFetch = [&](TCustomDADataSet&) { raise(Raises::AfterFetch); };
        statement.AfterOpen = [&](TDataSet&) { raise(Raises::AfterOpen); };
        TCustomDAUpdateSQL update;
        update.SetInsertObject(&statement);
        update.SetModifyObject(&statement);
        update.SetDeleteObject(&statement);
        TSQLiteDADataSet ds;
        SetUpSQLiteDataSet(connection, ds, 0);
        ds.SetUpdateObject(&update);
        ds.Open();
        if (c.text == kInsert) {
            Insert(ds, 101, u"n1");
        } else {
            ASSERT_TRUE(ds.Locate(u"id", Variant(2), {}));
            if (c.text == kUpdate) {
                ds.Edit();
                ds.Fields().Fields(1)->SetAsString(u"n1");
                ds.Post();
            } else {
                ds.Delete();
            }
        }
        EXPECT_ANY_THROW(ds.ApplyUpdates());
        EXPECT_FALSE(connection.InTransaction());
        const auto read = [](TSQLiteDAConnection& Through) {
            return ParseRows(core::VarToStr(dynamic_cast<TSQLiteConnection&>(*Through.GetIConnection()).SelectValue(
                u"SELECT group_concat(id || ':' || name, ',') FROM (SELECT id, name FROM t0 ORDER BY id, name)")));
        };
        const Rows committed = read(other);
        EXPECT_EQ(read(connection), committed) << "the connection sees what is not committed";
        EXPECT_EQ(Disagreement(committed, CacheOf(ds)), "");
        ds.Close();
    }
}

// Seed 312 of the SQLite sequences, reduced: outside any transaction, under auto-commit, the record
// handler writes the change through the dataset's connection and answers applied. Its write is final
// at once, as the updater's own statement would be: RestoreUpdates leaves the change applied, and the
// next apply does not write it again.
TEST(CachedUpdatesModel, AChangeARecordHandlerWroteUnderAutoCommitStaysAppliedAfterRestoreUpdates)
{
    struct Case {
        const char* what;
        TUpdateKind kind;
        const char16_t* write;  // the handler's own statement
        const char16_t* table;  // t0 once the change is saved
    };
    const Case cases[] = {
        {"an insert", ukInsert, u"INSERT INTO t0 VALUES (101, 'n1')", u"1:a1,2:a2,101:n1"},
        {"a modification", ukModify, u"UPDATE t0 SET name = 'n1' WHERE id = 2", u"1:a1,2:n1"},
        {"a deletion", ukDelete, u"DELETE FROM t0 WHERE id = 2", u"1:a1"},
    };
    for (const bool handler : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (handler ? ", written by the record handler" : ", sent by the updater"));
            TSQLiteTempDatabase file;
            TSQLiteDAConnection connection;
            connection.SetLoginPrompt(false);
            connection.SetServer(file.FileName());
            connection.Connect();
            connection.ExecSQL(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT); INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
            TSQLiteDADataSet ds;
            SetUpSQLiteDataSet(connection, ds, 0);
            int writes = 0;
            if (handler)
                ds.OnUpdateRecord = [&](TDataSet&, TUpdateKind, int& Action) {
                    ++writes;
                    connection.ExecSQL(c.write);
                    Action = uaApplied;
                };
            ds.Open();
            if (c.kind == ukInsert) {
                Insert(ds, 101, u"n1");
            } else {
                ASSERT_TRUE(ds.Locate(u"id", Variant(2), {}));
                if (c.kind == ukModify) {
                    ds.Edit();
                    ds.Fields().Fields(1)->SetAsString(u"n1");
                    ds.Post();
                } else {
                    ds.Delete();
                }
            }
            ds.ApplyUpdates();
            EXPECT_FALSE(connection.InTransaction());
            ds.RestoreUpdates();
            EXPECT_FALSE(ds.UpdatesPending()) << "the change is pending again, though its write was final";
            ds.ApplyUpdates();
            ds.CommitUpdates();
            EXPECT_LE(writes, 1);
            const String table = core::VarToStr(dynamic_cast<TSQLiteConnection&>(*connection.GetIConnection()).SelectValue(
                u"SELECT group_concat(id || ':' || name, ',') FROM (SELECT id, name FROM t0 ORDER BY id, name)"));
            EXPECT_EQ(core::ToUtf8(table), core::ToUtf8(c.table));
            ds.Close();
        }
}

// Seed 118224 of the scripted sequences, reduced: ds1 commits its cache while the caller's
// transaction holds its insert (the caller's word that it is final, the transaction to be committed
// next); the connection's next apply loses the connection at ds0's statement. Failover cannot bring
// that insert back, so the apply fails with the loss, also when a data event of the library as the
// lost transaction ends frees ds0: a failover would send ds1's new change and commit it without the
// committed insert, reporting success.
TEST(CachedUpdatesModel, ALossOfACommittedCachesChangeFailsTheApplyAlsoWhenItsEndFreesADataSet)
{
    for (const bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "ds0's data event frees it" : "nothing freed");
        ScriptedRig rig;
        rig.Reset(false);
        TCustomDADataSet& first = rig.DataSet(0);
        TCustomDADataSet& second = rig.DataSet(1);
        second.SetAutoCommit(false);
        Insert(second, 101, u"n1");
        second.CommitUpdates();
        ASSERT_TRUE(rig.TransactionOpen());
        Insert(second, 102, u"n2");
        ASSERT_TRUE(first.Locate(u"id", Variant(1), {}));
        first.Delete();
        rig.Plan(1, Planned::LoseWithFailover);
        if (freed)
            rig.Plan(0, Planned::SettleFreesDataSet);
        EXPECT_ANY_THROW(rig.Connection().ApplyUpdates({&first, &second}));
        EXPECT_EQ(rig.TakeFired().size(), freed ? 2u : 1u);
        const Rows committed = rig.Committed(1);
        EXPECT_FALSE(committed.count(102) && !committed.count(101)) << "committed without the insert the loss took";
    }
}
