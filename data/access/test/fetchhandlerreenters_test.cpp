// A filter handler of a dataset reading block by block that changes the filter of its own dataset as
// the store takes a fetched block: every row of the table is shown once, and the record count says
// so.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/dataset/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace data;
using namespace data::testing;

class FetchHandlerReenters : public SQLiteRowsAndEmpty {};

TEST_F(FetchHandlerReenters, AFilterHandlerThatUnfiltersOnAFetchedBlockShowsEachRowOnce)
{
    connection.ExecSQL(u"INSERT INTO t0 (id, name) VALUES (3, 'a3'), (4, 'a4'), (5, 'a5')");
    TSQLiteDADataSet ds;
    SetUpSQLiteDataSet(connection, ds, 0);
    ds.SetCachedUpdates(false);
    ds.SetFetchAll(false);
    ds.SetFetchRows(1);
    ds.Open();
    int runs = 0;
    ds.SetOnFilterRecord([&](TDataSet& DataSet, bool& Accept) {
        Accept = true;
        if (DataSet.Fields().Fields(0)->AsInteger() == 2 && runs++ == 0)
            DataSet.SetFiltered(false);
    });
    ds.SetFiltered(true);
    std::string heard;
    try {
        ds.Next();
    } catch (const std::exception& error) {
        heard = error.what();
    }
    ASSERT_TRUE(ds.Active()) << heard;
    ds.SetOnFilterRecord(nullptr);
    std::vector<int64_t> shown;
    for (ds.First(); !ds.Eof(); ds.Next())
        shown.push_back(ds.Fields().Fields(0)->AsLargeInt());
    EXPECT_EQ(shown, (std::vector<int64_t>{1, 2, 3, 4, 5})) << heard;
    EXPECT_EQ(ds.RecordCount(), 5) << heard;
    std::vector<int> numbers;
    for (ds.First(); !ds.Eof(); ds.Next())
        numbers.push_back(ds.RecNo());
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5})) << heard;
}
