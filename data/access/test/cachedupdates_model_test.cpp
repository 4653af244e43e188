// Cached updates through the scripted server in three orders that once lost or doubled changes: a
// commit of the caller's own between two applies, a handler's commit in the middle of an apply, and a
// connection's apply through two transactions whose second commit fails. The table is kept from what
// the server's log shows of the update statements and transaction steps.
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
#include "data/dataset/fields.h"
#include "data/storage/recordstore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

// id -> names the table holds for it (more than one: the row is doubled).
using Rows = std::map<int, std::vector<String>>;

// The scripted server with several transactions: the tables are kept here from what its update
// statements ran and from the transaction steps in its log. A statement waits in the transaction
// until a commit makes it final; a rollback, or the connection's end, drops it.
class ScriptedRig {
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
    TCustomDAConnection& Connection() { return connection; }
    TCustomDADataSet& DataSet(int K) { return m_datasets[K]; }
    void Reset()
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
    Rows Table(int K)
    {
        Catch();
        return m_tables[K];
    }
    bool TransactionOpen() { return transaction.Active(); }
    void StartTransaction() { transaction.StartTransaction(); }
    void Commit() { transaction.Commit(); }
    void Rollback() { transaction.Rollback(); }
    void LoseConnection(int N, bool Failover)
    {
        m_lose_at = N;
        m_lose_failover = Failover;
        connection.Options().SetLocalFailover(Failover);
    }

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


} // namespace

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
