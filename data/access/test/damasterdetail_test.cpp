// The master/detail link: server mode (the detail statement runs again with the master's values, only
// when they change), local mode (the detail's rows filtered in memory), the delayed refresh on the
// host's timer stand-in, and the link fields of new and posted detail records.
#include "data/access/test/masterdetail_fixture.h"
#include "data/access/test/scriptedconnection.h"

#include "core/exception.h"
#include "data/access/net/access.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitecommand.h"
#include "data/dataset/test/pendingedit.h"
#include "data/storage/memutils.h"
#include "data/storage/test/error_of.h"
#include "data/storage/win32timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

using namespace data;
using namespace data::testing;

namespace {

class MasterDetail : public MasterDetailBase {
protected:
    // A detail of the items of the master's group, open, on the heap for a handler to free.
    TCountingDataSet* NewOpenItems()
    {
        auto* items = new TCountingDataSet;
        items->SetConnection(&connection);
        items->SQL().SetText(u"SELECT ITEM_ID, GRP FROM ITEMS");
        items->SetMasterFields(u"GRP");
        items->SetDetailFields(u"GRP");
        items->SetMasterSource(&source);
        items->Open();
        return items;
    }
};

// Its record sets compare text without case, as some servers do.
class TCaseInsensitiveRecordSet : public TSQLiteRecordSet {
public:
    bool IsCaseSensitive() override { return false; }
};

class TCaseInsensitiveConnection : public TSQLiteDAConnection {
public:
    TCRRecordSetClass GetIRecordSetClass() const override
    {
        return []() -> std::unique_ptr<TCRRecordSet> { return NewRecordSet<TCaseInsensitiveRecordSet>(); };
    }
};

// The scripted dataset with the plain WHERE of MasterDetailBase's datasets.
class TScriptedLinkedDataSet : public TScriptedDADataSet {
public:
    using TScriptedDADataSet::TScriptedDADataSet;
    void SQLAddWhere(StringView SQL, StringView Condition, String& Text) override
    {
        Text = String(SQL) + u" WHERE " + String(Condition);
    }
};

// A scripted master "SELECT GRP FROM M" (an integer column GRP, rows to be given) over a scripted
// connection; Link makes the detail "SELECT <column> FROM D" follow it on Field in server mode.
class MasterDetailScripted : public ScriptedConnectionTest {
protected:
    void SetUp() override
    {
        source.SetDataSet(&master);
        master.SetConnection(&connection);
        detail.SetConnection(&connection);
        master.SQL().SetText(u"SELECT GRP FROM M");
        master.Script().Columns = {{u"GRP", dtInt32}};
    }

    void Link(StringView Field, const TScriptedColumn& DetailColumn)
    {
        detail.SQL().SetText(u"SELECT " + DetailColumn.Name + u" FROM D");
        detail.Script().Columns = {DetailColumn};
        detail.SetMasterFields(Field);
        detail.SetDetailFields(Field);
        detail.SetMasterSource(&source);
    }

    TScriptedLinkedDataSet master, detail;
    TDataSource source;
};

} // namespace

// ---- the link's definition ----------------------------------------------------------------------

TEST_F(MasterDetail, FinalSQLCarriesTheConditionInServerModeOnly)
{
    Link(u"GRP;CODE", u"GRP;CODE");
    EXPECT_EQ(detail.FinalSQL(), u"SELECT ITEM_ID, GRP, CODE, QTY FROM ITEMS WHERE GRP = :GRP and CODE = :CODE");
    EXPECT_EQ(detail.ParamCount(), 2);
    detail.Options().SetLocalMasterDetail(true);
    EXPECT_EQ(detail.FinalSQL(), u"SELECT ITEM_ID, GRP, CODE, QTY FROM ITEMS");
    EXPECT_EQ(detail.ParamCount(), 0);
    // Switching back assembles the statement at once, its parameters with it.
    detail.Options().SetLocalMasterDetail(false);
    EXPECT_EQ(detail.ParamCount(), 2);

    // A dataset class that cannot rewrite SQL says so instead of running the statement unlinked.
    TCustomDADataSet plain;
    plain.SetConnection(&connection);
    plain.SQL().SetText(u"SELECT * FROM ITEMS");
    plain.SetMasterFields(u"GRP");
    plain.SetDetailFields(u"GRP");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { plain.SetMasterSource(&source); }),
              u"Operation is not supported by the database");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { plain.FinalSQL(); }), u"Operation is not supported by the database");
}

// A detail without a connection yet (no provider command) still shows its linked statement: the
// names go through the provider-neutral SQL information.
TEST(MasterDetailWithoutConnection, FinalSQLCarriesTheCondition)
{
    InitAccessUnits();
    TScriptedLinkedDataSet master, detail;
    TDataSource source;
    source.SetDataSet(&master);
    detail.SQL().SetText(u"SELECT * FROM D");
    detail.SetMasterFields(u"ID;KIND");
    detail.SetDetailFields(u"MASTER_ID;KIND");
    detail.SetMasterSource(&source);
    EXPECT_EQ(detail.GetICommand(), nullptr);
    EXPECT_EQ(detail.FinalSQL(), u"SELECT * FROM D WHERE MASTER_ID = :ID and KIND = :KIND");
    DoneAccessUnits();
    // Outside the units' life there is no such information: a clear failure, not a null read.
    EXPECT_NE(ErrorOf<core::Exception>([&] { detail.FinalSQL(); }).find(u"access units started"), core::String::npos);
}

TEST_F(MasterDetail, CircularMasterSourceIsRefused)
{
    TDataSource detailSource;
    detailSource.SetDataSet(&detail);
    Link(u"GRP", u"GRP");
    // The master would follow its own detail, or the detail itself.
    for (TDataSource* circular : {&detailSource}) {
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { master.SetMasterSource(circular); }), u"Circular datalinks are not allowed");
        EXPECT_EQ(master.MasterSource(), nullptr);
    }
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { detail.SetMasterSource(&detailSource); }),
              u"Circular datalinks are not allowed");
    EXPECT_EQ(detail.MasterSource(), &source);
}

TEST_F(MasterDetail, ChangingTheLinkReopensAnOpenDetail)
{
    master.Open();
    detail.Open();
    EXPECT_EQ(Items(), u"1,2,3,4,5");
    Link(u"GRP", u"GRP");
    EXPECT_TRUE(detail.Active());
    EXPECT_EQ(Items(), u"1,2");
    detail.SetMasterFields(u"");
    EXPECT_FALSE(detail.MasterDetailLinked());
    EXPECT_EQ(Items(), u"1,2,3,4,5");
}

TEST_F(MasterDetail, DetailLinkFieldsFollowTheParametersOrThePairs)
{
    Link(u"NOPE;GRP", u"GRP;GRP");
    master.Open();
    std::vector<TField*> masters, details;
    detail.GetDetailLinkFields(masters, details);  // by the parameters NOPE and GRP
    EXPECT_EQ(masters, (std::vector<TField*>{master.FieldByName(u"GRP")}));
    detail.Open();
    EXPECT_EQ(details, (std::vector<TField*>{}));  // the detail had no fields yet
    detail.GetDetailLinkFields(masters, details);
    EXPECT_EQ(details, (std::vector<TField*>{detail.FieldByName(u"GRP")}));
}

// ---- server mode --------------------------------------------------------------------------------

TEST_F(MasterDetail, ServerModeRunsTheDetailAgainOnlyWhenTheLinkValueChanges)
{
    Link(u"GRP", u"GRP");
    master.Open();
    detail.Open();
    EXPECT_EQ(Items(), u"1,2");
    struct Case { int id; int reruns; const char16_t* items; Variant param; } cases[] = {
        {2, 0, u"1,2", 10},        // the same group: nothing sent
        {3, 1, u"3,4", 20},
        {4, 2, u"", Variant()},    // a null master value clears the parameter
        {1, 3, u"1,2", 10},
    };
    for (const Case& c : cases) {
        MoveMasterTo(c.id);
        EXPECT_EQ(detail.Reruns, c.reruns) << c.id;
        EXPECT_EQ(Items(), c.items) << c.id;
        EXPECT_TRUE(VarEqual(detail.ParamByName(u"GRP")->Value(), c.param) ||
                    (c.param.IsEmpty() && detail.ParamByName(u"GRP")->IsNull()))
            << c.id;
        EXPECT_EQ(detail.ParamByName(u"GRP")->ParamType(), ptInput);
    }
}

// The server's log shows each statement the detail runs; the parameter's value is read as each
// refresh starts.
TEST_F(MasterDetailScripted, ServerSeesTheDetailStatementOnlyForChangedLinkValues)
{
    master.Script().Rows = {{10}, {10}, {20}, {Variant::Null()}};
    Link(u"GRP", {u"GRP", dtInt32});
    std::vector<String> refreshedWith;
    detail.BeforeRefresh = [&](TDataSet&) { refreshedWith.push_back(core::VarToStr(detail.ParamByName(u"GRP")->Value())); };
    master.Open();
    detail.Open();
    for (int move = 0; move < 3; ++move)
        master.Next();  // 10 (nothing sent), 20, null
    master.Prior();     // 20 again
    int executions = 0;
    for (const String& entry : connection.Server().Log())
        executions += entry == u"conn execute SELECT GRP FROM D WHERE GRP = ?";
    EXPECT_EQ(executions, 4);  // the open and three refreshes
    EXPECT_EQ(refreshedWith, (std::vector<String>{u"20", u"", u"20"}));
}

TEST_F(MasterDetailScripted, FailedRefreshEnablesControlsAndRunsTheAfterStepsFirst)
{
    master.Script().Rows = {{10}, {20}};
    detail.Script().FailExecute = 2;  // the refresh after the open
    Link(u"GRP", {u"GRP", dtInt32});
    int afterRefresh = 0;
    detail.AfterRefresh = [&](TDataSet& dataSet) {
        ++afterRefresh;
        EXPECT_FALSE(dataSet.ControlsDisabled());
    };
    master.Open();
    detail.Open();
    EXPECT_EQ(ErrorOf<EDAError>([&] { master.Next(); }), u"Fatal error");
    EXPECT_EQ(afterRefresh, 1);
    EXPECT_FALSE(detail.ControlsDisabled());
}

// The detail's parameter shares the master's memo: its text, and no value for a null or an empty
// memo alike. Every move is a change: each record has a memo of its own.
TEST_F(MasterDetailScripted, AMemoMasterFieldGivesTheParameterItsText)
{
    master.Script().Columns = {{u"NOTE", dtMemo}};
    master.Script().Rows = {{String(u"first")}, {Variant::Null()}, {String()}, {String(u"second")}};
    Link(u"NOTE", {u"NOTE", dtMemo});
    master.Open();
    detail.Open();
    std::vector<String> seen;
    auto see = [&] {
        TDAParam* param = detail.ParamByName(u"NOTE");
        EXPECT_EQ(param->DataType(), ftMemo);
        seen.push_back(param->IsNull() ? String(u"null") : param->AsString());
    };
    see();
    detail.BeforeRefresh = [&](TDataSet&) { see(); };
    for (int move = 0; move < 3; ++move)
        master.Next();
    EXPECT_EQ(seen, (std::vector<String>{u"first", u"null", u"null", u"second"}));
}

TEST_F(MasterDetail, EmptyParameterStaysForANullMasterValueWhileTheMasterHasRecords)
{
    struct Case { const char16_t* masterSQL; bool refreshed; } cases[] = {
        {u"SELECT ID, GRP FROM ORDERS ORDER BY GRP", false},  // the first group is null
        {u"SELECT ID, GRP FROM ORDERS WHERE 0", true},        // no master record
    };
    for (const Case& c : cases) {
        master.Close();
        detail.Close();
        master.SQL().SetText(c.masterSQL);
        Link(u"GRP", u"GRP");
        detail.ParamByName(u"GRP")->Clear();
        detail.ParamByName(u"GRP")->SetValue(Variant());
        detail.Reruns = 0;
        detail.Open();  // no active master yet: the parameter stays Empty
        ASSERT_TRUE(detail.ParamByName(u"GRP")->Value().IsEmpty());
        master.Open();
        EXPECT_EQ(detail.Reruns > 0, c.refreshed) << core::ToUtf8(c.masterSQL);
        EXPECT_TRUE(detail.ParamByName(u"GRP")->IsNull()) << core::ToUtf8(c.masterSQL);
        EXPECT_EQ(Items(), u"");
    }
}

TEST_F(MasterDetail, MasterFieldChangesWaitWhileTheDetailEditsOrTheMasterInserts)
{
    Link(u"GRP", u"GRP");
    master.SetLocalUpdate(true);
    detail.SetLocalUpdate(true);
    master.Open();
    detail.Open();

    master.Edit();
    detail.Edit();
    master.FieldByName(u"GRP")->SetAsInteger(20);
    EXPECT_EQ(detail.Reruns, 0);
    EXPECT_EQ(detail.State(), dsEdit);
    detail.Cancel();
    master.Cancel();

    master.Insert();  // a move to the new record: the detail follows it
    EXPECT_EQ(detail.Reruns, 1);
    master.FieldByName(u"GRP")->SetAsInteger(20);
    EXPECT_EQ(detail.Reruns, 1);
    master.Cancel();
}

TEST_F(MasterDetail, MastersPostPostsThePendingDetailEditUnlessBothInsert)
{
    Link(u"GRP", u"GRP");
    master.SetLocalUpdate(true);
    detail.SetLocalUpdate(true);
    master.Open();
    detail.Open();

    detail.Edit();
    detail.FieldByName(u"QTY")->SetAsInteger(7);
    master.Edit();  // the master leaves browse mode: the detail's edit is posted first
    EXPECT_EQ(detail.State(), dsBrowse);
    EXPECT_EQ(detail.FieldByName(u"QTY")->AsInteger(), 7);
    master.Cancel();

    master.Insert();
    detail.Insert();
    master.FieldByName(u"ID")->SetAsInteger(9);
    master.Post();
    EXPECT_EQ(detail.State(), dsInsert);
    detail.Cancel();
}

TEST_F(MasterDetail, PostedDetailRecordThatLeftItsMasterLeavesTheDetail)
{
    TCaseInsensitiveConnection insensitive;
    insensitive.SetLoginPrompt(false);
    insensitive.SetServer(file.FileName());
    struct Case { bool caseSensitive; const char16_t* code; bool kept; } cases[] = {
        {false, u"A", true},  // only the case differs, and the server ignores it
        {false, u"x", false},
        {true, u"A", false},
    };
    master.Open();
    for (const Case& c : cases) {
        detail.Close();
        detail.SetConnection(c.caseSensitive ? static_cast<TSQLiteDAConnection*>(&connection) : &insensitive);
        detail.SetLocalUpdate(true);
        Link(u"CODE", u"CODE");
        detail.Open();
        ASSERT_EQ(Items(), u"1");
        detail.Edit();
        detail.FieldByName(u"CODE")->SetAsString(c.code);
        detail.Post();
        EXPECT_EQ(Items(), c.kept ? u"1" : u"") << core::ToUtf8(c.code) << c.caseSensitive;
    }
}

TEST_F(MasterDetail, CachedUpdatesKeepARecordThatLeftItsMaster)
{
    Link(u"GRP", u"GRP");
    detail.SetCachedUpdates(true);
    master.Open();
    detail.Open();
    detail.Edit();
    detail.FieldByName(u"GRP")->SetAsInteger(20);
    const String error = ErrorOf<core::EAssertionFailed>([&] { detail.Post(); });
    EXPECT_EQ(error.rfind(u"Can not use Master/Detail with CachedUpdates", 0), 0u) << core::ToUtf8(error);
    detail.Cancel();
    // Nothing lost: the store took the change before the check.
    EXPECT_TRUE(detail.UpdatesPending());
    EXPECT_EQ(Items(), u"1,2");
    detail.First();
    EXPECT_EQ(detail.FieldByName(u"GRP")->AsInteger(), 20);
}

// The connection use the updater holds while a record is edited or inserted is given back exactly
// once, whichever way the edit ends; a post that fails leaves the record in edit and keeps the use
// for the cancel or the next post.
TEST_F(MasterDetail, TheUseHeldForAnEditedRecordIsGivenBackOnce)
{
    enum End { Post, Cancel, FailedPostThenCancel, FailedPostThenPost, CachedPostOffMasterThenCancel, Delete, Close };
    struct Case { const char* name; bool insert; End end; } cases[] = {
        {"edit posted", false, Post},
        {"insert posted", true, Post},
        {"edit cancelled", false, Cancel},
        {"insert cancelled", true, Cancel},
        {"failed post, then cancelled", false, FailedPostThenCancel},
        {"failed insert, then posted", true, FailedPostThenPost},
        {"posted off its master under cached updates, then cancelled", false, CachedPostOffMasterThenCancel},
        {"deleted while edited", false, Delete},
        {"closed while inserting", true, Close},
    };
    Link(u"GRP", u"GRP");
    detail.HoldConnection = true;
    detail.SetLocalUpdate(true);
    master.Open();
    // A use of the test's own: one given back twice would show.
    connection.InternalConnect();
    auto qty = [&] { return detail.FieldByName(u"QTY"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail.SetCachedUpdates(c.end == CachedPostOffMasterThenCancel);
        detail.Open();
        const int32_t uses = connection.ConnectCount();
        if (c.insert) {
            detail.Append();
            detail.FieldByName(u"ITEM_ID")->SetAsInteger(9);
        } else {
            detail.Edit();
        }
        EXPECT_EQ(connection.ConnectCount(), uses + 1);
        switch (c.end) {
        case Post:
            detail.Post();
            break;
        case Cancel:
            detail.Cancel();
            break;
        case FailedPostThenCancel:
        case FailedPostThenPost:
            qty()->SetRequired(true);
            qty()->Clear();
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { detail.Post(); }), u"Field 'QTY' must have a value");
            EXPECT_EQ(connection.ConnectCount(), uses + 1);
            qty()->SetRequired(false);
            if (c.end == FailedPostThenPost)
                detail.Post();
            else
                detail.Cancel();
            break;
        case CachedPostOffMasterThenCancel:
            detail.FieldByName(u"GRP")->SetAsInteger(20);
            EXPECT_THROW(detail.Post(), core::EAssertionFailed);
            EXPECT_EQ(detail.State(), dsEdit);
            EXPECT_EQ(connection.ConnectCount(), uses + 1);
            detail.Cancel();
            break;
        case Delete:
            detail.Delete();
            break;
        case Close:
            detail.Close();
            break;
        }
        EXPECT_EQ(connection.ConnectCount(), uses);
        detail.Close();
    }
    // A record posted off its master leaves the detail, and its use is given back with the post.
    detail.SetCachedUpdates(false);
    detail.Open();
    const int32_t uses = connection.ConnectCount();
    detail.Edit();
    detail.FieldByName(u"GRP")->SetAsInteger(20);
    detail.Post();
    EXPECT_EQ(Items(), u"2");
    EXPECT_EQ(connection.ConnectCount(), uses);
    connection.InternalDisconnect();
}

TEST_F(MasterDetail, NewDetailRecordTakesTheMasterValuesButNotIntoReadOnlyFields)
{
    for (bool local : {false, true}) {
        detail.Close();
        Link(u"NOPE;GRP;CODE", u"QTY;GRP;CODE", local);  // the pair without a master field is skipped
        detail.SetLocalUpdate(true);
        master.Open();
        detail.Open();
        detail.FieldByName(u"CODE")->SetReadOnly(true);
        detail.OnNewRecord = [](TDataSet& dataSet) { dataSet.FieldByName(u"GRP")->SetAsInteger(99); };
        detail.Append();
        EXPECT_EQ(detail.FieldByName(u"GRP")->AsInteger(), 10) << local;  // over the handler's value
        EXPECT_TRUE(detail.FieldByName(u"CODE")->IsNull()) << local;
        EXPECT_TRUE(detail.FieldByName(u"QTY")->IsNull()) << local;
        detail.Cancel();
        detail.OnNewRecord = nullptr;
        detail.FieldByName(u"CODE")->SetReadOnly(false);
    }
}

#ifndef _WIN32
// The host's timer stand-in fires on demand; the real timer's message is tested under Wine
// (masterdetail_win32_test.cpp).
TEST_F(MasterDetail, DetailDelayRefreshesOnceAfterTheLastOfManyMasterMoves)
{
    OpenDelayedAndMoveTenTimes(500);
    EXPECT_EQ(detail.Reruns, 0);
    EXPECT_EQ(FireWin32Timers(), 1);
    EXPECT_EQ(detail.Reruns, 1);
    EXPECT_EQ(Items(), u"3,4");
    EXPECT_EQ(FireWin32Timers(), 0);  // stopped until the master moves again

    // A delay of 0 refreshes at once again.
    detail.Options().SetDetailDelay(0);
    MoveMasterTo(1);
    EXPECT_EQ(detail.Reruns, 2);
    EXPECT_EQ(FireWin32Timers(), 0);
}

// A master's move and a detail's own delayed refresh first post the detail's record being edited
// (when changed) or cancel it. A handler of that post or cancel may free the detail (its form closed
// from it): the refresh reads nothing of it after, and the master and the connection go on.
TEST_F(MasterDetail, ADetailFreedByTheImplicitPostOrCancelBeforeItsRefresh)
{
    using namespace data::test;
    master.Open();
    for (bool delayed : {false, true})
        for (const FreeingHandler& handler : PostAndCancelHandlers) {
            SCOPED_TRACE(std::string(delayed ? "delayed refresh" : "master's move") + ", freed by " + handler.name);
            MoveMasterTo(2);
            const int32_t uses = connection.ConnectCount();
            TCountingDataSet* items = NewOpenItems();
            if (delayed) {
                items->Options().SetDetailDelay(500);
                master.Next();  // to order 3, of another group; the refresh waits for the timer
            }
            MakePending(*items, handler.pending, u"ITEM_ID", Variant(100));
            FreeOn(items, handler);
            if (delayed)
                EXPECT_EQ(FireWin32Timers(), 1);
            else
                master.Next();
            EXPECT_EQ(items, nullptr);
            delete items;
            EXPECT_EQ(master.FieldByName(u"ID")->AsInteger(), 3);
            EXPECT_EQ(connection.ConnectCount(), uses);
            EXPECT_NO_THROW(connection.ExecSQL(u"DELETE FROM ITEMS WHERE ITEM_ID = 100"));
        }
}
#endif

// A detail freed by a handler of the refresh its master's move starts (its form closed from it): the
// refresh reads nothing of it after, and the master and the connection go on.
TEST_F(MasterDetail, ADetailFreedDuringTheRefreshOfItsMastersMove)
{
    struct Case {
        const char* handler;
        TDataSet::DataSetNotify TDataSet::*event;
    };
    const Case cases[] = {
        {"BeforeRefresh", &TDataSet::BeforeRefresh},
        {"BeforeScroll", &TDataSet::BeforeScroll},
        {"AfterRefresh", &TDataSet::AfterRefresh},
        {"AfterScroll", &TDataSet::AfterScroll},
    };
    master.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        MoveMasterTo(2);
        auto* items = NewOpenItems();
        (items->*c.event) = [&items](TDataSet&) { delete std::exchange(items, nullptr); };
        master.Next();  // to order 3, of another group
        EXPECT_EQ(items, nullptr);
        delete items;
        EXPECT_EQ(master.FieldByName(u"ID")->AsInteger(), 3);
        EXPECT_NO_THROW(connection.ExecSQL(u"UPDATE ITEMS SET QTY = QTY"));
    }
}

// ---- local mode ---------------------------------------------------------------------------------

TEST_F(MasterDetail, LocalModeFiltersTheDetailsRowsInMemory)
{
    struct Case { const char16_t* masters; const char16_t* details; int id; const char16_t* items; int conversions; } cases[] = {
        {u"GRP", u"GRP", 1, u"1,2", 1},
        {u"GRP", u"GRP", 3, u"3,4", 1},
        {u"GRP", u"GRP", 4, u"5", 0},            // a null master value matches null only
        {u"CODE", u"CODE", 1, u"1", 1},          // case-sensitive
        {u"CODE", u"CODE", 3, u"3", 1},
        {u"GRPTEXT", u"GRP", 3, u"3,4", 1},      // text converted once to the integer field
        {u"NOPE;GRP", u"CODE;GRP", 3, u"3,4", 1},  // the pair without a master field is skipped
        {u"GRP;CODE", u"GRP;CODE", 3, u"3", 2},
    };
    master.Open();
    for (const Case& c : cases) {
        detail.Close();
        Link(c.masters, c.details, true);
        detail.Open();
        detail.Conversions = 0;
        MoveMasterTo(c.id);
        EXPECT_EQ(Items(), c.items) << core::ToUtf8(c.masters) << c.id;
        // Once per link and master move, not once per detail record.
        EXPECT_EQ(detail.Conversions, c.conversions) << core::ToUtf8(c.masters) << c.id;
        EXPECT_EQ(detail.Reruns, 0);
    }
}

// A field with no descriptor in its store (here a calculated one) cannot be filtered on: its pair is
// refused by name, and the pairs before it stay linked.
TEST_F(MasterDetail, LocalPairWithoutAStoreFieldIsRefused)
{
    struct Case { const char16_t* masters; const char16_t* details; } cases[] = {
        {u"GRP;GRP", u"GRP;CALC"},  // the detail's field
        {u"GRP;CALC", u"GRP;CODE"},  // the master's
    };
    for (TCountingDataSet* dataSet : {&master, &detail}) {
        dataSet->KeepCalculatedFieldsOutOfTheStore();
        // The open leaves the statement's field definitions behind.
        dataSet->Open();
        dataSet->Close();
        for (int i = 0; i < dataSet->FieldDefs().Count(); ++i)
            dataSet->FieldDefs().Items(i)->CreateField(dataSet);
        auto* calc = new TIntegerField(dataSet);
        calc->SetFieldName(u"CALC");
        calc->SetFieldKind(fkCalculated);
        calc->SetDataSet(dataSet);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.details));
        master.Close();
        detail.Close();
        Link(c.masters, c.details, true);
        detail.Open();  // no master open yet: nothing to link
        EXPECT_EQ(ErrorOf<core::Exception>([&] { master.Open(); }), u"Field CALC not found");
        ASSERT_TRUE(master.Active());
        EXPECT_EQ(ErrorOf<core::Exception>([&] { detail.SetMasterParams(detail.Params()); }), u"Field CALC not found");
        detail.RefreshDetail(nullptr);
        EXPECT_EQ(Items(), u"1,2");  // filtered on GRP alone
    }
}

TEST_F(MasterDetail, LocalModeShowsNothingUnderAnEmptyMaster)
{
    master.SQL().SetText(u"SELECT ID, GRP FROM ORDERS WHERE 0");
    Link(u"GRP", u"GRP", true);
    detail.Open();
    EXPECT_EQ(Items(), u"1,2,3,4,5");  // no master open: no filter
    master.Open();
    EXPECT_EQ(Items(), u"");
}

TEST_F(MasterDetail, LocalModePostedRecordThatLeftItsMasterIsHidden)
{
    Link(u"GRP", u"GRP", true);
    detail.SetLocalUpdate(true);
    master.Open();
    detail.Open();
    detail.Edit();
    detail.FieldByName(u"GRP")->SetAsInteger(20);
    detail.Post();
    EXPECT_EQ(Items(), u"2");
    MoveMasterTo(3);
    EXPECT_EQ(Items(), u"1,3,4");
}

// The links keep their own copies of the master's values: a filter run after the master closed and
// was freed reads none of its memory (AddressSanitizer would report it).
TEST_F(MasterDetail, LocalLinksOutliveTheirMaster)
{
    auto owner = std::make_unique<TCountingDataSet>();
    owner->SetConnection(&connection);
    owner->SQL().SetText(u"SELECT ID, CODE FROM ORDERS ORDER BY ID");
    TDataSource ownerSource;
    ownerSource.SetDataSet(owner.get());
    detail.Options().SetLocalMasterDetail(true);
    detail.SetMasterFields(u"CODE");
    detail.SetDetailFields(u"CODE");
    detail.SetMasterSource(&ownerSource);
    owner->Open();
    detail.Open();
    ASSERT_TRUE(owner->Locate(u"ID", 3, {}));
    ASSERT_EQ(Items(), u"3");
    owner->Close();
    owner.reset();
    detail.RefreshDetail(nullptr);
    EXPECT_EQ(Items(), u"3");
}
