// The SQL command component against SQLite's own calls: 100,000 parameterised INSERTs of six columns
// (two integers, a double, two texts and a date text) inside one transaction, per round first through
// one prepared sqlite3 statement (sqlite3_bind_* / sqlite3_step / sqlite3_reset per row), then through
// one prepared TCustomDASQL of the SQLite test provider whose values are set through ParamByName once
// per row. Each side inserts into a fresh table. Prints the medians of the times and of the rounds'
// ratios, and the verdict on the median ratio (target: at most 2).
//
//     sqlexec_bench [rows] [rounds]
#include "data/access/net/access.h"
#include "data/access/components/dasql.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"

#include "bench/timing.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace data;
using namespace data::testing;
using namespace bench;

namespace {

const char* const kText20 = "abcdefghijklmnopqrst";
const char* const kText40 = "the quick brown fox jumps over the lazy";

void InsertWithSQLite(sqlite3* Db, int Rows)
{
    Check(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(Db, "INSERT INTO p (a, b, x, s20, s40, d) VALUES (?, ?, ?, ?, ?, ?)", -1, &statement,
                             nullptr) == SQLITE_OK,
          "prepare");
    for (int i = 0; i < Rows; ++i) {
        sqlite3_bind_int64(statement, 1, i);
        sqlite3_bind_int64(statement, 2, i * 7 % 1000);
        sqlite3_bind_double(statement, 3, i / 3.0);
        sqlite3_bind_text(statement, 4, kText20, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 5, kText40, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 6, "2000-01-01", -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(statement) == SQLITE_DONE, "step");
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
}

void InsertWithCommand(TSQLiteDAConnection& Connection, int Rows)
{
    const String text20 = core::FromUtf8(kText20);
    const String text40 = core::FromUtf8(kText40);
    TCustomDASQL command;
    command.SetConnection(&Connection);
    command.SQL().SetText(u"INSERT INTO c (a, b, x, s20, s40, d) VALUES (:a, :b, :x, :s20, :s40, :d)");
    Connection.StartTransaction();
    command.Prepare();
    for (int i = 0; i < Rows; ++i) {
        command.ParamByName(u"a")->SetAsLargeInt(i);
        command.ParamByName(u"b")->SetAsLargeInt(i * 7 % 1000);
        command.ParamByName(u"x")->SetAsFloat(i / 3.0);
        command.ParamByName(u"s20")->SetAsString(text20);
        command.ParamByName(u"s40")->SetAsString(text40);
        command.ParamByName(u"d")->SetAsString(u"2000-01-01");
        command.Execute();
    }
    command.UnPrepare();
    Connection.Commit();
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    InitAccessUnits();
    std::vector<double> plain, command, ratios;
    {
        TSQLiteTempDatabase file;
        TSQLiteDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetServer(file.FileName());
        connection.Connect();
        auto* sqlite = dynamic_cast<TSQLiteConnection*>(connection.GetIConnection());
        const String columns = u" (a INTEGER, b INTEGER, x REAL, s20 VARCHAR(20), s40 VARCHAR(40), d VARCHAR(10))";
        for (int round = 0; round < rounds; ++round) {
            sqlite->ExecSQL(u"DROP TABLE IF EXISTS p; DROP TABLE IF EXISTS c; CREATE TABLE p" + columns +
                            u"; CREATE TABLE c" + columns);
            plain.push_back(Seconds([&] { InsertWithSQLite(sqlite->Handle(), rows); }));
            command.push_back(Seconds([&] { InsertWithCommand(connection, rows); }));
            Check(sqlite->SelectValue(u"SELECT count(*) FROM c").AsInt64() == rows, "rows of the command");
            Check(sqlite->SelectValue(u"SELECT count(*) FROM (SELECT * FROM p EXCEPT SELECT * FROM c)").AsInt64() == 0,
                  "same rows");
            ratios.push_back(command.back() / plain.back());
        }
    }
    DoneAccessUnits();
    const double ratio = Median(ratios);
    std::printf("rows %d, rounds %d\n", rows, rounds);
    std::printf("sqlite3 bind/step/reset of one statement: %.3f s\n", Median(plain));
    std::printf("prepared TCustomDASQL, ParamByName per value: %.3f s\n", Median(command));
    std::printf("median ratio %.2f (target at most 2): %s\n", ratio, Verdict(ratio, 2.0));
    return 0;
}
