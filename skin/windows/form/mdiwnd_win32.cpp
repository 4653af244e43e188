// The skinned client window of an MDI frame.
#include "skin/windows/form/mdiwnd.h"

#include "skin/engine/data/command.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/data/skinmanager.h"
#include "skin/windows/form/mdiform.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/form/sysmenu.h"
#include "ui/canvas.h"
#include "ui/form.h"

namespace skin {

namespace {

HWND ClientOf(TsSkinProvider* provider)
{
    // Null when the provider, its form or the client window is absent; the painting and rectangle
    // functions rely on this one test.
    return provider && provider->Form ? provider->Form->ClientHandle() : nullptr;
}

bool HasClientEdge(HWND client) { return (GetWindowLongPtrW(client, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0; }

// The form image holds the client's place itself, or only a plain colour is there to paint.
bool ImageHoldsClient(TsSkinProvider* provider)
{
    TsCommonData* data = provider->SkinData();
    SkinManager* manager = data->GetSkinManager();
    // An MDIAREA section in the skin is enough by itself, even when the form's data needs no
    // cache.
    return data->NeedsCachePaint() || (manager && manager->GetSkinIndex(u"MDIAREA") >= 0);
}

} // namespace

void MDIClientRect(TsSkinProvider* provider, RECT& r)
{
    r = RECT{};
    if (HWND client = ClientOf(provider)) {
        GetWindowRect(client, &r);
        // The full window is measured, frame and scroll bars included: a client at (300, 200) to
        // (1100, 800) gives (0, 0, 800, 600). Without a client window the result stays empty.
        OffsetRect(&r, -r.left, -r.top);
    }
}

void MDIClientOffsetRect(TsSkinProvider* provider, RECT& r)
{
    r = RECT{};
    HWND client = ClientOf(provider);
    if (!client)
        return;
    GetWindowRect(client, &r);
    RECT f{};
    GetWindowRect(provider->Form->Handle(), &f);
    int dx = 0, dy = 0;
    // A border form's image also holds the shadow and the extra border and title space, so the
    // client lies further in by those amounts.
    if (provider->BorderForm()) {
        const FormFrame frame = provider->Frame();
        dx = provider->ShadowSize().Left + ExBorderExtra(frame);
        dy = provider->ShadowSize().Top + ExTitleExtra(frame);
    }
    // Screen coordinates become image coordinates. With the client at (108, 150) and the frame at
    // (100, 100), the result starts at (8, 50); with dx = 10 and dy = 5 it starts at (18, 55).
    OffsetRect(&r, dx - f.left, dy - f.top);
}

void PaintMDIArea(TsSkinProvider* provider, HDC dc, bool noEdge)
{
    if (!provider || provider->fAnimating || !ClientOf(provider))
        return;
    RECT r{}, r2{};
    MDIClientOffsetRect(provider, r);
    MDIClientRect(provider, r2);
    if (!ImageHoldsClient(provider)) {
        FillDCSolid(dc, r2, ui::Color(provider->FormColor()));
        return;
    }
    TsCommonData* data = provider->SkinData();
    // A stale or absent image is rebuilt here on demand, which is why other methods only set
    // BGChanged. CacheBmp() is read again afterwards because the bitmap may not have existed
    // before.
    if (!data->CacheBmp() || data->BGChanged)
        provider->PaintFormCache();
    ui::Bitmap* image = data->CacheBmp();
    if (!image || image->Width() == 0)
        return;
    // An erase DC starts inside the 2-pixel client edge, so the source must start 2 pixels further
    // in to stay aligned with the frame: for r.left = 8 the copy begins at image column 10.
    // Callers whose DC starts at the window's corner pass noEdge.
    const int e = noEdge ? 0 : HasClientEdge(ClientOf(provider)) ? 2 : 0;
    BitBlt(dc, r2.left, r2.top, r.right - r.left, r.bottom - r.top, image->Canvas().Handle(), r.left + e, r.top + e, SRCCOPY);
}

void PaintMDIFrame(TsSkinProvider* provider, HDC dc)
{
    // Unlike PaintMDIArea, this never builds the image: with no cache yet, nothing is drawn, not
    // even the plain colour.
    if (!provider || !provider->SkinData()->CacheBmp() || !ClientOf(provider))
        return;
    RECT r{};
    MDIClientOffsetRect(provider, r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (ImageHoldsClient(provider)) {
        // The destination is in window coordinates, so dc has to be a window DC whose origin is
        // the client window's outer corner.
        CopyDCFrame(dc, 0, 0, w, h, provider->SkinData()->CacheBmp()->Canvas().Handle(), r.left, r.top, 2);
        return;
    }
    // In the plain case the frame is as wide as the client edge, 2 pixels, or 0 when the window
    // has none.
    const int e = HasClientEdge(ClientOf(provider)) ? 2 : 0;
    FillDCFrame(dc, RECT{0, 0, w, h}, e, e, e, e, ui::Color(provider->FormColor()));
}

TacMDIWnd::~TacMDIWnd()
{
    // The pointers are borrowed and are only dropped. Clearing them first makes MDISkinned() false
    // for a message that arrives during the teardown, and unhooking precedes FreeBars so that
    // later messages do not meet freed bars.
    MDISkinData = nullptr;
    SkinProvider = nullptr;
    Unhook();
    FreeBars();
}

bool TacMDIWnd::MDISkinned() const { return MDISkinData && SkinProvider && MDISkinData->Skinned(false); }

bool ActiveMDIChildMaximized(HWND client)
{
    BOOL maximized = FALSE;
    // WM_MDIGETACTIVE returns the active child and writes its maximised state through lParam; with
    // no child it returns null, which counts as not maximised.
    return client && SendMessageW(client, WM_MDIGETACTIVE, 0, LPARAM(&maximized)) && maximized;
}

bool TacMDIWnd::ActiveChildMaximized() const { return ActiveMDIChildMaximized(CtrlHandle); }

void TacMDIWnd::UpdateGraphControls()
{
    if (!FForm || !FForm->HandleAllocated() || !ActiveChildMaximized())
        return;
    HWND form = FForm->HandleIfAllocated();
    // Painting goes straight to the form's DC, outside WM_PAINT. The form itself answers
    // scGetBackground for each control's bounds, which are in the same coordinates as this DC.
    HDC dc = GetDC(form);
    for (int i = 0; i < FForm->ControlCount(); ++i) {
        ui::Control* c = FForm->Controls(i);
        if (!PassesSplitterTest(c))
            continue;
        TacBGQuery query;
        query.PleaseDraw = true;
        query.R = c->BoundsRect();
        query.DrawDC = dc;
        SendAcMessage(form, scGetBackground, LPARAM(&query));
    }
    ReleaseDC(form, dc);
}

void TacMDIWnd::AfterTiling()
{
    TsSkinProvider* p = SkinProvider;
    if (!p)
        return;
    // Only marks the image and the menu line count as out of date; the repaints requested further
    // down make use of that.
    p->SkinData()->BGChanged = true;
    p->FLinesCount = -1;
    // The skinned frame draws the maximised child's system menu itself.
    if (FForm && FForm->FormStyle() == ui::fsMDIForm)
        if (ui::Form* child = FForm->ActiveMDIChild(); child && child->HandleAllocated()) {
            HWND h = child->HandleIfAllocated();
            SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) & ~LONG_PTR(WS_SYSMENU));
        }
    if (p->MDIForm)
        p->MDIForm->UpdateMDIIconItem();
    // InvalidateRect asks for the erase that brings the background back; RedrawWindow adds the
    // frame and the children, which the first call does not cover.
    InvalidateRect(CtrlHandle, nullptr, TRUE);
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
    if (p->SystemMenu)
        p->SystemMenu->UpdateItems(false);
}

void TacMDIWnd::acWndProc(ui::Message& message)
{
    // Cases that return have answered the message completely. Those that break go on to the base
    // wrapper, and the code after that call then reacts to what the base has done.
    if (Destroyed) {
        TacBaseWnd::acWndProc(message);
        return;
    }
    if (IsSkinCommand(message)) {
        // A child's paint notice is handed to the form and ends here; other skin commands continue
        // to the base wrapper.
        if (SubCodeOf(message.WParam) == scChildPaint) {
            if (FForm)
                SendAcMessageTo(FForm, scChildPaint, 0);
            return;
        }
    } else {
        const bool skinned = MDISkinned();
        const bool animating = Engine().FormAnimationActive;
        switch (message.Msg) {
        case WM_PAINT:
            // Returning without BeginPaint leaves the update region invalid, so Windows asks for
            // the paint again and it is done once the animation is over.
            if (animating)
                return;
            break;
        case WM_ERASEBKGND:
            if (!skinned || !message.WParam)
                break;
            if (!animating) {
                // A maximised child covers the client, so painting the area would be wasted; only
                // the background under the form's splitters is renewed.
                if (ActiveChildMaximized()) {
                    UpdateGraphControls();
                } else {
                    HDC dc = HDC(message.WParam);
                    const int saved = SaveDC(dc);
                    PaintMDIArea(SkinProvider, dc, false);
                    RestoreDC(dc, saved);
                }
            }
            // Reports the background as erased even when the animation suppressed the painting, so
            // that the default erase does not fill it with the class brush.
            message.Result = 1;
            return;
        case WM_STYLECHANGED:
            message.Result = CallPrevWndProc(message);
            return;
        case WM_NCPAINT:
            if (!skinned)
                break;
            // The base class is not reached here, so the system's own frame is not drawn over the
            // skinned one. The bars are painted after the frame, on the same window DC.
            if (!ActiveChildMaximized() && !animating) {
                HDC dc = GetWindowDC(CtrlHandle);
                PaintMDIFrame(SkinProvider, dc);
                PaintScrolls(CtrlHandle, -1, dc);
                ReleaseDC(CtrlHandle, dc);
            }
            message.Result = 1;
            return;
        case WM_MDITILE:
        case WM_MDICASCADE:
            // The children must be arranged first, because AfterTiling works on the resulting
            // active child and layout.
            message.Result = CallPrevWndProc(message);
            AfterTiling();
            return;
        case WM_MDISETMENU:
            message.Result = CallPrevWndProc(message);
            // The menu line belongs to the main MDI provider, so that one is marked rather than
            // this wrapper's SkinProvider. Nothing is repainted here.
            if (TsSkinProvider* main = ProviderState().MainMDIProvider) {
                main->SkinData()->BGChanged = true;
                main->MenuChanged = true;
                main->FLinesCount = -1;
            }
            return;
        case WM_PRINT:
            if (!skinned || !message.WParam)
                break;
            message.Result = 0;
            // With a border form or a maximised child the message is answered with 0 and nothing
            // is drawn.
            if (SkinProvider->BorderForm() || ActiveChildMaximized())
                return;
            {
                HDC dc = HDC(message.WParam);
                const int saved = SaveDC(dc);
                // noEdge is true because this DC starts at the window's corner; the copy then
                // includes the frame, so PaintMDIFrame is not called.
                PaintMDIArea(SkinProvider, dc, true);
                PaintScrolls(CtrlHandle, -1, dc);
                RestoreDC(dc, saved);
            }
            return;
        default:
            break;
        }
    }
    TacBaseWnd::acWndProc(message);
    // Read again because the base call may have handled the window's destruction; the handle and
    // the bars must not be used after that.
    if (Destroyed)
        return;
    if (IsSubCode(message, scBeforeScroll)) {
        // Drawing stays off until the matching scAfterScroll, so the children's individual moves
        // are not shown. Both halves are needed: without the second the client would stay frozen.
        SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
    } else if (IsSubCode(message, scAfterScroll)) {
        SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
        // Dragging the thumb stays smooth: the full redraw waits for the end of the drag.
        if (LOWORD(DWORD(message.LParam)) != SB_THUMBTRACK) {
            RedrawWindow(CtrlHandle, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
            UpdateScrollInfo(false);
            ReleaseCapture();
        }
    } else if (message.Msg == 0x3F || message.Msg == WM_PARENTNOTIFY) {
        const LONG_PTR style = GetWindowLongPtrW(CtrlHandle, GWL_STYLE);
        // The window's style bits tell which bars the client needs now. They are copied to the
        // skinned bars, either of which may be absent, before UpdateScrollInfo works with them.
        if (sBarVert)
            sBarVert->fScrollVisible = (style & WS_VSCROLL) != 0;
        if (sBarHorz)
            sBarHorz->fScrollVisible = (style & WS_HSCROLL) != 0;
        UpdateScrollInfo(true);
    } else if (message.Msg == WM_MDIREFRESHMENU && SkinProvider) {
        // Comes after the base call, so the frame is redrawn once the client has processed the
        // menu refresh.
        SkinProvider->RedrawFrame();
    }
}

} // namespace skin
