// Push button, glyph button and check box wrappers.
#include "skin/windows/wrappers/btnwnd.h"

#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/maskpaint.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/canvas.h"
#include "ui/control.h"
#include "ui/propinfo.h"

#include <algorithm>

namespace skin {

namespace {

// Text is both measured and drawn with the canvas font, so this must run before either. The owner
// control's font wins; a window without a control gets the font of its handle.
void GiveCanvasFont(ui::Canvas& canvas, TsCommonData* data, HWND handle)
{
    if (ui::Control* owner = data->OwnerControl())
        canvas.Font().Assign(owner->Font());
    else
        AssignWindowFont(handle, canvas.Font());
}

// Copies the cache unscaled to the DC's top left corner. Without a DC, or with a missing or empty
// cache, the target is left alone.
void BlitCache(HDC dc, ui::Bitmap* cache)
{
    if (dc && cache && !cache->Empty())
        BitBlt(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
}

// BM_GETSTATE returns the check state, BST_PUSHED and BST_FOCUS in one value, so callers mask out
// the bits they need.
LRESULT ButtonState(HWND handle) { return SendMessageW(handle, BM_GETSTATE, 0, 0); }

} // namespace

// ---- TacBtnWnd ----

void TacBtnWnd::Construct(core::StringView section, bool repaint)
{
    // The skin data of a control may already name its class's section: the wrapper's own wins.
    SkinData->SetSkinSection(section.empty() ? core::StringView(u"BUTTON") : section);
    TacMainWnd::Construct(section, repaint);
}

bool TacBtnWnd::Down() const { return (ButtonState(CtrlHandle) & BST_PUSHED) != 0; }

// The order of the tests sets the priority: pressed beats disabled, and disabled beats focused,
// active and default. A disabled default button is therefore drawn in state 0. The call is not a
// pure query, since finding the button pressed also clears the glow effects.
int TacBtnWnd::CurrentState()
{
    if (Down()) {
        ClearGlowEffects();
        return 2;
    }
    if (!IsWindowEnabled(CtrlHandle))
        return 0;
    skin::SkinManager* m = DefaultManager();
    if (GetFocus() == CtrlHandle || (m && m->ActiveControl() == CtrlHandle))
        return 1;
    // With an owner control the whole type nibble must equal BS_DEFPUSHBUTTON (1), so BS_OWNERDRAW
    // (11), which also has bit 0 set, does not count as a default button.
    if (SkinData->OwnerControl())
        return (CtrlStyle() & 0xF) == BS_DEFPUSHBUTTON ? 1 : 0;
    return (CtrlStyle() & 1) ? 1 : 0;
}

// With redraw off, the default handling cannot draw the system face over the skinned one.
// WM_SETREDRAW with TRUE also makes a hidden window visible again, so callers check visibility
// first. The WM_PAINT is sent, not posted, so the new face is there on return.
void TacBtnWnd::PassQuietlyAndRepaint(ui::Message& message)
{
    SendMessageW(CtrlHandle, WM_SETREDRAW, FALSE, 0);
    TacMainWnd::acWndProc(message);
    SendMessageW(CtrlHandle, WM_SETREDRAW, TRUE, 0);
    SkinData->BGChanged = true;
    SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
}

void TacBtnWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacMainWnd::acWndProc(message);
        return;
    }
    if (IsSkinCommand(message)) {
        switch (SubCodeOf(message.WParam)) {
        case scUpdateDone:
            if (SkinData->FUpdating) {
                // The flag is cleared and then read afresh through GetUpdating. The window, its
                // frame and its children are redrawn at once only if no update is still pending;
                // either way the command stops here.
                SkinData->FUpdating = false;
                SkinData->FUpdating = SkinData->GetUpdating();
                if (!SkinData->FUpdating)
                    RedrawWindow(CtrlHandle, nullptr, nullptr,
                                 RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
                return;
            }
            break;
        case scMouseEnter:
            // Entering counts once, and only for the manager's active control; FMouseAbove stays
            // set until scMouseLeave clears it.
            if (skin::SkinManager* m = DefaultManager(); !SkinData->FMouseAbove && m && m->ActiveControl() == CtrlHandle) {
                // The command can arrive after the cursor has moved on. It is then dropped without
                // reaching the base class, and FMouseAbove stays false.
                if (!CursorInside(CtrlHandle))
                    return;
                SkinData->FMouseAbove = true;
                SkinData->BGChanged = true;
                SkinData->FUpdating = false;
                SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
                SkinData->UpdateGlow(false, CtrlHandle);
            }
            break;
        case scMouseLeave:
            if (SkinData->FMouseAbove) {
                // The glow goes before the repaint, and FMouseAbove is cleared first too, so the
                // WM_PAINT sent below already sees the button as left.
                ClearGlowEffects();
                SkinData->FMouseAbove = false;
                SkinData->FUpdating = false;
                SkinData->BGChanged = true;
                SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
            }
            break;
        }
        TacMainWnd::acWndProc(message);
        return;
    }
    const bool visible = IsWindowVisible(CtrlHandle) != FALSE;
    const bool enabled = IsWindowEnabled(CtrlHandle) != FALSE;
    switch (message.Msg) {
    // A section with transparency shows what lies behind the button, so the face depends on the
    // window's position and must be rebuilt after a move. Hot transparency matters only while the
    // button is hot or focused.
    case WM_MOVE:
        if (const SectionData* s = SkinData->Section();
            s && (s->Transparency > 0 || (s->HotTransparency > 0 && SkinData->IsHotOrFocused()))) {
            SkinData->BGChanged = true;
            SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if (!enabled) {
            // A disabled button never takes the focus highlight.
            if (message.Msg == WM_SETFOCUS)
                return;
            break;
        }
        SendMessageW(CtrlHandle, WM_SETREDRAW, FALSE, 0);
        TacMainWnd::acWndProc(message);
        SendMessageW(CtrlHandle, WM_SETREDRAW, TRUE, 0);
        // The focus flag changes after the default handling and before the WM_PAINT, so the face
        // is painted once, with the new focus state.
        SkinData->FFocused = message.Msg == WM_SETFOCUS;
        SkinData->BGChanged = true;
        SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        return;
    case WM_ENABLE:
    case WM_SETTEXT:
        if (visible) {
            PassQuietlyAndRepaint(message);
            return;
        }
        break;
    case BM_SETSTATE:
        if (visible) {
            // Pressing and releasing would make the system button draw itself directly, hence the
            // redraw bracket. The message goes straight to the previous window procedure,
            // bypassing TacMainWnd, so its result has to be stored here.
            SendMessageW(CtrlHandle, WM_SETREDRAW, FALSE, 0);
            message.Result = CallPrevWndProc(message);
            SendMessageW(CtrlHandle, WM_SETREDRAW, TRUE, 0);
            SkinData->BGChanged = true;
            SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
            return;
        }
        break;
    case WM_PAINT:
        if (!ParamsChanged)
            SetSkinParams();
        AC_WMPaint(message.WParam);
        return;
    case WM_PRINT:
        AC_WMPaint(message.WParam);
        return;
    // These are answered without passing them on, because the cached face covers the whole window.
    // The result 1 tells Windows that the background has been erased.
    case WM_ERASEBKGND:
    case WM_NCPAINT:
    case WM_UPDATEUISTATE:
        message.Result = 1;
        return;
    }
    TacMainWnd::acWndProc(message);
    // The handling above may have destroyed the window, so Destroyed is tested again before the
    // handle is used.
    if (message.Msg == WM_MOUSEMOVE && !Destroyed)
        TrackActiveControl(CtrlHandle);
}

void TacBtnWnd::AC_WMPaint(WPARAM dc)
{
    UpdateGeometry();
    PaintScope paint(CtrlHandle);
    if (RefreshUpdating(SkinData))
        return;
    MessageDC target(CtrlHandle, dc);
    SkinData->BGChanged = true;
    PrepareCache();
    BlitCache(target.Get(), SkinData->CacheBmp());
}

// Builds the face in layers: background, corners, caption, glyph. The virtual steps let
// TacBitBtnWnd add its glyph and shift the caption without repeating this order. If no cache comes
// back, BGChanged stays set and the face still counts as out of date.
void TacBtnWnd::PrepareCache()
{
    const int state = CurrentState();
    TCacheInfo parentBg;
    ui::Bitmap* cache = PaintItemCache(parentBg, state, false);
    if (!cache)
        return;
    RestoreWndCorners(SkinData, state, this);
    DrawCaption();
    DrawGlyph();
    if (!IsWindowEnabled(CtrlHandle))
        FadeDisabledCache(cache, parentBg, WndPos);
    SkinData->BGChanged = false;
}

void TacBtnWnd::DrawCaption()
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache)
        return;
    ui::Canvas& canvas = cache->Canvas();
    // The font has to be in place before CaptionRect, which measures the caption on this same
    // canvas.
    GiveCanvasFont(canvas, SkinData, CtrlHandle);
    RECT r = CaptionRect();
    DoDrawText(r, DT_CENTER | DT_EXPANDTABS | WordBreakFlag());
    const SectionData* s = SkinData->Section();
    if (IsWindowEnabled(CtrlHandle) && (ButtonState(CtrlHandle) & BST_FOCUS) && !Caption.empty() && s &&
        s->ShowFocus) {
        InflateRect(&r, 1, 1);
        PaintDotFrame(canvas, r);
    }
}

// Needs an existing cache, which DrawCaption has checked. The clear brush keeps the text from
// painting a box over the face.
void TacBtnWnd::DoDrawText(RECT rect, UINT flags)
{
    ui::Canvas& canvas = SkinData->CacheBmp()->Canvas();
    canvas.SetBrushStyle(ui::bsClear);
    WriteControlText(canvas, Caption.c_str(), true, rect, flags, SkinData, CurrentState() != 0);
}

SIZE TacBtnWnd::TextRectSize()
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || Caption.empty())
        return {0, 0};
    // The height starts at 0 and DT_CALCRECT fills it in without drawing. The flags match those of
    // DrawCaption, so that the measured line breaks agree with the drawn ones.
    RECT r{0, 0, MaxCaptionWidth(), 0};
    cache->Canvas().TextRect(r, Caption, DT_CALCRECT | DT_NOPREFIX | DT_CENTER | DT_EXPANDTABS | WordBreakFlag());
    return {r.right - r.left, r.bottom - r.top};
}

RECT TacBtnWnd::CaptionRect()
{
    const SIZE text = TextRectSize();
    const int dx = (WndSize.cx - text.cx) / 2, dy = (WndSize.cy - text.cy) / 2;
    // The rectangle is slightly wider than the text: in a window 75 wide, a text of 30 gives dx =
    // 22 and a rectangle from 21 to 55. A pressed button moves it one pixel right and down.
    RECT r{dx - 1, dy, WndSize.cx - dx + 2, WndSize.cy - dy};
    if (Down())
        OffsetRect(&r, 1, 1);
    return r;
}

int TacBtnWnd::MaxCaptionWidth()
{
    if (Caption.empty())
        return 0;
    const SIZE glyph = GlyphSize();
    // Two pixels are kept free, plus the glyph and a gap of two: a window 75 wide with a 16-pixel
    // glyph leaves 75 - 2 - 18 = 55.
    return WndSize.cx - 2 - (glyph.cx != 0 ? glyph.cx + 2 : 0);
}

// ---- TacBitBtnWnd ----

ui::Bitmap* TacBitBtnWnd::Glyph() const
{
    // The property is looked up by name, so any control that publishes a bitmap "Glyph" works. An
    // object of another class fails the cast and counts as no glyph, as does an empty bitmap.
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    if (!owner || !ui::HasProperty(owner, u"Glyph"))
        return nullptr;
    auto* glyph = dynamic_cast<ui::Bitmap*>(ui::GetObjectProperty(owner, u"Glyph"));
    return glyph && !glyph->Empty() && glyph->Width() > 0 ? glyph : nullptr;
}

// Uses the owner control without testing it, so call it only when there is one. The result is at
// least 1 because GlyphSize divides by it.
int TacBitBtnWnd::NumGlyphs() const
{
    ui::Control* owner = SkinData->OwnerControl();
    const int n = ui::HasProperty(owner, u"NumGlyphs") ? int(ui::GetOrdProperty(owner, u"NumGlyphs")) : 1;
    return std::max(n, 1);
}

SIZE TacBitBtnWnd::GlyphSize()
{
    if (SkinData->OwnerControl()) {
        // The images lie side by side in one bitmap: 32 x 16 with two glyphs gives a size of 16 x
        // 16.
        if (ui::Bitmap* glyph = Glyph())
            return {glyph->Width() / NumGlyphs(), glyph->Height()};
        return {0, 0};
    }
    HBITMAP image = reinterpret_cast<HBITMAP>(SendMessageW(CtrlHandle, BM_GETIMAGE, IMAGE_BITMAP, 0));
    SIZE size{0, 0};
    if (image)
        GetBitmapDimensionEx(image, &size);
    return size;
}

namespace {

int OwnerOrd(ui::Control* owner, core::StringView name, int fallback)
{
    return ui::HasProperty(owner, name) ? int(ui::GetOrdProperty(owner, name)) : fallback;
}

} // namespace

int TacBitBtnWnd::MaxCaptionWidth()
{
    ui::Control* owner = SkinData->OwnerControl();
    if (!owner)
        return TacBtnWnd::MaxCaptionWidth();
    if (Caption.empty())
        return 0;
    // An automatic margin (-1) leaves no margin to subtract.
    const int margin = std::max(OwnerOrd(owner, u"Margin", 0), 0);
    const int layout = OwnerOrd(owner, u"Layout", blGlyphLeft);
    int w = WndSize.cx - 2 * margin;
    // Only a glyph beside the text takes width from it; one above or below does not. A window 100
    // wide with margin 4, a 16-pixel glyph and spacing 4 leaves 92 - 20 = 72.
    const SIZE glyph = GlyphSize();
    if ((layout == blGlyphLeft || layout == blGlyphRight) && glyph.cy != 0)
        w -= glyph.cx + OwnerOrd(owner, u"Spacing", 4);
    return w;
}

RECT TacBitBtnWnd::CaptionRect()
{
    ui::Control* owner = SkinData->OwnerControl();
    const SIZE glyph = GlyphSize();
    if (!owner) {
        RECT r = TacBtnWnd::CaptionRect();
        // Without a control the centred caption moves right by half the glyph plus one, so 9
        // pixels for a glyph 16 wide, and GlyphRect then places the glyph to its left.
        if (glyph.cx > 0)
            OffsetRect(&r, glyph.cx / 2 + 1, 0);
        return r;
    }
    const SIZE text = TextRectSize();
    PixelPos glyphPos;
    Rect bounds;
    CalcGlyphLayout(Rect{0, 0, WndSize.cx, WndSize.cy}, PixelPos{int(glyph.cx), int(glyph.cy)},
                    PixelPos{int(text.cx), int(text.cy)}, TButtonLayout(OwnerOrd(owner, u"Layout", blGlyphLeft)), 2, 0,
                    0, glyphPos, bounds, 0);
    RECT r{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
    // CalcGlyphLayout works on the unpressed window, so the pressed shift is added afterwards, as
    // GlyphRect does for the glyph, and both move together.
    if (CurrentState() == 2)
        OffsetRect(&r, 1, 1);
    return r;
}

RECT TacBitBtnWnd::GlyphRect()
{
    const SIZE g = GlyphSize();
    ui::Control* owner = SkinData->OwnerControl();
    const int W = WndSize.cx, H = WndSize.cy;
    if (!owner) {
        if (g.cx == 0)
            return {};
        const RECT c = CaptionRect();
        // The caption rectangle already contains the pressed shift, so only the vertical position
        // has to add it here.
        const int top = (H - g.cy) / 2 + (Down() ? 1 : 0);
        return {c.left - 2 - g.cx, top, c.left - 2, top + g.cy};
    }
    // Spacing counts only between a glyph and a caption. With no caption the text size is 0 as
    // well, so a lone glyph is centred.
    const int s = g.cx > 0 && !Caption.empty() ? OwnerOrd(owner, u"Spacing", 4) : 0;
    const SIZE t = TextRectSize();
    int left = 0, top = 0;
    switch (OwnerOrd(owner, u"Layout", blGlyphLeft)) {
    case blGlyphRight:
        // Glyph, spacing and text are centred as one block. In a window 100 wide with a 16-pixel
        // glyph, text of 40 and spacing 4, the glyph starts at 64 here, after text from 20 to 60;
        // in the default layout it starts at 20.
        left = (W + s + t.cx - g.cx) / 2;
        top = (H - g.cy) / 2;
        break;
    case blGlyphTop:
        left = (W - g.cx) / 2 + 1;
        top = (H - g.cy - t.cy - s) / 2;
        break;
    case blGlyphBottom:
        left = (W - g.cx) / 2 + 1;
        // Mirrors blGlyphTop: the same free space is left below the glyph as that layout leaves
        // above it.
        top = H - (H - g.cy - t.cy - s) / 2 - g.cy;
        break;
    default:
        left = (W - g.cx - t.cx - s) / 2;
        top = (H - g.cy) / 2;
        break;
    }
    if (CurrentState() == 2) {
        ++left;
        ++top;
    }
    return {left, top, left + g.cx, top + g.cy};
}

void TacBitBtnWnd::DrawGlyph()
{
    ui::Bitmap* glyph = Glyph();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!glyph || !cache)
        return;
    const RECT r = GlyphRect();
    if (r.right <= r.left)
        return;
    // DrawAlphaGlyph is tried first and reports whether it has drawn the glyph; PaintGlyphBmp runs
    // only if it has not.
    if (DrawAlphaGlyph(glyph, NumGlyphs(), cache, POINT{r.left, r.top}))
        return;
    // The owner control can be used untested here, because Glyph returns a bitmap only when there
    // is an owner.
    PaintGlyphBmp(glyph, cache, r, NumGlyphs(), SkinData->OwnerControl()->Enabled(), dgBlended, CurrentState(), 0,
                  Down(), false);
}

// ---- TacCheckBoxWnd ----

void TacCheckBoxWnd::Construct(core::StringView section, bool repaint)
{
    // The skin data of a control may already name its class's section: the wrapper's own wins.
    SkinData->SetSkinSection(section.empty() ? core::StringView(u"CHECKBOX") : section);
    TacMainWnd::Construct(section, repaint);
}

TacCheckBoxWnd::CheckState TacCheckBoxWnd::State() const
{
    const LRESULT s = ButtonState(CtrlHandle);
    if (s & BST_INDETERMINATE)
        return cbGrayed;
    return (s & BST_CHECKED) ? cbChecked : cbUnchecked;
}

// Unlike the button's CurrentState, this ignores the enabled state and clears no glow; it only
// selects the glyph's image.
int TacCheckBoxWnd::CtlState() const
{
    if (ButtonState(CtrlHandle) & BST_PUSHED)
        return 2;
    if (GetFocus() == CtrlHandle)
        return 1;
    skin::SkinManager* m = DefaultManager();
    return m && m->ActiveControl() == CtrlHandle ? 1 : 0;
}

int TacCheckBoxWnd::GlyphMaskIndex(CheckState state) const
{
    skin::SkinManager* manager = SkinData ? SkinData->GetSkinManager() : nullptr;
    if (!manager)
        return -1;
    // Once a paint has recorded the style, that one is used, and the live style only before then.
    // A changed button type thus shows from the next paint on.
    const DWORD type = (m_painted_style ? m_painted_style : DWORD(GetWindowLongW(CtrlHandle, GWL_STYLE))) & 0xF;
    const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    // The grayed state has one mask for both types, so a radio button in that state also uses
    // "BOXGRAYED".
    const char16_t* name = state == cbGrayed ? u"BOXGRAYED"
                           : state == cbChecked ? (radio ? u"RADIOCHECKED" : u"BOXCHECKED")
                                                : (radio ? u"RADIOUNCHECKED" : u"BOXUNCHECKED");
    const int index = manager->GetMaskIndex(manager->GetConstData().IndexGLobalInfo, u"GLOBALINFO", name);
    return manager->IsValidImgIndex(index) ? index : -1;
}

int TacCheckBoxWnd::SkinGlyphWidth(int i) const
{
    const MaskData& m = SkinData->GetSkinManager()->Mask(i);
    // A mask with its own bitmap holds three states side by side over a mask row, hence width / 3
    // here and height / 2 in SkinGlyphHeight: 30 x 20 gives a glyph of 10 x 10. Otherwise the size
    // comes from the mask's rectangle, with at least one image assumed to avoid dividing by zero.
    if (m.Bmp)
        return m.Bmp->Width() / 3;
    return RectWidth(m.R) / std::max<int>(m.ImageCount, 1);
}

int TacCheckBoxWnd::SkinGlyphHeight(int i) const
{
    const MaskData& m = SkinData->GetSkinManager()->Mask(i);
    if (m.Bmp)
        return m.Bmp->Height() / 2;
    return MaskStateHeight(m);
}

RECT TacCheckBoxWnd::SkinCheckRect(int i) const
{
    if (i < 0)
        return {};
    RECT wr{};
    GetWindowRect(CtrlHandle, &wr);
    const int w = SkinGlyphWidth(i), h = SkinGlyphHeight(i);
    const int width = wr.right - wr.left, top = (wr.bottom - wr.top - h) / 2;
    // The glyph is centred vertically and sits at the left edge, or at the right one with
    // BS_LEFTTEXT. A 10 x 10 glyph in a 100 x 20 window gets left 0 or 90 and top 5.
    const int left = (GetWindowLongW(CtrlHandle, GWL_STYLE) & BS_LEFTTEXT) ? width - w : 0;
    return {left, top, left + w, top + h};
}

RECT TacCheckBoxWnd::CheckRect() const
{
    // The checked glyph stands for every state, so the text does not shift when the box is
    // toggled. Without a mask, a 16 x 16 square is reserved.
    const int i = GlyphMaskIndex(cbChecked);
    return i >= 0 ? SkinCheckRect(i) : RECT{0, 0, 16, 16};
}

void TacCheckBoxWnd::PassQuietlyAndRepaint(ui::Message& message)
{
    SendMessageW(CtrlHandle, WM_SETREDRAW, FALSE, 0);
    TacMainWnd::acWndProc(message);
    SendMessageW(CtrlHandle, WM_SETREDRAW, TRUE, 0);
    SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
}

// Handles messages in three groups: those that would make the system draw are passed on with
// redraw off, paints are answered from the cache, and the rest reach the base class first, some
// followed by a repaint.
void TacCheckBoxWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacMainWnd::acWndProc(message);
        return;
    }
    if (IsSubCode(message, scMouseEnter) || IsSubCode(message, scMouseLeave)) {
        SkinData->FUpdating = false;
        SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        TacMainWnd::acWndProc(message);
        return;
    }
    switch (message.Msg) {
    case WM_ENABLE:
    case BM_SETCHECK:
    case BM_SETSTATE:
        // Turning redraw back on would show a hidden window, so a hidden box takes the plain path
        // below.
        if (IsWindowVisible(CtrlHandle)) {
            PassQuietlyAndRepaint(message);
            return;
        }
        break;
    case WM_PAINT:
    case WM_PRINT:
        AC_WMPaint(message.WParam);
        return;
    }
    if (AbsorbEraseAndFrame(message))
        return;
    TacMainWnd::acWndProc(message);
    if (Destroyed)
        return;
    // The repaint follows the default handling, so it reads the new focus or pushed state and
    // covers what the system drew.
    switch (message.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        break;
    case WM_KEYDOWN:
        if (message.WParam == VK_SPACE)
            SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        break;
    // Hit tests arrive as the mouse moves over the box, so this is where it becomes the active
    // control; a disabled box is left out.
    case WM_NCHITTEST:
        if (IsWindowEnabled(CtrlHandle))
            MakeActiveControl(CtrlHandle);
        break;
    }
}

void TacCheckBoxWnd::AC_WMPaint(WPARAM dc)
{
    UpdateGeometry();
    PaintScope paint(CtrlHandle);
    if (RefreshUpdating(SkinData))
        return;
    // Recorded before PrepareCache because GlyphMaskIndex takes the button type from it, for the
    // glyph and for the text position alike.
    m_painted_style = DWORD(GetWindowLongW(CtrlHandle, GWL_STYLE));
    UpdateGeometry();
    if (ParentWnd)
        SendAcMessage(ParentWnd, scChildPaint, 0);
    // A hidden window is painted only into a DC that the sender supplied, as WM_PRINT does.
    if (!IsWindowVisible(CtrlHandle) && !dc)
        return;
    MessageDC target(CtrlHandle, dc);
    PrepareCache();
    BlitCache(target.Get(), SkinData->CacheBmp());
}

void TacCheckBoxWnd::PrepareCache()
{
    TCacheInfo ci;
    // The background knows only normal and hot; a pressed box shows solely in its glyph, through
    // CtlState.
    ui::Bitmap* cache = PaintItemCache(ci, SkinData->IsHotOrFocused() ? 1 : 0, false);
    if (!cache)
        return;
    // The font must be set before DrawCheckText, which both measures and draws with it. Fading
    // again comes last, so that it covers text and glyph.
    GiveCanvasFont(cache->Canvas(), SkinData, CtrlHandle);
    DrawCheckText();
    DrawSkinGlyph(GlyphMaskIndex(State()));
    if (!IsWindowEnabled(CtrlHandle))
        FadeDisabledCache(cache, ci, WndPos);
    SkinData->BGChanged = false;
}

void TacCheckBoxWnd::DrawSkinGlyph(int i)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    // A missing mask arrives as index -1 and leaves the box with its text only.
    if (!cache || cache->Empty() || i < 0)
        return;
    const RECT r = SkinCheckRect(i);
    PaintMaskGlyph(cache, POINT{r.left, r.top}, CtlState(), 1, SkinData->GetSkinManager()->Mask(i),
                   MakeCacheInfo(cache, 0, 0));
}

void TacCheckBoxWnd::DrawCheckText()
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (Caption.empty() || !cache)
        return;
    const RECT check = CheckRect();
    const int W = WndSize.cx, H = WndSize.cy;
    const int available = W - (check.right - check.left) - 2;
    const DWORD style = DWORD(GetWindowLongW(CtrlHandle, GWL_STYLE));
    const bool multiLine = (style & BS_MULTILINE) != 0;
    const bool focused = (ButtonState(CtrlHandle) & BST_FOCUS) != 0;
    ui::Canvas& canvas = cache->Canvas();
    RECT measure{0, 0, available, 0};
    canvas.TextRect(measure, Caption, DT_CALCRECT | (multiLine ? DT_WORDBREAK : DT_SINGLELINE));
    const int w = measure.right - measure.left, h = measure.bottom - measure.top;
    // Text taller than the window starts at the top edge instead of above it.
    const int top = std::max((H - h) / 2, 0), bottom = H - top;
    RECT r{};
    if (style & BS_LEFTTEXT) {
        r = {2, top, w + 2, bottom};
    } else {
        // This equals the glyph's width plus 4: with W = 100 and a glyph 10 wide, available is 88
        // and the text starts at 14. Multi-line text moves one pixel left, and both kinds one
        // pixel up.
        const int left = W - available + 2;
        r = {left, top, left + w, bottom};
        OffsetRect(&r, multiLine ? -1 : 0, -1);
    }
    canvas.SetBrushStyle(ui::bsClear);
    WriteControlText(canvas, Caption.c_str(), true, r, multiLine ? DT_WORDBREAK | DT_CENTER : DT_SINGLELINE, SkinData,
                     SkinData->IsHotOrFocused());
    if (focused) {
        InflateRect(&r, 1, 0);
        PaintDotFrame(canvas, r);
    }
}

} // namespace skin
