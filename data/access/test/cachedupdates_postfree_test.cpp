// A post (or delete) outside cached updates whose handler frees the dataset while the updater sends
// the record: the frames of the post touch nothing of the freed dataset or its store, the caller
// hears a silent abort (or what the handler raised), and the connection keeps no use of the freed
// dataset's.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/scriptedconnection.h"
#include "data/access/test/updatingdataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/testmonitor.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The handler that frees the dataset.
enum Stop {
    sMonitor,        // the SQL monitor's hook, told of the statement before it runs
    sBefore,         // BeforeUpdateExecute
    sAfter,          // AfterUpdateExecute, the statement run
    sPostError,      // OnPostError of a refused statement, answering retry
    sPostErrorFail,  // the same, answering fail
};

enum Change { cEdit, cInsert, cDelete };

struct Road {
    const char* name;
    Change change;
    bool refresh;  // the record is read back after its insert, and the read is what frees
    Stop stop;
    bool raise;  // the handler raises after freeing
    const char16_t* heard;  // what the caller hears
};

} // namespace

TEST(PostOutsideCachedUpdates, AHandlerThatFreesTheDataSetWhileTheChangeIsSentStopsThere)
{
    const Road roads[] = {
        {"edit, monitor hook", cEdit, false, sMonitor, false, u"Operation aborted"},
        {"insert, monitor hook", cInsert, false, sMonitor, false, u"Operation aborted"},
        {"insert, monitor hook of the read back", cInsert, true, sMonitor, false, u"Operation aborted"},
        {"delete, monitor hook", cDelete, false, sMonitor, false, u"Operation aborted"},
        {"edit, BeforeUpdateExecute", cEdit, false, sBefore, false, u"Operation aborted"},
        {"insert, BeforeUpdateExecute", cInsert, false, sBefore, false, u"Operation aborted"},
        {"edit, BeforeUpdateExecute that raises", cEdit, false, sBefore, true, u"handler failed"},
        {"edit, AfterUpdateExecute", cEdit, false, sAfter, false, u"Operation aborted"},
        {"insert, AfterUpdateExecute", cInsert, false, sAfter, false, u"Operation aborted"},
        {"insert, AfterUpdateExecute of the read back", cInsert, true, sAfter, false, u"Operation aborted"},
        {"edit, OnPostError answering retry", cEdit, false, sPostError, false, u"Operation aborted"},
        {"edit, OnPostError answering fail", cEdit, false, sPostErrorFail, false, u"Update failed. Found 0 records"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        InChild([&] {
            PostingRig rig;
            std::unique_ptr<TUpdatingScriptedDataSet>& ds = rig.DataSet;
            ds->SetRefreshOptions(road.refresh ? TRefreshOptions{roAfterInsert} : TRefreshOptions{});
            // A refused post: the server reports no row changed.
            if (road.stop != sPostError && road.stop != sPostErrorFail)
                OneRowProcessed(*ds, {stInsert, stUpdate, stDelete, stRefresh});
            // The statement whose handler frees: the read back, or the one that sends the change.
            const TStatementType sent[] = {stUpdate, stInsert, stDelete};
            const TStatementType freeing = road.refresh ? stRefresh : sent[road.change];
            int calls = 0;
            const auto free = [&] {
                ++calls;
                ds.reset();
                if (road.raise)
                    throw core::Exception(u"handler failed");
            };
            TTestSQLMonitor monitor;
            monitor.SetActive(road.stop == sMonitor);
            monitor.OnSQL = [&](core::Object*, const String& Text, TDATraceFlag Flag) {
                const bool reading = Text.rfind(u"SELECT", 0) == 0;
                if (Flag == tfQExecute && calls == 0 && reading == (freeing == stRefresh))
                    free();
            };
            const auto onStatement = [&](TDataSet&, TStatementTypes Types, TDAParams*) {
                if (calls == 0 && Types.Contains(freeing))
                    free();
            };
            if (road.stop == sBefore)
                ds->BeforeUpdateExecute = onStatement;
            if (road.stop == sAfter)
                ds->AfterUpdateExecute = onStatement;
            if (road.stop == sPostError || road.stop == sPostErrorFail)
                ds->OnPostError = [&](TDataSet&, EDatabaseError&, TDataAction& Action) {
                    Action = road.stop == sPostError ? daRetry : daFail;
                    free();
                };
            TUpdatingScriptedDataSet* changed = ds.get();
            const String heard = ErrorOf<core::Exception>([&] {
                if (road.change == cDelete) {
                    changed->Delete();
                    return;
                }
                if (road.change == cInsert) {
                    changed->Append();
                    changed->FieldByName(u"ID")->SetAsInteger(2);
                } else {
                    changed->Edit();
                }
                changed->FieldByName(u"NAME")->SetAsString(u"b");
                changed->Post();
            });
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(heard, String(road.heard));
            EXPECT_FALSE(ds);
            EXPECT_EQ(rig.Connection.ConnectCount(), rig.Uses);
        });
    }
}
