// Window and form routines: background colours, painting graphic children over their parent's
// background, text flags, aligned sizes, client rectangles and root windows, the output window.
#include "skin/engine/painting/formutils.h"

#include "skin/engine/data/command.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/test/fakedwm_win32.h"
#include "ui/graphiccontrol.h"
#include "ui/panel.h"
#include "ui/test/uitest.h"

namespace skin {
namespace {

using ui::test::UiTest;

// A windowless child that paints itself in one colour and counts the skin commands it gets.
class Swatch : public ui::GraphicControl {
public:
    using ui::GraphicControl::GraphicControl;
    // Green sits in the middle byte, so the value reads the same in RGB and in BGR byte order.
    uint32_t colour = 0x00FF00;
    int halfVisible = 0;

protected:
    // Fills from (0, 0) in its own coordinates, so the place where the colour appears in a target
    // depends only on the origin its caller has set on the canvas.
    void Paint(ui::Canvas& canvas) override
    {
        RECT r{0, 0, Width(), Height()};
        FillDCSolid(canvas.Handle(), r, ui::Color(colour));
    }
    void WndProc(ui::Message& m) override
    {
        if (m.Msg == SM_SKINCMD && SubCodeOf(m.WParam) == scSetHalfVisible)
            ++halfVisible;
        ui::GraphicControl::WndProc(m);
    }
};

// Stands as the parent handed to PaintGraphicChildren; its counter tells the case where children
// were painted from the one where the control was only notified.
class HalfVisiblePanel : public ui::Panel {
public:
    using ui::Panel::Panel;
    int halfVisible = 0;

protected:
    void WndProc(ui::Message& m) override
    {
        if (m.Msg == SM_SKINCMD && SubCodeOf(m.WParam) == scSetHalfVisible)
            ++halfVisible;
        ui::Panel::WndProc(m);
    }
};

// A panel that asks, from inside the making of its window, whether it is ready to paint.
class CreatingPanel : public ui::Panel {
public:
    using ui::Panel::Panel;
    int asked = 0, readyWhileCreating = 0;

protected:
    // Asks before the base class handles the message, so the answer is taken while window creation
    // is still under way.
    void WndProc(ui::Message& m) override
    {
        if (m.Msg == WM_NCCREATE || m.Msg == WM_CREATE) {
            ++asked;
            // The bool adds 0 or 1, so a single premature "ready" in either message leaves a
            // nonzero sum.
            readyWhileCreating += ControlIsReady(this);
        }
        ui::Panel::WndProc(m);
    }
};

class FormUtilsTest : public UiTest {
protected:
    // The form already exists here, because its member initializer runs before this body. The
    // swatch lies at (5, 5) within the panel, and the pixel checks below depend on that position
    // and on its 20 by 10 size.
    FormUtilsTest()
    {
        InitSkinEngine();
        form->SetClientSize(200, 100);
        panel = new HalfVisiblePanel(form.get());
        panel->SetParent(form.get());
        panel->SetBounds(10, 10, 100, 60);
        swatch = new Swatch(panel);
        swatch->SetParent(panel);
        swatch->SetBounds(5, 5, 20, 10);
        form->Show();
    }
    // The body runs before the members are destroyed, so the engine is shut down while the form
    // still exists.
    ~FormUtilsTest() override { DoneSkinEngine(); }
    std::unique_ptr<ui::Form> form{new ui::Form()};
    HalfVisiblePanel* panel = nullptr;
    Swatch* swatch = nullptr;
};

// With the swatch at (5, 5) and an offset of (3, 2), its first pixel lands on (8, 7) and its last
// on (27, 16); x = 28 must keep the background.
TEST_F(FormUtilsTest, GraphicChildrenArePaintedAtTheirPlaceMovedByTheOffset)
{
    ui::Bitmap bmp(120, 80, ui::pf24bit);
    RECT all{0, 0, 120, 80};
    FillDCSolid(bmp.Canvas().Handle(), all, ui::Color(0x0000FF));
    PaintGraphicChildren(bmp.Canvas().Handle(), panel, POINT{3, 2});
    // GDI may batch drawing calls, so they are flushed before the pixels are read.
    GdiFlush();
    EXPECT_EQ(bmp.PixelColor(5 + 3, 5 + 2), ui::Color(0x00FF00));
    EXPECT_EQ(bmp.PixelColor(5 + 3 + 19, 5 + 2 + 9), ui::Color(0x00FF00));
    EXPECT_EQ(bmp.PixelColor(5 + 3 + 20, 5 + 2), ui::Color(0x0000FF)) << "outside the child nothing changes";
    EXPECT_EQ(panel->halfVisible, 0);

    // Nothing to paint into: the control is only told it is half visible.
    HDC dc = bmp.Canvas().Handle();
    // An empty clip region leaves no drawable pixel in the context. SelectClipRgn works on a copy,
    // so the region can be deleted straight after.
    HRGN none = CreateRectRgn(0, 0, 0, 0);
    SelectClipRgn(dc, none);
    DeleteObject(none);
    PaintGraphicChildren(dc, panel, POINT{0, 0});
    // A null region removes the clipping again, so the bitmap's context is left unrestricted.
    SelectClipRgn(dc, nullptr);
    EXPECT_EQ(panel->halfVisible, 1);
}

TEST_F(FormUtilsTest, SmallQueries)
{
    struct Flags {
        ui::Alignment alignment;
        UINT expected;
    } flags[] = {
        {ui::taLeftJustify, DT_LEFT | DT_EXPANDTABS | DT_VCENTER},
        {ui::taRightJustify, DT_RIGHT | DT_EXPANDTABS | DT_VCENTER},
        {ui::taCenter, DT_CENTER | DT_EXPANDTABS | DT_VCENTER},
    };
    for (const Flags& f : flags)
        EXPECT_EQ(DrawTextFlagsOf(panel, f.alignment), f.expected);

    // One windowed and one windowless child share the same alignment: the last argument decides
    // whether the windowless one counts, giving 12 without it and 12 + 7 = 19 with it.
    auto* top = new ui::Panel(form.get());
    top->SetParent(form.get());
    top->SetAlign(ui::alTop);
    top->SetHeight(12);
    auto* label = new Swatch(form.get());
    label->SetParent(form.get());
    label->SetAlign(ui::alTop);
    label->SetHeight(7);
    EXPECT_EQ(SumAlignedControlSizes(form.get(), ui::alTop, false), 12);
    EXPECT_EQ(SumAlignedControlSizes(form.get(), ui::alTop, true), 19);
    EXPECT_EQ(SumAlignedControlSizes(form.get(), ui::alClient, true), 0);

    // The rectangle is measured from the window's outer corner, not from the client origin. If the
    // window starts at screen x = 100 and its client area at 108, left must be 8.
    RECT client{};
    ClientRectInWindow(form->Handle(), client);
    RECT wr{};
    GetWindowRect(form->Handle(), &wr);
    POINT origin{0, 0};
    ClientToScreen(form->Handle(), &origin);
    EXPECT_EQ(client.left, origin.x - wr.left);
    EXPECT_EQ(client.top, origin.y - wr.top);
    EXPECT_EQ(client.right - client.left, form->ClientWidth());
    EXPECT_EQ(RootWindowOf(panel->Handle()), form->Handle());
    EXPECT_EQ(RootWindowOf(form->Handle()), form->Handle());
    EXPECT_EQ(WndBgColor(nullptr), MaskKeyColor);
    EXPECT_EQ(WndBgColor(panel->Handle()), 0u) << "a window that does not answer gives black";
}

TEST_F(FormUtilsTest, AControlIsNotReadyWhileItsWindowIsBeingMade)
{
    auto* made = new CreatingPanel(form.get());
    made->SetParent(form.get());
    EXPECT_TRUE(ControlIsReady(made));
    made->DestroyHandle();
    EXPECT_FALSE(ControlIsReady(made)) << "no handle";
    // Handle() creates a window on demand, so a readiness check that used it would bring the
    // destroyed window back.
    EXPECT_FALSE(made->HandleAllocated()) << "the question makes none";
    // Made again (as a changed style makes it): not ready from its first message on.
    made->asked = made->readyWhileCreating = 0;
    made->Handle();
    // One creation sends both WM_NCCREATE and WM_CREATE, hence two questions; this also proves
    // that the zero below was not reached by never asking.
    EXPECT_EQ(made->asked, 2);
    EXPECT_EQ(made->readyWhileCreating, 0);
    EXPECT_TRUE(ControlIsReady(made));
}

TEST_F(FormUtilsTest, OutputWindowIsABorderlessPopupThatNeverErases)
{
    TOutputWindow out(form.get());
    EXPECT_EQ(out.Caption(), u"acOutputWindow");
    EXPECT_FALSE(out.Visible());
    HWND wnd = out.Handle();
    // WS_CAPTION includes the WS_BORDER bit, so the mask catches a border with or without a title
    // bar, and only the popup bit may remain.
    EXPECT_EQ(GetWindowLongPtrW(wnd, GWL_STYLE) & (WS_POPUP | WS_CAPTION | WS_BORDER), LONG_PTR(WS_POPUP));
    // The form passed to the constructor is the component owner; the owner at window level is the
    // application's window.
    EXPECT_EQ(GetWindow(wnd, GW_OWNER), ui::Application::Instance().Handle());
    // A nonzero answer tells Windows that the background has been dealt with, so it is not erased.
    EXPECT_EQ(SendMessageW(wnd, WM_ERASEBKGND, 0, 0), 1);
    EXPECT_EQ(SendMessageW(wnd, WM_NCPAINT, 1, 0), 0);
}

TEST_F(FormUtilsTest, ThemeFunctionIsBoundByName)
{
    EXPECT_TRUE(SetWindowThemeAvailable());
    EXPECT_EQ(SetWindowThemeOf(panel->Handle(), L"explorer", nullptr), S_OK);
    // Once released, the call must fail with E_NOTIMPL instead of going through a stale pointer.
    // Binding again afterwards restores the state that the test started from.
    ReleaseSetWindowTheme();
    EXPECT_EQ(SetWindowThemeOf(panel->Handle(), L"explorer", nullptr), E_NOTIMPL);
    BindSetWindowTheme();
    EXPECT_TRUE(SetWindowThemeAvailable());
}

TEST_F(FormUtilsTest, TransitionsAreSetThroughTheCompositionTable)
{
    const HWND wnd = panel->Handle();
    struct Case {
        bool present, composition;
        HRESULT direct;
        size_t logged;
    } cases[] = {
        {true, true, S_OK, 3},      // direct call, disable, enable
        {true, false, S_OK, 1},     // only the direct call: transitions need composition
        {false, false, E_NOTIMPL, 0},
    };
    for (const Case& c : cases) {
        // A new table for each case starts with an empty log, and its destructor uninstalls it
        // before the next case installs its own.
        test::FakeDwm dwm(c.composition, c.present);
        EXPECT_EQ(DwmCompositionActive(), c.composition);
        const DWORD one = 1;
        EXPECT_EQ(SetDwmWindowAttribute(wnd, 3, &one, sizeof(one)), c.direct);
        SetDwmTransitions(wnd, true);
        SetDwmTransitions(wnd, false);
        // Stops the test on a wrong count, so the indexed reads below stay within the log. Entry 0
        // is the direct call; entries 1 and 2 come from SetDwmTransitions with true and then
        // false, which write 1 and 0.
        ASSERT_EQ(dwm.Log.size(), c.logged);
        if (c.logged == 3) {
            EXPECT_EQ(dwm.Log[1].Wnd, wnd);
            EXPECT_EQ(dwm.Log[1].Attribute, 3u);
            EXPECT_EQ(dwm.Log[1].Value, 1u);
            EXPECT_EQ(dwm.Log[2].Value, 0u);
        }
    }
}

} // namespace
} // namespace skin
