// Skinned scroll box.
#include "skin/controls/scrollbox.h"

#include "skin/controls/cachepaint.h"
#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/form.h"

namespace skin {

namespace {

// The key state of a mouse message from the shift state it was read into.
WORD WheelKeys(ui::ShiftState shift)
{
    // The MK_ bits form the low word of WM_MOUSEWHEEL's wParam, where the receiving window reads
    // keys and buttons.
    WORD keys = 0;
    if (shift & ui::ssShift)
        keys |= MK_SHIFT;
    if (shift & ui::ssCtrl)
        keys |= MK_CONTROL;
    if (shift & ui::ssLeft)
        keys |= MK_LBUTTON;
    if (shift & ui::ssRight)
        keys |= MK_RBUTTON;
    if (shift & ui::ssMiddle)
        keys |= MK_MBUTTON;
    return keys;
}

} // namespace

// WndProc and the paint methods use m_common without a null test, so it is made before any
// property is set. m_common->Loaded() comes last, when bounds, border and scrolling are settled;
// SetParent and Loaded call it again, so it runs more than once for one box.
TsScrollBox::TsScrollBox(core::Component* owner) : ui::ScrollBox(owner)
{
    m_common = std::make_unique<TsCommonData>(this, true);
    m_common->COC = ckScrollBox;
    SetControlStyle(ControlStyle() | ui::csAcceptsControls);
    SetBounds(Left(), Top(), 185, 41);
    SetAutoScroll(true);
    SetBorderStyle(ui::bsSingleBorder);
    SetTabStop(false);
    m_common->Loaded();
}

// The wrapper goes first, while m_common is still alive and messages still reach this class's
// WndProc.
TsScrollBox::~TsScrollBox()
{
    m_list_sw.reset();
}

void TsScrollBox::Loaded()
{
    ui::ScrollBox::Loaded();
    m_common->Loaded();
}

// The skin data is loaded again only for a real parent; taking the box off its parent (null)
// leaves the data as it is.
void TsScrollBox::SetParent(ui::WinControl* parent)
{
    ui::ScrollBox::SetParent(parent);
    if (parent)
        m_common->Loaded();
}

// With a window the two commands are sent through it; before the window exists Perform hands them
// straight to WndProc. Either way the events fire there and not here, so OnBeforeScroll and
// OnAfterScroll always surround the base scrolling.
void TsScrollBox::ScrollBy(int dx, int dy)
{
    if (HandleAllocated())
        SendAcMessage(HandleIfAllocated(), scBeforeScroll, 0);
    else
        Perform(SM_SKINCMD, SkinWParam(scBeforeScroll), 0);
    ui::ScrollBox::ScrollBy(dx, dy);
    if (HandleAllocated())
        SendAcMessage(HandleIfAllocated(), scAfterScroll, 0);
    else
        Perform(SM_SKINCMD, SkinWParam(scAfterScroll), 0);
}

// With AutoMouseWheel on, the form's active control gets the wheel first, and the box scrolls only
// when that control answers 0 or there is none to ask.
bool TsScrollBox::DoMouseWheel(ui::ShiftState shift, int delta, POINT mouse)
{
    if (!m_auto_mouse_wheel)
        return ui::ScrollBox::DoMouseWheel(shift, delta, mouse);
    // A control that doesn't use the wheel can pass the message up to its parent, which brings it
    // back here during the SendMessageW below. Returning false at that point stops an endless
    // round.
    if (m_forwarding_wheel)
        return false;
    LRESULT answered = 0;
    if (ui::Form* form = ParentForm(); form && form->ActiveControl() && form->ActiveControl() != this &&
                                       form->ActiveControl()->HandleAllocated()) {
        m_forwarding_wheel = true;
        answered = SendMessageW(form->ActiveControl()->HandleIfAllocated(), WM_MOUSEWHEEL,
                                MAKEWPARAM(WheelKeys(shift), short(delta)), MAKELPARAM(mouse.x, mouse.y));
        m_forwarding_wheel = false;
    }
    // One notch is 120. With position 50 and increment 8, a delta of 120 asks for 42 and -240 asks
    // for 66; the division is in whole numbers, so a delta of 60 moves nothing.
    if (answered == 0)
        VertScrollBar().SetPosition(VertScrollBar().Position() - (delta / 120) * VertScrollBar().Increment());
    return true;
}

// Messages pass in a fixed order: skin queries, skin commands, hit tests, then for a skinned box
// SkinnedMessage, the common data and the base class. The first one to claim a message ends the
// chain, and the switch at the end runs only for messages that reached the base class.
void TsScrollBox::WndProc(ui::Message& message)
{
    if (AnswerSkinQuery(message))
        return;
    if (message.Msg == SM_SKINCMD) {
        bool own = FromOwnManager(message, *m_common);
        // The direction travels in the high word of lParam. Whatever is not WM_HSCROLL, zero
        // included, counts as vertical.
        bool horizontal = HIWORD(DWORD(message.LParam)) == WM_HSCROLL;
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
            // Children are told even when the command comes from another manager than the box's
            // own; only the box's own handling depends on that.
            SendMsgToChildControls(this, message);
            if (own)
                HandleCommonMessage(message, m_common.get());
            return;
        case scSkinRemoved:
            if (own) {
                // The wrapper is released before the common data handles the removal, and the
                // indices are cleared after it, so the redraw that follows finds a box without a
                // skin.
                ReleaseScrollWnd(HandleIfAllocated(), true, false, m_list_sw);
                HandleCommonMessage(message, m_common.get());
                if (!IsDestroying(this)) {
                    m_common->BorderIndex = m_common->SkinIndex = -1;
                    SetControlStyle(ControlStyle() & ~ui::csOpaque);
                    if (HandleAllocated())
                        RedrawWindow(HandleIfAllocated(), nullptr, nullptr,
                                     RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
                }
            }
            SendMsgToChildControls(this, message);
            return;
        case scSkinRefresh:
            if (own) {
                HandleCommonMessage(message, m_common.get());
                // Without RDW_UPDATENOW this only marks the window for painting, so the wrapper is
                // synchronised before the paint arrives.
                if (HandleAllocated())
                    RedrawWindow(HandleIfAllocated(), nullptr, nullptr, RDW_FRAME | RDW_ERASE | RDW_INVALIDATE);
                SyncScrollWnd(m_common.get(), m_list_sw);
            }
            SendMsgToChildControls(this, message);
            return;
        case scUpdateDone:
            // Paint and PaintFrame draw nothing while FUpdating is set. This command ends the
            // wait: the flag is cleared and both client and frame are marked for the painting that
            // was skipped. When nothing was held back, the shared handler takes the command.
            if (m_common->FUpdating) {
                m_common->FUpdating = false;
                if (HandleAllocated())
                    RedrawWindow(HandleIfAllocated(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
                return;
            }
            HandleSkinCommand(message, m_common.get());
            return;
        case scRepaint:
            if (HandleAllocated())
                RedrawWindow(HandleIfAllocated(), nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
            // Unlike the cases that return, this one goes on down the chain, so the common data
            // sees the command too.
            break;
        case scBeforeScroll:
            if (OnBeforeScroll)
                OnBeforeScroll(this);
            // The position is kept for scAfterScroll, which works out from it how far the content
            // moved.
            m_scroll_pos = horizontal ? HorzScrollBar().Position() : VertScrollBar().Position();
            // While the thumb is dragged over a cached background, redrawing is switched off so
            // that the half-moved content is not shown. scAfterScroll switches it on again under
            // the same conditions; change both together, or the window stays with redrawing off.
            if (m_common->Skinned() && m_common->NeedsCachePaint() && BarTracking(horizontal) && HandleAllocated())
                SendMessageW(HandleIfAllocated(), WM_SETREDRAW, FALSE, 0);
            return;
        case scAfterScroll:
            if (HandleAllocated()) {
                HWND wnd = HandleIfAllocated();
                if (m_common->Skinned() && m_common->NeedsCachePaint() && m_list_sw && BarTracking(horizontal)) {
                    // Redrawing was held back while the thumb moved.
                    SendMessageW(wnd, WM_SETREDRAW, TRUE, 0);
                    RedrawWindow(wnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
                } else if (m_common->Skinned() && m_common->NeedsCachePaint()) {
                    // Not a drag: the client area is painted before the call returns instead of
                    // waiting for the next WM_PAINT.
                    RedrawWindow(wnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
                } else if (m_common->Skinned() && BarTracking(horizontal)) {
                    // Painted directly while the thumb moves: only the strip the scroll uncovered.
                    const int d = m_scroll_pos - (horizontal ? HorzScrollBar().Position() : VertScrollBar().Position());
                    RECT strip{};
                    GetClientRect(wnd, &strip);
                    LONG& from = horizontal ? strip.left : strip.top;
                    LONG& to = horizontal ? strip.right : strip.bottom;
                    // Say the client is 200 high. Scrolling from 100 to 130 gives d = -30, so top
                    // becomes 170 and the strip is 170 to 200; scrolling back gives d = 30 and the
                    // strip 0 to 30. A jump of 300 is limited by max and min to the whole client
                    // area.
                    if (d < 0)
                        from = std::max<LONG>(from, to + d);
                    else
                        to = std::min<LONG>(to, from + d);
                    RedrawWindow(wnd, &strip, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
                } else {
                    // Unskinned (and skinned without the cache) the box and its children are redrawn.
                    RedrawWindow(wnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
                }
            }
            if (OnAfterScroll)
                OnAfterScroll(this);
            return;
        default:
            break;
        }
    }
    // The system works out the hit code from the window's own frame and scroll bars; neither the
    // skin handling nor the base class gets to change it.
    if (message.Msg == WM_NCHITTEST && HandleAllocated()) {
        message.Result = DefWindowProcW(HandleIfAllocated(), message.Msg, message.WParam, message.LParam);
        return;
    }
    // Without a skin the common data still sees the message, but its answer is ignored and the
    // base class always runs.
    if (!ControlIsReady(this) || !m_common->Skinned()) {
        HandleCommonMessage(message, m_common.get());
        ui::ScrollBox::WndProc(message);
        return;
    }
    if (SkinnedMessage(message))
        return;
    if (HandleCommonMessage(message, m_common.get()))
        return;
    ui::ScrollBox::WndProc(message);
    switch (message.Msg) {
    case WM_SIZE:
        if (HandleAllocated())
            RedrawWindow(HandleIfAllocated(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        break;
    // These come after the base class has handled the message, so the skinned bars are brought up
    // to date from its new state. While FUpdating is set this is left out.
    case WM_WINDOWPOSCHANGING: case WM_MOUSEWHEEL: case ui::CM_CONTROLLISTCHANGE: case ui::CM_CONTROLCHANGE:
        if (!m_common->FUpdating && AutoScroll())
            UpdateScrollInfo(m_list_sw.get(), true);
        break;
    // The low word names the child event. Mouse clicks in children arrive by this message as well,
    // but only a child's creation or destruction matters to the scroll range.
    case WM_PARENTNOTIFY:
        if (AutoScroll() && (LOWORD(message.WParam) == WM_CREATE || LOWORD(message.WParam) == WM_DESTROY))
            UpdateScrollInfo(m_list_sw.get(), true);
        break;
    case ui::CM_FOCUSCHANGED:
        UpdateScrollInfo(m_list_sw.get(), true);
        break;
    case ui::CM_SHOWINGCHANGED:
        SyncScrollWnd(m_common.get(), m_list_sw);
        break;
    default:
        break;
    }
}

// PressBar is 0 for the horizontal bar and 1 for the vertical one. Without a wrapper the answer is
// false, so callers need no test of their own.
bool TsScrollBox::BarTracking(bool horizontal) const
{
    return m_list_sw && m_list_sw->fThumbTracking && Tracking().PressBar == (horizontal ? 0 : 1);
}

// This is also the distance from window to client coordinates in the cache, which covers the whole
// window: with a single border, client point (0, 0) is cache point (2, 2).
int TsScrollBox::FrameWidth() const { return BorderStyle() == ui::bsSingleBorder ? 2 : 0; }

// Returns true when the message is finished and must not reach the common data or the base class.
// WndProc calls it only for a skinned box that is ready.
bool TsScrollBox::SkinnedMessage(ui::Message& message)
{
    HWND wnd = HandleIfAllocated();
    switch (message.Msg) {
    case SM_SKINCMD:
        switch (SubCodeOf(message.WParam)) {
        case scIsUpdating:
            message.Result = m_common->NeedsCachePaint() && m_common->FUpdating ? 1 : 0;
            return true;
        case scGetBackground:
            if (auto* query = reinterpret_cast<TacBGQuery*>(message.LParam)) {
                // A stale cache is rebuilt before its data is given out, or children would take
                // their background from the old picture.
                if (m_common->BGChanged && !m_common->FUpdating)
                    PrepareCache();
                m_common->GetBgInfo(*query, 0, nullptr);
                // Children lie inside the frame.
                if (query->BgType == 2 && !query->PleaseDraw) {
                    query->Offset.x += FrameWidth();
                    query->Offset.y += FrameWidth();
                }
            }
            return true;
        default:
            return HandleSkinCommand(message, m_common.get());
        }
    case WM_PAINT: {
        // With the cache, Paint draws background and graphic children together. Without it the
        // background belongs to WM_ERASEBKGND, and only the graphic children are drawn here.
        if (m_common->NeedsCachePaint()) {
            const MessagePaintDC dc(wnd, message.WParam);
            Paint(dc.Get(), true);
        } else {
            const MessagePaintDC dc(wnd, 0);
            PaintGraphicChildren(dc.Get(), this, POINT{0, 0});
        }
        message.Result = 0;
        return true;
    }
    case WM_NCPAINT:
        if (BorderStyle() != ui::bsSingleBorder || !Visible())
            return false;
        // During a form animation nothing is drawn, yet the message still counts as handled, so
        // the system's plain border does not appear in the meantime.
        if (!Engine().FormAnimationActive)
            PaintFrame();
        return true;
    case WM_ERASEBKGND:
        // While a form is animated only the animation's own DC is painted. Otherwise the
        // background is drawn for an opaque section, or when the parent's skin state has its
        // lowest bit set.
        if (Engine().FormAnimationActive) {
            if (reinterpret_cast<void*>(message.WParam) == Engine().AnimationDC)
                Paint(reinterpret_cast<HDC>(message.WParam), false);
        } else if (const SectionData* s = m_common->Section();
                   (s && s->Transparency == 0) || (Parent() && (SendAcMessageTo(Parent(), scCtrlSkinState, 0) & 1))) {
            Paint(reinterpret_cast<HDC>(message.WParam), false);
        }
        // A result of 1 says the background is done, even when nothing was drawn, so the system
        // doesn't fill it with the class brush.
        message.Result = 1;
        return true;
    // The picture is built from the outside in: frame strips from the cache, scroll bars, then the
    // client part with the origin moved inside the frame.
    case WM_PRINT: {
        HDC dc = reinterpret_cast<HDC>(message.WParam);
        if (!dc)
            return true;
        m_common->FUpdating = false;
        PrepareCache();
        RestoreParentCorners(m_common.get(), 0);
        CacheBitmap* cache = m_common->CacheBmp();
        const int b = FrameWidth();
        if (cache && !cache->Empty())
            CopyDCFrame(dc, 0, 0, Width(), Height(), cache->Canvas().Handle(), 0, 0, b);
        if (m_list_sw)
            m_list_sw->PaintScrolls(wnd, -1, dc);
        const int saved = SaveDC(dc);
        POINT origin{};
        GetWindowOrgEx(dc, &origin);
        // Lowering the window origin moves the drawing right and down: from (0, 0) with a frame of
        // 2 it becomes (-2, -2), and Paint's point (0, 0) lands on (2, 2).
        SetWindowOrgEx(dc, origin.x - b, origin.y - b, nullptr);
        RECT client{};
        GetClientRect(wnd, &client);
        IntersectClipRect(dc, 0, 0, client.right, client.bottom);
        // Paint rebuilds the cache when HalfVisible is set; clearing it lets Paint use the one
        // just prepared.
        m_common->HalfVisible = false;
        Paint(dc, false);
        RestoreDC(dc, saved);
        return true;
    }
    case ui::CM_VISIBLECHANGED:
        m_common->BGChanged = true;
        return false;
    // The common data and the base class run here between BeginUpdate and EndUpdate. Returning
    // true keeps WndProc from passing the message to them a second time.
    case ui::CM_ENTER:
    case ui::CM_EXIT:
        m_common->BeginUpdate();
        HandleCommonMessage(message, m_common.get());
        ui::ScrollBox::WndProc(message);
        m_common->EndUpdate();
        return true;
    default:
        return false;
    }
}

void TsScrollBox::PrepareCache()
{
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    // BGChanged stays as it was here, so a stale cache is tried again at the next paint.
    if (!cache || cache->Empty())
        return;
    PaintControlItemOnParent(m_common.get(), Parent(), true, 0, Rect{0, 0, Width(), Height()}, OffsetOf(this), cache,
                             true);
    // Cleared before OnPaint runs: a handler that makes the box answer scGetBackground gets this
    // bitmap instead of starting PrepareCache again.
    m_common->BGChanged = false;
    if (OnPaint)
        OnPaint(*cache);
}

void TsScrollBox::Paint(HDC dc, bool sendUpdated)
{
    HWND wnd = HandleIfAllocated();
    if (!wnd || !m_common->Skinned())
        return;
    const bool ownDC = !dc;
    if (ownDC)
        dc = GetDC(wnd);
    const int b = FrameWidth();
    RECT client{};
    GetClientRect(wnd, &client);
    // An OnPaint handler draws on the cache bitmap, so having one forces the cached way even where
    // the section or a custom colour would be painted directly.
    if ((m_common->NeedsCachePaint() && !m_common->CustomColor()) || OnPaint) {
        m_common->FUpdating = m_common->GetUpdating();
        if (!m_common->FUpdating) {
            CacheBitmap* cache = m_common->CacheBmp();
            if (m_common->HalfVisible || m_common->BGChanged || !cache || cache->Empty())
                PrepareCache();
            RECT clip{};
            // The cache is rebuilt at the next paint if this one reached only part of the client.
            // For a client 181 wide, a clip box 100 wide sets the flag, provided RepaintIfMoved()
            // is true.
            m_common->HalfVisible = m_common->RepaintIfMoved() && GetClipBox(dc, &clip) != ERROR &&
                                    (clip.right - clip.left < client.right || clip.bottom - clip.top < client.bottom);
            BltCacheExceptChildren(this, m_common.get(), RECT{b, b, b + client.right, b + client.bottom}, 0, 0, true, dc,
                                   client);
            PaintGraphicChildren(dc, this, POINT{0, 0});
        }
    } else {
        // A plain background. The box asks itself rather than its parent: for a transparent section
        // that is the parent's answer at the box's place, and for a plain one it is the colour the
        // children are given too, so they never stand on blocks of another colour. A single border
        // lies outside the client area and is drawn with the frame (WM_NCPAINT); without one the
        // section's border is drawn here around the whole box, as the cache has it: a scroll bar
        // covers its side (the DC is cut to the client area), no line is drawn beside the bar.
        uint32_t color = ui::ColorToRGB(GetColor());
        TacBGQuery bg;
        if (!m_common->CustomColor() && QueryBgOfControl(bg, this, false) && bg.BgType == 1)
            color = bg.Color;
        const bool bordered = BorderStyle() != ui::bsSingleBorder;
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, 0, 0, client.right, client.bottom);
        ExcludeGraphicChildren(dc, this, 0, 0);
        PaintDirectFace(dc, bordered ? RECT{0, 0, Width(), Height()} : client, *m_common, bg, color, bordered, true);
        // Restored before the graphic children are painted, because the clipping above cuts their
        // places out.
        RestoreDC(dc, saved);
        PaintGraphicChildren(dc, this, POINT{0, 0});
        // Direct painting keeps no bitmap. An empty cache also makes the cached way build a new
        // one if it is needed later.
        m_common->EmptyCacheBmp();
    }
    if (ownDC)
        ReleaseDC(wnd, dc);
    // Only WM_PAINT asks for this; erasing and printing pass false.
    if (sendUpdated)
        NotifyChildControls(this);
}

void TsScrollBox::PaintFrame()
{
    HWND wnd = HandleIfAllocated();
    HDC dc = GetWindowDC(wnd);
    if (!dc)
        return;
    // Both ways draw the scroll bars after the border, into the same window DC, which covers the
    // whole window and not just the client area.
    if (!m_common->NeedsCachePaint()) {
        // Painted directly: the border straight from the skin, no cache kept for it.
        RECT client{};
        PaintControlBorder(dc, RECT{0, 0, Width(), Height()}, FrameWidth(), m_common.get(), 0, client);
        m_common->EmptyCacheBmp();
        if (m_list_sw)
            m_list_sw->PaintScrolls(wnd, -1, dc);
        ReleaseDC(wnd, dc);
        return;
    }
    m_common->FUpdating = m_common->GetUpdating();
    if (!m_common->FUpdating) {
        CacheBitmap* cache = m_common->CacheBmp();
        if (m_common->BGChanged || !cache || cache->Empty())
            PrepareCache();
        // Read again, since PrepareCache may have created the bitmap after the first look.
        cache = m_common->CacheBmp();
        if (cache && !cache->Empty())
            CopyDCFrame(dc, 0, 0, Width(), Height(), cache->Canvas().Handle(), 0, 0, FrameWidth());
        if (m_list_sw)
            m_list_sw->PaintScrolls(wnd, -1, dc);
    }
    ReleaseDC(wnd, dc);
}

} // namespace skin
