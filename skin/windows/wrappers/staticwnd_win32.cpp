// Static, link, icon and size-grip wrappers.
#include "skin/windows/wrappers/staticwnd.h"

#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/canvas.h"

#include <algorithm>

namespace skin {

namespace {

// Paints the passive windows of a dialog over the skin. Static, link and icon windows share one
// path: WM_ERASEBKGND reaches AC_WMPaint, which prepares the cache with the background, lets the
// virtual PaintText add the content and copies the result out, while WM_PAINT adds no picture. The
// size grip has its own path and draws on WM_PAINT from the parent's background and the skin's
// grip image. Messages that a wrapper does not take over go to its base class.
constexpr UINT kStaticTextFlags = DT_WORDBREAK | DT_EXPANDTABS | DT_NOCLIP;

DWORD StyleOf(HWND handle) { return DWORD(GetWindowLongW(handle, GWL_STYLE)); }
DWORD ExStyleOf(HWND handle) { return DWORD(GetWindowLongW(handle, GWL_EXSTYLE)); }

} // namespace

// ---- TacStaticWnd ----

bool TacStaticWnd::HandlePaintMessage(ui::Message& message)
{
    switch (message.Msg) {
    case WM_MOVE:
    case WM_ENABLE:
        // The cached picture depends on the window's place over its parent and on its enabled
        // state, so it is marked stale before the immediate redraw.
        SkinData->BGChanged = true;
        message.Result = CallPrevWndProc(message);
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        return true;
    case WM_SETTEXT:
        message.Result = CallPrevWndProc(message);
        // Read after the previous procedure has stored the new text; before that call it would
        // return the old one. PaintText draws from this copy.
        Caption = WindowTextOf(CtrlHandle);
        SkinData->BGChanged = true;
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        return true;
    case WM_PAINT: {
        // The picture comes with WM_ERASEBKGND.
        PaintScope paint(CtrlHandle);
        return true;
    }
    case WM_ERASEBKGND:
        // False passes the message on to the base class, so a hidden window costs no cache work.
        if (!IsWindowVisible(CtrlHandle))
            return false;
        AC_WMPaint(reinterpret_cast<HDC>(message.WParam));
        // A result of 1 tells the platform that the background is done, so it does not erase over
        // the picture.
        message.Result = 1;
        return true;
    case WM_NCPAINT:
        return true;
    }
    return false;
}

void TacStaticWnd::acWndProc(ui::Message& message)
{
    // Statics that take the focus by tab or have a static edge are left to the base class.
    if (!Destroyed && SkinData && SkinData->Skinned() && !(StyleOf(CtrlHandle) & WS_TABSTOP) &&
        !(ExStyleOf(CtrlHandle) & WS_EX_STATICEDGE) && HandlePaintMessage(message))
        return;
    TacMainWnd::acWndProc(message);
}

void TacStaticWnd::AC_WMPaint(HDC given)
{
    UpdateGeometry();
    // A device context that came with the message belongs to the caller; only one fetched here is
    // released at the end.
    HDC dc = given ? given : GetDC(CtrlHandle);
    if (!dc)
        return;
    // Restored after the copy, so a caller's context goes back with its own settings.
    const int saved = SaveDC(dc);
    SkinData->BGChanged = true;
    PrepareWndCache(SkinData, CtrlHandle, DlgMode);
    if (ui::Bitmap* cache = SkinData->CacheBmp(); cache && !cache->Empty()) {
        // Called only with a filled cache, which is why the PaintText versions use CacheBmp
        // without a check.
        PaintText();
        BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, SRCCOPY);
    }
    RestoreDC(dc, saved);
    if (!given)
        ReleaseDC(CtrlHandle, dc);
}

void TacStaticWnd::PaintText()
{
    ui::Canvas& canvas = SkinData->CacheBmp()->Canvas();
    // A clear brush keeps the text from filling its background over the skin.
    canvas.SetBrushStyle(ui::bsClear);
    AssignWindowFont(CtrlHandle, canvas.Font());
    const UINT flags = kStaticTextFlags | ((ExStyleOf(CtrlHandle) & WS_EX_RIGHT) ? DT_RIGHT : 0);
    WriteControlText(canvas, Caption.c_str(), true, RECT{0, 0, WndSize.cx, WndSize.cy}, flags, SkinData, false);
}

// ---- TacLinkWnd ----

TacLinkWnd::~TacLinkWnd()
{
    Unhook();
    if (m_font)
        DeleteObject(m_font);
}

// Matches the exact capital forms only: "See <A>help</A>" becomes "See help", while a lower-case
// tag or one with attributes stays in the text.
core::String TacLinkWnd::PlainText(core::StringView text)
{
    core::String s(text);
    for (const core::StringView tag : {core::StringView(u"</A>"), core::StringView(u"<A>")})
        for (size_t at = s.find(tag); at != core::String::npos; at = s.find(tag, at))
            s.erase(at, tag.size());
    return s;
}

void TacLinkWnd::acWndProc(ui::Message& message)
{
    if (!Destroyed && SkinData && SkinData->Skinned() && !(ExStyleOf(CtrlHandle) & WS_EX_STATICEDGE)) {
        // A link also paints itself when it takes the focus by tab.
        switch (message.Msg) {
        case WM_MOVE:
        case WM_SETTEXT:
        case WM_PAINT:
        case WM_ERASEBKGND:
        case WM_NCPAINT:
            // These five messages are handled here even for a window with WS_TABSTOP, which
            // TacStaticWnd would turn away. Others, WM_ENABLE among them, still meet that test.
            if (HandlePaintMessage(message))
                return;
            break;
        }
    }
    TacStaticWnd::acWndProc(message);
}

void TacLinkWnd::PaintText()
{
    if (!m_font) {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        // On failure the text is left out this time. The font stays null, so the next paint tries
        // again.
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
            return;
        metrics.lfMessageFont.lfUnderline = TRUE;
        m_font = CreateFontIndirectW(&metrics.lfMessageFont);
        if (!m_font)
            return;
    }
    ui::Canvas& canvas = SkinData->CacheBmp()->Canvas();
    canvas.SetBrushStyle(ui::bsClear);
    LOGFONTW lf{};
    GetObjectW(m_font, sizeof(lf), &lf);
    ui::Font& font = canvas.Font();
    // The length is bounded by the array size, so a face name without a terminator is not read
    // past its end.
    font.SetName(core::String(lf.lfFaceName, lf.lfFaceName + wcsnlen(lf.lfFaceName, LF_FACESIZE)));
    font.SetHeight(lf.lfHeight);
    font.SetCharset(lf.lfCharSet);
    font.SetStyle(ui::FontStyles(ui::fsUnderline) | (lf.lfWeight >= FW_BOLD ? ui::FontStyles(ui::fsBold) : 0u));
    const core::String text = PlainText(Caption);
    // Lines break at the window's width plus 4, so text slightly wider than the window stays on
    // one line.
    WriteControlText(canvas, text.c_str(), true, RECT{0, 0, WndSize.cx + 4, WndSize.cy}, kStaticTextFlags, SkinData,
                     false);
}

// ---- TacIconWnd ----

TacIconWnd::~TacIconWnd() { Unhook(); }

void TacIconWnd::Construct(core::StringView section, bool repaint)
{
    // Set before the base call, which may already cause a paint that depends on it. SS_ICON has
    // both low bits set; SS_BITMAP is 14, whose low bits give 2, and so counts as a bitmap.
    IsBmp = (StyleOf(CtrlHandle) & 3) != SS_ICON;
    FBmp.reset();
    TacStaticWnd::Construct(section, repaint);
}

void TacIconWnd::PaintText()
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    HDC dc = cache->Canvas().Handle();
    if (!IsBmp) {
        // The icon is asked for at each paint, so a changed icon appears. Zero sizes without
        // DI_DEFAULTSIZE draw it at its own size.
        if (HICON icon = reinterpret_cast<HICON>(SendMessageW(CtrlHandle, STM_GETICON, 0, 0)))
            DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
        return;
    }
    // The bitmap is fetched once. Even an empty result is kept until Construct resets it.
    if (!FBmp) {
        FBmp = std::make_unique<ui::Bitmap>();
        // The image stays the window's: copied, never adopted.
        if (HBITMAP image = reinterpret_cast<HBITMAP>(SendMessageW(CtrlHandle, STM_GETIMAGE, IMAGE_BITMAP, 0))) {
            BITMAP info{};
            if (GetObjectW(image, sizeof(info), &info) && info.bmWidth > 0 && info.bmHeight > 0) {
                FBmp->SetSize(info.bmWidth, info.bmHeight);
                HDC src = CreateCompatibleDC(nullptr);
                HGDIOBJ old = SelectObject(src, image);
                BitBlt(FBmp->Canvas().Handle(), 0, 0, info.bmWidth, info.bmHeight, src, 0, 0, SRCCOPY);
                // The window's bitmap must leave this context before the context is deleted, since
                // a bitmap can be selected into only one at a time.
                SelectObject(src, old);
                DeleteDC(src);
            }
        }
    }
    if (!FBmp->Empty() && FBmp->Width() > 0)
        BitBlt(dc, 0, 0, FBmp->Width(), FBmp->Height(), FBmp->Canvas().Handle(), 0, 0, SRCCOPY);
}

// ---- TacSizerWnd ----

void TacSizerWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacMainWnd::acWndProc(message);
        return;
    }
    if (message.Msg == WM_PAINT) {
        AC_WMPaint();
        return;
    }
    if (AbsorbEraseAndFrame(message))
        return;
    TacMainWnd::acWndProc(message);
    if (message.Msg == WM_NCHITTEST) {
        // Set after the base call so that it replaces that answer; the platform then treats a drag
        // here as sizing by the corner.
        message.Result = HTBOTTOMRIGHT;
        // The cursor is on the grip now, so no other control should remain the active one.
        if (skin::SkinManager* m = DefaultManager(); m && IsWindowEnabled(CtrlHandle))
            m->SetActiveControl(nullptr);
    }
}

void TacSizerWnd::AC_WMPaint()
{
    UpdateGeometry();
    PaintScope paint(CtrlHandle);
    skin::SkinManager* manager = SkinData->GetSkinManager();
    if (!manager || WndSize.cx <= 0 || WndSize.cy <= 0)
        return;
    const int global = manager->GetConstData().IndexGLobalInfo;
    const int mask = manager->GetMaskIndex(global, u"GLOBALINFO", u"GRIPIMAGE");
    if (!manager->IsValidImgIndex(mask))
        return;
    HDC dc = GetDC(CtrlHandle);
    if (!dc)
        return;
    // Background and grip are put together off screen and copied in one step, which avoids
    // flicker.
    std::unique_ptr<ui::Bitmap> bmp = NewBmp24(WndSize.cx, WndSize.cy);
    TacBGQuery query;
    query.R = RECT{0, 0, WndSize.cx, WndSize.cy};
    query.Offset = WndPos;
    query.DrawDC = bmp->Canvas().Handle();
    QueryBgOfWnd(query, ParentWnd, true);
    // The parent's picture is read at this window's place: position (200, 150) with offset (3, 25)
    // starts at (203, 175). A plain colour is filled in instead when the parent reports one.
    if (query.BgType == 2 && query.Bmp)
        BitBlt(bmp->Canvas().Handle(), 0, 0, WndSize.cx, WndSize.cy, query.Bmp->Canvas().Handle(),
               WndPos.x + query.Offset.x, WndPos.y + query.Offset.y, SRCCOPY);
    else if (query.BgType == 1)
        FillDCSolid(bmp->Canvas().Handle(), RECT{0, 0, WndSize.cx, WndSize.cy}, ui::Color(query.Color));
    const MaskData& m = manager->Mask(mask);
    const int w = MaskImageWidth(m), h = MaskStateHeight(m);
    // The grip sits in the bottom right corner: an image 12 wide in a window of 17 starts at 5.
    // One larger than the window starts at 0 and loses its right or lower part.
    PaintMaskGlyph(bmp.get(), POINT{std::max<LONG>(WndSize.cx - w, 0), std::max<LONG>(WndSize.cy - h, 0)}, 0, 1, m,
                   MakeCacheInfo(bmp.get(), 0, 0));
    BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, bmp->Canvas().Handle(), 0, 0, SRCCOPY);
    ReleaseDC(CtrlHandle, dc);
}

} // namespace skin
