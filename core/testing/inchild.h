// Runs a part of a test in a child process of the test program, so that a use of freed memory it
// provokes fails that test only and not every test after it. The child runs the same test from its
// start; its own failed expectations, a crash or a return without reaching the part fail the test.
// ExpectDeath and ExpectExit are the forms of a part that is to stop its process: it has to die with
// a message on its standard error that matches a regular expression, or end with a given exit code.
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

// What a child's part is to do: run to its end with no failed expectation, die (end with a code other
// than 0 and than a part's that returned) with its standard error matching `pattern`, or end with
// `code` and its standard error matching `pattern`. The pattern is a POSIX extended regular
// expression, searched for in what the part wrote to its standard error, as in GoogleTest's tests.
struct Outcome {
    enum Kind { Passes, Dies, Exits } kind = Passes;
    int code = 0;
    const char* pattern = "";
};

// Runs body in the child (core/testing/inchild_win32.cpp, which the test program links).
void RunInChild(const std::function<void()>& body, const Outcome& outcome = {});

template <class Body>
void InChild(Body body)
{
    RunInChild(body);
}

template <class Body>
void ExpectDeath(Body body, const char* pattern)
{
    RunInChild(body, {Outcome::Dies, 0, pattern});
}

template <class Body>
void ExpectExit(Body body, int code, const char* pattern = "")
{
    RunInChild(body, {Outcome::Exits, code, pattern});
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

template <class Body>
void ExpectDeath(Body body, const char* pattern)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(body(), pattern);
}

template <class Body>
void ExpectExit(Body body, int code, const char* pattern = "")
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(code), pattern);
}

#endif

} // namespace testchild
