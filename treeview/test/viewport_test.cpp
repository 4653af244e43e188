// The view's geometry and scrolling: node positions, display rectangles, hit tests, the scroll step,
// scroll bars, wheel and scroll requests, scrolling into view, the widest content of a column, and
// the small property objects.
#include "viewport_fixture.h"
#include "core/exception.h"
#include "core/stringlist.h"
#include "treeview/unit_services.h"
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>

namespace treeview::test {
namespace {

class GeometryTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        tree.SetRootNodeCount(30); // 600 pixels in a client area of 300 x 200
    }
};

TEST_F(GeometryTest, NodeAtAPosition)
{
    int top = 0;
    EXPECT_EQ(tree.GetNodeAt(0, -5, true, top), Node(0));
    EXPECT_EQ(tree.GetNodeAt(0, 45, true, top), Node(2));
    EXPECT_EQ(top, 40);
    tree.SetOffsetY(-30);
    EXPECT_EQ(tree.GetNodeAt(0, 45, true, top), Node(3));
    EXPECT_EQ(top, 30);
    EXPECT_EQ(tree.GetNodeAt(0, 45, false, top), Node(2));
    EXPECT_EQ(tree.GetNodeAt(0, 600, false, top), nullptr);
    EXPECT_EQ(tree.TopNode(), Node(1));
    EXPECT_EQ(tree.BottomNode(), Node(11));
}

// With variable heights the row at a position and the row hit there follow the heights the rows
// have: a row never painted nor asked for its rectangle by its stored height (20), a row asked for
// its rectangle by the height OnMeasureItem gives it (40).
TEST_F(GeometryTest, NodeAtAPositionFindsRowsByTheirStoredHeightUntilTheyAreMeasured)
{
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toVariableNodeHeight);
    tree.OnMeasureItem = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, int& height) { height = 40; };
    int top = 0;
    THitInfo info;
    EXPECT_EQ(tree.GetNodeAt(0, 50, true, top), Node(2));
    EXPECT_EQ(top, 40);
    tree.GetHitTestInfoAt(10, 130, true, info);
    EXPECT_EQ(info.HitNode, Node(6));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tree.GetDisplayRect(Node(i), NoColumn, false).Bottom, 40 * (i + 1));
    EXPECT_EQ(tree.GetNodeAt(0, 50, true, top), Node(1));
    EXPECT_EQ(top, 40);
    tree.GetHitTestInfoAt(10, 130, true, info);
    EXPECT_EQ(info.HitNode, Node(3));
    tree.OnMeasureItem = nullptr;
}

TEST_F(GeometryTest, DisplayRectangleOfHiddenAndShownNodes)
{
    PVirtualNode parent = Node(1);
    PVirtualNode child = tree.AddChild(parent);
    EXPECT_EQ(tree.GetDisplayRect(child, NoColumn, false), TRect{});
    tree.SetExpanded(parent, true);
    tree.UpdateScrollBars(false);
    EXPECT_EQ(tree.GetDisplayRect(child, NoColumn, false), (TRect{0, 40, 300, 60}));
    // Text: two levels of indentation, the margin, then the text's width.
    EXPECT_EQ(tree.GetDisplayRect(child, NoColumn, true), (TRect{18 + 18 + 4, 40, 18 + 18 + 4 + 40, 60}));
    tree.Images = TSize{16, 16};
    tree.OnGetImageIndex = [](TBaseVirtualTree*, PVirtualNode, TVTImageKind kind, TColumnIndex, bool&, int& index) {
        if (kind == TVTImageKind::ikNormal)
            index = 0;
    };
    EXPECT_EQ(tree.GetDisplayRect(child, NoColumn, true).Left, 18 + 18 + 4 + 16 + 2);
    tree.OnGetImageIndex = nullptr;
}

TEST_F(GeometryTest, HitTestsOutsideAndInsideTheRows)
{
    struct Case {
        int x, y;
        THitPositions positions;
        bool node;
    } cases[] = {
        {-1, 10, hiToLeft, false},
        {10, -1, hiAbove, false},
        {10, 700, hiBelow, false},
        {5, 10, hiOnItem | hiOnItemIndent, true},
        {25, 10, hiOnItem | hiOnItemLabel, true},
        {100, 10, hiOnItem | hiOnItemRight, true},
    };
    for (const Case& c : cases) {
        THitInfo info;
        tree.GetHitTestInfoAt(c.x, c.y, true, info);
        EXPECT_EQ(info.HitPositions, c.positions) << c.x << "," << c.y;
        EXPECT_EQ(info.HitNode != nullptr, c.node) << c.x << "," << c.y;
        EXPECT_EQ(info.HitColumn, NoColumn);
    }
    // Row splitters with node height resizing: 2 pixels above a row's bottom.
    tree.TreeOptions().SetMiscOptions(TVTMiscOptions(tree.TreeOptions().MiscOptions() | toNodeHeightResize));
    THitInfo info;
    tree.GetHitTestInfoAt(25, 38, true, info);
    EXPECT_EQ(info.HitNode, Node(1));
    EXPECT_EQ(info.HitPositions, THitPositions(hiOnItem | hiLowerSplitter | hiOnItemLabel));
    tree.GetHitTestInfoAt(25, 41, true, info);
    EXPECT_EQ(info.HitPositions, THitPositions(hiOnItem | hiUpperSplitter | hiOnItemLabel));
    // In the margin before the text: the edge is the row's, whatever the column position.
    tree.GetHitTestInfoAt(20, 38, true, info);
    EXPECT_EQ(info.HitPositions, THitPositions(hiOnItem | hiLowerSplitter));
}

TEST_F(GeometryTest, ButtonsAndCheckBoxesInTheMainColumn)
{
    PVirtualNode parent = Node(0);
    tree.SetHasChildren(parent, true);
    tree.TreeOptions().SetMiscOptions(TVTMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport));
    tree.CheckWidth = 13;
    tree.SetCheckType(Node(1), ctCheckBox);
    struct Case {
        int x, y;
        THitPositions positions;
    } cases[] = {
        {2, 5, hiOnItem | hiOnItemButton},
        {12, 5, hiOnItem | hiOnItemButton | hiOnItemButtonExact},
        {2, 25, hiOnItem | hiOnItemIndent},
        {25, 25, hiOnItem | hiOnItemCheckbox},
        {40, 25, hiOnItem | hiOnItemLabel},
    };
    for (const Case& c : cases) {
        THitInfo info;
        tree.GetHitTestInfoAt(c.x, c.y, true, info);
        EXPECT_EQ(info.HitPositions, c.positions) << c.x << "," << c.y;
    }
}

TEST_F(GeometryTest, ApplyOffsetClampsAndNotifies)
{
    std::vector<std::pair<int, int>> scrolls;
    tree.OnScroll = [&](TBaseVirtualTree*, int dx, int dy) { scrolls.emplace_back(dx, dy); };
    EXPECT_FALSE(tree.ApplyOffset(TPoint{0, 0}));
    EXPECT_TRUE(scrolls.empty());
    EXPECT_FALSE(tree.ApplyOffset(TPoint{5, 10})) << "an offset above 0 is 0";
    EXPECT_TRUE(tree.ApplyOffset(TPoint{0, -50}));
    EXPECT_TRUE(tree.ApplyOffset(TPoint{0, -5000}));
    EXPECT_EQ(tree.OffsetY(), 200 - 600);
    EXPECT_EQ(scrolls, (std::vector<std::pair<int, int>>{{0, -50}, {0, -350}}));
    TScrollInfo bar = port.LastScrollInfo(TScrollBarKind::Vertical);
    EXPECT_EQ(bar.Max, 600);
    EXPECT_EQ(bar.Page, 201);
    EXPECT_EQ(bar.Pos, 400);
}

TEST_F(GeometryTest, ScrollRequestsAndTheWheel)
{
    struct Case {
        TScrollCode code;
        int expected;
    } cases[] = {{scLineDown, -20}, {scPageDown, -220}, {scBottom, -400}, {scLineUp, -380}, {scTop, 0}};
    for (const Case& c : cases) {
        tree.HandleScrollRequest(TScrollBarKind::Vertical, c.code, 0);
        EXPECT_EQ(tree.OffsetY(), c.expected) << c.code;
    }
    tree.HandleScrollRequest(TScrollBarKind::Vertical, scThumbTrack, 123);
    EXPECT_EQ(tree.OffsetY(), -123);
    EXPECT_TRUE(tree.TreeStates() & tsThumbTracking);
    tree.HandleScrollRequest(TScrollBarKind::Vertical, scEndScroll, 0);
    EXPECT_FALSE(tree.TreeStates() & tsThumbTracking);
    tree.SetOffsetY(0);

    // A notch with three wheel lines and rows of 18 pixels scrolls 54 pixels.
    tree.SetDefaultNodeHeight(18);
    tree.HandleWheel(-120, false, false, 3);
    EXPECT_EQ(tree.OffsetY(), -54);
    tree.HandleWheel(-120, false, true, 3);
    EXPECT_EQ(tree.OffsetY(), -254) << "Ctrl scrolls a page";
    tree.HandleWheel(240, false, false, UINT_MAX);
    EXPECT_EQ(tree.OffsetY(), 0) << "page-wise wheel setting";
    // Shift (or content that fits) scrolls sideways, by the columns' average width.
    AddColumns({250, 250});
    tree.UpdateScrollBars(false);
    tree.HandleWheel(-120, true, false, 1);
    EXPECT_EQ(tree.OffsetX(), -200) << "limited to the content width";
    tree.HandleWheel(120, true, false, 1);
    EXPECT_EQ(tree.OffsetX(), 0);
}

TEST_F(GeometryTest, ScrollBarOptionsDecideWhichBarsShow)
{
    tree.SetOffsetY(-300);
    port.ClearLog();
    tree.ScrollBarOptions().SetScrollBars(ssNone);
    tree.UpdateScrollBars(false);
    auto log = port.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "scroll bar v hidden"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "scroll bar h hidden"), log.end());
    EXPECT_EQ(tree.OffsetY(), -300) << "within range the offset stays";
    tree.SetRootNodeCount(5);
    EXPECT_EQ(tree.OffsetY(), 0);

    tree.ScrollBarOptions().SetScrollBars(ssBoth);
    tree.ScrollBarOptions().SetAlwaysVisible(true);
    port.ClearLog();
    tree.UpdateScrollBars(false);
    log = port.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "scroll bar v shown"), log.end());
    EXPECT_TRUE(port.LastScrollInfo(TScrollBarKind::Vertical).DisableNoScroll);
}

TEST_F(GeometryTest, ScrollIntoViewNodesAndColumns)
{
    EXPECT_FALSE(tree.ScrollIntoView(Node(2), false)) << "already shown";
    EXPECT_TRUE(tree.ScrollIntoView(Node(20), false));
    EXPECT_EQ(tree.OffsetY(), 200 - 21 * 20);
    EXPECT_TRUE(tree.ScrollIntoView(Node(3), false));
    EXPECT_EQ(tree.OffsetY(), -60);
    // A node inside a collapsed parent: the parent opens first.
    PVirtualNode child = tree.AddChild(Node(25));
    tree.ScrollIntoView(child, false);
    EXPECT_TRUE(tree.Expanded(Node(25)));
    EXPECT_EQ(tree.BottomNode(), child);

    // A column under the fixed columns comes out right of them.
    AddColumns({100, 150, 150});
    Columns()[0].SetOptions(TVTColumnOptions(Columns()[0].Options() | coFixed));
    tree.UpdateScrollBars(false);
    tree.SetOffsetX(-100);
    EXPECT_EQ(Columns()[1].Left(), 0);
    EXPECT_TRUE(tree.ScrollIntoView(1, false));
    EXPECT_EQ(tree.OffsetX(), 0);
    EXPECT_EQ(Columns()[1].Left(), 100);
    EXPECT_TRUE(tree.ScrollIntoView(2, false));
    EXPECT_EQ(tree.OffsetX(), -100);
}

TEST_F(GeometryTest, MaxColumnWidthOfAnEmptyTreeRaisesBothEvents)
{
    tree.SetRootNodeCount(0);
    int events = 0;
    tree.OnBeforeGetMaxColumnWidth = [&](TVTHeader*, TColumnIndex, bool&) { ++events; };
    tree.OnAfterGetMaxColumnWidth = [&](TVTHeader*, TColumnIndex, int&) { ++events; };
    EXPECT_EQ(tree.GetMaxColumnWidth(NoColumn), 0);
    EXPECT_EQ(events, 2);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowVertGridLines);
    EXPECT_EQ(tree.GetMaxColumnWidth(NoColumn), 1);
    tree.OnBeforeGetMaxColumnWidth = nullptr;
    tree.OnAfterGetMaxColumnWidth = nullptr;
}

TEST_F(GeometryTest, LongOperationsAndTheirCancellation)
{
    tree.CancelOperation(); // nothing runs: no effect
    tree.BeginOperation();
    EXPECT_FALSE(tree.OperationCanceled());
    tree.CancelOperation();
    EXPECT_TRUE(tree.OperationCanceled());
    tree.EndOperation();
    EXPECT_FALSE(tree.OperationCanceled()) << "outside operations nothing is cancelled";
    EXPECT_THROW(tree.EndOperation(), core::EAssertionFailed);
}

TEST_F(ViewTest, PropertyObjectsOfTheView)
{
    EXPECT_THROW(tree.ScrollBarOptions().SetScrollBarStyle(sbmFlat), core::EAssertionFailed);
    EXPECT_EQ(tree.ScrollBarOptions().ScrollBarStyle(), sbmRegular);
    EXPECT_EQ(tree.ScrollBarOptions().VerticalIncrement(), 20);

    EXPECT_EQ(tree.Colors().Color(TVTColors::FocusedSelectionColor), syscolor::clHighlight);
    port.SetHandleAllocated(false);
    int rebuilt = 0;
    tree.Colors().OnTreeLineColorChanged = [&] { ++rebuilt; };
    int invalidates = port.InvalidateCount();
    tree.Colors().SetColor(TVTColors::TreeLineColor, 0x123456);
    EXPECT_EQ(tree.Colors().Color(TVTColors::TreeLineColor), 0x123456);
    EXPECT_EQ(rebuilt, 0);
    EXPECT_EQ(port.InvalidateCount(), invalidates);
    port.SetHandleAllocated(true);
    tree.Colors().SetColor(TVTColors::TreeLineColor, 0x654321);
    EXPECT_EQ(rebuilt, 1);
    tree.Colors().OnTreeLineColorChanged = nullptr;

    RegisterVTClipboardFormat<TTreeViewport>(u"Virtual Tree Data", 50);
    EXPECT_EQ(tree.ClipboardFormats().Add(u"No Such Format"), -1);
    EXPECT_EQ(tree.ClipboardFormats().Add(u"Virtual Tree Data"), 0);
    EXPECT_EQ(tree.ClipboardFormats().Add(u"Virtual Tree Data"), 0);
    EXPECT_EQ(tree.ClipboardFormats().Count(), 1);
    // A format registered for a derived class only is refused by a plain view.
    struct Derived : ViewTree {};
    RegisterVTClipboardFormat<Derived>(u"CSV", 90);
    EXPECT_EQ(tree.ClipboardFormats().Add(u"CSV"), -1);
    EXPECT_THROW(tree.ClipboardFormats().Insert(0, u"Virtual Tree Data"), core::EStringListError);
}

TEST_F(ViewTest, FormatRegistryLooksFormatsUpByNameAndNumber)
{
    // The registry is process-wide: start empty and leave it as the unit's start-up makes it.
    ClearClipboardFormatRegistry();
    struct Restore {
        ~Restore()
        {
            FinalizeTreeUnit();
            InitializeTreeUnit();
        }
    } restore;
    struct Derived : ViewTree {};
    Derived derived;

    uint32_t data = RegisterVTClipboardFormat<TTreeViewport>(u"Virtual Tree Data", 50);
    uint32_t csv = RegisterVTClipboardFormat<Derived>(u"CSV", 90);
    EXPECT_GT(data, 16u);
    EXPECT_NE(csv, data);
    // A name registered again gets a second entry: lookups find the newer, enumeration lists both.
    EXPECT_EQ(RegisterVTClipboardFormat<TTreeViewport>(u"virtual tree data", 50), data) << "names ignore case";
    EXPECT_EQ(FindFormat(u"Virtual Tree Data")->Name, u"virtual tree data");
    RegisterVTClipboardFormat<Derived>(uint32_t(13), 95);
    RegisterVTClipboardFormat<TTreeViewport>(uint32_t(1), 100);
    RegisterVTClipboardFormat<TTreeViewport>(uint32_t(0), 10); // no such format: nothing added
    // A number above 16 is listed under the name the platform registered it with.
    uint32_t pictures = PlatformRegisterClipboardFormat(u"Tree Test Pictures");
    RegisterVTClipboardFormat<TTreeViewport>(pictures, 70);

    const struct {
        const char16_t* name;
        uint32_t format;
        bool forView;
    } cases[] = {{u"virtual TREE data", data, true},   {u"CSV", csv, false},
                 {u"Unicode text", 13, false},          {u"PLAIN TEXT", 1, true},
                 {u"Tree Test Pictures", pictures, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.name));
        const TClipboardFormatEntry* entry = FindFormat(c.name);
        ASSERT_NE(entry, nullptr);
        uint32_t format = 0;
        TTreeClassTest treeClass = FindFormat(c.name, format);
        ASSERT_TRUE(treeClass);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(treeClass(&tree), c.forView);
        EXPECT_TRUE(treeClass(&derived));
        core::String description;
        ASSERT_TRUE(FindFormat(c.format, description));
        EXPECT_EQ(description, entry->Name);
    }
    uint32_t untouched = 7;
    EXPECT_FALSE(FindFormat(u"No Such Format", untouched));
    EXPECT_EQ(untouched, 7u);
    core::String kept = u"kept";
    EXPECT_FALSE(FindFormat(uint32_t(2), kept));
    EXPECT_FALSE(FindFormat(uint32_t(0), kept));
    EXPECT_EQ(kept, u"kept");
    EXPECT_EQ(FindFormat(u"No Such Format"), nullptr);

    // The names a class renders, in priority order, appended to what the list holds.
    core::StringList names;
    names.Add(u"first");
    EnumerateFormats(&derived, names);
    std::vector<core::String> got;
    for (int i = 0; i < names.Count(); ++i)
        got.push_back(names[i]);
    EXPECT_EQ(got, (std::vector<core::String>{u"first", u"Virtual Tree Data", u"virtual tree data",
                                              u"Tree Test Pictures", u"CSV", u"Unicode text", u"Plain text"}));
    names.Clear();
    EnumerateFormats(&tree, names);
    EXPECT_EQ(names.Count(), 4);

    // An entry found earlier stays valid while later registrations grow and re-sort the list.
    const TClipboardFormatEntry* csvEntry = FindFormat(u"CSV");
    for (int i = 0; i < 64; ++i)
        RegisterVTClipboardFormat<TTreeViewport>(u"Tree Test Filler", uint32_t(i));
    EXPECT_EQ(csvEntry->Name, u"CSV");
    EXPECT_EQ(csvEntry->Format, csv);
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

TEST_F(GeometryTest, RepaintRequestsAreInClientCoordinates)
{
    tree.SetOffsetY(-40);
    port.ClearLog();
    tree.InvalidateNode(Node(3)); // rows 60..80 of the content, 20..40 of the window
    tree.InvalidateToBottom(Node(5));
    tree.InvalidateNode(Node(0)); // above the window: an empty request is dropped or off-screen
    auto log = port.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "invalidate 20..40");
    EXPECT_EQ(log[1], "invalidate 60..200");
    tree.BeginUpdate();
    port.ClearLog();
    tree.InvalidateNode(Node(3));
    EXPECT_TRUE(port.Log().empty()) << "no repaint inside an update";
    tree.EndUpdate();
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

TEST_F(ViewTest, AnimationRunsPacedStepsAndAFinalCall)
{
    std::vector<std::pair<int, int>> calls;
    tree.RunAnimation(100, 0, [&](int step, int size) { calls.emplace_back(step, size); return true; });
    EXPECT_TRUE(calls.empty()) << "no duration, no animation";
    tree.RunAnimation(100, 200, [&](int step, int size) { calls.emplace_back(step, size); return true; });
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), (std::pair<int, int>{0, 1}));
    EXPECT_EQ(calls.back(), (std::pair<int, int>{0, 0}));
    for (size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_GT(calls[i].first, calls[i - 1].first);
    EXPECT_FALSE(tree.TreeStates() & tsInAnimation);
    // A callback that stops ends the loop, still with the final call.
    calls.clear();
    tree.RunAnimation(10, 100, [&](int step, int size) { calls.emplace_back(step, size); return false; });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));
}

TEST_F(ViewTest, EdgesScrollAfterTheDelayWhileSelectingWithTheMouse)
{
    tree.SetRootNodeCount(30);
    EXPECT_EQ(tree.ScrollDirectionsAt(10, 195), 0) << "auto-scroll needs the option and a rubber band";
    tree.TreeOptions().SetAutoOptions(TVTAutoOptions(tree.TreeOptions().AutoOptions() | toAutoScroll));
    tree.ChangeStates(tsDrawSelPending, 0);
    tree.AutoScrollAt(10, 195);
    EXPECT_EQ(tree.ScrollDirections(), 0) << "within the delay";
    EXPECT_TRUE(port.TimerRunning(ScrollTimer) == false);
    tree.Now += 1000;
    tree.AutoScrollAt(10, 195);
    EXPECT_EQ(tree.ScrollDirections(), TScrollDirections(sdDown));
    EXPECT_TRUE(tree.TreeStates() & tsScrollPending);
    EXPECT_EQ(port.TimerInterval(ScrollTimer), 1000u);
    // One step inside the client area: one vertical increment.
    TPoint delta = tree.ScrollDeltasAt(TPoint{10, 195}, true, TPoint{});
    EXPECT_EQ(delta.Y, -20);
    // Outside, the step grows with the distance.
    delta = tree.ScrollDeltasAt(TPoint{10, 230}, false, TPoint{0, 30});
    EXPECT_EQ(delta.Y, -600);
    // Away from the edges the timer stops.
    tree.AutoScrollAt(100, 100);
    EXPECT_EQ(tree.ScrollDirections(), 0);
    EXPECT_FALSE(port.TimerRunning(ScrollTimer));
    EXPECT_FALSE(tree.TreeStates() & (tsScrollPending | tsScrolling));
    tree.ChangeStates(0, tsDrawSelPending);
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

TEST_F(GeometryTest, ExpandingScrollsTheNewChildrenIntoView)
{
    PVirtualNode parent = Node(8); // rows 160..180 of a window 200 high
    for (int i = 0; i < 3; ++i)
        tree.AddChild(parent);
    tree.ToggleNode(parent);
    ASSERT_TRUE(tree.Expanded(parent));
    // The last child (row 220..240) is now at the bottom of the window.
    EXPECT_EQ(tree.OffsetY(), 200 - 240);
    EXPECT_FALSE(tree.TreeStates() & tsToggling);
    tree.ToggleNode(parent);
    EXPECT_FALSE(tree.Expanded(parent));

    // Too many children to fit: the node becomes the top node.
    tree.SetOffsetY(0);
    for (int i = 0; i < 20; ++i)
        tree.AddChild(parent);
    tree.ToggleNode(parent);
    EXPECT_EQ(tree.TopNode(), parent);

    // Freed on collapse with the option, yet still expandable.
    tree.TreeOptions().SetAutoOptions(TVTAutoOptions(tree.TreeOptions().AutoOptions() | toAutoFreeOnCollapse));
    tree.ToggleNode(parent);
    EXPECT_EQ(tree.ChildCount(parent), 0u);
    EXPECT_TRUE(tree.HasChildren(parent));
}

// The toggle animation's areas for the layouts of a window 200 pixels high over 30 rows of 20.
TEST_F(GeometryTest, ToggleAnimationScrollsTheAreasTheChangeMoves)
{
    struct Case {
        const char* name;
        TVTAnimationOptions animation;
        bool childrenAbove;
        uint32_t node;      // has three children of 20 pixels
        bool expandFirst;   // toggled once without animation before the animated toggle
        int offsetY;        // set before the animated toggle
        TToggleAnimationPlan expected;
    };
    const TVTAnimationOptions on = toAnimatedToggle, advanced = toAnimatedToggle | toAdvancedAnimatedToggle;
    const Case cases[] = {
        // The rows below the node slide up over the children / down to make room for them.
        {"collapse", on, false, 2, true, 0, {{0, 60, 300, 200}, {}, tamScrollUp, tamNoScroll, 60, 0}},
        {"expand", on, false, 2, false, 0, {{0, 60, 300, 200}, {}, tamScrollDown, tamNoScroll, 60, 0}},
        // Near the bottom: the row moves up while the children slide in below it; R1 carries the
        // larger amount.
        {"expand advanced", advanced, false, 8, false, 0,
         {{0, 0, 300, 181}, {0, 181, 300, 200}, tamScrollUp, tamScrollDown, 41, 19}},
        // Scrolled to the end: the content would end above the window's bottom, so the rows above
        // come down instead.
        {"collapse advanced at the end", advanced, false, 28, true, -460,
         {{0, 0, 300, 120}, {}, tamScrollDown, tamNoScroll, 60, 0}},
        {"collapse plain at the end", on, false, 28, true, -460,
         {{0, 120, 300, 200}, {}, tamScrollUp, tamNoScroll, 60, 0}},
        // Children above the row: the rows above it move (bottom -1: the row's top).
        {"expand children above", on, true, 5, false, 0, {{0, 0, 300, -1}, {}, tamScrollUp, tamNoScroll, 60, 0}},
        {"collapse children above", on, true, 5, true, 0, {{0, 0, 300, -1}, {}, tamScrollDown, tamNoScroll, 60, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Clear();
        tree.Plans.clear();
        tree.TreeOptions().SetAnimationOptions(0);
        TVTPaintOptions paint = tree.TreeOptions().PaintOptions() & ~toChildrenAbove;
        tree.TreeOptions().SetPaintOptions(TVTPaintOptions(c.childrenAbove ? paint | toChildrenAbove : paint));
        tree.SetRootNodeCount(30);
        PVirtualNode node = Node(c.node);
        for (int i = 0; i < 3; ++i)
            tree.AddChild(node);
        if (c.expandFirst)
            tree.ToggleNode(node);
        tree.SetOffsetY(c.offsetY);
        ASSERT_EQ(tree.OffsetY(), c.offsetY);
        tree.TreeOptions().SetAnimationOptions(c.animation);
        TToggleAnimationPlan expected = c.expected;
        if (expected.R1.Bottom < 0)
            expected.R1.Bottom = tree.GetDisplayRect(node, NoColumn, false).Top;
        bool wasExpanded = tree.Expanded(node);
        tree.ToggleNode(node);
        EXPECT_NE(tree.Expanded(node), wasExpanded);
        ASSERT_EQ(tree.Plans.size(), 1u);
        const TToggleAnimationPlan& plan = tree.Plans[0];
        EXPECT_EQ(plan.R1, expected.R1);
        EXPECT_EQ(plan.Mode1, expected.Mode1);
        EXPECT_EQ(plan.Amount1, expected.Amount1);
        EXPECT_EQ(plan.Mode2, expected.Mode2);
        if (expected.Mode2 != tamNoScroll) {
            EXPECT_EQ(plan.R2, expected.R2);
            EXPECT_EQ(plan.Amount2, expected.Amount2);
        }
    }
    tree.TreeOptions().SetPaintOptions(TVTPaintOptions(tree.TreeOptions().PaintOptions() & ~toChildrenAbove));
}

TEST_F(GeometryTest, NoToggleAnimationWithoutTheOptionInsideUpdatesOrOffScreen)
{
    PVirtualNode parent = Node(2);
    PVirtualNode child = tree.AddChild(parent);
    tree.AddChild(child);
    tree.ToggleNode(parent); // no option
    tree.ToggleNode(parent);
    tree.TreeOptions().SetAnimationOptions(toAnimatedToggle);
    tree.BeginUpdate();
    tree.ToggleNode(parent);
    tree.EndUpdate();
    tree.ToggleNode(parent);   // collapsed again, animated
    EXPECT_EQ(tree.Plans.size(), 1u);
    tree.ToggleNode(child);    // inside the collapsed parent: not on screen
    EXPECT_TRUE(tree.Expanded(child));
    tree.ToggleNode(Node(29)); // no children: nothing moves
    EXPECT_EQ(tree.Plans.size(), 1u);
    tree.TreeOptions().SetAnimationOptions(0);
}

TEST_F(GeometryTest, RefusedExpandChangesNothing)
{
    PVirtualNode parent = Node(2);
    tree.AddChild(parent);
    tree.OnExpanding = [](TBaseVirtualTree*, PVirtualNode, bool& allowed) { allowed = false; };
    int offset = tree.OffsetY();
    tree.ToggleNode(parent);
    EXPECT_FALSE(tree.Expanded(parent));
    EXPECT_EQ(tree.OffsetY(), offset);
    tree.OnExpanding = nullptr;
}

TEST_F(GeometryTest, ReinitAsksTheNodesAgain)
{
    int inits = 0;
    tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates&) { ++inits; };
    tree.ReinitNode(nullptr, false);
    EXPECT_EQ(inits, 0);
    tree.ReinitNode(nullptr, true);
    EXPECT_EQ(inits, 30);
    tree.ReinitNode(Node(3), false);
    EXPECT_EQ(inits, 31);
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

TEST_F(ViewTest, ScalingChangesTheDefaultHeightForNewNodesOnly)
{
    tree.SetRootNodeCount(2);
    tree.TreeOptions().SetAutoOptions(TVTAutoOptions(tree.TreeOptions().AutoOptions() | toAutoChangeScale));
    tree.ChangeScale(96, 96);
    EXPECT_EQ(tree.DefaultNodeHeight(), 20u);
    tree.ChangeScale(144, 96);
    EXPECT_EQ(tree.DefaultNodeHeight(), 30u);
    EXPECT_EQ(tree.NodeHeight(tree.GetFirst()), 20u) << "existing nodes keep their height";
    // While loading only a tree whose form assigned the default height scales.
    tree.SetLoading(true);
    tree.ChangeStates(0, tsNeedScale);
    tree.ChangeScale(2, 1);
    EXPECT_EQ(tree.DefaultNodeHeight(), 30u);
    tree.ChangeStates(tsNeedScale, 0);
    tree.ChangeScale(2, 1);
    EXPECT_EQ(tree.DefaultNodeHeight(), 60u);
    tree.SetLoading(false);
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

TEST_F(GeometryTest, WithoutExtendedFocusTheFocusGoesToTheMainColumn)
{
    AddColumns({100, 100, 100});
    tree.Header().SetMainColumn(1);
    tree.SetFocusedColumn(2);
    tree.TreeOptions().SetSelectionOptions(toExtendedFocus);
    tree.TreeOptions().SetSelectionOptions(toFullRowSelect);
    EXPECT_EQ(tree.FocusedColumn(), 1);
}

TEST_F(GeometryTest, SelectingANodeMovesAnUnfocusableFocusedColumnToOneThatTakesTheFocus)
{
    AddColumns({100, 100, 100});
    tree.Header().SetMainColumn(1);
    struct Case {
        const char* name;
        TVTColumnOptions mainOff;   // options the main column loses
        TColumnIndex expected;
    } cases[] = {
        {"main column", 0, 1},
        {"main column hidden", coVisible, 0},
        {"main column takes no focus", coAllowFocus, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Columns()[1].SetOptions(TVTColumnOptions(DefaultColumnOptions & ~c.mainOff));
        tree.ClearSelection();
        tree.StoreFocusedColumn(NoColumn);
        tree.SetSelected(Node(3), true);
        EXPECT_EQ(tree.FocusedColumn(), c.expected);
    }
}

TEST_F(GeometryTest, MaxRightExtentIsTheWidestRowInViewWithItsIndentationImagesAndCheckBox)
{
    tree.SetMargin(4);
    tree.SetIndent(40);
    // Rows 0..10 reach into the 200 pixels; row i answers TextWidth + i.
    EXPECT_EQ(tree.MaxRightExtent(), 40 + 40 + 10 + 4);
    tree.Images = TSize{16, 16};
    tree.CheckWidth = 13;
    tree.TreeOptions().SetMiscOptions(TVTMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport));
    tree.SetCheckType(Node(2), ctCheckBox);
    EXPECT_EQ(tree.MaxRightExtent(), 40 + 18 + 15 + 42 + 4) << "row 2 with its check box";
    // Scrolled, the rows in view count, and a deeper row is indented further.
    tree.TextWidth = 0;
    tree.SetOffsetY(-400);
    tree.AddChild(Node(25));
    tree.ToggleNode(Node(25));
    EXPECT_EQ(tree.MaxRightExtent(), 2 * 40 + 18 + 0 + 4);
}

TEST_F(GeometryTest, ANewDefaultNodeHeightKeepsTheFocusedNodeInView)
{
    port.SetHandleAllocated(true);
    tree.SetFocusedNode(Node(12));   // 240..260: below the window
    tree.SetDefaultNodeHeight(24);   // the rows keep their heights
    EXPECT_LE(tree.GetDisplayRect(Node(12), NoColumn, false).Bottom, 200);
}

// A view whose rows' widths run a step of the test first, where an application's width handler
// would run.
class WidthAsking : public ViewTree {
public:
    using ViewTree::ViewTree;
    std::function<void(PVirtualNode)> Asked;

protected:
    int DoGetNodeWidth(PVirtualNode node, TColumnIndex column) override
    {
        if (Asked)
            Asked(node);
        return ViewTree::DoGetNodeWidth(node, column);
    }
};
using WalkTest = ViewTestOf<WidthAsking>;

// The walks over every row (initialising, reinitialising, measuring) go on from the next live row
// when the handlers of the row they stand on delete it, its neighbours, or its parent.
TEST_F(WalkTest, AWalkGoesOnFromTheNextLiveRowWhenAHandlerDeletesTheOneItStandsOn)
{
    struct Case {
        const char* name;
        std::vector<int> gone;   // rows (level.index: 10 * top + child + 1 for a child) the handler deletes
    };
    const Case cases[] = {
        {"the row", {2}},
        {"the row and the next", {2, 3}},
        {"the previous row, the row and the next", {1, 2, 3}},
        {"the parent of the row", {20}},
    };
    enum Walk { Validate, Reinit, Ranges };
    for (Walk walk : {Validate, Reinit, Ranges}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(walk == Validate ? "ValidateNode" : walk == Reinit ? "ReinitChildren" : "UpdateRanges") +
                         ", the handler deletes " + c.name);
            DropHandlers(tree);
            tree.Asked = nullptr;
            tree.Clear();
            // Six rows of two children each, nothing initialised; the handler acts at row 2 (or
            // at its first child when the row's parent is to go).
            tree.SetRootNodeCount(6);
            std::vector<PVirtualNode> top;
            for (PVirtualNode n = tree.GetFirstChildNoInit(nullptr); n; n = n->NextSibling) {
                top.push_back(n);
                tree.SetChildCount(n, 2);
            }
            if (walk != Validate) {
                tree.ValidateNode(nullptr, true);
                for (PVirtualNode n : top)
                    tree.SetExpanded(n, c.gone[0] >= 10 && n == top[2]);
            }
            PVirtualNode at = c.gone[0] >= 10 ? top[2]->FirstChild : top[2];
            std::vector<PVirtualNode> victims;
            for (int g : c.gone)
                victims.push_back(g >= 10 ? top[size_t(g / 10)] : top[size_t(g)]);
            bool acted = false;
            auto act = [&](PVirtualNode node) {
                if (node != at || acted)
                    return;
                acted = true;
                for (PVirtualNode v : victims)
                    tree.DeleteNode(v);
            };
            std::map<PVirtualNode, int> inits;
            tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
                ++inits[node];
                if (walk != Ranges)
                    act(node);
            };
            if (walk == Ranges)
                tree.Asked = act;
            int rangeAfter = 0;
            switch (walk) {
            case Validate: tree.ValidateNode(nullptr, true); break;
            case Reinit: tree.ReinitChildren(nullptr, true); break;
            case Ranges:
                tree.UpdateRanges();
                rangeAfter = int(tree.RangeX());
                tree.Asked = nullptr;
                tree.UpdateRanges();
                EXPECT_EQ(rangeAfter, int(tree.RangeX())) << "the widest row was not measured";
                break;
            }
            EXPECT_TRUE(acted);
            for (PVirtualNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) {
                EXPECT_TRUE(HasState(n, vsInitialized)) << "row " << tree.GetNodeLevel(n) << "." << n->Index;
                if (walk == Reinit) {
                    EXPECT_GE(inits[n], 1) << "row " << tree.GetNodeLevel(n) << "." << n->Index << " was not reinitialised";
                }
            }
            ExpectConsistent(tree);
        }
    }
}

// NodeDataSize set from a handler, while the cleared nodes' blocks wait for release, or AssignView
// there: the tree holds its count of new uninitialised root nodes laid out for the new size, and
// no mark of the tree's lands in their data.
TEST_F(TreeTest, ANodeDataSizeSetFromAHandlerRemakesTheNodesForTheNewSize)
{
    struct Case {
        const char* name;
        int32_t size;
        bool assign;
    };
    // From 20 bytes of data: 24 still fits the old block, 100 does not.
    const Case cases[] = {
        {"a size that still fits the old block", 24, false},
        {"a larger size", 100, false},
        {"AssignView of a tree with a larger size", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewTree tree, source;
        tree.SetNodeDataSize(20);
        tree.SetRootNodeCount(10);
        source.SetNodeDataSize(c.size);
        source.SetRootNodeCount(10);
        bool ran = false;
        tree.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex) {
            if (ran)
                return;
            ran = true;
            if (c.assign)
                tree.AssignView(source);
            else
                tree.SetNodeDataSize(c.size);
        };
        tree.SetFocusedNode(tree.GetFirst());
        ASSERT_TRUE(ran);
        EXPECT_EQ(tree.NodeDataSize(), c.size);
        EXPECT_EQ(tree.RootNodeCount(), 10u);
        const size_t align = alignof(std::max_align_t);
        EXPECT_EQ(tree.NodeBlockSize(), (sizeof(TVirtualNode) + size_t(c.size) + align - 1) / align * align);
        EXPECT_EQ(tree.Pool().LiveCount(), 10u);
        for (PVirtualNode node = tree.GetFirstNoInit(); node; node = node->NextSibling) {
            EXPECT_FALSE(HasState(node, vsInitialized));
            std::memset(tree.GetNodeData(node), 0, size_t(c.size));
            const auto* data = tree.GetNodeData<uint8_t>(node);
            EXPECT_EQ(std::count(data, data + c.size, 0), c.size);
        }
        ExpectConsistent(tree);
        // Made again once nothing waits, the nodes take the mark beside their data.
        tree.Clear();
        tree.SetRootNodeCount(2);
        EXPECT_EQ(tree.Pool().LiveCount(), 2u);
        DropHandlers(tree);
    }
}

} // namespace
} // namespace treeview::test
