// A setter of an open SQL dataset that closes and unprepares it for a new statement, while a close
// handler opens the dataset again each time: the setter is refused, the old value and the old
// statement's rows kept, and the monitor sees each unprepare it was told of end.
#include "data/access/components/accessutils.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/sqllines.h"
#include "data/access/net/access.h"
#include "data/access/provider/crcursor.h"
#include "data/access/test/cachedupdates_sqlitefates.h"
#include "data/access/test/loopback.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using monitortest::Decode;
using monitortest::Decoded;
using monitortest::LoopbackListener;

namespace {

// A cursor of another provider.
struct ForeignCursor : TCRCursor {
    bool CanFetch() override { return false; }
};

class SetterCloseHandlerReopens : public ::testing::Test, protected TSQLiteFileConnections {
protected:
    void SetUp() override
    {
        // The process's client of the monitoring tool.
        InitAccessUnits();
        ConnectBoth(u"CREATE TABLE t0 (id INT NOT NULL, name TEXT); INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
        ds.SetConnection(&connection);
        monitor.SetActive(false);
        monitor.DBMonitorOptions().SetHost(u"127.0.0.1");
        monitor.DBMonitorOptions().SetPort(tool.Port());
        // Its first start, as it was made, tried the default port.
        monitor.DBMonitorOptions().SetReconnectTimeout(0);
        monitor.SetOptions(MonitorOption(moDBMonitor));
        monitor.SetActive(true);
    }

    void TearDown() override
    {
        monitor.SetActive(false);
        DoneAccessUnits();
    }

    // Sends Marker through the monitor and waits for the tool to have it: every message up to it, in
    // the order sent. On a busy machine the monitor's connect may time out while the tool accepts it,
    // and a marker sent meanwhile is dropped: the marker is sent again, and the messages are read
    // from every connection the tool accepted, in the order it accepted them.
    std::vector<Decoded> ToolHas(const std::string& Marker)
    {
        const auto has = [&](const std::vector<std::string>& Connections) {
            return std::any_of(Connections.begin(), Connections.end(),
                               [&](const std::string& Bytes) { return Bytes.find(Marker) != std::string::npos; });
        };
        bool arrived = false;
        for (int attempt = 0; attempt < 5 && !arrived; ++attempt) {
            TTestSQLMonitor::Class().CustomMessage(&ds, core::FromUtf8(Marker));
            arrived = tool.WaitFor(has);
        }
        EXPECT_TRUE(arrived) << Marker;
        std::vector<Decoded> all;
        if (arrived)
            for (const std::string& bytes : tool.Connections()) {
                std::vector<Decoded> decoded = Decode(bytes);
                all.insert(all.end(), decoded.begin(), decoded.end());
            }
        return all;
    }

    LoopbackListener tool;
    TTestSQLMonitor monitor;
    TSQLiteDADataSet ds;
};

// Start (type 4) and end (type 5) messages carry the event's type second and its id fourth; 9 is
// an unprepare.
enum { kStart = 4, kEnd = 5, kTypeField = 1, kIdField = 3 };
const char* const kUnprepare = "9";

TEST_F(SetterCloseHandlerReopens, TheSetterIsRefusedKeepingItsOldValueAndRows)
{
    ForeignCursor cursor;
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<String()> value;  // what the setter changes, as text
        const char16_t* plain = u"no exception";  // its answer with no handler
    };
    const Case cases[] = {
        {"FilterSQL", [&] { ds.SetFilterSQL(u"id = 1"); }, [&] { return ds.FilterSQL(); }},
        {"SQL", [&] { ds.SQL().SetText(u"SELECT id, name FROM t0 WHERE id = 2"); }, [&] { return ds.SQL().Text(); }},
        {"SQL, a line added", [&] { ds.SQL().Add(u"WHERE id = 2"); }, [&] { return ds.SQL().Text(); }},
        {"the order", [&] { ds.SetOrderBy(u"id DESC"); }, [&] { return ds.SQL().Text(); }},
        // The SQLite command takes no cursor: without the handler the setter meets that refusal.
        {"the cursor", [&] { TDBAccessUtils::SetCursor(&ds, &cursor); },
         [&] { return String(ds.GetCursor() ? u"a cursor" : u"none"); }, u"Operation is not supported by the database"},
        {"another connection", [&] { ds.SetConnection(&other); },
         [&] { return String(ds.Connection() == &connection ? u"its own" : u"another"); }},
        {"no connection", [&] { ds.SetConnection(nullptr); },
         [&] { return String(ds.Connection() == &connection ? u"its own" : u"another"); }},
        {"its command's connection", [&] { ds.Command()->SetConnection(&other); },
         [&] { return String(ds.Command()->UsedConnection() == &connection ? u"its own" : u"another"); }},
        {"AutoPrepare", [&] { ds.Options().SetAutoPrepare(!ds.Options().AutoPrepare()); },
         [&] { return String(ds.Options().AutoPrepare() ? u"on" : u"off"); }},
    };
    for (const bool prepared : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (prepared ? ", prepared" : ""));
            ds.SQL().SetText(u"SELECT id, name FROM t0");
            if (prepared)
                ds.Prepare();
            ds.Open();
            const String value = c.value();
            const std::string name = std::string(c.name) + (prepared ? " prepared" : "");
            const size_t before = ToolHas("before " + name).size();
            int reopens = 0;
            ds.AfterClose = [&](TDataSet& d) {
                ++reopens;
                d.Open();
            };
            const String heard = ErrorOf<core::Exception>(c.set);
            ds.AfterClose = nullptr;
            EXPECT_EQ(heard, u"Cannot perform this operation on an open dataset");
            EXPECT_GE(reopens, 1);
            EXPECT_EQ(c.value(), value);
            ASSERT_TRUE(ds.Active());
            EXPECT_EQ(ShownBy(ds), u"1:a1,2:a2");

            // Each unprepare the monitor was told of ended.
            const std::vector<Decoded> all = ToolHas("after " + name);
            std::map<std::string, int> running;
            int told = 0;
            for (size_t i = before; i < all.size(); ++i) {
                const Decoded& m = all[i];
                if (m.fields.size() <= kIdField || m.fields[kTypeField] != kUnprepare)
                    continue;
                if (m.type == kStart) {
                    ++told;
                    ++running[m.fields[kIdField]];
                } else if (m.type == kEnd) {
                    --running[m.fields[kIdField]];
                }
            }
            if (prepared) {
                EXPECT_GE(told, 1) << "the prepared statement's unprepare is told";
            }
            for (const auto& [id, count] : running)
                EXPECT_EQ(count, 0) << "unprepare " << id << ": starts and ends do not pair";

            // Without the handler the setter takes effect on what the refusal left.
            EXPECT_EQ(ErrorOf<core::Exception>(c.set), c.plain);
            if (c.plain == String(u"no exception")) {
                EXPECT_NE(c.value(), value);
            }
            ds.Close();
            ds.UnPrepare();
            ds.SetFilterSQL(u"");
            ds.Command()->SetConnection(nullptr);
            ds.SetConnection(&connection);
            ds.Options().SetAutoPrepare(false);
        }
}

// The text refused is put back as it was, its own line breaks included, whether set as a text or
// taken from other lines.
TEST_F(SetterCloseHandlerReopens, TheRefusedTextPutsBackTheOldTextWithItsOwnBreaks)
{
    const String old = u"SELECT id, name\nFROM t0\n";
    SQLLines others;
    others.SetText(u"SELECT id, name\rFROM t0 WHERE id = 2");
    const std::pair<const char*, std::function<void()>> setters[] = {
        {"SetText", [&] { ds.SQL().SetText(u"SELECT id, name FROM t0 WHERE id = 2"); }},
        {"SetSQL", [&] { ds.SetSQL(others); }},
        {"Assign", [&] { ds.SQL().Assign(others); }},
    };
    for (const auto& [name, set] : setters) {
        SCOPED_TRACE(name);
        ds.SQL().SetText(old);
        ds.Open();
        ds.AfterClose = [](TDataSet& d) { d.Open(); };
        EXPECT_EQ(ErrorOf<core::Exception>(set), u"Cannot perform this operation on an open dataset");
        ds.AfterClose = nullptr;
        EXPECT_EQ(ds.SQL().Text(), old);
        EXPECT_EQ(ShownBy(ds), u"1:a1,2:a2");
        ds.Close();
    }
}

// The connection's own end is no setter of the dataset: a close handler that opens the dataset again
// does not stop it, and the connection's other datasets are closed as it goes.
TEST_F(SetterCloseHandlerReopens, TheConnectionsEndIsNotRefused)
{
    TSQLiteDADataSet second;
    second.SetConnection(&connection);
    for (TSQLiteDADataSet* d : {&ds, &second}) {
        d->SQL().SetText(u"SELECT id, name FROM t0");
        d->Open();
    }
    int reopens = 0;
    ds.AfterClose = [&](TDataSet& d) {
        if (reopens++ == 0)
            d.Open();
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.Disconnect(); }), u"no exception");
    ds.AfterClose = nullptr;
    EXPECT_GE(reopens, 1);
    EXPECT_FALSE(second.Active());
    ds.Close();
    second.SetConnection(nullptr);
}

} // namespace
