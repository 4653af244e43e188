// The tests' time scale follows the machine's load as it is when a wait begins, and while it goes on;
// the load is read through a seam here, so that each case sets the load it needs.
#include "core/testing/waits.h"

#ifdef _WIN32
#include "core/testing/asker_win32.h"
#include "core/win32.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fake machine: the text its /proc/loadavg holds (none: it cannot be read), and how often it was read.
std::atomic<const char*> g_loadText{nullptr};
std::atomic<int> g_reads{0};

std::optional<std::string> FakeLoad()
{
    ++g_reads;
    const char* text = g_loadText;
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// A load text with `running` tasks ready to run, the reader among them.
std::string Running(unsigned running)
{
    return "0.10 0.20 0.30 " + std::to_string(running) + "/900 4242\n";
}

class TimeScale : public ::testing::Test {
protected:
    TimeScale() : m_before(testwait::SetLoadSource(FakeLoad)) {}
    ~TimeScale() override
    {
        testwait::SetLoadSource(m_before);
        g_loadText = nullptr;
    }

    static unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }
    // What the user set as the floor for this run.
    static double Floor() { return testwait::FloorOf(std::getenv("CLIENT_TEST_TIME_SCALE")); }
    // Sets the fake machine's load to `perCore` other tasks per core.
    void SetLoad(unsigned perCore)
    {
        m_text = Running(perCore * Cores() + 1);
        g_loadText = m_text.c_str();
    }
    // The same, read at once by the next wait.
    void Begin(unsigned perCore)
    {
        SetLoad(perCore);
        testwait::SetLoadSource(FakeLoad);
    }

private:
    testwait::LoadSource m_before;
    std::string m_text;
};

TEST(TimeScaleOf, OtherTasksPerCoreBeyondOneStretchTheBoundsAndTheFloorHolds)
{
    const struct {
        const char* name;
        std::string text;
        unsigned cores;
        double floor;
        double scale;
    } cases[] = {
        {"the reader alone", Running(1), 8, 1, 1},
        {"one other task per core, as the tests themselves run", Running(9), 8, 1, 1},
        {"four busy processes per core beside the tests", Running(41), 8, 1, 5},
        {"a load of 58 on 8 cores", Running(59), 8, 1, 7.25},
        {"a floor above the load", Running(9), 8, 3, 3},
        {"a load above the floor", Running(41), 8, 2, 5},
        {"a floor below 1 is 1", Running(1), 8, 0.25, 1},
        {"text that is no load", "no load here", 8, 2, 2},
        {"nothing read", "", 8, 1, 1},
        {"no running count", "0.10 0.20 0.30", 8, 1, 1},
        {"no cores", Running(41), 0, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(testwait::ScaleOf(c.text, c.cores, c.floor), c.scale) << c.name;
}

TEST(TimeScaleOf, TheEnvironmentSetsAFloorOfAtLeastOne)
{
    const struct {
        const char* text;
        double floor;
    } cases[] = {{nullptr, 1}, {"2.5", 2.5}, {"4", 4}, {"0.5", 1}, {"-3", 1}, {"fast", 1}, {"", 1}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(testwait::FloorOf(c.text), c.floor) << (c.text ? c.text : "unset");
}

TEST_F(TimeScale, TheLoadIsReadWhenAWaitAsksAndAtMostOnceAPeriod)
{
    Begin(0);
    g_reads = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 100000; ++i)
        ASSERT_DOUBLE_EQ(testwait::Scale(), Floor());
    const auto periods = (Clock::now() - start) / testwait::detail::kReadPeriod;
    EXPECT_GE(g_reads.load(), 1);
    EXPECT_LE(g_reads.load(), 1 + periods) << "read more often than once a period";

    // The load rose: the next read, a period on at the latest, has it.
    SetLoad(5);
    std::this_thread::sleep_for(testwait::detail::kReadPeriod + 10ms);
    EXPECT_DOUBLE_EQ(testwait::Scale(), std::max(5.0, Floor()));
    EXPECT_EQ(testwait::ScaledMs(100), int(100 * std::max(5.0, Floor())));
    // And fell.
    SetLoad(0);
    std::this_thread::sleep_for(testwait::detail::kReadPeriod + 10ms);
    EXPECT_DOUBLE_EQ(testwait::Scale(), Floor());
}

TEST_F(TimeScale, AnUnreadableLoadLeavesTheFloor)
{
    testwait::SetLoadSource(FakeLoad);
    EXPECT_DOUBLE_EQ(testwait::Scale(), Floor());
}

// A wait that began on a quiet machine goes on when the load rises while it waits: the machine became
// busy after a run began, and a bound read once at the wait's start would end it early.
TEST_F(TimeScale, AWaitStretchesWithALoadThatRisesWhileItWaits)
{
    Begin(0);
    const Clock::time_point start = Clock::now();
    bool risen = false;
    const bool done = testwait::Eventually(
        [&] {
            const auto passed = Clock::now() - start;
            if (passed > 50ms && !risen) {
                SetLoad(10);
                risen = true;
            }
            return passed > 900ms;
        },
        300ms);
    EXPECT_TRUE(done) << "the wait ended at its quiet bound although the load had risen";
}

// A load that falls while a deadline runs leaves it as long as the highest load made it: the work
// waited for was slowed by that load.
TEST_F(TimeScale, ADeadlineKeepsTheHighestScaleReadWhileItRuns)
{
    Begin(50);
    testwait::Deadline deadline(100ms);
    SetLoad(0);
    std::this_thread::sleep_for(testwait::detail::kReadPeriod + 10ms);
    EXPECT_FALSE(deadline.Passed()) << "past its 100 ms, within 50 times that";
    EXPECT_EQ(deadline.Stretched(), std::chrono::milliseconds(int(100 * std::max(50.0, Floor()))));
    EXPECT_DOUBLE_EQ(testwait::Scale(), Floor());
}

#ifdef _WIN32
// A count of questions judged after the work wants as many as the test names when the work lasted
// that many asking periods; when a busy machine stretched the periods past the work, as many as it
// had room for, the first (begun before the work) at least.
TEST_F(TimeScale, AnAskerWantsNoMoreQuestionsThanTheWorkHadRoomFor)
{
    const struct {
        const char* name;
        unsigned load;
        std::chrono::milliseconds period, work;
        bool all;
    } cases[] = {
        {"a quiet machine, twenty periods of work", 0, 10ms, 200ms, true},
        {"ten other tasks per core, three tenths of a stretched period", 10, 100ms, 300ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(c.load);
        testwait::Asker asker([] {}, c.period);
        // The floor stretches the periods as it stretches the work's own length.
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(c.work.count() * Floor()));
        asker.Stop();
        EXPECT_GE(asker.Begun(), 1);
        EXPECT_EQ(asker.Least(1), 1);
        const int least = asker.Least(10);
        if (c.all) {
            EXPECT_EQ(least, 10);
        } else {
            EXPECT_GE(least, 1);
            EXPECT_LT(least, 10);
        }
    }
}
#endif

// The real machine's load is readable where the tests run: on the host, and under Wine through its
// mapping of the host's root.
TEST(MachineLoad, IsReadableOnTheHostAndUnderWine)
{
#ifdef _WIN32
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Windows itself has no load file: the scale is the floor";
#endif
    const std::optional<std::string> text = testwait::MachineLoad();
    ASSERT_TRUE(text.has_value());
    double averages[3] = {};
    int running = 0, tasks = 0;
    EXPECT_EQ(std::sscanf(text->c_str(), "%lf %lf %lf %d/%d", &averages[0], &averages[1], &averages[2], &running, &tasks), 5)
        << *text;
    EXPECT_GE(running, 1) << "the reader itself runs";
    EXPECT_GE(tasks, running);
}

} // namespace
