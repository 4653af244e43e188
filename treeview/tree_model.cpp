// Node model of the virtual tree: the root, node blocks and their data areas, lazy initialisation,
// counts and heights, and the structure operations (add, insert, delete, clear, move, copy).
#include "treeview/virtual_tree.h"
#include "treeview/worker.h"
#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>

namespace treeview {

namespace {
bool IsRootNode(PVirtualNode node) { return node && node->NextSibling == node; }

// The link of a deleted node waiting for its block to be given back, kept in its two totals.
static_assert(offsetof(TVirtualNode, TotalHeight) == offsetof(TVirtualNode, TotalCount) + 4 &&
              offsetof(TVirtualNode, TotalCount) % alignof(PVirtualNode) == 0);
void SetPendingLink(PVirtualNode node, PVirtualNode next) { std::memcpy(&node->TotalCount, &next, sizeof next); }
PVirtualNode PendingLink(PVirtualNode node)
{
    PVirtualNode next;
    std::memcpy(&next, &node->TotalCount, sizeof next);
    return next;
}

// How many places ahead deleting a sorted level asks for its nodes.
constexpr size_t DeleteAhead = 16;

// Raises the update counter for a scope without OnUpdating (and lowers it also on an exception).
struct UpdateCounterScope {
    uint32_t& count;
    explicit UpdateCounterScope(uint32_t& c) : count(c) { ++count; }
    ~UpdateCounterScope() { if (count > 0) --count; }
};
} // namespace

// ---- Life cycle ----

TBaseVirtualTree::TBaseVirtualTree(TreeWindowPort* port)
    : TBaseVirtualTree(port, NewOptions<TCustomVirtualTreeOptions>)
{
}

TBaseVirtualTree::TBaseVirtualTree(TreeWindowPort* port, TTreeOptionsClass options)
    : m_port(port ? port : &m_null_port), m_options(options(this))
{
    worker::AddThreadReference();
    m_thread_reference = true;
    std::memcpy(&m_own_table, static_cast<const void*>(this), sizeof m_own_table);
}

TBaseVirtualTree::~TBaseVirtualTree()
{
    // Scopes still open up the stack (a handler deletes the tree) must not come back to it: the
    // clear below gives back what they kept.
    for (ReleaseScope* scope = m_release_scopes; scope; scope = scope->m_outer)
        scope->m_tree = nullptr;
    m_release_scopes = nullptr;
    for (StructureStep* step = m_structure_steps; step; step = step->m_outer)
        step->m_tree = nullptr;
    m_structure_steps = nullptr;
    BeginDestruction();
    if (m_thread_reference)
        worker::ReleaseThreadReference(this);
    try {
        m_options->SetMiscOptions(m_options->MiscOptions() & ~toReadOnly);
        if (m_root)
            Clear();
    } catch (...) {
        // A destructor must not throw; an OnFreeNode handler that raises loses only its own node.
        core::HandleException();
    }
    // Whatever an interrupted clear left behind goes with the pool.
    if (m_pending_release)
        ReleasePendingNodes();
    ::operator delete(m_root_block);
    // Only now: the clear above is the tree's own work on itself, which its watches must not stop.
    *m_alive = false;
}

void TBaseVirtualTree::operator delete(TBaseVirtualTree* tree, std::destroying_delete_t)
{
    DeleteTree(tree);
}

void TBaseVirtualTree::DeleteTree(TBaseVirtualTree* tree)
{
    if (!tree)
        return;
    tree->BeginDestruction();
    void* block = dynamic_cast<void*>(tree);
    tree->~TBaseVirtualTree();
    ::operator delete(block);
}

void* TBaseVirtualTree::operator new(std::size_t size) { return ::operator new(size); }

void TBaseVirtualTree::operator delete(void* block) { ::operator delete(block); }

void TBaseVirtualTree::SetWindowPort(TreeWindowPort* port)
{
    // The worker reads the port of the tree it validates: it must be out of this tree before the
    // port changes, and comes back for it afterwards.
    bool requested = (m_states & tsValidationNeeded) && !(m_states & tsStopValidation);
    if (requested || (m_states & tsValidating))
        InterruptValidation();
    m_port = port ? port : &m_null_port;
    if (requested && m_root && m_update_count == 0 && !m_destroying)
        RequestValidation();
}

TTreeOptionsClass TBaseVirtualTree::OptionsClass() const { return NewOptions<TCustomVirtualTreeOptions>; }

void TBaseVirtualTree::AfterConstruction()
{
    if (!m_root)
        CreateRoot();
}

namespace {
// The root's block starts with the back pointer to its tree, kept apart from the record so that the
// record and the data areas behind it have the same layout as in every other node.
constexpr size_t RootPrefix = 16;
static_assert(RootPrefix >= sizeof(TBaseVirtualTree*) && RootPrefix % alignof(TVirtualNode) == 0);
} // namespace

void TBaseVirtualTree::CreateRoot()
{
    size_t size = RootPrefix + sizeof(TVirtualNode) + m_total_internal_data_size;
    void* block = ::operator new(size);
    std::memset(block, 0, size);
    ::operator delete(m_root_block);
    m_root_block = block;
    TBaseVirtualTree* self = this;
    std::memcpy(block, &self, sizeof(self));
    m_root = reinterpret_cast<PVirtualNode>(static_cast<char*>(block) + RootPrefix);
    InitRootFields();
}

void TBaseVirtualTree::InitRootFields()
{
    m_root->TotalCount = 1;
    m_root->TotalHeight = m_default_node_height;
    m_root->NodeHeight = uint16_t(m_default_node_height);
    m_root->Align = 50;
    m_root->States = vsInitialized | vsExpanded | vsHasChildren | vsVisible;
    m_root->PrevSibling = m_root;
    m_root->NextSibling = m_root;
    m_root->Parent = nullptr;
}

uint32_t TBaseVirtualTree::ReserveInternalData(uint32_t size)
{
    CORE_ASSERT(m_pool.LiveCount() == 0 && (!m_root || m_root->ChildCount == 0),
                u"Internal data allocation must be done before any node is created.");
    uint32_t offset = sizeof(TVirtualNode) + m_total_internal_data_size;
    // Multiples of 8 keep every data area pointer-aligned on x64.
    m_total_internal_data_size += (size + 7) / 8 * 8;
    CreateRoot();
    return offset;
}

TBaseVirtualTree* TBaseVirtualTree::TreeFromNode(PVirtualNode node)
{
    CORE_ASSERT(node, u"Node must not be nil.");
    while (!IsRootNode(node)) {
        node = node->Parent;
        if (!node)
            return nullptr;   // a detached subtree belongs to no tree yet
    }
    TBaseVirtualTree* tree;
    std::memcpy(&tree, reinterpret_cast<char*>(node) - RootPrefix, sizeof(tree));
    return tree;
}

// ---- Properties ----

void TBaseVirtualTree::SetNodeDataSize(int32_t value)
{
    if (value < -1)
        value = -1;
    if (value == m_node_data_size)
        return;
    // The nodes are made again at the new size. A tree that cannot make them again now (a read-only
    // tree keeps its nodes, a loading one makes them only when the load ends) refuses while it holds
    // nodes: their blocks would not hold data of another size.
    if (m_root && m_root->FirstChild && !m_destroying && (m_loading || (m_options->MiscOptions() & toReadOnly)))
        throw EVirtualTreeError(u"NodeDataSize cannot change while a read-only or loading tree holds nodes.");
    ReleaseScope releaseScope(*this);
    m_node_data_size = value;
    if (!m_loading && m_root) {
        uint32_t count = m_root->ChildCount;
        Clear();
        SetRootNodeCount(count);
    }
}

void TBaseVirtualTree::SetRootNodeCount(uint32_t value)
{
    AfterConstruction();
    if (m_loading) {
        m_root->ChildCount = value;
        ChangeStates(tsNeedRootCountUpdate, 0);
        return;
    }
    if (m_root->ChildCount == value)
        return;
    ReleaseScope releaseScope(*this);
    BeginUpdate();
    try {
        InterruptValidation();
        SetChildCountInternal(m_root, value);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TBaseVirtualTree::SetDefaultNodeHeight(uint32_t value)
{
    AfterConstruction();
    if (value == 0)
        value = 18;
    if (value == m_default_node_height)
        return;
    ReleaseScope releaseScope(*this);   // the held state changes and the scroll handlers
    InterruptValidation();
    ChangeStates(tsNeedScale, 0);
    int64_t diff = int64_t(value) - int64_t(m_default_node_height);
    m_root->TotalHeight = uint32_t(int64_t(m_root->TotalHeight) + diff);
    m_root->NodeHeight = uint16_t(int64_t(m_root->NodeHeight) + diff);
    m_default_node_height = value;
    InvalidateCache();
    if (m_update_count == 0 && m_port->HandleAllocated() && !m_loading) {
        RequestValidation();
        UpdateScrollBars(true);
        if (m_focused_node)
            ScrollNodeIntoView(m_focused_node, (m_options->SelectionOptions() & toCenterScrollIntoView) != 0, true);
        Invalidate();
    }
}

uint32_t TBaseVirtualTree::TotalCount()
{
    AfterConstruction();
    {
        UpdateCounterScope scope(m_update_count);
        StructureStep step(*this);   // no state-change handler while the count is up (see below)
        ValidateNode(m_root, true);
    }
    // An init handler that deleted a selected node only marked its entry while the count was up.
    if (m_update_count == 0)
        PackSelection();
    return m_root->TotalCount - 1;
}

bool TBaseVirtualTree::IsEffectivelyHidden(PVirtualNode node) const
{
    return node && (LoadStates(node) & vsHidden) && !(m_options->PaintOptions() & toShowHiddenNodes);
}

bool TBaseVirtualTree::IsEffectivelyVisible(PVirtualNode node) const
{
    return node && (LoadStates(node) & vsVisible) && !IsEffectivelyHidden(node);
}

bool TBaseVirtualTree::VisiblePath(PVirtualNode node) const
{
    CORE_ASSERT(node && node != m_root, u"Invalid parameters.");
    // An effectively hidden ancestor hides its subtree as well, so it breaks the path too.
    for (PVirtualNode run = node->Parent; run != m_root; run = run->Parent) {
        if (!run)
            return false;
        TVirtualNodeStates states = LoadStates(run);
        if (!(states & vsExpanded) || !(states & vsVisible) || IsEffectivelyHidden(run))
            return false;
    }
    return true;
}

bool TBaseVirtualTree::FullyVisible(PVirtualNode node) const
{
    CORE_ASSERT(node, u"Invalid parameter.");
    return HasState(node, vsVisible) && (node == m_root || VisiblePath(node));
}

// ---- Making, linking and freeing nodes ----

PVirtualNode TBaseVirtualTree::MakeNewNode()
{
    AfterConstruction();
    if (m_node_data_size == -1) {
        int32_t size = 0;
        QueryNodeDataSize(size);
        m_node_data_size = size < -1 ? -1 : size;
    }
    size_t size = sizeof(TVirtualNode) + m_total_internal_data_size + size_t(m_node_data_size > 0 ? m_node_data_size : 0);
    if (m_pool.LiveCount() == m_pending_count) [[unlikely]]
        FitPool(size);
    CORE_ASSERT(size <= m_pool.BlockSize(), u"NodeDataSize not initialized.");
    auto node = static_cast<PVirtualNode>(m_pool.Allocate());
    node->TotalCount = 1;
    node->TotalHeight = m_default_node_height;
    node->NodeHeight = uint16_t(m_default_node_height);
    node->States = vsVisible;
    node->Align = 50;
    return node;
}

void TBaseVirtualTree::AdjustTotalCount(PVirtualNode node, int64_t value, bool relative)
{
    int64_t diff = relative ? value : value - int64_t(node->TotalCount);
    if (diff == 0)
        return;
    ++m_count_changes;
    // A deleted node (a handler deleted it while the caller went on) holds the link of the
    // release list in its totals, and its former ancestors counted it out when it went.
    for (PVirtualNode run = node; run && !IsDeletedNode(run); run = IsRootNode(run) ? nullptr : run->Parent)
        run->TotalCount = uint32_t(int64_t(run->TotalCount) + diff);
}

void TBaseVirtualTree::AdjustTotalHeight(PVirtualNode node, int64_t value, bool relative)
{
    int64_t diff = relative ? value : value - int64_t(node->TotalHeight);
    if (diff == 0)
        return;
    ++m_count_changes;
    // The node itself always follows; an ancestor only while the subtree contributes to it.
    PVirtualNode run = node;
    while (!IsDeletedNode(run)) {   // as in AdjustTotalCount
        run->TotalHeight = uint32_t(int64_t(run->TotalHeight) + diff);
        if (IsRootNode(run) || !IsEffectivelyVisible(run))
            break;
        PVirtualNode parent = run->Parent;
        if (!parent || !HasState(parent, vsExpanded))
            break;
        run = parent;
    }
}

uint32_t TBaseVirtualTree::CountVisibleChildren(PVirtualNode node) const
{
    // The shown part of the subtree, walked without a call per level (trees can be very deep).
    if (!HasState(node, vsExpanded))
        return 0;
    uint32_t count = 0;
    for (PVirtualNode run = node->FirstChild; run;) {
        if (IsEffectivelyVisible(run)) {
            ++count;
            if (HasState(run, vsExpanded) && run->FirstChild) {
                run = run->FirstChild;
                continue;
            }
        }
        while (run != node && !run->NextSibling)
            run = run->Parent;
        run = run == node ? nullptr : run->NextSibling;
    }
    return count;
}

namespace {
void ComputeHiddenChildrenFlag(const TBaseVirtualTree& tree, PVirtualNode node)
{
    if (node->ChildCount > 0) {
        bool allHidden = true;
        for (PVirtualNode child = node->FirstChild; child && allHidden; child = child->NextSibling)
            allHidden = !tree.IsEffectivelyVisible(child);
        allHidden ? IncludeStates(node, vsAllChildrenHidden) : ExcludeStates(node, vsAllChildrenHidden);
    } else if (HasState(node, vsHasChildren)) {
        ExcludeStates(node, vsAllChildrenHidden);
    } else {
        IncludeStates(node, vsAllChildrenHidden);
    }
}
} // namespace

void TBaseVirtualTree::UpdateHiddenChildrenFlag(PVirtualNode node)
{
    if (m_update_count > 0) {
        ChangeStatesLater(tsUpdateHiddenChildrenNeeded, 0);   // called from the unlink of a node
        return;
    }
    ComputeHiddenChildrenFlag(*this, node);
}

void TBaseVirtualTree::UpdateAllHiddenChildrenFlags()
{
    for (PVirtualNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        ComputeHiddenChildrenFlag(*this, run);
}

void TBaseVirtualTree::RecountVisibleAndHeights(bool counts)
{
    // Post-order without recursion: heights of children are known before their parent's.
    auto height = [this, counts](PVirtualNode node) {
        uint32_t childSum = 0;
        if (HasState(node, vsExpanded))
            for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
                if (IsEffectivelyVisible(child))
                    childSum += child->TotalHeight;
        node->TotalHeight = node->NodeHeight + childSum;
        if (counts) {
            uint32_t total = 1;
            for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
                total += child->TotalCount;
            node->TotalCount = total;
        }
    };
    for (PVirtualNode run = m_root;;) {
        while (run->FirstChild)
            run = run->FirstChild;
        height(run);
        while (run != m_root && !run->NextSibling) {
            run = run->Parent;
            height(run);
        }
        if (run == m_root)
            break;
        run = run->NextSibling;
    }
    m_visible_count = CountVisibleChildren(m_root);
}

void TBaseVirtualTree::LinkNode(PVirtualNode node, PVirtualNode destination, TVTNodeAttachMode mode)
{
    if (mode == amNoWhere)
        return;
    InterruptValidation();
    PVirtualNode parent = (mode == amInsertBefore || mode == amInsertAfter) ? destination->Parent : destination;
    PVirtualNode renumberFrom = nullptr;
    switch (mode) {
    case amInsertBefore:
        node->NextSibling = destination;
        node->PrevSibling = destination->PrevSibling;
        node->Index = destination->Index;
        if (destination->PrevSibling)
            destination->PrevSibling->NextSibling = node;
        else
            parent->FirstChild = node;
        destination->PrevSibling = node;
        renumberFrom = destination;
        break;
    case amInsertAfter:
        node->NextSibling = destination->NextSibling;
        node->PrevSibling = destination;
        node->Index = destination->Index + 1;
        if (destination->NextSibling)
            destination->NextSibling->PrevSibling = node;
        else
            parent->LastChild = node;
        destination->NextSibling = node;
        renumberFrom = node->NextSibling;
        break;
    case amAddChildFirst:
        node->PrevSibling = nullptr;
        node->NextSibling = destination->FirstChild;
        node->Index = 0;
        if (destination->FirstChild)
            destination->FirstChild->PrevSibling = node;
        else
            destination->LastChild = node;
        destination->FirstChild = node;
        renumberFrom = node->NextSibling;
        break;
    case amAddChildLast:
        node->NextSibling = nullptr;
        node->PrevSibling = destination->LastChild;
        node->Index = destination->LastChild ? destination->LastChild->Index + 1 : 0;
        if (destination->LastChild)
            destination->LastChild->NextSibling = node;
        else
            destination->FirstChild = node;
        destination->LastChild = node;
        break;
    default:
        break;
    }
    for (PVirtualNode run = renumberFrom; run; run = run->NextSibling)
        ++run->Index;
    node->Parent = parent;
    ++parent->ChildCount;
    IncludeStates(parent, vsHasChildren);
    AdjustTotalCount(parent, node->TotalCount, true);
    if (HasState(parent, vsExpanded) && IsEffectivelyVisible(node))
        AdjustTotalHeight(parent, node->TotalHeight, true);
    if (FullyVisible(node) && !IsEffectivelyHidden(node))
        m_visible_count += CountVisibleChildren(node) + 1;
    ExcludeStates(node, vsChecking | vsCutOrCopy | vsDeleting | vsClearing);
    if (parent != m_root) {
        if (IsEffectivelyVisible(node))
            ExcludeStates(parent, vsAllChildrenHidden);
        else if (parent->ChildCount == 1)
            IncludeStates(parent, vsAllChildrenHidden);
    }
    InvalidateCache();
}

void TBaseVirtualTree::UnlinkNode(PVirtualNode node, bool keepFocus, bool reindex)
{
    CORE_ASSERT(node && node != m_root, u"Node must neither be nil nor the root node.");
    InterruptValidation();
    if (node == m_focused_node && !keepFocus) {
        // The focus is nil before the handlers run, so that a handler that deletes the node finds
        // it unfocused; when one did, the node is unlinked already.
        m_focused_node = nullptr;
        DoFocusChanging(node, nullptr, m_focused_column, m_focused_column);
        if (IsDeletedNode(node))
            return;
        if (!m_focused_node)
            DoFocusChange(nullptr, m_focused_column);
        if (IsDeletedNode(node))
            return;
    }
    if (node == m_range_anchor)
        ResetRangeAnchor();
    PVirtualNode parent = node->Parent;
    if (!HasState(node, vsDeleting)) {
        ExcludeStates(node, vsChecking);
        bool parentExpanded = HasState(parent, vsExpanded);
        bool wasShown = FullyVisible(node) && !IsEffectivelyHidden(node);
        uint32_t shownCount = wasShown ? CountVisibleChildren(node) + 1 : 0;
        AdjustTotalCount(parent, -int64_t(node->TotalCount), true);
        if (parentExpanded && IsEffectivelyVisible(node))
            AdjustTotalHeight(parent, -int64_t(node->TotalHeight), true);
        m_visible_count -= shownCount;
        --parent->ChildCount;
        if (parent->ChildCount == 0) {
            ExcludeStates(parent, vsAllChildrenHidden | vsHasChildren);
            if (parent != m_root)
                ExcludeStates(parent, vsExpanded);
        }
        PVirtualNode prev = node->PrevSibling, next = node->NextSibling;
        if (prev)
            prev->NextSibling = next;
        else
            parent->FirstChild = next;
        if (next)
            next->PrevSibling = prev;
        else
            parent->LastChild = prev;
        if (reindex)
            for (uint32_t index = node->Index; next; next = next->NextSibling)
                next->Index = index++;
        node->PrevSibling = node->NextSibling = nullptr;
    }
    if (parent != m_root && !HasState(parent, vsClearing))
        UpdateHiddenChildrenFlag(parent);
    InvalidateCache();
}

void TBaseVirtualTree::ForgetNode(PVirtualNode node)
{
    // Nothing in the tree may refer to a node once it is freed.
    if (m_last_changed_node == node)
        m_last_changed_node = nullptr;
    if (m_last_structure_change_node == node)
        m_last_structure_change_node = nullptr;
    if (m_hot_node == node)
        m_hot_node = nullptr;
    if (m_drop_target_node == node)
        m_drop_target_node = nullptr;
    if (m_check_node == node)
        m_check_node = nullptr;
    if (m_last_search_node == node)
        m_last_search_node = nullptr;
    if (m_range_anchor == node)
        m_range_anchor = nullptr;
    if (m_focused_node == node)
        m_focused_node = nullptr;
    // A handler may have selected the node again while it was being deleted, beside the entry
    // its deselection marked for removal: every entry of it goes.
    if (HasState(node, vsSelected)) [[unlikely]] {
        ExcludeStates(node, vsSelected);
        for (int32_t i = 0; i < m_selection_count; ++i)
            if ((m_selection[size_t(i)] & ~uintptr_t(1)) == reinterpret_cast<uintptr_t>(node))
                m_selection[size_t(i)] |= 1;
        PackSelection();
    }
    for (PVirtualNode* watched : m_watched_nodes)
        if (*watched == node)
            *watched = nullptr;
}

TBaseVirtualTree::NodeWatch::~NodeWatch()
{
    // A tree freed while the watch lived is gone, its list of watches with it.
    if (!m_lifeline.Alive())
        return;
    auto& watched = m_tree.m_watched_nodes;
    for (size_t i = watched.size(); i-- > 0;)
        if (watched[i] == &m_node) {
            watched.erase(watched.begin() + ptrdiff_t(i));
            break;
        }
}

bool TBaseVirtualTree::CancelEditingKeeps(PVirtualNode node)
{
    // Without an edit the cancel only drops a pending one, and runs no handler.
    if (!(m_states & tsEditing)) {
        CancelEditing();
        return true;
    }
    // OnEditCancelled may delete nodes, this one among them, or free the tree.
    NodeWatch watch(*this, node);
    CancelEditing();
    return !watch.Lost();
}

void TBaseVirtualTree::FitPool(size_t size)
{
    const size_t block = NodePool::RoundedBlockSize(size), mark = block > size ? size : offsetof(TVirtualNode, Dummy);
    if (m_pool.LiveCount() == 0) {
        m_pool.SetBlockSize(size);
        m_data_mark_offset = mark;
        return;
    }
    // The mark in the node's own fields suits any layout.
    if (block == m_pool.BlockSize() && (m_data_mark_offset == mark || m_data_mark_offset == offsetof(TVirtualNode, Dummy)))
        return;
    // The layout changed (NodeDataSize set from a handler) while the old blocks wait for release:
    // they keep their pool until then, and new nodes come from a pool of the new size. The data
    // mark goes into the node's own fields, which a waiting block of any size has, as long as
    // this pool lives.
    m_retired_pools.push_back(std::make_unique<NodePool>());
    m_retired_pools.back()->Swap(m_pool);
    m_retired_from = m_pending_release;
    m_pending_count = 0;
    m_pool.SetBlockSize(size);
    m_data_mark_offset = offsetof(TVirtualNode, Dummy);
}

bool TBaseVirtualTree::EditBelowMarked(TVirtualNodeStates mark) const
{
    if (!(m_states & tsEditing))
        return false;
    for (PVirtualNode run = m_focused_node; run && run != m_root; run = run->Parent)
        if (HasState(run, mark))
            return true;
    return false;
}

void TBaseVirtualTree::FreeNodeRecord(PVirtualNode node)
{
    ForgetNode(node);
    bool dataTouched = (DataMark(node) & DataHandedOutMark) != 0;
    // Marked before the handler runs: a handler that deletes the node again finds it inert.
    MarkNodeDeleted(node);
    ++m_count_changes;
    if (!OnFreeNode || !(HasState(node, vsInitialized | vsInitialUserData) || dataTouched)) {
        ReleaseNodeBlock(node);
        return;
    }
    // The block waits for release while the handler runs, among the others that wait: a
    // NodeDataSize the handler sets finds every block in use waiting, and retires the pool with it.
    ReleaseScope releaseScope(*this);
    ReleaseNodeBlock(node);
    DoFreeNode(node);
}

void TBaseVirtualTree::FreeUnlinkedSubtree(PVirtualNode top)
{
    // Children that the focus events of the unlinking added: they went out of the counts with top,
    // and are freed without further structure events. They are reachable from nowhere else, so an
    // OnFreeNode that raises for one stops nothing: the rest are freed, then the first error passes on.
    std::exception_ptr raised;
    for (PVirtualNode run = top; top->FirstChild;) {
        while (run->FirstChild)
            run = run->FirstChild;
        PVirtualNode parent = run->Parent;
        parent->FirstChild = run->NextSibling;
        if (parent->FirstChild)
            parent->FirstChild->PrevSibling = nullptr;
        else
            parent->LastChild = nullptr;
        --parent->ChildCount;
        try {
            FreeNodeRecord(run);
        } catch (...) {
            if (!raised)
                raised = std::current_exception();
        }
        run = parent;
    }
    if (raised)
        std::rethrow_exception(raised);
}

void TBaseVirtualTree::ReleaseNodeBlock(PVirtualNode node) noexcept
{
    if (!m_release_scopes) {
        m_pool.Free(node);
        return;
    }
    // The parent link stays, so that the node still finds its tree and a walk that stands on it
    // goes on from its old place; no walk finds other deleted nodes through it. The totals, which
    // mean nothing any more, hold the list of blocks to give back.
    node->PrevSibling = node->NextSibling = nullptr;
    node->FirstChild = node->LastChild = nullptr;
    node->ChildCount = 0;
    SetPendingLink(node, m_pending_release);
    m_pending_release = node;
    ++m_pending_count;
}

void TBaseVirtualTree::ReleasePendingNodes() noexcept
{
    PVirtualNode run = m_pending_release;
    const PVirtualNode retired = m_retired_from;
    const size_t count = m_pending_count;
    m_pending_release = m_retired_from = nullptr;
    m_pending_count = 0;
    // Blocks of an earlier layout go with their pools.
    m_retired_pools.clear();
    // A cleared tree gives its chunks back whole rather than block by block.
    if (count == m_pool.LiveCount()) {
        m_pool.FreeAll();
        return;
    }
    while (run != retired) {
        PVirtualNode next = PendingLink(run);
        m_pool.Free(run);
        run = next;
    }
}

void* TBaseVirtualTree::NodeDataOutsideNodes(PVirtualNode node) const
{
    CORE_ASSERT(m_node_data_size > 0, u"NodeDataSize not initialized.");
    (void)node;   // nil or the root: no data of its own
    return nullptr;
}

void TBaseVirtualTree::ApplyUserData(PVirtualNode node, void* userData)
{
    if (!userData)
        return;
    void* cell = GetNodeData(node);
    std::memcpy(cell, &userData, sizeof(userData));
    IncludeStates(node, vsInitialUserData);
}

// ---- Initialisation ----

void TBaseVirtualTree::InitializeNode(PVirtualNode node)
{
    IncludeStates(node, vsInitialized);
    TVirtualNodeInitStates initStates = 0;
    DoInitNode(node->Parent == m_root ? nullptr : node->Parent, node, initStates);
    if (IsDeletedNode(node))
        return;
    if (initStates & ivsDisabled)
        IncludeStates(node, vsDisabled);
    if (initStates & ivsHasChildren)
        IncludeStates(node, vsHasChildren);
    if (initStates & ivsSelected)
        AddNodeToSelection(node);
    if (initStates & ivsMultiline)
        IncludeStates(node, vsMultiline);
    bool expanded = HasState(node, vsExpanded);
    if (expanded != bool(initStates & ivsExpanded)) {
        if (initStates & ivsExpanded)
            ToggleNode(node);
        else if (HasState(node, vsHasChildren))
            InitializeChildren(node);
    }
}

void TBaseVirtualTree::InitializeChildren(PVirtualNode node)
{
    if (node == m_root || !HasState(node, vsHasChildren))
        return;
    uint32_t count = node->ChildCount;
    if (!DoInitChildren(node, count) || IsDeletedNode(node))
        return;
    if (count == 0) {
        if ((m_states & tsEditing) && HasAsParent(m_focused_node, node) && !CancelEditingKeeps(node))
            return;
        DeleteChildren(node, false);
        if (IsDeletedNode(node))
            return;
        ExcludeStates(node, vsHasChildren);
    } else {
        SetChildCountInternal(node, count);
    }
}

void TBaseVirtualTree::ValidateNode(PVirtualNode node, bool recursive)
{
    NodePool::CheckNotFreed(node, "ValidateNode");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (!node)
        node = m_root;
    if (node != m_root && !HasState(node, vsInitialized))
        InitializeNode(node);
    if (recursive)
        ValidateChildren(node, true);
}

PVirtualNode TBaseVirtualTree::ResumeAfterDeleted(PVirtualNode top, PVirtualNode gone, PVirtualNode before,
                                                  PVirtualNode next)
{
    // A deleted node keeps only its parent link: climb to the level whose parent still lives.
    PVirtualNode parent = gone->Parent;
    bool climbed = false;
    while (parent != top && IsDeletedNode(parent)) {
        parent = parent->Parent;
        climbed = true;
    }
    if (!climbed) {
        if (!before)
            return parent->FirstChild;
        if (!IsDeletedNode(before))
            return before->NextSibling;
        if (next && !IsDeletedNode(next))
            return next;
    }
    return parent->FirstChild;
}

void TBaseVirtualTree::ValidateChildren(PVirtualNode node, bool recursive)
{
    NodePool::CheckNotFreed(node, "ValidateChildren");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (!node)
        node = m_root;
    if (HasState(node, vsHasChildren) && node->ChildCount == 0)
        InitializeChildren(node);
    // Depth first without a call per level (trees can be very deep): each child is initialised,
    // then its subtree, then its next sibling, as a recursive walk would. A child its handlers
    // deleted is passed over: the walk goes on from the next live node (one initialised already is
    // not initialised again).
    for (PVirtualNode run = node->FirstChild; run;) {
        if (IsDeletedNode(node))
            return;
        PVirtualNode before = run->PrevSibling, next = run->NextSibling;
        if (!HasState(run, vsInitialized))
            InitializeNode(run);
        if (recursive && !IsDeletedNode(run) && HasState(run, vsHasChildren) && run->ChildCount == 0)
            InitializeChildren(run);
        if (IsDeletedNode(run)) {
            run = IsDeletedNode(node) ? nullptr : ResumeAfterDeleted(node, run, before, next);
            continue;
        }
        if (recursive) {
            if (run->FirstChild) {
                run = run->FirstChild;
                continue;
            }
            while (run != node && !run->NextSibling)
                run = run->Parent;
            if (run == node)
                break;
        }
        run = run->NextSibling;
    }
}

void TBaseVirtualTree::ResetNode(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "ResetNode");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    AfterConstruction();
    if (!CancelEditingKeeps(node))
        return;
    if (!node || node == m_root) {
        Clear();
        return;
    }
    // Clearing vsHasChildren over children that a read-only tree keeps would break the model.
    if (m_options->MiscOptions() & toReadOnly)
        return;
    {
        NodeWatch watch(*this, node);   // OnResetNode may delete the node or free the tree
        DoReset(node);
        if (watch.Lost())
            return;
    }
    DeleteChildren(node, false);
    if (IsDeletedNode(node))
        return;
    // The node is uninitialised again; its data area stays, and so does the mark that it was
    // handed out, so that OnFreeNode still reaches it. A handler of the children's deletion may
    // have given it children again: they stay, and so do the states their rows are counted by.
    TVirtualNodeStates dropped = vsInitialized | vsChecking | vsCutOrCopy | vsDeleting | vsHeightMeasured;
    if (node->ChildCount == 0)
        dropped |= vsExpanded | vsHasChildren;
    ExcludeStates(node, dropped);
    InvalidateNode(node);
}

// ---- Child counts and heights ----

void TBaseVirtualTree::SetChildCount(PVirtualNode node, uint32_t count)
{
    NodePool::CheckNotFreed(node, "SetChildCount");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    AfterConstruction();
    SetChildCountInternal(node ? node : m_root, count);
}

void TBaseVirtualTree::SetChildCountInternal(PVirtualNode node, uint32_t newCount)
{
    if (m_options->MiscOptions() & toReadOnly)
        return;
    if (!node)
        node = m_root;
    // The cancel's handler runs before the count is read: it may delete nodes, this one too.
    if (newCount < node->ChildCount && (m_states & tsEditing) && HasAsParent(m_focused_node, node) &&
        !CancelEditingKeeps(node))
        return;
    if (newCount == 0) {
        DeleteChildren(node, false);
        return;
    }
    if (newCount == node->ChildCount)
        return;
    // A node whose deletion runs (a handler of it asks) gets no children that would go with it.
    if (newCount > node->ChildCount && node != m_root && BeingDeleted(node))
        return;
    InterruptValidation();
    if (newCount > node->ChildCount) {
        uint32_t index = node->LastChild ? node->LastChild->Index + 1 : 0;
        if (!node->LastChild)
            IncludeStates(node, vsHasChildren);
        ExcludeStates(node, vsAllChildrenHidden | vsHeightMeasured);
        uint32_t added = newCount - node->ChildCount;
        int64_t heights = 0;
        uint32_t made = 0;
        try {
            for (; made < added; ++made) {
                PVirtualNode child = MakeNewNode();
                child->Index = index++;
                child->Parent = node;
                child->PrevSibling = node->LastChild;
                if (node->LastChild)
                    node->LastChild->NextSibling = child;
                else
                    node->FirstChild = child;
                node->LastChild = child;
                heights += child->NodeHeight;
            }
        } catch (...) {
            added = made;   // keep the counts right for the nodes that were made
            newCount = node->ChildCount + made;
            if (HasState(node, vsExpanded))
                AdjustTotalHeight(node, heights, true);
            if (HasState(node, vsExpanded) && FullyVisible(node) && !IsEffectivelyHidden(node))
                m_visible_count += added;
            AdjustTotalCount(node, added, true);
            node->ChildCount = newCount;
            throw;
        }
        if (HasState(node, vsExpanded)) {
            AdjustTotalHeight(node, heights, true);
            if (FullyVisible(node) && !IsEffectivelyHidden(node))
                m_visible_count += added;
        }
        AdjustTotalCount(node, added, true);
        node->ChildCount = newCount;
        if (m_update_count == 0 && (m_options->AutoOptions() & toAutoSort) && m_sort_column >= NoColumn)
            Sort(node, m_sort_column, m_sort_direction, true);
        InvalidateCache();
    } else {
        // Each deletion reports a structure change for node, whose handler may delete node itself
        // or keep the child (a read-only switch): the loop stops then.
        while (!IsDeletedNode(node) && node->ChildCount > newCount) {
            PVirtualNode last = node->LastChild;
            DeleteNode(last, true);
            if (node->LastChild == last)
                break;
        }
    }
    if (IsDeletedNode(node))
        return;
    if (m_update_count == 0) {
        RequestValidation();
        UpdateScrollBars(true);
        Invalidate();
    }
    NotifyStructureChange(node == m_root ? nullptr : node, crChildAdded);
}

uint32_t TBaseVirtualTree::NodeHeight(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "NodeHeight");
    if (!node || node == m_root)
        return 0;
    if (m_options->MiscOptions() & toVariableNodeHeight) {
        // OnInitNode may delete the node: it is then measured no more, and has no height.
        ReleaseScope releaseScope(*this);
        if (!HasState(node, vsInitialized))
            InitializeNode(node);
        MeasureItemHeight(nullptr, node);
        if (IsDeletedNode(node))
            return 0;
    }
    return node->NodeHeight;
}

void TBaseVirtualTree::MeasureItemHeight(TCanvas* canvas, PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "MeasureItemHeight");
    if (IsDeletedNode(node))
        return;
    if (HasState(node, vsHeightMeasured))
        return;
    IncludeStates(node, vsHeightMeasured);
    int height = node->NodeHeight;
    ReleaseScope releaseScope(*this);
    // The handler may free the tree, or delete the node.
    const Lifeline life(*this);
    DoMeasureItem(canvas, node, height);
    if (!life.Alive() || IsDeletedNode(node))
        return;
    if (height >= 0 && uint32_t(height) != node->NodeHeight)
        SetNodeHeight(node, uint32_t(height));
}

void TBaseVirtualTree::SetNodeHeight(PVirtualNode node, uint32_t value)
{
    NodePool::CheckNotFreed(node, "SetNodeHeight");
    if (IsDeletedNode(node))
        return;
    if (!node || node == m_root || value == node->NodeHeight || (m_options->MiscOptions() & toReadOnly))
        return;
    InterruptValidation();
    int64_t diff = int64_t(uint16_t(value)) - int64_t(node->NodeHeight);
    node->NodeHeight = uint16_t(value);
    AdjustTotalHeight(node, diff, true);
    if (FullyVisible(node) && !IsEffectivelyHidden(node)) {
        InvalidateCache();
        if (m_update_count == 0) {
            RequestValidation();
            InvalidateToBottom(node);
            UpdateScrollBars(true);
        }
        if (m_states & tsEditing)
            PlaceEditorHook();
    }
}

// ---- Visibility, expansion and other node properties ----

void TBaseVirtualTree::ToggleNode(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "ToggleNode");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (!node || node == m_root || HasState(node, vsToggling) || TakenApart(node))
        return;
    // Each handler on the way may delete the node or free the tree; the toggle ends there.
    NodeWatch watch(*this, node);
    if (HasState(node, vsExpanded)) {
        if (!DoCollapsing(node) || watch.Lost())
            return;
        InterruptValidation();
        IncludeStates(node, vsToggling);
        try {
            ToggleNodeChanging(node, false);
        } catch (...) {
            if (watch.Holds())
                ExcludeStates(node, vsToggling);
            throw;
        }
        if (watch.Lost())
            return;
        // A handler on the way collapsed the node itself (scrolling a row into view, say).
        if (!HasState(node, vsExpanded)) {
            ExcludeStates(node, vsToggling);
            return;
        }
        if (FullyVisible(node) && !IsEffectivelyHidden(node))
            m_visible_count -= CountVisibleChildren(node);
        AdjustTotalHeight(node, node->NodeHeight, false);
        ExcludeStates(node, vsExpanded | vsToggling);
        DoCollapsed(node);
    } else {
        if (!DoExpanding(node) || watch.Lost())
            return;
        InterruptValidation();
        IncludeStates(node, vsToggling);
        try {
            // A node never shown yet learns from its initialisation whether it has children.
            if (!HasState(node, vsInitialized))
                InitializeNode(node);
            if (!watch.Lost() && HasState(node, vsHasChildren) && node->ChildCount == 0)
                InitializeChildren(node);
            if (!watch.Lost())
                ToggleNodeChanging(node, true);
        } catch (...) {
            if (watch.Holds())
                ExcludeStates(node, vsToggling);
            throw;
        }
        if (watch.Lost())
            return;
        // A handler on the way expanded the node itself (scrolling a child into view, say).
        if (HasState(node, vsExpanded)) {
            ExcludeStates(node, vsToggling);
            return;
        }
        IncludeStates(node, vsExpanded);
        int64_t heights = node->NodeHeight;
        for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
            if (IsEffectivelyVisible(child))
                heights += child->TotalHeight;
        AdjustTotalHeight(node, heights, false);
        if (FullyVisible(node) && !IsEffectivelyHidden(node))
            m_visible_count += CountVisibleChildren(node);
        ExcludeStates(node, vsToggling);
        DoExpanded(node);
    }
    if (!watch.TreeAlive())
        return;
    InvalidateCache();
    if (m_update_count == 0) {
        RequestValidation();
        UpdateScrollBars(true);
        InvalidateToBottom(watch.Node());   // from the top when the handler deleted the node
    }
    // The rows below moved, and an edited one with them.
    if (m_states & tsEditing)
        PlaceEditorHook();
}

void TBaseVirtualTree::SetExpanded(PVirtualNode node, bool value)
{
    NodePool::CheckNotFreed(node, "SetExpanded");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (node && node != m_root && HasState(node, vsExpanded) != value)
        ToggleNode(node);
}

void TBaseVirtualTree::SetIsVisible(PVirtualNode node, bool value)
{
    NodePool::CheckNotFreed(node, "SetIsVisible");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    CORE_ASSERT(node && node != m_root, u"Invalid parameter.");
    if (HasState(node, vsVisible) == value)
        return;
    InterruptValidation();
    PVirtualNode parent = node->Parent;
    bool before = FullyVisible(node) && !IsEffectivelyHidden(node);
    uint32_t shown = CountVisibleChildren(node) + 1;
    value ? IncludeStates(node, vsVisible) : ExcludeStates(node, vsVisible);
    bool after = FullyVisible(node) && !IsEffectivelyHidden(node);
    if (before != after)
        after ? m_visible_count += shown : m_visible_count -= shown;
    if (HasState(parent, vsExpanded) && !IsEffectivelyHidden(node))
        AdjustTotalHeight(parent, value ? int64_t(node->TotalHeight) : -int64_t(node->TotalHeight), true);
    if (parent != m_root)
        UpdateHiddenChildrenFlag(parent);
    InvalidateCache();
    if (m_update_count == 0) {
        RequestValidation();
        UpdateScrollBars(true);
        Invalidate();
    }
}

void TBaseVirtualTree::SetIsHidden(PVirtualNode node, bool value)
{
    NodePool::CheckNotFreed(node, "SetIsHidden");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    CORE_ASSERT(node && node != m_root, u"Invalid parameter.");
    if (HasState(node, vsHidden) == value)
        return;
    InterruptValidation();
    PVirtualNode parent = node->Parent;
    bool before = FullyVisible(node) && !IsEffectivelyHidden(node);
    bool wasVisible = IsEffectivelyVisible(node);
    uint32_t shown = CountVisibleChildren(node) + 1;
    value ? IncludeStates(node, vsHidden) : ExcludeStates(node, vsHidden);
    bool after = FullyVisible(node) && !IsEffectivelyHidden(node);
    if (before != after)
        after ? m_visible_count += shown : m_visible_count -= shown;
    bool isVisible = IsEffectivelyVisible(node);
    if (wasVisible != isVisible && HasState(parent, vsExpanded))
        AdjustTotalHeight(parent, isVisible ? int64_t(node->TotalHeight) : -int64_t(node->TotalHeight), true);
    if (parent != m_root)
        UpdateHiddenChildrenFlag(parent);
    InvalidateCache();
    if (m_update_count == 0) {
        RequestValidation();
        UpdateScrollBars(true);
        Invalidate();
    }
}

void TBaseVirtualTree::SetIsDisabled(PVirtualNode node, bool value)
{
    NodePool::CheckNotFreed(node, "SetIsDisabled");
    if (IsDeletedNode(node))
        return;
    if (!node || node == m_root || HasState(node, vsDisabled) == value)
        return;
    value ? IncludeStates(node, vsDisabled) : ExcludeStates(node, vsDisabled);
    InvalidateNode(node);
}

void TBaseVirtualTree::SetHasChildren(PVirtualNode node, bool value)
{
    NodePool::CheckNotFreed(node, "SetHasChildren");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (!node)
        return;
    if (value) {
        IncludeStates(node, vsHasChildren);
    } else {
        if (node->ChildCount > 0 && (m_states & tsEditing) && HasAsParent(m_focused_node, node) &&
            !CancelEditingKeeps(node))
            return;
        ExcludeStates(node, vsHasChildren);
        if (node->ChildCount > 0)
            DeleteChildren(node, false);
        // The deletion's structure change may have deleted the node itself.
        if (IsDeletedNode(node))
            return;
    }
    if (node != m_root)
        UpdateHiddenChildrenFlag(node);
    InvalidateNode(node);
}

void TBaseVirtualTree::ShowHiddenNodesChanged()
{
    // Every count and height follows the new rule; adding each hidden node's own height would miss
    // the rows below an expanded hidden node.
    BeginUpdate();
    try {
        InterruptValidation();
        RecountVisibleAndHeights();
        InvalidateCache();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---- Structure operations ----

bool TBaseVirtualTree::AddRunsNoHandler(PVirtualNode parent, void* userData) const
{
    // Inside an update nothing is told at the end of the add. The states an add enters are told
    // to OnStateChange only: without it they change silently, with it they must be entered
    // already (and none waiting to be told). No edit to end, no worker to wait for, nothing to
    // initialise, the data size known.
    constexpr TVirtualTreeStates changed = tsStructureChangePending | tsStopValidation | tsUseCache;
    constexpr TVirtualTreeStates entered = tsStructureChangePending | tsStopValidation;
    return m_update_count > 0 && parent && !(m_states & (tsEditing | tsEditPending)) &&
           (!OnStateChange || ((m_states & changed) == entered && m_held_state_changes.empty())) &&
           !m_handed_to_worker && !(m_options->MiscOptions() & toReadOnly) && HasState(parent, vsInitialized) &&
           m_node_data_size >= (userData ? int32_t(sizeof(void*)) : 0) && parent->ChildCount != UINT32_MAX &&
           (parent == m_root || !BeingDeleted(parent));
}

PVirtualNode TBaseVirtualTree::AddChild(PVirtualNode parent, void* userData)
{
    NodePool::CheckNotFreed(parent, "AddChild");
    if (IsDeletedNode(parent))
        return nullptr;
    // Filling a tree inside BeginUpdate/EndUpdate, node by node, runs no handler after the first
    // add: such an add opens no release scope and holds no structure step.
    if (PVirtualNode target = parent ? parent : m_root; AddRunsNoHandler(target, userData)) {
        AppendChild(target);
        PVirtualNode result = target->LastChild;
        ApplyUserData(result, userData);
        InvalidateCache();
        return result;
    }
    ReleaseScope releaseScope(*this);
    if (m_options->MiscOptions() & toReadOnly)
        return nullptr;
    AfterConstruction();
    if (!CancelEditingKeeps(parent))
        return nullptr;
    if (!parent)
        parent = m_root;
    // A node whose deletion runs (a handler of it asks) gets no child that would go with it.
    if (parent != m_root && BeingDeleted(parent))
        return nullptr;
    if (!HasState(parent, vsInitialized)) {
        InitializeNode(parent);
        // Its initialisation handler may have deleted it: a child linked below would be lost.
        if (IsDeletedNode(parent))
            return nullptr;
    }
    if (userData) {
        // Refused before anything is made, so that a failed call leaves no half-made node.
        if (m_node_data_size == -1) {
            int32_t size = 0;
            QueryNodeDataSize(size);
            m_node_data_size = size < -1 ? -1 : size;
        }
        if (m_node_data_size < int32_t(sizeof(void*)))
            throw EVirtualTreeError(u"Cannot set initial user data because there is not enough user data space allocated.",
                                    hcTFCannotSetUserData);
    }
    {
        // While the count is up, a handler's deletion of a selected node only marks its entry:
        // the state changes made meanwhile wait for the structure change told below.
        UpdateCounterScope scope(m_update_count);
        StructureStep step(*this);
        if (parent->ChildCount == UINT32_MAX) {
            SetChildCountInternal(parent, parent->ChildCount + 1);
        } else {
            AppendChild(parent);
        }
        // A structure change delivered at once may have deleted the parent, and the child with it.
        if (IsDeletedNode(parent))
            return nullptr;
        ExcludeStates(parent, vsAllChildrenHidden);
    }
    PVirtualNode result = parent->LastChild;
    if (!result)
        return nullptr;
    ApplyUserData(result, userData);
    InvalidateCache();
    if (m_update_count == 0) {
        RequestValidation();
        if (m_states & tsStructureChangePending)
            NotifyStructureChange(parent == m_root ? nullptr : parent, crChildAdded);
        if (IsDeletedNode(parent))
            return nullptr;
        if ((m_options->AutoOptions() & toAutoSort) && m_sort_column >= NoColumn)
            Sort(parent, m_sort_column, m_sort_direction, true);
        if (IsDeletedNode(parent))
            return nullptr;
        InvalidateToBottom(parent);
        UpdateScrollBars(true);
    }
    return IsDeletedNode(result) ? nullptr : result;
}

void TBaseVirtualTree::AppendChild(PVirtualNode parent)
{
    // Raising the child count by one, as SetChildCountInternal does, without its loop and with the
    // counts of the root (the common parent) kept here: adding nodes one by one is how a big tree
    // is filled.
    InterruptValidation();
    PVirtualNode last = parent->LastChild;
    if (!last)
        IncludeStates(parent, vsHasChildren);
    ExcludeStates(parent, vsAllChildrenHidden | vsHeightMeasured);
    PVirtualNode child = MakeNewNode();
    child->Index = last ? last->Index + 1 : 0;
    child->Parent = parent;
    child->PrevSibling = last;
    if (last)
        last->NextSibling = child;
    else
        parent->FirstChild = child;
    parent->LastChild = child;
    if (HasState(parent, vsExpanded)) {
        if (parent == m_root) {
            m_root->TotalHeight += child->NodeHeight;
            if (HasState(m_root, vsVisible) && !IsEffectivelyHidden(m_root))
                ++m_visible_count;
        } else {
            AdjustTotalHeight(parent, child->NodeHeight, true);
            if (FullyVisible(parent) && !IsEffectivelyHidden(parent))
                ++m_visible_count;
        }
    }
    if (parent == m_root)
        ++m_root->TotalCount;
    else
        AdjustTotalCount(parent, 1, true);
    ++parent->ChildCount;
    InvalidateCache();
    NotifyStructureChange(parent == m_root ? nullptr : parent, crChildAdded);
}

PVirtualNode TBaseVirtualTree::InsertNode(PVirtualNode node, TVTNodeAttachMode mode, void* userData)
{
    NodePool::CheckNotFreed(node, "InsertNode");
    if (IsDeletedNode(node))
        return nullptr;
    ReleaseScope releaseScope(*this);
    if (mode == amNoWhere || (m_options->MiscOptions() & toReadOnly))
        return nullptr;
    AfterConstruction();
    if (!CancelEditingKeeps(node))
        return nullptr;
    if (!node)
        node = m_root;
    if (node != m_root && BeingDeleted(node))
        return nullptr;
    if (userData) {
        if (m_node_data_size == -1) {
            int32_t size = 0;
            QueryNodeDataSize(size);
            m_node_data_size = size < -1 ? -1 : size;
        }
        if (m_node_data_size < int32_t(sizeof(void*)))
            throw EVirtualTreeError(u"Cannot set initial user data because there is not enough user data space allocated.",
                                    hcTFCannotSetUserData);
    }
    if (node == m_root) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    if ((mode == amAddChildFirst || mode == amAddChildLast) && !HasState(node, vsInitialized)) {
        InitializeNode(node);
        // Its initialisation handler may have deleted it: a child linked below would be lost.
        if (IsDeletedNode(node))
            return nullptr;
    }
    PVirtualNode result = MakeNewNode();
    LinkNode(result, node, mode);
    ApplyUserData(result, userData);
    if (m_update_count == 0) {
        if ((m_options->AutoOptions() & toAutoSort) && m_sort_column >= NoColumn) {
            PVirtualNode level = (mode == amInsertBefore || mode == amInsertAfter) ? node->Parent : node;
            Sort(level, m_sort_column, m_sort_direction, true);
        }
        RequestValidation();
        UpdateScrollBars(true);
        InvalidateToBottom(mode == amInsertBefore ? result : node);
    }
    NotifyStructureChange(result, crNodeAdded);
    return IsDeletedNode(result) ? nullptr : result;
}

bool TBaseVirtualTree::MarkedUpward(PVirtualNode node, TVirtualNodeStates states) const
{
    for (PVirtualNode run = node; run; run = run == m_root ? nullptr : run->Parent)
        if (HasState(run, states) || IsDeletedOrGoing(run))
            return true;
    return false;
}

void TBaseVirtualTree::CheckNotIterating()
{
    CORE_ASSERT(!(m_states & tsIterating), u"Deleting nodes during tree iteration leads to invalid pointers.");
}

void TBaseVirtualTree::DeleteNode(PVirtualNode node, bool reindex)
{
    NodePool::CheckNotFreed(node, "DeleteNode");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (!node || node == m_root || (m_options->MiscOptions() & toReadOnly))
        return;
    CheckNotIterating();
    // An edit runs on the focused node and must not outlive it.
    if ((m_states & tsEditing) && (m_focused_node == node || HasAsParent(m_focused_node, node)) &&
        !CancelEditingKeeps(node))
        return;
    // From here on the handlers find the node taken apart; a deletion that fails half-way leaves
    // it in the tree as it was. A handler may delete it again: that deletion does the rest.
    const bool outerDeletion = !IsDeletedOrGoing(node);
    MarkNodeDeletionRunning(node, true);
    try {
        DeleteMarkedNode(node, reindex);
    } catch (...) {
        // A tree freed by a handler let go of the scope, and of its nodes.
        if (outerDeletion && releaseScope.m_tree && !IsDeletedNode(node))
            MarkNodeDeletionRunning(node, false);
        throw;
    }
    releaseScope.DeliverStateChanges();
}

void TBaseVirtualTree::DeleteMarkedNode(PVirtualNode node, bool reindex)
{
    PVirtualNode parent = node->Parent;
    bool parentClearing = HasState(parent, vsClearing);
    int oldX = m_offset_x, oldY = m_offset_y;
    // The structure change and the deselection run handlers that may delete the node, its parent or
    // everything, or free the tree: what they deleted is gone already. A node of a level being
    // cleared that is not selected runs neither, and a big tree is cleared without a watch a node.
    if (!parentClearing || HasState(node, vsSelected)) {
        NodeWatch deleted(*this, node);
        if (!parentClearing)
            NotifyStructureChange(parent == m_root ? nullptr : parent, crChildDeleted);
        if (deleted.Lost())
            return;
        oldX = m_offset_x;
        oldY = m_offset_y;
        if (HasState(node, vsSelected))
            UnselectDeletedNode(node);
        if (deleted.Lost())
            return;
    }
    if (!parentClearing)
        InvalidateToBottom(parent);
    if (m_states & tsHint) {
        CancelHint();
        ChangeStates(0, tsHint);
    }
    // The handlers of the children's deletion and of the focus leaving may delete the node: it
    // is then gone already, and must not be unlinked or told about twice.
    bool gone = false;
    {
        // A node of a level being cleared is held by the clearing's own step: none per node there.
        std::optional<StructureStep> step;
        if (!parentClearing)
            step.emplace(*this);
        if (node->ChildCount > 0)
            DeleteChildren(node, false);
        gone = IsDeletedNode(node);
        if (!gone)
            UnlinkNode(node, false, reindex);
        gone = gone || IsDeletedNode(node);
        if (!gone) {
            // The node is out of the tree: it is given back even when freeing its children raised.
            try {
                FreeUnlinkedSubtree(node);
            } catch (...) {
                FreeNodeRecord(node);
                throw;
            }
            FreeNodeRecord(node);
        }
    }
    if (parentClearing)
        return;
    if (!gone) {
        if (parent != m_root)
            UpdateHiddenChildrenFlag(parent);
        InvalidateCache();
        if (m_update_count == 0) {
            RequestValidation();
            UpdateScrollBars(true);
            if (oldX != m_offset_x || oldY != m_offset_y)
                Invalidate();
        }
    }
}

void TBaseVirtualTree::UnselectDeletedNode(PVirtualNode node)
{
    if (m_update_count > 0) {
        UnselectQuietly(node);
        return;
    }
    bool wasSynch = (m_states & tsSynchMode) != 0;
    ChangeStates(tsSynchMode, 0);
    try {
        RemoveFromSelection(node);
    } catch (...) {
        if (!wasSynch)
            ChangeStates(0, tsSynchMode);
        throw;
    }
    if (!wasSynch)
        ChangeStates(0, tsSynchMode);
}

void TBaseVirtualTree::DeleteChildren(PVirtualNode node, bool resetHasChildren)
{
    NodePool::CheckNotFreed(node, "DeleteChildren");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (!node)
        node = m_root;
    if (!node || node->ChildCount == 0 || (m_options->MiscOptions() & toReadOnly))
        return;
    CheckNotIterating();
    if ((m_states & tsEditing) && HasAsParent(m_focused_node, node) &&
        (!CancelEditingKeeps(node) || node->ChildCount == 0))
        return;
    int oldX = m_offset_x, oldY = m_offset_y;
    bool nodeGone = false;
    {
        UpdateCounterScope scope(m_update_count);
        StructureStep step(*this);
        InterruptValidation();
        // A subtree is taken apart level by level without a call per level, however deep it is:
        // `level` is the deepest node being cleared, its ancestors up to node are cleared too, and
        // `shown` tells for each of them (node first) whether its children are rows of the tree.
        std::vector<bool> shown;
        PVirtualNode level = nullptr;
        // The kept order of a sorted level tells which nodes come next (they lie scattered); it is
        // only used to fetch them ahead, so a change made meanwhile by an event cannot mislead us.
        std::vector<PVirtualNode> order;
        PVirtualNode orderLevel = nullptr;
        // The node taken off its level whose own deletion runs.
        PVirtualNode cut = nullptr;
        auto enter = [&](PVirtualNode n) {
            if (m_sorted_parent.load(std::memory_order_relaxed) == n && m_sorted_children.size() == n->ChildCount) {
                order = std::move(m_sorted_children);
                orderLevel = n;
            }
            // Below the first level, the path above is known to be shown or not.
            bool pathShown = shown.empty() ? FullyVisible(n) : shown.back() && HasState(n, vsVisible);
            shown.push_back(n == m_root || (pathShown && HasState(n, vsExpanded) && !IsEffectivelyHidden(n)));
            IncludeStates(n, vsClearing);
            level = n;
        };
        enter(node);
        // The children of node are still linked, so a handler that expands, collapses, hides or
        // moves one of its ancestors counts them in or out of the shown rows itself: whether they
        // are shown is asked again once anything but this loop changed the counts. The levels
        // below node are cut off, and no handler counts their rows.
        uint32_t ownVisible = m_visible_count;
        size_t ownChanges = m_count_changes;
        try {
            for (;;) {
                // Handlers of the levels' deletions may delete a level being cleared (its rest is
                // gone with it) or node itself. The levels below node are cut off already, so
                // only this loop reaches them: they are cleared to the end even then.
                while (level != node && IsDeletedNode(level)) {
                    shown.pop_back();
                    level = level->Parent;
                }
                if (level == node && IsDeletedNode(node)) {
                    nodeGone = true;
                    break;
                }
                if (PVirtualNode child = level->LastChild) {
                    // The children are cut off one by one (the counts of the level go when it is done).
                    if (size_t left = level->ChildCount; level == orderLevel && left > DeleteAhead && left <= order.size())
                        FetchNode(order[left - 1 - DeleteAhead]);
                    PVirtualNode prev = child->PrevSibling;
                    if (level == node && node != m_root &&
                        (m_visible_count != ownVisible || m_count_changes != ownChanges))
                        shown.front() = FullyVisible(node) && HasState(node, vsExpanded) && !IsEffectivelyHidden(node);
                    if (shown.back() && IsEffectivelyVisible(child))
                        --m_visible_count;
                    ownVisible = m_visible_count;
                    // The child's own release is the one count change its deletion makes.
                    ownChanges = m_count_changes + 1;
                    IncludeStates(child, vsDeleting);
                    if (prev)
                        prev->NextSibling = nullptr;
                    level->LastChild = prev;
                    if (!prev)
                        level->FirstChild = nullptr;
                    --level->ChildCount;
                    cut = child;
                    if (child->ChildCount == 0) {
                        DeleteNode(child, true);
                    } else {
                        // What DeleteNode does before it clears the children.
                        if (HasState(child, vsSelected))
                            UnselectDeletedNode(child);
                        if (m_states & tsHint) {
                            CancelHint();
                            ChangeStates(0, tsHint);
                        }
                        if (!IsDeletedNode(child))
                            enter(child);
                    }
                    cut = nullptr;
                    continue;
                }
                const bool top = level == node;
                ExcludeStates(level, vsClearing | (top && resetHasChildren ? vsHasChildren : 0));
                if (level != m_root)
                    ExcludeStates(level, vsExpanded);
                level->ChildCount = 0;
                if (level == m_root || HasState(level, vsDeleting)) {
                    level->TotalCount = 1;
                    level->TotalHeight = level->NodeHeight;
                } else {
                    AdjustTotalHeight(level, level->NodeHeight, false);
                    AdjustTotalCount(level, 1, false);
                }
                level->FirstChild = level->LastChild = nullptr;
                if (top)
                    break;
                // The rest of DeleteNode for a cleared node below node.
                InvalidateCache();
                NotifyStructureChange(level, crChildDeleted);
                if (IsDeletedNode(level))
                    continue;
                PVirtualNode done = level;
                UnlinkNode(done, false, true);
                if (IsDeletedNode(done))
                    continue;
                shown.pop_back();
                level = done->Parent;
                cut = done;
                FreeUnlinkedSubtree(done);
                FreeNodeRecord(done);
                cut = nullptr;
            }
        } catch (...) {
            // What is left stays in the tree: the node whose deletion was interrupted and every
            // level still being cleared below node are cut off from their parents, and go back
            // as their last children (they were taken from the end), or they would be neither
            // linked nor freed. The counts are taken anew once they are whole.
            auto relink = [](PVirtualNode n) {
                if (IsDeletedNode(n))
                    return;
                PVirtualNode parent = n->Parent;
                ExcludeStates(n, vsDeleting);
                n->Index = parent->ChildCount++;
                n->NextSibling = nullptr;
                n->PrevSibling = parent->LastChild;
                if (parent->LastChild)
                    parent->LastChild->NextSibling = n;
                else
                    parent->FirstChild = n;
                parent->LastChild = n;
                IncludeStates(parent, vsHasChildren);
            };
            if (cut && cut != level)
                relink(cut);
            for (PVirtualNode run = level;; run = run->Parent) {
                ExcludeStates(run, vsClearing);
                if (run == node)
                    break;
                relink(run);
            }
            RecountVisibleAndHeights(true);
            throw;
        }
    }
    if (nodeGone) {
        // The deletion of node did the rest; the entries its levels marked still go.
        if (m_update_count == 0)
            PackSelection();
        releaseScope.DeliverStateChanges();
        return;
    }
    InvalidateCache();
    if (m_update_count == 0) {
        PackSelection();
        RequestValidation();
        UpdateScrollBars(true);
        if (oldX != m_offset_x || oldY != m_offset_y)
            Invalidate();
        else
            InvalidateToBottom(node);
    }
    NotifyStructureChange(node == m_root ? nullptr : node, crChildDeleted);
    releaseScope.DeliverStateChanges();
}

void TBaseVirtualTree::DeleteSelectedNodes()
{
    ReleaseScope releaseScope(*this);
    if (m_selection_count == 0 || (m_options->MiscOptions() & toReadOnly))
        return;
    // An edit among the nodes is cancelled before they are collected: the cancel's handler may
    // delete nodes too.
    if (EditBelowMarked(vsSelected) && !CancelEditingKeeps(nullptr))
        return;
    BeginUpdate();
    try {
        TNodeArray nodes = GetSortedSelection(true);
        // The indexes of a level are set right by the deletion of its first selected node, unless
        // a handler deleted that one already. Deleted nodes are passed over by DeleteNode.
        for (size_t i = nodes.size(); i-- > 1;)
            DeleteNode(nodes[i], nodes[i]->Parent != nodes[i - 1]->Parent || IsDeletedNode(nodes[i - 1]));
        if (!nodes.empty())
            DeleteNode(nodes[0], true);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TBaseVirtualTree::Clear()
{
    ReleaseScope releaseScope(*this);
    if ((m_options->MiscOptions() & toReadOnly) && !m_destroying)
        return;
    if (!m_root)
        return;
    BeginUpdate();
    try {
        InterruptValidation();
        CancelEditing();
        if (m_states & (tsCutPending | tsCopyPending)) {
            m_port->EmptyClipboard();
            ChangeStates(0, tsCutPending | tsCopyPending);
        }
        if (m_destroying)
            DropSelection();
        else
            ClearSelection();
        m_focused_node = nullptr;
        m_hot_node = nullptr;
        m_drop_target_node = nullptr;
        m_last_changed_node = nullptr;
        m_range_anchor = nullptr;
        m_check_node = nullptr;
        m_last_search_node = nullptr;
        DeleteChildren(m_root, true);
        ReleaseSortedChildren();
        m_offset_x = 0;
        m_offset_y = 0;
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    releaseScope.DeliverStateChanges();
}

// ---- Moving and copying ----
//
// Between trees, and for copies, nodes travel in the node stream format (tree_stream.cpp): what
// the application keeps per node goes through OnSaveNode and OnLoadNode.

void TBaseVirtualTree::MoveTo(PVirtualNode node, TBaseVirtualTree* tree, TVTNodeAttachMode mode, bool childrenOnly)
{
    tree->AfterConstruction();
    MoveTo(node, tree->RootNode(), mode, childrenOnly);
}

void TBaseVirtualTree::MoveTo(PVirtualNode source, PVirtualNode target, TVTNodeAttachMode mode, bool childrenOnly)
{
    NodePool::CheckNotFreed(source, "MoveTo");
    if (IsDeletedNode(source))
        return;
    NodePool::CheckNotFreed(target, "MoveTo");
    if (IsDeletedNode(target))
        return;
    ReleaseScope releaseScope(*this);
    CORE_ASSERT(!source || TreeFromNode(source) == this, u"The source tree must contain the source node.");
    if (!(source != target || ((mode == amInsertBefore || mode == amInsertAfter) && childrenOnly)))
        return;
    if (mode == amNoWhere || !source || source == m_root || (m_options->MiscOptions() & toReadOnly))
        return;
    // A node whose deletion runs (a handler of it asks) is held by that deletion where it is, and
    // takes no node that would go with it.
    if (BeingDeleted(source) || (target && TreeFromNode(target)->BeingDeleted(target)))
        return;
    TBaseVirtualTree* targetTree;
    if (!target) {
        targetTree = this;
        target = m_root;
        mode = amAddChildFirst;
    } else {
        targetTree = TreeFromNode(target);
    }
    if (target == targetTree->m_root) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    // The target tree's handlers run too, and its nodes are held here.
    ReleaseScope targetScope(*targetTree);
    if (target != targetTree->m_root) {
        const Lifeline trees[] = {Lifeline(*this), Lifeline(*targetTree)};
        // The target's own tree makes its children: their blocks belong to its pool.
        if (!HasState(target, vsInitialized))
            targetTree->InitializeNode(target);
        else if (HasState(target, vsHasChildren) && target->ChildCount == 0)
            targetTree->InitializeChildren(target);
        if (!trees[0].Alive() || !trees[1].Alive() || IsDeletedNode(source) || IsDeletedNode(target))
            return;
    }
    bool allowed = true;
    {
        // The handler may delete either node or free a tree: nothing is moved then.
        NodeWatch moved(*this, source);
        NodeWatch onto(*targetTree, target == targetTree->m_root ? nullptr : target);
        DoNodeMoving(source, target == targetTree->m_root ? nullptr : target, allowed);
        if (moved.Lost() || onto.Lost())
            return;
    }
    if (allowed) {
        if (targetTree == this) {
            if (source != target && HasAsParent(target, source))
                throw EVirtualTreeError(u"Target node cannot be a child node of the node to be moved.", hcTFWrongMoveError);
            // OnNodeMoved may delete nodes: a move of children stops at the first one whose
            // source, place or next child went.
            NodeWatch from(*this, source), onto(*this, target == m_root ? nullptr : target);
            if (!childrenOnly) {
                UnlinkNode(source, true, true);
                LinkNode(source, target, mode);
                DoNodeMoved(source);
            } else if (mode == amAddChildFirst) {
                for (PVirtualNode child = source->LastChild; child;) {
                    PVirtualNode prev = child->PrevSibling;
                    UnlinkNode(child, true, false);
                    LinkNode(child, target, mode);
                    NodeWatch rest(*this, prev);
                    DoNodeMoved(child);
                    if (from.Lost() || onto.Lost() || rest.Lost())
                        break;
                    child = prev;
                }
            } else {
                // Insert-after moves keep their order by inserting each child behind the one before.
                PVirtualNode anchor = target;
                for (PVirtualNode child = source->FirstChild; child;) {
                    PVirtualNode next = child->NextSibling;
                    UnlinkNode(child, true, false);
                    LinkNode(child, anchor, mode);
                    if (mode == amInsertAfter)
                        anchor = child;
                    NodeWatch rest(*this, next), behind(*this, anchor == m_root ? nullptr : anchor);
                    DoNodeMoved(child);
                    if (from.Lost() || onto.Lost() || rest.Lost() || behind.Lost())
                        break;
                    child = next;
                }
            }
            if (!from.TreeAlive())
                return;
            // Indexes of the source level were left alone above; renumber them once.
            if (childrenOnly && from.Node()) {
                uint32_t index = 0;
                for (PVirtualNode run = source->FirstChild; run; run = run->NextSibling)
                    run->Index = index++;
            }
        } else {
            // OnNodeMoved may delete the new nodes, the target or the source, or free a tree: a
            // deleted new node is not reported, and the source is left as it is once the target
            // or the source went.
            const Lifeline self(*this), other(*targetTree);
            for (PVirtualNode node : CopyAcross(source, targetTree, target, mode, childrenOnly, false)) {
                if (!self.Alive() || !other.Alive() || IsDeletedNode(source) || IsDeletedNode(target))
                    break;
                if (!IsDeletedNode(node))
                    DoNodeMoved(node);
            }
            if (!self.Alive())
                return;
            if (!other.Alive() || IsDeletedNode(target))
                return;
            BeginUpdate();
            try {
                if (childrenOnly)
                    DeleteChildren(source, false);
                else
                    DeleteNode(source, true);
            } catch (...) {
                EndUpdate();
                throw;
            }
            EndUpdate();
        }
    }
    InvalidateCache();
    if (m_update_count == 0 && allowed) {
        RequestValidation();
        UpdateScrollBars(true);
        Invalidate();
        if (targetTree != this)
            targetTree->Invalidate();
    }
    NotifyStructureChange(source, crNodeMoved);
}

PVirtualNode TBaseVirtualTree::CopyTo(PVirtualNode source, TBaseVirtualTree* tree, TVTNodeAttachMode mode, bool childrenOnly)
{
    tree->AfterConstruction();
    return CopyTo(source, tree->RootNode(), mode, childrenOnly);
}

PVirtualNode TBaseVirtualTree::CopyTo(PVirtualNode source, PVirtualNode target, TVTNodeAttachMode mode, bool childrenOnly)
{
    NodePool::CheckNotFreed(source, "CopyTo");
    if (IsDeletedNode(source))
        return nullptr;
    NodePool::CheckNotFreed(target, "CopyTo");
    if (IsDeletedNode(target))
        return nullptr;
    ReleaseScope releaseScope(*this);
    CORE_ASSERT(!source || TreeFromNode(source) == this, u"The source tree must contain the source node.");
    if (mode == amNoWhere || !source || source == m_root)
        return nullptr;
    // A node whose deletion runs takes no copy that would go with it.
    if (target && TreeFromNode(target)->BeingDeleted(target))
        return nullptr;
    TBaseVirtualTree* targetTree;
    if (!target) {
        targetTree = this;
        target = m_root;
        mode = amAddChildFirst;
    } else {
        targetTree = TreeFromNode(target);
    }
    if (targetTree->m_options->MiscOptions() & toReadOnly)
        return nullptr;
    if (target == targetTree->m_root) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    ReleaseScope targetScope(*targetTree);
    std::vector<PVirtualNode> made = CopyAcross(source, targetTree, target, mode, childrenOnly, true);
    // What the copy handlers deleted is handed out to nobody.
    PVirtualNode result = made.empty() || IsDeletedNode(made.back()) ? nullptr : made.back();
    targetTree->InvalidateCache();
    if (targetTree->m_update_count == 0) {
        targetTree->RequestValidation();
        targetTree->UpdateScrollBars(true);
        targetTree->Invalidate();
    }
    // The target tree keeps the reported node while the report is pending, and cannot forget a node
    // of another tree: a copy across trees is reported without it.
    targetTree->NotifyStructureChange(targetTree == this ? source : nullptr, crNodeCopied);
    if (childrenOnly)
        return IsDeletedNode(target) ? nullptr : target;
    return IsDeletedNode(result) ? nullptr : result;
}

} // namespace treeview
