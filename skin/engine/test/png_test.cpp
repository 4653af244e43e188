// The PNG reader over images made by the test writers: every colour type and depth, filters,
// interlacing, chunk orders and each failure.
#include "skin/engine/images/png.h"
#include "skin/engine/testwriters/writers.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

using skin::testing::EncodePng;
using skin::testing::PackSamples;
using skin::testing::PngChunk;
using skin::testing::PngImage;

// Builds PNG images from a computed sample pattern, encodes them, runs them through the reader and
// compares the pixels, palette and properties with values worked out separately. MakeImage and
// Expected hold the same pattern formula, so a change to one needs the same change in the other.
// Decode carries each image from bytes to a filled target and lets load errors through, which the
// failure tests catch by message. The CRC tests call the checksum functions directly and then
// damage one chunk of a whole image. No state passes from one test to the next.
struct Decoded {
    PixelBufferTarget target;
    TPNGReader reader;
};

// Each call gets a new reader and target, kept together on the heap so a test can look at both
// after the stream is gone. An exception from Load passes to the caller, so a test that only calls
// Decode still checks that the bytes load.
std::unique_ptr<Decoded> Decode(const std::string& bytes)
{
    auto d = std::make_unique<Decoded>();
    core::StringStream stream(bytes);
    d->reader.Load(stream, d->target);
    return d;
}

// Samples per pixel: three for type 2, two for type 4, four for type 6, and one for types 0 and 3,
// whose sample is a grey level or a palette index.
int Channels(int type) { return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1; }

// An image whose samples follow a pattern; sample(x, y, c) gives each value.
PngImage MakeImage(int type, int depth, int w, int h, int filter, bool interlaced)
{
    PngImage image;
    image.width = w;
    image.height = h;
    image.colorType = type;
    image.bitDepth = depth;
    image.filter = filter;
    image.interlaced = interlaced;
    const int max = (1 << depth) - 1;
    for (int y = 0; y < h; ++y) {
        std::vector<int> samples;
        // Samples go in pixel by pixel with their channels side by side, then PackSamples packs
        // the whole row at the given depth. At depth 8, pixel (1, 1) has the base 37 + 91 + 7 =
        // 135, so its four channels are 135, 188, 241 and 294 % 256 = 38.
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < Channels(type); ++c)
                samples.push_back((x * 37 + y * 91 + c * 53 + x * y * 7) % (max + 1));
        image.rows.push_back(PackSamples(samples, depth));
    }
    // Indexed images get one palette entry for each value a sample can take, so no index falls
    // outside it. The braces build the string from three characters, zero bytes included, and the
    // third byte wraps: entry 100 has 300 - 256 = 44.
    if (type == 3)
        for (int i = 0; i <= max; ++i)
            image.palette += std::string{char(i), char(255 - i), char(i * 3)};
    return image;
}

// The value ReadPixel should give for the pattern at (x, y), with the first channel in the lowest
// byte. For type 6, depth 8 and pixel (1, 1) the channels 0x87, 0xBC, 0xF1 and 0x26 make
// 0x26F1BC87.
uint32_t Expected(int type, int depth, int x, int y)
{
    const int max = (1 << depth) - 1;
    auto s = [&](int c) { return uint32_t((x * 37 + y * 91 + c * 53 + x * y * 7) % (max + 1)); };
    // Scales 16-bit samples to 8 bits by a truncating division, which differs from taking the high
    // byte: 0x8000 gives 32768 * 255 / 65535 = 127, not 128. The product stays below 2^24, so it
    // fits.
    auto to8 = [&](uint32_t v) { return depth == 16 ? v * 255 / 65535 : v; };
    switch (type) {
    case 0:
    case 3:
        // Two-bit samples are read into a 4-bit format and spread over its range: 0, 1, 2, 3
        // become 0, 5, 10, 15.
        return depth == 2 ? s(0) * 5 : to8(s(0));
    case 4:
        // Grey with alpha is read into 8-bit pixels, so only the grey sample shows up in the pixel
        // value.
        return to8(s(0));
    case 2:
        return to8(s(0)) | to8(s(1)) << 8 | to8(s(2)) << 16;
    default:
        return to8(s(0)) | to8(s(1)) << 8 | to8(s(2)) << 16 | to8(s(3)) << 24;
    }
}

TEST(PngReader, RoundTripsOfEveryTypeAndDepth)
{
    struct Case {
        int type, depth;
        ui::PixelFormat format;
    } cases[] = {
        {0, 1, ui::pf1bit}, {0, 2, ui::pf4bit}, {0, 4, ui::pf4bit}, {0, 8, ui::pf8bit}, {0, 16, ui::pf8bit},
        {2, 8, ui::pf24bit}, {2, 16, ui::pf24bit}, {3, 1, ui::pf1bit}, {3, 2, ui::pf4bit}, {3, 4, ui::pf4bit},
        {3, 8, ui::pf8bit}, {4, 8, ui::pf8bit}, {4, 16, ui::pf8bit}, {6, 8, ui::pf32bit}, {6, 16, ui::pf32bit},
    };
    for (const Case& c : cases)
        for (int filter : {0, 1, 2, 3, 4, -1})
            for (bool interlaced : {false, true}) {
                // Neither side is a multiple of 8, so low-depth rows end inside a byte (13 one-bit
                // pixels take 2 bytes with 3 bits over) and the interlace pattern is cut off at
                // the right and bottom edges.
                const int w = 13, h = 11;
                auto d = Decode(EncodePng(MakeImage(c.type, c.depth, w, h, filter, interlaced), 50));
                const ui::PixelView v = d->target.Buffer.View();
                ASSERT_EQ(v.Format(), c.format) << c.type << "/" << c.depth;
                ASSERT_EQ(v.Width(), w);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(v.ReadPixel(x, y), Expected(c.type, c.depth, x, y))
                            << "type " << c.type << " depth " << c.depth << " filter " << filter << " interlaced "
                            << interlaced << " at " << x << "," << y;
                if (c.type == 3 && c.depth == 2) {
                    // The four entries of the file are spread over the 16 of the 4-bit format, in
                    // step with the pixel values, so entry 1 is found at 5. The size is asserted
                    // first because the next line indexes the palette.
                    ASSERT_EQ(d->target.Palette.size(), 16u);
                    EXPECT_EQ(d->target.Palette[5], 0x03FE01u); // old entry 1: red 1, green 254, blue 3
                }
                if (c.type == 0 && c.depth == 2) {
                    // The brightest 2-bit grey, 3, becomes pixel value 15, which has to be white
                    // in the grey palette.
                    EXPECT_EQ(d->target.Palette[15], 0xFFFFFFu);
                }
            }
}

TEST(PngReader, LargeImagesAcrossManyChunksAndInflateBlocks)
{
    // The pixels alone take 300 * 260 * 4 = 312,000 bytes, more than one block of 256 KiB.
    // Sampling every seventh row and third column still reaches both ends of the image.
    for (bool interlaced : {false, true}) {
        auto d = Decode(EncodePng(MakeImage(6, 8, 300, 260, -1, interlaced), 4096));
        const ui::PixelView v = d->target.Buffer.View();
        for (int y = 0; y < 260; y += 7)
            for (int x = 0; x < 300; x += 3)
                ASSERT_EQ(v.ReadPixel(x, y), Expected(6, 8, x, y)) << interlaced << " at " << x << "," << y;
    }
}

TEST(PngReader, RowsWiderThanHalfAnInflateBlock)
{
    // Rows of about 200,000 bytes against blocks of 256 KiB: rows lie inside a block, straddle two, or
    // straddle one after another, and each filter needs the row above from wherever it was made.
    struct Case {
        int type, width, filter;
    } cases[] = {{6, 50000, -1}, {6, 50000, 2}, {6, 50000, 4}, {2, 65000, -1}, {6, 60000, 0}, {6, 60000, 3}};
    for (const Case& c : cases) {
        // With its filter byte a row of 50,000 RGBA pixels takes 200,001 bytes, so of seven rows
        // laid end to end the first and fifth lie inside a block and the others cross a boundary.
        // At 60,000 pixels a row takes 240,001 bytes, and each row after the first crosses one.
        const int h = 7;
        auto d = Decode(EncodePng(MakeImage(c.type, 8, c.width, h, c.filter, false), 1 << 16));
        const ui::PixelView v = d->target.Buffer.View();
        ASSERT_EQ(v.Width(), c.width);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(v.ReadPixel(x, y), Expected(c.type, 8, x, y))
                    << "type " << c.type << " filter " << c.filter << " at " << x << "," << y;
    }
}

TEST(PngReader, SixteenBitSamplesScaleDown)
{
    PngImage image;
    image.width = image.height = 2;
    image.colorType = 6;
    image.bitDepth = 16;
    for (int y = 0; y < 2; ++y)
        image.rows.push_back(PackSamples({0xFF00, 0, 0xFFFF, 0x8000, 0xFF00, 0, 0xFFFF, 0x8000}, 16));
    auto d = Decode(EncodePng(image));
    // 0xFF00 scales to 0xFE and 0x8000 to 0x7F, where taking the high bytes would give 0xFF and
    // 0x80. Red is the lowest byte and alpha the highest.
    EXPECT_EQ(d->target.Buffer.View().ReadPixel(1, 1), 0x7FFF00FEu);
}

TEST(PngReader, GammaBackgroundAndTransparency)
{
    PngImage image = MakeImage(2, 8, 4, 3, 0, false);
    image.gamma = 45455; // with the display's 2.2: the identity
    // Each channel is a 16-bit value with its high byte first, even at depth 8. The explicit
    // length is needed because the literal begins with a zero byte and would otherwise end there.
    image.background = std::string("\0\x10\0\x20\0\x30", 6);
    image.transparency = std::string("\0\x01\0\x02\0\x03", 6);
    auto d = Decode(EncodePng(image));
    EXPECT_EQ(d->target.Buffer.View().ReadPixel(3, 2), Expected(2, 8, 3, 2));
    EXPECT_EQ(d->reader.BackgroundColor(), 0x302010u);
    EXPECT_EQ(d->target.TransparentColor, 0x030201u);
    EXPECT_TRUE(d->reader.ImageProperties().Options & ioUseGamma);
    EXPECT_FLOAT_EQ(d->reader.ImageProperties().FileGamma, 0.45455f);

    PngImage grey = MakeImage(0, 8, 2, 2, 0, false);
    grey.background = std::string("\0\x40", 2);
    // A file gamma of 1.0 raises the levels to the power 1 / 2.2: entry 128 becomes 255 * (128 /
    // 255)^(1 / 2.2), about 186 or 0xBA. The background colour is still reported as stored, 0x40.
    grey.gamma = 100000; // 1 / 2.2 applied to the palette
    auto g = Decode(EncodePng(grey));
    EXPECT_EQ(g->reader.BackgroundColor(), 0x404040u); // equal channels
    EXPECT_EQ(g->target.Palette[128], 0xBABABAu);

    PngImage indexed = MakeImage(3, 8, 2, 2, 0, false);
    // Three alpha values for 256 palette entries: the list is filled up to the palette's size with
    // 255, so entries the file leaves out are opaque.
    indexed.transparency = "\x01\x02\x03";
    auto i = Decode(EncodePng(indexed));
    ASSERT_EQ(i->reader.Transparency().size(), 256u);
    EXPECT_EQ(i->reader.Transparency()[2], 3);
    EXPECT_EQ(i->reader.Transparency()[3], 255);
    // More alpha values than palette entries do not stop the load, and the last entry still gets
    // its value.
    indexed.transparency = std::string(300, '\x07');
    EXPECT_EQ(Decode(EncodePng(indexed))->reader.Transparency()[255], 7);
}

// The image bytes with a chunk put before IEND (or after the IDAT chunks).
std::string WithChunkBeforeEnd(const std::string& png, const std::string& chunk)
{
    // An IEND chunk is 12 bytes: four each for length, type and CRC, and no data. The image must
    // therefore end with IEND and nothing after it.
    return png.substr(0, png.size() - 12) + chunk + png.substr(png.size() - 12);
}

TEST(PngReader, ChunkOrdersAndTolerance)
{
    PngImage image = MakeImage(6, 8, 5, 4, 4, false);
    const std::string plain = EncodePng(image, 7);
    // Ancillary chunks anywhere, types in any letter case, are passed over.
    std::string text = plain;
    // Offset 33 is the first place after the 8-byte signature and the 25 bytes of IHDR, its
    // length, type, 13 data bytes and CRC.
    text.insert(33, PngChunk("tEXt", "Comment\0x"));
    auto d = Decode(text);
    EXPECT_EQ(d->target.Buffer.View().ReadPixel(4, 3), Expected(6, 8, 4, 3));
    // Nothing is compared here: a background chunk after the image data passes as long as the load
    // throws nothing.
    Decode(WithChunkBeforeEnd(plain, PngChunk("bKGD", std::string(6, '\0'))));
    // The image data running out early: the rows not covered keep the background.
    const std::string data = skin::testing::PngImageData(image);
    std::string cut = plain.substr(0, 33) + PngChunk("IDAT", data.substr(0, data.size() / 3)) + PngChunk("IEND", "");
    auto partial = Decode(cut);
    // Pixel (4, 3) is the last of the last row, which a third of the data cannot reach, so it
    // shows the background, white with alpha 0.
    EXPECT_EQ(partial->target.Buffer.View().ReadPixel(4, 3), 0x00FFFFFFu);
    // Dereferencing the pointer turns a temporary stream into an lvalue, and the stream lives
    // until the end of the statement.
    EXPECT_TRUE(TPNGReader::CanLoad(*std::make_unique<core::StringStream>(plain)));
}

TEST(PngReader, Failures)
{
    PngImage image = MakeImage(6, 8, 4, 4, 0, false);
    const std::string good = EncodePng(image);
    std::string badCrc = good;
    badCrc[30] = char(badCrc[30] ^ 1); // a byte of IHDR's CRC
    std::string widthZero = good;
    // The data of IHDR starts at offset 16: width at 16 to 19, height at 20 to 23, bit depth at
    // 24, colour type at 25 and compression method at 26.
    widthZero[16] = widthZero[17] = widthZero[18] = widthZero[19] = 0;
    std::string badType = good;
    badType[25] = 5; // colour type 5
    const std::string ihdr = good.substr(8, 25);
    std::string compression = good;
    compression[26] = 1;
    const std::string data = skin::testing::PngImageData(image);
    std::string corrupt = data;
    // The first two bytes are the zlib header, so this is the first byte of the deflate data. Its
    // two block type bits are both set, a value deflate reserves.
    corrupt[2] = char(0xFF); // a reserved block type
    std::string extra = data + "extra";
    std::string sig = good.substr(0, 8);
    // Without a matching CRC the altered header would be reported as a CRC error before the check
    // under test is reached. The CRC covers type and data but not the length: for IHDR at 8 that
    // is the 17 bytes from 12, and the result goes to 29 to 32, high byte first.
    auto fix = [](std::string png, size_t chunkStart) {
        // Recomputes the CRC of the chunk at chunkStart after a test changed its data.
        const uint32_t length = uint32_t(uint8_t(png[chunkStart])) << 24 | uint32_t(uint8_t(png[chunkStart + 1])) << 16 |
                                uint32_t(uint8_t(png[chunkStart + 2])) << 8 | uint8_t(png[chunkStart + 3]);
        const uint32_t crc = skin::testing::Crc32(png.substr(chunkStart + 4, 4 + length));
        for (int i = 0; i < 4; ++i)
            png[chunkStart + 8 + length + size_t(i)] = char(crc >> (24 - 8 * i));
        return png;
    };
    // Each case pairs damaged bytes with the exact text expected. The image with too many pixels
    // is 8192 by 8193, just over 2^26. A palette of two bytes fails because entries take three.
    // ZZZZ counts as critical because its first letter is a capital. The cut chunk leaves 7 bytes
    // after IHDR, fewer than a length and a type need.
    struct Case {
        const char* name;
        std::string bytes;
        const char16_t* message;
    } cases[] = {
        {"no signature", "\x89PNH" + good.substr(4), u"Cannot load image. Invalid or unexpected PNG image format."},
        {"first chunk not IHDR", sig + PngChunk("IDAT", ""), u"Cannot load image. Invalid or unexpected PNG image format."},
        {"width 0", fix(widthZero, 8), u"Cannot load image. Invalid or unexpected PNG image format."},
        {"too many pixels", fix(sig + PngChunk("IHDR", std::string("\0\0\x20\0\0\0\x20\x01\x08\x06\0\0\0", 13)), 8) + PngChunk("IEND", ""),
         u"Cannot load image. Invalid or unexpected PNG image format."},
        {"CRC", badCrc, u"Cannot load image. CRC error found in PNG file."},
        {"compression", fix(compression, 8), u"Cannot load image. The compression scheme is not supported for PNG files."},
        {"colour type", fix(badType, 8), u"Invalid color format in PNG file."},
        {"palette length", sig + ihdr + PngChunk("PLTE", "ab") + PngChunk("IEND", ""),
         u"Cannot load image. Palette in PNG file is invalid."},
        {"damaged data", sig + ihdr + PngChunk("IDAT", corrupt) + PngChunk("IEND", ""),
         u"Cannot load image. Compression error found in PNG file."},
        {"data after the stream", sig + ihdr + PngChunk("IDAT", extra) + PngChunk("IEND", ""),
         u"Cannot load image. Extra compressed data found in PNG file."},
        {"critical chunk", sig + ihdr + PngChunk("ZZZZ", "") + PngChunk("IEND", ""),
         u"Cannot load PNG image. Unexpected but critical chunk detected."},
        {"PLTE after the data", WithChunkBeforeEnd(good, PngChunk("PLTE", "abc")),
         u"Cannot load PNG image. Unexpected but critical chunk detected."},
        {"no IEND", good.substr(0, good.size() - 12), u"Stream read error"},
        {"cut chunk", good.substr(0, 40), u"Stream read error"},
    };
    for (const Case& c : cases) {
        try {
            Decode(c.bytes);
            // Reached only when the load succeeds; FAIL returns from the test, so the remaining
            // cases are not run.
            FAIL() << c.name;
        } catch (const core::Exception& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
    }
    // Exactly 8 bytes left, even the signature itself, cannot be loaded.
    core::StringStream eight(sig);
    EXPECT_FALSE(TPNGReader::CanLoad(eight));
    // The check leaves the stream at its start even when it says no, so a caller can go on to read
    // the same bytes.
    EXPECT_EQ(eight.Position(), 0);
}

TEST(PngReader, ProgressEvents)
{
    for (bool interlaced : {false, true}) {
        TPNGReader reader;
        PixelBufferTarget target;
        std::vector<int> running;
        std::vector<std::u16string> texts;
        ui::PixelRect last;
        reader.OnProgress = [&](TProgressStage stage, int percent, const std::u16string& text, const ui::PixelRect& r) {
            // Running events are kept apart from the stage texts; events of other stages without a
            // text are ignored.
            if (stage == psRunning) {
                running.push_back(percent);
                last = r;
            } else if (!text.empty()) {
                texts.push_back(text);
            }
        };
        core::StringStream s(EncodePng(MakeImage(6, 8, 9, 8, 0, interlaced)));
        reader.Load(s, target);
        EXPECT_EQ(texts, (std::vector<std::u16string>{u"Preparing...", u"Transfering..."}));
        // In order: every row; interlaced: the rows of the last pass only.
        ASSERT_EQ(running.size(), interlaced ? 4u : 8u);
        // For 8 rows in order the last event comes with 7 * 100 / 8 = 87, while the interlaced
        // load ends on 100. The last interlace pass holds the odd rows 1, 3, 5 and 7, hence four
        // events.
        EXPECT_EQ(running.back(), interlaced ? 100 : 87);
        // The rectangle counts rows within the pass, so the interlaced load ends with top 3
        // although that is row 7 of the image.
        EXPECT_EQ(last.top, int(running.size()) - 1);
        EXPECT_EQ(last.right, 9);
    }
}

TEST(PngReader, SecondLoadStartsFresh)
{
    PngImage first = MakeImage(2, 8, 3, 3, 0, false);
    // A gamma of 1.0 makes the first load correct its samples. The second image sets none, so any
    // correction kept from the first would brighten the pixel checked below.
    first.gamma = 100000;
    PngImage second = MakeImage(2, 8, 3, 3, 0, false);
    TPNGReader reader;
    PixelBufferTarget a, b;
    core::StringStream s1(EncodePng(first)), s2(EncodePng(second));
    reader.Load(s1, a);
    reader.Load(s2, b);
    EXPECT_EQ(b.Buffer.View().ReadPixel(1, 1), Expected(2, 8, 1, 1));
}

TEST(PngReader, CrcOfKnownMessages)
{
    struct Case {
        std::string message;
        uint32_t crc;
    };
    // The lengths run from nothing to 4096 bytes so that short and long inputs are both covered.
    // The CRC of no bytes is 0, which is also the value to start from, and the entry for IEND is
    // the CRC stored in every empty IEND chunk.
    const Case cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"123456789", 0xCBF43926},
        {"IEND", 0xAE426082},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(64, '\0'), 0x758D6336},
        {std::string(100, 'x'), 0x5E0E5D8F},
        {std::string(4096, char(0xFF)), 0xF154670A},
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.message.data());
        // Both functions must agree with the table, so a fault in one cannot hide behind the
        // other.
        EXPECT_EQ(PngCrc(0, p, c.message.size()), c.crc) << c.message.size() << " bytes";
        EXPECT_EQ(PngCrcByTable(0, p, c.message.size()), c.crc) << c.message.size() << " bytes";
    }
}

TEST(PngReader, CrcOfEveryLengthOffsetAndSplit)
{
    // Bytes of a simple generator, checked against the compression library's CRC: every length up to
    // a few folding steps past the long-run threshold, at every offset within 16 bytes, whole and
    // continued from a first part.
    std::vector<uint8_t> bytes(1 << 20);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        // Unsigned arithmetic wraps at 2^32, so the bytes are the same on each run. The top byte
        // is taken because the low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 24);
    }
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t length = 0; length <= 300; ++length) {
            const uint8_t* p = bytes.data() + offset;
            const uint32_t expected = uint32_t(crc32(0, p, uInt(length)));
            ASSERT_EQ(PngCrc(0, p, length), expected) << offset << " " << length;
            ASSERT_EQ(PngCrcByTable(0, p, length), expected) << offset << " " << length;
            // Length 300 splits into 100 and 200. Lengths 0 to 2 give an empty first part, which
            // must hand on the starting value unchanged.
            const size_t split = length / 3;
            ASSERT_EQ(PngCrc(PngCrc(0, p, split), p + split, length - split), expected) << offset << " " << length;
        }
    const uint32_t whole = uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
    EXPECT_EQ(PngCrc(0, bytes.data(), bytes.size()), whole);
    EXPECT_EQ(PngCrcByTable(0, bytes.data(), bytes.size()), whole);
}

TEST(PngReader, CrcErrorInALongImageDataChunk)
{
    // A changed byte deep inside a large IDAT chunk (checked by the long-run path) fails the load.
    const std::string good = EncodePng(MakeImage(6, 8, 64, 64, 0, false));
    const size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    const uint32_t length = uint32_t(uint8_t(good[idat - 4])) << 24 | uint32_t(uint8_t(good[idat - 3])) << 16 |
                            uint32_t(uint8_t(good[idat - 2])) << 8 | uint8_t(good[idat - 1]);
    // Makes sure the chunk is long enough for the positions below to be distinct and for the
    // long-run path to be used.
    ASSERT_GT(length, 200u);
    // Offsets from the start of the chunk's data: near its beginning, its middle, its last byte,
    // and the last of the four CRC bytes that follow it.
    for (size_t at : {size_t(4), size_t(length / 2), size_t(length - 1), size_t(length + 3)}) {
        std::string bad = good;
        // Flipping one bit always changes a CRC-32. The load must name the CRC, although the
        // changed data could also fail to decompress.
        bad[idat + 4 + at] = char(bad[idat + 4 + at] ^ 0x10);
        try {
            Decode(bad);
            ADD_FAILURE() << "byte " << at << " changed but loaded";
        } catch (const ui::EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), u"Cannot load image. CRC error found in PNG file.") << at;
        }
    }
    // The unchanged bytes load, so the errors above come from the flipped bits alone.
    EXPECT_NO_THROW(Decode(good));
}

TEST(PngReader, ClearTransparentWhite)
{
    ui::PixelBuffer b(2, 2, ui::pf32bit);
    b.View().Fill(b.View().Bounds(), 0x00FFFFFF);
    // Alpha 1 is the nearest value to fully transparent. This pixel must keep its colour, while
    // white with alpha 0 becomes all zero.
    b.View().WritePixel(1, 1, 0x01FFFFFF);
    ClearTransparentWhite(b.View());
    EXPECT_EQ(b.View().ReadPixel(0, 0), 0u);
    EXPECT_EQ(b.View().ReadPixel(1, 1), 0x01FFFFFFu);
}

} // namespace
} // namespace skin
