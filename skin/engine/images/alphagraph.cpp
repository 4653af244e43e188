// Pixel accessors, the two-bitmap blenders, fills and colour adjustments.
#include "skin/engine/images/alphagraph.h"

#include "ui/color.h"

#include <algorithm>
#include <cmath>

namespace skin {

// Works directly on the rows of bitmaps: reads, writes, fills and mixes their pixels, and
// recolours single colour values. Accessors and blenders touch nothing until Attach succeeds,
// because a refused Attach leaves zero extents and empty views. A blend of two bitmaps then needs
// Alpha and the rectangle fields before BlendBitmapsRect, which clips and hands row after row to
// BlendRow; BlendBmpRect and BlendSameSizeBmps do that setup for a caller. Colours hold red in the
// low byte while pixels store blue first, so conversions between them swap the two.
int RoundEven(double value) { return int(std::nearbyint(value)); }

// ---- Accessors ----

bool TacFast::Attach(const ui::PixelView& view)
{
    // Cleared before the checks, so a refused view also drops the earlier binding: with both
    // extents 0, ReadPixel returns 0 and WritePixel and FillRect change nothing.
    FView = ui::PixelView();
    FWidth = FHeight = 0;
    if (!view.Valid() || view.Width() <= 1 || view.Height() <= 1 || ui::BitsPerPixel(view.Format()) < FPixelSize * 8)
        return false;
    FView = view;
    FWidth = view.Width();
    FHeight = view.Height();
    return true;
}

uint32_t TacFast::ReadPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        return 0;
    const uint8_t* p = Address(x, y);
    uint32_t value = ui::RGBValue(p[2], p[1], p[0]);
    // A 24-bit pixel has no fourth byte; p[3] would be the next pixel's blue or lie past the row's
    // last pixel.
    if (FPixelSize == 4)
        value |= uint32_t(p[3]) << 24;
    return value;
}

void TacFast::WritePixel(int x, int y, uint32_t value)
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        return;
    uint8_t* p = Address(x, y);
    p[0] = uint8_t(value >> 16);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value);
    if (FPixelSize == 4)
        p[3] = uint8_t(value >> 24);
}

void TacFast32::FillRect(const Rect& r, uint32_t value)
{
    const int left = std::max(r.Left, 0), right = std::min(r.Right, FWidth);
    const int top = std::max(r.Top, 0), bottom = std::min(r.Bottom, FHeight);
    for (int y = top; y < bottom && left < right; ++y)
        FillDwords(reinterpret_cast<uint32_t*>(Address(left, y)), right - left, value);
}

// The conversion swaps red and blue for the little-endian store: colour 0x00112233 becomes
// 0xFF332211, which lies in memory as 11 22 33 FF.
void TacFast32::FillBitmap(uint32_t color) { FillRect(Rect{0, 0, FWidth, FHeight}, ColorToOpaquePixel(color)); }

void FillDwords(uint32_t* start, int count, uint32_t value)
{
    for (int i = 0; i < count; ++i)
        start[i] = value;
}

void FillRect32Opaque(const ui::PixelView& view, const Rect& r, uint32_t color)
{
    TacFast32 fast;
    if (fast.Attach(view))
        fast.FillRect(r, ColorToOpaquePixel(color));
}

// ---- Blenders ----

bool TacFastSum::Attach(const ui::PixelView& src, const ui::PixelView& dst)
{
    FSrc = FDst = ui::PixelView();
    FWidthDst = FHeightDst = 0;
    // The pixel width must match exactly, since BlendRow walks both rows with the one FPixelSize.
    auto usable = [this](const ui::PixelView& v) {
        return v.Valid() && v.Width() >= 2 && v.Height() >= 2 && ui::BitsPerPixel(v.Format()) == FPixelSize * 8;
    };
    if (!usable(src) || !usable(dst))
        return false;
    FSrc = src;
    FDst = dst;
    FWidthDst = std::min(src.Width(), dst.Width());
    FHeightDst = std::min(src.Height(), dst.Height());
    return true;
}

// The weights add up to 255 but the shift divides by 256. With Alpha 128, dst 200 and src 100 the
// sum is 25600 + 12700 + 127 = 38427, giving 150. Even at Alpha 255 a destination byte of 128 or
// more loses one. In 32-bit pixels the alpha byte is mixed like the colours.
void TacFastSum::BlendRow(uint8_t* dst, const uint8_t* src, int pixels) const
{
    const unsigned a = Alpha, b = 255u - Alpha;
    const int bytes = pixels * FPixelSize;
    for (int i = 0; i < bytes; ++i)
        dst[i] = uint8_t((dst[i] * a + src[i] * b + 127u) >> 8);
}

// Ignores the rectangle fields and pairs the rows from the top, unlike BlendBitmapsRect.
void TacFastSum::BlendBitmaps()
{
    for (int y = FHeightDst - 1; y >= 0; --y)
        BlendRow(FDst.Row(y), FSrc.Row(y), FWidthDst);
}

void TacFastSum::BlendBitmapsRect()
{
    if (!FDst.Valid())
        return;
    // Columns: x in [DstX1, DstX2) with x - DstX1 + SrcX1 inside the source; rows likewise, bottom-aligned.
    const int64_t dx = int64_t(SrcX1) - DstX1, dy = int64_t(SrcY2) - DstY2;
    // The three bounds are the rectangle's edge, the destination's edge and the source's edge in
    // destination coordinates. With DstX1 = -3 and SrcX1 = 0, dx is 3 and left is 0, so drawing
    // starts at source column 3.
    const int64_t left = std::max<int64_t>({DstX1, 0, -dx});
    const int64_t right = std::min<int64_t>({DstX2, FDst.Width(), FSrc.Width() - dx});
    const int64_t top = std::max<int64_t>({DstY1, 0, -dy});
    const int64_t bottom = std::min<int64_t>({DstY2, FDst.Height(), FSrc.Height() - dy});
    // Only the columns need this test, as a negative count must not reach BlendRow; the row loop
    // ends by itself when bottom <= top.
    if (right <= left)
        return;
    for (int64_t y = bottom - 1; y >= top; --y)
        BlendRow(FDst.Row(int(y)) + left * FPixelSize, FSrc.Row(int(y + dy)) + (left + dx) * FPixelSize, int(right - left));
}

// ---- Rectangles ----

void BlendRectToColor(const ui::PixelView& view, Rect r, int percent, uint32_t color)
{
    if (!view.Valid() || view.Format() < ui::pf24bit)
        return;
    r.Left = std::max(r.Left, 0);
    r.Top = std::max(r.Top, 0);
    // Right and Bottom are inclusive here, hence the last valid index and not the width as in
    // FillRect.
    r.Right = std::min(r.Right, view.Width() - 1);
    r.Bottom = std::min(r.Bottom, view.Height() - 1);
    const uint32_t c = ui::ColorToRGB(color);
    const double f = percent / 100.0, g = 1 - f;
    // The colour's share is the same for every pixel and is computed once. With percent 75, a
    // channel of 100 and a colour channel of 200 become 75 + 50 = 125. percent has to stay within
    // 0..100, as the results are cast to bytes without clamping.
    const double cb = g * (c >> 16 & 0xFF), cg = g * (c >> 8 & 0xFF), cr = g * (c & 0xFF);
    const int size = view.Format() == ui::pf32bit ? 4 : 3;
    for (int y = r.Top; y <= r.Bottom; ++y) {
        uint8_t* p = view.Row(y) + ptrdiff_t(r.Left) * size;
        for (int x = r.Left; x <= r.Right; ++x, p += size) {
            p[0] = uint8_t(RoundEven(f * p[0] + cb));
            p[1] = uint8_t(RoundEven(f * p[1] + cg));
            p[2] = uint8_t(RoundEven(f * p[2] + cr));
        }
    }
}

void BlendBmpRect(const ui::PixelView& dst, const ui::PixelView& src, uint8_t alpha, int x, int y, Rect srcRect)
{
    if (!dst.Valid() || !src.Valid())
        return;
    // A negative destination position cuts the source's start; a negative source start moves the
    // destination (and cuts again should the destination then still start before 0).
    auto clip = [](int& pos, int& start) {
        // Right and Bottom stay put, so the area shrinks as its start moves: x = -5 with Left = 2
        // becomes x = 0 with Left = 7.
        if (pos < 0) {
            start -= pos;
            pos = 0;
        }
        // Moves the other way: x = 3 with Left = -4 becomes x = 7 with Left = 0.
        if (start < 0) {
            pos -= start;
            start = 0;
            if (pos < 0) {
                start -= pos;
                pos = 0;
            }
        }
    };
    clip(x, srcRect.Left);
    clip(y, srcRect.Top);
    if (srcRect.Right <= srcRect.Left || srcRect.Bottom <= srcRect.Top || x >= dst.Width() || y >= dst.Height() ||
        srcRect.Left >= src.Width() || srcRect.Top >= src.Height())
        return;
    srcRect.Right = std::min(srcRect.Right, src.Width());
    srcRect.Bottom = std::min(srcRect.Bottom, src.Height());
    // Summed in 64 bits because x plus the width can exceed an int. For a destination 100 wide, x
    // = 90 and Left = 5 give Right = 15, the 10 columns that fit.
    if (int64_t(x) + RectWidth(srcRect) > dst.Width())
        srcRect.Right = dst.Width() - x + srcRect.Left;
    if (int64_t(y) + RectHeight(srcRect) > dst.Height())
        srcRect.Bottom = dst.Height() - y + srcRect.Top;
    const int w = RectWidth(srcRect), h = RectHeight(srcRect);
    if (w <= 0 || h <= 0 || dst.Format() != src.Format())
        return;
    TacFastSum24 sum24;
    TacFastSum32 sum32;
    TacFastSum* sum = dst.Format() == ui::pf32bit ? static_cast<TacFastSum*>(&sum32) : &sum24;
    if (dst.Format() != ui::pf32bit && dst.Format() != ui::pf24bit)
        return;
    if (!sum->Attach(src, dst))
        return;
    sum->Alpha = alpha;
    sum->DstX1 = x;
    sum->DstY1 = y;
    sum->DstX2 = x + w;
    sum->DstY2 = y + h;
    sum->SrcX1 = srcRect.Left;
    sum->SrcY1 = srcRect.Top;
    sum->SrcX2 = srcRect.Left + w;
    // BlendBitmapsRect aligns rows at the bottom edges; using the same h for both bottoms makes
    // the top rows meet as well.
    sum->SrcY2 = srcRect.Top + h;
    sum->BlendBitmapsRect();
}

void BlendSameSizeBmps(const ui::PixelView& dst, const ui::PixelView& src, uint8_t alpha)
{
    // The sizes must agree because the rectangle set below spans the whole destination from (0,
    // 0), the fields' default origin.
    if (dst.Width() != src.Width() || dst.Height() != src.Height())
        return;
    TacFastSum24 sum;
    if (!sum.Attach(src, dst))
        return;
    sum.Alpha = alpha;
    sum.DstX2 = sum.SrcX2 = dst.Width();
    sum.DstY2 = sum.SrcY2 = dst.Height();
    sum.BlendBitmapsRect();
}

// ---- Colours ----

uint32_t ChangeSaturation(uint32_t color, int delta)
{
    // Returns the top byte too, while any other delta yields a colour whose top byte is 0.
    if (delta == 0)
        return color;
    const int channel[3] = {int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF)};
    const double m = (channel[0] + channel[1] + channel[2]) / 3.0;
    uint32_t result = 0;
    for (int i = 0; i < 3; ++i) {
        // With a mean of 100, a channel of 200 goes to 150 at delta 50 and to 100 at delta 100.
        // Delta -100 gives 300, so the result has to be limited to a byte.
        const int v = ClampByte(RoundEven(channel[i] + delta * (m - channel[i]) / 100.0));
        result |= uint32_t(v) << (8 * i);
    }
    return result;
}

// Converts to hue, saturation and value, turns the hue and converts back. Colour (200, 100, 50)
// has hue 20 and saturation 0.75; offset 120 gives 140, thus k = 2 and t = 1/3, and the result is
// (50, 200, 100).
uint32_t ShiftHue(int offset, uint32_t color)
{
    const uint32_t c = ui::ColorToRGB(color);
    const int r = int(c & 0xFF), g = int(c >> 8 & 0xFF), b = int(c >> 16 & 0xFF);
    const int v = std::max({r, g, b});
    const double d = v - std::min({r, g, b});
    const double s = v == 0 ? 0 : d / v;
    // Greys and black have no hue to turn, and d would be 0 in the divisions below.
    if (s == 0)
        return c & 0xFFFFFF;
    double h;
    if (r == v)
        h = 60 * (g - b) / d;
    else if (g == v)
        h = 120 + 60 * (b - r) / d;
    else
        h = 240 + 60 * (r - g) / d;
    // Happens when red is largest and blue exceeds green.
    if (h < 0)
        h += 360;
    // A negative offset turns backwards: the remainder is brought into 0..359 so that its sector exists.
    int h2 = RoundEven(h + offset) % 360;
    if (h2 < 0)
        h2 += 360;
    const int k = int(std::trunc(h2 / 60.0));
    const double t = h2 / 60.0 - k;
    auto clamp = [](double x) { return x < 0 ? 0.0 : x > 255 ? 255.0 : x; };
    const double V = v;
    // p is the smallest channel, q falls and u rises across a sector; each case below gives V, p
    // and one of these two to the channels.
    const double p = clamp(V * (1 - s)), q = clamp(V * (1 - t * s)), u = clamp(V * (1 - (1 - t) * s));
    double rr, gg, bb;
    switch (k) {
    case 0: rr = V, gg = u, bb = p; break;
    case 1: rr = q, gg = V, bb = p; break;
    case 2: rr = p, gg = V, bb = u; break;
    case 3: rr = p, gg = q, bb = V; break;
    case 4: rr = u, gg = p, bb = V; break;
    default: rr = V, gg = p, bb = q; break;
    }
    return ui::RGBValue(uint8_t(RoundEven(rr)), uint8_t(RoundEven(gg)), uint8_t(RoundEven(bb)));
}

} // namespace skin
