// The SQL monitor: the base class without a monitor, activation and streaming, the OnSQL texts of
// every action, parameter texts, trace flags, names and suffixes, the debug display rule and the
// events that reach a monitor tool over TCP.
#include "data/access/components/sqlmonitor.h"

// Before the test helpers that bring the system headers, whose macros rename SetProp and GetProp.
#include "data/access/provider/crcursor.h"
#include "data/access/components/datransaction.h"
#include "data/access/testing/daconnections.h"

#include "core/datetime.h"
#include "data/access/net/access.h"
#include "data/access/test/eventually.h"
#include "data/access/test/loopback.h"
#include "data/access/testing/refpool.h"
#include "data/access/testing/testmonitor.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <memory>
#include <vector>

using namespace data;
using data::testing::TTestSQLMonitor;
using accesstest::Eventually;
using monitortest::Decode;
using monitortest::Decoded;
using monitortest::LoopbackListener;
using core::String;

namespace {

// Sets every bit from 0 up to tfPool, so a flag numbered above tfPool would be left out. The tests
// need more than DefaultTraceFlags, which holds neither tfObjDestroy nor tfPool, or the destroy
// and pool reports would stay silent.
constexpr TDATraceFlags kAllFlags = (1u << (tfPool + 1)) - 1;
constexpr TMonitorOptions kHandled = MonitorOption(moHandled);

// Serves just as a non-null object for an ftCursor parameter, whose text must then read <CURSOR>
// and not <NULL>; nothing is fetched from it.
class TestCursor : public TCRCursor {
public:
    bool CanFetch() override { return false; }
};

// A connection with no inner connection: GetIConnection gives null, so the expected scott@db1 can
// come just from GetUsername and GetServer. Its class name turns up in the events as the type name
// of the object or of its parent.
class FakeConnection : public core::Component, public IDAConnection {
public:
    explicit FakeConnection(const char16_t* name = u"Conn1") { SetName(name); }
    String ClassName() const override { return u"TFakeConnection"; }
    void Disconnect() override {}
    bool DisconnectFirst() override { return true; }
    TCRConnection* GetIConnection() const override { return nullptr; }
    String GetUsername() const override { return u"scott"; }
    String GetServer() const override { return u"db1"; }
};

// A monitored statement whose answers a test can change between reports. Its connection is what
// the monitor names second in the suffix and sends as the parent object.
class FakeCommand : public core::Component, public IDAMonitoredSQL {
public:
    FakeCommand(const char16_t* name, core::Component* connection) : m_connection(connection) { SetName(name); }
    String ClassName() const override { return u"TFakeCommand"; }
    bool IsDataSet() const override { return dataset; }
    core::Component* GetMonitoredConnection() const override { return m_connection; }
    bool Debug() const override { return debug; }
    int32_t GetRowsAffected() const override { return rows; }

    // Written straight by the tests: dataset turns the object type from 3 into 4, debug feeds the
    // display rule, and rows is sent as the last field of the execute end event. The fixture is
    // built anew for each test, so a change does not reach the next one.
    bool dataset = false;
    bool debug = false;
    int32_t rows = 0;

private:
    // Not owned, and null for a command without a connection. The connection has to outlive the
    // command.
    core::Component* m_connection;
};

// One OnSQL call. The sender is compared by address, so an expected record must name the very
// object that was passed to the report.
struct Seen {
    core::Object* sender;
    String text;
    TDATraceFlag flag;
    bool operator==(const Seen&) const = default;
};

// Found by GoogleTest through the namespace of Seen when a comparison fails. The sender is not
// printed, so two records that look alike in a failure message differ in their sender.
void PrintTo(const Seen& seen, std::ostream* out) { *out << core::ToUtf8(seen.text) << " / " << int(seen.flag); }

// A fresh process client and unset hooks for every test.
class SQLMonitor : public ::testing::Test {
protected:
    void SetUp() override { InitAccessUnits(); }
    // Runs after the test body has returned, so monitors held by its locals are already gone, but
    // before the fixture's own members are destroyed.
    void TearDown() override { DoneAccessUnits(); }

    // A monitor read from a stream with these settings, active once loaded.
    std::unique_ptr<TTestSQLMonitor> Loaded(TMonitorOptions options, TDATraceFlags flags = kAllFlags,
                                            uint16_t port = 0)
    {
        // An owner in the reading state keeps the constructor from activating the monitor, which
        // is what lets the settings below be made first. The owner itself lasts just until this
        // function returns.
        core::Component reader;
        reader.SetReading(true);
        auto monitor = std::make_unique<TTestSQLMonitor>(&reader);
        // Takes the monitor away from its short-lived owner, leaving the unique_ptr as the one
        // owner. Without this the reader would destroy the monitor on return and the caller would
        // hold a dangling pointer.
        reader.RemoveComponent(monitor.get());
        EXPECT_FALSE(monitor->Active());
        // From here to Loaded the monitor counts as being loaded. The options, flags, host and
        // port must all be set before Loaded, since that call activates it with whatever it has by
        // then.
        monitor->BeginLoad();
        monitor->SetOptions(options);
        monitor->SetTraceFlags(flags);
        monitor->DBMonitorOptions().SetHost(u"127.0.0.1");
        monitor->DBMonitorOptions().SetPort(port);
        monitor->Loaded();
        EXPECT_TRUE(monitor->Active());
        // Set after activation, so seen holds what is reported from here on. The handler keeps a
        // pointer to the fixture, and the callers hold the monitor in a local that goes before it.
        monitor->OnSQL = [this](core::Object* sender, const String& text, TDATraceFlag flag) {
            seen.push_back({sender, text, flag});
        };
        return monitor;
    }

    // Reports made through this class object reach whichever monitor is active at that moment,
    // which is why the tests rarely pass their monitor anywhere and why it must stay in scope
    // while they report.
    const TCustomDASQLMonitorClass& cls = TTestSQLMonitor::Class();
    std::vector<Seen> seen;
    FakeConnection conn;
    // Takes the address of conn, so conn has to stay declared above it: members are built in order
    // of declaration and destroyed in reverse.
    FakeCommand cmd{u"Cmd1", &conn};
};

// The suffix of an object shown without a connection. The blanks at both ends are part of the
// text, and an object without a name gives " [$address] ".
String Suffix(core::Object* obj, const char16_t* name) { return u" [" + String(name) + u"$" + ObjectAddressText(obj) + u"] "; }

TEST_F(SQLMonitor, TheBaseClassHasNoMonitorAndOnlyShowsStatementsBeforeTheAction)
{
    // The base class has its own class object, with no monitor behind it; its statement reports
    // can still reach ShowDebugProc.
    const TCustomDASQLMonitorClass& base = TCustomDASQLMonitor::Class();
    EXPECT_FALSE(base.HasMonitor());
    EXPECT_EQ(base.GetCaption(), u"DataAccess");
    uint32_t id = 0;
    base.SQLExecute(&cmd, u"select 1", nullptr, u"", id, true);  // hook unset: nothing

    std::vector<String> shown;
    // The hook refers to locals of this test, so it must not be called once the body has returned.
    ShowDebugProc = [&](core::Object* obj, const String& sql, const String& caption, TDAParams*) {
        EXPECT_EQ(obj, &cmd);
        shown.push_back(caption + u": " + sql);
    };
    // Nine reports follow and four are shown. An empty caption becomes "Execute" while "Run" is
    // used as given; the calls with false as last argument, the connect, the message and the error
    // show nothing.
    base.SQLExecute(&cmd, u"select 1", nullptr, u"", id, true);
    base.SQLExecute(&cmd, u"select 2", nullptr, u"Run", id, true);
    base.SQLExecute(&cmd, u"select 3", nullptr, u"", id, false);
    base.SQLPrepare(&cmd, u"select 4", nullptr, id, true);
    base.SQLUnprepare(&cmd, u"select 5", nullptr, id, true);
    base.SQLUnprepare(&cmd, u"select 6", nullptr, id, false);
    base.DBConnect(&conn, id, true);
    base.CustomMessage(&conn, u"hello");
    base.DBError(EDAError(1, u"boom"));
    EXPECT_EQ(shown, (std::vector<String>{u"Execute: select 1", u"Run: select 2", u"Prepare: select 4",
                                          u"Unprepare: select 5"}));
    // No event was recorded, so the id passed by reference through all these calls keeps its
    // starting value.
    EXPECT_EQ(id, 0u);
}

TEST_F(SQLMonitor, ActivationFollowsCreationStreamingAndFirstUse)
{
    {
        // Without an owner that is reading, the constructor activates the monitor at once, with
        // the default options and flags.
        TTestSQLMonitor monitor;
        EXPECT_TRUE(monitor.Active());
        EXPECT_EQ(monitor.Options(), DefaultMonitorOptions);
        EXPECT_EQ(monitor.TraceFlags(), DefaultTraceFlags);
        EXPECT_EQ(DefaultTraceFlags, TraceFlag(tfQPrepare) | TraceFlag(tfQExecute) | TraceFlag(tfError) |
                                         TraceFlag(tfConnect) | TraceFlag(tfTransact) | TraceFlag(tfMisc) |
                                         TraceFlag(tfParams));
        EXPECT_EQ(cls.GetMonitor(), &monitor);
        monitor.SetActive(false);
        EXPECT_FALSE(cls.HasMonitor());
        monitor.SetActive(true);
        EXPECT_EQ(cls.GetMonitor(), &monitor);
    }
    // The monitor was active when its scope ended, so its destruction has to take it off the
    // class.
    EXPECT_FALSE(cls.HasMonitor());

    // Read from a stream and never told Loaded: the first report activates it.
    core::Component reader;
    reader.SetReading(true);
    // Owned by reader, which destroys it at the end of the test; a delete here would free it
    // twice.
    auto* monitor = new TTestSQLMonitor(&reader);
    EXPECT_FALSE(monitor->Active());
    EXPECT_FALSE(cls.HasMonitor());
    // With no options the text carries no object suffix, so it can be compared with the bare
    // message.
    monitor->SetOptions(0);
    std::vector<String> texts;
    monitor->OnSQL = [&](core::Object*, const String& text, TDATraceFlag) { texts.push_back(text); };
    // Called on the monitor itself, because the class does not know it yet and could not pass a
    // report on to it.
    monitor->InternalCustomMessage(&conn, u"first");
    EXPECT_TRUE(monitor->Active());
    EXPECT_EQ(cls.GetMonitor(), monitor);
    EXPECT_EQ(texts, std::vector<String>{u"first"});

    // Deactivated while being loaded: the value waits for Loaded.
    monitor->BeginLoad();
    // Between BeginLoad and Loaded the new value is kept aside: Active still answers true here and
    // turns false when Loaded applies it.
    monitor->SetActive(false);
    EXPECT_TRUE(monitor->Active());
    monitor->Loaded();
    EXPECT_FALSE(monitor->Active());
    uint32_t id = 0;
    // Tries both ways in, through the class and directly. An explicit deactivation holds, unlike
    // the inactive state after reading above, which the first direct report ended.
    cls.CustomMessage(&conn, u"unheard");
    monitor->InternalCustomMessage(&conn, u"unheard either");
    EXPECT_EQ(texts, std::vector<String>{u"first"});
    EXPECT_EQ(id, 0u);
}

// An object activated by its constructor registers through its own class's operation, at its first
// report, once; the end of the registration goes through its own class's operation when it goes.
TEST_F(SQLMonitor, ADescendantsRegistrationIsItsOwn)
{
    std::vector<bool> calls;
    {
        TTestSQLMonitor monitor;
        // The handler is attached after the constructor has activated the monitor and still sees
        // the registration, because that waits for the first report. The empty list checked next
        // shows that attaching it registers nothing either.
        monitor.OnRegistration = [&](bool registering) { calls.push_back(registering); };
        EXPECT_EQ(calls, std::vector<bool>{});
        uint32_t id = 0;
        // Two reports, one registration: the list holds a single true after both.
        cls.DBConnect(&conn, id, true);
        cls.DBConnect(&conn, id, false);
        EXPECT_EQ(calls, std::vector<bool>{true});
    }
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));

    // Deactivated before any report: nothing is left to register.
    calls.clear();
    TTestSQLMonitor monitor;
    monitor.OnRegistration = [&](bool registering) { calls.push_back(registering); };
    // The end of the registration is announced although no start ever was, so the list holds one
    // false. The report after it must not add a true.
    monitor.SetActive(false);
    monitor.InternalCustomMessage(&conn, u"unheard");
    EXPECT_EQ(calls, std::vector<bool>{false});
}

TEST_F(SQLMonitor, DBMonitorOptionsDefaultAndCopy)
{
    TDBMonitorOptions options;
    EXPECT_EQ(options.Host(), u"");
    EXPECT_EQ(options.Port(), 1000);
    EXPECT_EQ(options.ReconnectTimeout(), 5000);
    EXPECT_EQ(options.SendTimeout(), 1000);
    options.SetHost(u"tool");
    options.SetPort(7);
    options.SetReconnectTimeout(8);
    options.SetSendTimeout(9);
    // The four values set above all differ from the defaults and from one another, so a field that
    // was missed or swapped in the copy would show.
    TDBMonitorOptions copy;
    copy.Assign(options);
    EXPECT_EQ(copy.Host(), u"tool");
    EXPECT_EQ(copy.Port(), 7);
    EXPECT_EQ(copy.ReconnectTimeout(), 8);
    EXPECT_EQ(copy.SendTimeout(), 9);
    // Another destination is left as it is.
    core::Component other;
    EXPECT_NO_THROW(other.Assign(options));
    // Loaded without moDBMonitor, so giving it the host name "tool" is just a change of settings
    // here.
    auto monitor = Loaded(0);
    monitor->SetDBMonitorOptions(options);
    EXPECT_EQ(monitor->DBMonitorOptions().Port(), 7);
}

TEST_F(SQLMonitor, EveryActionGivesItsOnSQLText)
{
    TDAParams params;
    // The parameter p has a value and n is left null, so one text covers both forms. The
    // parameters are separated by a blank and CR LF, and the OnSQL text drops that ending after
    // the last one, as it drops trailing blanks and line ends of the SQL.
    params.CreateParam(ftString, u"p", ptInput)->SetAsString(u"abc");
    params.CreateParam(ftInteger, u"n", ptInput);
    const String paramText = u":p(String[3],IN)='abc' \r\n:n(Integer,IN)=<NULL>";
    data::testing::TRefConnectionPool pool(nullptr, TCRConnectionParameters(), nullptr, core::SystemClock::Instance());
    // An empty name makes the destroy report fall back on the class name with the address.
    FakeCommand unnamed(u"", &conn);

    using Run = std::function<void(uint32_t& id, bool before)>;
    // The expected list covers the before and the after call together, so it holds one record for
    // an action that reports once over the pair and two for the savepoint actions.
    struct Case {
        const char* what;
        bool handled;
        Run run;
        std::vector<Seen> expected;
    };
    const String connSuffix = Suffix(&conn, u"Conn1");
    // A command's suffix names the command first and then its connection, inside one pair of
    // brackets.
    const String cmdSuffix = u" [Cmd1$" + ObjectAddressText(&cmd) + u"; Conn1$" + ObjectAddressText(&conn) + u"] ";
    // The user and server appear for a connection as sender; a commit on a command leaves that
    // place empty, and so do the retaining forms even on a connection. As the suffix starts with a
    // blank of its own, such a handled text has two blanks after the colon.
    const std::vector<Case> cases = {
        {"prepare", false, [&](uint32_t& id, bool b) { cls.SQLPrepare(&cmd, u"select 1  ", nullptr, id, b); },
         {{&cmd, u"Prepare: select 1", tfQPrepare}}},
        {"prepare with parameters, handled", true,
         [&](uint32_t& id, bool b) { cls.SQLPrepare(&cmd, u"select 1", &params, id, b); },
         {{&cmd, u"Prepare: select 1\r\n" + paramText, tfQPrepare}}},
        {"unprepare", true, [&](uint32_t& id, bool b) { cls.SQLUnprepare(&cmd, u"select 1\r\n", nullptr, id, b); },
         {{&cmd, u"Unprepare: select 1", tfQPrepare}}},
        {"execute with caption and parameters", true,
         [&](uint32_t& id, bool b) { cls.SQLExecute(&cmd, u"update t", &params, u"Run", id, b); },
         {{&cmd, u"update t\r\n" + paramText, tfQExecute}}},
        {"connect", false, [&](uint32_t& id, bool b) { cls.DBConnect(&conn, id, b); },
         {{&conn, u"Connect: scott@db1", tfConnect}}},
        {"connect, handled", true, [&](uint32_t& id, bool b) { cls.DBConnect(&conn, id, b); },
         {{&conn, u"Connect: scott@db1" + connSuffix, tfConnect}}},
        {"disconnect", false, [&](uint32_t& id, bool b) { cls.DBDisconnect(&conn, id, b); },
         {{&conn, u"Disconnect: scott@db1", tfConnect}}},
        {"start on a connection", false, [&](uint32_t& id, bool b) { cls.TRStart(&conn, id, b); },
         {{&conn, u"Start: scott@db1", tfTransact}}},
        {"commit on another object, handled", true, [&](uint32_t& id, bool b) { cls.TRCommit(&cmd, id, b); },
         {{&cmd, u"Commit: " + cmdSuffix, tfTransact}}},
        {"rollback", false, [&](uint32_t& id, bool b) { cls.TRRollback(&conn, id, b); },
         {{&conn, u"Rollback: scott@db1", tfTransact}}},
        {"commit retaining", false, [&](uint32_t& id, bool b) { cls.TRCommitRetaining(&conn, id, b); },
         {{&conn, u"CommitRetaining: ", tfTransact}}},
        {"rollback retaining, handled", true, [&](uint32_t& id, bool b) { cls.TRRollbackRetaining(&conn, id, b); },
         {{&conn, u"RollbackRetaining: " + connSuffix, tfTransact}}},
        {"savepoint, before and after", false, [&](uint32_t& id, bool b) { cls.TRSavepoint(&conn, u"sp1", id, b); },
         {{&conn, u"Savepoint sp1 ", tfTransact}, {&conn, u"Savepoint sp1 ", tfTransact}}},
        {"rollback to savepoint, handled", true,
         [&](uint32_t& id, bool b) { cls.TRRollbackToSavepoint(&conn, u"sp1", id, b); },
         {{&conn, u"Rollback to savepoint sp1 " + connSuffix, tfTransact},
          {&conn, u"Rollback to savepoint sp1 " + connSuffix, tfTransact}}},
        {"release savepoint", false, [&](uint32_t& id, bool b) { cls.TRReleaseSavepoint(&conn, u"sp1", id, b); },
         {{&conn, u"Release savepoint sp1 ", tfTransact}, {&conn, u"Release savepoint sp1 ", tfTransact}}},
        {"error", true,
         [&](uint32_t&, bool b) {
             // An error has no before and after, but the loop below calls each run twice. Acting
             // on the first call alone gives the single record expected; the cases after this one
             // do the same.
             if (!b)
                 return;
             EDAError error(3, u"boom");
             // The component set on the error becomes the sender of the report.
             error.SetComponent(&cmd);
             cls.DBError(error);
         },
         {{&cmd, u"Error: boom", tfError}}},
        {"custom message, handled", true, [&](uint32_t&, bool b) { if (b) cls.CustomMessage(&conn, u"hello"); },
         {{&conn, u"hello" + connSuffix, tfMisc}}},
        {"object destroyed", true, [&](uint32_t&, bool b) { if (b) cls.ObjectDestroyed(&conn); },
         {{&conn, u"Object destroyed: Conn1", tfObjDestroy}}},
        {"unnamed object destroyed", false, [&](uint32_t&, bool b) { if (b) cls.ObjectDestroyed(&unnamed); },
         {{&unnamed, u"Object destroyed: TFakeCommand ($" + ObjectAddressText(&unnamed) + u")", tfObjDestroy}}},
        {"pool message with count", false,
         [&](uint32_t&, bool b) { if (b) cls.PoolMessage(&pool, u"Pool made", true, false); },
         {{&pool, u"Pool made. Pool has 0 connection(s)", tfPool}}},
        {"pool message, handled", true,
         [&](uint32_t&, bool b) { if (b) cls.PoolMessage(&pool, u"Pool freed", false, true); },
         {{&pool, u"Pool freed [$" + ObjectAddressText(&pool) + u"] ", tfPool}}},
    };
    for (const Case& c : cases) {
        // A new monitor for each case, gone at the end of the turn, so the next one can take its
        // place in the class.
        auto monitor = Loaded(c.handled ? kHandled : 0);
        seen.clear();
        // The same variable goes to both calls, as a caller would do it: the id given out before
        // the action is handed back after it.
        uint32_t id = 0;
        c.run(id, true);
        c.run(id, false);
        EXPECT_EQ(seen, c.expected) << c.what;
    }
}

TEST_F(SQLMonitor, ParameterTexts)
{
    struct Case {
        TFieldType type;
        TParamType direction;
        std::function<void(TDAParam&)> set;  // null: the value stays null
        const char16_t* expected;
    };
    const core::TDateTime day = core::EncodeDate(2024, 3, 5);
    const core::TDateTime moment = day + core::EncodeTime(13, 4, 5, 0);
    // Formatted by the same functions as the code's own texts are expected to match, so the test
    // does not depend on the date formats in force.
    const String dayText = core::DateToStr(day), momentText = core::DateTimeToStr(moment);
    // String types show their length in characters, so two Chinese characters give [2], while blob
    // types show bytes: "hello" in a memo gives 5 and one wide character gives 2. An empty string
    // and a null one both have length 0 and differ in '' against <NULL>. Quotes inside a value are
    // not doubled, and ptUnknown leaves out the direction with its comma.
    const std::vector<Case> cases = {
        {ftString, ptInput, [](TDAParam& p) { p.SetAsString(u"abc"); }, u":p(String[3],IN)='abc'"},
        {ftInteger, ptInput, nullptr, u":p(Integer,IN)=<NULL>"},
        {ftInteger, ptOutput, [](TDAParam& p) { p.SetAsInteger(42); }, u":p(Integer,OUT)=42"},
        {ftFloat, ptInputOutput, [](TDAParam& p) { p.SetAsFloat(1.5); }, u":p(Float,IN/OUT)=1.5"},
        {ftInteger, ptResult, [](TDAParam& p) { p.SetAsInteger(-1); }, u":p(Integer,RESULT)=-1"},
        {ftInteger, ptUnknown, [](TDAParam& p) { p.SetAsInteger(7); }, u":p(Integer)=7"},
        {ftFixedChar, ptInput, [](TDAParam& p) { p.SetAsString(u"it's"); }, u":p(FixedChar[4],IN)='it's'"},
        {ftWideString, ptInput, [](TDAParam& p) { p.SetAsString(u"\u4f60\u597d"); },
         u":p(WideString[2],IN)='\u4f60\u597d'"},
        {ftFixedWideChar, ptInput, [](TDAParam& p) { p.SetAsString(u""); }, u":p(FixedWideChar[0],IN)=''"},
        {ftString, ptInput, nullptr, u":p(String[0],IN)=<NULL>"},
        {ftBytes, ptInput, [](TDAParam& p) { p.SetAsBytes({1, 2, 3}); }, u":p(Bytes,IN)=<BLOB:3>"},
        {ftVarBytes, ptInput, [](TDAParam& p) { p.SetAsBytes({1}); }, u":p(VarBytes,IN)=<BLOB:1>"},
        {ftBlob, ptInput, [](TDAParam& p) { p.SetAsBytes({1, 2, 3, 4, 5}); }, u":p(Blob,IN)=<BLOB:5>"},
        {ftMemo, ptInput, [](TDAParam& p) { p.SetAsString(u"hello"); }, u":p(Memo,IN)=<BLOB:5>"},
        {ftWideMemo, ptInput, [](TDAParam& p) { p.SetAsString(u"\u4f60"); }, u":p(WideMemo,IN)=<BLOB:2>"},
        {ftCursor, ptOutput, nullptr, u":p(Cursor,OUT)=<NULL>"},
        {ftCursor, ptOutput,
         [](TDAParam& p) {
             TestCursor* cursor = new TestCursor;
             p.SetParamObject(cursor);
             // Gives up the reference that came with new. The text is taken after this, so the
             // parameter must be holding a reference of its own by now.
             cursor->Release();
         },
         u":p(Cursor,OUT)=<CURSOR>"},
    };
    const TCustomDASQLMonitorClass& base = TCustomDASQLMonitor::Class();
    for (const Case& c : cases) {
        // New parameters for each case, so that no value or cursor is carried over from the one
        // before.
        TDAParams params;
        TDAParam* p = params.CreateParam(c.type, u"p", c.direction);
        if (c.set)
            c.set(*p);
        TMsgSQLParam record;
        EXPECT_EQ(base.GetParam(*p, record), c.expected) << FieldTypeName(c.type).size();
        EXPECT_EQ(record.Name, u"p");
    }

    // Dates in the short formats; several parameters each end with a blank and CR LF, with records.
    TDAParams params;
    params.CreateParam(ftDate, u"d", ptInput)->SetAsDateTime(day);
    params.CreateParam(ftDateTime, u"t", ptUnknown)->SetAsDateTime(moment);
    TMsgSQLParams records;
    // Here the text keeps the blank and CR LF after the last parameter too, unlike the OnSQL
    // texts, which end without them.
    EXPECT_EQ(base.GetParams(&params, records),
              u":d(Date,IN)=" + dayText + u" \r\n:t(DateTime)=" + momentText + u" \r\n");
    // Each record holds name, type, direction and value apart; an unknown direction is an empty
    // string.
    EXPECT_EQ(records, (TMsgSQLParams{{u"d", u"Date", u"IN", dayText}, {u"t", u"DateTime", u"", momentText}}));
    EXPECT_EQ(base.GetParams(nullptr), u"");
}

TEST_F(SQLMonitor, AClearTraceFlagSilencesItsReportsOnEveryOutput)
{
    LoopbackListener tool;
    // Just the prepare flag is missing, so both prepare and unprepare have to be silent while the
    // execute below gets through.
    auto monitor = Loaded(MonitorOption(moDBMonitor), kAllFlags & ~TraceFlag(tfQPrepare), tool.Port());
    uint32_t id = 0;
    cls.SQLPrepare(&cmd, u"select 1", nullptr, id, true);
    cls.SQLPrepare(&cmd, u"select 1", nullptr, id, false);
    cls.SQLUnprepare(&cmd, u"select 1", nullptr, id, true);
    // A silenced report takes no event id, so the variable is still 0 and the next report can show
    // that it was given one.
    EXPECT_EQ(id, 0u);
    cls.SQLExecute(&cmd, u"select 2", nullptr, u"", id, true);
    EXPECT_NE(id, 0u);
    // Messages arrive over TCP some time after the call, so the test waits. The two are the
    // startup message, type 2, and the execute start; any prepare event would have come between
    // them.
    ASSERT_TRUE(tool.WaitFor([](const auto& c) { return c.size() == 1 && Decode(c[0]).size() == 2; }));
    const std::vector<Decoded> messages = Decode(tool.Connections()[0]);
    EXPECT_EQ(messages[0].type, 2);
    EXPECT_EQ(messages[1].fields[1], "10");
    EXPECT_EQ(seen, (std::vector<Seen>{{&cmd, u"select 2", tfQExecute}}));

    // Without tfConnect and tfError nothing of those shows either.
    seen.clear();
    // Changed while the monitor is active, and in force from the next report.
    monitor->SetTraceFlags(TraceFlag(tfQExecute));
    cls.DBConnect(&conn, id, true);
    cls.DBError(EDAError(1, u"boom"));
    cls.CustomMessage(&conn, u"hello");
    EXPECT_TRUE(seen.empty());
}

TEST_F(SQLMonitor, NamesAndSuffixesPrintFullWidthAddresses)
{
    auto monitor = Loaded(kHandled);
    // Two hexadecimal digits for each byte of a pointer, leading zeros included: 16 characters
    // where a pointer has 8 bytes.
    EXPECT_EQ(ObjectAddressText(&conn).size(), sizeof(void*) * 2);
    EXPECT_EQ(monitor->GetObjectSuffix(&conn), Suffix(&conn, u"Conn1"));
    EXPECT_EQ(monitor->GetObjectSuffix(&cmd),
              u" [Cmd1$" + ObjectAddressText(&cmd) + u"; Conn1$" + ObjectAddressText(&conn) + u"] ");
    FakeCommand alone(u"Cmd2", nullptr);
    EXPECT_EQ(monitor->GetObjectSuffix(&alone), Suffix(&alone, u"Cmd2"));
    // Neither a component nor a connection, so it has no name to show: the suffix has an empty
    // name before the $, and GetObjectName falls back on the class name with the address.
    core::Object plain;
    EXPECT_EQ(monitor->GetObjectSuffix(&plain), Suffix(&plain, u""));
    EXPECT_EQ(monitor->GetObjectName(&conn), u"Conn1");
    EXPECT_EQ(monitor->GetObjectName(&plain), plain.ClassName() + u" ($" + ObjectAddressText(&plain) + u")");
    monitor->SetOptions(0);
    EXPECT_EQ(monitor->GetObjectSuffix(&conn), u"");

    // Object types and parents.
    data::testing::TRefConnectionPool pool(nullptr, TCRConnectionParameters(), nullptr, core::SystemClock::Instance());
    FakeCommand dataset(u"Data1", &conn);
    // The same class as cmd: what tells a data set from a command is the answer of IsDataSet, not
    // the type of the object.
    dataset.dataset = true;
    EXPECT_EQ(monitor->GetObjectType(&conn), 1);
    EXPECT_EQ(monitor->GetObjectType(&cmd), 3);
    EXPECT_EQ(monitor->GetObjectType(&dataset), 4);
    EXPECT_EQ(monitor->GetObjectType(&pool), 5);
    EXPECT_EQ(monitor->GetObjectType(&plain), 0);
    EXPECT_EQ(monitor->GetObjectType(nullptr), 0);
    EXPECT_EQ(monitor->GetObjectConnection(&dataset), &conn);
    // Connections and pools are at the top and have no parent, so the answer is null and not the
    // object itself.
    EXPECT_EQ(monitor->GetObjectConnection(&conn), nullptr);
    EXPECT_EQ(monitor->GetObjectConnection(&pool), nullptr);

    // A transaction's parent is its (first) member connection.
    data::testing::TScriptedDAConnection first;
    // Declared after the connection it will refer to, so the transactions go first. The one left
    // empty shows that a transaction without a connection has a null parent.
    TDATransaction transaction, empty;
    transaction.SetDefaultConnection(&first);
    EXPECT_EQ(monitor->GetObjectType(&transaction), 2);
    EXPECT_EQ(monitor->GetObjectConnection(&transaction), &first);
    EXPECT_EQ(monitor->GetObjectConnection(&empty), nullptr);
}

TEST_F(SQLMonitor, TheDebugDisplayRule)
{
    struct Case {
        const char* what;
        TMonitorOptions options;
        bool designing, objectDebug, shown;
    };
    const TMonitorOptions dialog = MonitorOption(moDialog), custom = MonitorOption(moCustom);
    // The dialog option is needed in every shown case. With it a statement is shown freely unless
    // the monitor is designing or has moCustom; in either of those the object's own Debug must be
    // true. Debug alone, without the dialog option, shows nothing.
    const std::vector<Case> cases = {
        {"dialog", dialog, false, false, true},
        {"no dialog", 0, false, true, false},
        {"dialog while designing", dialog, true, false, false},
        {"custom, object not debugging", dialog | custom, false, false, false},
        {"custom, object debugging", dialog | custom, false, true, true},
        {"designing, object debugging", dialog, true, true, true},
    };
    int shown = 0;
    ShowDebugProc = [&](core::Object*, const String&, const String& caption, TDAParams*) {
        EXPECT_EQ(caption, u"Run");
        ++shown;
    };
    for (const Case& c : cases) {
        auto monitor = Loaded(c.options);
        monitor->SetDesigning(c.designing);
        cmd.debug = c.objectDebug;
        shown = 0;
        uint32_t id = 0;
        cls.SQLExecute(&cmd, u"select 1", nullptr, u"Run", id, true);
        cls.SQLExecute(&cmd, u"select 1", nullptr, u"Run", id, false);
        // Both halves of the execute are reported, and a shown case must still count 1: the after
        // call does not bring the display up again.
        EXPECT_EQ(shown, c.shown ? 1 : 0) << c.what;
    }
}

// The fields of a decoded start event (type 4) and end event (type 5), by position.
enum StartField { sEventType = 1, sDescription, sEventID, sObjectID = 5, sObjectName, sObjectType, sObjectTypeName,
                  // Counting on from sObjectID at 5 puts sParentID at 9, sSQL at 13 and
                  // sParamCount at 14. From there the positions depend on the number of
                  // parameters, so later fields have no names here.
                  sParentID, sParentName, sParentType, sParentTypeName, sSQL, sParamCount };
// The first positions agree with those of the start event, so sDescription can be used on an end
// event as well.
enum EndField { eEventType = 1, eEventID = 3, eFailed = 5, eErrorText, eParamCount };

// Adds quotes without escaping the ones inside, which is why the value 'abc' shows up as ''abc''
// in the parameter fields.
std::string Quoted(const String& text) { return "'" + core::ToUtf8(text) + "'"; }
// Objects are sent as a signed 32-bit number cut from the address: one ending in 80000000
// hexadecimal becomes -2147483648.
std::string Low32(const void* obj) { return std::to_string(int32_t(uint32_t(reinterpret_cast<uintptr_t>(obj)))); }

TEST_F(SQLMonitor, EventsReachTheToolPairedAndWithTheirObjects)
{
    LoopbackListener tool;
    auto monitor = Loaded(MonitorOption(moDBMonitor) | kHandled, kAllFlags, tool.Port());
    GetCallStackProc = [](std::vector<String>& stack) { stack.push_back(u"frame"); };
    TDAParams params;
    params.CreateParam(ftString, u"p", ptInput)->SetAsString(u"abc");
    cmd.rows = 7;
    data::testing::TRefConnectionPool pool(nullptr, TCRConnectionParameters(), nullptr, core::SystemClock::Instance());

    // The connect is reported inside the execute. Each action keeps its own id, and by these the
    // tool can pair the ends with the right starts.
    uint32_t execute = 0, connect = 0;
    cls.SQLExecute(&cmd, u"update t", &params, u"Run", execute, true);
    cls.DBConnect(&conn, connect, true);
    cls.DBConnect(&conn, connect, false);
    cls.SQLExecute(&cmd, u"update t", &params, u"Run", execute, false);
    EDAError error(3, u"boom");
    error.SetComponent(&cmd);
    cls.DBError(error);
    cls.ObjectDestroyed(&cmd);
    cls.PoolMessage(&pool, u"Pool made", false, true);
    EXPECT_NE(execute, 0u);
    EXPECT_NE(connect, execute);

    // Ten messages: the startup, a start and end each for execute, connect, destruction and pool,
    // and a single one for the error.
    ASSERT_TRUE(tool.WaitFor([](const auto& c) { return c.size() == 1 && Decode(c[0]).size() == 10; }));
    const std::vector<Decoded> m = Decode(tool.Connections()[0]);
    std::vector<int32_t> types;
    for (const Decoded& d : m)
        types.push_back(d.type);
    // The two fives after the two fours are the connect end and then the execute end, so the inner
    // action closes first. The third is the error, which has no start.
    EXPECT_EQ(types, (std::vector<int32_t>{2, 4, 4, 5, 5, 5, 4, 5, 4, 5}));

    const String cmdSuffix = u" [Cmd1$" + ObjectAddressText(&cmd) + u"; Conn1$" + ObjectAddressText(&conn) + u"] ";
    // The execute start: the statement alone as SQL, the parameter text in the description (no
    // caption), the command with its connection as parent, the call stack.
    const std::vector<std::string>& start = m[1].fields;
    EXPECT_EQ(start[sEventType], "10");
    EXPECT_EQ(start[sDescription], Quoted(u"SQL Execute" + cmdSuffix + u": update t\r\n:p(String[3],IN)='abc'"));
    EXPECT_EQ(start[sEventID], std::to_string(execute));
    EXPECT_EQ(start[sObjectID], Low32(&cmd));
    EXPECT_EQ(start[sObjectName], "'Cmd1'");
    EXPECT_EQ(start[sObjectType], "3");
    EXPECT_EQ(start[sObjectTypeName], "'TFakeCommand'");
    EXPECT_EQ(start[sParentID], Low32(&conn));
    EXPECT_EQ(start[sParentName], "'Conn1'");
    EXPECT_EQ(start[sParentType], "1");
    EXPECT_EQ(start[sParentTypeName], "'TFakeConnection'");
    EXPECT_EQ(start[sSQL], "'update t'");
    // With sParamCount at 14 this makes 21 fields: 15 up to the count, 4 for the one parameter,
    // then the stack's count and its one frame. It is asserted because the range taken next would
    // be out of bounds in a shorter event.
    ASSERT_EQ(start.size(), size_t(sParamCount) + 1 + 4 + 2);
    EXPECT_EQ(std::vector<std::string>(start.begin() + sParamCount, start.end()),
              (std::vector<std::string>{"1", "'p'", "'String[3]'", "'IN'", "''abc''", "1", "'frame'"}));

    // The connect pair: its own id, user and server as SQL, no parent.
    EXPECT_EQ(m[2].fields[sEventType], "2");
    EXPECT_EQ(m[2].fields[sEventID], std::to_string(connect));
    EXPECT_EQ(m[2].fields[sSQL], "'Username=scott\r\nServer=db1'");
    EXPECT_EQ(m[2].fields[sParentID], "0");
    EXPECT_EQ(m[3].fields[eEventID], std::to_string(connect));

    // The execute end: same id, rows affected last.
    const std::vector<std::string>& end = m[4].fields;
    EXPECT_EQ(end[eEventType], "10");
    EXPECT_EQ(end[eEventID], std::to_string(execute));
    EXPECT_EQ(end[eFailed], "0");
    // Read from the back, since the parameter fields in front of it make its position vary.
    EXPECT_EQ(end.back(), "7");

    // The error: one end event, failed, with the message.
    EXPECT_EQ(m[5].fields[eEventType], "16");
    EXPECT_EQ(m[5].fields[eFailed], "1");
    EXPECT_EQ(m[5].fields[eErrorText], "'boom'");
    // The description of the error carries no object suffix, although the monitor has moHandled
    // and the error names a component.
    EXPECT_EQ(m[5].fields[sDescription], "'Error: boom'");

    // The destroyed object: a start and an end, without a parent although the command has one.
    EXPECT_EQ(m[6].fields[sEventType], "14");
    EXPECT_EQ(m[6].fields[sParentID], "0");
    EXPECT_EQ(m[6].fields[sParentName], "''");
    // ObjectDestroyed takes no id from the caller, yet both of its events must carry the same one.
    EXPECT_EQ(m[7].fields[eEventID], m[6].fields[sEventID]);

    // The pool: its parameters as SQL.
    EXPECT_EQ(m[8].fields[sEventType], "15");
    EXPECT_EQ(m[8].fields[sObjectType], "5");
    // The pool was made with default parameters, so the text of another default set is what it
    // must send.
    EXPECT_EQ(m[8].fields[sSQL], Quoted(TCRConnectionParameters().AsString()));
    EXPECT_EQ(m[9].fields[eEventType], "15");
    EXPECT_EQ(m[9].fields[eEventID], m[8].fields[sEventID]);
}

TEST_F(SQLMonitor, SwitchingTheToolOffSendsTheFinishMessageAndDetaches)
{
    LoopbackListener tool;
    auto monitor = Loaded(MonitorOption(moDBMonitor), kAllFlags, tool.Port());
    cls.CustomMessage(&conn, u"one");
    // The startup message plus the start and end of the one custom message.
    ASSERT_TRUE(tool.WaitFor([](const auto& c) { return c.size() == 1 && Decode(c[0]).size() == 3; }));
    monitor->SetOptions(0);
    ASSERT_TRUE(tool.WaitFor([](const auto& c) { return c.size() == 1 && Decode(c[0]).size() == 4; }));
    EXPECT_EQ(Decode(tool.Connections()[0])[3].type, 1);
    cls.CustomMessage(&conn, u"two");
    // That nothing more arrives cannot be waited for as a condition, so the test gives a stray
    // message some time to show up before it counts.
    std::this_thread::sleep_for(testwait::Scaled(std::chrono::milliseconds(50)));
    EXPECT_EQ(tool.Connections().size(), 1u);
    EXPECT_EQ(Decode(tool.Connections()[0]).size(), 4u);
    EXPECT_EQ(seen.size(), 2u);  // the event still reports

    // On again: a startup message; deactivation finishes once more.
    monitor->SetOptions(MonitorOption(moDBMonitor));
    // Deactivation comes right after the option is back on, with no event between, so this round
    // adds just a startup and a finish message.
    monitor->SetActive(false);
    cls.CustomMessage(&conn, u"three");
    ASSERT_TRUE(tool.WaitFor([](const auto& c) {
        std::vector<int32_t> types;
        for (const auto& bytes : c)
            for (const Decoded& d : Decode(bytes))
                types.push_back(d.type);
        // The types are gathered over all connections in order, so the check holds whether the
        // tool is reached again on the old connection or on a new one. The third message would add
        // a 4 and a 5.
        return types == std::vector<int32_t>{2, 4, 5, 1, 2, 1};
    }));
    // Still the first two messages: an inactive monitor gives no OnSQL event, while switching off
    // the tool alone left that event working.
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
