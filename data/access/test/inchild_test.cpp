// The test support's child process: a child that dies before it has run its part to the end fails the
// test that started it, whichever way it dies; a part that is to stop its process passes only when it
// stops it as expected, with the expected message. Whatever a child leaves in its temporary folder
// goes once it has ended.
#include "core/fileio.h"
#include "core/stream.h"
#include "core/test/tempfile.h"
#include "core/testing/inchild.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// A temporary file that the part leaves, as a part ended by its fault never removes its own.
void LeavesAFile() { (void)core::GetTempFile(u"part"); }

// A test's temporary folder, with a file in it, as a fixture makes for its database: a child that runs
// the test from its start makes one too, and ends before it can remove it.
struct FixtureFolder {
    FixtureFolder() { core::FileStream(dir.File(u"test.db"), core::fmCreate).WriteBuffer("x", 1); }
    core::test::TempDir dir;
};

// The names of what a folder holds.
std::vector<std::string> Entries(const core::String& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder), error))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// A child that hangs is ended once past its bound, with a message, and fails its test, the one that
// was to die too: it does not hold its test program until ctest's guard ends it.
TEST(InChild, AChildThatHangsIsEndedWithAMessage)
{
    const std::chrono::milliseconds before = testchild::ChildBound();
    testchild::ChildBound() = std::chrono::milliseconds(300);
    static const auto hangs = [] {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    EXPECT_NONFATAL_FAILURE(testchild::InChild(hangs), "had not ended after");
    EXPECT_NONFATAL_FAILURE(testchild::ExpectDeath(hangs, ""), "had not ended after");
    EXPECT_NONFATAL_FAILURE(testchild::ExpectExit(hangs, 0), "had not ended after");
    testchild::ChildBound() = before;
}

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

// What a child leaves in its temporary folder, the test's folder made again as it runs the test from
// its start and its part's own file, goes once it has ended, however it ends: the temporary folder of
// the test that started it is left as it was.
TEST(InChild, WhatAChildLeavesInItsTemporaryFolderGoesWhateverItsEnd)
{
    // The test's own temporary folder, which no other process writes to.
    const testchild::TempDirScope own;
    const struct {
        const char* what;
        void (*run)();
    } cases[] = {
        {"a part that returns", [] { testchild::InChild(LeavesAFile); }},
        {"a part that aborts, failing the test",
         [] { EXPECT_NONFATAL_FAILURE(testchild::InChild([] { LeavesAFile(); Aborts(); }), ""); }},
        {"a part that is to die and aborts",
         [] { testchild::ExpectDeath([] { LeavesAFile(); Aborts(); }, ""); }},
        {"a part that crashes",
         [] { testchild::ExpectDeath([] { LeavesAFile(); WritesThroughNull(); }, ""); }},
        {"a part that ends with a code of its own",
         [] { testchild::ExpectExit([] { LeavesAFile(); EndsWithItsOwnCode(); }, 7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const FixtureFolder fixture;
            c.run();
        }
        EXPECT_EQ(Entries(own.Path()), std::vector<std::string>{});
    }
}

// A child of the test framework's own exit tests started in a TempDirScope, forked where the test
// stands or the test program run again: what it leaves goes with the scope.
TEST(InChild, WhatAChildOfTheFrameworksExitTestsLeavesGoesWithTheScopeAroundIt)
{
    const testchild::TempDirScope own;
    const std::string style = GTEST_FLAG_GET(death_test_style);
    for (const char* childStyle : {"fast", "threadsafe"}) {
        SCOPED_TRACE(childStyle);
        {
            const FixtureFolder fixture;
            const testchild::TempDirScope temp;
            GTEST_FLAG_SET(death_test_style, childStyle);
            EXPECT_EXIT(
                {
                    LeavesAFile();
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(0), "");
        }
        EXPECT_EQ(Entries(own.Path()), std::vector<std::string>{});
    }
    GTEST_FLAG_SET(death_test_style, style);
}
