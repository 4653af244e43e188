// Scroll-bar mouse tracking: the hot part under the mouse, the pressed part, auto-repeat and thumb
// dragging, all turned into the window's own scroll messages. The state is process-wide because the
// mouse can hover or press one bar at a time (the capture guarantees it).
#include "skin/windows/wrappers/scrollwnd.h"

#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "ui/bitmap.h"
#include "ui/control.h"

#include <algorithm>

namespace skin {

namespace {

POINT MessagePoint()
{
    // The screen position belonging to the last message fetched from the queue. It also serves the
    // move that HandleTimer makes up, whose LParam is 0.
    return PointOfLParam(LPARAM(GetMessagePos()));
}

} // namespace

// The low word of info holds the scroll code and the high word the message, so both announcements
// tell the control which scroll is meant.
void SendScrollMessage(HWND wnd, UINT msg, int code, int pos)
{
    const LPARAM info = MAKELPARAM(code, msg);
    // An answer of 1 selects the form that carries the full position in LPARAM. The word in WPARAM
    // holds 16 bits, so 70000 would arrive there as 4464.
    if (SendAcMessage(wnd, scBeforeScroll, info) == 1) {
        SendMessageW(wnd, msg, MAKEWPARAM(code, LOWORD(pos)), LPARAM(pos));
    } else {
        // Without that answer, the full position is stored in the window before the message goes
        // out, so a handler calling GetScrollInfo can read it from nPos. FALSE keeps the system
        // from redrawing its own bar.
        if (code == SB_THUMBTRACK) {
            SCROLLINFO si{};
            si.cbSize = sizeof(si);
            si.fMask = SIF_POS;
            si.nPos = pos;
            SetScrollInfo(wnd, msg == WM_HSCROLL ? SB_HORZ : SB_VERT, &si, FALSE);
        }
        // A position too large for the word is capped: 70000 is sent as 65535 instead of wrapping
        // round to 4464.
        SendMessageW(wnd, msg, MAKEWPARAM(code, std::min(pos, 0xFFFF)), 0);
    }
    SendAcMessage(wnd, scAfterScroll, info);
}

void TacScrollWnd::RepaintBar(TacScrollBar& bar, int pressedPart)
{
    // The rectangle starts in screen coordinates, loses the room of the extra buttons and is then
    // moved to the window's origin, as PaintScrollBar expects.
    RECT r{}, w{};
    GetBarRect(bar.nBarType, CtrlHandle, r);
    r = PartArea(bar, r);
    GetWindowRect(CtrlHandle, &w);
    OffsetRect(&r, -w.left, -w.top);
    if (HDC dc = GetWindowDC(CtrlHandle)) {
        PaintScrollBar(bar, CtrlHandle, dc, r, pressedPart, -1);
        ReleaseDC(CtrlHandle, dc);
    }
}

LRESULT TacScrollWnd::HandleNcMouseMove(ui::Message& message)
{
    ScrollTracking& t = Tracking();
    t.HoverWnd = CtrlHandle;
    const int kind = message.WParam == HTHSCROLL ? 0 : message.WParam == HTVSCROLL ? 1 : -1;
    // Just the entry into a bar is handled here. Later moves within it are followed by the timer,
    // which also notices the mouse leaving the window when no further message arrives.
    if (kind >= 0 && kind != t.HoverBar) {
        t.LastHoverPart = t.HoverPart = -1;
        GetBarRect(kind, CtrlHandle, t.HoverRect);
        t.HoverBar = kind;
        t.HoverTimer = SetTimer(CtrlHandle, kHoverTimerId, 20, nullptr);
        PaintScrolls(CtrlHandle);
    }
    return CallPrevWndProc(message);
}

void TacScrollWnd::HoverCheck()
{
    ScrollTracking& t = Tracking();
    // During a drag the thumb keeps its pressed look, so hovering is not followed.
    if (fThumbTracking)
        return;
    POINT p{};
    GetCursorPos(&p);
    TacScrollBar* bar = Bar(t.HoverBar);
    // Both the cursor and HoverRect are in screen coordinates. With no hovered bar, Bar returns
    // null and the timer is stopped below.
    if (bar && PtInRect(&t.HoverRect, p)) {
        t.HoverPart = HitTestScrollBar(*bar, CtrlHandle, t.HoverRect, p.x, p.y);
        // The check runs about every 20 ms, so the bar is repainted when the part changes and not
        // at each tick.
        if (t.HoverPart != t.LastHoverPart)
            RepaintBar(*bar, -1);
        t.LastHoverPart = t.HoverPart;
    } else {
        KillTimer(CtrlHandle, kHoverTimerId);
        t.HoverTimer = 0;
        // Cleared before the paint, which would otherwise still show the old part as hot.
        t.HoverBar = t.LastHoverPart = t.HoverPart = -1;
        PaintScrolls(CtrlHandle);
    }
}

LRESULT TacScrollWnd::HandleNcLButtonDown(ui::Message& message)
{
    ScrollTracking& t = Tracking();
    t.HoverWnd = CtrlHandle;
    const bool horz = message.WParam == HTHSCROLL;
    // Kept for the whole press, as the later timer, move and release messages do not say which bar
    // they concern.
    t.ScrollMsg = horz ? WM_HSCROLL : WM_VSCROLL;
    t.PressBar = horz ? 0 : 1;
    TacScrollBar* bar = Bar(t.PressBar);
    if (!bar)
        return CallPrevWndProc(message);
    RECT r{};
    GetBarRect(bar->nBarType, CtrlHandle, r);
    const POINT p = PointOfLParam(message.LParam);
    t.PressPart = HitTestScrollBar(*bar, CtrlHandle, r, p.x, p.y);
    t.LastMovePart = t.PressPart;
    switch (t.PressPart) {
    case spFirstArrow:
    case spSecondArrow:
        // Bit 1 disables the first arrow and bit 2 the second. The click is swallowed, and with
        // PressPart back at -1 the matching release passes through HandleLButtonUp as an ordinary
        // one.
        if (bar->fScrollFlags & (t.PressPart == spFirstArrow ? 1 : 2)) {
            t.PressPart = t.PressBar = -1;
            return 0;
        }
        // An enabled arrow still needs an active bar, so it shares the check of the track parts.
        [[fallthrough]];
    case spTrackBefore:
    case spTrackAfter:
        if (!IsScrollBarActive(*bar)) {
            t.PressPart = t.PressBar = -1;
            return 0;
        }
        StartRepeating(*bar, r, p);
        break;
    case spThumb:
        if (!IsScrollBarActive(*bar)) {
            t.PressPart = t.PressBar = -1;
            return 0;
        }
        StartDragging(*bar, r, p);
        break;
    default:
        t.PressBar = -1;
        return CallPrevWndProc(message);
    }
    // With the capture, moves and the release reach this window even when the mouse has left the
    // bar.
    SetCapture(CtrlHandle);
    return 0;
}

void TacScrollWnd::StartRepeating(TacScrollBar& bar, const RECT& barRect, POINT p)
{
    ScrollTracking& t = Tracking();
    const RECT area = PartArea(bar, barRect);
    t.PressShownPart = HitTestScrollBar(bar, CtrlHandle, area, p.x, p.y);
    RepaintBar(bar, t.PressShownPart);
    // The first step goes out at once, and repeats follow after 300 ms at intervals of 55 ms. The
    // part number is sent as the scroll code itself, so the numbers of the arrow and track parts
    // have to equal the SB_ codes.
    SendScrollMessage(CtrlHandle, t.ScrollMsg, t.PressPart, 0);
    t.PressShownPart = t.PressPart;
    t.RepeatTimer = SetTimer(CtrlHandle, kRepeatDelayId, 300, nullptr);
}

void TacScrollWnd::StartDragging(TacScrollBar& bar, const RECT& barRect, POINT p)
{
    ScrollTracking& t = Tracking();
    const RECT area = PartArea(bar, barRect);
    GetThumbPos(bar, area, t.DragThumbLength, t.DragThumbPos);
    t.DragBarRect = area;
    // From here on PaintScrollBar draws nothing for this window until the release clears the flag.
    fThumbTracking = true;
    bar.ScrollInfo.nTrackPos = bar.ScrollInfo.nPos;
    // The distance from the thumb's start to the mouse, kept so that the thumb does not jump: a
    // grab at 130 on a thumb starting at 120 gives 10.
    t.DragOffset = (bar.nBarType == SB_HORZ ? p.x : p.y) - t.DragThumbPos;
    // Starting from the current position, a click without movement sends no track message, and the
    // release reports the position unchanged.
    t.LastTrackPos = bar.ScrollInfo.nPos;
}

void TacScrollWnd::DragThumb(TacScrollBar& bar, POINT p)
{
    ScrollTracking& t = Tracking();
    const bool vertical = bar.nBarType != SB_HORZ;
    const int arrow = GetScrollMetric(bar, 0, false);
    // The track is the bar without its two arrows. A bar from 100 to 300 with arrows of 17 has its
    // track at 117 with a length of 166.
    const int trackStart = (vertical ? t.DragBarRect.top : t.DragBarRect.left) + arrow;
    const int trackLength = (vertical ? t.DragBarRect.bottom - t.DragBarRect.top : t.DragBarRect.right - t.DragBarRect.left) - 2 * arrow;
    const int start = DragThumbStart(vertical ? p.y : p.x, t.DragOffset, trackStart, trackLength, t.DragThumbLength);

    // The bar with the thumb at its dragged place, pressed.
    RECT w{};
    GetWindowRect(CtrlHandle, &w);
    RECT r = t.DragBarRect;
    OffsetRect(&r, -w.left, -w.top);
    // The thumb start is in screen coordinates and becomes relative to the bar for the painter.
    PaintDraggedBar(bar, r, start - (vertical ? t.DragBarRect.top : t.DragBarRect.left), t.DragThumbLength);
    const int pos = DragPosition(bar.Range(), vertical, start, trackStart, trackLength, t.DragThumbLength);
    // Several pixels of movement can give the same position, so the window hears of real changes
    // while the thumb is redrawn on every move.
    if (pos != t.LastTrackPos) {
        bar.ScrollInfo.nTrackPos = pos;
        DontRepaint = true;
        SendScrollMessage(CtrlHandle, t.ScrollMsg, SB_THUMBTRACK, pos);
        DontRepaint = false;
    }
    t.LastTrackPos = pos;
}

LRESULT TacScrollWnd::HandleTimer(ui::Message& message)
{
    ScrollTracking& t = Tracking();
    switch (message.WParam) {
    case kRepeatDelayId:
        // The delay fires once and is replaced by the faster repeat timer.
        KillTimer(CtrlHandle, t.RepeatTimer);
        t.RepeatTimer = SetTimer(CtrlHandle, kRepeatTimerId, 55, nullptr);
        return 0;
    case kRepeatTimerId: {
        // The made-up move tests the part under the mouse again before repeating. Repeating pauses
        // while the mouse is off the pressed part, and paging stops once the thumb has reached the
        // mouse.
        ui::Message move{WM_MOUSEMOVE, 0, 0, 0};
        HandleMouseMove(move);
        if (t.PressShownPart != -1) {
            DontRepaint = true;
            SendScrollMessage(CtrlHandle, t.ScrollMsg, t.PressShownPart, 0);
            DontRepaint = false;
        }
        return 0;
    }
    case kHoverTimerId:
        HoverCheck();
        return 0;
    }
    return CallPrevWndProc(message);
}

LRESULT TacScrollWnd::HandleMouseMove(ui::Message& message)
{
    ScrollTracking& t = Tracking();
    TacScrollBar* bar = Bar(t.PressBar);
    // A drag goes on wherever the mouse is, without a hit test.
    if (fThumbTracking && bar) {
        DragThumb(*bar, MessagePoint());
        return 0;
    }
    if (t.PressPart == -1 || !bar)
        return CallPrevWndProc(message);
    const POINT p = MessagePoint();
    RECT r{};
    GetBarRect(bar->nBarType, CtrlHandle, r);
    const int part = HitTestScrollBar(*bar, CtrlHandle, r, p.x, p.y);
    // Off the pressed part this becomes -1: the part is drawn released and the repeat timer sends
    // nothing, yet the press goes on and resumes when the mouse returns.
    t.PressShownPart = part == t.PressPart ? t.PressPart : -1;
    if (part != t.LastMovePart)
        RepaintBar(*bar, t.PressShownPart);
    t.LastMovePart = part;
    return 0;
}

LRESULT TacScrollWnd::HandleLButtonUp(ui::Message& message)
{
    ScrollTracking& t = Tracking();
    if (t.PressPart == -1)
        return CallPrevWndProc(message);
    if (!KeepsListCapture())
        ReleaseCapture();
    const int part = t.PressPart;
    // The range test relies on the arrow and track parts being numbered in sequence. The thumb
    // starts no repeat timer.
    if (part >= spFirstArrow && part <= spTrackAfter)
        KillTimer(CtrlHandle, t.RepeatTimer);
    DontRepaint = true;
    if (fThumbTracking) {
        // The final position is sent while the drag flag still holds back painting. The
        // end-of-scroll message follows with the flag cleared.
        SendScrollMessage(CtrlHandle, t.ScrollMsg, SB_THUMBPOSITION, t.LastTrackPos);
        fThumbTracking = false;
    }
    SendScrollMessage(CtrlHandle, t.ScrollMsg, SB_ENDSCROLL, part == spThumb ? t.LastTrackPos : 0);
    DontRepaint = false;
    // The bar is repainted before the state is reset, because PressBar is still needed to find it.
    if (TacScrollBar* bar = Bar(t.PressBar)) {
        t.PressShownPart = -1;
        RepaintBar(*bar, -1);
    }
    t.PressPart = t.PressShownPart = t.PressBar = t.LastMovePart = -1;
    t.RepeatTimer = 0;
    t.ScrollMsg = 0;
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    // For these windows the release ends here and does not reach the previous window procedure.
    if ((owner && owner->ClassName() == core::String(u"TImageEnView")) || SwallowsListRelease())
        return 0;
    return CallPrevWndProc(message);
}

} // namespace skin
