// Dumps against SQLite's own tools, over one database file of a table of 100,000 rows of six columns
// (integer key, two texts, a real, an integer and a date-time). BackupToFile is timed against the
// sqlite3 program's ".dump" of the same file (target: at most 3x); RestoreFromFile of that dump into
// an emptied table in one transaction is timed against sqlite3_exec of the same text between BEGIN and
// COMMIT (target: at most 2.5x). A second figure shows why the restore goes inside a transaction:
// RestoreFromFile with the connection's auto-commit, which commits every row, over a dump of the first
// 200 rows, as time a row against the restore in one transaction. Prints the medians and the verdicts.
//
//     dump_bench [rows] [rounds]
#include "data/access/net/access.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedump.h"

#include "bench/timing.h"
#include "core/fileio.h"
#include "core/stream.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using namespace bench;

namespace {

std::string ReadAll(const std::string& Name)
{
    std::ifstream in(Name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    InitAccessUnits();
    {
        TSQLiteTempDatabase file;
        auto connection = NewConnection<TSQLiteConnection>();
        connection->SetServer(file.FileName());
        connection->Connect(u"");
        connection->ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), note VARCHAR(60), x REAL, "
                            u"qty INTEGER, at DATETIME);"
                            u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            core::IntToStr(rows) +
                            u") INSERT INTO t SELECT i, 'n' || i, 'it''s row ' || i, i / 7.0, i % 100, "
                            u"'2026-12-12 10:20:30' FROM n;");
        const std::string dbName = core::ToUtf8(file.FileName());
        const std::string ourDump = dbName + ".dump.sql", cliDump = dbName + ".cli.sql";

        TSQLiteDAConnection component;
        component.SetLoginPrompt(false);
        component.SetServer(file.FileName());
        TSQLiteDADump dump;
        dump.SetConnection(&component);
        dump.SetTableNamesText(u"t");

        const std::string cli = "sqlite3 '" + dbName + "' .dump > '" + cliDump + "'";
        std::vector<double> cliBackup, backup, execRestore, restore, backupRatios, restoreRatios;
        for (int round = 0; round < rounds; ++round) {
            cliBackup.push_back(Seconds([&] { Check(std::system(cli.c_str()) == 0, "sqlite3 .dump"); }));
            backup.push_back(Seconds([&] { dump.BackupToFile(core::FromUtf8(ourDump)); }));
            backupRatios.push_back(backup.back() / cliBackup.back());

            const std::string text = ReadAll(ourDump);
            connection->ExecSQL(u"DELETE FROM t");
            execRestore.push_back(Seconds([&] {
                Check(sqlite3_exec(connection->Handle(), ("BEGIN;" + text + "COMMIT;").c_str(), nullptr, nullptr,
                                   nullptr) == SQLITE_OK,
                      "sqlite3_exec of the dump");
            }));
            connection->ExecSQL(u"DELETE FROM t");
            restore.push_back(Seconds([&] {
                component.StartTransaction();
                dump.RestoreFromFile(core::FromUtf8(ourDump));
                component.Commit();
            }));
            restoreRatios.push_back(restore.back() / execRestore.back());
            Check(core::VarToStr(connection->SelectValue(u"SELECT count(*) FROM t")) == core::IntToStr(rows),
                  "every row restored");
        }

        // Each commit of a file database waits for a synchronous write: a few thousand rows show it.
        const int autoRows = std::min(rows, 200);
        const std::string smallDump = dbName + ".small.sql";
        dump.BackupToFile(core::FromUtf8(smallDump), u"SELECT * FROM t WHERE id <= " + core::IntToStr(autoRows));
        std::vector<double> autoRestore;
        for (int round = 0; round < rounds; ++round) {
            connection->ExecSQL(u"DELETE FROM t");
            autoRestore.push_back(Seconds([&] { dump.RestoreFromFile(core::FromUtf8(smallDump)); }));
            Check(core::VarToStr(connection->SelectValue(u"SELECT count(*) FROM t")) == core::IntToStr(autoRows),
                  "every row of the small dump restored");
        }
        std::remove(smallDump.c_str());
        component.Disconnect();
        std::remove(ourDump.c_str());
        std::remove(cliDump.c_str());
        const double backupRatio = Median(backupRatios), restoreRatio = Median(restoreRatios);
        std::printf("rows %d, rounds %d\n", rows, rounds);
        std::printf("sqlite3 .dump: %.3f s; BackupToFile: %.3f s\n", Median(cliBackup), Median(backup));
        std::printf("backup ratio %.2f (target at most 3): %s\n", backupRatio, Verdict(backupRatio, 3));
        std::printf("sqlite3_exec restore: %.3f s; RestoreFromFile: %.3f s\n", Median(execRestore), Median(restore));
        std::printf("restore ratio %.2f (target at most 2.5): %s\n", restoreRatio, Verdict(restoreRatio, 2.5));
        const double autoPerRow = Median(autoRestore) / autoRows, transactionPerRow = Median(restore) / rows;
        std::printf("RestoreFromFile with auto-commit: %d rows in %.3f s, %.1f us a row against %.1f inside one "
                    "transaction (%.0f times as long)\n",
                    autoRows, Median(autoRestore), autoPerRow * 1e6, transactionPerRow * 1e6,
                    autoPerRow / transactionPerRow);
    }
    DoneAccessUnits();
    return 0;
}
