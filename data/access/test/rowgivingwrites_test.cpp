// Writes that hand back their rows (INSERT, UPDATE or DELETE ... RETURNING) are counted by the rows
// they changed, run through a command, an update object's command or the updater's own components,
// and a text that follows one of them is run and counted as what it is.
#include "core/convert.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/dasql.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/test/recordchange_fixture.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

using WritesThatHandBackRows = RecordChangeFixture;

// A command's write that hands back its rows counts the rows it changed, as the same write without
// RETURNING does.
TEST_F(WritesThatHandBackRows, ACommandsWriteThatHandsBackRowsCountsTheRowsItChanged)
{
    struct Case {
        const char16_t* sql;
        int changed;
    };
    const Case cases[] = {
        {u"INSERT INTO t0 VALUES (4, 'a4') RETURNING id", 1},
        {u"UPDATE t0 SET name = name || '!' WHERE id <= 2 RETURNING id", 2},
        {u"DELETE FROM t0 WHERE id = 3 RETURNING id", 1},
        {u"UPDATE t0 SET name = 'x' WHERE id = 9 RETURNING id", 0},
    };
    for (const Case& c : cases)
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(core::ToUtf8(c.sql) + (prepared ? " prepared" : ""));
            ResetT0();
            TCustomDASQL command;
            command.SetConnection(&files.connection);
            command.SQL().SetText(c.sql);
            if (prepared)
                command.Prepare();
            EXPECT_EQ(ErrorOf<core::Exception>([&] { command.Execute(); }), u"no exception");
            EXPECT_EQ(command.RowsAffected(), c.changed);
        }
}

// The update object's insert command is a write that hands back its rows; StrictUpdate is on. The
// insert reaches the table (auto-commit) once; the apply or the post succeeds, or, when it fails, its
// repetition does not write the row a second time (t2 has no key).
TEST_F(WritesThatHandBackRows, AStrictChangeSentThroughACommandThatHandsBackRowsIsSavedOnce)
{
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached apply" : "post");
        files.other.ExecSQL(u"DELETE FROM t2");
        NewDataSet(u"t2");
        ds->SetCachedUpdates(cached);
        ds->Options().SetStrictUpdate(true);
        TCustomDAUpdateSQL update;
        TCustomDASQL command;
        command.SetConnection(&files.connection);
        command.SQL().SetText(u"INSERT INTO t2 VALUES (:id, :name) RETURNING id");
        update.SetInsertObject(&command);
        ds->SetUpdateObject(&update);
        ds->Open();
        String first, again;
        if (cached) {
            Insert(*ds, 101, u"n");
            first = ErrorOf<core::Exception>([&] { ds->ApplyUpdates(); });
            again = ErrorOf<core::Exception>([&] {
                ds->ApplyUpdates();
                ds->CommitUpdates();
            });
        } else {
            first = ErrorOf<core::Exception>([&] { Insert(*ds, 101, u"n"); });
            again = ErrorOf<core::Exception>([&] {
                if (ds->State() == dsInsert)
                    ds->Post();
            });
        }
        SCOPED_TRACE("first: " + core::ToUtf8(first) + ", again: " + core::ToUtf8(again));
        EXPECT_EQ(Table(u"t2"), u"101:n") << "the row was written more than once";
        EXPECT_EQ(first, u"no exception") << "a row written once is reported as a failed change";
        ds->Close();
        ds->SetUpdateObject(nullptr);
    }
}

// Custom texts run one after the other through the updater under StrictUpdate, some handing back
// their rows and some not: each is counted by what it changed itself, whatever the text before it
// handed back.
TEST_F(WritesThatHandBackRows, CustomTextsCountEachAsItRanWhateverTheOneBeforeHandedBack)
{
    struct Case {
        const char16_t* sql;
        const char16_t* error;
    };
    const Case cases[] = {
        {u"UPDATE t0 SET name = 'p0' WHERE id = 3", u"no exception"},
        {u"UPDATE t0 SET name = 'r1' WHERE id = 1 RETURNING id", u"no exception"},
        {u"UPDATE t0 SET name = 'p2' WHERE id = 2", u"no exception"},
        {u"UPDATE t0 SET name = 'r3' WHERE id <= 2 RETURNING id", u"Update failed. Found 2 records"},
        {u"UPDATE t0 SET name = 'p3' WHERE id = 3", u"no exception"},
        {u"UPDATE t0 SET name = 'r9' WHERE id = 9 RETURNING id", u"Update failed. Found 0 records"},
        {u"UPDATE t0 SET name = 'p1' WHERE id = 1", u"no exception"},
        {u"UPDATE t0 SET name = 'p9' WHERE id = 9", u"Update failed. Found 0 records"},
        {u"UPDATE t0 SET name = 'r2' WHERE id = 2 RETURNING id", u"no exception"},
    };
    NewDataSet();
    ds->Options().SetStrictUpdate(true);
    ds->Open();
    ds->CheckDataSetService();
    auto& updater = dynamic_cast<TDADataSetUpdater&>(*ds->DataSetService()->Updater());
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.sql));
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { updater.PerformSQL(c.sql, {stCustom}); }), c.error);
    }
    EXPECT_EQ(Table(), u"1:p1,2:r2,3:p3");
}

// The dataset's insert text is changed from one that hands back its rows to one that does not, between
// two posts under StrictUpdate (t2 has no key): each post writes its row once and succeeds, and a post
// repeated after a failure does not write the row a second time.
TEST_F(WritesThatHandBackRows, AnInsertTextThatNoLongerHandsBackRowsIsCountedAsItRan)
{
    NewDataSet(u"t2");
    ds->Options().SetStrictUpdate(true);
    ds->Open();
    std::vector<String> heard;
    int id = 100;
    for (const char16_t* text : {u"INSERT INTO t2 VALUES (:id, :name) RETURNING id", u"INSERT INTO t2 VALUES (:id, :name)"}) {
        ds->SQLInsert().SetText(text);
        heard.push_back(ErrorOf<core::Exception>([&] { Insert(*ds, ++id, u"n"); }));
        if (ds->State() == dsInsert)
            heard.push_back(ErrorOf<core::Exception>([&] { ds->Post(); }));
    }
    std::string said;
    for (const String& h : heard)
        said += core::ToUtf8(h) + "; ";
    SCOPED_TRACE(said);
    EXPECT_EQ(heard, (std::vector<String>{u"no exception", u"no exception"}));
    EXPECT_EQ(Table(u"t2"), u"101:n,102:n");
}

}  // namespace
