// Waitable objects on a lock and condition variable of our own (sync_os.h). Each object keeps its
// state in a core guarded by one lock. Every wait is a WaitForAny, which tests the objects under their
// locks and, when none is available, registers a waiter with every core it watches and sleeps on the
// waiter's own condition variable.
//
// As with the system's own objects, an event or semaphore that becomes available is handed at once to
// the threads asleep for it, in the order they came: taken for them under the object's
// lock, by the thread that released it. A waiter so handed an object is done waiting from that moment,
// whenever its thread next runs, and a burst of releases wakes one thread per unit instead of every
// thread each time. A mutex belongs to the thread that takes it, so its waiters are woken to take it
// themselves; one that leaves with another object hands its wake on to the next.
#include "core/sync.h"

#include "core/exception.h"
#include "core/sync_os.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <pthread.h>

namespace core {

namespace {

using SteadyClock = std::chrono::steady_clock;
using detail::OsCondition;
using detail::OsLock;

// The platform's codes and texts for the failures the objects report.
constexpr unsigned kErrorInvalidParameter = 87;
constexpr unsigned kErrorTooManyPosts = 298;

[[noreturn]] void RaiseOSError(unsigned code, const char16_t* text)
{
    throw EOSError(u"System Error.  Code: " + IntToStr(code) + u".\r\n" + text, code);
}

// One thread inside WaitForAny. Its lock guards the fields below and is taken after an object's lock.
struct AnyWaiter {
    explicit AnyWaiter(const std::function<void(int)>& onTaken) : on_taken(onTaken) {}

    OsLock lock;
    OsCondition wake;
    const std::function<void(int)>& on_taken;
    bool pending = false;            // a mutex it waits for became free: test the objects again
    std::atomic<bool> done = false;  // it has its result (or has given up) and takes nothing more
    WaitAnyResult result;            // what it was handed while asleep

    // Records the result of a waiter not yet done. Called with lock held.
    void Finish(WaitAnyResult taken)
    {
        result = taken;
        done.store(true);
        if (on_taken && taken.index >= 0)
            on_taken(taken.index);
    }
};

} // namespace

namespace detail {

class WaitCore : public std::enable_shared_from_this<WaitCore> {
public:
    virtual ~WaitCore() = default;

    // Takes the object for the calling thread when it is available; Timeout when it is not.
    // Called with lock held.
    virtual WaitResult TryTakeLocked() = 0;

    // How many waiters the object could satisfy now (INT32_MAX: every one). Called with lock held.
    virtual int32_t AvailableLocked() const = 0;

    // True when the object can be taken on another thread's behalf (events and semaphores; a mutex
    // is owned by the thread that takes it).
    virtual bool HandsOver() const { return true; }

    // Called with lock held after a change that may have made the object available: hands it to the
    // waiters or wakes them.
    void SignalLocked()
    {
        for (const Registration& entry : any_waiters) {
            if (AvailableLocked() <= 0)
                return;
            AnyWaiter& waiter = *entry.waiter;
            if (waiter.done.load())
                continue;
            // The waiter cannot be gone: it unregisters under our lock, which we hold.
            std::lock_guard guard(waiter.lock);
            if (waiter.done.load())
                continue;
            if (!HandsOver()) {
                // One free mutex, one thread woken to take it; one already woken tests it anyway.
                if (!waiter.pending) {
                    waiter.pending = true;
                    waiter.wake.notify_one();
                }
                break;
            }
            waiter.Finish({TryTakeLocked(), entry.index});
            waiter.wake.notify_one();
        }
    }

    // Removes a WaitForAny waiter that is leaving. A free mutex it was woken for goes to the next.
    void UnregisterLocked(const AnyWaiter* leaving)
    {
        std::erase_if(any_waiters, [&](const Registration& entry) { return entry.waiter == leaving; });
        if (!HandsOver() && AvailableLocked() > 0)
            SignalLocked();
    }

    struct Registration {
        AnyWaiter* waiter;
        int index;  // the object's position in the waiter's list
    };

    OsLock lock;
    std::vector<Registration> any_waiters;
};

} // namespace detail

namespace {

using detail::WaitCore;

class EventCore final : public WaitCore {
public:
    EventCore(bool manualReset, bool signaled) : manual_reset(manualReset), signaled(signaled) {}

    WaitResult TryTakeLocked() override
    {
        if (!signaled)
            return WaitResult::Timeout;
        if (!manual_reset)
            signaled = false;
        return WaitResult::Signaled;
    }

    int32_t AvailableLocked() const override { return !signaled ? 0 : manual_reset ? INT32_MAX : 1; }

    const bool manual_reset;
    bool signaled;
};

class SemaphoreCore final : public WaitCore {
public:
    SemaphoreCore(int32_t initial, int32_t maximum) : count(initial), maximum(maximum) {}

    WaitResult TryTakeLocked() override
    {
        if (count <= 0)
            return WaitResult::Timeout;
        --count;
        return WaitResult::Signaled;
    }

    int32_t AvailableLocked() const override { return count; }

    int32_t count;
    const int32_t maximum;
};

class MutexCore;

// The mutexes a thread owns, so that they can be marked abandoned when the thread ends holding them.
// The list is handed to a thread-specific key, whose destructor runs when the thread ends: a
// thread_local object with a destructor is not safe here, because on MinGW the storage of thread
// locals can be freed before their destructors run.
struct OwnedMutexes {
    std::thread::id thread = std::this_thread::get_id();
    std::vector<std::shared_ptr<MutexCore>> items;
};

thread_local OwnedMutexes* t_owned = nullptr;

void AbandonOwned(void* list);

pthread_key_t OwnedKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t created{};
        pthread_key_create(&created, &AbandonOwned);
        return created;
    }();
    return key;
}

OwnedMutexes& Owned()
{
    if (!t_owned) {
        t_owned = new OwnedMutexes;
        pthread_setspecific(OwnedKey(), t_owned);
    }
    return *t_owned;
}

class MutexCore final : public WaitCore {
public:
    WaitResult TryTakeLocked() override
    {
        const std::thread::id me = std::this_thread::get_id();
        if (owner == me) {
            if (recursion == INT32_MAX)
                return WaitResult::Error;
            ++recursion;
            return WaitResult::Signaled;
        }
        if (owner != std::thread::id())
            return WaitResult::Timeout;
        owner = me;
        recursion = 1;
        Owned().items.push_back(std::static_pointer_cast<MutexCore>(shared_from_this()));
        if (abandoned) {
            abandoned = false;
            return WaitResult::Abandoned;
        }
        return WaitResult::Signaled;
    }

    // Free for any thread; the owner's own recursive takes never wait.
    int32_t AvailableLocked() const override { return owner == std::thread::id() ? 1 : 0; }
    bool HandsOver() const override { return false; }

    bool ReleaseLocked()
    {
        if (owner != std::this_thread::get_id())
            return false;
        if (--recursion > 0)
            return true;
        owner = std::thread::id();
        auto& items = Owned().items;
        auto it = std::find_if(items.begin(), items.end(), [this](const auto& item) { return item.get() == this; });
        if (it != items.end())
            items.erase(it);
        SignalLocked();
        return true;
    }

    // The owning thread is ending.
    void Abandon(std::thread::id thread)
    {
        std::lock_guard guard(lock);
        if (owner != thread)
            return;
        owner = std::thread::id();
        recursion = 0;
        abandoned = true;
        SignalLocked();
    }

    std::thread::id owner;
    int32_t recursion = 0;
    bool abandoned = false;
};

void AbandonOwned(void* list)
{
    std::unique_ptr<OwnedMutexes> owned(static_cast<OwnedMutexes*>(list));
    // Forgotten first: a mutex taken while the list is torn down starts a new one.
    t_owned = nullptr;
    for (const auto& core : owned->items)
        core->Abandon(owned->thread);
}

template <class Core>
Core& CoreOf(const std::shared_ptr<WaitCore>& core)
{
    return static_cast<Core&>(*core);
}

SteadyClock::time_point DeadlineAfter(uint32_t timeoutMs)
{
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

} // namespace

// --- Waitable ---

Waitable::Waitable(std::shared_ptr<detail::WaitCore> core) : m_core(std::move(core)) {}

Waitable::~Waitable() = default;

WaitResult Waitable::WaitFor(uint32_t timeoutMs)
{
    // A waiter of its own, so that an object released while it sleeps is handed to it as to any
    // other: a set event reset at once still releases it.
    Waitable* const self = this;
    return WaitForAny(std::span<Waitable* const>(&self, 1), timeoutMs).result;
}

// --- Event ---

Event::Event(bool manualReset, bool initialState)
    : Waitable(std::make_shared<EventCore>(manualReset, initialState))
{
}

void Event::SetEvent()
{
    auto& core = CoreOf<EventCore>(m_core);
    std::lock_guard guard(core.lock);
    core.signaled = true;
    core.SignalLocked();
}

void Event::ResetEvent()
{
    auto& core = CoreOf<EventCore>(m_core);
    std::lock_guard guard(core.lock);
    core.signaled = false;
}

bool Event::IsSet() const
{
    auto& core = CoreOf<EventCore>(m_core);
    std::lock_guard guard(core.lock);
    return core.signaled;
}

// --- Semaphore ---

namespace {

std::shared_ptr<WaitCore> MakeSemaphoreCore(int32_t initialCount, int32_t maximumCount)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
        RaiseOSError(kErrorInvalidParameter, u"The parameter is incorrect.");
    return std::make_shared<SemaphoreCore>(initialCount, maximumCount);
}

} // namespace

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : Waitable(MakeSemaphoreCore(initialCount, maximumCount))
{
}

void Semaphore::Acquire()
{
    WaitFor(INFINITE);
}

int32_t Semaphore::Release(int32_t count)
{
    if (count < 1)
        RaiseOSError(kErrorInvalidParameter, u"The parameter is incorrect.");
    auto& core = CoreOf<SemaphoreCore>(m_core);
    std::lock_guard guard(core.lock);
    if (count > core.maximum - core.count)
        RaiseOSError(kErrorTooManyPosts, u"Too many posts were made to a semaphore.");
    const int32_t previous = core.count;
    core.count += count;
    core.SignalLocked();
    return previous;
}

int32_t Semaphore::Count() const
{
    auto& core = CoreOf<SemaphoreCore>(m_core);
    std::lock_guard guard(core.lock);
    return core.count;
}

// --- Mutex ---

Mutex::Mutex(bool initiallyOwned) : Waitable(std::make_shared<MutexCore>())
{
    if (initiallyOwned) {
        std::lock_guard guard(m_core->lock);
        m_core->TryTakeLocked();
    }
}

WaitResult Mutex::Acquire()
{
    return WaitFor(INFINITE);
}

bool Mutex::TryAcquire(uint32_t timeoutMs)
{
    const WaitResult result = WaitFor(timeoutMs);
    return result == WaitResult::Signaled || result == WaitResult::Abandoned;
}

bool Mutex::Release()
{
    auto& core = CoreOf<MutexCore>(m_core);
    std::lock_guard guard(core.lock);
    return core.ReleaseLocked();
}

// --- WaitForAny ---

WaitAnyResult WaitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs,
                         const std::function<void(int)>& onTaken)
{
    if (objects.empty() || std::find(objects.begin(), objects.end(), nullptr) != objects.end())
        return {WaitResult::Error, -1};

    AnyWaiter waiter(onTaken);
    // Takes the first available object in list order; true once the waiter has its result, also one
    // it was handed meanwhile.
    const auto scan = [&] {
        for (size_t i = 0; i < objects.size(); ++i) {
            WaitCore& core = *objects[i]->m_core;
            std::lock_guard guard(core.lock);
            std::lock_guard own(waiter.lock);
            if (waiter.done.load())
                return true;
            const WaitResult result = core.TryTakeLocked();
            if (result != WaitResult::Timeout) {
                waiter.Finish({result, int(i)});
                return true;
            }
        }
        return false;
    };
    // Tested once before registering: an object released while the waiter registers must not be
    // handed to it ahead of an earlier one that was signalled when the wait began.
    if (scan())
        return waiter.result;
    if (timeoutMs == 0)
        return {WaitResult::Timeout, -1};

    for (size_t i = 0; i < objects.size(); ++i) {
        WaitCore& core = *objects[i]->m_core;
        std::lock_guard guard(core.lock);
        core.any_waiters.push_back({&waiter, int(i)});
    }
    struct Unregister {
        std::span<Waitable* const> objects;
        AnyWaiter* waiter;
        ~Unregister()
        {
            for (Waitable* object : objects) {
                WaitCore& core = *object->m_core;
                std::lock_guard guard(core.lock);
                core.UnregisterLocked(waiter);
            }
        }
    } unregister{objects, &waiter};

    const bool limited = timeoutMs != INFINITE;
    const auto deadline = limited ? DeadlineAfter(timeoutMs) : SteadyClock::time_point();
    for (;;) {
        // Cleared before testing, so that a mutex freed during the tests wakes the sleep below.
        {
            std::lock_guard guard(waiter.lock);
            if (waiter.done.load())
                return waiter.result;
            waiter.pending = false;
        }
        if (scan())
            return waiter.result;
        std::unique_lock guard(waiter.lock);
        const auto ready = [&] { return waiter.pending || waiter.done.load(); };
        if (!limited)
            waiter.wake.wait(guard, ready);
        else if (!waiter.wake.wait_until(guard, deadline, ready))
            waiter.Finish({WaitResult::Timeout, -1});  // under the lock: nothing is handed over after
        if (waiter.done.load())
            return waiter.result;
    }
}

int detail::WaitersOf(const Waitable& object)
{
    std::lock_guard guard(object.m_core->lock);
    return int(object.m_core->any_waiters.size());
}

} // namespace core
