// The tree's built-in pictures, drawn in code (see builtin_images.h).
#include "treeview/builtin_images.h"
#include <cmath>
#include <cstdlib>

namespace treeview {

namespace {

using namespace stripcolor;

// Images lie side by side, so image i starts at x = i * side; 25 images of 16 give 400 x 16
// pixels. Whatever is not drawn later keeps the fill colour.
TPixelStrip MakeStrip(int images, int side, uint32_t fill = Mask)
{
    TPixelStrip strip;
    strip.Width = images * side;
    strip.Height = side;
    strip.Pixels.assign(size_t(strip.Width) * size_t(side), fill);
    return strip;
}

// Right and bottom are exclusive: 2 to 15 covers the 13 pixels 2..14. Set clips at the strip's
// edge only, so a rectangle that is too wide would run into the neighbouring image.
void Fill(TPixelStrip& s, int left, int top, int right, int bottom, uint32_t color)
{
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            s.Set(x, y, color);
}

void Frame(TPixelStrip& s, int left, int top, int right, int bottom, uint32_t topLeft, uint32_t bottomRight)
{
    for (int x = left; x < right; ++x) {
        s.Set(x, top, topLeft);
        s.Set(x, bottom - 1, bottomRight);
    }
    // Runs after the horizontal edges and so decides two corners: the bottom-left one ends in
    // topLeft, the top-right one in bottomRight.
    for (int y = top; y < bottom; ++y) {
        s.Set(left, y, topLeft);
        s.Set(right - 1, y, bottomRight);
    }
}

// A check mark (a short and a long stroke) or a tick (a thinner, taller mark), left at x0.
void Mark(TPixelStrip& s, int x0, int y0, bool tick, uint32_t color)
{
    if (tick) {
        for (int i = 0; i < 3; ++i)
            s.Set(x0 + 3 + i, y0 + 7 + i, color);
        // Starts at the pixel where the short stroke ended, (5, 9) from the origin, and climbs to
        // the right two pixels thick.
        for (int i = 0; i < 6; ++i)
            s.Set(x0 + 5 + i, y0 + 9 - i, color), s.Set(x0 + 5 + i, y0 + 8 - i, color);
        return;
    }
    for (int i = 0; i < 3; ++i)
        for (int t = 0; t < 3; ++t)
            s.Set(x0 + 4 + i, y0 + 6 + i + t, color);
    // Continues the short stroke, whose last column is x 6 with rows 8..10: column 7 takes rows
    // 7..9, and the mark rises to rows 4..6 at column 10.
    for (int i = 0; i < 4; ++i)
        for (int t = 0; t < 3; ++t)
            s.Set(x0 + 7 + i, y0 + 7 - i + t, color);
}

// Measures from pixel centres, so (cx, cy) is the corner between four pixels and the disc is
// symmetric about it. Radius 4 covers cx - 4 to cx + 3, eight pixels across.
void Disc(TPixelStrip& s, int cx, int cy, double radius, uint32_t color)
{
    for (int y = cy - int(radius) - 1; y <= cy + int(radius) + 1; ++y)
        for (int x = cx - int(radius) - 1; x <= cx + int(radius) + 1; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius)
                s.Set(x, y, color);
}

// Check strip layout: 0 empty; 1..8 radio buttons (unchecked normal, hot, pressed, disabled, then
// checked likewise); 9..16 check boxes in the same order; 17..20 mixed check boxes; 21..24 push
// buttons (normal, hot, pressed, disabled).
TPixelStrip CheckStrip(bool dark, bool tick, bool flat, bool xp)
{
    TPixelStrip s = MakeStrip(25, 16);
    for (int image = 1; image <= 24; ++image) {
        // Groups of four start at 1, 5, 9 and so on, hence the minus one: image 14 gives 13 % 4 =
        // 1, the hot checked box. Image 0 is skipped by the loop and stays all mask colour.
        int x0 = image * 16, state = (image - 1) % 4;
        uint32_t face = state == 2 || state == 3 ? Silver : White;
        uint32_t ink = state == 3 ? Grey : Black;
        uint32_t outer = xp ? 0x1C5180 : (flat ? Grey : Grey), inner = flat ? Grey : Black;
        if (image <= 8) {
            bool checked = image > 4;
            // Painted from large to small, each disc covering the middle of the one before and
            // leaving a one-pixel ring. In the flat look the second has the outer colour too, so
            // the ring is two pixels wide.
            Disc(s, x0 + 8, 8, 6, outer);
            Disc(s, x0 + 8, 8, 5, flat ? outer : inner);
            Disc(s, x0 + 8, 8, 4, state == 1 && xp ? 0xF8B030 : face);
            if (checked)
                Disc(s, x0 + 8, 8, 2, dark ? ink : (state == 3 ? Grey : 0x202020));
        } else if (image <= 20) {
            // The face comes first, then frames that step inwards by one pixel: outer at 2..14,
            // inner at 3..13, hot at 4..12. The mark goes on last, over all of them.
            Fill(s, x0 + 2, 2, x0 + 15, 15, face);
            Frame(s, x0 + 2, 2, x0 + 15, 15, outer, flat ? outer : White);
            if (!flat)
                Frame(s, x0 + 3, 3, x0 + 14, 14, inner, Silver);
            if (state == 1)
                Frame(s, x0 + 4, 4, x0 + 13, 13, xp ? 0xF8B030 : Silver, xp ? 0xF8B030 : Silver);
            // Images 9..12 match neither branch and stay unchecked.
            if (image > 12 && image <= 16)
                Mark(s, x0 + 1, 1, tick, dark ? ink : (state == 3 ? Grey : 0x303030));
            else if (image > 16)
                Fill(s, x0 + 5, 5, x0 + 12, 12, dark ? ink : Grey);
        } else {
            Fill(s, x0 + 1, 1, x0 + 15, 15, Silver);
            // A light top-left and a dark bottom-right edge make the button look raised; pressed
            // turns the shading round. Disabled only softens the dark edge from black to grey.
            if (state == 2)
                Frame(s, x0 + 1, 1, x0 + 15, 15, Grey, White);
            else
                Frame(s, x0 + 1, 1, x0 + 15, 15, White, state == 3 ? Grey : Black);
        }
    }
    return s;
}

// Rows are 7, 5, 3 and 1 pixels wide. Pointing down, the widest row is at y0; otherwise it is at
// y0 + 3 and the tip at y0.
void Triangle(TPixelStrip& s, int x0, int y0, bool down, uint32_t color)
{
    for (int row = 0; row < 4; ++row) {
        int y = down ? y0 + row : y0 + 3 - row;
        for (int x = x0 + row; x < x0 + 7 - row; ++x)
            s.Set(x, y, color);
    }
}

TPixelStrip UtilityStrip()
{
    TPixelStrip s = MakeStrip(9, 16);
    // 0 and 1: drop marks at a button's left and right edge.
    for (int y = 2; y < 14; ++y) {
        s.Set(16 * 0 + 0, y, Black), s.Set(16 * 0 + 1, y, Black);
        s.Set(16 * 1 + 14, y, Black), s.Set(16 * 1 + 15, y, Black);
    }
    // 2..5: sort arrows, descending and ascending, plain and in visual-style look.
    Triangle(s, 16 * 2 + 4, 6, true, Grey);
    Triangle(s, 16 * 3 + 4, 6, false, Grey);
    Triangle(s, 16 * 4 + 4, 2, true, 0x6D7A8C);
    Triangle(s, 16 * 5 + 4, 2, false, 0x6D7A8C);
    // 6..8: left, middle and right pieces of the hot underline (16 x 3 at the top).
    Fill(s, 16 * 6 + 2, 0, 16 * 7, 3, 0xF8B030);
    // The middle piece fills its whole image, while the left one begins two pixels in and the
    // right one ends two pixels early. Set side by side they form an unbroken bar.
    Fill(s, 16 * 7, 0, 16 * 8, 3, 0xF8B030);
    Fill(s, 16 * 8, 0, 16 * 8 + 14, 3, 0xF8B030);
    return s;
}

TPixelStrip XPButton(bool plus)
{
    TPixelStrip s = MakeStrip(1, 9, White);
    Frame(s, 0, 0, 9, 9, 0x7A98AF, 0x7A98AF);
    // Shaded from white at the top to a cool grey at the bottom.
    for (int y = 1; y < 8; ++y) {
        const uint32_t step = uint32_t(y - 1) * 6;   // 0 .. 36
        // Red falls fastest and blue slowest, which gives the cool tint. At y = 7 step is 36, so
        // the channels are 219, 225 and 231; no subtraction can borrow from the next channel.
        const uint32_t shade = ((0xFF - step) << 16) | ((0xFF - step * 5 / 6) << 8) | (0xFF - step * 2 / 3);
        for (int x = 1; x < 8; ++x)
            s.Set(x, y, shade);
    }
    for (int x = 2; x < 7; ++x)
        s.Set(x, 4, Black);
    if (plus)
        for (int y = 2; y < 7; ++y)
            s.Set(4, y, Black);
    return s;
}

// Panning images: a disc with arrows pointing in the directions that can scroll.
TPixelStrip PanningImage(bool horizontal, bool vertical)
{
    TPixelStrip s = MakeStrip(1, 32);
    Disc(s, 16, 16, 15, Black);
    Disc(s, 16, 16, 14, White);
    Disc(s, 16, 16, 2, Black);
    // One of dx and dy must be 0; the rows spread along that axis. For (-1, 0) the tip is the
    // single pixel (4, 16) and the last row is x = 8 with y 12..20.
    auto arrow = [&](int dx, int dy) {
        // Rows of growing width from the tip (12 pixels out) towards the centre.
        for (int i = 0; i < 5; ++i)
            for (int w = -i; w <= i; ++w)
                s.Set(16 + dx * (12 - i) + (dx == 0 ? w : 0), 16 + dy * (12 - i) + (dy == 0 ? w : 0), Black);
    };
    if (horizontal)
        arrow(-1, 0), arrow(1, 0);
    if (vertical)
        arrow(0, -1), arrow(0, 1);
    return s;
}

void SetCursorPixel(TCursorShape& c, int x, int y, int value)
{
    // Must come before the index is computed, as a negative coordinate would turn into a huge
    // unsigned one.
    if (x < 0 || y < 0 || x >= 32 || y >= 32)
        return;
    size_t byte = size_t(y) * 4 + size_t(x) / 8;
    uint8_t bit = uint8_t(0x80 >> (x % 8));
    // A cleared AND bit makes the pixel opaque, and the XOR bit then picks white or black. For x =
    // 10, y = 3 that is byte 13, bit 0x20.
    c.AndMask[byte] &= uint8_t(~bit);
    if (value == 2)
        c.XorMask[byte] |= bit;
    else
        c.XorMask[byte] &= uint8_t(~bit);
}

// An arrow of black pixels with a white outline, from the centre towards (dx, dy).
void CursorArrow(TCursorShape& c, int cx, int cy, int dx, int dy, int length)
{
    // The white pass is one pixel wider on each side and goes first; the black pass then covers
    // its middle and leaves the outline.
    for (int pass = 0; pass < 2; ++pass) {
        int value = pass == 0 ? 2 : 1;
        int grow = pass == 0 ? 1 : 0;
        for (int i = 0; i <= length; ++i)
            for (int w = -grow; w <= grow; ++w)
                SetCursorPixel(c, cx + dx * i + (dx == 0 ? w : 0), cy + dy * i + (dy == 0 ? w : 0), value);
        for (int i = 0; i < 4; ++i)
            for (int w = -i - grow; w <= i + grow; ++w) {
                // Walks back from the tip while the rows widen: in the black pass from 1 pixel at
                // the tip to 7 pixels three steps behind it.
                int along = length - i;
                // On a diagonal the rows spread along x only. Direction (1, -1) from (16, 16) with
                // length 12 has its widest black row at y = 7, x 22..28.
                int x = cx + dx * along + (dx == 0 ? w : (dy == 0 ? 0 : w));
                int y = cy + dy * along + (dy == 0 ? w : (dx == 0 ? 0 : 0));
                SetCursorPixel(c, x, y, value);
            }
    }
}

} // namespace

int TCursorShape::PixelAt(int x, int y) const
{
    size_t byte = size_t(y) * 4 + size_t(x) / 8;
    uint8_t bit = uint8_t(0x80 >> (x % 8));
    if (AndMask[byte] & bit)
        return 0;
    return (XorMask[byte] & bit) ? 2 : 1;
}

bool BuiltinStrip(std::string_view name, TPixelStrip& strip)
{
    // The flags are dark, tick, flat and xp, in that order. Names must match exactly, and an
    // unknown one leaves strip untouched.
    if (name == "VT_CHECK_LIGHT")
        strip = CheckStrip(false, false, false, false);
    else if (name == "VT_CHECK_DARK")
        strip = CheckStrip(true, false, false, false);
    else if (name == "VT_TICK_LIGHT")
        strip = CheckStrip(false, true, false, false);
    else if (name == "VT_TICK_DARK")
        strip = CheckStrip(true, true, false, false);
    else if (name == "VT_FLAT")
        strip = CheckStrip(true, false, true, false);
    else if (name == "VT_XP")
        strip = CheckStrip(true, false, false, true);
    else if (name == "VT_UTILITIES")
        strip = UtilityStrip();
    else if (name == "VT_XPBUTTONPLUS")
        strip = XPButton(true);
    else if (name == "VT_XPBUTTONMINUS")
        strip = XPButton(false);
    else if (name == "VT_MOVEALL")
        strip = PanningImage(true, true);
    else if (name == "VT_MOVEEW")
        strip = PanningImage(true, false);
    else if (name == "VT_MOVENS")
        strip = PanningImage(false, true);
    else
        return false;
    return true;
}

bool BuiltinCursor(std::string_view name, TCursorShape& shape)
{
    // Reset before the name is looked at, so an unknown name returns false but still leaves a
    // fully transparent shape with the hot spot at (16, 16).
    shape = TCursorShape{};
    shape.AndMask.assign(128, 0xFF);
    shape.XorMask.assign(128, 0x00);
    struct Direction {
        std::string_view name;
        int dx, dy;
    };
    static const Direction single[] = {{"VT_MOVEN", 0, -1},  {"VT_MOVES", 0, 1},   {"VT_MOVEE", 1, 0},
                                       {"VT_MOVEW", -1, 0},  {"VT_MOVENE", 1, -1}, {"VT_MOVENW", -1, -1},
                                       {"VT_MOVESE", 1, 1},  {"VT_MOVESW", -1, 1}};
    if (name == "VT_HEADERSPLIT") {
        // A double bar with arrows to the left and right.
        for (int y = 8; y < 24; ++y)
            for (int x = 14; x < 18; ++x)
                SetCursorPixel(shape, x, y, x == 14 || x == 17 ? 2 : 1);
        // Both arrows start on the bar's white outer columns and reach 8 pixels out, to x = 6 and
        // x = 25.
        CursorArrow(shape, 14, 16, -1, 0, 8);
        CursorArrow(shape, 17, 16, 1, 0, 8);
        return true;
    }
    if (name == "VT_VERTSPLIT") {
        for (int x = 8; x < 24; ++x)
            for (int y = 14; y < 18; ++y)
                SetCursorPixel(shape, x, y, y == 14 || y == 17 ? 2 : 1);
        CursorArrow(shape, 16, 14, 0, -1, 8);
        CursorArrow(shape, 16, 17, 0, 1, 8);
        return true;
    }
    // VT_MOVEALL sets both flags and so gets four arrows; the single-direction names set neither
    // and fall through to the table.
    bool horizontal = name == "VT_MOVEALL" || name == "VT_MOVEEW";
    bool vertical = name == "VT_MOVEALL" || name == "VT_MOVENS";
    if (horizontal || vertical) {
        // The distance test cuts a diamond of 25 pixels out of the 7 x 7 square. It is drawn
        // before the arrows, which paint over its middle.
        for (int y = 13; y < 20; ++y)
            for (int x = 13; x < 20; ++x)
                if (std::abs(x - 16) + std::abs(y - 16) <= 3)
                    SetCursorPixel(shape, x, y, 1);
        if (horizontal)
            CursorArrow(shape, 16, 16, -1, 0, 12), CursorArrow(shape, 16, 16, 1, 0, 12);
        if (vertical)
            CursorArrow(shape, 16, 16, 0, -1, 12), CursorArrow(shape, 16, 16, 0, 1, 12);
        return true;
    }
    for (const Direction& d : single)
        if (d.name == name) {
            // Starts at the hot spot and reaches 12 pixels out, so VT_MOVEN has its tip at (16,
            // 4).
            CursorArrow(shape, 16, 16, d.dx, d.dy, 12);
            return true;
        }
    return false;
}

} // namespace treeview
