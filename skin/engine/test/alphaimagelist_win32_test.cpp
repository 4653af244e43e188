// The alpha image list: telling PNG and ICO files apart, building the system list from kept files,
// 32-bit pictures with alpha (also scaled), icons without alpha, lists read back from their stored
// "ImgData", copies between lists and painting one cell of a glyph.
#include "skin/engine/painting/alphaimagelist.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/testwriters/writers.h"
#include "core/test/tempfile.h"
#include "ui/propinfo.h"
#include "ui/test/uitest.h"

#include <array>

namespace skin {
namespace {

using skin::testing::EncodeIco;
using skin::testing::EncodeRgbaPng;
using skin::testing::IcoImage;

// These constants are in the writers' order, $AARRGGBB, while ReadPixel returns $AABBGGRR. So kRed
// reads back as 0xFF0000FF and kBlue as 0xFFFF0000. Magenta is the same in both orders and has
// alpha 0.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
constexpr uint32_t kMagenta = 0x00FF00FF;

// Encodes an icon of one image. The callback is asked for the pixels row by row from the top, and
// answers in $AARRGGBB. With a bitCount of 24 the file carries no alpha of its own.
template <class F> std::string Ico(int w, int h, int bitCount, F pixel)
{
    IcoImage image;
    image.width = w;
    image.height = h;
    image.bitCount = bitCount;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.pixels.push_back(pixel(x, y));
    return EncodeIco(image);
}

// Four cells of four pixels side by side: red, green, blue, white, all opaque.
std::string FourCells()
{
    return EncodeRgbaPng(16, 4, [](int x, int) { return std::array{kRed, kGreen, kBlue, kWhite}[size_t(x / 4)]; });
}

uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

// The engine is started before each test body and stopped after it, so lists made inside a test
// are gone before DoneSkinEngine runs. The temporary directory is a member and outlives that call.
class AlphaImageListTest : public ui::test::UiTest {
protected:
    AlphaImageListTest() { InitSkinEngine(); }
    ~AlphaImageListTest() override { DoneSkinEngine(); }

    // The stream is local and goes away before the caller gets the path, so the file can be opened
    // at once. Bytes are written by length because icon data contains zeros.
    core::String Write(core::StringView name, const std::string& bytes)
    {
        core::String file = m_dir.File(name);
        core::FileStream out(file, core::fmCreate);
        out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        return file;
    }
    // A list made as a program makes one: constructed, then told so.
    static std::unique_ptr<TsAlphaImageList> NewList(int w, int h, bool doubleData = true)
    {
        auto list = std::make_unique<TsAlphaImageList>(nullptr, w, h);
        // Set before AfterConstruction, so the list starts with the choice already made. With true
        // each loaded file is also kept in Items(), with false the images exist in the system list
        // alone.
        list->DoubleData = doubleData;
        list->AfterConstruction();
        return list;
    }

    core::test::TempDir m_dir;
};

TEST_F(AlphaImageListTest, DetectsPngBySignatureAndIconByStartAndExtension)
{
    const std::string png = FourCells();
    const std::string signature = png.substr(0, 8);
    // The explicit length is needed: built from the literal alone, the string would end at its
    // first zero and be empty.
    const std::string iconStart("\0\0\x01", 3);
    struct Case {
        const char16_t* name;
        std::string bytes;
        bool detected;
        TsImageFormat format;
    } cases[] = {
        {u"a.png", png, true, ifPNG},
        {u"b.dat", png, true, ifPNG},             // the signature decides, not the name
        {u"c.png", signature, false, ifPNG},      // exactly 8 bytes: nothing after the signature
        {u"d.png", signature + "x", true, ifPNG},
        {u"e.ico", std::string(2, '\0'), false, ifPNG},
        {u"f.ico", iconStart, true, ifICO},
        {u"G.ICO", iconStart, true, ifICO},
        {u"h.Ico", iconStart, true, ifICO},
        {u"i.bmp", iconStart, false, ifPNG},
        {u"j", iconStart, false, ifPNG},
        {u"k.ico", std::string("\x01\0\0", 3), false, ifPNG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.name));
        // The variable starts with the wrong format, so a correct value afterwards proves that the
        // function stored it. For files that are not detected just the return value counts.
        TsImageFormat format = c.format == ifPNG ? ifICO : ifPNG;
        EXPECT_EQ(DetectImageFormat(Write(c.name, c.bytes), format), c.detected);
        if (c.detected) {
            EXPECT_EQ(format, c.format);
        }
    }
    TsImageFormat format = ifPNG;
    // A file that cannot be found gives false and no exception.
    EXPECT_FALSE(DetectImageFormat(m_dir.Path() + u"\\missing.png", format));
    // Only the first 8 bytes are compared.
    const std::string longer = signature + "zz";
    // The ten bytes asked for differ from the file in the last two, and the comparison still
    // succeeds. In the next check the fourth byte differs, which lies inside the compared range.
    EXPECT_TRUE(FileStartsWith(Write(u"l.png", png), (signature + "yy").data(), 10));
    EXPECT_FALSE(FileStartsWith(Write(u"m.png", longer), "\x89PNX", 4));
}

TEST_F(AlphaImageListTest, PaintListGlyphTakesTheLastCellForHighStates)
{
    auto list = NewList(16, 4);
    ASSERT_TRUE(list->AddImageFromFile(Write(u"cells.png", FourCells())));
    ASSERT_EQ(list->Count(), 1);
    ui::Bitmap dst(12, 10, ui::pf24bit);
    // Black everywhere first, so that pixels the glyph leaves alone can be recognised below.
    FillDCSolid(dst.Canvas().Handle(), RECT{0, 0, 12, 10}, ui::clBlack);
    SIZE size{};
    // The picture holds four cells, so one is 16 / 4 = 4 pixels wide. State 5 is beyond the last
    // cell and falls back to it, the white one. It covers columns 2 to 5 and rows 3 to 6, and the
    // black probes lie directly outside.
    PaintListGlyph(list.get(), &dst, 2, 3, 0, 0, ui::clNone, 5, 4, false, size);
    EXPECT_EQ(size.cx, 4);
    EXPECT_EQ(size.cy, 4);
    // Composited: an opaque channel over a different one comes out at 254.
    EXPECT_EQ(dst.PixelColor(2, 3), 0xFEFEFEu);
    EXPECT_EQ(dst.PixelColor(5, 6), 0xFEFEFEu);
    EXPECT_EQ(dst.PixelColor(6, 3), ui::clBlack);
    EXPECT_EQ(dst.PixelColor(1, 3), ui::clBlack);
    EXPECT_EQ(dst.PixelColor(2, 7), ui::clBlack);
    // State 1 is the green cell; an index outside the list leaves the bitmap alone but sets the size.
    PaintListGlyph(list.get(), &dst, 6, 0, 0, 0, ui::clNone, 1, 4, false, size);
    EXPECT_EQ(dst.PixelColor(6, 0), 0x00FE00u);
    // Cleared so that the 8 below must come from this call: 16 pixels over two cells, computed
    // although image 3 does not exist.
    size = {};
    PaintListGlyph(list.get(), &dst, 0, 0, 3, 0, ui::clNone, 0, 2, false, size);
    EXPECT_EQ(size.cx, 8);
    EXPECT_EQ(dst.PixelColor(0, 0), ui::clBlack);
}

TEST_F(AlphaImageListTest, PaintListGlyphOfAPlainListCopiesTheCellOverTheBackground)
{
    ui::ImageList plain(nullptr, 16, 4);
    ui::Bitmap cells(16, 4, ui::pf24bit);
    const ui::Color colours[] = {ui::clRed, ui::clLime, ui::clBlue, ui::clWhite};
    for (int i = 0; i < 4; ++i)
        FillDCSolid(cells.Canvas().Handle(), RECT{i * 4, 0, i * 4 + 4, 4}, colours[i]);
    ASSERT_EQ(plain.Add(cells), 0);
    ui::Bitmap dst(10, 10, ui::pf24bit);
    FillDCSolid(dst.Canvas().Handle(), RECT{0, 0, 10, 10}, ui::clBlack);
    SIZE size{};
    // For a plain list the 50 and the red passed here leave no trace. State 2 is copied as it is,
    // so blue arrives as a full 255 and not as the 254 of the alpha path.
    PaintListGlyph(&plain, &dst, 1, 1, 0, 50, ui::clRed, 2, 4, true, size);
    EXPECT_EQ(size.cx, 4);
    EXPECT_EQ(dst.PixelColor(1, 1), ui::clBlue);
    EXPECT_EQ(dst.PixelColor(4, 4), ui::clBlue);
    EXPECT_EQ(dst.PixelColor(5, 1), ui::clBlack);
    EXPECT_EQ(dst.PixelColor(1, 5), ui::clBlack);
}

// The target's own size decides the scaling and its format is changed to 32 bits. An empty target
// gets the size of the list instead.
TEST_F(AlphaImageListTest, GetBitmap32ScalesKeptPngsToTheTarget)
{
    // Left half opaque red, right half clear.
    const std::string half = EncodeRgbaPng(8, 8, [](int x, int) { return x < 4 ? kRed : 0u; });
    auto list = NewList(16, 16);
    ASSERT_TRUE(list->AddImageFromFile(Write(u"half.png", half)));
    ui::Bitmap image(32, 24, ui::pf24bit);
    ASSERT_TRUE(list->GetBitmap32(0, &image));
    EXPECT_EQ(image.Width(), 32);
    EXPECT_EQ(image.Height(), 24);
    ASSERT_EQ(image.GetPixelFormat(), ui::pf32bit);
    ui::PixelView v = image.Pixels();
    // Both probes stay well away from column 16, where scaling mixes red with clear pixels.
    EXPECT_EQ(v.ReadPixel(3, 12), 0xFF0000FFu); // $AABBGGRR: opaque red
    EXPECT_EQ(Alpha(v.ReadPixel(28, 12)), 0u);
    // A picture of the list's own size is taken as it is.
    const std::string halves = EncodeRgbaPng(16, 16, [](int x, int) { return x < 8 ? kBlue : kGreen; });
    ASSERT_TRUE(list->AddImageFromFile(Write(u"halves.png", halves)));
    ui::Bitmap same;
    ASSERT_TRUE(list->GetBitmap32(1, &same));
    EXPECT_EQ(same.Width(), 16);
    EXPECT_EQ(same.Pixels().ReadPixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(same.Pixels().ReadPixel(12, 2), 0xFF00FF00u);
    // Outside the list, or no target.
    EXPECT_FALSE(list->GetBitmap32(2, &image));
    EXPECT_FALSE(list->GetBitmap32(-1, &image));
    EXPECT_FALSE(list->GetBitmap32(0, nullptr));
}

TEST_F(AlphaImageListTest, IconsWithoutAlphaBecomeOpaqueExceptTheKeyColour)
{
    // Not keeping files: the system list alone holds the images, and a change makes the icons
    // without any alpha opaque.
    auto list = NewList(4, 4, false);
    list->Loaded();
    // The magenta pixel is at the top left while the bottom left is blue, and blue comes out
    // opaque. That shows the clear pixels are found by the key colour and not by the corner.
    const std::string plain = Ico(4, 4, 24, [](int x, int y) { return x == 0 && y == 0 ? kMagenta : kBlue; });
    const std::string soft = Ico(4, 4, 32, [](int x, int) { return x < 2 ? 0x80000080u : 0u; });
    ASSERT_TRUE(list->AddImageFromFile(Write(u"plain.ico", plain)));
    ASSERT_TRUE(list->AddImageFromFile(Write(u"soft.ico", soft)));
    EXPECT_EQ(list->Items().Count(), 0);
    ui::Bitmap image;
    ASSERT_TRUE(list->GetBitmap32(0, &image));
    ASSERT_EQ(image.GetPixelFormat(), ui::pf32bit);
    EXPECT_EQ(Alpha(image.Pixels().ReadPixel(0, 0)), 0u);
    EXPECT_EQ(image.Pixels().ReadPixel(1, 0), 0xFFFF0000u);
    EXPECT_EQ(image.Pixels().ReadPixel(3, 3), 0xFFFF0000u);
    ASSERT_TRUE(list->GetBitmap32(1, &image));
    // One pixel with alpha is enough to leave the whole icon alone: the half-transparent pixels
    // keep 0x80 and the empty ones stay at 0.
    EXPECT_EQ(Alpha(image.Pixels().ReadPixel(0, 1)), 0x80u);
    EXPECT_EQ(Alpha(image.Pixels().ReadPixel(3, 1)), 0u);

    // Kept icons remember what they carry.
    auto keeping = NewList(4, 4);
    ASSERT_TRUE(keeping->AddImageFromFile(Write(u"plain2.ico", plain)));
    ASSERT_TRUE(keeping->AddImageFromFile(Write(u"soft2.ico", soft)));
    ASSERT_TRUE(keeping->AddImageFromFile(Write(u"cells.png", FourCells())));
    // Files are kept whatever their size, here even a 16 x 4 picture in a 4 x 4 list. The pixel
    // format comes from the file: 24 bits for the icon without alpha, 32 for the other two.
    ASSERT_EQ(keeping->Items().Count(), 3);
    EXPECT_EQ(keeping->Items().Item(0)->ImageFormat, ifICO);
    EXPECT_EQ(keeping->Items().Item(0)->PixelFormat, ui::pf24bit);
    EXPECT_EQ(keeping->Items().Item(1)->PixelFormat, ui::pf32bit);
    EXPECT_EQ(keeping->Items().Item(2)->ImageFormat, ifPNG);
    EXPECT_EQ(keeping->Items().Item(2)->PixelFormat, ui::pf32bit);
}

TEST_F(AlphaImageListTest, StoredItemsRoundTripAndBuildTheListWhenLoaded)
{
    const std::string files[] = {FourCells(), Ico(16, 4, 32, [](int x, int) { return x < 8 ? kRed : 0x40FFFFFFu; }),
                                 EncodeRgbaPng(16, 4, [](int, int y) { return y < 2 ? kGreen : 0u; })};
    auto source = NewList(16, 4);
    ASSERT_TRUE(source->AddImageFromFile(Write(u"a.png", files[0])));
    ASSERT_TRUE(source->AddImageFromFile(Write(u"b.ico", files[1])));
    ASSERT_TRUE(source->AddImageFromFile(Write(u"c.png", files[2])));
    core::MemoryStream stored;
    // The items are written one after the other with nothing in between, so they have to be read
    // back in the same order.
    for (int i = 0; i < 3; ++i)
        ui::WriteBinaryProperties(stored, source->Items().Item(i)->BinaryProperties());

    TsAlphaImageList loaded(nullptr, 16, 4);
    // BeginLoad comes before AfterConstruction and Loaded comes last. In between, the items just
    // collect their data, which is why Count is still 0 after three of them have been added.
    loaded.BeginLoad();
    loaded.AfterConstruction();
    // Writing left the position at the end of the stream, where there is nothing to read.
    stored.SetPosition(0);
    for (int i = 0; i < 3; ++i) {
        auto* item = static_cast<TsImgListItem*>(loaded.Items().Add());
        // The binary data is just the file's bytes. The format is a separate value and must be set
        // before Loaded builds the images from it.
        item->ImageFormat = source->Items().Item(i)->ImageFormat;
        ui::ReadBinaryProperties(stored, item->BinaryProperties());
    }
    EXPECT_EQ(loaded.Count(), 0);
    loaded.Loaded();
    EXPECT_TRUE(loaded.StdListIsGenerated);
    ASSERT_EQ(loaded.Count(), 3);
    ASSERT_EQ(loaded.Items().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        core::MemoryStream& data = loaded.Items().Item(i)->ImgData;
        // Compared by length and byte for byte with the original files: storing must not encode
        // the pictures again.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.Memory()), size_t(data.Size())), files[i]);
    }
    ui::Bitmap image;
    ASSERT_TRUE(loaded.GetBitmap32(1, &image));
    EXPECT_EQ(image.Pixels().ReadPixel(2, 1), 0xFF0000FFu);
    EXPECT_EQ(Alpha(image.Pixels().ReadPixel(12, 1)), 0x40u);
}

TEST_F(AlphaImageListTest, PublishedValuesByName)
{
    // Registration has to come first, as the lookups by name below depend on it.
    RegisterAlphaImageListProperties();
    auto source = NewList(16, 4);
    ASSERT_TRUE(source->AddImageFromFile(Write(u"a.ico", Ico(16, 4, 24, [](int, int) { return kBlue; }))));
    core::Object* items = ui::GetObjectProperty(source.get(), u"Items");
    // Reading the property gives the list's own collection and not a copy of it, so changes made
    // through it reach the list.
    ASSERT_EQ(items, &source->Items());
    EXPECT_EQ(ui::GetOrdProperty(source->Items().Item(0), u"ImageFormat"), int64_t(ifICO));
    EXPECT_EQ(ui::GetOrdProperty(source->Items().Item(0), u"PixelFormat"), int64_t(ui::pf24bit));
    auto copy = NewList(16, 4);
    ui::SetObjectProperty(copy.get(), u"Items", items);
    ASSERT_EQ(copy->Items().Count(), 1);
    EXPECT_EQ(copy->Items().Item(0)->ImgData.Size(), source->Items().Item(0)->ImgData.Size());
    // The item takes the value as given, although its data is an icon.
    ui::SetOrdProperty(copy->Items().Item(0), u"ImageFormat", ifPNG);
    EXPECT_EQ(copy->Items().Item(0)->ImageFormat, ifPNG);
}

TEST_F(AlphaImageListTest, AFileOfNoKnownFormatIsReportedAndNotAdded)
{
    auto list = NewList(16, 4);
    const core::String name = Write(u"picture.bmp", "BM????????");
    // LoadFromFile shows its failure in a message box, which the fixture records, where
    // AddImageFromFile reports through its result.
    list->LoadFromFile(name);
    EXPECT_EQ(list->Count(), 0);
    ASSERT_EQ(m_box.Calls().size(), 1u);
    EXPECT_EQ(m_box.Calls()[0].text, u"Cannot load " + name + u"\r\nInvalid or unexpected image format.");
    // The low byte holds the buttons and the icon. Other flags of the box are left out of the
    // comparison.
    EXPECT_EQ(m_box.Calls()[0].flags & 0xFF, unsigned(MB_ICONERROR | MB_OK));
    // An icon file the system does not take: the box again; its kept file stays.
    list->LoadFromFile(Write(u"broken.ico", std::string("\0\0\x01\0\x01\0", 6) + std::string(16, '\xFF')));
    EXPECT_EQ(m_box.Calls().size(), 2u);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Items().Count(), 1);
    list->LoadFromFile(Write(u"cells.png", FourCells()));
    // A good file after two failures loads without a further box, and Count rises to 1.
    EXPECT_EQ(m_box.Calls().size(), 2u);
    EXPECT_EQ(list->Count(), 1);
}

TEST_F(AlphaImageListTest, AssignCopiesSizeFilesAndImages)
{
    auto source = NewList(16, 4);
    ASSERT_TRUE(source->AddImageFromFile(Write(u"cells.png", FourCells())));
    ASSERT_TRUE(source->AddImageFromFile(Write(u"soft.ico", Ico(16, 4, 32, [](int, int) { return 0x80FF0000u; }))));
    for (bool keeping : {true, false}) {
        SCOPED_TRACE(keeping);
        // Starts at 8 x 8 so that the size must come from the source. A copy that does not keep
        // files gets no items, yet it must still end up with both images and their alpha.
        auto copy = NewList(8, 8, keeping);
        copy->Assign(*source);
        EXPECT_EQ(copy->Width(), 16);
        EXPECT_EQ(copy->Height(), 4);
        ASSERT_EQ(copy->Count(), 2);
        EXPECT_EQ(copy->Items().Count(), keeping ? 2 : 0);
        ui::Bitmap image;
        ASSERT_TRUE(copy->GetBitmap32(0, &image));
        EXPECT_EQ(image.Pixels().ReadPixel(13, 1), 0xFFFFFFFFu);
        ASSERT_TRUE(copy->GetBitmap32(1, &image));
        EXPECT_EQ(Alpha(image.Pixels().ReadPixel(5, 1)), 0x80u);
        // Assigning null empties the list and releases its handle, so Handle must not be used
        // until images are added again.
        copy->Assign(nullptr);
        EXPECT_EQ(copy->Handle(), nullptr);
        EXPECT_EQ(copy->Count(), 0);
    }
    ui::ImageList plain;
    // The conversion works in one direction here: a plain list does not accept an alpha list and
    // throws.
    EXPECT_THROW(plain.Assign(*source), core::EConvertError);
}

TEST_F(AlphaImageListTest, DrawingAndPaintingOntoADeviceContextKeepAlpha)
{
    auto list = NewList(8, 4);
    const std::string half = EncodeRgbaPng(8, 4, [](int x, int) { return x < 2 ? kRed : 0u; });
    ASSERT_TRUE(list->AddImageFromFile(Write(u"half.png", half)));
    ui::Bitmap canvas(20, 10, ui::pf24bit);
    FillDCSolid(canvas.Canvas().Handle(), RECT{0, 0, 20, 10}, ui::clBlue);
    list->Draw(canvas.Canvas(), 1, 1, 0, ui::dsFocus, ui::itImage, false);
    // GDI may hold drawing calls back in a batch. The pixels are read directly from memory, so
    // they have to be flushed first.
    GdiFlush();
    // Draw gives pure red with no trace of the focus style, while PaintListGlyphDC below blends
    // and ends at 254.
    EXPECT_EQ(canvas.PixelColor(1, 1), ui::clRed);
    EXPECT_EQ(canvas.PixelColor(5, 1), ui::clBlue);
    // The first of two cells (4 x 4) at (10, 2): red in its left half.
    FillDCSolid(canvas.Canvas().Handle(), RECT{0, 0, 20, 10}, ui::clBlue);
    PaintListGlyphDC(list.get(), canvas.Canvas().Handle(), 10, 2, 0, 0, ui::clNone, 0, 2, false);
    GdiFlush();
    // The cell is 8 / 2 = 4 pixels wide and red in its first two columns, 10 and 11. Column 12
    // belongs to the cell but is clear, so the blue shows through.
    EXPECT_EQ(canvas.PixelColor(10, 2), 0x0000FEu);
    EXPECT_EQ(canvas.PixelColor(12, 2), ui::clBlue);
    EXPECT_EQ(canvas.PixelColor(9, 2), ui::clBlue);
}

TEST_F(AlphaImageListTest, OpaqueUnlessAlphaAndColourValues)
{
    struct Case {
        int w, h;
        // The corner colour stands for transparent. It counts only if no pixel has any alpha, and
        // then every pixel of another colour becomes opaque. A single alpha of 0x01 is enough to
        // leave the bitmap unchanged, as is a width or height of 1.
        uint32_t corner, other; // bottom-left pixel, every other pixel ($AABBGGRR)
        uint32_t cornerAfter, otherAfter;
    } cases[] = {
        {3, 3, 0x00FF00FF, 0x00123456, 0x00FF00FF, 0xFF123456}, // the bottom-left colour stays clear
        {3, 3, 0x00FF00FF, 0x01123456, 0x00FF00FF, 0x01123456}, // some alpha: untouched
        {1, 3, 0x00FF00FF, 0x00123456, 0x00FF00FF, 0x00123456}, // too narrow
        {3, 1, 0x00FF00FF, 0x00123456, 0x00FF00FF, 0x00123456}, // too low
    };
    for (const Case& c : cases) {
        ui::Bitmap bmp(c.w, c.h, ui::pf32bit);
        // The view is taken before the call and read after it, so the function has to change the
        // pixels in place.
        ui::PixelView v = bmp.Pixels();
        v.Fill(v.Bounds(), c.other);
        v.WritePixel(0, c.h - 1, c.corner);
        MakeOpaqueUnlessAlpha(&bmp);
        EXPECT_EQ(v.ReadPixel(0, c.h - 1), c.cornerAfter);
        // The top right pixel is never the corner pixel, even in the narrow cases: for 1 x 3 it is
        // row 0 against row 2, for 3 x 1 column 2 against column 0.
        EXPECT_EQ(v.ReadPixel(c.w - 1, 0), c.otherAfter);
    }
    // The two special system values have their own colour constants and must be translated, while
    // an ordinary colour passes unchanged.
    EXPECT_EQ(ColorRefToTColor(CLR_DEFAULT), ui::clDefault);
    EXPECT_EQ(ColorRefToTColor(CLR_NONE), ui::clNone);
    EXPECT_EQ(ColorRefToTColor(0x00123456), 0x00123456u);
}

} // namespace
} // namespace skin
