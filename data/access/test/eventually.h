// Waiting in tests for what another thread does: poll until it holds, with a generous bound that
// stretches with the machine's load (core/testing/waits.h).
#pragma once

#include "core/testing/waits.h"

#include <chrono>
#include <functional>

namespace accesstest {

// Polls until done() holds; false after the given seconds (scaled).
inline bool Eventually(const std::function<bool()>& done, int seconds = 5)
{
    return testwait::Eventually(done, std::chrono::seconds(seconds));
}

} // namespace accesstest
