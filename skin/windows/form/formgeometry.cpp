/*
 * Works out sizes, positions and hit codes of a skinned window from the plain values in a
 * FormFrame, without asking the system. SysBorderWidth and CaptionHeight are the base: their flag
 * chooses between the system's metrics and the skin's extended values, and the two "extra"
 * functions give the difference. Offsets, icon, grip, caption buttons, hit test, maximised size
 * and snapping build on these. The BorderTrack functions stand apart and keep their state in the
 * struct: Begin records the start, Move updates the outline for each cursor point, and Result
 * gives the final rectangle.
 */
#include "skin/windows/form/formgeometry.h"

#include <algorithm>
#include <cstdlib>

namespace skin {

// An extended width of 0 counts as not set and falls back to the system's. ThickFrame is tested
// before Border because a window can have both: the default metrics then give 4, not 3.
int SysBorderWidth(const FormFrame& f, bool useEx)
{
    if (useEx && f.ExBorders && f.Ex.BorderWidth != 0)
        return f.Ex.BorderWidth;
    if (f.ThickFrame)
        return f.Sys.cxFrame;
    if (f.Border)
        return f.Sys.cxDlgFrame;
    return 0;
}

// The extended width does not come through here: with extended borders the result is 0, and
// without them SysBorderWidth uses the system widths for either flag. Sums can therefore add this
// term without a test of their own.
int PlainBorderWidth(const FormFrame& f, bool useEx) { return f.ExBorders ? 0 : SysBorderWidth(f, useEx); }

int ExTitleHeightOf(const FormFrame& f) { return f.ExBorders ? f.Ex.TitleHeight : 0; }

int ExBorderWidthOf(const FormFrame& f) { return f.ExBorders ? f.Ex.BorderWidth : 0; }

// How far the extended title rises above the system's caption and frame together: title 35,
// caption 19 and frame 4 give 12.
int ExTitleExtra(const FormFrame& f)
{
    if (!f.ExBorders)
        return 0;
    return CaptionHeight(f, true) - CaptionHeight(f, false) - SysBorderWidth(f, false);
}

// The widening of one side: an extended width of 8 over a frame of 4 gives 4, and an extended
// width of 0 gives 0.
int ExBorderExtra(const FormFrame& f)
{
    if (!f.ExBorders)
        return 0;
    return SysBorderWidth(f, true) - SysBorderWidth(f, false);
}

bool HasSkinnedBorder(const FormFrame& f) { return !(f.BorderStyle == FormBorderKind::None && !f.MDIChild); }

static bool IsToolWindow(const FormFrame& f)
{
    return f.BorderStyle == FormBorderKind::ToolWindow || f.BorderStyle == FormBorderKind::SizeToolWin;
}

int CaptionHeight(const FormFrame& f, bool checkSkin)
{
    // A minimised window keeps its caption height even without a border or caption.
    if (!f.Iconic && (!HasSkinnedBorder(f) || !f.Caption))
        return 0;
    int e = checkSkin ? ExTitleHeightOf(f) : 0;
    int sys = IsToolWindow(f) ? f.Sys.cySmCaption : f.Sys.cyCaption;
    // SysExHeight sets a floor of the system height plus 4, also when checkSkin is false: with a
    // system height of 19, a title of 20 gives 23 and a title of 30 gives 30.
    if (f.SysExHeight)
        return std::max(e, sys + 4);
    return e != 0 ? e : sys;
}

int BorderWidth(const FormFrame& f, bool checkSkin) { return SysBorderWidth(f, checkSkin) + f.FormBorderWidth; }

// Differs from BorderWidth once extended borders exist: the frame part drops out and only
// FormBorderWidth is left.
int BorderHeight(const FormFrame& f, bool checkSkin) { return PlainBorderWidth(f, checkSkin) + f.FormBorderWidth; }

// One menu line, 18 with the default metrics. OffsetY multiplies it by MenuLines.
int MenuHeight(const FormFrame& f) { return f.HasMenu ? f.Sys.cyMenu - 1 : 0; }

// Without extended borders the height is what remains of the window after the client area and the
// bottom border. A window 300 high with a client area of 273 and a border of 4 gives 23, the top
// border plus a caption of 19.
int HeaderHeight(const FormFrame& f)
{
    int h;
    if (f.ExBorders)
        h = CaptionHeight(f, true);
    else if (CaptionHeight(f, true) != 0)
        h = f.WindowHeight - f.ClientHeight - BorderHeight(f, true);
    else
        h = f.WindowHeight - f.ClientHeight - (f.Border ? BorderHeight(f, true) : 0);
    h = std::max(h, 0);
    if (f.Iconic)
        h += PlainBorderWidth(f, false);
    return h - f.HScrollHeight;
}

Rect ShadowSize(const FormFrame& f) { return f.ExBorders ? f.Shadow : Rect{}; }

// Width of the caption in the form image. A window of 400 with an extra of 4 per side and shadows
// of 10 gives 400 + 8 + 20 = 428. A minimised window gets the shadow but not the extra.
int CaptionWidth(const FormFrame& f)
{
    Rect s = ShadowSize(f);
    int w = f.Iconic ? f.WindowWidth : f.WindowWidth + (f.ExBorders ? 2 * ExBorderExtra(f) : 0);
    return w + s.Left + s.Right;
}

int OffsetX(const FormFrame& f)
{
    if (f.ExBorders)
        return BorderWidth(f, true) + ShadowSize(f).Left;
    // The skinned scroll bar takes up width outside the client area, so it comes off before
    // halving: (400 - 376 - 16) / 2 = 4.
    return (f.WindowWidth - f.ClientWidth - f.VScrollWidth) / 2;
}

int OffsetY(const FormFrame& f)
{
    if (f.ExBorders)
        return CaptionHeight(f, true) + (f.HasMenu ? f.MenuLines : 0) * MenuHeight(f) + f.FormBorderWidth +
               ShadowSize(f).Top;
    // The menu is part of the difference between window and client height here, while the extended
    // branch has to add its lines itself.
    return f.WindowHeight - f.ClientHeight - (f.Border ? BorderWidth(f, true) : 0) - f.HScrollHeight;
}

bool IsStandardCaption(const FormFrame& f)
{
    return f.BorderStyle == FormBorderKind::Single || f.BorderStyle == FormBorderKind::Sizeable;
}

int IconSizeFor(int height)
{
    // The first range has a lower bound, so a height below -100 falls through to 16.
    if (height >= -100 && height <= 8)
        return 1;
    if (height >= 9 && height <= 16)
        return 8;
    return 16;
}

Rect TitleIconRect(const FormFrame& f, int iconWidth, int iconHeight, int biLeftMargin)
{
    Rect s = ShadowSize(f);
    Rect r;
    r.Left = SysBorderWidth(f, true) + biLeftMargin + s.Left;
    r.Right = r.Left + iconWidth;
    // Centres the icon between half the frame and the bottom of the caption. With the default
    // metrics and a 16-pixel icon, Top starts at 2 and gains (4 + 19 - 2 - 16) / 2 = 2, so the
    // icon spans 4 to 20.
    r.Top = s.Top + SysBorderWidth(f, false) / 2;
    r.Top += (PlainBorderWidth(f, false) + CaptionHeight(f, true) + s.Top - r.Top - iconHeight) / 2;
    if (f.ExBorders) {
        r.Top += f.Ex.CenterOffs;
        // A maximised title of another height shifts the icon by half the difference less 2:
        // heights 35 and 27 move it down by 2.
        if (f.Zoomed && f.Ex.TitleHeight != f.Ex.MaxHeight)
            r.Top += (f.Ex.TitleHeight - f.Ex.MaxHeight) / 2 - 2;
    }
    r.Bottom = r.Top + iconHeight;
    return r;
}

GridPoint GripPosition(const FormFrame& f, int cacheWidth, int cacheHeight, int imageWidth, int imageHeight)
{
    Rect s = ShadowSize(f);
    // Keeps the grip inside both border and shadow with one pixel to spare: 428 - 16 - 8 - 10 - 1
    // = 393.
    return {cacheWidth - imageWidth - SysBorderWidth(f, true) - s.Right - 1,
            cacheHeight - imageHeight - SysBorderWidth(f, true) - s.Bottom - 1};
}

int CaptionButtonHeight(const ButtonMaskInfo& m)
{
    if (!m.Valid)
        return 21;
    if (m.OwnBitmap)
        return m.BitmapHeight / 2;
    return m.StateHeight;
}

int CaptionButtonWidth(const ButtonMaskInfo& m)
{
    if (!m.Valid)
        return 21;
    if (m.OwnBitmap)
        return m.BitmapWidth / std::max(1, m.ImageCount);
    // Without a bitmap of its own the mask already states the width of one image. In the branch
    // above, the floor of 1 prevents a division by zero when ImageCount is 0.
    return m.ImageWidth;
}

int ExtraButtonWidth(int glyphWidth, const ButtonMaskInfo& titleButtonMask)
{
    // The 2 extra pixels apply only when there is a glyph. A glyph of 24 gives 26 and wins over a
    // mask of 21.
    int glyph = glyphWidth > 0 ? glyphWidth + 2 : 0;
    int mask = titleButtonMask.Valid ? titleButtonMask.ImageWidth : 21;
    return std::max(glyph, mask);
}

int CaptionButtonTop(const FormFrame& f, bool haveAlignment, int buttonHeight, const ButtonPlacing& p)
{
    Rect s = ShadowSize(f);
    bool ex = f.ExBorders;
    // Top alignment starts at the shadow's edge and ignores the button height; only a maximised
    // window moves the button from there.
    if (haveAlignment && p.VAlign == 1) {
        int top = s.Top;
        if (f.Zoomed) {
            top += PlainBorderWidth(f, false) - 1;
            if (ex && f.Ex.TitleHeight != f.Ex.MaxHeight)
                top += f.Ex.TitleHeight - f.Ex.MaxHeight;
            if (ex && f.Ex.DrawMode == 1)
                top += f.Ex.CenterOffs;
        }
        return top;
    }
    // Centres the button in border plus caption: (4 + 19 - 21) / 2 = 1 with the default metrics,
    // or (35 - 21) / 2 + 10 = 17 for an extended title of 35 under a shadow of 10.
    int top = (PlainBorderWidth(f, true) + CaptionHeight(f, true) - buttonHeight) / 2 + s.Top;
    if (ex && f.Ex.DrawMode == 1)
        top += f.Ex.CenterOffs;
    if (f.Zoomed) {
        // For heights 35 and 27, no centre offset and a frame of 4, the steps are -2, +2 and +2,
        // which turn a top of 17 into 19.
        if (ex) {
            top -= 2;
            if (f.Ex.TitleHeight != f.Ex.MaxHeight)
                top += (f.Ex.TitleHeight - f.Ex.MaxHeight - f.Ex.CenterOffs) / 2 - 2;
            top += SysBorderWidth(f, false) / 2;
        }
    }
    if (IsStandardCaption(f) && buttonHeight < 16)
        top += 2;
    return top;
}

void LayoutCaptionButtons(const FormFrame& f, const ButtonPlacing& p, int buttonHeight, bool haveAlignment,
                          bool closeVisible, CaptionButtonSlot (&sys)[4], std::vector<CaptionButtonSlot>& user)
{
    // x is the right edge of the next button and moves left with each one placed. A caption of 428
    // less margin 5, shadow 10 and border 8 starts at 405; a button of width 21 covers 384 to 405,
    // and with spacing 2 the next ends at 382.
    int x = CaptionWidth(f) - p.RightMargin - ShadowSize(f).Right - SysBorderWidth(f, true);
    int sp = IsStandardCaption(f) ? p.Spacing : 0;
    int top = CaptionButtonTop(f, haveAlignment, buttonHeight, p);
    auto place = [&](CaptionButtonSlot& b) {
        b.Box = Rect{x - b.Width, top, x, top + buttonHeight};
        x = b.Box.Left - sp;
    };
    // Boxes are emptied first so that hidden buttons don't keep a place from an earlier layout.
    for (CaptionButtonSlot& b : sys)
        b.Box = Rect{};
    if (closeVisible) {
        for (CaptionButtonSlot& b : sys)
            if (b.Visible)
                place(b);
    }
    if (!user.empty()) {
        // The gap before the user buttons is taken even when no system button was placed.
        x -= 8;
        for (CaptionButtonSlot& b : user) {
            b.Box = Rect{};
            if (b.Visible)
                place(b);
        }
    }
}

// Left and top count as inside, right and bottom do not, so buttons that touch share no point and
// an empty box holds none.
static bool Holds(const Rect& r, GridPoint p)
{
    return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

// The code a system button answers. Decided by the button itself rather than by its slot count:
// with the max button hidden the help button moves into the min button's slot.
enum class SysButton { Close, Max, Min, Help };
static int SysButtonCode(const FormFrame& f, const FormButtonRules& r, SysButton b)
{
    switch (b) {
    case SysButton::Close:
        return htClose;
    case SysButton::Max:
        // A disabled button acts as caption. On a maximised window EnabledMax is false, but
        // EnabledRestore keeps the button alive if IconMaximize is set; a minimised window does
        // not get this exception.
        return !r.EnabledMax() && (!r.EnabledRestore() || f.Iconic) ? htCaption : htMaxButton;
    case SysButton::Min:
        return f.Iconic || r.EnabledMin() ? htMinButton : htCaption;
    case SysButton::Help:
        return htHelp;
    }
    return htClient;
}

int TitleHitTest(const FormFrame& f, const TitleHitInput& in)
{
    const GridPoint p = in.P;
    // Order decides: buttons come before the sizing edges, and these before caption, menu and
    // client. With extended borders both button and edge tests are skipped.
    if (!f.ExBorders) {
        // Buttons in the order they are laid out from the right; a point on two counts for the first.
        const FormButtonRules& r = in.Rules;
        if (r.VisibleClose()) {
            const std::pair<const Rect*, SysButton> sys[] = {
                {r.VisibleMax() ? &in.Max : nullptr, SysButton::Max},
                {r.VisibleMin() || f.Iconic ? &in.Min : nullptr, SysButton::Min},
                {r.IconHelp ? &in.Help : nullptr, SysButton::Help},
            };
            if (Holds(in.Close, p))
                return htClose;
            for (const auto& [rect, kind] : sys)
                if (rect && Holds(*rect, p))
                    return SysButtonCode(f, r, kind);
        }
        for (size_t i = 0; i < in.UserButtons.size(); ++i) {
            const auto& u = in.UserButtons[i];
            if (u.Visible && Holds(u.Box, p)) {
                // The code counts hidden buttons too, so a hit on index 2 gives 1002. A disabled
                // button ends the search and the point goes on to the edge and caption tests.
                if (u.Enabled)
                    return htUserButton + int(i);
                break;
            }
        }
    }
    if (!f.Zoomed && f.ThickFrame && !f.ExBorders) {
        int b = PlainBorderWidth(f, true);
        int code = 0;
        // The vertical edge is found first and the horizontal test then turns it into a corner.
        // With a border of 4 in a 400 by 300 window, (2, 2) gives htTopLeft and (398, 298) gives
        // htBottomRight.
        if (p.Y > f.WindowHeight - b)
            code = htBottom;
        else if (p.Y < PlainBorderWidth(f, false))
            code = htTop;
        if (p.X < b)
            code = code == htTop ? htTopLeft : code == htBottom ? htBottomLeft : htLeft;
        else if (p.X > f.WindowWidth - b)
            code = code == htTop ? htTopRight : code == htBottom ? htBottomRight : htRight;
        if (code != 0)
            return code;
    }
    // Uses the system caption height, since P is in form coordinates and not in those of the
    // larger form image. With the default metrics and a menu, the caption band is 0 to 23, the
    // menu line runs to 41 and the client area starts at 42.
    int c0 = CaptionHeight(f, false);
    int plainTrue = PlainBorderWidth(f, true), plainFalse = PlainBorderWidth(f, false);
    if (p.Y >= 0 && p.Y <= c0 + plainTrue) {
        if (f.HasMenu && p.Y >= plainFalse + c0 && p.Y <= plainFalse + c0 + MenuHeight(f))
            return htMenu;
        return Holds(in.IconRect, p) ? htSysMenu : htCaption;
    }
    if (p.Y > c0 + plainTrue + MenuHeight(f)) {
        if ((in.GripShowing || in.ScrollCorner) && in.GripMaskValid) {
            GridPoint g = in.Grip;
            // Grip is measured in the form image, so the extra border, title and shadow come off
            // before it is compared with P: 393 - 4 - 10 = 379.
            if (f.ExBorders) {
                g.X -= ExBorderExtra(f) + ShadowSize(f).Left;
                g.Y -= ExTitleExtra(f) + ShadowSize(f).Top;
            }
            if (p.X > g.X && p.Y > g.Y)
                return htBottomRight;
        }
        return htClient;
    }
    if (in.MDIButtons) {
        if (Holds(in.MDIClose, p))
            return htMDIClose;
        if (Holds(in.MDIRestore, p))
            return htMDIRestore;
        if (Holds(in.MDIMinimize, p))
            return htMDIMinimize;
    }
    return htMenu;
}

MaxInfo MaximizedSize(const FormFrame& f, bool, const Rect& w)
{
    int a = SysBorderWidth(f, false);
    int b = 0;
    if (f.Caption) {
        int c1 = CaptionHeight(f, true), c0 = CaptionHeight(f, false);
        // With a plain caption b equals a, so for a frame of 4 the position is 0 and the height is
        // the work area plus 4. An extended title of 35 over a caption of 19 gives b = 12; with
        // MaxHeight 27 and no centre offset e is 8, which again leads to position 0 and plus 4.
        b = c1 > c0 + a ? c1 - c0 - a : a;
    }
    int e = f.Ex.TitleHeight == f.Ex.MaxHeight ? 0 : f.Ex.TitleHeight - f.Ex.MaxHeight + f.Ex.CenterOffs;
    if (!f.ExBorders)
        e = 0;
    MaxInfo m;
    m.MaxPositionY = b - a - e;
    m.MaxWidth = RectWidth(w) + 2 * a;
    m.MaxHeight = RectHeight(w) + 2 * a - b + e;
    return m;
}

int SnapCoord(int coord, int size, int edge, int buffer)
{
    // size is the distance from coord to the side being tested. 785 + 200 is 15 short of 1000, so
    // a buffer of 20 gives 800. The comparison is strict, so a buffer of 0 switches snapping off.
    if (std::abs(coord + size - edge) < buffer)
        return edge - size;
    return coord;
}

GridPoint SnapPosition(const FormFrame& f, int x, int y, int width, int height, const Rect& w, int buffer)
{
    int extra = ExBorderExtra(f);
    // Right and bottom go first, so left and top win when both are in reach. The negative sizes
    // leave room for the widened frame: with an extra of 4 and a left edge of 0, x snaps to 4.
    x = SnapCoord(x, extra + width, w.Right, buffer);
    y = SnapCoord(y, extra + height, w.Bottom, buffer);
    x = SnapCoord(x, -extra, w.Left, buffer);
    y = SnapCoord(y, -ExTitleExtra(f), w.Top, buffer);
    return {x, y};
}

void BorderTrackBegin(BorderTrack& t, bool moving, int hitCode, const Rect& form, int minWidth, int minHeight,
                      GridPoint cursor)
{
    t.Moving = moving;
    t.HitCode = hitCode;
    t.FirstMove = true;
    t.Form = form;
    t.Track = form;
    t.MinWidth = minWidth;
    t.MinHeight = minHeight;
    t.Last = cursor;
}

void BorderTrackMove(BorderTrack& t, GridPoint p)
{
    // Moving adds the step since the last point and updates Last each time; sizing below measures
    // from a fixed Last against the starting rectangle.
    if (t.Moving) {
        t.FirstMove = false;
        int dx = p.X - t.Last.X, dy = p.Y - t.Last.Y;
        t.Track.Left += dx;
        t.Track.Right += dx;
        t.Track.Top += dy;
        t.Track.Bottom += dy;
        t.Last = p;
        return;
    }
    // The first sizing move only sets the reference point, so the edge does not jump to the
    // cursor. With Bottom at 300 and a first point at 297, a later point at 317 gives 320.
    if (t.FirstMove) {
        t.Last = p;
        t.FirstMove = false;
    }
    int ht = t.HitCode;
    const Rect& f = t.Form;
    bool top = ht == htTop || ht == htTopLeft || ht == htTopRight;
    bool left = ht == htLeft || ht == htTopLeft || ht == htBottomLeft;
    // Codes that name no edge count as right here and as bottom below, so they drag the bottom
    // right corner.
    bool right = !(ht == htTop || ht == htBottom || ht == htLeft || ht == htTopLeft || ht == htBottomLeft);
    if (top) {
        t.Track.Top = p.Y + f.Top - t.Last.Y;
        // The minimum is held against the opposite edge, which stays put: with Bottom at 300 and a
        // minimum of 100, Top stops at 200.
        if (t.Track.Bottom - t.Track.Top < t.MinHeight)
            t.Track.Top = t.Track.Bottom - t.MinHeight;
    } else if (ht != htLeft && ht != htRight) {
        t.Track.Bottom = p.Y + f.Bottom - t.Last.Y;
        if (t.Track.Bottom - t.Track.Top < t.MinHeight)
            t.Track.Bottom = f.Top + t.MinHeight;
    }
    if (left) {
        t.Track.Left = p.X + f.Left - t.Last.X;
        if (t.Track.Right - t.Track.Left < t.MinWidth)
            t.Track.Left = t.Track.Right - t.MinWidth;
    } else if (right) {
        t.Track.Right = p.X + f.Right - t.Last.X;
        if (t.Track.Right - t.Track.Left < t.MinWidth)
            t.Track.Right = f.Left + t.MinWidth;
    }
}

bool BorderTrackResult(const BorderTrack& t, Rect& result)
{
    if (t.Moving) {
        // The size is taken from the starting rectangle, so a move can't change it. Ending at the
        // start gives false, though result has been written by then.
        result = Rect{t.Track.Left, t.Track.Top, t.Track.Left + RectWidth(t.Form), t.Track.Top + RectHeight(t.Form)};
        return result != t.Form;
    }
    // Sizing that saw no move leaves result untouched. After any move the answer is true, even if
    // the outline is back where it began.
    if (t.FirstMove)
        return false;
    result = t.Track;
    return true;
}

} // namespace skin
