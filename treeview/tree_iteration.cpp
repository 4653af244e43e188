// Node iteration of the virtual tree: first, last, next and previous nodes of every kind, levels,
// absolute indexes, subtree walks and full expand/collapse. Forms ending in NoInit never raise
// OnInitNode or OnInitChildren; the others initialise what they return or descend into.
#include "treeview/virtual_tree.h"
#include <exception>

namespace treeview {

namespace {
constexpr char16_t RootAssertion[] = u"Node must not be the hidden root node.";
// How many places ahead a walk along a sorted level asks for nodes: enough to cover a memory read.
constexpr uint32_t WalkAhead = 32;

// The initialisation handlers a walk runs (OnInitNode, OnInitChildren) may delete the node it is
// about to hand out, or the one it stands on: their blocks are kept until the walk is done, and it
// is taken again from where it started, so that what it returns is a live node (or nil).
template <class Step>
PVirtualNode LiveWalk(TBaseVirtualTree& tree, PVirtualNode from, Step step)
{
    // Each round opens a scope of its own and runs the whole step again. Nothing is carried over
    // from the failed round but the starting node, so a step must work out its place from that
    // node and not from pointers kept from before.
    for (;;) {
        TBaseVirtualTree::ReleaseScope scope(tree);
        PVirtualNode result = step();
        if (!IsDeletedNode(result))
            return result;
        // This is tested while the scope is still open, because the block of a deleted starting
        // node is kept just that long. With the start gone there is no place left to walk from,
        // and the answer is nil.
        if (IsDeletedNode(from))
            return nullptr;
    }
}
}

// This is a speed hint and changes nothing in the tree. The node's Index is its place in the kept
// order, so a node at index 10 asks for the entry at 42.
void TBaseVirtualTree::FetchAhead(PVirtualNode node) const
{
    // A sorted level lies scattered in memory; its kept order tells which nodes come next.
    if (!node || node->Parent != m_sorted_parent.load(std::memory_order_relaxed))
        return;
    // The sum is made in size_t, so that an index near the top of its range does not wrap in 32
    // bits. Within the last 32 places of the level the sum lies past the end and nothing is asked
    // for.
    size_t ahead = size_t(node->Index) + WalkAhead;
    if (ahead < m_sorted_children.size())
        FetchNode(m_sorted_children[ahead]);
}

// Asks the processor to load two places of a record: its start, and the first byte behind the
// header and the internal data. A prefetch does not fault on a bad address and has no visible
// effect, so with other compilers the body can be empty.
void TBaseVirtualTree::FetchNode(PVirtualNode node) const
{
#if defined(__GNUC__) || defined(__clang__)
    const char* record = reinterpret_cast<const char*>(node);
    __builtin_prefetch(record);
    __builtin_prefetch(record + sizeof(TVirtualNode) + m_total_internal_data_size);
#else
    (void)node;
#endif
}

// Children come before their parent when the caller asks for it and the paint option is set as
// well. Passing false therefore forces the parent-first order whatever the option says.
#define TREE_CHILDREN_ABOVE(cca) ((cca) && (m_options->PaintOptions() & toChildrenAbove))
// Accepts nil and leaves initialised nodes alone. The argument is evaluated more than once, so it
// must have no side effects, and the handler it may run can delete nodes, so pointers taken before
// it may be stale. The do/while form lets it stand as one statement under an unbraced if.
#define TREE_INIT(node)                                              \
    do {                                                             \
        if ((node) && !HasState((node), vsInitialized))              \
            InitializeNode(node);                                    \
    } while (0)

// With children above, the first node is the deepest one along the first children: for a root
// holding A, A holding A1 and A1 holding A1a, the result is A1a. Getting there initialises the
// nodes on the way and asks them for their children, since GetFirstChild does both.
PVirtualNode TBaseVirtualTree::GetFirst(bool considerChildrenAbove)
{
    return LiveWalk(*this, nullptr, [&]() -> PVirtualNode {
        AfterConstruction();
        if (!TREE_CHILDREN_ABOVE(considerChildrenAbove)) {
            PVirtualNode result = m_root->FirstChild;
            TREE_INIT(result);
            return result;
        }
        PVirtualNode result = nullptr;
        for (PVirtualNode run = GetFirstChild(nullptr); run; run = GetFirstChild(run))
            result = run;
        return result;
    });
}

// Children that have not been created yet are not asked for, so the descent ends at the deepest
// first child that exists now. The initialising form may go deeper in the same tree.
PVirtualNode TBaseVirtualTree::GetFirstNoInit(bool considerChildrenAbove)
{
    AfterConstruction();
    PVirtualNode result = m_root->FirstChild;
    if (TREE_CHILDREN_ABOVE(considerChildrenAbove) && HasState(m_root, vsHasChildren))
        while (result && result->FirstChild)
            result = result->FirstChild;
    return result;
}

// Shared body of GetFirstChild and GetLastChild; the member pointer chooses which end of the child
// list is read. Nil and the hidden root both mean the top level, which is read without asking for
// children.
PVirtualNode TBaseVirtualTree::EndChild(PVirtualNode node, PVirtualNode TVirtualNode::*end)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        AfterConstruction();
        PVirtualNode result = nullptr;
        if (!node || node == m_root) {
            result = m_root->*end;
        } else {
            // The node is initialised before vsHasChildren is read, as its initialisation may
            // decide whether it has children. Children are then asked for only while the count is
            // still 0.
            TREE_INIT(node);
            if (HasState(node, vsHasChildren)) {
                if (node->ChildCount == 0)
                    InitializeChildren(node);
                result = node->*end;
            }
        }
        TREE_INIT(result);
        return result;
    });
}

PVirtualNode TBaseVirtualTree::GetFirstChild(PVirtualNode node) { return EndChild(node, &TVirtualNode::FirstChild); }

// Nil and the root both give the first top-level node. For a node whose children were not created
// yet the answer is nil, even when it is marked as having some.
PVirtualNode TBaseVirtualTree::GetFirstChildNoInit(PVirtualNode node)
{
    AfterConstruction();
    return (!node || node == m_root) ? m_root->FirstChild : node->FirstChild;
}

PVirtualNode TBaseVirtualTree::GetLastChild(PVirtualNode node) { return EndChild(node, &TVirtualNode::LastChild); }

// Unlike the first-child form, this one also needs vsHasChildren on the node before it reads the
// link. GetLastNoInit relies on the nil it gives for a childless node to end its descent.
PVirtualNode TBaseVirtualTree::GetLastChildNoInit(PVirtualNode node)
{
    AfterConstruction();
    if (!node || node == m_root)
        return m_root->LastChild;
    return HasState(node, vsHasChildren) ? node->LastChild : nullptr;
}

// Uninitialised nodes are stepped over and stay uninitialised, so no handler runs and no release
// scope is needed. The same holds for the next and previous forms below.
PVirtualNode TBaseVirtualTree::GetFirstInitialized(bool considerChildrenAbove)
{
    PVirtualNode run = GetFirstNoInit(considerChildrenAbove);
    while (run && !HasState(run, vsInitialized))
        run = GetNextNoInit(run, considerChildrenAbove);
    return run;
}

PVirtualNode TBaseVirtualTree::GetNextInitialized(PVirtualNode node, bool considerChildrenAbove)
{
    PVirtualNode run = GetNextNoInit(node, considerChildrenAbove);
    while (run && !HasState(run, vsInitialized))
        run = GetNextNoInit(run, considerChildrenAbove);
    return run;
}

PVirtualNode TBaseVirtualTree::GetPreviousInitialized(PVirtualNode node, bool considerChildrenAbove)
{
    PVirtualNode run = GetPreviousNoInit(node, considerChildrenAbove);
    while (run && !HasState(run, vsInitialized))
        run = GetPreviousNoInit(run, considerChildrenAbove);
    return run;
}

// Takes the last node in the no-init order and, when that one is not initialised, walks backwards
// from it until an initialised node turns up.
PVirtualNode TBaseVirtualTree::GetLastInitialized(PVirtualNode node, bool considerChildrenAbove)
{
    PVirtualNode result = GetLastNoInit(node, considerChildrenAbove);
    if (result && !HasState(result, vsInitialized))
        result = GetPreviousInitialized(result, considerChildrenAbove);
    return result;
}

PVirtualNode TBaseVirtualTree::GetFirstLeaf() { return GetNextLeaf(nullptr); }

// With nil or the root, the first top-level node is itself a candidate; with a node, the search
// begins after it.
PVirtualNode TBaseVirtualTree::GetNextLeaf(PVirtualNode node)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        AfterConstruction();
        PVirtualNode run = (!node || node == m_root) ? m_root->FirstChild : GetNext(node);
        while (run) {
            // Whether a node is a leaf is read from vsHasChildren, so it must be initialised
            // first. This search therefore initialises the nodes it passes, not just the one it
            // returns.
            TREE_INIT(run);
            if (!HasState(run, vsHasChildren))
                return run;
            run = GetNext(run);
        }
        return nullptr;
    });
}

// Mirror of GetNextLeaf. From nil or the root it begins at the last top-level node and goes
// backwards from there.
PVirtualNode TBaseVirtualTree::GetPreviousLeaf(PVirtualNode node)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        AfterConstruction();
        PVirtualNode run = (!node || node == m_root) ? m_root->LastChild : GetPrevious(node);
        while (run) {
            TREE_INIT(run);
            if (!HasState(run, vsHasChildren))
                return run;
            run = GetPrevious(run);
        }
        return nullptr;
    });
}

// Levels count from 0 for top-level nodes. The search uses the no-init walk, so it finds nodes
// that exist already and does not create children to reach a deeper level; the node found is
// initialised before it is returned.
PVirtualNode TBaseVirtualTree::GetFirstLevel(uint32_t nodeLevel)
{
    return LiveWalk(*this, nullptr, [&]() -> PVirtualNode {
        PVirtualNode run = GetFirstNoInit(true);
        while (run && GetNodeLevel(run) != nodeLevel)
            run = GetNextNoInit(run, true);
        TREE_INIT(run);
        return run;
    });
}

// Looks for the next node of the wanted level after the given one. Nodes above that level are
// stepped from with GetNext, which initialises as it goes, while nodes at or below it are left by
// way of a following sibling, so that their subtrees are not visited or created. Nil and the root
// give nil.
PVirtualNode TBaseVirtualTree::GetNextLevel(PVirtualNode node, uint32_t nodeLevel)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        if (!node || node == m_root)
            return nullptr;
        // Subtrees already at or below the wanted level are skipped whole.
        auto skipSubtree = [&](PVirtualNode from) -> PVirtualNode {
            // Climbs until a node with a following sibling is found. Take level 1 wanted, and A2
            // the last child of A: A2 has no next sibling, A has B, so B is returned. B is at
            // level 0, and the loop below goes on from it with GetNext.
            for (PVirtualNode run = from; run && run != m_root; run = run->Parent)
                if (run->NextSibling) {
                    TREE_INIT(run->NextSibling);
                    return run->NextSibling;
                }
            return nullptr;
        };
        PVirtualNode run = GetNodeLevel(node) < nodeLevel ? GetNext(node) : skipSubtree(node);
        while (run) {
            uint32_t level = GetNodeLevel(run);
            if (level == nodeLevel)
                return run;
            run = level < nodeLevel ? GetNext(run) : skipSubtree(run);
        }
        return nullptr;
    });
}

// Goes back node by node without skipping subtrees, so it may initialise nodes of other levels on
// the way.
PVirtualNode TBaseVirtualTree::GetPreviousLevel(PVirtualNode node, uint32_t nodeLevel)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        if (!node || node == m_root)
            return nullptr;
        PVirtualNode run = GetPrevious(node);
        while (run && GetNodeLevel(run) != nodeLevel)
            run = GetPrevious(run);
        return run;
    });
}

PVirtualNode TBaseVirtualTree::GetFirstChecked(TCheckState state, bool considerChildrenAbove)
{
    return GetNextChecked(nullptr, state, considerChildrenAbove);
}

// Nil or the root starts the search at the first node, which is itself a candidate; that is how
// GetFirstChecked works. The check state is compared as stored, without initialising the nodes
// passed, and just the node found is initialised.
PVirtualNode TBaseVirtualTree::GetNextChecked(PVirtualNode node, TCheckState state, bool considerChildrenAbove)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        PVirtualNode run = (!node || node == m_root) ? GetFirstNoInit(considerChildrenAbove)
                                                     : GetNextNoInit(node, considerChildrenAbove);
        while (run && run->CheckState != state)
            run = GetNextNoInit(run, considerChildrenAbove);
        TREE_INIT(run);
        return run;
    });
}

// Nil or the root starts at the very last node in the order, which is a candidate too; otherwise
// the search begins before the given node.
PVirtualNode TBaseVirtualTree::GetPreviousChecked(PVirtualNode node, TCheckState state, bool considerChildrenAbove)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        PVirtualNode run = (!node || node == m_root) ? GetLastNoInit(nullptr, considerChildrenAbove)
                                                     : GetPreviousNoInit(node, considerChildrenAbove);
        while (run && run->CheckState != state)
            run = GetPreviousNoInit(run, considerChildrenAbove);
        TREE_INIT(run);
        return run;
    });
}

PVirtualNode TBaseVirtualTree::GetFirstCutCopy(bool considerChildrenAbove)
{
    return GetNextCutCopy(nullptr, considerChildrenAbove);
}

// Without a pending cut or copy the answer is nil at once, which spares a walk through the whole
// tree. GetFirstCutCopy comes here with nil, so the first node is tested as well.
PVirtualNode TBaseVirtualTree::GetNextCutCopy(PVirtualNode node, bool considerChildrenAbove)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        if (!(m_states & (tsCutPending | tsCopyPending)))
            return nullptr;
        PVirtualNode run = (!node || node == m_root) ? GetFirstNoInit(considerChildrenAbove)
                                                     : GetNextNoInit(node, considerChildrenAbove);
        while (run && !HasState(run, vsCutOrCopy))
            run = GetNextNoInit(run, considerChildrenAbove);
        TREE_INIT(run);
        return run;
    });
}

PVirtualNode TBaseVirtualTree::GetPreviousCutCopy(PVirtualNode node, bool considerChildrenAbove)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        if (!(m_states & (tsCutPending | tsCopyPending)))
            return nullptr;
        PVirtualNode run = (!node || node == m_root) ? GetLastNoInit(nullptr, considerChildrenAbove)
                                                     : GetPreviousNoInit(node, considerChildrenAbove);
        while (run && !HasState(run, vsCutOrCopy))
            run = GetPreviousNoInit(run, considerChildrenAbove);
        TREE_INIT(run);
        return run;
    });
}

PVirtualNode TBaseVirtualTree::GetFirstSelected(bool considerChildrenAbove)
{
    return GetNextSelected(nullptr, considerChildrenAbove);
}

PVirtualNode TBaseVirtualTree::GetNextSelected(PVirtualNode node, bool considerChildrenAbove)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        // With nothing selected the walk is skipped; otherwise it would visit the rest of the tree
        // just to find nothing.
        if (m_selection_count <= 0)
            return nullptr;
        PVirtualNode run = (!node || node == m_root) ? GetFirstNoInit(considerChildrenAbove)
                                                     : GetNextNoInit(node, considerChildrenAbove);
        while (run && !HasState(run, vsSelected))
            run = GetNextNoInit(run, considerChildrenAbove);
        TREE_INIT(run);
        return run;
    });
}

PVirtualNode TBaseVirtualTree::GetPreviousSelected(PVirtualNode node, bool considerChildrenAbove)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        if (m_selection_count <= 0)
            return nullptr;
        // From the very last node (not only the root's last child), so that no selected descendant of
        // the last top-level node is missed.
        PVirtualNode run = (!node || node == m_root) ? GetLastNoInit(nullptr, considerChildrenAbove)
                                                     : GetPreviousNoInit(node, considerChildrenAbove);
        while (run && !HasState(run, vsSelected))
            run = GetPreviousNoInit(run, considerChildrenAbove);
        TREE_INIT(run);
        return run;
    });
}

// The last node below the given one, or of the whole tree for nil, and nil when there is no child.
// Children are asked for on the way down, so a large tree is created along its last branch only.
PVirtualNode TBaseVirtualTree::GetLast(PVirtualNode node, bool considerChildrenAbove)
{
    // The descent holds each level's node across the next level's handlers.
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        PVirtualNode result = GetLastChild(node);
        // With children above, a parent follows its subtree, so the last child is already the last
        // node and the descent is left out.
        if (!TREE_CHILDREN_ABOVE(considerChildrenAbove))
            while (result) {
                PVirtualNode next = GetLastChild(result);
                if (!next)
                    break;
                result = next;
            }
        return result;
    });
}

// Same result as GetLast, but over the children that exist now. It backs the backward searches and
// PreviousNodeInOrder when they must not run handlers.
PVirtualNode TBaseVirtualTree::GetLastNoInit(PVirtualNode node, bool considerChildrenAbove)
{
    PVirtualNode result = GetLastChildNoInit(node);
    if (!TREE_CHILDREN_ABOVE(considerChildrenAbove))
        while (result) {
            PVirtualNode next = GetLastChildNoInit(result);
            if (!next)
                break;
            result = next;
        }
    return result;
}

// One step forward in either order. For A holding A1 and A2, followed by B, parent-first order is
// A, A1, A2, B and children-above order is A1, A2, A, B. The step does not guard against handlers
// deleting nodes; GetNext wraps it in LiveWalk for that. Nil gives nil, which ends the callers'
// loops.
PVirtualNode TBaseVirtualTree::NextNodeInOrder(PVirtualNode node, bool doInit, bool considerChildrenAbove)
{
    if (!node)
        return nullptr;
    CORE_ASSERT(node != m_root, RootAssertion);
    FetchAhead(node);
    PVirtualNode result = nullptr;
    if (!TREE_CHILDREN_ABOVE(considerChildrenAbove)) {
        // Children are created before the FirstChild link is read. Otherwise a node that has
        // children but was not asked for them would be passed as if it were childless.
        if (doInit && HasState(node, vsHasChildren) && node->ChildCount == 0)
            InitializeChildren(node);
        if (node->FirstChild) {
            result = node->FirstChild;
        } else {
            // Without children the next node is the sibling after this node or after its nearest
            // ancestor that has one. From A2 the loop climbs to A and gives B; when it reaches the
            // root, the node was the last one.
            for (PVirtualNode run = node; run != m_root; run = run->Parent)
                if (run->NextSibling) {
                    result = run->NextSibling;
                    break;
                }
        }
    } else if (node->NextSibling) {
        // With children above, a sibling's subtree comes before the sibling, so the walk goes down
        // first children to the deepest one. Each node is initialised and asked for children
        // before its link is read.
        result = node->NextSibling;
        while (true) {
            if (doInit) {
                TREE_INIT(result);
                if (HasState(result, vsHasChildren) && result->ChildCount == 0)
                    InitializeChildren(result);
            }
            if (!result->FirstChild)
                break;
            result = result->FirstChild;
        }
    } else {
        // The last child is followed by its parent, whose other children are done by now. After
        // the last top-level node the walk ends, as the hidden root must not be handed out.
        result = node->Parent == m_root ? nullptr : node->Parent;
    }
    if (doInit)
        TREE_INIT(result);
    return result;
}

// Mirror of NextNodeInOrder. For A holding A1 and A2, followed by B, the node before B is A2 in
// parent-first order and A in children-above order, where A2 comes before A.
PVirtualNode TBaseVirtualTree::PreviousNodeInOrder(PVirtualNode node, bool doInit, bool considerChildrenAbove)
{
    if (!node)
        return nullptr;
    CORE_ASSERT(node != m_root, RootAssertion);
    PVirtualNode result = nullptr;
    if (!TREE_CHILDREN_ABOVE(considerChildrenAbove)) {
        if (node->PrevSibling) {
            result = node->PrevSibling;
            // What comes just before a node is the last descendant of its previous sibling. False
            // is passed because this branch is in parent-first order already. A sibling without
            // children gives nil here and is the answer itself.
            PVirtualNode last = doInit ? GetLast(result, false) : GetLastNoInit(result, false);
            if (last)
                result = last;
        } else {
            result = node->Parent == m_root ? nullptr : node->Parent;
        }
    } else {
        if (doInit && HasState(node, vsHasChildren) && node->ChildCount == 0)
            InitializeChildren(node);
        // With children above, a node's last child comes right before it. A childless node goes to
        // the previous sibling of itself or of its nearest ancestor that has one.
        if (node->LastChild) {
            result = node->LastChild;
        } else {
            for (PVirtualNode run = node; run != m_root; run = run->Parent)
                if (run->PrevSibling) {
                    result = run->PrevSibling;
                    break;
                }
        }
    }
    if (doInit)
        TREE_INIT(result);
    return result;
}

PVirtualNode TBaseVirtualTree::GetNext(PVirtualNode node, bool cca)
{
    // The common step (children asked for already, the next node initialised) runs no handler and
    // needs no release scope: a long walk pays for one only where it initialises.
    if (node && !IsDeletedNode(node) && !TREE_CHILDREN_ABOVE(cca) && !(HasState(node, vsHasChildren) && node->ChildCount == 0)) {
        // The step is tried without initialising. If it lands on a node not initialised yet, that
        // result is dropped and the step is made again below, where handlers may run under a
        // release scope.
        PVirtualNode result = NextNodeInOrder(node, false, false);
        if (!result || HasState(result, vsInitialized))
            return result;
    }
    // Out of line, so that the common step does not set up what the scope's step needs.
    return [&]() __attribute__((noinline)) { return LiveWalk(*this, node, [&] { return NextNodeInOrder(node, true, cca); }); }();
}
PVirtualNode TBaseVirtualTree::GetNextNoInit(PVirtualNode node, bool cca) { return NextNodeInOrder(node, false, cca); }
PVirtualNode TBaseVirtualTree::GetPrevious(PVirtualNode node, bool cca)
{
    return LiveWalk(*this, node, [&] { return PreviousNodeInOrder(node, true, cca); });
}
PVirtualNode TBaseVirtualTree::GetPreviousNoInit(PVirtualNode node, bool cca) { return PreviousNodeInOrder(node, false, cca); }

PVirtualNode TBaseVirtualTree::GetNextSibling(PVirtualNode node)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        if (!node)
            return nullptr;
        CORE_ASSERT(node != m_root, RootAssertion);
        PVirtualNode result = node->NextSibling;
        TREE_INIT(result);
        return result;
    });
}

PVirtualNode TBaseVirtualTree::GetPreviousSibling(PVirtualNode node)
{
    return LiveWalk(*this, node, [&]() -> PVirtualNode {
        if (!node)
            return nullptr;
        CORE_ASSERT(node != m_root, RootAssertion);
        PVirtualNode result = node->PrevSibling;
        TREE_INIT(result);
        return result;
    });
}

// ---- Visible nodes ----

PVirtualNode TBaseVirtualTree::NextVisibleSiblingImpl(PVirtualNode node, bool includeHidden, bool doInit)
{
    // Nil is asserted against here, whereas GetNextSibling answers nil for it. Callers must check
    // their node first, as GetFirstVisibleChild does.
    CORE_ASSERT(node && node != m_root, u"Invalid parameter.");
    for (PVirtualNode run = node->NextSibling; run; run = run->NextSibling) {
        if (doInit)
            TREE_INIT(run);
        // vsVisible is the node's own flag; whether its parents are expanded is not looked at. It
        // is read after the initialisation, which may change it. With includeHidden set, the test
        // for effectively hidden nodes is left out.
        if (HasState(run, vsVisible) && (includeHidden || !IsEffectivelyHidden(run)))
            return run;
    }
    return nullptr;
}

PVirtualNode TBaseVirtualTree::PreviousVisibleSiblingImpl(PVirtualNode node, bool includeHidden, bool doInit)
{
    CORE_ASSERT(node && node != m_root, u"Invalid parameter.");
    for (PVirtualNode run = node->PrevSibling; run; run = run->PrevSibling) {
        if (doInit)
            TREE_INIT(run);
        if (HasState(run, vsVisible) && (includeHidden || !IsEffectivelyHidden(run)))
            return run;
    }
    return nullptr;
}

PVirtualNode TBaseVirtualTree::GetNextVisibleSibling(PVirtualNode node, bool h)
{
    return LiveWalk(*this, node, [&] { return NextVisibleSiblingImpl(node, h, true); });
}
PVirtualNode TBaseVirtualTree::GetNextVisibleSiblingNoInit(PVirtualNode node, bool h) { return NextVisibleSiblingImpl(node, h, false); }
PVirtualNode TBaseVirtualTree::GetPreviousVisibleSibling(PVirtualNode node, bool h)
{
    return LiveWalk(*this, node, [&] { return PreviousVisibleSiblingImpl(node, h, true); });
}
PVirtualNode TBaseVirtualTree::GetPreviousVisibleSiblingNoInit(PVirtualNode node, bool h) { return PreviousVisibleSiblingImpl(node, h, false); }

// The first child is kept when it passes, otherwise the search goes on along its siblings. The
// node's own expanded state is not checked, so the children of a collapsed node are found too.
PVirtualNode TBaseVirtualTree::GetFirstVisibleChild(PVirtualNode node, bool includeHidden)
{
    PVirtualNode result = GetFirstChild(node);
    if (result && (!HasState(result, vsVisible) || (!includeHidden && IsEffectivelyHidden(result))))
        result = GetNextVisibleSibling(result, includeHidden);
    return result;
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleChildNoInit(PVirtualNode node, bool includeHidden)
{
    PVirtualNode result = GetFirstChildNoInit(node);
    if (result && (!HasState(result, vsVisible) || (!includeHidden && IsEffectivelyHidden(result))))
        result = GetNextVisibleSiblingNoInit(result, includeHidden);
    return result;
}

// The last visible child of a node that shows its children. In contrast to the first-child forms,
// a node that is collapsed or not fully visible gives nil, and LastVisibleImpl depends on this to
// stop its descent. For nil or the root there is no such condition.
PVirtualNode TBaseVirtualTree::LastVisibleChildImpl(PVirtualNode node, bool includeHidden, bool doInit)
{
    AfterConstruction();
    PVirtualNode result;
    if (node && node != m_root) {
        if (!FullyVisible(node) || !HasState(node, vsExpanded))
            return nullptr;
        result = doInit ? GetLastChild(node) : GetLastChildNoInit(node);
    } else {
        result = m_root->LastChild;
        if (doInit)
            TREE_INIT(result);
    }
    if (result && (!HasState(result, vsVisible) || (!includeHidden && IsEffectivelyHidden(result))))
        result = PreviousVisibleSiblingImpl(result, includeHidden, doInit);
    return result;
}

PVirtualNode TBaseVirtualTree::GetLastVisibleChild(PVirtualNode node, bool h)
{
    return LiveWalk(*this, node, [&] { return LastVisibleChildImpl(node, h, true); });
}
PVirtualNode TBaseVirtualTree::GetLastVisibleChildNoInit(PVirtualNode node, bool h) { return LastVisibleChildImpl(node, h, false); }

PVirtualNode TBaseVirtualTree::LastVisibleImpl(PVirtualNode node, bool considerChildrenAbove, bool includeHidden, bool doInit)
{
    PVirtualNode result = LastVisibleChildImpl(node, includeHidden, doInit);
    // Goes down from last visible child to last visible child. If A is expanded and its last child
    // A2 is collapsed, the query for A2 gives nil and A2 is the result, whatever lies below it.
    // With children above, the last visible child itself comes last.
    if (!TREE_CHILDREN_ABOVE(considerChildrenAbove))
        while (result) {
            PVirtualNode next = LastVisibleChildImpl(result, includeHidden, doInit);
            if (!next)
                break;
            result = next;
        }
    return result;
}

PVirtualNode TBaseVirtualTree::GetLastVisible(PVirtualNode node, bool cca, bool h)
{
    return LiveWalk(*this, node, [&] { return LastVisibleImpl(node, cca, h, true); });
}
PVirtualNode TBaseVirtualTree::GetLastVisibleNoInit(PVirtualNode node, bool cca, bool h) { return LastVisibleImpl(node, cca, h, false); }

// The first visible node below the given one, or of the whole tree for nil. The two orders have a
// branch each; a result that is effectively hidden is then exchanged for the next visible node
// when hidden ones are not wanted.
PVirtualNode TBaseVirtualTree::FirstVisibleImpl(PVirtualNode node, bool considerChildrenAbove, bool includeHidden, bool doInit)
{
    AfterConstruction();
    if (!node)
        node = m_root;
    if (!HasState(node, vsHasChildren))
        return nullptr;
    PVirtualNode result = doInit ? GetFirstChild(node) : GetFirstChildNoInit(node);
    if (!result)
        return nullptr;
    if (TREE_CHILDREN_ABOVE(considerChildrenAbove)) {
        while (true) {
            while (!HasState(result, vsVisible) && result->NextSibling) {
                result = result->NextSibling;
                if (doInit)
                    TREE_INIT(result);
            }
            // The whole level was passed without finding a visible node. In children-above order
            // the parent comes right after its children, so it is taken; at the top level there is
            // nothing left to take.
            if (!HasState(result, vsVisible)) {
                result = result->Parent == m_root ? nullptr : result->Parent;
                break;
            }
            // The children of a collapsed node are not shown, so this node is the first one. An
            // expanded node is preceded by its children and the walk goes on down.
            if (!HasState(result, vsExpanded))
                break;
            if (doInit && HasState(result, vsHasChildren) && result->ChildCount == 0)
                InitializeChildren(result);
            if (!result->FirstChild)
                break;
            result = result->FirstChild;
            if (doInit)
                TREE_INIT(result);
        }
    } else {
        // In parent-first order a node without vsVisible is left together with its subtree, by its
        // next sibling or that of the nearest ancestor that has one. Its children are not tested,
        // as they cannot be shown without it.
        while (result && !HasState(result, vsVisible)) {
            if (result->NextSibling) {
                result = result->NextSibling;
            } else {
                PVirtualNode up = result->Parent;
                while (up != m_root && !up->NextSibling)
                    up = up->Parent;
                result = up == m_root ? nullptr : up->NextSibling;
            }
            if (doInit)
                TREE_INIT(result);
        }
    }
    if (result && !includeHidden && IsEffectivelyHidden(result))
        result = NextVisibleImpl(result, true, doInit);
    return result;
}

PVirtualNode TBaseVirtualTree::GetFirstVisible(PVirtualNode node, bool cca, bool h)
{
    return LiveWalk(*this, node, [&] { return FirstVisibleImpl(node, cca, h, true); });
}
PVirtualNode TBaseVirtualTree::GetFirstVisibleNoInit(PVirtualNode node, bool cca, bool h) { return FirstVisibleImpl(node, cca, h, false); }

// Climbs to the nearest ancestor that is fully visible and, unless includeHidden is set, not
// effectively hidden. When there is none the result is the hidden root and not nil, so callers
// must compare with m_root.
PVirtualNode TBaseVirtualTree::GetVisibleParent(PVirtualNode node, bool includeHidden)
{
    CORE_ASSERT(node, u"Node must not be nil.");
    CORE_ASSERT(node != m_root, RootAssertion);
    PVirtualNode result = node->Parent;
    while (result != m_root && !(FullyVisible(result) && (includeHidden || !IsEffectivelyHidden(result))))
        result = result->Parent;
    return result;
}

// The next visible node, found in rounds: a round works out one candidate, and if that candidate
// is effectively hidden, the next round goes on from it. The loop ends with a node that is not
// hidden or with nil.
PVirtualNode TBaseVirtualTree::NextVisibleImpl(PVirtualNode node, bool considerChildrenAbove, bool doInit)
{
    if (!node)
        return nullptr;
    CORE_ASSERT(node != m_root, RootAssertion);
    FetchAhead(node);
    // Following siblings of from, climbing to the parents' siblings; the first with vsVisible.
    auto walkOn = [&](PVirtualNode from) -> PVirtualNode {
        // The starting node itself is not tested, just what follows it. Siblings are initialised
        // before their flag is read, while the subtrees of invisible siblings are passed over.
        for (PVirtualNode run = from; run && run != m_root; run = run->Parent)
            for (PVirtualNode sibling = run->NextSibling; sibling; sibling = sibling->NextSibling) {
                if (doInit)
                    TREE_INIT(sibling);
                if (HasState(sibling, vsVisible))
                    return sibling;
            }
        return nullptr;
    };
    bool descend = true;
    while (true) {
        PVirtualNode start = node;
        // A node that is not shown has no place in the visible order, so the search starts from an
        // ancestor instead and may not descend from there. If A1 is not fully visible but its
        // parent A is, the walk goes on after A, with A's next visible sibling.
        if (!FullyVisible(start)) {
            PVirtualNode parent = GetVisibleParent(start, true);
            if (parent == m_root) {
                // Nothing above is shown: go on after the top-level branch.
                while (start->Parent != m_root)
                    start = start->Parent;
                descend = false;
            } else {
                start = parent;
                descend = false;
                // The visible parent precedes the node; what follows it is after its subtree.
            }
        }
        PVirtualNode candidate = nullptr;
        if (TREE_CHILDREN_ABOVE(considerChildrenAbove)) {
            PVirtualNode sibling = start->NextSibling;
            while (sibling && !HasState(sibling, vsVisible))
                sibling = sibling->NextSibling;
            if (sibling) {
                if (doInit)
                    TREE_INIT(sibling);
                candidate = sibling;
                while (HasState(candidate, vsExpanded)) {
                    if (doInit && HasState(candidate, vsHasChildren) && candidate->ChildCount == 0)
                        InitializeChildren(candidate);
                    PVirtualNode child = candidate->FirstChild;
                    if (!child || !HasState(child, vsVisible))
                        break;
                    if (doInit)
                        TREE_INIT(child);
                    candidate = child;
                }
            } else {
                // The last visible node of a level is followed by its parent in this order, and
                // the last one at the top level ends the walk.
                candidate = start->Parent == m_root ? nullptr : start->Parent;
            }
        } else {
            // An expanded node may still lack its children. They are created before FirstChild is
            // read, or the walk would take the node for childless and go on to its sibling.
            if (descend && doInit && HasState(start, vsExpanded) && HasState(start, vsHasChildren) && start->ChildCount == 0)
                InitializeChildren(start);
            if (descend && HasState(start, vsExpanded) && start->FirstChild) {
                PVirtualNode child = start->FirstChild;
                if (doInit)
                    TREE_INIT(child);
                candidate = HasState(child, vsVisible) ? child : nullptr;
                // The first child is not visible, so its siblings are tried. If none of them is
                // visible either, the node counts as having nothing to show and the walk goes on
                // after it.
                if (!candidate) {
                    candidate = nullptr;
                    for (PVirtualNode sibling = child->NextSibling; sibling && !candidate; sibling = sibling->NextSibling) {
                        if (doInit)
                            TREE_INIT(sibling);
                        if (HasState(sibling, vsVisible))
                            candidate = sibling;
                    }
                    if (!candidate)
                        candidate = walkOn(start);
                }
            } else {
                candidate = walkOn(start);
            }
        }
        if (doInit)
            TREE_INIT(candidate);
        if (!candidate || !IsEffectivelyHidden(candidate))
            return candidate;
        // A hidden node hides its subtree as well: go on after it.
        node = candidate;
        // In parent-first order the next round must not enter the hidden node's children, so it
        // goes straight on to what follows the subtree. With children above the flag is not read.
        descend = TREE_CHILDREN_ABOVE(considerChildrenAbove);
    }
}

PVirtualNode TBaseVirtualTree::GetNextVisible(PVirtualNode node, bool cca)
{
    return LiveWalk(*this, node, [&] { return NextVisibleImpl(node, cca, true); });
}
PVirtualNode TBaseVirtualTree::GetNextVisibleNoInit(PVirtualNode node, bool cca) { return NextVisibleImpl(node, cca, false); }

// Works in rounds like NextVisibleImpl: a candidate that is not effectively visible becomes the
// node of the next round, so the search keeps moving backwards until it finds a visible node or
// runs out.
PVirtualNode TBaseVirtualTree::PreviousVisibleImpl(PVirtualNode node, bool considerChildrenAbove, bool doInit)
{
    if (!node)
        return nullptr;
    CORE_ASSERT(node != m_root, RootAssertion);
    while (true) {
        PVirtualNode candidate = nullptr;
        if (!FullyVisible(node)) {
            PVirtualNode parent = GetVisibleParent(node, true);
            if (parent != m_root) {
                candidate = parent;
                if (TREE_CHILDREN_ABOVE(considerChildrenAbove)) {
                    PVirtualNode last = LastVisibleImpl(parent, true, false, doInit);
                    if (last)
                        candidate = last;
                }
            }
        } else if (TREE_CHILDREN_ABOVE(considerChildrenAbove)) {
            // With children above, the node before an expanded node is its last visible child, so
            // the children must exist before LastChild is read. A collapsed node skips this and
            // looks to the siblings before it.
            if (doInit && HasState(node, vsExpanded) && HasState(node, vsHasChildren) && node->ChildCount == 0)
                InitializeChildren(node);
            if (HasState(node, vsExpanded))
                for (PVirtualNode child = node->LastChild; child && !candidate; child = child->PrevSibling)
                    if (HasState(child, vsVisible))
                        candidate = child;
            // Runs only while no child was found. It tries the preceding siblings of the node,
            // then those of its ancestors, nearest level first, and stops below the root.
            for (PVirtualNode run = node; !candidate && run != m_root; run = run->Parent)
                for (PVirtualNode sibling = run->PrevSibling; sibling && !candidate; sibling = sibling->PrevSibling) {
                    if (doInit)
                        TREE_INIT(sibling);
                    if (HasState(sibling, vsVisible))
                        candidate = sibling;
                }
        } else {
            PVirtualNode sibling = node->PrevSibling;
            while (sibling) {
                if (doInit)
                    TREE_INIT(sibling);
                if (HasState(sibling, vsVisible))
                    break;
                sibling = sibling->PrevSibling;
            }
            if (sibling) {
                // In parent-first order the last visible descendant of the preceding sibling comes
                // right before the node. A hidden sibling is not looked into: it becomes the
                // candidate itself, and the check at the end of the round decides whether to go on
                // from it.
                PVirtualNode last = IsEffectivelyHidden(sibling) ? nullptr : LastVisibleImpl(sibling, true, true, doInit);
                candidate = last ? last : sibling;
            } else {
                // No visible sibling comes before the node, so it is the first one shown below its
                // parent, and the parent precedes it. For a top-level node the walk ends.
                candidate = node->Parent == m_root ? nullptr : node->Parent;
            }
        }
        if (doInit)
            TREE_INIT(candidate);
        if (!candidate || IsEffectivelyVisible(candidate))
            return candidate;
        node = candidate;
    }
}

PVirtualNode TBaseVirtualTree::GetPreviousVisible(PVirtualNode node, bool cca)
{
    return LiveWalk(*this, node, [&] { return PreviousVisibleImpl(node, cca, true); });
}
PVirtualNode TBaseVirtualTree::GetPreviousVisibleNoInit(PVirtualNode node, bool cca) { return PreviousVisibleImpl(node, cca, false); }

// ---- Levels, ancestry and indexes ----

uint32_t TBaseVirtualTree::GetNodeLevel(PVirtualNode node) const
{
    uint32_t level = 0;
    if (!node || node == m_root)
        return 0;
    for (PVirtualNode run = node->Parent; run && run != m_root; run = run->Parent)
        ++level;
    return level;
}

// True for an ancestor at any depth, not just the direct parent. A node is not its own parent, and
// nil on either side gives false.
bool TBaseVirtualTree::HasAsParent(PVirtualNode node, PVirtualNode potentialParent) const
{
    if (!node || !potentialParent || node == potentialParent)
        return false;
    // The loop below stops before the root, so the root is answered for here: it is above every
    // other node.
    if (potentialParent == m_root)
        return true;
    for (PVirtualNode run = node->Parent; run && run != m_root; run = run->Parent)
        if (run == potentialParent)
            return true;
    return false;
}

// The number of nodes before this one in parent-first order, counted from 0, whether shown or not.
// Preceding siblings add their TotalCount, which includes themselves, and each ancestor adds 1.
// For A holding A1 and A2, followed by B, A2 gets 1 for A1 and 1 for A, which is 2, and B gets A's
// total of 3.
uint32_t TBaseVirtualTree::AbsoluteIndex(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "AbsoluteIndex");
    ReleaseScope releaseScope(*this);
    // OnInitNode of a node on the way may delete or add nodes: the count then starts again, and is
    // 0 once the node itself is gone.
    for (;;) {
        if (IsDeletedNode(node))
            return 0;
        // This counter is compared after each initialisation. A different value means that counts
        // or links already used may be out of date, so the partial sum is thrown away and the node
        // is counted afresh.
        const size_t changes = m_count_changes;
        uint32_t result = 0;
        PVirtualNode run = node;
        while (run && run != m_root) {
            TREE_INIT(run);
            if (changes != m_count_changes)
                break;
            if (run->PrevSibling) {
                run = run->PrevSibling;
                result += run->TotalCount;
            } else {
                run = run->Parent;
                if (run != m_root)
                    ++result;
            }
        }
        if (changes == m_count_changes)
            return result;
    }
}

// Calls back for the nodes of a subtree, or of the whole tree for nil. A node qualifies when it
// has all the states named in filter; 0 lets every node through. The result is the node at which
// the callback asked to abort, or nil when the walk ran to its end or lost its place.
PVirtualNode TBaseVirtualTree::IterateSubtree(PVirtualNode node, const TVTGetNodeProc& callback, void* data,
                                              TVirtualNodeStates filter, bool doInit, bool childNodesOnly)
{
    NodePool::CheckNotFreed(node, "IterateSubtree");
    if (IsDeletedNode(node))
        return nullptr;
    // The callback may delete nodes by ways the walk's state does not stop (a move to another
    // tree, a reset): the blocks stay until the walk is done, and it stops where its place went.
    ReleaseScope releaseScope(*this);
    AfterConstruction();
    CORE_ASSERT(node != m_root, RootAssertion);
    bool wasIterating = (m_states & tsIterating) != 0;
    // The walk's end is told from the ordinary path below, where the handler may act or raise;
    // when the callback (or the handler told of the entry) raises, the state is left here and
    // told at the next occasion.
    struct Leave {
        TBaseVirtualTree& tree;
        // Set when there is nothing left to undo: either an outer walk had set tsIterating before
        // and will clear it itself, or the ordinary path below has cleared it.
        bool keep;
        ~Leave()
        {
            if (!keep)
                tree.ChangeStatesLater(0, tsIterating);
        }
    } leave{*this, wasIterating};
    ChangeStates(tsIterating, 0);
    auto done = [&](PVirtualNode result) {
        if (!leave.keep) {
            // Marked before the state changes, as the handler told of the change may raise; the
            // destructor would otherwise clear the state a second time.
            leave.keep = true;
            ChangeStates(0, tsIterating);
        }
        releaseScope.DeliverStateChanges();
        // The handlers told of the walk's end may have deleted the node found.
        return result && IsDeletedNode(result) ? nullptr : result;
    };
    // The first node after the subtree, where the walk must end: the next sibling of the node or
    // of its nearest ancestor that has one. For A holding A1 and A2, a walk from A1 stops at A2,
    // and one from A2 stops at A's next sibling. Nil means that the subtree reaches to the end of
    // the tree.
    PVirtualNode stop = nullptr;
    if (node)
        for (PVirtualNode run = node; run != m_root; run = run->Parent)
            if (run->NextSibling) {
                stop = run->NextSibling;
                break;
            }
    if (!node)
        node = GetFirstNoInit(false);
    if (doInit)
        TREE_INIT(node);
    // The starting node is left out of the calls. Its children are created first if needed; if
    // there are none, node becomes nil and the callback does not run, where a plain step would
    // leave the subtree.
    if (childNodesOnly && node) {
        if (doInit && HasState(node, vsHasChildren) && node->ChildCount == 0)
            InitializeChildren(node);
        node = node->FirstChild ? (doInit ? GetNext(node) : GetNextNoInit(node)) : nullptr;
    }
    // The stop node is watched too: once deleted it cannot be met any more, and the walk would run
    // on past the subtree.
    while (node && node != stop && !IsDeletedNode(node) && !IsDeletedNode(stop)) {
        if (filter == 0 || (LoadStates(node) & filter) == filter) {
            bool abort = false;
            callback(this, node, data, abort);
            // A callback that deleted its own node ends the walk with nil, even if it also asked
            // to abort, since there is no node to return and none to step from.
            if (IsDeletedNode(node))
                return done(nullptr);
            // A node cut off by a deletion still running (the callback ran from its handlers) is no
            // longer in the tree, and is freed once that deletion is done.
            if (abort)
                return done(BeingDeleted(node) ? nullptr : node);
        }
        // The next node is looked up after the callback has returned, so the step follows the
        // links as the callback left them.
        node = doInit ? GetNext(node) : GetNextNoInit(node);
    }
    return done(nullptr);
}

// Expands the node and everything below it, or the whole tree for nil or the root. Nodes are
// initialised as the walk reaches them, so a tree filled on demand is created in full. An empty
// tree returns before any state is changed.
void TBaseVirtualTree::FullExpand(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "FullExpand");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    AfterConstruction();
    if (m_root->ChildCount == 0)
        return;
    // Left also when a handler raises (the one told of the entry among them), and told then at
    // the next occasion; not once a handler freed the tree.
    struct Leave {
        TBaseVirtualTree& tree;
        Lifeline life;
        bool done = false;
        ~Leave()
        {
            if (!done && life.Alive())
                tree.ChangeStatesLater(0, tsExpanding);
        }
    } leave{*this, Lifeline(*this)};
    ChangeStates(tsExpanding, 0);
    BeginUpdate();
    try {
        // As in IterateSubtree, this is the first node after the subtree; it stays nil when the
        // whole tree is expanded.
        PVirtualNode stop = nullptr;
        if (!node || node == m_root) {
            node = m_root->FirstChild;
        } else {
            for (PVirtualNode run = node; run != m_root; run = run->Parent)
                if (run->NextSibling) {
                    stop = run->NextSibling;
                    break;
                }
        }
        TREE_INIT(node);
        for (PVirtualNode run = node; run && run != stop; run = GetNext(run))
            if (!HasState(run, vsExpanded) && HasState(run, vsHasChildren)) {
                // A handler that deletes the node, or frees the tree, ends the expansion.
                NodeWatch watch(*this, run);
                ToggleNode(run);
                // The tree must be asked about first, before its node. If it is gone, the return
                // passes over EndUpdate and the state change, which would work on a freed object.
                // A lost node merely breaks the loop, and the update is still closed below.
                if (!watch.TreeAlive())
                    return;
                if (!watch.Node())
                    break;
            }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    // Set before the state is cleared, so that the destructor does not clear it again should a
    // handler raise. EndUpdate has run by then and is outside the try block, which keeps it from
    // being called twice.
    leave.done = true;
    ChangeStates(0, tsExpanding);
    releaseScope.DeliverStateChanges();
}

// Walks backwards, so that descendants are collapsed before their parents, and collapses the given
// node last. It uses the no-init steps and so does not initialise nodes merely to pass them. Nil
// or the root means the whole tree.
void TBaseVirtualTree::FullCollapse(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "FullCollapse");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    AfterConstruction();
    if (m_root->ChildCount == 0)
        return;
    // The root is turned into nil so that the loop runs back to the first node; the root is not
    // handed out by the walk and could not end it.
    if (node == m_root)
        node = nullptr;
    // Left also when a handler raises (the one told of the entry among them), and told then at
    // the next occasion; not once a handler freed the tree.
    struct Leave {
        TBaseVirtualTree& tree;
        Lifeline life;
        bool done = false;
        ~Leave()
        {
            if (!done && life.Alive())
                tree.ChangeStatesLater(0, tsCollapsing);
        }
    } leave{*this, Lifeline(*this)};
    ChangeStates(tsCollapsing, 0);
    BeginUpdate();
    try {
        PVirtualNode run = GetLastVisibleNoInit(node, true, false);
        // The starting node is watched through the whole loop, because the loop recognises its end
        // by meeting that node.
        NodeWatch top(*this, node);
        while (run && run != node) {
            if (HasState(run, vsExpanded) && HasState(run, vsHasChildren)) {
                // A handler that deletes the node, or frees the tree, ends the collapse.
                NodeWatch watch(*this, run);
                ToggleNode(run);
                if (!watch.TreeAlive())
                    return;
                // If the starting node is lost, the backward walk could not meet it any more and
                // would go on into nodes before the subtree. If the current node is lost, there is
                // nothing to step back from.
                if (!watch.Node() || top.Lost())
                    break;
            }
            run = GetPreviousNoInit(run);
        }
        // The loop stops short of the starting node, so it is collapsed here, once its subtree is
        // done and provided it still exists.
        if (top.Holds() && HasState(node, vsExpanded) && HasState(node, vsHasChildren))
            ToggleNode(node);
        // This covers the toggle just above, whose handlers may free the tree as well. It must
        // come before EndUpdate, which needs a live tree.
        if (!top.TreeAlive())
            return;
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    leave.done = true;
    ChangeStates(0, tsCollapsing);
    releaseScope.DeliverStateChanges();
}

// Counts the nodes in the state csCheckedNormal; other check states are left out. The count walks
// the tree anew on each call and initialises the nodes it finds, so it can run handlers.
int32_t TBaseVirtualTree::CheckedCount()
{
    int32_t count = 0;
    for (PVirtualNode run = GetFirstChecked(csCheckedNormal); run; run = GetNextChecked(run, csCheckedNormal))
        ++count;
    return count;
}

// Gives 0 without a walk when no cut or copy is pending, since the search then returns nil at
// once. Otherwise the marked nodes are initialised as they are counted.
int32_t TBaseVirtualTree::CutCopyCount()
{
    int32_t count = 0;
    for (PVirtualNode run = GetFirstCutCopy(); run; run = GetNextCutCopy(run))
        ++count;
    return count;
}

} // namespace treeview
