// Moving the focus, the tree's side of in-place editing and node popups.
#include "treeview/custom_tree_control.h"
#include <algorithm>
#include <optional>

namespace treeview {

void TCustomVirtualTreeControl::FocusChanged(bool focused)
{
    (void)focused;
    // Selection colours and the focus rectangle depend on the focus.
    if (SelectedCount() > 0 || FocusedNode())
        Invalidate();
}

void TCustomVirtualTreeControl::MoveFocusTo(PVirtualNode node, bool ask)
{
    if (IsDeletedNode(node))
        return;
    if (node == RootNode())
        node = nullptr;
    // The edit's end, OnFocusChanging and the toggles of toAutoExpand run handlers that may delete
    // the new node, the old one, or free the tree: a node that went is not focused.
    NodeWatch target(*this, node);
    if (IsEditing() && !EndEditNode())
        return;
    if (target.Lost())
        return;
    PVirtualNode old = FocusedNode();
    if (node != old && (!ask || DoFocusChanging(old, node, FocusedColumn(), FocusedColumn()))) {
        if (target.Lost())
            return;
        old = FocusedNode();   // nil when the handler deleted it
        if (old) {
            if ((TreeOptions().AutoOptions() & toAutoExpand) && node && node->Parent == old->Parent && Expanded(old))
                ToggleNode(old);
            else
                InvalidateNode(old);
            if (target.Lost())
                return;
        }
        StoreFocusedNode(node);
    }
    if (PVirtualNode focused = FocusedNode()) {
        if (Header().UseColumns() && !Header().Columns().IsValidColumn(FocusedColumn()))
            StoreFocusedColumn(Header().MainColumn());
        if ((TreeOptions().AutoOptions() & toAutoExpand) && !Expanded(focused)) {
            ToggleNode(focused);
            if (!target.TreeAlive())
                return;
        }
    }
    if (PVirtualNode focused = FocusedNode()) {
        InvalidateNode(focused);
        if (UpdateCount() == 0 && !(TreeOptions().AutoOptions() & toDisableAutoscrollOnFocus)) {
            bool buttonDown = (GetKeyState(VK_LBUTTON) | GetKeyState(VK_RBUTTON) | GetKeyState(VK_MBUTTON)) < 0;
            ScrollIntoView(focused, (TreeOptions().SelectionOptions() & toCenterScrollIntoView) && !buttonDown, true);
        }
    }
    if (SelectedCount() == 0)
        ResetRangeAnchor();
}

void TCustomVirtualTreeControl::FocusCell(PVirtualNode node, TColumnIndex column)
{
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    if (!Header().AllowFocus(column))
        column = FocusedColumn();
    const bool changed = node != FocusedNode() || column != FocusedColumn();
    const TColumnIndex oldColumn = FocusedColumn();
    StoreFocusedColumn(column);
    NodeWatch target(*this, node);
    MoveFocusTo(node, true);
    if (!target.TreeAlive())
        return;
    if (!target.Lost() && FocusedNode() == node) {
        CancelEditing();
        if (!target.TreeAlive())
            return;
        if (changed)
            DoFocusChange(FocusedNode(), FocusedColumn());
    } else {
        StoreFocusedColumn(oldColumn);
    }
}

// ---- Editing ----

bool TCustomVirtualTreeControl::CanEdit(PVirtualNode node, TColumnIndex column)
{
    if (!(TreeOptions().MiscOptions() & toEditable) || (TreeOptions().MiscOptions() & toReadOnly) || !Enabled())
        return false;
    return DoCanEdit(node, column);
}

bool TCustomVirtualTreeControl::EditNode(PVirtualNode node, TColumnIndex column)
{
    NodePool::CheckNotFreed(node, "EditNode");
    if (IsDeletedNode(node))
        return false;
    ReleaseScope releaseScope(*this);
    CORE_ASSERT(node, u"Node must not be nil.");
    CORE_ASSERT(column >= NoColumn && column < Header().Columns().Count(),
                u"Column must be a valid column index (-1 if no header is shown).");
    if (IsEditing() || (TreeOptions().MiscOptions() & toReadOnly))
        return IsEditing();
    if (!node || node == RootNode())
        return false;
    // The focus and OnEditing handlers may delete the node or free the tree.
    NodeWatch watch(*this, node);
    SetFocusedNode(node);
    if (!watch.Holds() || FocusedNode() != node || !CanEdit(node, column) || !watch.Holds())
        return false;
    m_edit_column = column;
    if (!treeview::HasState(node, vsInitialized))
        InitializeNode(node);
    StartEditing();
    return IsEditing();
}

bool TCustomVirtualTreeControl::EndEditNode()
{
    ReleaseScope releaseScope(*this);
    return (TreeStates() & (tsEditing | tsEditPending)) ? FinishEditing() : true;
}

bool TCustomVirtualTreeControl::CancelEditNode()
{
    ReleaseScope releaseScope(*this);
    return HandleAllocated() && (TreeStates() & (tsEditing | tsEditPending)) ? CancelEditing() : true;
}

std::shared_ptr<IVTEditLink> TCustomVirtualTreeControl::MakeEditLink(PVirtualNode node, TColumnIndex column)
{
    std::shared_ptr<IVTEditLink> link;
    if (OnCreateEditor) {
        OnCreateEditor(this, node, column, link);
        if (!link)
            throw EVirtualTreeError(u"Edit link must not be nil.");
    }
    return link;
}

class TCustomVirtualTreeControl::EditorHold {
public:
    explicit EditorHold(TCustomVirtualTreeControl& tree) : m_tree(tree), m_life(tree), m_was(tree.m_editor_held)
    {
        tree.m_editor_held = true;
    }
    ~EditorHold()
    {
        // A handler asked meanwhile may have freed the tree.
        if (m_life.Alive())
            m_tree.m_editor_held = m_was;
    }
    bool TreeAlive() const { return m_life.Alive(); }
    EditorHold(const EditorHold&) = delete;
    EditorHold& operator=(const EditorHold&) = delete;

private:
    TCustomVirtualTreeControl& m_tree;
    Lifeline m_life;
    bool m_was;
};

void TCustomVirtualTreeControl::PlaceEditorHook()
{
    HWND window = HandleIfAllocated();
    if (m_editor_held || m_editor_place_posted || !IsEditing() || !window)
        return;
    m_editor_place_posted = PostMessageW(window, WM_PLACEEDITOR, 0, 0) != 0;
}

void TCustomVirtualTreeControl::StartEditing()
{
    CancelHint();
    WindowPort().KillTimer(ScrollTimer);
    WindowPort().KillTimer(EditTimer);
    ChangeStates(0, tsEditPending);
    PVirtualNode node = FocusedNode();
    if (!node || IsDisabled(node) || (TreeOptions().MiscOptions() & toReadOnly) || m_edit_link)
        return;
    NodeWatch watch(*this, node);
    m_edit_link = MakeEditLink(node, m_edit_column);
    if (!watch.TreeAlive())
        return;
    if (!watch.Node())
        m_edit_link.reset();   // OnCreateEditor deleted the node it was to edit
    if (!m_edit_link)
        return;
    std::optional<EditorHold> hold(std::in_place, *this);
    ChangeStates(tsEditing, tsToggleFocusedSelection | tsClearPending | tsDrawSelPending | tsDrawSelecting |
                                tsMouseCheckPending | tsOLEDragging | tsOLEDragPending | tsScrolling | tsScrollPending);
    ScrollIntoView(node, (TreeOptions().SelectionOptions() & toCenterScrollIntoView) != 0,
                   !(TreeOptions().AutoOptions() & toDisableAutoscrollOnEdit));
    // Scrolling expands the ancestors, whose handlers may delete the node or free the tree.
    if (!watch.TreeAlive())
        return;
    if (IsDeletedNode(node) || !m_edit_link) {
        ChangeStates(0, tsEditing);
        m_edit_link.reset();
        return;
    }
    // The link is held here while it prepares: the handlers it asks (the cell's text) may end or
    // cancel the edit, which lets go of the tree's reference to it, delete the node or free the tree.
    const std::shared_ptr<IVTEditLink> link = m_edit_link;
    const bool prepared = link->PrepareEdit(*this, node, m_edit_column);
    if (!watch.TreeAlive())
        return;
    if (m_edit_link != link || !IsEditing() || IsDeletedNode(node)) {
        if (m_edit_link == link) {
            ChangeStates(0, tsEditing);
            m_edit_link.reset();
        }
        return;
    }
    if (prepared) {
        hold.reset();
        PlaceEditor();
        if (!watch.TreeAlive())
            return;
        if (m_edit_link != link || IsDeletedNode(node))
            return;
        InvalidateNode(node);
        if (!link->BeginEdit() && m_edit_link == link)
            ChangeStates(0, tsEditing);
        if (!watch.TreeAlive())
            return;
    } else if (m_edit_link == link) {   // an edit a handler started meanwhile is its own
        ChangeStates(0, tsEditing);
    }
    if (!IsEditing() && m_edit_link == link)
        m_edit_link.reset();
}

bool TCustomVirtualTreeControl::FinishEditing()
{
    WindowPort().KillTimer(EditTimer);
    // OnNewText (through the link) and OnEdited may free the tree.
    const Lifeline lifeline(*this);
    const bool accepted = IsEditing() && m_edit_link && m_edit_link->EndEdit();
    if (!lifeline.Alive())
        return accepted;
    if (accepted) {
        ChangeStates(0, tsEditing);
        m_edit_link.reset();
        if (OnEdited) {
            OnEdited(this, FocusedNode(), m_edit_column);
            if (!lifeline.Alive())
                return accepted;
        }
    }
    ChangeStates(0, tsEditPending);
    return accepted;
}

bool TCustomVirtualTreeControl::CancelEditing()
{
    WindowPort().KillTimer(EditTimer);
    ChangeStates(0, tsEditPending);
    const bool cancelled = IsEditing() && m_edit_link && m_edit_link->CancelEdit();
    if (cancelled) {
        ChangeStates(0, tsEditing);
        // A tree taken apart keeps its link until its members go; one freed by the handler is gone.
        const Lifeline lifeline(*this);
        if (OnEditCancelled)
            OnEditCancelled(this, m_edit_column);
        if (lifeline.Alive())
            m_edit_link.reset();
    }
    return cancelled;
}

void TCustomVirtualTreeControl::PlaceEditor()
{
    if (!IsEditing() || !m_edit_link || !FocusedNode())
        return;
    PVirtualNode node = FocusedNode();
    EditorHold hold(*this);
    TRect r = GetDisplayRect(node, m_edit_column, true, !treeview::HasState(node, vsMultiline));
    // The display rectangle asks the text handlers, which may have ended the edit or freed the tree.
    if (!hold.TreeAlive() || !m_edit_link || !IsEditing())
        return;
    if (TreeOptions().MiscOptions() & toGridExtensions) {
        // The editor reaches to the cell's far edge; the column bounds are client coordinates already.
        TVirtualTreeColumns& columns = Header().Columns();
        const bool column = columns.IsValidColumn(m_edit_column);
        TAlignment alignment = column ? columns[m_edit_column].Alignment() : Alignment();
        const bool rtl = column ? columns[m_edit_column].UseRightToLeftReading() : UseRightToLeftReading();
        if (rtl && alignment != taCenter)
            alignment = alignment == taLeftJustify ? taRightJustify : taLeftJustify;
        int left = 0, right = 0;
        columns.GetColumnBounds(column ? m_edit_column : NoColumn, left, right);
        if (alignment == taLeftJustify)
            r.Right = right;
        else
            r.Left = left;
    }
    if (TreeOptions().PaintOptions() & toShowHorzGridLines)
        --r.Bottom;
    // The placement's handlers may end the edit, which lets go of the link while it places itself.
    const std::shared_ptr<IVTEditLink> link = m_edit_link;
    link->SetBounds(r);
}

// ---- Popups ----

void TCustomVirtualTreeControl::ShowNodePopup(const THitInfo& hitInfo, POINT client)
{
    const Lifeline lifeline(*this);
    TPopupMenu* menu = QueryPopupMenu(hitInfo.HitNode, hitInfo.HitColumn, client.x, client.y);
    if (!menu || !lifeline.Alive())
        return;
    ChangeStates(tsPopupMenuShown, 0);
    WindowPort().KillTimer(EditTimer);
    POINT screen = client;
    ::ClientToScreen(Handle(), &screen);
    menu->SetPopupComponent(this);
    menu->Popup(screen.x, screen.y);
}

// Controls of this system carry no popup menu of their own (only forms and the header do): a cell
// has a menu when the application gives one for it.
bool TCustomVirtualTreeControl::NodeHasPopup(PVirtualNode node, TColumnIndex column, TPoint p)
{
    return QueryPopupMenu(node, column, p.X, p.Y) != nullptr;
}

// ---- Timers ----

void TCustomVirtualTreeControl::TreeTimer(unsigned id)
{
    switch (id) {
    case EditTimer:
        StartEditing();
        break;
    case ExpandTimer:
        ExpandDropTarget();
        break;
    case SearchTimer:
        WindowPort().KillTimer(SearchTimer);
        ChangeStates(0, tsIncrementalSearching);
        ClearSearch();
        break;
    default:
        TVirtualTreeControl::TreeTimer(id);
        break;
    }
}

} // namespace treeview
