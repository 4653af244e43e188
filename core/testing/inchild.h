// Runs a part of a test in a child process of the test program, so that a use of freed memory it
// provokes fails that test only and not every test after it. The child runs the same test from its
// start; its own failed expectations, a crash or a return without reaching the part fail the test.
//
// On POSIX systems GoogleTest's exit tests fork the child, and they are used here. Under Windows they
// start the child with CreateProcess, and a start that fails (under Wine it does, now and then, on a
// busy machine) aborts the whole program while its stderr is still redirected to a temporary file: the
// run ends with the C runtime's exit code 3 and names no test. Their wait for the child has no bound
// either. So under Windows the child is started here: a start that fails is tried again, a child that
// has not ended within a bound (stretched with the load) is ended, and the test fails with what the
// child printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace testchild {

#ifdef _WIN32

// Runs body in the child (core/testing/inchild_win32.cpp, which the test program links).
void RunInChild(const std::function<void()>& body);

template <class Body>
void InChild(Body body)
{
    RunInChild(body);
}

#else

template <class Body>
void InChild(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

#endif

} // namespace testchild
