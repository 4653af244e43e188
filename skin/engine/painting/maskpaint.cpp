// Pixel routines of the mask, frame, texture and corner painters, and the arithmetic of section
// backgrounds and glyph layout.
#include "skin/engine/painting/maskpaint.h"

#include <algorithm>
#include <climits>

namespace skin {

namespace {

// Marks transparent pixels. Its red and blue bytes are equal, so comparisons work whichever of the
// two comes first in the value.
constexpr uint32_t kKey = 0xFF00FF;

// Gives the bytes per pixel, or 0 for an invalid view and for formats other than 24 and 32 bits.
// The painters take 0 as a sign to do nothing.
int Bpp(const ui::PixelView& v)
{
    if (!v.Valid())
        return 0;
    return v.Format() == ui::pf24bit ? 3 : v.Format() == ui::pf32bit ? 4 : 0;
}

// Pixel bytes lie in memory as blue, green, red, and the result has red in its low byte, as a
// COLORREF does. The bytes 0, 0, 255 give 0x0000FF. The fourth byte of a 32-bit pixel is ignored.
uint32_t Rgb(const uint8_t* p) { return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16; }

// The inverse of Rgb: the low byte of the colour goes to the third byte of the pixel. On 32-bit
// pixels the alpha is 255 if opaque is set, otherwise the top byte of the colour, so a plain
// 0x00RRGGBB value gets alpha 0.
void PutColor(uint8_t* d, int ds, uint32_t color, bool opaque)
{
    d[0] = uint8_t(color >> 16);
    d[1] = uint8_t(color >> 8);
    d[2] = uint8_t(color);
    if (ds == 4)
        d[3] = opaque ? 0xFF : uint8_t(color >> 24);
}

// Each channel is weighted by its own mask byte. The extra weight is added first and capped, so
// with add = 100 a mask byte of 200 counts as 255. The alpha byte is left to the caller.
void Mix(uint8_t* d, const uint8_t* s, const uint8_t* m, int add = 0)
{
    for (int i = 0; i < 3; ++i)
        d[i] = MaskMix(s[i], d[i], std::min(m[i] + add, 255));
}

// Cuts an inclusive source rectangle to the view.
Rect CutInclusive(Rect r, const ui::PixelView& v)
{
    // A rectangle wholly outside the view comes out with its far edge before its near one, and the
    // callers' loops, which run up to the difference, then do no steps.
    r.Left = std::max(r.Left, 0);
    r.Top = std::max(r.Top, 0);
    r.Right = std::min(r.Right, v.Width() - 1);
    r.Bottom = std::min(r.Bottom, v.Height() - 1);
    return r;
}

// Converts a rectangle with exclusive right and bottom edges, as the planner produces, to the
// inclusive form that CopyKeyedPiece expects.
Rect Inclusive(const Rect& r) { return Rect{r.Left, r.Top, r.Right - 1, r.Bottom - 1}; }

const PaintBg& NoBg()
{
    static const PaintBg bg{};
    return bg;
}

// Walks one frame piece: corners leave key pixels (and report their runs), edges and the centre take
// every pixel; masked pieces go through the mask formula, plain ones are copied.
void WalkFramePiece(const ui::PixelView& dst, const ui::PixelView& src, const Rect& d, const Rect& s, bool masked,
                    int maskOffset, bool corner, std::vector<Rect>* runs)
{
    const int ds = Bpp(dst);
    if (ds == 0 || src.Format() != ui::pf24bit || !src.Valid())
        return;
    CopySpan span;
    // The mask lies maskOffset rows below the image in the same picture. Taking that many rows off
    // the height keeps each mask row read below inside the picture.
    const int srcRows = src.Height() - (masked ? maskOffset : 0);
    if (!ClipCopySpan(d, s, dst.Width(), dst.Height(), src.Width(), srcRows, span))
        return;
    for (int row = 0; row < span.Height; ++row) {
        const int dy = span.DstY + row;
        const uint8_t* sp = src.Row(span.SrcY + row) + ptrdiff_t(span.SrcX) * 3;
        const uint8_t* mp = masked ? src.Row(span.SrcY + row + maskOffset) + ptrdiff_t(span.SrcX) * 3 : nullptr;
        uint8_t* dp = dst.Row(dy) + ptrdiff_t(span.DstX) * ds;
        int runStart = -1;
        for (int col = 0; col < span.Width; ++col, sp += 3, dp += ds) {
            const bool key = corner && Rgb(sp) == kKey;
            // Key pixels are not written at all; a run of them is remembered by its first
            // destination column. With null runs they are skipped without a report.
            if (key) {
                if (runStart < 0)
                    runStart = span.DstX + col;
                continue;
            }
            // The first solid pixel ends the run. Key pixels in columns 0 to 2 of row 5 are
            // reported as (0,5,3,6), with exclusive right and bottom edges.
            if (runStart >= 0 && runs)
                runs->push_back(Rect{runStart, dy, span.DstX + col, dy + 1});
            runStart = -1;
            if (masked)
                Mix(dp, sp, mp + ptrdiff_t(col) * 3);
            else
                dp[0] = sp[0], dp[1] = sp[1], dp[2] = sp[2];
            if (ds == 4)
                dp[3] = 0xFF;
        }
        // A run that reaches the end of the row has no solid pixel after it to close it, so it is
        // reported here.
        if (runStart >= 0 && runs)
            runs->push_back(Rect{runStart, dy, span.DstX + span.Width, dy + 1});
    }
}

// Plain pixels copied (or scaled to the nearest source pixel) without the platform's block copies.
void CopyBlockPixels(const ui::PixelView& dst, const ui::PixelView& src, const Rect& d, const Rect& s, bool stretch)
{
    const int dw = RectWidth(d, true), dh = RectHeight(d, true), sw = RectWidth(s, true), sh = RectHeight(s, true);
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0)
        return;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            // Scaling picks a source pixel by integer division, which rounds down and stays below
            // the source size. Stretching 4 pixels to 10 reads columns 0,0,0,1,1,2,2,2,3,3.
            const int sx = s.Left + (stretch ? x * sw / dw : x), sy = s.Top + (stretch ? y * sh / dh : y);
            // Without scaling, destination pixels beyond the size of the source rectangle keep
            // their contents.
            if (!stretch && (x >= sw || y >= sh))
                continue;
            // Both ends are tested for each pixel, so rectangles that reach outside either view
            // are clipped here. A 32-bit destination gets full alpha.
            if (src.Contains(sx, sy) && dst.Contains(d.Left + x, d.Top + y))
                ui::PixelView(dst).WritePixel(d.Left + x, d.Top + y,
                               (dst.Format() == ui::pf32bit ? 0xFF000000u : 0u) | (src.ReadPixel(sx, sy) & 0xFFFFFF));
        }
}

void FillBgRect(const ui::PixelView& dst, const Rect& r, const PaintBg& bg)
{
    const int ds = Bpp(dst);
    if (ds == 0)
        return;
    // Clips to the destination first, so x and y below are real destination coordinates; these are
    // also what PutBackgroundPixel receives.
    const int left = std::max(r.Left, 0), top = std::max(r.Top, 0);
    const int right = std::min(r.Right, dst.Width()), bottom = std::min(r.Bottom, dst.Height());
    for (int y = top; y < bottom; ++y) {
        uint8_t* d = dst.Row(y) + ptrdiff_t(left) * ds;
        for (int x = left; x < right; ++x, d += ds) {
            if (bg.Ready)
                PutBackgroundPixel(bg, x, y, d, ds == 4);
            else
                PutColor(d, ds, bg.FillColor, true);
        }
    }
}

} // namespace

// ---- Pieces ----

void CopyMaskedPiece(const Rect& dstRect, const Rect& srcRect, const ui::PixelView& dst, const ui::PixelView& src,
                     const PaintBg& bg, bool updateCorners, int maskOffset)
{
    // Mixes an image with the mask stored maskOffset rows below it, while srcRect covers just the
    // image part. The source must have 24 bits per pixel, and a negative offset is refused because
    // the mask rows would lie above the image.
    const int ds = Bpp(dst);
    if (ds == 0 || src.Format() != ui::pf24bit || !src.Valid() || maskOffset < 0)
        return;
    CopySpan span;
    if (!ClipCopySpan(dstRect, srcRect, dst.Width(), dst.Height(), src.Width(), src.Height() - maskOffset, span))
        return;
    // Alpha is forced to 255 when the corners are refreshed from a ready 32-bit background onto a
    // 32-bit destination; in other cases mixed pixels keep the alpha already there.
    const bool opaqueBg = bg.Ready && updateCorners && ds == 4 && bg.View.Format() == ui::pf32bit;
    for (int row = 0; row < span.Height; ++row) {
        const int dy = span.DstY + row;
        const uint8_t* s = src.Row(span.SrcY + row) + ptrdiff_t(span.SrcX) * 3;
        const uint8_t* m = src.Row(span.SrcY + row + maskOffset) + ptrdiff_t(span.SrcX) * 3;
        uint8_t* d = dst.Row(dy) + ptrdiff_t(span.DstX) * ds;
        for (int col = 0; col < span.Width; ++col, s += 3, m += 3, d += ds) {
            const bool key = Rgb(s) == kKey;
            // With updateCorners, a key pixel becomes the background pixel at the same destination
            // position, or the fill colour if no background is ready. In the second case the alpha
            // comes from the top byte of that colour.
            if (key && updateCorners) {
                if (bg.Ready)
                    PutBackgroundPixel(bg, span.DstX + col, dy, d, opaqueBg);
                else
                    PutColor(d, ds, bg.FillColor, false);
                continue;
            }
            // Without updateCorners and without a ready background, key pixels leave the
            // destination alone. With a ready background they fall through and are mixed like any
            // other colour.
            if (key && !bg.Ready)
                continue;
            Mix(d, s, m);
            if (opaqueBg)
                d[3] = 0xFF;
        }
    }
}

void CopyKeyedPiece(const ui::PixelView& dst, const ui::PixelView& src, int x, int y, bool updateCorners,
                    const PaintBg& bg, bool dstIsBg, uint32_t keyColor, Rect srcRect)
{
    const int ds = Bpp(dst), ss = Bpp(src);
    // A 32-bit source needs a 32-bit destination, since its alpha is copied along; a 24-bit source
    // can go to either.
    if (ds == 0 || ss == 0 || (ss == 4 && ds != 4))
        return;
    srcRect = CutInclusive(srcRect, src);
    // All three conditions must hold before background pixels are read, because Ready alone does
    // not prove that there is a view to read from.
    const bool fromBg = updateCorners && bg.Ready && bg.View.Valid();
    // Rgb yields 24 bits, so a top byte left in the key colour would make every comparison fail.
    keyColor &= 0xFFFFFF;
    for (int j = 0; j <= srcRect.Bottom - srcRect.Top; ++j) {
        const int dy = y + j;
        if (dy < 0 || dy >= dst.Height())
            continue;
        const uint8_t* s = src.Row(srcRect.Top + j) + ptrdiff_t(srcRect.Left) * ss;
        for (int i = 0; i <= srcRect.Right - srcRect.Left; ++i, s += ss) {
            const int dx = x + i;
            if (dx < 0 || dx >= dst.Width())
                continue;
            uint8_t* d = dst.Row(dy) + ptrdiff_t(dx) * ds;
            if (Rgb(s) == keyColor) {
                if (fromBg) {
                    // If the destination already holds the background, leaving the pixel untouched
                    // gives the right result without a copy.
                    if (!dstIsBg)
                        PutBackgroundPixel(bg, dx, dy, d, ds == 4);
                } else if (!bg.Ready) {
                    // A 24-bit source has no alpha of its own, so the fill is made opaque; for a
                    // 32-bit source the top byte of the fill colour is used as alpha.
                    PutColor(d, ds, bg.FillColor, ss == 3);
                }
                continue;
            }
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            if (ds == 4)
                d[3] = ss == 4 ? s[3] : 0xFF;
        }
    }
}

void CopyKeyedRect(const ui::PixelView& dst, const ui::PixelView& src, int x, int y, uint32_t keyColor, Rect srcRect)
{
    // Handles 24-bit pixels on both sides and does nothing for other formats. Unlike
    // CopyKeyedPiece it never fills key pixels, so whatever lies under them stays visible.
    if (Bpp(dst) != 3 || Bpp(src) != 3)
        return;
    srcRect = CutInclusive(srcRect, src);
    keyColor &= 0xFFFFFF;
    for (int j = 0; j <= srcRect.Bottom - srcRect.Top; ++j) {
        const int dy = y + j;
        if (dy < 0 || dy >= dst.Height())
            continue;
        const uint8_t* s = src.Row(srcRect.Top + j) + ptrdiff_t(srcRect.Left) * 3;
        for (int i = 0; i <= srcRect.Right - srcRect.Left; ++i, s += 3) {
            const int dx = x + i;
            if (dx < 0 || dx >= dst.Width() || Rgb(s) == keyColor)
                continue;
            uint8_t* d = dst.Row(dy) + ptrdiff_t(dx) * 3;
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    }
}

void CopyMaskedGlyph(const Rect& dstRect, const Rect& srcRect, const ui::PixelView& dst, const MaskData& m, int mode,
                     uint32_t keyColor, const ui::PixelView& src)
{
    // Without a mask the glyph is a plain keyed copy. The size of dstRect then plays no part: its
    // top left corner gives the position and srcRect gives the extent.
    if (m.MaskType <= 0) {
        CopyKeyedRect(dst, src, dstRect.Left, dstRect.Top, keyColor, srcRect);
        return;
    }
    const int ds = Bpp(dst);
    if (ds == 0 || Bpp(src) != 3)
        return;
    const int sh = MaskStateHeight(m);
    // Both rectangles include their right and bottom edges, hence the added 1. The smaller of the
    // two sizes is used, so nothing is scaled.
    int rows = std::min(dstRect.Bottom - dstRect.Top, srcRect.Bottom - srcRect.Top) + 1;
    int cols = std::min(dstRect.Right - dstRect.Left, srcRect.Right - srcRect.Left) + 1;
    int dx0 = dstRect.Left, dy0 = dstRect.Top, sx0 = srcRect.Left, sy0 = srcRect.Top;
    // Source and destination move by the same amount, the larger of the two overhangs, which keeps
    // the picture aligned. A destination starting at -3 with a source at 0 drops three columns and
    // continues from source column 3.
    const int shiftX = std::max({-dx0, -sx0, 0}), shiftY = std::max({-dy0, -sy0, 0});
    dx0 += shiftX, sx0 += shiftX, cols -= shiftX;
    dy0 += shiftY, sy0 += shiftY, rows -= shiftY;
    // The source limit takes off the height of one state because the mask row, sh rows further
    // down, has to exist as well.
    rows = std::min({rows, dst.Height() - dy0, src.Height() - sh - sy0});
    // Without a valid image count the rows are limited to the image half, so that the mask is not
    // drawn as picture.
    if (m.ImageCount < 1)
        rows = std::min(rows, sh);
    cols = std::min({cols, dst.Width() - dx0, src.Width() - sx0});
    // Modes other than 1 add 100 to each mask byte, which makes the glyph more solid.
    const int add = mode == 1 ? 0 : 100;
    keyColor &= 0xFFFFFF;
    for (int j = 0; j < rows; ++j) {
        const uint8_t* s = src.Row(sy0 + j) + ptrdiff_t(sx0) * 3;
        const uint8_t* mk = src.Row(sy0 + j + sh) + ptrdiff_t(sx0) * 3;
        uint8_t* d = dst.Row(dy0 + j) + ptrdiff_t(dx0) * ds;
        for (int i = 0; i < cols; ++i, s += 3, mk += 3, d += ds) {
            if (Rgb(s) == keyColor)
                continue;
            Mix(d, s, mk, add);
            if (ds == 4)
                d[3] = 0xFF;
        }
    }
}

void MaskGlyphRects(const MaskData& m, int state, int x, int y, Rect& src, Rect& dst)
{
    const int iw = MaskImageWidth(m), ih = MaskStateHeight(m);
    // A state past the last image uses the last one, and a negative state or an empty image list
    // uses the first.
    const int s = std::max(std::min(state, m.ImageCount - 1), 0);
    const int sx = s * iw, dx = x < 0 ? -x : 0, dy = y < 0 ? -y : 0;
    // The cut columns and rows are dropped, not replaced by those past the image's far edges (which
    // belong to the next state's image or to the mask).
    src = Rect{m.R.Left + sx + dx, m.R.Top + dy, m.R.Left + sx + iw - 1, m.R.Top + ih - 1};
    // Both results include their far edges and always have the same size. For 16-pixel images at x
    // = -3 in state 1 with R.Left = 0, the source covers columns 19 to 31 and the destination 0 to
    // 12.
    dst = Rect{x + dx, y + dy, x + iw - 1, y + ih - 1};
}

void GrayBmp24(const ui::PixelView& bmp)
{
    if (Bpp(bmp) != 3)
        return;
    for (int y = 0; y < bmp.Height(); ++y) {
        uint8_t* p = bmp.Row(y);
        // The right side is computed in full before any byte is overwritten. The mean is rounded
        // down, so 10, 20 and 31 give 20.
        for (int x = 0; x < bmp.Width(); ++x, p += 3)
            p[0] = p[1] = p[2] = uint8_t((p[0] + p[1] + p[2]) / 3);
    }
}

// ---- Nine slices ----

void ShrinkBorders(int size, int& a, int& b)
{
    if (size >= a + b)
        return;
    // Takes the excess off both borders in equal parts, so they keep their difference. Borders of
    // 5 and 5 in a size of 7 first become 4 and 4, and the odd size then takes one more from the
    // second, giving 4 and 3.
    const int d = (a + b - size) / 2;
    a -= d;
    b -= d;
    if (size % 2 != 0)
        --b;
    // Equal cuts can push a small border below zero when the other is much larger: 1 and 9 in a
    // size of 4 become -2 and 6, and the first is raised to 0.
    a = std::max(a, 0);
    b = std::max(b, 0);
}

// Cuts the target into corners, edges and an optional centre, and pairs each piece with its part
// of the state's image. Rectangles have exclusive right and bottom edges, and the source parts lie
// in the image, not in its mask. An empty list means there is nothing to paint.
std::vector<MaskPiece> PlanMaskRect(const Rect& r, const MaskData& m, int state, bool filling, bool frame)
{
    std::vector<MaskPiece> pieces;
    const int w = RectWidth(r), h = RectHeight(r);
    // Bit 2 of DrawMode suppresses state 0, except for frames. Targets narrower or lower than 2
    // pixels cannot hold a border on both sides.
    if ((!frame && state == 0 && (m.DrawMode & 2)) || w < 2 || h < 2 || !m.Manager || m.ImageCount <= 0)
        return pieces;
    int wl = m.WL, wt = m.WT, wr = m.WR, wb = m.WB;
    ShrinkBorders(w, wl, wr);
    ShrinkBorders(h, wt, wb);
    const int s = std::max(std::min(state, m.ImageCount - 1), 0);
    const int iw = MaskImageWidth(m), ih = MaskStateHeight(m);
    const int sx = m.R.Left + s * iw, sy = m.R.Top;
    // For frames, the inner source area keeps the mask's own borders even if the drawn ones were
    // shrunk, so edges and centre never pick up pixels that belong to a corner. Otherwise the
    // inner area grows as the borders shrink.
    const int innerL = frame ? m.WL : wl, innerT = frame ? m.WT : wt;
    const int cw = std::max(iw - innerL - (frame ? m.WR : wr), 0), ch = std::max(ih - innerT - (frame ? m.WB : wb), 0);
    const int cx = sx + innerL, cy = sy + innerT;
    const int L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    const MaskPiece tl{{L, T, L + wl, T + wt}, {sx, sy, sx + wl, sy + wt}, MaskPiece::Corner};
    const MaskPiece le{{L, T + wt, L + wl, B - wb}, {sx, cy, sx + wl, cy + ch}, MaskPiece::Edge};
    const MaskPiece te{{L + wl, T, R - wr, T + wt}, {cx, sy, cx + cw, sy + wt}, MaskPiece::Edge};
    const MaskPiece bl{{L, B - wb, L + wl, B}, {sx, sy + ih - wb, sx + wl, sy + ih}, MaskPiece::Corner};
    const MaskPiece be{{L + wl, B - wb, R - wr, B}, {cx, sy + ih - wb, cx + cw, sy + ih}, MaskPiece::Edge};
    // Shrunk corners are cut from the outside of the image. If a right border of 8 is drawn as 5,
    // the last 5 columns are taken, which preserves the outer outline.
    const MaskPiece br{{R - wr, B - wb, R, B}, {sx + iw - wr, sy + ih - wb, sx + iw, sy + ih}, MaskPiece::Corner};
    const MaskPiece tr{{R - wr, T, R, T + wt}, {sx + iw - wr, sy, sx + iw, sy + wt}, MaskPiece::Corner};
    const MaskPiece re{{R - wr, T + wt, R, B - wb}, {sx + iw - wr, cy, sx + iw, cy + ch}, MaskPiece::Edge};
    const MaskPiece ce{{L + wl, T + wt, R - wr, B - wb}, {cx, cy, cx + cw, cy + ch}, MaskPiece::Centre};
    // The two orders differ, and the order of this list is the order in which pieces are painted;
    // for frames it is also the order in which key runs are reported.
    if (frame)
        pieces = {tl, bl, le, te, be, re, br, tr};
    else
        pieces = {tl, le, te, bl, be, br, tr, re};
    if (filling && (m.DrawMode & 4))
        pieces.push_back(ce);
    // Shrunk or zero borders leave pieces without area, which are removed so that the painters
    // need not test for them.
    std::erase_if(pieces, [](const MaskPiece& p) { return RectWidth(p.Dst) <= 0 || RectHeight(p.Dst) <= 0; });
    return pieces;
}

std::vector<TileRun> TileRuns(int start, int end, int len)
{
    std::vector<TileRun> runs;
    if (len < 1)
        return runs;
    int pos = start;
    // The strict comparison leaves the last run to the code below, where it may be shortened. From
    // 0 to 10 in steps of 4 the runs are 4, 4 and 2; from 0 to 8 they are 4 and 4, with no empty
    // run at the end.
    for (; pos + len < end; pos += len)
        runs.push_back({pos, len});
    if (pos < end)
        runs.push_back({pos, end - pos});
    return runs;
}

void ForEachTile(const Rect& dst, const Rect& src, const std::function<void(const Rect&, const Rect&)>& put)
{
    // Goes column by column. A tile cut short on the right or at the bottom takes the top left
    // part of the source, so the pattern stays in phase. A source without width or height yields
    // no tiles.
    const auto xs = TileRuns(dst.Left, dst.Right, RectWidth(src));
    const auto ys = TileRuns(dst.Top, dst.Bottom, RectHeight(src));
    for (const TileRun& x : xs)
        for (const TileRun& y : ys)
            put(Rect{x.Pos, y.Pos, x.Pos + x.Len, y.Pos + y.Len},
                Rect{src.Left, src.Top, src.Left + x.Len, src.Top + y.Len});
}

// Paints the pieces planned by PlanMaskRect. Masked pieces are always mixed pixel by pixel; plain
// edges and the centre go to plainBlock if one is given, with a flag that tells stretching from
// tiling, and are otherwise copied here.
void PaintMaskRectPixels(const ui::PixelView& dst, const ui::PixelView& src, const Rect& r, const MaskData& m, int state,
                         bool filling, const PaintBg& bg, bool updateCorners, bool dstIsBg,
                         const std::function<void(const Rect& dst, const Rect& src, bool stretch)>& plainBlock)
{
    const int off = MaskStateHeight(m);
    const bool masked = m.MaskType > 0;
    const bool stretch = (m.DrawMode & 1) != 0;
    for (const MaskPiece& p : PlanMaskRect(r, m, state, filling)) {
        if (masked) {
            // Background and updateCorners are passed on for corners alone; edges and the centre
            // get the empty background and false.
            if (p.kind == MaskPiece::Corner)
                CopyMaskedPiece(p.Dst, p.Src, dst, src, bg, updateCorners, off);
            else
                ForEachTile(p.Dst, p.Src, [&](const Rect& d, const Rect& s) {
                    CopyMaskedPiece(d, s, dst, src, NoBg(), false, off);
                });
        } else if (p.kind == MaskPiece::Corner) {
            CopyKeyedPiece(dst, src, p.Dst.Left, p.Dst.Top, updateCorners, bg, dstIsBg, kKey, Inclusive(p.Src));
        } else if (stretch) {
            if (plainBlock)
                plainBlock(p.Dst, p.Src, true);
            else
                CopyBlockPixels(dst, src, p.Dst, p.Src, true);
        } else {
            ForEachTile(p.Dst, p.Src, [&](const Rect& d, const Rect& s) {
                if (plainBlock)
                    plainBlock(d, s, false);
                else
                    CopyBlockPixels(dst, src, d, s, false);
            });
        }
    }
}

// Paints a frame over the whole destination and collects the runs of key pixels in its corners,
// which the caller can use as the parts not covered. The mask data comes by value because it may
// be changed below.
void PaintMaskFramePixels(const ui::PixelView& dst, const ui::PixelView& src, MaskData m, int state, bool filling,
                          std::vector<Rect>* keyRuns,
                          const std::function<void(const Rect& dst, const Rect& src)>& stretchBlock)
{
    if (dst.Width() <= 1 || dst.Height() <= 1 || !m.Manager)
        return;
    // Without a valid image count the whole picture is taken as a single image.
    if (m.ImageCount < 1) {
        m.ImageCount = 1;
        m.R = Rect{0, 0, src.Width(), src.Height()};
    }
    const bool masked = m.MaskType == 1;
    const int off = RectHeight(m.R) / 2;
    // Masked frames are tiled even when the stretch bit is set, because the mixing needs one mask
    // pixel for each image pixel.
    const bool stretch = !masked && (m.DrawMode & 1);
    for (const MaskPiece& p : PlanMaskRect(Rect{0, 0, dst.Width(), dst.Height()}, m, state, filling, true)) {
        if (p.kind == MaskPiece::Corner) {
            WalkFramePiece(dst, src, p.Dst, p.Src, masked, off, true, keyRuns);
        } else if (stretch) {
            if (stretchBlock)
                stretchBlock(p.Dst, p.Src);
            else
                CopyBlockPixels(dst, src, p.Dst, p.Src, true);
        } else {
            ForEachTile(p.Dst, p.Src,
                        [&](const Rect& d, const Rect& s) { WalkFramePiece(dst, src, d, s, masked, off, false, nullptr); });
        }
    }
}

// ---- Corners ----

StepRange StepsWithin(int count, std::initializer_list<std::pair<int64_t, int64_t>> bounds)
{
    // Finds the steps i from 0 to count for which start + i lies inside 0 to size in all bounds at
    // once. With count 10, start -3 and size 5 the steps are 3 to 7. The sums use 64 bits so that
    // extreme coordinates cannot overflow.
    int64_t first = 0, last = count;
    for (const auto& [start, size] : bounds) {
        first = std::max(first, -start);
        last = std::min(last, size - start);
    }
    // Last is never below First, so bounds without a common part give an empty range.
    return StepRange{int(first), int(std::max(first, last))};
}

void RestoreCornerPixels(const ui::PixelView& cache, const ui::PixelView& src, const MaskData& m, int state,
                         unsigned corners, const PaintBg& bg)
{
    const int cs = Bpp(cache);
    if (cs == 0 || Bpp(src) != 3 || m.ImageCount <= 0)
        return;
    const int w = RectWidth(m.R);
    // Multiplies before dividing, so a strip whose width is not a multiple of the image count
    // loses no whole pixels for each state.
    const int sx = std::max(std::min(state, m.ImageCount - 1), 0) * w / m.ImageCount;
    const int sh = MaskStateHeight(m);
    const int cw = MaskImageWidth(m) - m.WL - m.WR;
    const int W = cache.Width(), H = cache.Height();
    struct Corner {
        unsigned bit;
        int srcX, srcY, width, height, dstX, dstY;
    };
    // The bits select the corners: 1 is top left, 2 bottom left, 8 bottom right and 4 top right.
    // Source positions are relative to m.R, and destination positions to the cache.
    const Corner list[] = {
        {1, sx, 0, m.WL, m.WT, 0, 0},
        {2, sx, sh - m.WB, m.WL, m.WB, 0, H - m.WB},
        {8, sx + m.WL + cw, sh - m.WB, m.WR, m.WB, W - m.WR, H - m.WB},
        {4, sx + m.WL + cw, 0, m.WR, m.WT, W - m.WR, 0},
    };
    for (const Corner& c : list) {
        if (!(corners & c.bit))
            continue;
        // Clips against picture and cache together, so the unguarded reads and the PixelAddress
        // call in the loops stay inside both.
        const StepRange across = StepsWithin(c.width, {{int64_t(m.R.Left) + c.srcX, src.Width()}, {c.dstX, W}});
        const StepRange down = StepsWithin(c.height, {{int64_t(m.R.Top) + c.srcY, src.Height()}, {c.dstY, H}});
        for (int j = down.First; j < down.Last; ++j)
            for (int i = across.First; i < across.Last; ++i) {
                const int px = m.R.Left + c.srcX + i, py = m.R.Top + c.srcY + j;
                const int dx = c.dstX + i, dy = c.dstY + j;
                // Pixels that are not the key colour were painted by the mask and must stay; just
                // the transparent ones are put back.
                if ((src.ReadPixel(px, py) & 0xFFFFFF) != kKey)
                    continue;
                uint8_t* d = cache.PixelAddress(dx, dy);
                if (bg.Ready)
                    PutBackgroundPixel(bg, dx, dy, d, cs == 4);
                else if (m.MaskType != 0 || bg.FillColor != kKey)
                    PutColor(d, cs, bg.FillColor, true);
            }
    }
}

PixelPos KeyCornerOrigin(const MaskData& m, int cornerCode)
{
    PixelPos p{m.R.Left, m.R.Top};
    // Codes 14 and 17 select the right side, and 16 and 17 the bottom; any other code yields the
    // top left corner. The position is that of the first state's image.
    if (cornerCode == 14 || cornerCode == 17)
        p.X += MaskImageWidth(m) - m.WR;
    if (cornerCode == 16 || cornerCode == 17)
        p.Y += MaskStateHeight(m) - m.WB;
    return p;
}

void ReplaceKeyColorPixels(const ui::PixelView& dst, const ui::PixelView& src, const Rect& dstRect, const Rect& srcRect,
                           const ui::PixelView* maskSrc, PixelPos origin)
{
    if (Bpp(dst) != 4 || Bpp(src) != 4)
        return;
    // Only pixels inside the destination, the source and the mask source change.
    const PixelPos maskAt = maskSrc ? origin : PixelPos{};
    // Without a mask source this bound must not restrict anything, so it starts at 0 and is as
    // large as an int allows.
    const int maskW = maskSrc ? maskSrc->Width() : INT_MAX, maskH = maskSrc ? maskSrc->Height() : INT_MAX;
    const StepRange across = StepsWithin(
        RectWidth(dstRect, true), {{dstRect.Left, dst.Width()}, {srcRect.Left, src.Width()}, {maskAt.X, maskW}});
    const StepRange down = StepsWithin(
        RectHeight(dstRect, true), {{dstRect.Top, dst.Height()}, {srcRect.Top, src.Height()}, {maskAt.Y, maskH}});
    for (int j = down.First; j < down.Last; ++j)
        for (int i = across.First; i < across.Last; ++i) {
            const int dx = dstRect.Left + i, dy = dstRect.Top + j;
            // The key is looked up in the mask source if there is one, counted from origin, and
            // otherwise in the destination itself. In the second case the pass consumes its own
            // marks, since replaced pixels normally no longer match.
            const bool key = ((maskSrc ? maskSrc->ReadPixel(origin.X + i, origin.Y + j) : dst.ReadPixel(dx, dy)) &
                              0xFFFFFF) == kKey;
            if (key)
                ui::PixelView(dst).WritePixel(dx, dy, src.ReadPixel(srcRect.Left + i, srcRect.Top + j));
        }
}

void AddCornerKeyRects(std::vector<Rect>& aor, int width, const MaskData& m, const ui::PixelView& src, bool bottom, int y)
{
    if (!m.Manager || !src.Valid())
        return;
    const int iw = MaskImageWidth(m);
    const int rows = bottom ? m.WB : m.WT;
    const int row0 = m.R.Top + (bottom ? MaskStateHeight(m) - m.WB : 0);
    // All rows of the corner must lie in the picture; otherwise the list is left as it was.
    if (row0 < 0 || row0 + rows > src.Height())
        return;
    struct Side {
        int first, last, shift;
    };
    // The right corner is moved from its place in the image to the right end of the target. With
    // an image of 20, a target of 100 and a border of 4, columns 16 to 19 shift by 80 and land on
    // 96 to 99.
    const Side sides[] = {{0, m.WL - 1, 0}, {iw - m.WR, iw - 1, width - iw}};
    for (const Side& side : sides)
        for (int r = 0; r < rows; ++r) {
            int runStart = -1;
            // Runs one column past the corner, where key stays false, so that a run reaching the
            // last column is closed by the same code as the others.
            for (int c = side.first; c <= side.last + 1; ++c) {
                bool key = false;
                if (c <= side.last) {
                    const int px = m.R.Left + c;
                    if (px < 0 || px >= src.Width())
                        return; // a corner outside the picture ends the list quietly
                    key = (src.ReadPixel(px, row0 + r) & 0xFFFFFF) == kKey;
                }
                if (key && runStart < 0)
                    runStart = c;
                if (!key && runStart >= 0) {
                    // Each rectangle is one row high, and c is the first column after the run,
                    // which makes the right edge exclusive.
                    aor.push_back(Rect{runStart + side.shift, y + r, c + side.shift, y + r + 1});
                    runStart = -1;
                }
            }
        }
}

// ---- Textures ----

void CopyMaskedTile(const Rect& dstRect, const Rect& srcRect, const ui::PixelView& dst, const ui::PixelView& src,
                    const PaintBg& bg)
{
    const int ds = Bpp(dst);
    if (ds == 0 || Bpp(src) != 3)
        return;
    // Here srcRect holds the image and its mask together: the upper half is painted and the lower
    // half supplies the weights.
    const int off = RectHeight(srcRect) / 2;
    const Rect image{srcRect.Left, srcRect.Top, srcRect.Right, srcRect.Top + off};
    CopySpan span;
    if (!ClipCopySpan(dstRect, image, dst.Width(), dst.Height(), src.Width(), src.Height() - off, span))
        return;
    for (int row = 0; row < span.Height; ++row) {
        const int dy = span.DstY + row;
        const uint8_t* s = src.Row(span.SrcY + row) + ptrdiff_t(span.SrcX) * 3;
        const uint8_t* m = src.Row(span.SrcY + row + off) + ptrdiff_t(span.SrcX) * 3;
        uint8_t* d = dst.Row(dy) + ptrdiff_t(span.DstX) * ds;
        for (int col = 0; col < span.Width; ++col, s += 3, m += 3, d += ds) {
            if (Rgb(s) != kKey) {
                Mix(d, s, m);
                if (ds == 4)
                    d[3] = 0xFF;
            } else if (bg.Ready) {
                PutBackgroundPixel(bg, span.DstX + col, dy, d, ds == 4);
            } else if (bg.FillColor != kKey) {
                // A fill in the key colour stands for no fill, so the destination shows through.
                PutColor(d, ds, bg.FillColor, true);
            }
        }
    }
}

void PaintMaskedTexture(const ui::PixelView& dst, Rect& r, const PaintBg& bg, int mode, const MaskData& m,
                        const ui::PixelView& src)
{
    if (!m.Manager || (mode != 0 && mode != 10))
        return;
    // Width is that of one state and height that of the image half; the tile below takes 2 * h
    // because CopyMaskedTile expects the mask included.
    const int w = RectWidth(m.R) / std::max<int>(m.ImageCount, 1), h = RectHeight(m.R) / 2;
    if (w >= 1 && h >= 1) {
        const Rect tile{m.R.Left, m.R.Top, m.R.Left + w, m.R.Top + 2 * h};
        int x = r.Left;
        // Mode 0 covers the whole area (its last row and column shortened); mode 10 lays full tiles only
        // and shows the background around them.
        const int rowEnd = mode == 0 ? r.Bottom : r.Bottom - h;
        int yEnd = r.Top;
        // Stops before the last column, so x ends at the first column not covered. For an area
        // from 0 to 25 with tiles of 10, columns 0 and 10 are laid and x is 20; mode 0 then paints
        // 20 to 25 shortened, while mode 10 fills that strip with the background.
        for (; x < r.Right - w; x += w)
            for (int y = r.Top; y < rowEnd; y += h) {
                CopyMaskedTile(Rect{x, y, x + w, std::min(y + h, r.Bottom)}, tile, dst, src, bg);
                yEnd = y + h;
            }
        if (mode == 0) {
            for (int y = r.Top; y < rowEnd; y += h)
                CopyMaskedTile(Rect{x, y, r.Right, std::min(y + h, r.Bottom)}, tile, dst, src, bg);
        } else {
            if (x == r.Left)
                for (int y = r.Top; y < rowEnd; y += h)
                    yEnd = y + h;
            // Two strips complete mode 10: the one below the tiles, as wide as they reach, and the
            // one to their right over the full height.
            FillBgRect(dst, Rect{r.Left, yEnd, x, r.Bottom}, bg);
            FillBgRect(dst, Rect{x, r.Top, r.Right, r.Bottom}, bg);
        }
    }
    // Tells the caller that no area is left to paint. It also happens when the mask has no usable
    // size, but not for the modes refused at the top.
    r = Rect{-1, -1, -1, -1};
}

// Turns a texture mode into a list of blocks to copy and reduces r to the part still to be
// painted, or to -1 on all sides if none is left. An unknown mode returns false and changes
// nothing; a texture without size returns true with r untouched and no blocks added.
bool PlanTexture(Rect& r, int mode, int w, int h, std::vector<TextureBlock>& blocks)
{
    if (!((mode >= 0 && mode <= 7) || mode == 10))
        return false;
    const Rect none{-1, -1, -1, -1};
    const Rect whole{0, 0, w, h};
    if (w < 1 || h < 1)
        return true;
    auto tiles = [&](const Rect& area) {
        ForEachTile(area, whole, [&](const Rect& d, const Rect& s) { blocks.push_back({d, s, false}); });
    };
    const int L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    switch (mode) {
    case 0:
        tiles(r);
        r = none;
        break;
    case 1:
        blocks.push_back({r, whole, true});
        r = none;
        break;
    // Modes 4 and 5 stretch one strip along the top or the left side, and modes 2 and 3 tile the
    // same strips. The strip is as thick as the texture, and the rest of the area is handed back
    // in r.
    case 4:
        blocks.push_back({Rect{L, T, R, T + h}, whole, true});
        r = Rect{L, T + h, R, B};
        break;
    case 5:
        blocks.push_back({Rect{L, T, L + w, B}, whole, true});
        r = Rect{L + w, T, R, B};
        break;
    case 10: {
        int rowsEnd = T;
        // Counts whole rows only: with h = 10 and an area from 0 to 25, tiling stops at 20. Tiles
        // at the right edge may still be shortened.
        while (rowsEnd + h <= B)
            rowsEnd += h;
        tiles(Rect{L, T, R, rowsEnd});
        r = none;
        break;
    }
    case 2:
        tiles(Rect{L, T, R, std::min(T + h, B)});
        r = Rect{L, T + h, R, B};
        break;
    case 3:
        tiles(Rect{L, T, std::min(L + w, R), B});
        r = Rect{L + w, T, R, B};
        break;
    // Modes 6 and 7 tile a strip along the bottom or the right side. The max keeps the strip from
    // starting before the area when the area is smaller than the texture.
    case 6:
        tiles(Rect{L, std::max(B - h, T), R, B});
        r = Rect{L, T, R, B - h};
        break;
    case 7:
        tiles(Rect{std::max(R - w, L), T, R, B});
        r = Rect{L, T, R - w, B};
        break;
    }
    return true;
}

// ---- Section backgrounds ----

SectionValues SectionValuesOf(const SectionData& s, int state, uint32_t customColor)
{
    SectionValues v;
    // A custom colour replaces the whole section look: image, gradient and transparency keep their
    // defaults. The key colour means that no custom colour was given.
    if (customColor != kKey) {
        v.Color = customColor;
        return v;
    }
    const bool hot = state != 0;
    v.Color = hot ? s.HotColor : s.Color;
    v.T = hot ? s.HotTransparency : s.Transparency;
    v.IP = hot ? s.HotImagePercent : s.ImagePercent;
    v.GP = hot ? s.HotGradientPercent : s.GradientPercent;
    // At full transparency neither image nor gradient is to be drawn, so their shares are cleared
    // before the gradient is looked up.
    if (v.T == 100)
        v.IP = v.GP = 0;
    if (v.GP != 0) {
        // These pointers refer to members of the section passed in, so the result must not outlive
        // it. They stay at their defaults when there is no gradient share.
        v.GradientData = hot ? &s.HotGradientData : &s.GradientData;
        v.GradientArray = hot ? &s.HotGradientArray : &s.GradientArray;
    }
    return v;
}

uint8_t BgWeight(int t) { return uint8_t(std::clamp(t * 255 / 100, 0, 255)); }
uint8_t TextureWeight(int ip) { return uint8_t(std::clamp(ip * 255 / 100, 0, 255)); }
// Scales by 256 instead of 255, so 50 percent gives 128 where TextureWeight gives 127. At 100
// percent the product is 256, and the clamp brings it back to 255 before the narrowing cast would
// turn it into 0.
uint8_t TextureWeightByIndex(int ip) { return uint8_t(std::clamp(ip * 256 / 100, 0, 255)); }

ColourShare ColourShareOf(int s, bool byIndex)
{
    if (s >= 1 && s <= 99)
        return ColourShare::Blend;
    // The two forms differ outside 0 to 100: by index, just the exact value 100 keeps, and a
    // larger one fills; otherwise everything from 100 up keeps.
    if (byIndex)
        return s == 100 ? ColourShare::Keep : ColourShare::Fill;
    return s >= 100 ? ColourShare::Keep : ColourShare::Fill;
}

// ---- Glyph layout ----

void CalcGlyphLayout(const Rect& client, PixelPos glyphSize, PixelPos textSize, TButtonLayout layout, int alignment,
                     int margin, int spacing, PixelPos& glyphPos, Rect& textBounds, int biDiFlags)
{
    constexpr int kCenter = 2, kLeft = 0, kRight = 1;
    // Bit 2 of the flags swaps the left and right layouts, so the glyph changes sides while the
    // alignment passed in stays as it is.
    if (biDiFlags & 2) {
        if (layout == blGlyphLeft)
            layout = blGlyphRight;
        else if (layout == blGlyphRight)
            layout = blGlyphLeft;
    }
    const int W = RectWidth(client), H = RectHeight(client);
    const int gx = glyphSize.X, gy = glyphSize.Y, tx = textSize.X, ty = textSize.Y;
    const bool horizontal = layout == blGlyphLeft || layout == blGlyphRight;
    PixelPos textPos;
    glyphPos = PixelPos{};
    textBounds = Rect{0, 0, tx, ty};
    // Centres glyph and text separately across the layout axis. The added 1 rounds an odd
    // remainder up: a glyph of 16 in a height of 21 starts at 3.
    if (horizontal) {
        glyphPos.Y = (H - gy + 1) / 2;
        textPos.Y = (H - ty + 1) / 2;
    } else {
        glyphPos.X = (W - gx + 1) / 2;
        textPos.X = (W - tx + 1) / 2;
    }
    // With the glyph or the text missing there is nothing to keep apart, and a leftover spacing
    // would shift the remaining part off its place.
    if (tx == 0 || gx == 0)
        spacing = 0;
    const int axis = horizontal ? W : H, g = horizontal ? gx : gy, t = horizontal ? tx : ty;
    // A margin of -1 and a negative spacing ask for automatic values. If both are automatic, a
    // third of the free space goes to each: on an axis of 100 with a glyph of 16 and text of 40,
    // both become 14. If spacing alone is automatic, it gets half of what the margin leaves.
    if (margin == -1 && spacing < 0) {
        margin = (axis - g - t) / 3;
        spacing = margin;
    } else if (margin == -1) {
        margin = alignment == kCenter ? (axis - g - spacing - t + 1) / 2 : 2;
    } else if (spacing < 0) {
        spacing = (axis - margin - g - t) / 2;
    }
    // Side by side: the first part (size a) left of the second (size b), placed by the alignment.
    const auto sideBySide = [&](int& first, int a, int& second, int b) {
        if (alignment == kLeft) {
            first = margin;
            second = margin + a + spacing;
        } else if (alignment == kRight) {
            second = W - margin - b;
            first = second - spacing - a;
        } else {
            // Centred parts are placed as one block from the free space, so the margin does not
            // enter here.
            first = (W - a - spacing - b) / 2;
            second = first + spacing + a;
        }
    };
    switch (layout) {
    case blGlyphLeft:
        sideBySide(glyphPos.X, gx, textPos.X, tx);
        break;
    case blGlyphRight:
        sideBySide(textPos.X, tx, glyphPos.X, gx);
        break;
    case blGlyphTop:
        // The vertical layouts centre the pair and do not use the margin. With a height of 60, a
        // glyph of 16, spacing 4 and text of 20, the glyph starts at 10 and the text at 30.
        glyphPos.Y = (H - gy - spacing - ty) / 2;
        textPos.Y = glyphPos.Y + gy + spacing;
        break;
    case blGlyphBottom:
        // Measures the same gap from the bottom edge, which mirrors the arrangement: with the
        // numbers above the glyph starts at 34 and the text at 10.
        glyphPos.Y = H - gy - (H - gy - spacing - ty) / 2;
        textPos.Y = glyphPos.Y - spacing - ty;
        break;
    }
    // Everything so far was relative to a client area starting at 0,0, so its real origin is added
    // last.
    glyphPos.X += client.Left;
    glyphPos.Y += client.Top;
    const int ox = client.Left + textPos.X, oy = client.Top + textPos.Y;
    textBounds = Rect{textBounds.Left + ox, textBounds.Top + oy, textBounds.Right + ox, textBounds.Bottom + oy};
}

// Lists dots at every third pixel along the four sides, each with a second dot one pixel up and to
// the left that carries the flag true. Right and Bottom are used as coordinates themselves, so
// those sides lie on the rectangle's far edges.
std::vector<FrameDot> DotFramePoints(const Rect& r)
{
    std::vector<FrameDot> dots;
    // The end is included, so a width of 10 gives dots at offsets 0, 3, 6 and 9. The top left
    // corner is listed by both loops, so the points are not unique.
    for (int i = 0; i <= RectWidth(r) / 3; ++i) {
        const int x = r.Left + 3 * i;
        dots.push_back({x, r.Top, false});
        dots.push_back({x, r.Bottom, false});
        dots.push_back({x - 1, r.Top - 1, true});
        dots.push_back({x - 1, r.Bottom - 1, true});
    }
    for (int j = 0; j <= RectHeight(r) / 3; ++j) {
        const int y = r.Top + 3 * j;
        dots.push_back({r.Left, y, false});
        dots.push_back({r.Right, y, false});
        dots.push_back({r.Left - 1, y - 1, true});
        dots.push_back({r.Right - 1, y - 1, true});
    }
    return dots;
}

} // namespace skin
