// Bitmaps under the real GDI: scan lines over the bottom-up section, size and format changes, the
// transparent colour, the lazy memory context and drawing between bitmaps.
#include "ui/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ui {
namespace {

// Paints a rectangle through GDI (so that the flush before pixel reads matters).
void GdiFill(Bitmap& bitmap, RECT rect, Color color)
{
    bitmap.Canvas().SetBrushColor(color);
    bitmap.Canvas().FillRect(rect);
}

// Rows are padded to a multiple of four bytes. At 24 bits, 18 pixels need 54 bytes: (432 + 31) /
// 32 = 14 words, so 56.
size_t RowBytesFor(int width, PixelFormat format)
{
    return size_t((width * (format == pf32bit ? 32 : 24) + 31) / 32 * 4);
}

TEST(Bitmap, ScanLinesAddressRowsFromTheTop)
{
    for (PixelFormat format : {pf24bit, pf32bit}) {
        Bitmap bitmap(4, 3, format);
        ASSERT_FALSE(bitmap.Empty());
        GdiFill(bitmap, RECT{0, 0, 4, 3}, clWhite);
        GdiFill(bitmap, RECT{0, 0, 4, 1}, clRed); // GDI's row 0 is the top row
        const uint8_t* top = bitmap.ScanLine(0);
        EXPECT_EQ(top[0], 0x00) << "blue";
        EXPECT_EQ(top[1], 0x00) << "green";
        EXPECT_EQ(top[2], 0xFF) << "red";
        // Red and white both have a full red byte, so it is the green byte on the next line that
        // tells row 1 from row 0.
        EXPECT_EQ(bitmap.ScanLine(1)[2], 0xFF);
        EXPECT_EQ(bitmap.ScanLine(1)[1], 0xFF) << "row 1 is white";
        // The storage is bottom-up: the next row lies below in memory.
        EXPECT_LT(bitmap.ScanLine(1) - bitmap.ScanLine(0), 0);
        // The step is signed: adding it to a row's address gives the row below in the picture,
        // even though that row is stored earlier.
        EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), bitmap.Pixels().RowStep());
        // Writing through a scan line shows in GDI.
        uint8_t* bottom = bitmap.ScanLine(2);
        bottom[0] = 0xFF; bottom[1] = 0; bottom[2] = 0;
        EXPECT_EQ(bitmap.Canvas().Pixel(0, 2), RGB(0, 0, 255));
        EXPECT_EQ(bitmap.PixelColor(0, 2), clBlue);
        // The rows just outside the valid range of 0 to 2.
        for (int bad : {-1, 3})
            EXPECT_THROW(bitmap.ScanLine(bad), EInvalidGraphicOperation);
    }
    Bitmap empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_THROW(empty.ScanLine(0), EInvalidGraphicOperation);
    EXPECT_FALSE(empty.Pixels().Valid());
}

TEST(Bitmap, ResizingKeepsTheSharedAreaAndWhitensTheRest)
{
    struct Case { PixelFormat format; int width, height; };
    // The sizes grow both ways, shrink one way while growing the other, or keep one side. At 1
    // bit, going from 3 to 40 pixels takes a row from one four-byte word to two.
    const Case cases[] = {{pf24bit, 6, 2}, {pf32bit, 2, 5}, {pf8bit, 7, 7}, {pf1bit, 40, 3}, {pf4bit, 3, 9}};
    for (const Case& c : cases) {
        Bitmap bitmap(3, 3, c.format);
        GdiFill(bitmap, RECT{0, 0, 3, 3}, clBlack);
        int changes = 0;
        // Installed after the fill, so only the resize is counted: one notification, even when
        // both width and height change.
        bitmap.OnChange = [&] { ++changes; };
        bitmap.SetSize(c.width, c.height);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(bitmap.Width(), c.width);
        EXPECT_EQ(bitmap.Height(), c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(bitmap.PixelColor(x, y), (x < 3 && y < 3) ? clBlack : clWhite)
                    << int(c.format) << " at " << x << "," << y;
        if (c.format == pf32bit) {
            // Read raw, because PixelColor would not show the alpha. In the 2 x 5 case, (1, 4)
            // lies in the added rows.
            EXPECT_EQ(bitmap.Pixels().ReadPixel(1, 4), 0xFFFFFFFFu) << "new 32-bit pixels are opaque";
        }
        // The memory context follows the new section.
        GdiFill(bitmap, RECT{c.width - 1, c.height - 1, c.width, c.height}, clBlack);
        EXPECT_EQ(bitmap.PixelColor(c.width - 1, c.height - 1), clBlack);
    }
    Bitmap bitmap(5, 5);
    bitmap.SetHeight(0);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Handle(), nullptr);
    // A negative side counts as nothing, so the bitmap stays empty and its width reads 0, not -4.
    bitmap.SetSize(-4, 2);
    EXPECT_EQ(bitmap.Width(), 0);
    // 2^20 by 2^20 is 2^40 pixels, far more than a section can be made for.
    EXPECT_THROW(bitmap.SetSize(1 << 20, 1 << 20), EOutOfResources);
    EXPECT_TRUE(bitmap.Empty()) << "a failed resize keeps the bitmap";
}

TEST(Bitmap, SpareCapacityReusesTheSectionAndKeepsTheContentRules)
{
    for (PixelFormat format : {pf24bit, pf32bit}) {
        Bitmap bitmap;
        bitmap.SetPixelFormat(format);
        bitmap.SetSpareCapacity(true);
        bitmap.SetSize(80, 40);
        const HBITMAP section = bitmap.Handle();
        const size_t bytes = bitmap.StorageBytes();
        // 80 x 40 with an eighth more each way is 90 x 45. At 32 bits that is 360 * 45 = 16200
        // bytes at least.
        EXPECT_GE(bytes, RowBytesFor(90, format) * 45) << "an eighth more each way";
        GdiFill(bitmap, RECT{0, 0, 80, 40}, clBlack);
        // Shrinking and growing back within the section: the same buffer, the shared area kept,
        // what the smaller size did not cover made white again.
        struct Step { int width, height; };
        // All four fit in 90 x 45, and the third fills it exactly. The last, 1400 of 4050 pixels,
        // is still over a quarter, so the section is not given back.
        const Step steps[] = {{60, 30}, {85, 44}, {90, 45}, {70, 20}};
        int shownW = 80, shownH = 40; // the area still black
        for (const Step& step : steps) {
            bitmap.SetSize(step.width, step.height);
            EXPECT_EQ(bitmap.Handle(), section) << step.width << "x" << step.height;
            EXPECT_EQ(bitmap.Width(), step.width);
            EXPECT_EQ(bitmap.Height(), step.height);
            // The black area can only shrink: after 60 x 30, growing to 85 x 44 must show white
            // beyond 60 x 30, although the buffer once held black there.
            shownW = std::min(shownW, step.width);
            shownH = std::min(shownH, step.height);
            for (int y = 0; y < step.height; y += 3)
                for (int x = 0; x < step.width; x += 3)
                    ASSERT_EQ(bitmap.PixelColor(x, y), (x < shownW && y < shownH) ? clBlack : clWhite)
                        << step.width << "x" << step.height << " at " << x << "," << y;
            // GDI and the scan lines address the same pixels.
            const RECT corner{step.width - 1, step.height - 1, step.width, step.height};
            // Remembered and painted back below, because the next step expects the corner to be
            // unchanged.
            const Color before = bitmap.PixelColor(corner.left, corner.top);
            GdiFill(bitmap, corner, clRed);
            // Blue, green and red lie in that order, so the red byte is at offset 2 of the pixel.
            EXPECT_EQ(bitmap.ScanLine(corner.top)[corner.left * (format == pf32bit ? 4 : 3) + 2], 0xFF);
            GdiFill(bitmap, corner, before);
        }
        if (format == pf32bit) {
            // In the final 70 x 20, column 65 lies beyond the 60 columns that stayed black.
            EXPECT_EQ(bitmap.Pixels().ReadPixel(65, 15), 0xFFFFFFFFu) << "whitened pixels are opaque";
        }
        // Past the section, or far below it, a new one; a copy is exact.
        bitmap.SetSize(100, 45);
        // A width of 100 no longer fits the 90 columns of the old section.
        EXPECT_NE(bitmap.Handle(), section);
        EXPECT_EQ(bitmap.PixelColor(10, 10), clBlack);
        // 200 pixels against the 4500 or more of the section just made.
        bitmap.SetSize(20, 10);
        EXPECT_LT(bitmap.StorageBytes(), bytes) << "a quarter of the section or less gives memory back";
        Bitmap copy;
        copy.Assign(bitmap);
        // The spare room is not copied. At 24 bits this is 60 * 10 = 600 bytes.
        EXPECT_EQ(copy.StorageBytes(), RowBytesFor(20, format) * 10);
        EXPECT_EQ(copy.PixelColor(19, 9), bitmap.PixelColor(19, 9));
        // Turning it off makes the section exact.
        bitmap.SetSize(18, 9);
        bitmap.SetSpareCapacity(false);
        EXPECT_EQ(bitmap.StorageBytes(), RowBytesFor(18, format) * 9);
        // The black area was last cut to 60 x 20, so the corner of an 18 x 9 bitmap must still be
        // black.
        EXPECT_EQ(bitmap.PixelColor(17, 8), clBlack);
    }
}

TEST(Bitmap, FormatChangesConvertThePixels)
{
    Bitmap bitmap(4, 2, pf24bit);
    GdiFill(bitmap, RECT{0, 0, 2, 2}, clRed);
    GdiFill(bitmap, RECT{2, 0, 4, 2}, RGBValue(0x10, 0x20, 0x30));
    bitmap.SetPixelFormat(pf32bit);
    // Pixel values carry alpha in the top byte, then blue, green and red. The colour (0x10, 0x20,
    // 0x30) therefore reads as 0xFF302010.
    EXPECT_EQ(bitmap.Pixels().ReadPixel(0, 0), 0xFF0000FFu) << "opaque after 24 -> 32";
    EXPECT_EQ(bitmap.Pixels().ReadPixel(3, 1), 0xFF302010u);
    // The alpha of 0x40 has no place in 24 bits, so the value must come back with a zero top byte.
    bitmap.Pixels().WritePixel(0, 1, 0x40112233);
    bitmap.SetPixelFormat(pf24bit);
    EXPECT_EQ(bitmap.Pixels().ReadPixel(0, 1), 0x00112233u);
    bitmap.SetPixelFormat(pf4bit);
    EXPECT_EQ(bitmap.PixelColor(0, 0), clRed);
    EXPECT_EQ(bitmap.Palette().size(), 16u);
    bitmap.SetPixelFormat(pf8bit);
    EXPECT_EQ(bitmap.Palette().size(), 256u);
    EXPECT_EQ(bitmap.PixelColor(1, 1), clRed);
    bitmap.SetPixelFormat(pf1bit);
    EXPECT_EQ(bitmap.PixelColor(0, 0), clBlack) << "red maps to the nearer of black and white";
    // An indexed bitmap draws with its palette.
    Bitmap indexed(2, 1, pf8bit);
    indexed.SetPalette({clLime, clNavy});
    // In an indexed format WritePixel takes a palette index, not a colour.
    indexed.Pixels().WritePixel(0, 0, 0);
    indexed.Pixels().WritePixel(1, 0, 1);
    EXPECT_EQ(indexed.Canvas().Pixel(1, 0), RGB(0, 0, 0x80));
    EXPECT_EQ(indexed.Canvas().Pixel(0, 0), RGB(0, 0xFF, 0));
    EXPECT_EQ(indexed.PixelColor(1, 0), clNavy);
    EXPECT_EQ(indexed.Palette().size(), 256u) << "the entries after the given ones stay";
}

TEST(Bitmap, TransparentColourIsTheBottomLeftPixelUntilFixed)
{
    Bitmap bitmap(3, 3);
    GdiFill(bitmap, RECT{0, 0, 3, 3}, clYellow);
    // Covers just pixel (0, 2), the bottom-left one. The rest stays yellow, so taking the key from
    // another corner would fail.
    GdiFill(bitmap, RECT{0, 2, 1, 3}, clFuchsia);
    EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
    EXPECT_EQ(bitmap.TransparentColor(), clFuchsia);
    bitmap.SetTransparentColor(clAqua);
    EXPECT_EQ(bitmap.TransparentMode(), tmFixed);
    EXPECT_EQ(bitmap.TransparentColor(), clAqua);
    // clDefault is no key colour of its own here: it returns the bitmap to the automatic mode.
    bitmap.SetTransparentColor(clDefault);
    EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
    EXPECT_EQ(bitmap.TransparentColor(), clFuchsia);
}

TEST(Bitmap, MemoryContextIsMadeOnUseAndDroppedByDormant)
{
    Bitmap bitmap(2, 2);
    EXPECT_FALSE(bitmap.HandleAllocated());
    GdiFill(bitmap, RECT{0, 0, 2, 2}, clGreen);
    EXPECT_TRUE(bitmap.HandleAllocated());
    // Drops the memory context but not the pixels. Asking for the canvas afterwards must give a
    // working context over the same picture.
    bitmap.Dormant();
    EXPECT_FALSE(bitmap.HandleAllocated());
    EXPECT_EQ(bitmap.PixelColor(1, 1), clGreen) << "the pixels stay";
    EXPECT_EQ(bitmap.Canvas().Pixel(1, 1), RGB(0, 0x80, 0));
}

TEST(Bitmap, AssignCopiesPixelsAndSettings)
{
    Bitmap source(3, 2, pf32bit);
    source.Pixels().Fill(PixelRect{0, 0, 3, 2}, 0x80123456);
    source.SetTransparent(true);
    source.SetTransparentColor(clRed);
    Bitmap copy;
    copy.Assign(source);
    EXPECT_EQ(copy.Width(), 3);
    EXPECT_EQ(copy.GetPixelFormat(), pf32bit);
    // The alpha of 0x80 has to survive the copy along with the colour.
    EXPECT_EQ(copy.Pixels().ReadPixel(2, 1), 0x80123456u);
    EXPECT_TRUE(copy.Transparent());
    EXPECT_EQ(copy.TransparentColor(), clRed);
    EXPECT_NE(copy.Handle(), source.Handle());
    Bitmap adopted;
    adopted.AssignHandle(source.Handle());
    EXPECT_EQ(adopted.GetPixelFormat(), pf32bit);
    // The same pixel without its alpha: 0x80123456 reads as 0x123456.
    EXPECT_EQ(adopted.PixelColor(0, 0), 0x123456u);
    EXPECT_THROW(adopted.AssignHandle(nullptr), EInvalidGraphic);
}

TEST(Bitmap, BmpFilesRoundTripWithTheirPalette)
{
    Bitmap indexed(5, 3, pf4bit);
    indexed.SetPalette({clRed, clLime, clBlue});
    // Index 2 is the third palette entry, blue. The position is the last pixel of an odd width,
    // where only half of its byte is used.
    indexed.Pixels().WritePixel(4, 2, 2);
    indexed.Pixels().WritePixel(0, 0, 0);
    core::StringStream file;
    indexed.SaveToStream(file);
    file.Seek(0, core::soBeginning);
    Bitmap loaded;
    loaded.LoadFromStream(file);
    EXPECT_EQ(loaded.GetPixelFormat(), pf4bit);
    EXPECT_EQ(loaded.Width(), 5);
    EXPECT_EQ(loaded.PixelColor(4, 2), clBlue);
    EXPECT_EQ(loaded.PixelColor(0, 0), clRed);
    // The magic letters are right, but six bytes cannot hold the 14-byte file header.
    core::StringStream junk(std::string("BMjunk"));
    EXPECT_THROW(loaded.LoadFromStream(junk), EInvalidGraphic);
}

} // namespace
} // namespace ui
