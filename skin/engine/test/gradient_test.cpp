// Gradient text and the band painter.
#include "skin/engine/data/gradient.h"

#include "core/exception.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

TEST(ParseGradientData, Texts)
{
    // A piece takes five numbers. Four give no piece, and an empty field is skipped, so 255;;65280
    // reads as 255 and 65280. In the fourth row -5 becomes 0, $FF00 is read as hexadecimal, 150 is
    // cut to 100, x in fifth place raises no error, and the leftover 7 starts no second piece.
    struct Case {
        const char16_t* text;
        size_t pieces;
        uint32_t color1, color2;
        int percent, mode;
    } cases[] = {
        {u"255;65280;50;0;0;65280;16711680;50;0;0", 2, 255, 65280, 50, 0},
        {u"255;65280;50;0", 0, 0, 0, 0, 0},
        {u"255;;65280;50;0;0", 1, 255, 65280, 50, 0},
        {u"-5;$FF00;150;1;x;7", 1, 0, 0xFF00, 100, 1},
        {u"", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The array starts with one piece, so the rows that expect none also prove that the parser
        // drops earlier contents.
        TsGradArray data{TsGradPie{}};
        ParseGradientData(c.text, data);
        ASSERT_EQ(data.size(), c.pieces);
        if (c.pieces == 0)
            continue;
        EXPECT_EQ(data[0].Color1, c.color1);
        EXPECT_EQ(data[0].Color2, c.color2);
        EXPECT_EQ(data[0].Percent, c.percent);
        EXPECT_EQ(data[0].Mode1, c.mode);
    }
    TsGradArray data;
    ParseGradientData(u"255;65280;50;0;0;65280;16711680;50;0;0", data);
    // The second piece begins at the sixth number.
    EXPECT_EQ(data[1].Color1, 65280u);
    EXPECT_EQ(data[1].Color2, 16711680u);
}

TEST(ParseGradientData, BadNumberKeepsThePiecesReadSoFar)
{
    TsGradArray data;
    // The first five numbers complete a piece. The second piece is already in the array when
    // "five" throws, so it holds the 4 read before and a zero Color2.
    EXPECT_THROW(ParseGradientData(u"1;2;3;0;0;4;five;6;0;0", data), core::EConvertError);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].Color2, 2u);
    EXPECT_EQ(data[1].Color1, 4u);
    EXPECT_EQ(data[1].Color2, 0u);
}

// Masks off the top byte, so that one expected value serves both 24-bit and 32-bit pixels. Red is
// the low byte.
uint32_t Rgb(const ui::PixelView& v, int x, int y) { return v.ReadPixel(x, y) & 0xFFFFFF; }

TEST(PaintGradient, VerticalPiecesShareTheirMiddleRow)
{
    TsGradArray data;
    ParseGradientData(u"255;65280;50;0;0;65280;16711680;50;0;0", data);
    for (ui::PixelFormat f : {ui::pf24bit, ui::pf32bit}) {
        ui::PixelBuffer b(3, 11, f);
        // Over 11 rows the two halves run from row 0 to 5 and from row 5 to 10, so row 5 is the
        // end of one and the start of the other.
        PaintGradientPixels(b.View(), {0, 0, 3, 11}, data, 0, 0);
        const ui::PixelView v = b.View();
        EXPECT_EQ(Rgb(v, 0, 0), 0x0000FFu);  // red
        EXPECT_EQ(Rgb(v, 2, 5), 0x00FF00u);  // green in the middle
        EXPECT_EQ(Rgb(v, 1, 10), 0xFF0000u); // blue at the bottom
        // Row 2 of 5: red 255 - 2 x 51, green 2 x 51.
        EXPECT_EQ(Rgb(v, 1, 2), ui::RGBValue(153, 102, 0));
        if (f == ui::pf32bit) {
            // The painter also has to set the alpha of 32-bit pixels to opaque.
            EXPECT_EQ(v.ReadPixel(1, 1) >> 24, 0xFFu);
        }
    }
}

TEST(PaintGradient, EdgeCases)
{
    TsGradArray vertical, horizontal;
    ParseGradientData(u"0;16777215;100;0;0", vertical);
    // The second piece has mode 0 although the first has mode 1, which lets the first block below
    // show whose mode counts.
    ParseGradientData(u"0;16777215;30;1;0;16777215;0;70;0;0", horizontal);
    {
        // A first piece with mode 1 paints every piece horizontally.
        ui::PixelBuffer b(11, 2, ui::pf24bit);
        PaintGradientPixels(b.View(), {0, 0, 11, 2}, horizontal, 0, 0);
        EXPECT_EQ(Rgb(b.View(), 0, 1), 0u);
        EXPECT_EQ(Rgb(b.View(), 3, 1), 0xFFFFFFu); // the first piece ends at round(3.3) = 3
        EXPECT_EQ(Rgb(b.View(), 10, 0), 0u);
        EXPECT_EQ(Rgb(b.View(), 1, 0), 0x555555u); // 85
    }
    {
        // Height 1: nothing.
        ui::PixelBuffer b(4, 4, ui::pf24bit);
        PaintGradientPixels(b.View(), {0, 1, 4, 2}, vertical, 0, 0);
        EXPECT_EQ(Rgb(b.View(), 0, 1), 0u);
        // Comparing with a fresh buffer of the same size and format covers every byte, not just
        // the probed pixel.
        EXPECT_EQ(b.Bytes(), ui::PixelBuffer(4, 4, ui::pf24bit).Bytes());
    }
    {
        // Wider and higher than the bitmap: the bitmap's own columns only.
        ui::PixelBuffer b(4, 3, ui::pf24bit);
        PaintGradientPixels(b.View(), {-2, -2, 40, 40}, vertical, 0, 0);
        // Row 2 is the bitmap's last row and already has the full end colour, so the gradient is
        // fitted to the visible rows and not to the 42 rows of the rectangle.
        EXPECT_EQ(Rgb(b.View(), 3, 2), 0xFFFFFFu);
        EXPECT_EQ(Rgb(b.View(), 0, 0), 0u);
    }
    {
        // 8-bit bitmaps and unknown modes are left.
        ui::PixelBuffer b(4, 4, ui::pf8bit);
        PaintGradientPixels(b.View(), {0, 0, 4, 4}, vertical, 0, 0);
        EXPECT_EQ(b.Bytes(), ui::PixelBuffer(4, 4, ui::pf8bit).Bytes());
        TsGradArray odd = vertical;
        // Only the mode differs from the gradient that painted the 24-bit bitmap above, so the
        // mode alone makes the painter leave this one.
        odd[0].Mode1 = 7;
        ui::PixelBuffer c(4, 4, ui::pf24bit);
        PaintGradientPixels(c.View(), {0, 0, 4, 4}, odd, 0, 0);
        EXPECT_EQ(c.Bytes(), ui::PixelBuffer(4, 4, ui::pf24bit).Bytes());
    }
}

} // namespace
} // namespace skin
