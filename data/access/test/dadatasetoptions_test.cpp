// The SQL dataset's options: defaults, what each setter writes into the record set, the command or
// the owner, which ones need a closed dataset, and the order in which options are assigned.
#include "data/access/components/dadatasetoptions.h"

#include "data/access/provider/crrecordset.h"
#include "data/access/components/dadataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace data;
using namespace data::testing;

namespace {

// One option: its values as integers, where its setter writes and whether it needs a closed dataset.
struct Option {
    // The tests compare this text to pick out special options (DetailDelay, UpdateBatchSize,
    // AutoPrepare, LongStrings), so a renamed entry silently loses its special handling.
    const char* name;
    int byDefault;
    // Plain function pointers suffice because the lambdas in the table capture nothing. Flags and
    // enumerations all pass through int, so one loop can drive every option.
    int (*get)(const TDADataSetOptions&);
    void (*set)(TDADataSetOptions&, int);
    // A nonzero value must have a case in Written(), otherwise the test of the setters reports a
    // failure for that option.
    int prop;  // the record set or command property written, 0 for none
    // True when changing the value on an open dataset raises EDatabaseError and leaves the old
    // value in place.
    bool closed;
    // True when the setter refuses an open dataset even for the value it already holds, as
    // LongStrings does for 1 over 1. It is tested apart from closed, since FieldsOrigin refuses a
    // change but accepts 0 over 0.
    bool closedWhenUnchanged;
    // What the owner or its store holds for the option, where it keeps a copy.
    int (*ownerValue)(TCustomDADataSet&);
};

// Expands to two initializers separated by a comma, the getter and then the setter, so one use
// fills both get and set of an Option. The name is pasted after Set, which requires the accessor
// pair to be called X and SetX.
#define BOOL_OPTION(Name) \
    [](const TDADataSetOptions& o) { return int(o.Name()); }, [](TDADataSetOptions& o, int v) { o.Set##Name(v != 0); }

// In the order AssignTo copies them.
const Option kOptions[] = {
    {"SetFieldsReadOnly", 1, BOOL_OPTION(SetFieldsReadOnly), 0, false, false, nullptr},
    {"RequiredFields", 1, BOOL_OPTION(RequiredFields), 0, false, false,
     [](TCustomDADataSet& d) { return int(d.LocalConstraints()); }},
    {"StrictUpdate", 1, BOOL_OPTION(StrictUpdate), 0, false, false, nullptr},
    {"NumberRange", 0, BOOL_OPTION(NumberRange), 0, false, false,
     [](TCustomDADataSet& d) { return int(d.NumberRange()); }},
    {"QueryRecCount", 0, BOOL_OPTION(QueryRecCount), 0, false, false, nullptr},
    {"AutoPrepare", 0, BOOL_OPTION(AutoPrepare), 0, false, false, nullptr},
    {"ReturnParams", 0, BOOL_OPTION(ReturnParams), 0, false, false, nullptr},
    {"TrimFixedChar", 1, BOOL_OPTION(TrimFixedChar), 0, false, false,
     [](TCustomDADataSet& d) { return int(d.Data()->TrimFixedChar); }},
    {"LongStrings", 1, BOOL_OPTION(LongStrings), PropLongStrings, true, true, nullptr},
    {"FlatBuffers", 0, BOOL_OPTION(FlatBuffers), PropFlatBuffers, true, true, nullptr},
    {"RemoveOnRefresh", 1, BOOL_OPTION(RemoveOnRefresh), 0, false, false, nullptr},
    {"QuoteNames", 0, BOOL_OPTION(QuoteNames), PropQuoteNames, false, false, nullptr},
    {"DetailDelay", 0, [](const TDADataSetOptions& o) { return int(o.DetailDelay()); },
     [](TDADataSetOptions& o, int v) { o.SetDetailDelay(v); }, 0, false, false, nullptr},
    {"CompressBlobMode", cbNone, [](const TDADataSetOptions& o) { return int(o.CompressBlobMode()); },
     [](TDADataSetOptions& o, int v) { o.SetCompressBlobMode(TCompressBlobMode(v)); }, PropCompressBlob, true, false, nullptr},
    {"LocalMasterDetail", 0, BOOL_OPTION(LocalMasterDetail), 0, true, false, nullptr},
    {"CacheCalcFields", 0, BOOL_OPTION(CacheCalcFields), 0, true, false,
     [](TCustomDADataSet& d) { return int(d.CacheCalcFields()); }},
    {"FieldsOrigin", 0, BOOL_OPTION(FieldsOrigin), PropFieldsOrigin, true, false, nullptr},
    {"DefaultValues", 0, BOOL_OPTION(DefaultValues), PropDefaultValues, true, false, nullptr},
    {"UpdateBatchSize", 1, [](const TDADataSetOptions& o) { return int(o.UpdateBatchSize()); },
     [](TDADataSetOptions& o, int v) { o.SetUpdateBatchSize(v); }, 0, false, false, nullptr},
    {"UpdateAllFields", 0, BOOL_OPTION(UpdateAllFields), 0, false, false, nullptr},
    {"FullRefresh", 0, BOOL_OPTION(FullRefresh), 0, false, false, nullptr},
    {"TrimVarChar", 0, BOOL_OPTION(TrimVarChar), 0, false, false,
     [](TCustomDADataSet& d) { return int(d.Data()->TrimVarChar); }},
    {"PrepareUpdateSQL", 0, BOOL_OPTION(PrepareUpdateSQL), 0, false, false, nullptr},
    {"ExtendedFieldsInfo", 0, BOOL_OPTION(ExtendedFieldsInfo), PropExtendedFieldsInfo, true,
     false, nullptr},
    {"EnableBCD", 0, BOOL_OPTION(EnableBCD), PropEnableBCD, true, false, nullptr},
    {"EnableFMTBCD", 0, BOOL_OPTION(EnableFMTBCD), PropEnableFMTBCD, true, false, nullptr},
};

#undef BOOL_OPTION

// A value other than the default (for the blob mode cbClient).
int Other(const Option& option)
{
    // A std::string makes the comparisons below compare characters; comparing the const char*
    // itself would compare addresses.
    const std::string name = option.name;
    // The two numeric options move by 250, so DetailDelay goes from 0 to 250 and UpdateBatchSize
    // from 1 to 251. Values beyond 0 and 1 also show that the number is kept whole and not reduced
    // to a flag.
    if (name == "DetailDelay" || name == "UpdateBatchSize")
        return option.byDefault + 250;
    return option.byDefault == 0 ? 1 : 0;
}

class DADataSetOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.SetLoginPrompt(false);
        connection.SetServer(file.FileName());
        connection.Connect();
        // The table must exist before a test opens dataSet. SQLite fills in id by itself, which is
        // why the insert names only the other column.
        connection.ExecSQL(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
        connection.ExecSQL(u"INSERT INTO t (name) VALUES ('one')");
        // Both datasets get the same connection and query, but the tests open only dataSet; source
        // just carries the options to assign from.
        for (TCustomDADataSet* d : {&dataSet, &source}) {
            d->SetConnection(&connection);
            d->SQL().SetText(u"SELECT id, name FROM t");
        }
    }

    // The value the setter wrote into the record set or its command, read back by the property.
    int Written(int prop)
    {
        // Dereferenced unchecked, so the caller must have made the record set first, as the test
        // does with CreateData().
        const TCRRecordSet& recordSet = *dataSet.GetIRecordSet();
        const TCRCommand& command = *recordSet.GetCommand();
        switch (prop) {
        case PropLongStrings: return recordSet.LongStrings();
        case PropFlatBuffers: return recordSet.FlatBuffers();
        case PropCompressBlob: return command.CompressBlob();
        case PropQuoteNames: return command.QuoteNames();
        case PropExtendedFieldsInfo: return recordSet.ExtendedFieldsInfo();
        case PropDefaultValues: return recordSet.DefaultValues();
        case PropFieldsOrigin: return recordSet.FieldsOrigin();
        case PropEnableBCD: return command.EnableBCD();
        case PropEnableFMTBCD: return command.EnableFMTBCD();
        // ADD_FAILURE does not end the test, and -1 matches neither 0 nor 1, the only values
        // expected of these properties.
        default: ADD_FAILURE() << "property " << prop; return -1;
        }
    }

    // Members are destroyed in reverse order: the datasets go before the connection they use, and
    // the connection before its database file.
    TSQLiteTempDatabase file;
    TSQLiteDAConnection connection;
    TSQLiteDADataSet dataSet, source;
};

TEST_F(DADataSetOptions, DefaultsAndWhatEachSetterWrites)
{
    // Gives the dataset a record set without opening it. Written() needs the record set, while the
    // options marked closed would refuse their change on an open dataset.
    dataSet.CreateData();
    ASSERT_NE(dataSet.GetIRecordSet(), nullptr);
    for (const Option& option : kOptions) {
        SCOPED_TRACE(option.name);
        EXPECT_EQ(option.get(dataSet.Options()), option.byDefault);
        const int other = Other(option);
        option.set(dataSet.Options(), other);
        EXPECT_EQ(option.get(dataSet.Options()), other);
        if (option.prop) {
            EXPECT_EQ(Written(option.prop), other);
        }
        if (option.ownerValue) {
            EXPECT_EQ(option.ownerValue(dataSet), other);
        }
        // Going back to the default tests the setter in the other direction and keeps one option's
        // change from affecting the next round.
        option.set(dataSet.Options(), option.byDefault);
        EXPECT_EQ(option.get(dataSet.Options()), option.byDefault);
    }
}

TEST_F(DADataSetOptions, OpenDataSetRefusesTheOptionsThatChangeWhatItDescribes)
{
    dataSet.Open();
    for (const Option& option : kOptions) {
        SCOPED_TRACE(option.name);
        // Each round has to begin open, or a setter that should be refused would simply succeed.
        ASSERT_TRUE(dataSet.Active());
        const auto set = [&](int value) { option.set(dataSet.Options(), value); };
        if (option.closed) {
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { set(Other(option)); }),
                      u"Cannot perform this operation on an open dataset");
            EXPECT_EQ(option.get(dataSet.Options()), option.byDefault);
        } else {
            EXPECT_NO_THROW(set(Other(option)));
            EXPECT_EQ(option.get(dataSet.Options()), Other(option));
            set(option.byDefault);
        }
        // A change of AutoPrepare unprepares the dataset, which closes it.
        if (std::string(option.name) == "AutoPrepare") {
            // The dataset is reopened for the rounds that follow; without that the assertion at
            // the top of the loop would end the test at the next option.
            EXPECT_FALSE(dataSet.Active());
            dataSet.Open();
        }
        // Setting the current value again does nothing, except where the setter checks first.
        const auto same = [&] { set(option.get(dataSet.Options())); };
        if (option.closedWhenUnchanged) {
            EXPECT_THROW(same(), EDatabaseError);
        } else {
            EXPECT_NO_THROW(same());
        }
    }
}

TEST_F(DADataSetOptions, AssignCopiesEveryOptionInOrderAndStopsAtTheFirstThatNeedsAClosedDataSet)
{
    // AutoPrepare stays: a change of it would close the destination on the way.
    const auto copied = [](const Option& option) {
        return std::string(option.name) == "AutoPrepare" ? option.byDefault : Other(option);
    };
    // The source is not open, so even the options marked closed accept their new values here.
    for (const Option& option : kOptions)
        option.set(source.Options(), copied(option));

    // With the destination open, Assign gets through the eight options ahead of LongStrings and
    // then throws. What it has copied by then stays copied; nothing is rolled back.
    dataSet.Open();
    EXPECT_THROW(dataSet.Options().Assign(source.Options()), EDatabaseError);
    bool reached = false;
    for (const Option& option : kOptions) {
        SCOPED_TRACE(option.name);
        // Once set, the flag stays set, so the check depends on the table's order. DetailDelay
        // could be changed on an open dataset, yet it is still 0 and not 250 because Assign never
        // got to it.
        reached = reached || std::string(option.name) == "LongStrings";
        EXPECT_EQ(option.get(dataSet.Options()), reached ? option.byDefault : copied(option));
    }

    // Closing removes the only obstacle, and the same call now runs through to the last option.
    dataSet.Close();
    dataSet.Options().Assign(source.Options());
    for (const Option& option : kOptions) {
        SCOPED_TRACE(option.name);
        EXPECT_EQ(option.get(dataSet.Options()), copied(option));
    }
}

TEST_F(DADataSetOptions, AssignToAnotherKindOfObjectFails)
{
    // Here the options are the source and a bare Persistent the destination, the reverse of the
    // calls above, and the mismatch must surface as a conversion error.
    core::Persistent other;
    EXPECT_THROW(other.Assign(dataSet.Options()), core::EConvertError);
}

} // namespace
