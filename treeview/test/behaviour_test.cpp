// Iteration, events, selection, checks and sorting of the virtual tree.
#include "tree_fixture.h"
#include <algorithm>
#include <stdexcept>

namespace treeview::test {
namespace {

// The fixture builds six nodes: a with children 1 and 2, 3 below 2, then b and c beside a; a1 is
// the node named '1', a21 the one named '3'. Nothing is expanded at first. The port stands in for
// the window, so a test sets handle, clipboard and client size on it and reads timers and logged
// calls back.
class BehaviourTest : public TreeTest {
public:
    // Handlers capture locals of the test body by reference, and those are gone when TearDown
    // runs. They are dropped here, before the tree member is destroyed and could still raise an
    // event.
    void TearDown() override { DropHandlers(tree); }
    RecordingWindowPort port;
    TestTree tree{&port};
    PVirtualNode a, a1, a2, a21, b, c;
    void SetUp() override
    {
        TreeTest::SetUp();
        port.SetTree(&tree);
        port.SetHandleAllocated(false);   // no worker traffic unless a test wants it
        tree.SetNodeDataSize(8);
        a = Add(tree, nullptr, 'a');
        a1 = Add(tree, a, '1');
        a2 = Add(tree, a, '2');
        a21 = Add(tree, a2, '3');
        b = Add(tree, nullptr, 'b');
        c = Add(tree, nullptr, 'c');
    }
    // Follows step from first until it yields null and joins the names met, so a whole order can
    // be compared with one string.
    template <class Step> std::string Walk(PVirtualNode first, Step step)
    {
        std::vector<PVirtualNode> nodes;
        for (PVirtualNode n = first; n; n = step(n))
            nodes.push_back(n);
        return Names(tree, nodes);
    }
};

TEST_F(BehaviourTest, IterationOrdersOnAFixedTree)
{
    tree.SetExpanded(a, true);
    auto next = [&](PVirtualNode n) { return tree.GetNext(n); };
    auto previous = [&](PVirtualNode n) { return tree.GetPrevious(n); };
    auto nextVisible = [&](PVirtualNode n) { return tree.GetNextVisible(n); };
    auto previousVisible = [&](PVirtualNode n) { return tree.GetPreviousVisible(n); };
    EXPECT_EQ(Walk(tree.GetFirst(), next), "a 1 2 3 b c");
    EXPECT_EQ(Walk(tree.GetLast(), previous), "c b 3 2 1 a");
    EXPECT_EQ(Walk(tree.GetFirstVisible(), nextVisible), "a 1 2 b c");   // a2 is collapsed
    EXPECT_EQ(Walk(tree.GetLastVisible(), previousVisible), "c b 2 1 a");
    // Leaf and level walks go into collapsed nodes: 3 is found although 2 is collapsed. Levels
    // count from 0 at the top, so level 1 holds 1 and 2.
    EXPECT_EQ(Walk(tree.GetFirstLeaf(), [&](PVirtualNode n) { return tree.GetNextLeaf(n); }), "1 3 b c");
    EXPECT_EQ(Walk(tree.GetFirstLevel(1), [&](PVirtualNode n) { return tree.GetNextLevel(n, 1); }), "1 2");

    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toChildrenAbove);
    auto nextAbove = [&](PVirtualNode n) { return tree.GetNext(n, true); };
    // With children above, a parent comes after its whole subtree: 3 before 2, and both before a.
    // The option alone does not change the order; the walk below, without the argument, still puts
    // parents first.
    EXPECT_EQ(Walk(tree.GetFirst(true), nextAbove), "1 3 2 a b c");
    EXPECT_EQ(Walk(tree.GetFirst(false), next), "a 1 2 3 b c");

    EXPECT_EQ(tree.AbsoluteIndex(a), 0u);
    // The index counts nodes inside collapsed parents as well: a, 1, 2 and 3 take 0 to 3, so b is
    // 4.
    EXPECT_EQ(tree.AbsoluteIndex(b), 4u);
    EXPECT_EQ(tree.GetNodeLevel(a21), 2u);
    // The root node counts as a parent of a21 although no walk above returns it, while a node is
    // not its own parent. GetNext climbs from a21 past 2 and a to b, but refuses the root itself
    // with an assertion.
    EXPECT_TRUE(tree.HasAsParent(a21, tree.RootNode()));
    EXPECT_TRUE(tree.HasAsParent(a21, a));
    EXPECT_FALSE(tree.HasAsParent(a, a));
    EXPECT_EQ(tree.GetNext(c), nullptr);
    EXPECT_EQ(tree.GetNext(a21), b);
    EXPECT_THROW(tree.GetNext(tree.RootNode()), core::EAssertionFailed);
}

TEST_F(BehaviourTest, HiddenAndFilteredNodesAreSkipped)
{
    tree.FullExpand();
    tree.SetIsHidden(a1, true);
    EXPECT_EQ(tree.GetFirstVisibleChild(a), a2);
    EXPECT_EQ(tree.GetFirstVisibleChild(a, true), a1);
    tree.SetIsVisible(b, false);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toChildrenAbove);
    // b is invisible and skipped. In children-above order a directly precedes b, so a is the
    // answer; in the usual order it would be 3, the last node below a.
    EXPECT_EQ(tree.GetPreviousVisible(c, true), a);
}

TEST_F(BehaviourTest, LazyChildrenAreMadeWhenTheWalkPassesThem)
{
    PVirtualNode lazy = tree.AddChild(nullptr);
    tree.SetHasChildren(lazy, true);
    int asked = 0;
    // The children do not exist until GetNext needs them: it raises this handler once, makes the
    // two nodes and returns the first.
    tree.OnInitChildren = [&](TBaseVirtualTree*, PVirtualNode, uint32_t& count) { ++asked, count = 2; };
    PVirtualNode next = tree.GetNext(lazy);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(next, lazy->FirstChild);
}

TEST_F(BehaviourTest, IterateSubtreeVisitsTheSubtreeAndGuardsAgainstDeletion)
{
    std::string visited;
    auto collect = [&](TBaseVirtualTree* t, PVirtualNode n, void*, bool&) { visited += char(*t->GetNodeData<char16_t>(n)); };
    EXPECT_EQ(tree.IterateSubtree(a, collect, nullptr), nullptr);
    EXPECT_EQ(visited, "a123");
    visited.clear();
    // The last argument leaves out the starting node itself, so a gives 123; for the leaf 1
    // nothing is left and the callback is never called.
    tree.IterateSubtree(a, collect, nullptr, 0, false, true);
    EXPECT_EQ(visited, "123");
    visited.clear();
    EXPECT_EQ(tree.IterateSubtree(a1, collect, nullptr, 0, false, true), nullptr);
    EXPECT_EQ(visited, "");
    // A null node means the whole tree. The callback sets abort to true on reaching b, and the
    // node where the walk stopped is the result; a walk that runs to its end gives null, as above.
    PVirtualNode stopped = tree.IterateSubtree(nullptr, [&](TBaseVirtualTree*, PVirtualNode n, void*, bool& abort) { abort = n == b; }, nullptr);
    EXPECT_EQ(stopped, b);
    // Deleting a node inside the callback would pull it from under the walk, so the tree throws.
    // The iterating state must be gone afterwards even though the walk ended by an exception.
    EXPECT_THROW(tree.IterateSubtree(nullptr, [&](TBaseVirtualTree* t, PVirtualNode n, void*, bool&) { t->DeleteNode(n); }, nullptr),
                 core::EAssertionFailed);
    EXPECT_FALSE(tree.TreeStates() & tsIterating);
}

TEST_F(BehaviourTest, UpdateBracketDeliversNotificationsOnceInOrder)
{
    std::vector<std::string> events;
    tree.OnUpdating = [&](TBaseVirtualTree*, TVTUpdateState s) { events.push_back("updating " + std::to_string(s)); };
    tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason r) { events.push_back("structure " + std::to_string(r)); };
    tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { events.push_back("change"); };
    // The brackets nest. The outer begin reports 0, the inner begin and end report 3 each, and
    // only the outer end releases what was held back: one structure event for the added and the
    // moved node, then the selection change, then 4 last.
    tree.BeginUpdate();
    tree.BeginUpdate();
    tree.AddChild(b);
    tree.MoveTo(c, a, amAddChildLast, false);
    tree.SetSelected(a1, true);
    tree.EndUpdate();
    EXPECT_EQ(events, (std::vector<std::string>{"updating 0", "updating 3", "updating 3"}));
    tree.EndUpdate();
    EXPECT_EQ(events, (std::vector<std::string>{"updating 0", "updating 3", "updating 3", "structure 1", "change", "updating 4"}));
}

TEST_F(BehaviourTest, ChangeDelayGoesThroughTimerSix)
{
    port.SetHandleAllocated(true);
    std::vector<TChangeReason> reasons;
    tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason r) { reasons.push_back(r); };
    tree.AddChild(b);
    EXPECT_EQ(reasons, (std::vector<TChangeReason>{crChildAdded}));   // no delay: before the call returns
    reasons.clear();
    // With a delay, both changes wait for one timer and arrive as a single crAccumulated in place
    // of their own reasons. FireTimer stands for the 100 ms passing; the timer must then have
    // stopped and the pending state be cleared.
    tree.SetChangeDelay(100);
    tree.AddChild(b);
    tree.MoveTo(c, a, amAddChildLast, false);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(port.TimerInterval(StructureChangeTimer), 100u);
    port.FireTimer(StructureChangeTimer);
    EXPECT_EQ(reasons, (std::vector<TChangeReason>{crAccumulated}));
    EXPECT_FALSE(port.TimerRunning(StructureChangeTimer));
    EXPECT_FALSE(tree.TreeStates() & tsStructureChangePending);
}

// The state handler raised when a change starts waiting may delete the node the change is about:
// the change is then reported without it, never with the node once freed.
TEST_F(BehaviourTest, AChangeWhoseStateHandlerDeletesItsNodeIsReportedWithoutIt)
{
    std::vector<PVirtualNode> told;
    tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode node) { told.push_back(node); };
    tree.OnStateChange = [&](TBaseVirtualTree*, TVirtualTreeStates enter, TVirtualTreeStates) {
        if (enter & tsChangePending)
            tree.DeleteNode(a1);
    };
    tree.BeginUpdate();
    tree.SetSelected(a1, true);
    // The handler is removed before the bracket closes, since a1 is freed by now and must not be
    // deleted a second time.
    tree.OnStateChange = nullptr;
    tree.EndUpdate();
    EXPECT_EQ(told, std::vector<PVirtualNode>{nullptr});
    ExpectConsistent(tree);
}

TEST_F(BehaviourTest, StateChangesReportOnlyRealChanges)
{
    // The protected steps called here run inside the operations' release scopes.
    TBaseVirtualTree::ReleaseScope scope(tree);
    int raised = 0;
    tree.OnStateChange = [&](TBaseVirtualTree*, TVirtualTreeStates, TVirtualTreeStates) { ++raised; };
    tree.ChangeStates(tsHint, 0);
    tree.ChangeStates(tsHint, 0);
    tree.ChangeStates(0, tsHint);
    EXPECT_EQ(raised, 2);
}

TEST(PackArrayTest, PacksMarkedEntries)
{
    // Entries with the low bit set are dropped and the others close up in their order. In the last
    // case 33 and 65 go, leaving 16, 48 and 80 and a count of 3. An empty array gives -1, not 0.
    struct Case {
        std::vector<uintptr_t> entries;
        int32_t expected;
        std::vector<uintptr_t> left;
    };
    const std::vector<Case> cases = {
        {{}, -1, {}},
        {{16, 32, 48}, 3, {16, 32, 48}},
        {{17, 33}, 0, {}},
        {{16, 33, 48, 65, 80}, 3, {16, 48, 80}},
    };
    for (Case test : cases) {
        int32_t count = TBaseVirtualTree::PackArray(test.entries, int32_t(test.entries.size()));
        EXPECT_EQ(count, test.expected);
        if (count >= 0) {
            EXPECT_EQ(std::vector<uintptr_t>(test.entries.begin(), test.entries.begin() + count), test.left);
        }
    }
}

TEST_F(BehaviourTest, SelectionRules)
{
    // The protected steps called here run inside the operations' release scopes.
    TBaseVirtualTree::ReleaseScope scope(tree);
    auto& options = tree.TreeOptions();
    int changes = 0;
    tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { ++changes; };
    EXPECT_TRUE(tree.AddNodeToSelection(a1));
    EXPECT_FALSE(tree.AddNodeToSelection(a1));   // already selected: nothing, no notification
    EXPECT_EQ(changes, 1);
    tree.ClearSelection();

    // The level rule admits nodes on the level of those already selected: 1 is on level 1 and b on
    // level 0, so b is refused. The sibling rule asks for the same parent: 3 hangs below 2 and is
    // refused, 2 shares a with 1 and is taken.
    options.SetSelectionOptions(toMultiSelect | toLevelSelectConstraint);
    tree.AddNodeToSelection(a1);
    EXPECT_FALSE(tree.AddNodeToSelection(b));
    options.SetSelectionOptions(toMultiSelect | toSiblingSelectConstraint);
    tree.AddNodeToSelection(a1);
    EXPECT_FALSE(tree.AddNodeToSelection(a21));
    EXPECT_TRUE(tree.AddNodeToSelection(a2));
    EXPECT_EQ(tree.SelectedCount(), 2);

    options.SetSelectionOptions(toMultiSelect);
    tree.ClearSelection();
    tree.SetFocusedNode(c);
    tree.AddNodeToSelection(b);
    tree.RemoveFromSelection(b);
    EXPECT_EQ(tree.SelectedCount(), 0);
    EXPECT_EQ(tree.RangeAnchor(), c);   // reset to the focused node

    tree.FullExpand();
    tree.AddNodeToSelection(a);
    tree.AddNodeToSelection(a21);
    // true leaves out nodes whose parent chain is already in the selection: 3 lies below the
    // selected a and drops out.
    EXPECT_EQ(Names(tree, tree.GetSortedSelection(true)), "a");
    EXPECT_EQ(Names(tree, tree.GetSortedSelection(false)), "a 3");

    // The range replaces the earlier selection, which is why a is missing from the result.
    // Inverting then takes the other two of the six nodes, a and c.
    tree.SelectRange(a1, b, false);
    EXPECT_EQ(Names(tree, tree.GetSortedSelection(false)), "1 2 3 b");
    tree.InvertSelection(false);
    EXPECT_EQ(Names(tree, tree.GetSortedSelection(false)), "a c");
}

TEST_F(BehaviourTest, SelectAllAndInvertNeedMultiSelect)
{
    tree.SelectAll(false);
    tree.InvertSelection(false);
    EXPECT_EQ(tree.SelectedCount(), 0);
    tree.TreeOptions().SetSelectionOptions(toMultiSelect);
    tree.SelectAll(true);   // a2's child is inside a collapsed parent
    EXPECT_EQ(Names(tree, tree.GetSortedSelection(false)), "a b c");
    tree.SelectAll(false);
    EXPECT_EQ(tree.SelectedCount(), 6);
}

TEST_F(BehaviourTest, CutAndCopyMarks)
{
    port.SetHandleAllocated(true);
    tree.TreeOptions().SetSelectionOptions(toMultiSelect);
    tree.AddNodeToSelection(b);
    tree.AddNodeToSelection(c);
    // Copying marks both selected nodes, but FinishCutOrCopy leaves them in the tree; cancelling
    // removes the marks and keeps the selection, which the cuts below rely on.
    tree.CopyToClipBoard();
    EXPECT_EQ(tree.CutCopyCount(), 2);
    tree.FinishCutOrCopy();   // a copy needs no finishing
    EXPECT_EQ(tree.RootNodeCount(), 2u + 1u);
    tree.CancelCutOrCopy();
    EXPECT_EQ(tree.CutCopyCount(), 0);

    // A cut becomes pending when the clipboard takes the data and the tree is not read-only. Each
    // refusal is tried alone, with the other condition restored before.
    port.SetClipboardAccepts(false);
    tree.CutToClipBoard();
    EXPECT_FALSE(tree.TreeStates() & tsCutPending);
    port.SetClipboardAccepts(true);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    tree.CutToClipBoard();
    EXPECT_FALSE(tree.TreeStates() & tsCutPending);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() & ~toReadOnly);
    tree.CutToClipBoard();
    // Finishing a cut deletes the marked nodes b and c, so a is the one root node left.
    tree.FinishCutOrCopy();
    EXPECT_EQ(tree.RootNodeCount(), 1u);
    ExpectConsistent(tree);
}

TEST_F(BehaviourTest, TriStateCheckPropagation)
{
    PVirtualNode parent = tree.AddChild(nullptr);
    std::vector<PVirtualNode> kids;
    tree.SetCheckType(parent, ctTriStateCheckBox);
    for (int i = 0; i < 3; ++i) {
        kids.push_back(tree.AddChild(parent));
        tree.SetCheckType(kids.back(), ctCheckBox);
    }
    // Checking the parent goes down to its children. Upwards, the parent follows from them: one
    // unchecked of three makes it mixed, three unchecked make it unchecked.
    tree.SetCheckState(parent, csCheckedNormal);
    for (PVirtualNode kid : kids)
        EXPECT_EQ(kid->CheckState, csCheckedNormal);
    EXPECT_EQ(parent->CheckState, csCheckedNormal);
    tree.SetCheckState(kids[0], csUncheckedNormal);
    EXPECT_EQ(parent->CheckState, csMixedNormal);
    tree.SetCheckState(kids[1], csUncheckedNormal);
    tree.SetCheckState(kids[2], csUncheckedNormal);
    EXPECT_EQ(parent->CheckState, csUncheckedNormal);

    // The handler refuses kids[1] and allows the rest, so the parent cannot become checked and
    // ends up mixed. CheckedCount gives 2 for the other two children; the mixed parent is not
    // counted.
    tree.OnChecking = [&](TBaseVirtualTree*, PVirtualNode n, TCheckState&, bool& allowed) { allowed = n != kids[1]; };
    tree.SetCheckState(parent, csCheckedNormal);
    EXPECT_EQ(kids[1]->CheckState, csUncheckedNormal);
    EXPECT_EQ(parent->CheckState, csMixedNormal);
    EXPECT_EQ(tree.CheckedCount(), 2);
    tree.OnChecking = nullptr;
    tree.ClearChecked();
    EXPECT_EQ(tree.CheckedCount(), 0);
}

TEST_F(BehaviourTest, RadioButtonsDisabledNodesAndReadOnly)
{
    std::vector<PVirtualNode> radios;
    for (int i = 0; i < 3; ++i) {
        radios.push_back(tree.AddChild(c));
        tree.SetCheckType(radios.back(), ctRadioButton);
    }
    tree.SetCheckState(radios[0], csCheckedNormal);
    int checking = 0;
    tree.OnChecking = [&](TBaseVirtualTree*, PVirtualNode, TCheckState&, bool&) { ++checking; };
    tree.SetCheckState(radios[1], csCheckedNormal);
    EXPECT_EQ(checking, 1);   // the sibling was unchecked without events
    EXPECT_EQ(radios[0]->CheckState, csUncheckedNormal);
    // A disabled node and a read-only tree both refuse before OnChecking is raised, as the count
    // still being 1 shows further down.
    tree.SetIsDisabled(radios[2], true);
    tree.SetCheckState(radios[2], csCheckedNormal);
    EXPECT_EQ(radios[2]->CheckState, csUncheckedNormal);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    tree.SetCheckState(radios[0], csCheckedNormal);
    EXPECT_EQ(radios[0]->CheckState, csUncheckedNormal);
    EXPECT_EQ(checking, 1);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() & ~toReadOnly);

    // Each row is a check type, a state and the state that follows. A mixed tri-state box goes to
    // checked, not to unchecked, and ctNone still gives an answer, csMixedNormal.
    struct Case { TCheckType type; TCheckState from, to; };
    for (Case test : {Case{ctCheckBox, csCheckedNormal, csUncheckedNormal}, Case{ctTriStateCheckBox, csMixedNormal, csCheckedNormal},
                      Case{ctRadioButton, csUncheckedNormal, csCheckedNormal}, Case{ctButton, csCheckedNormal, csUncheckedNormal},
                      Case{ctNone, csUncheckedNormal, csMixedNormal}})
        EXPECT_EQ(tree.NextCheckState(test.type, test.from), test.to);
}

class SortTest : public TreeTest {
public:
    void TearDown() override { DropHandlers(tree); }
    TestTree tree;
    void SetUp() override
    {
        TreeTest::SetUp();
        tree.SetNodeDataSize(8);
        // Clearing bit 0x20 folds ASCII lower case onto upper case: 'b' is 0x62 and becomes 0x42,
        // the code of 'B'. Nodes b and B therefore compare equal, and their printed names show
        // whether they kept their order.
        tree.OnCompareNodes = [](TBaseVirtualTree* t, PVirtualNode x, PVirtualNode y, TColumnIndex, int& result) {
            // Keys are the upper-case letters; case only tells equal keys apart.
            char16_t kx = *t->GetNodeData<char16_t>(x) & ~0x20, ky = *t->GetNodeData<char16_t>(y) & ~0x20;
            result = kx < ky ? -1 : kx > ky ? 1 : 0;
        };
    }
    // Names of the children of parent in sibling order; null means the top level. The NoInit start
    // and the plain links keep the check from initialising nodes, which would spoil the tests
    // about uninitialised ones.
    std::string Level(PVirtualNode parent)
    {
        std::vector<PVirtualNode> nodes;
        for (PVirtualNode n = tree.GetFirstChildNoInit(parent); n; n = n->NextSibling)
            nodes.push_back(n);
        return Names(tree, nodes);
    }
};

TEST_F(SortTest, SortingIsStableInBothDirections)
{
    struct Case { const char* input; TSortDirection direction; const char* expected; };
    // In "bAaBc", A stands before a and b before B. Both orders survive in each direction:
    // descending gives c b B A a, which is not the ascending result reversed.
    for (Case test : {Case{"bAaBc", sdAscending, "A a b B c"}, Case{"bAaBc", sdDescending, "c b B A a"}, Case{"abc", sdAscending, "a b c"},
                      Case{"x", sdAscending, "x"}}) {
        tree.Clear();
        for (const char* p = test.input; *p; ++p)
            Add(tree, nullptr, *p);
        tree.SortTree(0, test.direction);
        EXPECT_EQ(Level(nullptr), test.expected);
        ExpectConsistent(tree);
    }
}

// A handler that never answers 0 (ascending, -1 for equal keys; descending, +1) still keeps
// nodes with equal keys in their former order, in short levels and in long ones that are merged.
TEST_F(SortTest, AHandlerThatNeverAnswersEqualKeepsEqualKeysInOrder)
{
    struct Item { uint32_t key, sequence; };
    tree.SetNodeDataSize(sizeof(Item));
    struct Case { TSortDirection direction; uint32_t count; };
    for (Case test : {Case{sdAscending, 7}, Case{sdDescending, 7}, Case{sdAscending, 20000}, Case{sdDescending, 20000}}) {
        SCOPED_TRACE(testing::Message() << test.count << " nodes, direction " << int(test.direction));
        tree.OnCompareNodes = [&](TBaseVirtualTree* t, PVirtualNode x, PVirtualNode y, TColumnIndex, int& result) {
            uint32_t kx = t->GetNodeData<Item>(x)->key, ky = t->GetNodeData<Item>(y)->key;
            if (kx == ky)
                result = test.direction == sdAscending ? -1 : 1;
            else
                result = kx < ky ? -1 : 1;
        };
        tree.Clear();
        tree.BeginUpdate();
        std::vector<Item> expected;
        for (uint32_t i = 0; i < test.count; ++i) {
            // The keys repeat about three times each: for 7 nodes the modulus is 3 and the keys
            // run 0, 2, 1, 0, 2, 1, 0. sequence is unique, so it identifies a node among its
            // equals.
            Item item{(i * 7919u) % (test.count / 3 + 1), i};
            *tree.GetNodeData<Item>(tree.AddChild(nullptr)) = item;
            expected.push_back(item);
        }
        tree.EndUpdate();
        std::stable_sort(expected.begin(), expected.end(), [&](const Item& x, const Item& y) {
            return test.direction == sdAscending ? x.key < y.key : x.key > y.key;
        });
        tree.SortTree(0, test.direction);
        size_t i = 0;
        for (PVirtualNode n = tree.GetFirstChildNoInit(nullptr); n; n = n->NextSibling, ++i)
            ASSERT_EQ(tree.GetNodeData<Item>(n)->sequence, expected[i].sequence) << "place " << i;
        EXPECT_EQ(i, expected.size());
        ExpectConsistent(tree);
    }
}

TEST_F(SortTest, AThrowingCompareLeavesEveryNodeInItsPlace)
{
    for (const char* p = "dcbaef"; *p; ++p)
        Add(tree, nullptr, *p);
    int calls = 0;
    auto compare = tree.OnCompareNodes;
    tree.OnCompareNodes = [&](TBaseVirtualTree* t, PVirtualNode x, PVirtualNode y, TColumnIndex col, int& r) {
        // The fourth call fails in the middle of the sort. The siblings must still be linked as
        // before, and an update count of 0 shows that no update bracket was left open.
        if (++calls == 4)
            throw std::runtime_error("compare failed");
        compare(t, x, y, col, r);
    };
    EXPECT_THROW(tree.SortTree(0, sdAscending), std::runtime_error);
    EXPECT_EQ(Level(nullptr), "d c b a e f");
    ExpectConsistent(tree);
    EXPECT_EQ(tree.UpdateCount(), 0u);
}

// A descendant's own compare step decides the order, not the event behind the base step; without
// either, every level keeps its order.
TEST_F(SortTest, AnOverriddenCompareStepIsUsed)
{
    struct Reversing : TestTree {
        int DoCompare(PVirtualNode x, PVirtualNode y, TColumnIndex column) override
        {
            return -TestTree::DoCompare(x, y, column);
        }
    };
    for (uint32_t count : {5u, 5000u}) {
        for (int overridden = 0; overridden < 2; ++overridden) {
            std::unique_ptr<TestTree> sorted = overridden ? std::make_unique<Reversing>() : std::make_unique<TestTree>();
            sorted->SetNodeDataSize(sizeof(uint32_t));
            sorted->OnCompareNodes = [](TBaseVirtualTree* t, PVirtualNode x, PVirtualNode y, TColumnIndex, int& result) {
                uint32_t kx = *t->GetNodeData<uint32_t>(x), ky = *t->GetNodeData<uint32_t>(y);
                result = kx < ky ? -1 : kx > ky ? 1 : 0;
            };
            // 7919 shares no factor with 5 or 5000, so each value from 0 to count - 1 occurs
            // exactly once; for 5 nodes the order is 0, 4, 3, 2, 1. The expected value can then
            // simply step by one.
            for (uint32_t i = 0; i < count; ++i)
                *sorted->GetNodeData<uint32_t>(sorted->AddChild(nullptr)) = (i * 7919u) % count;
            sorted->SortTree(0, sdAscending);
            uint32_t expected = overridden ? count - 1 : 0;
            for (PVirtualNode n = sorted->GetFirstChildNoInit(nullptr); n; n = n->NextSibling, expected += overridden ? -1 : 1)
                ASSERT_EQ(*sorted->GetNodeData<uint32_t>(n), expected) << count << " nodes, overridden " << overridden;
            // Without the event there is nothing to compare by: the descending sort must leave the
            // first node where the ascending one put it.
            sorted->OnCompareNodes = nullptr;
            sorted->SortTree(0, sdDescending);
            EXPECT_EQ(*sorted->GetNodeData<uint32_t>(sorted->GetFirstChildNoInit(nullptr)), overridden ? count - 1 : 0);
            ExpectConsistent(*sorted);
        }
    }
}

// In a long level where a single node has children, or a single node is still uninitialised, the
// level below that node is sorted too (and the node initialised) wherever it lands.
TEST_F(SortTest, SortTreeReachesTheOneNodeOfALongLevelThatHasChildren)
{
    for (int position : {0, 1500, 2999}) {
        for (bool uninitialised : {false, true}) {
            SCOPED_TRACE(testing::Message() << "position " << position << (uninitialised ? ", uninitialised" : ""));
            tree.Clear();
            tree.BeginUpdate();
            PVirtualNode special = nullptr;
            for (int i = 0; i < 3000; ++i) {
                // Keys from 'a' to 'y' in scattered order; the special node gets the key that
                // puts it at the position tried (first, middle or last after sorting).
                char key = char('a' + (i * 7) % 25);
                PVirtualNode node = Add(tree, nullptr, key);
                // The first node added is the special one. As 'A' it ties with the a nodes and
                // stays ahead of them, as 'Z' it comes after every other, and as 'm' it lands near
                // the middle.
                if (i == 0)
                    special = node;
            }
            *tree.GetNodeData<char16_t>(special) = position == 0 ? u'A' : position == 2999 ? u'Z' : u'm';
            for (const char* p = "cba"; *p; ++p)
                Add(tree, special, *p);
            tree.EndUpdate();
            // Cleared last, with the children already in place, so that the sort has to initialise
            // the node before it sorts below it.
            if (uninitialised)
                ExcludeStates(special, vsInitialized);
            tree.SortTree(0, sdAscending, true);
            EXPECT_EQ(Level(special), "a b c");
            EXPECT_TRUE(HasState(special, vsInitialized));
            // The middle case does not land on 1500 exactly. Each of the 25 letters is dealt out
            // 120 times, and without the special node 1439 nodes have the letters a to l, so the
            // first m has index 1439.
            if (position != 1500) {
                EXPECT_EQ(special->Index, uint32_t(position));
            }
            char16_t previous = 0;
            for (PVirtualNode n = tree.GetFirstChildNoInit(nullptr); n; n = n->NextSibling) {
                char16_t key = *tree.GetNodeData<char16_t>(n) & ~0x20;
                ASSERT_LE(previous, key);
                previous = key;
            }
            ExpectConsistent(tree);
        }
    }
}

// A node initialised by the sort that deletes a sibling and adds another: the sort takes the level
// as it is afterwards.
TEST_F(SortTest, ALevelChangedWhileItIsInitialisedIsSortedAsItIsThen)
{
    tree.BeginUpdate();
    // The letters run from b to y and no node is initialised, so the sort itself raises
    // OnInitNode; the first m is the sixth node.
    for (int i = 0; i < 50; ++i)
        ExcludeStates(Add(tree, nullptr, char('b' + (i * 7) % 24)), vsInitialized);
    tree.EndUpdate();
    bool added = false;
    tree.OnInitNode = [&](TBaseVirtualTree* t, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        if (!added && *t->GetNodeData<char16_t>(node) == u'm') {
            // Set before the tree is changed, so that initialising the inserted node cannot start
            // the change again.
            added = true;
            // Both among the nodes already initialised, so that their number stays the same.
            PVirtualNode first = tree.InsertNode(tree.GetFirstChildNoInit(nullptr), amInsertBefore);
            *tree.GetNodeData<char16_t>(first) = u'a';
            // Deletes the node that was first before. One in and one out keep the number at 50,
            // and 'a', below every other letter, must come out first.
            tree.DeleteNode(first->NextSibling);
        }
    };
    tree.SortTree(0, sdAscending, true);
    EXPECT_TRUE(added);
    EXPECT_EQ(tree.RootNodeCount(), 50u);
    EXPECT_EQ(*tree.GetNodeData<char16_t>(tree.GetFirstChildNoInit(nullptr)), u'a');
    char16_t previous = 0;
    for (PVirtualNode n = tree.GetFirstChildNoInit(nullptr); n; n = n->NextSibling) {
        EXPECT_LE(previous, *tree.GetNodeData<char16_t>(n));
        previous = *tree.GetNodeData<char16_t>(n);
    }
    ExpectConsistent(tree);
}

TEST_F(SortTest, SortTreeWithoutInitLeavesUninitialisedLevels)
{
    PVirtualNode p = Add(tree, nullptr, 'p');
    for (const char* s = "cba"; *s; ++s)
        Add(tree, p, *s);
    ExcludeStates(p, vsInitialized);
    // Without the init argument the children of the uninitialised p are not sorted; with
    // InvalidColumn they stay as they are too, even though initialising is allowed. The last call
    // has both a column and the argument, and sorts them.
    tree.SortTree(0, sdAscending, false);
    EXPECT_EQ(Level(p), "c b a");
    tree.SortTree(InvalidColumn, sdAscending, true);
    EXPECT_EQ(Level(p), "c b a");
    tree.SortTree(0, sdAscending, true);
    EXPECT_EQ(Level(p), "a b c");
}

// Long levels go through the merging and its cache blocks, not only the short runs.
TEST_F(SortTest, LongLevelsSortLikeAStableSortAndSurviveAThrowingCompare)
{
    // Item fills the 8 bytes that SetUp reserved, so the node data size needs no change. With 613
    // different keys among 20000 nodes, each occurs about 32 times, which puts stability to the
    // test.
    struct Item { uint32_t key, sequence; };
    tree.OnCompareNodes = [](TBaseVirtualTree* t, PVirtualNode x, PVirtualNode y, TColumnIndex, int& result) {
        uint32_t kx = t->GetNodeData<Item>(x)->key, ky = t->GetNodeData<Item>(y)->key;
        result = kx < ky ? -1 : kx > ky ? 1 : 0;
    };
    const uint32_t count = 20000;
    auto fill = [&] {
        tree.Clear();
        tree.BeginUpdate();
        for (uint32_t i = 0; i < count; ++i)
            *tree.GetNodeData<Item>(tree.AddChild(nullptr)) = Item{(i * 7919u) % 613u, i};
        tree.EndUpdate();
    };
    auto level = [&] {
        std::vector<uint32_t> sequences;
        for (PVirtualNode n = tree.GetFirstChildNoInit(nullptr); n; n = n->NextSibling)
            sequences.push_back(tree.GetNodeData<Item>(n)->sequence);
        return sequences;
    };
    int calls = 0;
    auto compare = tree.OnCompareNodes;
    tree.OnCompareNodes = [&](TBaseVirtualTree* t, PVirtualNode x, PVirtualNode y, TColumnIndex col, int& r) {
        ++calls;
        compare(t, x, y, col, r);
    };
    int sortCalls = 0;
    for (TSortDirection direction : {sdAscending, sdDescending}) {
        fill();
        calls = 0;
        std::vector<Item> expected;
        for (uint32_t i = 0; i < count; ++i)
            expected.push_back(Item{(i * 7919u) % 613u, i});
        std::stable_sort(expected.begin(), expected.end(), [&](const Item& x, const Item& y) {
            return direction == sdAscending ? x.key < y.key : x.key > y.key;
        });
        std::vector<uint32_t> sequences;
        for (const Item& item : expected)
            sequences.push_back(item.sequence);
        tree.SortTree(0, direction);
        // Read before the second sort, which goes on counting in calls.
        sortCalls = calls;
        EXPECT_EQ(level(), sequences);
        tree.SortTree(0, direction);   // sorted runs are recognised and kept as they are
        EXPECT_EQ(level(), sequences);
        ExpectConsistent(tree);
    }

    // The failure comes in the last merge, when nearly everything has been compared.
    fill();
    std::vector<uint32_t> before = level();
    calls = 0;
    // The counting is done here anew, and compare is the plain handler taken above, so a call is
    // counted once. The count left in sortCalls comes from the descending sort.
    tree.OnCompareNodes = [&](TBaseVirtualTree* t, PVirtualNode x, PVirtualNode y, TColumnIndex col, int& r) {
        if (++calls == sortCalls - 100)
            throw std::runtime_error("compare failed");
        compare(t, x, y, col, r);
    };
    EXPECT_THROW(tree.SortTree(0, sdAscending), std::runtime_error);
    EXPECT_EQ(level(), before);
    EXPECT_EQ(tree.RootNodeCount(), count);
    ExpectConsistent(tree);
    EXPECT_EQ(tree.UpdateCount(), 0u);
}

// A handler whose answers contradict one another (a key that changes under the sort, a broken
// comparison) gives some order, but every node stays in the level exactly once.
TEST_F(SortTest, AHandlerThatContradictsItselfLosesNoNode)
{
    struct Case { const char* name; int (*answer)(uint32_t call); };
    // The first handler turns the top bit of a product into an answer: 0 becomes -1 and 1 becomes
    // 1. Call 1 answers 1 and call 2 answers -1, whatever the nodes are.
    for (Case test : {Case{"scattered", [](uint32_t call) { return int((call * 2654435761u) >> 31) * 2 - 1; }},
                      Case{"always after", [](uint32_t) { return 1; }}, Case{"always before", [](uint32_t) { return -1; }}}) {
        for (uint32_t count : {7u, 100u, 20000u}) {
            SCOPED_TRACE(testing::Message() << test.name << ", " << count << " nodes");
            uint32_t calls = 0;
            tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int& result) {
                result = test.answer(++calls);
            };
            tree.Clear();
            tree.BeginUpdate();
            for (uint32_t i = 0; i < count; ++i)
                *tree.GetNodeData<uint32_t>(tree.AddChild(nullptr)) = i;
            tree.EndUpdate();
            tree.SortTree(0, sdAscending);
            std::vector<uint32_t> found;
            // The bound ends the walk after count + 1 nodes, should the sibling links form a ring;
            // the size check then fails.
            for (PVirtualNode n = tree.GetFirstChildNoInit(nullptr); n && found.size() <= count; n = n->NextSibling)
                found.push_back(*tree.GetNodeData<uint32_t>(n));
            std::sort(found.begin(), found.end());
            ASSERT_EQ(found.size(), count);
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(found[i], i);
            ExpectConsistent(tree);
        }
    }
}

// A level whose nodes expand while SortTree visits them still has every level sorted.
TEST_F(SortTest, SortTreeFollowsLevelsThatChangeWhileItVisitsThem)
{
    struct LateInitTree : TestTree {
        using TestTree::TestTree;
        void Sort(PVirtualNode node, TColumnIndex column, TSortDirection direction, bool) override
        {
            TestTree::Sort(node, column, direction, false);   // leaves the visit to initialise
        }
    } late;
    late.SetNodeDataSize(8);
    late.OnCompareNodes = tree.OnCompareNodes;
    // A null parent marks the top level. Those three nodes gain children and expand when they are
    // initialised; the nodes below them get no children of their own, so the tree ends at level 1.
    late.OnInitNode = [](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode, TVirtualNodeInitStates& states) {
        if (!parent)
            states |= ivsHasChildren | ivsExpanded;
    };
    const char16_t* names = u"cba";
    // The handler makes the three children itself, as their data cannot be written before they
    // exist, and reports the same number in count. They get c, b, a, so an unsorted level would
    // show.
    late.OnInitChildren = [&](TBaseVirtualTree* t, PVirtualNode node, uint32_t& count) {
        count = 3;
        t->SetChildCount(node, 3);
        int i = 0;
        for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
            *t->GetNodeData<char16_t>(child) = names[i++];
    };
    for (const char* p = "zyx"; *p; ++p)
        *late.GetNodeData<char16_t>(late.AddChild(nullptr)) = char16_t(*p);
    for (PVirtualNode n = late.GetFirstChildNoInit(nullptr); n; n = n->NextSibling)
        ExcludeStates(n, vsInitialized);
    late.SortTree(0, sdAscending, true);
    std::vector<PVirtualNode> top;
    for (PVirtualNode n = late.GetFirstChildNoInit(nullptr); n; n = n->NextSibling)
        top.push_back(n);
    EXPECT_EQ(Names(late, top), "x y z");
    for (PVirtualNode parent : top) {
        std::vector<PVirtualNode> children;
        for (PVirtualNode n = late.GetFirstChildNoInit(parent); n; n = n->NextSibling)
            children.push_back(n);
        EXPECT_EQ(Names(late, children), "a b c");
    }
    ExpectConsistent(late);
    // The handlers refer to locals declared after late, which end before it does, so they are
    // removed while those still exist.
    DropHandlers(late);
}

TEST(OptionsTest, DefaultsAndAssignment)
{
    TStringTreeOptions options(nullptr);
    EXPECT_EQ(options.AutoOptions(), 329);
    EXPECT_EQ(options.MiscOptions(), 16809);
    EXPECT_EQ(options.PaintOptions(), 7008);
    EXPECT_EQ(options.SelectionOptions(), 0);
    EXPECT_EQ(options.StringOptions(), 5);
    EXPECT_TRUE(options.MiscOptions() & toAcceptOLEDrop);
    EXPECT_TRUE(options.MiscOptions() & toEditOnClick);
    TStringTreeOptions other(nullptr);
    other.SetPaintOptions(toShowRoot);
    other.SetStringOptions(toShowStaticText);
    other.SetExportMode(emChecked);
    options.Assign(other);
    EXPECT_EQ(options.PaintOptions(), uint32_t(toShowRoot));
    EXPECT_EQ(options.StringOptions(), toShowStaticText);
    // Assign leaves the export mode alone: other has emChecked, but options keeps emAll.
    EXPECT_EQ(options.ExportMode(), emAll);
}

// Offsets are 0 or negative: a node's client top is its absolute top plus the vertical offset.
TEST_F(BehaviourTest, InvalidationOfAScrolledTreeHitsTheNodesOwnRows)
{
    port.SetHandleAllocated(true);
    port.SetClientSize(TSize{100, 200});
    tree.FullExpand();
    tree.SetOffsetXY(0, -18);   // one row scrolled away (default rows are 18 high)
    port.ClearLog();
    tree.InvalidateNode(a1);
    tree.InvalidateToBottom(b);
    // With 18-high rows, 1 has its top at 18 and b at 72. Scrolled by 18, the rows start at 0 and
    // 54: 1 covers 0..18, and the area from b runs 54..200, down to the client height.
    const uint32_t a1Top = tree.GetNodeTop(a1), bTop = tree.GetNodeTop(b);
    std::vector<std::string> expected{
        "invalidate " + std::to_string(a1Top - 18) + ".." + std::to_string(a1Top),
        "invalidate " + std::to_string(bTop - 18) + "..200",
    };
    EXPECT_EQ(port.Log(), expected);
}

} // namespace
} // namespace treeview::test
