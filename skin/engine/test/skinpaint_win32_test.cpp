// The skin painters on real DIB sections, device contexts, windows and regions, over small skin
// tables made in memory with flat colours.
#include "core/inifile.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/manager/skinimages.h"
#include "skin/engine/data/skinoptions.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/engine/test/skinfolder_win32.h"
#include "skin/engine/test/skintestsupport.h"
#include "ui/jpegimage.h"
#include "ui/canvas.h"
#include "ui/graphiccontrol.h"
#include "ui/panel.h"
#include "ui/test/uitest.h"

#include <set>

namespace skin {
namespace {

using ui::test::UiTest;

// The tests build tiny skins in memory, paint them onto small 24-bit bitmaps and compare single
// pixels with worked-out colours. A fixture owns one set of skin tables and makes it the default
// manager; tests append sections and masks to it, and each mask's pixels are drawn into the shared
// master bitmap at the rectangle the test picks. Window tests use a probe window class whose
// answer to background queries is steered by two globals, so a test switches them on and off
// around its own calls. GdiFlush stands between GDI drawing and direct pixel reads, since batched
// output may not have reached the bitmap's memory yet.
constexpr uint32_t kKey = 0xFF00FF;
// Colours are laid out as in COLORREF, 0x00BBGGRR, so red sits in the low byte. 0x0000C8 further
// down is therefore red 200, not blue.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

// Writes straight into the bitmap's memory, bypassing GDI. The flush comes first because a batched
// GDI call could otherwise land on top of the fill afterwards. Right and Bottom are exclusive, so
// Rect{5, 55, 6, 56} sets exactly one pixel.
void FillBmp(ui::Bitmap& bmp, const Rect& r, uint32_t color)
{
    GdiFlush();
    bmp.Pixels().Fill(ui::PixelRect{r.Left, r.Top, r.Right, r.Bottom}, color);
}

std::unique_ptr<ui::Bitmap> Solid(int w, int h, uint32_t color)
{
    auto bmp = NewBmp24(w, h);
    FillBmp(*bmp, Rect{0, 0, w, h}, color);
    return bmp;
}

// Collects each distinct colour of the bitmap. Comparing the result with a set holding just white
// shows that a painter left the whole bitmap alone, which no single pixel could show.
std::set<uint32_t> ColoursIn(ui::Bitmap& bmp)
{
    std::set<uint32_t> colours;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            colours.insert(bmp.PixelColor(x, y));
    return colours;
}

class SkinPaintTest : public UiTest {
protected:
    // The engine is started before the tables are filled, and the tables become the default
    // manager last, when the master bitmap and the global section are already in place.
    SkinPaintTest()
    {
        InitSkinEngine();
        // The bitmap moves from its unique_ptr into the shared_ptr the tables hold. It is 64 x 64
        // grey, so every mask rectangle of a test has to fit in that area and keep clear of the
        // others it uses.
        t.MasterBitmap = std::shared_ptr<ui::Bitmap>(Solid(64, 64, 0x808080).release());
        t.SkinData.Active = true;
        SectionData global;
        global.Color = kWhite;
        // White in this section is the fallback that the background query tests expect when no
        // window answers.
        t.ConstData.IndexGLobalInfo = int16_t(AddSection(u"GLOBALINFO", global));
        SetDefaultManager(&t);
    }
    // The default manager is withdrawn first: t is a member and is destroyed after this body, so
    // the engine must not be left pointing at it.
    ~SkinPaintTest() override
    {
        SetDefaultManager(nullptr);
        DoneSkinEngine();
    }

    // Appends and returns the index, so indexes handed out earlier stay valid, while references
    // into t.gd may not survive a further call. The name is stored in ClassName, which is what
    // lookups by name rely on.
    int AddSection(core::StringView name, SectionData s)
    {
        s.ClassName = core::String(name);
        t.gd.push_back(std::move(s));
        return int(t.gd.size()) - 1;
    }
    // A plain section that looks the same in state 0 and when hot. The indexes are set to -1 so
    // that no border or corner image is painted unless a test assigns one; 0 would name the first
    // mask of the table.
    static SectionData Section(uint32_t color)
    {
        SectionData s;
        s.Color = s.HotColor = color;
        s.BorderIndex = s.ImgTL = s.ImgTR = s.ImgBL = s.ImgBR = -1;
        for (uint32_t* c : {s.FontColor, s.HotFontColor})
            for (int i = 1; i < 5; ++i)
                c[i] = 0xFFFFFFFF;
        return s;
    }
    // A mask of the master bitmap at r, painted solid in the colour.
    int AddMask(Rect r, uint32_t color, int images = 1, int maskType = 0, int borders = 0, int drawMode = 0,
                core::StringView section = {}, core::StringView name = {})
    {
        // The colour goes into the shared master bitmap before the entry is recorded, so a later
        // call with an overlapping rectangle would repaint this mask too. Tests add key-coloured
        // pixels or a mask half afterwards with FillBmp.
        FillBmp(*t.MasterBitmap, r, color);
        MaskData m;
        m.R = r;
        m.ImageCount = int16_t(images);
        m.MaskType = int16_t(maskType);
        // One width serves all four sides. A 6 x 6 mask with borders of 2 thus has 2 x 2 corners,
        // edges 2 pixels thick and a 2 x 2 middle.
        m.WL = m.WT = m.WR = m.WB = int16_t(borders);
        m.DrawMode = int16_t(drawMode);
        m.ClassName = core::String(section);
        m.PropertyName = core::String(name);
        // A mask finds its master bitmap through this pointer and not through the default manager,
        // as the test with two managers shows.
        m.Manager = &t;
        t.ma.push_back(std::move(m));
        return int(t.ma.size()) - 1;
    }

    SkinTables t;
};

// ---- Background queries ----

bool g_answer = false;
// A borrowed picture, handed out only while g_answer is true. The test that sets it keeps the
// bitmap alive and clears g_answer before the bitmap goes out of scope.
ui::Bitmap* g_answerBmp = nullptr;

// Stands in for a skinned window. With g_answer set it fills in the background query that lp
// points to; otherwise the message goes to DefWindowProcW and the query stays unanswered, which
// drives the fallbacks.
LRESULT CALLBACK ProbeProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == SM_SKINCMD && HIWORD(wp) == scGetBackground && g_answer) {
        auto* q = reinterpret_cast<TacBGQuery*>(lp);
        q->BgType = 2;
        q->Bmp = g_answerBmp;
        // The two numbers differ so that swapped x and y would show in the expected offsets.
        q->Offset = POINT{7, 8};
        return 0;
    }
    // Returning 1 reports the background as erased, so nothing but the red of WM_PAINT can appear.
    if (msg == WM_ERASEBKGND)
        return 1;
    // Paints only when wp carries a device context, as when a caller asks the window to draw
    // itself into a bitmap. An ordinary WM_PAINT has 0 there and is left to DefWindowProcW, which
    // validates the window.
    if (msg == WM_PAINT && wp) {
        RECT all{0, 0, 100, 100};
        HBRUSH red = CreateSolidBrush(kRed);
        FillRect(HDC(wp), &all, red);
        DeleteObject(red);
        return 0;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

// Registers the class on first use. The flag takes the result of the registration, so a failed
// attempt is tried again on the next call. Without a parent the window is a popup; with one it is
// a child and is destroyed along with that parent.
HWND ProbeWindow(HWND parent = nullptr)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ProbeProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SkinPaintProbe";
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        registered = RegisterClassW(&wc) != 0;
    }
    return CreateWindowExW(0, L"SkinPaintProbe", L"", parent ? WS_CHILD : WS_POPUP, 0, 0, 100, 100, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

TEST_F(SkinPaintTest, QueryFallbacksAndSelfPainting)
{
    HWND wnd = ProbeWindow();
    ASSERT_TRUE(wnd);
    TacBGQuery q;
    // False means that no window answered; the query then still holds a usable plain colour,
    // marked by BgType 1.
    EXPECT_FALSE(QueryBgOfWnd(q, wnd, false));
    EXPECT_EQ(q.BgType, 1);
    EXPECT_EQ(q.Color, kWhite); // the manager's global colour
    // With no manager there is no global section to ask, so the system's button face colour is the
    // last fallback.
    SetDefaultManager(nullptr);
    EXPECT_FALSE(QueryBgOfWnd(q, wnd, false));
    EXPECT_EQ(q.Color, ui::ColorToRGB(ui::clBtnFace));
    SetDefaultManager(&t);

    // Unanswered with PleaseDraw: the window paints itself shifted by the offset, clipped to R.
    auto bmp = Solid(40, 40, kWhite);
    TacBGQuery draw;
    draw.DrawDC = bmp->Canvas().Handle();
    // The window point (10, 5) lands on bitmap point (0, 0), which is why that pixel comes out
    // red. The 100 x 100 fill would then cover the whole 40 x 40 bitmap, so only the clip to R can
    // keep (25, 2) white.
    draw.Offset = POINT{10, 5};
    draw.R = RECT{0, 0, 20, 20};
    EXPECT_FALSE(QueryBgOfWnd(draw, wnd, true));
    EXPECT_EQ(draw.BgType, 0);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(0, 0), kRed);
    EXPECT_EQ(bmp->PixelColor(19, 19), kRed);
    EXPECT_EQ(bmp->PixelColor(20, 20), kWhite);
    EXPECT_EQ(bmp->PixelColor(25, 2), kWhite);

    // A parent that answers with its picture; a window without a parent gets the empty background.
    auto picture = Solid(4, 4, kGreen);
    g_answer = true;
    g_answerBmp = picture.get();
    // The child is never asked here: its parent, running the same window procedure, supplies the
    // picture and the offset (7, 8).
    HWND child = ProbeWindow(wnd);
    TCacheInfo ci;
    GetParentCacheOfWnd(child, ci);
    EXPECT_TRUE(ci.Ready);
    EXPECT_EQ(ci.Bmp, picture.get());
    EXPECT_EQ(ci.X, 7);
    // The same ci is passed again while it still holds the picture, so the call has to overwrite
    // it. An X of -99 together with Ready false is the empty background.
    GetParentCacheOfWnd(wnd, ci);
    EXPECT_FALSE(ci.Ready);
    EXPECT_EQ(ci.X, -99);
    g_answer = false;
    DestroyWindow(wnd);
}

// ---- Section backgrounds ----

// A clear state without a control (a wrapped window's) passes on its parent window's picture, moved
// to the window's place; without a window it answers the global colour.
TEST_F(SkinPaintTest, AClearWindowStateHandsOnItsParentWindowsBackground)
{
    SectionData clear = Section(kBlue);
    clear.Transparency = 100;
    AddSection(u"CLEAR", clear);
    TsCommonData data(nullptr, false);
    data.SetSkinSection(u"CLEAR");
    ASSERT_TRUE(data.Skinned());
    HWND parent = ProbeWindow();
    HWND child = ProbeWindow(parent);
    ASSERT_TRUE(parent && child);
    // The position within the parent is what must be added to the parent's own offset: 7 + 10 and
    // 8 + 20. Had the child been asked instead of its parent, the result would be (7, 8).
    SetWindowPos(child, nullptr, 10, 20, 30, 30, SWP_NOZORDER | SWP_NOACTIVATE);
    auto picture = Solid(100, 100, kGreen);
    g_answer = true;
    g_answerBmp = picture.get();

    TacBGQuery q;
    data.GetBgInfo(q, 0, child);
    EXPECT_EQ(q.BgType, 2);
    EXPECT_EQ(q.Bmp, picture.get());
    EXPECT_EQ(q.Offset.x, 7 + 10);
    EXPECT_EQ(q.Offset.y, 8 + 20);
    TacBGQuery none;
    data.GetBgInfo(none, 0, nullptr);
    EXPECT_EQ(none.BgType, 1);
    EXPECT_EQ(none.Color, kWhite);

    // The globals are cleared while the picture still exists and before DestroyWindow sends its
    // messages. Destroying the parent takes the child with it.
    g_answer = false;
    g_answerBmp = nullptr;
    DestroyWindow(parent);
}

TEST_F(SkinPaintTest, TransparentSectionsOverTheParentsPicture)
{
    // Transparency 100 copies exactly R from the background at (ci.X + Offset.X, ci.Y + Offset.Y).
    auto parent = NewBmp24(50, 50);
    // Each pixel gets a colour of its own, so a copy that is off by one pixel in either direction
    // fails. The largest value, 49 x 4 = 196, still fits in a byte.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            parent->Pixels().WritePixel(x, y, ui::RGBValue(uint8_t(x * 4), uint8_t(y * 4), 0));
    SectionData clear = Section(kBlue);
    clear.Transparency = 100;
    const int clearIndex = AddSection(u"CLEAR", clear);
    auto bmp = Solid(30, 30, kWhite);
    PaintSectionBg(clearIndex, u"CLEAR", MakeCacheInfo(parent.get(), 3, 4), 0, Rect{2, 2, 12, 12}, POINT{5, 6},
                   bmp.get(), nullptr, -1, -1, kKey);
    GdiFlush();
    // The source starts at (3 + 5, 4 + 6) = (8, 10) and belongs to the top-left of R; the position
    // of R itself is not added. The last pixel is 9 further on, at (17, 19).
    EXPECT_EQ(bmp->PixelColor(2, 2), parent->PixelColor(8, 10));
    EXPECT_EQ(bmp->PixelColor(11, 11), parent->PixelColor(17, 19));
    EXPECT_EQ(bmp->PixelColor(12, 12), kWhite);
    EXPECT_EQ(bmp->PixelColor(1, 1), kWhite);

    // 40 % over red with a blue section: (red x 102 + blue x 153 + 127) shr 8 per channel.
    SectionData mixed = Section(kBlue);
    mixed.Transparency = 40;
    const int mixedIndex = AddSection(u"MIXED", mixed);
    auto red = Solid(30, 30, kRed);
    PaintSectionBg(mixedIndex, u"MIXED", MakeCacheInfo(red.get(), 0, 0), 0, Rect{0, 0, 30, 30}, POINT{0, 0}, bmp.get(),
                   nullptr, -1, -1, kKey);
    GdiFlush();
    // Red gives 255 x 102 + 127 = 26137, shr 8 = 102. Blue gives 255 x 153 + 127 = 39142, shr 8 =
    // 152, one less than 40 and 60 per cent rounding would suggest.
    EXPECT_EQ(bmp->PixelColor(15, 15), ui::RGBValue(102, 0, 152));

    // Over a plain colour without texture or gradient, 50 %: the colour passes through the blend.
    SectionData half = Section(kBlue);
    half.Transparency = 50;
    const int halfIndex = AddSection(u"HALF", half);
    TCacheInfo white;
    white.FillColor = kWhite;
    PaintSectionBg(halfIndex, u"HALF", white, 0, Rect{0, 0, 30, 30}, POINT{0, 0}, bmp.get(), nullptr, -1, -1, kKey);
    GdiFlush();
    // No trace of the section's blue remains, so white is on both sides of the blend. The weights
    // add up to 255, not 256: 255 x 255 + 127 = 65152, shr 8 = 254, which is 0xFE.
    EXPECT_EQ(bmp->PixelColor(15, 15), 0xFEFEFEu);
    // An unknown background ($FF00FF, not ready): the section is painted opaque in its own colour.
    PaintSectionBg(halfIndex, u"HALF", TCacheInfo{}, 0, Rect{0, 0, 30, 30}, POINT{0, 0}, bmp.get(), nullptr, -1, -1,
                   kKey);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(15, 15), kBlue);
}

TEST_F(SkinPaintTest, TextureSharesModesAndCustomColour)
{
    // ImagePercent 60 over a black section: 60 % of a texture of red 200.
    SectionData textured = Section(0x000000);
    textured.ImagePercent = 60;
    const int texturedIndex = AddSection(u"TEXTURED", textured);
    // The section and property names are how PaintSectionBg finds this texture, since both indexes
    // passed to it are -1.
    AddMask(Rect{0, 0, 8, 8}, 0x0000C8, 1, 0, 0, 0, u"TEXTURED", u"PATTERN");
    auto bmp = Solid(30, 30, kWhite);
    PaintSectionBg(texturedIndex, u"TEXTURED", EmptyCacheInfo, 0, Rect{0, 0, 30, 30}, POINT{0, 0}, bmp.get(), nullptr,
                   -1, -1, kKey);
    GdiFlush();
    // 60 per cent of 200 is 120, or 0x78; the black section adds nothing. The second point lies
    // outside the 8 x 8 texture and so also proves the tiling.
    EXPECT_EQ(bmp->PixelColor(3, 3), 0x000078u);
    EXPECT_EQ(bmp->PixelColor(20, 20), 0x000078u);

    // Texture mode 2 of 10 rows in an area 30 high: tiles along the top, the section colour below.
    SectionData top = Section(kBlue);
    top.ImagePercent = 100;
    const int topIndex = AddSection(u"TOPROW", top);
    AddMask(Rect{10, 0, 20, 10}, kGreen, 1, 0, 0, 2, u"TOPROW", u"PATTERN");
    PaintSectionBg(topIndex, u"TOPROW", EmptyCacheInfo, 0, Rect{0, 0, 30, 30}, POINT{0, 0}, bmp.get(), nullptr, -1, -1,
                   kKey);
    GdiFlush();
    // x = 25 is past the first two 10-pixel tiles, and rows 9 and 10 are the last textured row and
    // the first plain one.
    EXPECT_EQ(bmp->PixelColor(25, 0), kGreen);
    EXPECT_EQ(bmp->PixelColor(25, 9), kGreen);
    EXPECT_EQ(bmp->PixelColor(25, 10), kBlue);
    EXPECT_EQ(bmp->PixelColor(0, 29), kBlue);

    // A custom colour ignores texture and gradient.
    PaintSectionBg(topIndex, u"TOPROW", EmptyCacheInfo, 0, Rect{0, 0, 30, 30}, POINT{0, 0}, bmp.get(), nullptr, -1, -1,
                   0x123456);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(25, 0), 0x123456u);

    // A texture mode the painter does not know paints nothing and leaves R.
    const int odd = AddMask(Rect{20, 0, 30, 10}, kGreen, 1, 0, 0, 8);
    Rect r{0, 0, 30, 30};
    // Wipes the earlier painting, so the white checked below can only mean that the unknown mode
    // drew nothing.
    FillBmp(*bmp, r, kWhite);
    PaintTexture(bmp->Canvas(), r, nullptr, 8, t.ma[size_t(odd)]);
    GdiFlush();
    EXPECT_EQ(r, (Rect{0, 0, 30, 30}));
    EXPECT_EQ(bmp->PixelColor(5, 5), kWhite);
    // Mode 3 tiles down the left side. The painter takes the strip it covered off r, moving Left
    // from 0 to 10, so the caller can fill what remains.
    PaintTexture(bmp->Canvas(), r, nullptr, 3, t.ma[size_t(odd)]);
    GdiFlush();
    EXPECT_EQ(r, (Rect{10, 0, 30, 30}));
    EXPECT_EQ(bmp->PixelColor(5, 25), kGreen);
}

TEST_F(SkinPaintTest, PatternImagesOfTestSkinAreTiled)
{
    SkinTables skin;
    test::SkinFolder folder;
    const auto files = skin::testing::TestSkinFiles();
    auto ini = test::OptionsText(core::FromUtf8(files[0].bytes));
    ReadMasks(skin, *ini, {nullptr, folder.Path()}, nullptr, &skin);
    ReadPatterns(skin, *ini, {nullptr, folder.Path()}, nullptr, &skin);
    LoadAllGeneralData(skin, *ini, {});
    SetDefaultManager(&skin);
    const int panel = skin.GetSkinIndex(u"PANEL");
    ASSERT_GE(panel, 0);
    const int pattern = PatternIndexOf(&skin, panel, u"PANEL", u"PATTERN");
    ui::JpegImage* image = PatternImage(&skin, pattern);
    ASSERT_NE(image, nullptr);
    // The width matters for the check of the next tile: in a bitmap 320 wide the second copy
    // starts at x = 300, so pixel 305 repeats column 5.
    ASSERT_EQ(image->Width(), 300);
    SectionData& s = skin.gd[size_t(panel)];
    // Takes transparency and gradient out and gives the picture its full share, so the painted
    // pixels can be compared with the image without any blending.
    s.Transparency = s.GradientPercent = 0;
    s.ImagePercent = 100;
    auto bmp = Solid(320, 20, kWhite);
    PaintSectionBg(panel, u"PANEL", EmptyCacheInfo, 0, Rect{0, 0, 320, 20}, POINT{0, 0}, bmp.get(), nullptr, -1, -1,
                   kKey);
    GdiFlush();
    ui::Bitmap* picture = image->Bitmap();
    EXPECT_EQ(bmp->PixelColor(5, 5), picture->PixelColor(5, 5));
    EXPECT_EQ(bmp->PixelColor(299, 19), picture->PixelColor(299, 19));
    EXPECT_EQ(bmp->PixelColor(305, 7), picture->PixelColor(5, 7)); // the next tile
    // The local tables are destroyed at the end of this test, so the default goes back to the
    // fixture's before that.
    SetDefaultManager(&t);
}

// ---- Items ----

TEST_F(SkinPaintTest, ItemsPaintCornerImagesBeforeTheBorder)
{
    SectionData item = Section(0x808080);
    // The border takes the outer 2 pixels, while the 4 x 4 corner image added next covers x 16 to
    // 19 and y 0 to 3. They overlap at (19, 0), where the painting order decides, and (16, 3) is
    // left to the image.
    item.BorderIndex = AddMask(Rect{20, 20, 26, 26}, kRed, 1, 0, 2);
    item.ImgTR = AddMask(Rect{30, 0, 34, 4}, kGreen);
    const int index = AddSection(u"ITEM", item);
    auto bmp = Solid(20, 20, kWhite);
    PaintSectionItem(index, u"ITEM", EmptyCacheInfo, false, 0, Rect{0, 0, 20, 20}, POINT{0, 0}, bmp.get(), nullptr);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(19, 0), kRed);   // the border over the corner image
    EXPECT_EQ(bmp->PixelColor(16, 3), kGreen); // the corner image inside the border
    EXPECT_EQ(bmp->PixelColor(10, 10), 0x808080u);
    EXPECT_EQ(bmp->PixelColor(10, 0), kRed);

    // One pixel too wide: nothing.
    auto untouched = Solid(20, 20, kWhite);
    // R ends at 21 in a bitmap 20 wide. The painter refuses the whole call rather than clipping,
    // so even the part that would fit stays white.
    PaintSectionItem(index, u"ITEM", EmptyCacheInfo, false, 0, Rect{0, 0, 21, 20}, POINT{0, 0}, untouched.get(),
                     nullptr);
    EXPECT_EQ(ColoursIn(*untouched), std::set<uint32_t>{kWhite});

    // By name: the alternative when the name is unknown, -1 and nothing when both are.
    EXPECT_EQ(PaintSectionItemByName(untouched.get(), u"NOPE", u"NADA", 0, nullptr, POINT{}, kWhite, nullptr), -1);
    EXPECT_EQ(ColoursIn(*untouched), std::set<uint32_t>{kWhite});
    // The bitmap is still all white at this point, so the grey found in it comes from this call
    // and proves that the alternative name was used.
    EXPECT_EQ(PaintSectionItemByName(untouched.get(), u"NOPE", u"ITEM", 0, nullptr, POINT{}, kWhite, nullptr), index);
    EXPECT_EQ(untouched->PixelColor(10, 10), 0x808080u);

    // The same item onto a device context.
    auto target = Solid(30, 30, kWhite);
    PaintSectionItemDC(index, u"ITEM", EmptyCacheInfo, false, 0, Rect{5, 5, 25, 25}, POINT{0, 0},
                       target->Canvas().Handle(), nullptr);
    GdiFlush();
    EXPECT_EQ(target->PixelColor(5, 5), kRed);
    EXPECT_EQ(target->PixelColor(15, 15), 0x808080u);
    EXPECT_EQ(target->PixelColor(4, 4), kWhite);
}

// Two managers: each one's masks are cut from its own master bitmap, whichever is the default, and
// a mask kept past its manager paints nothing.
TEST_F(SkinPaintTest, MasksOfEveryManagerComeFromTheirOwnMasterBitmap)
{
    SectionData item = Section(0x808080);
    item.BorderIndex = AddMask(Rect{20, 20, 26, 26}, kRed, 1, 0, 2);
    const int first = AddSection(u"ITEM", item);

    auto second = std::make_unique<SkinTables>();
    second->MasterBitmap = std::shared_ptr<ui::Bitmap>(Solid(64, 64, 0x808080).release());
    second->SkinData.Active = true;
    // This manager's border is blue and lies at (0, 0), while the fixture's is red at (20, 20).
    // Mixing up either the manager or its bitmap would show in the painted edge.
    FillBmp(*second->MasterBitmap, Rect{0, 0, 6, 6}, kBlue);
    MaskData border;
    border.R = Rect{0, 0, 6, 6};
    border.ImageCount = 1;
    border.WL = border.WT = border.WR = border.WB = 2;
    border.Manager = second.get();
    // The table gets a copy. The local border stays behind for the last part of the test, where it
    // outlives the manager its pointer names.
    second->ma.push_back(border);
    SectionData other = Section(0x808080);
    other.ClassName = u"ITEM";
    other.BorderIndex = 0;
    second->gd.push_back(other);

    // Returns the colour in the middle of the top edge, which comes from the border mask. A null
    // manager stands for the default one.
    auto paintedEdge = [](SkinManager* manager, int index) {
        auto bmp = Solid(20, 20, kWhite);
        PaintSectionItem(index, u"ITEM", EmptyCacheInfo, false, 0, Rect{0, 0, 20, 20}, POINT{0, 0}, bmp.get(),
                         manager);
        GdiFlush();
        return bmp->PixelColor(10, 0);
    };
    EXPECT_EQ(paintedEdge(second.get(), 0), kBlue); // not the default
    SetDefaultManager(second.get());
    EXPECT_EQ(paintedEdge(&t, first), kRed); // no longer the default
    EXPECT_EQ(paintedEdge(nullptr, 0), kBlue);
    // The default must be moved back before second is destroyed below, or the engine would keep
    // the address of a deleted manager.
    SetDefaultManager(&t);

    second.reset();
    auto bmp = Solid(20, 20, kWhite);
    PaintMaskRect(bmp.get(), Rect{0, 0, 20, 20}, true, EmptyCacheInfo, border, 0, false);
    GdiFlush();
    EXPECT_EQ(ColoursIn(*bmp), std::set<uint32_t>{kWhite});
}

TEST_F(SkinPaintTest, HotOnlyBordersAndMaskedCornersOverTheParent)
{
    // DrawMode bit 1: not painted in state 0.
    const int hotOnly = AddMask(Rect{20, 20, 26, 26}, kRed, 1, 0, 2, 2);
    auto bmp = Solid(20, 20, kWhite);
    PaintMaskRect(bmp.get(), Rect{0, 0, 20, 20}, false, EmptyCacheInfo, t.ma[size_t(hotOnly)], 0, true);
    EXPECT_EQ(bmp->PixelColor(0, 0), kWhite);
    PaintMaskRect(bmp.get(), Rect{0, 0, 20, 20}, false, EmptyCacheInfo, t.ma[size_t(hotOnly)], 1, true);
    EXPECT_EQ(bmp->PixelColor(0, 0), kRed);

    // A masked entry 6 x 6 (mask of 0 below it) whose top-left pixel is the key: the parent shows there.
    const int masked = AddMask(Rect{40, 0, 46, 12}, kRed, 1, 1, 2);
    FillBmp(*t.MasterBitmap, Rect{40, 6, 46, 12}, 0);
    FillBmp(*t.MasterBitmap, Rect{40, 0, 41, 1}, kKey);
    auto parent = Solid(40, 40, kGreen);
    // The previous call left a red frame. Without this fill the red expected at (1, 0) and (10, 0)
    // might be left over from it.
    FillBmp(*bmp, Rect{0, 0, 20, 20}, kWhite);
    PaintMaskRect(bmp.get(), Rect{0, 0, 20, 20}, false, MakeCacheInfo(parent.get(), 5, 5), t.ma[size_t(masked)], 0,
                  true);
    EXPECT_EQ(bmp->PixelColor(0, 0), kGreen);
    EXPECT_EQ(bmp->PixelColor(1, 0), kRed);
    EXPECT_EQ(bmp->PixelColor(10, 0), kRed); // masked edges are tiled
    EXPECT_EQ(bmp->PixelColor(10, 10), kWhite);

    // Stretched plain edges (DrawMode bit 0), checked on their flat inside.
    const int stretched = AddMask(Rect{50, 20, 56, 26}, kBlue, 1, 0, 2, 1);
    PaintMaskRect(bmp.get(), Rect{0, 0, 20, 20}, false, EmptyCacheInfo, t.ma[size_t(stretched)], 0, true);
    GdiFlush();
    // The bitmap still carries the red frame of the masked entry, so blue here means that the
    // stretched edges really were painted over it.
    EXPECT_EQ(bmp->PixelColor(10, 0), kBlue);
    EXPECT_EQ(bmp->PixelColor(0, 10), kBlue);
}

TEST_F(SkinPaintTest, ControlItemsAndByIndexBackgrounds)
{
    SectionData item = Section(0x808080);
    item.BorderIndex = AddMask(Rect{20, 20, 26, 26}, kRed, 1, 0, 2, 2); // painted when hot only
    item.ImgBL = AddMask(Rect{30, 0, 34, 4}, kGreen);
    const int index = AddSection(u"HOTITEM", item);
    TsCommonData data(nullptr, false);
    // The indexes are assigned directly instead of through SetSkinSection, so the border has to be
    // set as well as the section.
    data.SkinIndex = index;
    data.BorderIndex = item.BorderIndex;
    auto bmp = Solid(20, 20, kWhite);
    PaintControlItem(&data, EmptyCacheInfo, false, 0, Rect{0, 0, 20, 20}, POINT{0, 0}, bmp.get(), true);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(0, 0), 0x808080u); // no border in state 0
    EXPECT_EQ(bmp->PixelColor(0, 19), kGreen);   // the corner image, bottom-left
    PaintControlItem(&data, EmptyCacheInfo, false, 1, Rect{0, 0, 20, 20}, POINT{0, 0}, bmp.get(), true);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(10, 0), kRed);
    EXPECT_EQ(bmp->PixelColor(3, 17), kGreen); // corner images after the border
    // Custom colour: the owner's colour replaces the section's.
    ui::Panel owner;
    owner.SetColor(0x123456);
    TsCommonData custom(&owner, false);
    custom.SkinIndex = index;
    custom.SetCustomColor(true);
    PaintControlItem(&custom, EmptyCacheInfo, false, 0, Rect{0, 0, 20, 20}, POINT{0, 0}, bmp.get(), true);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(10, 10), 0x123456u);

    // By index: a background that is not ready counts as opaque; fully transparent takes its colour.
    SectionData clear = Section(kBlue);
    clear.Transparency = 100;
    const int clearIndex = AddSection(u"CLEARBYINDEX", clear);
    TCacheInfo colour;
    colour.FillColor = 0x654321;
    // Nothing is ready behind the section, only a fill colour. With a transparency of 100 that
    // colour replaces the section's blue completely.
    PaintSectionBgByIndex(clearIndex, -1, -1, colour, 0, Rect{0, 0, 20, 20}, POINT{0, 0}, bmp.get(), nullptr);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(5, 5), 0x654321u);
    auto parent = Solid(30, 30, kGreen);
    PaintSectionBgByIndex(clearIndex, -1, -1, MakeCacheInfo(parent.get(), 0, 0), 0, Rect{0, 0, 20, 20}, POINT{0, 0},
                          bmp.get(), nullptr);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(5, 5), kGreen);
    // The texture is taken as given, without a name lookup.
    SectionData textured = Section(kBlue);
    textured.ImagePercent = 100;
    const int texturedIndex = AddSection(u"TEXTUREBYINDEX", textured);
    // The mask is added without section or property names, so it can be reached only through the
    // index passed below. (15, 15) is in the second tile of the 10 x 10 texture.
    const int texture = AddMask(Rect{40, 40, 50, 50}, kRed);
    PaintSectionBgByIndex(texturedIndex, texture, -1, EmptyCacheInfo, 0, Rect{0, 0, 20, 20}, POINT{0, 0}, bmp.get(),
                          nullptr);
    GdiFlush();
    EXPECT_EQ(bmp->PixelColor(15, 15), kRed);
}

TEST_F(SkinPaintTest, DisabledLookAndParentCorners)
{
    auto bmp = Solid(4, 4, 0x000000);
    auto white = Solid(10, 10, kWhite);
    ApplyDisabledKind(bmp.get(), dkBlended, nullptr, MakeCacheInfo(white.get(), 2, 2), POINT{1, 1});
    // The control is black, so only the background counts: 60 per cent of 255 is 153, or 0x99.
    EXPECT_EQ(bmp->PixelColor(3, 3), 0x999999u); // 60 % background, 40 % control
    auto red = Solid(4, 4, kRed);
    ApplyDisabledKind(red.get(), dkGrayed, nullptr, EmptyCacheInfo, POINT{});
    // Pure red becomes 255 / 3 = 85, or 0x55, in each channel: the plain average, not a weighted
    // brightness.
    EXPECT_EQ(red->PixelColor(0, 0), 0x555555u);
    TCacheInfo blue;
    blue.FillColor = kBlue;
    auto black = Solid(4, 4, 0x000000);
    ApplyDisabledKind(black.get(), dkBlended, nullptr, blue, POINT{});
    const uint32_t half = black->PixelColor(1, 1);
    EXPECT_EQ(half & 0xFFFF, 0u);
    // A plain colour is mixed half and half, unlike the 60 per cent used for a picture. The
    // tolerance of 0.6 accepts both 127 and 128.
    EXPECT_NEAR(double(half >> 16), 127.5, 0.6);

    // The parent's colour goes into the transparent corner pixels of the control's cache.
    SectionData section = Section(kWhite);
    section.BorderIndex = AddMask(Rect{0, 50, 6, 56}, kRed, 1, 0, 2);
    // The mask is 6 x 6 at (0, 50), so this pixel is the last one of its bottom-right corner. In
    // the 20 x 20 control it falls on (19, 19).
    FillBmp(*t.MasterBitmap, Rect{5, 55, 6, 56}, kKey); // bottom-right corner, last pixel
    const int index = AddSection(u"CORNERS", section);
    ui::Panel parent;
    parent.SetColor(kGreen);
    ui::Panel child;
    child.SetParent(&parent);
    child.SetBounds(5, 5, 20, 20);
    TsCommonData data(&child, true);
    data.SkinIndex = index;
    data.BorderIndex = section.BorderIndex;
    data.InitCacheBmp();
    FillBmp(*data.CacheBmp(), Rect{0, 0, 20, 20}, kWhite);
    RestoreParentCorners(&data, 0);
    // Only the key pixel takes the parent's green. Its neighbour in the same corner and the
    // top-left corner, which has no key pixel, keep the white put into the cache beforehand.
    EXPECT_EQ(data.CacheBmp()->PixelColor(19, 19), kGreen);
    EXPECT_EQ(data.CacheBmp()->PixelColor(18, 19), kWhite);
    EXPECT_EQ(data.CacheBmp()->PixelColor(0, 0), kWhite);
    child.SetParent(nullptr);
}

// ---- Borders ----

TEST_F(SkinPaintTest, ControlBorderBandsAndClientRect)
{
    SectionData edit = Section(kGreen);
    edit.BorderIndex = AddMask(Rect{0, 30, 9, 39}, kRed, 1, 0, 3);
    FillBmp(*t.MasterBitmap, Rect{0, 30, 1, 31}, kKey); // a transparent corner pixel
    const int index = AddSection(u"EDIT", edit);
    ui::Panel owner;
    owner.SetBounds(0, 0, 20, 20);
    TsCommonData data(&owner, true);
    data.SkinIndex = index;
    data.BorderIndex = edit.BorderIndex;
    auto window = Solid(20, 20, kWhite);
    struct Case {
        int borderWidth;
        RECT client;
        uint32_t band; // the cache at (4, 10)
    };
    // The client area is the window inset by the border width, 20 - 6 = 14 or 20 - 2 = 18. The
    // mask's frame is 3 wide: with a border of 6 the band from 3 to 5 is filled with the section's
    // green, while with 2 the point (4, 10) belongs to the client area and is left alone.
    const Case cases[] = {{6, RECT{6, 6, 14, 14}, kGreen}, {2, RECT{2, 2, 18, 18}, kWhite}};
    for (const Case& c : cases) {
        data.EnsureCacheBmp();
        // Both cases share the cache and the window bitmap, so each starts by wiping what the last
        // one painted.
        FillBmp(*data.CacheBmp(), Rect{0, 0, 20, 20}, kWhite);
        FillBmp(*window, Rect{0, 0, 20, 20}, kWhite);
        RECT client{};
        PaintControlBorder(window->Canvas().Handle(), RECT{0, 0, 20, 20}, c.borderWidth, &data, 0, client);
        GdiFlush();
        EXPECT_EQ(client.left, c.client.left) << c.borderWidth;
        EXPECT_EQ(client.right, c.client.right) << c.borderWidth;
        EXPECT_EQ(client.bottom, c.client.bottom) << c.borderWidth;
        EXPECT_EQ(data.CacheBmp()->PixelColor(1, 10), kRed) << c.borderWidth;
        // Without a parent the control's own colour stands behind the mask's transparent pixels.
        EXPECT_EQ(data.CacheBmp()->PixelColor(0, 0), kGreen) << c.borderWidth;
        EXPECT_EQ(data.CacheBmp()->PixelColor(4, 10), c.band) << c.borderWidth;
        EXPECT_EQ(window->PixelColor(1, 10), kRed) << c.borderWidth; // the frame copied to the window
        EXPECT_EQ(window->PixelColor(10, 10), kWhite) << c.borderWidth;
    }
}

TEST_F(SkinPaintTest, MaskFrameCutsKeyRunsFromTheRegion)
{
    const int frame = AddMask(Rect{0, 40, 9, 49}, kBlue, 1, 0, 3);
    FillBmp(*t.MasterBitmap, Rect{0, 40, 3, 41}, kKey); // three key pixels starting the first row
    auto bmp = Solid(20, 20, kWhite);
    HRGN region = CreateRectRgn(0, 0, 20, 20);
    PaintMaskFrame(bmp.get(), region, false, 0, t.ma[size_t(frame)]);
    // The first call, without a buffer, returns the number of bytes needed, and the second one
    // fills the buffer.
    const DWORD size = GetRegionData(region, 0, nullptr);
    std::vector<char> bytes(size);
    auto* data = reinterpret_cast<RGNDATA*>(bytes.data());
    ASSERT_EQ(GetRegionData(region, size, data), size);
    // The rectangles of a region do not overlap, so their areas simply add up. The frame was cut
    // in place: 20 x 20 = 400, less the three key pixels.
    long area = 0;
    const RECT* rects = reinterpret_cast<const RECT*>(data->Buffer);
    for (DWORD i = 0; i < data->rdh.nCount; ++i)
        area += (rects[i].right - rects[i].left) * (rects[i].bottom - rects[i].top);
    EXPECT_EQ(area, 400 - 3);
    // x = 2 is the last pixel of the key run and x = 3 the first one kept, which pins down the end
    // of the run. The row below is untouched.
    EXPECT_FALSE(PtInRegion(region, 2, 0));
    EXPECT_TRUE(PtInRegion(region, 3, 0));
    EXPECT_TRUE(PtInRegion(region, 0, 1));
    EXPECT_EQ(bmp->PixelColor(0, 0), kWhite);
    EXPECT_EQ(bmp->PixelColor(10, 0), kBlue);

    // A bitmap 1 pixel wide: nothing painted, the region unchanged.
    auto thin = Solid(1, 50, kWhite);
    HRGN whole = CreateRectRgn(0, 0, 1, 50);
    PaintMaskFrame(thin.get(), whole, true, 0, t.ma[size_t(frame)]);
    EXPECT_TRUE(PtInRegion(whole, 0, 0));
    EXPECT_EQ(ColoursIn(*thin), std::set<uint32_t>{kWhite});
    DeleteObject(region);
    DeleteObject(whole);
}

// ---- Text and glyphs ----

class CaptionTest : public SkinPaintTest {
protected:
    // Runs the callback on a fresh white bitmap and returns the colours left there, so the results
    // of two calls cannot mix. Antialiasing is switched off because smoothed glyph edges would add
    // blended colours and make exact comparisons impossible.
    std::set<uint32_t> Paint(const std::function<void(ui::Canvas&)>& paint)
    {
        auto bmp = Solid(120, 40, kWhite);
        ui::Canvas& canvas = bmp->Canvas();
        canvas.Font().SetSize(16);
        canvas.Font().SetStyle(ui::fsBold);
        canvas.Font().SetQuality(NONANTIALIASED_QUALITY);
        paint(canvas);
        GdiFlush();
        return ColoursIn(*bmp);
    }
    static constexpr RECT kText{10, 5, 110, 35};
    static constexpr UINT kFormat = DT_LEFT | DT_TOP | DT_SINGLELINE;
};

TEST_F(CaptionTest, ContoursDisabledColourAndEmptyText)
{
    SectionData caption = Section(kWhite);
    // Entry 0 is the colour of the text itself, and the other four are its contours. All five
    // differ from the white background, so each can be found in the result.
    const uint32_t contours[5] = {0x000000, kRed, kGreen, kBlue, 0x00FFFF};
    std::copy(contours, contours + 5, caption.FontColor);
    const int index = AddSection(u"CAPTION", caption);
    auto colours = Paint([&](ui::Canvas& c) { PaintSectionText(c, u"WMgq", true, kText, kFormat, index, false, nullptr); });
    for (uint32_t colour : contours)
        EXPECT_TRUE(colours.count(colour)) << std::hex << colour;

    // Disabled: 40 % of black over the section's white.
    colours = Paint([&](ui::Canvas& c) { PaintSectionText(c, u"WMgq", false, kText, kFormat, index, false, nullptr); });
    // Black text at 40 per cent over white leaves 60 per cent of 255 = 153, or 0x99. The missing
    // red shows that a disabled text is drawn without contours.
    EXPECT_TRUE(colours.count(0x999999));
    EXPECT_FALSE(colours.count(kRed));
    EXPECT_EQ(Paint([&](ui::Canvas& c) { PaintSectionText(c, u"", true, kText, kFormat, index, false, nullptr); }),
              std::set<uint32_t>{kWhite});

    // A control caption: contours as well; disabled against the global colour (white).
    TsCommonData data(nullptr, false);
    data.SkinIndex = index;
    colours = Paint([&](ui::Canvas& c) { PaintControlText(c, u"WMgq", true, kText, kFormat, &data, false); });
    EXPECT_TRUE(colours.count(kBlue));
    colours = Paint([&](ui::Canvas& c) { WriteControlText(c, u"WMgq", false, kText, kFormat, &data, false); });
    EXPECT_TRUE(colours.count(0x999999));
    EXPECT_EQ(Paint([&](ui::Canvas& c) { PaintControlText(c, nullptr, true, kText, kFormat, &data, false); }),
              std::set<uint32_t>{kWhite});

    // Section texts need a default manager, whatever manager is passed.
    SetDefaultManager(nullptr);
    EXPECT_EQ(Paint([&](ui::Canvas& c) { PaintSectionText(c, u"WMgq", true, kText, kFormat, index, false, &t); }),
              std::set<uint32_t>{kWhite});
}

TEST_F(SkinPaintTest, GlyphCellsByState)
{
    // Four cells 5 x 5 in their own colours, each with a key bottom-left pixel.
    const uint32_t cells[4] = {kRed, kGreen, kBlue, 0x00FFFF};
    auto strip = NewBmp24(20, 5);
    for (int i = 0; i < 4; ++i) {
        FillBmp(*strip, Rect{i * 5, 0, i * 5 + 5, 5}, cells[i]);
        FillBmp(*strip, Rect{i * 5, 4, i * 5 + 1, 5}, kKey);
    }
    auto two = NewBmp24(10, 5);
    // The first two cells of the strip, red and green, become a glyph with just two states.
    two->Pixels().CopyFrom(strip->Pixels().Sub(ui::PixelRect{0, 0, 10, 5}), 0, 0);
    struct Case {
        ui::Bitmap* glyph;
        int numGlyphs;
        bool enabled;
        int state;
        bool down;
        uint32_t shown;
    };
    // State 2 picks the third cell, or the fourth while the button is down. With only two cells it
    // falls back to the last one, green. A disabled glyph shows the first cell here, even with
    // state 2 and down set.
    const Case cases[] = {
        {strip.get(), 4, true, 0, false, kRed},  {strip.get(), 4, true, 1, false, kGreen},
        {strip.get(), 4, true, 2, true, 0x00FFFF}, {strip.get(), 4, true, 2, false, kBlue},
        {two.get(), 2, true, 2, false, kGreen},   {strip.get(), 4, false, 2, true, kRed},
    };
    for (const Case& c : cases) {
        auto dst = Solid(10, 10, kWhite);
        PaintGlyphBmp(c.glyph, dst.get(), RECT{2, 2, 7, 7}, c.numGlyphs, c.enabled, 0, c.state, 0, c.down, false);
        EXPECT_EQ(dst->PixelColor(3, 3), c.shown) << c.numGlyphs << " " << c.state << " " << c.down;
        // The key pixel is in row 4 of the cell, so with the target starting at (2, 2) it falls on
        // (2, 6), where the background must show through.
        EXPECT_EQ(dst->PixelColor(2, 6), kWhite); // the key pixel
        EXPECT_EQ(dst->PixelColor(8, 3), kWhite);
    }
    // A single glyph blended 30 % with a black background; Blend 0 copies it.
    auto single = Solid(4, 4, 0x0000C8);
    FillBmp(*single, Rect{0, 3, 1, 4}, kKey);
    auto dst = Solid(10, 10, 0);
    PaintGlyphBmp(single.get(), dst.get(), RECT{0, 0, 4, 4}, 1, true, 0, 0, 30, false, false);
    // 70 per cent of 200 is 140, or 0x8C. The key pixel is left out of the blend as well.
    EXPECT_EQ(dst->PixelColor(1, 1), 0x00008Cu);
    EXPECT_EQ(dst->PixelColor(0, 3), 0u);
    PaintGlyphBmp(single.get(), dst.get(), RECT{0, 0, 4, 4}, 1, true, 0, 0, 0, false, false);
    EXPECT_EQ(dst->PixelColor(1, 1), 0x0000C8u);
}

TEST_F(SkinPaintTest, DotFrameAndNestedFrames)
{
    auto bmp = Solid(30, 30, 0x808080);
    PaintDotFrame(bmp->Canvas(), RECT{10, 10, 19, 13});
    GdiFlush();
    // The dots are 3 pixels apart, starting at the corner. The points at x = 19 and y = 13 show
    // that the right and bottom of the rectangle are included here, unlike in a usual RECT. The
    // white points checked next lie one pixel up and left of a dot.
    for (POINT p : {POINT{10, 10}, POINT{13, 10}, POINT{16, 10}, POINT{19, 10}, POINT{10, 13}, POINT{19, 13}})
        EXPECT_EQ(bmp->PixelColor(p.x, p.y), 0u) << p.x << "," << p.y;
    EXPECT_EQ(bmp->PixelColor(9, 9), kWhite);
    EXPECT_EQ(bmp->PixelColor(12, 9), kWhite);
    EXPECT_EQ(bmp->PixelColor(11, 10), 0x808080u);

    auto frame = Solid(12, 12, 0x808080);
    RECT r{0, 0, 10, 10};
    int width = 2;
    // Both r and width are changed by the call: each ring takes one pixel off every side and one
    // off width, so a width of 2 ends at (2, 2, 8, 8) and 0. The first colour goes to the top and
    // left, the second to the bottom and right.
    FrameDC3D(frame->Canvas().Handle(), r, kRed, kBlue, width);
    GdiFlush();
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.right, 8);
    EXPECT_EQ(r.bottom, 8);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(frame->PixelColor(0, 0), kRed);
    EXPECT_EQ(frame->PixelColor(0, 5), kRed);
    EXPECT_EQ(frame->PixelColor(9, 9), kBlue);
    EXPECT_EQ(frame->PixelColor(5, 9), kBlue);
    EXPECT_EQ(frame->PixelColor(1, 1), kRed);
    EXPECT_EQ(frame->PixelColor(8, 8), kBlue);
    EXPECT_EQ(frame->PixelColor(2, 2), 0x808080u);
    RECT same{0, 0, 10, 10};
    int none = 0;
    // With a width of 0 no ring is drawn and the rectangle is unchanged; the red corner is still
    // that of the previous call.
    FrameDC3D(frame->Canvas().Handle(), same, kGreen, kGreen, none);
    GdiFlush();
    EXPECT_EQ(same.right, 10);
    EXPECT_EQ(frame->PixelColor(0, 0), kRed);
}

// The callback given to SetSplitterTest captures nothing, so it reaches the control through this
// global.
ui::Control* g_splitter = nullptr;

TEST_F(SkinPaintTest, CacheToWindowLeavesOpaqueAndGraphicChildrenOut)
{
    ui::Panel parent;
    parent.SetBounds(0, 0, 40, 40);
    auto place = [&](ui::Control* c, int x, int y) {
        c->SetParent(&parent);
        c->SetBounds(x, y, 4, 4);
    };
    ui::GraphicControl graphic;
    place(&graphic, 2, 2);
    ui::Panel windowed;
    place(&windowed, 10, 10);
    windowed.SetControlStyle(windowed.ControlStyle() & ~ui::csOpaque);
    ui::Panel opaque;
    place(&opaque, 20, 20);
    opaque.SetControlStyle(opaque.ControlStyle() | ui::csOpaque);
    ui::GraphicControl splitter;
    place(&splitter, 30, 2);
    g_splitter = &splitter;
    SetSplitterTest([](ui::Control* c) { return c == g_splitter; });
    TsCommonData data(nullptr, true);
    data.CacheBmp()->SetSize(40, 40);
    FillBmp(*data.CacheBmp(), Rect{0, 0, 40, 40}, kGreen);
    auto target = Solid(50, 50, kWhite);
    // The cache lands 5 pixels right and down: the children's bounds move with it.
    BltCacheExceptChildren(&parent, &data, RECT{0, 0, 40, 40}, 5, 5, false, target->Canvas().Handle(),
                           RECT{5, 5, 45, 45});
    GdiFlush();
    EXPECT_EQ(target->PixelColor(8, 8), kWhite);   // graphic child
    EXPECT_EQ(target->PixelColor(16, 16), kGreen); // a windowed child that is not opaque paints over it later
    EXPECT_EQ(target->PixelColor(26, 26), kWhite); // opaque child
    EXPECT_EQ(target->PixelColor(36, 8), kGreen);  // the splitter is never clipped out
    EXPECT_EQ(target->PixelColor(2, 2), kWhite);   // outside the destination
    // The callback is global to the engine and refers to a local control, so it is removed before
    // that control goes out of scope.
    SetSplitterTest(nullptr);
    for (ui::Control* c : {static_cast<ui::Control*>(&graphic), static_cast<ui::Control*>(&windowed),
                           static_cast<ui::Control*>(&opaque), static_cast<ui::Control*>(&splitter)})
        c->SetParent(nullptr);
}

TEST_F(SkinPaintTest, CacheToWindowLeavesChildWindowsOut)
{
    HWND wnd = ProbeWindow();
    HWND child = ProbeWindow(wnd);
    // The child must be visible, and its parent is shown further down, since a window counts as
    // visible only when its ancestors are too.
    SetWindowPos(child, nullptr, 10, 10, 5, 5, SWP_NOZORDER | SWP_SHOWWINDOW);
    // A group box keeps only its frame out: the "GROUPBOX" border widths (2) and its caption band (0).
    SectionData groupSection = Section(kWhite);
    AddSection(u"GROUPBOX", groupSection);
    AddMask(Rect{0, 0, 6, 6}, kRed, 1, 0, 2, 0, u"GROUPBOX", u"BORDERSMASK");
    // The box covers 20 to 31 in both directions. With borders of 2 its left band is 20 to 21 and
    // its right and bottom bands are 30 to 31, so (26, 26) lies in the part that is painted.
    CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 20, 20, 12, 12, wnd, nullptr,
                    GetModuleHandleW(nullptr), nullptr);
    ShowWindow(wnd, SW_SHOWNOACTIVATE);
    TsCommonData data(nullptr, true);
    data.CacheBmp()->SetSize(50, 50);
    FillBmp(*data.CacheBmp(), Rect{0, 0, 50, 50}, kGreen);
    auto target = Solid(50, 50, kWhite);
    // The cache and the target are both 50 x 50, but the destination ends at 40, which is what
    // keeps (45, 45) white.
    BltCacheExceptChildWnds(wnd, &data, RECT{0, 0, 50, 50}, 0, 0, false, target->Canvas().Handle(),
                            RECT{0, 0, 40, 40});
    GdiFlush();
    EXPECT_EQ(target->PixelColor(0, 0), kGreen);
    EXPECT_EQ(target->PixelColor(12, 12), kWhite); // the child
    EXPECT_EQ(target->PixelColor(45, 45), kWhite); // outside the destination
    EXPECT_EQ(target->PixelColor(21, 26), kWhite); // the group box's left band
    EXPECT_EQ(target->PixelColor(30, 26), kWhite); // its right band
    EXPECT_EQ(target->PixelColor(26, 30), kWhite); // its bottom band
    EXPECT_EQ(target->PixelColor(26, 26), kGreen); // its inside
    DestroyWindow(wnd);
}

} // namespace
} // namespace skin
