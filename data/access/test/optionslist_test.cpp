/*
 * Checks how a list of named options turns text lines such as "SQLite.Direct=No" into property
 * values on a target object. MakeList builds the same three options for every test, Lines holds
 * the text, and Import records what the setter receives as a map from property number to text, so
 * that a test can compare the whole outcome at once. An import goes through the options in list
 * order, takes the value from a matching line or else the default, checks it, and hands it to the
 * setter or to the option's own assignment event. The remaining tests cover export of the
 * defaults, lookup of single values and the uniqueness of names.
 */
#include "data/access/provider/optionslist.h"

#include "data/storage/memutils.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <map>

using namespace data;

namespace {

struct TBaseTarget : core::Object {};
// Derives from a listed class without being listed itself, which shows that inheritance does not
// make an option apply.
struct TDerivedTarget : TBaseTarget {};
struct TOtherTarget : core::Object {};

// A Boolean option: only "True" or "False", handed on as a Boolean.
class TBoolOption : public TOption {
public:
    using TOption::TOption;
    bool CheckValue(const String& Value) const override
    {
        return StrSameNoCase(Value, u"True") || StrSameNoCase(Value, u"False");
    }
    // Anything other than "True" becomes false here, so this relies on CheckValue having turned
    // away values such as "maybe" first.
    core::Variant GetAsNative(const String& Value) const override { return StrSameNoCase(Value, u"True"); }
};

// None of these equals a list position (0 to 2), so a position passed in place of the property
// number would fail the comparisons.
enum : int { PropDirect = 11, PropForceCreate = 12, PropLockingMode = 13 };

std::unique_ptr<TOptionsList> MakeList()
{
    auto list = std::make_unique<TOptionsList>(u"SQLite");
    list->Add(std::make_unique<TOption>(u"Direct", PropDirect,
                                        TClassArray{typeid(TBaseTarget), typeid(TOtherTarget)},
                                        core::Variant(u"Yes")));
    list->Add(std::make_unique<TBoolOption>(u"ForceCreateDatabase", PropForceCreate,
                                            TClassArray{typeid(TBaseTarget)},
                                            core::Variant(false)));
    auto locking = std::make_unique<TOption>(u"LockingMode", PropLockingMode,
                                             TClassArray{typeid(TBaseTarget)},
                                             core::Variant(u"Normal"));
    // The values listed here are the only ones accepted, whatever their case: "exclusive" passes
    // and "Shared" is refused. The handler is set before the option moves into the list, because
    // locking is null afterwards.
    locking->OnGetValuesList = [](core::Strings& values) {
        values.Add(u"Normal");
        values.Add(u"Exclusive");
    };
    list->Add(std::move(locking));
    return list;
}

// String lists can be neither copied nor moved.
std::unique_ptr<core::StringList> Lines(std::initializer_list<const Char*> lines)
{
    auto result = std::make_unique<core::StringList>();
    for (const Char* line : lines)
        result->Add(line);
    return result;
}

// What the target's setter received: property number to the value as text.
using Props = std::map<int, String>;

// The map is taken by value and returned. Passing in the result of an earlier import shows which
// properties the new one overwrites.
Props Import(const TOptionsList& list, const core::Strings& source, core::Object& target, Props props = {})
{
    list.ImportOptions(source, &target,
                       [&](int prop, const core::Variant& value) {
                           // Values are compared as text, so a Boolean option appears as "True" or
                           // "False".
                           props[prop] = core::VarToStr(value);
                           return true;
                       },
                       false);
    return props;
}

} // namespace

TEST(OptionsList, LinesSetTheOptionsTheyNameWithOurPrefixOrNone)
{
    const auto list = MakeList();
    struct Case {
        std::initializer_list<const Char*> lines;
        String direct, forceCreate, lockingMode;
    };
    // When two lines name the same option, the first wins: "SQLite.Direct=1" before "Direct=2"
    // gives 1. The name ends at the first "=", so "Direct==x" gives "=x" and dots in the value
    // start no prefix. "Direct=" sets an empty value, whereas "Direct" without "=" leaves the
    // default.
    const Case cases[] = {
        {{}, u"Yes", u"False", u"Normal"},
        {{u"SQLite.Direct=No"}, u"No", u"False", u"Normal"},
        {{u"Direct=No"}, u"No", u"False", u"Normal"},
        {{u"Other.Direct=No"}, u"Yes", u"False", u"Normal"},
        // Another provider's line is skipped; a plain line after it still counts.
        {{u"Other.Direct=No", u"Direct=Maybe"}, u"Maybe", u"False", u"Normal"},
        {{u"SQLite.Direct=1", u"Direct=2"}, u"1", u"False", u"Normal"},
        {{u"Direct=host.example.com"}, u"host.example.com", u"False", u"Normal"},
        {{u"Direct==x"}, u"=x", u"False", u"Normal"},
        {{u"Direct="}, u"", u"False", u"Normal"},
        {{u"Direct", u"SQLite.Direct"}, u"Yes", u"False", u"Normal"},
        // The first "." ends the prefix: "a" is the prefix, "b.Direct" the name.
        {{u"a.b.Direct=No"}, u"Yes", u"False", u"Normal"},
        {{u"sqlite.DIRECT=Mixed", u"forcecreatedatabase=true"}, u"Mixed", u"True", u"Normal"},
        {{u"LockingMode=exclusive"}, u"Yes", u"False", u"exclusive"},
    };
    for (const Case& c : cases) {
        TBaseTarget target;
        const auto source = Lines(c.lines);
        EXPECT_EQ(Import(*list, *source, target),
                  (Props{{PropDirect, c.direct}, {PropForceCreate, c.forceCreate}, {PropLockingMode, c.lockingMode}}))
            << core::ToUtf8(source->Text());
    }
}

TEST(OptionsList, AnOptionMissingFromTheLinesTakesItsDefaultOnEveryImport)
{
    const auto list = MakeList();
    TBaseTarget target;
    Props props = Import(*list, *Lines({u"Direct=No", u"LockingMode=Exclusive"}), target);
    ASSERT_EQ(props[PropDirect], u"No");
    // The earlier values go in with the map, so Direct changing from No to Yes proves that the
    // default was actually sent and the property not just left alone.
    props = Import(*list, *Lines({u"ForceCreateDatabase=True"}), target, props);
    EXPECT_EQ(props, (Props{{PropDirect, u"Yes"}, {PropForceCreate, u"True"}, {PropLockingMode, u"Normal"}}));
}

TEST(OptionsList, OptionsApplyOnlyToTheExactClassesTheyList)
{
    const auto list = MakeList();
    const auto source = Lines({u"Direct=No", u"ForceCreateDatabase=True"});
    TDerivedTarget derived;
    TOtherTarget other;
    // The derived target receives nothing, not even defaults. For the other class only Direct
    // applies, and the ForceCreateDatabase line is passed over without an error.
    EXPECT_EQ(Import(*list, *source, derived), Props{});
    EXPECT_EQ(Import(*list, *source, other), (Props{{PropDirect, u"No"}}));
}

TEST(OptionsList, AnAssignmentEventTakesThePlaceOfTheSetter)
{
    const auto list = MakeList();
    core::Object* assignedTo = nullptr;
    core::Variant assigned;
    // The event gets the converted value, a Boolean true rather than the text "TRUE". The setter
    // is then not called for this option, which is why PropForceCreate is absent from the map
    // below.
    list->OptionByName(u"forcecreatedatabase")->OnAssignValue = [&](core::Object* object, const core::Variant& value) {
        assignedTo = object;
        assigned = value;
    };
    TBaseTarget target;
    const Props props = Import(*list, *Lines({u"ForceCreateDatabase=TRUE"}), target);
    EXPECT_EQ(assignedTo, &target);
    EXPECT_EQ(assigned.VarType(), core::varBoolean);
    EXPECT_TRUE(assigned.AsBoolean());
    EXPECT_EQ(props, (Props{{PropDirect, u"Yes"}, {PropLockingMode, u"Normal"}}));
}

TEST(OptionsList, AnInvalidValueNamesTheOptionAndKeepsWhatWasSetBefore)
{
    const auto list = MakeList();
    TBaseTarget target;
    Props props;
    const auto import = [&](std::initializer_list<const Char*> lines) {
        // ErrorOf gives the message of the exception, or "no exception" when nothing was raised.
        return ErrorOf<core::Exception>([&] {
            list->ImportOptions(*Lines(lines), &target,
                                [&](int prop, const core::Variant& value) {
                                    props[prop] = core::VarToStr(value);
                                    return true;
                                },
                                true);
        });
    };
    // Options go in list order: Direct, ForceCreateDatabase, LockingMode.
    EXPECT_EQ(import({u"Direct=No", u"ForceCreateDatabase=True", u"LockingMode=Shared"}),
              u"Invalid value: Shared for option LockingMode");
    // There is no rollback: the two options before the invalid one keep their new values.
    EXPECT_EQ(props, (Props{{PropDirect, u"No"}, {PropForceCreate, u"True"}}));
    props.clear();
    EXPECT_EQ(import({u"ForceCreateDatabase=maybe"}), u"Invalid value: maybe for option ForceCreateDatabase");
    // Direct had already received its default when the second option failed, and LockingMode was
    // not reached.
    EXPECT_EQ(props, (Props{{PropDirect, u"Yes"}}));
    EXPECT_EQ(import({u"LockingMode=NORMAL"}), u"no exception");
}

TEST(OptionsList, ExportWritesEveryDefaultWithThePrefixInListOrder)
{
    const auto list = MakeList();
    core::StringList dest;
    // Export appends to the list, so this line must still come first afterwards.
    dest.Add(u"kept");
    list->ExportDefOptions(dest);
    EXPECT_EQ(dest.Text(), u"kept\r\nSQLite.Direct=Yes\r\nSQLite.ForceCreateDatabase=False\r\nSQLite.LockingMode=Normal\r\n");
}

TEST(OptionsList, ValueByName)
{
    const auto list = MakeList();
    const auto source = Lines({u"Other.ForceCreateDatabase=False", u"ForceCreateDatabase=True", u"LockingMode=x"});
    // An unknown name gives an empty variant, not an error.
    EXPECT_TRUE(list->GetValueByName(*source, u"Missing").IsEmpty());
    EXPECT_EQ(list->GetValueByName(core::StringList(), u"Direct"), core::Variant(u"Yes"));
    EXPECT_EQ(list->GetValueByName(*source, u"Direct"), core::Variant(u"Yes"));
    // The line with the other prefix is skipped although it comes first, and the result is a
    // Boolean, not text.
    EXPECT_EQ(list->GetValueByName(*source, u"forceCreateDatabase"), core::Variant(true));
    EXPECT_EQ(ErrorOf<core::Exception>([&] { list->GetValueByName(*source, u"LockingMode"); }),
              u"Invalid value: x for option LockingMode");
}

TEST(OptionsList, ListsAreSortedAndHoldOneOptionPerName)
{
    const auto list = MakeList();
    EXPECT_EQ(list->Prefix(), u"SQLite");
    EXPECT_EQ(list->OptionByName(u"LOCKINGMODE"), list->Option(2));
    EXPECT_EQ(list->OptionByName(u"Locking"), nullptr);
    EXPECT_EQ(list->Option(0)->InternalClasses().size(), 2u);
    EXPECT_EQ(list->Option(0)->InternalIndex(), PropDirect);
    // Names that differ only in case count as duplicates, so "direct" collides with "Direct". The
    // check is only that an error is raised, not what it says, and the count shows that the list
    // is unchanged.
    EXPECT_NE(ErrorOf<core::EStringListError>(
                  [&] { list->Add(std::make_unique<TOption>(u"direct", 1, TClassArray{}, core::Variant())); }),
              u"no exception");
    EXPECT_EQ(list->Count(), 3);
}
