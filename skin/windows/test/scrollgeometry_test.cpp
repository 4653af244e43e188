/*
 * Checks the arithmetic behind skinned scroll bars with plain numbers, without a window. The same
 * figures return from test to test: a range, a bar with its arrows, the track left between them
 * and the thumb on it. ThumbOf goes from a range to pixels, HitTestBarPart from a point to a part
 * of the bar, and DragPosition from the thumb's pixel place back to a scroll position.
 * kExtremeRanges feeds both directions, so its lengths and end positions have to agree with one
 * another.
 */
#include "skin/windows/wrappers/scrollgeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace skin {
namespace {

TEST(ScrollGeometry, MulDivRoundsHalfAwayFromZeroAndAnswersMinusOneForZeroDivisor)
{
    // Seven times ten over four is 17.5 and gives 18, its negative twin -18. The last row
    // multiplies 2^30 by 8: the result does not fit an int and, like a zero divisor, gives -1.
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {7, 10, 4, 18}, {-7, 10, 4, -18}, {5, 1, 2, 3}, {1, 1, 3, 0}, {3, 4, 0, -1}, {0x40000000, 8, 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(ScrollGeometry, ThumbLengthAndPosition)
{
    // A 100-pixel bar from 20 with 10-pixel arrows: the track is 80 long and starts at 30.
    struct Case {
        const char* what;
        ScrollRange si;
        // The length is the page's share of the range, 25 * 80 / 100 = 20, and the place is the
        // position's share of the free track, 30 + (80 - 20) * 75 / 75 = 90. A page as large as
        // the range makes that last divisor 0.
        int length, pos;
    } cases[] = {
        {"page of a quarter at the start", {0, 99, 25, 0}, 20, 30},
        {"page of a quarter at the end", {0, 99, 25, 75}, 20, 90},
        {"range from a non-zero minimum", {50, 149, 25, 50 + 75}, 20, 90},
        {"no page: one arrow long", {0, 99, 0, 0}, 10, 30},
        {"short thumb raised to the minimum", {0, 999, 1, 0}, 10, 30},
        {"empty range with a page: zero length after the first arrow", {5, 4, 3, 9}, 0, 30},
        {"negative range", {10, 0, 3, 5}, 0, 30},
        {"range equal to the page: MulDiv's -1 clamps to the start", {0, 24, 25, 10}, 80, 30},
        {"position past the end clamps to the last place", {0, 99, 25, 500}, 20, 90},
    };
    for (const Case& c : cases) {
        ThumbGeometry g = ThumbOf(c.si, 20, 100, 10, 10);
        EXPECT_EQ(g.length, c.length) << c.what;
        EXPECT_EQ(g.pos, c.pos) << c.what;
    }
}

TEST(ScrollGeometry, HitTestOfABarWithTrackAndThumb)
{
    // Bar from 0 to 100 along, 0 to 16 across; thumb 20 long at 30.
    const ScrollRange si{0, 99, 25, 25};
    // Rows stand on either side of each border: a part includes its first pixel and excludes the
    // one after its last, so 49 is still thumb and 50 is track. Position 25 of 75 puts the thumb
    // at 10 + 60 * 25 / 75 = 30.
    struct Case {
        int along, across, part;
    } cases[] = {
        {0, 5, spFirstArrow}, {9, 5, spFirstArrow}, {10, 5, spTrackBefore}, {29, 5, spTrackBefore},
        {30, 5, spThumb},     {49, 5, spThumb},     {50, 5, spTrackAfter},  {89, 5, spTrackAfter},
        {90, 5, spSecondArrow}, {99, 5, spSecondArrow}, {100, 5, spNone},   {-1, 5, spNone},
        {30, 16, spNone},     {30, -1, spNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HitTestBarPart(si, c.along, c.across, 0, 100, 0, 16, 10, 10), c.part) << c.along << "," << c.across;
}

TEST(ScrollGeometry, BarOfTwoArrowsOnlyIsSplitInHalvesWithoutThumb)
{
    // Two 16-pixel arrows need 32 pixels but the bar has 18, so each gets half: 0 to 8 and 9 to
    // 17.
    const ScrollRange si{0, 99, 25, 50};
    struct Case {
        int along, part;
    } cases[] = {{0, spFirstArrow}, {8, spFirstArrow}, {9, spSecondArrow}, {17, spSecondArrow}, {18, spNone}};
    for (const Case& c : cases)
        EXPECT_EQ(HitTestBarPart(si, c.along, 0, 0, 18, 0, 16, 16, 10), c.part) << c.along;
}

TEST(ScrollGeometry, ThumbFillingTheTrackLeavesNothingButArrows)
{
    // A page of 10 over the ten positions 0 to 9 makes the thumb 80 pixels, the whole track. A
    // point at 50 then belongs to no part, while the arrows still answer.
    const ScrollRange si{0, 9, 10, 0};
    EXPECT_EQ(HitTestBarPart(si, 50, 0, 0, 100, 0, 16, 10, 10), spNone);
    EXPECT_EQ(HitTestBarPart(si, 5, 0, 0, 100, 0, 16, 10, 10), spFirstArrow);
}

TEST(ScrollGeometry, ThumbFitsOnlyWhenItsFitLengthIsWithinTheTrack)
{
    EXPECT_TRUE(ThumbFits({0, 99, 25, 0}, 80, 10, false, 20));
    EXPECT_FALSE(ThumbFits({0, 99, 25, 0}, 8, 10, false, 10));   // minimum longer than the track
    EXPECT_FALSE(ThumbFits({0, 99, 200, 0}, 80, 10, false, 80)); // page larger than the range
    EXPECT_FALSE(ThumbFits({0, 99, 25, 0}, 80, 10, true, 0));    // vertical: no thumb length
}

TEST(ScrollGeometry, DragPositionsAtBothEndsCountFromMinimum)
{
    // Track from 10, 80 long, thumb 20: the thumb moves over 60 pixels.
    struct Case {
        const char* what;
        ScrollRange si;
        bool vertical;
        // Horizontally the 60 pixels map to 99 - 0 - 25 + 1 = 75 positions, so halfway is 30 * 75
        // / 60 = 37.5, rounded to 38.
        int start, pos;
    } cases[] = {
        {"horizontal at the start", {0, 99, 25, 0}, false, 10, 0},
        {"horizontal at the end: nMax - nMin - nPage + 1", {0, 99, 25, 0}, false, 70, 75},
        {"horizontal halfway", {0, 99, 25, 0}, false, 40, 38},
        {"vertical at the end: nMax - nMin - nPage + 2", {0, 99, 25, 0}, true, 70, 76},
        {"horizontal from a minimum of 50, start", {50, 149, 25, 0}, false, 10, 50},
        {"horizontal from a minimum of 50, end", {50, 149, 25, 0}, false, 70, 125},
        {"vertical from a minimum of 50, end", {50, 149, 25, 0}, true, 70, 126},
        {"empty range: the minimum is the only position", {3, 3, 0, 0}, false, 15, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DragPosition(c.si, c.vertical, c.start, 10, 80, 20), c.pos) << c.what;
    // A thumb that fills its track stays at the minimum.
    EXPECT_EQ(DragPosition({7, 99, 25, 0}, false, 10, 10, 20, 20), 7);
}

// Ranges up to every int with pages of none, one and a large share: the thumb's length and place
// and the positions a dragged thumb sends, taken in 64 bits.
struct ExtremeRange {
    const char* what;
    ScrollRange si;
    int length;            // the thumb's length in a 100-pixel bar with 10-pixel arrows
    bool drawn;            // whether the painters draw it
    // Both ends are capped at nMax. For 0..1 with page 1 the vertical formula gives 1 - 0 - 1 + 2
    // = 2, which becomes 1; for 0..INT_MAX with page 2^30 it gives 2^30 + 1 and stays below the
    // cap.
    int horzEnd, vertEnd;  // the positions a thumb dragged to the far end sends
};
const ExtremeRange kExtremeRanges[] = {
    {"0..1, no page", {0, 1, 0, 0}, 10, true, 1, 1},
    {"0..1, page 1", {0, 1, 1, 0}, 40, true, 1, 1},
    {"0..1, page 2", {0, 1, 2, 0}, 80, false, 0, 1},
    {"0..INT_MAX-1, no page", {0, INT_MAX - 1, 0, 0}, 10, true, INT_MAX - 1, INT_MAX - 1},
    {"0..INT_MAX-1, page 1", {0, INT_MAX - 1, 1, 0}, 10, true, INT_MAX - 1, INT_MAX - 1},
    {"0..INT_MAX-1, page 2^30", {0, INT_MAX - 1, 1u << 30, 0}, 40, true, (1 << 30) - 1, 1 << 30},
    {"0..INT_MAX, no page", {0, INT_MAX, 0, 0}, 10, true, INT_MAX, INT_MAX},
    {"0..INT_MAX, page 1", {0, INT_MAX, 1, 0}, 10, true, INT_MAX, INT_MAX},
    {"0..INT_MAX, page 2^30", {0, INT_MAX, 1u << 30, 0}, 40, true, 1 << 30, (1 << 30) + 1},
    {"INT_MIN..INT_MAX, no page", {INT_MIN, INT_MAX, 0, 0}, 10, true, INT_MAX, INT_MAX},
    {"INT_MIN..INT_MAX, page 1", {INT_MIN, INT_MAX, 1, 0}, 10, true, INT_MAX, INT_MAX},
    {"INT_MIN..INT_MAX, page 2^30", {INT_MIN, INT_MAX, 1u << 30, 0}, 20, true, 1 << 30, (1 << 30) + 1},
};

TEST(ScrollGeometry, ThumbOfExtremeRangesStandsWhereItsPositionIs)
{
    // A 100-pixel bar from 20 with 10-pixel arrows: the track is 80 long and starts at 30.
    for (const ExtremeRange& c : kExtremeRanges) {
        ScrollRange si = c.si;
        // The last position the platform allows: nMax less the page but one.
        const int64_t last = std::max<int64_t>(si.nMin, int64_t(si.nMax) - std::max<int64_t>(int64_t(si.nPage) - 1, 0));
        const int64_t middle = si.nMin + (last - si.nMin) / 2;
        // The middle is cut to a whole position first, so its share is worked out again: for 0..1
        // the middle is 0 and the thumb is expected at the start, not halfway. A range with a
        // single position gets share 0 instead of a division by zero.
        const double share = last > si.nMin ? double(middle - si.nMin) / double(last - si.nMin) : 0;
        const struct {
            const char* where;
            int64_t pos;
            double thumbStart;
        } places[] = {
            {"top", si.nMin, 30},
            {"middle", middle, 30 + (80 - c.length) * share},
            {"bottom", last, 110.0 - c.length},
        };
        for (const auto& p : places) {
            si.nPos = int(p.pos);
            const ThumbGeometry g = ThumbOf(si, 20, 100, 10, 10);
            EXPECT_EQ(g.length, c.length) << c.what;
            EXPECT_NEAR(g.pos, p.thumbStart, 1) << c.what << ", " << p.where;
        }
        for (bool vertical : {false, true})
            EXPECT_EQ(ThumbFits(c.si, 80, 10, vertical, c.length), c.drawn) << c.what << (vertical ? ", vertical" : "");
    }
}

TEST(ScrollGeometry, DragOverExtremeRangesSendsPositionsWithinTheRange)
{
    // Track from 10, 80 long, thumb 20: the thumb moves over 60 pixels.
    for (const ExtremeRange& c : kExtremeRanges)
        for (bool vertical : {false, true}) {
            const char* bar = vertical ? ", vertical" : ", horizontal";
            EXPECT_EQ(DragPosition(c.si, vertical, 10, 10, 80, 20), c.si.nMin) << c.what << bar;
            EXPECT_EQ(DragPosition(c.si, vertical, 70, 10, 80, 20), vertical ? c.vertEnd : c.horzEnd) << c.what << bar;
            // On the way, every position lies within the range and none goes back.
            int previous = c.si.nMin;
            // Starts 10 and 70 are checked above, so the walk covers the pixels between them.
            // Since previous begins at nMin, one comparison guards both the lower bound and the
            // order.
            for (int start = 11; start < 70; ++start) {
                const int pos = DragPosition(c.si, vertical, start, 10, 80, 20);
                if (pos < previous || pos > c.si.nMax) {
                    ADD_FAILURE() << c.what << bar << ": " << pos << " at " << start << " after " << previous;
                    break;
                }
                previous = pos;
            }
        }
}

TEST(ScrollGeometry, DraggedThumbStaysWithinTheTrack)
{
    // The start is the mouse less the grip inside the thumb: 50 - 3 = 47. The 2 from 5 - 3 lies
    // before the track and becomes 10, and 497 is held at 10 + 80 - 20 = 70.
    EXPECT_EQ(DragThumbStart(5, 3, 10, 80, 20), 10);
    EXPECT_EQ(DragThumbStart(50, 3, 10, 80, 20), 47);
    EXPECT_EQ(DragThumbStart(500, 3, 10, 80, 20), 70);
}

TEST(ScrollGeometry, BarRectanglesAndClientSplit)
{
    // The horizontal bar is 16 high and the vertical one 17 wide, both inside the 2-pixel edges:
    // the right end is 300 - 2 - 17 = 281 and the top 250 - 2 - 16 = 232. A vertical bar at the
    // left moves the horizontal bar's start to 102 + 17 = 119.
    const BarBox window{100, 100, 300, 250};
    const ScrollEdges edges{2, 2, 2, 2};
    BarBox h = HorzBarBox(window, edges, 16, 17, false);
    EXPECT_EQ(h.left, 102);
    EXPECT_EQ(h.right, 281);
    EXPECT_EQ(h.top, 232);
    EXPECT_EQ(h.bottom, 248);
    BarBox v = VertBarBox(window, edges, 16, 17, true);
    EXPECT_EQ(v.left, 102);
    EXPECT_EQ(v.right, 119);
    EXPECT_EQ(v.bottom, 232);
    EXPECT_EQ(HorzBarBox(window, edges, 16, 17, true).left, 119);

    struct Case {
        const char* what;
        BarBox client;
        bool left;
        BarBox expected;
        // A bar that does not fit takes no room: a client 10 high cannot hold the 16-pixel bar, so
        // its bottom stays at 10 while the vertical bar still takes 17 from the width.
        bool horz, vert;
    } cases[] = {
        {"both bars", {0, 0, 100, 100}, false, {0, 0, 83, 84}, true, true},
        {"left bar", {0, 0, 100, 100}, true, {17, 0, 100, 84}, true, true},
        {"too small for either", {0, 0, 10, 10}, false, {0, 0, 10, 10}, false, false},
        {"room for the vertical only", {0, 0, 100, 10}, false, {0, 0, 83, 10}, false, true},
    };
    for (const Case& c : cases) {
        ClientSplit s = SplitClientForBars(c.client, true, true, 16, 17, c.left);
        EXPECT_EQ(s.horzVisible, c.horz) << c.what;
        EXPECT_EQ(s.vertVisible, c.vert) << c.what;
        EXPECT_EQ(s.client.left, c.expected.left) << c.what;
        EXPECT_EQ(s.client.right, c.expected.right) << c.what;
        EXPECT_EQ(s.client.bottom, c.expected.bottom) << c.what;
    }
    EXPECT_FALSE(SplitClientForBars({0, 0, 100, 100}, false, false, 16, 17, false).horzVisible);
}

} // namespace
} // namespace skin
