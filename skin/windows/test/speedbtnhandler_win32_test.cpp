// Speed buttons of the class library on a skinned form: the control adapter gives each a handler
// that paints it from the skin through the button's window method (the parent's paint and off-screen
// copies alike), follows the mouse, lays out caption and glyph, and gives the button back.
#include "core/stringlist.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/painting/glow.h"
#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/form/frameadapter.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/form/speedbtnhandler.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/bitmap.h"
#include "ui/propinfo.h"
#include "ui/speedbutton.h"
#include "ui/test/uitest.h"

#include <functional>

namespace skin {
namespace {

using namespace skin::testing;

constexpr int kSpeedButtonList = 17;

class SpeedTestManager : public WindowTestSkinManager {
public:
    SpeedTestManager() : WindowTestSkinManager(wfControls) { lists[kSpeedButtonList].Add(u"TSpeedButton"); }
    const core::StringList* ThirdList(int type) const override { return type >= 0 && type < 18 ? &lists[type] : nullptr; }
    core::StringList lists[18];
};

// A speed button with the glyph properties the handler reads by name.
class GlyphSpeedButton : public ui::SpeedButton {
public:
    using ui::SpeedButton::SpeedButton;
    ui::Bitmap glyph;
    int numGlyphs = 1, layout = 0, margin = -1, spacing = 4;
};

void RegisterGlyphSpeedButton()
{
    using B = GlyphSpeedButton;
    ui::RegisterPropClass<B, ui::SpeedButton>(
        u"TSpeedButton",
        {ui::ObjectProperty(u"Glyph", [](core::Object& o) -> core::Object* { return &static_cast<B&>(o).glyph; }),
         ui::OrdProperty(u"NumGlyphs", ui::Getter<B>([](B& b) { return int64_t(b.numGlyphs); }), nullptr),
         ui::OrdProperty(u"Layout", ui::Getter<B>([](B& b) { return int64_t(b.layout); }), nullptr),
         ui::OrdProperty(u"Margin", ui::Getter<B>([](B& b) { return int64_t(b.margin); }), nullptr),
         ui::OrdProperty(u"Spacing", ui::Getter<B>([](B& b) { return int64_t(b.spacing); }), nullptr)});
}

class SpeedButtonHandlerTest : public ui::test::UiTest {
protected:
    SpeedButtonHandlerTest()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
        RegisterGlyphSpeedButton();
        SetDefaultManager(&manager);
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(100, 100, 300, 200);
        button = new GlyphSpeedButton(form.get());
        button->SetParent(form.get());
        button->SetBounds(20, 20, 80, 30);
        provider = new TsSkinProvider(form.get());
        provider->AfterConstruction();
        form->Show();
        Pump();
        provider->Adapter = std::make_unique<TacCtrlAdapter>(provider);
        provider->Adapter->AddAllItems(nullptr);
    }
    ~SpeedButtonHandlerTest() override
    {
        form.reset();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }
    TacSpeedButtonHandler* Handler() const
    {
        TacCtrlAdapter& adapter = *provider->Adapter;
        return adapter.GraphItems.empty() ? nullptr
                                          : dynamic_cast<TacSpeedButtonHandler*>(adapter.GraphItems[0]->Handler.get());
    }
    // The button's face on the screen once the repaints it asked for are done (the form paints its
    // client when erasing, so a redraw that does not erase would show nothing new).
    uint32_t OnScreen(int x, int y)
    {
        UpdateWindow(form->Handle());
        HDC dc = GetDC(form->Handle());
        const COLORREF c = GetPixel(dc, button->Left() + x, button->Top() + y);
        ReleaseDC(form->Handle(), dc);
        return c;
    }
    // The button's face as an off-screen copy.
    uint32_t Copied(int x, int y)
    {
        ui::Bitmap bmp;
        bmp.SetPixelFormat(ui::pf24bit);
        bmp.SetSize(button->Width(), button->Height());
        button->PaintTo(bmp.Canvas().Handle());
        return bmp.PixelColor(x, y);
    }

    SpeedTestManager manager;
    std::unique_ptr<ui::Form> form;
    GlyphSpeedButton* button = nullptr;
    TsSkinProvider* provider = nullptr;
};

TEST_F(SpeedButtonHandlerTest, PaintsFromTheSkinAndFollowsTheMouse)
{
    ASSERT_NE(Handler(), nullptr);
    EXPECT_EQ(SendAcMessageTo(button, scIsSkinAware, 0), 1);
    // The section's border mask covers the whole face with its state's colour.
    const int cx = button->Width() - 6, cy = 5;
    const uint32_t unskinned = ui::ColorToRGB(ui::clBtnFace);
    struct Step {
        const char* what;
        UINT msg;
        uint32_t face;
    } steps[] = {
        {"normal", 0, kBorderColors[0]},
        {"mouse entered", ui::CM_MOUSEENTER, kBorderColors[1]},
        {"mouse left", ui::CM_MOUSELEAVE, kBorderColors[0]},
    };
    for (const Step& s : steps) {
        if (s.msg)
            button->Perform(s.msg, 0, 0);
        EXPECT_EQ(OnScreen(cx, cy), s.face) << s.what;
        EXPECT_EQ(Copied(cx, cy), s.face) << s.what;
    }
    // Freed with the adapter's item, the button paints itself again.
    provider->Adapter->GraphItems.clear();
    EXPECT_EQ(OnScreen(cx, cy), unskinned);
    EXPECT_EQ(Copied(cx, cy), unskinned);
    EXPECT_EQ(SendAcMessageTo(button, scIsSkinAware, 0), 0);
}

// A method chained into a control after the provider, a speed button's handler, a glow or a frame's
// adapter stays when that one leaves; once the later method goes too, the control's messages pass
// on, never to the object that left.
TEST_F(SpeedButtonHandlerTest, AMethodChainedOverASkinningObjectSurvivesItsLeaving)
{
    ASSERT_NE(Handler(), nullptr);
    auto* glow = new TacGlowEffect;
    const RECT r{0, 0, 40, 30};
    glow->Show(r, r, 255, nullptr);
    ASSERT_NE(glow->Wnd, nullptr);
    // The frame on a form of its own: a skinned form's control adapter would adapt it itself.
    ui::Form plain(nullptr);
    auto* frame = new ui::TFrame(&plain);
    frame->SetParent(&plain);
    frame->SetBounds(20, 20, 100, 80);
    frame->HandleNeeded();
    TsFrameAdapter* adapter = AdaptFrame(frame, u"GROUPBOX");
    ASSERT_NE(adapter, nullptr);
    const struct {
        const char* what;
        ui::Control* control;
        std::function<void()> leave;
    } cases[] = {
        {"the speed button's handler", button, [this] { provider->Adapter->GraphItems.clear(); }},
        {"the provider", form.get(), [this] { delete provider; }},
        {"the glow", glow->Wnd, [glow] { delete glow; }},
        {"a frame's adapter", frame, [adapter] { delete adapter; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.control->WindowProc());
        int topCalls = 0;
        const ui::WndMethod underTop = c.control->WindowProc();
        c.control->SetWindowProc([&topCalls, underTop](ui::Message& m) {
            topCalls += m.Msg == WM_NULL;
            underTop(m);
        });
        c.leave();
        c.control->Perform(WM_NULL, 0, 0);
        EXPECT_EQ(topCalls, 1) << "the later method is still called";
        EXPECT_EQ(SendAcMessageTo(c.control, scIsSkinAware, 0), 0) << "and hands on past the one that left";
        c.control->SetWindowProc(underTop);
        EXPECT_EQ(SendAcMessageTo(c.control, scIsSkinAware, 0), 0) << "with the later method gone";
    }
    provider = nullptr;
    Pump(); // the glow's window is freed
}

// A skinned MDI frame asks the buttons aligned beside its client window to repaint at each of its
// paints: one paint of the frame stays one paint, drawn plain or from the frame's image, and the
// button shows its skinned face. (UiTest::Pump is not used: it never returns while paints follow
// each other without end.)
TEST_F(SpeedButtonHandlerTest, AnAlignedButtonOnAnMDIFrameLetsEachPaintOfTheFrameEnd)
{
    for (bool fromImage : {false, true}) {
        SCOPED_TRACE(fromImage ? "drawn from the frame's image" : "plain background");
        auto frame = std::make_unique<ui::Form>(nullptr);
        frame->SetFormStyle(ui::fsMDIForm);
        frame->SetBounds(80, 60, 400, 300);
        frame->HandleNeeded();
        auto* bar = new GlyphSpeedButton(frame.get());
        bar->SetParent(frame.get());
        bar->SetAlign(ui::alTop);
        bar->SetHeight(30);
        auto* frameProvider = new TsSkinProvider(frame.get());
        frameProvider->AfterConstruction();
        frame->Show();
        const HWND wnd = frame->Handle();
        auto paintsWithin = [wnd](DWORD ms) {
            int paints = 0;
            const DWORD start = GetTickCount();
            while (GetTickCount() - start < ms) {
                MSG msg;
                if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    Sleep(5);
                    continue;
                }
                paints += msg.hwnd == wnd && msg.message == WM_PAINT;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            return paints;
        };
        paintsWithin(300);
        ASSERT_EQ(SendAcMessageTo(bar, scIsSkinAware, 0), 1) << "the button has its handler";
        if (fromImage) {
            frameProvider->SkinData()->CtrlSkinState &= ~uint16_t(1);
            ASSERT_TRUE(frameProvider->SkinData()->NeedsCachePaint());
            frameProvider->SkinData()->BGChanged = true;
        }
        InvalidateRect(wnd, nullptr, TRUE);
        EXPECT_EQ(paintsWithin(500), 1);
        HDC dc = GetDC(wnd);
        EXPECT_EQ(GetPixel(dc, bar->Left() + bar->Width() - 6, bar->Top() + 5), kBorderColors[0]);
        ReleaseDC(wnd, dc);
    }
}

TEST_F(SpeedButtonHandlerTest, ARepaintLeavesAControlInFrontOfTheButtonOnTop)
{
    ASSERT_NE(Handler(), nullptr);
    auto* front = new ui::SpeedButton(form.get());
    front->SetParent(form.get());
    front->SetBounds(60, 30, 60, 30);
    Pump();
    const POINT inBoth{80 - button->Left(), 45 - button->Top()};
    const uint32_t before = OnScreen(inBoth.x, inBoth.y);
    ASSERT_NE(before, OnScreen(5, 5)) << "the control in front looks unlike the button";
    button->Perform(SM_SKINCMD, SkinWParam(scRepaint), 0);
    Pump();
    EXPECT_EQ(OnScreen(inBoth.x, inBoth.y), before);
}

TEST_F(SpeedButtonHandlerTest, DisabledButtonIsBlendedWithItsParent)
{
    ASSERT_NE(Handler(), nullptr);
    button->SetEnabled(false);
    const uint32_t got = Copied(button->Width() / 2, 4);
    EXPECT_NE(got, kBorderColors[0]) << "the enabled face";
    EXPECT_NE(got, ui::ColorToRGB(ui::clBtnFace));
}

TEST_F(SpeedButtonHandlerTest, SingleThirtyTwoBitGlyphIsDrawnWithItsAlpha)
{
    TacSpeedButtonHandler* h = Handler();
    ASSERT_NE(h, nullptr);
    // Three bands of three columns: transparent, half and fully opaque.
    constexpr uint32_t kGlyph = 0x3399CC;
    const int alphas[3] = {0x00, 0x80, 0xFF};
    button->glyph.SetPixelFormat(ui::pf32bit);
    button->glyph.SetSize(9, 8);
    const RECT g = h->ImgRect();
    ASSERT_EQ(g.right - g.left, 9);
    button->glyph.SetSize(0, 0);
    uint32_t face[3];
    for (int band = 0; band < 3; ++band)
        face[band] = Copied(g.left + band * 3 + 1, g.top + 4);
    button->glyph.SetSize(9, 8);
    GdiFlush();
    ui::PixelView pixels = button->glyph.Pixels();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            uint8_t* p = pixels.PixelAddress(x, y);
            p[0] = (kGlyph >> 16) & 0xFF, p[1] = (kGlyph >> 8) & 0xFF, p[2] = kGlyph & 0xFF;
            p[3] = uint8_t(alphas[x / 3]);
        }
    for (int band = 0; band < 3; ++band) {
        const uint32_t got = Copied(g.left + band * 3 + 1, g.top + 4);
        for (int shift = 0; shift < 24; shift += 8) {
            const int f = (face[band] >> shift) & 0xFF, c = (kGlyph >> shift) & 0xFF;
            EXPECT_NEAR(int((got >> shift) & 0xFF), f + (c - f) * alphas[band] / 255, 1) << "alpha " << alphas[band];
        }
    }
}

TEST_F(SpeedButtonHandlerTest, CaptionAndGlyphLayout)
{
    TacSpeedButtonHandler* h = Handler();
    ASSERT_NE(h, nullptr);
    button->SetCaption(u"Go");
    const SIZE t = h->TextRectSize();
    ASSERT_GT(t.cx, 0);
    const int W = button->Width(), H = button->Height();
    // Centred without a glyph, one pixel further while pressed.
    RECT r = h->CaptionRect();
    EXPECT_EQ(r.left, (W - t.cx) / 2);
    EXPECT_EQ(r.top, (H - t.cy) / 2);
    SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(button->Left() + 5, button->Top() + 5));
    EXPECT_EQ(h->CurrentState(), 2);
    r = h->CaptionRect();
    EXPECT_EQ(r.left, 1 + (W - t.cx) / 2);
    EXPECT_EQ(r.top, 1 + (H - t.cy) / 2);
    SendMessageW(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(button->Left() + 5, button->Top() + 5));
    // A strip of two images is half as wide; the caption follows the glyph by the spacing.
    button->glyph.SetPixelFormat(ui::pf24bit);
    button->glyph.SetSize(32, 16);
    button->numGlyphs = 2;
    EXPECT_EQ(h->GlyphWidth(), 16);
    EXPECT_EQ(h->GlyphHeight(), 16);
    struct Case {
        int layout, margin;
        RECT glyph;
    } cases[] = {
        {0, -1, {(W - (16 + 4 + int(t.cx))) / 2, (H - 16) / 2, 0, 0}},
        {0, 3, {3, (H - 16) / 2, 0, 0}},
        {1, 3, {W - 16 - 3, (H - 16) / 2, 0, 0}},
        {2, 2, {(W - 16) / 2, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        button->layout = c.layout;
        button->margin = c.margin;
        const RECT g = h->ImgRect();
        EXPECT_EQ(g.left, c.glyph.left) << c.layout << "/" << c.margin;
        EXPECT_EQ(g.top, c.glyph.top) << c.layout << "/" << c.margin;
        EXPECT_EQ(g.right - g.left, 16);
        const RECT cr = h->CaptionRect();
        if (c.layout == 0) {
            EXPECT_EQ(cr.left, g.right + 4);
        }
        if (c.layout == 1) {
            EXPECT_EQ(cr.left, g.left - 4 - t.cx);
        }
        if (c.layout == 2) {
            EXPECT_EQ(cr.top, g.bottom + 4);
        }
    }
}

} // namespace
} // namespace skin
