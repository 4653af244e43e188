// How long tests wait for another thread, process or window. Every bound a test waits up to is
// multiplied by one scale, CLIENT_TEST_TIME_SCALE, which ./test sets from the machine's load: 1 on a
// quiet machine (the bounds as written), more when other work competes for the cores. A test keeps
// what it checks; on a busy machine it only waits longer for it. The scale is never below 1.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace testwait {

inline double Scale()
{
    static const double scale = [] {
        const char* text = std::getenv("CLIENT_TEST_TIME_SCALE");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value > 1.0 ? value : 1.0;
    }();
    return scale;
}

// A bound of the quiet machine, stretched by the scale.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds bound)
{
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(bound.count()) * Scale()));
}

inline int ScaledMs(int milliseconds)
{
    return static_cast<int>(static_cast<double>(milliseconds) * Scale());
}

// Polls until done() holds; false once the scaled bound has passed.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + Scaled(bound);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testwait
