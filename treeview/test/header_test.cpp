// Columns and header: defaults, width limits, display positions, proportional resizing, fitting,
// sort and main column, height limits, and what the header asks of its tree (animation, colour,
// font, edits, popup menu, height tracking events).
#include "viewport_fixture.h"
#include "part_classes.h"

namespace treeview::test {
namespace {

using HeaderTest = ViewTest;

// A new column joins at the end of the display order. Positions count from 0, so the fourth column
// gets position 3.
TEST_F(HeaderTest, NewColumnTakesDefaultsAndTheNextPosition)
{
    AddColumns({100, 100, 100});
    TVirtualTreeColumn& column = Columns().Add();
    EXPECT_EQ(column.Position(), 3u);
    // Later tests build on these figures: the minimum of 10 and the maximum of 10000 are the
    // limits that SetWidth and ResizeColumns run into below.
    EXPECT_EQ(column.Width(), 50);
    EXPECT_EQ(column.LastWidth(), 50);
    EXPECT_EQ(column.MinWidth(), 10);
    EXPECT_EQ(column.MaxWidth(), 10000);
    EXPECT_EQ(column.Margin(), 4);
    EXPECT_EQ(column.Spacing(), 4);
    EXPECT_EQ(column.ImageIndex(), -1);
    EXPECT_EQ(column.Options(), DefaultColumnOptions);
    // Left is the sum of the widths placed before the column: 3 × 100 = 300.
    EXPECT_EQ(column.Left(), 300);
    EXPECT_EQ(tree.Header().Height(), 17);
    EXPECT_EQ(tree.Header().Options(), DefaultHeaderOptions);
    EXPECT_EQ(tree.Header().MainColumn(), 0);
}

TEST_F(HeaderTest, WidthStaysWithinItsLimits)
{
    AddColumns({100, 100});
    std::vector<TColumnIndex> resized;
    tree.OnColumnResize = [&](TVTHeader*, TColumnIndex column) { resized.push_back(column); };
    // With the default limits, 5 is raised to 10 and 20000 is cut to 10000, while 150 lies between
    // them and passes unchanged.
    struct Case {
        int requested, expected;
    } cases[] = {{5, 10}, {20000, 10000}, {150, 150}};
    for (const Case& c : cases) {
        Columns()[0].SetWidth(c.requested);
        EXPECT_EQ(Columns()[0].Width(), c.expected) << c.requested;
    }
    // Column 1 begins where column 0 ends, so its left edge follows the last width set in the
    // loop.
    EXPECT_EQ(Columns()[1].Left(), 150);
    // The count is taken after the loop, so what follows compares against it and makes no claim
    // about how many events the loop itself raised.
    size_t events = resized.size();
    Columns()[0].SetWidth(150);
    EXPECT_EQ(resized.size(), events) << "an unchanged width raises no event";
    // Raising the minimum above the current width pulls the width along: 150 becomes 200 without a
    // call to SetWidth.
    Columns()[0].SetMinWidth(200);
    EXPECT_EQ(Columns()[0].Width(), 200);
    Columns()[0].SetMaxWidth(120); // raised to the minimum
    EXPECT_EQ(Columns()[0].MaxWidth(), 200);
}

// The auto-size column gets what the others leave of the 300 pixel client width, so a width asked
// for it directly does not last.
TEST_F(HeaderTest, AutoSizeColumnTakesTheRemainingWidthOnly)
{
    AddColumns({100, 60});
    tree.Header().SetAutoSizeIndex(0);
    // Switching the option on is enough to apply the width: no column is resized between this line
    // and the check for 300 - 60 = 240.
    tree.Header().SetOptions(TVTHeaderOptions(tree.Header().Options() | hoAutoResize));
    EXPECT_EQ(Columns()[0].Width(), 300 - 60);
    // The request for 50 is overruled, because the column still has to fill the 240 pixels that
    // column 1 leaves free.
    Columns()[0].SetWidth(50);
    EXPECT_EQ(Columns()[0].Width(), 240);
    // Widening the other column by 40 takes the same 40 from the auto-size column: 300 - 100 =
    // 200.
    Columns()[1].SetWidth(100);
    EXPECT_EQ(Columns()[0].Width(), 200);
}

TEST_F(HeaderTest, PositionsMoveWhileIndexesStay)
{
    AddColumns({10, 20, 30});
    // Moving column 0 to the last place shifts the other two one place left, so the order goes
    // from [0, 1, 2] to [1, 2, 0]. The array is read by position and holds column indexes.
    Columns()[0].SetPosition(2);
    EXPECT_EQ(Columns().PositionToIndex(), (TIndexArray{1, 2, 0}));
    EXPECT_EQ(Columns()[0].Index(), 0);
    // Columns 1 and 2 now stand before column 0, so its left edge is 20 + 30 = 50. The index used
    // to reach it is still 0.
    EXPECT_EQ(Columns()[0].Left(), 50);
    EXPECT_EQ(Columns()[1].Left(), 0);
    EXPECT_EQ(Columns().TotalWidth(), 60);
    // Past the end the position is clipped to the last.
    Columns()[1].SetPosition(9);
    EXPECT_EQ(Columns()[1].Position(), 2u);
}

TEST_F(HeaderTest, DeletingAColumnRenumbersThePositionsAndIndexes)
{
    AddColumns({10, 20, 30, 40});
    Columns()[3].SetPosition(0); // [3, 0, 1, 2]
    Columns()[1].SetPosition(1); // [3, 1, 0, 2]
    ASSERT_EQ(Columns().PositionToIndex(), (TIndexArray{3, 1, 0, 2}));
    // The two settings cover different paths: the sort column lies behind the deleted index and
    // has to shift, while the main column is the deleted one and has to be replaced.
    tree.Header().SetSortColumn(3);
    tree.Header().SetMainColumn(1);
    // Taking index 1 out of [3, 1, 0, 2] leaves [3, 0, 2]. Indexes above 1 then drop by one, which
    // gives [2, 0, 1], and the sort column goes from 3 to 2 by the same rule.
    Columns().Delete(1);
    EXPECT_EQ(Columns().PositionToIndex(), (TIndexArray{2, 0, 1}));
    EXPECT_EQ(tree.Header().SortColumn(), 2);
    EXPECT_EQ(tree.Header().MainColumn(), 0) << "a deleted main column gives way to the first";
}

TEST_F(HeaderTest, LookupsAnswerMinusOneOrMinusTwo)
{
    AddColumns({100, 50});
    // The columns cover x from 0 to 150. 120 falls into the second one, 160 lies past the last and
    // -1 lies before the first.
    EXPECT_EQ(Columns().ColumnFromPosition(TPoint{120, 5}), 1);
    EXPECT_EQ(Columns().ColumnFromPosition(TPoint{160, 5}), InvalidColumn);
    EXPECT_EQ(Columns().ColumnFromPosition(TPoint{-1, 5}), InvalidColumn);
    // The explicit TColumnPosition selects the lookup by display position. Two columns fill
    // positions 0 and 1, so position 2 holds none and the answer is NoColumn, where the lookup by
    // point answers InvalidColumn.
    EXPECT_EQ(Columns().ColumnFromPosition(TColumnPosition(2)), NoColumn);
    EXPECT_EQ(Columns().GetNextColumn(1), InvalidColumn);
    EXPECT_EQ(Columns().GetPreviousColumn(-1), InvalidColumn);
    // An invisible column at the last position adds nothing to the total width.
    Columns().Add().SetWidth(70);
    // Clearing the one bit keeps the column's other options. The column stays in the list at index
    // 2 with its width of 70, so the checks below show which results leave it out.
    Columns()[2].SetOptions(TVTColumnOptions(Columns()[2].Options() & ~coVisible));
    EXPECT_EQ(Columns().TotalWidth(), 150);
    EXPECT_EQ(Columns().GetLastVisibleColumn(), 1);
    EXPECT_EQ(Columns().GetNextVisibleColumn(1), InvalidColumn);
    // The scroll width is the average over the visible columns: 150 / 2 = 75. Counting the hidden
    // column in the divisor would give 50.
    EXPECT_EQ(Columns().GetScrollWidth(), 75);
}

TEST_F(HeaderTest, SortAndMainColumnAreClamped)
{
    AddColumns({10, 10, 10, 10});
    // Four columns allow sort columns from -1, meaning none, to 3. So 7 comes down to 3, -5 comes
    // up to -1, and 1 is kept.
    struct Case {
        TColumnIndex requested, expected;
    } cases[] = {{7, 3}, {-5, -1}, {1, 1}};
    for (const Case& c : cases) {
        tree.Header().SetSortColumn(c.requested);
        EXPECT_EQ(tree.Header().SortColumn(), c.expected);
        EXPECT_EQ(tree.SortColumn(), c.expected) << "the tree sorts by the header's column";
    }
    tree.Header().SetMainColumn(9);
    EXPECT_EQ(tree.Header().MainColumn(), 3);
    // With no columns left there is no first column to fall back on, so the main column becomes
    // NoColumn.
    Columns().Clear();
    EXPECT_EQ(tree.Header().MainColumn(), NoColumn);
}

// A load sets the root's count before its nodes exist; the sort settings that follow are kept as
// given and sort nothing until the load ends.
TEST_F(HeaderTest, SortSettingsWhileLoadingAreStoredWithoutSorting)
{
    AddColumns({10, 10, 10, 10});
    int compares = 0;
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int& result) {
        ++compares;
        result = 0;
    };
    // Automatic sorting is switched on so that the setters below would have a reason to sort.
    // Without it, a count of zero compares would prove nothing about loading.
    tree.TreeOptions().SetAutoOptions(TVTAutoOptions(tree.TreeOptions().AutoOptions() | toAutoSort));
    // Loading has to begin before the count is set: that order leaves the tree with a count of 3
    // and no nodes behind it.
    tree.SetLoading(true);
    tree.SetRootNodeCount(3);
    // With four columns, 7 and -5 lie outside the range that SetSortColumn clamps to when the tree
    // is not loading. Here both have to come back exactly as given.
    struct Case {
        TColumnIndex column;
        TSortDirection direction;
    } cases[] = {{7, sdAscending}, {1, sdDescending}, {-5, sdAscending}};
    for (const Case& c : cases) {
        EXPECT_NO_THROW(tree.Header().SetSortColumn(c.column)) << c.column;
        EXPECT_NO_THROW(tree.Header().SetSortDirection(c.direction)) << c.column;
        EXPECT_EQ(tree.Header().SortColumn(), c.column) << "kept as given";
        EXPECT_EQ(tree.SortDirection(), c.direction);
    }
    EXPECT_EQ(compares, 0);
    // The pending count is taken back to 0 before loading ends, so the end of the load finds no
    // promised nodes to make or sort.
    tree.SetRootNodeCount(0);
    tree.SetLoading(false);
}

// Only a count stored without its nodes waits for the end of the load: a tree that already holds
// its nodes takes a new sort direction at once.
TEST_F(HeaderTest, SortDirectionWhileLoadingSortsATreeThatHoldsItsNodes)
{
    AddColumns({10, 10});
    // The nodes are made before loading begins, which is the difference from the test above: here
    // the count and the nodes agree.
    tree.SetRootNodeCount(4);
    tree.TreeOptions().SetAutoOptions(TVTAutoOptions(tree.TreeOptions().AutoOptions() | toAutoSort));
    int compares = 0;
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result) {
        ++compares;
        // Comparing by Index makes the present order the ascending one, so a descending sort has
        // to give its exact reverse.
        result = int(a->Index) - int(b->Index);
    };
    // The node pointers are collected in sibling order before the sort. The same pointers must
    // turn up afterwards in reverse, so the check covers the links between the nodes and not just
    // their data.
    std::vector<PVirtualNode> before;
    for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNextSibling(node))
        before.push_back(node);
    tree.SetLoading(true);
    // The sort has to happen in this call, while the tree is still loading. No sort column was
    // chosen, which does not matter here because the handler ignores the column it is given.
    tree.Header().SetSortDirection(sdDescending);
    tree.SetLoading(false);
    EXPECT_GT(compares, 0);
    std::vector<PVirtualNode> after;
    for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNextSibling(node))
        after.push_back(node);
    EXPECT_EQ(after, std::vector<PVirtualNode>(before.rbegin(), before.rend()));
}

TEST_F(HeaderTest, SortDirectionWithoutAutoSortOnlyRepaintsTheHeader)
{
    AddColumns({10, 10});
    tree.SetRootNodeCount(3);
    int compares = 0;
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int& result) {
        ++compares;
        result = 0;
    };
    // toAutoSort has not been switched on yet, so neither the new column nor the new direction may
    // reach the compare handler, although the tree holds three nodes.
    tree.Header().SetSortColumn(1);
    tree.Header().SetSortDirection(sdDescending);
    EXPECT_EQ(compares, 0);
    tree.TreeOptions().SetAutoOptions(TVTAutoOptions(tree.TreeOptions().AutoOptions() | toAutoSort));
    // The direction goes back from descending to ascending, so this is a real change. The compares
    // are checked once both the option and the direction have been set.
    tree.Header().SetSortDirection(sdAscending);
    EXPECT_GT(compares, 0);
}

TEST_F(HeaderTest, DeletingColumnsAdjustsTheSortColumnWithoutSorting)
{
    AddColumns({10, 10, 10, 10});
    tree.SetRootNodeCount(6);
    // The sort column is chosen before toAutoSort is switched on and before the handlers are
    // attached, so this step leaves nothing in the records below.
    tree.Header().SetSortColumn(1);
    tree.TreeOptions().SetAutoOptions(TVTAutoOptions(tree.TreeOptions().AutoOptions() | toAutoSort));
    // Two signs of an unwanted sort are recorded: the columns that nodes were compared by, and the
    // nodes initialised on the way.
    std::vector<TColumnIndex> compared;
    int initialised = 0;
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex column, int& result) {
        compared.push_back(column);
        result = 0;
    };
    tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates&) { ++initialised; };
    // The cases run in order on the same columns, so each depends on the one before. The sort
    // column starts at 1 of four; deleting column 0 moves it to 0, and deleting column 0 again
    // removes the sort column itself. The third case chooses a new one among the two columns left,
    // and the last empties the list.
    struct Case {
        const char* what;
        std::function<void()> change;
        TColumnIndex sortColumn;
    } cases[] = {
        {"a column left of the sort column", [&] { Columns().Delete(0); }, 0},
        {"the sort column", [&] { Columns().Delete(0); }, NoColumn},
        {"a column right of it",
         [&] {
             // This call is meant to sort, so both records are emptied after it. What they hold at
             // the checks can then come only from the deletion.
             tree.Header().SetSortColumn(0); // sorts: toAutoSort
             compared.clear();
             initialised = 0;
             Columns().Delete(1);
         },
         0},
        {"all columns", [&] { Columns().Clear(); }, NoColumn},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(tree.Header().SortColumn(), c.sortColumn) << c.what;
        EXPECT_EQ(compared, std::vector<TColumnIndex>{}) << c.what;
        EXPECT_EQ(initialised, 0) << c.what;
    }
}

TEST_F(HeaderTest, HeightKeepsItsLimitsAndPercentages)
{
    // Client height and header height together make 400 here: 378 + 22. The percentage limit is
    // taken from that sum, so 5 percent allows a header of 20.
    port.SetClientSize(TSize{300, 378});
    tree.Header().SetHeight(22);
    tree.Header().FixedAreaConstraints().SetMaxHeightPercent(5);
    // 30 is cut to the 5 percent limit of 20, 5 is raised to the minimum height of 10, and 15 fits
    // between them.
    struct Case {
        int requested, expected;
    } cases[] = {{30, 20}, {5, 10}, {15, 15}};
    for (const Case& c : cases) {
        // The client area gives up what the header takes, which keeps the sum at 400 in each
        // round. With a fixed client height the limit would move along with the header's own
        // height.
        port.SetClientSize(TSize{300, 400 - tree.Header().Height()});
        tree.Header().SetHeight(c.requested);
        EXPECT_EQ(tree.Header().Height(), c.expected) << c.requested;
    }
    // Without a window the height is stored and applied later.
    port.SetHandleAllocated(false);
    // 300 is far above the limit of 20 and is still kept as given. hsNeedScaling marks that the
    // height has yet to be brought within its limits.
    tree.Header().SetHeight(300);
    EXPECT_EQ(tree.Header().Height(), 300);
    EXPECT_TRUE(tree.Header().States() & hsNeedScaling);
    port.SetHandleAllocated(true);
}

TEST_F(HeaderTest, ResizeColumnsSpreadsThePixelsAndRotatesTheRemainder)
{
    AddColumns({50, 50, 50});
    // The arguments are the pixels to spread, the first and last column, and the option a column
    // must have to take part. The result is the number of pixels really handed out.
    EXPECT_EQ(tree.Header().ResizeColumns(7, 0, 2, coVisible), 7);
    std::vector<int> first = Widths();
    EXPECT_EQ(first[0] + first[1] + first[2], 157);
    // 7 pixels over three columns give 2 each with 1 left over, so one column ends at 53 and two
    // at 52. Which one gets the extra pixel is left open.
    for (int w : first)
        EXPECT_TRUE(w == 52 || w == 53);
    EXPECT_EQ(tree.Header().ResizeColumns(7, 0, 2, coVisible), 7);
    std::vector<int> second = Widths();
    // This finds the column that got the extra pixel the first time. It must gain the plain share
    // of 2 in the second round, where another column gains 3.
    int extraFirst = int(std::max_element(first.begin(), first.end()) - first.begin());
    std::vector<int> gained{second[0] - first[0], second[1] - first[1], second[2] - first[2]};
    EXPECT_EQ(gained[size_t(extraFirst)], 2) << "the extra pixel goes to another column the second time";
    // No eligible column: nothing changes.
    EXPECT_EQ(tree.Header().ResizeColumns(5, 0, 2, coFixed), 0);
    EXPECT_EQ(Widths(), second);
    // Shrinking stops at the minimum widths.
    EXPECT_EQ(tree.Header().ResizeColumns(-1000, 0, 2, coVisible), 30 - 157 - 7);
    EXPECT_EQ(Widths(), (std::vector<int>{10, 10, 10}));
}

TEST_F(HeaderTest, AutoFitColumnsFitsContentUnlessRefused)
{
    AddColumns({100, 100, 100});
    tree.SetRootNodeCount(5); // widest text of column 0: 40 + 4
    // Animated resizing is switched off, so the columns go straight to their fitted widths.
    tree.Header().SetOptions(TVTHeaderOptions(tree.Header().Options() | hoDisableAnimatedResize));
    int before = 0, after = 0;
    tree.OnBeforeAutoFitColumns = [&](TVTHeader*, TSmartAutoFitType&) { ++before; };
    tree.OnAfterAutoFitColumns = [&](TVTHeader*) { ++after; };
    // Refusing column 2 leaves it at its width of 100, while the other two columns are fitted.
    tree.OnBeforeAutoFitColumn = [](TVTHeader*, TColumnIndex column, TSmartAutoFitType&, bool& allowed) {
        allowed = column != 2;
    };
    tree.Header().AutoFitColumns(true);
    // Main column: root indentation 18, margin 4, text 44. Others: margin 4 and 30.
    EXPECT_EQ(Widths(), (std::vector<int>{18 + 4 + 44, 34, 100}));
    // The outer pair of events belongs to the whole operation: each fires once, although three
    // columns were looked at.
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(tree.OperationCanceled());
    // The first two handlers refer to counters that are local to this test, while the tree belongs
    // to the fixture and outlives them.
    tree.OnBeforeAutoFitColumns = nullptr;
    tree.OnAfterAutoFitColumns = nullptr;
    tree.OnBeforeAutoFitColumn = nullptr;
}

TEST_F(HeaderTest, RestoreColumnsBringsBackTheLastWidthAfterReordering)
{
    for (int width : {100, 80, 60}) {
        // The default width is changed before each Add because a new column takes it both as its
        // width and as its last width, the value that RestoreColumns returns to.
        Columns().SetDefaultWidth(width);
        Columns().Add();
    }
    tree.Header().SetOptions(TVTHeaderOptions(tree.Header().Options() | hoDisableAnimatedResize));
    Columns()[1].SetWidth(120);
    // Column 1 now stands first on screen. The expected list still has its 80 in second place,
    // because the widths are listed by index and not by position.
    Columns()[1].SetPosition(0);
    tree.Header().RestoreColumns();
    EXPECT_EQ(Widths(), (std::vector<int>{100, 80, 60}));
}

TEST_F(HeaderTest, SpringColumnsCarryFractionsOfAWidening)
{
    AddColumns({50, 50, 50});
    // The header's option and the columns' own option are both set, so the three columns share in
    // a change of the client width.
    tree.Header().SetOptions(TVTHeaderOptions(tree.Header().Options() | hoAutoSpring));
    for (int i = 0; i < 3; ++i)
        Columns()[i].SetOptions(TVTColumnOptions(Columns()[i].Options() | coAutoSpring));
    Columns().DistributeSpringWidth(); // first run: remembers the width
    // One extra pixel over three columns is a third each. No column can grow by that, so the
    // widths stay and the fraction waits in SpringRest.
    port.SetClientSize(TSize{301, 200});
    Columns().DistributeSpringWidth();
    EXPECT_EQ(Widths(), (std::vector<int>{50, 50, 50}));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(Columns()[i].SpringRest(), 1.0f / 3, 1e-6);
    port.SetClientSize(TSize{306, 200});
    Columns().DistributeSpringWidth(); // 5 more: 1/3 + 5/3 = 2 each
    EXPECT_EQ(Widths(), (std::vector<int>{52, 52, 52}));
}

// The borders lie at x = 100 and x = 150. The header sits above the client area, which is why the
// points have a negative y.
TEST_F(HeaderTest, SplitterOfAColumnBorderIsFoundNearTheBorder)
{
    AddColumns({100, 50});
    tree.Header().SetOptions(TVTHeaderOptions(tree.Header().Options() | hoVisible));
    tree.SetHeaderRect(TRect{0, 0, 300, 17});
    tree.UpdateScrollBars(false);
    // The zone around a border is not symmetrical: 104, four pixels to the right of the first
    // border, still counts, while 96, four pixels to the left, does not.
    struct Case {
        int x;
        TColumnIndex track;
    } cases[] = {{98, 0}, {104, 0}, {96, NoColumn}, {149, 1}, {60, NoColumn}};
    for (const Case& c : cases) {
        // The answer is not looked at here. The call also stores the column it found in
        // TrackIndex, or NoColumn, and the loop checks that.
        tree.Header().IsColumnSplitterHit(TPoint{c.x, -5});
        EXPECT_EQ(Columns().TrackIndex(), c.track) << c.x;
    }
    // A column that cannot be resized offers no splitter, not even exactly on its border.
    Columns()[0].SetOptions(TVTColumnOptions(Columns()[0].Options() & ~coResizable));
    EXPECT_FALSE(tree.Header().IsColumnSplitterHit(TPoint{100, -5}));
}

// A tree that records what the header asks of its window half.
class HeaderHookTree : public ViewTree {
public:
    using ViewTree::ViewTree;
    // An entry holds the column and the signed pixels per step, negative when the column gets
    // narrower.
    std::vector<std::pair<TColumnIndex, int>> Animations;
    // TreeColor answers with this field, so a test changes the tree's colour by assigning it. The
    // assignment tells no column about the change.
    TColor Color = clWindowColor;
    int EditsCancelled = 0;
    int FontCopies = 0;
    // Holds the menu that was replaced, not the new one.
    std::vector<TPopupMenu*> MenuChanges;

protected:
    // The overrides record the call and do not pass it on to the base class, so the tests see the
    // request itself and not its effect.
    void AnimateColumnResize(TColumnIndex column, int step) override { Animations.push_back({column, step}); }
    TColor TreeColor() const override { return Color; }
    void CancelEditHook() override { ++EditsCancelled; }
    void CopyTreeFontToHeader() override { ++FontCopies; }
    void HeaderPopupMenuChanged(TPopupMenu* old) override { MenuChanges.push_back(old); }
};

class HeaderHookTest : public ViewTestOf<HeaderHookTree> {
protected:
    void SetUp() override
    {
        ViewTestOf::SetUp();
        // The tests of this fixture start with three columns of 100, added once the base set-up is
        // done.
        AddColumns({100, 100, 100});
    }
    TVTHeader& Header() { return tree.Header(); }
};

TEST_F(HeaderHookTest, AnimatedResizeSlidesInThirtyTwoStepsOfAtLeastAPixel)
{
    // The step is the difference divided by 32 and cut to a whole number: 64 / 32 = 2, -64 / 32 =
    // -2, and 20 / 32 = 0, which leaves nothing to animate. The last case would have a step of 6
    // and is stopped by the option.
    struct Case {
        int newWidth;
        TVTHeaderOptions extra;
        std::vector<std::pair<TColumnIndex, int>> animations;
    } cases[] = {
        {164, 0, {{1, 2}}},                        // 64 pixels wider: 32 steps of 2
        {36, 0, {{1, -2}}},                        // 64 narrower
        {120, 0, {}},                              // 20 pixels: steps of 0, the width jumps
        {300, hoDisableAnimatedResize, {}},
    };
    for (const Case& c : cases) {
        Columns()[1].SetWidth(100);
        // The options are built from the defaults in each round, so a flag from one case does not
        // reach the next.
        Header().SetOptions(TVTHeaderOptions(DefaultHeaderOptions | c.extra));
        tree.Animations.clear();
        // The hook is called once for the whole slide, not once per step. The final width has to
        // be set whether or not there was an animation.
        Columns().AnimatedResize(1, c.newWidth);
        EXPECT_EQ(tree.Animations, c.animations) << c.newWidth;
        EXPECT_EQ(Columns()[1].Width(), c.newWidth);
    }
    // A column that refuses the animation, and no window: the width jumps.
    Columns()[1].SetWidth(100);
    // The header's flag from the last case is cleared first, so that the column's own flag is what
    // stops the animation here.
    Header().SetOptions(DefaultHeaderOptions);
    tree.Animations.clear();
    Columns()[1].SetOptions(TVTColumnOptions(Columns()[1].Options() | coDisableAnimatedResize));
    Columns().AnimatedResize(1, 200);
    // From 100 to 200 the step would be 100 / 32 = 3, enough to animate, so the missing window
    // handle is what makes this column jump.
    Columns()[0].SetWidth(100);
    port.SetHandleAllocated(false);
    Columns().AnimatedResize(0, 200);
    port.SetHandleAllocated(true);
    EXPECT_TRUE(tree.Animations.empty());
    EXPECT_EQ(Columns()[0].Width(), 200);
}

TEST_F(HeaderHookTest, WidthAndHeightLimitsAreNotCappedAtTenThousand)
{
    // 10000 is the default maximum and not a ceiling: once the limit is raised, a width of 15000
    // is accepted.
    Columns()[0].SetMaxWidth(20000);
    EXPECT_EQ(Columns()[0].MaxWidth(), 20000);
    Columns()[0].SetWidth(15000);
    EXPECT_EQ(Columns()[0].Width(), 15000);
    Header().SetMaxHeight(20000);
    EXPECT_EQ(Header().MaxHeight(), 20000);
    Header().SetMaxHeight(5); // raised to the minimum
    EXPECT_EQ(Header().MaxHeight(), Header().MinHeight());
}

TEST_F(HeaderHookTest, ColumnsWithParentColorTakeTheTreesColour)
{
    tree.Color = TColor(0x0000FF);
    TVirtualTreeColumn& added = Columns().Add();
    EXPECT_EQ(added.Color(), TColor(0x0000FF)) << "a new column takes the tree's colour";
    Columns()[1].SetColor(TColor(0x00FF00)); // its own colour: coParentColor off
    tree.Color = TColor(0xFF0000);
    // The columns are told by hand, because changing the field above notifies none of them. Column
    // 1 gets the call as well and has to keep its own colour.
    for (int i = 0; i < Columns().Count(); ++i)
        Columns()[i].ParentColorChanged();
    EXPECT_EQ(Columns()[0].Color(), TColor(0xFF0000));
    EXPECT_EQ(Columns()[1].Color(), TColor(0x00FF00));
    Columns()[1].SetOptions(TVTColumnOptions(Columns()[1].Options() | coParentColor));
    EXPECT_EQ(Columns()[1].Color(), TColor(0xFF0000)) << "switching coParentColor on applies the tree's colour";
}

TEST_F(HeaderHookTest, MovingAColumnEndsAnEdit)
{
    Columns()[0].SetPosition(0);
    EXPECT_EQ(tree.EditsCancelled, 0) << "an unchanged position";
    // The move also shifts the other two columns, yet the edit is cancelled once for the whole
    // move.
    Columns()[0].SetPosition(2);
    EXPECT_EQ(tree.EditsCancelled, 1);
    EXPECT_EQ(Columns().PositionToIndex(), (TIndexArray{1, 2, 0}));
}

TEST_F(HeaderHookTest, FontFollowsTheTreeOnlyWhenSwitchedOnAndScalesWithIt)
{
    // Switching off first makes the next call a real change, whatever the setting was before. The
    // second switch-on changes nothing and must not copy the font again.
    Header().SetParentFont(false);
    EXPECT_EQ(tree.FontCopies, 0);
    Header().SetParentFont(true);
    Header().SetParentFont(true);
    EXPECT_EQ(tree.FontCopies, 1) << "switched on: the tree's font is copied once";
    THeaderFontRecord font;
    font.Height = -12;
    font.Name = u"宋体";
    tree.SetHeaderFontRecord(font);
    // The height is multiplied by 3 and divided by 2: -12 becomes -18. The sign is kept, and so is
    // the name.
    Header().ScaleHeaderFont(3, 2);
    EXPECT_EQ(tree.HeaderFontRecord().Height, -18);
    EXPECT_EQ(tree.HeaderFontRecord().Name, u"宋体");
    Header().ScaleHeaderFont(1, 0); // no divisor: unchanged
    EXPECT_EQ(tree.HeaderFontRecord().Height, -18);
}

TEST_F(HeaderHookTest, AssignCopiesTheFontAndThePopupMenu)
{
    // The second tree gets a window port of its own. The port is declared first and is therefore
    // destroyed last, so it outlives the tree that points to it.
    RecordingWindowPort otherPort;
    HeaderHookTree other{&otherPort};
    otherPort.SetTree(&other);
    otherPort.SetClientSize(TSize{300, 200});
    // The tree is finished by hand once the port knows it and has a size.
    other.AfterConstruction();
    THeaderFontRecord font;
    font.Height = -20;
    font.Name = u"Arial";
    font.Style = 1;
    other.SetHeaderFontRecord(font);
    auto* menu = reinterpret_cast<TPopupMenu*>(&font); // only its address is kept
    other.Header().SetPopupMenu(menu);
    // The target's ParentFont is switched on first, so finding it off afterwards shows that Assign
    // brought over the source's setting.
    Header().SetParentFont(true);
    Header().Assign(other.Header());
    EXPECT_EQ(tree.HeaderFontRecord().Height, -20);
    EXPECT_EQ(tree.HeaderFontRecord().Name, u"Arial");
    EXPECT_FALSE(Header().ParentFont()) << "the source's ParentFont (off)";
    EXPECT_EQ(Header().PopupMenu(), menu);
    EXPECT_EQ(tree.MenuChanges, (std::vector<TPopupMenu*>{nullptr}));
    // The menu pointer is really the address of the local font, which is destroyed before the
    // other tree, so both headers let go of it first.
    Header().SetPopupMenu(nullptr);
    other.Header().SetPopupMenu(nullptr);
    DropHandlers(other);
}

TEST_F(HeaderHookTest, HeaderMenuAndHeightTrackingAskTheTreesEvents)
{
    // The header's window half asks from inside the tree's window procedure.
    TBaseVirtualTree::ReleaseScope scope(tree);
    EXPECT_EQ(Header().AskHeaderPopupMenu(1, TPoint{150, -5}), nullptr) << "no handler, no menu";
    auto* menu = reinterpret_cast<TPopupMenu*>(&tree); // only its address is handed on
    std::vector<std::pair<PVirtualNode, TColumnIndex>> asked;
    tree.OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, int, int, bool&,
                              TPopupMenu*& result) {
        asked.push_back({node, column});
        result = menu;
    };
    EXPECT_EQ(Header().AskHeaderPopupMenu(1, TPoint{150, -5}), menu);
    // A question from the header names the column clicked and carries no node.
    EXPECT_EQ(asked, (std::vector<std::pair<PVirtualNode, TColumnIndex>>{{nullptr, 1}}));

    std::vector<std::string> events;
    tree.OnBeforeHeaderHeightTracking = [&](TVTHeader*, unsigned shift) { events.push_back("before " + std::to_string(shift)); };
    tree.OnAfterHeaderHeightTracking = [&](TVTHeader*) { events.push_back("after"); };
    tree.OnHeaderHeightTracking = [&](TVTHeader*, TPoint& p, unsigned, bool& allowed) {
        // The handler notes the point as it received it and then moves it. The point is passed by
        // reference, so the change from 7 to 3 reaches the caller and the double-click question
        // after it.
        events.push_back("track " + std::to_string(p.Y));
        p.Y = 3;
        allowed = false;
    };
    tree.OnHeaderHeightDblClickResize = [&](TVTHeader*, TPoint& p, unsigned, bool&) {
        events.push_back("dblclick " + std::to_string(p.Y));
    };
    Header().NotifyBeforeHeightTracking(1);
    TPoint p{10, 7};
    EXPECT_FALSE(Header().AskHeightTracking(p, 0));
    EXPECT_EQ(p.Y, 3) << "the handler may move the point";
    // This handler leaves its answer untouched, and the result is true: the resize is allowed
    // unless a handler objects.
    EXPECT_TRUE(Header().AskHeightDblClickResize(p, 0));
    Header().NotifyAfterHeightTracking();
    EXPECT_EQ(events, (std::vector<std::string>{"before 1", "track 7", "dblclick 3", "after"}));
}

// ---- Class queries ----

TEST(PartClasses, EachTreeMakesItsPartsOfTheClassesItsQueriesAnswer)
{
    {
        WithOptionsClass<TBaseVirtualTree> base;
        ExpectClass(typeid(base.TreeOptions()), typeid(TCustomVirtualTreeOptions), "options made");
        // The first check looks at the options object the tree made for itself, this one at what
        // the tree's class query produces when asked. The two must agree, or a tree would hold
        // parts of another class than it reports.
        ExpectClass(typeid(*base.OptionsClass()(&base)), typeid(TCustomVirtualTreeOptions), "options answered");
    }
    ExpectPartClasses<TTreeViewport>(typeid(TCustomVirtualTreeOptions), typeid(TVTHeader), typeid(TVirtualTreeColumn));
    // The same checks for a tree that replaces all three classes, to show that its own queries
    // decide and not those of the base.
    ExpectPartClasses<OwnParts<TTreeViewport>>(typeid(OwnOptions), typeid(OwnHeader), typeid(OwnColumn));
}

} // namespace
} // namespace treeview::test
