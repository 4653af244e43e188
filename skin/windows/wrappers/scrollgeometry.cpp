// Scroll-bar geometry. MulDiv's rounding and its -1 for a zero divisor are kept on purpose: the
// thumb's clamping relies on them the way the platform's own bars do.
#include "skin/windows/wrappers/scrollgeometry.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace skin {

// Turns scroll information into thumb pixels and back, and splits window rectangles between bars
// and client, as pure functions without shared state. ThumbOf gives the thumb that HitTestBarPart
// tests against. During a drag, DragThumbStart limits the thumb's start and DragPosition maps such
// a start back to a scroll position. The proportional steps go through MulDivRound64 or its int
// form, so a -1 result has to be expected and clamped by the callers.
int64_t MulDivRound64(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return -1;
    // The product of two 64-bit values can need up to 127 bits, so it is formed in 128.
    const __int128 p = __int128(a) * b;
    const bool negative = (p < 0) != (c < 0);
    const __int128 ap = p < 0 ? -p : p, ac = c < 0 ? -__int128(c) : __int128(c);
    // Half the divisor is added to the magnitude and the sign is put back later: 5 * 1 / 2 gives
    // (5 + 1) / 2 = 3, and -5 gives -3.
    __int128 q = (ap + ac / 2) / ac;
    if (negative)
        q = -q;
    if (q > INT64_MAX || q < INT64_MIN)
        return -1;
    return int64_t(q);
}

int MulDivRound(int64_t a, int64_t b, int64_t c)
{
    const int64_t q = MulDivRound64(a, b, c);
    return q > INT_MAX || q < INT_MIN ? -1 : int(q);
}

int ScrollMetricOf(int setting, int unit) { return setting >= 0 ? setting : -setting * unit; }

// With positions 0..99, page 10, extent 134 and arrow 17, the track is 100 and the thumb 10 long.
// Position 45 then moves it 45 * 90 / 90 = 45 pixels past the first arrow.
ThumbGeometry ThumbOf(const ScrollRange& si, int start, int extent, int arrow, int minThumb)
{
    // A range may span every int: the range, the position within it and the page take 64 bits.
    const int64_t range = int64_t(si.nMax) - si.nMin + 1;
    const int64_t page = si.nPage;
    const int track = extent - 2 * arrow;
    ThumbGeometry g;
    // Without a page the thumb is as long as an arrow, and minThumb is not applied.
    if (page == 0)
        g.length = arrow;
    else if (range > 0)
        g.length = std::max(MulDivRound(page, track, range), minThumb);
    int64_t offset = 0;
    if (range > 0) {
        const int64_t room = int64_t(track) - g.length;
        // The divisor is the number of steps to the last position: with page 0 and range 100 it is
        // 99, so position 99 reaches the end of the room. A page equal to the range makes it zero,
        // and the resulting -1 is clamped to 0.
        offset = MulDivRound64(int64_t(si.nPos) - si.nMin, room, range - std::max<int64_t>(page, 1));
        // The lower bound is applied last, so a thumb longer than its track starts right after the
        // arrow.
        offset = std::max<int64_t>(0, std::min(offset, room));
    }
    g.pos = start + arrow + int(offset);
    return g;
}

int HitTestBarPart(const ScrollRange& si, int along, int across, int start, int extent, int acrossStart,
                   int acrossEnd, int arrow, int minThumb)
{
    if (across < acrossStart || across >= acrossEnd)
        return spNone;
    const ThumbGeometry thumb = ThumbOf(si, start, extent, arrow, minThumb);
    // The unshortened arrow is kept for the thumb test below. With extent 20 and arrow 17 the
    // halves are 10 each, while the track counts as -14, so no thumb is hit.
    const int fullArrow = arrow;
    if (2 * arrow >= extent)
        arrow = extent / 2;
    const int end = start + extent;
    if (along >= start && along < start + arrow)
        return spFirstArrow;
    if (along >= end - arrow && along < end)
        return spSecondArrow;
    if (thumb.length >= extent - 2 * fullArrow)
        return spNone;
    if (along >= thumb.pos && along < thumb.pos + thumb.length)
        return spThumb;
    if (along >= start + arrow && along < thumb.pos)
        return spTrackBefore;
    if (along >= thumb.pos + thumb.length && along < end - arrow)
        return spTrackAfter;
    return spNone;
}

bool ThumbFits(const ScrollRange& si, int track, int minThumb, bool vertical, int thumbLength)
{
    // When nMax equals nMin the division yields -1 and minThumb takes over.
    const int fit = std::max(MulDivRound(si.nPage, track, int64_t(si.nMax) - si.nMin), minThumb);
    if (fit > track)
        return false;
    return vertical ? thumbLength > 0 : fit > 0;
}

int DragPosition(const ScrollRange& si, bool vertical, int thumbStart, int trackStart, int trackLength,
                 int thumbLength)
{
    const int64_t range = int64_t(si.nMax) - si.nMin;
    const int64_t offset = int64_t(thumbStart) - trackStart;
    const int64_t room = int64_t(trackLength) - thumbLength;
    const int64_t page = si.nPage;
    int64_t pos;
    if (range < 1)
        pos = offset;
    else if (vertical && room == offset)
        pos = range - page + 2;
    else
        // A thumb that fills its track cannot move: position 0 rather than MulDiv's -1.
        pos = room <= 0 ? 0 : MulDivRound64(offset, range - page + (vertical ? 2 : 1), room);
    // The window is never sent a position outside its range: the vertical bar's end rule, a page of
    // 0 or 1 and an empty range would each pass nMax.
    return int(std::clamp<int64_t>(si.nMin + pos, si.nMin, std::max(si.nMin, si.nMax)));
}

int DragThumbStart(int mouse, int offset, int trackStart, int trackLength, int thumbLength)
{
    int s = std::max(mouse - offset, trackStart);
    // For a track from 17, 100 long, with a thumb of 10, the start stays within 17..107. This
    // bound comes last and wins if the thumb is longer than the track.
    return std::min(s, trackStart + trackLength - thumbLength);
}

// The bar sits on the bottom edge and stops short of the vertical bar, leaving the corner square
// to neither. Across 0..200 with edges of 2 and a vertical thickness of 17, it runs from 2 to 181.
BarBox HorzBarBox(const BarBox& window, const ScrollEdges& edges, int horzThickness, int vertThickness,
                  bool leftScrollbar)
{
    BarBox r;
    r.bottom = window.bottom - edges.bottom;
    r.top = r.bottom - horzThickness;
    if (leftScrollbar) {
        r.left = window.left + vertThickness + edges.left;
        r.right = window.right - edges.right;
    } else {
        r.left = window.left + edges.left;
        r.right = window.right - vertThickness - edges.right;
    }
    return r;
}

BarBox VertBarBox(const BarBox& window, const ScrollEdges& edges, int horzThickness, int vertThickness,
                  bool leftScrollbar)
{
    BarBox r;
    r.top = window.top + edges.top;
    // Ending above the horizontal bar matches HorzBarBox, so the two boxes do not overlap.
    r.bottom = window.bottom - horzThickness - edges.bottom;
    if (leftScrollbar) {
        r.left = window.left + edges.left;
        r.right = r.left + vertThickness;
    } else {
        r.right = window.right - edges.right;
        r.left = r.right - vertThickness;
    }
    return r;
}

// Each bar is tested against a different dimension, so neither affects the other's fit. For a 100
// by 10 client and 17-pixel bars, the horizontal one is dropped and the vertical one leaves a
// width of 83. A bar exactly as thick as the client is shown and leaves nothing.
ClientSplit SplitClientForBars(const BarBox& client, bool horzStyle, bool vertStyle, int horzThickness,
                               int vertThickness, bool leftScrollbar)
{
    ClientSplit s;
    s.client = client;
    const int width = client.right - client.left;
    if (horzStyle && horzThickness <= client.bottom - client.top) {
        s.client.bottom -= horzThickness;
        s.horzVisible = true;
    }
    if (vertStyle && vertThickness <= width) {
        if (leftScrollbar)
            s.client.left += vertThickness;
        else
            s.client.right -= vertThickness;
        s.vertVisible = true;
    }
    return s;
}

} // namespace skin
