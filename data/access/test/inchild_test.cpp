// The test support's child process: a child that dies before it has run its part to the end fails the
// test that started it, whichever way it dies.
#include "core/testing/inchild.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void Aborts() { std::abort(); }

void WritesThroughNull()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void EndsWithItsOwnCode() { std::_Exit(7); }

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
