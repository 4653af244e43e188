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

// OnTimer is the owning component's own callback, not an application's handler: the component opens
// its road there (the detail's refresh, TCustomDADataSet::RefreshDetail, calls its handlers behind a
// door holding the detail). This layer sits under the handler door and knows no component's road; the
// callback may free the timer with its owner, so nothing of the timer is touched after it.
void TWin32Timer::Timer()
{
    if (FOnTimer)
        FOnTimer(this);
}

} // namespace data
