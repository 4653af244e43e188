// Node model and structure operations of the virtual tree.
#include "tree_fixture.h"
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>

namespace treeview::test {
namespace {

// Exercises the node structure of the virtual tree: adding, moving, copying, resetting, deleting
// and sorting nodes, with the counts, heights and events that go with it. A fresh fixture serves
// each test, and Build gives it a small tree of six nodes whose one-letter names lie as char16_t
// in the node data. A test then makes its change and reads links and counts directly, often
// followed by ExpectConsistent on the whole tree. Reading can itself change a tree, because
// lookups such as GetFirst initialise nodes, so the NoInit variants and raw links are used where
// that matters.
class ModelTest : public TreeTest {
public:
    // Runs after the locals of the test body are gone but before the tree is destroyed. Many
    // handlers capture such locals by reference, so they have to be off before the tree's
    // destructor frees the remaining nodes.
    void TearDown() override { DropHandlers(tree); }
    TestTree tree;
    void SetUp() override
    {
        TreeTest::SetUp();
        tree.SetNodeDataSize(8);
    }
    // a (a1 a2 (a21)) b c
    PVirtualNode a, a1, a2, a21, b, c;
    // Appends to whatever the tree holds and overwrites the six pointers, so a test that calls it
    // twice must empty the tree in between. The order of the calls fixes the sibling order the
    // tests rely on: a1 before a2, and a, b, c at the top.
    void Build()
    {
        a = Add(tree, nullptr, 'a');
        a1 = Add(tree, a, '1');
        a2 = Add(tree, a, '2');
        a21 = Add(tree, a2, '3');
        b = Add(tree, nullptr, 'b');
        c = Add(tree, nullptr, 'c');
    }
};

TEST_F(ModelTest, AddChildOnAnEmptyTreeMakesTheFirstRootChild)
{
    PVirtualNode node = tree.AddChild(nullptr);
    EXPECT_EQ(node->Index, 0u);
    EXPECT_EQ(tree.RootNodeCount(), 1u);
    EXPECT_EQ(tree.TotalCount(), 1u);
    EXPECT_EQ(tree.VisibleCount(), 1u);
    EXPECT_EQ(node->NodeHeight, 18);
    EXPECT_EQ(node->Align, 50);
    // The root node is the tree's own and carries no application data, so asking for it gives
    // null.
    EXPECT_EQ(tree.GetNodeData(tree.RootNode()), nullptr);
    EXPECT_EQ(TBaseVirtualTree::TreeFromNode(node), &tree);
    // Bounds what a node costs beyond the application's data: the record and the rounding of the
    // block together may take at most 96 bytes.
    EXPECT_LE(tree.NodeBlockSize() - size_t(tree.NodeDataSize()), 96u);
}

TEST_F(ModelTest, CountsAndHeightsStayRightAfterEveryKindOfChange)
{
    // The change takes the fixture as an argument because the list is made once, before any node
    // exists. Each lambda thus reads the pointers that the latest Build stored.
    struct Case {
        const char* name;
        std::function<void(ModelTest&)> change;
    };
    const std::vector<Case> cases = {
        {"expand", [](ModelTest& t) { t.tree.SetExpanded(t.a, true); }},
        {"expand deep", [](ModelTest& t) { t.tree.FullExpand(); }},
        {"collapse", [](ModelTest& t) { t.tree.FullExpand(); t.tree.SetExpanded(t.a, false); }},
        {"insert before", [](ModelTest& t) { t.tree.FullExpand(); t.tree.InsertNode(t.a2, amInsertBefore); }},
        {"insert after", [](ModelTest& t) { t.tree.FullExpand(); t.tree.InsertNode(t.a2, amInsertAfter); }},
        {"add child first", [](ModelTest& t) { t.tree.FullExpand(); t.tree.InsertNode(t.a2, amAddChildFirst); }},
        {"child count grows", [](ModelTest& t) { t.tree.FullExpand(); t.tree.SetChildCount(t.a, 5); }},
        {"child count shrinks", [](ModelTest& t) { t.tree.FullExpand(); t.tree.SetChildCount(t.a, 1); }},
        {"child count zero", [](ModelTest& t) { t.tree.FullExpand(); t.tree.SetChildCount(t.a, 0); }},
        {"delete expanded branch", [](ModelTest& t) { t.tree.FullExpand(); t.tree.DeleteNode(t.a2); }},
        {"delete children", [](ModelTest& t) { t.tree.FullExpand(); t.tree.DeleteChildren(t.a); }},
        {"move into other branch", [](ModelTest& t) { t.tree.FullExpand(); t.tree.MoveTo(t.a2, t.c, amAddChildLast, false); }},
        {"move children only", [](ModelTest& t) { t.tree.FullExpand(); t.tree.MoveTo(t.a, t.a, amInsertAfter, true); }},
        {"copy", [](ModelTest& t) { t.tree.FullExpand(); t.tree.CopyTo(t.a, t.b, amAddChildLast, false); }},
        {"hide expanded branch", [](ModelTest& t) { t.tree.FullExpand(); t.tree.SetIsHidden(t.a2, true); }},
        {"invisible node", [](ModelTest& t) { t.tree.FullExpand(); t.tree.SetIsVisible(t.a1, false); }},
        {"show hidden nodes", [](ModelTest& t) {
             t.tree.FullExpand();
             t.tree.SetIsHidden(t.a2, true);
             // The option is set after the node was hidden, so the option change itself has to
             // bring the branch's rows back into the counts.
             t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() | toShowHiddenNodes);
         }},
        {"hide again", [](ModelTest& t) {
             t.tree.FullExpand();
             t.tree.SetIsHidden(t.a2, true);
             auto& o = t.tree.TreeOptions();
             o.SetPaintOptions(o.PaintOptions() | toShowHiddenNodes);
             // Turning the option off again must take out exactly the rows that turning it on
             // added, although the node's own hidden state never changes between the two.
             o.SetPaintOptions(o.PaintOptions() & ~toShowHiddenNodes);
         }},
        {"node height", [](ModelTest& t) { t.tree.FullExpand(); t.tree.SetNodeHeight(t.a21, 40); }},
        {"default height", [](ModelTest& t) { t.tree.SetDefaultNodeHeight(30); t.tree.AddChild(t.b); t.tree.FullExpand(); }},
        {"clear", [](ModelTest& t) { t.tree.Clear(); }},
        {"sort", [](ModelTest& t) { t.tree.FullExpand(); t.tree.SortTree(0, sdDescending); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Renews the nodes between cases, but nothing here puts options or the default height
        // back: toShowHiddenNodes stays on from its own case until "hide again" removes it, and a
        // default height of 30 is still set for "clear" and "sort". Keep this in mind when
        // reordering the cases.
        tree.Clear();
        Build();
        test.change(*this);
        ExpectConsistent(tree);
    }
}

TEST_F(ModelTest, ShowingHiddenNodesCountsTheRowsBelowThem)
{
    Build();
    tree.FullExpand();
    tree.SetIsHidden(a2, true);
    EXPECT_EQ(tree.VisibleCount(), 4u);   // a a1 b c
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowHiddenNodes);
    // The hidden a2 counts again, and so does a21 below it, since FullExpand left a2 expanded: 4 +
    // 2 = 6.
    EXPECT_EQ(tree.VisibleCount(), 6u);
    // The root's total includes a height of its own: six rows and the root make 7 * 18 = 126.
    EXPECT_EQ(tree.RootNode()->TotalHeight, 18u * 7);
}

TEST_F(ModelTest, ChildCountAppendsAndDeletesAtTheEnd)
{
    Build();
    tree.SetChildCount(a, 5);
    // The two children of a had the indexes 0 and 1, so the three new ones behind them get 2, 3
    // and 4.
    EXPECT_EQ(a->LastChild->Index, 4u);
    EXPECT_EQ(a->LastChild->PrevSibling->Index, 3u);
    tree.SetChildCount(a, 2);
    EXPECT_EQ(a->ChildCount, 2u);
    // Shrinking from five to two removes the indexes 4, 3 and 2, so the original a2 is the last
    // child again and its pointer is still valid.
    EXPECT_EQ(a->LastChild, a2);
    tree.SetChildCount(a, 0);
    EXPECT_EQ(a->ChildCount, 0u);
    // An explicit zero keeps the "may have children" mark of a node whose children came lazily.
    tree.SetHasChildren(b, true);
    tree.SetChildCount(b, 3);
    tree.SetChildCount(b, 0);
    EXPECT_TRUE(tree.HasChildren(b));
}

TEST_F(ModelTest, InitialUserDataIsRefusedBeforeAnyNodeIsMade)
{
    // Initial user data is a pointer kept in the node's data area, and two bytes cannot hold one.
    tree.SetNodeDataSize(2);
    int value = 0;
    try {
        tree.AddChild(nullptr, &value);
        FAIL() << "no exception";
    } catch (const EVirtualTreeError& error) {
        EXPECT_EQ(error.HelpContext(), 2008);
        EXPECT_EQ(error.Message(), u"Cannot set initial user data because there is not enough user data space allocated.");
    }
    // The exception alone would not show when the check ran; the count proves that no half-made
    // node stays behind.
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    EXPECT_THROW(tree.InsertNode(nullptr, amAddChildLast, &value), EVirtualTreeError);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    tree.SetNodeDataSize(16);
    PVirtualNode node = tree.AddChild(nullptr, &value);
    EXPECT_TRUE(HasState(node, vsInitialUserData));
    EXPECT_EQ(*tree.GetNodeData<int*>(node), &value);
}

TEST_F(ModelTest, NodeDataNeedsASize)
{
    // A tree of its own, because SetUp gave the fixture's tree a data size and the assertion would
    // not come there.
    TestTree other;
    PVirtualNode node = other.AddChild(nullptr);
    EXPECT_THROW(other.GetNodeData(node), core::EAssertionFailed);
}

TEST_F(ModelTest, FreeNodeReachesEveryNodeWhoseDataWasHandedOut)
{
    std::vector<PVirtualNode> freed;
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { freed.push_back(node); };
    PVirtualNode untouched = tree.AddChild(nullptr);
    PVirtualNode written = tree.AddChild(nullptr);
    *tree.GetNodeData<int>(written) = 7;   // never initialised, but its data was handed out
    PVirtualNode initialised = tree.AddChild(nullptr);
    tree.GetFirst();   // initialises the first node only
    tree.ValidateNode(initialised, false);
    tree.Clear();
    // The first node was initialised by GetFirst and the third by ValidateNode. The second is
    // freed with an event only because its data was asked for, which is why the next check looks
    // for that one by name.
    EXPECT_EQ(freed.size(), 3u);
    EXPECT_NE(std::find(freed.begin(), freed.end(), written), freed.end());
    (void)untouched;
}

// The mark that a node's data was handed out lives beside the data or in the record, never in the
// data itself, and costs no memory: a node whose whole data area is cleared after it was handed
// out still gets OnFreeNode, and one that was never touched does not.
TEST_F(ModelTest, TheHandedOutMarkSurvivesAnyDataAndCostsNoSpace)
{
    for (int32_t size : {8, 16, 24, 61, 64}) {
        SCOPED_TRACE(testing::Message() << "data size " << size);
        TestTree sized;
        sized.SetNodeDataSize(size);
        std::vector<PVirtualNode> freed;
        sized.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { freed.push_back(node); };
        PVirtualNode untouched = sized.AddChild(nullptr);
        PVirtualNode cleared = sized.AddChild(nullptr);
        std::memset(sized.GetNodeData(cleared), 0, size_t(size));
        PVirtualNode filled = sized.AddChild(nullptr);
        std::memset(sized.GetNodeData(filled), 0xff, size_t(size));
        size_t exact = sizeof(TVirtualNode) + size_t(size);
        const size_t align = alignof(std::max_align_t);
        // Rounds the exact size up to the strictest alignment, so the mark may not add a byte
        // beyond that. With an alignment of 16, an exact size of 157 gives (157 + 15) / 16 * 16 =
        // 160.
        EXPECT_EQ(sized.NodeBlockSize(), (exact + align - 1) / align * align);
        // Makes sure that adding the siblings did not initialise this node; otherwise it would
        // rightly get the event and the comparison below would say nothing about the mark.
        EXPECT_FALSE(HasState(untouched, vsInitialized));
        sized.Clear();
        // Only which nodes were freed matters here, not in which order, so both lists are sorted
        // before they are compared.
        std::sort(freed.begin(), freed.end());
        std::vector<PVirtualNode> expected{filled, cleared};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(freed, expected);
        // The vector freed is declared after the tree and dies before it, so the handler that
        // refers to it must go first.
        DropHandlers(sized);
    }
}

TEST_F(ModelTest, NodeDataSizeChangeRemakesTheNodes)
{
    int freed = 0;
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
    tree.SetRootNodeCount(10);
    // The empty body is intended: walking with GetFirst and GetNextSibling initialises the ten
    // nodes, and without that they would be freed with no OnFreeNode to count.
    for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNextSibling(node)) {
    }
    tree.SetNodeDataSize(24);
    EXPECT_EQ(freed, 10);
    EXPECT_EQ(tree.RootNodeCount(), 10u);
    EXPECT_FALSE(HasState(tree.GetFirstNoInit(), vsInitialized));
}

TEST_F(ModelTest, MovingIntoTheOwnSubtreeFailsAndChangesNothing)
{
    Build();
    try {
        // The target a21 hangs below a2, which hangs below a, so the move would make a its own
        // ancestor.
        tree.MoveTo(a, a21, amAddChildLast, false);
        FAIL() << "no exception";
    } catch (const EVirtualTreeError& error) {
        EXPECT_EQ(error.HelpContext(), 2001);
    }
    EXPECT_EQ(a21->Parent, a2);
    EXPECT_EQ(tree.RootNodeCount(), 3u);
    ExpectConsistent(tree);
}

TEST_F(ModelTest, MovingChildrenBehindTheirParentKeepsTheirOrder)
{
    Build();
    // Naming a as both source and target is allowed here because only its children move. They land
    // behind a in their old order, and a21 travels with a2, so it does not show among the
    // top-level names.
    tree.MoveTo(a, a, amInsertAfter, true);
    std::vector<PVirtualNode> order;
    for (PVirtualNode n = tree.GetFirstNoInit(); n; n = n->NextSibling)
        order.push_back(n);
    EXPECT_EQ(Names(tree, order), "a 1 2 b c");
    ExpectConsistent(tree);
}

TEST_F(ModelTest, CopyToAnotherTreeCarriesDataThroughTheSaveAndLoadEvents)
{
    Build();
    TestTree target;
    target.SetNodeDataSize(8);
    // The two handlers must agree on the format: the source writes one 16-bit name per node and
    // the target reads back exactly that much, or the nodes after it would be read from the wrong
    // place.
    tree.OnSaveNode = [](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) { s.WriteUInt16(*t->GetNodeData<char16_t>(node)); };
    target.OnLoadNode = [](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) { *t->GetNodeData<char16_t>(node) = s.ReadUInt16(); };
    PVirtualNode copy = tree.CopyTo(a, &target, amAddChildLast, false);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(target.TotalCount(), 4u);
    // The last child of the copy stands for a2 and its first child for a21, so this checks the
    // data at the deepest level.
    EXPECT_EQ(*target.GetNodeData<char16_t>(copy->LastChild->FirstChild), u'3');
    ExpectConsistent(target);

    target.OnNodeCopying = nullptr;
    tree.OnNodeCopying = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, bool& allowed) { allowed = false; };
    EXPECT_EQ(tree.CopyTo(b, &target, amAddChildLast, false), nullptr);
    EXPECT_EQ(target.RootNodeCount(), 1u);

    target.TreeOptions().SetMiscOptions(target.TreeOptions().MiscOptions() | toReadOnly);
    // The source's veto is taken away so that only the target's read-only option is left to refuse
    // the copy.
    tree.OnNodeCopying = nullptr;
    EXPECT_EQ(tree.CopyTo(b, &target, amAddChildLast, false), nullptr);
    target.TreeOptions().SetMiscOptions(target.TreeOptions().MiscOptions() & ~toReadOnly);
}

TEST_F(ModelTest, ACopyThatFailsHalfWayFreesEveryNodeItLoaded)
{
    Build();
    TestTree target;
    target.SetNodeDataSize(8);
    tree.OnSaveNode = [](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) { s.WriteUInt16(*t->GetNodeData<char16_t>(node)); };
    target.OnLoadNode = [](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) {
        char16_t name = s.ReadUInt16();
        *t->GetNodeData<char16_t>(node) = name;
        if (name == u'3')
            throw std::runtime_error("cannot load");
    };
    std::string freed;
    target.OnFreeNode = [&](TBaseVirtualTree* t, PVirtualNode node) { freed += char(*t->GetNodeData<char16_t>(node)); };
    // a (a1 a2 (a21)): the failure comes at a21, when a1 already hangs below the copy of a. A
    // node's data follows its children in the stream, so a and a2 have none yet (0).
    EXPECT_THROW(tree.CopyTo(a, &target, amAddChildLast, false), std::runtime_error);
    // Freeing runs from the deepest node up and from the last child to the first: a21 (3), a2 (0),
    // a1 (1), a (0). The length is given because the text contains zeros, and the literal is split
    // because "\01" would be read as a single octal escape.
    EXPECT_EQ(freed, std::string("3\0" "1\0", 4));
    EXPECT_EQ(target.RootNodeCount(), 0u);
    // The pool's own count shows that no block leaked, even one that was not yet linked into the
    // tree when the load threw.
    EXPECT_EQ(target.Pool().LiveCount(), 0u);
    ExpectConsistent(target);
    DropHandlers(target);
    target.OnLoadNode = nullptr;
}

TEST_F(ModelTest, MoveToAnotherTreeLeavesTheSource)
{
    Build();
    TestTree target;
    target.SetNodeDataSize(8);
    tree.MoveTo(a, &target, amAddChildLast, false);
    EXPECT_EQ(tree.TotalCount(), 2u);
    EXPECT_EQ(target.TotalCount(), 4u);
    ExpectConsistent(tree);
    ExpectConsistent(target);
}

TEST_F(ModelTest, ReadOnlyTreesRefuseStructureChanges)
{
    Build();
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    EXPECT_EQ(tree.AddChild(nullptr), nullptr);
    EXPECT_EQ(tree.InsertNode(a, amInsertAfter), nullptr);
    tree.DeleteNode(a);
    tree.Clear();
    tree.MoveTo(b, c, amAddChildLast, false);
    // The delete, clear and move calls above return nothing that is checked, so the unchanged six
    // nodes are what shows that they were refused.
    EXPECT_EQ(tree.TotalCount(), 6u);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() & ~toReadOnly);
}

TEST_F(ModelTest, DeletingTheFocusedNodeMovesTheFocusToNil)
{
    Build();
    std::vector<std::string> events;
    // The focus is set before the handlers are attached, so the list holds only the events that
    // the deletion raises.
    tree.SetFocusedNode(b);
    tree.OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode n, TColumnIndex, TColumnIndex, bool&) {
        events.push_back(n ? "changing" : "changing nil");
    };
    tree.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex) { events.push_back(n ? "changed" : "changed nil"); };
    tree.DeleteNode(b);
    EXPECT_EQ(tree.FocusedNode(), nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"changing nil", "changed nil"}));
}

TEST_F(ModelTest, DefaultNodeHeightZeroMeansEighteen)
{
    tree.SetDefaultNodeHeight(30);
    tree.SetDefaultNodeHeight(0);
    EXPECT_EQ(tree.DefaultNodeHeight(), 18u);
}

TEST_F(ModelTest, LazyChildrenComeFromTheInitEvents)
{
    // Only top-level nodes have a null parent here, so only they announce children. Without this
    // condition every new child would announce three more and the count below would never end.
    tree.OnInitNode = [](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode, TVirtualNodeInitStates& states) {
        if (!parent)
            states |= ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& count) { count = 3; };
    tree.SetRootNodeCount(2);
    // Read from the record, this counts the root and its two uninitialised children. It must come
    // before the next check, since TotalCount() initialises the whole tree: 2 + 2 * 3 = 8 nodes,
    // the root left out.
    EXPECT_EQ(tree.RootNode()->TotalCount, 3u);
    EXPECT_EQ(tree.TotalCount(), 8u);
    ExpectConsistent(tree);
}

TEST_F(ModelTest, NodeMemoryCountsTheBlocksAndTheKeptOrder)
{
    TestTree big;
    big.SetNodeDataSize(24);
    // The remainder spreads the keys out of insertion order, 0, 62, 27 for the first three nodes,
    // and leaves only 97 different keys for 50000 nodes, so the sort also meets many ties.
    big.OnCompareNodes = [](TBaseVirtualTree* t, PVirtualNode x, PVirtualNode y, TColumnIndex, int& result) {
        result = int(*t->GetNodeData<uint32_t>(x) % 97) - int(*t->GetNodeData<uint32_t>(y) % 97);
    };
    const uint32_t count = 50000;
    big.BeginUpdate();
    for (uint32_t i = 0; i < count; ++i)
        *big.GetNodeData<uint32_t>(big.AddChild(nullptr)) = i * 7919u;
    big.EndUpdate();
    // A lower bound only, because the pool may reserve more than the nodes take up.
    EXPECT_GE(big.Pool().ReservedBytes(), count * big.NodeBlockSize());
    EXPECT_EQ(big.NodeMemoryBytes(), big.Pool().ReservedBytes());
    big.SortTree(0, sdAscending);   // keeps the order of the sorted level, which counts too
    EXPECT_EQ(big.NodeMemoryBytes(), big.Pool().ReservedBytes() + count * sizeof(PVirtualNode));
    big.OnCompareNodes = nullptr;
    big.Clear();
    EXPECT_EQ(big.NodeMemoryBytes(), 0u);   // the blocks and the kept order go with the nodes
}

// The chunks of a big tree that is emptied are kept for the next big tree (or the same one
// refilled), whose nodes then come zero-filled from the same memory: the large chunks of a very big
// tree, and the chunks of a tree of thousands that the general allocator would hand back to the
// system.
TEST_F(ModelTest, ABigTreeMadeAfterAnotherReusesItsMemory)
{
    // Reuse is what is measured: freed blocks go back as in the shipped program.
    struct Reuse {
        // Members are initialised before the constructor's body runs, so this holds the setting as
        // it was before the body switches it off. The destructor puts it back however the test
        // ends.
        const bool kept = NodePool::KeepsFreedBlocks();
        Reuse() { NodePool::KeepFreedBlocks(false); }
        ~Reuse() { NodePool::KeepFreedBlocks(kept); }
    } reuse;
    const struct {
        uint32_t count;
        // Addresses are divided by this before they are compared. With 2 << 20, which is 2097152,
        // the addresses 4194304 to 6291455 all give 2 and count as one place; with 1 only the very
        // same address matches.
        uintptr_t unit;   // where a node lies, as compared between the two trees
        uint32_t reused;  // nodes of the second tree at least in the memory of the first
    } cases[] = {
        {100000, 2 << 20, 50000},   // two thirds of it in large chunks, aligned to a large page
        {10000, 1, 1000},           // the last fifth in a chunk of a megabyte: the same addresses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // Checks that each new node's data is zero and then fills it with 0xA5, so that memory
        // handed on to the second tree without being cleared would show up there.
        auto fill = [&](TestTree& big) {
            std::set<uintptr_t> places;
            big.SetNodeDataSize(24);
            big.BeginUpdate();
            for (uint32_t i = 0; i < c.count; ++i) {
                PVirtualNode node = big.AddChild(nullptr);
                const auto* data = big.GetNodeData<const unsigned char>(node);
                EXPECT_TRUE(std::all_of(data, data + 24, [](unsigned char b) { return b == 0; }));
                std::memset(big.GetNodeData(node), 0xA5, 24);
                places.insert(reinterpret_cast<uintptr_t>(node) / c.unit);
            }
            big.EndUpdate();
            return places;
        };
        std::set<uintptr_t> first;
        {
            TestTree big;
            // The first tree lives in a block of its own: its destructor must give the memory back
            // before the second tree asks for any.
            first = fill(big);
        }
        TestTree again;
        fill(again);
        uint32_t reused = 0;
        for (PVirtualNode node = again.GetFirstNoInit(); node; node = node->NextSibling)
            reused += first.count(reinterpret_cast<uintptr_t>(node) / c.unit) ? 1 : 0;
        EXPECT_GE(reused, c.reused);
        EXPECT_EQ(again.NodeMemoryBytes(), again.Pool().ReservedBytes());
        again.Clear();
        EXPECT_EQ(again.NodeMemoryBytes(), 0u);
    }
}

TEST_F(ModelTest, ResetNodeMakesANodeUninitialisedAgain)
{
    Build();
    tree.FullExpand();
    tree.SetSelected(a, true);
    tree.SetIsDisabled(a, true);
    // The handlers come after the tree is built, expanded and selected, so the list starts with
    // what ResetNode raises.
    std::vector<std::string> events;
    tree.OnResetNode = [&](TBaseVirtualTree*, PVirtualNode node) {
        // Raised first, while the node still has its children.
        events.push_back("reset " + Names(tree, {node}) + " with " + std::to_string(node->ChildCount));
    };
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { events.push_back("free " + Names(tree, {node})); };
    tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        events.push_back("init " + Names(tree, {node}));
    };
    tree.ResetNode(a);
    // The children go last to first and each after its own children: a21, a2, a1. There is no
    // "free a", because the node itself stays in place.
    EXPECT_EQ(events, (std::vector<std::string>{"reset a with 2", "free 3", "free 2", "free 1"}));
    EXPECT_EQ(a->ChildCount, 0u);
    EXPECT_EQ(LoadStates(a) & (vsInitialized | vsExpanded | vsHasChildren | vsHeightMeasured), 0);
    EXPECT_TRUE(HasState(a, vsDisabled));
    EXPECT_TRUE(HasState(a, vsSelected));
    EXPECT_TRUE(HasState(a, vsVisible));
    EXPECT_EQ(tree.SelectedCount(), 1);
    EXPECT_EQ(*tree.GetNodeData<char16_t>(a), u'a');   // the data area is the application's to reset
    ExpectConsistent(tree);

    // Looking at it again initialises it again; clearing still frees its data.
    events.clear();
    tree.GetFirst();
    tree.Clear();
    EXPECT_EQ(events, (std::vector<std::string>{"init a", "free c", "free b", "free a"}));
}

TEST_F(ModelTest, ResetNodeOfTheRootClearsAndReadOnlyTreesKeepTheirNodes)
{
    Build();
    int resets = 0;
    tree.OnResetNode = [&](TBaseVirtualTree*, PVirtualNode) { ++resets; };
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    // Initialising a node is still possible in a read-only tree; it gives a the states that the
    // refused reset must leave alone.
    tree.ValidateNode(a, false);
    tree.ResetNode(a);
    EXPECT_EQ(a->ChildCount, 2u);
    EXPECT_TRUE(HasState(a, vsInitialized | vsHasChildren));
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() & ~toReadOnly);
    tree.ResetNode(tree.RootNode());
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    Build();
    tree.ResetNode(nullptr);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    // Neither the refused reset nor the two that clear the tree, by the root node and by null,
    // raise OnResetNode.
    EXPECT_EQ(resets, 0);
    ExpectConsistent(tree);
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

// A walk that called itself once per level would need a million nested calls and could run out of
// stack, so the depth itself is the test; the counts show that no level was missed.
TEST_F(ModelTest, AMillionLevelsDeepTreeIsDeletedAndClearedWithoutACallPerLevel)
{
    constexpr uint32_t depth = 1000000;
    uint32_t freed = 0;
    tree.OnFreeNode = [&freed](TBaseVirtualTree*, PVirtualNode) { ++freed; };
    // A top-level chain built from the bottom up: each new top-level node takes the chain made so
    // far, so that no step of the building walks the levels.
    auto build = [this] {
        tree.BeginUpdate();
        PVirtualNode top = Add(tree, nullptr, 'x');
        for (uint32_t i = 1; i < depth; ++i) {
            PVirtualNode next = Add(tree, nullptr, 'x');
            // The old chain becomes the only child of the new node, which is then the top. After
            // the step with i = 1 the chain has two levels, after the last one it has depth
            // levels.
            tree.MoveTo(top, next, amAddChildFirst, false);
            top = next;
        }
        tree.EndUpdate();
        return top;
    };
    PVirtualNode top = build();
    ASSERT_EQ(tree.TotalCount(), depth) << "every level initialised on the way";
    PVirtualNode deepest = top;
    while (deepest->FirstChild)
        deepest = deepest->FirstChild;
    ASSERT_EQ(tree.GetNodeLevel(deepest), depth - 1);

    // The levels below a deleted node go with it.
    tree.DeleteNode(top->FirstChild);
    EXPECT_EQ(freed, depth - 1);
    EXPECT_EQ(top->TotalCount, 1u);
    // The root's count includes itself, so 2 means the root and the single node left at the top.
    EXPECT_EQ(tree.RootNode()->TotalCount, 2u);

    build();
    tree.Clear();
    // The second chain stands beside the node left over from the first, so Clear frees 1000000 + 1
    // nodes. With the 999999 freed before, that makes 2000000.
    EXPECT_EQ(freed, 2 * depth);
    EXPECT_EQ(tree.RootNode()->ChildCount, 0u);
    EXPECT_EQ(tree.RootNode()->TotalCount, 1u);
}

TEST_F(ModelTest, ExpandingANodeNeverInitialisedAsksItWhetherItHasChildren)
{
    tree.OnInitNode = [](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode, TVirtualNodeInitStates& states) {
        if (!parent)
            states |= ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& count) { count = 3; };
    tree.SetRootNodeCount(1);
    // Goes through the raw link, because GetFirst would initialise the node and spoil the starting
    // point.
    PVirtualNode node = tree.RootNode()->FirstChild;
    ASSERT_FALSE(HasState(node, vsInitialized));
    // Before it can expand, the toggle has to initialise the node to learn that it has children,
    // then ask OnInitChildren how many: one row plus three gives the four visible ones.
    tree.ToggleNode(node);
    EXPECT_TRUE(HasState(node, vsInitialized | vsExpanded | vsHasChildren));
    EXPECT_EQ(node->ChildCount, 3u);
    EXPECT_EQ(tree.VisibleCount(), 4u);
    ExpectConsistent(tree);
}

TEST_F(ModelTest, TheTextOfAnImageIsTheHandlers)
{
    Build();
    // The dispatcher runs inside the operations' release scopes.
    TBaseVirtualTree::ReleaseScope scope(tree);
    core::String text = u"kept";
    tree.DoGetImageText(a1, TVTImageKind::ikState, 0, text);
    EXPECT_EQ(text, u"kept") << "without a handler";
    tree.OnGetImageText = [](TBaseVirtualTree* sender, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                             core::String& imageText) {
        // Builds the text from the node's name, the kind and the column, so a wrong argument shows
        // in the result: a1, ikState and 2 give "1 state 2". Adding the column to u'0' works for
        // one digit only.
        imageText = core::String(1, *sender->GetNodeData<char16_t>(node)) +
                    (kind == TVTImageKind::ikState ? u" state " : u" normal ") + char16_t(u'0' + column);
    };
    tree.DoGetImageText(a1, TVTImageKind::ikState, 2, text);
    EXPECT_EQ(text, u"1 state 2");
    tree.OnGetImageText = nullptr;
}

// A tree with an in-place edit open, whose editor accepts or refuses to end it.
class EditingTree : public TestTree {
public:
    using TestTree::TestTree;
    bool accept = true;
    int endCalls = 0;

protected:
    // Accepting must also clear tsEditing, as that state is what marks the edit as open; a refusal
    // leaves it set and reports false, on which the sort is skipped.
    bool EndEditHook() override
    {
        ++endCalls;
        if (accept)
            ChangeStates(0, tsEditing);
        return accept;
    }
};

TEST_F(TreeTest, SortingEndsAnOpenEditFirstAndIsSkippedWhenTheEditorRefuses)
{
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "editor accepts" : "editor refuses");
        EditingTree tree;
        tree.SetNodeDataSize(8);
        for (char name : {'a', 'b', 'c'})
            Add(tree, nullptr, name);
        tree.OnCompareNodes = [](TBaseVirtualTree* t, PVirtualNode n1, PVirtualNode n2, TColumnIndex, int& result) {
            // The operands are swapped, so ascending order gives c b a. That differs from the
            // insertion order, and a skipped sort can be told from one that ran.
            result = int(*t->GetNodeData<char16_t>(n2)) - int(*t->GetNodeData<char16_t>(n1));
        };
        tree.accept = accept;
        // Sets the editing state by hand, so no real editor window is needed for the sort to find
        // an open edit.
        tree.ChangeStates(tsEditing, 0);
        tree.SortTree(0, sdAscending);
        EXPECT_GE(tree.endCalls, 1);
        std::vector<PVirtualNode> order;
        for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
            order.push_back(n);
        EXPECT_EQ(Names(tree, order), accept ? "c b a" : "a b c");
        EXPECT_EQ((tree.TreeStates() & tsEditing) != 0, !accept);
        DropHandlers(tree);
    }
}

} // namespace
} // namespace treeview::test
