// The tests of the tree keep freed node blocks out of reuse, filled with a marker that the tree's
// entry points stop at: a use of a freed node shows where it happens instead of reading whatever
// node took the block over.
#include "core/testing/inchild.h"
#include "treeview/test/tree_fixture.h"
#include <set>

namespace treeview::test {
namespace {

// Every test of this program runs with freed blocks kept and handlers checked for their scope.
[[maybe_unused]] const bool g_freed_blocks_kept = (NodePool::KeepFreedBlocks(true), g_check_handler_scopes = true, true);

TEST_F(TreeTest, AFreedNodeStaysMarkedAndItsBlockIsNotHandedOutAgain)
{
    TestTree tree;
    tree.SetNodeDataSize(8);
    std::vector<PVirtualNode> freed;
    PVirtualNode keep = tree.AddChild(nullptr);
    for (int round = 0; round < 3; ++round) {
        PVirtualNode parent = tree.AddChild(nullptr);
        tree.AddChild(parent);
        freed.push_back(parent);
        freed.push_back(parent->FirstChild);
        tree.DeleteNode(parent);
    }
    std::set<PVirtualNode> made;
    for (int i = 0; i < 200; ++i)
        made.insert(tree.AddChild(nullptr));
    for (PVirtualNode node : freed) {
        EXPECT_TRUE(NodePool::IsFreedBlock(node));
        EXPECT_EQ(made.count(node), 0u);
    }
    EXPECT_FALSE(NodePool::IsFreedBlock(keep));
    EXPECT_FALSE(NodePool::IsFreedBlock(*made.begin()));
    // Clearing lets the pool go of its chunks; their nodes still read as freed.
    tree.Clear();
    EXPECT_TRUE(NodePool::IsFreedBlock(keep));
    EXPECT_TRUE(NodePool::IsFreedBlock(freed.front()));
    ExpectConsistent(tree);
}

#ifdef _WIN32
// (Read here only: the host build poisons freed blocks, and reading one is reported there.)
TEST_F(TreeTest, AFreedNodeDoesNotReadAsDeleted)
{
    TestTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    tree.AddChild(nullptr);
    tree.DeleteNode(node);
    ASSERT_TRUE(NodePool::IsFreedBlock(node));
    EXPECT_FALSE(IsDeletedOrGoing(node));
}
#endif

TEST_F(TreeTest, AnEntryPointStopsAtAFreedNode)
{
    TestTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    tree.AddChild(nullptr);
    tree.DeleteNode(node);
    testchild::ExpectDeath([&] { tree.DeleteNode(node); }, "a freed node was passed to DeleteNode");
    testchild::ExpectDeath([&] { tree.SetCheckState(node, csCheckedNormal); }, "a freed node was passed to SetCheckState");
    testchild::ExpectDeath([&] { tree.InvalidateNode(node); }, "a freed node was passed to InvalidateNode");
}

// A handler raised where no release scope of its tree is open stops the program with the name of
// the dispatcher; inside one it runs.
TEST_F(TreeTest, AHandlerRaisedOutsideAReleaseScopeStopsTheProgram)
{
    struct Raising : TestTree {
        using TestTree::DoChange;
        using TestTree::DoExpanding;
    } tree;
    PVirtualNode node = tree.AddChild(nullptr);
    int told = 0;
    tree.OnChange = [&told](TBaseVirtualTree*, PVirtualNode) { ++told; };
    tree.OnExpanding = [&told](TBaseVirtualTree*, PVirtualNode, bool&) { ++told; };
    testchild::ExpectDeath([&] { tree.DoChange(node); }, "DoChange raised a handler outside a release scope");
    testchild::ExpectDeath([&] { (void)tree.DoExpanding(node); }, "DoExpanding raised a handler outside a release scope");
    {
        TBaseVirtualTree::ReleaseScope scope(tree);
        tree.DoChange(node);
        (void)tree.DoExpanding(node);
    }
    EXPECT_EQ(told, 2);
}

} // namespace
} // namespace treeview::test
