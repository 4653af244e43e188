// The window timer's host stand-in: which timers a fire reaches, and that a handler's exception or a
// timer freed by another's handler stops nothing else. The real timer is tested in
// storage_win32_test.cpp.
#include "data/storage/win32timer.h"

#include "core/exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#ifndef _WIN32

using namespace data;

namespace {

// Restores the default application handler when a test ends.
struct HandlerGuard {
    explicit HandlerGuard(core::ExceptionHandler handler) { core::SetApplicationExceptionHandler(std::move(handler)); }
    ~HandlerGuard() { core::SetApplicationExceptionHandler(nullptr); }
};

} // namespace

TEST(Win32TimerStandIn, FiresOnlyRunningTimers)
{
    struct Case { const char* name; bool enabled; uint32_t interval; bool handler; int ticks; } cases[] = {
        {"running", true, 500, true, 1},
        {"no handler", true, 500, false, 0},
        {"disabled", false, 500, true, 0},
        {"interval 0", true, 0, true, 0},
    };
    for (const Case& c : cases) {
        int ticks = 0;
        core::Object* sender = nullptr;
        TWin32Timer timer;
        timer.SetEnabled(c.enabled);
        timer.SetInterval(c.interval);
        if (c.handler)
            timer.SetOnTimer([&](core::Object* s) { ++ticks; sender = s; });
        EXPECT_EQ(FireWin32Timers(), c.ticks) << c.name;
        EXPECT_EQ(ticks, c.ticks) << c.name;
        EXPECT_EQ(sender, c.ticks ? &timer : nullptr) << c.name;
    }
    EXPECT_EQ(FireWin32Timers(), 0);  // the timers above are gone
}

TEST(Win32TimerStandIn, OtherThreadsTimersAreNotFired)
{
    int ticks = 0;
    TWin32Timer mine;
    mine.SetOnTimer([&](core::Object*) { ++ticks; });
    int other = -1;
    std::thread([&] { other = FireWin32Timers(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ticks, 0);
}

TEST(Win32TimerStandIn, HandlerErrorAndFreedTimerStopNothingElse)
{
    int errors = 0;
    HandlerGuard guard([&](const std::exception&) { ++errors; });
    std::unique_ptr<TWin32Timer> second;
    int thirdTicks = 0;
    TWin32Timer first;
    second = std::make_unique<TWin32Timer>();
    first.SetOnTimer([&](core::Object*) {
        second.reset();  // freed before its turn comes
        throw core::Exception(u"boom");
    });
    second->SetOnTimer([](core::Object*) { FAIL() << "a freed timer fired"; });
    TWin32Timer third;
    third.SetOnTimer([&](core::Object*) { ++thirdTicks; });

    EXPECT_EQ(FireWin32Timers(), 2);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(thirdTicks, 1);
    EXPECT_EQ(FireWin32Timers(), 2);  // both keep running after the error
}

#endif
