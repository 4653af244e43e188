// Cached updates through the SQL updater against SQLite's own calls, over one database file of a
// table of 10,000 rows (an integer key, a text and an integer). Each round changes the text of every
// record of the SQLite dataset with cached updates and times the connection's ApplyUpdates (one
// transaction) with UpdateBatchSize 1 and 50; the plain side runs the same UPDATE statements, values
// written into the text, through sqlite3_exec between BEGIN and COMMIT. Prints the medians of the
// times and of the rounds' ratios against the plain loop, and the verdict on the ratio at batch
// size 50 (target: at most 3).
//
//     sqlupdate_bench [rows] [rounds]
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/storage/storage.h"

#include "bench/timing.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using namespace bench;

namespace {

void Exec(sqlite3* Db, const std::string& Sql)
{
    Check(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, Sql.c_str());
}

// The same change as the dataset's, one statement text per row.
void UpdateWithSQLite(sqlite3* Db, int Rows, int Round)
{
    Exec(Db, "BEGIN");
    for (int id = 1; id <= Rows; ++id)
        Exec(Db, "UPDATE t SET name = 'p" + std::to_string(Round) + "_" + std::to_string(id) +
                     "' WHERE id = " + std::to_string(id));
    Exec(Db, "COMMIT");
}

// Every record's text changed in the cache (not timed), then the apply (timed).
double UpdateWithDataSet(TSQLiteDAConnection& Connection, int Rows, int BatchSize, int Round)
{
    TSQLiteDADataSet dataSet;
    dataSet.SetConnection(&Connection);
    dataSet.SQL().SetText(u"SELECT id, name, qty FROM t");
    dataSet.SetKeyFields(u"id");
    dataSet.SetCachedUpdates(true);
    dataSet.SetFetchAll(true);
    dataSet.Options().SetUpdateBatchSize(BatchSize);
    dataSet.Open();
    TField* id = dataSet.FieldByName(u"id");
    TField* name = dataSet.FieldByName(u"name");
    const String prefix = u"b" + core::IntToStr(BatchSize) + u"_" + core::IntToStr(Round) + u"_";
    int changed = 0;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        dataSet.Edit();
        name->SetAsString(prefix + id->AsString());
        dataSet.Post();
        ++changed;
    }
    Check(changed == Rows, "dataset rows");
    const double seconds = Seconds([&] { Connection.ApplyUpdates({&dataSet}); });
    Check(!dataSet.UpdatesPending(), "applied");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    InitStorageUnits();

    TSQLiteTempDatabase file;
    auto connection = NewConnection<TSQLiteConnection>();
    connection->SetServer(file.FileName());
    connection->Connect(u"");
    connection->ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER);"
                        u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        core::IntToStr(rows) + u") INSERT INTO t SELECT i, 'n' || i, i % 100 FROM n;");

    TSQLiteDAConnection component;
    component.SetLoginPrompt(false);
    component.SetServer(file.FileName());
    component.Connect();

    std::vector<double> plain, single, batch, singleRatios, batchRatios;
    for (int round = 0; round < rounds; ++round) {
        plain.push_back(Seconds([&] { UpdateWithSQLite(connection->Handle(), rows, round); }));
        single.push_back(UpdateWithDataSet(component, rows, 1, round));
        batch.push_back(UpdateWithDataSet(component, rows, 50, round));
        singleRatios.push_back(single.back() / plain.back());
        batchRatios.push_back(batch.back() / plain.back());
    }
    const std::string check = core::ToUtf8(core::VarToStr(
        connection->SelectValue(u"SELECT count(*) FROM t WHERE name = 'b50_" + core::IntToStr(rounds - 1) + u"_' || id")));
    Check(check == std::to_string(rows), "the last batch reached the file");
    const double ratio = Median(batchRatios);
    std::printf("rows %d, rounds %d\n", rows, rounds);
    std::printf("sqlite3_exec of the UPDATE texts in one transaction: %.3f s\n", Median(plain));
    std::printf("ApplyUpdates, UpdateBatchSize 1: %.3f s (median ratio %.2f)\n", Median(single), Median(singleRatios));
    std::printf("ApplyUpdates, UpdateBatchSize 50: %.3f s\n", Median(batch));
    std::printf("median ratio at 50 %.2f (target at most 3): %s\n", ratio, Verdict(ratio, 3));
    return 0;
}
