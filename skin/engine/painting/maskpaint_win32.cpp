// Masks on bitmaps: the nine-slice painter, glyphs, corner repairs, the disabled look, the frame
// painter that cuts a window region, and the bitmap forms of the piece routines.
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/paintsupport.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "ui/control.h"

namespace skin {

namespace {

using paint::DcOf;
using paint::SavedDC;
using paint::ViewOf;

// Bitmap-level entry points for mask painting: they turn bitmaps into pixel views and a TCacheInfo
// into a PaintBg, then leave the pixel arithmetic to the view routines, many of which share their
// names. An entry's source picture comes from MaskSourceBmp, and callers treat a null or empty one
// as nothing to paint. GDI does the block copies and cuts the window region. Corner repair differs
// in asking the parent control for its background instead of taking a cache from the caller.
constexpr uint32_t kKey = MaskKeyColor;

// Plain pieces copied by the system in blocks, flushed before the pixel routines go on.
void BlockCopy(ui::Bitmap* dst, ui::Bitmap* src, const Rect& d, const Rect& s, bool stretch)
{
    HDC dd = DcOf(dst), sd = DcOf(src);
    if (stretch) {
        const int old = SetStretchBltMode(dd, HALFTONE);
        // Changing to HALFTONE leaves the brush origin undefined for GDI, so it has to be set
        // again before the stretch or the dither pattern may be misaligned.
        SetBrushOrgEx(dd, 0, 0, nullptr);
        StretchBlt(dd, d.Left, d.Top, RectWidth(d), RectHeight(d), sd, s.Left, s.Top, RectWidth(s), RectHeight(s),
                   SRCCOPY);
        SetStretchBltMode(dd, old);
    } else {
        BitBlt(dd, d.Left, d.Top, RectWidth(d), RectHeight(d), sd, s.Left, s.Top, SRCCOPY);
    }
    // PaintMaskRect and PaintMaskFrame take their views before this runs as a callback, so
    // ViewOf's own flush came too early to cover this copy. Without a flush here, a batched blit
    // could land after later direct pixel writes.
    GdiFlush();
}

} // namespace

// The entry's own bitmap wins over the manager's master bitmap. The manager pointer goes through
// LiveAt rather than being dereferenced, and the result is null when no manager is found. The
// caller borrows the bitmap and must not delete it.
ui::Bitmap* MaskSourceBmp(const MaskData& m)
{
    if (m.Bmp)
        return m.Bmp.get();
    SkinManager* manager = SkinManager::LiveAt(m.Manager);
    return manager ? manager->GetMasterBitmap() : nullptr;
}

// Ready is copied as it stands, so a ready cache without a bitmap yields Ready with an empty view,
// not a switch to the fill colour.
PaintBg PaintBgOf(const TCacheInfo& ci)
{
    PaintBg bg;
    bg.Ready = ci.Ready;
    bg.X = ci.X;
    bg.Y = ci.Y;
    bg.FillColor = ci.FillColor;
    if (ci.Ready && ci.Bmp)
        bg.View = ViewOf(ci.Bmp);
    return bg;
}

void PaintMaskRect(ui::Bitmap* bmp, const Rect& r, bool filling, const TCacheInfo& ci, const MaskData& m, int state,
                   bool updateCorners, SkinManager*)
{
    ui::Bitmap* src = MaskSourceBmp(m);
    if (!bmp || bmp->Empty() || !src || src->Empty())
        return;
    const ui::PixelView dst = ViewOf(bmp), sv = ViewOf(src);
    // When the cache picture is the destination itself, key pixels already show the background and
    // are left alone; the pointer comparison detects that.
    PaintMaskRectPixels(dst, sv, r, m, state, filling, PaintBgOf(ci), updateCorners, ci.Bmp == bmp,
                        [&](const Rect& d, const Rect& s, bool stretch) { BlockCopy(bmp, src, d, s, stretch); });
}

void PaintMaskGlyph(ui::Bitmap* bmp, POINT p, int state, int mode, const MaskData& m, const TCacheInfo& ci)
{
    if (!bmp || bmp->Empty() || m.ImageCount == 0)
        return;
    Rect s, d;
    MaskGlyphRects(m, state, p.x, p.y, s, d);
    // An entry with its own bitmap is painted as masked whatever its MaskType, and only if the
    // bitmap covers R. A smaller one paints nothing and does not fall back to the master bitmap.
    if (m.Bmp) {
        if (m.Bmp->Width() >= m.R.Right && m.Bmp->Height() >= m.R.Bottom)
            CopyMaskedGlyph(d, s, ViewOf(bmp), m, mode, kKey, ViewOf(m.Bmp.get()));
        return;
    }
    ui::Bitmap* src = MaskSourceBmp(m);
    if (!m.Manager || !src || src->Empty())
        return;
    const ui::PixelView dst = ViewOf(bmp), sv = ViewOf(src);
    if (m.MaskType > 0)
        CopyMaskedGlyph(d, s, dst, m, mode, kKey, sv);
    else if (mode == 1)
        CopyKeyedPiece(dst, sv, d.Left, d.Top, true, PaintBgOf(ci), ci.Bmp == bmp, kKey, s);
    else
        BlendRectKeyed(dst, d.Left, d.Top, kKey, 0.5, s, sv);
}

void RestoreParentCorners(TsCommonData* data, int state) { RestoreCorners(data, state, 1 | 2 | 4 | 8); }

void RestoreCorners(TsCommonData* data, int state, unsigned corners)
{
    if (!data)
        return;
    SkinManager* manager = data->GetSkinManager();
    ui::Control* owner = data->OwnerControl();
    if (!manager || !manager->IsValidImgIndex(data->BorderIndex) || !data->CacheBmp() || data->CacheBmp()->Empty() ||
        !owner || owner->Width() <= 1 || owner->Height() <= 1 || !owner->Parent())
        return;
    TacBGQuery query;
    QueryBgOfControl(query, owner->Parent(), false);
    // A copy, because the defaults below must not reach the manager's stored entry.
    MaskData m = manager->Mask(data->BorderIndex);
    // A bitmap without an image count is read as three masked states spread over the whole
    // picture.
    if (m.ImageCount == 0 && m.Bmp) {
        m.MaskType = 1;
        m.ImageCount = 3;
        m.R = Rect{0, 0, m.Bmp->Width(), m.Bmp->Height()};
    }
    PaintBg bg;
    if (query.BgType == 2 && query.Bmp) {
        bg.Ready = true;
        bg.View = ViewOf(query.Bmp);
        // Maps the control's pixel (0, 0) into the parent's picture: an offset of 5 and a Left of
        // 20 give X = 25.
        bg.X = query.Offset.x + owner->Left();
        bg.Y = query.Offset.y + owner->Top();
    } else {
        bg.FillColor = ui::ColorToRGB(query.Color);
    }
    ui::Bitmap* src = MaskSourceBmp(m);
    if (src && !src->Empty())
        RestoreCornerPixels(ViewOf(data->CacheBmp()), ViewOf(src), m, state, corners, bg);
}

void ReplaceKeyColorPixels(ui::Bitmap* dst, ui::Bitmap* src, const Rect& dstRect, const Rect& srcRect, int maskIndex,
                           SkinManager* manager, int cornerCode)
{
    if (!dst || !src)
        return;
    // A negative index tests the source's own pixels for the key; otherwise the test reads the
    // chosen corner of that mask entry.
    if (maskIndex >= 0) {
        if (!manager || !manager->IsValidImgIndex(maskIndex))
            return;
        const MaskData& m = manager->Mask(maskIndex);
        const ui::PixelView maskView = ViewOf(MaskSourceBmp(m));
        if (!maskView.Valid())
            return;
        ReplaceKeyColorPixels(ViewOf(dst), ViewOf(src), dstRect, srcRect, &maskView, KeyCornerOrigin(m, cornerCode));
        return;
    }
    ReplaceKeyColorPixels(ViewOf(dst), ViewOf(src), dstRect, srcRect, nullptr, {});
}

void ApplyDisabledKind(ui::Bitmap* bmp, TsDisabledKind kind, ui::Control* control, const TCacheInfo& ci, POINT offset)
{
    if (!bmp || bmp->Empty())
        return;
    // Graying comes before blending, so the background mixed in afterwards keeps its colours.
    if (kind & dkGrayed)
        GrayBmp24(ViewOf(bmp));
    if (!(kind & dkBlended))
        return;
    if (ci.Ready) {
        if (!ci.Bmp)
            return;
        // The bitmap's top-left pixel within the cache. With ci.X = 10 and offset.x = 4, a bitmap
        // 100 wide covers columns 14 to 113, and the inclusive rectangle needs the - 1.
        const int x = ci.X + offset.x, y = ci.Y + offset.y;
        // The background is the source: each pixel becomes 60 % background and 40 % control.
        BlendRectKeyed(ViewOf(bmp), 0, 0, 0xFFFFFFFFu, 0.4, Rect{x, y, x + bmp->Width() - 1, y + bmp->Height() - 1},
                       ViewOf(ci.Bmp));
        return;
    }
    // A fill colour equal to the key counts as unset, so the control's own background colour is
    // used.
    const uint32_t color = ci.FillColor != kKey ? ci.FillColor : ControlBgColor(control);
    BlendRectToColor(ViewOf(bmp), Rect{0, 0, bmp->Width(), bmp->Height()}, 50, color);
}

void CopyMaskedPiece(const Rect& dstRect, const Rect& srcRect, ui::Bitmap* dst, ui::Bitmap* src, const TCacheInfo& ci,
                     bool updateCorners, const MaskData& m)
{
    // R spans images and masks together, so the mask lies half its height down: 20 rows for an R
    // 40 high.
    CopyMaskedPiece(dstRect, srcRect, ViewOf(dst), ViewOf(src), PaintBgOf(ci), updateCorners, RectHeight(m.R) / 2);
}

void CopyKeyedPiece(ui::Bitmap* dst, ui::Bitmap* src, int x, int y, bool updateCorners, const TCacheInfo& ci,
                    uint32_t keyColor, const Rect& srcRect)
{
    // The null test keeps a missing cache bitmap from matching a null dst and passing for the
    // background's own picture.
    CopyKeyedPiece(ViewOf(dst), ViewOf(src), x, y, updateCorners, PaintBgOf(ci), ci.Bmp && ci.Bmp == dst, keyColor,
                   srcRect);
}

void CopyKeyedRect(ui::Bitmap* dst, ui::Bitmap* src, int x, int y, uint32_t keyColor, const Rect& srcRect)
{
    CopyKeyedRect(ViewOf(dst), ViewOf(src), x, y, keyColor, srcRect);
}

void CopyMaskedGlyph(const Rect& dstRect, const Rect& srcRect, ui::Bitmap* bmp, const MaskData& m, int mode,
                     uint32_t keyColor, ui::Bitmap* srcBmp)
{
    CopyMaskedGlyph(dstRect, srcRect, ViewOf(bmp), m, mode, keyColor, ViewOf(srcBmp));
}

void GrayBmp24(ui::Bitmap* bmp) { GrayBmp24(ViewOf(bmp)); }

void AddCornerKeyRects(TAOR& aor, int width, const MaskData& m, bool bottom, int y)
{
    AddCornerKeyRects(aor, width, m, ViewOf(MaskSourceBmp(m)), bottom, y);
}

void PaintMaskFrame(ui::Bitmap* bmp, HRGN region, bool filling, int state, const MaskData& m)
{
    if (!bmp || bmp->Width() <= 1 || bmp->Height() <= 1 || !m.Manager)
        return;
    // Without an image count only the entry's own bitmap will do; the master bitmap is not tried.
    ui::Bitmap* src = m.ImageCount < 1 ? m.Bmp.get() : MaskSourceBmp(m);
    if (!src || src->Empty())
        return;
    std::vector<Rect> runs;
    // Runs are collected only when there is a region to cut, so a null region still paints the
    // frame.
    PaintMaskFramePixels(ViewOf(bmp), ViewOf(src), m, state, filling, region ? &runs : nullptr,
                         [&](const Rect& d, const Rect& s) { BlockCopy(bmp, src, d, s, true); });
    for (const Rect& run : runs) {
        HRGN cut = CreateRectRgn(run.Left, run.Top, run.Right, run.Bottom);
        if (!cut)
            continue;
        // The region is changed in place and stays the caller's. CombineRgn copies the shape, so
        // each temporary region can be deleted at once, which keeps GDI handles from piling up.
        CombineRgn(region, region, cut, RGN_DIFF);
        DeleteObject(cut);
    }
}

} // namespace skin
