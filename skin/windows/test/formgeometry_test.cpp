/*
 * Checks the arithmetic behind a skinned window's frame with plain numbers and no real window.
 * Most cases start from one 300 x 200 frame description, change a field or two and compare border,
 * caption, client offset, button boxes, hit codes, maximised size, snapping and drag outline with
 * values worked out by hand. The client size handed in has to fit the border style, because the
 * expected offsets are what remains of the window around it. Table rows carry a name that is
 * printed when an expectation fails.
 */
#include "skin/windows/form/formgeometry.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

// A 300 x 200 window; its client area depends on the frame.
FormFrame Frame(FormBorderKind style, bool thick, bool border, int clientW, int clientH)
{
    // Fields not set here keep FormFrame's defaults, and the expected values rest on those: a
    // 19-pixel caption, 15 pixels for tool windows and a 19-pixel menu line. Changing a default
    // shifts many of the numbers below.
    FormFrame f;
    f.BorderStyle = style;
    f.ThickFrame = thick;
    f.Border = border;
    f.Caption = style != FormBorderKind::None;
    f.WindowWidth = 300;
    f.WindowHeight = 200;
    f.ClientWidth = clientW;
    f.ClientHeight = clientH;
    return f;
}

TEST(FormGeometry, MeasuresPerBorderStyle)
{
    // The rows below fill these members by position. The seven expected values are all int, so
    // swapping two of them still compiles and compares the wrong things.
    struct Case {
        const char* what;
        FormFrame f;
        int sysBorder, captionSkin, captionSys, offsetX, offsetY, header, captionWidth;
    };
    FormFrame zoomed = Frame(FormBorderKind::Sizeable, true, true, 292, 173);
    zoomed.Zoomed = true;
    // A minimised window has an empty client, so the offsets take up the whole window: (300 - 0) /
    // 2 = 150 across, 200 - 0 - 4 = 196 down, and the header comes to the full 200.
    FormFrame iconic = Frame(FormBorderKind::Sizeable, true, true, 0, 0);
    iconic.Iconic = true;
    // The client loses the 19-pixel menu line, 175 - 19 = 156, which turns up again above it: 200
    // - 156 - 3 = 41.
    FormFrame withMenu = Frame(FormBorderKind::Single, false, true, 294, 156);
    withMenu.HasMenu = true;
    // The form's own border of 6 lies inside the 4-pixel frame on all sides: 300 - 2 * 10 = 280
    // and 173 - 12 = 161. The offsets grow to 10 and 29 while the system border stays 4.
    FormFrame borderWidth = Frame(FormBorderKind::Sizeable, true, true, 280, 161);
    borderWidth.FormBorderWidth = 6;
    // The bars are taken out of the client, 292 - 17 = 275 and 173 - 13 = 160, and have to be
    // counted back in. Otherwise the offset across would be (300 - 275) / 2 = 12 and not (300 -
    // 275 - 17) / 2 = 4.
    FormFrame scrolled = Frame(FormBorderKind::Sizeable, true, true, 275, 160);
    scrolled.VScrollWidth = 17;
    scrolled.HScrollHeight = 13;
    Case cases[] = {
        // sizeable: 4-pixel frame, 19-pixel caption, client 292 x 173
        {"sizeable", Frame(FormBorderKind::Sizeable, true, true, 292, 173), 4, 19, 19, 4, 23, 23, 300},
        {"single", Frame(FormBorderKind::Single, false, true, 294, 175), 3, 19, 19, 3, 22, 22, 300},
        {"dialog", Frame(FormBorderKind::Dialog, false, true, 294, 175), 3, 19, 19, 3, 22, 22, 300},
        {"tool window: small caption", Frame(FormBorderKind::ToolWindow, false, true, 294, 179), 3, 15, 15, 3, 18, 18, 300},
        {"sizeable tool window", Frame(FormBorderKind::SizeToolWin, true, true, 292, 177), 4, 15, 15, 4, 19, 19, 300},
        {"no border: no caption", Frame(FormBorderKind::None, false, false, 300, 200), 0, 0, 0, 0, 0, 0, 300},
        {"maximised", zoomed, 4, 19, 19, 4, 23, 23, 300},
        {"iconic: caption kept, frame added to the header", iconic, 4, 19, 19, 150, 196, 200, 300},
        {"menu line below the caption", withMenu, 3, 19, 19, 3, 41, 41, 300},
        {"form border width", borderWidth, 4, 19, 19, 10, 29, 29, 300},
        {"visible skinned scroll bars", scrolled, 4, 19, 19, 4, 23, 23, 300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SysBorderWidth(c.f, true), c.sysBorder) << c.what;
        EXPECT_EQ(CaptionHeight(c.f, true), c.captionSkin) << c.what;
        EXPECT_EQ(CaptionHeight(c.f, false), c.captionSys) << c.what;
        EXPECT_EQ(OffsetX(c.f), c.offsetX) << c.what;
        EXPECT_EQ(OffsetY(c.f), c.offsetY) << c.what;
        EXPECT_EQ(HeaderHeight(c.f), c.header) << c.what;
        EXPECT_EQ(CaptionWidth(c.f), c.captionWidth) << c.what;
        EXPECT_EQ(PlainBorderWidth(c.f, true), c.sysBorder) << c.what;
    }
}

TEST(FormGeometry, ExtendedBordersTakeTheSkinsTitleBorderAndShadow)
{
    FormFrame f = Frame(FormBorderKind::Sizeable, true, true, 292, 173);
    f.ExBorders = true;
    f.Ex = ExBorderValues{8, 30, 26, 0, 2, 1};
    f.Shadow = Rect{5, 4, 6, 7};
    // The flag picks the source: true gives the skin's border 8 and title 30, false the system's 4
    // and 19. The extras are the differences, 8 - 4 = 4 for the border and 30 - 19 - 4 = 7 for the
    // title.
    EXPECT_EQ(SysBorderWidth(f, true), 8);
    EXPECT_EQ(SysBorderWidth(f, false), 4);
    EXPECT_EQ(PlainBorderWidth(f, false), 0);
    EXPECT_EQ(CaptionHeight(f, true), 30);
    EXPECT_EQ(CaptionHeight(f, false), 19);
    EXPECT_EQ(ExBorderExtra(f), 4);
    EXPECT_EQ(ExTitleExtra(f), 30 - 19 - 4);
    // The shadow's left 5 and right 6 widen the caption to 300 + 8 + 11 = 319, and its left and
    // top parts move the client offsets to 13 and 34. The header height leaves the shadow out.
    EXPECT_EQ(CaptionWidth(f), 300 + 2 * 4 + 5 + 6);
    EXPECT_EQ(OffsetX(f), 8 + 5);
    EXPECT_EQ(OffsetY(f), 30 + 4);
    EXPECT_EQ(HeaderHeight(f), 30);
    EXPECT_EQ(ShadowSize(f), (Rect{5, 4, 6, 7}));
    // The title higher than the system's caption plus 4 when maximised with extended borders.
    f.SysExHeight = true;
    // A title of 10 is lower than 19 + 4 = 23, so the result shows that the system's height is
    // used and not the skin's.
    f.Ex.TitleHeight = 10;
    EXPECT_EQ(CaptionHeight(f, true), 23);
    // Without the border window the skin's values do not count.
    FormFrame plain = f;
    // The copy keeps its Ex values and the shadow {5, 4, 6, 7}, so the empty shadow below shows
    // that ExBorders decides and not whether values are present.
    plain.ExBorders = false;
    plain.SysExHeight = false;
    EXPECT_EQ(CaptionHeight(plain, true), 19);
    EXPECT_EQ(ShadowSize(plain), Rect{});
}

TEST(FormGeometry, IconSizesAndButtonSizes)
{
    // The limits are exclusive: 8 still gives 1 and 9 gives 8, 16 still gives 8 and 17 gives 16.
    // Of the negative heights, -100 gives 1 and -101 gives 16.
    struct {
        int h, size;
    } icons[] = {{-100, 1}, {0, 1}, {8, 1}, {9, 8}, {16, 8}, {17, 16}, {-101, 16}};
    for (auto c : icons)
        EXPECT_EQ(IconSizeFor(c.h), c.size) << c.h;

    // Three sources of a button's size: without a mask both sides are 21, the second states its
    // size as 18 x 20, and the third gets 18 x 18 out of 72 x 36, which is 72 / 4 and 36 / 2.
    ButtonMaskInfo none;
    ButtonMaskInfo master{true, false, 0, 0, 18, 20, 3};
    ButtonMaskInfo own{true, true, 72, 36, 0, 0, 4};
    EXPECT_EQ(CaptionButtonHeight(none), 21);
    EXPECT_EQ(CaptionButtonWidth(none), 21);
    EXPECT_EQ(CaptionButtonHeight(master), 20);
    EXPECT_EQ(CaptionButtonWidth(master), 18);
    EXPECT_EQ(CaptionButtonHeight(own), 18);
    EXPECT_EQ(CaptionButtonWidth(own), 18);
    EXPECT_EQ(ExtraButtonWidth(0, none), 21);
    // A wanted width of 30 comes out 2 wider, while 10 is too small and is raised to the button's
    // own 18.
    EXPECT_EQ(ExtraButtonWidth(30, master), 32);
    EXPECT_EQ(ExtraButtonWidth(10, master), 18);
}

CaptionButtonSlot Slot(bool visible, int width)
{
    // Box is left at its default, so a slot that the layout gives no place still compares equal to
    // Rect{}.
    CaptionButtonSlot s;
    s.Visible = visible;
    s.Width = width;
    return s;
}

TEST(FormGeometry, CaptionButtonsLaidOutFromTheRight)
{
    FormFrame f = Frame(FormBorderKind::Sizeable, true, true, 292, 173);
    // The slots fill leftwards with a gap of 2: the first spans 273 to 293 and the next ends at
    // 271. The first user button ends at 223, which is 10 left of the last visible system button
    // at 233.
    ButtonPlacing p{2, 0, 3, 0};
    CaptionButtonSlot sys[4] = {Slot(true, 20), Slot(true, 18), Slot(true, 18), Slot(false, 18)};
    std::vector<CaptionButtonSlot> user = {Slot(true, 21), Slot(false, 21), Slot(true, 21)};
    LayoutCaptionButtons(f, p, 16, true, true, sys, user);
    // Right edge 300 - 3 - 4 = 293; centred: (4 + 19 - 16) / 2 = 3.
    EXPECT_EQ(sys[0].Box, (Rect{273, 3, 293, 19}));
    EXPECT_EQ(sys[1].Box, (Rect{253, 3, 271, 19}));
    EXPECT_EQ(sys[2].Box, (Rect{233, 3, 251, 19}));
    EXPECT_EQ(sys[3].Box, Rect{});
    // The hidden user button takes no room: the third one ends at 200, a single gap left of the
    // first at 202.
    EXPECT_EQ(user[0].Box, (Rect{202, 3, 223, 19}));
    EXPECT_EQ(user[1].Box, Rect{});
    EXPECT_EQ(user[2].Box, (Rect{179, 3, 200, 19}));

    // Top alignment, tool window (no spacing), a small button on a standard caption moves down 2.
    FormFrame tool = Frame(FormBorderKind::ToolWindow, false, true, 294, 179);
    // The spacing of 5 has no effect on a tool window: slot 0 ends at 300 - 0 - 3 = 297 and slot 3
    // ends at 283, exactly where slot 0 begins. The two hidden slots between them leave no hole.
    CaptionButtonSlot small[4] = {Slot(true, 14), Slot(false, 14), Slot(false, 14), Slot(true, 14)};
    std::vector<CaptionButtonSlot> none;
    LayoutCaptionButtons(tool, ButtonPlacing{5, 1, 0, 0}, 12, true, true, small, none);
    EXPECT_EQ(small[0].Box, (Rect{283, 0, 297, 12}));
    EXPECT_EQ(small[3].Box, (Rect{269, 0, 283, 12}));
    // The division is an integer one: (4 + 19 - 12) / 2 is 5, and with the extra 2 the top is 7.
    EXPECT_EQ(CaptionButtonTop(f, false, 12, p), (4 + 19 - 12) / 2 + 2);
    // A hidden close button leaves every system button out.
    CaptionButtonSlot hidden[4] = {Slot(true, 20), Slot(true, 18), Slot(true, 18), Slot(true, 18)};
    // All four slots say Visible; it is the false in the fifth argument that keeps them from
    // getting boxes.
    LayoutCaptionButtons(f, p, 16, true, false, hidden, none);
    for (const auto& b : hidden)
        EXPECT_EQ(b.Box, Rect{});
}

TEST(FormGeometry, ButtonRulesPerStyleAndState)
{
    // Visible and enabled are separate answers and need not agree: a dialog shows no minimise
    // button, yet EnabledMin is true.
    struct Case {
        const char* what;
        // The rows fill this by position: system menu, border style, MDI child, minimised,
        // maximised, then the icon switches. Apart from the style these are bool, so a reordered
        // member still compiles and tests another state.
        FormButtonRules r;
        bool visMax, visMin, visRestore, visSize, enMax, enMin, enRestore, enMove, enSize;
    } cases[] = {
        {"sizeable normal", {true, FormBorderKind::Sizeable}, true, true, true, true, true, true, false, true, true},
        {"sizeable maximised", {true, FormBorderKind::Sizeable, false, false, true}, true, true, true, true, false, true, true, false, true},
        {"single minimised", {true, FormBorderKind::Single, false, true}, true, true, true, true, true, false, true, true, false},
        {"dialog", {true, FormBorderKind::Dialog}, false, false, false, false, false, true, false, true, true},
        {"tool window", {true, FormBorderKind::ToolWindow}, false, false, false, false, false, true, false, true, true},
        {"no system menu", {false, FormBorderKind::Sizeable}, false, false, false, true, true, true, false, true, true},
        {"no max icon", {true, FormBorderKind::Sizeable, false, false, false, true, false}, false, true, true, true, false, true, false, true, true},
        {"MDI child dialog", {true, FormBorderKind::Dialog, true}, true, true, true, true, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.r.VisibleMax(), c.visMax) << c.what;
        EXPECT_EQ(c.r.VisibleMin(), c.visMin) << c.what;
        EXPECT_EQ(c.r.VisibleRestore(), c.visRestore) << c.what;
        EXPECT_EQ(c.r.VisibleSize(), c.visSize) << c.what;
        EXPECT_EQ(c.r.EnabledMax(), c.enMax) << c.what;
        EXPECT_EQ(c.r.EnabledMin(), c.enMin) << c.what;
        EXPECT_EQ(c.r.EnabledRestore(), c.enRestore) << c.what;
        EXPECT_EQ(c.r.EnabledMove(), c.enMove) << c.what;
        EXPECT_EQ(c.r.EnabledSize(), c.enSize) << c.what;
    }
}

TEST(FormGeometry, TitleHitTestTable)
{
    FormFrame f = Frame(FormBorderKind::Sizeable, true, true, 292, 173);
    f.HasMenu = true;
    // The caption ends at 4 + 19 = 23 and the client now starts at 200 - 155 - 4 = 41. The menu
    // cases aim at y = 24, between the two.
    f.ClientHeight = 155;
    TitleHitInput in;
    in.Close = Rect{273, 3, 293, 19};
    in.Max = Rect{253, 3, 271, 19};
    in.Min = Rect{233, 3, 251, 19};
    // The first button is live, the second is disabled by its last flag, and the third lies under
    // the close button so that the order of testing shows.
    in.UserButtons = {{Rect{210, 3, 231, 19}}, {Rect{187, 3, 208, 19}, true, false}, {Rect{275, 3, 290, 19}}};
    in.IconRect = Rect{4, 5, 20, 21};
    // The grip at (280, 180) lies inside the client area, so the point (285, 185) also shows that
    // the grip is tested before the client.
    in.GripShowing = true;
    in.GripMaskValid = true;
    in.Grip = GridPoint{280, 180};
    struct Case {
        const char* what;
        GridPoint p;
        int code;
    } cases[] = {
        {"close", {280, 10}, htClose},
        {"close wins over a user button under it", {276, 10}, htClose},
        {"max", {260, 10}, htMaxButton},
        {"min", {240, 10}, htMinButton},
        {"user button 0", {215, 10}, htUserButton},
        {"disabled user button", {190, 10}, htCaption},
        {"gap between buttons", {272, 10}, htCaption},
        {"icon", {10, 10}, htSysMenu},
        {"caption", {100, 10}, htCaption},
        {"menu band", {100, 24}, htMenu},
        {"top border", {100, 2}, htTop},
        {"top left", {2, 2}, htTopLeft},
        {"top right", {298, 2}, htTopRight},
        {"left", {2, 100}, htLeft},
        {"right", {298, 100}, htRight},
        {"bottom", {100, 198}, htBottom},
        {"bottom left", {1, 198}, htBottomLeft},
        {"bottom right", {298, 198}, htBottomRight},
        {"grip", {285, 185}, htBottomRight},
        {"client", {100, 100}, htClient},
    };
    for (const Case& c : cases) {
        in.P = c.p;
        EXPECT_EQ(TitleHitTest(f, in), c.code) << c.what;
    }

    // A maximised MDI child's buttons in the menu band, only while they show.
    TitleHitInput mdi = in;
    // The boxes stay filled in for the last row too. MDIButtons alone decides whether they count,
    // and without it the menu gets the point.
    mdi.MDIMinimize = Rect{240, 22, 256, 38};
    mdi.MDIRestore = Rect{257, 22, 273, 38};
    mdi.MDIClose = Rect{274, 22, 290, 38};
    const struct {
        const char* what;
        bool shown;
        GridPoint p;
        int code;
    } mdiCases[] = {
        {"MDI close", true, {280, 24}, htMDIClose},
        {"MDI restore", true, {260, 24}, htMDIRestore},
        {"MDI minimise", true, {245, 24}, htMDIMinimize},
        {"menu left of the MDI buttons", true, {100, 24}, htMenu},
        {"MDI buttons not shown", false, {280, 24}, htMenu},
    };
    for (const auto& c : mdiCases) {
        mdi.MDIButtons = c.shown;
        mdi.P = c.p;
        EXPECT_EQ(TitleHitTest(f, mdi), c.code) << c.what;
    }

    // Disabled max button (and no restore) answers caption; maximised forms have no sizing border.
    TitleHitInput noMax = in;
    noMax.Rules.IconMaximize = false;
    noMax.Rules.IconHelp = true;
    noMax.Help = Rect{213, 3, 231, 19};
    // User button 0 covers x from 210 to 231 and so the point at 215; it is removed to leave the
    // help box alone there.
    noMax.UserButtons.clear();
    noMax.P = {240, 10};
    EXPECT_EQ(TitleHitTest(f, noMax), htMinButton); // slot 2 now min: the max button is hidden
    noMax.P = {215, 10};
    EXPECT_EQ(TitleHitTest(f, noMax), htHelp); // the help button in the min button's slot
    // A max button that can neither maximise nor restore is part of the caption.
    TitleHitInput maxDisabled = in;
    // The box and the point are the same for both calls and only the rules differ. With Minimized
    // cleared and MDIChild set, the point falls through to the caption.
    maxDisabled.Rules.BorderStyle = FormBorderKind::Single;
    maxDisabled.Rules.Maximized = true;
    maxDisabled.Rules.IconMaximize = false;
    maxDisabled.Rules.Minimized = true; // visible through the minimised rule, restore enabled
    maxDisabled.P = {260, 10};
    EXPECT_EQ(TitleHitTest(f, maxDisabled), htMaxButton);
    maxDisabled.Rules.Minimized = false;
    maxDisabled.Rules.MDIChild = true;
    EXPECT_EQ(TitleHitTest(f, maxDisabled), htCaption);
    FormFrame zoomed = f;
    zoomed.Zoomed = true;
    // In the table this point answered htTop.
    in.P = {100, 2};
    EXPECT_EQ(TitleHitTest(zoomed, in), htCaption);
    // Extended borders: the border window tests the buttons and borders.
    FormFrame ex = f;
    ex.ExBorders = true;
    // In the table this point answered htClose.
    in.P = {280, 10};
    EXPECT_EQ(TitleHitTest(ex, in), htCaption);
}

TEST(FormGeometry, MaximisedSizeCoversTheWorkAreaWithTheFrameOutside)
{
    FormFrame f = Frame(FormBorderKind::Sizeable, true, true, 292, 173);
    Rect work{0, 0, 1024, 740};
    // The frame hangs over on both sides, 1024 + 2 * 4 = 1032, but counts only once in the height,
    // 740 + 4 = 744.
    MaxInfo m = MaximizedSize(f, true, work);
    EXPECT_EQ(m.MaxPositionY, 0);
    EXPECT_EQ(m.MaxWidth, 1032);
    EXPECT_EQ(m.MaxHeight, 744);
    FormFrame ex = f;
    ex.ExBorders = true;
    ex.Ex = ExBorderValues{8, 40, 30, 0, 2, 0};
    m = MaximizedSize(ex, true, work);
    // B = 40 - 19 - 4 = 17, E = 40 - 30 + 2 = 12.
    EXPECT_EQ(m.MaxPositionY, 17 - 4 - 12);
    // That is 743, one less than with the plain frame, while the top has moved down to 1.
    EXPECT_EQ(m.MaxHeight, 740 + 8 - 17 + 12);
    FormFrame bare = Frame(FormBorderKind::None, false, false, 300, 200);
    m = MaximizedSize(bare, true, work);
    EXPECT_EQ(m.MaxPositionY, 0);
    EXPECT_EQ(m.MaxWidth, 1024);
}

TEST(FormGeometry, SnappingAgainstTheWorkArea)
{
    FormFrame f = Frame(FormBorderKind::Sizeable, true, true, 292, 173);
    Rect work{0, 0, 1000, 700};
    // On the right and below, the far edge counts: 695 + 300 = 995 is 5 short of 1000 and snaps to
    // 700. The buffer is exclusive, since 690 + 300 = 990 is exactly 10 away and stays. The other
    // axis keeps its value.
    struct Case {
        const char* what;
        int x, y;
        GridPoint to;
    } cases[] = {
        {"right edge within the buffer", 695, 100, {700, 100}},
        {"bottom edge within the buffer", 100, 492, {100, 500}},
        {"left edge", 7, 100, {0, 100}},
        {"top edge", 100, -9, {100, 0}},
        {"just outside the buffer", 690, 100, {690, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SnapPosition(f, c.x, c.y, 300, 200, work, 10), c.to) << c.what;
}

TEST(FormGeometry, BorderOutlineMovesAndSizes)
{
    Rect form{100, 100, 400, 300};
    BorderTrack t;
    Rect out;
    // The shift is taken from this starting point and not summed over the moves: (170, 140) -
    // (150, 110) = (20, 30).
    BorderTrackBegin(t, true, 0, form, 0, 0, {150, 110});
    BorderTrackMove(t, {160, 130});
    BorderTrackMove(t, {170, 140});
    ASSERT_TRUE(BorderTrackResult(t, out));
    EXPECT_EQ(out, (Rect{120, 130, 420, 330}));

    struct Case {
        const char* what;
        int ht;
        GridPoint from, to;
        Rect result;
    } cases[] = {
        {"bottom right", htBottomRight, {400, 300}, {420, 330}, {100, 100, 420, 330}},
        {"top left", htTopLeft, {100, 100}, {90, 80}, {90, 80, 400, 300}},
        {"left only", htLeft, {100, 200}, {80, 260}, {80, 100, 400, 300}},
        {"top below the minimum height", htTop, {200, 100}, {200, 290}, {100, 200, 400, 300}},
        {"right below the minimum width", htRight, {400, 200}, {150, 200}, {100, 100, 250, 300}},
        {"sizing started from the menu: bottom and right", 0, {400, 300}, {410, 305}, {100, 100, 410, 305}},
    };
    for (const Case& c : cases) {
        // The minimum of 150 x 100 stops the dragged edge and leaves the opposite one in place: a
        // top dragged to 290 stops at 300 - 100 = 200, and a right edge dragged to 150 stops at
        // 100 + 150 = 250.
        BorderTrackBegin(t, false, c.ht, form, 150, 100, c.from);
        BorderTrackMove(t, c.from);
        BorderTrackMove(t, c.to);
        ASSERT_TRUE(BorderTrackResult(t, out)) << c.what;
        EXPECT_EQ(out, c.result) << c.what;
    }
    // Sizing without any mouse move changes nothing.
    BorderTrackBegin(t, false, htRight, form, 0, 0, {400, 200});
    EXPECT_FALSE(BorderTrackResult(t, out));
}

} // namespace
} // namespace skin
