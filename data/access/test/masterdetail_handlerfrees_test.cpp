// A detail's refresh that its master's move starts, with a handler of the detail's that frees the
// detail or its master on the way: the refresh reads nothing freed, the master's move ends, and the
// connection goes on.
#include "data/access/test/masterdetail_fixture.h"

#include "core/testing/inchild.h"
#include "data/dataset/fields.h"
#include "data/storage/test/error_of.h"
#include "data/storage/win32timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

using namespace data;
using namespace data::testing;

namespace {

class MasterDetailFrees : public MasterDetailBase {
protected:
    // An open detail of the master's group on the heap, with a calculated field, so that its fetch
    // calculates fields.
    TCountingDataSet* NewOpenItems(bool local)
    {
        auto* items = new TCountingDataSet;
        items->SetConnection(&connection);
        items->SQL().SetText(u"SELECT ITEM_ID, GRP FROM ITEMS");
        items->Open();
        items->Close();
        for (int i = 0; i < items->FieldDefs().Count(); ++i)
            items->FieldDefs().Items(i)->CreateField(items);
        auto* calc = new TIntegerField(items);
        calc->SetFieldName(u"CALC");
        calc->SetFieldKind(fkCalculated);
        calc->SetDataSet(items);
        items->Options().SetLocalMasterDetail(local);
        items->SetMasterFields(u"GRP");
        items->SetDetailFields(u"GRP");
        items->SetMasterSource(&source);
        items->Open();
        return items;
    }
};

struct DetailHandler {
    const char* name;
    std::function<void(TCountingDataSet& items, const std::function<void()>& free)> arm;
};

const DetailHandler DetailHandlers[] = {
    {"OnCalcFields", [](TCountingDataSet& items, const std::function<void()>& free) {
         items.OnCalcFields = [free](TDataSet&) { free(); };
     }},
    {"BeforeFetch", [](TCountingDataSet& items, const std::function<void()>& free) {
         items.BeforeFetch = [free](TCustomDADataSet&, bool&) { free(); };
     }},
    {"AfterFetch", [](TCountingDataSet& items, const std::function<void()>& free) {
         items.AfterFetch = [free](TCustomDADataSet&) { free(); };
     }},
};

} // namespace

// The detail freed by its own handler during the refresh of its master's move (its form closed from
// a handler), in server and in local mode.
TEST_F(MasterDetailFrees, ADetailFreedByAHandlerOfTheRefreshOfItsMastersMoveIsReadNoMore)
{
    int freeingRows = 0;
    master.Open();
    for (const bool local : {false, true})
        for (const DetailHandler& handler : DetailHandlers) {
            SCOPED_TRACE(std::string(local ? "local, " : "server, ") + handler.name);
            MoveMasterTo(2);
            TCountingDataSet* items = NewOpenItems(local);
            int frees = 0;
            handler.arm(*items, [&] {
                if (items && ++frees == 1)
                    delete std::exchange(items, nullptr);
            });
            EXPECT_EQ(ErrorOf<core::Exception>([&] { master.Next(); }), u"no exception");  // to order 3
            if (frees == 0) {
                delete items;  // this mode's refresh raises no such event
                continue;
            }
            ++freeingRows;
            EXPECT_EQ(items, nullptr);
            EXPECT_EQ(master.FieldByName(u"ID")->AsInteger(), 3);
            EXPECT_NO_THROW(connection.ExecSQL(u"UPDATE ITEMS SET QTY = QTY"));
        }
    EXPECT_GE(freeingRows, 4);
}

// The master freed by a handler of its detail's refresh, a road the master's move started: the
// move stops where its dataset went, and the detail goes on alone.
TEST_F(MasterDetailFrees, AMasterFreedByAHandlerOfItsDetailsRefreshStopsItsMove)
{
    int freeingRows = 0;
    for (const bool local : {false, true})
        for (const DetailHandler& handler : DetailHandlers) {
            SCOPED_TRACE(std::string(local ? "local, " : "server, ") + handler.name);
            auto* orders = new TCountingDataSet;
            orders->SetConnection(&connection);
            orders->SQL().SetText(u"SELECT ID, GRP FROM ORDERS ORDER BY ID");
            source.SetDataSet(orders);
            orders->Open();
            ASSERT_TRUE(orders->Locate(u"ID", 2, {}));
            std::unique_ptr<TCountingDataSet> items(NewOpenItems(local));
            int frees = 0;
            handler.arm(*items, [&] {
                if (orders && ++frees == 1)
                    delete std::exchange(orders, nullptr);
            });
            EXPECT_EQ(ErrorOf<core::Exception>([&] { orders->Next(); }), u"no exception");
            if (frees == 0) {
                delete orders;
                continue;
            }
            ++freeingRows;
            EXPECT_EQ(orders, nullptr);
            EXPECT_EQ(source.DataSet(), nullptr);
            EXPECT_NO_THROW(connection.ExecSQL(u"UPDATE ITEMS SET QTY = QTY"));
        }
    source.SetDataSet(&master);
    EXPECT_GE(freeingRows, 4);
}

// A detail relinked while open (given a master, another master field or detail field, or its master
// taken away) closes, prepares its statement again and reopens: a handler of that close that frees the detail ends the relink quietly, and nothing of the detail is read after. Each case runs in
// a child of its own, so that a memory fault fails that case alone.
TEST_F(MasterDetailFrees, ARelinkWhoseCloseHandlerFreesTheDetailReadsNothingOfIt)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    using Free = std::function<void()>;
    const std::pair<const char*, std::function<void(TCountingDataSet&, Free)>> events[] = {
        {"BeforeClose", [](TCountingDataSet& d, Free f) { d.BeforeClose = [f](TDataSet&) { f(); }; }},
        {"AfterClose", [](TCountingDataSet& d, Free f) { d.AfterClose = [f](TDataSet&) { f(); }; }},
    };
    // Each relink starts from a detail that is open, linked on GRP or not linked at all.
    struct Relink {
        const char* name;
        bool linked;
        std::function<void(TCountingDataSet&, TDataSource&)> call;
    };
    const Relink relinks[] = {
        {"given its master", false, [](TCountingDataSet& d, TDataSource& s) { d.SetMasterSource(&s); }},
        {"its master taken away", true, [](TCountingDataSet& d, TDataSource&) { d.SetMasterSource(nullptr); }},
        {"another master field", true, [](TCountingDataSet& d, TDataSource&) { d.SetMasterFields(u"ID"); }},
        {"another detail field", true, [](TCountingDataSet& d, TDataSource&) { d.SetDetailFields(u"ITEM_ID"); }},
    };
    master.Open();
    for (const auto& [event, arm] : events)
        for (const Relink& relink : relinks) {
            SCOPED_TRACE(std::string(event) + " frees the detail " + relink.name);
            const testchild::TempDirScope temp;
            EXPECT_EXIT(
                {
                    auto* items = new TCountingDataSet;
                    items->SetConnection(&connection);
                    items->SQL().SetText(u"SELECT ITEM_ID, GRP FROM ITEMS");
                    items->SetMasterFields(u"GRP");
                    items->SetDetailFields(u"GRP");
                    if (relink.linked)
                        items->SetMasterSource(&source);
                    items->Open();
                    int frees = 0;
                    arm(*items, [&] {
                        if (items && ++frees == 1)
                            delete std::exchange(items, nullptr);
                    });
                    const String heard = ErrorOf<core::Exception>([&] { relink.call(*items, source); });
                    // What is left goes on: the master moves, the connection runs a statement.
                    master.Next();
                    connection.ExecSQL(u"UPDATE ITEMS SET QTY = QTY");
                    std::_Exit(frees == 1 && items == nullptr && heard == u"no exception" ? 0 : 3);
                },
                ::testing::ExitedWithCode(0), "")
                << event << " frees the detail " << relink.name;
        }
}

#ifndef _WIN32
// The refresh that a master's moves leave to the detail's timer runs from the timer's event, under
// no road of the master's: a handler of it that frees the detail stops it the same way.
TEST_F(MasterDetailFrees, ADetailFreedByAHandlerOfItsDelayedRefreshIsReadNoMore)
{
    master.Open();
    for (const DetailHandler& handler : DetailHandlers) {
        SCOPED_TRACE(handler.name);
        MoveMasterTo(2);
        TCountingDataSet* items = NewOpenItems(false);
        items->Options().SetDetailDelay(500);
        master.Next();  // to order 3, of another group: the refresh waits for the timer
        int frees = 0;
        handler.arm(*items, [&] {
            if (items && ++frees == 1)
                delete std::exchange(items, nullptr);
        });
        EXPECT_EQ(ErrorOf<core::Exception>([] { FireWin32Timers(); }), u"no exception");
        EXPECT_EQ(frees, 1);
        EXPECT_EQ(items, nullptr);
        delete items;
        EXPECT_NO_THROW(connection.ExecSQL(u"UPDATE ITEMS SET QTY = QTY"));
    }
}
#endif
