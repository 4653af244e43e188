// The scrolled wrapper: attachment, bar metrics, the non-client size and hit test, the message table
// and the synchronisation with skinned controls.
#include "skin/windows/wrappers/scrollwnd.h"

#include "skin/engine/painting/consts.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/sbutils.h"
#include "ui/control.h"
#include "ui/wincontrol.h"

#include <algorithm>

namespace skin {

namespace {

// Replaces a window's scroll bars with skinned ones while the window keeps its own scroll data.
// Attaching creates two bar objects that point back to the wrapper. WM_NCCALCSIZE then measures
// the frame edges, cuts the bar strips out of the client area and records which bars are visible,
// and the bar rectangles and hit test rely on those values. Messages enter through acWndProc,
// which handles destruction first, then unskinned windows, skin commands and ordinary messages.
// Hover and timer state is one record shared by all wrappers, and the release and synchronisation
// functions tie a wrapper's life to the skinned state.
BarBox BoxOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
RECT RectOf(const BarBox& b) { return {b.left, b.top, b.right, b.bottom}; }

} // namespace

// One record serves every wrapper, so code that clears it must first check that HoverWnd is its
// own window, as FreeBars does.
ScrollTracking& Tracking()
{
    static ScrollTracking state;
    return state;
}

// ---- TacScrollBar ----

ScrollRange TacScrollBar::Range() const
{
    return {ScrollInfo.nMin, ScrollInfo.nMax, ScrollInfo.nPage, ScrollInfo.nPos};
}

// A failed query, as for a window without this bar, leaves a zeroed range instead of the numbers
// of an earlier read. Size and mask are set again so that the structure stays valid for the next
// call.
void TacScrollBar::Read(HWND handle)
{
    ScrollInfo.cbSize = sizeof(SCROLLINFO);
    ScrollInfo.fMask = SIF_ALL;
    if (!GetScrollInfo(handle, nBarType, &ScrollInfo)) {
        ScrollInfo = {};
        ScrollInfo.cbSize = sizeof(SCROLLINFO);
        ScrollInfo.fMask = SIF_ALL;
    }
}

static_assert(sizeof(SCROLLINFO) == 28);

// Metric 1 is the thickness across the bar, other values give the arrow length along it. A bar
// that is neither horizontal nor vertical measures 0.
int GetScrollMetric(const TacScrollBar& bar, int metric, bool useSkin)
{
    if (bar.nBarType > SB_VERT)
        return 0;
    const bool horz = bar.nBarType == SB_HORZ;
    if (metric == 1)
        return ScrollMetricOf(bar.nArrowWidth, GetSystemMetrics(horz ? SM_CYHSCROLL : SM_CXVSCROLL));
    // A length of zero or more is final, so the skin's images below count only for a negative
    // setting.
    if (bar.nArrowLength >= 0)
        return bar.nArrowLength;
    int unit = DefaultArrowLength();
    SkinManager* m = bar.sw ? bar.sw->SkinManager : nullptr;
    if (useSkin && m) {
        const TConstantSkinData& c = m->GetConstData();
        // The left arrow's section and mask decide for both directions whether the skin is asked;
        // a vertical bar then measures the top arrow's image. The image can only enlarge the unit:
        // with a default of 17, an image of 20 gives 20 and one of 12 leaves 17.
        if (c.IndexScrollLeft >= 0 && m->IsValidSkinIndex(c.IndexScrollLeft) &&
            m->Section(c.IndexScrollLeft).ReservedBoolean && c.MaskScrollLeft >= 0) {
            const int image = horz ? (m->IsValidImgIndex(c.MaskScrollLeft) ? MaskImageWidth(m->Mask(c.MaskScrollLeft)) : 0)
                                   : (m->IsValidImgIndex(c.MaskScrollTop) ? MaskStateHeight(m->Mask(c.MaskScrollTop)) : 0);
            unit = std::max(unit, image);
        }
    }
    return ScrollMetricOf(bar.nArrowLength, unit);
}

// Reduces the bar to one axis, its start and its length, so one geometry function serves both
// directions. Arrow length and minimum thumb size are the ones HitTestScrollBar passes, which
// keeps the thumb's place and its hit area in agreement; change them together.
void GetThumbPos(const TacScrollBar& bar, const RECT& r, int& length, int& pos)
{
    const bool horz = bar.nBarType == SB_HORZ;
    const ThumbGeometry g = ThumbOf(bar.Range(), horz ? r.left : r.top, horz ? r.right - r.left : r.bottom - r.top,
                                    GetScrollMetric(bar, 0, false), bar.nMinThumbSize);
    length = g.length;
    pos = g.pos;
}

bool IsScrollBarActive(const TacScrollBar& bar)
{
    HWND wnd = bar.sw ? bar.sw->CtrlHandle : nullptr;
    if (!wnd)
        return false;
    // The function is looked up at run time and may be absent; the window style alone then decides
    // at the end.
    if (auto info = WindowSkinningApi().GetScrollBarInfo) {
        SCROLLBARINFO sbi{};
        sbi.cbSize = sizeof(sbi);
        const LONG id = bar.nBarType == SB_HORZ ? OBJID_HSCROLL : bar.nBarType == SB_VERT ? OBJID_VSCROLL : OBJID_CLIENT;
        if (!info(wnd, id, &sbi))
            return false;
        const SCROLLINFO& si = bar.ScrollInfo;
        // There is something to scroll only if the page is smaller than the range. For 0 to 99, a
        // page of 100 fails because 99 is below 100, while a page of 99 passes with one step left.
        const bool usable = unsigned(si.nMax) >= si.nPage && si.nMax > si.nMin && si.nMax != 0;
        // Both low flag bits together switch the bar off, and one of them alone does not. The
        // range test counts only when bit 4 is set, and the platform's unavailable state overrules
        // the rest.
        return (bar.fScrollFlags & 3) != 3 && (!(bar.fScrollFlags & 4) || usable) &&
               !(sbi.rgstate[0] & STATE_SYSTEM_UNAVAILABLE);
    }
    const LONG style = GetWindowLongW(wnd, GWL_STYLE);
    return (style & (bar.nBarType == SB_VERT ? WS_VSCROLL : WS_HSCROLL)) != 0;
}

int HitTestScrollBar(const TacScrollBar& bar, HWND, const RECT& r, int x, int y)
{
    const bool horz = bar.nBarType == SB_HORZ;
    // A vertical bar passes y before x and swaps the sides of the rectangle, so HitTestBarPart
    // needs to know only a position along the bar and one across it.
    return horz ? HitTestBarPart(bar.Range(), x, y, r.left, r.right - r.left, r.top, r.bottom,
                                 GetScrollMetric(bar, 0, false), bar.nMinThumbSize)
                : HitTestBarPart(bar.Range(), y, x, r.top, r.bottom - r.top, r.left, r.right,
                                 GetScrollMetric(bar, 0, false), bar.nMinThumbSize);
}

// Gives null for a window with another kind of wrapper or none, and for SB_BOTH. The wrapper keeps
// ownership, so the pointer is dead after FreeBars.
TacScrollBar* GetScrollBarOf(HWND handle, int nBar)
{
    auto* w = dynamic_cast<TacScrollWnd*>(GetWrapper(handle));
    if (!w)
        return nullptr;
    return nBar == SB_HORZ ? w->sBarHorz.get() : nBar == SB_VERT ? w->sBarVert.get() : nullptr;
}

bool SetMinThumbSize(HWND handle, int nBar, uint16_t size)
{
    auto* w = dynamic_cast<TacScrollWnd*>(GetWrapper(handle));
    if (!w)
        return false;
    if ((nBar == SB_HORZ || nBar == SB_BOTH) && w->sBarHorz)
        w->sBarHorz->nMinThumbSize = size;
    if ((nBar == SB_VERT || nBar == SB_BOTH) && w->sBarVert)
        w->sBarVert->nMinThumbSize = size;
    // True means that a wrapper was found, even if nBar matched no bar and nothing was changed.
    return true;
}

// ---- TacScrollWnd ----

TacScrollWnd::TacScrollWnd(HWND handle, TsCommonData* skinData, skin::SkinManager* manager)
    : TacMainWnd(handle, skinData, manager)
{
}

TacScrollWnd::~TacScrollWnd()
{
    // The window is unhooked while this class is still whole: once the base destructor runs, a
    // message would no longer reach this acWndProc. The bars go afterwards, so no message finds
    // them half gone.
    Unhook();
    FreeBars();
}

// May run more than once, from WM_DESTROY, a release and the destructor; later calls find the bars
// already null.
void TacScrollWnd::FreeBars()
{
    ScrollTracking& t = Tracking();
    // Only the wrapper under the cursor stops the timers and clears the record. Another window's
    // hover or repeat must survive the release of this one.
    if (t.HoverWnd == CtrlHandle && CtrlHandle) {
        if (t.HoverTimer)
            KillTimer(CtrlHandle, kHoverTimerId);
        if (t.RepeatTimer)
            KillTimer(CtrlHandle, t.RepeatTimer);
        t = {};
    }
    if (sBarHorz)
        sBarHorz->sw = nullptr;
    if (sBarVert)
        sBarVert->sw = nullptr;
    sBarHorz.reset();
    sBarVert.reset();
}

void TacScrollWnd::Construct(core::StringView section, bool repaint)
{
    LeaveThemes(section);
    // A section chosen earlier wins over the one passed in.
    if (SkinData->SkinSection().empty())
        SkinData->SetSkinSection(section);
    DlgMode = DialogModeFlag();
    // Saved before the window is hooked, since RestoreStdParams puts these values back when the
    // wrapper lets go.
    SaveStdParams();
    ParamsChanged = false;
    Caption = WindowTextOf(CtrlHandle);
    AttachScrollWnd(this, CtrlHandle, repaint);
    if (ui::Control* owner = SkinData->OwnerControl())
        owner->SetControlStyle(owner->ControlStyle() | ui::csOpaque);
}

void AttachScrollWnd(TacScrollWnd* w, HWND handle, bool repaint)
{
    if (!w || !handle || !IsWindow(handle))
        return;
    w->DontRepaint = false;
    w->CtrlHandle = handle;
    // The bars are built and filled before AttachWrapper, because messages can arrive from that
    // moment on and their handlers use both bars.
    w->sBarHorz = std::make_unique<TacScrollBar>();
    w->sBarVert = std::make_unique<TacScrollBar>();
    w->sBarHorz->sw = w->sBarVert->sw = w;
    w->sBarHorz->nBarType = SB_HORZ;
    w->sBarVert->nBarType = SB_VERT;
    w->sBarHorz->Read(handle);
    w->sBarVert->Read(handle);
    w->fLeftScrollbar = (GetWindowLongW(handle, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR) != 0;
    const LONG style = GetWindowLongW(handle, GWL_STYLE);
    // Bit 8 records that the window style asks for the bar. Whether it is really shown is
    // fScrollVisible, which WM_NCCALCSIZE settles.
    w->sBarHorz->fScrollFlags = (style & WS_HSCROLL) ? 8 : 0;
    w->sBarVert->fScrollFlags = (style & WS_VSCROLL) ? 8 : 0;
    w->bPreventStyleChange = false;
    AttachWrapper(w, handle);
    // Finds the wrapper through the window handle, so it has to come after AttachWrapper.
    SetMinThumbSize(handle, SB_BOTH, 10);
    if (repaint)
        RefreshWndFrame(handle, true);
}

int TacScrollWnd::VisibleThickness(const TacScrollBar* bar) const
{
    // A missing or hidden bar counts as 0 thick, which lets the box functions below work without
    // special cases.
    return bar && bar->fScrollVisible ? GetScrollMetric(*bar, 1, false) : 0;
}

void TacScrollWnd::HorzBarRect(HWND handle, RECT& r) const
{
    // The window rectangle is in screen coordinates and so is the result, which HandleNcHitTest
    // compares directly with the screen point. The edges are those of the last WM_NCCALCSIZE.
    RECT w{};
    GetWindowRect(handle, &w);
    r = RectOf(HorzBarBox(BoxOf(w), {cxLeftEdge, cyTopEdge, cxRightEdge, cyBottomEdge},
                          VisibleThickness(sBarHorz.get()), VisibleThickness(sBarVert.get()), fLeftScrollbar));
}

void TacScrollWnd::VertBarRect(HWND handle, RECT& r) const
{
    RECT w{};
    GetWindowRect(handle, &w);
    r = RectOf(VertBarBox(BoxOf(w), {cxLeftEdge, cyTopEdge, cxRightEdge, cyBottomEdge},
                          VisibleThickness(sBarHorz.get()), VisibleThickness(sBarVert.get()), fLeftScrollbar));
}

bool TacScrollWnd::GetBarRect(int nBar, HWND handle, RECT& r) const
{
    if (nBar == SB_HORZ)
        HorzBarRect(handle, r);
    else if (nBar == SB_VERT)
        VertBarRect(handle, r);
    else
        return false;
    return true;
}

// Leaves the part of the bar between its extra buttons. A horizontal bar from 0 to 200 with 20
// before and 30 after gives 20 to 170.
RECT TacScrollWnd::PartArea(const TacScrollBar& bar, const RECT& r) const
{
    RECT a = r;
    const bool horz = bar.nBarType == SB_HORZ;
    if (bar.fButVisibleBefore)
        (horz ? a.left : a.top) += bar.nButSizeBefore;
    if (bar.fButVisibleAfter)
        (horz ? a.right : a.bottom) -= bar.nButSizeAfter;
    return a;
}

// The grip belongs only where the window fills the bottom corner of a top-level parent. A window
// without a parent has it, and one nested deeper does not.
bool TacScrollWnd::GripVisible(HWND handle, const RECT& r) const
{
    HWND parent = GetParent(handle);
    if (!parent)
        return true;
    if (GetParent(parent))
        return false;
    RECT client{};
    GetClientRect(parent, &client);
    // With no target window the two corners become screen coordinates, the same as those of r.
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&client), 2);
    if (fLeftScrollbar)
        return r.left - cxLeftEdge == client.left && r.bottom + cyBottomEdge == client.bottom;
    // Adding the frame edge gives the window's outer side: a corner ending at 398 with an edge of
    // 2 touches a client area ending at 400.
    return r.right + cxRightEdge == client.right && r.bottom + cyBottomEdge == client.bottom;
}

LRESULT TacScrollWnd::HandleNcCalcSize(ui::Message& message)
{
    // Both forms of the message begin with this rectangle, so one cast serves whether LParam
    // points to a RECT or to NCCALCSIZE_PARAMS.
    auto* proposed = reinterpret_cast<RECT*>(message.LParam);
    if (!proposed)
        return CallPrevWndProc(message);
    // The previous procedure overwrites the rectangle in place, and the edges need the size from
    // before the call.
    const RECT old = *proposed;
    const LONG style = GetWindowLongW(CtrlHandle, GWL_STYLE);
    LRESULT result;
    if (style & (WS_HSCROLL | WS_VSCROLL)) {
        // The platform computes the client area as if the window had no bars.
        bPreventStyleChange = true;
        // SetWindowLongW sends WM_STYLECHANGED before it returns. The flag set above makes
        // acWndProc swallow it, so the window never hears that its bars went and came back.
        SetWindowLongW(CtrlHandle, GWL_STYLE, style & ~(WS_HSCROLL | WS_VSCROLL));
        result = CallPrevWndProc(message);
        SetWindowLongW(CtrlHandle, GWL_STYLE, style);
        bPreventStyleChange = false;
    } else {
        result = CallPrevWndProc(message);
    }
    RECT& client = *proposed;
    // Edges are what the frame alone took: 0 to 300 shrunk to 2 to 298 gives 2 on each side. They
    // must be taken before the bars are cut out, or a bar would count as part of the edge.
    cxLeftEdge = client.left - old.left;
    cxRightEdge = old.right - client.right;
    cyTopEdge = client.top - old.top;
    cyBottomEdge = old.bottom - client.bottom;
    if (!sBarHorz || !sBarVert)
        return result;
    // Read from the style as it was before the bits were hidden, because it may have changed since
    // attachment.
    sBarHorz->fScrollFlags = (style & WS_HSCROLL) ? 8 : 0;
    sBarVert->fScrollFlags = (style & WS_VSCROLL) ? 8 : 0;
    const ClientSplit split =
        SplitClientForBars(BoxOf(client), sBarHorz->fScrollFlags & 8, sBarVert->fScrollFlags & 8,
                           GetScrollMetric(*sBarHorz, 1, false), GetScrollMetric(*sBarVert, 1, false), fLeftScrollbar);
    client = RectOf(split.client);
    sBarHorz->fScrollVisible = split.horzVisible;
    sBarVert->fScrollVisible = split.vertVisible;
    return result;
}

LRESULT TacScrollWnd::HandleNcHitTest(LPARAM screenPoint)
{
    const POINT p = PointOfLParam(screenPoint);
    RECT h{}, v{};
    HorzBarRect(CtrlHandle, h);
    VertBarRect(CtrlHandle, v);
    // An inactive bar answers HTNOWHERE, so a press on it never matches the HTHSCROLL or HTVSCROLL
    // tests in acWndProc.
    if (sBarHorz && sBarHorz->fScrollVisible && PtInRect(&h, p))
        return IsScrollBarActive(*sBarHorz) ? HTHSCROLL : HTNOWHERE;
    if (sBarVert && sBarVert->fScrollVisible && PtInRect(&v, p))
        return IsScrollBarActive(*sBarVert) ? HTVSCROLL : HTNOWHERE;
    if (sBarHorz && sBarHorz->fScrollVisible && sBarVert && sBarVert->fScrollVisible) {
        // The corner is the square left free by both bars. With the horizontal bar from 2 to 281
        // and the vertical from 281 to 298, it runs from 281 to 298.
        const RECT corner = fLeftScrollbar ? RECT{v.left, h.top, v.right, h.bottom} : RECT{h.right, h.top, v.right, h.bottom};
        if (PtInRect(&corner, p) && GripVisible(CtrlHandle, corner))
            return HTBOTTOMRIGHT;
    }
    // Off the bars the window answers itself, asked with a message of its own: callers test points
    // for other messages too (a list's button release), which must not reach the window here.
    ui::Message probe{WM_NCHITTEST, 0, screenPoint, 0};
    return CallPrevWndProc(probe);
}

void TacScrollWnd::UpdateScrollInfo(bool repaint)
{
    if ((SkinData && SkinData->FUpdating) || !sBarHorz || !sBarVert)
        return;
    sBarHorz->Read(CtrlHandle);
    sBarVert->Read(CtrlHandle);
    // During a form animation the numbers are still refreshed and only the painting is left out.
    if (repaint && !Engine().FormAnimationActive)
        PaintScrolls(CtrlHandle);
}

void TacScrollWnd::UpdateScrolledBar(int barType)
{
    if ((SkinData && SkinData->FUpdating) || !sBarHorz || !sBarVert)
        return;
    // A thumb drag scrolls many times a second; the other bar and the corner are left alone unless
    // the scroll changed them too.
    const TacScrollBar& other = barType == SB_VERT ? *sBarHorz : *sBarVert;
    // A copy is needed: Read writes into the same structure that the reference below looks at.
    const SCROLLINFO before = other.ScrollInfo;
    sBarHorz->Read(CtrlHandle);
    sBarVert->Read(CtrlHandle);
    if (Engine().FormAnimationActive)
        return;
    const SCROLLINFO& after = other.ScrollInfo;
    const bool otherKept = before.nMin == after.nMin && before.nMax == after.nMax && before.nPage == after.nPage &&
                           before.nPos == after.nPos;
    PaintScrolls(CtrlHandle, -1, nullptr, otherKept ? barType : -1);
}

void UpdateScrollInfo(TacScrollWnd* wrapper, bool repaint)
{
    if (wrapper)
        wrapper->UpdateScrollInfo(repaint);
}

void TacScrollWnd::acWndProc(ui::Message& message)
{
    const UINT msg = message.Msg;
    if (msg == WM_DESTROY || msg == WM_NCDESTROY) {
        if (OldProc || OldWndProc) {
            // The window goes: it is given back (whoever owns the skin state) and the bars freed.
            LPARAM lparam = message.LParam;
            // Both old procedures are copied before the window is given back, so the message can
            // still be forwarded whatever that call leaves in the members.
            const WNDPROC oldProc = OldProc;
            ui::WndMethod oldMethod = OldWndProc;
            if (!Destroyed) {
                GiveBackWindowProc();
                // The property is removed only while it names this wrapper; another one may have
                // taken the window over.
                if (GetWrapper(CtrlHandle) == this)
                    RemovePropW(CtrlHandle, L"ACSBSC");
                RestoreStdParams();
                FreeBars();
                Destroyed = true;
            }
            if (oldMethod) {
                ui::Message m{msg, message.WParam, lparam, 0};
                oldMethod(m);
                message.Result = m.Result;
            } else if (oldProc) {
                message.Result = CallWindowProcW(oldProc, CtrlHandle, msg, message.WParam, lparam);
            }
        }
        return;
    }
    if (msg == WM_UPDATEUISTATE || Destroyed)
        return;
    if (!SkinData || !SkinData->Skinned()) {
        // A newly loaded skin may contain the section of a window that had none, so the indexes
        // are looked up again. Skins of other managers are ignored.
        if (IsSubCode(message, scSkinLoaded) && SkinData && message.LParam == LPARAM(SkinData->GetSkinManager()))
            SkinData->UpdateIndexes();
        message.Result = CallPrevWndProc(message);
        return;
    }
    if (IsSkinCommand(message)) {
        const bool own = message.LParam == LPARAM(SkinData->GetSkinManager());
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
        case scSkinRemoved:
        case scSkinRefresh:
            ApplySkinChange(message, own);
            break;
        case scUpdateDone:
            if (SkinData->FUpdating) {
                // A frame aligning its controls ends its update itself once they are placed (its
                // adapter waits for that too): a redraw now would paint them half-placed.
                if (SkinData->COC == ckFrameAdapter && SkinData->OwnerControl() &&
                    (SkinData->OwnerControl()->ControlState() & ui::csAligning))
                    return;
                // Cleared first so that GetUpdating decides afresh; if it still reports an update,
                // the redraw waits.
                SkinData->FUpdating = false;
                SkinData->FUpdating = SkinData->GetUpdating();
                if (!SkinData->FUpdating)
                    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
            }
            break;
        case scIsSkinAware:
            message.Result = 1;
            return;
        case scSetUpdating:
            SkinData->SetUpdating(LOWORD(message.WParam) == 1);
            break;
        case scGetBgColor:
            // The window answers first, and the skin fills in only when the result is 0. The
            // background query below follows the same order, with a BgType of 0 meaning no answer
            // yet.
            message.Result = CallPrevWndProc(message);
            if (message.Result == 0)
                message.Result = LRESULT(SkinData->GetBgColor(0, nullptr));
            return;
        case scGetBackground:
            message.Result = CallPrevWndProc(message);
            if (auto* q = reinterpret_cast<TacBGQuery*>(message.LParam); q && q->BgType == 0)
                SkinData->GetBgInfo(*q, 0, nullptr);
            return;
        case scGetApplication:
            message.Result = ApplicationAnswer();
            return;
        }
        // Commands that broke out of the switch go on to the window as well; those answered in
        // full have returned already.
        message.Result = CallPrevWndProc(message);
        return;
    }
    switch (msg) {
    case WM_STYLECHANGED:
        if (bPreventStyleChange) {
            message.Result = 0;
            return;
        }
        if (message.WParam == WPARAM(GWL_EXSTYLE) && message.LParam)
            fLeftScrollbar = (reinterpret_cast<STYLESTRUCT*>(message.LParam)->styleNew & WS_EX_LEFTSCROLLBAR) != 0;
        break;
    case WM_NCCALCSIZE:
        message.Result = HandleNcCalcSize(message);
        return;
    case WM_NCHITTEST:
        message.Result = HandleNcHitTest(message.LParam);
        return;
    case WM_NCPAINT:
        // The platform paints the rest of the frame first: painting the bars before it lets its own
        // scroll-bar drawing cover them.
        message.Result = CallPrevWndProc(message);
        // Checked again because the previous procedure may have led to the wrapper's release.
        if (!Destroyed && IsWindowVisible(CtrlHandle)) {
            SkinData->FUpdating = SkinData->GetUpdating();
            if (!SkinData->FUpdating && !DontRepaint)
                PaintScrolls(CtrlHandle);
        }
        return;
    case WM_NCMOUSEMOVE:
        message.Result = HandleNcMouseMove(message);
        return;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        if (message.WParam == HTHSCROLL || message.WParam == HTVSCROLL) {
            message.Result = HandleNcLButtonDown(message);
            return;
        }
        break;
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
        // Swallowed so that the platform does not open its own scroll menu over a skinned bar.
        if (message.WParam == HTHSCROLL || message.WParam == HTVSCROLL) {
            message.Result = 0;
            return;
        }
        break;
    case WM_SYSCOMMAND:
        if (LOWORD(message.WParam) == 0xF077)
            return;
        break;
    case WM_TIMER:
        message.Result = HandleTimer(message);
        // A timer of the window itself may have scrolled it, so the bars are read again, except
        // during a thumb drag.
        if (!DontRepaint && !fThumbTracking && !Destroyed)
            UpdateScrollInfo(true);
        return;
    case WM_MOUSEMOVE:
        message.Result = HandleMouseMove(message);
        return;
    case WM_LBUTTONUP:
        message.Result = HandleLButtonUp(message);
        return;
    case ui::CM_UIACTIVATE:
        message.Result = CallPrevWndProc(message);
        if (WndSize.cx != 0)
            SetWindowPos(CtrlHandle, nullptr, 0, 0, WndSize.cx, WndSize.cy, 0x726);
        return;
    }
    message.Result = CallPrevWndProc(message);
    // The bars are read after the previous procedure, which does the scrolling. DontRepaint holds
    // back the wheel case only; a focus change updates regardless.
    if (((msg == WM_MOUSEWHEEL || msg == ui::CM_MOUSEWHEEL) && !DontRepaint) || msg == ui::CM_FOCUSCHANGED)
        UpdateScrollInfo(true);
}

// ---- Release and synchronisation ----

void ReleaseScrollWnd(HWND handle, bool freeIt, bool frameChanged, std::unique_ptr<TacScrollWnd>& wrapper)
{
    if (!wrapper)
        return;
    TacScrollWnd* w = wrapper.get();
    // The same steps as on WM_DESTROY, for a window that lives on. Destroyed keeps the two paths
    // from both running, and the frame is refreshed only after the old parameters are back.
    if (!w->Destroyed && w->SkinData && w->SkinData->OwnerControl()) {
        w->GiveBackWindowProc();
        if (handle && GetWrapper(handle) == w)
            RemovePropW(handle, L"ACSBSC");
        w->RestoreStdParams();
        w->FreeBars();
        if (handle && IsWindowVisible(handle))
            RefreshWndFrame(handle, frameChanged);
        w->Destroyed = true;
    }
    if (freeIt) {
        // A wrapper still hooked here belongs to no control (a combo box's drop-down list): it gives
        // the window its procedure back as it goes. Forgetting the procedure instead would leave
        // the list without its own handling, its WM_DESTROY included, and leak the list's data.
        if (w->Destroyed) {
            // The window already has its procedure back, so nothing is left for the destructor's
            // Unhook to restore.
            w->OldProc = nullptr;
            w->OldWndProc = nullptr;
        }
        wrapper.reset();
    }
}

void SyncScrollWnd(TsCommonData* skinData, std::unique_ptr<TacScrollWnd>& listSW)
{
    ui::Control* owner = skinData ? skinData->OwnerControl() : nullptr;
    if (!owner || IsLoading(owner) || IsDestroying(owner) || IsDesigning(owner))
        return;
    auto* windowed = dynamic_cast<ui::WinControl*>(owner);
    // HandleIfAllocated does not create a window just to skin it; without a handle no wrapper is
    // made.
    SyncScrollWndOf(windowed ? windowed->HandleIfAllocated() : nullptr, skinData, listSW);
}

void SyncScrollWndOf(HWND handle, TsCommonData* skinData, std::unique_ptr<TacScrollWnd>& listSW)
{
    const WindowSkinningFunctions& api = WindowSkinningApi();
    if (skinData->Skinned()) {
        // Flat scroll bars and the wrapper would both handle the same bars, so one is removed
        // before the other starts, here and in the branch below.
        if (api.UninitializeFlatSB && handle)
            api.UninitializeFlatSB(handle);
        // A wrapper whose window was destroyed is dropped so that the current handle gets a new
        // one. A live wrapper is kept, which makes repeated calls harmless.
        if (listSW && listSW->Destroyed)
            listSW.reset();
        if (!listSW && handle)
            listSW = TacMainWnd::Create<TacScrollWnd>(handle, skinData, skinData->GetSkinManager(),
                                                      skinData->SkinSection(), true);
    } else {
        listSW.reset();
        if (api.InitializeFlatSB && handle)
            api.InitializeFlatSB(handle);
    }
}

} // namespace skin
