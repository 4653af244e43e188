// Shared helpers of the tree tests: a tree that opens its protected steps, a consistency check that
// recomputes every count and height from scratch, and small builders.
#pragma once
#include "treeview/recording_port.h"
#include "treeview/virtual_tree.h"
#include "core/thread.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace treeview::test {

// Gives tests a tree whose protected steps can be called, a checker that rebuilds counts and
// heights from the node links, and helpers that label nodes with one character. A test adds
// labelled nodes, acts on the tree and then runs the checker, whose mismatches are non-fatal, so
// one run shows them all. The label is written straight into the node's data, so the tree needs
// room there for a char16_t before nodes are added. Handlers that capture a test's locals have to
// be cleared while those locals still live.
class TestTree : public TBaseVirtualTree {
public:
    using TBaseVirtualTree::TBaseVirtualTree;
    using TBaseVirtualTree::AddNodeToSelection;
    using TBaseVirtualTree::ChangeStates;
    using TBaseVirtualTree::DoGetImageText;
    using TBaseVirtualTree::NextCheckState;
    using TBaseVirtualTree::RemoveFromSelection;
    using TBaseVirtualTree::SelectRange;
    using TBaseVirtualTree::ToggleRange;
    using TBaseVirtualTree::ValidatePositionCache;
    using TBaseVirtualTree::RangeAnchor;
};

// Recomputes what the tree keeps incrementally and compares.
inline void ExpectConsistent(TBaseVirtualTree& tree)
{
    // Count and Height return a subtree's sum to their caller, while Visible adds to a shared
    // counter; each starts at the root.
    struct Walk {
        TBaseVirtualTree& tree;
        uint32_t visible = 0;
        uint32_t Count(PVirtualNode node)
        {
            // The total starts at 1 for the node itself: a leaf gives 1, a parent of two leaves 3.
            uint32_t total = 1, index = 0, children = 0;
            PVirtualNode prev = nullptr;
            for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
                EXPECT_EQ(child->Parent, node);
                EXPECT_EQ(child->Index, index++);
                EXPECT_EQ(child->PrevSibling, prev);
                prev = child;
                ++children;
                total += Count(child);
            }
            EXPECT_EQ(node->LastChild, prev);
            EXPECT_EQ(node->ChildCount, children);
            EXPECT_EQ(node->TotalCount, total);
            return total;
        }
        uint32_t Height(PVirtualNode node)
        {
            uint32_t sum = node->NodeHeight;
            for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
                // Computed before the visibility test, so the totals inside a collapsed or hidden
                // subtree are checked too. With nodes 20 high, a parent of two visible leaves
                // totals 60 expanded and 20 collapsed.
                uint32_t h = Height(child);
                if (HasState(node, vsExpanded) && tree.IsEffectivelyVisible(child))
                    sum += h;
            }
            EXPECT_EQ(node->TotalHeight, sum) << "node at level " << tree.GetNodeLevel(node);
            return sum;
        }
        void Visible(PVirtualNode node)
        {
            // A collapsed node ends the descent, and a hidden child drops its whole subtree. The
            // root itself is not counted.
            if (!HasState(node, vsExpanded))
                return;
            for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
                if (tree.IsEffectivelyVisible(child)) {
                    ++visible;
                    Visible(child);
                }
        }
    } walk{tree};
    walk.Count(tree.RootNode());
    walk.Height(tree.RootNode());
    walk.Visible(tree.RootNode());
    EXPECT_EQ(tree.VisibleCount(), walk.visible);
}

// Tree order as "a b c" of the names kept in a node's data (one char16_t per node).
inline std::string Names(TBaseVirtualTree& tree, const std::vector<PVirtualNode>& nodes)
{
    std::string out;
    for (PVirtualNode node : nodes) {
        if (!out.empty())
            out += ' ';
        out += char(*tree.GetNodeData<char16_t>(node));
    }
    return out;
}

inline PVirtualNode Add(TBaseVirtualTree& tree, PVirtualNode parent, char name)
{
    PVirtualNode node = tree.AddChild(parent);
    *tree.GetNodeData<char16_t>(node) = char16_t(name);
    return node;
}

// Handlers of a test capture its locals; they are dropped before the tree is destroyed.
inline void DropHandlers(TBaseVirtualTree& tree)
{
    // An empty std::function releases the captured references.
    tree.OnStateChange = nullptr;
    tree.OnChange = nullptr;
    tree.OnStructureChange = nullptr;
    tree.OnUpdating = nullptr;
    tree.OnFreeNode = nullptr;
    tree.OnResetNode = nullptr;
    tree.OnChecking = nullptr;
    tree.OnChecked = nullptr;
    tree.OnFocusChanging = nullptr;
    tree.OnFocusChanged = nullptr;
    tree.OnCompareNodes = nullptr;
    tree.OnInitNode = nullptr;
    tree.OnInitChildren = nullptr;
}

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { core::SetMainThread(); }
};

} // namespace treeview::test
