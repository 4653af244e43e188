// A filter or calculation handler that closes or frees a dataset reading block by block, or frees
// its connection, run as the store takes a fetched block: the fetch stops, nothing freed is read.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/dataset/fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace data;
using namespace data::testing;

class FetchHandlerCloses : public SQLiteRowsAndEmpty {};

// The second block's record is decided by a filter handler, or calculated by a dataset that keeps
// its calculated fields with its records, and the handler closes the dataset (as one freeing its
// connection does): the store lets the stop through at once, and Next ends quietly, the dataset
// closed.
TEST_F(FetchHandlerCloses, AHandlerThatClosesTheDataSetOnAFetchedBlockStopsTheFetch)
{
    for (const bool filter : {true, false}) {
        SCOPED_TRACE(filter ? "OnFilterRecord" : "OnCalcFields, cached");
        TSQLiteDADataSet ds;
        SetUpSQLiteDataSet(connection, ds, 0);
        ds.SetCachedUpdates(false);
        ds.SetFetchAll(false);
        ds.SetFetchRows(1);
        int runs = 0;
        const auto closeOnTheSecond = [&runs](TDataSet& DataSet) {
            if (DataSet.Fields().Fields(0)->AsInteger() == 2 && runs++ == 0)
                DataSet.Close();
        };
        if (filter) {
            ds.Open();
            ds.SetOnFilterRecord([&](TDataSet& DataSet, bool& Accept) {
                Accept = true;
                closeOnTheSecond(DataSet);
            });
            ds.SetFiltered(true);
        } else {
            ds.SetCacheCalcFields(true);
            auto add = [&](TField* f, const char16_t* name, TFieldKind kind) {
                f->SetFieldName(name);
                f->SetFieldKind(kind);
                f->SetDataSet(&ds);
            };
            add(new TLargeintField(&ds), u"id", fkData);
            add(new TIntegerField(&ds), u"twice", fkCalculated);
            ds.Open();
            ds.OnCalcFields = closeOnTheSecond;
        }
        std::string heard;
        try {
            ds.Next();
        } catch (const std::exception& error) {
            heard = error.what();
        }
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(heard, "");
        EXPECT_FALSE(ds.Active());
    }
}

// The filter handler frees the dataset, or the connection it reads through, as the store takes the
// fetched block: Next ends at its road's door, nothing freed is read.
class FetchFilterFrees : public SQLiteRowsAndEmpty, public ::testing::WithParamInterface<bool> {};

TEST_P(FetchFilterFrees, AFilterHandlerThatFreesOnAFetchedBlockStopsTheFetch)
{
    const bool freesConnection = GetParam();
    auto link = OwnConnection();
    auto ds = std::make_unique<TSQLiteDADataSet>();
    SetUpSQLiteDataSet(*link, *ds, 0);
    ds->SetCachedUpdates(false);
    ds->SetFetchAll(false);
    ds->SetFetchRows(1);
    ds->Open();
    int runs = 0;
    ds->SetOnFilterRecord([&](TDataSet& DataSet, bool& Accept) {
        Accept = true;
        if (DataSet.Fields().Fields(0)->AsInteger() != 2 || runs++ != 0)
            return;
        if (freesConnection)
            link.reset();
        else
            ds.reset();
    });
    ds->SetFiltered(true);
    TSQLiteDADataSet* held = ds.get();
    try {
        held->Next();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ds == nullptr, !freesConnection);
    if (ds) {
        EXPECT_FALSE(ds->Active());
    }
}

INSTANTIATE_TEST_SUITE_P(FetchHandlerCloses, FetchFilterFrees, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheConnection" : "TheDataSet");
                         });
