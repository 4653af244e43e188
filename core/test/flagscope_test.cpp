/*
 * Checks two scope guards that hold a reference to a bool and act again in their destructors, so
 * the flag is also put right when an exception leaves the scope. FlagScope sets true and ends with
 * false; FlagRestore sets a chosen value and ends with the one it found, which is what makes it
 * fit for nesting.
 */
#include "core/flagscope.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(FlagScope, TrueInsideFalseAfterEvenWhenAnErrorPasses)
{
    bool flag = false;
    try {
        core::FlagScope scope(flag);
        EXPECT_TRUE(flag);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(flag);
}

TEST(FlagRestore, SetsTheValueAndPutsBackTheSavedOne)
{
    struct Case {
        bool before, value;
    };
    for (const Case c : {Case{false, true}, Case{true, true}, Case{true, false}, Case{false, false}}) {
        bool flag = c.before;
        {
            core::FlagRestore scope(flag, c.value);
            EXPECT_EQ(flag, c.value);
        }
        EXPECT_EQ(flag, c.before) << c.before << " " << c.value;
    }
}

TEST(FlagRestore, NestedScopesAndErrorsLeaveTheFlagAsFound)
{
    bool flag = false;
    try {
        core::FlagRestore outer(flag, true);
        {
            core::FlagRestore inner(flag, true);
        }
        // The inner scope must not clear what the outer one still holds.
        EXPECT_TRUE(flag);
        // Destroyed before outer, so on the throw the flag goes from false back to true and then
        // to the original false.
        core::FlagRestore cleared(flag, false);
        EXPECT_FALSE(flag);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(flag);
}

} // namespace
