// The SQL generator against SQLite's parser of the same texts: INSERT, UPDATE and DELETE of one record
// of a 10-column table, generated into a parameter collection, per round first N times each through
// the generator of an open dataset, then N times each through sqlite3_prepare_v2 + sqlite3_finalize of
// the texts generated. Prints the medians of the times per statement and of the rounds' ratios, and
// the verdict on each median ratio (target: at most 1).
//
//     sqlgen_bench [statements] [rounds]
#include "data/access/net/access.h"
#include "data/access/test/sqlitedataset.h"

#include "bench/timing.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace data;
using namespace data::testing;
using namespace bench;

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const TStatementType types[] = {stInsert, stUpdate, stDelete};
    const char* const names[] = {"INSERT", "UPDATE", "DELETE"};
    std::vector<double> generated[3], prepared[3], ratios[3];
    InitAccessUnits();
    {
        TSQLiteTempDatabase file;
        TSQLiteDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetServer(file.FileName());
        connection.Connect();
        auto* sqlite = dynamic_cast<TSQLiteConnection*>(connection.GetIConnection());
        sqlite->ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, c1 INT, c2 INT, c3 REAL, c4 VARCHAR(20), "
                        u"c5 VARCHAR(20), c6 VARCHAR(40), c7 INT, c8 VARCHAR(10), c9 REAL);"
                        u"INSERT INTO t VALUES (1, 1, 2, 3.5, 'a', 'b', 'c', 7, 'd', 9.5)");
        TSQLiteTestDataSet dataSet(connection);
        dataSet.Settings.SQL = u"SELECT id, c1, c2, c3, c4, c5, c6, c7, c8, c9 FROM t";
        dataSet.Open();
        TDASQLGenerator& generator = *dataSet.Service().SQLGenerator();
        TDAParams params;
        std::string texts[3];
        for (int k = 0; k < 3; ++k) {
            texts[k] = core::ToUtf8(generator.GenerateSQL(types[k], false, &params));
            // The row id is a data field: the INSERT and UPDATE carry it too.
            Check(params.Count() == (k == 2 ? 1 : k == 0 ? 10 : 11), "parameters");
        }
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                generated[k].push_back(Seconds([&] {
                    for (int i = 0; i < count; ++i)
                        generator.GenerateSQL(types[k], false, &params);
                }) / count);
                prepared[k].push_back(Seconds([&] {
                    for (int i = 0; i < count; ++i) {
                        sqlite3_stmt* statement = nullptr;
                        Check(sqlite3_prepare_v2(sqlite->Handle(), texts[k].c_str(), -1, &statement, nullptr) ==
                                  SQLITE_OK,
                              "prepare");
                        sqlite3_finalize(statement);
                    }
                }) / count);
                ratios[k].push_back(generated[k].back() / prepared[k].back());
            }
        }
    }
    DoneAccessUnits();
    std::printf("statements %d, rounds %d\n", count, rounds);
    for (int k = 0; k < 3; ++k) {
        const double ratio = Median(ratios[k]);
        std::printf("%s: generated %.3f us, prepared %.3f us, median ratio %.2f (target at most 1): %s\n", names[k],
                    Median(generated[k]) * 1e6, Median(prepared[k]) * 1e6, ratio, Verdict(ratio, 1.0));
    }
    return 0;
}
