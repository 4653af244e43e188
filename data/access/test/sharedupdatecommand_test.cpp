// The update object's statement as a change's send uses it: its note that it ran (before its own
// handlers, and only when it ran) and a command its handler frees after that (the change written
// once, posted or applied, under a lock too), or once the send's run returned (the commit of its own
// transaction, its rows' count, scroll or close, the dataset's AfterUpdateExecute: nothing of it read
// again), a strict count of no row kept when its command is freed, returned rows a handler closed
// (the record keeps its own values), and one command that the update objects of two
// datasets share, which one send holds from its parameters to its count while the other's sends are
// refused; the other roads that run a held command (a dataset's open or refresh, a detail's
// re-run), a send through a command the application runs, opens or refreshes (or whose run without
// blocking ends), a command that does not block, a close of the send's dataset that the send lets
// through, and the uses of the command around a send that go on as before.
#include "data/access/components/accessutils.h"
#include "data/access/components/commandhold.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/daupdater.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/test/recordchange_fixture.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scriptedcommand.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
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

// The monitor, active when On; Before runs in its report before a statement of Of.
class BeforeStatement : public TTestSQLMonitor {
public:
    BeforeStatement(core::Object* Statement, bool On, std::function<void()> Run)
        : Of(Statement), Before(On ? std::move(Run) : nullptr)
    {
        SetActive(On);
    }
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

// The update object's statement: a dataset of the connection or one of its commands, running Text.
// A handler of a test may free it (Free), the dataset and the command alike.
struct UpdateStatement {
    std::unique_ptr<TCustomDASQL> command;
    std::unique_ptr<TSQLiteDADataSet> rows;

    UpdateStatement(TCustomDAConnection& Connection, bool DataSet, const String& Text,
                    const TAfterExecuteEvent::Function& AfterExecute = nullptr)
    {
        if (DataSet) {
            rows = std::make_unique<TSQLiteDADataSet>();
            rows->SetConnection(&Connection);
            rows->SQL().SetText(Text);
        } else {
            command = Connection.CreateSQL();
            command->SQL().SetText(Text);
        }
        SetAfterExecute(AfterExecute);
    }
    // The dataset or the command; null once freed.
    core::Component* Get() const { return rows ? static_cast<core::Component*>(rows.get()) : command.get(); }
    TDAParams& Params() const { return rows ? rows->Params() : command->Params(); }
    // The AfterExecute of what is left of it.
    void SetAfterExecute(const TAfterExecuteEvent::Function& Handler)
    {
        if (rows)
            rows->AfterExecute = Handler;
        if (command)
            command->AfterExecute = Handler;
    }
    void Free()
    {
        command.reset();
        rows.reset();
    }
};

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
    // The rows an open dataset shows, "id:name,..." (its fields by place, whatever their names).
    static String RowsOf(TDataSet& d)
    {
        if (!d.Active())
            return u"closed";
        String rows;
        for (d.First(); !d.Eof(); d.Next()) {
            String row;
            for (int i = 0; i < d.FieldCount(); ++i)
                row += (i ? u":" : u"") + d.Fields()[i]->AsString();
            rows += (rows.empty() ? u"" : u",") + row;
        }
        return rows;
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
// BeforeUpdateExecute, or the command's AfterExecute (its statement ran, its count not read yet); of
// a dataset's statement giving rows, the BeforeOpen of the send's own open (its statement ran, its
// cursor not started).
enum class From { MonitorBefore, BeforeUpdateExecute, AfterExecute, BeforeOpen };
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
        ResetT0();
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
        BeforeStatement monitor(a.get(), c.from == From::MonitorBefore, second);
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
        ResetT0();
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
        ResetT0();
        auto d = OpenT0(2);
        bool ranSeen = true;
        String cancel = u"-";
        const auto handler = [&](bool Ran) {
            if (Ran)
                return;
            ranSeen = d->SentChangeRan();
            cancel = ErrorOf<core::Exception>([&] { d->Cancel(); });
        };
        UpdateStatement statement(files.connection, !c.command, c.text,
                                  [&](core::Object*, bool Ran) { handler(Ran); });
        TCustomDAUpdateSQL update;
        update.SetModifyObject(statement.Get());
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
            ResetT0();
            auto d = OpenT0(2);
            int calls = 0;
            const auto raise = [&] {
                if (++calls == 1)
                    throw core::Exception(u"refused by the handler");
            };
            std::optional<UpdateStatement> statement;
            TCustomDAUpdateSQL update;
            if (raiser == Raiser::DataSetHandler) {
                (op == Op::Update ? d->SQLUpdate() : op == Op::Delete ? d->SQLDelete() : d->SQLInsert()).SetText(TextOf(op));
                d->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    if (Types.Contains(stUpdate) || Types.Contains(stDelete) || Types.Contains(stInsert))
                        raise();
                };
            } else {
                statement.emplace(files.connection, raiser == Raiser::UpdateDataSet, TextOf(op),
                                  [&](core::Object*, bool Ran) {
                                      if (Ran)
                                          raise();
                                  });
                update.SetUpdateObject(op == Op::Update ? stUpdate : op == Op::Delete ? stDelete : stInsert, statement->Get());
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

// A handler of the change's statement (the update object's command's AfterExecute, or its dataset's)
// frees that command once the statement ran, under auto-commit or in the caller's transaction; the
// text is the change alone, or an audit row and the change. Triggers note each run of the change in
// audit. The call reports the freed command, and the change is whole or absent: written once, it is
// not left to be sent again (a post ends as one that wrote its record; a cached change is sent);
// taken back with the statements' own transaction (several under auto-commit), it is. A retry (the
// post repeated while the record is still in its edit, the apply through a new command) and the
// caller's commit leave each statement run once, and the dataset shows what the table holds.
TEST_F(SharedUpdateCommand, ACommandFreedByItsHandlerAfterItsStatementRanLeavesTheChangeWrittenOnce)
{
    files.other.ExecSQL(u"CREATE TRIGGER ran_update AFTER UPDATE ON t0 BEGIN INSERT INTO audit VALUES (NEW.id); END;"
                        u"CREATE TRIGGER ran_delete AFTER DELETE ON t0 BEGIN INSERT INTO audit VALUES (OLD.id); END;"
                        u"CREATE TRIGGER ran_insert AFTER INSERT ON t0 BEGIN INSERT INTO audit VALUES (NEW.id); END");
    const struct {
        Op op;
        const char16_t* table;  // in the end
        const char16_t* runs;   // audit's rows: the change's run, after the audit statement's
    } ops[] = {
        {Op::Update, u"1:a1,2:e2,3:a3", u"2"},
        {Op::Delete, u"1:a1,3:a3", u"2"},
        {Op::Insert, u"1:a1,2:a2,3:a3,7:e2", u"7"},
    };
    // Under auto-commit; in the caller's transaction, which commits after the retry; or which rolls
    // back before it, the retry running in a transaction begun again.
    enum class Ending { AutoCommit, Commit, RollbackAndAgain };
    for (const auto& o : ops)
        for (const bool cached : {false, true})
            for (const Ending ending : {Ending::AutoCommit, Ending::Commit, Ending::RollbackAndAgain})
                for (const bool several : {false, true})
                    for (const bool dataSet : {false, true}) {
                        const bool callers = ending != Ending::AutoCommit;
                        const bool rollback = ending == Ending::RollbackAndAgain;
                        if (rollback && !cached)
                            continue;  // a post's rollback takes back what it wrote, as after any post
                        SCOPED_TRACE(std::string(NameOf(o.op)) + (cached ? ", applied" : ", posted") +
                                     (callers ? rollback ? ", the caller's transaction rolled back"
                                                         : ", the caller's transaction"
                                              : ", auto-commit") +
                                     (several ? ", two statements" : ", one statement") +
                                     (dataSet ? ", freed by the update dataset" : ", freed by the command"));
                        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3');"
                                            u"DELETE FROM audit");
                        auto d = OpenT0(2, cached);
                        d->Options().SetStrictUpdate(!several);  // two statements count two rows
                        const TStatementType type = o.op == Op::Update   ? stUpdate
                                                    : o.op == Op::Delete ? stDelete
                                                                         : stInsert;
                        const String text = String(several ? u"INSERT INTO audit VALUES (0); " : u"") + TextOf(o.op);
                        std::optional<UpdateStatement> statement;
                        int frees = 0;
                        statement.emplace(files.connection, dataSet, text, [&](core::Object*, bool Ran) {
                            if (Ran && ++frees == 1)
                                statement->Free();
                        });
                        TCustomDAUpdateSQL update;
                        update.SetUpdateObject(type, statement->Get());
                        d->SetUpdateObject(&update);
                        TDATransaction& transaction = *files.connection.UsedTransaction();
                        if (callers)
                            transaction.StartTransaction();
                        if (cached)
                            Change(*d, o.op, u"e2");
                        const String first = ErrorOf<core::Exception>([&] {
                            if (cached)
                                d->ApplyUpdates();
                            else
                                Change(*d, o.op, u"e2");
                        });
                        // The application gives the update object a new command and tries again (after a
                        // rollback, which takes the change back to be sent, in a transaction begun again).
                        UpdateStatement fresh(files.connection, false, text);
                        update.SetUpdateObject(type, fresh.Get());
                        const String again = ErrorOf<core::Exception>([&] {
                            if (rollback) {
                                transaction.Rollback();
                                transaction.StartTransaction();
                            }
                            if (cached) {
                                d->ApplyUpdates();
                            } else if (d->State() == dsEdit || d->State() == dsInsert) {
                                d->Post();
                            } else if (o.op == Op::Delete && d->Locate(u"id", Variant(2), {})) {
                                d->Delete();
                            }
                            if (callers)
                                transaction.Commit();
                            if (cached)
                                d->CommitUpdates();
                        });
                        SCOPED_TRACE("first: " + core::ToUtf8(first) + ", again: " + core::ToUtf8(again));
                        EXPECT_EQ(frees, 1);
                        EXPECT_EQ(first, u"The update statement's command was freed by its handler");
                        EXPECT_EQ(again, u"no exception");
                        EXPECT_EQ(Table(), String(o.table)) << "the change is not in the table once";
                        const String runs = files.FileValue(u"SELECT COALESCE(group_concat(id), '') FROM "
                                                            u"(SELECT id FROM audit ORDER BY id)")
                                                .AsString();
                        EXPECT_EQ(runs, String(several ? u"0," : u"") + o.runs)
                            << "a statement of the change ran twice, or never";
                        EXPECT_FALSE(d->UpdatesPending());
                        EXPECT_EQ(ShownOf(*d), Table()) << "the dataset shows what the table does not hold";
                        d->SetUpdateObject(nullptr);
                        if (transaction.Active())
                            transaction.Rollback();  // left by a failed case, not to hold the next one
                    }
}

// A keyless insert (the database gives the key) whose command a handler frees once its statement ran,
// posted or applied under auto-commit: the row is in the table once, and nothing is sent again. The
// key the command noted went with it: the record shows none (Null) rather than one read elsewhere,
// which could be another row's; a refresh shows the table's.
TEST_F(SharedUpdateCommand, AKeylessInsertWhoseCommandWasFreedAfterItRanShowsNoKeyTillARefresh)
{
    files.other.ExecSQL(u"CREATE TABLE t3 (id INTEGER PRIMARY KEY, name TEXT)");
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "applied" : "posted");
        files.other.ExecSQL(u"DELETE FROM t3; INSERT INTO t3 VALUES (5, 'k5')");
        TSQLiteDADataSet d;
        d.SetConnection(&files.connection);
        d.SetCachedUpdates(cached);
        d.SQL().SetText(u"SELECT id, name FROM t3 ORDER BY id");
        d.SetKeyFields(u"id");
        d.Open();
        std::optional<UpdateStatement> statement;
        statement.emplace(files.connection, false, u"INSERT INTO t3 (name) VALUES (:name)",
                          [&](core::Object*, bool Ran) {
                              if (Ran)
                                  statement->Free();
                          });
        TCustomDAUpdateSQL update;
        update.SetInsertObject(statement->Get());
        d.SetUpdateObject(&update);
        d.Append();
        d.FieldByName(u"name")->SetAsString(u"n");
        const String heard = ErrorOf<core::Exception>([&] {
            d.Post();
            if (cached)
                d.ApplyUpdates();
        });
        const String again = ErrorOf<core::Exception>([&] {
            if (cached) {
                d.ApplyUpdates();
                d.CommitUpdates();
            }
        });
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", again: " + core::ToUtf8(again));
        EXPECT_EQ(heard, u"The update statement's command was freed by its handler");
        EXPECT_EQ(again, u"no exception");
        EXPECT_EQ(Table(u"t3"), u"5:k5,6:n");
        EXPECT_EQ(d.State(), dsBrowse);
        EXPECT_FALSE(d.UpdatesPending());
        EXPECT_EQ(ShownOf(d), u"5:k5,:n");
        d.Refresh();
        EXPECT_EQ(ShownOf(d), Table(u"t3"));
        d.SetUpdateObject(nullptr);
    }
}

// A change posted while the application holds a lock (in the lock's own transaction, or in the
// caller's), whose command a handler frees once its statement ran in the lock's transaction (the
// command's AfterExecute, which the post reports, or the dataset's AfterUpdateExecute, after which
// nothing of the command is read): the post ends as one that wrote its record, and the lock's end
// (its unlock, the caller's commit) keeps the change, as after any change under the lock; it does
// not take back what the dataset shows saved.
TEST_F(SharedUpdateCommand, AChangeUnderALockWhoseCommandWasFreedAfterItRanIsKeptByTheLocksEnd)
{
    const struct {
        Op op;
        const char16_t* table;
    } ops[] = {
        {Op::Update, u"1:a1,2:e2,3:a3"},
        {Op::Delete, u"1:a1,3:a3"},
        {Op::Insert, u"1:a1,2:a2,3:a3,7:e2"},
    };
    for (const auto& o : ops)
        for (const bool callers : {false, true})
            for (const bool afterUpdateExecute : {false, true}) {
                SCOPED_TRACE(std::string(NameOf(o.op)) +
                             (callers ? ", the caller's transaction" : ", the lock's own transaction") +
                             (afterUpdateExecute ? ", freed by AfterUpdateExecute" : ", freed by AfterExecute"));
                ResetT0();
                auto d = OpenT0(2);
                d->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
                std::optional<UpdateStatement> statement;
                statement.emplace(files.connection, false, TextOf(o.op), [&](core::Object*, bool Ran) {
                    if (Ran && !afterUpdateExecute)
                        statement->Free();
                });
                if (afterUpdateExecute)
                    d->AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { statement->Free(); };
                TCustomDAUpdateSQL update;
                const TStatementType type = o.op == Op::Update ? stUpdate : o.op == Op::Delete ? stDelete : stInsert;
                update.SetUpdateObject(type, statement->Get());
                d->SetUpdateObject(&update);
                if (callers)
                    files.connection.StartTransaction();
                d->Lock();
                TDATransaction& transaction = *d->UsedUpdateTransaction();
                const String heard = ErrorOf<core::Exception>([&] { Change(*d, o.op, u"e2"); });
                const String unlocked = ErrorOf<core::Exception>([&] {
                    d->UnLock();
                    if (files.connection.InTransaction())
                        files.connection.Commit();
                    if (transaction.Active())
                        transaction.Commit();
                });
                d->AfterUpdateExecute = nullptr;
                SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", unlocked: " + core::ToUtf8(unlocked));
                EXPECT_FALSE(statement->Get()) << "the handler freed nothing";
                EXPECT_EQ(heard, afterUpdateExecute ? u"no exception"
                                                    : u"The update statement's command was freed by its handler");
                EXPECT_EQ(unlocked, u"no exception");
                EXPECT_EQ(d->State(), dsBrowse);
                EXPECT_EQ(Table(), String(o.table)) << "the lock's end took back what the dataset shows saved";
                EXPECT_EQ(ShownOf(*d), Table());
                d->SetUpdateObject(nullptr);
            }
}

// A handler that runs once the change's statement ran and returned frees that statement: the commit
// of the statements' own transaction (two of them under auto-commit; the OnCommit of the connection's
// default transaction) frees the command; a handler of the update dataset's rows (one to a fetch)
// frees the dataset as they are counted (fetched to their end), as the send moves to the first for
// the values handed back, or as it closes them before an insert's key is read; the dataset's
// AfterUpdateExecute frees an insert's command while the application holds a lock. Nothing of the
// freed statement is read after (its count, its parameters, its rows, the inserted row's key, the
// transaction it ran in), the change is written once and not left to be sent again (nor taken back
// by the lock's end), and the dataset shows what the table holds.
TEST_F(SharedUpdateCommand, AStatementFreedByAHandlerAfterItReturnedIsNotReadAgain)
{
    enum class FreedBy { OwnCommit, BeforeFetch, AfterFetch, AfterScroll, AfterClose, AfterUpdateExecuteUnderALock };
    const String freed = u"The update statement's command was freed by its handler";
    const struct {
        const char* name;
        FreedBy by;
        Op op;
        bool cached;
        const char16_t* heard;
        const char16_t* table;
    } cases[] = {
        {"the own commit, an update applied", FreedBy::OwnCommit, Op::Update, true, u"no exception",
         u"1:a1,2:e2,3:a3"},
        {"the own commit, an update posted", FreedBy::OwnCommit, Op::Update, false, u"no exception", u"1:a1,2:e2,3:a3"},
        {"the own commit, an insert posted", FreedBy::OwnCommit, Op::Insert, false, u"no exception",
         u"1:a1,2:a2,3:a3,7:e2"},
        {"BeforeFetch of the count's fetch", FreedBy::BeforeFetch, Op::Update, false, freed.c_str(), u"1:a1,2:e2,3:a3"},
        {"AfterFetch of the count's fetch", FreedBy::AfterFetch, Op::Update, false, freed.c_str(), u"1:a1,2:e2,3:a3"},
        {"AfterFetch of the count's fetch, an insert applied", FreedBy::AfterFetch, Op::Insert, true, freed.c_str(),
         u"1:a1,2:a2,3:a3,7:e2"},
        {"AfterFetch of the count's fetch, an update applied", FreedBy::AfterFetch, Op::Update, true, freed.c_str(),
         u"1:a1,2:e2,3:a3"},
        {"AfterScroll of the move to the values handed back", FreedBy::AfterScroll, Op::Update, false, freed.c_str(),
         u"1:a1,2:e2,3:a3"},
        {"AfterClose of the send's close, an insert", FreedBy::AfterClose, Op::Insert, false, u"no exception",
         u"1:a1,2:a2,3:a3,7:e2"},
        {"AfterUpdateExecute of an insert under a lock", FreedBy::AfterUpdateExecuteUnderALock, Op::Insert, false,
         u"no exception", u"1:a1,2:a2,3:a3,7:e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.other.ExecSQL(u"DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3');"
                            u"DELETE FROM audit");
        const bool command = c.by == FreedBy::OwnCommit || c.by == FreedBy::AfterUpdateExecuteUnderALock;
        const bool several = c.by == FreedBy::OwnCommit;
        const bool insert = c.op == Op::Insert;
        auto d = OpenT0(2, c.cached);
        d->Options().SetReturnParams(!c.cached);
        d->Options().SetStrictUpdate(!several);  // two statements count two rows
        const String text = !command  ? TextOf(c.op) + u" RETURNING id, name"
                            : !several ? TextOf(c.op)
                            : insert ? u"INSERT INTO t0 (id, name) VALUES (:id, :name); INSERT INTO audit VALUES (:id)"
                                     : u"UPDATE t0 SET name = :name WHERE id = :OLD_id; "
                                       u"INSERT INTO audit VALUES (:OLD_id)";
        UpdateStatement statement(files.connection, !command, text);
        TCustomDAUpdateSQL update;
        update.SetUpdateObject(insert ? stInsert : stUpdate, statement.Get());
        d->SetUpdateObject(&update);
        TDATransaction& transaction = *files.connection.GetDefaultTransaction();
        bool opened = false;
        const auto free = [&] {
            if (opened)
                statement.Free();
        };
        if (c.by == FreedBy::AfterUpdateExecuteUnderALock) {
            d->Lock();
            d->AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) { statement.Free(); };
        } else if (command) {
            transaction.OnCommit = [&](core::Object*) { statement.Free(); };
        } else {
            TSQLiteDADataSet& rows = *statement.rows;
            rows.SetFetchRows(1);
            rows.AfterOpen = [&](TDataSet&) { opened = true; };
            switch (c.by) {
            case FreedBy::BeforeFetch: rows.BeforeFetch = [&](TCustomDADataSet&, bool&) { free(); }; break;
            case FreedBy::AfterFetch: rows.AfterFetch = [&](TCustomDADataSet&) { free(); }; break;
            case FreedBy::AfterScroll: rows.AfterScroll = [&](TDataSet&) { free(); }; break;
            case FreedBy::AfterClose: rows.AfterClose = [&](TDataSet&) { free(); }; break;
            case FreedBy::OwnCommit:
            case FreedBy::AfterUpdateExecuteUnderALock: break;
            }
        }
        const String heard = ErrorOf<core::Exception>([&] {
            Change(*d, c.op, u"e2");
            if (c.cached) {
                d->ApplyUpdates();
                d->CommitUpdates();
            }
        });
        transaction.OnCommit = nullptr;
        d->AfterUpdateExecute = nullptr;
        EXPECT_FALSE(statement.Get()) << "the handler freed nothing";
        EXPECT_EQ(heard, String(c.heard));
        if (c.by == FreedBy::AfterUpdateExecuteUnderALock) {
            EXPECT_EQ(ErrorOf<core::Exception>([&] { d->UnLock(); }), u"no exception");
        }
        EXPECT_EQ(Table(), String(c.table)) << "the change is not in the table once";
        if (several) {
            EXPECT_EQ(files.FileValue(u"SELECT group_concat(id) FROM audit").AsString(), insert ? u"7" : u"2");
        }
        EXPECT_FALSE(d->UpdatesPending());
        EXPECT_EQ(ShownOf(*d), Table()) << "the dataset shows what the table does not hold";
        d->SetUpdateObject(nullptr);
    }
}

// StrictUpdate: the change's statement matches no row (another user moved it away), so the change
// wrote nothing. Without a handler it fails "Found 0 records" and stays: a post keeps its record in
// its edit, a cached change stays pending. So it does when the command's AfterExecute frees the
// command once it ran: its count, read as it ran, is checked all the same.
TEST_F(SharedUpdateCommand, AStrictUpdateOfNoRowWhoseCommandAHandlerFreedStaysToBeSent)
{
    const struct {
        const char* name;
        bool dataSet;
        bool frees;
        const char16_t* heard;
    } cases[] = {
        {"a command, no handler", false, false, u"Update failed. Found 0 records"},
        {"a dataset, no handler", true, false, u"Update failed. Found 0 records"},
        {"the command freed by its AfterExecute", false, true, u"The update statement's command was freed by its handler"},
    };
    for (const auto& c : cases)
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cached ? ", applied" : ", posted"));
            ResetT0();
            auto d = OpenT0(2, cached);
            d->Options().SetStrictUpdate(true);
            int calls = 0;
            std::optional<UpdateStatement> statement;
            statement.emplace(files.connection, c.dataSet,
                              c.dataSet ? TextOf(Op::Update) + u" RETURNING id, name" : TextOf(Op::Update),
                              [&](core::Object*, bool Ran) {
                                  if (Ran && c.frees && ++calls == 1)
                                      statement->Free();
                              });
            TCustomDAUpdateSQL update;
            update.SetModifyObject(statement->Get());
            d->SetUpdateObject(&update);
            files.other.ExecSQL(u"UPDATE t0 SET id = 20 WHERE id = 2");
            if (cached)
                Change(*d, Op::Update, u"e2");
            const String heard = ErrorOf<core::Exception>([&] {
                if (cached)
                    d->ApplyUpdates();
                else
                    Change(*d, Op::Update, u"e2");
            });
            EXPECT_EQ(heard, String(c.heard));
            EXPECT_EQ(Table(), u"1:a1,3:a3,20:a2");
            if (cached)
                EXPECT_TRUE(d->UpdatesPending()) << "a change that wrote no row was marked applied";
            else
                EXPECT_EQ(ShownOf(*d), u"edit 2:e2") << "a change that wrote no row was stored as saved";
            if (d->State() == dsEdit)
                d->Cancel();
            d->SetUpdateObject(nullptr);
        }
}

// An insert whose text hands back the key the table made and a default (INSERT ... RETURNING), whose
// rows a handler of the send's own open (their AfterOpen) closes before they were read: a disconnect
// of their connection or a move to another. The post says its count could not be read; the row is
// written once and its key read as for any insert; the values the rows held went with them, and the
// record keeps those it was sent with: a refresh shows the table's.
TEST_F(SharedUpdateCommand, AnInsertWhoseReturnedRowsAHandlerClosedKeepsItsOwnValuesTillARefresh)
{
    files.other.ExecSQL(u"CREATE TABLE t3 (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, stamp TEXT DEFAULT 'srv')");
    for (const bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "moved to another connection" : "their connection disconnected");
        files.other.ExecSQL(u"DELETE FROM t3");
        TSQLiteDAConnection third;
        third.SetLoginPrompt(false);
        third.SetServer(files.file.FileName());
        third.Connect();
        TSQLiteDADataSet d;
        d.SetConnection(&files.connection);
        d.SQL().SetText(u"SELECT id, name, stamp FROM t3 ORDER BY id");
        d.SetKeyFields(u"id");
        d.Options().SetReturnParams(true);
        d.Open();
        UpdateStatement statement(third, true, u"INSERT INTO t3 (name) VALUES (:name) RETURNING id, name, stamp");
        TSQLiteDADataSet& rows = *statement.rows;
        TCustomDAUpdateSQL update;
        update.SetInsertObject(&rows);
        d.SetUpdateObject(&update);
        int calls = 0;
        rows.AfterOpen = [&](TDataSet&) {
            if (++calls != 1)
                return;
            if (moves)
                rows.SetConnection(&files.connection);
            else
                third.Disconnect();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            d.Append();
            d.FieldByName(u"name")->SetAsString(u"n");
            d.Post();
        });
        rows.AfterOpen = nullptr;
        const auto shown = [&] {
            return d.FieldByName(u"id")->AsString() + u":" + d.FieldByName(u"name")->AsString() + u":" +
                   d.FieldByName(u"stamp")->AsString();
        };
        // Its count went with the rows: heard, the insert taken as written.
        EXPECT_NE(heard.find(u"closed the rows"), String::npos) << core::ToUtf8(heard);
        const String table =
            files.FileValue(u"SELECT group_concat(id || ':' || name || ':' || stamp) FROM t3").AsString();
        ASSERT_NE(table.find(u':'), String::npos);
        EXPECT_EQ(table.substr(table.find(u':')), u":n:srv") << "the row is not in the table once";
        EXPECT_EQ(d.State(), dsBrowse);
        EXPECT_EQ(shown() + u"srv", table) << "the record's key is not the row's";
        d.Refresh();
        EXPECT_EQ(shown(), table);
        d.SetUpdateObject(nullptr);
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

// The update object's statement is a dataset, whose text appends the name (each run shows in the
// row). While a post holds it, the application opens it again (in the monitor's report before the
// post's statement, in the dataset's own AfterExecute before the count, or in the BeforeOpen of the
// post's own open), or refreshes it (left open by an earlier run): refused as its Execute is, and the
// post's change is written once, not taken as run before its statement. The post's own run of a text
// that gives rows opens the dataset: that open goes on.
TEST_F(SharedUpdateCommand, AnOpenOrRefreshOfAHeldDataSetIsRefused)
{
    enum class How { Open, Refresh };
    const char16_t* const returning = u"UPDATE t0 SET name = name || :name WHERE id = :OLD_id RETURNING id";
    const char16_t* const plain = u"UPDATE t0 SET name = name || :name WHERE id = :OLD_id";
    const struct {
        const char* name;
        const char16_t* text;
        From from;  // MonitorBefore, AfterExecute or BeforeOpen
        How how;
        bool leftOpen;  // an earlier run (of no row) left the dataset open with its rows
    } cases[] = {
        {"open in the BeforeOpen of the send's own open", returning, From::BeforeOpen, How::Open, false},
        {"open before the statement, a text giving rows", returning, From::MonitorBefore, How::Open, false},
        {"open before the statement, a plain text", plain, From::MonitorBefore, How::Open, false},
        {"refresh before the statement, a text giving rows", returning, From::MonitorBefore, How::Refresh, true},
        {"close and open after the statement, a text giving rows", returning, From::AfterExecute, How::Open, false},
        {"close and open after the statement, a plain text", plain, From::AfterExecute, How::Open, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        auto a = OpenT0(2);
        TSQLiteDADataSet rows;
        rows.SetConnection(&files.connection);
        rows.SQL().SetText(c.text);
        if (c.leftOpen) {
            rows.ParamByName(u"name")->SetAsString(u"?");
            rows.ParamByName(u"OLD_id")->SetAsInteger(9);
            rows.Execute();
            ASSERT_TRUE(rows.Active());
        }
        TCustomDAUpdateSQL update;
        update.SetModifyObject(&rows);
        a->SetUpdateObject(&update);
        String inner = u"-";
        String tableThen = u"-";
        bool ranBefore = false;
        const auto second = [&] {
            inner = ErrorOf<core::Exception>([&] {
                if (c.how == How::Refresh) {
                    rows.Refresh();
                } else {
                    rows.Close();
                    rows.Open();
                }
            });
            tableThen = Table();
            if (c.from == From::MonitorBefore)
                ranBefore = a->SentChangeRan();
        };
        BeforeStatement monitor(a.get(), c.from == From::MonitorBefore, second);
        int calls = 0;
        if (c.from == From::AfterExecute)
            rows.AfterExecute = [&](core::Object*, bool Ran) {
                if (Ran && ++calls == 1)
                    second();
            };
        if (c.from == From::BeforeOpen)
            rows.BeforeOpen = [&](TDataSet&) {
                if (++calls == 1)
                    second();
            };
        a->Edit();
        a->FieldByName(u"name")->SetAsString(u"e2");
        const String heard = ErrorOf<core::Exception>([&] { a->Post(); });
        monitor.SetActive(false);
        rows.AfterExecute = nullptr;
        rows.BeforeOpen = nullptr;
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", inner: " + core::ToUtf8(inner));
        EXPECT_EQ(inner, String(UpdateCommandInUse));
        if (c.from == From::MonitorBefore) {
            EXPECT_EQ(tableThen, u"1:a1,2:a2,3:a3") << "the held statement ran before the post's own run";
            EXPECT_FALSE(ranBefore) << "the post's change was taken as run before its statement";
        }
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(Table(), u"1:a1,2:a2e2,3:a3") << "the post's change was not written once";
        EXPECT_EQ(ShownOf(*a), u"1:a1,2:e2,3:a3");
        // Held no more: the dataset opens as before (its text run with the post's last parameters).
        EXPECT_EQ(ErrorOf<core::Exception>([&] {
                      rows.Close();
                      rows.ParamByName(u"name")->SetAsString(u"!");
                      rows.ParamByName(u"OLD_id")->SetAsInteger(1);
                      rows.Execute();
                  }),
                  u"no exception");
        EXPECT_EQ(Table(), u"1:a1!,2:a2e2,3:a3");
        a->SetUpdateObject(nullptr);
    }
}

// A post's change is sent through the update object's dataset, whose text hands back rows: the send's
// own open shows them, and the send counts them after. A handler closing the dataset before (its
// AfterOpen) is refused with the clear error: the count reads the statement's rows, the change is
// written once and the post reports success. A handler that lets the refusal out fails after the
// statement ran: the post hears it, the change counts as written, and the record is not left to be
// written again. A close in AfterExecute, before the open, closes nothing and goes on.
TEST_F(SharedUpdateCommand, ACloseOfTheSendsDataSetBeforeItsCountIsRefused)
{
    enum class In { AfterOpen, AfterExecute };
    const struct {
        const char* name;
        In in;
        bool letOut;  // the handler lets the close's failure out
        const char16_t* inner;
        const char16_t* heard;
    } cases[] = {
        {"closed in its AfterOpen", In::AfterOpen, false, UpdateCommandInUse, u"no exception"},
        {"closed in its AfterOpen, the refusal let out", In::AfterOpen, true, UpdateCommandInUse, UpdateCommandInUse},
        {"closed in its AfterExecute, before the open", In::AfterExecute, false, u"no exception", u"no exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        auto a = OpenT0(2);
        TSQLiteDADataSet rows;
        rows.SetConnection(&files.connection);
        rows.SQL().SetText(u"UPDATE t0 SET name = name || :name WHERE id = :OLD_id RETURNING id, name");
        TCustomDAUpdateSQL update;
        update.SetModifyObject(&rows);
        a->SetUpdateObject(&update);
        String inner = u"-";
        int calls = 0;
        const auto close = [&] {
            if (++calls != 1)
                return;
            inner = ErrorOf<core::Exception>([&] { rows.Close(); });
            if (c.letOut && inner != u"no exception")
                throw core::Exception(inner);
        };
        if (c.in == In::AfterExecute)
            rows.AfterExecute = [&](core::Object*, bool Ran) {
                if (Ran)
                    close();
            };
        else
            rows.AfterOpen = [&](TDataSet&) { close(); };
        a->Edit();
        a->FieldByName(u"name")->SetAsString(u"e2");
        const String heard = ErrorOf<core::Exception>([&] { a->Post(); });
        rows.AfterExecute = nullptr;
        rows.AfterOpen = nullptr;
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", inner: " + core::ToUtf8(inner));
        EXPECT_EQ(inner, String(c.inner));
        EXPECT_EQ(heard, String(c.heard));
        EXPECT_EQ(Table(), u"1:a1,2:a2e2,3:a3") << "the post's change was not written once";
        // Not left in its edit to be posted again: the record shows what was written.
        EXPECT_EQ(ShownOf(*a), u"1:a1,2:e2,3:a3");
        EXPECT_FALSE(rows.Active()) << "the send left its dataset open";
        a->SetUpdateObject(nullptr);
    }
}

// The application runs the command (or the dataset) itself, and a handler of that run (the monitor's
// report before its statement, or its AfterExecute) posts a dataset whose update object uses it. The
// post is refused with the clear error, before it writes the command's parameters: the application's
// run writes its own row and counts its own rows, and the post, still in its edit, is sent once the
// run ended.
TEST_F(SharedUpdateCommand, ASendThroughACommandTheApplicationRunsIsRefused)
{
    const struct {
        const char* name;
        bool dataset;  // the statement is a dataset's, not a command's
        From from;     // MonitorBefore or AfterExecute
        int appRow;    // the row the application's run updates (9: none)
        const char16_t* table;  // after the application's run
        int count;              // the application's count
    } cases[] = {
        {"command, post in its run's before-report", false, From::MonitorBefore, 3, u"1:a1,2:a2,3:x3", 1},
        {"command, post in its run's AfterExecute, no row changed", false, From::AfterExecute, 9, u"1:a1,2:a2,3:a3", 0},
        {"dataset, post in its run's before-report", true, From::MonitorBefore, 3, u"1:a1,2:a2,3:x3", 1},
        {"dataset, post in its run's AfterExecute", true, From::AfterExecute, 3, u"1:a1,2:a2,3:x3", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        auto a = OpenT0(2);
        int calls = 0;
        String post = u"-";
        const auto second = [&] {
            post = ErrorOf<core::Exception>([&] {
                a->Edit();
                a->FieldByName(u"name")->SetAsString(u"e2");
                a->Post();
            });
        };
        UpdateStatement own(files.connection, c.dataset, TextOf(Op::Update), [&](core::Object*, bool Ran) {
            if (c.from == From::AfterExecute && Ran && ++calls == 1)
                second();
        });
        core::Component* const statement = own.Get();
        TDAParams* const params = &own.Params();
        TCustomDAUpdateSQL update;
        update.SetModifyObject(statement);
        a->SetUpdateObject(&update);
        BeforeStatement monitor(statement, c.from == From::MonitorBefore, second);
        params->ParamByName(u"name")->SetAsString(u"x3");
        params->ParamByName(u"OLD_id")->SetAsInteger(c.appRow);
        const String run = ErrorOf<core::Exception>([&] { TDBAccessUtils::Execute(statement); });
        const int count = TDBAccessUtils::GetRowsAffected(statement);
        monitor.SetActive(false);
        SCOPED_TRACE("run: " + core::ToUtf8(run) + ", post: " + core::ToUtf8(post));
        EXPECT_EQ(post, String(UpdateCommandInUse));
        EXPECT_EQ(run, u"no exception");
        EXPECT_EQ(Table(), String(c.table)) << "the application's run did not write its own row";
        EXPECT_EQ(count, c.count) << "the application's count is not its own";
        // The refused post kept its edit; sent now, it goes through the same statement.
        EXPECT_EQ(ShownOf(*a), u"edit 2:e2");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { a->Post(); }), u"no exception");
        EXPECT_EQ(Table(), String(c.table).substr(0, 5) + u"2:e2" + String(c.table).substr(9));
        a->SetUpdateObject(nullptr);
    }
}

// Roads that use the update object's command legitimately, around or inside a send that holds it:
// none is refused, and each leaves the table as written.
TEST_F(SharedUpdateCommand, UsesOfTheCommandAroundASendGoOn)
{
    enum class Road { CachedApplyOfSeveral, OnUpdateRecordRunsTheCommand, AfterUpdateExecuteRunsTheCommand,
                      AfterExecuteRunsAnotherCommand, LockThenUpdateThroughOneDataSet };
    const struct {
        const char* name;
        Road road;
        const char16_t* table;
    } cases[] = {
        {"a cached apply of three changes through one update object", Road::CachedApplyOfSeveral, u"1:x1,2:x2"},
        {"OnUpdateRecord sets the command's parameters and runs it itself", Road::OnUpdateRecordRunsTheCommand,
         u"1:x1,2:x2,3:a3"},
        {"AfterUpdateExecute runs the command for another row", Road::AfterUpdateExecuteRunsTheCommand,
         u"1:a1,2:e2,3:y3"},
        {"the command's AfterExecute runs another command", Road::AfterExecuteRunsAnotherCommand,
         u"1:z1,2:e2,3:a3"},
        {"one dataset as the update object's lock and modify statements", Road::LockThenUpdateThroughOneDataSet,
         u"1:a1,2:e2,3:a3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        const bool cached = c.road == Road::CachedApplyOfSeveral || c.road == Road::OnUpdateRecordRunsTheCommand;
        auto a = OpenT0(1, cached);
        auto command = files.connection.CreateSQL();
        command->SQL().SetText(TextOf(Op::Update));
        auto remove = files.connection.CreateSQL();
        remove->SQL().SetText(TextOf(Op::Delete));
        auto another = files.connection.CreateSQL();
        another->SQL().SetText(u"UPDATE t0 SET name = 'z1' WHERE id = 1");
        TSQLiteDADataSet both;
        both.SetConnection(&files.connection);
        TCustomDAUpdateSQL update;
        if (c.road == Road::LockThenUpdateThroughOneDataSet) {
            // The lock and the update share one dataset: each run is its own send's, one after the other.
            both.SQL().SetText(u"UPDATE t0 SET name = coalesce(:name, name) WHERE id = :OLD_id");
            update.SetModifyObject(&both);
            update.SetLockObject(&both);
            a->SetLockMode(lmOptimistic);
        } else {
            update.SetModifyObject(command.get());
            update.SetDeleteObject(remove.get());
        }
        a->SetUpdateObject(&update);
        String inner = u"-";
        if (c.road == Road::OnUpdateRecordRunsTheCommand)
            a->OnUpdateRecord = [&](TDataSet& D, TUpdateKind, int& Action) {
                command->ParamByName(u"name")->SetAsString(D.FieldByName(u"name")->AsString());
                command->ParamByName(u"OLD_id")->SetAsInteger(D.FieldByName(u"id")->AsInteger());
                command->Execute();
                Action = uaApplied;
            };
        if (c.road == Road::AfterUpdateExecuteRunsTheCommand)
            a->AfterUpdateExecute = [&](TDataSet&, TStatementTypes, TDAParams*) {
                inner = ErrorOf<core::Exception>([&] {
                    command->ParamByName(u"name")->SetAsString(u"y3");
                    command->ParamByName(u"OLD_id")->SetAsInteger(3);
                    command->Execute();
                });
            };
        int calls = 0;
        if (c.road == Road::AfterExecuteRunsAnotherCommand)
            command->AfterExecute = [&](core::Object*, bool Ran) {
                if (Ran && ++calls == 1)
                    inner = ErrorOf<core::Exception>([&] { another->Execute(); });
            };
        String heard;
        if (cached) {
            for (int id : {1, 2}) {
                a->Locate(u"id", Variant(id), {});
                Change(*a, Op::Update, u"x" + core::IntToStr(id));
            }
            if (c.road == Road::CachedApplyOfSeveral) {
                a->Locate(u"id", Variant(3), {});
                a->Delete();
            }
            heard = ErrorOf<core::Exception>([&] {
                a->ApplyUpdates();
                a->CommitUpdates();
            });
        } else {
            a->Locate(u"id", Variant(2), {});
            heard = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
        }
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", inner: " + core::ToUtf8(inner));
        EXPECT_EQ(heard, u"no exception");
        EXPECT_TRUE(inner == u"-" || inner == u"no exception");
        EXPECT_EQ(Table(), String(c.table));
        a->OnUpdateRecord = nullptr;
        a->AfterUpdateExecute = nullptr;
        command->AfterExecute = nullptr;
        a->SetUpdateObject(nullptr);
    }
}

const char16_t* const Returning = u"UPDATE t0 SET name = name || :name WHERE id = :OLD_id RETURNING id, name";

// A's post is sent through C, whose text writes and hands back the row. In C's AfterOpen (the send's
// own open, before the send counts its rows) a close goes through that the send does not refuse: C's
// connection is disconnected, C is moved to another connection, or C is freed. The statement ran
// under auto-commit, and its count went with the rows: the post reports that it could not be counted
// (the row may have been written, or, moved away by another user, matched none), and the record is
// not left to be written a second time (a post repeated, with C connected or made again, writes
// nothing more).
TEST_F(SharedUpdateCommand, ACloseTheSendLetsThroughLeavesTheChangeWrittenOnce)
{
    enum class Close { Disconnect, MovedToAnotherConnection, Freed };
    const struct {
        const char* name;
        Close close;
    } cases[] = {
        {"C's connection disconnected", Close::Disconnect},
        {"C moved to another connection", Close::MovedToAnotherConnection},
        {"C freed", Close::Freed},
    };
    for (const auto& c : cases)
        for (const bool matched : {true, false}) {  // another user moved row 2 away first
        SCOPED_TRACE(std::string(c.name) + (matched ? "" : ", the row moved away"));
        ResetT0();
        TSQLiteDAConnection third;
        third.SetLoginPrompt(false);
        third.SetServer(files.file.FileName());
        third.Connect();
        auto a = OpenT0(2);
        if (!matched)
            files.other.ExecSQL(u"UPDATE t0 SET id = 20 WHERE id = 2");
        auto rows = std::make_unique<TSQLiteDADataSet>();
        rows->SetConnection(&third);
        rows->SQL().SetText(Returning);
        TCustomDAUpdateSQL update;
        update.SetModifyObject(rows.get());
        a->SetUpdateObject(&update);
        String inner = u"-";
        int calls = 0;
        const Close how = c.close;
        rows->AfterOpen = [&, how](TDataSet&) {
            if (++calls != 1)
                return;
            // This handler may go with what it frees: what it uses after is taken first.
            auto& ownRows = rows;
            auto& ownInner = inner;
            auto& ownThird = third;
            auto& ownFiles = files;
            ownInner = ErrorOf<core::Exception>([&] {
                switch (how) {
                case Close::Disconnect: ownThird.Disconnect(); break;
                case Close::MovedToAnotherConnection: ownRows->SetConnection(&ownFiles.connection); break;
                case Close::Freed: ownRows.reset(); break;
                }
            });
        };
        const String heard = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
        if (rows)
            rows->AfterOpen = nullptr;
        const String shown = ShownOf(*a);
        const String tableThen = Table();
        String again = u"-";
        if (a->State() == dsEdit) {
            if (!third.Connected())
                third.Connect();
            if (!rows) {
                rows = std::make_unique<TSQLiteDADataSet>();
                rows->SetConnection(&third);
                rows->SQL().SetText(Returning);
                update.SetModifyObject(rows.get());
            }
            again = ErrorOf<core::Exception>([&] { a->Post(); });
        }
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", inner: " + core::ToUtf8(inner) + ", shown: " +
                     core::ToUtf8(shown) + ", again: " + core::ToUtf8(again));
        const String table = matched ? u"1:a1,2:a2e2,3:a3" : u"1:a1,3:a3,20:a2";
        EXPECT_EQ(inner, u"no exception") << "a close the send lets through raised";
        EXPECT_EQ(tableThen, table);
        // The count went with the rows: the change is not reported saved, nor as a miss.
        EXPECT_NE(heard.find(c.close == Close::Freed ? u"freed" : u"closed the rows"), String::npos)
            << "a change whose count was lost was reported as counted";
        EXPECT_EQ(shown, u"1:a1,2:e2,3:a3") << "the record was left to be written again";
        EXPECT_EQ(Table(), table) << "the change was written twice";
        a->SetUpdateObject(nullptr);
    }
}

// A cached apply sends A's change through C, whose text writes and hands back the row; C's AfterOpen
// (the send's own open) closes C: refused, and the handler lets the refusal out or swallows it. The
// row was written once under auto-commit: whatever the apply heard, the change is not left pending,
// and a second apply and its commit leave the row written once.
TEST_F(SharedUpdateCommand, ARefusedCloseInACachedApplysOpenLeavesTheChangeWrittenOnce)
{
    for (const bool letOut : {true, false}) {
        SCOPED_TRACE(letOut ? "the refusal let out" : "the refusal swallowed");
        ResetT0();
        auto a = OpenT0(2, true);
        TSQLiteDADataSet rows;
        rows.SetConnection(&files.connection);
        rows.SQL().SetText(Returning);
        TCustomDAUpdateSQL update;
        update.SetModifyObject(&rows);
        a->SetUpdateObject(&update);
        ASSERT_EQ(ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); }), u"no exception");
        String inner = u"-";
        int calls = 0;
        rows.AfterOpen = [&](TDataSet&) {
            if (++calls != 1)
                return;
            inner = ErrorOf<core::Exception>([&] { rows.Close(); });
            if (letOut && inner != u"no exception")
                throw core::Exception(inner);
        };
        const String heard = ErrorOf<core::Exception>([&] { a->ApplyUpdates(); });
        rows.AfterOpen = nullptr;
        const String tableThen = Table();
        const String again = ErrorOf<core::Exception>([&] {
            a->ApplyUpdates();
            a->CommitUpdates();
        });
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", inner: " + core::ToUtf8(inner) + ", again: " +
                     core::ToUtf8(again));
        EXPECT_EQ(inner, String(UpdateCommandInUse));
        EXPECT_EQ(tableThen, u"1:a1,2:a2e2,3:a3");
        EXPECT_EQ(Table(), u"1:a1,2:a2e2,3:a3") << "the change was written twice";
        EXPECT_FALSE(a->UpdatesPending());
        a->SetUpdateObject(nullptr);
    }
}

// A's change is sent through C, whose text writes and hands back the row, then writes a row of audit:
// both statements run, each once, whole or not at all (the send runs them in a transaction of its
// own). Posted or applied from the cache, the change and its audit row are written once. A post whose
// second statement is refused (audit holds the id already), or whose own transaction C's AfterOpen
// ends by a disconnect, leaves neither written and is not reported saved; repeated, it writes both.
TEST_F(SharedUpdateCommand, AChangeSentThroughATextWhoseFirstStatementGivesRowsRunsEveryStatementOnce)
{
    enum class Way { Posted, Applied, SecondRefused, DisconnectInAfterOpen };
    const struct {
        const char* name;
        Way way;
    } cases[] = {
        {"posted", Way::Posted},
        {"applied from the cache", Way::Applied},
        {"posted, the second statement refused", Way::SecondRefused},
        {"posted, C's AfterOpen disconnects", Way::DisconnectInAfterOpen},
    };
    files.other.ExecSQL(u"CREATE UNIQUE INDEX audit_once ON audit (id)");
    const auto audit = [&] { return files.FileValue(u"SELECT count(*) FROM audit WHERE id = 2").AsInteger(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        files.other.ExecSQL(c.way == Way::SecondRefused ? u"DELETE FROM audit; INSERT INTO audit VALUES (2)"
                                                        : u"DELETE FROM audit");
        TSQLiteDAConnection third;
        third.SetLoginPrompt(false);
        third.SetServer(files.file.FileName());
        third.Connect();
        auto a = OpenT0(2, c.way == Way::Applied);
        TSQLiteDADataSet rows;
        rows.SetConnection(&third);
        rows.SQL().SetText(String(Returning) + u"; INSERT INTO audit VALUES (:OLD_id)");
        TCustomDAUpdateSQL update;
        update.SetModifyObject(&rows);
        a->SetUpdateObject(&update);
        int opens = 0;
        String inner = u"-";
        rows.AfterOpen = [&](TDataSet&) {
            if (++opens == 1 && c.way == Way::DisconnectInAfterOpen)
                inner = ErrorOf<core::Exception>([&] { third.Disconnect(); });
        };
        String heard = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
        if (c.way == Way::Applied && heard == u"no exception")
            heard = ErrorOf<core::Exception>([&] {
                a->ApplyUpdates();
                a->CommitUpdates();
            });
        rows.AfterOpen = nullptr;
        const String tableThen = Table();
        const int auditThen = audit();
        String again = u"-";
        if (a->State() == dsEdit) {
            if (!third.Connected())
                third.Connect();
            files.other.ExecSQL(u"DELETE FROM audit");
            again = ErrorOf<core::Exception>([&] { a->Post(); });
        }
        SCOPED_TRACE("heard: " + core::ToUtf8(heard) + ", inner: " + core::ToUtf8(inner) + ", again: " +
                     core::ToUtf8(again));
        if (c.way == Way::Posted || c.way == Way::Applied) {
            EXPECT_EQ(heard, u"no exception");
            EXPECT_EQ(tableThen, u"1:a1,2:a2e2,3:a3");
            EXPECT_EQ(auditThen, 1);
            EXPECT_EQ(again, u"-");
        } else {
            EXPECT_EQ(heard, c.way == Way::SecondRefused ? u"UNIQUE constraint failed: audit.id"
                                                         : u"One of the connections in the transaction is not active");
            EXPECT_EQ(tableThen, u"1:a1,2:a2,3:a3") << "half a change was written";
            EXPECT_EQ(auditThen, c.way == Way::SecondRefused ? 1 : 0);
            EXPECT_EQ(again, u"no exception");
        }
        EXPECT_EQ(Table(), u"1:a1,2:a2e2,3:a3");
        EXPECT_EQ(audit(), 1) << "the audit row was not written once";
        EXPECT_EQ(a->State(), dsBrowse);
        EXPECT_FALSE(a->UpdatesPending());
        a->SetUpdateObject(nullptr);
    }
}

// The application opens (or refreshes) C, A's modify dataset, and the open ends on one of its ways
// out: BeforeOpen or AfterOpen raises, a handler frees C (after pointing A's update object at another
// command), or a refresh's AfterScroll raises. The open's hold ends with it: A's post then goes
// through, and nothing freed is read.
TEST_F(SharedUpdateCommand, TheApplicationsOpenEndsItsHoldOnEveryWayOut)
{
    enum class Way { BeforeOpenRaises, AfterOpenRaises, AfterOpenFrees, RefreshReportFrees, RefreshAfterScrollRaises };
    const struct {
        const char* name;
        Way way;
        const char16_t* table;  // after A's post
    } cases[] = {
        {"open, BeforeOpen raises", Way::BeforeOpenRaises, u"1:a1,2:a2e2,3:a3"},
        {"open, AfterOpen raises", Way::AfterOpenRaises, u"1:a1,2:a2e2,3:a3x"},
        {"open, AfterOpen frees the dataset", Way::AfterOpenFrees, u"1:a1,2:e2,3:a3x"},
        {"refresh, its report before the statement frees the dataset", Way::RefreshReportFrees, u"1:a1,2:e2,3:a3x"},
        {"refresh, AfterScroll raises", Way::RefreshAfterScrollRaises, u"1:a1,2:a2e2,3:a3xx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        auto a = OpenT0(2);
        auto rows = std::make_unique<TSQLiteDADataSet>();
        rows->SetConnection(&files.connection);
        rows->SQL().SetText(Returning);
        auto other = files.connection.CreateSQL();
        other->SQL().SetText(TextOf(Op::Update));
        TCustomDAUpdateSQL update;
        update.SetModifyObject(rows.get());
        a->SetUpdateObject(&update);
        rows->ParamByName(u"name")->SetAsString(u"x");
        rows->ParamByName(u"OLD_id")->SetAsInteger(3);
        const bool refresh = c.way == Way::RefreshReportFrees || c.way == Way::RefreshAfterScrollRaises;
        if (refresh)
            rows->Open();
        const auto frees = [&] {
            auto& ownRows = rows;
            auto& ownUpdate = update;
            auto& ownOther = other;
            ownUpdate.SetModifyObject(ownOther.get());
            ownRows.reset();
        };
        BeforeStatement monitor(rows.get(), c.way == Way::RefreshReportFrees, frees);
        int calls = 0;
        switch (c.way) {
        case Way::BeforeOpenRaises:
            rows->BeforeOpen = [](TDataSet&) { throw core::Exception(u"raised by BeforeOpen"); };
            break;
        case Way::AfterOpenRaises:
            rows->AfterOpen = [](TDataSet&) { throw core::Exception(u"raised by AfterOpen"); };
            break;
        case Way::AfterOpenFrees: rows->AfterOpen = [&](TDataSet&) { frees(); }; break;
        case Way::RefreshAfterScrollRaises:
            rows->AfterScroll = [&](TDataSet&) {
                if (++calls == 1)
                    throw core::Exception(u"raised by AfterScroll");
            };
            break;
        case Way::RefreshReportFrees: break;
        }
        const String run = ErrorOf<core::Exception>([&] {
            if (refresh)
                rows->Refresh();
            else
                rows->Open();
        });
        monitor.SetActive(false);
        if (rows) {
            rows->BeforeOpen = nullptr;
            rows->AfterOpen = nullptr;
            rows->AfterScroll = nullptr;
        }
        const String post = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
        SCOPED_TRACE("run: " + core::ToUtf8(run) + ", post: " + core::ToUtf8(post));
        EXPECT_EQ(post, u"no exception") << "the application's open left its hold behind";
        EXPECT_EQ(Table(), String(c.table));
        a->SetUpdateObject(nullptr);
    }
}

// Roads beside the application's open of a dataset that use other commands or datasets go on: its
// AfterOpen posts A through another command; a detail's re-run on its master's move posts A through
// another command; the master posts its own record in its AfterOpen; the application opens a dataset
// in a handler of A's send through another command; one dataset is A's lock and refresh statements
// after a post (each its own send).
TEST_F(SharedUpdateCommand, RoadsBesideTheApplicationsOpenGoOn)
{
    enum class Road { AfterOpenPostsThroughAnother, DetailReopenPostsThroughAnother, MasterPostsItselfInAfterOpen,
                      OpenInAnotherSendsHandler, LockAndRefreshThroughOneDataSet };
    const struct {
        const char* name;
        Road road;
        const char16_t* table;
    } cases[] = {
        {"AfterOpen posts through another command", Road::AfterOpenPostsThroughAnother, u"1:a1,2:e2,3:a3x"},
        {"a detail's re-run on its master's move posts through another command",
         Road::DetailReopenPostsThroughAnother, u"1:a1,2:e2,3:a3"},
        {"the master posts its own record in its AfterOpen", Road::MasterPostsItselfInAfterOpen, u"1:m1,2:e2,3:a3"},
        {"the application opens a dataset in another send's handler", Road::OpenInAnotherSendsHandler,
         u"1:a1,2:e2,3:a3"},
        {"one dataset as the lock and the refresh after an update", Road::LockAndRefreshThroughOneDataSet,
         u"1:a1,2:e2,3:a3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        auto a = OpenT0(2);
        auto other = files.connection.CreateSQL();
        other->SQL().SetText(TextOf(Op::Update));
        TCustomDAUpdateSQL update;
        update.SetModifyObject(other.get());
        a->SetUpdateObject(&update);
        TSQLiteDADataSet rows;
        rows.SetConnection(&files.connection);
        rows.SQL().SetText(Returning);
        rows.ParamByName(u"name")->SetAsString(u"x");
        rows.ParamByName(u"OLD_id")->SetAsInteger(3);
        TSQLiteDADataSet master;
        master.SetConnection(&files.connection);
        master.SQL().SetText(u"SELECT id, name FROM t0 ORDER BY id");
        master.SetKeyFields(u"id");
        TDataSource source;
        source.SetDataSet(&master);
        TSQLiteDADataSet detail;
        detail.SetConnection(&files.connection);
        detail.SQL().SetText(u"SELECT id, name FROM t0");
        detail.SetMasterFields(u"id");
        detail.SetDetailFields(u"id");
        detail.SetMasterSource(&source);
        TSQLiteDADataSet both;
        both.SetConnection(&files.connection);
        both.SQL().SetText(u"SELECT id, name FROM t0 WHERE id = :OLD_id");
        TSQLiteDADataSet unrelated;
        unrelated.SetConnection(&files.connection);
        unrelated.SQL().SetText(u"SELECT id FROM t0");
        String inner = u"-";
        String run = u"-";
        int calls = 0;
        const auto postA = [&] {
            if (++calls == 1)
                inner = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
        };
        switch (c.road) {
        case Road::AfterOpenPostsThroughAnother:
            rows.AfterOpen = [&](TDataSet&) { postA(); };
            run = ErrorOf<core::Exception>([&] { rows.Open(); });
            break;
        case Road::DetailReopenPostsThroughAnother:
            run = ErrorOf<core::Exception>([&] {
                master.Open();
                detail.Open();
                detail.AfterOpen = [&](TDataSet&) { postA(); };
                detail.AfterRefresh = [&](TDataSet&) { postA(); };
                master.Next();
            });
            break;
        case Road::MasterPostsItselfInAfterOpen:
            master.AfterOpen = [&](TDataSet& M) {
                if (++calls != 1)
                    return;
                const String own = ErrorOf<core::Exception>([&] { Change(M, Op::Update, u"m1"); });
                inner = own == u"no exception" ? ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); }) : own;
            };
            run = ErrorOf<core::Exception>([&] {
                master.Open();
                detail.Open();
            });
            break;
        case Road::OpenInAnotherSendsHandler:
            other->AfterExecute = [&](core::Object*, bool Ran) {
                if (Ran && ++calls == 1)
                    inner = ErrorOf<core::Exception>([&] { unrelated.Open(); });
            };
            run = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
            other->AfterExecute = nullptr;
            break;
        case Road::LockAndRefreshThroughOneDataSet:
            update.SetLockObject(&both);
            update.SetRefreshObject(&both);
            a->SetLockMode(lmOptimistic);
            a->SetRefreshOptions(TRefreshOptions{roAfterUpdate});
            run = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
            inner = u"no exception";
            break;
        }
        rows.AfterOpen = nullptr;
        detail.AfterOpen = nullptr;
        detail.AfterRefresh = nullptr;
        master.AfterOpen = nullptr;
        SCOPED_TRACE("run: " + core::ToUtf8(run) + ", inner: " + core::ToUtf8(inner));
        EXPECT_EQ(run, u"no exception");
        EXPECT_EQ(inner, u"no exception");
        EXPECT_EQ(Table(), String(c.table));
        EXPECT_FALSE(both.Active()) << "a send left its dataset open";
        a->SetUpdateObject(nullptr);
    }
}

// C, A's modify dataset, is a detail of master M (its parameter mid follows M's record): M's move
// runs C's statement again. A send through C from that re-run (its report before the statement) is
// refused, as from the application's open or refresh, and sent afterwards; the re-run from a handler
// of A's send through C (M moved in the send's report before its statement) is refused, as an open or
// refresh of a held dataset is. Either way each row is written once, by its own run.
TEST_F(SharedUpdateCommand, ADetailsRerunOnItsMastersMoveAndASendThroughItAreKeptApart)
{
    const struct {
        const char* name;
        bool sendInRerun;  // else the re-run inside the send
        const char16_t* table;  // after the master's move and A's post
    } cases[] = {
        {"A's post inside the detail's re-run", true, u"1:a1,2:a2e2,3:a3xx"},
        {"the detail's re-run inside A's post", false, u"1:a1,2:a2e2,3:a3x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        auto a = OpenT0(2);
        a->BeforeUpdateExecute = [](TDataSet&, TStatementTypes, TDAParams*) {};
        TSQLiteDADataSet master;
        master.SetConnection(&files.connection);
        master.SQL().SetText(u"SELECT id AS mid FROM t0 ORDER BY id");
        master.Open();
        TDataSource source;
        source.SetDataSet(&master);
        TSQLiteDADataSet rows;
        rows.SetConnection(&files.connection);
        rows.SQL().SetText(u"UPDATE t0 SET name = name || :name WHERE id = :OLD_id AND :mid > 0 RETURNING id, name");
        rows.SetMasterSource(&source);
        rows.ParamByName(u"name")->SetAsString(u"x");
        rows.ParamByName(u"OLD_id")->SetAsInteger(3);
        rows.Open();
        ASSERT_EQ(Table(), u"1:a1,2:a2,3:a3x");
        TCustomDAUpdateSQL update;
        update.SetModifyObject(&rows);
        a->SetUpdateObject(&update);
        String inner = u"-";
        String outer = u"-";
        if (c.sendInRerun) {
            BeforeStatement monitor(&rows, true, [&] {
                inner = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
            });
            outer = ErrorOf<core::Exception>([&] { master.Next(); });
        } else {
            BeforeStatement monitor(a.get(), true, [&] { inner = ErrorOf<core::Exception>([&] { master.Next(); }); });
            outer = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
        }
        const String tableThen = Table();
        String later = u"-";
        if (a->State() == dsEdit)
            later = ErrorOf<core::Exception>([&] { a->Post(); });
        SCOPED_TRACE("outer: " + core::ToUtf8(outer) + ", inner: " + core::ToUtf8(inner) + ", then: " +
                     core::ToUtf8(tableThen) + ", later: " + core::ToUtf8(later));
        EXPECT_EQ(inner, String(UpdateCommandInUse));
        EXPECT_EQ(outer, u"no exception") << "the outer run did not go on";
        EXPECT_EQ(Table(), String(c.table));
        a->SetUpdateObject(nullptr);
    }
}

// The updates the connection's server ran since its log was cleared.
int UpdatesRun(const TScriptedDAConnection& Connection)
{
    int executes = 0;
    for (const String& entry : Connection.Server().Log())
        if (entry.find(u"execute UPDATE") != String::npos)
            ++executes;
    return executes;
}

// A dataset whose statement does not block.
class TNonBlockingScriptedDataSet : public TScriptedDADataSet {
public:
    void SetNonBlocking(bool Value) { FNonBlocking = Value; }
};

// A dataset over T (rows 1 and 2) posting through the update object's command, which runs without
// blocking (the provider's command ends its statement only when told to).
struct NonBlockingRig : ScriptedTwoRows {
    TScriptedDASQL command;
    TCustomDAUpdateSQL update;
    TScriptedCommand* icommand = nullptr;

    NonBlockingRig()
    {
        dataset.Open();
        command.SetConnection(&connection);
        command.SetNonBlocking(true);
        command.SQL().SetText(u"UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID");
        update.SetModifyObject(&command);
        dataset.SetUpdateObject(&update);
        icommand = dynamic_cast<TScriptedCommand*>(command.GetICommand());
        icommand->NonBlocking = true;
        icommand->Script.RowsProcessed = 1;
        connection.Server().ClearLog();
    }
    ~NonBlockingRig()
    {
        if (command.Executing())
            icommand->Finish();
        if (dataset.State() == dsEdit)
            dataset.Cancel();
        dataset.SetUpdateObject(nullptr);
    }
    // The application runs the command, for row 2 named "app": its statement goes on running.
    void StartTheApplicationsRun()
    {
        command.ParamByName(u"NAME")->SetAsString(u"app");
        command.ParamByName(u"OLD_ID")->SetAsInteger(2);
        command.Execute();
    }
    int Updates() const { return UpdatesRun(connection); }
    String Post(const String& Name)
    {
        return ErrorOf<core::Exception>([&] {
            dataset.Edit();
            dataset.FieldByName(u"NAME")->SetAsString(Name);
            dataset.Post();
        });
    }
};

// The application runs the update object's command without blocking, and while its statement still
// runs, a post of the dataset goes through the same command: refused with the clear error before it
// touches the command (its Execute would return at once, its statement never run, and the post count
// the application's rows). Once the application's statement ended, the post is sent.
TEST(SharedUpdateCommandScripted, APostThroughACommandStillRunningIsRefused)
{
    NonBlockingRig rig;
    rig.StartTheApplicationsRun();
    ASSERT_TRUE(rig.command.Executing());
    const String heard = rig.Post(u"uno");
    EXPECT_EQ(heard, String(UpdateCommandInUse));
    EXPECT_EQ(rig.Updates(), 1) << "the refused post ran a statement";
    EXPECT_EQ(rig.dataset.State(), dsEdit);
    rig.icommand->Finish();
    EXPECT_FALSE(rig.command.Executing());
    rig.icommand->NonBlocking = false;
    rig.command.SetNonBlocking(false);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.dataset.Post(); }), u"no exception");
    EXPECT_EQ(rig.Updates(), 2);
    EXPECT_EQ(rig.dataset.FieldByName(u"NAME")->AsString(), u"uno");
}

// The application opens (or refreshes) a dataset whose text writes and hands back rows, its
// parameters for row 3, and a handler of that open (the monitor's report before its statement, its
// BeforeOpen, its AfterOpen; a refresh's BeforeRefresh) posts another dataset whose update object's modify statement is this
// dataset. The post would write its parameters over the open's: it is refused with the clear error,
// as in the application's Execute; the open writes and shows row 3 alone, and the post, still in its
// edit, is sent once the open ended.
TEST_F(SharedUpdateCommand, ASendInsideTheApplicationsOpenOfTheCommandIsRefused)
{
    enum class In { MonitorBefore, BeforeOpen, AfterOpen, BeforeRefresh };
    const char16_t* const returning = u"UPDATE t0 SET name = name || :name WHERE id = :OLD_id RETURNING id, name";
    const struct {
        const char* name;
        In in;
        bool refresh;  // the application refreshes the dataset it opened before, rather than opening it
        const char16_t* table;
        const char16_t* shown;
    } cases[] = {
        {"post in the open's report before its statement", In::MonitorBefore, false, u"1:a1,2:a2,3:a3x", u"3:a3x"},
        {"post in the open's BeforeOpen", In::BeforeOpen, false, u"1:a1,2:a2,3:a3x", u"3:a3x"},
        {"post in the open's AfterOpen", In::AfterOpen, false, u"1:a1,2:a2,3:a3x", u"3:a3x"},
        {"post in the refresh's report before its statement", In::MonitorBefore, true, u"1:a1,2:a2,3:a3xx",
         u"3:a3xx"},
        {"post in the refresh's BeforeRefresh", In::BeforeRefresh, true, u"1:a1,2:a2,3:a3xx", u"3:a3xx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        auto a = OpenT0(2);
        TSQLiteDADataSet rows;
        rows.SetConnection(&files.connection);
        rows.SQL().SetText(returning);
        TCustomDAUpdateSQL update;
        update.SetModifyObject(&rows);
        a->SetUpdateObject(&update);
        String post = u"-";
        const auto second = [&] {
            post = ErrorOf<core::Exception>([&] {
                a->Edit();
                a->FieldByName(u"name")->SetAsString(u"e2");
                a->Post();
            });
        };
        rows.ParamByName(u"name")->SetAsString(u"x");
        rows.ParamByName(u"OLD_id")->SetAsInteger(3);
        if (c.refresh)
            rows.Open();
        BeforeStatement monitor(&rows, c.in == In::MonitorBefore, second);
        int calls = 0;
        if (c.in == In::BeforeOpen)
            rows.BeforeOpen = [&](TDataSet&) {
                if (++calls == 1)
                    second();
            };
        if (c.in == In::AfterOpen)
            rows.AfterOpen = [&](TDataSet&) {
                if (++calls == 1)
                    second();
            };
        if (c.in == In::BeforeRefresh)
            rows.BeforeRefresh = [&](TDataSet&) {
                if (++calls == 1)
                    second();
            };
        const String open = ErrorOf<core::Exception>([&] {
            if (c.refresh)
                rows.Refresh();
            else
                rows.Open();
        });
        monitor.SetActive(false);
        rows.BeforeOpen = nullptr;
        rows.AfterOpen = nullptr;
        rows.BeforeRefresh = nullptr;
        SCOPED_TRACE("open: " + core::ToUtf8(open) + ", post: " + core::ToUtf8(post));
        EXPECT_EQ(open, u"no exception");
        EXPECT_EQ(post, String(UpdateCommandInUse)) << "a send went through the dataset the application opens";
        EXPECT_EQ(Table(), String(c.table)) << "the application's open did not write its own row alone";
        EXPECT_EQ(RowsOf(rows), String(c.shown)) << "the application's open shows another's rows";
        // The refused post kept its edit; sent now, it goes through the same dataset.
        EXPECT_EQ(ShownOf(*a), u"edit 2:e2");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { a->Post(); }), u"no exception");
        EXPECT_EQ(Table(), String(c.table).substr(0, 5) + u"2:a2e2" + String(c.table).substr(9));
        a->SetUpdateObject(nullptr);
    }
}

// The application's run of a dataset holds it against sends only: a handler of that run runs it
// again, or refreshes it from AfterOpen, or closes and opens it, and each goes on as before.
TEST_F(SharedUpdateCommand, TheApplicationsRunOfADataSetIsRunAgainByItsHandler)
{
    enum class How { Execute, Refresh, CloseOpen };
    const struct {
        const char* name;
        How how;
    } cases[] = {
        {"AfterExecute runs it again", How::Execute},
        {"AfterOpen refreshes it", How::Refresh},
        {"AfterExecute closes and opens it", How::CloseOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        TSQLiteDADataSet rows;
        rows.SetConnection(&files.connection);
        rows.SQL().SetText(u"UPDATE t0 SET name = name || :name WHERE id = :OLD_id RETURNING id, name");
        String inner = u"-";
        int calls = 0;
        const auto again = [&] {
            inner = ErrorOf<core::Exception>([&] {
                if (c.how == How::Execute) {
                    rows.Execute();
                } else if (c.how == How::Refresh) {
                    rows.Refresh();
                } else {
                    rows.Close();
                    rows.Open();
                }
            });
        };
        if (c.how == How::Refresh)
            rows.AfterOpen = [&](TDataSet&) {
                if (++calls == 1)
                    again();
            };
        else
            rows.AfterExecute = [&](core::Object*, bool Ran) {
                if (Ran && ++calls == 1)
                    again();
            };
        rows.ParamByName(u"name")->SetAsString(u"x");
        rows.ParamByName(u"OLD_id")->SetAsInteger(3);
        const String run = ErrorOf<core::Exception>([&] { rows.Execute(); });
        rows.AfterExecute = nullptr;
        rows.AfterOpen = nullptr;
        SCOPED_TRACE("run: " + core::ToUtf8(run) + ", inner: " + core::ToUtf8(inner));
        EXPECT_EQ(run, u"no exception");
        EXPECT_EQ(inner, u"no exception");
        EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3xx") << "the handler's run did not run once more";
    }
}

// The application's run of a command or a dataset ends however its handler leaves it: AfterExecute
// raises, or frees what ran (then posts through another command), or posts through another command.
// The run's hold ends with it: a post through that command (or, once it is freed, through another)
// goes through, and nothing freed is read.
TEST_F(SharedUpdateCommand, TheApplicationsRunEndsItsHoldWhenItsHandlerRaisesOrFrees)
{
    enum class End { Raises, Frees, PostsThroughAnother };
    const struct {
        const char* name;
        bool dataset;
        End end;
    } cases[] = {
        {"command, AfterExecute raises", false, End::Raises},
        {"command, AfterExecute frees it", false, End::Frees},
        {"dataset, AfterExecute raises", true, End::Raises},
        {"dataset, AfterExecute frees it", true, End::Frees},
        {"command, AfterExecute posts through another command", false, End::PostsThroughAnother},
        {"dataset, AfterExecute posts through another command", true, End::PostsThroughAnother},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetT0();
        auto a = OpenT0(2);
        UpdateStatement statement(files.connection, c.dataset, TextOf(Op::Update));
        auto other = files.connection.CreateSQL();
        other->SQL().SetText(TextOf(Op::Update));
        TCustomDAUpdateSQL update;
        String inner = u"-";
        const auto ended = [&](core::Object*, bool Ran) {
            if (!Ran)
                return;
            if (c.end == End::Raises)
                throw core::Exception(u"raised by AfterExecute");
            if (c.end == End::PostsThroughAnother) {
                inner = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"i2"); });
                return;
            }
            // This handler goes with what it frees: what it uses after is taken first.
            auto& ownStatement = statement;
            auto& ownUpdate = update;
            auto& ownOther = other;
            auto& ownInner = inner;
            auto& ownA = a;
            ownStatement.Free();
            // Freed: the dataset posts through another command inside the same handler.
            ownUpdate.SetModifyObject(ownOther.get());
            ownInner = ErrorOf<core::Exception>([&] { Change(*ownA, Op::Update, u"i2"); });
        };
        statement.SetAfterExecute(ended);
        statement.Params().ParamByName(u"name")->SetAsString(u"x3");
        statement.Params().ParamByName(u"OLD_id")->SetAsInteger(3);
        update.SetModifyObject(c.end == End::PostsThroughAnother ? other.get() : statement.Get());
        a->SetUpdateObject(&update);
        const String run = ErrorOf<core::Exception>([&] { TDBAccessUtils::Execute(statement.Get()); });
        String after = u"-";
        if (c.end == End::Raises) {
            statement.SetAfterExecute(nullptr);
            after = ErrorOf<core::Exception>([&] { Change(*a, Op::Update, u"e2"); });
        }
        SCOPED_TRACE("run: " + core::ToUtf8(run) + ", inner: " + core::ToUtf8(inner) + ", after: " + core::ToUtf8(after));
        if (c.end == End::Raises) {
            EXPECT_EQ(run, u"raised by AfterExecute");
            EXPECT_EQ(after, u"no exception") << "the run's hold outlived its run";
            EXPECT_EQ(Table(), u"1:a1,2:e2,3:x3");
        } else {
            EXPECT_EQ(run, u"no exception");
            EXPECT_EQ(inner, u"no exception") << "a post through another command was refused";
            EXPECT_EQ(Table(), u"1:a1,2:i2,3:x3");
        }
        a->SetUpdateObject(nullptr);
    }
}

// The application runs the update object's command (or dataset, its text writing and giving no rows)
// without blocking; its end comes later (the provider's report), behind a door of its own, and that
// end's AfterExecute posts the dataset through the same statement. In a blocking run that post is
// refused (the parameters and count are the run's until the run ended): the end reported later is
// the same window, and the post is refused there too, the run's parameters kept and no statement run.
TEST(SharedUpdateCommandScripted, APostFromTheEndOfARunWithoutBlockingIsRefused)
{
    for (const bool dataset : {false, true}) {
        SCOPED_TRACE(dataset ? "a dataset" : "a command");
        NonBlockingRig rig;
        TNonBlockingScriptedDataSet rows;
        TScriptedCommand* icommand = rig.icommand;
        TDAParams* params = &rig.command.Params();
        if (dataset) {
            rows.SetConnection(&rig.connection);
            rows.SQL().SetText(u"UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID");
            rows.SetNonBlocking(true);
            icommand = &rows.ICommand();
            icommand->NonBlocking = true;
            icommand->Script.RowsProcessed = 1;
            rig.update.SetModifyObject(&rows);
            params = &rows.Params();
            params->ParamByName(u"NAME")->SetAsString(u"app");
            params->ParamByName(u"OLD_ID")->SetAsInteger(2);
            rows.Execute();
        } else {
            rig.StartTheApplicationsRun();
        }
        ASSERT_TRUE(icommand->Executing());
        String post = u"-";
        int calls = 0;
        const auto ended = [&](core::Object*, bool Ran) {
            if (!Ran || ++calls != 1)
                return;
            // The post's own statement would end at once (and a dataset that does not block is refused
            // on that ground alone).
            icommand->NonBlocking = false;
            rows.SetNonBlocking(false);
            post = rig.Post(u"uno");
        };
        rig.command.AfterExecute = ended;
        rows.AfterExecute = ended;
        const String end = ErrorOf<core::Exception>([&] { icommand->Finish(); });
        rig.command.AfterExecute = nullptr;
        rows.AfterExecute = nullptr;
        SCOPED_TRACE("end: " + core::ToUtf8(end) + ", post: " + core::ToUtf8(post));
        EXPECT_EQ(calls, 1) << "the end's AfterExecute did not run";
        EXPECT_EQ(end, u"no exception");
        EXPECT_EQ(post, String(UpdateCommandInUse)) << "a send went through the statement in its run's end";
        EXPECT_EQ(rig.Updates(), 1) << "a statement ran in the application's run's end";
        EXPECT_EQ(params->ParamByName(u"NAME")->AsString(), u"app") << "the run's parameters were written over";
        EXPECT_EQ(rig.dataset.State(), dsEdit);
        rig.update.SetModifyObject(&rig.command);
    }
}

// The application runs the update object's command without blocking; the end reported later runs
// AfterExecute, which frees the command, or runs it again without blocking (whose own end posts the
// dataset through it: refused). Nothing freed is read and every hold ends: a post through a command
// that blocks then goes through.
TEST(SharedUpdateCommandScripted, TheEndOfARunWithoutBlockingFreesOrRunsAgain)
{
    for (const bool frees : {true, false}) {
        SCOPED_TRACE(frees ? "AfterExecute frees the command" : "AfterExecute runs it again");
        ScriptedTwoRows rig;
        rig.dataset.Open();
        TCustomDAUpdateSQL update;
        rig.dataset.SetUpdateObject(&update);
        auto command = std::make_unique<TScriptedDASQL>();
        command->SetConnection(&rig.connection);
        command->SetNonBlocking(true);
        command->SQL().SetText(u"UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID");
        update.SetModifyObject(command.get());
        auto* const icommand = dynamic_cast<TScriptedCommand*>(command->GetICommand());
        icommand->NonBlocking = true;
        icommand->Script.RowsProcessed = 1;
        command->ParamByName(u"NAME")->SetAsString(u"app");
        command->ParamByName(u"OLD_ID")->SetAsInteger(2);
        command->Execute();
        ASSERT_TRUE(command->Executing());
        const auto post = [&](const String& Name) {
            return ErrorOf<core::Exception>([&] {
                rig.dataset.Edit();
                rig.dataset.FieldByName(u"NAME")->SetAsString(Name);
                rig.dataset.Post();
            });
        };
        int calls = 0;
        String again = u"-";
        String inner = u"-";
        command->AfterExecute = [&](core::Object*, bool Ran) {
            if (!Ran)
                return;
            ++calls;
            if (frees) {
                // This handler goes with the command: what it uses after is taken first.
                auto& ownCommand = command;
                auto& ownUpdate = update;
                ownUpdate.SetModifyObject(nullptr);
                ownCommand.reset();
                return;
            }
            if (calls == 1)
                again = ErrorOf<core::Exception>([&] { command->Execute(); });
            else if (calls == 2)
                inner = post(u"uno");
        };
        const String end = ErrorOf<core::Exception>([&] { icommand->Finish(); });
        String secondEnd = u"-";
        if (!frees && command && command->Executing()) {
            icommand->NonBlocking = false;
            secondEnd = ErrorOf<core::Exception>([&] { icommand->Finish(); });
        }
        SCOPED_TRACE("end: " + core::ToUtf8(end) + ", again: " + core::ToUtf8(again) + ", second end: " +
                     core::ToUtf8(secondEnd) + ", post: " + core::ToUtf8(inner));
        EXPECT_EQ(end, u"no exception");
        if (frees) {
            EXPECT_FALSE(command);
        } else {
            EXPECT_EQ(again, u"no exception");
            EXPECT_EQ(secondEnd, u"no exception");
            EXPECT_EQ(inner, String(UpdateCommandInUse)) << "a send went through the command in its run's end";
            command->AfterExecute = nullptr;
            command->SetNonBlocking(false);
            icommand->NonBlocking = false;
        }
        if (rig.dataset.State() == dsEdit)
            rig.dataset.Cancel();
        TScriptedDASQL blocking;
        blocking.SetConnection(&rig.connection);
        blocking.SQL().SetText(u"UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID");
        dynamic_cast<TScriptedCommand*>(blocking.GetICommand())->Script.RowsProcessed = 1;
        update.SetModifyObject(frees ? static_cast<core::Component*>(&blocking) : command.get());
        EXPECT_EQ(post(u"dos"), u"no exception") << "a hold outlived its run";
        update.SetModifyObject(nullptr);
        rig.dataset.SetUpdateObject(nullptr);
    }
}

// A change is posted through the update object's command, or dataset, that runs without blocking: its
// Execute would return with the statement still running, and the post report saved while the
// statement may yet fail. The post is refused with the clear error before it touches the statement;
// the record keeps its edit, and is sent once the statement blocks.
TEST(SharedUpdateCommandScripted, APostThroughACommandThatDoesNotBlockIsRefused)
{
    for (const bool dataset : {false, true}) {
        SCOPED_TRACE(dataset ? "a dataset" : "a command");
        NonBlockingRig rig;
        TNonBlockingScriptedDataSet rows;
        TScriptedCommand* icommand = rig.icommand;
        if (dataset) {
            rows.SetConnection(&rig.connection);
            rows.SQL().SetText(u"UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID");
            rows.SetNonBlocking(true);
            icommand = &rows.ICommand();
            icommand->NonBlocking = true;
            icommand->Script.RowsProcessed = 1;
            rig.update.SetModifyObject(&rows);
        }
        const auto executing = [&] { return dataset ? rows.Executing() : rig.command.Executing(); };
        const String heard = rig.Post(u"uno");
        EXPECT_EQ(heard, String(UpdateCommandNonBlocking));
        EXPECT_FALSE(executing());
        EXPECT_EQ(rig.Updates(), 0) << "the refused post ran a statement";
        EXPECT_EQ(rig.dataset.State(), dsEdit);
        if (dataset)
            rows.SetNonBlocking(false);
        else
            rig.command.SetNonBlocking(false);
        icommand->NonBlocking = false;
        EXPECT_EQ(ErrorOf<core::Exception>([&] { rig.dataset.Post(); }), u"no exception");
        EXPECT_EQ(rig.Updates(), 1);
        EXPECT_EQ(rig.dataset.State(), dsBrowse);
        rig.update.SetModifyObject(&rig.command);
    }
}

// A cached apply sends its change through the update object's dataset, whose text hands back rows
// (the send's own Execute opens it). With the connection lost on that open's statement and local
// failover on, the connection comes back and the apply runs again, its open again the send's own and
// not refused; the change is applied and nothing is left pending.
TEST(SharedUpdateCommandScripted, AFailoverRerunsASendThroughADataSetGivingRows)
{
    const struct {
        const char* name;
        int lose;  // the modify dataset's execution that loses the connection (0: none)
        int updates;
    } cases[] = {
        {"no loss", 0, 1},
        {"the first run loses the connection", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTwoRows rows;
        TScriptedDAConnection& connection = rows.connection;
        TUpdatingScriptedDataSet& dataset = rows.dataset;
        TRestorableScriptedDATransaction transaction;
        rows.OpenForFailover(transaction);
        TScriptedDADataSet modify;
        modify.SetConnection(&connection);
        modify.SetTransaction(&transaction);
        modify.SQL().SetText(u"UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID RETURNING ID");
        TStatementScript& returning = modify.Script();
        returning.Columns = {{u"ID", dtInt32}};
        returning.Rows = {{Variant(2)}};
        returning.RowsProcessed = 1;
        returning.LoseConnection = c.lose;
        TCustomDAUpdateSQL update;
        update.SetModifyObject(&modify);
        dataset.SetUpdateObject(&update);
        dataset.Locate(u"ID", Variant(2), {});
        dataset.Edit();
        dataset.FieldByName(u"NAME")->SetAsString(u"uno");
        dataset.Post();
        connection.Server().ClearLog();
        const String heard = ErrorOf<core::Exception>([&] { connection.ApplyUpdates({&dataset}); });
        const int updates = UpdatesRun(connection);
        SCOPED_TRACE("heard: " + core::ToUtf8(heard));
        EXPECT_EQ(heard, u"no exception");
        EXPECT_EQ(updates, c.updates) << "the send's statement did not run once on each try";
        EXPECT_FALSE(dataset.UpdatesPending());
        dataset.SetUpdateObject(nullptr);
    }
}

} // namespace
