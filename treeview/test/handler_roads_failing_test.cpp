// Disabled until mended: run with --gtest_also_run_disabled_tests.
#include "handler_roads.h"
#include <map>

namespace treeview::test {
namespace {

[[maybe_unused]] const bool g_checked_too = (NodePool::KeepFreedBlocks(true), g_check_handler_scopes = true, true);

// Reinitialising the children: a handler of one child deletes it and both its neighbours. The
// children before it were reinitialised already and are not asked again.
TEST(HandlerRoadsOpen, DISABLED_ReinitChildrenAsksEachLiveChildOnce)
{
    RecordingWindowPort port;
    RoadTree t(&port);
    port.SetTree(&t);
    t.AfterConstruction();
    t.SetNodeDataSize(8);
    PVirtualNode a = Add(t, nullptr, 'a');
    Add(t, nullptr, 'b');
    Add(t, nullptr, 'c');
    Add(t, nullptr, 'd');
    t.ValidateNode(nullptr, true);
    std::map<char, int> inits;
    t.OnInitNode = [&](TBaseVirtualTree* tree, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        const char name = char(*tree->GetNodeData<char16_t>(node));
        ++inits[name];
        if (name == 'c') {
            PVirtualNode before = node->PrevSibling, after = node->NextSibling;
            tree->DeleteNode(before);
            tree->DeleteNode(after);
            tree->DeleteNode(node);
        }
    };
    t.ReinitChildren(nullptr, false);
    DropHandlers(t);
    EXPECT_EQ(inits['a'], 1);
    EXPECT_EQ(inits['c'], 1);
    EXPECT_EQ(t.RootNodeCount(), 1u);
    EXPECT_EQ(t.GetFirst(), a);
    ExpectConsistent(t);
}

} // namespace
} // namespace treeview::test
