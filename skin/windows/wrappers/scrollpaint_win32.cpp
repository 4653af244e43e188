// Scroll-bar painting: each bar is composed in one bitmap of its size from the skin's track, arrow
// and thumb sections over the background the window reports, and reaches the screen in one BitBlt,
// so a half-painted bar is never visible. Parts take their states from the tracking state.
#include "skin/windows/wrappers/scrollwnd.h"

#include "skin/engine/painting/consts.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinnedforms.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "ui/bitmap.h"
#include "ui/control.h"

#include <algorithm>

namespace skin {

namespace {

// Releases a window DC that the painter took itself.
struct WindowDC {
    HWND wnd;
    HDC dc;
    bool own;
    // With no DC given, this takes one over the whole window, frame included, so its origin is the
    // window's top left corner. A DC the caller passed in leaves own false and stays the caller's
    // to release.
    WindowDC(HWND w, HDC given) : wnd(w), dc(given ? given : GetWindowDC(w)), own(!given) {}
    ~WindowDC()
    {
        if (own && dc)
            ReleaseDC(wnd, dc);
    }
    // A copy would release the same DC a second time.
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
};

// Skin-table indices of one part: section, mask and textures go to the section painter, and glyph
// is the image centred on top. The track halves carry -1 there, and PaintHalf does not read it.
struct PartEntries {
    int section, mask, texture, hotTexture, glyph;
};

// Where PaintPart centres the glyph: within one default arrow length at the part's start or end,
// or over the whole part.
enum class GlyphArea { First, Last, All };

// Draws over what t already holds, since t is also handed over as the background at offset 0. An
// invalid index leaves the part without a glyph. In an area 17 wide a glyph 7 wide starts (17 - 7)
// / 2 = 5 pixels in.
void CentreGlyph(ui::Bitmap* t, int maskIndex, int state, const RECT& area, SkinManager* manager)
{
    if (!manager->IsValidImgIndex(maskIndex))
        return;
    const MaskData& m = manager->Mask(maskIndex);
    const int w = MaskImageWidth(m), h = MaskStateHeight(m);
    const POINT p{area.left + (area.right - area.left - w) / 2, area.top + (area.bottom - area.top - h) / 2};
    PaintMaskGlyph(t, p, state, 1, m, MakeCacheInfo(t, 0, 0));
}

// Sizes a bitmap kept between paints (24-bit). Arrows and thumb take turns in one bitmap: with
// spare capacity the sizes share one buffer instead of a new one per part.
ui::Bitmap* Scratch(std::unique_ptr<ui::Bitmap>& bmp, int w, int h)
{
    if (!bmp) {
        bmp = NewBmp24(w, h);
        bmp->SetSpareCapacity(true);
    } else {
        bmp->SetSize(w, h);
    }
    return bmp.get();
}

// Composes one arrow or the thumb in the scratch bitmap, first the section and then its glyph, and
// copies the result back into b at the part's place.
void PaintPart(const PartEntries& e, GlyphArea glyphArea, bool vertical, int state, const RECT& part, ui::Bitmap* b,
               SkinManager* manager, std::unique_ptr<ui::Bitmap>& scratch)
{
    const int w = part.right - part.left, h = part.bottom - part.top;
    // A part squeezed to nothing is skipped before the scratch bitmap is resized to an empty size.
    if (w <= 0 || h <= 0)
        return;
    ui::Bitmap* t = Scratch(scratch, w, h);
    // The background is b itself at the part's corner, so the part is laid over the track already
    // drawn there. The track halves therefore have to be painted before any part.
    TCacheInfo ci = MakeCacheInfo(b, part.left, part.top);
    PaintSectionItemByIndex(e.section, e.mask, e.texture, e.hotTexture, ci, true, state, Rect{0, 0, w, h},
                            POINT{part.left, part.top}, t, manager);
    RECT area{0, 0, w, h};
    // For a vertical part 30 high and a default length of 17, First gives rows 0 to 17 and Last
    // rows 13 to 30. In a part 12 high, min and max hold both to 0 to 12, so the area stays inside
    // the part.
    const int len = DefaultArrowLength();
    if (glyphArea == GlyphArea::First)
        (vertical ? area.bottom : area.right) = std::min(len, vertical ? h : w);
    else if (glyphArea == GlyphArea::Last)
        (vertical ? area.top : area.left) = std::max(0, (vertical ? h : w) - len);
    CentreGlyph(t, e.glyph, state, area, manager);
    BitBlt(b->Canvas().Handle(), part.left, part.top, w, h, t->Canvas().Handle(), 0, 0, SRCCOPY);
}

// The skin entries of one bar's parts.
struct BarEntries {
    // half1 runs from the bar's start to the middle of the thumb and half2 from there to the end.
    // The order of the fields matters, because EntriesOf fills them by position.
    PartEntries half1, half2, first, second, slider;
};

// Both lists are positional: they follow the field order of BarEntries outside and of PartEntries
// inside, so a reordered field would silently swap skin entries.
BarEntries EntriesOf(const TConstantSkinData& c, bool vertical)
{
    if (vertical)
        return {{c.IndexScrollBar1V, c.MaskScrollBar1V, c.BGScrollBar1V, c.BGHotScrollBar1V, -1},
                {c.IndexScrollBar2V, c.MaskScrollBar2V, c.BGScrollBar2V, c.BGHotScrollBar2V, -1},
                {c.IndexScrollTop, c.MaskScrollTop, c.IndexBGScrollTop, c.IndexBGHotScrollTop, c.MaskArrowTop},
                {c.IndexScrollBottom, c.MaskScrollBottom, c.IndexBGScrollBottom, c.IndexBGHotScrollBottom,
                 c.MaskArrowBottom},
                {c.IndexSliderVert, c.MaskSliderVert, c.ScrollSliderBGVert, c.ScrollSliderBGHotVert,
                 c.MaskSliderGlyphVert}};
    return {{c.IndexScrollBar1H, c.MaskScrollBar1H, c.BGScrollBar1H, c.BGHotScrollBar1H, -1},
            {c.IndexScrollBar2H, c.MaskScrollBar2H, c.BGScrollBar2H, c.BGHotScrollBar2H, -1},
            {c.IndexScrollLeft, c.MaskScrollLeft, c.IndexBGScrollLeft, c.IndexBGHotScrollLeft, c.MaskArrowLeft},
            {c.IndexScrollRight, c.MaskScrollRight, c.IndexBGScrollRight, c.IndexBGHotScrollRight,
             c.MaskArrowRight},
            {c.IndexSliderHorz, c.MaskSliderHorz, c.ScrollSliderBGHorz, c.ScrollSliderBGHotHorz,
             c.MaskSliderGlyphHorz}};
}

// A span along a bar of the given size as a rectangle of its bitmap.
RECT SpanOf(bool vertical, int width, int height, int from, int to)
{
    return vertical ? RECT{0, from, width, to} : RECT{from, 0, to, height};
}

// One track half over the bar's background (ci), its background point in window coordinates.
void PaintHalf(const PartEntries& e, const RECT& s, int state, POINT bgPoint, const TCacheInfo& ci, ui::Bitmap* b,
               SkinManager* manager)
{
    // A half is empty when the split falls on an end of the bar.
    if (s.right <= s.left || s.bottom <= s.top)
        return;
    // The painter gets a copy, so the caller's ci serves the other half unchanged.
    TCacheInfo hci = ci;
    PaintSectionItemByIndex(e.section, e.mask, e.texture, e.hotTexture, hci, true, state,
                            Rect{s.left, s.top, s.right, s.bottom}, bgPoint, b, manager);
}

} // namespace

TCacheInfo BarBackground(const TacScrollWnd& sw, HWND handle)
{
    TacBGQuery q;
    QueryBgOfWnd(q, handle, false);
    // A provider answers for its form's client area, while the bars lie in the form image at the
    // window's own place: the image's origin, or the margin of the extended borders around it.
    // An MDI client's wrapper answers from a skin state of its own (its own cache at its own
    // origin, or a colour), not from the frame's image, so its answer is taken as it comes: moving
    // it by the client's place in the frame would read the wrong pixels.
    if (auto* provider = sw.SkinData ? dynamic_cast<FormSkinProvider*>(sw.SkinData->OwnerObject()) : nullptr)
        q.Offset = provider->FormImageOrigin();
    // The query is converted after its offset is settled, as the cache information takes its
    // position from q.
    TCacheInfo ci;
    BgQueryToCacheInfo(q, ci);
    return ci;
}

// r and thumbPos are in window coordinates, and a thumbPos of -1 means the thumb lies where the
// scroll information puts it. The result is 0 when nothing was drawn, in which case dc is left
// untouched.
LRESULT PaintScrollBar(TacScrollBar& bar, HWND handle, HDC dc, const RECT& r, int pressedPart, int thumbPos)
{
    TacScrollWnd* sw = bar.sw;
    SkinManager* manager = sw ? sw->SkinManager : nullptr;
    const bool vertical = bar.nBarType != SB_HORZ;
    // During a thumb drag PaintDraggedBar does the drawing. An ordinary paint in between would put
    // the thumb back at the place the scroll information gives.
    if (!sw || sw->fThumbTracking || !bar.fScrollVisible || !manager || !dc)
        return 0;
    const TConstantSkinData& c = manager->GetConstData();
    if (!manager->IsValidSkinIndex(vertical ? c.IndexScrollBar1V : c.IndexScrollBar1H))
        return 0;
    const int width = r.right - r.left, height = r.bottom - r.top;
    // DontRepaint, set by the tracking code around the scroll messages it sends, holds back the
    // vertical bar here.
    if ((vertical ? height : width) < 2 || (vertical && sw->DontRepaint))
        return 0;
    // The range and thumb used below come from the values stored in bar, so they are refreshed
    // from the window before anything is measured.
    bar.Read(handle);
    const int arrow = GetScrollMetric(bar, 0, true);
    const int extent = vertical ? height : width;
    if (extent <= 0)
        return 0;
    // Negative when the two arrows are longer than the bar, but it is used just in the branch
    // where they leave room.
    const int track = extent - 2 * arrow;
    // A bar with something to scroll still counts as inactive when its control is disabled. It
    // then loses its thumb and its hot arrows and is dimmed at the end.
    bool active = IsScrollBarActive(bar);
    if (sw->SkinData && sw->SkinData->OwnerControl())
        active = active && sw->SkinData->OwnerControl()->Enabled();

    const ScrollTracking& t = Tracking();
    // The tracking state is shared by the whole process, so a hover or press that belongs to
    // another window must not colour this one's parts.
    const bool hoverHere = handle == t.HoverWnd;
    if (!hoverHere)
        pressedPart = -1;
    int thumbLength = 0, thumbStart = 0;
    // The start comes back in the coordinates of r, as thumbPos does, so origin is subtracted
    // before it is used inside the bitmap.
    GetThumbPos(bar, r, thumbLength, thumbStart);
    if (thumbPos != -1)
        thumbStart = thumbPos;
    // The same numbering as HoverBar and PressBar: 0 horizontal, 1 vertical.
    const int kind = vertical ? 1 : 0;
    // State 0 is normal, 1 hot and 2 pressed. Pressed is tested first, so an arrow held down under
    // the mouse does not fall back to hot.
    auto arrowState = [&](int part) {
        if (!hoverHere)
            return 0;
        if (pressedPart == part)
            return 2;
        return t.HoverBar == kind && t.HoverPart == part && active ? 1 : 0;
    };

    // A thumb drag repaints the bar many times a second: its bitmaps are kept by the wrapper.
    ui::Bitmap* b = Scratch(sw->m_barBmp, width, height);
    std::unique_ptr<ui::Bitmap>& part = sw->m_partBmp;
    const TCacheInfo ci = BarBackground(*sw, handle);
    const BarEntries e = EntriesOf(c, vertical);
    auto span = [&](int from, int to) { return SpanOf(vertical, width, height, from, to); };
    const int origin = vertical ? r.top : r.left;
    if (2 * arrow < extent) {
        // The halves meet under the middle of the thumb. For a bar 200 long starting at 10, with a
        // thumb of 40 at 60, split is 60 + 20 - 10 = 70, giving halves 0 to 70 and 70 to 200. The
        // clamp keeps a thumb position beyond the bar from producing a span outside the bitmap.
        const int split = std::clamp(thumbStart + thumbLength / 2 - origin, 0, extent);
        PaintHalf(e.half1, span(0, split), pressedPart == spTrackBefore ? 2 : 0, POINT{r.left, r.top}, ci, b, manager);
        PaintHalf(e.half2, span(split, extent), pressedPart == spTrackAfter ? 2 : 0,
                  vertical ? POINT{r.left, r.top + split} : POINT{r.left + split, r.top}, ci, b, manager);
        PaintPart(e.first, GlyphArea::First, vertical, arrowState(spFirstArrow), span(0, arrow), b, manager, part);
        PaintPart(e.second, GlyphArea::Last, vertical, arrowState(spSecondArrow), span(extent - arrow, extent), b,
                  manager, part);
        // The thumb comes last because it covers the seam of the halves. Without it, on an
        // inactive or too short bar, the halves simply meet at the split.
        if (active && ThumbFits(bar.Range(), track, bar.nMinThumbSize, vertical, thumbLength)) {
            // There is no pressed state here, as a held thumb is drawn by PaintDraggedBar.
            const int state = hoverHere && t.HoverBar == kind && t.HoverPart == spThumb ? 1 : 0;
            const int from = thumbStart - origin;
            PaintPart(e.slider, GlyphArea::All, vertical, state, span(from, from + thumbLength), b, manager, part);
        }
    } else {
        // The arrows fill the bar, so they share it and no thumb is drawn. With an extent of 25
        // and arrows of 17, the first takes 0 to 12 and the second 12 to 25.
        const int half = extent / 2;
        PaintHalf(e.half1, span(0, half), 0, POINT{0, 0}, ci, b, manager);
        PaintHalf(e.half2, span(half, extent), 0, POINT{0, 0}, ci, b, manager);
        PaintPart(e.first, GlyphArea::First, vertical, arrowState(spFirstArrow), span(0, half), b, manager, part);
        PaintPart(e.second, GlyphArea::Last, vertical, arrowState(spSecondArrow), span(half, extent), b, manager, part);
    }
    if (!active) {
        // Dimmed toward the same background as the bar's (its place in a provider's image too).
        const TCacheInfo dci = BarBackground(*sw, handle);
        // Adding dci.X and dci.Y turns the bar's window coordinates into those of the background
        // image. Where the background is a plain colour, the bar is shaded with that colour
        // instead.
        if (dci.Ready && dci.Bmp)
            BlendRectKeyed(b, 0, 0, MaskKeyColor, 0.4,
                           Rect{dci.X + r.left, dci.Y + r.top, dci.X + r.right - 1, dci.Y + r.bottom - 1}, dci.Bmp);
        else
            PaintRoundShade(*b, Rect{0, 0, width + 1, height + 1}, 60, dci.FillColor, 0, 0);
    }
    BitBlt(dc, r.left, r.top, width, height, b->Canvas().Handle(), 0, 0, SRCCOPY);
    return 1;
}

LRESULT TacScrollWnd::PaintScrolls(HWND handle, int thumbPos, HDC dc, int onlyBar)
{
    // Both bar objects are needed even when one is hidden, because their visibility is read below
    // without further checks.
    if (!handle || !sBarHorz || !sBarVert)
        return 0;
    if (SkinData) {
        SkinData->FUpdating = SkinData->GetUpdating();
        if (SkinData->FUpdating)
            return 0;
        // A control still making its window is painted once it is made.
        if (ui::Control* owner = SkinData->OwnerControl();
            owner && ((owner->ControlState() & ui::csCreating) || !owner->Showing()))
            return 0;
        // The control is asked to renew its cached background before the bars query it, otherwise
        // they would be composed over the old one.
        if (SkinData->BGChanged)
            SendAcMessage(CtrlHandle, scPrepareCache, 0);
    }
    // The bar rectangles arrive in screen coordinates while the window DC starts at the window's
    // corner. With the window at 100, a bar at 380 to 397 is painted at 280 to 297.
    RECT w{};
    GetWindowRect(handle, &w);
    WindowDC target(handle, dc);
    if (!target.dc)
        return 0;
    const ScrollTracking& t = Tracking();
    if (sBarHorz->fScrollVisible && onlyBar != SB_VERT) {
        RECT r{};
        HorzBarRect(handle, r);
        OffsetRect(&r, -w.left, -w.top);
        // The pressed part goes to the bar that holds the press, and the other bar gets -1.
        PaintScrollBar(*sBarHorz, handle, target.dc, r, t.PressBar == 0 ? t.PressShownPart : -1, thumbPos);
    }
    if (sBarVert->fScrollVisible && onlyBar != SB_HORZ) {
        RECT r{};
        VertBarRect(handle, r);
        OffsetRect(&r, -w.left, -w.top);
        PaintScrollBar(*sBarVert, handle, target.dc, r, t.PressBar == 1 ? t.PressShownPart : -1, thumbPos);
    }
    // The corner exists while both bars show, and a paint limited to one bar leaves it as it is.
    if (sBarHorz->fScrollVisible && sBarVert->fScrollVisible && SkinManager && onlyBar < 0) {
        const int wh = w.bottom - w.top, ww = w.right - w.left;
        const int vThick = GetScrollMetric(*sBarVert, 1, false);
        RECT sq;
        // The corner is measured back from the window's edges. With a height of 300, a bottom edge
        // of 2 and a horizontal bar 17 thick, it spans rows 281 to 298.
        sq.bottom = wh - cyBottomEdge;
        sq.top = sq.bottom - GetScrollMetric(*sBarHorz, 1, false);
        // With the vertical bar on the left, the corner moves to that side too.
        if (fLeftScrollbar) {
            sq.left = cxLeftEdge;
            sq.right = sq.left + vThick;
        } else {
            sq.right = ww - cxRightEdge;
            sq.left = sq.right - vThick;
        }
        const int cw = sq.right - sq.left, ch = sq.bottom - sq.top;
        if (cw > 0 && ch > 0) {
            std::unique_ptr<ui::Bitmap> b = NewBmp24(cw, ch);
            const TCacheInfo gci = BarBackground(*this, handle);
            if (gci.Ready && gci.Bmp)
                BitBlt(b->Canvas().Handle(), 0, 0, cw, ch, gci.Bmp->Canvas().Handle(), sq.left + gci.X, sq.top + gci.Y,
                       SRCCOPY);
            else
                FillDCSolid(b->Canvas().Handle(), RECT{0, 0, cw, ch}, gci.FillColor);
            // The grip test takes a screen rectangle, so the window's position is added back to a
            // copy while sq stays in DC coordinates.
            RECT screen = sq;
            OffsetRect(&screen, w.left, w.top);
            const int grip = SkinManager->GetMaskIndex(SkinManager->GetConstData().IndexGLobalInfo, u"GLOBALINFO",
                                                       u"GRIPIMAGE");
            if (GripVisible(handle, screen) && SkinManager->IsValidImgIndex(grip)) {
                const MaskData& m = SkinManager->Mask(grip);
                // The grip sits in the bottom right of the corner: an image 12 wide in a corner 17
                // wide starts at 5.
                PaintMaskGlyph(b.get(), POINT{cw - MaskImageWidth(m), ch - MaskStateHeight(m)}, 0, 1, m, gci);
            }
            BitBlt(target.dc, sq.left, sq.top, cw, ch, b->Canvas().Handle(), 0, 0, SRCCOPY);
        }
    }
    return 0;
}

// Here thumbFrom counts from the bar's own start, unlike the thumbPos of PaintScrollBar, which
// includes the window offset. The scroll information is not re-read, so the thumb follows the
// mouse even if the window has not taken the new position.
void TacScrollWnd::PaintDraggedBar(TacScrollBar& bar, const RECT& r, int thumbFrom, int thumbLength)
{
    // The type needs its namespace because the member of the same name hides it inside the class.
    skin::SkinManager* manager = SkinManager;
    const bool vertical = bar.nBarType != SB_HORZ;
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (!manager || width <= 0 || height <= 0)
        return;
    const BarEntries e = EntriesOf(manager->GetConstData(), vertical);
    ui::Bitmap* b = Scratch(m_barBmp, width, height);
    const TCacheInfo ci = BarBackground(*this, CtrlHandle);
    auto span = [&](int from, int to) { return SpanOf(vertical, width, height, from, to); };
    const int extent = vertical ? height : width;
    const int arrow = GetScrollMetric(bar, 0, true);
    // As the thumb start is already relative, no origin is subtracted: a thumb of 40 at 50 splits
    // the track at 70.
    const int split = std::clamp(thumbFrom + thumbLength / 2, 0, extent);
    PaintHalf(e.half1, span(0, split), 0, POINT{r.left, r.top}, ci, b, manager);
    PaintHalf(e.half2, span(split, extent), 0, vertical ? POINT{r.left, r.top + split} : POINT{r.left + split, r.top},
              ci, b, manager);
    PaintPart(e.first, GlyphArea::First, vertical, 0, span(0, arrow), b, manager, m_partBmp);
    PaintPart(e.second, GlyphArea::Last, vertical, 0, span(extent - arrow, extent), b, manager, m_partBmp);
    // Drawn after the track and arrows, so it covers the seam between the halves.
    PaintPart(e.slider, GlyphArea::All, vertical, 2, span(thumbFrom, thumbFrom + thumbLength), b, manager, m_partBmp);
    // The null DC makes the helper take the window's own and release it on leaving the function.
    WindowDC target(CtrlHandle, nullptr);
    if (target.dc)
        BitBlt(target.dc, r.left, r.top, width, height, b->Canvas().Handle(), 0, 0, SRCCOPY);
}

} // namespace skin
