// How a cost grows with the size of the work, timed in one run: a test that checks linear cost
// compares two sizes measured side by side, never a time against a constant, so that the machine's
// speed cancels out.
//
// The work is timed in processor time of the calling thread, not wall time. On a busy machine a
// short run fits in one time slice while a run eight times longer waits for the processor many
// times over, so their wall times grew by far more than the work did (185 times for a linear
// match beside a load of nine threads a core).
#pragma once

#ifdef _WIN32
#include "core/win32.h"
#else
#include <time.h>
#endif

#include <algorithm>

namespace testgrowth {

#ifdef _WIN32
// The system counts a thread's time in ticks of its clock (10 to 16 ms), so a timed run must
// last many ticks.
constexpr double kShortestTimed = 0.2;

inline double ThreadSeconds()
{
    FILETIME created, exited, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
}
#else
constexpr double kShortestTimed = 0.01;

inline double ThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
#endif

// The processor seconds that the quickest of `runs` calls of work() took.
template <class Work>
double BestSeconds(Work work, int runs = 3)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const double start = ThreadSeconds();
        work();
        best = std::min(best, ThreadSeconds() - start);
    }
    return best;
}

// How many times longer the work takes at eight times the size: linear is about 8, quadratic 64.
// Tests allow up to kLinearBound: cache misses at the larger size and other threads sharing the
// processor's caches push a linear cost past 8, yet far from 64.
constexpr double kLinearBound = 32;

// The work at the smaller size is repeated until it lasts long enough for the clock, and the larger
// size as often.
template <class Work>
double EightfoldGrowth(Work work, int size, int runs = 3)
{
    int repeats = 1;
    const auto repeated = [&](int at) {
        return [&work, &repeats, at] {
            for (int i = 0; i < repeats; ++i)
                work(at);
        };
    };
    double small = BestSeconds(repeated(size), 1);
    while (small < kShortestTimed && repeats < (1 << 20)) {
        repeats *= 2;
        small = BestSeconds(repeated(size), 1);
    }
    small = std::min(small, BestSeconds(repeated(size), runs));
    const double large = BestSeconds(repeated(8 * size), runs);
    return large / std::max(small, 1e-9);
}

} // namespace testgrowth
