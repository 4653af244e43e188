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

// A save handler that moves the node it saves within its level (a handler that keeps its rows in
// order of use): every node is written once, and the stream reads back to as many nodes as the tree
// holds.
TEST(HandlerRoadsOpen, DISABLED_ASaveHandlerThatMovesItsNodeWritesEachNodeOnce)
{
    struct Case {
        const char* name;
        TVTNodeAttachMode mode;
        char target;
        const char* tree;
    };
    const Case cases[] = {
        {"to the front", amInsertBefore, 'a', "b a c d"},
        {"to the end", amInsertAfter, 'd', "a c d b"},
        {"below a later sibling", amAddChildLast, 'c', "a c(b) d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree source;
        source.SetNodeDataSize(8);
        for (char n : {'a', 'b', 'c', 'd'})
            Add(source, nullptr, n);
        source.ValidateNode(nullptr, true);
        bool moved = false;
        source.OnSaveNode = [&](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) {
            const char16_t name = *t->GetNodeData<char16_t>(node);
            s.WriteUInt16(name);
            if (name == u'b' && !moved) {
                moved = true;
                t->MoveTo(node, Named(*t, c.target), c.mode, false);
            }
        };
        core::MemoryStream stream;
        source.SaveToStream(stream);
        EXPECT_EQ(ShapeOf(source, source.RootNode()), c.tree);
        source.OnSaveNode = nullptr;
        stream.SetPosition(0);
        TestTree other;
        other.SetNodeDataSize(8);
        NamesTravelIn(other);
        other.LoadFromStream(stream);
        EXPECT_EQ(other.TotalCount() - 1, source.TotalCount() - 1) << ShapeOf(other, other.RootNode());
        other.OnLoadNode = nullptr;
        other.OnSaveNode = nullptr;
    }
}

} // namespace
} // namespace treeview::test
