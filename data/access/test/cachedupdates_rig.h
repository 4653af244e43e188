// What the cached-update tests set up alike: two cached datasets over tables of ids and names, on
// the scripted server (tables T and U) or on an SQLite file (tables t0 and t1), and the records
// they add.
#pragma once

#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/dataset/fields.h"

#include <sqlite3.h>

#include <initializer_list>

namespace data::testing {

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

} // namespace data::testing
