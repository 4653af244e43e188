// The lock and condition variable that the waitable objects of sync.cpp are built on. On Windows they
// are the system's slim lock and condition variable: the library's portable condition variable wakes
// a thread through kernel semaphores, which under Wine is a server round trip of the order of a
// millisecond, long enough for a burst of a thousand pool requests to pass before a woken worker
// runs. Elsewhere the standard library's serve. Implemented by sync_win32.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace core::detail {

#ifdef _WIN32

// An exclusive, non-recursive lock; usable with std::lock_guard and std::unique_lock.
class OsLock {
public:
    OsLock() = default;
    OsLock(const OsLock&) = delete;
    OsLock& operator=(const OsLock&) = delete;

    void lock();
    void unlock();

private:
    void* m_slot = nullptr;  // the system's lock: one pointer, all bits clear when free

    friend class OsCondition;
};

// A condition variable over OsLock, with the calls of std::condition_variable that sync.cpp makes.
class OsCondition {
public:
    OsCondition() = default;
    OsCondition(const OsCondition&) = delete;
    OsCondition& operator=(const OsCondition&) = delete;

    void notify_one();
    void notify_all();

    template <class Predicate>
    void wait(std::unique_lock<OsLock>& guard, Predicate ready)
    {
        while (!ready())
            Sleep(*guard.mutex(), kForever);
    }

    template <class Clock, class Duration, class Predicate>
    bool wait_until(std::unique_lock<OsLock>& guard, const std::chrono::time_point<Clock, Duration>& deadline,
                    Predicate ready)
    {
        while (!ready()) {
            const auto left = deadline - Clock::now();
            if (left <= Duration::zero())
                return ready();
            // Rounded up, so that a wait never ends before its deadline; a long one is made in steps.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            Sleep(*guard.mutex(), ms >= kForever ? kForever - 1 : uint32_t(ms));
        }
        return true;
    }

private:
    static constexpr uint32_t kForever = 0xFFFFFFFFu;

    // Leaves the lock, sleeps until a notification or ms milliseconds (kForever: no limit) and takes
    // the lock again. May also return early, as any condition variable may.
    void Sleep(OsLock& lock, uint32_t ms);

    void* m_slot = nullptr;  // the system's condition variable, likewise one pointer
};

#else

using OsLock = std::mutex;
using OsCondition = std::condition_variable;

#endif

} // namespace core::detail
