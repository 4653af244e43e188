// Skinned push button.
#include "skin/controls/button.h"

#include "skin/controls/cachepaint.h"
#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/skinpaint.h"
#include "ui/form.h"

namespace skin {

// Runs a push button either as the native control or as a skinned one drawn from a cached bitmap.
// WndProc sees each message first: it handles skin commands, then passes the rest to the base
// class or to SkinnedWndProc. A skinned paint goes through PaintSkinned, which lets PrepareCache
// build the bitmap and window region, ApplyRegion hand the region to the window, and CopyCache
// show the result. Handlers therefore set m_region_changed or BGChanged before they ask for a
// repaint. While m_fade_timer is set, the fade supplies the picture and PaintSkinned draws
// nothing.
TsButton::TsButton(core::Component* owner) : ui::Button(owner)
{
    SetControlStyle(ControlStyle() & ~(ui::csOpaque | ui::csDoubleClicks));
    m_common = std::make_unique<TsCommonData>(this, true);
    m_common->COC = ckButton;
    SetWordWrap(true);
    m_common->Loaded();
}

TsButton::~TsButton()
{
    // The fade goes first, while m_common, which it is given, still exists; the member is
    // destroyed only after this body.
    StopFadeTimer(m_fade_timer, m_common.get());
    FreeRegion();
}

void TsButton::Loaded()
{
    ui::Button::Loaded();
    m_common->Loaded();
}

void TsButton::SetDown(bool value)
{
    if (value == m_down)
        return;
    m_down = value;
    // The border mask is painted per state and cuts the region, so a change of state can change
    // the window's shape too. While loading, the flag simply waits for the first paint.
    m_region_changed = true;
    if (!skin::IsLoading(this))
        m_common->Invalidate();
}

void TsButton::SetShowFocus(bool value)
{
    if (value == m_show_focus)
        return;
    m_show_focus = value;
    m_common->Invalidate();
}

void TsButton::SetDisabledKind(TsDisabledKind value)
{
    if (value == m_disabled_kind)
        return;
    m_disabled_kind = value;
    if (!skin::IsLoading(this))
        m_common->Invalidate();
}

// Pressed wins over hot. A press counts only with the mouse above the button or no mouse button
// held: a press by the space bar gives 2 wherever the pointer is, while a mouse press dragged off
// the button falls through to 1 or 0. Down gives 2 in any case.
int TsButton::CurrentState()
{
    bool pushed = HandleAllocated() && (SendMessageW(HandleIfAllocated(), BM_GETSTATE, 0, 0) & BST_PUSHED);
    if (((pushed || Engine().PressedPaint) && (m_common->FMouseAbove || !MouseIsDown())) || m_down)
        return 2;
    // The low four bits hold one button type, not separate flags, so they are compared as a whole.
    // An owner-drawn window has type 0xB and never matches here; its default state arrives through
    // m_is_focused.
    bool defaultStyle = HandleAllocated() &&
                        (GetWindowLongPtrW(HandleIfAllocated(), GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
    if (m_is_focused || defaultStyle || m_common->IsHotOrFocused() || (IsDesigning(this) && Default()))
        return 1;
    return 0;
}

void TsButton::CreateParams(ui::CreateParamsRec& params)
{
    ui::Button::CreateParams(params);
    // Without this class style Windows sends a quick second click as another WM_LBUTTONDOWN, so
    // rapid clicking presses the button each time.
    params.ClassStyle &= ~UINT(CS_DBLCLKS);
    SkinManager* manager = m_common->GetSkinManager();
    // The old type bits are cleared before BS_OWNERDRAW goes in, because the types exclude each
    // other. This runs only when a window is created, which is why WndProc recreates the window
    // when a skin comes or goes.
    if (manager && manager->Active() && m_common->Skinned())
        params.Style = (params.Style & ~DWORD(0xF)) | BS_OWNERDRAW;
}

void TsButton::SetButtonStyle(bool isDefault)
{
    // CurrentState reads this as hot. Writing a new button type to the window instead would
    // replace BS_OWNERDRAW and bring the native face back.
    m_is_focused = isDefault;
    m_common->Invalidate();
}

void TsButton::MouseEnter()
{
    if (Enabled() && !IsDesigning(this))
        ui::Button::MouseEnter();
}

void TsButton::MouseLeave()
{
    if (Enabled() && !IsDesigning(this))
        ui::Button::MouseLeave();
}

void TsButton::WndProc(ui::Message& message)
{
    if (AnswerSkinQuery(message))
        return;
    // Skin commands come before the choice between the native and the skinned road, because
    // loading or removing a skin changes that choice.
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                if (m_common->Skinned())
                    RecreateWnd(); // owner drawing from now on
                return;
            }
            break;
        case scSkinRemoved:
            if (FromOwnManager(message, *m_common)) {
                StopFadeTimer(m_fade_timer, m_common.get());
                HandleCommonMessage(message, m_common.get());
                FreeRegion();
                m_region_changed = true;
                // ApplyRegion asks for a redraw only with the first region, so the next skin has
                // to start as if none had been given.
                m_had_region = false;
                if (HandleAllocated()) {
                    // The window's real type decides. An owner-drawn window must be recreated to
                    // become a native button again; any other only needs its region removed, which
                    // restores the full rectangle.
                    LONG_PTR style = GetWindowLongPtrW(HandleIfAllocated(), GWL_STYLE);
                    if ((style & 0xF) == BS_OWNERDRAW)
                        RecreateWnd();
                    else
                        SetWindowRgn(HandleIfAllocated(), nullptr, TRUE);
                }
                Invalidate();
                return;
            }
            break;
        case scSkinRefresh:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                m_region_changed = true;
                // During a form animation no paint is requested, but the flag set above stays, so
                // the next paint rebuilds the cache and the region.
                if (!Engine().FormAnimationActive)
                    Invalidate();
                return;
            }
            break;
        case scStopFading:
            // The last frame is the new picture; the window shows the cache from here on.
            if (m_fade_timer) {
                StopFadeTimer(m_fade_timer, m_common.get());
                Invalidate();
            }
            return;
        case scPrepareCache:
            if (m_common->Skinned())
                PrepareCache();
            return;
        case scDrawFadeFrame:
            FreeRegion(); // the fade timer draws the frame itself
            return;
        default:
            break;
        }
    }
    // A button being destroyed takes no part in the focus change: neither the skin code nor the
    // base class sees the message.
    if (message.Msg == WM_KILLFOCUS && IsDestroying(this))
        return;
    if (message.Msg == ui::CM_FOCUSCHANGED) {
        // The platform tells every button whether it is the default now; the frame of an unskinned
        // button stays the one its window got at creation.
        auto* focused = reinterpret_cast<ui::Control*>(message.LParam);
        // The focused button is the default one; the button marked Default takes over only while
        // no button has the focus. With the focus in an edit field, or nowhere, the marked button
        // lights up; with it on another button, only that one does. The message then continues on
        // its normal road.
        SetButtonStyle(focused == this || (Default() && !dynamic_cast<ui::Button*>(focused)));
    }
    if (Unskinned(this, *m_common)) {
        ui::Button::WndProc(message);
        return;
    }
    SkinnedWndProc(message);
}

void TsButton::FreeRegion()
{
    if (m_region) {
        DeleteObject(m_region);
        // Clearing the handle makes a repeated call do nothing.
        m_region = nullptr;
    }
}

// Turning redrawing on again paints nothing by itself, so callers must request a repaint or have a
// running fade show the new state.
void TsButton::BaseWithoutRedraw(ui::Message& message)
{
    HWND wnd = HandleIfAllocated();
    if (wnd)
        SendMessageW(wnd, WM_SETREDRAW, FALSE, 0);
    ui::Button::WndProc(message);
    // Base handling can run event handlers that destroy the window, so the handle is checked again
    // before use.
    if (wnd && IsWindow(wnd))
        SendMessageW(wnd, WM_SETREDRAW, TRUE, 0);
}

// Measures the caption on the cache's canvas, then centres that size in the button. The font must
// be set before measuring, or the size belongs to whatever was drawn last.
RECT TsButton::CaptionRect(int state)
{
    const core::String text = Caption();
    RECT r{0, 0, text.empty() ? 0 : Width() - 2, 0};
    ui::Canvas& canvas = m_common->CacheBmp()->Canvas();
    canvas.Font().Assign(Font());
    if (!text.empty())
        DrawTextStr(canvas.Handle(), text, r, WordWrap() ? 0x451 : 0x461);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // One pixel is added on the left and two on the right. A 40 by 14 text in a 100 by 30 button
    // gives 29, 8, 72, 22; pressed, it moves to 30, 9, 73, 23.
    RECT c{(Width() - w) / 2 - 1, (Height() - h) / 2, Width() - (Width() - w) / 2 + 2, Height() - (Height() - h) / 2};
    if (state == 2)
        OffsetRect(&c, 1, 1);
    return c;
}

void TsButton::DrawCaption(int state)
{
    const core::String text = Caption();
    ui::Canvas& canvas = m_common->CacheBmp()->Canvas();
    RECT r = CaptionRect(state);
    canvas.Font().Assign(Font());
    // Text must not fill its own background, or it would cover the skin already painted beneath
    // it.
    canvas.SetBrushStyle(ui::bsClear);
    WriteControlText(canvas, text.c_str(), Enabled(), r, WordWrap() ? 0x51 : 0x41, m_common.get(), state != 0);
    const SectionData* section = m_common->Section();
    // The frame needs the consent of both the skin section and the ShowFocus property, and a
    // caption to surround. With a margin of 1 the rectangle 29, 8, 72, 22 grows to 28, 7, 73, 23.
    if (Enabled() && Focused() && !text.empty() && section && section->ShowFocus && m_show_focus) {
        InflateRect(&r, m_focus_margin, m_focus_margin);
        PaintDotFrame(canvas, r);
    }
}

// Paints in layers, each over the last: background, border, caption, disabled look. The disabled
// look comes last because it works on the finished picture.
void TsButton::PrepareCache()
{
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    // Leaving here keeps BGChanged as it was, so the cache is not marked as up to date.
    if (!cache || cache->Empty())
        return;
    const TCacheInfo ci = ParentBackground(*m_common);
    const int state = CurrentState();
    PaintControlBg(m_common.get(), ci, state, Rect{0, 0, Width(), Height()}, OffsetOf(this), cache);
    // The region starts as the full rectangle, and the mask painting below receives it only when
    // the shape has changed. One left over from an earlier call that never reached the window is
    // freed first. The flag stays set, since ApplyRegion clears it after the handover.
    if (m_region_changed) {
        FreeRegion();
        m_region = CreateRectRgn(0, 0, Width(), Height());
    }
    SkinManager* manager = m_common->GetSkinManager();
    if (manager && manager->IsValidImgIndex(m_common->BorderIndex)) {
        const MaskData& m = manager->Mask(m_common->BorderIndex);
        // Bit 2 of DrawMode suppresses the border in the normal state: with DrawMode 3 the border
        // appears only when hot or pressed, and until then the region stays rectangular.
        if (state != 0 || !(m.DrawMode & 2))
            PaintMaskFrame(cache, m_region_changed ? m_region : nullptr, false, state, m);
    }
    DrawCaption(state);
    if (!Enabled())
        ApplyDisabledKind(cache, m_disabled_kind, this, ci, OffsetOf(this));
    m_common->BGChanged = false;
}

void TsButton::ApplyRegion(HDC dc, int state)
{
    RestoreParentCorners(m_common.get(), state);
    HWND wnd = HandleIfAllocated();
    // When painting into the animation's DC or in the designer the window keeps its shape. The
    // region then stays with the button, and FreeRegion deletes it later.
    if (wnd && m_region && dc != HDC(Engine().AnimationDC) && !IsDesigning(this)) {
        // The window owns the region from here on: it is never deleted by the button.
        HRGN region = m_region;
        m_region = nullptr;
        // Only the first region asks for a redraw; later ones are set in the middle of a paint
        // that is about to show the cache anyway.
        SetWindowRgn(wnd, region, !m_had_region);
        m_had_region = true;
    }
    // A narrower or lower button uncovers strips of the parent that its old corners hid. The right
    // and the bottom strip together cover all that the three corner strips would. The parent repaints
    // them unless it keeps a cached background: being skin-aware is not enough, a panel painted
    // directly keeps none.
    const RECT b = BoundsRect();
    ui::WinControl* parent = Parent();
    // An empty last rectangle means nothing has been painted yet, so nothing was uncovered. Only
    // the edges are compared, so a move to the left counts as well: from 10..110 to 0..100 the
    // right edge drops from 110 to 100.
    const bool shrank = !IsRectEmpty(&m_last_rect) && (b.right < m_last_rect.right || b.bottom < m_last_rect.bottom);
    auto parentCached = [this] {
        const TCacheInfo under = ParentBackground(*m_common);
        return under.Ready && under.Bmp;
    };
    if (shrank && parent && parent->HandleAllocated() && !parentCached()) {
        SkinManager* manager = m_common->GetSkinManager();
        int wr = 0, wb = 0;
        if (manager && manager->IsValidImgIndex(m_common->BorderIndex)) {
            wr = manager->Mask(m_common->BorderIndex).WR;
            wb = manager->Mask(m_common->BorderIndex).WB;
        }
        if (b.right < m_last_rect.right) {
            // Bounds are in the parent's coordinates, so they serve directly. If the right edge
            // goes from 110 to 90 with WR 4, the strip runs from 86 to 110; the maximum keeps it
            // from starting left of the old bounds.
            RECT strip{std::max(b.right - wr, m_last_rect.left), m_last_rect.top, m_last_rect.right, m_last_rect.bottom};
            InvalidateRect(parent->HandleIfAllocated(), &strip, TRUE);
        }
        if (b.bottom < m_last_rect.bottom) {
            RECT strip{m_last_rect.left, std::max(b.bottom - wb, m_last_rect.top), m_last_rect.right, m_last_rect.bottom};
            InvalidateRect(parent->HandleIfAllocated(), &strip, TRUE);
        }
    }
    m_last_rect = b;
    // Cleared last, because SetWindowRgn sends WM_WINDOWPOSCHANGED, whose handler sets the flag
    // again. Cleared earlier, it would make each paint build another region.
    m_region_changed = false;
}

void TsButton::PaintSkinned(HDC dc)
{
    m_common->SetUpdating(m_common->GetUpdating());
    // A paint skipped here is made up for later: scUpdateDone repaints after an update, and
    // scStopFading invalidates after a fade.
    if (m_common->FUpdating || m_fade_timer)
        return;
    const bool regionChanged = m_region_changed;
    // A changed region forces a rebuild even when the bitmap is still current, since only
    // PrepareCache creates the region that ApplyRegion hands over.
    if (CacheNeedsRebuild(*m_common) || regionChanged)
        PrepareCache();
    if (regionChanged)
        ApplyRegion(dc, CurrentState());
    CopyCache(*m_common, dc);
}

// A case that returns has dealt with its message completely. One that breaks passes it to
// HandleCommonMessage and, if that does not answer it, to the base class.
void TsButton::SkinnedWndProc(ui::Message& message)
{
    HWND wnd = HandleIfAllocated();
    switch (message.Msg) {
    case SM_SKINCMD:
        switch (SubCodeOf(message.WParam)) {
        case scUpdateDone:
            if (m_common->FUpdating) {
                m_common->FUpdating = false;
                Repaint();
            }
            return;
        case scSetUrgentPainting:
            HandleCommonMessage(message, m_common.get());
            // Under urgent painting the cache is built at once instead of waiting for the next
            // WM_PAINT.
            if (m_common->UrgentPainting)
                PrepareCache();
            return;
        default:
            break;
        }
        break;
    case WM_MOVE:
        // A move matters only if the parent shows through. With Transparency 0 and HotTransparency
        // 40 a hot button repaints and a normal one does not.
        if (const SectionData* s = m_common->Section();
            s && (s->Transparency > 0 || (s->HotTransparency > 0 && CurrentState() != 0))) {
            m_common->BGChanged = true;
            Repaint();
        }
        break;
    case WM_SIZE:
        m_region_changed = true;
        RemoveGlowEffect(m_common->GlowID, m_common.get());
        m_common->GlowID = -1;
        break;
    case WM_SETFOCUS:
    case ui::CM_ENTER:
        // Base handling may raise the other focus message from inside this one. The guard sends
        // such a nested message down the general path instead of repeating this block.
        if (Visible() && Enabled() && !IsDestroying(this) && !m_in_focus_change) {
            m_in_focus_change = true;
            if (message.Msg == WM_SETFOCUS)
                HandleCommonMessage(message, m_common.get());
            BaseWithoutRedraw(message);
            m_in_focus_change = false;
            m_common->BGChanged = true;
            if (!m_fade_timer)
                Invalidate();
            return;
        }
        break;
    case WM_KILLFOCUS:
    case ui::CM_EXIT:
        // A fade still running would go on drawing the state from before the focus left.
        StopFadeTimer(m_fade_timer, m_common.get());
        BaseWithoutRedraw(message);
        m_common->FFocused = false;
        m_region_changed = true;
        m_common->Invalidate();
        return;
    case WM_ENABLE:
        return; // the enabling change repaints from the cache
    case WM_PAINT: {
        if (Engine().FormAnimationActive) {
            PaintSkinned(HDC(Engine().AnimationDC));
            // BeginPaint is not called on this road, so the window must be validated by hand;
            // otherwise Windows would keep sending WM_PAINT.
            ValidateRect(wnd, nullptr);
        } else {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(wnd, &ps);
            PaintSkinned(dc);
            EndPaint(wnd, &ps);
        }
        message.Result = 0;
        return;
    }
    case WM_PRINT:
        // The cache is rebuilt for the caller's DC, whatever state it was in.
        m_region_changed = true;
        m_common->BGChanged = true;
        m_common->FUpdating = false;
        PaintSkinned(HDC(message.WParam));
        return;
    case WM_ERASEBKGND:
    case WM_UPDATEUISTATE:
        // Answering 1 reports the background as erased. The cache covers the whole button, so a
        // real erase would only flicker before the copy.
        if (Visible()) {
            message.Result = 1;
            return;
        }
        break;
    case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(message.LParam);
        m_region_changed = true;
        // Only a move changes what lies behind the button; for a mere change of size the region
        // flag already forces the rebuild.
        if (!(pos->flags & SWP_NOMOVE))
            m_common->BGChanged = true;
        break;
    }
    case WM_KEYDOWN:
        if (message.WParam == VK_SPACE && Enabled() && Focused()) {
            StopFadeTimer(m_fade_timer, m_common.get());
            // The base class goes first, so that its pushed state is set when the repaint asks
            // CurrentState.
            ui::Button::WndProc(message);
            m_region_changed = true;
            m_common->BGChanged = true;
            RemoveGlowEffect(m_common->GlowID, m_common.get());
            m_common->GlowID = -1;
            Repaint();
            return;
        }
        break;
    case WM_KEYUP:
        ui::Button::WndProc(message);
        if (message.WParam == VK_SPACE) {
            m_region_changed = true;
            m_common->BGChanged = true;
            Repaint();
        }
        return;
    case ui::CM_TEXTCHANGED:
        m_common->Invalidate();
        break;
    case ui::CM_MOUSEENTER:
        if (!Enabled() || IsDesigning(this))
            break;
        // A repeated enter message is dropped, so the hover fade is not started again while the
        // mouse stays above.
        if (Engine().HoverSuspended || m_common->FMouseAbove)
            return;
        ui::Button::WndProc(message);
        // Set before the repaint, because CurrentState reads it to choose the hot picture.
        m_common->FMouseAbove = true;
        m_common->BGChanged = false;
        RepaintWithFade(m_fade_timer, m_common.get(), false,
                        AnimEventAllowed(aeMouseEnter, m_animat_events, m_common->GetSkinManager()), fdUp);
        return;
    case ui::CM_MOUSELEAVE:
        if (!Enabled() || IsDesigning(this))
            break;
        ui::Button::WndProc(message);
        m_common->FMouseAbove = false;
        RepaintWithFade(m_fade_timer, m_common.get(), false,
                        AnimEventAllowed(aeMouseLeave, m_animat_events, m_common->GetSkinManager()), fdDown);
        return;
    case ui::CM_UIACTIVATE:
        m_common->FUpdating = false;
        break;
    case ui::CN_DRAWITEM:
        // The native press and release draw through here: the cache already shows them.
        message.WParam = 0;
        message.LParam = 0;
        message.Result = 1;
        return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        SuppressHints();
        // Remembers that the press began here; WM_LBUTTONUP acts only when this is set.
        m_mouse_clicked = true;
        m_common->FUpdating = false;
        HandleCommonMessage(message, m_common.get());
        ui::Button::WndProc(message);
        RepaintWithFade(m_fade_timer, m_common.get(), true,
                        AnimEventAllowed(aeMouseDown, m_animat_events, m_common->GetSkinManager()), fdUp);
        // Hints stay off only while the press is being handled, not while the button is held.
        RestoreHints();
        return;
    case WM_LBUTTONUP:
        if (!m_mouse_clicked)
            return; // a release that did not start here is not passed on
        m_mouse_clicked = false;
        if (m_fade_timer) {
            // The press fade is finished at once, drawn pressed, before the release shows.
            StopFadeTimer(m_fade_timer, m_common.get());
            m_common->BGChanged = true;
            // Makes CurrentState treat the button as pushed. It is set for this one immediate
            // repaint only, because the engine's flag is not this button's own and would affect
            // other states read later.
            Engine().PressedPaint = true;
            Repaint();
            Engine().PressedPaint = false;
            // Holds the pressed picture for 30 ms, blocking the thread, so that even a very short
            // click can be seen.
            Sleep(30);
        }
        RestoreHints();
        HandleCommonMessage(message, m_common.get());
        ui::Button::WndProc(message); // the click
        // A click handler that freed the button took its window with it.
        if (!wnd || !IsWindow(wnd))
            return;
        m_common->BGChanged = false;
        RepaintWithFade(m_fade_timer, m_common.get(), true,
                        AnimEventAllowed(aeMouseUp, m_animat_events, m_common->GetSkinManager()), fdUp);
        return;
    default:
        break;
    }
    if (HandleCommonMessage(message, m_common.get()))
        return;
    ui::Button::WndProc(message);
    // Invalidated only after the base class has applied the change, so the rebuilt cache uses the
    // new font, visibility or enabled state.
    switch (message.Msg) {
    case WM_SETFONT:
    case ui::CM_VISIBLECHANGED:
    case ui::CM_ENABLEDCHANGED:
        m_common->Invalidate();
        break;
    default:
        break;
    }
}

} // namespace skin
