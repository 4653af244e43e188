// Runs a part of a test in a child process of the test program, so that a use of freed memory it
// provokes fails that test only and not every test after it. The child runs the same test from its
// start; its own failed expectations, a crash or a return without reaching the part fail the test.
// ExpectDeath and ExpectExit are the forms of a part that is to stop its process: it has to die with
// a message on its standard error that matches a regular expression, or end with a given exit code.
//
// On POSIX systems GoogleTest's exit tests start the child (in their threadsafe style, the test program
// run again on the current test alone), and they are used here. Under Windows they start the child with
// CreateProcess, and a start that fails (under Wine it does, now and then, on a busy machine) aborts
// the whole program while its stderr is still redirected to a temporary file: the run ends with the C
// runtime's exit code 3 and names no test. Their wait for the child has no bound either. So under
// Windows the child is started here: a start that fails is tried again, a child that has not ended
// within a bound (stretched with the load) is ended, and the test fails with what the child printed.
//
// A child that hangs is ended once it has run far longer than any child of a quiet machine, with a
// message that says so: under Windows by the parent, elsewhere by a thread of the child itself, as
// GoogleTest waits for its children without a bound.
//
// A child ends without running destructors, so the temporary files and folders it made stay behind:
// a fixture's, made again as the child runs the test from its start, and those of its part. So each
// child is given a temporary folder of its own (a TempDirScope), which goes with all the child left
// in it once the child has ended, whatever its end.
#pragma once

#include "core/string.h"
#include "core/test/tempfile.h"
#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testchild {

// How long a child may run before it is taken for hung: far above the longest child of a quiet machine
// (a few seconds), and stretched with the load while it runs. A test of the guard shortens it; its
// child runs the test from its start, so it shortens it alike.
inline std::chrono::milliseconds& ChildBound()
{
    static std::chrono::milliseconds bound = std::chrono::seconds(120);
    return bound;
}

// While it lives, a new empty folder is the temporary folder of this process and of each child it
// starts: TMPDIR names it (under Windows TMP and TEMP, which GetTempPathW reads). When it goes, the
// variables are as they were before and the folder goes with all it holds. The parts below run their
// children inside one; a test that starts a child with the test framework's own exit tests holds one
// around each of them. (Under Windows it is made in core/testing/inchild_win32.cpp.)
class TempDirScope {
public:
    TempDirScope();
    ~TempDirScope();
    TempDirScope(const TempDirScope&) = delete;
    TempDirScope& operator=(const TempDirScope&) = delete;

    const core::String& Path() const { return m_dir.Path(); }

private:
#ifdef _WIN32
    using Text = std::wstring;
#else
    using Text = std::string;
#endif
    // Made before the variables name it, removed after they are put back.
    core::test::TempDir m_dir;
    // Each variable that names the temporary folder, with what it held before (nothing: it was not set).
    std::vector<std::pair<const Text::value_type*, std::optional<Text>>> m_before;
};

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

inline TempDirScope::TempDirScope()
{
    const char* before = std::getenv("TMPDIR");
    m_before.emplace_back("TMPDIR", before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv("TMPDIR", core::ToUtf8(m_dir.Path()).c_str(), 1);
}

inline TempDirScope::~TempDirScope()
{
    for (const auto& [name, value] : m_before) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
}

// In the child: ends it once it has run past ChildBound(), with a message and the exit `code` that
// fails what the parent expects of it.
inline void EndOnceHung(int code)
{
    std::thread([code] {
        testwait::Deadline deadline(ChildBound());
        while (!deadline.Passed())
            std::this_thread::sleep_for(std::min(deadline.Left(), std::chrono::milliseconds(500)));
        std::fprintf(stderr, "\nthe child had not ended after %lld ms: taken for hung\n",
                     static_cast<long long>(deadline.Stretched().count()));
        std::fflush(stderr);
        std::_Exit(code);
    }).detach();
}

template <class Body>
void InChild(Body body)
{
    const TempDirScope temp;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EndOnceHung(1);
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

template <class Body>
void ExpectDeath(Body body, const char* pattern)
{
    const TempDirScope temp;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exit with 0 is no death.
    EXPECT_DEATH(
        {
            EndOnceHung(0);
            body();
        },
        pattern);
}

template <class Body>
void ExpectExit(Body body, int code, const char* pattern = "")
{
    const TempDirScope temp;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EndOnceHung(code == 0 ? 1 : 0);
            body();
        },
        ::testing::ExitedWithCode(code), pattern);
}

#endif

} // namespace testchild
