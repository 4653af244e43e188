// The skinned road of the controls over "TestSkin" with the controls' sections: faces read from
// the screen at known points per state, fades stepped with the manual clock, the push button's
// window region, glyph masks of the boxes, the speed button's drop-down part, the splitter while
// sizing, the label's section and hot colours, and the way back to the unskinned look.
#include "skin/controls/button.h"
#include "skin/controls/cachepaint.h"
#include "skin/controls/checkbox.h"
#include "skin/controls/combobox.h"
#include "skin/controls/edit.h"
#include "skin/controls/framebar.h"
#include "skin/controls/label.h"
#include "skin/controls/panel.h"
#include "skin/controls/scrollbox.h"
#include "skin/controls/speedbutton.h"
#include "skin/controls/splitter.h"
#include "skin/controls/statusbar.h"
#include "skin/controls/test/controltestskin.h"
#include "skin/engine/base/utils.h"
#include "skin/engine/painting/formutils.h"
#include "ui/canvas.h"
#include "ui/edit.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/test/uitest.h"

#include <functional>
#include <memory>
#include <vector>

namespace skin {
namespace {

using ui::test::UiTest;
using namespace skin::test;

// Shared ground of the tests: a shown white form and a test skin set as the default manager. A
// test adds controls with Add, announces the skin with SkinIt, drives states with sent messages or
// Hover and Leave, calls Settle, and then compares pixels with the skin's colour constants. In the
// colour arrays, index 0 is the normal look, 1 the hot one and 2 the pressed one.
class SkinnedRoad : public UiTest {
protected:
    // The form covers screen columns 40 to 459 and rows 40 to 359, so the cursor parked at (2, 2)
    // lies outside it. The default manager is set last, after the form is already on the screen.
    SkinnedRoad()
    {
        InitSkinControls();
        SetCursorPos(2, 2); // no control starts under the mouse
        form->SetBounds(40, 40, 420, 320);
        form->SetColor(ui::clWhite);
        form->Show();
        SetDefaultManager(&skin);
    }
    // Flags of the shared engine object are put back first, as the speed button test leaves fading
    // suspended and the next test would inherit that. The form then takes its controls down while
    // the default manager is still set and before DoneSkinControls runs.
    ~SkinnedRoad() override
    {
        Engine().FadingSuspended = false;
        Engine().HoverSuspended = false;
        form.reset();
        SetDefaultManager(nullptr);
        DoneSkinControls();
    }

    // Creates a control owned by the form and parented to it, so a test need not delete it. A test
    // that wants another parent calls SetParent again afterwards; the bounds given here are then
    // read relative to the new parent.
    template <class T>
    T* Add(int x, int y, int w, int h, const char16_t* section = nullptr)
    {
        auto* control = new T(form.get());
        control->SetParent(form.get());
        control->SetBounds(x, y, w, h);
        // Lets the same helper serve plain ui controls: where T has no SkinData() the branch is
        // dropped at compile time, and a section passed for such a type is ignored.
        if constexpr (requires { control->SkinData(); })
            if (section)
                control->SkinData()->SetSkinSection(section);
        return control;
    }

    // The skin announced to a control (sub-code 1 from its own manager), then painted.
    void SkinIt(ui::Control* control)
    {
        // The pointer travels as a bare integer, which carries no type. Casting to SkinManager*
        // first makes the number the address of the base object, whatever the layout of the
        // derived test skin.
        SendAcMessageTo(control, scSkinLoaded, LPARAM(static_cast<SkinManager*>(&skin)));
        control->Invalidate();
        Settle();
    }
    // Tells this one control that the skin is gone. The default manager and the skin's Active flag
    // stay as they are, so SkinIt can bring the look back afterwards.
    void Unskin(ui::Control* control)
    {
        SendAcMessageTo(control, scSkinRemoved, LPARAM(static_cast<SkinManager*>(&skin)));
        Settle();
    }
    // To be called between a state change and the reading of a pixel; without it the screen may
    // still show the previous face.
    void Settle()
    {
        // UpdateWindow sends WM_PAINT straight to the form if it has an update region. The pumps
        // on both sides deal with messages queued before that and with those the painting itself
        // queues.
        Pump();
        UpdateWindow(form->Handle());
        Pump();
    }

    // The mouse moved over the control (or away from the form), then the notification.
    static void Hover(ui::Control* control)
    {
        // The control's centre, for example client point (50, 15) for a 100 x 30 button. The real
        // cursor goes there and the notification is sent by hand, so the hot state does not depend
        // on a mouse message arriving.
        POINT p = control->ClientToScreen(POINT{control->Width() / 2, control->Height() / 2});
        SetCursorPos(p.x, p.y);
        control->Perform(ui::CM_MOUSEENTER, 0, 0);
    }
    static void Leave(ui::Control* control)
    {
        // Back to the parking place of the constructor, outside the form. The notification comes
        // after the move, so a control that looks up the cursor position finds it gone already.
        SetCursorPos(2, 2);
        control->Perform(ui::CM_MOUSELEAVE, 0, 0);
    }

    // The colour on the screen at (x, y) of a control's client area.
    static uint32_t At(ui::Control* control, int x, int y)
    {
        // Reading the screen rather than the control's own DC means that siblings on top, window
        // regions and the parent's painting all count. The point may lie outside the control:
        // tests read beyond a narrowed button or at a negative x to reach a frame. The result is a
        // COLORREF, red in the low byte, so 0x0000FF is red.
        POINT p = control->ClientToScreen(POINT{x, y});
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, p.x, p.y);
        ReleaseDC(nullptr, dc);
        return c;
    }

    // The colour on the screen at (x, y) of a window's whole rectangle, its frame included.
    static uint32_t AtWindow(HWND wnd, int x, int y)
    {
        // Window rectangles are in screen coordinates, so (0, 12) is the outermost left column,
        // where a non-client frame is drawn. Client coordinates would start inside that frame.
        RECT r{};
        GetWindowRect(wnd, &r);
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, r.left + x, r.top + y);
        ReleaseDC(nullptr, dc);
        return c;
    }

    // Declared before the form, so even plain member destruction, which runs in reverse order,
    // would end the form and its controls before the skin they point to.
    ControlTestSkin skin;
    std::unique_ptr<ui::Form> form{new ui::Form()};
};

// An edit that records what its face hands to the text writer.
class RecordingEdit : public TsEdit {
public:
    using TsEdit::TsEdit;
    // Builds the face directly, with no paint message, so a test knows exactly which writer calls
    // come from one build.
    void PrepareFace() { PrepareCache(); }
    std::vector<core::String> written;

protected:
    // Notes the string exactly as the face passes it on and then lets the base class draw it, so
    // recording does not change what appears.
    void WriteText(ui::Canvas& canvas, const core::String& text, const RECT& r, UINT flags) override
    {
        written.push_back(text);
        TsEdit::WriteText(canvas, text, r, flags);
    }
};

// Per channel within 2 of each other.
bool Near(uint32_t a, uint32_t b)
{
    // Compares the three colour bytes at shifts 0, 8 and 16 and ignores the top byte. 0x404040 and
    // 0x424040 count as near, 0x434040 does not. The slack takes up rounding in grey and blend
    // arithmetic.
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2)
            return false;
    return true;
}

// Two pixels tell the states apart. Hot and pressed share the same face colour, so just the border
// at x = 1 separates them; normal differs from hot in both.
TEST_F(SkinnedRoad, PushButtonFaceFollowsItsStateAndItsRegionLeavesTheCornersOut)
{
    auto* button = Add<TsButton>(20, 20, 100, 30, u"CTLBUTTON");
    // Exists to take the focus away from the button under test, since focus by itself gives that
    // button the hot look.
    auto* other = Add<TsButton>(20, 80, 100, 30);
    int clicks = 0;
    button->OnClick = [&](core::Object*) { ++clicks; };
    SkinIt(button);
    ASSERT_TRUE(button->SkinData()->Skinned());
    // The low four bits of a button's style hold its type. An owner-drawn type means Windows
    // leaves the drawing of the face to the control.
    EXPECT_EQ(GetWindowLongPtrW(button->Handle(), GWL_STYLE) & 0xF, BS_OWNERDRAW);

    // Centre: the section colour; left edge: the border of the state.
    auto expect = [&](uint32_t face, uint32_t border, const char* what) {
        // Settling inside the lambda lets every step be a plain message followed by an
        // expectation, with no stale pixels read.
        Settle();
        EXPECT_EQ(At(button, 50, 15), face) << what;
        EXPECT_EQ(At(button, 1, 15), border) << what;
    };
    expect(kButtonColor, kBorderColors[0], "normal");
    Hover(button);
    expect(kButtonHotColor, kBorderColors[1], "hot");
    // Sent rather than posted, so the press has been handled when the call returns. The point (10,
    // 10) lies inside the 100 x 30 button.
    SendMessageW(button->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    expect(kButtonHotColor, kBorderColors[2], "pressed");
    SendMessageW(button->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    expect(kButtonHotColor, kBorderColors[1], "released, still hot");
    // The click is counted on the release; the lone release that follows must leave the count at
    // 1.
    EXPECT_EQ(clicks, 1);
    // A release that did not start on the button is not a click.
    SendMessageW(button->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(clicks, 1);
    Leave(button);
    // Moving the mouse away is not enough for the normal look: a button that kept the focus from
    // the click would still show the hot colours, as the "focused" step below demonstrates.
    other->SetFocus();
    expect(kButtonColor, kBorderColors[0], "left");
    button->SetFocus();
    expect(kButtonHotColor, kBorderColors[1], "focused");
    other->SetFocus();

    // Disabled: grey by the channel mean, or blended half with the form's white.
    struct Case {
        TsDisabledKind kind;
        // Expected centre colour. The blended one lies halfway to white in each channel, for
        // example 0x40 goes to about 0x9F, and rounding there is why Near is used instead of
        // equality.
        uint32_t face;
    } cases[] = {{dkGrayed, 0x404040}, {dkBlended, BlendColors(kButtonColor, 0xFFFFFF, 0.5)}};
    // The button is enabled again at the end of each round, so the next kind is shown after a real
    // change from enabled to disabled.
    for (const Case& c : cases) {
        button->SetDisabledKind(c.kind);
        button->SetEnabled(false);
        Settle();
        EXPECT_TRUE(Near(At(button, 50, 15), c.face)) << std::hex << At(button, 50, 15) << " " << c.kind;
        button->SetEnabled(true);
    }

    // The key-colour corner pixels are outside the window region.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn copies into a region that must already exist, and returns ERROR when the window
    // has none, in which case the corner checks would mean nothing. The copy belongs to the test
    // and is deleted below.
    ASSERT_NE(GetWindowRgn(button->Handle(), region), ERROR);
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_FALSE(PtInRegion(region, 99, 29));
    EXPECT_TRUE(PtInRegion(region, 1, 0));
    EXPECT_TRUE(PtInRegion(region, 50, 15));
    DeleteObject(region);
    EXPECT_TRUE(m_errors.empty());
}

// The hint flag is looked at while the button is held and once more after the release. Looking
// just at the end would miss a flag that was switched off by the press and restored afterwards.
TEST_F(SkinnedRoad, PushButtonHeldDownLeavesTheHintsOn)
{
    auto* button = Add<TsButton>(20, 20, 100, 30, u"CTLBUTTON");
    SkinIt(button);
    ASSERT_TRUE(button->SkinData()->Skinned());
    // Set explicitly, so the expectations do not rest on whatever value the application object had
    // before.
    ui::App().SetShowHint(true);
    SendMessageW(button->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_TRUE(ui::App().ShowHint());
    EXPECT_FALSE(Engine().HintsSuppressed);
    SendMessageW(button->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    EXPECT_TRUE(ui::App().ShowHint());
}

// When a button shrinks, its parent must repaint two areas: the strip the window no longer covers,
// and the new corner pixel that is inside the window rectangle but outside its region. Both are
// read from the screen for two kinds of parent.
TEST_F(SkinnedRoad, NarrowedPushButtonUncoversTheParent)
{
    // A parent that knows no skin, and a skin-aware one that keeps no cached background.
    auto* panel = Add<TsPanel>(150, 20, 200, 100, u"CTLPANEL");
    SkinIt(panel);
    // Precondition of the second case: the panel paints straight to its DC, so there is no cached
    // picture that could fill the uncovered area.
    ASSERT_FALSE(panel->SkinData()->NeedsCachePaint());
    const struct {
        const char* what;
        ui::WinControl* parent;
        uint32_t color;
    } cases[] = {{"form", form.get(), 0xFFFFFF}, {"panel painted directly", panel, kPanelColor}};
    for (const auto& c : cases) {
        auto* button = new TsButton(form.get());
        button->SetParent(c.parent);
        button->SetBounds(20, 20, 100, 30);
        button->SkinData()->SetSkinSection(u"CTLBUTTON");
        SkinIt(button);
        // Going from 100 to 60 uncovers columns 60 to 99. The probe at x = 80 is in that strip,
        // (59, 29) is the new bottom right corner, and x = 58 is the counterpart of x = 1 on the
        // right border.
        button->SetWidth(60);
        Settle();
        EXPECT_EQ(At(button, 80, 15), c.color) << c.what;
        EXPECT_EQ(At(button, 59, 29), c.color) << c.what << ": the corner the new region leaves out";
        EXPECT_EQ(At(button, 58, 15), kBorderColors[0]) << c.what;
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        ASSERT_NE(GetWindowRgn(button->Handle(), region), ERROR);
        // A region kept from the old width would have its cut corner at column 99 and would still
        // contain this point, so the test shows that the region was rebuilt for 60 pixels.
        EXPECT_FALSE(PtInRegion(region, 59, 29)) << c.what;
        EXPECT_TRUE(PtInRegion(region, 58, 29)) << c.what;
        DeleteObject(region);
    }
}

// Fades run on the manual clock, so the test decides how many steps have passed. FadeTimer() is
// non-null while a fade runs and null once it has ended or been dropped.
TEST_F(SkinnedRoad, PushButtonFadeEndsInTheTargetColoursAndStopsWithTheSkin)
{
    auto* button = Add<TsButton>(20, 20, 100, 30, u"CTLBUTTON");
    // Both events are switched on because the second half of the test starts its fade with Leave,
    // the first with Hover.
    button->SetAnimatEvents(aeMouseEnter | aeMouseLeave);
    SkinIt(button);
    Hover(button);
    ASSERT_NE(button->FadeTimer(), nullptr);
    m_clock.Advance(20);
    EXPECT_NE(button->FadeTimer(), nullptr); // four steps of 10 ms
    // Together with the 20 ms before, 120 ms have gone by, well past the 40 ms that four steps
    // take. The last frame must then be the plain hot face, not a blend close to it.
    m_clock.Advance(100);
    Settle();
    EXPECT_EQ(button->FadeTimer(), nullptr);
    EXPECT_EQ(At(button, 50, 15), kButtonHotColor);
    EXPECT_EQ(At(button, 1, 15), kBorderColors[1]);

    // A skin removal in the middle of a fade frees its timer; so does destroying the button.
    Leave(button);
    ASSERT_NE(button->FadeTimer(), nullptr);
    Unskin(button);
    EXPECT_EQ(button->FadeTimer(), nullptr);
    SkinIt(button);
    Hover(button);
    ASSERT_NE(button->FadeTimer(), nullptr);
    // Deleted in the middle of a fade. A timer that outlived the button would still be counted by
    // the clock, or would fire into freed memory during the advance that follows.
    delete button;
    m_clock.Advance(100);
    EXPECT_EQ(m_clock.ScheduledCount(), 0);
}

// One probe sits on the glyph and one on the bare face, since they change separately: the glyph
// shows both check state and mouse state, the face just normal or hot.
TEST_F(SkinnedRoad, CheckBoxGlyphFollowsStateAndReadOnlyNeverToggles)
{
    auto* check = Add<TsCheckBox>(20, 20, 120, 20);
    // With automatic sizing the box would shrink to its content, and the face probe at x = 110
    // would fall outside it.
    check->SetAutoSize(false);
    SkinIt(check);
    ASSERT_TRUE(check->SkinData()->Skinned());
    // The glyph starts after the margin, so this is its middle column; 10 is the middle row of the
    // 20 pixel high box.
    const int gx = check->Margin() + kBoxGlyphSize / 2, gy = 10;
    auto expect = [&](uint32_t glyph, uint32_t face, const char* what) {
        Settle();
        EXPECT_EQ(At(check, gx, gy), glyph) << what;
        EXPECT_EQ(At(check, 110, 10), face) << what;
    };
    expect(kUncheckedColors[0], kBoxColor, "unchecked");
    Hover(check);
    expect(kUncheckedColors[1], kBoxHotColor, "hot");
    SendMessageW(check->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_TRUE(check->Pressed());
    expect(kUncheckedColors[2], kBoxHotColor, "pressed");
    SendMessageW(check->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(check->State(), ui::cbChecked);
    expect(kCheckedColors[1], kBoxHotColor, "checked, hot");
    Leave(check);
    // The mouse has gone but the click left the focus on the box, and focus keeps the hot look.
    // The normal colours come back when the form takes the focus next.
    expect(kCheckedColors[1], kBoxHotColor, "checked, focused");
    form->SetFocus();
    expect(kCheckedColors[0], kBoxColor, "checked");
    // Space down and up toggles once.
    SendMessageW(check->Handle(), WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(check->Handle(), WM_KEYUP, VK_SPACE, 0);
    EXPECT_EQ(check->State(), ui::cbUnchecked);
    form->SetFocus();
    // Allowed before the grayed state is set, so that the third state is a legal one for this box.
    check->SetAllowGrayed(true);
    check->SetState(ui::cbGrayed);
    expect(kGrayedColors[0], kBoxColor, "grayed");
    // Mouse-up without a press on the box does nothing.
    SendMessageW(check->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(check->State(), ui::cbGrayed);

    check->SetState(ui::cbUnchecked);
    check->SetReadOnly(true);
    // A box that accepts input would turn to its hot colours here, as it did above; a read-only
    // one must keep index 0 for both glyph and face.
    Hover(check);
    expect(kUncheckedColors[0], kBoxColor, "read-only, no hot look");
    // Mouse and keyboard toggle through separate messages, so both ways are tried before the state
    // is compared once.
    SendMessageW(check->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(check->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    SendMessageW(check->Handle(), WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(check->Handle(), WM_KEYUP, VK_SPACE, 0);
    EXPECT_EQ(check->State(), ui::cbUnchecked);
}

// A panel that knows no skin and paints a colour other than its own.
class PaintingPanel : public ui::Panel {
public:
    using ui::Panel::Panel;
    // A COLORREF with blue at full, green at 0x40 and no red, unlike the yellow the test gives the
    // panel as its Color.
    static constexpr uint32_t kPainted = 0xFF4000;

protected:
    void WndProc(ui::Message& message) override
    {
        // Covers the messages that bring a DC in WParam: an erase, or a paint into a DC supplied
        // by the caller. An ordinary WM_PAINT has a zero WParam and goes on to the base class.
        if ((message.Msg == WM_PAINT || message.Msg == WM_ERASEBKGND) && message.WParam) {
            HDC dc = reinterpret_cast<HDC>(message.WParam);
            HBRUSH brush = CreateSolidBrush(kPainted);
            const RECT all{0, 0, Width(), Height()};
            FillRect(dc, &all, brush);
            DeleteObject(brush);
            // A non-zero result to WM_ERASEBKGND tells the system that the background is done;
            // WM_PAINT is answered with 0.
            message.Result = message.Msg == WM_ERASEBKGND ? 1 : 0;
            return;
        }
        ui::Panel::WndProc(message);
    }
};

TEST_F(SkinnedRoad, CheckBoxShowsWhatAParentThatKnowsNoSkinPaintsUnderIt)
{
    auto* parent = Add<PaintingPanel>(20, 20, 200, 100);
    // Differs from what the panel really paints. A check box that merely filled its background
    // with the parent's Color would show this yellow at the probe and fail.
    parent->SetColor(ui::Color(0x00FFFF));
    auto* check = new TsCheckBox(form.get());
    check->SetParent(parent);
    check->SetBounds(30, 40, 120, 20);
    check->SetAutoSize(false);
    check->SkinData()->SetSkinSection(u"CLEARPANEL"); // a face that shows its parent through
    SkinIt(check);
    ASSERT_TRUE(check->SkinData()->Skinned());
    EXPECT_EQ(At(check, 110, 10), PaintingPanel::kPainted);
}

// The box is unchecked and its unchecked mark is 20 pixels wide, yet the size must come from the
// checked mark. Otherwise the box could change its size whenever it is toggled.
TEST_F(SkinnedRoad, AutoSizedCheckBoxTakesItsSizeFromTheCheckedMarkAndFollowsItsSetters)
{
    // The unchecked mark of this skin is larger than the checked one.
    const int unchecked = skin.ConstData.CheckBoxUnChecked;
    ASSERT_GE(unchecked, 0);
    auto larger = std::make_shared<ui::Bitmap>(3 * 20, 2 * 20, ui::pf24bit);
    // The mask entry now holds a bitmap of 60 x 40, three cells of 20 x 20 across in two rows.
    // This is done before the control exists, so its first sizing already meets the larger mark.
    skin.ma[size_t(unchecked)].Bmp = larger;
    auto* check = Add<TsCheckBox>(20, 20, 10, 10);
    SkinIt(check);
    SendAcMessageTo(check, scSkinRefresh, LPARAM(static_cast<SkinManager*>(&skin))); // sizes it
    ASSERT_TRUE(check->SkinData()->Skinned());
    ASSERT_EQ(check->State(), ui::cbUnchecked);
    const int margin = check->Margin();
    // The margin counts on both sides, the height adds two pixels. Had the unchecked mark been
    // used, the width would be 20 + 2 * margin.
    EXPECT_EQ(check->Width(), kBoxGlyphSize + 2 * margin);
    EXPECT_EQ(check->Height(), kBoxGlyphSize + 2);

    // Each setter that changes the layout resizes the box at once.
    ui::Bitmap glyph(3 * 16, 2 * 16, ui::pf24bit);
    const struct {
        const char* what;
        std::function<void()> set;
        // The expected width after this step. Steps run in order and build on one another: the
        // margin of 6 set first stays, hence the 12 in each sum, and the own glyph of 16 gives 28
        // until it is removed.
        int width;
    } steps[] = {
        {"a wider margin", [&] { check->SetMargin(6); }, kBoxGlyphSize + 12},
        {"a glyph of its own", [&] { check->SetGlyphChecked(glyph); }, 16 + 12},
        {"back to the skin's mark", [&] { check->SetGlyphChecked(ui::Bitmap()); }, kBoxGlyphSize + 12},
    };
    for (const auto& step : steps) {
        // No Settle follows, so the setter itself has to resize the box; a size corrected during a
        // later paint would come too late.
        step.set();
        EXPECT_EQ(check->Width(), step.width) << step.what;
    }
    // The text indent widens a box with a caption.
    check->SetCaption(u"i");
    const int withCaption = check->Width();
    check->SetTextIndent(10);
    // Compared with the width measured just before, which keeps the check independent of how wide
    // the font draws the caption.
    EXPECT_EQ(check->Width(), withCaption + 10);
}

// Follows the press and the release apart: pressing changes just the glyph, and the check moves
// over from the other radio button on the release.
TEST_F(SkinnedRoad, RadioButtonChecksOnlyOnMouseUpAndNeverUnchecks)
{
    auto* radio = Add<TsRadioButton>(20, 20, 120, 20);
    auto* other = Add<TsRadioButton>(20, 50, 120, 20);
    radio->SetAutoSize(false);
    // Starting with the sibling checked gives the click something to take away, which shows that
    // the two buttons still exclude each other.
    other->SetChecked(true);
    SkinIt(radio);
    int ups = 0;
    radio->OnMouseUp = [&](core::Object*, ui::MouseButton, ui::ShiftState, int, int) { ++ups; };
    const int gx = radio->Margin() + kBoxGlyphSize / 2, gy = 10;
    Settle();
    EXPECT_EQ(At(radio, gx, gy), kRadioUncheckedColors[0]);
    SendMessageW(radio->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    Settle();
    EXPECT_FALSE(radio->Checked());
    // The unchecked glyph in its pressed form: the look reacts to the mouse-down while Checked()
    // is still false.
    EXPECT_EQ(At(radio, gx, gy), kRadioUncheckedColors[2]);
    SendMessageW(radio->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    Settle();
    EXPECT_TRUE(radio->Checked());
    EXPECT_FALSE(other->Checked());
    EXPECT_EQ(ups, 1);
    // A second click leaves it checked.
    SendMessageW(radio->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(radio->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(radio->Checked());
    // Read-only: unchanged, but the release is still reported.
    other->SetChecked(true);
    // The sibling was checked again just before, which unchecked this button, so a click that
    // slipped through read-only would show as a change.
    radio->SetReadOnly(true);
    SendMessageW(radio->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(radio->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_FALSE(radio->Checked());
    // Three releases in all: the first click, the second one, and the one on the read-only button.
    EXPECT_EQ(ups, 3);
}

// Keeps two native habits away from a skinned radio button: repainting whole on a size change,
// which the class styles ask for, and the pushed state, which would make the system control show
// its own pressed look.
TEST_F(SkinnedRoad, SkinnedRadioButtonKeepsItsNativeStateUpAndItsClassFreeOfResizeRedraws)
{
    auto* radio = Add<TsRadioButton>(20, 20, 120, 20);
    SkinIt(radio);
    SendAcMessageTo(radio, scSkinRefresh, LPARAM(static_cast<SkinManager*>(&skin)));
    ASSERT_TRUE(radio->SkinData()->Skinned());
    EXPECT_EQ(GetClassLongPtrW(radio->Handle(), GCL_STYLE) & (CS_HREDRAW | CS_VREDRAW), 0u);
    // The state is set by message and read back at once. With the skin in charge the pushed bit
    // must not stick in the native control.
    SendMessageW(radio->Handle(), BM_SETSTATE, TRUE, 0);
    EXPECT_EQ(SendMessageW(radio->Handle(), BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
}

// Class styles belong to the window class, not to one window, so clearing the redraw bits for one
// radio button could reach other buttons. The widths of three other kinds are changed to see that
// they still repaint from edge to edge.
TEST_F(SkinnedRoad, SkinnedRadioButtonsRefreshLeavesOtherButtonsRepaintingWholeWhenWidened)
{
    auto* radio = Add<TsRadioButton>(20, 20, 120, 20);
    SkinIt(radio);
    SendAcMessageTo(radio, scSkinRefresh, LPARAM(static_cast<SkinManager*>(&skin)));
    ASSERT_EQ(GetClassLongPtrW(radio->Handle(), GCL_STYLE) & (CS_HREDRAW | CS_VREDRAW), 0u);
    // Made after the refresh too: a class changed for good would reach them all the same.
    const struct {
        const char* what;
        ui::WinControl* control;
    } cases[] = {
        {"push button", Add<ui::Button>(20, 60, 80, 24)},
        {"check box", Add<ui::CheckBox>(20, 100, 80, 20)},
        {"skinned check box", Add<TsCheckBox>(20, 140, 80, 20)},
    };
    Settle();
    for (const auto& c : cases) {
        HWND wnd = c.control->Handle();
        // Clears what is still waiting to be painted, so the update rectangle read below stems
        // from the widening alone. Nothing is pumped in between, as that would paint it away.
        ValidateRect(wnd, nullptr);
        c.control->SetWidth(c.control->Width() + 40);
        RECT update{};
        ASSERT_TRUE(GetUpdateRect(wnd, &update, FALSE)) << c.what;
        // If the class had lost its redraw bits, just the new strip would be invalid and the
        // rectangle would start at the old right edge, for example at 80 instead of 0.
        EXPECT_EQ(update.left, 0) << c.what << ": only the uncovered strip is repainted";
        EXPECT_EQ(update.right, c.control->Width()) << c.what;
    }
}

TEST_F(SkinnedRoad, SpeedButtonFacesDropDownPartAndFade)
{
    auto* speed = Add<TsSpeedButton>(20, 150, 60, 24);
    SkinIt(speed);
    ASSERT_TRUE(speed->SkinData()->Skinned());
    // The border mask covers the whole face, its centre included.
    EXPECT_EQ(At(speed, 30, 12), kBorderColors[0]);
    Hover(speed);
    Settle();
    EXPECT_EQ(At(speed, 30, 12), kBorderColors[1]);
    Leave(speed);
    Settle();

    // The drop-down part: its own item at the right, pressed while the button is down.
    speed->SetButtonStyle(tbsDropDown);
    // The drop-down part adds 16 pixels to the 60 of the button, so it takes columns 60 to 75.
    EXPECT_EQ(speed->Width(), 76);
    Settle();
    EXPECT_EQ(At(speed, 60 + 1, 12), kBorderColors[0]);
    // A group with AllowAllUp gives the button a lasting down state that needs no mouse and that
    // SetDown(false) can take back a few lines on.
    speed->SetGroupIndex(1);
    speed->SetAllowAllUp(true);
    speed->SetDown(true);
    speed->GraphRepaint();
    Settle();
    EXPECT_EQ(At(speed, 60 + 1, 12), kBorderColors[2]);
    speed->SetDown(false);
    speed->SetButtonStyle(tbsButton);
    Settle();

    // A fade through the animation timer ends in the hot face; suspended, the change is at once.
    speed->SetAnimatEvents(aeMouseEnter | aeMouseLeave);
    Hover(speed);
    ASSERT_NE(speed->FadeTimer(), nullptr);
    // Far more manual time than the fade needs, so no timer may be left and the face must equal
    // the hot colour exactly.
    m_clock.Advance(200);
    Settle();
    EXPECT_EQ(speed->FadeTimer(), nullptr);
    EXPECT_EQ(At(speed, 30, 12), kBorderColors[1]);
    // An engine-wide flag, reset by the fixture's destructor. Leaving still counts among the
    // animated events, so the missing timer below is due to this flag.
    Engine().FadingSuspended = true;
    Leave(speed);
    EXPECT_EQ(speed->FadeTimer(), nullptr);
    Settle();
    EXPECT_EQ(At(speed, 30, 12), kBorderColors[0]);
}

// A direct repaint of a graphic control draws into the parent's window, where siblings lying over
// it have no window of their own to protect them. The test repaints the button alone and looks at
// the part the label covers.
TEST_F(SkinnedRoad, SpeedButtonRepaintKeepsTheSiblingOverItAndDrawsTheSkinsArrow)
{
    auto* speed = Add<TsSpeedButton>(20, 150, 60, 24);
    speed->SetButtonStyle(tbsDropDown);
    // A graphic sibling after the button covers its left 10 pixels.
    auto* cover = Add<ui::Label>(10, 145, 20, 34);
    cover->SetTransparent(false);
    cover->SetColor(ui::Color(0x0000FF));
    SkinIt(speed);
    ASSERT_TRUE(speed->SkinData()->Skinned());
    EXPECT_EQ(At(speed, 5, 12), 0x0000FFu);
    // Marks the cached face as out of date, so the repaint builds a new one.
    speed->SkinData()->BGChanged = true;
    speed->GraphRepaint();
    // GDI may hold drawing calls back in a batch. They are flushed here instead of settling, since
    // an ordinary paint pass would put the label back on top and hide what the direct repaint did.
    GdiFlush();
    EXPECT_EQ(At(speed, 5, 12), 0x0000FFu) << "a direct repaint keeps the sibling over the button";
    EXPECT_EQ(At(speed, 30, 12), kBorderColors[0]);

    // The arrow part shows the skin's bottom-arrow glyph (black here), none without one.
    auto blackInPart = [&] {
        // Scans the inside of the drop-down part, columns 62 to 73 of 60 to 75, and leaves out its
        // border, which might be dark as well. The first black pixel ends the search.
        for (int y = 2; y < 22; ++y)
            for (int x = 62; x < 74; ++x)
                if (At(speed, x, y) == 0)
                    return true;
        return false;
    };
    ASSERT_LT(skin.ConstData.MaskArrowBottom, 0);
    EXPECT_FALSE(blackInPart());
    // The test skin has no bottom arrow, so its top arrow is borrowed for the slot. With the index
    // negative nothing black may appear, with a valid one the glyph must.
    skin.ConstData.MaskArrowBottom = skin.ConstData.MaskArrowTop;
    ASSERT_GE(skin.ConstData.MaskArrowBottom, 0);
    speed->SkinData()->BGChanged = true;
    speed->GraphRepaint();
    Settle();
    EXPECT_TRUE(blackInPart());
    skin.ConstData.MaskArrowBottom = -1;
}

// A menu that notes, instead of showing itself, what the button looked like when it was asked.
class NotingMenu : public ui::PopupMenu {
public:
    using ui::PopupMenu::PopupMenu;
    // Returns at once instead of running a menu loop, so for the button the menu has been opened
    // and closed again within the call. What it notes is therefore the state in the very moment
    // the menu would show.
    void Popup(int, int) override
    {
        ++shown;
        auto* button = dynamic_cast<TsSpeedButton*>(PopupComponent());
        // A fatal assertion leaves just this function, not the test. The notes then keep their
        // starting values.
        ASSERT_NE(button, nullptr);
        stateWhileOpen = button->State();
        fadeWhileOpen = button->FadeTimer() != nullptr;
    }
    int shown = 0;
    ui::ButtonState stateWhileOpen = ui::bsUp;
    // Starts as true, so a menu that was never asked to open fails the test's expectation of no
    // running fade.
    bool fadeWhileOpen = true;
};

TEST_F(SkinnedRoad, SpeedButtonDropDownPressStopsTheFadeAndHoldsTheButtonDownWhileTheMenuIsOpen)
{
    // The button is 76 pixels wide with its drop-down part, so x = 10 is on the face and x = 70 on
    // the arrow. Without a click handler the whole button opens the menu and is held down; with
    // one, a press on the arrow leaves the face up.
    const struct {
        const char* what;
        bool withClick;
        int x;
        ui::ButtonState whileOpen;
    } cases[] = {{"menu only, pressed on the face", false, 10, ui::bsDown},
                 {"menu only, pressed on the arrow", false, 70, ui::bsDown},
                 {"with a click, pressed on the arrow", true, 70, ui::bsUp}};
    for (const auto& c : cases) {
        auto* speed = Add<TsSpeedButton>(20, 150, 60, 24);
        speed->SetButtonStyle(tbsDropDown);
        NotingMenu menu;
        speed->SetDropdownMenu(&menu);
        if (c.withClick)
            speed->OnClick = [](core::Object*) {};
        speed->SetAnimatEvents(aeMouseEnter | aeMouseLeave);
        SkinIt(speed);
        Hover(speed);
        // Precondition: a fade has to be running when the press arrives, otherwise its absence
        // during the popup would prove nothing.
        ASSERT_NE(speed->FadeTimer(), nullptr) << c.what;
        // The menu is asked to open inside this call, so its notes can be checked right
        // afterwards, before any release.
        speed->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, 12));
        EXPECT_EQ(menu.shown, 1) << c.what;
        EXPECT_FALSE(menu.fadeWhileOpen) << c.what;
        EXPECT_EQ(menu.stateWhileOpen, c.whileOpen) << c.what;
        EXPECT_EQ(speed->State(), ui::bsUp) << c.what << ": up once the menu closed";
        speed->Perform(WM_LBUTTONUP, 0, MAKELPARAM(c.x, 12));
        Leave(speed);
        Settle();
        // The menu is a local of the loop body and dies at the end of the round. The button lets
        // go of it and is deleted first, which also clears the place for the next button.
        speed->SetDropdownMenu(nullptr);
        delete speed;
    }
}

TEST_F(SkinnedRoad, SpeedButtonMirrorsItsOneCellAlphaGlyphBelowItWhenReflected)
{
    ui::Bitmap glyph(24, 24, ui::pf32bit);
    for (int y = 0; y < glyph.Height(); ++y) {
        uint8_t* row = glyph.ScanLine(y);
        for (int x = 0; x < glyph.Width(); ++x) {
            // Rows of a 32-bit bitmap hold blue, green, red and alpha in that order, so the first
            // two bytes are cleared here and the last two set on the next line.
            row[x * 4 + 0] = row[x * 4 + 1] = 0;
            row[x * 4 + 2] = row[x * 4 + 3] = 0xFF; // opaque red
        }
    }
    for (bool reflected : {false, true}) {
        // At 60 pixels high there is room under the 24 pixel glyph for its mirror image.
        auto* speed = Add<TsSpeedButton>(20, 150, 60, 60);
        speed->SetGlyph(glyph);
        speed->SetReflected(reflected);
        SkinIt(speed);
        ASSERT_TRUE(speed->SkinData()->Skinned());
        const RECT r = speed->ImgRect();
        const int x = (r.left + r.right) / 2;
        EXPECT_TRUE(Near(At(speed, x, r.top + 4), 0x0000FF)) << "the glyph itself, reflected " << reflected;
        // One row below the glyph's rectangle. Without reflection this is the bare face; with it,
        // red from the mirrored glyph is mixed in, so the low byte rises. The exact strength is
        // left open.
        const uint32_t under = At(speed, x, r.bottom + 1);
        if (reflected)
            EXPECT_GT(under & 0xFF, kBorderColors[0] & 0xFF) << std::hex << under;
        else
            EXPECT_EQ(under, kBorderColors[0]);
        delete speed;
    }
}

// The pressed border must appear when sizing starts and go when it ends, though the splitter is
// never moved: press and release are at the same point.
TEST_F(SkinnedRoad, SplitterShowsStateTwoWhileSizing)
{
    auto* left = Add<ui::Panel>(0, 0, 100, 300);
    left->SetAlign(ui::alLeft);
    auto* splitter = new TsSplitter(form.get());
    splitter->SetParent(form.get());
    // Placed to the right of the 100 pixel wide panel before it is aligned, so that the alignment
    // puts it after the panel and not at the form's edge.
    splitter->SetLeft(120);
    splitter->SetAlign(ui::alLeft);
    splitter->SetResizeStyle(rsUpdate);
    SkinIt(splitter);
    ASSERT_TRUE(splitter->SkinData()->Skinned());
    EXPECT_EQ(At(splitter, 0, 100), kBorderColors[0]);
    splitter->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 100));
    EXPECT_TRUE(splitter->Sizing());
    Settle();
    EXPECT_EQ(At(splitter, 0, 100), kBorderColors[2]);
    splitter->Perform(WM_LBUTTONUP, 0, MAKELPARAM(2, 100));
    // The press came through Perform and may have captured the mouse. Releasing it keeps later
    // mouse input from being sent to this window.
    ReleaseCapture();
    Settle();
    EXPECT_FALSE(splitter->Sizing());
    EXPECT_EQ(At(splitter, 0, 100), kBorderColors[0]);
}

TEST_F(SkinnedRoad, LabelPaintsItsSectionAndTakesTheHotFontColour)
{
    auto* label = Add<TsLabel>(20, 200, 100, 20);
    // Keeps the label at 100 pixels. The narrow caption then stays far from the probe at x = 90,
    // which sees the background alone.
    label->SetAutoSize(false);
    label->SetCaption(u"i");
    label->SetSkinSection(u"CTLLABEL");
    Settle();
    EXPECT_EQ(At(label, 90, 10), 0xF0C0A0u);
    EXPECT_EQ(label->Font().FontColor(), kLabelFontColor);
    Hover(label);
    Settle();
    // Font() hands out the colour for the present state, so the change can be read without looking
    // for text pixels on the screen.
    EXPECT_EQ(label->Font().FontColor(), kLabelHotFontColor);
    Leave(label);
    Settle();
    EXPECT_EQ(label->Font().FontColor(), kLabelFontColor);
}

// A label painted onto a canvas the test holds.
class CanvasLabel : public TsLabel {
public:
    using TsLabel::TsLabel;
    // Opens the protected Paint, so a label can be drawn without its form or parent painting
    // first.
    void PaintOn(ui::Canvas& canvas) { Paint(canvas); }
};

// A disabled label mixes its text colour with what lies behind it. Here the parent answers with a
// cache that has no pixels yet, so the colour of the box's section has to take its place.
TEST_F(SkinnedRoad, DisabledLabelOverAGroupBoxWithoutAPictureYetBlendsWithTheBoxColour)
{
    // A caption-skinned group box answers for its children with its cache, empty before it paints.
    auto* box = Add<TsGroupBox>(20, 140, 200, 120, u"CTLGROUP");
    box->SetCaptionSkin(u"CTLPANEL");
    auto* label = new CanvasLabel(form.get());
    label->SetParent(box);
    label->SetBounds(10, 30, 80, 20);
    label->SetCaption(u"i");
    label->SetEnabled(false);
    ASSERT_TRUE(box->SkinData()->Skinned());
    CacheBitmap* picture = box->SkinData()->CacheBmp();
    // Guards the situation under test. Pumping messages before this point could paint the box and
    // fill its cache, which is why neither Settle nor SkinIt is called.
    ASSERT_TRUE(!picture || picture->Empty());
    ui::Bitmap target(80, 20, ui::pf24bit);
    label->PaintOn(target.Canvas());
    // The expected text colour is the label's own colour and the group colour blended with the
    // factor 0.4. It is read from the canvas font, so no text pixels have to be found.
    EXPECT_EQ(target.Canvas().Font().FontColor(), BlendColors(ui::ColorToRGB(label->Font().FontColor()), kGroupColor, 0.4));
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(SkinnedRoad, EditFrameAndNativeColoursFollowTheSection)
{
    auto* edit = Add<TsEdit>(20, 20, 120, 24, u"CTLEDIT");
    auto* other = Add<TsEdit>(20, 60, 120, 24);
    SkinIt(edit);
    ASSERT_TRUE(edit->SkinData()->Skinned());
    struct Step {
        const char* what;
        // Who gets the focus in this step; null leaves it where it is.
        ui::WinControl* focus;
        uint32_t frame, color;
    } steps[] = {
        {"normal", nullptr, kBorderColors[0], kEditColor},
        {"focused", edit, kBorderColors[1], kEditHotColor},
        {"focus gone", other, kBorderColors[0], kEditColor},
    };
    for (const Step& step : steps) {
        if (step.focus)
            step.focus->SetFocus();
        edit->Invalidate();
        Settle();
        // Column 0 of the window rectangle is part of the non-client frame, which client
        // coordinates from At would miss.
        EXPECT_EQ(AtWindow(edit->Handle(), 0, 12), step.frame) << step.what;
        EXPECT_EQ(ui::ColorToRGB(edit->GetColor()), step.color) << step.what;
        EXPECT_EQ(edit->Font().FontColor(), step.focus == edit ? 0x800000u : 0u) << step.what;
    }
    // A printed edit shows the same frame.
    auto printed = std::make_unique<ui::Bitmap>(edit->Width(), edit->Height(), ui::pf24bit);
    // WM_PRINT draws into the DC handed over. The non-client flag asks for the frame, which the
    // check after it reads at the same column as on the screen.
    SendMessageW(edit->Handle(), WM_PRINT, WPARAM(printed->Canvas().Handle()), PRF_NONCLIENT | PRF_CLIENT);
    EXPECT_EQ(printed->PixelColor(0, 12), kBorderColors[0]);
}

TEST_F(SkinnedRoad, EditPasswordFaceHandsOnlyPasswordCharactersToTheWriter)
{
    auto* edit = Add<RecordingEdit>(20, 100, 120, 24, u"CTLEDIT");
    edit->SetPasswordChar(u'*');
    SkinIt(edit);
    ASSERT_TRUE(edit->SkinData()->Skinned());
    // The disabled edit draws its text itself and so goes through WriteText, where the recorder
    // sits.
    edit->SetEnabled(false);
    const struct {
        const char* what;
        core::String text;
    } cases[] = {{"short", u"secret"}, {"10,000 characters", core::String(10000, u'x')}, {"empty", u""}};
    for (const auto& c : cases) {
        edit->SetText(c.text);
        // Setting the text may already have caused a build. Clearing the record after it leaves
        // the strings of the one explicit build.
        edit->written.clear();
        edit->PrepareFace();
        ASSERT_EQ(edit->written.size(), 1u) << c.what;
        // Same length, different characters: "secret" must arrive as six asterisks, 10,000
        // characters as 10,000, and an empty text as one call with an empty string.
        EXPECT_EQ(edit->written[0], core::String(c.text.size(), u'*')) << c.what;
    }
    // The disabled face painted on the screen goes through the same writer.
    edit->SetText(u"secret");
    edit->written.clear();
    edit->SkinData()->BGChanged = true;
    edit->Invalidate();
    Settle();
    // Painting may write more than once here, so every recorded string is compared and the number
    // is left open.
    ASSERT_FALSE(edit->written.empty());
    for (const core::String& text : edit->written)
        EXPECT_EQ(text, u"******");
}

TEST_F(SkinnedRoad, StatusBarPaintsItsSectionDividersAndGrip)
{
    auto* bar = Add<TsStatusBar>(0, 0, 300, 22, u"CTLSTATUS");
    bar->AddPanel()->SetWidth(50);
    bar->AddPanel()->SetWidth(60);
    bar->AddPanel();
    bar->SetSizeGrip(true);
    SkinIt(bar);
    ASSERT_TRUE(bar->SkinData()->Skinned());
    // Read back from the bar instead of using the 300 x 22 given above, since the bar may have
    // been aligned to its form.
    const int w = bar->Width(), h = bar->Height();
    const struct {
        const char* what;
        int x, y;
        uint32_t color;
    } probes[] = {
        {"first panel", 20, 4, kStatusColor},
        {"divider after the first panel", 47, h / 2, kBorderColors[0]},
        {"divider after the second panel", 107, h / 2, kBorderColors[0]},
        {"second panel", 80, 4, kStatusColor},
        {"grip", w - 1, h - 1, kGripColor},
    };
    for (const auto& p : probes)
        EXPECT_EQ(At(bar, p.x, p.y), p.color) << p.what;
    // A simple text: no dividers.
    bar->SetSimplePanel(true);
    Settle();
    // The same point that showed the first divider; with a simple panel it must be plain section
    // colour.
    EXPECT_EQ(At(bar, 47, h / 2), kStatusColor);
    // A new simple text alone shows at once, and so does its removal.
    auto textShown = [&] {
        // Looks for any pixel that is not the bar's colour, leaving out three rows at top and
        // bottom and the first two columns so that a border does not pass for text.
        for (int y = 3; y < h - 3; ++y)
            for (int x = 2; x < 60; ++x)
                if (At(bar, x, y) != kStatusColor)
                    return true;
        return false;
    };
    bar->SetSimpleText(u"WWWW");
    Settle();
    EXPECT_TRUE(textShown());
    bar->SetSimpleText(u"");
    Settle();
    EXPECT_FALSE(textShown());
}

TEST_F(SkinnedRoad, GripAndDropDownArrowLayTheirMaskedImagesAtFullStrength)
{
    // The grip becomes an image with a transparency mask below it that lets every pixel through.
    const int grip = GlobalMaskIndex(&skin, u"GRIPIMAGE");
    ASSERT_GE(grip, 0);
    // The skin's own entry is copied before it is overwritten and put back at the end of the test.
    const MaskData kept = skin.ma[size_t(grip)];
    constexpr uint32_t kImage = 0x2040C0;
    // Three state cells of 6 x 6 side by side, their masks below them.
    auto bmp = std::make_shared<ui::Bitmap>(18, 12, ui::pf24bit);
    bmp->Canvas().SetBrushColor(ui::Color(kImage));
    bmp->Canvas().FillRect(RECT{0, 0, 18, 6});
    bmp->Canvas().SetBrushColor(ui::Color(0));
    // Black in the lower half is the mask that lets the image through completely, so the colour on
    // the screen must equal kImage exactly, with no trace of the face under it.
    bmp->Canvas().FillRect(RECT{0, 6, 18, 12});
    MaskData& m = skin.ma[size_t(grip)];
    m.Bmp = bmp;
    m.R = Rect{0, 0, 18, 12};
    // One mask row below the images. With three images the 18 x 12 bitmap divides into cells of 6
    // x 6: 18 / 3 across and 12 / 2 down.
    m.MaskType = 1;
    m.ImageCount = 3;
    // The same entry serves as the drop-down arrow, so one bitmap tests two drawing places.
    skin.ConstData.MaskArrowBottom = grip;

    auto* bar = Add<TsStatusBar>(0, 0, 300, 22, u"CTLSTATUS");
    bar->SetSizeGrip(true);
    auto* speed = Add<TsSpeedButton>(20, 150, 60, 24);
    speed->SetButtonStyle(tbsDropDown);
    SkinIt(bar);
    SkinIt(speed);
    ASSERT_TRUE(bar->SkinData()->Skinned());
    ASSERT_TRUE(speed->SkinData()->Skinned());
    // Three pixels in from the corner is about the middle of a 6 x 6 grip laid into it.
    EXPECT_EQ(At(bar, bar->Width() - 3, bar->Height() - 3), kImage) << "grip";
    // The drop-down part is 16 pixels wide, so 8 back from the right edge is its middle, column 68
    // of 76.
    EXPECT_EQ(At(speed, speed->Width() - 8, 12), kImage) << "drop-down arrow";
    skin.ConstData.MaskArrowBottom = -1;
    skin.ma[size_t(grip)] = kept;
}

// Graphic children have no window and are drawn by their parent. An erase that paints the bar's
// face must therefore draw them again, or they would vanish until the next full paint.
TEST_F(SkinnedRoad, StatusBarErasedKeepsItsGraphicChildrenOnTop)
{
    auto* bar = Add<TsStatusBar>(0, 0, 300, 22, u"CTLSTATUS");
    auto* mark = new ui::Label(form.get());
    mark->SetParent(bar);
    mark->SetBounds(100, 4, 20, 14);
    mark->SetTransparent(false);
    mark->SetColor(ui::Color(0x0000FF));
    SkinIt(bar);
    ASSERT_TRUE(bar->SkinData()->Skinned());
    ui::Bitmap erased(bar->Width(), bar->Height(), ui::pf24bit);
    // The erase goes into a bitmap instead of the screen, so a later WM_PAINT cannot mend the
    // picture before it is read.
    SendMessageW(bar->Handle(), WM_ERASEBKGND, WPARAM(erased.Canvas().Handle()), 0);
    EXPECT_EQ(erased.PixelColor(20, 10), kStatusColor);
    EXPECT_EQ(erased.PixelColor(110, 10), 0x0000FFu);
}

TEST_F(SkinnedRoad, StatusBarHandsOwnerDrawnPanelsToItsEvent)
{
    auto* bar = Add<TsStatusBar>(0, 0, 300, 22, u"CTLSTATUS");
    bar->AddPanel()->SetWidth(50);
    ui::StatusPanel* drawn = bar->AddPanel();
    drawn->SetWidth(60);
    drawn->SetText(u"text");
    drawn->SetStyle(ui::psOwnerDraw);
    bar->AddPanel();
    std::vector<RECT> rects;
    // Fails if any other panel is handed over, notes the rectangle, and fills it in red so that
    // the probe can tell that the event's drawing was kept.
    bar->OnDrawPanel = [&](ui::StatusBar*, ui::StatusPanel* panel, ui::Canvas& canvas, const RECT& r) {
        EXPECT_EQ(panel, drawn);
        rects.push_back(r);
        canvas.SetBrushColor(ui::Color(0x0000FF));
        canvas.FillRect(r);
    };
    SkinIt(bar);
    ASSERT_TRUE(bar->SkinData()->Skinned());
    ASSERT_FALSE(rects.empty());
    // The panel's rectangle shrunk by one pixel; the divider is still the skin's.
    EXPECT_EQ(rects.back().left, 51);
    // The second panel reaches from 50 to 110, which gives 51 and 109 after taking one pixel off
    // each side.
    EXPECT_EQ(rects.back().right, 109);
    EXPECT_EQ(At(bar, 80, 4), 0x0000FFu);
    EXPECT_EQ(At(bar, 20, 4), kStatusColor);
}

TEST_F(SkinnedRoad, PanelAndGroupBoxPaintTheirSectionsBandAndCaptionSkin)
{
    auto* panel = Add<TsPanel>(240, 20, 120, 80, u"CTLPANEL");
    panel->SetBevelOuter(ui::bvNone);
    auto* box = Add<TsGroupBox>(20, 140, 200, 120, u"CTLGROUP");
    box->SetCaption(u"Box");
    SkinIt(panel);
    SkinIt(box);
    ASSERT_TRUE(panel->SkinData()->Skinned());
    ASSERT_TRUE(box->SkinData()->Skinned());
    // Measured before the caption skin is set; the same point is read before and after, so the
    // change there comes from the caption skin alone.
    const RECT caption = box->CaptionRect();
    // The white probes lie in the band above the group frame, where the box has to show its white
    // parent and not its own section.
    const struct {
        const char* what;
        ui::Control* control;
        int x, y;
        uint32_t color;
    } probes[] = {
        {"panel face", panel, 5, 5, kPanelColor},
        {"group frame, left edge", box, 0, 60, kBorderColors[0]},
        {"band above the frame, right of the caption", box, 195, 1, 0xFFFFFF},
        {"caption background over a plain parent", box, int(caption.left) + 1, 2, 0xFFFFFF},
    };
    for (const auto& p : probes)
        EXPECT_EQ(At(p.control, p.x, p.y), p.color) << p.what;
    box->SetCaptionSkin(u"CTLPANEL");
    Settle();
    EXPECT_EQ(At(box, int(caption.left) + 1, 2), kPanelColor) << "caption skin";
}

TEST_F(SkinnedRoad, PictureOfNestedPanelsShowsEachAtItsOwnPlace)
{
    // Panels of their own colours, each 20 pixels into its parent.
    const uint32_t colors[3] = {0xC08040, 0x40C080, 0x4080C0};
    ui::WinControl* parent = form.get();
    TsPanel* panels[3] = {};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new TsPanel(form.get());
        panel->SetParent(parent);
        // Sizes are 200 x 150, 140 x 100 and 80 x 50. In the outer panel's coordinates the child
        // covers columns 20 to 159 and the grandchild 40 to 119, so a place that was not summed
        // over the parents would miss the probes.
        panel->SetBounds(20, 20, 200 - 60 * i, 150 - 50 * i);
        panel->SetBevelOuter(ui::bvNone);
        panel->SkinData()->SetSkinSection(u"CTLPANEL");
        // Lets the panel show its own colour in place of the section's, which makes the three
        // panels distinguishable though they share a section.
        panel->SkinData()->SetCustomColor(true);
        panel->SetColor(ui::Color(colors[i]));
        SkinIt(panel);
        ASSERT_TRUE(panel->SkinData()->Skinned());
        panels[i] = panel;
        parent = panel;
    }
    // The picture a fade shows.
    ui::Bitmap picture(panels[0]->Width(), panels[0]->Height(), ui::pf24bit);
    // Draws the outer panel together with its nested children into the bitmap, with no help from
    // the screen.
    PaintControlToBitmap(picture, panels[0], 0, nullptr, 0);
    GdiFlush();
    const struct {
        const char* what;
        int x, y;
        uint32_t color;
    } probes[] = {
        {"the outer panel", 5, 5, colors[0]},
        {"the child", 25, 25, colors[1]},
        {"the grandchild", 45, 45, colors[2]},
        {"the child beyond the grandchild", 130, 95, colors[1]},
    };
    for (const auto& p : probes)
        EXPECT_EQ(uint32_t(ui::ColorToRGB(picture.PixelColor(p.x, p.y))) & 0xFFFFFF, p.color) << p.what;
}

// The glyph's state shows whether the list is open. The list gets a skinned wrapper just when it
// has more items than fit, tried on both sides of the limit with 16 and 17 items.
TEST_F(SkinnedRoad, ComboBoxFaceAndButtonFollowTheListAndTheListIsWrappedOnlyWhenItScrolls)
{
    const struct {
        const char* what;
        int items;
        bool wrapped;
    } cases[] = {{"no items", 0, false}, {"as many items as the drop-down count", 16, false},
                 {"one item more", 17, true}};
    int y = 20;
    for (const auto& c : cases) {
        auto* combo = Add<TsComboBox>(240, y, 120, 24);
        // Every combo goes 40 pixels below the last, so earlier ones stay visible without
        // overlapping.
        y += 40;
        combo->SetStyle(ui::csDropDownList);
        for (int i = 0; i < c.items; ++i)
            combo->Items().Add(u"item");
        SkinIt(combo);
        ASSERT_TRUE(combo->SkinData()->Skinned()) << c.what;
        EXPECT_EQ(combo->ButtonHeight(), kComboGlyphSize.cy) << c.what;
        const RECT b = combo->ButtonRect();
        // The glyph is centred in the button rectangle, so its left edge plus half its width is
        // the middle. For a button of 20 and a glyph of 10 that is left + 5 + 5.
        const int gx = b.left + (b.right - b.left - kComboGlyphSize.cx) / 2 + kComboGlyphSize.cx / 2;
        const int gy = (combo->Height() - kComboGlyphSize.cy) / 2 + kComboGlyphSize.cy / 2;
        EXPECT_EQ(AtWindow(combo->Handle(), 1, 2), kComboColor) << c.what;
        EXPECT_EQ(AtWindow(combo->Handle(), gx, gy), kComboGlyphColors[0]) << c.what;

        combo->SetDroppedDown(true);
        Settle();
        EXPECT_TRUE(combo->ListDropped()) << c.what;
        EXPECT_EQ(AtWindow(combo->Handle(), gx, gy), kComboGlyphColors[2]) << c.what << ": pressed while down";
        COMBOBOXINFO info{};
        // GetComboBoxInfo fails unless the size is filled in beforehand. It is used to get the
        // handle of the drop-down list, which is a window of its own.
        info.cbSize = sizeof(info);
        ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
        EXPECT_EQ(GetWrapper(info.hwndList) != nullptr, c.wrapped) << c.what;
        combo->SetDroppedDown(false);
        Settle();
        // Just the pressed glyph is ruled out, as the closed combo may be normal or hot.
        EXPECT_NE(AtWindow(combo->Handle(), gx, gy), kComboGlyphColors[2]) << c.what << ": up once closed";

        Unskin(combo);
        // The list's handle is asked for again after the removal, so the check applies to the list
        // the combo has now.
        ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
        EXPECT_EQ(GetWrapper(info.hwndList), nullptr) << c.what;
        EXPECT_NE(AtWindow(combo->Handle(), gx, gy), kComboGlyphColors[0]) << c.what;
    }
}

TEST_F(SkinnedRoad, ScrollBoxPaintsItsFrameFromTheCacheAndItsBarsFromTheSkin)
{
    auto* box = Add<TsScrollBox>(20, 20, 160, 120);
    auto* tall = Add<ui::Panel>(0, 0, 100, 400);
    // A child of 400 pixels in a box of 120 makes the vertical bar appear, and with it the scroll
    // wrapper the test needs.
    tall->SetParent(box);
    box->SkinData()->SetSkinSection(u"CTLEDIT");
    Settle();
    ASSERT_TRUE(box->SkinData()->Skinned());
    ASSERT_NE(box->ListSW(), nullptr);
    HWND wnd = box->Handle();
    RECT window{}, v{};
    GetWindowRect(wnd, &window);
    box->ListSW()->VertBarRect(wnd, v);
    // The rectangle comes in screen coordinates; taking off the window's origin makes it fit
    // AtWindow and the printed bitmap alike, so both loops share the same probes.
    OffsetRect(&v, -window.left, -window.top);
    const int arrow = GetScrollMetric(*box->ListSW()->sBarVert, 0, true);
    const struct {
        const char* what;
        int x, y;
        uint32_t color;
    } probes[] = {
        {"frame", 0, 60, kBorderColors[0]},
        {"bottom arrow of the vertical bar", (v.left + v.right) / 2, v.bottom - arrow / 2, WindowTestColor(wtBtnBottom, 0)},
    };
    for (const auto& p : probes)
        EXPECT_EQ(AtWindow(wnd, p.x, p.y), p.color) << p.what;
    // Printed, the frame and the bars come along.
    auto printed = std::make_unique<ui::Bitmap>(box->Width(), box->Height(), ui::pf24bit);
    SendMessageW(wnd, WM_PRINT, WPARAM(printed->Canvas().Handle()), PRF_NONCLIENT | PRF_CLIENT);
    for (const auto& p : probes)
        EXPECT_EQ(printed->PixelColor(p.x, p.y), p.color) << p.what << " (printed)";
    // Scrolling is announced around the base scrolling and keeps the skinned frame.
    int before = 0, after = 0;
    box->OnBeforeScroll = [&](core::Object*) { ++before; };
    box->OnAfterScroll = [&](core::Object*) { ++after; };
    box->ScrollBy(0, -40);
    Settle();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(AtWindow(wnd, 0, 60), kBorderColors[0]);
    // The skin going frees the wrapper.
    Unskin(box);
    // Asked once the removal has been handled, as the wrapper existed up to that point and
    // scrolled the box above.
    EXPECT_EQ(box->ListSW(), nullptr);
}

TEST_F(SkinnedRoad, ScrollBoxPaintedDirectlyDrawsItsBorderStraightAndRedrawsOnlyTheUncoveredStrip)
{
    auto* box = Add<TsScrollBox>(20, 20, 160, 120);
    box->SkinData()->SetSkinSection(u"CTLEDIT"); // a plain section: no cache needed
    auto* top = Add<ui::Panel>(0, 0, 100, 60);
    top->SetParent(box);
    auto* bottom = Add<ui::Panel>(0, 90, 100, 300);
    bottom->SetParent(box);
    Settle();
    ASSERT_TRUE(box->SkinData()->Skinned());
    ASSERT_FALSE(box->SkinData()->NeedsCachePaint());
    ASSERT_NE(box->ListSW(), nullptr);
    HWND wnd = box->Handle();
    // A WParam of 1 stands for the whole frame, so the complete border is drawn now and its pixel
    // can be read without waiting.
    SendMessageW(wnd, WM_NCPAINT, 1, 0);
    EXPECT_EQ(AtWindow(wnd, 0, 60), kBorderColors[0]);
    CacheBitmap* cache = box->SkinData()->CacheBmp();
    EXPECT_TRUE(!cache || cache->Empty()) << "no cache is kept for the frame";

    // The vertical thumb dragged down by 40: only the 40 rows it uncovered at the bottom are redrawn.
    box->ListSW()->fThumbTracking = true;
    // Imitates a thumb being dragged, without a mouse: the wrapper's flag and the shared tracking
    // record are set by hand, and both are put back after the scroll.
    Tracking().PressBar = 1;
    const LPARAM vertical = MAKELPARAM(SB_THUMBTRACK, WM_VSCROLL);
    SendAcMessage(wnd, scBeforeScroll, vertical);
    box->VertScrollBar().SetPosition(box->VertScrollBar().Position() + 40);
    // The children are validated after the position moved but before the end of the scroll is
    // announced, so what is invalid afterwards was marked by the after-scroll step.
    ValidateRect(top->Handle(), nullptr);
    ValidateRect(bottom->Handle(), nullptr);
    SendAcMessage(wnd, scAfterScroll, vertical);
    box->ListSW()->fThumbTracking = false;
    Tracking().PressBar = -1;
    // After scrolling by 40 the upper panel ends at row 20 and the lower one reaches from row 50
    // past the bottom edge. The uncovered strip is the last 40 of fewer than 120 rows, so it
    // touches just the lower one.
    EXPECT_FALSE(GetUpdateRect(top->Handle(), nullptr, FALSE)) << "a child above the strip";
    EXPECT_TRUE(GetUpdateRect(bottom->Handle(), nullptr, FALSE)) << "a child in the strip";
}

TEST_F(SkinnedRoad, BorderlessScrollBoxKeepsItsSectionBorderPaintedDirectlyAndFromItsCache)
{
    auto* box = Add<TsScrollBox>(20, 20, 160, 120, u"CTLEDIT");
    box->SetBorderStyle(ui::bsNoBorder);
    // Lies in columns 70 to 109, clear of the probes at x = 0, x = 40 and the right edge.
    auto* child = Add<ui::Panel>(70, 0, 40, 40);
    child->SetParent(box);
    Settle();
    ASSERT_TRUE(box->SkinData()->Skinned());
    constexpr uint32_t kCustom = 0x3050D0;
    // A plain section is painted straight; an OnPaint handler takes the box to its cache (a hover
    // would too), where the image of the whole box lies under the bars.
    const struct {
        const char* what;
        bool cached, bar, custom;
    } cases[] = {
        {"painted directly", false, false, false},
        {"from its cache", true, false, false},
        {"painted directly, with a bar", false, true, false},
        {"from its cache, with a bar", true, true, false},
        {"painted directly in a custom colour", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The box is reused for all cases, so the handler of the previous one has to go before the
        // present case decides.
        box->OnPaint = nullptr;
        if (c.cached)
            box->OnPaint = [](ui::Bitmap&) {};
        box->SkinData()->SetCustomColor(c.custom);
        box->SetColor(c.custom ? ui::Color(kCustom) : ui::clBtnFace);
        // 400 pixels overflow the box and bring the vertical bar; 40 fit and remove it again.
        child->SetHeight(c.bar ? 400 : 40);
        box->SkinData()->BGChanged = true;
        box->Invalidate();
        Settle();
        RECT client{};
        GetClientRect(box->Handle(), &client);
        // With no border style the client area is as wide as the box, 160, unless a bar takes a
        // part of it. This confirms that the case is the one its name says.
        ASSERT_EQ(client.right < 160, c.bar) << "a vertical bar shows";
        EXPECT_EQ(At(box, 0, 60), kBorderColors[0]) << "left border";
        EXPECT_EQ(At(box, 40, client.bottom - 1), kBorderColors[0]) << "bottom border";
        // The cache shows the border mask's own middle inside (here the border's colour).
        const uint32_t inside = At(box, 40, 60);
        if (!c.cached) {
            EXPECT_EQ(inside, c.custom ? kCustom : kEditColor) << "inside the border";
        }
        // The border belongs to the whole box, so its right edge lies under the bar when there is
        // one. The last client column must then look like the inside, not like a second border.
        EXPECT_EQ(At(box, client.right - 1, 60), c.bar ? inside : kBorderColors[0])
            << (c.bar ? "beside the bar, no border line" : "right border");
    }
}

// A container that knows the skin only as far as to hand its children a picture of its own.
class PicturePanel : public ui::Panel {
public:
    // Paints the picture once: two bands that meet at row 60, so a child can be tested for showing
    // the right rows of it.
    explicit PicturePanel(core::Component* owner) : ui::Panel(owner)
    {
        m_picture.Canvas().SetBrushColor(ui::Color(0x2040C0));
        m_picture.Canvas().FillRect(RECT{0, 0, 200, 60});
        m_picture.Canvas().SetBrushColor(ui::Color(0xC04020));
        m_picture.Canvas().FillRect(RECT{0, 60, 200, 120});
    }
    static uint32_t PictureAt(int y) { return y < 60 ? 0x2040C0 : 0xC04020; }

protected:
    void WndProc(ui::Message& message) override
    {
        if (IsSubCode(message, scGetBackground)) {
            auto* query = reinterpret_cast<TacBGQuery*>(message.LParam);
            // The query is filled in place: a bitmap as the background, with no offset. The
            // pointer is to the panel's own member, so it is good as long as the panel lives.
            query->BgType = 2;
            query->Bmp = &m_picture;
            query->Offset = POINT{0, 0};
            return;
        }
        if (IsSubCode(message, scCtrlSkinState)) {
            message.Result = 1; // a plain background: children may paint directly
            return;
        }
        ui::Panel::WndProc(message);
    }

private:
    ui::Bitmap m_picture{200, 120, ui::pf24bit};
};

TEST_F(SkinnedRoad, TransparentScrollBoxPaintedDirectlyShowsItsParentsPicture)
{
    auto* parent = Add<PicturePanel>(20, 20, 200, 120);
    auto* box = new TsScrollBox(form.get());
    box->SetParent(parent);
    // The box straddles the edge between the bands. Its row 17 is row 57 of the picture, still the
    // upper band, while row 22 is row 62 and in the lower one. Ignoring the box's position would
    // give the upper band for all rows probed.
    box->SetBounds(30, 40, 100, 60);
    box->SetBorderStyle(ui::bsNoBorder);
    box->SkinData()->SetSkinSection(u"CLEARPANEL");
    SkinIt(box);
    ASSERT_TRUE(box->SkinData()->Skinned());
    ASSERT_FALSE(box->SkinData()->NeedsCachePaint()) << "the direct road";
    // The picture at the box's place: its upper band above y = 60 of the parent, the lower below.
    for (int y : {2, 17, 22, 57})
        EXPECT_EQ(At(box, 50, y), PicturePanel::PictureAt(40 + y)) << y;
}

// An edit that notes the key state of the wheel messages it gets.
class WheelEdit : public ui::Edit {
public:
    using ui::Edit::Edit;
    std::vector<WORD> keys;

protected:
    void WndProc(ui::Message& message) override
    {
        // The low word of WParam holds the key state, the high word the wheel distance. The
        // message still goes on to the base class.
        if (message.Msg == WM_MOUSEWHEEL)
            keys.push_back(LOWORD(message.WParam));
        ui::Edit::WndProc(message);
    }
};

TEST_F(SkinnedRoad, ScrollBoxForwardsTheWheelWithItsKeyState)
{
    auto* box = Add<TsScrollBox>(20, 20, 160, 120);
    box->SetAutoMouseWheel(true);
    auto* edit = Add<WheelEdit>(200, 20, 100, 24);
    // The wheel message is sent to the box, but the form's active control is to receive it, so the
    // edit has to be that control.
    edit->SetFocus();
    ASSERT_EQ(form->ActiveControl(), edit);
    POINT p = box->ClientToScreen(POINT{10, 10});
    // WM_MOUSEWHEEL carries its position in screen coordinates, unlike the button messages, hence
    // the conversion above.
    SendMessageW(box->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL | MK_SHIFT, WHEEL_DELTA), MAKELPARAM(p.x, p.y));
    ASSERT_FALSE(edit->keys.empty());
    // The first message received is compared; the test does not limit how many follow.
    EXPECT_EQ(edit->keys[0], MK_CONTROL | MK_SHIFT);
}

TEST_F(SkinnedRoad, FrameBarPaintsItsSectionAndItsTitlesFollowTheMouse)
{
    auto* bar = new TsFrameBar(form.get());
    bar->SetParent(form.get());
    bar->SetWidth(160);
    bar->SkinData()->SetSkinSection(u"CTLPANEL");
    TsTitleItem* item = bar->Items().Add();
    item->SetCaption(u"A");
    // The title button has skin data of its own, apart from the bar's, which lets bar and title be
    // told apart by colour.
    item->TitleButton->SkinData()->SetSkinSection(u"SPEEDBUTTON");
    Settle();
    ASSERT_TRUE(bar->SkinData()->Skinned());
    ASSERT_TRUE(item->TitleButton->SkinData()->Skinned());
    TsTitleButton* title = item->TitleButton;
    // Forty pixels below the title's lower edge, where nothing but the bar itself is drawn. The
    // title probes use row 3 to keep clear of the caption.
    EXPECT_EQ(At(bar, 80, title->Top() + title->Height() + 40), kPanelColor) << "the bar under its titles";
    EXPECT_EQ(At(title, title->Width() / 2, 3), kBorderColors[0]) << "title at rest";
    Hover(title);
    Settle();
    EXPECT_EQ(At(title, title->Width() / 2, 3), kBorderColors[1]) << "title under the mouse";
    Leave(title);
    Settle();
    EXPECT_EQ(At(title, title->Width() / 2, 3), kBorderColors[0]) << "title left";
}

TEST_F(SkinnedRoad, FrameBarTitlesTakeTheBarsWidthOnItsOwnManagersRefresh)
{
    auto* bar = new TsFrameBar(form.get());
    bar->SetParent(form.get());
    bar->SetWidth(160);
    bar->SkinData()->SetSkinSection(u"CTLPANEL");
    TsTitleItem* item = bar->Items().Add();
    Settle();
    ASSERT_TRUE(bar->SkinData()->Skinned());
    const int full = item->TitleButton->Width();
    // Without this the two cases could not be told apart, as a width of 40 is what the test forces
    // before each refresh.
    ASSERT_GT(full, 40);
    struct Case {
        const char* what;
        LPARAM manager;
        int width;
    } cases[] = {{"a refresh without a manager", 0, 40},
                 {"the bar's own manager's refresh", LPARAM(static_cast<SkinManager*>(&skin)), full}};
    for (const Case& c : cases) {
        // Narrowed by hand each time. A refresh that names no manager must leave it so, while one
        // from the bar's manager lays the titles out again to the full width.
        item->TitleButton->SetWidth(40);
        SendAcMessageTo(bar, scSkinRefresh, c.manager);
        EXPECT_EQ(item->TitleButton->Width(), c.width) << c.what;
    }
}

TEST_F(SkinnedRoad, SkinRemovalAndBadInputLeaveTheUnskinnedLook)
{
    SetDefaultManager(nullptr); // made and captured before any skin exists
    auto* button = Add<TsButton>(20, 20, 100, 30, u"CTLBUTTON");
    auto* check = Add<TsCheckBox>(20, 60, 120, 20);
    check->SetAutoSize(false);
    auto* speed = Add<TsSpeedButton>(20, 150, 60, 24);
    auto* missing = Add<TsButton>(200, 20, 100, 30, u"NOSUCHSECTION");
    auto* edit = Add<TsEdit>(200, 60, 100, 24, u"CTLEDIT");
    auto* bar = Add<TsStatusBar>(0, 0, 300, 22, u"CTLSTATUS");
    auto* panel = Add<TsPanel>(320, 20, 80, 60, u"CTLPANEL");
    auto* box = Add<TsGroupBox>(200, 100, 120, 80, u"CTLGROUP");
    auto* combo = Add<TsComboBox>(200, 200, 100, 24);
    combo->SetStyle(ui::csDropDownList);
    // One point per control together with its unskinned colour. The edit's x of -2 is left of its
    // client area, on the frame. The pointer difference printed on failure is the control's index
    // in this table.
    struct Probe {
        ui::Control* control;
        POINT at;
        uint32_t before = 0;
    } probes[] = {{button, {50, 15}}, {check, {8, 10}}, {speed, {30, 12}}, {missing, {50, 15}},
                  {edit, {-2, 10}},   {bar, {20, 4}},   {panel, {5, 5}},   {box, {0, 40}},
                  {combo, {1, 2}}};
    // Every unskinned colour is recorded before the first control is skinned, so no reading can be
    // touched by a neighbour's new look.
    Settle();
    for (Probe& p : probes)
        p.before = At(p.control, p.at.x, p.at.y);
    SetDefaultManager(&skin);
    for (Probe& p : probes)
        SkinIt(p.control);
    // The manager's repaint after loading a skin (sub-code 3) ends the wait that setting a section
    // without a manager began.
    for (Probe& p : probes)
        SendAcMessageTo(p.control, scSkinRefresh, LPARAM(static_cast<SkinManager*>(&skin)));
    Settle();
    // A section name the skin does not have leaves the button unskinned, which is why the
    // comparison below skips it.
    EXPECT_FALSE(missing->SkinData()->Skinned());
    for (Probe& p : probes) {
        if (p.control != missing) {
            EXPECT_NE(At(p.control, p.at.x, p.at.y), p.before) << int(&p - probes);
        }
    }
    skin.SkinData.Active = false; // as a removal does before it tells the controls
    for (Probe& p : probes)
        Unskin(p.control);
    // Read in a loop of its own after all removals, so each control is compared in the final state
    // of the whole form.
    for (Probe& p : probes)
        EXPECT_EQ(At(p.control, p.at.x, p.at.y), p.before) << int(&p - probes);

    // An image index outside the list and a 0 x 0 glyph paint nothing of theirs and raise nothing.
    skin.SkinData.Active = true;
    SkinIt(speed);
    ui::ImageList list(nullptr, 16, 16);
    speed->SetImages(&list);
    // The list has been given no images, so index 5 points past its end.
    speed->SetImageIndex(5);
    speed->SetGlyph(ui::Bitmap());
    Settle();
    EXPECT_EQ(At(speed, 30, 12), kBorderColors[0]);
    // The image list is a local object, while the button lives on until the fixture takes the form
    // down. It must not keep a pointer to the list.
    speed->SetImages(nullptr);
    EXPECT_TRUE(m_errors.empty());
}

// In the simple style the list is always visible below the edit line, within the same control. The
// face may cover just the line, as anything drawn lower would be painted over the list.
TEST_F(SkinnedRoad, SimpleComboPaintsOnlyItsEditLineAndLeavesTheListToItself)
{
    auto* combo = Add<TsComboBox>(240, 20, 120, 24);
    combo->SetStyle(ui::csSimple);
    combo->SetHeight(120);
    combo->Items().Add(u"first");
    combo->Items().Add(u"second");
    SkinIt(combo);
    ASSERT_TRUE(combo->SkinData()->Skinned());
    const int w = combo->Width(), h = combo->Height();
    ASSERT_GT(h, 60);
    // Printed without its children (as a fade or an animation takes it), nothing below the edit
    // line comes from the face: the list paints itself there.
    const struct {
        const char* what;
        int x, y;
    } below[] = {{"lower left side", 1, h - 20}, {"lower right side", w - 2, h - 20}, {"bottom", w / 2, h - 2},
                 {"inside the list", w / 2, h - 30}};
    // The bitmap is filled with this green before printing, so a pixel that is still green was not
    // drawn by the face.
    constexpr uint32_t kUnprinted = 0x00FF00;
    for (bool enabled : {true, false}) {
        combo->SetEnabled(enabled);
        combo->SkinData()->BGChanged = true;
        Settle();
        ui::Bitmap printed(w, h, ui::pf24bit);
        printed.Canvas().SetBrushColor(ui::Color(kUnprinted));
        printed.Canvas().FillRect(RECT{0, 0, w, h});
        // PRF_CHILDREN is left out, so the list does not print itself and the area below the line
        // shows what the face alone drew there.
        SendMessageW(combo->Handle(), WM_PRINT, WPARAM(printed.Canvas().Handle()), PRF_NONCLIENT | PRF_CLIENT);
        for (const auto& p : below)
            EXPECT_EQ(printed.PixelColor(p.x, p.y), kUnprinted) << p.what << (enabled ? "" : ", disabled");
        // The counterpart to the checks above: without it, a combo that printed nothing at all
        // would pass.
        EXPECT_NE(printed.PixelColor(1, 2), kUnprinted) << "the edit line's frame" << (enabled ? "" : ", disabled");
    }
}

TEST_F(SkinnedRoad, ComboTakesTheSectionColoursAgainWhenTheSkinIsRefreshed)
{
    auto* combo = Add<TsComboBox>(240, 20, 120, 24);
    SkinIt(combo);
    ASSERT_TRUE(combo->SkinData()->Skinned());
    EXPECT_EQ(ui::ColorToRGB(combo->GetColor()), kComboColor);
    // The skin's colours change, then the manager refreshes its controls.
    SectionData& section = skin.gd[size_t(combo->SkinData()->SkinIndex)];
    // Written straight into the skin's section through a reference, so the combo learns of it just
    // through the refresh sent below.
    section.Color = 0x10E0F0;
    section.FontColor[0] = 0x0000A0;
    SendAcMessageTo(combo, scSkinRefresh, LPARAM(static_cast<SkinManager*>(&skin)));
    EXPECT_EQ(ui::ColorToRGB(combo->GetColor()), 0x10E0F0u);
    EXPECT_EQ(ui::ColorToRGB(combo->Font().FontColor()), 0x0000A0u);
    // A colour of the control's own is kept.
    combo->SkinData()->SetCustomColor(true);
    combo->SetColor(ui::Color(0x00FF00));
    section.Color = kComboColor;
    SendAcMessageTo(combo, scSkinRefresh, LPARAM(static_cast<SkinManager*>(&skin)));
    // The section colour was changed once more before the refresh, so a combo that took it over
    // would no longer be green.
    EXPECT_EQ(ui::ColorToRGB(combo->GetColor()), 0x00FF00u);
}

TEST_F(SkinnedRoad, OwnerDrawnComboDrawsItsItemOnTheSkinnedFace)
{
    auto* combo = Add<TsComboBox>(240, 20, 140, 24);
    combo->SetStyle(ui::csOwnerDrawFixed);
    combo->Items().Add(u"first");
    combo->Items().Add(u"second");
    combo->SetItemIndex(1);
    // Item index and draw state of each call, in order; the checks look at the last one.
    std::vector<std::pair<int, ui::OwnerDrawState>> drawn;
    combo->OnDrawItem = [&](ui::WinControl* control, int index, const RECT& rect, ui::OwnerDrawState state) {
        drawn.push_back({index, state});
        HBRUSH green = CreateSolidBrush(0x00FF00);
        // Draws on the combo's own canvas, which during the event stands for the face being built.
        FillRect(static_cast<ui::ComboBox*>(control)->Canvas().Handle(), &rect, green);
        DeleteObject(green);
    };
    SkinIt(combo);
    ASSERT_TRUE(combo->SkinData()->Skinned());
    ASSERT_TRUE(combo->OwnerDrawn());
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back().first, 1);
    // The flag marks the item shown in the closed combo, as opposed to a row of the drop-down
    // list. With index 1 it confirms that the selected item was asked for.
    EXPECT_NE(drawn.back().second & ui::odComboBoxEdit, 0u);
    const RECT b = combo->ButtonRect();
    const int gx = b.left + (b.right - b.left - kComboGlyphSize.cx) / 2 + kComboGlyphSize.cx / 2;
    const int gy = (combo->Height() - kComboGlyphSize.cy) / 2 + kComboGlyphSize.cy / 2;
    const struct {
        const char* what;
        int x, y;
        uint32_t color;
    } probes[] = {
        {"the item drawn by the event", 10, combo->Height() / 2, 0x00FF00},
        {"the frame from the section", 1, 2, kComboColor},
        {"the button glyph", gx, gy, kComboGlyphColors[0]},
    };
    for (const auto& p : probes)
        EXPECT_EQ(AtWindow(combo->Handle(), p.x, p.y), p.color) << p.what;
    // Disabled, the event's item is blended with the parent like the rest of the face.
    combo->SetEnabled(false);
    Settle();
    // Just a difference from pure green is required; the exact blend is not fixed here.
    EXPECT_NE(AtWindow(combo->Handle(), 10, combo->Height() / 2), 0x00FF00u);
    // Without a skin the system draws the face and asks the event for the item.
    combo->SetEnabled(true);
    Unskin(combo);
    // Forgets the calls made under the skin, so what is found after the redraw comes from the
    // system's own drawing.
    drawn.clear();
    RedrawWindow(combo->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back().first, 1);
}

// A skin may give a mask type of -1 ("BORDERSMASK=!CTLBTN.BMP!3!-1!0"): a mask with no rows below its
// images. Every kind of control still paints its section under it.
TEST_F(SkinnedRoad, MasksWithoutRowsStillLetEveryControlKindPaint)
{
    // A second manager with mask rows removed, local to this test. Being destroyed at the end of
    // the test body, before the fixture's destructor, it needs the clean-up order at the bottom.
    WindowTestSkinManager rowless(WithoutMaskRows(WindowTestSkinFiles(wfControls)));
    const int mask = rowless.GetMaskIndex(u"CTLBUTTON", u"BORDERSMASK");
    ASSERT_TRUE(rowless.IsValidImgIndex(mask));
    // Confirms that the files were altered as intended; with an ordinary mask type the test would
    // pass without trying anything.
    ASSERT_EQ(rowless.Mask(mask).MaskType, -1);
    SetDefaultManager(&rowless);

    // Each in a section framed by a border mask, which the controls restore their corners from.
    auto* button = Add<TsButton>(10, 10, 100, 30, u"CTLBUTTON");
    auto* panel = Add<TsPanel>(130, 10, 100, 60, u"CTLEDIT");
    panel->SetBevelOuter(ui::bvNone);
    auto* edit = Add<TsEdit>(250, 10, 100, 24, u"CTLEDIT");
    auto* check = Add<TsCheckBox>(10, 90, 100, 24, u"CTLEDIT");
    auto* combo = Add<TsComboBox>(130, 90, 100, 24, u"CTLEDIT");
    combo->Items().Add(u"item");
    auto* box = Add<TsScrollBox>(250, 90, 120, 100, u"CTLEDIT");
    Add<ui::Panel>(0, 0, 60, 300)->SetParent(box);
    // The faces of the plain ones are their sections' colours.
    const struct {
        const char* what;
        ui::Control* control;
        TsCommonData* data;
        // Zero means that no pixel is compared for this kind and reaching a skinned state without
        // trouble is enough.
        uint32_t face;
    } kinds[] = {
        {"button", button, button->SkinData(), kButtonColor}, {"panel", panel, panel->SkinData(), kEditColor},
        {"edit", edit, edit->SkinData(), 0},                {"check box", check, check->SkinData(), 0},
        {"combo box", combo, combo->SkinData(), 0},         {"scroll box", box, box->SkinData(), 0},
    };
    for (const auto& k : kinds) {
        // The announcement names the local manager, so SkinIt, which sends the fixture's skin,
        // cannot be used here.
        SendAcMessageTo(k.control, scSkinLoaded, LPARAM(static_cast<SkinManager*>(&rowless)));
        k.control->Invalidate();
    }
    Settle();
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        EXPECT_TRUE(k.data->Skinned());
        if (k.face) {
            // The middle of the control, four rows up: (50, 11) for the 100 x 30 button.
            EXPECT_EQ(At(k.control, k.control->Width() / 2, k.control->Height() / 2 - 4), k.face);
        }
    }
    // The controls go before the manager they were painted with.
    form.reset();
    // Points the default away from the local manager before that goes out of scope. The fixture's
    // destructor then finds the form already gone, and its own reset does nothing.
    SetDefaultManager(&skin);
}

} // namespace
} // namespace skin
