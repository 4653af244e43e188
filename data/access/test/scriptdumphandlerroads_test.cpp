// The roads of the script and the dump that call an application's handler and go on after it: a
// handler that frees the script or the dump, its connection or its dataset stops the call there and
// nothing freed is read (the sanitizers of the host build watch that). A freed script or dump ends
// its call quietly; a freed connection or dataset is heard by the caller.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadump.h"
#include "data/access/components/dascript.h"
#include "data/access/net/access.h"
#include "data/access/testing/dascripts.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitedump.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include "core/fileio.h"
#include "core/stream.h"
#include "core/test/tempfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// What a handler frees.
enum class Freed { Owner, Connection, DataSet };

// A file with table t, and a script, a dump and a dataset on a connection of the test's own, each of
// which a handler may free.
class ScriptAndDumpHandlerRoads : public ::testing::Test {
public:  // the tables' handlers reach the fixture through a reference
    void SetUp() override
    {
        InitAccessUnits();
        files.ConnectBoth(u"CREATE TABLE t (id INT); INSERT INTO t VALUES (1), (2)");
        Fresh();
    }
    void TearDown() override
    {
        Drop();
        DoneAccessUnits();
    }
    void Drop()
    {
        dump.reset();
        script.reset();
        ds.reset();
        connection.reset();
    }
    // A new connection, script, dump and dataset, for the next case.
    void Fresh()
    {
        Drop();
        calls = 0;
        connection = std::make_unique<TSQLiteDAConnection>();
        connection->SetLoginPrompt(false);
        connection->SetServer(files.file.FileName());
        connection->Connect();
        ds = std::make_unique<TSQLiteDADataSet>();
        ds->SetConnection(connection.get());
        script = std::make_unique<TSQLiteDAScript>();
        script->SetConnection(connection.get());
        dump = std::make_unique<TSQLiteDADump>();
        dump->SetConnection(connection.get());
        dump->Options().SetGenerateHeader(false);
    }
    // The handler's body: frees What (the script or the dump for Owner) the first time it runs.
    void Free(Freed What, bool Dump)
    {
        if (++calls > 1)
            return;
        switch (What) {
        case Freed::Owner: Dump ? dump.reset() : script.reset(); break;
        case Freed::Connection: connection.reset(); break;
        case Freed::DataSet: ds.reset(); break;
        }
    }

    TSQLiteFileConnections files;
    std::unique_ptr<TSQLiteDAConnection> connection;
    std::unique_ptr<TSQLiteDADataSet> ds;
    std::unique_ptr<TSQLiteDAScript> script;
    std::unique_ptr<TSQLiteDADump> dump;
    int calls = 0;  // of the handler under test
};

// What the caller hears once a handler freed What.
void ExpectHeard(Freed What, const String& Heard, const std::string& Case)
{
    switch (What) {
    case Freed::Owner: EXPECT_EQ(Heard, u"no exception") << Case; break;
    case Freed::Connection:
        EXPECT_NE(Heard.find(u"freed its connection"), String::npos) << Case << ": " << core::ToUtf8(Heard);
        break;
    case Freed::DataSet:
        EXPECT_NE(Heard.find(u"freed its dataset"), String::npos) << Case << ": " << core::ToUtf8(Heard);
        break;
    }
}

const char* NameOf(Freed What, bool Dump)
{
    switch (What) {
    case Freed::Owner: return Dump ? "the dump" : "the script";
    case Freed::Connection: return "the connection";
    case Freed::DataSet: return "the dataset";
    }
    return "";
}

void WriteFile(const String& Name, const std::string& Bytes)
{
    core::FileStream file(Name, core::fmCreate);
    file.Write(Bytes.data(), int64_t(Bytes.size()));
}

} // namespace

// Each event of the script × a handler that frees the script, its connection or the dataset it runs
// through, through each call that runs statements: the handler runs once (the next statement never
// comes), and the caller hears what the free leaves it.
TEST_F(ScriptAndDumpHandlerRoads, AScriptHandlerThatFreesWhatTheRunGoesOnWithStopsTheRun)
{
    core::test::TempDir dir;
    struct Event {
        const char* name;
        const char* text;  // two statements, the first of which raises the event
        std::function<void(ScriptAndDumpHandlerRoads&, Freed)> set;
    };
    const Event events[] = {
        {"BeforeExecute", "INSERT INTO t VALUES (3);\nINSERT INTO t VALUES (4)",
         [](ScriptAndDumpHandlerRoads& f, Freed what) {
             f.script->BeforeExecute = [&f, what](core::Object*, String&, bool&) { f.Free(what, false); };
         }},
        {"AfterExecute", "INSERT INTO t VALUES (3);\nINSERT INTO t VALUES (4)",
         [](ScriptAndDumpHandlerRoads& f, Freed what) {
             f.script->AfterExecute = [&f, what](core::Object*, const String&) { f.Free(what, false); };
         }},
        {"OnError", "INSERT INTO nosuch VALUES (3);\nINSERT INTO nosuch VALUES (4)",
         [](ScriptAndDumpHandlerRoads& f, Freed what) {
             f.script->OnError = [&f, what](core::Object*, const core::Exception&, const String&, TErrorAction& action) {
                 action = eaContinue;
                 f.Free(what, false);
             };
         }},
    };
    struct Call {
        const char* name;
        std::function<void(ScriptAndDumpHandlerRoads&, const char* text)> run;
    };
    const String file = dir.File(u"script.sql");
    const Call runs[] = {
        {"Execute", [](ScriptAndDumpHandlerRoads& f, const char*) { f.script->Execute(); }},
        {"ExecuteNext", [](ScriptAndDumpHandlerRoads& f, const char*) { f.script->ExecuteNext(); }},
        {"ExecuteStream",
         [](ScriptAndDumpHandlerRoads& f, const char* text) {
             core::MemoryStream stream;
             stream.Write(text, int64_t(std::char_traits<char>::length(text)));
             f.script->ExecuteStream(stream);
         }},
        {"ExecuteFile",
         [&file](ScriptAndDumpHandlerRoads& f, const char* text) {
             WriteFile(file, text);
             f.script->ExecuteFile(file);
         }},
        {"a listed statement's Execute",
         [](ScriptAndDumpHandlerRoads& f, const char*) { f.script->Statements().Items(0)->Execute(); }},
        {"Execute of the listed statements",
         [](ScriptAndDumpHandlerRoads& f, const char*) {
             (void)f.script->Statements();
             f.script->Execute();
         }},
    };
    for (const bool throughDataSet : {false, true})
        for (const Event& event : events)
            for (const Freed what : {Freed::Owner, Freed::Connection, Freed::DataSet}) {
                if (what == Freed::DataSet && !throughDataSet)
                    continue;
                for (const Call& call : runs) {
                    const std::string name = std::string(event.name) + " frees " + NameOf(what, false) + ", " +
                                             call.name + (throughDataSet ? ", through a dataset" : "");
                    Fresh();
                    if (throughDataSet)
                        script->SetDataSet(ds.get());
                    script->SQL().SetText(String(core::FromUtf8(event.text)));
                    event.set(*this, what);
                    ExpectHeard(what, ErrorOf<core::Exception>([&] { call.run(*this, event.text); }), name);
                    EXPECT_EQ(calls, 1) << name;
                }
            }
}

// Each event of the dump × a handler that frees the dump or its connection, through each backup and
// restore call that raises it: the handler runs once, a backup to a stream or a file writes nothing,
// and the caller hears what the free leaves it.
TEST_F(ScriptAndDumpHandlerRoads, ADumpHandlerThatFreesWhatTheDumpGoesOnWithStopsIt)
{
    core::test::TempDir dir;
    const String file = dir.File(u"dump.sql");
    core::MemoryStream stream;
    // A restore text of two statements: the first raises OnError, or OnRestoreProgress after it.
    const std::string restoreText = "INSERT INTO nosuch VALUES (3);\nINSERT INTO nosuch VALUES (4);\n";
    struct Case {
        const char* event;
        const char* call;
        std::function<void(ScriptAndDumpHandlerRoads&, Freed)> set;
        std::function<void(ScriptAndDumpHandlerRoads&)> run;
        bool writes;  // a backup to the stream or the file, which must stay empty or absent
    };
    const auto progress = [](ScriptAndDumpHandlerRoads& f, Freed what) {
        f.dump->OnBackupProgress = [&f, what](core::Object*, const String&, int, int, int) { f.Free(what, true); };
    };
    const auto restored = [](ScriptAndDumpHandlerRoads& f, Freed what) {
        f.dump->OnRestoreProgress = [&f, what](core::Object*, int) { f.Free(what, true); };
        f.dump->OnError = [](core::Object*, const core::Exception&, const String&, TErrorAction& action) {
            action = eaContinue;
        };
    };
    const auto error = [](ScriptAndDumpHandlerRoads& f, Freed what) {
        f.dump->OnError = [&f, what](core::Object*, const core::Exception&, const String&, TErrorAction& action) {
            action = eaContinue;
            f.Free(what, true);
        };
    };
    const auto restore = [&](ScriptAndDumpHandlerRoads& f) { f.dump->SQL().SetText(core::FromUtf8(restoreText)); f.dump->Restore(); };
    const auto restoreStream = [&](ScriptAndDumpHandlerRoads& f) {
        core::MemoryStream in;
        in.Write(restoreText.data(), int64_t(restoreText.size()));
        f.dump->RestoreFromStream(in);
    };
    const auto restoreFile = [&](ScriptAndDumpHandlerRoads& f) {
        WriteFile(file, restoreText);
        f.dump->RestoreFromFile(file);
    };
    const Case cases[] = {
        {"OnBackupProgress", "Backup", progress, [](ScriptAndDumpHandlerRoads& f) { f.dump->Backup(); }, false},
        {"OnBackupProgress", "BackupQuery", progress,
         [](ScriptAndDumpHandlerRoads& f) { f.dump->BackupQuery(u"SELECT id FROM t"); }, false},
        {"OnBackupProgress", "BackupToStream", progress,
         [&stream](ScriptAndDumpHandlerRoads& f) { f.dump->BackupToStream(stream); }, true},
        {"OnBackupProgress", "BackupToFile", progress,
         [&file](ScriptAndDumpHandlerRoads& f) { f.dump->BackupToFile(file); }, true},
        {"OnRestoreProgress", "Restore", restored, restore, false},
        {"OnRestoreProgress", "RestoreFromStream", restored, restoreStream, false},
        {"OnRestoreProgress", "RestoreFromFile", restored, restoreFile, false},
        {"OnError", "Restore", error, restore, false},
        {"OnError", "RestoreFromStream", error, restoreStream, false},
        {"OnError", "RestoreFromFile", error, restoreFile, false},
    };
    for (const Case& c : cases)
        for (const Freed what : {Freed::Owner, Freed::Connection}) {
            const std::string name = std::string(c.event) + " frees " + NameOf(what, true) + ", " + c.call;
            Fresh();
            stream.SetSize(0);
            core::DeleteFile(file);
            dump->SetTableNamesText(u"t");
            c.set(*this, what);
            ExpectHeard(what, ErrorOf<core::Exception>([&] { c.run(*this); }), name);
            EXPECT_EQ(calls, 1) << name;
            if (c.writes) {
                EXPECT_EQ(stream.Size(), 0) << name;
                EXPECT_FALSE(core::FileExists(file)) << name;
            }
        }
}
