// A filter or calculation handler that closes a dataset reading block by block, run as the store
// takes a fetched block: the fetch stops, nothing the close freed is read.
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

// The second block's record is decided by a filter handler that closes the dataset (as one freeing
// its connection does): Next ends, the dataset closed.
TEST_F(FetchHandlerCloses, AFilterHandlerThatClosesTheDataSetOnAFetchedBlockStopsTheFetch)
{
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
            DataSet.Close();
    });
    ds.SetFiltered(true);
    std::string heard;
    try {
        ds.Next();
    } catch (const std::exception& error) {
        heard = error.what();
    }
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(ds.Active()) << heard;
}

// The same with the calculation of a dataset that keeps its calculated fields with its records: the
// handler runs as the store takes the fetched block, and closes the dataset.
TEST_F(FetchHandlerCloses, ACalculationThatClosesTheDataSetOnAFetchedBlockStopsTheFetch)
{
    TSQLiteDADataSet ds;
    SetUpSQLiteDataSet(connection, ds, 0);
    ds.SetCachedUpdates(false);
    ds.SetFetchAll(false);
    ds.SetFetchRows(1);
    ds.SetCacheCalcFields(true);
    auto add = [&](TField* f, const char16_t* name, TFieldKind kind) {
        f->SetFieldName(name);
        f->SetFieldKind(kind);
        f->SetDataSet(&ds);
    };
    add(new TLargeintField(&ds), u"id", fkData);
    add(new TIntegerField(&ds), u"twice", fkCalculated);
    int runs = 0;
    ds.Open();
    ds.OnCalcFields = [&](TDataSet& DataSet) {
        if (DataSet.FieldByName(u"id")->AsInteger() == 2 && runs++ == 0)
            DataSet.Close();
    };
    std::string heard;
    try {
        ds.Next();
    } catch (const std::exception& error) {
        heard = error.what();
    }
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(ds.Active()) << heard;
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
}

INSTANTIATE_TEST_SUITE_P(FetchHandlerCloses, FetchFilterFrees, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheConnection" : "TheDataSet");
                         });
