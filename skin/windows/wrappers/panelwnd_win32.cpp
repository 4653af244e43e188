// Panel, dialog panel, transparent container and group box wrappers.
#include "skin/windows/wrappers/panelwnd.h"

#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/application.h"
#include "ui/canvas.h"
#include "ui/color.h"
#include "ui/propinfo.h"
#include "ui/wincontrol.h"

#include <algorithm>

namespace skin {

namespace {

// Skins container windows by composing their picture in the skin state's cache and copying it to
// the window. Erase, paint, frame and print messages lead to the AC_ methods, which have the cache
// brought up to date and then copy the inner part, the frame or both. BGChanged marks the cache as
// out of date; the PrepareCache methods clear it only after a complete picture. Messages not
// answered here go on to TacMainWnd::acWndProc, which also keeps Caption current. Geometry must be
// read before WndSize and WndPos are used, so the painting methods refresh it themselves or
// through PaintItemCache.
enum { bvNone, bvLowered, bvRaised };

// Reads the property by its name, so no panel type is needed here. A null object or a class
// without that property yields the fallback.
int OrdOf(core::Object* obj, core::StringView name, int fallback)
{
    return obj && ui::HasProperty(obj, name) ? int(ui::GetOrdProperty(obj, name)) : fallback;
}

// The frame's width on one side, taken as half the difference between window and client width: 200
// against 196 gives 2. Callers use it for top and bottom too.
int HalfFrame(HWND handle)
{
    RECT wr{}, cr{};
    GetWindowRect(handle, &wr);
    GetClientRect(handle, &cr);
    return std::max(0, int((wr.right - wr.left) - (cr.right - cr.left)) / 2);
}

// The low word of WM_PARENTNOTIFY's wparam names the event.
bool ChildCreated(const ui::Message& message) { return LOWORD(message.WParam) == WM_CREATE; }

bool ChildCreatedOrDestroyed(const ui::Message& message)
{
    return LOWORD(message.WParam) == WM_CREATE || LOWORD(message.WParam) == WM_DESTROY;
}

// Passes the message on with the window's redraw off.
void PassQuietly(TacMainWnd* w, ui::Message& message)
{
    // With redraw off the earlier handler cannot draw over the skin while it takes the message.
    // Switching redraw on again paints nothing, so the caller has to repaint.
    SendMessageW(w->CtrlHandle, WM_SETREDRAW, FALSE, 0);
    // Named with its class to bypass the override; a virtual call would come back to the method
    // that called this.
    w->TacMainWnd::acWndProc(message);
    SendMessageW(w->CtrlHandle, WM_SETREDRAW, TRUE, 0);
}

} // namespace

// ---- TacPanelWnd ----

core::StringView TacPanelWnd::SectionOfPanel(core::Object* panel)
{
    // The outer bevel decides first: lowered with a raised inner one gives GROUPBOX, lowered with
    // any other gives PANEL_LOW. Without an outer bevel the inner one is ignored and the border
    // style chooses.
    const int outer = OrdOf(panel, u"BevelOuter", bvNone), inner = OrdOf(panel, u"BevelInner", bvNone);
    if (outer == bvLowered)
        return inner == bvRaised ? u"GROUPBOX" : u"PANEL_LOW";
    if (outer == bvRaised)
        return inner == bvLowered ? u"GROUPBOX" : u"PANEL";
    return OrdOf(panel, u"BorderStyle", 0) != 0 ? u"PANEL_LOW" : u"CHECKBOX";
}

// Only an empty section is worked out from the panel. The root's Construct in turn uses the result
// only if the skin data name no section yet.
void TacPanelWnd::Construct(core::StringView section, bool repaint)
{
    if (section.empty())
        section = SkinData->OwnerControl() ? SectionOfPanel(SkinData->OwnerControl()) : core::StringView(u"PANEL");
    TacMainWnd::Construct(section, repaint);
}

ui::WinControl* TacPanelWnd::Owner() const { return dynamic_cast<ui::WinControl*>(SkinData->OwnerControl()); }

void TacPanelWnd::acWndProc(ui::Message& message)
{
    // Owner() reads SkinData, so the null test has to come first. A window without a windowed
    // control, or whose control takes no children, gets the root's handling only.
    ui::WinControl* owner = Destroyed || !SkinData ? nullptr : Owner();
    if (!owner || !(owner->ControlStyle() & ui::csAcceptsControls)) {
        TacMainWnd::acWndProc(message);
        if (message.Msg == WM_WINDOWPOSCHANGING && !Destroyed)
            SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        return;
    }
    // Tested ahead of Skinned(), because a load must reach the root, which reads the skin indexes
    // again, even while the panel has no valid one.
    if (IsSkinCommand(message)) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
        case scSkinRefresh:
            TacMainWnd::acWndProc(message);
            // The root tells the children only of a load by its own manager. From here refreshes
            // and the changes of other managers reach them too.
            BroadcastToChildren(owner, CtrlHandle, message);
            return;
        case scSkinRemoved:
            // Index and opaque style go first, so the panel already counts as unskinned when the
            // root restores its parameters and passes the message on.
            SkinData->SkinIndex = -1;
            owner->SetControlStyle(owner->ControlStyle() & ~ui::csOpaque);
            TacMainWnd::acWndProc(message);
            return;
        case scUpdateDone:
            // Unlike the root, this drops the flag without asking GetUpdating again, and leaves
            // the redraw to the next paint message.
            SkinData->FUpdating = false;
            RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
            return;
        case scIsSkinAware:
            message.Result = 1;
            return;
        // No cache is built on request for this panel; AC_WMPaint does it when painting.
        case scPrepareCache:
            return;
        case scGetApplication:
            message.Result = ApplicationAnswer();
            return;
        }
    }
    if (SkinData->Skinned()) {
        switch (message.Msg) {
        case WM_SETTEXT:
            if (IsWindowVisible(CtrlHandle)) {
                // The root stores the new Caption without any drawing. The cache is then marked
                // and the panel painted with the new text. A hidden panel takes the normal way
                // below.
                PassQuietly(this, message);
                SkinData->BGChanged = true;
                SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
                return;
            }
            break;
        case WM_PAINT: {
            // The picture comes with the erase that validating the window brings.
            InvalidateRect(CtrlHandle, nullptr, TRUE);
            PaintScope paint(CtrlHandle);
            return;
        }
        case WM_ERASEBKGND:
            AC_WMPaint(reinterpret_cast<HDC>(message.WParam));
            message.Result = 1;
            return;
        case WM_UPDATEUISTATE:
            message.Result = 1;
            return;
        case WM_NCPAINT:
            AC_WMNCPaint(nullptr);
            message.Result = 0;
            return;
        case WM_PARENTNOTIFY:
            if (ChildCreatedOrDestroyed(message)) {
                // Passed on first, so the new child is announced to the form after the earlier
                // handlers have seen it. The return keeps the message from being passed on twice.
                TacMainWnd::acWndProc(message);
                if (ChildCreated(message))
                    NotifyFormOfControl(owner);
                return;
            }
            break;
        case WM_PRINT:
            AC_WMPaint(reinterpret_cast<HDC>(message.WParam));
            AC_WMNCPaint(reinterpret_cast<HDC>(message.WParam));
            return;
        }
    }
    TacMainWnd::acWndProc(message);
    // The root may have detached the wrapper while handling the message, hence the second look at
    // Destroyed before the frame is repainted.
    if (message.Msg == WM_WINDOWPOSCHANGING && !Destroyed)
        SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
}

void TacPanelWnd::AC_WMPaint(HDC aDC)
{
    ui::WinControl* owner = Owner();
    // While the parent's window is being made its background is not there yet.
    if (!owner || IsDestroying(owner) || (owner->Parent() && (owner->Parent()->ControlState() & ui::csCreating)))
        return;
    HDC dc = aDC ? aDC : GetWindowDC(CtrlHandle);
    if (!dc)
        return;
    // The DC may belong to the sender, so clipping and other settings changed while painting are
    // undone at the end.
    const int saved = SaveDC(dc);
    if (!RefreshUpdating(SkinData)) {
        // Read before HalfVisible is set anew: what counts is whether the previous paint was
        // clipped. If a 300 by 200 panel was last painted through a 300 by 120 clip box, the cache
        // is rebuilt now.
        const bool redo = SkinData->HalfVisible || SkinData->BGChanged;
        if (SkinData->RepaintIfMoved()) {
            RECT clip{};
            GetClipBox(dc, &clip);
            SkinData->HalfVisible = clip.right - clip.left != owner->Width() || clip.bottom - clip.top != owner->Height();
        } else {
            SkinData->HalfVisible = false;
        }
        if (redo)
            PrepareCache();
        const int b = HalfFrame(CtrlHandle);
        // The frame is left to AC_WMNCPaint: with b = 2 a 300 by 200 panel copies (2, 2, 298,
        // 198).
        const RECT r{b, b, owner->Width() - b, owner->Height() - b};
        BltCacheExceptChildren(owner, SkinData, r, 0, 0, false, dc, r);
        // Graphic children have no window of their own and would vanish under the cache, so they
        // are drawn after it has been copied.
        PaintGraphicChildren(dc, owner, POINT{0, 0});
        NotifyChildControls(owner);
    }
    RestoreDC(dc, saved);
    if (!aDC)
        ReleaseDC(CtrlHandle, dc);
}

void TacPanelWnd::PrepareCache()
{
    // Without an owner or a cache the method leaves BGChanged as it was, so a cache that was out
    // of date is tried again at a later paint.
    ui::WinControl* owner = Owner();
    TCacheInfo ci;
    ui::Bitmap* cache = owner ? PaintItemCache(ci, 0) : nullptr;
    if (!cache)
        return;
    RECT r = owner->ClientRect();
    // The caption keeps clear of border and bevels: BorderWidth 3 and two bevels of width 2 shrink
    // the client area by 7 on each side.
    const int bevel = OrdOf(owner, u"BevelWidth", 1);
    int shrink = OrdOf(owner, u"BorderWidth", 0);
    if (OrdOf(owner, u"BevelInner", bvNone) != bvNone)
        shrink += bevel;
    if (OrdOf(owner, u"BevelOuter", bvNone) != bvNone)
        shrink += bevel;
    InflateRect(&r, -shrink, -shrink);
    WriteText(r, cache->Canvas());
    SkinData->BGChanged = false;
}

void TacPanelWnd::WriteText(RECT r, ui::Canvas& canvas)
{
    ui::Control* owner = SkinData->OwnerControl();
    if (owner)
        canvas.Font().Assign(owner->Font());
    canvas.SetBrushStyle(ui::bsClear);
    // The height of one line is measured with a fixed letter, so it does not depend on the
    // caption. In a rectangle from 0 to 40 a line of 16 runs from 12 to 28.
    RECT line{0, 0, 0, 0};
    canvas.TextRect(line, u"W", DT_CALCRECT | DT_SINGLELINE);
    const int h = line.bottom - line.top;
    r.top = (r.top + r.bottom - h) / 2;
    r.bottom = r.top + h;
    WriteControlText(canvas, Caption.c_str(), owner ? owner->Enabled() : true, r, DT_CENTER | DT_VCENTER, SkinData,
                     false);
}

void TacPanelWnd::AC_WMNCPaint(HDC aDC)
{
    UpdateGeometry();
    HDC dc = aDC ? aDC : GetWindowDC(CtrlHandle);
    if (!dc)
        return;
    SendAcMessage(CtrlHandle, scPrepareCache, 0);
    // A panel without a window frame has b = 0 and gets nothing copied here.
    const int b = HalfFrame(CtrlHandle);
    if (ui::Bitmap* cache = SkinData->CacheBmp(); b > 0 && cache && !cache->Empty())
        CopyDCFrame(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, b);
    if (!aDC)
        ReleaseDC(CtrlHandle, dc);
}

// ---- TacDlgPanelWnd ----

void TacDlgPanelWnd::Construct(core::StringView section, bool repaint)
{
    // The root comes first and the section is then set regardless of the one passed in. Panel
    // stays null for a window that belongs to no known control, and such a window becomes a
    // GROUPBOX.
    TacMainWnd::Construct(section, repaint);
    Panel = dynamic_cast<ui::Control*>(FindWinControlByHandle(CtrlHandle, &ui::App()));
    if (Panel && Panel->ClassName() == core::StringView(u"TPanel")) {
        KeepPanelOnGlobalColor();
        SkinData->SetSkinSection(u"CHECKBOX");
    } else {
        SkinData->SetSkinSection(u"GROUPBOX");
    }
}

// Runs at every WM_PAINT, so it sets the colour only when it differs; setting it each time could
// call for yet another paint.
void TacDlgPanelWnd::KeepPanelOnGlobalColor()
{
    skin::SkinManager* manager = SkinData->GetSkinManager();
    if (Panel && manager && Panel->GetColor() != ui::Color(manager->GlobalColor()))
        Panel->SetColor(ui::Color(manager->GlobalColor()));
}

void TacDlgPanelWnd::SetSkinParams()
{
    TacMainWnd::SetSkinParams();
    KeepPanelOnGlobalColor();
}

int TacDlgPanelWnd::FrameWidth() const { return HalfFrame(CtrlHandle); }

void TacDlgPanelWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacMainWnd::acWndProc(message);
        return;
    }
    // The children are told here whichever manager sent the load; the root tells them only of its
    // own manager's.
    if (IsSubCode(message, scSkinLoaded)) {
        BroadcastToChildren(nullptr, CtrlHandle, message);
        TacMainWnd::acWndProc(message);
        return;
    }
    switch (message.Msg) {
    case WM_SETTEXT:
        if (IsWindowVisible(CtrlHandle))
            SkinData->BGChanged = true;
        break;
    case WM_PAINT: {
        // No picture is drawn in this case. The skin and the panel's content are both painted by
        // the erase handler below.
        KeepPanelOnGlobalColor();
        PaintScope paint(CtrlHandle);
        return;
    }
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(message.WParam);
        const int saved = SaveDC(dc);
        AC_WMPaint(dc);
        UpdateGeometry();
        // Keeps the content off a margin of 6 pixels: in a 200 by 100 window it may draw within
        // (6, 6, 194, 94). AC_WMNCPaint repaints that same margin along with the frame.
        IntersectClipRect(dc, 6, 6, WndSize.cx - 6, WndSize.cy - 6);
        // The panel paints its own content inside the skinned frame.
        LPARAM none = 0;
        // Goes straight to the handler under the wrapper; a WM_PAINT sent to the window would end
        // in the case above and draw nothing.
        CallPrevWndProc(CtrlHandle, WM_PAINT, WPARAM(dc), none);
        RestoreDC(dc, saved);
        message.Result = 1;
        return;
    }
    case WM_NCPAINT:
        AC_WMNCPaint(nullptr);
        message.Result = 1;
        return;
    case WM_UPDATEUISTATE:
        message.Result = 1;
        return;
    case WM_PARENTNOTIFY:
        if (ChildCreatedOrDestroyed(message)) {
            TacMainWnd::acWndProc(message);
            KeepPanelOnGlobalColor();
            if (ChildCreated(message) && Panel)
                NotifyFormOfControl(Panel);
            return;
        }
        break;
    case WM_PRINT:
        AC_WMPaint(reinterpret_cast<HDC>(message.WParam));
        AC_WMNCPaint(reinterpret_cast<HDC>(message.WParam));
        return;
    case WM_THEMECHANGED:
        if (Panel && Panel->GetColor() != ui::clBtnFace)
            Panel->SetColor(ui::clBtnFace);
        break;
    }
    TacMainWnd::acWndProc(message);
}

void TacDlgPanelWnd::PrepareCache()
{
    TCacheInfo ci;
    // BGChanged stays as it was when there is no cache to paint.
    if (PaintItemCache(ci, 0))
        SkinData->BGChanged = false;
}

void TacDlgPanelWnd::AC_WMPaint(HDC aDC)
{
    HDC dc = aDC ? aDC : GetWindowDC(CtrlHandle);
    if (!dc)
        return;
    const int saved = SaveDC(dc);
    if (!RefreshUpdating(SkinData)) {
        // Rebuilt at every paint whatever BGChanged says. This also refreshes WndSize, which the
        // copy below relies on.
        PrepareCache();
        const int b = FrameWidth();
        if (ui::Bitmap* cache = SkinData->CacheBmp(); cache && !cache->Empty())
            BitBlt(dc, b, b, WndSize.cx - 2 * b, WndSize.cy - 2 * b, cache->Canvas().Handle(), b, b, SRCCOPY);
    }
    RestoreDC(dc, saved);
    if (!aDC)
        ReleaseDC(CtrlHandle, dc);
}

void TacDlgPanelWnd::AC_WMNCPaint(HDC aDC)
{
    const int b = FrameWidth();
    SkinData->BGChanged = true;
    PrepareCache();
    HDC dc = aDC ? aDC : GetWindowDC(CtrlHandle);
    if (!dc)
        return;
    // The ring is wider than the real frame by the 6 pixels the content is kept out of: a frame of
    // 2 gives a ring of 8.
    if (ui::Bitmap* cache = SkinData->CacheBmp(); cache && !cache->Empty())
        CopyDCFrame(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, b + 6);
    if (!aDC)
        ReleaseDC(CtrlHandle, dc);
}

// ---- TacTransPanelWnd ----

void TacTransPanelWnd::acWndProc(ui::Message& message)
{
    if (!Destroyed && SkinData && SkinData->Skinned()) {
        if (message.Msg == WM_ERASEBKGND) {
            AC_WMPaint();
            message.Result = 1;
            return;
        }
        // Swallowed, so the window draws no frame of its own over the parent's picture.
        if (message.Msg == WM_NCPAINT)
            return;
    }
    TacMainWnd::acWndProc(message);
}

void TacTransPanelWnd::AC_WMPaint()
{
    UpdateGeometry();
    PaintScope paint(CtrlHandle);
    HDC dc = GetWindowDC(CtrlHandle);
    if (!dc)
        return;
    // The root prepares the cache only while this flag is set, so it must be raised before the
    // command is sent. The parent's picture is thus fetched again at every erase.
    SkinData->BGChanged = true;
    SendAcMessage(CtrlHandle, scPrepareCache, 0);
    const RECT r{0, 0, WndSize.cx, WndSize.cy};
    BltCacheExceptChildWnds(CtrlHandle, SkinData, r, 0, 0, false, dc, r);
    ReleaseDC(CtrlHandle, dc);
}

// ---- TacGroupBoxWnd ----

void TacGroupBoxWnd::Construct(core::StringView section, bool repaint)
{
    // The skin data of a control may already name its class's section: the wrapper's own wins.
    SkinData->SetSkinSection(section.empty() ? core::StringView(u"GROUPBOX") : section);
    // Has to follow the line above: the root fills in a section only where none is named yet.
    TacMainWnd::Construct(section, repaint);
}

// A text of 60 by 13 in a window 200 wide gives (6, 0, 74, 15); the third number is the right
// edge, so the band is 68 wide. A text height of 0 still yields a band of 6. Measuring needs the
// cache's canvas, so the bitmap is made sure of first, and the caption's font stays selected in
// it.
RECT TacGroupBoxWnd::CaptionRect()
{
    UpdateGeometry();
    SkinData->EnsureCacheBmp();
    ui::Bitmap* cache = SkinData->CacheBmp();
    RECT r{0, 0, 0, 0};
    if (cache) {
        ui::Canvas& canvas = cache->Canvas();
        if (ui::Control* owner = SkinData->OwnerControl())
            canvas.Font().Assign(owner->Font());
        else
            AssignWindowFont(CtrlHandle, canvas.Font());
        canvas.TextRect(r, Caption, DT_CALCRECT | DT_CENTER);
    }
    const int w = r.right - r.left, h = r.bottom - r.top;
    return {6, 0, std::min<LONG>(w + 14, WndSize.cx - 1), std::max(4, h) + 2};
}

void TacGroupBoxWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacMainWnd::acWndProc(message);
        return;
    }
    if (IsSubCode(message, scSkinRemoved)) {
        if (ui::Control* owner = SkinData->OwnerControl())
            owner->SetControlStyle(owner->ControlStyle() & ~ui::csOpaque);
    } else if (IsSubCode(message, scGetCaptionHeight)) {
        const RECT c = CaptionRect();
        message.Result = c.bottom - c.top;
        return;
    }
    switch (message.Msg) {
    case WM_SETTEXT:
        // The root reads the new Caption first; the redraw then builds the cache from it.
        TacMainWnd::acWndProc(message);
        SkinData->BGChanged = true;
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
        return;
    case WM_PAINT:
        // In a dialog the box paints its own inside, and the skin is drawn on WM_NCPAINT instead.
        if (DlgMode)
            break;
        // An lparam of 1 says that the wparam holds a DC to paint into; otherwise the window's own
        // DC is used.
        AC_WMPaint(message.WParam, message.LParam == 1);
        message.Result = 0;
        return;
    case WM_ERASEBKGND:
        if (DlgMode)
            break;
        // An ordinary erase is only answered, since WM_PAINT draws the whole picture. A sender
        // that repeats the DC in the lparam gets the background painted into it.
        if (message.WParam == WPARAM(message.LParam)) {
            if (SkinData->BGChanged)
                PrepareCache();
            HDC dc = reinterpret_cast<HDC>(message.WParam);
            ui::Bitmap* cache = SkinData->CacheBmp();
            // If BGChanged is still set after PrepareCache, no complete picture could be made and
            // nothing is drawn.
            if (!SkinData->BGChanged && dc) {
                if (SkinData->NeedsCachePaint() && cache)
                    BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, SRCCOPY);
                else
                    FillDCSolid(dc, RECT{0, 0, WndSize.cx, WndSize.cy}, ui::Color(WndBgColor(CtrlHandle)));
            }
        }
        message.Result = 1;
        return;
    case WM_NCPAINT:
        if (!DlgMode)
            break;
        AC_WMPaint(0, false);
        message.Result = 1;
        return;
    case WM_PARENTNOTIFY:
        if (ChildCreatedOrDestroyed(message)) {
            TacMainWnd::acWndProc(message);
            if (ui::Control* owner = SkinData->OwnerControl(); owner && ChildCreated(message))
                NotifyFormOfControl(owner);
            return;
        }
        break;
    case WM_PRINT:
        if (DlgMode)
            break;
        SkinData->BGChanged = true;
        AC_WMPaint(message.WParam, true);
        return;
    }
    TacMainWnd::acWndProc(message);
}

void TacGroupBoxWnd::AC_WMPaint(WPARAM given, bool useGiven)
{
    UpdateGeometry();
    // Opened before the test for a running update, so the paint request is dealt with even when
    // nothing is drawn.
    PaintScope paint(CtrlHandle);
    if (RefreshUpdating(SkinData))
        return;
    // A DC counts as given only when it is not null and the caller says so. Only a DC fetched here
    // is released here.
    const bool own = !(given && useGiven);
    HDC dc = own ? GetWindowDC(CtrlHandle) : reinterpret_cast<HDC>(given);
    if (!dc)
        return;
    PrepareCache();
    if (DlgMode) {
        // The dialog paints inside the box itself.
        skin::SkinManager* manager = SkinData->GetSkinManager();
        const int mask = SkinData->BorderIndex;
        if (manager && manager->IsValidImgIndex(mask)) {
            const RECT c = CaptionRect();
            // Cuts the inside out of the DC so that only caption and frame are drawn. With a
            // caption band of 15 and mask widths of 4, a 200 by 100 box leaves out (4, 15, 196,
            // 96).
            ExcludeClipRect(dc, manager->MaskWidthLeft(mask), c.bottom - c.top,
                            WndSize.cx - manager->MaskWidthRight(mask), WndSize.cy - manager->MaskWidthBottom(mask));
        }
    }
    const RECT r{0, 0, WndSize.cx, WndSize.cy};
    BltCacheExceptChildWnds(CtrlHandle, SkinData, r, 0, 0, false, dc, r);
    // Drawn after the cache, which would otherwise cover these windowless children.
    if (auto* owner = dynamic_cast<ui::WinControl*>(SkinData->OwnerControl()))
        PaintGraphicChildren(dc, owner, POINT{0, 0});
    if (own)
        ReleaseDC(CtrlHandle, dc);
    NotifyChildWindows(CtrlHandle);
}

// Needs m_bg filled and the cache present, which PrepareCache sees to. The source point is shifted
// by the window's place in its parent: for a window at (10, 20), a rectangle starting at (6, 0)
// and no offset, copying begins at (16, 20). Without a picture the queried colour fills the
// rectangle.
void TacGroupBoxWnd::PutParentBgUnder(const RECT& r)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (m_bg.BgType == 2 && m_bg.Bmp)
        BitBlt(cache->Canvas().Handle(), r.left, r.top, r.right - r.left, r.bottom - r.top,
               m_bg.Bmp->Canvas().Handle(), WndPos.x + r.left + m_bg.Offset.x, WndPos.y + r.top + m_bg.Offset.y,
               SRCCOPY);
    else
        FillDCSolid(cache->Canvas().Handle(), r, ui::Color(m_bg.Color));
}

void TacGroupBoxWnd::PrepareCache()
{
    UpdateGeometry();
    ui::Bitmap* cache = SizedCache(SkinData, WndSize.cx, WndSize.cy);
    if (!cache)
        return;
    const RECT c = CaptionRect();
    const int ch = c.bottom - c.top;
    m_bg = TacBGQuery{};
    QueryBgOfWnd(m_bg, ParentWnd, false);
    // Without a parent there is no place to take the background from: try again at the next paint.
    if (!ParentWnd)
        return;
    // The frame starts only halfway down the caption, so the strip above it would keep old pixels
    // unless the parent's background is laid there first.
    PutParentBgUnder(RECT{0, 0, WndSize.cx, c.bottom});
    TCacheInfo ci;
    BgQueryToCacheInfo(m_bg, ci);
    // The box begins at half the band's height: a band of 15 puts its top at 7. The position in
    // the parent moves down by the same 7, which keeps the parent's picture aligned behind the
    // box.
    PaintControlItem(SkinData, ci, true, 0, Rect{0, ch / 2, WndSize.cx, WndSize.cy},
                     POINT{WndPos.x, WndPos.y + ch / 2}, cache, true);
    // Comes after the frame, because the caption has to interrupt the frame's top line.
    if (!Caption.empty())
        WriteText(c);
    SkinData->BGChanged = false;
}

void TacGroupBoxWnd::WriteText(RECT r)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    // The frame line must not show through the caption.
    PutParentBgUnder(r);
    ui::Canvas& canvas = cache->Canvas();
    canvas.SetBrushStyle(ui::bsClear);
    // The same choice of font as in CaptionRect, so that the text fits the band measured there.
    if (ui::Control* owner = SkinData->OwnerControl())
        canvas.Font().Assign(owner->Font());
    else
        AssignWindowFont(CtrlHandle, canvas.Font());
    WriteControlText(canvas, Caption.c_str(), true, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, SkinData, false);
}

} // namespace skin
