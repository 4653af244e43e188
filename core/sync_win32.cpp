// The slim lock and condition variable of the Windows build (see sync_os.h).
#include "core/sync_os.h"
#include "core/win32.h"

namespace core::detail {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

PSRWLOCK SystemLock(void*& slot) { return reinterpret_cast<PSRWLOCK>(&slot); }
PCONDITION_VARIABLE SystemCondition(void*& slot) { return reinterpret_cast<PCONDITION_VARIABLE>(&slot); }

} // namespace

void OsLock::lock() { ::AcquireSRWLockExclusive(SystemLock(m_slot)); }

void OsLock::unlock() { ::ReleaseSRWLockExclusive(SystemLock(m_slot)); }

void OsCondition::notify_one() { ::WakeConditionVariable(SystemCondition(m_slot)); }

void OsCondition::notify_all() { ::WakeAllConditionVariable(SystemCondition(m_slot)); }

void OsCondition::Sleep(OsLock& lock, uint32_t ms)
{
    // A time-out is the only failure; the caller tests its deadline and its condition itself.
    ::SleepConditionVariableSRW(SystemCondition(m_slot), SystemLock(lock.m_slot), ms, 0);
}

} // namespace core::detail
