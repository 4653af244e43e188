// NodeDataSize changed where nodes that are not made again could keep blocks of the old size: while
// the tree loads, from OnFreeNode on every road that frees nodes, and while the tree is destroyed.
// Each road leaves what it must: the size refused and the nodes kept where the tree cannot make
// them again, the size taken and the nodes made anew where it can; every live node's data area of
// the size in force is its own.
#include "tree_fixture.h"
#include "core/testing/inchild.h"
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace treeview::test {
namespace {

constexpr int32_t Large = 200;

// Fills every live node's data area at the tree's size and checks the tree is still whole.
void WriteEveryDataArea(TBaseVirtualTree& t)
{
    const int32_t size = t.NodeDataSize();
    for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
        std::memset(t.GetNodeData<uint8_t>(n), 0xA5, size_t(size));
    ExpectConsistent(t);
}

// Every node's data carries Mark: the nodes made again at a new size hold none.
constexpr uint64_t Mark = 1;

void Fill(TestTree& t)
{
    t.SetNodeDataSize(8);
    t.SetRootNodeCount(4);
    t.SetChildCount(t.GetFirstNoInit(), 3);
    for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
        *t.GetNodeData<uint64_t>(n) = Mark;
}

// What SetNodeDataSize did when a handler called it.
enum class SizeSet { NotAsked, Changed, Refused };

SizeSet SetSize(TBaseVirtualTree& t, int32_t size)
{
    try {
        t.SetNodeDataSize(size);
        return SizeSet::Changed;
    } catch (const EVirtualTreeError&) {
        return SizeSet::Refused;
    }
}

// The nodes all hold the mark (kept) or none holds it (made again); either way each data area of
// the size in force is its own.
void ExpectNodes(TBaseVirtualTree& t, bool kept)
{
    bool any = false;
    for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n)) {
        any = true;
        EXPECT_EQ(*t.GetNodeData<uint64_t>(n), kept ? Mark : 0u) << "node " << n->Index << " at level "
                                                                  << t.GetNodeLevel(n);
    }
    EXPECT_TRUE(any) << "the tree holds no nodes";
    WriteEveryDataArea(t);
}

// In a process of its own: a write past a node's block stops it (sanitizers, or a fault).
TEST_F(TreeTest, ADataSizeSetWhileTheTreeLoadsIsRefusedAndTheNodesKeepTheirs)
{
    testchild::ExpectExit(
        [] {
            TestTree t;
            Fill(t);
            t.SetLoading(true);
            EXPECT_EQ(SetSize(t, Large), SizeSet::Refused);
            t.SetLoading(false);
            EXPECT_EQ(t.NodeDataSize(), 8);
            ExpectNodes(t, true);
            std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
        },
        0);
}

// OnFreeNode sets the size once, on each public call that frees nodes. Where the tree can make its
// nodes again the size changes and every node is new; while it loads the size is refused and the
// nodes left keep theirs. The call itself raises nothing.
TEST_F(TreeTest, ADataSizeSetFromAFreeHandlerOnEveryRoadThatFreesNodes)
{
    struct Road {
        const char* name;
        std::function<void(TestTree&)> call;
        bool loading;
        SizeSet expected;
    };
    const Road roads[] = {
        {"SetChildCountShrinks", [](TestTree& t) { t.SetChildCount(t.GetFirstNoInit(), 1); }, false, SizeSet::Changed},
        {"SetRootNodeCountShrinks", [](TestTree& t) { t.SetRootNodeCount(2); }, false, SizeSet::Changed},
        {"DeleteSelectedNodes",
         [](TestTree& t) {
             t.SetSelected(t.GetFirstNoInit(), true);
             t.DeleteSelectedNodes();
         },
         false, SizeSet::Changed},
        {"NodeDataSizeItself", [](TestTree& t) { t.SetNodeDataSize(16); }, false, SizeSet::Changed},
        {"MoveToWithinTheTree",
         [](TestTree& t) {
             PVirtualNode first = t.GetFirstNoInit();
             t.MoveTo(first->FirstChild, first->NextSibling, amAddChildLast, false);
             t.DeleteNode(first->NextSibling);
         },
         false, SizeSet::Changed},
        {"DeleteNodeWhileLoading", [](TestTree& t) { t.DeleteNode(t.GetFirstNoInit()); }, true, SizeSet::Refused},
        {"DeleteChildrenWhileLoading", [](TestTree& t) { t.DeleteChildren(t.GetFirstNoInit()); }, true,
         SizeSet::Refused},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TestTree t;
        Fill(t);
        SizeSet outcome = SizeSet::NotAsked;
        t.OnFreeNode = [&](TBaseVirtualTree* tree, PVirtualNode) {
            if (outcome == SizeSet::NotAsked)
                outcome = SetSize(*tree, Large);
        };
        t.SetLoading(road.loading);
        EXPECT_NO_THROW(road.call(t));
        t.SetLoading(false);
        DropHandlers(t);
        EXPECT_EQ(outcome, road.expected);
        EXPECT_EQ(t.NodeDataSize(), road.expected == SizeSet::Changed ? Large : 8);
        ExpectNodes(t, road.expected == SizeSet::Refused);
    }
}

// The tree's own clear at its end raises OnFreeNode; the size set there is taken (nothing of it
// outlives the tree).
TEST_F(TreeTest, ADataSizeSetFromAFreeHandlerWhileTheTreeIsDestroyed)
{
    SizeSet outcome = SizeSet::NotAsked;
    auto t = std::make_unique<TestTree>();
    Fill(*t);
    t->OnFreeNode = [&](TBaseVirtualTree* tree, PVirtualNode) {
        if (outcome == SizeSet::NotAsked)
            outcome = SetSize(*tree, Large);
    };
    t.reset();
    EXPECT_EQ(outcome, SizeSet::Changed);
}

} // namespace
} // namespace treeview::test
