// The painting pass: rows that meet the requested area are drawn one at a time into a row bitmap
// (background, grid lines, tree lines, buttons, cell backgrounds, content) and copied to the target
// with one block transfer, then the band below the last row is filled.
#include "treeview/custom_tree_control.h"
#include "treeview/builtin_images.h"
#include "treeview/tree_hint.h"
#include "ui/application.h"
#include <vssym32.h>
#include <algorithm>
#include <cmath>

namespace treeview {

namespace {

// Leaves tsPainting however the pass ends.
struct PaintingGuard {
    // Must hold a callable. An empty std::function throws when it is called, and a throw out of
    // this destructor ends the program.
    std::function<void()> leave;
    ~PaintingGuard() { leave(); }
};

// Rectangles that don't meet give an empty result instead of an inverted one, so callers can test
// Right <= Left or Bottom <= Top. For x ranges 0..10 and 20..30, Left becomes 20, Right first
// becomes 10 and is then raised to 20, which is width 0.
TRect Intersect(const TRect& a, const TRect& b)
{
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    if (r.Right < r.Left)
        r.Right = r.Left;
    if (r.Bottom < r.Top)
        r.Bottom = r.Top;
    return r;
}

RECT ToRECT(const TRect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }

} // namespace

namespace {
// Blends rect of a 32-bit row bitmap (device coordinates) with colour at alpha/256.
void BlendRect(ui::Bitmap& bitmap, RECT rect, uint32_t colorRGB, int alpha)
{
    // GDI may still hold batched drawing calls for this bitmap. They must reach the pixels before
    // the loop reads and writes them directly, or the blend would work on old contents.
    GdiFlush();
    // Clamping to the bitmap keeps ScanLine and the pixel pointer inside its memory. A rectangle
    // wholly outside ends up with left >= right or top >= bottom, and the loops don't run.
    rect.left = std::max<LONG>(rect.left, 0);
    rect.top = std::max<LONG>(rect.top, 0);
    rect.right = std::min<LONG>(rect.right, bitmap.Width());
    rect.bottom = std::min<LONG>(rect.bottom, bitmap.Height());
    // A COLORREF keeps red in its lowest byte, while a pixel here is stored as blue, green, red
    // and a fourth byte. The channels are therefore taken apart here and written in the reverse
    // order below. The fourth byte is left as it is.
    const int r = colorRGB & 0xFF, g = (colorRGB >> 8) & 0xFF, b = (colorRGB >> 16) & 0xFF;
    for (LONG y = rect.top; y < rect.bottom; ++y) {
        uint8_t* line = bitmap.ScanLine(int(y));
        for (LONG x = rect.left; x < rect.right; ++x) {
            uint8_t* p = line + x * 4;
            // Moves the channel from its present value towards the colour: with b = 200, p[0] =
            // 100 and alpha = 128 this is 100 * 128 / 256 + 100 = 150. Alpha 0 keeps the pixel and
            // 256 gives the full colour; values outside 0 to 256 could leave the byte range.
            p[0] = uint8_t((b - p[0]) * alpha / 256 + p[0]);
            p[1] = uint8_t((g - p[1]) * alpha / 256 + p[1]);
            p[2] = uint8_t((r - p[2]) * alpha / 256 + p[2]);
        }
    }
}
} // namespace

TCustomVirtualTreeControl::TCustomVirtualTreeControl(core::Component* owner)
    : TCustomVirtualTreeControl(owner, NewOptions<TCustomVirtualTreeOptions>, NewHeader<TVTHeader>)
{
}

TCustomVirtualTreeControl::TCustomVirtualTreeControl(core::Component* owner, TTreeOptionsClass options,
                                                     TVTHeaderClass header)
    : TVirtualTreeControl(owner, options, header)
{
    // The nodes' drag image fades at its edges and is more opaque than a plain one.
    m_drag_image->SetFade(true);
    m_drag_image->SetTransparency(200);
    m_drag_image->SetPreBlendBias(0);
    m_drag_image->SetPostBlendBias(0);

    InitializeHeader();
}

TCustomVirtualTreeControl::~TCustomVirtualTreeControl()
{
    // The hint window, the edit link and the accessible objects are released in this body, while
    // the members of this class still exist. Members and base classes are destroyed after it ends.
    BeginDestruction();
    TVirtualTreeHintWindow::TreeFreed(this);
    m_edit_link.reset();
    SetAccessibleItem(nullptr);
    SetAccessible(nullptr);
    // The brush is a raw GDI handle owned by this object, so nothing else deletes it. It is null
    // until PrepareBitmaps has first run with lines set.
    if (m_dotted_brush)
        DeleteObject(m_dotted_brush);
}

void TCustomVirtualTreeControl::CreateHandle()
{
    // The line style's handler runs once the window is made.
    ReleaseScope releaseScope(*this);
    TVirtualTreeControl::CreateHandle();
    // Comes after the base call because the pictures depend on the theme and on the line style's
    // handler. ThemeChanged and RebuildButtons do nothing before there is a window, so this call
    // also picks up what changed until then.
    PrepareBitmaps(true, true);
    // The colour is drawn into the frame of the plain buttons, so those pictures must be made
    // again. The tree lines need no new brush: their colour is set as the text colour each time
    // they are drawn.
    Colors().OnTreeLineColorChanged = [this] {
        RebuildButtons();
        Invalidate();
    };
}

void TCustomVirtualTreeControl::ThemeChanged()
{
    if (HandleAllocated()) {
        PrepareBitmaps(true, false);
        Invalidate();
    }
}

// Without a window nothing is done here, since CreateHandle builds the pictures when the window is
// made.
void TCustomVirtualTreeControl::RebuildButtons()
{
    if (HandleAllocated())
        PrepareBitmaps(true, false);
}

// Decides about the lines alone. The indentation stays when they are hidden, because
// DetermineLineImage still returns an entry per level and PaintRows takes the indent from the
// number of entries.
bool TCustomVirtualTreeControl::TreeLinesShown() const
{
    const auto paintOptions = TreeOptions().PaintOptions();
    return (paintOptions & toShowTreeLines) &&
           !((paintOptions & toHideTreeLinesIfThemed) && (TreeStates() & tsUseThemes));
}

void TCustomVirtualTreeControl::SetLineStyle(TVTLineStyle value)
{
    if (value == m_line_style)
        return;
    // With lsCustomStyle, PrepareBitmaps calls the OnGetLineStyle handler, so the scope must be
    // open before that call.
    ReleaseScope releaseScope(*this);
    // Must be stored before PrepareBitmaps, which reads the member to choose the pattern. The same
    // order holds in the two button setters below.
    m_line_style = value;
    PrepareBitmaps(false, true);
    Invalidate();
}

void TCustomVirtualTreeControl::SetButtonStyle(TVTButtonStyle value)
{
    if (value == m_button_style)
        return;
    m_button_style = value;
    PrepareBitmaps(true, false);
    Invalidate();
}

// The fill mode shows only in buttons drawn without a theme and not as triangles; PrepareBitmaps
// tests those two cases first.
void TCustomVirtualTreeControl::SetButtonFillMode(TVTButtonFillMode value)
{
    if (value == m_button_fill_mode)
        return;
    m_button_fill_mode = value;
    PrepareBitmaps(true, false);
    Invalidate();
}

// ---- Drawing support ----

void TCustomVirtualTreeControl::PrepareBitmaps(bool buttons, bool lines)
{
    // Both flags may be set together. The buttons part makes the plain and hot pictures and sets
    // m_button_size, which VerticalAlignment and PaintRows use for layout. The lines part replaces
    // the pattern brush for tree and grid lines.
    if (buttons) {
        HTHEME theme = ThemeData(L"TREEVIEW");
        const bool explorer = theme && UsesExplorerTheme();
        // Nine pixels is the size unless the explorer theme reports a glyph width of its own. The
        // unthemed branches below therefore work with w = 9, which the fixed triangle points rely
        // on.
        m_button_size = 9;
        if (explorer) {
            SIZE size{};
            if (SUCCEEDED(GetThemePartSize(theme, nullptr, TVP_GLYPH, GLPS_OPENED, nullptr, TS_TRUE, &size)) && size.cx > 0)
                m_button_size = size.cx;
        }
        const int w = m_button_size;
        // The explorer look draws on the main column's colour; otherwise around a transparent key.
        ui::Color clear = ui::Color(0xFF00FF);
        if (explorer) {
            clear = GetColor();
            TVirtualTreeColumns& columns = Header().Columns();
            TColumnIndex main = Header().MainColumn();
            // The main column holds the buttons, so its colour is used when columns are in use,
            // the index is valid and the column doesn't take the tree's colour. Otherwise the
            // tree's own colour stands.
            if (Header().UseColumns() && columns.IsValidColumn(main) && !(columns[main].Options() & coParentColor))
                clear = ui::Color(columns[main].Color());
        }
        ui::Bitmap* bitmaps[] = {&m_minus_bm, &m_plus_bm};
        for (int i = 0; i < 2; ++i) {
            ui::Bitmap& bm = *bitmaps[i];
            bm.SetPixelFormat(ui::pf24bit);
            bm.SetSize(w, w);
            bm.SetTransparentColor(0xFF00FF);
            // With the explorer look the picture is opaque, its ground having been filled with the
            // real background colour. Otherwise pixels in the key colour are left out when the
            // button is drawn, and the row shows through.
            bm.SetTransparent(!explorer);
            ui::Canvas& c = bm.Canvas();
            c.SetBrushColor(clear);
            c.FillRect(RECT{0, 0, w, w});
            const bool plus = i == 1;
            // The first case that applies wins: theme, triangle, shaded picture, then a drawn box.
            // With a theme the button style and fill mode have no effect.
            if (theme) {
                RECT r{0, 0, w, w};
                DrawThemeBackground(theme, c.Handle(), TVP_GLYPH, plus ? GLPS_CLOSED : GLPS_OPENED, &r, nullptr);
            } else if (m_button_style == bsTriangle) {
                c.SetPenColor(ui::clBlack);
                c.SetBrushColor(ui::clBlack);
                if (plus) {
                    // Points right for a collapsed node, and the other branch points down for an
                    // expanded one. Both triangles have the pixel (4, 4) as the middle of their
                    // bounds, so the button doesn't jump when a node is toggled.
                    POINT pts[] = {{2, 0}, {6, 4}, {2, 8}};
                    c.Polygon(pts);
                } else {
                    POINT pts[] = {{0, 2}, {8, 2}, {4, 6}};
                    c.Polygon(pts);
                }
            } else if (m_button_fill_mode == fmShaded) {
                TPixelStrip strip;
                BuiltinStrip(plus ? "VT_XPBUTTONPLUS" : "VT_XPBUTTONMINUS", strip);
                // The strip is read as a square, at most w pixels wide and high. A larger strip is
                // cut off, and beside a smaller one the key colour remains.
                const int n = std::min(w, strip.Height);
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        // The strip keeps red in bits 16 to 23, while RGB() puts red in the lowest
                        // byte, so the channels are taken apart and put together again: 0x102030
                        // becomes RGB(0x10, 0x20, 0x30), which is 0x302010 as a number.
                        const uint32_t rgb = strip.At(x, y);
                        SetPixel(c.Handle(), x, y, RGB(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
                    }
            } else {
                switch (m_button_fill_mode) {
                case fmTreeColor: c.SetBrushColor(GetColor()); break;
                case fmWindowColor: c.SetBrushColor(ui::clWindow); break;
                // A clear brush leaves the inside of the box in the key colour, so the row's own
                // background shows inside the frame.
                default: c.SetBrushStyle(ui::bsClear); break;
                }
                c.SetPenColor(ui::Color(Colors().Color(TVTColors::TreeLineColor)));
                c.Rectangle(0, 0, w, w);
                c.SetBrushStyle(ui::bsSolid);
                c.SetPenColor(Font().FontColor());
                // LineTo leaves out its end point. With w = 9 the stroke covers x 2 to 6 at y 4,
                // which is centred and keeps one free pixel to the frame on both sides. The
                // upright stroke of the plus works the same way.
                c.MoveTo(2, w / 2);
                c.LineTo(w - 2, w / 2);
                if (plus) {
                    c.MoveTo(w / 2, 2);
                    c.LineTo(w / 2, w - 2);
                }
            }
        }
        // Assigned once both plain pictures are finished. Outside the explorer look the hot
        // pictures stay equal to the plain ones, so PaintExpandButton can pick a hot picture
        // without knowing the look.
        m_hot_minus_bm.Assign(m_minus_bm);
        m_hot_plus_bm.Assign(m_plus_bm);
        if (explorer) {
            ui::Bitmap* hot[] = {&m_hot_minus_bm, &m_hot_plus_bm};
            for (int i = 0; i < 2; ++i) {
                ui::Canvas& c = hot[i]->Canvas();
                c.SetBrushColor(clear);
                c.FillRect(RECT{0, 0, w, w});
                RECT r{0, 0, w, w};
                DrawThemeBackground(theme, c.Handle(), TVP_HOTGLYPH, i == 1 ? HGLPS_CLOSED : HGLPS_OPENED, &r, nullptr);
            }
        }
    }
    if (lines) {
        // The old brush must be deleted before the member is overwritten, or its handle would leak
        // with each change of line style.
        if (m_dotted_brush) {
            DeleteObject(m_dotted_brush);
            m_dotted_brush = nullptr;
        }
        // One 16-bit word per row, since CreateBitmap expects rows aligned to words; the low byte
        // holds the eight pixels. 0x55 and 0xAA alternate, so the pattern is a checkerboard and a
        // line one pixel thick shows every second pixel in both directions.
        uint16_t bits[8];
        for (int i = 0; i < 8; ++i)
            bits[i] = (i % 2) ? 0xAA : 0x55;
        // In a monochrome pattern brush a 0 bit is painted in the text colour and a 1 bit in the
        // background colour, so all zeros give an unbroken line. A custom style without a handler
        // keeps the dots, and a handler finds the dotted pattern already filled in.
        if (m_line_style == lsSolid)
            std::fill(std::begin(bits), std::end(bits), uint16_t(0));
        else if (m_line_style == lsCustomStyle && OnGetLineStyle)
            OnGetLineStyle(this, m_line_style, bits);
        HBITMAP pattern = CreateBitmap(8, 8, 1, 1, bits);
        m_dotted_brush = CreatePatternBrush(pattern);
        // The brush has its own copy of the pattern, so the bitmap can be deleted at once.
        DeleteObject(pattern);
    }
}

// Returns one entry per indent level, outermost first, the last one being the node's own.
// selectLevel receives the number of selected ancestors, without the node itself; PaintRows adds
// that.
TLineImage TCustomVirtualTreeControl::DetermineLineImage(PVirtualNode node, int& selectLevel)
{
    const auto paintOptions = TreeOptions().PaintOptions();
    const bool showRoot = paintOptions & toShowRoot;
    int levels = 0;
    selectLevel = 0;
    for (PVirtualNode p = node->Parent; p && p != RootNode(); p = p->Parent) {
        ++levels;
        if (Selected(p))
            ++selectLevel;
    }
    // A node with two ancestors gets three entries when the root level is shown and two when it is
    // not; a top level node without the root level gets none. The size is right even if lines are
    // hidden, because PaintRows computes the indent from it.
    TLineImage image(size_t(levels + (showRoot ? 1 : 0)), ltNone);
    if (image.empty() || !TreeLinesShown())
        return image;
    auto prevVisible = [this](PVirtualNode n) { return GetPreviousVisibleSibling(n) != nullptr; };
    auto nextVisible = [this](PVirtualNode n) { return GetNextVisibleSibling(n) != nullptr; };
    // Children stand above their parent here, so the connecting line runs down to the parent. A
    // child therefore continues downwards even if it is the last sibling, and the line upwards
    // depends on a previous visible sibling. The first child of a group gets ltBottomRight.
    if (paintOptions & toChildrenAbove) {
        const bool prev = prevVisible(node);
        const bool cont = node->Parent != RootNode() || nextVisible(node);
        image.back() = prev ? (cont ? ltTopDownRight : ltTopRight) : (cont ? ltBottomRight : ltRight);
        size_t index = image.size() - 1;
        // Walks outwards, filling entries from the end to the front. An ancestor has a line
        // through this row if it has a visible sibling above. The index test stops the walk when
        // the root level is not shown, where the topmost ancestor has no entry.
        for (PVirtualNode p = node->Parent; p && p != RootNode() && index > 0; p = p->Parent)
            if (prevVisible(p))
                image[--index] = ltTopDown;
            else
                --index;
        return image;
    }
    // The last entry depends on whether a visible sibling follows. The loop then gives each
    // ancestor below the top level a through line if its own siblings go on further down. The top
    // level ancestor is left out, as its entry exists only with the root level shown.
    if (node->Parent != RootNode()) {
        image.back() = nextVisible(node) ? ltTopDownRight : ltTopRight;
        size_t index = image.size() - 1;
        for (PVirtualNode p = node->Parent; p->Parent && p->Parent != RootNode(); p = p->Parent)
            image[--index] = nextVisible(p) ? ltTopDown : ltNone;
    }
    if (showRoot) {
        PVirtualNode top = node;
        while (top->Parent != RootNode())
            top = top->Parent;
        // A node at the top level has this single entry, chosen by its visible neighbours: alone
        // it gets ltRight, as the first of several ltBottomRight, as the last ltTopRight, and in
        // between ltTopDownRight. For deeper nodes the entry just carries the top level line past
        // this row.
        if (top == node) {
            const bool first = !prevVisible(top), last = !nextVisible(top);
            image[0] = first && last ? ltRight : last ? ltTopRight : first ? ltBottomRight : ltTopDownRight;
        } else {
            image[0] = nextVisible(top) ? ltTopDown : ltNone;
        }
    }
    return image;
}

// Returns the y, counted from the row's top, on which the button, the images and the horizontal
// tree line are centred.
int TCustomVirtualTreeControl::VerticalAlignment(PVirtualNode node)
{
    const int height = int(node->NodeHeight);
    switch (m_node_alignment) {
    case naFromBottom: return height - node->Align;
    case naFromTop: return node->Align;
    default:
        // The percentage is taken of the height the button leaves free, so from 0 to 100 the
        // button stays within a row at least as high as itself. Height 18, button 9 and Align 50
        // give 4.5, rounded to 5, plus 4, so 9; PaintRows then puts the button's top at 5. Align
        // 100 gives 13 and a top of 9, ending on the last pixel row.
        if (TreeOptions().PaintOptions() & toShowButtons)
            return int(std::lround(double(height - m_button_size) * node->Align / 100.0)) + m_button_size / 2;
        return int(std::lround(double(height) * node->Align / 100.0));
    }
}

void TCustomVirtualTreeControl::DrawDottedHorzLine(TCanvas& canvas, int left, int right, int y)
{
    // The ends may come in either order, and both end pixels are drawn, hence the + 1. The caller
    // must have set the text colour, which gives the dots their colour, and the brush origin,
    // which places them.
    RECT r{std::min(left, right), y, std::max(left, right) + 1, y + 1};
    SetBkColor(canvas.Handle(), ui::ColorToRGB(GetColor()));
    FillRect(canvas.Handle(), &r, m_dotted_brush);
}

void TCustomVirtualTreeControl::DrawDottedVertLine(TCanvas& canvas, int top, int bottom, int x)
{
    RECT r{x, std::min(top, bottom), x + 1, std::max(top, bottom) + 1};
    // The gaps between the dots are painted too, in the tree's colour, and not left open to what
    // lies beneath.
    SetBkColor(canvas.Handle(), ui::ColorToRGB(GetColor()));
    FillRect(canvas.Handle(), &r, m_dotted_brush);
}

void TCustomVirtualTreeControl::DrawLineImageEntry(TCanvas& canvas, TVTLineType type, int x, int y, int h, int v,
                                                   bool reverse)
{
    const int indent = int(Indent());
    // Lines meet in the middle of the level, and the horizontal part runs towards the content. For
    // x = 36 and indent 18, m is 45 and e is 54; reversed, e is 36. edge is the side away from the
    // content, where the band lines stand.
    const int m = x + indent / 2, e = reverse ? x : x + indent;
    const int edge = reverse ? x + indent : x;
    switch (type) {
    case ltBottomRight:
        DrawDottedVertLine(canvas, y + v, y + h, m);
        DrawDottedHorzLine(canvas, m, e, y + v);
        break;
    case ltTopDown:
        DrawDottedVertLine(canvas, y, y + h, m);
        break;
    case ltTopDownRight:
        DrawDottedVertLine(canvas, y, y + h, m);
        DrawDottedHorzLine(canvas, m, e, y + v);
        break;
    case ltRight:
        DrawDottedHorzLine(canvas, m, e, y + v);
        break;
    case ltTopRight:
        DrawDottedVertLine(canvas, y, y + v, m);
        DrawDottedHorzLine(canvas, m, e, y + v);
        break;
    case ltLeft:
        DrawDottedVertLine(canvas, y, y + h, edge);
        break;
    // Used for bands: the side line plus a line under the level. It draws at y + h itself, which
    // is why PaintTreeLines passes a height reduced by one in that mode.
    case ltLeftBottom:
        DrawDottedVertLine(canvas, y, y + h, edge);
        DrawDottedHorzLine(canvas, x, x + indent, y + h);
        break;
    default:
        break;
    }
}

// ---- Expand/collapse animation ----

void TCustomVirtualTreeControl::AnimateToggle(const TToggleAnimationPlan& plan)
{
    HWND window = HandleIfAllocated();
    if (!window)
        return;
    TToggleAnimationData data;
    data.R1 = RECT{plan.R1.Left, plan.R1.Top, plan.R1.Right, plan.R1.Bottom};
    data.R2 = RECT{plan.R2.Left, plan.R2.Top, plan.R2.Right, plan.R2.Bottom};
    data.Mode1 = plan.Mode1;
    data.Mode2 = plan.Mode2;
    // Lets ToggleCallback derive the second area's step from the first one's. Amounts of 40 and 20
    // give 0.5, half a pixel for each pixel of the first area. The test on Amount1 also rules out
    // a division by zero.
    if (plan.Mode1 != tamNoScroll && plan.Mode2 != tamNoScroll && plan.Amount1 > 0)
        data.ScaleFactor = double(plan.Amount2) / plan.Amount1;
    data.DC = GetDC(window);
    if (!data.DC)
        return;
    data.Brush = CreateSolidBrush(ui::ColorToRGB(GetColor()));
    // Frees the brush and the window's DC when the function is left, also by an exception from the
    // animation. It is declared after data, so it is destroyed first and its reference is still
    // valid.
    struct Release {
        HWND window;
        TToggleAnimationData& data;
        ~Release()
        {
            DeleteObject(data.Brush);
            ReleaseDC(window, data.DC);
        }
    } release{window, data};
    // The first area sets the number of steps if it moves; otherwise the second area's own amount
    // is used and its steps are taken unscaled.
    int steps = plan.Mode1 != tamNoScroll ? plan.Amount1 : plan.Amount2;
    // The loop hands each step's number of pixels as its step size.
    RunAnimation(steps, AnimationDuration(), [&](int, int stepSize) { return ToggleCallback(stepSize, data); });
}

bool TCustomVirtualTreeControl::ToggleCallback(int step, TToggleAnimationData& data)
{
    // A step without pixels changes nothing, and the animation goes on.
    if (step <= 0)
        return true;
    auto scrollAndFill = [&](const RECT& area, TToggleAnimationMode mode, int amount) {
        RECT r = area;
        // The area is both scroll and clip rectangle, so pixels moved past its edge are dropped
        // and don't spill over the neighbouring rows.
        ScrollDC(data.DC, 0, mode == tamScrollUp ? -amount : amount, &r, &r, nullptr, nullptr);
        RECT strip = area;
        // The strip is what the scroll uncovered, at the bottom when moving up and at the top when
        // moving down, plus one pixel, and it is held within the area. For an area from 100 to 200
        // moved up by 10 it runs from 189 to 200.
        if (mode == tamScrollUp)
            strip.top = std::max(area.top, area.bottom - amount - 1);
        else
            strip.bottom = std::min(area.bottom, area.top + amount + 1);
        // Without columns one colour fills the whole strip. With columns it is filled piece by
        // piece, so that the uncovered part already has the colours of the columns above and below
        // it.
        if (!Header().UseColumns()) {
            FillRect(data.DC, &strip, data.Brush);
            return;
        }
        TVirtualTreeColumns& columns = Header().Columns();
        const int clientWidth = ClientWidth();
        for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c)) {
            int left = 0, right = 0;
            columns[c].GetUnscrolledBounds(left, right);
            // Tree x to client x: fixed columns do not scroll, only the right-to-left shift moves them.
            const int toClient = columns[c].Fixed() ? EffectiveOffsetX() - TreeOffsetX() : -TreeOffsetX();
            left += toClient;
            right += toClient;
            // Visible columns come from left to right, so the first one that starts beyond the
            // client area ends the walk.
            if (left >= clientWidth)
                break;
            RECT part{std::max<LONG>(strip.left, left), strip.top, std::min<LONG>(strip.right, right), strip.bottom};
            if (part.right <= part.left)
                continue;
            if (columns[c].Options() & coParentColor) {
                FillRect(data.DC, &part, data.Brush);
            } else {
                HBRUSH brush = CreateSolidBrush(ui::ColorToRGB(ui::Color(columns[c].Color())));
                FillRect(data.DC, &part, brush);
                DeleteObject(brush);
            }
        }
    };
    // If the first area stands still, the step counts the second area's pixels directly.
    int step2 = step;
    if (data.Mode1 != tamNoScroll) {
        scrollAndFill(data.R1, data.Mode1, step);
        if (data.Mode2 != tamNoScroll && data.ScaleFactor > 0) {
            step2 = int(std::lround((step + data.MissedSteps) * data.ScaleFactor));
            data.MissedSteps = step * data.ScaleFactor + data.MissedSteps - step2;
        }
    }
    if (data.Mode2 != tamNoScroll)
        scrollAndFill(data.R2, data.Mode2, step2);
    return true;
}

// ---- Painting pieces ----

void TCustomVirtualTreeControl::PaintTreeLines(TVTPaintInfo& info, int vAlignment, int indentSize, const TLineImage& lineImage)
{
    TCanvas& canvas = *info.Canvas;
    const int height = info.CellRect.Bottom - info.CellRect.Top;
    // The row bitmap starts at 0 for each row, so the pattern is shifted by the parity of the
    // row's position in the tree. Without it the dots of an upright line would break their rhythm
    // below a row of odd height: a row at tree y 17 needs an origin of 1.
    SetBrushOrgEx(canvas.Handle(), info.BrushOrigin.X, info.BrushOrigin.Y, nullptr);
    // Levels run from the cell's leading edge: the right one in a right-to-left cell.
    const bool reverse = info.BidiMode != bdLeftToRight;
    // Gives the left edge of a level's slot in both directions. With a cell from 0 to 200 and
    // indent 18, level 1 starts at 18, or at 200 - 36 = 164 in a right-to-left cell.
    auto levelX = [&](int level) {
        return reverse ? info.CellRect.Right - int(Indent()) * (level + 1) : info.CellRect.Left + level * int(Indent());
    };
    if (m_line_mode == lmBands) {
        // Bands are part of the grid, so without poGridLines nothing is drawn for the levels, not
        // even ordinary tree lines.
        if (!(info.PaintOptions & poGridLines))
            return;
        TLineImage bands(lineImage.size(), ltNone);
        const bool expandedParent = Expanded(info.Node) && GetFirstVisibleChild(info.Node) != nullptr;
        // Runs from the deepest level outwards because an outer level may take over the band
        // already chosen for the next deeper one.
        for (size_t i = lineImage.size(); i-- > 0;) {
            // Below an open node its children continue the bands, so the row gets side lines and
            // no closing line underneath.
            if (expandedParent) {
                bands[i] = ltLeft;
                continue;
            }
            TVTLineType deeper = i + 1 < lineImage.size() ? lineImage[i + 1] : ltNone;
            switch (lineImage[i]) {
            case ltNone:
            case ltTopDown:
                // An outer level whose next deeper entry ends there, or is empty, closes together
                // with it. For the entries ltNone, ltTopRight the inner one becomes ltLeftBottom
                // and the outer one copies it, so the closing line runs under both levels. The
                // innermost level has nothing to copy and gets ltLeft.
                bands[i] = (deeper == ltNone || deeper == ltTopRight) && i + 1 < bands.size() ? bands[i + 1] : ltLeft;
                break;
            case ltLeft:
            case ltLeftBottom:
                bands[i] = ltNone;
                break;
            default:
                bands[i] = ltLeftBottom;
                break;
            }
        }
        SetTextColor(canvas.Handle(), ui::ColorToRGB(ui::Color(Colors().Color(TVTColors::GridLineColor))));
        // Stops at indentSize, which is 1 with toFixedIndent however deep the node is. The height
        // is reduced by one so that the closing line falls on the cell's last pixel row.
        for (int i = 0; i < indentSize && size_t(i) < bands.size(); ++i)
            DrawLineImageEntry(canvas, bands[size_t(i)], levelX(i), info.CellRect.Top, height - 1, vAlignment, reverse);
        return;
    }
    SetTextColor(canvas.Handle(), ui::ColorToRGB(ui::Color(Colors().Color(TVTColors::TreeLineColor))));
    for (int i = 0; i < indentSize && size_t(i) < lineImage.size(); ++i)
        DrawLineImageEntry(canvas, lineImage[size_t(i)], levelX(i), info.CellRect.Top, height, vAlignment, reverse);
}

void TCustomVirtualTreeControl::PaintExpandButton(TCanvas& canvas, PVirtualNode node, const TRect& r, int buttonX, int buttonY)
{
    // The mouse must be over the button itself and not just somewhere on the hot row.
    const bool hot = (TreeOptions().PaintOptions() & toHotTrack) && node == HotNode() && m_hot_node_button_hit;
    ui::Bitmap& bm = Expanded(node) ? (hot ? m_hot_minus_bm : m_minus_bm) : (hot ? m_hot_plus_bm : m_plus_bm);
    canvas.Draw(r.Left + buttonX, r.Top + buttonY, bm);
}

// Zero stands for no check images; PaintRows then reserves no room and sets no index, so
// PaintCheckImage draws nothing.
int TCustomVirtualTreeControl::CheckImageWidth() const
{
    ui::ImageList* images = CheckImages();
    return images ? images->Width() : 0;
}

void TCustomVirtualTreeControl::PaintCheckImage(TVTPaintInfo& info)
{
    const TVTImageInfo& check = info.ImageInfo[iiCheck];
    ui::ImageList* images = CheckImages();
    if (check.Index < 0 || !images)
        return;
    if (CheckImageKind() == ckSystemDefault) {
        if (HTHEME theme = ThemeData(L"BUTTON")) {
            // The system's own check, radio and push buttons in the theme's look.
            RECT r{check.XPos - 1, check.YPos, check.XPos + 16, check.YPos + 16};
            int part = 0, state = 0;
            // The image numbers lie in blocks that follow the order of the theme's states, so
            // subtracting the block's start gives the state. Index 13 becomes check box state 5,
            // checked and normal; index 22 becomes push button state 2, hot. The ranges must stay
            // in step with the tables in CheckImageIndex.
            if (check.Index >= 1 && check.Index <= 8)
                part = BP_RADIOBUTTON, state = check.Index;
            else if (check.Index >= 9 && check.Index <= 20)
                part = BP_CHECKBOX, state = check.Index - 8;
            else if (check.Index >= 21 && check.Index <= 24)
                part = BP_PUSHBUTTON, state = check.Index - 20;
            DrawThemeBackground(theme, info.Canvas->Handle(), part, state, &r, nullptr);
            // A push button's face carries no mark of its own, so a utility image is drawn over it
            // when that list exists.
            if (part == BP_PUSHBUTTON)
                if (ui::ImageList* utilities = UtilityImages())
                    utilities->Draw(*info.Canvas, check.XPos - 1, check.YPos, 4);
            return;
        }
    }
    // Reached for other image kinds, and for the system kind when no button theme is available.
    images->Draw(*info.Canvas, check.XPos, check.YPos, check.Index);
}

// A missing list gives a size of zero in both directions.
TSize TCustomVirtualTreeControl::ImageSize(TVTImageKind kind) const
{
    const TCustomImageList* list = kind == TVTImageKind::ikState ? m_state_images : m_images;
    return list ? TSize{list->Width(), list->Height()} : TSize{};
}

void TCustomVirtualTreeControl::FillImageInfo(TVTPaintInfo& info, TVTImageKind kind, TVTImageInfoIndex imageInfoIndex,
                                              TCustomImageList* defaultImages)
{
    TVTImageInfo& entry = info.ImageInfo[imageInfoIndex];
    // Preset because the query receives both fields by reference: if it sets nothing, the entry
    // means no image and takes no room in PaintRows.
    entry.Index = -1;
    entry.Ghosted = false;
    TCustomImageList* list = QueryImageIndex(info.Node, kind, info.Column, entry.Ghosted, entry.Index);
    // A list returned by the query replaces the default one for this cell. If neither exists the
    // index is set back to -1, so later code may rely on an index of 0 or more having a list.
    entry.Images = list ? list : defaultImages;
    if (!entry.Images)
        entry.Index = -1;
}

void TCustomVirtualTreeControl::PaintNodeImage(TVTPaintInfo& info, TVTImageInfoIndex imageInfoIndex, bool doOverlay)
{
    TVTImageInfo& entry = info.ImageInfo[imageInfoIndex];
    if (entry.Index < 0 || !entry.Images)
        return;
    TVTImageInfo& overlay = info.ImageInfo[iiOverlay];
    // The state and the normal image of a cell share this one overlay entry, so it is cleared on
    // each call. An overlay left from an earlier call would otherwise be drawn over an image that
    // asked for none.
    overlay.Index = -1;
    if (doOverlay)
        FillImageInfo(info, TVTImageKind::ikOverlay, iiOverlay, m_images);
    // The flag on the node counts only while the tree has a cut pending; after that the image
    // looks normal again even if the node is still flagged.
    const bool cut = treeview::HasState(info.Node, vsCutOrCopy) && (TreeStates() & tsCutPending);
    const bool enabled = !treeview::HasState(info.Node, vsDisabled) && Enabled();
    // Ghosted and cut images are drawn blended when the tree asks for blended images.
    const bool blend = (Focused() || (TreeOptions().PaintOptions() & toGhostedIfUnfocused)) &&
                       (TreeOptions().PaintOptions() & toUseBlendedImages) &&
                       (entry.Ghosted || cut ||
                        (Selected(info.Node) &&
                         !(TreeOptions().SelectionOptions() & toFullRowSelect) &&
                         !(TreeOptions().MiscOptions() & toGridExtensions)));
    // The overlay below goes to the same position as the image, so its own XPos and YPos are not
    // used.
    entry.Images->Draw(*info.Canvas, entry.XPos, entry.YPos, entry.Index, blend ? ui::dsFocus : ui::dsTransparent,
                       ui::itImage, enabled);
    if (overlay.Index >= 0 && overlay.Images)
        overlay.Images->Draw(*info.Canvas, entry.XPos, entry.YPos, overlay.Index, ui::dsTransparent, ui::itImage, enabled);
}

void TCustomVirtualTreeControl::PaintDropMark(TVTPaintInfo& info, const TRect& r)
{
    // A drop onto a node is shown by PaintCellBackground as a highlighted cell; the mark is for
    // drops between rows.
    if (LastDropMode() != dmAbove && LastDropMode() != dmBelow)
        return;
    TCanvas& canvas = *info.Canvas;
    const int saved = canvas.SaveState();
    HBRUSH brush = CreateSolidBrush(ui::ColorToRGB(ui::Color(Colors().Color(TVTColors::DropMarkColor))));
    HGDIOBJ oldBrush = SelectObject(canvas.Handle(), brush);
    HGDIOBJ oldPen = SelectObject(canvas.Handle(), GetStockObject(NULL_PEN));
    // A flat bar along the row's edge whose ends widen into points towards the row's middle. For a
    // row starting at y 0 the bar covers 0 to 2 and the points reach 6. The null pen keeps an
    // outline from being added around it.
    if (LastDropMode() == dmAbove) {
        POINT points[] = {{r.Left + 2, r.Top}, {r.Right - 2, r.Top}, {r.Right - 2, r.Top + 6},
                          {r.Right - 6, r.Top + 2}, {r.Left + 6, r.Top + 2}, {r.Left + 2, r.Top + 6}};
        Polygon(canvas.Handle(), points, 6);
    } else {
        POINT points[] = {{r.Left + 2, r.Bottom - 1}, {r.Right - 2, r.Bottom - 1}, {r.Right - 2, r.Bottom - 8},
                          {r.Right - 7, r.Bottom - 3}, {r.Left + 7, r.Bottom - 3}, {r.Left + 2, r.Bottom - 8}};
        Polygon(canvas.Handle(), points, 6);
    }
    // The old objects go back first, since GDI does not delete a brush that is still selected into
    // a DC.
    SelectObject(canvas.Handle(), oldPen);
    SelectObject(canvas.Handle(), oldBrush);
    DeleteObject(brush);
    canvas.RestoreState(saved);
}

void TCustomVirtualTreeControl::PaintSelectionRect(TCanvas& canvas, int windowOrgX, const TRect& selectionRect,
                                                   const TRect& targetRect)
{
    // The corners may come in any order, depending on which way the mouse was dragged, so they are
    // sorted before use.
    TRect sel{std::min(selectionRect.Left, selectionRect.Right), std::min(selectionRect.Top, selectionRect.Bottom),
              std::max(selectionRect.Left, selectionRect.Right), std::max(selectionRect.Top, selectionRect.Bottom)};
    if (m_draw_selection_mode == smBlendedRectangle || (TreeStates() & tsUseThemes)) {
        // BlendRect writes pixels directly and knows nothing of the canvas's window origin, so
        // windowOrgX is subtracted here. With a window at tree x 50, a band starting at 80 is
        // blended from bitmap x 30. The frame below goes through the canvas and keeps tree
        // coordinates.
        TRect part = Intersect(sel, targetRect);
        if (part.Right > part.Left && part.Bottom > part.Top)
            BlendRect(m_row_bitmap, RECT{part.Left - windowOrgX, part.Top, part.Right - windowOrgX, part.Bottom},
                      ui::ColorToRGB(ui::Color(Colors().Color(TVTColors::SelectionRectangleBlendColor))),
                      SelectionBlendFactor());
        canvas.SetBrushColor(ui::Color(Colors().Color(TVTColors::SelectionRectangleBorderColor)));
        canvas.FrameRect(ToRECT(sel));
        return;
    }
    RECT r = ToRECT(sel);
    SetTextColor(canvas.Handle(), RGB(255, 255, 255));
    SetBkColor(canvas.Handle(), RGB(0, 0, 0));
    // DrawFocusRect inverts pixels, so drawing the same rectangle twice would remove it. It
    // appears here because the row beneath was freshly painted.
    DrawFocusRect(canvas.Handle(), &r);
}

// Turns type, state and the two flags into an image number. An enabled, hot check box in row 2
// uses cell 2 + 1 = 3 and gives 14. Types without an image give -1, which PaintCheckImage skips.
int TCustomVirtualTreeControl::CheckImageIndex(TCheckType type, TCheckState state, bool enabled, bool hot)
{
    // Rows: unchecked normal/pressed, checked normal/pressed, mixed normal/pressed. Cells: disabled,
    // disabled hot, enabled, enabled hot.
    static constexpr int checkBox[6][4] = {{12, 12, 9, 10}, {12, 12, 11, 11}, {16, 16, 13, 14},
                                           {16, 16, 15, 15}, {20, 20, 17, 18}, {20, 20, 19, 19}};
    static constexpr int radio[6][4] = {{4, 4, 1, 2}, {4, 4, 3, 3}, {8, 8, 5, 6},
                                        {8, 8, 7, 7}, {20, 20, 17, 18}, {20, 20, 19, 19}};
    static constexpr int button[6][4] = {{24, 24, 21, 22}, {24, 24, 23, 23}, {24, 24, 21, 22},
                                         {24, 24, 23, 23}, {20, 20, 17, 18}, {20, 20, 19, 19}};
    const int cell = (enabled ? 2 : 0) + (hot ? 1 : 0);
    // A state beyond the table uses the last row and doesn't read past the arrays.
    const size_t row = std::min<size_t>(state, 5);
    switch (type) {
    case ctCheckBox:
    case ctTriStateCheckBox: return checkBox[row][cell];
    case ctRadioButton: return radio[row][cell];
    case ctButton: return button[row][cell];
    default: return -1;
    }
}

int TCustomVirtualTreeControl::CheckImageIndex(PVirtualNode node)
{
    if (!node)
        return -1;
    // Disabled here means the node's own flag or a disabled tree. The hot look applies wherever
    // the mouse is on the node, not just over the check image.
    return CheckImageIndex(node->CheckType, node->CheckState, !treeview::HasState(node, vsDisabled) && Enabled(),
                           node == HotNode());
}

int TCustomVirtualTreeControl::LevelDifference(PVirtualNode node1, PVirtualNode node2) const
{
    CORE_ASSERT(node1 && node2, u"Both nodes must be Assigned.");
    // Positive when node2 lies deeper than node1. The levels are converted before subtracting so
    // that a shallower node2 gives a negative number.
    return int(GetNodeLevel(node2)) - int(GetNodeLevel(node1));
}

// Asks the cell paint handler how much room it takes from the cell, without painting. Without a
// handler, or for a deleted node, the margin is zero.
TPoint TCustomVirtualTreeControl::QueryContentMargin(PVirtualNode node, TColumnIndex column,
                                                     TVTCellContentMarginType type, TCanvas* canvas)
{
    if (!OnBeforeCellPaint || IsDeletedNode(node))
        return TPoint{};
    ReleaseScope releaseScope(*this);
    std::unique_ptr<TCanvas> own;
    if (!canvas) {
        // A caller without a canvas still gets one for the handler to measure with: a temporary
        // one on the row bitmap's DC, which lives until the function returns.
        own = std::make_unique<TCanvas>(m_row_bitmap.Canvas().Handle());
        canvas = own.get();
    }
    const TRect cell = GetDisplayRect(node, column, false);
    // Tested a second time because the node may have been deleted while its rectangle was being
    // computed.
    if (IsDeletedNode(node))
        return TPoint{};
    TRect content = cell;
    OnBeforeCellPaint(this, canvas, node, column, cpmGetContentMargin, cell, content);
    // For a cell from 0 to 100 and a content rectangle from 4 to 90, the first case gives 4, the
    // second 10 and the default the sum, 14. A handler that changes nothing leaves content equal
    // to cell, and the margin is zero.
    switch (type) {
    case ccmtTopLeftOnly: return TPoint{content.Left - cell.Left, content.Top - cell.Top};
    case ccmtBottomRightOnly: return TPoint{cell.Right - content.Right, cell.Bottom - content.Bottom};
    default:
        return TPoint{cell.Right - content.Right + content.Left - cell.Left,
                      cell.Bottom - content.Bottom + content.Top - cell.Top};
    }
}

// Leaves the cell's rectangle as it is and names the column to paint next. An index that is not
// valid ends the row in PaintRows.
TColumnIndex TCustomVirtualTreeControl::AdjustCellRect(TVTPaintInfo& info)
{
    return Header().Columns().GetNextVisibleColumn(info.Column);
}

int TCustomVirtualTreeControl::NodeWidthOnCanvas(TCanvas* canvas, PVirtualNode node, TColumnIndex column)
{
    (void)canvas;
    return DoGetNodeWidth(node, column);
}


// Paints in layers, and the order matters: column colour, the handler's own painting, selection,
// hot look, focus rectangle. A later layer covers an earlier one, so the handler can colour the
// cell without hiding the selection.
void TCustomVirtualTreeControl::PaintCellBackground(TVTPaintInfo& info, int windowOrgX, int maxWidth)
{
    TCanvas& canvas = *info.Canvas;
    const auto paintOptions = TreeOptions().PaintOptions();
    const auto selectionOptions = TreeOptions().SelectionOptions();
    const bool fullRow = selectionOptions & toFullRowSelect;
    const bool grid = TreeOptions().MiscOptions() & toGridExtensions;
    // The explorer look draws selection and hot rows with the theme over the whole row.
    HTHEME theme = UsesExplorerTheme() ? ThemeData(L"TREEVIEW") : nullptr;
    RECT themeRow{0, info.CellRect.Top, int(RangeX()) - ((paintOptions & toShowVertGridLines) ? 1 : 0),
                  info.CellRect.Bottom};
    const bool hotCell = theme && (paintOptions & toHotTrack) && info.Node == HotNode() &&
                         (info.Column == m_hot_column || fullRow);
    // With full row selection or grid extensions the item is drawn over the whole row but clipped
    // to this cell. The cells together then show one continuous item, and its rounded ends appear
    // just at the ends of the row.
    auto drawThemeItem = [&](int state, const TRect& over) {
        RECT cell = ToRECT(info.CellRect);
        RECT target = (grid || fullRow) ? themeRow : ToRECT(over);
        DrawThemeBackground(theme, canvas.Handle(), TVP_TREEITEM, state, &target, &cell);
    };
    if ((info.PaintOptions & poColumnColor) && Header().Columns().IsValidColumn(info.Column)) {
        canvas.SetBrushColor(ui::Color(Header().Columns()[info.Column].Color()));
        canvas.FillRect(ToRECT(info.CellRect));
    }
    if (OnBeforeCellPaint && !IsDeletedNode(info.Node))
        OnBeforeCellPaint(this, &canvas, info.Node, info.Column, cpmPaint, info.CellRect, info.ContentRect);
    // Taken after the handler has run, so a content rectangle changed by it also moves the
    // selection and the focus rectangle.
    TRect inner = info.ContentRect;
    // Without grid extensions the highlight shrinks to the node's width on the side given by the
    // alignment, which PaintRows has already mirrored for right-to-left cells. Centred, a width of
    // 40 in 0 to 100 gives 30 to 70. A node wider than the cell leaves it whole.
    if (!grid) {
        const int width = info.NodeWidth;
        switch (info.Alignment) {
        case taLeftJustify:
            if (inner.Left + width < inner.Right)
                inner.Right = inner.Left + width;
            break;
        case taRightJustify:
            if (width < inner.Right - inner.Left)
                inner.Left = inner.Right - width;
            break;
        case taCenter:
            if (width < inner.Right - inner.Left) {
                inner.Left = (inner.Left + inner.Right - width) / 2;
                inner.Right = inner.Left + width;
            }
            break;
        }
    }
    // In popup mode the tree shows the focused colours even when the focus is elsewhere.
    const bool focusedLook = Focused() || (paintOptions & toPopupMode);
    // The drop target is marked while a drop would land on it, or while it is selected.
    const bool dropTarget = info.Node == DropTargetNode();
    const bool marked = dropTarget ? LastDropMode() == dmOnNode || Selected(info.Node) : Selected(info.Node);
    if ((info.Column == FocusedColumn() || fullRow) && (info.PaintOptions & poDrawSelection) && marked) {
        using C = TVTColors;
        const ui::Color fill = ui::Color(Colors().Color(dropTarget    ? C::DropTargetColor
                                                        : focusedLook ? C::FocusedSelectionColor
                                                                      : C::UnfocusedSelectionColor));
        const ui::Color border = ui::Color(Colors().Color(dropTarget    ? C::DropTargetBorderColor
                                                          : focusedLook ? C::FocusedSelectionBorderColor
                                                                        : C::UnfocusedSelectionBorderColor));
        if (grid || fullRow)
            inner = info.CellRect;
        if (inner.Right > inner.Left && inner.Bottom > inner.Top) {
            if (theme && !dropTarget) {
                // A hot cell gets its selected look from the hot item drawn further down, so
                // drawing the selected item here too would put one over the other.
                if (!hotCell)
                    drawThemeItem(focusedLook ? TREIS_SELECTED : TREIS_SELECTEDNOTFOCUS, inner);
            } else if (paintOptions & toUseBlendedSelection) {
                // As in PaintSelectionRect, the blend needs bitmap coordinates, so the window's
                // left edge is subtracted from the tree x values.
                RECT device{inner.Left - windowOrgX, inner.Top, inner.Right - windowOrgX, inner.Bottom};
                device.left = std::max<LONG>(device.left, 0);
                device.right = std::min<LONG>(device.right, maxWidth);
                BlendRect(m_row_bitmap, device, ui::ColorToRGB(fill), SelectionBlendFactor());
            } else {
                canvas.SetBrushColor(fill);
                canvas.SetPenColor(border);
                canvas.RoundRect(inner.Left, inner.Top, inner.Right, inner.Bottom, m_selection_curve_radius,
                                 m_selection_curve_radius);
            }
        }
    }
    if (hotCell) {
        const bool selected = Selected(info.Node) && !(paintOptions & toAlwaysHideSelection);
        drawThemeItem(selected ? TREIS_HOTSELECTED : TREIS_HOT, inner);
    }
    // With the themed full row look the focus rectangle surrounds the whole row. Each cell draws
    // the same rectangle, and the clip set by PaintRows leaves just its own piece; without that
    // clip the inverting DrawFocusRect would cancel itself from cell to cell.
    const bool themedFullRow = theme && fullRow && !(selectionOptions & toExtendedFocus);
    if ((info.Column == FocusedColumn() || fullRow) && (info.PaintOptions & poDrawFocusRect) && focusedLook &&
        info.Node == FocusedNode() && (info.Column == FocusedColumn() || themedFullRow)) {
        RECT r = themedFullRow ? themeRow : ToRECT(grid ? info.CellRect : inner);
        if (theme)
            InflateRect(&r, -1, -1);
        // DrawFocusRect depends on the text and background colours, so black and white are set for
        // it. The old ones are put back because the cell's content is painted later on the same
        // canvas.
        COLORREF oldText = SetTextColor(canvas.Handle(), RGB(255, 255, 255));
        COLORREF oldBack = SetBkColor(canvas.Handle(), RGB(0, 0, 0));
        DrawFocusRect(canvas.Handle(), &r);
        SetTextColor(canvas.Handle(), oldText);
        SetBkColor(canvas.Handle(), oldBack);
    }
}

bool TCustomVirtualTreeControl::UseBackground(TVTInternalPaintOptions options)
{
    // The test for an empty picture matters to the tiling in PaintBackgroundPicture, which divides
    // by the picture's width and height.
    return (TreeOptions().PaintOptions() & toShowBackground) && !m_background.Empty() && (options & poBackground);
}

// The two offsets are added to a dc position to get the tree and the client position. This lets
// the same code paint into the row bitmap and straight into the target.
void TCustomVirtualTreeControl::PaintBackgroundPicture(HDC dc, const TRect& r, TPoint dcToTree, TPoint dcToClient)
{
    const int w = m_background.Width(), h = m_background.Height();
    HDC source = m_background.Canvas().Handle();
    if (TreeOptions().PaintOptions() & toStaticBackground) {
        // A static picture is shown once, so the tree's colour is laid down first for the parts it
        // doesn't reach.
        HBRUSH brush = CreateSolidBrush(ui::ColorToRGB(GetColor()));
        RECT whole = ToRECT(r);
        FillRect(dc, &whole, brush);
        DeleteObject(brush);
        // The picture in dc coordinates.
        const TRect picture{BackgroundOffsetX() - dcToClient.X, BackgroundOffsetY() - dcToClient.Y,
                            BackgroundOffsetX() - dcToClient.X + w, BackgroundOffsetY() - dcToClient.Y + h};
        const TRect part = Intersect(picture, r);
        if (part.Right <= part.Left || part.Bottom <= part.Top)
            return;
        const int pw = part.Right - part.Left, ph = part.Bottom - part.Top;
        // The picture stands still in the client area, so each row shows a different slice. With
        // no picture offset and a row at client y 50, the picture's top is at -50 in row
        // coordinates; the row takes its pixels from sy = 50 on.
        const int sx = part.Left - picture.Left, sy = part.Top - picture.Top;
        if (!m_background.Transparent()) {
            BitBlt(dc, part.Left, part.Top, pw, ph, source, sx, sy, SRCCOPY);
            return;
        }
        // A transparent picture lets the tree's colour show through: its mask (set where the
        // picture has its transparent colour) keeps the destination there.
        HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
        HDC maskDC = CreateCompatibleDC(dc);
        HGDIOBJ oldMask = SelectObject(maskDC, mask);
        // When GDI copies a colour bitmap to a monochrome one, pixels equal to the source's
        // background colour become 1 and the others 0. Setting that colour to the transparent one
        // makes the copy produce the mask.
        const COLORREF oldBk = SetBkColor(source, ui::ColorToRGB(m_background.TransparentColor()));
        BitBlt(maskDC, 0, 0, w, h, source, 0, 0, SRCCOPY);
        SetBkColor(source, oldBk);
        SelectObject(maskDC, oldMask);
        DeleteDC(maskDC);
        MaskBlt(dc, part.Left, part.Top, pw, ph, source, sx, sy, mask, sx, sy, 0xCCAA0029);
        DeleteObject(mask);
        return;
    }
    // The % operator keeps the sign of a negative value, so the size is added before the second %.
    // For -3 and a size of 10 this gives -3, then 7, which is a valid position in the picture.
    auto phase = [](int value, int size) { return ((value % size) + size) % size; };
    int y = r.Top;
    // The vertical position follows the tree, so the tiles scroll with the rows and meet from one
    // row to the next. The horizontal one below follows the client area. The first tile may be
    // partial: with height 32 and sy = 20 it supplies 12 rows, and the following ones start at 0.
    int sy = phase(r.Top + dcToTree.Y + BackgroundOffsetY(), h);
    while (y < r.Bottom) {
        const int rows = std::min(h - sy, r.Bottom - y);
        int x = r.Left;
        int sx = phase(r.Left + dcToClient.X + BackgroundOffsetX(), w);
        while (x < r.Right) {
            const int columns = std::min(w - sx, r.Right - x);
            BitBlt(dc, x, y, columns, rows, source, sx, sy, SRCCOPY);
            x += columns;
            sx = 0;
        }
        y += rows;
        sy = 0;
    }
}

void TCustomVirtualTreeControl::PaintRowBackground(TVTPaintInfo& info, const TRect& r)
{
    TCanvas& canvas = *info.Canvas;
    // The handler receives colour and action by reference. If it leaves both alone, the default
    // branch paints as usual. With an action other than eaColor and eaDefault nothing is filled
    // here, and the handler's own painting stays.
    ui::Color color = GetColor();
    TItemEraseAction action = eaDefault;
    if (OnBeforeItemErase && !IsDeletedNode(info.Node))
        OnBeforeItemErase(this, &canvas, info.Node, r, color, action);
    if (action == eaColor) {
        canvas.SetBrushColor(color);
        canvas.FillRect(ToRECT(r));
    } else if (action == eaDefault) {
        const auto paintOptions = TreeOptions().PaintOptions();
        if (UseBackground(info.PaintOptions)) {
            // Row coordinates: tree x, y from the row's top.
            PaintBackgroundPicture(canvas.Handle(), r, TPoint{0, m_row_top},
                                   TPoint{-TreeOffsetX(), m_row_top + OffsetY()});
        } else if ((info.PaintOptions & poDrawSelection) && (TreeOptions().SelectionOptions() & toFullRowSelect) &&
                   Selected(info.Node) && !(paintOptions & toUseBlendedSelection) && !UsesExplorerTheme()) {
            const bool focusedLook = Focused() || (paintOptions & toPopupMode);
            // The row bitmap is reused from row to row, and the rounded rectangle leaves its
            // corners uncovered. Without this fill the previous row's pixels would show there.
            canvas.SetBrushColor(GetColor());
            canvas.FillRect(ToRECT(r));
            canvas.SetBrushColor(ui::Color(Colors().Color(focusedLook ? TVTColors::FocusedSelectionColor : TVTColors::UnfocusedSelectionColor)));
            canvas.SetPenColor(ui::Color(Colors().Color(focusedLook ? TVTColors::FocusedSelectionBorderColor : TVTColors::UnfocusedSelectionBorderColor)));
            // Keeps the last pixel row free of the selection when a horizontal grid line will be
            // drawn on it.
            int bottom = r.Bottom - ((paintOptions & toShowHorzGridLines) ? 1 : 0);
            canvas.RoundRect(r.Left, r.Top, r.Right, bottom, m_selection_curve_radius, m_selection_curve_radius);
        } else {
            canvas.SetBrushColor(color);
            canvas.FillRect(ToRECT(r));
        }
    }
    if (OnAfterItemErase && !IsDeletedNode(info.Node))
        OnAfterItemErase(this, &canvas, info.Node, r);
}

// ---- The pass ----

// The window's paint message runs inside tsPainting already: the rows are painted directly.
void TCustomVirtualTreeControl::PaintTreeArea(ui::Canvas& canvas, const TRect& updateRect)
{
    if (updateRect.Right <= updateRect.Left || updateRect.Bottom <= updateRect.Top)
        return;
    // The area is painted in up to two parts, because fixed columns ignore horizontal scrolling
    // and the rest follow it. Each part needs its own translation from client to tree coordinates.
    const int clientWidth = ClientWidth(), clientHeight = ClientHeight();
    const int fixed = Header().UseColumns() ? Header().Columns().GetVisibleFixedWidth() : 0;
    // Columns narrower than a right-to-left tree end at its right edge.
    const int correction = EffectiveOffsetX() - TreeOffsetX();
    TRect r = updateRect;
    if (fixed > 0) {
        TRect fixedArea = Intersect(TRect{0, 0, fixed, clientHeight}, updateRect);
        if (fixedArea.Right > fixedArea.Left) {
            // OffsetY is the scroll position as a number that is zero or below, so subtracting it
            // leads from client to tree: client y 20 with an offset of -100 is tree y 120.
            TRect window{fixedArea.Left - correction, fixedArea.Top - OffsetY(), fixedArea.Right - correction,
                         fixedArea.Bottom - OffsetY()};
            PaintRows(canvas, window, TPoint{fixedArea.Left, fixedArea.Top}, WindowPaintOptions);
        }
        // The second part begins where the fixed columns end, so scrolled columns are not painted
        // over them. If the update touched just the fixed columns, nothing is left to do.
        r = Intersect(TRect{fixed, 0, clientWidth, clientHeight}, updateRect);
        if (r.Right <= r.Left)
            return;
    }
    // Works out to TreeOffsetX(), as correction is the difference between the two offsets.
    // Together with the fixed part above, this must match the translation in ToggleCallback.
    const int shift = EffectiveOffsetX() - correction;
    TRect window{r.Left + shift, r.Top - OffsetY(), r.Right + shift, r.Bottom - OffsetY()};
    PaintRows(canvas, window, TPoint{r.Left, r.Top}, WindowPaintOptions);
}

void TCustomVirtualTreeControl::PaintTree(ui::Canvas& target, const TRect& window, TPoint targetPoint,
                                          TVTInternalPaintOptions options)
{
    // A handler running inside a pass may ask for another one. The row bitmap and m_row_top are
    // shared by both and would be overwritten, so the inner request is dropped.
    if (TreeStates() & tsPainting)
        return;
    // A row its init or paint handlers deleted is kept while the pass steps on from it.
    ReleaseScope releaseScope(*this);
    {
        // Left from the guard also when a handler raises; told once the pass is over.
        PaintingGuard guard{[this] { ChangeStatesLater(0, tsPainting); }};
        // Set after the guard is in place, so that the state is left again on each way out of the
        // block.
        ChangeStates(tsPainting, 0);
        PaintRows(target, window, targetPoint, options);
    }
    DeliverStateChanges();
}

void TCustomVirtualTreeControl::PaintRows(ui::Canvas& target, const TRect& window, TPoint targetPoint,
                                          TVTInternalPaintOptions options)
{
    if (window.Right <= window.Left || window.Bottom <= window.Top)
        return;
    // A tree can be painted into another canvas before its window exists. The null brush is the
    // sign that no pictures have been prepared yet.
    if (!m_dotted_brush)
        PrepareBitmaps(true, true);
    TCanvas targetCanvas(target.Handle());
    DoBeforePaint(&targetCanvas);

    const auto paintOptions = TreeOptions().PaintOptions();
    // The options are narrowed once here for the whole pass; the cell code then tests the flags
    // alone and needs no knowledge of focus or hiding options.
    if ((paintOptions & toAlwaysHideSelection) || (!Focused() && (paintOptions & toHideSelection)))
        options &= TVTInternalPaintOptions(~poDrawSelection);
    if (paintOptions & toHideFocusRect)
        options &= TVTInternalPaintOptions(~poDrawFocusRect);

    const int windowWidth = window.Right - window.Left;
    const int rowWidth = std::max(ClientWidth(), int(RangeX()));
    const int targetBottom = targetPoint.Y + (window.Bottom - window.Top);
    TVirtualTreeColumns& columns = Header().Columns();
    const bool useColumns = Header().UseColumns();
    const TColumnIndex mainColumn = Header().MainColumn();
    HDC targetDC = target.Handle();

    uint32_t nodeTop = 0;
    PVirtualNode node = window.Top >= 0 ? GetNodeAtY(uint32_t(window.Top), &nodeTop) : GetFirstVisible(nullptr, true);
    // The first row may begin above the window. With window.Top = 50, a node top of 40 and a
    // target y of 0, the row starts at -10 and its first ten pixel rows fall above the target
    // area.
    int targetY = targetPoint.Y + (int(nodeTop) - window.Top);
    // Centres the button within one indent. Indent 18 and size 9 give 4.5, which lrint rounds to
    // the even neighbour 4 in the usual rounding mode.
    const int baseButtonX = int(std::lrint(double(int(Indent()) - m_button_size) / 2.0));
    // BlendRect steps through the pixels four bytes at a time, so the row bitmap must have 32 bits
    // per pixel.
    m_row_bitmap.SetPixelFormat(ui::pf32bit);

    // The rubber band, in tree coordinates, only while the mouse selects.
    const TRect selection{std::min(m_new_sel_rect.Left, m_new_sel_rect.Right), std::min(m_new_sel_rect.Top, m_new_sel_rect.Bottom),
                          std::max(m_new_sel_rect.Left, m_new_sel_rect.Right), std::max(m_new_sel_rect.Top, m_new_sel_rect.Bottom)};
    const bool drawSelectionRect = (TreeStates() & tsDrawSelecting) && selection.Right > selection.Left &&
                                   selection.Bottom > selection.Top;

    while (node && targetY < targetBottom) {
        // The row's top in tree coordinates, the reverse of the computation of targetY above. It
        // is kept in m_row_top for PaintRowBackground, which has no parameter for it.
        const int rowTop = targetY - targetPoint.Y + window.Top;
        m_row_top = rowTop;
        int selectLevel = 0;
        TLineImage lineImage = DetermineLineImage(node, selectLevel);
        // A node is initialized when it first comes into view. This has to come before its height
        // is read, as that may be settled during initialization.
        if (!treeview::HasState(node, vsInitialized))
            InitializeNode(node);
        if (Selected(node) && !(paintOptions & toChildrenAbove))
            ++selectLevel;
        const int height = int(NodeHeight(node));
        // With poSelectedOnly a row is drawn if selectLevel is above zero. Other rows are not
        // drawn but still advance targetY below, so the drawn ones keep their true distances.
        if (selectLevel > 0 || !(options & poSelectedOnly)) {
            // Resized only when the size differs. The bitmap therefore still holds the previous
            // row, and the background step has to cover the whole of it.
            if (m_row_bitmap.Width() != windowWidth || m_row_bitmap.Height() != height)
                m_row_bitmap.SetSize(windowWidth, height);
            HDC rowDC = m_row_bitmap.Canvas().Handle();
            // Drawing uses tree x coordinates: the bitmap's left edge is window.Left.
            SetWindowOrgEx(rowDC, window.Left, 0, nullptr);
            {
                TCanvas rowCanvas(rowDC);
                rowCanvas.Font().Assign(Font());
                TVTPaintInfo info;
                info.Canvas = &rowCanvas;
                info.Node = node;
                // The dotted pattern repeats every two pixels, so the parity of the tree position
                // is enough to make dots line up across rows and across separately painted areas.
                info.BrushOrigin = TPoint{window.Left % 2, (targetY - targetPoint.Y + window.Top) % 2};
                const int vAlign = VerticalAlignment(node);
                const int buttonY = vAlign - m_button_size / 2;
                const TRect itemRect{0, 0, rowWidth, height};
                // A true result means the handler has painted the row itself; background and cells
                // are skipped. The after-paint event, the drop mark and the rubber band still
                // follow.
                if (!DoBeforeItemPaint(&rowCanvas, node, itemRect)) {
                    info.PaintOptions = options;
                    PaintRowBackground(info, TRect{window.Left, 0, window.Right, height});
                    TColumnIndex column = useColumns ? columns.GetFirstVisibleColumn() : NoColumn;
                    if (useColumns && columns.IsValidColumn(column)) {
                        int left = 0, right = 0;
                        columns[column].GetUnscrolledBounds(left, right);
                        info.CellRect = TRect{left, 0, right, height};
                    } else {
                        info.CellRect = itemRect;
                    }
                    for (;;) {
                        if (useColumns && !columns.IsValidColumn(column))
                            break;
                        info.Column = column;
                        TVTInternalPaintOptions cellOptions = options;
                        // The selection is not drawn in the cell being edited. Without columns the
                        // row is a single cell, so the focused node alone decides.
                        if (IsEditing() && node == FocusedNode() && (column == EditColumn() || !useColumns))
                            cellOptions &= TVTInternalPaintOptions(~poDrawSelection);
                        if (useColumns) {
                            TVirtualTreeColumn& c = columns[column];
                            info.Position = c.Position();
                            info.Alignment = c.Alignment();
                            info.BidiMode = c.BiDiMode();
                            // Besides columns that take the tree's colour, the fill is dropped for
                            // a selected row with full row selection: PaintRowBackground may have
                            // painted the selection already, and the column colour would cover it.
                            if ((c.Options() & coParentColor) ||
                                (Selected(node) && (TreeOptions().SelectionOptions() & toFullRowSelect) &&
                                 (cellOptions & poDrawSelection)))
                                cellOptions &= TVTInternalPaintOptions(~poColumnColor);
                        } else {
                            info.Position = 0;
                            info.Alignment = Alignment();
                            info.BidiMode = BiDiMode();
                            cellOptions &= TVTInternalPaintOptions(~poColumnColor);
                        }
                        info.PaintOptions = cellOptions;
                        // A right-to-left cell starts at its right edge and mirrors its alignment.
                        const bool rtl = info.BidiMode != bdLeftToRight;
                        if (rtl && info.Alignment != taCenter)
                            info.Alignment = info.Alignment == taLeftJustify ? taRightJustify : taLeftJustify;
                        const bool main = !useColumns || column == mainColumn;
                        TColumnIndex next = InvalidColumn;
                        if (useColumns)
                            next = AdjustCellRect(info);
                        // Cells that end left of the window are skipped but still walked past,
                        // because the next column is found from this one.
                        if (info.CellRect.Right > window.Left && (!(options & poMainOnly) || main)) {
                            info.NodeWidth = NodeWidthOnCanvas(&rowCanvas, node, column);
                            info.ContentRect = info.CellRect;
                            // The leading edge: left, or right in a right-to-left cell.
                            int& lead = rtl ? info.ContentRect.Right : info.ContentRect.Left;
                            const int ahead = rtl ? -1 : 1;
                            // Content is pushed inwards from the leading edge. For a left-to-right
                            // cell at 0 with margin 4, a check image 16 wide and two levels of
                            // indent 18, the lead goes 4, 22 and finally 58, while the check image
                            // ends at x = 4 + 36 = 40.
                            lead += ahead * Margin();
                            for (auto& image : info.ImageInfo)
                                image = TVTImageInfo{};
                            if (main && (TreeOptions().MiscOptions() & toCheckSupport) && node->CheckType != ctNone &&
                                CheckImageWidth() > 0) {
                                info.ImageInfo[iiCheck].Index = CheckImageIndex(node);
                                info.ImageInfo[iiCheck].XPos = rtl ? lead - CheckImageWidth() : lead;
                                info.ImageInfo[iiCheck].YPos = vAlign - CheckImageWidth() / 2;
                                lead += ahead * (CheckImageWidth() + 2);
                            }
                            // State and normal images follow at the leading edge, each moving it by
                            // its width + 2.
                            auto place = [&](TVTImageInfoIndex index) {
                                TVTImageInfo& entry = info.ImageInfo[index];
                                // An entry without an image takes no room, so the following image
                                // or the text moves up to its place.
                                if (entry.Index < 0 || !entry.Images)
                                    return;
                                entry.XPos = rtl ? lead - entry.Images->Width() : lead;
                                entry.YPos = vAlign - entry.Images->Height() / 2;
                                lead += ahead * (entry.Images->Width() + 2);
                            };
                            // The handler can supply its own image list for a cell, so it is asked
                            // even when the tree has no default list.
                            if (m_state_images || OnGetImageIndexEx) {
                                FillImageInfo(info, TVTImageKind::ikState, iiState, m_state_images);
                                place(iiState);
                            }
                            if (m_images || OnGetImageIndexEx) {
                                FillImageInfo(info, Selected(node) ? TVTImageKind::ikSelected : TVTImageKind::ikNormal,
                                              iiNormal, m_images);
                                place(iiNormal);
                            }
                            const int indentSize = (paintOptions & toFixedIndent) ? 1 : int(lineImage.size());
                            if (main) {
                                // The indentation is added after the images were placed, so they
                                // all move by the same amount. Entries without an image move as
                                // well, which has no effect since they are not drawn.
                                const int shift = ahead * indentSize * int(Indent());
                                lead += shift;
                                for (auto& entry : info.ImageInfo)
                                    entry.XPos += shift;
                            }
                            int clip = 0;
                            if (useColumns) {
                                // Keeps long text and handlers from drawing into neighbouring
                                // columns. The matching RestoreState must come at the end of this
                                // cell, or the clip would also limit the next one.
                                clip = rowCanvas.SaveState();
                                rowCanvas.IntersectClipRect(ToRECT(info.CellRect));
                            }
                            if ((options & poGridLines) && (paintOptions & toShowHorzGridLines)) {
                                SetTextColor(rowDC, ui::ColorToRGB(ui::Color(Colors().Color(TVTColors::GridLineColor))));
                                SetBrushOrgEx(rowDC, info.BrushOrigin.X, info.BrushOrigin.Y, nullptr);
                                int lineLeft = info.CellRect.Left, lineRight = info.CellRect.Right - 1;
                                // In band mode PaintTreeLines draws the closing lines inside the
                                // indentation itself, so the grid line starts after it, or ends
                                // before it in a right-to-left cell.
                                if (main && m_line_mode == lmBands)
                                    (rtl ? lineRight : lineLeft) += ahead * indentSize * int(Indent());
                                DrawDottedHorzLine(rowCanvas, lineLeft, lineRight, info.CellRect.Bottom - 1);
                                // The line's pixel row is taken out of the cell, so backgrounds
                                // and selection painted afterwards don't cover it.
                                --info.CellRect.Bottom;
                                --info.ContentRect.Bottom;
                            }
                            // The last column gets no line when the header resizes columns to fill
                            // the width, since its right edge is then the tree's edge.
                            if (useColumns && (options & poGridLines) && (paintOptions & toShowVertGridLines) &&
                                !(columns.GetNextVisibleColumn(column) < 0 && (Header().Options() & hoAutoResize))) {
                                SetTextColor(rowDC, ui::ColorToRGB(ui::Color(Colors().Color(TVTColors::GridLineColor))));
                                if (!rtl || !IsCellEmpty(node, column))
                                    DrawDottedVertLine(rowCanvas, info.CellRect.Top, info.CellRect.Bottom, info.CellRect.Right - 1);
                                // The room is given up even when the line itself was left out for
                                // an empty right-to-left cell.
                                --info.CellRect.Right;
                                --info.ContentRect.Right;
                            }
                            PaintCellBackground(info, window.Left, windowWidth);
                            if (main) {
                                if (TreeLinesShown() && !lineImage.empty())
                                    PaintTreeLines(info, vAlign, indentSize, lineImage);
                                // A node with children whose children are all hidden loses its
                                // button only under toAutoHideButtons.
                                if ((paintOptions & toShowButtons) && HasChildren(node) &&
                                    (!treeview::HasState(node, vsAllChildrenHidden) ||
                                     !(TreeOptions().AutoOptions() & toAutoHideButtons))) {
                                    // Puts the button into the innermost level: with three levels
                                    // of 18 and a base of 4 it stands at 40. In a right-to-left
                                    // cell 200 wide and a button of 9 this becomes 200 - 40 - 9 =
                                    // 151, which leaves the same 40 pixels on the right.
                                    int buttonX = baseButtonX + ((paintOptions & toFixedIndent) ? 0 : (indentSize - 1) * int(Indent()));
                                    // Counted from the right edge in a right-to-left cell.
                                    if (rtl)
                                        buttonX = info.CellRect.Right - info.CellRect.Left - buttonX - m_button_size;
                                    PaintExpandButton(rowCanvas, node, info.CellRect, buttonX, buttonY);
                                }
                                PaintCheckImage(info);
                            }
                            PaintNodeImage(info, iiState, false);
                            PaintNodeImage(info, iiNormal, true);
                            if (!(IsEditing() && node == FocusedNode() && column == EditColumn()))
                                PaintNodeContent(info);
                            DoAfterCellPaint(&rowCanvas, node, column, info.CellRect);
                            if (useColumns)
                                rowCanvas.RestoreState(clip);
                        }
                        // Columns run from left to right, so once a cell reaches the window's
                        // right edge the remaining ones are out of view.
                        if (!useColumns || !columns.IsValidColumn(next) || info.CellRect.Right >= window.Right)
                            break;
                        column = next;
                        int left = 0, right = 0;
                        columns[column].GetUnscrolledBounds(left, right);
                        info.CellRect = TRect{left, 0, right, height};
                    }
                }
                DoAfterItemPaint(&rowCanvas, node, itemRect);
                // The mark and then the rubber band are added after the row's own event, so they
                // lie on top of whatever cells and handlers have drawn.
                if (node == DropTargetNode() && (paintOptions & toShowDropmark) && (options & poDrawDropMark))
                    PaintDropMark(info, itemRect);
                if (drawSelectionRect) {
                    TRect sel = selection;
                    // The band is kept in tree coordinates, while the row bitmap counts y from the
                    // row's top. Rows the band doesn't touch skip the drawing.
                    sel.Top -= rowTop;
                    sel.Bottom -= rowTop;
                    if (sel.Bottom > 0 && sel.Top < height)
                        PaintSelectionRect(rowCanvas, window.Left, sel, TRect{window.Left, 0, window.Right, height});
                }
            }
            // The row was drawn in tree x coordinates, but the copy below reads from x = 0. The
            // origin must be back at 0 first, or the transfer would take the wrong part. The
            // bitmap is also reused for the next row.
            SetWindowOrgEx(rowDC, 0, 0, nullptr);
            BitBlt(targetDC, targetPoint.X, targetY, windowWidth, height, rowDC, 0, 0, SRCCOPY);
        }
        // Also runs for rows that were not drawn, so positions stay right and the loop comes to an
        // end.
        targetY += height;
        node = GetNextVisible(node, true);
    }

    if (targetY < targetBottom) {
        const int height = targetBottom - targetY;
        // If the rows end at target y 80 and the window began at tree y 100 for target y 0, the
        // area below starts at tree y 180.
        const int belowTop = targetY - targetPoint.Y + window.Top;   // tree y of the area
        TRect sel = selection;
        sel.Top -= belowTop;
        sel.Bottom -= belowTop;
        if (drawSelectionRect && sel.Bottom > 0 && sel.Top < height) {
            // The rubber band reaches below the rows: the area is composed like a row.
            if (m_row_bitmap.Width() != windowWidth || m_row_bitmap.Height() != height)
                m_row_bitmap.SetSize(windowWidth, height);
            HDC rowDC = m_row_bitmap.Canvas().Handle();
            TCanvas rowCanvas(rowDC);
            // Painted with the origin still at 0, so the area is given in bitmap coordinates and
            // the offsets to the tree are passed along. The origin is moved just for the selection
            // rectangle, which expects tree x like in a row.
            PaintBelowRows(rowCanvas, TRect{0, 0, windowWidth, height}, TPoint{window.Left, belowTop}, options, window.Left);
            SetWindowOrgEx(rowDC, window.Left, 0, nullptr);
            PaintSelectionRect(rowCanvas, window.Left, sel, TRect{window.Left, 0, window.Right, height});
            SetWindowOrgEx(rowDC, 0, 0, nullptr);
            BitBlt(targetDC, targetPoint.X, targetY, windowWidth, height, rowDC, 0, 0, SRCCOPY);
        } else {
            // Without the band nothing has to be composed, so the area is painted straight into
            // the target; toTree is then the difference between window and target position.
            PaintBelowRows(targetCanvas, TRect{targetPoint.X, targetY, targetPoint.X + windowWidth, targetBottom},
                           TPoint{window.Left - targetPoint.X, window.Top - targetPoint.Y}, options, window.Left);
        }
    }
    DoAfterPaint(&targetCanvas);
}

void TCustomVirtualTreeControl::PaintBelowRows(TCanvas& canvas, const TRect& area, TPoint toTree,
                                               TVTInternalPaintOptions options, int windowLeft)
{
    // A true result means the handler has painted the area, and neither picture nor colours are
    // added.
    if (DoPaintBackground(&canvas, area))
        return;
    if (UseBackground(options))
        PaintBackgroundPicture(canvas.Handle(), area, toTree, TPoint{toTree.X - TreeOffsetX(), toTree.Y + OffsetY()});
    else
        FillBandBelow(canvas, area, options, windowLeft);
}

void TCustomVirtualTreeControl::FillBandBelow(ui::Canvas& target, const TRect& area, TVTInternalPaintOptions options,
                                              int windowLeft)
{
    HDC dc = target.Handle();
    const ui::Color treeColor = GetColor();
    auto fill = [dc](const RECT& r, ui::Color color) {
        HBRUSH brush = CreateSolidBrush(ui::ColorToRGB(color));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    };
    // x marks how far the band has been painted. The columns move it to the right, and what is
    // left of the area after the last one gets the tree's colour.
    int x = area.Left;
    if (Header().UseColumns()) {
        TVirtualTreeColumns& columns = Header().Columns();
        const auto paintOptions = TreeOptions().PaintOptions();
        const bool lines = (options & poGridLines) && (paintOptions & toFullVertGridLines) && (paintOptions & toShowVertGridLines);
        for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c) && x < area.Right;
             c = columns.GetNextVisibleColumn(c)) {
            int left = 0, right = 0;
            columns[c].GetUnscrolledBounds(left, right);
            // Leads from tree x to the area's x. For a window at tree x 50 and an area starting at
            // 0, a column from 60 to 120 is painted from 10 to 70. Columns ending left of the area
            // are skipped without moving x.
            left += area.Left - windowLeft;
            right += area.Left - windowLeft;
            if (right <= area.Left)
                continue;
            // Right-to-left columns narrower than the window leave a band before the first one.
            if (left > x)
                fill(RECT{x, area.Top, std::min(left, area.Right), area.Bottom}, treeColor);
            RECT r{std::max(left, area.Left), area.Top, std::min(right, area.Right), area.Bottom};
            fill(r, (columns[c].Options() & coParentColor) ? treeColor : ui::Color(columns[c].Color()));
            const bool last = !columns.IsValidColumn(columns.GetNextVisibleColumn(c)) && (Header().Options() & hoAutoResize);
            // The line goes over the column's last pixel, after the fill. The same exception as in
            // the rows applies to the last column under hoAutoResize, so the lines continue those
            // above without a break.
            if (lines && !last && right - 1 < area.Right) {
                RECT line{right - 1, area.Top, right, area.Bottom};
                fill(line, ui::Color(Colors().Color(TVTColors::GridLineColor)));
            }
            x = right;
        }
    }
    if (x < area.Right)
        fill(RECT{std::max(x, area.Left), area.Top, area.Right, area.Bottom}, treeColor);
}

} // namespace treeview
