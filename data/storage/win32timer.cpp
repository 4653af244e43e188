// The window timer's properties; starting and stopping the platform timer is per build
// (win32timer_win32.cpp, win32timer_host.cpp).
#include "data/storage/win32timer.h"

namespace data {

void TWin32Timer::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    UpdateTimer();
}

void TWin32Timer::SetInterval(uint32_t value)
{
    if (value == FInterval)
        return;
    FInterval = value;
    UpdateTimer();
}

void TWin32Timer::SetOnTimer(TNotifyEvent value)
{
    FOnTimer = std::move(value);
    UpdateTimer();
}

void TWin32Timer::Timer()
{
    if (FOnTimer)
        FOnTimer(this);
}

} // namespace data
