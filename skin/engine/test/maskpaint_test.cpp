// The pixel routines of the mask, frame, texture and corner painters and the layout arithmetic, over
// pixel buffers.
#include "skin/engine/painting/maskpaint.h"

#include "core/testing/growth.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace skin {
namespace {

// The tests write this value into sources as the transparent colour and pass it where a routine
// takes the key as an argument. Red and blue are equal in it, so swapping the two bytes does not
// change it.
constexpr uint32_t kKey = 0xFF00FF;
const int kManager = 0; // any non-null address marks an entry as loaded

// Tests read results back as exact pixel values, so a 32-bit buffer needs its alpha byte in the
// value given here; the default 24-bit format has none.
ui::PixelBuffer Filled(int w, int h, uint32_t value, ui::PixelFormat f = ui::pf24bit)
{
    ui::PixelBuffer b(w, h, f);
    b.View().Fill(b.View().Bounds(), value);
    return b;
}

// The background refers to the caller's pixels through the view, so the buffer behind it must
// outlive the returned record. Passing a temporary buffer's view would leave it dangling.
PaintBg Ready(ui::PixelView view, int x = 0, int y = 0)
{
    PaintBg bg;
    bg.View = view;
    bg.X = x;
    bg.Y = y;
    bg.Ready = true;
    return bg;
}

// Ready is left at its default, which the tests rely on as "not ready": the painters then have
// only FillColor to take.
PaintBg Colour(uint32_t color)
{
    PaintBg bg;
    bg.FillColor = color;
    return bg;
}

// The rectangle spans the images side by side and, for a masked entry, the mask rows below them.
// Rect{0, 0, 6, 8} with one image and mask type 1 therefore describes a 6 x 4 image over 6 x 4
// mask pixels.
MaskData Entry(Rect r, int images, int maskType, int wl, int wt, int wr, int wb, int drawMode = 0)
{
    MaskData m;
    m.R = r;
    m.ImageCount = int16_t(images);
    m.MaskType = int16_t(maskType);
    // The margins are narrowed to 16 bits here, so 65,535 arrives in the record as -1. The margin
    // tests below depend on that wrap.
    m.WL = int16_t(wl), m.WT = int16_t(wt), m.WR = int16_t(wr), m.WB = int16_t(wb);
    m.DrawMode = int16_t(drawMode);
    m.Manager = &kManager;
    return m;
}

// Each piece rule by background kind and UpdateCorners: a masked source of two pixels, a key pixel
// and a grey one (mask 0 shows it), over a white destination.
TEST(CopyMaskedPiece, KeyPixelsByBackgroundAndUpdateCorners)
{
    // Row 0 holds the image and row 1 its mask, so the piece is one row high although the buffer
    // has two.
    ui::PixelBuffer src(2, 2, ui::pf24bit);
    src.View().WritePixel(0, 0, kKey);
    src.View().WritePixel(1, 0, 0x404040);
    src.View().WritePixel(0, 1, 0x000000); // masks
    src.View().WritePixel(1, 1, 0x000000);
    ui::PixelBuffer bgPic = Filled(2, 1, 0x00FF00);
    struct Case {
        const char* name;
        bool ready, update;
        uint32_t keyResult;
    };
    // In the second case the key pixel gets no special treatment: mask 0 adds nothing of the
    // destination, so the key colour itself, 0xFF00FF, is written. The other three cases turn on
    // whether a background exists and whether corners are updated.
    const Case cases[] = {
        {"ready, update: background", true, true, 0x00FF00},
        {"ready, no update: mask formula", true, false, 0xFF00FF},
        {"not ready, no update: left", false, false, 0xFFFFFF},
        {"not ready, update: fill colour", false, true, 0x123456},
    };
    for (const Case& c : cases) {
        // A new white destination for each case keeps "left as it was" distinguishable from a
        // pixel painted by the case before.
        ui::PixelBuffer dst = Filled(2, 1, 0xFFFFFF);
        PaintBg bg = c.ready ? Ready(bgPic.View()) : Colour(0x123456);
        CopyMaskedPiece(Rect{0, 0, 2, 1}, Rect{0, 0, 2, 1}, dst.View(), src.View(), bg, c.update, 1);
        EXPECT_EQ(dst.View().ReadPixel(0, 0), c.keyResult) << c.name;
        // The grey pixel is not the key, so its result must be the same in all four cases.
        EXPECT_EQ(dst.View().ReadPixel(1, 0), 0x404040u) << c.name;
    }
}

TEST(CopyMaskedPiece, MaskFormulaAndBackgroundOutside)
{
    ui::PixelBuffer src(2, 2, ui::pf24bit);
    src.View().WritePixel(0, 0, 0x000000);
    src.View().WritePixel(1, 0, kKey);
    src.View().WritePixel(0, 1, 0x808080); // half mask
    ui::PixelBuffer dst = Filled(2, 1, 0xC8C8C8);
    ui::PixelBuffer bgPic = Filled(1, 1, 0x00FF00); // (1, 0) lies outside it
    CopyMaskedPiece(Rect{0, 0, 2, 1}, Rect{0, 0, 2, 1}, dst.View(), src.View(), Ready(bgPic.View()), true, 1);
    EXPECT_EQ(dst.View().ReadPixel(0, 0), 0x646464u); // 0 + 200 * 128 / 256
    // The background is ready and corners are updated, but the 1 x 1 picture has no pixel at (1,
    // 0). The destination stays, rather than taking the key colour or a fill colour.
    EXPECT_EQ(dst.View().ReadPixel(1, 0), 0xC8C8C8u);
}

// With no ready background the key pixel takes the fill colour, and for black the update flag
// makes no difference. With a ready one the flag decides between leaving the destination and
// copying the background pixel.
TEST(CopyKeyedPiece, EmptyBackgroundGivesBlackCornersReadyKeeps)
{
    ui::PixelBuffer src = Filled(2, 1, kKey);
    src.View().WritePixel(1, 0, 0x112233);
    for (bool update : {false, true}) {
        ui::PixelBuffer dst = Filled(2, 1, 0xFFFFFF);
        // The last rectangle includes its right and bottom coordinates: {0, 0, 1, 0} is two pixels
        // on one row, which is why (1, 0) is copied as well.
        CopyKeyedPiece(dst.View(), src.View(), 0, 0, update, Colour(0), false, kKey, Rect{0, 0, 1, 0});
        EXPECT_EQ(dst.View().ReadPixel(0, 0), 0u) << update;
        EXPECT_EQ(dst.View().ReadPixel(1, 0), 0x112233u) << update;
    }
    ui::PixelBuffer bgPic = Filled(2, 1, 0x00FF00);
    ui::PixelBuffer dst = Filled(2, 1, 0xFFFFFF);
    CopyKeyedPiece(dst.View(), src.View(), 0, 0, false, Ready(bgPic.View()), false, kKey, Rect{0, 0, 1, 0});
    EXPECT_EQ(dst.View().ReadPixel(0, 0), 0xFFFFFFu);
    // The same destination is used again on purpose: the call before left its first pixel white,
    // so the green read next can only come from this call.
    CopyKeyedPiece(dst.View(), src.View(), 0, 0, true, Ready(bgPic.View()), false, kKey, Rect{0, 0, 1, 0});
    EXPECT_EQ(dst.View().ReadPixel(0, 0), 0x00FF00u);
    // A 32-bit destination gets opaque pixels.
    ui::PixelBuffer dst32 = Filled(2, 1, 0, ui::pf32bit);
    CopyKeyedPiece(dst32.View(), src.View(), 0, 0, true, Colour(0x0000FF), false, kKey, Rect{0, 0, 1, 0});
    EXPECT_EQ(dst32.View().ReadPixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(dst32.View().ReadPixel(1, 0), 0xFF112233u);
}

// Both routines work on 24-bit pixels; a 32-bit destination must come back unchanged, alpha
// included, instead of being walked with the wrong pixel size.
TEST(KeyedAndGray, OtherFormatsAreLeft)
{
    ui::PixelBuffer src = Filled(2, 2, 0x102030);
    ui::PixelBuffer dst32 = Filled(2, 2, 0x01020304, ui::pf32bit);
    CopyKeyedRect(dst32.View(), src.View(), 0, 0, kKey, Rect{0, 0, 1, 1});
    GrayBmp24(dst32.View());
    EXPECT_EQ(dst32.View().ReadPixel(1, 1), 0x01020304u);
    ui::PixelBuffer dst = Filled(3, 3, 0);
    // The rectangle reaches past the 2 x 2 source on both sides and the target position is partly
    // off the bitmap. Only source pixel (0, 1) lands inside, at (2 + 0, -1 + 1) = (2, 0); column 1
    // would fall on x 3 and row 0 on y -1.
    CopyKeyedRect(dst.View(), src.View(), 2, -1, kKey, Rect{-5, 0, 9, 1});
    EXPECT_EQ(dst.View().ReadPixel(2, 0), 0x102030u);
    EXPECT_EQ(dst.View().ReadPixel(1, 0), 0u);
    ui::PixelBuffer gray = Filled(1, 1, 0x0000FF);
    GrayBmp24(gray.View());
    // The three channels are averaged without weights: (255 + 0 + 0) / 3 = 85 = 0x55 in each.
    EXPECT_EQ(gray.View().ReadPixel(0, 0), 0x555555u);
}

TEST(NineSlices, BordersShrinkInNarrowRects)
{
    struct Case {
        int size, a, b;
    };
    // Both borders start at 5, and the shrunk pair adds up to the size. An odd pixel goes to the
    // first border: 7 becomes 4 + 3, and 1 becomes 1 + 0.
    const Case cases[] = {{7, 4, 3}, {6, 3, 3}, {10, 5, 5}, {1, 1, 0}};
    for (const Case& c : cases) {
        int a = 5, b = 5;
        ShrinkBorders(c.size, a, b);
        EXPECT_EQ(a, c.a) << c.size;
        EXPECT_EQ(b, c.b) << c.size;
    }
}

TEST(NineSlices, PlanOrderStateClampAndNothingCases)
{
    // Three images share 30 columns, so each is 10 wide, and without a mask the state is the full
    // 8 rows high.
    const MaskData m = Entry(Rect{10, 0, 40, 8}, 3, 0, 2, 2, 2, 2);
    // State 7 lies past the third image and is held at the last one, index 2. The order of the
    // pieces matters to the checks below because later pieces paint over earlier ones where they
    // meet.
    const auto pieces = PlanMaskRect(Rect{0, 0, 20, 20}, m, 7, false);
    ASSERT_EQ(pieces.size(), 8u);
    EXPECT_EQ(pieces[0].Src, (Rect{30, 0, 32, 2})); // image 2 starts at 10 + 2 * 10
    EXPECT_EQ(pieces[0].Dst, (Rect{0, 0, 2, 2}));
    // The edge fills what the two corners leave of the 20 rows: from 2 to 20 - 2 = 18.
    EXPECT_EQ(pieces[1].Dst, (Rect{0, 2, 2, 18})); // left edge
    EXPECT_EQ(pieces[5].Src, (Rect{38, 6, 40, 8})); // bottom-right corner: the image's last columns
    EXPECT_EQ(pieces[6].Dst, (Rect{18, 0, 20, 2})); // top-right corner before the right edge
    EXPECT_EQ(PlanMaskRect(Rect{0, 0, 20, 20}, m, 0, true).size(), 8u); // no DrawMode bit 2: no centre
    // The centre needs both the argument and bit 2 (value 4) of DrawMode; together they add the
    // ninth piece.
    EXPECT_EQ(PlanMaskRect(Rect{0, 0, 20, 20}, Entry(m.R, 3, 0, 2, 2, 2, 2, 4), 0, true).size(), 9u);
    // A rectangle one row high gives no plan at all; it is not painted with shrunken borders.
    EXPECT_TRUE(PlanMaskRect(Rect{0, 0, 20, 1}, m, 0, false).empty());
    // Draw mode 2 suppresses state 0 only: the same entry yields pieces again for state 1.
    EXPECT_TRUE(PlanMaskRect(Rect{0, 0, 20, 20}, Entry(m.R, 3, 0, 2, 2, 2, 2, 2), 0, false).empty());
    EXPECT_FALSE(PlanMaskRect(Rect{0, 0, 20, 20}, Entry(m.R, 3, 0, 2, 2, 2, 2, 2), 1, false).empty());
    MaskData none = m;
    // An entry counts as loaded by its manager pointer alone, so clearing it must empty the plan
    // even though the rest of the record is valid.
    none.Manager = nullptr;
    EXPECT_TRUE(PlanMaskRect(Rect{0, 0, 20, 20}, none, 0, false).empty());
}

TEST(NineSlices, PlainEdgesTileFromThePieceStart)
{
    // One image 6 x 3: borders 1, the centre column pair holds 0x10 and 0x20.
    ui::PixelBuffer src = Filled(6, 3, 0xFFFFFF);
    // Columns 1 to 4 get four different values, so a tile that starts at the wrong column shows up
    // in the row that is read back.
    for (int y = 0; y < 3; ++y)
        for (int x = 1; x < 5; ++x)
            src.View().WritePixel(x, y, uint32_t(x * 0x10));
    ui::PixelBuffer dst = Filled(11, 3, 0);
    const MaskData m = Entry(Rect{0, 0, 6, 3}, 1, 0, 1, 1, 1, 1);
    // The destination is 11 wide with borders of 1, leaving 9 columns for the edge: two full tiles
    // of 4 and one column of a third.
    PaintMaskRectPixels(dst.View(), src.View(), Rect{0, 0, 11, 3}, m, 0, false, Colour(0), true, false, nullptr);
    // Top edge: tiles of 4 (0x10 0x20 0x30 0x40) from x 1, the last one cut.
    const uint32_t expected[] = {0xFFFFFF, 0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40, 0x10, 0xFFFFFF};
    for (int x = 0; x < 11; ++x)
        EXPECT_EQ(dst.View().ReadPixel(x, 0), expected[x]) << x;
}

TEST(NineSlices, MaskedEntryWithoutCentreRowsPaintsNoSideEdges)
{
    // State height 4 = WT 2 + WB 2: no rows between the borders.
    ui::PixelBuffer src = Filled(6, 8, 0x000000); // masks of 0: the image shows
    src.View().Fill(ui::PixelRect{0, 0, 6, 4}, 0x0000FF);
    // Mask type 1 halves the 8 rows to a state height of 4, all taken by the borders. The columns
    // still have a middle, 6 - 2 - 2 = 2, so the top and bottom edges have something to tile and
    // the side edges do not.
    const MaskData m = Entry(Rect{0, 0, 6, 8}, 1, 1, 2, 2, 2, 2);
    ui::PixelBuffer dst = Filled(10, 10, 0xFFFFFF);
    PaintMaskRectPixels(dst.View(), src.View(), Rect{0, 0, 10, 10}, m, 0, true, Colour(0), true, false, nullptr);
    EXPECT_EQ(dst.View().ReadPixel(0, 0), 0x0000FFu);
    EXPECT_EQ(dst.View().ReadPixel(5, 0), 0x0000FFu); // top edge
    EXPECT_EQ(dst.View().ReadPixel(0, 5), 0xFFFFFFu); // left edge: nothing
    EXPECT_EQ(dst.View().ReadPixel(9, 5), 0xFFFFFFu);
}

TEST(Glyphs, NegativeStartCutsLeftColumnsAndModeTwoAddsHundred)
{
    // A masked glyph of 5 x 2 whose column x holds red x * 40, mask 0.
    ui::PixelBuffer src = Filled(5, 4, 0);
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 2; ++y)
            src.View().WritePixel(x, y, uint32_t(x * 40));
    const MaskData m = Entry(Rect{0, 0, 5, 4}, 1, 1, 0, 0, 0, 0);
    Rect s, d;
    // At x -3 the glyph's columns 0 to 2 would fall left of the bitmap. The source therefore
    // starts at column 3 and the target at 0, leaving columns 3 and 4. Both rectangles include
    // their last column and row.
    MaskGlyphRects(m, 0, -3, 2, s, d);
    EXPECT_EQ(s, (Rect{3, 0, 4, 1}));
    EXPECT_EQ(d, (Rect{0, 2, 1, 3}));
    ui::PixelBuffer dst = Filled(6, 6, 0xC8);
    // Mask 0 lets none of the destination through, so the copied values are the columns' own: 3 *
    // 40 = 120 and 4 * 40 = 160.
    CopyMaskedGlyph(d, s, dst.View(), m, 1, kKey, src.View());
    EXPECT_EQ(dst.View().ReadPixel(0, 2), 120u);
    EXPECT_EQ(dst.View().ReadPixel(1, 3), 160u);
    EXPECT_EQ(dst.View().ReadPixel(2, 2), 0xC8u); // not past the image
    // Mode 2: mask 0 counts as 100.
    ui::PixelBuffer half = Filled(1, 1, 0xC8);
    // The source pixel is 0, so the result consists only of the destination's share: 200 * 100 /
    // 256 = 78 after truncation.
    CopyMaskedGlyph(Rect{0, 0, 0, 0}, Rect{0, 0, 0, 0}, half.View(), m, 2, kKey, src.View());
    EXPECT_EQ(half.View().ReadPixel(0, 0), uint32_t(200 * 100 / 256));
}

TEST(Corners, ReplaceKeyPixelsByBottomRightMaskCorner)
{
    // State 0 image 4 x 4 at (2, 0) of a 2-image entry; WR = WB = 2. Only (5, 3) of the image is key.
    ui::PixelBuffer maskSrc = Filled(10, 4, 0x101010);
    maskSrc.View().WritePixel(5, 3, kKey);
    maskSrc.View().WritePixel(2, 0, kKey); // top-left: not consulted
    const MaskData m = Entry(Rect{2, 0, 10, 4}, 2, 0, 2, 2, 2, 2);
    // State 17 does not exist among two images and falls back to image 0, unlike the nine-slice
    // plan, which takes the last image. Image 0 ends at x 6 and y 4, so the corner starts at (6 -
    // 2, 4 - 2) = (4, 2); the last image would have given x 8.
    const PixelPos o = KeyCornerOrigin(m, 17);
    EXPECT_EQ(o.X, 4);
    EXPECT_EQ(o.Y, 2);
    ui::PixelBuffer dst = Filled(2, 2, 0xFF000000, ui::pf32bit);
    ui::PixelBuffer src = Filled(2, 2, 0x80ABCDEF, ui::pf32bit);
    const ui::PixelView mv = maskSrc.View();
    // Whether a pixel is replaced is read from the mask at the origin plus its offset: (1, 1)
    // looks at (5, 3), which is key, and (0, 0) at (4, 2), which is not. The source pixel is
    // copied whole, including its alpha of 0x80.
    ReplaceKeyColorPixels(dst.View(), src.View(), Rect{0, 0, 2, 2}, Rect{0, 0, 2, 2}, &mv, o);
    EXPECT_EQ(dst.View().ReadPixel(1, 1), 0x80ABCDEFu);
    EXPECT_EQ(dst.View().ReadPixel(0, 0), 0xFF000000u);
    // Without a mask the destination's own key pixels are replaced.
    dst.View().WritePixel(0, 1, 0xFFFF00FF);
    ReplaceKeyColorPixels(dst.View(), src.View(), Rect{0, 0, 2, 2}, Rect{0, 0, 2, 2}, nullptr, {});
    EXPECT_EQ(dst.View().ReadPixel(0, 1), 0x80ABCDEFu);
    EXPECT_EQ(dst.View().ReadPixel(0, 0), 0xFF000000u);
}

TEST(Corners, KeyRectsOfTopAndBottomCorners)
{
    ui::PixelBuffer src = Filled(8, 6, 0x101010);
    for (int x = 0; x < 3; ++x)
        src.View().WritePixel(x, 0, kKey);
    src.View().WritePixel(7, 0, kKey);
    src.View().WritePixel(7, 5, kKey);
    const MaskData m = Entry(Rect{0, 0, 8, 6}, 1, 0, 4, 2, 4, 2);
    // The rectangle already in the list must survive, since the routine appends; the new ones are
    // therefore expected from index 1.
    std::vector<Rect> aor{Rect{9, 9, 9, 9}};
    // Runs of key pixels in one row become one rectangle with exclusive right and bottom. The
    // three pixels at the top left give {0, 5, 3, 6}, moved down by the offset 5. For the right
    // corner, column 7 of 8 goes to 20 - 8 + 7 = 19.
    AddCornerKeyRects(aor, 20, m, src.View(), false, 5);
    ASSERT_EQ(aor.size(), 3u);
    EXPECT_EQ(aor[1], (Rect{0, 5, 3, 6}));
    EXPECT_EQ(aor[2], (Rect{19, 5, 20, 6})); // column 7 placed so the image's right edge meets 20
    std::vector<Rect> bottom;
    // The bottom corners are the image's rows 4 and 5, counted from 0 in the result, so the key
    // pixel in row 5 is reported in row 1.
    AddCornerKeyRects(bottom, 8, m, src.View(), true, 0);
    ASSERT_EQ(bottom.size(), 1u);
    EXPECT_EQ(bottom[0], (Rect{7, 1, 8, 2}));
    std::vector<Rect> tooLow;
    // The entry claims 12 rows but the bitmap has 6. Its bottom corner, rows 10 and 11, lies
    // wholly outside, so nothing is read and nothing is added.
    AddCornerKeyRects(tooLow, 8, Entry(Rect{0, 0, 8, 12}, 1, 0, 4, 2, 4, 2), src.View(), true, 0);
    EXPECT_TRUE(tooLow.empty());
}

TEST(Corners, RestoreTakesBackgroundOrColour)
{
    ui::PixelBuffer src = Filled(6, 6, 0x101010);
    src.View().WritePixel(0, 0, kKey);
    src.View().WritePixel(5, 5, kKey);
    const MaskData m = Entry(Rect{0, 0, 6, 6}, 1, 0, 2, 2, 2, 2);
    ui::PixelBuffer cache = Filled(10, 8, 0xFFFFFF);
    ui::PixelBuffer parent = Filled(20, 20, 0x00FF00);
    // Bits 1 and 8 select the top-left and bottom-right corners. Corners are aligned to the
    // cache's edges, so image pixel (5, 5) of a 6 x 6 image restores (9, 7) of the 10 x 8 cache.
    RestoreCornerPixels(cache.View(), src.View(), m, 0, 1 | 8, Ready(parent.View(), 3, 3));
    EXPECT_EQ(cache.View().ReadPixel(0, 0), 0x00FF00u);
    EXPECT_EQ(cache.View().ReadPixel(9, 7), 0x00FF00u);
    ui::PixelBuffer cache2 = Filled(10, 8, 0xFFFFFF);
    // A fill colour equal to the key is refused for an unmasked entry, and the cache pixel keeps
    // what it had.
    RestoreCornerPixels(cache2.View(), src.View(), m, 0, 1, Colour(kKey)); // plain entry: no key colour
    EXPECT_EQ(cache2.View().ReadPixel(0, 0), 0xFFFFFFu);
    RestoreCornerPixels(cache2.View(), src.View(), m, 0, 2 | 4, Colour(0x123456)); // corners without key pixels
    EXPECT_EQ(cache2.View().ReadPixel(0, 7), 0xFFFFFFu);
}

TEST(Corners, MaskTypeMinusOneHasNoRowsToRestoreFrom)
{
    // A skin may give -1: the entry has no state rows, so the bottom corners lie outside its image.
    ui::PixelBuffer src = Filled(6, 6, kKey);
    // With no state rows the bottom corners would begin at row 0 - 2 = -2, above the image, and
    // find no source. The top corners still start at row 0. As the source is key colour
    // throughout, a corner that reads even one pixel would show in the cache.
    const MaskData m = Entry(Rect{0, 0, 6, 6}, 1, -1, 2, 2, 2, 2);
    EXPECT_EQ(MaskStateHeight(m), 0);
    ui::PixelBuffer cache = Filled(10, 8, 0xFFFFFF);
    RestoreCornerPixels(cache.View(), src.View(), m, 0, 1 | 2 | 4 | 8, Colour(0x123456));
    EXPECT_EQ(cache.View().ReadPixel(0, 0), 0x123456u);
    EXPECT_EQ(cache.View().ReadPixel(9, 0), 0x123456u);
    EXPECT_EQ(cache.View().ReadPixel(0, 7), 0xFFFFFFu);
    EXPECT_EQ(cache.View().ReadPixel(9, 7), 0xFFFFFFu);
}

// Margins from none to far beyond the image: a corner restores what lies in both the image and the
// cache, so every margin of the image's size or more restores the same pixels. 65,535 is what a
// 16-bit margin field holds as -1.
TEST(Corners, MarginsBeyondTheImageRestoreWhatTheImageHas)
{
    // An 8 x 8 image transparent at two corners, over a 12 x 10 cache.
    ui::PixelBuffer src = Filled(8, 8, 0x101010);
    src.View().WritePixel(0, 0, kKey);
    src.View().WritePixel(7, 7, kKey);
    // Each corner lays the whole 8 x 8 image against its own corner of the cache, so the two key
    // pixels appear four times. The offsets are 12 - 8 = 4 across and 10 - 8 = 2 down; the
    // bottom-right one, for instance, moves (0, 0) to (4, 2) and (7, 7) to (11, 9).
    const std::set<std::pair<int, int>> allCorners = {{0, 0}, {7, 7}, {0, 2}, {7, 9}, {4, 2}, {11, 9}, {4, 0}, {11, 7}};
    struct Case {
        int margin;
        std::set<std::pair<int, int>> restored;
    } cases[] = {{0, {}}, {8, allCorners}, {30000, allCorners}, {65535, {}}};
    for (const Case& c : cases) {
        const MaskData m = Entry(Rect{0, 0, 8, 8}, 1, 0, c.margin, c.margin, c.margin, c.margin);
        ui::PixelBuffer cache = Filled(12, 10, 0xFFFFFF);
        RestoreCornerPixels(cache.View(), src.View(), m, 0, 1 | 2 | 4 | 8, Colour(0x123456));
        // The whole cache is scanned and compared as a set, so a pixel restored by mistake fails
        // the test just as a missing one does.
        std::set<std::pair<int, int>> restored;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                if (cache.View().ReadPixel(x, y) == 0x123456u)
                    restored.insert({x, y});
        EXPECT_EQ(restored, c.restored) << "margin " << c.margin;
    }
}

TEST(Corners, RestoreCostGrowsWithTheImageNotTheMargin)
{
    // Source and cache are equally large and all key colour, so each image pixel a corner reaches
    // is real work and the time reflects how far the loops run.
    const auto restore = [](int imageHeight, int margin) {
        ui::PixelBuffer src = Filled(16, imageHeight, kKey);
        ui::PixelBuffer cache = Filled(16, imageHeight, 0xFFFFFF);
        const MaskData m = Entry(Rect{0, 0, 16, imageHeight}, 1, 0, margin, margin, margin, margin);
        RestoreCornerPixels(cache.View(), src.View(), m, 0, 1 | 2 | 4 | 8, Colour(0x123456));
    };
    // The same 64-row image with margins 3,750 and 30,000: walking the margins would cost 64 times more.
    const double byMargin = testgrowth::EightfoldGrowth([&](int margin) { restore(64, margin); }, 3750);
    // A bound of 8 also rules out a cost that grows in step with the margin in one direction, not
    // just the 64-fold growth of walking both.
    EXPECT_LT(byMargin, 8) << "the cost follows the margin";
    // Margins of 30,000 over images of 64 and 512 rows: the cost follows the image.
    const double byImage = testgrowth::EightfoldGrowth([&](int rows) { restore(rows, 30000); }, 64);
    EXPECT_LT(byImage, testgrowth::kLinearBound);
}

TEST(Corners, KeyReplacementCostFollowsTheBitmapsNotTheCell)
{
    // A form's corner cell as large as its mask's margin, over 64 x 64 pictures that are key colour
    // throughout: what is replaced stays the same however far the cell reaches past them.
    ui::PixelBuffer maskSrc = Filled(64, 64, kKey);
    // The routine takes a pointer to the view, so the view needs a name that lives as long as the
    // calls made through the lambda.
    const ui::PixelView mv = maskSrc.View();
    const auto replace = [&](int margin) {
        ui::PixelBuffer dst = Filled(64, 64, 0xFF000000, ui::pf32bit);
        ui::PixelBuffer src = Filled(64, 64, 0x80ABCDEF, ui::pf32bit);
        ReplaceKeyColorPixels(dst.View(), src.View(), Rect{0, 0, margin, margin}, Rect{0, 0, margin, margin}, &mv, {});
        // The last pixel of the bitmaps must still be replaced; this catches clipping that saves
        // time by stopping short.
        EXPECT_EQ(dst.View().ReadPixel(63, 63), 0x80ABCDEFu);
    };
    // Margins 3,750 and 30,000: walking the cell would cost 64 times more.
    EXPECT_LT(testgrowth::EightfoldGrowth(replace, 3750), 8) << "the cost follows the cell";
}

TEST(Frame, PaintsAndReportsCornerRuns)
{
    // One plain image 6 x 6, borders 2; its top-left corner's first row is transparent (2 pixels).
    ui::PixelBuffer src = Filled(6, 6, 0x0000FF);
    src.View().WritePixel(0, 0, kKey);
    src.View().WritePixel(1, 0, kKey);
    const MaskData m = Entry(Rect{0, 0, 6, 6}, 1, 0, 2, 2, 2, 2);
    ui::PixelBuffer dst = Filled(10, 10, 0xFFFFFF);
    std::vector<Rect> runs;
    // The two key pixels in the corner are left unpainted and reported as one run, so a caller can
    // treat them as transparent. The runs are collected in the vector the caller passes.
    PaintMaskFramePixels(dst.View(), src.View(), m, 0, false, &runs, nullptr);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (Rect{0, 0, 2, 1}));
    EXPECT_EQ(dst.View().ReadPixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(dst.View().ReadPixel(5, 0), 0x0000FFu);
    EXPECT_EQ(dst.View().ReadPixel(5, 5), 0xFFFFFFu); // no filling
    ui::PixelBuffer thin = Filled(1, 50, 0xFFFFFF);
    PaintMaskFramePixels(thin.View(), src.View(), m, 0, true, &runs, nullptr);
    // A bitmap one column wide is not painted, and the list is neither cleared nor extended: it
    // still holds the run from the first call.
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(thin.View().ReadPixel(0, 0), 0xFFFFFFu);
}

TEST(Textures, MaskedModesAndPlainPlans)
{
    // A masked 2 x 2 tile: (0, 0) key, others red with mask 0.
    ui::PixelBuffer src = Filled(2, 4, 0);
    src.View().Fill(ui::PixelRect{0, 0, 2, 2}, 0x0000FF);
    src.View().WritePixel(0, 0, kKey);
    const MaskData m = Entry(Rect{0, 0, 2, 4}, 1, 1, 0, 0, 0, 0);
    ui::PixelBuffer dst = Filled(5, 5, 0xFFFFFF);
    // The rectangle is passed in and changed: afterwards it holds the part still to be painted,
    // with -1 in all four fields when nothing is left.
    Rect r{0, 0, 5, 5};
    PaintMaskedTexture(dst.View(), r, Colour(0x00FF00), 0, m, src.View());
    EXPECT_EQ(r, (Rect{-1, -1, -1, -1}));
    EXPECT_EQ(dst.View().ReadPixel(0, 0), 0x00FF00u); // key: fill colour
    EXPECT_EQ(dst.View().ReadPixel(1, 1), 0x0000FFu);
    // Column and row 4 are where the third, cut tile begins, so this is tile pixel (0, 0) again:
    // the key, shown as the fill colour.
    EXPECT_EQ(dst.View().ReadPixel(4, 4), 0x00FF00u); // the last row and column are tiled too
    ui::PixelBuffer ten = Filled(5, 5, 0xFFFFFF);
    r = Rect{0, 0, 5, 5};
    // Mode 10 draws whole tiles only, four columns and rows out of five. Plain tiling would put
    // tile pixel (0, 1), which is red, at (4, 1), so the fill colour there proves that the strip
    // is filled instead.
    PaintMaskedTexture(ten.View(), r, Colour(0x123456), 10, m, src.View());
    EXPECT_EQ(ten.View().ReadPixel(1, 1), 0x0000FFu);
    EXPECT_EQ(ten.View().ReadPixel(4, 1), 0x123456u); // right strip
    EXPECT_EQ(ten.View().ReadPixel(1, 4), 0x123456u); // bottom strip
    r = Rect{0, 0, 5, 5};
    PaintMaskedTexture(ten.View(), r, Colour(0), 3, m, src.View());
    // Mode 3 is not handled for a masked texture: the rectangle comes back unchanged, telling the
    // caller that the area is still unpainted.
    EXPECT_EQ(r, (Rect{0, 0, 5, 5}));

    std::vector<TextureBlock> blocks;
    Rect area{0, 0, 25, 30};
    // Mode 2 lays one row of tiles along the top: 25 columns take blocks at 0, 10 and 20, and the
    // remaining area starts below them at row 10. The last block is cut to 5 columns in source and
    // destination alike, so it is not squeezed.
    ASSERT_TRUE(PlanTexture(area, 2, 10, 10, blocks));
    EXPECT_EQ(area, (Rect{0, 10, 25, 30}));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].Dst, (Rect{20, 0, 25, 10}));
    EXPECT_EQ(blocks[2].Src, (Rect{0, 0, 5, 10}));
    struct Case {
        int mode;
        Rect left;
        size_t count;
    };
    // The area of 25 x 30 takes 3 tiles of 10 in each direction, so full tiling gives 9 blocks and
    // a single row or column gives 3. Modes 1, 4 and 5 cover their part with one block. The
    // rectangle is what remains: mode 6 uses the bottom 10 rows, leaving 30 - 10 = 20, and mode 7
    // the right 10 columns, leaving 15.
    const Case cases[] = {
        {0, {-1, -1, -1, -1}, 9}, {1, {-1, -1, -1, -1}, 1}, {3, {10, 0, 25, 30}, 3}, {4, {0, 10, 25, 30}, 1},
        {5, {10, 0, 25, 30}, 1},  {6, {0, 0, 25, 20}, 3},   {7, {0, 0, 15, 30}, 3},  {10, {-1, -1, -1, -1}, 9},
    };
    for (const Case& c : cases) {
        // The list still holds the blocks of the previous plan, and the count below is meant for
        // one mode alone.
        blocks.clear();
        area = Rect{0, 0, 25, 30};
        ASSERT_TRUE(PlanTexture(area, c.mode, 10, 10, blocks)) << c.mode;
        EXPECT_EQ(area, c.left) << c.mode;
        EXPECT_EQ(blocks.size(), c.count) << c.mode;
    }
    area = Rect{0, 0, 25, 30};
    // An unknown mode is reported by the return value, and the area must stay as given so the
    // caller can paint it in another way.
    EXPECT_FALSE(PlanTexture(area, 8, 10, 10, blocks));
    EXPECT_EQ(area, (Rect{0, 0, 25, 30}));
}

TEST(SectionArithmetic, ValuesWeightsAndShares)
{
    SectionData s;
    s.Color = 0x111111;
    s.HotColor = 0x222222;
    s.Transparency = 100;
    s.ImagePercent = 40;
    s.HotImagePercent = 60;
    s.HotGradientPercent = 20;
    SectionValues v = SectionValuesOf(s, 0, kKey);
    EXPECT_EQ(v.Color, 0x111111u);
    EXPECT_EQ(v.IP, 0); // fully transparent: no texture
    // State 2 reads the Hot fields. Their transparency was not set, so the texture share of 60
    // survives, while state 0 lost its 40 to a transparency of 100.
    v = SectionValuesOf(s, 2, kKey);
    EXPECT_EQ(v.Color, 0x222222u);
    EXPECT_EQ(v.IP, 60);
    // The result points into the section record and does not copy the array, so the record has to
    // outlive the values taken from it.
    EXPECT_EQ(v.GradientArray, &s.HotGradientArray);
    // The key colour as last argument means "use the section's own colour". Another colour
    // replaces it and drops the transparency, texture and gradient shares.
    v = SectionValuesOf(s, 2, 0x123456);
    EXPECT_EQ(v.Color, 0x123456u);
    EXPECT_EQ(v.T + v.IP + v.GP, 0);
    EXPECT_EQ(BgWeight(40), 102);
    EXPECT_EQ(TextureWeight(100), 255);
    EXPECT_EQ(TextureWeightByIndex(100), 255); // not 256 wrapped to 0
    // Here the scale is 256: 50 * 256 / 100 = 128. At 100 the same sum reaches 256, one more than
    // a byte holds, hence the limit of 255 checked above.
    EXPECT_EQ(TextureWeightByIndex(50), 128);
    struct Share {
        int s;
        bool byIndex;
        ColourShare result;
    };
    // The two variants agree up to 100 and part beyond it: 120 keeps the colour when computed
    // directly but fills when taken by index.
    const Share shares[] = {{0, false, ColourShare::Fill}, {50, false, ColourShare::Blend}, {100, false, ColourShare::Keep},
                            {120, false, ColourShare::Keep}, {100, true, ColourShare::Keep}, {120, true, ColourShare::Fill}};
    for (const Share& c : shares)
        EXPECT_EQ(ColourShareOf(c.s, c.byIndex), c.result) << c.s << c.byIndex;
}

TEST(GlyphLayout, Examples)
{
    // The glyph and text members hold sizes although their type is a position; only glyphPos and
    // textBounds are places in the client.
    struct Case {
        const char* name;
        Rect client;
        PixelPos glyph, text;
        TButtonLayout layout;
        int alignment, margin, spacing, bidi;
        PixelPos glyphPos;
        Rect textBounds;
    };
    // First case: 100 - 16 - 40 = 44 free columns, half is 22 for the glyph, and the text follows
    // at 38. Heights are halved separately, so the text starts at 30 / 2 - 13 / 2 = 15 - 6 = 9,
    // not 8. Automatic spacing divides the 44 by three: glyph at 14, text at 14 + 16 + 14 = 44. In
    // "bottom" the block is 33 high, and half of the 27 free rows, 13, is counted from the lower
    // edge: the glyph ends at 47 and starts at 31.
    const Case cases[] = {
        {"left, centre", {0, 0, 100, 30}, {16, 16}, {40, 13}, blGlyphLeft, 2, 0, 0, 0, {22, 7}, {38, 9, 78, 22}},
        {"automatic margin and spacing", {0, 0, 100, 30}, {16, 16}, {40, 13}, blGlyphLeft, 0, -1, -1, 0, {14, 7},
         {44, 9, 84, 22}},
        {"right-to-left swaps", {0, 0, 100, 30}, {16, 16}, {40, 13}, blGlyphLeft, 2, 0, 0, 1 | 2, {62, 7},
         {22, 9, 62, 22}},
        {"top", {0, 0, 50, 60}, {16, 16}, {20, 13}, blGlyphTop, 0, 7, 4, 0, {17, 13}, {15, 33, 35, 46}},
        {"bottom", {0, 0, 50, 60}, {16, 16}, {20, 13}, blGlyphBottom, 1, 3, 4, 0, {17, 31}, {15, 14, 35, 27}},
        {"moved by the client", {10, 20, 110, 50}, {16, 16}, {40, 13}, blGlyphLeft, 2, 0, 0, 0, {32, 27},
         {48, 29, 88, 42}},
        // Free width 30 - 20 - 15 = -5 halves to -2 (toward zero).
        {"negative free space", {0, 0, 30, 10}, {20, 10}, {15, 10}, blGlyphLeft, 2, 0, 0, 0, {-2, 0}, {18, 0, 33, 10}},
    };
    for (const Case& c : cases) {
        PixelPos g;
        Rect t;
        CalcGlyphLayout(c.client, c.glyph, c.text, c.layout, c.alignment, c.margin, c.spacing, g, t, c.bidi);
        EXPECT_EQ(g.X, c.glyphPos.X) << c.name;
        EXPECT_EQ(g.Y, c.glyphPos.Y) << c.name;
        EXPECT_EQ(t, c.textBounds) << c.name;
    }
}

TEST(DotFrame, DotPositions)
{
    std::vector<std::pair<int, int>> black;
    // White dots are skipped, so the list tells where black ones stand and a white dot cannot
    // satisfy the checks.
    for (const FrameDot& d : DotFramePoints(Rect{10, 10, 19, 13}))
        if (!d.White)
            black.emplace_back(d.X, d.Y);
    // Black dots come at a step of three from the top-left point, and 19 and 13 are themselves
    // expected: the right and bottom coordinates belong to the frame.
    for (int x : {10, 13, 16, 19})
        for (int y : {10, 13})
            EXPECT_NE(std::find(black.begin(), black.end(), std::make_pair(x, y)), black.end()) << x << "," << y;
    EXPECT_EQ(std::find(black.begin(), black.end(), std::make_pair(11, 10)), black.end());
}

} // namespace
} // namespace skin
