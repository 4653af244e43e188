// How a cost grows with the size of the work, timed in one run: a test that checks linear cost
// compares two sizes measured side by side, never a time against a constant, so that the machine's
// speed and load cancel out.
#pragma once

#include <algorithm>
#include <chrono>

namespace testgrowth {

// The seconds that the quickest of `runs` calls of work() took.
template <class Work>
double BestSeconds(Work work, int runs = 3)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// How many times longer the work takes at eight times the size: linear is about 8, quadratic 64.
// Tests allow up to kLinearBound: cache misses at the larger size and a busy machine, which
// interrupts the longer run more often, push a linear cost well past 8, yet far from 64.
constexpr double kLinearBound = 32;

template <class Work>
double EightfoldGrowth(Work work, int size, int runs = 3)
{
    const double small = BestSeconds([&] { work(size); }, runs);
    const double large = BestSeconds([&] { work(8 * size); }, runs);
    return large / std::max(small, 1e-9);
}

} // namespace testgrowth
