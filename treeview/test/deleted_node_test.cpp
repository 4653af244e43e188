// A node deleted while tree code runs keeps its block until that code is done, and is inert: every
// operation handed it does nothing and fires nothing, and no walk hands it out.
#include "treeview/test/tree_fixture.h"
#include "core/stream.h"
#include <functional>
#include <string>

namespace treeview::test {
namespace {

bool Gone(PVirtualNode node) { return node && (TBaseVirtualTree::IsDeleted(node) || NodePool::IsFreedBlock(node)); }

// An initialisation handler that removes the node it is asked about (a row that finds its record
// gone, say): the walk that asked must not hand the node out, in a scope of the tree or outside.
TEST_F(TreeTest, AWalkNeverHandsOutANodeItsInitialisationDeleted)
{
    struct Road {
        const char* name;
        bool fromTop; // the walk initialises the first node, else the second
        std::function<PVirtualNode(TestTree&, PVirtualNode first)> walk;
    };
    const Road roads[] = {
        {"GetFirst", true, [](TestTree& tree, PVirtualNode) { return tree.GetFirst(); }},
        {"GetNext", false, [](TestTree& tree, PVirtualNode first) { return tree.GetNext(first); }},
        {"GetFirstChild", true, [](TestTree& tree, PVirtualNode) { return tree.GetFirstChild(nullptr); }},
        {"GetNextSibling", false, [](TestTree& tree, PVirtualNode first) { return tree.GetNextSibling(first); }},
        {"GetFirstLevel", true, [](TestTree& tree, PVirtualNode) { return tree.GetFirstLevel(0); }},
        {"GetFirstVisible", true, [](TestTree& tree, PVirtualNode) { return tree.GetFirstVisible(); }},
    };
    for (const Road& road : roads)
        for (bool inScope : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (inScope ? ", from a handler" : ", from the program"));
            TestTree tree;
            tree.SetRootNodeCount(3);
            PVirtualNode first = tree.GetFirstNoInit();
            int freed = 0;
            tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
            tree.ValidateNode(first, false);
            PVirtualNode doomed = road.fromTop ? nullptr : first->NextSibling;
            tree.OnInitNode = [&](TBaseVirtualTree* t, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
                if (!doomed || node == doomed)
                    t->DeleteNode(node);
            };
            if (!doomed) {
                // Walks from the top: the first node is uninitialised again.
                tree.OnInitNode = nullptr;
                tree.ResetNode(first);
                tree.OnInitNode = [&](TBaseVirtualTree* t, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
                    if (node == first)
                        t->DeleteNode(node);
                };
            }
            PVirtualNode got = nullptr;
            if (inScope) {
                // A handler of the tree walks: the scope of SetFocusedNode is open.
                tree.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex) {
                    got = road.walk(tree, first);
                    EXPECT_FALSE(Gone(got));
                };
                tree.SetFocusedNode(tree.GetLastNoInit());
            } else {
                got = road.walk(tree, first);
            }
            EXPECT_FALSE(Gone(got));
            EXPECT_EQ(tree.RootNode()->ChildCount, 2u);
            EXPECT_EQ(freed, 1);
            ExpectConsistent(tree);
            DropHandlers(tree);
        }
}

// A handler deletes a node and then hands it to every public operation: nothing happens and nothing
// fires, and OnFreeNode is told once.
TEST_F(TreeTest, EveryOperationHandedADeletedNodeDoesNothing)
{
    TestTree tree;
    tree.SetRootNodeCount(3);
    PVirtualNode a = tree.GetFirst();
    PVirtualNode b = tree.GetNext(a);
    PVirtualNode c = tree.GetNext(b);
    tree.SetChildCount(b, 2);
    tree.SetCheckType(b, ctCheckBox);
    int freed = 0, fired = 0;
    bool probing = false;
    auto count = [&] {
        if (probing)
            ++fired;
    };
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
    tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { count(); };
    tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason) { count(); };
    tree.OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool&) { count(); };
    tree.OnChecking = [&](TBaseVirtualTree*, PVirtualNode, TCheckState&, bool&) { count(); };
    tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates&) { count(); };
    tree.OnInitChildren = [&](TBaseVirtualTree*, PVirtualNode, uint32_t&) { count(); };
    tree.OnResetNode = [&](TBaseVirtualTree*, PVirtualNode) { count(); };
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int& result) {
        count();
        result = 0;
    };
    tree.OnFocusChanged = [&](TBaseVirtualTree* t, PVirtualNode, TColumnIndex) {
        if (freed)
            return;
        t->DeleteNode(b);
        ASSERT_EQ(freed, 1); // its children were never initialised
        ASSERT_TRUE(TBaseVirtualTree::IsDeleted(b));
        probing = true;
        t->DeleteNode(b);
        t->DeleteChildren(b);
        EXPECT_EQ(t->AddChild(b), nullptr);
        EXPECT_EQ(t->InsertNode(b, amInsertAfter), nullptr);
        EXPECT_EQ(t->InsertNode(b, amAddChildLast), nullptr);
        t->SetChildCount(b, 4);
        t->SetHasChildren(b, false);
        t->ResetNode(b);
        t->ValidateNode(b, true);
        t->SetExpanded(b, true);
        t->ToggleNode(b);
        t->FullExpand(b);
        t->FullCollapse(b);
        t->SetSelected(b, true);
        t->SetFocusedNode(b);
        t->SetCheckState(b, csCheckedNormal);
        t->SetIsHidden(b, true);
        t->SetNodeHeight(b, 40);
        t->Sort(b, 0, sdDescending);
        t->MoveTo(b, a, amInsertBefore, false);
        t->MoveTo(c, b, amAddChildLast, false);
        EXPECT_EQ(t->CopyTo(b, a, amInsertBefore, false), nullptr);
        EXPECT_EQ(t->CopyTo(c, b, amAddChildLast, false), nullptr);
        // Its totals hold the link of the blocks waiting for release, not a count to reserve by.
        core::MemoryStream saved;
        t->SaveToStream(saved, b);
        EXPECT_EQ(saved.Size(), 0);
        probing = false;
        EXPECT_EQ(fired, 0);
        EXPECT_EQ(freed, 1);
        EXPECT_NE(t->FocusedNode(), b);
        EXPECT_EQ(t->SelectedCount(), 0);
    };
    tree.SetFocusedNode(c);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(tree.RootNode()->ChildCount, 2u);
    EXPECT_EQ(tree.GetNextSibling(a), c);
    ExpectConsistent(tree);
    DropHandlers(tree);
}

} // namespace
} // namespace treeview::test
