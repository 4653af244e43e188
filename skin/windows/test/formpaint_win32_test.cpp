// The skinned form's look on real windows under the window test skin: the title and border strips
// by activation, the window region and its probe, the caption buttons in their states and the
// repaint of one button, the grip, the client from the image, the caption-button fade, desktop
// composition through the composition table, and the extended border window with its hit test, the
// mouse over its shadow and the image it shows in draw mode 1.
#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/test/fakedwm_win32.h"
#include "skin/engine/manager/tsskinmanager.h"
#include "skin/windows/form/borderform.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/application.h"
#include "ui/panel.h"
#include "ui/test/uitest.h"

#include <cstring>
#include <vector>

namespace skin {
namespace {

using namespace skin::testing;

// The window test skin with glowing and extended borders as a test asks.
struct FormSkinManager : WindowTestSkinManager {
    // The overrides read the two flags at each call, so a test can switch them in the middle of
    // its run and the next question to the manager gets the new answer.
    bool AllowGlowing() const override { return glowing; }
    bool ExtendedBorders() const override { return extended; }
    // The template and the shadow size hang on the same flag as ExtendedBorders, so the manager
    // never reports a shadow without extended borders or the other way round in size.
    ui::Bitmap* ShadowTemplate(bool active) const override { return extended ? ShadowResource(active) : nullptr; }
    Rect FormShadowSize() const override { return extended ? kShadow : Rect{}; }
    // Six pixels on each side. The border window tests add this to their coordinates to get from
    // the outer edge of the shadow to the visible frame.
    static constexpr Rect kShadow{6, 6, 6, 6};
    bool glowing = false;
    bool extended = false;
};

// Drops the top byte so that only the three colour bytes are compared. The result has the byte
// order of RGB(), with red lowest, and can be set against GetPixel values and the test skin's
// colour tables.
uint32_t At(ui::Bitmap& bmp, int x, int y) { return uint32_t(ui::ColorToRGB(bmp.PixelColor(x, y))) & 0xFFFFFF; }

// Sets up the engine, window skinning and skin commands for each test and offers the steps the
// tests share. Make builds a form and attaches a provider, Show puts it on the screen in its
// active look, and the region helpers ask Windows what the window really has. A test that needs
// several forms calls form.reset() and then Make again; the provider pointer is stale in between.
class FormPaintTest : public ui::test::UiTest {
protected:
    FormPaintTest()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
    }
    ~FormPaintTest() override
    {
        // The form goes first, while the manager and the engine that skin it are still there. The
        // two Done calls then undo their Init calls in reverse order.
        form.reset();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }

    // underProvider sees the form's messages after the provider (as its previous window method).
    void Make(ui::FormBorderStyle style = ui::bsSizeable, ui::WndMethod underProvider = {})
    {
        // The default manager has to be in place before the provider is built further down, since
        // the provider is given only the form and no manager.
        SetDefaultManager(&manager);
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBorderStyle(style);
        form->SetBounds(120, 100, 400, 300);
        form->SetCaption(u"");
        // Creates the window handle now, so that the window procedure and the provider are
        // attached to a form that already has a window.
        form->HandleNeeded();
        if (underProvider)
            form->SetWindowProc([own = form->WindowProc(), underProvider](ui::Message& m) {
                // The hook runs first and gets the message by reference, so it can change what the
                // form's own procedure then sees. One test uses this to turn a command into
                // WM_NULL.
                underProvider(m);
                own(m);
            });
        // The provider is built in two steps: AfterConstruction is not run by the C++ constructor
        // call and has to follow by hand. Nothing in the tests deletes the provider; it is made
        // for the form and must not be used once the form is reset.
        provider = new TsSkinProvider(form.get());
        provider->AfterConstruction();
    }
    void Show()
    {
        // The explicit activation at the end makes the active look certain even if Windows did not
        // give the new window the focus, which would otherwise change the expected colours.
        form->Show();
        Pump();
        Activate(true);
    }
    void Activate(bool active)
    {
        // WM_NCACTIVATE is the message with which Windows asks a window to change its title
        // between active and inactive. Sending it directly switches the look without a real change
        // of focus.
        SendMessageW(form->Handle(), WM_NCACTIVATE, active ? 1 : 0, 0);
        Pump();
    }
    HWND H() const { return form->Handle(); }
    POINT Screen(int x, int y) const
    {
        // Takes window coordinates, counted from the outer top left corner with the frame
        // included, as the button rectangles and the captured images use them.
        RECT r{};
        GetWindowRect(H(), &r);
        return {r.left + x, r.top + y};
    }
    bool RegionHolds(int x, int y) const
    {
        // GetWindowRgn copies the window's region into a region that must already exist, and the
        // copy is ours to delete. It returns ERROR when the window has no region, and the answer
        // is then false for each point. A test that expects false should therefore also expect
        // true somewhere, or a missing region would pass.
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        const int kind = GetWindowRgn(H(), rgn);
        const bool in = kind != ERROR && PtInRegion(rgn, x, y);
        DeleteObject(rgn);
        return in;
    }
    bool HasRegion() const
    {
        // The same query as in RegionHolds, but only its return value counts: ERROR means that the
        // window has no region at all.
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        const int kind = GetWindowRgn(H(), rgn);
        DeleteObject(rgn);
        return kind != ERROR;
    }

    // Declared before the form and so destroyed after it, because the default manager is a pointer
    // to this object.
    FormSkinManager manager;
    std::unique_ptr<ui::Form> form;
    TsSkinProvider* provider = nullptr;
};

// ---- The image ----

TEST_F(FormPaintTest, TitleBorderAndClientFollowActivation)
{
    Make();
    Show();
    // Going back to active at the end shows that the look changes in both directions and that
    // nothing of the inactive image stays behind.
    for (int active : {1, 0, 1}) {
        Activate(active != 0);
        ASSERT_EQ(provider->FormActive, active != 0);
        auto shot = CaptureByPrint(H());
        const int w = shot->Width(), h = shot->Height();
        const int ch = provider->CaptionHeight(true);
        // The border points lie one pixel inside the edge and in the middle of each side, away
        // from the cut corners. The title point is the middle of the caption, clear of icon and
        // buttons.
        EXPECT_EQ(At(*shot, w / 2, ch / 2), kFormTitleColors[active]) << active;
        EXPECT_EQ(At(*shot, 1, h / 2), kFormBorderColors[active]) << active;
        EXPECT_EQ(At(*shot, w - 2, h / 2), kFormBorderColors[active]) << active;
        EXPECT_EQ(At(*shot, w / 2, h - 2), kFormBorderColors[active]) << active;
        EXPECT_EQ(At(*shot, w / 2, h / 2), kFormClientColors[active]) << active;
    }
}

TEST_F(FormPaintTest, RegionCutsTheKeyedCorners)
{
    Make();
    Show();
    const int w = form->Width(), h = form->Height();
    // The cut is a square of kFormCorner pixels: its innermost pixel (kFormCorner - 1, kFormCorner
    // - 1) is still out, while the first pixel beside it on the edge is in. On the right the last
    // column is w - 1, so the first pixel kept there is w - 1 - kFormCorner.
    struct Case {
        int x, y;
        bool in;
    } cases[] = {
        {0, 0, false}, {kFormCorner - 1, kFormCorner - 1, false}, {kFormCorner, 0, true}, {0, kFormCorner, true},
        {w - 1, 0, false}, {w - 1 - kFormCorner, 0, true}, {0, h - 1, false}, {w - 1, h - 1, false},
        {w / 2, h / 2, true}, {w / 2, h - 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegionHolds(c.x, c.y), c.in) << c.x << "," << c.y;
}

TEST_F(FormPaintTest, ASizeMessageThatKeepsTheImageSizeDoesNotRebuildTheImage)
{
    Make();
    Show();
    // A colour put into the image by hand. A rebuild paints over it, so finding it again proves
    // that the image was left alone.
    constexpr COLORREF kMark = RGB(1, 2, 3);
    struct Case {
        const char* what;
        int wider;
        bool rebuilt;
    } cases[] = {{"same window size", 0, false}, {"wider", 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Bitmap* cache = provider->SkinData()->CacheBmp();
        ASSERT_TRUE(cache && !cache->Empty());
        SetPixel(cache->Canvas().Handle(), 1, 1, kMark);
        RECT client{};
        GetClientRect(H(), &client);
        // Windows sends no WM_SIZE when SetWindowPos keeps the size, so the message for the
        // unchanged size is sent by hand with the present client size.
        if (c.wider == 0)
            SendMessageW(H(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
        else
            SetWindowPos(H(), nullptr, 0, 0, form->Width() + c.wider, form->Height(),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
        // The image is asked for again, because a rebuild for a new size may have replaced the
        // bitmap.
        cache = provider->SkinData()->CacheBmp();
        EXPECT_EQ(GetPixel(cache->Canvas().Handle(), 1, 1) != kMark, c.rebuilt);
        // Without this check a surviving mark could also mean that the rebuild was merely put off
        // to the next paint.
        EXPECT_FALSE(provider->SkinData()->BGChanged);
    }
}

TEST_F(FormPaintTest, AShrunkFormDrawnFromItsImagePaintsItsWholeClientAgain)
{
    Make();
    Show();
    struct Case {
        const char* what;
        bool fromImage; // a stretched texture or a wide border part: the client comes from the image
        int dw, dh;
        bool whole;
    } cases[] = {
        {"from the image, narrower", true, -30, 0, true},
        {"from the image, lower", true, 0, -20, true},
        {"from the image, larger", true, 30, 20, false},
        {"plain, narrower", false, -30, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets the previous row's repaint finish, and the ValidateRect after it empties the update
        // region. What is found there later then comes from this row's resize alone. The rows
        // build on each other's size.
        Pump();
        ValidateRect(H(), nullptr);
        // Bit 0 of CtrlSkinState marks a client that can be painted plainly. Clearing it makes the
        // client come from the image, as the assertion on NeedsCachePaint confirms.
        if (c.fromImage)
            provider->SkinData()->CtrlSkinState &= ~uint16_t(1);
        else
            provider->SkinData()->CtrlSkinState |= 1;
        ASSERT_EQ(provider->SkinData()->NeedsCachePaint(), c.fromImage);
        SetWindowPos(H(), nullptr, 0, 0, form->Width() + c.dw, form->Height() + c.dh,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        GetClientRect(H(), &client);
        // There must be no Pump between the resize and this query, because painting would empty
        // the update region that is being examined.
        HRGN update = CreateRectRgn(0, 0, 0, 0);
        GetUpdateRgn(H(), update, FALSE);
        // The middle of the client area, away from the grip and the right-hand images.
        EXPECT_EQ(PtInRegion(update, client.right / 3, client.bottom / 2) != 0, c.whole);
        DeleteObject(update);
    }
}

TEST_F(FormPaintTest, AnEqualRegionIsNotHandedOverAgainButASizedFormGetsItsNewOne)
{
    Make();
    Show();
    // Works out the shape that ApplyFormRgn then hands to the window. The return value of
    // ApplyFormRgn tells whether a region was handed over, so the three calls run against the same
    // unchanged shape.
    provider->PrepareArOR();
    // Without repaint, or asked to keep an equal one, the window's own region stays.
    EXPECT_FALSE(provider->ApplyFormRgn(false));
    EXPECT_FALSE(provider->ApplyFormRgn(true, true));
    EXPECT_TRUE(provider->ApplyFormRgn(true));
    Pump();
    // The form shrinks from 400 x 300. The later point at w + 20 = 320 lay inside the old region,
    // so finding it outside proves that the old one was replaced and not just kept.
    SetWindowPos(H(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateWindow(H());
    Pump();
    const int w = form->Width(), h = form->Height();
    ASSERT_EQ(w, 300);
    EXPECT_FALSE(RegionHolds(w - 1, h - 1));
    EXPECT_TRUE(RegionHolds(w - 1 - kFormCorner, h - 1));
    EXPECT_FALSE(RegionHolds(w + 20, h / 2));
    // The frame of the sized form comes from its new image.
    auto shot = CaptureByPrint(H());
    EXPECT_EQ(At(*shot, w - 2, h / 2), kFormBorderColors[1]);
}

TEST_F(FormPaintTest, FrameMetricsAreReadAgainAfterASettingsChange)
{
    Make();
    Show();
    // Fills the cached metrics, so that the loop starts from a valid cache and the first message
    // has something to clear.
    provider->Frame();
    ASSERT_TRUE(ProviderState().FrameMetricsValid);
    for (UINT msg : {UINT(WM_SETTINGCHANGE), UINT(WM_THEMECHANGED), UINT(WM_DISPLAYCHANGE)}) {
        SendMessageW(H(), msg, 0, 0);
        EXPECT_FALSE(ProviderState().FrameMetricsValid) << msg;
        // Asking for the frame reads the metrics again and makes the cache valid once more, which
        // the next round of the loop relies on.
        const FormFrame f = provider->Frame();
        EXPECT_EQ(f.Sys.cyCaption, GetSystemMetrics(SM_CYCAPTION)) << msg;
        EXPECT_EQ(f.Sys.cyMenu, GetSystemMetrics(SM_CYMENU)) << msg;
    }
}

TEST_F(FormPaintTest, MaximisedRegionIsDeflatedUnlessAMaximumSizeKeepsTheCorners)
{
    for (bool constrained : {false, true}) {
        Make();
        // A maximum width of 600 keeps the maximised form from filling the screen. Its corners
        // stay visible, so the region has to keep cutting them.
        if (constrained)
            form->SetConstraints(ui::SizeConstraints{0, 0, 600, 0});
        Show();
        ShowWindow(H(), SW_MAXIMIZE);
        Pump();
        // The frame is painted once more so that the region belongs to the maximised state before
        // it is examined.
        SendMessageW(H(), WM_NCPAINT, 1, 0);
        const FormFrame f = provider->Frame();
        ASSERT_TRUE(f.Zoomed);
        const int b = SysBorderWidth(f, false);
        if (constrained) {
            EXPECT_FALSE(RegionHolds(0, 0));
            EXPECT_TRUE(RegionHolds(kFormCorner, 0));
        } else {
            // The region loses the system border on each side. With b = 4, column 3 is out, (4, 4)
            // is in, and in a window 1000 wide column 996 is out, because the right edge is
            // exclusive. That (b, b) is in also shows that no corner is cut.
            EXPECT_FALSE(RegionHolds(b - 1, f.WindowHeight / 2));
            EXPECT_TRUE(RegionHolds(b, b));
            EXPECT_FALSE(RegionHolds(f.WindowWidth - b, f.WindowHeight / 2));
        }
        // The next round calls Make again and needs the old form gone first.
        form.reset();
    }
}

TEST_F(FormPaintTest, AProbeAnsweredKeepsTheRegionOffBeforeTheFirstPaint)
{
    Make();
    ui::WndMethod inner = form->WindowProc();
    bool reserve = true;
    // This procedure sits over the provider's and answers the probe before the provider's own can.
    // The answer is the same value that came in WParam; while reserve is false, the probe goes
    // through like other messages.
    form->SetWindowProc([&](ui::Message& m) {
        if (m.Msg == WM_REGION_PROBE && m.WParam == 0x41A2 && reserve) {
            m.Result = 0x41A2;
            return;
        }
        inner(m);
    });
    // Puts the provider back to its state before the first paint. The form is not shown in this
    // test, so nothing else brings the region in.
    provider->FirstInitialized = false;
    provider->PrepareArOR();
    provider->ApplyFormRgn(false);
    EXPECT_FALSE(HasRegion());
    reserve = false;
    // The same call as before with only the answer to the probe changed, so the region that
    // appears now was held back by the answer alone.
    provider->ApplyFormRgn(false);
    EXPECT_TRUE(HasRegion());
    // The procedure above refers to local variables, while the form lives on until the fixture is
    // destroyed. Putting the inner procedure back keeps later messages from reaching those
    // variables after they are gone.
    form->SetWindowProc(inner);
}

TEST_F(FormPaintTest, CaptionButtonsShowTheirStateAndAHoverRepaintsOnlyTheButton)
{
    Make();
    Show();
    SetForegroundWindow(H());
    Activate(true);
    // Brings the image and the button rectangles up to date before they are read. The assertion on
    // the width makes sure that the button was laid out.
    provider->PaintFormCache();
    const RECT r = provider->ButtonMin.Rect;
    ASSERT_GT(r.right, r.left);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // The pointer is fetched once and used to the end. That works because a change of state
    // repaints the button inside this image and does not rebuild it.
    ui::Bitmap* cache = provider->SkinData()->CacheBmp();
    EXPECT_EQ(At(*cache, cx, cy), WindowTestFormButtonColor(wfbMin, 0));
    const uint32_t title = At(*cache, provider->CaptionWidth() / 2, provider->CaptionHeight(true) / 2);
    // Hot by the hit test, then pressed: the image and the window get the button's state without a
    // rebuild of the image.
    // A mark on the screen's title beside the button: a repaint of more than the button would cover it.
    HDC mark = GetWindowDC(H());
    // Three pixels left of the button at half its height, so the mark lies on the title, close
    // enough to be hit by a repaint that is only slightly too large.
    const int markX = r.left - 3, markY = cy;
    SetPixel(mark, markX, markY, RGB(1, 2, 3));
    ReleaseDC(H(), mark);
    // WM_NCHITTEST carries screen coordinates, hence the conversion. The answer itself is not
    // looked at; what counts is that the hit test makes the button under the mouse hot.
    SendMessageW(H(), WM_NCHITTEST, 0, MAKELPARAM(Screen(cx, cy).x, Screen(cx, cy).y));
    EXPECT_EQ(provider->ButtonMin.State, 1);
    EXPECT_FALSE(provider->SkinData()->BGChanged);
    EXPECT_EQ(At(*cache, cx, cy), WindowTestFormButtonColor(wfbMin, 1));
    // Read without a Pump in between, so the button must have reached the screen while the hit
    // test was being handled.
    HDC dc = GetWindowDC(H());
    EXPECT_EQ(GetPixel(dc, cx, cy) & 0xFFFFFF, WindowTestFormButtonColor(wfbMin, 1));
    EXPECT_EQ(GetPixel(dc, markX, markY) & 0xFFFFFF, RGB(1, 2, 3)) << "only the button reached the screen";
    ReleaseDC(H(), dc);
    // State 2 is the pressed look. The title colour is compared with the one saved before the
    // hover, to show that the rest of the image was not touched.
    provider->SetPressedCode(htMinButton);
    EXPECT_EQ(At(*cache, cx, cy), WindowTestFormButtonColor(wfbMin, 2));
    EXPECT_EQ(At(*cache, provider->CaptionWidth() / 2, provider->CaptionHeight(true) / 2), title);
    provider->SetHotCode(0, true);
    EXPECT_EQ(At(*cache, cx, cy), WindowTestFormButtonColor(wfbMin, 0));
}

TEST_F(FormPaintTest, UserTitleButtonIsPaintedFromTheSkinMask)
{
    Make();
    TsTitleButton& b = provider->TitleButtons().Add();
    // The defaults of a freshly added button. The button is added before Loaded and before the
    // form is shown, so it takes part in the first layout.
    EXPECT_EQ(b.Name(), u"TsTitleButton");
    EXPECT_TRUE(b.Enabled && b.Visible() && b.UseSkinData);
    provider->Loaded();
    Show();
    provider->PaintFormCache();
    const RECT r = provider->TitleButtons()[0].BtnData.Rect;
    ASSERT_GT(r.right, r.left);
    EXPECT_EQ(At(*provider->SkinData()->CacheBmp(), (r.left + r.right) / 2, (r.top + r.bottom) / 2),
              WindowTestFormButtonColor(wfbUser, 0));
}

TEST_F(FormPaintTest, TitleGlyphsKeepTheirKeyColourOutOfTheTitle)
{
    Make();
    // 24 bits: the left half in the key colour, stretched into the icon's place.
    ui::Bitmap glyph(8, 8, ui::pf24bit);
    // The colour 0xFF00FF is the key that stands for transparent in a bitmap without an alpha
    // channel. FillRect leaves out the right and bottom edge, so the key takes columns 0 to 3 and
    // blue takes 4 to 7.
    glyph.Canvas().SetBrushColor(ui::Color(0xFF00FF));
    glyph.Canvas().FillRect(RECT{0, 0, 4, 8});
    glyph.Canvas().SetBrushColor(ui::clBlue);
    glyph.Canvas().FillRect(RECT{4, 0, 8, 8});
    provider->TitleIcon().SetGlyph(&glyph);
    provider->TitleIcon().Width = provider->TitleIcon().Height = 16;
    Show();
    Activate(true);
    // Forces a rebuild, since painting an image that counts as current would leave the glyph out
    // of the check.
    provider->SkinData()->BGChanged = true;
    provider->PaintFormCache();
    const Rect r = provider->TitleIconRect();
    ui::Bitmap* cache = provider->SkinData()->CacheBmp();
    // The 8-pixel glyph is stretched to 16, so its halves meet at column 8: column 12 is blue and
    // column 3 belongs to the key colour.
    EXPECT_EQ(At(*cache, r.Left + 12, r.Top + 8), uint32_t(RGB(0, 0, 255)));
    EXPECT_EQ(At(*cache, r.Left + 3, r.Top + 8), kFormTitleColors[1]) << "the key colour shows the title";
}

TEST_F(FormPaintTest, CaptionCoverIsAToolWindowOwnedByTheFormAndGoesAfterwards)
{
    // Without a main form the class library would make the cover an application window: a taskbar
    // button and an Alt+Tab entry that flash up at every caption change.
    for (bool main : {false, true}) {
        SCOPED_TRACE(main ? "main form" : "no main form");
        HWND cover = nullptr, owner = nullptr;
        LONG_PTR ex = 0;
        Make(ui::bsSizeable, [&](ui::Message& m) {
            // The system paints its caption here, with the cover over it.
            if (m.Msg != WM_SETTEXT || !provider->CaptForm())
                return;
            // The cover exists only while the caption is being changed, so its handle, owner and
            // style are noted here and compared after SetCaption has returned.
            cover = provider->CaptForm()->Handle();
            owner = GetWindow(cover, GW_OWNER);
            ex = GetWindowLongPtrW(cover, GWL_EXSTYLE);
        });
        if (main)
            ui::App().SetMainForm(form.get());
        Show();
        // The text differs from the empty caption set in Make. The change sends WM_SETTEXT, which
        // the hook above is waiting for.
        form->SetCaption(u"caption");
        ASSERT_NE(cover, nullptr);
        EXPECT_EQ(owner, H());
        EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
        EXPECT_FALSE(ex & WS_EX_APPWINDOW);
        EXPECT_EQ(provider->CaptForm(), nullptr);
        EXPECT_FALSE(IsWindow(cover));
        // The application must let go of the form before the form is destroyed. The reset comes
        // inside the loop because the hook refers to this round's variables.
        ui::App().SetMainForm(nullptr);
        form.reset();
    }
}

TEST_F(FormPaintTest, OnPaintDrawsOnTheScreenAndIntoTheImage)
{
    Make();
    int calls = 0;
    form->OnPaint = [&](core::Object* sender) {
        ++calls;
        ui::Canvas* canvas = static_cast<ui::Form*>(sender)->Canvas();
        ASSERT_NE(canvas, nullptr);
        canvas->SetBrushColor(ui::Color(0x2040C0));
        // The square covers client pixels 10 to 29. The checks look at 20, which lies inside it,
        // and at 5, which has to keep the skin's own colour.
        canvas->FillRect(RECT{10, 10, 30, 30});
    };
    Show();
    // The captured image and the cache count from the window's corner, while OnPaint draws in
    // client coordinates, so the offsets are added before comparing.
    const int x = provider->OffsetX(), y = provider->OffsetY();
    // On the screen after the skin's client paint.
    RedrawWindow(H(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    EXPECT_GE(calls, 1);
    auto shot = CaptureWindowDC(H());
    EXPECT_EQ(At(*shot, x + 20, y + 20), 0x2040C0u);
    EXPECT_EQ(At(*shot, x + 5, y + 5), kFormClientColors[1]);
    // A form whose client comes from the image: its drawing is in the image at the client's place.
    provider->SkinData()->CtrlSkinState &= ~1;
    // Clearing the bit changes where the client comes from but not the image that is already
    // there; this flag makes PaintFormCache build it again.
    provider->SkinData()->BGChanged = true;
    calls = 0;
    provider->PaintFormCache();
    // Exactly one call: the drawing handler may have side effects of its own, so building the
    // image must not run it twice.
    EXPECT_EQ(calls, 1);
    ui::Bitmap* cache = provider->SkinData()->CacheBmp();
    EXPECT_EQ(At(*cache, x + 20, y + 20), 0x2040C0u);
    EXPECT_NE(At(*cache, x + 5, y + 5), 0x2040C0u);
    // The frame's own repaints do not draw again.
    calls = 0;
    SendMessageW(H(), WM_NCPAINT, 1, 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(FormPaintTest, APlainClientIsPaintedOnceWhetherOrNotTheUpdateErases)
{
    bool swallowErase = false;
    Make(ui::bsSizeable);
    // Stands for a handler over the skin's that answers the erase itself.
    form->SetWindowProc([own = form->WindowProc(), &swallowErase](ui::Message& m) {
        if (m.Msg == WM_ERASEBKGND && swallowErase) {
            m.Result = 1;
            return;
        }
        own(m);
    });
    // Every client paint tells the windowed children once.
    auto* child = new ui::Panel(form.get());
    child->SetParent(form.get());
    child->SetBounds(300, 200, 40, 30);
    int paints = 0;
    child->HandleNeeded();
    child->SetWindowProc([own = child->WindowProc(), &paints](ui::Message& m) {
        if (IsSubCode(m, scUpdateDone))
            ++paints;
        own(m);
    });
    Show();
    ASSERT_TRUE(provider->SkinData()->CtrlSkinState & 1) << "the test skin's form is a plain colour";
    const int x = provider->OffsetX(), y = provider->OffsetY();
    struct Case {
        const char* what;
        bool erase, swallowErase;
    };
    for (const Case& c : {Case{"erased by the skin", true, false}, Case{"no erase", false, false},
                          Case{"erase answered before the skin", true, true}}) {
        // Blackens the client first. Otherwise the right colour could still be there from the
        // previous paint and a paint that does nothing would pass.
        if (HDC dc = GetDC(H())) {
            RECT all{};
            GetClientRect(H(), &all);
            FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
            ReleaseDC(H(), dc);
        }
        // Switched on for this one redraw only, so that other erases reach the skin as usual.
        swallowErase = c.swallowErase;
        paints = 0;
        RedrawWindow(H(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | (c.erase ? RDW_ERASE : 0));
        swallowErase = false;
        // Starts as a value that is no client colour, so a missing DC makes the comparison fail.
        COLORREF seen = CLR_INVALID;
        if (HDC dc = GetWindowDC(H())) {
            seen = GetPixel(dc, x + 10, y + 10);
            ReleaseDC(H(), dc);
        }
        EXPECT_EQ(uint32_t(seen), kFormClientColors[1]) << c.what;
        // Two would mean that both the erase and the paint filled the client, which shows as
        // flicker; none would mean that the children were not told.
        EXPECT_EQ(paints, 1) << c.what;
    }
}

TEST_F(FormPaintTest, DuringTheFadeInOnlyAHandedOverDCIsPainted)
{
    Make();
    Show();
    // While fading without a DC, the update region has to stay, so that the paint can be made up
    // for later. With a DC the picture goes into that DC and the window's own update region stays
    // as well. The ordinary paint validates the window and leaves the separate bitmap alone.
    struct Case { bool fading, withDC, validated, painted; };
    const Case cases[] = {{true, false, false, false}, {true, true, false, true}, {false, false, true, false}};
    for (const Case& c : cases) {
        InvalidateRect(H(), nullptr, FALSE);
        ui::Bitmap target(form->ClientWidth(), form->ClientHeight(), ui::pf24bit);
        Engine().FormAnimationActive = c.fading;
        // The DC travels in WPARAM. The bitmap has the size of the client and no frame, so its
        // point (5, 5) is a client point.
        SendMessageW(H(), WM_PAINT, c.withDC ? WPARAM(target.Canvas().Handle()) : 0, 0);
        // The flag belongs to the shared engine and not to this form, so it is cleared right after
        // the message.
        Engine().FormAnimationActive = false;
        RECT update{};
        // GetUpdateRect returns zero when nothing is left to paint, so the negation reads as
        // validated.
        EXPECT_EQ(!GetUpdateRect(H(), &update, FALSE), c.validated) << c.fading << c.withDC;
        EXPECT_EQ(At(target, 5, 5) == kFormClientColors[1], c.painted) << c.fading << c.withDC;
        // Clears what the fading cases left behind, so that the next row starts without an old
        // update region.
        ValidateRect(H(), nullptr);
    }
}

TEST_F(FormPaintTest, AnIconicFormPaintsOnlyItsTitle)
{
    Make();
    Show();
    ShowWindow(H(), SW_MINIMIZE);
    Pump();
    ASSERT_TRUE(IsIconic(H()));
    ASSERT_TRUE(provider->Frame().Iconic);
    // Forces a new image in the minimised state. Otherwise the one from before, with the client in
    // it, could be the one examined.
    provider->SkinData()->BGChanged = true;
    provider->PaintFormCache();
    ui::Bitmap* cache = provider->SkinData()->CacheBmp();
    ASSERT_FALSE(cache->Empty());
    // The title strip is painted; nothing of the client is.
    EXPECT_EQ(At(*cache, cache->Width() / 2, provider->CaptionHeight(true) / 2),
              kFormTitleColors[provider->FormActive ? 1 : 0]);
    // Searches the whole image for the active and the inactive client colour, since the client
    // could have been painted at an unexpected place.
    for (int y = 0; y < cache->Height(); ++y)
        for (int x = 0; x < cache->Width(); ++x)
            for (uint32_t client : kFormClientColors)
                ASSERT_NE(At(*cache, x, y), client) << x << "," << y;
    // Restored, the whole form is painted again.
    ShowWindow(H(), SW_RESTORE);
    Pump();
    EXPECT_EQ(At(*CaptureByPrint(H()), form->Width() / 2, form->Height() / 2), kFormClientColors[provider->FormActive ? 1 : 0]);
}

TEST_F(FormPaintTest, PrintWithChildrenPrintsTheWindowedChildrenInPlace)
{
    // A child that answers WM_PRINT with a colour of its own, the lower one half covered by the upper.
    static constexpr COLORREF kColors[2] = {RGB(10, 200, 30), RGB(200, 10, 30)};
    // A window class of its own, so that the answer to WM_PRINT is known exactly and no skinning
    // takes part in it.
    WNDCLASSW wc{};
    wc.lpszClassName = L"FormPaintTestPrintedChild";
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpfnWndProc = [](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg != WM_PRINT)
            return DefWindowProcW(w, msg, wp, lp);
        RECT r{};
        GetClientRect(w, &r);
        // The child's control id, given as the menu argument when it is created, picks the colour:
        // 0 for the lower window and 1 for the upper. The lambda captures nothing, which it needs
        // to serve as a window procedure, and so the colour table is static.
        HBRUSH b = CreateSolidBrush(kColors[GetWindowLongPtrW(w, GWLP_ID)]);
        FillRect(HDC(wp), &r, b);
        DeleteObject(b);
        return 0;
    };
    RegisterClassW(&wc);
    Make();
    HWND lower = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 20, 20, 60, 40, H(), HMENU(0),
                                 wc.hInstance, nullptr);
    HWND upper = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 50, 30, 60, 40, H(), HMENU(1),
                                 wc.hInstance, nullptr);
    // Settles the order of the two explicitly. They overlap from x = 50 to 80 and from y = 30 to
    // 60, and the colour there depends on which one is in front.
    SetWindowPos(upper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Show();
    RECT fr{}, lr{}, ur{};
    // The children's screen rectangles minus the form's corner give positions in the printed
    // image, whatever the skin's frame does to the client's place.
    GetWindowRect(H(), &fr);
    GetWindowRect(lower, &lr);
    GetWindowRect(upper, &ur);
    auto shot = CaptureByPrint(H());
    EXPECT_EQ(At(*shot, lr.left - fr.left + 5, lr.top - fr.top + 5), kColors[0]);
    // This point is (55, 35) in client coordinates and lies inside both children, so it shows the
    // front one only if the printing follows the z-order.
    EXPECT_EQ(At(*shot, ur.left - fr.left + 5, ur.top - fr.top + 5), kColors[1]) << "the upper child in front";
    EXPECT_EQ(At(*shot, ur.right - fr.left - 5, ur.bottom - fr.top - 5), kColors[1]);
    // Without PRF_CHILDREN only the form itself is printed.
    auto plain = std::make_unique<ui::Bitmap>(int(fr.right - fr.left), int(fr.bottom - fr.top), ui::pf24bit);
    SendMessageW(H(), WM_PRINT, WPARAM(plain->Canvas().Handle()), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
    EXPECT_NE(At(*plain, lr.left - fr.left + 5, lr.top - fr.top + 5), kColors[0]);
    // A window class cannot be unregistered while windows of it exist, so the form and its
    // children go first.
    form.reset();
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

TEST_F(FormPaintTest, GripIsDrawnAtTheBottomRight)
{
    Make();
    // Set before the form is shown, so that the grip is already part of the first picture.
    provider->SetGripMode(gmRightBottom);
    Show();
    auto shot = CaptureWindowDC(H());
    const FormFrame f = provider->Frame();
    // The position comes from the same geometry function that the other tests check with plain
    // numbers. The colour is read in the middle of the grip.
    const GridPoint p = GripPosition(f, provider->CaptionWidth(), f.WindowHeight, kGripSize, kGripSize);
    EXPECT_EQ(At(*shot, p.X + kGripSize / 2, p.Y + kGripSize / 2), kGripColor);
}

TEST_F(FormPaintTest, PlainBorderlessThickFrameGetsARingAndNoCaption)
{
    Make(ui::bsNone);
    // Adds the sizing frame to a form without a border. Windows takes up such a change of style
    // only with SWP_FRAMECHANGED, hence the call that neither moves nor sizes.
    SetWindowLongPtrW(H(), GWL_STYLE, GetWindowLongPtrW(H(), GWL_STYLE) | WS_THICKFRAME);
    SetWindowPos(H(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    Show();
    EXPECT_EQ(provider->CaptionHeight(true), 0);
    EXPECT_FALSE(HasRegion());
    // The ring is copied from the image.
    auto shot = CaptureByPrint(H());
    ui::Bitmap* cache = provider->SkinData()->CacheBmp();
    // Compares with the image and not with a fixed colour, since what matters is that the ring on
    // the screen is the image's own. The points lie on the top, left and right sides.
    for (POINT p : {POINT{shot->Width() / 2, 1}, POINT{1, shot->Height() / 2}, POINT{shot->Width() - 2, 5}})
        EXPECT_EQ(At(*shot, p.x, p.y), At(*cache, p.x, p.y)) << p.x << "," << p.y;
}

// ---- The fade ----

TEST_F(FormPaintTest, ButtonFadeStepsItsAlphaOnTheTimer)
{
    // Set before the provider is made, so that glowing is allowed from the start.
    manager.glowing = true;
    Make();
    Show();
    provider->StartBtnAnimation(provider->ButtonClose, 1, 10, true);
    TacSBAnimation* a = provider->ButtonClose.Timer;
    ASSERT_NE(a, nullptr);
    // The first value is there as soon as the animation starts, before the clock moves. With the
    // ten steps that follow, this makes the eleven values expected below.
    std::vector<int> seen{a->LastBlend()};
    for (int i = 0; i < 10; ++i) {
        m_clock.Advance(12);
        seen.push_back(a->LastBlend());
    }
    // The step is 255 / 10 = 25 in whole numbers. Ten times 25 would stop at 250, so the tenth
    // value is set to the full 255 and stays there.
    const std::vector<int> expected{25, 50, 75, 100, 125, 150, 175, 200, 225, 255, 255};
    EXPECT_EQ(seen, expected);
    HWND image = a->FormHandleOfImage();
    ASSERT_NE(image, nullptr);
    const LONG_PTR ex = GetWindowLongPtrW(image, GWL_EXSTYLE);
    // The layered window carries the alpha. The other styles keep it out of the user's way: it
    // takes no activation, has no taskbar button and lets the mouse through to the title below.
    for (LONG_PTR flag : {LONG_PTR(WS_EX_LAYERED), LONG_PTR(WS_EX_NOACTIVATE), LONG_PTR(WS_EX_TOOLWINDOW),
                          LONG_PTR(WS_EX_TRANSPARENT)})
        EXPECT_TRUE(ex & flag) << std::hex << flag;
    EXPECT_NE(GetForegroundWindow(), image);
    // Fading out walks back down and frees the layered window.
    provider->StartBtnAnimation(provider->ButtonClose, 0, 10, false);
    // Twelve ticks are two more than the ten steps need, so the fade has certainly come to its
    // end.
    for (int i = 0; i < 12; ++i)
        m_clock.Advance(12);
    EXPECT_EQ(a->CurrentState, -1);
    EXPECT_EQ(a->FormHandleOfImage(), nullptr);
    // From here on the pointer a must not be used, because the timer it points to is released.
    provider->FreeButtonTimers();
    EXPECT_EQ(provider->ButtonClose.Timer, nullptr);
}

// ---- Composition ----

TEST_F(FormPaintTest, TransitionsAreSwitchedThroughTheCompositionTable)
{
    for (bool composition : {true, false}) {
        // Made anew for each round, so each log starts empty. The form is reset at the end of the
        // round, while this table still stands in for the real one.
        test::FakeDwm dwm(composition);
        Make();
        provider->Loaded();
        SendMessageW(H(), WM_SYSCOMMAND, SC_RESTORE, 0);
        // The message carries the manager as a plain number, so the pointer is first converted to
        // the SkinManager base. The receiver can only turn the number back into the type that was
        // put in.
        ui::Message removed{SM_SKINCMD, SkinWParam(scSkinRemoved), LPARAM(static_cast<SkinManager*>(&manager)), 0};
        form->Perform(removed.Msg, removed.WParam, removed.LParam);
        if (!composition) {
            EXPECT_TRUE(dwm.Log.empty());
        } else {
            ASSERT_GE(dwm.Log.size(), 3u);
            for (const auto& set : dwm.Log) {
                EXPECT_EQ(set.Wnd, H());
                EXPECT_EQ(set.Attribute, 3u);
            }
            // The first entry switches the attribute on and the last, after the skin was removed,
            // switches it off, so the window is left as it was found.
            EXPECT_EQ(dwm.Log.front().Value, 1u);
            EXPECT_EQ(dwm.Log.back().Value, 0u);
        }
        form.reset();
    }
}

// ---- The extended border window ----

class BorderFormTest : public FormPaintTest {
protected:
    // The flag is set before a test calls Make, so the provider finds extended borders from its
    // first question on.
    BorderFormTest() { manager.extended = true; }
};

TEST_F(BorderFormTest, OnlyTopLevelBorderedFormsGetOneDirectlyBehindThem)
{
    // The border window is a layered window drawn from a shadow template. Where either is missing
    // there is nothing to examine, so the test is skipped and not failed.
    if (!LayeredWindowsAvailable() || !ShadowResource(true))
        GTEST_SKIP() << "no layered windows or shadow templates";
    Make(ui::bsNone);
    Show();
    EXPECT_EQ(provider->BorderWindow(), nullptr);
    form.reset();
    Make();
    Show();
    // Noted as a handle, so that IsWindow can still ask Windows about it after the provider has
    // let go of the object.
    HWND border = provider->BorderWindow();
    ASSERT_NE(border, nullptr);
    // The display server may restack a newly mapped window once; a placement puts it back.
    Pump();
    provider->UpdateExBordersPos(false, 255);
    // GW_HWNDNEXT is the next window below in z-order. Directly behind means that no other window
    // can slip between the form and its shadow.
    EXPECT_EQ(GetWindow(H(), GW_HWNDNEXT), border);
    EXPECT_TRUE(GetWindowLongPtrW(border, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_TRUE(GetWindowLongPtrW(border, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    EXPECT_EQ(provider->SkinData()->CacheBmp()->GetPixelFormat(), ui::pf32bit);
    // The form keeps only its inner part; the border window shows the rest.
    EXPECT_TRUE(HasRegion());
    EXPECT_FALSE(RegionHolds(0, 0));
    provider->UpdateExtBorders(false);
    EXPECT_EQ(provider->BorderWindow(), nullptr);
    EXPECT_FALSE(IsWindow(border));
}

// The copy that fades in has the border window's size and sits where the border window does.
TEST_F(BorderFormTest, TheFadingCopyCoversExactlyTheBorderWindow)
{
    if (!LayeredWindowsAvailable() || !ShadowResource(true))
        GTEST_SKIP() << "no layered windows or shadow templates";
    Make();
    Show();
    HWND border = provider->BorderWindow();
    ASSERT_NE(border, nullptr);
    provider->UpdateExBordersPos(false, 255);
    RECT copy{};
    // The second hook runs during the fade and finds the copy by its window title. If the copy
    // never turned up, the rectangle would stay empty and the comparison below would fail.
    SetFadeHooks({[](unsigned) {}, [&](int) {
                      if (HWND w = FindWindowW(nullptr, L"acOutputWindow"))
                          GetWindowRect(w, &copy);
                  }});
    FadeInForm(form.get(), 16);
    // Taken out at once, because the hooks refer to a local variable.
    SetFadeHooks({});
    RECT after{};
    GetWindowRect(border, &after);
    EXPECT_EQ((Rect{copy.left, copy.top, copy.right, copy.bottom}), (Rect{after.left, after.top, after.right, after.bottom}));
    // Placing the border window again must not move it. Otherwise the picture would jump when the
    // real window takes over from the copy.
    provider->UpdateExBordersPos(false, 255);
    GetWindowRect(border, &after);
    EXPECT_EQ((Rect{copy.left, copy.top, copy.right, copy.bottom}), (Rect{after.left, after.top, after.right, after.bottom}));
}

TEST_F(BorderFormTest, BorderWindowIsNeitherOwnedNorAnApplicationWindow)
{
    if (!LayeredWindowsAvailable() || !ShadowResource(true))
        GTEST_SKIP() << "no layered windows or shadow templates";
    // A main form would otherwise own its own border window (keeping it in front of the form);
    // without a main form it would be an application window with a taskbar button and a frame.
    for (bool main : {false, true}) {
        SCOPED_TRACE(main ? "main form" : "no main form");
        Make();
        // Set before the form is shown, because the border window appears with the form and its
        // owner is fixed when it is created.
        if (main)
            ui::App().SetMainForm(form.get());
        Show();
        HWND border = provider->BorderWindow();
        ASSERT_NE(border, nullptr);
        EXPECT_EQ(GetWindow(border, GW_OWNER), nullptr);
        const LONG_PTR ex = GetWindowLongPtrW(border, GWL_EXSTYLE);
        EXPECT_FALSE(ex & WS_EX_APPWINDOW);
        EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
        EXPECT_FALSE(GetWindowLongPtrW(border, GWL_STYLE) & WS_CAPTION);
        Pump();
        provider->UpdateExBordersPos(false, 255);
        EXPECT_EQ(GetWindow(H(), GW_HWNDNEXT), border);
        // The application lets go of the form before it is destroyed, and the next round starts
        // without a main form set by this one.
        ui::App().SetMainForm(nullptr);
        form.reset();
    }
}

TEST_F(BorderFormTest, HitTestAndCursorsPerEdge)
{
    if (!LayeredWindowsAvailable() || !ShadowResource(true))
        GTEST_SKIP() << "no layered windows or shadow templates";
    Make();
    Show();
    TacBorderForm* b = provider->BorderForm();
    ASSERT_NE(b, nullptr);
    RECT wr{};
    GetWindowRect(b->Handle(), &wr);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    const Rect s = FormSkinManager::kShadow;
    const FormFrame f = provider->Frame();
    const int bw = SysBorderWidth(f, false);
    // Calls the handler directly and so gets the real edge codes. The window itself answers
    // differently, as the SendMessageW checks further down show.
    auto hit = [&](int x, int y) {
        ui::Message m{WM_NCHITTEST, 0, MAKELPARAM(wr.left + x, wr.top + y), 0};
        return b->Ex_WMNCHitTest(m);
    };
    // Each point lies one pixel inside the shadow's inner edge, for example x = 6 + 1 = 7 on the
    // left. The caption point lies a further border width and 4 pixels down, below the strip that
    // sizes at the top.
    struct Case {
        int x, y, code;
        LPCWSTR cursor;
    } cases[] = {
        {s.Left + 1, h / 2, HTLEFT, IDC_SIZEWE},       {w - s.Right - 1, h / 2, HTRIGHT, IDC_SIZEWE},
        {w / 2, h - s.Bottom - 1, HTBOTTOM, IDC_SIZENS}, {w / 2, s.Top + 1, HTTOP, IDC_SIZENS},
        {s.Left + 1, s.Top + 1, HTTOPLEFT, IDC_SIZENWSE}, {w - s.Right - 1, h - s.Bottom - 1, HTBOTTOMRIGHT, IDC_SIZENWSE},
        {w - s.Right - 1, s.Top + 1, HTTOPRIGHT, IDC_SIZENESW}, {w / 2, s.Top + bw + 4, HTCAPTION, IDC_ARROW},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hit(c.x, c.y), c.code) << c.x << "," << c.y;
        // Each WM_SETCURSOR message here carries the same hit code HTBORDER. The cursor can
        // therefore only follow from where the mouse really is, and the mouse has to be moved
        // first.
        SetCursorPos(wr.left + c.x, wr.top + c.y);
        ui::Message m{WM_SETCURSOR, WPARAM(b->Handle()), MAKELPARAM(HTBORDER, WM_MOUSEMOVE), 0};
        EXPECT_TRUE(b->Ex_WMSetCursor(m)) << c.x << "," << c.y;
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, c.cursor)) << c.x << "," << c.y;
    }
    // The button rectangles already count from the corner of the border window, so no shadow has
    // to be added.
    const RECT close = provider->ButtonClose.Rect;
    EXPECT_EQ(hit((close.left + close.right) / 2, (close.top + close.bottom) / 2), HTCLOSE);
    // Over the shadow the border window is transparent to the mouse.
    EXPECT_EQ(SendMessageW(b->Handle(), WM_NCHITTEST, 0, MAKELPARAM(wr.left + 1, wr.top + h / 2)), HTTRANSPARENT);
    // On the frame itself the window does not answer HTTRANSPARENT, so clicks there stay with it.
    // Nor does it give the edge code that the handler reports one pixel above.
    EXPECT_EQ(SendMessageW(b->Handle(), WM_NCHITTEST, 0, MAKELPARAM(wr.left + w / 2, wr.top + s.Top + 2)), 19);
    // A disabled owner answers nothing.
    EnableWindow(H(), FALSE);
    EXPECT_EQ(hit(s.Left + 1, h / 2), -1);
    EnableWindow(H(), TRUE);
}

TEST_F(BorderFormTest, TitleClicksOnTheBorderWindowReachTheButtonsAndTheCaption)
{
    if (!LayeredWindowsAvailable() || !ShadowResource(true))
        GTEST_SKIP() << "no layered windows or shadow templates";
    // The commands the form would carry out, kept from it.
    std::vector<WPARAM> commands;
    Make(ui::bsSizeable, [&commands](ui::Message& m) {
        if (m.Msg == WM_SYSCOMMAND) {
            // Windows uses the low four bits of a WM_SYSCOMMAND parameter itself, so they are
            // masked off before comparing: a move begun with the mouse on the caption, 0xF012,
            // becomes SC_MOVE, 0xF010.
            commands.push_back(m.WParam & 0xFFF0);
            // The command is taken from the form. Otherwise the form would close or be maximised,
            // and the positions of the later rows would no longer hold.
            m.Msg = WM_NULL;
        }
    });
    Show();
    HWND border = provider->BorderWindow();
    ASSERT_NE(border, nullptr);
    Pump();
    provider->UpdateExBordersPos(false, 255);
    RECT wr{};
    GetWindowRect(border, &wr);
    const auto centre = [](const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
    const int bw = SysBorderWidth(provider->Frame(), false);
    struct Case {
        const char* what;
        POINT at; // in the border window
        WPARAM command;
    } cases[] = {
        {"close", centre(provider->ButtonClose.Rect), SC_CLOSE},
        {"maximise", centre(provider->ButtonMax.Rect), SC_MAXIMIZE},
        {"caption", POINT{(wr.right - wr.left) / 2, FormSkinManager::kShadow.Top + bw + 4}, SC_MOVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commands.clear();
        const LPARAM at = MAKELPARAM(wr.left + c.at.x, wr.top + c.at.y);
        // The hit code is HTBORDER for each row, so the border window has to find out from the
        // position alone what was clicked.
        SendMessageW(border, WM_NCLBUTTONDOWN, HTBORDER, at);
        SendMessageW(border, WM_NCLBUTTONUP, HTBORDER, at);
        // The whole list is compared, so a command sent twice, once for the press and once for the
        // release, fails too.
        EXPECT_EQ(commands, std::vector<WPARAM>{c.command});
    }
}

TEST_F(BorderFormTest, SwitchingAllowExtBordersTakesTheBorderWindowAwayAndBack)
{
    if (!LayeredWindowsAvailable() || !ShadowResource(true))
        GTEST_SKIP() << "no layered windows or shadow templates";
    Make();
    Show();
    ASSERT_NE(provider->BorderWindow(), nullptr);
    // The setter acts at once: the border window is gone before messages are pumped. The image
    // needs the Pump, since it changes with the next paint.
    provider->SetAllowExtBorders(false);
    EXPECT_EQ(provider->BorderWindow(), nullptr);
    Pump();
    // The form's image is its own frame again, without the border window's alpha.
    EXPECT_EQ(provider->SkinData()->CacheBmp()->GetPixelFormat(), ui::pf24bit);
    provider->SetAllowExtBorders(true);
    EXPECT_NE(provider->BorderWindow(), nullptr);
    // Without extended borders from the manager the switch brings none.
    provider->SetAllowExtBorders(false);
    manager.extended = false;
    provider->SetAllowExtBorders(true);
    EXPECT_EQ(provider->BorderWindow(), nullptr);
}

TEST_F(BorderFormTest, AskedToPlaceItsBordersTheFormNeitherMakesNorFreesThem)
{
    if (!LayeredWindowsAvailable() || !ShadowResource(true))
        GTEST_SKIP() << "no layered windows or shadow templates";
    Make();
    Show();
    HWND border = provider->BorderWindow();
    ASSERT_NE(border, nullptr);
    // The manager no longer has extended borders: switching them is the skin refresh's business.
    manager.extended = false;
    SendAcMessage(H(), scUpdateExBorders, 0);
    // The same handle means that the window was neither freed nor replaced by a new one.
    EXPECT_EQ(provider->BorderWindow(), border);
    manager.extended = true;
}

TEST_F(BorderFormTest, AClickOnTheShadowReachesTheWindowBelowInItsOwnCoordinates)
{
    if (!LayeredWindowsAvailable() || !ShadowResource(true))
        GTEST_SKIP() << "no layered windows or shadow templates";
    Make();
    Show();
    TacBorderForm* b = provider->BorderForm();
    ASSERT_NE(b, nullptr);
    RECT wr{};
    GetWindowRect(b->Handle(), &wr);
    // A plain window under the left shadow, below the border window in z-order.
    ui::Form below(nullptr);
    below.SetBorderStyle(ui::bsNone);
    // Reaches from 50 pixels left of the border window to 10 pixels inside it, and so lies under
    // the whole width of the 6-pixel shadow.
    below.SetBounds(wr.left - 50, wr.top, 60, 200);
    std::vector<POINT> clicks;
    ui::WndMethod old = below.WindowProc();
    below.SetWindowProc([&](ui::Message& m) {
        // The halves of LParam are read as signed values, since coordinates can be negative left
        // of or above a window.
        if (m.Msg == WM_LBUTTONDOWN)
            clicks.push_back({short(LOWORD(m.LParam)), short(HIWORD(m.LParam))});
        old(m);
    });
    ShowWindow(below.Handle(), SW_SHOWNOACTIVATE);
    // Inserts the window directly behind the border window, so that it is the next one below the
    // shadow at that point.
    SetWindowPos(below.Handle(), b->Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Pump();
    const POINT client{2, 40};
    SendMessageW(b->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(client.x, client.y));
    ASSERT_EQ(clicks.size(), 1u);
    // The click at (2, 40) in the border window goes through screen coordinates into the other
    // window, 2 + 50 = 52 across. Passing the numbers on unchanged would give 2.
    POINT expected{wr.left + client.x, wr.top + client.y};
    ScreenToClient(below.Handle(), &expected);
    EXPECT_EQ(clicks[0].x, expected.x);
    EXPECT_EQ(clicks[0].y, expected.y);
    // The procedure refers to clicks and old, which were declared after the form and are destroyed
    // before it. The original has to be back before the form sends its last messages.
    below.SetWindowProc(old);
}

// Draw mode 1 of the border window's image: the title painted over the stretched shadow template
// makes opaque what it drew and leaves every other pixel of the template as it was laid.
TEST(ShadowTemplateImage, TheTitleOverTheTemplateIsOpaqueWhereItDrewAndOnlyThere)
{
    auto shadow = NewBmp32(12, 12);
    ui::PixelView sv = shadow->Pixels();
    for (int y = 0; y < sv.Height(); ++y)
        for (int x = 0; x < sv.Width(); ++x) {
            uint8_t* p = sv.Row(y) + x * 4;
            // The grey rises with the column, from 40 to 150, so a part of the template laid at
            // the wrong place gives other bytes. The alpha of 128 differs from the 255 expected
            // under the title.
            p[0] = p[1] = p[2] = uint8_t(40 + 10 * x);
            p[3] = 128;
        }
    const RECT title{5, 2, 15, 8};
    // Builds the same image with or without the title. The run without it is the measure for what
    // the template alone looks like.
    const auto lay = [&](bool paint) {
        auto image = NewBmp32(40, 30);
        LayTemplateUnderTitle(*image, *shadow, Rect{3, 3, 3, 3}, 10, [&] {
            if (!paint)
                return;
            HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
            // GDI knows no alpha and leaves 0 in the pixels it fills, so the 255 checked below has
            // to come from LayTemplateUnderTitle.
            FillRect(image->Canvas().Handle(), &title, red);
            DeleteObject(red);
        });
        return image;
    };
    auto plain = lay(false), titled = lay(true);
    ui::PixelView pv = plain->Pixels(), tv = titled->Pixels();
    for (int y = 0; y < tv.Height(); ++y)
        for (int x = 0; x < tv.Width(); ++x) {
            const uint8_t* p = pv.Row(y) + x * 4;
            const uint8_t* t = tv.Row(y) + x * 4;
            // The bounds match FillRect, which leaves out the right and bottom edge. Bytes 2 and 3
            // are red and alpha, since the pixels are stored as blue, green, red, alpha.
            if (x >= title.left && x < title.right && y >= title.top && y < title.bottom) {
                ASSERT_EQ(t[3], 255) << x << "," << y;
                ASSERT_EQ(t[2], 255) << x << "," << y;
            } else {
                ASSERT_EQ(std::memcmp(p, t, 4), 0) << x << "," << y;
            }
        }
}

} // namespace
} // namespace skin
