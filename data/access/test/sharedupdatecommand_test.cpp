// The update object's statement as a change's send uses it: its note that it ran (before its own
// handlers, and only when it ran), and one command that the update objects of two datasets share,
// which one send holds from its parameters to its count while the other's sends are refused.
#include "data/access/components/accessutils.h"
#include "data/access/components/commandhold.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/daupdater.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/test/recordchange_fixture.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

// Tells whether the change being sent is taken as run.
class PeekDataSet : public TSQLiteDADataSet {
public:
    bool SentChangeRan() const { return FSentChangeRan; }
};

// The monitor, active; Before runs in its report before a statement of Of.
class BeforeStatement : public TTestSQLMonitor {
public:
    BeforeStatement() { SetActive(true); }
    ~BeforeStatement() override { SetActive(false); }
    core::Object* Of = nullptr;
    std::function<void()> Before;

protected:
    void InternalSQLExecute(core::Object* Obj, StringView SQL, uint32_t& MessageID, bool BeforeEvent,
                            StringView Caption, TDAParams* Params) override
    {
        TTestSQLMonitor::InternalSQLExecute(Obj, SQL, MessageID, BeforeEvent, Caption, Params);
        if (BeforeEvent && Obj == Of && Before)
            std::exchange(Before, nullptr)();
    }
};

enum class Op { Update, Delete, Insert };

const char* NameOf(Op op) { return op == Op::Update ? "update" : op == Op::Delete ? "delete" : "insert"; }

String TextOf(Op op)
{
    return op == Op::Update   ? u"UPDATE t0 SET name = :name WHERE id = :OLD_id"
           : op == Op::Delete ? u"DELETE FROM t0 WHERE id = :OLD_id"
                              : u"INSERT INTO t0 (id, name) VALUES (:id, :name)";
}

class SharedUpdateCommand : public RecordChangeFixture {
protected:
    // A dataset over t0 on record At.
    std::unique_ptr<PeekDataSet> OpenT0(int At, bool Cached = false)
    {
        auto d = std::make_unique<PeekDataSet>();
        d->SetConnection(&files.connection);
        d->SetCachedUpdates(Cached);
        d->SQL().SetText(u"SELECT id, name FROM t0 ORDER BY id");
        d->SetKeyFields(u"id");
        d->Open();
        EXPECT_TRUE(d->Locate(u"id", Variant(At), {}));
        return d;
    }
    // An update of the name to Name, a delete, or an insert of 7 named Name; into the cache for a
    // cached dataset.
    static void Change(TDataSet& d, Op op, const String& Name)
    {
        switch (op) {
        case Op::Delete: d.Delete(); return;
        case Op::Update: d.Edit(); break;
        case Op::Insert:
            d.Append();
            d.FieldByName(u"id")->SetAsInteger(7);
            break;
        }
        d.FieldByName(u"name")->SetAsString(Name);
        d.Post();
    }
    // What the dataset shows: its state, and its rows in browse, or the record being edited.
    static String ShownOf(TDataSet& d)
    {
        if (d.State() == dsEdit || d.State() == dsInsert)
            return String(d.State() == dsEdit ? u"edit " : u"insert ") + d.FieldByName(u"id")->AsString() + u":" +
                   d.FieldByName(u"name")->AsString();
        String rows;
        for (d.First(); !d.Eof(); d.Next())
            rows += (rows.empty() ? u"" : u",") + d.FieldByName(u"id")->AsString() + u":" + d.FieldByName(u"name")->AsString();
        return rows;
    }
};

// Where the second use of the shared command comes from, while the first dataset's change is sent
// through it: the monitor's report before the statement (its parameters set), the first dataset's
// BeforeUpdateExecute, or the command's AfterExecute (its statement ran, its count not read yet).
enum class From { MonitorBefore, BeforeUpdateExecute, AfterExecute };
// What that use is: the second dataset's post (or delete), its cached change applied, or the
// application's own Execute of the command.
enum class Use { Post, Apply, Execute };

struct InUseCase {
    const char* name;
    Op op;  // both datasets' change
    From from;
    Use use;
};

// Two datasets whose update objects share one command. While the first's change is sent through it,
// a handler uses the command again: the use is refused with the clear error before it touches the
// command. The first change runs with its own parameters, counts its own rows, is not taken as run
// before its statement (an add begun and cancelled there goes on), and reports success with its row
// written; the second dataset's change stays (in its edit, or pending) and is sent once the first
// send ended.
TEST_F(SharedUpdateCommand, AnotherUseOfTheCommandWhileAChangeIsSentThroughItIsRefused)
{
    const InUseCase cases[] = {
        {"apply of a delete before the statement", Op::Delete, From::MonitorBefore, Use::Apply},
        {"apply of an update before the statement", Op::Update, From::MonitorBefore, Use::Apply},
        {"execute before the statement", Op::Update, From::MonitorBefore, Use::Execute},
        {"post in the first one's BeforeUpdateExecute", Op::Update, From::BeforeUpdateExecute, Use::Post},
        {"delete after the statement, before the count", Op::Delete, From::AfterExecute, Use::Post},
        {"post after the statement, before the count", Op::Update, From::AfterExecute, Use::Post},
        {"apply after the statement, before the count", Op::Update, From::AfterExecute, Use::Apply},
        {"execute after the statement, before the count", Op::Delete, From::AfterExecute, Use::Execute},
    };
    for (const InUseCase& c : cases) {
        SCOPED_TRACE(c.name);
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        auto a = OpenT0(2);
        auto b = OpenT0(3, c.use == Use::Apply);
        auto command = files.connection.CreateSQL();
        command->SQL().SetText(TextOf(c.op));
        TCustomDAUpdateSQL updateA;
        TCustomDAUpdateSQL updateB;
        for (TCustomDAUpdateSQL* update : {&updateA, &updateB}) {
            if (c.op == Op::Update)
                update->SetModifyObject(command.get());
            else
                update->SetDeleteObject(command.get());
        }
        a->SetUpdateObject(&updateA);
        b->SetUpdateObject(&updateB);
        if (c.use == Use::Apply)
            Change(*b, c.op, u"b3");
        String inner = u"-";
        bool ranBefore = true;
        String add = u"-";
        const auto second = [&] {
            inner = ErrorOf<core::Exception>([&] {
                switch (c.use) {
                case Use::Post: Change(*b, c.op, u"b3"); break;
                case Use::Apply: b->ApplyUpdates(); break;
                case Use::Execute: command->Execute(); break;
                }
            });
            if (c.from == From::AfterExecute)
                return;
            ranBefore = a->SentChangeRan();
            // (A record begun during a post's own edit would post that edit first.)
            if (c.op == Op::Delete)
                add = ErrorOf<core::Exception>([&] {
                    a->Insert();
                    a->Cancel();
                });
        };
        BeforeStatement monitor;
        monitor.Of = a.get();
        monitor.SetActive(c.from == From::MonitorBefore);
        if (c.from == From::MonitorBefore)
            monitor.Before = second;
        int calls = 0;
        if (c.from == From::BeforeUpdateExecute)
            a->BeforeUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
                if (++calls == 1)
                    second();
            };
        if (c.from == From::AfterExecute)
            command->AfterExecute = [&](core::Object*, bool Ran) {
                if (Ran && ++calls == 1)
                    second();
            };
        const String heard = ErrorOf<core::Exception>([&] { Change(*a, c.op, u"e2"); });
        monitor.SetActive(false);
        a->BeforeUpdateExecute = nullptr;
        command->AfterExecute = nullptr;
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", inner: " + core::ToUtf8(inner));
        EXPECT_EQ(inner, String(UpdateCommandInUse));
        if (c.from != From::AfterExecute) {
            EXPECT_FALSE(ranBefore) << "the first change was taken as run before its statement";
            EXPECT_EQ(add, c.op == Op::Delete ? u"no exception" : u"-");
        }
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(Table(), c.op == Op::Update ? u"1:a1,2:e2,3:a3" : u"1:a1,3:a3");
        EXPECT_EQ(ShownOf(*a), Table()) << "the first dataset shows what the table does not hold";
        EXPECT_FALSE(TDBAccessUtils::SetStatementRanHook(command.get(), nullptr)) << "a send's note is left";
        // The second change, refused, was not lost: sent now, it goes through the same command.
        if (c.use == Use::Apply) {
            EXPECT_TRUE(b->UpdatesPending());
            EXPECT_EQ(ErrorOf<core::Exception>([&] { b->ApplyUpdates(); }), u"no exception");
            b->CommitUpdates();
        } else if (c.use == Use::Post && c.op == Op::Update) {
            EXPECT_EQ(ShownOf(*b), u"edit 3:b3");
            EXPECT_EQ(ErrorOf<core::Exception>([&] { b->Post(); }), u"no exception");
        } else if (c.use == Use::Post) {
            EXPECT_TRUE(b->Locate(u"id", Variant(3), {}));
            EXPECT_EQ(ErrorOf<core::Exception>([&] { b->Delete(); }), u"no exception");
        }
        if (c.use != Use::Execute) {
            EXPECT_EQ(Table(), c.op == Op::Update ? u"1:a1,2:e2,3:b3" : u"1:a1");
        }
        a->SetUpdateObject(nullptr);
        b->SetUpdateObject(nullptr);
    }
}

// How the first dataset's send through the shared command ends.
enum class End { Written, BeforeHandlerRaises, StatementFails, HandlerRaises, HandlerFreesTheDataSet, HandlerFreesTheCommand };

// The first dataset's send through the shared command ends on each of its ways out; the command is
// held no more (nor is one made afterwards where a freed one was): the second dataset's post through
// it writes its row, and no note of the first send is left on it.
TEST_F(SharedUpdateCommand, TheCommandIsFreeAgainOnEveryWayOutOfTheSend)
{
    const struct {
        const char* name;
        End end;
        const char16_t* table;  // after the first send
    } cases[] = {
        {"written", End::Written, u"1:a1,2:e2,3:a3"},
        {"its BeforeUpdateExecute raises", End::BeforeHandlerRaises, u"1:a1,2:a2,3:a3"},
        {"its statement fails", End::StatementFails, u"1:a1,2:a2,3:a3"},
        {"the command's handler raises", End::HandlerRaises, u"1:a1,2:e2,3:a3"},
        {"the command's handler frees the dataset", End::HandlerFreesTheDataSet, u"1:a1,2:e2,3:a3"},
        {"the command's handler frees the command", End::HandlerFreesTheCommand, u"1:a1,2:e2,3:a3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        std::unique_ptr<PeekDataSet> a = OpenT0(2);
        std::unique_ptr<PeekDataSet> b = OpenT0(3);
        std::unique_ptr<TCustomDASQL> command = files.connection.CreateSQL();
        command->SQL().SetText(TextOf(Op::Update));
        TCustomDAUpdateSQL updateA;
        TCustomDAUpdateSQL updateB;
        updateA.SetModifyObject(command.get());
        updateB.SetModifyObject(command.get());
        a->SetUpdateObject(&updateA);
        b->SetUpdateObject(&updateB);
        command->AfterExecute = [&, end = c.end](core::Object*, bool Ran) {
            if (!Ran)
                return;
            switch (end) {
            case End::HandlerRaises: throw core::Exception(u"refused by the handler");
            case End::HandlerFreesTheDataSet: a.reset(); break;
            case End::HandlerFreesTheCommand: command.reset(); break;
            default: break;
            }
        };
        if (c.end == End::BeforeHandlerRaises)
            a->BeforeUpdateExecute = [](TDataSet&, TStatementTypes, TDAParams*) {
                throw core::Exception(u"refused by the handler");
            };
        (void)ErrorOf<core::Exception>([&] { Change(*a, Op::Update, c.end == End::StatementFails ? u"bad" : u"e2"); });
        EXPECT_EQ(Table(), String(c.table));
        if (command) {
            command->AfterExecute = nullptr;
            EXPECT_FALSE(TDBAccessUtils::SetStatementRanHook(command.get(), nullptr)) << "a send's note is left";
        } else {
            command = files.connection.CreateSQL();
            command->SQL().SetText(TextOf(Op::Update));
            updateB.SetModifyObject(command.get());
        }
        EXPECT_EQ(ErrorOf<core::Exception>([&] { Change(*b, Op::Update, u"b3"); }), u"no exception");
        EXPECT_EQ(Table(), String(c.table).substr(0, 12) + u"b3");
        if (a) {
            a->BeforeUpdateExecute = nullptr;
            if (a->State() == dsEdit)
                a->Cancel();
            a->SetUpdateObject(nullptr);
        }
        b->SetUpdateObject(nullptr);
    }
}

// The update object's statement fails (the table refuses the name): its AfterExecute hears the
// failure with nothing run. The change is not taken as run there, so the handler's cancel is its own
// (as one before the statement is); the dataset and the table agree. With two statements of which the
// second fails, what the first wrote and what the dataset shows agree too.
TEST_F(SharedUpdateCommand, AFailedStatementOfTheUpdateObjectIsNotTakenAsRun)
{
    const struct {
        const char* name;
        bool command;
        const char16_t* text;
    } cases[] = {
        {"command", true, u"UPDATE t0 SET name = :name WHERE id = :OLD_id"},
        {"dataset", false, u"UPDATE t0 SET name = :name WHERE id = :OLD_id"},
        {"command, second statement fails", true,
         u"UPDATE t0 SET name = :name WHERE id = :OLD_id; INSERT INTO nowhere VALUES (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        auto d = OpenT0(2);
        bool ranSeen = true;
        String cancel = u"-";
        const auto handler = [&](bool Ran) {
            if (Ran)
                return;
            ranSeen = d->SentChangeRan();
            cancel = ErrorOf<core::Exception>([&] { d->Cancel(); });
        };
        std::unique_ptr<TCustomDASQL> command;
        std::unique_ptr<TSQLiteDADataSet> rows;
        core::Component* statement = nullptr;
        if (c.command) {
            command = files.connection.CreateSQL();
            command->SQL().SetText(c.text);
            command->AfterExecute = [&](core::Object*, bool Ran) { handler(Ran); };
            statement = command.get();
        } else {
            rows = std::make_unique<TSQLiteDADataSet>();
            rows->SetConnection(&files.connection);
            rows->SQL().SetText(c.text);
            rows->AfterExecute = [&](core::Object*, bool Ran) { handler(Ran); };
            statement = rows.get();
        }
        TCustomDAUpdateSQL update;
        update.SetModifyObject(statement);
        d->SetUpdateObject(&update);
        const String name = String(c.text).find(u"nowhere") == String::npos ? u"bad" : u"e2";
        const String heard = ErrorOf<core::Exception>([&] { Change(*d, Op::Update, name); });
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", cancel: " + core::ToUtf8(cancel));
        EXPECT_NE(heard, u"no exception");
        EXPECT_FALSE(ranSeen) << "the failed statement's change was taken as run";
        EXPECT_EQ(cancel, u"no exception");
        EXPECT_EQ(ShownOf(*d), Table()) << "the dataset shows what the table does not hold";
        d->SetUpdateObject(nullptr);
    }
}

// Who raises once the change's statement ran: the dataset's AfterUpdateExecute (the reference), the
// update object's command's AfterExecute, or the update object's dataset's AfterExecute.
enum class Raiser { DataSetHandler, Command, UpdateDataSet };

// A handler of the change's statement raises once that statement ran, under auto-commit: the change
// is final in the table. Whether the handler is the dataset's AfterUpdateExecute or the update
// object's statement's AfterExecute, the post ends alike: what the caller hears, what the dataset
// shows, and what the same call again does.
TEST_F(SharedUpdateCommand, AStatementHandlerRaisingAfterItRanEndsAsTheDataSetsHandler)
{
    for (const Op op : {Op::Update, Op::Delete, Op::Insert}) {
        String reference;
        for (const Raiser raiser : {Raiser::DataSetHandler, Raiser::Command, Raiser::UpdateDataSet}) {
            SCOPED_TRACE(std::string(NameOf(op)) + (raiser == Raiser::DataSetHandler ? " raised by AfterUpdateExecute"
                                                    : raiser == Raiser::Command      ? " raised by the command"
                                                                                     : " raised by the update dataset"));
            files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
            auto d = OpenT0(2);
            int calls = 0;
            const auto raise = [&] {
                if (++calls == 1)
                    throw core::Exception(u"refused by the handler");
            };
            std::unique_ptr<TCustomDASQL> command;
            std::unique_ptr<TSQLiteDADataSet> rows;
            TCustomDAUpdateSQL update;
            core::Component* statement = nullptr;
            switch (raiser) {
            case Raiser::DataSetHandler:
                (op == Op::Update ? d->SQLUpdate() : op == Op::Delete ? d->SQLDelete() : d->SQLInsert()).SetText(TextOf(op));
                d->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    if (Types.Contains(stUpdate) || Types.Contains(stDelete) || Types.Contains(stInsert))
                        raise();
                };
                break;
            case Raiser::Command:
                command = files.connection.CreateSQL();
                command->SQL().SetText(TextOf(op));
                command->AfterExecute = [&](core::Object*, bool Ran) {
                    if (Ran)
                        raise();
                };
                statement = command.get();
                break;
            case Raiser::UpdateDataSet:
                rows = std::make_unique<TSQLiteDADataSet>();
                rows->SetConnection(&files.connection);
                rows->SQL().SetText(TextOf(op));
                rows->AfterExecute = [&](core::Object*, bool Ran) {
                    if (Ran)
                        raise();
                };
                statement = rows.get();
                break;
            }
            if (statement) {
                update.SetUpdateObject(op == Op::Update ? stUpdate : op == Op::Delete ? stDelete : stInsert, statement);
                d->SetUpdateObject(&update);
            }
            String outcome = u"heard: " + ErrorOf<core::Exception>([&] { Change(*d, op, u"e2"); });
            outcome += u"; table: " + Table() + u"; shown: " + ShownOf(*d);
            d->AfterUpdateExecute = nullptr;
            String again = u"not repeated";
            if (d->State() == dsEdit || d->State() == dsInsert)
                again = ErrorOf<core::Exception>([&] { d->Post(); });
            else if (op == Op::Delete && d->Locate(u"id", Variant(2), {}))
                again = ErrorOf<core::Exception>([&] { d->Delete(); });
            outcome += u"; again: " + again + u"; table: " + Table() + u"; shown: " + ShownOf(*d);
            d->SetUpdateObject(nullptr);
            if (raiser == Raiser::DataSetHandler)
                reference = outcome;
            else
                EXPECT_EQ(core::ToUtf8(outcome), core::ToUtf8(reference));
        }
    }
}

// A dataset as the update object's statement, whose provider ends the run with its fetch's event: the
// note that the statement ran comes before its AfterExecute, and only when it ran.
TEST_F(SharedUpdateCommand, AStatementEndedByItsFetchTellsItRanBeforeItsHandler)
{
    TSQLiteDADataSet rows;
    rows.SetConnection(&files.connection);
    rows.SQL().SetText(u"SELECT id, name FROM t0");
    rows.Open();
    TCRRecordSet* recordSet = TDBAccessUtils::GetIRecordSet(&rows);
    ASSERT_TRUE(recordSet && recordSet->AfterExecFetch);
    String heard;
    TDBAccessUtils::SetStatementRanHook(&rows, [&] { heard += u"ran "; });
    rows.AfterExecute = [&](core::Object*, bool Ran) { heard += Ran ? u"after(ran) " : u"after(failed) "; };
    // As a provider calls it, inside the dataset's run.
    HandlerDoor::Road(rows, [&] {
        recordSet->AfterExecFetch(true);
        recordSet->AfterExecFetch(false);
    });
    EXPECT_EQ(heard, u"ran after(ran) after(failed) ");
    TDBAccessUtils::SetStatementRanHook(&rows, nullptr);
    rows.AfterExecute = nullptr;
}

} // namespace
