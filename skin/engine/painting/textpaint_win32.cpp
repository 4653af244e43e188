// Captions in the skin's font colours with their contours, the small text routines, glyph strips,
// the dotted focus frame and nested 3-D frames.
#include "skin/engine/painting/paintsupport.h"
#include "skin/engine/painting/skinpaint.h"
#include "ui/canvas.h"
#include "ui/graphiccontrol.h"
#include "ui/wincontrol.h"

#include <algorithm>

namespace skin {

namespace {

using paint::DcOf;
using paint::SavedDC;
using paint::ViewOf;

// This is -1 as stored in an unsigned colour field; a contour colour with this value is skipped.
constexpr uint32_t kNoContour = 0xFFFFFFFF;

// Null text becomes an empty view, so the callers' single test for empty text covers both cases.
core::StringView TextOf(const char16_t* text)
{
    return text ? core::StringView(text) : core::StringView();
}

// The four contour copies (left, up, right, down) of colours 1 to 4, then the text in colour 0.
void DrawContours(ui::Canvas& canvas, core::StringView text, const RECT& r, UINT format, const uint32_t* colors)
{
    // Entry k - 1 belongs to colour k: colors[3], for example, draws the text one pixel to the
    // right.
    static constexpr POINT moves[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (int k = 1; k <= 4; ++k) {
        if (colors[k] == kNoContour)
            continue;
        canvas.Font().SetColor(colors[k]);
        RECT moved = r;
        OffsetRect(&moved, moves[k - 1].x, moves[k - 1].y);
        canvas.TextRect(moved, text, format);
    }
    // Set even when all four contours were skipped. The caller then draws the text itself in this
    // colour, over the copies.
    canvas.Font().SetColor(colors[0]);
}

} // namespace

void WriteControlText(ui::Canvas& canvas, const char16_t* text, bool enabled, RECT r, UINT format, TsCommonData* data,
                      bool hot, int)
{
    PaintControlText(canvas, text, enabled, r, format, data, hot);
}

void PaintControlText(ui::Canvas& canvas, const char16_t* text, bool enabled, RECT r, UINT format, TsCommonData* data,
                      bool hot)
{
    if (!data)
        return;
    ui::Control* owner = data->OwnerControl();
    // The canvas font is replaced by the owner's before any style or colour is set, so those
    // changes fall on the canvas and not on the control's font.
    if (owner)
        canvas.Font().Assign(owner->Font());
    if (hot && data->SkinSection() == u"WEBBUTTON")
        canvas.Font().SetStyle(canvas.Font().Style() | ui::fsUnderline);
    HDC dc = canvas.Handle();
    SavedDC saved(dc);
    // Contour copies are shifted by a pixel and the enabled text is drawn with DT_NOCLIP; this
    // clip keeps both inside r.
    IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    const core::StringView s = TextOf(text);
    if (s.empty())
        return;
    SkinManager* manager = data->GetSkinManager();
    int f = data->SkinIndex;
    // A see-through control that follows its parent's font may sit on a background its own
    // section's colours were not made for, so ParentFontIndex picks the section. This applies to
    // graphic controls and the listed COC values, and only when the transparency for the current
    // state, hot or normal, is at least 1.
    if (owner && manager && manager->IsValidSkinIndex(f) && owner->ParentFont() && owner->Parent() &&
        (data->COC == 32 || data->COC == 33 || data->COC == 74 || dynamic_cast<ui::GraphicControl*>(owner))) {
        const SectionData& section = manager->Section(f);
        if ((hot ? section.HotTransparency : section.Transparency) >= 1)
            f = ParentFontIndex(owner, f, manager);
    }
    canvas.SetBrushStyle(ui::bsClear);
    if (enabled) {
        // A custom font keeps the colour assigned from the owner and gets no contours.
        if (manager && manager->IsValidSkinIndex(f) && !data->CustomFont()) {
            const SectionData& section = manager->Section(f);
            DrawContours(canvas, s, r, format, hot ? section.HotFontColor : section.FontColor);
        }
        canvas.TextRect(r, s, format | DT_NOCLIP);
        return;
    }
    // Disabled text has no contours; its colour is mixed with the skin's global colour to look
    // faded.
    if (manager && f >= 0 && manager->IsValidSkinIndex(f))
        canvas.Font().SetColor(BlendColors(manager->Section(f).FontColor[0], manager->GlobalColor(), 0.4));
    canvas.TextRect(r, s, format);
}

void WriteSectionText(ui::Canvas& canvas, const char16_t* text, bool enabled, RECT r, UINT format, int skinIndex,
                      bool hot, SkinManager* manager)
{
    PaintSectionText(canvas, text, enabled, r, format, skinIndex, hot, manager);
}

void PaintSectionText(ui::Canvas& canvas, const char16_t* text, bool enabled, RECT r, UINT format, int skinIndex,
                      bool hot, SkinManager* manager)
{
    // A default manager must exist even when the caller passes another one.
    if (!DefaultManager())
        return;
    if (!manager)
        manager = DefaultManager();
    if (!manager->IsValidSkinIndex(skinIndex))
        return;
    canvas.SetBrushStyle(ui::bsClear);
    const core::StringView s = TextOf(text);
    if (s.empty())
        return;
    const SectionData& section = manager->Section(skinIndex);
    // Unlike the control version, this keeps the font already on the canvas and sets only its
    // colour. Disabled text is mixed with the section's own colour, not the global one.
    if (enabled)
        DrawContours(canvas, s, r, format, hot ? section.HotFontColor : section.FontColor);
    else
        canvas.Font().SetColor(BlendColors(section.FontColor[0], section.Color, 0.4));
    canvas.TextRect(r, s, format);
}

int DrawTextStr(HDC dc, core::StringView text, RECT& r, UINT format)
{
    // The length is passed explicitly because a view need not end in a zero. With DT_CALCRECT in
    // format, r comes back as the measured rectangle.
    return DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.data()), int(text.size()), &r, format);
}

int TextWidthOf(ui::Canvas& canvas, core::StringView text) { return canvas.TextExtent(text).cx; }

void TextSizeOf(ui::Canvas& canvas, core::StringView text, SIZE& size) { size = canvas.TextExtent(text); }

void CanvasTextRect(ui::Canvas& canvas, RECT& r, int x, int y, core::StringView text) { canvas.TextRect(r, x, y, text); }

void FontTextExtent(HFONT font, core::StringView text, SIZE& size)
{
    HDC dc = GetDC(nullptr);
    if (!dc) {
        size = SIZE{0, 0};
        return;
    }
    HGDIOBJ old = SelectObject(dc, font);
    if (!GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(text.data()), int(text.size()), &size))
        size = SIZE{0, 0};
    // The caller's font must be out of the DC before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
}

void PaintGlyphBmp(ui::Bitmap* glyph, ui::Bitmap* dst, const RECT& r, int numGlyphs, bool enabled,
                   TsDisabledGlyphKind disabledKind, int state, int blend, bool down, bool)
{
    if (!glyph || glyph->Empty() || !dst || dst->Empty() || numGlyphs < 1)
        return;
    // Work happens on a 24-bit copy, so the caller's glyph keeps its pixels and format.
    ui::Bitmap copy;
    copy.Assign(*glyph);
    copy.SetPixelFormat(ui::pf24bit);
    const int h = copy.Height();
    const Rect area{0, 0, r.right - r.left, r.bottom - r.top};
    if (numGlyphs == 1) {
        ui::Bitmap temp;
        temp.Assign(copy);
        if (!enabled && (disabledKind & dgGrayed))
            GrayBmp24(&temp);
        // The bottom-left pixel gives the transparent colour. It is read after the graying, so it
        // matches the pixels as they are now.
        const uint32_t key = temp.PixelColor(0, h - 1);
        // An enabled glyph uses its percentage, so a blend of 30 becomes 0.3; a disabled one uses
        // a fixed 0.5.
        if (enabled ? (state == 0 && blend > 0) : (disabledKind & dgBlended) != 0)
            BlendRectKeyed(dst->Pixels(), r.left, r.top, key, enabled ? blend / 100.0 : 0.5, area, temp.Pixels());
        else
            CopyKeyedBmp(dst->Pixels(), temp.Pixels(), r.left, r.top, key);
        return;
    }
    // Asked of the original glyph, since the copy is already 24-bit.
    const bool fourBit = glyph->GetPixelFormat() == ui::pf4bit;
    int e = 0;
    if (enabled && state == 1) {
        e = fourBit ? 0 : 1;
    } else if (enabled && state == 2) {
        const int pressed = (down ? 1 : 0) + 2;
        // With four cells, state 2 takes cell 3 when down and cell 2 otherwise. With two cells
        // neither exists, so cell 1 is used, or cell 0 for a 4-bit glyph.
        e = pressed < numGlyphs ? pressed : fourBit ? 0 : std::min(1, numGlyphs - 1);
    }
    const int cw = copy.Width() / numGlyphs;
    // Right and bottom are inclusive: in a strip 64 wide with four cells, cell 2 spans 32 to 47.
    // Each cell has its own key colour at its bottom-left.
    const Rect cell{e * cw, 0, (e + 1) * cw - 1, h - 1};
    const uint32_t key = copy.PixelColor(e * cw, h - 1);
    if (!enabled && state == 0 && blend > 0)
        BlendRectKeyed(dst->Pixels(), r.left, r.top, key, blend / 100.0, cell, copy.Pixels());
    else
        CopyKeyedRect(dst, &copy, r.left, r.top, key, cell);
}

void PaintDotFrame(ui::Canvas& canvas, const RECT& r)
{
    for (const FrameDot& d : DotFramePoints(Rect{r.left, r.top, r.right, r.bottom}))
        canvas.SetPixel(d.X, d.Y, d.White ? ui::clWhite : ui::clBlack);
}

// Draws width nested one-pixel rings and hands back what is left: r of (0, 0, 10, 10) with width 2
// returns as (2, 2, 8, 8), and width as 0.
void FrameDC3D(HDC dc, RECT& r, ui::Color color1, ui::Color color2, int& width)
{
    HPEN pen1 = CreatePen(PS_SOLID, 1, ui::ColorToRGB(color1));
    HPEN pen2 = CreatePen(PS_SOLID, 1, color2);
    HGDIOBJ oldPen = SelectObject(dc, pen1);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    --r.right;
    --r.bottom;
    while (width > 0) {
        --width;
        SelectObject(dc, pen1);
        const POINT first[3] = {{r.left, r.bottom}, {r.left, r.top}, {r.right, r.top}};
        Polyline(dc, first, 3);
        SelectObject(dc, pen2);
        // Polyline leaves out its end pixel, so the line runs to left - 1 to cover the bottom-left
        // corner.
        const POINT second[3] = {{r.right, r.top}, {r.right, r.bottom}, {r.left - 1, r.bottom}};
        Polyline(dc, second, 3);
        InflateRect(&r, -1, -1);
    }
    ++r.right;
    ++r.bottom;
    // The pens must be deselected first, because GDI does not delete a pen still selected into a
    // DC.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen1);
    DeleteObject(pen2);
}

} // namespace skin
