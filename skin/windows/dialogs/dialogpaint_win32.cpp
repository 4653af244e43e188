// The image of a skinned dialog: title bar, borders and, with an extended border window, the shadow,
// painted into the skin state's cache and copied to the window's frame and client background; the
// direct repaint of one title button; the window region cut from the skin's corner masks.
#include "skin/windows/dialogs/dialogwnd.h"

#include "skin/engine/images/bitmapops.h"
#include "skin/engine/painting/consts.h"
#include "skin/engine/data/skintables.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/paintsupport.h"
#include "skin/engine/base/system.h"
#include "skin/windows/dialogs/dialogskin.h"
#include "skin/windows/wrappers/wrapperkit.h"

#include <algorithm>

namespace skin {
namespace {

// Keeps one image of the whole dialog in the skin data's cache and serves each paint from it.
// PaintAll rebuilds the image when BGChanged is set; PaintCaption then copies the frame strips and
// PaintForm the client part, each calling PaintAll first if the image is stale. RepaintButton
// patches a single button in the image and shows it. PaintAll also sets RgnChanged, which
// Ac_WMNCPaint uses to rebuild the window region. While BorderForm exists, the image grows by the
// shadow and extra borders, and that window shows the frame instead of the dialog.
constexpr UINT kCaptionFlags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;

struct ExcludeData {
    HWND Parent;
    HDC DC;
    // Added to a child's rectangle in the parent's client coordinates to reach those of DC;
    // Ac_WMPaint passes 0, 0 because its client device context starts at the same point.
    int X, Y;
};

// Returns TRUE on each path, since FALSE would end the enumeration and leave later children uncut.
BOOL CALLBACK ExcludeChild(HWND child, LPARAM param)
{
    const auto& d = *reinterpret_cast<ExcludeData*>(param);
    // EnumChildWindows also visits deeper descendants. They are clipped to their own parents, so
    // cutting out the direct children is enough.
    if (GetParent(child) != d.Parent || !IsWindowVisible(child))
        return TRUE;
    const DWORD style = DWORD(GetWindowLongW(child, GWL_STYLE));
    if ((style & 7) == 7 && WndClassName(child) == u"Button")
        return TRUE;
    if ((style & 0x10000) && WndClassName(child).size() == 6 &&
        std::equal(WndClassName(child).begin(), WndClassName(child).end(), u"static",
                   [](char16_t a, char16_t b) { return std::towlower(wchar_t(a)) == wchar_t(b); }))
        return TRUE;
    RECT r{};
    GetWindowRect(child, &r);
    // A null source window means screen coordinates; the count of 2 converts the rectangle as its
    // two corner points.
    MapWindowPoints(nullptr, d.Parent, reinterpret_cast<POINT*>(&r), 2);
    ExcludeClipRect(d.DC, r.left + d.X, r.top + d.Y, r.right + d.X, r.bottom + d.Y);
    return TRUE;
}

} // namespace

// The cuts stay in the device context's clipping until the caller restores it, as Ac_WMPaint does
// with SaveDC and RestoreDC.
void ExcludeChildRects(HDC dc, HWND wnd, int x, int y)
{
    ExcludeData d{wnd, dc, x, y};
    EnumChildWindows(wnd, ExcludeChild, reinterpret_cast<LPARAM>(&d));
}

// Finds the image drawn on the maximise button while the dialog is maximised and on the minimise
// button while it is minimised. Gives -1 when there is no manager.
int TacDialogWnd::NormMaskIndex() const
{
    return SkinManager ? TitleMaskIndex(*SkinManager, *SkinData, u"BICONNORM") : -1;
}

void TacDialogWnd::PrepareTitleGlyph()
{
    // The small icon is preferred and the big one is the fallback. Both handles belong to the
    // window or its class, so they must not be destroyed here. With neither, TitleIcon stays null
    // and PaintTitle reserves no room for an icon.
    TitleIcon = reinterpret_cast<HICON>(SendMessageW(CtrlHandle, WM_GETICON, ICON_SMALL, 0));
    if (!TitleIcon)
        TitleIcon = reinterpret_cast<HICON>(SendMessageW(CtrlHandle, WM_GETICON, ICON_BIG, 0));
    if (!TitleIcon) {
        TitleGlyph.reset();
        return;
    }
    const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
    TitleGlyph = NewBmp24(cx, cy);
    HDC dc = TitleGlyph->Canvas().Handle();
    // The bitmap has 24 bits and no alpha, so pixels the icon leaves uncovered keep the key colour
    // to mark them as transparent.
    HBRUSH key = CreateSolidBrush(MaskKeyColor);
    RECT r{0, 0, cx, cy};
    FillRect(dc, &r, key);
    DeleteObject(key);
    DrawIconEx(dc, 0, 0, TitleIcon, cx, cy, 0, nullptr, DI_NORMAL);
}

void TacDialogWnd::PaintTitleIcon()
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!TitleIcon || !cache)
        return;
    const RECT r = IconRect();
    const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
    HDC dc = cache->Canvas().Handle();
    // LR_COPYFROMRESOURCE lets the system reload the icon from its resource at the wanted size
    // rather than stretch it. The copy is owned here and destroyed after drawing; the stock icon
    // of the other branch is shared and is not.
    if (HICON copy = HICON(CopyImage(TitleIcon, IMAGE_ICON, cx, cy, LR_COPYFROMRESOURCE))) {
        DrawIconEx(dc, r.left, r.top, copy, cx, cy, 0, nullptr, DI_NORMAL);
        DestroyIcon(copy);
    } else {
        DrawIconEx(dc, r.left, r.top, LoadIconW(nullptr, IDI_APPLICATION), cx, cy, 0, nullptr, DI_NORMAL);
    }
}

void TacDialogWnd::MakeTitleBG()
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache)
        return;
    const int h = PlainBorderWidth(Frame(), true) + CaptionHeight(true);
    TitleBG = NewBmp24(cache->Width(), h);
    BitBlt(TitleBG->Canvas().Handle(), 0, 0, cache->Width(), h, cache->Canvas().Handle(), 0, 0, SRCCOPY);
}

// Paints background, icon and text in that order, each over the last. Both r and titleBottom are
// in cache coordinates, shadow included. In exMode the background is left to the shadow template
// and the text moves down by ExCenterOffs.
void TacDialogWnd::PaintTitle(const Rect& r, int titleBottom, bool exMode)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || CaptionHeight(true) == 0)
        return;
    const FormFrame f = Frame();
    const TsSkinData& sd = SkinManager->GetSkinData();
    const int titleIndex = SkinManager->GetSkinIndex(u"FORMTITLE");
    if (!exMode && SkinManager->IsValidSkinIndex(titleIndex))
        PaintSectionItem(titleIndex, u"FORMTITLE", MakeCacheInfo(cache, 0, 0), true, FFormActive ? 1 : 0,
                         Rect{r.Left, r.Top, r.Right, Minimized() ? r.Bottom : titleBottom}, POINT{}, cache, SkinManager);
    PaintTitleIcon();
    ui::Canvas& canvas = cache->Canvas();
    HDC dc = canvas.Handle();
    paint::SavedDC saved(dc);
    CaptionFontScope font(dc);
    RECT t{};
    t.left = SysBorderWidth(f, true) + (TitleIcon ? GetSystemMetrics(SM_CXSMICON) : 0) + sd.BILeftMargin + r.Left + 4;
    t.top = r.Top + 2;
    // The cache width cancels out, leaving r.Right - TitleBtnsWidth() - 6. With a cache 500 wide,
    // r.Right 490 and buttons taking 80, the text ends at 500 - 80 - 10 - 6 = 404.
    t.right = cache->Width() - TitleBtnsWidth() - (cache->Width() - r.Right) - 6;
    t.bottom = titleBottom;
    if (exMode)
        OffsetRect(&t, 0, sd.ExCenterOffs);
    // On a narrow dialog the buttons can leave no room, and then no text is drawn.
    if (t.right > t.left && t.bottom > t.top) {
        const std::wstring text(Caption.begin(), Caption.end());
        CentreTitleLine(dc, text, t);
        if (SkinManager->IsValidSkinIndex(FCaptionSkinIndex)) {
            RECT plate = t;
            // DT_CALCRECT draws nothing and only fits the rectangle to the text. It works on a
            // copy, so that t keeps its full width for the text written over the plate.
            DrawTextW(dc, text.c_str(), int(text.size()), &plate, 0x8C24 | DT_CALCRECT);
            PaintCaptionPlate(*cache, plate, titleBottom, FCaptionSkinIndex, FFormActive, SkinManager, m_plateBG);
            WriteSectionText(canvas, Caption.c_str(), true, t, 0x8824, FCaptionSkinIndex, FFormActive, SkinManager);
        } else {
            WriteSectionText(canvas, Caption.c_str(), true, t, 0x8824, titleIndex, FFormActive, SkinManager);
        }
    }
}

// With a border window: the dialog's part of the image opaque, the shadow template laid around it,
// and the key-colour corners of the borders filled from the template (in draw mode 1 the template
// is the whole background and the title is painted over it).
void TacDialogWnd::PaintShadowFrame(const Rect& r, int titleBottom, bool exMode)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    const Rect s = ShadowSize();
    const int w = cache->Width(), h = cache->Height();
    // The dialog's own part of the image: a 320 x 240 cache with a shadow of 10 on each side gives
    // 10, 10, 310, 230.
    const Rect in{s.Left, s.Top, w - s.Right, h - s.Bottom};
    ui::Bitmap* shadow = OpaqueImageAndShadow(*cache, in, *SkinManager, FFormActive, BorderForm.get());
    if (!shadow)
        return;
    if (exMode) {
        // The borders stay zero when the skin has no valid ExBorder image.
        Rect borders{};
        if (const int ex = SkinManager->GetConstData().ExBorder; SkinManager->IsValidImgIndex(ex)) {
            const MaskData& m = SkinManager->Mask(ex);
            borders = Rect{m.WL, m.WT, m.WR, m.WB};
        }
        // The title is passed as a callback because it must go on top of the template; PaintAll
        // has not painted it in this mode.
        LayTemplateUnderTitle(*cache, *shadow, borders, titleBottom, [&] { PaintTitle(r, titleBottom, true); });
        return;
    }
    const auto frame = LayTemplateFrame(*cache, *shadow, in, SkinManager->GetSkinData().ExContentOffs);
    // The top corners follow the title's border mask when the skin has one, else the dialog's own
    // (at most 8 pixels); the bottom corners the dialog's, whole.
    const int own = SkinData->BorderIndex;
    int title = -1;
    if (const int t = SkinManager->GetSkinIndex(u"FORMTITLE"); SkinManager->IsValidSkinIndex(t))
        title = SkinManager->Section(t).BorderIndex;
    if (SkinManager->IsValidImgIndex(title))
        ReplaceMaskCornersFromFrame(*cache, *frame, in, *SkinManager, title, true, false, 0);
    else
        ReplaceMaskCornersFromFrame(*cache, *frame, in, *SkinManager, own, true, false, 8);
    ReplaceMaskCornersFromFrame(*cache, *frame, in, *SkinManager, own, false, true, 0);
}

// Does nothing unless BGChanged is set, so whoever changes the look, size or state must set it
// first. The steps build on each other: background, title, shadow, title copy, buttons.
void TacDialogWnd::PaintAll()
{
    if (!SkinData->BGChanged || !SkinManager)
        return;
    // Must come first, as the sizes below are read from the geometry it updates.
    UpdateGeometry();
    const FormFrame f = Frame();
    const Rect s = ShadowSize();
    int w = WndSize.cx, h = WndSize.cy;
    if (BorderForm) {
        // For a 300 x 200 window with a title extra of 4, a border extra of 2 and a shadow of 10
        // on each side, the height becomes 200 + 4 + 2 + 20 = 226 and the width 300 + 4 + 20 =
        // 324. A minimised dialog keeps its width of 300.
        h += ExTitleExtra(f) + ExBorderExtra(f) + s.Top + s.Bottom;
        if (!Minimized())
            w += 2 * ExBorderExtra(f) + s.Left + s.Right;
    }
    if (w <= 0 || h <= 0)
        return;
    SkinData->EnsureCacheBmp();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache)
        return;
    // The border window's image needs an alpha channel for the shadow; without that window 24 bits
    // are enough.
    cache->SetPixelFormat(BorderForm ? ui::pf32bit : ui::pf24bit);
    const int titleBottom = PlainBorderWidth(f, false) + CaptionHeight(true) + s.Top;
    const Rect r{s.Left, s.Top, w - s.Right, Minimized() ? titleBottom - s.Bottom + 1 : h - s.Bottom};
    RgnChanged = true;
    cache->SetSize(w, h);
    if (SkinManager->IsValidSkinIndex(SkinData->SkinIndex)) {
        const bool exMode = BorderForm && SkinManager->GetSkinData().ExDrawMode == 1;
        // Only the background is painted here, as the borders and title come from PaintShadowFrame
        // in this mode.
        if (exMode)
            PaintSectionBg(SkinData->SkinIndex, SkinData->SkinSection(), EmptyCacheInfo, FFormActive ? 1 : 0, r,
                           POINT{}, cache, SkinManager, -1, -1, MaskKeyColor);
        else
            PaintControlItem(SkinData, EmptyCacheInfo, true, FFormActive ? 1 : 0, r, POINT{}, cache, false);
        if (!exMode)
            PaintTitle(r, titleBottom, false);
        if (BorderForm)
            PaintShadowFrame(r, titleBottom, exMode);
        const bool singleImage = !SkinManager->IsValidImgIndex(SkinData->BorderIndex) ||
                                 SkinManager->Mask(SkinData->BorderIndex).ImageCount <= 1;
        // Taken before the buttons are painted, so the copy holds none of them, and kept until the
        // width changes.
        if (singleImage && (!TitleBG || TitleBG->Width() != w))
            MakeTitleBG();
        if (CaptionHeight(true) != 0)
            PaintBorderIcons();
    }
    // Cleared even when the skin section is not valid, so the work is not repeated on each paint
    // until something sets the flag again.
    SkinData->BGChanged = false;
}

// Draws into the cache only; the caller brings the result to the screen. An inactive dialog or a
// disabled button gets state 0 whatever b.State says, and the idle -1 is raised to 0 as well.
void TacDialogWnd::DrawButton(TsCaptionButton& b, int maskIndex, bool enabled)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || !SkinManager->IsValidImgIndex(maskIndex))
        return;
    // While a fade runs, its window over the button shows the state.
    const int state = b.Timer && b.Timer->Enabled() ? 0 : std::max(0, b.State);
    PaintMaskGlyph(cache, POINT{b.Rect.left, b.Rect.top}, FFormActive && enabled ? state : 0, 0,
                   SkinManager->Mask(maskIndex), EmptyCacheInfo);
}

void TacDialogWnd::PaintBorderIcons()
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    // A button that is not placed below keeps an empty rectangle, which the direct repaint in
    // RepaintButton turns away because its left edge is 0. Without a visible close button none is
    // placed at all.
    ButtonClose.Rect = ButtonMax.Rect = ButtonMin.Rect = ButtonHelp.Rect = RECT{};
    if (!VisibleClose() || !cache)
        return;
    const FormFrame f = Frame();
    const Rect s = ShadowSize();
    const TsSkinData& sd = SkinManager->GetSkinData();
    const int global = SkinManager->GetConstData().IndexGLobalInfo;
    const bool bigClose = ButtonClose.ImageIndex == SkinManager->GetMaskIndex(global, u"GLOBALINFO", u"BICONCLOSE");
    // The gap between buttons is dropped when the border is not a standard one and the close
    // button uses an image other than BICONCLOSE.
    const int sp = StandardBorder() || bigClose ? sd.BISpacing : 0;
    // x is the right edge of the next button and moves left. With a cache 500 wide, a margin of 5,
    // a shadow of 10 and a border of 4 it starts at 481; a button 30 wide then spans 451 to 481,
    // and with a gap of 2 the next one ends at 449.
    int x = cache->Width() - sd.BIRightMargin - s.Right - SysBorderWidth(f, true);
    const auto place = [&](TsCaptionButton& b) {
        const int bh = ButtonHeight(b.ImageIndex);
        int top;
        if (b.HaveAlignment && sd.BIVAlign == 1) {
            top = s.Top + (BorderForm && Maximized() ? 3 : 0);
        } else {
            // Centres the button in border plus caption: 4 + 26 with a button 18 high gives (30 -
            // 18) / 2 = 6, below the shadow.
            top = (PlainBorderWidth(f, true) + CaptionHeight(true) - bh) / 2 + s.Top;
            if (BorderForm && Maximized())
                top += SysBorderWidth(f, false) / 2;
            if (BorderForm && sd.ExDrawMode == 1)
                top += sd.ExCenterOffs;
        }
        b.Rect = RECT{x - SysButtonWidth(b), top, x, top + bh};
        x = b.Rect.left - sp;
    };
    // The order of these calls is the order on screen from right to left: close, maximise,
    // minimise, help.
    const bool close = SkinManager->IsValidImgIndex(ButtonClose.ImageIndex);
    const bool help = VisibleHelp() && SkinManager->IsValidImgIndex(ButtonHelp.ImageIndex);
    if (close)
        place(ButtonClose);
    if (VisibleMax())
        place(ButtonMax);
    if (VisibleMin())
        place(ButtonMin);
    if (help)
        place(ButtonHelp);
    // The title under the buttons, right-aligned to the image, for their direct repaints and fades.
    const int left = x + sp;
    // x already lies one gap beyond the last button, so adding sp gives that button's left edge.
    // The strip has to be stored before any DrawButton call, or RepaintButton would restore old
    // button images along with the title.
    if (TempBmp && left < cache->Width()) {
        const int height = PlainBorderWidth(f, true) + CaptionHeight(true) + s.Top;
        StoreTitleStrip(*TempBmp, *cache, left, cache->Width() - left, height, height);
    }
    if (close)
        DrawButton(ButtonClose, ButtonClose.ImageIndex, EnabledClose());
    if (VisibleMax()) {
        if (Maximized())
            DrawButton(ButtonMax, NormMaskIndex(), EnabledRestore());
        else
            DrawButton(ButtonMax, ButtonMax.ImageIndex, EnabledMax());
    }
    if (VisibleMin()) {
        if (Minimized())
            DrawButton(ButtonMin, NormMaskIndex(), EnabledRestore());
        else
            DrawButton(ButtonMin, ButtonMin.ImageIndex, EnabledMin());
    }
    if (help)
        DrawButton(ButtonHelp, ButtonHelp.ImageIndex, true);
}

// With glowing allowed, the change is left to a fade and the cache is not touched here. Otherwise
// the button is redrawn in the cache and then shown at once.
void TacDialogWnd::RepaintButton(int code)
{
    TsCaptionButton* b = ButtonOfCode(code);
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!b || !cache || !SkinManager)
        return;
    if (SkinManager->AllowGlowing()) {
        FadeToButtonState(*b, [this](TsCaptionButton& button, int state, int steps, bool up) {
            StartBtnAnimation(button, state, steps, up);
        });
        return;
    }
    // Skips a button without a state and one that would reach into the icon's place at the left,
    // which includes buttons that were never placed.
    if (b->State == -1 || b->Rect.left <= SysBorderWidth(Frame(), true) + GetSystemMetrics(SM_CXSMICON))
        return;
    // The button's cell gets the title background back before its image is drawn again.
    if (TempBmp && !TempBmp->Empty())
        RestoreFromTitleStrip(*cache, *TempBmp, cache->Width() - TempBmp->Width(), b->Rect);
    int mask = b->ImageIndex;
    bool enabled = true;
    if (code == HTMAXBUTTON) {
        mask = Maximized() ? NormMaskIndex() : ButtonMax.ImageIndex;
        // One button serves both maximise and restore, so either command being available is enough
        // to show it enabled.
        enabled = EnabledMax() || EnabledRestore();
    } else if (code == HTMINBUTTON && Minimized()) {
        mask = NormMaskIndex();
    } else if (code == HTCLOSE) {
        enabled = EnabledClose();
    }
    DrawButton(*b, mask, enabled);
    // Without a border window the image and the window share coordinates, so the button's
    // rectangle serves as both source and target. Otherwise the border window shows the frame and
    // has to be refreshed from the cache.
    if (!BorderForm) {
        WindowDC dc(CtrlHandle);
        paint::SavedDC saved(dc.Get());
        BitBlt(dc.Get(), b->Rect.left, b->Rect.top, b->Rect.right - b->Rect.left, b->Rect.bottom - b->Rect.top,
               cache->Canvas().Handle(), b->Rect.left, b->Rect.top, SRCCOPY);
    } else {
        BorderForm->UpdateExBordersPos(false, 255);
    }
    if (b->State != 1)
        DropButtonGlow(*b);
}

// Copies the frame as four strips and leaves the client area to PaintForm. With a border window
// there is nothing to do, as ApplyDialogRgn cuts the dialog's own frame away.
void TacDialogWnd::PaintCaption(HDC dc)
{
    if (BorderForm)
        return;
    if (SkinData->BGChanged) {
        PaintAll();
        // PaintAll can return early with the flag still set, for instance on an empty window size,
        // so it is cleared here too.
        SkinData->BGChanged = false;
        SkinData->FUpdating = false;
    }
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    HDC src = cache->Canvas().Handle();
    const int header = HeaderHeight();
    const int border = SysBorderWidth(Frame(), true);
    const int w = WndSize.cx, h = WndSize.cy;
    // For a 300 x 200 window with a header of 30 and a border of 4, the side strips start at y =
    // 30 and are 170 high, the bottom one starts at y = 196 and the right one at x = 296.
    BitBlt(dc, 0, 0, w, header, src, 0, 0, SRCCOPY);
    BitBlt(dc, 0, header, border, h - header, src, 0, header, SRCCOPY);
    BitBlt(dc, 0, h - border, w, border, src, 0, h - border, SRCCOPY);
    BitBlt(dc, w - border, header, border, h - header, src, w - border, header, SRCCOPY);
}

void TacDialogWnd::PaintForm(HDC dc)
{
    if (SkinData->BGChanged)
        PaintAll();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    const Rect s = ShadowSize();
    // The source point is the client area's origin within the image: past the shadow and border,
    // and below the header. The size is that of the whole window; clipping to the client area
    // drops the excess.
    BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), SysBorderWidth(Frame(), true) + s.Left,
           s.Top + HeaderHeight(), SRCCOPY);
    // Comes after the image has been brought up to date.
    NotifyChildWindows(CtrlHandle);
}

// A device context passed in is drawn on but not released, since it belongs to the caller; one
// fetched here is released. In both cases the clipping made for the children is undone.
void TacDialogWnd::Ac_WMPaint(HDC given)
{
    HDC dc = given ? given : GetDC(CtrlHandle);
    const int saved = SaveDC(dc);
    SkinData->FUpdating = false;
    ExcludeChildRects(dc, CtrlHandle, 0, 0);
    PaintForm(dc);
    RestoreDC(dc, saved);
    if (!given)
        ReleaseDC(CtrlHandle, dc);
}

void TacDialogWnd::PrepareArOR()
{
    // Emptied first, so that cuts from an earlier size or skin do not pile up. Without a manager
    // the list stays empty.
    ArOR.clear();
    if (SkinManager)
        CollectCornerKeyRects(ArOR, *SkinManager, SkinData->BorderIndex, SkinManager->GetSkinIndex(u"FORMTITLE"),
                              WndSize.cx, WndSize.cy);
}

// The caller owns the returned region until it passes it on, as ApplyDialogRgn does to
// SetWindowRgn.
HRGN TacDialogWnd::CreateDialogRgn(int x, int y) const { return RegionWithoutCuts(ArOR, x, y, WndSize.cx, WndSize.cy); }

void TacDialogWnd::ApplyDialogRgn(bool repaint)
{
    // A borderless dialog keeps its region as it is, except while minimised.
    if (!Minimized() && BorderStyle == FormBorderKind::None)
        return;
    // A window can refuse the region by answering this message with the same number it was sent.
    if (SendMessageW(CtrlHandle, 0xBC4D, 0x41A2, 0) == 0x41A2)
        return;
    // Set before SetWindowRgn, which can bring a frame paint in before it returns. Ac_WMNCPaint
    // then skips its region step instead of starting another change, and clears the flag when it
    // is done.
    DialogRegionChanging() = true;
    HRGN rgn;
    if (BorderForm) {
        // Leaves only the client area visible, as the border window shows the rest. With a border
        // of 4, a caption of 26 and a 300 x 200 window the region is 4, 30, 296, 196.
        const int b = SysBorderWidth(Frame(), false);
        rgn = CreateRectRgn(b, CaptionHeight(false) + b, WndSize.cx - b, WndSize.cy - b);
    } else {
        rgn = CreateDialogRgn(0, 0);
    }
    // The window owns the region from here on.
    SetWindowRgn(CtrlHandle, rgn, repaint);
}

// Applies a pending region before painting, so that the frame is drawn into the window's new
// shape.
void TacDialogWnd::Ac_WMNCPaint()
{
    if (Provider)
        Provider->InitHwndControls(CtrlHandle);
    if (!DialogRegionChanging() && RgnChanged &&
        (BorderStyle != FormBorderKind::None || (GetWindowLongW(CtrlHandle, GWL_STYLE) & WS_THICKFRAME))) {
        PrepareArOR();
        // Cleared before the region is applied, so that a nested frame paint does not find it
        // still pending.
        RgnChanged = false;
        ApplyDialogRgn(true);
    }
    {
        WindowDC dc(CtrlHandle);
        paint::SavedDC saved(dc.Get());
        PaintCaption(dc.Get());
    }
    SkinData->FUpdating = false;
    DialogRegionChanging() = false;
}

void TacDialogWnd::UpdateExBorders(bool show)
{
    ui::Bitmap* cache = SkinData ? SkinData->CacheBmp() : nullptr;
    // Turning the borders off, losing the manager and designing all end the same way: the border
    // window goes and the cache returns to 24 bits.
    if (!show || !SkinManager || SkinManager->Designing()) {
        BorderForm.reset();
        if (cache)
            cache->SetPixelFormat(ui::pf24bit);
        return;
    }
    if (BorderForm)
        return;
    BorderForm = std::make_unique<TacBorderForm>(this);
    // The image must be rebuilt, because its size now includes the shadow and extra borders. The
    // flag is set before UpdateExBordersPos, so that no image of the old size counts as current.
    SkinData->BGChanged = true;
    if (cache)
        cache->SetPixelFormat(ui::pf32bit);
    if (IsWindowVisible(CtrlHandle))
        BorderForm->UpdateExBordersPos(true, 255);
}

} // namespace skin
