// Thread pool: the queue with its read index, growth and reduction of the workers, dead-thread
// handling, the workers' loop and the info texts.
#include "support/threadpool.h"

#include "core/exception.h"

#include <algorithm>
#include <utility>

namespace support {

namespace {
const char16_t kPoolAbout[] = u"线程池组件";
// Real milliseconds between two looks at a clock other than the system clock.
constexpr uint32_t kManualClockPollMs = 5;
} // namespace

// Integer division drops the remainder, so a rising average can stop short of its samples: with
// steady samples of 100 it settles at 93, because (100 + 7 * 93) / 8 is 93 again.
int32_t RunningAverage(int32_t average, int32_t sample, int64_t samples)
{
    // The eighth sample (samples is 7) still takes the plain mean below, which also divides by 8,
    // so the change of formula makes no jump. An average of 100 and a new sample of 20 give (20 +
    // 700) / 8 = 90.
    if (samples > 7)
        return int32_t((int64_t(sample) + 7 * int64_t(average)) / 8);
    // Without earlier samples the new one is the average. This also keeps a count of -1 from
    // making the divisor below zero.
    if (samples <= 0)
        return sample;
    // An average of 10 over 4 samples and a new sample of 50 give (40 + 50) / 5 = 18. The 64-bit
    // product keeps large averages from overflowing.
    return int32_t((int64_t(average) * samples + sample) / (samples + 1));
}

// --- TLibComponent ----------------------------------------------------------------------------------

TLibComponent::TLibComponent(core::Component* owner) : core::Component(owner), FAbout(kPoolAbout) {}

// --- TTaskDataObject --------------------------------------------------------------------------------

bool TTaskDataObject::Duplicate(const TTaskDataObject&, bool) const { return false; }

String TTaskDataObject::Info() const
{
    // Two digits for each byte of a pointer, so addresses have the same width: 16 digits with
    // 64-bit pointers, 8 with 32-bit ones.
    return core::IntToHex(reinterpret_cast<uintptr_t>(this), int(sizeof(void*) * 2));
}

String PoolThreadStateName(TPoolThreadState state)
{
    switch (state) {
    case ctsInitializing: return u"ctsInitializing";
    case ctsWaiting: return u"ctsWaiting";
    case ctsGetting: return u"ctsGetting";
    case ctsProcessing: return u"ctsProcessing";
    case ctsProcessed: return u"ctsProcessed";
    case ctsTerminating: return u"ctsTerminating";
    case ctsForReduce: return u"ctsForReduce";
    }
    // A value outside the enumeration gives an empty text.
    return {};
}

// --- the reduce timer -------------------------------------------------------------------------------

// Signals the pool's auto-reset reduce event at once and then every AdjustInterval ms of the pool's
// clock; re-armed (signal at once, period from then) when the interval changes.
class TThreadPool::ReduceTimer final : public core::Thread {
public:
    explicit ReduceTimer(TThreadPool& pool) : core::Thread(true), m_pool(pool) {}
    void Rearm()
    {
        // The flag is set before the event, so the loop it wakes finds the flag and doesn't take
        // the wake-up for an early end of its wait.
        m_rearm.store(true);
        m_wake.SetEvent();
    }

protected:
    void Execute() override
    {
        core::Clock& clock = m_pool.m_clock;
        // Only the one system clock runs at the pace of the event's timeout. Any other clock, told
        // apart by its address, has to be polled.
        const bool systemClock = &clock == &core::SystemClock::Instance();
        uint32_t last = clock.Ticks();
        // The event keeps this first signal until a worker waits for it, even if the pool has no
        // worker yet.
        m_pool.hTimReduce.SetEvent();
        while (!Terminated()) {
            // An interval of 0 counts as 1 ms; with 0 the wait would always be 0 and the loop
            // would spin.
            const uint32_t interval = std::max<uint32_t>(m_pool.FAdjustInterval.load(), 1);
            const uint32_t elapsed = clock.Ticks() - last;
            // With an interval of 10000 and 2500 ms elapsed, the wait is 7500 ms, or 5 ms on a
            // clock that must be polled.
            uint32_t wait = elapsed >= interval ? 0 : interval - elapsed;
            if (!systemClock)
                wait = std::min(wait, kManualClockPollMs);  // a hand-driven clock gives no signal when it moves
            // The result of the wait is not needed: the checks below tell termination, re-arming
            // and a due tick apart by themselves.
            if (wait > 0)
                m_wake.WaitFor(wait);
            if (Terminated())
                break;
            // The exchange reads and clears the flag in one step, so a Rearm() that comes later is
            // kept for the next round.
            if (m_rearm.exchange(false)) {
                last = clock.Ticks();
                m_pool.hTimReduce.SetEvent();
                continue;
            }
            // The interval is read again because it may have changed during the wait. After an
            // early wake-up nothing is due and the loop computes the remaining wait anew.
            if (clock.Ticks() - last >= std::max<uint32_t>(m_pool.FAdjustInterval.load(), 1)) {
                // Advancing by the interval, not to the current time, keeps late wake-ups from
                // adding up: a tick due at 10000 and noticed at 10003 leaves the next one due at
                // 20000.
                last += std::max<uint32_t>(m_pool.FAdjustInterval.load(), 1);
                // A clock that jumped far ahead gives one tick, not a burst.
                if (clock.Ticks() - last >= m_pool.FAdjustInterval.load())
                    last = clock.Ticks();
                m_pool.hTimReduce.SetEvent();
            }
        }
    }
    // Ends the wait at once, so stopping the timer doesn't take the rest of an interval.
    void TerminatedSet() override { m_wake.SetEvent(); }

private:
    TThreadPool& m_pool;
    core::Event m_wake{false, false};
    std::atomic<bool> m_rearm = false;
};

// --- TPoolingThread ---------------------------------------------------------------------------------

TPoolingThread::TPoolingThread(TThreadPool& pool) : core::Thread(true), FPool(pool) {}

TPoolingThread::~TPoolingThread()
{
    // core::Thread's deletion has stopped the thread before any destructor runs, so the request it
    // may still hold is no longer in use.
    FProcessingDataObject.reset();
}

uint32_t TPoolingThread::Now() const { return FPool.m_clock.Ticks(); }

// CreateThread calls this with the thread lock held, and on the AddRequest path with the queue
// lock held too. OnThreadInitializing runs in the new worker meanwhile, so it must not wait for
// either lock, for example by calling AddRequest on this pool: both threads would wait for each
// other.
void TPoolingThread::StartAndWaitInit()
{
    Start();
    hInitFinished.WaitFor(core::INFINITE);
    if (!sInitError.empty())
        throw core::Exception(sInitError);
}

// Moves only the time that IsDead measures from. The processing average still counts from the
// start of the request.
void TPoolingThread::StillWorking() { uStillWorking.store(Now()); }

void TPoolingThread::TerminateThread(bool /*force*/) { Terminate(); }

// Keeps FIdleThreadCount equal to the workers in ctsWaiting or ctsForReduce. Only a change between
// those two and the other states moves the count, so setting ctsGetting twice in a row subtracts
// once. The exchange gives each caller the state it really replaced.
void TPoolingThread::SetState(TPoolThreadState state)
{
    const TPoolThreadState old = FCurState.exchange(state);
    const bool wasIdle = old == ctsWaiting || old == ctsForReduce;
    const bool isIdle = state == ctsWaiting || state == ctsForReduce;
    if (!wasIdle && isIdle)
        FPool.FIdleThreadCount.fetch_add(1);
    else if (wasIdle && !isIdle)
        FPool.FIdleThreadCount.fetch_sub(1);
}

int32_t TPoolingThread::NewAverage(int32_t oldAverage, int32_t sample, int64_t samples)
{
    return RunningAverage(oldAverage, sample, samples);
}

// Counts an unfinished wait as one more sample without storing it. An average of 40 after 3
// requests and a wait of 200 ms so far give (120 + 200) / 4 = 80, so a long idle worker shows a
// rising average.
int32_t TPoolingThread::CurrentAverageWaitingTime()
{
    const TPoolThreadState state = FCurState.load();
    if (state == ctsWaiting || state == ctsForReduce)
        return NewAverage(FAverageWaitingTime.load(), int32_t(PoolTickDiff(uWaitingStart.load(), Now())), FWorkCount.load());
    return FAverageWaitingTime.load();
}

int32_t TPoolingThread::CurrentAverageProcessingTime()
{
    // FWorkCount already includes the running request, so the stored average holds one sample
    // fewer.
    if (FCurState.load() == ctsProcessing)
        return NewAverage(FAverageProcessing.load(), int32_t(PoolTickDiff(uProcessingStart.load(), Now())), FWorkCount.load() - 1);
    return FAverageProcessing.load();
}

// The worker's lock is held during the comparison because the worker would otherwise be free to
// take the request out and destroy it in the middle of Duplicate.
bool TPoolingThread::IsProcessingDuplicate(const TTaskDataObject& dataObj)
{
    csProcessingDataObject.Enter();
    const bool duplicate = FProcessingDataObject && dataObj.Duplicate(*FProcessingDataObject, true);
    csProcessingDataObject.Leave();
    return duplicate;
}

String TPoolingThread::GetInfoText()
{
    String text = u"AverageWaitingTime=" + core::IntToStr(CurrentAverageWaitingTime()) +
                  u"; AverageProcessingTime=" + core::IntToStr(CurrentAverageProcessingTime()) +
                  u"; FCurState=" + PoolThreadStateName(FCurState.load()) +
                  u"; FWorkCount=" + core::IntToStr(FWorkCount.load());
    // A busy lock only leaves the request out of the text; the caller doesn't wait for it.
    if (csProcessingDataObject.TryEnter()) {
        text += u"; FProcessingDataObject=";
        text += FProcessingDataObject ? FProcessingDataObject->Info() : String(u"nil");
        csProcessingDataObject.Leave();
    }
    return text;
}

// A worker already told to end counts as dead in any state. Otherwise only one in ctsProcessing
// can be dead, when its last sign of life is older than the timeout: with 5000, at 5001 ms. A
// timeout of 0 turns this test off.
bool TPoolingThread::IsDead()
{
    if (Terminated())
        return true;
    const uint32_t timeout = FPool.FThreadDeadTimeout.load();
    if (timeout != 0 && FCurState.load() == ctsProcessing)
        return PoolTickDiff(uStillWorking.load(), Now()) > timeout;
    return false;
}

// Only an idle worker qualifies, and only if it waits more than 200 ms on average and its
// processing time is below twice that. With a wait of 300, a processing time of 500 passes and 600
// doesn't. The 64-bit product keeps the doubling from overflowing.
bool TPoolingThread::CanBeReduced()
{
    const TPoolThreadState state = FCurState.load();
    if (state != ctsWaiting && state != ctsForReduce)
        return false;
    const int32_t waiting = CurrentAverageWaitingTime();
    return waiting > 200 && int64_t(CurrentAverageProcessingTime()) < 2 * int64_t(waiting);
}

void TPoolingThread::Execute()
{
    SetState(ctsInitializing);
    try {
        FPool.DoThreadInitializing(this);
    } catch (const core::Exception& e) {
        // An empty sInitError means success, so an error without a message needs a text of its
        // own.
        sInitError = e.Message().empty() ? String(u"Thread initialization failed") : e.Message();
    } catch (const std::exception& e) {
        sInitError = core::FromUtf8(e.what());
        if (sInitError.empty())
            sInitError = u"Thread initialization failed";
    } catch (...) {
        sInitError = u"Thread initialization failed";
    }
    const bool failed = !sInitError.empty();
    hInitFinished.SetEvent();
    // DoThreadFinalizing is not called for a worker whose initialisation failed.
    if (failed)
        return;  // the pool does not take this thread and frees it

    // Set before the state first becomes ctsWaiting, because CurrentAverageWaitingTime measures
    // from this value as soon as it sees that state.
    uWaitingStart.store(Now());
    while (!Terminated()) {
        SetState(ctsWaiting);
        // A request handed to this thread while it sleeps ends its idleness at once, not when it
        // next runs: a burst of requests must find no idle thread once each has been handed one.
        const core::WaitAnyResult result =
            core::WaitForAny({&FPool.hSemRequestCount, &FPool.hTimReduce, &hThreadTerminated}, core::INFINITE,
                             [this](int index) {
                                 if (index == 0)
                                     SetState(ctsGetting);
                             });
        if (result.result != core::WaitResult::Signaled)
            continue;
        if (result.index == 1) {
            // This state still counts as idle, so the worker running the reduction can pick
            // itself. TerminateThread then ends its loop at the next check.
            SetState(ctsForReduce);
            FPool.DecreaseThreads();
            // uWaitingStart stays as it was: a reduce tick doesn't interrupt the wait that the
            // average measures.
            continue;
        }
        if (result.index == 2) {
            SetState(ctsTerminating);
            break;
        }
        // The wait ends here and becomes a stored sample, before GetRequest can spend time on the
        // queue lock.
        FAverageWaitingTime.store(NewAverage(FAverageWaitingTime.load(), int32_t(PoolTickDiff(uWaitingStart.load(), Now())), FWorkCount.load()));
        SetState(ctsGetting);
        // There may be nothing to take, because RemoveRequest leaves the semaphore count of the
        // removed request behind. The worker then just starts a new wait.
        if (FPool.GetRequest(this)) {
            // The count stops at the largest value and doesn't overflow.
            if (FWorkCount.load() < INT64_MAX)
                FWorkCount.fetch_add(1);
            const uint32_t now = Now();
            // Both times are set before the state becomes ctsProcessing. In the other order IsDead
            // could measure from the previous request and retire a worker that has just begun.
            uProcessingStart.store(now);
            uStillWorking.store(now);
            SetState(ctsProcessing);
            TTaskDataObject* request;
            csProcessingDataObject.Enter();
            // FProcessingDataObject keeps the ownership. Only this worker moves the request out,
            // after the handler has returned, so the plain pointer stays valid without the lock.
            request = FProcessingDataObject.get();
            csProcessingDataObject.Leave();
            try {
                FPool.DoProcessRequest(request, this);
            } catch (...) {
                // A handler's error ends only its own request.
            }
            std::unique_ptr<TTaskDataObject> done;
            csProcessingDataObject.Enter();
            // The request is taken out under the lock but destroyed after it, so its destructor
            // doesn't run with the lock held and other threads find either a whole request or
            // none.
            done = std::move(FProcessingDataObject);
            csProcessingDataObject.Leave();
            done.reset();
            FAverageProcessing.store(NewAverage(FAverageProcessing.load(), int32_t(PoolTickDiff(uProcessingStart.load(), Now())), FWorkCount.load() - 1));
            // Must come before CheckTaskEmpty, which would otherwise find this worker still in
            // ctsProcessing and not report ekTaskEmpty.
            SetState(ctsProcessed);
            FPool.CheckTaskEmpty();
        }
        uWaitingStart.store(Now());
    }
    SetState(ctsTerminating);
    try {
        // Runs in the worker itself; an error from the handler is dropped so that it can't leave
        // the thread function.
        FPool.DoThreadFinalizing(this);
    } catch (...) {
    }
}

// --- TThreadPool ------------------------------------------------------------------------------------

TThreadPool::TThreadPool(core::Component* owner, core::Clock& clock)
    : TThreadPool(owner, TPoolingThreadClass{}, clock)
{
}

TThreadPool::TThreadPool(core::Component* owner, TPoolingThreadClass threadClass, core::Clock& clock)
    : TLibComponent(owner), m_clock(clock), FThreadClass(std::move(threadClass))
{
    // An empty factory, as the shorter constructor passes, selects plain TPoolingThread workers.
    if (!FThreadClass)
        FThreadClass = [](TThreadPool& pool) { return new TPoolingThread(pool); };
    try {
        m_reduceTimer.reset(new ReduceTimer(*this));
        m_reduceTimer->Start();
    } catch (const core::Exception&) {
        // Without a timer the pool never reduces its threads.
        m_reduceTimer.reset();
    }
}

TThreadPool::~TThreadPool()
{
    StopThreads();
    csQueueManagment.Enter();
    // Requests still queued are freed without being run, the newest first.
    while (!FQueue.empty())
        FQueue.pop_back();
    FTaskCount.store(0);
    csQueueManagment.Leave();
}

// Can be called again: a second call finds no timer and empty lists. That happens when a derived
// destructor calls it before the base destructor does.
void TThreadPool::StopThreads()
{
    // The timer goes first: nothing signals the reduce event from now on.
    m_reduceTimer.reset();

    // The threads are taken off the lists before anyone waits for them, so that no finishing
    // worker can block on a lock that destruction holds.
    std::vector<std::unique_ptr<TPoolingThread>> threads;
    std::vector<std::unique_ptr<TPoolingThread>> killing;
    csThreadManagment.Enter();
    threads.swap(FThreads);
    killing.swap(FThreadsKilling);
    csThreadManagment.Leave();

    // All workers are told to end before any is waited for, so they finish side by side.
    for (auto& thread : threads)
        thread->TerminateThread(false);
    for (auto& thread : killing)
        thread->TerminateThread(false);
    // One time limit covers all the threads together: if the first takes 9000 of 10000 ms, 1000
    // are left for the rest. It uses the real tick count because a hand-driven m_clock might not
    // move during the wait.
    const uint32_t start = core::GetTickCount();
    for (auto& thread : threads) {
        while (!thread->IsFinished() && PoolTickDiff(start, core::GetTickCount()) < uTerminateWaitTime)
            core::Sleep(1);
    }
    // Deleting a thread waits for its end however long its request takes.
    threads.clear();
    killing.clear();
}

void TThreadPool::GetComponentInfo(String& name, String& author, String& email, String& comment)
{
    name = u"线程池组件";
    author = u"Client developers";
    email = {};
    comment = u"实现线程池的组件";
}

void TThreadPool::SetAdjustInterval(uint32_t value)
{
    // Stored before the timer is woken, so the new period starts with the new value.
    FAdjustInterval.store(value);
    if (m_reduceTimer)
        m_reduceTimer->Rearm();
}

bool TThreadPool::AddRequest(std::unique_ptr<TTaskDataObject> dataObject, TCheckDuplicates checkDuplicate)
{
    if (!dataObject)
        return false;
    // The queue lock is held over the duplicate check, the growth of the pool and the queueing, so
    // no equal request can slip in between the check and the insertion.
    csQueueManagment.Enter();
    bool queued = false;
    try {
        queued = AddRequestLocked(std::move(dataObject), checkDuplicate);
    } catch (...) {
        csQueueManagment.Leave();
        throw;
    }
    csQueueManagment.Leave();
    return queued;
}

// The caller holds the queue lock.
bool TThreadPool::AddRequestLocked(std::unique_ptr<TTaskDataObject> dataObject, TCheckDuplicates checkDuplicate)
{
    if (checkDuplicate & cdQueue) {
        // Entries before FLastGetPoint have been taken, and null entries behind it were removed. A
        // duplicate found here returns before any thread is created or retired.
        for (size_t i = FLastGetPoint; i < FQueue.size(); ++i) {
            if (FQueue[i] && dataObject->Duplicate(*FQueue[i], false))
                return false;  // freed on return
        }
    }
    Clones clones;
    csThreadManagment.Enter();
    // Runs before the new request is counted, so the growth rule sees only the requests already
    // waiting. It also takes dead workers off FThreads, so their requests no longer count as
    // duplicates in the check below.
    IncreaseThreads(clones);
    bool duplicate = false;
    if (checkDuplicate & cdProcessing) {
        for (auto& thread : FThreads) {
            if (thread->IsProcessingDuplicate(*dataObject)) {
                duplicate = true;
                break;
            }
        }
    }
    csThreadManagment.Leave();
    if (!duplicate) {
        FQueue.push_back(std::move(dataObject));
        FTaskCount.fetch_add(1);
        // One count for each queued request. A worker woken at once still waits in GetRequest
        // until the queue lock is released.
        hSemRequestCount.Release(1);
    }
    // Copies of dead workers' requests are queued even if the new request was a duplicate, and
    // without a duplicate check of their own. The thread lock is already released because each
    // call takes it again for its own growth step.
    for (auto& clone : clones)
        AddRequestLocked(std::move(clone), 0);
    return !duplicate;
}

// The queue lock is taken for each request separately, so requests of other threads can come in
// between. Whether one was rejected isn't reported.
void TThreadPool::AddRequests(std::vector<std::unique_ptr<TTaskDataObject>> dataObjects, TCheckDuplicates checkDuplicate)
{
    for (auto& dataObject : dataObjects)
        AddRequest(std::move(dataObject), checkDuplicate);
}

bool TThreadPool::RemoveRequest(const TTaskDataObject* dataObject)
{
    std::unique_ptr<TTaskDataObject> removed;
    csQueueManagment.Enter();
    for (size_t i = FLastGetPoint; i < FQueue.size(); ++i) {
        if (FQueue[i].get() == dataObject) {
            // Leaves a null entry in place, so FLastGetPoint and the other positions stay valid;
            // GetRequest skips it. The request itself is freed on return, after the lock is
            // released.
            removed = std::move(FQueue[i]);
            FTaskCount.fetch_sub(1);
            break;
        }
    }
    csQueueManagment.Leave();
    return removed != nullptr;
}

// The caller holds the thread lock. A worker enters FThreads only once its initialisation has
// succeeded; a failed one is deleted by its unique_ptr.
void TThreadPool::CreateThread()
{
    try {
        std::unique_ptr<TPoolingThread> thread(FThreadClass(*this));
        if (!thread)
            return;
        thread->StartAndWaitInit();
        FThreads.push_back(std::move(thread));
    } catch (...) {
        // A thread that cannot be made leaves the request queued for the existing ones.
    }
}

void TThreadPool::IncreaseThreads(Clones& clones)
{
    // Dead and finished workers go first, so n counts only those that can still take requests.
    KillDeadThreads(clones);
    FreeFinishedThreads();
    const int32_t n = int32_t(FThreads.size());
    const int32_t minCount = FThreadsMinCount.load();
    // The first worker is made whatever the maximum is, since without it nothing would be
    // processed.
    if (n == 0) {
        CreateThread();
    } else if (FMinAtLeast.load() && n < minCount) {
        for (int32_t i = n; i < minCount; ++i)
            CreateThread();
    } else if (n < FThreadsMaxCount.load() && FTaskCount.load() > 0 && FIdleThreadCount.load() <= 0) {
        const int32_t w = std::max(AverageWaitingTime(), 1);
        // Workers that wait more than 100 ms on average are not short of time, so no new one is
        // added.
        if (w <= 100) {
            const int64_t p = std::max(AverageProcessingTime(), 2);
            // Adds a worker when the waiting requests outweigh the present ones. With 4 workers, w
            // = 10 and p = 30, 3 requests give 120 > 120 and add none, while 4 give 160 > 120 and
            // add one.
            if (int64_t(FTaskCount.load()) * (w + p) > p * n)
                CreateThread();
        }
    }
}

void TThreadPool::DecreaseThreads()
{
    // Runs in a worker; if the lock is busy this tick is skipped and a later one tries again.
    if (!csThreadManagment.TryEnter())
        return;
    Clones clones;
    KillDeadThreads(clones);
    FreeFinishedThreads();
    const int32_t minCount = std::max(FThreadsMinCount.load(), 0);
    // Goes from the newest worker down and never touches the first minCount: with 5 workers and a
    // minimum of 2, only the indexes 4, 3 and 2 are tried.
    for (int32_t i = int32_t(FThreads.size()) - 1; i >= minCount; --i) {
        if (FThreads[size_t(i)]->CanBeReduced()) {
            FThreads[size_t(i)]->TerminateThread(false);
            // The worker is parked in FThreadsKilling, not deleted, because deletion waits for its
            // end and it may be the very thread running this code.
            FThreadsKilling.push_back(std::move(FThreads[size_t(i)]));
            FThreads.erase(FThreads.begin() + i);
            break;
        }
    }
    csThreadManagment.Leave();
    // Copies of dead requests are queued with the thread lock released: the queue lock comes first.
    for (auto& clone : clones)
        AddRequest(std::move(clone), 0);
}

// Limits how many retired workers may be pending before KillDeadThreads stops retiring more: half
// the maximum, so 4 for a maximum of 8, or 50 if the maximum is not positive.
bool TThreadPool::TooManyKilling()
{
    csThreadManagment.Enter();
    const int32_t maxCount = FThreadsMaxCount.load();
    const size_t killing = FThreadsKilling.size();
    csThreadManagment.Leave();
    if (maxCount <= 0)
        return killing >= 50;
    return killing >= size_t(maxCount / 2);
}

// Copies are handed back in clones, not queued here, because queueing takes the queue lock, which
// must come before the thread lock held now.
void TThreadPool::KillDeadThreads(Clones& clones)
{
    if (!csThreadManagment.TryEnter())
        return;
    if (!TooManyKilling()) {
        // Runs backwards so that erasing an entry doesn't shift those still to be checked.
        for (size_t i = FThreads.size(); i-- > 0;) {
            TPoolingThread* thread = FThreads[i].get();
            if (!thread->IsDead())
                continue;
            // Only a request to end: the worker goes on with its current request, so the original
            // and its copy may both run.
            thread->TerminateThread(false);
            if (FDeadTaskAsNew.load()) {
                // Keeps the worker from taking out and freeing its request while it is being
                // cloned.
                thread->csProcessingDataObject.Enter();
                if (thread->FProcessingDataObject) {
                    try {
                        if (auto clone = thread->FProcessingDataObject->Clone())
                            clones.push_back(std::move(clone));
                    } catch (...) {
                    }
                }
                thread->csProcessingDataObject.Leave();
            }
            FThreadsKilling.push_back(std::move(FThreads[i]));
            FThreads.erase(FThreads.begin() + std::ptrdiff_t(i));
        }
    }
    csThreadManagment.Leave();
}

void TThreadPool::FreeFinishedThreads()
{
    if (!csThreadManagment.TryEnter())
        return;
    for (size_t i = FThreadsKilling.size(); i-- > 0;) {
        // Only ended threads are erased, so deleting them here doesn't wait for a running request.
        if (FThreadsKilling[i]->IsFinished())
            FThreadsKilling.erase(FThreadsKilling.begin() + std::ptrdiff_t(i));
    }
    csThreadManagment.Leave();
}

bool TThreadPool::GetRequest(TPoolingThread* thread)
{
    csQueueManagment.Enter();
    bool taken = false;
    try {
        while (FLastGetPoint < FQueue.size() && !FQueue[FLastGetPoint])
            ++FLastGetPoint;
        // Packs only when at least three quarters have been read, so few entries have to move: a
        // queue of 200 is packed from read index 150 on. The order of the remaining requests is
        // kept.
        if (int64_t(FQueue.size()) > QueuePackCount && FLastGetPoint >= FQueue.size() * 3 / 4) {
            std::erase_if(FQueue, [](const auto& entry) { return !entry; });
            // After packing every entry is a waiting request, so the size is the exact count.
            FTaskCount.store(int32_t(FQueue.size()));
            FLastGetPoint = 0;
        }
        if (FLastGetPoint < FQueue.size()) {
            thread->csProcessingDataObject.Enter();
            thread->FProcessingDataObject = std::move(FQueue[FLastGetPoint]);
            thread->csProcessingDataObject.Leave();
            FTaskCount.fetch_sub(1);
            ++FLastGetPoint;
            taken = true;
            // Skips removed entries right away, so that the end test below sees an exhausted queue
            // even if only null entries follow.
            while (FLastGetPoint < FQueue.size() && !FQueue[FLastGetPoint])
                ++FLastGetPoint;
        }
        if (!FQueue.empty() && FLastGetPoint >= FQueue.size()) {
            // Reported when this call took the last request, which is before that request has been
            // processed. A queue that ran out through removals alone gives no report.
            if (taken) {
                try {
                    DoQueueEmpty(ekQueueEmpty);
                } catch (...) {
                }
            }
            FQueue.clear();
            FTaskCount.store(0);
            FLastGetPoint = 0;
        }
    } catch (...) {
    }
    csQueueManagment.Leave();
    return taken;
}

// Called by a worker after each request it has processed. Takes the queue lock before the thread
// lock, as AddRequest does; the reverse order could deadlock. Workers in FThreadsKilling are not
// looked at.
void TThreadPool::CheckTaskEmpty()
{
    csQueueManagment.Enter();
    bool queued = false;
    for (size_t i = FLastGetPoint; i < FQueue.size() && !queued; ++i)
        queued = FQueue[i] != nullptr;
    if (!queued) {
        bool processing = false;
        csThreadManagment.Enter();
        for (auto& thread : FThreads)
            processing = processing || thread->CurState() == ctsProcessing;
        // The thread lock is released before the handler runs, but the queue lock is still held
        // then.
        csThreadManagment.Leave();
        if (!processing) {
            try {
                DoQueueEmpty(ekTaskEmpty);
            } catch (...) {
            }
        }
    }
    csQueueManagment.Leave();
}

int32_t TThreadPool::ThreadCount()
{
    if (!csThreadManagment.TryEnter())
        return -1;
    const int32_t count = int32_t(FThreads.size());
    csThreadManagment.Leave();
    return count;
}

int32_t TThreadPool::ThreadKillingCount()
{
    if (!csThreadManagment.TryEnter())
        return -1;
    const int32_t count = int32_t(FThreadsKilling.size());
    csThreadManagment.Leave();
    return count;
}

// Gives an empty text when the lock is busy or the index is out of range. Indexes shift as workers
// are retired.
String TThreadPool::ThreadInfo(int index)
{
    if (!csThreadManagment.TryEnter())
        return {};
    String text;
    if (index >= 0 && size_t(index) < FThreads.size())
        text = FThreads[size_t(index)]->GetInfoText();
    csThreadManagment.Leave();
    return text;
}

String TThreadPool::ThreadKillingInfo(int index)
{
    if (!csThreadManagment.TryEnter())
        return {};
    String text;
    if (index >= 0 && size_t(index) < FThreadsKilling.size())
        text = FThreadsKilling[size_t(index)]->GetInfoText();
    csThreadManagment.Leave();
    return text;
}

int32_t TThreadPool::AverageWaitingTime()
{
    csThreadManagment.Enter();
    int64_t sum = 0;
    for (auto& thread : FThreads)
        sum += thread->CurrentAverageWaitingTime();
    const size_t n = FThreads.size();
    csThreadManagment.Leave();
    // 10 stands in when there are no workers and so nothing to divide by.
    return n == 0 ? 10 : int32_t(sum / int64_t(n));
}

int32_t TThreadPool::AverageProcessingTime()
{
    csThreadManagment.Enter();
    int64_t sum = 0;
    for (auto& thread : FThreads)
        sum += thread->CurrentAverageProcessingTime();
    const size_t n = FThreads.size();
    csThreadManagment.Leave();
    // As with the waiting time, a fixed value, here 20, replaces the mean when there are no
    // workers.
    return n == 0 ? 20 : int32_t(sum / int64_t(n));
}

String TThreadPool::Info()
{
    if (!csThreadManagment.TryEnter())
        return u"Too busy to get info.";
    String text;
    try {
        // An OnGetInfo handler replaces the default text and runs with the thread lock held. The
        // lock is recursive, so the handler can call DefaultGetInfo from the same thread.
        if (OnGetInfo)
            OnGetInfo(this, text);
        else
            DefaultGetInfo(this, text);
    } catch (...) {
        csThreadManagment.Leave();
        throw;
    }
    csThreadManagment.Leave();
    return text;
}

void TThreadPool::DefaultGetInfo(TThreadPool* sender, String& infoText)
{
    // A null sender means this pool.
    TThreadPool& pool = sender ? *sender : *this;
    pool.FreeFinishedThreads();
    // Taken here as well because this method can be called without Info(). With the lock held,
    // ThreadCount and ThreadKillingCount below enter it again and don't return -1.
    pool.csThreadManagment.Enter();
    String text = u"MinCount=" + core::IntToStr(pool.FThreadsMinCount.load()) +
                  u"; MaxCount=" + core::IntToStr(pool.FThreadsMaxCount.load()) +
                  u"; AdjustInterval=" + core::UIntToStr(pool.FAdjustInterval.load()) +
                  u"; DeadTimeOut=" + core::UIntToStr(pool.FThreadDeadTimeout.load()) + u"\r\n";
    text += u"ThreadCount=" + core::IntToStr(pool.ThreadCount()) +
            u"; KillingCount=" + core::IntToStr(pool.ThreadKillingCount()) +
            u"; SpareThreadCount=" + core::IntToStr(pool.FIdleThreadCount.load()) +
            u"; TaskCount=" + core::IntToStr(pool.TaskCount()) + u"\r\n";
    text += u"AverageWaitingTime=" + core::IntToStr(pool.AverageWaitingTime()) +
            u"; AverageProcessingTime=" + core::IntToStr(pool.AverageProcessingTime()) + u"\r\n";
    text += u"Working Threads Info===============";
    for (auto& thread : pool.FThreads)
        text += u"\r\n" + thread->GetInfoText();
    text += u"\r\nKilling Threads Info===============";
    for (auto& thread : pool.FThreadsKilling)
        text += u"\r\n" + thread->GetInfoText();
    pool.csThreadManagment.Leave();
    // Replaces whatever the caller's text held, and only once the whole report is built.
    infoText = std::move(text);
}

void TThreadPool::DoProcessRequest(TTaskDataObject* dataObj, TPoolingThread* thread)
{
    // Without a handler the request counts as processed and is freed by the worker.
    if (OnProcessRequest)
        OnProcessRequest(this, dataObj, thread);
}

void TThreadPool::DoQueueEmpty(TEmptyKind emptyKind)
{
    // Both callers hold the queue lock here and drop any error the handler raises.
    if (OnQueueEmpty)
        OnQueueEmpty(this, emptyKind);
}

void TThreadPool::DoThreadInitializing(TPoolingThread* thread)
{
    // An error raised here passes through Execute to StartAndWaitInit, and CreateThread then drops
    // the worker.
    if (OnThreadInitializing)
        OnThreadInitializing(this, thread);
}

void TThreadPool::DoThreadFinalizing(TPoolingThread* thread)
{
    if (OnThreadFinalizing)
        OnThreadFinalizing(this, thread);
}

} // namespace support
