// Connection pooling: the key's equality and texts, the manager's one pool per key, the validator
// freeing empty pools and keeping busy ones, the reference pool's settings and the SQLite manager.
#include "data/access/provider/connectionpool.h"
#include "data/access/test/eventually.h"
#include "data/access/testing/refpool.h"
#include "data/access/testing/sqlitepool.h"
#include "data/storage/test/error_of.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace data;
using namespace data::testing;
using accesstest::Eventually;

namespace {

// A connection that needs no server; CheckIsValid answers what the test says.
class TFakeConnection : public TCRConnection {
public:
    // The base class raises an abstract error from both Disconnect and CheckIsValid, so a
    // connection that a pool can drop and check has to supply the two of them.
    void Disconnect() override { FConnected = false; }
    bool CheckIsValid() override { return valid; }
    // Starts true, so a fake passes its checks until a test clears this. It is separate from
    // SetIsValid, with which the tests mark a lent connection as failed before giving it back.
    bool valid = true;
};

// The factory handed to TRefConnectionPool. It ignores the key, so two connections of different
// pools differ in nothing but the pool that lent them.
std::unique_ptr<TCRConnection> MakeFake(const TCRConnectionParameters&)
{
    auto connection = std::make_unique<TFakeConnection>();
    connection->SetConnected(true);
    return connection;
}

// Reference pools of fake connections on the given clock.
class TFakeManager : public TCRConnectionPoolManager {
public:
    // Period is in milliseconds. The default of 10 gives tests of the validator quick passes; the
    // others give 3600000, an hour, to keep repeated passes out of their counts. The clock is kept
    // by reference and must outlive the manager.
    explicit TFakeManager(uint32_t Period = 10, core::Clock& Clock = core::SystemClock::Instance())
        : TCRConnectionPoolManager(Clock, Period), m_clock(Clock)
    {
    }
    // The validator has to stop while this class's part still exists. By the time the base
    // destructor runs, m_clock and the override below are already gone.
    ~TFakeManager() override { StopValidator(); }

    // Gives each pool the clock the manager was given, so a test that passes a ManualClock decides
    // how old the connections are.
    std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& Key) override
    {
        ++created;
        return std::make_unique<TRefConnectionPool>(this, Key, MakeFake, m_clock);
    }

    std::atomic<int> created = 0;

private:
    core::Clock& m_clock;
};

// Builds a new key on each call; two calls with the same arguments give equal keys in different
// objects. In a call such as InternalGetConnection(*Key(u"kept")) the key object is destroyed at
// the end of the statement.
std::unique_ptr<TCRConnectionParameters> Key(StringView user = u"sa", StringView server = u"db1",
                                             StringView password = u"pw")
{
    auto key = std::make_unique<TCRConnectionParameters>();
    key->Username = String(user);
    key->Server = String(server);
    key->Password = String(password);
    return key;
}

// Routes the application handler's exceptions into a counter for the life of a test.
class HandlerGuard {
public:
    // The handler captures this object and can be called on the validator's thread, so the guard
    // must outlive the manager whose errors it counts.
    HandlerGuard()
    {
        core::SetApplicationExceptionHandler([this](const std::exception& e) {
            // The count goes up before the text is stored. A test that has just seen the count
            // reach n may therefore still read the text of the error before.
            ++count;
            std::lock_guard lock(m_lock);
            last = core::ExceptionMessage(e);
        });
    }
    // Puts no handler in place rather than the one set before, so two guards must not be nested.
    ~HandlerGuard() { core::SetApplicationExceptionHandler(nullptr); }
    String Last()
    {
        // Returns a copy made under the lock, since the handler may be replacing the text at the
        // same moment.
        std::lock_guard lock(m_lock);
        return last;
    }

    std::atomic<int> count = 0;

private:
    std::mutex m_lock;
    String last;
};

} // namespace

// ---- key ----------------------------------------------------------------------------------------

TEST(ConnectionParameters, EqualsComparesEverySettingWithCaseFreeUserAndServer)
{
    // Two handlers with the same default content at different addresses: the key compares the
    // pointer, not what it points to.
    TCRIOHandler handlerA, handlerB;
    struct Case {
        const char* name;
        std::function<void(TCRConnectionParameters&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"same", [](auto&) {}, true},
        {"user case", [](auto& k) { k.Username = u"SA"; }, true},
        {"server case", [](auto& k) { k.Server = u"DB1"; }, true},
        {"password case", [](auto& k) { k.Password = u"PW"; }, false},
        {"other password", [](auto& k) { k.Password = u"x"; }, false},
        {"other user", [](auto& k) { k.Username = u"sb"; }, false},
        {"min pool size", [](auto& k) { k.MinPoolSize = 1; }, false},
        {"max pool size", [](auto& k) { k.MaxPoolSize = 99; }, false},
        {"life time", [](auto& k) { k.ConnectionLifeTime = 5; }, false},
        {"validate", [](auto& k) { k.Validate = true; }, false},
        {"same handler object", [&](auto& k) { k.IOHandler = &handlerA; }, true},
        {"equal handler, other object", [&](auto& k) { k.IOHandler = &handlerB; }, false},
        {"http url", [](auto& k) { k.HttpOptions().SetUrl(u"http://tunnel/"); }, false},
        {"proxy port", [](auto& k) { k.HttpOptions().ProxyOptions().SetPort(8080); }, false},
        {"error handler", [](auto& k) { k.OnError = [](auto&&...) {}; }, true},
    };
    for (const Case& c : cases) {
        // A new pair for each row, so that one row's change does not carry over into the next.
        auto a = Key(), b = Key();
        // Both keys start with the same handler, so a row that does not touch IOHandler differs in
        // its own setting alone, and the handlerB row differs in the pointer alone.
        a->IOHandler = &handlerA;
        b->IOHandler = &handlerA;
        c.change(*b);
        EXPECT_EQ(a->Equals(b.get()), c.equal) << c.name;
        // Asked the other way round as well, as a comparison that looked at one side's settings
        // alone could pass in one direction.
        EXPECT_EQ(b->Equals(a.get()), c.equal) << c.name;
    }
    EXPECT_FALSE(Key()->Equals(nullptr));
}

TEST(ConnectionParameters, TextsDefaultsAndAssign)
{
    TCRConnectionParameters fresh;
    EXPECT_EQ(fresh.MaxPoolSize, 100);
    // Each setting is a name, an equals sign and the value, closed by a carriage return, the last
    // one included.
    EXPECT_EQ(fresh.AsString(),
              u"Username=\rServer=\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r");

    auto owned = Key(u"用户", u"host");
    TCRConnectionParameters& key = *owned;
    key.MinPoolSize = 2;
    key.MaxPoolSize = 7;
    key.ConnectionLifeTime = -1;
    key.Validate = true;
    EXPECT_EQ(key.UserInfoText(), u"Username=用户\rServer=host\r");
    EXPECT_EQ(key.PoolInfoText(), u"MinPoolSize=2\rMaxPoolSize=7\rConnectionLifeTime=-1\rValidate=True\r");
    EXPECT_EQ(key.AsString(), key.UserInfoText() + key.PoolInfoText());
    // The password takes part in Equals but stays out of the text, so two keys that differ in
    // nothing else have the same AsString.
    EXPECT_EQ(key.AsString().find(u"pw"), String::npos);

    TCRIOHandler handler;
    key.IOHandler = &handler;
    key.HttpOptions().SetUrl(u"http://t/");
    int called = 0;
    key.OnError = [&](auto&&...) { ++called; };
    TCRConnectionParameters copy;
    copy.Assign(key);
    // Equals passes over OnError, as the table above shows, so the copied handler needs its own
    // check below.
    EXPECT_TRUE(copy.Equals(&key));
    EXPECT_EQ(copy.IOHandler, &handler);
    // The IOHandler is shared as a pointer, but the HTTP options are an object of the copy's own.
    // Changing the options of one key leaves the other as it was.
    EXPECT_NE(&copy.HttpOptions(), &key.HttpOptions());
    ASSERT_TRUE(bool(copy.OnError));

    core::Persistent other;
    // A target that is not a key cannot take the settings. The exact text does not matter here,
    // just that the expected exception class was raised.
    EXPECT_NE(ErrorOf<core::EConvertError>([&] { other.Assign(key); }), u"no exception");
    const core::Variant value(true);
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([&] { key.SetProp(1, value); }), u"no exception");
}

// ---- manager ------------------------------------------------------------------------------------

TEST(ConnectionPoolManager, OnePoolPerKeyAndBaseEntryPointAsserts)
{
    // With an hour between passes the pool count follows from the connections taken below.
    TFakeManager manager(3600000);
    struct Case {
        std::unique_ptr<TCRConnectionParameters> key;
        int pools;  // after taking a connection for it
    };
    TCRIOHandler handlerA, handlerB;
    std::vector<Case> cases;
    cases.push_back({Key(u"sa", u"db1", u"pw"), 1});
    cases.push_back({Key(u"SA", u"DB1", u"pw"), 1});  // case only: the same pool
    cases.push_back({Key(u"sa", u"db1", u"PW"), 2});  // another password
    cases.push_back({Key(u"sa", u"db1", u"pw"), 3});
    cases.back().key->IOHandler = &handlerA;
    cases.push_back({Key(u"sa", u"db1", u"pw"), 4});  // an equal handler that is another object
    cases.back().key->IOHandler = &handlerB;
    // The connections stay lent until all counts are read, so no pool becomes empty in between.
    std::vector<TCRConnection*> lent;
    for (const Case& c : cases) {
        // Traced through the rows, PoolCount goes 1, 1, 2, 3, 4: the second key differs in letter
        // case alone and finds the first pool, and each later one opens its own.
        TCRConnection* connection = manager.InternalGetConnection(*c.key);
        ASSERT_NE(connection, nullptr);
        EXPECT_NE(connection->Pool(), nullptr);
        lent.push_back(connection);
        EXPECT_EQ(manager.PoolCount(), c.pools);
    }
    EXPECT_EQ(lent[0]->Pool(), lent[1]->Pool());
    for (TCRConnection* connection : lent)
        connection->ReturnToPool();

    // The static entry point of the base has no manager to ask and asserts. The text is searched
    // for rather than compared, because an assertion message ends with the file and line.
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([] { TCRConnectionPoolManager::GetConnection(*Key(), nullptr); })
                  .find(u"Must be overriden"),
              String::npos);
}

TEST(ConnectionPoolManager, ValidatorFreesEmptyPoolsAndKeepsOnesWithLentConnections)
{
    TFakeManager manager(10);
    // This connection stays lent through the passes below, which is what keeps its pool from being
    // freed.
    TCRConnection* kept = manager.InternalGetConnection(*Key(u"kept"));
    TCRConnection* dropped = manager.InternalGetConnection(*Key(u"dropped"));
    // Holds even if passes have already run, as both pools have a connection lent.
    ASSERT_EQ(manager.PoolCount(), 2);
    // A failed connection is not kept idle: its pool becomes empty.
    dropped->SetIsValid(false);
    dropped->ReturnToPool();
    // The pool is freed on the validator's thread at some later pass, so the count is waited for
    // and not read once.
    ASSERT_TRUE(Eventually([&] { return manager.PoolCount() == 1; }));
    // Unscaled, 60 ms covers about six periods of 10 ms, enough for a wrongly freed pool to show.
    std::this_thread::sleep_for(testwait::Scaled(std::chrono::milliseconds(60)));  // several more passes
    EXPECT_EQ(manager.PoolCount(), 1);
    // The pool that lent `kept` is still there to take it back. A validator's pass holds the idle
    // connections apart while it checks them (its list is empty meanwhile): the count is read once
    // no pass holds it.
    kept->ReturnToPool();
    // The connection may still be asked for its pool after its return because that pool keeps it
    // idle. The cast holds because TFakeManager creates nothing but reference pools.
    auto* const pool = static_cast<TRefConnectionPool*>(kept->Pool());
    EXPECT_TRUE(Eventually([&] { return pool->IdleCount() == 1; }));
}

TEST(ConnectionPoolManager, DestroyingEndsAWaitingValidatorThroughItsEvent)
{
    // An hour's period: the destructor returns only because the event ends the wait.
    auto manager = std::make_unique<TFakeManager>(3600000);
    // Gives the manager a pool with an idle connection, so the destructor has something to take
    // down besides the waiting thread.
    manager->InternalGetConnection(*Key())->ReturnToPool();
    manager.reset();
    SUCCEED();
}

TEST(ConnectionPoolManager, AFailingPoolDoesNotStopTheValidator)
{
    // Declared before the manager and so destroyed after it: errors of a last pass still find the
    // guard.
    HandlerGuard handler;
    class TFailingPool : public TCRConnectionPool {
    public:
        using TCRConnectionPool::TCRConnectionPool;
        void ValidateConnections() override { throw core::Exception(u"validate failed"); }
        // The failure here means the validator cannot learn that the pool is empty, so the pool
        // stays in the manager for the whole test.
        int GetConnectionCount() override { throw core::Exception(u"count failed"); }
        TCRConnection* TakeConnection() override { return nullptr; }
        void StoreConnection(TCRConnection*) override {}
        void Invalidate() override {}
    };
    class TManager : public TFakeManager {
    public:
        std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& Key) override
        {
            if (Key.Username == u"failing")
                return std::make_unique<TFailingPool>(this, Key);
            return TFakeManager::CreateConnectionPool(Key);
        }
        // The validator is stopped before this class's override goes. The base destructor calls
        // StopValidator a second time, so a repeated call has to be harmless.
        ~TManager() override { StopValidator(); }
    } manager;
    // The failing pool lends nothing, and the manager passes its null on to the caller.
    EXPECT_EQ(manager.InternalGetConnection(*Key(u"failing")), nullptr);
    // Each pass reports two errors, one from ValidateConnections and one from GetConnectionCount.
    ASSERT_TRUE(Eventually([&] { return handler.count >= 4; }));  // two passes over the failing pool
    TCRConnection* connection = manager.InternalGetConnection(*Key(u"other"));
    // Marked as failed, the connection is not kept on its return. The count then goes from 2 to 1,
    // and the pool left is the failing one.
    connection->SetIsValid(false);
    connection->ReturnToPool();
    // The pass goes on after the failing pool: the empty one is still freed.
    ASSERT_TRUE(Eventually([&] { return manager.PoolCount() == 1; }));
    String last = handler.Last();
    // Either text may be the latest, depending on where in a pass the handler was read.
    EXPECT_TRUE(last == u"validate failed" || last == u"count failed") << core::ToUtf8(last);
}

// ---- reference pool -----------------------------------------------------------------------------

TEST(ReferencePool, SizeGenerationValidationAndLifeTime)
{
    core::ManualClock clock(1000);
    // The clock is declared first because the manager and the pool hold references to it.
    TFakeManager manager(3600000, clock);
    auto owned = Key();
    TCRConnectionParameters& key = *owned;
    key.MaxPoolSize = 2;
    key.ConnectionLifeTime = 500;
    key.Validate = true;
    int errors = 0;
    key.OnError = [&](auto&&...) { ++errors; };
    // Built directly and not through the manager, so the manager's validator does not know this
    // pool and the checks run exactly where the test calls them.
    TRefConnectionPool pool(&manager, key, MakeFake, clock);

    TCRConnection* a = pool.TakeConnection();
    TCRConnection* b = pool.TakeConnection();
    EXPECT_EQ(a->Pool(), &pool);
    EXPECT_TRUE(bool(a->OnError));
    // With MaxPoolSize 2 and both connections lent, a third take raises at once instead of waiting
    // for a return.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { pool.TakeConnection(); }), u"Maximum number of pooled connections is reached");
    EXPECT_EQ(pool.GetConnectionCount(), 2);

    // Idle connections are lent again, the last returned first.
    pool.StoreConnection(a);
    EXPECT_EQ(pool.TakeConnection(), a);

    // Invalidate: a new generation; connections of the old one are not kept.
    EXPECT_EQ(a->PoolVersion(), 0);
    pool.StoreConnection(b);
    // At this point b is idle and a is lent, both of version 0. Invalidate drops b now, and a when
    // it comes back, so neither pointer may be used after that.
    pool.Invalidate();
    EXPECT_EQ(pool.Version(), 1);
    EXPECT_EQ(pool.IdleCount(), 0);
    pool.StoreConnection(a);
    EXPECT_EQ(pool.GetConnectionCount(), 0);
    TCRConnection* c = pool.TakeConnection();
    EXPECT_EQ(c->PoolVersion(), 1);

    // Validate: a connection whose check fails is dropped by the validator's call.
    TCRConnection* d = pool.TakeConnection();
    pool.StoreConnection(c);
    pool.StoreConnection(d);
    // Both c and d are idle and key.Validate is true, so the next validation checks them: d fails
    // and is dropped, and c stays as the one idle connection.
    static_cast<TFakeConnection*>(d)->valid = false;
    pool.ValidateConnections();
    EXPECT_EQ(pool.IdleCount(), 1);

    // Life time: an old connection is dropped when checked and when it comes back.
    clock.Advance(500);
    pool.ValidateConnections();
    EXPECT_EQ(pool.GetConnectionCount(), 0);
    TCRConnection* e = pool.TakeConnection();
    // e was made at 1500 and comes back at 2100, aged 600, so it is dropped on its return without
    // waiting for a validation.
    clock.Advance(600);
    pool.StoreConnection(e);
    EXPECT_EQ(pool.GetConnectionCount(), 0);

    TFakeConnection stranger;
    // A connection that this pool did not lend is refused by an assertion, so a return to the
    // wrong pool does not go unnoticed.
    EXPECT_NE(ErrorOf<core::EAssertionFailed>([&] { pool.StoreConnection(&stranger); }), u"no exception");
    // Dropping connections for age, version or a failed check is ordinary work of the pool and
    // does not reach the key's error handler.
    EXPECT_EQ(errors, 0);
}

TEST(ReferencePool, MinPoolSizeKeepsOldConnections)
{
    core::ManualClock clock(0);
    TFakeManager manager(3600000, clock);
    auto owned = Key();
    TCRConnectionParameters& key = *owned;
    key.MinPoolSize = 1;
    key.ConnectionLifeTime = 100;
    TRefConnectionPool pool(&manager, key, MakeFake, clock);
    TCRConnection* a = pool.TakeConnection();
    TCRConnection* b = pool.TakeConnection();
    pool.StoreConnection(a);
    pool.StoreConnection(b);
    clock.Advance(100);
    // Both connections are 100 old and at the limit, but dropping both would go below MinPoolSize.
    // One goes and one stays; which of the two is not fixed here.
    pool.ValidateConnections();
    EXPECT_EQ(pool.IdleCount(), 1);
}

// ---- SQLite provider ----------------------------------------------------------------------------

TEST(SQLitePoolManager, LendsWorkingConnectionsOfTheProcessManager)
{
    // The key's Server names the SQLite database, here one in memory that lasts as long as its
    // connection.
    auto owned = Key(u"", u":memory:", u"");
    TCRConnectionParameters& key = *owned;
    TCRConnection* connection = TSQLiteConnectionPoolManager::GetConnection(key, nullptr);
    // The cast gives null both for a null connection and for one of another class, so the
    // assertion below covers both.
    auto* sqlite = dynamic_cast<TSQLiteConnection*>(connection);
    ASSERT_NE(sqlite, nullptr);
    sqlite->ExecSQL(u"CREATE TABLE t(x); INSERT INTO t VALUES(42)");
    connection->ReturnToPool();
    // The same in-memory database comes back: the connection was kept idle.
    TCRConnection* again = TSQLiteConnectionPoolManager::GetConnection(key, nullptr);
    EXPECT_EQ(again, connection);
    // Reading 42 shows that the database was kept, since a newly opened in-memory database would
    // have no table t.
    EXPECT_EQ(static_cast<TSQLiteConnection*>(again)->SelectValue(u"SELECT x FROM t").AsInteger(), 42);
    again->ReturnToPool();
    // Everything lent was returned first. After this the connection pointers above must not be
    // used.
    TSQLiteConnectionPoolManager::FreeManager();
    TSQLiteConnectionPoolManager::FreeManager();  // a second call finds nothing to free

    key.Server = u"/no/such/folder/x.db";
    // The provider's own error for a database it cannot open reaches the caller of GetConnection.
    EXPECT_NE(ErrorOf<ESQLiteError>([&] { TSQLiteConnectionPoolManager::GetConnection(key, nullptr); }), u"no exception");
    // The failing call came after the manager was freed, so one that it set up must go too, or it
    // would stay for the tests that follow.
    TSQLiteConnectionPoolManager::FreeManager();
}
