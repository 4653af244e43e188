// How long tests wait for another thread, process or window. Every bound a test waits up to is
// written as on a quiet machine and multiplied by a time scale read from the machine's load when the
// wait begins: 1 on a quiet machine, more when other work competes for the cores. A test keeps what
// it checks; on a busy machine it only waits longer for it. The load may rise while a run goes on
// (a build started beside it), so it is read again for each wait, never once for the whole run.
//
// The load is the number of tasks ready to run at this moment besides the one asking, per core, from
// the kernel's /proc/loadavg; a Windows test under Wine reads the same file through the drive that
// maps the host's root (Z:) or Wine's own name for host paths. Up to one such task per core, as the
// tests run side by side, is a quiet machine: the bounds as written hold there. Where the file cannot
// be read (Windows itself) the scale is the floor. CLIENT_TEST_TIME_SCALE sets the floor: a user who
// knows the machine slower than its load says can stretch every wait; the scale is never below 1.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace testwait {

// The scale that the text of /proc/loadavg gives on a machine of `cores` cores, never below
// `floor`; text that does not parse gives the floor.
inline double ScaleOf(const std::string& loadText, unsigned cores, double floor)
{
    floor = std::max(floor, 1.0);
    int running = 0, total = 0;
    if (cores == 0 || std::sscanf(loadText.c_str(), "%*f %*f %*f %d/%d", &running, &total) != 2 || running < 1)
        return floor;
    // The reader itself is one of the tasks running.
    return std::max(floor, double(running - 1) / double(cores));
}

// The floor that a value of CLIENT_TEST_TIME_SCALE sets: 1 when unset, not a number or less.
inline double FloorOf(const char* text)
{
    const double value = text ? std::strtod(text, nullptr) : 1.0;
    return value > 1.0 ? value : 1.0;
}

// Where the load is read: the text of /proc/loadavg, or nothing when it cannot be read. Tests of the
// scale put a fake in its place (SetLoadSource).
using LoadSource = std::optional<std::string> (*)();

inline std::optional<std::string> MachineLoad()
{
#ifdef _WIN32
    const char* const paths[] = {"Z:\\proc\\loadavg", "\\\\?\\unix\\proc\\loadavg"};
#else
    const char* const paths[] = {"/proc/loadavg"};
#endif
    for (const char* path : paths) {
        if (std::FILE* file = std::fopen(path, "rb")) {
            char text[128] = {};
            const size_t n = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            if (n > 0)
                return std::string(text, n);
        }
    }
    return std::nullopt;
}

namespace detail {

// The scale last read and when (steady clock ticks): a scale is read at most once a period, so that a
// tight loop of short waits costs no more than on a quiet machine (a read costs about 0.2 ms under Wine).
constexpr std::chrono::milliseconds kReadPeriod(250);
constexpr long long kNever = -(1LL << 62);

struct Reading {
    std::atomic<LoadSource> source{MachineLoad};
    std::atomic<long long> readAt{kNever};
    std::atomic<double> scale{1.0};
};

inline Reading& State()
{
    static Reading reading;
    return reading;
}

inline long long Now()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace detail

// Reads the load from `source` from now on (the next scale asked for reads it at once); returns the
// source before.
inline LoadSource SetLoadSource(LoadSource source)
{
    detail::Reading& reading = detail::State();
    const LoadSource before = reading.source.exchange(source);
    reading.readAt = detail::kNever;
    return before;
}

// The scale of the machine's load now (read at most once a period; between reads the last one).
inline double Scale()
{
    static const double floor = FloorOf(std::getenv("CLIENT_TEST_TIME_SCALE"));
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    detail::Reading& reading = detail::State();
    const long long now = detail::Now();
    long long readAt = reading.readAt.load();
    const long long period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(detail::kReadPeriod).count();
    // One thread reads; the others keep the last scale meanwhile.
    if (now - readAt >= period && reading.readAt.compare_exchange_strong(readAt, now)) {
        const std::optional<std::string> text = reading.source.load()();
        reading.scale = text ? ScaleOf(*text, cores, floor) : floor;
    }
    return std::max(reading.scale.load(), floor);
}

// A bound of the quiet machine, stretched by the scale now.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds bound)
{
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(bound.count()) * Scale()));
}

inline int ScaledMs(int milliseconds)
{
    return static_cast<int>(static_cast<double>(milliseconds) * Scale());
}

// A bound of the quiet machine that starts now and stretches with the highest scale read before it
// passes: a load that rises during a long wait lengthens it.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds bound)
        : m_start(std::chrono::steady_clock::now()), m_bound(bound), m_scale(Scale())
    {
    }

    bool Passed() { return Left() <= std::chrono::milliseconds(0); }

    // What is left of it, by the highest scale read so far.
    std::chrono::milliseconds Left()
    {
        m_scale = std::max(m_scale, Scale());
        const auto stretched = std::chrono::duration<double, std::milli>(static_cast<double>(m_bound.count()) * m_scale);
        const auto passed = std::chrono::steady_clock::now() - m_start;
        return std::chrono::duration_cast<std::chrono::milliseconds>(stretched - passed);
    }

    // The bound as stretched so far.
    std::chrono::milliseconds Stretched() const
    {
        return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(m_bound.count()) * m_scale));
    }

private:
    std::chrono::steady_clock::time_point m_start;
    std::chrono::milliseconds m_bound;
    double m_scale;
};

// Polls until done() holds; false once the bound has passed, stretched by the highest scale read
// while polling.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(5))
{
    Deadline deadline(bound);
    while (!done()) {
        if (deadline.Passed())
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testwait
