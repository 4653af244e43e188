// Header painting: the background and one button per visible column in display order, in the
// classic edge styles, the flat XP look or the visual style, with glyph or check box, caption,
// sort glyph and drop mark laid out per column, composed in the header bitmap and copied to the
// target at once.
#include "treeview/custom_tree_control.h"
#include "treeview/unit_services.h"
#include <algorithm>
#include <string>

namespace treeview {

namespace {

// PaintHeaderInto drives the painting: for each visible column it works out button and clip, asks
// the owner-draw handlers what they claim, draws the face, has LayoutHeaderCell place glyphs and
// text, and then draws what was not claimed. LayoutHeaderCell also stores the wrapped caption in
// the column, which is what the painter then hands to DrawCaptionText, so layout has to come
// before text. HeaderCaptionWidth runs the same layout in measuring mode to find the width a
// column needs, so a change to the placement rules affects both. HeaderImagesChanged and
// Notification keep the header's ties to its image list and popup menu up to date.
COLORREF Rgb(uint32_t rrggbb) { return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }

// LineTo leaves out the end point, so callers pass an end one pixel beyond the last one they want
// painted.
void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color)
{
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
    // The pen has to leave the device context before it is deleted, since GDI does not delete a
    // pen that is still selected.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void Fill(HDC dc, const RECT& r, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// The edge and flag arguments of one DrawEdge call.
struct EdgeStyle {
    UINT edge, flags;
};
// The thick and flat styles leave out BF_RIGHT, and the painter adds it when the column has a
// right border. The default style has all four sides through BF_RECT. BF_ADJUST makes DrawEdge
// shrink the rectangle it is given, so callers must pass a copy.
EdgeStyle NormalEdge(TVTHeaderStyle style)
{
    switch (style) {
    case hsThickButtons: return {EDGE_RAISED, BF_LEFT | BF_TOP | BF_BOTTOM | BF_MIDDLE | BF_SOFT | BF_ADJUST};
    case hsFlatButtons: return {BDR_RAISEDINNER, BF_LEFT | BF_TOP | BF_BOTTOM | BF_MIDDLE | BF_ADJUST};
    default: return {BDR_RAISEDINNER, BF_RECT | BF_MIDDLE | BF_SOFT | BF_ADJUST};
    }
}
// Both results hold all four sides, so the painter adds no right border to a pressed button.
EdgeStyle PressedEdge(TVTHeaderStyle style)
{
    if (style == hsThickButtons)
        return {EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_SOFT | BF_ADJUST | BF_FLAT};
    return {BDR_SUNKENOUTER, BF_RECT | BF_MIDDLE | BF_ADJUST};
}

// Header parts and states of the visual style.
constexpr int HeaderItemPart = 1, HeaderItemRightPart = 3;
constexpr int ItemNormal = 1, ItemHot = 2, ItemPressed = 3;

// Copies code unit by code unit, which is enough because wchar_t is 16 bits wide on Windows;
// surrogate pairs pass through unchanged.
std::wstring Wide(core::StringView s) { return std::wstring(s.begin(), s.end()); }

// Measures with the font currently selected in dc, so the header font must be selected first. The
// text is measured as a single line, and a line feed does not break it.
int CaptionWidth(HDC dc, core::StringView s)
{
    const std::wstring wide = Wide(s);
    SIZE extent{0, 0};
    GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &extent);
    return extent.cx;
}

// Height of a (possibly wrapped, LF-separated) caption.
int CaptionHeight(HDC dc, core::StringView s)
{
    // Counts line feeds plus one, so an empty caption still has the height of one line. Two line
    // feeds at a text height of 13 give 39.
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    int lines = 1;
    for (char16_t c : s)
        lines += c == u'\n';
    return lines * metrics.tmHeight;
}

} // namespace

bool TCustomVirtualTreeControl::HeaderThemed() { return ThemeData(L"HEADER") != nullptr; }

// Returns false both without a theme and when drawing fails, so that the caller can go on to its
// own drawing in either case.
bool TCustomVirtualTreeControl::DrawHeaderThemePart(HDC dc, int part, int state, const RECT& r)
{
    HTHEME theme = ThemeData(L"HEADER");
    return theme && SUCCEEDED(DrawThemeBackground(theme, dc, part, state, &r, nullptr));
}

// Expects the header to hold the new list already, since it reads that from Header().Images(); the
// replaced one comes in as the argument.
void TCustomVirtualTreeControl::HeaderImagesChanged(TCustomImageList* old)
{
    // The free notification is kept while HoldsImageList still reports the old list, because
    // removing it would also end the notice for that other use.
    if (old && !HoldsImageList(old))
        old->RemoveFreeNotification(this);
    TCustomImageList* images = Header().Images();
    if (images) {
        // The handler is set once and stays with the link, which is reused for later lists. It
        // captures this, so the link must not outlive the tree.
        if (!m_header_image_link.OnChange)
            m_header_image_link.OnChange = [this] {
                if (!TBaseVirtualTree::Destroying())
                    Header().Invalidate(NoColumn);
            };
        images->RegisterChanges(&m_header_image_link);
        images->FreeNotification(this);
    } else if (ui::ImageList* linked = m_header_image_link.Sender()) {
        // (A list that is being freed has dropped the link already.)
        linked->UnRegisterChanges(&m_header_image_link);
    }
}

// Pointers are compared as core::Component, the type the notification arrives in. The base class
// gets the notification whether or not something was cleared here.
void TCustomVirtualTreeControl::Notification(core::Component* component, core::Operation operation)
{
    // A header image list that goes away leaves the header without glyphs.
    if (operation == core::opRemove && component != this && Header().Images() &&
        component == static_cast<core::Component*>(Header().Images())) {
        Header().SetImages(nullptr);
    }
    // So does a header popup menu that goes away.
    if (operation == core::opRemove && component != this && Header().PopupMenu() &&
        component == static_cast<core::Component*>(Header().PopupMenu()))
        Header().SetPopupMenu(nullptr);
    TVirtualTreeControl::Notification(component, operation);
}

// Down takes precedence over hover, in the face color as well as in the edges. The splitter
// appears only on a button that is neither, drawn as a dark line with a white one beside it.
void TCustomVirtualTreeControl::DrawFlatHeaderButton(TCanvas& canvas, const TRect& r, bool splitter, bool down, bool hover)
{
    HDC dc = canvas.Handle();
    const uint32_t face = down ? 0xDEDFD8 : hover ? 0xFAF8F3 : 0xEBEADB;
    Fill(dc, RECT{r.Left, r.Top, r.Right, r.Bottom}, Rgb(face));
    if (splitter && !down && !hover) {
        Line(dc, r.Right - 2, r.Top + 3, r.Right - 2, r.Bottom - 5, Rgb(0xC7C5B2));
        Line(dc, r.Right - 1, r.Top + 3, r.Right - 1, r.Bottom - 5, Rgb(0xFFFFFF));
    }
    if (down) {
        // The outer frame runs down the left side, along the bottom and up the right side, each
        // line starting on the pixel the one before left out. The last ends at Top - 1 so that the
        // top row is still painted. The lighter lines after it shade the inner left and top.
        Line(dc, r.Left, r.Top, r.Left, r.Bottom - 1, Rgb(0xA5A597));
        Line(dc, r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1, Rgb(0xA5A597));
        Line(dc, r.Right - 1, r.Bottom - 1, r.Right - 1, r.Top - 1, Rgb(0xA5A597));
        Line(dc, r.Left + 1, r.Bottom - 2, r.Left + 1, r.Top, Rgb(0xC1C2B8));
        Line(dc, r.Left + 1, r.Top, r.Right - 1, r.Top, Rgb(0xC1C2B8));
        Line(dc, r.Left + 2, r.Bottom - 2, r.Left + 2, r.Top + 1, Rgb(0xD0D1C9));
        Line(dc, r.Left + 2, r.Top + 1, r.Right - 1, r.Top + 1, Rgb(0xD0D1C9));
    } else if (hover) {
        // The hot underline from the utility pieces (16 x 3 each).
        if (ui::ImageList* utilities = UtilityImages()) {
            const int y = r.Bottom - 3;
            if (r.Right - r.Left > 32) {
                utilities->Draw(canvas, r.Left, y, 6);
                for (int x = r.Left + 16; x + 16 < r.Right - 16; x += 16)
                    utilities->Draw(canvas, x, y, 7);
                utilities->Draw(canvas, r.Right - 16, y, 8);
            } else {
                // At 32 pixels or less the two end pieces may overlap, so the left one is clipped
                // to the left half. In a button 20 pixels wide the right piece covers 4 to 19 and
                // the left one is then drawn over 0 to 9 only.
                utilities->Draw(canvas, r.Right - 16, y, 8);
                const int saved = canvas.SaveState();
                canvas.IntersectClipRect(RECT{r.Left, y, r.Left + (r.Right - r.Left) / 2, r.Bottom});
                utilities->Draw(canvas, r.Left, y, 6);
                canvas.RestoreState(saved);
            }
        }
    } else {
        // Three lines, each darker than the one above, fill the bottom rows that the underline
        // takes on a hot button.
        const uint32_t shades[] = {0xE0DECF, 0xD5D2C3, 0xCBC7B8};
        for (int i = 0; i < 3; ++i)
            Line(dc, r.Left, r.Bottom - 3 + i, r.Right, r.Bottom - 3 + i, Rgb(shades[i]));
    }
}

// The utility list holds the plain pair at 2 and 3 and the themed pair at 4 and 5, with the
// ascending glyph second in each. Without the list nothing is drawn.
void TCustomVirtualTreeControl::DrawSortGlyph(TCanvas& canvas, TPoint at, bool ascending, bool themed)
{
    if (ui::ImageList* utilities = UtilityImages())
        utilities->Draw(canvas, at.X, at.Y, themed ? (ascending ? 5 : 4) : (ascending ? 3 : 2));
}

// Works in coordinates relative to the client rectangle and adds its origin at the end. It first
// places everything by alignment and glyph layout as if there were room enough, then clamps to the
// margins. The header font must be selected in dc. With measuring set the column's caption text is
// left untouched, so trial layouts do not disturb what is painted.
void TCustomVirtualTreeControl::LayoutHeaderCell(TVirtualTreeColumn& column, HDC dc, const TRect& client,
                                                 bool useHeaderGlyph, bool useSortGlyph, TPoint& glyphPos,
                                                 TPoint& sortGlyphPos, TRect& textBounds, UINT drawFormat,
                                                 bool measuring)
{
    (void)drawFormat;
    glyphPos = sortGlyphPos = TPoint{};
    textBounds = TRect{};
    const core::String& caption = column.Text();
    // With nothing to place, the positions and the text rectangle stay zero and are not moved to
    // the client origin.
    if (caption.empty() && !useHeaderGlyph && !useSortGlyph)
        return;
    const bool rtl = column.UseRightToLeftReading();
    TAlignment alignment = column.CaptionAlignment();
    // Right-to-left reading mirrors left and right, so the branches below deal with physical
    // sides; centered captions are not affected.
    if (rtl && alignment != taCenter)
        alignment = alignment == taLeftJustify ? taRightJustify : taLeftJustify;
    const int w = client.Right - client.Left, h = client.Bottom - client.Top;
    const int margin = column.Margin(), spacing = column.Spacing();
    const TVTHeaderColumnLayout layout = column.Layout();
    const bool stacked = useHeaderGlyph && (layout == blGlyphTop || layout == blGlyphBottom);

    // Sizes.
    int gw = 0, gh = 0;
    if (useHeaderGlyph) {
        // A check box column is measured with the check images, the same list the painter draws
        // from. If the two differed, the glyph would not fit the room kept for it.
        ui::ImageList* list = column.CheckBox() ? CheckImages() : static_cast<ui::ImageList*>(Header().Images());
        if (list)
            gw = list->Width(), gh = list->Height();
    }
    int sw = 0, sh = 0;
    if (useSortGlyph)
        if (ui::ImageList* utilities = UtilityImages())
            sw = utilities->Width(), sh = utilities->Height();
    sortGlyphPos.Y = (h - sh) / 2;
    // A measured caption is one line: the width at which it need not wrap.
    const bool wrap = !measuring && (column.Options() & coWrapCaption) != 0;
    auto measure = [dc](core::StringView s) { return CaptionWidth(dc, s); };
    int tw = 0, th = 0;
    if (!caption.empty()) {
        if (wrap) {
            // This first wrap uses the whole cell width and serves to get a size for the
            // placement. Glyphs and margins may leave less room, which the second wrap at the end
            // takes into account.
            const core::String wrapped = WrapCaption(measure, caption, w, rtl);
            column.SetCaptionText(wrapped);
            size_t start = 0;
            // Finds the widest line. The last line ends at the text's size, which puts start one
            // past it and ends the loop.
            while (start <= wrapped.size()) {
                size_t end = wrapped.find(u'\n', start);
                if (end == core::String::npos)
                    end = wrapped.size();
                tw = std::max(tw, CaptionWidth(dc, core::StringView(wrapped).substr(start, end - start)));
                start = end + 1;
            }
            th = CaptionHeight(dc, wrapped);
        } else {
            if (!measuring)
                column.SetCaptionText(caption);
            // The 2 extra pixels must match those in HeaderCaptionWidth, which compares the
            // resulting text width with its own value for equality.
            tw = CaptionWidth(dc, caption) + 2;
            th = CaptionHeight(dc, caption);
        }
    } else if (!measuring) {
        column.SetCaptionText(caption);
    }
    // Without a caption there is no gap to keep between glyph and text.
    const int textSpacing = caption.empty() ? 0 : spacing;
    int textLeft = 0, textTop = 0;

    if (!useHeaderGlyph && caption.empty()) {
        // A lone sort glyph sits in the middle.
        sortGlyphPos.X = (w - sw) / 2;
    } else {
        // Vertical placement.
        if (!stacked) {
            glyphPos.Y = (h - gh) / 2;
            // A caption taller than the cell starts at the top, so that its first line stays
            // visible instead of being cut off on both sides.
            textTop = th > h ? 0 : (h - th) / 2;
        } else {
            // Glyph, gap and text are centered as one block. With h 40, gh 16, th 13 and a spacing
            // of 3, d is 4: for blGlyphTop the glyph starts at 4 and the text at 23, leaving 4
            // pixels below.
            const int d = (h - gh - th - textSpacing) / 2;
            if (layout == blGlyphTop) {
                glyphPos.Y = d;
                textTop = d + gh + textSpacing;
            } else {
                textTop = d;
                glyphPos.Y = d + th + textSpacing;
            }
        }
        // Horizontal placement.
        if (alignment == taLeftJustify) {
            // x moves right past each element placed. With margin 4, a glyph of 16 on the left,
            // spacing 3 and a text of 40, the glyph lands at 4, the text at 23 and a sort glyph at
            // 66. In right-to-left reading the sort glyph comes first instead.
            int x = margin;
            if (rtl && useSortGlyph) {
                sortGlyphPos.X = x;
                x += sw + spacing;
            }
            if (!stacked) {
                if (useHeaderGlyph && layout == blGlyphLeft) {
                    glyphPos.X = x;
                    x += gw + spacing;
                }
                textLeft = x;
                x += tw + textSpacing;
                if (useHeaderGlyph && layout == blGlyphRight) {
                    glyphPos.X = x;
                    x += gw + spacing;
                }
            } else {
                textLeft = x;
                glyphPos.X = std::max((w - gw) / 2, x);
                // Text and glyph lie above each other here, so the sort glyph has to clear
                // whichever reaches further right.
                x = std::max(textLeft + tw + textSpacing, glyphPos.X + gw + spacing);
            }
            if (!rtl && useSortGlyph)
                sortGlyphPos.X = x;
        } else if (alignment == taCenter) {
            int blockLeft, blockRight;
            if (!stacked) {
                // The sort glyph is not part of the centered block, so showing it does not move
                // the caption. With w 100, gw 16, spacing 3 and tw 41 the block is 60 wide and
                // runs from 20 to 80; the text starts at 39 and the sort glyph at 83.
                const int block = (useHeaderGlyph ? gw : 0) + textSpacing + tw;
                blockLeft = (w - block) / 2;
                blockRight = blockLeft + block;
                if (useHeaderGlyph && layout == blGlyphLeft) {
                    glyphPos.X = blockLeft;
                    textLeft = blockLeft + gw + textSpacing;
                } else {
                    textLeft = blockLeft;
                    glyphPos.X = blockLeft + tw + textSpacing;
                }
            } else {
                glyphPos.X = (w - gw) / 2;
                // In the stacked layout the text does give way, by half the sort glyph's width.
                textLeft = (w - tw) / 2 - (useSortGlyph ? sw / 2 : 0);
                blockLeft = std::min(textLeft, glyphPos.X);
                blockRight = std::max(textLeft + tw, glyphPos.X + gw);
            }
            if (useSortGlyph)
                sortGlyphPos.X = rtl ? blockLeft - spacing - sw : blockRight + spacing;
        } else {
            // The mirror image of the left case: limit moves left from the right margin. With w
            // 100, margin 4, sw 16 and spacing 3 the sort glyph lands at 80 and the rest must end
            // by 77.
            int limit = w - margin;
            if (!rtl && useSortGlyph) {
                sortGlyphPos.X = limit - sw;
                limit -= sw + spacing;
            }
            int leftmost;
            if (!stacked) {
                if (useHeaderGlyph && layout == blGlyphRight) {
                    glyphPos.X = limit - gw;
                    limit -= gw + spacing;
                    textLeft = limit - tw;
                    leftmost = textLeft;
                } else {
                    textLeft = limit - tw;
                    glyphPos.X = textLeft - textSpacing - gw;
                    leftmost = useHeaderGlyph ? glyphPos.X : textLeft;
                }
            } else {
                textLeft = limit - tw;
                // Centered over the text, but pulled left where it would run past the limit.
                glyphPos.X = std::min((w - gw) / 2, limit - gw);
                leftmost = std::min(textLeft, glyphPos.X);
            }
            if (rtl && useSortGlyph)
                sortGlyphPos.X = leftmost - spacing - sw;
        }
    }

    // Clamping to the margins: the sort glyph first, then the header glyph, then the text.
    int leftLimit = margin, rightLimit = w - margin;
    // The left check comes second, so the left margin wins in a cell too narrow for both. With w
    // 20, margin 4 and sw 16 the glyph first moves to 0, then back to 4. What remains on the far
    // side of it limits the header glyph and the text.
    if (useSortGlyph) {
        if (!rtl) {
            if (sortGlyphPos.X + sw > rightLimit)
                sortGlyphPos.X = rightLimit - sw;
            if (sortGlyphPos.X < leftLimit)
                sortGlyphPos.X = leftLimit;
            rightLimit = std::min(rightLimit, sortGlyphPos.X - spacing);
        } else {
            if (sortGlyphPos.X < leftLimit)
                sortGlyphPos.X = leftLimit;
            leftLimit = std::max(leftLimit, sortGlyphPos.X + sw + spacing);
        }
    }
    if (useHeaderGlyph) {
        if (glyphPos.X + gw > rightLimit)
            glyphPos.X = rightLimit - gw;
        if (glyphPos.X < leftLimit)
            glyphPos.X = leftLimit;
        // Only a glyph beside the text takes room from it; a stacked one leaves both limits alone.
        if (!stacked && layout == blGlyphRight)
            rightLimit = std::min(rightLimit, glyphPos.X - spacing);
        if (!stacked && layout == blGlyphLeft)
            leftLimit = std::max(leftLimit, glyphPos.X + gw + spacing);
    }
    textLeft = std::max(textLeft, leftLimit);
    // The outer max keeps the width from going negative: if the right limit lies left of the text,
    // the rectangle becomes empty.
    const int textRight = std::max(textLeft, std::min(textLeft + tw, rightLimit));
    textBounds = TRect{client.Left + textLeft, client.Top + textTop, client.Left + textRight, client.Top + textTop + th};
    glyphPos.X += client.Left, glyphPos.Y += client.Top;
    sortGlyphPos.X += client.Left, sortGlyphPos.Y += client.Top;
    if (wrap && !caption.empty()) {
        // The caption wrapped again to the width it finally got.
        const core::String wrapped = WrapCaption(measure, caption, textRight - textLeft, rtl);
        // The text keeps the top computed from the first wrap, so a caption that gains lines here
        // grows downwards.
        column.SetCaptionText(wrapped);
        textBounds.Bottom = textBounds.Top + CaptionHeight(dc, wrapped);
    }
}

// Finds the width by trying cell widths in increasing order and taking the first that the layout
// accepts. An invalid column gives 0.
int TCustomVirtualTreeControl::HeaderCaptionWidth(TColumnIndex index)
{
    TVirtualTreeColumns& columns = Header().Columns();
    if (!columns.IsValidColumn(index))
        return 0;
    TVirtualTreeColumn& column = columns[index];
    // These two conditions repeat those of the painter and have to stay the same, or room is kept
    // for a glyph that is not drawn, or the other way round.
    const bool headerGlyph = (Header().Options() & hoShowImages) && Header().Images() && column.ImageIndex() >= 0;
    const bool sortGlyph = index == Header().SortColumn() && (Header().Options() & hoShowSortGlyphs);
    int gw = 0, sw = 0;
    if (headerGlyph)
        if (ui::ImageList* list = column.CheckBox() ? CheckImages() : static_cast<ui::ImageList*>(Header().Images()))
            gw = list->Width();
    if (sortGlyph)
        if (ui::ImageList* utilities = UtilityImages())
            sw = utilities->Width();
    HDC screen = GetDC(nullptr);
    // A memory device context is enough for measuring text. It is separate from the header bitmap,
    // so the width can be asked for outside painting.
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldFont = SelectObject(dc, m_header_font.Handle());
    const core::String& caption = column.Text();
    const std::wstring wide(caption.begin(), caption.end());
    SIZE extent{0, 0};
    GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &extent);
    const int tw = caption.empty() ? 0 : extent.cx + 2;
    // The placement depends on the alignment and the clamping to the margins, so the cell (the
    // button shrunk by 2 pixels a side) is widened from the least the contents could take until the
    // layout gives the caption its whole room and keeps both glyphs inside the margins.
    const int margin = column.Margin();
    const int height = std::max(Header().Height() - 4, 1);
    // The search starts at the margins plus the text and stops at a bound that counts glyphs and
    // gaps twice, since a centered caption needs the same room on both sides. If no width passes,
    // the bound itself is used.
    const int least = 2 * margin + tw;
    const int most = least + 2 * (gw + sw + 2 * column.Spacing() + margin) + 2;
    int width = most;
    for (int w = least; w < most; ++w) {
        TPoint glyphPos, sortPos;
        TRect text;
        LayoutHeaderCell(column, dc, TRect{0, 0, w, height}, headerGlyph, sortGlyph, glyphPos, sortPos, text,
                         DT_NOPREFIX, true);
        const auto inside = [&](int left, int right) { return left >= margin && right <= w - margin; };
        // Clamping shortens the text when room is lacking, so an unchanged width shows that it
        // fits. With margin 4, a left glyph of 16, spacing 3, tw 42, left alignment and no sort
        // glyph, the text runs from 23 to 65; the first fit is 69, and 73 is returned.
        if (text.Right - text.Left == tw && inside(text.Left, text.Right) &&
            (!sortGlyph || inside(sortPos.X, sortPos.X + sw)) && (!headerGlyph || inside(glyphPos.X, glyphPos.X + gw))) {
            width = w;
            break;
        }
    }
    SelectObject(dc, oldFont);
    DeleteDC(dc);
    // Gives back the 2 pixels a side by which the painter shrinks the button to get the cell.
    return 2 + width + 2;
}

void TCustomVirtualTreeControl::DrawCaptionText(HDC dc, core::StringView caption, TRect bounds, bool enabled, bool hot,
                                                UINT drawFormat, bool wrapCaption)
{
    core::String text(caption);
    // A wrapped caption arrives with its line feeds in place and is drawn as it is. Any other is
    // shortened to the rectangle's width and kept on one line.
    if (!wrapCaption) {
        const int width = bounds.Right - bounds.Left;
        if (CaptionWidth(dc, text) > width)
            text = ShortenWithEllipsis([dc](core::StringView s) { return CaptionWidth(dc, s); }, text, width);
        drawFormat |= DT_SINGLELINE;
    }
    const std::wstring wide = Wide(text);
    SetBkMode(dc, TRANSPARENT);
    RECT r{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
    if (enabled) {
        SetTextColor(dc, ui::ColorToRGB(hot ? ui::Color(Colors().Color(TVTColors::HeaderHotColor)) : m_header_font.FontColor()));
        DrawTextW(dc, wide.c_str(), int(wide.size()), &r, drawFormat);
    } else {
        // Embossed: a highlight copy one pixel down and right under the shadow.
        RECT shifted = r;
        OffsetRect(&shifted, 1, 1);
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextW(dc, wide.c_str(), int(wide.size()), &shifted, drawFormat);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
        DrawTextW(dc, wide.c_str(), int(wide.size()), &r, drawFormat);
    }
}

void TCustomVirtualTreeControl::PaintHeader(HDC dc, const TRect& rect, int hOffset)
{
    PaintHeaderInto(dc, rect, hOffset);
}

void TCustomVirtualTreeControl::PaintHeaderInto(HDC dc, const TRect& r, int hOffset)
{
    ReleaseScope releaseScope(*this);   // the header's draw handlers
    const int headerHeight = Header().Height();
    const int width = std::max(ClientWidth() + 4, r.Right);
    // The bitmap is kept between paints. One that is wider than needed is used as it is, while a
    // different height resizes it. It must reach r.Right and r.Bottom because it is painted in the
    // target's own coordinates.
    if (m_header_bitmap.Width() < width || m_header_bitmap.Height() != std::max(headerHeight, r.Bottom)) {
        m_header_bitmap.SetPixelFormat(ui::pf32bit);
        m_header_bitmap.SetSize(width, std::max(headerHeight, r.Bottom));
    }
    HDC bdc = m_header_bitmap.Canvas().Handle();
    TCanvas canvas(bdc);
    const TVTHeaderStyle style = Header().Style();
    TVirtualTreeColumns& columns = Header().Columns();
    const bool themed = HeaderThemed();

    const bool ownerDraw = Header().Options() & hoOwnerDraw;
    // The advanced mode needs both handlers, one to claim elements and one to draw them, and then
    // covers columns of every style. The simple mode is used only without it, and only for columns
    // set to vsOwnerDraw.
    const bool advanced = ownerDraw && OnAdvancedHeaderDraw && OnHeaderDrawQueryElements;
    const bool simple = ownerDraw && OnHeaderDraw && !advanced;
    THeaderPaintInfo paintInfo;
    paintInfo.TargetCanvas = &canvas;

    // Background.
    THeaderPaintElements claimed = 0;
    // Column is still null in this query, which lets a handler tell the header background from a
    // column's. Without the advanced mode claimed stays 0, so the drawing handler is not called
    // when it may be unset.
    if (advanced) {
        paintInfo.PaintRectangle = r;
        OnHeaderDrawQueryElements(&Header(), paintInfo, claimed);
    }
    if (claimed & hpeBackground)
        OnAdvancedHeaderDraw(&Header(), paintInfo, hpeBackground);
    else if (themed && DrawHeaderThemePart(bdc, HeaderItemRightPart, ItemNormal, RECT{r.Left, r.Top, r.Right, r.Bottom}))
        ;
    else if (style == hsXPStyle)
        DrawFlatHeaderButton(canvas, TRect{0, 0, width, std::max(headerHeight, r.Bottom)}, false, false, false);
    else
        Fill(bdc, RECT{r.Left, r.Top, r.Right, r.Bottom}, ui::ColorToRGB(ui::Color(Header().Background())));

    // Under these conditions the last visible column is drawn without its right border.
    const bool lastWithoutBorder = style != hsThickButtons && (Header().Options() & hoAutoResize) && BevelKind() != bkNone;
    const bool showImages = (Header().Options() & hoShowImages) && Header().Images();
    HFONT font = m_header_font.Handle();
    // Columns narrower than a right-to-left tree end at the header's right edge; a scroll bar at the
    // left moves the columns right with the client area.
    int running = r.Left + (UseRightToLeftAlignment() ? RightToLeftOffset(false) : LeftScrollBarWidth());
    // The right end of the area already given to columns. Scrolled columns may slide under fixed
    // ones, and clipping at this point keeps them from painting over those.
    int clipLeft = r.Left;
    bool offsetApplied = false;
    const TColumnIndex lastVisible = columns.GetLastVisibleColumn();
    for (TColumnIndex column = columns.GetFirstVisibleColumn(); columns.IsValidColumn(column);
         column = columns.GetNextVisibleColumn(column)) {
        TVirtualTreeColumn& c = columns[column];
        // The scroll offset is taken off once, at the first column that is not fixed, and carries
        // on to those after it. With a fixed column of 50, a next one of 100 and an offset of 30,
        // starting at 0, the second button runs from 20 to 120 but is clipped to 50 to 120.
        if (!c.Fixed() && !offsetApplied) {
            running -= hOffset; // the scroll position: columns move left as it grows
            offsetApplied = true;
        }
        TRect button{running, r.Top, running + c.Width(), r.Bottom};
        running += c.Width();
        // The right side is kept from falling below clipLeft, so a column completely hidden under
        // the fixed ones gets an empty clip and clipLeft does not move back.
        TRect clip{clipLeft, r.Top, std::max(button.Right, clipLeft), r.Bottom};
        clipLeft = clip.Right;
        clip.Left = std::max(clip.Left, r.Left);
        clip.Right = std::min(clip.Right, r.Right);
        // A column left of the area is only skipped, as later ones may still be visible. One
        // starting beyond the right side ends the loop, because positions only increase.
        if (button.Right <= r.Left)
            continue;
        if (button.Left >= r.Right)
            break;
        const bool hover = column == columns.HoverIndex() && (Header().Options() & hoHotTrack) && (c.Options() & coEnabled);
        const bool down = column == columns.DownIndex();
        TVTDropMarkMode dropMark = dmmNone;
        // The dragged column itself shows no mark, even when it is the drop target.
        if ((c.Options() & coShowDropMark) && column == columns.DropTarget() && column != columns.DragIndex())
            dropMark = columns.DropBefore() ? dmmLeft : dmmRight;
        const bool enabled = (c.Options() & coEnabled) && Enabled();
        const bool headerGlyph = showImages && c.ImageIndex() >= 0;
        const bool sortGlyph = column == Header().SortColumn() && (Header().Options() & hoShowSortGlyphs);
        const bool rightBorder = !(lastWithoutBorder && column == lastVisible);

        // Saves the clip region along with the rest of the state. Each way out of the loop body
        // below has to restore it, or the next column would be clipped to this one as well.
        int saved = SaveDC(bdc);
        IntersectClipRect(bdc, clip.Left, clip.Top, clip.Right, clip.Bottom);
        // The handler draws the entire button. Layout is skipped, so the column's stored caption
        // text and image rectangle stay as they were.
        if (c.Style() == vsOwnerDraw && simple) {
            OnHeaderDraw(&Header(), &canvas, &c, button, hover, down, dropMark);
            RestoreDC(bdc, saved);
            continue;
        }
        // DrawEdge may shrink this copy, while button keeps the full size for the layout and the
        // drop mark.
        RECT face{button.Left, button.Top, button.Right, button.Bottom};
        // Starts afresh for each column, so nothing is carried over from the one before. Glyph
        // positions and the text rectangle are filled in only after the layout, so they are still
        // zero in the query and in the background call.
        paintInfo = THeaderPaintInfo{};
        paintInfo.TargetCanvas = &canvas;
        paintInfo.Column = &c;
        paintInfo.PaintRectangle = button;
        paintInfo.IsHoverIndex = hover;
        paintInfo.IsDownIndex = down;
        paintInfo.IsEnabled = enabled;
        paintInfo.ShowHeaderGlyph = headerGlyph;
        paintInfo.ShowSortGlyph = sortGlyph;
        paintInfo.ShowRightBorder = rightBorder;
        paintInfo.DropMark = dropMark;
        claimed = 0;
        if (advanced)
            OnHeaderDrawQueryElements(&Header(), paintInfo, claimed);
        if (claimed & hpeBackground) {
            OnAdvancedHeaderDraw(&Header(), paintInfo, hpeBackground);
        } else if (themed &&
                   DrawHeaderThemePart(bdc, HeaderItemPart, down ? ItemPressed : hover ? ItemHot : ItemNormal, face)) {
        } else if (style == hsXPStyle) {
            DrawFlatHeaderButton(canvas, button, rightBorder, down, hover);
        } else {
            // A hot plate that can be clicked gets a raised edge without BF_SOFT; other buttons
            // that are not pressed take the normal edge of their style.
            EdgeStyle edge = down ? PressedEdge(style)
                             : (style == hsPlates && hover && (c.Options() & coAllowClick) && (c.Options() & coEnabled))
                                 ? EdgeStyle{BDR_RAISEDINNER, BF_LEFT | BF_TOP | BF_BOTTOM | BF_MIDDLE | BF_ADJUST}
                                 : NormalEdge(style);
            if (!down && rightBorder)
                edge.flags |= BF_RIGHT;
            DrawEdge(bdc, &face, edge.edge, edge.flags);
        }

        // Contents, laid out in the button shrunk by 2 pixels; a pressed button moves them by one.
        const TRect client{button.Left + 2, button.Top + 2, button.Right - 2, button.Bottom - 2};
        const TAlignment alignment = c.CaptionAlignment();
        // The text rectangle is already fitted to the caption, so the alignment flags matter
        // mainly for the shorter lines of a wrapped one.
        UINT format = DT_NOPREFIX;
        if (alignment == taRightJustify)
            format |= DT_RIGHT;
        else if (alignment == taCenter)
            format |= DT_CENTER;
        if (c.UseRightToLeftReading())
            format |= DT_RTLREADING;
        // Must come before the layout, which measures with whatever font the device context holds.
        HGDIOBJ oldFont = SelectObject(bdc, font);
        TPoint glyphPos, sortPos;
        TRect textRect;
        LayoutHeaderCell(c, bdc, client, headerGlyph, sortGlyph, glyphPos, sortPos, textRect, format);
        // The shift comes before the positions go into paintInfo, so handlers get the places of
        // the pressed state too.
        if (down) {
            glyphPos.X += 1, glyphPos.Y += 1;
            sortPos.X += 1, sortPos.Y += 1;
            textRect = TRect{textRect.Left + 1, textRect.Top + 1, textRect.Right + 1, textRect.Bottom + 1};
        }
        paintInfo.GlyphPos = glyphPos;
        paintInfo.SortGlyphPos = sortPos;
        paintInfo.TextRectangle = textRect;

        // The glyph (or check box) unless the sort glyph sits on it.
        c.SetImageRect(TRect{}, false);
        // The image rectangle was just cleared, so a glyph that is claimed or left out here does
        // not keep the one from an earlier paint. In left-to-right reading a glyph of width 16 at
        // 4 is drawn only if the sort glyph starts at 20 or later.
        if (headerGlyph && !(claimed & hpeHeaderGlyph)) {
            ui::ImageList* list = c.CheckBox() ? CheckImages() : static_cast<ui::ImageList*>(Header().Images());
            if (list && (!sortGlyph || c.UseRightToLeftReading() || sortPos.X >= glyphPos.X + list->Width())) {
                const int index = c.CheckBox() ? CheckImageIndex(c.CheckType(), c.CheckState(), enabled, false) : c.ImageIndex();
                list->Draw(canvas, glyphPos.X, glyphPos.Y, index, ui::dsNormal, ui::itImage, enabled);
                // Stored relative to the button, so that scrolling does not make it wrong: a glyph
                // at 106 in a button starting at 100 is kept as 6.
                c.SetImageRect(TRect{glyphPos.X - button.Left, glyphPos.Y - r.Top, glyphPos.X - button.Left + list->Width(),
                                     glyphPos.Y - r.Top + list->Height()},
                               true);
            }
        }
        if (!c.Text().empty() && !(claimed & hpeText)) {
            const bool wrap = (c.Options() & coWrapCaption) != 0;
            // CaptionText holds the lines the layout has just wrapped to the final width. The hot
            // color is used only without a visual style.
            DrawCaptionText(bdc, wrap ? c.CaptionText() : c.Text(), textRect, enabled,
                            hover && (Header().Options() & hoHotTrack) && !themed, format, wrap);
        }
        SelectObject(bdc, oldFont);
        if (sortGlyph && !(claimed & hpeSortGlyph))
            DrawSortGlyph(canvas, sortPos, Header().SortDirection() == sdAscending, themed);
        if (dropMark != dmmNone && !(claimed & hpeDropMark)) {
            if (ui::ImageList* utilities = UtilityImages()) {
                // The mark lies inside the button, at its left edge or in its last 16 pixels,
                // because the clip would cut off anything beyond.
                const int x = dropMark == dmmLeft ? button.Left : button.Right - 16;
                const int y = (button.Top + button.Bottom - utilities->Height()) / 2;
                utilities->Draw(canvas, x, y, dropMark == dmmLeft ? 0 : 1);
            }
        }
        // The handler is called once for all claimed elements, after the tree has drawn its own,
        // so its output lies on top. The background bit is removed because that call was made
        // earlier. Saving the state around it keeps the handler's changes to the device context
        // out of the following steps.
        if (claimed & (hpeDropMark | hpeHeaderGlyph | hpeSortGlyph | hpeText)) {
            const int state = SaveDC(bdc);
            OnAdvancedHeaderDraw(&Header(), paintInfo, THeaderPaintElements(claimed & ~hpeBackground));
            RestoreDC(bdc, state);
        }
        RestoreDC(bdc, saved);
    }
    // Only the requested rectangle is copied, at the same coordinates in source and target.
    BitBlt(dc, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, bdc, r.Left, r.Top, SRCCOPY);
}

} // namespace treeview
