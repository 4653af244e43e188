// A record added whole (AppendRecord, InsertRecord) outside cached updates, in a transaction the
// caller runs, whose text of two statements is refused after the first ran: the call raises and the
// record is taken back out. The usual answer, the same call again, must not run the first statement a
// second time in that transaction.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/daupdater.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/recordchange_fixture.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqlitefiles.h"
#include "data/storage/test/error_of.h"

#include "core/format.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;
using core::Variant;

namespace {

class RecordChangeRoads : public RecordChangeFixture {
protected:
    void SetUp() override
    {
        RecordChangeFixture::SetUp();
        NewDataSet();
    }
    // Over t0, adding a record with a text of two statements, the first into audit.
    void NewDataSet()
    {
        RecordChangeFixture::NewDataSet();
        ds->SQLInsert().SetText(u"INSERT INTO audit VALUES (:id); INSERT INTO t0 VALUES (:id, :name)");
        ds->Options().SetStrictUpdate(false);  // the two statements count two rows
    }
    int Rows(const Char* SQL) { return files.FileValue(SQL).AsInteger(); }
};

// The second call is refused while the first one's part stays in the transaction (as a second post
// of a record cut short is), or sent so that the transaction holds the first statement's row once.
// Once that transaction ended and the caller did what the refusal asks (cancel, refresh; or closed
// and opened the dataset), a record of other values is added as usual.
TEST_F(RecordChangeRoads, ARecordAddedWholeCutShortInTheCallersTransactionIsNotWrittenHalfAgain)
{
    enum class Call { AppendRecord, InsertRecord, Post };
    for (const Call call : {Call::AppendRecord, Call::InsertRecord, Call::Post})
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(std::string(call == Call::AppendRecord   ? "AppendRecord"
                                     : call == Call::InsertRecord ? "InsertRecord"
                                                                  : "Append and Post") +
                         (commit ? ", commit" : ", rollback"));
            files.other.ExecSQL(u"DELETE FROM audit; DELETE FROM t0 WHERE id > 3");
            NewDataSet();
            ds->Open();
            TDATransaction& transaction = *files.connection.UsedTransaction();
            transaction.StartTransaction();
            const auto add = [&](Call how, int id, const Char* name) {
                return ErrorOf<core::Exception>([&] {
                    const std::vector<Variant> values{Variant(id), Variant(name)};
                    if (how == Call::AppendRecord)
                        ds->AppendRecord(values);
                    else if (how == Call::InsertRecord)
                        ds->InsertRecord(values);
                    else {
                        if (ds->State() != dsInsert)
                            ds->Append();
                        ds->FieldByName(u"id")->SetAsInteger(id);
                        ds->FieldByName(u"name")->SetAsString(name);
                        ds->Post();
                    }
                });
            };
            const String first = add(call, 7, u"bad");
            EXPECT_NE(first.find(u"refused"), String::npos) << core::ToUtf8(first);
            const String second = add(call, 7, u"ok");
            EXPECT_TRUE(second == PostCutShortOpen || Rows(u"SELECT COUNT(*) FROM audit WHERE id = 7") == 1)
                << "second call: " << core::ToUtf8(second);
            if (commit)
                transaction.Commit();
            else
                transaction.Rollback();
            if (call != Call::Post) {
                // What the refusal asks; the added record is no longer in the dataset's buffers.
                ds->Cancel();
                ds->Refresh();
                EXPECT_EQ(add(call, 8, u"ok"), u"no exception");
                EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t0 WHERE id = 8"), 1);
            }
            // The dataset closed (which ends a record's edit) and opened again.
            ds->Close();
            ds->Open();
            EXPECT_EQ(add(Call::AppendRecord, 9, u"ok"), u"no exception");
            EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t0 WHERE id = 9"), 1);
        }
}

// A statement handler of a post outside cached updates that writes a field of the record being posted
// (no Edit, no Post: the record is in its edit already), and the post reports success. Written in
// BeforeUpdateExecute, the value is sent: table and dataset hold it. Written in AfterUpdateExecute,
// once the statement ran, it is taken as what the server holds (a returned value, a key the server
// made): the dataset shows it, and it is not sent.
TEST_F(RecordChangeRoads, AStatementHandlersFieldWriteIsSentBeforeItsStatementAndShownUnsentAfterIt)
{
    ds->SQLInsert().Clear();
    for (const bool before : {true, false})
        for (const bool insert : {true, false}) {
            SCOPED_TRACE(std::string(before ? "BeforeUpdateExecute, " : "AfterUpdateExecute, ") + (insert ? "insert" : "update"));
            files.other.ExecSQL(u"DELETE FROM t0 WHERE id > 3; UPDATE t0 SET name = 'a1' WHERE id = 1");
            NewDataSet();
            ds->SQLInsert().Clear();
            ds->Open();
            auto& event = before ? ds->BeforeUpdateExecute : ds->AfterUpdateExecute;
            event = [&](TDataSet& DataSet, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stInsert) || Types.Contains(stUpdate))
                    DataSet.FieldByName(u"name")->SetAsString(u"h");
            };
            if (insert) {
                ds->Append();
                ds->FieldByName(u"id")->SetAsInteger(7);
            } else {
                ds->First();
                ds->Edit();
            }
            ds->FieldByName(u"name")->SetAsString(u"n");
            EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->Post(); }), u"no exception");
            event = nullptr;
            const int id = insert ? 7 : 1;
            ASSERT_TRUE(ds->Locate(u"id", Variant(id), {}));
            EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"h");
            EXPECT_EQ(files.FileValue(core::Format(u"SELECT name FROM t0 WHERE id = %d", {id}).c_str()).AsString(),
                      before ? u"h" : u"n");
        }
}

// A post outside cached updates whose insert runs through the update object's command or dataset, whose
// AfterExecute posts the record again (directly, or by a refresh, which posts it first): refused as
// when the dataset's own statement handler does, and the row is written once.
TEST_F(RecordChangeRoads, AnUpdateObjectsStatementHandlerThatPostsTheRecordAgainIsRefused)
{
    enum class Again { Post, Refresh };
    for (const bool byDataSet : {false, true})
        for (const Again again : {Again::Post, Again::Refresh}) {
            SCOPED_TRACE(std::string(byDataSet ? "the object's dataset, " : "the object's command, ") +
                         (again == Again::Post ? "Post" : "Refresh"));
            files.other.ExecSQL(u"DELETE FROM audit; DELETE FROM t0 WHERE id > 3");
            NewDataSet();
            ds->SQLInsert().Clear();
            TCustomDAUpdateSQL update;
            std::unique_ptr<TCustomDASQL> command;
            std::unique_ptr<TSQLiteDADataSet> objectDataSet;
            int calls = 0;
            const auto postAgain = [&](core::Object*, bool) {
                if (++calls != 1)
                    return;
                if (again == Again::Post)
                    ds->Post();
                else
                    ds->Refresh();
            };
            const Char* text = u"INSERT INTO t0 VALUES (:id, :name)";
            if (byDataSet) {
                objectDataSet = std::make_unique<TSQLiteDADataSet>();
                objectDataSet->SetConnection(&files.connection);
                objectDataSet->SQL().SetText(text);
                objectDataSet->AfterExecute = postAgain;
                update.SetInsertObject(objectDataSet.get());
            } else {
                command = files.connection.CreateSQL();
                command->SQL().SetText(text);
                command->AfterExecute = postAgain;
                update.SetInsertObject(command.get());
            }
            ds->SetUpdateObject(&update);
            ds->Open();
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
            ds->FieldByName(u"name")->SetAsString(u"n");
            const String heard = ErrorOf<core::Exception>([&] { ds->Post(); });
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t0 WHERE id = 7"), 1) << "heard: " << core::ToUtf8(heard);
            EXPECT_EQ(heard, String(ChangeBeingSent));
            EXPECT_EQ(ds->State(), dsBrowse);
            EXPECT_EQ(ds->RecordCount(), Rows(u"SELECT COUNT(*) FROM t0"));
            ds->SetUpdateObject(nullptr);
            ds.reset();
        }
}

// A record inserted outside cached updates (Post, AppendRecord, DeferredPost) whose AfterUpdateExecute
// closes and reopens the dataset after the INSERT ran, and returns: nothing of the ended cursor is
// read (under the sanitizers), and the reopened dataset shows what the table holds, each row once.
TEST_F(RecordChangeRoads, AnInsertWhoseHandlerReopensTheDataSetAddsNoRecordOfItsOwn)
{
    enum class Call { Post, AppendRecord, DeferredPost };
    for (const Call call : {Call::Post, Call::AppendRecord, Call::DeferredPost}) {
        SCOPED_TRACE(call == Call::Post ? "Post" : call == Call::AppendRecord ? "AppendRecord" : "DeferredPost");
        files.other.ExecSQL(u"DELETE FROM t0 WHERE id > 3");
        NewDataSet();
        ds->SQLInsert().Clear();
        ds->Open();
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!Types.Contains(stInsert) || ++calls != 1)
                return;
            ds->Close();
            ds->Open();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            if (call == Call::AppendRecord) {
                ds->AppendRecord({Variant(7), Variant(u"n")});
                return;
            }
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
            ds->FieldByName(u"name")->SetAsString(u"n");
            if (call == Call::Post)
                ds->Post();
            else
                ds->DeferredPost();
        });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t0").AsString(), u"1:a1,2:a2,3:a3,7:n");
        String shown;
        for (ds->First(); !ds->Eof(); ds->Next())
            shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" + ds->FieldByName(u"name")->AsString();
        EXPECT_EQ(shown, u"1:a1,2:a2,3:a3,7:n") << "heard: " << core::ToUtf8(heard);
    }
}

// A delete or update outside cached updates whose handler of an earlier statement of the change (the
// lock's, under a lock mode) or of the change's own statement before it runs closes and reopens the
// dataset: the change writes no other row of the table (the reopened dataset's current record is
// another one), and the record the caller edited is not changed in its place.
TEST_F(RecordChangeRoads, AChangeWhoseHandlerReopensTheDataSetBeforeItsStatementWritesNoOtherRow)
{
    enum class Handler { LockAfter, LockBefore, ChangeBefore, RefreshBeforeEdit };
    for (const Handler handler : {Handler::LockAfter, Handler::LockBefore, Handler::ChangeBefore, Handler::RefreshBeforeEdit})
        for (const TLockMode mode : {lmNone, lmOptimistic, lmPessimistic})
            for (const bool remove : {true, false}) {
                const bool lockless = handler == Handler::ChangeBefore || handler == Handler::RefreshBeforeEdit;
                if (lockless != (mode == lmNone) || (handler == Handler::RefreshBeforeEdit && remove))
                    continue;
                SCOPED_TRACE(std::string(handler == Handler::LockAfter    ? "the lock's AfterUpdateExecute, "
                                         : handler == Handler::LockBefore ? "the lock's BeforeUpdateExecute, "
                                         : handler == Handler::ChangeBefore
                                             ? "the change's BeforeUpdateExecute, "
                                             : "the refresh before the edit's AfterUpdateExecute, ") +
                             (mode == lmNone ? "" : mode == lmOptimistic ? "optimistic, " : "pessimistic, ") +
                             (remove ? "delete" : "update"));
                ResetT0();
                NewDataSet();
                ds->SQLInsert().Clear();
                ds->SetLockMode(mode);
                ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
                if (handler == Handler::RefreshBeforeEdit) {
                    ds->SQLRefresh().SetText(u"SELECT id, name FROM t0 WHERE id = :id");
                    ds->SetRefreshOptions({roBeforeEdit});
                }
                ds->Open();
                ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
                int calls = 0;
                const auto reopen = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    const bool ours = handler == Handler::ChangeBefore ? Types.Contains(stDelete) || Types.Contains(stUpdate)
                                      : handler == Handler::RefreshBeforeEdit ? Types.Contains(stRefresh)
                                                                               : Types.Contains(stLock);
                    if (!ours || ++calls != 1)
                        return;
                    ds->Close();
                    ds->Open();
                };
                if (handler == Handler::LockAfter || handler == Handler::RefreshBeforeEdit)
                    ds->AfterUpdateExecute = reopen;
                else
                    ds->BeforeUpdateExecute = reopen;
                const String heard = ErrorOf<core::Exception>([&] {
                    if (remove) {
                        ds->Delete();
                    } else {
                        ds->Edit();
                        ds->FieldByName(u"name")->SetAsString(u"x");
                        ds->Post();
                    }
                });
                ds->AfterUpdateExecute = nullptr;
                ds->BeforeUpdateExecute = nullptr;
                EXPECT_EQ(calls, 1);
                const String table = files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t0").AsString();
                EXPECT_TRUE(table == u"1:a1,2:a2,3:a3" || table == (remove ? u"1:a1,3:a3" : u"1:a1,2:x,3:a3"))
                    << "table: " << core::ToUtf8(table) << "; heard: " << core::ToUtf8(heard);
            }
}

// A post outside cached updates whose AfterUpdateExecute refreshes (or cancels) the record being
// posted, after its statement ran: the refresh or cancel is refused, the post ends as one that wrote
// its record, and its caller hears the refusal. What the table holds is what the dataset shows.
TEST_F(RecordChangeRoads, AStatementHandlerThatRefreshesThePostedRecordAfterItsStatementLeavesTableAndDataSetAlike)
{
    for (const bool cancel : {false, true})
    for (const bool insert : {true, false}) {
        SCOPED_TRACE(std::string(cancel ? "Cancel, " : "RefreshRecord, ") + (insert ? "insert" : "update"));
        ResetT0();
        NewDataSet();
        ds->SQLInsert().Clear();
        ds->Open();
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (!(Types.Contains(stInsert) || Types.Contains(stUpdate)) || ++calls != 1)
                return;
            if (cancel)
                ds->Cancel();
            else
                ds->RefreshRecord();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            if (insert) {
                ds->Append();
                ds->FieldByName(u"id")->SetAsInteger(7);
            } else {
                ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
                ds->Edit();
            }
            ds->FieldByName(u"name")->SetAsString(u"x");
            ds->Post();
        });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(heard, EditEndWhileChangeSent);
        EXPECT_EQ(ds->State(), dsBrowse);
        const String table = files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t0").AsString();
        EXPECT_EQ(table, insert ? u"1:a1,2:a2,3:a3,7:x" : u"1:a1,2:x,3:a3");
        String shown;
        for (ds->First(); !ds->Eof(); ds->Next())
            shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" + ds->FieldByName(u"name")->AsString();
        EXPECT_EQ(shown, table) << "heard: " << core::ToUtf8(heard);
    }
}

// A change outside cached updates under a lock mode, whose statement's AfterUpdateExecute ends the
// dataset's lock (UnLock) after the statement ran in the lock's transaction: the unlock is refused,
// the change's frame ends the lock keeping the change, and the caller hears the refusal after the
// change is done.
TEST_F(RecordChangeRoads, AStatementHandlerThatUnlocksTheRecordLeavesNoChangeReportedDoneUnwritten)
{
    for (const TLockMode mode : {lmOptimistic, lmPessimistic})
        for (const bool remove : {true, false}) {
            SCOPED_TRACE(std::string(mode == lmOptimistic ? "optimistic, " : "pessimistic, ") + (remove ? "delete" : "update"));
            ResetT0();
            NewDataSet();
            ds->SQLInsert().Clear();
            ds->SetLockMode(mode);
            ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            int calls = 0;
            ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if ((Types.Contains(stDelete) || Types.Contains(stUpdate)) && ++calls == 1)
                    ds->UnLock();
            };
            const String heard = ErrorOf<core::Exception>([&] {
                if (remove) {
                    ds->Delete();
                } else {
                    ds->Edit();
                    ds->FieldByName(u"name")->SetAsString(u"x");
                    ds->Post();
                }
            });
            ds->AfterUpdateExecute = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(files.connection.InTransaction());
            const String table = files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t0").AsString();
            String shown;
            for (ds->First(); !ds->Eof(); ds->Next())
                shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" + ds->FieldByName(u"name")->AsString();
            EXPECT_EQ(shown, table) << "heard: " << core::ToUtf8(heard);
            EXPECT_EQ(heard, UnlockWhileChangeSent);
            EXPECT_EQ(table, remove ? u"1:a1,3:a3" : u"1:a1,2:x,3:a3");
        }
}

// A change of two statements outside cached updates, under auto-commit, runs in a transaction of its
// own; that transaction's OnStart closes and reopens the dataset: the change writes no other row.
TEST_F(RecordChangeRoads, AChangeWhoseOwnTransactionsStartReopensTheDataSetWritesNoOtherRow)
{
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "delete" : "update");
        files.other.ExecSQL(u"DELETE FROM audit; DELETE FROM t0; INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
        NewDataSet();
        TDATransaction& transaction = *files.connection.UsedTransaction();
        ds->SQLDelete().SetText(u"INSERT INTO audit VALUES (:OLD_id); DELETE FROM t0 WHERE id = :OLD_id");
        ds->SQLUpdate().SetText(u"INSERT INTO audit VALUES (:OLD_id); UPDATE t0 SET name = :name WHERE id = :OLD_id");
        ds->Open();
        ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
        int calls = 0;
        transaction.OnStart = [&](core::Object*) {
            if (++calls != 1)
                return;
            ds->Close();
            ds->Open();
        };
        const String heard = ErrorOf<core::Exception>([&] {
            if (remove) {
                ds->Delete();
            } else {
                ds->Edit();
                ds->FieldByName(u"name")->SetAsString(u"x");
                ds->Post();
            }
        });
        transaction.OnStart = nullptr;
        EXPECT_EQ(calls, 1);
        const String table = files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t0").AsString();
        EXPECT_TRUE(table == u"1:a1,2:a2,3:a3" || table == (remove ? u"1:a1,3:a3" : u"1:a1,2:x,3:a3"))
            << "starts: " << calls << "; table: " << core::ToUtf8(table) << "; heard: " << core::ToUtf8(heard);
    }
}

// A post or delete outside cached updates whose statement runs through the update object's command,
// whose AfterExecute frees the connection, the dataset's transaction, the command, the update object
// or the dataset: the call stops or ends, nothing freed is read (each row in a child process, under
// the sanitizers), and a dataset left posts its next record as usual.
TEST(PlainPostCommandFrees, AnUpdateObjectsCommandThatFreesWhatThePostGoesOnWithReadsNothingFreed)
{
    enum class What { Connection, Transaction, Command, UpdateObject, DataSet };
    enum class Change { Insert, Update, Delete };
    for (const Change change : {Change::Insert, Change::Update, Change::Delete})
        for (const What what : {What::Connection, What::Transaction, What::Command, What::UpdateObject, What::DataSet}) {
            SCOPED_TRACE(std::to_string(int(change)) + ", frees " + std::to_string(int(what)));
            Isolated([&] {
                TSQLiteTempDatabase file;
                auto connection = std::make_unique<TSQLiteDAConnection>();
                connection->SetLoginPrompt(false);
                connection->SetServer(file.FileName());
                connection->Connect();
                connection->ExecSQL(u"CREATE TABLE t0 (id INT NOT NULL PRIMARY KEY, name TEXT);"
                                    u"INSERT INTO t0 VALUES (1, 'a1'), (2, 'a2')");
                auto transaction = std::make_unique<TSQLiteDATransaction>();
                transaction->SetDefaultConnection(connection.get());
                auto ds = std::make_unique<TSQLiteDADataSet>();
                ds->SetConnection(connection.get());
                ds->SetTransaction(transaction.get());
                ds->SQL().SetText(u"SELECT id, name FROM t0 ORDER BY id");
                ds->SetKeyFields(u"id");
                std::unique_ptr<TCustomDASQL> command = connection->CreateSQL();
                auto update = std::make_unique<TCustomDAUpdateSQL>();
                if (change == Change::Insert) {
                    command->SQL().SetText(u"INSERT INTO t0 VALUES (:id, :name)");
                    update->SetInsertObject(command.get());
                } else if (change == Change::Update) {
                    command->SQL().SetText(u"UPDATE t0 SET name = :name WHERE id = :OLD_id");
                    update->SetModifyObject(command.get());
                } else {
                    command->SQL().SetText(u"DELETE FROM t0 WHERE id = :OLD_id");
                    update->SetDeleteObject(command.get());
                }
                ds->SetUpdateObject(update.get());
                ds->Open();
                int frees = 0;
                command->AfterExecute = [&](core::Object*, bool) {
                    if (++frees > 1)
                        return;
                    switch (what) {
                    case What::Connection: connection.reset(); break;
                    case What::Transaction: transaction.reset(); break;
                    case What::Command: command.reset(); break;
                    case What::UpdateObject: update.reset(); break;
                    case What::DataSet: ds.reset(); break;
                    }
                };
                const String heard = ErrorOf<core::Exception>([&] {
                    if (change == Change::Insert) {
                        ds->Append();
                        ds->FieldByName(u"id")->SetAsInteger(7);
                        ds->FieldByName(u"name")->SetAsString(u"n");
                        ds->Post();
                    } else if (change == Change::Update) {
                        ds->Edit();
                        ds->FieldByName(u"name")->SetAsString(u"x");
                        ds->Post();
                    } else {
                        ds->Delete();
                    }
                });
                EXPECT_EQ(frees, 1);
                if (!ds || !connection)
                    return;
                // What is left posts its next record: nothing of the send stays counted.
                if (ds->State() != dsBrowse)
                    ds->Cancel();
                if (!ds->Active())
                    ds->Open();
                if (command)
                    command->AfterExecute = nullptr;
                ds->SetUpdateObject(nullptr);
                ds->SetTransaction(nullptr);
                EXPECT_EQ(ErrorOf<core::Exception>([&] { ds->AppendRecord({Variant(9), Variant(u"z")}); }), u"no exception")
                    << "first call heard: " << core::ToUtf8(heard);
            });
        }
}

} // namespace

// A post of dataset Y outside cached updates runs from a handler of dataset X's own post (X's road is
// under way around Y's); a handler of the refresh after Y's statement ran frees X. X's road stops, but
// Y lives: its post ends as one that wrote its record, in browse, showing what the table holds, and
// nothing freed is read.
TEST_F(RecordChangeRoads, AHandlerThatFreesAnOuterRoadsDataSetLeavesItsOwnPostWritten)
{
    for (const bool insert : {true, false}) {
        SCOPED_TRACE(insert ? "insert" : "update");
        ResetT0();
        NewDataSet();
        ds->SQLInsert().Clear();
        ds->SQLRefresh().SetText(u"SELECT id, name FROM t0 WHERE id = :id");
        ds->SetRefreshOptions({roAfterInsert, roAfterUpdate});
        ds->Open();
        if (insert) {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(7);
        } else {
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            ds->Edit();
        }
        ds->FieldByName(u"name")->SetAsString(u"x");
        auto outer = std::make_unique<TSQLiteDADataSet>();
        outer->SetConnection(&files.connection);
        outer->SQL().SetText(u"SELECT id FROM audit");
        outer->Open();
        outer->Append();
        outer->BeforePost = [&](TDataSet&) { ds->Post(); };
        int calls = 0;
        ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
            if (Types.Contains(stRefresh) && ++calls == 1)
                outer.reset();
        };
        const String heard = ErrorOf<core::Exception>([&] { outer->Post(); });
        ds->AfterUpdateExecute = nullptr;
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(outer);
        EXPECT_EQ(ds->State(), dsBrowse) << "heard: " << core::ToUtf8(heard);
        const String table = files.FileValue(u"SELECT group_concat(id || ':' || name) FROM t0").AsString();
        EXPECT_EQ(table, insert ? u"1:a1,2:a2,3:a3,7:x" : u"1:a1,2:x,3:a3");
        String shown;
        for (ds->First(); !ds->Eof(); ds->Next())
            shown += (shown.empty() ? u"" : u",") + ds->FieldByName(u"id")->AsString() + u":" + ds->FieldByName(u"name")->AsString();
        EXPECT_EQ(shown, table) << "heard: " << core::ToUtf8(heard);
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM audit"), 0);
    }
}

namespace {

// The statement handlers of a change's earlier steps, where a test's handler runs.
enum class StepHandler { LockBefore, LockAfter, LockStart, RefreshAfter };

const char* StepHandlerName(StepHandler Handler)
{
    switch (Handler) {
    case StepHandler::LockBefore: return "the lock's BeforeUpdateExecute";
    case StepHandler::LockAfter: return "the lock's AfterUpdateExecute";
    case StepHandler::LockStart: return "the lock transaction's OnStart";
    case StepHandler::RefreshAfter: return "the refresh before the edit's AfterUpdateExecute";
    }
    return "";
}

// Sets Call to run once from the handler of the dataset's step Handler: the lock's statement (lock
// mode set by the caller) or its transaction's start, or the refresh before an edit.
void RunInStep(TSQLiteDADataSet& DataSet, TDATransaction& Transaction, StepHandler Handler, std::function<void()> Call)
{
    DataSet.SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
    if (Handler == StepHandler::RefreshAfter) {
        DataSet.SQLRefresh().SetText(u"SELECT id, name FROM t0 WHERE id = :id");
        DataSet.SetRefreshOptions({roBeforeEdit});
    }
    auto once = std::make_shared<std::function<void()>>(std::move(Call));
    const auto run = [once] {
        if (*once)
            std::exchange(*once, nullptr)();
    };
    if (Handler == StepHandler::LockStart) {
        Transaction.OnStart = [run](core::Object*) { run(); };
        return;
    }
    const TStatementType type = Handler == StepHandler::RefreshAfter ? stRefresh : stLock;
    auto& event = Handler == StepHandler::LockBefore ? DataSet.BeforeUpdateExecute : DataSet.AfterUpdateExecute;
    event = [run, type](TDataSet&, TStatementTypes Types, TDAParams*) {
        if (Types.Contains(type))
            run();
    };
}

} // namespace

// A delete or an edit outside cached updates whose earlier step's handler (the lock's statement or
// its transaction's start, the refresh before the edit) moves the dataset to another record and
// leaves it there: the change stops with a clear error before its statement, and no other row is
// deleted or written; the dataset shows what the table holds. One that comes back to the record
// leaves the change to go on; so does a refresh of the dataset, which shows the same record, before
// an edit of a dataset that names its key fields (without them, the record is told by its place in
// the store, which a refresh renews: the edit stops). A delete runs inside the store's removal of its
// record, which a refresh takes away: it stops too. A post's own lock runs while the record is in its
// edit, where the handler's move is refused as a second post of it.
TEST_F(RecordChangeRoads, AChangeWhoseHandlerMovesTheDataSetOffItsRecordWritesNoOtherRow)
{
    enum class Move { Next, Locate, AwayAndBack, Refresh };
    const std::pair<Move, const char*> moves[] = {
        {Move::Next, "Next"}, {Move::Locate, "Locate"}, {Move::AwayAndBack, "Next and Prior"}, {Move::Refresh, "Refresh"}};
    for (const StepHandler handler :
         {StepHandler::LockBefore, StepHandler::LockAfter, StepHandler::LockStart, StepHandler::RefreshAfter})
        for (const TLockMode mode : {lmNone, lmOptimistic, lmPessimistic})
            for (const bool remove : {true, false})
                for (const bool keyed : {true, false})
                for (const auto& [move, moveName] : moves) {
                    const bool refresh = handler == StepHandler::RefreshAfter;
                    if (refresh != (mode == lmNone) || (refresh && remove))
                        continue;
                    SCOPED_TRACE(std::string(StepHandlerName(handler)) + ", " +
                                 (mode == lmNone ? "" : mode == lmOptimistic ? "optimistic, " : "pessimistic, ") +
                                 (remove ? "delete, " : "update, ") + (keyed ? "" : "no key fields named, ") + moveName);
                    ResetT0();
                    NewDataSet();
                    ds->SQLInsert().Clear();
                    if (!keyed)
                        ds->SetKeyFields(u"");  // the updater's statements find the table's key
                    ds->SetLockMode(mode);
                    TDATransaction& transaction = *files.connection.UsedTransaction();
                    ds->Open();
                    // Shown by the handler's refresh only, before the record the change is on.
                    if (move == Move::Refresh)
                        files.other.ExecSQL(u"INSERT INTO t0 VALUES (0, 'a0')");
                    const String before = Table();
                    ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
                    bool moved = false;
                    RunInStep(*ds, transaction, handler, [&] {
                        switch (move) {
                        case Move::Next: ds->Next(); break;
                        case Move::Locate: ds->Locate(u"id", Variant(3), {}); break;
                        case Move::AwayAndBack:
                            ds->Next();
                            ds->Prior();
                            break;
                        case Move::Refresh: ds->Refresh(); break;
                        }
                        moved = true;
                    });
                    const String heard = ErrorOf<core::Exception>([&] {
                        if (remove) {
                            ds->Delete();
                        } else {
                            ds->Edit();
                            ds->FieldByName(u"name")->SetAsString(u"x");
                            ds->Post();
                        }
                    });
                    ds->AfterUpdateExecute = nullptr;
                    ds->BeforeUpdateExecute = nullptr;
                    transaction.OnStart = nullptr;
                    // The post's own lock runs with the record in its edit: a scroll posts it first.
                    const bool inEdit = !remove && mode == lmOptimistic;
                    const bool backOnIt = move == Move::AwayAndBack || (move == Move::Refresh && !remove && keyed);
                    String changed = before;
                    changed.replace(changed.find(u"2:a2"), 4, remove ? u"" : u"2:x");
                    if (remove)
                        changed.replace(changed.find(u",,"), 2, u",");
                    EXPECT_FALSE(files.connection.InTransaction());
                    if (inEdit) {
                        EXPECT_EQ(heard, ChangeBeingSent);
                        EXPECT_EQ(Table(), before);
                    } else if (backOnIt) {
                        EXPECT_TRUE(moved);
                        EXPECT_EQ(heard, u"no exception");
                        EXPECT_EQ(Table(), changed);
                    } else {
                        EXPECT_TRUE(moved);
                        EXPECT_EQ(heard, RecordLeftOnRoad);
                        EXPECT_EQ(Table(), before);
                    }
                    if (ds->State() != dsBrowse)
                        ds->Cancel();
                    ds->Refresh();
                    EXPECT_EQ(Shown(), Table()) << "heard: " << core::ToUtf8(heard);
                }
}

// An edit's preparation (the refresh before the edit, the pessimistic lock) sends the record's
// change as a post or a delete does: a handler of its statement that deletes or adds a record of the
// dataset is refused as there, the edit does not begin, and the table keeps every row. The edit made
// afterwards writes its own record.
TEST_F(RecordChangeRoads, AHandlerOfTheEditsPreparationCannotDeleteOrAddARecord)
{
    for (const StepHandler handler : {StepHandler::LockBefore, StepHandler::LockAfter, StepHandler::RefreshAfter})
        for (const bool remove : {true, false}) {
            SCOPED_TRACE(std::string(StepHandlerName(handler)) + (remove ? ", Delete" : ", AppendRecord"));
            ResetT0();
            NewDataSet();
            ds->SQLInsert().Clear();
            ds->SetLockMode(handler == StepHandler::RefreshAfter ? lmNone : lmPessimistic);
            TDATransaction& transaction = *files.connection.UsedTransaction();
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            bool called = false;
            RunInStep(*ds, transaction, handler, [&] {
                called = true;
                if (remove)
                    ds->Delete();
                else
                    ds->AppendRecord({Variant(7), Variant(u"n")});
            });
            const String heard = ErrorOf<core::Exception>([&] { ds->Edit(); });
            ds->AfterUpdateExecute = nullptr;
            ds->BeforeUpdateExecute = nullptr;
            EXPECT_TRUE(called);
            EXPECT_EQ(heard, ChangeBeingSent);
            EXPECT_EQ(ds->State(), dsBrowse);
            EXPECT_FALSE(files.connection.InTransaction());
            EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3");
            EXPECT_EQ(Shown(), Table());
            if (!ds->Locate(u"id", Variant(2), {}))
                continue;
            EXPECT_EQ(ErrorOf<core::Exception>([&] {
                          ds->Edit();
                          ds->FieldByName(u"name")->SetAsString(u"x");
                          ds->Post();
                      }),
                      u"no exception");
            EXPECT_EQ(Table(), u"1:a1,2:x,3:a3");
        }
}

// A change outside cached updates under a lock mode runs in the lock's transaction; a handler after
// its statement (the statement's AfterUpdateExecute, the refresh after the post's) rolls that
// transaction back. The change is not in the table: the call fails, the record keeps the user's edit
// (a deleted record stays shown), and the same call again writes it.
TEST_F(RecordChangeRoads, AHandlerThatRollsBackTheLocksTransactionLeavesNoChangeReportedDone)
{
    for (const TLockMode mode : {lmOptimistic, lmPessimistic})
        for (const bool remove : {true, false})
            for (const bool inRefresh : {false, true}) {
                if (remove && inRefresh)
                    continue;
                SCOPED_TRACE(std::string(mode == lmOptimistic ? "optimistic, " : "pessimistic, ") +
                             (remove ? "delete" : "update") + (inRefresh ? ", the refresh after it" : ""));
                ResetT0();
                NewDataSet();
                ds->SQLInsert().Clear();
                ds->SetLockMode(mode);
                ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
                if (inRefresh) {
                    ds->SQLRefresh().SetText(u"SELECT id, name FROM t0 WHERE id = :id");
                    ds->SetRefreshOptions({roAfterUpdate});
                }
                ds->Open();
                ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
                int calls = 0;
                ds->AfterUpdateExecute = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                    const bool ours = inRefresh ? Types.Contains(stRefresh) : Types.Contains(stUpdate) || Types.Contains(stDelete);
                    if (ours && ++calls == 1)
                        ds->UsedUpdateTransaction()->Rollback();
                };
                const auto change = [&] {
                    return ErrorOf<core::Exception>([&] {
                        if (remove) {
                            ds->Delete();
                        } else {
                            if (ds->State() != dsEdit)
                                ds->Edit();
                            ds->FieldByName(u"name")->SetAsString(u"x");
                            ds->Post();
                        }
                    });
                };
                const String heard = change();
                ds->AfterUpdateExecute = nullptr;
                EXPECT_EQ(calls, 1);
                EXPECT_EQ(heard, ChangeTakenBackWithLock);
                EXPECT_EQ(Table(), u"1:a1,2:a2,3:a3");
                EXPECT_FALSE(files.connection.InTransaction());
                if (remove) {
                    EXPECT_EQ(ds->State(), dsBrowse);
                    EXPECT_EQ(ds->FieldByName(u"id")->AsInteger(), 2);
                } else {
                    EXPECT_EQ(ds->State(), dsEdit);
                    EXPECT_EQ(ds->FieldByName(u"name")->AsString(), u"x");
                }
                EXPECT_EQ(change(), u"no exception");
                EXPECT_EQ(Table(), remove ? u"1:a1,3:a3" : u"1:a1,2:x,3:a3");
                EXPECT_FALSE(files.connection.InTransaction());
                EXPECT_EQ(Shown(), Table());
            }
}

// A delete outside cached updates whose own statement's handler moves the dataset to the next record.
// Before the statement runs, the delete stops as above. After it ran, the row is gone from the table
// and the delete ends as done: the dataset drops the record the statement deleted, not the one it was
// moved to.
TEST_F(RecordChangeRoads, ADeleteWhoseStatementHandlerMovesTheDataSetDropsTheRecordItDeleted)
{
    for (const TLockMode mode : {lmNone, lmOptimistic, lmPessimistic})
        for (const bool after : {false, true}) {
            SCOPED_TRACE(std::string(mode == lmNone ? "" : mode == lmOptimistic ? "optimistic, " : "pessimistic, ") +
                         (after ? "AfterUpdateExecute" : "BeforeUpdateExecute"));
            ResetT0();
            NewDataSet();
            ds->SQLInsert().Clear();
            ds->SetLockMode(mode);
            ds->SQLLock().SetText(u"SELECT id FROM t0 WHERE id = :OLD_id");
            ds->Open();
            ASSERT_TRUE(ds->Locate(u"id", Variant(2), {}));
            int calls = 0;
            auto& event = after ? ds->AfterUpdateExecute : ds->BeforeUpdateExecute;
            event = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (Types.Contains(stDelete) && ++calls == 1)
                    ds->Next();
            };
            const String heard = ErrorOf<core::Exception>([&] { ds->Delete(); });
            event = nullptr;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(heard, after ? u"no exception" : RecordLeftOnRoad);
            EXPECT_EQ(Table(), after ? u"1:a1,3:a3" : u"1:a1,2:a2,3:a3");
            EXPECT_FALSE(files.connection.InTransaction());
            EXPECT_EQ(Shown(), Table());
        }
}
