// The window timer's host stand-in: no window and no platform timer. Each timer is listed with its
// creating thread, and FireWin32Timers delivers one period's event to the running timers of the
// calling thread, so that timer-driven logic can be tested without a message loop or the clock.
#include "data/storage/win32timer.h"

#include "core/exception.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace data {

namespace {

struct ListedTimer {
    TWin32Timer* timer;
    std::thread::id thread;
    uint64_t serial;  // tells a new timer from a freed one at the same address
};

struct TimerList {
    std::mutex lock;
    std::vector<ListedTimer> timers;
    uint64_t next_serial = 0;

    bool Contains(const ListedTimer& entry)
    {
        std::lock_guard guard(lock);
        return std::any_of(timers.begin(), timers.end(), [&](const ListedTimer& listed) {
            return listed.timer == entry.timer && listed.serial == entry.serial;
        });
    }
};

TimerList& Timers()
{
    static TimerList list;
    return list;
}

} // namespace

TWin32Timer::TWin32Timer(core::Component* AOwner) : core::Component(AOwner)
{
    TimerList& list = Timers();
    std::lock_guard guard(list.lock);
    list.timers.push_back({this, std::this_thread::get_id(), ++list.next_serial});
}

TWin32Timer::~TWin32Timer()
{
    FEnabled = false;
    TimerList& list = Timers();
    std::lock_guard guard(list.lock);
    std::erase_if(list.timers, [this](const ListedTimer& listed) { return listed.timer == this; });
}

// Nothing to start: whether a timer runs is read from its properties when the test fires.
void TWin32Timer::UpdateTimer() {}

int FireWin32Timers()
{
    TimerList& list = Timers();
    std::vector<ListedTimer> due;
    {
        std::lock_guard guard(list.lock);
        for (const ListedTimer& listed : list.timers)
            if (listed.thread == std::this_thread::get_id())
                due.push_back(listed);
    }
    int fired = 0;
    for (const ListedTimer& entry : due) {
        // An earlier handler may have freed or stopped this timer.
        if (!list.Contains(entry))
            continue;
        TWin32Timer* timer = entry.timer;
        if (!timer->FEnabled || timer->FInterval == 0 || !timer->FOnTimer)
            continue;
        ++fired;
        try {
            timer->Timer();
        } catch (...) {
            core::HandleException();
        }
    }
    return fired;
}

} // namespace data
