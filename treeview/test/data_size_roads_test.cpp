// NodeDataSize changed where nodes that are not made again could keep blocks of the old size: while
// the tree loads, from OnFreeNode on every road that frees nodes, and while the tree is destroyed.
// After each road every live node's data area of the size in force is its own.
#include "tree_fixture.h"
#include "core/testing/inchild.h"
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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

void Fill(TestTree& t)
{
    t.SetNodeDataSize(8);
    t.SetRootNodeCount(4);
    t.SetChildCount(t.GetFirstNoInit(), 3);
    for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
        *t.GetNodeData<uint64_t>(n) = 1;
}

// In a process of its own: a write past a node's block stops it (sanitizers, or a fault).
TEST_F(TreeTest, ADataSizeSetWhileTheTreeLoadsFitsTheBlocksOfItsNodes)
{
    testchild::ExpectExit(
        [] {
            TestTree t;
            Fill(t);
            t.SetLoading(true);
            try {
                t.SetNodeDataSize(Large);
            } catch (const EVirtualTreeError&) {
                // Refused: the nodes keep their size.
            }
            t.SetLoading(false);
            WriteEveryDataArea(t);
            std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
        },
        0);
}

// OnFreeNode sets the size once, on each public call that frees nodes.
TEST_F(TreeTest, ADataSizeSetFromAFreeHandlerOnEveryRoadThatFreesNodes)
{
    const std::map<std::string, std::function<void(TestTree&)>> roads = {
        {"SetChildCountShrinks", [](TestTree& t) { t.SetChildCount(t.GetFirstNoInit(), 1); }},
        {"SetRootNodeCountShrinks", [](TestTree& t) { t.SetRootNodeCount(2); }},
        {"DeleteSelectedNodes", [](TestTree& t) {
             t.SetSelected(t.GetFirstNoInit(), true);
             t.DeleteSelectedNodes();
         }},
        {"NodeDataSizeItself", [](TestTree& t) { t.SetNodeDataSize(16); }},
        {"MoveToWithinTheTree", [](TestTree& t) {
             PVirtualNode first = t.GetFirstNoInit();
             t.MoveTo(first->FirstChild, first->NextSibling, amAddChildLast, false);
             t.DeleteNode(first->NextSibling);
         }},
    };
    for (const auto& [name, road] : roads) {
        SCOPED_TRACE(name);
        TestTree t;
        Fill(t);
        bool once = false;
        t.OnFreeNode = [&](TBaseVirtualTree* tree, PVirtualNode) {
            if (!once) {
                once = true;
                tree->SetNodeDataSize(Large);
            }
        };
        try {
            road(t);
        } catch (const EVirtualTreeError&) {
        }
        DropHandlers(t);
        EXPECT_TRUE(once);
        WriteEveryDataArea(t);
    }
}

// The tree's own clear at its end raises OnFreeNode; the size set there makes nothing that outlives it.
TEST_F(TreeTest, ADataSizeSetFromAFreeHandlerWhileTheTreeIsDestroyed)
{
    bool once = false;
    auto t = std::make_unique<TestTree>();
    Fill(*t);
    t->OnFreeNode = [&](TBaseVirtualTree* tree, PVirtualNode) {
        if (!once) {
            once = true;
            tree->SetNodeDataSize(Large);
        }
    };
    t.reset();
    EXPECT_TRUE(once);
}

} // namespace
} // namespace treeview::test
