// Keyed copies and blends, tints, greys and compositions over pixel views.
#include "skin/engine/images/bitmapops.h"

#include "skin/engine/images/alphagraph.h"

#include <algorithm>

namespace skin {
namespace {

// Blends, tints and recolours pixels in place through row pointers. PixelSize gives the byte step
// and doubles as the format check: a 0 makes the caller return with nothing changed. The bytes of
// a pixel run blue, green, red and then alpha, while the tint, mask and background colours hold
// blue in bits 16 to 23, so channel 0 comes from there. BlendRectKeyed and CopyMaskedOverBg clip
// before their loops, because the pointers then advance without further checks.
int PixelSize(const ui::PixelView& view)
{
    return view.Format() == ui::pf32bit ? 4 : view.Format() == ui::pf24bit ? 3 : 0;
}

uint32_t RgbOf(const uint8_t* p) { return ui::RGBValue(p[2], p[1], p[0]); }
// Builds the value from single bytes, so it does not depend on the machine's byte order. The alpha
// byte lands in the top bits, so a key compared with this value has to match alpha as well as
// colour.
uint32_t DwordOf(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Cuts one direction of a copy: start positions in both bitmaps and the length.
bool ClipAxis(int& d, int& s, int& n, int dstSize, int srcSize)
{
    // A start left of the destination skips as many source pixels: d = -3, s = 2, n = 10 becomes d
    // = 0, s = 5, n = 7.
    if (d < 0) {
        s -= d;
        n += d;
        d = 0;
    }
    // Runs after the first cut, which may already have raised s: d = -2, s = -5, n = 10 gives s =
    // -3, n = 8, and here d = 3, s = 0, n = 5.
    if (s < 0) {
        d -= s;
        n += s;
        s = 0;
    }
    // A start beyond either bitmap makes its remainder zero or negative, which the return value
    // reports as nothing to copy. The subtractions are done in 64 bits so that they cannot
    // overflow.
    n = int(std::min<int64_t>({n, int64_t(dstSize) - d, int64_t(srcSize) - s}));
    return n > 0;
}

} // namespace

bool PutBackgroundPixel(const BgSource& bg, int x, int y, uint8_t* p, bool opaque)
{
    // bg.Ready is not tested here; CopyMaskedOverBg does that before it calls.
    const int bx = bg.X + x, by = bg.Y + y;
    if (!bg.View.Contains(bx, by) || PixelSize(bg.View) == 0)
        return false;
    const uint32_t c = bg.View.ReadPixel(bx, by);
    p[0] = uint8_t(c >> 16);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c);
    // p[3] exists only in a 32-bit pixel. For a 24-bit destination opaque must be false, or the
    // write would hit the next pixel.
    if (opaque)
        p[3] = 0xFF;
    return true;
}

bool ClipCopySpan(const Rect& dstRect, const Rect& srcRect, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                  CopySpan& span)
{
    span.DstX = dstRect.Left;
    span.DstY = dstRect.Top;
    span.SrcX = srcRect.Left;
    span.SrcY = srcRect.Top;
    span.Width = std::min(RectWidth(dstRect, true), RectWidth(srcRect, true));
    span.Height = std::min(RectHeight(dstRect, true), RectHeight(srcRect, true));
    // When the horizontal cut leaves nothing, the vertical one is not run, so the span may be used
    // only after a true result.
    return ClipAxis(span.DstX, span.SrcX, span.Width, dstWidth, srcWidth) &&
           ClipAxis(span.DstY, span.SrcY, span.Height, dstHeight, srcHeight);
}

void CopyKeyedBmp(const ui::PixelView& dst, const ui::PixelView& src, int x, int y, uint32_t keyColor)
{
    if (PixelSize(dst) == 0 || src.Format() != ui::pf24bit)
        return;
    // dst is const, so the call goes through a copy of the view, which refers to the same pixels.
    ui::PixelView target = dst;
    target.CopyKeyed(src, x, y, keyColor);
}

void BlendRectKeyed(const ui::PixelView& dst, int x, int y, uint32_t keyColor, double level, Rect srcRect,
                    const ui::PixelView& src)
{
    const int ds = PixelSize(dst), ss = PixelSize(src);
    if (ds == 0 || ss == 0 || (ds == 4 && ss == 4))
        return;
    // With the key on, a 32-bit source pixel of alpha 255 cannot match, since its value starts at
    // $FF000000.
    const bool keyed = keyColor <= 0xFEFFFFFFu;
    // The destination moves along with the cut edge: Left = -4 and x = 10 become Left = 0 and x =
    // 14, so the remaining pixels keep their places.
    if (srcRect.Left < 0) {
        x -= srcRect.Left;
        srcRect.Left = 0;
    }
    if (srcRect.Top < 0) {
        y -= srcRect.Top;
        srcRect.Top = 0;
    }
    srcRect.Right = std::min(srcRect.Right, src.Width() - 1);
    srcRect.Bottom = std::min(srcRect.Bottom, src.Height() - 1);
    // Destination columns and rows inside dst, with their source inside srcRect.
    const int64_t dx = int64_t(x) - srcRect.Left, dy = int64_t(y) - srcRect.Top;
    // A source column sx lands in column sx + dx. With x = -5 and Left = 10, dx is -15, so the
    // copy starts at source column 15, which is destination column 0.
    const int64_t left = std::max<int64_t>(srcRect.Left, -dx), right = std::min<int64_t>(srcRect.Right, dst.Width() - 1 - dx);
    const int64_t top = std::max<int64_t>(srcRect.Top, -dy), bottom = std::min<int64_t>(srcRect.Bottom, dst.Height() - 1 - dy);
    for (int64_t sy = top; sy <= bottom; ++sy) {
        const uint8_t* s = src.Row(int(sy)) + left * ss;
        uint8_t* d = dst.Row(int(sy + dy)) + (left + dx) * ds;
        for (int64_t sx = left; sx <= right; ++sx, s += ss, d += ds) {
            if (keyed && (ss == 4 ? DwordOf(s) : RgbOf(s)) == keyColor)
                continue;
            // Level 0 gives the source and level 1 keeps the destination: s = 200, d = 100, level
            // = 0.25 gives 175. Nothing clamps the result, so level has to stay between 0 and 1.
            for (int i = 0; i < 3; ++i)
                d[i] = uint8_t(RoundEven(s[i] - level * (s[i] - d[i])));
        }
    }
}

void TintBmp(const ui::PixelView& bmp, uint32_t color, uint32_t keyColor, double level)
{
    const int size = PixelSize(bmp);
    if (size == 0)
        return;
    // Stored in the byte order of a pixel, so that c[i] belongs to p[i].
    const double c[3] = {double(color >> 16 & 0xFF), double(color >> 8 & 0xFF), double(color & 0xFF)};
    for (int y = 0; y < bmp.Height(); ++y) {
        uint8_t* p = bmp.Row(y);
        for (int x = 0; x < bmp.Width(); ++x, p += size) {
            if ((size == 4 ? DwordOf(p) : RgbOf(p)) == keyColor)
                continue;
            // Level 0 gives the plain colour and level 1 leaves the pixel as it is. A fourth byte
            // is not touched.
            for (int i = 0; i < 3; ++i)
                p[i] = uint8_t(RoundEven(c[i] + level * (p[i] - c[i])));
        }
    }
}

void GrayBmpExceptColor(const ui::PixelView& bmp, uint32_t color)
{
    if (bmp.Format() != ui::pf24bit)
        return;
    for (int y = 0; y < bmp.Height(); ++y) {
        uint8_t* p = bmp.Row(y);
        for (int x = 0; x < bmp.Width(); ++x, p += 3) {
            if (RgbOf(p) == color)
                continue;
            // The sum is formed as int and cannot overflow: 10, 20 and 33 give 63 / 3 = 21.
            const uint8_t grey = uint8_t((p[0] + p[1] + p[2]) / 3);
            p[0] = p[1] = p[2] = grey;
        }
    }
}

void CopyMaskedOverBg(const Rect& dstRect, const Rect& srcRect, const ui::PixelView& dst, const ui::PixelView& src,
                      const BgSource& bg, bool updateCorners)
{
    const int ds = PixelSize(dst), ss = PixelSize(src);
    if (ds == 0 || ss == 0)
        return;
    // A 24-bit image keeps its mask in its lower half: only the upper half holds pictures.
    const int maskOffset = ss == 3 ? src.Height() / 2 : 0;
    // An odd height gives the extra row to the picture: 5 rows make an offset of 2 and 3 picture
    // rows, and the mask of row 2 is row 4, still inside the bitmap.
    const int srcHeight = ss == 3 ? src.Height() - maskOffset : src.Height();
    CopySpan span;
    if (!ClipCopySpan(dstRect, srcRect, dst.Width(), dst.Height(), src.Width(), srcHeight, span))
        return;
    for (int row = 0; row < span.Height; ++row) {
        const int sy = span.SrcY + row, dy = span.DstY + row;
        const uint8_t* s = src.Row(sy) + ptrdiff_t(span.SrcX) * ss;
        const uint8_t* m = ss == 3 ? src.Row(sy + maskOffset) + ptrdiff_t(span.SrcX) * 3 : nullptr;
        uint8_t* d = dst.Row(dy) + ptrdiff_t(span.DstX) * ds;
        for (int col = 0; col < span.Width; ++col, s += ss, d += ds) {
            // Key pixels are special only with a background at hand; otherwise they are blended
            // like the rest.
            if (bg.Ready && RgbOf(s) == 0xFF00FF) {
                // Without updateCorners, or where the background has no pixel, the destination
                // keeps what it had.
                if (updateCorners)
                    PutBackgroundPixel(bg, span.DstX + col, dy, d, ds == 4);
                continue;
            }
            if (ss == 3) {
                const uint8_t* mp = m + ptrdiff_t(col) * 3;
                // The mask weighs the destination: 0 gives the source exactly, 255 nearly keeps
                // what is there, as s = 0 and d = 200 give 199.
                for (int i = 0; i < 3; ++i)
                    d[i] = uint8_t(s[i] + (((d[i] - s[i]) * mp[i]) >> 8));
            } else {
                const int a = s[3];
                // Alpha weighs the source, the reverse of the mask: 0 keeps the destination, and
                // 255 over d = 0 with s = 200 gives 199.
                for (int i = 0; i < 3; ++i)
                    d[i] = uint8_t(d[i] + (((s[i] - d[i]) * a) >> 8));
            }
            if (ds == 4)
                d[3] = 0xFF;
        }
    }
}

void MultiplyMaskToColor(const ui::PixelView& bmp, const ui::PixelView& mask, uint32_t color)
{
    // The loop walks both bitmaps with one index, so their sizes have to be equal.
    if (bmp.Format() != ui::pf24bit || mask.Format() != ui::pf24bit || bmp.Width() != mask.Width() ||
        bmp.Height() != mask.Height() || !bmp.Valid())
        return;
    const int c[3] = {int(color >> 16 & 0xFF), int(color >> 8 & 0xFF), int(color & 0xFF)};
    for (int y = 0; y < bmp.Height(); ++y) {
        uint8_t* p = bmp.Row(y);
        const uint8_t* m = mask.Row(y);
        // i % 3 picks the channel of the colour. Mask 0 gives the colour itself; p = 100, c = 200,
        // m = 128 gives 150.
        for (int i = 0; i < bmp.Width() * 3; ++i)
            p[i] = uint8_t(c[i % 3] + (((p[i] - c[i % 3]) * m[i]) >> 8));
    }
}

void MixBmpsTo32(const ui::PixelView& dst, const ui::PixelView& a, const ui::PixelView& b, uint16_t level,
                 const ui::PixelView* mask)
{
    if (dst.Format() != ui::pf32bit || a.Format() != ui::pf24bit || b.Format() != ui::pf24bit || !a.Valid() ||
        a.Width() != b.Width() || a.Height() != b.Height())
        return;
    // The mask may be larger than the pictures but not smaller, as it is read at their
    // coordinates.
    if (mask && (mask->Format() != ui::pf24bit || mask->Width() < a.Width() || mask->Height() < a.Height()))
        return;
    const int w = std::min(a.Width(), dst.Width()), h = std::min(a.Height(), dst.Height());
    for (int y = 0; y < h; ++y) {
        const uint8_t* pa = a.Row(y);
        const uint8_t* pb = b.Row(y);
        const uint8_t* pm = mask ? mask->Row(y) : nullptr;
        uint8_t* d = dst.Row(y);
        for (int x = 0; x < w; ++x, pa += 3, pb += 3, d += 4)
            for (int i = 0; i < 3; ++i) {
                // A level of 256 gives exactly a and 0 gives exactly b. A mask replaces the level
                // and ends at 255, where a = 200 over b = 0 gives 199.
                const int weight = pm ? pm[x * 3 + i] : level;
                d[i] = uint8_t(pb[i] + (((pa[i] - pb[i]) * weight) >> 8));
            }
    }
}

} // namespace skin
