// Event machinery of the virtual tree: the dispatchers with their defaults, tree-state changes,
// delayed change notifications, update and synchronisation brackets, and the window seams
// (invalidation, scroll bars, timers, the worker's change-state message).
#include "treeview/virtual_tree.h"
#include "treeview/worker.h"

namespace treeview {

TVirtualTreeStates StatesFromMessageBits(uint32_t bits)
{
    TVirtualTreeStates states = 0;
    if (bits & csbStopValidation)
        states |= tsStopValidation;
    if (bits & csbUseCache)
        states |= tsUseCache;
    if (bits & csbValidating)
        states |= tsValidating;
    if (bits & csbValidationNeeded)
        states |= tsValidationNeeded;
    return states;
}

uint32_t MessageBitsFromStates(TVirtualTreeStates states)
{
    uint32_t bits = 0;
    if (states & tsStopValidation)
        bits |= csbStopValidation;
    if (states & tsUseCache)
        bits |= csbUseCache;
    if (states & tsValidating)
        bits |= csbValidating;
    if (states & tsValidationNeeded)
        bits |= csbValidationNeeded;
    return bits;
}

// ---- Dispatchers ----
// A node a handler deleted while the code that raises the next event still held it is never handed
// to an application again (it was told about the node in OnFreeNode): an event about that node
// alone is not raised (a question gets the answer that changes nothing), and a report that
// names it besides others names nil in its place.

void TBaseVirtualTree::DoInitNode(PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& initStates)
{
    if (OnInitNode && !IsDeletedNode(node))
        OnInitNode(this, parent, node, initStates);
}

bool TBaseVirtualTree::DoInitChildren(PVirtualNode node, uint32_t& childCount)
{
    if (!OnInitChildren || IsDeletedNode(node))
        return false;
    OnInitChildren(this, node, childCount);
    return true;
}

void TBaseVirtualTree::QueryNodeDataSize(int32_t& size)
{
    size = 0;
    if (OnGetNodeDataSize)
        OnGetNodeDataSize(this, size);
}

void TBaseVirtualTree::DoFreeNode(PVirtualNode node)
{
    if (OnFreeNode)
        OnFreeNode(this, node);
}

void TBaseVirtualTree::DoReset(PVirtualNode node)
{
    if (OnResetNode && !IsDeletedNode(node))
        OnResetNode(this, node);
}

void TBaseVirtualTree::DoMeasureItem(TCanvas* canvas, PVirtualNode node, int& nodeHeight)
{
    if (OnMeasureItem && !IsDeletedNode(node))
        OnMeasureItem(this, canvas, node, nodeHeight);
}

void TBaseVirtualTree::DoNodeMoving(PVirtualNode node, PVirtualNode target, bool& allowed)
{
    if (IsDeletedNode(node) || IsDeletedNode(target))
        allowed = false;
    else if (OnNodeMoving)
        OnNodeMoving(this, node, target, allowed);
}

void TBaseVirtualTree::DoNodeMoved(PVirtualNode node)
{
    if (OnNodeMoved && !IsDeletedNode(node))
        OnNodeMoved(this, node);
}

void TBaseVirtualTree::DoNodeCopying(PVirtualNode node, PVirtualNode target, bool& allowed)
{
    if (IsDeletedNode(node) || IsDeletedNode(target))
        allowed = false;
    else if (OnNodeCopying)
        OnNodeCopying(this, node, target, allowed);
}

void TBaseVirtualTree::DoNodeCopied(PVirtualNode node)
{
    if (OnNodeCopied && !IsDeletedNode(node))
        OnNodeCopied(this, node);
}

void TBaseVirtualTree::DoStructureChange(PVirtualNode node, TChangeReason reason)
{
    m_port->KillTimer(StructureChangeTimer);
    // The pending record is cleared first, so that a handler that raises leaves nothing half done.
    ChangeStates(0, tsStructureChangePending);
    m_last_structure_change_node = nullptr;
    m_last_structure_change_reason = crIgnore;
    if (OnStructureChange)
        OnStructureChange(this, IsDeletedNode(node) ? nullptr : node, reason);
}

void TBaseVirtualTree::DoChange(PVirtualNode node)
{
    m_port->KillTimer(ChangeTimer);
    ChangeStates(0, tsChangePending);
    m_last_changed_node = nullptr;
    if (OnChange)
        OnChange(this, IsDeletedNode(node) ? nullptr : node);
}

void TBaseVirtualTree::DoUpdating(TVTUpdateState state)
{
    if (OnUpdating)
        OnUpdating(this, state);
}

int TBaseVirtualTree::DoCompare(PVirtualNode node1, PVirtualNode node2, TColumnIndex column)
{
    int result = 0;
    if (OnCompareNodes && !IsDeletedNode(node1) && !IsDeletedNode(node2))
        OnCompareNodes(this, node1, node2, column, result);
    return result;
}

bool TBaseVirtualTree::DoFocusChanging(PVirtualNode oldNode, PVirtualNode newNode, TColumnIndex oldColumn,
                                       TColumnIndex newColumn)
{
    // Without a header every column may take the focus, so a column change is allowed too.
    bool allowed = true;
    if (IsDeletedNode(newNode))
        return false;
    if (OnFocusChanging)
        OnFocusChanging(this, IsDeletedNode(oldNode) ? nullptr : oldNode, newNode, oldColumn, newColumn, allowed);
    return allowed;
}

void TBaseVirtualTree::DoFocusChange(PVirtualNode node, TColumnIndex column)
{
    if (OnFocusChanged)
        OnFocusChanged(this, IsDeletedNode(node) ? nullptr : node, column);
}

bool TBaseVirtualTree::DoChecking(PVirtualNode node, TCheckState& newState)
{
    if (m_options->MiscOptions() & toReadOnly)
        return false;
    if (IsDeletedNode(node))
        return false;
    bool allowed = true;
    if (OnChecking)
        OnChecking(this, node, newState, allowed);
    return allowed;
}

void TBaseVirtualTree::DoChecked(PVirtualNode node)
{
    if (OnChecked && !IsDeletedNode(node))
        OnChecked(this, node);
}

bool TBaseVirtualTree::DoExpanding(PVirtualNode node)
{
    if (IsDeletedNode(node))
        return false;
    bool allowed = true;
    if (OnExpanding)
        OnExpanding(this, node, allowed);
    return allowed;
}

void TBaseVirtualTree::DoExpanded(PVirtualNode node)
{
    if (OnExpanded && !IsDeletedNode(node))
        OnExpanded(this, node);
}

bool TBaseVirtualTree::DoCollapsing(PVirtualNode node)
{
    if (IsDeletedNode(node))
        return false;
    bool allowed = true;
    if (OnCollapsing)
        OnCollapsing(this, node, allowed);
    return allowed;
}

void TBaseVirtualTree::DoCollapsed(PVirtualNode node)
{
    if (OnCollapsed && !IsDeletedNode(node))
        OnCollapsed(this, node);
}

void TBaseVirtualTree::DoHotChange(PVirtualNode oldNode, PVirtualNode newNode)
{
    if (OnHotChange)
        OnHotChange(this, IsDeletedNode(oldNode) ? nullptr : oldNode, IsDeletedNode(newNode) ? nullptr : newNode);
}

bool TBaseVirtualTree::IsCellEmpty(PVirtualNode node, TColumnIndex column)
{
    bool isEmpty = true;
    if (OnGetCellIsEmpty && !IsDeletedNode(node))
        OnGetCellIsEmpty(this, node, column, isEmpty);
    return isEmpty;
}

TCustomImageList* TBaseVirtualTree::QueryImageIndex(PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                                                    bool& ghosted, int& index)
{
    TCustomImageList* images = nullptr;
    if (IsDeletedNode(node))
        return images;
    if (OnGetImageIndexEx)
        OnGetImageIndexEx(this, node, kind, column, ghosted, index, images);
    else if (OnGetImageIndex)
        OnGetImageIndex(this, node, kind, column, ghosted, index);
    return images;
}

TPopupMenu* TBaseVirtualTree::QueryPopupMenu(PVirtualNode node, TColumnIndex column, int x, int y)
{
    if (!OnGetPopupMenu)
        return nullptr;
    TPopupMenu* menu = nullptr;
    bool askParent = true;
    if (node && !IsDeletedNode(node)) {
        PVirtualNode run = node;
        do {
            // The handler may delete the node it is asked for (its parents are then not asked),
            // or free the tree (which then has no menu to show).
            NodeWatch asked(*this, run);
            OnGetPopupMenu(this, run, column, x, y, askParent, menu);
            if (!asked.TreeAlive())
                return nullptr;
            if (!asked.Node())
                break;
            run = run->Parent;
        } while (run && run != m_root && !menu && askParent);
    } else {
        OnGetPopupMenu(this, nullptr, NoColumn, x, y, askParent, menu);
    }
    return menu;
}

bool TBaseVirtualTree::DoKeyAction(uint16_t& charCode, TShiftState& shift)
{
    bool doDefault = true;
    if (OnKeyAction)
        OnKeyAction(this, charCode, shift, doDefault);
    return doDefault;
}

int TBaseVirtualTree::DoIncrementalSearch(PVirtualNode node, core::StringView text)
{
    int result = 0;
    if (OnIncrementalSearch && !IsDeletedNode(node))
        OnIncrementalSearch(this, node, text, result);
    return result;
}

bool TBaseVirtualTree::DoDragAllowed(PVirtualNode node, TColumnIndex column)
{
    bool allowed = false;
    if (OnDragAllowed && !IsDeletedNode(node))
        OnDragAllowed(this, node, column, allowed);
    return allowed;
}

bool TBaseVirtualTree::DoCanEdit(PVirtualNode node, TColumnIndex column)
{
    if (IsDeletedNode(node))
        return false;
    bool allowed = (m_options->MiscOptions() & toEditable) != 0;
    if (OnEditing)
        OnEditing(this, node, column, allowed);
    return allowed;
}

void TBaseVirtualTree::ThemeOptionsChanged(TVTPaintOptions value)
{
    // Without a window half the state records only whether themes are wanted.
    if (value & toThemeAware)
        ChangeStates(tsUseThemes, 0);
    else
        ChangeStates(0, tsUseThemes);
    Invalidate();
}

void TBaseVirtualTree::DoScroll(int deltaX, int deltaY)
{
    if (OnScroll) {
        // The handler may free the tree.
        const Lifeline life(*this);
        OnScroll(this, deltaX, deltaY);
        if (!life.Alive())
            return;
    }
    if (m_states & tsEditing)
        PlaceEditorHook();
}

void TBaseVirtualTree::ShowScrollBarAndNotify(TScrollBarKind bar, bool show)
{
    m_port->ShowScrollBar(bar, show);
    if (OnShowScrollbar)
        OnShowScrollbar(this, bar, show);
}

void TBaseVirtualTree::DoSaveUserData(PVirtualNode node, core::Stream& stream)
{
    if (OnSaveNode && !IsDeletedNode(node))
        OnSaveNode(this, node == m_root ? nullptr : node, stream);
}

void TBaseVirtualTree::DoLoadUserData(PVirtualNode node, core::Stream& stream)
{
    if (OnLoadNode && !IsDeletedNode(node))
        OnLoadNode(this, node == m_root ? nullptr : node, stream);
}

void TBaseVirtualTree::DoBeforePaint(TCanvas* canvas)
{
    if (OnBeforePaint)
        OnBeforePaint(this, canvas);
}

void TBaseVirtualTree::DoAfterPaint(TCanvas* canvas)
{
    if (OnAfterPaint)
        OnAfterPaint(this, canvas);
}

bool TBaseVirtualTree::DoPaintBackground(TCanvas* canvas, const TRect& rect)
{
    bool handled = false;
    if (OnPaintBackground)
        OnPaintBackground(this, canvas, rect, handled);
    return handled;
}

bool TBaseVirtualTree::DoBeforeItemPaint(TCanvas* canvas, PVirtualNode node, const TRect& itemRect)
{
    bool customDraw = false;
    if (OnBeforeItemPaint && !IsDeletedNode(node))
        OnBeforeItemPaint(this, canvas, node, itemRect, customDraw);
    return customDraw;
}

void TBaseVirtualTree::DoAfterItemPaint(TCanvas* canvas, PVirtualNode node, const TRect& itemRect)
{
    if (OnAfterItemPaint && !IsDeletedNode(node))
        OnAfterItemPaint(this, canvas, node, itemRect);
}

void TBaseVirtualTree::DoAfterCellPaint(TCanvas* canvas, PVirtualNode node, TColumnIndex column, const TRect& cellRect)
{
    if (OnAfterCellPaint && !IsDeletedNode(node))
        OnAfterCellPaint(this, canvas, node, column, cellRect);
}

// ---- States and notifications ----

void TBaseVirtualTree::ChangeStates(TVirtualTreeStates enter, TVirtualTreeStates leave)
{
    // A handler run while the tree is not whole could change the structure under the step, or
    // raise out of it: the change waits with the others.
    if (m_structure_steps) {
        ChangeStatesLater(enter, leave);
        return;
    }
    // The changes that waited happened first, and are told first. When one of their handlers
    // raises, this change is still made (and told at the next occasion).
    if (!m_held_state_changes.empty() && OnStateChange) {
        const Lifeline life(*this);
        try {
            DeliverHeldStateChanges();
        } catch (...) {
            if (life.Alive())
                ChangeStatesLater(enter, leave);
            throw;
        }
        if (!life.Alive())
            return;
    }
    auto apply = [&] {
        m_states = (m_states | enter) & ~leave;
        m_stop_validation.store((m_states & tsStopValidation) != 0, std::memory_order_release);
    };
    if (OnStateChange) {
        TVirtualTreeStates actualEnter = enter & ~m_states;
        TVirtualTreeStates actualLeave = m_states & leave;
        // A handler that raises does not keep the tree in the states it leaves (a walk's, for
        // one, under which nothing could ever be deleted again).
        if (actualEnter | actualLeave) {
            try {
                OnStateChange(this, enter, leave);
            } catch (...) {
                apply();
                throw;
            }
        }
    }
    apply();
}

void TBaseVirtualTree::ChangeStatesLater(TVirtualTreeStates enter, TVirtualTreeStates leave)
{
    const bool changes = ((enter & ~m_states) | (m_states & leave)) != 0;
    m_states = (m_states | enter) & ~leave;
    m_stop_validation.store((m_states & tsStopValidation) != 0, std::memory_order_release);
    // The handler is told with the sets as they were asked for, as when it is told at once.
    if (changes && OnStateChange && !m_destroying)
        m_held_state_changes.emplace_back(enter, leave);
}

void TBaseVirtualTree::DeliverHeldStateChanges()
{
    // A tree being destroyed tells nobody.
    if (m_destroying) {
        m_held_state_changes.clear();
        return;
    }
    // One at a time from the front: a handler may change states itself (told after the ones
    // waiting before it), open a structure step (its changes queue behind), or free the tree.
    const Lifeline life(*this);
    while (!m_held_state_changes.empty() && !m_structure_steps) {
        const auto [enter, leave] = m_held_state_changes.front();
        m_held_state_changes.pop_front();
        if (!OnStateChange) {
            m_held_state_changes.clear();
            return;
        }
        OnStateChange(this, enter, leave);
        if (!life.Alive())
            return;
    }
}

void TBaseVirtualTree::NoteChangeEvent(bool structureChange, PVirtualNode node, TChangeReason reason)
{
    // A deleted node is handed to nobody: the change is reported without it. The state handler
    // raised on the way may delete the node too, so the mark is read after it.
    if (structureChange) {
        if (m_states & tsStructureChangePending)
            m_port->KillTimer(StructureChangeTimer);
        else
            ChangeStates(tsStructureChangePending, 0);
        m_last_structure_change_node = IsDeletedNode(node) ? nullptr : node;
        if (m_last_structure_change_reason == crIgnore)
            m_last_structure_change_reason = reason;
        else if (reason != crIgnore && reason != m_last_structure_change_reason)
            m_last_structure_change_reason = crAccumulated;   // equal reasons stay what they are
    } else {
        if (m_states & tsChangePending)
            m_port->KillTimer(ChangeTimer);
        else
            ChangeStates(tsChangePending, 0);
        m_last_changed_node = IsDeletedNode(node) ? nullptr : node;
    }
}

void TBaseVirtualTree::NotifyChange(PVirtualNode node)
{
    NoteChangeEvent(false, node, crIgnore);
    if (m_update_count > 0)
        return;
    // A tree without a window has no timer to deliver a delayed change: it delivers at once.
    if (m_change_delay == 0 || (m_states & tsSynchMode) || !m_port->HandleAllocated())
        DoChange(m_last_changed_node);
    else
        m_port->SetTimer(ChangeTimer, m_change_delay);
}

void TBaseVirtualTree::NotifyStructureChange(PVirtualNode node, TChangeReason reason)
{
    NoteChangeEvent(true, node, reason);
    if (m_update_count > 0)
        return;
    if (m_change_delay == 0 || (m_states & tsSynchMode) || !m_port->HandleAllocated())
        DoStructureChange(m_last_structure_change_node, m_last_structure_change_reason);
    else
        m_port->SetTimer(StructureChangeTimer, m_change_delay);
}

void TBaseVirtualTree::FireChange()
{
    if (m_states & tsChangePending)
        DoChange(m_last_changed_node);
}

void TBaseVirtualTree::FireStructureChange()
{
    if (m_states & tsStructureChangePending)
        DoStructureChange(m_last_structure_change_node, m_last_structure_change_reason);
}

void TBaseVirtualTree::TimerFired(unsigned id)
{
    ReleaseScope releaseScope(*this);
    switch (id) {
    case ChangeTimer:
        FireChange();
        m_port->KillTimer(ChangeTimer);
        break;
    case StructureChangeTimer:
        FireStructureChange();
        m_port->KillTimer(StructureChangeTimer);
        break;
    default:
        // The other timers belong to the mouse, keyboard, drag and header handling of the window half.
        m_port->KillTimer(id);
        break;
    }
}

void TBaseVirtualTree::HandleChangeStateMessage(uint32_t enter, uint32_t leave)
{
    struct Inside {
        int& depth;
        explicit Inside(int& d) : depth(d) { ++depth; }
        ~Inside() { --depth; }
    } inside(m_worker_message_depth);
    // Told at the next occasion of the window's own thread, not while the validation thread
    // waits for the answer: a handler's structure change would wait for that thread.
    ChangeStatesLater(StatesFromMessageBits(enter), StatesFromMessageBits(leave));
}

// ---- Brackets ----

void TBaseVirtualTree::BeginUpdate()
{
    ReleaseScope releaseScope(*this);
    if (!m_destroying) {
        if (m_update_count > 0) {
            DoUpdating(usUpdate);
        } else {
            DoUpdating(usBegin);
            if (m_port->Visible() && m_port->HandleAllocated())
                m_port->SetRedraw(false);
        }
    }
    ++m_update_count;
    // Told at the operation's end or the bracket's: its callers go on with the nodes they hold.
    ChangeStatesLater(tsUpdating, 0);
}

void TBaseVirtualTree::EndUpdate()
{
    ReleaseScope releaseScope(*this);
    if (m_update_count > 0)
        --m_update_count;
    if (m_destroying)
        return;
    if (m_update_count == 0 && (m_states & tsUpdating)) {
        if (m_states & tsUpdateHiddenChildrenNeeded) {
            UpdateAllHiddenChildrenFlags();
            ChangeStates(0, tsUpdateHiddenChildrenNeeded);
        }
        ChangeStates(0, tsUpdating);
        PackSelection();
        InvalidateCache();
        RequestValidation();
        if (m_port->HandleAllocated())
            UpdateScrollBars(false);
        struct Finally {
            TBaseVirtualTree& tree;
            ~Finally() noexcept(false)
            {
                if (std::uncaught_exceptions() == 0) {
                    if ((tree.m_options->AutoOptions() & toAutoSort) && tree.m_sort_column >= NoColumn)
                        tree.SortTree(tree.m_sort_column, tree.m_sort_direction, true);
                }
                if (tree.m_port->Visible() && tree.m_port->HandleAllocated())
                    tree.m_port->SetRedraw(true);
                tree.Invalidate();
            }
        } finally{*this};
        FireStructureChange();
        FireChange();
    }
    DoUpdating(m_update_count == 0 ? usEnd : usUpdate);
    releaseScope.DeliverStateChanges();
}

void TBaseVirtualTree::DoGetImageText(PVirtualNode node, TVTImageKind kind, TColumnIndex column, core::String& imageText)
{
    if (OnGetImageText && !IsDeletedNode(node))
        OnGetImageText(this, node, kind, column, imageText);
}

void TBaseVirtualTree::BeginSynch()
{
    ReleaseScope releaseScope(*this);
    if (!m_destroying) {
        if (m_synch_update_count > 0) {
            DoUpdating(usSynch);
        } else {
            DoUpdating(usBeginSynch);
            for (unsigned id = ExpandTimer; id <= SearchTimer; ++id)
                m_port->KillTimer(id);
            ClearSearch();
            ChangeStates(0, tsEditPending | tsIncrementalSearching | tsScrolling | tsScrollPending);
            FireStructureChange();
            FireChange();
        }
    }
    ++m_synch_update_count;
    ChangeStates(tsSynchMode, 0);
}

void TBaseVirtualTree::EndSynch()
{
    ReleaseScope releaseScope(*this);
    if (m_synch_update_count > 0)
        --m_synch_update_count;
    if (m_destroying)
        return;
    if (m_synch_update_count > 0) {
        DoUpdating(usSynch);
    } else {
        ChangeStates(0, tsSynchMode);
        DoUpdating(usEndSynch);
    }
}

// ---- Window seams ----

void TBaseVirtualTree::Invalidate()
{
    if (m_update_count == 0)
        m_port->Invalidate(nullptr);
}

void TBaseVirtualTree::InvalidateNode(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "InvalidateNode");
    if (IsDeletedNode(node))
        return;
    if (!node || node == m_root || m_update_count > 0 || !m_port->HandleAllocated())
        return;
    if (!FullyVisible(node) || IsEffectivelyHidden(node))
        return;
    int top = int(GetNodeTop(node)) + m_offset_y;   // offsets are 0 or negative
    TRect rect{0, top, m_port->ClientSize().cx, top + int(node->NodeHeight)};
    m_port->Invalidate(&rect);
}

void TBaseVirtualTree::InvalidateToBottom(PVirtualNode node)
{
    if (m_update_count > 0 || !m_port->HandleAllocated())
        return;
    TSize client = m_port->ClientSize();
    int top = 0;
    if (node && node != m_root && FullyVisible(node) && !IsEffectivelyHidden(node))
        top = int(GetNodeTop(node)) + m_offset_y;
    if (top < client.cy) {
        TRect rect{0, top < 0 ? 0 : top, client.cx, client.cy};
        m_port->Invalidate(&rect);
    }
}

void TBaseVirtualTree::UpdateScrollBars(bool doRepaint)
{
    if (m_update_count > 0 || !m_port->HandleAllocated() || !m_root)
        return;
    TSize client = m_port->ClientSize();
    TScrollInfo vertical;
    vertical.Max = int(m_root->TotalHeight - m_root->NodeHeight);
    vertical.Page = client.cy;
    vertical.Pos = -m_offset_y;
    m_port->SetScrollInfo(TScrollBarKind::Vertical, vertical);
    if (doRepaint)
        Invalidate();
}

void TBaseVirtualTree::SetOffsetXY(int x, int y)
{
    ReleaseScope releaseScope(*this);
    int dx = x - m_offset_x, dy = y - m_offset_y;
    if (dx == 0 && dy == 0)
        return;
    m_offset_x = x;
    m_offset_y = y;
    Invalidate();
    DoScroll(dx, dy);
}

void TBaseVirtualTree::SetSortColumn(TColumnIndex column)
{
    if (column == m_sort_column)
        return;
    m_sort_column = column;
    if ((m_options->AutoOptions() & toAutoSort) && m_update_count == 0)
        SortTree(m_sort_column, m_sort_direction, true);
}

void TBaseVirtualTree::SetSortDirection(TSortDirection direction)
{
    if (direction == m_sort_direction)
        return;
    m_sort_direction = direction;
    // A load may have stored the root's count without making its nodes; the end of the load makes
    // and sorts them. A tree that holds its nodes is sorted now.
    if ((m_options->AutoOptions() & toAutoSort) && m_update_count == 0 &&
        !(m_loading && (m_states & tsNeedRootCountUpdate)))
        SortTree(m_sort_column, m_sort_direction, true);
}

} // namespace treeview
