// The test support's child process: a child that dies before it has run its part to the end fails the
// test that started it, whichever way it dies; a part that is to stop its process passes only when it
// stops it as expected, with the expected message.
#include "core/testing/inchild.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Aborts() { std::abort(); }

void WritesThroughNull()
{
    // Read from a volatile, so that the compiler cannot see the null and drop the write as it may
    // drop what it knows to be undefined.
    static int* volatile nowhere = nullptr;
    *nowhere = 1;
}

void EndsWithItsOwnCode() { std::_Exit(7); }

// Parts that say where they stop, in the way of the test programs' checks.
void Says(std::FILE* to, const char* where)
{
    std::fprintf(to, "check: stopped at %s\n", where);
}

void SaysAndAborts()
{
    Says(stderr, "the door");
    std::abort();
}

void SaysAndEndsWithItsOwnCode()
{
    Says(stderr, "the door");
    std::exit(7);
}

void SaysAndCrashes()
{
    Says(stderr, "the door");
    WritesThroughNull();
}

void SaysElsewhereAndAborts()
{
    Says(stderr, "the window");
    std::abort();
}

void SaysOnItsOutputAndAborts()
{
    Says(stdout, "the door");
    std::abort();
}

void SaysAndReturns()
{
    Says(stderr, "the door");
}

void SaysAndEndsWithZero()
{
    Says(stderr, "the door");
    std::exit(0);
}

} // namespace

TEST(InChild, AChildThatDiesFailsTheTest)
{
    const struct {
        const char* what;
        void (*body)();
    } cases[] = {
        {"an abort", Aborts},
        {"a write through a null pointer", WritesThroughNull},
        {"an exit with a code of its own", EndsWithItsOwnCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        static void (*body)() = nullptr;
        body = c.body;
        EXPECT_NONFATAL_FAILURE(testchild::InChild([] { body(); }), "");
    }
}

TEST(InChild, AChildThatRunsItsPartPasses)
{
    int ran = 0;
    testchild::InChild([&] { ran = 1; });
    testchild::InChild([&] { EXPECT_EQ(ran, 0) << "the first child's part ran in this process"; });
}

TEST(InChild, APartThatIsToDiePassesOnlyWhenItDiesWithTheMessage)
{
    const struct {
        const char* what;
        void (*body)();
        bool passes;
    } cases[] = {
        {"the message and an abort", SaysAndAborts, true},
        {"the message and an exit with a code of its own", SaysAndEndsWithItsOwnCode, true},
        {"the message and a write through a null pointer", SaysAndCrashes, true},
        {"another message and an abort", SaysElsewhereAndAborts, false},
        {"the message on the standard output and an abort", SaysOnItsOutputAndAborts, false},
        {"the message and a return", SaysAndReturns, false},
        {"the message and an exit with code 0", SaysAndEndsWithZero, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        static void (*body)() = nullptr;
        body = c.body;
        if (c.passes)
            testchild::ExpectDeath([] { body(); }, "check: stopped at the d[a-z]+r");
        else
            EXPECT_NONFATAL_FAILURE(testchild::ExpectDeath([] { body(); }, "check: stopped at the d[a-z]+r"), "");
    }
}

TEST(InChild, APartThatIsToExitPassesOnlyWithItsCodeAndMessage)
{
    testchild::ExpectExit(SaysAndEndsWithItsOwnCode, 7, "stopped at the door");
    testchild::ExpectExit(SaysAndEndsWithZero, 0);
    EXPECT_NONFATAL_FAILURE(testchild::ExpectExit(SaysAndEndsWithItsOwnCode, 6), "");
    EXPECT_NONFATAL_FAILURE(testchild::ExpectExit(SaysAndEndsWithItsOwnCode, 7, "stopped at the window"), "");
    EXPECT_NONFATAL_FAILURE(testchild::ExpectExit(SaysAndReturns, 0), "");
    EXPECT_NONFATAL_FAILURE(testchild::ExpectExit(SaysAndAborts, 0), "");
}
