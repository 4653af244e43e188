// The provider command's and record set's numbered properties, the parameter descriptors, the provider
// field descriptor, what the base command leaves to a provider and what an execution reads back.
#include "data/access/provider/crrecordset.h"
#include "data/access/testing/scriptedcommand.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is copied
// from a table of cases.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <functional>
#include <optional>

using namespace data;
using namespace data::testing;

namespace {

// Runs the action through ErrorOf and keeps the assertion text up to the first " (", so a detail
// in brackets after the message does not enter the comparison. A message without " (" comes back
// whole, because find then returns npos and substr takes everything. An action that throws nothing
// also yields a text, "no exception", which fails the comparison at the call.
String AssertionOf(const std::function<void()>& action)
{
    String message = ErrorOf<core::EAssertionFailed>(action);
    return message.substr(0, message.find(u" ("));
}

// One row of a property table. The number, the acceptance of a write and the result of a read are
// independent: a number may be writable and unreadable, the reverse, or both. CheckProps tests
// both directions for each row, so an empty read is itself a claim that GetProp must fail.
template<class T>
struct PropCase {
    int prop;
    // False means SetProp must raise an assertion whose text is the property number.
    bool write;
    // Passed to SetProp in refused rows too, where only the failure counts.
    core::Variant value;
    std::function<core::Variant(T&)> stored;  // what a write left, or null for an ignored number
    std::optional<core::Variant> read;        // what a read yields, for a readable number
};

// Runs each row against an object of its own, so a write in one row cannot colour the next. The
// read follows the write on that same object and sees its effect: a row that writes true to
// PropFetchAll expects true back.
template<class T>
void CheckProps(const std::vector<PropCase<T>>& cases, const std::function<std::unique_ptr<T>()>& make)
{
    for (const auto& c : cases) {
        // Names the property number in a failure, since all rows share the same expectation lines.
        SCOPED_TRACE(c.prop);
        auto object = make();
        core::Variant out;
        if (c.write) {
            EXPECT_TRUE(object->SetProp(c.prop, c.value));
            if (c.stored) {
                EXPECT_EQ(c.stored(*object), c.value);
            }
        } else {
            EXPECT_EQ(AssertionOf([&] { object->SetProp(c.prop, c.value); }), core::IntToStr(c.prop));
        }
        if (c.read) {
            EXPECT_TRUE(object->GetProp(c.prop, out));
            // The type is compared by itself, so the check does not depend on how Variant equality
            // treats values of different types.
            EXPECT_EQ(out.VarType(), c.read->VarType());
            EXPECT_EQ(out, *c.read);
        } else {
            EXPECT_EQ(AssertionOf([&] { object->GetProp(c.prop, out); }), core::IntToStr(c.prop));
        }
    }
    // Number 99 is in neither table. It must reach the assertion in both directions and not be
    // silently accepted, which keeps a mistyped property number visible.
    auto object = make();
    core::Variant out;
    EXPECT_EQ(AssertionOf([&] { object->SetProp(99, 1); }), u"99");
    EXPECT_EQ(AssertionOf([&] { object->GetProp(99, out); }), u"99");
}

TEST(CRCommand, NumberedProperties)
{
    using C = TCRCommand;
    // An empty last field means the number cannot be read, and a null function before it means
    // that the write is accepted with nothing to compare. PropReadParamsNeeded shows the two sides
    // apart: false is written without complaint, yet the read still gives true. PropExecuting,
    // PropRowsProcessedKnown and PropParamsDescribed are read-only and start as false.
    const std::vector<PropCase<C>> cases = {
        {PropAutoCommit, true, true, [](C& c) { return core::Variant(c.AutoCommit()); }, {}},
        {PropScanParams, true, false, [](C& c) { return core::Variant(c.ScanParams()); }, {}},
        {PropExecuting, false, true, nullptr, core::Variant(false)},
        {PropCompressBlob, true, int32_t(cbServer), [](C& c) { return core::Variant(int32_t(c.CompressBlob())); }, {}},
        {PropDisableParamScan, true, true, [](C& c) { return core::Variant(c.DisableParamScan()); }, {}},
        {PropReserved33, true, 1, nullptr, {}},
        {PropQuoteNames, true, true, [](C& c) { return core::Variant(c.QuoteNames()); }, {}},
        {PropEnableBCD, true, true, [](C& c) { return core::Variant(c.EnableBCD()); }, {}},
        {PropEnableFMTBCD, true, true, [](C& c) { return core::Variant(c.EnableFMTBCD()); }, {}},
        {PropReadParamsNeeded, true, false, nullptr, core::Variant(true)},
        {PropIsStoredProc, true, true, nullptr, {}},
        {PropRowsProcessedKnown, false, true, nullptr, core::Variant(false)},
        {PropParamsDescribed, false, true, nullptr, core::Variant(false)},
    };
    CheckProps<C>(cases, [] { return std::make_unique<C>(); });
}

TEST(CRRecordSetProperties, NumberedProperties)
{
    using R = TScriptedRecordSet;
    // PropCompressBlob is looked up on the command, because the record set hands that setting on
    // to it. A new property needs a row here with both directions decided, as a missing read value
    // asserts that reading fails.
    const std::vector<PropCase<R>> cases = {
        {PropUniDirectional, true, true, [](R& r) { return core::Variant(r.UniDirectional()); }, {}},
        {PropFetchRows, true, int32_t(25), [](R& r) { return core::Variant(r.FetchRows()); }, {}},
        {PropFetchAll, true, true, [](R& r) { return core::Variant(r.FetchAllRows()); }, core::Variant(true)},
        {PropLongStrings, true, false, [](R& r) { return core::Variant(r.LongStrings()); }, {}},
        {PropEnableEmptyStrings, true, true, [](R& r) { return core::Variant(r.EnableEmptyStrings); }, {}},
        {PropFlatBuffers, true, false, [](R& r) { return core::Variant(r.FlatBuffers()); }, {}},
        {PropIndexFieldNames, true, u"ID;NAME DESC", [](R& r) { return core::Variant(r.IndexFieldNames()); }, {}},
        {PropCompressBlob, true, int32_t(cbClientServer),
         [](R& r) { return core::Variant(int32_t(r.GetCommand()->CompressBlob())); }, {}},
        {PropRecordSetReadOnly, true, true, nullptr, {}},
        {PropLockFetchAll, true, true, [](R& r) { return core::Variant(r.LockFetchAll()); }, {}},
        {PropExtendedFieldsInfo, true, true, [](R& r) { return core::Variant(r.ExtendedFieldsInfo()); },
         core::Variant(true)},
        {PropDefaultValues, true, true, [](R& r) { return core::Variant(r.DefaultValues()); }, core::Variant(true)},
        {PropFieldsOrigin, true, true, [](R& r) { return core::Variant(r.FieldsOrigin()); }, core::Variant(true)},
    };
    // Uses NewRecordSet where the command test could use make_unique: the rows need a record set
    // that already has its command.
    CheckProps<R>(cases, [] { return NewRecordSet<R>(); });
}

// Fetching all rows depends on two other properties and on the order of the writes. In the first
// row nothing interferes and true stays. In the last one true is stored first and then cleared by
// the later switch to forward-only. The numbers 20 and 22 in the row remarks are
// PropUniDirectional and PropFetchAll.
TEST(CRRecordSetProperties, FetchAllGivesWayToForwardOnlyAndToTheLock)
{
    struct Case {
        bool uniFirst, lock, uniAfter;
        bool fetchAll;
    };
    const Case cases[] = {
        {false, false, false, true},
        {true, false, false, false},  // forward-only: 22 stores false
        {false, true, false, false},  // locked: 22 ignored
        {false, false, true, false},  // 20 true clears it
    };
    for (const Case& c : cases) {
        auto recordSet = NewRecordSet<TScriptedRecordSet>();
        // These two writes come before PropFetchAll because they decide what that write may store.
        recordSet->SetProp(PropUniDirectional, c.uniFirst);
        recordSet->SetProp(PropLockFetchAll, c.lock);
        recordSet->SetProp(PropFetchAll, true);
        if (c.uniAfter)
            recordSet->SetProp(PropUniDirectional, true);
        EXPECT_EQ(recordSet->FetchAllRows(), c.fetchAll);
    }
}

TEST(CRRecordSetProperties, CreationDefaults)
{
    auto recordSet = NewRecordSet<TScriptedRecordSet>();
    ASSERT_NE(recordSet->GetCommand(), nullptr);
    ASSERT_NE(recordSet->TablesInfo(), nullptr);
    EXPECT_TRUE(recordSet->LongStrings());
    EXPECT_TRUE(recordSet->FlatBuffers());
    EXPECT_TRUE(recordSet->IsCaseSensitive());
    EXPECT_FALSE(recordSet->RowsReturn());
    EXPECT_TRUE(dynamic_cast<TCRFieldDesc*>(recordSet->CreateFieldDesc().get()));
    core::Object owner;
    // The component is set on the record set but read from its command, so the owner has to be
    // passed down.
    recordSet->SetComponent(&owner);
    EXPECT_EQ(recordSet->GetCommand()->Component(), &owner);
    recordSet->TablesInfo()->Add()->SetTableName(u"T");
    EXPECT_EQ(recordSet->TablesInfo()->Items(0)->Index(), 0);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { recordSet->TablesInfo()->Items(1); }), u"List index out of bounds (1)");

    // NewRecordSet does more than construct: for the base class it runs into an abstract method.
    // Plain construction, as on the next line, succeeds, but CanDisconnect then asserts.
    EXPECT_EQ(ErrorOf<core::EAbstractError>([] { NewRecordSet<TCRRecordSet>(); }), u"Abstract Error");
    TCRRecordSet bare;
    EXPECT_EQ(AssertionOf([&] { bare.CanDisconnect(); }), u"Assertion failed");
}

// Separates three ways in which the base refuses work: abstract methods raise EAbstractError, the
// parser hook asserts, and SetCursor raises an ordinary exception. A provider that forgets an
// override is therefore recognisable by the kind of error.
TEST(CRCommand, WhatTheBaseLeavesToAProvider)
{
    TCRCommand command;
    const std::function<void()> abstract[] = {
        [&] { command.GetPrepared(); },
        [&] { command.Execute(1); },
        [&] { command.GetCursorState(); },
        [&] { command.SetCursorState(csOpen); },
        [&] { command.Prepare(); },
        [&] { command.Unprepare(); },
        [&] { command.CreateProcCall(u"p", false, false); },
    };
    for (const auto& operation : abstract)
        EXPECT_EQ(ErrorOf<core::EAbstractError>(operation), u"Abstract Error");
    EXPECT_EQ(AssertionOf([&] { command.GetParserClass(); }), u"Must be overrided");
    // Setting SQL text ends in the same assertion as GetParserClass, so a command class without a
    // parser cannot take this statement.
    EXPECT_EQ(AssertionOf([&] { command.SetSQL(u"SELECT :a"); }), u"Must be overrided");
    EXPECT_EQ(ErrorOf<core::Exception>([&] { command.SetCursor(nullptr); }),
              u"Operation is not supported by the database");
    EXPECT_EQ(command.GetCursor(), nullptr);
    EXPECT_EQ(command.SQLInfo().LeftQuote(), u'"');
    EXPECT_EQ(command.SQLInfo().GetCommand(), &command);
}

// Parameters come from the SQL text in order of appearance and are found regardless of case: "b"
// finds :B at index 1. Deleting index 1 moves c down from 2 to 1, so the parameter added next
// lands at index 2.
TEST(CRCommand, StaticParameterOperations)
{
    TScriptedCommand command;
    command.SetSQL(u"SELECT :a, :B, :c");
    EXPECT_EQ(command.GetParamCount(), 3);
    EXPECT_EQ(command.FindParam(u"b"), command.GetParam(1));
    EXPECT_EQ(command.FindParam(u"z"), nullptr);
    command.DeleteParam(1);
    EXPECT_EQ(command.FindParam(u"b"), nullptr);
    EXPECT_EQ(command.GetParam(1)->GetName(), u"c");
    TParamDesc* added = command.AddParam();
    EXPECT_EQ(command.GetParam(2), added);
    command.ClearParams();
    EXPECT_EQ(command.GetParamCount(), 0);
}

TEST(CRCommand, ExecutionReadsOutputParametersAndCountsRows)
{
    TScriptedCommand command;
    command.Script.RowsProcessed = 3;
    // The script offers a value for "a" as well, although that parameter is input only. It must
    // keep its 1 and not become 7, while "total" takes 42.
    command.Script.Outputs = {{u"total", int32_t(42)}, {u"a", int32_t(7)}};
    command.SetSQL(u"CALL p(:a, :total)");
    command.GetParam(0)->SetParamType(pdInput);
    command.GetParam(0)->SetValue(int32_t(1));
    command.GetParam(1)->SetParamType(pdOutput);
    int reads = 0;
    command.ReadParams = [&] { ++reads; };
    command.Execute();
    EXPECT_EQ(command.GetParam(0)->GetValue(), core::Variant(int32_t(1)));
    EXPECT_EQ(command.GetParam(1)->GetValue(), core::Variant(int32_t(42)));
    EXPECT_EQ(reads, 1);
    core::Variant rows;
    EXPECT_TRUE(command.GetProp(PropRowsProcessed, rows));
    EXPECT_EQ(rows.AsInteger(), 3);
    EXPECT_EQ(command.GetCursorState(), csInactive);  // no rows to fetch
}

// A small cursor for the parameter test to store as an object value.
class Cursor : public TCRCursor {
public:
    bool CanFetch() override { return true; }
};

// The null flag and the value are kept separately. A new parameter is not null although nothing
// was assigned. Assigning an empty or Null variant sets the flag, while 0, "" and false count as
// real values.
TEST(ParamDesc, ValuesNullsAndObjects)
{
    TParamDesc param;
    EXPECT_EQ(param.GetDataType(), dtUnknown);
    EXPECT_TRUE(param.GetIsBound());
    EXPECT_FALSE(param.GetNull());

    struct Case {
        core::Variant value;
        bool null;
    };
    const Case cases[] = {{core::Variant(), true}, {core::Variant::Null(), true}, {int32_t(0), false},
                          {u"", false}, {false, false}};
    for (const Case& c : cases) {
        param.SetValue(c.value);
        EXPECT_EQ(param.GetNull(), c.null);
        EXPECT_EQ(param.GetValue().VarType(), c.value.VarType());
        if (c.null) {
            EXPECT_EQ(param.GetObject(), nullptr);
        }
    }

    param.SetValue(int32_t(5));
    // GetObject gives nullptr for a null value but asserts on a plain one such as 5.
    EXPECT_EQ(AssertionOf([&] { param.GetObject(); }), u"Assertion failed");
    param.SetNull(true);
    EXPECT_TRUE(param.GetValue().IsEmpty());  // a plain value is cleared

    auto* cursor = new Cursor;
    // SetObject leaves the flag alone, so the true set a moment ago has to be cleared first or the
    // next check would fail.
    param.SetNull(false);
    param.SetObject(cursor);
    EXPECT_FALSE(param.GetNull());  // left as it was
    EXPECT_EQ(param.GetValue().VarType(), core::varByRef);
    EXPECT_EQ(param.GetObject(), cursor);
    param.SetNull(true);
    EXPECT_TRUE(param.GetNull());
    EXPECT_EQ(param.GetObject(), cursor);  // an object reference stays
    cursor->Release();

    param.SetDataType(dtInt32);
    param.Clear();
    EXPECT_EQ(param.GetDataType(), dtUnknown);
}

// Lookups ignore case and the first match wins: "alpha" finds index 0, not the later "ALPHA". For
// an unknown name FindParam returns nullptr, whereas ParamByName asserts.
TEST(ParamDesc, ListLookups)
{
    TParamDescs params;
    for (const char16_t* name : {u"Alpha", u"beta", u"ALPHA"}) {
        // The list takes ownership, so the new descriptor is reached through its last index
        // afterwards.
        params.Add(std::make_unique<TParamDesc>());
        params.Items(params.Count() - 1)->SetName(name);
    }
    EXPECT_EQ(params.FindParam(u"alpha"), params.Items(0));
    EXPECT_EQ(params.ParamByName(u"BETA"), params.Items(1));
    EXPECT_EQ(params.FindParam(u"gamma"), nullptr);
    EXPECT_EQ(AssertionOf([&] { params.ParamByName(u"gamma"); }), u"Assertion failed");
    params.Clear();
    EXPECT_EQ(params.Count(), 0);
}

// Without the flag a name is quoted only when it needs it, as with a space or a leading digit; x$1
// stays bare. With the flag it is quoted too, but one already in quotes gets no second pair.
TEST(CRFieldDesc, ActualNameQuotedIsComputedOncePerFlag)
{
    struct Case {
        const char16_t* actual;
        bool quoteNames;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"name", false, u"name"},          {u"name", true, u"\"name\""},
        {u"my name", false, u"\"my name\""}, {u"1a", false, u"\"1a\""},
        {u"\"q\"", true, u"\"q\""},          {u"x$1", false, u"x$1"},
    };
    TSQLInfo info;
    for (const Case& c : cases) {
        // A new descriptor for each row, because the first result is remembered: renaming the
        // field later does not change the answer for the same flag.
        TCRFieldDesc field;
        field.ActualName = c.actual;
        EXPECT_EQ(field.ActualNameQuoted(info, c.quoteNames), c.expected);
        field.ActualName = u"other name";
        EXPECT_EQ(field.ActualNameQuoted(info, c.quoteNames), c.expected);  // cached
        EXPECT_FALSE(field.IsNational());
    }
}

} // namespace
