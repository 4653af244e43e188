// Mouse in the client area: hit positions inside a row, hot tracking, and the press, release,
// double-click and move handling that turns clicks into focus, selection, toggles and checks.
#include "treeview/custom_tree_control.h"
#include "treeview/edit_link.h"
#include "treeview/tree_hint.h"
#include "ui/application.h"
#include <windowsx.h>
#include <algorithm>
#include <cstdlib>

namespace treeview {

namespace {
// A rubber band starts once the mouse is more than this many pixels from the press point on either
// axis: 4 pixels leave it pending, 5 start it. OLE drags compare with m_drag_threshold instead.
constexpr int DragThreshold = 4;
// Bit 0 of a check state marks the pressed look, so 2 becomes 3 here and NormalState turns 3 back
// into 2. Both rely on the enumeration keeping each normal state even and its pressed partner one
// above it.
TCheckState PressedState(TCheckState state) { return TCheckState(state | 1u); }
TCheckState NormalState(TCheckState state) { return TCheckState(state & ~1u); }
} // namespace

// Works out which row and column are hot from a fresh hit test, reports a change through
// DoHotChange, then stores and repaints. MouseMove and TrackHotAfterScroll both come here with
// client coordinates.
void TCustomVirtualTreeControl::TrackHotNode(int x, int y)
{
    THitInfo info;
    GetHitTestInfoAt(x, y, true, info);
    THitPositions mask = hiOnItemCheckbox | hiOnItemLabel;
    PVirtualNode node = info.HitNode;
    // Without full row selection a row becomes hot only over its label or check box; elsewhere in
    // the row the hot node is cleared.
    if (!(TreeOptions().SelectionOptions() & toFullRowSelect) && !(info.HitPositions & mask))
        node = nullptr;
    const bool tracking = TreeOptions().PaintOptions() & toHotTrack;
    const bool invalidating = tracking || (TreeOptions().MiscOptions() & toCheckSupport);
    bool changed = false;
    // Moving to another column of the same row counts as a change too, so DoHotChange can get the
    // same node twice.
    if (node != HotNode() || info.HitColumn != m_hot_column) {
        // The handler may delete either node (the old one is then forgotten) or free the tree.
        NodeWatch hot(*this, node);
        DoHotChange(HotNode(), node);
        if (!hot.TreeAlive())
            return;
        // Taken from the watch again, since the handler may have deleted the node found by the hit
        // test. HotNode() is likewise read afresh below.
        node = hot.Node();
        // The old hot row must be repainted before StoreHotNode replaces it; the new one is
        // repainted further down, together with any change of its button.
        if (invalidating)
            InvalidateNode(HotNode());
        StoreHotNode(node);
        m_hot_column = info.HitColumn;
        changed = true;
    }
    bool buttonHit = (info.HitPositions & hiOnItemButtonExact) && tracking;
    if (HotNode()) {
        if (m_hot_node_button_hit != buttonHit || (changed && invalidating)) {
            m_hot_node_button_hit = buttonHit;
            InvalidateNode(HotNode());
        }
    } else {
        m_hot_node_button_hit = false;
    }
}

namespace {
struct MouseArgs {
    int x, y;
    TBaseVirtualTree::TShiftState shift;
    ui::ShiftState uiShift;
};
MouseArgs ArgsOf(const ui::Message& message)
{
    MouseArgs args;
    // The signed macros matter while the mouse is captured: left of or above the client area the
    // coordinates are negative, and an unsigned word would turn -5 into 65531.
    args.x = GET_X_LPARAM(message.LParam);
    args.y = GET_Y_LPARAM(message.LParam);
    args.shift.Shift = (message.WParam & MK_SHIFT) != 0;
    args.shift.Ctrl = (message.WParam & MK_CONTROL) != 0;
    // Mouse messages carry Shift and Ctrl in WParam but not Alt, so Alt comes from the key state,
    // whose high bit makes the value negative while the key is down.
    args.shift.Alt = GetKeyState(VK_MENU) < 0;
    args.uiShift = (args.shift.Shift ? ui::ShiftState(ui::ssShift) : 0u) | (args.shift.Ctrl ? ui::ShiftState(ui::ssCtrl) : 0u) | (args.shift.Alt ? ui::ShiftState(ui::ssAlt) : 0u);
    return args;
}
} // namespace

// Handles a press in a fixed order: end panning or editing, take the focus, then splitter, button
// and check box, which each end the press, and last selection, focus and drag. What must wait for
// the mouse to move or be released is left as a pending state for MouseMove and MouseReleased.
// hitInfo is rewritten for the caller when ending an edit or taking the focus may have moved rows.
void TCustomVirtualTreeControl::MousePressed(ui::Message& message, THitInfo& hitInfo)
{
    const MouseArgs args = ArgsOf(message);
    const TShiftState shift = args.shift;
    const int x = args.x, y = args.y;
    // A press during wheel panning or scrolling just ends it and does not reach the row beneath.
    if (TreeStates() & (tsWheelPanning | tsWheelScrolling)) {
        EndWheelPanning();
        return;
    }
    // The edit announced by an earlier click is called off; this press may announce a new one
    // further down.
    if (TreeStates() & tsEditPending) {
        WindowPort().KillTimer(EditTimer);
        ChangeStates(0, tsEditPending);
    }
    if (IsEditing()) {
        // The edit's handlers may delete rows, the one under the mouse among them, or free the tree.
        const Lifeline lifeline(*this);
        const bool finished = FinishEditing();
        if (!lifeline.Alive() || !finished)
            return;
        GetHitTestInfoAt(x, y, true, hitInfo);
    }
    if (!Focused() && CanFocus()) {
        SetFocus();
        GetHitTestInfoAt(x, y, true, hitInfo);
    }
    // MouseReleased compares this column with the one under the mouse to decide on OnColumnClick,
    // and MouseDoubleClicked does so for OnColumnDblClick.
    Header().Columns().SetClickIndex(hitInfo.HitColumn);

    const auto selectionOptions = TreeOptions().SelectionOptions();
    const auto miscOptions = TreeOptions().MiscOptions();
    PVirtualNode hitNode = hitInfo.HitNode;
    // Handlers run on the way (drag, check, popup, selection and focus events) may delete the row
    // or free the tree: the press ends where that happens.
    NodeWatch pressed(*this, hitNode);
    const THitPositions hit = hitInfo.HitPositions;
    bool columnChange;
    TColumnIndex newColumn;
    // With toExtendedFocus the hit column takes the focus, otherwise the main column does.
    // Clicking column 2 while column 0 is focused gives newColumn 2 in the first case; in the
    // second, with main column 0, newColumn equals the focused column and columnChange is cleared
    // again.
    if ((hit & hiOnItemLabel) || (selectionOptions & toFullRowSelect) || (miscOptions & toGridExtensions)) {
        columnChange = hitInfo.HitColumn != FocusedColumn();
        newColumn = (selectionOptions & toExtendedFocus) ? hitInfo.HitColumn : Header().MainColumn();
        if (newColumn == FocusedColumn())
            columnChange = false;
    } else {
        columnChange = false;
        newColumn = FocusedColumn();
    }
    // A column that refuses the focus leaves the focused column as it is, but the row can still
    // take the focus.
    if (columnChange && Header().UseColumns() && !Header().AllowFocus(newColumn)) {
        columnChange = false;
        newColumn = FocusedColumn();
    }
    const bool focusChange = hitNode != FocusedNode();
    // Alt is left out on purpose of shiftState, so shiftEmpty is true for a press with Alt alone.
    // Alt acts through the two hit flags below, which it switches off.
    const TShiftState shiftState{shift.Shift, shift.Ctrl, false};
    const bool alt = shift.Alt;
    const bool isLabelHit = !alt && !(selectionOptions & toSimpleDrawSelection) && (hit & (hiOnItemLabel | hiOnNormalIcon));
    // A cell hit is a press on the row beside its label, which counts as hitting the row with full
    // row selection or grid extensions. Buttons and check boxes are excluded because they have
    // their own handling.
    const bool isCellHit = !alt && !isLabelHit && hitNode && !(hit & (hiOnItemButton | hiOnItemCheckbox)) &&
                           ((selectionOptions & toFullRowSelect) || ((miscOptions & toGridExtensions) && hitInfo.HitColumn >= 0));
    const bool isAnyHit = isLabelHit || isCellHit;
    const bool multi = selectionOptions & toMultiSelect;
    const bool shiftEmpty = !shiftState.Shift && !shiftState.Ctrl;
    const bool nodeSelected = isAnyHit && Selected(hitNode);
    const bool fullRowDrag = miscOptions & toFullRowDrag;
    // In automatic drag mode the window procedure hands the press here with the mode switched off.
    bool autoDrag = (DragMode() == ui::dmAutomatic || m_automatic_press || Dragging()) &&
                    (!isCellHit || fullRowDrag);
    // DoDragAllowed is asked only if automatic dragging has not already settled the matter. Even
    // when it agrees, a cell hit starts a drag only with toFullRowDrag, since such a press
    // otherwise belongs to the rubber band.
    if (!autoDrag && hitNode && DoDragAllowed(hitNode, newColumn))
        autoDrag = !isCellHit || fullRowDrag;
    if (pressed.Lost())
        return;

    if (message.Msg == WM_LBUTTONDOWN) {
        // A press on a row's height splitter keeps the row, its column and its top left corner;
        // MouseMove measures the new height from that top. Nothing is resized until the mouse
        // moves.
        if (PVirtualNode track = HeightTrackNodeAt(hitInfo)) {
            m_height_track_node = track;
            m_height_track_column = hitInfo.HitColumn;
            const TRect r = GetDisplayRect(track, NoColumn, false);
            m_height_track_point = TPoint{r.Left, r.Top};
            ChangeStates(tsNodeHeightTrackPending, 0);
            // Held to the release, wherever it happens.
            SetCapture(Handle());
            return;
        }
    }
    // A toggle ends the press, so expanding or collapsing by the button changes neither focus nor
    // selection here.
    if ((hit & hiOnItemButton) && hitNode && HasChildren(hitNode)) {
        ToggleNode(hitNode);
        return;
    }
    if (hit & hiOnItemCheckbox) {
        // One check at a time: while a mouse or keyboard check is pending, m_check_node and
        // m_pending_check_state must not be overwritten.
        if ((TreeStates() & (tsMouseCheckPending | tsKeyCheckPending)) || IsDisabled(hitNode) || !Enabled())
            return;
        // The next state is worked out from the state before the pressed bit is set. It is only
        // remembered here; MouseReleased applies it if the mouse is still over the same row.
        TCheckState next = NextCheckState(hitNode->CheckType, hitNode->CheckState);
        if (DoChecking(hitNode, next) && pressed.Holds()) {
            ChangeStates(tsMouseCheckPending, 0);
            // The state-change handler may have deleted the node: the release then finds none.
            if (!pressed.Holds())
                return;
            m_check_node = hitNode;
            m_pending_check_state = next;
            hitNode->CheckState = PressedState(hitNode->CheckState);
            InvalidateNode(hitNode);
        }
        return;
    }

    // A press in empty space takes the level of the last visible row instead.
    if ((RootNode()->ChildCount > 0 && shiftEmpty) || SelectedCount() == 0) {
        PVirtualNode levelNode = hitNode ? hitNode : GetLastVisible(nullptr, true);
        if (levelNode)
            StoreLastSelectionLevel(int32_t(GetNodeLevel(levelNode)));
    }
    // A plain press on a row that is already selected and may be dragged keeps the whole selection
    // for now. With five rows selected, pressing one of them can drag all five; if no drag
    // follows, MouseReleased reduces the selection to the focused row.
    if (multi && shiftEmpty && isAnyHit && autoDrag && nodeSelected && !SelectionLocked())
        ChangeStates(tsClearPending, 0);
    // Clears at once in two cases: a plain press off any row hit in multi-selection, or a press on
    // a row without modifiers (or in single selection) that is unselected or can neither be
    // dragged nor show a popup. The pending clearance needs a selected row with autoDrag, which
    // both cases rule out.
    const bool select = !SelectionLocked() &&
        ((!isAnyHit && !fullRowDrag && multi && shiftEmpty) ||
         (isAnyHit && (!nodeSelected || (nodeSelected && !autoDrag && !NodeHasPopup(hitNode, hitInfo.HitColumn, TPoint{x, y}))) &&
          (shiftEmpty || !multi)));
    if (pressed.Lost())
        return;
    if (select) {
        CORE_ASSERT(!(TreeStates() & tsClearPending), u"Pending and direct clearance are mutual exclusive!");
        // The pressed row stays as the sole selected one. Alt switches the hit flags off, so a
        // press with Alt on the main column gets here through the empty-space case and selects its
        // row instead of clearing everything.
        if (nodeSelected || (alt && hitNode && hitInfo.HitColumn == Header().MainColumn())) {
            bool several = SelectedCount() > 1;
            DropSelection();
            AddNodesToSelection({hitNode}, true);
            // The other rows lost their selection without a repaint of their own here, so the
            // whole window is redrawn and a general change is reported.
            if (several) {
                Invalidate();
                NotifyChange(nullptr);
            }
        } else {
            ClearSelection();
        }
        if (pressed.Lost())
            return;
    }
    // Only a plain press on a row that was selected before it, in the focused column, can lead to
    // editing: the first click selects, a later one edits. The timer is started on release.
    if (Focused() && ((hit & hiOnItemLabel) || ((miscOptions & toGridExtensions) && (hit & hiOnItem))) &&
        nodeSelected && !columnChange && shiftEmpty)
        ChangeStates(tsEditPending, 0);
    m_last_click = TPoint{x, y};
    if (!(selectionOptions & toDisableDrawSelection) && !isLabelHit && !fullRowDrag && multi) {
        SetCapture(Handle());
        ChangeStates(tsDrawSelPending, 0);
        // The band is kept in tree coordinates so that it stays on its rows when the tree scrolls.
        // With OffsetY at -40, a press at client y 10 is stored as 50. Both corners start at the
        // press point.
        m_new_sel_rect = TRect{x + TreeOffsetX(), y - OffsetY(), x + TreeOffsetX(), y - OffsetY()};
        // The press point holds no row, so the rows under the first real band count as changes.
        m_last_sel_rect = m_new_sel_rect;
        m_draw_sel_ctrl = shift.Ctrl;
        // A press in empty space is done here. A cell hit goes on to take focus and selection
        // while the band stays pending.
        if (!isCellHit)
            return;
    }
    // A refusal by DoFocusChanging also skips the selection of the row, since both are done in
    // this block.
    if ((isLabelHit || isCellHit) && DoFocusChanging(FocusedNode(), hitNode, FocusedColumn(), newColumn) &&
        !pressed.Lost()) {
        if (columnChange)
            StoreFocusedColumn(newColumn);
        PVirtualNode lastFocused = FocusedNode();
        if (focusChange)
            MoveFocusTo(hitNode, false);
        if (pressed.Lost())
            return;
        if (!multi || shiftEmpty) {
            if (shiftEmpty)
                ResetRangeAnchor();
            // nodeSelected dates from before the clearing above. A row selected then was either
            // kept by the pending clearance or put back by the direct one, so only an unselected
            // row has to be added.
            if (!nodeSelected)
                AddNodeToSelection(hitNode);
        } else {
            HandleClickSelection(lastFocused, hitNode, shiftState, autoDrag);
        }
        if (pressed.Lost())
            return;
        // The focus change is announced after the selection has been updated, so its handlers find
        // both in their new state.
        if (focusChange || columnChange) {
            ScrollIntoView(FocusedNode(), (selectionOptions & toCenterScrollIntoView) != 0,
                           !(TreeOptions().AutoOptions() & toDisableAutoscrollOnFocus));
            DoFocusChange(FocusedNode(), FocusedColumn());
        }
    }
    if (pressed.Lost())
        return;
    // Dragging comes last, with focus and selection settled, and only while the tree still records
    // a mouse button as down.
    if (autoDrag && isAnyHit && (TreeStates() & (tsLeftButtonDown | tsMiddleButtonDown | tsRightButtonDown)))
        BeginDrag(false);
}

// Finishes what the press left pending, in this order: capture and rubber band, postponed
// clearance, postponed toggle, check box, column click, and the start of the edit timer. Each step
// that runs handlers is followed by a test that the tree still exists.
void TCustomVirtualTreeControl::MouseReleased(ui::Message& message, const THitInfo& hitInfo)
{
    const ui::ShiftState shift = ArgsOf(message).uiShift;
    // The selection, check and column events on the way may delete the row or free the tree.
    NodeWatch released(*this, hitInfo.HitNode);
    if (GetCapture() == Handle())
        ReleaseCapture();
    ChangeStates(0, tsNodeHeightTracking | tsNodeHeightTrackPending);
    if (IsMouseSelecting()) {
        // Dropping tsToggleFocusedSelection here keeps the toggle below from undoing what the band
        // just did to the focused row.
        ChangeStates(0, tsDrawSelPending | tsDrawSelecting | tsToggleFocusedSelection);
        m_new_sel_rect = TRect{};
        Invalidate();
    }
    // No drag or band used up the postponed clearance, so the press was a plain click: the
    // selection shrinks to the focused row, provided it was selected. That has to be read before
    // ClearSelection.
    if (TreeStates() & tsClearPending) {
        PVirtualNode focused = FocusedNode();
        bool wasSelected = Selected(focused);
        NodeWatch kept(*this, focused);
        ClearSelection();
        if (!kept.TreeAlive())
            return;
        if (wasSelected && kept.Node())
            AddNodeToSelection(focused);
        if (!kept.TreeAlive())
            return;
    }
    // The postponed toggle takes place only if the mouse is released over the focused row;
    // released elsewhere it lapses with the states cleared below.
    if ((TreeStates() & tsToggleFocusedSelection) && released.Node() == FocusedNode() && FocusedNode()) {
        if (Selected(FocusedNode()))
            RemoveFromSelection(FocusedNode());
        else
            AddNodeToSelection(FocusedNode());
        if (!released.TreeAlive())
            return;
        InvalidateNode(FocusedNode());
    }
    ChangeStates(0, tsToggleFocusedSelection | tsClearPending | tsDrawSelPending | tsOLEDragging | tsOLEDragPending |
                        tsScrolling | tsScrollPending);
    WindowPort().KillTimer(ScrollTimer);
    if (TreeStates() & tsMouseCheckPending) {
        ChangeStates(0, tsMouseCheckPending);
        PVirtualNode node = m_check_node;
        // Forgotten before ApplyCheckState runs handlers, so nothing keeps a pointer to a node
        // they may delete.
        m_check_node = nullptr;
        if (node) {
            // The pressed look goes wherever the release happens. Releasing over another row
            // therefore cancels the check and leaves the old state.
            node->CheckState = NormalState(node->CheckState);
            // OnChecked may delete the node ("tick to remove").
            NodeWatch checked(*this, node);
            if (released.Node() == node && (hitInfo.HitPositions & hiOnItem))
                ApplyCheckState(node, m_pending_check_state);
            if (!checked.TreeAlive())
                return;
            if (checked.Node())
                InvalidateNode(node);
        }
    }
    // A click needs press and release in the same column; an index below zero stands for no column
    // and is skipped.
    if (Header().Columns().ClickIndex() >= 0 && Header().Columns().ClickIndex() == hitInfo.HitColumn && OnColumnClick) {
        OnColumnClick(this, hitInfo.HitColumn, shift);
        if (!released.TreeAlive())
            return;
    }
    if (TreeStates() & tsEditPending) {
        // The edit waits for a timer rather than opening on release, which gives
        // MouseDoubleClicked the chance to stop it when a second click follows.
        if (FocusedNode() && released.Node() == FocusedNode() && (hitInfo.HitPositions & hiOnItem) &&
            CanEdit(FocusedNode(), FocusedColumn()) && (TreeOptions().MiscOptions() & toEditOnClick)) {
            m_edit_column = FocusedColumn();
            WindowPort().SetTimer(EditTimer, EditDelay());
        } else {
            ChangeStates(0, tsEditPending);
        }
    }
}

// Ends an edit, reports the column, then does one of three things: reset a row height, start a
// check, or toggle the row. Each clears editAllowed when it acts, so an edit is started only by a
// double-click nothing else has used.
void TCustomVirtualTreeControl::MouseDoubleClicked(ui::Message& message, const THitInfo& hitInfo)
{
    const ui::ShiftState shift = ArgsOf(message).uiShift;
    // Read before FinishEditing, so a double-click that ends a running edit does not start
    // another.
    bool editAllowed = !IsEditing() && (TreeOptions().MiscOptions() & toEditOnDblClick);
    if (TreeStates() & tsEditPending) {
        WindowPort().KillTimer(EditTimer);
        ChangeStates(0, tsEditPending);
    }
    // The edit's handlers and OnColumnDblClick may delete the row under the mouse or free the tree;
    // the double-click then has nothing left to act on.
    NodeWatch clicked(*this, hitInfo.HitNode);
    if (IsEditing()) {
        const bool finished = FinishEditing();
        if (clicked.Lost() || !finished)
            return;
    }
    if (hitInfo.HitColumn == Header().Columns().ClickIndex() && OnColumnDblClick) {
        OnColumnDblClick(this, hitInfo.HitColumn, shift);
        if (clicked.Lost())
            return;
    }
    const THitPositions hit = hitInfo.HitPositions;
    PVirtualNode node = hitInfo.HitNode;
    PVirtualNode heightNode = nullptr;
    if ((hit & hiOnItem) && Header().Columns().IsValidColumn(hitInfo.HitColumn) &&
        Header().Columns()[hitInfo.HitColumn].Fixed()) {
        // The upper splitter of a row is the lower edge of the row above, so it resizes that one.
        // Above the first visible row there is none, and heightNode stays null.
        if (hit & hiUpperSplitter)
            heightNode = GetPreviousVisible(node, true);
        else if (hit & hiLowerSplitter)
            heightNode = node;
    }
    if (heightNode && heightNode != RootNode() && (TreeOptions().MiscOptions() & toNodeHeightDblClickResize)) {
        bool allowed = true;
        const MouseArgs args = ArgsOf(message);
        if (OnNodeHeightDblClickResize) {
            // Two watches are needed because the row being resized and the row under the mouse
            // differ when the upper splitter was hit.
            NodeWatch sized(*this, heightNode);
            OnNodeHeightDblClickResize(this, heightNode, hitInfo.HitColumn, shift, TPoint{args.x, args.y}, allowed);
            if (sized.Lost() || clicked.Lost())
                return;
        }
        if (allowed) {
            SetNodeHeight(heightNode, DefaultNodeHeight());
            UpdateWindow(Handle());
            editAllowed = false;
        }
    } else if (hit & hiOnItemCheckbox) {
        // Windows sends a double-click message in place of the second press, so the check is
        // started here just as on a press. Otherwise two quick clicks on a check box would change
        // it once.
        if (!(TreeStates() & (tsMouseCheckPending | tsKeyCheckPending)) && node && !IsDisabled(node)) {
            TCheckState next = NextCheckState(node->CheckType, node->CheckState);
            if (DoChecking(node, next) && clicked.Holds()) {
                ChangeStates(tsMouseCheckPending, 0);
                if (!clicked.Holds())
                    return;   // as on the press
                m_check_node = node;
                m_pending_check_state = next;
                node->CheckState = PressedState(node->CheckState);
                InvalidateNode(node);
            }
        }
        // Cleared even if the check was refused: a double-click on a check box does not open the
        // editor.
        editAllowed = false;
    } else if (node && ((hit & hiOnItemButton) ||
                        ((TreeOptions().MiscOptions() & toToggleOnDblClick) &&
                         ((hit & (hiOnItemButton | hiOnItemLabel | hiOnNormalIcon | hiOnStateIcon)) ||
                          (TreeOptions().SelectionOptions() & toFullRowSelect))))) {
        // On the button this stands for the second press, so two quick clicks expand and collapse
        // again. Elsewhere toToggleOnDblClick is needed.
        ToggleNode(node);
        editAllowed = false;
    }
    if (editAllowed && node == FocusedNode() && hitInfo.HitColumn == FocusedColumn() && CanEdit(node, FocusedColumn())) {
        ChangeStates(tsEditPending, 0);
        m_edit_column = FocusedColumn();
        WindowPort().SetTimer(EditTimer, EditDelay());
    }
}

void TCustomVirtualTreeControl::EndNodeHeightTracking()
{
    // The call that comes back through WM_CAPTURECHANGED finds the states gone and stops here.
    if (!(TreeStates() & (tsNodeHeightTrackPending | tsNodeHeightTracking)))
        return;
    // Left before the capture goes: letting it go comes here again as WM_CAPTURECHANGED.
    ChangeStates(0, tsNodeHeightTrackPending | tsNodeHeightTracking);
    if (GetCapture() == Handle())
        ReleaseCapture();
}

// Drops the pointers that the height drag, the hint and the editor hold to the node before the
// base class frees it. The node must not be touched after that call.
void TCustomVirtualTreeControl::FreeNodeRecord(PVirtualNode node)
{
    if (node == m_height_track_node)
        m_height_track_node = nullptr;
    if (node == m_hint_data.Node)
        m_hint_data.Node = nullptr;
    // The hint window keeps its own copy of the hint's node, and may still be on screen after the
    // tree left its hint state.
    if (auto* hint = dynamic_cast<TVirtualTreeHintWindow*>(ui::App().ActiveHintWindow()))
        hint->NodeFreed(this, node);
    // An editor that outlived its node's deletion writes nothing back.
    if (auto* link = dynamic_cast<TStringEditLink*>(m_edit_link.get()); link && link->Node() == node)
        link->NodeDeleted();
    TVirtualTreeControl::FreeNodeRecord(node);
}

void TCustomVirtualTreeControl::MouseMove(ui::ShiftState uiShift, int x, int y)
{
    // The OLE drag started below runs a loop that dispatches messages; the tree may be gone after it.
    struct CallBase {
        // The destructor runs on every return below, so the base class gets the move last,
        // whichever branch handled it, and is left out if the tree has gone.
        TCustomVirtualTreeControl* tree; Lifeline life; ui::ShiftState s; int x, y;
        ~CallBase()
        {
            if (life.Alive())
                tree->TVirtualTreeControl::MouseMove(s, x, y);
        }
    } callBase{this, Lifeline(*this), uiShift, x, y};
    // The first move turns a pending height drag into a running one. Timers, hint, search and the
    // other pending actions are stopped so that none of them breaks in on the drag.
    if (TreeStates() & tsNodeHeightTrackPending) {
        CancelHint();
        EndWheelPanning();
        for (unsigned timer : {ExpandTimer, EditTimer, HeaderTimer, ScrollTimer, SearchTimer})
            WindowPort().KillTimer(timer);
        ClearSearch();
        ChangeStates(tsNodeHeightTracking, tsEditPending | tsNodeHeightTrackPending | tsIncrementalSearching |
                                               tsOLEDragPending | tsScrolling | tsScrollPending | tsVCLDragPending);
    }
    if (TreeStates() & tsNodeHeightTracking) {
        // A node freed during the drag is forgotten: the rest of the drag sizes nothing.
        if (!m_height_track_node)
            return;
        bool allowed = true;
        TPoint p{x, y};
        if (OnNodeHeightTracking)
            OnNodeHeightTracking(this, m_height_track_node, m_height_track_column, uiShift, m_height_track_point, p, allowed);
        // The node is tested again because the handler may have deleted it, in which case
        // FreeNodeRecord has cleared the field.
        if (allowed && m_height_track_node) {
            // Keeps the height at 1 or more, as a negative difference would wrap in the unsigned
            // cast. With the row's top at 100, the mouse at 130 gives height 30 and at 90 gives
            // height 1.
            const int bottom = std::max(p.Y, m_height_track_point.Y + 1);
            SetNodeHeight(m_height_track_node, uint32_t(bottom - m_height_track_point.Y));
            UpdateWindow(Handle());
        }
        return;
    }
    if (TreeStates() & tsOLEDragPending) {
        const TPoint click = LastClickPos();
        if (std::abs(x - click.X) >= m_drag_threshold || std::abs(y - click.Y) >= m_drag_threshold) {
            RunOLEDrag(click);
            return;
        }
    }
    if (AutoScrollAllowed())
        AutoScrollAt(x, y);
    if (TreeStates() & tsDrawSelecting) {
        // While the tree is scrolling, moves leave the band alone; UpdateRubberBandAfterScroll
        // does the same step for a scroll.
        if (!(TreeStates() & tsScrolling) && UpdateSelectionRect(x, y)) {
            const TRect oldRect = m_last_sel_rect;
            m_last_sel_rect = m_new_sel_rect;
            // A changed selection can affect rows anywhere, so everything is repainted; otherwise
            // the area covered by the old and new bands is enough.
            if (HasChildren(RootNode()) && HandleDrawSelection(oldRect, m_new_sel_rect)) {
                Invalidate();
            } else {
                // The corners are unordered, as the band may run left or up from the press point.
                // Right and bottom are exclusive in a RECT, hence the 1 added: bands ending at 50
                // and 30 give 51, which includes the line at 50.
                RECT r{std::min({oldRect.Left, oldRect.Right, m_new_sel_rect.Left, m_new_sel_rect.Right}),
                       std::min({oldRect.Top, oldRect.Bottom, m_new_sel_rect.Top, m_new_sel_rect.Bottom}),
                       std::max({oldRect.Left, oldRect.Right, m_new_sel_rect.Left, m_new_sel_rect.Right}) + 1,
                       std::max({oldRect.Top, oldRect.Bottom, m_new_sel_rect.Top, m_new_sel_rect.Bottom}) + 1};
                // Back from tree to client coordinates, the reverse of the shift made in
                // MousePressed.
                OffsetRect(&r, -TreeOffsetX(), OffsetY());
                InvalidateRect(Handle(), &r, FALSE);
            }
        }
        return;
    }
    if (TreeStates() & tsDrawSelPending) {
        // The band follows the mouse even before the threshold is passed, so its first real step
        // already covers the full distance.
        UpdateSelectionRect(x, y);
        if (std::abs(x - m_last_click.X) > DragThreshold || std::abs(y - m_last_click.Y) > DragThreshold) {
            // The postponed clearance must come before the band selects rows; left pending, it
            // would wipe them out on release.
            if (TreeStates() & tsClearPending) {
                ChangeStates(0, tsClearPending);
                ClearSelection();
            }
            ChangeStates(tsDrawSelecting, tsDrawSelPending);
            StoreFocusedColumn(Header().MainColumn());
            if (HasChildren(RootNode()))
                HandleDrawSelection(m_last_sel_rect, m_new_sel_rect);
            m_last_sel_rect = m_new_sel_rect;
            Invalidate();
        }
        return;
    }
    if (!IsMouseSelecting())
        TrackHotNode(x, y);
}

// Moves only Right and Bottom; Left and Top stay at the press point, so Right can be less than
// Left. Returns false if the corner has not moved, which spares the callers a pass over the rows.
bool TCustomVirtualTreeControl::UpdateSelectionRect(int x, int y)
{
    // The band's moving corner, clamped to the larger of client area and range.
    const int maxX = std::max(ClientWidth(), int(RangeX())), maxY = std::max(ClientHeight(), int(RangeY()));
    // With a client width of 300, a range of 800 and an offset of 100, a captured mouse at x 750
    // gives 850, clamped to 800. A position before the start of the tree gives 0.
    const int right = std::clamp(x + TreeOffsetX(), 0, maxX), bottom = std::clamp(y - OffsetY(), 0, maxY);
    if (right == m_new_sel_rect.Right && bottom == m_new_sel_rect.Bottom)
        return false;
    m_new_sel_rect.Right = right;
    m_new_sel_rect.Bottom = bottom;
    return true;
}

// Scrolling shifts the tree under a resting mouse, so the same client point means a new band
// corner. Returns true if the selection changed.
bool TCustomVirtualTreeControl::UpdateRubberBandAfterScroll(TPoint client)
{
    if (!(TreeStates() & tsDrawSelecting) || !UpdateSelectionRect(client.X, client.Y))
        return false;
    const TRect oldRect = m_last_sel_rect;
    m_last_sel_rect = m_new_sel_rect;
    return HasChildren(RootNode()) && HandleDrawSelection(oldRect, m_new_sel_rect);
}

// Walks the visible rows touched by either band and changes those that entered or left it between
// the two steps. Rows inside both or outside both are left alone, so a selection changed in the
// meantime is not overwritten. Returns whether anything changed, which the callers use to choose
// the repaint.
bool TCustomVirtualTreeControl::HandleDrawSelection(const TRect& oldRect, const TRect& newRect)
{
    if (SelectionLocked())
        return false;
    auto normalise = [](const TRect& r) {
        return TRect{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                     std::max(r.Top, r.Bottom)};
    };
    const TRect before = normalise(oldRect), after = normalise(newRect);
    TVirtualTreeColumns& columns = Header().Columns();
    const TColumnIndex mainColumn = Header().MainColumn();
    const bool useColumns = Header().UseColumns() && columns.IsValidColumn(mainColumn);
    const TColumnIndex column = useColumns ? mainColumn : NoColumn;
    TAlignment alignment = Alignment();
    bool rtl = UseRightToLeftReading();
    // Horizontally a row's box is laid out within the main column, or across the full width when
    // there are no columns.
    int bandLeft = 0, bandRight = std::max(ClientWidth(), int(RangeX()));
    if (useColumns) {
        alignment = columns[mainColumn].Alignment();
        rtl = columns[mainColumn].UseRightToLeftReading();
        columns[mainColumn].GetUnscrolledBounds(bandLeft, bandRight);
    }
    // A right-to-left band (indentation counted from its right end, the alignments swapped, no span
    // over empty cells) is the mirror image of a left-to-right one with the column's own alignment:
    // the box is laid out in the mirror image and mirrored back.
    auto mirror = [&](const TRect& r) { return TRect{bandLeft + bandRight - r.Right, r.Top, bandLeft + bandRight - r.Left, r.Bottom}; };
    const TRect layoutBefore = rtl ? mirror(before) : before, layoutAfter = rtl ? mirror(after) : after;
    const bool simple = (TreeOptions().SelectionOptions() & toSimpleDrawSelection) != 0;
    const bool checks = (TreeOptions().MiscOptions() & toCheckSupport) && CheckImageWidth() > 0;
    const bool span = useColumns && !rtl && (TreeOptions().AutoOptions() & toAutoSpanColumns);

    std::vector<PVirtualNode> added;
    bool removed = false;
    int rowTop = 0;
    // Starting at the higher of the two tops, and running to the lower of the two bottoms, also
    // finds rows the band has left. If it shrinks from 10..50 to 10..30, the rows below 30 must
    // still be visited.
    PVirtualNode run = GetNodeAt(0, std::min(before.Top, after.Top), false, rowTop);
    const int bottom = std::max(before.Bottom, after.Bottom);
    for (; run && rowTop <= bottom; run = GetNextVisibleNoInit(run, true)) {
        // rowTop is a running sum of heights, so each row has to be measured before its height is
        // added.
        MeasureItemHeight(nullptr, run);
        const int rowBottom = rowTop + int(NodeHeight(run));
        // Adds up what stands before the text: margin, indentation, then check box and images with
        // a gap of 2 each. Margin 4, indentation 20 and a check box 16 wide put the text at 42.
        int start = bandLeft + Margin() +
                    ((TreeOptions().PaintOptions() & toFixedIndent) ? int(Indent()) : NodeIndentation(run));
        if (checks && run->CheckType != ctNone)
            start += CheckImageWidth() + 2;
        if (ShowsImage(run, TVTImageKind::ikNormal, column))
            start += ImageSize(TVTImageKind::ikNormal).cx + 2;
        if (ShowsImage(run, TVTImageKind::ikState, column))
            start += ImageSize(TVTImageKind::ikState).cx + 2;
        int boxLeft = start, boxRight = bandRight;
        if (!simple) {
            if (span) {
                // With auto-spanning, text runs on over empty cells to its right, so the box grows
                // until a filled or right-to-left column stops it.
                for (TColumnIndex next = columns.GetNextVisibleColumn(mainColumn);
                     columns.IsValidColumn(next) && IsCellEmpty(run, next) && !columns[next].UseRightToLeftReading();
                     next = columns.GetNextVisibleColumn(next))
                    boxRight += columns[next].Width();
            }
            // Measuring text is skipped where it cannot matter: left-justified text that starts to
            // the right of both bands' left edges passes the right-edge test whatever its width.
            if (!(start > layoutBefore.Left && start > layoutAfter.Left && alignment == taLeftJustify)) {
                const int width = DoGetNodeWidth(run, column), space = boxRight - start;
                // Text from 40 to 200 that is 60 wide gets the box 90..150 centred, 140..200
                // right-justified and 40..100 left-justified. Wider text fills the space.
                if (width < space) {
                    switch (alignment) {
                    case taCenter: boxLeft = start + (space - width) / 2; boxRight = boxLeft + width; break;
                    case taRightJustify: boxLeft = boxRight - width; break;
                    default: boxRight = start + width; break;
                    }
                }
            }
        }
        if (rtl) {
            // In a column from 0 to 200, a box laid out at 40..100 becomes 100..160. The left edge
            // is kept in a local because boxLeft is still needed for the right one.
            const int mirroredLeft = bandLeft + bandRight - boxRight;
            boxRight = bandLeft + bandRight - boxLeft;
            boxLeft = mirroredLeft;
        }
        // Touching left and right edges overlap, touching top and bottom ones do not; a band
        // without height (the press point) holds no row.
        auto inside = [&](const TRect& r) {
            // With simple draw selection the vertical overlap alone decides, so the box is
            // ignored.
            return r.Bottom > r.Top && rowTop < r.Bottom && rowBottom > r.Top && (simple || (boxLeft <= r.Right && boxRight >= r.Left));
        };
        const bool wasIn = inside(before), isIn = inside(after);
        if (wasIn != isIn) {
            const bool selected = Selected(run);
            // With Ctrl held at the press, a row flips on entering the band and flips back on
            // leaving it, which restores its earlier state. Without Ctrl the selection simply
            // follows the band.
            const bool select = m_draw_sel_ctrl ? !selected : isIn;
            if (select && !selected) {
                added.push_back(run);
            } else if (!select && selected) {
                UnselectQuietly(run);
                removed = true;
            }
        }
        rowTop = rowBottom;
    }
    if (added.empty() && !removed)
        return false;
    PackSelection();
    if (removed) {
        // The count is read before the new rows are added, so the range anchor is also reset when
        // the band empties the old selection and selects others in the same step.
        if (SelectedCount() == 0)
            ResetRangeAnchor();
        Invalidate();
    }
    // The step ends with a change for nil, whatever the addition reported.
    if (!added.empty())
        AddNodesToSelection(std::move(added), false);
    NotifyChange(nullptr);
    return true;
}

// Scrolling brings another row under a resting mouse without a mouse move, so the hot row is
// looked up again from the cursor position. As in MouseMove, this is skipped while a band is being
// drawn.
void TCustomVirtualTreeControl::TrackHotAfterScroll()
{
    POINT p;
    GetCursorPos(&p);
    ::ScreenToClient(Handle(), &p);
    if (!IsMouseSelecting())
        TrackHotNode(p.x, p.y);
}

} // namespace treeview
