// A dataset whose close stopped half-way, and what an open, a refresh or the dataset's end make of
// it; a close whose handler opens another dataset, or whose cursor's end opens the dataset again.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/access/testing/testmonitor.h"
#include "data/dataset/datasource.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

using HalfWayCloses = LockingRows;

} // namespace

// A close raised half-way (a data source's handler of the state change, in the dataset's own close or
// in the close its connection's disconnect brings, or a handler of the lock's rollback in the close).
// The dataset says it is closed; no close is under way any more: an open opens it with its rows, and
// a close after that closes it.
TEST_F(HalfWayCloses, AnOpenAfterACloseThatRaisedHalfWayOpensTheDataSet)
{
    enum Raiser { rStateChange, rDisconnect, rLockRollback };
    const struct {
        const char* name;
        Raiser raiser;
    } cases[] = {{"state change", rStateChange},
                 {"state change in the disconnect", rDisconnect},
                 {"lock's rollback", rLockRollback}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic, *link);
            TDataSource source;
            String closed;
            if (c.raiser == rLockRollback) {
                source.SetDataSet(ds.get());
                ds->Lock();
                FirstRollbackReportRefused monitor;
                closed = HeardFrom([&] { ds->Close(); });
                monitor.OnSQL = nullptr;
                EXPECT_TRUE(monitor.Refused) << "the handler never ran";
            } else if (c.raiser == rDisconnect) {
                closed = CloseStoppedHalfWay(*ds, source, [&] { link->Disconnect(); });
            } else {
                closed = CloseStoppedHalfWay(*ds, source);
            }
            if (c.raiser == rStateChange) {
                EXPECT_EQ(closed, u"state change refused");
            }
            EXPECT_FALSE(ds->Active());
            const String opened = HeardFrom([&] { ds->Open(); });
            EXPECT_EQ(opened, u"no exception") << core::ToUtf8(opened);
            EXPECT_TRUE(ds->Active());
            if (ds->Active()) {
                EXPECT_EQ(ds->RecordCount(), 2);
                ds->Close();
                EXPECT_FALSE(ds->Active());
            }
            if (link->InTransaction())
                link->Rollback();
            source.SetDataSet(nullptr);
            ds.reset();
            link.reset();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// The open first finishes the stopped close; what its AfterClose handler does is what the open
// gives: an open handler's open, a raise the open's raise, a freed dataset nothing more.
TEST_F(HalfWayCloses, AnOpenFinishingAStoppedCloseGivesWhatItsAfterCloseHandlerDid)
{
    enum Action { aOpen, aRaise, aFree };
    const struct {
        const char* name;
        Action action;
        const char16_t* heard;
    } cases[] = {{"opens", aOpen, u"no exception"}, {"raises", aRaise, u"after close refused"},
                 {"frees", aFree, u"no exception"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            auto* ds = new TSQLiteDADataSet;
            OpenLocking(*ds, lmPessimistic, *link);
            TDataSource source;
            StopACloseHalfWay(*ds, source);
            int afterClose = 0, afterOpen = 0;
            bool freed = false;
            ds->AfterOpen = [&](TDataSet&) { ++afterOpen; };
            ds->AfterClose = [&](TDataSet& d) {
                if (++afterClose > 1)
                    return;
                if (c.action == aOpen)
                    d.Open();
                else if (c.action == aRaise)
                    throw core::Exception(u"after close refused");
                else {
                    freed = true;
                    delete &d;
                }
            };
            const String opened = HeardFrom([&] { ds->Open(); });
            EXPECT_EQ(opened, c.heard) << core::ToUtf8(opened);
            EXPECT_EQ(afterClose, 1);
            if (freed) {
                EXPECT_EQ(afterOpen, 0);
            } else {
                EXPECT_EQ(ds->Active(), c.action == aOpen);
                EXPECT_EQ(afterOpen, c.action == aOpen ? 1 : 0);
                if (!ds->Active())
                    ds->Open();
                EXPECT_TRUE(ds->Active());
                EXPECT_EQ(ds->RecordCount(), 2);
                ds->AfterClose = nullptr;
                ds->Close();
                EXPECT_FALSE(ds->Active());
                ds->Open();
                EXPECT_EQ(ds->RecordCount(), 2);
                source.SetDataSet(nullptr);
                delete ds;
            }
            EXPECT_FALSE(link->InTransaction());
            link.reset();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// A handler of one dataset's close opens another: only the closing dataset refuses an open.
TEST_F(HalfWayCloses, AHandlerOfACloseOpensAnotherDataSet)
{
    Isolated([&] {
        std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
        auto ds = std::make_unique<TSQLiteDADataSet>();
        auto other = std::make_unique<TSQLiteDADataSet>();
        OpenLocking(*ds, lmPessimistic, *link);
        SetUpSQLiteDataSet(*link, *other, 0);
        TDataSource source;
        source.SetDataSet(ds.get());
        String heardInside = u"not run";
        source.OnStateChange = [&](TDataSource&) {
            if (!ds->Active() && !other->Active())
                heardInside = HeardFrom([&] { other->Open(); });
        };
        const String closed = HeardFrom([&] { ds->Close(); });
        source.OnStateChange = nullptr;
        EXPECT_EQ(closed, u"no exception") << core::ToUtf8(closed);
        EXPECT_EQ(heardInside, u"no exception") << core::ToUtf8(heardInside);
        EXPECT_TRUE(other->Active());
        EXPECT_FALSE(ds->Active());
        ds->Open();
        EXPECT_EQ(ds->RecordCount(), 2);
        source.SetDataSet(nullptr);
        other.reset();
        ds.reset();
        link.reset();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

// After a stopped close, the roads that need an open dataset refuse it, and the roads that end it
// (a close, the connection's disconnect, its end) end its cursor without telling BeforeClose again.
TEST_F(HalfWayCloses, AStoppedCloseIsFinishedOrRefusedByTheRoadsAfterIt)
{
    enum Road { rRefresh, rClose, rDisconnect, rFree };
    const struct {
        const char* name;
        Road road;
    } cases[] = {{"refresh", rRefresh}, {"close", rClose}, {"disconnect", rDisconnect}, {"free", rFree}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isolated([&] {
            std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
            std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic, *link);
            TDataSource source;
            StopACloseHalfWay(*ds, source);
            int beforeClose = 0, afterClose = 0;
            ds->BeforeClose = [&](TDataSet&) { ++beforeClose; };
            ds->AfterClose = [&](TDataSet&) { ++afterClose; };
            String heard;
            switch (c.road) {
            case rRefresh:
                heard = HeardFrom([&] { ds->Refresh(); });
                EXPECT_NE(heard, u"no exception");
                break;
            case rClose:
                heard = HeardFrom([&] { ds->Close(); });
                EXPECT_EQ(heard, u"no exception") << core::ToUtf8(heard);
                EXPECT_EQ(afterClose, 1);
                break;
            case rDisconnect:
                heard = HeardFrom([&] { link->Disconnect(); });
                EXPECT_EQ(heard, u"no exception") << core::ToUtf8(heard);
                EXPECT_FALSE(link->Connected());
                break;
            case rFree:
                source.SetDataSet(nullptr);
                ds.reset();
                break;
            }
            EXPECT_EQ(beforeClose, 0);
            if (ds) {
                EXPECT_FALSE(ds->Active());
                ds->Open();
                EXPECT_EQ(ds->RecordCount(), 2);
                ds->Close();
                source.SetDataSet(nullptr);
                ds.reset();
            }
            link.reset();
            EXPECT_EQ(Table(0), u"1:a1,2:a2");
        });
    }
}

// In disconnected mode the close's end of its cursor's use disconnects; a handler of the disconnect
// opens the dataset again. The close's AfterClose may not follow that open: a handler of AfterClose
// finds the dataset closed, or the open is refused as one inside the close.
TEST_F(HalfWayCloses, AnOpenInTheDisconnectOfACloseIsNotFollowedByItsAfterClose)
{
    Isolated([&] {
        auto link = std::make_unique<TSQLiteDAConnection>();
        link->SetLoginPrompt(false);
        link->SetServer(file.FileName());
        link->Options().SetDisconnectedMode(true);
        auto ds = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(*link, *ds, 0);
        ds->SetCachedUpdates(false);
        ds->SetFetchAll(false);
        ds->SetFetchRows(1);
        ds->Open();
        ASSERT_TRUE(link->Connected());
        String events;
        String heardInside = u"not run";
        ds->AfterOpen = [&](TDataSet&) { events += u"AfterOpen,"; };
        ds->AfterClose = [&](TDataSet& d) { events += d.Active() ? u"AfterClose(open)," : u"AfterClose,"; };
        link->AfterDisconnect = [&](TCustomConnection&) {
            if (heardInside == u"not run")
                heardInside = HeardFrom([&] { ds->Open(); });
        };
        const String closed = HeardFrom([&] { ds->Close(); });
        link->AfterDisconnect = nullptr;
        EXPECT_NE(heardInside, u"not run") << "the handler never ran";
        EXPECT_EQ(closed, u"no exception") << core::ToUtf8(closed);
        EXPECT_EQ(events.find(u"AfterClose(open)"), String::npos) << core::ToUtf8(events + heardInside);
        if (ds->Active()) {
            EXPECT_TRUE(link->Connected());
            ds->Last();
            EXPECT_EQ(ds->RecordCount(), 2);
            ds->Close();
        }
        ds->Open();
        ds->Last();
        EXPECT_EQ(ds->RecordCount(), 2);
        ds.reset();
        link.reset();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

// A close stopped half-way with the lock held; the open's finishing close hears its lock's rollback
// refused. Whatever the open says, the lock is gone after it and a second open opens the rows.
TEST_F(HalfWayCloses, AnOpenWhoseFinishingCloseHearsItsLockRollbackRefusedLeavesNoLock)
{
    Isolated([&] {
        std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
        std::unique_ptr<TSQLiteDADataSet> ds = OpenLocking(lmPessimistic, *link);
        ds->Lock();
        TDataSource source;
        StopACloseHalfWay(*ds, source);
        FirstRollbackReportRefused monitor;
        const String opened = HeardFrom([&] { ds->Open(); });
        monitor.OnSQL = nullptr;
        EXPECT_TRUE(monitor.Refused) << "the handler never ran";
        EXPECT_FALSE(link->InTransaction()) << core::ToUtf8(opened);
        if (!ds->Active()) {
            EXPECT_EQ(HeardFrom([&] { ds->Open(); }), u"no exception");
        }
        EXPECT_TRUE(ds->Active());
        EXPECT_EQ(ds->RecordCount(), 2);
        ds->Close();
        source.SetDataSet(nullptr);
        ds.reset();
        link.reset();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

// A detail follows its master through a close stopped half-way and the open that finishes it: no
// refusal of an open inside a close reaches the detail or the master.
TEST_F(HalfWayCloses, ADetailFollowsItsMasterThroughAStoppedCloseAndTheOpenAfterIt)
{
    Isolated([&] {
        std::unique_ptr<TSQLiteDAConnection> link = OwnConnection();
        auto master = std::make_unique<TSQLiteDADataSet>();
        auto detail = std::make_unique<TSQLiteDADataSet>();
        OpenLocking(*master, lmPessimistic, *link);
        TDataSource masterSource;
        masterSource.SetDataSet(master.get());
        SetUpSQLiteDataSet(*link, *detail, 0);
        detail->SetMasterFields(u"id");
        detail->SetDetailFields(u"id");
        detail->SetMasterSource(&masterSource);
        detail->Open();
        EXPECT_EQ(detail->RecordCount(), 1);
        TDataSource source;
        StopACloseHalfWay(*master, source);
        const String opened = HeardFrom([&] { master->Open(); });
        EXPECT_EQ(opened, u"no exception") << core::ToUtf8(opened);
        EXPECT_TRUE(master->Active());
        EXPECT_TRUE(detail->Active());
        master->Last();
        EXPECT_EQ(detail->RecordCount(), 1);
        EXPECT_EQ(detail->FieldByName(u"id")->AsInteger(), 2);
        const String closed = HeardFrom([&] { master->Close(); });
        EXPECT_EQ(closed, u"no exception") << core::ToUtf8(closed);
        source.SetDataSet(nullptr);
        detail.reset();
        masterSource.SetDataSet(nullptr);
        master.reset();
        link.reset();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}

// In disconnected mode the close's end of its cursor's use disconnects; a handler of the disconnect
// opens the dataset again while it is being freed. The free leaves no use behind: the connection is
// disconnected and the rows are as they were.
TEST_F(HalfWayCloses, AFreeWhoseDisconnectReopensTheDataSetLeavesNoUse)
{
    Isolated([&] {
        auto link = std::make_unique<TSQLiteDAConnection>();
        link->SetLoginPrompt(false);
        link->SetServer(file.FileName());
        link->Options().SetDisconnectedMode(true);
        auto ds = std::make_unique<TSQLiteDADataSet>();
        SetUpSQLiteDataSet(*link, *ds, 0);
        ds->SetCachedUpdates(false);
        ds->SetFetchAll(false);
        ds->SetFetchRows(1);
        ds->Open();
        ASSERT_TRUE(link->Connected());
        String heard = u"not run";
        TSQLiteDADataSet* freed = ds.get();
        link->AfterDisconnect = [&](TCustomConnection&) {
            if (heard == u"not run")
                heard = HeardFrom([&] { freed->Open(); });
        };
        ds.reset();
        link->AfterDisconnect = nullptr;
        EXPECT_NE(heard, u"not run") << "the handler never ran";
        EXPECT_FALSE(link->Connected()) << core::ToUtf8(heard);
        EXPECT_EQ(link->ConnectCount(), 0);
        link.reset();
        EXPECT_EQ(Table(0), u"1:a1,2:a2");
    });
}
