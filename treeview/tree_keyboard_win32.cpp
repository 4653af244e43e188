// Keyboard: navigation keys move the focus and the selection, command keys expand, collapse, check,
// edit, pop up menus and ask for help, and printable keys feed the incremental search.
#include "treeview/custom_tree_control.h"
#include <algorithm>

namespace treeview {

namespace {
// A pressed state is the unpressed one with bit 0 set, so state 2 becomes 3 while the key is down
// and 2 again on release. Clearing a bit that is already clear changes nothing.
TCheckState Unpressed(TCheckState state) { return TCheckState(state & ~1u); }
TCheckState Pressed(TCheckState state) { return TCheckState(state | 1u); }

// The column questions of the keyboard in the words it asks them.
struct Cols {
    TVTHeader& h;
    TVirtualTreeColumns& c() const { return h.Columns(); }
    bool UseColumns() const { return h.UseColumns(); }
    TColumnIndex MainColumn() const { return h.MainColumn(); }
    TColumnIndex FirstVisible() const { return c().GetFirstVisibleColumn(); }
    TColumnIndex LastVisible() const { return c().GetLastVisibleColumn(); }
    TColumnIndex NextVisible(TColumnIndex x) const { return c().GetNextVisibleColumn(x); }
    TColumnIndex PreviousVisible(TColumnIndex x) const { return c().GetPreviousVisibleColumn(x); }
    // The index is checked before the header is asked, so a negative column, the walks' sign for
    // "no more columns", simply counts as not focusable.
    bool AllowFocus(TColumnIndex x) const { return c().IsValidColumn(x) && h.AllowFocus(x); }
    bool IsValid(TColumnIndex x) const { return c().IsValidColumn(x); }
    int Width(TColumnIndex x) const { return c()[x].Width(); }
    TVTColumnOptions Options(TColumnIndex x) const { return c()[x].Options(); }
    int FixedWidth() const { return c().GetVisibleFixedWidth(); }
};

ui::ShiftState ToShift(TBaseVirtualTree::TShiftState shift)
{
    return (shift.Shift ? ui::ShiftState(ui::ssShift) : 0u) | (shift.Ctrl ? ui::ShiftState(ui::ssCtrl) : 0u) | (shift.Alt ? ui::ShiftState(ui::ssAlt) : 0u);
}
bool ModifierHeld(TBaseVirtualTree::TShiftState shift) { return shift.Shift || shift.Ctrl || shift.Alt; }
} // namespace

void TCustomVirtualTreeControl::KeyDown(WORD& key, ui::ShiftState uiShift)
{
    // The keys the plain control scrolls with are navigation keys here: OnKeyAction sees them first.
    ui::CustomControl::KeyDown(key, uiShift);
    // A key set to 0 by the inherited handling counts as consumed and goes no further.
    if (key == 0)
        return;
    KeyAction(key, TShiftState{(uiShift & ui::ssShift) != 0, (uiShift & ui::ssCtrl) != 0, (uiShift & ui::ssAlt) != 0});
}

void TCustomVirtualTreeControl::KeyAction(uint16_t key, TShiftState shift)
{
    uint16_t code = key;
    if (!DoKeyAction(code, shift))
        return;
    // Space only draws the box pressed; the new state is applied on its release. Another key in
    // between cancels that: the box is drawn unpressed, the node is forgotten and KeyUp, finding
    // the flag gone, applies nothing. Space itself is excluded because a held key repeats, and the
    // repeat must not cancel its own press.
    if ((TreeStates() & tsKeyCheckPending) && code != VKSpace) {
        ChangeStates(0, tsKeyCheckPending);
        if (m_check_node) {
            m_check_node->CheckState = Unpressed(m_check_node->CheckState);
            InvalidateNode(m_check_node);
            m_check_node = nullptr;
        }
    }
    // The codes from VKPrior (0x21) to VKDown (0x28) are contiguous: the page keys, End, Home and
    // the four arrows. Tab and Backspace lie outside that run and are named separately.
    if (code == VKBack || code == VKTab || (code >= VKPrior && code <= VKDown))
        KeyNavigation(code, shift);
    else
        KeyCommand(code, shift);
}

// Walks the visible columns from one end until one is both focusable and accepted by
// DoFocusChanging. The result is negative when none is. The question runs a handler, so a caller
// must recheck any row it fetched beforehand.
TColumnIndex TCustomVirtualTreeControl::FirstFocusableColumn(bool forward)
{
    Cols cols{Header()};
    TColumnIndex column = forward ? cols.FirstVisible() : cols.LastVisible();
    while (column >= 0 && (!cols.AllowFocus(column) ||
                           !DoFocusChanging(FocusedNode(), FocusedNode(), FocusedColumn(), column)))
        column = forward ? cols.NextVisible(column) : cols.PreviousVisible(column);
    return column;
}

void TCustomVirtualTreeControl::KeyNavigation(uint16_t key, TShiftState shift)
{
    Cols cols{Header()};
    const auto selectionOptions = TreeOptions().SelectionOptions();
    const auto miscOptions = TreeOptions().MiscOptions();
    const bool multi = selectionOptions & toMultiSelect;
    const bool extend = shift.Shift && multi && !IsEditing();
    const bool rangeKey = extend && (key == VKPrior || key == VKNext || key == VKEnd || key == VKHome);
    // These keys can change the selection of many rows in one go, so the whole window is repainted
    // at the end instead of single rows.
    const bool repaintAll = rangeKey || SelectedCount() > 1;
    const bool modifier = ModifierHeld(shift);
    // The old selection survives only with multi-selection, a modifier and a key other than Tab or
    // Backspace; with grid extensions the modifier must include Shift. Ctrl+End therefore keeps
    // the selection without grid extensions and clears it with them.
    const bool clearFirst = !(modifier && (!(miscOptions & toGridExtensions) || shift.Shift) && multi &&
                              key != VKBack && key != VKTab);
    const bool noModifier = !modifier;
    DefaultRangeAnchor();
    PVirtualNode lastFocused = FocusedNode();
    // With nothing focused, the first visible row stands in as the start of the move, so Shift+End
    // in a multi-select tree still has a range to select: from the first row to the last.
    if (!lastFocused && modifier)
        lastFocused = GetFirstVisible(nullptr, true);
    // The focus, selection and toggle events on the way may delete nodes or free the tree.
    NodeWatch last(*this, lastFocused);
    const TSize client = WindowPort().ClientSize();
    const bool useColumns = cols.UseColumns();
    PVirtualNode focused = FocusedNode();
    TColumnIndex column = FocusedColumn();
    // Set where a move may pass over several rows: the rows between are then handled by
    // ToggleRange after the switch. Moves by one row leave it false and rely on AddNodeToSelection
    // alone.
    bool rangeMove = false;

    // A row taken before a handler ran may have been deleted by it: it is not focused then.
    auto focusTo = [&](PVirtualNode node, TColumnIndex newColumn) {
        if (node && !IsDeletedNode(node))
            FocusCell(node, newColumn);
    };

    switch (key) {
    case VKBack:
        // During a search Backspace belongs to the search: the flag lets the following KeyPress
        // hand the character to SearchCharacter. Otherwise it goes to the parent, except from a
        // top-level row, whose parent is the hidden root.
        if (TreeStates() & tsIncrementalSearching)
            ChangeStates(tsIncrementalSearchPending, 0);
        else if (focused && focused->Parent != RootNode())
            focusTo(focused->Parent, column);
        break;
    case VKTab:
        // Tab goes cell by cell, skipping columns that cannot take the focus or are refused, and
        // Shift+Tab does the same backwards.
        if ((selectionOptions & toExtendedFocus) && useColumns) {
            bool forward = !shift.Shift;
            PVirtualNode node = focused;
            TColumnIndex next = forward ? cols.NextVisible(column) : cols.PreviousVisible(column);
            // Each OnFocusChanging may delete the candidate row: the walk stops there.
            while (node && !IsDeletedNode(node)) {
                while (next >= 0 && !IsDeletedNode(node) &&
                       !(cols.AllowFocus(next) && DoFocusChanging(FocusedNode(), node, column, next)))
                    next = forward ? cols.NextVisible(next) : cols.PreviousVisible(next);
                if (IsDeletedNode(node))
                    break;
                if (next >= 0) {
                    focusTo(node, next);
                    break;
                }
                // No column is left in this row, so the walk goes on at the near edge of the next
                // one: Tab from the last column of a row lands in the first accepted column of the
                // row below. It ends when the rows run out.
                node = forward ? GetNextVisible(node, true) : GetPreviousVisible(node, true);
                next = forward ? cols.FirstVisible() : cols.LastVisible();
            }
        }
        break;
    case VKPrior:
    case VKNext: {
        const bool up = key == VKPrior;
        if (shift.Ctrl && shift.Shift) {
            ScrollByKey(key, ToShift(shift));
        } else if (shift.Shift && useColumns) {
            // Shift with a page key moves sideways by a page of columns, counting from the width
            // the fixed columns take. With 50 fixed, a client width of 300 and following columns
            // of 100 each, the sums 150 and 250 fit and 350 does not, so the focus moves two
            // columns.
            int passed = cols.FixedWidth();
            TColumnIndex c = cols.IsValid(column) ? column : cols.FirstVisible();
            for (;;) {
                TColumnIndex n = up ? cols.PreviousVisible(c) : cols.NextVisible(c);
                if (n < 0 || (cols.Options(n) & coFixed) || passed + cols.Width(n) >= client.cx)
                    break;
                passed += cols.Width(n);
                c = n;
            }
            if (c != column)
                focusTo(focused, c);
        } else if (shift.Ctrl) {
            ScrollByKey(key, ToShift(shift));
        } else if (!focused) {
            focusTo(up ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true), column);
        } else {
            PVirtualNode node = focused;
            // Adds up row heights while the sum stays below the client height. With rows of 18 in
            // a height of 100 the sums run to 90, and 108 is too much, so the focus moves five
            // rows.
            int passed = 0;
            for (;;) {
                PVirtualNode n = up ? GetPreviousVisible(node, true) : GetNextVisible(node, true);
                if (!n || passed + int(node->NodeHeight) >= client.cy)
                    break;
                passed += int(node->NodeHeight);
                node = n;
            }
            rangeMove = extend;
            focusTo(node, column);
        }
        break;
    }
    case VKHome:
    case VKEnd: {
        // Rows are not mirrored: Home is the first row in both layouts, and OffsetX 0 is the start
        // of the reading direction (the right end of a right-to-left tree). Columns are: Home goes to
        // the column at the start of the reading direction, the last position right to left.
        const bool home = key == VKHome;
        PVirtualNode target = home ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        TColumnIndex targetColumn = useColumns ? FirstFocusableColumn(home != UseRightToLeftAlignment()) : column;
        // OnFocusChanging, asked for the columns, may have deleted the row.
        if (IsDeletedNode(target))
            target = home ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        // Ctrl alone, without grid extensions, only scrolls to the row and the horizontal end; the
        // focus stays where it is.
        if (shift.Ctrl && !shift.Shift && !shift.Alt && !(miscOptions & toGridExtensions)) {
            if (target)
                ScrollIntoView(target, (selectionOptions & toCenterScrollIntoView) != 0,
                               !(TreeOptions().AutoOptions() & toDisableAutoscrollOnFocus));
            SetOffsetX(home ? 0 : -int(RangeX()));
        } else {
            rangeMove = extend;
            // Without grid extensions the keys change the row and keep the column. With them, Ctrl
            // jumps to the first or last row and, unless full rows are selected, to the edge
            // column too, while without Ctrl only the column changes within the focused row.
            if (!(miscOptions & toGridExtensions) || shift.Ctrl)
                focusTo(target, ((miscOptions & toGridExtensions) && !(selectionOptions & toFullRowSelect))
                                    ? targetColumn : column);
            else if (!(selectionOptions & toFullRowSelect) && targetColumn >= 0)
                focusTo(focused, targetColumn);
        }
        break;
    }
    case VKLeft:
    case VKRight: {
        const bool left = key == VKLeft;
        if (shift.Ctrl) {
            ScrollByKey(key, ToShift(shift));
        } else if ((selectionOptions & toExtendedFocus) && (miscOptions & toGridExtensions)) {
            // In grid mode the arrows go from cell to cell and do not expand or collapse. If no
            // focusable column is left on that side, the focus stays put.
            TColumnIndex c = left ? cols.PreviousVisible(column) : cols.NextVisible(column);
            while (c >= 0 && !cols.AllowFocus(c))
                c = left ? cols.PreviousVisible(c) : cols.NextVisible(c);
            if (c >= 0)
                focusTo(focused, c);
        } else if (!focused) {
            focusTo(GetFirstVisible(nullptr, true), column);
        } else if (left) {
            // The first press collapses an open node, the next goes to its parent. With a modifier
            // held it goes to the parent at once, so Shift+Left extends the selection instead of
            // toggling.
            if (Expanded(focused) && HasChildren(focused) && noModifier) {
                ToggleNode(focused);
            } else if (focused->Parent != RootNode()) {
                PVirtualNode parent = focused->Parent;
                if (extend) {
                    // A row that is not the first child has siblings between it and the parent, so
                    // the move covers a range. From a first child it is one step up; if the parent
                    // still lies after the anchor, the selection is shrinking and the row being
                    // left drops out. With the anchor on row 2 and a move from row 6 to its
                    // parent, row 5, row 6 is deselected.
                    if (focused->Index != 0)
                        rangeMove = true;
                    else if (RangeAnchor() && CompareNodePositions(parent, RangeAnchor()) > 0)
                        RemoveFromSelection(focused);
                }
                focusTo(parent, column);
            }
        } else {
            if (!Expanded(focused) && HasChildren(focused) && noModifier) {
                ToggleNode(focused);
            } else if (PVirtualNode child = GetFirstVisibleChild(focused, false)) {
                // The child lies below the focused row. If it is still before the anchor, the step
                // goes towards the anchor and the row being left is deselected.
                if (extend && RangeAnchor() && CompareNodePositions(child, RangeAnchor()) < 0)
                    RemoveFromSelection(focused);
                focusTo(child, column);
            }
        }
        break;
    }
    case VKUp:
    case VKDown: {
        const bool up = key == VKUp;
        if (shift.Ctrl) {
            ScrollByKey(key, ToShift(shift));
            break;
        }
        PVirtualNode target;
        if (focused)
            target = up ? GetPreviousVisible(focused, true) : GetNextVisible(focused, true);
        else
            target = up ? GetLastVisible(nullptr, true) : GetFirstVisible(nullptr, true);
        if (target) {
            // Ending the edit can run handlers that delete the target or move the focus. The
            // target is watched across the call and the focused row is read again afterwards.
            if (IsEditing()) {
                NodeWatch next(*this, target);
                FinishEditing();
                if (next.Lost() || !FocusedNode())
                    break;
                focused = FocusedNode();
            }
            if (extend && lastFocused && RangeAnchor()) {
                // A step towards the anchor shrinks the selection. With the anchor on row 3 and
                // the focus on row 7, Shift+Up finds row 7 after the anchor and deselects it
                // before row 6 gets the focus.
                int order = CompareNodePositions(lastFocused, RangeAnchor());
                if ((up && order > 0) || (!up && order < 0))
                    RemoveFromSelection(focused);
            }
            TColumnIndex c = column;
            if (c < 0 && useColumns)
                c = cols.MainColumn();
            focusTo(target, c);
        } else {
            InvalidateNode(focused);
        }
        break;
    }
    default:
        break;
    }

    // This must come before any member is touched, because a handler run by the switch may have
    // freed the tree.
    if (!last.TreeAlive())
        return;
    lastFocused = last.Node();
    PVirtualNode now = FocusedNode();
    NodeWatch focusedNow(*this, now);
    bool cleared = false;
    // Nothing is cleared when the focus stayed and exactly one row is selected, so merely
    // expanding a node with Right does not disturb the selection.
    if (clearFirst && (lastFocused != now || SelectedCount() != 1)) {
        ClearSelection();
        cleared = true;
        if (focusedNow.Lost())
            return;
    }
    // A plain move starts afresh: later Shift moves extend from the row reached here, and its
    // level is stored with it.
    if (noModifier && now) {
        ResetRangeAnchor();
        StoreLastSelectionLevel(int32_t(GetNodeLevel(now)));
    }
    // Read again, as clearing the selection may have deleted the row the move started from; the
    // watch then gives null and no range is toggled.
    lastFocused = last.Node();
    if (rangeMove && lastFocused && now) {
        ToggleRange(lastFocused, now);
        if (focusedNow.Lost())
            return;
    }
    // After a clear the focused row is added even if the focus did not move, otherwise it would be
    // left unselected.
    if (now && (now != lastFocused || cleared))
        AddNodeToSelection(now);
    if (!focusedNow.TreeAlive())
        return;
    if (repaintAll)
        Invalidate();
}

void TCustomVirtualTreeControl::KeyCommand(uint16_t key, TShiftState shift)
{
    {
        // The main keyboard's signs act like the numeric pad's.
        switch (char16_t(MapVirtualKeyW(key, MAPVK_VK_TO_CHAR))) {
        // MapVirtualKeyW gives the character of the key without Shift, so the minus key of the
        // main block on a US layout arrives as VKSubtract. Keys with other characters keep their
        // code.
        case u'*': key = VKMultiply; break;
        case u'+': key = VKAdd; break;
        case u'-': key = VKSubtract; break;
        case u'/': key = VKDivide; break;
        default: break;
        }
    }
    PVirtualNode focused = FocusedNode();
    // While a search is running the four signs are text to look for, not commands, so each of
    // their cases tests this first.
    const bool searching = (TreeStates() & tsIncrementalSearching) != 0;
    // Only marks the key as search input. The character itself arrives later in KeyPress, which
    // passes it to SearchCharacter, and the flag is cleared there.
    auto search = [this] { ChangeStates(tsIncrementalSearchPending, 0); };
    switch (key) {
    case VKEscape:
        if (TreeStates() & (tsDrawSelPending | tsDrawSelecting)) {
            ChangeStates(0, tsDrawSelPending | tsDrawSelecting);
            Invalidate();
        } else if (IsEditing()) {
            CancelEditing();
        }
        break;
    case VKSpace:
        if ((TreeOptions().MiscOptions() & toCheckSupport) && focused && focused->CheckType != ctNone) {
            // A held Space repeats its key-down; the pending flag makes the repeats do nothing, so
            // one press gives one change.
            if ((TreeStates() & (tsKeyCheckPending | tsMouseCheckPending)) || IsDisabled(focused) || !Enabled())
                break;
            TCheckState next = NextCheckState(focused->CheckType, focused->CheckState);
            NodeWatch watch(*this, focused);
            // DoChecking may refuse the change, and its handler may delete the node, so both
            // answers are needed before the node is touched.
            if (DoChecking(focused, next) && watch.Holds()) {
                ChangeStates(tsKeyCheckPending, 0);
                if (!watch.Holds())
                    break;   // the state-change handler deleted the node: the key's release finds none
                m_check_node = focused;
                // The new state waits here until KeyUp. Until then only the pressed bit of the
                // current state changes.
                m_pending_check_state = next;
                focused->CheckState = Pressed(focused->CheckState);
                InvalidateNode(focused);
            }
        } else {
            search();
        }
        break;
    case 'A':
    case 'a':
        if (shift.Ctrl)
            SelectAll(true);
        else
            search();
        break;
    case VKApps:
        if (focused) {
            TRect text = GetDisplayRect(focused, FocusedColumn(), true);
            TRect cell = GetDisplayRect(focused, FocusedColumn(), false);
            // The menu opens at the middle of the text, but text wider than its cell counts only
            // up to the cell's width. Text from 40 to 240 in a cell from 20 to 120 gives a width
            // of 100 and x = 90.
            int width = std::min(text.Right - text.Left, cell.Right - cell.Left);
            THitInfo info;
            info.HitNode = focused;
            info.HitColumn = FocusedColumn();
            info.HitPositions = hiOnItem | hiOnItemLabel;
            ShowNodePopup(info, POINT{text.Left + width / 2, (cell.Top + cell.Bottom) / 2});
        }
        break;
    case VKMultiply:
        if (searching)
            search();
        else
            FullExpand(focused);
        break;
    case VKAdd:
        // Ctrl+Shift has to be tested before Ctrl alone, or the whole-tree command would be taken
        // for the column one. The Expanded test keeps plus from collapsing an open node, and its
        // opposite does the same for minus.
        if (searching)
            search();
        else if (shift.Ctrl && shift.Shift)
            FullExpand(nullptr);
        else if (shift.Ctrl)
            Header().AutoFitColumns(true);
        else if (focused && !Expanded(focused))
            ToggleNode(focused);
        break;
    case VKSubtract:
        if (searching)
            search();
        else if (shift.Ctrl && shift.Shift)
            FullCollapse(nullptr);
        else if (shift.Ctrl)
            Header().RestoreColumns();
        else if (focused && Expanded(focused))
            ToggleNode(focused);
        break;
    case VKDivide:
        if (searching)
            search();
        else
            FullCollapse(focused);
        break;
    case VKF1:
        if (OnGetHelpContext) {
            int context = 0;
            // Climbs from the focused node towards the root, which is not asked itself, and stops
            // at the first nonzero context.
            for (PVirtualNode node = focused; node && node != RootNode() && context == 0; node = node->Parent) {
                // The handler may delete the node it is asked for (its parents are then not asked).
                NodeWatch asked(*this, node);
                OnGetHelpContext(this, node, 0, context);
                if (!asked.TreeAlive())
                    return;
                // A context set by the handler before it deleted the node is still used after this
                // break.
                if (!asked.Node())
                    break;
            }
            // Controls of this system carry no help context of their own, so when no node gives
            // one there is no chain of parents to ask further.
            if (context != 0 && ShowHelp)
                ShowHelp(context);
        }
        break;
    case VKF2:
        if (!ModifierHeld(shift) && focused && CanEdit(focused, FocusedColumn())) {
            // StartEditing takes no argument, so the column has to be stored before the call.
            m_edit_column = FocusedColumn();
            StartEditing();
        }
        break;
    default:
        // Combinations with Ctrl or Alt and codes below 32 are not search text. Shift is let
        // through, since it is part of typing capitals.
        if (shift.Alt || shift.Ctrl || key < 32)
            break;
        search();
        break;
    }
}

void TCustomVirtualTreeControl::KeyUp(WORD& key, ui::ShiftState shift)
{
    TVirtualTreeControl::KeyUp(key, shift);
    if (key != VKSpace || !(TreeStates() & tsKeyCheckPending))
        return;
    ChangeStates(0, tsKeyCheckPending);
    PVirtualNode node = m_check_node;
    // Forgotten before any handler runs, so no pointer to a node that OnChecked deletes stays
    // behind.
    m_check_node = nullptr;
    if (!node)
        return;
    node->CheckState = Unpressed(node->CheckState);
    // The stored state is applied only if the node still has the focus on release; otherwise the
    // box just goes back to its unpressed look.
    if (node == FocusedNode()) {
        // OnChecked may delete the node ("tick to remove"), or free the tree.
        NodeWatch watch(*this, node);
        ApplyCheckState(node, m_pending_check_state);
        if (!watch.Holds())
            return;
    }
    InvalidateNode(node);
}

void TCustomVirtualTreeControl::KeyPress(core::Char& key)
{
    // Characters reach the search only if their key-down set the flag, so those typed with Ctrl or
    // as handled commands pass it by.
    if (TreeStates() & tsIncrementalSearchPending)
        SearchCharacter(key);
    TVirtualTreeControl::KeyPress(key);
}

void TCustomVirtualTreeControl::SearchCharacter(char16_t ch)
{
    // A character outside the basic plane arrives as two units: the search takes it whole.
    if (ch >= 0xD800 && ch <= 0xDBFF) {
        // The pending flag stays set on this return, so the KeyPress bringing the second unit gets
        // here too. The pair D83D, DE00 is thus searched once, as a text of length 2.
        m_pending_high_surrogate = ch;
        return;
    }
    char16_t text[2];
    size_t length = 0;
    if (ch >= 0xDC00 && ch <= 0xDFFF) {
        // A second unit without its first is no character: it is dropped, and the flag is cleared
        // as after a normal search.
        if (!m_pending_high_surrogate) {
            ChangeStates(0, tsIncrementalSearchPending);
            return;
        }
        text[length++] = m_pending_high_surrogate;
    }
    text[length++] = ch;
    // Reset for ordinary characters as well, so a first unit whose partner did not follow cannot
    // join a later one.
    m_pending_high_surrogate = 0;
    SearchIncrementally(core::StringView(text, length));
    ChangeStates(0, tsIncrementalSearchPending);
}

} // namespace treeview
