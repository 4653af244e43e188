// Selection model of the virtual tree: a sorted array of node addresses beside the vsSelected bits,
// removal marks packed in one pass, ranges, inversion, select all, focus and the cut/copy marks.
#include "treeview/virtual_tree.h"
#include <algorithm>

namespace treeview {

namespace {
// A selection entry is a node address whose lowest bit serves as the removal mark. Node addresses
// are even, so the bit is free, and a marked entry still sorts right beside its unmarked value.
// NodeOf must strip the bit before the pointer is used.
inline uintptr_t Address(PVirtualNode node) { return reinterpret_cast<uintptr_t>(node); }
inline PVirtualNode NodeOf(uintptr_t entry) { return reinterpret_cast<PVirtualNode>(entry & ~uintptr_t(1)); }
inline bool Marked(uintptr_t entry) { return (entry & 1) != 0; }
} // namespace

// Squeezes marked entries out in one pass, keeping the order of the rest, and returns how many
// remain, or -1 when there was nothing to look at. The vector keeps its size; the caller cuts it.
// With {16, 33, 48, 65}, first stops at 1, 48 moves to index 1, 65 is skipped and the result is 2.
int32_t TBaseVirtualTree::PackArray(std::vector<uintptr_t>& array, int32_t count)
{
    if (count <= 0)
        return -1;
    int32_t first = 0;
    while (first < count && !Marked(array[size_t(first)]))
        ++first;
    // Nothing is marked, so no entry is written.
    if (first == count)
        return count;
    int32_t out = first;
    for (int32_t i = first + 1; i < count; ++i)
        if (!Marked(array[size_t(i)]))
            array[size_t(out++)] = array[size_t(i)];
    return out;
}

// Has to follow a series of UnselectQuietly calls: until then the marked entries still count in
// m_selection_count. The -1 of an empty array leaves everything as it is.
void TBaseVirtualTree::PackSelection()
{
    int32_t count = PackArray(m_selection, m_selection_count);
    if (count >= 0) {
        m_selection_count = count;
        m_selection.resize(size_t(count));
    }
}

// Binary search for the first entry not below the node's address; index receives that place even
// when the node is absent. In {16, 32, 48} a search for 40 moves lo to 2, then hi to 2, and
// returns false with index 2. A negative low or high stands for that end of the array.
bool TBaseVirtualTree::LocateInSelection(PVirtualNode node, int32_t& index, int32_t low, int32_t high) const
{
    if (low < 0)
        low = 0;
    if (high < 0)
        high = m_selection_count - 1;
    uintptr_t key = Address(node);
    int32_t lo = low, hi = high + 1;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        // The mark is ignored for the order but not in the final comparison, so a node marked for
        // removal is reported as not found.
        if ((m_selection[size_t(mid)] & ~uintptr_t(1)) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    return lo <= high && m_selection[size_t(lo)] == key;
}

// Marks the entries of nodes that may not be added, sets vsSelected on the others, then packs,
// sorts and merges them into m_selection. The vector passed in is reordered and overwritten.
// Returns false when no node was added. With forceInsert the disabled state and the level and
// sibling constraints are not looked at.
bool TBaseVirtualTree::InternalAddToSelection(std::vector<uintptr_t>& nodes, int32_t count, bool forceInsert)
{
    if (count <= 0)
        return false;
    TVTSelectionOptions options = m_options->SelectionOptions();
    if (forceInsert) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t index;
            // Already in the array (or given twice), or deleted meanwhile: nothing to insert.
            if (IsDeletedNode(NodeOf(nodes[size_t(i)])) ||
                (HasState(NodeOf(nodes[size_t(i)]), vsSelected) && LocateInSelection(NodeOf(nodes[size_t(i)]), index)))
                nodes[size_t(i)] |= 1;
            else
                IncludeStates(NodeOf(nodes[size_t(i)]), vsSelected);
        }
        // Sorting puts equal addresses next to each other, so a node given twice is found by
        // comparing neighbours. A second copy passes the loop above because its bit is set but it
        // is not in the array yet.
        std::sort(nodes.begin(), nodes.begin() + count);
        for (int32_t i = 1; i < count; ++i)
            if ((nodes[size_t(i)] & ~uintptr_t(1)) == (nodes[size_t(i - 1)] & ~uintptr_t(1)))
                nodes[size_t(i)] |= 1;
    } else {
        PVirtualNode first = NodeOf(nodes[0]);
        // A negative level means none is fixed yet: the first node of the batch decides it for the
        // whole batch and for later additions, until ResetRangeAnchor.
        if ((options & toLevelSelectConstraint) && m_last_selection_level < 0)
            m_last_selection_level = int32_t(GetNodeLevel(first));
        if ((options & toSiblingSelectConstraint) && !m_range_anchor && !IsDeletedNode(first))
            m_range_anchor = first;
        // The bit is set as soon as a node is accepted, so a second copy in the same batch is
        // refused as already selected.
        for (int32_t i = 0; i < count; ++i) {
            PVirtualNode node = NodeOf(nodes[size_t(i)]);
            // A node collected before a handler deleted it is not selected.
            bool refuse = HasState(node, vsDisabled | vsSelected) || IsDeletedNode(node) ||
                          ((options & toLevelSelectConstraint) && int32_t(GetNodeLevel(node)) != m_last_selection_level) ||
                          ((options & toSiblingSelectConstraint) && m_range_anchor && node->Parent != m_range_anchor->Parent);
            if (refuse)
                nodes[size_t(i)] |= 1;
            else
                IncludeStates(node, vsSelected);
        }
    }
    // Zero left means each node was refused, and the selection has not been touched.
    int32_t left = PackArray(nodes, count);
    if (left <= 0)
        return false;
    std::sort(nodes.begin(), nodes.begin() + left);
    // Merge from the end: each block of selection entries above a new node moves up once.
    size_t oldCount = size_t(m_selection_count);
    m_selection.resize(oldCount + size_t(left));
    // Example: {16, 48} plus {32} grows to three places; 48 moves to the last, 32 goes into the
    // middle, and 16 stays put. The loop may stop once the new nodes are used up, because the
    // remaining old entries are already in place.
    ptrdiff_t i = ptrdiff_t(oldCount) - 1, j = left - 1, k = ptrdiff_t(oldCount) + left - 1;
    while (j >= 0) {
        if (i >= 0 && (m_selection[size_t(i)] & ~uintptr_t(1)) > nodes[size_t(j)])
            m_selection[size_t(k--)] = m_selection[size_t(i--)];
        else
            m_selection[size_t(k--)] = nodes[size_t(j--)];
    }
    m_selection_count += left;
    return true;
}

// Returns true only if the node was really added; a locked selection or a refusal by the
// constraints gives false without repaint or notification.
bool TBaseVirtualTree::AddNodeToSelection(PVirtualNode node)
{
    if (m_selection_locked)
        return false;
    CORE_ASSERT(node, u"Node must not be nil!");
    std::vector<uintptr_t> single{Address(node)};
    if (!InternalAddToSelection(single, 1, false))
        return false;
    InvalidateNode(node);
    NotifyChange(node);
    return true;
}

// Adds a batch with a single merge and a single notification: the node itself for a batch of one,
// nullptr for a larger one. True means at least one node was added, not that all were.
bool TBaseVirtualTree::AddNodesToSelection(std::vector<PVirtualNode> nodes, bool forceInsert)
{
    if (m_selection_locked || nodes.empty())
        return false;
    std::vector<uintptr_t> entries(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        entries[i] = Address(nodes[i]);
    if (!InternalAddToSelection(entries, int32_t(entries.size()), forceInsert))
        return false;
    if (nodes.size() == 1) {
        InvalidateNode(nodes[0]);
        NotifyChange(nodes[0]);
    } else {
        Invalidate();
        NotifyChange(nullptr);
    }
    return true;
}

// Takes the node out at once, unlike UnselectQuietly, and so moves the entries behind it on each
// call. Unselecting many nodes is cheaper with marks and one PackSelection.
void TBaseVirtualTree::RemoveFromSelection(PVirtualNode node)
{
    if (m_selection_locked)
        return;
    CORE_ASSERT(node, u"Node must not be nil!");
    if (!HasState(node, vsSelected))
        return;
    ExcludeStates(node, vsSelected);
    int32_t index;
    if (LocateInSelection(node, index)) {
        m_selection.erase(m_selection.begin() + index);
        if (m_selection_count > 0)
            --m_selection_count;
    }
    // With nothing selected, the old anchor and selection level must not bind the next selection.
    if (m_selection_count == 0)
        ResetRangeAnchor();
    InvalidateNode(node);
    NotifyChange(node);
}

// Clears the bit but only marks the entry, so array positions hold still during a walk. It neither
// repaints nor notifies, and the caller must run PackSelection afterwards.
void TBaseVirtualTree::UnselectQuietly(PVirtualNode node)
{
    int32_t index;
    if (LocateInSelection(node, index)) {
        ExcludeStates(node, vsSelected);
        m_selection[size_t(index)] |= 1;
    }
}

// The anchor falls back to the focused node, which may be null, and -1 lets the next added node
// set the level for toLevelSelectConstraint.
void TBaseVirtualTree::ResetRangeAnchor()
{
    m_range_anchor = m_focused_node;
    m_last_selection_level = -1;
}

// Keeps an existing anchor. The result is still null in a tree without nodes.
void TBaseVirtualTree::DefaultRangeAnchor()
{
    if (m_range_anchor)
        return;
    m_range_anchor = GetFirstSelected();
    if (!m_range_anchor)
        m_range_anchor = m_root->FirstChild;
}

// Empties the selection without repaint, notification or a look at m_selection_locked;
// ClearSelection and SelectRange check the lock before they call it.
void TBaseVirtualTree::DropSelection()
{
    if (m_update_count > 0)
        PackSelection();
    for (int32_t i = m_selection_count; i-- > 0;)
        if (!Marked(m_selection[size_t(i)]))
            ExcludeStates(NodeOf(m_selection[size_t(i)]), vsSelected);
    m_selection_count = 0;
    ResetRangeAnchor();
    m_selection.clear();
    m_selection.shrink_to_fit();
    ChangeStates(0, tsClearPending);
}

void TBaseVirtualTree::ClearSelection()
{
    ReleaseScope releaseScope(*this);
    if (m_selection_locked || m_selection_count == 0 || m_destroying)
        return;
    // The nodes to repaint are known only from the array, so this has to come before DropSelection
    // empties it.
    if (m_update_count == 0 && m_port->HandleAllocated())
        for (int32_t i = 0; i < m_selection_count; ++i)
            if (!Marked(m_selection[size_t(i)]))
                InvalidateNode(NodeOf(m_selection[size_t(i)]));
    DropSelection();
    NotifyChange(nullptr);
}

// The vector's size is the room available, and m_temp_node_count tells how much of it is in use.
// Room grows from 0 to 100, then by a tenth: 110, 121 and so on.
void TBaseVirtualTree::AddTempNode(PVirtualNode node)
{
    if (m_temp_node_count == m_temp_node_cache.size()) {
        size_t size = m_temp_node_cache.size();
        m_temp_node_cache.resize(size < 100 ? 100 : size + size / 10);
    }
    m_temp_node_cache[m_temp_node_count++] = Address(node);
}

void TBaseVirtualTree::ClearTempNodes()
{
    // Loading asks once a node: an empty cache costs no new vector.
    if (m_temp_node_cache.capacity() == 0)
        return;
    m_temp_node_cache.clear();
    m_temp_node_cache.shrink_to_fit();
    m_temp_node_count = 0;
}

namespace {
// Copies only the first count entries, as the cache is usually longer than its used part.
std::vector<PVirtualNode> NodesOf(const std::vector<uintptr_t>& entries, uint32_t count)
{
    std::vector<PVirtualNode> nodes(count);
    for (uint32_t i = 0; i < count; ++i)
        nodes[i] = NodeOf(entries[i]);
    return nodes;
}
} // namespace

// Negative when node1 comes before node2 in the tree, positive when after, 0 for the same node.
// With considerChildrenAbove and toChildrenAbove set, a parent comes after its descendants.
int TBaseVirtualTree::CompareNodePositions(PVirtualNode node1, PVirtualNode node2, bool considerChildrenAbove)
{
    CORE_ASSERT(node1 && node2, u"Nodes must never be nil.");
    if (node1 == node2)
        return 0;
    bool above = considerChildrenAbove && (m_options->PaintOptions() & toChildrenAbove);
    if (HasAsParent(node1, node2))
        return above ? -1 : 1;
    if (HasAsParent(node2, node1))
        return above ? 1 : -1;
    // Neither node contains the other here, so lifting both to one level and then climbing
    // together ends at two different siblings, whose Index decides. For a grandchild of the root's
    // child 0 against the root's child 1, the first node climbs two levels and 0 < 1 gives -1.
    uint32_t level1 = GetNodeLevel(node1), level2 = GetNodeLevel(node2);
    for (; level1 > level2; --level1)
        node1 = node1->Parent;
    for (; level2 > level1; --level2)
        node2 = node2->Parent;
    while (node1->Parent != node2->Parent) {
        node1 = node1->Parent;
        node2 = node2->Parent;
    }
    return node1->Index < node2->Index ? -1 : node1->Index > node2->Index ? 1 : 0;
}

// Selects the visible nodes from startNode to endNode, in whichever order they are given. Without
// addOnly the range replaces the selection. A missing or hidden start is replaced by the visible
// node before it, or else by the first visible one.
void TBaseVirtualTree::SelectRange(PVirtualNode startNode, PVirtualNode endNode, bool addOnly)
{
    CORE_ASSERT(endNode, u"EndNode must not be nil!");
    if (m_selection_locked || IsDeletedNode(startNode) || IsDeletedNode(endNode))
        return;
    ClearTempNodes();
    if (!startNode || !FullyVisible(startNode)) {
        PVirtualNode previous = startNode ? GetPreviousVisible(startNode, true) : nullptr;
        startNode = previous ? previous : GetFirstVisible(nullptr, true);
    }
    if (!startNode)
        return;
    PVirtualNode upper = startNode, lower = endNode;
    if (CompareNodePositions(startNode, endNode, true) > 0)
        std::swap(upper, lower);
    // Saved because DropSelection resets the anchor to the focused node; it is put back at the end
    // if it is still selected, so the next range starts from the same node.
    PVirtualNode anchor = m_range_anchor;
    if (!addOnly)
        DropSelection();
    // The range is collected first and added as one batch, which costs one merge and one
    // notification.
    for (PVirtualNode run = upper; run; run = GetNextVisible(run, true)) {
        AddTempNode(run);
        if (run == lower)
            break;
    }
    AddNodesToSelection(NodesOf(m_temp_node_cache, m_temp_node_count), false);
    ClearTempNodes();
    // OnChange may have deleted the anchor.
    if (!addOnly && anchor && !IsDeletedNode(anchor) && HasState(anchor, vsSelected))
        m_range_anchor = anchor;
}

// Flips the visible nodes between the old and the new end of a range that is pivoted on the
// anchor, so the selection follows as that end moves.
void TBaseVirtualTree::ToggleRange(PVirtualNode newStart, PVirtualNode endNode)
{
    if (m_selection_locked || IsDeletedNode(newStart) || IsDeletedNode(endNode))
        return;
    CORE_ASSERT(endNode, u"EndNode must not be nil!");
    if (!newStart) {
        newStart = m_root->FirstChild;
    } else if (!FullyVisible(newStart)) {
        PVirtualNode previous = GetPreviousVisible(newStart, true);
        newStart = previous ? previous : m_root->FirstChild;
    }
    if (!newStart || newStart == endNode)
        return;
    ClearTempNodes();
    PVirtualNode upper = newStart, lower = endNode;
    if (CompareNodePositions(newStart, endNode, true) > 0)
        std::swap(upper, lower);
    PVirtualNode anchor = m_range_anchor;
    for (PVirtualNode run = upper; run; run = GetNextVisible(run, true)) {
        bool toggle = true;
        // An end is flipped only on the far side from the anchor. With the anchor at row 5, going
        // from 7 to 9 leaves 7 and selects 8 and 9; going back from 9 to 7 unselects 8 and 9 and
        // again leaves 7. Inner nodes are always flipped.
        if (run == upper)
            toggle = anchor && CompareNodePositions(upper, anchor, true) < 0;
        else if (run == lower)
            toggle = anchor && CompareNodePositions(lower, anchor, true) > 0;
        if (toggle) {
            if (HasState(run, vsSelected))
                UnselectQuietly(run);
            else
                AddTempNode(run);
        }
        if (run == lower)
            break;
    }
    // Marked entries must go before anything is added, or a node unselected above and added again
    // would stand in the array twice.
    PackSelection();
    // A move across the anchor, such as from row 7 to row 3 with the anchor at 5, unselects the
    // anchor as an inner node; this selects it again. If it is already in the cache, the second
    // copy is refused.
    if (anchor && !HasState(anchor, vsSelected))
        AddTempNode(anchor);
    if (m_temp_node_count > 0)
        AddNodesToSelection(NodesOf(m_temp_node_cache, m_temp_node_count), false);
    ClearTempNodes();
}

// Marks the whole visible range and packs once. It does not repaint or notify, so a caller that
// needs either must do it.
void TBaseVirtualTree::UnselectRange(PVirtualNode newStart, PVirtualNode endNode)
{
    if (m_selection_locked)
        return;
    CORE_ASSERT(endNode, u"EndNode must not be nil!");
    if (!newStart || !FullyVisible(newStart)) {
        PVirtualNode previous = newStart ? GetPreviousVisible(newStart, true) : nullptr;
        newStart = previous ? previous : m_root->FirstChild;
    }
    if (!newStart)
        return;
    PVirtualNode upper = newStart, lower = endNode;
    if (CompareNodePositions(newStart, endNode, true) > 0)
        std::swap(upper, lower);
    for (PVirtualNode run = upper; run; run = GetNextVisible(run, true)) {
        UnselectQuietly(run);
        if (run == lower)
            break;
    }
    PackSelection();
}

// Ctrl with Shift adds the range from the anchor, Ctrl toggles the node, Shift replaces the
// selection by the range, and a plain click adds the node and moves the anchor to it. A plain
// click does not clear the other selected nodes here.
void TBaseVirtualTree::HandleClickSelection(PVirtualNode lastFocused, PVirtualNode newNode, TShiftState shift, bool dragPending)
{
    ReleaseScope releaseScope(*this);
    if (!newNode)
        return;
    if (shift.Ctrl && shift.Shift) {
        SelectRange(m_range_anchor, newNode, true);
        Invalidate();
    } else if (shift.Ctrl) {
        // Under the sibling constraint the anchor's parent decides which nodes may join, so a Ctrl
        // click must not move it.
        if (!(m_options->SelectionOptions() & toSiblingSelectConstraint))
            m_range_anchor = newNode;
        // While a drag may still begin, the selection stays as it is and only the state flag
        // records the toggle.
        if (dragPending)
            ChangeStates(tsToggleFocusedSelection, 0);
        else if (HasState(newNode, vsSelected))
            RemoveFromSelection(newNode);
        else
            AddNodeToSelection(newNode);
    } else if (shift.Shift) {
        if (!m_range_anchor)
            m_range_anchor = m_root->FirstChild;
        if (m_range_anchor)
            SelectRange(m_range_anchor, newNode, false);
        Invalidate();
    } else {
        if (!HasState(newNode, vsSelected)) {
            // OnChange may delete the node or free the tree.
            NodeWatch watch(*this, newNode);
            AddNodeToSelection(newNode);
            if (!watch.Holds())
                return;
            InvalidateNode(newNode);
        }
        m_range_anchor = newNode;
    }
    (void)lastFocused;
}

void TBaseVirtualTree::SetSelected(PVirtualNode node, bool value)
{
    NodePool::CheckNotFreed(node, "SetSelected");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (m_selection_locked || !node || node == m_root || HasState(node, vsSelected) == value)
        return;
    // OnChange may delete the node or free the tree.
    NodeWatch watch(*this, node);
    if (value) {
        // Set before the node is added: an anchor left under another parent would make the sibling
        // constraint refuse it. Without toMultiSelect the old selection is cleared first.
        if (m_selection_count == 0)
            m_range_anchor = node;
        else if (!(m_options->SelectionOptions() & toMultiSelect))
            ClearSelection();
        if (!watch.Holds())
            return;
        AddNodeToSelection(node);
        if (!watch.Holds())
            return;
        EnsureFocusableColumn();
        if (!m_range_anchor)
            m_range_anchor = node;
    } else {
        RemoveFromSelection(node);
        if (!watch.Holds())
            return;
        if (m_selection_count == 0)
            ResetRangeAnchor();
    }
    InvalidateNode(node);
}

// One walk marks the selected nodes and collects the others, so no node is flipped twice. The walk
// uses the NoInit functions, and the collected nodes still pass the constraints and the disabled
// check when added.
void TBaseVirtualTree::InvertSelection(bool visibleOnly)
{
    ReleaseScope releaseScope(*this);
    if (!(m_options->SelectionOptions() & toMultiSelect) || m_selection_locked)
        return;
    ClearTempNodes();
    bool removed = false;
    PVirtualNode run = visibleOnly ? GetFirstVisibleNoInit(nullptr, true) : GetFirstNoInit();
    while (run) {
        if (HasState(run, vsSelected)) {
            UnselectQuietly(run);
            removed = true;
        } else {
            AddTempNode(run);
        }
        run = visibleOnly ? GetNextVisibleNoInit(run, true) : GetNextNoInit(run);
    }
    // The removals have to be packed before the merge, so that the new nodes go into an array
    // without marks.
    PackSelection();
    if (m_temp_node_count > 0)
        AddNodesToSelection(NodesOf(m_temp_node_cache, m_temp_node_count), false);
    ClearTempNodes();
    Invalidate();
    if (removed && m_selection_count == 0)
        NotifyChange(nullptr);
    else if (removed)
        NotifyChange(nullptr);
}

// Collects only nodes not yet selected; disabled ones and those outside the constraints are
// dropped in InternalAddToSelection.
void TBaseVirtualTree::SelectAll(bool visibleOnly)
{
    ReleaseScope releaseScope(*this);
    if (m_selection_locked || !(m_options->SelectionOptions() & toMultiSelect))
        return;
    ClearTempNodes();
    PVirtualNode run = visibleOnly ? GetFirstVisible(nullptr, true, false) : GetFirst();
    while (run) {
        if (!HasState(run, vsSelected))
            AddTempNode(run);
        run = visibleOnly ? GetNextVisible(run, true) : GetNext(run);
    }
    if (m_temp_node_count > 0)
        AddNodesToSelection(NodesOf(m_temp_node_cache, m_temp_node_count), false);
    ClearTempNodes();
    Invalidate();
}

namespace {
// The next node in tree order that is not inside node's subtree.
PVirtualNode SkipSubtree(PVirtualNode node, PVirtualNode root)
{
    // Climbs until the node or one of its ancestors has a next sibling; reaching the root means
    // the tree ends here, and null stops the caller's walk.
    for (PVirtualNode run = node; run && run != root; run = run->Parent)
        if (run->NextSibling)
            return run->NextSibling;
    return nullptr;
}
} // namespace

// The selection array is ordered by address, so tree order has to come from a walk over the nodes.
// With resolve, the subtree of a selected node is skipped: a selected parent with a selected child
// yields only the parent.
TNodeArray TBaseVirtualTree::GetSortedSelection(bool resolve)
{
    TNodeArray result;
    result.reserve(size_t(m_selection_count > 0 ? m_selection_count : 0));
    if (m_selection_count <= 0)
        return result;
    PVirtualNode run = GetFirstNoInit();
    while (run) {
        if (HasState(run, vsSelected)) {
            result.push_back(run);
            if (resolve) {
                run = SkipSubtree(run, m_root);
                continue;
            }
        }
        run = GetNextNoInit(run);
    }
    return result;
}

TNodeArray TBaseVirtualTree::GetSortedCutCopySet(bool resolve)
{
    TNodeArray result;
    PVirtualNode run = GetFirstNoInit();
    while (run) {
        if (HasState(run, vsCutOrCopy)) {
            if (result.size() == result.capacity())
                result.reserve(result.size() < 100 ? 100 : result.size() + result.size() / 10);
            result.push_back(run);
            if (resolve) {
                run = SkipSubtree(run, m_root);
                continue;
            }
        }
        run = GetNextNoInit(run);
    }
    return result;
}

// Entries marked for removal are no longer selected and are passed over; disabled nodes never get
// the cut/copy mark.
void TBaseVirtualTree::MarkCutCopySet()
{
    for (int32_t i = 0; i < m_selection_count; ++i) {
        if (Marked(m_selection[size_t(i)]))
            continue;
        PVirtualNode node = NodeOf(m_selection[size_t(i)]);
        if (!HasState(node, vsDisabled))
            IncludeStates(node, vsCutOrCopy);
    }
}

void TBaseVirtualTree::CopyToClipBoard()
{
    ReleaseScope releaseScope(*this);
    if (m_selection_count == 0)
        return;
    // Nodes are marked only after the port has accepted the offer, so a failed copy leaves no
    // marks behind.
    if (m_port->OfferClipboard(*this)) {
        MarkCutCopySet();
        ChangeStates(tsCopyPending, 0);
        Invalidate();
    }
}

void TBaseVirtualTree::CutToClipBoard()
{
    ReleaseScope releaseScope(*this);
    if (m_selection_count == 0 || (m_options->MiscOptions() & toReadOnly))
        return;
    if (m_port->OfferClipboard(*this)) {
        MarkCutCopySet();
        // A cut replaces a pending copy.
        ChangeStates(tsCutPending, tsCopyPending);
        Invalidate();
    }
}

void TBaseVirtualTree::CancelCutOrCopy()
{
    ReleaseScope releaseScope(*this);
    if (m_states & (tsCutPending | tsCopyPending)) {
        // The whole tree is walked because the selection may have changed since the nodes were
        // marked.
        for (PVirtualNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
            ExcludeStates(run, vsCutOrCopy);
    }
    ChangeStates(0, tsCutPending | tsCopyPending);
}

// Completes a pending cut by deleting the marked nodes; a pending copy is left alone.
void TBaseVirtualTree::FinishCutOrCopy()
{
    ReleaseScope releaseScope(*this);
    if (m_states & tsCutPending) {
        // An edit among the nodes is cancelled before they are collected: the cancel's handler
        // may delete nodes too.
        if (EditBelowMarked(vsCutOrCopy) && !CancelEditingKeeps(nullptr))
            return;
        // Resolved, so a marked node below another marked one is not listed: it goes with its
        // ancestor, and deleting it separately would touch a node already gone.
        TNodeArray nodes = GetSortedCutCopySet(true);
        BeginUpdate();
        try {
            for (size_t i = nodes.size(); i-- > 0;)
                DeleteNode(nodes[i], true);
        } catch (...) {
            // The update count must be balanced on failure too; tsCutPending then stays set.
            EndUpdate();
            throw;
        }
        EndUpdate();
        ChangeStates(0, tsCutPending);
    }
}

void TBaseVirtualTree::FlushClipboard()
{
    if (m_states & (tsCutPending | tsCopyPending)) {
        // The flag is set around the port call and the cancel, so code reached from them can tell
        // that a flush is under way.
        ChangeStates(tsClipboardFlushing, 0);
        m_port->FlushClipboard();
        CancelCutOrCopy();
        ChangeStates(0, tsClipboardFlushing);
    }
}

// Moves the focus without calling DoFocusChange, which SetFocusedNode adds. The root stands for no
// focus, and with ask the changing handler can refuse the move.
void TBaseVirtualTree::MoveFocusTo(PVirtualNode node, bool ask)
{
    if (IsDeletedNode(node))
        return;
    if (node == m_root)
        node = nullptr;
    if (node == m_focused_node)
        return;
    if (ask) {
        // The handler may delete either node, or free the tree.
        NodeWatch target(*this, node);
        if (!DoFocusChanging(m_focused_node, node, m_focused_column, m_focused_column) || target.Lost())
            return;
    }
    // Read only after the handler has run, since the handler may have changed the focused node.
    PVirtualNode old = m_focused_node;
    m_focused_node = node;
    InvalidateNode(old);
    InvalidateNode(node);
}

void TBaseVirtualTree::SetFocusedNode(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "SetFocusedNode");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (node == m_root)
        node = nullptr;
    PVirtualNode old = m_focused_node;
    MoveFocusTo(node, true);
    // Reported only if the focus really moved and ended on the requested node; a refusal leaves
    // old equal to the current focus.
    if (old != m_focused_node && m_focused_node == node)
        DoFocusChange(node, m_focused_column);
}

} // namespace treeview
