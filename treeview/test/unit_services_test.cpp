// Portable routines of the tree unit: ellipsis shortening, caption wrapping, pixel blending,
// rectangle normalisation and the built-in pictures.
#include "treeview/builtin_images.h"
#include "treeview/unit_services.h"
#include "treeview/virtual_tree.h"
#include <gtest/gtest.h>
#include <array>
#include <vector>

namespace treeview::test {
namespace {

// Every character is 10 pixels wide, "..." 12.
int Measure(core::StringView text) { return text == u"..." ? 12 : int(text.size()) * 10; }

// The kept letters plus "..." may fill the width exactly: 42 pixels hold 30 + 12, and at 41 one
// more letter goes. At 12, where nothing but the ellipsis would fit, the result is empty. Even
// with 1000 pixels the last letter is dropped, so a caller has to check first that the text needs
// shortening.
TEST(UnitServices, ShortenWithEllipsisKeepsWhatFitsAndNeverTheWhole)
{
    struct Case {
        int width;
        core::String expected;
    } cases[] = {{42, u"abc..."}, {41, u"ab..."}, {12, u""}, {0, u""}, {1000, u"abcde..."}};
    for (const Case& c : cases)
        EXPECT_EQ(ShortenWithEllipsis(Measure, u"abcdef", c.width), c.expected) << c.width;
    EXPECT_EQ(ShortenWithEllipsis(Measure, u"", 100), u"");
    // The last argument replaces the measured ellipsis width: 20 + 5 fits in 30, whereas the
    // measured 12 would leave room for one letter only.
    EXPECT_EQ(ShortenWithEllipsis(Measure, u"abcdef", 30, 5), u"ab...");
}

TEST(UnitServices, ShorteningMeasuresLittleMoreThanWhatFits)
{
    // Letters of 1 to 9 pixels; the kept length is checked against every prefix measured in turn.
    const auto width = [](core::StringView text) {
        int w = 0;
        for (char16_t c : text)
            w += 1 + c % 9;
        return w;
    };
    size_t measured = 0;
    // Adds up the characters passed in, not the calls, so measuring one long prefix costs as much
    // as measuring many short ones.
    const TTextMeasure counting = [&](core::StringView text) {
        measured += text.size();
        return text == u"..." ? 12 : width(text);
    };
    const auto text = [](size_t letters) {
        core::String s;
        // Steps of 7 visit all 26 letters before repeating, so neighbouring letters differ in
        // width and a cut estimated from an average width would be off.
        for (size_t i = 0; i < letters; ++i)
            s += char16_t(u'a' + i * 7 % 26);
        return s;
    };
    struct Case {
        size_t letters;
        int width;
    } cases[] = {{0, 50}, {1, 50}, {2, 0}, {2, 1000}, {7, 30}, {64, 12}, {65, 200}, {1000, 999}, {60000, 150}};
    for (const Case& c : cases) {
        const core::String s = text(c.letters);
        // The reference result, found letter by letter. For 7 letters in 30 pixels the prefixes
        // are 8, 14, 18 and 20 wide; 18 + 12 fits exactly, so three letters stay. Writing expected
        // + 1 < size() keeps the last letter out and avoids an unsigned wrap for empty text.
        size_t expected = 0;
        while (expected + 1 < s.size() && width(core::StringView(s).substr(0, expected + 1)) + 12 <= c.width)
            ++expected;
        measured = 0;
        const core::String shortened = ShortenWithEllipsis(counting, s, c.width);
        // A single letter in 50 pixels gives "..." alone, because the whole text is never kept; an
        // empty text or a width of 12 or less gives nothing.
        const core::String kept = c.width > 12 && !s.empty() ? s.substr(0, expected) + u"..." : core::String();
        EXPECT_EQ(shortened.size(), kept.size()) << c.letters << " letters in " << c.width;
        // Compared inside EXPECT_TRUE so that a failure does not print strings of up to 60000
        // characters. The bound below allows 1160 measured characters for that text, of which 27
        // letters are kept.
        EXPECT_TRUE(shortened == kept) << c.letters << " letters in " << c.width;
        // Some times what fits, whatever the length of the text.
        EXPECT_LT(measured, 40 * (expected + 2)) << c.letters << " letters in " << c.width;
    }
}

TEST(UnitServices, WrapCaptionSplitsWordsThatDoNotFit)
{
    // A resulting line can be wider than the limit: "ab" takes 20 pixels and "def" 30 where 15 are
    // allowed.
    EXPECT_EQ(WrapCaption(Measure, u"ab cdef", 15, false), u"ab\nc\ndef");
    // "one two" takes 70 of the 75 pixels; the spaces at both ends and at the break disappear.
    EXPECT_EQ(WrapCaption(Measure, u"  one two three ", 75, false), u"one two\nthree");
    EXPECT_EQ(WrapCaption(Measure, u"one two three four", 95, false), u"one two\nthree\nfour");
    // With true the expected lines are those of filling from the last word backwards: "three four"
    // needs 100 pixels and is parted, "two three" needs 90 and stays together.
    EXPECT_EQ(WrapCaption(Measure, u"one two three four", 95, true), u"one\ntwo three\nfour");
    EXPECT_EQ(WrapCaption(Measure, u"   ", 75, false), u"");
}

TEST(UnitServices, BlendRowsPerChannel)
{
    // Bytes are blue, green, red, alpha. The source alpha of 128 halves the source in per-pixel
    // mode (200 becomes 100); a master alpha of 128 halves it again, to a weight of 64 out of 256
    // (200 becomes 50).
    std::array<uint8_t, 4> source{200, 100, 0, 128};
    struct Case {
        TBlendMode mode;
        // The bias is added to each channel after blending and clamped, so 220 + 64 ends at 255.
        // In bmConstantAlphaAndColor the same argument is a colour with red in its low byte, and
        // the source pixel plays no part: red becomes 255 * 128 / 256 = 127.
        int alpha, bias;
        std::array<uint8_t, 4> destination, expected;
    } cases[] = {
        {bmConstantAlpha, 0, 0, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {bmConstantAlpha, 255, 0, {10, 20, 30, 40}, {(10 + 255 * 200) / 256, (20 + 255 * 100) / 256, 30 / 256, (40 + 255 * 128) / 256}},
        {bmConstantAlpha, 0, 64, {10, 220, 30, 40}, {74, 255, 94, 104}},
        {bmPerPixelAlpha, 0, 0, {0, 0, 0, 0}, {100, 50, 0, 64}},
        {bmMasterAlpha, 128, 0, {0, 0, 0, 0}, {50, 25, 0, 32}},
        {bmConstantAlphaAndColor, 128, 0x0000FF /* red */, {0, 0, 0, 200}, {0, 0, 127, 100}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 4> d = c.destination;
        BlendRow(source.data(), d.data(), 1, c.mode, c.alpha, c.bias);
        EXPECT_EQ(d, c.expected) << int(c.mode) << " " << c.alpha << " " << c.bias;
    }
}

// Whole rows without a bias take a faster path: every pixel must come out as the per-channel
// formula gives it.
TEST(UnitServices, BlendRowsWithoutBiasMatchThePerChannelFormula)
{
    // 67 is 64 + 3, so a path that takes pixels in blocks of two, four or more also has to handle
    // a remainder.
    constexpr int count = 67;
    std::vector<uint8_t> source(4 * count), destination(4 * count);
    // A fixed seed makes a failure repeatable. Bits 16 to 23 are used because the low bits of such
    // a generator repeat after short periods.
    uint32_t seed = 12345;
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    for (int i = 0; i < 4 * count; ++i) {
        source[i] = next();
        destination[i] = next();
    }
    // Makes sure the per-pixel modes meet a fully opaque and a fully transparent pixel.
    source[3] = 255, source[7] = 0;
    for (TBlendMode mode : {bmConstantAlpha, bmPerPixelAlpha, bmMasterAlpha})
        for (int alpha : {0, 1, 128, 255, 256}) {
            std::vector<uint8_t> d = destination;
            BlendRow(source.data(), d.data(), count, mode, alpha, 0);
            for (int i = 0; i < count; ++i) {
                const uint8_t* s = &source[4 * i];
                // The weight runs to 256, not 255: only 256 copies the source exactly. In master
                // mode the product is rounded down before it is used (255 * 128 / 256 = 127), and
                // a faster path must round at the same point to match.
                const int f = mode == bmConstantAlpha ? alpha : mode == bmPerPixelAlpha ? s[3] : s[3] * alpha / 256;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(d[4 * i + c], (destination[4 * i + c] * (256 - f) + s[c] * f) / 256)
                        << int(mode) << " alpha " << alpha << " pixel " << i << " channel " << c;
            }
        }
}

TEST(UnitServices, SmallRoutines)
{
    EXPECT_EQ(NormalizeRect(TRect{10, 20, 0, 5}), (TRect{0, 5, 10, 20}));
    EXPECT_THROW(RaiseTreeError(u"bad", hcTFCorruptStream1), EVirtualTreeError);
    // Raised a second time because EXPECT_THROW does not hand over the exception whose help
    // context is checked here.
    try {
        RaiseTreeError(u"bad", hcTFCorruptStream1);
    } catch (const EVirtualTreeError& e) {
        EXPECT_EQ(e.HelpContext(), 2005);
    }
    // Elements of one array have ascending addresses, so the sorted list must come out in index
    // order.
    TVirtualNode nodes[3]{};
    std::array<PVirtualNode, 3> list{&nodes[2], &nodes[0], &nodes[1]};
    SortNodesByAddress(list);
    EXPECT_EQ(list, (std::array<PVirtualNode, 3>{&nodes[0], &nodes[1], &nodes[2]}));
}

TEST(BuiltinImages, StripsHaveTheirLayout)
{
    struct Case {
        const char* name;
        int images, side;
    } cases[] = {{"VT_CHECK_LIGHT", 25, 16}, {"VT_CHECK_DARK", 25, 16}, {"VT_TICK_LIGHT", 25, 16},
                 {"VT_TICK_DARK", 25, 16},   {"VT_FLAT", 25, 16},       {"VT_XP", 25, 16},
                 {"VT_UTILITIES", 9, 16},    {"VT_XPBUTTONPLUS", 1, 9}, {"VT_MOVEALL", 1, 32}};
    for (const Case& c : cases) {
        TPixelStrip strip;
        ASSERT_TRUE(BuiltinStrip(c.name, strip)) << c.name;
        EXPECT_EQ(strip.Height, c.side) << c.name;
        EXPECT_EQ(strip.Width, c.images * c.side) << c.name;
        if (c.images == 25) {
            // Image 0 is all mask; every other image shows something.
            uint32_t mask = strip.At(0, 0);
            // The mask colour is read from the strip itself, so image 0 passes only if all its
            // pixels equal its first one.
            for (int image = 0; image < 25; ++image) {
                int drawn = 0;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        drawn += strip.At(image * 16 + x, y) != mask;
                EXPECT_EQ(drawn == 0, image == 0) << c.name << " image " << image;
            }
        }
    }
    TPixelStrip strip;
    EXPECT_FALSE(BuiltinStrip("VT_NONE", strip));
    // Checked and unchecked boxes differ.
    ASSERT_TRUE(BuiltinStrip("VT_CHECK_LIGHT", strip));
    int differing = 0;
    // Images lie side by side, so image n starts at column 16 * n; images 9 and 13 are compared
    // pixel by pixel.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            differing += strip.At(9 * 16 + x, y) != strip.At(13 * 16 + x, y);
    EXPECT_GT(differing, 5);
}

TEST(BuiltinImages, CursorsHaveAShapeAroundTheirHotSpot)
{
    for (const char* name : {"VT_HEADERSPLIT", "VT_VERTSPLIT", "VT_MOVEALL", "VT_MOVEEW", "VT_MOVENS", "VT_MOVEN",
                             "VT_MOVES", "VT_MOVEE", "VT_MOVEW", "VT_MOVENE", "VT_MOVENW", "VT_MOVESE", "VT_MOVESW"}) {
        TCursorShape shape;
        ASSERT_TRUE(BuiltinCursor(name, shape)) << name;
        // One bit for each of 32 x 32 pixels makes 128 bytes. This is an ASSERT because the pixel
        // reads below depend on the full mask.
        ASSERT_EQ(shape.AndMask.size(), 128u);
        int black = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                black += shape.PixelAt(x, y) == 1;
        EXPECT_GT(black, 8) << name;
        EXPECT_EQ(shape.PixelAt(0, 0), 0) << name;
    }
    TCursorShape shape;
    ASSERT_TRUE(BuiltinCursor("VT_MOVEN", shape));
    // Rows count downwards and the middle is 16, so row 6 lies in the upper half; the empty row 26
    // rules out an arrow that is upside down or points both ways.
    EXPECT_NE(shape.PixelAt(16, 6), 0) << "the north arrow points up";
    EXPECT_EQ(shape.PixelAt(16, 26), 0);
    EXPECT_FALSE(BuiltinCursor("VT_NONE", shape));
}

} // namespace
} // namespace treeview::test
