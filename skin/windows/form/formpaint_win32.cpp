// The skinned form's image: the whole window (frame, title, icon, caption, buttons, grip and client
// background) is built off screen in the skin state's cache bitmap and copied out strip by strip for
// the non-client paint, and as a block for the client area. Small changes (one caption button, the
// title) repaint only their part of the image.
#include "skin/windows/form/skinprovider.h"

#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/paintsupport.h"
#include "skin/engine/painting/skinnedforms.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/engine/base/system.h"
#include "skin/windows/form/borderform.h"
#include "skin/windows/form/mdiwnd.h"
#include "skin/windows/form/sysmenu.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/application.h"

#include <algorithm>

namespace skin {

namespace {

// Nearly everything here works around one flag and three stored bitmaps. BGChanged marks the cache
// bitmap as out of date; PaintFormCache rebuilds it and the paint handlers then copy from it, so
// they need no knowledge of the skin. m_titleBG holds a title background for a quick rebuild, and
// m_tempBmp holds the strip behind the caption buttons, from which a single button can be redrawn.
// The image has its own coordinates: the client area starts at OffsetX, OffsetY, and with
// ExBorders there are shadow margins around the form. Background, title, stored copies, text and
// buttons must go in in a fixed order, or a stored copy would contain things drawn later.
constexpr UINT kCaptionFlags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER; // $8824
// The parts are 0x8000 + 0x0800 + 0x0020 + 0x0004 = 0x8824; DT_CALCRECT adds 0x0400, the measuring
// form that PaintCaptionText uses for a caption plate.
static_assert(kCaptionFlags == 0x8824);
static_assert((kCaptionFlags | DT_CALCRECT) == 0x8C24);

int RectW(const RECT& r) { return r.right - r.left; }
int RectH(const RECT& r) { return r.bottom - r.top; }

using paint::SavedDC;

void CopyBmp(ui::Bitmap& dst, int dx, int dy, int w, int h, ui::Bitmap& src, int sx, int sy)
{
    // A zero or negative size copies nothing, so callers can pass computed widths and heights as
    // they come.
    if (w > 0 && h > 0)
        BitBlt(dst.Canvas().Handle(), dx, dy, w, h, src.Canvas().Handle(), sx, sy, SRCCOPY);
}

// A visible child window of parent printed into dc (origin at parent's client area) at its place.
void PrintChildWindow(HDC dc, HWND parent, HWND child, LPARAM flags)
{
    RECT r{};
    if (!IsWindowVisible(child) || !GetWindowRect(child, &r))
        return;
    // GetWindowRect gives screen coordinates. Passing both corners in one call lets Windows treat
    // them as a rectangle, which keeps left below right in a mirrored parent.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    SavedDC saved(dc);
    // The clip must be set before the origin moves, because r is still in the parent's
    // coordinates.
    IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    // The child draws from its own (0,0). For a child at (30,40) the window origin becomes
    // (-30,-40), so that point lands at (30,40) of the parent.
    OffsetWindowOrgEx(dc, -r.left, -r.top, nullptr);
    // Frame, client and background are asked for whatever the caller passed. The caller's other
    // flags go through, so PRF_CHILDREN also reaches the child's own children.
    SendMessageW(child, WM_PRINT, WPARAM(dc), flags | PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
}

// The visible windowed children of parent printed into dc, bottom of the z-order first so that the
// top ones end in front.
void PrintWindowedChildren(HDC dc, HWND parent, LPARAM flags)
{
    // GW_CHILD gives the top child and GW_HWNDLAST the bottom one, from which the loop climbs.
    // Without children both calls give null and nothing is printed.
    for (HWND child = GetWindow(GetWindow(parent, GW_CHILD), GW_HWNDLAST); child;
         child = GetWindow(child, GW_HWNDPREV))
        PrintChildWindow(dc, parent, child, flags);
}

} // namespace

// ---- Measures of the image ----

int TsSkinProvider::TitleBottom() const
{
    // The row of the image where the title ends, counted from the top of the image and so
    // including the shadow margin: border 8, caption 23 and shadow 10 give 41.
    const FormFrame f = Frame();
    return PlainBorderWidth(f, false) + skin::CaptionHeight(f, true) + ShadowSize().Top;
}

bool TsSkinProvider::SingleImageBorder() const
{
    SkinManager* manager = FCommonData->GetSkinManager();
    // A missing or invalid border mask counts as a single image. The answer decides whether
    // PaintFormCache may save and reuse the title background, which a border with several images
    // would rule out.
    if (!manager || !manager->IsValidImgIndex(FCommonData->BorderIndex))
        return true;
    return manager->Mask(FCommonData->BorderIndex).ImageCount <= 1;
}

namespace {

// Width of the caption-button block as the layout places it: the right margin, the system buttons
// with their spacing and, with user buttons, 8 more and each user button.
int ButtonsWidth(TsSkinProvider& p, SkinManager* manager)
{
    const TsSkinData& sd = manager->GetSkinData();
    const bool standard = IsStandardCaption(p.Frame());
    int w = sd.BIRightMargin;
    // State -1 marks a button that is not there, whose rectangle must not count. The close button
    // gets no spacing, unlike the others in a standard caption. With margin 4, close 30, two
    // buttons of 28 and spacing 2 the sum is 4 + 30 + 30 + 30 = 94.
    if (p.ButtonClose.State != -1)
        w += RectW(p.ButtonClose.Rect);
    for (const TsCaptionButton* b : {&p.ButtonMax, &p.ButtonMin, &p.ButtonHelp})
        if (b->State != -1)
            w += RectW(b->Rect) + (standard ? sd.BISpacing : 0);
    bool any = false;
    for (const TsTitleButton& b : p.TitleButtons())
        if (b.Visible()) {
            // The extra 8 is added once, however many user buttons there are: one of width 20 with
            // spacing 2 turns 94 into 94 + 22 + 8 = 124.
            any = true;
            w += RectW(b.BtnData.Rect) + (standard ? sd.BISpacing : 0);
        }
    return w + (any ? 8 : 0);
}

int VisibleSysButtons(const TsSkinProvider& p)
{
    // Without a close button the result is 0 even if other buttons are present, and both callers
    // then leave out the TITLEBAR mask.
    int n = 0;
    for (const TsCaptionButton* b : {&p.ButtonClose, &p.ButtonMax, &p.ButtonMin, &p.ButtonHelp})
        n += b->State != -1;
    return p.ButtonClose.State == -1 ? 0 : n;
}

int TitleBarMaskWidth(const MaskData& m, int buttonsWidth)
{
    // The division comes first and drops the remainder: a bitmap 90 wide and buttons of 94 give 90
    // / 9 * 2 + 94 = 114.
    if (m.Bmp)
        return m.Bmp->Width() / 9 * 2 + buttonsWidth;
    // Takes two thirds of one image's width: R 120 wide with 2 images gives 120 / 6 * 2 = 40 plus
    // the buttons. The max keeps an ImageCount of 0 from dividing by zero.
    return RectWidth(m.R) / std::max(1, m.ImageCount * 3) * 2 + buttonsWidth;
}

} // namespace

// ---- Building the image ----

SIZE TsSkinProvider::CacheSizeNeeded() const
{
    const FormFrame f = Frame();
    const Rect s = skin::ShadowSize(f);
    int h = f.WindowHeight;
    // The extended border adds its extras, both vertical shadow margins and one row for a menu
    // line. A window 300 high with extras 6 and 4, shadows 10 and 12 and a menu needs 333 rows.
    if (f.ExBorders)
        h += ExTitleExtra(f) + ExBorderExtra(f) + s.Top + s.Bottom + (MenuPresent() && MenuHeight() > 0 ? 1 : 0);
    return SIZE{skin::CaptionWidth(f), h};
}

bool TsSkinProvider::CacheSizeChanged() const
{
    const ui::Bitmap* cache = FCommonData->CacheBmp();
    const SIZE size = CacheSizeNeeded();
    // A missing or empty bitmap counts as changed. This only compares; the resizing is left to
    // PaintFormCache.
    return !cache || cache->Empty() || cache->Width() != size.cx || cache->Height() != size.cy;
}

// Brings the image up to date if BGChanged is set, either by the short way, which redoes only the
// title from m_titleBG, or by a full rebuild. The early returns leave BGChanged set, so a later
// paint tries again. When the flag is clear, only the state flags at the end are touched.
void TsSkinProvider::PaintFormCache()
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!Form || !Form->HandleAllocated() || (Form->ControlState() & ui::csCreating) || !manager || !Skinned())
        return;
    const FormFrame f = Frame();
    const Rect s = skin::ShadowSize(f);
    const bool ex = f.ExBorders;
    const bool exMode1 = ex && manager->GetSkinData().ExDrawMode == 1;
    const bool menuShown = MenuPresent() && MenuHeight() > 0;
    const SIZE size = CacheSizeNeeded();
    const int w = size.cx, h = size.cy;
    if (w <= 0 || h <= 0 || f.WindowWidth <= 0 || f.WindowHeight <= 0)
        return;
    FCommonData->EnsureCacheBmp();
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!cache)
        return;
    // A live resize changes the size at every step: the image keeps its buffer while the size fits.
    cache->SetSpareCapacity(true);
    if (cache->Empty() || cache->Width() == 0) {
        // The extended border needs an alpha channel for its shadow; PaintExBorderImage does
        // nothing on a bitmap that is not 32-bit.
        cache->SetPixelFormat(ex ? ui::pf32bit : ui::pf24bit);
        cache->SetSize(w, h);
        FCommonData->UpdateCtrlState(false);
        // Children are told of the skin state only when the bitmap is first given a size, and not
        // while the form is still loading.
        if (!Form->HasState(core::csLoading)) {
            ui::Message m{SM_SKINCMD, SkinWParam(scCtrlSkinState), 1, 0};
            SendMsgToChildControls(Form, m);
        }
    }
    // While a child's command has the frame frozen, the system's menu is half changed (the child's
    // icon and buttons come or go): the line is rebuilt once the command has ended the update.
    if (MenuChanged && FCommonData->FUpdating && IsMDIFrame() && ActiveMDIChildMaximized(Form->ClientHandle()))
        if (ui::Form* child = Form->ActiveMDIChild(); child && child->Showing())
            return;
    if (FCommonData->BGChanged) {
        const int ch = skin::CaptionHeight(f, true);
        const int titleBottom = TitleBottom();
        // The form's own rectangle in the image, inside the shadow margins. For a minimised form
        // it ends with the title.
        Rect t{s.Left, s.Top, w - s.Right, h - s.Bottom};
        if (f.Iconic)
            t.Bottom = titleBottom - s.Bottom + 1;
        // The rectangles must be current before anything measures the title, as ButtonsWidth adds
        // up their widths.
        UpdateButtonRects();
        // The short way leaves the rows below the title as they are, so it needs an unchanged menu
        // line, an image as high as the window, and a saved title that is fresh and of the same
        // width. Extended borders always take the full way, since their frame and shadow are
        // composed over the finished form.
        if (!MenuChanged && SingleImageBorder() && m_titleBG && !m_titleBGStale && m_titleBG->Width() == w &&
            cache->Height() == f.WindowHeight && ch != 0 && !ex) {
            if (FDrawNonClientArea) {
                CopyBmp(*cache, 0, 0, m_titleBG->Width(), m_titleBG->Height(), *m_titleBG, 0, 0);
                RedrawTitleFromSaved(Rect{0, 0, m_titleBG->Width(), m_titleBG->Height()});
            }
        } else {
            // Tells HandleNCPaint to fit the window region to the new image at its next paint.
            RgnChanged = true;
            // Format and size are set again, since the window size or the use of extended borders
            // can differ from when the bitmap was made.
            cache->SetPixelFormat(ex ? ui::pf32bit : ui::pf24bit);
            cache->SetSize(w, h);
            const int state = FormActive ? 1 : 0;
            // With this bit set PaintClientArea fills the client with the form's colour and does
            // not copy the image. Without extended borders it is therefore enough to fill the
            // title rows: caption 23 and border 4 give 28 rows.
            if (FCommonData->CtrlSkinState & 1) {
                HDC dc = cache->Canvas().Handle();
                const ui::Color color = ui::Color(FormColor());
                if (ex)
                    FillDCSolid(dc, RECT{s.Left, s.Top, w - s.Right, h - s.Bottom}, color);
                else
                    FillDCSolid(dc, RECT{0, 0, w, ch + BorderWidth(true) + 1}, color);
                // In this mode the border comes from the template that PaintExBorderImage lays, so
                // none is drawn here.
                if (!exMode1) {
                    RECT client{};
                    PaintControlBorder(dc, RECT{t.Left, t.Top, t.Right, t.Bottom}, BorderWidth(true), FCommonData.get(),
                                       state, client);
                }
            } else if (!HasSkinnedBorder() || exMode1) {
                // Only the section's background is painted when there is no skinned border or the
                // template supplies it.
                PaintSectionBg(FCommonData->SkinIndex, FCommonData->SkinSection(), EmptyCacheInfo, state, t, POINT{},
                               cache, manager, FCommonData->Texture, FCommonData->HotTexture, MaskKeyColor);
            } else {
                PaintControlItem(FCommonData.get(), EmptyCacheInfo, true, state, t, POINT{}, cache, false);
            }
            if (GripShowing()) {
                // Cleared before the call because PaintGripImage asks FCommonData for the
                // background of this same, partly built image.
                FCommonData->BGChanged = false;
                PaintGripImage(cache->Canvas().Handle());
            }
            const TCacheInfo ci = MakeCacheInfo(cache, 0, 0);
            // In mode 1 the title is painted from the callback inside PaintExBorderImage, once the
            // template is in place.
            if (!exMode1)
                PaintTitleBar(ci);
            if (menuShown)
                PaintMenuLine(cache);
            PaintMDIAreaSection(cache);
            // With extended borders the text has to be in before PaintExBorderImage, which makes
            // the form's pixels opaque and composes the frame around them.
            if (ex && !exMode1)
                PaintCaptionText(false);
            if (ex)
                PaintExBorderImage(exMode1, titleBottom);
            // Without extended borders the caption text is not yet in the image, so the saved copy
            // has none. Saving after the text would make an old caption show through when the
            // title is redrawn from it.
            if (SingleImageBorder() && (!m_titleBG || m_titleBGStale || m_titleBG->Width() != w))
                SaveTitleBg();
            if (!ex)
                PaintCaptionText(false);
            if (ch != 0 && FDrawNonClientArea) {
                // The strip is stored before the buttons are painted. RedrawCaptionButton takes
                // the bare background from it, and would otherwise paint a new state over the old
                // one.
                StoreButtonStrip(true);
                PaintCaptionButtons();
            }
            MenuChanged = false;
            // The client comes from the image: the form's own drawing goes into it, at the client's place.
            if (Form->OnPaint && FCommonData->NeedsCachePaint()) {
                HDC dc = cache->Canvas().Handle();
                SavedDC saved(dc);
                // Moves the client's (0,0) to its place in the image: with OffsetX 8 and OffsetY
                // 31 it lands on pixel (8,31).
                SetWindowOrgEx(dc, -OffsetX(), -OffsetY(), nullptr);
                Form->PaintClientTo(dc);
            }
        }
    }
    // BltFrameFromCache reads this to tell the first build from later ones.
    FirstInitialized = true;
    FCommonData->BGChanged = false;
    FCommonData->FUpdating = false;
}

int TsSkinProvider::MenuLineHeight() const
{
    // A line count of 0 still gives one row of menu; two lines of 20 give 40. The separating row
    // below the menu is not included, and callers that need it add 1.
    return MenuPresent() && MenuHeight() > 0 ? std::max(FLinesCount, 1) * MenuHeight() : 0;
}

// Paints the title in layers: the title section, the icon, then the mask behind the button block.
// Text and buttons are left to other methods, so that the background can be stored between the
// steps.
void TsSkinProvider::PaintTitleBar(const TCacheInfo& ci)
{
    const FormFrame f = Frame();
    const int ch = skin::CaptionHeight(f, true);
    SkinManager* manager = FCommonData->GetSkinManager();
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (ch == 0 || !FDrawNonClientArea || !manager || !cache)
        return;
    const Rect s = skin::ShadowSize(f);
    const int w = cache->Width();
    const int index = TitleSkinIndexOf();
    const bool exMode1 = f.ExBorders && manager->GetSkinData().ExDrawMode == 1;
    if (manager->IsValidSkinIndex(index) && !exMode1) {
        // For a minimised form the two s.Bottom terms cancel, leaving TitleBottom() + 1, so 41
        // becomes 42. The next step keeps that above the bottom shadow margin.
        Rect r{s.Left, s.Top, w - s.Right, f.Iconic ? TitleBottom() - s.Bottom + 1 + s.Bottom : TitleBottom()};
        if (f.Iconic)
            r.Bottom = std::min(r.Bottom, cache->Height() - s.Bottom);
        PaintSectionItem(index, manager->Section(index).ClassName, ci, true, FormActive ? 1 : 0, r, POINT{}, cache,
                         manager);
    }
    PaintTitleIcon();
    if (VisibleSysButtons(*this) > 0) {
        const int bar = manager->GetMaskIndex(FCommonData->SkinIndex, FCommonData->SkinSection(), u"TITLEBAR");
        if (manager->IsValidImgIndex(bar)) {
            const MaskData& m = manager->Mask(bar);
            // The mask is aligned to the right edge: a caption 400 wide and a mask 114 wide start
            // at 286.
            const int left = skin::CaptionWidth(f) - TitleBarMaskWidth(m, ButtonsWidth(*this, manager));
            PaintMaskRect(cache, Rect{left, 0, w, ch + PlainBorderWidth(f, false)}, true, EmptyCacheInfo, m,
                          FormActive ? 1 : 0, false, manager);
        }
    }
}

// Tries the sources in order: the title's own glyph, the form's icon, the application window's
// small icon, the stored application icons and last the system's default. The first one found is
// drawn.
void TsSkinProvider::PaintTitleIcon()
{
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!AppIconShown() || !cache || cache->Empty())
        return;
    const FormFrame f = Frame();
    const Rect r = TitleIconRect();
    const int iw = r.Right - r.Left, ih = r.Bottom - r.Top;
    HDC dc = cache->Canvas().Handle();
    if (FTitleIcon.HasGlyph()) {
        ui::Bitmap* glyph = FTitleIcon.Glyph();
        const int size = IconSizeFor(skin::HeaderHeight(f) - 2);
        // A width or height of 0 in FTitleIcon means the size derived from the header height.
        const int gw = FTitleIcon.Width ? FTitleIcon.Width : size;
        const int gh = FTitleIcon.Height ? FTitleIcon.Height : size;
        if (glyph->GetPixelFormat() == ui::pf32bit) {
            // A 32-bit glyph keeps its own size: its alpha is composited over the title.
            CopyMaskedOverBg(Rect{r.Left, r.Top, r.Left + glyph->Width(), r.Top + glyph->Height()},
                             Rect{0, 0, glyph->Width(), glyph->Height()}, cache, glyph, EmptyCacheInfo, false);
        } else {
            // Other glyphs are stretched; their key colour lets the title show through.
            TransparentBlt(dc, r.Left, r.Top, gw, gh, glyph->Canvas().Handle(), 0, 0, glyph->Width(), glyph->Height(),
                           COLORREF(MaskKeyColor & 0xFFFFFF));
        }
        return;
    }
    HICON icon = Form->Icon();
    if (!icon) {
        HWND app = ui::Application::Instance().Handle();
        // The window that answers WM_GETICON keeps ownership of the icon, so it must not be
        // destroyed here.
        if (app)
            icon = reinterpret_cast<HICON>(SendMessageW(app, WM_GETICON, 2 /* ICON_SMALL2 */, 0));
    }
    if (icon) {
        DrawIconEx(dc, r.Left, r.Top, icon, iw, ih, 0, nullptr, DI_NORMAL);
        return;
    }
    const int ch = skin::CaptionHeight(f, true);
    const int dw = FTitleIcon.Width ? FTitleIcon.Width : ch - r.Top;
    const int dh = FTitleIcon.Height ? FTitleIcon.Height : ch - r.Top;
    // The large icon is used only above 16 pixels and if there is one: a caption of 30 with the
    // icon at row 6 leaves 24, so the large one is scaled down to fit.
    HICON shell = dh > 16 && AppLargeIcon() ? AppLargeIcon() : AppSmallIcon();
    if (shell)
        DrawIconEx(dc, r.Left, r.Top, shell, dw, dh, 0, nullptr, DI_NORMAL);
    else
        DrawIconEx(dc, r.Left, r.Top, LoadIconW(nullptr, IDI_APPLICATION), iw, ih, 0, nullptr, DI_NORMAL);
}

// Draws the caption in the room between icon and buttons, either straight on the title or, if the
// skin has a CAPTION section, on a plate fitted to the text. The added title follows in whatever
// room is left. The image must already hold the title background.
void TsSkinProvider::PaintCaptionText(bool)
{
    const FormFrame f = Frame();
    const int ch = skin::CaptionHeight(f, true);
    SkinManager* manager = FCommonData->GetSkinManager();
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (ch == 0 || !FDrawNonClientArea || !manager || !cache || cache->Empty())
        return;
    const TsSkinData& sd = manager->GetSkinData();
    const Rect s = skin::ShadowSize(f);
    const bool exMode1 = f.ExBorders && sd.ExDrawMode == 1;
    const int captionIndex = manager->GetSkinIndex(u"CAPTION");
    const bool plate = manager->IsValidSkinIndex(captionIndex);
    const int w = cache->Width();
    RECT r{};
    // With border 4, an icon of 16, margin 2 and no shadow the text starts at 4 + 16 + 2 + 4 = 26,
    // or at 28 with a plate.
    r.left = SysBorderWidth(f, true) + (AppIconShown() ? TitleIconRect().Right - TitleIconRect().Left : 0) +
             sd.BILeftMargin + s.Left + 4 + (plate ? 2 : 0);
    r.right = w - s.Right - ButtonsWidth(*this, manager) - s.Right - 6;
    r.bottom = TitleBottom();
    // A maximised window's upper border hangs over the screen edge, so the text starts lower: a
    // border of 8 gives s.Top + 5 instead of s.Top + 2.
    r.top = f.Zoomed ? s.Top + SysBorderWidth(f, false) / 2 + 1 : s.Top + 2;
    if (exMode1) {
        OffsetRect(&r, 0, sd.ExCenterOffs);
        // Makes up for the different title height of a maximised form: heights of 30 and 24 move
        // the text by 6 / 2 - 2 = 1 row.
        if (f.Zoomed && sd.ExTitleHeight != sd.ExMaxHeight)
            OffsetRect(&r, 0, (sd.ExTitleHeight - sd.ExMaxHeight) / 2 - 2);
    }
    // On a very narrow form the icon and buttons use up the width, and no text is drawn.
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    ui::Canvas& canvas = cache->Canvas();
    HDC dc = canvas.Handle();
    SavedDC saved(dc);
    // Declared after saved, so it is destroyed first, while the DC still has the state set up
    // here.
    CaptionFontScope font(dc);
    const core::String caption = Form->Caption();
    // wchar_t has 16 bits on Windows, so the units copy one to one and surrogate pairs stay whole.
    const std::wstring wide(caption.begin(), caption.end());
    const SIZE size = CentreTitleLine(dc, wide, r);
    const UINT flags = FCaptionAlignment != ui::taLeftJustify ? DrawTextFlagsOf(Form, FCaptionAlignment) | DT_SINGLELINE |
                                                                    DT_END_ELLIPSIS | DT_NOPREFIX
                                                              : kCaptionFlags;
    const int titleIndex = TitleSkinIndexOf();
    if (!plate) {
        WriteSectionText(canvas, caption.c_str(), Form->Enabled(), r, flags, titleIndex, FormActive, manager);
        // The added title starts after the measured caption.
        r.left += size.cx;
    } else {
        RECT text = r;
        // DT_CALCRECT draws nothing and fits the rectangle to the text. The alignment is then done
        // by moving that rectangle, so that the plate can be fitted to it.
        DrawTextW(dc, wide.c_str(), int(wide.size()), &text, flags | DT_CALCRECT);
        // With 200 pixels of room and a text of 80 the spare is 120: right alignment moves the
        // text by 120, centring by 60.
        const int spare = RectW(r) - RectW(text);
        if (FCaptionAlignment == ui::taRightJustify)
            OffsetRect(&text, spare, 0);
        else if (FCaptionAlignment == ui::taCenter)
            OffsetRect(&text, spare / 2, 0);
        // The plate goes in before its text and returns its full extent, whose right edge is where
        // the added title may begin.
        const RECT plateRect = PaintCaptionPlate(*cache, text, TitleBottom(), captionIndex, FormActive, manager, m_plateBG);
        WriteSectionText(canvas, caption.c_str(), Form->Enabled(), text, flags, captionIndex, FormActive, manager);
        r.left = plateRect.right;
    }
    if (m_addedTitle && !m_addedTitle->Text().empty()) {
        const int oldLeft = r.left;
        r.left += 4;
        // Tested with the left edge before the gap of 4 was added, so the added title is drawn
        // only if more than 8 pixels remain for it.
        if (oldLeft + 12 < r.right) {
            HGDIOBJ old = SelectObject(dc, m_addedTitle->Font().Handle());
            uint32_t color = uint32_t(m_addedTitle->Font().FontColor());
            const SectionData* title = manager->IsValidSkinIndex(titleIndex) ? &manager->Section(titleIndex) : nullptr;
            // These two values stand for no colour of its own: the title section's hot colour is
            // used on an active form, its normal one on an inactive form, and 0 without a title
            // section. Another colour is mixed half and half with the section's normal colour
            // while the form is inactive.
            if (color == 0x1FFFFFFF || color == 0xFF000008) {
                color = title ? (FormActive ? title->HotFontColor[0] : title->FontColor[0]) : 0;
            } else if (!FormActive && title) {
                color = BlendColors(color, title->FontColor[0], 0.5);
            }
            SetTextColor(dc, ui::ColorToRGB(ui::Color(color)));
            const core::String& text = m_addedTitle->Text();
            const std::wstring wtext(text.begin(), text.end());
            DrawTextW(dc, wtext.c_str(), int(wtext.size()), &r, flags);
            // The previous font is selected again so that the added title's font does not stay in
            // the DC.
            SelectObject(dc, old);
        }
    }
}

// Last step of the extended border image: separates the form's pixels from the shadow, then lays
// the border template. In mode 1 it goes under the title; otherwise its frame goes around the
// finished form.
void TsSkinProvider::PaintExBorderImage(bool exMode1, int titleBottom)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!manager || !cache || cache->GetPixelFormat() != ui::pf32bit)
        return;
    const FormFrame f = Frame();
    const Rect s = skin::ShadowSize(f);
    const int w = cache->Width(), h = cache->Height();
    const Rect in{s.Left, s.Top, w - s.Right, h - s.Bottom};
    ui::Bitmap* shadow = OpaqueImageAndShadow(*cache, in, *manager, FormActive, m_borderForm.get());
    if (!shadow)
        return;
    const int ex = manager->GetConstData().ExBorder;
    if (exMode1 && manager->IsValidImgIndex(ex)) {
        const MaskData& m = manager->Mask(ex);
        const int bw = BorderWidth(true);
        // The side borders of the mask are limited to what lies outside the client: a mask border
        // of 20 with a form border of 8 and a shadow of 6 is cut to 14.
        const Rect borders{std::min<int>(m.WL, bw + s.Left), m.WT, std::min<int>(m.WR, bw + s.Right), m.WB};
        // The callback paints the title and caption that PaintFormCache left out in this mode, so
        // that they end up above the template.
        LayTemplateUnderTitle(*cache, *shadow, borders, titleBottom, [&] {
            PaintTitleBar(MakeCacheInfo(cache, 0, 0));
            PaintCaptionText(true);
        });
        return;
    }
    // The template's frame is laid around the form; the form's own pixels stay where they are.
    const auto frame = LayTemplateFrame(*cache, *shadow, in, manager->GetSkinData().ExContentOffs);
    // Key-coloured corners of the title's (or the form's) border mask show the template instead.
    int titleBorder = -1;
    const int titleIndex = TitleSkinIndexOf();
    if (manager->IsValidSkinIndex(titleIndex))
        titleBorder = manager->Section(titleIndex).BorderIndex;
    // The form's own mask gives all four corners, at most 8 pixels each; the title's only the top ones.
    const bool own = !manager->IsValidImgIndex(titleBorder);
    ReplaceMaskCornersFromFrame(*cache, *frame, in, *manager, own ? FCommonData->BorderIndex : titleBorder, true, own,
                                own ? 8 : 0);
}

// ---- Grip ----

void TsSkinProvider::PaintGripImage(HDC dc)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!manager || !cache || cache->Empty())
        return;
    const int grip = manager->GetMaskIndex(manager->GetConstData().IndexGLobalInfo, u"GLOBALINFO", u"GRIPIMAGE");
    if (!manager->IsValidImgIndex(grip))
        return;
    const MaskData& m = manager->Mask(grip);
    const int iw = MaskImageWidth(m), ih = MaskStateHeight(m);
    if (iw <= 0 || ih <= 0)
        return;
    const FormFrame f = Frame();
    const Rect s = skin::ShadowSize(f);
    const GridPoint p = GripPosition(f, cache->Width(), cache->Height(), iw, ih);
    auto bmp = NewBmp24(iw, ih);
    TacBGQuery query;
    FCommonData->GetBgInfo(query, FormActive ? 1 : 0, nullptr);
    // For a plain colour background the tile is filled with that colour instead of being read from
    // the image.
    if (query.BgType == 1) {
        FillDCSolid(bmp->Canvas().Handle(), RECT{0, 0, iw, ih}, ui::Color(query.Color));
        const int bw = SysBorderWidth(f, true);
        if (manager->IsValidImgIndex(FCommonData->BorderIndex)) {
            const MaskData& b = manager->Mask(FCommonData->BorderIndex);
            const int wr = b.WR, wb = b.WB;
            // Where the skin's border is wider than the window's, it reaches into the grip's
            // corner and must be kept: a mask border of 10 over a window border of 4 leaves 6
            // pixels, copied from the image to the right and bottom edges of the tile.
            if (wr - bw > 0 && wb - bw > 0) {
                CopyBmp(*bmp, iw - (wr - bw), 0, wr - bw, ih, *cache, cache->Width() - wr - s.Right,
                        cache->Height() - bw - ih - s.Bottom);
                CopyBmp(*bmp, 0, ih - (wb - bw), iw, wb - bw, *cache, cache->Width() - bw - iw - s.Right,
                        cache->Height() - wb - s.Bottom);
            }
        }
    } else {
        CopyBmp(*bmp, 0, 0, iw, ih, *cache, p.X, p.Y);
    }
    PaintMaskGlyph(bmp.get(), POINT{0, 0}, 0, 1, m, MakeCacheInfo(bmp.get(), 0, 0));
    BitBlt(dc, p.X, p.Y, iw, ih, bmp->Canvas().Handle(), 0, 0, SRCCOPY);
}

// ---- Caption buttons ----

void TsSkinProvider::DrawCaptionButton(TsCaptionButton& b, bool user, int state, ui::Bitmap* target, POINT at)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!manager || !target)
        return;
    // The buttons of a maximised MDI child have a drawing method of their own.
    if (b.HitCode >= htMDIClose && b.HitCode <= htMDIMinimize) {
        DrawMDIButton(b, state, target, at);
        return;
    }
    const FormFrame f = Frame();
    const FormButtonRules rules = ButtonRules();
    int mask = b.ImageIndex;
    const auto named = [&](const char16_t* name) { return TitleMaskIndex(*manager, *FCommonData, name); };
    bool disabled = false;
    if (!user) {
        // Maximise on a maximised form and minimise on a minimised one act as restore, so both
        // take the restore image.
        if (b.HitCode == htMaxButton && f.Zoomed)
            mask = named(u"BICONNORM");
        else if (b.HitCode == htMinButton && f.Iconic)
            mask = named(u"BICONNORM");
        else if (b.HitCode == htMaxButton && f.Iconic) {
            mask = named(u"BICONMAX");
            disabled = !rules.EnabledMax();
        }
        if (b.HitCode == htMaxButton && !f.Iconic)
            disabled = !(rules.EnabledMax() || (f.Zoomed && rules.EnabledRestore()));
        if (b.HitCode == htMinButton && !f.Iconic)
            disabled = !rules.EnabledMin();
    }
    // The hit code gives the index of a user button. The bound check leaves tb null for a code
    // with no button behind it.
    TsTitleButton* tb = user && b.HitCode >= htUserButton && size_t(b.HitCode - htUserButton) < FTitleButtons.size()
                            ? &FTitleButtons[size_t(b.HitCode - htUserButton)]
                            : nullptr;
    if (tb && !tb->Enabled)
        disabled = true;
    // An inactive form shows its buttons dimmed only at rest; under the mouse they look live.
    const bool inactiveLook = (!FormActive || disabled) && state == 0;
    // A user button may turn the skin's image off and show its glyph alone. A disabled system
    // button keeps the dimmed look even in a state other than 0.
    if (manager->IsValidImgIndex(mask) && (!tb || tb->UseSkinData))
        PaintMaskGlyph(target, at, state, inactiveLook || (!user && disabled) ? 2 : 1, manager->Mask(mask),
                       MakeCacheInfo(target, 0, 0));
    if (tb && tb->HasGlyph()) {
        ui::Bitmap* glyph = tb->Glyph();
        const int pressed = state == 2 ? 1 : 0;
        // The glyph is centred and moves by one pixel while pressed: a button of 30 and a glyph of
        // 16 give an offset of 7, or 8 when pressed.
        const int x = at.x + (RectW(b.Rect) - glyph->Width()) / 2 + pressed;
        const int y = at.y + (RectH(b.Rect) - glyph->Height()) / 2 + pressed;
        if (glyph->GetPixelFormat() == ui::pf32bit) {
            CopyMaskedOverBg(Rect{x, y, x + glyph->Width(), y + glyph->Height()},
                             Rect{0, 0, glyph->Width(), glyph->Height()}, target, glyph, EmptyCacheInfo, false);
        } else {
            auto copy = NewBmp24(glyph->Width(), glyph->Height());
            CopyBmp(*copy, 0, 0, glyph->Width(), glyph->Height(), *glyph, 0, 0);
            // The bottom left pixel supplies the transparent colour. It is read from the 24-bit
            // copy, so key and pixels have the same format when they are compared.
            const ui::Color key = copy->PixelColor(0, copy->Height() - 1);
            CopyKeyedBmp(target, copy.get(), x, y, key);
        }
    }
}

void TsSkinProvider::PaintCaptionButtons()
{
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    // The rectangles are laid out again first, since the drawing below places each button by them.
    UpdateButtonRects();
    for (TsCaptionButton* b : {&ButtonClose, &ButtonMax, &ButtonMin, &ButtonHelp}) {
        if (b->State == -1)
            continue;
        // While a button's timer runs, the image gets its resting look, so that no passing stage
        // of the fade is kept in it.
        const int state = b->Timer && b->Timer->Enabled() ? 0 : b->State;
        DrawCaptionButton(*b, false, state, cache, POINT{b->Rect.left, b->Rect.top});
    }
    for (TsTitleButton& t : FTitleButtons) {
        if (!t.Visible())
            continue;
        TsCaptionButton& b = t.BtnData;
        // A user button's visibility is held apart from its state, so a negative state is drawn as
        // 0.
        DrawCaptionButton(b, true, std::max(0, b.State), cache, POINT{b.Rect.left, b.Rect.top});
    }
    PaintMDIButtons();
}

// Repaints one button in the image and then on the window, without a rebuild. System buttons that
// may glow, or that sit in an extended border, are handed to the fade instead.
void TsSkinProvider::RedrawCaptionButton(int hitCode)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    TsCaptionButton* b = ButtonOfCode(hitCode);
    if (!b || !manager || !Form || !Form->HandleAllocated() || !FDrawNonClientArea || !Skinned())
        return;
    const FormFrame f = Frame();
    const bool user = hitCode >= htUserButton;
    const bool mdi = hitCode >= htMDIClose && hitCode <= htMDIMinimize;
    if (!user && !mdi && (manager->AllowGlowing() || f.ExBorders)) {
        FadeToButtonState(*b, [this](TsCaptionButton& button, int state, int steps, bool up) {
            StartBtnAnimation(button, state, steps, up);
        });
        return;
    }
    ui::Bitmap* cache = FCommonData->CacheBmp();
    // A stale image cannot be patched, so the whole frame is repainted.
    if (!cache || cache->Empty() || FCommonData->BGChanged) {
        RedrawFrame();
        return;
    }
    if (b->State == -1) {
        DropButtonGlow(*b);
        return;
    }
    // On a narrow form a button can slide over the icon; drawing it there would damage the icon.
    // With the icon ending at 24, a button at 20 is skipped.
    if (AppIconShown() && b->Rect.left < TitleIconRect().Right)
        return;
    // The background under the button comes back from the stored strip (right-aligned to the caption).
    if (m_tempBmp && !m_tempBmp->Empty())
        RestoreFromTitleStrip(*cache, *m_tempBmp, skin::CaptionWidth(f) - m_tempBmp->Width() - 1, b->Rect);
    // The image is updated before the window, so that later frame paints copy the same look.
    DrawCaptionButton(*b, user, std::max(0, b->State), cache, POINT{b->Rect.left, b->Rect.top});
    {
        WindowDC wdc(Form->Handle());
        SavedDC saved(wdc.Get());
        int x = b->Rect.left, y = b->Rect.top;
        // The image is larger than the window by the extras and the shadow: a button at 300 with
        // an extra of 4 and a shadow of 10 is at 286 on the window.
        if (f.ExBorders) {
            x -= ExBorderExtra(f) + skin::ShadowSize(f).Left;
            y -= ExTitleExtra(f) + skin::ShadowSize(f).Top;
        }
        BitBlt(wdc.Get(), x, y, RectW(b->Rect), RectH(b->Rect), cache->Canvas().Handle(), b->Rect.left, b->Rect.top,
               SRCCOPY);
    }
    // The glow is kept only for a button that is hot and is not a user button.
    if (b->State != 1 || user)
        DropButtonGlow(*b);
}

// Keeps a copy of the title's right end as it looks without buttons. It must be called before
// PaintCaptionButtons.
void TsSkinProvider::StoreButtonStrip(bool fullHeight)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!manager || !cache || cache->Empty())
        return;
    const FormFrame f = Frame();
    const Rect s = skin::ShadowSize(f);
    const int w = SysBorderWidth(f, true) + ButtonsWidth(*this, manager) + s.Right + 10;
    const int h = PlainBorderWidth(f, true) + skin::CaptionHeight(f, true) + SysBorderWidth(f, false) + MenuHeight() +
                  s.Top;
    if (w <= 0 || h <= 0)
        return;
    if (!m_tempBmp) {
        m_tempBmp = std::make_unique<ui::Bitmap>();
        m_tempBmp->SetSpareCapacity(true);
    }
    // Without fullHeight only the border and caption rows are copied, which is what
    // RedrawTitleFromSaved has just redrawn.
    const int copyH = fullHeight ? h : PlainBorderWidth(f, true) + skin::CaptionHeight(f, true);
    // RestoreButtonStrip and RedrawCaptionButton compute the same left edge, including the 1, from
    // the strip's width. A change here must be made there too, or the background returns shifted.
    StoreTitleStrip(*m_tempBmp, *cache, skin::CaptionWidth(f) - w - 1, w, h, copyH);
}

void TsSkinProvider::RestoreButtonStrip()
{
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!m_tempBmp || !cache || cache->Empty())
        return;
    // Puts the whole strip back at once, which removes the buttons from the image.
    CopyBmp(*cache, skin::CaptionWidth(Frame()) - m_tempBmp->Width() - 1, 0, m_tempBmp->Width(), m_tempBmp->Height(),
            *m_tempBmp, 0, 0);
}

void TsSkinProvider::SaveTitleBg()
{
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    const FormFrame f = Frame();
    const int h = PlainBorderWidth(f, true) + skin::CaptionHeight(f, true) + skin::ShadowSize(f).Top;
    if (h <= 0)
        return;
    if (!m_titleBG) {
        m_titleBG = NewBmp32(cache->Width(), h);
        m_titleBG->SetSpareCapacity(true);
    } else
        m_titleBG->SetSize(cache->Width(), h);
    // From now on PaintFormCache can take the short way, until the copy is marked stale again or
    // the width changes.
    m_titleBGStale = false;
    CopyBmp(*m_titleBG, 0, 0, cache->Width(), h, *cache, 0, 0);
}

// Second half of the short way: PaintFormCache has copied the saved background into the image, and
// this adds the layers that depend on the form's present state. r covers the saved bitmap from
// (0,0).
void TsSkinProvider::RedrawTitleFromSaved(const Rect& r)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!manager || !cache)
        return;
    const FormFrame f = Frame();
    const Rect s = skin::ShadowSize(f);
    const int index = TitleSkinIndexOf();
    const TCacheInfo ci = MakeCacheInfo(cache, 0, 0);
    if (manager->IsValidSkinIndex(index))
        PaintSectionItem(index, manager->Section(index).ClassName, ci, true, FormActive ? 1 : 0,
                         Rect{0, 0, r.Right, r.Bottom}, POINT{}, cache, manager);
    PaintTitleIcon();
    if (VisibleSysButtons(*this) > 0) {
        const int bar = manager->GetMaskIndex(FCommonData->SkinIndex, FCommonData->SkinSection(), u"TITLEBAR");
        if (manager->IsValidImgIndex(bar))
            PaintMaskRect(cache, Rect{r.Right - TitleBarMaskWidth(manager->Mask(bar), ButtonsWidth(*this, manager)), 0,
                                      r.Right, r.Bottom},
                          true, EmptyCacheInfo, manager->Mask(bar), FormActive ? 1 : 0, false, manager);
    }
    // The strip is taken again between background and buttons, because the title may now show the
    // other active state.
    StoreButtonStrip(false);
    PaintCaptionButtons();
    const TsSkinData& sd = manager->GetSkinData();
    RECT tr{SysBorderWidth(f, true) + (AppIconShown() ? TitleIconRect().Right - TitleIconRect().Left : 0) +
                sd.BILeftMargin + s.Left + 4,
            s.Top + 2, cache->Width() - s.Right - ButtonsWidth(*this, manager) - 6,
            PlainBorderWidth(f, false) + skin::CaptionHeight(f, true) + s.Top};
    if (tr.right <= tr.left || tr.bottom <= tr.top)
        return;
    HDC dc = cache->Canvas().Handle();
    SavedDC saved(dc);
    HFONT font = CreateCaptionFont();
    if (font)
        SelectObject(dc, font);
    WriteSectionText(cache->Canvas(), Form->Caption().c_str(), Form->Enabled(), tr, kCaptionFlags, index, FormActive,
                     manager);
    // GDI does not delete a font that is still selected, and saved restores the DC only when the
    // method ends. So a stock font is selected before the deletion.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    if (font)
        DeleteObject(font);
}

// ---- Copying the image out ----

void TsSkinProvider::CopyFromCache(HDC dc, int dstX, int dstY, int width, int height, int srcX, int srcY)
{
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (cache && width > 0 && height > 0)
        BitBlt(dc, dstX, dstY, width, height, cache->Canvas().Handle(), srcX, srcY, SRCCOPY);
}

void TsSkinProvider::BltFrameFromCache(HDC dc)
{
    if (FCommonData->BGChanged || !FCommonData->CacheBmp() || FCommonData->CacheBmp()->Empty()) {
        // Must be read before the rebuild, which sets FirstInitialized.
        ControlsChanged = !FirstInitialized;
        PaintFormCache();
        // PaintFormCache can return early with both flags still set, so they are cleared here as
        // well.
        FCommonData->BGChanged = false;
        FCommonData->FUpdating = false;
    }
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    const FormFrame f = Frame();
    const int hh = skin::HeaderHeight(f);
    const int bw1 = BorderWidth(true), bh = BorderHeight(true);
    const int fbw = f.FormBorderWidth;
    // The first image row below title and menu: border 4, caption 23 and a menu of 20 with its
    // separating row give 48, and one more for a minimised form.
    const int y0 = (f.Iconic ? 1 : 0) + PlainBorderWidth(f, true) + skin::CaptionHeight(f, true) +
                   (MenuLineHeight() > 0 ? MenuLineHeight() + 1 : 0) + fbw;
    const int fw = f.WindowWidth, fh = f.WindowHeight, cw = cache->Width(), chh = cache->Height();
    // Top, left, bottom and right are copied as four strips. The client area is left out, so child
    // windows are not painted over.
    CopyFromCache(dc, 0, 0, fw, hh, 0, 0);
    CopyFromCache(dc, 0, hh, bw1, chh - hh, 0, y0);
    CopyFromCache(dc, bw1, fh - bh, fw - bw1, bh, SysBorderWidth(f, true) + fbw, fh - PlainBorderWidth(f, true) - fbw);
    const int rx = cw - SysBorderWidth(f, true) - fbw;
    CopyFromCache(dc, rx, hh, PlainBorderWidth(f, true) + fbw, chh - bh, rx, y0);
}

void TsSkinProvider::HandleNCPaint()
{
    ProviderUnitState& unit = ProviderState();
    if (unit.MaxChildCreating || !FDrawNonClientArea || !Form || !Form->HandleAllocated())
        return;
    // With desktop composition on, the border resize mode is given up for the standard one.
    if (FResizeMode == rmBorder && DwmCompositionActive())
        FResizeMode = rmStandard;
    if (HiddenByMaximizedChild())
        return;
    // Done before the frame is measured, as the menu's height enters into the sums below.
    UpdateMenuOnce();
    const FormFrame f = Frame();
    // The region is applied once after each full rebuild. RgnChanged is cleared before the call,
    // because setting a region can bring another frame paint in here, which must not apply it
    // again.
    if (!RgnChanging && RgnChanged && (HasSkinnedBorder() || f.ThickFrame || f.Iconic)) {
        PrepareArOR();
        RgnChanged = false;
        if (Form->ShowingPhase() && Form->Position() != ui::poDefault && !f.Zoomed) {
            ApplyFormRgn(false);
        } else if (ApplyFormRgn(true, true)) {
            // The region change repaints the frame; an unchanged region is painted here.
            return;
        }
    }
    FCommonData->FUpdating = false;
    // Without an image the flag is forced, so that the branches below build one.
    if (!FCommonData->CacheBmp() || FCommonData->CacheBmp()->Empty())
        FCommonData->BGChanged = true;
    WindowDC wdc(Form->Handle());
    {
        SavedDC saved(wdc.Get());
        if (f.ExBorders) {
            const Rect s = skin::ShadowSize(f);
            // With extended borders only the band of the menu line is painted here. The source
            // rows end where the client begins: OffsetY 60 and a menu of 21 give rows 39 to 59.
            int y = skin::CaptionHeight(f, false) + SysBorderWidth(f, false) - (FSysExHeight ? 4 : 0);
            if (FCommonData->BGChanged)
                PaintFormCache();
            ui::Bitmap* cache = FCommonData->CacheBmp();
            const int menuH = (MenuLineHeight() > 0 ? MenuLineHeight() + 1 : 0);
            if (cache && !cache->Empty())
                CopyFromCache(wdc.Get(), SysBorderWidth(f, false), y, cache->Width() - s.Left - s.Right,
                              menuH + f.FormBorderWidth, SysBorderWidth(f, true) + s.Left,
                              OffsetY() - menuH - f.FormBorderWidth);
        } else if (HasSkinnedBorder() || !f.ThickFrame || f.Iconic) {
            BltFrameFromCache(wdc.Get());
        } else {
            if (FCommonData->BGChanged)
                PaintFormCache();
            ui::Bitmap* cache = FCommonData->CacheBmp();
            if (cache && !cache->Empty()) {
                // Without a skinned border only the edges are copied, each from the same place in
                // the image: a border of 4 gives strips of 7 pixels.
                const int b = BorderWidth(true) + 3;
                const int fw = f.WindowWidth, fh = f.WindowHeight, cw = cache->Width(), chh = cache->Height();
                CopyFromCache(wdc.Get(), 0, 0, fw, b, 0, 0);
                CopyFromCache(wdc.Get(), 0, b, b, chh, 0, b);
                CopyFromCache(wdc.Get(), b, fh - b, fw - b, b, b, fh - b);
                CopyFromCache(wdc.Get(), cw - b, b, b, chh, cw - b, b);
            }
        }
    }
    // Cleared last: the region is left alone during this paint and may be applied from the next
    // one on.
    RgnChanging = false;
}

// ---- The client area ----

void TsSkinProvider::HandlePaint(ui::Message& message)
{
    HWND h = Form->Handle();
    PAINTSTRUCT ps{};
    HDC dc = reinterpret_cast<HDC>(message.WParam);
    // While the form fades in its image is shown by the fade: only a DC handed over is painted, and
    // the update region is left for the repaint that ends the fade.
    const bool fading = Engine().FormAnimationActive;
    if (fading && !dc)
        return;
    const bool own = dc == nullptr;
    // BeginPaint also validates the update region. It is called even if an animation keeps the
    // form from being painted, since otherwise WM_PAINT would keep coming.
    if (own)
        dc = BeginPaint(h, &ps);
    {
        // The inner scope gives the DC its state back before EndPaint releases it.
        SavedDC saved(dc);
        FCommonData->FUpdating = false;
        if (!fAnimating && !IsDestroying(Form))
            PaintClientArea(dc, true);
    }
    if (own)
        EndPaint(h, &ps);
}

// Paints the client background and the graphic children into dc. With notify it then tells the
// children and the adapter that the form below them is done.
void TsSkinProvider::PaintClientArea(HDC dc, bool notify)
{
    if (!Form)
        return;
    const FormFrame f = Frame();
    if (FCommonData->CtrlSkinState & 1) {
        FillDCSolid(dc, RECT{0, 0, f.ClientWidth, f.ClientHeight}, ui::Color(FormColor()));
    } else {
        // During urgent painting the image is used as it is, without a rebuild.
        if (!FCommonData->UrgentPainting)
            PaintFormCache();
        if (!FCommonData->CacheBmp() || FCommonData->CacheBmp()->Empty())
            return;
        // An MDI frame's client window paints the area between its children itself; copied over
        // it here, the image would cover the children in a picture of the frame. Its band beside
        // the client window is painted at WM_PAINT (PaintMDIFrameBand).
        if (!IsMDIFrame()) {
            CopyClientImage(dc, f);
            PaintGraphicChildren(dc, Form, POINT{});
        }
    }
    if (notify) {
        // Sent only after the form's own image is complete.
        NotifyChildControls(Form);
        ui::Message done{SM_SKINCMD, SkinWParam(scUpdateDone), 0, 0};
        PassToAdapter(done);
    }
    ControlsChanged = false;
}

void TsSkinProvider::PaintMDIFrameBand(HDC dc)
{
    if (fAnimating || IsDestroying(Form) || !Form->HandleAllocated())
        return;
    HWND h = Form->Handle();
    const bool own = dc == nullptr;
    if (own)
        dc = GetDC(h);
    if (!dc)
        return;
    {
        SavedDC saved(dc);
        if (HWND client = Form->ClientHandle(); client && IsWindowVisible(client)) {
            RECT r{};
            GetWindowRect(client, &r);
            MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&r), 2);
            // Cuts the client window out of the clip, so only the band beside it is painted.
            ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
        }
        if (!(FCommonData->CtrlSkinState & 1))
            CopyClientImage(dc, Frame());
        PaintGraphicChildren(dc, Form, POINT{});
    }
    if (own)
        ReleaseDC(h, dc);
}

void TsSkinProvider::CopyClientImage(HDC dc, const FormFrame& f)
{
    if (!FCommonData->CacheBmp() || FCommonData->CacheBmp()->Empty())
        return;
    const RECT client{0, 0, f.ClientWidth, f.ClientHeight};
    // The source is the client's place in the image: offsets 8 and 31 with a client of 200 by 100
    // give the rectangle 8, 31, 208, 131.
    BltCacheExceptChildren(Form, FCommonData.get(),
                           RECT{OffsetX(), OffsetY(), OffsetX() + f.ClientWidth, OffsetY() + f.ClientHeight}, 0, 0,
                           false, dc, client);
}

void TsSkinProvider::PaintFormClient(HDC dc)
{
    if (!Form || !Form->HandleAllocated())
        return;
    HWND h = Form->Handle();
    const bool own = dc == nullptr;
    if (own)
        dc = GetDC(h);
    FCommonData->FUpdating = false;
    if (!fAnimating && !IsDestroying(Form)) {
        SavedDC saved(dc);
        // Graphic children are cut out while the background is drawn and painted after the clip is
        // restored, so they do not flicker.
        ExcludeGraphicChildren(dc, Form, 0, 0);
        PaintClientArea(dc, true);
        if (GripShowing()) {
            // PaintGripImage works in image coordinates; this shift brings them back to the
            // client: image point (300,200) with offsets 8 and 31 lands on (292,169).
            SetWindowOrgEx(dc, OffsetX(), OffsetY(), nullptr);
            PaintGripImage(dc);
        }
    }
    PaintGraphicChildren(dc, Form, POINT{});
    if (own)
        ReleaseDC(h, dc);
}

void TsSkinProvider::EraseBackground(ui::Message& message)
{
    // A form that is not yet showing leaves erasing to the previous handler.
    if (!Form->Showing()) {
        CallOld(message);
        return;
    }
    HDC dc = reinterpret_cast<HDC>(message.WParam);
    if ((message.WParam != 0 && WPARAM(message.LParam) == message.WParam) || (Form->ControlState() & ui::csPaintCopy)) {
        // A DC handed over by skin code for a copy of the form.
        if (dc) {
            if (FCommonData->BGChanged)
                PaintFormCache();
            const FormFrame f = Frame();
            ui::Bitmap* cache = FCommonData->CacheBmp();
            if (cache && !cache->Empty())
                CopyFromCache(dc, 0, 0, f.WindowWidth, f.WindowHeight, OffsetX(), OffsetY());
            else
                FillDCSolid(dc, RECT{0, 0, f.WindowWidth, f.WindowHeight}, ui::Color(WndBgColor(Form->Handle())));
        }
    } else if (!FCommonData->NeedsCachePaint()) {
        // A plain form paints its client (and grip) here; WM_PAINT only validates.
        RECT clip{};
        const bool emptyClip = !dc || GetClipBox(dc, &clip) == NULLREGION;
        // Under composition the DC passed in can have an empty clip; null makes PaintFormClient
        // get a DC of its own.
        PaintFormClient(DwmCompositionActive() && emptyClip ? nullptr : dc);
        m_clientErased = true;
    } else if (dc && !FCommonData->FUpdating) {
        RECT clip{};
        // Nothing is visible through this DC, so only the children are told.
        if (GetClipBox(dc, &clip) == NULLREGION || IsRectEmpty(&clip)) {
            NotifyChildControls(Form);
            return;
        }
    }
    // With an image the client area is painted whole from it by WM_PAINT.
    message.Result = 1;
}

// Draws the form into a foreign DC: first frame, then client, then child windows if asked for. The
// DC starts at the window's corner and is moved to the client's corner for the later steps.
void TsSkinProvider::PrintForm(ui::Message& message)
{
    HDC dc = reinterpret_cast<HDC>(message.WParam);
    HWND h = Form->HandleIfAllocated();
    if (!dc || !h || !IsWindowVisible(h) || (Form->ControlState() & ui::csCreating) || IsDestroying(Form) ||
        HasState(core::csLoading) || HiddenByMaximizedChild())
        return;
    UpdateMenuOnce();
    FCommonData->FUpdating = false;
    const FormFrame f = Frame();
    SavedDC saved(dc);
    if (f.ExBorders) {
        if (FCommonData->BGChanged)
            PaintFormCache();
        ui::Bitmap* cache = FCommonData->CacheBmp();
        // The extended image holds frame and client together, so one copy covers both and only the
        // children remain.
        if (cache && !cache->Empty())
            CopyFromCache(dc, 0, 0, cache->Width(), cache->Height(), 0, 0);
        OffsetWindowOrgEx(dc, -OffsetX(), -(OffsetY() + (MenuHeight() > 0 ? 1 : 0)), nullptr);
        // Set after the origin has moved, because the rectangle is in client coordinates.
        IntersectClipRect(dc, 0, 0, f.ClientWidth, f.ClientHeight);
        PaintGraphicChildren(dc, Form, POINT{});
        if (message.LParam & PRF_CHILDREN)
            PrintWindowedChildren(dc, h, message.LParam);
        return;
    }
    if (FDrawNonClientArea) {
        if (HasSkinnedBorder() || !f.ThickFrame) {
            BltFrameFromCache(dc);
        } else {
            if (FCommonData->BGChanged)
                PaintFormCache();
            const int b = f.FormBorderWidth + 3;
            ui::Bitmap* cache = FCommonData->CacheBmp();
            if (cache && !cache->Empty()) {
                const int fw = f.WindowWidth, fh = f.WindowHeight, cw = cache->Width(), chh = cache->Height();
                CopyFromCache(dc, 0, 0, fw, b, 0, 0);
                CopyFromCache(dc, 0, b, b, chh, 0, b);
                CopyFromCache(dc, b, fh - b, fw - b, b, b, fh - b);
                CopyFromCache(dc, cw - b, b, b, chh, cw - b, b);
            }
        }
    }
    OffsetWindowOrgEx(dc, -OffsetX(), -OffsetY(), nullptr);
    IntersectClipRect(dc, 0, 0, f.ClientWidth, f.ClientHeight);
    if (FCommonData->CtrlSkinState & 1) {
        {
            SavedDC inner(dc);
            // A plain coloured form fills its client here, so graphic children are kept out of the
            // fill and painted afterwards.
            ExcludeGraphicChildren(dc, Form, 0, 0);
            PaintClientArea(dc, true);
        }
        PaintGraphicChildren(dc, Form, POINT{});
    } else {
        PaintClientArea(dc, true);
    }
    // The area of an MDI frame between its children is its client window's: printed with the
    // frame even when its other child windows are not asked for.
    if (message.LParam & PRF_CHILDREN)
        PrintWindowedChildren(dc, h, message.LParam);
    else if (HWND client = IsMDIFrame() ? Form->ClientHandle() : nullptr)
        PrintChildWindow(dc, h, client, message.LParam);
}

// ---- The caption cover form ----

void TsSkinProvider::PlaceCaptionForm(bool fullHeight)
{
    if (!FDrawNonClientArea || fAnimating || LockCount > 0 || !Form || !Form->HandleAllocated())
        return;
    if (!m_captForm) {
        // Owned by the form it covers, so that it stays in front of it and never becomes an
        // application window of its own when the application has no main form.
        m_captForm = std::make_unique<ToolPopupForm>(GetAncestor(Form->Handle(), GA_ROOT));
        m_captFormOldProc = m_captForm->WindowProc();
        // The handler captures this, so the cover must not outlive the provider while the handler
        // is installed.
        m_captForm->SetWindowProc([this](ui::Message& m) {
            // Windows' own caption must not show through: the cover never erases.
            if (m.Msg == WM_ERASEBKGND) {
                m.Result = 1;
                return;
            }
            if (m_captFormOldProc)
                m_captFormOldProc(m);
        });
    }
    HWND cover = m_captForm->Handle();
    // Hidden first, so the cover is not seen moving from its old place.
    ShowWindow(cover, SW_HIDE);
    const FormFrame f = Frame();
    RECT r{};
    GetWindowRect(Form->Handle(), &r);
    int x = r.left, y = r.top, w = RectW(r), h = fullHeight ? RectH(r) : skin::HeaderHeight(f);
    // With extended borders only the menu line is covered: a menu of 20 gives a height of 21, and
    // no menu gives 0.
    if (f.ExBorders) {
        const int menuH = MenuLineHeight();
        x = r.left + SysBorderWidth(f, false);
        y = r.top + OffsetY() - menuH - skin::ShadowSize(f).Top - ExTitleExtra(f);
        w = RectW(r) - 2 * SysBorderWidth(f, false);
        h = menuH + (menuH ? 1 : 0);
    }
    const bool topmost = (GetWindowLongPtrW(Form->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    // Inserting the cover after the window just in front of the form puts it directly above the
    // form and below other windows. If nothing is in front, HWND_TOP does the same.
    HWND after = topmost ? HWND_TOPMOST : GetWindow(Form->Handle(), GW_HWNDPREV);
    if (!after)
        after = HWND_TOP;
    SetWindowPos(cover, after, x, y, w, h,
                 SWP_NOACTIVATE | SWP_NOREDRAW | SWP_SHOWWINDOW | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
}

void TsSkinProvider::FreeCaptionForm()
{
    if (!m_captForm)
        return;
    // The original procedure goes back before the cover is destroyed, so messages sent during its
    // destruction no longer pass through the handler that refers to this object.
    if (m_captFormOldProc)
        m_captForm->SetWindowProc(m_captFormOldProc);
    m_captFormOldProc = nullptr;
    m_captForm.reset();
}

} // namespace skin
