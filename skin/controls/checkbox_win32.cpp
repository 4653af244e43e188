// Skinned check box and radio button.
#include "skin/controls/checkbox.h"

#include "skin/controls/cachepaint.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "skin/engine/data/skintables.h"

#include <algorithm>

namespace skin {

namespace {

} // namespace

// Sizes, paints and drives skinned check boxes and radio buttons through one shared template. Each
// window procedure offers a message to HandleBoxMessage first, which answers skin commands and
// then takes either the skinned road, where the box tracks hover, press and focus itself and
// paints from a cache, or the native road with its read-only filter. State changes end in a fade
// or a repaint, and PaintTo rebuilds the cache whenever it does paint. Glyphs come from the user's
// images first, then from the skin's masks, and the two kinds supply their own check behaviour
// through virtual methods.
SIZE SkinnedBoxSize(SIZE glyph, int margin, SIZE caption, int textIndent, bool hasCaption)
{
    SIZE size;
    // A 16 x 16 glyph, margin 2, indent 0 and a 50 x 13 caption give 16 + 4 + 58 = 78 wide and
    // max(16, 17) + 2 = 19 high; without a caption the box is 20 x 18.
    size.cx = glyph.cx + 2 * margin + (hasCaption ? caption.cx + textIndent + 8 : 0);
    // The larger of glyph and caption: a caption taller than the glyph must not be cut.
    size.cy = std::max<LONG>(glyph.cy, (hasCaption ? caption.cy : 0) + 2 * margin) + 2;
    return size;
}

SIZE BoxGlyphSize(const ui::ImageList* images, int imgChecked, int imgUnchecked, const ui::Bitmap& glyphChecked,
                  const MaskData* skinMask)
{
    if (images && imgChecked >= 0 && imgUnchecked >= 0)
        return SIZE{images->Width() / 3, images->Height() / 2};
    if (!glyphChecked.Empty())
        return SIZE{glyphChecked.Width() / 3, glyphChecked.Height() / 2};
    if (skinMask) {
        SIZE size = MaskCellSize(*skinMask);
        // A mask whose cell has an empty side is passed over, so the default size below applies.
        if (size.cx > 0 && size.cy > 0)
            return size;
    }
    return SIZE{16, 16};
}

void LayGlyphCell(ui::Bitmap& dst, int x, int y, ui::Bitmap& glyph, int cell)
{
    const int cw = glyph.Width() / 3, ch = glyph.Height() / 2;
    if (cw <= 0 || ch <= 0 || dst.Empty() || dst.StorageFormat() != ui::pf24bit)
        return;
    // Working on a 24-bit copy gives three bytes per pixel whatever format the glyph has, which
    // the byte offsets below rely on.
    ui::Bitmap src(glyph.Width(), glyph.Height(), ui::pf24bit);
    BitBlt(src.Canvas().Handle(), 0, 0, glyph.Width(), glyph.Height(), glyph.Canvas().Handle(), 0, 0, SRCCOPY);
    // GDI may batch its calls, so the copy must be finished before the pixels are read directly
    // from memory.
    GdiFlush();
    const int sx0 = std::clamp(cell, 0, 2) * cw;
    for (int gy = 0; gy < ch; ++gy) {
        const int ty = y + gy;
        // Rows and columns outside dst are skipped one by one, so a glyph may hang over an edge
        // and x or y may be negative.
        if (ty < 0 || ty >= dst.Height())
            continue;
        const uint8_t* image = src.ScanLine(gy);
        // The mask row lies ch rows below its image row, in the lower half of the same bitmap.
        const uint8_t* mask = src.ScanLine(gy + ch);
        uint8_t* out = dst.ScanLine(ty);
        for (int gx = 0; gx < cw; ++gx) {
            const int tx = x + gx;
            if (tx < 0 || tx >= dst.Width())
                continue;
            const uint8_t* s = image + (sx0 + gx) * 3;
            const uint8_t* m = mask + (sx0 + gx) * 3;
            uint8_t* d = out + tx * 3;
            // The mask byte weighs the old pixel against the glyph: with s = 100 and d = 200, mask
            // 0 gives 100 and mask 128 gives 150. Dividing by 256 leaves mask 255 just short of
            // the old value.
            for (int c = 0; c < 3; ++c)
                d[c] = uint8_t(s[c] + (d[c] - s[c]) * m[c] / 256);
        }
    }
}

// The press is noted whatever readOnly says, and the press itself passes. While it lasts, a
// read-only box drops check and state changes; a BM_SETCHECK that arrives with nothing held still
// goes through.
bool ReadOnlyBoxFilter::Drop(const ui::Message& message, bool readOnly)
{
    switch (message.Msg) {
    case BM_SETCHECK:
    case BM_SETSTATE:
        return readOnly && m_pressed;
    case WM_LBUTTONDBLCLK:
        return readOnly;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
        m_pressed = true;
        return false;
    case WM_KEYUP:
    case WM_LBUTTONUP:
        m_pressed = false;
        return false;
    default:
        return false;
    }
}

template <class Base>
TsSkinnedBox<Base>::TsSkinnedBox(core::Component* owner, int kind) : Base(owner)
{
    m_common = std::make_unique<TsCommonData>(this, false);
    m_common->COC = kind;
    m_common->Loaded();
}

template <class Base>
TsSkinnedBox<Base>::~TsSkinnedBox()
{
    // The timer is stopped here because StopFadeTimer needs the skin data, and the members are
    // destroyed only after this body.
    StopFadeTimer(m_fade_timer, m_common.get());
}

template <class Base>
void TsSkinnedBox<Base>::SetDisabledKind(TsDisabledKind value)
{
    if (value == m_disabled_kind)
        return;
    m_disabled_kind = value;
    m_common->Invalidate();
}

template <class Base>
SIZE TsSkinnedBox<Base>::GlyphSize()
{
    SkinManager* manager = m_common->GetSkinManager();
    const int mask = m_common->Skinned() ? SizeGlyphMask() : -1;
    // No image list is passed, so the order is the user's checked glyph, the skin mask, then the
    // default. The mask is asked for only while skinned.
    return BoxGlyphSize(nullptr, -1, -1, m_glyph_checked,
                        manager && manager->IsValidImgIndex(mask) ? &manager->Mask(mask) : nullptr);
}

template <class Base>
bool TsSkinnedBox<Base>::CanAutoSize(int& newWidth, int& newHeight)
{
    // With automatic sizing off the answer is true and both sizes stay as the caller passed them.
    if (!m_auto_size)
        return true;
    if (!m_common->Skinned() || IsLoading(this))
        return false;
    SIZE caption{};
    const core::String text = this->Caption();
    if (!text.empty())
        FontTextExtent(this->Font().Handle(), text, caption);
    // The caption is measured as it stands with the box's own font; an empty one adds neither its
    // width nor the indent.
    SIZE size = SkinnedBoxSize(GlyphSize(), m_margin, caption, m_text_indent, !text.empty());
    newWidth = size.cx;
    newHeight = size.cy;
    return true;
}

template <class Base>
void TsSkinnedBox<Base>::AdjustSize()
{
    int w = this->Width(), h = this->Height();
    // Bounds are set only when the size really differs, and the top left corner stays in place.
    // The current size is the starting value, so an answer that leaves it alone causes no resize.
    if (m_auto_size && CanAutoSize(w, h) && (w != this->Width() || h != this->Height()))
        this->SetBounds(this->Left(), this->Top(), w, h);
}

template <class Base>
bool TsSkinnedBox<Base>::DrawUserGlyph(ui::Bitmap& cache, int x, int y, int cell)
{
    // An unchecked box without an unchecked glyph shows the checked one. The checked glyph decides
    // whether user glyphs are used at all: while it is empty, the caller falls back to the skin's
    // mask.
    ui::Bitmap& glyph = this->Checked() || m_glyph_unchecked.Empty() ? m_glyph_checked : m_glyph_unchecked;
    if (m_glyph_checked.Empty())
        return false;
    LayGlyphCell(cache, x, y, glyph, cell);
    return true;
}

// Builds the face in layers, and the order matters: background and section item, caption, focus
// frame, glyph, then the disabled look over all of it. Nothing is done when no cache bitmap can be
// had.
template <class Base>
void TsSkinnedBox<Base>::PrepareCache()
{
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    if (!cache || cache->Empty())
        return;
    ui::Canvas& canvas = cache->Canvas();
    // The font must be on the cache's canvas before the caption is measured, or the measured and
    // drawn sizes would not agree.
    canvas.Font().Assign(this->Font());
    const int W = this->Width(), H = this->Height();
    // A parent that does not answer paints itself under the box, so the box shows what the parent
    // shows there rather than its colour.
    TCacheInfo ci;
    if (this->Parent()) {
        m_parent_picture.SetSize(W, H);
        TacBGQuery query;
        query.PleaseDraw = true;
        query.DrawDC = m_parent_picture.Canvas().Handle();
        query.R = RECT{0, 0, W, H};
        query.Offset = OffsetOf(this);
        if (QueryBgOfControl(query, this->Parent(), false))
            BgQueryToCacheInfo(query, ci);
        else
            ci = MakeCacheInfo(&m_parent_picture, -query.Offset.x, -query.Offset.y);
    } else {
        ci = ParentBackground(*m_common);
    }
    // A read-only box never looks hot, neither in its item nor in its caption and glyph.
    const bool hot = m_common->IsHotOrFocused() && !m_read_only;
    PaintControlItem(m_common.get(), ci, true, hot ? 1 : 0, Rect{0, 0, W, H}, OffsetOf(this), cache, false);

    const SIZE glyph = GlyphSize();
    const core::String text = this->Caption();
    if (!text.empty()) {
        // With W = 100, a glyph 16 wide, margin 2 and indent 0, 78 pixels are left for the
        // caption; with the glyph at the left it then starts at 100 - 78 - 2 + 2 = 22.
        const int available = W - glyph.cx - m_text_indent - 2 * m_margin - 2;
        RECT measure{0, 0, available, 0};
        // DT_CALCRECT only measures and draws nothing; the width in the rectangle is what a
        // wrapped caption breaks at.
        DrawTextStr(canvas.Handle(), text, measure, DT_CALCRECT | (m_word_wrap ? DT_WORDBREAK : DT_SINGLELINE));
        const int th = measure.bottom - measure.top;
        const int left = GlyphAtLeft() ? W - available - m_margin + 2 : m_margin;
        // The caption is centred only while that puts it no lower than the margin. With H = 40, a
        // text height of 13 and margin 2 the top is min(13, 2) = 2, so in a high box it stays near
        // the upper edge.
        const int top = std::min((H - th) / 2, m_margin);
        RECT r{left, top - 1, left + available, top + th - 1};
        if (m_word_wrap)
            OffsetRect(&r, -1, 0);
        // A clear brush keeps the text from filling its background over the item already painted.
        canvas.SetBrushStyle(ui::bsClear);
        WriteControlText(canvas, text.c_str(), this->Enabled(), r,
                         m_word_wrap ? DT_WORDBREAK | DT_CENTER : DT_SINGLELINE, m_common.get(), hot);
        if (this->Focused() && m_show_focus) {
            // The frame follows the measured text, not the whole caption area, and is cut at the
            // available width. A 50 wide single line in r = (22, 1, 100, 14) gives (22, 2, 72,
            // 13), and (21, 1, 73, 14) once inflated.
            RECT f{r.left, r.top + 1, r.left + std::min<LONG>(measure.right, available), r.bottom - (m_word_wrap ? 0 : 1)};
            InflateRect(&f, 1, 1);
            PaintDotFrame(canvas, f);
        }
    }

    // Pressed wins over hot, in the cell order normal, hot, pressed.
    const int cell = m_pressed ? 2 : hot ? 1 : 0;
    const int x = GlyphAtLeft() ? m_margin : W - glyph.cx - m_margin;
    if (!DrawUserGlyph(*cache, x, (H - glyph.cy) / 2, cell)) {
        SkinManager* manager = m_common->GetSkinManager();
        const int mask = SkinGlyphMask();
        if (manager && manager->IsValidImgIndex(mask)) {
            const MaskData& m = manager->Mask(mask);
            // The mark is placed by its own cell size, which may differ from the one GlyphSize
            // gives, so each state's mark is centred in height by itself.
            const SIZE size = MaskCellSize(m);
            const int mx = GlyphAtLeft() ? m_margin : W - size.cx - m_margin;
            const int state = m_pressed ? 2 : m_common->IsHotOrFocused() && !m_read_only ? 1 : 0;
            PaintMaskGlyph(cache, POINT{mx, (H - size.cy) / 2}, state, 1, m, MakeCacheInfo(cache, 0, 0));
        }
    }
    // This comes last so that glyph and caption are covered too, and it needs the same background
    // the item was painted on.
    if (!this->Enabled())
        ApplyDisabledKind(cache, m_disabled_kind, this, ci, OffsetOf(this));
    // The cache now matches the background, so the change is settled.
    m_common->BGChanged = false;
}

template <class Base>
void TsSkinnedBox<Base>::PaintTo(HDC dc)
{
    m_common->SetUpdating(m_common->GetUpdating());
    // During an update or a running fade nothing is drawn here. The focus and scUpdateDone
    // handling in SkinnedMessage allow for this.
    if (m_common->FUpdating || m_fade_timer)
        return;
    PrepareCache();
    // The corners are restored in the finished cache before it is copied, so the copy carries
    // them.
    RestoreParentCorners(m_common.get(), 0);
    CopyCache(*m_common, dc);
}

template <class Base>
void TsSkinnedBox<Base>::RepaintFading(TacAnimatEvent event, bool fast)
{
    // Whether the change fades depends on the event, the box's own event set and the skin manager
    // together.
    RepaintWithFade(m_fade_timer, m_common.get(), fast, AnimEventAllowed(event, m_animat_events, m_common->GetSkinManager()),
                    fdUp);
}

template <class Base>
void TsSkinnedBox<Base>::SetGlyphChecked(const ui::Bitmap& value)
{
    m_glyph_checked.Assign(value);
    // The checked glyph can set the cell size, so the box is resized before it is redrawn.
    AdjustSize();
    m_common->Invalidate();
}

template <class Base>
void TsSkinnedBox<Base>::SetGlyphUnChecked(const ui::Bitmap& value)
{
    m_glyph_unchecked.Assign(value);
    AdjustSize();
    this->Invalidate();
}

template <class Base>
void TsSkinnedBox<Base>::SetLayoutValue(int& field, int value)
{
    // An unchanged value ends here, which spares a resize and a repaint.
    if (value == field)
        return;
    field = value;
    AdjustSize();
    this->Invalidate();
}

template <class Base>
void TsSkinnedBox<Base>::SetShowFocus(bool value)
{
    if (value == m_show_focus)
        return;
    m_show_focus = value;
    this->Invalidate();
}

template <class Base>
void TsSkinnedBox<Base>::Loaded()
{
    Base::Loaded();
    m_common->Loaded();
}

// Skin commands are handled before the readiness test, so they reach a box that is not ready yet.
// A command from another manager is not answered here but falls through to the ordinary roads
// below.
template <class Base>
bool TsSkinnedBox<Base>::HandleBoxMessage(ui::Message& message, WPARAM checkState)
{
    if (AnswerSkinQuery(message))
        return true;
    HWND wnd = this->HandleIfAllocated();
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
        case scSkinRefresh:
            if (!FromOwnManager(message, *m_common))
                break;
            // A running fade belongs to the old look and ends before the skin data takes the new
            // skin.
            StopFadeTimer(m_fade_timer, m_common.get());
            HandleCommonMessage(message, m_common.get());
            // Only a refresh resizes and repaints; after a mere load the box stays as drawn.
            if (SubCodeOf(message.WParam) == scSkinRefresh) {
                AdjustSize();
                this->Invalidate();
            }
            return true;
        case scSkinRemoved:
            if (!FromOwnManager(message, *m_common))
                break;
            StopFadeTimer(m_fade_timer, m_common.get());
            HandleCommonMessage(message, m_common.get());
            if (wnd) {
                // While skinned, a check box does not pass BM_SETCHECK on, so the native mark may
                // be out of date. It is sent only after the skin data has handled the removal.
                SendMessageW(wnd, BM_SETCHECK, checkState, 0);
                // Null names give the window its default theme back, undoing the blank one set on
                // WM_UPDATEUISTATE.
                SetWindowThemeOf(wnd, nullptr, nullptr);
            }
            this->Invalidate();
            return true;
        case scStopFading:
            if (m_fade_timer) {
                StopFadeTimer(m_fade_timer, m_common.get());
                this->Invalidate();
            }
            return true;
        case scPrepareCache:
            if (m_common->Skinned())
                PrepareCache();
            // The command is not finished here: it goes on to the roads below after the cache is
            // made.
            break;
        default:
            break;
        }
    }
    if (!ControlIsReady(this))
        return false;
    if (m_common->Skinned(true))
        return SkinnedMessage(message);
    HandleCommonMessage(message, m_common.get());
    // The filter is for the unskinned box alone; the skinned road tests m_read_only itself.
    if (m_common->Skinned())
        return false;
    return m_filter.Drop(message, m_read_only);
}

// Runs two switches around HandleCommonMessage: the first deals with focus and hover, the second
// with painting, input and state. True keeps the message from the native window procedure, false
// lets the caller pass it on.
template <class Base>
bool TsSkinnedBox<Base>::SkinnedMessage(ui::Message& message)
{
    HWND wnd = this->HandleIfAllocated();
    const bool enabled = this->Enabled();
    switch (message.Msg) {
    case WM_SETFOCUS:
    case ui::CM_ENTER:
        if (enabled)
            Base::WndProc(message);
        HandleCommonMessage(message, m_common.get());
        m_common->BGChanged = true;
        // PaintTo draws nothing while a fade runs, so a plain repaint would be lost; the timer is
        // told of the change instead.
        if (m_fade_timer)
            m_fade_timer->Change();
        else
            this->Repaint();
        return true;
    case WM_KILLFOCUS:
    case ui::CM_EXIT:
        if (!enabled)
            break;
        StopFadeTimer(m_fade_timer, m_common.get());
        // Redrawing is off while the base handles the loss of focus, so the native face does not
        // flash up. The Invalidate below makes up for what was not drawn.
        SendMessageW(wnd, WM_SETREDRAW, FALSE, 0);
        Base::WndProc(message);
        SendMessageW(wnd, WM_SETREDRAW, TRUE, 0);
        m_common->FFocused = false;
        m_common->FMouseAbove = false;
        // Dropping the press here means that a key or button released after the focus has gone no
        // longer toggles the box.
        m_pressed = false;
        m_common->Invalidate();
        return true;
    case ui::CM_MOUSEENTER:
        // The flag test keeps a repeated enter message from starting another fade.
        if (enabled && !m_common->FMouseAbove) {
            m_common->FMouseAbove = true;
            m_common->BGChanged = false;
            RepaintFading(aeMouseEnter, false);
        }
        break;
    case ui::CM_MOUSELEAVE:
        m_common->FMouseAbove = false;
        // Leaving cancels the press, and coming back does not restore it: a release then changes
        // nothing until there is a new press.
        m_pressed = false;
        m_common->BGChanged = false;
        RepaintFading(aeMouseLeave, false);
        break;
    default:
        break;
    }
    HandleCommonMessage(message, m_common.get());
    switch (message.Msg) {
    // These are swallowed so that the native control does not redraw itself over the skinned face.
    case WM_ENABLE:
    case WM_NCPAINT:
        return true;
    case BM_SETSTATE:
        if (DropsSetState())
            return true;
        break;
    case WM_PAINT: {
        const MessagePaintDC dc(wnd, message.WParam);
        PaintTo(dc.Get());
        message.Result = 0;
        return true;
    }
    case WM_ERASEBKGND:
        // A nonzero result reports the background as erased; the cache covers the whole box, so
        // erasing first would only flicker.
        message.Result = 1;
        return true;
    case WM_KEYDOWN:
        // Keys other than space go on to the native procedure. A read-only box swallows space
        // without any effect or event.
        if (!enabled || message.WParam != VK_SPACE)
            return false;
        if (!m_read_only) {
            m_pressed = true;
            if (!this->Focused())
                this->SetFocus();
            this->Repaint();
            WORD key = WORD(message.WParam);
            this->KeyDown(key, ui::KeyboardShiftState());
        }
        return true;
    case WM_KEYUP:
        if (!enabled)
            return false;
        if (!m_read_only) {
            if (m_pressed) {
                // The press is cleared before Release, so that whatever Release repaints already
                // shows the box let go.
                m_pressed = false;
                Release();
                this->Repaint();
            }
            WORD key = WORD(message.WParam);
            this->KeyUp(key, ui::KeyboardShiftState());
        }
        return true;
    case WM_UPDATEUISTATE:
        // The native face must not draw over the skinned one.
        if (SetWindowThemeAvailable())
            SetWindowThemeOf(wnd, L" ", L" ");
        return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (!enabled)
            return false;
        if (!m_read_only) {
            // The casts keep the sign, as a position left of or above the box is negative: a low
            // word of 65531 becomes -5.
            const int x = short(LOWORD(message.LParam)), y = short(HIWORD(message.LParam));
            // Set before the fade starts, so the new face is built with the pressed cell. A double
            // click counts as a press too, so the second of two quick clicks also acts on its
            // release.
            m_pressed = true;
            m_common->BGChanged = false;
            RepaintFading(aeMouseDown, true);
            if (!this->Focused())
                this->SetFocus();
            if (message.Msg == WM_LBUTTONDBLCLK)
                this->DblClick();
            else
                this->MouseDown(ui::mbLeft, ui::KeysToShiftState(message.WParam), x, y);
        }
        return true;
    case WM_LBUTTONUP:
        if (!enabled)
            return false;
        {
            // The old press is kept aside because the flag must be clear before Release repaints.
            // A button released without a press on the box does not change the check.
            const bool pressed = m_pressed;
            m_pressed = false;
            if (!m_read_only && pressed)
                Release();
            // A read-only box never reaches Release, but a kind that asks for it still gets its
            // repaint and mouse-up event.
            if (!m_read_only || ReadOnlyMouseUpFires()) {
                this->Repaint();
                this->MouseUp(ui::mbLeft, ui::KeysToShiftState(message.WParam), short(LOWORD(message.LParam)),
                              short(HIWORD(message.LParam)));
            }
        }
        return true;
    case BM_SETCHECK:
        SkinnedSetCheck(message);
        return true;
    case WM_PRINT:
        // Printing must give a picture even during an update, so the flag is cleared and the cache
        // is built afresh for the given device context. The message then still goes on to the
        // native procedure.
        m_common->FUpdating = false;
        PrepareCache();
        CopyCache(*m_common, HDC(message.WParam));
        return false;
    case ui::CM_ENABLEDCHANGED:
        Base::WndProc(message);
        m_common->BGChanged = true;
        this->Repaint();
        return true;
    case ui::CM_TEXTCHANGED:
        // The caption's width is part of the automatic size, so the box is resized before the
        // repaint.
        AdjustSize();
        m_common->BGChanged = true;
        this->Repaint();
        return true;
    default:
        break;
    }
    // Makes up for the paints PaintTo held back during the update; a partly visible box is
    // repainted even if none was.
    if (IsSubCode(message, scUpdateDone) && (m_common->FUpdating || m_common->HalfVisible)) {
        m_common->FUpdating = false;
        this->Repaint();
        return true;
    }
    return false;
}

// The template's bodies are in this source file only, so both bases must be instantiated here for
// other units to link.
template class TsSkinnedBox<ui::CheckBox>;
template class TsSkinnedBox<ui::RadioButton>;

TsCheckBox::TsCheckBox(core::Component* owner) : TsSkinnedBox(owner, ckCheckBox) {}

void TsCheckBox::SetImages(ui::ImageList* value)
{
    if (value == m_images)
        return;
    // The box does not own the list. It asks to be told when the list is freed, and withdraws that
    // from the old list before taking the new one.
    if (m_images)
        m_images->RemoveFreeNotification(this);
    m_images = value;
    if (m_images)
        m_images->FreeNotification(this);
    AdjustSize();
    Invalidate();
}

void TsCheckBox::SetImgChecked(int value)
{
    if (value == m_img_checked)
        return;
    m_img_checked = value;
    AdjustSize();
    // Only the image now showing needs a redraw; the size may change either way, since both
    // indexes must be set before the list counts.
    if (Checked())
        m_common->Invalidate();
}

void TsCheckBox::SetImgUnchecked(int value)
{
    if (value == m_img_unchecked)
        return;
    m_img_unchecked = value;
    AdjustSize();
    if (!Checked())
        m_common->Invalidate();
}

void TsCheckBox::Notification(core::Component* component, core::Operation operation)
{
    ui::CheckBox::Notification(component, operation);
    // A freed list is forgotten here, and the glyphs or the skin's mask take over at the next
    // paint.
    if (operation == core::opRemove && component == m_images)
        m_images = nullptr;
}

SIZE TsCheckBox::GlyphSize()
{
    if (m_images && m_img_checked >= 0 && m_img_unchecked >= 0)
        return BoxGlyphSize(m_images, m_img_checked, m_img_unchecked, GlyphChecked());
    return TsSkinnedBox::GlyphSize();
}

int TsCheckBox::SkinGlyphMask()
{
    SkinManager* manager = m_common->GetSkinManager();
    if (!manager)
        return -1;
    const TConstantSkinData& c = manager->GetConstData();
    // The grayed state has a mark of its own in the skin, unlike in the user glyphs.
    switch (State()) {
    case ui::cbChecked: return c.CheckBoxChecked;
    case ui::cbGrayed: return c.CheckBoxGrayed;
    default: return c.CheckBoxUnChecked;
    }
}

int TsCheckBox::SizeGlyphMask()
{
    // The checked mark gives the size, so the box keeps it whatever its state.
    SkinManager* manager = m_common->GetSkinManager();
    return manager ? manager->GetConstData().CheckBoxChecked : -1;
}

bool TsCheckBox::DrawUserGlyph(ui::Bitmap& cache, int x, int y, int cell)
{
    if (!(m_images && m_img_checked >= 0 && m_img_unchecked >= 0))
        return TsSkinnedBox::DrawUserGlyph(cache, x, y, cell);
    const int index = Checked() ? m_img_checked : m_img_unchecked;
    if (index >= m_images->Count())
        return true; // an index outside the list draws no glyph
    // The whole list image, three cells with their masks below, is drawn into a bitmap first,
    // because LayGlyphCell picks the cell and applies the mask.
    ui::Bitmap image(m_images->Width(), m_images->Height(), ui::pf24bit);
    m_images->Draw(image.Canvas(), 0, 0, index, ui::dsNormal, ui::itImage, true);
    LayGlyphCell(cache, x, y, image, cell);
    return true;
}

// The state is changed before the fade is started, so the fade leads to the new mark.
void TsCheckBox::Release()
{
    Toggle();
    m_common->BGChanged = false;
    RepaintFading(aeMouseUp, true);
}

void TsCheckBox::SkinnedSetCheck(ui::Message&)
{
    // The box keeps its state itself and draws it: the native mark stays as it is.
    StopFadeTimer(m_fade_timer, m_common.get());
    m_common->Invalidate();
}

bool TsCheckBox::GlyphAtLeft() const
{
    // The alignment names the caption's side: a caption at the right leaves the glyph at the left.
    return Alignment() == ui::taRightJustify;
}

void TsCheckBox::WndProc(ui::Message& message)
{
    if (!HandleBoxMessage(message, WPARAM(State())))
        ui::CheckBox::WndProc(message);
}

TsRadioButton::TsRadioButton(core::Component* owner) : TsSkinnedBox(owner, ckRadioButton) {}

int TsRadioButton::SkinGlyphMask()
{
    SkinManager* manager = m_common->GetSkinManager();
    // Without a valid section for the button there is no mark, even when the manager is there.
    if (!manager || !manager->IsValidSkinIndex(m_common->SkinIndex))
        return -1;
    return Checked() ? manager->GetConstData().RadioButtonChecked : manager->GetConstData().RadioButtonUnChecked;
}

void TsRadioButton::Release()
{
    // Never unchecked by the user: only a checked radio of the group is unchecked by another.
    if (CanBeChecked())
        SetChecked(true);
}

void TsRadioButton::SkinnedSetCheck(ui::Message& message)
{
    // The native button takes the message first; then the property is brought in line with the
    // requested state, and a running fade is ended before the new one starts.
    ui::RadioButton::WndProc(message);
    m_common->BGChanged = true;
    StopFadeTimer(m_fade_timer, m_common.get());
    SetChecked(message.WParam == BST_CHECKED);
    RepaintFading(aeMouseUp, true);
}

void TsRadioButton::Invalidate()
{
    ui::RadioButton::Invalidate();
    // An auto-sized radio button keeps its caption on one line, so word wrap switched on together
    // with AutoSize is undone at the next Invalidate.
    if (m_auto_size)
        m_word_wrap = false;
}

void TsRadioButton::CreateParams(ui::CreateParamsRec& params)
{
    TsSkinnedBox::CreateParams(params);
    // A skin refresh changes the style of this class; shared, every push button and check box
    // would lose its redraw on resizing with it.
    params.OwnClass = L"TsRadioButton";
}

void TsRadioButton::WndProc(ui::Message& message)
{
    if (IsSubCode(message, scSkinRefresh) && FromOwnManager(message, *m_common) && HandleAllocated()) {
        // The skinned face is painted whole from the cache: a resize need not redraw it all. The
        // class is the radio buttons' own.
        HWND wnd = HandleIfAllocated();
        const ULONG_PTR style = GetClassLongPtrW(wnd, GCL_STYLE);
        // Only the two redraw bits are cleared and the rest of the style is kept: 0x000B becomes
        // 0x0008. The refresh itself is then handled below as usual.
        SetClassLongPtrW(wnd, GCL_STYLE, LONG_PTR(style & ~ULONG_PTR(CS_HREDRAW | CS_VREDRAW)));
    }
    if (!HandleBoxMessage(message, Checked() ? BST_CHECKED : BST_UNCHECKED))
        ui::RadioButton::WndProc(message);
}

} // namespace skin
