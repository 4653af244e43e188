// The tree's hints in a real form: the answers to CM_HINTSHOW per hint mode (default hint, tooltips
// for clipped cells only, multi-line labels, spans over empty cells, header hints, the states that
// refuse a hint, the owner-draw tree), CM_HINTSHOWPAUSE, and the hint window shown through the
// application: placed over the cell, kept on the desktop, faded in over its time in 255 steps with
// a key pressed meanwhile handled once.
#include "treeview/draw_tree.h"
#include "treeview/string_tree.h"
#include "treeview/test/kept_tree.h"
#include "treeview/test/treeform_win32.h"
#include "treeview/tree_hint.h"
#include "ui/edit.h"

#include <functional>
#include <vector>

namespace treeview::test {
namespace {

POINT Screen(POINT p);

// A rectangle without width or without height counts as empty, and so does one with its edges
// swapped.
bool Empty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// Opens ChangeStates to the tests, so they can put the tree into a state directly instead of
// acting out the drag or scroll that leads to it.
class HintTree : public TVirtualStringTree {
public:
    using TVirtualStringTree::TVirtualStringTree;
    using TVirtualStringTree::ChangeStates;
    // A clock for the animation: each reading moves it by a tenth of a millisecond.
    bool fakeClock = false;
    // Mutable because the clock is read through a const method. The tests also use it to measure
    // how much time an animation took.
    mutable uint64_t readings = 0;
    uint32_t TickMilliseconds() const override
    {
        // Whole-number division: readings 0 to 9 give 0 and the tenth moves on to 1. Time passes
        // only when it is read, so an animation takes the same course on a slow machine as on a
        // fast one.
        return fakeClock ? uint32_t(readings++ / 10) : TVirtualStringTree::TickMilliseconds();
    }
};

// The window that Screen measures from. The fixture's constructor sets it, so Screen is of use
// only while a tree of that fixture is alive.
HWND g_tree_window = nullptr;
POINT Screen(POINT p)
{
    ::ClientToScreen(g_tree_window, &p);
    return p;
}

// A shown form with a string tree of three rows and four columns, and a small edit that serves as
// a second window for mouse capture and key messages.
class Hints : public TreeInForm<HintTree> {
protected:
    Hints()
    {
        TVTHeader& header = tree->Header();
        header.SetOptions(header.Options() | hoVisible);
        // These widths put the column borders at x = 60, 160, 240 and 320. With rows 20 high, a
        // client point such as (70, 10) means column 1 of the first row.
        for (int width : {60, 100, 80, 80})
            header.Columns().Add().SetWidth(width);
        header.SetHeight(20);
        auto& options = tree->TreeOptions();
        options.SetAutoOptions(TVTAutoOptions(options.AutoOptions() | toAutoSpanColumns));
        tree->SetDefaultNodeHeight(20);
        // A column below 0 stands for no column and is answered with the first text. The at calls
        // throw for a row or column outside the table instead of reading past it.
        tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                 core::String& text) { text = rows.at(node->Index).at(column < 0 ? 0 : column); };
        tree->SetShowHint(true);
        // The part before the bar is the short hint, which the default mode shows. The part after
        // it is the long one.
        tree->SetHint(u"节点列表|all nodes of the area");
        // Without an animation a hint is there at once. The tests about fades and slides choose
        // one themselves.
        tree->SetHintAnimation(hatNone);
        tree->SetRootNodeCount(uint32_t(rows.size()));
        other = new ui::Edit(form.get());
        other->SetParent(form.get());
        other->SetBounds(10, 312, 100, 6);
        form->Show();
        tree->SetFocus();
        // Taken after the form is shown, when the tree has its window.
        g_tree_window = tree->Handle();
        Pump();
    }
    ~Hints() override
    {
        // The real cursor away from the windows of later tests.
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
        // The hint is taken down while its tree still exists, and the text handler is cleared
        // because it reads this fixture's rows. After that the form can go.
        ui::App().CancelHint();
        tree->OnGetText = nullptr;
        form.reset();
    }

    // CM_HINTSHOW as the application sends it for the cursor at a client point.
    LRESULT Ask(POINT p, ui::HintInfo& info)
    {
        // The record starts fresh on each call, so nothing that an earlier answer wrote into it
        // can pass for part of this one.
        info = ui::HintInfo{};
        info.HintControl = tree;
        // The application's own hint window class is filled in first. A test can then tell whether
        // the tree left it alone or put its own class in its place.
        info.HintWindowClass = &ui::HintWindow::Make;
        info.CursorPos = p;
        info.HintPos = Screen(POINT{p.x, p.y + 20});
        info.CursorRect = tree->ClientRect();
        info.HintStr = u"节点列表";
        // A result of 0 lets the hint come up and 1 refuses it. The tree answers the details by
        // changing the record in place.
        return tree->Perform(ui::CM_HINTSHOW, 0, LPARAM(&info));
    }
    // The mouse resting over the first row's clipped cell, in tooltip mode.
    void ShowTooltipOverFirstCell()
    {
        tree->SetHintMode(hmTooltip);
        // The point lies in column 0, which is 60 wide, and in the first row, where the text does
        // not fit.
        POINT screen = Screen(POINT{40, 10});
        SetCursorPos(screen.x, screen.y);
        // Forgetting the control under the mouse makes the move below count as entering the tree,
        // even if the mouse was there before.
        ui::App().SetMouseControl(nullptr);
        SendMessageW(tree->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(40, 10));
        Pump();
    }
    // The message carries a pointer to the pause, which the tree may overwrite. The value returned
    // is what it left there.
    unsigned Pause(unsigned pause)
    {
        tree->Perform(ui::CM_HINTSHOWPAUSE, 0, LPARAM(&pause));
        return pause;
    }

    std::vector<std::vector<core::String>> rows{
        {u"一条很长很长很长的线路名称", u"45", u"", u"x"},
        {u"节点二", u"180", u"98%", u"支持"},
        {u"节点三", u"NA", u"", u""},
    };
    ui::Edit* other = nullptr;
};

TEST_F(Hints, DefaultModeHandsTheShortHintToTheApplicationsWindow)
{
    ui::HintInfo info;
    // In this mode the tree agrees to the hint but adds nothing of its own: no data, no window
    // class and no cell rectangle. tsHint is set all the same.
    EXPECT_EQ(Ask(POINT{20, 10}, info), 0);
    EXPECT_EQ(info.HintStr, u"节点列表");
    EXPECT_EQ(info.HintData, nullptr);
    EXPECT_EQ(info.HintWindowClass, &ui::HintWindow::Make);
    EXPECT_TRUE(Empty(tree->LastHintRect()));
    EXPECT_TRUE(tree->TreeStates() & tsHint);
}

TEST_F(Hints, TooltipsShowOnlyForClippedCellsAndMultiLineLabels)
{
    tree->SetHintMode(hmTooltip);
    // The second row's node becomes a multi-line one, which earns it a tooltip for a reason other
    // than a clipped cell.
    Node(1)->States |= vsMultiline;
    int left = 0, right = 0;
    tree->Header().Columns().GetColumnBounds(1, left, right);
    struct Case {
        const char* what;
        POINT p;
        LRESULT result;
    } cases[] = {
        {"clipped text", {40, 10}, 0},
        {"fitting text", {left + 8, 10}, 1},
        {"multi-line label", {left + 8, 30}, 0},
    };
    for (const Case& c : cases) {
        ui::HintInfo info;
        EXPECT_EQ(Ask(c.p, info), c.result) << c.what;
        if (c.result == 0) {
            // The record points to the tree's own hint data and not to a copy, so the hint window
            // reads what the tree keeps.
            EXPECT_EQ(info.HintData, &tree->HintData()) << c.what;
            EXPECT_EQ(info.HintWindowClass, tree->TreeHintWindowClass()) << c.what;
            const TRect& r = tree->LastHintRect();
            EXPECT_FALSE(Empty(r)) << c.what;
            // The cursor rectangle is the cell itself, and the tooltip's place is the same corner
            // in screen coordinates, so the tooltip covers the text it completes.
            EXPECT_EQ(info.CursorRect.left, r.Left);
            EXPECT_EQ(info.CursorRect.top, r.Top);
            POINT corner = Screen(POINT{r.Left, r.Top});
            EXPECT_EQ(info.HintPos.x, corner.x) << c.what;
            EXPECT_EQ(info.HintPos.y, corner.y) << c.what;
            EXPECT_EQ(tree->HintData().Node, c.p.y < 20 ? Node(0) : Node(1));
            // The same rectangle is not offered twice.
            EXPECT_EQ(Ask(c.p, info), 1) << c.what;
            // Leaving the control forgets the last rectangle. Without this, a repeated question
            // about the same cell would go on being refused.
            tree->Perform(ui::CM_MOUSELEAVE, 0, 0);
            EXPECT_TRUE(Empty(tree->LastHintRect()));
        } else {
            EXPECT_TRUE(Empty(tree->LastHintRect())) << c.what;
            EXPECT_FALSE(tree->TreeStates() & tsHint) << c.what;
        }
    }
    // Tooltips come up without delay: the 500 milliseconds offered are replaced by 0.
    EXPECT_EQ(Pause(500), 0u);
}

TEST_F(Hints, NodeHintsSpanEmptyCellsAndSitTwoPixelsBelowTheRow)
{
    tree->SetHintMode(hmHint);
    auto& columns = tree->Header().Columns();
    // The columns' bounds are asked for and not written down, so the expected edges follow the
    // widths set in the fixture.
    int l1 = 0, r1 = 0, l2 = 0, r2 = 0, l3 = 0, r3 = 0;
    columns.GetColumnBounds(1, l1, r1);
    columns.GetColumnBounds(2, l2, r2);
    columns.GetColumnBounds(3, l3, r3);
    // For the first row the hint's area runs over columns 1 and 2, from 60 to 240. For the third
    // it goes on to the end of column 3 at 320, and for the second it stays within column 1.
    struct Case {
        int node;
        TColumnIndex column;
        int left, right;
    } cases[] = {
        {0, 1, l1, r2}, // stops at the first filled cell
        {2, 1, l1, r3}, // runs to the last column
        {1, 1, l1, r1},
    };
    for (const Case& c : cases) {
        ui::HintInfo info;
        // The rounds are made independent of each other: a rectangle remembered from the last one
        // could lead to a refusal.
        tree->Perform(ui::CM_MOUSELEAVE, 0, 0);
        ASSERT_EQ(Ask(POINT{l1 + 5, c.node * 20 + 10}, info), 0) << c.node;
        EXPECT_EQ(info.CursorRect.left, c.left) << c.node;
        EXPECT_EQ(info.CursorRect.right, c.right) << c.node;
        EXPECT_EQ(info.CursorRect.top, c.node * 20);
        EXPECT_EQ(info.CursorRect.bottom, c.node * 20 + 20);
        // The application's place (the cursor plus 20) lies below the row already; then 2 more.
        EXPECT_EQ(info.HintPos.y, Screen(POINT{0, c.node * 20 + 30}).y + 2) << c.node;
        EXPECT_EQ(tree->HintData().Column, c.column);
        // The text belongs to a node, so the field that carries a header's or the control's own
        // hint stays empty.
        EXPECT_TRUE(tree->HintData().DefaultHint.empty());
    }
}

TEST_F(Hints, StatesThatRefuseAHint)
{
    tree->SetHintMode(hmHint);
    TVTHeader& header = tree->Header();
    // Header hints need this option as well as a text on the column itself, which the first two
    // cases tell apart.
    header.SetOptions(header.Options() | hoShowHint);
    auto& options = tree->TreeOptions();
    // Without toEditable the two editing cases could not open an editor.
    options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() | toEditable));
    // enter brings about the state, and leave undoes it once the question has been answered.
    struct Case {
        const char* what;
        POINT p;
        std::function<void()> enter, leave;
        LRESULT result;
    } cases[] = {
        {"header column without hint", {20, -5}, [] {}, [] {}, 1},
        {"header column with hint", {20, -5}, [&] { header.Columns()[0].SetHint(u"线路"); }, [] {}, 0},
        {"left button held on the header", {20, -5}, [&] { tree->ChangeStates(tsLeftButtonDown, 0); },
         [&] { tree->ChangeStates(0, tsLeftButtonDown); }, 1},
        {"the edited node", {70, 10}, [&] { tree->EditNode(Node(0), 1); }, [&] { tree->CancelEditNode(); }, 1},
        {"another node while editing", {70, 30}, [&] { tree->EditNode(Node(0), 1); }, [&] { tree->CancelEditNode(); }, 0},
        {"mouse captured", {70, 10}, [&] { SetCapture(other->Handle()); }, [] { ReleaseCapture(); }, 1},
        {"dragging", {70, 10}, [&] { tree->ChangeStates(tsOLEDragging, 0); }, [&] { tree->ChangeStates(0, tsOLEDragging); }, 1},
        {"OLE drag pending", {70, 10}, [&] { tree->ChangeStates(tsOLEDragPending, 0); },
         [&] { tree->ChangeStates(0, tsOLEDragPending); }, 1},
        {"draw selection", {70, 10}, [&] { tree->ChangeStates(tsDrawSelecting, 0); },
         [&] { tree->ChangeStates(0, tsDrawSelecting); }, 1},
        {"scrolling", {70, 10}, [&] { tree->ChangeStates(tsScrolling, 0); }, [&] { tree->ChangeStates(0, tsScrolling); }, 1},
        {"header busy", {70, 10}, [&] { header.EnterStates(hsDragging); }, [&] { header.LeaveStates(hsDragging); }, 1},
        {"plain row", {70, 10}, [] {}, [] {}, 0},
    };
    // One thing carries over between rounds: the hint text given to the first column in the second
    // case stays. The case with the held button therefore has a hint to show and is refused for
    // the button alone.
    for (const Case& c : cases) {
        tree->Perform(ui::CM_MOUSELEAVE, 0, 0);
        c.enter();
        ui::HintInfo info;
        EXPECT_EQ(Ask(c.p, info), c.result) << c.what;
        // A negative y marks the header cases. The header is 20 high and sits above the client
        // area, so its rectangle runs from -20 to 0.
        if (c.result == 0 && c.p.y < 0) {
            EXPECT_EQ(tree->HintData().DefaultHint, u"线路");
            EXPECT_EQ(info.CursorRect.top, -20);
            EXPECT_EQ(info.CursorRect.bottom, 0);
            EXPECT_EQ(tree->HintData().Node, nullptr);
        }
        c.leave();
    }
}

TEST_F(Hints, HintAndDefaultShowsTheControlsHintOverEmptySpace)
{
    // y = 200 lies well below the three rows, which end at 60. The mode that includes the default
    // falls back on the control's short hint there, and plain hmHint refuses.
    for (TVTHintMode mode : {hmHintAndDefault, hmHint}) {
        tree->SetHintMode(mode);
        tree->Perform(ui::CM_MOUSELEAVE, 0, 0);
        ui::HintInfo info;
        const LRESULT result = Ask(POINT{20, 200}, info);
        if (mode == hmHintAndDefault) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(tree->HintData().DefaultHint, u"节点列表");
            EXPECT_EQ(tree->HintData().Node, nullptr);
            EXPECT_EQ(info.HintData, &tree->HintData());
        } else {
            EXPECT_EQ(result, 1);
        }
    }
}

// A tree that draws its own nodes has no text to measure, so the size of its hint has to come from
// an event.
class DrawHints : public TreeInForm<TVirtualDrawTree> {
protected:
    DrawHints()
    {
        tree->SetShowHint(true);
        tree->SetHintMode(hmHint);
        tree->SetRootNodeCount(3);
        form->Show();
        tree->SetFocus();
        Pump();
    }
};

TEST_F(DrawHints, TheHintSizeEventDecides)
{
    ui::HintInfo info;
    // The record is filled by hand with the control and the cursor position, which is enough for
    // this tree to answer.
    info.HintControl = tree;
    info.CursorPos = POINT{10, 5};
    EXPECT_EQ(tree->Perform(ui::CM_HINTSHOW, 0, LPARAM(&info)), 1);
    // With no handler the question above was refused. The rectangle given here both allows the
    // hint and sets its size.
    tree->OnGetHintSize = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TRect& r) { r = TRect{0, 0, 40, 16}; };
    EXPECT_EQ(tree->Perform(ui::CM_HINTSHOW, 0, LPARAM(&info)), 0);
    EXPECT_EQ(tree->HintData().HintRect, (TRect{0, 0, 40, 16}));
    TVirtualTreeHintWindow window;
    // The size comes from the tree's rectangle of 40 by 16. The 300 allowed as width and the blank
    // text play no part in it.
    RECT r = window.CalcHintRect(300, u" ", info.HintData);
    EXPECT_EQ(r.right, 40);
    EXPECT_EQ(r.bottom, 16);
    tree->OnGetHintSize = nullptr;
    // Without a width event each cell is two text margins wide.
    int painted = 0;
    tree->OnDrawNode = [&](TBaseVirtualTree*, const TVTPaintInfo& paintInfo) {
        ++painted;
        EXPECT_EQ(paintInfo.NodeWidth, 2 * tree->TextMargin());
    };
    // Painting into a bitmap calls the draw event directly, without waiting for the window to
    // repaint. The 60 pixels of height take in the three nodes.
    ui::Bitmap bitmap(200, 100, ui::pf32bit);
    tree->PaintTree(bitmap.Canvas(), TRect{0, 0, 200, 60}, TPoint{0, 0}, poBackground);
    EXPECT_EQ(painted, 3);
    tree->OnDrawNode = nullptr;
}

TEST_F(Hints, TheApplicationShowsTheTooltipOverTheCell)
{
    ShowTooltipOverFirstCell();
    ASSERT_EQ(ui::App().HintControl(), tree);
    // The cast gives null unless the application used the tree's own window class, so it checks
    // the class as well as fetching the window.
    auto* window = dynamic_cast<TVirtualTreeHintWindow*>(ui::App().ActiveHintWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Shown());
    EXPECT_EQ(window->HintData().HintText, rows[0][0]);
    TRect cell = tree->LastHintRect();
    POINT corner = Screen(POINT{cell.Left, cell.Top});
    RECT r{};
    GetWindowRect(window->Handle(), &r);
    // The window reaches one pixel past the cell on each side: it starts one pixel further left
    // and up, and is 2 wider than the cell.
    EXPECT_EQ(r.left, corner.x - 1);
    EXPECT_EQ(r.top, corner.y - 1);
    EXPECT_EQ(r.right - r.left, cell.Right - cell.Left + 2);
    // Leaving the control takes the hint away; the hide pause on the clock too.
    ui::App().CancelHint();
    // The window object is still there after the hint is cancelled. It has been hidden and not
    // destroyed, so it can still be asked.
    EXPECT_FALSE(window->Shown());
    EXPECT_FALSE(TVirtualTreeHintWindow::AnimationStopped());
}

TEST_F(Hints, ATooltipWhoseNodeIsFreedGoesAndForgetsTheNode)
{
    ShowTooltipOverFirstCell();
    auto* window = dynamic_cast<TVirtualTreeHintWindow*>(ui::App().ActiveHintWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Shown());
    PVirtualNode first = tree->GetFirst();
    ASSERT_EQ(window->HintData().Node, first);
    // The tree has left its hint state (the mouse left it) while the hint is still up.
    tree->ChangeStates(0, tsHint);
    PVirtualNode second = tree->GetNext(first);
    // The other node goes first, to show that the hint reacts to its own node and not to just any
    // deletion.
    tree->DeleteNode(second);
    EXPECT_TRUE(window->Shown()) << "a hint about another node stays";
    // The window holds a plain pointer to the node. It has to be cleared as the node goes, or a
    // later repaint of the hint would read freed memory.
    tree->DeleteNode(first);
    EXPECT_EQ(window->HintData().Node, nullptr);
    EXPECT_FALSE(window->Shown());
    // Asks Windows as well, so the window's own flag and what is on the screen are known to agree.
    EXPECT_FALSE(IsWindowVisible(window->Handle()));
}

TEST_F(Hints, TheHintWindowStaysOnTheDesktop)
{
    TVirtualTreeHintWindow window;
    TVTHintData data;
    data.Tree = tree;
    data.DefaultHint = u"提示";
    // The measuring call also hands the data to the window. ActivateHint takes no data of its own
    // and shows what was given here.
    RECT size = window.CalcHintRect(300, u" ", &data);
    const int w = size.right - size.left, h = size.bottom - size.top;
    // With an empty size the expected places below would be the desktop's edges themselves, and
    // the limits would not be tested.
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    // The virtual screen spans the monitors together and may begin at negative coordinates, so the
    // places below are built from its origin and not from 0.
    const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN), sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int sx = GetSystemMetrics(SM_XVIRTUALSCREEN), sy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    // A place inside is kept. One 5 pixels from the right edge moves left until the window's full
    // width fits, one 3 pixels from the bottom moves up the same way, and one above and left of
    // the desktop moves to its corner.
    struct Case {
        POINT at, expected;
    } cases[] = {
        {{sx + 50, sy + 60}, {sx + 50, sy + 60}},
        {{sx + sw - 5, sy + 60}, {sx + sw - w, sy + 60}},
        {{sx + 50, sy + sh - 3}, {sx + 50, sy + sh - h}},
        {{sx - 30, sy - 40}, {sx, sy}},
    };
    for (const Case& c : cases) {
        window.ActivateHint(RECT{c.at.x, c.at.y, c.at.x + w, c.at.y + h}, u" ");
        RECT r{};
        GetWindowRect(window.Handle(), &r);
        EXPECT_EQ(r.left, c.expected.x) << c.at.x;
        EXPECT_EQ(r.top, c.expected.y) << c.at.y;
        EXPECT_EQ(r.right - r.left, w);
        // Giving up the handle lets the next round start with a new window and not with one that
        // is already placed.
        window.ReleaseHandle();
    }
}

TEST_F(Hints, AFadeTakes255StepsOverTwiceTheAnimationTimeAndAKeyMeanwhileIsHandledOnce)
{
    tree->SetHintAnimation(hatFade);
    // The fade runs for twice this duration, so about 400 milliseconds are expected on the tree's
    // clock.
    tree->SetAnimationDuration(200);
    tree->fakeClock = true;
    int keys = 0;
    other->OnKeyDown = [&](core::Object*, WORD&, ui::ShiftState) { ++keys; };
    // The key is queued before the fade starts, so it is already waiting when the animation begins
    // to handle messages between its steps.
    PostMessageW(other->Handle(), WM_KEYDOWN, 'A', 0);
    TVirtualTreeHintWindow window;
    TVTHintData data;
    data.Tree = tree;
    data.DefaultHint = u"提示";
    RECT size = window.CalcHintRect(300, u" ", &data);
    OffsetRect(&size, 100, 100);
    const uint64_t before = tree->readings;
    window.ActivateHint(size, u" ");
    // Ten readings make a millisecond. Cutting to whole milliseconds and the readings around the
    // loop explain the small range allowed around 400.
    const uint64_t elapsed = (tree->readings - before) / 10;
    tree->fakeClock = false;
    EXPECT_EQ(window.PaintSteps(), 255);
    EXPECT_GE(elapsed, 399u);
    EXPECT_LE(elapsed, 402u);
    // Whatever is still queued is handled now. A key that the fade had both handled and put back
    // would be counted a second time here.
    Pump();
    EXPECT_EQ(keys, 1);
    // The handler refers to the counter above, which ends with this test, while the edit lives as
    // long as the fixture.
    other->OnKeyDown = nullptr;
    window.ReleaseHandle();

    // A slide shows one more pixel row per step over the animation time.
    tree->SetHintAnimation(hatSlide);
    tree->fakeClock = true;
    const uint64_t slideStart = tree->readings;
    // Hands the data over again for the second animation. The size returned is not needed, since
    // the rectangle from before is used again.
    window.CalcHintRect(300, u" ", &data);
    window.ActivateHint(size, u" ");
    tree->fakeClock = false;
    // A slide has as many steps as the hint has pixel rows, so the count depends on the measured
    // height and is not fixed like the fade's 255.
    EXPECT_EQ(window.PaintSteps(), size.bottom - size.top);
    EXPECT_LE((tree->readings - slideStart) / 10, 202u);
}

using KeptTree = Kept<TVirtualStringTree>;

// A form that frees itself (Release, as caFree does) while its tree's hint fades in: the fade's
// steps let the posted release through, the form and its tree go, and neither the animation loop
// nor the hint window touches the tree after.
TEST_F(Hints, ATreeFreedDuringItsHintsFadeIsNotTouchedAfter)
{
    struct Case {
        const char* name;
        THintAnimationType animation;
    } cases[] = {{"fade", hatFade}, {"slide", hatSlide}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The form is not deleted here: the Release below does that, and the tree goes with it
        // because the form owns it.
        auto* doomed = new ui::Form();
        doomed->SetClientSize(200, 100);
        auto* doomedTree = new KeptTree(doomed);
        doomedTree->SetParent(doomed);
        doomedTree->SetBounds(0, 0, 200, 100);
        doomedTree->SetHintAnimation(c.animation);
        doomedTree->SetAnimationDuration(200);
        doomed->Show();
        Pump();
        TVirtualTreeHintWindow window;
        TVTHintData data;
        data.Tree = doomedTree;
        data.DefaultHint = u"提示";
        RECT size = window.CalcHintRect(300, u" ", &data);
        OffsetRect(&size, 100, 100);
        // The release is only queued at this point. The form is still whole when ActivateHint
        // begins, and goes when a step of the animation handles messages.
        doomed->Release();
        window.ActivateHint(size, u" ");
        ASSERT_EQ(KeptTree::kept.size(), 1u) << "the form went during the animation";
        // The destroyed tree's memory has been held back, so a write to it after its end can be
        // seen instead of landing in reused memory.
        EXPECT_TRUE(KeptTree::Untouched(KeptTree::kept.front()));
        EXPECT_EQ(window.HintData().Tree, nullptr) << "the window forgot the tree";
        EXPECT_EQ(window.PaintSteps(), 1) << "the animation ended at the step that freed the tree";
        window.ReleaseHandle();
        // Empties the list of held trees, so that the next round can again expect exactly one.
        KeptTree::FreeKept();
    }
}

// The same through the mouse's own move in tooltip mode: the release is queued when the mouse
// enters the tree, or while the tooltip asks for its text and then fades in. Neither the move's
// handling nor the fade touches the tree once it went.
TEST_F(Hints, AFormFreedWhileItsTreesTooltipComesUpAfterAMouseMoveIsNotTouchedAfter)
{
    // The first case queues the release before there is a tooltip, so what is tested is the
    // handling of the move. The second queues it while the hint text is fetched, so the fade is
    // what meets it.
    struct Case {
        const char* name;
        bool onEnter;
        bool faded;   // the tooltip came up and its fade met the release
    } cases[] = {{"released on entering", true, false}, {"released while the tooltip comes up", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* doomed = new ui::Form();
        doomed->SetClientSize(200, 60);
        auto* doomedTree = new KeptTree(doomed);
        doomedTree->SetParent(doomed);
        doomedTree->SetBounds(0, 0, 200, 60);
        doomedTree->SetDefaultNodeHeight(20);
        doomedTree->SetShowHint(true);
        doomedTree->SetHintMode(hmTooltip);
        doomedTree->SetHintAnimation(hatFade);
        doomedTree->SetAnimationDuration(200);
        const core::String text(40, u'长');   // wider than the tree: its cell is clipped
        doomedTree->OnGetText = [text](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType,
                                       core::String& cell) { cell = text; };
        bool released = false;
        // The flag is shared by the copies of this function held in the handlers, so the form is
        // released once however often they are called.
        auto release = [doomed, &released] {
            if (!released)
                doomed->Release();
            released = true;
        };
        // The hint handler below is attached in both cases. In the first case its call finds the
        // flag already set and queues nothing more.
        if (c.onEnter)
            doomedTree->OnMouseEnter = [release](core::Object*) mutable { release(); };
        doomedTree->OnGetHint = [release, text](TBaseVirtualTree*, PVirtualNode, TColumnIndex,
                                                TVTTooltipLineBreakStyle&, core::String& hint) mutable {
            release();
            hint = text;
        };
        doomedTree->SetRootNodeCount(2);
        doomed->Show();
        Pump();
        ui::App().SetMouseControl(nullptr);
        // A hint window that went stops animations until the next one is hidden: this one fades.
        TVirtualTreeHintWindow::SetAnimationStopped(false);
        // The point is converted with this tree's own window, since Screen measures from the
        // fixture's tree.
        POINT cell{40, 10};
        ::ClientToScreen(doomedTree->Handle(), &cell);
        SetCursorPos(cell.x, cell.y);
        // The move is posted, not sent, so it is handled from the message loop in Pump, and the
        // queued release can follow it there.
        PostMessageW(doomedTree->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(40, 10));
        Pump();
        ASSERT_EQ(KeptTree::kept.size(), 1u) << "the form went";
        EXPECT_TRUE(KeptTree::Untouched(KeptTree::kept.front()));
        // The window is looked up after the form has gone. It belongs to the application and must
        // have survived the tree it was showing.
        auto* window = dynamic_cast<TVirtualTreeHintWindow*>(ui::App().ActiveHintWindow());
        if (c.faded) {
            ASSERT_NE(window, nullptr);
            // One step was painted before the release was handled. More would mean that the fade
            // went on without its tree.
            EXPECT_EQ(window->PaintSteps(), 1) << "the fade ended at the step that freed the tree";
            EXPECT_EQ(window->HintData().Tree, nullptr);
            EXPECT_FALSE(window->Shown());
        }
        // The application must have dropped its pointer to the tree as well, or the next mouse
        // move would reach a control that no longer exists.
        EXPECT_EQ(ui::App().HintControl(), nullptr);
        KeptTree::FreeKept();
    }
}

} // namespace
} // namespace treeview::test
