// Position cache and the shared validation thread.
#include "tree_fixture.h"
#include "treeview/worker.h"
#include "core/tick.h"
#include "core/testing/waits.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace treeview::test {
namespace {

// The validation thread deletes nothing, but the tests around it do, while it runs.
TEST(ValidationProgram, RunsWithFreedNodesMarkedAndHandlersChecked)
{
    EXPECT_TRUE(NodePool::KeepsFreedBlocks());
    EXPECT_TRUE(g_check_handler_scopes.load());
}

class ValidationTest : public TreeTest {
public:
    RecordingWindowPort port;
    // On the heap, as trees live: deleting it takes it back from the validation thread first.
    std::unique_ptr<TestTree> owned = std::make_unique<TestTree>(&port);
    TestTree& tree = *owned;
    void SetUp() override
    {
        TreeTest::SetUp();
        port.SetTree(&tree);
        tree.SetNodeDataSize(8);
        tree.SetDefaultNodeHeight(20);
    }
    void TearDown() override { DropHandlers(tree); }
    // Lets the worker's change-state messages through until the cache is in use (bounded, the
    // bound stretched with the machine's load).
    bool WaitForCache()
    {
        return testwait::Eventually([&] {
            core::CheckSynchronize(1);
            return (tree.TreeStates() & tsUseCache) && !worker::IsCurrentTree(&tree) && worker::QueueLength() == 0;
        });
    }
};

TEST_F(ValidationTest, CacheEntriesEveryTwoThousandVisibleNodes)
{
    // The test builds the cache itself: an update bracket keeps the worker out of the tree (Clear
    // takes the tree back from it if set-up had queued it).
    port.SetHandleAllocated(false);
    tree.BeginUpdate();
    struct Case {
        uint32_t nodes;
        std::vector<std::pair<uint32_t, uint32_t>> entries;   // (absolute index, top)
    };
    const std::vector<Case> cases = {
        {2000, {}},
        {2001, {{0, 0}, {2000, 40000}}},
        {4000, {{0, 0}, {2000, 40000}}},
        {4001, {{0, 0}, {2000, 40000}, {4000, 80000}}},
    };
    for (const Case& test : cases) {
        tree.Clear();
        tree.SetRootNodeCount(test.nodes);
        tree.ChangeStates(0, tsStopValidation);
        EXPECT_EQ(tree.ValidatePositionCache(), !test.entries.empty());
        const TCache& cache = tree.PositionCache();
        ASSERT_EQ(cache.size(), test.entries.size()) << test.nodes;
        for (size_t i = 0; i < cache.size(); ++i) {
            EXPECT_EQ(tree.AbsoluteIndex(cache[i].Node), test.entries[i].first);
            EXPECT_EQ(cache[i].AbsoluteTop, test.entries[i].second);
        }
    }
    tree.EndUpdate();
}

TEST_F(ValidationTest, InterruptionServesAWorkerWaitingOnAWindowThatWentAway)
{
    // The worker enters the tree while the window exists and waits for its state message to be
    // dispatched; the window goes before the next change. The change must still get the worker out.
    tree.BeginUpdate();
    tree.SetRootNodeCount(2500);
    tree.EndUpdate();
    auto deadline = std::chrono::steady_clock::now() + testwait::Scaled(std::chrono::seconds(5));
    while (port.StateMessages() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(port.StateMessages(), 0);
    port.SetHandleAllocated(false);
    // Should the tree stop serving the worker, the watchdog brings the window back after a while
    // (the wait then ends) and the test fails instead of hanging.
    std::atomic<bool> done = false, rescued = false;
    std::thread watchdog([&] {
        auto limit = std::chrono::steady_clock::now() + testwait::Scaled(std::chrono::seconds(5));
        while (!done.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done.load()) {
            rescued = true;
            port.SetHandleAllocated(true);
        }
    });
    tree.AddChild(nullptr);
    done = true;
    watchdog.join();
    EXPECT_FALSE(rescued.load());
    ExpectConsistent(tree);
}

TEST_F(ValidationTest, WorkerBuildsTheCacheAndStructureChangesInterruptIt)
{
    tree.BeginUpdate();
    tree.SetRootNodeCount(5000);
    tree.EndUpdate();
    ASSERT_TRUE(WaitForCache());
    EXPECT_EQ(tree.PositionCache().size(), 3u);
    uint32_t top = 0;
    PVirtualNode node = tree.GetNodeAtY(60017, &top);
    EXPECT_EQ(tree.AbsoluteIndex(node), 3000u);
    EXPECT_EQ(top, 60000u);

    // Changes while the worker runs: each interrupts it, and the tree ends consistent and cached.
    for (int round = 0; round < 20; ++round) {
        tree.AddChild(nullptr);
        tree.DeleteNode(tree.GetFirstNoInit());
        tree.SetExpanded(tree.AddChild(tree.GetFirstNoInit()), true);
        tree.SortTree(NoColumn, sdAscending);
        EXPECT_FALSE(tree.TreeStates() & tsUseCache);
        core::CheckSynchronize(0);
    }
    ExpectConsistent(tree);
    ASSERT_TRUE(WaitForCache());
    EXPECT_FALSE(tree.TreeStates() & tsValidationNeeded);
    EXPECT_EQ(tree.PositionCache().front().Node, tree.GetFirstVisibleNoInit());
    node = tree.GetNodeAtY(20 * 4000 + 5);
    uint32_t index = 0;
    for (PVirtualNode run = tree.GetFirstVisibleNoInit(); run != node; run = tree.GetNextVisibleNoInit(run))
        ++index;
    EXPECT_EQ(index, 4000u);
}

// With variable row heights the worker builds the cache from the heights the rows have and leaves
// every handler and every release scope to the window's thread, which meanwhile measures rows and
// deletes some inside scopes of its own, as its messages do.
TEST_F(ValidationTest, VariableHeightsAreValidatedWhileTheWindowsThreadDeletesRows)
{
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toVariableNodeHeight);
    std::atomic<int> handlersOnWorker = 0;
    tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates&) {
        if (worker::OnWorkerThread())
            ++handlersOnWorker;
    };
    tree.OnMeasureItem = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, int& height) {
        if (worker::OnWorkerThread())
            ++handlersOnWorker;
        height = 20 + int(node->Index % 3);
    };
    tree.BeginUpdate();
    tree.SetRootNodeCount(12000);
    tree.EndUpdate();
    const size_t blocks = tree.Pool().LiveCount();
    size_t deleted = 0;
    PVirtualNode measured = tree.GetFirstNoInit();
    for (int round = 0; round < 30; ++round) {
        // What painting does: a few rows measured here, each changed height a new validation.
        for (int i = 0; i < 50 && measured; ++i, measured = tree.GetNextNoInit(measured))
            tree.NodeHeight(measured);
        for (int i = 0; i < 100000 && !worker::IsCurrentTree(&tree); ++i)
            core::CheckSynchronize(1);
        for (int k = 0; k < 2000 && worker::IsCurrentTree(&tree); ++k) {
            TBaseVirtualTree::ReleaseScope scope(tree);
            if (k == 3) {
                PVirtualNode last = tree.GetLastNoInit();
                tree.DeleteNode(last);
                EXPECT_TRUE(TBaseVirtualTree::IsDeleted(last)) << "kept while the scope is open";
                ++deleted;
            }
            core::CheckSynchronize(0);
        }
        EXPECT_FALSE(tree.InReleaseScope()) << round;
    }
    ASSERT_TRUE(WaitForCache());
    EXPECT_EQ(handlersOnWorker.load(), 0);
    EXPECT_FALSE(tree.InReleaseScope());
    EXPECT_GT(deleted, 0u);
    EXPECT_EQ(tree.Pool().LiveCount(), blocks - deleted) << "every deleted row given back";
    ExpectConsistent(tree);
    const TCache& cache = tree.PositionCache();
    size_t entry = 0;
    uint32_t top = 0, index = 0;
    for (PVirtualNode node = tree.GetFirstVisibleNoInit(); node; node = tree.GetNextVisibleNoInit(node), ++index) {
        if (index % CacheThreshold == 0) {
            ASSERT_LT(entry, cache.size());
            EXPECT_EQ(cache[entry].Node, node);
            EXPECT_EQ(cache[entry].AbsoluteTop, top);
            ++entry;
        }
        top += node->NodeHeight;
    }
}

// While the worker validates a tree with variable heights, the window's thread measures rows,
// toggles parents, asks positions (which read the cache), sets heights and deletes rows inside
// scopes: no race, and the cache the worker finally builds agrees with the heights the rows have.
TEST_F(ValidationTest, TheWindowsThreadMeasuresTogglesAndAsksPositionsWhileTheWorkerValidates)
{
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toVariableNodeHeight);
    tree.OnInitNode = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates& s) {
        if (node->Index % 50 == 0)
            s |= ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& count) { count = 3; };
    tree.OnMeasureItem = [](TBaseVirtualTree*, TCanvas*, PVirtualNode node, int& height) {
        height = 18 + int(node->Index % 7);
    };
    tree.BeginUpdate();
    tree.SetRootNodeCount(9000);
    tree.EndUpdate();
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    PVirtualNode cursor = nullptr;
    int rounds = 0;
    // Thirty rounds, and more while fewer than six of them met the worker running: a busy machine
    // may keep the window's thread asleep through a whole validation.
    testwait::Deadline enough(std::chrono::seconds(30));
    for (int round = 0; round < 30 || (rounds <= 5 && !enough.Passed()); ++round) {
        // A height changed or a row deleted asks for a new validation; a round ends when it started.
        // A validation that ended before the last round's changes were made left none asked for: the
        // first row's height asks for one, so that every round has a worker to race.
        if (!worker::IsCurrentTree(&tree)) {
            TBaseVirtualTree::ReleaseScope scope(tree);
            PVirtualNode first = tree.GetFirstNoInit();
            tree.SetNodeHeight(first, first->NodeHeight == 20 ? 21 : 20);
        }
        testwait::Deadline started(std::chrono::seconds(2));
        while (!worker::IsCurrentTree(&tree) && !started.Passed())
            core::CheckSynchronize(1);
        rounds += worker::IsCurrentTree(&tree) ? 1 : 0;
        for (int k = 0; k < 400 && worker::IsCurrentTree(&tree); ++k) {
            TBaseVirtualTree::ReleaseScope scope(tree);
            // A cursor among the root rows, a few steps on each time; it never rests on a deleted
            // row, whose block is given back when its scope closes.
            if (!cursor)
                cursor = tree.GetFirstNoInit();
            for (uint32_t skip = next(60); cursor && skip > 0; --skip)
                cursor = cursor->NextSibling;
            if (!cursor)
                continue;
            PVirtualNode row = cursor;
            switch (k % 6) {
            case 0: (void)tree.NodeHeight(row); break;
            case 1: (void)tree.GetNodeAtY(next(std::max<uint32_t>(1, tree.RootNode()->TotalHeight))); break;
            case 2: (void)tree.GetNodeTop(row); break;
            case 3: tree.ToggleNode(row); break;
            case 4: tree.SetNodeHeight(row, 15 + next(20)); break;
            case 5:
                if (k % 60 == 5) {
                    cursor = row->NextSibling;
                    tree.DeleteNode(row);
                }
                break;
            }
            core::CheckSynchronize(0);
        }
    }
    EXPECT_GT(rounds, 5);
    ASSERT_TRUE(WaitForCache());
    EXPECT_FALSE(tree.InReleaseScope());
    ExpectConsistent(tree);
    const TCache& cache = tree.PositionCache();
    size_t entry = 0;
    uint32_t top = 0, index = 0;
    for (PVirtualNode node = tree.GetFirstVisibleNoInit(); node; node = tree.GetNextVisibleNoInit(node), ++index) {
        if (index % CacheThreshold == 0) {
            ASSERT_LT(entry, cache.size());
            EXPECT_EQ(cache[entry].Node, node);
            EXPECT_EQ(cache[entry].AbsoluteTop, top);
            ++entry;
        }
        top += node->NodeHeight;
    }
}

TEST_F(ValidationTest, ValidationFailureOfOneTreeDoesNotStopTheWorker)
{
    struct FailingTree : TestTree {
        using TestTree::TestTree;
        bool ValidatePositionCache() override { throw std::runtime_error("broken"); }
    };
    RecordingWindowPort failingPort;
    FailingTree failing(&failingPort);
    failingPort.SetTree(&failing);
    failing.SetRootNodeCount(10);   // requests a validation that throws in the worker
    testwait::Deadline deadline(std::chrono::milliseconds(200));
    while ((worker::IsCurrentTree(&failing) || worker::QueueLength() > 0) && !deadline.Passed())
        core::CheckSynchronize(1);
    EXPECT_FALSE(failing.TreeStates() & tsUseCache);
    tree.BeginUpdate();
    tree.SetRootNodeCount(2500);
    tree.EndUpdate();
    EXPECT_TRUE(WaitForCache());
}

TEST_F(ValidationTest, WorkerLivesAsLongAsAnyTree)
{
    size_t before = worker::ReferenceCount();
    ASSERT_TRUE(worker::Exists());
    {
        auto one = std::make_unique<TestTree>();
        auto two = std::make_unique<TestTree>();
        EXPECT_EQ(worker::ReferenceCount(), before + 2);
        one.reset();
        EXPECT_TRUE(worker::Exists());
    }
    EXPECT_EQ(worker::ReferenceCount(), before);
    worker::AddTree(&tree);
    worker::AddTree(&tree);
    EXPECT_LE(worker::QueueLength(), 1u);
}

} // namespace
} // namespace treeview::test
