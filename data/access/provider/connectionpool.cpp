// Connection pooling: the key, the pool contract and the manager with its validator thread.
#include "data/access/provider/connectionpool.h"

#include "core/exception.h"
#include "core/format.h"
#include "core/thread.h"
#include "data/storage/memutils.h"

#include <algorithm>

namespace data {

// ---- key ----------------------------------------------------------------------------------------

TCRConnectionParameters::TCRConnectionParameters() : FHttpOptions(std::make_unique<THttpOptions>()) {}

String TCRConnectionParameters::UserInfoText() const
{
    return core::Format(u"Username=%s\rServer=%s\r", {Username, Server});
}

String TCRConnectionParameters::PoolInfoText() const
{
    return core::Format(u"MinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=",
                        {MinPoolSize, MaxPoolSize, ConnectionLifeTime}) +
           (Validate ? u"True" : u"False") + u"\r";
}

// User name and server ignore case, while the password must match exactly: "App" and "APP" share a
// pool, the passwords "a" and "A" do not. IOHandler is compared by address. OnError takes no part,
// so keys that differ only in their handler are equal.
bool TCRConnectionParameters::Equals(const TCRConnectionParameters* Other) const
{
    if (Other == nullptr)
        return false;
    // Every get goes through here: the cheap exact comparisons first, the locale's only when needed.
    auto sameNoCase = [](const String& a, const String& b) { return a == b || StrSameNoCase(a, b); };
    return MinPoolSize == Other->MinPoolSize && MaxPoolSize == Other->MaxPoolSize &&
           ConnectionLifeTime == Other->ConnectionLifeTime && Validate == Other->Validate &&
           IOHandler == Other->IOHandler && Password == Other->Password && sameNoCase(Username, Other->Username) &&
           sameNoCase(Server, Other->Server) && FHttpOptions->Equals(Other->FHttpOptions.get());
}

bool TCRConnectionParameters::SetProp(int Prop, const core::Variant&) { UnknownProp(Prop); }

String TCRConnectionParameters::AsString() const { return UserInfoText() + PoolInfoText(); }

void TCRConnectionParameters::AssignTo(core::Persistent& Dest) const
{
    // A destination of another class is left to the base class, since it has none of these fields.
    auto* dest = dynamic_cast<TCRConnectionParameters*>(&Dest);
    if (dest == nullptr) {
        core::Persistent::AssignTo(Dest);
        return;
    }
    dest->MinPoolSize = MinPoolSize;
    dest->MaxPoolSize = MaxPoolSize;
    dest->Username = Username;
    dest->Password = Password;
    dest->Server = Server;
    dest->ConnectionLifeTime = ConnectionLifeTime;
    dest->Validate = Validate;
    // The pointer is shared, not the handler behind it; the HTTP options below are copied into the
    // destination's own object instead.
    dest->IOHandler = IOHandler;
    dest->OnError = OnError;
    dest->FHttpOptions->Assign(*FHttpOptions);
}

// ---- pool contract ------------------------------------------------------------------------------

TCRConnectionPool::TCRConnectionPool(TCRConnectionPoolManager* Manager, const TCRConnectionParameters& Parameters)
    : FManager(Manager), FConnectionParameters(std::make_unique<TCRConnectionParameters>())
{
    // The pool compares against its own copy, so a caller may change its parameters afterwards
    // without altering the key.
    FConnectionParameters->Assign(Parameters);
}

void TCRConnectionPool::ReturnConnection(TCRConnection* Connection)
{
    CORE_ASSERT(Connection != nullptr && Connection->Pool() != nullptr, u"");
    // The pool is read before PrepareToReturn runs, because that may answer with a different
    // connection; whatever it returns is stored in the pool of the connection that was handed in.
    TCRConnectionPool* pool = Connection->Pool();
    pool->StoreConnection(pool->FManager->PrepareToReturn(Connection));
}

// ---- validator ----------------------------------------------------------------------------------

class TValidateThread final : public core::Thread {
public:
    explicit TValidateThread(TCRConnectionPoolManager* Manager)
        : core::Thread(true), FManager(Manager), FEvent(true, false)
    {
    }

protected:
    // Waits out what is left of the period, then runs one pass. With a period of 30000 ms and a
    // pass that took 2000, the next wait is 28000; after a pass of 30000 or longer the wait is
    // skipped and the next pass follows at once. The first pass comes after a full period, since
    // elapsed starts at 0. Any wait result other than a timeout ends the thread.
    void Execute() override
    {
        uint32_t elapsed = 0;
        const uint32_t period = FManager->FValidatePeriod;
        while (!Terminated()) {
            if (elapsed < period && FEvent.WaitFor(period - elapsed) != core::WaitResult::Timeout)
                return;
            uint32_t start = FManager->FClock.Ticks();
            FManager->ValidatePools(*this);
            elapsed = core::TickDiff(start, FManager->FClock.Ticks());
        }
    }

    // Wakes Execute from its wait, so ending the thread does not take the rest of the period.
    void TerminatedSet() override { FEvent.SetEvent(); }

private:
    TCRConnectionPoolManager* FManager;
    core::Event FEvent;
};

// ---- manager ------------------------------------------------------------------------------------

TCRConnectionPoolManager::TCRConnectionPoolManager(core::Clock& Clock, uint32_t ValidatePeriod)
    : FClock(Clock), FValidatePeriod(ValidatePeriod)
{
    // Started in the constructor's body, when every member is constructed, including the locks
    // that are declared after the thread pointer. FPools is still empty, so no pool of a derived
    // class can be reached yet.
    FValidateThread.reset(new TValidateThread(this));
    FValidateThread->Start();
}

TCRConnectionPoolManager::~TCRConnectionPoolManager()
{
    // The validator ends before the pools are freed, as its pass calls into them.
    StopValidator();
    ClearPools();
}

void TCRConnectionPoolManager::StopValidator() noexcept
{
    if (FValidateThread) {
        // The thread sleeps on its event and looks at the flag before every pool: it ends promptly.
        FValidateThread->Terminate();
        // Leaves the pointer null, which makes a second call do nothing.
        FValidateThread.reset();
    }
}

TCRConnection* TCRConnectionPoolManager::InternalGetConnection(const TCRConnectionParameters& ConnectionParameters)
{
    // Held across both the search and the take. The validator counts a pool's connections and
    // removes it under the same lock, so a pool found here cannot be freed before its connection
    // is taken.
    core::CriticalSection::Lock get(FLockGet);
    return FindOrCreatePool(ConnectionParameters)->TakeConnection();
}

TCRConnection* TCRConnectionPoolManager::PrepareToReturn(TCRConnection* Connection) { return Connection; }

TCRConnection* TCRConnectionPoolManager::GetConnection(const TCRConnectionParameters&, TDASQLMonitorClass)
{
    core::AssertFailed(u"Must be overriden", __FILE__, __LINE__);
}

// A linear search that returns the first equal key. A new pool is appended only once
// CreateConnectionPool has succeeded, so an error there leaves the list unchanged.
TCRConnectionPool* TCRConnectionPoolManager::FindOrCreatePool(const TCRConnectionParameters& ConnectionParameters)
{
    for (const auto& pool : FPools) {
        if (pool->ConnectionParameters().Equals(&ConnectionParameters))
            return pool.get();
    }
    std::unique_ptr<TCRConnectionPool> pool = CreateConnectionPool(ConnectionParameters);
    FPools.push_back(std::move(pool));
    return FPools.back().get();
}

void TCRConnectionPoolManager::ClearPools()
{
    std::vector<std::unique_ptr<TCRConnectionPool>> pools;
    {
        // FLockList is taken before FLockGet, the order ValidatePools uses; the reverse could
        // deadlock with a pass. It also makes this call wait until a running pass is over.
        core::CriticalSection::Lock list(FLockList);
        core::CriticalSection::Lock get(FLockGet);
        // After the swap the manager has an empty list, so a get that arrives while the old pools
        // are being freed creates a new pool.
        pools.swap(FPools);
    }
    // Freed first to last, outside the locks: a pool may take its time closing connections.
    for (auto& pool : pools)
        pool.reset();
}

int TCRConnectionPoolManager::PoolCount()
{
    core::CriticalSection::Lock get(FLockGet);
    return int(FPools.size());
}

void TCRConnectionPoolManager::ValidatePools(const TValidateThread& Thread)
{
    // FLockList keeps every pool of the snapshot alive for the pass: only the validator and
    // ClearPools delete pools, and both hold it. Pools appended meanwhile wait for the next pass.
    core::CriticalSection::Lock list(FLockList);
    // Plain pointers are copied so that FLockGet is free while the pools check their connections,
    // and gets on other threads can go on meanwhile.
    std::vector<TCRConnectionPool*> snapshot;
    {
        core::CriticalSection::Lock get(FLockGet);
        snapshot.reserve(FPools.size());
        for (const auto& pool : FPools)
            snapshot.push_back(pool.get());
    }
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (Thread.Terminated())
            return;
        TCRConnectionPool* pool = *it;
        // A failing pool must not stop the validator: every other pool would then stay forever.
        try {
            pool->ValidateConnections();
        } catch (...) {
            core::HandleException();
        }
        // Declared outside the try block so that it outlives the lock inside it: the pool's
        // destructor then runs without blocking gets.
        std::unique_ptr<TCRConnectionPool> deleted;
        try {
            core::CriticalSection::Lock get(FLockGet);
            // Counted under FLockGet, after validation: a get that came in between has already
            // raised the count, and a later one will no longer find the pool.
            if (pool->GetConnectionCount() == 0) {
                // Looked up again by address, because the snapshot carries no position in FPools.
                auto found = std::find_if(FPools.begin(), FPools.end(), [pool](const auto& p) { return p.get() == pool; });
                if (found != FPools.end()) {
                    deleted = std::move(*found);
                    FPools.erase(found);
                }
            }
        } catch (...) {
            core::HandleException();
        }
        // A deleted pool is freed here, after FLockGet is left.
    }
}

} // namespace data
