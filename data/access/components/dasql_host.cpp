// Waiting for a non-blocking statement where there is no message queue: plain polling.
#include "data/access/components/dasql.h"

#include "core/tick.h"

namespace data {

bool TCustomDASQL::WaitExecuting(int TimeOut)
{
    const uint32_t start = core::GetTickCount();
    while (Executing() && (TimeOut == 0 || core::TickDiff(start, core::GetTickCount()) < uint32_t(TimeOut) * 1000u))
        core::Sleep(0);
    return !Executing();
}

} // namespace data
