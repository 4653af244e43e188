// Check states of the virtual tree: the setter with the application's veto, the internal change
// with downward tri-state propagation and exclusive radio buttons, the upward propagation and the
// click rule.
#include "treeview/virtual_tree.h"

namespace treeview {

namespace {
// Only these two types take a new state from their parent in SetCheckStateInternal and count
// towards the parent's in PropagateCheckToParent.
bool IsCheckBox(TCheckType type) { return type == ctCheckBox || type == ctTriStateCheckBox; }
} // namespace

void TBaseVirtualTree::SetCheckType(PVirtualNode node, TCheckType value)
{
    NodePool::CheckNotFreed(node, "SetCheckType");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    // The check state stays as it is: no check handler runs and no parent is worked out anew.
    if (!node || node == m_root || node->CheckType == value)
        return;
    node->CheckType = value;
    InvalidateNode(node);
}

void TBaseVirtualTree::SetCheckState(PVirtualNode node, TCheckState value)
{
    NodePool::CheckNotFreed(node, "SetCheckState");
    if (IsDeletedNode(node))
        return;
    // Opened before DoChecking, since a handler raised outside a release scope stops the test
    // programs.
    ReleaseScope releaseScope(*this);
    // A node already in the state ends the call here, which also ends the recursion through
    // children that need no change. A disabled child keeps its state when its parent is checked.
    if (!node || node == m_root || node->CheckState == value || HasState(node, vsDisabled))
        return;
    // OnChecking may delete the node or free the tree.
    NodeWatch watch(*this, node);
    if (DoChecking(node, value) && watch.Holds())
        ApplyCheckState(node, value);
}

// Asks no permission: both callers have been through DoChecking already. A false result skips
// DoChecked, so the node is not passed on once a handler has deleted it.
void TBaseVirtualTree::ApplyCheckState(PVirtualNode node, TCheckState newState)
{
    if (SetCheckStateInternal(node, newState))
        DoChecked(node);
}

// A mixed box becomes checked, then unchecked at the next click; a radio button stays checked
// however often it is clicked.
TCheckState TBaseVirtualTree::NextCheckState(TCheckType checkType, TCheckState checkState)
{
    switch (checkType) {
    case ctTriStateCheckBox:
    case ctCheckBox:
        return checkState == csCheckedNormal ? csUncheckedNormal : csCheckedNormal;
    case ctRadioButton:
        return csCheckedNormal;
    case ctButton:
        return csUncheckedNormal;
    case ctNone:
    default:
        return csMixedNormal;
    }
}

bool TBaseVirtualTree::SetCheckStateInternal(PVirtualNode node, TCheckState value)
{
    // The node is already being changed further up the call stack, so a handler that comes back to
    // it changes nothing.
    if (HasState(node, vsChecking))
        return false;
    IncludeStates(node, vsChecking);
    // The children's and the parent's check handlers may delete the node or free the tree.
    NodeWatch watch(*this, node);
    struct Leave {
        TBaseVirtualTree& tree;
        const NodeWatch& watch;
        // Runs on every return. Once the tree is gone nothing may be touched; if only the node is
        // gone, the count must still go down.
        ~Leave()
        {
            if (!watch.TreeAlive())
                return;
            if (watch.Node())
                ExcludeStates(watch.Node(), vsChecking);
            if (tree.m_check_propagation_count > 0 && --tree.m_check_propagation_count == 0)
                tree.ChangeStatesLater(0, tsCheckPropagation);
        }
    };
    // Counts nested calls, so the tree state is set once and cleared once: a parent with two
    // children to change takes the count through 1, 2, 1, 2, 1, 0.
    const bool first = m_check_propagation_count++ == 0;
    Leave leave{*this, watch};   // also when the handler told of the entry raises
    if (first)
        ChangeStates(tsCheckPropagation, 0);
    if (!HasState(node, vsInitialized))
        InitializeNode(node);
    bool tracking = (m_options->AutoOptions() & toAutoTristateTracking) != 0;
    // Children that are only announced by vsHasChildren are created first, so that they take the
    // state too.
    if (node->CheckType == ctTriStateCheckBox && tracking && (value == csCheckedNormal || value == csUncheckedNormal) &&
        (node->ChildCount > 0 || (HasState(node, vsHasChildren) && (InitializeChildren(node), node->ChildCount > 0)))) {
        uint32_t unchecked = 0, checked = 0, mixed = 0;
        for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
            if (IsCheckBox(child->CheckType)) {
                // The loop reads the child's state and next sibling after its handlers have run,
                // so a deleted child has to end it.
                NodeWatch checkedChild(*this, child);
                SetCheckState(child, value);
                if (watch.Lost() || checkedChild.Lost())
                    return false;
            }
            switch (child->CheckState) {
            case csUncheckedNormal: ++unchecked; break;
            case csCheckedNormal: ++checked; break;
            case csMixedNormal: ++mixed; break;
            default: break;
            }
        }
        // The result follows what the children now hold, as some may have refused: two checked and
        // one unchecked make the node mixed.
        if (mixed > 0)
            value = csMixedNormal;
        else if (checked > 0)
            value = unchecked > 0 ? csMixedNormal : csCheckedNormal;
    }
    // Siblings are cleared directly, without their handlers; the node itself is among them and
    // gets its state back below.
    if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
        for (PVirtualNode sibling = node->Parent->FirstChild; sibling; sibling = sibling->NextSibling)
            if (sibling->CheckType == ctRadioButton)
                sibling->CheckState = csUncheckedNormal;
        Invalidate();
    }
    node->CheckState = value;
    PVirtualNode parent = node->Parent;
    bool result = true;
    if (parent != m_root) {
        if (!HasState(parent, vsInitialized))
            InitializeNode(parent);
        // A parent that is itself being checked counts its children in its own loop, so they must
        // not change it from below.
        if (tracking && !HasState(parent, vsChecking | vsDisabled) && IsCheckBox(node->CheckType) &&
            parent->CheckType == ctTriStateCheckBox)
            result = PropagateCheckToParent(node, value);
    }
    if (!watch.Holds())
        return false;
    InvalidateNode(node);
    return result;
}

bool TBaseVirtualTree::PropagateCheckToParent(PVirtualNode node, TCheckState newState)
{
    PVirtualNode parent = node->Parent;
    uint32_t count = 0, checked = 0;
    bool mixed = false;
    for (PVirtualNode run = parent->FirstChild; run; run = run->NextSibling) {
        if (!IsCheckBox(run->CheckType))
            continue;
        // The node counts with the state handed in, the others with their stored one.
        TCheckState state = run == node ? newState : run->CheckState;
        ++count;
        if (state == csCheckedNormal || state == csCheckedPressed)
            ++checked;
        if (state == csMixedNormal)
            mixed = true;
    }
    TCheckState parentState;
    // A mixed child is not among the checked, so it keeps checked below count: one checked and one
    // mixed of two give 1 < 2, hence mixed.
    if (checked > 0 || mixed)
        parentState = checked < count ? csMixedNormal : csCheckedNormal;
    else
        parentState = csUncheckedNormal;
    // The handlers may delete the parent or free the tree: the propagation ends there.
    NodeWatch watch(*this, parent);
    if (!DoChecking(parent, parentState) || watch.Lost())
        return false;
    ApplyCheckState(parent, parentState);
    if (watch.Lost())
        return false;
    PVirtualNode grandParent = parent->Parent;
    if (grandParent == m_root)
        return true;
    if (!HasState(grandParent, vsInitialized))
        InitializeNode(grandParent);
    if (HasState(grandParent, vsChecking | vsDisabled))
        return true;
    if (grandParent->CheckType == ctTriStateCheckBox)
        return PropagateCheckToParent(parent, parentState);
    return true;
}

void TBaseVirtualTree::ClearChecked()
{
    ReleaseScope releaseScope(*this);
    // Parents come before their children, so a tri-state parent may already have cleared them when
    // the walk arrives.
    for (PVirtualNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        if (run->CheckState != csUncheckedNormal)
            SetCheckState(run, csUncheckedNormal);
}

} // namespace treeview
