// The header's mouse: hot tracking of the column under the mouse, pressing and clicking columns,
// dragging a column to a new position, the header click events, height tracking of the header's
// bottom edge, the splitter cursors, the header's popup menu and the end of any tracking by Escape or
// a loss of focus. Column width tracking and the double-click fit of a border stay with the window
// control's own handling; the animation of a width change is at the end.
#include "treeview/custom_tree_control.h"
#include <windowsx.h>
#include <algorithm>
#include <cstdlib>

namespace treeview {

namespace {
// GetKeyState returns a SHORT whose high bit is set while the key is down, so a negative value
// means pressed. It gives the keyboard as it stood when the message being handled was queued,
// which keeps the modifiers in step with the mouse event.
ui::ShiftState CurrentShiftState()
{
    return (GetKeyState(VK_SHIFT) < 0 ? ui::ShiftState(ui::ssShift) : 0u) | (GetKeyState(VK_CONTROL) < 0 ? ui::ShiftState(ui::ssCtrl) : 0u) |
           (GetKeyState(VK_MENU) < 0 ? ui::ShiftState(ui::ssAlt) : 0u);
}
} // namespace

void TCustomVirtualTreeControl::ProcessHeaderClick(TPoint p, ui::MouseButton button, bool force, bool dblClick)
{
    TVirtualTreeColumns& columns = Header().Columns();
    const TPoint headerPoint{p.X, p.Y + Header().Height()};
    const TColumnIndex column = columns.ColumnFromPosition(headerPoint, true);
    TVTHeaderHitInfo info;
    info.X = headerPoint.X;
    info.Y = headerPoint.Y;
    info.Shift = CurrentShiftState() | (dblClick ? ui::ShiftState(ui::ssDouble) : 0u);
    info.Button = button;
    const TColumnIndex oldClick = columns.ClickIndex();
    // A left release counts as a click when it lands on the column that took the press, so
    // DownIndex must still be set when this runs. A column without coAllowClick is treated like
    // empty header space, even with force.
    if (columns.IsValidColumn(column) && (columns[column].Options() & coAllowClick) &&
        (force || column == columns.DownIndex())) {
        columns.SetClickIndex(column);
        info.Column = column;
        info.HitPosition = hhiOnColumn;
        // The glyph's rectangle is kept relative to its cell.
        const TRect& image = columns[column].ImageRect();
        // The left bound is needed to turn the header x into one relative to the cell: a hit at x
        // 130 in a column starting at 100 is tested as 30 against the glyph.
        int left = 0, right = 0;
        columns.ColumnAndBoundsAt(headerPoint, left, right, true);
        const int x = headerPoint.X - left;
        if (columns[column].HasImage() && x >= image.Left && x < image.Right && headerPoint.Y >= image.Top &&
            headerPoint.Y < image.Bottom) {
            info.HitPosition |= hhiOnIcon;
            // The check state advances before the events below are raised, so a click handler
            // already sees the new state.
            if (columns[column].CheckBox()) {
                info.HitPosition |= hhiOnCheckbox;
                columns[column].SetCheckState(NextCheckState(columns[column].CheckType(), columns[column].CheckState()));
            }
        }
    } else {
        // The click events are still raised for such a hit, with NoColumn and hhiNoWhere, so
        // handlers must test the column before they use it.
        columns.SetClickIndex(NoColumn);
        info.Column = NoColumn;
        info.HitPosition = hhiNoWhere;
    }
    // A double click raises its own event in place of OnHeaderClick, not in addition to it.
    if (dblClick) {
        if (OnHeaderDblClick)
            OnHeaderDblClick(&Header(), info);
    } else if (OnHeaderClick) {
        OnHeaderClick(&Header(), info);
    }
    if (info.HitPosition != hhiNoWhere)
        Header().Invalidate(info.Column);
    // The column clicked before loses its mark and needs a repaint too. Its index is checked again
    // because it was stored by an earlier click, and a handler may have changed the columns since.
    if (oldClick != info.Column && columns.IsValidColumn(oldClick))
        Header().Invalidate(oldClick);
}

// Returns true when the message is finished and its Result is set. A break hands the message on to
// the base class at the end, while a return of false skips the base class, so the two are not
// interchangeable.
bool TCustomVirtualTreeControl::HandleHeaderMessage(ui::Message& message)
{
    TVTHeader& header = Header();
    TVirtualTreeColumns& columns = header.Columns();
    // Nonclient mouse messages carry screen coordinates and client ones carry client coordinates,
    // so each has its own converter. The GET_X_LPARAM macros keep the sign, which matters on
    // monitors left of or above the primary one and for points in the header.
    auto clientOfScreen = [this](LPARAM lparam) {
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ::ScreenToClient(Handle(), &p);
        return TPoint{p.x, p.y};
    };
    auto clientOfMessage = [](LPARAM lparam) { return TPoint{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}; };
    auto columnAt = [&](TPoint client) {
        return columns.ColumnFromPosition(TPoint{client.X, client.Y + header.Height()}, true);
    };
    auto handled = [&message] {
        message.Result = 0;
        return true;
    };
    const THeaderStates tracking = hsColumnWidthTracking | hsColumnWidthTrackPending | hsHeightTracking | hsHeightTrackPending;

    switch (message.Msg) {
    case ui::CM_FONTCHANGED:
        // The tree's font changed, its own or taken from its parent: a header that follows the
        // tree's font takes it (the tree handles the rest).
        if (header.ParentFont())
            CopyTreeFontToHeader();
        break;
    case ui::CM_COLORCHANGED:
        for (int i = 0; i < columns.Count(); ++i)
            columns[i].ParentColorChanged();
        break;
    case ui::CM_PARENTBIDIMODECHANGED:
        for (int i = 0; i < columns.Count(); ++i)
            columns[i].ParentBiDiModeChanged();
        break;
    case WM_KILLFOCUS:
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
    case WM_KEYDOWN: {
        // Escape, losing the focus or the capture, or cancel-mode (a menu or a box opening) ends a
        // column drag, or else a width or height tracking. The tree still hears of all but Escape.
        if (message.Msg == WM_KEYDOWN && message.WParam != VK_ESCAPE)
            break;
        // On WM_CAPTURECHANGED, LParam is the window that gains the capture. When that is this
        // window, nothing was lost and the operation goes on.
        if (message.Msg == WM_CAPTURECHANGED && reinterpret_cast<HWND>(message.LParam) == Handle())
            break;
        bool ended = false;
        if (header.States() & (hsDragging | hsDragPending)) {
            // Left before the capture goes: giving it back comes here again as WM_CAPTURECHANGED.
            header.LeaveStates(hsDragging | hsDragPending | tracking);
            // After WM_CAPTURECHANGED another window may already own the capture; releasing it
            // unchecked would take it away from that window.
            if (GetCapture() == Handle())
                ReleaseCapture();
            ColumnDragImage().EndDrag();
            columns.SetDropTarget(NoColumn, false);
            columns.SetDragIndex(NoColumn);
            columns.SetDownIndex(NoColumn);
            header.Invalidate(NoColumn);
            ended = true;
        } else {
            ended = EndHeaderTracking();
        }
        // Escape is consumed when it ended something. Otherwise it goes on to the base class like
        // an ordinary key.
        if (ended && message.Msg == WM_KEYDOWN)
            return handled();
        break;
    }
    case WM_SETCURSOR: {
        // During a drag or a tracking the cursor stays as it is, wherever the mouse goes. A Result
        // of 1 stops Windows from setting another one.
        if (header.States() != 0) {
            message.Result = 1;
            return true;
        }
        POINT cursor{};
        GetCursorPos(&cursor);
        ::ScreenToClient(Handle(), &cursor);
        const TPoint p{cursor.x, cursor.y};
        // The height splitter is tested first and wins where both areas overlap, in the same order
        // as the button press below, so the cursor shown matches what a press would start.
        const bool heightSplitter = (header.Options() & hoHeightResize) && header.InHeaderSplitterArea(p);
        const bool columnSplitter = !heightSplitter && header.IsColumnSplitterHit(p);
        // Elsewhere in the client area the tree chooses.
        if (!heightSplitter && !columnSplitter && !header.InHeader(p))
            return false;
        HCURSOR shape = nullptr;
        if (heightSplitter)
            shape = TreeCursor(62) ? TreeCursor(62) : LoadCursorW(nullptr, IDC_SIZENS);
        else if (columnSplitter)
            shape = TreeCursor(63) ? TreeCursor(63) : LoadCursorW(nullptr, IDC_SIZEWE);
        else
            shape = ui::CursorHandle(Cursor() == ui::crDefault ? ui::crArrow : Cursor());
        // The handler runs after the default shape is chosen and sees it. If the outcome is null
        // or the plain arrow, the message is left to the tree.
        if (OnGetHeaderCursor)
            OnGetHeaderCursor(&header, shape);
        if (!shape || shape == ui::CursorHandle(ui::crArrow))
            return false;
        ::SetCursor(shape);
        message.Result = 1;
        return true;
    }
    case WM_NCMOUSEMOVE: {
        TPoint p = clientOfScreen(message.LParam);
        if (OnHeaderMouseMove)
            OnHeaderMouseMove(&header, CurrentShiftState(), p.X, p.Y + header.Height());
        if (header.InHeader(p)) {
            TColumnIndex column = columnAt(p);
            if (column != columns.HoverIndex()) {
                if (columns.IsValidColumn(columns.HoverIndex()))
                    header.Invalidate(columns.HoverIndex());
                columns.SetHoverIndex(column);
                if (columns.IsValidColumn(column))
                    header.Invalidate(column);
                // The timer stands in for a leave message: once the mouse is off the header no
                // more WM_NCMOUSEMOVE arrives, and the timer handler polls the cursor to clear the
                // hot column.
                WindowPort().SetTimer(HeaderTimer, 50);
            } else if (columns.DownIndex() >= 0 && columns.HoverIndex() != columns.DownIndex()) {
                // The mouse came back over a column other than the pressed one; the timer makes
                // sure the press is dropped.
                WindowPort().SetTimer(HeaderTimer, 50);
            }
        }
        break;
    }
    case WM_TIMER:
        if (message.WParam == HeaderTimer) {
            POINT cursor;
            GetCursorPos(&cursor);
            ::ScreenToClient(Handle(), &cursor);
            const TPoint p{cursor.x, cursor.y};
            // Pressing column 2 and moving to column 3 leaves DownIndex at 2 and HoverIndex at 3,
            // so the press is cleared here. A later release on column 2 then fails the DownIndex
            // test in ProcessHeaderClick and is no click.
            if (!header.InHeader(p) || (columns.DownIndex() >= 0 && columns.HoverIndex() != columns.DownIndex())) {
                WindowPort().KillTimer(HeaderTimer);
                columns.SetHoverIndex(NoColumn);
                columns.SetClickIndex(NoColumn);
                columns.SetDownIndex(NoColumn);
                header.Invalidate(NoColumn);
            }
            return handled();
        }
        break;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN: {
        // Any press ends a hint, the auto-scrolling and a pending edit.
        CancelHint();
        WindowPort().KillTimer(ScrollTimer);
        WindowPort().KillTimer(EditTimer);
        ChangeStates(0, tsScrollPending | tsScrolling | tsEditPending);
        const bool nc = message.Msg == WM_NCLBUTTONDOWN;
        const TPoint p = nc ? clientOfScreen(message.LParam) : clientOfMessage(message.LParam);
        if ((header.Options() & hoHeightResize) && header.InHeaderSplitterArea(p)) {
            header.SetTrackStart(p);
            columns.SetHoverIndex(NoColumn);
            header.NotifyBeforeHeightTracking(CurrentShiftState());
            header.EnterStates(hsHeightTrackPending);
            // The header is outside the client area. With the capture, later moves and the release
            // arrive as WM_MOUSEMOVE and WM_LBUTTONUP, even beyond the window, and those branches
            // carry on the tracking.
            SetCapture(Handle());
            return handled();
        }
        if (header.IsColumnSplitterHit(p))
            break;   // width tracking: the window control's own handling
        if (!header.InHeader(p))
            break;
        // A nonclient press already holds screen coordinates, and WM_MOUSEMOVE converts its point
        // to screen before it measures the distance from here.
        if (nc)
            m_drag_start = TPoint{GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam)};
        const TColumnIndex column = columnAt(p);
        if (columns.IsValidColumn(column) && column != columns.DownIndex() &&
            (columns[column].Options() & coAllowClick) && (columns[column].Options() & coEnabled)) {
            if (columns.IsValidColumn(columns.DownIndex()))
                header.Invalidate(columns.DownIndex());
            columns.SetDownIndex(column);
            header.Invalidate(column);
        }
        if (OnHeaderMouseDown)
            OnHeaderMouseDown(&header, ui::mbLeft, CurrentShiftState(), p.X, p.Y + header.Height());
        // The press only arms the drag. It becomes a real one in WM_MOUSEMOVE, so a press and
        // release without enough movement still ends as a click.
        if ((header.Options() & hoDrag) && columns.IsValidColumn(columns.DownIndex()) &&
            (columns[columns.DownIndex()].Options() & coDraggable)) {
            header.EnterStates(hsDragPending);
            SetCapture(Handle());
        }
        return handled();
    }
    case WM_MOUSEMOVE: {
        // The first move just turns the pending state into real tracking; the height changes from
        // the next move on.
        if (header.States() & hsHeightTrackPending) {
            WindowPort().KillTimer(HeaderTimer);
            header.LeaveStates(hsHeightTrackPending);
            header.EnterStates(hsHeightTracking);
            return handled();
        }
        if (header.States() & hsHeightTracking) {
            // The client area starts at the header's bottom edge: y is the distance from it.
            TPoint p = clientOfMessage(message.LParam);
            // A handler that ended the tracking (a box taking the capture) leaves the height alone.
            if (header.AskHeightTracking(p, CurrentShiftState()) && (header.States() & hsHeightTracking))
                header.SetHeight(header.Height() + p.Y);
            return handled();
        }
        if (!(header.States() & (hsDragPending | hsDragging)))
            break;
        POINT screen{GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam)};
        ::ClientToScreen(Handle(), &screen);
        if (header.States() & hsDragPending) {
            bool allowed = true;
            // Asked on each move while the drag is pending, even before the threshold is reached.
            // A refusal leaves the drag pending, so the next move asks again.
            if (OnHeaderDragging)
                OnHeaderDragging(&header, columns.DownIndex(), allowed);
            // The handler may have ended the pending drag (a box taking the capture).
            if (!(header.Options() & hoDrag) || !allowed || !(header.States() & hsDragPending))
                break;
            // The drag waits while both distances are below the system limits. With limits of 4, a
            // move of 3 by 3 does nothing, and 4 in one direction starts it.
            if (std::abs(screen.x - m_drag_start.X) < GetSystemMetrics(SM_CXDRAG) &&
                std::abs(screen.y - m_drag_start.Y) < GetSystemMetrics(SM_CYDRAG))
                break;
            WindowPort().KillTimer(HeaderTimer);
            // Kept in a local because DownIndex is cleared on the next line, and the column must
            // be repainted without its pressed look. With DownIndex cleared, the captured release
            // that ends the drag is not taken for a click either.
            const TColumnIndex pressed = columns.DownIndex();
            columns.SetDownIndex(NoColumn);
            columns.SetHoverIndex(NoColumn);
            header.Invalidate(pressed);
            UpdateWindow(Handle());
            StartColumnDrag(screen, POINT{m_drag_start.X, m_drag_start.Y});
            header.LeaveStates(hsDragPending);
            header.EnterStates(hsDragging);
            return handled();
        }
        TrackColumnDrag(screen);
        return handled();
    }
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP: {
        CancelHint();
        if (header.States() & tracking)
            break;   // the window control ends a tracking
        const bool nc = message.Msg == WM_NCLBUTTONUP;
        const TPoint p = nc ? clientOfScreen(message.LParam) : clientOfMessage(message.LParam);
        // Copied before LeaveStates clears them: the rest of the branch must still tell a real
        // drag from one that was merely pending.
        const THeaderStates dragStates = header.States() & (hsDragPending | hsDragging);
        const bool anyState = dragStates != 0;
        if (anyState) {
            // Left before the capture goes: giving it back comes here again as WM_CAPTURECHANGED.
            header.LeaveStates(hsDragging | hsDragPending);
            ReleaseCapture();
            ColumnDragImage().EndDrag();
            if (dragStates & hsDragging) {
                POINT screen{p.X, p.Y};
                ::ClientToScreen(Handle(), &screen);
                RECT window;
                GetWindowRect(Handle(), &window);
                const TColumnIndex dragged = columns.DragIndex();
                const TColumnIndex target = columns.DropTarget();
                // A drop outside the window, on no column or on the dragged column itself moves
                // nothing. Each of these goes to OnHeaderDraggedOut, so that event does not prove
                // that the mouse left the window.
                if (columns.IsValidColumn(target) && target != dragged && PtInRect(&window, screen)) {
                    const TColumnPosition oldPosition = columns[dragged].Position();
                    const TColumnPosition targetPosition = columns[target].Position();
                    TColumnPosition position;
                    // Taking the dragged column out shifts the ones after it down by one. From
                    // position 1 to a target at 3, before gives 2 and after gives 3. From position
                    // 3 to a target at 1, before gives 1 and after gives 2.
                    if (columns.DropBefore())
                        position = targetPosition > oldPosition ? targetPosition - 1 : targetPosition;
                    else
                        position = targetPosition > oldPosition ? targetPosition : targetPosition + 1;
                    columns[dragged].SetPosition(position);
                    if (OnHeaderDragged)
                        OnHeaderDragged(&header, dragged, oldPosition);
                } else if (OnHeaderDraggedOut) {
                    OnHeaderDraggedOut(&header, dragged, TPoint{screen.x, screen.y});
                }
                columns.SetDropTarget(NoColumn, false);
                columns.SetDragIndex(NoColumn);
                header.Invalidate(NoColumn);
            }
        }
        // Must come before DownIndex is cleared below, since the click test compares the column
        // with it.
        if (nc || columns.DownIndex() >= 0)
            ProcessHeaderClick(p, ui::mbLeft, false, false);
        if ((nc || anyState) && OnHeaderMouseUp)
            OnHeaderMouseUp(&header, ui::mbLeft, CurrentShiftState(), p.X, p.Y + header.Height());
        if (columns.IsValidColumn(columns.DownIndex())) {
            header.Invalidate(columns.DownIndex());
            columns.SetDownIndex(NoColumn);
        }
        // A client release that ended no drag belongs to the tree and goes on to the base class.
        if (nc || anyState)
            return handled();
        break;
    }
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDBLCLK:
    case WM_LBUTTONDBLCLK: {
        {
            TPoint p = message.Msg == WM_LBUTTONDBLCLK ? clientOfMessage(message.LParam) : clientOfScreen(message.LParam);
            if ((header.Options() & hoHeightDblClickResize) && header.InHeaderSplitterArea(p) && header.DefaultHeight() > 0) {
                if (header.AskHeightDblClickResize(p, CurrentShiftState()))
                    header.SetHeight(header.DefaultHeight());
                return handled();
            }
        }
        if (message.Msg == WM_LBUTTONDBLCLK)
            break;   // a border's double-click fit: the window control's own handling
        // The base class sees the double click first, and if it takes it, no header event follows.
        // Because it has had the message already, this branch ends with false rather than a break,
        // which would pass it on twice.
        if (TVirtualTreeControl::HandleHeaderMessage(message))
            return true;
        const TPoint p = clientOfScreen(message.LParam);
        if (header.InHeader(p)) {
            const ui::MouseButton button = message.Msg == WM_NCLBUTTONDBLCLK   ? ui::mbLeft
                                           : message.Msg == WM_NCRBUTTONDBLCLK ? ui::mbRight
                                                                               : ui::mbMiddle;
            // The second press of a double click arrives as this message instead of a button-down,
            // so DownIndex is not set for it and the click has to be forced.
            ProcessHeaderClick(p, button, true, true);
        }
        return false;
    }
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN: {
        const TPoint p = clientOfScreen(message.LParam);
        if (header.InHeader(p) && OnHeaderMouseDown)
            OnHeaderMouseDown(&header, message.Msg == WM_NCRBUTTONDOWN ? ui::mbRight : ui::mbMiddle,
                              CurrentShiftState(), p.X, p.Y + header.Height());
        break;
    }
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONUP: {
        const bool right = message.Msg == WM_NCRBUTTONUP;
        if (right)
            CancelHint();
        const TPoint p = clientOfScreen(message.LParam);
        if (!header.InHeader(p))
            break;
        const ui::MouseButton button = right ? ui::mbRight : ui::mbMiddle;
        // Right and middle presses do not set DownIndex, so the click is forced. It is raised
        // before OnHeaderMouseUp and before the menu opens.
        ProcessHeaderClick(p, button, true, false);
        if (OnHeaderMouseUp)
            OnHeaderMouseUp(&header, button, CurrentShiftState(), p.X, p.Y + header.Height());
        columns.SetDownIndex(NoColumn);
        if (!right)
            return handled();
        columns.SetTrackIndex(NoColumn);
        // The header's own menu takes precedence; a handler is asked for one when none is set.
        TPopupMenu* menu = header.PopupMenu();
        if (!menu)
            menu = header.AskHeaderPopupMenu(columnAt(p), p);
        if (menu) {
            // Timers would keep firing inside the menu's modal loop, so scrolling and hot tracking
            // are stopped first.
            WindowPort().KillTimer(ScrollTimer);
            WindowPort().KillTimer(HeaderTimer);
            columns.SetHoverIndex(NoColumn);
            ChangeStates(0, tsScrollPending | tsScrolling);
            menu->SetPopupComponent(this);
            // The menu runs modally; its commands may free the tree, which is not touched after it.
            message.Result = 0;
            menu->Popup(GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam));
            return true;
        }
        return handled();
    }
    default:
        break;
    }
    return TVirtualTreeControl::HandleHeaderMessage(message);
}

// While a tracking is on, the release branch of HandleHeaderMessage breaks off before it raises
// OnHeaderMouseUp. This raises the event from the release message, whose point is in screen or
// client coordinates depending on its kind.
void TCustomVirtualTreeControl::HeaderTrackingReleased(const ui::Message& release)
{
    if (!OnHeaderMouseUp)
        return;
    POINT p{GET_X_LPARAM(release.LParam), GET_Y_LPARAM(release.LParam)};
    if (release.Msg == WM_NCLBUTTONUP)
        ::ScreenToClient(Handle(), &p);
    OnHeaderMouseUp(&Header(), ui::mbLeft, CurrentShiftState(), p.x, p.y + Header().Height());
}

// The new menu is read from the header, so the header must already hold it when this is called.
// The free notification tells the tree when the menu is destroyed; the old menu's is withdrawn so
// that it no longer reports here. Either menu may be null.
void TCustomVirtualTreeControl::HeaderPopupMenuChanged(TPopupMenu* old)
{
    if (old)
        old->RemoveFreeNotification(this);
    if (TPopupMenu* menu = Header().PopupMenu())
        menu->FreeNotification(this);
}

// ---- Animated width changes ----

void TCustomVirtualTreeControl::AnimateColumnResize(TColumnIndex column, int step)
{
    // An animation needs a window that exists, so none is created for it. The function just moves
    // pixels, 32 times by step: a step of 3 slides the content 96 pixels right, and -3 the same
    // distance left. The column's stored width is not changed here.
    HWND w = HandleIfAllocated();
    TVirtualTreeColumns& columns = Header().Columns();
    // FIXME: a right-to-left layout would slide the part left of the column the other way; it
    // changes the width in one step.
    if (!w || !columns.IsValidColumn(column) || step == 0 || UseRightToLeftAlignment())
        return;
    const TVirtualTreeColumn& c = columns[column];
    RECT window{};
    GetWindowRect(w, &window);
    POINT origin{0, 0};
    ::ClientToScreen(w, &origin);
    // Window coordinates: the header lies right above the client area.
    const int clientLeft = origin.x - window.left, clientTop = origin.y - window.top;
    // What moves starts at the column's right border, or at the left edge of the area where the
    // column scrolls when the border lies left of it (scrolled out of sight, or under fixed columns).
    const int scrollingLeft = clientLeft + (c.Fixed() ? 0 : columns.GetVisibleFixedWidth());
    const int border = std::max(clientLeft + c.Left() + c.Width(), scrollingLeft);
    const int right = clientLeft + ClientWidth();
    if (border >= right)
        return;
    // A hidden header gives a strip of no height, which ColumnResizeStep skips.
    const int headerHeight = (Header().Options() & hoVisible) ? Header().Height() : 0;
    RECT headerStrip{border, clientTop - headerHeight, right, clientTop};
    RECT clientStrip{border, clientTop, right, clientTop + ClientHeight()};
    // The window DC is used because the header lies outside the client area. The destructor gives
    // it back on every way out of the function.
    struct WindowDC {
        HWND window;
        HDC dc;
        ~WindowDC() { ReleaseDC(window, dc); }
    } dc{w, GetWindowDC(w)};
    if (!dc.dc)
        return;
    if (step > 0) {
        // Growing uncovers the strip's left end: it takes the tree's colour once and is carried along.
        RECT fill{border, clientStrip.top, std::min(border + step, right), clientStrip.bottom};
        HBRUSH brush = CreateSolidBrush(ui::ColorToRGB(GetColor()));
        FillRect(dc.dc, &fill, brush);
        DeleteObject(brush);
    } else {
        // When shrinking, the strip must include the place the pixels move to. With the border at
        // 200 and a step of -4 it starts at 196, so what was at 200 lands there. The limit keeps
        // fixed columns from being painted over.
        headerStrip.left = clientStrip.left = std::max(border + step, scrollingLeft);
    }
    for (int i = 0; i < 32; ++i) {
        ColumnResizeStep(dc.dc, headerStrip, clientStrip, step);
        // ColumnResizeStep has moved both left edges by step. When shrinking, they are held at the
        // limit here, so later steps keep scrolling within the allowed area.
        headerStrip.left = clientStrip.left = std::max<LONG>(clientStrip.left, scrollingLeft);
    }
}

void TCustomVirtualTreeControl::ColumnResizeStep(HDC dc, RECT& headerStrip, RECT& clientStrip, int step)
{
    for (RECT* strip : {&headerStrip, &clientStrip}) {
        if (strip->left < strip->right && strip->top < strip->bottom) {
            RECT r = *strip;
            // The same rectangle serves as source and clip, so nothing outside the strip is
            // touched. ScrollDC leaves the uncovered pixels as they were, which is why a fill one
            // step wide is enough to colour the whole widened part.
            ScrollDC(dc, step, 0, &r, &r, nullptr, nullptr);
        }
        strip->left += step;
    }
    // GDI batches drawing calls; without the flush several steps could appear at once. The sleep
    // paces the 32 steps and blocks this thread, so the window handles no input until the
    // animation ends.
    GdiFlush();
    Sleep(1);
}

} // namespace treeview
