// The keyword search of the network's computers: its cache and time-outs on a hand-driven clock,
// keyword matching, the local computer asked when the network list fails, and search threads that
// outlive the caller's wait but never the manager. Also run under ThreadSanitizer.
#include "data/access/net/netmanager.h"

#include "core/stringlist.h"
#include "core/thread.h"
#include "data/access/test/fakenet.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace data;
using data::testing::FakeNet;
using core::String;

namespace {

// How long a search that must find something may take, in seconds: 5 on a quiet machine, stretched
// with the machine's load when the search begins.
uint32_t SearchSeconds() { return uint32_t(testwait::ScaledMs(5000) / 1000); }

std::vector<String> Search(TCRNetManager& Manager, const String& Keywords, uint32_t Timeout = SearchSeconds(),
                           uint32_t CacheTimeout = 60)
{
    core::StringList list;
    Manager.GetServerList(list, Keywords, Timeout, CacheTimeout);
    std::vector<String> result;
    for (int i = 0; i < list.Count(); ++i)
        result.push_back(list[i]);
    return result;
}

// Two database servers and a file server on the network, the local computer without a database.
void Network(FakeNet& Net)
{
    Net.Network = {u"DB1", u"DB2", u"FILES"};
    Net.Computers["DB1"] = {{"Spooler", "Print Spooler", 4}, {"dbsrv", "Database Server", 4}};
    Net.Computers["DB2"] = {{"DBSRV9", "Db Engine 9", 1}};
    Net.Computers["FILES"] = {{"LanmanServer", "Server", 4}};
    Net.Computers[""] = {{"RpcSs", "Remote Procedure Call", 4}};
}

TEST(NetSearch, ComputersWithAMatchingServiceFoundSortedAndCached)
{
    FakeNet net;
    Network(net);
    core::ManualClock clock(5);  // a fresh boot: the first search runs all the same
    TCRNetManager manager(clock);
    EXPECT_EQ(Search(manager, u"dbsrv"), (std::vector<String>{u"DB1", u"DB2"}));
    EXPECT_EQ(net.NetEnumCalls, 1);

    // Within the cache time the network is not asked again; other keywords answer from the cache
    // too (nothing cached for them yet).
    clock.Advance(59'000);
    EXPECT_EQ(Search(manager, u"DBSRV"), (std::vector<String>{u"DB1", u"DB2"}));
    EXPECT_TRUE(Search(manager, u"remote procedure").empty());
    EXPECT_EQ(net.NetEnumCalls, 1);

    clock.Advance(2'000);
    EXPECT_EQ(Search(manager, u"remote procedure"), std::vector<String>{u"localhost"});
    EXPECT_EQ(net.NetEnumCalls, 2);

    manager.ClearServerCache();
    EXPECT_TRUE(Search(manager, u"dbsrv", SearchSeconds(), 600).empty());
}

TEST(NetSearch, KeywordLinesMatchNamesOrDisplayNamesWhateverTheirCase)
{
    FakeNet net;
    Network(net);
    const struct {
        const char16_t* Keywords;
        std::vector<String> Found;
    } cases[] = {
        {u"ENGINE", {u"DB2"}},
        {u"spooler\r\nLanman", {u"DB1", u"FILES"}},
        {u"\r\n\r\n", {}},  // empty lines match nothing
        {u"nosuch", {}},
    };
    for (const auto& c : cases) {
        core::ManualClock clock(1000);
        TCRNetManager manager(clock);
        EXPECT_EQ(Search(manager, c.Keywords), c.Found) << core::ToUtf8(c.Keywords);
    }
}

TEST(NetSearch, TimeoutZeroAnswersEmptyWithoutTheNetwork)
{
    FakeNet net;
    Network(net);
    TCRNetManager manager;
    core::StringList list;
    list.Add(u"old");
    manager.GetServerList(list, u"dbsrv", 0, 60);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(net.NetEnumCalls, 0);
    EXPECT_TRUE(net.Machines.empty());
}

TEST(NetSearch, LocalComputerAskedWhenTheNetworkListFails)
{
    FakeNet net;
    Network(net);
    net.NetResult = 6118;
    TCRNetManager manager;
    EXPECT_EQ(Search(manager, u"rpcss"), std::vector<String>{u"localhost"});
}

TEST(NetSearch, CacheAgeCountedAcrossTheTickWrap)
{
    const uint32_t kNearWrap = 0xFFFFFFFFu - 30'000;  // the cache time's end lies past the wrap
    const struct {
        uint32_t Start;
        uint32_t Later;  // milliseconds to the second search
        uint32_t CacheTimeout;
        int Searches;
    } cases[] = {
        {kNearWrap, 10'000, 60, 1},   // the counter not yet wrapped
        {kNearWrap, 59'000, 60, 1},   // wrapped
        {kNearWrap, 60'000, 60, 1},   // at the limit: not older than the cache time
        {kNearWrap, 61'000, 60, 2},
        {0xFFFFF000u, 0x2000, 3600, 1},
        {100, 1'000, 4'294'968, 1},   // a cache time past the counter's period: no early expiry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Start << " +" << c.Later << " ms, cache " << c.CacheTimeout << " s");
        FakeNet net;
        Network(net);
        core::ManualClock clock(c.Start);
        TCRNetManager manager(clock);
        Search(manager, u"dbsrv", SearchSeconds(), c.CacheTimeout);
        clock.Advance(c.Later);
        EXPECT_EQ(Search(manager, u"dbsrv", SearchSeconds(), c.CacheTimeout), (std::vector<String>{u"DB1", u"DB2"}));
        EXPECT_EQ(net.NetEnumCalls, c.Searches);
    }
}

TEST(NetSearch, ATimeoutPastTheLongestWaitStillWaitsForTheSearch)
{
    FakeNet net;
    Network(net);
    net.Blocked = true;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        net.Unblock();
    });
    TCRNetManager manager;
    // 2^29 s in milliseconds is a multiple of 2^32: kept in 32 bits it would be no wait at all.
    EXPECT_EQ(Search(manager, u"dbsrv", 0x2000'0000u), (std::vector<String>{u"DB1", u"DB2"}));
    release.join();
}

TEST(NetSearch, LateFindsReachTheCacheAndTheManagerWaitsForThem)
{
    FakeNet net;
    Network(net);
    net.Blocked = true;
    auto manager = std::make_unique<TCRNetManager>();
    EXPECT_TRUE(Search(*manager, u"dbsrv", 1).empty());
    EXPECT_EQ(manager->RunningSearches(), 1);

    net.Unblock();
    testwait::Deadline deadline(std::chrono::seconds(5));
    while (manager->RunningSearches() > 0 && !deadline.Passed())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->RunningSearches(), 0);
    EXPECT_EQ(Search(*manager, u"dbsrv"), (std::vector<String>{u"DB1", u"DB2"}));

    // A search still running when the manager goes: the destruction waits until it has ended.
    manager->ClearServerCache();
    {
        std::lock_guard lock(net.Lock);
        net.Blocked = true;
    }
    EXPECT_TRUE(Search(*manager, u"other", 1, 0).empty());
    const int returned = net.EnumsReturned;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        net.Unblock();
    });
    manager.reset();
    EXPECT_EQ(net.EnumsReturned, returned + 4);
    release.join();
}

} // namespace
