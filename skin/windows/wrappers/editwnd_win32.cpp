// Base and edit wrappers.
#include "skin/windows/wrappers/editwnd.h"

#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/sbutils.h"
#include "ui/bitmap.h"
#include "ui/color.h"
#include "ui/control.h"
#include "ui/listbox.h"
#include "ui/propinfo.h"
#include "ui/wincontrol.h"

namespace skin {

namespace {

// The kind code of the skin state the control adapter gives each control it wraps.
constexpr int kAdapterItemKind = 227;

} // namespace

// Works in three steps: messages answered at once, the inherited procedure, then a look at what
// that call changed. Bars and frame come last because they must show the size and scroll position
// the control has after handling the message.
void TacBaseWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacScrollWnd::acWndProc(message);
        return;
    }
    // A refresh from this wrapper's own manager ends here with a repaint of the frame. One meant
    // for another manager carries a different LParam and goes on like an ordinary message.
    if (IsSubCode(message, scSkinRefresh) && message.LParam == LPARAM(SkinData->GetSkinManager())) {
        TacScrollWnd::acWndProc(message);
        if (IsWindowVisible(CtrlHandle))
            SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        return;
    }
    if (IsSubCode(message, scPrepareCache))
        PrepareWndCache(SkinData, CtrlHandle, false);
    switch (message.Msg) {
    case WM_SIZE:
        // Set before the inherited call, so that a frame painted while the control is still
        // handling the new size already builds its cache again instead of copying one of the old
        // size.
        SkinData->BGChanged = true;
        break;
    case WM_SETCURSOR:
        // Goes straight to the control's previous procedure, past the scroll wrapper, so the
        // control picks its own cursor.
        message.Result = CallPrevWndProc(message);
        return;
    case 0x2100:
        return;
    }
    TacScrollWnd::acWndProc(message);
    // The inherited call can end with the wrapper marked destroyed; the window and its bars must
    // not be touched after that.
    if (Destroyed)
        return;
    switch (message.Msg) {
    case WM_SIZE:
        if (!DontRepaint)
            UpdateScrollInfo(true);
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (!DontRepaint)
            UpdateScrolledBar(message.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ);
        break;
    case WM_ENABLE:
    case ui::CM_ENABLEDCHANGED:
        if (IsWindowVisible(CtrlHandle))
            SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        break;
    }
}

// ---- TacEditWnd ----

TacEditWnd::TacEditWnd(HWND handle, TsCommonData* skinData, skin::SkinManager* manager)
    : TacBaseWnd(handle, skinData, manager)
{
}

// The hook goes first, so that no message runs through the wrapper while its bars are being freed.
TacEditWnd::~TacEditWnd()
{
    Unhook();
    FreeBars();
    if (Brush)
        DeleteObject(Brush);
}

// The owner's colours are saved before the wrapper is attached, because from then on skin colours
// can replace them. While ParamsChanged is false, painting and erasing call SetSkinParams first,
// so the colours need not be set here.
void TacEditWnd::Construct(core::StringView section, bool repaint)
{
    if (!KeepsThemes())
        LeaveThemes(section);
    SkinData->SetSkinSection(section.empty() ? core::StringView(u"EDIT") : section);
    SaveStdParams();
    ParamsChanged = false;
    DlgMode = DialogModeFlag();
    AttachScrollWnd(this, CtrlHandle, repaint);
    if (ui::Control* owner = SkinData->OwnerControl())
        owner->SetControlStyle(owner->ControlStyle() | ui::csOpaque);
}

// Without an owner control there is nothing to read and the saved values stay as they are.
// TacListViewWnd calls this first and then replaces StdColor and StdFontColor with the list's own
// answers.
void TacEditWnd::SaveStdParams()
{
    TacBaseWnd::SaveStdParams();
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    if (!owner)
        return;
    StdColor = owner->GetColor();
    StdFontColor = owner->Font().FontColor();
    if (ui::HasProperty(owner, u"FocusColor"))
        FocusColor = uint32_t(ui::GetOrdProperty(owner, u"FocusColor"));
}

// Gives the skin's colours to the owner control or, without one, keeps them in Color and
// FrameColor. bPreventStyleChange stays set for as long as the colours are being changed. An owner
// marked as having a custom colour or custom font keeps that part.
void TacEditWnd::SetSkinParams()
{
    bPreventStyleChange = true;
    TacBaseWnd::SetSkinParams();
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    if (owner) {
        if (!SkinData->CustomColor()) {
            const uint32_t c = SkinData->GetBgColor(SkinData->IsHotOrFocused() ? 1 : 0, nullptr);
            // An owner with a FocusColor gets the same value in both properties, so it still shows
            // the section's colour if it switches between them on focus. The Color is written only
            // when it differs, which spares needless change notices.
            if (ui::HasProperty(owner, u"FocusColor")) {
                if (c != owner->GetColor())
                    ui::SetOrdProperty(owner, u"Color", c);
                ui::SetOrdProperty(owner, u"FocusColor", c);
            } else if (c != owner->GetColor()) {
                owner->SetColor(c);
            }
        }
        if (!SkinData->CustomFont())
            if (const SectionData* s = SkinData->Section(); s && owner->Font().FontColor() != s->HotFontColor[0])
                owner->Font().SetColor(s->HotFontColor[0]);
    } else {
        const SectionData* s = SkinData ? SkinData->Section() : nullptr;
        // In dialog mode, or without a valid section, the background falls back to the system
        // window colour.
        Color = !DlgMode && s ? s->Color : ui::clWindow;
        FrameColor = 0;
    }
    if (SkinData)
        SkinData->BGChanged = true;
    bPreventStyleChange = false;
}

// Counterpart of SaveStdParams; it relies on that call having filled StdColor, StdFontColor and
// FocusColor. An owner already being destroyed is left alone, since setting its properties would
// reach into a half-gone object.
void TacEditWnd::RestoreStdParams()
{
    TacBaseWnd::RestoreStdParams();
    if (CtrlHandle && IsWindowVisible(CtrlHandle))
        SetWindowPos(CtrlHandle, nullptr, 0, 0, 0, 0, 0x227);
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    if (!owner || IsDestroying(owner))
        return;
    owner->SetColor(StdColor);
    owner->Font().SetColor(StdFontColor);
    if (ui::HasProperty(owner, u"FocusColor"))
        ui::SetOrdProperty(owner, u"FocusColor", FocusColor);
}

// The cache spans the whole window, and a frame cxLeftEdge wide is copied from it to the same
// place in dc. Without a cache nothing is drawn.
void TacEditWnd::PaintFrameInto(HDC dc)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!dc || !cache)
        return;
    CopyDCFrame(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, cxLeftEdge);
}

void TacEditWnd::PaintNonClientFrame(ui::Message& message, bool restoreCorners)
{
    try {
        UpdateGeometry();
        SkinData->FUpdating = SkinData->GetUpdating();
        // BGChanged is left set on this way out, so the first paint after the update still
        // rebuilds the cache.
        if (SkinData->FUpdating)
            return;
        if (SkinData->BGChanged) {
            // The colours must be in place before the cache is made, because the cache is painted
            // with them.
            if (!ParamsChanged)
                SetSkinParams();
            PrepareWndCache(SkinData, CtrlHandle, DlgMode);
        }
        if (restoreCorners)
            RestoreWndCorners(SkinData, 0, this);
        if (HDC dc = GetWindowDC(CtrlHandle)) {
            // The painters, among them a descendant's PaintOverFrame, may change the clipping or
            // selected objects; the saved state is put back before the DC is released. The bars
            // come last and so lie on top.
            const int saved = SaveDC(dc);
            PaintFrameInto(dc);
            PaintOverFrame(dc);
            message.Result = PaintScrolls(CtrlHandle, -1, dc);
            RestoreDC(dc, saved);
            ReleaseDC(CtrlHandle, dc);
        }
    } catch (...) {
        // The frame is simply not repainted.
    }
}

// Skin commands are handled first, then window messages that need work before the control sees
// them, then the inherited procedure, then the follow-ups. In the first two switches a break
// passes the message on, while a return keeps it from the control.
void TacEditWnd::acWndProc(ui::Message& message)
{
    if (!SkinData || !SkinData->Skinned()) {
        TacBaseWnd::acWndProc(message);
        return;
    }
    if (IsSkinCommand(message)) {
        const bool own = message.LParam == LPARAM(SkinData->GetSkinManager());
        switch (SubCodeOf(message.WParam)) {
        case scSkinRefresh:
            if (own) {
                TacBaseWnd::acWndProc(message);
                // Runs after the inherited refresh, so the colours come from the skin data as the
                // refresh left it.
                SetSkinParams();
                return;
            }
            break;
        case scUpdateDone:
            if (SkinData->FUpdating) {
                // The flag is cleared before GetUpdating is asked again, and the window is redrawn
                // only when the answer is that updating is over.
                SkinData->FUpdating = false;
                SkinData->FUpdating = SkinData->GetUpdating();
                if (!SkinData->FUpdating)
                    RedrawWindow(CtrlHandle, nullptr, nullptr, 0x585);
            }
            break;
        case scIsSkinAware:
            message.Result = 1;
            return;
        case scPrepareCache:
            UpdateGeometry();
            PrepareWndCache(SkinData, CtrlHandle, DlgMode);
            RestoreWndCorners(SkinData, 0, this);
            return;
        case scGetSkinIndex:
            // Shifted by one: index 4 is answered as 5 and index -1 as 0, so the asker has to
            // subtract one.
            message.Result = SkinData->SkinIndex + 1;
            return;
        case scGetApplication:
            message.Result = ApplicationAnswer();
            return;
        }
        TacBaseWnd::acWndProc(message);
        return;
    }
    // Taken before the control handles the message. The WM_SIZE follow-up asks again, because
    // visibility may have changed by then.
    const bool visible = IsWindowVisible(CtrlHandle) != FALSE;
    switch (message.Msg) {
    case WM_PAINT:
        if (!visible)
            break;
        SkinData->FUpdating = SkinData->GetUpdating();
        if (SkinData->FUpdating || (Engine().FormAnimationActive && !Engine().AnimationDC)) {
            // Nothing is drawn, but the empty BeginPaint and EndPaint pair marks the area as
            // painted. Without it Windows would keep sending WM_PAINT.
            PAINTSTRUCT ps;
            BeginPaint(CtrlHandle, &ps);
            EndPaint(CtrlHandle, &ps);
            return;
        }
        message.Result = PaintScrolls(CtrlHandle, -1, reinterpret_cast<HDC>(message.WParam));
        if (!ParamsChanged)
            SetSkinParams();
        break;
    case WM_ERASEBKGND:
        if (!visible)
            break;
        SkinData->FUpdating = SkinData->GetUpdating();
        if (SkinData->FUpdating)
            return;
        if (!ParamsChanged)
            SetSkinParams();
        if (Engine().FormAnimationActive && reinterpret_cast<void*>(message.WParam) != Engine().AnimationDC) {
            // While a form is animated, only the animation's own DC is erased. Other requests are
            // answered with 1, which tells Windows that the background is done.
            message.Result = 1;
            return;
        }
        break;
    case WM_NCPAINT:
        if (!visible)
            break;
        if (!Engine().FormAnimationActive)
            PaintNonClientFrame(message, false);
        // Returns during an animation too, so the control's standard frame is not drawn over the
        // skin.
        return;
    case WM_PRINT: {
        HDC dc = reinterpret_cast<HDC>(message.WParam);
        if (!dc)
            break;
        UpdateGeometry();
        // A print must give a complete picture at once, so a pending update is disregarded and the
        // cache is built afresh.
        SkinData->FUpdating = false;
        SkinData->BGChanged = true;
        if (!ParamsChanged)
            SetSkinParams();
        PrepareWndCache(SkinData, CtrlHandle, DlgMode);
        if (!DlgMode)
            RestoreWndCorners(SkinData, 0, this);
        PaintFrameInto(dc);
        message.Result = PaintScrolls(CtrlHandle, -1, dc);
        ui::Bitmap* cache = SkinData->CacheBmp();
        const int saved = SaveDC(dc);
        // A bar takes room from the client area only while it is shown, so a missing or hidden one
        // counts as 0.
        const int vThick = sBarVert && sBarVert->fScrollVisible ? GetScrollMetric(*sBarVert, 1, false) : 0;
        const int hThick = sBarHorz && sBarHorz->fScrollVisible ? GetScrollMetric(*sBarHorz, 1, false) : 0;
        POINT origin{};
        GetWindowOrgEx(dc, &origin);
        // Moves the drawing inside the frame: with cxLeftEdge 2 and an origin of 0,0 the new
        // origin is -2,-2, and client point 0,0 lands on 2,2. The clip keeps the client off frame
        // and bars: a 200 by 100 cache with a 17 pixel vertical bar leaves 179 by 96.
        SetWindowOrgEx(dc, origin.x - cxLeftEdge, origin.y - cxLeftEdge, nullptr);
        if (cache)
            IntersectClipRect(dc, 0, 0, cache->Width() - 2 * cxLeftEdge - vThick,
                              cache->Height() - 2 * cxLeftEdge - hThick);
        SendMessageW(CtrlHandle, WM_ERASEBKGND, WPARAM(dc), 0);
        SendMessageW(CtrlHandle, WM_PAINT, WPARAM(dc), 0);
        SendMessageW(CtrlHandle, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT | PRF_OWNED);
        // Put back before the break, since the inherited procedure gets the same DC and must find
        // it unshifted.
        RestoreDC(dc, saved);
        break;
    }
    case ui::CM_FONTCHANGED:
        RedrawWindow(CtrlHandle, nullptr, nullptr, 0x405);
        break;
    }
    TacBaseWnd::acWndProc(message);
    if (Destroyed)
        return;
    ui::Control* owner = SkinData->OwnerControl();
    switch (message.Msg) {
    case WM_SIZE:
        if (IsWindowVisible(CtrlHandle))
            SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if (auto* w = dynamic_cast<ui::WinControl*>(owner);
            w && HasStateBorder(SkinData) && w->CanFocus() && w->TabStop()) {
            // The border has a separate image for focus, so the cached frame is stale as soon as
            // the focus moves.
            SkinData->BGChanged = true;
            SkinData->FFocused = message.Msg == WM_SETFOCUS;
            RedrawWindow(w->HandleIfAllocated(), nullptr, nullptr, 0x401);
        }
        break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_LBUTTONDOWN:
    case ui::CN_KEYDOWN:
    case ui::CN_KEYUP:
        // Keys and clicks can scroll the control or move its selection without a scroll message,
        // so the bars are read again.
        if (!DontRepaint)
            UpdateScrollInfo(true);
        break;
    case EM_REPLACESEL:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_SETCURSEL:
    case LB_SETTOPINDEX:
        // These messages change the contents or the top line, and with them the range or position
        // of the bars.
        UpdateScrollInfo(true);
        break;
    case LB_GETTOPINDEX:
        if (auto* list = dynamic_cast<ui::ListBox*>(owner); list && message.Result == 0 && list->Items().Count() == 0)
            message.Result = -1;
        break;
    case WM_MOUSEMOVE:
        // The scrolled wrappers take the mouse move for their bars: the hover of the control
        // itself starts here.
        BecomeActiveControl();
        // With the mouse captured, a drag past the edge can scroll the control, so the bars follow
        // during the move.
        if (!SkinData->GetUpdating() && GetCapture())
            UpdateScrollInfo(true);
        break;
    case ui::CM_MOUSEENTER:
    case ui::CM_MOUSELEAVE:
        if (HasStateBorder(SkinData)) {
            const bool enter = message.Msg == ui::CM_MOUSEENTER;
            SkinData->FMouseAbove = enter;
            // Only the control adapter's items glow: a skinned control shows its own glow.
            if (enter && SkinData->COC == kAdapterItemKind)
                SkinData->UpdateGlow(false, nullptr);
            if (auto* w = dynamic_cast<ui::WinControl*>(owner)) {
                SkinData->BGChanged = true;
                RedrawWindow(w->HandleIfAllocated(), nullptr, nullptr, 0x401);
            }
            if (!enter)
                ClearGlowEffects();
        }
        break;
    }
}

// ---- TacComboListWnd ----

void TacComboListWnd::Construct(core::StringView section, bool repaint)
{
    // Stored before the inherited call, because that call asks KeepsThemes, which answers from
    // this field.
    m_repaint = repaint;
    TacEditWnd::Construct(section, repaint);
}

bool TacComboListWnd::KeepsListCapture() const
{
    // Holds for a list without owner control that is not part of a simple combo box; a Tag of -1
    // opts out.
    return !(SkinData && SkinData->OwnerControl()) && !SimplyBox && Tag != -1;
}

bool TacComboListWnd::SwallowsListRelease() const { return !(SkinData && SkinData->OwnerControl()) && !SimplyBox; }

} // namespace skin
