// Skinned speed button.
#include "skin/controls/speedbutton.h"

#include "skin/controls/cachepaint.h"
#include "skin/controls/splitter.h"
#include "skin/engine/images/alphaimage.h"
#include "skin/engine/painting/alphaimagelist.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinablemenus.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "ui/canvas.h"
#include "ui/wincontrol.h"

namespace skin {

namespace {

// The button whose drop-down menu is open, if any: a second one does not open meanwhile.
TsSpeedButton* g_dropping = nullptr;

// Gives the horizontal DrawText flag for a caption; whatever is neither right nor centre counts as
// left.
UINT AlignmentFlags(ui::Alignment alignment)
{
    switch (alignment) {
    case ui::taRightJustify: return DT_RIGHT;
    case ui::taCenter: return DT_CENTER;
    default: return DT_LEFT;
    }
}

} // namespace

// Makes the common data first, because both change handlers reach for it. The handlers capture
// this, so the destructor has to detach them before the members go.
TsSpeedButton::TsSpeedButton(core::Component* owner) : ui::SpeedButton(owner)
{
    m_common = std::make_unique<TsCommonData>(this, true);
    m_common->COC = ckSpeedButton;
    m_common->Loaded();
    // An edit of the bitmap invalidates the skin data, except while the button is loading or being
    // destroyed.
    m_glyph.OnChange = [this] {
        if (!IsLoading(this) && !IsDestroying(this))
            m_common->Invalidate();
    };
    m_images_link.OnChange = [this] { MarkChanged(); };
}

// The order matters: the fade timer holds a raw pointer to m_common and must go first. Then the
// global drop-down marker, the glyph's handler and the image list's link are released, so that
// nothing calls back into a dead button.
TsSpeedButton::~TsSpeedButton()
{
    StopFade();
    if (g_dropping == this)
        g_dropping = nullptr;
    m_glyph.OnChange = nullptr;
    if (m_images)
        m_images->UnRegisterChanges(&m_images_link);
}

// Runs the base's loading first, then lets the common data settle, since Skinned() is asked right
// after it.
void TsSpeedButton::Loaded()
{
    ui::SpeedButton::Loaded();
    m_common->Loaded();
    // A skinned button copies a picture of its full width and height, so it covers its whole
    // rectangle and is marked opaque.
    if (m_common->Skinned())
        SetControlStyle(ControlStyle() | ui::csOpaque);
    // A valid list item displaces the bitmap. The bitmap is emptied because PaintGlyphInto looks
    // at it before the list, while GlyphWidth and GlyphHeight measure the list first; keeping both
    // would paint one picture in the other's size.
    if (HasListGlyph())
        m_glyph.SetSize(0, 0);
}

// Shared tail of the property setters. The flag has to be set before GraphRepaint, which otherwise
// copies the cache as it stands. A hidden button outside the designer is left alone.
void TsSpeedButton::MarkChanged()
{
    if (Visible() || IsDesigning(this)) {
        m_common->BGChanged = true;
        GraphRepaint();
    }
}

void TsSpeedButton::SetAlignment(ui::Alignment value) { if (value != m_alignment) { m_alignment = value; MarkChanged(); } }
void TsSpeedButton::SetTextAlignment(ui::Alignment value) { if (value != m_text_alignment) { m_text_alignment = value; Repaint(); } }
void TsSpeedButton::SetDrawOverBorder(bool value) { if (value != m_draw_over_border) { m_draw_over_border = value; MarkChanged(); } }
void TsSpeedButton::SetTextOffset(int value) { if (value != m_text_offset) { m_text_offset = value; MarkChanged(); } }
void TsSpeedButton::SetReflected(bool value) { if (value != m_reflected) { m_reflected = value; MarkChanged(); } }
void TsSpeedButton::SetDisabledKind(TsDisabledKind value) { if (value != m_disabled_kind) { m_disabled_kind = value; MarkChanged(); } }
void TsSpeedButton::SetDisabledGlyphKind(TsDisabledGlyphKind value) { if (value != m_disabled_glyph_kind) { m_disabled_glyph_kind = value; MarkChanged(); } }
void TsSpeedButton::SetMargin(int value) { if (value != m_margin) { m_margin = value; MarkChanged(); } }
void TsSpeedButton::SetSpacing(int value) { if (value != m_spacing) { m_spacing = value; MarkChanged(); } }
void TsSpeedButton::SetLayout(TButtonLayout value) { if (value != m_layout) { m_layout = value; MarkChanged(); } }

void TsSpeedButton::SetBlend(int value)
{
    // Clamping comes before the comparison, so setting 150 on a button already at 100 changes
    // nothing and causes no repaint.
    value = std::clamp(value, 0, 100);
    if (value == m_blend)
        return;
    m_blend = value;
    // With bit 11 of CtrlSkinState set the new value is stored without a repaint; SetGrayed,
    // SetImageIndex and SetImages keep the same rule.
    if (!(m_common->CtrlSkinState & (1 << 11)))
        MarkChanged();
}

void TsSpeedButton::SetGrayed(bool value)
{
    if (value == m_grayed)
        return;
    m_grayed = value;
    if (!(m_common->CtrlSkinState & (1 << 11)))
        MarkChanged();
}

void TsSpeedButton::SetImageIndex(int value)
{
    if (value == m_image_index)
        return;
    m_image_index = value;
    if (!(m_common->CtrlSkinState & (1 << 11)))
        MarkChanged();
}

// Entering or leaving the drop-down style changes the width by the 16 pixels of ArrowWidth, so the
// face keeps its size: 24 wide becomes 40 with a face of 24, and goes back to 24. While loading,
// the width is left as it is.
void TsSpeedButton::SetButtonStyle(TToolButtonStyle value)
{
    if (value == m_button_style)
        return;
    if (!IsLoading(this)) {
        if (value == tbsDropDown)
            SetWidth(Width() + 16);
        else if (m_button_style == tbsDropDown)
            SetWidth(Width() - 16);
    }
    m_button_style = value;
    MarkChanged();
}

// Hides the caption by emptying the base's text and keeping a copy. Hiding "Open" stores it and
// sets an empty caption; showing puts "Open" back.
void TsSpeedButton::SetShowCaption(bool value)
{
    core::String caption = Caption();
    // An empty caption is not stored, so hiding twice in a row does not lose the saved text.
    if (!caption.empty())
        m_old_caption = caption;
    m_show_caption = value;
    SetCaption(value ? core::StringView(m_old_caption) : core::StringView());
    MarkChanged();
}

// The menu is referred to, not owned. The free notification lets Notification clear the pointer
// when the menu goes first, and it is withdrawn from the old menu before the new one is taken.
void TsSpeedButton::SetDropdownMenu(ui::PopupMenu* menu)
{
    if (menu == m_dropdown_menu)
        return;
    if (m_dropdown_menu)
        m_dropdown_menu->RemoveFreeNotification(this);
    m_dropdown_menu = menu;
    if (menu)
        menu->FreeNotification(this);
}

// The old list is left completely, both change link and free notification, before the new one is
// joined; a leftover link would let a list no longer in use repaint the button.
void TsSpeedButton::SetImages(ui::ImageList* value)
{
    if (value == m_images)
        return;
    if (m_images) {
        m_images->UnRegisterChanges(&m_images_link);
        m_images->RemoveFreeNotification(this);
    }
    m_images = value;
    if (m_images) {
        m_images->RegisterChanges(&m_images_link);
        m_images->FreeNotification(this);
    }
    if (!(m_common->CtrlSkinState & (1 << 11)))
        MarkChanged();
}

// Clears the raw pointers to a menu or list that is being removed, so that MouseDown and
// HasListGlyph find null and not a freed object.
void TsSpeedButton::Notification(core::Component* component, core::Operation operation)
{
    ui::SpeedButton::Notification(component, operation);
    if (operation == core::opRemove && component == m_dropdown_menu)
        m_dropdown_menu = nullptr;
    if (operation == core::opRemove && component == m_images)
        m_images = nullptr; // the list's change link left it as it was freed
}

// The index is checked against the list's present count on each call, so a list that shrinks
// simply stops supplying the glyph, and the sizes fall back to the bitmap.
bool TsSpeedButton::HasListGlyph() const
{
    return m_images && m_images->Count() > 0 && m_image_index >= 0 && m_image_index < m_images->Count();
}

// The list item is measured before the bitmap. A bitmap 64 wide with NumGlyphs 4 gives a cell of
// 16; SetNumGlyphs keeps the divisor at 1 or more.
int TsSpeedButton::GlyphWidth() const
{
    if (HasListGlyph())
        return m_images->Width() / m_num_glyphs;
    return m_glyph.Width() > 0 ? m_glyph.Width() / m_num_glyphs : 0;
}

int TsSpeedButton::GlyphHeight() const
{
    if (HasListGlyph())
        return m_images->Height();
    return m_glyph.Height() > 0 ? m_glyph.Height() : 0;
}

// Takes one of three roads: a single 32-bit cell laid by its alpha, another bitmap through
// PaintGlyphBmp with the state choosing its look, or the list item. Without a bitmap or a valid
// list item dst stays untouched.
void TsSpeedButton::PaintGlyphInto(ui::Bitmap& dst, const RECT& r)
{
    const int state = CurrentState();
    if (!m_glyph.Empty()) {
        if (m_glyph.StorageFormat() == ui::pf32bit && m_num_glyphs == 1) {
            // One cell with alpha: laid by its alpha, made fainter by Blend in the normal state.
            ui::Bitmap cell;
            // Works on a copy, because the fading below rewrites alpha bytes; doing that in
            // m_glyph would make it fainter with each paint.
            cell.Assign(m_glyph);
            // The fourth byte of each pixel is scaled by what Blend leaves: with Blend 25 an alpha
            // of 200 becomes 150, and with Blend 100 the glyph vanishes. Hot and pressed glyphs
            // keep their full alpha.
            if (state == 0 && m_blend > 0) {
                for (int y = 0; y < cell.Height(); ++y) {
                    uint8_t* row = cell.ScanLine(y);
                    for (int x = 0; x < cell.Width(); ++x)
                        row[x * 4 + 3] = uint8_t(row[x * 4 + 3] * (100 - m_blend) / 100);
                }
            }
            if (m_reflected) {
                const Rect at{r.left, r.top, r.left + cell.Width(), r.top + cell.Height()};
                DrawAlphaBmp(at, Rect{0, 0, cell.Width(), cell.Height()}, &dst, &cell, TCacheInfo{}, false,
                             ui::Color(NoColorize), 0, true);
            } else {
                BlendGlyphOver(dst, r.left, r.top, cell);
            }
            return;
        }
        PaintGlyphBmp(&m_glyph, &dst, r, m_num_glyphs, Enabled(), m_disabled_glyph_kind, state, m_blend, Down(),
                      m_reflected);
        return;
    }
    if (!HasListGlyph())
        return;
    uint32_t grey = NoColorize;
    // Grayed in the normal state comes before the disabled look and takes the skin section's
    // colour when there is one. NoColorize stays in place when neither case applies.
    if (m_grayed && state == 0) {
        const SectionData* section = m_common->Skinned() ? m_common->Section() : nullptr;
        grey = section ? section->Color : ui::ColorToRGB(ui::clBtnFace);
    } else if (!Enabled() && (m_disabled_glyph_kind & dgGrayed)) {
        grey = ui::ColorToRGB(ui::clBtnFace);
    }
    // Blend counts in the normal state. A disabled item with dgBlended is blended by at least 50:
    // Blend 20 is raised to 50, Blend 70 stays 70.
    int blend = state == 0 ? m_blend : 0;
    if (!Enabled() && (m_disabled_glyph_kind & dgBlended))
        blend = std::max(blend, 50);
    SIZE size{};
    PaintListGlyph(m_images, &dst, r.left, r.top, m_image_index, blend, grey, 0, m_num_glyphs, m_reflected, size);
}

// Serves both roads. On the cache's own canvas the glyph goes straight into the cache bitmap; on
// another canvas a strip is copied cell by cell, and the rest goes through a temporary bitmap.
void TsSpeedButton::DrawGlyph(ui::Canvas& canvas)
{
    const RECT r = ImgRect();
    // A reflection needs half the glyph's height below it: 16 rows become 24 when Reflected is set
    // and stay 16 otherwise.
    const int w = r.right - r.left, h = (r.bottom - r.top) * (m_reflected ? 3 : 2) / 2;
    if (w <= 0 || h <= 0 || (m_glyph.Empty() && !HasListGlyph()))
        return;
    CacheBitmap* cache = m_common->CacheBmp();
    // The comparison is by address: the cache's own canvas is what marks a skinned paint here and
    // in DrawCaption.
    if (cache && &canvas == &cache->Canvas()) {
        PaintGlyphInto(*cache, r);
        return;
    }
    if (!m_glyph.Empty() && !(m_glyph.StorageFormat() == ui::pf32bit && m_num_glyphs == 1)) {
        // Unskinned, a glyph strip shows the cell of the state as the platform's speed button does:
        // up, disabled, down (clicked), exclusive down; a cell the strip lacks falls back to the first.
        int cell = 0;
        if (!Enabled())
            cell = 1;
        else if (State() == ui::bsDown)
            cell = 2;
        else if (State() == ui::bsExclusive)
            cell = 3;
        if (cell >= m_num_glyphs)
            cell = 0;
        const int gh = r.bottom - r.top;
        ui::Bitmap piece(w, gh, m_glyph.StorageFormat());
        // Cells lie side by side, so cell 2 of a strip with 16-pixel cells is read from x 32.
        BitBlt(piece.Canvas().Handle(), 0, 0, w, gh, m_glyph.Canvas().Handle(), cell * w, 0, SRCCOPY);
        // The transparent colour is taken from the whole strip, so the cut-out cell does not pick
        // its own from whatever pixels it holds.
        piece.SetTransparentColor(m_glyph.TransparentColor());
        piece.SetTransparent(true);
        canvas.Draw(r.left, r.top, piece);
        return;
    }
    // Onto the control: through a 24-bit copy of the area under the glyph.
    ui::Bitmap under(w, h, ui::pf24bit);
    BitBlt(under.Canvas().Handle(), 0, 0, w, h, canvas.Handle(), r.left, r.top, SRCCOPY);
    // GDI may hold drawing calls back in a batch. Flushing here has the background in the bitmap
    // before code works on its pixels directly, and the flush below does the same for the glyph
    // before it is copied out.
    GdiFlush();
    // The rectangle passed is the glyph alone; the bitmap is taller when Reflected is set, which
    // leaves room for the reflection below it.
    PaintGlyphInto(under, RECT{0, 0, w, r.bottom - r.top});
    GdiFlush();
    BitBlt(canvas.Handle(), r.left, r.top, w, h, under.Canvas().Handle(), 0, 0, SRCCOPY);
}

// The width the caption may wrap in. With Width 100, Margin 4, no arrow part, a 16-pixel glyph at
// the left and Spacing 4 it is 100 - 8 - 20 = 72. It can fall to zero or below on a narrow button;
// TextRectSize then reports an empty size.
int TsSpeedButton::CaptionWidth() const
{
    if (!m_show_caption || Caption().empty())
        return 0;
    int w = Width() - 2 * m_margin - ArrowWidth();
    if ((m_layout == blGlyphLeft || m_layout == blGlyphRight) && GlyphWidth() != 0)
        w -= GlyphWidth() + m_spacing;
    return w;
}

// Measures the caption within CaptionWidth and hands back the size DrawTextW leaves in r.
// CaptionRect and ImgRect both start from it, so caption and glyph are placed from the same
// measurement.
SIZE TsSpeedButton::TextRectSize()
{
    core::String text = Caption();
    RECT r{0, 0, CaptionWidth(), 0};
    if (text.empty() || r.right <= 0)
        return SIZE{0, 0};
    // The button paints on its parent and has no window of its own, so the screen's DC serves for
    // measuring. The old font is selected back before the DC is released.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, Font().Handle());
    DrawTextW(dc, reinterpret_cast<const wchar_t*>(text.c_str()), int(text.size()), &r, 0x450);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Pressed outranks hot, and a button held down (bsExclusive) counts as pressed even with the mouse
// elsewhere.
int TsSpeedButton::CurrentState()
{
    if (State() == ui::bsDown || State() == ui::bsExclusive)
        return 2;
    return m_common->IsHotOrFocused() ? 1 : 0;
}

// Places glyph, spacing and text as one block. With W 100, H 24, a glyph of 16 at the left,
// Spacing 4, text 40 by 14, centred, Margin -1: h is 20, so the text runs from 40 to 80 and from 5
// to 19. It also stores the layout in m_text_layout: 0 for glyph left, 2 for right, 1 for above or
// below.
RECT TsSpeedButton::CaptionRect()
{
    SIZE t = TextRectSize();
    int tw = t.cx, th = t.cy, gw = GlyphWidth(), gh = GlyphHeight(), a = ArrowWidth(), m = MarginValue();
    bool horizontal = m_layout == blGlyphLeft || m_layout == blGlyphRight;
    // Spacing counts in the free space only when there is both a glyph along the layout's axis and
    // a caption to keep apart.
    int s = ((horizontal ? gw : gh) >= 1 && !Caption().empty()) ? m_spacing : 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    int W = Width(), H = Height();
    if (horizontal) {
        int h = (W - a - gw - s - tw) / 2 - m;
        top = (H - th) / 2;
        bottom = H - top;
        if (m_layout == blGlyphLeft) {
            int gap = gw > 0 ? m_spacing : 0;
            switch (m_alignment) {
            case ui::taLeftJustify: left = gw + m_margin + gap; right = W - a - m - 2 * h; break;
            case ui::taRightJustify: left = m + 2 * h + gw + gap; right = W - a - m; break;
            default: left = gw + m + h + gap; right = W - a - m - h; break;
            }
            m_text_layout = 0;
        } else {
            switch (m_alignment) {
            case ui::taLeftJustify: left = m; right = m + tw; break;
            case ui::taRightJustify: left = m + 2 * h; right = left + tw; break;
            default: left = m + h; right = left + tw; break;
            }
            m_text_layout = 2;
        }
    } else {
        // The same idea along the height. With H 60, a glyph 16 high above the text, Spacing 4,
        // text 14 high and no margin, v is 13 and the text runs from 33 to 47.
        int v = (H - gh - s - th) / 2 - m;
        left = (W - tw - a) / 2;
        if (m_layout == blGlyphTop) {
            right = W - left - a;
            top = gh + m + v + s;
            bottom = H - v - m;
        } else {
            right = W - (W - tw - a) / 2 - a;
            top = m + v;
            bottom = H - v - m - gh - s;
        }
        m_text_layout = 1;
    }
    // The rectangle gets one pixel more at the left and two at the right than the measured text;
    // in the example for this method 40 to 80 becomes 39 to 82.
    RECT r{left + m_text_offset - 1, top, right + m_text_offset + 2, bottom};
    // A pressed caption moves one pixel right and down. ImgRect does the same to the glyph, so the
    // two move together.
    if (CurrentState() == 2)
        OffsetRect(&r, 1, 1);
    return r;
}

// The counterpart of CaptionRect, with the same free-space sums h and v; a change to one has to be
// made in the other or glyph and text drift apart. In that method's horizontal example the glyph
// lies from 20 to 36, leaving the 4 pixels of spacing before the text at 40.
RECT TsSpeedButton::ImgRect()
{
    SIZE t = TextRectSize();
    int tw = t.cx, th = t.cy, gw = GlyphWidth(), gh = GlyphHeight(), a = ArrowWidth(), m = MarginValue();
    int s = (m_show_caption && gw > 0 && !Caption().empty()) ? m_spacing : 0;
    int W = Width(), H = Height();
    int h = (W - a - gw - s - tw) / 2 - m;
    int v = (H - (gh + s + th)) / 2 - m;
    int y0 = (H - gh) / 2;
    int x = 0, y = y0;
    switch (m_layout) {
    case blGlyphLeft:
        x = m_alignment == ui::taLeftJustify ? m : m_alignment == ui::taRightJustify ? m + 2 * h : m + h;
        break;
    case blGlyphRight:
        // With the glyph at the right and centred, the same sizes give (100 + 4 + 40 - 16) / 2 =
        // 64, which is 4 pixels after a text from 20 to 60.
        x = m_alignment == ui::taLeftJustify    ? W - a - m - 2 * h - s - gw
            : m_alignment == ui::taRightJustify ? W - a - gw - m
                                                 : (W + s + tw - a - gw) / 2;
        break;
    case blGlyphTop:
        x = (W - a - gw) / 2 + 1;
        y = v + m;
        break;
    case blGlyphBottom:
        x = (W - a - gw) / 2 + 1;
        y = H - m - v - gh;
        break;
    }
    if (CurrentState() == 2) {
        ++x;
        ++y;
    }
    RECT r{x, y, x + gw, y + gh};
    // A reflected glyph moves up by a sixth of its height, 4 pixels for a height of 24, to make
    // room for the reflection beneath it.
    if (m_reflected)
        OffsetRect(&r, 0, -((r.bottom - r.top) / 6));
    return r;
}

// Paints without waiting for a paint message. It needs a parent whose window already exists, as
// the picture is copied into that window's DC; otherwise it returns and leaves the flags as they
// are.
void TsSpeedButton::GraphRepaint()
{
    if (IsDestroying(this) || IsLoading(this) || !Parent() || !Visible() || !Parent()->HandleAllocated())
        return;
    if (!m_common->Skinned() || IsDesigning(this)) {
        Repaint();
        return;
    }
    // The cache is rebuilt only when marked stale or missing. The siblings follow at once, because
    // a fresh cache holds the button alone and copying it would wipe them off the screen.
    if (m_common->BGChanged || !m_common->CacheBmp() || m_common->CacheBmp()->Empty()) {
        PrepareCache();
        PaintOverlappingSiblings();
    }
    ui::Bitmap* image = m_common->CacheBmp();
    // A running fade's frame is shown in place of the cache, unless its width no longer matches
    // the button, as after a resize.
    if (m_fade_timer && m_fade_timer->TmpBmp && m_fade_timer->TmpBmp->Width() == Width())
        image = m_fade_timer->TmpBmp.get();
    if (!image || image->Empty())
        return;
    // Straight onto the parent: the cache already holds what lies over the button, so no
    // repaint of the parent's area (and no flicker of the siblings) is needed.
    HWND parent = Parent()->HandleIfAllocated();
    if (HDC dc = GetDC(parent)) {
        BitBlt(dc, Left(), Top(), Width(), Height(), image->Canvas().Handle(), 0, 0, SRCCOPY);
        ReleaseDC(parent, dc);
    }
}

// Walks the parent's controls in painting order; those listed after the button lie above it. It
// relies on the caller having checked that there is a parent.
void TsSpeedButton::PaintOverlappingSiblings()
{
    CacheBitmap* cache = m_common->CacheBmp();
    if (!cache || cache->Empty())
        return;
    ui::WinControl* parent = Parent();
    const RECT own = BoundsRect();
    bool above = false;
    for (int i = 0; i < parent->ControlCount(); ++i) {
        ui::Control* c = parent->Controls(i);
        if (c == this) {
            above = true;
            continue;
        }
        // Windowed siblings clip themselves out of the parent; only the graphic ones painted after
        // the button cover it.
        RECT r = c->BoundsRect(), common{};
        if (!above || dynamic_cast<ui::WinControl*>(c) || !c->Visible() || !IntersectRect(&common, &r, &own))
            continue;
        HDC dc = cache->Canvas().Handle();
        // Origin and clipping are changed for one sibling at a time and restored afterwards, so
        // they do not add up over the loop.
        const int saved = SaveDC(dc);
        // Shifts the origin so that the sibling can paint from its own 0,0. With the button at x
        // 10 and the sibling at x 30 the origin is -20, and the sibling's left edge lands at 20 in
        // the cache. The clip that follows is in the sibling's coordinates, so it has to come
        // second.
        SetWindowOrgEx(dc, own.left - r.left, own.top - r.top, nullptr);
        IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
        c->PaintTo(dc);
        RestoreDC(dc, saved);
    }
}

// Writes the caption into CaptionRect, which already includes the pressed shift and the vertical
// position. On the cache's canvas the skin data takes part in the writing; elsewhere the plain or
// embossed text is drawn.
void TsSpeedButton::DrawCaption(ui::Canvas& canvas)
{
    if (!m_show_caption)
        return;
    core::String text = Caption();
    if (text.empty())
        return;
    RECT r = CaptionRect();
    UINT flags = AlignmentFlags(m_text_alignment) | DT_VCENTER | DT_EXPANDTABS | DT_WORDBREAK;
    canvas.Font().Assign(Font());
    canvas.SetBrushStyle(ui::bsClear);
    CacheBitmap* cache = m_common->CacheBmp();
    if (cache && &canvas == &cache->Canvas()) {
        WriteControlText(canvas, text.c_str(), Enabled(), r, flags, m_common.get(), CurrentState() != 0);
        return;
    }
    if (Enabled()) {
        canvas.Font().SetColor(Font().FontColor());
        canvas.TextRect(r, text, flags);
    } else {
        // Embossed: highlight one pixel down and right, then shadow in place.
        RECT shifted = r;
        OffsetRect(&shifted, 1, 1);
        canvas.Font().SetColor(ui::clBtnHighlight);
        canvas.TextRect(shifted, text, flags);
        canvas.Font().SetColor(ui::clBtnShadow);
        canvas.TextRect(r, text, flags);
    }
}

// The unskinned look. A separator draws nothing and a divider a single etched line; with full
// false, background and frame are left out and only caption and glyph are drawn.
void TsSpeedButton::StdPaint(ui::Canvas& canvas, bool full)
{
    if (m_button_style == tbsSeparator)
        return;
    if (m_button_style == tbsDivider) {
        // A strip two pixels wide in the middle: for a width of 8 it spans 3 to 5, and the etched
        // edge is drawn along its left side.
        RECT line{Width() / 2 - 1, 0, Width() / 2 + 1, Height()};
        DrawEdge(canvas.Handle(), &line, EDGE_ETCHED, BF_LEFT);
        return;
    }
    if (full) {
        RECT r{0, 0, Width(), Height()};
        bool pressed = State() == ui::bsDown || State() == ui::bsExclusive;
        canvas.SetBrushColor(GetColor());
        canvas.FillRect(r);
        // A flat button shows an edge only under the mouse or while pressed; otherwise it is plain
        // background.
        if (Flat()) {
            if (MouseInControl() || pressed)
                DrawEdge(canvas.Handle(), &r, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
        } else {
            DrawFrameControl(canvas.Handle(), &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
        }
    }
    DrawCaption(canvas);
    DrawGlyph(canvas);
}

// The paint-message road: unskinned drawing, a running fade's frame, or the cache, rebuilt first
// when it is stale.
void TsSpeedButton::Paint(ui::Canvas& canvas)
{
    SkinManager* manager = m_common->GetSkinManager();
    // An active manager with an index still not above 0 gets the indexes looked up again before
    // Skinned() decides the road.
    if (manager && manager->Active() && m_common->SkinIndex <= 0)
        m_common->UpdateIndexes();
    if (!m_common->Skinned()) {
        StdPaint(canvas, true);
        return;
    }
    if (Width() <= 0 || Height() <= 0)
        return;
    // During a fade the current frame is the whole picture; the cache already holds the final
    // state and is not touched.
    if (m_fade_timer && m_fade_timer->TmpBmp && m_fade_timer->TmpBmp->Width() == Width()) {
        BitBlt(canvas.Handle(), 0, 0, Width(), Height(), m_fade_timer->TmpBmp->Canvas().Handle(), 0, 0, SRCCOPY);
        return;
    }
    // A hot or pressed face is rebuilt at each paint. The other comparisons catch values changed
    // since PrepareCache recorded them; SetNumGlyphs, for one, only stores its value and relies on
    // this.
    if (CurrentState() > 0 || m_stored_down != Down() || m_old_num_glyphs != m_num_glyphs || m_old_spacing != m_spacing)
        m_common->BGChanged = true;
    m_common->HalfVisible = m_common->RepaintIfMoved();
    CacheBitmap* cache = m_common->CacheBmp();
    if ((m_common->BGChanged || !cache || cache->Empty()) && !m_common->UrgentPainting)
        PrepareCache();
    RestoreParentCorners(m_common.get(), CurrentState());
    // Fetched again, because PrepareCache may have made the bitmap after the first look.
    cache = m_common->CacheBmp();
    if (cache && !cache->Empty())
        BitBlt(canvas.Handle(), 0, 0, Width(), Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
}

// Paints the arrow part with a state of its own: it looks pressed while the menu is open, even if
// the face beside it does not.
void TsSpeedButton::PaintArrowPart(const TCacheInfo& ci)
{
    CacheBitmap* cache = m_common->CacheBmp();
    const bool pressed = m_dropped_down || Down() || State() == ui::bsDown || State() == ui::bsExclusive;
    const int state = pressed ? 2 : CurrentState();
    const Rect part{Width() - 16, 0, Width(), Height()};
    SkinManager* manager = m_common->GetSkinManager();
    // The part is laid the way the face is.
    if (m_draw_over_border) {
        PaintControlItem(m_common.get(), ci, true, state, part, OffsetOf(this), cache, true);
    } else {
        PaintControlBg(m_common.get(), ci, state, part, OffsetOf(this), cache);
        if (manager && manager->IsValidImgIndex(m_common->BorderIndex))
            PaintMaskRect(cache, part, false, MakeCacheInfo(cache, 0, 0), manager->Mask(m_common->BorderIndex), state,
                          true);
    }
    // The arrow: the skin's bottom-arrow glyph centred in the part; a skin without one shows none.
    const int mask = manager ? manager->GetConstData().MaskArrowBottom : -1;
    // A missing manager gives -1 above, so this test also keeps the code below from using a null
    // manager.
    if (mask < 0 || !manager->IsValidImgIndex(mask))
        return;
    const MaskData& m = manager->Mask(mask);
    const SIZE cell = MaskCellSize(m);
    // Centres the arrow in the 16 pixels: on a button 40 wide the part starts at 24, and an arrow
    // 8 wide is drawn at 28.
    const POINT p{part.Left + (16 - cell.cx) / 2, (Height() - cell.cy) / 2};
    PaintMaskGlyph(cache, p, state, 1, m, MakeCacheInfo(cache, 0, 0));
}

// Builds the picture from the back to the front: parent's background, face, caption and glyph,
// arrow part, disabled look. The early returns leave BGChanged set, so a later paint tries again.
void TsSpeedButton::PrepareCache()
{
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    if (!cache || cache->Empty())
        return;
    cache->Canvas().Font().Assign(Font());
    const TCacheInfo ci = ParentBackground(*m_common);
    // The parent claims a ready picture but has none; painting now would give a face without its
    // background.
    if (ci.Ready && (!ci.Bmp || ci.Bmp->Empty()))
        return;
    const int W = Width(), H = Height(), state = CurrentState();
    // The parent's background first: separators show nothing else, dividers only their line.
    if (ci.Ready) {
        BitBlt(cache->Canvas().Handle(), 0, 0, W, H, ci.Bmp->Canvas().Handle(), ci.X + Left(), ci.Y + Top(), SRCCOPY);
    } else {
        cache->Canvas().SetBrushStyle(ui::bsSolid);
        cache->Canvas().SetBrushColor(ci.FillColor);
        cache->Canvas().FillRect(RECT{0, 0, W, H});
    }
    SkinManager* manager = m_common->GetSkinManager();
    if (m_button_style == tbsDivider) {
        const int divider = manager->GetSkinIndex(u"DIVIDER");
        const int mask = manager->GetMaskIndex(divider, u"DIVIDER", u"BORDERSMASK");
        if (manager->IsValidImgIndex(mask)) {
            const MaskData& m = manager->Mask(mask);
            // The line is no wider than the button and is centred: a mask image 4 wide on a button
            // 10 wide goes from 3 to 7.
            const int mw = std::min(MaskImageWidth(m), W);
            PaintMaskRect(cache, Rect{(W - mw) / 2, 0, (W - mw) / 2 + mw, H}, true, MakeCacheInfo(cache, 0, 0), m, 0,
                          false);
        }
    } else if (m_button_style != tbsSeparator) {
        // The face ends where the arrow part begins, so the two do not overlap.
        const Rect face{0, 0, W - ArrowWidth(), H};
        // The setting decides the order. When on, the complete item goes first and caption and
        // glyph lie over its border; when off, the border mask is painted last and covers them
        // where they meet.
        if (m_draw_over_border) {
            PaintControlItem(m_common.get(), ci, true, state, face, OffsetOf(this), cache, true);
            DrawCaption(cache->Canvas());
            DrawGlyph(cache->Canvas());
        } else {
            PaintControlBg(m_common.get(), ci, state, face, OffsetOf(this), cache);
            DrawCaption(cache->Canvas());
            DrawGlyph(cache->Canvas());
            if (manager->IsValidImgIndex(m_common->BorderIndex))
                PaintMaskRect(cache, face, false, MakeCacheInfo(cache, 0, 0), manager->Mask(m_common->BorderIndex),
                              state, true);
        }
        if (m_button_style == tbsDropDown)
            PaintArrowPart(ci);
    }
    // Works on the finished picture, so it has to follow the face, the caption, the glyph and the
    // arrow part.
    if (!Enabled())
        ApplyDisabledKind(cache, m_disabled_kind, this, ci, OffsetOf(this));
    // Records what this picture was made from; Paint compares these values to find out whether it
    // has gone stale.
    m_stored_down = Down();
    m_old_num_glyphs = m_num_glyphs;
    m_old_spacing = m_spacing;
    // Cleared before OnPaint is raised, so a handler that marks the button as changed is not
    // overruled.
    m_common->BGChanged = false;
    if (OnPaint)
        OnPaint(this, cache);
}

// The button owns the timer. Setting the pointer to null matters as much as the delete, since the
// painting code takes a non-null timer for a running fade; calling this without a fade does
// nothing.
void TsSpeedButton::StopFade()
{
    delete m_fade_timer;
    m_fade_timer = nullptr;
}

// Called after the state has changed, while the cache still holds the old picture; that cache is
// the fade's starting point.
void TsSpeedButton::StartFade(bool halfTime, TacAnimatEvent event)
{
    if (IsDesigning(this) || !m_common->Skinned())
        return;
    int start = 1;
    // Example: a fade of 10 iterations stopped at level 3 makes the new one start at level 7, so
    // turning back takes about as long as the fade had run. The result is at least 1.
    if (m_fade_timer) {
        // A fade under way: the new one takes over its remaining steps.
        start = std::max(m_fade_timer->Iterations - m_fade_timer->FadeLevel, 1);
        StopFade();
    }
    const SectionData* section = m_common->Section();
    CacheBitmap* cache = m_common->CacheBmp();
    // Besides the settings, the cache has to be usable as a starting picture: present, not marked
    // stale and of the button's present width.
    const bool allowed = AnimEventAllowed(event, m_animat_events, m_common->GetSkinManager()) && section &&
                         section->FadingEnabled && !Engine().FadingSuspended && !Engine().SkinChangeInProgress &&
                         cache && !cache->Empty() && !m_common->BGChanged && cache->Width() == Width();
    if (!allowed) {
        // Without a fade the button jumps to the new state at once.
        m_common->BGChanged = true;
        GraphRepaint();
        m_common->UpdateGlow(halfTime, nullptr);
        return;
    }
    m_fade_timer = new TsAnimTimer(nullptr);
    // The timer stays off until both pictures are ready, so no step runs on half-made ones.
    m_fade_timer->SetEnabled(false);
    m_fade_timer->SetOwnerData(m_common.get());
    if (halfTime)
        m_fade_timer->Iterations /= 2;
    m_fade_timer->FadeLevel = start;
    // The picture shown is the start; the cache is painted anew in the new state.
    m_fade_timer->BmpFrom->Assign(*cache);
    // The old picture must be copied out before this point, because PrepareCache paints into the
    // same cache bitmap.
    m_common->BGChanged = true;
    PrepareCache();
    RestoreParentCorners(m_common.get(), 1);
    m_fade_timer->SetEnabled(true);
    // Runs the first step now and does not wait for the timer's first tick.
    m_fade_timer->DoFade();
    m_common->UpdateGlow(halfTime, nullptr);
}

// On a drop-down button the menu opens from the right 16 pixels, or from anywhere when there is no
// OnClick: at width 40 with a handler, x 25 and up open it. Other presses go to the base class.
void TsSpeedButton::MouseDown(ui::MouseButton button, ui::ShiftState shift, int x, int y)
{
    SuppressHints();
    if (button == ui::mbLeft && Enabled() && m_button_style == tbsDropDown && m_dropdown_menu &&
        (x > Width() - 16 || !OnClick)) {
        StopFade();
        if (g_dropping)
            return;
        // Marks this button before the menu opens, so a press arriving meanwhile is turned away by
        // the test above. The marks are undone in the lines after Popup, which count on the menu
        // being closed by then.
        g_dropping = this;
        m_dropped_down = true;
        m_common->BGChanged = true;
        // A button whose only action is its menu looks pressed while the menu is open.
        const bool menuOnly = !OnClick;
        if (menuOnly)
            SetState(ui::bsDown);
        // Has to come before Popup, so that the open look is on screen while the menu is.
        Repaint();
        POINT p = ClientToScreen(POINT{0, Height() + 1});
        MenuDropDownButton() = this;
        m_dropdown_menu->SetPopupComponent(this);
        m_dropdown_menu->Popup(p.x, p.y);
        MenuDropDownButton() = nullptr;
        m_dropped_down = false;
        g_dropping = nullptr;
        // The cursor may have moved off while the menu was open. If it now lies outside the
        // button, a leave message is performed here so that the hot look does not stick.
        POINT cursor{};
        GetCursorPos(&cursor);
        POINT origin = ClientToScreen(POINT{0, 0});
        if (cursor.x < origin.x || cursor.y < origin.y || cursor.x >= origin.x + Width() || cursor.y >= origin.y + Height())
            Perform(ui::CM_MOUSELEAVE, 0, 0);
        if (menuOnly)
            SetState(ui::bsUp);
        // The base class does not see this press, so it starts no click of its own.
        return;
    }
    ui::SpeedButton::MouseDown(button, shift, x, y);
}

// Ends the dropped state before the base handles the release, and brings the hints back after it,
// so they stay off during the base's handling.
void TsSpeedButton::MouseUp(ui::MouseButton button, ui::ShiftState shift, int x, int y)
{
    if (button == ui::mbLeft && Enabled() && m_button_style == tbsDropDown) {
        m_dropped_down = false;
        if (g_dropping == this)
            g_dropping = nullptr;
    }
    ui::SpeedButton::MouseUp(button, shift, x, y);
    RestoreHints();
}

// A disabled button neither sets FMouseAbove nor tells the base, so WndProc finds the flag unset
// afterwards and starts no fade.
void TsSpeedButton::MouseEnter()
{
    if (!Enabled() || IsDesigning(this))
        return;
    m_common->FMouseAbove = true;
    ui::SpeedButton::MouseEnter();
}

// Clears the hot flag before the base reacts. A button whose Down property is set stays pressed
// when the mouse leaves; one merely pressed by the mouse comes up.
void TsSpeedButton::MouseLeave()
{
    m_common->FMouseAbove = false;
    ui::SpeedButton::MouseLeave();
    // A button left while pressed comes back up.
    if (State() == ui::bsDown && !Down())
        SetState(ui::bsUp);
}

// Works in stages: skin commands that matter with or without a skin, then the base class alone for
// an unskinned button, then preparation before the base sees the message, and last the repaint or
// fade that follows from the base's new state.
void TsSpeedButton::WndProc(ui::Message& message)
{
    if (AnswerSkinQuery(message))
        return;
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
            // Commands from another manager leave the switch and go on through the later stages
            // like other messages.
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                if (m_common->Skinned())
                    SetControlStyle(ControlStyle() | ui::csOpaque);
                return;
            }
            break;
        case scSkinRemoved:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                // A button being destroyed still drops its skin data but is not restyled or
                // repainted.
                if (!IsDestroying(this)) {
                    SetControlStyle(ControlStyle() & ~ui::csOpaque);
                    if (Visible())
                        Repaint();
                }
                return;
            }
            break;
        case scSkinRefresh:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                if (Visible())
                    Repaint();
                return;
            }
            break;
        case scUpdateDone:
            // Repaints only if an update was really pending, so a repeated command costs nothing.
            if (m_common->FUpdating) {
                m_common->FUpdating = false;
                GraphRepaint();
            }
            return;
        case scRepaint:
            m_common->FUpdating = false;
            m_common->BGChanged = true;
            GraphRepaint();
            return;
        default:
            break;
        }
    }
    // The lines below this point rely on a ready, skinned control.
    if (Unskinned(this, *m_common)) {
        ui::SpeedButton::WndProc(message);
        return;
    }
    switch (message.Msg) {
    case SM_SKINCMD:
        switch (SubCodeOf(message.WParam)) {
        case scIsUpdating:
            message.Result = m_common->FUpdating ? 1 : 0;
            return;
        case scSectionChanged:
            GraphRepaint();
            return;
        case scStopFading:
            StopFade();
            GraphRepaint();
            return;
        default:
            break;
        }
        break;
    // The cache was made for the old size or place, so it is marked here and rebuilt at the next
    // paint.
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
        if (Visible())
            m_common->BGChanged = true;
        break;
    // Erasing is skipped, since the cache covers the whole rectangle; erasing first would flicker.
    case WM_ERASEBKGND:
        return;
    // Ends the fade of the press and rebuilds the cache before the base changes the state.
    // StartFade below then finds a current, unmarked cache to start from.
    case WM_LBUTTONUP:
        if (m_fade_timer && m_fade_timer->TmpBmp && m_fade_timer->TmpBmp->Width() == Width()) {
            StopFade();
            m_common->BGChanged = true;
            PrepareCache();
        }
        break;
    case ui::CM_TEXTCHANGED:
        if (m_show_caption)
            MarkChanged();
        break;
    default:
        break;
    }
    // Taken before the common handling and the base class can change them; the fades below compare
    // old with new.
    const bool wasAbove = m_common->FMouseAbove;
    const bool wasEnabled = Enabled();
    if (HandleCommonMessage(message, m_common.get()))
        return;
    if (message.Msg == ui::CM_MOUSEENTER)
        m_common->FMouseAbove = wasAbove; // the button decides below whether this is new
    // The base dispatches to MouseEnter, MouseLeave, MouseDown and MouseUp, so state and
    // FMouseAbove are up to date for the switch that follows.
    ui::SpeedButton::WndProc(message);
    switch (message.Msg) {
    case ui::CM_MOUSEENTER:
        // Fades only if the mouse was not above before and MouseEnter accepted it, so repeated
        // enter messages do not restart the fade.
        if (wasEnabled && !wasAbove && m_common->FMouseAbove)
            StartFade(false, aeMouseEnter);
        break;
    case ui::CM_MOUSELEAVE:
        if (wasEnabled && wasAbove && Visible())
            StartFade(false, aeMouseLeave);
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        StartFade(true, aeMouseDown);
        break;
    case WM_LBUTTONUP:
        // The base's handling of the release can run a click handler that begins destroying the
        // button; no fade may start then.
        if (IsDestroying(this))
            message.Result = 1;
        else
            StartFade(true, aeMouseUp);
        break;
    // Without this a button hidden under the mouse would still look hot when shown again.
    case ui::CM_VISIBLECHANGED:
        m_common->FMouseAbove = false;
        break;
    case ui::CM_ENABLEDCHANGED:
    case ui::CM_BUTTONPRESSED:
        // Enabled and pressed changes are shown at once, without a fade.
        if (!IsLoading(this)) {
            m_common->BGChanged = true;
            GraphRepaint();
        }
        break;
    default:
        break;
    }
}

} // namespace skin
