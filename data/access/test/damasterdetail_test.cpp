// The master/detail link: server mode (the detail statement runs again with the master's values, only
// when they change), local mode (the detail's rows filtered in memory), the delayed refresh on the
// host's timer stand-in, and the link fields of new and posted detail records.
#include "data/access/test/masterdetail_fixture.h"

#include "core/exception.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitecommand.h"
#include "data/storage/memutils.h"
#include "data/storage/test/error_of.h"
#include "data/storage/win32timer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;

namespace {

class MasterDetail : public MasterDetailBase {};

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
TEST(MasterDetailScripted, ServerSeesTheDetailStatementOnlyForChangedLinkValues)
{
    TScriptedDAConnection connection;
    connection.SetLoginPrompt(false);
    TScriptedLinkedDataSet master, detail;
    TDataSource source;
    source.SetDataSet(&master);
    for (TScriptedLinkedDataSet* dataSet : {&master, &detail})
        dataSet->SetConnection(&connection);
    master.SQL().SetText(u"SELECT GRP FROM M");
    master.Script().Columns = {{u"GRP", dtInt32}};
    master.Script().Rows = {{10}, {10}, {20}, {Variant::Null()}};
    detail.SQL().SetText(u"SELECT GRP FROM D");
    detail.Script().Columns = {{u"GRP", dtInt32}};
    detail.SetMasterFields(u"GRP");
    detail.SetDetailFields(u"GRP");
    detail.SetMasterSource(&source);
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

TEST(MasterDetailScripted, FailedRefreshEnablesControlsAndRunsTheAfterStepsFirst)
{
    TScriptedDAConnection connection;
    connection.SetLoginPrompt(false);
    TScriptedLinkedDataSet master, detail;
    TDataSource source;
    source.SetDataSet(&master);
    for (TScriptedLinkedDataSet* dataSet : {&master, &detail})
        dataSet->SetConnection(&connection);
    master.SQL().SetText(u"SELECT GRP FROM M");
    master.Script().Columns = {{u"GRP", dtInt32}};
    master.Script().Rows = {{10}, {20}};
    detail.SQL().SetText(u"SELECT GRP FROM D");
    detail.Script().Columns = {{u"GRP", dtInt32}};
    detail.Script().FailExecute = 2;  // the refresh after the open
    detail.SetMasterFields(u"GRP");
    detail.SetDetailFields(u"GRP");
    detail.SetMasterSource(&source);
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
#endif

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
